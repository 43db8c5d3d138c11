// Abbreviated-geometry parsing throughput: texts of lines, curves and arcs
// parsed into figure chains (bytes of text per second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/pdi/pdigstate.h"
#include "core/pm/pm.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_geometry.h"
#include "core/xps/xps_job.h"
#include "platform/heap.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace {

// Times the geometry and rectangle parsers on a bare job, without a page or drawing. Env supplies
// what the parser reaches through its job: a memory context on a private heap and a graphics
// state, taken down in reverse order because the state lives on that context. Text builds
// repeatable input before the clock starts, and each parsed figure chain is released inside the
// timed loop, so the figures include freeing it.
struct Env {
  PMContext ctx{};
  XPSJob job{};
  XPSParser parser{};
  PDIState* state = nullptr;
  Env() {
    ctx.heap = HeapCreate(0, 0, 0);
    PMContextInit(&ctx);
    PMContextSetup(&ctx);
    job.memoryContext = &ctx;
    job.schemaHandlers = XPSStubSchemaHandlers();
    state = PDICreateState(&ctx);
    state->contextKind = 6;
    PDIGStateInit(state);
    PDIRprolog(state, 1000, 0, nullptr);
    job.pdiState = state;
    parser.job = &job;
  }
  ~Env() {
    PDIRepilog(state);
    PDIGStateTerm(state);
    PDIDestroyState(state);
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
};

// About `bytes` of geometry text: figures of the given kind.
std::string Text(size_t bytes, int kind) {
  std::string s;
  char b[160];
  for (int i = 0; s.size() < bytes; ++i) {
    // The two periods share no factor, so a start point returns only after 97 * 89 = 8633 figures.
    // For i = 100, x is 3 * 3.25 = 9.75 and y is 11 * 2.5 = 27.5.
    const double x = (i % 97) * 3.25, y = (i % 89) * 2.5;
    switch (kind) {
      case 0:  // polylines
        snprintf(b, sizeof b, "M %g,%g L %g,%g %g,%g %g,%g %g,%g Z ", x, y, x + 10, y, x + 10, y + 10.5, x, y + 10.5,
                 x + 5.125, y + 5.75);
        break;
      case 1:  // curves, relative and smooth
        snprintf(b, sizeof b, "M %g,%g c 1.5,2.5 3.5,2.5 5,0 s 3.5,-2.5 5,0 q 2,3 4,0 ", x, y);
        break;
      default:  // arcs
        snprintf(b, sizeof b, "M %g,%g A 10,5 30 0 1 %g,%g a 4,4 0 1 0 8,0 ", x, y, x + 12, y + 3);
        break;
    }
    // Whole figures are appended until the size is reached, so the text may run past it by part of
    // a figure.
    s += b;
  }
  return s;
}

void BM_AbbreviatedGeometry(benchmark::State& st) {
  Env env;
  const std::string text = Text(size_t(st.range(0)), int(st.range(1)));
  for (auto _ : st) {
    XPSPathFigure* g = nullptr;
    if (XPSAbbrGeomToGeometry(text.c_str(), &env.parser, &g) != 0) {
      st.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(g);
    XPSRelease(g);
  }
  // Uses the real text length, which can exceed the requested size.
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(text.size()));
  st.SetLabel(st.range(1) == 0 ? "lines" : st.range(1) == 1 ? "curves" : "arcs");
}
// Three 64 KiB texts compare the kinds; the 256-byte one shows the fixed cost of a call.
BENCHMARK(BM_AbbreviatedGeometry)->Args({64 << 10, 0})->Args({64 << 10, 1})->Args({64 << 10, 2})->Args({256, 0});

void BM_ParseRect(benchmark::State& st) {
  Env env;
  XPSRectValue r{};
  const char* text = "0.5,12.25,1024.75,768";
  for (auto _ : st) {
    XPSParseRect(&env.parser, text, &r);
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(strlen(text)));
}
BENCHMARK(BM_ParseRect);

}  // namespace
