// Image records on the graphics-state fixture.
#pragma once

#include <gtest/gtest.h>

#include "core/img/img.h"
#include "tests/core/pdi/pdi_fixture.h"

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

// The graphics-state fixture, releasing the state's threshold tiles first.
class ImgTest : public PdiTest {
 protected:
  void TearDown() override {
    if (state_) IMGSetThresholds(state_, -1, nullptr, nullptr);
    PdiTest::TearDown();
  }
};
