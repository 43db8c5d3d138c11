// One page of keshpanel in a new property-sheet host, as the core driver's
// sheet files and opens it.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/window.h"

namespace kesh_test {

// Files page `templateId` of `module` with `proc` and `lParam` (the page's
// settings context) and opens the sheet; the sheet (its page: CurrentPage()).
inline std::unique_ptr<KeshPropertySheet> OpenSheetPage(HMODULE module, WORD templateId, DLGPROC proc,
                                                        LPARAM lParam) {
  auto sheet = std::make_unique<KeshPropertySheet>();
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof page;
  page.hInstance = module;
  page.pszTemplate = MAKEINTRESOURCEW(templateId);
  page.pfnDlgProc = proc;
  page.lParam = lParam;
  KeshPropertySheet::Callback(sheet->Handle(), CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
  EXPECT_TRUE(sheet->Open());
  return sheet;
}

}  // namespace kesh_test
