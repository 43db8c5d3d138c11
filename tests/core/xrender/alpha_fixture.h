// Alpha-only renderer tests: buffers of the test's own and a renderer
// made through the factory with no colour space.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dl/dlhelp.h"
#include "core/pdi/pdistate.h"
#include "core/xrender/dlxrender.h"
#include "platform/diag.h"
#include "tests/core/xrender/xr_memory.h"

namespace xa_test {

// Planes of the test's own (alpha, then optionally shape and others), filled
// with a pattern so that clearing shows.
struct AlphaBuffer {
  DLRasterWith<4> descriptor{};
  std::vector<std::vector<uint8_t>> storage;
  AlphaBuffer(int32_t x, int32_t y, int32_t w, int32_t h, bool shape = false) {
    DLRaster* r = get();
    r->x = x;
    r->y = y;
    r->width = w;
    r->height = h;
    r->colorFormat = 0x21C7;
    Add(DL_PLANE_ALPHA, 0x22);
    if (shape) Add(DL_PLANE_SHAPE, 0x33);
  }
  DLRaster* get() { return descriptor.get(); }
  void Add(DLPlaneKind kind, uint8_t fill) {
    DLRaster* r = get();
    storage.emplace_back(size_t(r->width) * r->height);
    for (size_t i = 0; i < storage.back().size(); ++i) storage.back()[i] = uint8_t(fill + i);
    DLRasterPlane& p = r->planes[r->planeCount++];
    p = DLRasterPlane{};
    p.width = r->width;
    p.height = r->height;
    p.rowBytes = r->width;
    p.size = p.dataSize = r->width * r->height;
    p.kind = kind;
    p.data = storage.back().data();
  }
  uint8_t* Plane(int i) { return static_cast<uint8_t*>(get()->planes[i].data); }
  std::vector<uint8_t> Bytes(int i) const { return storage[size_t(i)]; }
};

struct AlphaTest : ::testing::Test {
  xr_test::Memory memory;
  PDIState state{};
  void SetUp() override { state.memory = memory.get(); }
  DLXRender* Make(AlphaBuffer& b, DLDevice* parent = nullptr, DLRaster* backdrop = nullptr, int32_t knockout = 0,
                  int32_t owns = 0) {
    return DLXRenderOf(DLXRenderCreate(&state, b.get(), nullptr, parent, backdrop, knockout, owns));
  }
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

}  // namespace xa_test
