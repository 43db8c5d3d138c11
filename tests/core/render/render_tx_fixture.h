// Helpers of the tag renderer's tests: a tag band, images with mask planes,
// and a per-pixel "last object wins" reference of the tag fills.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/render/render_fixture.h"

namespace rt {

// A 2-bit tag band (format 0x10041, one plane of kind 8); the plane data
// belong to the test and are followed by a guard word.
struct TagBand {
  int x, y, w, h, rowWords;
  std::vector<uint32_t> words;
  DLRasterWith<2> ras{};
  TagBand(int x_, int y_, int w_, int h_) : x(x_), y(y_), w(w_), h(h_) {
    rowWords = (2 * w + 31) / 32;
    words.assign(size_t(rowWords) * h + 1, 0);
    words.back() = 0x5EA5EA5Eu;
    DLRaster& r = ras.raster;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.colorFormat = 0x10041;
    r.planeCount = 1;
    DLRasterPlane& p = r.planes[0];
    p.width = w;
    p.height = h;
    p.rowBytes = rowWords * 4;
    p.size = p.dataSize = rowWords * 4 * h;
    p.kind = DL_PLANE_TAG;
    p.data = words.data();
  }
  DLRaster* raster() { return ras.get(); }
  int tag(int px, int py) const {
    const int bx = px - x, by = py - y;
    return int(words[size_t(by) * rowWords + (bx >> 4)] >> (30 - 2 * (bx & 15))) & 3;
  }
  uint32_t word(int row, int k) const { return words[size_t(row) * rowWords + k]; }
  void fill(uint32_t v) { std::fill(words.begin(), words.end() - 1, v); }
  bool guardIntact() const { return words.back() == 0x5EA5EA5Eu; }
};

// Writes tags as a PGM (0, 85, 170, 255).
inline void writeTagPgm(const std::vector<uint8_t>& t, int w, int h, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "P2\n%d %d\n255\n", w, h);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) std::fprintf(f, "%d ", t[size_t(j) * w + i] * 85);
    std::fputc('\n', f);
  }
  std::fclose(f);
}

// A refcounted image with a colour plane, an optional kind-20 mask plane and
// an optional alpha plane; the buffers belong to the holder.
struct TestImage {
  std::unique_ptr<uint64_t[]> block;
  DLImage* im;
  std::vector<uint32_t> mask;
  std::vector<uint8_t> colour;
  int destroyed = 0;
  TestImage(const TestImage&) = delete;
  // Mask of mw x mh pixels from bit(i, j); mw 0 (or mh 0) with maskPlane
  // gives an empty plane; colourData false leaves the colour plane without data.
  TestImage(int x, int y, int w, int h, bool maskPlane, int mw, int mh, const std::function<int(int, int)>& bit,
            bool colourData = true, bool maskData = true, bool alphaPlane = false) {
    const size_t bytes = DLImageBytes(3);
    // The destroy counter's address sits in the word before the record.
    block.reset(new uint64_t[(bytes + 7) / 8 + 1]());
    block[0] = reinterpret_cast<uint64_t>(&destroyed);
    im = reinterpret_cast<DLImage*>(block.get() + 1);
    im->base.refCount = 1;
    im->base.destroy = [](void* o, void*, void*, void*) { ++**(reinterpret_cast<int**>(o) - 1); };
    DLRaster& r = im->raster;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.colorFormat = 0x1C7;
    int n = 0;
    colour.assign(size_t(w > 0 ? w : 1) * (h > 0 ? h : 1), 0x80);
    DLRasterPlane* planes = im->raster.planes;
    DLRasterPlane& c = planes[n++];
    c.width = w;
    c.height = h;
    c.rowBytes = w;
    c.size = c.dataSize = w * h;
    c.kind = DL_PLANE_K;
    c.data = colourData ? colour.data() : nullptr;
    if (maskPlane) {
      const int rw = (mw + 31) / 32;
      mask.assign(size_t(rw > 0 ? rw : 1) * (mh > 0 ? mh : 1), 0);
      for (int j = 0; j < mh; ++j)
        for (int i = 0; i < mw; ++i)
          if (bit(i, j)) mask[size_t(j) * rw + (i >> 5)] |= 0x80000000u >> (i & 31);
      DLRasterPlane& m = planes[n++];
      m.width = mw;
      m.height = mh;
      m.rowBytes = rw * 4;
      m.size = m.dataSize = rw * 4 * mh;
      m.kind = DL_PLANE_MASK;
      m.data = maskData ? mask.data() : nullptr;
    }
    if (alphaPlane) {
      DLRasterPlane& a = planes[n++];
      a.width = w;
      a.height = h;
      a.rowBytes = w;
      a.size = a.dataSize = w * h;
      a.kind = DL_PLANE_ALPHA;
      a.data = colour.data();
    }
    r.planeCount = uint8_t(n);
  }
  DLImage* ref() {
    CoreRefAddRef(&im->base);
    return im;
  }
  int refs() const { return im->base.refCount; }
  DLRasterPlane& plane(int i) { return im->raster.planes[i]; }
};

// Per-pixel reference of the tag fills: the last object painted over a pixel
// gives its tag. Paint modes 0, 1, 3 and 4; clips with or without bits.
struct TagModel {
  int x, y, w, h;
  std::vector<uint8_t> t;
  int cx0, cy0, cx1, cy1;
  std::function<int(int, int)> clipBit;  // null: a plain rectangle, or no clip
  int paintMode = 0;
  int tag = 0;
  TagModel(int x_, int y_, int w_, int h_)
      : x(x_), y(y_), w(w_), h(h_), t(size_t(w_) * h_, 0), cx0(x_), cy0(y_), cx1(x_ + w_ - 1), cy1(y_ + h_ - 1) {}
  void clip(int x0, int y0, int x1, int y1, std::function<int(int, int)> bits) {
    cx0 = std::max(x, x0);
    cy0 = std::max(y, y0);
    cx1 = std::min(x + w - 1, x1);
    cy1 = std::min(y + h - 1, y1);
    clipBit = std::move(bits);
  }
  void unclip() {
    cx0 = x;
    cy0 = y;
    cx1 = x + w - 1;
    cy1 = y + h - 1;
    clipBit = nullptr;
  }
  bool inside(int px, int py) const {
    if (px < cx0 || px > cx1 || py < cy0 || py > cy1) return false;
    return !clipBit || clipBit(px, py);
  }
  void put(int px, int py, int v) {
    if (inside(px, py)) t[size_t(py - y) * w + (px - x)] = uint8_t(v);
  }
  void rect(int x0, int y0, int x1, int y1) {
    for (int j = y0; j <= y1; ++j)
      for (int i = x0; i <= x1; ++i) put(i, j, tag);
  }
  void trap(int yy, int x0, int x1, int rows, int dx0, int dx1, const uint8_t* c0, const uint8_t* c1) {
    int64_t a = x0, b = x1;
    for (int r = 0; r < rows; ++r) {
      const int row = yy + r;
      for (int64_t i = std::max<int64_t>(a, x - 1); i <= std::min<int64_t>(b, x + w); ++i) put(int(i), row, tag);
      a += dx0 + Model::carry(c0, yy, row);
      b += dx1 + Model::carry(c1, yy, row);
    }
  }
  // A bitmap: odd paint modes tag the whole box, even ones the set bits.
  void bitmap(int bx, int by, int bw, int bh, const std::function<int(int, int)>& bit) {
    for (int j = 0; j < bh; ++j)
      for (int i = 0; i < bw; ++i)
        if ((paintMode & 1) || bit(i, j)) put(bx + i, by + j, tag);
  }
  // An image with a mask (bit gives the mask pixel of image pixel (i, j),
  // scaling included): even paint modes tag the mask's bits; paint mode 1,
  // and 3 through a clip with bits, the whole box; 3 without clip bits the
  // mask's bits. Without colour data the pixels go to tag 0.
  void image(int ix, int iy, int iw, int ih, const std::function<int(int, int)>& bit, bool data) {
    const bool whole = paintMode == 1 || (paintMode == 3 && clipBit);
    for (int j = 0; j < ih; ++j)
      for (int i = 0; i < iw; ++i)
        if (whole || bit(i, j)) put(ix + i, iy + j, data ? tag : 0);
  }
  int at(int px, int py) const { return t[size_t(py - y) * w + (px - x)]; }
};

inline ::testing::AssertionResult sameTags(const TagBand& b, const TagModel& m, const std::string& name) {
  for (int j = 0; j < b.h; ++j)
    for (int i = 0; i < b.w; ++i)
      if (b.tag(b.x + i, b.y + j) != m.at(b.x + i, b.y + j)) {
        std::vector<uint8_t> got(size_t(b.w) * b.h);
        for (int jj = 0; jj < b.h; ++jj)
          for (int ii = 0; ii < b.w; ++ii) got[size_t(jj) * b.w + ii] = uint8_t(b.tag(b.x + ii, b.y + jj));
        std::string safe = name;
        for (char& c : safe)
          if (!isalnum((unsigned char)c)) c = '_';
        writeTagPgm(got, b.w, b.h, "/tmp/tags_" + safe + "_got.pgm");
        writeTagPgm(m.t, b.w, b.h, "/tmp/tags_" + safe + "_want.pgm");
        return ::testing::AssertionFailure() << name << ": first difference at (" << b.x + i << ", " << b.y + j
                                             << ") got " << b.tag(b.x + i, b.y + j) << " want "
                                             << m.at(b.x + i, b.y + j) << "; tags in /tmp/tags_" << safe
                                             << "_{got,want}.pgm";
      }
  return ::testing::AssertionSuccess();
}

}  // namespace rt
