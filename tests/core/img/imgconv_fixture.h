// Converter test harness: an image window, threshold tiles and one span with
// exactly sized buffers, run through a member's row driver, and a plain
// reference loop (one IMGFix add and a bounds test per pixel, the member's
// store) that predicts every output, alpha and mask byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/img/img.h"
#include "core/img/imgconv.h"

// The kind picks the converter in conv(), the source and plane row sizes, and the pixel store used
// in ConvReference. It must be set before SetSource and SetBuffers, because both size their
// buffers from it.
enum class ConvKind { k8K8, k8K1, k1K1, k8C8P, k8C1P, k8C8I, k88T };

struct ConvMember {
  const IMGConverter* conv;
  ConvKind kind;
};

// conv() searches this table by kind and falls back to the first entry, so a kind without an entry
// would silently run the k8K8 converter.
inline const ConvMember kConvMembers[] = {
    {&IMG8K8Converter, ConvKind::k8K8},   {&IMG8K1Converter, ConvKind::k8K1},   {&IMG1K1Converter, ConvKind::k1K1},
    {&IMG8C8PConverter, ConvKind::k8C8P}, {&IMG8C1PConverter, ConvKind::k8C1P}, {&IMG8C8IConverter, ConvKind::k8C8I},
    {&IMG88TConverter, ConvKind::k88T}};

// These kinds pack 32 pixels into a word with pixel 0 in the top bit, so span lengths have to be
// multiples of 32.
inline bool ConvOneBitOut(ConvKind k) { return k == ConvKind::k8K1 || k == ConvKind::k1K1 || k == ConvKind::k8C1P; }

// Every buffer a separate heap block of its exact size, so that ASan sees
// any byte read or written past it.
struct ConvRig {
  ConvKind kind = ConvKind::k8K8;
  IMGImageDesc image{};
  IMGRowState state{};
  IMGSpan span{};
  // rows[0] is source row firstRow, not row 0, so every lookup by source row subtracts firstRow
  // first.
  int32_t firstRow = 0;
  int32_t spp = 1;
  // These vectors own the heap blocks. rows and alphaRows hold plain pointers into them, and the
  // image descriptor points at those pointer arrays.
  std::vector<std::unique_ptr<uint8_t[]>> rowData, alphaData, tileData;
  std::vector<uint8_t*> rows, alphaRows;
  std::vector<std::vector<uint8_t>> planes;  // one vector per plane
  std::vector<uint32_t> mask;
  std::vector<uint8_t> alpha;
  bool hasMask = false, hasAlpha = false;

  // Each draw supplies four bytes and the last one is cut to what is left: n = 5 copies 4 bytes,
  // then 1. With n = 0 nothing is drawn or written.
  static void Fill(uint8_t* p, size_t n, std::mt19937& rng) {
    for (size_t i = 0; i < n; i += 4) {
      const uint32_t v = rng();
      std::memcpy(p + i, &v, n - i < 4 ? n - i : 4);
    }
  }
  int32_t Len() const { return span.devX1 - span.devX0 + 1; }
  int32_t DevRows() const { return span.devY1 - span.devY0 + 1; }
  // One-bit rows round up to whole bytes, so 13 pixels take 2 bytes. Other kinds take one byte per
  // sample, so 10 pixels of 4 samples take 40.
  int32_t SourceRowBytes() const { return kind == ConvKind::k1K1 ? (image.width + 7) / 8 : image.width * spp; }

  // Source rows firstRow .. height-1, each exactly as long as the row.
  void SetSource(int32_t width, int32_t height, int32_t first, int32_t samples, std::mt19937& rng, bool withAlpha) {
    // Width and spp have to be stored before SourceRowBytes is called below, because it reads them
    // from the rig.
    image.width = width;
    image.height = height;
    image.channels = samples;
    image.extraChannels = 0;
    image.flags = IMG_COLOUR;
    for (int i = 0; i < 8; ++i) image.channelMap[i] = uint8_t(i);
    spp = samples;
    firstRow = first;
    rowData.clear();
    rows.clear();
    alphaData.clear();
    alphaRows.clear();
    const int32_t n = SourceRowBytes();
    for (int32_t r = first; r < height; ++r) {
      // An empty row still gets a one-byte block, but Fill is given n and leaves that byte alone.
      rowData.emplace_back(new uint8_t[size_t(n > 0 ? n : 1)]);
      Fill(rowData.back().get(), size_t(n), rng);
      rows.push_back(rowData.back().get());
      if (withAlpha) {
        alphaData.emplace_back(new uint8_t[size_t(width)]);
        Fill(alphaData.back().get(), size_t(width), rng);
        alphaRows.push_back(alphaData.back().get());
      }
    }
    // The array addresses are taken only after the loop, since push_back may move the arrays while
    // they grow.
    image.rows = rows.data();
    image.alphaRows = withAlpha ? alphaRows.data() : nullptr;
    state.image = &image;
  }
  // An empty size stores a tile without data, for which ConvThreshold answers 128. Blocks are
  // appended in call order, so tileData[0] belongs to the first non-empty call, whatever its slot
  // was.
  void SetTile(int32_t slot, int32_t width, int32_t height, std::mt19937& rng) {
    if (width <= 0 || height <= 0) {
      state.tiles[slot] = IMGThresholdTile{nullptr, 0, 0};
      return;
    }
    tileData.emplace_back(new uint8_t[size_t(width) * size_t(height)]);
    for (int32_t i = 0; i < width * height; ++i) tileData.back()[i] = uint8_t(rng());
    state.tiles[slot] = IMGThresholdTile{tileData.back().get(), width, height};
  }
  // For 128 pixels this gives 16 bytes for one-bit output, 512 for k8C8I, 384 for k88T with three
  // samples and 128 otherwise.
  int32_t PlaneRowBytes() const {
    switch (kind) {
      case ConvKind::k8K1: case ConvKind::k1K1: case ConvKind::k8C1P: return Len() / 8;
      case ConvKind::k8C8I: return Len() * 4;
      case ConvKind::k88T: return Len() * spp;
      default: return Len();
    }
  }
  // Buffers filled with a pattern, so that unwritten bytes are visible.
  void SetBuffers(int32_t planeCount, bool withMask, bool withAlpha, std::mt19937& rng) {
    // The device box of the span and the source must be set by now, because the row sizes and the
    // row count are derived from them.
    span.rowBytes = PlaneRowBytes();
    span.planeCount = int16_t(planeCount);
    planes.assign(size_t(planeCount), std::vector<uint8_t>(size_t(span.rowBytes) * size_t(DevRows())));
    for (auto& p : planes)
      for (auto& b : p) b = uint8_t(rng());
    for (int32_t j = 0; j < IMG_MAX_PLANES; ++j) span.planes[j] = j < planeCount ? planes[size_t(j)].data() : nullptr;
    hasMask = withMask;
    // The mask has one bit per pixel: 128 pixels make 16 bytes, or 4 words, per row.
    span.maskRowBytes = Len() / 8;
    mask.assign(withMask ? size_t(Len() / 32) * size_t(DevRows()) : 0, 0);
    // Or-ing two draws leaves each bit set with a chance of three in four.
    for (auto& w : mask) w = uint32_t(rng()) | uint32_t(rng());  // mostly set, like a clip
    span.mask = withMask ? mask.data() : nullptr;
    hasAlpha = withAlpha;
    span.alphaRowBytes = withAlpha ? Len() : 0;
    alpha.assign(withAlpha ? size_t(Len()) * size_t(DevRows()) : 0, 0);
    for (auto& b : alpha) b = uint8_t(rng());
    span.alpha = withAlpha ? alpha.data() : nullptr;
  }
  void Run() { conv().renderRows(&state, &span, firstRow); }
  const IMGConverter& conv() const {
    for (const ConvMember& m : kConvMembers)
      if (m.kind == kind) return *m.conv;
    return *kConvMembers[0].conv;
  }
};

// The expected buffers after running the rig from the given initial buffers.
struct ConvExpect {
  std::vector<std::vector<uint8_t>> planes;
  std::vector<uint32_t> mask;
  std::vector<uint8_t> alpha;
};

// C++ remainders take the sign of the dividend, so a negative one is moved up by m: -3 with m = 16
// gives 13.
inline int32_t ConvFloorMod(int64_t a, int32_t m) {
  const int64_t r = a % m;
  return int32_t(r < 0 ? r + m : r);
}

inline uint8_t ConvThreshold(const IMGRowState& s, int32_t plane, int32_t row, int64_t column) {
  const IMGThresholdTile& t = s.tiles[plane];
  if (!t.data || t.width <= 0 || t.height <= 0) return 128;
  return t.data[size_t(ConvFloorMod(row, t.height)) * size_t(t.width) + size_t(ConvFloorMod(column, t.width))];
}

// The reference: every pixel's position is start + i steps, inside when
// 0 <= x < width and firstRow <= y < height.
inline ConvExpect ConvReference(const ConvRig& rig) {
  // The expectation starts as a copy of the rig's buffers, so whatever the loop below leaves alone
  // is expected unchanged. It has to be called before Run, which overwrites those buffers.
  ConvExpect e{rig.planes, rig.mask, rig.alpha};
  const IMGSpan& sp = rig.span;
  const int32_t len = rig.Len(), spp = rig.spp;
  const bool colour = (rig.image.flags & IMG_COLOUR) != 0;
  IMGFix rx = sp.srcX, ry = sp.srcY;
  for (int32_t k = 0; k < rig.DevRows(); ++k) {
    const int32_t row = sp.devY0 + k - rig.state.bandY;
    IMGFix x = rx, y = ry;
    std::vector<int> inside(size_t(len), 0);
    std::vector<int32_t> px(static_cast<size_t>(len)), pd(static_cast<size_t>(len));
    for (int32_t i = 0; i < len; ++i) {
      // The difference is taken in 64 bits, so a far-off row cannot overflow it.
      const int64_t d = int64_t(y.integer) - rig.firstRow;
      inside[size_t(i)] = x.integer >= 0 && x.integer < rig.image.width && d >= 0 && y.integer < rig.image.height;
      px[size_t(i)] = x.integer;
      pd[size_t(i)] = int32_t(d);
      x = IMGFixAdd(x, sp.dxPerPixel);
      y = IMGFixAdd(y, sp.dyPerPixel);
    }
    // Without a mask no pixel is bounds-tested, so the whole span must lie inside the source or
    // the lookups below would leave the row arrays.
    if (!rig.hasMask) std::fill(inside.begin(), inside.end(), 1);
    // a and b are the first and last inside pixel, and -1 means none. A position moving by
    // constant steps is inside for one unbroken run, so a to b can be treated as fully inside.
    int32_t a = -1, b = -1;
    for (int32_t i = 0; i < len; ++i)
      if (inside[size_t(i)]) {
        if (a < 0) a = i;
        b = i;
      }
    uint32_t* maskRow = rig.hasMask ? &e.mask[size_t(k) * size_t(len / 32)] : nullptr;
    std::vector<uint32_t> maskBefore(maskRow ? maskRow : nullptr, maskRow ? maskRow + len / 32 : nullptr);
    if (colour && len > 0) {
      // Mask bits are only ever cleared here, so a pixel clipped beforehand stays clipped. Pixel 5
      // is bit 0x04000000 of its word.
      if (maskRow)
        for (int32_t i = 0; i < len; ++i)
          if (!inside[size_t(i)]) maskRow[i / 32] &= ~(0x80000000u >> (i % 32));
      if (a >= 0) {
        const size_t rb = size_t(sp.rowBytes) * size_t(k);
        auto plane = [&](int32_t j) -> uint8_t* { return e.planes[size_t(j)].data() + rb; };
        if (ConvOneBitOut(rig.kind)) {
          // Every word the run touches is rewritten whole.
          const int32_t planesUsed = rig.kind == ConvKind::k8C1P ? spp : 1;
          // Samples are taken from last to first, and each pass zeroes its words. If two samples
          // share a plane, the lower one therefore remains.
          for (int32_t j = planesUsed - 1; j >= 0; --j) {
            const int32_t p = rig.kind == ConvKind::k8C1P ? rig.image.channelMap[j] : 0;
            auto* words = reinterpret_cast<uint32_t*>(plane(p));
            for (int32_t w = a / 32; w <= b / 32; ++w) words[w] = 0;
            for (int32_t i = a; i <= b; ++i) {
              const uint8_t* src = rig.rows[size_t(pd[size_t(i)])];
              bool on;
              if (rig.kind == ConvKind::k1K1) {
                // The output bit is the inverse of the source bit. Column 10 is read from byte 1,
                // shifted down by 5.
                on = !((src[px[size_t(i)] / 8] >> (7 - px[size_t(i)] % 8)) & 1);
              } else {
                const int32_t plane0 = rig.kind == ConvKind::k8C1P ? p : 0;
                // The threshold comes from the tile of the output plane, not of the sample, and
                // its column counts from the band origin, so the pattern is tied to the device
                // position.
                on = src[size_t(px[size_t(i)]) * size_t(spp) + size_t(j)] >=
                     ConvThreshold(rig.state, plane0, row, int64_t(sp.devX0) + i - rig.state.bandX);
              }
              if (on) words[i / 32] |= 0x80000000u >> (i % 32);
            }
          }
        } else {
          for (int32_t i = a; i <= b; ++i) {
            const uint8_t* s = rig.rows[size_t(pd[size_t(i)])] + size_t(px[size_t(i)]) * size_t(spp);
            switch (rig.kind) {
              case ConvKind::k8K8: plane(0)[i] = s[0]; break;
              case ConvKind::k8C8P:
                for (int32_t j = spp - 1; j >= 0; --j) plane(rig.image.channelMap[j])[i] = s[j];
                break;
              case ConvKind::k8C8I: {
                uint8_t* o = plane(0) + 4 * i;
                const DLColorFormat f = rig.image.format;
                // Only a four-component interleaved format that is not additive keeps its sample
                // order. Any other format stores samples 2, 1, 0 and a zero byte, which needs at
                // least three samples.
                if (DLFormatIsInterleaved(f) && !DLFormatIsAdditive(f) && DLFormatComponents(f) == 4)
                  o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = s[3];  // C, M, Y, K in order
                else
                  o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = 0;
                break;
              }
              case ConvKind::k88T:
                std::memcpy(plane(0) + size_t(i) * size_t(spp), s, size_t(spp));
                if (rig.hasAlpha && rig.image.alphaRows) {
                  // Pixel bytes are copied even where the mask clips them; only the alpha byte
                  // depends on the mask bit and becomes 0. Alpha outside the run keeps its old
                  // value.
                  const bool drawn = !maskRow || ((maskBefore[size_t(i / 32)] >> (31 - i % 32)) & 1);
                  e.alpha[size_t(k) * size_t(len) + size_t(i)] =
                      drawn ? rig.alphaRows[size_t(pd[size_t(i)])][px[size_t(i)]] : 0;
                }
                break;
              default: break;
            }
          }
        }
      }
    }
    // Row starts advance on their own accumulator, so the steps made along one row never carry
    // into the next.
    rx = IMGFixAdd(rx, sp.dxPerRow);
    ry = IMGFixAdd(ry, sp.dyPerRow);
  }
  return e;
}
