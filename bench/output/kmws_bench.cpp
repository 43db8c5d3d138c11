// Throughput of the KMWS coders and record writers on A4 (600 dpi) data.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/output/counting_stream.h"
#include "filters/output/cmr.h"
#include "filters/output/kmws.h"

namespace {

// Text-like: long runs of paper with short dense strokes. Photo-like: noisy
// smooth gradients, few repeats.
std::vector<BYTE> MakeLine(size_t n, bool photo, uint32_t seed) {
  // The generator starts from the given seed, so the same arguments give the same bytes in every
  // run and timings compare like with like.
  std::mt19937 rng(seed);
  std::vector<BYTE> line(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // Photo bytes climb 3 levels every 7 bytes with noise of 0 to 8 on top, and wrap at 256. Text
    // bytes are dense for the first 40 of every 200 and zero for the other 160; about three in
    // four dense bytes are 0xFF and the rest are random.
    if (photo)
      line[i] = static_cast<BYTE>((i * 3 / 7 + rng() % 9) & 0xFF);
    else
      line[i] = (i / 40) % 5 == 0 ? static_cast<BYTE>(rng() % 4 ? 0xFF : rng()) : 0;
  }
  return line;
}

// Times the size estimate and the compression of one line together, so the reported rate covers
// both calls while counting the line's bytes once.
void BM_CompressLine(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const bool photo = state.range(1) != 0;
  const std::vector<BYTE> line = MakeLine(n, photo, 1);
  // Twice the input plus 64 bytes leaves room for a line that grows when coded: 620 bytes get a
  // 1304-byte buffer. The end pointer passed below is one past its last byte.
  std::vector<BYTE> out(n * 2 + 64);
  for (auto _ : state) {
    const uint32_t need = cmrEstimateLine(line.data(), static_cast<uint32_t>(n));
    int32_t got = cmrCompressLine(line.data(), static_cast<uint32_t>(n), out.data(), out.data(), out.data() + out.size());
    benchmark::DoNotOptimize(need);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  state.SetLabel(photo ? "photo" : "text");
}
// The lengths are a 4960-pixel line at 1, 4 and 8 bits per pixel: 620, 2480 and 4960 bytes. With
// the two kinds of content that makes six runs.
BENCHMARK(BM_CompressLine)->ArgsProduct({{620, 2480, 4960}, {0, 1}});

// Builds packed 24-bit rows without padding. A sample rises by 1 every 20 pixels and every line
// and by 60 per channel, plus noise of 0 to 4: x = 40, y = 3, k = 1 gives 65 to 69.
std::vector<BYTE> RgbBand(uint32_t width, uint32_t lines) {
  std::vector<BYTE> band(static_cast<size_t>(width) * 3 * lines);
  std::mt19937 rng(3);
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k)
        band[(static_cast<size_t>(y) * width + x) * 3 + k] = static_cast<BYTE>((x / 20 + y + k * 60 + rng() % 5) & 0xFF);
  return band;
}

void BM_CompressBand(benchmark::State& state) {
  const uint32_t width = 4960, lines = 128;
  const std::vector<BYTE> band = RgbBand(width, lines);
  // The output is as large as the input, 4960 * 3 * 128 = 1,904,640 bytes, and each iteration
  // writes from its start again.
  std::vector<BYTE> out(band.size());
  for (auto _ : state) {
    int32_t got = cmrCompressBand(band.data(), width * 3, width * 3, lines, out.data(), 1, out.data(),
                                  out.data() + out.size());
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(band.size()));
}
BENCHMARK(BM_CompressBand);

// One A4 band of 128 lines in each StretchBlt format.
void BM_StretchBlt(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  // A format other than the three tested here falls through to 24 bits, which is what the
  // registered RGB24 case relies on.
  const unsigned bits = format == KMWS_RASTER_1BPP ? 1 : format == KMWS_RASTER_4BPP ? 4 : format == KMWS_RASTER_8BPP ? 8 : 24;
  // Rows are rounded up to whole 32-bit words: 620 bytes at 1 bit, 2480 at 4, 4960 at 8 and 14880
  // at 24. The last equals width * 3, so the unpadded rows of RgbBand fill the band exactly.
  const uint32_t width = 4960, lines = 128, stride = ((width * bits + 31) / 32) * 4;
  std::vector<BYTE> band(static_cast<size_t>(stride) * lines);
  if (bits == 24) {
    band = RgbBand(width, lines);
  } else {
    for (uint32_t y = 0; y < lines; ++y) {
      // The line number is the seed, so the noise differs from line to line while the strokes stay
      // in the same columns.
      const std::vector<BYTE> line = MakeLine(stride, false, y);
      std::copy(line.begin(), line.end(), band.begin() + static_cast<std::ptrdiff_t>(y) * stride);
    }
  }
  CountingStream stream;
  OutPageRecord page{};
  for (auto _ : state) {
    BOOL ok = SendStretchBltCmd(&stream, &page, format, width, lines, bits == 24 ? width * 3 : stride, width, lines,
                                band.data(), bits == 24);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(band.size()));
}
BENCHMARK(BM_StretchBlt)->Arg(KMWS_RASTER_1BPP)->Arg(KMWS_RASTER_4BPP)->Arg(KMWS_RASTER_8BPP)->Arg(KMWS_RASTER_RGB24);

// One A4 CMYK band of 128 lines at 1, 2, 4 and 8 bits per sample.
void BM_BitBlt(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  // The argument is a depth code and not a bit count: 1 stands for 1 bit, 20 for 2 bits, 2 for 4
  // bits, and the remaining code, 3, for 8 bits.
  const unsigned bits = depth == 1 ? 1 : depth == 20 ? 2 : depth == 2 ? 4 : 8;
  const uint32_t width = 4960, lines = 128, stride = ((width * bits + 31) / 32) * 4;
  // Four planes lie back to back, each stride * lines bytes. At 2 bits the stride is 1240, so a
  // plane takes 158,720 bytes.
  std::vector<BYTE> planes(static_cast<size_t>(stride) * lines * 4);
  for (uint32_t y = 0; y < lines * 4; ++y) {
    // Text-like and photo-like lines alternate, so each plane mixes both. Since y runs on through
    // the planes, no two lines share a seed.
    const std::vector<BYTE> line = MakeLine(stride, y % 2 == 1, y);
    std::copy(line.begin(), line.end(), planes.begin() + static_cast<std::ptrdiff_t>(y) * stride);
  }
  const size_t plane = static_cast<size_t>(stride) * lines;
  CountingStream stream;
  OutPageRecord page{};
  for (auto _ : state) {
    // The fourth plane of the buffer is passed first, then the first three in order.
    BOOL ok = SendBitBltCmd(&stream, &page, depth, width, lines, stride, planes.data() + 3 * plane, planes.data(),
                            planes.data() + plane, planes.data() + 2 * plane);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(planes.size()));
}
BENCHMARK(BM_BitBlt)->Arg(1)->Arg(20)->Arg(2)->Arg(3);

}  // namespace
