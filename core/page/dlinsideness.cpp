// The insideness device: every filled rectangle, span and trapezoid run is
// tested against one device point; a hit raises the owner's interrupt so that
// the drawing of the current element stops.
#include "core/page/dlprobe.h"
#include "core/page/dlrows.h"
#include "core/render/dlrender.h"
#include "core/state/pdistate.h"

namespace {

// Answers whether drawing covers a chosen device point, without producing pixels. The rectangle,
// span and trapezoid slots compare their shape with the point and end in Finish, which keeps the
// hit in the device and interrupts the owner. No test clears a hit, so it has to be reset before
// the device is used for another question. DLProbeBaseSlots supplies the slot table that this
// device and the hatch device start from before adding their own fills.
DLStatus ProbeQuery(DLDevice*, int32_t, void*, void*) { return DL_BAD_ARGUMENT; }
DLStatus ProbeFillMask(DLDevice* d, DLBitmap* bitmap, int32_t x, int32_t y) {
  return DLRenderSkipObject(d, bitmap, x, y);
}
DLStatus ProbeFillRaster(DLDevice* d, DLImage* image) { return DLRenderSkipObject(d, image); }
DLStatus ProbeSetScreens(DLDevice* d, int32_t count, DLScreen** screens) {
  return DLRenderReleaseScreens(d, count, screens);
}

DLInsideness* Self(DLDevice* d) { return reinterpret_cast<DLInsideness*>(d); }

// Every fill ends here: once a hit was found, now or earlier, the owner is told.
DLStatus Finish(DLInsideness* p, bool hit) {
  if (hit) p->hit = 1;
  if (p->hit && p->device.owner) PDISetInterrupt(static_cast<PDIState*>(p->device.owner));
  return DL_OK;
}

DLStatus TestRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  DLInsideness* p = Self(d);
  // Both ends are inclusive, so a point on the last row or column counts. With anyHit set, the
  // position does not matter and even an empty rectangle is a hit.
  const bool hit = p->anyHit || (x0 <= p->pointX && p->pointX <= x1 && y0 <= p->pointY && p->pointY <= y1);
  return Finish(p, hit);
}

DLStatus TestSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) {
  DLInsideness* p = Self(d);
  return Finish(p, p->anyHit || (y == p->pointY && x0 <= p->pointX && p->pointX <= x1));
}

DLStatus TestRun(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0, int32_t dx1,
                 const uint8_t* leftCarry, const uint8_t* rightCarry) {
  DLInsideness* p = Self(d);
  bool hit = p->anyHit != 0;
  if (!hit) {
    DLWalkRunRows(y, x0, x1, rows, dx0, dx1, leftCarry, rightCarry, [&](int64_t row, int64_t a, int64_t b) {
      // Only the point's own row can decide. The callback asks for more rows while they lie above
      // the point: for point row 12 and a run starting at 10, rows 10 and 11 return true, and row
      // 12 is tested and ends the walk.
      if (row == p->pointY) hit = a <= p->pointX && p->pointX <= b;
      return !hit && row < p->pointY;
    });
  }
  return Finish(p, hit);
}

}  // namespace

DLDeviceSlots DLProbeBaseSlots() {
  // The table is returned by value, so a device can replace entries in its copy without affecting
  // the shared null slots.
  DLDeviceSlots s = DLNullSlots;
  s.DLSetScreens = ProbeSetScreens;
  s.DLFillMask = ProbeFillMask;
  s.DLFillRaster = ProbeFillRaster;
  s.DLQuery = ProbeQuery;
  s.DLReserved = DLDeviceUnsupported;
  s.DLSetParams = DLDeviceUnsupported;
  return s;
}

DLDevice* DLInsidenessCreate(PDIState* owner, DLColorFormat colorFormat, PMContext* memory) {
  auto* p = static_cast<DLInsideness*>(PMAlloc(memory, sizeof(DLInsideness), PM_CLASS_DISPLAY, PM_HERE));
  if (!p) return nullptr;
  DLNullDeviceInit(owner, &p->device, colorFormat, memory);
  p->device.type = DL_DEVICE_INSIDENESS;
  p->device.operations = DLProbeBaseSlots();
  p->device.operations.DLFillRect = TestRect;
  p->device.operations.DLFillSpan = TestSpan;
  p->device.operations.DLFillTrapezoids = TestRun;
  // The point starts at (0, 0) with no hit; the real point has to be set before anything is drawn.
  p->pointX = p->pointY = p->anyHit = p->hit = 0;
  return &p->device;
}
