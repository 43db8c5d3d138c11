// The core-driver stand-in opened on a printer for a test: the helpers it hands
// out are released and the driver closed with it.
//
//   kesh_test::Core core(u"kesh-xps");
//   auto* uni = core.Helper<IPrintCoreHelperUni>(kind);
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/coredriver.h"

namespace kesh_test {

struct Core {
  explicit Core(LPCWSTR printer) {
    EXPECT_EQ(KeshCoreDriverOpen(printer, &driver), S_OK) << KeshCoreDriverLastError();
  }
  ~Core() {
    for (IUnknown* h : helpers) h->Release();
    KeshCoreDriverClose(driver);
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  template <class I>
  I* Helper(DWORD kind) {
    void* p = nullptr;
    EXPECT_EQ(KeshCoreDriverGetHelper(driver, kind, &p), S_OK);
    helpers.push_back(static_cast<I*>(p));
    return static_cast<I*>(p);
  }
  KeshCoreDriver* driver = nullptr;
  std::vector<IUnknown*> helpers;
};

}  // namespace kesh_test
