/*
 * Tracks open print-ticket providers in a mutex-guarded set, where a provider's address doubles as
 * its handle: opening inserts it, and closing or merging first looks it up there.
 */
#include "platform/prntvpt.h"

#include <mutex>
#include <new>
#include <set>
#include <string>

namespace {

struct Provider {
  std::u16string printer;
};

std::mutex gLock;
std::set<Provider*>& Open() {
  static std::set<Provider*> open;
  return open;
}

// Compares the handle by address alone, so an unknown or already closed one is refused without
// being dereferenced.
bool Take(HPTPROVIDER handle, bool remove) {
  std::lock_guard<std::mutex> hold(gLock);
  auto it = Open().find(reinterpret_cast<Provider*>(handle));
  if (it == Open().end()) return false;
  if (remove) Open().erase(it);
  return true;
}

}  // namespace

HRESULT PTOpenProvider(LPCWSTR printerName, DWORD version, HPTPROVIDER* provider) {
  if (!provider) return E_POINTER;
  *provider = nullptr;
  if (!printerName || !*printerName || version != 1) return E_INVALIDARG;
  Provider* p = new (std::nothrow) Provider{printerName};
  if (!p) return E_OUTOFMEMORY;
  {
    std::lock_guard<std::mutex> hold(gLock);
    Open().insert(p);
  }
  *provider = reinterpret_cast<HPTPROVIDER>(p);
  return S_OK;
}

HRESULT PTCloseProvider(HPTPROVIDER provider) {
  // Lookup and erase happen under one lock, so of two closes racing on a handle only one reaches
  // the delete.
  if (!Take(provider, true)) return E_HANDLE;
  delete reinterpret_cast<Provider*>(provider);
  return S_OK;
}

HRESULT PTMergeAndValidatePrintTicket(HPTPROVIDER provider, IStream*, IStream*, EPrintTicketScope, IStream*,
                                      BSTR* errorMessage) {
  if (errorMessage) *errorMessage = nullptr;
  if (!Take(provider, false)) return E_HANDLE;
  return E_NOTIMPL;
}

LONG KeshOpenPrintTicketProviders() {
  std::lock_guard<std::mutex> hold(gLock);
  return LONG(Open().size());
}
