/*
 * Allocates and zeroes the state record, resets the graphics parameters, and starts and ends the
 * layers a job draws with. Line settings and the growable dash array sit in the state's line
 * record, which PDIGStateInit builds and PDIRinitgraphics returns to its defaults by way of
 * PDIRsetdash. PDIRprolog sets up path storage, pools and fill data; PDIRepilog takes the job's
 * resources down again in an order their dependence dictates. The dash array is separate from that
 * pair: PDIGStateTerm frees it, and must do so before PDIDestroyState frees the record that points
 * to it.
 */
#include "core/pdi/pdigstate.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdifill.h"
#include "core/pdi/pdifillfast.h"
#include "core/pdi/pdimem.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/imgrec.h"
#include "core/state/pdimatrix.h"

namespace {
// Also the smallest capacity an allocated array may have, since the reset clears this many entries
// without looking at the capacity.
constexpr int32_t kDashStep = 50;
}

PDIState* PDICreateState(PMContext* memory) {
  auto* s = static_cast<PDIState*>(PDIAlloc(memory, sizeof(PDIState), PM_CLASS_GRAPHICS, PM_HERE));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(PDIState));
  s->memory = memory;
  s->contextKind = 1;
  s->constantAlpha = 1.0f;
  s->device.defaultMatrix = PDIMatrix{1, 0, 0, 1, 0, 0, 0};
  s->device.pageFormat = DL_FORMAT_NONE;
  s->device.currentFormat = DL_FORMAT_NONE;
  return s;
}

void PDIDestroyState(PDIState* s) {
  if (s) CoreFree(s);
}

// Clears the line record without freeing an earlier dash array, so a state used before needs
// PDIGStateTerm first. If the allocation fails, matrix, path and clip are not reset either.
void PDIGStateInit(PDIState* s) {
  std::memset(&s->line, 0, sizeof(s->line));
  s->line.dashArray =
      static_cast<PDIDashEntry*>(PDIAlloc(s->memory, sizeof(PDIDashEntry) * kDashStep, PM_CLASS_GRAPHICS, PM_HERE));
  if (!s->line.dashArray) return;
  s->line.dashCapacity = kDashStep;
  PDIRinitgraphics(s);
}

void PDIGStateTerm(PDIState* s) {
  if (s->line.dashArray) CoreFree(s->line.dashArray);
  s->line.dashArray = nullptr;
  s->line.dashCount = 0;
  s->line.dashCapacity = 0;
}

void PDIRinitgraphics(PDIState* s) {
  // The array may have grown beyond 50 entries; only the first 50 are cleared
  // and the capacity word follows the reset pattern.
  if (s->line.dashArray) std::memset(s->line.dashArray, 0, sizeof(PDIDashEntry) * kDashStep);
  if (s->line.dashCapacity < kDashStep) s->line.dashCapacity = kDashStep;
  PDIRinitmatrix(s);
  if (s->path.pointBase) PDIRnewpath(s);
  PDIRinitclip(s);
  s->line.lineWidth = 1.0f;
  if (s->line.dashArray) s->line.dashArray[0].word = 0;
  s->line.lineJoin = 0;
  PDIRsetdash(s, 0.0f, 0, nullptr, 0);
  s->line.miterLimit = 10.0f;
  s->line.flatness = 1.0f;
  s->pixelRule = s->contextKind == 1 ? 0 : 1;
  s->scanAdjust[0] = s->scanAdjust[1] = 0;
}

PDIStatus PDIRsetdash(PDIState* s, float phase, int32_t count, const PDIDashEntry* entries, int32_t flag) {
  PDILineState& l = s->line;
  if (count < 0) count = 0;
  // PDIRinitgraphics can raise the capacity while the array is null, so the pointer is tested too,
  // and then even a count of 0 allocates. Growth goes in steps of 50: capacity 50 and count 120
  // give 150.
  if (count > l.dashCapacity || !l.dashArray) {
    // Counts come from markup: refuse capacities whose byte size overflows,
    // and keep the whole old pattern when the array cannot grow.
    int64_t cap = int64_t(l.dashCapacity) + (int64_t(count) - l.dashCapacity - 1) / kDashStep * kDashStep + kDashStep;
    if (count <= l.dashCapacity) cap = l.dashCapacity > 0 ? l.dashCapacity : kDashStep;
    if (cap > std::numeric_limits<int32_t>::max() / int64_t(sizeof(PDIDashEntry))) return 10;
    size_t bytes = size_t(cap) * sizeof(PDIDashEntry);
    void* grown = PDIArrayRealloc(s->memory, l.dashArray, bytes, PM_HERE);
    if (!grown) return 10;
    std::memset(grown, 0, bytes);
    l.dashArray = static_cast<PDIDashEntry*>(grown);
    l.dashCapacity = int32_t(cap);
  }
  l.dashFlag = flag;
  l.dashCount = count;
  float sum = 0.0f;
  if (entries) {
    for (int32_t i = 0; i < count; ++i) {
      l.dashArray[i] = entries[i];
      sum += entries[i].length;
    }
  }
  if (count & 1) sum = sum * 2.0f;  // an overflow gives infinity of the same sign
  l.dashLength = sum;
  // Brings the phase into one period, starting from zero. Lengths 3, 1, 2 are an odd pattern with
  // period 12, so phase 29 becomes 5 and phase -5 becomes 7. A zero or non-finite sum has no
  // usable period and gives phase 0.
  if (sum != 0.0f && count != 0 && std::isfinite(sum) && std::isfinite(phase)) {
    float p = phase - std::trunc(phase / sum) * sum;
    if (p < 0) p += sum;
    l.dashPhase = p;
  } else {
    l.dashPhase = 0.0f;
  }
  l.dashPosition = 0;
  return 0;
}

// Lends the state's own array rather than a copy: read the entries before the next PDIRsetdash or
// PDIGStateTerm.
void PDIRcurrentdash(PDIState* s, PDIDashView* out) {
  out->phase = s->line.dashPhase;
  out->count = s->line.dashCount;
  out->length = s->line.dashLength;
  out->flag = s->line.dashFlag;
  out->entries = s->line.dashArray;
}

void PDIRsetPixelRule(PDIState* s, int32_t rule) { s->pixelRule = rule; }
int32_t PDIRcurrentPixelRule(PDIState* s) { return s->pixelRule; }

void PDISetScanAdjust(PDIState* s, int32_t first, int32_t second) {
  s->scanAdjust[0] = first;
  s->scanAdjust[1] = second;
}

// A non-null result carries a reference of its own, which the caller must release.
DLDevice* PDIGetPageDevice(PDIState* s) {
  if (s->pageDevice) CoreRefAddRef(s->pageDevice);
  return s->pageDevice;
}

void PDISetPageDevice(PDIState* s, DLDevice* device) {
  DLDevice* old = s->pageDevice;
  s->pageDevice = device;
  // Taken before the old reference is dropped, so setting the device already in place cannot
  // destroy it.
  if (device) CoreRefAddRef(device);
  if (old) CoreRefRelease(old);
}

PDIStatus PDIRprolog(PDIState* s, int32_t initialCapacity, int32_t options, PDIDeviceCreatedProc callback) {
  s->deviceCreated = callback;
  s->smallTable = (options >> 2) & 1;
  // The cache is overwritten without being released, as is pageDevice further down, so PDIRepilog
  // must have ended the previous job.
  std::memset(&s->clipCache, 0, sizeof(s->clipCache));
  PDIEndDevice(s, 0);
  if (PDIRinitPath(s) != 0) return 10;
  if (PDIStatus rc = PDIPathStorageInit(s, initialCapacity)) {
    PDIPathStorageTerm(s);
    return rc;
  }
  PDIRnewpath(s);
  // One use of the process-wide pools; without them the layer runs on heap
  // fallbacks, so a failed set-up is not fatal.
  PDIMemInit(s->memory);
  s->clipList = nullptr;
  if (PDIStatus rc = PDIFillInit(s)) return rc;
  s->pageDevice = nullptr;
  return 0;
}

// Has no effect until path storage has slots. The handler is given s, so it must be unregistered
// before the state is freed.
void PDIRegisterReclaimHandlers(PDIState* s) {
  if (!s->path.slots || s->path.reclaimRegistered) return;
  PMRegisterReclaimHandler(s->memory, s->memory->slotPath, PDIPathReclaim, s);
  s->path.reclaimRegistered = 1;
}

void PDIUnregisterReclaimHandlers(PDIState* s) {
  if (!s->path.reclaimRegistered) return;
  PMUnregisterReclaimHandler(s->memory, s->memory->slotPath);
  s->path.reclaimRegistered = 0;
}

void PDIRepilog(PDIState* s) {
  PDIClipCacheFree(s);
  PDISetPageDevice(s, nullptr);
  // The clip list's polygons come from the pools the last use gives back.
  PDIPathTerm(s);
  PDIPathStorageTerm(s);
  PDIFillTerm(s);
  PDIEndDevice(s, 1);
  IMGSetThresholds(s, -1, nullptr, nullptr);
}
