// Glyph records for the glyph tests: bitmaps and outline streams built by
// hand or from FreeType (mono bitmaps and outlines of a Debian font), and a
// one-bit page that the graphics state draws into.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/pdi/pdidevice.h"

namespace glyphtest {

// A glyph record with its data behind it, kept in 8-byte units so that the
// record is aligned.
class GlyphRecord {
 public:
  GlyphRecord(uint8_t type, int32_t xOffset, int32_t yOffset, int32_t rowBytes, int32_t rows, size_t dataBytes) {
    store_.assign((sizeof(PDIGlyph) + dataBytes + 7) / 8, 0);
    PDIGlyph* g = get();
    g->bitmap.base = CoreRefObject{1, nullptr};
    g->xOffset = xOffset;
    g->yOffset = yOffset;
    g->rowBytes = rowBytes;
    g->rows = rows;
    g->type = type;
  }
  PDIGlyph* get() { return reinterpret_cast<PDIGlyph*>(store_.data()); }
  uint8_t* data() { return PDIGlyphData(get()); }
  // Ink at pixel (x, y) of a bitmap glyph.
  bool Ink(int32_t x, int32_t y) {
    const PDIGlyph* g = get();
    if (x < 0 || y < 0 || x >= g->rowBytes * 8 || y >= g->rows) return false;
    uint32_t w;
    std::memcpy(&w, data() + size_t(y) * size_t(g->rowBytes) + 4 * size_t(x / 32), 4);
    return (w >> (31 - x % 32)) & 1;
  }

 private:
  std::vector<uint64_t> store_;
};

// A bitmap glyph from rows of native 32-bit words.
inline GlyphRecord BitmapGlyph(int32_t xOffset, int32_t yOffset, int32_t wordsPerRow,
                               const std::vector<uint32_t>& words) {
  const int32_t rows = int32_t(words.size()) / wordsPerRow;
  GlyphRecord g(PDI_GLYPH_BITMAP, xOffset, yOffset, wordsPerRow * 4, rows, words.size() * 4);
  std::memcpy(g.data(), words.data(), words.size() * 4);
  return g;
}

// An outline stream: operators and coordinates as 32-bit values, in 16.16
// (fixed) or as floats.
class Stream {
 public:
  explicit Stream(bool isFloat) : float_(isFloat) {}
  Stream& Header(int32_t a, int32_t b, int32_t c, int32_t d) {
    Op(6);
    for (int32_t v : {a, b, c, d}) Raw(v);
    return *this;
  }
  Stream& Move(double x, double y) { return Op(1).Coords({x, y}); }
  Stream& Line(double x, double y) { return Op(3).Coords({x, y}); }
  Stream& Curve(double x1, double y1, double x2, double y2, double x3, double y3) {
    return Op(2).Coords({x1, y1, x2, y2, x3, y3});
  }
  Stream& Close() { return Op(4); }
  Stream& End() { return Op(5); }
  Stream& Op(int32_t op) {
    if (float_) {
      Float(float(op));
    } else {
      Raw(op);
    }
    return *this;
  }
  Stream& Coords(std::initializer_list<double> values) {
    for (double v : values) {
      if (float_)
        Float(float(v));
      else
        Raw(int32_t(std::lround(v * 65536.0)));
    }
    return *this;
  }
  Stream& Raw(int32_t v) {
    values_.push_back(v);
    return *this;
  }
  // The glyph: type 3/4 (nonzero) or 7/8 (even-odd) by the stream's kind.
  GlyphRecord Glyph(bool evenOdd, int32_t xOffset, int32_t yOffset, int32_t rowBytes, int32_t rows) const {
    const uint8_t type = evenOdd ? (float_ ? PDI_GLYPH_FLOAT_EVENODD : PDI_GLYPH_FIXED_EVENODD)
                                 : (float_ ? PDI_GLYPH_FLOAT_NONZERO : PDI_GLYPH_FIXED_NONZERO);
    GlyphRecord g(type, xOffset, yOffset, rowBytes, rows, values_.size() * 4);
    std::memcpy(g.data(), values_.data(), values_.size() * 4);
    return g;
  }

 private:
  void Float(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    values_.push_back(v);
  }
  bool float_;
  std::vector<int32_t> values_;
};

// The Debian font the FreeType tests draw.
inline std::string FontPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

// A FreeType face at a pixel size; skips the test when the font is missing.
class Face {
 public:
  bool Open(int32_t pixels) {
    Close();
    if (FT_Init_FreeType(&lib_)) return false;
    if (FT_New_Face(lib_, FontPath().c_str(), 0, &face_)) return false;
    return FT_Set_Pixel_Sizes(face_, 0, FT_UInt(pixels)) == 0;
  }
  ~Face() { Close(); }
  void Close() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
    face_ = nullptr;
    lib_ = nullptr;
  }
  FT_Library lib() const { return lib_; }
  FT_Face face() const { return face_; }

  // The character's mono bitmap as a type-2 glyph (rows padded to words).
  GlyphRecord Bitmap(char32_t c) {
    GlyphRecord none(PDI_GLYPH_EMPTY, 0, 0, 0, 0, 0);
    if (FT_Load_Char(face_, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) return none;
    const FT_Bitmap& b = face_->glyph->bitmap;
    const int32_t words = int32_t((b.width + 31) / 32);
    GlyphRecord g(PDI_GLYPH_BITMAP, face_->glyph->bitmap_left, -face_->glyph->bitmap_top, words * 4,
                  int32_t(b.rows), size_t(words) * 4 * b.rows);
    for (uint32_t r = 0; r < b.rows; ++r) {
      const uint8_t* src = b.buffer + int64_t(r) * b.pitch;
      for (int32_t w = 0; w < words; ++w) {
        uint32_t v = 0;
        for (int32_t k = 0; k < 4; ++k) {
          const uint32_t byte = uint32_t(4 * w + k);
          const uint8_t bits = byte < uint32_t(std::abs(b.pitch)) ? src[byte] : 0;
          v |= uint32_t(bits) << (24 - 8 * k);
        }
        std::memcpy(g.data() + (size_t(r) * size_t(words) + size_t(w)) * 4, &v, 4);
      }
    }
    return g;
  }

  // The character's outline as a stream glyph: coordinates relative to the
  // top-left of its pixel box, which the offsets place at the origin.
  bool LoadOutline(char32_t c) { return FT_Load_Char(face_, c, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0; }
  GlyphRecord Outline(bool isFloat, bool evenOdd) {
    FT_Outline* o = &face_->glyph->outline;
    FT_BBox box;
    FT_Outline_Get_CBox(o, &box);
    const int32_t left = int32_t(std::floor(box.xMin / 64.0)), top = int32_t(std::ceil(box.yMax / 64.0));
    const int32_t width = int32_t(std::ceil(box.xMax / 64.0)) - left;
    const int32_t height = top - int32_t(std::floor(box.yMin / 64.0));
    Walk walk{Stream(isFloat), left, top, {0, 0}};
    FT_Outline_Funcs f{};
    f.move_to = [](const FT_Vector* to, void* u) {
      Walk* w = static_cast<Walk*>(u);
      if (w->open) w->s.Close();
      w->open = true;
      w->s.Move(w->X(to), w->Y(to));
      w->last = *to;
      return 0;
    };
    f.line_to = [](const FT_Vector* to, void* u) {
      Walk* w = static_cast<Walk*>(u);
      w->s.Line(w->X(to), w->Y(to));
      w->last = *to;
      return 0;
    };
    f.conic_to = [](const FT_Vector* q, const FT_Vector* to, void* u) {
      Walk* w = static_cast<Walk*>(u);
      // The quadratic as the cubic with the same curve.
      const double x0 = w->X(&w->last), y0 = w->Y(&w->last), qx = w->X(q), qy = w->Y(q), x3 = w->X(to),
                   y3 = w->Y(to);
      w->s.Curve(x0 + 2.0 / 3 * (qx - x0), y0 + 2.0 / 3 * (qy - y0), x3 + 2.0 / 3 * (qx - x3),
                 y3 + 2.0 / 3 * (qy - y3), x3, y3);
      w->last = *to;
      return 0;
    };
    f.cubic_to = [](const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* u) {
      Walk* w = static_cast<Walk*>(u);
      w->s.Curve(w->X(a), w->Y(a), w->X(b), w->Y(b), w->X(to), w->Y(to));
      w->last = *to;
      return 0;
    };
    FT_Outline_Decompose(o, &f, &walk);
    if (walk.open) walk.s.Close();
    walk.s.End();
    return walk.s.Glyph(evenOdd, left, -top, (width + 31) / 32 * 4, height);
  }

  // FreeType's own mono rendering of the loaded outline with its origin at
  // (x, y) of a width x height page (y down), dropout control off: 0/1 per pixel.
  std::vector<uint8_t> RenderOutline(int32_t x, int32_t y, int32_t width, int32_t height, bool evenOdd) {
    FT_Outline copy{};
    FT_Outline* o = &face_->glyph->outline;
    if (FT_Outline_New(lib_, FT_UInt(o->n_points), o->n_contours, &copy)) return {};
    FT_Outline_Copy(o, &copy);
    FT_Outline_Translate(&copy, FT_Pos(x) * 64, FT_Pos(height - y) * 64);
    copy.flags = (copy.flags & FT_OUTLINE_OWNER) | FT_OUTLINE_IGNORE_DROPOUTS | FT_OUTLINE_HIGH_PRECISION |
                 (evenOdd ? FT_OUTLINE_EVEN_ODD_FILL : 0);
    const int32_t pitch = (width + 31) / 32 * 4;
    std::vector<uint8_t> buffer(size_t(pitch) * size_t(height), 0);
    FT_Bitmap bm{};
    bm.rows = uint32_t(height);
    bm.width = uint32_t(width);
    bm.pitch = pitch;
    bm.buffer = buffer.data();
    bm.num_grays = 2;
    bm.pixel_mode = FT_PIXEL_MODE_MONO;
    const bool ok = FT_Outline_Get_Bitmap(lib_, &copy, &bm) == 0;
    FT_Outline_Done(lib_, &copy);
    if (!ok) return {};
    std::vector<uint8_t> px(size_t(width) * size_t(height));
    for (int32_t r = 0; r < height; ++r)
      for (int32_t c = 0; c < width; ++c) px[size_t(r) * size_t(width) + size_t(c)] = (buffer[size_t(r) * size_t(pitch) + size_t(c / 8)] >> (7 - c % 8)) & 1;
    return px;
  }

 private:
  struct Walk {
    Stream s;
    int32_t left, top;
    FT_Vector last;
    bool open = false;
    double X(const FT_Vector* v) const { return v->x / 64.0 - left; }
    double Y(const FT_Vector* v) const { return top - v->y / 64.0; }
  };
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace glyphtest
