// Test doubles and helpers for the band renderers: a memory context with a
// rendering-context record, band rasters, a threshold screen, a halftone
// object, clips, a tile device and a per-pixel reference model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ccm/rmdata.h"
#include "core/dl/dl.h"
#include "core/dl/dlscreen.h"
#include "core/pm/pm.h"
#include "core/render/dlrender.h"
#include "platform/heap.h"

namespace rt {

// The rendering context as the renderers see it: the memory context first.
struct TestState {
  PMContext* memory;
};

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XPSMemoryContextInit(&ctx_);
    ctx_.heap = HeapCreate(0, 0x100000, 0);
    ASSERT_NE(ctx_.heap, nullptr);
    PMContextSetup(&ctx_);
    state_.memory = &ctx_;
  }
  void TearDown() override {
    EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), 0u) << "blocks left in the memory context";
    PMContextTerm(&ctx_);
    HeapDestroy(ctx_.heap);
  }
  PDIState* state() { return reinterpret_cast<PDIState*>(&state_); }
  PMContext ctx_;
  TestState state_;
};

// A 1-bit band: the plane data belongs to the test.
struct Band {
  int x, y, w, h;
  int rowWords;
  std::vector<uint32_t> bits;      // K plane
  std::vector<uint32_t> coverage;  // kind-20 plane, when asked for
  DLRasterWith<2> ras{};

  Band(int x_, int y_, int w_, int h_, bool withCoverage = false) : x(x_), y(y_), w(w_), h(h_) {
    rowWords = (w + 31) / 32;
    bits.assign(size_t(rowWords) * h + 1, 0);  // one guard word after the plane
    bits.back() = 0x5EA5EA5Eu;
    DLRaster& r = ras.raster;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.colorFormat = 0;
    r.planeCount = withCoverage ? 2 : 1;
    setPlane(r.planes[0], bits.data(), DL_PLANE_K);
    if (withCoverage) {
      coverage.assign(size_t(rowWords) * h, 0);
      setPlane(r.planes[1], coverage.data(), DL_PLANE_MASK);
    }
  }
  void setPlane(DLRasterPlane& p, uint32_t* data, DLPlaneKind kind) {
    p.width = w;
    p.height = h;
    p.rowBytes = rowWords * 4;
    p.size = p.dataSize = rowWords * 4 * h;
    p.kind = kind;
    p.data = data;
  }
  // Pixel at device (px, py).
  int at(int px, int py) const { return pixel(bits, px, py); }
  int cov(int px, int py) const { return pixel(coverage, px, py); }
  int pixel(const std::vector<uint32_t>& v, int px, int py) const {
    const int bx = px - x, by = py - y;
    return (v[size_t(by) * rowWords + (bx >> 5)] >> (31 - (bx & 31))) & 1;
  }
  void fill(uint32_t word) {
    std::fill(bits.begin(), bits.end() - 1, word);
  }
  bool guardIntact() const { return bits.back() == 0x5EA5EA5Eu; }
};

// A halftoned band of several planes (K, CMY, CMYK or one separation) of 1,
// 2 or 4 bits per pixel; plane data belong to the test, each followed by a
// guard word.
struct PlaneBand {
  int x, y, w, h, rowWords;
  DLColorFormat format;
  std::vector<DLPlaneKind> kinds;
  int bits;
  std::vector<std::vector<uint32_t>> planes;
  DLRasterWith<6> ras{};
  PlaneBand(int x_, int y_, int w_, int h_, DLColorFormat f, std::vector<DLPlaneKind> k, int bits_ = 1)
      : x(x_), y(y_), w(w_), h(h_), format(f), kinds(std::move(k)), bits(bits_) {
    rowWords = (w * bits + 31) / 32;
    DLRaster& r = ras.raster;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.colorFormat = f;
    r.planeCount = uint8_t(kinds.size());
    planes.resize(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
      planes[i].assign(size_t(rowWords) * h + 1, 0);
      planes[i].back() = 0x5EA5EA5Eu;
      DLRasterPlane& p = ras.get()->planes[i];
      p.width = w;
      p.height = h;
      p.rowBytes = rowWords * 4;
      p.size = p.dataSize = rowWords * 4 * h;
      p.kind = kinds[i];
      p.data = planes[i].data();
    }
  }
  // The level of the pixel at device (px, py), pixel 0 in a word's top bits.
  int at(size_t plane, int px, int py) const {
    const int i = (px - x) * bits;
    const uint32_t word = planes[plane][size_t(py - y) * rowWords + size_t(i >> 5)];
    return int((word >> (32 - bits - (i & 31))) & ((1u << bits) - 1));
  }
  void set(size_t plane, int px, int py, uint32_t level) {
    const int i = (px - x) * bits;
    uint32_t& word = planes[plane][size_t(py - y) * rowWords + size_t(i >> 5)];
    const int shift = 32 - bits - (i & 31);
    word = (word & ~(((1u << bits) - 1) << shift)) | (level << shift);
  }
  bool guardsIntact() const {
    for (auto& p : planes)
      if (p.back() != 0x5EA5EA5Eu) return false;
    return true;
  }
  bool blank(size_t plane) const {
    for (size_t i = 0; i + 1 < planes[plane].size(); ++i)
      if (planes[plane][i]) return false;
    return true;
  }
};

// A refcounted bitmap whose destroy counts; bits belong to the holder (not copyable).
struct TestBitmap {
  DLBitmap bm{};
  std::vector<uint32_t> bits;
  int destroyed = 0;
  TestBitmap(const TestBitmap&) = delete;
  TestBitmap(int w, int h, const std::function<int(int, int)>& bit) {
    const int rw = (w + 31) / 32;
    bits.assign(size_t(rw) * (h ? h : 1), 0);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        if (bit(i, j)) bits[size_t(j) * rw + (i >> 5)] |= 0x80000000u >> (i & 31);
    bm.base.refCount = 1;
    // The renderers never read link: it carries the destroy counter here.
    bm.link = &destroyed;
    bm.base.destroy = [](void* o, void*, void*, void*) { ++*static_cast<int*>(static_cast<DLBitmap*>(o)->link); };
    bm.bits = bits.data();
    bm.width = uint16_t(w);
    bm.height = uint16_t(h);
    bm.rowBytes = uint16_t(rw * 4);
  }
  // A reference for one call.
  DLBitmap* ref() {
    CoreRefAddRef(&bm);
    return &bm;
  }
  int refs() const { return bm.base.refCount; }
};

// ---------------------------------------------------------------------------
// Raster objects.

// A plane of a test raster: kind, bits per pixel (1, 8, 24 or 32), size and the
// stored value of each pixel in stored orientation (a bit, a byte or a pixel).
struct FPlane {
  DLPlaneKind kind;
  int bits, w, h;
  std::function<uint32_t(int, int)> value;
};

inline int fplaneRowBytes(const FPlane& p) {
  switch (p.bits) {
    case 1: return (p.w + 31) / 32 * 4;
    case 8: return (p.w + 3) & ~3;
    case 24: return (3 * p.w + 3) & ~3;
    default: return 4 * p.w;
  }
}

// A counted raster object; each plane's data is allocated to its exact size.
struct FImage {
  std::vector<uint64_t> mem;
  std::vector<std::vector<uint8_t>> data;
  std::vector<FPlane> descs;
  DLImage* im;
  int destroyed = 0;
  FImage(const FImage&) = delete;
  FImage(int x, int y, int w, int h, DLColorFormat format, std::vector<FPlane> planes, uint32_t flags = 0)
      : descs(std::move(planes)) {
    mem.assign((DLImageBytes(int(descs.size())) + 7) / 8 + 1, 0);
    im = reinterpret_cast<DLImage*>(mem.data());
    im->base.refCount = 1;
    // The destroy counts through the first raster's plane, which the fillers never read.
    im->base.destroy = [](void* o, void*, void*, void*) {
      ++*reinterpret_cast<int*>(static_cast<DLImage*>(o)->first.planes[0].data);
    };
    im->first.planes[0].data = &destroyed;
    im->flags = flags;
    DLRaster* r = &im->raster;
    r->x = x;
    r->y = y;
    r->width = w;
    r->height = h;
    r->colorFormat = format;
    r->planeCount = uint8_t(descs.size());
    data.resize(descs.size());
    for (size_t i = 0; i < descs.size(); ++i) {
      const FPlane& s = descs[i];
      const int rb = fplaneRowBytes(s);
      // Exactly the plane's bytes (a row for an empty plane, which keeps data).
      const size_t bytes = size_t(rb) * size_t(std::max(s.h, 0));
      data[i].assign(std::max<size_t>(bytes, std::max<size_t>(size_t(rb), 4)), 0);
      uint8_t* base = data[i].data();
      for (int yy = 0; yy < s.h; ++yy)
        for (int xx = 0; xx < s.w; ++xx) {
          const uint32_t v = s.value ? s.value(xx, yy) : 0;
          uint8_t* row = base + size_t(yy) * rb;
          if (s.bits == 1) {
            if (v) {
              uint32_t word;
              std::memcpy(&word, row + 4 * (xx >> 5), 4);
              word |= 0x80000000u >> (xx & 31);
              std::memcpy(row + 4 * (xx >> 5), &word, 4);
            }
          } else if (s.bits == 24) {
            // Three samples in the image's order: the value 0xRRGGBB as R, G, B.
            for (int k = 0; k < 3; ++k) row[size_t(xx) * 3 + k] = uint8_t(v >> (16 - 8 * k));
          } else {
            // Device words (and bytes): little-endian.
            const int b = s.bits / 8;
            for (int k = 0; k < b; ++k) row[size_t(xx) * b + k] = uint8_t(v >> (8 * k));
          }
        }
      DLRasterPlane& p = r->planes[i];
      p.width = s.w;
      p.height = s.h;
      p.rowBytes = rb;
      p.size = p.dataSize = int32_t(bytes);
      p.kind = s.kind;
      p.data = data[i].data();
    }
  }
  DLImage* ref() {
    CoreRefAddRef(im);
    return im;
  }
  int refs() const { return im->base.refCount; }
  DLRasterPlane& plane(int i) { return im->raster.planes[i]; }
};

// A per-pixel image in device coordinates over a band.
struct Image {
  int x, y, w, h;
  std::vector<uint8_t> px;
  Image(int x_, int y_, int w_, int h_) : x(x_), y(y_), w(w_), h(h_), px(size_t(w_) * h_, 0) {}
  uint8_t& at(int dx, int dy) { return px[size_t(dy - y) * w + (dx - x)]; }
  static Image of(const Band& b) {
    Image im(b.x, b.y, b.w, b.h);
    for (int j = 0; j < b.h; ++j)
      for (int i = 0; i < b.w; ++i) im.at(b.x + i, b.y + j) = uint8_t(b.at(b.x + i, b.y + j));
    return im;
  }
};

inline void writePbm(const Image& im, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "P1\n%d %d\n", im.w, im.h);
  for (int j = 0; j < im.h; ++j) {
    for (int i = 0; i < im.w; ++i) std::fputc(im.px[size_t(j) * im.w + i] ? '1' : '0', f);
    std::fputc('\n', f);
  }
  std::fclose(f);
}

// Compares and, on a difference, writes both images as PBM files.
inline ::testing::AssertionResult sameImage(const Image& got, const Image& want, const std::string& name) {
  for (size_t i = 0; i < got.px.size(); ++i) {
    if (got.px[i] != want.px[i]) {
      const int ix = int(i % got.w) + got.x, iy = int(i / got.w) + got.y;
      std::string safe = name;
      for (char& c : safe)
        if (!isalnum((unsigned char)c)) c = '_';
      writePbm(got, "/tmp/render_" + safe + "_got.pbm");
      writePbm(want, "/tmp/render_" + safe + "_want.pbm");
      return ::testing::AssertionFailure() << name << ": first difference at (" << ix << ", " << iy << ") got "
                                           << int(got.px[i]) << " want " << int(want.px[i])
                                           << "; images in /tmp/render_" << safe << "_{got,want}.pbm";
    }
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// A counted object for reference bookkeeping.

struct Counted {
  CoreRefObject base;
  int destroyed = 0;
};
inline void countedDestroy(void* o, void*, void*, void*) { ++static_cast<Counted*>(o)->destroyed; }

// ---------------------------------------------------------------------------
// Threshold screen double: a small array of thresholds t; with the invert flag
// a pixel is inked when value + t >= 256. Cells are the screen tile widened to
// whole 32-bit words.

struct TestScreen;

struct TestInstance {
  DLScreenInstance inst;
  TestScreen* owner;
};

struct TestCell {
  DLScreenCell cell;
};

struct TestScreen {
  DLScreen screen;
  int tw, th;
  int phaseShift = 0;  // pixels per vertical repeat of the threshold array
  std::vector<uint8_t> t;
  TestInstance instance{};
  bool made = false;
  TestCell cells[256] = {};
  bool failCells = false;
  int cellFetches = 0;

  int thresholdAt(int64_t x, int64_t y) const {
    const int64_t q = (y - (((y % th) + th) % th)) / th;
    const int64_t xx = x + phaseShift * q;
    const int64_t r = ((y % th) + th) % th, c = ((xx % tw) + tw) % tw;
    return t[size_t(r) * tw + c];
  }
  int ink(int value, int64_t x, int64_t y) const { return value + thresholdAt(x, y) >= 256; }
};

inline int gScreenIds = 100;

inline uint32_t screenTest(DLScreenInstance* i, const uint8_t* values, int32_t count) {
  TestScreen* s = reinterpret_cast<TestInstance*>(i)->owner;
  int minT = 256, maxT = 0;
  for (uint8_t v : s->t) minT = std::min<int>(minT, v), maxT = std::max<int>(maxT, v);
  uint32_t first = 0xFFFFFFFF;
  bool split = false;
  for (int k = 0; k < count; ++k) {
    const int v = values[k];
    uint32_t cls;
    if (v + maxT < 256) cls = 0;
    else if (v + minT >= 256) cls = 1;
    else return DL_SCREEN_MIXED;
    if (first == 0xFFFFFFFF) first = cls;
    else if (cls != first) split = true;
  }
  return split ? DL_SCREEN_SPLIT : first;
}

inline void screenWriteBits(uint32_t* out, int32_t x, int32_t count, const std::function<int(int)>& bit) {
  // out holds pixel x; bits before x in that word are kept, bits after the run in its last word are cleared.
  const int start = x & 31;
  const int end = start + count;  // exclusive, in bits from out[0]
  for (int p = 0; p < count; ++p) {
    const int b = start + p;
    uint32_t& w = out[b >> 5];
    const uint32_t m = 0x80000000u >> (b & 31);
    w = bit(p) ? (w | m) : (w & ~m);
  }
  if (count > 0 && (end & 31)) out[(end - 1) >> 5] &= ~(~0u >> (end & 31));
}

inline int32_t screenSpan(DLScreenInstance* i, DLScreen*, const uint8_t* values, uint32_t* out, int32_t x, int32_t y,
                          int32_t valueStep, DLScaleStep*, int32_t count) {
  TestScreen* s = reinterpret_cast<TestInstance*>(i)->owner;
  screenWriteBits(out, x, count, [&](int p) { return s->ink(values[p * valueStep], int64_t(x) + p, y); });
  return 0;
}

inline void screenRamp(DLScreenInstance* i, DLScreen*, uint32_t* out, int32_t x, int32_t y, int32_t count,
                       int32_t value, int32_t dx) {
  TestScreen* s = reinterpret_cast<TestInstance*>(i)->owner;
  screenWriteBits(out, x, count, [&](int p) {
    int64_t v = (int64_t(value) + int64_t(p) * dx + 0x8000) >> 16;
    v = std::clamp<int64_t>(v, 0, 255);
    return s->ink(int(v), int64_t(x) + p, y);
  });
}

inline void cellDestroy(void* o, void*, void*, void*) {
  DLScreenCell* c = static_cast<DLScreenCell*>(o);
  std::free(c->data);
  c->data = nullptr;
}

inline DLScreenCell* screenGetCell(DLScreenInstance* i, DLScreen*, int32_t level) {
  TestScreen* s = reinterpret_cast<TestInstance*>(i)->owner;
  ++s->cellFetches;
  DLScreenCell& c = s->cells[level & 0xFF].cell;
  if (!c.data && !s->failCells) {
    const int w = i->width, h = i->height;
    uint32_t* d = static_cast<uint32_t*>(std::calloc(size_t(w / 32) * h, 4));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (s->ink(level, x, y)) d[size_t(y) * (w / 32) + (x >> 5)] |= 0x80000000u >> (x & 31);
    c.data = d;
    c.header.refCount = 1;
    c.header.destroy = cellDestroy;
  }
  return &c;
}

inline DLScreenInstance* screenGetInstance(DLScreen* sc, int32_t depth, int32_t, int32_t) {
  TestScreen* s = reinterpret_cast<TestScreen*>(sc);
  if (depth != 1) return nullptr;
  if (!s->made) {
    s->made = true;
    DLScreenInstance& i = s->instance.inst;
    i.header.refCount = 1;  // the screen's list holds one
    i.getCell = screenGetCell;
    i.test = screenTest;
    i.span = screenSpan;
    i.ramp = screenRamp;
    int32_t w = s->tw, h = s->th, ph = s->phaseShift;
    if (DLAlignRun(32, &w, &h, &ph) < 0) return nullptr;
    i.width = w;
    i.rowBytes = w / 8;
    i.height = h;
    i.phase = ph;
    i.screenId = sc->id;
    i.depth = 1;
    i.alignment = 32;
    i.invert = 1;
    s->instance.owner = s;
  }
  return &s->instance.inst;
}

// Owns a screen; its reference count starts at 1 (the test's).
struct ScreenHolder {
  std::unique_ptr<TestScreen> s;
  ScreenHolder(int tw, int th, std::vector<uint8_t> t) : s(new TestScreen) {
    s->tw = tw;
    s->th = th;
    s->t = std::move(t);
    s->screen.header.refCount = 1;
    s->screen.getInstance = screenGetInstance;
    s->screen.id = ++gScreenIds;
  }
  ~ScreenHolder() {
    for (auto& c : s->cells) std::free(c.cell.data);
  }
  DLScreen* get() { return &s->screen; }
  DLScreen* ref() {
    CoreRefAddRef(&s->screen);
    return &s->screen;
  }
  int refs() const { return s->screen.header.refCount; }
  int instanceRefs() const { return s->instance.inst.header.refCount; }
  int cellRefs(int level) const { return s->cells[level].cell.header.refCount; }
};

// A 4 x 4 ordered screen; thresholds in 1..255 (value + t >= 256 inks).
inline std::vector<uint8_t> bayer4() {
  const int m[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  std::vector<uint8_t> t(16);
  for (int i = 0; i < 16; ++i) t[i] = uint8_t(256 - (m[i] * 16 + 8));
  return t;
}

// ---------------------------------------------------------------------------
// Clips.

inline DLClip* makeClip(PMContext* mem, int x, int y, int w, int h,
                        const std::function<int(int, int)>& inside = nullptr) {
  DLClip* c = static_cast<DLClip*>(PDIAlloc(mem, sizeof(DLClip), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(c), 0, sizeof(DLClip));
  c->base.refCount = 1;
  c->base.destroy = DLClipFree;
  c->raster.x = x;
  c->raster.y = y;
  c->raster.width = w;
  c->raster.height = h;
  if (inside) {
    const int xa = x & ~31;
    const int words = ((x + w + 31) / 32) - xa / 32;
    DLRasterPlane& p = c->raster.planes[0];
    p.width = w;
    p.height = h;
    p.rowBytes = words * 4;
    p.size = p.dataSize = words * 4 * h;
    p.kind = DL_PLANE_MASK;
    uint32_t* d = static_cast<uint32_t*>(PDIAlloc(mem, size_t(p.size), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(d, 0, size_t(p.size));
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < words * 32; ++i)
        if (inside(xa + i, y + j)) d[size_t(j) * words + (i >> 5)] |= 0x80000000u >> (i & 31);
    p.data = d;
    c->raster.planeCount = 1;
  }
  return c;
}

// ---------------------------------------------------------------------------
// Pattern objects and a tile device that writes the planes itself.

struct TileSource {
  int w, h;
  std::function<uint8_t(int, int)> level;      // 8-bit K value of pattern pixel
  std::function<int(int, int)> covered;        // coverage bit
  bool writes = true;                          // false: answers 5 and writes nothing
  int calls = 0;
};

inline DLStatus tileGetRaster(DLDevice* d, DLRaster* r) {
  TileSource* src = static_cast<TileSource*>(d->owner);
  ++src->calls;
  if (!src->writes) return 5;
  for (int i = 0; i < r->planeCount; ++i) {
    DLRasterPlane& p = r->planes[i];
    if (!p.data) continue;
    for (int y = 0; y < src->h; ++y) {
      if (p.kind == DL_PLANE_MASK) {
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p.data) + size_t(y) * p.rowBytes);
        for (int x = 0; x < src->w; ++x)
          if (!src->covered || src->covered(x, y)) row[x >> 5] |= 0x80000000u >> (x & 31);
      } else {
        uint8_t* row = static_cast<uint8_t*>(p.data) + size_t(y) * p.rowBytes;
        for (int x = 0; x < src->w; ++x) row[x] = src->level(x, y);
      }
    }
  }
  return 0;
}

inline DLBrushTile* makePattern(PMContext* mem, TileSource* src, int xStep = 0) {
  DLBrushTile* t = static_cast<DLBrushTile*>(PDIAlloc(mem, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(t), 0, sizeof(DLBrushTile));
  t->base.refCount = 1;
  t->base.destroy = DLBrushTileFree;
  DLDevice* dev = DLNullCreate(src, DL_FORMAT_NONE, mem);
  dev->operations.DLGetRaster = tileGetRaster;
  t->device = dev;
  t->width = src->w;
  t->height = src->h;
  t->xStep = xStep;
  return t;
}

inline int chainLength(const DLBrushTile* t) {
  int n = 0;
  for (const DLTileCache* c = t->chain; c; c = c->next) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Device calls as display-list replay makes them: the ROP code and the paint
// mode are stored in the header and the slot is called only on a change.

inline void setRop(DLDevice* d, uint8_t code) {
  if (d->rop == code) return;
  d->rop = code;
  d->operations.DLSetROP(d, code);
}
inline void setPaintMode(DLDevice* d, int32_t mode) {
  if (d->paintMode == mode) return;
  d->paintMode = mode;
  d->operations.DLSetPaintMode(d, mode);
}
inline void setColour(DLDevice* d, uint8_t c) { d->operations.DLSetColor(d, &c); }

inline const char* slotName(DLDevice* d, DLRenderNamedSlot s) {
  return reinterpret_cast<DLRender*>(d)->slotNames[s];
}

// The halftone object double.
struct TestRMData {
  RMData data;
  RMConversion conv[4];
  int count = 1;
  bool fail = false;
};

// ---------------------------------------------------------------------------
// Reference model of the area and mask fills, one plane.

struct Model {
  Image im;
  int cx0, cy0, cx1, cy1;  // clip box, inclusive
  std::function<int(int, int)> clipBit;
  uint8_t rop = 0xB8;
  int paintMode = 0;
  uint8_t colour = 0;
  std::function<int(int, int)> colourBit;  // ink of the colour at a pixel

  explicit Model(const Band& b) : im(Image::of(b)), cx0(b.x), cy0(b.y), cx1(b.x + b.w - 1), cy1(b.y + b.h - 1) {}
  void clipTo(int x, int y, int w, int h) {
    cx0 = std::max(cx0, x);
    cy0 = std::max(cy0, y);
    cx1 = std::min(cx1, x + w - 1);
    cy1 = std::min(cy1, y + h - 1);
  }
  int anyInk = -1;  // members with several colour bytes: whether any byte is non-zero
  bool noInk() const { return anyInk < 0 ? colour == 0 : anyInk == 0; }
  // Paints one pixel with source bit s.
  void paint(int x, int y, int s = 1) {
    if (x < cx0 || x > cx1 || y < cy0 || y > cy1) return;
    if (clipBit && !clipBit(x, y)) return;
    const uint8_t ink = DLRenderInkCode(rop);
    if ((paintMode == 0 || paintMode == 1) && noInk() && ink != 0xFF) return;
    const int p = colourBit ? colourBit(x, y) : colour >= 128;
    const int d = im.at(x, y);
    im.at(x, y) = uint8_t((ink >> (4 * p + 2 * s + d)) & 1);
  }
  // A 1-bit mask at (x, y): while paint-mode bit 0 is clear only pixels under
  // a 1 bit may change, else the whole box; a changed pixel takes S = its bit.
  // Under paint mode 0 a colour without ink draws nothing.
  void mask(int x, int y, int w, int h, const std::function<int(int, int)>& bit) {
    const uint8_t ink = DLRenderInkCode(rop);
    if (ink == 0xAA) return;
    if (paintMode == 0 && noInk() && ink != 0xFF) return;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const int s = bit(i, j);
        if (!s && !(paintMode & 1)) continue;
        const int px = x + i, py = y + j;
        if (px < cx0 || px > cx1 || py < cy0 || py > cy1) continue;
        if (clipBit && !clipBit(px, py)) continue;
        const int p = colourBit ? colourBit(px, py) : colour >= 128;
        const int d = im.at(px, py);
        im.at(px, py) = uint8_t((ink >> (4 * p + 2 * s + d)) & 1);
      }
  }
  void span(int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) paint(x, y);
  }
  void rect(int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y) span(y, x0, x1);
  }
  static int carry(const uint8_t* c, int y, int64_t r) {
    if (!c) return 0;
    return (c[(r >> 3) - (y >> 3)] >> (r & 7)) & 1;
  }
  void trap(int y, int x0, int x1, int rows, int dx0, int dx1, const uint8_t* c0, const uint8_t* c1) {
    int64_t a = x0, b = x1;
    for (int r = 0; r < rows; ++r) {
      const int row = y + r;
      if (a <= b) span(row, int(std::max<int64_t>(a, -100000)), int(std::min<int64_t>(b, 100000)));
      if (r + 1 < rows) {
        a += dx0 + carry(c0, y, row);
        b += dx1 + carry(c1, y, row);
      }
    }
  }
};

}  // namespace rt
