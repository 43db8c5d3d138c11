// The hatch device: samples the drawing along horizontal hatch lines and
// records, for every sampled row, the columns drawn on it. Colour and
// pattern settings go on to a target device.
#include <cmath>

#include "core/page/dlprobe.h"
#include "core/page/dlrows.h"

namespace {

// Builds a table of column ranges, keyed by device row, out of whatever shapes are filled on the
// device. The rectangle, span and trapezoid slots break their shape into rows and pass them to
// Record, which keeps the rows a hatch line crosses and joins touching ranges. Colour, pattern,
// ROP and paint-mode calls bypass the table and go to the target, or do nothing when it is null.
// Creation leaves the spacing, the table and its capacity empty, so these must be set before
// drawing or Record refuses all input.
DLHatch* Self(DLDevice* d) { return reinterpret_cast<DLHatch*>(d); }
DLDevice* Target(DLDevice* d) { return Self(d)->target; }

DLStatus SetColor(DLDevice* d, const uint8_t* colour) {
  DLDevice* t = Target(d);
  return t ? t->operations.DLSetColor(t, colour) : DL_OK;
}
DLStatus SetColorRamp(DLDevice* d, int32_t x0, int32_t y0, const int32_t* dx, const int32_t* dy,
                      const uint8_t* base) {
  DLDevice* t = Target(d);
  return t ? t->operations.DLSetColorRamp(t, x0, y0, dx, dy, base) : DL_OK;
}
DLStatus SetPattern(DLDevice* d, DLBrushTile* pattern) {
  DLDevice* t = Target(d);
  if (t) return t->operations.DLSetPattern(t, pattern);
  // The reference handed in is ours to drop when nobody takes it.
  CoreRefReleaseIf(pattern);
  return DL_OK;
}
DLStatus SetPatternOrigin(DLDevice* d, int32_t x, int32_t y) {
  DLDevice* t = Target(d);
  return t ? t->operations.DLSetPatternOrigin(t, x, y) : DL_OK;
}
DLStatus SetColorKeepPattern(DLDevice* d, const uint8_t* colour) {
  DLDevice* t = Target(d);
  return t ? t->operations.DLSetColorKeepPattern(t, colour) : DL_OK;
}
DLStatus SetROP(DLDevice* d, uint8_t rop) {
  DLDevice* t = Target(d);
  if (!t || t->rop == rop) return DL_OK;
  // The new value is stored in the target before its slot runs, so a repeated setting stops at the
  // comparison above.
  t->rop = rop;
  return t->operations.DLSetROP(t, rop);
}
DLStatus SetPaintMode(DLDevice* d, int32_t mode) {
  DLDevice* t = Target(d);
  if (!t || t->paintMode == mode) return DL_OK;
  t->paintMode = mode;
  return t->operations.DLSetPaintMode(t, mode);
}

// Records one drawn row segment when a hatch line falls within the row.
// False once nothing more can be recorded.
bool Record(DLHatch* h, int64_t y, int64_t x0, int64_t x1) {
  // The capacity counts the free entries left, not the size of the table. Once it is 0 even a
  // segment that could be merged is refused.
  if (h->capacity <= 0 || !h->records) return false;
  const float spacing = h->spacing;
  if (!(spacing > 0.0f) || !std::isfinite(spacing)) return false;
  const float fy = float(y);
  // A row is sampled when a multiple of the spacing lies above y - 0.5 and not beyond y + 0.5.
  // With spacing 2.5, row 7 gives floor(2.6) = 2 and floor(3.0) = 3, so it is sampled with offset
  // 3 * 2.5 - 7 = 0.5. Row 8 gives 3 both times and is skipped, which still returns true so that
  // the caller goes on.
  const float f = std::floor((fy - 0.5f) / spacing);
  const float g = std::floor((fy + 0.5f) / spacing);
  if (f == g) return true;
  const float offset = (f + 1.0f) * spacing - fy;
  for (DLHatchRecord* r = h->records; r < h->recordsEnd; ++r) {
    // The slack of one column also joins neighbours that do not overlap: 0..4 and 5..9 on the same
    // row become 0..9.
    if (r->y == y && r->x1 >= x0 - 1 && r->x0 <= x1 + 1) {
      if (x0 < r->x0) r->x0 = int32_t(x0);
      if (x1 > r->x1) r->x1 = int32_t(x1);
      r->offset = offset;
      return true;
    }
  }
  *h->recordsEnd++ = DLHatchRecord{int32_t(y), int32_t(x0), int32_t(x1), offset};
  h->capacity--;
  return h->capacity > 0;
}

DLStatus FillSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) {
  Record(Self(d), y, x0, x1);
  return DL_OK;
}

DLStatus FillRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // The 64-bit counter lets the loop end even when y1 is the largest 32-bit value. A false from
  // Record stops the rows early, yet the fill still reports success.
  for (int64_t y = y0; y <= y1; ++y)
    if (!Record(Self(d), y, x0, x1)) break;
  return DL_OK;
}

DLStatus FillRun(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0, int32_t dx1,
                 const uint8_t* leftCarry, const uint8_t* rightCarry) {
  DLHatch* h = Self(d);
  DLWalkRunRows(y, x0, x1, rows, dx0, dx1, leftCarry, rightCarry,
                [h](int64_t row, int64_t a, int64_t b) { return Record(h, row, a, b); });
  return DL_OK;
}

void Destroy(void* device, void*, void*, void*) {
  DLHatch* h = static_cast<DLHatch*>(device);
  // The table is freed with CoreFree, so it has to come from the matching allocator. The target is
  // not released here.
  if (h->records) CoreFree(h->records);
  h->records = h->recordsEnd = nullptr;
  DLDeviceFree(device);
}

}  // namespace

DLDevice* DLHatchCreate(PDIState* owner, DLColorFormat colorFormat, PMContext* memory, int32_t width,
                        int32_t height) {
  auto* h = static_cast<DLHatch*>(PMAlloc(memory, sizeof(DLHatch), PM_CLASS_DISPLAY, PM_HERE));
  if (!h) return nullptr;
  DLNullDeviceInit(owner, &h->device, colorFormat, memory);
  h->device.type = DL_DEVICE_HATCH;
  h->device.base.destroy = Destroy;
  DLDeviceSlots& s = h->device.operations;
  // The whole slot table is replaced, so the device's own slots have to be assigned after this
  // line.
  s = DLProbeBaseSlots();
  s.DLSetColor = SetColor;
  s.DLSetColorRamp = SetColorRamp;
  s.DLSetPattern = SetPattern;
  s.DLSetPatternOrigin = SetPatternOrigin;
  s.DLSetColorKeepPattern = SetColorKeepPattern;
  s.DLSetROP = SetROP;
  s.DLSetPaintMode = SetPaintMode;
  s.DLFillRect = FillRect;
  s.DLFillSpan = FillSpan;
  s.DLFillTrapezoids = FillRun;
  h->width = width;
  h->height = height;
  h->target = nullptr;
  h->spacing = 0.0f;
  h->capacity = 0;
  h->records = h->recordsEnd = nullptr;
  return &h->device;
}
