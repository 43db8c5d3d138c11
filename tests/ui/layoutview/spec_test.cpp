// The preview's geometry and colours: one table of known answers.
#include <gtest/gtest.h>

#include "tests/driver/diag_capture.h"
#include "ui/layoutview/lvu_man.h"
#include "ui/layoutview/lvu_spec.h"

namespace {

// Runs the preview's pure calculations, without a window or any drawing, and compares them with
// literal numbers. Record zero-fills a settings record and sets the few fields the tests vary; a
// test adjusts it further and passes it to a CLvuSpec or its fields to lvuTurnEdge. Results come
// back through output arguments, so the tests look at both the return value and what was written.
// The N-up test runs in order, since the cells and arrow depend on the sheet rectangle found
// first.
LvuPreviewData Record(int orientation = LVU_PORTRAIT, int pages = 1, int order = 0, int pdlKind = 40) {
  LvuPreviewData d{};
  d.orientation = uint16_t(orientation);
  d.pagesPerSheet = uint16_t(pages);
  d.pageOrder = uint16_t(order);
  d.pdlKind = pdlKind;
  d.scale = 100;
  return d;
}

// One row pairs a paper's size in device pixels with the size its preview must have. The
// orientation and PDL kind go into the record, not into the call's size arguments.
struct PaperCase {
  const char* name;
  int width, height, orientation, pdlKind;
  int previewWidth, previewHeight;
};

TEST(LvuSpecTest, PreviewPaperSizes) {
  const PaperCase cases[] = {
      {"A4", 4958, 7017, LVU_PORTRAIT, 40, 75, 97},
      {"A5", 3496, 4960, LVU_PORTRAIT, 40, 62, 81},
      {"A6, long side clamped", 2480, 3496, LVU_PORTRAIT, 40, 50, 71},
      {"A3 landscape, PostScript", 9925, 7017, LVU_LANDSCAPE, 20, 101, 78},
  };
  CLvuSpec spec;
  for (const PaperCase& c : cases) {
    LvuPreviewData d = Record(c.orientation, 1, 0, c.pdlKind);
    int w = 0, h = 0;
    ASSERT_TRUE(spec.GetPreviewPaperSize(&d, c.width, c.height, &w, &h)) << c.name;
    EXPECT_EQ(w, c.previewWidth) << c.name;
    EXPECT_EQ(h, c.previewHeight) << c.name;
  }
  // A paper that could not be measured has no preview size (no 0 / 0).
  LvuPreviewData d = Record();
  // The -1 marks an unwritten output. A zero width and a negative height are both refused, and w
  // still holds -1 after the two calls.
  int w = -1, h = -1;
  EXPECT_FALSE(spec.GetPreviewPaperSize(&d, 0, 7017, &w, &h));
  EXPECT_FALSE(spec.GetPreviewPaperSize(&d, 4958, -3, &w, &h));
  EXPECT_EQ(w, -1);
}

TEST(LvuSpecTest, MeasurementsAndColours) {
  CLvuSpec spec;
  DiagCapture diag;
  // The second argument is the fallback for an unknown id: 20 yields its own 29 instead of 50,
  // while 99 below yields the 40 passed in and leaves a trace.
  EXPECT_EQ(spec.Measure(20, 50), 29);
  EXPECT_EQ(spec.Measure(24, 64), 8);
  EXPECT_FALSE(diag.Contains(" not supported ["));
  EXPECT_EQ(spec.Measure(99, 40), 40);
  EXPECT_TRUE(diag.Contains(" not supported [99](40)")) << diag.Text();

  LvuColor c{1, 1, 1, 1};
  EXPECT_TRUE(spec.GetColor(&c, 27));
  EXPECT_EQ(c.r, 16);
  EXPECT_EQ(c.g, 16);
  EXPECT_EQ(c.b, 16);
  diag.Clear();
  EXPECT_FALSE(spec.GetColor(&c, 28));
  // A failed lookup clears the colour instead of leaving the previous 16, 16, 16 in it.
  EXPECT_EQ(c.r + c.g + c.b + c.a, 0);
  EXPECT_TRUE(diag.Contains(" not supported [28]")) << diag.Text();
  EXPECT_EQ(spec.GetColorRef(25), RGB(239, 18, 18));

  // Colour 12 (0, 128, 192) in monochrome: (3 x 0 + 6 x 128 + 192) / 10 = 96.
  LvuPreviewData mono = Record();
  LvuColor blue{}, shown{};
  spec.GetColor(&blue, 12);
  spec.ToDisplayColor(&mono, &blue, &shown);
  EXPECT_EQ(shown.r, 96);
  EXPECT_EQ(shown.g, 96);
  EXPECT_EQ(shown.b, 96);
  // Record leaves colourOutput at 0, which selects the grey conversion above. With 1 the colour
  // passes through, so green is 128 again.
  mono.colourOutput = 1;
  spec.ToDisplayColor(&mono, &blue, &shown);
  EXPECT_EQ(shown.g, 128);
}

TEST(LvuSpecTest, NupCellsPageOrderAndArrows) {
  CLvuSpec spec;
  // Six per sheet, portrait, order 1: 3 x 2 cells on a landscape-shaped sheet.
  LvuPreviewData six = Record(LVU_PORTRAIT, 6, 1);
  six.paperWidth = 4958;
  six.paperHeight = 7017;
  const RECT control{0, 0, 284, 264};
  RECT sheet{};
  ASSERT_TRUE(spec.GetSheetRect(nullptr, &six, &control, &sheet));
  EXPECT_GT(sheet.right - sheet.left, sheet.bottom - sheet.top);
  // The paper is portrait, yet six pages turn the sheet on its side: the 97 that was the A4
  // preview's height is now its width.
  EXPECT_EQ(sheet.right - sheet.left, 97);
  RECT cells[16] = {};
  int count = 0;
  ASSERT_TRUE(spec.GetNupCells(&six, &sheet, cells, 16, &count));
  ASSERT_EQ(count, 6);
  // Cells are numbered along the rows: 0 to 2 form the upper row and 3 starts the lower one.
  EXPECT_EQ(cells[2].top, cells[0].top);  // 3 columns
  EXPECT_GT(cells[3].top, cells[0].top);  // 2 rows
  int cell = -1;
  ASSERT_TRUE(spec.GetPageCell(&six, 1, &cell));
  EXPECT_EQ(cell, 0);
  ASSERT_TRUE(spec.GetPageCell(&six, 6, &cell));
  EXPECT_EQ(cell, 5);
  LvuArrow arrow{};
  ASSERT_TRUE(spec.GetOrderArrow(&six, &sheet, &arrow));
  ASSERT_EQ(arrow.count, 4);
  // With order 1 the arrow goes down from cell 0 to 3, across and up to 2, then down to 5. Its two
  // ends are pulled in by 24 from the cell centres, towards the neighbouring point.
  const int path[4] = {0, 3, 2, 5};
  for (int i = 0; i < 4; ++i) {
    const RECT& c = cells[path[i]];
    LONG dy = i == 0 ? 24 : i == 3 ? -24 : 0;
    EXPECT_EQ(arrow.path[i].x, c.left + (c.right - c.left) / 2) << i;
    EXPECT_EQ(arrow.path[i].y, c.top + (c.bottom - c.top) / 2 + dy) << i;
  }
  // The head points down: wings 4 above the tip.
  EXPECT_EQ(arrow.head[1].x, arrow.path[3].x);
  EXPECT_EQ(arrow.head[0].y, arrow.head[1].y - 4);
  EXPECT_EQ(arrow.head[2].y, arrow.head[1].y - 4);

  // Two per sheet, booklet layout 1, order 0, portrait: page 1 on the right, head left.
  LvuPreviewData two = Record(LVU_PORTRAIT, 2, 0);
  // The booklet layout puts page 1 in cell 1, so the arrow runs leftwards and its wings lie 4 to
  // the right of the tip.
  two.bookletLayout = 1;
  ASSERT_TRUE(spec.GetPageCell(&two, 1, &cell));
  EXPECT_EQ(cell, 1);
  ASSERT_TRUE(spec.GetOrderArrow(&two, &sheet, &arrow));
  EXPECT_EQ(arrow.count, 2);
  EXPECT_EQ(arrow.head[0].x, arrow.head[1].x + 4);
  EXPECT_EQ(arrow.head[2].x, arrow.head[1].x + 4);
  EXPECT_LT(arrow.path[1].x, arrow.path[0].x);

  // One per sheet finds no row; other pages than the first and last are refused.
  LvuPreviewData one = Record();
  EXPECT_FALSE(spec.GetPageCell(&one, 1, &cell));
  EXPECT_FALSE(spec.GetPageCell(&six, 3, &cell));

  // More than 16 per sheet falls back to 1.
  DiagCapture diag;
  LvuPreviewData many = Record(LVU_PORTRAIT, 25);
  EXPECT_FALSE(spec.GetNupCells(&many, &sheet, cells, 16, &count));
  EXPECT_TRUE(diag.Contains("invalid N-up parameter[25] !!")) << diag.Text();
  // The refusal also changes the caller's record: 25 pages become 1, so later calls with it see a
  // single page.
  EXPECT_EQ(many.pagesPerSheet, 1);
}

// Turn edge of the data holder's table (duplex, orientation, pages per sheet).
TEST(LvuSpecTest, TurnEdgeTable) {
  EXPECT_EQ(lvuTurnEdge(3, LVU_PORTRAIT, 1), 4);
  // For duplex 2 in portrait, the page count moves the turn edge: 4 with two pages, 2 with one.
  EXPECT_EQ(lvuTurnEdge(2, LVU_PORTRAIT, 2), 4);
  EXPECT_EQ(lvuTurnEdge(2, LVU_PORTRAIT, 1), 2);
  EXPECT_EQ(lvuTurnEdge(3, LVU_LANDSCAPE, 6), 4);
  EXPECT_EQ(lvuTurnEdge(2, LVU_LANDSCAPE, 16), 4);
  EXPECT_EQ(lvuTurnEdge(1, LVU_PORTRAIT, 1), 0);
  // A page count of 3 has no entry, so the answer is 0, the same as for duplex 1.
  EXPECT_EQ(lvuTurnEdge(3, LVU_PORTRAIT, 3), 0);
}

}  // namespace
