// Recording stand-ins for the PathGeometry, PathFigure and segment handlers; see xps_stubs.h.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace XPSStub {

#define STUBS(X) X(CHILD, XPSPathGeometryAddFigure) X(END, XPSPathGeometryEnd) X(CHILD, XPSPathGeometry_TransformAddChild) \
  X(START, XPSPathFigureStart) X(END, XPSPathFigureEnd) X(START, XPSArcSegmentStart) X(END, XPSArcSegmentEnd) \
  X(START, XPSPolyBezierSegmentStart) X(END, XPSPolyBezierSegmentEnd) X(START, XPSPolyLineSegmentStart) \
  X(END, XPSPolyLineSegmentEnd) X(START, XPSPolyQuadraticBezierSegmentStart) X(END, XPSPolyQuadraticBezierSegmentEnd)
XPS_STUB_GROUP(STUBS)

}  // namespace XPSStub
