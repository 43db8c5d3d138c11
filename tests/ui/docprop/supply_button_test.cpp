// Every document page's Supply Information button opens the supply view over
// the page's own settings. The printer here is on an LPR port, so the view
// stops at its first check and says so; that message is the proof the button
// reached it (what the view shows itself is tested with the supply view).
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/printer_folder.h"
#include "tests/ui/pt_settings_double.h"
#include "tests/ui/snmp/snmp_agent.h"
#include "ui/docprop/dpu_color.h"
#include "ui/docprop/dpu_effects.h"
#include "ui/docprop/dpu_finishing.h"
#include "ui/docprop/dpu_paper.h"

namespace {

TEST(DocumentPageSupplyButton, OpensTheSupplyViewOfThePagesPrinter) {
  const struct {
    WORD id;
    DLGPROC proc;
  } pages[] = {{DPU_PAPER_PAGE, dpuPaperPageProc},
               {DPU_EFFECTS_PAGE, dpuEffectsPageProc},
               {DPU_FINISHING_PAGE, dpuFinishingPageProc},
               {DPU_COLOR_PAGE, dpuColorPageProc}};
  pt_double::Reset();
  KeshWindowsReset();
  DalFixture f;
  OemPrivateDevmode* part = f.Private();
  HMODULE panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(panel, nullptr);
  kesh_test::PrinterFolder printer(u"Kesh Supply Button");
  kesh_test::DeadAgent dead;
  kesh_test::WritePort(printer.Folder(), {"LPR_x", 2, 1, dead.Address()});
  f.context.printer_name = printer.Name().c_str();
  pt_double::SetHandle(part, 167, panel);
  pt_double::SetHandle(part, 169, printer.Open());
  pt_double::SetNumber(part, 162, 1);
  pt_double::SetNumber(part, 72, 40);
  pt_double::SetNumber(part, 48, 100);
  for (const auto& p : pages) {
    SCOPED_TRACE(p.id);
    KeshWindowsReset();
    auto sheet = std::make_unique<KeshPropertySheet>();
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.hInstance = panel;
    page.pszTemplate = MAKEINTRESOURCEW(p.id);
    page.pfnDlgProc = p.proc;
    page.lParam = reinterpret_cast<LPARAM>(&f.context);
    KeshPropertySheet::Callback(sheet->Handle(), CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
    ASSERT_TRUE(sheet->Open());
    HWND button = GetDlgItem(sheet->CurrentPage(), 1952);
    ASSERT_TRUE(IsWindowVisible(button));
    ASSERT_TRUE(IsWindowEnabled(button));
    EXPECT_TRUE(KeshUiHost(*sheet).Click(1952));
    EXPECT_TRUE(KeshDialogOpenings().empty());
    ASSERT_EQ(KeshMessageBoxes().size(), 1u);
    EXPECT_EQ(KeshUtf8FromWide(KeshMessageBoxes()[0].text),
              "Communication Failed: Device is not set as a network printer.");
    sheet.reset();  // the page frees its view (LeakSanitizer)
  }
  pt_double::SetHandle(part, 169, nullptr);
  KeshWindowsReset();
  pt_double::Reset();
  FreeLibrary(panel);
  EXPECT_TRUE(KeshUiTakeFailures().empty());
}

}  // namespace
