// The base (null) device, from which every other device starts, and the
// generic device routines: clip stack, reference release, format queries.
#include <cstring>

#include "core/dl/dl.h"

namespace {

// Supplies a device that draws nothing, plus the routines other devices build on. DLNullDeviceInit
// copies the DLNullSlots table into a device, after which a derived device replaces the entries it
// handles, as DLNullGroupCreate does. Setters that receive a counted object release it although
// they ignore it, because the call hands the reference over. The clip stack is a list linked
// through parent: the device holds one reference to the top, and each clip holds the one below.
// Format queries take their question and give their answer in the caller's record.
DLStatus NullEndPage(DLDevice*) { return DL_OK; }
DLStatus NullSetColor(DLDevice*, const uint8_t*) { return DL_OK; }
DLStatus NullSetColorRamp(DLDevice*, int32_t, int32_t, const int32_t*, const int32_t*,
                          const uint8_t*) {
  return DL_OK;
}
DLStatus NullSetPattern(DLDevice*, DLBrushTile* pattern) {
  CoreRefReleaseIf(pattern);
  return DL_OK;
}
DLStatus NullSetPatternOrigin(DLDevice*, int32_t, int32_t) { return DL_OK; }
// References are given up from the last screen to the first; the array itself is not freed.
DLStatus NullSetScreens(DLDevice*, int32_t count, DLScreen** screens) {
  if (screens) {
    for (int32_t i = count - 1; i >= 0; --i) CoreRefReleaseIf(screens[i]);
  }
  return DL_OK;
}
DLStatus NullSetROP(DLDevice*, uint8_t) { return DL_OK; }
DLStatus NullSetPaintMode(DLDevice*, int32_t) { return DL_OK; }
DLStatus NullFillMask(DLDevice*, DLBitmap* bitmap, int32_t, int32_t) {
  CoreRefReleaseIf(bitmap);
  return DL_OK;
}
DLStatus NullFillRect(DLDevice*, int32_t, int32_t, int32_t, int32_t) { return DL_OK; }
DLStatus NullFillTrapezoids(DLDevice*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            const uint8_t*, const uint8_t*) {
  return DL_OK;
}
DLStatus NullFillSpan(DLDevice*, int32_t, int32_t, int32_t) { return DL_OK; }
DLStatus NullFillRaster(DLDevice*, DLImage* image) {
  CoreRefReleaseIf(image);
  return DL_OK;
}
DLStatus NullSetObjectType(DLDevice*, int32_t, uint8_t) { return DL_OK; }
DLStatus NullReclaim(DLDevice*, int32_t) { return DL_NOTHING_RECLAIMED; }
DLStatus NullFillPage(DLDevice*) { return DL_OK; }
DLStatus NullGetRaster(DLDevice*, DLRaster*) { return DL_OK; }
uint32_t NullChecksum(DLDevice*) { return 0; }
int32_t NullQueryStats(DLDevice*, int32_t) { return 0; }
DLStatus NullSetColorSpace(DLDevice*, DLColorSpace* space) {
  CoreRefReleaseIf(space);
  return DL_OK;
}
DLStatus NullSetHalftone(DLDevice*, RMData* halftone) {
  CoreRefReleaseIf(halftone);
  return DL_OK;
}
DLStatus NullSetAlpha(DLDevice*, uint8_t) { return DL_OK; }
DLStatus NullSetOpacityMask(DLDevice* d, DLOpacityMask** masks, int32_t count, uint8_t) {
  return DLReleaseObjects(d, masks, count);
}
DLStatus NullSetKnockout(DLDevice*, int32_t) { return DL_OK; }
DLStatus NullSetBlendMode(DLDevice*, uint8_t) { return DL_OK; }
DLStatus NullReserved(DLDevice*) { return DL_OK; }
DLStatus NullSetParams(DLDevice*, int32_t, int32_t, int32_t) { return DL_OK; }

}  // namespace

// Entries are positional, so their order must follow the members of DLDeviceSlots. DLDeviceSelf
// stands twice because it is overloaded, and the type of each slot selects the overload.
extern const DLDeviceSlots DLNullSlots = {
    NullEndPage,
    NullSetColor,
    NullSetColorRamp,
    NullSetPattern,
    NullSetPatternOrigin,
    NullSetColor,  // DLSetColorKeepPattern
    NullSetScreens,
    DLDevicePushClip,
    DLDevicePopClip,
    NullSetROP,
    NullSetPaintMode,
    NullFillMask,
    NullFillRect,
    NullFillTrapezoids,
    NullFillSpan,
    NullFillRaster,
    NullSetObjectType,
    NullReclaim,
    NullFillPage,
    NullGetRaster,
    NullChecksum,
    DLNullQuery,
    NullQueryStats,
    NullSetColorSpace,
    NullSetHalftone,
    NullSetAlpha,
    NullSetOpacityMask,
    NullSetKnockout,
    NullSetBlendMode,
    DLDeviceSelf,
    DLDeviceSelf,
    NullReserved,
    NullSetParams,
};

void DLNullDeviceInit(void* owner, DLDevice* device, DLColorFormat colorFormat, PMContext* memory) {
  if (!device) return;
  // This one reference belongs to the creator; releasing it runs destroy.
  device->base.refCount = 1;
  device->base.destroy = DLDeviceFree;
  device->owner = owner;
  device->type = DL_DEVICE_NULL;
  device->colorFormat = colorFormat;
  device->memory = memory;
  device->rop = DL_ROP_DEFAULT;
  device->clipTop = nullptr;
  device->paintMode = 0;
  device->colorSpace = nullptr;
  device->params[0] = device->params[1] = device->params[2] = 0;
  // The table is copied by value, so replacing an entry later affects this device alone. Overrides
  // must come after this call, which would otherwise undo them.
  device->operations = DLNullSlots;
}

DLDevice* DLNullCreate(void* owner, DLColorFormat colorFormat, PMContext* memory) {
  DLDevice* d = static_cast<DLDevice*>(PMAlloc(memory, sizeof(DLDevice), PM_CLASS_DISPLAY, PM_HERE));
  if (!d) return nullptr;
  DLNullDeviceInit(owner, d, colorFormat, memory);
  return d;
}

void DLDeviceReleaseRefs(DLDevice* device) {
  if (device->colorSpace) {
    // A colour space already being destroyed has a count of 0.
    if (device->colorSpace->refCount > 0) CoreRefRelease(device->colorSpace);
    device->colorSpace = nullptr;
  }
  if (device->clipTop) {
    DLClip* top = device->clipTop;
    // Cleared before the release, so the device does not point at a clip the release may destroy.
    device->clipTop = nullptr;
    CoreRefRelease(top);
  }
}

// Frees the block at the device's own address, so a larger device type must keep its DLDevice as
// first member, as DLNullGroup does.
void DLDeviceFree(void* device, void*, void*, void*) {
  DLDevice* d = static_cast<DLDevice*>(device);
  DLDeviceReleaseRefs(d);
  CoreFree(d);
}

// Takes over the caller's reference to clip, even on refusal. With B on top of A, a clip without a
// parent or with parent B becomes the new top; one with parent A is released and the stack stays
// as it was.
DLStatus DLDevicePushClip(DLDevice* device, DLClip* clip) {
  if (clip->parent && clip->parent != device->clipTop) {
    CoreRefRelease(clip);
    return DL_CLIP_DERIVED;
  }
  if (clip->parent) {
    // The clip holds the old top through its parent already.
    CoreRefRelease(device->clipTop);
  } else {
    clip->parent = device->clipTop;  // the device's reference passes to the clip
  }
  device->clipTop = clip;
  return DL_OK;
}

DLStatus DLDevicePopClip(DLDevice* device) {
  DLClip* top = device->clipTop;
  if (!top) return DL_EMPTY;
  // The device needs its own reference to the parent before it lets go of the top: until now it
  // held the parent only through the top, which may be destroyed below.
  if (top->parent) CoreRefAddRef(top->parent);
  device->clipTop = top->parent;
  CoreRefRelease(top);
  return DL_OK;
}

DLStatus DLReleaseObjects(DLDevice*, DLOpacityMask** objects, int32_t count) {
  if (objects) {
    for (int32_t i = 0; i < count; ++i) CoreRefReleaseIf(objects[i]);
  }
  return DL_OK;
}

DLStatus DLNullQuery(DLDevice* device, int32_t kind, void* record, void*) {
  return DLQueryFormat(device->colorFormat, kind, record);
}

DLDevice* DLDeviceSelf(DLDevice* device) { return device; }
DLDevice* DLDeviceSelf(DLDevice* device, const DLGroupParams*) { return device; }
DLStatus DLDeviceUnsupported(DLDevice*) { return DL_UNSUPPORTED; }
DLStatus DLDeviceUnsupported(DLDevice*, int32_t, int32_t, int32_t) { return DL_UNSUPPORTED; }

// ---------------------------------------------------------------------------
// Format queries

DLStatus DLQueryFormat(DLColorFormat format, int32_t kind, void* record) {
  if (format == DL_FORMAT_NONE) return DL_BAD_ARGUMENT;
  switch (kind) {
    case 7: {
      if (!record) return DL_BAD_ARGUMENT;
      static_cast<DLQueryColorSpace*>(record)->output = nullptr;
      return DL_OK;
    }
    case 9: {
      if (!record) return DL_BAD_ARGUMENT;
      // The record is read as the image's format and overwritten only on a mismatch. For a device
      // format of 0x221C7, a one-component image that does not match gets 0x221C7 & 0x3FFF =
      // 0x21C7.
      DLColorFormat* image = static_cast<DLColorFormat*>(record);
      if (DLFormatComponents(*image) == DLFormatComponents(format) &&
          DLFormatIsAdditive(*image) == DLFormatIsAdditive(format)) {
        return DL_OK;
      }
      // A grey or K image keeps one component of the device layout.
      *image = DLFormatComponents(*image) == 1 ? (format & 0x3FFF) : format;
      return DL_OK;
    }
    case 10: {
      if (!record) return DL_BAD_ARGUMENT;
      DLColorFormat* group = static_cast<DLColorFormat*>(record);
      const int32_t comps = DLFormatComponents(format);
      const bool interleaved = DLFormatIsInterleaved(format);
      int32_t bpp = 8;
      if (interleaved) bpp = comps == 3 ? 32 : comps * 8;
      // The low six bits hold bits per component less one, the bits from 6 up bits per pixel less
      // one. Eight bits per pixel give 0x1C7 at the low end, while interleaved three-component
      // colours, padded to 32 bits, give 0x7C7.
      const DLColorFormat answer = (format & 0xF6000) | 7 | ((bpp - 1) << 6);
      // The record stays untouched here, so the caller must tell this status from DL_OK, where the
      // record holds the format to use.
      if (*group == format || *group == answer) return DL_SAME_FORMAT;
      *group = answer;
      return DL_OK;
    }
    default:
      return DL_UNSUPPORTED;
  }
}

DLStatus DLQueryFormatContone(DLDevice*, int32_t kind, void* record) {
  switch (kind) {
    case 7: {
      DLQueryColorSpace* q = static_cast<DLQueryColorSpace*>(record);
      // Both inputs are required, although only the given space goes into the answer.
      if (!q || !q->given || !q->pageDevice) return DL_BAD_ARGUMENT;
      // Colours reach a compositing device in the space they are given in.
      q->output = q->given;
      return DL_OK;
    }
    case 9: {
      if (!record) return DL_BAD_ARGUMENT;
      DLColorFormat* f = static_cast<DLColorFormat*>(record);
      // Only the component depth is replaced; the remaining bits stay as the caller passed them.
      if (DLFormatBitsPerComponent(*f) != 8) *f = (*f & ~0x3F) | 7;
      return DL_OK;
    }
    case 10: {
      if (!record) return DL_BAD_ARGUMENT;
      *static_cast<DLColorFormat*>(record) = DL_FORMAT_NONE;
      return DL_OK;
    }
    default:
      return DL_UNSUPPORTED;
  }
}
