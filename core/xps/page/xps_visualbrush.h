// The VisualBrush element: a brush whose content is a drawable (Canvas, Path
// or Glyphs) drawn into a tile that the graphics layer repeats over the
// painted area, or averages into one colour.
#pragma once

#include <cstdint>

#include "core/pdi/pdibrush.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/page/xps_brush.h"
#include "core/xps/page/xps_matrix.h"

// Visual brushes (and deferred Canvases around them) nest at most this deep:
// drawing recurses once per level.
constexpr int32_t XPS_VISUAL_BRUSH_MAX_DEPTH = 256;

struct XPSVisualBrush {
  XPSBrush brush;  // brush kind 2
  XPSMtrix* transform;  // owned reference, or NULL
  double viewbox[4];    // x, y, width, height
  double viewport[4];
  int32_t tileMode;
  XPSDrawable* visual;  // owned reference
};

int32_t XPSVisualBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
void XPSVisualBrushDestroy(void* object, void*, void*, void*);
// The tile-drawing callback: 0, 15 or 17.
PDIStatus XPSVisualDraw(PDIState* state, RMInfo* colorContext, void* data, RMInfo* solidContext);
// The pattern-colour callback: 0, 14 or 15.
PDIStatus XPSVisualPatternColor(PDIState* state, const RMColorSpec* color);
int32_t XPSVisualBrush_VisualAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSVisualBrush_TransformAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
