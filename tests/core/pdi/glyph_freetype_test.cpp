// Glyphs of a Debian font drawn into a one-bit page: FreeType's mono bitmaps
// through every clip strategy equal the bitmap AND the clip's coverage, glyph
// clips hold the same pixels, and FreeType's outlines as 16.16 and float
// streams fill FreeType's own mono rendering up to boundary pixels.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "clip_support.h"
#include "core/pdi/pdibrush.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdiglyph.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "tests/core/pdi/glyph_support.h"
#include "tests/core/pdi/pdi_fixture.h"
#include "tests/needs.h"

using namespace glyphtest;
using namespace cliptest;

namespace {

// Draws glyphs of a FreeType face into a 256 x 192 one-bit page and compares the result, pixel by
// pixel, with an expectation worked out apart from the drawing code. GlyphPageTest holds the page
// buffer, the graphics state and the face; GlyphClipTest adds a table of clips and runs its tests
// once per entry. A test sets the clip, clears the page, draws, then counts pixels that disagree.
// Clip and page carry over from one glyph to the next, so the loops reset them before a draw.
constexpr int32_t kW = 256, kH = 192;

// An image brush whose content covers its whole viewport (the page).
PDIStatus CoverDraw(PDIState* s, RMInfo*, void* data, RMInfo*) {
  // The data pointer is ImageBrush::calls, so the tests can check how often the brush's content
  // was drawn.
  ++*static_cast<int*>(data);
  PDIRnewpath(s);
  // The rectangle runs 10 units past the page on every side, -10 to 266 by -10 to 202, so its own
  // edges cannot decide any page pixel.
  if (PDIStatus rc = PDIRmoveto(s, -10, -10)) return rc;
  PDIRlineto(s, kW + 10, -10);
  PDIRlineto(s, kW + 10, kH + 10);
  PDIRlineto(s, -10, kH + 10);
  PDIRclosepath(s);
  return PDIRfill(s);
}

// The address of calls goes to the brush as CoverDraw's data and the destructor destroys the
// brush, so an object must outlive its fills and must not be copied. The constructor drops the
// creation status; brush starts null, and the tests assert that it is set before using it.
struct ImageBrush {
  PDIBrush* brush = nullptr;
  int calls = 0;
  explicit ImageBrush(PMContext* m) {
    const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    PDIImageBrushCreate(m, 0, 0, float(kW), float(kH), &identity, 0, CoverDraw, &calls, nullptr, &brush);
  }
  ~ImageBrush() { PDIBrushDestroy(brush); }
};

// A job state drawing in device mode 1 into a one-bit page buffer.
class GlyphPageTest : public PdiTest {
 protected:
  void SetUp() override {
    PdiTest::SetUp();
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
    state_->device.mode = PDI_MODE_MASK;
    // A row is 256 / 32 = 8 words, 1536 words in all. The next call hands the buffer's address to
    // the state, so the vector must not be resized afterwards; Clear overwrites it in place.
    page_.assign(size_t(kW / 32) * kH, 0);
    const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(PDIdimensions(state_, kW, kH, 0, &identity, page_.data()), 0);
    PDIRsetPixelRule(state_, 1);
    // The path is checked before the face is opened, so a missing font is reported with its
    // package name and not as a failed Open.
    KESH_NEED_TOOL(kesh_test::PathExists(FontPath()), "font " + FontPath() + " (fonts-dejavu-core)");
    ASSERT_TRUE(face_.Open(48));
  }
  // Clip cache and clip list are freed while the state that they belong to still exists, and the
  // device pointer is nulled once its reference is released, so the closing calls find no stale
  // device.
  void TearDown() override {
    PDIClipCacheFree(state_);
    PDIClipListFree(state_, &state_->clipList);
    if (state_->device.device) CoreRefRelease(state_->device.device);
    state_->device.device = nullptr;
    PDIRepilog(state_);
    PDIGStateTerm(state_);
    PdiTest::TearDown();
  }
  bool Page(int32_t x, int32_t y) const {
    // The leftmost pixel is the top bit of its word. Pixel (37, 2) is in word 2 * 8 + 1 = 17,
    // shifted down by 31 - 5 = 26. There is no range check, so x and y must lie on the page.
    return (page_[size_t(y) * (kW / 32) + size_t(x / 32)] >> (31 - x % 32)) & 1;
  }
  void Clear() { std::fill(page_.begin(), page_.end(), 0u); }
  // Swaps the clip in force for one of the whole page by a pop and a push. Clip bounds are
  // inclusive, hence the - 1.
  void PageClip() {
    PDIClipPop(state_, &state_->clipList);
    PDIClip* c = PDIClipNew(state_->memory, 0, 0, kW - 1, kH - 1);
    ASSERT_NE(c, nullptr);
    c->shape = 1;
    PDIClipPush(c, &state_->clipList);
  }
  // Text picture of a window of the page against the expectation, for failures:
  // '#' both, 'o' page only, 'x' expected only.
  template <class Want>
  std::string Picture(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Want want) const {
    std::string s;
    // Callers pass a margin around the glyph that may reach past the page; the window is cut to it
    // because Page does not check its arguments.
    for (int32_t y = std::max(0, y0); y <= std::min(kH - 1, y1); ++y) {
      for (int32_t x = std::max(0, x0); x <= std::min(kW - 1, x1); ++x) {
        const bool p = Page(x, y), w = want(x, y);
        s += p && w ? '#' : p ? 'o' : w ? 'x' : '.';
      }
      s += '\n';
    }
    return s;
  }
  std::vector<uint32_t> page_;
  Face face_;
};

// How a clip is set up and which pixels it covers.
struct ClipCase {
  // Used in failure messages and, stripped to letters and digits, as the test's name, so two
  // entries must still differ after the stripping.
  const char* name;
  int kind;  // 0 the page, 1 plain rectangle, 2 rectangle polygon, 3 polygon
  Shape shape;
  int32_t x0, y0, x1, y1;  // plain rectangle, inclusive
};

// The rectangle polygon's lower edge at 80.5 runs through the centres of pixel row 80. Covered
// answers -1 there, so inked pixels of that row are not judged.
const ClipCase kClips[] = {
    {"page (inside)", 0, {}, 0, 0, 0, 0},
    {"plain rectangle (spans)", 1, {}, 60, 30, 100, 80},
    {"rectangle polygon", 2, Rect(60.25, 30.75, 100.25, 80.5), 0, 0, 0, 0},
    {"polygon", 3, {{{40.3, 20.6}, {150.7, 50.2}, {70.4, 140.8}}, {{80.2, 60.3}, {95.6, 60.7}, {88.1, 75.4}}}, 0, 0,
     0, 0},
};

class GlyphClipTest : public GlyphPageTest, public ::testing::WithParamInterface<size_t> {
 protected:
  // Starts from the page clip whatever the previous glyph left behind. Kind 1 replaces it and so
  // stays free of any polygon, while kinds 2 and 3 narrow it by a path. The polygon still belongs
  // to this method after the intersection and is freed here.
  void SetClip(const ClipCase& c) {
    PageClip();
    if (c.kind == 1) {
      PDIClipPop(state_, &state_->clipList);
      PDIClip* k = PDIClipNew(state_->memory, c.x0, c.y0, c.x1, c.y1);
      ASSERT_NE(k, nullptr);
      k->shape = 1;
      PDIClipPush(k, &state_->clipList);
    } else if (c.kind >= 2) {
      PDIPoly* p = MakePoly(state_->memory, c.shape);
      ASSERT_EQ(PDIClipIntersectPath(state_, p, state_->clipList, 0), 0);
      PDIPolyFree(&p);
    }
  }
  // Coverage of a pixel: -1 when its centre lies on the clip's edge. A plain
  // rectangle's inclusive bounds hold its last column and row for spans and
  // masks, while a path intersected with it ends on their left and top edges
  // (pathFill): there they may go either way.
  static int Covered(const ClipCase& c, int32_t x, int32_t y, bool pathFill = false) {
    // Answers 1 even for pixels off the page, which holds as long as the glyphs drawn with this
    // clip lie inside it.
    if (c.kind == 0) return 1;
    if (c.kind == 1) {
      // With the table's rectangle, pixel (100, 50) is in the last column: it answers -1 for a
      // path fill and 1 otherwise.
      if (pathFill && ((x == c.x1 && y >= c.y0 && y <= c.y1) || (y == c.y1 && x >= c.x0 && x <= c.x1))) return -1;
      return x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
    }
    const double cx = x + 0.5, cy = y + 0.5;
    // A centre within 1/256 of a pixel of an edge may fall on either side once coordinates are
    // rounded, so neither answer is demanded.
    if (EdgeDistance(c.shape, cx, cy) <= 1.0 / 256) return -1;
    return Inside(c.shape, 0, cx, cy);
  }
};

TEST_P(GlyphClipTest, BitmapEqualsInkAndCoverage) {
  const ClipCase& clip = kClips[GetParam()];
  struct Draw {
    char32_t c;
    int32_t x, y;
  } draws[] = {{U'g', 70, 60}, {U'@', 50, 90}, {U'W', 90, 70}, {U'&', 30, 140}, {U'M', 120, 40}};
  int64_t inked = 0;
  // Both values of the share argument must give the same pixels and leave the record's reference
  // count at 1.
  for (int share = 0; share < 2; ++share) {
    for (const Draw& d : draws) {
      GlyphRecord g = face_.Bitmap(d.c);
      ASSERT_EQ(g.get()->type, PDI_GLYPH_BITMAP);
      SetClip(clip);
      Clear();
      ASSERT_EQ(PDIDrawGlyph(state_, d.x, d.y, g.get(), share), 0) << clip.name;
      EXPECT_EQ(g.get()->bitmap.base.refCount, 1);
      const int32_t gx = d.x + g.get()->xOffset, gy = d.y + g.get()->yOffset;
      auto want = [&](int32_t x, int32_t y) { return g.Ink(x - gx, y - gy) && Covered(clip, x, y) == 1; };
      int64_t wrong = 0;
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          // Only inked pixels on the clip's edge are left out. Where the glyph has no ink the page
          // must be blank, edge or not.
          if (g.Ink(x - gx, y - gy) && Covered(clip, x, y) < 0) continue;
          wrong += Page(x, y) != want(x, y);
          inked += Page(x, y);
        }
      EXPECT_EQ(wrong, 0) << clip.name << " '" << char(d.c) << "' share " << share << "\n"
                          << Picture(gx - 4, gy - 2, gx + g.get()->rowBytes * 8, gy + g.get()->rows + 1, want);
    }
  }
  // Guards against a vacuous pass: if clip and glyphs never met, the expectation would be blank
  // and so would the page.
  EXPECT_GT(inked, 500) << "the glyphs reach the clip";
}

// With a device origin off the word grid the masks and clips still line up:
// page pixel (x, y) shows device pixel (x + origin x, y + origin y).
TEST_P(GlyphClipTest, DeviceOriginMovesInkAndCoverageTogether) {
  const ClipCase& clip = kClips[GetParam()];
  const int32_t ox = 13, oy = 6;
  state_->device.originX = ox;
  state_->device.originY = oy;
  for (char32_t ch : {U'g', U'@', U'W'}) {
    GlyphRecord g = face_.Bitmap(ch);
    SetClip(clip);
    Clear();
    const int32_t x = 72, y = 68;
    ASSERT_EQ(PDIDrawGlyph(state_, x, y, g.get(), 1), 0) << clip.name;
    // The glyph's box and the clip are in device coordinates while the loops run over page pixels,
    // so the origin is added before either is asked. Device x 72 shows at page x 72 - 13 = 59.
    const int32_t gx = x + g.get()->xOffset, gy = y + g.get()->yOffset;
    auto want = [&](int32_t px, int32_t py) {
      return g.Ink(px + ox - gx, py + oy - gy) && Covered(clip, px + ox, py + oy) == 1;
    };
    int64_t wrong = 0, ink = 0;
    for (int32_t py = 0; py < kH; ++py)
      for (int32_t px = 0; px < kW; ++px) {
        if (g.Ink(px + ox - gx, py + oy - gy) && Covered(clip, px + ox, py + oy) < 0) continue;
        wrong += Page(px, py) != want(px, py);
        ink += Page(px, py);
      }
    EXPECT_EQ(wrong, 0) << clip.name << " '" << char(ch) << "'\n"
                        << Picture(gx - ox - 4, gy - oy - 2, gx - ox + g.get()->rowBytes * 8, gy - oy + g.get()->rows, want);
    EXPECT_GT(ink, 20) << clip.name;
  }
}

TEST_P(GlyphClipTest, ImageBrushPaintsInkAndCoverage) {
  const ClipCase& clip = kClips[GetParam()];
  ImageBrush image(&ctx_);
  ASSERT_NE(image.brush, nullptr);
  for (char32_t ch : {U'g', U'@', U'W', U'j'}) {
    GlyphRecord g = face_.Bitmap(ch);
    SetClip(clip);
    Clear();
    const int32_t x = 70, y = 65;
    ASSERT_EQ(PDIBrushGlyphFill(state_, image.brush, x, y, g.get(), 0, nullptr), 0) << clip.name;
    const int32_t gx = x + g.get()->xOffset, gy = y + g.get()->yOffset;
    // The brush is filled through a path made from the clip, so the last column and row of a plain
    // rectangle count as undecided here.
    auto want = [&](int32_t px, int32_t py) { return g.Ink(px - gx, py - gy) && Covered(clip, px, py, true) == 1; };
    int64_t wrong = 0;
    for (int32_t py = 0; py < kH; ++py)
      for (int32_t px = 0; px < kW; ++px) {
        if (g.Ink(px - gx, py - gy) && Covered(clip, px, py, true) < 0) continue;
        wrong += Page(px, py) != want(px, py);
      }
    EXPECT_EQ(wrong, 0) << clip.name << " '" << char(ch) << "'\n"
                        << Picture(gx - 4, gy - 2, gx + g.get()->rowBytes * 8, gy + g.get()->rows + 1, want);
  }
  // One brush serves the whole loop, and its content is drawn once for each of the four letters,
  // whatever the clip.
  EXPECT_EQ(image.calls, 4);
}

TEST_P(GlyphClipTest, GlyphClipEqualsInkAndCoverage) {
  const ClipCase& clip = kClips[GetParam()];
  for (char32_t ch : {U'g', U'@', U'W'}) {
    GlyphRecord g = face_.Bitmap(ch);
    SetClip(clip);
    const int32_t x = 75, y = 70;
    DLClip* out = nullptr;
    ASSERT_EQ(PDIGlyphToClip(state_, x, y, g.get(), 0, &out), 0);
    const int32_t gx = x + g.get()->xOffset, gy = y + g.get()->yOffset;
    ASSERT_NE(out, nullptr) << clip.name;
    EXPECT_EQ(out->raster.x, gx);
    EXPECT_EQ(out->raster.y, gy);
    EXPECT_EQ(out->raster.width, g.get()->rowBytes * 8);
    EXPECT_EQ(out->raster.height, g.get()->rows);
    const DLRasterPlane& p = out->raster.planes[0];
    EXPECT_EQ(p.kind, DL_PLANE_MASK);
    // Mask rows begin at the word boundary at or left of the glyph: for gx 78 that is 64, and mask
    // column c is page pixel 64 + c. The division rounds toward zero, so this needs gx >= 0.
    const int32_t left = gx / 32 * 32;
    int64_t wrong = 0;
    // The columns include the padding on both sides of the glyph's box; Ink answers false there,
    // so those bits must be clear.
    for (int32_t r = 0; r < g.get()->rows; ++r)
      for (int32_t c = 0; c < p.width; ++c) {
        const int32_t px = left + c, py = gy + r;
        const int cov = Covered(clip, px, py);
        const bool ink = g.Ink(px - gx, r);
        if (ink && cov < 0) continue;
        const auto* row = static_cast<const uint8_t*>(p.data) + size_t(r) * size_t(p.rowBytes);
        uint32_t w;
        std::memcpy(&w, row + 4 * size_t(c / 32), 4);
        wrong += bool((w >> (31 - c % 32)) & 1) != (ink && cov == 1);
      }
    EXPECT_EQ(wrong, 0) << clip.name << " '" << char(ch) << "'";
    // The delivered clip carries a reference that the caller has to release.
    CoreRefRelease(out);
  }
  EXPECT_EQ(std::count(page_.begin(), page_.end(), 0u), ptrdiff_t(page_.size())) << "the page stays blank";
}

// GoogleTest allows only letters, digits and underscores in these names, so "plain rectangle
// (spans)" becomes "plainrectanglespans".
INSTANTIATE_TEST_SUITE_P(Clips, GlyphClipTest, ::testing::Range<size_t>(0, std::size(kClips)),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           std::string n = kClips[i.param].name;
                           std::string out;
                           for (char ch : n)
                             if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
                           return out;
                         });

// Outlines against FreeType's mono rendering: a differing pixel must touch
// both an inked and an uninked pixel of FreeType's raster.
TEST_F(GlyphPageTest, OutlinesFillFreeTypesRenderingUpToBoundaryPixels) {
  ASSERT_TRUE(face_.Open(64));
  struct Kind {
    bool isFloat, evenOdd;
  } kinds[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  int64_t boundary = 0, inked = 0;
  for (const Kind& k : kinds) {
    for (char32_t ch : {U'a', U'g', U'8', U'@', U'S', U'%'}) {
      // Outline and RenderOutline both read the glyph last loaded into the face, so this load has
      // to precede them and no other may come between.
      ASSERT_TRUE(face_.LoadOutline(ch));
      GlyphRecord g = face_.Outline(k.isFloat, k.evenOdd);
      const int32_t x = 70, y = 120;
      const std::vector<uint8_t> ft = face_.RenderOutline(x, y, kW, kH, k.evenOdd);
      ASSERT_EQ(ft.size(), size_t(kW) * kH);
      PageClip();
      Clear();
      ASSERT_EQ(PDIDrawGlyph(state_, x, y, g.get(), 0), 0);
      auto at = [&](int32_t px, int32_t py) {
        return px >= 0 && py >= 0 && px < kW && py < kH && ft[size_t(py) * kW + size_t(px)];
      };
      int64_t bad = 0, differ = 0, ink = 0, edge = 0;
      for (int32_t py = 0; py < kH; ++py)
        for (int32_t px = 0; px < kW; ++px) {
          ink += at(px, py);
          bool on = false, off = false;
          // Looks at the pixel and its eight neighbours. Finding both ink and blank marks a
          // boundary pixel; a difference in a uniform neighbourhood counts as bad. Off the page,
          // at answers false.
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) (at(px + dx, py + dy) ? on : off) = true;
          edge += on && off;
          if (Page(px, py) == at(px, py)) continue;
          ++differ;
          bad += !(on && off);
        }
      EXPECT_EQ(bad, 0) << "'" << char(ch) << "' float " << k.isFloat << " even-odd " << k.evenOdd << "\n"
                        << Picture(x - 4, y - 50, x + 50, y + 16, at);
      // A shifted or misscaled outline would change most boundary pixels.
      EXPECT_LT(differ * 4, edge) << "'" << char(ch) << "': few boundary pixels differ";
      boundary += differ;
      inked += ink;
    }
  }
  EXPECT_GT(inked, 10000);
  std::printf("outline pixels differing from FreeType: %lld of %lld inked\n", static_cast<long long>(boundary),
              static_cast<long long>(inked));
}

// A polygon clip that cuts only a glyph's top-left corner keeps its last
// row and column: the clip mask made for the glyph covers its whole box.
TEST_F(GlyphPageTest, PolygonClipMaskCoversTheWholeGlyphBox) {
  std::vector<uint32_t> solid(2 * 12, 0xFFFFFFFFu);
  GlyphRecord g = BitmapGlyph(0, 0, 2, solid);
  // The edge from (40.3, 70.2) to (90.4, 20.1) is the line x + y = 110.5. The box's first pixel
  // centre sums to 101 at x 60 and 105 at x 64, so its corner is cut; at x 77 it sums to 118 and
  // the box lies wholly inside.
  const Shape cut = {{{40.3, 70.2}, {90.4, 20.1}, {200.6, 20.7}, {200.2, 150.3}, {40.6, 150.5}}};
  // The 64-pixel box touches three page words at x 60 and 77 but starts on a word boundary at 64
  // and fills exactly two.
  for (int32_t x : {60, 64, 77}) {
    PageClip();
    PDIPoly* p = MakePoly(state_->memory, cut);
    ASSERT_EQ(PDIClipIntersectPath(state_, p, state_->clipList, 0), 0);
    PDIPolyFree(&p);
    Clear();
    const int32_t y = 40;
    ASSERT_EQ(PDIDrawGlyph(state_, x, y, g.get(), 0), 0);
    auto want = [&](int32_t px, int32_t py) {
      // No tolerance is needed: pixel centres have whole-number sums and cannot lie on x + y =
      // 110.5, and the other edges miss the box.
      return px >= x && px < x + 64 && py >= y && py < y + 12 && Inside(cut, 0, px + 0.5, py + 0.5);
    };
    int64_t wrong = 0;
    for (int32_t py = 0; py < kH; ++py)
      for (int32_t px = 0; px < kW; ++px) wrong += Page(px, py) != want(px, py);
    EXPECT_EQ(wrong, 0) << "x " << x << "\n" << Picture(x - 2, y - 2, x + 66, y + 13, want);
  }
}

// An outline painted with an image brush covers the pixels of the outline
// drawn directly.
TEST_F(GlyphPageTest, OutlineWithImageBrushEqualsTheOutlineFill) {
  ImageBrush image(&ctx_);
  ASSERT_NE(image.brush, nullptr);
  for (bool isFloat : {false, true}) {
    for (char32_t ch : {U'a', U'8', U'@'}) {
      ASSERT_TRUE(face_.LoadOutline(ch));
      GlyphRecord g = face_.Outline(isFloat, false);
      PageClip();
      Clear();
      ASSERT_EQ(PDIDrawGlyph(state_, 60, 100, g.get(), 0), 0);
      // A copy, because the same page buffer is cleared and drawn again for the brush.
      const std::vector<uint32_t> direct = page_;
      Clear();
      ASSERT_EQ(PDIBrushGlyphFill(state_, image.brush, 60, 100, g.get(), 0, nullptr), 0);
      int64_t differ = 0, ink = 0;
      for (size_t i = 0; i < page_.size(); ++i) {
        // The set bits of the XOR are the pixels that differ, counted 32 at a time.
        differ += __builtin_popcount(page_[i] ^ direct[i]);
        ink += __builtin_popcount(direct[i]);
      }
      EXPECT_EQ(differ, 0) << "'" << char(ch) << "' of " << ink << " pixels";
      EXPECT_GT(ink, 300);
    }
  }
  // Two stream formats times three letters, with the content drawn once per fill.
  EXPECT_EQ(image.calls, 6);
}

}  // namespace
