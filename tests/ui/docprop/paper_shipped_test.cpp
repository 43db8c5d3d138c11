// The Paper/Quality page through the shipped settings layer over the
// core-driver stand-in serving a small printer description: which controls
// the shipped item table lets the page show, the "_ROTATED" papers by PDL
// kind, rotation by PDL kind, and Cancel putting the DEVMODE back.
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/propsheet.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/printer_folder.h"
#include "tests/ui/docprop/shipped_page_fixture.h"
#include "ui/docprop/dpu_color.h"
#include "ui/docprop/dpu_paper.h"

namespace {

constexpr char kModel[] = R"(<coremodel name="Kesh Paper Quality">
  <feature keyword="PaperSize" default="A4">
    <option keyword="A4"/><option keyword="LETTER"/><option keyword="A4_ROTATED"/><option keyword="CustomPageSize"/>
  </feature>
  <feature keyword="InputBin" default="AUTO"><option keyword="AUTO"/><option keyword="TRAY1"/></feature>
  <feature keyword="MediaType" default="STANDARD"><option keyword="STANDARD"/><option keyword="Labels"/></feature>
  <feature keyword="Resolution" default="600dpi"><option keyword="600dpi"/><option keyword="1200dpi"/></feature>
  <feature keyword="Orientation" default="PORTRAIT"><option keyword="PORTRAIT"/><option keyword="LANDSCAPE"/></feature>
  <feature keyword="Collate" default="OFF"><option keyword="OFF"/><option keyword="ON"/></feature>
  <feature keyword="PrintDensity" default="3"><option keyword="1"/><option keyword="3"/><option keyword="5"/></feature>
  <feature keyword="ImageDirection" default="NORMAL"><option keyword="NORMAL"/><option keyword="REVERSE"/></feature>
  <feature keyword="XPSPagePerSheet" default="1"><option keyword="1"/><option keyword="2"/></feature>
  <constraint feature="MediaType" option="Labels" with-feature="InputBin" with-option="TRAY1"/>
</coremodel>)";

constexpr const char* kFeatures[] = {"PaperSize", "InputBin", "MediaType", "Resolution", "Orientation",
                                     "Collate", "PrintDensity", "ImageDirection", "XPSPagePerSheet"};

class ShippedPaperTest : public kesh_test::ShippedPageTest {
 protected:
  HWND Open(ctu_test::Core& core, LONG kind, const std::u16string& help = u"C:\\help\\") {
    return OpenPage(core, DPU_PAPER_PAGE, dpuPaperPageProc, kind, help);
  }
};

TEST_F(ShippedPaperTest, OpeningShowsExactlyWhatTheItemTableAndModelAllow) {
  ctu_test::Core core(8, kModel);
  core.f.Devmode()->dmCopies = 1;
  // The paper list of PDL kinds other than 20 also reads the printer's forms:
  // a printer folder without any.
  kesh_test::PrinterFolder printer(u"Fixture Printer");
  Open(core, 40);
  for (int id : {1202, 1203, 1204, 1205, 1206, 1207, 1208, 1209, 1922, 1212, 1213, 1214, 1215, 1218, 1410, 9})
    EXPECT_TRUE(Shown(id)) << id;
  EXPECT_TRUE(IsWindowVisible(Control(1210)));
  EXPECT_FALSE(IsWindowEnabled(Control(1210)));
  for (int id : {1216, 1217, 1221, 1238, 1239, 1952}) EXPECT_TRUE(Hidden(id)) << id;
  KeshUiHost user(*sheet);
  EXPECT_TRUE(KeshUiSnapshot(user, "paper_shipped_open"));
  sheet.reset();
  Open(core, 40, u"");
  EXPECT_TRUE(Hidden(9));
}

TEST_F(ShippedPaperTest, RotationByPdlKindAndNoRotatedPapersForKind20) {
  for (LONG kind : {40, 50, 11, 20, 30}) {
    SCOPED_TRACE(kind);
    ctu_test::Core core(8, kModel);
    Open(core, kind);
    if (kind == 20) {  // the core driver's own paper list
      const auto entries = KeshListEntries(Control(1203));
      EXPECT_EQ(entries.size(), 3u);
      for (const auto& e : entries) EXPECT_EQ(e.find(u"ROTATED"), std::u16string::npos);
    }
    EXPECT_EQ(bool(IsWindowVisible(Control(1410))), kind != 20 && kind != 30);
    sheet.reset();
  }
}

// The other PDL kinds list the core driver's papers and the printer's user
// forms: a printer without usable forms makes that list the core's alone.
TEST_F(ShippedPaperTest, RotatedPapersKeptOnlyForKinds40And50) {
  for (LONG kind : {40, 50, 11, 30}) {
    SCOPED_TRACE(kind);
    ctu_test::Core core(8, kModel);
    kesh_test::PrinterFolder printer(u"Fixture Printer");
    // A user form the printer has no paper for: not taken into the list.
    std::ofstream(printer.Folder() + "/capabilities.txt")
        << "form\t0\tKesh Form\t100000\t150000\t0\t0\t100000\t150000\n";
    Open(core, kind);
    ASSERT_TRUE(IsWindowVisible(Control(1203)));
    const auto entries = KeshListEntries(Control(1203));
    size_t rotated = 0;
    for (const auto& e : entries) rotated += e.find(u"ROTATED") != std::u16string::npos;
    EXPECT_EQ(rotated, kind == 40 || kind == 50 ? 1u : 0u);
    EXPECT_EQ(entries.size(), kind == 40 || kind == 50 ? 4u : 3u);  // A4, LETTER, custom size
    EXPECT_EQ(bool(IsWindowVisible(Control(1410))), kind != 20 && kind != 30);
    sheet.reset();
  }
}

TEST_F(ShippedPaperTest, CancelPutsTheDevmodeBack) {
  ctu_test::Core core(8, kModel);
  core.f.Devmode()->dmCopies = 1;
  Open(core, 40);
  const std::vector<BYTE> before = core.f.block;
  std::vector<std::pair<const char*, std::string>> openingSelection;
  for (const char* feature : kFeatures) openingSelection.emplace_back(feature, core.Selection(feature));
  KeshUiHost user(*sheet);
  EXPECT_TRUE(user.Pick(1205, 1));
  EXPECT_TRUE(user.Pick(1213, 1));
  EXPECT_TRUE(user.Pick(1215, 2));
  SetWindowTextW(Control(1209), u"");
  EXPECT_TRUE(user.Type(1209, u"4"));
  EXPECT_TRUE(user.Click(1410));
  EXPECT_TRUE(user.Click(1210));
  EXPECT_NE(core.f.block, before);
  sheet->Cancel();
  // The bound lists and boxes are restored; the copies edit has its own binding.
  EXPECT_EQ(core.Selection("InputBin"), "AUTO");
  EXPECT_EQ(core.Selection("Resolution"), "600dpi");
  EXPECT_EQ(core.Selection("PrintDensity"), "3");
  EXPECT_EQ(core.Selection("ImageDirection"), "NORMAL");
  EXPECT_EQ(core.Selection("Collate"), "OFF");
  // Byte for byte: the public DEVMODE and the private part as they were at
  // opening (copies included), and every feature of the core driver's
  // selection, which the stand-in keeps outside this block.
  EXPECT_EQ(core.f.block, before);
  for (const auto& [feature, option] : openingSelection) EXPECT_EQ(core.Selection(feature), option) << feature;
}

// The shipped item table has no watermark colour (item 58): monochrome
// disables the colour controls and writes nothing.
TEST_F(ShippedPaperTest, ColorPageMonochromeWritesNoWatermarkColour) {
  constexpr char kColorModel[] = R"(<coremodel name="Kesh Colour Mode">
    <feature keyword="ColorMode" default="RGB24BPP"><option keyword="RGB24BPP"/><option keyword="MONO"/></feature>
  </coremodel>)";
  ctu_test::Core core(8, kColorModel);
  dalSetLongItem(core.context(), 72, 40);
  const std::vector<BYTE> before = core.f.block;
  sheet =
      kesh_test::OpenSheetPage(core.panel, DPU_COLOR_PAGE, dpuColorPageProc, reinterpret_cast<LPARAM>(core.context()));
  ASSERT_NE(sheet->CurrentPage(), nullptr);
  KeshUiHost user(*sheet);
  ASSERT_TRUE(Shown(1603));
  EXPECT_NE(dalIsItemSupported(core.context(), 58), S_OK);  // the premise: not in the table
  core.ClearCalls();
  EXPECT_TRUE(user.Pick(1603, 1));
  EXPECT_EQ(core.Selection("ColorMode"), "MONO");
  EXPECT_FALSE(IsWindowEnabled(Control(1236)));
  EXPECT_EQ(core.f.block, before);  // the DEVMODE and its private part, item 58 included
  // The only option the core driver took is the colour mode itself (a
  // resolution the model does not have is refused).
  size_t taken = 0;
  for (const KeshCoreCall& call : core.Calls("SetOptions")) {
    if (call.result != S_OK) continue;
    ++taken;
    for (size_t i = 0; i < call.texts.size(); i += 2) EXPECT_EQ(call.texts[i], "ColorMode");
  }
  EXPECT_GT(taken, 0u);
}

}  // namespace
