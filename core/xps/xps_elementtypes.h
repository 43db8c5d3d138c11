// The objects Path and Canvas read from their attributes: brushes (the common
// part of every brush resource), transforms and path geometries (a chain of
// figures, each holding its stored path), laid out as the brush, transform
// and geometry code produces them; and the geometry operations they call.
#pragma once

#include <cstdint>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdipath.h"
#include "core/xps/xps_resource.h"

// Kind 0; brushKind is the PDI brush kind.
struct XPSBrush {
  XPSResource resource;
  int32_t brushKind;
  PDIBrush* pdiBrush;
  double opacity;
  XPSJob* job;
};

// Kind 2.
struct XPSMtrix {
  XPSResource resource;
  PDIMatrix matrix;
};

// Kind 3. The first figure of a chain is the geometry: its fill rule and
// transform apply to the whole geometry. The stored path is in untransformed
// coordinates, one tag byte per point as the graphics layer keeps them.
struct XPSPathFigure {
  XPSResource resource;
  int32_t isClosed;
  int32_t isFilled;
  float startX, startY;
  PDIPathPoint* first;
  PDIPathPoint* end;
  uint8_t* tags;
  int32_t pathFlags;
  int32_t fillRule;
  XPSMtrix* transform;
  XPSPathFigure* next;
};

// Emits a stored figure through the CTM (segments within 1e-4 dropped;
// half-pixel points with snap): 0 or 27.
int32_t XPSPathFigureDraw(PDIState* state, XPSPathFigure* figure, XPSJob* job, int32_t snap);
// Intersects the clip with the geometry: 0 or a result code.
int32_t XPSPathGeometryClip(PDIState* state, XPSJob* job, XPSPathFigure* geometry);
// The number scanner of the geometry syntax: the position after the number
// (the input position when none was read).
const char* XPSScanNumber(char command, const char* text, float* out);
