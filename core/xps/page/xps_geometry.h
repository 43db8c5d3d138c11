// Path geometries: the stored form (a chain of figures), the abbreviated
// geometry syntax of Data, Clip and Figures, the PathGeometry, PathFigure and
// segment elements, and what every user of a geometry needs: emitting a
// figure through the current transformation matrix and clipping to it.
//
// While a geometry is read its segments go to the scratch path of the
// graphics state in untransformed coordinates (the device-space operators);
// each figure keeps a copy of that path.
#pragma once

#include <cstdint>

#include "core/pdi/pdipath.h"
#include "core/state/pdistate.h"
#include "core/xps/page/xps_resource.h"

struct XPSJob;
struct XPSParser;
struct XPSElementRecord;
struct CoreRefObject;
struct XPSMtrix;

enum : int32_t {
  XPS_FILL_EVEN_ODD = 0,
  XPS_FILL_NON_ZERO = 1,
};

struct XPSPathFigure {
  XPSResource resource;  // kind 3; count, destroy and key count on the first figure only
  int32_t isClosed;
  int32_t isFilled;      // 1 unless the element says otherwise
  float startX, startY;
  // The stored path, as the graphics layer keeps one: a tag per point.
  PDIPathPoint* first;
  PDIPathPoint* end;
  uint8_t* tags;
  int32_t pathFlags;
  int32_t fillRule;          // XPS_FILL_*; the first figure's applies to the geometry
  XPSMtrix* transform;       // first figure only; one reference held
  XPSPathFigure* next;
};

// The CTM with its inverse and status, put back exactly as it was.
struct XPSSavedCtm {
  PDIMatrix ctm, inverse;
  PDIStatus status;
  explicit XPSSavedCtm(PDIState* s) : ctm(s->ctm), inverse(s->inverseCtm), status(s->ctmStatus) {}
  void Restore(PDIState* s) const {
    s->ctm = ctm;
    s->inverseCtm = inverse;
    s->ctmStatus = status;
  }
};

// A cursor over a figure's stored path for PDIPathNextSegment.
PDIPathView XPSPathFigureView(const XPSPathFigure* figure);

// ---- scanners (shared with the brushes' Viewbox and the pen's dash array) ----
bool XPSIsGeometryWhitespace(char c);
bool XPSIsNumberChar(char c);
bool XPSIsCommandLetter(char c);
// One "x,y" point; `command` (or 0) is skipped when the text starts with it.
// With `out` NULL the point is only counted. Returns the position after it,
// or `text` when no point is there.
const char* XPSScanPoint(char command, const char* text, PDIPathPoint* out);
int32_t XPSCountPoints(char command, const char* text);
const char* XPSScanPoints(char command, const char* text, PDIPathPoint* out, int32_t count);
const char* XPSScanNumber(char command, const char* text, float* out);
int32_t XPSCountNumbers(char command, const char* text);
const char* XPSScanNumbers(char command, const char* text, float* out, int32_t count);
// A decimal integer, saturated at the int32 limits; `text` when none is there.
const char* XPSScanInteger(const char* text, int32_t* out);
// 1 when the text is whitespace-separated "x,y" pairs up to its end or a command letter.
int32_t XPSCheckPointList(const char* text);
const char* XPSSkipToCommand(const char* text);
// Viewbox and Viewport: "x,y,width,height" into an XPSRectValue; 0 or 16.
int32_t XPSParseRect(XPSParser* parser, const char* value, void* field);
// 1 when the current path holds a line or curve segment.
int32_t XPSPathHasSegments(PDIState* state);

// ---- emitters (abbreviated syntax and segment elements) ----
// `command` is the list's letter or 0; `current` (tracked across commands) or
// NULL. They return the position after the list, or NULL with *result set.
const char* XPSAbbrGeomPolyLineTo(PDIState* state, char command, const char* text, PDIPathPoint* current,
                                  int32_t stroked, int32_t* result);
const char* XPSAbbrGeomPolyCurveTo(PDIState* state, char command, const char* text, PDIPathPoint* current,
                                   int32_t stroked, int32_t* result);
const char* XPSAbbrGeomPolyQuadTo(PDIState* state, char command, const char* text, PDIPathPoint* current,
                                  int32_t stroked, int32_t* result);
int32_t XPSAbbrGeomSmoothCurves(const PDIPathPoint* points, int32_t count, PDIPathPoint* current,
                                int32_t previousWasCurve, PDIState* state);
int32_t XPSArcSegmentEmit(PDIState* state, const char* point, const char* size, float rotation, int32_t largeArc,
                          int32_t sweepDirection, int32_t stroked);
// Elliptical arc from the current point to `end`; the radii are scaled up
// (and written back) when too small to reach it. 0 or 27.
int32_t XPSArcFromEndpoints(PDIState* state, PDIPathPoint end, float* rx, float* ry, float rotation,
                            int32_t counterclockwise, int32_t largeArc);
int32_t XPSArcToBezier(PDIState* state, float startX, float startY, float cx, float cy, float rx, float ry,
                       double theta1, double theta2, double phi, int32_t counterclockwise);

// ---- the abbreviated syntax ----
const char* XPSAbbrGeomParse(PDIState* state, const char* text, char previous, XPSPathFigure* figure,
                             PDIPathPoint* current, int32_t* result);
// A geometry from the text: 0, 13, 21, 22, 27 or 45; on failure *out is NULL.
int32_t XPSAbbrGeomToGeometry(const char* text, XPSParser* parser, XPSPathFigure** out);
// The Data and Clip attribute: a geometry resource by reference, else the text.
int32_t XPSST_RscRefAbbrGeomFParse(XPSParser* parser, const char* value, void* field);

// ---- figures and geometries ----
XPSPathFigure* XPSPathGeometryCreate(PMContext* memory, XPSElementRecord* record, XPSPathFigure* previous);
void XPSPathGeometryDestroy(void* object, void*, void*, void*);
// Copies the scratch path into the figure (replacing what it held); 0 or 22.
int32_t XPSPathFigureStorePath(PDIState* state, PMContext* memory, XPSPathFigure* figure);

int32_t XPSPathFigureStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSPathFigureEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSPolyLineSegmentStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSPolyBezierSegmentStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSPolyQuadraticBezierSegmentStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSArcSegmentStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSPolyLineSegmentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSPolyBezierSegmentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSPolyQuadraticBezierSegmentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSArcSegmentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSPathGeometryAddFigure(XPSParser* parser, XPSElementRecord* record, CoreRefObject* figure);
int32_t XPSPathGeometryEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSPathGeometry_TransformAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* transform);

// Emits one stored figure into the current path through the CTM, dropping
// segments that do not move by more than 1e-4; `snap` uses the half-pixel
// operators. 0 or 27.
int32_t XPSPathFigureDraw(PDIState* state, XPSPathFigure* figure, XPSJob* job, int32_t snap);
// Intersects the clip with the geometry under its fill rule; 0 or a result code.
int32_t XPSPathGeometryClip(PDIState* state, XPSJob* job, XPSPathFigure* geometry);
