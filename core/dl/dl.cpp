// Shared display-list records: clips, images, pattern tiles and plane layouts.
#include <algorithm>
#include <cstring>

#include "core/dl/dl.h"

namespace {

inline int32_t FloorWord(int32_t x) { return x & ~31; }  // two's complement: rounds down

// The row offset is formed in 64 bits; callers add a word index to the result, so rowBytes must be
// a whole number of 32-bit words.
uint32_t* ClipRow(const DLRasterPlane& p, int32_t row) {
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p.data) + (int64_t)row * p.rowBytes);
}

void FreeIf(void* p) {
  if (p) CoreFree(p);
}

// Drops a clip's mask bits: borrowed bits release their owner, own bits are freed.
void DropClipBits(DLClip* c) {
  // Borrowed bits point somewhere inside the owner's buffer, so they must not go to CoreFree;
  // giving up the reference is enough.
  if (c->bitsOwner) {
    DLClip* owner = c->bitsOwner;
    c->bitsOwner = nullptr;
    CoreRefRelease(owner);
  } else if (c->raster.planeCount != 0) {
    FreeIf(c->raster.planes[0].data);
  }
  c->raster.planeCount = 0;
  c->raster.planes[0].data = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Clips

void DLClipFree(void* object, void* arg1, void* arg2, void* arg3) {
  // A clip that borrowed bits in DLClipIntersect holds two references to the same clip, one as
  // parent and one as bitsOwner, so both releases are needed. The three extra arguments go only to
  // the parent's release.
  DLClip* clip = static_cast<DLClip*>(object);
  if (clip->parent) CoreRefRelease(clip->parent, arg1, arg2, arg3);
  if (clip->bitsOwner) {
    CoreRefRelease(clip->bitsOwner);
  } else if (clip->raster.planeCount != 0 && clip->raster.planes[0].data) {
    CoreFree(clip->raster.planes[0].data);
  }
  CoreFree(clip);
}

// Narrows c to its overlap with o and records o as its parent. A clip that already has a parent is
// left as it is, so this takes effect once per clip. c's own mask is repacked in place; if only o
// has a mask, c borrows it; if neither has one, just the rectangle changes.
void DLClipIntersect(PMContext* memory, DLClip* c, DLClip* o) {
  if (!o || c->parent) return;
  DLRaster& cr = c->raster;
  const DLRaster& orr = o->raster;
  const int64_t nx = std::max(cr.x, orr.x);
  const int64_t ny = std::max(cr.y, orr.y);
  // Right and bottom edges are exclusive and summed in 64 bits, so a rectangle near the top of the
  // int32 range does not wrap.
  const int64_t nr = std::min((int64_t)cr.x + cr.width, (int64_t)orr.x + orr.width);
  const int64_t nb = std::min((int64_t)cr.y + cr.height, (int64_t)orr.y + orr.height);
  const bool cBits = cr.planeCount != 0 && cr.planes[0].data;
  const bool oBits = orr.planeCount != 0 && orr.planes[0].data;

  if (nr - nx < 1 || nb - ny < 1) {
    DropClipBits(c);
    cr.x = cr.y = cr.width = cr.height = 0;
  } else {
    const int32_t x = (int32_t)nx, y = (int32_t)ny;
    const int32_t w = (int32_t)(nr - nx), h = (int32_t)(nb - ny);
    // Mask words start at multiples of 32 in device space, so words of both clips line up without
    // bit shifts. For x = 40 and w = 30, xa is 32, the end 70 rounds up to 96, and words is 2.
    const int32_t xa = FloorWord(x);
    const int32_t words = (int32_t)((((int64_t)x + w + 31) & ~int64_t{31}) - xa) / 32;
    if (cBits) {
      DLRasterPlane& cp = cr.planes[0];
      const int32_t cWord = (xa - FloorWord(cr.x)) / 32;
      const int32_t cRow0 = y - cr.y;
      uint8_t* out = static_cast<uint8_t*>(cp.data);
      for (int32_t j = 0; j < h; ++j) {
        // Rows move towards the start of the same buffer: read before write.
        const uint32_t* src = ClipRow(cp, cRow0 + j) + cWord;
        uint32_t* dst = reinterpret_cast<uint32_t*>(out + (int64_t)j * words * 4);
        // Bits of the first and last word that lie outside x to x + w - 1 are not cleared; the
        // rectangle still bounds the clip.
        if (oBits) {
          const DLRasterPlane& op = orr.planes[0];
          const uint32_t* other = ClipRow(op, y - orr.y + j) + (xa - FloorWord(orr.x)) / 32;
          for (int32_t k = 0; k < words; ++k) dst[k] = src[k] & other[k];
        } else {
          std::memmove(dst, src, (size_t)words * 4);
        }
      }
      const int32_t packed = words * 4 * h;
      // Borrowed bits are not reallocated here, since their pointer need not be the start of a
      // heap block.
      if (!c->bitsOwner && packed < cp.size) {
        // A failed shrink keeps the larger buffer, which stays valid.
        if (void* p = PMRealloc(memory, cp.data, (size_t)packed, PM_CLASS_DISPLAY, PM_HERE)) {
          cp.data = p;
          cp.size = packed;
        }
      }
      // ClipRow used the old rowBytes to find source rows throughout the loop, so the new stride
      // may be stored only now.
      cp.rowBytes = words * 4;
      cp.dataSize = cp.rowBytes * h;
      cp.width = w;
      cp.height = h;
    } else if (oBits) {
      // Borrow the other clip's bits from the row of y and the word of xa.
      const DLRasterPlane& op = orr.planes[0];
      DLRasterPlane& cp = cr.planes[0];
      // The copied record keeps the owner's rowBytes, because the borrowed rows stay at the
      // owner's spacing.
      cp = op;
      cp.data = reinterpret_cast<uint8_t*>(ClipRow(op, y - orr.y)) + (xa - FloorWord(orr.x)) / 32 * 4;
      cp.width = w;
      cp.height = h;
      // Only the rows from y on are reachable through the borrowed pointer.
      cp.size = cp.dataSize = op.rowBytes * h;
      cr.planeCount = 1;
      CoreRefAddRef(o);
      c->bitsOwner = o;
    }
    cr.x = x;
    cr.y = y;
    cr.width = w;
    cr.height = h;
  }
  // This reference is separate from the one taken for bitsOwner, and it is taken for an empty
  // result too.
  CoreRefAddRef(o);
  c->parent = o;
}

// ---------------------------------------------------------------------------
// Destroys

void DLImageFree(void* object, void*, void*, void*) {
  DLImage* image = static_cast<DLImage*>(object);
  // The first raster has room for one plane record, hence the bound of 1; its pixels are freed
  // only when the flag says the image owns them. Planes of the second raster are freed regardless
  // of flags.
  if (image->flags & DL_IMAGE_OWNS_FIRST) {
    for (int i = 0; i < image->first.planeCount && i < 1; ++i) FreeIf(image->first.planes[i].data);
  }
  for (int i = 0; i < image->raster.planeCount; ++i) FreeIf(image->raster.planes[i].data);
  CoreFree(image);
}

void DLTileCacheFree(void* object, void*, void*, void*) {
  // The next link is not followed here; DLBrushTileFree walks the chain and releases each record.
  DLTileCache* record = static_cast<DLTileCache*>(object);
  FreeIf(record->tile.data);
  CoreFree(record);
}

void DLBrushTileFree(void* object, void*, void*, void*) {
  DLBrushTile* tile = static_cast<DLBrushTile*>(object);
  if (tile->device) CoreRefRelease(tile->device);
  if (DLRaster* r = tile->raster) {
    for (int i = 0; i < r->planeCount; ++i) {
      const bool alpha = r->colorFormat == 0x21C7 && r->planes[i].kind == DL_PLANE_ALPHA;
      // The i < 32 test keeps the shift within the width of ownedPlanes.
      const bool owned = i < 32 && (tile->ownedPlanes >> i) & 1;
      if (alpha || owned) FreeIf(r->planes[i].data);
    }
    CoreFree(r);
  }
  for (DLTileCache* c = tile->chain; c;) {
    // The link is read first because the release may free the record.
    DLTileCache* next = c->next;
    CoreRefRelease(c);
    c = next;
  }
  CoreFree(tile);
}

// ---------------------------------------------------------------------------
// Tile alignment

namespace {
// Times the mask must be halved until value AND mask is 0.
int32_t HalvingsToAlign(int32_t value, int32_t mask) {
  // The mask must be a power of two minus 1; the result is how many doublings make value a
  // multiple of mask + 1. For 12 and 31 it is 3, and 12 x 8 = 96 is a multiple of 32.
  int32_t n = 0;
  while (value & mask) {
    mask >>= 1;
    ++n;
  }
  return n;
}
}  // namespace

// Doubles the width until it is a multiple of unit, then finds an equivalent aligned shift. With
// unit 32, width 12 and shift 4, the width becomes 96, g climbs from 4 to 64 in steps of 12, and
// the stored shift is 96 - 64 = 32.
int32_t DLAlignRun(int32_t unit, int32_t* width, int32_t* height, int32_t* shift) {
  const int32_t mask = unit - 1;
  const int64_t w = *width;
  // A width below 1 never lines up (and would loop forever below).
  if (w < 1 || unit < 1 || (unit & mask) != 0) return -1;
  const int32_t i = HalvingsToAlign((int32_t)w, mask);
  const int32_t j = (*shift & mask) ? HalvingsToAlign(*shift, mask) : 0;
  int64_t h = *height, s = *shift;
  // A shift less aligned than the width is cured by stacking repeats. Width 32, height 10, shift 8
  // gives i = 0, j = 2: height 40, shift 32, stored as 0. This also guarantees that the loop
  // adding w to g ends.
  if (j > i) {
    h <<= (j - i);
    s *= (int64_t)1 << (j - i);
    if (h > 0x7FFFFFFF || s > 0x7FFFFFFF || s < INT32_MIN) return -1;
  }
  int64_t g = s < 0 ? s + w : s;
  while (g & mask) g += w;
  const int64_t nw = w << i;
  if (nw > 0x7FFFFFFF) return -1;
  *width = (int32_t)nw;
  *height = (int32_t)h;
  // The stored shift is the complement of g within the new width, and 0 stays 0. It is rewritten
  // even when the result is 0: width 96 with shift 32 stores 64.
  const int64_t ns = g != 0 ? nw - g : 0;
  *shift = (int32_t)ns;
  return (i != 0 || j != 0) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Plane layouts

const DLPlaneKind* DLPlaneKindsForFormat(DLColorFormat f) {
  static constexpr DLPlaneKind kPlanarAdd1[] = {0}, kPlanarAdd3[] = {2, 3, 4},
                               kPlanarAdd4[] = {2, 3, 4, 0}, kPlanarSub1[] = {1},
                               kPlanarSub3[] = {5, 6, 7}, kPlanarSub4[] = {5, 6, 7, 1},
                               kInterAdd[] = {9, 12, 16, 17, 18, 19}, kInterSub3[] = {11},
                               kInterSub4[] = {13};
  const int32_t n = DLFormatComponents(f);
  const bool additive = DLFormatIsAdditive(f);
  if (!DLFormatIsInterleaved(f)) {
    switch (n) {
      case 1: return additive ? kPlanarAdd1 : kPlanarSub1;
      case 3: return additive ? kPlanarAdd3 : kPlanarSub3;
      case 4: return additive ? kPlanarAdd4 : kPlanarSub4;
      default: return nullptr;
    }
  }
  // An interleaved format has one plane, so the caller may read only the entry pointed at; the
  // entries after it belong to formats with more components.
  if (additive) return n >= 3 && n <= 8 ? &kInterAdd[n - 3] : nullptr;
  if (n == 3) return kInterSub3;
  if (n == 4) return kInterSub4;
  return nullptr;
}

DLStatus DLRasterSetPlanes(DLRaster* raster, int32_t width, int32_t height, int32_t rowBytes,
                           void* const* data) {
  // Both checks come before the first write, so a refused call leaves the raster unchanged. The
  // raster must have room for DLFormatPlaneCount records, while a plain DLRaster declares just
  // one.
  const DLPlaneKind* kinds = DLPlaneKindsForFormat(raster->colorFormat);
  if (!kinds) return DL_BAD_ARGUMENT;
  const int64_t size = DLCheckedSize(rowBytes, height);
  if (size < 0) return DL_BAD_ARGUMENT;
  const int32_t n = DLFormatPlaneCount(raster->colorFormat);
  for (int32_t i = 0; i < n; ++i) {
    DLRasterPlane& p = raster->planes[i];
    p.width = width;
    p.height = height;
    p.rowBytes = rowBytes;
    p.size = p.dataSize = (int32_t)size;
    p.kind = kinds[i];
    p.data = data ? data[i] : nullptr;
    p.fetch = nullptr;
    p.fetchWord = 0;
  }
  return DL_OK;
}
