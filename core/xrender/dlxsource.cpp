// Colour sources of the transparency renderers.
// Stand-ins answering 13 until the module is written.
#include "core/xrender/dlxrender.h"

void DLXRenderConstantSource(DLXRender* renderer, int32_t, int32_t, int32_t) { renderer->colorPointer = renderer->color; }
int32_t DLXRenderConstantRow(DLXRender*) { return 0; }
void DLXRenderRampSetup1x8(DLXRender*, int32_t, int32_t, int32_t) {}
void DLXRenderRampSetup3x8(DLXRender*, int32_t, int32_t, int32_t) {}
void DLXRenderRampSetup4x8(DLXRender*, int32_t, int32_t, int32_t) {}
void DLXRenderRampSetup1x16(DLXRender*, int32_t, int32_t, int32_t) {}
void DLXRenderRampSetup3x16(DLXRender*, int32_t, int32_t, int32_t) {}
void DLXRenderRampSetup4x16(DLXRender*, int32_t, int32_t, int32_t) {}
int32_t DLXRenderRampRowConvert1(DLXRender*) { return 0; }
int32_t DLXRenderRampRowConvert3(DLXRender*) { return 0; }
int32_t DLXRenderRampRowConvert4(DLXRender*) { return 0; }

#define DLX_SOURCE_STUBS(M)                                                                                  \
  DLStatus DLXRender##M##SetColor(DLDevice*, const uint8_t*) { return DL_BAD_ARGUMENT; }                     \
  DLStatus DLXRender##M##SetColorKeepPattern(DLDevice*, const uint8_t*) { return DL_BAD_ARGUMENT; }          \
  DLStatus DLXRender##M##SetColorRamp(DLDevice*, int32_t, int32_t, const int32_t*, const int32_t*,           \
                                      const uint8_t*) {                                                      \
    return DL_BAD_ARGUMENT;                                                                                  \
  }                                                                                                          \
  DLStatus DLXRender##M##SetPattern(DLDevice*, DLBrushTile* cell) {                                          \
    CoreRefReleaseIf(cell);                                                                                  \
    return DL_BAD_ARGUMENT;                                                                                  \
  }                                                                                                          \
  void DLXRender##M##ReleasePattern(DLXRender*) {}                                                           \
  int32_t DLXRender##M##RampRow(DLXRender*) { return 0; }                                  \
  void DLXRender##M##PatternSeek(DLXRender*, int32_t, int32_t, int32_t) {}                                   \
  int32_t DLXRender##M##PatternRow(DLXRender*) { return 0; }

DLX_SOURCE_STUBS(1c8)
DLX_SOURCE_STUBS(3c8)
DLX_SOURCE_STUBS(4c8)
