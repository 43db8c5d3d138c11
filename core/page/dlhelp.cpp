// Image and transparency helpers of the display list.
#include "core/page/dlhelp.h"

#include <algorithm>
#include <cstring>

#include "core/render/dlrender.h"
#include "core/state/pdistate.h"

namespace {

// The plane's bytes: its own, or fetched into a temporary buffer (freed by
// the holder).
struct PlaneBytes {
  const uint8_t* data = nullptr;
  void* owned = nullptr;
  ~PlaneBytes() {
    if (owned) CoreFree(owned);
  }
};

DLStatus FetchPlane(PDIState* context, DLRasterPlane* plane, PMContext* memory, PlaneBytes* out) {
  // Without a fetch function the bytes are borrowed from the plane and owned stays null, so the
  // holder's destructor leaves them alone.
  if (!plane->fetch) {
    out->data = static_cast<const uint8_t*>(plane->data);
    return plane->data ? DL_OK : DL_BAD_ARGUMENT;
  }
  if (!memory || plane->size < 0) return DL_NO_MEMORY;
  // At least one byte is requested, so a plane of size 0 still gets a real buffer.
  out->owned = PMAlloc(memory, (size_t)std::max(plane->size, 1), PM_CLASS_TRANSPARENCY, PM_HERE);
  if (!out->owned) return DL_NO_MEMORY;
  const DLStatus st = plane->fetch(context, plane, out->owned);
  // The buffer is already recorded in owned, so the holder frees it after a failed fetch too.
  if (st != DL_OK) return st;
  out->data = static_cast<const uint8_t*>(out->owned);
  return DL_OK;
}

inline PMContext* MemoryOf(PDIState* context) { return context ? context->memory : nullptr; }

}  // namespace

DLStatus DLAlphaClassify(PDIState* context, DLRasterPlane* plane, int32_t full) {
  if (!plane) return DL_BAD_ARGUMENT;
  PlaneBytes bytes;
  if (DLStatus st = FetchPlane(context, plane, MemoryOf(context), &bytes)) return st;
  bool zero = false, opaque = false;
  for (int32_t y = 0; y < plane->height; ++y) {
    const uint8_t* row = bytes.data + (int64_t)y * plane->rowBytes;
    for (int32_t x = 0; x < plane->width; ++x) {
      const uint8_t v = row[x];
      if (v == 0) {
        zero = true;
      } else if (v == 255) {
        opaque = true;
      } else {
        // Partial alpha decides the answer; a full scan finds nothing else.
        if (!full) return DL_MISMATCH;
        return DL_MISMATCH;
      }
    }
  }
  // A plane with both values, or with no samples at all, passes both tests and yields DL_OK.
  if (zero && !opaque) return DL_ALPHA_ZERO;
  if (opaque && !zero) return DL_ALPHA_OPAQUE;
  return DL_OK;
}

DLStatus DLAlphaToMask(PDIState* context, DLImage* mask, DLRaster* target) {
  if (!mask || !target || mask->raster.planeCount < 1) return DL_BAD_ARGUMENT;
  // Only the last plane is considered; an alpha plane at another position makes the call fail with
  // DL_BAD_ARGUMENT.
  DLRasterPlane* alpha = &(&mask->raster)->planes[mask->raster.planeCount - 1];
  if (alpha->kind != DL_PLANE_ALPHA || target->planeCount != 1 || target->colorFormat != 0) return DL_BAD_ARGUMENT;
  PlaneBytes bytes;
  if (DLStatus st = FetchPlane(context, alpha, MemoryOf(context), &bytes)) return st;
  DLDevice* r = DLRenderCreate(context, target, 0);
  if (!r) return DL_NO_MEMORY;
  const DLDeviceSlots& s = r->operations;
  // Clear, then paint every covered sample with all ones.
  r->paintMode = 3;
  s.DLSetPaintMode(r, 3);
  r->rop = 0xCC;
  s.DLSetROP(r, 0xCC);
  const uint8_t zero[4] = {0, 0, 0, 0}, ones[4] = {255, 255, 255, 255};
  s.DLSetColor(r, zero);
  // The page is cleared first because the target's bits may be fresh, uninitialised memory, and
  // the loop below paints only the nonzero samples.
  s.DLFillPage(r);
  s.DLSetColor(r, ones);
  r->rop = 0xCC;
  s.DLSetROP(r, 0xCC);

  const DLRaster& m = mask->raster;
  // The two device rectangles are intersected, with inclusive ends and in 64 bits so that position
  // plus size cannot overflow. A mask at x 10 of width 20 on a target at x 0 of width 16 leaves
  // columns 10..15. When no row is shared, the loop does not run and the target stays cleared.
  const int64_t x0 = std::max<int64_t>(m.x, target->x), y0 = std::max<int64_t>(m.y, target->y);
  const int64_t x1 = std::min<int64_t>((int64_t)m.x + m.width, (int64_t)target->x + target->width) - 1;
  const int64_t y1 = std::min<int64_t>((int64_t)m.y + m.height, (int64_t)target->y + target->height) - 1;
  DLStatus result = DL_OK;
  for (int64_t y = y0; y <= y1 && result == DL_OK; ++y) {
    DLImageStep st;
    int64_t off = DLImageStepSetup(mask, alpha, (int32_t)(x0 - m.x), (int32_t)(y - m.y), &st);
    if (off < 0) {
      result = DL_BAD_ARGUMENT;
      break;
    }
    int64_t rem = st.xRemainder;
    int64_t runStart = -1;
    for (int64_t x = x0; x <= x1; ++x) {
      const bool on = bytes.data[off] != 0;
      if (on && runStart < 0) runStart = x;
      if (!on && runStart >= 0) {
        result = s.DLFillSpan(r, (int32_t)y, (int32_t)runStart, (int32_t)(x - 1));
        runStart = -1;
      }
      // Integer stepping scales the source without division: a device column uses up xNumerator,
      // and the source moves on by xStep whenever the remainder falls below 1. With numerator 1,
      // denominator 2 and a starting remainder of 2, the first column leaves 1 and stays on the
      // sample; the second leaves 0, refills to 2 and advances, so one sample covers two columns.
      rem -= st.xNumerator;
      while (rem < 1) {
        rem += st.xDenominator;
        off += st.xStep;
      }
    }
    // A run that reaches the right edge has met no zero sample to end it, so it is drawn here.
    if (runStart >= 0 && result == DL_OK) result = s.DLFillSpan(r, (int32_t)y, (int32_t)runStart, (int32_t)x1);
  }
  // Failures inside the loop leave it through result rather than returning, so the renderer is
  // released on those paths as well.
  CoreRefRelease(r);
  return result;
}
