// The device sheet and the job attributes through keshpanel.dll's slots, with
// the test host playing the core driver: the device sheet commits its About
// page, and QueryJobAttributes answers from the job's private DEVMODE part.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/oemrecords.h"
#include "platform/heap.h"
#include "platform/printproc.h"
#include "platform/propsheet.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tests/printer_folder.h"
#include "tests/ui/panel_printer_fixture.h"

namespace {

// The document value 1 is also the second About flag.
class PanelDevice : public kesh_test::PanelPrinterTest {
 protected:
  PanelDevice() : PanelPrinterTest("kesh-xps", u"Kesh Panel About") {}
};

// The About page alone, and after the access-role page when the model lists
// the access role: the sheet gets them as 2049, 513.
TEST_F(PanelDevice, DeviceSheetCommitsTheAboutPage) {
  const struct {
    std::vector<std::string> depflags;
    std::vector<WORD> templates;
  } cases[] = {{{}, {2200}}, {{"SupportAccessRole"}, {3300, 2200}}};
  for (const auto& c : cases) {
    std::string model = KeshSpoolerDriverEntry(Name().c_str(), "Name");
    printer_->File("derdep_about.xml", kesh_test::DependencyXml({{{model}, c.depflags, {}}}))
        .DependentFiles({"derdep_about.xml"});
    ComPtr<IPrintOemUI2> ui = host_.NewUi();
    ASSERT_EQ(host_.Publish(ui.get(), Name()), S_OK);
    KeshPropertySheet sheet;
    SheetRecords records(host_, ui.get(), Name(), sheet.Handle(), KeshPropertySheet::Callback);
    PROPSHEETUI_INFO& info = records.info;

    info.Reason = PROPSHEETUI_REASON_INIT;
    EXPECT_EQ(ui->DevicePropertySheets(&info, 0), S_OK);
    ASSERT_EQ(sheet.PageCount(), c.templates.size());
    for (size_t i = 0; i < c.templates.size(); ++i)
      EXPECT_EQ(sheet.PageRecord(i).pszTemplate, MAKEINTRESOURCEW(c.templates[i])) << i;
    const size_t about = c.templates.size() - 1;
    const PROPSHEETPAGEW& page = sheet.PageRecord(about);
    EXPECT_EQ(KeshUtf8FromWide(page.pszTitle), "About");
    EXPECT_TRUE(page.dwFlags & PSP_USEFUSIONCONTEXT);

    // The page lists the printer and its driver's files. (Every page is shown:
    // the access-role page frees its parameter block only when it was created.)
    ASSERT_TRUE(sheet.Open());
    ASSERT_TRUE(sheet.Show(about));
    HWND list = GetDlgItem(sheet.Page(about), 2203);
    ASSERT_NE(list, nullptr);
    EXPECT_GE(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
    WCHAR line[300] = {};
    SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
    EXPECT_EQ(std::u16string(line), Name());
    sheet.Cancel();

    info.Reason = PROPSHEETUI_REASON_DESTROY;
    EXPECT_EQ(ui->DevicePropertySheets(&info, 0), S_OK);
    EXPECT_EQ(KeshHeapBlocksInUse(records.heap), 0u);
  }
}

TEST_F(PanelDevice, QueryJobAttributesSetsReverseDuplex) {
  ComPtr<IPrintOemUI2> ui = host_.NewUi();
  ASSERT_EQ(host_.Publish(ui.get(), Name()), S_OK);
  std::vector<BYTE> dm = host_.Devmode(ui.get(), Name());
  ASSERT_GE(dm.size(), 3072u);
  auto* part = reinterpret_cast<OemPrivateDevmode*>(dm.data() + dm.size() - 3072);
  auto* devmode = reinterpret_cast<DEVMODEW*>(dm.data());
  const struct {
    DWORD pdl, reverse, level;
    HRESULT result;
    bool set;
  } cases[] = {{11, 1, 4, S_OK, true}, {11, 2, 4, S_OK, false}, {11, 1, 3, S_OK, false}, {40, 1, 4, E_NOTIMPL, false}};
  for (const auto& c : cases) {
    part->pdlKind = c.pdl;
    part->field756 = c.reverse;
    ATTRIBUTE_INFO_4 info, before;
    std::memset(&before, 0x5A, sizeof before);
    info = before;
    EXPECT_EQ(ui->QueryJobAttributes(host_.Printer(Name()), devmode, c.level, reinterpret_cast<LPBYTE>(&info)),
              c.result);
    if (c.set) before.dwDuplexFlags = REVERSE_PAGES_FOR_REVERSE_DUPLEX;
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.pdl << " " << c.reverse << " " << c.level;
  }
}

}  // namespace
