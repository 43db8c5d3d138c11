// The data holder's reading of the settings (settings double).
#include "tests/ui/layoutview/preview_fixture.h"
#include "ui/layoutview/lvu_man.h"

namespace {

using lvu_test::PreviewTest;

class HolderTest : public PreviewTest {
 protected:
  LvuPreviewData Read(int mode = 0, BOOL* ok = nullptr) {
    LayoutViewHandle handle{};
    handle.signature = LVU_SIGNATURE;
    handle.context = &f.context;
    handle.mode = mode;
    CLvuDataHolder holder;
    BOOL done = holder.Update(&handle);
    if (ok) *ok = done;
    LvuPreviewData data{};
    EXPECT_TRUE(holder.GetData(&data));
    return data;
  }
};

TEST_F(HolderTest, TurnEdges) {
  struct Case {
    int duplex, pagesOption, item37, turnEdge;
  } cases[] = {
      {3, 222, 0, 4},  // short edge, portrait, one per sheet: turns at the bottom
      {3, 222, 1, 3},  // item 37 on: at the top
      {2, 223, 0, 4},  // long edge, portrait, two per sheet
      {2, 222, 0, 2},
      {2, 222, 1, 1},
      {1, 222, 0, 0},  // simplex
  };
  for (const Case& c : cases) {
    Set(22, c.duplex);
    Set(299, c.pagesOption);
    Set(37, c.item37);
    EXPECT_EQ(Read().turnEdge, c.turnEdge) << c.duplex << " " << c.pagesOption << " " << c.item37;
  }
}

TEST_F(HolderTest, RecordOfThePaperAndSettings) {
  Set(299, 228);  // booklet
  Set(90, 1);
  Set(71, 2);
  Set(93, 1);
  Set(266, 149);
  Set(268, 622);
  Set(184, 333);
  Set(221, 429);
  Set(48, 75);
  BOOL ok = FALSE;
  LvuPreviewData d = Read(0, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(d.pdlKind, 40);
  EXPECT_EQ(d.booklet, 1);
  EXPECT_EQ(d.pagesPerSheet, 2);
  EXPECT_EQ(d.bookletLayout, 1);
  EXPECT_EQ(d.pageOrder, 2);
  EXPECT_EQ(d.pageBorder, 1);
  EXPECT_EQ(d.staple, 149);
  EXPECT_EQ(d.punch, 622);
  EXPECT_EQ(d.zFold, 333);
  EXPECT_EQ(d.rotate180, 1);
  EXPECT_EQ(d.scale, 75);
  EXPECT_EQ(d.colourOutput, 1);
  EXPECT_EQ(d.orientation, LVU_PORTRAIT);
  EXPECT_EQ(d.paperWidth, 4958);
  EXPECT_EQ(d.paperHeight, 7017);
  EXPECT_EQ(d.printableArea.left, 100);
  EXPECT_EQ(d.printableArea.bottom, 6917);
  EXPECT_EQ(d.xResolution, 600);
  EXPECT_EQ(std::u16string(d.paperName), u"A4");
  // The resolution is put back after measuring at 600 dpi.
  EXPECT_EQ(pt_double::Number(part, 245), 0);

  // Items the settings layer does not support keep their defaults.
  for (DWORD id : {90u, 71u, 93u, 266u, 267u, 268u, 184u, 221u, 253u}) Unsupported(id);
  d = Read();
  EXPECT_EQ(d.bookletLayout, 0);
  EXPECT_EQ(d.pageOrder, 0);
  EXPECT_EQ(d.pageBorder, 0);
  EXPECT_EQ(d.staple, LVU_STAPLE_NONE);
  EXPECT_EQ(d.punch, LVU_PUNCH_NONE);
  EXPECT_EQ(d.zFold, LVU_ZFOLD_NONE);
  EXPECT_EQ(d.rotate180, 0);
  EXPECT_EQ(d.colourOutput, 0);
}

// Mode 1 reads orientation, paper, colour mode, PDL kind and the watermark switch only.
TEST_F(HolderTest, ModeOneReadsOnlyItsItems) {
  Set(13, 2);
  Set(299, 224);
  Set(266, 149);
  Set(268, 622);
  Set(184, 333);
  Set(22, 3);
  Set(48, 50);
  Set(221, 429);
  Set(93, 1);
  Set(71, 1);
  Set(51, 2);
  LvuPreviewData d = Read(1);
  EXPECT_EQ(d.orientation, LVU_LANDSCAPE);
  EXPECT_EQ(d.pagesPerSheet, 1);
  EXPECT_EQ(d.booklet, 0);
  EXPECT_EQ(d.staple, LVU_STAPLE_NONE);
  EXPECT_EQ(d.punch, LVU_PUNCH_NONE);
  EXPECT_EQ(d.zFold, LVU_ZFOLD_NONE);
  EXPECT_EQ(d.turnEdge, 0);
  EXPECT_EQ(d.scale, 100);
  EXPECT_EQ(d.rotate180, 0);
  EXPECT_EQ(d.pageBorder, 0);
  EXPECT_EQ(d.pageOrder, 0);
  EXPECT_EQ(d.watermark, 1);
  EXPECT_EQ(d.colourOutput, 1);
  EXPECT_EQ(d.pdlKind, 40);
  EXPECT_EQ(d.paperWidth, 4958);
}

// The PostScript driver: paper 137 at 33.11 x 46.80 inches at the print
// quality; custom sizes from item 307 in points.
TEST_F(HolderTest, PostScriptPaperSizes) {
  Set(72, 20);
  Set(20, 300);
  Set(14, 137);
  LvuPreviewData d = Read();
  EXPECT_EQ(d.paperWidth, 300 * 3311 / 100);
  EXPECT_EQ(d.paperHeight, 300 * 4680 / 100);
  EXPECT_EQ(d.xResolution, 300);
  const LONG inset = LONG(300 * 16.667 / 100);
  EXPECT_EQ(d.printableArea.left, inset);
  EXPECT_EQ(d.printableArea.right, d.paperWidth - inset);
  Set(13, 2);
  d = Read();
  EXPECT_EQ(d.paperWidth, 300 * 4680 / 100);
  EXPECT_EQ(d.paperHeight, 300 * 3311 / 100);

  // A smaller custom size, landscape: width and length exchanged.
  Set(14, 0x7FFF);
  pt_double::SetText(part, 307, "612 792 0 0 ShortEdge");
  pt_double::SetHandle(part, 167, panel);
  d = Read();
  EXPECT_EQ(d.customPaper, 1);
  EXPECT_EQ(d.paperWidth, LONG(792 / 72.0 * 300));
  EXPECT_EQ(d.paperHeight, LONG(612 / 72.0 * 300));
  EXPECT_EQ(std::u16string(d.paperName), u"Custom");
  Set(13, 1);
  d = Read();
  EXPECT_EQ(d.paperWidth, LONG(612 / 72.0 * 300));

  // A huge custom size is shown at the maximum (compared before converting).
  pt_double::SetText(part, 307, "99999999999 99999999999 0 0 ShortEdge");
  d = Read();
  EXPECT_EQ(d.paperWidth, 300 * 3311 / 100);
  EXPECT_EQ(d.paperHeight, 300 * 4680 / 100);
}

// A paper that cannot be measured, with DEVMODE width 0: the invalid-paper trace.
TEST_F(HolderTest, UnmeasurablePaperIsTraced) {
  Set(14, 70);  // no size known for it
  Set(16, 0);
  Set(15, 2970);
  DiagCapture diag;
  BOOL ok = TRUE;
  LvuPreviewData d = Read(0, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(d.paperWidth, 0);
  EXPECT_TRUE(diag.Contains("UI: invalid PaperSize[70](0, 2970)/PrintableArea(0, 0, 0, 0).")) << diag.Text();
}

}  // namespace
