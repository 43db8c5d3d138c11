// The answers of the workers whose modules are not there yet (see
// ui/workers.h). Weak, so that a test's recording double or the real module
// takes their place.
#include "ui/workers.h"

#define KESH_PLACEHOLDER __attribute__((weak))
