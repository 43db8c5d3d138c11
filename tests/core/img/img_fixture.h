// A memory context over a private heap and a graphics state on it; the
// teardown fails when any block is left in the context.
#pragma once

#include <gtest/gtest.h>

#include "core/img/img.h"
#include "core/pdi/pdigstate.h"
#include "core/pm/pm.h"
#include "platform/heap.h"

// An image record whose allocator pair goes to the context.
inline IMGImageDesc ImgDesc(PMContext* ctx) {
  IMGImageDesc im{};
  im.allocContext = ctx;
  im.alloc = [](PMContext* c, size_t n, const char* file, int line) { return CoreAlloc(c, n, file, line); };
  im.free = [](void* p, const char*, int) { CoreFree(p); };
  im.maxSpanRows = 1;
  im.bitsPerComponent = 8;
  im.sampleMode = 3;
  im.polarity = 1;
  im.channels = 1;
  im.format = DLFormatMake(8, 8, false, false, 1);
  im.spanWidth = im.spanHeight = im.bandHeight = 128;
  for (int i = 0; i < 8; ++i) im.channelMap[i] = uint8_t(i);
  return im;
}

// Places a width x height image by matrix (a b c d e f) onto the device box
// (dx, dy, dw, dh); the inverse is computed here.
inline void ImgPlace(IMGImageDesc* im, int32_t width, int32_t height, IMGMatrix m, int32_t dx, int32_t dy,
                     int32_t dw, int32_t dh) {
  im->width = width;
  im->height = height;
  im->matrix = m;
  const double det = m.a * m.d - m.b * m.c;
  IMGMatrix inv{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
  inv.e = -(m.e * inv.a + m.f * inv.c);
  inv.f = -(m.e * inv.b + m.f * inv.d);
  im->inverse = inv;
  im->devX = dx;
  im->devY = dy;
  im->devWidth = dw;
  im->devHeight = dh;
}

class ImgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XPSMemoryContextInit(&ctx_);
    ctx_.heap = HeapCreate(0, 0x100000, 0);
    ASSERT_NE(ctx_.heap, nullptr);
    PMContextSetup(&ctx_);
    state_ = PDICreateState(&ctx_);
    ASSERT_NE(state_, nullptr);
  }
  void TearDown() override {
    if (state_) {
      IMGSetThresholds(state_, -1, nullptr, nullptr);
      PDIDestroyState(state_);
    }
    EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), 0u) << "blocks left in the memory context";
    PMContextTerm(&ctx_);
    HeapDestroy(ctx_.heap);
  }
  PMContext ctx_;
  PDIState* state_ = nullptr;
};
