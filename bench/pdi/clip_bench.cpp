// Clip intersection benchmarks: the 300-tooth comb, which restarts with the
// axes exchanged, and a circle against a star as an ordinary clip.
#include <benchmark/benchmark.h>

#include "bench/pdi/bench_job.h"

#include <cmath>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdimem.h"
#include "core/pm/pm.h"
#include "platform/heap.h"

namespace {

using Job = PDIBenchJob;

// Each tooth advances x by 1.5 + 1.25 = 2.75, values a float holds exactly, so no error builds up.
// With 300 teeth x ends at 825, and the closing lines add one more tooth up to 826.5.
PDIPoly* Comb(PMContext* m, int teeth) {
  PDIPoly* p = PDIPolyNew(m, PDI_POLY_MEMORY);
  float x = 0, w = 1.5f, gap = 1.25f, h = 200;
  PDIPolyMoveTo(m, p, 0, h + 20);
  for (int i = 0; i < teeth; ++i) {
    PDIPolyLineTo(m, p, x, 0);
    PDIPolyLineTo(m, p, x + w, 0);
    PDIPolyLineTo(m, p, x + w, h);
    PDIPolyLineTo(m, p, x + w + gap, h);
    x += w + gap;
  }
  PDIPolyLineTo(m, p, x, 0);
  PDIPolyLineTo(m, p, x + w, 0);
  PDIPolyLineTo(m, p, x + w, h + 20);
  return p;
}

// Wider than the 300-tooth comb on both sides, with its lower edge below y = 220. Only the slanted
// edge from y = 50 to 20 meets the comb, cutting both sides of every tooth.
PDIPoly* Quad(PMContext* m) {
  PDIPoly* p = PDIPolyNew(m, PDI_POLY_MEMORY);
  PDIPolyMoveTo(m, p, -10, 50);
  PDIPolyLineTo(m, p, 900, 20);
  PDIPolyLineTo(m, p, 880, 300);
  PDIPolyLineTo(m, p, -5, 260);
  return p;
}

PDIPoly* Star(PMContext* m, float cx, float cy, float r, int points, int step) {
  PDIPoly* p = PDIPolyNew(m, PDI_POLY_MEMORY);
  for (int i = 0; i < points; ++i) {
    // The remainder keeps the angle within one turn. Step 1 walks round the circle; step 37 of 101
    // visits 0, 37, 74, 10 and so on, reaching every point once because 101 is prime.
    double a = 2 * M_PI * double(i * step % points) / points;
    float x = cx + r * float(std::cos(a)), y = cy + r * float(std::sin(a));
    if (i == 0) PDIPolyMoveTo(m, p, x, y);
    else PDIPolyLineTo(m, p, x, y);
  }
  return p;
}

void Run(benchmark::State& st, PDIPoly* (*clipPoly)(PMContext*), PDIPoly* (*path)(PMContext*), int32_t rule) {
  Job job;
  PMContext* m = job.state->memory;
  PDIPoly* shape = path(m);
  PDIPoly* base = clipPoly(m);
  int64_t points = 0;
  for (auto _ : st) {
    PDIClip* c = PDIClipNew(m, -2000, -2000, 6000, 6000);
    // The clip gets a fresh copy each time, so every iteration starts from the same polygon. The
    // copy is timed too.
    c->polygon = PDIPolyCopy(m, base, PDI_POLY_MEMORY);
    int32_t rc = PDIClipIntersect(m, shape, c, rule, 0);
    benchmark::DoNotOptimize(rc);
    // An intersection that leaves no polygon counts as zero points.
    for (PDIPolyPoint* n = c->polygon ? c->polygon->first : nullptr; n; n = n->next) ++points;
    PDIClipFree(job.state, &c);
  }
  st.counters["intersections/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
  st.counters["result points"] = double(points) / double(st.iterations());
  // Both polygons must go before job, whose destructor destroys their heap.
  PDIPolyFree(&shape);
  PDIPolyFree(&base);
}

void BM_ClipComb300(benchmark::State& st) {
  Run(st, Quad, [](PMContext* m) { return Comb(m, 300); }, 0);
}
BENCHMARK(BM_ClipComb300)->Unit(benchmark::kMillisecond);

void BM_ClipCircleStar(benchmark::State& st) {
  // Each star edge passes about 183 from the centre and ends at 450, so it crosses the circle of
  // radius 400 twice.
  Run(st, [](PMContext* m) { return Star(m, 500, 500, 400, 720, 1); },
      [](PMContext* m) { return Star(m, 500, 500, 450, 101, 37); }, 1);
}
BENCHMARK(BM_ClipCircleStar)->Unit(benchmark::kMillisecond);

}  // namespace
