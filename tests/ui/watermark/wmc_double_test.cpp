// The watermark record over the settings double (the shipped item table has
// no watermark items): loading, the snapshot, the colours, the font and the
// drawing into a bitmap read back through PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdiimage.h"
#include "platform/memory.h"
#include "tests/driver/diag_capture.h"
#include "tests/platform/gdi_testing.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/watermark/wmc.h"

namespace {

using kesh_test::Canvas;
using kesh_test::Image;
using kesh_test::Px;

// The background colour that Ink skips: a pixel with exactly this value is not counted as drawn.
constexpr uint32_t kWhite = 0xFFFFFF;

// A4 at 600 dpi with a printable area 100 pixels in on every side.
constexpr pt_double::Paper kA4{{4960, 7015}, {100, 100, 4860, 6915}, {600, 600}};

// Gives each test a signed settings context over the double, with paper 9 measured as kA4 in
// portrait. The record a test makes through Create belongs to the fixture by way of record_, and
// TearDown destroys it.
class Watermark : public testing::Test {
 protected:
  // The reset comes first because it would otherwise wipe the settings made below. Paper item 9
  // and the id given to SetPaper must agree, or the record finds no measurements and loads a paper
  // width of 0.
  void SetUp() override {
    pt_double::Reset();
    context_.tag = DAL_UI_TAG;
    context_.private_devmode = &part_;
    Set(WMC_ITEM_PAPER, 9);
    Set(WMC_ITEM_RESOLUTION, 600);
    Set(WMC_ITEM_ORIENTATION, 1);
    pt_double::SetPaper(&part_, 9, kA4);
  }
  // The record goes before the double is reset. A test that destroys its record itself must null
  // record_ or replace it, or this destroys it a second time.
  void TearDown() override {
    if (record_) {
      EXPECT_EQ(wmcDestroy(record_), S_OK);
    }
    pt_double::Reset();
  }

  // Stores straight into the double, past the settings layer. These stores are not counted in
  // pt_double::Writes(), which lets a test count the record's own writes.
  void Set(DWORD id, LONG value) { pt_double::SetNumber(&part_, id, value); }
  void SetText(DWORD id, const std::string& text) { pt_double::SetText(&part_, id, text); }
  LONG Get(DWORD id) { return pt_double::Number(&part_, id); }

  // Creation loads the settings and takes the snapshot, so a test sets its items before calling
  // this. A second call overwrites record_ without destroying the first record; destroy that one
  // beforehand.
  WatermarkRecord* Create() {
    EXPECT_EQ(_wmcCreate(&context_, &record_), S_OK);
    return record_;
  }
  // A custom text watermark at a given angle, ready to draw.
  WatermarkRecord* CreateText(const std::string& text, LONG size, LONG angle, COLORREF color, LONG density) {
    // Selection 1 makes the record take the custom text; with selection 0 the text would stay
    // empty and nothing could be drawn.
    Set(WMC_ITEM_SELECTION, 1);
    SetText(WMC_ITEM_CUSTOM_TEXT, text);
    SetText(WMC_ITEM_TYPEFACE, "Tahoma");
    Set(WMC_ITEM_SIZE, size);
    // The given mode is needed for the angle argument to count; the diagonal, horizontal and
    // vertical modes derive their own angle and ignore the item.
    Set(WMC_ITEM_ANGLE_MODE, WMC_ANGLE_GIVEN);
    Set(WMC_ITEM_ANGLE, angle);
    Set(WMC_ITEM_COLOR, LONG(color));
    Set(WMC_ITEM_DENSITY, density);
    return Create();
  }

  OemPrivateDevmode part_{};
  DalContext context_{};
  WatermarkRecord* record_ = nullptr;
};

// Compares texts by content up to the first null, so a field that was cut but not terminated would
// come out too long.
std::u16string Wide(const WCHAR* text) { return std::u16string(text); }

// ---- colours ----

TEST(WatermarkColor, DensityLightensThroughHueAndLightness) {
  // Density is an index: 4 stands for 70 % and 6 for 100 %. The percentage scales the distance
  // from white, so black at 70 % gets lightness 100 - 70 = 30, and 30 % of 255 is 76.5, drawn as
  // 76. White has no distance to scale and stays white at any density.
  struct Case {
    COLORREF color;
    LONG density;
    COLORREF drawn;
  } cases[] = {
      {RGB(0, 0, 0), 4, RGB(76, 76, 76)},
      {RGB(0, 0, 0), 6, RGB(0, 0, 0)},
      {RGB(128, 128, 128), 6, RGB(127, 127, 127)},
      {RGB(255, 0, 0), 6, RGB(255, 0, 0)},
      {RGB(255, 0, 255), 6, RGB(255, 0, 240)},  // only 100 hue steps
      {RGB(0, 0, 0), 9, RGB(76, 76, 76)},       // an unknown index is 70 %
      {RGB(0, 0, 0), -1, RGB(76, 76, 76)},
      {RGB(0, 0, 0), 0, RGB(229, 229, 229)},    // 10 %: L' = 90
      {RGB(255, 255, 255), 3, RGB(255, 255, 255)},
  };
  for (const Case& c : cases) {
    // A bare record is enough here: the draw colour depends on the colour and density fields, with
    // no signature or settings context needed.
    WatermarkRecord record{};
    record.color = c.color;
    record.density = c.density;
    EXPECT_EQ(wmcGetDrawColor(&record), c.drawn) << std::hex << c.color << " at " << c.density;
  }
}

TEST(WatermarkColor, HueValueSegments) {
  // On a wheel of 100 hue steps the value climbs from m1 to m2 over steps 0 to 16, holds m2 up to
  // 50, falls back to m1 by 66 and stays there. Between 10 and 90, hue 60 gives 10 + 80 * 6 / 16 =
  // 40. Hues outside the wheel wrap round: 110 and -90 both become 10, where 100 * 10 / 16 = 62.5
  // rounds to 63.
  struct Case {
    int m1, m2, hue, value;
  } cases[] = {
      {0, 100, 0, 0},     {0, 100, 8, 50},   {0, 100, 15, 94},  {0, 100, 16, 100}, {0, 100, 49, 100},
      {10, 90, 60, 40},   {0, 100, 66, 0},   {0, 100, 100, 0},  {0, 100, -10, 0},  {0, 100, 110, 63},
      {0, 100, -90, 63},  {20, 80, 50, 80},
  };
  for (const Case& c : cases) EXPECT_EQ(wmcHueValue(c.m1, c.m2, c.hue), c.value) << c.hue;
}

// ---- loading and the snapshot ----

TEST_F(Watermark, LoadsPaperAndSettings) {
  Set(WMC_ITEM_SELECTION, 1);
  SetText(WMC_ITEM_CUSTOM_TEXT, "DRAFT");
  SetText(WMC_ITEM_TYPEFACE, "Times New Roman");
  Set(WMC_ITEM_SIZE, 48);
  Set(WMC_ITEM_BOLD, 1);
  Set(WMC_ITEM_ITALIC, 0x10001);  // only the low 16 bits
  Set(WMC_ITEM_COLOR, LONG(RGB(1, 2, 3)));
  Set(WMC_ITEM_ANGLE_MODE, WMC_ANGLE_VERTICAL);
  Set(WMC_ITEM_POSITION_MODE, 1);
  Set(WMC_ITEM_POSITION_X, 20);
  Set(WMC_ITEM_POSITION_Y, 80);
  Set(WMC_ITEM_DENSITY, 5);
  Set(WMC_ITEM_FIRST_PAGE, 1);
  WatermarkRecord* r = Create();
  ASSERT_NE(r, nullptr);
  // Creation has to stamp the signature, since the other calls refuse a record that lacks it.
  EXPECT_EQ(r->signature, 0x57544D4Bu);
  EXPECT_EQ(r->context, &context_);
  EXPECT_EQ(r->sampleView, nullptr);
  // Pixels at 600 dpi to tenths of a millimetre, MulDiv rounding.
  EXPECT_EQ(r->paperWidth, 2100);
  // 7015 * 254 / 600 = 2969.7, rounded to 2970.
  EXPECT_EQ(r->paperHeight, 2970);
  // The printable edges are converted one by one: 100 * 254 / 600 = 42.3 gives 42, and the right
  // edge 4860 * 254 / 600 = 2057.4 gives 2057.
  EXPECT_EQ(r->printableLeft, 42);
  EXPECT_EQ(r->printableTop, 42);
  EXPECT_EQ(r->printableRight, 2057);
  EXPECT_EQ(r->printableBottom, 2927);
  EXPECT_EQ(r->orientation, 1);
  EXPECT_EQ(r->selection, 1);
  EXPECT_EQ(Wide(r->text), u"DRAFT");
  EXPECT_EQ(Wide(r->typeface), u"Times New Roman");
  EXPECT_EQ(r->size, 48);
  EXPECT_EQ(r->bold, 1);
  EXPECT_EQ(r->italic, 1);
  EXPECT_EQ(r->color, RGB(1, 2, 3));
  EXPECT_EQ(r->angleMode, WMC_ANGLE_VERTICAL);
  // The angle item was never set; the 90 comes from the vertical mode.
  EXPECT_EQ(r->angle, 90);
  EXPECT_EQ(r->positionMode, 1);
  EXPECT_EQ(r->positionX, 20);
  EXPECT_EQ(r->positionY, 80);
  EXPECT_EQ(r->density, 5);
  EXPECT_EQ(r->firstPageOnly, 1);
  // Creation already takes the snapshot, with the angle resolved, so a cancel has something to
  // return to without a separate wmcReadFromDal.
  ASSERT_NE(r->snapshot, nullptr);
  EXPECT_EQ(Wide(r->snapshot->typeface), u"Times New Roman");
  EXPECT_EQ(r->snapshot->angle, 90);
}

TEST_F(Watermark, SelectionPicksTheText) {
  // Both texts are stored with different contents, so the record's text shows which item the
  // selection led to.
  SetText(WMC_ITEM_CUSTOM_TEXT, "CUSTOM");
  SetText(WMC_ITEM_PREDEFINED_TEXT, "CONFIDENTIAL");
  Set(WMC_ITEM_SELECTION, 3);
  WatermarkRecord* r = Create();
  EXPECT_EQ(Wide(r->text), u"CONFIDENTIAL");
  Set(WMC_ITEM_SELECTION, 1);
  ASSERT_EQ(wmcLoadFromDal(r), 1);
  EXPECT_EQ(Wide(r->text), u"CUSTOM");
  // Selection 0 keeps the text it had.
  Set(WMC_ITEM_SELECTION, 0);
  // The stored text changes as well, so a load that copied it in spite of selection 0 would show
  // up as OTHER.
  SetText(WMC_ITEM_CUSTOM_TEXT, "OTHER");
  ASSERT_EQ(wmcLoadFromDal(r), 1);
  EXPECT_EQ(r->selection, 0);
  EXPECT_EQ(Wide(r->text), u"CUSTOM");
}

TEST_F(Watermark, AngleModes) {
  struct Case {
    LONG mode;
    LONG expected;
  } cases[] = {
      // The printable area is 2015 x 2885 tenths: atan(2885 / 2015) = 55.07 degrees.
      {WMC_ANGLE_DIAGONAL, 55},
      {WMC_ANGLE_HORIZONTAL, 0},
      {WMC_ANGLE_VERTICAL, 90},
      {WMC_ANGLE_GIVEN, 123},
      {7, 123},  // an unknown mode keeps the angle (from the row before)
  };
  // The stored angle stays 123 throughout; rows that expect another value prove that the mode
  // overrides it.
  Set(WMC_ITEM_ANGLE, 123);
  WatermarkRecord* r = Create();
  // Puts 90 into the record before the first row, so the diagonal's 55 must come from a fresh
  // calculation. The rows also depend on their order, as the last one inherits its angle.
  Set(WMC_ITEM_ANGLE_MODE, WMC_ANGLE_VERTICAL);
  ASSERT_EQ(wmcLoadFromDal(r), 1);
  for (const Case& c : cases) {
    Set(WMC_ITEM_ANGLE_MODE, c.mode);
    ASSERT_EQ(wmcLoadFromDal(r), 1);
    EXPECT_EQ(r->angle, c.expected) << "mode " << c.mode;
    // Loading refreshes the live fields; the snapshot needs this call of its own before its angle
    // can be compared.
    ASSERT_EQ(wmcReadFromDal(r), 1);
    // The fresh snapshot resolves from zero: an unknown mode leaves 0.
    EXPECT_EQ(r->snapshot->angle, c.mode == 7 ? 0 : c.expected) << "mode " << c.mode;
  }
}

TEST_F(Watermark, TextsAreCutToTheirFields) {
  // 64 letters are one too many for a text field that holds 63 and a terminator, and 100 are well
  // past it. The typeface field holds 31 and a terminator.
  const std::string text64(64, 'T'), text100(100, 'U'), face40(40, 'F');
  SetText(WMC_ITEM_TYPEFACE, face40);
  Set(WMC_ITEM_SELECTION, 1);
  for (const std::string& text : {text64, text100}) {
    SetText(WMC_ITEM_CUSTOM_TEXT, text);
    // Creates on the first pass and reloads on the second, which would otherwise lose the first
    // record. The long typeface is already stored by then, so the snapshot's copy is cut too.
    if (!record_) Create();
    ASSERT_EQ(wmcLoadFromDal(record_), 1);
    EXPECT_EQ(Wide(record_->text), std::u16string(63, char16_t(text[0])));
  }
  EXPECT_EQ(Wide(record_->typeface), std::u16string(31, u'F'));
  EXPECT_EQ(Wide(record_->snapshot->typeface), std::u16string(31, u'F'));
  LOGFONTW font{};
  ASSERT_EQ(wmcBuildLogFont(record_, &font, 96), 1);
  EXPECT_EQ(Wide(font.lfFaceName), std::u16string(31, u'F'));
}

TEST_F(Watermark, SnapshotIsWhatWriteGivesBack) {
  SetText(WMC_ITEM_TYPEFACE, "Tahoma");
  // The number items a cancel must restore, each with a value other than 0, so a write of an empty
  // snapshot could not pass.
  const std::pair<DWORD, LONG> settings[] = {
      {WMC_ITEM_SIZE, 36},          {WMC_ITEM_BOLD, 1},        {WMC_ITEM_ITALIC, 1},
      {WMC_ITEM_COLOR, 0x0000FF},   {WMC_ITEM_ANGLE_MODE, 3},  {WMC_ITEM_ANGLE, 30},
      {WMC_ITEM_POSITION_MODE, 1},  {WMC_ITEM_POSITION_X, 40}, {WMC_ITEM_POSITION_Y, 60},
      {WMC_ITEM_DENSITY, 2},        {WMC_ITEM_FIRST_PAGE, 1},
  };
  for (auto [id, value] : settings) Set(id, value);
  WatermarkRecord* r = Create();
  // Starts the count afresh, leaving just what wmcWriteToDal writes below.
  pt_double::Writes().clear();

  // The edit changes items 55 and 58 (and the rest); a cancel puts all back.
  for (auto [id, value] : settings) Set(id, value + 2);
  SetText(WMC_ITEM_TYPEFACE, "Gothic");
  Set(WMC_ITEM_FIRST_PAGE, 0);
  wmcWriteToDal(r);
  for (auto [id, value] : settings) EXPECT_EQ(Get(id), value) << id;
  EXPECT_EQ(pt_double::Text(&part_, WMC_ITEM_TYPEFACE), "Tahoma");
  // Twelve items, each written once; a multiset would reveal a double write. The selection and the
  // two texts are not among them, so a cancel through the record does not bring those back.
  const std::multiset<DWORD> written = {54, 55, 56, 57, 58, 59, 60, 65, 66, 67, 68, 69};
  EXPECT_EQ(pt_double::Writes(), written);

  // A confirmed edit takes a new snapshot: the changes stay.
  Set(WMC_ITEM_SIZE, 72);
  Set(WMC_ITEM_COLOR, 0xFF0000);
  // Replaces the first snapshot: the write below must give back 72 and not the original 36.
  ASSERT_EQ(wmcReadFromDal(r), 1);
  Set(WMC_ITEM_SIZE, 10);
  Set(WMC_ITEM_COLOR, 0);
  wmcWriteToDal(r);
  EXPECT_EQ(Get(WMC_ITEM_SIZE), 72);
  EXPECT_EQ(Get(WMC_ITEM_COLOR), 0xFF0000);
  // This 1 has travelled through both snapshots: the first write restored it, and the second
  // snapshot then picked it up.
  EXPECT_EQ(Get(WMC_ITEM_FIRST_PAGE), 1);
}

TEST_F(Watermark, WithoutTheSwitchOnlyPaperData) {
  // Must come before Create, because support for the switch is what decides whether the watermark
  // items are loaded. The values stored below remain in the double, so zeros in the record mean
  // they were passed over.
  pt_double::Unsupported().insert(WMC_ITEM_SWITCH);
  Set(WMC_ITEM_SELECTION, 1);
  SetText(WMC_ITEM_CUSTOM_TEXT, "DRAFT");
  Set(WMC_ITEM_SIZE, 36);
  Set(WMC_ITEM_COLOR, 0xFF);
  WatermarkRecord* r = Create();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->paperWidth, 2100);
  EXPECT_EQ(r->paperHeight, 2970);
  EXPECT_EQ(r->printableRight, 2057);
  EXPECT_EQ(r->orientation, 1);
  EXPECT_EQ(r->selection, 0);
  EXPECT_EQ(Wide(r->text), u"");
  EXPECT_EQ(r->size, 0);
  EXPECT_EQ(r->color, 0u);
  ASSERT_NE(r->snapshot, nullptr);
  const WatermarkSnapshot zero{};
  // The snapshot exists but is zero throughout, so a non-null snapshot alone does not mean that
  // settings were read.
  EXPECT_EQ(std::memcmp(r->snapshot, &zero, sizeof zero), 0);
  // Writing this snapshot back would wipe the stored settings, the size going from 36 to 0, so
  // without the switch nothing may be written.
  wmcWriteToDal(r);
  EXPECT_TRUE(pt_double::Writes().empty());
}

TEST_F(Watermark, Refusals) {
  DiagCapture diag;
  EXPECT_EQ(_wmcCreate(&context_, nullptr), E_FAIL);
  EXPECT_EQ(wmcDestroy(nullptr), E_FAIL);
  EXPECT_EQ(wmcLoadFromDal(nullptr), 0);
  EXPECT_EQ(wmcReadFromDal(nullptr), 0);
  EXPECT_TRUE(diag.Contains(" invalid pWMC "));
  // Cleared so that the message from the calls above cannot satisfy the next check.
  diag.Clear();
  wmcWriteToDal(nullptr);
  EXPECT_TRUE(diag.Contains(" invalid pWMC "));
  // Not null, but without a signature: the calls must look at the content of the record and not
  // just at the pointer.
  WatermarkRecord unsigned_{};
  EXPECT_EQ(wmcDestroy(&unsigned_), E_FAIL);
  EXPECT_EQ(wmcLoadFromDal(&unsigned_), 0);
  LOGFONTW font{};
  POINT origin{};
  RECT rect{0, 0, 10, 10};
  EXPECT_EQ(wmcBuildLogFont(&unsigned_, &font, 96), 0);
  EXPECT_EQ(wmcGetTextOrigin(&unsigned_, &rect, &origin, 10), 0);

  // From here the record is valid, so each refusal is down to the one argument that is null or
  // unsigned.
  WatermarkRecord* r = Create();
  EXPECT_EQ(wmcGetTextOrigin(r, nullptr, &origin, 10), 0);
  EXPECT_EQ(wmcGetTextOrigin(r, &rect, nullptr, 10), 0);
  Canvas canvas(20, 20);
  const RECT clip{0, 0, 2100, 2970};
  EXPECT_EQ(wmcDrawWatermark(nullptr, &rect, &clip, 2100, 2970, r), E_FAIL);
  EXPECT_EQ(wmcDrawWatermark(canvas.dc, &rect, &clip, 2100, 2970, nullptr), E_FAIL);
  EXPECT_EQ(wmcDrawWatermark(canvas.dc, &rect, &clip, 2100, 2970, &unsigned_), E_FAIL);

  // Without a snapshot nothing is written.
  GlobalFree(r->snapshot);
  // Nulled so that neither the write below nor wmcDestroy in TearDown meets a pointer to freed
  // memory.
  r->snapshot = nullptr;
  pt_double::Writes().clear();
  diag.Clear();
  wmcWriteToDal(r);
  EXPECT_TRUE(pt_double::Writes().empty());
  // A missing snapshot is reported differently from a bad record, which tells the two refusals
  // apart.
  EXPECT_TRUE(diag.Contains(" invalid pData "));
}

// ---- the font ----

TEST_F(Watermark, LogFont) {
  // The height is the size in points at the given resolution, raised to at least 3, plus one at
  // angle 0. Size 36 at 96 pixels per inch is 48, hence 49 level and 48 at 45 degrees; size 1 at
  // 72 is 1, raised to 3, and 4 when level.
  struct Case {
    LONG size, angle, bold, italic;
    int ppi;
    LONG height;
  } cases[] = {
      {1, 30, 0, 0, 72, 3},    // below 3 pixels
      {1, 0, 0, 0, 72, 4},     // and one more at angle 0
      {36, 0, 1, 0, 96, 49},   // MulDiv(36, 96, 72) + 1
      {36, 45, 0, 1, 96, 48},
      {10, 90, 1, 1, 100, 14}, // MulDiv rounds 13.9
      {10, -30, 0, 0, 100, 14},
  };
  WatermarkRecord* r = Create();
  for (const Case& c : cases) {
    // The fields are set directly in the record, so no reload may follow: it would replace them
    // with the stored settings.
    r->size = c.size;
    r->angle = c.angle;
    r->bold = c.bold;
    r->italic = c.italic;
    const std::u16string face = u"Gothic";
    std::copy(face.begin(), face.end() + 1, r->typeface);
    LOGFONTW font;
    // Filled with a pattern so that a field the builder forgets to write fails its check instead
    // of passing as zero.
    std::memset(&font, 0xAB, sizeof font);
    ASSERT_EQ(wmcBuildLogFont(r, &font, c.ppi), 1);
    EXPECT_EQ(font.lfHeight, c.height) << c.size << " at " << c.angle;
    EXPECT_EQ(font.lfWidth, 0);
    // LOGFONT counts in tenths of a degree, anticlockwise: 45 becomes 450 and -30 becomes -300.
    // Both fields carry the same angle, so the letters turn with their line.
    EXPECT_EQ(font.lfEscapement, c.angle * 10);
    EXPECT_EQ(font.lfOrientation, c.angle * 10);
    EXPECT_EQ(font.lfWeight, c.bold ? 700 : 400);
    EXPECT_EQ(font.lfItalic, c.italic ? 1 : 0);
    EXPECT_EQ(font.lfUnderline, 0);
    EXPECT_EQ(font.lfStrikeOut, 0);
    EXPECT_EQ(font.lfCharSet, 1);
    EXPECT_EQ(font.lfOutPrecision, 0);
    EXPECT_EQ(font.lfClipPrecision, 0);
    EXPECT_EQ(font.lfQuality, 2);
    EXPECT_EQ(font.lfPitchAndFamily, 0x10);
    EXPECT_EQ(Wide(font.lfFaceName), u"Gothic");
  }
}

// ---- drawing ----

struct Box {
  // Starts inside out, so the first pixel sets all four edges and an empty box contains no point.
  // The right and bottom edges are inclusive, unlike those of a RECT.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int count = 0;
  bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// The box and count of the pixels that are not white; every one must be `ink`.
Box Ink(const Image& image, uint32_t ink) {
  Box box;
  // Counted and checked once after the loop, giving one failure per image and not one per pixel.
  // Blended edge pixels count as wrong too, so this passes only for text drawn without smoothing.
  int wrong = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint32_t p = image.at(x, y);
      if (p == kWhite) continue;
      if (p != ink) ++wrong;
      ++box.count;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  EXPECT_EQ(wrong, 0) << "pixels of another colour than " << std::hex << ink;
  return box;
}

TEST_F(Watermark, DrawsInExactlyTheDrawColour) {
  const struct {
    COLORREF color;
    LONG density;
    LONG angle;
  } cases[] = {{RGB(255, 0, 0), 4, 0}, {RGB(0, 0, 0), 6, 45}, {RGB(255, 0, 255), 6, 90}, {RGB(0, 0, 0), 2, 30}};
  for (const auto& c : cases) {
    // Create would overwrite record_, so the previous row's record is destroyed first.
    if (record_) {
      EXPECT_EQ(wmcDestroy(record_), S_OK);
    }
    record_ = nullptr;
    WatermarkRecord* r = CreateText("WATERMARK", 90, c.angle, c.color, c.density);
    Canvas canvas(210, 297);
    const RECT target{0, 0, 210, 297};
    const RECT clip{0, 0, 2100, 2970};
    ASSERT_EQ(wmcDrawWatermark(canvas.dc, &target, &clip, 2100, 2970, r), S_OK);
    const Box box = Ink(canvas.Read(), Px(wmcGetDrawColor(r)));
    // Guards the centre checks: with nothing drawn, the box would still hold its starting values.
    EXPECT_GT(box.count, 200) << c.angle;
    // Centred on the target whatever the angle.
    EXPECT_NEAR((box.left + box.right) / 2.0, 105, 4) << c.angle;
    // Half of 297 is 148.5. The few pixels of tolerance allow for ink that does not fill its line
    // evenly, since the line and not the ink is centred.
    EXPECT_NEAR((box.top + box.bottom) / 2.0, 148.5, 4) << c.angle;
    // The context's state is given back, the background mode excepted.
    EXPECT_EQ(GetTextAlign(canvas.dc), TA_LEFT | TA_TOP);
    EXPECT_EQ(GetTextColor(canvas.dc), RGB(0, 0, 0));
  }
}

TEST_F(Watermark, PositionModeMovesTheOrigin) {
  WatermarkRecord* r = CreateText("XXXXXXXX", 20, 30, RGB(0, 0, 0), 6);
  Set(WMC_ITEM_POSITION_MODE, WMC_POSITION_OFFSET);
  Set(WMC_ITEM_POSITION_X, 20);
  Set(WMC_ITEM_POSITION_Y, 20);
  // The position items were set after creation had loaded the record, so they need this reload to
  // take effect.
  ASSERT_EQ(wmcLoadFromDal(r), 1);
  Canvas canvas(330, 440);
  const RECT target{10, 20, 310, 420};  // 300 x 400
  const LONG paperWidth = 2100, paperHeight = 2800;
  const RECT clip{0, 0, paperWidth, paperHeight};
  KeshGdiJournalEnable(true);
  // Taking the journal empties it, which leaves just the calls of the draw below.
  KeshGdiJournalTake();
  ASSERT_EQ(wmcDrawWatermark(canvas.dc, &target, &clip, paperWidth, paperHeight, r), S_OK);
  const std::vector<std::string> journal = KeshGdiJournalTake();
  KeshGdiJournalEnable(false);

  // The font height: 400 pixels over 2800 tenths is 36 pixels per inch.
  const int ppi = MulDiv(400, 100, MulDiv(2800, 100, 254));
  ASSERT_EQ(ppi, 36);
  // 20 points at 36 pixels per inch make 10 pixels; at 30 degrees there is no extra pixel.
  const int height = MulDiv(20, ppi, 72);
  // The rectangle moves by 30 % of its size to the left and up, then the line's
  // middle goes on its centre: the top-centre origin is half a height up the
  // text's own down direction (sin, cos).
  const int dx = 300 * (20 - 50) / 100, dy = 400 * (20 - 50) / 100;
  // The shifts are -90 and -120, which puts the centre at (70, 100): the same point as 20 % across
  // and down the target, 10 + 60 and 20 + 80.
  const int cx = ((10 + dx) + (310 + dx)) / 2, cy = ((20 + dy) + (420 + dy)) / 2;
  const double theta = 30 * 3.1415927 / 180;
  // Half the height is 5, so the steps are 2.5 and 4.33, cut to 2 and 4. The text origin becomes
  // (68, 96).
  const int x = cx - int(std::sin(theta) * height * 0.5), y = cy - int(std::cos(theta) * height * 0.5);
  const std::string call = "TextOutW(" + std::to_string(x) + "," + std::to_string(y) + ",\"XXXXXXXX\")";
  bool found = false;
  // Matches the start of the line, as a journal line goes on after the text with attributes of the
  // call.
  for (const std::string& line : journal) found = found || line.rfind(call, 0) == 0;
  EXPECT_TRUE(found) << call << " not among " << testing::PrintToString(journal);
  POINT origin{};
  // The origin helper must agree with the call that was journalled, given the same target and font
  // height.
  ASSERT_EQ(wmcGetTextOrigin(r, &target, &origin, height), 1);
  EXPECT_EQ(origin.x, x);
  EXPECT_EQ(origin.y, y);

  // The ink holds the point at 20 % of the target.
  const Box box = Ink(canvas.Read(), Px(wmcGetDrawColor(r)));
  EXPECT_TRUE(box.Contains(10 + 300 * 20 / 100, 20 + 400 * 20 / 100))
      << box.left << "," << box.top << "-" << box.right << "," << box.bottom;
}

TEST_F(Watermark, InkStaysInTheMappedClip) {
  WatermarkRecord* r = CreateText("WWWWWWWWWWWWWWWW", 60, 0, RGB(0, 0, 255), 6);
  Canvas canvas(240, 320);
  const RECT target{10, 10, 220, 307};  // 210 x 297 for 2100 x 2970 tenths
  const RECT clip{500, 600, 1600, 2400};
  // The Part's mapping, by hand: tenths x 210 / 2100 and x 297 / 2970, plus the target's corner.
  const RECT mapped{10 + 50, 10 + 60, 10 + 160, 10 + 240};
  // The clip comes in paper tenths and must land on (60, 70)-(170, 250) in canvas pixels.
  ASSERT_EQ(wmcDrawWatermark(canvas.dc, &target, &clip, 2100, 2970, r), S_OK);
  const Box box = Ink(canvas.Read(), Px(RGB(0, 0, 255)));
  EXPECT_GT(box.count, 200);
  EXPECT_GE(box.left, mapped.left);
  // The box's right edge is the last inked pixel while the RECT's is one past the end, hence
  // strictly less here and at the bottom.
  EXPECT_LT(box.right, mapped.right);
  EXPECT_GE(box.top, mapped.top);
  EXPECT_LT(box.bottom, mapped.bottom);
  EXPECT_LE(box.left, mapped.left + 3);  // the text is wider than the clip
  EXPECT_GE(box.right, mapped.right - 4);

  // The clip stays selected: a fill of the whole canvas lands inside it only.
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  const RECT all{0, 0, 240, 320};
  FillRect(canvas.dc, &all, green);
  DeleteObject(green);
  const Image image = canvas.Read();
  // The corner pixels (60, 70) and (169, 249) are the outermost inside the clip; the next ones
  // out, at x = 59 and x = 170, must stay white.
  EXPECT_EQ(image.at(mapped.left, mapped.top), Px(RGB(0, 255, 0)));
  EXPECT_EQ(image.at(mapped.right - 1, mapped.bottom - 1), Px(RGB(0, 255, 0)));
  EXPECT_EQ(image.at(mapped.left - 1, mapped.top), kWhite);
  EXPECT_EQ(image.at(mapped.right, mapped.bottom - 1), kWhite);
}

TEST_F(Watermark, DiagonalFollowsTheTarget) {
  WatermarkRecord* r = CreateText("DIAGONAL", 20, 0, RGB(0, 0, 0), 6);
  // Switched in the record itself with no reload, so the angle is still 0 here and drawing has to
  // work it out from the target.
  r->angleMode = WMC_ANGLE_DIAGONAL;
  const struct {
    RECT target;
    LONG angle;
  } cases[] = {
      {{0, 0, 100, 100}, 45},
      {{0, 0, 200, 100}, 26},
      {{5, 5, 5, 5}, 26},      // empty: the angle stays (no NaN)
      {{0, 0, 100, 0}, 26},
      {{0, 0, 50, 100}, 63},
  };
  // One record serves all rows, so an empty target shows the 26 left by the row before. Fractions
  // are dropped: 200 x 100 gives 26.57, drawn at 26, and 50 x 100 gives 63.43, drawn at 63.
  for (const auto& c : cases) {
    Canvas canvas(210, 120);
    const RECT clip{0, 0, 2100, 2970};
    ASSERT_EQ(wmcDrawWatermark(canvas.dc, &c.target, &clip, 2100, 2970, r), S_OK);
    EXPECT_EQ(r->angle, c.angle) << c.target.right << " x " << c.target.bottom;
  }
}

TEST_F(Watermark, DiagonalOfAnEmptyPrintableAreaKeepsTheAngle) {
  Set(WMC_ITEM_ANGLE_MODE, WMC_ANGLE_GIVEN);
  Set(WMC_ITEM_ANGLE, 30);
  WatermarkRecord* r = Create();
  // Establishes an angle that no diagonal of this paper would give, so that keeping it can be told
  // from recalculating it.
  ASSERT_EQ(r->angle, 30);
  // Measures paper 9 anew with left equal to right and top equal to bottom, which leaves no width
  // or height to take a diagonal from.
  pt_double::SetPaper(&part_, 9, pt_double::Paper{{4960, 7015}, {200, 200, 200, 200}, {}});
  Set(WMC_ITEM_ANGLE_MODE, WMC_ANGLE_DIAGONAL);
  ASSERT_EQ(wmcLoadFromDal(r), 1);
  EXPECT_EQ(r->angle, 30);
  // A paper that cannot be measured: no area either.
  Set(WMC_ITEM_PAPER, 77);
  // The double has no measurements for paper 77. The load still succeeds, and the old paper width
  // gives way to 0 while the angle stays.
  ASSERT_EQ(wmcLoadFromDal(r), 1);
  EXPECT_EQ(r->paperWidth, 0);
  EXPECT_EQ(r->angle, 30);
  ASSERT_EQ(wmcReadFromDal(r), 1);
  // A new snapshot has no earlier angle to keep, so it ends at 0 where the live record holds 30.
  EXPECT_EQ(r->snapshot->angle, 0);
}

}  // namespace
