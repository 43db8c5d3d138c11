// Span runs: the fillers hand over one span at a time, top row first and left
// to right; spans of consecutive rows whose ends move by one step, or by two
// adjacent steps, are kept as a run and reach the device as one trapezoid
// run with carry bits, one rectangle, or span by span.
#include <algorithm>
#include <cstring>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdifillint.h"

namespace pdifill {

int32_t DeviceSpan(PDIState* s, int32_t x0, int32_t y, int32_t x1) {
  const PDIStatus r = PDIDeviceFillSpan(s, x0, y, x1);
  return r == DL_NO_MEMORY ? 9 : r;
}

int32_t DeviceRect(PDIState* s, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  return PDIDeviceFillRect(s, y0, y1, x0, x1);
}

}  // namespace pdifill

namespace {

constexpr int32_t kBitBytes = 64;

// Steps beyond this cannot be told apart from a refusal and never merge.
constexpr int64_t kStepLimit = 1 << 28;

bool StepsFit(int32_t step) { return step >= -127 && step <= 126; }

// A coordinate less the device origin, kept within 32 bits.
int32_t Less(int32_t v, int32_t origin) {
  return int32_t(std::clamp<int64_t>(int64_t(v) - origin, INT32_MIN, INT32_MAX));
}

void Unlink(PDIEdgeTable* t, PDISpanRun* p) {
  if (p->next == p) {
    t->runCursor = t->lastRun = nullptr;
  } else {
    p->previous->next = p->next;
    p->next->previous = p->previous;
    if (t->lastRun == p) t->lastRun = p->previous;
    if (t->runCursor == p) t->runCursor = p->next;
  }
  p->next = p->previous = nullptr;
}

void LinkAfter(PDISpanRun* n, PDISpanRun* after) {
  if (!after) {
    n->next = n->previous = n;
    return;
  }
  n->previous = after;
  n->next = after->next;
  after->next->previous = n;
  after->next = n;
}

void Restart(PDIState* s, PDISpanRun* p, int32_t x0, int32_t y, int32_t x1) {
  std::memset(p->leftSteps, 0, kBitBytes);
  std::memset(p->rightSteps, 0, kBitBytes);
  p->leftWrite = p->rightWrite = 0;
  p->leftStart = p->leftNow = x0;
  p->rightStart = p->rightNow = x1;
  p->leftStep = p->leftAlternative = p->leftState = 0;
  p->rightStep = p->rightAlternative = p->rightState = 0;
  p->rows = 1;
  p->firstRow = p->lastRow = y;
  p->bitIndex = (y - s->device.originY) & 7;
}

// Records one end's step; false when the run cannot take it.
bool TakeStep(int64_t d, int32_t& step, int32_t& alternative, int32_t& state, bool& bit) {
  bit = false;
  if (d < -kStepLimit || d > kStepLimit) return false;
  const int32_t v = int32_t(d);
  if (state == 0) {
    step = v;
    state = 1;
    return true;
  }
  if (v == step) return true;
  if (state == 1) {
    if (v != step + 1 && v != step - 1) return false;
    alternative = v;
    state = 2;
    bit = true;
    return true;
  }
  if (v != alternative) return false;
  bit = true;
  return true;
}

// Inverts the written bytes of one end's bit set when its alternative is the
// smaller step, so that a set bit always adds one pixel; returns the step to
// pass and the bits (none unless two steps were seen).
const uint8_t* CarryBits(const PDISpanRun* p, uint8_t* bits, int32_t write, int32_t step, int32_t alternative,
                         int32_t state, int32_t* passed) {
  *passed = step;
  if (state != 2) return nullptr;
  if (alternative < step) {
    int32_t last = p->bitIndex == 0 ? write - 1 : write;
    for (int32_t i = 0; i <= last && i < kBitBytes; ++i) bits[i] = uint8_t(~bits[i]);
    *passed = step - 1;
  }
  return bits;
}

}  // namespace

PDISpanRun* PDISpanRunNew(PDIState* s, int32_t x0, int32_t y, int32_t x1, PDISpanRun* after) {
  auto* p = static_cast<PDISpanRun*>(PDIArenaAlloc(s->memory, sizeof(PDISpanRun)));
  if (!p) return nullptr;
  p->leftSteps = static_cast<uint8_t*>(PDINodeAlloc(s->memory, kBitBytes));
  p->rightSteps = p->leftSteps ? static_cast<uint8_t*>(PDINodeAlloc(s->memory, kBitBytes)) : nullptr;
  if (!p->rightSteps) {
    PDINodeFree(p->leftSteps);
    PDIArenaFree(p, sizeof(PDISpanRun));
    return nullptr;
  }
  Restart(s, p, x0, y, x1);
  LinkAfter(p, after);
  return p;
}

void PDISpanRunFree(PDISpanRun* p) {
  if (!p) return;
  PDINodeFree(p->leftSteps);
  PDINodeFree(p->rightSteps);
  PDIArenaFree(p, sizeof(PDISpanRun));
}

int32_t PDISpanRunFlush(PDIState* s, PDISpanRun* p) {
  DLDevice* d = s->device.device;
  const int32_t ox = s->device.originX, oy = s->device.originY;
  const int32_t startBit = (p->firstRow - oy) & 7;
  if (p->rows >= 2 && StepsFit(p->leftStep) && StepsFit(p->rightStep) && d && d->operations.DLFillTrapezoids) {
    if (p->leftState == 1 && p->rightState == 1 && p->leftStep == 0 && p->rightStep == 0)
      return pdifill::DeviceRect(s, p->firstRow, p->lastRow, p->leftStart, p->rightStart) ? 9 : 0;
    int32_t dl = 0, dr = 0;
    const uint8_t* lb = CarryBits(p, p->leftSteps, p->leftWrite, p->leftStep, p->leftAlternative, p->leftState, &dl);
    const uint8_t* rb =
        CarryBits(p, p->rightSteps, p->rightWrite, p->rightStep, p->rightAlternative, p->rightState, &dr);
    // Bits below the run's first step belong to no row; inverted ones are cleared.
    const uint8_t below = uint8_t((1u << startBit) - 1);
    if (lb) p->leftSteps[0] &= uint8_t(~below);
    if (rb) p->rightSteps[0] &= uint8_t(~below);
    d->operations.DLFillTrapezoids(d, Less(p->firstRow, oy), Less(p->leftStart, ox), Less(p->rightStart, ox),
                                   p->rows, dl, dr, lb, rb);
    return 0;
  }
  int64_t a = p->leftStart, b = p->rightStart;
  int32_t byte = 0, bit = startBit;
  for (int32_t y = p->firstRow;; ++y) {
    int32_t r = pdifill::DeviceSpan(s, int32_t(a), y, int32_t(b));
    if (r) return r;
    if (y == p->lastRow) break;
    a += (p->leftSteps[byte] >> bit & 1) ? p->leftAlternative : p->leftStep;
    b += (p->rightSteps[byte] >> bit & 1) ? p->rightAlternative : p->rightStep;
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
  }
  return 0;
}

int32_t PDIFillEmitSpans(PDIState* s, int32_t x0, int32_t y, int32_t x1, PDIEdgeTable* t) {
  if (x1 < x0) return 0;
  if (!(s->device.frameFlags & 1) || !t) return pdifill::DeviceSpan(s, x0, y, x1);
  PDISpanRun* p = t->runCursor;
  while (p) {
    if (p->lastRow == y - 1) {
      if (int64_t(x0) > int64_t(p->rightNow) + 1 || x1 < p->leftNow) {
        if (x1 < p->leftNow && (p != t->lastRun || x1 < p->next->leftNow)) {
          // Left of a run that a later span of this row may still continue.
          if (!PDISpanRunNew(s, x0, y, x1, p->previous)) return pdifill::DeviceSpan(s, x0, y, x1);
          return 0;
        }
        PDISpanRun* next = p->next == p ? nullptr : p->next;
        int32_t r = PDISpanRunFlush(s, p);
        Unlink(t, p);
        PDISpanRunFree(p);
        if (r) return r;
        p = next;
        continue;
      }
      int32_t r = 0;
      bool lbit = false, rbit = false;
      bool ok = p->rows < PDI_RUN_MAX_ROWS;
      if (ok) {
        // Both ends are tried on copies so that a refusal leaves the run whole.
        int32_t ls = p->leftStep, la = p->leftAlternative, lst = p->leftState;
        int32_t rs = p->rightStep, ra = p->rightAlternative, rst = p->rightState;
        ok = TakeStep(int64_t(x0) - p->leftNow, ls, la, lst, lbit) && TakeStep(int64_t(x1) - p->rightNow, rs, ra, rst, rbit);
        if (ok) {
          p->leftStep = ls, p->leftAlternative = la, p->leftState = lst;
          p->rightStep = rs, p->rightAlternative = ra, p->rightState = rst;
        }
      }
      if (!ok) {
        r = PDISpanRunFlush(s, p);
        Restart(s, p, x0, y, x1);
      } else {
        if (lbit) p->leftSteps[p->leftWrite] |= uint8_t(1u << p->bitIndex);
        if (rbit) p->rightSteps[p->rightWrite] |= uint8_t(1u << p->bitIndex);
        if (++p->bitIndex == 8) {
          p->bitIndex = 0;
          ++p->leftWrite;
          ++p->rightWrite;
        }
        p->leftNow = x0;
        p->rightNow = x1;
        p->lastRow = y;
        ++p->rows;
      }
      t->runCursor = p->next;
      return r;
    }
    if (p->lastRow == y) {
      if (x0 >= p->leftNow && x1 <= p->rightNow) {
        t->runCursor = p->next;
        return 0;
      }
      PDISpanRun* q = p->previous;
      if (q != p && q->lastRow == y && x0 >= q->leftNow && x1 <= q->rightNow) return 0;
      if (p->rows == 1 && int64_t(x0) <= int64_t(p->rightNow) + 1 && int64_t(x1) >= int64_t(p->leftNow) - 1) {
        if (x0 < p->leftNow) p->leftStart = p->leftNow = x0;
        if (x1 > p->rightNow) p->rightStart = p->rightNow = x1;
        t->runCursor = p->next;
        return 0;
      }
      if (q != p && q == t->lastRun && x1 > q->rightNow) {
        PDISpanRun* n = PDISpanRunNew(s, x0, y, x1, q);
        if (!n) return pdifill::DeviceSpan(s, x0, y, x1);
        t->lastRun = n;
        return 0;
      }
      if (x0 < p->leftNow) {
        if (!PDISpanRunNew(s, x0, y, x1, p->previous)) return pdifill::DeviceSpan(s, x0, y, x1);
        return 0;
      }
      PDISpanRun* n = PDISpanRunNew(s, x0, y, x1, p);
      if (!n) return pdifill::DeviceSpan(s, x0, y, x1);
      if (t->lastRun == p) t->lastRun = n;
      t->runCursor = n->next;
      return 0;
    }
    // Older than the row above: it can take no more rows.
    PDISpanRun* next = p->next == p ? nullptr : p->next;
    int32_t r = PDISpanRunFlush(s, p);
    Unlink(t, p);
    PDISpanRunFree(p);
    if (r) return r;
    p = next;
  }
  PDISpanRun* n = PDISpanRunNew(s, x0, y, x1, nullptr);
  if (!n) return pdifill::DeviceSpan(s, x0, y, x1);
  t->runCursor = t->lastRun = n;
  return 0;
}
