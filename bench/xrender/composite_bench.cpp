// Compositing routines on a page-wide span (4960 pixels): every row, alpha
// forms 0, 2 and 4, constant colour and colour row, for the three 8-bit
// members and the 16-bit one (member argument 16: DLXRender3c16, three
// components of two bytes); the plain fill of constant opacity 255; the
// blending entries with three blend modes. Pixels per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/xrender/dlxcomposite.h"
#include "core/xrender/dlxrender.h"

namespace {

constexpr int kWidth = 4960;
constexpr int kWide = 16;  // the member argument of DLXRender3c16

const DLXCompositeTable* TableOf(int member) {
  switch (member) {
    case 1: return &DLXRender1c8CompositeTable();
    case 3: return &DLXRender3c8CompositeTable();
    case kWide: return &DLXRender3c16CompositeTable();
    default: return &DLXRender4c8CompositeTable();
  }
}
const DLXBlendTable& BlendsOf(int member) {
  switch (member) {
    case 1: return DLXRender1c8BlendTable();
    case 3: return DLXRender3c8BlendTable();
    case kWide: return DLXRender3c16BlendTable();
    default: return DLXRender4c8BlendTable();
  }
}

struct Setup {
  int n;  // bytes of a colour pixel
  std::vector<uint8_t> color, alpha, shape, backdropColor, backdropAlpha, source, opacity, shapes;
  std::unique_ptr<DLXRender> record = std::make_unique<DLXRender>();

  Setup(int member, int constantOpacity) : n(member == kWide ? 6 : member) {
    std::mt19937 rng(1);
    auto fill = [&](std::vector<uint8_t>& v, size_t size) {
      v.resize(size);
      for (auto& b : v) b = (uint8_t)rng();
    };
    fill(color, (size_t)kWidth * n);
    fill(alpha, kWidth);
    fill(shape, kWidth);
    fill(backdropColor, (size_t)kWidth * n);
    fill(backdropAlpha, kWidth);
    fill(source, (size_t)kWidth * n);
    fill(shapes, kWidth);
    fill(opacity, kWidth);
    // Opacity never above shape, as the span generator hands them out.
    for (int i = 0; i < kWidth; ++i) opacity[i] = (uint8_t)(opacity[i] % (shapes[i] + 1));
    opacity[0] = (uint8_t)constantOpacity;
    shapes[0] = 255;
    DLXRender* r = record.get();
    DLXRenderRaster(r)->planeCount = 3;
    DLXRenderPlane(r, DLX_COLOR_PLANE)->data = color.data();
    DLXRenderPlane(r, DLX_ALPHA_PLANE)->data = alpha.data();
    DLXRenderPlane(r, DLX_SHAPE_PLANE)->data = shape.data();
    r->backdropColor = backdropColor.data();
    r->backdropAlpha = backdropAlpha.data();
    r->spanLength = kWidth;
  }

  void Run(DLXCompositeFn fn) {
    DLXRender* r = record.get();
    r->colorPointer = source.data();
    r->alphaSpan.opacityPointer = opacity.data();
    r->alphaSpan.shapePointer = shapes.data();
    fn(r);
  }
};

// Arguments: components, row, form, colour row (0 constant, 1 per pixel).
void BM_Composite(benchmark::State& state) {
  int n = (int)state.range(0), row = (int)state.range(1), form = (int)state.range(2);
  bool pixels = state.range(3) != 0;
  Setup s(n, 128);
  DLXCompositeFn fn =
      TableOf(n)->entries[row * DLX_COMPOSITE_ROW_ENTRIES + (pixels ? DLX_COMPOSITE_SOURCE_ROW : 0) + form];
  state.SetLabel(DLXCompositeName(fn));
  for (auto _ : state) {
    s.Run(fn);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_Composite)->ArgsProduct({{1, 3, 4, kWide}, {0, 1, 2, 3}, {0, 2, 4}, {0, 1}});

// Constant opacity 255: the plain fill of the colour, or copy of the row.
void BM_CompositeOpaque(benchmark::State& state) {
  int n = (int)state.range(0);
  bool pixels = state.range(1) != 0;
  Setup s(n, 255);
  DLXCompositeFn fn = TableOf(n)->entries[2 * DLX_COMPOSITE_ROW_ENTRIES + (pixels ? DLX_COMPOSITE_SOURCE_ROW : 0)];
  state.SetLabel(DLXCompositeName(fn));
  for (auto _ : state) {
    s.Run(fn);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_CompositeOpaque)->ArgsProduct({{1, 3, 4, kWide}, {0, 1}});

}  // namespace

namespace {

// The blending half of row 0 (entries 10-19) with a separable mode
// (Multiply), a dodge/burn mode (ColorDodge) and a non-separable mode (Hue;
// the one-component member keeps the backdrop there). Arguments: components,
// entry, blend code.
void BM_CompositeBlend(benchmark::State& state) {
  int n = (int)state.range(0), entry = (int)state.range(1), code = (int)state.range(2);
  Setup s(n, 128);
  s.record->blendFn = DLXBlendRoutine(BlendsOf(n), (uint32_t)code, 0);
  DLXCompositeFn fn = TableOf(n)->entries[entry];
  state.SetLabel(std::string(DLXCompositeName(fn)) + " " + DLXBlendName(s.record->blendFn));
  for (auto _ : state) {
    s.Run(fn);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_CompositeBlend)->ArgsProduct({{1, 3, 4, kWide}, benchmark::CreateDenseRange(10, 19, 1), {3, 8, 15}});

}  // namespace
