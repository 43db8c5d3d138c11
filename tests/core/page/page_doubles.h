// Test doubles of the page tests: a renderer factory that counts and can fail
// its creations (every format it knows goes to the real member) and the
// colour manager's kind-objects query.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

// Renderers the stand-in factory made, and how many of each kind.
extern int g_renderCreations;
extern int g_tagRenderCreations;
// 8-bit K renderers (pattern tiles of 1-bit pages, 8-bit grey bands) the factory made.
extern int g_k8RenderCreations;
// When >= 0, the factory fails after this many more creations.
extern int g_renderFailAfter;

// Tag of an object type as the tag renderer paints it.
constexpr uint32_t TagOfType(int32_t type) {
  return type == 1 ? 2 : (type == 2 || type == 4 || type == 5) ? 3 : (type == 3 || type == 6) ? 1 : 0;
}
