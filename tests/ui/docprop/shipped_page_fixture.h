// A document page through the shipped settings layer over the core-driver
// stand-in (ctu_test::Core serving a test's small printer description): the
// page opened in the property-sheet host for a PDL kind and help folder, its
// controls looked up; TearDown checks no window call failed.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/propsheet.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/ui/ctrltool/core_fixture.h"
#include "tests/ui/sheet_page.h"

namespace kesh_test {

class ShippedPageTest : public ::testing::Test {
 protected:
  void SetUp() override { KeshWindowsReset(); }
  void TearDown() override {
    sheet.reset();
    KeshWindowsReset();
    EXPECT_TRUE(KeshUiTakeFailures().empty());
  }
  // Opens page `templateId` with `proc` over `core`'s context for PDL kind
  // `kind`, with `help` as the help folder; its window.
  HWND OpenPage(ctu_test::Core& core, WORD templateId, DLGPROC proc, LONG kind, const std::u16string& help) {
    dalSetLongItem(core.context(), 72, kind);
    std::memset(core.f.session.helpFile, 0, sizeof core.f.session.helpFile);
    std::memcpy(core.f.session.helpFile, help.c_str(), help.size() * sizeof(char16_t));
    sheet = OpenSheetPage(core.panel, templateId, proc, reinterpret_cast<LPARAM>(core.context()));
    return sheet->CurrentPage();
  }
  HWND Control(int id) { return GetDlgItem(sheet->CurrentPage(), id); }
  bool Shown(int id) { return IsWindowVisible(Control(id)) && IsWindowEnabled(Control(id)); }
  bool Hidden(int id) { return !IsWindowVisible(Control(id)) && !IsWindowEnabled(Control(id)); }

  std::unique_ptr<KeshPropertySheet> sheet;
};

}  // namespace kesh_test
