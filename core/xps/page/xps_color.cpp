// The XPS colour glue; see xps_color.h.
#include "core/xps/page/xps_color.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/ccm/dlcolmgr.h"
#include "core/ccm/rmbuiltin.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_stream.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_rels.h"
#include "core/xps/run/xps_traverse.h"
#include "core/xps/ticket/xps_printticket.h"
#include "core/xps/ticket/xps_ptkeywords.h"

// Carries colours from page markup to the device and keeps the colour contexts this needs.
// XPSParseColor turns text into an RMColorSpec; XPSSetColor binds its space to the object type's
// context, lets XPSSetDLColorSpace choose the space the device takes, converts with XPSColorConv
// and passes bytes to the graphics layer. The shared state is the XPSColMgr in job->colorManager,
// with a ring of contexts cloned from one device context. XPSColMgrInit builds the ring once a
// page format is known, and XPSSetPageRenderInfo has it rebuilt when page settings change, so
// contexts must not be kept across pages.
static_assert(sizeof(XPSColMgr::kinds) == XPS_QUERY_OBJECT_TYPES_SIZE, "the object-types record");

#define CREPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), "xps\\xps_color", __LINE__, __VA_ARGS__)

namespace {

constexpr int32_t kEngine = 4;
constexpr uint32_t kHeaderBytes = 128;

XPSColMgr* Manager(XPSJob* job) { return job ? static_cast<XPSColMgr*>(job->colorManager) : nullptr; }

bool ValidSpaceType(int32_t t) { return t == 2 || t == 4 || t == 8 || t == 16; }
// Compares the number of components and whether they are additive. Formats that differ only in bit
// depth count as the same kind.
bool SameKind(DLColorFormat a, DLColorFormat b) {
  return DLFormatComponents(a) == DLFormatComponents(b) && DLFormatIsAdditive(a) == DLFormatIsAdditive(b);
}
// Ignores case, and a null name equals nothing, not even another null.
bool NamesEqual(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// The space-type flags of the colour engine are the code attributes of the
// matching kinds.
uint32_t CodeAttr(int32_t spaceType) { return uint32_t(spaceType); }

// The colour engine converts single colours, and binds the spaces of each
// object type's context, in its conversion-target role; the source colours
// of the page are held there.
int32_t EngineRole(int32_t spaceType) { return spaceType == XPS_SPACE_SOURCE ? XPS_SPACE_TARGET : spaceType; }

// The byte of one component, as the device takes it.
uint8_t ComponentByte(float v) {
  // NaN is sorted out first because clamping would let it through to the integer cast. Rounding is
  // to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.
  const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  return uint8_t(c * 255.0f + 0.5f);
}

void ReleaseSpaceRef(DLColorSpace* record) {
  // Gives up the record's reference but leaves its other fields. Since the pointer is emptied, a
  // second call on the same record does nothing.
  if (record->reference) CoreRefRelease(record->reference);
  record->reference = nullptr;
}

// A part's stream, after its content type was checked. Messages name the
// calling operation.
struct PartReader {
  XPSPart* part = nullptr;
  XPSInputStream* stream = nullptr;
  ~PartReader() {
    // Runs on each return path of the functions that hold a reader. The stream goes before the
    // part it was opened from.
    if (stream) XPSRelease(stream);
    if (part) XPSRelease(part);
  }
};

int32_t OpenProfilePart(XPSJob* job, const char* name, PartReader& r, const char* operation) {
  // Whatever was opened before a failure stays in the reader and is released with it, so callers
  // can simply return the code. A job without a part directory gives XPS_NOT_FOUND.
  int32_t rc = job->partDirectory ? XPSInputDirectoryRequest(job->partDirectory, name, &r.part) : XPS_NOT_FOUND;
  if (rc != 0 || !r.part) {
    if (rc == 0) rc = XPS_NOT_FOUND;
    CREPORT(job, rc, "Error from XPSInputDirectoryRequest in %s.\n", operation);
    return rc;
  }
  rc = XPSCheckContentType(job, name, XPSKnownContentTypes[XPS_CT_ICC_PROFILE]);
  if (rc == 0) rc = XPSPartOpenStream(r.part, &r.stream);
  if (rc != 0) {
    CREPORT(job, rc, "Error from XPSInputStreamHandleOpen in %s.\n", operation);
    return rc;
  }
  return 0;
}

// The context's conversion state. A state found among the ring's rather than
// built for this context leaves the context's own source and target slots
// empty: they are bound to the state's spaces here.
int32_t ConversionState(RMInfo* c, RMData** out) {
  RMData* d = nullptr;
  const int32_t rc = RMDataGet(c, &d);
  if (rc != RM_OK) return rc;
  // Kinds 1 and 2 are the source and target slots. A slot already filled is left alone, so
  // repeated calls do not bind again.
  for (int32_t kind = 1; kind <= 2; ++kind) {
    RMSpaceInstance** slot = RMColorSpaceFind(kind, c);
    RMSpaceInstance* instance = d ? d->space[kind - 1] : nullptr;
    RMHandlerEntry* e = RMHandlerFind(c, kind);
    if (!slot || *slot || !instance || !e || !e->handler) continue;
    int32_t colorant = 0;
    const int32_t stored = e->handler(kind, RM_OP_STORE, c, instance, &colorant);
    if (stored != RM_OK) return stored;
  }
  if (out) *out = d;
  return RM_OK;
}

// Maps object types 1, 2 and 3 to slots 0, 1 and 2. Other values are pulled into range, so 0
// shares slot 0 and 7 shares slot 2.
int32_t ProfileSlot(int32_t objectType) { return std::clamp(objectType, 1, 3) - 1; }

// The starting values that XPSColMgrSetupDevice copies. Object type, resolution indexes and
// rasterC are overwritten there from the job; the codes, the engine id and the two classes stay as
// given here.
const RMInfo kDeviceTemplate = [] {
  RMInfo t{};
  t.code[0] = 41;
  t.code[2] = 41;
  t.code[3] = 41;
  t.engineId = kEngine;
  t.objectType = 2;
  t.classA = 2;
  t.classB = 2;
  t.resolutionIndex[0] = t.resolutionIndex[1] = 7;
  t.rasterC = 1;
  return t;
}();

}  // namespace

// ---------------------------------------------------------------- mappings

int32_t XPSMapRMError(int32_t status) {
  // Several engine statuses share one XPS code, so the original status cannot be recovered from
  // the result; values not listed become XPS_E_UNDEFINED.
  switch (status) {
    case 0: return 0;
    case 2: case 10: case 11: case 12: case 13: case 14: return XPS_E_DATA_TYPE;
    case 3: return XPS_E_DATA_VALUE;
    case 4: case 5: case 7: case 8: case 9: return XPS_E_INTERNAL;
    case 6: case 17: return XPS_NOT_FOUND;
    case 15: return XPS_E_COLOR_SPACE;
    case -1: return XPS_E_MEMORY;
    default: return XPS_E_UNDEFINED;
  }
}

int32_t XPSMapPDIError(int32_t status) {
  // Takes the graphics layer's statuses, including those that XPSSetDLColorSpace makes up itself:
  // its 3 becomes XPS_E_MEMORY, its 20 becomes XPS_E_RM, and its 19 falls to the default XPS_E_DL.
  switch (status) {
    case 0: return 0;
    case 3: return XPS_E_MEMORY;
    case 8: case 11: return XPS_E_PT_CONTEXT;
    case 13: case 18: return XPS_E_PARAM;
    case 16: return XPS_ABANDON_INTERPRETER;
    case 20: case 21: return XPS_E_RM;
    case 28: return XPS_CODE_48;
    default: return XPS_E_DL;
  }
}

int32_t XPSMapDLColorSpaceResult(int32_t result) {
  // The opposite direction, for answers given to the graphics layer. XPS_E_MEMORY becomes 3, which
  // XPSMapPDIError turns back into XPS_E_MEMORY, but not each code survives the round trip:
  // XPS_E_COLOR_INIT becomes 20 and comes back as XPS_E_RM.
  switch (result) {
    case 0: return 0;
    case XPS_E_MEMORY: return 3;
    case XPS_E_DL: return 17;
    case XPS_E_INTERNAL: return 16;
    case XPS_E_COLOR_INIT: return 20;
    case XPS_CODE_48: return 28;
    default: return 18;
  }
}

int32_t XPSColorFormatSupported(DLColorFormat format) {
  // The illegal format is refused before its components are counted. Of the rest, one, three or
  // four components are accepted.
  if (format == XPS_NO_PAGE_FORMAT) return XPS_E_COLOR_SPACE;
  const int32_t n = DLFormatComponents(format);
  return n == 1 || n == 3 || n == 4 ? 0 : XPS_E_COLOR_SPACE;
}

// ---------------------------------------------------------------- colour values

int32_t XPSParseColorComponents(float* out, int32_t maxCount, int32_t* count, float minimum, float maximum,
                                const char* text, const char** end) {
  // Reads up to maxCount plain decimal numbers, separated by blanks and at most one comma, and
  // clamps each to the limits instead of rejecting it. With limits 0 and 1, "1, .5,-2" gives 1,
  // 0.5 and 0. Exponents are not understood: "1e3" yields 1 and then fails at the e. The count and
  // the end position are written on failure too.
  int32_t n = 0;
  const char* p = text ? text : "";
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  int32_t rc = 0;
  while (n < maxCount) {
    while (blank(*p)) ++p;
    if (!*p) break;
    bool negative = false;
    if (*p == '-') {
      negative = true;
      ++p;
    }
    double v = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
      v = v * 10 + (*p - '0');
      digits = true;
    }
    if (*p == '.') {
      ++p;
      // A decimal point must be followed by a digit, so "1." is an error while ".5" is accepted.
      if (!(*p >= '0' && *p <= '9')) {
        rc = XPS_E_DATA_VALUE;
        break;
      }
      for (double scale = 0.1; *p >= '0' && *p <= '9'; ++p, scale /= 10) v += (*p - '0') * scale;
      digits = true;
    }
    if (!digits) {
      rc = XPS_E_DATA_VALUE;
      break;
    }
    if (negative) v = -v;
    out[n++] = std::clamp(float(v), minimum, maximum);
    while (blank(*p)) ++p;
    // Only one comma is skipped, so "1,,2" fails at the second; a comma at the very end is
    // tolerated.
    if (*p == ',') ++p;
  }
  if (count) *count = n;
  if (end) *end = p;
  return rc;
}

int32_t XPSParseColor(XPSParser* parser, const char* text, RMColorSpec* spec) {
  // Accepts "#RRGGBB" and "#AARRGGBB", "sc#" with three or four numbers, and "ContextColor" with a
  // profile URI, an alpha and components. The spec is reset first, so on an error the caller finds
  // no components from an earlier colour.
  if (!spec || !text) {
    if (spec) *spec = RMColorSpec{};
    return XPS_E_PARAM;
  }
  *spec = RMColorSpec{};
  spec->alpha = 1.0f;
  spec->spaceType = XPS_SPACE_SOURCE;
  const char* p = text;
  // Skips characters ahead of the colour, but a hex digit met before the marker means that the "#"
  // is absent: "FF0000" is refused at its first F.
  while (*p && *p != '#' && *p != 'C' && *p != 's') {
    if (std::isxdigit(static_cast<unsigned char>(*p))) return XPS_E_DATA_TYPE;
    ++p;
  }
  if (*p == '#') {
    uint32_t value = 0;
    int32_t digits = 0;
    for (++p; std::isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits) {
      const char c = *p;
      const uint32_t d = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
      value = (value << 4) | d;
    }
    // More than eight digits push the early ones out of the 32-bit value, but the digit count then
    // rejects the text. For "#80FF0000" the top byte 0x80 gives alpha 128/255, about 0.502,
    // followed by red 1, green 0 and blue 0.
    if (digits != 6 && digits != 8) return XPS_E_DATA_TYPE;
    if (digits == 8) spec->alpha = float(value >> 24) / 255.0f;
    spec->components[0] = float((value >> 16) & 0xFF) / 255.0f;
    spec->components[1] = float((value >> 8) & 0xFF) / 255.0f;
    spec->components[2] = float(value & 0xFF) / 255.0f;
    spec->channels = 3;
    spec->code = XPS_CS_SRGB;
    spec->extra = XPS_PROFILE_SRGB;
  } else if (*p == 's' && strncmp(p, "sc#", 3) == 0) {
    float v[8];
    int32_t n = 0;
    // scRGB components may lie outside 0 to 1, so the limits here are -8 and 8. With
    // "sc#0.5,1,0,0" n is 4 and first is 1: 0.5 is the alpha and the colour starts at v[1].
    if (XPSParseColorComponents(v, 8, &n, -8.0f, 8.0f, p + 3, nullptr) != 0 || (n != 3 && n != 4))
      return XPS_E_DATA_VALUE;
    const int32_t first = n - 3;
    if (n == 4) spec->alpha = v[0];
    for (int i = 0; i < 3; ++i) spec->components[i] = v[first + i];
    spec->channels = 3;
    spec->code = XPS_CS_SCRGB;
    spec->extra = XPS_PROFILE_SCRGB;
  } else if (*p == 'C' && strncmp(p, "ContextColor", 12) == 0) {
    // This form needs the parser, because the profile URI is resolved through it; the two forms
    // above work with a null parser.
    if (!parser || !parser->job) return XPS_E_PARAM;
    XPSJob* job = parser->job;
    p += 12;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    const char* uri = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    const size_t length = size_t(p - uri);
    if (length == 0) return XPS_E_DATA_VALUE;
    // The URI is followed by the numbers in the same text, so a terminated copy is made for the
    // resolver.
    auto* copy = static_cast<char*>(CoreHeapAlloc(job->memoryContext, length + 1, PM_CLASS_XPS, PM_HERE));
    if (!copy) return XPS_E_MEMORY;
    memcpy(copy, uri, length);
    copy[length] = 0;
    char* name = nullptr;
    int32_t rc = XPSResolvePartName(parser, copy, &name);
    CoreHeapFree(copy);
    if (rc != 0) return rc;
    if (XPSRelationships* rels = job->currentRelationships) {
      XPSRelationship* entry = nullptr;
      const int32_t found =
          XPSRelationshipFind(rels, XPSKnownRelationshipTypes[XPS_REL_REQUIRED_RESOURCE], name, 0, &entry);
      // A profile without the required-resource relationship is reported, but the colour is still
      // parsed.
      if (found != 0)
        CREPORT(job, found, "Profile URI \"%s\" missing required resource relationship in \"%s\"", name,
                parser->partName ? parser->partName : "");
    }
    // The spec keeps an offset into the job's URI pool, not a pointer. XPSURIPoolGet turns it back
    // into the name when the colour is used, so the pool must live as long as parsed colours do.
    int32_t offset = -1;
    rc = XPSURIPoolIntern(job, job->memoryContext, name, &offset);
    XPSFreePartName(parser, &name);
    if (rc != 0) return rc;
    float v[8];
    int32_t n = 0;
    // The alpha and at least one component.
    if (XPSParseColorComponents(v, 8, &n, 0.0f, 1.0f, p, nullptr) != 0 || n < 2) return XPS_E_DATA_VALUE;
    spec->alpha = v[0];
    // The first number is the alpha. "1,0.2,0.4,0.6,0.8" gives n = 5, alpha 1 and four channels;
    // with room for eight numbers a colour has at most seven components.
    for (int32_t i = 1; i < n; ++i) spec->components[i - 1] = v[i];
    spec->channels = n - 1;
    spec->code = XPS_CS_ICC;
    spec->extra = offset;
  } else {
    return XPS_E_DATA_TYPE;
  }
  // Needed for the scRGB form, whose alpha was read with the wide limits of its components.
  spec->alpha = std::isnan(spec->alpha) ? 0.0f : std::clamp(spec->alpha, 0.0f, 1.0f);
  return 0;
}

// ---------------------------------------------------------------- contexts

RMInfo* XPSGetDefaultColorSpace(int32_t objectType, XPSColMgr* cm) {
  // Finds the context of an object type in the ring, or clones the device context on first use.
  // Null means that no device context has been built yet or that the clone could not be set up.
  if (!cm || !cm->deviceContext) return nullptr;
  if (objectType == XPS_OBJECT_DEVICE) return cm->deviceContext;
  RMInfo* start = cm->firstContext ? cm->firstContext : cm->deviceContext;
  RMInfo* found = nullptr;
  RMInfo* c = start;
  // The contexts form a ring, so the walk ends when it is back at its start; the null test covers
  // a chain that is not closed.
  do {
    if (c->objectType == objectType) {
      found = c;
      break;
    }
    c = c->next;
  } while (c && c != start);
  if (!found) {
    RMInfo* clone = RMInfoClone(cm->deviceContext);
    if (!clone) return nullptr;
    // The classes are derived from the object type: type 1 gives 1 and 1, type 3 gives 2 and 3,
    // and the others give 1 and 2.
    const int32_t a = objectType == 1 ? 1 : objectType == 3 ? 2 : 1;
    const int32_t b = objectType == 1 ? 1 : objectType == 3 ? 3 : 2;
    if (RMSetColorSpace(clone, RM_ATTR_OBJECT_TYPE, &objectType) != RM_OK ||
        RMSetColorSpace(clone, RM_ATTR_CLASS_A, &a) != RM_OK || RMSetColorSpace(clone, RM_ATTR_CLASS_B, &b) != RM_OK)
      return nullptr;  // the clone stays in the ring and goes with it
    // Its own conversion state, so that it binds its own source and target.
    if (clone->data == cm->deviceContext->data) {
      clone->ready = 0;
      if (RMDataCreate(clone, 0, 0) != RM_OK) return nullptr;
    }
    found = clone;
  }
  // Remembered as the start of later searches. A set firstContext also tells
  // XPSSetPageDeviceColorSpaceProfileURI that object contexts exist already.
  if (!cm->firstContext) cm->firstContext = found;
  return found;
}

int32_t XPSGetColorSpace(int32_t* code, RMInfo* context, int32_t objectType, int32_t spaceType, XPSColMgr* cm) {
  if (!cm || !code) return XPS_E_PARAM;
  // Until a page format is known there are no usable contexts, so this is reported as a colour
  // set-up error, not as a missing space.
  if (cm->pageFormat == XPS_NO_PAGE_FORMAT) return XPS_E_COLOR_INIT;
  if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) return XPS_E_COLOR_INIT;
  return XPSMapRMError(RMInfoCodeForSpaceType(context, EngineRole(spaceType), code));
}

int32_t XPSProfileSourceInit(RMProfileSource* source, PDIState* state, const void* profile, uint32_t size) {
  if (!source || !profile) return XPS_E_PARAM;
  RMMemorySourceInit(source, state, profile, size);
  return 0;
}

int32_t XPSRegisterColorSpace(const void* profile, uint32_t profileSize, RMInfo* context, int32_t spaceType,
                              int32_t code, int32_t* channels) {
  // Binds a space to one role of the context: by code alone for a built-in or known space, or from
  // profile bytes, which also need the context's owner. Only the role that EngineRole gives is
  // touched, so a source space lands in the engine's target role.
  if (!context) return XPS_E_PARAM;
  RMProfileSource source{};
  if (profile) {
    if (!context->owner) return XPS_E_PARAM;
    XPSProfileSourceInit(&source, context->owner, profile, profileSize);
  }
  const int32_t role = EngineRole(spaceType);
  int32_t current = 0;
  // A context without this role is left alone and counts as success. *channels is then not
  // written, so callers set it to 0 beforehand and compare it afterwards.
  if (RMInfoCodeForSpaceType(context, role, &current) != RM_OK) return 0;
  // The engine numbers a built space anew; the space it was asked for is
  // still the one in place when its instance was requested with this code.
  const RMSpaceInstance* held = RMColorSpaceGet(RMKindFromSpaceType(role, 0), context);
  const bool inPlace = current == code || (held && held->requestedCode == code && held->assignedCode == current);
  // XPS_CS_ICC stands for whatever profile comes with the call, so an equal code does not prove an
  // equal space and the attribute is set again.
  if (!inPlace || code == XPS_CS_ICC) {
    int32_t value = 0;
    RMAttrValueCopy(CodeAttr(role), &value, &code);
    const int32_t rc = RMSetColorSpace(context, CodeAttr(role), &value);
    if (rc != RM_OK) return XPSMapRMError(rc);
  }
  // A space from profile bytes is built now; built-in spaces come with the
  // conversion state when it is first used.
  if (profile) {
    const int32_t rc = RMKindBuild(context, RMKindFromSpaceType(role, 0), &source);
    if (rc != RM_OK) return XPSMapRMError(rc);
  }
  if (channels) {
    // The code alone often tells the number of channels. When it yields 0, the space now bound in
    // the context is asked instead.
    int32_t n = RMCodeChannels2(code);
    if (n == 0) {
      RMColorSpec probe{};
      if (RMColorSpaceChannels(&probe, context, role) == RM_OK) n = probe.channels;
    }
    *channels = n;
  }
  return 0;
}

int32_t XPSSetDefaultColorSpaceType(XPSColMgr* cm, RMInfo* context, int32_t objectType, int32_t code) {
  if (!cm) return XPS_E_PARAM;
  // Only these four codes can be a default; others are refused before a context is created for
  // them.
  if (code != XPS_CS_GREY && code != XPS_CS_SCRGB && code != XPS_CS_RGB && code != XPS_CS_CMYK) return XPS_E_PARAM;
  if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) return XPS_E_COLOR_INIT;
  // Source spaces live in the engine's conversion-target role, whose default
  // rows know only sRGB and scRGB: the grey, RGB and CMYK defaults are
  // registered as the profiles of their input rows.
  const RMDefaultRow* row = nullptr;
  RMResourceRequest input{};
  input.kind = 1;
  input.code = code;
  int32_t rows = 0;
  const RMDefaultRow* table = RMBuiltinDefaultRows(&rows);
  // scRGB skips the table because the target role knows it by code. A code without a row, or whose
  // row has no profile, is also registered by its code.
  if (code != XPS_CS_SCRGB && RMDefaultRowFind(&input, table, rows, &row) == 1 && row->profile)
    return XPSRegisterColorSpace(row->profile->data, row->profile->size, context, XPS_SPACE_SOURCE, XPS_CS_ICC,
                                 nullptr);
  return XPSRegisterColorSpace(nullptr, 0, context, XPS_SPACE_SOURCE, code, nullptr);
}

int32_t XPSSetObjectProfileName(int32_t objectType, const char* name, XPSColMgr* cm) {
  if (!cm || !name || !cm->owner) return XPS_E_PARAM;
  char*& slot = cm->profileNames[ProfileSlot(objectType)];
  // An unchanged name returns early and keeps the existing string. Otherwise the copy is made
  // before the old name is freed, so running out of memory leaves the slot as it was.
  if (slot && strcmp(slot, name) == 0) return 0;
  const size_t n = strlen(name) + 1;
  auto* copy = static_cast<char*>(CoreHeapAlloc(cm->owner->memory, n, PM_CLASS_GRAPHICS, PM_HERE));
  if (!copy) return XPS_E_MEMORY;
  memcpy(copy, name, n);
  if (slot) CoreHeapFree(slot);
  slot = copy;
  return 0;
}

int32_t XPSSetSrcColorSpaceWithICCStream(XPSJob* job, RMInfo* context, int32_t objectType, const void* profile,
                                         uint32_t profileSize) {
  // Expects cm->sourceChannels to hold the channel count of the colour about to be set;
  // XPSSetColorSpaceFromColorSpec stores it before it gets here. The profile bytes remain the
  // caller's.
  if (!job) return XPS_E_INTERNAL;
  XPSColMgr* cm = Manager(job);
  if (!cm || !profile) {
    CREPORT(job, XPS_E_PARAM, "NULL xpsCM or param to XPSSetSrcColorSpaceWithICCStream(iccStream: %p) - xpsCM: %p.\n",
            profile, static_cast<void*>(cm));
    return XPS_E_PARAM;
  }
  if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSSetSrcColorSpaceWithICCStream.\n");
    return XPS_E_COLOR_INIT;
  }
  int32_t channels = 0;
  int32_t rc = XPSRegisterColorSpace(profile, profileSize, context, XPS_SPACE_SOURCE, XPS_CS_ICC, &channels);
  if (rc != 0) {
    CREPORT(job, rc, "ERROR from XPSRegisterColorSpace in XPSSetSrcColorSpaceWithICCStream.\n");
    return rc;
  }
  if (channels == cm->sourceChannels) return 0;
  // A profile that does not fit the colour's channels gives way to the
  // built-in space of that many channels.
  const int32_t builtin = cm->sourceChannels == 1   ? XPS_CS_GREY
                          : cm->sourceChannels == 3 ? XPS_CS_RGB
                          : cm->sourceChannels == 4 ? XPS_CS_CMYK
                                                    : 0;
  if (!builtin) {
    CREPORT(job, XPS_E_COLOR_SPACE, "Unsupported number of color components: %d", int(cm->sourceChannels));
    return XPS_E_COLOR_SPACE;
  }
  rc = XPSRegisterColorSpace(nullptr, 0, context, XPS_SPACE_SOURCE, builtin, &channels);
  // The count is checked again after the replacement, so success means that the bound space and
  // the colour agree.
  if (rc != 0 || channels != cm->sourceChannels) {
    CREPORT(job, XPS_E_INTERNAL, "Unable to reset default in XPSSetSrcColorSpaceWithICCStream.\n");
    return XPS_E_INTERNAL;
  }
  return 0;
}

int32_t XPSSetSrcColorSpaceWithProfileURI(XPSJob* job, RMInfo* context, int32_t objectType, const char* name) {
  if (!job) return XPS_E_INTERNAL;
  XPSColMgr* cm = Manager(job);
  if (!cm || !name) {
    CREPORT(job, XPS_E_PARAM, "NULL xpsCM or param to XPSSetSrcColorSpaceWithProfileURI(profileURI: %p) - xpsCM: %p.\n",
            static_cast<const void*>(name), static_cast<void*>(cm));
    return XPS_E_PARAM;
  }
  if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSSetSrcColorSpaceWithProfileURI.\n");
    return XPS_E_COLOR_INIT;
  }
  // The page's device profile is already registered in the device context when its code is
  // dynamic. Its space is then shared instead of reading and building the profile again.
  if (NamesEqual(name, cm->deviceProfileName) && cm->deviceContext &&
      RMIsDynamicColorSpace(cm->deviceContext->code[3]))
    return XPSSetColorSpaceWithRegisteredSpace(job, context, objectType, XPS_SPACE_SOURCE, cm->deviceContext->code[3]);
  int32_t source = 0;
  RMInfoCodeForSpaceType(context, EngineRole(XPS_SPACE_SOURCE), &source);
  const char* current = cm->profileNames[ProfileSlot(objectType)];
  // The same name as last time means that the profile is still bound, unless a built-in RGB or Lab
  // space has taken its place. This spares reading the part for each colour of a run.
  if (current && strcmp(current, name) == 0 && !RMIsBuiltinRGBOrLab(source)) return 0;
  int32_t rc = XPSSetObjectProfileName(objectType, name, cm);
  if (rc != 0) return rc;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  rc = XPSGetICCProfileData(job, name, &data, &size);
  if (rc != 0) {
    CREPORT(job, rc, "ERROR from XPSGetICCProfileData in XPSSetSrcColorSpaceWithProfileURI.\n");
    return rc;
  }
  rc = XPSSetSrcColorSpaceWithICCStream(job, context, objectType, data, size);
  // The bytes can go at once, because XPSRegisterColorSpace builds the space during the call.
  CoreHeapFree(data);
  if (rc != 0) CREPORT(job, rc, "ERROR from XPSSetSrcColorSpaceWithICCStream in XPSSetSrcColorSpaceWithProfileURI.\n");
  return rc;
}

int32_t XPSSetColorSpaceWithRegisteredSpace(XPSJob* job, RMInfo* context, int32_t objectType, int32_t spaceType,
                                            int32_t code) {
  if (!job) return XPS_E_INTERNAL;
  XPSColMgr* cm = Manager(job);
  if (!cm) {
    CREPORT(job, XPS_E_PARAM, "NULL xpsCM in XPSSetColorSpaceWithRegisteredSpace.\n");
    return XPS_E_PARAM;
  }
  // Only codes that the engine handed out for registered spaces are taken. Nothing is built here:
  // the context's role is pointed at a space that exists already.
  if (!RMIsDynamicColorSpace(code)) {
    CREPORT(job, XPS_E_PARAM, "RMIsDynamicColorSpace() returns FALSE in XPSSetColorSpaceWithRegisteredSpace.\n");
    return XPS_E_PARAM;
  }
  if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSSetColorSpaceWithRegisteredSpace.\n");
    return XPS_E_COLOR_INIT;
  }
  int32_t current = 0;
  const int32_t role = EngineRole(spaceType);
  if (RMInfoCodeForSpaceType(context, role, &current) != RM_OK) return XPS_E_PARAM;
  // Leaves the attribute alone when the role holds this space already.
  if (current == code) return 0;
  return XPSMapRMError(RMSetColorSpace(context, CodeAttr(role), &code));
}

int32_t XPSSetColorSpaceFromColorSpec(XPSJob* job, RMInfo* context, int32_t objectType, int32_t spaceType,
                                      RMColorSpec* spec) {
  // Makes the context hold the space that the spec describes, in the role given by spaceType. The
  // spec is changed: its space type becomes the role, and on success its code becomes the one the
  // context reports, which for a profile may be a newly assigned number.
  if (!job) return XPS_E_INTERNAL;
  XPSColMgr* cm = Manager(job);
  if (!cm) {
    CREPORT(job, XPS_E_MEMORY, "NULL xpsCM in XPSSetColorSpaceFromColorSpec.\n");
    return XPS_E_MEMORY;
  }
  if (!spec) {
    CREPORT(job, XPS_E_PARAM, "NULL rmColorSpec in XPSSetColorSpaceFromColorSpec.\n");
    return XPS_E_PARAM;
  }
  if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSSetColorSpaceFromColorSpec.\n");
    return XPS_E_COLOR_INIT;
  }
  // The manager keeps channel counts in single bytes, so the value is limited before the cast. It
  // must be stored before the profile is loaded, since the profile's channels are checked against
  // it.
  const uint8_t channels = uint8_t(std::clamp(spec->channels, 0, 255));
  switch (spaceType) {
    case XPS_SPACE_SOURCE: cm->sourceChannels = channels; break;
    case XPS_SPACE_BLEND: cm->blendChannels = channels; break;
    case XPS_SPACE_DEVICE: cm->deviceChannels = channels; break;
    case XPS_SPACE_TARGET: break;
    default:
      CREPORT(job, XPS_E_PARAM, "Error from XPSSetRMColorSpec in XPSSetColorSpaceFromColorSpec.\n");
      return XPS_E_PARAM;
  }
  spec->spaceType = spaceType;
  const int32_t code = spec->code;
  int32_t rc = 0;
  bool builtin = false;
  // A dynamic code comes from an earlier pass through this function, so a spec that was already
  // resolved skips the profile lookup.
  if (RMIsDynamicColorSpace(code)) {
    builtin = true;
    rc = XPSSetColorSpaceWithRegisteredSpace(job, context, objectType, spaceType, code);
    if (rc != 0) {
      CREPORT(job, rc, "Error from XPSSetColorSpaceWithRegisteredSpace in XPSSetColorSpaceFromColorSpec.\n");
      return rc;
    }
  } else if (code >= XPS_CS_LINEAR_GREY && code <= XPS_CS_SCRGB) {
    builtin = true;
    int32_t n = 0;
    rc = XPSRegisterColorSpace(nullptr, 0, context, spaceType, code, &n);
    if (rc != 0) {
      CREPORT(job, rc, "Error from XPSRegisterColorSpace in XPSSetColorSpaceFromColorSpec.\n");
      return rc;
    }
    // An unexpected channel count is only reported, with code 0; the space stays bound and the
    // work goes on.
    if (n != 3) CREPORT(job, 0, "Error from XPSRegisterColorSpace in XPSSetColorSpaceFromColorSpec.\n");
  } else if (code == XPS_CS_ICC) {
    // For a profile colour, extra is the pool offset stored by XPSParseColor.
    const char* name = XPSURIPoolGet(job, spec->extra);
    if (!name) {
      CREPORT(job, XPS_NOT_FOUND, "Error from XPSGetICCProfileData in XPSSetColorSpaceFromColorSpec.\n");
      return XPS_NOT_FOUND;
    }
    // Source profiles go through the name check, which avoids reloading. In the other roles the
    // part is read each time.
    if (spaceType == XPS_SPACE_SOURCE) {
      rc = XPSSetSrcColorSpaceWithProfileURI(job, context, objectType, name);
      if (rc != 0) return rc;
    } else {
      uint8_t* data = nullptr;
      uint32_t size = 0;
      rc = XPSGetICCProfileData(job, name, &data, &size);
      if (rc != 0) {
        CREPORT(job, rc, "Error from XPSGetICCProfileData in XPSSetColorSpaceFromColorSpec.\n");
        return rc;
      }
      int32_t n = 0;
      rc = XPSRegisterColorSpace(data, size, context, spaceType, XPS_CS_ICC, &n);
      CoreHeapFree(data);
      // Only the device role has a fallback: a profile that fails or does not fit the spec's
      // channels is replaced by the device default.
      if (spaceType == XPS_SPACE_DEVICE && (rc != 0 || n != spec->channels))
        rc = XPSRegisterColorSpace(nullptr, 0, context, spaceType, XPS_CS_DEVICE_DEFAULT, nullptr);
      if (rc != 0) {
        CREPORT(job, rc, "Error from XPSRegisterColorSpace in XPSSetColorSpaceFromColorSpec.\n");
        return rc;
      }
    }
  } else if (code < XPS_CS_LINEAR_GREY || code == XPS_CS_RGB || code == XPS_CS_CMYK) {
    CREPORT(job, XPS_E_COLOR_SPACE, "Undefined color space in XPSSetColorSpaceFromColorSpec.\n");
    return XPS_E_COLOR_SPACE;
  }
  // Other codes (the device default) name a space the context already holds.
  if (builtin && spaceType == XPS_SPACE_SOURCE) {
    // Forgets the profile name once a built-in or registered space has replaced it. For profile A,
    // then sRGB, then A again, the stored name no longer matches A, so A is bound anew instead of
    // being taken as still in place.
    rc = XPSSetObjectProfileName(objectType, XPS_DEFAULT_PROFILE, cm);
    if (rc != 0) return rc;
  }
  rc = XPSGetColorSpace(&spec->code, context, objectType, spaceType, cm);
  if (rc != 0) CREPORT(job, rc, "Error from XPSGetColorSpace in XPSSetColorSpaceFromColorSpec.\n");
  return rc;
}

// ---------------------------------------------------------------- profile parts

int32_t XPSGetICCProfileData(XPSJob* job, const char* name, uint8_t** data, uint32_t* size) {
  if (!job) return XPS_E_INTERNAL;
  // On success the caller owns *data and frees it with CoreHeapFree. The outputs are cleared
  // first, so after a failure there is nothing to free.
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!name || !data || !size) {
    CREPORT(job, XPS_E_PARAM, "NULL param to XPSGetICCProfileData(absolutePath: %p)\n", static_cast<const void*>(name));
    return XPS_E_PARAM;
  }
  PartReader r;
  int32_t rc = OpenProfilePart(job, name, r, "XPSGetICCProfileData");
  if (rc != 0) return rc;
  if (!r.stream) {
    CREPORT(job, XPS_E_MEMORY, "NULL inputStream from XPSInputStreamHandleOpen in XPSGetICCProfileData.\n");
    return XPS_E_MEMORY;
  }
  // A part of unknown size (0) grows its buffer as the chunks arrive; a part
  // of known size never writes past it.
  const uint32_t announced = XPSPartSize(r.part);
  uint32_t capacity = announced ? announced : 4096;
  auto* buffer = static_cast<uint8_t*>(CoreHeapAlloc(job->memoryContext, capacity, PM_CLASS_XPS, PM_HERE));
  if (!buffer) {
    CREPORT(job, XPS_E_MEMORY, "Allocate error for profile data in XPSGetICCProfileData.\n");
    return XPS_E_MEMORY;
  }
  uint32_t used = 0;
  for (;;) {
    const uint8_t* chunk = nullptr;
    uint32_t length = 0;
    rc = XPSInputStreamRequest(r.stream, &chunk, &length);
    // A length of 0 marks the end of the part.
    if (rc != 0 || length == 0) break;
    if (used == capacity) {
      // A buffer of the announced size is full, so further bytes are ignored.
      if (announced) break;
      // Doubling a larger capacity would wrap the 32-bit count.
      if (capacity > UINT32_MAX / 2) {
        rc = XPS_E_LIMIT;
        break;
      }
      auto* grown =
          static_cast<uint8_t*>(PMRealloc(job->memoryContext, buffer, size_t(capacity) * 2, PM_CLASS_XPS, PM_HERE));
      if (!grown) {
        CREPORT(job, XPS_E_MEMORY, "Allocate error for profile data in XPSGetICCProfileData.\n");
        CoreHeapFree(buffer);
        return XPS_E_MEMORY;
      }
      buffer = grown;
      capacity *= 2;
    }
    // Only what fits is copied and consumed; the rest of the chunk stays in the stream for the
    // next round. With 4000 of 4096 bytes used and a chunk of 300, 96 are taken, the buffer grows
    // to 8192, and the other 204 follow.
    const uint32_t take = std::min(length, capacity - used);
    memcpy(buffer + used, chunk, take);
    used += take;
    rc = XPSInputStreamConsume(r.stream, int32_t(take));
    if (rc != 0) break;
  }
  if (rc != 0) {
    CREPORT(job, rc, "Error consuming input data in XPSGetICCProfileData.\n");
    CoreHeapFree(buffer);
    return rc;
  }
  *data = buffer;
  *size = used;
  return 0;
}

int32_t XPSReadValidateICCHeaderFromURI(XPSJob* job, const char* name, int32_t* match, const int32_t* code,
                                        const DLColorFormat* format) {
  // Reads just the 128-byte ICC header, so a profile can be tested without loading it. A null code
  // or format is passed on as 0.
  if (!job) return XPS_E_INTERNAL;
  if (!match || !name) return XPS_E_PARAM;
  *match = 0;
  PartReader r;
  int32_t rc = OpenProfilePart(job, name, r, "XPSReadValidateICCHeaderFromURI");
  if (rc != 0) return rc;
  uint8_t header[kHeaderBytes];
  uint32_t have = 0;
  // The header may arrive in several chunks, so reading goes on until 128 bytes are there or the
  // stream ends.
  while (r.stream && have < kHeaderBytes) {
    const uint8_t* chunk = nullptr;
    uint32_t length = 0;
    rc = XPSInputStreamRequest(r.stream, &chunk, &length);
    if (rc != 0 || length == 0) break;
    const uint32_t take = std::min(length, kHeaderBytes - have);
    memcpy(header + have, chunk, take);
    have += take;
    rc = XPSInputStreamConsume(r.stream, int32_t(take));
    if (rc != 0) break;
  }
  if (rc != 0) {
    CREPORT(job, rc, "Error consuming input data in XPSReadValidateICCHeaderFromURI.\n");
    return rc;
  }
  RMProfileSource source{};
  XPSProfileSourceInit(&source, job->pdiState, header, have);
  const int32_t status =
      have == kHeaderBytes ? RMProfileMatchesSpace(&source, match, code ? *code : 0, format ? *format : 0) : RM_BAD_PROFILE;
  if (status != RM_OK) {
    *match = 0;
    rc = XPSMapRMError(status);
    CREPORT(job, rc, "Error validating ICC header information\n");
    return rc;
  }
  return 0;
}

// ---------------------------------------------------------------- page spaces

int32_t XPSSetPageDeviceColorSpaceProfileURI(XPSJob* job, const char* name) {
  // Gives the device context its own profile. XPS_RECOVERED means that the profile could not be
  // used and the device default is in place, which callers can treat as success.
  if (!job) return XPS_E_INTERNAL;
  XPSColMgr* cm = Manager(job);
  if (!cm || !name) {
    CREPORT(job, XPS_E_PARAM,
            "NULL xpsCM or param to XPSSetPageDeviceColorSpaceProfileURI(profileURI: %p) - xpsCM: %p.\n",
            static_cast<const void*>(name), static_cast<void*>(cm));
    return XPS_E_PARAM;
  }
  RMInfo* device = cm->deviceContext;
  if (!device) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSSetPageDeviceColorSpaceProfileURI.\n");
    return XPS_E_COLOR_INIT;
  }
  uint8_t* data = nullptr;
  uint32_t size = 0;
  int32_t rc = XPSGetICCProfileData(job, name, &data, &size);
  if (rc != 0) {
    CREPORT(job, rc, "Error from XPSGetICCProfileData in XPSSetPageDeviceColorSpaceProfileURI.\n");
    return rc;
  }
  int32_t channels = 0;
  rc = XPSRegisterColorSpace(data, size, device, XPS_SPACE_DEVICE, XPS_CS_ICC, &channels);
  CoreHeapFree(data);
  int32_t result = 0;
  // The profile must have as many channels as the page format has components: a three-channel
  // profile on a four-component page is replaced.
  if (rc != 0 || channels != DLFormatComponents(cm->pageFormat)) {
    const int32_t fallback = XPS_CS_DEVICE_DEFAULT;
    const int32_t set = XPSMapRMError(RMSetColorSpace(device, RM_ATTR_CODE4, &fallback));
    if (set != 0) {
      CREPORT(job, set, "Profile invalid for device; unable to replace with default.\n");
      return set;
    }
    cm->deviceProfileName = nullptr;
    cm->deviceProfileMode = XPS_DEVICE_DEFAULT;
    CREPORT(job, XPS_RECOVERED, "Profile invalid for device; replaced with default.\n");
    result = XPS_RECOVERED;
  }
  // Object contexts are cloned from the device context, so the device space has to be settled
  // before the first of them exists.
  if (cm->firstContext) {
    CREPORT(job, XPS_E_COLOR_INIT, "RMInfo already exists in XPSSetPageDeviceColorSpaceProfileURI.\n");
    return XPS_E_COLOR_INIT;
  }
  return result;
}

int32_t XPSSetPageBlendColorSpace(XPSJob* job, int32_t code, const char* name) {
  // Works on the device context, from which later object contexts inherit the blend space. Only
  // sRGB, scRGB and a profile are accepted; other codes give XPS_E_UNDEFINED.
  if (!job) return XPS_E_INTERNAL;
  XPSColMgr* cm = Manager(job);
  if (!cm || (code == XPS_CS_ICC && !name)) {
    CREPORT(job, XPS_E_PARAM, "NULL xpsCM or param to XPSSetPageBlendColorSpace(absolutePath: %p) - xpsCM: %p.\n",
            static_cast<const void*>(name), static_cast<void*>(cm));
    return XPS_E_PARAM;
  }
  RMInfo* device = cm->deviceContext;
  if (!device) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSSetPageBlendColorSpace.\n");
    return XPS_E_COLOR_INIT;
  }
  int32_t rc = 0;
  if (code == XPS_CS_SRGB || code == XPS_CS_SCRGB) {
    if (cm->pageFormat == XPS_NO_PAGE_FORMAT) {
      rc = XPS_E_COLOR_INIT;
    } else {
      rc = XPSMapRMError(RMSetAttr(device, RM_ATTR_CODE3, &code));
      // Kept in step with the code, because XPSErasePage builds its colour with this number of
      // channels.
      if (rc == 0) cm->blendChannels = 3;
    }
  } else if (code == XPS_CS_ICC) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    rc = XPSGetICCProfileData(job, name, &data, &size);
    if (rc == 0) {
      int32_t channels = 0;
      rc = XPSRegisterColorSpace(data, size, device, XPS_SPACE_BLEND, XPS_CS_ICC, &channels);
      CoreHeapFree(data);
      if (rc != 0)
        CREPORT(job, rc, "Error from XPSRegisterColorSpace in XPSSetPageBlendColorSpace.\n");
      else
        cm->blendChannels = uint8_t(std::clamp(channels, 0, 255));
    }
  } else {
    rc = XPS_E_UNDEFINED;
  }
  if (rc != 0)
    CREPORT(job, rc, "Error from XPSSetDefaultBlendColorSpace or XPSGetICCProfileData in XPSSetPageBlendColorSpace.\n");
  return rc;
}

// ---------------------------------------------------------------- the manager

void XPSColMgrSetupDevice(XPSJob* job, RMInfo* templ) {
  // Fills the template from the manager's settings, so page format, media class and intent must be
  // in the manager before this runs.
  PDIState* s = job->pdiState;
  const XPSColMgr* cm = Manager(job);
  *templ = kDeviceTemplate;
  // A ring of one: the template points to itself, not to null.
  templ->next = templ;
  templ->objectType = XPS_OBJECT_DEVICE;
  float rx = 0, ry = 0;
  PDIGetResolution(s, &rx, &ry);
  templ->resolutionIndex[0] = RMResolutionIndex(rx);
  templ->resolutionIndex[1] = RMResolutionIndex(ry);
  // If either resolution is unknown, both indexes fall back to 7, the value in the constant
  // template.
  if (rx == 0 || ry == 0) templ->resolutionIndex[0] = templ->resolutionIndex[1] = 7;
  templ->bitsPerComponent = uint8_t(DLFormatBitsPerComponent(cm->pageFormat));
  templ->rasterC = cm->mediaClass ? cm->mediaClass : 1;
  // An intent of 0 means that no ticket has set one yet; 5 is used then.
  for (int32_t& intent : templ->intent) intent = cm->intent ? cm->intent : 5;
  templ->owner = s;
}

int32_t XPSColMgrBuildDevice(XPSJob* job, const RMInfo* templ) {
  PDIState* s = job->pdiState;
  XPSColMgr* cm = Manager(job);
  // The old ring goes first and both pointers are cleared, so a failed allocation leaves the
  // manager without contexts instead of with released ones.
  if (cm->deviceContext) RMInfoRingRelease2(nullptr, cm->deviceContext);
  cm->deviceContext = cm->firstContext = nullptr;
  RMInfo* device = nullptr;
  int32_t rc = XPSMapRMError(RMInfoAlloc(s, &device));
  if (rc != 0) return rc;
  // Stored before RMInit, so that a context whose set-up fails still belongs to the manager and is
  // released with the ring.
  cm->deviceContext = device;
  rc = RMInit(s, templ, device, kEngine, job, XPSColorResourceCallback, XPS_OBJECT_DEVICE, cm->kinds, &cm->handlers,
              cm->pageFormat, 1);
  return rc == RM_OK ? 0 : XPSMapRMError(rc);
}

namespace {

// Steps from the offer to the host on; any failure makes the set-up fail.
int32_t BuildContexts(XPSJob* job, XPSColMgr* cm) {
  PDIState* s = job->pdiState;
  // The kinds offered: colour conversions, and screens below 8 bits.
  RMKindList all{};
  RMKindListInit(&all);
  memset(cm->kinds, 0, sizeof cm->kinds);
  cm->handlers = RMHandlerList{};
  const bool screens = DLFormatBitsPerComponent(cm->pageFormat) < 8;
  int32_t n = 0;
  for (int32_t i = 0; i < all.count && i < 10; ++i) {
    const int32_t k = all.kinds[i];
    // Kinds 1 to 4 are always taken over when offered; kind 9 is kept only for page formats below
    // 8 bits per component.
    if ((k >= 1 && k <= 4) || (k == 9 && screens)) {
      cm->kinds[0].kinds[n] = k;
      cm->handlers.kinds[n] = k;
      ++n;
    }
  }
  cm->kinds[0].count = cm->handlers.count = n;
  if (job->hostQuery) {
    // The host receives the record itself and may change it before RMInit reads it. A non-zero
    // answer stops the set-up.
    const int32_t rc = job->hostQuery(job, XPS_QUERY_OBJECT_TYPES, cm->kinds, sizeof cm->kinds);
    if (rc != 0) return rc;
  }
  // XPSColMgrMemoryReclaim is given only the graphics state and finds the job through this
  // pointer.
  s->host = job;

  // The device context from the template.
  RMInfo templ{};
  XPSColMgrSetupDevice(job, &templ);
  int32_t rc = XPSColMgrBuildDevice(job, &templ);
  if (rc != 0) return rc;
  RMInfo* device = cm->deviceContext;

  for (int32_t t = 1; t <= 3; ++t) {
    // The new contexts hold no profile yet. Names left from the old ring would make
    // XPSSetSrcColorSpaceWithProfileURI believe that its profile is still bound.
    rc = XPSSetObjectProfileName(t, XPS_DEFAULT_PROFILE, cm);
    if (rc != 0) return rc;
  }
  s->colorSpaceRequest = XPSDLColorSpaceProc;
  for (DLColorSpace& record : cm->spaces) {
    // References from before the rebuild are given up before the records are overwritten, since
    // the assignment alone would lose them.
    ReleaseSpaceRef(&record);
    record = DLColorSpace{};
  }
  cm->sourceChannels = 3;
  cm->components[0] = cm->components[1] = cm->components[2] = 1.0f;

  int32_t code = XPS_CS_SRGB;
  rc = XPSMapRMError(RMSetAttr(device, RM_ATTR_CODE1, &code));
  if (rc != 0) return rc;

  switch (cm->blendMode) {
    case XPS_BLEND_UNSET:
      rc = XPSMapRMError(RMSetAttr(device, RM_ATTR_CODE3, &code));
      cm->blendChannels = 3;
      // Replacing the unset mode keeps TakeColourSettings from asking for a rebuild on each later
      // page.
      cm->blendMode = XPS_BLEND_SRGB;
      break;
    case XPS_BLEND_PROFILE: rc = XPSSetPageBlendColorSpace(job, XPS_CS_ICC, cm->blendProfileName); break;
    case XPS_BLEND_SCRGB: rc = XPSSetPageBlendColorSpace(job, XPS_CS_SCRGB, nullptr); break;
    case XPS_BLEND_SRGB: rc = XPSSetPageBlendColorSpace(job, XPS_CS_SRGB, nullptr); break;
    default: rc = XPS_E_ATTRIBUTE;
  }
  if (rc != 0) return rc;

  const int32_t deviceDefault = XPS_CS_DEVICE_DEFAULT;
  switch (cm->deviceProfileMode) {
    case XPS_DEVICE_UNSET:
      cm->deviceProfileMode = XPS_DEVICE_DEFAULT;
      [[fallthrough]];
    case XPS_DEVICE_DEFAULT: {
      rc = XPSMapRMError(RMSetAttr(device, RM_ATTR_CODE4, &deviceDefault));
      if (rc != 0) return rc;
      if (cm->deviceProfileName) {
        int32_t match = 0;
        const DLColorFormat format = cm->pageFormat;
        // In default mode the name serves only to recognise colours already in the device's
        // profile (see XPSSetColor). If the header does not match the page format, the name is
        // dropped and such colours are converted like others.
        if (XPSReadValidateICCHeaderFromURI(job, cm->deviceProfileName, &match, nullptr, &format) != 0 || !match)
          cm->deviceProfileName = nullptr;
      }
      return 0;
    }
    case XPS_DEVICE_DEFAULT_ASKED:
      cm->deviceProfileMode = XPS_DEVICE_DEFAULT;
      return XPSMapRMError(RMSetAttr(device, RM_ATTR_CODE4, &deviceDefault));
    case XPS_DEVICE_PROFILE:
      rc = XPSSetPageDeviceColorSpaceProfileURI(job, cm->deviceProfileName);
      // The device default is already in place, so the page can go on with it.
      if (rc == XPS_RECOVERED) {
        cm->deviceProfileName = nullptr;
        cm->deviceProfileMode = XPS_DEVICE_DEFAULT;
        return 0;
      }
      return rc;
    default: return XPS_E_ATTRIBUTE;
  }
}

}  // namespace

int32_t XPSColMgrMemoryReclaim(void* state) {
  // Called when memory is short. It stops at the first object context that gives something up and
  // returns 1, and returns 0 when none does. The device context is passed over.
  auto* s = static_cast<PDIState*>(state);
  XPSColMgr* cm = s ? Manager(static_cast<XPSJob*>(s->host)) : nullptr;
  if (!cm || !cm->deviceContext) return 0;
  RMInfo* c = cm->deviceContext;
  do {
    if (c->objectType != XPS_OBJECT_DEVICE && RMReclaimMemory(c)) return 1;
    c = c->next;
  } while (c && c != cm->deviceContext);
  return 0;
}

int32_t XPSColMgrInit(XPSJob* job) {
  // May be called again for the same job: the manager is allocated only the first time, while the
  // contexts are rebuilt on each call that finds a usable page format.
  if (!job) return XPS_E_INTERNAL;
  PDIState* s = job->pdiState;
  if (!s) {
    CREPORT(job, XPS_E_MEMORY, "NULL pdiState in XPSColMgrInit(job: %p).\n", static_cast<void*>(job));
    return XPS_E_MEMORY;
  }
  XPSColMgr* cm = Manager(job);
  if (!cm) {
    cm = static_cast<XPSColMgr*>(CoreHeapAlloc(job->memoryContext, sizeof(XPSColMgr), PM_CLASS_GRAPHICS, PM_HERE));
    if (!cm) {
      CREPORT(job, XPS_E_MEMORY, "Unable to allocate XPSColMgr.\n");
      return XPS_E_MEMORY;
    }
    memset(static_cast<void*>(cm), 0, sizeof *cm);
    // A zeroed record would carry format 0, which XPSSetPageRenderInfo uses for monochrome output,
    // so the illegal value is set explicitly.
    cm->pageFormat = XPS_NO_PAGE_FORMAT;
    cm->owner = s;
    cm->sourceChannels = 3;
    cm->components[0] = cm->components[1] = cm->components[2] = 1.0f;
    job->colorManager = cm;
    const int32_t rc = XPSURIPoolReset(job);
    if (rc != 0) {
      CREPORT(job, rc, "Unable to initialize XPS URI Manager.\n");
      return rc;
    }
    PMRegisterReclaimHandler(job->memoryContext, 7, XPSColMgrMemoryReclaim, s);
  }
  const DLColorFormat format = s->device.pageFormat;
  // Without a page format only the manager is set up. This counts as success; the contexts follow
  // in a later call.
  if (format == XPS_NO_PAGE_FORMAT) return 0;
  if (XPSColorFormatSupported(format) != 0) {
    CREPORT(job, XPS_E_COLOR_INIT, "XPSColMgrInit cannot initialize without valid pageColorFormat.");
    return XPS_ABANDON_PAGE;
  }
  cm->pageFormat = format;
  const int32_t rc = BuildContexts(job, cm);
  if (rc != 0) {
    CREPORT(job, rc, "XPSColMgrInit did not initialize properly.");
    return XPS_ABANDON_PAGE;
  }
  return 0;
}

void XPSColMgrTerm(XPSJob* job, int32_t full) {
  // With full set to 0 only contexts and space references go. Modes, profile names and the URI
  // pool stay, because the next XPSColMgrInit needs the settings and parsed colours still hold
  // offsets into the pool.
  if (!job) return;
  XPSColMgr* cm = Manager(job);
  if (!cm) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL xpsCM in XPSColMgrTerm.\n");
    return;
  }
  for (DLColorSpace& record : cm->spaces) ReleaseSpaceRef(&record);
  if (cm->deviceContext) RMInfoRingRelease(cm->deviceContext);
  cm->deviceContext = cm->firstContext = nullptr;
  if (!full) return;
  XPSURIPoolFree(job);
  PMUnregisterReclaimHandler(job->memoryContext, 7);
  for (char*& name : cm->profileNames) {
    if (name) CoreHeapFree(name);
    name = nullptr;
  }
  // Removed only if it is still the callback installed by BuildContexts, so another one is left in
  // place.
  if (job->pdiState && job->pdiState->colorSpaceRequest == XPSDLColorSpaceProc) job->pdiState->colorSpaceRequest = nullptr;
  CoreHeapFree(cm);
  job->colorManager = nullptr;
}

int32_t XPSSetPageColorFormat(XPSJob* job, DLColorFormat format, int32_t* changed) {
  if (!job) return XPS_E_INTERNAL;
  if (!changed || !job->pdiState) {
    CREPORT(job, XPS_E_PARAM, "NULL param or pdiState in XPSSetPageColorFormat(job: %p) - pdiState: %p\n",
            static_cast<void*>(job), static_cast<void*>(job->pdiState));
    return XPS_E_PARAM;
  }
  if (format == XPS_NO_PAGE_FORMAT) {
    CREPORT(job, XPS_E_PARAM, "colorFormatIllegal input in XPSSetPageColorFormat.\n");
    return XPS_E_PARAM;
  }
  XPSColMgr* cm = Manager(job);
  // Only raises the flag and never clears it, so changes found earlier by the caller are kept. The
  // new format is not stored here: the manager takes it from the device in XPSColMgrInit.
  if (!cm || !SameKind(cm->pageFormat, format)) *changed = 1;
  return 0;
}

namespace {

int32_t IntentOf(uint32_t option) {
  // Options not listed, including an absent one, give 6.
  switch (option) {
    case PTO_AbsoluteColorimetric: return 3;
    case PTO_RelativeColorimetric: return 4;
    case PTO_BusinessGraphics: return 5;
    default: return 6;
  }
}

int32_t MediaClassOf(uint32_t option) {
  // Groups the ticket's media types into the few classes used as rasterC; an unlisted type counts
  // as class 1.
  switch (option) {
    case PTO_AutoSelect: return 6;
    case PTO_BackPrintFilm: case PTO_PhotographicFilm: case PTO_Transparency: return 5;
    case PTO_Photographic: case PTO_PhotographicGlossy: case PTO_PhotographicHighGloss: return 3;
    case PTO_PhotographicMatte: case PTO_PhotographicSatin: return 4;
    case PTO_PhotographicSemiGloss: return 2;
    default: return 1;
  }
}

// Going from null to a name, or back, is a change; two nulls are not. Unlike NamesEqual this
// respects case.
bool NameChanged(const char* a, const char* b) { return (a == nullptr) != (b == nullptr) || (a && strcmp(a, b) != 0); }

// The colour settings of the page block into the manager; *missing is set
// when an option that needs a profile part comes without one.
void TakeColourSettings(XPSColMgr* cm, const XPSPTPageBlock* page, int32_t* changed, bool* missing) {
  // Raises the flag only when the value really differs, so repeating the same ticket on the next
  // page does not cause a rebuild.
  auto setMode = [&](int32_t& mode, int32_t value) {
    if (mode != value) *changed = 1;
    mode = value;
  };
  const char* device = page->deviceProfileUri;
  switch (page->deviceColorSpaceUsage) {
    case PTO_OverrideDeviceDefault:
      if (device) setMode(cm->deviceProfileMode, XPS_DEVICE_PROFILE); else *missing = true;
      break;
    case PTO_MatchToDefault:
      if (device) setMode(cm->deviceProfileMode, XPS_DEVICE_DEFAULT); else *missing = true;
      break;
    case PTO_None: setMode(cm->deviceProfileMode, XPS_DEVICE_DEFAULT_ASKED); break;
    default:
      // A page that says nothing keeps the earlier mode. Only a mode that was never set asks for a
      // build, in which the default is chosen.
      if (cm->deviceProfileMode == XPS_DEVICE_UNSET) *changed = 1;
  }
  if (NameChanged(cm->deviceProfileName, device)) *changed = 1;
  // The manager borrows the page block's string and does not copy it, so the block has to stay
  // alive while the name is in use.
  cm->deviceProfileName = device;

  switch (page->blendColorSpace) {
    case PTO_ICCProfile:
      if (page->blendProfileUri) {
        setMode(cm->blendMode, XPS_BLEND_PROFILE);
        if (NameChanged(cm->blendProfileName, page->blendProfileUri)) *changed = 1;
        cm->blendProfileName = page->blendProfileUri;
      } else {
        *missing = true;
      }
      break;
    case PTO_scRGB: setMode(cm->blendMode, XPS_BLEND_SCRGB); break;
    case PTO_sRGB: setMode(cm->blendMode, XPS_BLEND_SRGB); break;
    default:
      if (cm->blendMode == XPS_BLEND_UNSET) *changed = 1;
  }

  const char* source = page->sourceProfileUri;
  switch (page->sourceColorProfile) {
    case PTO_CMYK:
    case PTO_RGB:
      if (source) {
        const int32_t mode = page->sourceColorProfile == PTO_CMYK ? XPS_SOURCE_CMYK : XPS_SOURCE_RGB;
        // The name is compared only while the mode stays the same; a different mode raises the
        // flag in setMode anyway.
        if (cm->sourceMode == mode && NameChanged(cm->sourceProfileName, source)) *changed = 1;
        setMode(cm->sourceMode, mode);
        cm->sourceProfileName = source;
      } else {
        *missing = true;
      }
      break;
    case PTO_None: cm->sourceMode = XPS_SOURCE_NONE; break;
    default: break;
  }
}

}  // namespace

int32_t XPSSetPageRenderInfo(XPSJob* job, XPSPrintTicketSettings* settings, XPSPTPageBlock* page) {
  // Applies the page's ticket settings and rebuilds the colour contexts if one of them changed.
  // The changed flag gathers the reasons: intent, colour modes and names, resolution, kind of
  // format, or the host's word.
  if (!job) return XPS_E_INTERNAL;
  auto fail = [job](int32_t rc) {
    CREPORT(job, rc, "Error in XPSSetPageRenderInfo\n");
    return rc;
  };
  PDIState* s = job->pdiState;
  if (!settings || !page || !s) return fail(XPS_E_PARAM);
  int32_t changed = 0, result = 0;
  DLColorFormat proposed = 0;
  switch (page->outputColor) {
    case 0:
    case PTO_Color: proposed = 0xF21C7; break;
    case PTO_Grayscale: proposed = 0x1C7; break;
    case PTO_Monochrome: proposed = 0x0; break;
    default:
      CREPORT(job, XPS_E_INTERNAL, "Missing case for OutputColor.kind %d", int(page->outputColor));
      result = XPS_ABORT;
  }
  XPSColMgr* cm = Manager(job);
  if (result == 0 && !cm) result = XPS_E_PARAM;
  if (result == 0) {
    const int32_t intent = IntentOf(page->intent);
    if (intent != cm->intent) changed = 1;
    cm->intent = intent;
    bool missing = false;
    TakeColourSettings(cm, page, &changed, &missing);
    // A profile option without a profile is handled by the job's error table; if the action found
    // there is 0, the page goes on with the earlier mode.
    if (missing) result = int32_t(XPSGetErrorAction(job->errorActions, XPS_ACTION_CONTEXT_TICKET, XPS_E_XML_STRUCTURE));
  }
  PDISetTransparency(s, page->opaque ? 0 : 1);
  if (result != 0) return fail(result);

  float rx = 0, ry = 0;
  PDIGetResolution(s, &rx, &ry);
  if (rx != float(page->resolutionX) || ry != float(page->resolutionY)) {
    PDISetResolution(s, float(page->resolutionX), float(page->resolutionY));
    changed = 1;
  }
  uint32_t format = uint32_t(proposed);
  // The proposed format is in force while the host is asked. The host may write another one into
  // the variable, and that one is then set for both the page and the current format.
  PDISetPageColorFormat(s, proposed);
  if (job->hostQuery) {
    const int32_t rc = job->hostQuery(job, XPS_QUERY_OUTPUT_FORMAT, &format, XPS_QUERY_FORMAT_SIZE);
    if (rc != 0) return fail(rc);
  }
  PDISetPageColorFormat(s, DLColorFormat(format));
  PDISetColorFormat(s, DLColorFormat(format));
  const int32_t bits = DLFormatBitsPerComponent(DLColorFormat(format));
  // Checked after the query, because the host's answer can bring in a depth that the formats
  // proposed above do not have.
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
    CREPORT(job, XPS_E_INTERNAL, "Unsupported bit depth: %d", int(bits));
    return fail(XPS_ABORT);
  }
  int32_t rc = XPSSetPageColorFormat(job, DLColorFormat(format), &changed);
  if (rc != 0) return fail(rc);
  cm->mediaClass = MediaClassOf(page->mediaType.id);
  // Rounds the width up to a multiple of 32: 1000 becomes 1024, and 1024 stays. The 64-bit sum
  // keeps a width near the 32-bit limit from overflowing.
  page->pixelWidth = int32_t((int64_t(page->pixelWidth) + 31) & ~int64_t(31));
  // The host is asked about its own colour data only when nothing else forces a rebuild and an
  // earlier page has been set up.
  if (!changed && settings->job.pagesSetUp > 1 && job->hostQuery) {
    uint32_t dataChanged = 0;
    rc = job->hostQuery(job, XPS_QUERY_COLOR_CHANGED, &dataChanged, XPS_QUERY_FORMAT_SIZE);
    if (rc != 0) return fail(rc);
    if (dataChanged) changed = 1;
  }
  if (changed) {
    // The partial release comes first, so XPSColMgrInit finds the manager with its new settings
    // and builds fresh contexts from them.
    XPSColMgrTerm(job, 0);
    rc = XPSColMgrInit(job);
    if (rc != 0) return fail(rc);
  }
  return 0;
}

// ---------------------------------------------------------------- display-list spaces

int32_t XPSCreateDLXColorSpace(XPSJob* job, RMInfo* context, int32_t objectType, int32_t dlType, int32_t kind,
                               int32_t allocate, DLColorSpace** space) {
  // Describes one space of the context as a display-list record, either newly allocated or filled
  // in place. In both cases the record holds its own reference to the space instance.
  if (!job) return XPS_E_INTERNAL;
  XPSColMgr* cm = Manager(job);
  if (!cm || !space) {
    CREPORT(job, XPS_E_PARAM, "NULL xpsCM or param to XPSCreateDLXColorSpace(ppDLColorSpace: %p) - xpsCM: %p.\n",
            static_cast<void*>(space), static_cast<void*>(cm));
    return XPS_E_PARAM;
  }
  if (cm->pageFormat == XPS_NO_PAGE_FORMAT) {
    CREPORT(job, XPS_E_COLOR_INIT, "Illegal colorFormat in XPSCreateDLXColorSpace.\n");
    return XPS_E_COLOR_INIT;
  }
  // An allocating call needs an empty slot and a filling call needs an existing record; the two
  // mixed up would lose a record or write through null.
  if ((allocate != 0) == (*space != nullptr)) {
    CREPORT(job, XPS_E_PARAM, "Wrong allocateMemory and *ppDLColorSpace in XPSCreateDLXColorSpace.\n");
    return XPS_E_PARAM;
  }
  if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSCreateDLXColorSpace.\n");
    return XPS_E_COLOR_INIT;
  }
  // Type 16 is handled as 32 and type 64 as 8, so three types remain. Only the device type uses
  // the page's bit depth; the other two have 8 bits.
  if (dlType == 16) dlType = 32;
  if (dlType == 64) dlType = 8;
  int32_t spaceType = 0, bits = 8;
  switch (dlType) {
    case 1: spaceType = XPS_SPACE_SOURCE; break;
    case 8: spaceType = XPS_SPACE_BLEND; break;
    case 32:
      spaceType = XPS_SPACE_DEVICE;
      bits = DLFormatBitsPerComponent(cm->pageFormat);
      break;
    default:
      CREPORT(job, XPS_E_PARAM, "Invalid spaceType in XPSCreateDLXColorSpace: %d\n", int(dlType));
      return XPS_E_PARAM;
  }
  // A valid kind replaces the space to look up, while the record keeps its display-list type.
  if (ValidSpaceType(kind)) spaceType = kind;
  int32_t code = 0;
  int32_t rc = XPSGetColorSpace(&code, context, objectType, spaceType, cm);
  if (rc != 0) return rc;
  RMSpaceInstance* instance = nullptr;
  RMColorSpaceRetrieve(context, EngineRole(spaceType), &instance);
  if (!instance) {
    CREPORT(job, XPS_NOT_FOUND, "RMColorSpaceRetrieve returns NULL spaceRef in XPSCreateDLXColorSpace.\n");
    return XPS_NOT_FOUND;
  }
  CSSpace** tables = RMSpaceRefTables(instance);
  CSSpace* first = nullptr;
  if (!tables || RMFirstTable(tables, &first) != RM_OK || !first) {
    CREPORT(job, XPS_E_COLOR_SPACE, "RMColorSpaceRetrieve returns invalid spaceRef in XPSCreateDLXColorSpace.\n");
    return XPS_E_COLOR_SPACE;
  }
  // The format is derived from the colour-space signature of the first table, so it follows the
  // space actually bound, not the code that was asked for.
  DLColorFormat format = RMFormatFromSignature(first->header.colorSpace, bits);
  if (PDIGetTransparency(job->pdiState) && DLFormatComponents(format) == 1 && DLFormatIsAdditive(format) &&
      DLFormatComponents(cm->pageFormat) == 1 && !DLFormatIsAdditive(cm->pageFormat))
    format &= 0x1FFF;  // bits per component and per pixel only: one subtractive component
  // Taken before the record's old reference is released: if both are the same instance, it must
  // not drop to zero in between.
  CoreRefAddRef(instance);
  if (!allocate) {
    DLColorSpace* record = *space;
    ReleaseSpaceRef(record);
    record->type = dlType;
    record->format = format;
    record->code = code;
    record->reference = instance;
    return 0;
  }
  DLColorSpace* made = DLColMgrCreateColorSpace(job->pdiState, dlType, format, code, instance, PM_HERE);
  if (!made) {
    CoreRefRelease(instance);
    CREPORT(job, XPS_E_MEMORY, "NULL pDLColorSpace in XPSCreateDLXColorSpace.\n");
    return XPS_E_MEMORY;
  }
  *space = made;
  return 0;
}

int32_t XPSGetDLColorSpaces(int32_t objectType, RMInfo* context, DLColorSpace** slots, int32_t flags, int32_t kind,
                            int32_t allocate, XPSJob* job) {
  if (!job) return XPS_E_INTERNAL;
  XPSColMgr* cm = Manager(job);
  // Slots 0, 1 and 2 are source, blend and device, asked for by flag 1, flag 8 and either of 0x10
  // and 0x20. Both device flags together are refused.
  if (!cm || !slots || (flags & 0x30) == 0x30) return XPS_E_PARAM;
  // The contexts were built for the manager's format. If the device has since moved to another
  // kind, they no longer fit and a new set-up is needed first.
  if (!job->pdiState || !SameKind(cm->pageFormat, job->pdiState->device.pageFormat)) return XPS_E_COLOR_INIT;
  const bool want[3] = {(flags & 1) != 0, (flags & 8) != 0, (flags & 0x30) != 0};
  for (int i = 0; i < 3; ++i)
    if (want[i] && (allocate != 0) == (slots[i] != nullptr)) return XPS_E_PARAM;
  if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSSetDLColorSpace.\n");
    return XPS_E_COLOR_INIT;
  }
  int32_t ready = 0;
  // A context that is not ready gets its conversion state now, which also binds the built-in
  // spaces looked up below.
  RMInfoQueryReady(context, 1, &ready);
  if (!ready) {
    RMData* data = nullptr;
    const int32_t rc = ConversionState(context, &data);
    if (rc != RM_OK) return XPSMapRMError(rc);
    if (!data || !SameKind(data->colorFormat, cm->pageFormat)) {
      CREPORT(job, XPS_E_COLOR_INIT, "rmData->colorFormat out of sync in XPSSetDLColorSpace.\n");
      return XPS_E_COLOR_INIT;
    }
  }
  // Device, blend, source; what was made before a failure goes again.
  const int32_t order[3] = {2, 1, 0};
  const int32_t types[3] = {1, 8, 32};
  int32_t sourceCode = 0;
  XPSGetColorSpace(&sourceCode, context, objectType, XPS_SPACE_SOURCE, cm);
  for (int32_t i : order) {
    if (!want[i]) continue;
    if (i == 0 && sourceCode == 0 && !ValidSpaceType(kind)) continue;  // no source colour set yet: no source space
    const int32_t rc = XPSCreateDLXColorSpace(job, context, objectType, types[i], i == 0 ? kind : 0, allocate, &slots[i]);
    if (rc != 0) {
      if (allocate)
        for (int32_t j : order) {
          // Goes through the same order up to the failing entry: if blend (1) fails, only the
          // device slot (2) is released. Records filled in place are left to the caller.
          if (j == i) break;
          if (want[j] && slots[j]) {
            CoreRefRelease(slots[j]);
            slots[j] = nullptr;
          }
        }
      return rc;
    }
  }
  return 0;
}

int32_t XPSDLColorSpaceProc(int32_t objectType, void* context, PDIState* state, DLColorSpace** slots, int32_t flags,
                            int32_t allocate, void* job) {
  auto* j = static_cast<XPSJob*>(job);
  // The graphics layer's way into XPSGetDLColorSpaces. It returns that layer's status numbers, not
  // XPS codes, and serves only the state that belongs to the job.
  if (!j || !slots) return 18;
  XPSColMgr* cm = Manager(j);
  if (!cm || state != j->pdiState) return 16;
  if (cm->pageFormat == XPS_NO_PAGE_FORMAT) return 20;
  auto* c = static_cast<RMInfo*>(context);
  if (!c) c = XPSGetDefaultColorSpace(objectType, cm);
  if (!c) {
    CREPORT(j, XPS_E_COLOR_INIT, "NULL rmInfo in XPSDLColorSpaceProc.\n");
    return 20;
  }
  return XPSMapDLColorSpaceResult(XPSGetDLColorSpaces(objectType, c, slots, flags, 0, allocate, j));
}

int32_t XPSSetDLColorSpace(XPSJob* job, XPSColMgr* cm, RMInfo* context, int32_t objectType, int32_t spaceType,
                           RMColorSpec* out, PDIState* state) {
  // Chooses the space in which the device will take colours, makes it current and describes it in
  // *out. XPSSetColor then converts to that space, so this has to come before the colour itself is
  // set.
  if (!job) return XPS_E_INTERNAL;
  if (!cm || !out || !state) {
    CREPORT(job, XPS_E_PARAM, "NULL param to XPSSetDLColorSpace(xpsCM: %p, dlColorSpace: %p, pdiState: %p)\n",
            static_cast<void*>(cm), static_cast<void*>(out), static_cast<void*>(state));
    return XPS_E_PARAM;
  }
  if (cm->pageFormat == XPS_NO_PAGE_FORMAT) {
    CREPORT(job, XPS_E_COLOR_INIT, "Illegal colorFormat in XPSSetDLColorSpace.\n");
    return XPS_E_COLOR_INIT;
  }
  if (!state->device.device) {
    CREPORT(job, XPS_E_PARAM, "NULL context in XPSSetDLColorSpace.\n");
    return XPS_E_PARAM;
  }
  if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSSetDLColorSpace.\n");
    return XPS_E_COLOR_INIT;
  }
  if (!ValidSpaceType(spaceType)) {
    CREPORT(job, XPS_E_PARAM, "Invalid spaceType param to XPSSetDLColorSpace.\n");
    return XPS_E_PARAM;
  }
  // The embedded records, filled in place: a colour is set without allocation.
  DLColorSpace* slots[3] = {&cm->spaces[0], &cm->spaces[1], &cm->spaces[2]};
  // Device and blend are always wanted. The source is added for page colours: 0x20 | 8 | 1 = 0x29,
  // against 0x28 for a blend colour.
  const int32_t flags = 0x20 | 8 | (spaceType == XPS_SPACE_SOURCE || spaceType == XPS_SPACE_TARGET ? 1 : 0);
  int32_t rc = XPSGetDLColorSpaces(objectType, context, slots, flags, 0, 0, job);
  if (rc != 0) {
    for (DLColorSpace& record : cm->spaces) ReleaseSpaceRef(&record);
    CREPORT(job, rc, "Error from PDIRqueryColorSpace in XPSSetDLColorSpace.\n");
    return rc;
  }
  // scRGB is linear light: eight bits of it lose the dark tones (sRGB 80 comes
  // back as 78), so a device that takes colours as given gets an scRGB colour
  // in the blend space instead, converted once from its float value.
  const bool linear = cm->spaces[0].reference && cm->spaces[0].reference->requestedCode == XPS_CS_SCRGB &&
                      cm->spaces[1].reference;
  DLColorSpace* given = cm->spaces[0].reference && !linear ? &cm->spaces[0] : &cm->spaces[1];
  DLQueryColorSpace query{given, &cm->spaces[1], &cm->spaces[2], nullptr, state->pageDevice, 0};
  int32_t status = PDIQueryColorFormat(state, &query);
  if (status == 0 && query.output) {
    DLColorSpace* chosen = query.output;
    DLColMgrDescribeSpace(out, chosen);
    // The new record needs a reference of its own, because the embedded one is released further
    // down. If the record cannot be made, this reference is given back.
    if (chosen->reference) CoreRefAddRef(chosen->reference);
    DLColorSpace* made =
        DLColMgrCreateColorSpace(state, chosen->type, chosen->format, chosen->code, chosen->reference, PM_HERE);
    if (!made) {
      if (chosen->reference) CoreRefRelease(chosen->reference);
      status = 3;
    } else {
      cm->selected = *made;
      cm->selected.reference = nullptr;  // the device holds the space
      status = PDIRsetColorSpace(state, made);
    }
  } else if (status == 0) {
    DLColorSpace* record = &cm->spaces[2];
    // When the query names no output space, the device space is used, or the source space if
    // transparency is on or no device space was obtained.
    if (cm->spaces[0].reference && (PDIGetTransparency(state) || !cm->spaces[2].reference)) record = &cm->spaces[0];
    if (!record->reference) {
      status = 19;
    } else {
      DLColMgrDescribeSpace(out, record);
      cm->selected = *record;
      cm->selected.reference = nullptr;
      PDISetColorFormat(state, record->format);
    }
  }
  // Leaves the embedded records without references on success and failure alike. A source
  // reference left over here would be taken for the given space in a later call that did not ask
  // for one.
  for (DLColorSpace& record : cm->spaces) ReleaseSpaceRef(&record);
  if (status == 0) {
    // The halftone comes from the context's conversion state, so it is set only after the space
    // was accepted.
    RMData* data = nullptr;
    const int32_t got = ConversionState(context, &data);
    status = got == RM_OK ? PDIRsetHalftone(state, data) : 20;
  }
  if (status != 0) {
    rc = XPSMapPDIError(status);
    CREPORT(job, rc, "Error in XPSSetDLColorSpace.\n");
    return rc;
  }
  return 0;
}

// ---------------------------------------------------------------- colours

int32_t XPSColorConv(XPSJob* job, RMInfo* context, int32_t objectType, RMColorSpec* in, RMColorSpec* out) {
  // Converts a colour between two spaces of one context. Both specs are resolved on the way, so
  // their codes may change, and out must say beforehand which space it wants.
  if (!job) return XPS_E_INTERNAL;
  XPSColMgr* cm = Manager(job);
  if (!cm || !in || !out) {
    CREPORT(job, XPS_E_PARAM, "NULL xpsCM or param to XPSColorConv(inSpec: %p, outSpec: %p) - xpsCM: %p.\n",
            static_cast<void*>(in), static_cast<void*>(out), static_cast<void*>(cm));
    return XPS_E_PARAM;
  }
  if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSColorConv.\n");
    return XPS_E_COLOR_INIT;
  }
  int32_t rc = XPSSetColorSpaceFromColorSpec(job, context, objectType, in->spaceType, in);
  if (rc != 0) {
    CREPORT(job, rc, "Error from XPSSetColorSpaceFromColorSpec for input Spec in XPSColorConv.\n");
    return rc;
  }
  // A blend or device target describes a space the context holds already.
  if (out->spaceType == XPS_SPACE_BLEND || out->spaceType == XPS_SPACE_DEVICE)
    rc = XPSGetColorSpace(&out->code, context, objectType, out->spaceType, cm);
  else
    rc = XPSSetColorSpaceFromColorSpec(job, context, objectType, out->spaceType, out);
  if (rc != 0) {
    CREPORT(job, rc, "Error from XPSSetColorSpaceFromColorSpec for output Spec in XPSColorConv.\n");
    return rc;
  }
  // Works on copies, so the engine's role numbers do not reach the caller's specs.
  RMColorSpec from = *in, to = *out;
  from.spaceType = EngineRole(from.spaceType);
  to.spaceType = EngineRole(to.spaceType);
  // The conversion state is completed first, because source and target may have been bound anew
  // just above.
  if (ConversionState(context, nullptr) != RM_OK || RMConvColor(&from, &to, context) != RM_OK) {
    CREPORT(job, XPS_E_RMINFO, "Error from RMConvColor in XPSColorConv.\n");
    return XPS_E_RMINFO;
  }
  // Only the result is copied back; out keeps its own code and space type.
  out->alpha = to.alpha;
  out->channels = to.channels;
  memcpy(out->components, to.components, sizeof out->components);
  return 0;
}

int32_t XPSSetColor(XPSJob* job, RMInfo* context, int32_t objectType, RMColorSpec* spec) {
  // Makes the spec the current paint colour. It works on a copy, so the caller's spec stays as
  // parsed and can be used again with another context.
  if (!job) return XPS_E_INTERNAL;
  if (!spec) {
    CREPORT(job, XPS_E_PARAM, "NULL param to XPSSetColor(rmColorSpec: %p)\n", static_cast<void*>(spec));
    return XPS_E_PARAM;
  }
  XPSColMgr* cm = Manager(job);
  if (!cm) {
    CREPORT(job, XPS_E_PARAM, "NULL xpsCM in XPSSetColor.\n");
    return XPS_E_PARAM;
  }
  if (cm->pageFormat == XPS_NO_PAGE_FORMAT) {
    CREPORT(job, XPS_E_COLOR_INIT, "Illegal color format in XPSSetColor.\n");
    return XPS_E_COLOR_INIT;
  }
  if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSSetColor.\n");
    return XPS_E_COLOR_INIT;
  }
  PDIState* state = job->pdiState;
  RMColorSpec colour = *spec;
  // An unknown space type is treated as source, the role that XPSParseColor gives to page colours.
  if (!ValidSpaceType(colour.spaceType)) colour.spaceType = XPS_SPACE_SOURCE;
  colour.channels = std::clamp(colour.channels, 0, 8);
  // A colour in the device's own profile, matched to the device default,
  // reaches the device as it is.
  const bool direct = colour.code == XPS_CS_ICC && cm->deviceProfileMode == XPS_DEVICE_DEFAULT &&
                      cm->deviceProfileName && NamesEqual(XPSURIPoolGet(job, colour.extra), cm->deviceProfileName);
  int32_t rc = 0;
  if (direct) {
    // Takes the code the device context holds, so no profile is loaded or bound for this colour.
    colour.code = cm->deviceContext->code[3];
  } else {
    rc = XPSSetColorSpaceFromColorSpec(job, context, objectType, colour.spaceType, &colour);
    if (rc != 0) {
      CREPORT(job, rc, "XPSSetColor - error from XPSSetColorSpaceFromColorSpec of RM_InCS: %d\n", int(rc));
      return rc;
    }
  }
  memcpy(cm->components, colour.components, sizeof(float) * size_t(colour.channels));
  // The colour's alpha multiplies the current constant alpha: 0.5 over 0.5 gives 0.25. A caller
  // that sets several colours has to put the alpha back in between, or it keeps shrinking.
  if (PDIRsetCA(state, PDIRgetCA(state) * colour.alpha) != 0) {
    CREPORT(job, XPS_E_PDI, "Error from PDIRsetCA in XPSSetColor.\n");
    return XPS_E_PDI;
  }
  RMColorSpec target{};
  rc = XPSSetDLColorSpace(job, cm, context, objectType, colour.spaceType, &target, state);
  if (rc != 0) {
    CREPORT(job, rc, "Error from XPSSetDLColorSpace in XPSSetColor.\n");
    return rc;
  }
  // A code that is not a registered number is read again from the context, so that the comparison
  // below uses what is really bound there.
  if (!RMIsDynamicColorSpace(target.code)) XPSGetColorSpace(&target.code, context, objectType, target.spaceType, cm);
  // Registered codes are numbered per role: the same number in two roles
  // names two spaces.
  const bool same = target.code == colour.code &&
                    (!RMIsDynamicColorSpace(target.code) || EngineRole(target.spaceType) == EngineRole(colour.spaceType));
  if (!direct && target.code != 0 && !same) {
    rc = XPSColorConv(job, context, objectType, &colour, &target);
    if (rc != 0) {
      CREPORT(job, rc, "Error from XPSColorConv in XPSSetColor.\n");
      return rc;
    }
  } else {
    // The colour is already in the chosen space, so its components are passed on without a
    // conversion and its rounding.
    target = colour;
  }
  // Without components there is nothing to hand over; the space and alpha set above remain.
  if (target.channels <= 0) return 0;
  uint8_t bytes[8];
  const int32_t n = std::min(target.channels, 8);
  for (int32_t i = 0; i < n; ++i) bytes[i] = ComponentByte(target.components[i]);
  if (PDIRsetColor(state, bytes, 1) != 0) {
    CREPORT(job, XPS_E_COLOR_SPACE, "Error from PDIRsetColor in XPSSetColor.\n");
    return XPS_E_COLOR_SPACE;
  }
  return 0;
}

int32_t XPSErasePage(XPSJob* job) {
  // Sets a colour with all components at 1.0 in the page's blend space and then erases with it.
  // The alpha is multiplied in as for other colours, so the caller should have constant alpha 1 in
  // force.
  if (!job) return XPS_E_INTERNAL;
  XPSColMgr* cm = Manager(job);
  if (!cm) {
    CREPORT(job, XPS_E_PARAM, "NULL xpsCM in XPSErasePage.\n");
    return XPS_E_PARAM;
  }
  if (cm->pageFormat == XPS_NO_PAGE_FORMAT) {
    CREPORT(job, XPS_E_PARAM, "Wrong colorFormat in XPSErasePage.\n");
    return XPS_E_PARAM;
  }
  RMInfo* context = XPSGetDefaultColorSpace(XPS_OBJECT_GRAPHICS, cm);
  if (!context) {
    CREPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSErasePage.\n");
    return XPS_E_COLOR_INIT;
  }
  int32_t blend = 0;
  RMInfoCodeForSpaceType(context, XPS_SPACE_BLEND, &blend);
  RMColorSpec white{};
  white.alpha = 1.0f;
  white.code = blend;
  // sRGB has three channels by definition; for other blend spaces the recorded count is used,
  // limited to the eight components a spec can hold.
  white.channels = blend == XPS_CS_SRGB ? 3 : std::min<int32_t>(cm->blendChannels, 8);
  white.extra = blend == XPS_CS_SRGB ? XPS_PROFILE_SRGB : 0;
  for (float& v : white.components) v = 1.0f;
  white.spaceType = XPS_SPACE_BLEND;
  int32_t rc = XPSSetColor(job, context, XPS_OBJECT_GRAPHICS, &white);
  if (rc != 0) {
    CREPORT(job, rc, "Error from XPSSetColor in XPSErasePage.\n");
    return rc;
  }
  rc = PDIRerasepage(job->pdiState);
  return rc != 0 ? XPSMapPDIError(rc) : 0;
}

int32_t XPSInitContext(PDIState* state, DLDevice* device, int32_t erase, void* job) {
  auto* j = static_cast<XPSJob*>(job);
  // Prepares a device for drawing and answers in the graphics layer's status numbers: 16 for a
  // missing job or a failed erase, 20 when the colour set-up fails.
  if (!j) return 16;
  if (!j->colorManager) {
    const int32_t rc = XPSColMgrInit(j);
    if (rc != 0) {
      CREPORT(j, rc, "Error from XPSColMgrInit\n");
      return 20;
    }
  }
  // The device reads the mode from its header: store it before the call, or
  // the page keeps mode 0, under which colours without ink paint nothing.
  if (device && device->paintMode != 4 && device->operations.DLSetPaintMode) {
    device->paintMode = 4;
    device->operations.DLSetPaintMode(device, 4);
  }
  if (erase) {
    // XPSSetColor multiplies into the current alpha, so it is reset first; otherwise the page
    // would be erased with whatever alpha was left.
    PDIRsetCA(state, 1.0f);
    const int32_t rc = XPSErasePage(j);
    if (rc != 0) {
      CREPORT(j, rc, "XPSInitContext - Erase Page (XPSErasePage) failed.");
      return 16;
    }
  }
  return 0;
}

int32_t XPSColorsEquivalent(XPSJob* job, RMColorSpec* first, RMColorSpec* second, RMInfo* context, float tolerance,
                            int32_t* equivalent) {
  // Compares two colours in Lab, so they may come from different spaces. The tolerance is in
  // hundredths: with 2, alphas may differ by up to 0.02, and the Lab components must lie less than
  // 0.02 apart as a straight-line distance.
  if (!job) return XPS_E_INTERNAL;
  if (!first || !second || !equivalent || !ValidSpaceType(first->spaceType) || !ValidSpaceType(second->spaceType))
    return XPS_E_PARAM;
  *equivalent = 0;
  XPSColMgr* cm = Manager(job);
  if (!cm) {
    CREPORT(job, XPS_E_COLOR_INIT, "%s", "");
    return XPS_E_COLOR_INIT;
  }
  if (std::fabs(first->alpha - second->alpha) > tolerance / 100.0f) return 0;
  if (!context) context = XPSGetDefaultColorSpace(XPS_OBJECT_GRAPHICS, cm);
  if (!context) return XPS_E_COLOR_INIT;
  const int32_t type = context->objectType;
  // Copies, because resolving a space rewrites the spec's code.
  RMColorSpec in[2] = {*first, *second};
  RMColorSpec lab[2] = {};
  // Both colours use the same context, so each is bound and converted before the next one replaces
  // its source space.
  for (int i = 0; i < 2; ++i) {
    int32_t rc = XPSSetColorSpaceFromColorSpec(job, context, type, in[i].spaceType, &in[i]);
    if (rc != 0) {
      if (i == 0)
        CREPORT(job, rc, "XPSColorsEquivalent - error from XPSSetColorSpaceFromColorSpec of RM_InCS: %d of color1.\n",
                int(rc));
      else
        CREPORT(job, rc, "XPSColorsEquivalent - error from XPSSetColorSpaceFromColorSpec of RM_InCS: %d for color2.\n",
                int(rc));
      return rc;
    }
    ConversionState(context, nullptr);
    lab[i].code = XPS_CS_LAB;
    lab[i].channels = 3;
    lab[i].spaceType = XPS_SPACE_TARGET;
    RMColorSpec from = in[i];
    from.spaceType = EngineRole(from.spaceType);
    const int32_t status = RMConvColor(&from, &lab[i], context);
    if (status != RM_OK) {
      rc = XPSMapRMError(status);
      if (i == 0)
        CREPORT(job, rc, "XPSColorsEquivalent - error from RMConvColor of color1: %d\n", int(status));
      else
        CREPORT(job, rc, "XPSColorsEquivalent - error from RMConvColor of color2: %d\n", int(status));
      return rc;
    }
  }
  float distance = 0;
  for (int k = 0; k < 3; ++k) {
    const float d = lab[0].components[k] - lab[1].components[k];
    distance += d * d;
  }
  *equivalent = distance < tolerance * tolerance / 10000.0f ? 1 : 0;
  return 0;
}

// ---------------------------------------------------------------- host resources

static_assert(sizeof(RMResourceRequest) == XPS_COLOR_RESOURCE_REQUEST_SIZE,
              "queries 6 and 7 carry arrays of the colour engine's request records");

int32_t XPSColorResourceCallback(void* job, void* requests, int32_t op) {
  // Passes the colour engine's resource requests on to the host: op 2 obtains resources and op 3
  // frees them. Other ops succeed without doing anything, except that op 0, like a job without a
  // host query, reports missing data.
  auto* j = static_cast<XPSJob*>(job);
  if (!j || !requests) return RM_BAD_ARG;
  if (!j->hostQuery || op == 0) return RM_MISSING_DATA;
  if (op != 2 && op != 3) return 0;
  const auto* set = static_cast<const RMRequestSet*>(requests);
  // Refused before the cast to unsigned below, which would turn a negative count into a huge size.
  if (set->count < 0) return RM_BAD_ARG;
  // The host checks the size against its own record size: both are the
  // engine's record (asserted below), so the host reads exactly the array.
  const uint64_t size = uint64_t(uint32_t(set->count)) * XPS_COLOR_RESOURCE_REQUEST_SIZE;
  const uint32_t type = op == 2 ? XPS_QUERY_COLOR_RESOURCES : XPS_QUERY_FREE_COLOR_RESOURCES;
  return j->hostQuery(j, type, requests, size) == 0 ? 0 : RM_MISSING_DATA;
}
