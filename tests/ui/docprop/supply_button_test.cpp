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
#include "tests/ui/settings_page_fixture.h"
#include "tests/ui/snmp/snmp_agent.h"
#include "ui/docprop/dpu_color.h"
#include "ui/docprop/dpu_effects.h"
#include "ui/docprop/dpu_finishing.h"
#include "ui/docprop/dpu_paper.h"

namespace {

using DocumentPageSupplyButton = kesh_test::SettingsPageTest;

TEST_F(DocumentPageSupplyButton, OpensTheSupplyViewOfThePagesPrinter) {
  const struct {
    WORD id;
    DLGPROC proc;
  } pages[] = {{DPU_PAPER_PAGE, dpuPaperPageProc},
               {DPU_EFFECTS_PAGE, dpuEffectsPageProc},
               {DPU_FINISHING_PAGE, dpuFinishingPageProc},
               {DPU_COLOR_PAGE, dpuColorPageProc}};
  kesh_test::PrinterFolder printer(u"Kesh Supply Button");
  kesh_test::DeadAgent dead;
  kesh_test::WritePort(printer.Folder(), {"LPR_x", 2, 1, dead.Address()});
  f.context.printer_name = printer.Name().c_str();
  pt_double::SetHandle(part, 169, printer.Open());
  Set(162, 1);
  Set(72, 40);
  Set(48, 100);
  for (const auto& p : pages) {
    SCOPED_TRACE(p.id);
    KeshWindowsReset();
    ASSERT_NE(OpenPage(p.id, p.proc), nullptr);
    HWND button = Control(1952);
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
}

}  // namespace
