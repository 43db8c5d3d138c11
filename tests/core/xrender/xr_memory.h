// The transparency renderers' tests' own means: a memory context over a
// private heap, with the heap's failure switch and block count; buffers of
// the test's own; a capture of the core's diagnostic output.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dl/dl.h"
#include "core/pm/pm.h"
#include "platform/diag.h"
#include "platform/heap.h"

namespace xr_test {

struct Memory {
  PMContext ctx;
  Memory() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0x8000000, 0);
    PMContextSetup(&ctx);
  }
  ~Memory() {
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  PMContext* get() { return &ctx; }
  // After n more allocations every further one fails; -1 lets the heap work.
  void FailAfter(long n) { KeshHeapFailAfter(ctx.heap, n); }
  size_t Blocks() const { return KeshHeapBlocksInUse(ctx.heap); }
};

// A raster over planes of the test's own, each filled with a pattern from
// its first byte on, so that clearing shows.
struct TestPlanes {
  DLRasterWith<4> descriptor{};
  std::vector<std::vector<uint8_t>> storage;
  TestPlanes(int32_t x, int32_t y, int32_t w, int32_t h, DLColorFormat format) {
    DLRaster* r = get();
    r->x = x;
    r->y = y;
    r->width = w;
    r->height = h;
    r->colorFormat = format;
  }
  DLRaster* get() { return descriptor.get(); }
  void Add(DLPlaneKind kind, int32_t rowBytes, int32_t h, uint8_t fill) {
    DLRaster* r = get();
    storage.emplace_back(size_t(rowBytes) * h);
    for (size_t i = 0; i < storage.back().size(); ++i) storage.back()[i] = uint8_t(fill + i);
    DLRasterPlane& p = r->planes[r->planeCount++];
    p = DLRasterPlane{};
    p.width = r->width;
    p.height = h;
    p.rowBytes = rowBytes;
    p.size = p.dataSize = rowBytes * h;
    p.kind = kind;
    p.data = storage.back().data();
  }
  uint8_t* Plane(int i) { return static_cast<uint8_t*>(get()->planes[i].data); }
  std::vector<uint8_t> Bytes(int i) const { return storage[size_t(i)]; }
};

// A top-level renderer over the planes hands them out through DLGetRaster:
// refused without a raster and for more planes than it holds; otherwise the
// box, the format and as many of the planes as asked.
inline void ExpectGetRasterHandsOut(DLDevice* d, TestPlanes& b) {
  const DLRaster* own = b.get();
  DLRasterWith<4> out{};
  EXPECT_EQ(d->operations.DLGetRaster(d, nullptr), DL_MISMATCH);
  out.get()->planeCount = uint8_t(own->planeCount + 1);
  EXPECT_EQ(d->operations.DLGetRaster(d, out.get()), DL_MISMATCH);
  for (int n = 1; n <= own->planeCount; ++n) {
    SCOPED_TRACE(n);
    out.get()->planeCount = uint8_t(n);
    ASSERT_EQ(d->operations.DLGetRaster(d, out.get()), DL_OK);
    EXPECT_EQ(out.get()->planeCount, n);
    EXPECT_EQ(out.get()->x, own->x);
    EXPECT_EQ(out.get()->y, own->y);
    EXPECT_EQ(out.get()->width, own->width);
    EXPECT_EQ(out.get()->height, own->height);
    EXPECT_EQ(out.get()->colorFormat, own->colorFormat);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(out.get()->planes[i].data, b.Plane(i)) << i;
      EXPECT_EQ(out.get()->planes[i].kind, own->planes[i].kind) << i;
    }
  }
}

// A create call a member must refuse: what it tries, and its raster, parent
// and backdrop.
struct Refusal {
  const char* what;
  DLRaster* raster;
  DLDevice* parent;
  DLRaster* backdrop;
};

// Captures the core's diagnostic output while alive.
struct DiagCapture {
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static void Sink(void*, const char* t) { Text() += t; }
  void* previous = nullptr;
  KeshDiagSink old;
  DiagCapture() {
    Text().clear();
    old = KeshDiagSetSink(Sink, nullptr, &previous);
  }
  ~DiagCapture() { KeshDiagSetSink(old, previous); }
};

}  // namespace xr_test
