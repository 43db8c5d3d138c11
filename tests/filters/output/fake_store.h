// A print-ticket store for tests: job-scope values by item id, answered
// through the store's own GetItem, as keshticket's store answers them.
#pragma once

#include <map>
#include <string>

#include "driver/ptstore.h"

namespace kmwstest {

class FakeStore : public CPropertyMan {
 public:
  HRESULT RemoveScope(LONG) override { return S_OK; }
  HRESULT AddFeature(LONG, const char*, size_t) override { return E_NOTIMPL; }
  HRESULT SetPendingValue(const PtStoreValue*) override { return E_NOTIMPL; }
  PtStoreValue* GetItem(LONG scope, BYTE, DWORD itemId, BOOL) override {
    if (scope != PT_SCOPE_JOB) return nullptr;
    auto it = values_.find(itemId);
    return it == values_.end() ? nullptr : &it->second.value;
  }
  DWORD GetColorTypeCode() override { return 12; }
  LONG GetJobCount() override { return 0; }

  // A text stored with its terminator (or as given, with `stored` bytes).
  void Text(DWORD id, const std::string& text, size_t stored = std::string::npos) {
    Entry& e = values_[id];
    e.text = text;
    e.value = {PrivateNs, PT_VALUE_STRING, stored == std::string::npos ? text.size() + 1 : stored,
               reinterpret_cast<uintptr_t>(e.text.c_str())};
  }
  void Id(DWORD id, DWORD valueId) { values_[id].value = {PrivateNs, PT_VALUE_ID, 0, valueId}; }
  void Int(DWORD id, int32_t v) {
    values_[id].value = {PrivateNs, PT_VALUE_INTEGER, 0, static_cast<uintptr_t>(static_cast<uint32_t>(v))};
  }
  void Remove(DWORD id) { values_.erase(id); }

 private:
  struct Entry {
    std::string text;
    PtStoreValue value{};
  };
  std::map<DWORD, Entry> values_;
};

}  // namespace kmwstest
