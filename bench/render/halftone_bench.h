// The halftoned members' benchmarks on a 4960 x 128 band, shared by the 2-bit
// and 4-bit programs, each over its own table of members: span and rectangle
// fills under 0xB8 with solid, halftoned and ramp colours; glyph masks through
// Or, AndNot and the gated source form under a clip bitmap; 8-bit images
// halftoned at 1:1, 2x and turned; pattern fills from a cached tile against
// direct mode; a first DLSetPattern against a cache hit. Every plane has one
// 16 x 16 threshold screen. Items are device pixels (masks: glyphs; pattern
// set-ups: calls). The first argument of each benchmark indexes the table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench/render/bench_band.h"
#include "core/dl/dlscreen.h"
#include "core/render/dlrender.h"

namespace bench_halftone {

using bench_render::Band;
using bench_render::kBandHeight;
using bench_render::kBandWidth;

struct Member {
  const char* name;
  DLColorFormat format;
  std::vector<DLPlaneKind> kinds;
  int bits;
};
using Members = std::span<const Member>;

// The halftoned members the programs' tables take.
inline const Member kK1{"K1", 0x0, {DL_PLANE_K}, 1}, kK2{"K2", 0x41, {DL_PLANE_K}, 2},
    kK4{"K4", 0xC3, {DL_PLANE_K}, 4}, kCMYK1{"CMYK1", 0x30000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}, 1},
    kCMYK2{"CMYK2", 0x30041, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}, 2},
    kCMYK4{"CMYK4", 0x300C3, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}, 4};

// 0, 1, ... n - 1: the member arguments of a table.
inline std::vector<int64_t> indices(Members m) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < m.size(); ++i) out.push_back(int64_t(i));
  return out;
}

// A band of a member with a 16 x 16 threshold screen on every plane.
struct Screened {
  Band b;
  std::vector<uint8_t> t;
  DLScreen* s = nullptr;
  explicit Screened(const Member& m) : b(m.format, m.kinds, m.bits) {
    if (!b.d) return;
    t.resize(256);
    for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(1 + (i * 97) % 255);
    s = DLScreenCreateThreshold(&b.ctx, 16, 16, 0, t.data(), 0);
    std::vector<DLScreen*> list(m.kinds.size(), s);
    for (size_t i = 0; i < list.size(); ++i) CoreRefAddRef(s);
    b.d->operations.DLSetScreens(b.d, int32_t(list.size()), list.data());
  }
  // The device holds references of its own until the band goes.
  ~Screened() { CoreRefReleaseIf(s); }
  // True, with the benchmark skipped, when no member renders the format.
  bool missing(benchmark::State& st) {
    if (b.d) return false;
    st.SkipWithError("DLRenderCreate made no renderer of this format");
    return true;
  }
};

// Args: member, colour (0 solid, 1 halftoned, 2 ramp), 0 spans / 1 rectangle.
inline void BM_Fill(benchmark::State& st, Members members) {
  const Member& m = members[size_t(st.range(0))];
  Screened sb(m);
  if (sb.missing(st)) return;
  DLDevice* d = sb.b.d;
  const uint8_t solid[4] = {255, 255, 255, 255}, grey[4] = {90, 140, 170, 60};
  if (st.range(1) == 0) d->operations.DLSetColor(d, solid);
  else if (st.range(1) == 1) d->operations.DLSetColor(d, grey);
  else {
    const int32_t dx[4] = {0x180, -0x100, 0x80, 0x40}, dy[4] = {0x4000, 0x2000, -0x3000, 0};
    d->operations.DLSetColorRamp(d, 0, 0, dx, dy, grey);
  }
  const bool rect = st.range(2) != 0;
  for (auto _ : st) {
    if (rect) {
      d->operations.DLFillRect(d, 3, 0, kBandWidth - 4, kBandHeight - 1);
    } else {
      for (int y = 0; y < kBandHeight; ++y) d->operations.DLFillSpan(d, y, 3 + y, kBandWidth - 4 - y);
    }
    benchmark::DoNotOptimize(sb.b.planes[0].data());
  }
  st.SetItemsProcessed(st.iterations() * int64_t(kBandWidth - 6) * kBandHeight);
  static const char* colours[] = {"solid", "halftoned", "ramp"};
  st.SetLabel(std::string(m.name) + " " + colours[st.range(1)] + (rect ? " rect" : " spans"));
}

// Args: member, form (0 Or, 1 AndNot, 2 gated source under a clip bitmap).
inline void BM_GlyphMasks(benchmark::State& st, Members members) {
  const Member& m = members[size_t(st.range(0))];
  Screened sb(m);
  if (sb.missing(st)) return;
  DLDevice* d = sb.b.d;
  const int form = int(st.range(1));
  const uint8_t ink[4] = {255, 255, 255, 255}, none[4] = {0, 0, 0, 0}, grey[4] = {90, 140, 170, 60};
  bench_render::setPaintMode(d, 4);
  if (form == 0) d->operations.DLSetColor(d, ink);
  else if (form == 1) d->operations.DLSetColor(d, none);
  else {
    d->operations.DLSetColor(d, grey);
    d->operations.DLPushClip(d, bench_render::stripeClip(&sb.b.ctx));
  }
  // A 24 x 32 glyph.
  std::vector<uint32_t> bits(32);
  for (int y = 0; y < 32; ++y) bits[size_t(y)] = 0xF0F0F000u >> (y % 5);
  DLBitmap bm{};
  bm.base.refCount = 1;
  bm.bits = bits.data();
  bm.width = 24;
  bm.height = 32;
  bm.rowBytes = 4;
  int64_t glyphs = 0;
  for (auto _ : st) {
    for (int x = 0; x + 24 < kBandWidth; x += 29, ++glyphs) {
      CoreRefAddRef(&bm);
      d->operations.DLFillMask(d, &bm, x + 3, 40);
    }
    benchmark::DoNotOptimize(sb.b.planes[0].data());
  }
  st.SetItemsProcessed(glyphs);
  static const char* forms[] = {"Or", "AndNot", "SrcGated"};
  st.SetLabel(std::string(m.name) + " " + forms[form] + " " +
              reinterpret_cast<DLRender*>(d)->slotNames[DL_RENDER_NAME_MASK]);
}

// A raster object over the whole band of 8-bit planes at the given stored size.
struct Raster {
  std::vector<uint64_t> mem;
  std::vector<std::vector<uint8_t>> data;
  DLImage* im;
  Raster(const Member& m, int sw, int sh, uint32_t rotation) {
    const size_t n = m.kinds.size();
    mem.assign(DLImageBytes(int(n)) / 8 + 1, 0);
    im = reinterpret_cast<DLImage*>(mem.data());
    im->base.refCount = 1;
    im->flags = rotation;
    DLRaster* r = &im->raster;
    r->width = kBandWidth;
    r->height = kBandHeight;
    r->colorFormat = n == 4 ? 0x301C7 : 0x1C7;
    r->planeCount = uint8_t(n);
    data.resize(n);
    for (size_t k = 0; k < n; ++k) {
      const int rb = (sw + 3) & ~3;
      data[k].resize(size_t(rb) * sh);
      for (size_t i = 0; i < data[k].size(); ++i) data[k][i] = uint8_t(i * 7 + k * 50 + i / 97);
      r->planes[k] = DLRasterPlane{sw, sh, rb, rb * sh, rb * sh, m.kinds[k], data[k].data(), nullptr, 0};
    }
  }
};

// Args: member, placement (0 1:1, 1 2x, 2 turned a quarter at 1:1).
inline void BM_Image(benchmark::State& st, Members members) {
  const Member& m = members[size_t(st.range(0))];
  Screened sb(m);
  if (sb.missing(st)) return;
  DLDevice* d = sb.b.d;
  bench_render::setPaintMode(d, 4);
  bench_render::setRop(d, 0xCC);
  const int place = int(st.range(1));
  int sw = kBandWidth, sh = kBandHeight;
  if (place == 1) sw /= 2, sh /= 2;
  if (place == 2) std::swap(sw, sh);
  Raster r(m, sw, sh, place == 2 ? 1 : 0);
  for (auto _ : st) {
    CoreRefAddRef(r.im);
    d->operations.DLFillRaster(d, r.im);
    benchmark::DoNotOptimize(sb.b.planes[0].data());
  }
  st.SetItemsProcessed(st.iterations() * int64_t(kBandWidth) * kBandHeight);
  static const char* places[] = {"1:1", "2x", "turned"};
  st.SetLabel(std::string(m.name) + " " + places[place]);
}

// A pattern whose tile raster the renderer renders from a device that writes
// a grey ramp and full coverage.
inline DLStatus tileRaster(DLDevice*, DLRaster* r) {
  for (int i = 0; i < r->planeCount; ++i) {
    DLRasterPlane& p = r->planes[i];
    if (!p.data) continue;
    for (int y = 0; y < p.height; ++y) {
      uint8_t* row = static_cast<uint8_t*>(p.data) + size_t(y) * size_t(p.rowBytes);
      if (p.kind == DL_PLANE_MASK) std::memset(row, 0xFF, size_t(p.rowBytes));
      else
        for (int x = 0; x < p.width; ++x) row[x] = uint8_t(x * 5 + y * 11 + i * 40);
    }
  }
  return 0;
}

// A 40 x 30 pattern without tile raster, drawn by tileRaster; one reference.
inline DLBrushTile* newTile(PMContext* mem) {
  DLBrushTile* t = static_cast<DLBrushTile*>(PDIAlloc(mem, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(t), 0, sizeof(DLBrushTile));
  t->base = {1, DLBrushTileFree};
  t->width = 40;
  t->height = 30;
  t->device = DLNullCreate(nullptr, DL_FORMAT_NONE, mem);
  t->device->operations.DLGetRaster = tileRaster;
  return t;
}

// Args: member, 0 cached tile / 1 direct mode.
inline void BM_Pattern(benchmark::State& st, Members members) {
  const Member& m = members[size_t(st.range(0))];
  Screened sb(m);
  if (sb.missing(st)) return;
  DLDevice* d = sb.b.d;
  const bool direct = st.range(1) != 0;
  DLBrushTile* t = newTile(&sb.b.ctx);
  if (direct) reinterpret_cast<DLRender*>(d)->tileBudget = 0;
  CoreRefAddRef(t);
  d->operations.DLSetPattern(d, t);
  for (auto _ : st) {
    d->operations.DLFillRect(d, 3, 0, kBandWidth - 4, kBandHeight - 1);
    benchmark::DoNotOptimize(sb.b.planes[0].data());
  }
  st.SetItemsProcessed(st.iterations() * int64_t(kBandWidth - 6) * kBandHeight);
  st.SetLabel(std::string(m.name) + (direct ? " direct" : " cached tile"));
  d->operations.DLSetColor(d, std::vector<uint8_t>(4, 0).data());
  CoreRefRelease(t);
}

// Args: member, 0 first set (a new pattern: its tile rendered, halftoned and
// cached) / 1 cache hit (the same pattern, screen and origin again).
inline void BM_SetPattern(benchmark::State& st, Members members) {
  const Member& m = members[size_t(st.range(0))];
  Screened sb(m);
  if (sb.missing(st)) return;
  DLDevice* d = sb.b.d;
  const bool hit = st.range(1) != 0;
  const uint8_t none[4] = {0, 0, 0, 0};
  DLBrushTile* kept = newTile(&sb.b.ctx);
  CoreRefAddRef(kept);
  d->operations.DLSetPattern(d, kept);
  for (auto _ : st) {
    d->operations.DLSetColor(d, none);  // drops the device's pattern (a new one goes with it)
    if (hit) CoreRefAddRef(kept);
    d->operations.DLSetPattern(d, hit ? kept : newTile(&sb.b.ctx));
  }
  d->operations.DLSetColor(d, none);
  CoreRefRelease(kept);
  st.SetItemsProcessed(st.iterations());
  st.SetLabel(std::string(m.name) + (hit ? " cache hit" : " first set"));
}

// Registers every benchmark above over a program's table; true.
inline bool registerAll(Members m) {
  using Body = void (*)(benchmark::State&, Members);
  auto add = [m](const char* name, Body body) { return benchmark::RegisterBenchmark(name, body, m); };
  add("BM_Fill", BM_Fill)->ArgsProduct({indices(m), {0, 1, 2}, {0, 1}});
  add("BM_GlyphMasks", BM_GlyphMasks)->ArgsProduct({indices(m), {0, 1, 2}});
  add("BM_Image", BM_Image)->ArgsProduct({indices(m), {0, 1, 2}});
  add("BM_Pattern", BM_Pattern)->ArgsProduct({indices(m), {0, 1}});
  add("BM_SetPattern", BM_SetPattern)->ArgsProduct({indices(m), {0, 1}});
  return true;
}

}  // namespace bench_halftone
