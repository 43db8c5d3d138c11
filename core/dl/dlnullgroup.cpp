// The null-group device.
#include "core/dl/dlnullgroup.h"

namespace {

// Counts the groups begun inside a swallowed group, so that only the end matching the swallowed
// group itself releases this device and returns the parent. Drawing calls fall through to the null
// slots, while clips are still stacked.
DLDevice* NullGroupBegin(DLDevice* d, const DLGroupParams*) {
  reinterpret_cast<DLNullGroup*>(d)->depth++;
  return d;
}

DLDevice* NullGroupEnd(DLDevice* d) {
  DLNullGroup* g = reinterpret_cast<DLNullGroup*>(d);
  if (g->depth > 0) {
    g->depth--;
    return d;
  }
  // The parent is read first because the release can free g. The parent must outlive this device,
  // which holds no reference to it.
  DLDevice* parent = g->parent;
  CoreRefRelease(d);
  return parent;
}

// Accepts every clip, whatever it was derived from.
DLStatus NullGroupPushClip(DLDevice* d, DLClip* clip) {
  if (clip->parent) {
    if (d->clipTop) CoreRefRelease(d->clipTop);
  } else {
    clip->parent = d->clipTop;
  }
  d->clipTop = clip;
  return DL_OK;
}

}  // namespace

DLDevice* DLNullGroupCreate(DLDevice* parent, DLColorFormat colorFormat) {
  DLNullGroup* g = static_cast<DLNullGroup*>(
      PMAlloc(parent->memory, sizeof(DLNullGroup), PM_CLASS_DISPLAY, PM_HERE));
  if (!g) return nullptr;
  DLNullDeviceInit(parent->owner, &g->device, colorFormat, parent->memory);
  g->device.type = DL_DEVICE_NULL_GROUP;
  g->device.operations.DLBeginGroup = NullGroupBegin;
  g->device.operations.DLEndGroup = NullGroupEnd;
  g->device.operations.DLPushClip = NullGroupPushClip;
  g->device.operations.DLPopClip = DLDevicePopClip;
  g->parent = parent;
  g->depth = 0;
  return &g->device;
}
