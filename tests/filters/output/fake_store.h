// A print-ticket store for tests: values by scope and item id, answered
// through the store's own GetItem with keshticket's fallback (page, document,
// job, per-user ticket), a settable colour type, and a log of removed scopes.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/ptstore.h"

namespace kmwstest {

class FakeStore : public CPropertyMan {
 public:
  ~FakeStore() override {
    if (deleted) *deleted = true;
  }
  HRESULT RemoveScope(LONG scope) override {
    removed.push_back(scope);
    if (removedOut) removedOut->push_back(scope);
    return S_OK;
  }
  HRESULT AddFeature(LONG, const char*, size_t) override { return E_NOTIMPL; }
  HRESULT SetPendingValue(const PtStoreValue*) override { return E_NOTIMPL; }
  PtStoreValue* GetItem(LONG scope, BYTE, DWORD itemId, BOOL fallback) override {
    auto it = values_.find({scope, itemId});
    if (it != values_.end()) return &it->second.value;
    if (!fallback) return nullptr;
    if (scope >= 1) return GetItem(PT_SCOPE_DOCUMENT, AnyNs, itemId, TRUE);
    if (scope == PT_SCOPE_DOCUMENT) return GetItem(PT_SCOPE_JOB, AnyNs, itemId, TRUE);
    if (scope == PT_SCOPE_JOB) return GetItem(PT_SCOPE_USER, AnyNs, itemId, TRUE);
    return nullptr;
  }
  DWORD GetColorTypeCode() override { return colorType; }
  LONG GetJobCount() override { return 0; }

  // Job-scope values. A text is stored with its terminator (or as given,
  // with `stored` bytes).
  void Text(DWORD id, const std::string& text, size_t stored = std::string::npos) {
    TextAt(PT_SCOPE_JOB, id, text, stored);
  }
  void Id(DWORD id, DWORD valueId) { IdAt(PT_SCOPE_JOB, id, valueId); }
  void Int(DWORD id, int32_t v) { IntAt(PT_SCOPE_JOB, id, v); }
  void Remove(DWORD id) { values_.erase({PT_SCOPE_JOB, id}); }

  void TextAt(LONG scope, DWORD id, const std::string& text, size_t stored = std::string::npos) {
    Entry& e = values_[{scope, id}];
    e.text = text;
    e.value = {PrivateNs, PT_VALUE_STRING, stored == std::string::npos ? text.size() + 1 : stored,
               reinterpret_cast<uintptr_t>(e.text.c_str())};
  }
  void IdAt(LONG scope, DWORD id, DWORD valueId) { values_[{scope, id}].value = {PrivateNs, PT_VALUE_ID, 0, valueId}; }
  void IntAt(LONG scope, DWORD id, int32_t v) {
    values_[{scope, id}].value = {PrivateNs, PT_VALUE_INTEGER, 0, static_cast<uintptr_t>(static_cast<uint32_t>(v))};
  }
  void RemoveAt(LONG scope, DWORD id) { values_.erase({scope, id}); }

  DWORD colorType = 12;
  std::vector<LONG> removed;
  bool* deleted = nullptr;
  std::vector<LONG>* removedOut = nullptr;  // outlives the store

 private:
  struct Entry {
    std::string text;
    PtStoreValue value{};
  };
  std::map<std::pair<LONG, DWORD>, Entry> values_;
};

}  // namespace kmwstest
