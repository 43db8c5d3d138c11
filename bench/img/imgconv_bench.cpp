// Throughput of the image converters: every member on one unmasked span for
// step cases 1 (unscaled: 1 - 2^-32 per pixel), 17 (reduced along x) and 53
// (rotated and reduced); the dithering members over an A4 page at 600 dpi
// placed at 1.37x, unrotated and at 45 degrees.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/img/img.h"
#include "core/img/imgconv.h"

namespace {

const IMGConverter* const kMembers[] = {&IMG8K8Converter,  &IMG8K1Converter,  &IMG1K1Converter, &IMG8C8PConverter,
                                        &IMG8C1PConverter, &IMG8C8IConverter, &IMG88TConverter};

struct MemberLayout {
  int32_t samples;    // bytes per source pixel (1K1: bits)
  int32_t planes;     // output planes
  int32_t pixelBits;  // output bits per pixel and plane
};
constexpr MemberLayout kLayouts[] = {{1, 1, 8}, {1, 1, 1}, {1, 1, 1}, {4, 4, 8}, {4, 4, 1}, {3, 1, 32}, {4, 1, 32}};

IMGFix Fix(double v) {
  IMGFix f;
  IMGFixFromDouble(v, &f);
  return f;
}

// A source image with its row table and threshold tiles.
struct Source {
  int32_t width, height;
  std::vector<uint8_t> data;
  std::vector<uint8_t*> rows;
  std::vector<uint8_t> tileData;
  IMGImageDesc image{};
  IMGRowState state{};

  Source(int32_t w, int32_t h, const MemberLayout& layout, bool bits) : width(w), height(h) {
    const size_t rowBytes = bits ? size_t(w + 7) / 8 : size_t(w) * size_t(layout.samples);
    data.resize(rowBytes * size_t(h));
    std::mt19937 rng(1);
    for (size_t i = 0; i < data.size(); i += 4) {
      const uint32_t v = rng();
      std::memcpy(&data[i], &v, std::min<size_t>(4, data.size() - i));
    }
    for (int32_t r = 0; r < h; ++r) rows.push_back(data.data() + size_t(r) * rowBytes);
    image.width = w;
    image.height = h;
    image.channels = layout.samples;
    image.flags = IMG_COLOUR;
    image.rows = rows.data();
    for (int i = 0; i < 8; ++i) image.channelMap[i] = uint8_t(i);
    state.image = &image;
    // Four screens of different widths, as a CMYK page has.
    const int32_t widths[4] = {16, 24, 12, 16};
    tileData.resize(4 * 24 * 16);
    for (auto& b : tileData) b = uint8_t(1 + rng() % 255);
    for (int t = 0; t < 4; ++t) state.tiles[t] = IMGThresholdTile{tileData.data() + t * 24 * 16, widths[t], 16};
    state.tileWidthGcd = 4;
  }
};

// Output buffers of one span.
struct Buffers {
  std::vector<std::vector<uint8_t>> planes;
  std::vector<uint32_t> mask;
  Buffers(IMGSpan& span, const MemberLayout& layout, int32_t len, int32_t rows) {
    span.rowBytes = len * layout.pixelBits / 8;
    span.planeCount = int16_t(layout.planes);
    planes.assign(size_t(layout.planes), std::vector<uint8_t>(size_t(span.rowBytes) * size_t(rows)));
    for (int32_t j = 0; j < layout.planes; ++j) span.planes[j] = planes[size_t(j)].data();
    mask.assign(size_t(len / 32) * size_t(rows), 0xFFFFFFFFu);
    span.maskRowBytes = len / 8;
  }
};

// One 1024 x 32 unmasked span of member range(0) at step case range(1).
void BM_StepCase(benchmark::State& bs) {
  const int m = int(bs.range(0)), stepCase = int(bs.range(1));
  const MemberLayout& layout = kLayouts[m];
  Source src(2600, 2600, layout, m == 2);
  const int32_t len = 1024, rows = 32;
  IMGSpan span{};
  span.devX0 = 0;
  span.devX1 = len - 1;
  span.devY0 = 0;
  span.devY1 = rows - 1;
  if (stepCase == 1) {
    span.srcX = Fix(64.5);
    span.srcY = Fix(64.5);
    span.dxPerPixel = IMGFix{0, 0xFFFFFFFFu};
    span.dyPerRow = IMGFix{0, 0xFFFFFFFFu};
  } else if (stepCase == 17) {
    span.srcX = Fix(64.5);
    span.srcY = Fix(64.5);
    span.dxPerPixel = Fix(1.37);
    span.dyPerRow = Fix(1.37);
  } else {
    // 45 degrees, reduced by 1.6.
    const double s = 1.6 * std::sqrt(0.5);
    span.srcX = Fix(1000.5);
    span.srcY = Fix(64.5);
    span.dxPerPixel = Fix(s);
    span.dyPerPixel = Fix(s);
    span.dxPerRow = Fix(-s);
    span.dyPerRow = Fix(s);
  }
  Buffers buffers(span, layout, len, rows);
  src.image.sampleMode = 3;
  for (auto _ : bs) {
    kMembers[m]->renderRows(&src.state, &span, 0);
    benchmark::DoNotOptimize(buffers.planes[0].data());
  }
  bs.SetItemsProcessed(int64_t(bs.iterations()) * len * rows);
  bs.SetLabel(kMembers[m]->name);
}
BENCHMARK(BM_StepCase)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 17, 53}})->Unit(benchmark::kMicrosecond);

// An A4 page at 600 dpi covered by an image placed at 1.37x (range(1) = 0)
// or at 1.37x and 45 degrees about the page centre (range(1) = 1), cut into
// 128 x 128 spans; spans not wholly inside the image carry a mask.
void BM_Page(benchmark::State& bs) {
  const int m = int(bs.range(0));
  const bool rotated = bs.range(1) != 0;
  const MemberLayout& layout = kLayouts[m];
  constexpr int32_t kPageW = 4960, kPageH = 7016, kCell = 128;
  const double scale = 1.37;
  Source src(int32_t(kPageW / scale), int32_t(kPageH / scale), layout, false);
  // Device to source: about the page centre, turned by 45 degrees when asked.
  const double angle = rotated ? M_PI / 4 : 0;
  const double ca = std::cos(angle) / scale, sa = std::sin(angle) / scale;
  const double cx = kPageW / 2.0, cy = kPageH / 2.0, sx0 = src.width / 2.0, sy0 = src.height / 2.0;
  auto toSource = [&](double x, double y, double* sx, double* sy) {
    *sx = ca * (x - cx) + sa * (y - cy) + sx0;
    *sy = -sa * (x - cx) + ca * (y - cy) + sy0;
  };
  const IMGFix dxp = Fix(ca), dyp = Fix(-sa), dxr = Fix(sa), dyr = Fix(ca);
  IMGSpan span{};
  Buffers buffers(span, layout, kCell, kCell);
  int64_t pixels = 0;
  for (auto _ : bs) {
    pixels = 0;
    for (int32_t y0 = 0; y0 < kPageH; y0 += kCell)
      for (int32_t x0 = 0; x0 < kPageW; x0 += kCell) {
        const int32_t y1 = std::min(y0 + kCell, kPageH) - 1;
        span.devX0 = x0;
        span.devX1 = x0 + kCell - 1;
        span.devY0 = y0;
        span.devY1 = y1;
        double sx, sy;
        toSource(x0 + 0.5, y0 + 0.5, &sx, &sy);
        span.srcX = Fix(sx);
        span.srcY = Fix(sy);
        span.dxPerPixel = dxp;
        span.dyPerPixel = dyp;
        span.dxPerRow = dxr;
        span.dyPerRow = dyr;
        bool inside = true;
        for (int c = 0; c < 4; ++c) {
          toSource(c & 1 ? span.devX1 + 0.5 : x0 + 0.5, c & 2 ? y1 + 0.5 : y0 + 0.5, &sx, &sy);
          inside = inside && sx >= 1 && sy >= 1 && sx < src.width - 1 && sy < src.height - 1;
        }
        if (inside) {
          span.mask = nullptr;
        } else {
          std::fill(buffers.mask.begin(), buffers.mask.end(), 0xFFFFFFFFu);
          span.mask = buffers.mask.data();
        }
        kMembers[m]->renderRows(&src.state, &span, 0);
        pixels += int64_t(kCell) * (y1 - y0 + 1);
      }
    benchmark::DoNotOptimize(buffers.planes[0].data());
  }
  bs.SetItemsProcessed(int64_t(bs.iterations()) * pixels);
  bs.SetLabel(std::string(kMembers[m]->name) + (rotated ? " 45deg" : " unrotated"));
}
BENCHMARK(BM_Page)->ArgsProduct({{1, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
