// Fill operations of the transparency renderers.
// Stand-ins answering 13 until the module is written.
#include "core/xrender/dlxrender.h"

DLStatus DLXRenderFillSpan(DLDevice*, int32_t, int32_t, int32_t) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderFillRect(DLDevice*, int32_t, int32_t, int32_t, int32_t) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderFillTrapezoids(DLDevice*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*,
                                 const uint8_t*) {
  return DL_BAD_ARGUMENT;
}

#define DLX_FILL_STUBS(M)                                                      \
  DLStatus DLXRender##M##FillMask(DLDevice*, DLBitmap* bitmap, int32_t, int32_t) { \
    CoreRefReleaseIf(bitmap);                                                  \
    return DL_BAD_ARGUMENT;                                                    \
  }                                                                            \
  DLStatus DLXRender##M##FillRaster(DLDevice*, DLImage* image) {               \
    CoreRefReleaseIf(image);                                                   \
    return DL_BAD_ARGUMENT;                                                    \
  }

DLX_FILL_STUBS(1c8)
DLX_FILL_STUBS(3c8)
DLX_FILL_STUBS(4c8)
