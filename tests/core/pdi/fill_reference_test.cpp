// The filler against independent rasterisers: Ghostscript (1-bit PBM, fill
// adjust 0 for the centre rule and 0.5 for the touch rule) and FreeType's
// monochrome rasteriser with dropout control off (centre rule, nonzero: its
// monochrome path fills even-odd outlines as nonzero). Pixels near
// the boundary, where each tool's own rounding decides, are left out.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "tests/core/pdi/fill_support.h"
#include "tests/core/pdi/ghostscript_fill.h"
#include "tests/needs.h"

namespace {

constexpr double kBand = 0.02 * 256;  // 24.8 units

// FreeType's monochrome rasteriser, dropout control off.
std::vector<uint8_t> FreeTypeMono(FT_Library lib, const Shape& shape, int32_t rule, int32_t w, int32_t h) {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;
  for (const Contour& c : shape) {
    for (const FillPt& p : c) {
      points.push_back({FT_Pos(std::lround(p.x * 64.0)), FT_Pos(std::lround((h - double(p.y)) * 64.0))});
      tags.push_back(FT_CURVE_TAG_ON);
    }
    ends.push_back(short(points.size() - 1));
  }
  FT_Outline outline{};
  outline.n_contours = short(ends.size());
  outline.n_points = short(points.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = ends.data();
  outline.flags = FT_OUTLINE_IGNORE_DROPOUTS | FT_OUTLINE_HIGH_PRECISION | (rule ? FT_OUTLINE_EVEN_ODD_FILL : 0);
  const int32_t pitch = (w + 7) / 8;
  std::vector<unsigned char> buffer(size_t(pitch) * h, 0);
  FT_Bitmap bitmap{};
  bitmap.rows = unsigned(h);
  bitmap.width = unsigned(w);
  bitmap.pitch = pitch;
  bitmap.buffer = buffer.data();
  bitmap.num_grays = 2;
  bitmap.pixel_mode = FT_PIXEL_MODE_MONO;
  if (FT_Outline_Get_Bitmap(lib, &outline, &bitmap)) return {};
  std::vector<uint8_t> out(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out[size_t(y) * w + x] = (buffer[size_t(y) * pitch + x / 8] >> (7 - x % 8)) & 1;
  return out;
}

// Shapes whose points lie off pixel edges and pixel centres.
std::vector<NamedShape> ReferenceShapes() {
  std::vector<NamedShape> v;
  for (NamedShape& s : OracleShapes()) {
    if (s.name.rfind("zero-area", 0) == 0) continue;  // nothing to paint, and tools disagree on hairlines
    v.push_back(std::move(s));
  }
  return v;
}

class FillReferenceTest : public FillTest {
 protected:
  std::vector<uint8_t> Ours(const Shape& s, int32_t rule, int32_t pixelRule) {
    RecordingClear(rec_);
    rec_->logFills = false;
    EXPECT_EQ(Fill(s, rule, pixelRule), 0);
    return RecordingCoverage(rec_);
  }
};

TEST_F(FillReferenceTest, CentreRuleAgreesWithGhostscriptAndFreeType) {
  KESH_NEED_TOOL(kesh_test::OnPath("gs"), "gs (ghostscript)");
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (const NamedShape& s : ReferenceShapes()) {
    for (int32_t rule = 0; rule < 2; ++rule) {
      SCOPED_TRACE(s.name + (rule ? ", even-odd" : ", nonzero"));
      // Off-boundary pixels: the oracle's decision, which both tools must share.
      std::vector<uint8_t> decided = CentreOracle(s.shape, rule, kWidth, kHeight, kBand);
      const std::vector<uint8_t> ours = Ours(s.shape, rule, 1);
      const std::vector<uint8_t> gs = Ghostscript(s.shape, rule, 0.0f, kWidth, kHeight);
      const std::vector<uint8_t> ft = FreeTypeMono(lib, s.shape, 0, kWidth, kHeight);
      ASSERT_EQ(gs.size(), ours.size());
      ASSERT_EQ(ft.size(), ours.size());
      int64_t differGs = 0, differFt = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        if (decided[i] == 2) continue;
        differGs += gs[i] != ours[i];
        differFt += ft[i] != ours[i];
      }
      EXPECT_EQ(differGs, 0);
      if (rule == 0) {
        EXPECT_EQ(differFt, 0);
      }
    }
  }
  FT_Done_FreeType(lib);
}

TEST_F(FillReferenceTest, TouchRuleAgreesWithGhostscriptAnyPartOfPixel) {
  KESH_NEED_TOOL(kesh_test::OnPath("gs"), "gs (ghostscript)");
  for (const NamedShape& s : ReferenceShapes()) {
    for (int32_t rule = 0; rule < 2; ++rule) {
      SCOPED_TRACE(s.name + (rule ? ", even-odd" : ", nonzero"));
      const std::vector<uint8_t> decided = TouchOracle(s.shape, rule, kWidth, kHeight, 0.02);
      const std::vector<uint8_t> ours = Ours(s.shape, rule, 0);
      const std::vector<uint8_t> gs = Ghostscript(s.shape, rule, 0.5f, kWidth, kHeight);
      ASSERT_EQ(gs.size(), ours.size());
      int64_t differ = 0;
      for (size_t i = 0; i < ours.size(); ++i)
        if (decided[i] != 2) differ += gs[i] != ours[i];
      EXPECT_EQ(differ, 0);
    }
  }
}

}  // namespace
