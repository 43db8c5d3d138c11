// keshoutput's throughput: 10-page A4 jobs at 600 dpi through the page
// manager and the KMWS wrapper into a stream that only counts, per output
// colour-format code; and the halftoning and RGB packing of one A4 band.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/output/counting_stream.h"
#include "filters/output/xps_wrapper.h"
#include "tests/filters/output/fake_store.h"

using namespace keshoutput;
using namespace kesh::render;

namespace {

constexpr DWORD kWidth = 4960;   // A4 at 600 dpi
constexpr DWORD kHeight = 7016;
constexpr DWORD kBand = 128;

// Describes the page for one colour-format code. Code 1 is a single plane of 32-bit pixels with 2
// tag bits each; the other codes give four planes without tags, at 1 bit for 24, 2 bits for 23 and
// 4 bits for 22.
XpsRasterInfo Raster(DWORD code) {
  XpsRasterInfo r{};
  r.header = XpsHeaderFor<XpsRasterInfo>();
  r.colorFormatCode = code;
  r.bitsPerComponent = code == 1 ? 8 : BYTE(code == 24 ? 1 : code == 23 ? 2 : code == 22 ? 4 : 8);
  r.bitsPerPixel = code == 1 ? 32 : r.bitsPerComponent;
  r.planes = code == 1 ? 1 : 4;
  r.xDpi = r.yDpi = 600;
  r.width = kWidth;
  r.height = kHeight;
  r.tagBitsPerPixel = code == 1 ? 2 : 0;
  return r;
}

// Text-like content: mostly paper, with short dense strokes.
void FillBand(std::vector<BYTE>& band, size_t stride, DWORD lines, DWORD planes, DWORD first) {
  // Strokes are written over a zeroed band, so nothing of the previous band shows through between
  // them.
  std::memset(band.data(), 0, band.size());
  for (DWORD p = 0; p < planes; ++p)
    for (DWORD y = 0; y < lines; ++y) {
      if ((first + y) % 40 > 20) continue;
      // Planes are spaced by the lines in this band, not by kBand, so in a shorter last band they
      // move closer together.
      BYTE* row = band.data() + (size_t(p) * lines + y) * stride;
      for (size_t x = (first + y + p * 7) % 97; x < stride; x += 97)
        for (size_t k = 0; k < 30 && x + k < stride; ++k) row[x + k] = BYTE(0xA5 + k);
    }
}

// Each iteration runs a complete job with fresh wrapper and manager objects. Job, document and
// page are started in that order and ended in reverse, with the bands of a page between its start
// and end.
void BM_Job(benchmark::State& state) {
  const DWORD code = DWORD(state.range(0));
  const DWORD colorType = DWORD(state.range(1));
  const int pages = 10;
  kmwstest::FakeStore store;
  store.colorType = colorType;
  store.Int(kItemCopies, 1);
  store.Int(kItemYResolution, 600);
  store.Int(kItemXResolution, 600);
  store.Id(kItemPaperSize, 27);
  store.Id(kItemOrientation, 231);
  store.Id(kItemInputBin, 308);
  const XpsRasterInfo raster = Raster(code);
  // Code 1 needs 4 bytes per pixel, 19840 per row. The planar codes round up to 32-bit words: 620
  // bytes for code 24, 1240 for 23 and 2480 for 22.
  const size_t stride = code == 1 ? size_t(kWidth) * 4 : (size_t(kWidth) * raster.bitsPerComponent + 31) / 32 * 4;
  const DWORD planes = raster.planes;
  std::vector<BYTE> band(stride * kBand * planes);
  // Tags take 2 bits per pixel, 1240 bytes per line. 0x1B is 00 01 10 11 in binary, so
  // neighbouring pixels run through all four tag values.
  std::vector<BYTE> tags((kWidth * 2 + 31) / 32 * 4 * kBand, 0x1B);
  uint64_t bytesIn = 0, bytesOut = 0;
  for (auto _ : state) {
    CountingStream out;
    CKmwsWrapper wrapper(&out);
    // Monochrome jobs get their screens before the job starts, the same set for all three levels.
    // Loading them is part of the measured time.
    if (colorType == kColorTypeMono) {
      ScreenSet set;
      LoadScreenSetResources(nullptr, 1, 600, 600, 0, &set);
      for (DWORD level = 0; level < 3; ++level) wrapper.SetScreenSet(level, set);
    }
    CStateManager stateManager;
    CDocumentManager document;
    CPageManager page;
    XpsDocumentStartInfo doc{XpsHeaderFor<XpsDocumentStartInfo>(), nullptr, nullptr, 1};
    wrapper.StartJob(&store);
    document.Start(&stateManager, &store, &wrapper, &doc);
    for (int p = 0; p < pages; ++p) {
      XpsRasterInfo r = raster;
      XpsPageStartInfo start{XpsHeaderFor<XpsPageStartInfo>(), nullptr, &r, 1, 0};
      page.Start(&stateManager, &store, &wrapper, &start);
      for (DWORD y = 0; y < kHeight; y += kBand) {
        // 7016 lines make 54 full bands and a last one of 104 lines.
        const DWORD lines = std::min(kBand, kHeight - y);
        // The fill depends on the band's position, so it is redone for every band, with the clock
        // stopped to keep it out of the result.
        state.PauseTiming();
        FillBand(band, stride, lines, planes, y);
        state.ResumeTiming();
        XpsBandInfo info{XpsHeaderFor<XpsBandInfo>(), y,      lines,       band.data(), band.size(),
                         stride,                      tags.data(), tags.size(), (kWidth * 2 + 31) / 32 * 4};
        page.Band(&stateManager, &store, &wrapper, &info);
        // Counts the raster bytes handed over, without the tags. A job with code 24 comes to 620 *
        // 7016 * 4 * 10 bytes, about 174 MB.
        bytesIn += stride * lines * planes;
      }
      page.End(&stateManager, &store, &wrapper);
    }
    document.End(&stateManager, &store, &wrapper);
    wrapper.EndJob(&store);
    bytesOut += out.total;
  }
  state.counters["pages/s"] = benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB/s in"] = benchmark::Counter(double(bytesIn) / 1e6, benchmark::Counter::kIsRate);
  // The stream is new in every iteration, so the sum divided by the iterations is the mean output
  // size of one job.
  state.counters["job MB"] = double(bytesOut) / 1e6 / double(state.iterations());
}
// The planar codes run with colour type 11, and code 1 runs with both 10 and 12. A single
// iteration is fixed, since it already covers ten pages.
BENCHMARK(BM_Job)
    ->Args({24, 11})
    ->Args({23, 11})
    ->Args({22, 11})
    ->Args({1, 10})
    ->Args({1, 12})
    ->ArgNames({"code", "colortype"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One A4 band of 32-bit pixels packed to 24 bits, then (monochrome job)
// halftoned: measured through the page manager with a wrapper that writes
// nothing, and through the KMWS wrapper's halftoning.
void BM_PackBand(benchmark::State& state) {
  kmwstest::FakeStore store;
  store.colorType = 10;
  CountingStream out;
  CPs3Wrapper wrapper(&out);
  CStateManager stateManager;
  CPageManager page;
  XpsRasterInfo r = Raster(1);
  XpsPageStartInfo start{XpsHeaderFor<XpsPageStartInfo>(), nullptr, &r, 1, 0};
  page.Start(&stateManager, &store, &wrapper, &start);
  const size_t stride = size_t(kWidth) * 4;
  // With every byte equal, packing the pixels in place leaves the same values behind, so the band
  // needs no refill between iterations.
  std::vector<BYTE> band(stride * kBand, 0x80);
  for (auto _ : state) {
    XpsBandInfo info{XpsHeaderFor<XpsBandInfo>(), 0, kBand, band.data(), band.size(), stride, nullptr, 0, 0};
    page.Band(&stateManager, &store, &wrapper, &info);
    benchmark::DoNotOptimize(band.data());
  }
  // The rate counts the 32-bit input, 19840 * 128 = 2,539,520 bytes per band, not the smaller
  // packed result.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(band.size()));
}
BENCHMARK(BM_PackBand)->Unit(benchmark::kMicrosecond);

// Sends the same band through the page manager to the KMWS wrapper. Unlike in BM_Job, the screens
// are loaded and the page is started once, ahead of the loop, so neither is timed.
void BM_HalftoneBand(benchmark::State& state) {
  kmwstest::FakeStore store;
  store.colorType = 12;
  store.Int(kItemCopies, 1);
  store.Int(kItemYResolution, 600);
  store.Int(kItemXResolution, 600);
  store.Id(kItemPaperSize, 27);
  store.Id(kItemOrientation, 231);
  CountingStream out;
  CKmwsWrapper wrapper(&out);
  ScreenSet set;
  LoadScreenSetResources(nullptr, 1, 600, 600, 0, &set);
  for (DWORD level = 0; level < 3; ++level) wrapper.SetScreenSet(level, set);
  CStateManager stateManager;
  CPageManager page;
  XpsRasterInfo r = Raster(1);
  XpsPageStartInfo start{XpsHeaderFor<XpsPageStartInfo>(), nullptr, &r, 1, 0};
  page.Start(&stateManager, &store, &wrapper, &start);
  const size_t stride = size_t(kWidth) * 4;
  const size_t tagStride = (kWidth * 2 + 31) / 32 * 4;
  std::vector<BYTE> source(stride * kBand);
  // A ramp rising 7 levels every 5 bytes, which repeats after 1280 bytes or 320 pixels, gives the
  // halftoning varied levels.
  for (size_t i = 0; i < source.size(); ++i) source[i] = BYTE(i * 7 / 5);
  std::vector<BYTE> band(source.size());
  std::vector<BYTE> tags(tagStride * kBand, 0x6C);
  for (auto _ : state) {
    state.PauseTiming();
    // The page manager packs the pixels in place, so the band is restored from the source before
    // every call; otherwise later iterations would start from already packed data. The copy is not
    // timed.
    band = source;
    state.ResumeTiming();
    XpsBandInfo info{XpsHeaderFor<XpsBandInfo>(), 0, kBand, band.data(), band.size(), stride, tags.data(), tags.size(),
                     tagStride};
    page.Band(&stateManager, &store, &wrapper, &info);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(band.size()));
}
BENCHMARK(BM_HalftoneBand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
