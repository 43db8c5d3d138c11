// The FreeType technology: bitmaps against FreeType's own mono rendering,
// advances against fontTools' metrics, the outline size rule, character
// maps, bold simulation and the orientation fix.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdiglyph.h"
#include "core/pdi/pdiops.h"
#include "core/state/pdimatrix.h"
#include "tests/core/fonts/font_support.h"
#include "tests/needs.h"

using namespace fonttest;

namespace {

// The Debian font, or a test font fontTools makes at build time.
#define NEED_FONT(bytes, path) \
  KESH_NEED_TOOL(!(bytes).empty(), "font " + std::string(path) + " (fonts-dejavu-core, python3-fonttools)")

struct Rendered {
  int32_t status = -1;
  Pixels pixels;
  uint8_t type = 0;
  float advance[2] = {};
};

class Ft2XpsTest : public FontTest {
 protected:
  Rendered Render(int32_t code) {
    Rendered r;
    PDIGlyph* g = nullptr;
    int32_t size = 0;
    r.status = FT2XPSFontRenderChar(state_, code, &g, r.advance, &size);
    if (r.status == 0) {
      r.type = g->type;
      r.pixels = FromRecord(g);
      EXPECT_GE(size_t(size), sizeof(PDIGlyph));
    }
    return r;
  }
};

struct SizeCase {
  double em;
  double degrees;
};

TEST_F(Ft2XpsTest, BitmapsEqualFreeTypeMonoRendering) {
  std::vector<uint8_t> bytes = ReadFile(DejaVu());
  NEED_FONT(bytes, DejaVu());
  XPSFontData d = Data(bytes);
  Reference ref(bytes);
  int64_t ink = 0;
  for (SizeCase c : {SizeCase{8, 0}, SizeCase{12, 0}, SizeCase{72, 0}, SizeCase{8, 30}, SizeCase{12, 30},
                     SizeCase{72, 30}}) {
    ASSERT_EQ(Select(&d, c.em, c.degrees), 0);
    ASSERT_TRUE(Match(ref));
    for (uint32_t code = 0x21; code < 0x7F; ++code) {
      Rendered mine = Render(int32_t(code));
      ASSERT_EQ(mine.status, 0);
      Pixels theirs;
      ASSERT_TRUE(ref.Render(code, &theirs));
      EXPECT_EQ(mine.pixels, theirs) << "em " << c.em << " at " << c.degrees << " degrees, char " << char(code);
      ink += mine.pixels.Ink();
    }
  }
  EXPECT_GT(ink, 20000);
}

TEST_F(Ft2XpsTest, AdvancesEqualFontToolsMetrics) {
  std::vector<uint8_t> bytes = ReadFile(DejaVu());
  NEED_FONT(bytes, DejaVu());
  const Hmtx h = ReadHmtx();
  KESH_NEED_TOOL(h.upem != 0, "fontTools metrics " + Fixture("dejavu.txt") + " (python3-fonttools)");
  XPSFontData d = Data(bytes);
  for (int32_t bold : {0, 1}) {
    for (SizeCase c : {SizeCase{12, 0}, SizeCase{72, 0}, SizeCase{40, 30}}) {
      ASSERT_EQ(Select(&d, c.em, c.degrees, 0, bold), 0);
      const double r = c.degrees * 3.14159265358979323846 / 180;
      for (const auto& [code, adv] : h.advance) {
        Rendered mine = Render(int32_t(code));
        ASSERT_EQ(mine.status, 0);
        const double units = adv + (bold ? h.upem * 656.0 / 32768 : 0);
        const double len = units * c.em / h.upem;
        EXPECT_NEAR(mine.advance[0], len * std::cos(r), 1e-3 * len + 1e-4) << code << " bold " << bold;
        EXPECT_NEAR(mine.advance[1], -len * std::sin(r), 1e-3 * len + 1e-4) << code << " bold " << bold;
      }
    }
  }
}

TEST_F(Ft2XpsTest, GlyphsPastTheBitmapLimitComeAsOutlines) {
  std::vector<uint8_t> bytes = ReadFile(Fixture("square.ttf"));
  NEED_FONT(bytes, Fixture("square.ttf"));
  XPSFontData d = Data(bytes);
  // 900 x 900 pixels: 114 bytes a row x 900 rows is past 100000.
  ASSERT_EQ(Select(&d, 900), 0);
  PDIGlyph* g = nullptr;
  float adv[2];
  int32_t size = 0;
  ASSERT_EQ(FT2XPSFontRenderChar(state_, 'A', &g, adv, &size), 0);
  ASSERT_EQ(g->type, PDI_GLYPH_FLOAT_NONZERO);
  EXPECT_EQ(g->xOffset, 0);
  EXPECT_EQ(g->yOffset, -900);
  EXPECT_EQ(g->rowBytes, 900);
  EXPECT_EQ(g->rows, 900);
  EXPECT_FLOAT_EQ(adv[0], 900);
  // Header, one contour of a move and four lines, the last close and the end.
  const float* s = reinterpret_cast<const float*>(PDIGlyphData(g));
  int32_t counts[4];
  std::memcpy(counts, s + 1, sizeof counts);
  EXPECT_EQ(s[0], 6.0f);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 4);
  EXPECT_EQ(counts[2], 0);
  EXPECT_EQ(counts[3], 1);
  EXPECT_EQ(s[5], 1.0f);
  const float* end = s + 5 + 3 + 4 * 3;
  EXPECT_EQ(end[0], 4.0f);
  EXPECT_EQ(end[1], 5.0f);
  EXPECT_EQ(size_t(size), sizeof(PDIGlyph) + 4 * size_t(5 + 3 + 4 * 3 + 2));
  // 800 x 800: 100 bytes a row x 800 rows stays a bitmap.
  ASSERT_EQ(Select(&d, 800), 0);
  Rendered r = Render('A');
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.type, PDI_GLYPH_BITMAP);
  EXPECT_EQ(r.pixels.width, 800);
  EXPECT_EQ(r.pixels.Ink(), 800 * 800);
}

// A large DejaVu glyph as an outline, filled by the graphics layer into a
// one-bit page, against FreeType's mono bitmap of the same glyph.
TEST_F(Ft2XpsTest, OutlineFillsFreeTypesBitmapUpToBoundaryPixels) {
  std::vector<uint8_t> bytes = ReadFile(DejaVu());
  NEED_FONT(bytes, DejaVu());
  XPSFontData d = Data(bytes);
  Reference ref(bytes);
  constexpr int32_t kW = 1280, kH = 1280, em = 1200;
  PDIGStateInit(state_);
  ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
  state_->device.mode = PDI_MODE_MASK;
  std::vector<uint32_t> page(size_t(kW / 32) * kH, 0);
  const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
  ASSERT_EQ(PDIdimensions(state_, kW, kH, 0, &identity, page.data()), 0);
  state_->device.resolutionX = state_->device.resolutionY = 72;
  PDIRsetPixelRule(state_, 1);
  ASSERT_EQ(Select(&d, em), 0);
  ASSERT_TRUE(Match(ref));
  for (uint32_t code : {uint32_t('@'), uint32_t('W')}) {
    PDIGlyph* g = nullptr;
    float adv[2];
    int32_t size = 0;
    if (FT2XPSFontRenderChar(state_, int32_t(code), &g, adv, &size) != 0 || g->type != PDI_GLYPH_FLOAT_NONZERO) {
      ADD_FAILURE() << char(code) << " is no outline";
      continue;
    }
    std::fill(page.begin(), page.end(), 0u);
    const int32_t x = 40, y = 1000;
    EXPECT_EQ(PDIGlyphFill(state_, x, y, g, 1), 0);
    Pixels theirs;
    EXPECT_TRUE(ref.Render(code, &theirs));
    auto at = [&](int32_t px, int32_t py) {
      const int32_t gx = px - x - theirs.left, gy = py - y - theirs.top;
      return gx >= 0 && gy >= 0 && gx < theirs.width && gy < theirs.rows &&
             theirs.px[size_t(gy) * size_t(theirs.width) + size_t(gx)];
    };
    int64_t bad = 0, differ = 0, ink = 0;
    for (int32_t py = 0; py < kH; ++py)
      for (int32_t px = 0; px < kW; ++px) {
        const bool mine = (page[size_t(py) * (kW / 32) + size_t(px / 32)] >> (31 - px % 32)) & 1;
        ink += mine;
        if (mine == at(px, py)) continue;
        ++differ;
        bool on = false, off = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) (at(px + dx, py + dy) ? on : off) = true;
        bad += !(on && off);
      }
    EXPECT_EQ(bad, 0) << char(code);
    EXPECT_GT(ink, 100000) << char(code);
    EXPECT_LT(differ * 50, ink) << char(code);
  }
  PDIClipListFree(state_, &state_->clipList);
  if (state_->device.device) CoreRefRelease(state_->device.device);
  state_->device.device = nullptr;
  PDIRepilog(state_);
  PDIGStateTerm(state_);
}

TEST_F(Ft2XpsTest, SymbolFontsTakeThePrivateUseRow) {
  std::vector<uint8_t> bytes = ReadFile(Fixture("symbol.ttf"));
  NEED_FONT(bytes, Fixture("symbol.ttf"));
  XPSFontData d = Data(bytes);
  ASSERT_EQ(Select(&d, 20), 0);
  Rendered a = Render(0x41), pua = Render(0xF041), b = Render(0x42);
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.pixels.Ink(), 400);
  EXPECT_EQ(a.pixels, pua.pixels);
  EXPECT_NE(a.pixels, b.pixels);
}

TEST_F(Ft2XpsTest, GlyphIndexPastTheFontDrawsGlyphZero) {
  std::vector<uint8_t> bytes = ReadFile(DejaVu());
  NEED_FONT(bytes, DejaVu());
  XPSFontData d = Data(bytes);
  ASSERT_EQ(Select(&d, 30), 0);
  Rendered far = Render(-70000), zero = Render(0);
  ASSERT_EQ(far.status, 0);
  EXPECT_GT(zero.pixels.Ink(), 0);
  EXPECT_EQ(far.pixels, zero.pixels);
  EXPECT_EQ(far.advance[0], zero.advance[0]);
}

TEST_F(Ft2XpsTest, FaceWithoutAListedMapCannotBeSelected) {
  std::vector<uint8_t> bytes = ReadFile(Fixture("nomap.ttf"));
  NEED_FONT(bytes, Fixture("nomap.ttf"));
  XPSFontData d = Data(bytes);
  EXPECT_EQ(Select(&d, 20), 5);
}

// The character-map choice and the glyph rendering by their own names: the
// symbol font's (3, 0) map is the one it has, the plain font takes a Unicode
// map of platform 3, a face without a listed map gives 5; the glyph slot's
// entry renders what FT2XPSFontRenderGlyph renders.
TEST_F(Ft2XpsTest, CharmapAndGlyphEntriesByName) {
  std::vector<uint8_t> symbol = ReadFile(Fixture("symbol.ttf")), plain = ReadFile(DejaVu()),
                       nomap = ReadFile(Fixture("nomap.ttf"));
  NEED_FONT(symbol, Fixture("symbol.ttf"));
  NEED_FONT(plain, DejaVu());
  NEED_FONT(nomap, Fixture("nomap.ttf"));
  XPSFontData s = Data(symbol), d = Data(plain), n = Data(nomap);
  ASSERT_EQ(Select(&s, 20), 0);
  EXPECT_EQ(FT2XPSSelectCharmap(s.face), 0);
  EXPECT_EQ(s.face->charmap->platform_id, 3);
  EXPECT_EQ(s.face->charmap->encoding_id, 0);
  ASSERT_EQ(Select(&d, 30), 0);
  EXPECT_EQ(FT2XPSSelectCharmap(d.face), 0);
  EXPECT_EQ(d.face->charmap->platform_id, 3);
  EXPECT_TRUE(d.face->charmap->encoding_id == 10 || d.face->charmap->encoding_id == 1);
  EXPECT_EQ(Select(&n, 20), 5);
  ASSERT_NE(n.face, nullptr);
  EXPECT_EQ(FT2XPSSelectCharmap(n.face), 5);
  ASSERT_EQ(Select(&d, 30), 0);
  PDIGlyph* g = nullptr;
  float advance[2] = {};
  int32_t size = 0;
  ASSERT_EQ(FT2XPSFontRenderGlyph(state_, 'A', &g, advance, &size), 0);
  const Pixels named = FromRecord(g);
  const float namedAdvance = advance[0];
  Rendered slot = Render('A');
  ASSERT_EQ(slot.status, 0);
  EXPECT_GT(named.Ink(), 0);
  EXPECT_EQ(named, slot.pixels);
  EXPECT_EQ(namedAdvance, slot.advance[0]);
}

TEST_F(Ft2XpsTest, HugeOrFlatSizesAreRefused) {
  std::vector<uint8_t> bytes = ReadFile(Fixture("square.ttf"));
  NEED_FONT(bytes, Fixture("square.ttf"));
  XPSFontData d = Data(bytes);
  EXPECT_EQ(Select(&d, 1e30), 5);
  EXPECT_EQ(Select(&d, 0), 5);
  EXPECT_EQ(Select(&d, 20), 0);
}

TEST_F(Ft2XpsTest, BadFontBytesGiveEngineError) {
  std::vector<uint8_t> bytes(100, 0x5A);
  XPSFontData d = Data(bytes);
  EXPECT_EQ(Select(&d, 20), 5);
  PDIGlyph* g = nullptr;
  float adv[2];
  int32_t size;
  EXPECT_EQ(FT2XPSFontRenderChar(state_, 'A', &g, adv, &size), 5);
}

// Sideways: the glyph moves from the horizontal to the vertical origin (half
// the advance, the ascender: the font has no vertical metrics) and advances
// along the rotated em.
TEST_F(Ft2XpsTest, SidewaysShiftsToTheVerticalOrigin) {
  std::vector<uint8_t> bytes = ReadFile(Fixture("square.ttf"));
  NEED_FONT(bytes, Fixture("square.ttf"));
  XPSFontData d = Data(bytes);
  const PDIMatrix glyph{100, 0, 0, -100, 0, 0, 0}, rot{0, 1, -1, 0, 0, 0, 0};
  PDIMatrix side;
  PDIRconcatmatrix(state_, &glyph, &rot, &side);
  ASSERT_FLOAT_EQ(side.b, -100);
  ASSERT_FLOAT_EQ(side.c, -100);
  ASSERT_EQ(FT2XPSFontSetFace(state_, &d, &glyph, &side, 1, 0, 0), 0);
  Rendered up = Render('B');
  ASSERT_EQ(up.status, 0);
  Reference ref(bytes);
  ASSERT_TRUE(ref.Size(100 * 64, 100 * 64, 72, FT_Matrix{0, -65536, 65536, 0}));
  Pixels theirs;
  ASSERT_TRUE(ref.Render('B', &theirs, 0x22218));
  // (350, 800) font units through the sideways matrix: (-80, -35) pixels.
  EXPECT_EQ(up.pixels.left, theirs.left + 80);
  EXPECT_EQ(up.pixels.top, theirs.top + 35);
  EXPECT_EQ(up.pixels.px, theirs.px);
  EXPECT_GT(up.pixels.Ink(), 1000);
  EXPECT_GT(up.advance[0], 0);
  EXPECT_NEAR(up.advance[1], 0, 1e-3);
}

// An outline of one contour of on-curve points, over the caller's points.
struct OneContour : FT_Outline {
  OneContour(FT_Vector* pts, int n) : FT_Outline{} {
    n_contours = 1;
    n_points = short(n);
    points = pts;
    tags = tagStore;
    contours = &last;
    last = short(n - 1);
  }
  char tagStore[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  short last;
};

// Bold on a square contour: each point moves by its bisector offset plus
// half the strength away from zero.
TEST(XPSOutlineEmboldenTest, SquareMovesByBisectorOffsetAwayFromZero) {
  struct Case {
    FT_Pos x0, y0, x1, y1;
  } cases[] = {{640, 640, 1280, 1280}, {-640, -640, 640, 640}, {-1280, 320, -320, 960}};
  for (const Case& c : cases) {
    // Clockwise with y up, as TrueType outlines run.
    FT_Vector pts[4] = {{c.x0, c.y0}, {c.x0, c.y1}, {c.x1, c.y1}, {c.x1, c.y0}};
    OneContour o(pts, 4);
    const FT_Pos strength = 128, h = strength / 2;
    ASSERT_EQ(XPSOutlineEmbolden(static_cast<FT_Outline*>(&o), strength, nullptr), 0);
    const FT_Vector orig[4] = {{c.x0, c.y0}, {c.x0, c.y1}, {c.x1, c.y1}, {c.x1, c.y0}};
    for (int i = 0; i < 4; ++i) {
      // The bisector offset of a right angle is h along each axis, outwards.
      const FT_Pos ox = orig[i].x == c.x0 ? -h : h, oy = orig[i].y == c.y0 ? -h : h;
      const FT_Pos ex = orig[i].x + ox + (orig[i].x >= 0 ? h : -h);
      const FT_Pos ey = orig[i].y + oy + (orig[i].y >= 0 ? h : -h);
      EXPECT_NEAR(pts[i].x, ex, 1) << i;
      EXPECT_NEAR(pts[i].y, ey, 1) << i;
    }
  }
}

TEST(XPSOutlineEmboldenTest, OutlineWithoutOrientationIsRefused) {
  FT_Vector pts[3] = {{0, 0}, {64, 64}, {128, 128}};
  OneContour o(pts, 3);
  EXPECT_EQ(XPSOutlineEmbolden(static_cast<FT_Outline*>(&o), 128, nullptr), 6);
  FT_Outline none{};
  EXPECT_EQ(XPSOutlineEmbolden(&none, 128, nullptr), 0);
}

// The inner box of a font named Dotum... runs the same way as the outer
// one; the fix reverses it, so bold shrinks the hole. Renamed, the font is
// left as it is.
TEST(OrientationFixTest, DotumFamilyHasItsInnerContourReversed) {
  for (const char* name : {"dotum.ttf", "plain.ttf"}) {
    std::vector<uint8_t> bytes = ReadFile(Fixture(name));
    NEED_FONT(bytes, Fixture(name));
    const bool dotum = std::string(name) == "dotum.ttf";
    Reference ref(bytes);
    FT_Face face = ref.face();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(ft_face_needs_orientation_fix(face), dotum);
    ASSERT_EQ(FT_Set_Char_Size(face, 0, 100 * 64, 72, 72), 0);
    ASSERT_EQ(FT_Load_Char(face, 'A', FT_LOAD_NO_HINTING), 0);
    FT_Outline* o = &face->glyph->outline;
    ASSERT_EQ(o->n_contours, 2);
    std::vector<FT_Vector> before(o->points, o->points + o->n_points);
    if (dotum) {
      ft_outline_fix_orientation(o, face);
      // Outer contour unchanged, inner one reversed.
      const int outerLast = o->contours[0];
      for (int i = 0; i <= outerLast; ++i) EXPECT_EQ(o->points[i].x, before[size_t(i)].x);
      for (int i = outerLast + 1, j = o->n_points - 1; i < o->n_points; ++i, --j) {
        EXPECT_EQ(o->points[i].x, before[size_t(j)].x);
        EXPECT_EQ(o->points[i].y, before[size_t(j)].y);
      }
      // Once fixed, a second pass changes nothing.
      std::vector<FT_Vector> fixed(o->points, o->points + o->n_points);
      ft_outline_fix_orientation(o, face);
      for (int i = 0; i < o->n_points; ++i) EXPECT_EQ(o->points[i].x, fixed[size_t(i)].x);
      ASSERT_EQ(FT_Load_Char(face, 'A', FT_LOAD_NO_HINTING), 0);
    }
    // Bold: the hole shrinks only where the fix ran.
    auto innerBox = [&](FT_Outline* out) {
      FT_Pos x0 = 1 << 30, x1 = -(1 << 30);
      for (int i = out->contours[0] + 1; i < out->n_points; ++i) {
        x0 = std::min(x0, out->points[i].x);
        x1 = std::max(x1, out->points[i].x);
      }
      return x1 - x0;
    };
    const FT_Pos width = innerBox(o);
    ASSERT_EQ(XPSOutlineEmbolden(o, 256, face), 0);
    if (dotum)
      EXPECT_LT(innerBox(o), width);
    else
      EXPECT_GT(innerBox(o), width);
  }
}

}  // namespace
