// The shared driver library: store queries, building the tree of a large
// ticket, and walks of the item list.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "driver/itemlist.h"
#include "driver/psc.h"
#include "driver/ptstore.h"
#include "driver/xsc.h"

namespace {

// Puts one feature with one keyword option on each page from 1 to the given count. The value is
// set right after AddFeature because it goes to the pending entry, not to a named one. Both string
// lengths include the terminating zero. The caller owns the store.
CPropertyMan* StoreOfPages(LONG pages) {
  CPropertyMan* store = ptCreateStore();
  const std::string feature = "psk:PageMediaSize", option = "psk:ISOA4";
  for (LONG page = 1; page <= pages; ++page) {
    store->AddFeature(page, feature.c_str(), feature.size() + 1);
    PtStoreValue v{PrivateNs, PT_VALUE_KEYWORD, option.size() + 1, (uintptr_t)option.c_str()};
    store->SetPendingValue(&v);
  }
  return store;
}

// GetItem over 10,000 page records: pages in ascending order (the filters'
// pattern), and a miss that falls back through every scope.
void BM_GetItemAscendingPages(benchmark::State& state) {
  CPropertyMan* store = StoreOfPages(10000);
  LONG page = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store->GetItem(page, AnyNs, 14, TRUE));
    // Pages count from 1, so the walk wraps to 1 after the last page; that wrap is the only step
    // backwards.
    page = page == 10000 ? 1 : page + 1;
  }
  store->RemoveScope(PT_SCOPE_ANYPAGE);
  delete store;
}
BENCHMARK(BM_GetItemAscendingPages);

void BM_GetItemMissWithFallback(benchmark::State& state) {
  CPropertyMan* store = StoreOfPages(10000);
  // Page 5000 has a record of its own, from the middle of the store, but not for this item.
  for (auto _ : state) benchmark::DoNotOptimize(store->GetItem(5000, AnyNs, 243, TRUE));
  store->RemoveScope(PT_SCOPE_ANYPAGE);
  delete store;
}
BENCHMARK(BM_GetItemMissWithFallback);

// Adds whole features until the text reaches the requested size, so the result overshoots by up to
// one feature plus the closing tag. The running number keeps feature names distinct.
std::string Ticket(size_t bytes) {
  std::string t =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<psf:PrintTicket "
      "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:ns0000=\"http://example.com/private\" version=\"1\">\n";
  for (int i = 0; t.size() < bytes; ++i)
    t += "  <psf:Feature name=\"ns0000:Feature" + std::to_string(i) +
         "\">\n    <psf:Option name=\"psk:ISOA4\">\n      <psf:ScoredProperty name=\"psk:MediaSizeWidth\">\n"
         "        <psf:Value xsi:type=\"xsd:integer\">210000</psf:Value>\n      </psf:ScoredProperty>\n"
         "    </psf:Option>\n  </psf:Feature>\n";
  return t + "</psf:PrintTicket>\n";
}

void BM_TreeOf1MBTicket(benchmark::State& state) {
  const std::string ticket = Ticket(1 << 20);
  for (auto _ : state) {
    // Creating and deleting the tree are both timed. The parser receives two factories, for
    // elements and for leaves, and builds below this root. The handle is destroyed first, and the
    // root, allocated here, is deleted separately.
    IXscElement* root = new IXscElement();
    XscHandle* handle = nullptr;
    xscCreate(root, [] { return new IXscElement(); }, [] { return new IXscLeaf(); }, &handle);
    if (xscParseA(handle, ticket.c_str(), ticket.size() + 1) != S_OK) state.SkipWithError("parse failed");
    xscDestroy(handle);
    delete root;
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)ticket.size());
}
BENCHMARK(BM_TreeOf1MBTicket)->Unit(benchmark::kMillisecond);

void BM_GetAtWalk100k(benchmark::State& state) {
  const bool cacheOn = state.range(0) != 0;
  // The list stores pointers into this vector, so it must not be resized while the list is in use.
  // Being declared first, it also outlives the list.
  std::vector<int> items(100000);
  CItemList list;
  list.SetCacheOn(cacheOn);
  for (int& x : items) list.Add(&x);
  for (auto _ : state)
    for (LONG i = 0; i < (LONG)items.size(); ++i) benchmark::DoNotOptimize(list.GetAt(i));
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)items.size());
}
BENCHMARK(BM_GetAtWalk100k)->Arg(1)->Unit(benchmark::kMillisecond);
// Without the cache the walk is pinned to a single iteration, so the library does not repeat
// 100,000 uncached lookups to fill its usual measuring time.
BENCHMARK(BM_GetAtWalk100k)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
