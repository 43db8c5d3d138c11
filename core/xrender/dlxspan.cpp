// The opacity-span generator.
// Stand-ins until the module is written.
#include "core/xrender/dlxspan.h"

const uint8_t DLXAlphaSpanFull = 255;

void DLXAlphaSpanInit(DLXAlphaSpan*, int32_t, uint8_t*, uint8_t*) {}
void DLXAlphaSpanSelect(DLXAlphaSpan*) {}
void DLXAlphaSpanSetOpacity(DLXAlphaSpan*, int32_t) {}
void DLXAlphaSpanSetKnockout(DLXAlphaSpan*, int32_t) {}
void DLXAlphaSpanSetClip(DLXAlphaSpan*, DLClip*) {}
void DLXAlphaSpanSetOrigin(DLXAlphaSpan*, int32_t, int32_t) {}
void DLXAlphaSpanSetPattern(DLXAlphaSpan*, DLBrushTile* cell, const DLRaster*) { CoreRefReleaseIf(cell); }
DLStatus DLXAlphaSpanSetOpacityMask(PDIState*, DLXAlphaSpan*, DLOpacityMask** list, int32_t, uint8_t, PMContext*) {
  if (list && list[0]) CoreRefRelease(list[0]);
  return DL_BAD_ARGUMENT;
}
void DLXAlphaSpanRelease(DLXAlphaSpan*) {}
const char* DLXAlphaSpanRoutineName(const void*) { return nullptr; }
const void* const* DLXAlphaSpanRoutines(int32_t* count) {
  if (count) *count = 0;
  return nullptr;
}
