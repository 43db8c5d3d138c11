// The recording stubs; see xps_stubs.h.
#include "tests/core/xps/stubs/xps_stubs.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_resdict.h"
#include "core/xps/page/xps_resource.h"
#include "core/xps/xps_job.h"

namespace {

// Trace lines of all stubs in the program, in call order; they pile up until XPSStubTraceClear.
std::vector<std::string> g_trace;

// Returns a heap copy with its terminator, or null when the allocation fails. The holder frees it
// with CoreHeapFree.
char* Copy(XPSParser* parser, const char* value) {
  size_t n = strlen(value) + 1;
  auto* copy = static_cast<char*>(CoreHeapAlloc(parser->job->memoryContext, n, PM_CLASS_XPS, PM_HERE));
  if (copy) memcpy(copy, value, n);
  return copy;
}

// Reads a converted field back as text. The attribute's size and converter tell how the bytes are
// laid out, so the order of the tests matters: whatever none of them claims is read as a pointer
// to a string.
std::string ValueText(const XPSAttributeDescriptor& a, const char* field) {
  char buf[64];
  auto is = [&](auto fn) { return a.parse == reinterpret_cast<XPSAttributeParseFn>(fn); };
  if (a.size == sizeof(double) && (is(XPSParseDouble) || is(XPSParseUnitInterval) || is(XPSParseNonNegative) ||
                                   is(XPSParseAtLeastOne))) {
    double v;
    memcpy(&v, field, sizeof v);
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }
  // Four-byte fields print as integers whichever converter filled them, so an enumeration shows
  // its number.
  if (a.size == sizeof(int32_t)) {
    int32_t v;
    memcpy(&v, field, sizeof v);
    return std::to_string(v);
  }
  if (is(XPSResolveQName)) {
    const auto* q = reinterpret_cast<const XPSQName*>(field);
    return std::string("{") + (q->namespaceName ? q->namespaceName : "") + "}" + (q->name ? q->name : "");
  }
  if (is(XPSSchemaCall_XPSParseMatrixAttribute) || is(XPSSchemaCall_XPSParseRect) || is(XPSSchemaCall_XPSParseBox))
    return std::string(field);
  // The field points to an array of strings ended by a null pointer; entries "a" and "b" come out
  // as "a b", and a null array as an empty string.
  if (is(XPSMCParseRequires)) {
    std::string s;
    for (const char* const* it = *reinterpret_cast<const char* const* const*>(field); it && *it; ++it) {
      if (!s.empty()) s += ' ';
      s.append(*it);
    }
    return s;
  }
  const char* text = *reinterpret_cast<const char* const*>(field);
  return text ? text : "";
}

// Must run while the attributes are still in the record, since the line is built from them. An end
// handler on a Path with Name "a" gives "XPSPathEnd Path Name=a -> 0".
void Trace(const char* handler, XPSElementRecord* record, int32_t status) {
  g_trace.push_back(std::string(handler) + " " + record->descriptor->name + XPSStubFormatAttributes(record) + " -> " +
                    std::to_string(status));
}

uint32_t FullMask(XPSElementRecord* record) {
  // A shift by 32 would be undefined, so 32 or more attributes take the full mask; 3 attributes
  // give binary 111.
  uint32_t n = record->descriptor->attributes->count;
  return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

// FixedPage and Canvas own a dictionary scope from their start to their end.
bool OwnsScope(const XPSElementRecord* record) {
  return record->descriptor == &XPSDesc_FixedPage || record->descriptor == &XPSDesc_Canvas;
}

}  // namespace

int32_t XPSStubStart(const char* handler, XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  if (OwnsScope(record)) {
    // The scope opens before the attributes are converted. If that fails, the element is neither
    // parsed nor traced.
    if (int32_t s = XPSRMIncrementDictionaryStack(parser)) return s;
  }
  int32_t r = XPSParseAttributes(parser, record, attributes, FullMask(record));
  // Traced even when parsing fails; the line then shows the attributes marked present so far and
  // the error status.
  Trace(handler, record, r);
  if (r != 0)
    XPSErrorReport(XPSParserLog(parser), r, "tests\\xps_stubs", __LINE__, "Error from XPSParseAttributes");
  return r;
}

// Consumes the child's reference and attaches nothing to the parent, so the trace line is the
// lasting sign that the child arrived.
int32_t XPSStubChild(const char* handler, XPSParser*, XPSElementRecord* record, CoreRefObject* resource) {
  g_trace.push_back(std::string(handler) + " " + record->descriptor->name + " <- object -> 0");
  XPSRelease(resource);
  return 0;
}

namespace {

XPSStubDrawingState g_drawing;

// The drawable has to stay the first member: DrawStub and XPSStubLookUpThenCopy cast a drawable or
// resource pointer straight back to this type.
struct StubDrawable {
  XPSDrawable drawable;
  char* name;
};

// Runs through ref.destroy. The object owns both strings, and either may be null when the element
// had no such attribute.
void DestroyDrawable(void* object, void*, void*, void*) {
  auto* d = static_cast<StubDrawable*>(object);
  if (d->drawable.resource.key) CoreHeapFree(d->drawable.resource.key);
  if (d->name) CoreHeapFree(d->name);
  CoreHeapFree(d);
}

// Like every draw, consumes one reference of the drawable.
int32_t DrawStub(XPSDrawable* drawable, XPSJob*, PDIState*) {
  auto* d = reinterpret_cast<StubDrawable*>(drawable);
  // The name is copied into the list before the release, which may destroy the object.
  g_drawing.drawn.push_back(d->name ? d->name : "");
  XPSRelease(drawable);
  return g_drawing.drawResult;
}

// The text field of the named attribute when it was given, else NULL.
char** TextField(XPSElementRecord* record, const char* name, bool key) {
  // With key set, the attribute is matched by its converter and name is ignored, so it may be
  // null; otherwise the names are compared. The result points at the slot itself, which lets the
  // caller take the string out.
  const XPSAttributeSet* set = record->descriptor->attributes;
  for (uint32_t i = 0; i < set->count && i < 32; ++i) {
    const XPSAttributeDescriptor& a = set->attributes[i];
    if (!(record->present & (1u << i))) continue;
    if (key ? a.parse == XPSParseResourceKey : strcmp(a.name, name) == 0)
      return reinterpret_cast<char**>(reinterpret_cast<char*>(record) + a.offset);
  }
  return nullptr;
}

bool OneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (strcmp(name, n) == 0) return true;
  return false;
}

// The object of a Canvas, Path or Glyphs (a drawable) or of a brush, geometry
// or transform (a plain resource); takes the key over.
void YieldDrawable(XPSParser* parser, XPSElementRecord* record) {
  const char* element = record->descriptor->name;
  // Elements in neither list yield nothing and leave record->resource as it was.
  const bool drawable = OneOf(element, {"Path", "Canvas", "Glyphs"});
  if (!drawable && !OneOf(element, {"SolidColorBrush", "LinearGradientBrush", "RadialGradientBrush", "ImageBrush",
                                    "VisualBrush", "PathGeometry", "MatrixTransform"}))
    return;
  auto* d = static_cast<StubDrawable*>(
      CoreHeapAlloc(parser->job->memoryContext, sizeof(StubDrawable), PM_CLASS_XPS, PM_HERE));
  if (!d) return;
  // Zeroing leaves key and name null, which DestroyDrawable relies on when an attribute is absent.
  memset(static_cast<void*>(d), 0, sizeof *d);
  d->drawable.resource.ref.refCount = 1;
  d->drawable.resource.ref.destroy = DestroyDrawable;
  d->drawable.resource.kind = drawable                            ? XPS_RESOURCE_DRAWABLE
                              : strcmp(element, "PathGeometry") == 0    ? XPS_RESOURCE_GEOMETRY
                              : strcmp(element, "MatrixTransform") == 0 ? XPS_RESOURCE_TRANSFORM
                                                                        : XPS_RESOURCE_BRUSH;
  d->drawable.draw = drawable ? DrawStub : nullptr;
  // The key is moved, not copied: nulling the slot keeps the attribute free from releasing a
  // string the object now owns. The name below is copied instead, so its slot stays with the
  // record.
  if (char** key = TextField(record, nullptr, true)) {
    d->drawable.resource.key = *key;
    *key = nullptr;
  }
  // A drawable is told by its Name, a brush by its Color.
  if (char** name = TextField(record, drawable ? "Name" : "Color", false)) d->name = *name ? Copy(parser, *name) : nullptr;
  // The creation reference passes to the record in place of the resource it held.
  XPSRelease(record->resource);
  record->resource = &d->drawable.resource.ref;
}

}  // namespace

XPSStubDrawingState& XPSStubDrawing() { return g_drawing; }

// The order matters: the trace and YieldDrawable both read the attributes, so they come before the
// free, and present is cleared last so that nothing treats the freed fields as set.
int32_t XPSStubEnd(const char* handler, XPSParser* parser, XPSElementRecord* record, int32_t status) {
  Trace(handler, record, status);
  if (OwnsScope(record) && parser->dictionaryStack) {
    // A failure to close the scope becomes the status if there was none before, and it then also
    // stops the element from yielding an object.
    if (int32_t s = XPSRMDecrementDictionaryStack(parser); s != 0 && status == 0) status = s;
  }
  if (g_drawing.yieldDrawables && status == 0) YieldDrawable(parser, record);
  int32_t r = XPSParserFreeAttributes(parser, record);
  record->present = 0;
  return status != 0 ? status : r;
}

std::vector<std::string>& XPSStubTrace() { return g_trace; }
void XPSStubTraceClear() { g_trace.clear(); }

// Walks the attributes in the order of the descriptor, not of the markup, and puts a space before
// each pair, so a record with nothing present gives an empty string.
std::string XPSStubFormatAttributes(const XPSElementRecord* record) {
  std::string s;
  const XPSAttributeSet* set = record->descriptor->attributes;
  for (uint32_t i = 0; i < set->count && i < 32; ++i) {
    if (!(record->present & (1u << i))) continue;
    const XPSAttributeDescriptor& a = set->attributes[i];
    s += std::string(" ") + a.name + "=" + ValueText(a, reinterpret_cast<const char*>(record) + a.offset);
  }
  return s;
}

// ---- shared bodies of the converters of object-valued kinds ----
// A reference is looked up first; the field keeps the text either way.
int32_t XPSStubLookUpThenCopy(XPSParser* p, const char* v, void* f) {
  // With the switch off, no lookup happens and the text is just copied.
  if (XPSStubDrawing().yieldDrawables) {
    XPSResource* hit = nullptr;
    int32_t r = XPSRMFindResource(p, v, &hit);
    if (r == 0) {
      // A value v found under key k, on an object that kept the text t, is recorded as "v -> k t";
      // a drawable adds no text.
      std::string line = std::string(v) + " -> " + (hit && hit->key ? hit->key : "");
      if (hit && hit->kind != XPS_RESOURCE_DRAWABLE) {
        if (const char* what = reinterpret_cast<StubDrawable*>(hit)->name) line += std::string(" ") + what;
      }
      XPSStubDrawing().found.push_back(line);
      // The lookup hands over a reference, which is given back once the line is built.
      XPSRelease(hit);
    } else if (r != XPS_E_DATA_TYPE) {
      return r;
    }
  }
  // Reached after a hit and also after XPS_E_DATA_TYPE; other lookup errors have returned already
  // with the field unwritten.
  return XPSStubCopyToSlot(p, v, f);
}

// The slot is written even when the copy fails, so it then holds null, which XPSStubFreeSlot
// accepts.
int32_t XPSStubCopyToSlot(XPSParser* parser, const char* value, void* field) {
  char* copy = Copy(parser, value);
  *static_cast<char**>(field) = copy;
  return copy ? 0 : XPS_E_MEMORY;
}

// Nulling the slot makes a second call on it do nothing.
int32_t XPSStubFreeSlot(void* field) {
  char** slot = static_cast<char**>(field);
  if (*slot) CoreHeapFree(*slot);
  *slot = nullptr;
  return 0;
}

// Kinds whose field is a record without a free function keep the text inline.
int32_t XPSStubCopyInline(const char* value, void* field, size_t size) {
  char* out = static_cast<char*>(field);
  // Text that does not fit is cut and still terminated: with a size of 8, "1,0,0,1,0,0" keeps
  // "1,0,0,1". ValueText reads the field back as a plain string.
  snprintf(out, size, "%s", value);
  return 0;
}

// ---- names of the linked stub groups ----
namespace {
// Registrars run during static initialisation of several files, whose relative order is not fixed;
// a function-local static is built at the first call, whichever registrar that is.
std::vector<const XPSStubName*>& Groups() {
  static std::vector<const XPSStubName*> groups;
  return groups;
}
}  // namespace

// Keeps the pointer and not a copy, so the table must live as long as the program, as the static
// one of XPS_STUB_GROUP does.
XPSStubGroupRegistrar::XPSStubGroupRegistrar(const XPSStubName* names) { Groups().push_back(names); }

// Searches the groups one after another up to each table's null entry, so a null handler matches
// nothing and gives null.
const char* XPSStubHandlerName(const void* handler) {
  for (const XPSStubName* table : Groups())
    for (const XPSStubName* s = table; s->fn; ++s)
      if (s->fn == handler) return s->name;
  return nullptr;
}
