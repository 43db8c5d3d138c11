// What the document page benchmarks set up: a fresh settings double and
// window host, the fixture's settings context with keshpanel's resources as
// item 167, and one of keshpanel's pages opened in a property sheet over it.
#pragma once

#include <benchmark/benchmark.h>

#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/ui/pt_settings_double.h"

struct PanelBenchReset {
  PanelBenchReset() {
    pt_double::Reset();
    KeshWindowsReset();
  }
};

struct PanelBench : PanelBenchReset {
  DalFixture f;
  const OemPrivateDevmode* part = f.Private();
  HMODULE panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);

  PanelBench() { pt_double::SetHandle(part, 167, panel); }
  ~PanelBench() {
    KeshWindowsReset();
    if (panel) FreeLibrary(panel);
  }

  // keshpanel's page `templateId` added to `sheet` and opened; false (and the
  // benchmark told) when it does not open.
  bool OpenPage(benchmark::State& state, KeshPropertySheet& sheet, WORD templateId, DLGPROC proc) {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.hInstance = panel;
    page.pszTemplate = MAKEINTRESOURCEW(templateId);
    page.pfnDlgProc = proc;
    page.lParam = reinterpret_cast<LPARAM>(&f.context);
    KeshPropertySheet::Callback(sheet.Handle(), CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
    if (sheet.Open()) return true;
    state.SkipWithError("the page did not open");
    return false;
  }
};
