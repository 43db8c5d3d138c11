// A banded page device over the renderers for page tests: its colour space,
// glyph bitmaps and 8-bit images (K, or C, M, Y, K) allocated from the memory
// context and freed by their release, and forced band budgets.
#pragma once

#include <random>
#include <span>

#include "core/dl/dlbuild.h"
#include "core/page/dlpage.h"
#include "core/render/dlrender.h"
#include "core/state/pdistate.h"
#include "tests/core/render/render_fixture.h"

namespace rt {

constexpr DLPlaneKind kCMYK[4] = {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K};

inline void freePageBlock(void* o, void*, void*, void*) { CoreFree(o); }

class PageTest : public RenderTest {
 public:
  void SetUp() override {
    RenderTest::SetUp();
    ps_ = PDIState{};
    ps_.memory = &ctx_;
    ps_.contextKind = 1;
  }
  PDIState* pdi() { return &ps_; }
  PMContext* mem() { return &ctx_; }

  DLColorSpace* space(DLColorFormat format) {
    auto* s = static_cast<DLColorSpace*>(PMAlloc(&ctx_, sizeof(DLColorSpace), PM_CLASS_GRAPHICS, PM_HERE));
    std::memset(static_cast<void*>(s), 0, sizeof(*s));
    s->header = {1, freePageBlock};
    s->format = format;
    return s;
  }
  DLPage* page(DLColorFormat f, int w, int h, int bh) {
    return reinterpret_cast<DLPage*>(DLPageCreate(pdi(), f, &ctx_, nullptr, space(f), nullptr, w, h, bh, 0));
  }

  static bool glyphBit(int x, int y, uint32_t seed) { return ((x * 5 + y * 3 + seed) % 7) < 4; }
  // A glyph bitmap in one block from the memory context, freed by its release.
  DLBitmap* glyph(int w, int h, uint32_t seed) {
    const int rb = ((w + 31) / 32) * 4;
    auto* b = static_cast<DLBitmap*>(PMAlloc(&ctx_, sizeof(DLBitmap) + size_t(rb) * h, PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(b), 0, sizeof(DLBitmap) + size_t(rb) * h);
    b->base = {1, freePageBlock};
    b->bits = b + 1;
    b->width = uint16_t(w);
    b->height = uint16_t(h);
    b->rowBytes = uint16_t(rb);
    uint32_t* bits = static_cast<uint32_t*>(b->bits);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (glyphBit(x, y, seed)) bits[size_t(y) * (rb / 4) + (x >> 5)] |= 0x80000000u >> (x & 31);
    return b;
  }

  // An 8-bit image of n planes (K, or C, M, Y, K) with an optional mask plane,
  // freed by DLImageFree.
  DLImage* image(int n, int x, int y, int w, int h, int sw, int sh, bool withMask, uint32_t rotation) {
    const int count = withMask ? n + 1 : n;
    auto* im = static_cast<DLImage*>(PMAlloc(&ctx_, DLImageBytes(count), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(im), 0, DLImageBytes(count));
    im->base = {1, DLImageFree};
    im->flags = rotation;
    DLRaster* r = &im->raster;
    r->x = x;
    r->y = y;
    r->width = w;
    r->height = h;
    r->colorFormat = n == 1 ? 0x1C7 : 0x301C7;
    r->planeCount = uint8_t(count);
    for (int k = 0; k < n; ++k) {
      const int rb = (sw + 3) & ~3;
      auto* d = static_cast<uint8_t*>(PMAlloc(&ctx_, size_t(rb) * sh, PM_CLASS_DISPLAY, PM_HERE));
      for (int j = 0; j < sh; ++j)
        for (int i = 0; i < rb; ++i) d[size_t(j) * rb + i] = uint8_t((i * (9 + 4 * k) + j * (5 + k) + 60 * k) & 0xFF);
      r->planes[k] = DLRasterPlane{sw, sh, rb, rb * sh, rb * sh, n == 1 ? DL_PLANE_K : kCMYK[k], d, nullptr, 0};
    }
    if (withMask) {
      const int rb = ((w + 31) / 32) * 4;
      auto* d = static_cast<uint32_t*>(PMAlloc(&ctx_, size_t(rb) * h, PM_CLASS_DISPLAY, PM_HERE));
      std::memset(d, 0, size_t(rb) * h);
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
          if ((i / 4 + j / 3) % 2) d[size_t(j) * (rb / 4) + (i >> 5)] |= 0x80000000u >> (i & 31);
      r->planes[n] = DLRasterPlane{w, h, rb, rb * h, rb * h, DL_PLANE_MASK, d, nullptr, 0};
    }
    return im;
  }

  PDIState ps_;
};

// Band budgets: -1 renders every band on demand, a small one renders each
// band early as its list fills.
inline void setBudgets(DLPage* p, int32_t budget) {
  for (int b = 0; b < p->bandCount; ++b) reinterpret_cast<DLBuild*>(p->bands[b].device)->budget = budget;
}

// The rows of n planes of a band in one request, as the host reads them: the
// K plane of a one-component page, else the planes from C, M, Y, K[first] on;
// empty and solid planes answered without rendering read as 0 and 0xFF.
inline std::vector<std::vector<uint8_t>> readPlanes(DLPage* p, int band, int n, DLStatus* st, int first = 0) {
  const int rows = std::min(p->bandHeight, p->height - band * p->bandHeight);
  const int bits = ((p->device.colorFormat >> 6) & 0x7F) + 1;
  const int rowBytes = int(DLRowBytesWords(bits, p->width));
  std::vector<std::vector<uint8_t>> bufs(size_t(n), std::vector<uint8_t>(size_t(rowBytes) * rows, 0xCD));
  DLRasterWith<4> req{};
  DLRaster* r = req.get();
  r->y = band * p->bandHeight;
  r->height = rows;
  r->planeCount = uint8_t(n);
  for (int k = 0; k < n; ++k) {
    r->planes[k].kind = n == 1 && first == 0 && (p->device.colorFormat >> 16) == 0 ? DL_PLANE_K : kCMYK[first + k];
    r->planes[k].data = bufs[size_t(k)].data();
  }
  *st = p->device.operations.DLGetRaster(&p->device, r);
  if (*st == DL_ALPHA_ZERO || *st == DL_ALPHA_OPAQUE)
    for (auto& b : bufs) std::fill(b.begin(), b.end(), *st == DL_ALPHA_ZERO ? 0 : 0xFF);
  return bufs;
}

// A model that follows nothing, for page tests that compare two renderings.
struct NoPageModel {
  void rect(int, int, int, int) {}
  void trap(int, int, int, int, int, int, const uint8_t*, const uint8_t*) {}
  template <class Bit>
  void bitmap(int, int, int, int, const Bit&) {}
};

// Draws one random object somewhere on a w x h page: shape 0 a rectangle, 1 a
// span, 2 a run of trapezoids, 3 a glyph, which the model follows; shapes 4 up
// to `shapes` - 1 are the test's own, drawn by other(shape, x0, y0).
template <class Other, class Model = NoPageModel>
void drawRandomObject(PageTest* t, DLDevice* d, std::mt19937& rng, int w, int h, int shapes, Other&& other,
                      Model* model = nullptr) {
  auto& s = d->operations;
  const int x0 = int(rng() % w), y0 = int(rng() % h);
  switch (const int shape = int(rng() % shapes)) {
    case 0: {
      const int x1 = std::min(w - 1, x0 + int(rng() % 80)), y1 = std::min(h - 1, y0 + int(rng() % 60));
      s.DLFillRect(d, x0, y0, x1, y1);
      if (model) model->rect(x0, y0, x1, y1);
      break;
    }
    case 1: {
      const int x1 = std::min(w - 1, x0 + int(rng() % 100));
      s.DLFillSpan(d, y0, x0, x1);
      if (model) model->rect(x0, y0, x1, y0);
      break;
    }
    case 2: {
      const int a = std::min(x0, w - 60), rows = std::min(30, h - y0);
      s.DLFillTrapezoids(d, y0, a, a + 20, rows, 1, 0, nullptr, nullptr);
      if (model) model->trap(y0, a, a + 20, rows, 1, 0, nullptr, nullptr);
      break;
    }
    case 3: {
      const int gw = 5 + int(rng() % 40), gh = 3 + int(rng() % 20);
      const uint32_t gs = rng();
      s.DLFillMask(d, t->glyph(gw, gh, gs), x0 - 10, y0 - 5);
      if (model) model->bitmap(x0 - 10, y0 - 5, gw, gh, [gs](int i, int j) { return PageTest::glyphBit(i, j, gs); });
      break;
    }
    default:
      other(shape, x0, y0);
      break;
  }
}

// Draws a random page: white, then 90 objects in colours made of `levels`
// under paint mode 4, raster operation 0x66 from the 40th object and 0xB8 from
// the 60th; rectangles, spans, runs, glyphs, with `ramps` ramped rectangles,
// and images of n 8-bit planes (some masked, turned).
inline void drawRandomPage(PageTest* t, DLDevice* d, int w, int h, uint32_t seed, std::span<const uint8_t> levels,
                           int n, bool ramps) {
  std::mt19937 rng(seed);
  auto& s = d->operations;
  d->paintMode = 4;
  s.DLSetPaintMode(d, 4);
  const uint8_t white[4] = {0, 0, 0, 0};
  s.DLSetColor(d, white);
  s.DLFillPage(d);
  for (int i = 0; i < 90; ++i) {
    uint8_t c[4];
    for (auto& v : c) v = levels[rng() % levels.size()];
    s.DLSetColor(d, c);
    if (i == 40) setRop(d, 0x66);
    if (i == 60) setRop(d, 0xB8);
    drawRandomObject(t, d, rng, w, h, ramps ? 6 : 5, [&](int shape, int x0, int y0) {
      if (shape == 4 && ramps) {
        int32_t dx[4], dy[4];
        for (int k = 0; k < 4; ++k) {
          dx[k] = int32_t(rng() % 0x20000) - 0x10000;
          dy[k] = int32_t(rng() % 0x20000) - 0x10000;
        }
        s.DLSetColorRamp(d, x0, y0, dx, dy, c);
        s.DLFillRect(d, std::max(0, x0 - 30), y0, std::min(w - 1, x0 + 50), std::min(h - 1, y0 + 40));
        return;
      }
      const int bw = 20 + int(rng() % 60), bh = 10 + int(rng() % 40);
      s.DLFillRaster(d, t->image(n, x0 - 15, y0 - 8, bw, bh, bw / 2 + 1, bh / 2 + 1, rng() % 2, rng() % 4));
    });
  }
}

}  // namespace rt
