// The Glyphs element: start and end handlers, property elements, the
// empty-run test and the drawable that takes the attribute values over.
#include "core/xps/page/xps_glyphs.h"

#include <cstring>
#include <initializer_list>

#include "core/pdi/pdidevice.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_font.h"
#include "core/xps/page/xps_path.h"
#include "core/xps/parts/xps_rels.h"
#include "core/xps/xps_job.h"

#define SOURCE "xps\\xps_glyphs"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

// Bits 0 to 19, one for each XPS_GLYPHS_ presence bit; an attribute added at bit 20 would need
// this mask widened as well.
constexpr uint32_t kAllAttributes = (1u << 20) - 1;
constexpr uint32_t kRequired = XPS_GLYPHS_ORIGIN_X | XPS_GLYPHS_ORIGIN_Y | XPS_GLYPHS_FONT_URI | XPS_GLYPHS_EM_SIZE;

XPSGlyphsRecord* Rec(XPSElementRecord* record) { return reinterpret_cast<XPSGlyphsRecord*>(record); }

// Takes a text value out of the record: the slot and its bit are cleared.
char* Take(char*& slot, uint32_t bit, XPSElementRecord* record) {
  // A slot whose bit is clear is taken as null, whatever it holds. The bit itself stays set here;
  // CreateDrawable clears the bits of the taken values together once all of them have moved.
  char* v = (record->present & bit) ? slot : nullptr;
  if (record->present & bit) slot = nullptr;
  return v;
}
template <typename T>
T* TakeObject(void*& slot, uint32_t bit, XPSElementRecord* record) {
  T* v = (record->present & bit) ? static_cast<T*>(slot) : nullptr;
  if (record->present & bit) slot = nullptr;
  return v;
}

// True when the run asks for transparency while the graphics state reports none: an Opacity other
// than 1.0, such as 0.5, or a non-null mask. Both values are read only behind their bits, since
// this runs before XPSGlyphsPrepare fills in the defaults.
bool NonOpaque(PDIState* state, XPSElementRecord* record) {
  if (PDIGetTransparency(state) != 0) return false;
  const XPSGlyphsRecord* r = Rec(record);
  const uint32_t p = record->present;
  return ((p & XPS_GLYPHS_OPACITY) && r->Opacity != 1.0) || ((p & XPS_GLYPHS_OPACITY_MASK) && r->OpacityMask);
}

// The drawable with every attribute value moved over from the record.
XPSGlyphsDrawable* CreateDrawable(PMContext* memory, XPSElementRecord* record) {
  auto* d = static_cast<XPSGlyphsDrawable*>(CoreHeapAlloc(memory, sizeof(XPSGlyphsDrawable), PM_CLASS_XPS, PM_HERE));
  if (!d) return nullptr;
  memset(static_cast<void*>(d), 0, sizeof *d);
  // The first reference belongs to the creator; XPSGlyphsPrepare hands it on to record->resource
  // without adding another.
  d->drawable.resource.ref.refCount = 1;
  d->drawable.resource.ref.destroy = XPSGlyphsFreeRecord;
  d->drawable.resource.kind = XPS_RESOURCE_DRAWABLE;
  d->drawable.draw = XPSGlyphDraw;
  XPSGlyphsRecord* r = Rec(record);
  const uint32_t p = record->present;
  // Copied before the record's bits are cleared below, so the drawable still knows which
  // attributes were given.
  d->present = p;
  // The plain numbers are copied without a look at their bits, so the defaults must be set and the
  // required attributes checked before this call.
  d->bidiLevel = r->BidiLevel;
  d->emSize = r->FontRenderingEmSize;
  d->originX = r->OriginX;
  d->originY = r->OriginY;
  d->isSideways = r->IsSideways;
  d->styleSimulations = r->StyleSimulations;
  d->opacity = r->Opacity;
  d->caretStops = Take(r->CaretStops, XPS_GLYPHS_CARET_STOPS, record);
  d->deviceFontName = Take(r->DeviceFontName, XPS_GLYPHS_DEVICE_FONT_NAME, record);
  d->fontUri = Take(r->FontUri, XPS_GLYPHS_FONT_URI, record);
  d->indices = Take(r->Indices, XPS_GLYPHS_INDICES, record);
  d->unicodeString = Take(r->UnicodeString, XPS_GLYPHS_UNICODE_STRING, record);
  d->name = Take(r->Name, XPS_GLYPHS_NAME, record);
  d->navigateUri = Take(r->FixedPage_NavigateUri, XPS_GLYPHS_NAVIGATE_URI, record);
  d->lang = Take(r->xml_lang, XPS_GLYPHS_LANG, record);
  d->fill = TakeObject<XPSBrush>(r->Fill, XPS_GLYPHS_FILL, record);
  d->renderTransform = TakeObject<XPSMtrix>(r->RenderTransform, XPS_GLYPHS_RENDER_TRANSFORM, record);
  d->clip = TakeObject<XPSPathFigure>(r->Clip, XPS_GLYPHS_CLIP, record);
  d->opacityMask = TakeObject<XPSBrush>(r->OpacityMask, XPS_GLYPHS_OPACITY_MASK, record);
  d->drawable.resource.key = TakeObject<char>(r->x_Key, XPS_GLYPHS_KEY, record);
  // With the slots null and these bits clear, the XPSParserFreeAttributes call that follows in
  // XPSGlyphsEnd no longer sees the moved values, and the drawable alone owns them. The bits of
  // the plain numbers stay set.
  record->present &= ~(XPS_GLYPHS_CARET_STOPS | XPS_GLYPHS_DEVICE_FONT_NAME | XPS_GLYPHS_FONT_URI | XPS_GLYPHS_INDICES |
                       XPS_GLYPHS_UNICODE_STRING | XPS_GLYPHS_NAME | XPS_GLYPHS_NAVIGATE_URI | XPS_GLYPHS_LANG |
                       XPS_GLYPHS_FILL | XPS_GLYPHS_RENDER_TRANSFORM | XPS_GLYPHS_CLIP | XPS_GLYPHS_OPACITY_MASK |
                       XPS_GLYPHS_KEY);
  return d;
}

}  // namespace

int32_t XPSGlyphsStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  XPSJob* job = parser->job;
  int32_t rc = XPSParseAttributes(parser, record, attributes, kAllAttributes);
  if (rc != 0) {
    REPORT(job, rc, "Error from XPSParseAttributes\n");
    return rc;
  }
  if (parser->inResourceDictionary && (record->present & XPS_GLYPHS_NAME)) {
    REPORT(job, XPS_E_ATTRIBUTE, "Usage of name attribute inside resource dictionary is not valid");
    return XPS_E_ATTRIBUTE;
  }
  const char* uri = Rec(record)->FontUri;
  auto* rels = static_cast<XPSRelationships*>(parser->userContext);
  // Without relationships in the user context the font reference goes unchecked here.
  if ((record->present & XPS_GLYPHS_FONT_URI) && uri && rels) {
    // The relationship names the part, without the face fragment.
    const char* hash = strrchr(uri, '#');
    // The last '#' ends the part name: "/Resources/F.ttc#1" gives a length of 16 and the part
    // "/Resources/F.ttc".
    const size_t length = hash ? size_t(hash - uri) : strlen(uri);
    // A copy is cut rather than the attribute itself, because the drawable later takes FontUri
    // over with its fragment.
    auto* part = static_cast<char*>(CoreHeapAlloc(job->memoryContext, length + 1, PM_CLASS_XPS, PM_HERE));
    if (!part) return XPS_E_MEMORY;
    memcpy(part, uri, length);
    part[length] = 0;
    rc = XPSRelationshipFind(rels, XPSKnownRelationshipTypes[XPS_REL_REQUIRED_RESOURCE], part, 1, nullptr);
    if (rc != 0)
      REPORT(job, rc, "Font \"%s\" missing required resource relationship in \"%s\"", part, rels->relsName);
    CoreHeapFree(part);
  }
  return rc;
}

int32_t XPSGlyphsIsEmptyRun(int32_t sideways, uint32_t present, int32_t bidiLevel, const char* indices,
                            const char* unicodeString) {
  // A sideways run counts as empty only when level 1 was given explicitly; other odd levels pass
  // this test.
  if (sideways && (present & XPS_GLYPHS_BIDI_LEVEL) && bidiLevel == 1) return XPS_GLYPHS_EMPTY_RUN;
  const bool haveIndices = indices && indices[0];
  if (haveIndices) {
    // A ':' marks a cluster map with its own glyph count, so entries and text can no longer be
    // compared one to one and the length test is skipped.
    if (!strchr(indices, ':') && unicodeString) {
      size_t entries = 0;
      // Separators are counted first, then one is added for the last entry: "36;37;38" has two and
      // so three entries, which the text "ab" with length 2 cannot cover, giving 42. A single
      // entry without ';' leaves the count at 0 and passes.
      for (const char* p = indices; *p; ++p) entries += *p == ';';
      if (entries) ++entries;
      if (strlen(unicodeString) < entries) return XPS_GLYPHS_EMPTY_RUN;
    }
    return 0;
  }
  // Without indices the text alone decides; "{}" is just the escape prefix with nothing after it.
  if (!unicodeString || !unicodeString[0] || strcmp(unicodeString, "{}") == 0) return XPS_GLYPHS_EMPTY_RUN;
  return 0;
}

int32_t XPSGlyphsPrepare(XPSParser* parser, XPSElementRecord* record) {
  XPSJob* job = parser->job;
  XPSGlyphsRecord* r = Rec(record);
  const uint32_t p = record->present;
  // Defaults go into the record itself, because both the empty-run test and CreateDrawable read
  // these fields directly. The presence bits stay clear, so a default is still distinguishable
  // from a given value.
  if (!(p & XPS_GLYPHS_BIDI_LEVEL)) r->BidiLevel = 0;
  if (!(p & XPS_GLYPHS_SIDEWAYS)) r->IsSideways = 0;
  if (!(p & XPS_GLYPHS_STYLE)) r->StyleSimulations = 0;
  if (!(p & XPS_GLYPHS_OPACITY)) r->Opacity = 1.0;
  if ((p & kRequired) != kRequired) {
    REPORT(job, XPS_E_ATTRIBUTE, "Glyphs element without OriginX, OriginY, FontUri or FontRenderingEmSize");
    return XPS_E_ATTRIBUTE;
  }
  const char* indices = (p & XPS_GLYPHS_INDICES) ? r->Indices : nullptr;
  const char* text = (p & XPS_GLYPHS_UNICODE_STRING) ? r->UnicodeString : nullptr;
  // Tested while the record still owns its attributes: an empty run allocates no drawable, and
  // XPSGlyphsEnd frees the values.
  if (XPSGlyphsIsEmptyRun(r->IsSideways, p, r->BidiLevel, indices, text) != 0) return XPS_GLYPHS_EMPTY_RUN;
  XPSGlyphsDrawable* d = CreateDrawable(job->memoryContext, record);
  if (!d) {
    XPSFontCacheError(job, nullptr);
    return XPS_E_MEMORY;
  }
  // The resource the record held before is given up first; the drawable's only reference then
  // takes its place, so the record must release it or pass it on.
  XPSRelease(record->resource);
  record->resource = &d->drawable.resource.ref;
  d->font = XPSFontCacheFindFont(job, d);
  if (!d->font) {
    // The error call reads the drawable, so it has to come before the release, which drops the
    // last reference and destroys it. The pointer is then cleared so that the record does not keep
    // a dangling one.
    XPSFontCacheError(job, d);
    XPSRelease(record->resource);
    record->resource = nullptr;
    return XPS_E_MEMORY;
  }
  // The draw marks the entry again; until then a reclaim may take it.
  XPSFontCacheRunEnd(d->font, nullptr);
  return 0;
}

int32_t XPSGlyphsEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  XPSJob* job = parser->job;
  // This comes before the status test, so a run needing transparency returns the warning even when
  // an earlier step already failed.
  if (NonOpaque(job->pdiState, record)) {
    REPORT(job, XPS_W_TRANSPARENCY, "%s", XPS_TRANSPARENCY_WARNING);
    XPSParserFreeAttributes(parser, record);
    return XPS_W_TRANSPARENCY;
  }
  if (status != 0) {
    XPSParserFreeAttributes(parser, record);
    return status;
  }
  // The result is held until the attributes are freed, since success, an empty run and failure all
  // leave values in the record.
  const int32_t rc = XPSGlyphsPrepare(parser, record);
  XPSParserFreeAttributes(parser, record);
  return rc;
}

// Runs as the destroy callback when the last reference goes. Brushes, transform and clip are
// counted objects and are released, while the strings are owned outright and freed. The font entry
// belongs to the font cache and is left alone.
void XPSGlyphsFreeRecord(void* object, void*, void*, void*) {
  auto* d = static_cast<XPSGlyphsDrawable*>(object);
  XPSRelease(d->fill);
  XPSRelease(d->renderTransform);
  XPSRelease(d->clip);
  XPSRelease(d->opacityMask);
  for (char* text : {d->caretStops, d->deviceFontName, d->fontUri, d->indices, d->unicodeString, d->name,
                     d->navigateUri, d->lang, d->drawable.resource.key})
    if (text) CoreHeapFree(text);
  CoreHeapFree(d);
}

// ---------------------------------------------------------------- property elements

XPS_PROPERTY_ELEMENT(Glyphs, Fill, 3, SOURCE)
XPS_PROPERTY_ELEMENT(Glyphs, RenderTransform, 12, SOURCE)
XPS_PROPERTY_ELEMENT(Glyphs, Clip, 13, SOURCE)
XPS_PROPERTY_ELEMENT(Glyphs, OpacityMask, 15, SOURCE)
