// The font path of a glyph run without the element: part loading,
// character-map facts, selection at two sizes with bold and sideways, and
// glyphs into the cache. Shared by the font fuzz target and the tests.
#pragma once

#include <cstdint>

#include "core/xps/page/xps_font.h"
#include "core/xps/page/xps_glyphs.h"

struct XPSJob;
struct PDIState;

// The cache's font entry for a run with these names (either may be NULL).
inline XPSFontEntry* XPSTestFindFont(XPSJob* job, const char* fontUri, const char* deviceFontName) {
  XPSGlyphsDrawable run{};
  run.fontUri = const_cast<char*>(fontUri);
  run.deviceFontName = const_cast<char*>(deviceFontName);
  return XPSFontCacheFindFont(job, &run);
}

// Runs the path for one FontUri; 0, or the first failure. The engine's glyph
// calls are added to *engineCalls when given.
int32_t XPSTestFontPath(XPSJob* job, PDIState* state, const char* fontUri, int* engineCalls = nullptr);
