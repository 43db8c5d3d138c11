// The transparency renderers' frame: record, slots, create and destroy, clip
// stack and state operations.
// Stand-ins answering 13 until the module is written.
#include "core/xrender/dlxrender.h"

DLStatus DLXRenderSetPatternOrigin(DLDevice*, int32_t, int32_t) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderSetScreens(DLDevice*, int32_t, DLScreen**) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderPushClip(DLDevice*, DLClip*) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderPopClip(DLDevice*) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderSetObjectType(DLDevice*, int32_t, uint8_t) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderSetColorSpace(DLDevice*, DLColorSpace*) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderSetHalftone(DLDevice*, RMData*) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderSetAlpha(DLDevice*, uint8_t) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderSetOpacityMask(DLDevice*, DLOpacityMask**, int32_t, uint8_t) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderSetKnockout(DLDevice*, int32_t) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderQuery(DLDevice*, int32_t, void*, void*) { return DL_BAD_ARGUMENT; }
DLStatus DLXRenderGetRaster(DLDevice*, DLRaster*) { return DL_BAD_ARGUMENT; }

#define DLX_FRAME_STUBS(M)                                                                                    \
  DLDevice* DLXRender##M##Create(PDIState*, DLRaster*, DLColorSpace*, DLDevice*, DLRaster*, int32_t, int32_t, \
                                 PMContext*) {                                                                \
    return nullptr;                                                                                           \
  }                                                                                                           \
  void DLXRender##M##Destroy(void*, void*, void*, void*) {}                                                   \
  DLStatus DLXRender##M##SetBlendMode(DLDevice*, uint8_t) { return DL_BAD_ARGUMENT; }

DLX_FRAME_STUBS(1c8)
DLX_FRAME_STUBS(3c8)
DLX_FRAME_STUBS(4c8)
