// A document page or dialog of keshpanel over the settings double: the
// double's private part with keshpanel's resources (loaded as data) as item
// 167, the window and help records cleared, a page opened in the
// property-sheet host or a dialog run with a script playing the user. A test
// sets its own items in Arrange(); TearDown checks no window call failed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/htmlhelp.h"
#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/ui/pt_settings_double.h"
#include "tests/ui/sheet_page.h"

namespace kesh_test {

class SettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt_double::Reset();
    KeshWindowsReset();
    KeshHtmlHelpReset();
    part = f.Private();
    panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(panel, nullptr);
    pt_double::SetHandle(part, 167, panel);
    Arrange();
  }
  void TearDown() override {
    sheet.reset();
    KeshWindowsReset();
    pt_double::Reset();
    if (panel) FreeLibrary(panel);
    EXPECT_TRUE(KeshUiTakeFailures().empty());
  }
  // The test's own items, set once keshpanel is at hand.
  virtual void Arrange() {}

  void Set(DWORD id, LONG value) { pt_double::SetNumber(part, id, value); }
  LONG Number(DWORD id) { return pt_double::Number(part, id); }
  WORD Option(DWORD id) {
    WORD value = 0;
    dalGetOptionItem(&f.context, id, &value);
    return value;
  }

  // The sheet's calls back to the core driver's sheet, from now on.
  struct SheetCall {
    HANDLE sheet;
    UINT function;
    LPARAM first, second;
  };
  static std::vector<SheetCall>& SheetCalls() {
    static std::vector<SheetCall> calls;
    return calls;
  }
  void RecordSheetCalls(HANDLE handle) {
    f.session.sheetHandle = handle;
    f.session.sheetCallback = [](HANDLE sheet, UINT function, LPARAM first, LPARAM second) -> LONG_PTR {
      SheetCalls().push_back({sheet, function, first, second});
      return 1;
    };
    SheetCalls().clear();
  }
  // The results the page set on the core driver's sheet, in order.
  static std::vector<LPARAM> Results() {
    std::vector<LPARAM> results;
    for (const SheetCall& call : SheetCalls())
      if (call.function == CPSFUNC_SET_RESULT) results.push_back(call.second);
    return results;
  }

  // Opens page `templateId` of keshpanel with `proc` over the fixture's
  // context (OpenPageOver: over `context`, null too) in a new sheet; its window.
  HWND OpenPage(WORD templateId, DLGPROC proc) { return OpenPageOver(templateId, proc, &f.context); }
  HWND OpenPageOver(WORD templateId, DLGPROC proc, DalContext* context) {
    sheet = OpenSheetPage(panel, templateId, proc, reinterpret_cast<LPARAM>(context));
    return sheet->CurrentPage();
  }
  HWND Control(int id) { return GetDlgItem(sheet->CurrentPage(), id); }
  bool Shown(int id) { return IsWindowVisible(Control(id)) && IsWindowEnabled(Control(id)); }
  bool Checked(int id) { return IsDlgButtonChecked(sheet->CurrentPage(), id) == BST_CHECKED; }
  // How often the page marked the sheet changed.
  size_t Changes() {
    size_t n = 0;
    for (const auto& e : sheet->Events()) n += e.kind == KeshPropertySheet::Event::kChanged;
    return n;
  }

  // The help button (9) of the page `open` opens shows `file` (the help
  // folder's topic); without a help folder (item 126) it is hidden.
  void ExpectHelpTopicOrHidden(const std::function<HWND()>& open, const std::u16string& file) {
    open();
    KeshUiHost user(*sheet);
    ASSERT_TRUE(user.Click(9));
    ASSERT_EQ(KeshHtmlHelpCalls().size(), 1u);
    EXPECT_EQ(KeshHtmlHelpCalls()[0].file, file);
    EXPECT_EQ(KeshHtmlHelpCalls()[0].command, HH_DISPLAY_TOPIC);
    sheet.reset();
    pt_double::SetText(part, 126, "");
    open();
    EXPECT_FALSE(IsWindowVisible(Control(9)));
  }

  // Runs dialog `templateId` of keshpanel with `proc` over `param`, `script`
  // playing the user; the dialog's result.
  INT_PTR RunDialog(WORD templateId, DLGPROC proc, LPARAM param, std::function<void(KeshUiHost&, HWND)> script) {
    KeshSetDialogScript(templateId, [&](HWND dialog) {
      KeshUiHost user(dialog);
      script(user, dialog);
    });
    return DialogBoxParamW(panel, MAKEINTRESOURCEW(templateId), nullptr, proc, param);
  }
  static std::string Text(HWND dialog, int id) {
    WCHAR text[256] = {};
    GetDlgItemTextW(dialog, id, text, 256);
    return KeshUtf8FromWide(text);
  }

  DalFixture f;
  OemPrivateDevmode* part = nullptr;
  HMODULE panel = nullptr;
  std::unique_ptr<KeshPropertySheet> sheet;
};

}  // namespace kesh_test
