// The stroker's growable arrays: they start in a caller's buffer and move to
// the heap on the first growth beyond it.
#include <cstring>

#include "core/pdi/pdistroke.h"

// Grows an array in whole steps from a borrowed buffer into a heap block of its own. The flag
// tells who owns the elements: a borrowed buffer is left alone, a heap block is freed. A failed
// growth drops the contents and marks the array, and each later growth then answers 2 at once.
// Growing can move the elements, so pointers into them do not outlast it.
void PDIArrayInit(PDIArray* a, void* buffer, int32_t capacity, int32_t step, int32_t elementSize) {
  a->count = 0;
  a->step = step > 0 ? step : 1;
  a->capacity = capacity;
  a->elementSize = elementSize;
  a->staticFlag = PDI_ARRAY_STATIC;
  a->elements = buffer;
}

PDIStatus PDIArrayGrow(PMContext* memory, PDIArray* a, int32_t extra) {
  if (a->staticFlag == PDI_ARRAY_FAILED) return 2;
  const int64_t need = int64_t(a->count) + extra;
  if (need <= a->capacity) return 0;
  // Rounds the shortfall up to whole steps: count 10, extra 3, capacity 10 and step 8 give (3 + 7)
  // / 8 = 1 step, capacity 18.
  const int64_t steps = (need - a->capacity + a->step - 1) / a->step;
  const int64_t capacity = a->capacity + steps * a->step;
  const int64_t bytes = capacity * a->elementSize;
  void* grown = nullptr;
  if (capacity <= INT32_MAX && bytes <= int64_t(CORE_HEAP_MAX_ALLOC)) {
    if (a->staticFlag == PDI_ARRAY_STATIC) {
      grown = CoreAlloc(memory, size_t(bytes), "pdi\\array", 107);
      if (grown && a->count > 0) std::memcpy(grown, a->elements, size_t(a->count) * size_t(a->elementSize));
    } else {
      grown = PDIArrayRealloc(memory, a->elements, size_t(bytes), PM_HERE);
    }
  }
  if (!grown) {
    if (a->staticFlag == PDI_ARRAY_HEAP && a->elements) CoreFree(a->elements);
    a->elements = nullptr;
    a->count = 0;
    a->capacity = 0;
    a->staticFlag = PDI_ARRAY_FAILED;
    return 2;
  }
  a->elements = grown;
  a->capacity = int32_t(capacity);
  a->staticFlag = PDI_ARRAY_HEAP;
  return 0;
}

void PDIArrayFree(PDIArray* a) {
  if (a->staticFlag == PDI_ARRAY_HEAP && a->elements) CoreFree(a->elements);
  a->elements = nullptr;
  a->count = 0;
  a->capacity = 0;
}
