// Contone bands and an independent per-pixel model of the contone members'
// area fills, written from the ROP3 definition in light terms: the shape is a
// black source, subtractive bytes are 255 - light, additive bytes are light.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/dl/dlbuild.h"
#include "tests/core/render/render_fixture.h"

namespace rt {

// A contone member as the tests see it.
struct Member {
  const char* name;
  DLColorFormat format;
  int type;
  std::vector<DLPlaneKind> kinds;
  int comps;      // colour bytes of a DLSetColor call
  bool rgb32;     // one plane of packed pixels
  bool additive;  // light values (RGB), not ink
};

// The members the template core's tests cover.
inline const std::vector<Member>& contoneMembers() {
  static const std::vector<Member> m = {
      {"K8", 0x1C7, 17, {DL_PLANE_K}, 1, false, false},
      {"CMY8", 0x201C7, 26, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y}, 3, false, false},
      {"CMYK8", 0x301C7, 31, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}, 4, false, false},
      {"RGB8i32", 0x267C7, 22, {DL_PLANE_RGB}, 3, true, true},
  };
  return m;
}

// All five contone members: those and the planar RGB one.
inline const std::vector<Member>& allContoneMembers() {
  static const std::vector<Member> m = [] {
    std::vector<Member> v = contoneMembers();
    v.push_back({"RGB8", 0x221C7, 21, {DL_PLANE_R, DL_PLANE_G, DL_PLANE_B}, 3, false, true});
    return v;
  }();
  return m;
}

// A contone band: plane data belong to the test, each plane followed by a guard word.
struct CBand {
  int x, y, w, h, bpp, rowBytes;
  DLColorFormat format;
  std::vector<DLPlaneKind> kinds;
  std::vector<std::vector<uint32_t>> planes;
  std::vector<uint32_t> coverage;
  DLRasterWith<6> ras{};

  CBand(const Member& m, int x_, int y_, int w_, int h_, bool withCoverage = false)
      : x(x_), y(y_), w(w_), h(h_), bpp(m.rgb32 ? 4 : 1), format(m.format), kinds(m.kinds) {
    rowBytes = m.rgb32 ? 4 * w : (w + 3) / 4 * 4;
    DLRaster& r = ras.raster;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.colorFormat = format;
    r.planeCount = uint8_t(kinds.size() + (withCoverage ? 1 : 0));
    planes.resize(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
      planes[i].assign(size_t(rowBytes / 4) * h + 1, 0);
      planes[i].back() = 0x5EA5EA5Eu;
      setPlane(ras.get()->planes[i], planes[i].data(), rowBytes, kinds[i]);
    }
    if (withCoverage) {
      const int rw = (w + 31) / 32;
      coverage.assign(size_t(rw) * h, 0);
      setPlane(ras.get()->planes[kinds.size()], coverage.data(), rw * 4, DL_PLANE_MASK);
    }
  }
  void setPlane(DLRasterPlane& p, uint32_t* data, int rb, DLPlaneKind kind) {
    p.width = w;
    p.height = h;
    p.rowBytes = rb;
    p.size = p.dataSize = rb * h;
    p.kind = kind;
    p.data = data;
  }
  uint8_t* bytes(size_t plane) { return reinterpret_cast<uint8_t*>(planes[plane].data()); }
  // Pixel at device (px, py): a byte, or the packed word.
  uint32_t at(size_t plane, int px, int py) const {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(planes[plane].data()) + size_t(py - y) * rowBytes;
    if (bpp == 4) {
      uint32_t v;
      std::memcpy(&v, b + 4 * (px - x), 4);
      return v;
    }
    return b[px - x];
  }
  void set(size_t plane, int px, int py, uint32_t v) {
    uint8_t* b = bytes(plane) + size_t(py - y) * rowBytes;
    if (bpp == 4)
      std::memcpy(b + 4 * (px - x), &v, 4);
    else
      b[px - x] = uint8_t(v);
  }
  bool guardsIntact() const {
    for (auto& p : planes)
      if (p.back() != 0x5EA5EA5Eu) return false;
    return true;
  }
};

// Result of the ROP3 code on light words P, S, D (bit-parallel).
inline uint32_t rop3(uint8_t code, uint32_t P, uint32_t S, uint32_t D) {
  uint32_t r = 0;
  for (int p = 0; p < 2; ++p)
    for (int s = 0; s < 2; ++s)
      for (int d = 0; d < 2; ++d)
        if ((code >> (4 * p + 2 * s + d)) & 1) r |= (p ? P : ~P) & (s ? S : ~S) & (d ? D : ~D);
  return r;
}

// Round half up of a 16.16 value, clamped to a byte.
inline uint32_t rampModelByte(double v) {
  const double l = std::floor(v / 65536.0 + 0.5);
  return uint32_t(std::clamp(l, 0.0, 255.0));
}

// The per-pixel model of one band of a contone member.
struct CModel {
  const Member& m;
  std::vector<std::vector<uint32_t>> px;  // [plane][row * w + col]: a byte or a packed pixel
  int bx, by, w, h;
  int cx0, cy0, cx1, cy1;
  std::function<int(int, int)> clipBit;
  uint8_t rop = 0xB8;
  int paintMode = 0;
  uint8_t colour[4] = {0, 0, 0, 0};
  bool ramp = false;
  int32_t rx0 = 0, ry0 = 0, rdx[4] = {}, rdy[4] = {};
  int lastFill = 0;
  // A pattern in force: each plane's colour at device (x, y), which planes it
  // fills with one solid value (a missing tile plane), and its coverage (null:
  // the tile covers every pixel).
  std::function<uint32_t(size_t, int, int)> pattern;
  std::vector<bool> patternSolid;
  std::function<bool(int, int)> covered;

  CModel(const Member& mm, const CBand& b) : m(mm), bx(b.x), by(b.y), w(b.w), h(b.h) {
    px.resize(b.planes.size());
    for (size_t p = 0; p < px.size(); ++p) {
      px[p].resize(size_t(w) * h);
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) px[p][size_t(j) * w + i] = b.at(p, bx + i, by + j);
    }
    resetClip();
  }
  void resetClip() {
    cx0 = bx;
    cy0 = by;
    cx1 = bx + w - 1;
    cy1 = by + h - 1;
    clipBit = nullptr;
  }
  void clipTo(int x, int y, int cw, int ch) {
    cx0 = std::max(cx0, x);
    cy0 = std::max(cy0, y);
    cx1 = std::min(cx1, x + cw - 1);
    cy1 = std::min(cy1, y + ch - 1);
  }
  int component(size_t plane) const {
    switch (m.kinds[plane]) {
      case DL_PLANE_C:
      case DL_PLANE_R:
        return 0;
      case DL_PLANE_M:
      case DL_PLANE_G:
        return 1;
      case DL_PLANE_Y:
      case DL_PLANE_B:
        return 2;
      case DL_PLANE_K:
        return m.comps == 4 ? 3 : 0;
      default:
        return 0;
    }
  }
  static uint32_t pack(uint32_t r, uint32_t g, uint32_t b, uint32_t fourth) {
    return (fourth << 24) | (r << 16) | (g << 8) | b;
  }
  // Sets a solid colour or a ramp: the pattern goes.
  void dropPattern() {
    pattern = nullptr;
    patternSolid.clear();
    covered = nullptr;
  }
  bool flat(size_t plane) const {
    if (pattern) return patternSolid[plane];
    if (!ramp) return true;
    if (m.rgb32) {
      for (int c = 0; c < 3; ++c)
        if (rdx[c] || rdy[c]) return false;
      return true;
    }
    const int c = component(plane);
    return !rdx[c] && !rdy[c];
  }
  // The colour source at device (x, y): a byte, or a packed pixel.
  uint32_t source(size_t plane, int x, int y) const {
    if (pattern) return pattern(plane, x, y);
    if (flat(plane)) return m.rgb32 ? pack(colour[0], colour[1], colour[2], colour[0]) : colour[component(plane)];
    auto at = [&](int c) {
      return rampModelByte(double(colour[c]) * 65536.0 + double(int64_t(x) - rx0) * rdx[c] +
                           double(int64_t(y) - ry0) * rdy[c]);
    };
    if (m.rgb32) return pack(at(0), at(1), at(2), 0);
    return at(component(plane));
  }
  int colourState() const {
    int st = -1;
    for (size_t p = 0; p < px.size(); ++p) {
      int s = 0;
      if (flat(p)) {
        const uint32_t v = source(p, 0, 0);
        const uint32_t full = m.rgb32 ? 0xFFFFFFFFu : 0xFFu;
        s = v == 0 ? 1 : v == full ? 2 : 0;
      }
      st = st < 0 ? s : (st == s ? st : 0);
    }
    return st < 0 ? 1 : st;
  }
  bool hasInk() const {
    if (ramp || pattern) return true;
    const uint8_t paper = m.additive ? 0xFF : 0x00;
    for (int i = 0; i < m.comps; ++i)
      if (colour[i] != paper) return true;
    return false;
  }
  uint8_t stored() const { return m.additive ? rop : DLRenderInkCode(rop); }
  // The slots are inert: the working code leaves the band as it is, or the
  // colour puts nothing down where such fills are dropped.
  bool inert() const {
    const uint8_t ink = stored();
    const int st = colourState();
    const unsigned e = st == 1 ? (ink & 0x0F) * 0x11u : st == 2 ? (ink >> 4) * 0x11u : ink;
    if (e == 0xAA) return true;
    return (paintMode == 0 || paintMode == 1) && !hasInk() && ink != 0xFF;
  }
  void paint(int x, int y) {
    if (x < cx0 || x > cx1 || y < cy0 || y > cy1) return;
    if (clipBit && !clipBit(x, y)) return;
    for (size_t p = 0; p < px.size(); ++p) {
      uint32_t& d = px[p][size_t(y - by) * w + (x - bx)];
      const uint32_t src = source(p, x, y);
      if (m.additive) {
        d = rop3(rop, src, 0, d);
      } else {
        // Ink bytes are complemented light.
        d = ~rop3(rop, ~src, 0, ~d) & 0xFF;
      }
    }
  }
  void spanRaw(int y, int64_t x0, int64_t x1) {
    for (int64_t x = std::max<int64_t>(x0, cx0); x <= std::min<int64_t>(x1, cx1); ++x) paint(int(x), y);
  }
  void span(int y, int x0, int x1) {
    if (inert()) return;
    if (x1 >= cx0 && x0 <= cx1 && x0 <= x1 && y >= cy0 && y <= cy1) {
      lastFill = colourState();
      spanRaw(y, x0, x1);
    }
  }
  void rect(int x0, int y0, int x1, int y1) {
    if (inert()) return;
    if (x1 >= cx0 && x0 <= cx1 && x0 <= x1 && y1 >= cy0 && y0 <= cy1 && y0 <= y1) {
      lastFill = colourState();
      for (int y = y0; y <= y1; ++y) spanRaw(y, x0, x1);
    }
  }
  static int carry(const uint8_t* c, int y, int64_t r) {
    if (!c) return 0;
    return (c[(r >> 3) - (y >> 3)] >> (r & 7)) & 1;
  }
  void trap(int y, int x0, int x1, int rows, int dx0, int dx1, const uint8_t* c0, const uint8_t* c1) {
    if (inert()) return;
    if (!(rows > 0 && int64_t(y) + rows > cy0 && y <= cy1)) return;
    lastFill = colourState();
    int64_t a = x0, b = x1;
    for (int r = 0; r < rows; ++r) {
      const int row = y + r;
      if (a <= b && row >= cy0 && row <= cy1) spanRaw(row, a, b);
      if (r + 1 == rows) break;
      a += dx0 + carry(c0, y, row);
      b += dx1 + carry(c1, y, row);
    }
  }
  void page() {
    const int st = colourState();
    const uint8_t ink = stored();
    const unsigned e = st == 1 ? (ink & 0x0F) * 0x11u : st == 2 ? (ink >> 4) * 0x11u : ink;
    if (e == 0xAA) return;
    if (st != 0 && lastFill == st) return;
    lastFill = st;
    if (st == 1 || st == 2) {
      for (auto& p : px) std::fill(p.begin(), p.end(), st == 1 ? 0u : (m.rgb32 ? 0xFFFFFFFFu : 0xFFu));
      return;
    }
    // A mixed colour paints the band through clip and code.
    // The page fill draws the band's rectangle with the plain filler: the clip
    // box limits it, a clip bitmap does not.
    auto bits = clipBit;
    clipBit = nullptr;
    for (int y = std::max(by, cy0); y <= std::min(by + h - 1, cy1); ++y) spanRaw(y, bx, bx + w - 1);
    clipBit = bits;
  }
};

// Writes a plane of a band as PGM (bytes) or PPM (packed pixels).
inline void writeContone(const std::vector<uint32_t>& px, int w, int h, bool rgb, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "%s\n%d %d\n255\n", rgb ? "P6" : "P5", w, h);
  for (uint32_t v : px) {
    if (rgb) {
      const unsigned char c[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
      std::fwrite(c, 1, 3, f);
    } else {
      std::fputc(int(v & 0xFF), f);
    }
  }
  std::fclose(f);
}

// Compares band and model plane by plane; on a difference writes both images.
inline ::testing::AssertionResult sameContone(const CBand& b, const CModel& m, const std::string& name) {
  for (size_t p = 0; p < m.px.size(); ++p) {
    std::vector<uint32_t> got(size_t(b.w) * b.h);
    for (int j = 0; j < b.h; ++j)
      for (int i = 0; i < b.w; ++i) got[size_t(j) * b.w + i] = b.at(p, b.x + i, b.y + j);
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] == m.px[p][i]) continue;
      std::string safe = name;
      for (char& c : safe)
        if (!isalnum((unsigned char)c)) c = '_';
      const std::string base = "/tmp/render_" + safe + "_p" + std::to_string(p);
      const char* ext = b.bpp == 4 ? ".ppm" : ".pgm";
      writeContone(got, b.w, b.h, b.bpp == 4, base + "_got" + ext);
      writeContone(m.px[p], b.w, b.h, b.bpp == 4, base + "_want" + ext);
      return ::testing::AssertionFailure() << name << ": plane " << p << " first difference at (" << int(i % b.w) + b.x
                                           << ", " << int(i / b.w) + b.y << ") got 0x" << std::hex << got[i]
                                           << " want 0x" << m.px[p][i] << "; images " << base << "_{got,want}" << ext;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace rt
