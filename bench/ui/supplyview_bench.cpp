// The supply view against the tests' own snmpd on 127.0.0.1 at time scale 1:
// one whole svuShowSupplyView (port checks, open, sysDescr.0 and the twelve
// column GETs of six toners; the dialog closed at once), one GET of the
// agent's own sysDescr.0 and one of a supply column (answered by the agent's
// pass script, a Python process per request), and the cost of a dead agent:
// shuOpen's test GET, two time-outs of 3000 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/module.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/printer_folder.h"
#include "tests/ui/snmp/snmp_agent.h"
#include "ui/supplyview/svu.h"

namespace {

const std::string kTable = ".1.3.6.1.4.1.32473.3.2.1.2.24.1.1.";

std::vector<kesh_test::SnmpObject> SixToners() {
  const int colours[] = {3, 10, 11, 12, 4, 13}, levels[] = {45, 100, 0, -100, -3, 80};
  std::vector<kesh_test::SnmpObject> objects;
  for (int row = 1; row <= 6; ++row) {
    objects.push_back({kTable + "4." + std::to_string(row), "integer", std::to_string(colours[row - 1])});
    objects.push_back({kTable + "5." + std::to_string(row), "integer", std::to_string(levels[row - 1])});
  }
  return objects;
}

INT_PTR PageProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

struct Setup {
  explicit Setup(const std::string& address) {
    KeshSetTimeScale(1);
    module = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    kesh_test::WritePort(printer.Folder(), {"IP_agent", 1, 1, address});
    f.session.module = module;
    f.context.printer_name = printer.Name().c_str();
    page = CreateWindowExW(0, u"#32770", u"Page", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr, module, nullptr);
    KeshSetDialogProc(page, PageProc);
    svuCreate(&f.context, &view);
  }
  ~Setup() {
    svuDestroy(view);
    KeshWindowsReset();
    if (module) FreeLibrary(module);
  }
  kesh_test::PrinterFolder printer{u"Kesh Bench Supplies"};
  DalFixture f;
  HMODULE module = nullptr;
  HWND page = nullptr;
  SupplyViewHandle* view = nullptr;
};

void BM_ShowSupplyViewLive(benchmark::State& state) {
  kesh_test::SnmpAgent agent(SixToners());
  if (!agent.Started()) return state.SkipWithError("snmpd is missing");
  Setup s(agent.Address());
  for (auto _ : state) {
    // No script: the dialog ends with Esc right after it initialised.
    HRESULT hr = svuShowSupplyView(s.view, s.page);
    if (hr != 0) return state.SkipWithError("the supply view failed");
    KeshWindowsReset();
    s.page = CreateWindowExW(0, u"#32770", u"Page", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr, s.module, nullptr);
    KeshSetDialogProc(s.page, PageProc);
  }
}
BENCHMARK(BM_ShowSupplyViewLive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// One GET on an open session: snmpd's own object, or a pass-script column.
void BM_GetLive(benchmark::State& state) {
  kesh_test::SnmpAgent agent(SixToners());
  if (!agent.Started()) return state.SkipWithError("snmpd is missing");
  Setup s(agent.Address());
  SnmpHandle* h = nullptr;
  const std::u16string& name = s.printer.Name();
  shuCreate(s.module, nullptr, name.c_str(), DWORD((name.size() + 1) * 2), 0, &h);
  if (FAILED(shuOpen(h, 3000, 1))) {
    shuDestroy(h);
    return state.SkipWithError("no session");
  }
  // Columns by turns, so that snmpd never reuses the last answer.
  const std::u16string oids[] = {u".1.3.6.1.2.1.1.1.0", u".1.3.6.1.4.1.32473.3.2.1.2.24.1.1.5.1",
                                 u".1.3.6.1.4.1.32473.3.2.1.2.24.1.1.5.2"};
  int turn = 0;
  for (auto _ : state) {
    VARIANT request, answer;
    VariantInit(&request);
    request.vt = VT_BSTR;
    request.bstrVal = SysAllocString(oids[state.range(0) == 0 ? 0 : 1 + (turn++ & 1)].c_str());
    HRESULT hr = shuGetRequest(request, &answer, h);
    VariantClear(&request);
    VariantClear(&answer);
    if (FAILED(hr)) {
      shuDestroy(h);
      return state.SkipWithError("GET failed");
    }
  }
  shuDestroy(h);
}
BENCHMARK(BM_GetLive)->Arg(0)->Arg(1)->ArgName("pass_column")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenDeadAgent(benchmark::State& state) {
  kesh_test::DeadAgent dead;
  Setup s(dead.Address());
  for (auto _ : state) {
    SnmpHandle* h = nullptr;
    const std::u16string& name = s.printer.Name();
    shuCreate(s.module, nullptr, name.c_str(), DWORD((name.size() + 1) * 2), 0, &h);
    HRESULT hr = shuOpen(h, 3000, 1);  // the message box is answered at once
    shuDestroy(h);
    if (SUCCEEDED(hr)) return state.SkipWithError("a dead agent answered");
  }
  state.counters["datagrams_per_open"] = double(dead.Take()) / double(state.iterations());
}
BENCHMARK(BM_OpenDeadAgent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
