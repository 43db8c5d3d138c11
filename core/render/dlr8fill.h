// Raster fillers of the contone members: an image's mask plane expanded to
// byte (or word) masks, and its colour planes read as the source operand in
// place, realigned, stepped or expanded from 1 bit. The mask fillers and the
// shared frame helpers are the family template's; this adds what 8- and
// 32-bit pixels need.
#pragma once

#include "core/render/dlrfamily.h"

template <class Traits>
struct DLRender8Fill {
  using F = DLRenderMember<Traits>;
  using Px = typename Traits::Pixels;
  using Planes = typename Traits::PlaneSet;
  using Pol = typename Traits::Polarity;
  static constexpr int WS = Px::kWordShift;
  static constexpr int PPW = 1 << WS;
  static constexpr bool kPacked = Px::kBits == 32;
  static constexpr bool kAdditive = Pol::kPaper == 0xFF;
  // Kernel rows of the renderer: the working code, the code with the source
  // inverted, the code with the source at no ink (0 in ink, all ones in light).
  static constexpr int kRopRow = 2, kInvertedRow = 3, kBlankRow = kAdditive ? 1 : 0;

  // The colour plane of a raster that feeds a renderer plane of `kind`: the
  // first that serves it; none when that one has no data.
  static const DLRasterPlane* sourcePlane(const DLRaster* ras, DLPlaneKind kind) {
    for (int k = 0; k < ras->planeCount; ++k) {
      const DLRasterPlane& p = ras->planes[k];
      if (!F::isColourKind(p.kind) || !Planes::serves(kind, p.kind)) continue;
      return p.data ? &p : nullptr;
    }
    return nullptr;
  }

  // Reads the source rows of one colour plane for one renderer plane.
  struct Source {
    const DLRasterPlane* plane = nullptr;
    const uint8_t* data = nullptr;
    int64_t bytes = 0;
    DLImageStep step{};
    int64_t off = 0, rem = 0;
    bool oneBit = false, direct = false, grey = false;
    int pixBytes = 1;

    // Moves to the next device row; true when that reads another plane row.
    bool nextRow() {
      const int64_t was = off;
      rem -= step.yNumerator;
      while (rem < 1) {
        rem += step.yDenominator;
        off += step.yStep;
      }
      return off != was;
    }
  };

  // Sets a source up for the first drawn row; false when its plane cannot be
  // stepped (it then feeds nothing).
  static bool startSource(const DLImage* im, const typename F::Visible& v, Source& s) {
    const DLRasterPlane& p = *s.plane;
    const DLRaster* ras = &im->raster;
    s.bytes = F::planeBytes(p);
    int64_t off;
    if (s.oneBit) {
      // Device orientation, stepped in bits by whole rows.
      DLRasterPlane bits = p;
      bits.kind = DL_PLANE_MASK;
      if (!F::planeHolds(p, 1)) return false;
      off = DLImageStepSetup(im, &bits, 0, v.skipRows, &s.step);
    } else {
      if (!F::planeHolds(p, kPacked && !s.grey ? 8 * s.pixBytes : 8)) return false;
      off = DLImageStepSetup(im, &p, v.skipCols, v.skipRows, &s.step);
    }
    if (off < 0) return false;
    s.off = off;
    s.rem = s.step.yRemainder;
    if (s.oneBit) return true;
    const DLImageStep& st = s.step;
    if constexpr (kPacked) {
      s.direct = !s.grey && st.xNumerator == st.xDenominator && st.xStep == 4 && s.pixBytes == 4;
    } else {
      const int64_t x = ras->x, w = ras->width;
      const int64_t span = ((x + w + 3) & ~int64_t(3)) - ((x + 3) & ~int64_t(3));
      s.direct = st.xNumerator == st.xDenominator && (st.xStep == 0 || st.xStep == 1) &&
                 ras->planes[0].rowBytes == span;
    }
    return true;
  }

  // Makes the source row of the current plane row: words from band word fw on,
  // in place or in the scratch row `out` (a band row).
  static const uint32_t* sourceRow(const DLImage* im, const typename F::Visible& v, Source& s, uint32_t* out,
                                   uint32_t* scaledSrc) {
    const int32_t fw = v.bx0 >> WS, count = v.bx1 - v.bx0 + 1;
    const DLRasterPlane& p = *s.plane;
    if (s.oneBit) {
      const int64_t rowBits = int64_t(p.rowBytes) * 8;
      const uint32_t* row = reinterpret_cast<const uint32_t*>(s.data + (s.off / rowBits) * int64_t(p.rowBytes));
      if (p.width != im->raster.width) {
        DLRenderScaleMaskRow(p.width, row, im->raster.width, scaledSrc);
        row = scaledSrc;
      }
      F::alignRow(row, v.skipCols, out, v.bx0, v.bx1);
      return out + fw;
    }
    if constexpr (kPacked) {
      if (s.direct) {
        const uint8_t* at = s.data + s.off;
        if (s.off >= 0 && s.off + 4 * int64_t(count) <= s.bytes) {
          if ((reinterpret_cast<uintptr_t>(at) & 3) == 0) return reinterpret_cast<const uint32_t*>(at);
          std::memcpy(out + fw, at, size_t(count) * 4);
          return out + fw;
        }
      }
      // Stepped: a pixel of the plane's own size; grey v as v x 0x010101.
      // A 4-byte pixel is already a device word (blue in the low byte). A
      // 3-byte pixel holds the image's samples red, green, blue as they come
      // from the image (the direct path copies them), so the first byte is
      // the word's red: (s0 << 16) | (s1 << 8) | s2, as the row converters pack.
      int64_t t = s.off, h = s.step.xRemainder;
      for (int32_t c = 0; c < count; ++c) {
        uint32_t px = 0;
        if (t >= 0 && t + s.pixBytes <= s.bytes) {
          if (s.grey) {
            px = s.data[t] * 0x010101u;
          } else if (s.pixBytes == 4) {
            std::memcpy(&px, s.data + t, 4);
          } else {
            for (int b = 0; b < s.pixBytes; ++b) px = px << 8 | s.data[t + b];
          }
        }
        out[fw + c] = px;
        h -= s.step.xNumerator;
        while (h < 1) {
          h += s.step.xDenominator;
          t += s.step.xStep;
        }
      }
      return out + fw;
    } else {
      uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
      if (s.direct) {
        const uint8_t* at = s.data + s.off;
        const bool inside = s.off >= 0 && s.off + int64_t(count) <= s.bytes;
        // Read in place when the span starts on a word and whole words stay
        // inside the plane; otherwise each pixel goes to its own device byte.
        if (inside && (v.bx0 & 3) == 0 && (reinterpret_cast<uintptr_t>(at) & 3) == 0 &&
            s.off + 4 * int64_t((v.bx1 >> 2) - fw + 1) <= s.bytes)
          return reinterpret_cast<const uint32_t*>(at);
        if (inside) {
          std::memcpy(bytes + v.bx0, at, size_t(count));
          return out + fw;
        }
      }
      int64_t t = s.off, h = s.step.xRemainder;
      for (int32_t c = 0; c < count; ++c) {
        bytes[v.bx0 + c] = t >= 0 && t < s.bytes ? s.data[t] : 0;
        h -= s.step.xNumerator;
        while (h < 1) {
          h += s.step.xDenominator;
          t += s.step.xStep;
        }
      }
      return out + fw;
    }
  }

  // The fillers, in the order of DLRenderNames::raster: bit 0 Clip, bit 1
  // Pattern, bit 2 Source.
  template <int RV>
  static DLStatus fillRaster(DLDevice* d, DLImage* im) {
    constexpr bool clip = RV & 1, pattern = RV & 2, source = RV & 4;
    DLRender* r = F::self(d);
    if (!im) return 0;
    const DLRaster* ras = &im->raster;
    if (ras->planeCount == 0) {
      CoreRefRelease(im);
      return 0;
    }
    const DLRasterPlane* mp = F::maskPlaneOf(ras);
    // Without a mask the clip variants only differ by their row-mask fetcher.
    if constexpr (clip) {
      if (!mp && !r->rowFetcher) return fillRaster<RV & ~1>(d, im);
    }
    const int64_t boxX1 = int64_t(ras->x) + ras->width - 1, boxY1 = int64_t(ras->y) + ras->height - 1;
    const int32_t x1 = int32_t(std::clamp<int64_t>(boxX1, INT32_MIN, INT32_MAX));
    const int32_t y1 = int32_t(std::clamp<int64_t>(boxY1, INT32_MIN, INT32_MAX));
    if constexpr (!source) {
      // Only where to paint matters: without a mask the box is a rectangle,
      // which the rectangle filler also hands the coverage renderer.
      if (!mp) {
        const DLStatus st = d->operations.DLFillRect(d, ras->x, ras->y, x1, y1);
        CoreRefRelease(im);
        return st;
      }
    } else {
      // Sources of 8 bits or 1 bit per component only.
      const int depth = ras->colorFormat & 0x3F;
      bool colour = false;
      for (int k = 0; k < ras->planeCount; ++k) colour = colour || F::isColourKind(ras->planes[k].kind);
      if (colour && depth != 7 && depth != 0) {
        CoreRefRelease(im);
        return DL_BAD_ARGUMENT;
      }
    }
    void* maskBuf = nullptr;
    void* srcBuf = nullptr;
    uint32_t* scaled = nullptr;     // the mask row at the box width
    uint32_t* scaledSrc = nullptr;  // a 1-bit source row at the box width
    auto finish = [&](DLStatus result) {
      if (maskBuf) CoreFree(maskBuf);
      if (srcBuf) CoreFree(srcBuf);
      if (scaled) CoreFree(scaled);
      if (scaledSrc) CoreFree(scaledSrc);
      CoreRefRelease(im);
      return result;
    };
    const uint8_t* maskData = nullptr;
    if (mp) {
      if (const DLStatus st = F::planeData(r, *mp, maskData, maskBuf)) return finish(st);
    }
    if (DLDevice* cov = r->coverage) {
      if (mp) F::passRasterMask(cov, im, *mp, maskData);
      else cov->operations.DLFillRect(cov, ras->x, ras->y, x1, y1);
    }
    if constexpr (source) {
      // A raster's pixels leave no uniform colour behind, and may change any plane.
      r->lastFill = 0;
      F::markMayChange(r);
    } else {
      F::recordFill(r);
    }
    typename F::Visible v;
    if (!F::visibleBox(r, ras->x, ras->y, ras->width, ras->height, v)) return finish(0);
    // A mask plane that is empty or whose rows do not hold it paints nothing.
    if (mp && (!F::planeHolds(*mp, 1) || F::planeBytes(*mp) < int64_t(mp->rowBytes) * mp->height)) return finish(0);
    PMContext* mem = d->memory;
    const int32_t fw = v.bx0 >> WS, nw = (v.bx1 >> WS) - fw + 1;
    // Box-wide rows: the box may be wider than the band's row buffers.
    const size_t boxWords = size_t((int64_t(ras->width) + 31) / 32 + 1);
    if (mp && mp->width != ras->width) {
      scaled = static_cast<uint32_t*>(PDIAlloc(mem, boxWords * 4, PM_CLASS_DISPLAY, PM_HERE));
      if (!scaled) return finish(DL_NO_MEMORY);
    }
    // Plain variants: paint mode 1 paints the whole box with an inked colour,
    // the mask's clear pixels without ink.
    const bool modeOne = !clip && d->paintMode == 1;
    const bool wholeBox = modeOne && r->hasInk;
    const bool invert = modeOne && !r->hasInk;
    uint32_t* maskRow = r->rowBuffers[clip ? 3 : 2];
    uint32_t* scratch = r->rowBuffers[0];

    // Steps the mask plane over the rows above the first drawn one.
    auto startMask = [&](typename F::MaskStepper& my) {
      my.start(mp->height, ras->height);
      for (int32_t row = 0; row < v.skipRows; ++row) my.step();
    };
    // The expanded mask row of the stepper's current row, rebuilt when it moved.
    auto maskRowOf = [&](typename F::MaskStepper& my, int64_t& built) -> uint32_t* {
      if (my.row != built) {
        built = my.row;
        const uint32_t* mrow = reinterpret_cast<const uint32_t*>(maskData + std::max<int64_t>(my.row, 0) * mp->rowBytes);
        if (scaled) {
          DLRenderScaleMaskRow(mp->width, mrow, ras->width, scaled);
          mrow = scaled;
        }
        F::alignRow(mrow, v.skipCols, maskRow, v.bx0, v.bx1);
        if (invert)
          for (int32_t w = 0; w < nw; ++w) maskRow[fw + w] = ~maskRow[fw + w];
      }
      return maskRow + fw;
    };
    // The row mask of a clip variant for device row dy, from the expanded mask row M.
    auto clipMask = [&](int32_t dy, const uint32_t* M) -> const uint32_t* {
      if (M && r->maskRowFetcher) return r->maskRowFetcher(r, dy, fw, nw, M);
      if (r->rowFetcher) return r->rowFetcher(r, dy, fw, nw, nullptr);
      return M;
    };

    for (int i = 0; i < r->planeCount; ++i) {
      DLRenderPlane* pl = &r->planes[i];
      typename F::MaskStepper my;
      int64_t built = -2;
      if (mp) startMask(my);
      if constexpr (!source) {
        const DLRopRow& k = r->kernels[kRopRow];
        const unsigned code = r->kernelCodes[kRopRow];
        const bool readMask = !clip ? !wholeBox : (r->maskRowFetcher || !r->rowFetcher);
        for (int32_t row = v.skipRows; row <= v.lastRow; ++row) {
          const int32_t dy = int32_t(ras->y + row), by = dy - r->bandY;
          my.step();
          const uint32_t* M = readMask ? maskRowOf(my, built) : nullptr;
          const uint32_t* m = clip ? clipMask(dy, M) : M;
          if constexpr (pattern) F::seekPlane(pl, by, fw, nw);
          F::paintCode(k, code, pl, by, v.bx0, v.bx1, m, m);
        }
        continue;
      }
      Source s;
      s.plane = sourcePlane(ras, pl->plane.kind);
      if (s.plane) {
        s.oneBit = (ras->colorFormat & 0x3F) == 0;
        s.grey = s.plane->kind == DL_PLANE_GREY;
        s.pixBytes = std::clamp(DLFormatBitsPerPixel(ras->colorFormat) / 8, 1, 4);
        if (!kPacked || s.grey) s.pixBytes = 1;
        if (const DLStatus st = F::planeData(r, *s.plane, s.data, srcBuf)) return finish(st);
        if (!startSource(im, v, s)) s.plane = nullptr;
        if (s.plane && s.oneBit && s.plane->width != ras->width && !scaledSrc) {
          scaledSrc = static_cast<uint32_t*>(PDIAlloc(mem, boxWords * 4, PM_CLASS_DISPLAY, PM_HERE));
          if (!scaledSrc) return finish(DL_NO_MEMORY);
        }
      }
      if (s.plane) {
        // Source case.
        const DLRopRow& k = r->kernels[kRopRow];
        const unsigned code = r->kernelCodes[kRopRow];
        const bool readMask = mp && (!clip ? !wholeBox : (r->maskRowFetcher || !r->rowFetcher));
        const uint32_t* S = nullptr;
        for (int32_t row = v.skipRows; row <= v.lastRow; ++row) {
          const int32_t dy = int32_t(ras->y + row), by = dy - r->bandY;
          if (mp) my.step();
          const uint32_t* M = readMask ? maskRowOf(my, built) : nullptr;
          if (row == v.skipRows ? true : s.nextRow()) S = sourceRow(im, v, s, scratch, scaledSrc);
          const uint32_t* m = clip ? clipMask(dy, M) : M;
          if constexpr (pattern) F::seekPlane(pl, by, fw, nw);
          F::paintCode(k, code, pl, by, v.bx0, v.bx1, S, m);
        }
      } else if (mp) {
        // Stencil case: the mask row is the source; a set bit is full ink.
        const bool inverted = kAdditive ? ras->planeCount == 1 : ras->planeCount > 1;
        const int row3 = inverted ? kInvertedRow : kRopRow;
        const DLRopRow& k = r->kernels[row3];
        const unsigned code = r->kernelCodes[row3];
        for (int32_t row = v.skipRows; row <= v.lastRow; ++row) {
          const int32_t dy = int32_t(ras->y + row), by = dy - r->bandY;
          my.step();
          const uint32_t* M = maskRowOf(my, built);
          const uint32_t* m = clip ? clipMask(dy, M) : (wholeBox ? nullptr : M);
          if constexpr (pattern) F::seekPlane(pl, by, fw, nw);
          F::paintCode(k, code, pl, by, v.bx0, v.bx1, M, m);
        }
      } else {
        // Blank case: a white source over the box (or where the fetcher allows).
        const DLRopRow& k = r->kernels[kBlankRow];
        const unsigned code = r->kernelCodes[kBlankRow];
        int32_t again = 1;
        for (int32_t row = v.skipRows; row <= v.lastRow; ++row) {
          const int32_t dy = int32_t(ras->y + row), by = dy - r->bandY;
          const uint32_t* m = clip ? r->rowFetcher(r, dy, fw, nw, nullptr) : nullptr;
          if (DLRopUsesPattern(code) && again) again = F::seekPlane(pl, by, fw, nw);
          F::paintCode(k, code, pl, by, v.bx0, v.bx1, nullptr, m);
        }
      }
      if (srcBuf) {
        CoreFree(srcBuf);
        srcBuf = nullptr;
      }
    }
    return finish(0);
  }

  // Installs the mask fillers (the family's) and raster fillers the ROP select chose.
  static void install(DLRender* r, int maskIdx, int rasterIdx) {
    static constexpr DLStatus (*rasters[8])(DLDevice*, DLImage*) = {
        fillRaster<0>, fillRaster<1>, fillRaster<2>, fillRaster<3>,
        fillRaster<4>, fillRaster<5>, fillRaster<6>, fillRaster<7>};
    r->dev.operations.DLFillMask = maskIdx < 0 ? DLRenderFillMask : F::kMaskFillers[maskIdx];
    r->dev.operations.DLFillRaster = rasters[rasterIdx];
  }
};
