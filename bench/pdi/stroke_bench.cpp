// Stroking: an A4 page at 600 dpi of 10,000 stroked paths (polylines, curves
// and closed figures; every join and cap; a fifth dashed) through the stroke
// operator into the banded page device; strokes per second, the job heap's
// peak (the page's display list included) and the display list's size.
#include <benchmark/benchmark.h>

#include "bench/pdi/bench_job.h"

#include <cmath>
#include <random>
#include <vector>

#include "core/page/dlpage.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/pdi/pdistroke.h"
#include "platform/heap.h"

namespace {

constexpr int32_t kWidth = 4960, kHeight = 7016;

struct StrokeSpec {
  int32_t kind;  // 0 polyline, 1 curves, 2 closed polygon
  std::vector<PDIPathPoint> points;
  float width;
  // cap runs from 0 to 3 and goes into the line state as 100 plus itself; join is one of 0, 1, 2
  // and 8 and is used as it is.
  int32_t cap, join;
  bool dashed;
  float phase;
};

// The seed is fixed, so both benchmarks stroke the same paths. The order of the draws is part of
// that: adding, dropping or moving one changes the values after it.
std::vector<StrokeSpec> MakeStrokes() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> ux(-50, kWidth + 50), uy(-50, kHeight + 50), u01(0, 1);
  const int32_t joins[] = {0, 1, 2, 8};
  std::vector<StrokeSpec> v;
  for (int i = 0; i < 10000; ++i) {
    StrokeSpec s;
    s.kind = i % 3;
    // The product of two uniform draws favours small values, so small paths outnumber large ones.
    // r runs from 20 to 520 and the points stay within r / 2 of (x, y).
    const float x = ux(rng), y = uy(rng), r = 20 + 500 * u01(rng) * u01(rng);
    // A curve path needs a start point and three more for each segment, so n is 4, 7 or 10; the
    // other kinds take 2 to 11 points.
    const int n = s.kind == 1 ? 1 + 3 * int(1 + rng() % 3) : 2 + int(rng() % 10);
    for (int k = 0; k < n; ++k) s.points.push_back({x + (u01(rng) - 0.5f) * r, y + (u01(rng) - 0.5f) * r});
    s.width = 0.5f + 40 * u01(rng) * u01(rng);
    s.cap = int32_t(rng() % 4);
    s.join = joins[rng() % 4];
    // Five shares no factor with the three kinds, so dashes reach all of them: i = 0 is a
    // polyline, 5 a closed polygon and 10 a curve path.
    s.dashed = i % 5 == 0;
    s.phase = 10 * u01(rng);
    v.push_back(std::move(s));
  }
  return v;
}

// Replaces the state's current path with s, which must have at least one point.
void Build(PDIState* st, const StrokeSpec& s) {
  PDIRnewpath(st);
  PDIRmovetods(st, s.points[0].x, s.points[0].y);
  if (s.kind == 1) {
    // Takes whole segments only: 7 points give k = 1 and k = 4, and k = 7 ends the loop.
    for (size_t k = 1; k + 2 < s.points.size(); k += 3)
      PDIRcurvetods(st, s.points[k].x, s.points[k].y, s.points[k + 1].x, s.points[k + 1].y, s.points[k + 2].x,
                    s.points[k + 2].y);
  } else {
    for (size_t k = 1; k < s.points.size(); ++k) PDIRlinetods(st, s.points[k].x, s.points[k].y);
  }
  if (s.kind == 2) PDIRclosepath(st);
}

void BM_A4Page10kStrokes(benchmark::State& st) {
  PDIBenchJob job;
  PDIState* s = job.state;
  const std::vector<StrokeSpec> strokes = MakeStrokes();
  s->device.pageWidth = kWidth;
  s->device.pageHeight = kHeight;
  s->device.mode = PDI_MODE_PAGE;
  s->device.frameFlags |= 1;
  PDIRinitclip(s);
  const PDIDashEntry dash[4] = {{0, 24}, {0, 12}, {0, 4}, {0, 12}};
  int64_t count = 0, failed = 0, dlBytes = 0;
  for (auto _ : st) {
    // Each iteration draws into a page device of its own, so the time includes making and
    // releasing it, and no display list carries over to the next iteration.
    DLDevice* page = DLPageCreate(s, DLFormatMake(1, 1, false, false, 1), &job.ctx, nullptr, nullptr, nullptr,
                                  kWidth, kHeight, 128, 1);
    if (!page) {
      st.SkipWithError("no page device");
      break;
    }
    s->device.device = page;
    for (const StrokeSpec& k : strokes) {
      s->line.lineWidth = k.width;
      s->line.startCap = s->line.endCap = 100 + k.cap;
      s->line.lineJoin = k.join;
      if (k.dashed) {
        // The pattern is copied because its first word carries the cap of this stroke.
        PDIDashEntry d[4] = {dash[0], dash[1], dash[2], dash[3]};
        d[0].word = k.cap;
        PDIRsetdash(s, k.phase, 4, d, 0);
      } else {
        // The state keeps the dash of the stroke before, so a solid stroke has to set an empty
        // one. The cap goes into the first entry after the call, where the call can't overwrite
        // it.
        PDIRsetdash(s, 0, 0, nullptr, 0);
        s->line.dashArray[0].word = k.cap;
      }
      Build(s, k);
      if (PDIRstroke(s) != 0) {
        // A failed stroke still adds to count, so strokes/s is a rate of attempts.
        ++failed;
        PDIRnewpath(s);
      }
      ++count;
    }
    // Read while the page still exists; the counter reports the last page's size.
    dlBytes = page->operations.DLQueryStats(page, 7);
    // Cleared before the release so that the state isn't left pointing at a freed page.
    s->device.device = nullptr;
    CoreRefRelease(page);
  }
  st.counters["DL bytes"] = double(dlBytes);
  st.counters["strokes/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
  st.counters["failed"] = double(failed);
  st.counters["peak heap MB"] = double(KeshHeapPeakBytes(job.ctx.heap)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_A4Page10kStrokes)->Unit(benchmark::kMillisecond);

// The stroker alone: the same paths into a callback that keeps nothing.
void BM_StrokeOutlinesOnly(benchmark::State& st) {
  PDIBenchJob job;
  PDIState* s = job.state;
  const std::vector<StrokeSpec> strokes = MakeStrokes();
  int64_t count = 0, points = 0;
  // A lambda passed as a plain function pointer can't capture, so the callback reaches the total
  // through a static pointer. It is set on every run because points is a new local each time.
  static int64_t* sink;
  sink = &points;
  for (auto _ : st) {
    for (const StrokeSpec& k : strokes) {
      s->line.lineWidth = k.width;
      s->line.startCap = s->line.endCap = 100 + k.cap;
      s->line.lineJoin = k.join;
      // Dashing is off for every path here, whatever its dashed flag says.
      PDIRsetdash(s, 0, 0, nullptr, 0);
      Build(s, k);
      PDIPathView v{};
      PDIGetPath(s, &v);
      PDIStroke(s, [](PDIState*, const PDIPathPoint*, int32_t n) -> PDIStatus { *sink += n; return 0; }, &v, 0);
      ++count;
    }
  }
  st.counters["strokes/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
  st.counters["points/stroke"] = double(points) / double(count ? count : 1);
}
BENCHMARK(BM_StrokeOutlinesOnly)->Unit(benchmark::kMillisecond);

}  // namespace
