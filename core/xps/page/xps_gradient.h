// Gradient brushes: the stops collected under GradientStops, their
// preprocessing into one sorted array in one interpolation colour space, and
// the linear and radial gradient brushes that paint from them in device
// space, band by band and ring by ring, merging neighbours of equivalent
// colour.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ccm/rmutil.h"
#include "core/pdi/pdibrush.h"
#include "core/state/pdistate.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/page/xps_brush.h"

struct XPSGradientStop {
  RMColorSpec color;  // the profile reference of an ICC colour is in color.extra
  double offset;
  int32_t sequence;   // 1 for the first stop added; 0 in a replaced boundary stop
};

struct XPSGradientStopChunk {
  int32_t capacity;  // 64
  int32_t count;
  XPSGradientStopChunk* previous;
  XPSGradientStop stops[64];
};

struct GradientStopCollector {
  CoreRefObject ref;
  PMContext* memory;
  int32_t alphaZero;  // stops whose converted alpha is exactly 0
  int32_t alphaOne;   // ... exactly 1
  int32_t collected;  // every record in the chunks, boundary copies included
  int32_t stopCount;  // packed stops to paint
  XPSGradientStopChunk* chunks;  // newest first
  XPSGradientStop* first;        // boundary record at or below 0, or NULL
  XPSGradientStop* last;         // boundary record at or above 1, or NULL
  // The stops to paint: copies of the records, sorted, converted into the
  // interpolation space, the first at offset 0 and the last at 1.
  XPSGradientStop* packed;
  int32_t packedCapacity;
  XPSGradientStop** order;  // scratch: the records in the order added
  int32_t orderCapacity;
};

// Gradient spread methods and interpolation modes.
enum : int32_t {
  XPS_SPREAD_PAD = 0,
  XPS_SPREAD_REFLECT = 1,
  XPS_SPREAD_REPEAT = 2,
};
enum : int32_t {
  XPS_INTERPOLATE_SCRGB = 0,
  XPS_INTERPOLATE_SRGB = 1,
};

// What the linear and radial brushes share; the GradientStops handlers hand
// their collector to it.
struct XPSGradientBrush {
  XPSBrush brush;  // brush kind 3 or 4
  int32_t interpolationMode;  // default 1 (sRGB)
  int32_t spreadMethod;       // default 0 (Pad)
  PDIMatrix matrix;           // the brush's own transform (identity by default)
  GradientStopCollector* stops;  // owned
};

struct XPSLinearGradientBrush {
  XPSGradientBrush gradient;
  double startX, startY, endX, endY;
};

struct XPSRadialGradientBrush {
  XPSGradientBrush gradient;
  double centerX, centerY;
  double originX, originY;
  double radiusX, radiusY;
};

// ---- stops ----
int32_t GradientStopCollectorCreate(PMContext* memory, GradientStopCollector** out);
// Adds one stop as the GradientStop end handler does (boundary rules
// included); 0 or 22.
int32_t XPSGradientStopCollectorAdd(GradientStopCollector* collector, const RMColorSpec* color, double offset);
// 0 or a result code; afterwards packed/stopCount/alphaZero/alphaOne
// describe the stops to paint. A collector without stops gives stopCount 0.
int32_t XPSGradientStopCollectorPreprocess(XPSJob* job, GradientStopCollector* collector, RMInfo* context,
                                           int32_t interpolationMode);
// The colour of the packed stops at offset s (0..1): linear between the
// neighbouring stops.
void XPSGradientColorAt(const GradientStopCollector* collector, double s, RMColorSpec* out);
// The mean colour of one cycle of the packed stops.
void XPSGradientMeanColor(const GradientStopCollector* collector, RMColorSpec* out);

int32_t XPSGradientStopEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSLinearGradientBrush_GradientStopsStart(XPSParser* parser, XPSElementRecord* record,
                                                  const char** attributes);
int32_t XPSLinearGradientBrush_GradientStopsEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSRadialGradientBrush_GradientStopsStart(XPSParser* parser, XPSElementRecord* record,
                                                  const char** attributes);
int32_t XPSRadialGradientBrush_GradientStopsEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
// The shared bodies of the two GradientStops property elements.
int32_t XPSGradientStopsStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSGradientStopsEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);

// ---- the brushes ----
// What tells the two gradient elements apart in their shared element code.
struct XPSGradientBrushKind {
  size_t size;
  int32_t brushKind;  // PDI_BRUSH_LINEAR or PDI_BRUSH_RADIAL
  PDIBrushDrawProc draw;
  void (*destroy)(void*, void*, void*, void*);
  // Reads the element's points and radii into the brush; false when they are missing or malformed.
  bool (*takeGeometry)(XPSGradientBrush* brush, XPSElementRecord* record);
  const char* allocationFailed;
  const char* pdiCreateFailed;
  const char* geometryMissing;
};
int32_t XPSGradientBrushStart(XPSParser* parser, XPSElementRecord* record, const char** attributes,
                              const XPSGradientBrushKind& kind);
int32_t XPSGradientBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status,
                            const XPSGradientBrushKind& kind);
// The graphics state a gradient changes while it paints (pixel rule 1, the
// brush transform, alpha x opacity) and puts back afterwards.
struct XPSGradientPaint {
  PDIState* s;
  XPSJob* job;
  GradientStopCollector* stops;
  int32_t rule;
  PDIMatrix ctm, inverse;
  float alpha;
};
// Preprocesses the stops; when there is something to paint, saves the state
// and sets the gradient's own, and answers true. Otherwise answers false with
// the brush result in *result (0: nothing to paint).
bool XPSGradientPaintBegin(PDIState* s, RMInfo* colorContext, XPSGradientBrush* brush, XPSGradientPaint* paint,
                           PDIStatus* result);
// Sets the saved alpha times the brush opacity; 0, or XPS_E_PDI reported.
int32_t XPSGradientPaintSetAlpha(XPSGradientPaint* paint, double opacity);
// Puts back what Begin saved; the brush result for the first failure `failed`.
PDIStatus XPSGradientPaintEnd(XPSGradientPaint* paint, int32_t failed);
// Frees what the brush owns and the brush; the message takes the PDI status twice.
void XPSGradientBrushRelease(XPSGradientBrush* brush, const char* pdiDestroyFailed);

int32_t XPSLinearGradientBrushStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSLinearGradientBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSLinearGradientBrush_TransformAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
PDIStatus XPSLinearGradientDraw(PDIState* state, RMInfo* colorContext, void* data, RMInfo* solidContext);
void XPSLinearGradientBrushDestroy(void* object, void*, void*, void*);

int32_t XPSRadialGradientBrushStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSRadialGradientBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSRadialGradientBrush_TransformAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
PDIStatus XPSRadialGradientDraw(PDIState* state, RMInfo* colorContext, void* data, RMInfo* solidContext);
void XPSRadialGradientBrushDestroy(void* object, void*, void*, void*);

// The colour merging tolerances of the two brushes.
constexpr float XPS_LINEAR_GRADIENT_TOLERANCE = 0.4f;
constexpr float XPS_RADIAL_GRADIENT_TOLERANCE = 0.8f;
