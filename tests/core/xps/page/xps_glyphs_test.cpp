// The Glyphs element through the markup parser and its drawable on the
// recording device, with DejaVu Sans as the font part: the element's checks,
// glyph positions against FreeType's unscaled metrics, simulations, the shape
// device under transparency, the cache, and the mends.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/pdi/pdiclip.h"
#include "core/xps/page/xps_font.h"
#include "core/xps/page/xps_glyphs.h"
#include "core/xps/page/xps_resdict.h"
#include "core/xps/parts/xps_rels.h"
#include "core/xps/run/xps_traverse.h"
#include "platform/heap.h"
#include "tests/core/xps/xps_draw_fixture.h"
#include "tests/core/xps/xps_markup_support.h"
#include "tests/needs.h"

namespace {

// The path goes to KESH_NEED_TOOL with its package name and to Metrics, so the font the tests draw
// and the font they measure are the same file.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kFont = "FontUri=\"/Resources/DejaVuSans.ttf\" ";
const std::string kFixtures = KESH_FONT_FIXTURES;
constexpr char kGuid[] = "0B4AD5C1-7E2A-4F33-9D10-28C5E6A7F901";
// The page lies three folders below the package root, which is why the relationship targets in
// Parts climb with three "../" steps.
constexpr char kPage[] = "Documents/1/Pages/1.fpage";

std::string Load(const std::string& path) {
  std::vector<uint8_t> v = XPSTestLoadFile(path);
  return std::string(v.begin(), v.end());
}

// One glyph painted on the device: the glyph record and its pen position.
struct Placed {
  // Borrowed: Painted reads the address back from log text, so follow it only while the font cache
  // still holds the glyph.
  const PDIGlyph* glyph;
  int32_t x, y;  // where the glyph's box starts
  // Taking the box offset off again gives the pen, which can be compared with advances alone. A
  // box at x = 12 with xOffset 2 means a pen at 10.
  int32_t PenX() const { return x - glyph->xOffset; }
  int32_t PenY() const { return y - glyph->yOffset; }
};

// The font's own metrics, read unscaled by FreeType.
class Metrics {
 public:
  explicit Metrics(const std::string& path) {
    // The && stops at the first failure, so no face is opened without a library. Whatever was not
    // opened stays null, and the destructor tests both handles separately.
    ok_ = FT_Init_FreeType(&lib_) == 0 && FT_New_Face(lib_, path.c_str(), 0, &face_) == 0;
  }
  ~Metrics() {
    // The face goes first: FT_Done_FreeType also destroys the faces of its library, so releasing
    // the face afterwards would touch freed memory.
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool ok() const { return ok_; }
  // FT_LOAD_NO_SCALE yields whole font units, free of hinting and pixel rounding. The status is
  // not looked at: a failed call leaves the 0 set above, and a character without a glyph gets the
  // advance of glyph 0.
  double Advance(uint32_t code) const {  // font units
    FT_Fixed a = 0;
    FT_Get_Advance(face_, FT_Get_Char_Index(face_, code), FT_LOAD_NO_SCALE, &a);
    return double(a);
  }
  // Advance * em / Upem turns font units into pixels at the resolution SetUp chooses. In an em of
  // 2048 units, an advance of 1024 at size 20 is 10 pixels.
  double Upem() const { return face_->units_per_EM; }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
};

class XPSGlyphsTest : public XPSDrawTest {
 protected:
  // Builds the package from dejavu_ and pair_, so both must be loaded first. The XOR loop writes
  // to the first 32 bytes of the font copy and would run past the end of an empty string.
  std::vector<std::pair<std::string, std::string>> Parts() override {
    // The font XORed with its name's GUID, as producers obfuscate.
    std::string hidden = dejavu_;
    std::string hex;
    for (const char* g = kGuid; *g; ++g)
      if (*g != '-') hex += *g;
    // The key is the GUID's byte pairs from last to first, used twice over the first 32 bytes.
    // Byte 0 takes the pair at offset 30 (01), byte 15 the pair at offset 0 (0B), and byte 16
    // starts again with 01. XOR undoes itself, so the same step restores the font.
    for (size_t i = 0; i < 32; ++i) hidden[i] = char(uint8_t(hidden[i]) ^ std::stoi(hex.substr(2 * (15 - i % 16), 2), nullptr, 16));
    // Two fonts are listed as required resources. Unlisted.ttf is left out on purpose, as the
    // relationship test needs a part that exists but is not declared.
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
        "Target=\"../../../Resources/DejaVuSans.ttf\" Id=\"R1\"/>"
        "<Relationship Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
        "Target=\"../../../Resources/pair.ttc\" Id=\"R2\"/></Relationships>";
    // Unlisted.ttf has the same bytes as DejaVuSans.ttf, so a different result for the two can
    // come only from the relationship.
    return {{"Resources/DejaVuSans.ttf", dejavu_},
            {"Resources/Unlisted.ttf", dejavu_},
            {"Resources/pair.ttc", pair_},
            {std::string("Resources/") + kGuid + ".odttf", hidden},
            {kPage, "<FixedPage/>"},
            {"Documents/1/Pages/_rels/1.fpage.rels", rels}};
  }
  void SetUp() override {
    dejavu_ = Load(kDejaVu);
    pair_ = Load(kFixtures + "/pair.ttc");
    // The loads are checked before the base SetUp, because Parts packs these bytes into the
    // document.
    KESH_NEED_TOOL(!dejavu_.empty(), kDejaVu + " (fonts-dejavu-core)");
    KESH_NEED_TOOL(!pair_.empty(), kFixtures + "/pair.ttc (made with python3-fonttools)");
    XPSDrawTest::SetUp();
    // An XPS unit is 1/96 inch, so at 96 dpi one unit is one device pixel. The position tests rely
    // on this when they compare markup coordinates with painted pixels without scaling.
    state_->device.resolutionX = state_->device.resolutionY = 96;
    ASSERT_EQ(XPSStartUpFonts(state_), 0);
    started_ = true;
    PDISetTransparency(state_, 0);  // glyphs straight to the device unless a test turns it on
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the flag keeps the font
    // shutdown from running without its start-up. Fonts and page go before the base TearDown,
    // while job_ is still usable.
    if (started_) XPSShutDownFonts(job_);
    XPSRelease(page_);
    XPSDrawTest::TearDown();
  }

  // Parses one Glyphs element; its drawable (one reference) in *out.
  // With rels, the page's relationships are those of the element's part.
  int32_t Parse(const std::string& attributes, XPSGlyphsDrawable** out = nullptr, const std::string& children = "",
                XPSRelationships* rels = nullptr) {
    // The attributes come after the namespace declaration and are not escaped. Without children
    // the element closes itself; with them they are wrapped, which is how the tests add a
    // Glyphs.Fill property element.
    const std::string text = "<Glyphs " XPS_NS " " + attributes +
                             (children.empty() ? "/>" : ">" + children + "</Glyphs>");
    XPSParser* parser = nullptr;
    // A failure here returns before *out is written, so callers set their pointer to null
    // beforehand.
    int32_t r = XPSParserCreate(kPage, job_, &XPSDesc_Glyphs, &parser);
    if (r != 0) return r;
    // The element looks up its font's relationship through this pointer. Null, the default, turns
    // that check off, so most tests need no page part.
    parser->userContext = rels;
    // The text goes in with the final flag 0, and a second, empty call ends the input. Both
    // results are kept, since an error may show up in either.
    r = XPSParseBuffer(parser, text.data(), int32_t(text.size()), 0);
    const int32_t f = XPSParseBuffer(parser, nullptr, 0, 1);
    // Takes the parser's reference over: clearing the slot keeps the clean-up below from reaching
    // the drawable, which now belongs to this function or its caller.
    auto* d = reinterpret_cast<XPSGlyphsDrawable*>(parser->root.record.resource);
    parser->root.record.resource = nullptr;
    XPSRMDictionaryStackFree(parser);
    XPSParserDestroy(parser);
    if (out)
      *out = d;
    else
      XPSRelease(d);
    // An error from the text wins over one from the closing call, and XPS_END_OF_DATA from the
    // closing call counts as success. Warnings such as XPS_W_TRANSPARENCY come through as the
    // result.
    return r != 0 ? r : (f != 0 && f != XPS_END_OF_DATA ? f : 0);
  }
  // Parses and draws; the glyphs painted since.
  int32_t Run(const std::string& attributes, std::vector<Placed>* placed = nullptr,
              const std::string& children = "") {
    // When the parse gives anything but 0, warnings included, nothing is drawn and placed keeps
    // its earlier content. An empty list therefore tells something about the draw only if the
    // parse went through.
    XPSGlyphsDrawable* d = nullptr;
    int32_t r = Parse(attributes, &d, children);
    if (r != 0) return r;
    EXPECT_NE(d, nullptr);
    if (!d) return -1;
    // The log grows over the whole test, so its length before the draw marks where this run's
    // lines begin.
    const size_t at = deviceLog_.size();
    r = DrawAny(&d->drawable);
    if (placed) *placed = Painted(at);
    return r;
  }
  // Lines of other kinds do not match the format and drop out. Reading the pointer back with %p
  // works because the same process printed it.
  std::vector<Placed> Painted(size_t from) {
    std::vector<Placed> out;
    for (size_t i = from; i < deviceLog_.size(); ++i) {
      void* p = nullptr;
      int x = 0, y = 0;
      if (std::sscanf(deviceLog_[i].c_str(), "FillMask %p %d %d", &p, &x, &y) == 3)
        out.push_back({static_cast<const PDIGlyph*>(p), x, y});
    }
    return out;
  }
  int Count(const std::string& prefix, size_t from = 0) {
    int n = 0;
    // rfind with position 0 can match at the start of the line only, which makes this a prefix
    // test.
    for (size_t i = from; i < deviceLog_.size(); ++i) n += deviceLog_[i].rfind(prefix, 0) == 0;
    return n;
  }
  bool Messaged(const std::string& text) { return cj_->Logged(text); }
  // Walks font entries, their sizes, the hash buckets and each bucket's chain. Records are counted
  // whether or not the glyph has ink, so a space counts as well.
  int32_t GlyphsCached() {
    int32_t n = 0;
    for (auto* f = static_cast<XPSFontEntry*>(job_->fontCache); f; f = f->next)
      for (XPSFontSize* s = f->sizes; s; s = s->next)
        for (XPSGlyphRecord* b : s->buckets)
          for (XPSGlyphRecord* r = b; r; r = r->next) ++n;
    return n;
  }

  // The page part's relationships, started on first use.
  XPSRelationships* PageRelationships() {
    // The part is requested once and kept in page_, which TearDown releases. Later calls reuse it,
    // so the relationships are not started twice.
    if (!page_) {
      EXPECT_EQ(XPSInputDirectoryRequest(job_->partDirectory, kPage, &page_), 0);
      if (!page_) return nullptr;
      EXPECT_EQ(XPSRelationshipsStart(job_, page_), 0);
    }
    return page_->relationships;
  }

  std::string dejavu_, pair_;
  XPSPart* page_ = nullptr;
  bool started_ = false;
};

// The text is pasted into the attribute unescaped, so it must not contain quotes, ampersands or
// angle brackets. Further attributes are appended by the caller with a leading space. %g keeps six
// significant digits and writes 1e30 as 1e+30, the form the size message is later checked for.
std::string Glyphs(const std::string& text, double em = 20, double x = 10, double y = 100) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "Fill=\"#FF000000\" FontRenderingEmSize=\"%g\" OriginX=\"%g\" OriginY=\"%g\" ", em, x,
                y);
  return std::string(buf) + kFont + "UnicodeString=\"" + text + "\"";
}

// ---------------------------------------------------------------- element checks

TEST_F(XPSGlyphsTest, RequiredAttributesFillAndEmptyRuns) {
  // Without Fill the run is kept but draws nothing.
  std::vector<Placed> placed;
  EXPECT_EQ(Run("FontRenderingEmSize=\"20\" OriginX=\"1\" OriginY=\"30\" " + kFont + "UnicodeString=\"A\"", &placed),
            0);
  EXPECT_TRUE(placed.empty());
  EXPECT_EQ(Count("SetColor"), 0);
  EXPECT_EQ(Parse("Fill=\"#FF000000\" FontRenderingEmSize=\"20\" OriginY=\"30\" " + kFont + "UnicodeString=\"A\""),
            XPS_E_ATTRIBUTE);
  // In UnicodeString a leading {} is an escape, so this run has no characters left. Two characters
  // for three Indices entries count as empty too, while three for three are drawn.
  EXPECT_EQ(Parse(Glyphs("{}")), XPS_GLYPHS_EMPTY_RUN);
  EXPECT_EQ(Parse(Glyphs("ab") + " Indices=\"36;37;38\""), XPS_GLYPHS_EMPTY_RUN);
  EXPECT_EQ(Run(Glyphs("abc") + " Indices=\"36;37;38\"", &placed), 0);
  EXPECT_EQ(placed.size(), 3u);
  // The cluster (1:2) lets one character stand for two glyphs: a yields 36 and 37, b yields 38, so
  // two characters are enough for three entries.
  EXPECT_EQ(Run(Glyphs("ab") + " Indices=\"(1:2)36;37;38\"", &placed), 0);
  EXPECT_EQ(placed.size(), 3u);
  EXPECT_EQ(Parse(Glyphs("A") + " IsSideways=\"true\" BidiLevel=\"1\""), XPS_GLYPHS_EMPTY_RUN);
}

// Calls the decision function directly, where 42 means an empty run and 0 a run to draw. The first
// rows show that sideways, the presence bit and level 1 are needed together: level 3, a missing
// bit or an upright run each give 0. Indices without text are enough for a run, and a cluster
// mapping lets one character go with three entries.
TEST_F(XPSGlyphsTest, EmptyRunTable) {
  const uint32_t bidi = XPS_GLYPHS_BIDI_LEVEL;
  struct Case {
    int32_t sideways;
    uint32_t present;
    int32_t bidi;
    const char* indices;
    const char* text;
    int32_t expect;
  } cases[] = {
      {1, bidi, 1, nullptr, "A", 42}, {1, bidi, 3, nullptr, "A", 0},  {1, 0, 1, nullptr, "A", 0},
      {0, bidi, 1, nullptr, "A", 0},  {0, 0, 0, nullptr, nullptr, 42}, {0, 0, 0, "", "", 42},
      {0, 0, 0, nullptr, "{}", 42},   {0, 0, 0, nullptr, "{}x", 0},   {0, 0, 0, "1;2;3", "ab", 42},
      {0, 0, 0, "1;2;3", "abc", 0},   {0, 0, 0, "1;2;3", nullptr, 0}, {0, 0, 0, "(2:1)1;2;3", "a", 0},
      {0, 0, 0, "5", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(XPSGlyphsIsEmptyRun(c.sideways, c.present, c.bidi, c.indices, c.text), c.expect)
        << c.sideways << ' ' << c.bidi << ' ' << (c.indices ? c.indices : "-") << ' ' << (c.text ? c.text : "-");
}

TEST_F(XPSGlyphsTest, FillTwiceAndOpacityOnAnOpaquePage) {
  EXPECT_EQ(Parse(Glyphs("A"), nullptr, "<Glyphs.Fill><SolidColorBrush Color=\"#FF0000FF\"/></Glyphs.Fill>"),
            XPS_E_ATTRIBUTE);
  EXPECT_TRUE(Messaged("Glyphs Fill attribute and Glyphs.Fill element are mutually exclusive"));
  // SetUp turned transparency off, so a half-opaque run is reported with a warning code while
  // parsing, before any draw.
  EXPECT_EQ(Parse(Glyphs("A") + " Opacity=\"0.5\""), XPS_W_TRANSPARENCY);
  EXPECT_TRUE(Messaged("Warning: non-opaque transparency operation detected while parsing XPS"));
  // The property element alone is the Fill.
  XPSGlyphsDrawable* d = nullptr;
  ASSERT_EQ(Parse("FontRenderingEmSize=\"20\" OriginX=\"1\" OriginY=\"30\" " + kFont + "UnicodeString=\"A\"", &d,
                  "<Glyphs.Fill><SolidColorBrush Color=\"#FF0000FF\"/></Glyphs.Fill>"),
            0);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->fill, nullptr);
  XPSRelease(d);
}

TEST_F(XPSGlyphsTest, FontUriNeedsARequiredResourceRelationship) {
  XPSRelationships* rels = PageRelationships();
  ASSERT_NE(rels, nullptr);
  EXPECT_EQ(Parse(Glyphs("A"), nullptr, "", rels), 0);
  const std::string unlisted = "Fill=\"#FF000000\" FontRenderingEmSize=\"20\" OriginX=\"1\" OriginY=\"30\" "
                               "UnicodeString=\"A\" FontUri=\"/Resources/Unlisted.ttf\"";
  // The part is there and holds a valid font, so the lookup fails for want of a relationship and
  // not for want of data. The message gives the name without its leading slash.
  EXPECT_EQ(Parse(unlisted, nullptr, "", rels), XPS_NOT_FOUND);
  EXPECT_TRUE(Messaged("Font \"Resources/Unlisted.ttf\" missing required resource relationship"));
  // The face fragment is not part of the relationship's target.
  const std::string face = "Fill=\"#FF000000\" FontRenderingEmSize=\"20\" OriginX=\"1\" OriginY=\"30\" "
                           "Indices=\"1\" FontUri=\"/Resources/pair.ttc#1\"";
  EXPECT_EQ(Parse(face, nullptr, "", rels), 0);
  // Without the page's relationships nothing is checked.
  EXPECT_EQ(Parse(unlisted), 0);
}

TEST_F(XPSGlyphsTest, AFaceFragmentSelectsTheFaceAndRunsShareItsEntry) {
  const std::string face = "Fill=\"#FF000000\" FontRenderingEmSize=\"40\" OriginX=\"20\" OriginY=\"60\" "
                           "Indices=\"1;2\" FontUri=\"/Resources/pair.ttc#1\"";
  // The same markup is parsed and drawn twice. The entry is found by the full URI, fragment
  // included, so the second run must end at the same entry and the same glyph records.
  std::vector<Placed> a, b;
  ASSERT_EQ(Run(face, &a), 0);
  ASSERT_EQ(Run(face, &b), 0);
  auto* f = static_cast<XPSFontEntry*>(job_->fontCache);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->next, nullptr) << "one entry for both runs";
  ASSERT_NE(f->data, nullptr);
  EXPECT_EQ(f->data->faceIndex, 1);
  EXPECT_STREQ(f->fontUri, "Resources/pair.ttc#1");
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].glyph, b[i].glyph) << "the glyphs too";
}

TEST_F(XPSGlyphsTest, AnObfuscatedCopyDrawsAsThePlainFont) {
  std::vector<Placed> plain, hidden;
  ASSERT_EQ(Run(Glyphs("Hamburg", 24), &plain), 0);
  const std::string uri = std::string("FontUri=\"/Resources/") + kGuid + ".odttf\" ";
  std::string attrs = Glyphs("Hamburg", 24);
  // Swaps the font and leaves size, origin and text as they were, so both runs must land on the
  // same pixels.
  attrs.replace(attrs.find(kFont), kFont.size(), uri);
  ASSERT_EQ(Run(attrs, &hidden), 0);
  ASSERT_EQ(plain.size(), 7u);
  ASSERT_EQ(hidden.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].x, hidden[i].x);
    EXPECT_EQ(plain[i].y, hidden[i].y);
    const PDIGlyph* p = plain[i].glyph;
    const PDIGlyph* h = hidden[i].glyph;
    // The two fonts have separate glyph records, so contents are compared and not pointers. The
    // dimensions must agree first, or memcmp could read past the smaller bitmap.
    ASSERT_EQ(p->rowBytes, h->rowBytes);
    ASSERT_EQ(p->rows, h->rows);
    EXPECT_EQ(std::memcmp(PDIGlyphData(p), PDIGlyphData(h), size_t(p->rowBytes) * size_t(p->rows)), 0) << i;
  }
}

// ---------------------------------------------------------------- positions

TEST_F(XPSGlyphsTest, PositionsFollowTheFontsAdvances) {
  Metrics m(kDejaVu);
  ASSERT_TRUE(m.ok());
  // The samples contain pairs such as AV and Ty that kerning would pull together, but the expected
  // pen adds plain advances only. The origin 3.25 lies off the pixel grid, so rounding is tested
  // as well.
  for (auto [em, text] : {std::pair<double, std::string>{9.0, "Hamburgefonts AVATAR"}, {20.0, "Hamburg fonts"},
                          {47.5, "AV.Ty"}}) {
    deviceLog_.clear();
    std::vector<Placed> placed;
    ASSERT_EQ(Run(Glyphs(text, em, 3.25, 120), &placed), 0);
    double pen = 3.25;
    size_t k = 0;
    for (char ch : text) {
      // A space paints nothing but still moves the pen, so k advances only for glyphs with ink.
      if (ch != ' ') {
        ASSERT_LT(k, placed.size());
        // Half a pixel is the error of rounding one position. The expected pen is summed
        // unrounded, so a run that rounded each advance would drift out of this tolerance on the
        // longer text.
        EXPECT_NEAR(placed[k].PenX(), pen, 0.5 + 1e-3) << em << " '" << ch << "'";
        EXPECT_NEAR(placed[k].PenY(), 120, 0.5 + 1e-3);
        ++k;
      }
      pen += m.Advance(uint8_t(ch)) * em / m.Upem();
    }
    // Catches extra glyphs, which the loop above would not notice.
    EXPECT_EQ(k, placed.size());
  }
}

TEST_F(XPSGlyphsTest, RightToLeftPlacesEachGlyphOneAdvanceLeft) {
  Metrics m(kDejaVu);
  ASSERT_TRUE(m.ok());
  std::vector<Placed> placed;
  ASSERT_EQ(Run(Glyphs("ABC", 30, 200, 100) + " BidiLevel=\"1\"", &placed), 0);
  ASSERT_EQ(placed.size(), 3u);
  double pen = 200;
  for (size_t i = 0; i < 3; ++i) {
    // The advance is taken off before the comparison: the origin is the right edge, so A begins
    // one advance left of 200 and B one more to the left.
    pen -= m.Advance('A' + i) * 30 / m.Upem();
    EXPECT_NEAR(placed[i].PenX(), pen, 0.5 + 1e-3) << i;
  }
}

TEST_F(XPSGlyphsTest, ExplicitAdvancesAndOffsetsAreHundredthsOfTheEm) {
  std::vector<Placed> placed;
  // A advances 150% of the em, B is moved by u 10%, v 20% (up), C by -25%.
  ASSERT_EQ(Run(Glyphs("ABC", 40, 10, 100) + " Indices=\",150;,100,10,20;,,-25\"", &placed), 0);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_NEAR(placed[0].PenX(), 10, 0.51);
  EXPECT_NEAR(placed[1].PenX(), 10 + 60 + 4, 0.51);
  EXPECT_NEAR(placed[1].PenY(), 100 - 8, 0.51);
  // A's advance is 1.5 * 40 = 60, so B's pen is at 70; its u adds 4 and its v lifts it by 8. B's
  // own advance of 40 leads to 110, and C's u takes off 10, giving 100. B's offset does not carry
  // over, or C would be at 104.
  EXPECT_NEAR(placed[2].PenX(), 10 + 60 + 40 - 10, 0.51);
  EXPECT_NEAR(placed[2].PenY(), 100, 0.51);
  // Right to left, u runs against the pen.
  ASSERT_EQ(Run(Glyphs("A", 40, 100, 100) + " Indices=\",,10\" BidiLevel=\"1\"", &placed), 0);
  Metrics m(kDejaVu);
  ASSERT_EQ(placed.size(), 1u);
  // The pen goes one advance left from 100, and a positive u of 10% moves the glyph another 4
  // pixels left, where in a left-to-right run it would move right.
  EXPECT_NEAR(placed[0].PenX(), 100 - 4 - m.Advance('A') * 40 / m.Upem(), 0.51);
}

TEST_F(XPSGlyphsTest, RenderTransformMovesTheRunAndComesBack) {
  std::vector<Placed> placed;
  // The matrix only translates: 10 + 30 = 40 and 50 + 40 = 90. Whole pixels need no rounding, so
  // the comparison is exact.
  ASSERT_EQ(Run(Glyphs("A", 20, 10, 50) + " RenderTransform=\"1,0,0,1,30,40\"", &placed), 0);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].PenX(), 40);
  EXPECT_EQ(placed[0].PenY(), 90);
}

// ---------------------------------------------------------------- simulations

TEST_F(XPSGlyphsTest, StyleSimulationsReachTheSizeEntry) {
  ASSERT_EQ(Run(Glyphs("A", 20) + " StyleSimulations=\"ItalicSimulation\""), 0);
  auto* f = static_cast<XPSFontEntry*>(job_->fontCache);
  ASSERT_TRUE(f && f->sizes);
  // d is negative because font outlines point up while page coordinates run down. Italic adds the
  // shear c = 0.342 * 20 = 6.84, which pushes higher points to the right.
  const PDIMatrix& g = f->sizes->glyphMatrix;
  EXPECT_FLOAT_EQ(g.a, 20);
  EXPECT_FLOAT_EQ(g.b, 0);
  EXPECT_FLOAT_EQ(g.c, 0.342f * 20);
  EXPECT_FLOAT_EQ(g.d, -20);
  EXPECT_EQ(f->sizes->italic, 1);
  EXPECT_EQ(f->sizes->bold, 0);
  ASSERT_EQ(Run(Glyphs("A", 20) + " StyleSimulations=\"BoldSimulation\""), 0);
  // f->sizes is read afresh after each run, since the first size entry is expected to be that of
  // the latest run.
  EXPECT_EQ(f->sizes->bold, 1);
  EXPECT_EQ(f->sizes->italic, 0);
  EXPECT_FLOAT_EQ(f->sizes->glyphMatrix.c, 0);
  ASSERT_EQ(Run(Glyphs("A", 20) + " StyleSimulations=\"BoldItalicSimulation\""), 0);
  EXPECT_EQ(f->sizes->bold + f->sizes->italic, 2);
}

TEST_F(XPSGlyphsTest, SidewaysRunsUseTheRotatedSecondMatrix) {
  std::vector<Placed> placed;
  // Level 3 is also right to left; with level 1 a sideways run would be treated as empty and
  // nothing would be drawn.
  ASSERT_EQ(Run(Glyphs("AB", 20, 100, 100) + " IsSideways=\"true\" BidiLevel=\"3\"", &placed), 0);
  EXPECT_EQ(placed.size(), 2u);
  auto* f = static_cast<XPSFontEntry*>(job_->fontCache);
  ASSERT_TRUE(f && f->sizes);
  EXPECT_EQ(f->sizes->sideways, 1);
  // The axes trade places: the glyph's x direction maps to (0, -20), up the page, and its up
  // direction to (-20, 0), to the left. That is a quarter turn counter-clockwise at size 20.
  const PDIMatrix& s = f->sizes->second;
  EXPECT_FLOAT_EQ(s.a, 0);
  EXPECT_FLOAT_EQ(s.b, -20);
  EXPECT_FLOAT_EQ(s.c, -20);
  EXPECT_FLOAT_EQ(s.d, 0);
}

// ---------------------------------------------------------------- transparency

TEST_F(XPSGlyphsTest, UnderTransparencyTheRunIsOneShapePaintedOnce) {
  PDISetTransparency(state_, 1);
  XPSGlyphsDrawable* d = nullptr;
  // Advances of 10% of 30 put the four H only 3 pixels apart, so they overlap heavily. Painted one
  // by one they would cover the same pixels several times, which the overpaint check at the end
  // would show.
  ASSERT_EQ(Parse(Glyphs("HHHH", 30, 10, 100) + " Indices=\",10;,10;,10\"", &d), 0);
  // The mask fill hands the clip in force back as a copy: its depth and box
  // are compared rather than the pointer.
  auto depth = [&] {
    int n = 0;
    for (PDIClip* c = state_->clipList; c; c = c->next) ++n;
    return n;
  };
  float box[4], after[4];
  ASSERT_EQ(PDIRclipbboxds(state_, &box[0], &box[1], &box[2], &box[3]), 0);
  const int before = depth();
  PDIMatrix ctm{};
  PDIRcurrentmatrix(state_, &ctm);
  DLDevice* device = state_->device.device;
  const size_t at = deviceLog_.size();
  // The draw method is called directly, so that the snapshots taken just before it can be compared
  // right after it.
  ASSERT_EQ(d->drawable.draw(&d->drawable, job_, state_), 0);
  EXPECT_EQ(depth(), before);
  ASSERT_EQ(PDIRclipbboxds(state_, &after[0], &after[1], &after[2], &after[3]), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(box[i], after[i]);
  // While the run collects its shape another device is in place; it must be the page's own again
  // afterwards, or later drawing would miss the page.
  EXPECT_EQ(state_->device.device, device);
  EXPECT_EQ(PDIRgetCA(state_), 1.0f);
  PDIMatrix ctmAfter{};
  PDIRcurrentmatrix(state_, &ctmAfter);
  EXPECT_EQ(std::memcmp(&ctm, &ctmAfter, 6 * sizeof(float)), 0);
  EXPECT_EQ(Count("FillMask", at), 0) << "the glyphs went to the shape device";
  EXPECT_EQ(Count("BeginGroup", at), 1);
  // The collected shape becomes a clip for the fill, and the one push needs its one pop.
  EXPECT_EQ(Count("PushClip", at), 1);
  EXPECT_EQ(Count("PopClip", at), 1);
  EXPECT_GT(PaintedCount(), 0);
  EXPECT_EQ(RecordingOverpaint(rec_), 0) << "overlapping glyphs are painted once";
}

// ---------------------------------------------------------------- restores

TEST_F(XPSGlyphsTest, NothingDrawnWithEmSizeZeroYetEverythingRestored) {
  std::vector<Placed> placed;
  // DrawAny checks the CTM, clip, alpha, masks and device afterwards.
  ASSERT_EQ(Run(Glyphs("A", 0) + " RenderTransform=\"2,0,0,2,5,5\" Clip=\"M 0,0 L 100,0 100,100 Z\"", &placed), 0);
  EXPECT_TRUE(placed.empty());
  // The matrix has determinant zero and cannot be inverted. The run must still return 0 and undo
  // the state it had already set.
  ASSERT_EQ(Run(Glyphs("A", 20) + " RenderTransform=\"0,0,0,0,5,5\"", &placed), 0);
  EXPECT_TRUE(placed.empty()) << "a singular transform draws nothing";
}

// ---------------------------------------------------------------- cache

TEST_F(XPSGlyphsTest, ARepeatedRunIsServedFromTheCache) {
  std::vector<Placed> first, second;
  ASSERT_EQ(Run(Glyphs("Hello, Hello"), &first), 0);
  const int32_t cached = GlyphsCached();
  // A font is selected in the engine only when a glyph is missing from the cache, so the counter
  // shows whether the second run had to make anything.
  const uint32_t selections = job_->fontSelectionCounter;
  EXPECT_EQ(selections, 1u) << "one selection per run";
  EXPECT_EQ(cached, 6) << "H e l o , space: one record per key";
  ASSERT_EQ(Run(Glyphs("Hello, Hello"), &second), 0);
  EXPECT_EQ(GlyphsCached(), cached);
  EXPECT_EQ(job_->fontSelectionCounter, selections) << "no selection without a miss";
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].glyph, second[i].glyph);
    EXPECT_EQ(first[i].x, second[i].x);
  }
  // The run's marks are gone once it ended.
  for (auto* f = static_cast<XPSFontEntry*>(job_->fontCache); f; f = f->next) {
    // Marks are set on three levels, entry, size and glyph. One left behind would keep its block
    // out of every later reclaim.
    EXPECT_EQ(f->inUse, 0);
    for (XPSFontSize* s = f->sizes; s; s = s->next) {
      EXPECT_EQ(s->inUse, 0);
      for (XPSGlyphRecord* b : s->buckets)
        for (XPSGlyphRecord* r = b; r; r = r->next) EXPECT_EQ(r->inUse, 0);
    }
  }
}

TEST_F(XPSGlyphsTest, AFontEntryGivenBackBeforeTheDrawIsFoundAgain) {
  XPSGlyphsDrawable* d = nullptr;
  // Parsing already creates the cache entry, so the drawable may outlive it. The draw must look
  // the font up again and not rely on what the parse found.
  ASSERT_EQ(Parse(Glyphs("AB"), &d), 0);
  ASSERT_NE(job_->fontCache, nullptr);
  // Nothing uses the entry yet: a reclaim takes it.
  XPSFontCacheMemoryReclaim(state_);
  EXPECT_EQ(job_->fontCache, nullptr);
  const size_t at = deviceLog_.size();
  ASSERT_EQ(DrawAny(&d->drawable), 0);
  EXPECT_EQ(Painted(at).size(), 2u);
}

TEST_F(XPSGlyphsTest, AMissingFontPartDrawsNothingAndIsTriedAgain) {
  std::vector<Placed> placed;
  const std::string attrs = "Fill=\"#FF000000\" FontRenderingEmSize=\"20\" OriginX=\"1\" OriginY=\"30\" "
                            "FontUri=\"/Resources/Missing.ttf\" UnicodeString=\"A\"";
  EXPECT_EQ(Run(attrs, &placed), XPS_E_IO);
  EXPECT_TRUE(placed.empty());
  EXPECT_EQ(Run(attrs, &placed), XPS_E_IO);
  auto* f = static_cast<XPSFontEntry*>(job_->fontCache);
  ASSERT_NE(f, nullptr);
  // The entry stays in the list without data, so code that walks the cache has to expect a null
  // data pointer.
  EXPECT_EQ(f->data, nullptr);
  EXPECT_EQ(f->next, nullptr) << "one entry for the name";
}

// The font cache's reclaim in the middle of a run: the heap refuses one
// allocation, the reclaim gives back what no run has marked, and the run
// goes on with the glyphs it has.
struct MidRunReclaim {
  PDIState* state;
  HANDLE heap;
  int calls = 0;
  int freed = 0;
  // Runs inside the failing allocation. It reclaims first and then switches the failure off with
  // -1, so the allocations that follow succeed and the run can finish. It returns 1 whatever was
  // freed.
  static int Handler(void* arg) {
    auto* m = static_cast<MidRunReclaim*>(arg);
    ++m->calls;
    m->freed += XPSFontCacheMemoryReclaim(m->state);
    KeshHeapFailAfter(m->heap, -1);
    return 1;
  }
};

TEST_F(XPSGlyphsTest, AReclaimMidRunFreesOnlyUnmarkedGlyphsAndTheRunCompletes) {
  MidRunReclaim m{state_, ctx_->heap};
  int reclaimed = 0;
  // Pass n lets n allocations of the draw succeed and fails the next, so the reclaim strikes at a
  // later point each time. The limit of 300 only bounds the loop, which normally ends at the
  // break.
  for (long n = 0; n < 300; ++n) {
    // Glyphs of another size that no run uses any more.
    ASSERT_EQ(Run(Glyphs("xyz", 11)), 0);
    XPSGlyphsDrawable* d = nullptr;
    // A new size in each pass forces the glyphs to be made again; cached ones would need no
    // allocation that could fail.
    ASSERT_EQ(Parse(Glyphs("Hello", 30 + double(n)), &d), 0);
    PMUnregisterReclaimHandler(ctx_, PM_SLOT_FONTS);
    PMRegisterReclaimHandler(ctx_, PM_SLOT_FONTS, MidRunReclaim::Handler, &m);
    const int callsBefore = m.calls;
    const size_t at = deviceLog_.size();
    // Armed after the parse, so that the failure falls into the draw alone.
    KeshHeapFailAfter(m.heap, n);
    const int32_t r = DrawAny(&d->drawable);
    KeshHeapFailAfter(m.heap, -1);
    PMUnregisterReclaimHandler(ctx_, PM_SLOT_FONTS);
    // The regular handler returns before the next pass, whose first run must work with the normal
    // set-up.
    PMRegisterReclaimHandler(ctx_, PM_SLOT_FONTS, XPSFontCacheMemoryReclaim, state_);
    EXPECT_EQ(r, 0) << n;
    EXPECT_EQ(Painted(at).size(), 5u) << n;
    if (m.calls == callsBefore) break;  // the run made fewer allocations than n
    ++reclaimed;
    // The xyz glyphs and those of earlier passes are gone. Five glyphs are painted from four
    // records, because l occurs twice.
    EXPECT_EQ(GlyphsCached(), 4) << "only the run's own H, e, l, o are left";
  }
  EXPECT_GT(reclaimed, 3);
  EXPECT_GT(m.freed, 0);
}

TEST_F(XPSGlyphsTest, ShutdownLeavesNoFontBlockBehindEvenAfterFailures) {
  ASSERT_EQ(Run(Glyphs("Warm", 18)), 0);  // the colour glue keeps what it made for text
  XPSShutDownFonts(job_);
  HANDLE heap = ctx_->heap;
  // The baseline is taken after the warm-up run and with the fonts shut down, so blocks that other
  // parts keep for good do not look like font leaks.
  const SIZE_T blocks = KeshHeapBlocksInUse(heap);
  ASSERT_EQ(XPSStartUpFonts(state_), 0);
  // A small text page, each allocation failing in turn.
  for (long n = 0; n < 400; ++n) {
    XPSGlyphsDrawable* d = nullptr;
    // Only the sizes 18, 19 and 20 occur, so passes meet caches that earlier failures left half
    // filled.
    ASSERT_EQ(Parse(Glyphs("Text page", 18 + double(n % 3)), &d), 0);
    KeshHeapFailAfter(heap, n);
    const int32_t r = DrawAny(&d->drawable);
    KeshHeapFailAfter(heap, -1);
    // With sizes repeating, an early draw may succeed from the cache. Success ends the loop only
    // after more than 40 failure points have been tried.
    if (r == 0 && n > 40) break;
  }
  XPSShutDownFonts(job_);
  EXPECT_EQ(KeshHeapBlocksInUse(heap), blocks);
  ASSERT_EQ(XPSStartUpFonts(state_), 0);  // the fixture shuts down once more
}

// ---------------------------------------------------------------- mends

TEST_F(XPSGlyphsTest, HugeEmSizesAndPositionsDrawNothingAndDoNotOverflow) {
  std::vector<Placed> placed;
  // The character size does not fit 26.6 points: the font is not selected.
  EXPECT_EQ(Run(Glyphs("A", 1e30), &placed), XPS_E_PDI);
  EXPECT_TRUE(placed.empty());
  EXPECT_TRUE(Messaged("Font cache glyph FRSsetDirBoldOblFont error 5"));
  // And in words that name the run's size.
  EXPECT_TRUE(Messaged("at FontRenderingEmSize 1e+30 cannot be drawn: the font engine refused that size"));
  // Positions beyond the int range are skipped; the run itself is fine.
  EXPECT_EQ(Run(Glyphs("AB", 20, 1e12, 30), &placed), 0);
  // Converting a double outside the int range is undefined in C++, so the range must be tested
  // before the conversion. 1e12 and -1e12 cover both ends.
  EXPECT_TRUE(placed.empty());
  EXPECT_EQ(Run(Glyphs("AB", 20, -1e12, 30), &placed), 0);
  EXPECT_TRUE(placed.empty());
}

TEST_F(XPSGlyphsTest, EachFailingAllocationLeavesTheStateBalanced) {
  // A warm-up run makes the font and its first glyphs; then every allocation
  // of a fresh size fails in turn.
  ASSERT_EQ(Run(Glyphs("Ab", 20)), 0);
  HANDLE heap = ctx_->heap;
  int failures = 0;
  for (long n = 0; n < 400; ++n) {
    XPSGlyphsDrawable* d = nullptr;
    // Sizes start at 21 and differ in each pass, so none meets the glyphs of the warm-up at 20 or
    // of an earlier pass.
    ASSERT_EQ(Parse(Glyphs("Abc", 21.0 + double(n)), &d), 0);
    ASSERT_NE(d, nullptr);
    KeshHeapFailAfter(heap, n);
    const int32_t r = DrawAny(&d->drawable);
    KeshHeapFailAfter(heap, -1);
    // A failed allocation may come out as a positive code; a negative one fails the test.
    EXPECT_GE(r, 0) << n;
    failures += r != 0;
    if (r == 0) {
      // The loop ends with the first draw that succeeds. Without an earlier failure it would have
      // proved nothing.
      EXPECT_GT(failures, 0) << "no failing allocation reached the run";
      break;
    }
  }
}

}  // namespace
