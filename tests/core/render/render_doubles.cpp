// The colour manager's kind-objects query, answered by the halftone-object
// double until the colour manager lands.
#include "tests/core/render/render_fixture.h"

int32_t RMDataKindObjects(RMData* data, int32_t kind, int32_t* count, int32_t* tableSize, void* objects[]) {
  rt::TestRMData* t = reinterpret_cast<rt::TestRMData*>(data);
  if (kind != 9 || !count || !objects) return 2;
  if (t->fail) return 7;
  *count = t->count;
  if (tableSize) *tableSize = 96;
  for (int i = 0; i < t->count; ++i) objects[i] = &t->conv[i];
  return 0;
}
