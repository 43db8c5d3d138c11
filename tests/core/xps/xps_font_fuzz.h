// The font path of a glyph run without the element: part loading,
// character-map facts, selection at two sizes with bold and sideways, and
// glyphs into the cache. Shared by the font fuzz target and the tests.
#pragma once

#include <cstdint>

struct XPSJob;
struct PDIState;

// Runs the path for one FontUri; 0, or the first failure. The engine's glyph
// calls are added to *engineCalls when given.
int32_t XPSTestFontPath(XPSJob* job, PDIState* state, const char* fontUri, int* engineCalls = nullptr);
