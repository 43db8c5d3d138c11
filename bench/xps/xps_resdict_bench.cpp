// Resource dictionaries: filling one level with N keyed resources in shuffled
// order (bisection inserts, growth in steps of 8), looking every key up
// through the dictionary stack from 8 levels further in, and key validation
// of ASCII and CJK keys. Items per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_resdict.h"
#include "core/xps/xps_job.h"
#include "platform/heap.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace {

// One parser lives as long as the environment, because the dictionary stack is reached through it.
// Teardown runs parser, context, heap, each before the thing it was made from.
struct Env {
  PMContext ctx{};
  XPSJob job{};
  XPSParser* parser = nullptr;
  alignas(16) uint8_t log[1024];
  Env() {
    ctx.heap = HeapCreate(0, 0, 0);
    PMContextInit(&ctx);
    PMContextSetup(&ctx);
    XPSErrorLogInit(reinterpret_cast<XPSErrorLog*>(log), sizeof log);
    job.memoryContext = &ctx;
    job.schemaHandlers = XPSStubSchemaHandlers();
    job.errorLog = reinterpret_cast<XPSErrorLog*>(log);
    XPSParserCreate("page.fpage", &job, &XPSDesc_FixedPage, &parser);
  }
  ~Env() {
    XPSParserDestroy(parser);
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
  // Returns a resource with one reference, which belongs to the caller. The object and its key are
  // separate blocks from the job's heap.
  XPSResource* Resource(const std::string& key) {
    auto* r = static_cast<XPSResource*>(CoreHeapAlloc(&ctx, sizeof(XPSResource), PM_CLASS_XPS, PM_HERE));
    r->ref.refCount = 1;
    // The key is freed first, since its pointer is stored in the object that the second call
    // frees.
    r->ref.destroy = [](void* o, void*, void*, void*) {
      CoreHeapFree(static_cast<XPSResource*>(o)->key);
      CoreHeapFree(o);
    };
    r->kind = 2;
    r->key = static_cast<char*>(CoreHeapAlloc(&ctx, key.size() + 1, PM_CLASS_XPS, PM_HERE));
    memcpy(r->key, key.c_str(), key.size() + 1);
    return r;
  }
};

// Because 1000003 is prime and larger than n, the products leave distinct remainders and no key
// occurs twice; i = 127 gives 1005713 and so Brush_5710. The largest product, 9999 * 7919, still
// fits an int. The fixed shuffle seed repeats the same insertion order in every run.
std::vector<std::string> Keys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back("Brush_" + std::to_string(i * 7919 % 1000003));
  std::shuffle(keys.begin(), keys.end(), std::mt19937(12345));
  return keys;
}

void BM_FillLevel(benchmark::State& state) {
  Env env;
  std::vector<std::string> keys = Keys(int(state.range(0)));
  for (auto _ : state) {
    XPSRMIncrementDictionaryStack(env.parser);
    XPSRMOpenDictionaryLevel(env.parser, 0);
    // Making the resource is timed too, so each item includes two allocations besides the insert.
    for (const std::string& k : keys) XPSRMAddResource(env.parser, env.Resource(k), 1);
    // Closing the level inside the loop lets the next iteration fill a new one instead of adding
    // the same keys again.
    XPSRMDecrementDictionaryStack(env.parser);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FillLevel)->Arg(106)->Arg(1000)->Arg(10000);

void BM_FindThroughLevels(benchmark::State& state) {
  Env env;
  std::vector<std::string> keys = Keys(int(state.range(0)));
  XPSRMIncrementDictionaryStack(env.parser);
  XPSRMOpenDictionaryLevel(env.parser, 0);
  for (const std::string& k : keys) XPSRMAddResource(env.parser, env.Resource(k), 1);
  // Eight inner levels, each with a dictionary of its own.
  for (int level = 0; level < 8; ++level) {
    XPSRMIncrementDictionaryStack(env.parser);
    XPSRMOpenDictionaryLevel(env.parser, 0);
    // These keys never equal a Brush_ key, so every search has to pass all eight inner levels
    // before it reaches the outer one.
    XPSRMAddResource(env.parser, env.Resource("Inner" + std::to_string(level)), 1);
  }
  for (auto _ : state) {
    for (const std::string& k : keys) {
      XPSResource* r = XPSRMStackFind(env.parser, k.c_str(), int32_t(k.size()));
      benchmark::DoNotOptimize(r);
      // A find hands out a reference, which is given back here; otherwise the counts would grow
      // with each iteration.
      XPSRelease(r);
    }
  }
  // Frees all nine levels at once, while the parser they belong to still exists.
  XPSRMDictionaryStackFree(env.parser);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FindThroughLevels)->Arg(106)->Arg(1000)->Arg(10000);

void BM_ValidateKey(benchmark::State& state) {
  // 16 characters: ASCII, or CJK ideographs (three bytes each).
  std::string key = state.range(0) ? std::string() : "Brush_0123456789";
  if (state.range(0))
    for (int i = 0; i < 16; ++i) key += "\xE4\xB8\x81";
  for (auto _ : state) benchmark::DoNotOptimize(XPSRMValidateKey(nullptr, key.c_str(), -1));
  // Counts characters, not bytes: a call covers 16 bytes of ASCII but 48 of CJK, so the two rates
  // compare the cost per character.
  state.SetItemsProcessed(int64_t(state.iterations()) * 16);
}
BENCHMARK(BM_ValidateKey)->Arg(0)->Arg(1);

}  // namespace
