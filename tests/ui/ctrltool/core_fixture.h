// A settings context over the core-driver stand-in serving a small model with
// constraints, with keshpanel's own strings as the resource module (item 167),
// for the control tools' tests.
#pragma once

#include <string>
#include <vector>

#include "platform/coredriver.h"
#include "platform/module.h"
#include "platform/text.h"
#include "tests/driver/dal_fixture.h"

namespace ctu_test {

// Duplex (item 249), MediaType (242) and a feature the item table does not
// know; two-sided printing is forbidden on labels, long-edge also by the
// unknown feature's "On".
inline constexpr char kModel[] = R"(<coremodel name="Kesh Control Tools">
  <feature keyword="Duplex" default="NONE">
    <option keyword="NONE"/><option keyword="VERTICAL"/><option keyword="HORIZONTAL"/>
  </feature>
  <feature keyword="MediaType" default="STANDARD">
    <option keyword="STANDARD"/><option keyword="Labels"/><option keyword="Recycled"/>
  </feature>
  <feature keyword="KeshNotAnItem" default="On">
    <option keyword="Off"/><option keyword="On"/>
  </feature>
  <feature keyword="XPSPagePerSheet" default="1">
    <option keyword="1"/><option keyword="2"/><option keyword="4"/><option keyword="Booklet"/>
  </feature>
  <constraint feature="Duplex" option="VERTICAL" with-feature="MediaType" with-option="Labels"/>
  <constraint feature="Duplex" option="HORIZONTAL" with-feature="MediaType" with-option="Labels"/>
  <constraint feature="Duplex" option="VERTICAL" with-feature="KeshNotAnItem" with-option="On"/>
</coremodel>)";

class Core {
 public:
  explicit Core(DWORD kind = 8, const std::string& model = kModel) {
    EXPECT_EQ(KeshCoreDriverOpenText(model, &m_driver), S_OK) << KeshCoreDriverLastError();
    m_devmode = KeshCoreDriverDefaultDevmode(m_driver, 0);
    KeshCoreDriverSetCurrentDevmode(m_driver, reinterpret_cast<DEVMODEW*>(m_devmode.data()), DWORD(m_devmode.size()));
    EXPECT_EQ(KeshCoreDriverGetHelper(m_driver, kind, &m_helper), S_OK);
    panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(panel, nullptr);
    f.session.module = panel;
    f.context.source_kind = kind;
    f.context.helper = m_helper;
  }
  ~Core() {
    if (m_helper) static_cast<IUnknown*>(m_helper)->Release();
    KeshCoreDriverClose(m_driver);
    if (panel) FreeLibrary(panel);
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Selects an option in the current DEVMODE.
  void Select(const char* feature, const char* option) {
    IPrintCoreHelperUni* uni = nullptr;
    ASSERT_EQ(KeshCoreDriverGetHelper(m_driver, 8, reinterpret_cast<void**>(&uni)), S_OK);
    PRINT_FEATURE_OPTION pair{feature, option};
    DWORD written = 0, result = 0;
    EXPECT_EQ(uni->SetOptions(nullptr, sizeof(DEVMODEW), FALSE, &pair, 1, &written, &result), S_OK);
    uni->Release();
  }
  std::string Selection(const char* feature) { return KeshCoreDriverSelection(m_driver, nullptr, 0, feature); }
  void ClearCalls() { KeshCoreDriverClearCalls(m_driver); }
  std::vector<KeshCoreCall> Calls(const std::string& method) {
    std::vector<KeshCoreCall> out;
    for (const KeshCoreCall& call : KeshCoreDriverCalls(m_driver))
      if (call.method == method) out.push_back(call);
    return out;
  }
  DalContext* context() { return &f.context; }

  DalFixture f;
  HMODULE panel = nullptr;

 private:
  KeshCoreDriver* m_driver = nullptr;
  void* m_helper = nullptr;
  std::vector<BYTE> m_devmode;
};

}  // namespace ctu_test
