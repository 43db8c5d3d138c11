// Markup parse throughput: a generated FixedPage of 50,000 Path elements with
// the recording stub handlers; elements per second, and memory-context
// allocations per element (found by failing the heap after N allocations).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/xps_job.h"
#include "platform/heap.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace {

constexpr int kPaths = 50000;

// Built once, on the first call, and shared afterwards. The benchmark fetches it before its timed
// loop, so generating the text is not measured.
const std::string& Page() {
  static const std::string page = [] {
    std::string s = "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\">\n";
    for (int i = 0; i < kPaths; ++i)
      s += "  <Path StrokeThickness=\"" + std::to_string(i % 7) + ".5\" Opacity=\"0.75\" StrokeMiterLimit=\"4\"/>\n";
    s += "</FixedPage>\n";
    return s;
  }();
  return page;
}

struct Env {
  PMContext ctx{};
  XPSJob job{};
  alignas(16) uint8_t log[1024];
  // The heap has to exist before the context is set up on it, and the destructor goes the other
  // way round: context first, then heap.
  Env() {
    ctx.heap = HeapCreate(0, 0, 0);
    PMContextInit(&ctx);
    PMContextSetup(&ctx);
    XPSErrorLogInit(reinterpret_cast<XPSErrorLog*>(log), sizeof log);
    job.memoryContext = &ctx;
    job.schemaHandlers = XPSStubSchemaHandlers();
    job.errorLog = reinterpret_cast<XPSErrorLog*>(log);
  }
  ~Env() {
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
  // Makes and destroys a parser on every call, so the timings and allocation counts include the
  // parser itself. Clearing the stub trace first keeps recorded calls from piling up over the
  // iterations. Returns 0 on success.
  int32_t Parse(const std::string& text) {
    XPSStubTraceClear();
    XPSParser* parser = nullptr;
    int32_t r = XPSParserCreate("Documents/1/Pages/1.fpage", &job, &XPSDesc_FixedPage, &parser);
    if (r != 0) return r;
    r = XPSParseBuffer(parser, text.data(), int32_t(text.size()), 1);
    XPSParserDestroy(parser);
    return r;
  }
};

// Allocations (and growths) one parse makes: the smallest budget that succeeds.
long AllocationsPerParse(Env& env, const std::string& text) {
  // From here on lo is a budget taken to fail and hi the next one to try. Doubling brackets the
  // answer and halving narrows it. If a parse needs 13 allocations, 1, 2, 4 and 8 fail and 16
  // passes; then 12 fails, 14 and 13 pass, and 13 is returned.
  long lo = 0, hi = 1;
  for (;;) {
    KeshHeapFailAfter(env.ctx.heap, hi);
    bool ok = env.Parse(text) == 0;
    KeshHeapFailAfter(env.ctx.heap, -1);
    if (ok) break;
    lo = hi;
    hi *= 2;
  }
  while (lo + 1 < hi) {
    long mid = (lo + hi) / 2;
    KeshHeapFailAfter(env.ctx.heap, mid);
    bool ok = env.Parse(text) == 0;
    KeshHeapFailAfter(env.ctx.heap, -1);
    (ok ? hi : lo) = mid;
  }
  return hi;
}

void BM_ParseFixedPage(benchmark::State& state) {
  Env env;
  const std::string& text = Page();
  for (auto _ : state) {
    if (env.Parse(text) != 0) state.SkipWithError("parse failed");
  }
  // The extra one is the FixedPage root element around the paths.
  state.SetItemsProcessed(int64_t(state.iterations()) * (kPaths + 1));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  long allocations = AllocationsPerParse(env, text);
  state.counters["allocs_per_element"] = double(allocations) / (kPaths + 1);
  state.counters["allocs_per_parse"] = double(allocations);
}
BENCHMARK(BM_ParseFixedPage)->Unit(benchmark::kMillisecond);

}  // namespace
