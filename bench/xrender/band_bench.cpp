// A transparency band as the page device draws it: a 4960 x 128 grey band's
// recorded list (rectangles at alpha 128, glyph masks in isolated groups, an
// image with an alpha plane magnified 2x) replayed into a transparency
// renderer over a contone buffer, flattened, tagged where its alpha is
// partial and converted into an 8-bit K plane. Pixels per second of the
// whole band, of the replay and flattening alone, and the blocks left
// allocated per pass (none). The same band in RGB (an RGB image), blended in
// an 8-bit (0x265C7) or a 16-bit (0x26BCF) space and converted by tags into
// planar 8-bit RGB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/ccm/dlcolmgr.h"
#include "core/ccm/rmdata.h"
#include "core/dl/dlbuild.h"
#include "core/page/dlhelp.h"
#include "core/pm/pm.h"
#include "core/state/pdistate.h"
#include "core/xrender/dlxcreate.h"
#include "core/xrender/dlxrender.h"
#include "platform/heap.h"

namespace {

constexpr int32_t kWidth = 4960, kHeight = 128;

struct Band {
  DLColorFormat blendFormat;
  int n;  // colour components
  PMContext ctx;
  PDIState state{};
  RMData halftone{};
  RMData* byType[8] = {};
  DLColorSpace* blend = nullptr;
  DLColorSpace* page = nullptr;
  DLColorSpace* source = nullptr;  // the 8-bit RGB image's
  DLDevice* list = nullptr;
  // Objects the list refers to; they outlive it (no destroy routines).
  std::vector<std::vector<uint32_t>> glyphBits;
  std::vector<DLBitmap> glyphs;
  std::vector<uint8_t> imageBytes = std::vector<uint8_t>(DLImageBytes(2));
  std::vector<uint8_t> imageColour, imageAlpha;
  DLRasterWith<1> tags{};
  std::vector<uint8_t> tagBytes;
  DLRasterWith<3> target{};
  std::vector<uint8_t> targetBytes;

  // A grey band (0x1C7), or an RGB band blended in 0x265C7 or 0x26BCF.
  explicit Band(DLColorFormat blendFormat_ = 0x1C7)
      : blendFormat(blendFormat_), n(DLFormatComponents(blendFormat_)) {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x10000000, 0);
    PMContextSetup(&ctx);
    state.memory = &ctx;
    state.contextKind = 6;  // same-code spaces convert by copy
    halftone.header = {1 << 20, nullptr};
    halftone.objectType = 6;
    halftone.owner = &state;
    halftone.colorFormat = 0x301C7;
    byType[6] = &halftone;
    const int32_t code = n == 1 ? 1 : 6;
    const DLColorFormat pageFormat = n == 1 ? 0x1C7 : 0x221C7;
    blend = DLColMgrCreateColorSpace(&state, DL_SPACE_BLEND, blendFormat, code, nullptr);
    page = DLColMgrCreateColorSpace(&state, DL_SPACE_DEVICE, pageFormat, code, nullptr);
    if (n == 3) source = DLColMgrCreateColorSpace(&state, DL_SPACE_SOURCE, 0x265C7, code, nullptr);
    Record();
    const int32_t tagRow = int32_t(DLRowBytesWords(2, kWidth));
    tagBytes.assign(size_t(tagRow) * kHeight, 0);
    *tags.get() = DLRaster{0, 0, kWidth, kHeight, 0x10041, 1, {}};
    tags.get()->planes[0] = DLRasterPlane{kWidth, kHeight, tagRow, int32_t(tagBytes.size()), int32_t(tagBytes.size()),
                                          DL_PLANE_TAG, tagBytes.data(), nullptr, 0};
    const int32_t row = int32_t(DLRowBytesWords(8, kWidth)), planeBytes = row * kHeight;
    targetBytes.assign(size_t(planeBytes) * n, 0);
    *target.get() = DLRaster{0, 0, kWidth, kHeight, pageFormat, uint8_t(n), {}};
    const DLPlaneKind kinds[3] = {n == 1 ? DL_PLANE_K : DL_PLANE_R, DL_PLANE_G, DL_PLANE_B};
    for (int k = 0; k < n; ++k)
      target.get()->planes[k] = DLRasterPlane{kWidth, kHeight, row, planeBytes, planeBytes, kinds[k],
                                              targetBytes.data() + size_t(k) * planeBytes, nullptr, 0};
  }
  ~Band() {
    CoreRefRelease(list);
    CoreRefRelease(blend);
    CoreRefRelease(page);
    if (source) CoreRefRelease(source);
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }

  void Record() {
    std::mt19937 rng(5);
    list = DLBuildCreate(&state, n == 1 ? 0x1C7 : 0x265C7, &ctx, -1, 0, kHeight);
    const DLDeviceSlots& s = list->operations;
    // Rectangles at alpha 128.
    s.DLSetAlpha(list, 128);
    for (int i = 0; i < 300; ++i) {
      const uint8_t c[3] = {uint8_t(rng()), uint8_t(rng() >> 8), uint8_t(rng() >> 16)};
      s.DLSetColor(list, c);
      const int32_t x = int32_t(rng() % (kWidth - 300)), y = int32_t(rng() % (kHeight - 40));
      s.DLFillRect(list, x, y, x + int32_t(rng() % 300), y + int32_t(rng() % 40));
    }
    // Lines of glyph masks, each line an isolated group.
    glyphs.reserve(400);
    glyphBits.reserve(400);
    s.DLSetAlpha(list, 200);
    for (int line = 0; line < 4; ++line) {
      DLGroupParams g{nullptr, 0, 1, 0, line * 30, kWidth - 1, line * 30 + 29};
      DLDevice* d = s.DLBeginGroup(list, &g);
      const uint8_t black[3] = {0, 0, 0};
      s.DLSetColor(d, black);
      for (int i = 0; i < 100; ++i) {
        glyphBits.emplace_back(size_t(28));
        for (uint32_t& w : glyphBits.back()) w = uint32_t(rng());
        DLBitmap b{};
        b.base = {1 << 20, nullptr};
        b.bits = glyphBits.back().data();
        b.width = 24;
        b.height = 28;
        b.rowBytes = 4;
        glyphs.push_back(b);
        s.DLFillMask(d, &glyphs.back(), 40 + i * 48, line * 30 + 1);
      }
      s.DLEndGroup(d);
    }
    s.DLSetAlpha(list, 255);
    // A grey (or RGB) image with an alpha ramp, 600 x 64 samples over 1200 x
    // 128 pixels.
    const int32_t w = 600, h = 64;
    imageColour.resize(size_t(w) * h * n);
    imageAlpha.resize(size_t(w) * h);
    for (auto& v : imageColour) v = uint8_t(rng());
    for (size_t i = 0; i < imageAlpha.size(); ++i) imageAlpha[i] = uint8_t(i % w * 255 / (w - 1));
    auto* im = reinterpret_cast<DLImage*>(imageBytes.data());
    im->base = {1 << 20, nullptr};
    DLRaster* r = &im->raster;
    *r = DLRaster{2000, 0, 2 * w, 2 * h, n == 1 ? 0x1C7 : 0x265C7, 2, {}};
    const int32_t rb = w * n;
    r->planes[0] =
        DLRasterPlane{w, h, rb, rb * h, rb * h, n == 1 ? DL_PLANE_K : DL_PLANE_RGB, imageColour.data(), nullptr, 0};
    r->planes[1] = DLRasterPlane{w, h, w, w * h, w * h, DL_PLANE_ALPHA, imageAlpha.data(), nullptr, 0};
    if (source) {
      // Samples of the blend space's code at 8 bits, which a 16-bit group widens.
      CoreRefAddRef(source);
      s.DLSetColorSpace(list, source);
    }
    s.DLFillRaster(list, im);
    s.DLEndPage(list);
  }

  // Replay and flattening into a fresh renderer; then, when asked, the tags
  // and the conversion.
  bool Pass(bool finish) {
    DLRaster* buffer = DLCreateContoneBuffer(blend, 0, 0, kWidth, kHeight, &ctx);
    if (!buffer) return false;
    CoreRefAddRef(blend);
    DLDevice* xr = n == 1 ? DLXRender1c8Create(&state, buffer, blend, nullptr, nullptr, 0, 1, &ctx)
                          : DLXRenderCreate(&state, buffer, blend, nullptr, nullptr, 0, 1);
    if (!xr) {
      CoreRefRelease(blend);
      DLFreeAlphaRaster(buffer);
      return false;
    }
    CoreRefAddRef(&halftone);
    xr->operations.DLSetHalftone(xr, &halftone);
    bool ok = DLBuildReplay(list, xr, 0, DLReplayStatus) == DL_OK;
    if (ok && finish) {
      ok = DLAlphaTagSpans(&state, &buffer->planes[1], tags.get(), 6) == DL_OK;
      if (n == 1)
        ok = ok && DLConvertGroupPlanes(blend, page, nullptr, &halftone, 6, buffer, target.get(), 0, nullptr, &ctx) ==
                       DL_OK;
      else
        ok = ok && DLConvertBandPlanes(blend, page, byType, buffer, target.get(), tags.get(), &ctx) == DL_OK;
    }
    CoreRefRelease(xr);
    CoreFree(buffer);
    return ok;
  }
};

void Run(benchmark::State& state, bool finish, DLColorFormat blendFormat = 0x1C7) {
  Band band(blendFormat);
  if (!band.Pass(finish)) {
    state.SkipWithError("the band could not be rendered");
    return;
  }
  const size_t blocks = KeshHeapBlocksInUse(band.ctx.heap);
  int64_t passes = 0;
  for (auto _ : state) {
    if (!band.Pass(finish)) {
      state.SkipWithError("the band could not be rendered");
      return;
    }
    ++passes;
  }
  state.SetItemsProcessed(passes * kWidth * kHeight);
  state.counters["blocks left per pass"] =
      double(KeshHeapBlocksInUse(band.ctx.heap) - blocks) / double(passes ? passes : 1);
}

void BM_TransparencyBand(benchmark::State& state) { Run(state, true); }
void BM_TransparencyBandReplayOnly(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_TransparencyBand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransparencyBandReplayOnly)->Unit(benchmark::kMillisecond);

// The RGB band; argument: bits per blended component (8 or 16).
DLColorFormat RGBBlend(const benchmark::State& state) { return state.range(0) == 16 ? 0x26BCF : 0x265C7; }
void BM_TransparencyBandRGB(benchmark::State& state) { Run(state, true, RGBBlend(state)); }
void BM_TransparencyBandRGBReplayOnly(benchmark::State& state) { Run(state, false, RGBBlend(state)); }
BENCHMARK(BM_TransparencyBandRGB)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransparencyBandRGBReplayOnly)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
