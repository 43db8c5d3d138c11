// The Glyphs element: a run of text in one font part at one em size, placed
// from an origin by the font's advances or the Indices' own, filled with a
// brush. Its handlers check and keep the attributes; its drawable renders the
// glyphs through the font cache and paints them.
#pragma once

#include <cstdint>

#include "core/state/pdistate.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/page/xps_elementtypes.h"
#include "core/xps/page/xps_resource.h"

struct XPSFontEntry;

// Presence bits of the Glyphs record (and of the drawable's copy).
enum : uint32_t {
  XPS_GLYPHS_BIDI_LEVEL = 1u << 0,
  XPS_GLYPHS_CARET_STOPS = 1u << 1,
  XPS_GLYPHS_DEVICE_FONT_NAME = 1u << 2,
  XPS_GLYPHS_FILL = 1u << 3,
  XPS_GLYPHS_EM_SIZE = 1u << 4,
  XPS_GLYPHS_FONT_URI = 1u << 5,
  XPS_GLYPHS_ORIGIN_X = 1u << 6,
  XPS_GLYPHS_ORIGIN_Y = 1u << 7,
  XPS_GLYPHS_SIDEWAYS = 1u << 8,
  XPS_GLYPHS_INDICES = 1u << 9,
  XPS_GLYPHS_UNICODE_STRING = 1u << 10,
  XPS_GLYPHS_STYLE = 1u << 11,
  XPS_GLYPHS_RENDER_TRANSFORM = 1u << 12,
  XPS_GLYPHS_CLIP = 1u << 13,
  XPS_GLYPHS_OPACITY = 1u << 14,
  XPS_GLYPHS_OPACITY_MASK = 1u << 15,
  XPS_GLYPHS_NAME = 1u << 16,
  XPS_GLYPHS_NAVIGATE_URI = 1u << 17,
  XPS_GLYPHS_LANG = 1u << 18,
  XPS_GLYPHS_KEY = 1u << 19,
};

// StyleSimulations values.
enum : int32_t {
  XPS_GLYPHS_ITALIC = 1,
  XPS_GLYPHS_BOLD = 2,
};

// Result of a run with nothing to draw.
constexpr int32_t XPS_GLYPHS_EMPTY_RUN = 42;
// The shear of the italic simulation (about 20 degrees).
constexpr float XPS_GLYPHS_ITALIC_SHEAR = 0.342f;

struct XPSGlyphsDrawable {
  XPSDrawable drawable;  // kind 1; the header's key is the Glyphs' x:Key
  int32_t bidiLevel;
  char* caretStops;
  char* deviceFontName;
  XPSBrush* fill;
  double emSize;
  char* fontUri;  // resolved part name with its "#n" fragment
  double originX, originY;
  int32_t isSideways;
  char* indices;
  char* unicodeString;
  int32_t styleSimulations;
  XPSMtrix* renderTransform;
  XPSPathFigure* clip;
  double opacity;
  XPSBrush* opacityMask;
  char* name;
  char* navigateUri;
  char* lang;
  uint32_t present;     // which of the values above were given
  XPSFontEntry* font;   // the run's font entry, as last found in the cache
};

int32_t XPSGlyphsStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSGlyphsEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
// Defaults, required attributes, the empty-run test and the drawable, left in
// the record: 0, 16, 42 or 22.
int32_t XPSGlyphsPrepare(XPSParser* parser, XPSElementRecord* record);
// 42 when the run has nothing to draw, else 0.
int32_t XPSGlyphsIsEmptyRun(int32_t sideways, uint32_t present, int32_t bidiLevel, const char* indices,
                            const char* unicodeString);
// Draws the run; consumes one reference of the drawable.
int32_t XPSGlyphDraw(XPSDrawable* drawable, XPSJob* job, PDIState* state);
void XPSGlyphsFreeRecord(void* object, void*, void*, void*);

int32_t XPSGlyphs_RenderTransformAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSGlyphs_ClipAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSGlyphs_OpacityMaskAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSGlyphs_FillAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
