// Glyph drawing: one-bit bitmaps as masks through the current device, trimmed
// and clipped by the cheapest means the clip allows; outlines (16.16 or float
// streams) filled as paths; glyphs turned into one-bit clips.
#pragma once

#include <cstdint>

#include "core/pdi/pdidevice.h"
#include "core/state/pdistate.h"

struct PDIBrush;
struct RMInfo;

// Operators of an outline stream, each followed by its coordinates.
enum : int32_t {
  PDI_GLYPH_OP_NOP = 0,
  PDI_GLYPH_OP_MOVE = 1,
  PDI_GLYPH_OP_CURVE = 2,
  PDI_GLYPH_OP_LINE = 3,
  PDI_GLYPH_OP_CLOSE = 4,
  PDI_GLYPH_OP_END = 5,
  PDI_GLYPH_OP_HEADER = 6,  // first only: four integer counts sizing the path
  PDI_GLYPH_OP_NOP7 = 7,
};

// Points of the path slot of an outline without a header.
constexpr int32_t PDI_GLYPH_DEFAULT_POINTS = 1000;

// Draws a glyph at (x, y) with the current colour; share hands the record
// itself to the device as the mask.
PDIStatus PDIDrawGlyph(PDIState* state, int32_t x, int32_t y, PDIGlyph* glyph, int32_t share);
// Outlines are filled directly (nothing for an origin outside 16 bits, 10
// without a clip); other glyphs go to PDIDrawGlyph.
PDIStatus PDIGlyphFill(PDIState* state, int32_t x, int32_t y, PDIGlyph* glyph, int32_t share);
// The outline as the current path, in a fresh path slot (free it with
// PDIPathStorageFree unless the context kind is 4).
PDIStatus PDIGlyphOutlinePath(PDIState* state, int32_t x, int32_t y, PDIGlyph* glyph);
// Appends the outline stream to the current path; 9 for a glyph that is not an outline.
PDIStatus PDIGlyphOutlineToPath(PDIState* state, const PDIGlyph* glyph, int32_t x, int32_t y);
// Empty margins of a bitmap: bits measured for rows of 2 or 4 bytes, whole rows otherwise.
void PDIGlyphTrim(PDIState* state, const void* bits, int32_t unitBytes, int32_t rows, int32_t* leadingBits,
                  int32_t* leadingRows, int32_t* trailingBits, int32_t* trailingRows);
// Fills the bitmap's ink as spans through the clip in force.
PDIStatus PDIGlyphBitmapSpans(PDIState* state, const void* bits, int32_t x, int32_t y, int32_t rowBytes,
                              int32_t rows);
// The glyph rendered through the clip in force into a one-bit clip (kind 20,
// device coordinates); no clip and 0 when nothing is inked, 13 for an empty glyph.
PDIStatus PDIGlyphToClip(PDIState* state, int32_t x, int32_t y, PDIGlyph* glyph, int32_t share, DLClip** out);
// Paints the glyph with a brush: a solid brush sets the colour for
// PDIDrawGlyph; other brushes fill the outline, or the bitmap's box through
// the glyph's clip.
PDIStatus PDIBrushGlyphFill(PDIState* state, PDIBrush* brush, int32_t x, int32_t y, PDIGlyph* glyph, int32_t share,
                            RMInfo* colorContext);
// Paints the brush over the mask clip's box through the clip, inside an
// isolated transparency group of that box at alpha 1. Takes over the
// caller's references to the group colour space and the mask clip.
PDIStatus PDIGlyphMaskFill(PDIState* state, PDIBrush* brush, RMInfo* colorContext, DLColorSpace* groupSpace,
                           DLClip* maskClip, int32_t knockout);
