// The object-type tag renderer: a member of the renderer family whose plane
// holds a 2-bit tag per pixel instead of colour. Every fill marks the pixels
// it covers with the tag of the current object type, so that after a band's
// replay each pixel holds the tag of the last object painted there.
//
// The display list's ROP only decides whether anything is drawn: area and
// mask fills force the pattern copy 0xF0 (the tag is the pattern) and raster
// fills the source copy 0xCC (the tag is the source), reselecting once per
// change between the two kinds.
#include <cstring>

#include "core/render/dlrfamily.h"

namespace {

struct TX {
  using Pixels = DLRenderPixels2;
  using PlaneSet = DLRenderPlanesTag;
  using ColourPolicy = DLRenderTagPolicy;
  using Polarity = DLRenderSubtractive;
  using Record = DLRenderTX;
  static constexpr DLColorFormat kFormat = 0x10041;
  [[maybe_unused]] static constexpr DLColorFormat kCellFormat = DL_FORMAT_NONE;  // the tag renderer holds no pattern
  static constexpr DLDeviceType kType = DL_DEVICE_TAG;
  static constexpr int kColourBytes = 1;
  // Clip bits are read into a fifth row: row buffer D may hold the mask row
  // that the combining clip-row source ANDs in.
  static constexpr int kClipBitsRow = 4;
  // Only the clip-row source and the combining one are ever chosen: the
  // renderer holds no pattern.
  static constexpr const char* kFetcherNames[8] = {
      "DLRenderTXClipRow", "DLRenderTXClipRowAnd", "DLRenderTXClipRow", "DLRenderTXClipRowAnd",
      "DLRenderTXClipRow", "DLRenderTXClipRow",    "DLRenderTXClipRowAnd", "DLRenderTXClipRow"};
  static DLRenderNames names() {
#define TX_AREA(Op)                                                                                   \
  {                                                                                                   \
    "DLRenderTXFill" #Op, "DLRenderTXFill" #Op "Clip", "DLRenderTXFill" #Op "Pat",                    \
        "DLRenderTXFill" #Op "PatClip", "DLRenderTXFill" #Op "Copy"                                    \
  }
    return DLRenderNames{
        TX_AREA(Span),
        TX_AREA(Rect),
        TX_AREA(Trapezoids),
        {"DLRenderTXFillPage", "DLRenderTXFillPagePat"},
        {"DLRenderTXFillMaskGated", "DLRenderTXFillMaskPatGated", "DLRenderTXFillMaskSrc",
         "DLRenderTXFillMaskSrcGated", "DLRenderTXFillMaskSrcPat", "DLRenderTXFillMaskSrcPatGated",
         "DLRenderTXFillMaskOr", "DLRenderTXFillMaskAndNot"},
        {"DLRenderTXFillRaster", "DLRenderTXFillRasterGated", "DLRenderTXFillRasterPat",
         "DLRenderTXFillRasterPatGated", "DLRenderTXFillRasterSrc", "DLRenderTXFillRasterSrcGated",
         "DLRenderTXFillRasterSrcPat", "DLRenderTXFillRasterSrcPatGated"}};
#undef TX_AREA
  }
  static DLStatus setPattern(DLDevice* d, DLBrushTile* pattern) { return DLRenderDropObject(d, pattern); }
  static void replay(DLDevice*, DLDevice*) {}
  static void selectMaskFillers(DLRender* r, int maskIdx, int rasterIdx);
};

using Member = DLRenderMember<TX>;

DLRenderTX* Tx(DLDevice* d) { return reinterpret_cast<DLRenderTX*>(d); }
DLRender* R(DLDevice* d) { return reinterpret_cast<DLRender*>(d); }

constexpr uint8_t kMaskCode = 0xF0;    // pattern copy: the tag is the pattern
constexpr DLStatus kMaskRefused = 18;  // an opacity mask this renderer cannot use
constexpr uint8_t kRasterCode = 0xCC;  // source copy: the tag is the source

// ---- Tag state ----------------------------------------------------------------

// The tag row's row operation: the row never changes along a fill.
int32_t TagRow(DLRenderPlane*, int32_t, int32_t, int32_t) { return 0; }

DLStatus SetObjectType(DLDevice* d, int32_t type, uint8_t) {
  DLRenderTX* t = Tx(d);
  DLRender* r = &t->render;
  const uint32_t tag = DLRenderTagOfType(type);
  const uint8_t byte = uint8_t(tag * 0x55);
  t->objectType = type;
  r->hasInk = 1;
  uint8_t* row = reinterpret_cast<uint8_t*>(r->rowBuffers[1]);
  if (row[0] != byte) std::memset(row, byte, size_t(r->rowWords) * 4);
  // Every tag plane reads the same row.
  for (int i = 0; i < r->planeCount; ++i) {
    DLRenderTile& c = r->planes[i].tile;
    c.phase = 0;
    c.period = 1;
    c.row = r->rowBuffers[1];
    c.solid = tag * 0x55555555u;
    c.seek = TagRow;
  }
  return 0;
}

DLStatus SetHalftone(DLDevice* d, RMData* halftone) {
  if (!halftone) return 0;
  // The screens are listed and handed on (this renderer drops them); the
  // object type is taken only when that worked.
  DLStatus st = DLRenderHandScreens(d, halftone);
  if (st == 0) st = SetObjectType(d, halftone->objectType, 0);
  CoreRefRelease(halftone);
  return st;
}

DLStatus SetROP(DLDevice* d, uint8_t code) {
  DLRender* r = R(d);
  if (r->inkCode == code && d->rop == code) return 0;
  r->inkCode = DLRenderInkCode(code);
  d->rop = r->inkCode;
  Member::selectROP(r);
  return 0;
}

DLStatus SetPaintMode(DLDevice* d, int32_t) {
  Member::selectROP(R(d));
  return 0;
}

// ---- Clip stack and the opacity-mask clip -----------------------------------------

DLStatus DropMaskClip(DLDevice* d) {
  DLRenderTX* t = Tx(d);
  if (!t->maskClip) return 0;
  CoreFree(d->clipTop);
  d->clipTop = nullptr;
  t->maskClip = 0;
  // The fills are no longer limited to the mask's box.
  Member::clipBoxFrom(&t->render, nullptr);
  Member::selectROP(&t->render);
  return 0;
}

DLStatus PushClip(DLDevice* d, DLClip* clip) {
  if (!clip) return 0;
  // A clip pushed while the mask clip is in force replaces it.
  DropMaskClip(d);
  return Member::pushClip(d, clip);
}

DLStatus PopClip(DLDevice* d) {
  // The mask clip is never under another clip: popping it drops it.
  if (Tx(d)->maskClip) return DropMaskClip(d);
  return Member::popClip(d);
}

// Makes the kept opacity mask the clip (the stack is empty). `object` is
// dropped when the clip cannot be made.
DLStatus PushMaskClip(DLDevice* d, DLImage* object) {
  DLRenderTX* t = Tx(d);
  DLClip* c = static_cast<DLClip*>(PDIAlloc(d->memory, sizeof(DLClip), PM_CLASS_TRANSPARENCY, PM_HERE));
  if (!c) {
    CoreRefReleaseIf(object);
    return DL_NO_MEMORY;
  }
  std::memset(static_cast<void*>(c), 0, sizeof(DLClip));
  // Never destroyed through its count: the renderer frees the record, the
  // bits stay with the kept mask.
  c->base.refCount = 21;
  c->base.destroy = nullptr;
  std::memcpy(static_cast<void*>(&c->raster), &t->keptMask, DLRasterBytes(1));
  const DLStatus st = PushClip(d, c);
  t->maskClip = 1;
  Member::selectROP(&t->render);
  return st;
}

bool HasKeptMask(const DLRenderTX* t) { return t->keptMask.planeCount == 1 && t->keptMask.planes[0].data; }

void FreeKeptMask(DLRenderTX* t) {
  if (t->keptMask.planes[0].data) CoreFree(t->keptMask.planes[0].data);
  std::memset(static_cast<void*>(&t->keptMask), 0, sizeof(t->keptMask));
}

// A usable opacity mask: one 1-bit plane with its bits, rows of whole words.
bool UsableMask(const DLOpacityMask* m) {
  const DLRaster& ras = m->raster;
  if (ras.colorFormat != 0 || ras.planeCount != 1) return false;
  const DLRasterPlane& p = ras.planes[0];
  if (!p.data || p.width <= 0 || p.height <= 0 || p.rowBytes <= 0 || p.rowBytes % 4 != 0) return false;
  if (int64_t(p.rowBytes) * 8 < int64_t(ras.x & 31) + p.width) return false;
  return p.size <= 0 || int64_t(p.rowBytes) * p.height <= p.size;
}

DLStatus SetOpacityMask(DLDevice* d, DLOpacityMask** masks, int32_t count, uint8_t) {
  DLRenderTX* t = Tx(d);
  // No mask (a list of none, or of nothing for this band).
  if (!masks || count <= 0 || !masks[0]) {
    DropMaskClip(d);
    FreeKeptMask(t);
    return 0;
  }
  if (count != 1 || !UsableMask(masks[0])) {
    for (int32_t i = 0; i < count; ++i) CoreRefReleaseIf(masks[i]);
    return kMaskRefused;
  }
  DLOpacityMask* m = masks[0];
  const bool wasClip = t->maskClip != 0;
  DropMaskClip(d);
  FreeKeptMask(t);
  std::memcpy(static_cast<void*>(&t->keptMask), &m->raster, DLRasterBytes(1));
  // The bits are the renderer's now: the mask's destroy frees nothing of them.
  m->raster.planes[0].data = nullptr;
  m->raster.planeCount = 0;
  CoreRefRelease(m);
  if (wasClip || !d->clipTop) return PushMaskClip(d, nullptr);
  // Becomes a clip when a raster fill finds the stack empty.
  return 0;
}

// ---- Services ---------------------------------------------------------------------

DLStatus Query(DLDevice* d, int32_t kind, void* answer, void* extra) {
  if (kind == 19) {
    if (!answer) return DL_BAD_ARGUMENT;
    *static_cast<int32_t*>(answer) = Tx(d)->objectType;
    return 0;
  }
  return DLRenderQuery(d, kind, answer, extra);
}

DLStatus NothingColour(DLDevice*, const uint8_t*) { return 0; }
DLStatus NothingRamp(DLDevice*, int32_t, int32_t, const int32_t*, const int32_t*, const uint8_t*) { return 0; }

// ---- Page fill ----------------------------------------------------------------------

// Tag 0 over the band box, through the current clip; the object type is kept.
template <bool Pat>
DLStatus FillPage(DLDevice* d) {
  DLRenderTX* t = Tx(d);
  DLRender* r = &t->render;
  r->hasInk = 1;
  const int32_t saved = t->objectType;
  SetObjectType(d, 0, 0);
  if (r->coverage) Member::setCoverageRop(r->coverage, 0xFF);
  const int32_t x1 = int32_t(int64_t(r->bandX) + r->bandWidth - 1), y1 = int32_t(int64_t(r->bandY) + r->bandHeight - 1);
  const DLStatus st = Pat ? Member::fillRect<DL_AREA_TILE>(d, r->bandX, r->bandY, x1, y1)
                          : Member::fillRect<DL_AREA_PLAIN>(d, r->bandX, r->bandY, x1, y1);
  if (r->coverage) Member::setCoverageRop(r->coverage, 0x00);
  SetObjectType(d, saved, 0);
  return st;
}

// ---- Mask fills ---------------------------------------------------------------------

// Tags the bitmap's set bits (gated by the clip-row sources) under code 0xF0.
DLStatus DrawBitmap(DLDevice* d, DLBitmap* bm, int32_t x, int32_t y) {
  DLRender* r = R(d);
  Member::Visible v;
  // Rows are whole words; a row too short for its width is not read.
  if ((!bm->bits && !bm->fill) || bm->rowBytes % 4 != 0 || int64_t(bm->rowBytes) * 8 < bm->width ||
      !Member::visibleBox(r, x, y, bm->width, bm->height, v)) {
    Member::passMask(r, bm, x, y);
    return 0;
  }
  const uint8_t* bits = nullptr;
  void* buffer = nullptr;
  if (const DLStatus st = Member::bitmapBits(d, bm, bits, buffer)) return st;
  const int32_t left = v.bx0, right = v.bx1;
  const int32_t fw = left >> 4, words = (right >> 4) - fw + 1;
  const int shift = (left & 15) - (v.skipCols & 31);
  const int count = right - (left & ~15) + 1;
  uint32_t* M = r->rowBuffers[0] + fw;
  for (int32_t row = v.skipRows; row <= v.lastRow; ++row) {
    const int32_t dy = y + row, by = dy - r->bandY;
    const uint32_t* src =
        reinterpret_cast<const uint32_t*>(bits + size_t(row) * bm->rowBytes) + (v.skipCols >> 5);
    DLExpand1To2(src, M, shift, count);
    const uint32_t* G = Member::rowMaskOf(r, dy, fw, words, M);
    for (int i = 0; i < r->planeCount; ++i)
      Member::paintRow<DL_AREA_MASKED_TILE>(r, &r->planes[i], by, left, right, G);
  }
  if (buffer) CoreFree(buffer);
  Member::passMask(r, bm, x, y);
  return 0;
}

// The mask fills in the order of DLRenderNames::mask: Gated, PatGated, Src,
// SrcGated, SrcPat, SrcPatGated, Or, AndNot. Each forces 0xF0 and passes the
// call on; only PatGated draws.
template <int MI>
DLStatus FillMask(DLDevice* d, DLBitmap* bm, int32_t x, int32_t y) {
  if (!bm) return 0;
  if constexpr (MI == 0 || MI == 1) {
    // Paint modes 1 and 3: the bits change nothing, the whole box is tagged.
    if ((d->paintMode | 2) == 3) {
      const DLStatus st = d->operations.DLFillRect(d, x, y, int32_t(int64_t(x) + bm->width - 1),
                                                   int32_t(int64_t(y) + bm->height - 1));
      CoreRefRelease(bm);
      return st;
    }
  }
  if (d->rop != kMaskCode) {
    d->rop = kMaskCode;
    d->operations.DLSetROP(d, kMaskCode);
  }
  if (d->operations.DLFillMask != &FillMask<MI>) return d->operations.DLFillMask(d, bm, x, y);
  return DrawBitmap(d, bm, x, y);
}

// ---- Raster fills -------------------------------------------------------------------

// Copies a ready plane over the first tag plane: no clip, code or tag applies.
DLStatus CopyReadyPlane(DLDevice* d, DLImage* im) {
  DLRender* r = R(d);
  const DLRasterPlane& p = im->first.planes[0];
  DLStatus st = 0;
  DLRasterPlane* tp = r->planeCount ? &r->planes[0].plane : nullptr;
  if (!tp || p.size > tp->size) {
    // Larger than the tag plane: nothing is copied.
    st = DL_MISMATCH;
  } else if (p.fetch) {
    DLRasterPlane copy = p;
    if (p.fetch(d->owner, &copy, tp->data) != 0) st = DL_FETCH_FAILED;
  } else if (p.data && p.size > 0) {
    std::memcpy(tp->data, p.data, size_t(p.size));
  }
  CoreRefRelease(im);
  return st;
}

// Writes band row `by`, pixels left..right, of one tag plane: the tag (some
// plane has data) or tag 0 (none has), under the gate words G (null: the
// whole run).
void PaintImageRow(DLRender* r, DLRenderPlane* pl, int32_t by, int32_t left, int32_t right, bool data,
                   const uint32_t* G) {
  const int32_t fw = left >> 4;
  const uint64_t n = uint64_t((right >> 4) - fw) + 1;
  const uint32_t lm = DLRenderPixels2::leftMask(left), rm = DLRenderPixels2::rightMask(right);
  uint32_t* dst = Member::rowOf(pl, by) + fw;
  if (data) {
    const DLRopRow& k = r->kernels[2];  // the source copy
    const uint32_t* S = r->rowBuffers[1] + fw;
    if (n == 1) k.WordMasked.fn(dst, pl->tile.solid, 0, lm & rm & (G ? G[0] : ~0u));
    else if (G) k.RunClip.s(dst, S, G, lm, rm, n);
    else k.Run.s(dst, S, lm, rm, n);
  } else {
    const DLRopRow& k = r->kernels[0];  // the source copy with the source 0: clear
    if (n == 1) k.WordMasked.fn(dst, ~0u, 0, lm & rm & (G ? G[0] : ~0u));
    else if (G) k.RunClip.d(dst, G, lm, rm, n);
    else k.Run.d(dst, lm, rm, n);
  }
}

template <bool Gated>
DLStatus DrawImage(DLDevice* d, DLImage* im);

// The image with a mask plane; `mp` is that plane.
template <bool Gated>
DLStatus DrawMaskedImage(DLDevice* d, DLImage* im, const DLRasterPlane* mp) {
  DLRender* r = R(d);
  const DLRaster* ras = &im->raster;
  const bool hasMask = mp->data || mp->fetch;
  const int32_t x1 = int32_t(std::clamp<int64_t>(int64_t(ras->x) + ras->width - 1, INT32_MIN, INT32_MAX));
  const int32_t y1 = int32_t(std::clamp<int64_t>(int64_t(ras->y) + ras->height - 1, INT32_MIN, INT32_MAX));
  const uint8_t* maskData = nullptr;
  void* maskBuf = nullptr;
  uint32_t* stretched = nullptr;
  auto finish = [&](DLStatus st) {
    if (maskBuf) CoreFree(maskBuf);
    if (stretched) CoreFree(stretched);
    CoreRefRelease(im);
    return st;
  };
  if (hasMask) {
    // A mask whose rows cannot be read, or that has no rows or columns, tags nothing.
    if (!Member::planeHolds(*mp, 1) || Member::planeBytes(*mp) < int64_t(mp->rowBytes) * mp->height)
      return finish(0);
    if (const DLStatus st = Member::planeData(r, *mp, maskData, maskBuf)) return finish(st);
    if (r->coverage) Member::passRasterMask(r->coverage, im, *mp, maskData);
  } else {
    // No mask: the whole box. Without a clip-row source the gate is nothing,
    // which is the ungated fill.
    if (Gated && !r->rowFetcher) return DrawImage<false>(d, im);
    if (r->coverage) r->coverage->operations.DLFillRect(r->coverage, ras->x, ras->y, x1, y1);
  }
  Member::Visible v;
  if (!Member::visibleBox(r, ras->x, ras->y, ras->width, ras->height, v)) return finish(0);
  bool data = false;
  for (int k = 0; k < ras->planeCount; ++k)
    if (ras->planes[k].data || ras->planes[k].fetch) data = true;
  const int32_t left = v.bx0, right = v.bx1;
  const int32_t fw = left >> 4, words = (right >> 4) - fw + 1;
  const int shift = (left & 15) - (v.skipCols & 31);
  const int count = right - (left & ~15) + 1;
  // The mask row: ungated unless paint mode 1 makes the whole box count;
  // gated unless the plain clip-row source stands in for it.
  const bool needMask =
      hasMask && (Gated ? (r->maskRowFetcher != nullptr || r->rowFetcher == nullptr) : d->paintMode != 1);
  uint32_t* M = (Gated ? r->rowBuffers[3] : r->rowBuffers[2]) + fw;
  // A mask of another width is stretched to the box's width first, in a row
  // as wide as the box, and read from the visible part's column on.
  if (needMask && mp->width != ras->width) {
    const size_t boxWords = size_t((int64_t(ras->width) + 31) / 32 + 1);
    stretched = static_cast<uint32_t*>(PDIAlloc(d->memory, boxWords * 4, PM_CLASS_DISPLAY, PM_HERE));
    if (!stretched) return finish(DL_NO_MEMORY);
  }
  // Mask rows step from the image's top row, through the rows above the clip box.
  Member::MaskStepper my;
  if (needMask) {
    my.start(mp->height, ras->height);
    for (int32_t row = 0; row < v.skipRows; ++row) my.step();
  }
  int64_t expanded = -1;
  for (int32_t row = v.skipRows; row <= v.lastRow; ++row) {
    const int32_t dy = int32_t(ras->y + row), by = dy - r->bandY;
    if (needMask) {
      my.step();
      const int64_t mr = std::max<int64_t>(my.row, 0);
      if (mr != expanded) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(maskData + mr * mp->rowBytes);
        if (stretched) {
          DLRenderScaleMaskRow(mp->width, src, ras->width, stretched);
          src = stretched;
        }
        DLExpand1To2(src + (v.skipCols >> 5), M, shift, count);
        expanded = mr;
      }
    }
    const uint32_t* G;
    if constexpr (Gated) {
      if (needMask && r->maskRowFetcher) G = r->maskRowFetcher(r, dy, fw, words, M);
      else if (r->rowFetcher) G = r->rowFetcher(r, dy, fw, words, nullptr);
      else G = M;
    } else {
      G = needMask ? M : nullptr;
    }
    for (int i = 0; i < r->planeCount; ++i) PaintImageRow(r, &r->planes[i], by, left, right, data, G);
  }
  return finish(0);
}

// Tags an image's mask (or its box) under code 0xCC.
template <bool Gated>
DLStatus DrawImage(DLDevice* d, DLImage* im) {
  DLRenderTX* t = Tx(d);
  // A kept opacity mask becomes the clip for the first image that finds the
  // stack empty; the fill goes on through the gated form it selects.
  if (HasKeptMask(t) && !d->clipTop) {
    if (const DLStatus st = PushMaskClip(d, im)) return st;
    return d->operations.DLFillRaster(d, im);
  }
  const DLRaster* ras = &im->raster;
  const DLRasterPlane* mp = nullptr;
  for (int k = 0; k < ras->planeCount && !mp; ++k)
    if (ras->planes[k].kind == DL_PLANE_MASK) mp = &ras->planes[k];
  if (!mp) {
    const DLStatus st =
        d->operations.DLFillRect(d, ras->x, ras->y, int32_t(int64_t(ras->x) + ras->width - 1),
                                 int32_t(int64_t(ras->y) + ras->height - 1));
    CoreRefRelease(im);
    return st;
  }
  return DrawMaskedImage<Gated>(d, im, mp);
}

// The raster fills in the order of DLRenderNames::raster (bit 0 Gated, bit 1
// Pat, bit 2 Src). Each forces 0xCC and passes the call on; only Src and
// SrcGated draw.
template <int RI>
DLStatus FillRaster(DLDevice* d, DLImage* im) {
  if (!im) return 0;
  if (im->raster.planeCount == 0) {
    CoreRefRelease(im);
    return 0;
  }
  if ((im->flags & 0x30) == 0x30) return CopyReadyPlane(d, im);
  if (d->rop != kRasterCode) {
    d->rop = kRasterCode;
    d->operations.DLSetROP(d, kRasterCode);
  }
  if (d->operations.DLFillRaster != &FillRaster<RI>) return d->operations.DLFillRaster(d, im);
  return DrawImage<(RI & 1) != 0>(d, im);
}

// ---- Life cycle ---------------------------------------------------------------------

void Destroy(void* obj, void* a, void* b, void* c) {
  DLRenderTX* t = static_cast<DLRenderTX*>(obj);
  DropMaskClip(&t->render.dev);
  FreeKeptMask(t);
  Member::destroy(obj, a, b, c);
}

}  // namespace

void TX::selectMaskFillers(DLRender* r, int maskIdx, int rasterIdx) {
  static constexpr DLStatus (*masks[8])(DLDevice*, DLBitmap*, int32_t, int32_t) = {
      FillMask<0>, FillMask<1>, FillMask<2>, FillMask<3>, FillMask<4>, FillMask<5>, FillMask<6>, FillMask<7>};
  static constexpr DLStatus (*rasters[8])(DLDevice*, DLImage*) = {
      FillRaster<0>, FillRaster<1>, FillRaster<2>, FillRaster<3>,
      FillRaster<4>, FillRaster<5>, FillRaster<6>, FillRaster<7>};
  DLDeviceSlots& s = r->dev.operations;
  s.DLFillMask = maskIdx < 0 ? DLRenderFillMask : masks[maskIdx];
  s.DLFillRaster = rasters[rasterIdx];
  s.DLFillPage = DLRopUsesPattern(r->sourceOneCode) ? FillPage<true> : FillPage<false>;
}

DLDevice* DLRenderTXCreate(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  if (!raster || raster->colorFormat != TX::kFormat) return nullptr;
  bool tagPlane = false;
  for (int i = 0; i < raster->planeCount; ++i)
    if (raster->planes[i].kind != DL_PLANE_MASK) tagPlane = true;
  if (!tagPlane) return nullptr;
  DLDevice* d = Member::create(context, raster, optionalMemory, memory);
  if (!d) return nullptr;
  DLRenderTX* t = Tx(d);
  d->base.destroy = Destroy;
  DLDeviceSlots& s = d->operations;
  s.DLSetColor = NothingColour;
  s.DLSetColorRamp = NothingRamp;
  s.DLSetColorKeepPattern = NothingColour;
  s.DLPushClip = PushClip;
  s.DLPopClip = PopClip;
  s.DLSetROP = SetROP;
  s.DLSetPaintMode = SetPaintMode;
  s.DLSetObjectType = SetObjectType;
  s.DLQuery = Query;
  s.DLSetHalftone = SetHalftone;
  s.DLSetOpacityMask = SetOpacityMask;
  t->render.hasInk = 1;
  t->render.inkCode = DLRenderInkCode(DL_ROP_DEFAULT);
  d->rop = t->render.inkCode;
  Member::selectROP(&t->render);
  SetObjectType(d, 0, 0);
  return d;
}
