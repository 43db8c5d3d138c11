// Clip operators, bounding boxes, path save with the clip list, and the
// solid colour.
#include "core/pdi/pdiops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"

namespace {

// The device box of the clip in force: its bounds, narrowed by its polygon's
// box. False when there is no clip or it encloses nothing.
bool ClipBox(PDIState* s, PDIBox* out) {
  const PDIClip* c = s->clipList;
  if (!c || c->allClipped) return false;
  PDIBox b = c->bounds;
  if (const PDIPoly* p = c->polygon) {
    b.x0 = std::max(b.x0, p->x0);
    b.y0 = std::max(b.y0, p->y0);
    b.x1 = std::min(b.x1, p->x1);
    b.y1 = std::min(b.y1, p->y1);
  }
  *out = b;
  return true;
}

// In context kind 6, a box less than 0.001 wide or high counts as degenerate and the callers treat
// it as no usable clip; other kinds accept it.
bool Thin(PDIState* s, const PDIBox& b) {
  return s->contextKind == 6 && (std::fabs(b.x0 - b.x1) < 0.001f || std::fabs(b.y0 - b.y1) < 0.001f);
}

void Out(const PDIBox& b, float* x0, float* y0, float* x1, float* y1) {
  *x0 = b.x0;
  *y0 = b.y0;
  *x1 = b.x1;
  *y1 = b.y1;
}

}  // namespace

PDIStatus PDIRinitclip(PDIState* s) {
  PDIPath& p = s->path;
  if (!p.slots || !p.pointBase) return 12;
  // Room for a five-point rectangle path.
  if (p.end + 4 >= p.pointLast || p.tagNext + 4 >= p.tagLast) {
    if (PDIPathStorageGrow(s, 5) != 0) return 10;
  }
  // The entry in force makes way for the page rectangle; clips saved below it stay on the list.
  PDIClipPop(s, &s->clipList);
  const PDIDeviceState& b = s->device;
  // The bounds are inclusive: origin 0 and width 612 give x1 = 611. The sum is taken in 64 bits
  // and capped because origin plus width can pass INT32_MAX.
  const int64_t x1 = int64_t(b.originX) + b.pageWidth - 1;
  const int64_t y1 = int64_t(b.originY) + b.pageHeight - 1;
  PDIClip* c = PDIClipNew(s->memory, b.originX, b.originY, int32_t(std::min<int64_t>(x1, INT32_MAX)),
                          int32_t(std::min<int64_t>(y1, INT32_MAX)));
  if (!c) return 10;
  c->shape = 1;
  PDIClipPush(c, &s->clipList);
  return 0;
}

PDIStatus PDIRclipsave(PDIState* s) {
  int32_t n = 0;
  // A list of 50 may still grow to 51, while one already at 51 is refused with 10. An empty list
  // falls through the loop and gets 13.
  for (const PDIClip* c = s->clipList; c; c = c->next)
    if (++n >= PDI_CLIP_SAVE_LIMIT) return 10;
  if (!s->clipList) return 13;
  PDIClip* copy = PDIClipCopy(s, s->clipList);
  if (!copy) return 10;
  PDIClipPush(copy, &s->clipList);
  return 0;
}

PDIStatus PDIRcliprestore(PDIState* s, const PDIPathSaveRecord* record) {
  PDIClipPop(s, &s->clipList);
  // When the pop empties the list, the clip held by the save record is copied in, so the record
  // keeps its own.
  if (s->clipList || !record || !record->clip) return 0;
  PDIClip* copy = PDIClipCopy(s, record->clip);
  if (!copy) return 10;
  PDIClipPush(copy, &s->clipList);
  return 0;
}

PDIStatus PDIRclipbboxds(PDIState* s, float* x0, float* y0, float* x1, float* y1) {
  PDIBox b{};
  if (!ClipBox(s, &b) || Thin(s, b)) return 13;
  Out(b, x0, y0, x1, y1);
  return 0;
}

// The box goes through the inverse CTM, so under rotation the result is the upright box round the
// mapped corners and can exceed the clip. Thin boxes pass here, and a missing clip gives 3, not
// 13.
PDIStatus PDIRclipbbox(PDIState* s, float* x0, float* y0, float* x1, float* y1) {
  PDIBox b{};
  if (!ClipBox(s, &b)) return 3;
  PDIPathPoint mn{b.x0, b.y0}, mx{b.x1, b.y1};
  if (PDIStatus rc = PDITransformBox(s, 1, &mn, &mx)) return rc;
  Out(PDIBox{mn.x, mn.y, mx.x, mx.y}, x0, y0, x1, y1);
  return 0;
}

PDIStatus PDIRpathbbox(PDIState* s, float* x0, float* y0, float* x1, float* y1, int32_t preferPath) {
  PDIBox clip{};
  const bool usable = ClipBox(s, &clip) && !Thin(s, clip);
  const bool hasPath = s->path.end != s->path.first;
  PDIBox path{};
  if (hasPath) {
    PDIPathPoint mn{}, mx{};
    // A trailing moveto is left out, so a path of a single moveto reports a zero box.
    PDIPathBounds(s, &mn, &mx, nullptr, 0);
    path = PDIBox{mn.x, mn.y, mx.x, mx.y};
  }
  if (!usable) {
    if (!hasPath) return 13;
    Out(path, x0, y0, x1, y1);
    return 0;
  }
  if (!hasPath) {
    Out(clip, x0, y0, x1, y1);
    return 0;
  }
  PDIBox r{};
  r.x1 = std::min(clip.x1, path.x1);
  r.y1 = std::min(clip.y1, path.y1);
  // Capping the low edge at the high edge makes disjoint boxes collapse: clip 0..100 and path
  // 150..200 give x1 = 100 and x0 = min(100, 150) = 100. The equality test below then falls back
  // to one of the two inputs.
  r.x0 = std::min(r.x1, std::max(clip.x0, path.x0));
  r.y0 = std::min(r.y1, std::max(clip.y0, path.y0));
  if (r.x0 != r.x1 && r.y0 != r.y1)
    Out(r, x0, y0, x1, y1);
  else
    Out(preferPath ? path : clip, x0, y0, x1, y1);
  return 0;
}

void PDIPathRestoreKeepClip(PDIState* s, PDIPathSaveRecord* record) {
  if (!record) return;
  PDIPathRestore(s, record);
  // The restore handed the record's list to the state and cleared the field; a fresh copy lets the
  // same record be restored again.
  record->clip = PDIClipListCopy(s, s->clipList);
}

PDIStatus PDIRsetColor(PDIState* s, const uint8_t* colour, int32_t releasePattern) {
  if (!s || !colour) return 9;
  if (!s->device.device) PDICreateDevice(s);
  DLDevice* d = s->device.device;
  const DLColorFormat f = s->device.currentFormat;
  if (!d || f == DL_FORMAT_NONE) return 9;
  // A one-component format spreads its byte over the whole array; wider ones copy n bytes and
  // leave zeros, so n must not exceed 16.
  uint8_t values[16] = {};
  const int32_t n = DLFormatComponents(f);
  if (n == 1)
    std::memset(values, colour[0], sizeof(values));
  else
    std::memcpy(values, colour, size_t(n));
  const DLStatus rc =
      releasePattern ? d->operations.DLSetColor(d, values) : d->operations.DLSetColorKeepPattern(d, values);
  return rc != DL_OK ? 9 : 0;
}
