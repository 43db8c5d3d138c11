// The Path element: its end handler and property elements, the Path
// drawable, and how it fills and strokes its geometry: pen in the Path's user
// space, stroked runs of figures with unstroked segments in a knockout group,
// closed collinear lines stroked doubled, dots for zero-length figures.
#pragma once

#include <cstdint>

#include "core/state/pdistate.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/page/xps_elementtypes.h"
#include "core/xps/page/xps_resource.h"

struct RMInfo;

// Presence bits of the Path record (and of the drawable's copy).
enum : uint32_t {
  XPS_PATH_DATA = 1u << 0,
  XPS_PATH_FILL = 1u << 1,
  XPS_PATH_RENDER_TRANSFORM = 1u << 2,
  XPS_PATH_CLIP = 1u << 3,
  XPS_PATH_OPACITY = 1u << 4,
  XPS_PATH_OPACITY_MASK = 1u << 5,
  XPS_PATH_STROKE = 1u << 6,
  XPS_PATH_DASH_ARRAY = 1u << 7,
  XPS_PATH_DASH_CAP = 1u << 8,
  XPS_PATH_DASH_OFFSET = 1u << 9,
  XPS_PATH_END_CAP = 1u << 10,
  XPS_PATH_START_CAP = 1u << 11,
  XPS_PATH_LINE_JOIN = 1u << 12,
  XPS_PATH_MITER_LIMIT = 1u << 13,
  XPS_PATH_THICKNESS = 1u << 14,
  XPS_PATH_NAME = 1u << 15,
  XPS_PATH_LANG = 1u << 17,
  XPS_PATH_KEY = 1u << 18,
  XPS_PATH_SNAPS = 1u << 21,
};

struct XPSPathDrawable {
  XPSDrawable drawable;  // kind 1; the header's key is the Path's x:Key
  XPSPathFigure* data;
  XPSBrush* fill;
  XPSMtrix* renderTransform;
  XPSPathFigure* clip;
  double opacity;
  XPSBrush* opacityMask;
  XPSBrush* stroke;
  char* dashArray;
  int32_t dashCap;
  double dashOffset;
  int32_t endCap;
  int32_t startCap;
  int32_t lineJoin;
  double miterLimit;
  double thickness;
  int32_t snapsToDevicePixels;
  uint32_t present;  // which of the values above were given
};

int32_t XPSPathEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSPathValidateAttributes(XPSParser* parser, XPSElementRecord* record);
// With a record the drawable takes its values and becomes its result object;
// without one it is an empty Path (only the Data bit, no geometry).
XPSPathDrawable* XPSPathCreateDrawable(PMContext* memory, XPSElementRecord* record);
void XPSPathDrawableDestroy(void* object, void*, void*, void*);
int32_t XPSPathDraw(XPSDrawable* drawable, XPSJob* job, PDIState* state);
int32_t XPSPathSetPen(PDIState* state, XPSJob* job, XPSPathDrawable* path, PDILineState* saved);
int32_t XPSPathStrokeWithBrush(PDIState* state, PDIBrush* brush, RMInfo* colorSpace);
int32_t XPSPathFigureHasUnstroked(const XPSPathFigure* figure, int32_t* wrap);
int32_t XPSPathFigureDrawStrokedElements(PDIState* state, XPSPathFigure* figure, PDIBrush* brush,
                                         const PDIMatrix* ctmBefore, int32_t wrap, int32_t snap, RMInfo* colorSpace,
                                         XPSMtrix* geometryTransform);
int32_t XPSPathConvertClosedLine(PDIState* state, XPSPathFigure* figure);
int32_t XPSPathFigureCapDot(PDIState* state, XPSPathFigure* figure, XPSJob* job, int32_t snap, double thickness);
int32_t XPSPathFigureRoundDot(PDIState* state, XPSPathFigure* figure, XPSJob* job, int32_t snap, double thickness);

int32_t XPSPath_RenderTransformAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSPath_OpacityMaskAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSPath_FillAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSPath_StrokeAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSPath_DataAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
int32_t XPSPath_ClipAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);

// The blend space of a drawing group for object type 2 (one reference to the
// caller); a failure, or no space (45), is reported with `message`.
int32_t XPSGetBlendSpace(XPSJob* job, RMInfo* context, DLColorSpace** out, const char* source, const char* message);

// The page-element messages shared by Path, Canvas and the brushes.
inline constexpr const char* XPS_TRANSPARENCY_WARNING =
    "Warning: non-opaque transparency operation detected while parsing XPS";
