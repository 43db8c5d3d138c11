/*
 * Keeps one current drawing device per PDIState, creates it when first needed and forwards
 * painting and graphics-state calls to it. PDIframedevice chooses page mode and fills the host
 * callbacks, then PDIdimensions stores the size and format, so they run in that order before
 * painting. Calls such as PDIDeviceFillSpan fetch the device through Device(), which falls back on
 * PDICreateDevice. The state owns a reference to the device, dropped through ReleaseCurrent, while
 * PDIFinishPage ends the page and passes that reference to its caller.
 */
#include "core/pdi/pdidevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/ccm/rmdata.h"
#include "core/ccm/rmutil.h"
#include "core/page/dlpage.h"
#include "core/page/dlprobe.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/render/dlrender.h"
#include "core/state/imgrec.h"
#include "core/state/pdimatrix.h"

namespace {

PDIDeviceState& B(PDIState* s) { return s->device; }

// Defaults of the frame slots the host left empty.
int32_t ReturnOne() { return 1; }
int32_t ReturnZero() { return 0; }
void Nothing() {}

// Runs after the host has had its chance to fill the frame, so slots the host set keep their
// functions.
void InstallDefaults(PDIDeviceState& b) {
  if (!b.frame.slot6) b.frame.slot6 = ReturnOne;
  if (!b.frame.fillRect) b.frame.fillRect = PDIDeviceFillRectDefault;
  if (!b.frame.slot11) b.frame.slot11 = Nothing;
  if (!b.frame.slot12) b.frame.slot12 = ReturnZero;
  // Unlike the slots above, this one is replaced even when the host supplied a function.
  b.frame.slot13 = ReturnZero;
  b.frameFlags |= 1;
}

// The pointer is cleared before the release, so code run by the release finds no device in the
// state.
void ReleaseCurrent(PDIState* s) {
  DLDevice* d = B(s).device;
  B(s).device = nullptr;
  if (d) CoreRefRelease(d);
}

// The device, created on first need; null when none can be made.
DLDevice* Device(PDIState* s) {
  // In mask mode nothing is created here, so the result stays null unless PDIdimensions has
  // already stored a mask.
  if (!B(s).device) PDICreateDevice(s);
  return B(s).device;
}

// Device coordinates: less the origin, kept within int32 so that no
// subtraction overflows.
int32_t Less(int32_t v, int32_t origin) {
  const int64_t r = int64_t(v) - origin;
  // With v = -2147483648 and origin = 1 the 64-bit difference is -2147483649, which is clamped
  // back to -2147483648.
  return int32_t(std::clamp<int64_t>(r, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Resolution handed to the host as ints: truncated, with non-finite and
// out-of-range values kept inside int32.
int32_t ResolutionInt(float v) {
  if (!std::isfinite(v)) return 0;
  // 2147483520 is the largest float below 2^31; the next one is 2^31 itself, whose cast to int32
  // would be undefined. An ordinary value such as 72.9 falls through and becomes 72.
  if (v >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483520.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

// A page colour space whose format differs from the page format's takes the
// page's component count and additive bit, keeping its own depth and
// interleaving.
DLColorFormat PageSpaceFormat(DLColorFormat space, DLColorFormat page) {
  const int32_t comps = DLFormatComponents(page);
  // With eight or more components the additive bit is dropped even if the page format carries it.
  const bool additive = DLFormatIsAdditive(page) && comps < 8;
  const int32_t bpc = DLFormatBitsPerComponent(space);
  const bool interleaved = DLFormatIsInterleaved(space);
  // The second argument is four times the depth for interleaved formats whatever the component
  // count: 8 bits give 32 when interleaved and 8 when not.
  return DLFormatMake(bpc, interleaved ? 4 * bpc : bpc, additive, interleaved, comps);
}

// Header and pixels of a copied glyph bitmap share one allocation, so a single free covers both.
void FreeBitmap(void* bitmap, void*, void*, void*) { CoreFree(bitmap); }

}  // namespace

PDIStatus PDIframedevice(PDIState* s, PDIFrameFiller filler) {
  PDIDeviceState& b = B(s);
  b.mode = PDI_MODE_PAGE;
  // A filler returning 0 means failure: the call ends with 1, page mode stays set and no defaults
  // are installed.
  if (filler && filler(s, &b.frame) == 0) return 1;
  InstallDefaults(b);
  return 0;
}

// Mask, inside and hatch devices are built here at once, while page mode only records the format
// and leaves creation to the first call that needs a device. A negative size returns 2 before
// anything changes; zero is accepted. A null defaultMatrix keeps the previous one.
PDIStatus PDIdimensions(PDIState* s, int32_t width, int32_t height, DLColorFormat format,
                        const PDIMatrix* defaultMatrix, void* buffer) {
  PDIDeviceState& b = B(s);
  if (width < 0 || height < 0) return 2;
  b.pageWidth = width;
  b.pageHeight = height;
  b.originX = b.originY = 0;
  if (defaultMatrix) b.defaultMatrix = *defaultMatrix;
  ReleaseCurrent(s);
  PDIStatus rc = 0;
  switch (b.mode) {
    case PDI_MODE_MASK: {
      DLDevice* d = DLRenderCreateMask(s, 0, 0, width, height, buffer);
      if (!d) {
        rc = 1;
        break;
      }
      b.device = d;
      b.pageFormat = b.currentFormat = format;
      // A nonzero answer from the host refuses the mask. The function still goes on to the
      // page-size callback and the matrix and clip setup, and reports 1 at the end.
      if (s->deviceCreated && s->deviceCreated(s, d, 0, s->host) != 0) {
        ReleaseCurrent(s);
        rc = 1;
      }
      break;
    }
    case PDI_MODE_INSIDE:
    case PDI_MODE_HATCH: {
      DLDevice* d = b.mode == PDI_MODE_INSIDE ? DLInsidenessCreate(s, format, s->memory)
                                              : DLHatchCreate(s, format, s->memory, width, height);
      if (!d) rc = 1;
      b.device = d;
      break;
    }
    default:
      b.pageFormat = format;
      break;
  }
  if (b.frame.pageSize) {
    // An interleaved format is announced to the host as a single component, a planar one with its
    // real count.
    const bool interleaved = format != DL_FORMAT_NONE && DLFormatIsInterleaved(format);
    const int32_t comps = interleaved ? 1 : DLFormatComponents(format);
    // A nonzero answer returns before matrix and clip are initialised, but the size stored above
    // remains.
    if (b.frame.pageSize(width, height, DLFormatBitsPerComponent(format), comps, buffer,
                         ResolutionInt(b.resolutionX), ResolutionInt(b.resolutionY)) != 0)
      return 1;
  }
  PDIRinitmatrix(s);
  PDIRinitclip(s);
  return rc;
}

// Returns 1 when a device is in place and 0 otherwise. Mask mode only reports, because a mask is
// drawn into the buffer that PDIdimensions receives and does not keep.
int32_t PDICreateDevice(PDIState* s) {
  PDIDeviceState& b = B(s);
  if (b.mode == PDI_MODE_MASK) return b.device ? 1 : 0;
  ReleaseCurrent(s);
  DLColorSpace* spaces[3] = {nullptr, nullptr, nullptr};
  DLDevice* d = nullptr;
  if (b.mode == PDI_MODE_PAGE) {
    // The old page is deregistered first, so a failure further down leaves no stale page device
    // behind.
    PDISetPageDevice(s, nullptr);
    b.bandHeight = b.bandHeightSetting ? b.bandHeightSetting : PDI_DEFAULT_BAND_HEIGHT;
    // Rounds up: a height of 1000 with bands of 128 gives 999 / 128 + 1 = 8 bands, the last one
    // partly filled.
    b.bandCount = (b.pageHeight - 1) / b.bandHeight + 1;
    b.currentFormat = b.pageFormat;
    bool ok = true;
    if (s->transparencyEnabled && s->colorSpaceRequest) {
      // The slots come back as fill, blend and page space. The current format follows the fill
      // space, else the blend space, else stays the page's. A nonzero result means no page is
      // made.
      ok = s->colorSpaceRequest(2, nullptr, s, spaces, PDI_CS_FILL | PDI_CS_BLEND | PDI_CS_PAGE, 1, s->host) == 0;
      if (ok) {
        if (spaces[0])
          b.currentFormat = spaces[0]->format;
        else if (spaces[1])
          b.currentFormat = spaces[1]->format;
        if (DLColorSpace* page = spaces[2]) {
          const DLColorFormat pf = b.pageFormat;
          // A different component count or additive bit cannot be reconciled and fails the
          // creation. Any other difference is written into the space object itself, so other
          // holders of that object see the new format too.
          if (DLFormatComponents(page->format) != DLFormatComponents(pf) ||
              DLFormatIsAdditive(page->format) != DLFormatIsAdditive(pf))
            ok = false;
          else if (page->format != pf)
            page->format = PageSpaceFormat(page->format, pf);
        }
      }
    }
    if (ok) {
      // The page takes the three references, also when it cannot be made.
      d = DLPageCreate(s, b.pageFormat, s->memory, spaces[2], spaces[0], spaces[1], b.pageWidth, b.pageHeight,
                       b.bandHeight, 0);
      // Cleared so that the release loop at the end does not drop references the page has already
      // taken.
      spaces[0] = spaces[1] = spaces[2] = nullptr;
      if (d) PDISetPageDevice(s, d);
    }
  } else {
    // Modes other than mask and page end up here, including the one PDIEndDevice leaves behind.
    d = DLNullCreate(s, b.pageFormat, s->memory);
  }
  if (d) {
    b.device = d;
    b.transparencyCopy = s->transparencyEnabled;
    if (s->deviceCreated && s->deviceCreated(s, d, 1, s->host) != 0) {
      // Refused: run without a device, and without a page the host disowned.
      if (s->pageDevice == d) PDISetPageDevice(s, nullptr);
      ReleaseCurrent(s);
    }
  }
  if (b.device) return 1;
  // Something is left to release only when the colour space request failed or its page space was
  // rejected.
  for (DLColorSpace* cs : spaces) CoreRefReleaseIf(cs);
  return 0;
}

// Takes over the caller's reference without adding one. The old device is released first, so
// passing the device that is already current needs a further reference. Null just leaves the state
// without a device, and the next Device() call creates one.
void PDISetDevice(PDIState* s, DLDevice* device, int32_t colorSpaceFlag) {
  PDIDeviceState& b = B(s);
  ReleaseCurrent(s);
  if (!device) return;
  b.device = device;
  b.currentFormat = device->colorFormat;
  if (colorSpaceFlag && s->transparencyEnabled && s->colorSpaceRequest) {
    DLColorSpace* spaces[3] = {nullptr, nullptr, nullptr};
    if (s->colorSpaceRequest(2, nullptr, s, spaces, PDI_CS_FILL, 1, s->host) == 0 && spaces[0]) {
      // Needs b.device to be set already, since it goes through Device(). The space's reference
      // goes with the call, hence the cleared slot.
      PDIRsetColorSpace(s, spaces[0]);
      spaces[0] = nullptr;
    }
    for (DLColorSpace* cs : spaces) CoreRefReleaseIf(cs);
  }
  // A refusal is not reported to the caller; it shows only in the missing device.
  if (b.device && s->deviceCreated && s->deviceCreated(s, b.device, 0, s->host) != 0) ReleaseCurrent(s);
}

void PDIEndDevice(PDIState* s, int32_t endFlag) {
  PDIDeviceState& b = B(s);
  // The host's endPage runs while device and mode are still in place; both are dropped afterwards.
  if (endFlag && b.frame.endPage) {
    b.frame.endPage(s, endFlag);
    PDIRidentmatrix(s, &b.defaultMatrix);
    b.pageWidth = b.pageHeight = 0;
  }
  b.mode = PDI_MODE_NONE;
  ReleaseCurrent(s);
  InstallDefaults(b);
}

// If nothing was painted, Device() creates the page here, so a blank page can still be finished.
// The result is 0 only when a device exists and DLEndPage succeeds, and outFormat is written only
// then.
PDIStatus PDIFinishPage(PDIState* s, DLDevice** outDevice, DLColorFormat* outFormat) {
  DLDevice* d = Device(s);
  // Cleared without a release: the state's reference now belongs to d.
  B(s).device = nullptr;
  PDISetPageDevice(s, nullptr);
  // The fill or blend space of a transparent page went with its device: the
  // next page is set up (and a blank back side made) in the page's format.
  B(s).currentFormat = B(s).pageFormat;
  // Set before the page is ended, so the caller owns the device even when the result is 1.
  if (outDevice) *outDevice = d;
  if (!d) return 1;
  const DLStatus ended = d->operations.DLEndPage(d);
  PDIStatus rc = 1;
  if (ended == DL_OK) {
    if (outFormat) *outFormat = d->operations.DLQueryStats(d, 64);
    rc = 0;
  }
  // Without a place to put it, the reference is the caller's to lose.
  if (!outDevice) CoreRefRelease(d);
  return rc;
}

PDIDeviceState* PDIGetDeviceStateBlock(PDIState* s) { return &B(s); }

// Returns the live block, not a snapshot: a caller who wants the present values must copy it
// before the state changes. The added reference keeps the device alive in the meantime.
PDIDeviceState* PDISaveDeviceState(PDIState* s) {
  if (B(s).device) CoreRefAddRef(B(s).device);
  return &B(s);
}

void PDIRestoreDeviceState(PDIState* s, const PDIDeviceState* saved) {
  ReleaseCurrent(s);
  // The copy adds no reference; the one taken by PDISaveDeviceState becomes the state's, so each
  // save pays for one restore.
  if (saved && saved != &B(s)) B(s) = *saved;
}

void PDIGetDefaultMatrix(PDIState* s, PDIMatrix* out) { *out = B(s).defaultMatrix; }

void PDIGetResolution(PDIState* s, float* x, float* y) {
  *x = B(s).resolutionX;
  *y = B(s).resolutionY;
}

void PDISetResolution(PDIState* s, float x, float y) {
  B(s).resolutionX = x;
  B(s).resolutionY = y;
}

// Read when a page device is created. A later change leaves the existing device and its
// transparencyCopy as they are.
void PDISetTransparency(PDIState* s, int32_t enabled) { s->transparencyEnabled = enabled; }
int32_t PDIGetTransparency(PDIState* s) { return s->transparencyEnabled; }
void PDISetPageColorFormat(PDIState* s, DLColorFormat format) { B(s).pageFormat = format; }
void PDISetColorFormat(PDIState* s, DLColorFormat format) { B(s).currentFormat = format; }
DLColorFormat PDIGetColorFormat(PDIState* s) { return B(s).currentFormat; }

PDIStatus PDIRsetCA(PDIState* s, float alpha) {
  // Stored unclamped and before the device is looked up, so PDIRgetCA returns the value as given
  // even when the call fails.
  s->constantAlpha = alpha;
  DLDevice* d = Device(s);
  if (!d) return 3;
  // Out-of-range and NaN alphas would make the byte conversion undefined.
  const float a = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
  // The conversion truncates: 0.5 gives 127.5 and so 127, while 1.7 is first clamped to 1 and
  // gives 255.
  return d->operations.DLSetAlpha(d, uint8_t(a * 255.0f)) != DL_OK ? 11 : 0;
}

float PDIRgetCA(PDIState* s) { return s->constantAlpha; }

PDIStatus PDIRbeginGroup(PDIState* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, DLColorSpace* space,
                         int32_t isolated, int32_t knockout) {
  if (!space) return 11;
  PDIStatus rc = 0;
  if (DLDevice* d = Device(s)) {
    DLGroupParams params{space, knockout, isolated, x0, y0, x1, y1};
    DLDevice* group = d->operations.DLBeginGroup(d, &params);
    if (!group)
      rc = 10;
    else if (group != d)
      B(s).device = group;  // the group device is the page's; no reference of ours
  } else {
    rc = 3;
  }
  // The caller's reference to the space is used up whether or not the group could be started.
  CoreRefRelease(space);
  return rc;
}

// Reads the current device directly, since creating one merely to end a group would be pointless.
// If ending yields null, the current device stays as it was.
DLDevice* PDIRendGroup(PDIState* s) {
  DLDevice* d = B(s).device;
  if (!d) return nullptr;
  DLDevice* r = d->operations.DLEndGroup(d);
  if (r && r != d) B(s).device = r;
  return r;
}

PDIStatus PDIRsetOpacityMask(PDIState* s, DLOpacityMask** masks, int32_t count, uint8_t flag) {
  DLDevice* d = Device(s);
  if (!d) {
    // The masks carry the caller's references; with nowhere to hand them they go.
    for (int32_t i = 0; masks && i < count; ++i) CoreRefReleaseIf(masks[i]);
    return 3;
  }
  // Only the pointer is kept, so the caller's array must stay valid for as long as the state may
  // read it.
  s->opacityMasks = masks;
  s->opacityMaskCount = count;
  return d->operations.DLSetOpacityMask(d, masks, count, flag) != DL_OK ? 10 : 0;
}

PDIStatus PDIRsetColorSpace(PDIState* s, DLColorSpace* space) {
  DLDevice* d = Device(s);
  if (!d) {
    CoreRefReleaseIf(space);
    return 3;
  }
  if (!space) return 13;
  B(s).currentFormat = space->format;
  return d->operations.DLSetColorSpace(d, space);
}

// On an opaque 1-bit page the image converters halftone against the
// halftone object's threshold arrays: install one tile per colorant.
static PDIStatus InstallImageThresholds(PDIState* s, RMData* halftone) {
  // Other page types and halftone types have no use for the tiles, so this counts as success.
  if (s->transparencyEnabled || DLFormatBitsPerComponent(B(s).pageFormat) != 1 || halftone->objectType != 3) return 0;
  void* objects[16] = {};
  int32_t count = 0;
  if (RMDataKindObjects(halftone, 9, &count, nullptr, objects) != 0) return 20;
  // At most four tiles are passed on, however many objects were reported.
  count = std::clamp(count, 0, 4);
  IMGThresholdTile tiles[4] = {};
  // The threshold table is taken from the first object alone and indexed by colorant. A colorant
  // without object, header or data keeps its zeroed tile, so the others stay at their own index.
  const auto* first = static_cast<const RMConversion*>(objects[0]);
  const auto* table = first ? static_cast<const RMThresholdSet*>(first->data) : nullptr;
  for (int32_t c = 0; c < count && table; ++c) {
    const RMThresholdEntry& e = table->entries[c];
    if (!objects[c] || !e.header || !e.data) continue;
    tiles[c] = IMGThresholdTile{const_cast<uint8_t*>(e.data), e.header->width, e.header->height};
  }
  IMGSetThresholds(s, count, tiles, nullptr);
  return 0;
}

PDIStatus PDIRsetHalftone(PDIState* s, RMData* halftone) {
  DLDevice* d = Device(s);
  if (!d) return 3;
  if (!halftone) return 13;
  // This extra reference is for the device; the caller keeps its own.
  CoreRefAddRef(halftone);
  // The device may drop the object at once: the caller's reference keeps it
  // alive for the tile step.
  const PDIStatus rc = d->operations.DLSetHalftone(d, halftone);
  const PDIStatus tiles = InstallImageThresholds(s, halftone);
  // A failure in the tile step takes precedence over the device's own status.
  return tiles ? tiles : rc;
}

PDIStatus PDIQueryColorFormat(PDIState* s, DLQueryColorSpace* q) {
  if (!q || !q->given) return 13;
  DLDevice* d = Device(s);
  if (!d) return 3;
  DLStatus rc = d->operations.DLQuery(d, 7, q, nullptr);
  if (rc == DL_OK && q->output) {
    // The second query works on a copy, so the output format changes only if that query succeeds.
    DLColorFormat f = q->output->format;
    rc = d->operations.DLQuery(d, 9, &f, nullptr);
    if (rc == DL_OK) q->output->format = f;
  }
  return rc;
}

PDIStatus PDIRerasepage(PDIState* s) {
  // Does not create a device: with none present there is nothing to erase, and the call succeeds.
  DLDevice* d = B(s).device;
  return d ? d->operations.DLFillPage(d) : 0;
}

PDIStatus PDIDeviceFillSpan(PDIState* s, int32_t x0, int32_t y, int32_t x1) {
  DLDevice* d = Device(s);
  if (!d) return 0;
  const PDIDeviceState& b = B(s);
  // The ends may come in either order: x0 = 50, x1 = 20 with originX = 10 fills from 10 to 40.
  return d->operations.DLFillSpan(d, Less(y, b.originY), Less(std::min(x0, x1), b.originX),
                                  Less(std::max(x0, x1), b.originX));
}

PDIStatus PDIDeviceFillRect(PDIState* s, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  DLDevice* d = Device(s);
  if (!d) return 0;
  const PDIDeviceState& b = B(s);
  // The parameters arrive as y pair then x pair, but the device wants corner by corner. The
  // corners are not sorted here, unlike the ends of a span.
  return d->operations.DLFillRect(d, Less(x0, b.originX), Less(y0, b.originY), Less(x1, b.originX),
                                  Less(y1, b.originY));
}

int32_t PDIDeviceFillRectDefault(PDIState* s, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  DLDevice* d = Device(s);
  if (!d) return 0;
  // Coordinates go through unchanged: this frame default does not subtract the origin.
  return d->operations.DLFillRect(d, x0, y0, x1, y1);
}

// With share set, the bitmap embedded in the glyph points at the glyph's own data, so the glyph
// must outlive the device's use of it. Otherwise header and pixels are copied into a new block.
PDIStatus PDIDeviceFillMask(PDIState* s, PDIGlyph* g, int32_t x, int32_t y, int32_t share) {
  if (!g) return 13;
  // The bitmap's width, height and row bytes are 16-bit fields: a glyph that
  // does not fit them is refused rather than drawn truncated.
  if (g->rowBytes < 0 || g->rows < 0 || int64_t(g->rowBytes) * 8 > 0xFFFF || g->rows > 0xFFFF) return 13;
  const size_t bytes = size_t(g->rowBytes) * size_t(g->rows);
  DLBitmap* bm;
  if (share) {
    bm = &g->bitmap;
    CoreRefAddRef(bm);
    bm->bits = PDIGlyphData(g);
  } else {
    bm = static_cast<DLBitmap*>(PMAlloc(s->memory, sizeof(DLBitmap) + bytes, PM_CLASS_DISPLAY, PM_HERE));
    if (!bm) return 10;
    std::memset(static_cast<void*>(bm), 0, sizeof(DLBitmap));
    bm->base = CoreRefObject{1, FreeBitmap};
    bm->bits = reinterpret_cast<uint8_t*>(bm) + sizeof(DLBitmap);
    if (bytes) std::memcpy(bm->bits, PDIGlyphData(g), bytes);
  }
  bm->word = 0;
  // The width covers whole bytes, padding bits included: two row bytes give 16 even if the glyph
  // is narrower.
  bm->width = uint16_t(g->rowBytes * 8);
  bm->height = uint16_t(g->rows);
  bm->rowBytes = uint16_t(g->rowBytes);
  bm->link = nullptr;
  DLDevice* d = Device(s);
  if (!d) {
    // Drops the reference added or created above; without a device the call still counts as
    // success.
    CoreRefRelease(bm);
    return 0;
  }
  const PDIDeviceState& b = B(s);
  return d->operations.DLFillMask(d, bm, Less(x, b.originX), Less(y, b.originY));
}
