// Pictures of control 1100, read back from PNG; the expected pixels come from
// the drawing rules, worked out here.
#include <algorithm>
#include <cstring>

#include "tests/ui/layoutview/preview_fixture.h"

namespace {

using namespace lvu_test;

bool Near(LONG a, LONG b) { return a - b <= 1 && b - a <= 1; }

// The printable area of one page per sheet: the sheet inset by 6.
constexpr RECT kArea{kSheet.left + 6, kSheet.top + 6, kSheet.right - 6, kSheet.bottom - 6};

// "TextOutW(x,y," for a position worked out for a sheet at 68, 52.
std::string At(int x, int y) {
  return "TextOutW(" + std::to_string(x + kShiftX) + "," + std::to_string(y + kShiftY) + ",";
}

bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Lines of the journal that contain `part`.
std::vector<std::string> Lines(const std::vector<std::string>& journal, const std::string& part) {
  std::vector<std::string> out;
  for (const std::string& line : journal)
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

TEST_F(PreviewTest, BackdropSheetEdgesAndShadow) {
  Picture p = Draw();
  ASSERT_EQ(p.width, kWidth);
  ASSERT_EQ(p.height, kHeight);
  // The top band (the upper half of the control, inside its frame lines).
  EXPECT_EQ(p.At(20, 20), kBackdrop);
  EXPECT_EQ(p.At(270, 120), kBackdrop);
  // The gradient lightens toward white below it.
  EXPECT_GT(p.At(20, 250).b + p.At(20, 250).r, kBackdrop.r + kBackdrop.b - 1);
  // The frame: colour 1 outside, colours 2 and 3 inside on the top and left.
  EXPECT_EQ(p.At(kWidth - 1, 100), (Rgb{192, 192, 192}));
  EXPECT_EQ(p.At(0, 100), (Rgb{162, 162, 162}));
  EXPECT_EQ(p.At(1, 100), (Rgb{79, 79, 79}));
  // The sheet's edges and two-tone shadow.
  for (int y = kSheet.top + 1; y < kSheet.bottom; ++y) {
    EXPECT_EQ(p.At(kSheet.left, y), kSheetTopLeft) << y;
    EXPECT_EQ(p.At(kSheet.right, y), kSheetBottomRight) << y;
  }
  for (int y = kSheet.top + 6; y < kSheet.bottom; ++y) {
    EXPECT_EQ(p.At(kSheet.right + 1, y), kInnerShadow) << y;
    EXPECT_EQ(p.At(kSheet.right + 2, y), kOuterShadow) << y;
  }
  for (int x = kSheet.left + 1; x < kSheet.right; ++x) {
    EXPECT_EQ(p.At(x, kSheet.bottom), kSheetBottomRight) << x;
    EXPECT_EQ(p.At(x, kSheet.top), kSheetTopLeft) << x;
  }
  EXPECT_EQ(p.At(kSheet.left + 2, kSheet.bottom - 2), kWhite);
}

// The sheet's shape: the paper as measured (landscape papers come measured
// landscape), turned for two and six per sheet.
TEST_F(PreviewTest, SheetShapeFollowsOrientationAndNup) {
  const RECT portrait = kSheet, landscape{kCentreX - 48, kCentreY - 37, kCentreX - 48 + 97, kCentreY - 37 + 75};
  struct Case {
    LONG orientation, pagesOption;
    RECT sheet;
  } cases[] = {
      {1, 222, portrait}, {2, 222, landscape}, {1, 223, landscape}, {2, 223, portrait}, {1, 225, landscape},
      {1, 224, portrait},
  };
  for (const Case& c : cases) {
    Set(13, c.orientation);
    Set(299, c.pagesOption);
    if (c.orientation == 2)
      pt_double::SetPaper(part, 9, {{7017, 4958}, {100, 100, 6917, 4858}, {600, 600}});
    else
      A4(9);
    Picture p = Draw();
    const RECT& r = c.sheet;
    const int midY = (r.top + r.bottom) / 2, midX = (r.left + r.right) / 2;
    EXPECT_EQ(p.At(r.left, midY), kSheetTopLeft) << c.orientation << " " << c.pagesOption;
    EXPECT_EQ(p.At(r.right, midY), kSheetBottomRight) << c.orientation << " " << c.pagesOption;
    EXPECT_EQ(p.At(midX, r.top), kSheetTopLeft) << c.orientation << " " << c.pagesOption;
    EXPECT_EQ(p.At(midX, r.bottom), kSheetBottomRight) << c.orientation << " " << c.pagesOption;
    EXPECT_EQ(p.At(r.right + 2, midY), kOuterShadow) << c.orientation << " " << c.pagesOption;
  }
}

TEST_F(PreviewTest, OnePerSheetContentStaysInThePrintableArea) {
  for (int colour : {1, 0}) {
    Set(253, colour ? 122 : 123);
    Picture p = Draw();
    int content = 0;
    bool header = false, bar = false;
    for (int y = kSheet.top + 1; y < kSheet.bottom; ++y)
      for (int x = kSheet.left + 1; x < kSheet.right; ++x) {
        const Rgb c = p.At(x, y);
        if (c == kWhite) continue;
        ASSERT_TRUE(Inside(kArea, x, y)) << x << "," << y << " " << c;
        ++content;
        if (colour) {
          header |= c == kBlue && y < kArea.top + 6;
          bar |= y >= kArea.top + 10 && y < kArea.top + 18 && c.r == 255 && c.b == 50;
        } else {
          ASSERT_TRUE(c.Grey()) << x << "," << y << " " << c;
        }
      }
    EXPECT_GT(content, 500);
    if (colour) {
      EXPECT_TRUE(header);
      EXPECT_TRUE(bar);
    } else {
      // The header's blue becomes (3 x 0 + 6 x 128 + 192) / 10 = 96.
      EXPECT_GT(CountOf(p, {96, 96, 96}, kArea), 0);
    }
    // No arrow, numbers or grid; edges and shadow keep their colours.
    EXPECT_EQ(CountOf(p, kNumber), 0);
    EXPECT_EQ(CountOf(p, kGrid), 0);
    EXPECT_EQ(p.At(kSheet.left, 100), kSheetTopLeft);
    EXPECT_EQ(p.At(kSheet.right + 1, 100), kInnerShadow);
  }
}

TEST_F(PreviewTest, FourPerSheetGridNumbersAndArrow) {
  Set(299, 224);
  KeshGdiJournalEnable(true);
  Picture p = Draw();
  std::vector<std::string> journal = KeshGdiJournalTake();
  // The cells of the 75 x 97 sheet are 37 x 48: inner lines at the sheet's left + 37 and top + 48.
  int grid = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (p.At(x, y) == kGrid) {
        ASSERT_TRUE(x == kCentreX || y == kCentreY) << x << "," << y;
        ASSERT_TRUE(Inside(kSheet, x, y)) << x << "," << y;
        ++grid;
      }
  EXPECT_GT(grid, 20);
  // "1" in the top-left cell and "4" in the bottom-right one: x = cell left +
  // 37 / 2, y = cell bottom - (48 - 33) / 2 (font 48 x 7 / 10 = 33).
  auto texts = Lines(journal, "TextOutW(");
  auto find = [&](const std::string& call) {
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i].rfind(call, 0) == 0 && texts[i].find("text=#4078f8") != std::string::npos) return int(i);
    return -1;
  };
  const int one = find(At(86, 93) + "\"1\")"), four = find(At(123, 141) + "\"4\")");
  ASSERT_GE(one, 4) << ::testing::PrintToString(texts);
  ASSERT_GE(four, 4);
  for (int at : {one, four})
    for (int k = 1; k <= 4; ++k) EXPECT_NE(texts[at - k].find("text=#ffffff"), std::string::npos) << texts[at - k];
  EXPECT_EQ(texts[one - 4].rfind(At(85, 92), 0), 0u);
  // The arrow: a four-point path in colour 18 over colour 20.
  auto paths = Lines(journal, "Polyline(");
  bool under = false, over = false;
  for (const std::string& line : paths) {
    const size_t commas = std::count(line.begin(), line.begin() + line.find(')'), ',');
    if (commas != 7) continue;
    under |= line.find("pen=solid,5,#ffffff") != std::string::npos;
    over |= under && line.find("pen=solid,3,#4078f8") != std::string::npos;
  }
  EXPECT_TRUE(under && over);
  // The "1" of a 33-pixel cell (bottom-aligned at 93): digits of about 0.6 of
  // the cell, bold strokes at least 3 pixels wide.
  const RECT digit = BoxOf(p, kNumber, {75 + kShiftX, 52 + kShiftY, 98 + kShiftX, 100 + kShiftY});
  EXPECT_LE(digit.bottom, 93 + kShiftY);
  EXPECT_GE(digit.bottom - digit.top + 1, 17);
  EXPECT_LE(digit.bottom - digit.top + 1, 26);
  EXPECT_GE(CountOf(p, kNumber, {75 + kShiftX, 80 + kShiftY, 98 + kShiftX, 81 + kShiftY}), 3);
}

TEST_F(PreviewTest, PaperNameUnderTheSheet) {
  KeshGdiJournalEnable(true);
  Picture p = Draw();
  auto names = Lines(KeshGdiJournalTake(), "TextOutW(142,254,\"A4\")");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].find("align=14"), std::string::npos) << names[0];  // bottom, centre
  EXPECT_NE(names[0].find("text=#0080c0"), std::string::npos) << names[0];
  // A 20-pixel cell bottom-aligned at 254: letters about 12 pixels high above its descent.
  const RECT ink = BoxOf(p, kBlue, {0, 224, kWidth, kHeight});
  EXPECT_GE(ink.top, 234);
  EXPECT_LT(ink.bottom, 254);
  EXPECT_GE(ink.bottom - ink.top + 1, 10);
  EXPECT_LE(ink.bottom - ink.top + 1, 16);
  EXPECT_TRUE(ink.left < 142 && ink.right > 142);

  // A PostScript custom paper shows string 2181.
  Set(72, 20);
  Set(14, 0x7FFF);
  pt_double::SetText(part, 307, "612 792 0 0 ShortEdge");
  Draw();
  EXPECT_EQ(Lines(KeshGdiJournalTake(), "TextOutW(142,254,\"Custom\")").size(), 1u);
}

TEST_F(PreviewTest, BookletShowsTwoCurlsAndTheArrow) {
  Set(299, 228);
  KeshGdiJournalEnable(true);
  Picture p = Draw();
  auto journal = KeshGdiJournalTake();
  // The sheet turned: 97 x 75 centred on the sheet's centre.
  const RECT sheet{kCentreX - 48, kCentreY - 37, kCentreX - 48 + 97, kCentreY - 37 + 75};
  const RECT left = BoxOf(p, kCurlOutline, {0, 0, kCentreX, kHeight});
  const RECT right = BoxOf(p, kCurlOutline, {kCentreX + 1, 0, kWidth, kHeight});
  // Each curl lies about the turn line 3 / 10 of the width in from its side.
  const int turn = 97 * 3 / 10;
  EXPECT_TRUE(left.right > sheet.left + turn - 10 && left.left < sheet.left + turn + 10) << left.left;
  EXPECT_TRUE(right.left < sheet.right - turn + 10 && right.right > sheet.right - turn - 10) << right.left;
  EXPECT_LE(left.top, sheet.top);
  EXPECT_GE(left.bottom, sheet.bottom - 2);
  EXPECT_GT(CountOf(p, kNumber), 0);  // the arrow
  EXPECT_EQ(Lines(journal, "TextOutW(").size(), 1u);  // the paper name only
}

TEST_F(PreviewTest, ScaleShrinksThePageImage) {
  Set(48, 50);
  Picture p = Draw();
  const RECT quarter{kArea.left, kArea.top, kArea.left + (kArea.right - kArea.left) / 2,
                     kArea.top + (kArea.bottom - kArea.top) / 2};
  int content = 0;
  for (int y = kSheet.top + 1; y < kSheet.bottom; ++y)
    for (int x = kSheet.left + 1; x < kSheet.right; ++x)
      if (!(p.At(x, y) == kWhite)) {
        ASSERT_TRUE(Inside(quarter, x, y)) << x << "," << y;
        ++content;
      }
  EXPECT_GT(content, 100);

  // The PostScript driver with two per sheet ignores the scale.
  Set(72, 20);
  Set(299, 223);
  Set(17, 50);
  Set(48, 50);
  Picture scaled = Draw();
  Set(17, 100);
  Set(48, 100);
  EXPECT_TRUE(scaled == Draw());
}

TEST_F(PreviewTest, StapleTopLeftAndOnTheTurnedStrip) {
  Set(266, 149);
  Picture p = Draw();
  const RECT red = BoxOf(p, kStaple);
  EXPECT_TRUE(Near(red.left, kSheet.left + 3) && Near(red.top, kSheet.top + 3) && Near(red.right, kSheet.left + 10) &&
              Near(red.bottom, kSheet.top + 4))
      << red.left << "," << red.top << "," << red.right << "," << red.bottom;
  // Nothing else is red: every red pixel is in that box.
  EXPECT_EQ(CountOf(p, kStaple), CountOf(p, kStaple, {red.left, red.top, red.right + 1, red.bottom + 1}));

  // Long-edge duplex with item 37 on turns the sheet on the left (turn edge 1):
  // the bar moves onto the turned strip by (75 x 3 / 10 + 75 x 5 / 75 - 14,
  // -2 x 97 x 5 / 97) = (13, -10).
  Set(22, 2);
  Set(37, 1);
  Set(266, 148);
  Picture plain = Draw();
  Set(266, 149);
  Picture stapled = Draw();
  const RECT moved = Changed(plain, stapled);
  EXPECT_TRUE(Near(moved.left, kSheet.left + 3 + 13) && Near(moved.top, kSheet.top + 3 - 10) &&
              Near(moved.right, kSheet.left + 10 + 13) && Near(moved.bottom, kSheet.top + 4 - 10))
      << moved.left << "," << moved.top << "," << moved.right << "," << moved.bottom;
}

TEST_F(PreviewTest, PunchHolesAndZFold) {
  // LeftMultiple on four per sheet: eight rings spaced (97 - 64) / 9 + 8 = 11,
  // the group centred: its first top at the sheet's top + (97 - 77) / 2.
  Set(299, 224);
  Set(268, 622);
  Picture p = Draw();
  const RECT edge{kSheet.left, kSheet.top, kSheet.left + 14, kSheet.bottom};
  const RECT box = BoxOf(p, kBlue, edge);
  EXPECT_TRUE(Near(box.left, kSheet.left + 2) && Near(box.right, kSheet.left + 9)) << box.left << " " << box.right;
  std::vector<int> tops;
  for (int y = edge.top; y < edge.bottom; ++y) {
    bool row = CountOf(p, kBlue, {edge.left, y, edge.right, y + 1}) > 0;
    bool above = y > edge.top && CountOf(p, kBlue, {edge.left, y - 1, edge.right, y}) > 0;
    if (row && !above) tops.push_back(y);
  }
  ASSERT_EQ(tops.size(), 8u) << ::testing::PrintToString(tops);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Near(tops[i], kSheet.top + 10 + 11 * i)) << i << ": " << tops[i];

  // "Left" on one per sheet: one hole with its top at the vertical middle.
  Set(299, 222);
  Set(268, 159);
  Set(253, 123);  // grey content, so that blue is the hole's alone
  p = Draw();
  RECT hole = BoxOf(p, kBlue, edge);
  EXPECT_TRUE(Near(hole.top, kSheet.top + 97 / 2)) << hole.top;
  EXPECT_LE(hole.bottom - hole.top, 9);
  // The PostScript driver: two holes centred on the edge, spaced (97 - 16) / 3 + 8 = 35.
  Set(72, 20);
  Set(14, 9);
  Set(17, 100);
  p = Draw();
  hole = BoxOf(p, kBlue, edge);
  EXPECT_TRUE(Near(hole.top, kSheet.top + (97 - 35) / 2)) << hole.top;
  EXPECT_TRUE(Near(hole.bottom, kSheet.top + (97 - 35) / 2 + 35 + 7)) << hole.bottom;

  // Z-fold 333: the icon's blue (0, 90, 200) near the control's top-left corner.
  Set(72, 40);
  Set(268, 158);
  Set(184, 333);
  p = Draw();
  const RECT icon = BoxOf(p, {0, 90, 200});
  EXPECT_TRUE(icon.left >= 5 && icon.right < 35 && icon.top >= 5 && icon.bottom < 35)
      << icon.left << "," << icon.top << "," << icon.right << "," << icon.bottom;
  EXPECT_GT(icon.right, icon.left);
  Set(184, 332);
  EXPECT_EQ(CountOf(Draw(), {0, 90, 200}), 0);
}

TEST_F(PreviewTest, FailedDrawsKeepThePreviousPicture) {
  LayoutViewHandle* view = nullptr;
  ASSERT_EQ(lvuCreate(&f.context, 0, &view), S_OK);
  ASSERT_EQ(lvuUpdate(view), S_OK);
  ASSERT_EQ(lvuDrawPreview(view, control), S_OK);
  Picture before = Snapshot();

  DiagCapture diag;
  Set(266, 999);
  EXPECT_EQ(lvuUpdate(view), S_OK);
  EXPECT_EQ(lvuDrawPreview(view, control), S_OK);
  EXPECT_TRUE(diag.Contains("not support this staple option !![999]")) << diag.Text();
  EXPECT_TRUE(before == Snapshot());

  // A paper that cannot be measured (DEVMODE width 0): traced, the update
  // answers S_OK and the draw fails without a division by zero.
  Set(266, 148);
  Set(14, 70);
  Set(16, 0);
  diag.Clear();
  EXPECT_EQ(lvuUpdate(view), S_OK);
  EXPECT_TRUE(diag.Contains("UI: invalid PaperSize[70]")) << diag.Text();
  EXPECT_EQ(lvuDrawPreview(view, control), S_OK);
  EXPECT_TRUE(before == Snapshot());
  EXPECT_EQ(lvuDestroy(view), S_OK);
}

TEST_F(PreviewTest, ModeOneDrawsNoMarks) {
  Set(266, 149);
  Set(268, 622);
  Set(184, 333);
  Set(299, 224);
  Picture p = Draw(1);
  EXPECT_EQ(CountOf(p, kStaple), 0);
  EXPECT_EQ(CountOf(p, {0, 90, 200}), 0);
  EXPECT_EQ(CountOf(p, kNumber), 0);
  EXPECT_EQ(p.At(kSheet.left, 100), kSheetTopLeft);  // one page per sheet, portrait
}

TEST_F(PreviewTest, EntryPointsRefuseBadHandles) {
  LayoutViewHandle* view = reinterpret_cast<LayoutViewHandle*>(1);
  EXPECT_EQ(lvuCreate(nullptr, 0, &view), E_FAIL);
  EXPECT_EQ(lvuCreate(&f.context, 0, nullptr), E_FAIL);
  LayoutViewHandle zero{};
  EXPECT_EQ(lvuUpdate(&zero), E_FAIL);
  EXPECT_EQ(lvuDrawPreview(&zero, control), E_FAIL);
  EXPECT_EQ(lvuDestroy(&zero), E_FAIL);
  EXPECT_EQ(lvuUpdate(nullptr), E_FAIL);
  ASSERT_EQ(lvuCreate(&f.context, 0, &view), S_OK);
  EXPECT_EQ(lvuDrawPreview(view, nullptr), E_FAIL);
  // A draw before any update has no paper: it fails and leaves the control alone.
  EXPECT_EQ(lvuDrawPreview(view, control), S_OK);
  EXPECT_EQ(lvuDestroy(view), S_OK);
}

// A watermark turned by 180 degrees (item 221 at REVERSE) is the point
// reflection, within the printable area, of the one without rotation.
TEST_F(PreviewTest, RotatedWatermarkIsThePointReflection) {
  Set(50, 1);
  pt_double::SetNumber(part, 51, 1);
  pt_double::SetText(part, 53, "KESH");
  pt_double::SetText(part, 54, "Tahoma");
  Set(55, 72);
  Set(58, LONG(RGB(255, 0, 0)));
  Set(68, 6);
  Set(59, 1);  // horizontal
  Set(65, 1);  // offset, so that the reflection moves it
  Set(66, 30);
  Set(67, 35);
  Set(253, 123);  // grey pages, so that red is the watermark's alone
  Picture plain = Draw();
  Set(221, 429);
  Picture turned = Draw();
  const Rgb red{255, 0, 0};
  const int ink = CountOf(plain, red, kArea);
  ASSERT_GT(ink, 20);
  EXPECT_EQ(CountOf(turned, red, kArea), ink);
  int matched = 0;
  for (int y = kArea.top; y < kArea.bottom; ++y)
    for (int x = kArea.left; x < kArea.right; ++x)
      if (plain.At(x, y) == red) {
        const int rx = kArea.left + kArea.right - 1 - x, ry = kArea.top + kArea.bottom - 1 - y;
        matched += turned.At(rx, ry) == red;
      }
  EXPECT_EQ(matched, ink);
}

}  // namespace

namespace {

using lvu_test::PreviewTest;

// Every staple and punch option of the tables with every N-up choice, page
// order, turn edge and PDL kind draws without a trace (a spread of the
// combinations, the same on every run).
TEST_F(PreviewTest, EveryOptionCombinationDraws) {
  const LONG staples[] = {148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 325, 326, 327, 328, 329, 330, 331};
  const LONG punches[] = {158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170,
                          171, 172, 173, 174, 607, 622, 623, 733, 734, 1432};
  const LONG pages[] = {222, 223, 224, 225, 226, 227, 228};
  unsigned seed = 46;
  auto next = [&](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  LayoutViewHandle* view = nullptr;
  ASSERT_EQ(lvuCreate(&f.context, 0, &view), S_OK);
  for (int i = 0; i < 60; ++i) {
    const LONG staple = staples[next(17)], punch = punches[next(23)], nup = pages[next(7)];
    const LONG orientation = 1 + LONG(next(2)), duplex = 1 + LONG(next(3)), order = LONG(next(4));
    const LONG pdl = next(3) ? 40 : 20, flip = LONG(next(2)), border = LONG(next(2)), layout = LONG(next(2));
    Set(266, staple);
    Set(268, punch);
    Set(299, nup);
    Set(13, orientation);
    Set(22, duplex);
    Set(71, order);
    Set(72, pdl);
    Set(37, flip);
    Set(93, border);
    Set(90, layout);
    Set(17, 100);
    Set(184, 333 + LONG(next(3)));
    DiagCapture diag;
    EXPECT_EQ(lvuUpdate(view), S_OK);
    EXPECT_EQ(lvuDrawPreview(view, control), S_OK);
    EXPECT_EQ(diag.Text().find("ERR lvu_"), std::string::npos)
        << "staple " << staple << " punch " << punch << " nup " << nup << " orientation " << orientation
        << " duplex " << duplex << " order " << order << " pdl " << pdl << ": " << diag.Text();
  }
  EXPECT_EQ(lvuDestroy(view), S_OK);
}

}  // namespace
