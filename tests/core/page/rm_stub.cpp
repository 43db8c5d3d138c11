// The colour manager's kind-objects query for the page tests: no halftone
// object of these tests carries screens.
#include "core/ccm/rmdata.h"

int32_t RMDataKindObjects(RMData*, int32_t, int32_t*, int32_t*, void**) { return 7; }
