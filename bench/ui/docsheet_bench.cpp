// Opening the document sheet on the fixture printer with every advanced
// setting, through the shipped settings layer over the core-driver stand-in:
// rpcdCreate (the four document pages and the Advanced tree), the commit, and
// each document page's initialisation and first refresh as it is first shown.
// The teardown (Cancel, the context's end, the OEM heap) is not timed.
// Argument 0: the context and the commit alone, without showing the pages.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/dal_ui.h"
#include "platform/coredriver.h"
#include "platform/heap.h"
#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/spooler.h"
#include "platform/window.h"
#include "tests/printer_folder.h"
#include "ui/docprop/rpcd.h"
#include "ui/oemcom.h"

namespace {

void OpenDocumentSheet(benchmark::State& state) {
  KeshWindowsReset();
  kesh_test::FixturePrinter printer("kesh-xps-advanced", u"Kesh Sheet Bench");
  std::u16string name = printer.Name();
  HANDLE handle = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  KeshCoreDriver* driver = nullptr;
  void* helper = nullptr;
  HMODULE panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  std::vector<BYTE> devmode;
  if (!OpenPrinterW(name.data(), &handle, &defaults) || KeshCoreDriverOpen(name.c_str(), &driver) != S_OK ||
      KeshCoreDriverGetHelper(driver, KESH_CORE_KIND_HELPERUNI, &helper) != S_OK || !panel) {
    state.SkipWithError("no fixture printer");
    return;
  }
  IOemCB* plugin = new IOemCB();
  KeshCoreDriverBuildDevmode(driver, plugin, handle, panel, &devmode);
  plugin->Release();
  KeshCoreDriverSetCurrentDevmode(driver, reinterpret_cast<DEVMODEW*>(devmode.data()), DWORD(devmode.size()));
  UiSessionRecord record{};
  record.module = panel;
  size_t pages = 0, items = 0;
  for (auto _ : state) {
    HANDLE heap = HeapCreate(0, 0, 0);
    auto owned = std::make_unique<KeshPropertySheet>();
    KeshPropertySheet& sheet = *owned;
    OEMUIPSPARAM param{};
    param.cbSize = sizeof param;
    param.hPrinter = handle;
    param.pPrinterName = name.c_str();
    param.hModule = panel;
    param.hOEMHeap = heap;
    param.pPublicDM = devmode.data();
    param.pOEMDM = devmode.data() + sizeof(DEVMODEW) + KeshCoreDriverCorePartSize(driver);
    PROPSHEETUI_INFO info = sheet.Info(&param);
    info.UserData = reinterpret_cast<uintptr_t>(&record);
    DalContext* settings = nullptr;
    dalCreateHandle(&info, KESH_CORE_KIND_HELPERUNI, helper, &settings);
    record.settings = settings;
    record.privateDevmode = settings ? settings->private_devmode : nullptr;
    record.sheetHandle = sheet.Handle();
    record.sheetCallback = KeshPropertySheet::Callback;
    DocPropSheetContext* context = nullptr;
    if (rpcdCreate(&info, settings, TRUE, TRUE, FALSE, &context) != S_OK || rpcdCommitPages(context) != S_OK ||
        (state.range(0) && !sheet.Open())) {
      state.SkipWithError("the sheet does not open");
      break;
    }
    for (size_t i = 1; state.range(0) && i < sheet.PageCount(); ++i) sheet.Show(i);
    state.PauseTiming();
    pages = sheet.PageCount();
    items = sheet.TreeCount() ? sheet.Tree(0).cOptItem : 0;
    sheet.Cancel();
    rpcdDestroy(context);
    dalDestroyHandle(settings);
    owned.reset();
    HeapDestroy(heap);
    state.ResumeTiming();
  }
  state.counters["pages"] = double(pages);
  state.counters["tree items"] = double(items);
  KeshWindowsReset();
  static_cast<IUnknown*>(helper)->Release();
  KeshCoreDriverClose(driver);
  ClosePrinter(handle);
  FreeLibrary(panel);
}
BENCHMARK(OpenDocumentSheet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
