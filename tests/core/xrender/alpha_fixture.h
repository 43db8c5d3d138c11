// Alpha-only renderer tests: buffers of the test's own and a renderer
// made through the factory with no colour space.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/page/dlhelp.h"
#include "core/state/pdistate.h"
#include "core/xrender/dlxcreate.h"
#include "core/xrender/dlxrender.h"
#include "platform/diag.h"
#include "tests/core/xrender/xr_memory.h"

namespace xa_test {

// Planes of the test's own: alpha, then optionally shape and others.
struct AlphaBuffer : xr_test::TestPlanes {
  AlphaBuffer(int32_t x, int32_t y, int32_t w, int32_t h, bool shape = false) : TestPlanes(x, y, w, h, 0x21C7) {
    Add(DL_PLANE_ALPHA, 0x22);
    if (shape) Add(DL_PLANE_SHAPE, 0x33);
  }
  using TestPlanes::Add;
  void Add(DLPlaneKind kind, uint8_t fill) { Add(kind, get()->width, get()->height, fill); }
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

using xr_test::DiagCapture;

}  // namespace xa_test
