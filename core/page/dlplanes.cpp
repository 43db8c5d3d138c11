// Transparency band buffers: contone buffers, tag spans of partial alpha, the
// conversion of a composited buffer into device planes, clips from alpha.
#include <algorithm>
#include <cstring>

#include "core/ccm/dlcolmgr.h"
#include "core/ccm/rmdata.h"
#include "core/dl/dlscreen.h"
#include "core/page/dlhelp.h"
#include "core/render/dlrender.h"
#include "core/state/pdistate.h"
#include "platform/diag.h"

namespace {

// Turns composited contone pixels into device planes, and alpha into tag spans or clips. In both
// plane converters ReadTarget gathers the colour planes, PickFor maps each to a component, the
// colour manager converts pixels into a scratch page row, and Copy8 or Screen writes that row,
// depending on the target's depth. DLConvertGroupPlanes uses one halftone for the whole buffer,
// while DLConvertBandPlanes chooses one for each run of equal tags. DLAlphaTagSpans and
// DLClipFromAlpha stand apart from that path. Scratch rows and fetched plane bytes are freed by
// destructors, so early returns need no clean-up for them.
constexpr DLColorFormat kTagFormat = 0x10041;

// A plane's bytes, fetched into a temporary buffer when produced on demand.
struct Bytes {
  // Points either into the plane itself or at the owned buffer, so it must not be used after this
  // object is gone.
  const uint8_t* data = nullptr;
  void* owned = nullptr;
  ~Bytes() {
    if (owned) CoreFree(owned);
  }
  DLStatus Load(PDIState* context, DLRasterPlane* plane, PMContext* memory) {
    // Without a fetch callback the plane's own memory is borrowed and nothing is freed later.
    if (!plane->fetch) {
      data = static_cast<const uint8_t*>(plane->data);
      return data ? DL_OK : DL_BAD_ARGUMENT;
    }
    // Only fetched planes need a memory context, so a null one matters only from here on.
    if (!memory || plane->size < 0) return DL_NO_MEMORY;
    owned = PMAlloc(memory, (size_t)std::max(plane->size, 1), PM_CLASS_TRANSPARENCY, PM_HERE);
    if (!owned) return DL_NO_MEMORY;
    // If the fetch fails, data stays null and the destructor still frees the buffer.
    if (DLStatus st = plane->fetch(context, plane, owned)) return st;
    data = static_cast<const uint8_t*>(owned);
    return DL_OK;
  }
};

// Where a target plane takes its bytes from a page-space pixel.
struct PlanePick {
  int32_t offset;  // component
  bool bgr;        // kind 9: all three, first and third exchanged
};

// The limits let a page space with few components feed each plane: with three components kind 4
// reads component 2, with one it reads component 0. Kinds 0 and 1 take the last component. False
// means the kind cannot be written.
bool PickFor(DLPlaneKind kind, int32_t comps, PlanePick* pick) {
  switch (kind) {
    case 0: case 1: *pick = {comps - 1, false}; return true;
    case 2: case 5: *pick = {0, false}; return true;
    case 3: case 6: *pick = {std::min(1, comps - 1), false}; return true;
    case 4: case 7: *pick = {std::min(2, comps - 1), false}; return true;
    case 9: *pick = {0, true}; return true;
    default: return false;
  }
}

// The screens of a halftone's kind-9 objects; false when they are missing.
bool HalftoneScreens(RMData* halftone, int32_t* count, DLScreen** screens) {
  // Zeroed so that an entry the call does not fill becomes a null screen, which Instances later
  // turns down.
  void* objects[4] = {};
  int32_t n = 0;
  if (RMDataKindObjects(halftone, 9, &n, nullptr, objects) != 0) return false;
  n = std::min(n, 4);
  for (int32_t i = 0; i < n; ++i) {
    const RMConversion* c = static_cast<const RMConversion*>(objects[i]);
    screens[i] = c ? c->description.screen : nullptr;
  }
  *count = n;
  return true;
}

// Screen instances of the target depth, one per screen; false when a screen
// cannot make one.
bool Instances(int32_t count, DLScreen** screens, int32_t depth, DLScreenInstance** out) {
  for (int32_t i = 0; i < count; ++i) {
    DLScreen* s = screens[i];
    // The instance is asked for at the target's depth, which Screen later reads back to find how
    // many pixels fit in a word.
    out[i] = s && s->getInstance ? s->getInstance(s, depth, 32, 1) : nullptr;
    if (!out[i]) return false;
  }
  return true;
}

inline PDIState* ContextOf(RMData* halftone) { return halftone ? halftone->owner : nullptr; }

// The geometry of the target's colour planes.
struct Target {
  // Pointers into the caller's raster, not copies, so writing through them fills the target
  // itself.
  DLRasterPlane* planes[4];
  int32_t count = 0;
  int32_t width = 0, height = 0, rowBytes = 0, depth = 8;
};

DLStatus ReadTarget(DLRaster* target, Target* t) {
  for (int32_t i = 0; i < target->planeCount; ++i) {
    DLRasterPlane* p = &target->planes[i];
    // Mask planes carry no colour and are passed over; a fifth colour plane would not fit the
    // array and is refused.
    if (p->kind == DL_PLANE_MASK) continue;
    if (t->count == 4) return DL_REFUSED_STATE;
    // The first colour plane alone gives the size that bounds the conversion for all planes; the
    // writers still use each plane's own rowBytes.
    if (t->count == 0) {
      t->width = p->width;
      t->height = p->height;
      t->rowBytes = p->rowBytes;
    }
    t->planes[t->count++] = p;
  }
  if (t->count == 0) return DL_REFUSED_STATE;
  t->depth = DLFormatBitsPerComponent(target->colorFormat);
  return DL_OK;
}

// Rows of the page and middle spaces.
struct RowBuffers {
  uint8_t* page = nullptr;
  uint8_t* middle = nullptr;
  ~RowBuffers() {
    if (page) CoreFree(page);
    if (middle) CoreFree(middle);
  }
  // width x components x bytes per component, plus one.
  static uint8_t* Make(PMContext* memory, const DLColorSpace* s, int32_t width, uint16_t cls) {
    const int64_t n = DLCheckedSize(width, DLFormatBytesPerColour(s->format));
    // A negative size means the product could not be formed. The extra byte is counted before the
    // comparison with the heap limit.
    if (n < 0 || n + 1 > (int64_t)CORE_HEAP_MAX_ALLOC) return nullptr;
    return static_cast<uint8_t*>(PMAlloc(memory, (size_t)n + 1, cls, PM_HERE));
  }
};

// Whether the buffer's colour rows hold width pixels of the source space: the
// rows are read at the space's bytes per colour, so samples of another
// component count or depth (an image drawn while another space is current)
// would be misread, and read past the rows' end.
bool RowsHoldSource(const DLRaster* buffer, const DLColorSpace* source, int32_t width) {
  const DLRasterPlane& in = buffer->planes[0];
  const int32_t bytes = DLFormatBytesPerColour(source->format);
  // Both comparisons are needed: two 16-bit components and four 8-bit ones take the same 4 bytes
  // per pixel. The width is multiplied in 64 bits; 100 pixels of 3 bytes need rowBytes of at least
  // 300.
  return DLFormatComponents(buffer->colorFormat) == DLFormatComponents(source->format) &&
         DLFormatBytesPerColour(buffer->colorFormat) == bytes && (int64_t)width * bytes <= in.rowBytes;
}

// Converts count pixels of a contone row to the page space (through the
// middle space when given).
DLStatus ConvertPixels(DLColorSpace* source, DLColorSpace* page, DLColorSpace* middle, RMData* halftone,
                       const uint8_t* in, uint8_t* middleRow, uint8_t* out, int32_t count) {
  PDIState* context = ContextOf(halftone);
  if (!middle) return DLColMgrConvertRun(context, source, page, halftone, in, out, count);
  // The middle row is only a stopover between the two conversions, so it is filled from its start
  // whatever column the output begins at.
  if (DLStatus st = DLColMgrConvertRun(context, source, middle, halftone, in, middleRow, count)) return st;
  return DLColMgrConvertRun(context, middle, page, halftone, middleRow, out, count);
}

// Writes pixels first..first+count-1 of a converted page row into an 8-bit plane.
void Copy8(const DLRaster* target, DLRasterPlane* plane, const PlanePick& pick, int32_t comps, const uint8_t* pageRow,
           int32_t first, int32_t count, int32_t row) {
  uint8_t* out = static_cast<uint8_t*>(plane->data) + (int64_t)row * plane->rowBytes;
  const uint8_t* in = pageRow + (int64_t)first * comps;
  if (pick.bgr) {
    const bool wide = target->colorFormat != 0x265C7;  // 32-bit pixels with a zero byte
    // The pixel size also sets where the run starts: column 10 begins at byte 40 for wide pixels
    // and at byte 30 otherwise.
    const int32_t px = wide ? 4 : 3;
    uint8_t* o = out + (int64_t)first * px;
    for (int32_t i = 0; i < count; ++i, in += comps, o += px) {
      // The limits repeat a component when the page space has fewer than three; with one, all
      // three bytes are the same.
      o[0] = in[std::min(2, comps - 1)];
      o[1] = in[std::min(1, comps - 1)];
      o[2] = in[0];
      if (wide) o[3] = 0;
    }
    return;
  }
  // A plane that holds whole pixels in the page's own layout takes the bytes unchanged, and the
  // picked component plays no part.
  if (DLFormatIsInterleaved(target->colorFormat) && DLFormatComponents(target->colorFormat) == comps) {
    std::memcpy(out + (int64_t)first * comps, in, (size_t)count * comps);
    return;
  }
  uint8_t* o = out + first;
  // One byte per pixel: with four components and offset 2, pixel i comes from byte 4i + 2 of the
  // run.
  for (int32_t i = 0; i < count; ++i) o[i] = in[(int64_t)i * comps + pick.offset];
}

// Screens pixels first..first+count-1 of a converted page row into a plane.
void Screen(const DLRaster* target, DLRasterPlane* plane, DLScreen* screen, DLScreenInstance* inst, int32_t comps,
            int32_t offset, const uint8_t* pageRow, int32_t first, int32_t count, int32_t row) {
  uint8_t* rowStart = static_cast<uint8_t*>(plane->data) + (int64_t)row * plane->rowBytes;
  const int32_t ppw = 32 / inst->depth;
  // The span packs from the word under device pixel x; the raster's first
  // pixel sits at x mod ppw of its first word.
  const int32_t lead = ((target->x % ppw) + ppw) % ppw;
  uint32_t* out = reinterpret_cast<uint32_t*>(rowStart) + (first + lead) / ppw;
  // Input starts at the wanted component and steps by comps. Device coordinates are passed, so
  // separate runs in a row are screened by their place on the device and not from each run's
  // start.
  inst->span(inst, screen, pageRow + (int64_t)first * comps + offset, out, target->x + first, target->y + row, comps,
             nullptr, count);
}

}  // namespace

DLStatus DLAlphaTagSpans(PDIState* context, DLRasterPlane* alpha, DLRaster* tags, int32_t objectType) {
  // Alpha row 0 is laid on tag row 0, which is why the heights must agree. Widths are not
  // compared.
  if (!alpha || !tags || alpha->kind != DL_PLANE_ALPHA || tags->planeCount != 1 || tags->colorFormat != kTagFormat ||
      alpha->height != tags->height)
    return DL_BAD_ARGUMENT;
  Bytes bytes;
  if (DLStatus st = bytes.Load(context, alpha, context ? context->memory : nullptr)) return st;
  DLDevice* r = DLRenderCreate(context, tags, 0);
  if (!r) return DL_NO_MEMORY;
  // The type must be set before the spans, as it decides the tag they paint. A failure here skips
  // the loop but still reaches the release.
  DLStatus st = r->operations.DLSetObjectType(r, objectType, 0);
  for (int32_t row = 0; row < alpha->height && st == DL_OK; ++row) {
    const uint8_t* a = bytes.data + (int64_t)row * alpha->rowBytes;
    for (int32_t i = 0; i < alpha->width && st == DL_OK;) {
      // Fully clear and fully opaque pixels get no tag here. A row of 0, 0, 90, 200, 255, 30 gives
      // the spans 2..3 and 5..5, counted from tags->x.
      if (a[i] == 0 || a[i] == 255) {
        ++i;
        continue;
      }
      int32_t j = i;
      while (j < alpha->width && a[j] != 0 && a[j] != 255) ++j;
      st = r->operations.DLFillSpan(r, tags->y + row, tags->x + i, tags->x + j - 1);
      i = j;
    }
  }
  CoreRefRelease(r);
  return st;
}

DLStatus DLConvertGroupPlanes(DLColorSpace* source, DLColorSpace* page, DLColorSpace* middle, RMData* halftone,
                              int32_t objectType, DLRaster* buffer, DLRaster* target, int32_t screenCount,
                              DLScreen** screens, PMContext* memory, const DLPlaneWindow* window) {
  (void)objectType;  // the halftone object carries the type it converts for
  DLScreen* own[4] = {};
  // A halftone of less than 8 bits brings its own screens, which replace the count and array
  // passed in. Otherwise the caller's are used.
  if (halftone && DLFormatBitsPerComponent(halftone->colorFormat) < 8) {
    if (!HalftoneScreens(halftone, &screenCount, own)) return DL_NO_SCREENS;
    screens = own;
  }
  if (!target) return DL_NO_MEMORY;
  if (!buffer || buffer->planeCount < 1 || !buffer->planes[0].data) return DL_BAD_ARGUMENT;
  Target t;
  if (DLStatus st = ReadTarget(target, &t)) return st;
  if (screenCount > 4 || screenCount < 0) return DL_REFUSED_STATE;
  // The target's depth, not the halftone's, decides between copying and screening. Screening needs
  // at least one screen, also because the count is a divisor below.
  const bool halftoned = t.depth < 8;
  DLScreenInstance* inst[4] = {};
  if (halftoned && (screenCount < 1 || !screens || !Instances(screenCount, screens, t.depth, inst)))
    return DL_NO_MEMORY;
  // Spaces are compared before any pixel is written, so a refusal leaves the target as it was.
  if (DLColMgrCompareSpaces(source, page, nullptr, nullptr) != DL_OK) return DL_REFUSED_STATE;
  if (middle && DLColMgrCompareSpaces(middle, page, nullptr, nullptr) != DL_OK) return DL_REFUSED_STATE;

  const int32_t comps = DLFormatComponents(page->format);
  PlanePick picks[4];
  // All planes are resolved up front, so an unknown kind stops the call before part of the target
  // is filled.
  for (int32_t k = 0; k < t.count; ++k) {
    if (!PickFor(t.planes[k]->kind, comps, &picks[k])) {
      KeshDiagPrintf("invalid plane ID: %d\n", t.planes[k]->kind);
      return DL_UNSUPPORTED;
    }
  }
  const DLRasterPlane& in = buffer->planes[0];
  // Only the area common to target and buffer is converted, from the top left corner of both.
  const int32_t width = std::min(t.width, in.width), height = std::min(t.height, in.height);
  if (!RowsHoldSource(buffer, source, width)) return DL_MISMATCH;
  RowBuffers rows;
  rows.page = RowBuffers::Make(memory, page, std::max(width, 1), PM_CLASS_DISPLAY);
  if (!rows.page) return DL_NO_MEMORY;
  if (middle && !(rows.middle = RowBuffers::Make(memory, middle, std::max(width, 1), PM_CLASS_DISPLAY)))
    return DL_NO_MEMORY;
  // Bounds are inclusive. The window is cut to the common area; if nothing is left the loop does
  // not run and the result is still DL_OK.
  int32_t firstRow = 0, lastRow = height - 1, first = 0, last = width - 1;
  if (window) {
    firstRow = std::max(firstRow, window->firstRow), lastRow = std::min(lastRow, window->lastRow);
    first = std::max(first, window->firstColumn), last = std::min(last, window->lastColumn);
  }
  const int32_t count = last - first + 1;
  const int32_t inBytes = DLFormatBytesPerColour(source->format);
  for (int32_t row = firstRow; row <= lastRow && count > 0; ++row) {
    const uint8_t* src = static_cast<const uint8_t*>(in.data) + (int64_t)row * in.rowBytes + (int64_t)first * inBytes;
    // The page row is indexed by buffer column even when a window starts further right, because
    // Copy8 and Screen add first themselves.
    uint8_t* pageRow = rows.page + (int64_t)first * comps;
    if (DLStatus st = ConvertPixels(source, page, middle, halftone, src, rows.middle, pageRow, count)) return st;
    for (int32_t k = 0; k < t.count; ++k) {
      if (!halftoned) {
        Copy8(target, t.planes[k], picks[k], comps, rows.page, first, count, row);
      } else {
        // Screens are shared in turn when there are fewer than components: with one screen all
        // planes use it, with two, component 2 goes back to screen 0.
        const int32_t c = picks[k].offset % screenCount;
        Screen(target, t.planes[k], screens[c], inst[c], comps, picks[k].offset, rows.page, first, count, row);
      }
    }
  }
  return DL_OK;
}

DLStatus DLConvertBandPlanes(DLColorSpace* source, DLColorSpace* page, RMData** byType, DLRaster* buffer,
                             DLRaster* target, DLRaster* tags, PMContext* memory) {
  if (!target) return DL_NO_MEMORY;
  if (!byType || !buffer || buffer->planeCount < 1 || !buffer->planes[0].data || !tags || tags->planeCount != 1 ||
      !tags->planes[0].data)
    return DL_BAD_ARGUMENT;
  Target t;
  if (DLStatus st = ReadTarget(target, &t)) return st;
  if (DLColMgrCompareSpaces(source, page, nullptr, nullptr) != DL_OK) return DL_REFUSED_STATE;
  const bool halftoned = t.depth < 8;

  // Four screen sets numbered like the tags the tag renderer paints.
  struct Set {
    RMData* halftone = nullptr;
    int32_t count = 0;
    DLScreen* screens[4] = {};
    DLScreenInstance* inst[4] = {};
  } sets[4];
  // byType must have eight entries, null where a type has no halftone.
  for (int32_t type = 0; type < 8; ++type) {
    RMData* h = byType[type];
    if (!h) continue;
    // Types 2, 4 and 5 share set 3, and 3 and 6 share set 1. The lowest type present in a group
    // wins, so type 2's halftone is kept over type 4's.
    const int32_t set = type == 1 ? 2 : (type == 2 || type == 4 || type == 5) ? 3 : (type == 3 || type == 6) ? 1 : 0;
    if (!sets[set].halftone) sets[set].halftone = h;
  }
  // The order of these steps matters, since sets 2 and 3 may copy what set 0 has just received. If
  // only type 2 has a halftone, it fills set 3, and sets 0, 1 and 2 end up with the same one.
  if (!sets[0].halftone) sets[0] = sets[3].halftone ? sets[3] : sets[2].halftone ? sets[2] : sets[1];
  if (!sets[1].halftone) sets[1] = sets[3].halftone ? sets[3] : sets[2];
  // Sets 2 and 3 have no order of their own: an empty one takes set 0's.
  if (!sets[2].halftone) sets[2] = sets[0];
  if (!sets[3].halftone) sets[3] = sets[0];
  // Screens are fetched after the sets have been filled in, so a copied set looks up its own. An
  // 8-bit target needs none and uses the halftones for colour conversion only.
  if (halftoned) {
    for (Set& s : sets) {
      if (!s.halftone || !HalftoneScreens(s.halftone, &s.count, s.screens) || s.count < 1) return DL_NO_SCREENS;
      if (!Instances(s.count, s.screens, t.depth, s.inst)) return DL_NO_MEMORY;
    }
  }

  const int32_t comps = DLFormatComponents(page->format);
  PlanePick picks[4];
  for (int32_t k = 0; k < t.count; ++k) {
    if (!PickFor(t.planes[k]->kind, comps, &picks[k])) {
      KeshDiagPrintf("invalid plane ID: %d\n", t.planes[k]->kind);
      return DL_REFUSED_STATE;
    }
  }
  const DLRasterPlane& in = buffer->planes[0];
  const int32_t width = std::min(t.width, in.width), height = std::min(t.height, in.height);
  if (!RowsHoldSource(buffer, source, width)) return DL_MISMATCH;
  RowBuffers rows;
  rows.page = RowBuffers::Make(memory, page, std::max(width, 1), PM_CLASS_TRANSPARENCY);
  if (!rows.page) return DL_NO_MEMORY;
  const DLRasterPlane& tp = tags->planes[0];
  const int32_t inBytes = DLFormatBytesPerColour(source->format);
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* src = static_cast<const uint8_t*>(in.data) + (int64_t)row * in.rowBytes;
    // Buffer and tag raster may start at different device positions. With the buffer at y = 100
    // and tags at 96, buffer row 5 reads tag row 9. Rows outside the tag raster leave words null,
    // which tagAt reads as tag 0.
    const int64_t tagRow = (int64_t)buffer->y + row - tags->y;
    const uint32_t* words = tagRow >= 0 && tagRow < tags->height
                                ? reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(tp.data) + tagRow * tp.rowBytes)
                                : nullptr;
    auto tagAt = [&](int32_t i) -> int32_t {
      const int64_t x = (int64_t)buffer->x + i - tags->x;
      if (!words || x < 0 || x >= tags->width) return 0;
      // Sixteen 2-bit tags fill a word, the leftmost in the top bits: x = 17 is in word 1, shifted
      // down by 28.
      return (int32_t)((words[x >> 4] >> (30 - 2 * (x & 15))) & 3);
    };
    // The row is split into the longest runs of one tag, so that each run is converted in one call
    // with its own set's halftone.
    for (int32_t first = 0; first < width;) {
      const int32_t tag = tagAt(first);
      int32_t end = first + 1;
      while (end < width && tagAt(end) == tag) ++end;
      Set& s = sets[tag];
      const int32_t count = end - first;
      if (DLStatus st = DLColMgrConvertRun(ContextOf(s.halftone), source, page, s.halftone, src + (int64_t)first * inBytes,
                                           rows.page + (int64_t)first * comps, count))
        return st;
      // Screening happens inside the run because the screens change with the tag.
      if (halftoned) {
        for (int32_t k = 0; k < t.count; ++k) {
          const int32_t c = picks[k].offset % s.count;
          Screen(target, t.planes[k], s.screens[c], s.inst[c], comps, picks[k].offset, rows.page, first, count, row);
        }
      }
      first = end;
    }
    // For 8-bit planes the runs have by now filled the whole page row, so one copy per plane is
    // enough.
    if (!halftoned)
      for (int32_t k = 0; k < t.count; ++k) Copy8(target, t.planes[k], picks[k], comps, rows.page, 0, width, row);
  }
  return DL_OK;
}

DLStatus DLClipFromAlpha(DLDevice* device, DLOpacityMask* mask, DLClip** out, int32_t x, int32_t y, int32_t width,
                         int32_t height) {
  if (!out) return DL_BAD_ARGUMENT;
  *out = nullptr;
  if (!device || !mask) return DL_BAD_ARGUMENT;
  const DLRaster& m = mask->raster;
  // The mask and the requested rectangle are intersected in 64 bits, so that adding a width to a
  // large origin cannot wrap.
  const int64_t left = std::max<int64_t>(m.x, x), top = std::max<int64_t>(m.y, y);
  const int64_t right = std::min<int64_t>((int64_t)m.x + m.width, (int64_t)x + width);
  const int64_t bottom = std::min<int64_t>((int64_t)m.y + m.height, (int64_t)y + height);
  // An empty intersection has a status of its own and leaves the out pointer null.
  if (right <= left || bottom <= top) return DL_EMPTY;
  // Whole words from a multiple of 32; the extra columns hold no bits.
  const int64_t cx = left >= 0 ? left / 32 * 32 : -((-left) / 32 * 32);
  // With left = 40 and right = 100 the clip starts at 32 and is 96 columns wide, three words or 12
  // bytes per row.
  const int64_t cw = (right - cx + 31) / 32 * 32;
  const int64_t rowBytes = cw / 8;
  const int64_t size = DLCheckedSize(rowBytes, bottom - top);
  if (size < 0 || cw > INT32_MAX) return DL_NO_MEMORY;
  PMContext* memory = device->memory;
  auto* clip = static_cast<DLClip*>(PMAlloc(memory, sizeof(DLClip), PM_CLASS_DISPLAY, PM_HERE));
  if (!clip) return DL_NO_MEMORY;
  std::memset(static_cast<void*>(clip), 0, sizeof(*clip));
  // The clip starts with one reference, which passes to the caller on success. From here on
  // failures release it instead of freeing the memory directly.
  clip->base = {1, DLClipFree};
  DLRaster& r = clip->raster;
  r.x = (int32_t)cx;
  r.y = (int32_t)top;
  r.width = (int32_t)cw;
  r.height = (int32_t)(bottom - top);
  r.colorFormat = 0;
  r.planeCount = 1;
  DLRasterPlane& p = r.planes[0];
  p = DLRasterPlane{r.width, r.height, (int32_t)rowBytes, (int32_t)size, (int32_t)size, DL_PLANE_K, nullptr, nullptr, 0};
  p.data = PMAlloc(memory, (size_t)std::max<int64_t>(size, 1), PM_CLASS_DISPLAY, PM_HERE);
  if (!p.data) {
    CoreRefRelease(clip);
    return DL_NO_MEMORY;
  }
  // The plane is still marked DL_PLANE_K while the alpha is turned into bits; it becomes a mask
  // plane only once the content is final.
  const DLStatus st = DLAlphaToMask(static_cast<PDIState*>(device->owner), mask, &r);
  if (st != DL_OK) {
    CoreRefRelease(clip);
    return st;
  }
  // Columns outside the rectangle (the word rounding) hold no bits.
  for (int32_t row = 0; row < r.height; ++row) {
    auto* words = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p.data) + (int64_t)row * rowBytes);
    for (int64_t col = 0; col < cw; ++col) {
      const int64_t x = cx + col;
      // The leftmost column is the top bit of its word. In the example above, columns 0..7 and
      // 68..95 are cleared, so the clip does not reach beyond the requested rectangle.
      if (x < left || x >= right) words[col >> 5] &= ~(0x80000000u >> (col & 31));
    }
  }
  p.kind = DL_PLANE_MASK;
  *out = clip;
  return DL_OK;
}
