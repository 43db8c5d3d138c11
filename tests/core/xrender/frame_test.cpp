// The transparency renderers' record and frame.
#include <gtest/gtest.h>

#include "core/xrender/dlxrender.h"

TEST(XRenderFrame, ImagePlanesFollowOneAnotherInTheRecord) {
  DLXRender x{};
  DLRaster* r = DLXRenderRaster(&x);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&r->planes[2]), reinterpret_cast<uint8_t*>(&x.imageMorePlanes[1]));
}
