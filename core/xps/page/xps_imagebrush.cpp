// The image brush: ImageSource values, the ImageBrush element, the draw
// callback, the decoder choice and the image's placement and colour set-up.
#include "core/xps/page/xps_imagebrush.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/img/img.h"
#include "core/pdi/pdibrush.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_matrix.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_rels.h"
#include "core/xps/xps_job.h"
#include "xps_schema_records.h"

// Turns an ImageBrush element into a brush object and paints its image on request.
// XPSImageBrushEnd checks the attributes, moves names, key and transform out of the record, and
// creates a PDI brush that calls back XPSImageBrushDraw. Each draw opens the image part unless the
// image is cached, lets image_setup decode, place and colour it and allocate the row ring, then
// has the rows drawn and everything closed. The steps share the decoded image and the image
// descriptor inside the brush, so image_setup must succeed before rows are drawn and XPSImageClose
// must follow in either case.
#define SOURCE "xps\\xps_imagebrush"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)
#define PREPORT(parser, code, ...) XPSErrorReport(XPSParserLog(parser), (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

constexpr char kConverted[] = "{ColorConvertedBitmap";
constexpr size_t kConvertedLength = sizeof kConverted - 1;  // 21

// Only space and tab separate the tokens; a line break counts as part of a name.
bool Blank(char c) { return c == ' ' || c == '\t'; }

// Resolves the token [first, last) as a part name into *slot.
int32_t ResolveToken(XPSParser* parser, const char* first, const char* last, char** slot) {
  const size_t n = size_t(last - first);
  if (n == 0) return XPS_E_DATA_TYPE;
  // The token is a slice of the attribute text without an end mark, while XPSResolvePartName needs
  // a terminated string, so it gets a temporary copy that is freed whatever the answer.
  auto* copy = static_cast<char*>(CoreHeapAlloc(parser->job->memoryContext, n + 1, PM_CLASS_XPS, PM_HERE));
  if (!copy) return XPS_E_MEMORY;
  memcpy(copy, first, n);
  copy[n] = 0;
  const int32_t rc = XPSResolvePartName(parser, copy, slot);
  CoreHeapFree(copy);
  return rc;
}

}  // namespace

// ---------------------------------------------------------------- ImageSource

int32_t XPSParseImageSource(XPSParser* parser, const char* value, void* field) {
  auto* src = static_cast<XPSImageSource*>(field);
  // Cleared before any return, since the field may hold leftovers and XPSFreeImageSource acts on
  // every pointer that is not NULL.
  src->profile = nullptr;
  src->image = nullptr;
  if (!value) return XPS_E_DATA_TYPE;
  if (strncmp(value, kConverted, kConvertedLength) != 0) return XPSResolvePartName(parser, value, &src->image);

  const char* p = value + kConvertedLength;
  // Without this a longer word that merely begins with the keyword would be accepted.
  if (!Blank(*p)) return XPS_E_DATA_TYPE;
  while (Blank(*p)) ++p;
  const char* image = p;
  while (*p && !Blank(*p)) ++p;
  const char* imageEnd = p;
  // The image token ends only at a blank, so a closing brace right after it is taken into the
  // name, and the missing profile is then noticed here.
  if (imageEnd == image || !Blank(*p)) return XPS_E_DATA_TYPE;  // no separator after the image
  while (Blank(*p)) ++p;
  const char* profile = p;
  while (*p && !Blank(*p) && *p != '}') ++p;
  const char* profileEnd = p;
  // Catches a brace directly after the blanks, as in a value that names an image but no profile.
  if (profileEnd == profile) return XPS_E_DATA_TYPE;
  while (Blank(*p)) ++p;
  // The brace must be the last character; even a trailing blank after it is refused.
  if (*p != '}' || p[1] != 0) return XPS_E_DATA_TYPE;

  if (int32_t rc = ResolveToken(parser, image, imageEnd, &src->image)) {
    src->image = nullptr;
    return rc;
  }
  if (int32_t rc = ResolveToken(parser, profile, profileEnd, &src->profile)) {
    // The image name was already resolved at this point, so it is given back before the error is
    // returned.
    XPSFreePartName(parser, &src->image);
    src->image = nullptr;
    src->profile = nullptr;
    return rc;
  }
  return 0;
}

// Skips what is NULL and clears both pointers, so it can run again and also after the names have
// moved into a brush.
int32_t XPSFreeImageSource(XPSParser* parser, void* field) {
  auto* src = static_cast<XPSImageSource*>(field);
  if (src->image) XPSFreePartName(parser, &src->image);
  if (src->profile) XPSFreePartName(parser, &src->profile);
  src->image = nullptr;
  src->profile = nullptr;
  return 0;
}

// ---------------------------------------------------------------- element

namespace {

constexpr uint32_t kOpacity = 0x001, kKey = 0x002, kTransform = 0x004, kViewbox = 0x008, kViewport = 0x010,
                   kTileMode = 0x020, kViewboxUnits = 0x040, kViewportUnits = 0x080, kImageSource = 0x100;
// The nine attribute bits above combined; passed on as the set of attributes this element handles.
constexpr uint32_t kAll = 0x1FF;

XPSImageBrushRecord* Rec(XPSElementRecord* record) { return reinterpret_cast<XPSImageBrushRecord*>(record); }

int32_t FreeRecord(XPSParser* parser, XPSElementRecord* record) {
  const int32_t r = XPSParserFreeAttributes(parser, record);
  record->present = 0;
  return r;
}

}  // namespace

// Also runs for a brush whose construction failed half way: the block was zeroed, so members not
// yet set are NULL or 0.
void XPSImageBrushDestroy(void* object, void*, void*, void*) {
  auto* b = static_cast<XPSImageBrush*>(object);
  if (b->brush.resource.key) CoreHeapFree(b->brush.resource.key);
  // Comes before the names are freed, because the message prints the image name.
  if (b->brush.pdiBrush && PDIBrushDestroy(b->brush.pdiBrush) != 0 && b->brush.job)
    REPORT(b->brush.job, XPS_E_PDI, "Failed to destroy PDI brush for image \"%s\"", XPSText(b->image.imageName));
  if (b->image.imageName) CoreHeapFree(const_cast<char*>(b->image.imageName));
  // image.profileName points to this same block and must not be freed as well.
  if (b->profileName) CoreHeapFree(b->profileName);
  if (b->image.profileEmbedded) CoreHeapFree(b->image.profileEmbedded);
  XPSRelease(b->transform);
  XPSImageCacheFree(b);
  CoreHeapFree(b);
}

XPS_PROPERTY_ELEMENT(ImageBrush, Transform, 2, SOURCE)

int32_t XPSImageBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  XPSImageBrushRecord* rec = Rec(record);
  XPSJob* job = parser->job;
  // XPS_END_OF_DATA does not stop the brush from being built; that status is kept and returned at
  // the end.
  if (status != 0 && status != XPS_END_OF_DATA) {
    FreeRecord(parser, record);
    return status;
  }
  // A snapshot: bits in the record are cleared below as values move into the brush, while the
  // later tests still need to know what was given.
  const uint32_t present = record->present;
  if ((present & kOpacity) && rec->Opacity != 1.0 && PDIGetTransparency(job->pdiState) == 0) {
    PREPORT(parser, XPS_W_TRANSPARENCY, "Warning: non-opaque transparency operation detected while parsing XPS");
    FreeRecord(parser, record);
    return XPS_W_TRANSPARENCY;
  }
  auto* source = reinterpret_cast<XPSImageSource*>(&rec->ImageSource);
  if (!(present & kImageSource) || !source->image) {
    PREPORT(parser, XPS_E_XML_STRUCTURE, "Missing or bad image source path");
    FreeRecord(parser, record);
    return XPS_E_XML_STRUCTURE;
  }
  // The image must be listed as a required resource of the current part. With no relationships
  // loaded the test is skipped.
  if (XPSRelationships* rels = job->currentRelationships) {
    const int32_t found =
        XPSRelationshipFind(rels, XPSKnownRelationshipTypes[XPS_REL_REQUIRED_RESOURCE], source->image, 1, nullptr);
    if (found != 0) {
      PREPORT(parser, found, "Image URI \"%s\" missing required resource relationship in \"%s\"", source->image,
              XPSText(parser->partName));
      FreeRecord(parser, record);
      return found;
    }
  }
  auto* b = static_cast<XPSImageBrush*>(CoreHeapAlloc(job->memoryContext, sizeof(XPSImageBrush), PM_CLASS_XPS, PM_HERE));
  if (!b) {
    PREPORT(parser, XPS_E_MEMORY, "Failed to allocate XPSImageBrush for image \"%s\"", source->image);
    FreeRecord(parser, record);
    return XPS_E_MEMORY;
  }
  // The zeroes matter to the destroy function, which may run before the remaining members are set.
  memset(static_cast<void*>(b), 0, sizeof *b);
  b->brush.resource.ref.refCount = 1;
  b->brush.resource.ref.destroy = XPSImageBrushDestroy;
  b->brush.resource.kind = XPS_RESOURCE_BRUSH;
  b->brush.brushKind = PDI_BRUSH_IMAGE;
  b->brush.opacity = (present & kOpacity) ? rec->Opacity : 1.0;
  b->brush.job = job;
  b->image.job = job;
  b->image.owner = b;
  // The two names now belong to the brush. Clearing them in the record, together with the
  // attribute bit, prevents a double free in FreeRecord.
  b->image.imageName = source->image;
  b->profileName = source->profile;
  b->image.profileName = source->profile;
  source->image = nullptr;
  source->profile = nullptr;
  record->present &= ~kImageSource;
  if (present & kKey) {
    b->brush.resource.key = static_cast<char*>(rec->x_Key);
    rec->x_Key = nullptr;
    record->present &= ~kKey;
  }
  if (present & kTransform) {
    // The brush takes over the record's reference to the transform and releases it in its destroy
    // function.
    b->transform = static_cast<XPSMtrix*>(rec->Transform);
    rec->Transform = nullptr;
    record->present &= ~kTransform;
  }
  if (present & kTileMode) b->tileMode = rec->TileMode;

  // The checks below go on after a failure, so each missing attribute is reported; the code
  // returned is that of the last one that failed.
  int32_t result = 0;
  if (!(present & kViewbox)) {
    PREPORT(parser, XPS_E_XML_STRUCTURE, "Missing ImageBrush Viewbox");
    result = XPS_E_XML_STRUCTURE;
  } else {
    b->viewbox[0] = rec->Viewbox.x, b->viewbox[1] = rec->Viewbox.y;
    b->viewbox[2] = rec->Viewbox.width, b->viewbox[3] = rec->Viewbox.height;
    // Zero is allowed here; image_setup puts half an image pixel in its place.
    if (rec->Viewbox.width < 0 || rec->Viewbox.height < 0) {
      PREPORT(parser, XPS_E_DATA_VALUE, "Invalid viewbox dimensions for image \"%s\"", b->image.imageName);
      result = XPS_E_DATA_VALUE;
    }
  }
  if (!(present & kViewport)) {
    PREPORT(parser, XPS_E_XML_STRUCTURE, "Missing ImageBrush Viewport");
    result = XPS_E_XML_STRUCTURE;
  } else {
    b->viewport[0] = rec->Viewport.x, b->viewport[1] = rec->Viewport.y;
    b->viewport[2] = rec->Viewport.width, b->viewport[3] = rec->Viewport.height;
  }
  // Only the presence of the two unit attributes is checked; their values are not used here.
  if (!(present & kViewboxUnits)) {
    PREPORT(parser, XPS_E_XML_STRUCTURE, "Missing ImageBrush ViewboxUnits");
    result = XPS_E_XML_STRUCTURE;
  }
  if (!(present & kViewportUnits)) {
    PREPORT(parser, XPS_E_XML_STRUCTURE, "Missing ImageBrush ViewportUnits");
    result = XPS_E_XML_STRUCTURE;
  }
  if (result == 0) {
    PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    const PDIMatrix* m = b->transform ? &b->transform->matrix : &identity;
    const double* vp = b->viewport;
    // The box is passed as two corners, not as a size. A viewport of 10, 20, 100, 50 becomes 10,
    // 20, 110, 70.
    const PDIStatus rc = PDIImageBrushCreate(
        job->memoryContext, XPSToFloat(vp[0]), XPSToFloat(vp[1]), XPSToFloat(vp[0] + vp[2]), XPSToFloat(vp[1] + vp[3]),
        m, b->tileMode, XPSImageBrushDraw, b, XPSImageBrushSetColor, &b->brush.pdiBrush);
    if (rc != 0 || !b->brush.pdiBrush) {
      PREPORT(parser, XPS_E_PDI, "PDIImageBrushCreate() failed with PDIreturn value %d", int(rc));
      result = XPS_E_PDI;
    }
  }
  if (result != 0) {
    // Releasing the brush also frees the names, key and transform moved into it, so FreeRecord has
    // only the rest to deal with.
    XPSRelease(b);
    FreeRecord(parser, record);
    return result;
  }
  XPSRelease(record->resource);
  record->resource = &b->brush.resource.ref;
  const int32_t warned = XPSWarnUnsupportedAttributes(parser, record, kAll);
  const int32_t freed = FreeRecord(parser, record);
  // The end-of-data status comes first, then a warning about attributes, then an error from
  // freeing them.
  if (status != 0) return status;
  return warned != 0 ? warned : freed;
}

// The job is reached through state->host, as this callback gets no brush. Out of memory is
// reported as 14, like in XPSImageBrushDraw, and other failures as PDI_BRUSH_FAILED.
PDIStatus XPSImageBrushSetColor(PDIState* state, const RMColorSpec* colour) {
  auto* job = state ? static_cast<XPSJob*>(state->host) : nullptr;
  if (!job || !colour) return PDI_BRUSH_FAILED;
  RMColorSpec copy = *colour;
  const int32_t rc = XPSSetColor(job, nullptr, XPS_OBJECT_IMAGE, &copy);
  if (rc == 0) return 0;
  return rc == XPS_E_MEMORY ? 14 : PDI_BRUSH_FAILED;
}

// ---------------------------------------------------------------- decoders

XPSImageDecoderTable XPSImageDecoders[4] = {
    {"image/vnd.ms-photo", XPSImageWmpDecode},
    {"image/jpeg", XPSImageJpegDecode},
    {"image/png", XPSImagePngDecode},
    {"image/tiff", XPSImageTiffDecode},
};

namespace {

// The type an image part's name implies when the package registers none.
const char* TypeFromExtension(const char* name) {
  const size_t n = strlen(name);
  if (n < 4) return nullptr;
  const char* tail = name + n - 4;
  if (strcasecmp(tail, ".jpg") == 0) return "image/jpeg";
  if (strcasecmp(tail, ".png") == 0) return "image/png";
  if (strcasecmp(tail, ".tif") == 0) return "image/tiff";
  return nullptr;
}

// A fresh stream over the image part, so that the next decoder starts at
// the first byte whatever the last one consumed.
int32_t ReopenStream(XPSDecodedImage* im) {
  XPSRelease(im->stream);
  // Cleared before opening, so a failed open does not leave the released stream behind.
  im->stream = nullptr;
  return XPSPartOpenStream(im->part, &im->stream);
}

}  // namespace

// A decoder answers 0 for success and 1 for data it does not recognise; any other answer is final
// and ends the search.
int32_t XPSImageChooseDecoder(XPSImageBrush* b) {
  XPSJob* job = b->brush.job;
  XPSDecodedImage* im = &b->image;
  const char* type = nullptr;
  XPSContentTypeEntry* entry = nullptr;
  const int32_t found = XPSContentTypeLookup(job, im->imageName, &entry);
  if (found == 0 && entry) {
    type = entry->contentType;
  } else if (found != 0 && found != XPS_NOT_FOUND) {
    // A lookup that really failed is returned at once; only an unregistered part falls back to its
    // name.
    return found;
  } else {
    type = TypeFromExtension(im->imageName);
  }
  // Stays as the result if no decoder matches the type, or if all that were tried declined.
  int32_t rc = XPS_E_DATA_TYPE;
  bool tried = false;
  for (const XPSImageDecoderTable& d : XPSImageDecoders) {
    // A known type selects its own decoder. Without a type, a PNG part is offered to the first two
    // table entries, which should decline, and then to the PNG decoder, with the stream reopened
    // before the second and the third.
    if (type && strcasecmp(type, d.contentType) != 0) continue;
    if (tried && im->part && ReopenStream(im) != 0) {
      rc = XPS_E_IO;
      break;
    }
    tried = true;
    const int32_t answer = d.decode(im);
    if (answer == 1) continue;
    rc = answer;
    break;
  }
  if (rc == 1) rc = XPS_E_DATA_TYPE;
  if (rc != 0) REPORT(job, rc, "Error in \"%s\"", XPSText(im->imageName));
  return rc;
}

// ---------------------------------------------------------------- drawing

namespace {

void* DescAlloc(PMContext* context, size_t size, const char* file, int line) {
  return PDIAlloc(context, size, PM_CLASS_DISPLAY, file, line);
}
void DescFree(void* block, const char*, int) { CoreFree(block); }

// The clip's coverage of the span's rows, over the columns the span and the
// image's box share.
int32_t MaskFill(PDIState* state, IMGImageDesc* d, IMGSpan* span) {
  const int32_t x0 = std::max(span->devX0, d->devX), x1 = std::min(span->devX1, d->devX + d->devWidth - 1);
  if (x1 < x0) return 0;
  return PDIMaskRectFill(state, x0, x1, span->devX0, span->devX1, span->devY0, span->devY1, span->mask) == 0 ? 0 : -1;
}

// The rows reach the front end in the current device's format; a single
// component is one plane whatever the interleaving bit says.
void DescribeDeviceFormat(PDIState* s, IMGImageDesc* d) {
  d->format = PDIGetColorFormat(s);
  d->channels = DLFormatComponents(d->format);
  if (d->channels == 1) d->format &= ~DLColorFormat(1u << 14);
  // Sample mode 4, chosen when transparency is on, replaces the device's own layout by 8 bits per
  // component, interleaved if there is more than one: 24 bits for three. sampleMode must therefore
  // be set before this call.
  if (d->sampleMode == 4) {
    const int32_t n = d->channels;
    d->format = DLFormatMake(8, 8 * n, DLFormatIsAdditive(d->format), n > 1, n);
  }
}

// A device coordinate that stays far inside the integer range.
int32_t DeviceInt(double v) { return int32_t(std::clamp(v, -1073741824.0, 1073741824.0)); }

// The 8-bit sample format of rows with this many components.
DLColorFormat SampleFormat(int32_t components) {
  switch (components) {
    case 1: return 0x61C7;
    case 3: return 0x265C7;
    default: return 0x347C7;
  }
}

// Allocates the ring of n rows of `bytes` each (2 x n pointers).
uint8_t** AllocRing(PDIState* s, int32_t n, uint64_t bytes) {
  if (bytes == 0 || bytes > CoreHeapMaxAlloc()) return nullptr;
  auto** base = static_cast<uint8_t**>(PDIAlloc(s->memory, sizeof(uint8_t*) * 2 * size_t(n), PM_CLASS_DISPLAY, PM_HERE));
  if (!base) return nullptr;
  // Zeroed so that a row whose allocation was never reached shows as NULL.
  memset(base, 0, sizeof(uint8_t*) * 2 * size_t(n));
  return base;
}

}  // namespace

// Uses up the embedded profile: once job and brush are given, the block is freed and cleared on
// success and failure alike, so a second call would report it as missing. With no context, the
// default one of the object type is used.
int32_t XPSSetupEmbeddedProfileAccess(XPSJob* job, RMInfo* context, int32_t objectType, XPSImageBrush* b) {
  if (!job || !b) return XPS_E_INTERNAL;
  auto* cm = static_cast<XPSColMgr*>(job->colorManager);
  XPSDecodedImage* im = &b->image;
  int32_t rc = 0;
  if (!cm || !im->profileEmbedded) {
    REPORT(job, XPS_E_PARAM, "NULL xpsCM or param to XPSSetupEmbeddedProfileAccess(profileEmbedded: %p) - xpsCM: %p.\n",
           static_cast<void*>(im->profileEmbedded), static_cast<void*>(cm));
    rc = XPS_E_PARAM;
  } else {
    if (!context) context = XPSGetDefaultColorSpace(objectType, cm);
    if (!context) {
      REPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in XPSSetupEmbeddedProfileAccess.\n");
      rc = XPS_E_COLOR_INIT;
    } else {
      rc = XPSSetSrcColorSpaceWithICCStream(job, context, objectType, im->profileEmbedded, im->profileEmbeddedSize);
      if (rc != 0)
        REPORT(job, rc, "ERROR from XPSSetSrcColorSpaceWithICCStream in XPSSetupEmbeddedProfileAccess.\n");
    }
  }
  if (im->profileEmbedded) CoreHeapFree(im->profileEmbedded);
  im->profileEmbedded = nullptr;
  im->profileEmbeddedSize = 0;
  return rc;
}

// Picks the source colour space of the image in order of preference: a profile named in the
// markup, then a fitting profile inside the image, then a default chosen by component count.
int32_t setup_image_colorinfo(PDIState* s, XPSImageBrush* b) {
  XPSJob* job = b->brush.job;
  XPSDecodedImage* im = &b->image;
  IMGImageDesc& d = b->desc;
  // Needs d.sampleMode, which image_setup sets before it calls this.
  DescribeDeviceFormat(s, &d);
  auto* cm = static_cast<XPSColMgr*>(job->colorManager);
  if (!cm) return XPS_E_COLOR_INIT;
  cm->sourceChannels = uint8_t(im->components);
  // One-bit images take the context of text objects, while the calls below still set the space for
  // image objects.
  const int32_t objectType = im->bitsPerComponent == 1 ? XPS_OBJECT_TEXT : XPS_OBJECT_IMAGE;
  RMInfo* context = XPSGetDefaultColorSpace(objectType, cm);
  if (!context) {
    REPORT(job, XPS_E_COLOR_INIT, "NULL rmInfo in setup_image_colorinfo.\n");
    return XPS_E_COLOR_INIT;
  }
  b->colorContext = context;
  bool named = b->profileName != nullptr;
  // A named profile that is the default device profile itself counts as not named, so the image
  // goes the way of one without a profile.
  if (named && cm->deviceProfileMode == XPS_DEVICE_DEFAULT && cm->deviceProfileName &&
      strcasecmp(b->profileName, cm->deviceProfileName) == 0)
    named = false;
  int32_t rc = 0;
  if (named) {
    rc = XPSSetSrcColorSpaceWithProfileURI(job, context, XPS_OBJECT_IMAGE, b->profileName);
    if (rc != 0) return rc;
  } else {
    // Puts the name for image objects back to the default before an embedded profile or a default
    // space is installed.
    XPSSetObjectProfileName(XPS_OBJECT_IMAGE, XPS_DEFAULT_PROFILE, cm);
    bool installed = false;
    if (im->profileEmbedded) {
      RMProfileSource source{};
      int32_t match = 0;
      // The conditions run left to right, so the profile is installed only after it was read and
      // found to fit the number of components. A failure in any of them is no error; the image
      // falls back to a default space.
      if (XPSProfileSourceInit(&source, s, im->profileEmbedded, im->profileEmbeddedSize) == 0 &&
          RMProfileMatchesSpace(&source, &match, 0, SampleFormat(im->components)) == RM_OK && match &&
          XPSSetupEmbeddedProfileAccess(job, context, XPS_OBJECT_IMAGE, b) == 0)
        installed = true;
    }
    // Frees a profile that was rejected; after XPSSetupEmbeddedProfileAccess the pointer is
    // already NULL.
    if (im->profileEmbedded) {
      CoreHeapFree(im->profileEmbedded);
      im->profileEmbedded = nullptr;
      im->profileEmbeddedSize = 0;
    }
    if (!installed) {
      int32_t code;
      // One component is grey, three are RGB or scRGB, and four to eight are treated as CMYK. Two
      // components, or none, are an error.
      if (im->components == 1) {
        code = XPS_CS_GREY;
      } else if (im->components == 3) {
        code = im->scRGB ? XPS_CS_SCRGB : XPS_CS_RGB;
      } else if (im->components >= 4 && im->components <= 8) {
        code = XPS_CS_CMYK;
      } else {
        REPORT(job, XPS_E_COLOR_SPACE, "Unsupported image color format");
        return XPS_E_COLOR_SPACE;
      }
      rc = XPSSetDefaultColorSpaceType(cm, context, XPS_OBJECT_IMAGE, code);
      if (rc != 0) return rc;
    }
  }
  RMColorSpec selected{};
  rc = XPSSetDLColorSpace(job, cm, context, XPS_OBJECT_IMAGE, XPS_SPACE_SOURCE, &selected, s);
  if (rc != 0) return rc;
  b->dlSpaceCode = selected.code;
  b->sourceSpaceCode = 0;
  XPSGetColorSpace(&b->sourceSpaceCode, context, XPS_OBJECT_IMAGE, XPS_SPACE_SOURCE, cm);
  const uint8_t white[4] = {255, 255, 255, 255};
  if (PDIRsetColor(s, white, 0) != 0) return XPS_E_COLOR_INIT;
  // The device format may have changed with the colour space.
  DescribeDeviceFormat(s, &d);
  return 0;
}

// Returns 0 when the rows can be drawn, 3 when nothing would be visible, or an error code. It
// frees nothing itself on failure; the caller must run XPSImageClose after any result.
int32_t image_setup(PDIState* s, XPSImageBrush* b) {
  XPSJob* job = b->brush.job;
  XPSDecodedImage* im = &b->image;
  IMGImageDesc& d = b->desc;
  // The descriptor is rebuilt for each draw, because the matrix, clip and device format may differ
  // from the last one.
  memset(static_cast<void*>(&d), 0, sizeof d);
  b->clippedOut = 0;
  im->clippedOut = 0;
  b->rowsHeld = 0;
  b->bandStart = 0;
  b->bandRows = 0;
  if (!b->cache.cached) {
    if (int32_t rc = XPSImageChooseDecoder(b)) return rc;
    // Only a tiled brush sets up the cache; an untiled one is decoded again on each draw.
    if (b->tileMode != PDI_TILE_NONE) XPSImageCacheSetup(b);
  } else {
    // setup_image_colorinfo frees the embedded profile on its way, so a cached image needs it
    // again before that call.
    XPSImageCacheRestoreProfile(b);
  }
  const bool transparency = PDIGetTransparency(s) != 0;
  // Can be tested only after decoding, which is what tells whether the image has alpha.
  if (im->hasAlpha && !transparency) {
    REPORT(job, XPS_W_TRANSPARENCY, "Warning: non-opaque transparency operation detected while parsing XPS");
    return XPS_W_TRANSPARENCY;
  }
  if (im->width == 0 || im->height == 0 || im->width > 0x7FFFFFFF || im->height > 0x7FFFFFFF) return XPS_E_DATA_VALUE;
  // An image without a stated resolution is taken as 96 pixels per inch, one pixel to one unit of
  // the viewbox.
  const double xdpi = im->xResolution ? double(im->xResolution) : 96.0, ydpi = im->yResolution ? double(im->yResolution) : 96.0;

  // The clip's device box in whole pixels.
  b->clipX0 = 0, b->clipY0 = 0, b->clipX1 = -1, b->clipY1 = -1;
  float fx0, fy0, fx1, fy1;
  if (PDIRclipbboxds(s, &fx0, &fy0, &fx1, &fy1) == 0) {
    const int32_t w = s->device.pageWidth, h = s->device.pageHeight;
    // The low edges round down and the high ones up, so partly covered pixels count, and all four
    // are kept on the page.
    b->clipX0 = std::clamp(DeviceInt(std::floor(double(fx0))), 0, std::max(0, w - 1));
    b->clipY0 = std::clamp(DeviceInt(std::floor(double(fy0))), 0, std::max(0, h - 1));
    b->clipX1 = std::clamp(DeviceInt(std::ceil(double(fx1))), 0, std::max(0, w - 1));
    b->clipY1 = std::clamp(DeviceInt(std::ceil(double(fy1))), 0, std::max(0, h - 1));
  }

  d.flags = IMG_COLOUR;
  d.width = int32_t(im->width);
  d.height = int32_t(im->height);
  d.bitsPerComponent = 8;
  d.sampleMode = transparency ? 4 : 3;
  d.polarity = 1;

  double vb[4], vp[4];
  // Local copies, because trimming changes the boxes and the brush must keep the originals for its
  // next draw.
  memcpy(vb, b->viewbox, sizeof vb);
  memcpy(vp, b->viewport, sizeof vp);
  // Avoids a division by zero just below. Half an image pixel is 0.5 units at 96 dpi and 0.25 at
  // 192 dpi.
  if (vb[2] == 0) vb[2] = 0.5 * 96.0 / xdpi;
  if (vb[3] == 0) vb[3] = 0.5 * 96.0 / ydpi;
  const double sx = vp[2] / vb[2], sy = vp[3] / vb[3];
  // Maps image pixels to user space: pixels to units of 1/96 inch, then viewbox to viewport. At
  // 192 dpi, a viewbox of 0, 0, 100, 100 and a viewport of 50, 50, 200, 200 give a scale of 2 x 96
  // / 192 = 1 and an offset of 50, so 200 pixels cover 50 to 250.
  PDIMatrixD toUser{sx * 96.0 / xdpi, 0, 0, sy * 96.0 / ydpi, vp[0] - sx * vb[0], vp[1] - sy * vb[1], 0};

  // Trim the viewport to the image.
  if (toUser.tx > vp[0]) {
    if (!(toUser.tx < vp[0] + vp[2])) return 3;
    vp[2] -= toUser.tx - vp[0];
    vp[0] = toUser.tx;
    vb[0] = 0;
  }
  if (toUser.ty > vp[1]) {
    if (!(toUser.ty < vp[1] + vp[3])) return 3;
    vp[3] -= toUser.ty - vp[1];
    vp[1] = toUser.ty;
    vb[1] = 0;
  }
  // The user-space position of the image's far corner; a viewport reaching beyond it is cut back
  // to it.
  const double cornerX = toUser.a * double(im->width) + toUser.tx;
  const double cornerY = toUser.d * double(im->height) + toUser.ty;
  if (cornerX < vp[0] + vp[2]) {
    if (!(cornerX > vp[0])) return 3;
    vp[2] = cornerX - vp[0];
    vb[2] = vp[2] / sx;
  }
  if (cornerY < vp[1] + vp[3]) {
    if (!(cornerY > vp[1])) return 3;
    vp[3] = cornerY - vp[1];
    vb[3] = vp[3] / sy;
  }

  PDIMatrixD ctm{}, net{}, inverse{};
  PDIRcurrentmatrixD(s, &ctm);
  PDIRconcatmatrixD(s, &ctm, &toUser, &net);
  // A viewport of zero width or height ends here, since its scale is 0 and the matrix is singular.
  if (PDIRinvertmatrixD(s, &net, &inverse) != 0) {
    REPORT(job, XPS_E_PDI, "net matrix for image \"%s\" cannot be inverted", XPSText(im->imageName));
    return XPS_E_PDI;
  }
  d.matrix = IMGMatrix{net.a, net.b, net.c, net.d, net.tx, net.ty};
  d.inverse = IMGMatrix{inverse.a, inverse.b, inverse.c, inverse.d, inverse.tx, inverse.ty};

  // The device box of the trimmed viewport.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  // All four corners are needed, as a rotation or skew can put any of them at an extreme; the two
  // bits of k choose the right and the lower edge.
  for (int k = 0; k < 4; ++k) {
    double x = vp[0] + ((k & 1) ? vp[2] : 0), y = vp[1] + ((k & 2) ? vp[3] : 0);
    PDIRtransformD(s, &x, &y, &ctm);
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY)) return 3;
  // A pixel belongs to the box if its centre does. Edges at 10.5 and 20.5 give pixels 10 to 19, so
  // an image starting at 20.5 begins with pixel 20 and the two neither overlap nor leave a gap.
  const int32_t x0 = DeviceInt(std::ceil(minX - 0.5)), y0 = DeviceInt(std::ceil(minY - 0.5));
  const int32_t x1 = DeviceInt(std::ceil(maxX - 0.5)) - 1, y1 = DeviceInt(std::ceil(maxY - 0.5)) - 1;
  if (PDIClipProcTestRect(s, x0, y0, x1, y1) == -1) {
    b->clippedOut = 3;
    im->clippedOut = 3;
    return 3;
  }
  const int32_t cx0 = std::max(x0, b->clipX0), cy0 = std::max(y0, b->clipY0);
  const int32_t cx1 = std::min(x1, b->clipX1), cy1 = std::min(y1, b->clipY1);
  d.devX = cx0;
  d.devY = cy0;
  // Boxes that do not meet would give a negative size, which is raised to 0.
  d.devWidth = std::max(0, cx1 - cx0 + 1);
  d.devHeight = std::max(0, cy1 - cy0 + 1);

  d.maxSpanRows = 1;
  d.allocContext = s->memory;
  d.alloc = DescAlloc;
  d.free = DescFree;
  d.spanWidth = d.spanHeight = d.bandHeight = s->device.bandHeight;
  d.clipTest = PDIClipProcTestRect;
  d.maskFill = MaskFill;
  d.spanDone = XPSImageEmitRasters;
  if (im->hasAlpha) {
    // The mask size fields have 16 bits, so larger images are capped at 65535.
    d.maskWidth = uint16_t(std::min<uint32_t>(im->width, 0xFFFF));
    d.maskHeight = uint16_t(std::min<uint32_t>(im->height, 0xFFFF));
  }
  for (int i = 0; i < 8; ++i) d.channelMap[i] = uint8_t(i);

  // Must come before the preparation and the row allocation, because it settles the format and the
  // channel count they use.
  if (int32_t rc = setup_image_colorinfo(s, b)) return rc;
  IMGPrepareGeneral(s, &d);
  if (IMGPrepare(s, &d) != 0) return XPS_E_PDI;
  if (d.devWidth <= 0 || d.devHeight <= 0) return 3;

  // Read only now, after IMGPrepare has had the descriptor, and never less than one row.
  const int32_t n = std::max(1, d.maxSpanRows);
  // Rounded up to a multiple of 4 in 64 bits: 3 channels of 101 pixels are 303 bytes and become
  // 304. The channels are the device's, not those of the image file.
  const uint64_t rowBytes = (uint64_t(d.channels) * im->width + 3) & ~uint64_t(3);
  b->pixarray_base = AllocRing(s, n, rowBytes);
  if (!b->pixarray_base) {
    REPORT(job, 0, "Could not allocate memory for data cache for image_setup - info->pixarray_base \"%s\"",
           XPSText(im->imageName));
    return XPS_E_MEMORY;
  }
  b->ringRows = n;
  for (int32_t i = 0; i < n; ++i) {
    b->pixarray_base[i] = static_cast<uint8_t*>(PDIAlloc(s->memory, size_t(rowBytes), PM_CLASS_DISPLAY, PM_HERE));
    if (!b->pixarray_base[i]) {
      REPORT(job, 0, "Could not allocate memory for data cache for image_setup - info->pixarray \"%s\"",
             XPSText(im->imageName));
      return XPS_E_MEMORY;
    }
    // The second half of the pointer array repeats the first, so each row has two entries but is
    // one block and must be freed once.
    b->pixarray_base[i + n] = b->pixarray_base[i];
  }
  if (im->hasAlpha) {
    // The alpha ring has as many rows as the colour ring and holds one byte per image pixel,
    // without padding.
    b->SMpixarray_base = AllocRing(s, n, im->width);
    if (!b->SMpixarray_base) {
      REPORT(job, 0, "Could not allocate memory for data cache for image_setup - imageBrush->SMpixarray_base \"%s\"",
             XPSText(im->imageName));
      return XPS_E_MEMORY;
    }
    for (int32_t i = 0; i < n; ++i) {
      b->SMpixarray_base[i] = static_cast<uint8_t*>(PDIAlloc(s->memory, im->width, PM_CLASS_DISPLAY, PM_HERE));
      if (!b->SMpixarray_base[i]) {
        REPORT(job, 0, "Could not allocate memory for data cache for image_setup - info->SMpixarray \"%s\"",
               XPSText(im->imageName));
        return XPS_E_MEMORY;
      }
      b->SMpixarray_base[i + n] = b->SMpixarray_base[i];
    }
  }
  b->bandStart = 0;
  b->bandRows = n;
  b->rowsHeld = 0;
  // The descriptor borrows the rings; the brush keeps them in its own members.
  d.rows = b->pixarray_base;
  d.alphaRows = b->SMpixarray_base;
  return 0;
}

// The draw callback of the PDI brush. A cached image needs neither its part nor a stream, so both
// are opened only for an uncached one.
PDIStatus XPSImageBrushDraw(PDIState* state, RMInfo*, void* data, RMInfo*) {
  auto* b = static_cast<XPSImageBrush*>(data);
  if (!b || !state) return PDI_BRUSH_FAILED;
  XPSJob* job = b->brush.job;
  XPSDecodedImage* im = &b->image;
  if (!b->cache.cached) {
    const int32_t found =
        job->partDirectory ? XPSInputDirectoryRequest(job->partDirectory, im->imageName, &im->part) : XPS_NOT_FOUND;
    if (found != 0 || !im->part) {
      // The lookup may have returned a part together with an error, so it is released before the
      // failure is reported.
      XPSRelease(im->part);
      im->part = nullptr;
      REPORT(job, XPS_E_XML_STRUCTURE, "Image part \"%s\" not found in input stream", XPSText(im->imageName));
      return PDI_BRUSH_FAILED;
    }
    // Every decoder's stream over the part, reopened or not, keeps this limit.
    XPSPartSetLimit(im->part, job->imagePartLimit ? job->imagePartLimit : XPS_PART_LIMIT_IMAGE);
    if (XPSPartOpenStream(im->part, &im->stream) != 0 || !im->stream) {
      REPORT(job, XPS_E_XML_STRUCTURE, "Unable to open data stream for image part \"%s\"", XPSText(im->imageName));
      XPSRelease(im->stream);
      im->stream = nullptr;
      XPSRelease(im->part);
      im->part = nullptr;
      return PDI_BRUSH_FAILED;
    }
  }
  // Saved only after the early returns above, so each path from here on has to restore it.
  const float savedAlpha = PDIRgetCA(state);
  PDIRsetCA(state, float(double(savedAlpha) * b->brush.opacity));
  int32_t rc = image_setup(state, b);
  if (rc != 0) {
    XPSImageClose(state, b);
    PDIRsetCA(state, savedAlpha);
    // Translates the result for PDI: 3 means nothing is visible and is no error, and the
    // transparency warning becomes PDI_BRUSH_STOP.
    switch (rc) {
      case 3: return PDI_BRUSH_NOTHING;
      case XPS_E_MEMORY: return 14;
      case XPS_W_TRANSPARENCY: return PDI_BRUSH_STOP;
      default: return PDI_BRUSH_FAILED;
    }
  }
  rc = XPSImageDrawRows(state, b);
  XPSImageClose(state, b);
  // A failure to restore the alpha is returned ahead of the drawing result, as later painting
  // would use the wrong value.
  if (const PDIStatus restored = PDIRsetCA(state, savedAlpha)) return restored;
  if (rc == 0) return 0;
  return rc == XPS_E_MEMORY ? 14 : PDI_BRUSH_FAILED;
}
