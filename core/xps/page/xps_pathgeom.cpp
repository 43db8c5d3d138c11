// Stored geometries, the PathGeometry/PathFigure/segment elements, figure
// emission and clipping; see xps_geometry.h.
#include <cmath>
#include <cstring>

#include "core/pdi/pdiops.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_geometry.h"
#include "core/xps/page/xps_matrix.h"
#include "core/xps/xps_job.h"
#include "xps_schema_records.h"

// Builds chains of XPSPathFigure from geometry markup and puts them back on the current path for
// drawing or clipping. XPSPathFigureStart begins a path in the job's PDI state, the segment end
// handlers append to it, and XPSPathFigureEnd copies it into the figure and clears it, so nothing
// else may use that path in between. XPSPathGeometryAddFigure links finished figures, while
// XPSPathGeometryEnd can build the chain from the Figures text instead. The first figure stands
// for the whole geometry: it carries the transform, the key and the destructor.
#define REPORT(parser, code, ...) \
  XPSErrorReport(XPSParserLog(parser), (code), "xps_path", __LINE__, __VA_ARGS__)

namespace {

void FreeStoredPath(XPSPathFigure* f) {
  if (f->first) CoreFree(f->first);
  if (f->tags) CoreFree(f->tags);
  f->first = f->end = nullptr;
  f->tags = nullptr;
}


}  // namespace

// The view borrows the figure's arrays, so it must not be used after they are stored anew or
// freed.
PDIPathView XPSPathFigureView(const XPSPathFigure* f) {
  return PDIPathView{f->first, f->end, f->tags, 0, f->pathFlags};
}

// Frees the whole chain in one go, whatever the reference counts of the later figures. Only the
// first figure's key is freed, as XPSPathGeometryEnd puts the key there.
void XPSPathGeometryDestroy(void* object, void*, void*, void*) {
  auto* f = static_cast<XPSPathFigure*>(object);
  if (f->resource.key) CoreHeapFree(f->resource.key);
  while (f) {
    XPSPathFigure* next = f->next;
    FreeStoredPath(f);
    XPSRelease(f->transform);
    CoreHeapFree(f);
    f = next;
  }
}

// The new figure starts with one reference, which belongs to `record` when one is given; the
// record's earlier resource is released. Only a figure without `previous` gets the destructor,
// since destroying the first frees the rest. `previous` must be the end of its chain, because its
// `next` is overwritten.
XPSPathFigure* XPSPathGeometryCreate(PMContext* memory, XPSElementRecord* record, XPSPathFigure* previous) {
  auto* f = static_cast<XPSPathFigure*>(CoreHeapAlloc(memory, sizeof(XPSPathFigure), PM_CLASS_XPS, PM_HERE));
  if (!f) return nullptr;
  memset(static_cast<void*>(f), 0, sizeof *f);
  f->resource.kind = XPS_RESOURCE_GEOMETRY;
  f->isFilled = 1;
  f->fillRule = XPS_FILL_EVEN_ODD;
  f->resource.ref.refCount = 1;
  if (previous) {
    previous->next = f;
  } else {
    f->resource.ref.destroy = XPSPathGeometryDestroy;
  }
  if (record) {
    XPSRelease(record->resource);
    record->resource = &f->resource.ref;
  }
  return f;
}

// Replaces the figure's stored path with a copy of the current path, which itself stays in place.
// An empty path leaves null arrays and succeeds. Points and tags run in parallel, so both arrays
// have n entries.
int32_t XPSPathFigureStorePath(PDIState* state, PMContext* memory, XPSPathFigure* f) {
  FreeStoredPath(f);
  PDIPathView view;
  PDIGetPath(state, &view);
  f->pathFlags = view.pathFlags;
  const int64_t n = view.end - view.first;
  if (n <= 0) return 0;
  f->first = static_cast<PDIPathPoint*>(CoreAlloc(memory, sizeof(PDIPathPoint) * size_t(n), PM_HERE));
  f->tags = f->first ? static_cast<uint8_t*>(CoreAlloc(memory, size_t(n), PM_HERE)) : nullptr;
  // This also catches a failed point allocation, since the tags are then null without being tried.
  if (!f->tags) {
    FreeStoredPath(f);
    return XPS_E_MEMORY;
  }
  memcpy(f->first, view.first, sizeof(PDIPathPoint) * size_t(n));
  memcpy(f->tags, view.firstTag, size_t(n));
  f->end = f->first + n;
  return 0;
}

// ---------------------------------------------------------------- drawing

int32_t XPSPathFigureDraw(PDIState* state, XPSPathFigure* figure, XPSJob* job, int32_t snap) {
  // Appends to the current path without a newpath, so callers can collect several figures; the
  // points go through the CTM in force.
  PDIPathView cursor = XPSPathFigureView(figure);
  PDIPathPoint at{0, 0};
  auto moves = [&at](const PDIPathPoint& p) {
    return std::fabs(p.x - at.x) > 1e-4f || std::fabs(p.y - at.y) > 1e-4f;
  };
  int32_t tag;
  PDIPathPoint q[3];
  while (PDIPathNextSegment(&cursor, &tag, q)) {
    PDIStatus rc = 0;
    if (tag == 32) {  // a close: the line back to the subpath's start
      rc = PDIRclosepath(state);
      at = q[0];
    } else {
      switch (tag & 0x0F) {
        case PDI_TAG_MOVE:
          rc = snap ? PDIRmovetoHalfPixel(state, q[0].x, q[0].y) : PDIRmoveto(state, q[0].x, q[0].y);
          at = q[0];
          break;
        case PDI_TAG_LINE:
          // A line that stays within 0.0001 in both axes is skipped, but `at` still moves to its
          // stored end.
          if (moves(q[0])) rc = snap ? PDIRlinetoHalfPixel(state, q[0].x, q[0].y) : PDIRlineto(state, q[0].x, q[0].y);
          at = q[0];
          break;
        case PDI_TAG_CURVE:
          if (moves(q[0]) || moves(q[1]) || moves(q[2]))
            rc = snap ? PDIRcurvetoHalfPixel(state, q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y)
                      : PDIRcurveto(state, q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y);
          at = q[2];
          break;
        default:
          break;
      }
    }
    if (rc != 0) {
      XPSErrorReport(job ? job->errorLog : nullptr, XPS_E_PDI, "xps_path", __LINE__, "XPS error in XPSPathFigureDraw()");
      return XPS_E_PDI;
    }
  }
  return 0;
}

// The geometry's transform is in force only while points are emitted. Every figure takes part,
// even one marked as not filled, and the first figure's fill rule decides for all. If a figure
// fails, the clip is not touched. Clearing the path afterwards is left to the caller.
int32_t XPSPathGeometryClip(PDIState* state, XPSJob* job, XPSPathFigure* geometry) {
  PDIRnewpath(state);
  const XPSSavedCtm saved(state);
  if (geometry->transform) PDIRconcat(state, &geometry->transform->matrix);
  int32_t result = 0;
  if (PDIGetCTMStatus(state) == 0)
    for (XPSPathFigure* f = geometry; f && result == 0; f = f->next) result = XPSPathFigureDraw(state, f, job, 0);
  saved.Restore(state);
  if (result != 0) return result;
  const PDIStatus rc = geometry->fillRule == XPS_FILL_EVEN_ODD ? PDIReoclip(state) : PDIRclip(state);
  return rc != 0 ? XPS_E_PDI : 0;
}

// ---------------------------------------------------------------- elements

namespace {

PDIState* StateOf(XPSParser* parser) { return parser->job ? parser->job->pdiState : nullptr; }

int32_t ParseAll(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  const uint32_t count = record->descriptor->attributes->count;
  // One bit per attribute asks for all of them: 3 attributes give the mask 7. From 32 on the mask
  // is written out, since shifting a 32-bit value by 32 is undefined.
  int32_t r = XPSParseAttributes(parser, record, attributes, count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u);
  if (r != 0) REPORT(parser, r, "Error from XPSParseAttributes");
  return r;
}

int32_t FreeAll(XPSParser* parser, XPSElementRecord* record) {
  int32_t r = XPSParserFreeAttributes(parser, record);
  // Cleared so that freed values are not taken for given ones later.
  record->present = 0;
  return r;
}

// The poly segments: Points (bit 0) is required, IsStroked (bit 1) is 1
// unless given.
template <typename Record>
int32_t PolySegmentStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  if (int32_t r = ParseAll(parser, record, attributes)) return r;
  auto* rec = reinterpret_cast<Record*>(record);
  if (!(record->present & (1u << 1))) rec->IsStroked = 1;
  return (record->present & 1u) ? 0 : XPS_E_DATA_VALUE;
}

typedef const char* (*PolyEmitter)(PDIState*, char, const char*, PDIPathPoint*, int32_t, int32_t*);

// Appends the points to the path begun by XPSPathFigureStart; `emit` reports through `status`. A
// status that is already nonzero skips the drawing but not the freeing of the attributes.
template <typename Record>
int32_t PolySegmentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status, PolyEmitter emit) {
  auto* rec = reinterpret_cast<Record*>(record);
  if (status == 0) {
    PDIState* state = StateOf(parser);
    if (!state) {
      status = XPS_E_PDI;
    } else if (rec->Points) {
      emit(state, 0, rec->Points, nullptr, rec->IsStroked, &status);
    } else {
      status = XPS_E_DATA_VALUE;
    }
  }
  FreeAll(parser, record);
  return status;
}

constexpr uint32_t kArcRequired = 31;  // Point, Size, RotationAngle, IsLargeArc, SweepDirection

}  // namespace

int32_t XPSPathFigureStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  if (int32_t r = ParseAll(parser, record, attributes)) return r;
  auto* rec = reinterpret_cast<XPSPathFigureRecord*>(record);
  XPSPathFigure* f = XPSPathGeometryCreate(parser->job->memoryContext, record, nullptr);
  if (!f) {
    REPORT(parser, XPS_E_MEMORY, "XPS Memory error in XPSPathFigureStart()");
    return XPS_E_MEMORY;
  }
  // Without the attributes a figure is open and filled.
  f->isClosed = (record->present & (1u << 0)) ? rec->IsClosed : 0;
  f->isFilled = (record->present & (1u << 2)) ? rec->IsFilled : 1;
  // A missing or malformed start point leaves the origin.
  PDIPathPoint start{0, 0};
  if ((record->present & (1u << 1)) && rec->StartPoint) XPSScanPoint(0, rec->StartPoint, &start);
  f->startX = start.x;
  f->startY = start.y;
  PDIState* state = StateOf(parser);
  if (state) PDIRnewpath(state);
  if (!state || PDIRmovetods(state, f->startX, f->startY) != 0) {
    REPORT(parser, XPS_E_PDI, "XPS PDI error in XPSPathFigureStart()");
    return XPS_E_PDI;
  }
  return 0;
}

int32_t XPSPathFigureEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  auto* f = reinterpret_cast<XPSPathFigure*>(record->resource);
  PDIState* state = StateOf(parser);
  if (status == 0 && f && state) {
    // A figure without segments has nothing to close, so it is stored as open.
    if (f->isClosed && !XPSPathHasSegments(state)) f->isClosed = 0;
    // The close comes before the copy, so the closing segment is part of what is stored.
    if ((f->isClosed && PDIRclosepath(state) != 0) ||
        XPSPathFigureStorePath(state, parser->job->memoryContext, f) != 0) {
      REPORT(parser, XPS_E_PDI, "XPS PDI error in XPSPathFigureEnd()");
      status = XPS_E_PDI;
    }
  } else if (status == 0 && f) {
    status = XPS_E_PDI;
  }
  // Clears the shared path even after an error, so no points leak into the next figure.
  if (state) PDIRnewpath(state);
  // On success the figure stays in the record as the element's result; on failure it is dropped
  // here.
  if (status != 0 && record->resource) {
    XPSRelease(record->resource);
    record->resource = nullptr;
  }
  FreeAll(parser, record);
  return status;
}

int32_t XPSPolyLineSegmentStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  return PolySegmentStart<XPSPolyLineSegmentRecord>(parser, record, attributes);
}
int32_t XPSPolyBezierSegmentStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  return PolySegmentStart<XPSPolyBezierSegmentRecord>(parser, record, attributes);
}
int32_t XPSPolyQuadraticBezierSegmentStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  return PolySegmentStart<XPSPolyQuadraticBezierSegmentRecord>(parser, record, attributes);
}
int32_t XPSPolyLineSegmentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  return PolySegmentEnd<XPSPolyLineSegmentRecord>(parser, record, status, XPSAbbrGeomPolyLineTo);
}
int32_t XPSPolyBezierSegmentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  return PolySegmentEnd<XPSPolyBezierSegmentRecord>(parser, record, status, XPSAbbrGeomPolyCurveTo);
}
int32_t XPSPolyQuadraticBezierSegmentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  return PolySegmentEnd<XPSPolyQuadraticBezierSegmentRecord>(parser, record, status, XPSAbbrGeomPolyQuadTo);
}

int32_t XPSArcSegmentStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  if (int32_t r = ParseAll(parser, record, attributes)) return r;
  auto* rec = reinterpret_cast<XPSArcSegmentRecord*>(record);
  if (!(record->present & (1u << 5))) rec->IsStroked = 1;
  return (record->present & kArcRequired) == kArcRequired ? 0 : XPS_E_DATA_VALUE;
}

// Point and Size are tested for null as well as for their presence bits, because both are handed
// on to XPSArcSegmentEmit.
int32_t XPSArcSegmentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  auto* rec = reinterpret_cast<XPSArcSegmentRecord*>(record);
  if (status == 0) {
    PDIState* state = StateOf(parser);
    if (!state)
      status = XPS_E_PDI;
    else if ((record->present & kArcRequired) != kArcRequired || !rec->Point || !rec->Size)
      status = XPS_E_DATA_VALUE;
    else
      status = XPSArcSegmentEmit(state, rec->Point, rec->Size, XPSToFloat(rec->RotationAngle), rec->IsLargeArc,
                                 rec->SweepDirection, rec->IsStroked);
  }
  FreeAll(parser, record);
  return status;
}

namespace {

constexpr uint32_t kFigures = 1u << 0, kFillRule = 1u << 1, kTransform = 1u << 2, kKey = 1u << 3;

XPSMtrix* TransformOf(XPSPathGeometryRecord* rec) {
  return (rec->common.present & kTransform) ? static_cast<XPSMtrix*>(rec->Transform) : nullptr;
}

// The first figure holds its own reference to the geometry's transform.
void TakeTransform(XPSPathFigure* first, XPSMtrix* transform) {
  // Does nothing when the figure already has a transform, so adding a figure and ending the
  // geometry can both call this without taking a second reference.
  if (!first || !transform || first->transform) return;
  first->transform = XPSRefAdd(transform);
}

}  // namespace

// Takes over `object` in every case: it is linked into the chain, or released on error.
int32_t XPSPathGeometryAddFigure(XPSParser* parser, XPSElementRecord* record, CoreRefObject* object) {
  auto* rec = reinterpret_cast<XPSPathGeometryRecord*>(record);
  // The bit alone does not mean that the attribute was given, because adding a figure sets it too;
  // non-null text tells the two apart.
  if ((record->present & kFigures) && rec->Figures) {
    REPORT(parser, XPS_E_ATTRIBUTE,
           "Path Geometry Figures attribute and PathGeometry.Figures element are mutually exclusive");
    XPSRelease(object);
    return XPS_E_ATTRIBUTE;
  }
  auto* figure = reinterpret_cast<XPSPathFigure*>(object);
  if (!figure || figure->resource.kind != XPS_RESOURCE_GEOMETRY) {
    XPSRelease(object);
    return XPS_E_XML_TAG;
  }
  auto* first = reinterpret_cast<XPSPathFigure*>(record->resource);
  if (!first) {
    record->resource = object;
    first = figure;
    TakeTransform(first, TransformOf(rec));
  } else {
    // The chain owns its later figures: the one the element handed over is dropped.
    XPSPathFigure* last = first;
    while (last->next) last = last->next;
    last->next = figure;
    // Without a destructor this figure cannot free those linked after it; the first figure's
    // destructor frees the whole chain.
    figure->resource.ref.destroy = nullptr;
  }
  figure->fillRule = (record->present & kFillRule) ? rec->FillRule : XPS_FILL_EVEN_ODD;
  record->present |= kFigures;
  return 0;
}

int32_t XPSPathGeometryEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  auto* rec = reinterpret_cast<XPSPathGeometryRecord*>(record);
  // Figures given as text are parsed only now, and the chain built from them takes the place of
  // the record's resource.
  if (status == 0 && (record->present & kFigures) && rec->Figures) {
    XPSPathFigure* built = nullptr;
    status = XPSAbbrGeomToGeometry(rec->Figures, parser, &built);
    if (status == 0) {
      XPSRelease(record->resource);
      record->resource = &built->resource.ref;
      built->fillRule = (record->present & kFillRule) ? rec->FillRule : XPS_FILL_EVEN_ODD;
    }
  }
  auto* first = reinterpret_cast<XPSPathFigure*>(record->resource);
  if (status == 0 && first) {
    // A transform given after the first figure still applies to the geometry.
    TakeTransform(first, TransformOf(rec));
    // Ownership of the key moves to the figure: clearing the pointer and the bit keeps FreeAll
    // from freeing it, and XPSPathGeometryDestroy does so later. With no figure the key stays in
    // the record and goes with its attributes.
    if (record->present & kKey) {
      first->resource.key = static_cast<char*>(rec->x_Key);
      rec->x_Key = nullptr;
      record->present &= ~kKey;
    }
  }
  if (status != 0 && record->resource) {
    XPSRelease(record->resource);
    record->resource = nullptr;
  }
  FreeAll(parser, record);
  return status;
}

int32_t XPSPathGeometry_TransformAddChild(XPSParser* parser, XPSElementRecord*, CoreRefObject* transform) {
  // The 2 is the attribute index of the transform, matching the bit position in `kTransform`.
  return XPSPropertyElementAddChild(
      parser, &XPSDesc_PathGeometry, 2, transform, "xps_path",
      "Path Geometry RenderTransform attribute and PathGeometry.RenderTransform element are mutually exclusive");
}
