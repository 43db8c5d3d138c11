// Direct-path grid: cut lines, the scale check and the cells.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "img_fixture.h"

namespace {

using GridTest = ImgTest;

using Line = std::pair<int32_t, int32_t>;  // (device, source)
// Gathers n cut lines into pairs so that a test can compare the whole list in one go; n must not
// exceed the entries behind l.
std::vector<Line> Lines(const IMGGridLine* l, int32_t n) {
  std::vector<Line> v;
  for (int32_t i = 0; i < n; ++i) v.emplace_back(l[i].device, l[i].source);
  return v;
}

// ImgDesc sets bandHeight to 128. At scale 3, 42 source rows fill 126 device rows and a 43rd would
// reach 129, so the y lines step by 126 until the last 16 rows close the grid at 300.
TEST_F(GridTest, LinesFollowBandsAtScaleThree) {
  IMGImageDesc im = ImgDesc(&ctx_);
  ImgPlace(&im, 100, 100, IMGMatrix{3, 0, 0, 3, 0, 0}, 0, 0, 300, 300);
  IMGGrid* g = IMGGridBuild(state_, &im);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Lines(g->xLines, g->xCount), (std::vector<Line>{{0, 0}, {300, 100}}));
  EXPECT_EQ(Lines(g->yLines, g->yCount), (std::vector<Line>{{0, 0}, {126, 42}, {252, 84}, {300, 100}}));
  EXPECT_EQ(IMGGridCheckScale(g, 1), 1);
  // A full cell has 126 device rows for 42 source rows, short of the 168 that scale 4 needs.
  EXPECT_EQ(IMGGridCheckScale(g, 4), 0);
  im.free(g, PM_HERE);

  ASSERT_EQ(IMGSetupDirect(state_, &im), 0);
  std::vector<std::array<int32_t, 4>> cells;
  for (IMGSpan* s = im.spans; s; s = s->next) cells.push_back({s->devY0, s->devY1, s->srcY0, s->srcY1});
  // Span bounds are inclusive, so the cut at device 126, source 42 ends one cell at 125 and 41 and
  // starts the next at 126 and 42.
  EXPECT_EQ(cells, (std::vector<std::array<int32_t, 4>>{{0, 125, 0, 41}, {126, 251, 42, 83}, {252, 299, 84, 99}}));
  EXPECT_EQ(im.maxSpanRows, 42);
  EXPECT_EQ(im.spans->flags, 0x21 | IMG_ROTATE_NONE);
  // One byte for each of the 100 source pixels; the 300 device columns do not count.
  EXPECT_EQ(im.spans->rowBytes, 100);
  im.free(im.spanBlock, PM_HERE);
}

TEST_F(GridTest, SmallImageIsOneCell) {
  IMGImageDesc im = ImgDesc(&ctx_);
  im.flags = IMG_COLOUR;
  ImgPlace(&im, 10, 10, IMGMatrix{1, 0, 0, 1, 5, 7}, 5, 7, 10, 10);
  ASSERT_EQ(IMGSetupDirect(state_, &im), 0);
  ASSERT_NE(im.spans, nullptr);
  EXPECT_EQ(im.spans->next, nullptr);
  const IMGSpan& s = *im.spans;
  EXPECT_EQ(s.devX0, 5);
  // Ten columns from 5 end at 14, because the bound is inclusive.
  EXPECT_EQ(s.devX1, 14);
  EXPECT_EQ(s.devY0, 7);
  EXPECT_EQ(s.devY1, 16);
  EXPECT_EQ(s.srcX1, 9);
  EXPECT_EQ(s.rows, 10);
  EXPECT_EQ(s.flags, 0x22 | IMG_ROTATE_NONE);
  im.free(im.spanBlock, PM_HERE);
}

// With y = 300 - 3 sy, source row 0 lands on device rows 297 to 299. Cells keep source order, so
// their device position moves up the page.
TEST_F(GridTest, MirroredRowsMakeCellsBottomUp) {
  IMGImageDesc im = ImgDesc(&ctx_);
  ImgPlace(&im, 50, 100, IMGMatrix{3, 0, 0, -3, 0, 300}, 0, 0, 150, 300);
  ASSERT_EQ(IMGClassifyMatrix(3, 0, 0, -3), 6);
  ASSERT_EQ(IMGSetupDirect(state_, &im), 0);
  ASSERT_NE(im.spans, nullptr);
  int32_t prevY = INT32_MAX, nextRow = 0, count = 0;
  for (IMGSpan* s = im.spans; s; s = s->next, ++count) {
    EXPECT_LT(s->devY0, prevY);     // bottom row of cells first
    EXPECT_EQ(s->srcY0, nextRow);   // source rows increasing, none missed
    nextRow = s->srcY1 + 1;
    prevY = s->devY0;
    // The cell's source rows land on its device rows (y = 300 - 3 sy).
    EXPECT_EQ(s->devY1 + 1, 300 - 3 * s->srcY0);
  }
  EXPECT_EQ(nextRow, 100);
  // With a single cell the order checks above would prove nothing.
  EXPECT_GT(count, 1);
  im.free(im.spanBlock, PM_HERE);
}

// Works on a hand-made grid, so it needs no graphics state.
TEST(ImgGridCheck, RejectsShortCells) {
  IMGGridLine x[3] = {{0, 0}, {3, 3}, {5, 6}};  // 2 device px for 3 source px
  // Only the size of the source step matters, not its sign: 10 device pixels for 10 source pixels
  // passes at scale 1.
  IMGGridLine y[2] = {{0, 10}, {10, 0}};        // decreasing source, 10 for 10
  IMGGrid g{3, 2, x, y};
  EXPECT_EQ(IMGGridCheckScale(&g, 1), 0);
  x[2] = {6, 6};
  EXPECT_EQ(IMGGridCheckScale(&g, 1), 1);
  // One line bounds no cell in y, and such a grid is refused.
  g.yCount = 1;
  EXPECT_EQ(IMGGridCheckScale(&g, 1), 0);
}

TEST_F(GridTest, EmptyDeviceBoxMakesNoSpans) {
  IMGImageDesc im = ImgDesc(&ctx_);
  ImgPlace(&im, 10, 10, IMGMatrix{1, 0, 0, 1, 0, 0}, 0, 0, 0, 10);
  // A stale value, to show that setup resets it to 1 even when it makes no spans.
  im.maxSpanRows = 9;
  EXPECT_EQ(IMGSetupDirect(state_, &im), 0);
  EXPECT_EQ(im.spans, nullptr);
  EXPECT_EQ(im.spanBlock, nullptr);
  EXPECT_EQ(im.maxSpanRows, 1);
  ImgPlace(&im, 10, 10, IMGMatrix{1, 0, 0, 1, 0, 0}, 0, 0, 10, 10);
  KeshHeapFailAfter(ctx_.heap, 0);
  EXPECT_EQ(IMGSetupDirect(state_, &im), -1);
  KeshHeapFailAfter(ctx_.heap, 1);  // the grid, not the span block
  EXPECT_EQ(IMGSetupDirect(state_, &im), -1);
  // Ends the forced failures before the fixture tears down.
  KeshHeapFailAfter(ctx_.heap, -1);
}

// A device that answers only the row-alignment query.
int32_t g_alignment = 1;
DLStatus AnswerAlignment(DLDevice*, int32_t kind, void* record, void*) {
  // Any other query gets a non-zero status and leaves the record untouched.
  if (kind != 6) return 13;
  *static_cast<int32_t*>(record) = g_alignment;
  return 0;
}

// Thirteen 8-bit pixels take 13 bytes, or 16 at alignment 4; alignments 0 and -3 act like 1. At
// one bit, 13 pixels need 2 bytes but get 4, and 40 pixels need 5 but get 8.
TEST_F(GridTest, RowBytesFollowAlignmentAndWholeWordsForOneBit) {
  DLDevice device{};
  device.colorFormat = DLFormatMake(1, 1, false, false, 1);
  device.operations.DLQuery = AnswerAlignment;
  state_->device.device = &device;
  struct Case {
    int32_t alignment, bitsPerPixel, width, rowBytes;
  } cases[] = {{1, 8, 13, 13}, {4, 8, 13, 16}, {0, 8, 13, 13}, {-3, 8, 13, 13}, {1, 1, 13, 4}, {1, 1, 40, 8}};
  for (const Case& c : cases) {
    g_alignment = c.alignment;
    IMGImageDesc im = ImgDesc(&ctx_);
    im.format = DLFormatMake(c.bitsPerPixel, c.bitsPerPixel, false, false, 1);
    ImgPlace(&im, c.width, 4, IMGMatrix{1, 0, 0, 1, 0, 0}, 0, 0, c.width, 4);
    ASSERT_EQ(IMGSetupDirect(state_, &im), 0);
    ASSERT_NE(im.spans, nullptr);
    EXPECT_EQ(im.spans->rowBytes, c.rowBytes) << c.alignment << " " << c.bitsPerPixel;
    im.free(im.spanBlock, PM_HERE);
  }
  // The device is a local, so the state must not keep its address after the test.
  state_->device.device = nullptr;
}

TEST_F(GridTest, CellsTileTheDeviceBoxInEveryOrientation) {
  // Ordered by orientation number: row o is the matrix that IMGClassifyMatrix must report as o.
  const double rot[8][4] = {{1, 0, 0, 1},  {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0},
                            {-1, 0, 0, 1}, {0, 1, 1, 0},  {1, 0, 0, -1},  {0, -1, -1, 0}};
  std::mt19937 rng(21);
  for (int round = 0; round < 64; ++round) {
    const int o = round % 8;
    const int32_t w = 1 + int32_t(rng() % 300), h = 1 + int32_t(rng() % 300);
    // Runs from 1 to 4.9, never below the scale of 1 that the grid check asks for.
    const double scale = 1 + (rng() % 40) / 10.0;
    const double* r = rot[o];
    IMGMatrix m{r[0] * scale, r[1] * scale, r[2] * scale, r[3] * scale, 0, 0};
    // Place the image's box at device (dx, dy).
    const double xs[4] = {0, m.a * w, m.c * h, m.a * w + m.c * h};
    const double ys[4] = {0, m.b * w, m.d * h, m.b * w + m.d * h};
    const int32_t dx = int32_t(rng() % 50), dy = int32_t(rng() % 300);
    // Rotated or mirrored corners can be negative. With a = -2, c = 0 and w = 10 the least x is
    // -20, so e becomes dx + 20 and the box starts at dx.
    m.e = dx - std::min({xs[0], xs[1], xs[2], xs[3]});
    m.f = dy - std::min({ys[0], ys[1], ys[2], ys[3]});
    // The extent may be fractional: 7 pixels at scale 1.5 span 10.5 and round to 11. The last
    // pixel centre, 10.5, then maps to source 7, exactly on the edge.
    const int32_t dw = int32_t(std::lround(std::max({xs[0], xs[1], xs[2], xs[3]}) - std::min({xs[0], xs[1], xs[2], xs[3]})));
    const int32_t dh = int32_t(std::lround(std::max({ys[0], ys[1], ys[2], ys[3]}) - std::min({ys[0], ys[1], ys[2], ys[3]})));
    IMGImageDesc im = ImgDesc(&ctx_);
    ImgPlace(&im, w, h, m, dx, dy, dw, dh);
    ASSERT_EQ(IMGClassifyMatrix(m.a, m.b, m.c, m.d), o);
    IMGGrid* g = IMGGridBuild(state_, &im);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(IMGGridCheckScale(g, 1), 1) << o << " " << w << "x" << h << " x" << scale;
    im.free(g, PM_HERE);
    ASSERT_EQ(IMGSetupDirect(state_, &im), 0);
    std::vector<int> cover(size_t(dw) * size_t(dh), 0);
    std::vector<int> rowsSeen(size_t(h), 0);
    int32_t lastY0 = -1;
    for (IMGSpan* s = im.spans; s; s = s->next) {
      ASSERT_GE(s->devX0, dx);
      ASSERT_LE(s->devX1, dx + dw - 1);
      ASSERT_GE(s->devY0, dy);
      ASSERT_LE(s->devY1, dy + dh - 1);
      for (int32_t y = s->devY0; y <= s->devY1; ++y)
        for (int32_t x = s->devX0; x <= s->devX1; ++x) cover[size_t(y - dy) * size_t(dw) + size_t(x - dx)]++;
      // Cells side by side share source rows, so only those at the first source column are
      // counted.
      if (s->srcX0 == 0)
        for (int32_t y = s->srcY0; y <= s->srcY1; ++y) rowsSeen[size_t(y)]++;
      EXPECT_GE(s->srcY0, lastY0);  // source raster order
      lastY0 = s->srcY0;
    }
    // Every device pixel whose centre maps strictly inside the image is in
    // exactly one cell; one on the image's very edge may be in none.
    for (int32_t y = 0; y < dh; ++y)
      for (int32_t x = 0; x < dw; ++x) {
        const double cx = dx + x + 0.5, cy = dy + y + 0.5;
        const double sx = im.inverse.a * cx + im.inverse.c * cy + im.inverse.e;
        const double sy = im.inverse.b * cx + im.inverse.d * cy + im.inverse.f;
        // The small margin keeps rounding in the inverse from classing an edge centre as inside.
        const bool inside = sx > 1e-9 && sx < w - 1e-9 && sy > 1e-9 && sy < h - 1e-9;
        const int c = cover[size_t(y) * size_t(dw) + size_t(x)];
        if (inside) ASSERT_EQ(c, 1) << "orientation " << o << " " << w << "x" << h << " x" << scale << " at " << x << "," << y;
        else ASSERT_LE(c, 1);
      }
    // A count of 0 would be a skipped source row, and 2 an overlap between cells.
    for (int c : rowsSeen) EXPECT_EQ(c, 1) << "orientation " << o;
    im.free(im.spanBlock, PM_HERE);
  }
}

}  // namespace
