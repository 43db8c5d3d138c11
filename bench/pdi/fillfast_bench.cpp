// The fast scan filler against the general filler on an A4 page at 600 dpi:
// 10,000 mixed polygons and curves filled through PDIRfill into the banded
// page (fills per second) and into a null device (peak heap bytes of the
// fills); and the probe devices over the same paths: insideness tests with
// the point inside and outside the paths, hatch records at spacing 4.
#include <benchmark/benchmark.h>

#include "bench/pdi/bench_job.h"

#include <cmath>
#include <random>
#include <vector>

#include "core/page/dlpage.h"
#include "core/page/dlprobe.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "platform/heap.h"

namespace {

constexpr int32_t kWidth = 4960, kHeight = 7016;

struct Seg {
  uint8_t op;  // 1 move, 2 line, 3 curve, 4 close
  float v[6];
};
struct PagePath {
  std::vector<Seg> segs;
  float cx, cy;  // a point inside (the middle of a star, ellipse or curve's hull)
};

// Paths lie inside the page: the fast filler does not clip.
std::vector<PagePath> MakePaths() {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> ux(400, kWidth - 400), uy(400, kHeight - 400), size(8, 600), u01(0, 1);
  std::vector<PagePath> paths;
  for (int i = 0; i < 10000; ++i) {
    const float x = ux(rng), y = uy(rng), r = size(rng);
    PagePath p{{}, x, y};
    switch (i % 4) {
      case 0: {  // random polygon around (x, y)
        const int n = 3 + int(rng() % 12);
        for (int k = 0; k < n; ++k) {
          const double a = 2 * M_PI * k / n, rr = r * (0.2 + 0.3 * u01(rng));
          p.segs.push_back({uint8_t(k ? 2 : 1), {float(x + rr * std::cos(a)), float(y + rr * std::sin(a))}});
        }
        p.segs.push_back({4, {}});
        break;
      }
      case 1: {  // star
        const int n = 5 + int(rng() % 6);
        for (int k = 0; k < 2 * n; ++k) {
          const double a = k * M_PI / n, rr = (k & 1) ? r * 0.4 : r * 0.5;
          p.segs.push_back({uint8_t(k ? 2 : 1), {float(x + rr * std::cos(a)), float(y + rr * std::sin(a))}});
        }
        p.segs.push_back({4, {}});
        break;
      }
      case 2: {  // ellipse of four curves
        const float a = r * 0.5f, b = r * 0.3f, k = 0.5523f;
        p.segs.push_back({1, {x + a, y}});
        p.segs.push_back({3, {x + a, y + b * k, x + a * k, y + b, x, y + b}});
        p.segs.push_back({3, {x - a * k, y + b, x - a, y + b * k, x - a, y}});
        p.segs.push_back({3, {x - a, y - b * k, x - a * k, y - b, x, y - b}});
        p.segs.push_back({3, {x + a * k, y - b, x + a, y - b * k, x + a, y}});
        p.segs.push_back({4, {}});
        break;
      }
      default:  // a closed curve
        p.segs.push_back({1, {x, y}});
        p.segs.push_back({3, {x + r * 0.5f, y - r * 0.25f, x + r * 0.5f, y + r * 0.5f, x + r * 0.1f, y + r * 0.35f}});
        p.segs.push_back({4, {}});
        p.cx = x + r * 0.3f;
        p.cy = y + r * 0.15f;
    }
    paths.push_back(std::move(p));
  }
  return paths;
}

const std::vector<PagePath>& Paths() {
  static const std::vector<PagePath> paths = MakePaths();
  return paths;
}

void Build(PDIState* s, const PagePath& p) {
  for (const Seg& g : p.segs) {
    switch (g.op) {
      case 1: PDIRmovetods(s, g.v[0], g.v[1]); break;
      case 2: PDIRlinetods(s, g.v[0], g.v[1]); break;
      case 3: PDIRcurvetods(s, g.v[0], g.v[1], g.v[2], g.v[3], g.v[4], g.v[5]); break;
      default: PDIRclosepath(s);
    }
  }
}

// A job in device mode `mode` over the A4 page, span merging on.
struct Job : PDIBenchJob {
  explicit Job(int32_t mode) {
    PDIframedevice(state, [](PDIState*, PDIFrameCallbacks*) { return 1; });
    state->device.mode = mode;
    const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    PDIdimensions(state, kWidth, kHeight, 0, &identity, nullptr);
  }
};

// Fills every path with the given path flags: 6 tries the fast filler, 2 is
// the general filler under the same (centre) rule.
int64_t FillAll(PDIState* s, int32_t flags) {
  for (const PagePath& p : Paths()) {
    Build(s, p);
    PDIMarkPath(s, flags);
    PDIRfill(s);
  }
  return int64_t(Paths().size());
}

template <int32_t Flags>
void BM_FillA4Page(benchmark::State& st) {
  Job job(PDI_MODE_PAGE);
  int64_t fills = 0;
  for (auto _ : st) {
    DLDevice* page = DLPageCreate(job.state, DLFormatMake(1, 1, false, false, 1), &job.ctx, nullptr, nullptr,
                                  nullptr, kWidth, kHeight, 128, 1);
    if (!page) {
      st.SkipWithError("no page device");
      break;
    }
    job.state->device.device = page;
    fills += FillAll(job.state, Flags);
    job.state->device.device = nullptr;
    CoreRefRelease(page);
  }
  st.counters["fills/s"] = benchmark::Counter(double(fills), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillA4Page<6>)->Name("BM_FillA4Page/fast")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillA4Page<2>)->Name("BM_FillA4Page/general")->Unit(benchmark::kMillisecond);

// The fillers' own memory: a null device keeps nothing, so the heap's peak
// above the job's start is what the fills took at most.
template <int32_t Flags>
void BM_FillPeakBytes(benchmark::State& st) {
  Job job(3);  // any other mode: a null device
  PDICreateDevice(job.state);
  const size_t base = KeshHeapBytesInUse(job.ctx.heap);
  int64_t fills = 0;
  for (auto _ : st) fills += FillAll(job.state, Flags);
  st.counters["fills/s"] = benchmark::Counter(double(fills), benchmark::Counter::kIsRate);
  st.counters["peak bytes"] = double(KeshHeapPeakBytes(job.ctx.heap) - base);
}
BENCHMARK(BM_FillPeakBytes<6>)->Name("BM_FillPeakBytes/fast")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillPeakBytes<2>)->Name("BM_FillPeakBytes/general")->Unit(benchmark::kMillisecond);

// One insideness test per path: the point inside it, or off every path.
template <bool Inside>
void BM_Insideness(benchmark::State& st) {
  Job job(PDI_MODE_INSIDE);
  auto* probe = reinterpret_cast<DLInsideness*>(job.state->device.device);
  if (!probe) {
    st.SkipWithError("no insideness device");
    return;
  }
  int64_t tests = 0, hits = 0;
  for (auto _ : st) {
    for (const PagePath& p : Paths()) {
      probe->hit = 0;
      probe->pointX = Inside ? int32_t(p.cx) : 10;
      probe->pointY = Inside ? int32_t(p.cy) : 10;
      job.state->interrupt = 0;
      Build(job.state, p);
      PDIRfill(job.state);
      hits += probe->hit;
      ++tests;
    }
  }
  st.counters["tests/s"] = benchmark::Counter(double(tests), benchmark::Counter::kIsRate);
  st.counters["hit share"] = tests ? double(hits) / double(tests) : 0.0;
}
BENCHMARK(BM_Insideness<true>)->Name("BM_Insideness/inside")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insideness<false>)->Name("BM_Insideness/outside")->Unit(benchmark::kMillisecond);

void BM_HatchSpacing4(benchmark::State& st) {
  Job job(PDI_MODE_HATCH);
  auto* h = reinterpret_cast<DLHatch*>(job.state->device.device);
  if (!h) {
    st.SkipWithError("no hatch device");
    return;
  }
  constexpr int32_t kRecords = 1 << 20;
  h->spacing = 4.0f;
  h->records = static_cast<DLHatchRecord*>(
      PMAlloc(&job.ctx, sizeof(DLHatchRecord) * kRecords, PM_CLASS_DISPLAY, PM_HERE));
  int64_t records = 0;
  for (auto _ : st) {
    for (const PagePath& p : Paths()) {
      // Records of one path at a time, as a client would read them.
      h->recordsEnd = h->records;
      h->capacity = kRecords;
      Build(job.state, p);
      PDIRfill(job.state);
      records += h->recordsEnd - h->records;
    }
  }
  st.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HatchSpacing4)->Unit(benchmark::kMillisecond);

}  // namespace
