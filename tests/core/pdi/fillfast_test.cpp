// The fast scan filler through PDIRfill (path flags 2 and 4) and step by
// step: known answers, the centre-rule oracle, the general filler and
// Ghostscript over random and awkward polygons and flattened curves, table
// growth and trimming, failing allocations, and paths beyond its range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "core/pdi/pdifillfast.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "tests/core/pdi/fill_support.h"
#include "tests/core/pdi/ghostscript_fill.h"
#include "tests/needs.h"

namespace {

// Pixels whose centres lie this close (24.8 units, 1/32 pixel) to the
// outline are not judged: the filler steps a truncated slope row by row.
constexpr double kBand = 8.0;

// Builds shapes as device-space paths and fills them through PDIRfill(). Flags 6 let the fast
// filler try first and flags 2 leave the path to the general one, so one shape can be painted both
// ways and compared. Fast() and General() each build the path anew before they fill; after a
// declined fast fill the path is still there for the general filler.
class FastFillTest : public FillTest {
 protected:
  void Path(const Shape& shape) {
    PDIRnewpath(state_);
    for (const Contour& c : shape) {
      for (size_t i = 0; i < c.size(); ++i) {
        if (i == 0) ASSERT_EQ(PDIRmovetods(state_, c[i].x, c[i].y), 0);
        else ASSERT_EQ(PDIRlinetods(state_, c[i].x, c[i].y), 0);
      }
      ASSERT_EQ(PDIRclosepath(state_), 0);
    }
  }
  // Fills the current path through PDIRfill with the given path flags.
  std::vector<uint8_t> FillCurrent(int32_t flags) {
    RecordingClear(rec_);
    rec_->logFills = false;
    PDIMarkPath(state_, flags);
    EXPECT_EQ(PDIRfill(state_), 0);
    return RecordingCoverage(rec_);
  }
  // The fast filler's pixels; checks that it, not the general filler, painted.
  std::vector<uint8_t> Fast(const Shape& shape) {
    Path(shape);
    std::vector<uint8_t> got = FillCurrent(6);
    // The fast filler sends single spans, so a rectangle or a trapezoid here means that PDIRfill()
    // fell back to the general filler and the pixels prove nothing about the fast one.
    EXPECT_EQ(rec_->rects + rec_->trapezoids, 0) << "the general filler painted";
    EXPECT_EQ(rec_->outside, 0);
    EXPECT_EQ(rec_->malformed, 0);
    return got;
  }
  // The general filler's pixels (centre rule, nonzero).
  std::vector<uint8_t> General(const Shape& shape) {
    Path(shape);
    return FillCurrent(2);
  }
  int32_t Capacity() const { return state_->fastFill.capacity; }

  // Compares a fast fill with the oracle, the general filler and (when
  // given) Ghostscript.
  void Judge(const Shape& shape, const std::vector<uint8_t>& fast, const std::vector<uint8_t>& general,
             const std::vector<uint8_t>* gs) {
    // The comparison is one-sided. A pixel that the oracle, the general filler or Ghostscript
    // paints must be painted; an extra pixel counts as wrong only when the outline is not near it,
    // because the fast filler also paints runs and rows that hold no pixel centre.
    const std::vector<uint8_t> oracle = CentreOracle(shape, 0, kWidth, kHeight, kBand);
    const std::vector<FixedEdge> edges = FixedEdges(shape);
    int64_t missed = 0, missedGeneral = 0, missedGs = 0, far = 0;
    std::string where;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const size_t i = size_t(y) * kWidth + x;
        if (oracle[i] == 2) continue;
        if (oracle[i] == 1 && !fast[i]) ++missed;
        if (general[i] && !fast[i]) ++missedGeneral;
        if (gs && (*gs)[i] && !fast[i]) ++missedGs;
        if (fast[i] && oracle[i] == 0 && !NearOutline(edges, x, y)) {
          if (far++ < 4) where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
      }
    }
    EXPECT_EQ(missed, 0) << "inside pixels the fast filler left out";
    EXPECT_EQ(missedGeneral, 0) << "general filler pixels the fast filler left out";
    EXPECT_EQ(missedGs, 0) << "Ghostscript pixels the fast filler left out";
    EXPECT_EQ(far, 0) << "extra pixels more than a pixel from the outline:" << where;
  }
  // Whether the pixel's square grown by one pixel meets the outline.
  static bool NearOutline(const std::vector<FixedEdge>& edges, int32_t x, int32_t y) {
    // Pixel 10 covers 10 to 11 and, grown by one, 9 to 12. It counts as near when that block of
    // three by three pixels meets an edge.
    for (const FixedEdge& e : edges)
      if (SegmentMeetsRect(e.x0 / 256.0, e.y0 / 256.0, e.x1 / 256.0, e.y1 / 256.0, x - 1.0, y - 1.0, x + 2.0, y + 2.0))
        return true;
    return false;
  }
};

// Written as a negated test, so a coordinate that is not a number counts as outside too. The upper
// bounds are exclusive: x = 256 is outside a device of width 256.
bool InsideDevice(const Shape& s, float w, float h) {
  for (const Contour& c : s)
    for (const FillPt& p : c)
      if (!(p.x >= 0 && p.y >= 0 && p.x < w && p.y < h)) return false;
  return true;
}

// Random, self-intersecting, nested, touching, comb and sliver polygons
// lying inside the device.
std::vector<NamedShape> FastShapes() {
  std::vector<NamedShape> v;
  // Drops the shapes that reach outside. The fast filler moves such parts to the device's edges
  // instead of cutting them off, so the oracle would not agree there.
  for (NamedShape& s : OracleShapes())
    if (InsideDevice(s.shape, 256, 256)) v.push_back(std::move(s));
  std::mt19937 rng(38);
  for (int i = 0; i < 30; ++i) {
    const int n = 3 + int(rng() % 14);
    v.push_back({"random inside " + std::to_string(i), {RandomPolygon(rng, n, 1.3f, 0.7f, 254.6f, 255.2f)}});
  }
  for (int i = 0; i < 10; ++i) {
    // One-pixel slivers at random slopes.
    std::uniform_real_distribution<float> u(5.0f, 250.0f);
    const float x0 = u(rng), y0 = u(rng), x1 = u(rng), y1 = u(rng);
    const float len = std::hypot(x1 - x0, y1 - y0) + 1e-3f;
    // Half a unit normal on either side of the line gives a width of 1. For a direction of (3,4),
    // len is 5 and the offset is (-0.4, 0.3), of length 0.5. The 1e-3 in len keeps two equal end
    // points from dividing by zero.
    const float nx = -(y1 - y0) / len * 0.5f, ny = (x1 - x0) / len * 0.5f;
    v.push_back({"sliver " + std::to_string(i), {{{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}}}});
  }
  for (int i = 0; i < 6; ++i) {
    Shape s;
    for (int k = 0; k < 5; ++k) s.push_back(RandomPolygon(rng, 4 + int(rng() % 5), 2.1f, 3.2f, 252.3f, 251.9f));
    v.push_back({"five random contours " + std::to_string(i), s});
  }
  {
    // A comb whose teeth point up and down.
    Contour c{{3.3f, 128.2f}};
    for (int i = 0; i < 30; ++i) {
      const float x = 4.1f + i * 8.3f;
      c.push_back({x, (i & 1) ? 250.6f : 5.4f});
      c.push_back({x + 4.2f, 128.7f});
    }
    v.push_back({"comb up and down", {c}});
  }
  v.push_back({"shallow hairline", {{{5.3f, 10.2f}, {6.3f, 10.2f}, {245.3f, 60.7f}, {244.3f, 60.7f}}}});
  v.push_back({"steep hairline", {{{10.2f, 5.3f}, {10.2f, 6.3f}, {60.7f, 245.3f}, {60.7f, 244.3f}}}});
  return v;
}

// ---------------------------------------------------------------------------
// Known answers

TEST_F(FastFillTest, LineWithAFlagBitIsDeclined) {
  ASSERT_EQ(PDIRmovetods(state_, 10, 10), 0);
  // The flag is set for the first line alone. Its tag becomes 0x12, the line tag 2 with a flag bit
  // above it, and one such point makes PDIFillFast() answer 10 for the whole path.
  PDISetPathFlags(state_, PDI_FLAG_NOT_STROKED);
  ASSERT_EQ(PDIRlinetods(state_, 50, 60), 0);
  PDISetPathFlags(state_, 0);
  ASSERT_EQ(PDIRlinetods(state_, 10, 60), 0);
  PDIPathView v{};
  PDIGetPath(state_, &v);
  ASSERT_EQ(v.firstTag[1], 0x12);
  RecordingClear(rec_);
  EXPECT_EQ(PDIFillFast(state_), 10);
  EXPECT_EQ(rec_->spans + rec_->rects + rec_->trapezoids, 0);
  PDIGetPath(state_, &v);
  EXPECT_EQ(v.end - v.first, 3) << "a declined path stays";
  EXPECT_EQ(Capacity(), 32);
}

TEST_F(FastFillTest, ShapeBetweenTwoCentresStillPaintsOneRow) {
  // The row centres around the box are 20.5 and 21.5, so the centre rule would paint nothing. The
  // fast filler still gives one row, and either neighbour is accepted.
  const std::vector<uint8_t> got = Fast({Box(10.2f, 20.6f, 30.7f, 20.9f)});
  std::map<int32_t, int32_t> rows;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      if (got[size_t(y) * kWidth + x]) rows[y]++;
  ASSERT_EQ(rows.size(), 1u) << RecordingPicture(rec_, 0, 15, 40, 25);
  EXPECT_TRUE(rows.begin()->first == 20 || rows.begin()->first == 21) << rows.begin()->first;
}

TEST_F(FastFillTest, DiagonalHairlinePaintsAConnectedStaircase) {
  for (const Shape& s : {Shape{{{5.3f, 10.2f}, {6.3f, 10.2f}, {245.3f, 60.7f}, {244.3f, 60.7f}}},
                         Shape{{{250.1f, 3.4f}, {251.1f, 3.4f}, {2.6f, 40.2f}, {1.6f, 40.2f}}}}) {
    // Both hairlines are 1 pixel wide along a row but move several columns per row, the first one
    // 239 columns in 50.5 rows, so sampling at pixel centres alone would leave gaps.
    const std::vector<uint8_t> got = Fast(s);
    int32_t first = -1, last = -1, prev0 = 0, prev1 = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      int32_t x0 = kWidth, x1 = -1;
      for (int32_t x = 0; x < kWidth; ++x)
        if (got[size_t(y) * kWidth + x]) x0 = std::min(x0, x), x1 = std::max(x1, x);
      if (x1 < 0) continue;
      for (int32_t x = x0; x <= x1; ++x) EXPECT_TRUE(got[size_t(y) * kWidth + x]) << "gap in row " << y;
      if (first < 0) first = y;
      else {
        EXPECT_EQ(y, last + 1) << "row skipped";
        // Rows touch when their ranges overlap or meet corner to corner. After 5..9 a row 10..14
        // passes, as 10 <= 9 + 1; a row 11..14 would leave a gap.
        EXPECT_LE(std::max(x0, prev0), std::min(x1, prev1) + 1) << "rows " << last << " and " << y << " do not touch";
      }
      last = y;
      prev0 = x0;
      prev1 = x1;
    }
    EXPECT_GT(last - first, 30);
  }
}

TEST_F(FastFillTest, RunCrossingNoCentrePaintsItsMiddlePixel) {
  // Edges at x 10.6 and 10.9: no pixel centre between them on any row.
  const std::vector<uint8_t> got = Fast({Box(10.6f, 5.2f, 10.9f, 20.7f)});
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const bool want = x == 10 && y >= 5 && y <= 20;
      EXPECT_EQ(got[size_t(y) * kWidth + x] != 0, want) << x << "," << y;
    }
}

TEST_F(FastFillTest, ShapesBeyondTheDeviceAreClampedToItsEdges) {
  // Partly outside: the rows above and below land on rows 0 and 255.
  Path({Box(-50.3f, -20.2f, 100.7f, 300.4f)});
  // Columns and rows outside the device are moved to its nearest edge, not cut off. The covered
  // pixels look like those of a clipped box; the hit counts below show the difference, since the
  // outer rows pile up on rows 0 and 255.
  std::vector<uint8_t> got = FillCurrent(6);
  EXPECT_EQ(rec_->outside, 0);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) EXPECT_EQ(got[size_t(y) * kWidth + x] != 0, x <= 100) << x << "," << y;
  EXPECT_GT(rec_->hits[0], 10) << "rows above the device are painted on row 0";
  EXPECT_GT(rec_->hits[size_t(255) * kWidth], 10) << "rows below on row 255";
  // Wholly right of the device: the edge column.
  Path({Box(300.2f, 10.3f, 310.7f, 20.6f)});
  got = FillCurrent(6);
  EXPECT_EQ(rec_->outside, 0);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      EXPECT_EQ(got[size_t(y) * kWidth + x] != 0, x == 255 && y >= 10 && y <= 20) << x << "," << y;
}

std::vector<Contour> Triangles(int n) {
  std::vector<Contour> v;
  // Ten triangles to a line, 25.1 apart, and 60.2 from one line to the next, so up to 40 fit into
  // 256 rows. Each has one way down through its second point and one straight way back up, which
  // makes two chains.
  for (int i = 0; i < n; ++i) {
    const float x = 3.3f + float(i % 10) * 25.1f, y = 4.6f + float(i / 10) * 60.2f;
    v.push_back({{x, y}, {x + 20.2f, y + 10.7f}, {x + 5.1f, y + 50.3f}});
  }
  return v;
}

TEST_F(FastFillTest, MoreThan32ChainsGrowTheTablesForOneFill) {
  PDIFastFill& f = state_->fastFill;
  ASSERT_EQ(Capacity(), 32);
  f.used = f.subpathOpen = f.firstChainOfSubpath = f.nextChainRecord = 0;
  // Coordinates carry 14 fraction bits, so i << 14 is pixel i. The 33rd chain finds all 32 places
  // taken and the tables double to 64.
  for (int32_t i = 0; i < 40; ++i) ASSERT_EQ(PDIFillNewChain(state_, i << 14, i << 14), 0);
  EXPECT_EQ(Capacity(), 64);
  EXPECT_EQ(f.used, 40);
  for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(f.chains[f.order[i]]->top, i << 14);
  PDIFillTrimChains(state_);
  EXPECT_EQ(Capacity(), 32);
  EXPECT_EQ(f.used, 32);

  // 20 triangles are 40 chains: the tables grow during the fill and are
  // back at 32 after it.
  const Shape s = Triangles(20);
  const std::vector<uint8_t> got = Fast(s);
  EXPECT_EQ(Capacity(), 32);
  Judge(s, got, General(s), nullptr);
}

TEST_F(FastFillTest, LongChainsGrowAndShrinkBack) {
  Contour c;
  // The 61 points go down without a turn and so fall into one chain, whose record starts with room
  // for 25 and has to grow. After the fill every record is back at 25.
  for (int i = 0; i <= 60; ++i) c.push_back({10.3f + float(i) * 3.1f + float(i % 3), 4.2f + float(i) * 4.0f});
  c.push_back({5.1f, 250.3f});
  const Shape s{c};
  const std::vector<uint8_t> got = Fast(s);
  for (int32_t i = 0; i < Capacity(); ++i) EXPECT_EQ(state_->fastFill.chains[i]->room, 25);
  Judge(s, got, General(s), nullptr);
}

TEST_F(FastFillTest, SortOrdersChainsByTop) {
  PDIFastFill& f = state_->fastFill;
  std::mt19937 rng(5);
  for (int kind = 0; kind < 4; ++kind) {
    const int32_t n = kind == 3 ? 5 : 300;
    f.used = f.subpathOpen = f.firstChainOfSubpath = f.nextChainRecord = 0;
    std::vector<int32_t> tops;
    for (int32_t i = 0; i < n; ++i) {
      int32_t top = kind == 0 ? int32_t(rng() % 100000) - 50000 : kind == 1 ? 7 : (n - i) * 3;
      tops.push_back(top);
      ASSERT_EQ(PDIFillNewChain(state_, 0, top), 0);
    }
    PDIFillSortChains(state_, 0, n - 1);
    EXPECT_EQ(f.sortDepth, 0);
    std::vector<int32_t> got;
    for (int32_t i = 0; i < n; ++i) got.push_back(f.chains[f.order[i]]->top);
    std::sort(tops.begin(), tops.end());
    EXPECT_EQ(got, tops) << "kind " << kind;
    std::vector<int32_t> records(f.order, f.order + n);
    std::sort(records.begin(), records.end());
    // Sorted tops alone would also hold if one chain were listed twice and another with an equal
    // top were lost; n distinct records rule that out.
    EXPECT_EQ(std::unique(records.begin(), records.end()) - records.begin(), n) << "each chain once";
  }
  PDIFillTrimChains(state_);
}

TEST_F(FastFillTest, OddActiveListGetsNoCapForItsLastEntry) {
  PDIFastFill& f = state_->fastFill;
  f.used = f.subpathOpen = f.firstChainOfSubpath = f.nextChainRecord = 0;
  // Three upright chains at x = 10, 15 and 20, from row 3 to row 9. Pairs are taken from the left,
  // so 10 and 15 form one and 20 has no partner.
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(PDIFillNewChain(state_, (10 + 5 * i) << 14, 3 << 14), 0);
    ASSERT_EQ(PDIFillAddPoint(state_, (10 + 5 * i) << 14, 9 << 14), 0);
  }
  // Exactly three entries: a read behind them is a heap overflow.
  std::unique_ptr<PDIFillActive[]> active(new PDIFillActive[3]);
  std::unique_ptr<PDIFillCap[]> caps(new PDIFillCap[4]);
  std::unique_ptr<PDIFillRowSpan[]> spans(new PDIFillRowSpan[3]);
  for (int32_t i = 0; i < 3; ++i)
    active[i] = PDIFillActive{f.chains[f.order[i]], 1, (10 + 5 * i) << 14, 0, 0, 0, 0};
  f.active = active.get();
  f.activeCount = 3;
  f.caps = caps.get();
  f.capCapacity = 4;
  f.capLast = -1;
  f.rowSpans = spans.get();
  f.rowSpanLast = -1;
  // 0x2000 is half a pixel with 14 fraction bits, so this is the centre line of row 3. capLast is
  // the index of the last cap, -1 for none, so one cap leaves it at 0. The cap runs from column 10
  // to 14, the last column left of x = 15.
  PDIFillTopCaps(state_, (3 << 14) + 0x2000);
  EXPECT_EQ(f.capLast, 0) << "one pair, one cap";
  EXPECT_EQ(caps[0].row, 3);
  EXPECT_EQ(caps[0].x0, 10);
  EXPECT_EQ(caps[0].x1, 14);
  PDIFillBottomCaps(state_, 10 << 14);
  EXPECT_EQ(f.capLast, 1);
  // The three arrays belong to the unique_ptrs above and end with the test, so the filler's state
  // must not go on pointing to them when the fixture is torn down.
  f.active = nullptr;
  f.caps = nullptr;
  f.rowSpans = nullptr;
  f.activeCount = 0;
  f.capLast = -1;
  f.capCapacity = 0;
}

// ---------------------------------------------------------------------------
// Against the oracle, the general filler and Ghostscript

TEST_F(FastFillTest, PolygonsPaintEveryCentrePixelAndLittleElse) {
  const bool gs = kesh_test::OnPath("gs");
  for (const NamedShape& s : FastShapes()) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> general = General(s.shape);
    const std::vector<uint8_t> fast = Fast(s.shape);
    std::vector<uint8_t> ghost;
    if (gs) {
      ghost = Ghostscript(s.shape, 0, 0.0f, kWidth, kHeight);
      ASSERT_EQ(ghost.size(), fast.size());
    }
    Judge(s.shape, fast, general, gs ? &ghost : nullptr);
  }
  // Stands after the loop so that the oracle and the general filler have judged the shapes whether
  // or not gs was found.
  KESH_NEED_TOOL(gs, "gs (ghostscript)");
}

TEST_F(FastFillTest, FlattenedCurvesPaintEveryCentrePixel) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(2.0f, 253.0f);
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    PDIRnewpath(state_);
    if (k == 0) {
      ASSERT_EQ(PDIRellipse(state_, 120.3f, 110.6f, 100.2f, 70.9f), 0);
    } else {
      ASSERT_EQ(PDIRmovetods(state_, u(rng), u(rng)), 0);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(PDIRcurvetods(state_, u(rng), u(rng), u(rng), u(rng), u(rng), u(rng)), 0);
      ASSERT_EQ(PDIRlinetods(state_, u(rng), u(rng)), 0);
      ASSERT_EQ(PDIRclosepath(state_), 0);
    }
    // The oracle's polygon is the path flattened by the general flattener,
    // which gives the same points.
    PDIPathView view;
    // The polygon has to be taken before FillCurrent(), while the path is still current. Tag 1
    // marks a move and starts a new contour; the points after it go to that contour.
    PDIGetPath(state_, &view);
    PDIPoly* poly = PDIPathToPoly(state_, &view, PDI_POLY_MEMORY);
    ASSERT_NE(poly, nullptr);
    Shape shape;
    for (const PDIPolyPoint* p = poly->first; p; p = p->next) {
      if (p->tag == 1) shape.emplace_back();
      shape.back().push_back({p->x, p->y});
    }
    PDIPolyFree(&poly);
    const std::vector<uint8_t> fast = FillCurrent(6);
    // Has to come before General(), which clears the same counters and paints through the general
    // filler.
    EXPECT_EQ(rec_->rects + rec_->trapezoids, 0);
    Judge(shape, fast, General(shape), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Curves

TEST_F(FastFillTest, FlattenerGivesTheGeneralFlattenersPoints) {
  const PDIPathPoint curves[][4] = {
      {{0, 0}, {0, 100}, {100, 100}, {100, 0}},
      {{-10, 0}, {-10, 100}, {90, 100}, {90, 0}},
      {{-10, 0}, {-10, 50000}, {50000, 50000}, {50000, 0}},
      {{5, 5}, {5, 5}, {9, 9}, {9, 9}},
  };
  for (const auto& c : curves) {
    // Kind 1 gives fixed-point coordinates and kind 0 floats, both 8 bytes a point, so one memcmp
    // serves both and asks for equal bits, not near values.
    for (int32_t kind = 0; kind < 2; ++kind) {
      SCOPED_TRACE(::testing::Message() << c[0].x << " kind " << kind);
      void* general = nullptr;
      int32_t count = 0;
      ASSERT_EQ(PDIBezierFlattenFixed(state_, c, &general, &count, kind), 0);
      PDIBezierBuffer b;
      PDIBezierBufferInit(&b, &ctx_, kind);
      ASSERT_EQ(PDIBezierFlatten(state_, c, &b, kind), 0);
      ASSERT_EQ(b.count, count);
      const void* ours = kind == 1 ? static_cast<const void*>(PDIBezierFixedPoints(&b)) : PDIBezierFloatPoints(&b);
      EXPECT_EQ(std::memcmp(ours, general, 8 * size_t(count)), 0);
      if (c[2].x == 50000) {
        EXPECT_GT(count, PDI_BEZIER_BUFFER_POINTS) << "the buffer grew";
      }
      PDIBezierBufferFree(&b);
      CoreFree(general);
    }
  }
}

TEST_F(FastFillTest, FloatToFixedTruncatesAndFlagsOverflow) {
  // Values are scaled by 16384 and cut towards zero: 0.99999 gives 16383.8 and so 16383, and
  // -0.00001 gives 0, not -1. 131072 times 16384 is 2^31, one too many for int32_t. -131072 would
  // fit exactly, but its result INT32_MIN is the value that stands for failure, so it is refused
  // too.
  struct Case {
    float v;
    bool ok;
    int32_t want;
  } cases[] = {{1.0f, true, 16384},     {-1.5f, true, -24576},  {0.99999f, true, 16383}, {-0.00001f, true, 0},
               {131071.99f, true, 2147483520}, {131072.0f, false, INT32_MIN}, {-131072.0f, false, INT32_MIN},
               {1e6f, false, INT32_MIN}, {std::numeric_limits<float>::quiet_NaN(), false, INT32_MIN},
               {std::numeric_limits<float>::infinity(), false, INT32_MIN}};
  for (const Case& c : cases) {
    int32_t got = 0;
    EXPECT_EQ(PDIFillToFixed(c.v, &got), c.ok) << c.v;
    EXPECT_EQ(got, c.want) << c.v;
  }
}

// ---------------------------------------------------------------------------
// Fallback and memory

// A reclaim handler that ends the heap's failure: the allocation that failed
// stays failed (nothing was freed), every later one succeeds.
int EndFailure(void* heap) {
  KeshHeapFailAfter(static_cast<HANDLE>(heap), -1);
  return 0;
}

TEST_F(FastFillTest, FailingAllocationsAnswer10AndTheGeneralFillerPaints) {
  // Beyond 32 chains, long chains, a merge and a curve of more than 150 points.
  Shape s = Triangles(18);
  Contour c;
  for (int i = 0; i <= 40; ++i) c.push_back({200.3f + float(i % 7), 130.2f + float(i) * 2.5f});
  c.push_back({180.1f, 200.4f});
  s.push_back(c);
  auto build = [&] {
    Path(s);
    ASSERT_EQ(PDIRmovetods(state_, 10, 250), 0);
    ASSERT_EQ(PDIRcurvetods(state_, -10, 50000, 50000, 50000, 50000, 250), 0);
    ASSERT_EQ(PDIRclosepath(state_), 0);
  };
  build();
  const std::vector<uint8_t> fast = FillCurrent(6);
  build();
  const std::vector<uint8_t> general = FillCurrent(2);
  // Were the two results equal, the comparisons below could not tell which filler had painted.
  ASSERT_TRUE(fast != general);
  PMRegisterReclaimHandler(&ctx_, PM_RECLAIM_SLOTS - 1, EndFailure, ctx_.heap);
  auto failAfter = [&](long n) {
    ctx_.failedPasses = 0;
    KeshHeapFailAfter(ctx_.heap, n);
  };
  int failures = 0;
  // Fails after n successful allocations and raises n until a fill gets through, so each
  // allocation of a fill has its turn at failing. The limit of 1000 keeps a fill that never
  // succeeds from looping for ever.
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    build();
    PDIMarkPath(state_, 6);
    RecordingClear(rec_);
    const size_t blocks = KeshHeapBlocksInUse(ctx_.heap);
    failAfter(n);
    const PDIStatus rc = PDIFillFast(state_);
    KeshHeapFailAfter(ctx_.heap, -1);
    EXPECT_EQ(Capacity(), 32);
    // Checked for success and failure alike: whatever the fill grew or took has been given back by
    // the time it returns.
    EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), blocks);
    if (rc == 0) {
      EXPECT_TRUE(RecordingCoverage(rec_) == fast);
      break;
    }
    ++failures;
    ASSERT_EQ(rc, 10);
    EXPECT_EQ(rec_->spans, 0) << "nothing painted before the failure";
    // PDIRfill meets the same failure and leaves the general filler's pixels.
    RecordingClear(rec_);
    failAfter(n);
    // The declined path is still current and the countdown is the same, so PDIRfill() runs into
    // the same failure; EndFailure() then lets the general filler's allocations succeed.
    EXPECT_EQ(PDIRfill(state_), 0);
    KeshHeapFailAfter(ctx_.heap, -1);
    EXPECT_TRUE(RecordingCoverage(rec_) == general);
    EXPECT_GT(rec_->trapezoids, 0);
    EXPECT_EQ(Capacity(), 32);
    ASSERT_LT(n, 1000);
  }
  PMUnregisterReclaimHandler(&ctx_, PM_RECLAIM_SLOTS - 1);
  EXPECT_GT(failures, 5);
}

TEST_F(FastFillTest, InitAllocatesTheTablesInKindOneOnly) {
  PDIFillTerm(state_);
  const size_t base = KeshHeapBlocksInUse(ctx_.heap);
  ASSERT_EQ(PDIFillInit(state_), 0);
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), base + 34) << "order, chains and 32 chain records";
  EXPECT_EQ(Capacity(), 32);
  for (int32_t i = 0; i < 32; ++i) {
    ASSERT_NE(state_->fastFill.chains[i], nullptr);
    EXPECT_EQ(state_->fastFill.chains[i]->room, 25);
    EXPECT_EQ(state_->fastFill.chains[i]->index, i);
  }
  PDIFillTerm(state_);
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), base);
  EXPECT_EQ(state_->fastFill.chains, nullptr);
  // Init makes 34 allocations, so n from 0 to 33 fails each of them once; what was got before the
  // failure must be freed again.
  for (long n = 0; n < 34; ++n) {
    KeshHeapFailAfter(ctx_.heap, n);
    EXPECT_EQ(PDIFillInit(state_), 10) << n;
    KeshHeapFailAfter(ctx_.heap, -1);
    EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), base) << n;
    EXPECT_EQ(Capacity(), 0);
  }
  // Kind 6 allocates nothing; the first fill grows the tables.
  state_->contextKind = 6;
  ASSERT_EQ(PDIFillInit(state_), 0);
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), base);
  EXPECT_EQ(Capacity(), 0);
  const Shape s = Triangles(3);
  Judge(s, Fast(s), General(s), nullptr);
  EXPECT_EQ(Capacity(), 32);
  state_->contextKind = 1;
}

TEST_F(FastFillTest, PrologFailsWhenTheTablesCannotBeHad) {
  PDIRepilog(state_);
  // Path table, path buffers and the pools come first; count them.
  const size_t base = KeshHeapBlocksInUse(ctx_.heap);
  ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
  // 34 of the new blocks are the fill tables, so the rest is what prolog takes before them.
  // Failing 5 allocations later therefore stops it part-way through the tables.
  const long before = long(KeshHeapBlocksInUse(ctx_.heap) - base) - 34;
  PDIRepilog(state_);
  ASSERT_GE(before, 0);
  KeshHeapFailAfter(ctx_.heap, before + 5);
  EXPECT_EQ(PDIRprolog(state_, 100, 0, nullptr), 10);
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_NE(state_->path.slots, nullptr) << "the failure came after the path table";
  EXPECT_EQ(Capacity(), 0);
  PDIRepilog(state_);
  ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
  EXPECT_EQ(Capacity(), 32);
  InstallDevice(kWidth, kHeight);
  DeviceClip();
}

// ---------------------------------------------------------------------------
// Paths beyond the filler's fields

TEST_F(FastFillTest, MonotoneRunLongerThanAChainRecordGoesToTheGeneralFiller) {
  Contour c;
  // x and y both rise at every step, so the 40001 points form a single chain, too long for its
  // record. The filler answers 10 before it has painted a span.
  for (int i = 0; i <= 40000; ++i) c.push_back({20.3f + 200.0f * float(i) / 40000.0f, 1.6f + 248.0f * float(i) / 40000.0f});
  c.push_back({20.3f, 249.6f});
  const Shape s{c};
  const std::vector<uint8_t> general = General(s);
  Path(s);
  PDIMarkPath(state_, 6);
  RecordingClear(rec_);
  EXPECT_EQ(PDIFillFast(state_), 10);
  EXPECT_EQ(rec_->spans, 0);
  EXPECT_EQ(Capacity(), 32);
  EXPECT_TRUE(FillCurrent(6) == general);
  EXPECT_GT(rec_->trapezoids, 0) << "painted by the general filler";
}

TEST_F(FastFillTest, PointFarBeyondTheDeviceGoesToTheGeneralFiller) {
  // 1e6 is beyond 131072, the limit for 14 fraction bits in a signed 32-bit value, so the point
  // cannot be converted and the path is declined as a whole.
  const Shape s{{{10.2f, 10.3f}, {1e6f, 100.4f}, {10.6f, 200.7f}}};
  const std::vector<uint8_t> general = General(s);
  Path(s);
  PDIMarkPath(state_, 6);
  RecordingClear(rec_);
  EXPECT_EQ(PDIFillFast(state_), 10);
  EXPECT_EQ(rec_->spans, 0);
  EXPECT_TRUE(FillCurrent(6) == general);
  EXPECT_EQ(rec_->outside, 0);
}

}  // namespace
