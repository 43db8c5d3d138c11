// Filling: an A4 page at 600 dpi of 10,000 mixed paths (polygons, stars,
// ellipses and curves) under rectangular and polygon clips, recorded by the
// banded page device; and the arena against the heap for a fill's records.
#include <benchmark/benchmark.h>

#include "bench/pdi/bench_job.h"

#include <cmath>
#include <random>
#include <vector>

#include "core/page/dlpage.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdifill.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdipath.h"
#include "core/pm/pm.h"
#include "platform/heap.h"

namespace {

constexpr int32_t kWidth = 4960, kHeight = 7016;

// Spans of a fill reach the device merged into trapezoid runs.
struct Job : PDIBenchJob {
  Job() { state->device.frameFlags |= 1; }
};

// One path of the page, as flattened polygons made once up front.
struct PagePath {
  PDIPoly* poly;
  int32_t clip;  // index into the clips
  int32_t rule;
};

PDIPoly* Flattened(PDIState* s) {
  PDIPathView view;
  PDIGetPath(s, &view);
  PDIPoly* p = PDIPathToPoly(s, &view, PDI_POLY_MEMORY);
  PDIRnewpath(s);
  return p;
}

std::vector<PagePath> MakePage(Job& job, std::vector<PDIClip*>& clips) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> ux(-100, kWidth + 100), uy(-100, kHeight + 100), size(8, 600), u01(0, 1);
  PDIState* s = job.state;
  // Clips: the page, three rectangles, three polygons.
  clips.push_back(PDIClipNew(&job.ctx, 0, 0, kWidth - 1, kHeight - 1));
  for (int i = 0; i < 3; ++i) clips.push_back(PDIClipNew(&job.ctx, 300 + 900 * i, 500 + 1800 * i, 3500 + 400 * i, 3000 + 1800 * i));
  for (int i = 0; i < 3; ++i) {
    PDIClip* c = PDIClipNew(&job.ctx, 0, 0, kWidth - 1, kHeight - 1);
    PDIRellipse(s, 1200.0f + 1300 * i, 1500.0f + 2000 * i, 1100, 1400);
    c->polygon = Flattened(s);
    c->shape = 2;
    clips.push_back(c);
  }
  std::vector<PagePath> paths;
  for (int i = 0; i < 10000; ++i) {
    const float x = ux(rng), y = uy(rng), r = size(rng);
    switch (i % 4) {
      case 0: {  // random polygon
        const int n = 3 + int(rng() % 12);
        for (int k = 0; k < n; ++k) {
          const float px = x + (u01(rng) - 0.5f) * r, py = y + (u01(rng) - 0.5f) * r;
          k ? PDIRlinetods(s, px, py) : PDIRmovetods(s, px, py);
        }
        PDIRclosepath(s);
        break;
      }
      case 1: {  // star
        const int n = 5 + int(rng() % 6);
        for (int k = 0; k < 2 * n; ++k) {
          const double a = k * M_PI / n, rr = (k & 1) ? r * 0.4 : r * 0.5;
          const float px = float(x + rr * std::cos(a)), py = float(y + rr * std::sin(a));
          k ? PDIRlinetods(s, px, py) : PDIRmovetods(s, px, py);
        }
        PDIRclosepath(s);
        break;
      }
      case 2:  // ellipse
        PDIRellipse(s, x, y, r * 0.5f, r * 0.3f);
        break;
      default:  // a closed curve
        PDIRmovetods(s, x, y);
        PDIRcurvetods(s, x + r, y - r * 0.5f, x + r, y + r, x + r * 0.2f, y + r * 0.7f);
        PDIRclosepath(s);
    }
    paths.push_back({Flattened(s), int32_t(rng() % clips.size()), int32_t(rng() % 2)});
  }
  return paths;
}

void BM_A4Page10kPaths(benchmark::State& st) {
  Job job;
  std::vector<PDIClip*> clips;
  std::vector<PagePath> paths = MakePage(job, clips);
  int64_t dlBytes = 0, fills = 0;
  for (auto _ : st) {
    DLDevice* page = DLPageCreate(job.state, DLFormatMake(1, 1, false, false, 1), &job.ctx, nullptr, nullptr,
                                  nullptr, kWidth, kHeight, 128, 1);
    if (!page) {
      st.SkipWithError("no page device");
      break;
    }
    job.state->device.device = page;
    for (const PagePath& p : paths) {
      PDIPoly* copy = PDIPolyCopy(&job.ctx, p.poly, PDI_POLY_ARENA);
      PDIFillPath(job.state, copy, clips[size_t(p.clip)], p.rule, 1);
      PDIPolyFree(&copy);
      PDIArenaReset();
      ++fills;
    }
    dlBytes = page->operations.DLQueryStats(page, 7);
    job.state->device.device = nullptr;
    CoreRefRelease(page);
  }
  st.counters["fills/s"] = benchmark::Counter(double(fills), benchmark::Counter::kIsRate);
  st.counters["DL bytes"] = double(dlBytes);
  for (PagePath& p : paths) PDIPolyFree(&p.poly);
  for (PDIClip* c : clips) PDIClipFree(job.state, &c);
}
BENCHMARK(BM_A4Page10kPaths)->Unit(benchmark::kMillisecond);

// The records one fill of a 200-point polygon makes (vertices, edge table,
// span runs), from the arena or from the heap.
template <bool Arena>
void BM_FillWorkingSet(benchmark::State& st) {
  Job job;
  std::vector<std::pair<void*, size_t>> blocks;
  for (auto _ : st) {
    blocks.clear();
    auto take = [&](size_t n) {
      void* b = Arena ? PDIArenaAlloc(&job.ctx, n) : CoreAlloc(&job.ctx, n, PM_HERE);
      blocks.push_back({b, n});
    };
    for (int i = 0; i < 200; ++i) take(sizeof(PDIFillVertex));
    take(sizeof(PDIEdgeTable));
    for (int i = 0; i < 40; ++i) take(sizeof(PDISpanRun));
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      if (Arena)
        PDIArenaFree(it->first, it->second);
      else
        CoreFree(it->first);
    }
    if (Arena) PDIArenaReset();
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * 241);
}
BENCHMARK(BM_FillWorkingSet<true>)->Name("BM_FillWorkingSet/arena");
BENCHMARK(BM_FillWorkingSet<false>)->Name("BM_FillWorkingSet/heap");

}  // namespace
