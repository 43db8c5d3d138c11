// The document sheet through keshpanel.dll's slot, with the test host playing
// the core driver over the fixture printer with advanced settings: INIT
// commits the four document pages, the job page and the Advanced tree in the
// sheet's order, the tree holds the model's advanced items with their names
// and marks, and DESTROY frees all of it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/heap.h"
#include "platform/propsheet.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tests/printer_folder.h"
#include "tests/ui/panel_printer_fixture.h"

namespace {

class PanelDocumentSheet : public kesh_test::PanelPrinterTest {
 protected:
  PanelDocumentSheet() : PanelPrinterTest("kesh-xps-advanced", u"Kesh Panel Document") {}
  void SetUp() override {
    PanelPrinterTest::SetUp();
    // The settings layer's display names, and the model's version.
    printer_->Link("keshstr.dll", KESH_STRINGS_DLL);
    std::string model = KeshSpoolerDriverEntry(Name().c_str(), "Name");
    printer_->File("derdep_doc.xml", kesh_test::DependencyXml({{{model}, {}, {{"versioninfos", "version", "2.10"}}}}))
        .DependentFiles({"keshstr.dll", "derdep_doc.xml"});
  }
};

std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : u"<null>"; }

}  // namespace

TEST_F(PanelDocumentSheet, InitCommitsThePagesAndTreeDestroyFreesThem) {
  ComPtr<IPrintOemUI2> ui = host_.NewUi();
  ASSERT_EQ(host_.Publish(ui.get(), Name()), S_OK);
  auto sheet = std::make_unique<KeshPropertySheet>();
  SheetRecords records(host_, ui.get(), Name(), sheet->Handle(), KeshPropertySheet::Callback);
  PROPSHEETUI_INFO& info = records.info;

  info.Reason = PROPSHEETUI_REASON_INIT;
  ASSERT_EQ(ui->DocumentPropertySheets(&info, 0), S_OK);
  EXPECT_EQ(info.Result, 1u);
  // Paper/Quality, Finishing, Color, Effects, the job page, then the tree.
  std::vector<uintptr_t> order;
  size_t page = 0;
  for (const auto& e : sheet->Events()) {
    if (e.kind == KeshPropertySheet::Event::kAddTree) order.push_back(6);
    if (e.kind == KeshPropertySheet::Event::kAddPage) order.push_back(uintptr_t(sheet->PageRecord(page++).pszTemplate));
  }
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(std::vector<uintptr_t>(order.begin(), order.begin() + 4), (std::vector<uintptr_t>{101, 103, 105, 102}));
  EXPECT_EQ(order.back(), 6u);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(sheet->PageRecord(i).dwFlags & PSP_USEFUSIONCONTEXT) << i;
  EXPECT_EQ(KeshUtf8FromWide(sheet->PageRecord(0).pszTitle), "Paper/Quality");
  EXPECT_EQ(KeshUtf8FromWide(sheet->PageRecord(1).pszTitle), "Finishing");
  EXPECT_EQ(KeshUtf8FromWide(sheet->PageRecord(2).pszTitle), "Color");

  // The tree: the model's advanced items in id order, named by the settings layer.
  ASSERT_EQ(sheet->TreeCount(), 1u);
  const COMPROPSHEETUI& tree = sheet->Tree(0);
  EXPECT_EQ(Text(tree.pCallerName), Name());
  EXPECT_EQ(tree.CallerVersion, 0x20A);
  const struct {
    const char* keyword;
    size_t options;
    LONG sel;
  } items[] = {{"SlipSheet", 2, 0},        {"SlipSheetInputBin", 3, 1}, {"WhitePaperSuppress", 3, 1},
               {"MixedDirectionRotation", 3, 0}, {"XPSPageOrder", 2, 0}, {"XPSPrintMode", 3, 0},
               {"XPSEmulationMode", 3, 0}};
  ASSERT_EQ(tree.cOptItem, 7u);
  for (size_t i = 0; i < 7; ++i) {
    const OPTITEM& item = tree.pOptItem[i];
    SCOPED_TRACE(items[i].keyword);
    EXPECT_FALSE(Text(item.pName).empty());
    ASSERT_NE(item.pOptType, nullptr);
    ASSERT_EQ(item.pOptType->Count, items[i].options);
    EXPECT_EQ(item.Sel, items[i].sel);
    for (size_t j = 0; j < items[i].options; ++j) EXPECT_FALSE(Text(item.pOptType->pOptParam[j].pData).empty());
  }
  // The option names are the model's display names.
  EXPECT_EQ(Text(tree.pOptItem[5].pOptType->pOptParam[2].pData), u"High Quality");
  EXPECT_EQ(Text(tree.pOptItem[3].pOptType->pOptParam[0].pData), u"Printer Default");
  // Slip sheets are off: their bypass tray is forbidden, and marked.
  EXPECT_TRUE(tree.pOptItem[1].pOptType->pOptParam[0].Flags & OPTPF_OVERLAY_WARNING_ICON);
  EXPECT_FALSE(tree.pOptItem[1].pOptType->pOptParam[1].Flags & OPTPF_OVERLAY_WARNING_ICON);

  // Slip sheets on lift the mark; the choice is not applied, so the sheet's
  // end takes it back.
  ASSERT_TRUE(sheet->Open());
  sheet->ActivateTree(0);
  ASSERT_TRUE(sheet->PickTreeOption(0, 0, 1));
  EXPECT_FALSE(tree.pOptItem[1].pOptType->pOptParam[0].Flags & OPTPF_OVERLAY_WARNING_ICON);
  sheet->Cancel();

  info.Reason = PROPSHEETUI_REASON_DESTROY;
  EXPECT_EQ(ui->DocumentPropertySheets(&info, 0), S_OK);
  EXPECT_EQ(info.UserData, 0u);
  // What is left on the OEM heap is the tree's items, which go with the heap.
  EXPECT_EQ(KeshHeapBlocksInUse(records.heap), 1u + 2u * 7u);
}
