// Names of the stubbed handlers, for tests that compare traces with the markup.
#include "tests/core/xps/stubs/xps_stubs.h"

const char* XPSStubHandlerName(const void* handler) {
  for (const XPSStubName* table : {XPSElementStubNames, XPSTraversalStubNames})
    for (const XPSStubName* s = table; s->fn; ++s)
      if (s->fn == handler) return s->name;
  return nullptr;
}
