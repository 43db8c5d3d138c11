// The per-colorant objects of a colour data record, as band renderers and
// the display list reach them (kind 9: the halftone screens).
#include "core/ccm/rmutil.h"

int32_t RMDataKindObjects(RMData* record, int32_t kind, int32_t* count, int32_t* tableSize, void* objects[]) {
  if (count) *count = 0;
  if (!record || !count || kind < 1 || kind > 9 || kind == 5) return RM_BAD_ARG;
  const int32_t n = RMKindObjectCount(kind, record->colorFormat);
  RMSpaceInstance** slots = nullptr;
  if (RMDataKindSlot(record, kind, &slots) != RM_OK || !slots) return RM_BAD_ARG;
  *count = n;
  if (tableSize) *tableSize = RMKindTableSize(kind);
  for (int32_t i = 0; i < n && i < 4; ++i) {
    RMSpaceInstance* s = slots[i];
    if (!s || !s->conversion) return RM_UNSUITED;
    if (objects) objects[i] = s->conversion;
  }
  return RM_OK;
}
