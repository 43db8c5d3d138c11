// Gradient stops: the collector, the GradientStops and GradientStop handlers
// and the preprocessing before each painting; and the element code the two
// gradient brushes share. See xps_gradient.h.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_gradient.h"
#include "core/xps/page/xps_matrix.h"
#include "core/xps/page/xps_path.h"
#include "core/xps/page/xps_resource.h"
#include "core/xps/xps_job.h"

// Gathers the stops of a gradient during parsing and, before each painting, turns them into one
// sorted array in a single colour space. The GradientStops start handler puts a new collector in
// its record, each GradientStop finds it through its parent and adds to it, and the end handler
// moves it into the brush one level up. Painting starts with XPSGradientPaintBegin, which
// preprocesses the stops and saves the graphics state, and closes with XPSGradientPaintEnd, which
// restores it. The colour lookups read the packed array, so they need a preprocessing that left at
// least one stop.
#define SOURCE "xps\\xps_gradientstops"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

// Bits of record->present for the attributes of GradientStop; both are required, and
// XPSGradientStopEnd checks Color first.
constexpr uint32_t kColor = 1u << 0, kOffset = 1u << 1;

// Besides freeing the collector, the address of this function marks the type: XPSGradientStopEnd
// compares ref.destroy with it before it treats a parent's resource as a collector.
void CollectorDestroy(void* object, void*, void*, void*) {
  auto* c = static_cast<GradientStopCollector*>(object);
  for (XPSGradientStopChunk* k = c->chunks; k;) {
    // The link is read before the chunk goes, because it lives inside the freed block.
    XPSGradientStopChunk* previous = k->previous;
    CoreHeapFree(k);
    k = previous;
  }
  if (c->packed) CoreHeapFree(c->packed);
  if (c->order) CoreHeapFree(c->order);
  CoreHeapFree(c);
}

// Appends a record; NULL when memory runs out.
XPSGradientStop* Append(GradientStopCollector* c, const RMColorSpec& color, double offset) {
  // Records never move once added, since a full chunk gets a new one in front of it instead of
  // being enlarged. That keeps first, last and the pointers in order valid. The 65th record, for
  // example, opens a second chunk.
  XPSGradientStopChunk* k = c->chunks;
  if (!k || k->count == k->capacity) {
    k = static_cast<XPSGradientStopChunk*>(
        CoreHeapAlloc(c->memory, sizeof(XPSGradientStopChunk), PM_CLASS_XPS, PM_HERE));
    if (!k) return nullptr;
    memset(static_cast<void*>(k), 0, sizeof *k);
    k->capacity = 64;
    k->previous = c->chunks;
    c->chunks = k;
  }
  XPSGradientStop* s = &k->stops[k->count++];
  s->color = color;
  s->offset = offset;
  // The count is raised first, so the first record gets sequence 1 and 0 stays free for a replaced
  // boundary stop.
  s->sequence = ++c->collected;
  return s;
}

// Grows a block of `count` elements to at least `need`; false when memory runs out.
template <typename T>
bool Reserve(PMContext* memory, T*& block, int32_t& capacity, int32_t need) {
  // The old contents are dropped, not copied, so a caller must refill the block after a growth.
  // When the allocation fails, the old block and its capacity stay as they were.
  if (capacity >= need) return true;
  auto* grown = static_cast<T*>(CoreHeapAlloc(memory, sizeof(T) * size_t(need), PM_CLASS_XPS, PM_HERE));
  if (!grown) return false;
  if (block) CoreHeapFree(block);
  block = grown;
  capacity = need;
  return true;
}

// Both colours must already be in the same space, because the code, channels and profile reference
// of the result come from a alone. The result must not be b, which the first assignment would
// overwrite before it is read.
void Mix(const RMColorSpec& a, const RMColorSpec& b, double t, RMColorSpec* out) {
  *out = a;
  out->alpha = float(a.alpha + t * (double(b.alpha) - a.alpha));
  for (int i = 0; i < 8; ++i) out->components[i] = float(a.components[i] + t * (double(b.components[i]) - a.components[i]));
}

// Interpolates the stop that replaces `edge` at offset `at` between `edge` and `inner`.
void Rebase(XPSGradientStop* edge, const XPSGradientStop& inner, double at) {
  // The span is signed, so one formula serves both ends. An edge at -0.5 with its inner stop at
  // 0.5 gives t = 0.5 at offset 0; an edge at 1.5 with the same inner stop has span -1 and gives t
  // = -0.5 / -1 = 0.5 at offset 1. With no span the edge keeps its colour.
  const double span = inner.offset - edge->offset;
  const double t = span != 0 ? (at - edge->offset) / span : 0.0;
  RMColorSpec mixed;
  Mix(edge->color, inner.color, t, &mixed);
  edge->color = mixed;
  edge->offset = at;
}

bool IsRGB(const RMColorSpec& c) { return c.code == XPS_CS_SRGB || c.code == XPS_CS_SCRGB; }

// The sRGB transfer curve, odd-symmetric for scRGB's values below 0.
float ToLinear(float v) {
  // The curve is applied to the magnitude and the sign put back afterwards, as pow of a negative
  // base with a fractional exponent has no real result. An input of 0.5 gives about 0.214.
  const double a = std::fabs(double(v));
  const double l = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
  return float(v < 0 ? -l : l);
}
// Inverse of ToLinear: the two limits belong together, as 0.04045 / 12.92 is about 0.0031308, so a
// value takes the matching branch on its way back.
float ToSRGB(float v) {
  const double a = std::fabs(double(v));
  const double e = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
  return float(v < 0 ? -e : e);
}

}  // namespace

// The caller receives the one reference. The memory context is kept because the chunks and both
// arrays are allocated later from it.
int32_t GradientStopCollectorCreate(PMContext* memory, GradientStopCollector** out) {
  *out = nullptr;
  auto* c = static_cast<GradientStopCollector*>(
      CoreHeapAlloc(memory, sizeof(GradientStopCollector), PM_CLASS_XPS, PM_HERE));
  if (!c) return XPS_E_MEMORY;
  // The zeroed block is an empty collector: no chunks, no boundary records, no arrays.
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->ref.refCount = 1;
  c->ref.destroy = CollectorDestroy;
  c->memory = memory;
  *out = c;
  return 0;
}

// Keeps at most one record at or below 0 and one at or above 1, while stops strictly between are
// all appended. Preprocessing depends on this, since it interpolates an outlying end only against
// its direct neighbour.
int32_t XPSGradientStopCollectorAdd(GradientStopCollector* c, const RMColorSpec* color, double offset) {
  if (offset <= 0.0) {
    // Of several stops at or below 0 the one nearest to 0 wins, of equal ones the later.
    if (c->first) {
      // With stops at -0.5, -0.2 and -0.3 in this order, the second replaces the first and the
      // third is ignored. The record is changed in place, so collected does not grow.
      if (offset >= c->first->offset) {
        c->first->color = *color;
        c->first->offset = offset;
        c->first->sequence = 0;
      }
      return 0;
    }
    c->first = Append(c, *color, offset);
    return c->first ? 0 : XPS_E_MEMORY;
  }
  if (offset >= 1.0) {
    // Of several stops at or above 1 the one nearest to 1 wins, of equal ones the earlier.
    if (c->last) {
      // The strict comparison is what lets the earlier of two equal offsets stay, the opposite of
      // the rule at the low end.
      if (offset < c->last->offset) {
        c->last->color = *color;
        c->last->offset = offset;
        c->last->sequence = 0;
      }
      return 0;
    }
    c->last = Append(c, *color, offset);
    return c->last ? 0 : XPS_E_MEMORY;
  }
  return Append(c, *color, offset) ? 0 : XPS_E_MEMORY;
}

// Runs before each painting and builds the packed array anew from the untouched records, so the
// same brush can be painted with another colour context. The boundary copies are made only once,
// because first and last are set afterwards.
int32_t XPSGradientStopCollectorPreprocess(XPSJob* job, GradientStopCollector* c, RMInfo* context,
                                           int32_t interpolationMode) {
  if (!c) return 0;
  // Cleared first and set again only at the very end, so after any failure the collector reports
  // no stops to paint.
  c->stopCount = 0;
  c->alphaZero = c->alphaOne = 0;
  if (c->collected == 0) return 0;
  // Room for the records and the two boundary copies.
  if (!Reserve(c->memory, c->order, c->orderCapacity, c->collected + 2)) return XPS_E_MEMORY;
  // The records in the order added: chunks are linked newest first.
  int32_t n = 0;
  {
    int32_t chunks = 0;
    for (XPSGradientStopChunk* k = c->chunks; k; k = k->previous) chunks += k->count;
    n = chunks;
    // The array is filled from its end. With 70 records the newest chunk holds 6 and takes places
    // 69 down to 64, then the full one takes 63 down to 0.
    int32_t at = n;
    for (XPSGradientStopChunk* k = c->chunks; k; k = k->previous)
      for (int32_t i = k->count - 1; i >= 0; --i) c->order[--at] = &k->stops[i];
  }
  XPSGradientStop* lowest = c->order[0];
  XPSGradientStop* highest = c->order[0];
  int32_t rgb = 0;
  for (int32_t i = 0; i < n; ++i) {
    XPSGradientStop* s = c->order[i];
    // Among equal offsets the earliest record counts as lowest and the latest as highest, which
    // matches the order the sort below gives them.
    if (s->offset < lowest->offset || (s->offset == lowest->offset && s->sequence < lowest->sequence)) lowest = s;
    if (s->offset > highest->offset || (s->offset == highest->offset && s->sequence > highest->sequence)) highest = s;
    // Counted before the boundary copies exist; they repeat a colour already counted, so whether
    // the count is above 0 does not change.
    if (IsRGB(s->color)) ++rgb;
  }
  // Boundary copies, kept in the collection from then on.
  if (!c->first) {
    // With no stop at or below 0, the colour of the lowest one is carried out to 0. A single stop
    // at 0.5 thus becomes three of one colour, at 0, 0.5 and 1.
    const XPSGradientStop low = *lowest;
    XPSGradientStop* copy = Append(c, low.color, 0.0);
    if (!copy) return XPS_E_MEMORY;
    copy->sequence = low.sequence - 1;
    c->first = copy;
    c->order[n++] = copy;
  }
  if (!c->last) {
    const XPSGradientStop high = *highest;
    XPSGradientStop* copy = Append(c, high.color, 1.0);
    if (!copy) return XPS_E_MEMORY;
    c->last = copy;
    c->order[n++] = copy;
  }
  // Sorted by offset, equal offsets by sequence; of a run of equal offsets
  // only its first and last stay.
  std::stable_sort(c->order, c->order + n, [](const XPSGradientStop* a, const XPSGradientStop* b) {
    // Only the pointers are sorted; the records stay in their chunks, where first and last still
    // point at them.
    return a->offset < b->offset || (a->offset == b->offset && a->sequence < b->sequence);
  });
  if (!Reserve(c->memory, c->packed, c->packedCapacity, n)) return XPS_E_MEMORY;
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Two stops at one offset make a hard colour edge, and those between them can never show. Red,
    // green and blue all at 0.5 leave red, which ends the part before, and blue, which starts the
    // part after.
    const bool sameAsPrevious = i > 0 && c->order[i]->offset == c->order[i - 1]->offset;
    const bool sameAsNext = i + 1 < n && c->order[i]->offset == c->order[i + 1]->offset;
    if (sameAsPrevious && sameAsNext) continue;
    c->packed[count++] = *c->order[i];
  }

  // The interpolation space.
  auto* cm = static_cast<XPSColMgr*>(job->colorManager);
  if (!cm) return XPS_E_COLOR_INIT;
  if (!context) context = XPSGetDefaultColorSpace(XPS_OBJECT_GRAPHICS, cm);
  if (!context) return XPS_E_COLOR_INIT;
  const int32_t objectType = context->objectType;
  RMColorSpec blend{};
  blend.spaceType = XPS_SPACE_BLEND;
  // Colours other than sRGB and scRGB reach sRGB through an RGB blend space;
  // with another blend space the whole gradient interpolates there.
  const bool rgbBlend = cm->blendMode == XPS_BLEND_SRGB || cm->blendMode == XPS_BLEND_SCRGB;
  bool anyOther = false;
  for (int32_t i = 0; i < count; ++i) anyOther = anyOther || !IsRGB(c->packed[i].color);
  // One CMYK stop among sRGB ones keeps the RGB path only if the blend space is RGB too; with a
  // CMYK blend space the sRGB stops are converted there as well. A gradient without an RGB stop
  // goes to the blend space in either case.
  const bool rgbSpace = rgb > 0 && (!anyOther || rgbBlend);
  const bool linear = interpolationMode == XPS_INTERPOLATE_SCRGB;
  if (!rgbSpace) {
    // Needed only on this path; in the RGB case the final code is set from the interpolation mode
    // further down.
    const int32_t rc = XPSGetColorSpace(&blend.code, context, objectType, XPS_SPACE_BLEND, cm);
    if (rc != 0) {
      REPORT(job, rc, "Failed to retrieve blend color space for gradient stop interpolation");
      return rc;
    }
  }
  for (int32_t i = count - 1; i >= 0; --i) {
    RMColorSpec in = c->packed[i].color;
    RMColorSpec out = in;
    if (!rgbSpace || !IsRGB(in)) {
      out = blend;
      const int32_t rc = XPSColorConv(job, context, objectType, &in, &out);
      if (rc != 0) {
        REPORT(job, rc, "Failed to convert gradient stop to a the interpolation color space");
        return rc;
      }
      // The assignment from blend cleared the alpha, so the stop's own value is put back after the
      // conversion.
      out.alpha = in.alpha;
      // Mix and the mean run over all eight components, so the unused ones must hold 0 and not
      // leftovers.
      for (int k = std::max(out.channels, 0); k < 8; ++k) out.components[k] = 0;
    }
    if (rgbSpace) {
      // sRGB or scRGB components, converted to the interpolation space's.
      const bool fromLinear = IsRGB(in) ? in.code == XPS_CS_SCRGB : cm->blendMode == XPS_BLEND_SCRGB;
      for (int k = 0; k < 3; ++k) {
        float& v = out.components[k];
        // The transfer curve is applied only where source and target differ; an sRGB stop in sRGB
        // mode passes through unchanged.
        if (fromLinear && !linear) v = ToSRGB(v);
        if (!fromLinear && linear) v = ToLinear(v);
      }
      for (int k = 3; k < 8; ++k) out.components[k] = 0;
      out.channels = 3;
      // All stops end up with the same code and profile reference, which Mix relies on when it
      // copies them from one side.
      out.code = linear ? XPS_CS_SCRGB : XPS_CS_SRGB;
      out.extra = linear ? XPS_PROFILE_SCRGB : XPS_PROFILE_SRGB;
      out.spaceType = XPS_SPACE_SOURCE;
    }
    c->packed[i].color = out;
    // Exact comparisons: a painter may take a gradient as wholly transparent or wholly opaque only
    // when the count equals stopCount.
    if (out.alpha == 0.0f) ++c->alphaZero;
    if (out.alpha == 1.0f) ++c->alphaOne;
  }
  // The ends sit exactly at 0 and 1.
  if (c->packed[0].offset != 0.0) {
    if (c->collected < 2 || count < 2)
      c->packed[0].offset = 0.0;
    else
      Rebase(&c->packed[0], c->packed[1], 0.0);
  }
  // This may use the stop just moved, which is harmless because that one lies on the same line. In
  // the example above the last stop becomes the middle of 3 and 1, which is 2 at offset 1.
  if (c->packed[count - 1].offset != 1.0) {
    if (c->collected < 2 || count < 2)
      c->packed[count - 1].offset = 1.0;
    else
      Rebase(&c->packed[count - 1], c->packed[count - 2], 1.0);
  }
  c->stopCount = count;
  return 0;
}

// Needs stopCount of at least 1. Offsets outside the range get the colour of the nearer end.
void XPSGradientColorAt(const GradientStopCollector* c, double s, RMColorSpec* out) {
  const XPSGradientStop* p = c->packed;
  const int32_t n = c->stopCount;
  if (s <= p[0].offset) {
    *out = p[0].color;
    return;
  }
  for (int32_t i = 1; i < n; ++i) {
    // The first stop at or above s ends the interval. On a hard edge, s equal to the shared offset
    // therefore still gives the earlier colour, and anything beyond it starts from the later one.
    if (s <= p[i].offset) {
      const double span = p[i].offset - p[i - 1].offset;
      Mix(p[i - 1].color, p[i].color, span > 0 ? (s - p[i - 1].offset) / span : 1.0, out);
      return;
    }
  }
  *out = p[n - 1].color;
}

// Adds up the area under each straight piece, the step width times the average of its two ends.
void XPSGradientMeanColor(const GradientStopCollector* c, RMColorSpec* out) {
  const XPSGradientStop* p = c->packed;
  *out = p[0].color;
  double alpha = 0, comps[8] = {};
  for (int32_t i = 1; i < c->stopCount; ++i) {
    // The offsets run from exactly 0 to 1, so the widths sum to 1 and no division is needed. Alpha
    // 0 at 0, then 1 at 0.5 and at 1, gives 0.25 x 1 + 0.25 x 2 = 0.75.
    const double w = (p[i].offset - p[i - 1].offset) / 2;
    alpha += w * (double(p[i - 1].color.alpha) + p[i].color.alpha);
    for (int k = 0; k < 8; ++k) comps[k] += w * (double(p[i - 1].color.components[k]) + p[i].color.components[k]);
  }
  out->alpha = float(alpha);
  for (int k = 0; k < 8; ++k) out->components[k] = float(comps[k]);
}

// ---------------------------------------------------------------- handlers

int32_t XPSGradientStopEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  XPSJob* job = parser->job;
  auto* r = reinterpret_cast<XPSGradientStopRecord*>(record);
  int32_t result = status;
  if (status == 0) {
    // The parent's resource is expected to be the collector that XPSGradientStopsStart stored
    // there. The cast is tested below through the destroy function before anything else in it is
    // used.
    ParseStackEntry* up = XPSFindParentElement(parser);
    auto* collector = up ? reinterpret_cast<GradientStopCollector*>(up->record.resource) : nullptr;
    if (!(record->present & kColor)) {
      REPORT(job, XPS_E_ATTRIBUTE, "GradientStop element is missing the \"%s\" attribute", "Color");
      result = XPS_E_ATTRIBUTE;
    } else if (!(record->present & kOffset)) {
      REPORT(job, XPS_E_ATTRIBUTE, "GradientStop element is missing the \"%s\" attribute", "Offset");
      result = XPS_E_ATTRIBUTE;
    } else if (!collector || collector->ref.destroy != CollectorDestroy) {
      REPORT(job, XPS_E_ATTRIBUTE, "GradientStop element contains no gradient stop definitions");
      result = XPS_E_ATTRIBUTE;
    } else {
      RMColorSpec color{};
      result = XPSParseColor(parser, r->Color, &color);
      if (result != 0)
        REPORT(job, result, "Failed to parse gradient stop color specification \"%s\"", r->Color);
      else
        result = XPSGradientStopCollectorAdd(collector, &color, r->Offset);
    }
  }
  // Reached on failure too, so the attributes are freed on each path; an error from freeing them
  // is returned only if nothing failed earlier.
  const int32_t f = XPSParserFreeAttributes(parser, record);
  record->present = 0;
  return result != 0 ? result : f;
}

int32_t XPSGradientStopsStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  XPSJob* job = parser->job;
  int32_t rc = XPSParseAttributes(parser, record, attributes, ~0u);
  if (rc != 0) {
    REPORT(job, rc, "Error from XPSParseAttributes");
    return rc;
  }
  GradientStopCollector* c = nullptr;
  rc = GradientStopCollectorCreate(job->memoryContext, &c);
  if (rc != 0) {
    REPORT(job, rc, "Failed to allocate GradientStopCollector");
    return rc;
  }
  // The record takes over the single reference of the new collector and gives up what it held
  // before.
  XPSRelease(record->resource);
  record->resource = &c->ref;
  return 0;
}

int32_t XPSGradientStopsEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  auto* c = reinterpret_cast<GradientStopCollector*>(record->resource);
  // The reference leaves the record here; from now on this handler must either pass it to the
  // brush or release it.
  record->resource = nullptr;
  ParseStackEntry* up = XPSFindParentElement(parser);
  const XPSElementDescriptor* owner = up ? up->record.descriptor : nullptr;
  // The parent's resource is read as a gradient brush only if its descriptor is one of the two
  // gradient elements.
  auto* brush = (owner == &XPSDesc_LinearGradientBrush || owner == &XPSDesc_RadialGradientBrush)
                    ? reinterpret_cast<XPSGradientBrush*>(up->record.resource)
                    : nullptr;
  if (status != 0 || !brush || !c) {
    XPSRelease(c);
  } else {
    // A second GradientStops under the same brush replaces the collector of the first.
    XPSRelease(brush->stops);
    brush->stops = c;
  }
  const int32_t f = XPSParserFreeAttributes(parser, record);
  record->present = 0;
  return status != 0 ? status : f;
}

// ---------------------------------------------------------------- the brushes' shared element code

namespace {
// The attributes both gradient elements start with, in the same layout.
struct GradientRecordHead {
  XPSElementRecord common;
  double Opacity;
  void* x_Key;
  int32_t ColorInterpolationMode;
  int32_t SpreadMethod;
  int32_t MappingMode;
  void* Transform;
};
// The shared end handler reads both record types through this one struct, so a schema whose layout
// drifts stops the build instead of yielding wrong values.
static_assert(offsetof(GradientRecordHead, Transform) == offsetof(XPSLinearGradientBrushRecord, Transform));
static_assert(offsetof(GradientRecordHead, Transform) == offsetof(XPSRadialGradientBrushRecord, Transform));
static_assert(offsetof(GradientRecordHead, Opacity) == offsetof(XPSRadialGradientBrushRecord, Opacity));
// The bits follow the order of the attributes in the record head; bit 4, MappingMode, has no
// constant because the shared code does not read it.
constexpr uint32_t kOpacity = 1u << 0, kKey = 1u << 1, kMode = 1u << 2, kSpread = 1u << 3, kTransform = 1u << 5;
}  // namespace

// Works on a partly built brush as well, because XPSGradientBrushStart zeroes the block before
// anything can fail. The message given must take an int and an unsigned, in that order.
void XPSGradientBrushRelease(XPSGradientBrush* b, const char* pdiDestroyFailed) {
  XPSJob* job = b->brush.job;
  if (b->brush.resource.key) CoreHeapFree(b->brush.resource.key);
  XPSRelease(b->stops);
  if (job && job->colorManager)
    XPSSetObjectProfileName(XPS_OBJECT_GRAPHICS, XPS_DEFAULT_PROFILE, static_cast<XPSColMgr*>(job->colorManager));
  if (b->brush.pdiBrush) {
    if (PDIStatus rc = PDIBrushDestroy(b->brush.pdiBrush); rc != 0 && job)
      XPSErrorReport(job->errorLog, XPS_E_PDI, SOURCE, __LINE__, pdiDestroyFailed, int(rc), unsigned(rc));
  }
  CoreHeapFree(b);
}

int32_t XPSGradientBrushStart(XPSParser* parser, XPSElementRecord* record, const char** attributes,
                              const XPSGradientBrushKind& kind) {
  XPSJob* job = parser->job;
  int32_t rc = XPSParseAttributes(parser, record, attributes, ~0u);
  if (rc != 0) {
    REPORT(job, rc, "Error from XPSParseAttributes");
    return rc;
  }
  // The size comes from the kind, so the block holds the whole linear or radial brush; both begin
  // with the shared part used here.
  auto* b = static_cast<XPSGradientBrush*>(CoreHeapAlloc(job->memoryContext, kind.size, PM_CLASS_XPS, PM_HERE));
  if (!b) {
    REPORT(job, XPS_E_MEMORY, "%s", kind.allocationFailed);
    return XPS_E_MEMORY;
  }
  memset(static_cast<void*>(b), 0, kind.size);
  b->brush.resource.ref.refCount = 1;
  b->brush.resource.ref.destroy = kind.destroy;
  b->brush.resource.kind = XPS_RESOURCE_BRUSH;
  b->brush.brushKind = kind.brushKind;
  b->brush.opacity = 1.0;
  b->brush.job = job;
  b->interpolationMode = XPS_INTERPOLATE_SRGB;
  b->spreadMethod = XPS_SPREAD_PAD;
  b->matrix = PDIMatrix{1, 0, 0, 1, 0, 0, 0};
  // The PDI brush keeps b as the data for its draw callback, so b must live until PDIBrushDestroy
  // has run.
  const PDIStatus made = kind.brushKind == PDI_BRUSH_LINEAR
                             ? PDILinearGradientBrushCreate(job->memoryContext, kind.draw, b, &b->brush.pdiBrush)
                             : PDIRadialGradientBrushCreate(job->memoryContext, kind.draw, b, &b->brush.pdiBrush);
  if (made != 0 || !b->brush.pdiBrush) {
    REPORT(job, XPS_E_PDI, "%s", kind.pdiCreateFailed);
    // Dropping the only reference calls kind.destroy, which frees the brush together with whatever
    // was already attached.
    XPSRelease(b);
    return XPS_E_PDI;
  }
  XPSRelease(record->resource);
  record->resource = &b->brush.resource.ref;
  return 0;
}

int32_t XPSGradientBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status,
                            const XPSGradientBrushKind& kind) {
  XPSJob* job = parser->job;
  auto* r = reinterpret_cast<GradientRecordHead*>(record);
  auto* b = reinterpret_cast<XPSGradientBrush*>(record->resource);
  const uint32_t p = record->present;
  int32_t result = status;
  if (result == 0 && b) {
    // Opacity other than 1 cannot be honoured with transparency off. The warning code is not 0, so
    // the brush is released below.
    if ((p & kOpacity) && r->Opacity != 1.0 && PDIGetTransparency(job->pdiState) == 0) {
      REPORT(job, XPS_W_TRANSPARENCY, "%s", XPS_TRANSPARENCY_WARNING);
      result = XPS_W_TRANSPARENCY;
    } else {
      if (p & kOpacity) b->brush.opacity = r->Opacity;
      if (p & kKey) {
        // The key moves into the brush. Clearing the pointer and the bit keeps
        // XPSParserFreeAttributes from freeing it a second time.
        b->brush.resource.key = static_cast<char*>(r->x_Key);
        r->x_Key = nullptr;
        record->present &= ~kKey;
      }
      if (p & kMode) b->interpolationMode = r->ColorInterpolationMode;
      if (p & kSpread) b->spreadMethod = r->SpreadMethod;
      if (!kind.takeGeometry(b, record)) {
        REPORT(job, XPS_E_ATTRIBUTE, "%s", kind.geometryMissing);
        result = XPS_E_ATTRIBUTE;
      }
      const auto* transform = (p & kTransform) ? static_cast<const XPSMtrix*>(r->Transform) : nullptr;
      // The matrix is copied by value, so the Transform object stays with the record and goes with
      // its attributes.
      b->matrix = transform ? transform->matrix : PDIMatrix{1, 0, 0, 1, 0, 0, 0};
      b->matrix.serial = 0;
    }
  }
  // A failed brush is removed from the record so that no parent element can pick it up.
  if (result != 0 && record->resource) {
    XPSRelease(record->resource);
    record->resource = nullptr;
  }
  const int32_t f = XPSParserFreeAttributes(parser, record);
  record->present = 0;
  return result != 0 ? result : f;
}

int32_t XPSLinearGradientBrush_GradientStopsStart(XPSParser* parser, XPSElementRecord* record,
                                                  const char** attributes) {
  return XPSGradientStopsStart(parser, record, attributes);
}
int32_t XPSLinearGradientBrush_GradientStopsEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  return XPSGradientStopsEnd(parser, record, status);
}

// ---------------------------------------------------------------- paint scope

bool XPSGradientPaintBegin(PDIState* s, RMInfo* colorContext, XPSGradientBrush* brush, XPSGradientPaint* paint,
                           PDIStatus* result) {
  *result = 0;
  if (!brush) {
    *result = PDI_BRUSH_FAILED;
    return false;
  }
  XPSJob* job = brush->brush.job;
  GradientStopCollector* stops = brush->stops;
  if (!stops) return false;  // no stops: nothing to paint
  if (XPSGradientStopCollectorPreprocess(job, stops, colorContext, brush->interpolationMode) != 0) {
    *result = PDI_BRUSH_FAILED;
    return false;
  }
  // Collectors without stops and gradients whose stops are all fully transparent end here as
  // success, with no state touched. XPSGradientPaintEnd must be called only after an answer of
  // true.
  if (stops->stopCount == 0 || stops->alphaZero == stops->stopCount) return false;
  paint->s = s;
  paint->job = job;
  paint->stops = stops;
  paint->rule = PDIRcurrentPixelRule(s);
  PDIRsetPixelRule(s, 1);
  // The matrix and its inverse are both saved before the brush transform is applied, so the end
  // can restore them without inverting anything.
  PDIRcurrentmatrix(s, &paint->ctm);
  PDIGetInverseCTM(s, &paint->inverse);
  PDIRconcat(s, &brush->matrix);
  paint->alpha = PDIRgetCA(s);
  return true;
}

// Starts from the saved alpha each time, so repeated calls do not pile up. With a saved alpha of
// 0.8, opacities of 0.5 and then 0.25 set 0.4 and 0.2.
int32_t XPSGradientPaintSetAlpha(XPSGradientPaint* paint, double opacity) {
  if (PDIStatus a = PDIRsetCA(paint->s, float(double(paint->alpha) * opacity)); a != 0) {
    REPORT(paint->job, XPS_E_PDI, "PDIRsetCA() failed with PDI error %d (0x%0x)", int(a), unsigned(a));
    return XPS_E_PDI;
  }
  return 0;
}

// Restores everything whether or not painting succeeded; a failure to restore the alpha makes the
// result a failure, but the pixel rule is still put back.
PDIStatus XPSGradientPaintEnd(XPSGradientPaint* paint, int32_t failed) {
  PDIRsetmatrix(paint->s, &paint->ctm, &paint->inverse);
  if (PDIStatus a = PDIRsetCA(paint->s, paint->alpha); a != 0) {
    REPORT(paint->job, XPS_E_PDI, "PDIRsetCA() failed with PDI error %d (0x%0x)", int(a), unsigned(a));
    failed = XPS_E_PDI;
  }
  PDIRsetPixelRule(paint->s, paint->rule);
  return failed ? PDI_BRUSH_FAILED : 0;
}
