// Shared pieces of the font tests: the fontTools fixtures, a job state with
// the FreeType technology installed, and FreeType itself as the reference
// renderer under the technology's settings.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_GLYPH_H
#include FT_MODULE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/fonts/frs.h"
#include "core/fonts/ft2xpsfonts.h"
#include "tests/core/pdi/pdi_fixture.h"

namespace fonttest {

inline std::string DejaVu() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }
inline std::string Fixture(const std::string& name) { return std::string(KESH_FONT_FIXTURES) + "/" + name; }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Units per em and advances by character of DejaVu Sans, as fontTools reads them.
struct Hmtx {
  int upem = 0;
  std::map<uint32_t, int> advance;
};
inline Hmtx ReadHmtx() {
  Hmtx h;
  std::ifstream in(Fixture("dejavu.txt"));
  if (!(in >> h.upem)) return h;
  uint32_t code;
  int adv;
  while (in >> code >> adv) h.advance[code] = adv;
  return h;
}

// A glyph as pixels (0/1), with its left and top relative to the pen.
struct Pixels {
  int32_t left = 0, top = 0, width = 0, rows = 0;
  std::vector<uint8_t> px;
  bool operator==(const Pixels&) const = default;
  int64_t Ink() const {
    int64_t n = 0;
    for (uint8_t p : px) n += p;
    return n;
  }
};

// A bitmap record of the technology, its row width turned into bytes as the cache does.
inline Pixels FromRecord(const PDIGlyph* g) {
  Pixels p;
  p.left = g->xOffset;
  p.top = g->yOffset;
  if (g->type != PDI_GLYPH_BITMAP) return p;
  p.width = g->rowBytes;
  p.rows = g->rows;
  const int32_t rowBytes = (g->rowBytes + 31) / 32 * 4;
  p.px.resize(size_t(p.width) * size_t(p.rows));
  const uint8_t* data = PDIGlyphData(g);
  for (int32_t y = 0; y < p.rows; ++y)
    for (int32_t x = 0; x < p.width; ++x) {
      uint32_t w;
      std::memcpy(&w, data + size_t(y) * size_t(rowBytes) + 4 * size_t(x / 32), 4);
      p.px[size_t(y) * size_t(p.width) + size_t(x)] = (w >> (31 - x % 32)) & 1;
    }
  return p;
}

// Plain FreeType: same size, transform, load flags and TrueType interpreter.
class Reference {
 public:
  explicit Reference(const std::vector<uint8_t>& bytes, int faceIndex = 0) {
    if (FT_Init_FreeType(&lib_)) return;
    FT_UInt v35 = TT_INTERPRETER_VERSION_35;
    FT_Property_Set(lib_, "truetype", "interpreter-version", &v35);
    if (FT_New_Memory_Face(lib_, bytes.data(), FT_Long(bytes.size()), faceIndex, &face_)) face_ = nullptr;
  }
  ~Reference() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  FT_Face face() const { return face_; }
  bool Size(FT_F26Dot6 w, FT_F26Dot6 h, int dpi, const FT_Matrix& m) {
    if (!face_ || FT_Set_Char_Size(face_, w, h, FT_UInt(dpi), FT_UInt(dpi))) return false;
    FT_Matrix t = m;
    FT_Set_Transform(face_, &t, nullptr);
    return true;
  }
  // The character's (or, for index >= 0, the glyph's) mono bitmap.
  bool Render(uint32_t code, Pixels* out, FT_Int32 flags = 0x22208, bool byIndex = false) {
    if ((byIndex ? FT_Load_Glyph(face_, code, flags) : FT_Load_Char(face_, code, flags)) != 0) return false;
    FT_Glyph g;
    if (FT_Get_Glyph(face_->glyph, &g)) return false;
    if (FT_Glyph_To_Bitmap(&g, FT_RENDER_MODE_MONO, nullptr, 1)) {
      FT_Done_Glyph(g);
      return false;
    }
    auto* bg = reinterpret_cast<FT_BitmapGlyph>(g);
    out->left = bg->left;
    out->top = -bg->top;
    out->width = int32_t(bg->bitmap.width);
    out->rows = int32_t(bg->bitmap.rows);
    out->px.assign(size_t(out->width) * size_t(out->rows), 0);
    for (int32_t y = 0; y < out->rows; ++y)
      for (int32_t x = 0; x < out->width; ++x)
        out->px[size_t(y) * size_t(out->width) + size_t(x)] =
            (bg->bitmap.buffer[y * bg->bitmap.pitch + x / 8] >> (7 - x % 8)) & 1;
    if (out->width == 0 || out->rows == 0) *out = Pixels{out->left, out->top, 0, 0, {}};
    FT_Done_Glyph(g);
    return true;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// A job state at `dpi` with the FreeType technology installed.
class FontTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    state_->device.resolutionX = state_->device.resolutionY = 72;
    ASSERT_EQ(FRSinit(), 0);
    ASSERT_EQ(FRSinstallrip(state_, FT2XPS_TECHNOLOGY_ID, FT2XPSMethods(), nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    FRSterm(state_);
    EXPECT_EQ(state_->fontGlue, nullptr);
    PdiTest::TearDown();
  }
  // Font data over bytes that the test keeps.
  XPSFontData Data(std::vector<uint8_t>& bytes, int32_t faceIndex = 0) {
    XPSFontData d{};
    d.bytes = bytes.data();
    d.size = uint32_t(bytes.size());
    d.faceIndex = faceIndex;
    return d;
  }
  // Selects the font at an em of `em` pixels rotated by `degrees`.
  int32_t Select(XPSFontData* d, double em, double degrees = 0, int32_t sideways = 0, int32_t bold = 0,
                 int32_t italic = 0) {
    const double r = degrees * 3.14159265358979323846 / 180;
    matrix_ = PDIMatrix{float(em * std::cos(r)), float(-em * std::sin(r)), float(-em * std::sin(r)),
                        float(-em * std::cos(r)), 0, 0, 0};
    const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    return FT2XPSFontSetFace(state_, d, &matrix_, &identity, sideways, bold, italic);
  }
  // The reference at the same size and rotation.
  // The reference at the same size and transform: the em's 26.6 points and
  // the matrix normalised by its x and y scale, in 16.16.
  bool Match(Reference& ref) {
    const double u = std::hypot(double(matrix_.a), double(matrix_.b));
    const double v = std::hypot(double(matrix_.c), double(matrix_.d));
    FT_Matrix m{FT_Fixed(matrix_.a / u * 65536), FT_Fixed(matrix_.c / v * 65536), FT_Fixed(-matrix_.b / u * 65536),
                FT_Fixed(-matrix_.d / v * 65536)};
    const FT_F26Dot6 size = FT_F26Dot6(u * 64 * 72 / 72);
    return ref.Size(size, size, 72, m);
  }
  PDIMatrix matrix_{};
};

}  // namespace fonttest
