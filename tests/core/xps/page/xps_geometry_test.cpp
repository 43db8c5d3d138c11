// The abbreviated geometry syntax, the stored figures, their emission and
// the Viewbox/Viewport rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_geometry.h"
#include "core/xps/page/xps_matrix.h"
#include "tests/core/xps/xps_elements_env.h"

namespace {

std::string Dump(PDIPathView cursor) { return XPSTestDumpPath(cursor); }

struct Figure {
  std::string path;
  int32_t closed, fillRule;
};

// Walks the next chain and copies every value out, so the result stays usable after the figures
// are released. A null head gives an empty list.
std::vector<Figure> Figures(const XPSPathFigure* g) {
  std::vector<Figure> out;
  for (; g; g = g->next) out.push_back({Dump(XPSPathFigureView(g)), g->isClosed, g->fillRule});
  return out;
}

class GeometryTest : public XPSElementsTest {
 protected:
  // Parses the text; the figures, or the failure code as the only entry.
  std::vector<Figure> Parse(const char* text, int32_t* result = nullptr) {
    // Starts as a bogus non-null pointer, so the null check after a failure proves that the parser
    // cleared the output itself.
    XPSPathFigure* g = reinterpret_cast<XPSPathFigure*>(1);
    int32_t r = XPSAbbrGeomToGeometry(text, &parser_, &g);
    if (result) *result = r;
    if (r != 0) {
      EXPECT_EQ(g, nullptr);
      // A failure gives an empty list; the code reaches the caller only through result, so a test
      // that cares about it must pass that pointer.
      return {};
    }
    EXPECT_NE(g, nullptr);
    // EXPECT_NE records a failure but carries on, so this guard keeps the lines below from
    // dereferencing null.
    if (!g) return {};
    EXPECT_EQ(g->resource.kind, XPS_RESOURCE_GEOMETRY);
    EXPECT_EQ(g->resource.ref.refCount, 1);
    // Must come before the release: the count checked above is 1, so that one release gives up the
    // only reference.
    std::vector<Figure> f = Figures(g);
    XPSRelease(g);
    PDIPathView view;
    // The parser is handed parser_ but is expected to leave no segments behind in the path of
    // state_; equal first and end mean an empty path.
    PDIGetPath(state_, &view);
    EXPECT_EQ(view.first, view.end) << "the scratch path is left empty";
    return f;
  }
};

struct GeometryCase {
  const char* text;
  std::vector<std::string> paths;  // one per figure
  int32_t closed;                  // of the first figure
  int32_t fillRule;                // of the first figure
};

TEST_F(GeometryTest, KnownAnswers) {
  // Expected paths are absolute, with shorthand written out. A quadratic becomes a cubic whose
  // controls lie two thirds of the way from each end to its control: from 0,0 with Q 1,1 2,0 they
  // are 0.667,0.667 and 1.333,0.667. S mirrors the previous second control, so 2,1 about 2,0 gives
  // 2,-1. Extra pairs after M only move the start, and a fourth point after C is dropped.
  const GeometryCase cases[] = {
      {"M 0,0 L 10,0 10,10 Z", {"M 0,0 L 10,0 L 10,10 Z"}, 1, 0},
      {"M 0,0 10,10", {"M 10,10"}, 0, 0},
      {"M 0,0 L 10,10 M 20,20 L 30,30", {"M 0,0 L 10,10", "M 20,20 L 30,30"}, 0, 0},
      {"F1 M 0,0 L 1,1", {"M 0,0 L 1,1"}, 0, 1},
      {"F0 M 0,0 L 1,1", {"M 0,0 L 1,1"}, 0, 0},
      {"m 10,10 l 5,0 0,5", {"M 10,10 L 15,10 L 15,15"}, 0, 0},
      {"M 0,0 C 1,1 2,2 3,3 4,4", {"M 0,0 C 1,1 2,2 3,3"}, 0, 0},
      {"M 1,1 c 1,0 2,0 3,0 1,1 1,1 1,1", {"M 1,1 C 2,1 3,1 4,1 C 5,2 5,2 5,2"}, 0, 0},
      {"M 0,0 Q 1,1 2,0 q 1,1 2,0", {"M 0,0 C 0.666667,0.666667 1.33333,0.666667 2,0 C 2.66667,0.666667 3.33333,0.666667 4,0"}, 0, 0},
      {"M 0,0 C 0,1 2,1 2,0 S 4,-1 4,0", {"M 0,0 C 0,1 2,1 2,0 C 2,-1 4,-1 4,0"}, 0, 0},
      {"M 0,0 L 2,0 S 4,-1 4,0", {"M 0,0 L 2,0 C 2,0 4,-1 4,0"}, 0, 0},  // no curve before: the current point
      {"M 0,0 s 1,1 2,0 1,1 2,0", {"M 0,0 C 0,0 1,1 2,0 C 3,-1 3,1 4,0"}, 0, 0},
      {"M 0,0 H 5 10 V 3 h -1 v -1", {"M 0,0 L 5,0 L 10,0 L 10,3 L 9,3 L 9,2"}, 0, 0},
      {"M0,0L10,0L10,10z", {"M 0,0 L 10,0 L 10,10 Z"}, 1, 0},
      {"M 0,0 L 5,5 Z L 1,0", {"M 0,0 L 5,5 Z", "M 0,0 L 1,0"}, 1, 0},
      {"M 0,0 Z", {"M 0,0"}, 0, 0},                     // nothing to close
      {"F1 M 0,0 L 1,1 Z M 5,5 L 6,6", {"M 0,0 L 1,1 Z", "M 5,5 L 6,6"}, 1, 1},
      {"  M 0,0 x L 1,1", {"M 0,0 L 1,1"}, 0, 0},       // other characters are passed over
      {"M 5,5 A 10,10 0 0 1 5,5", {"M 5,5 L 5,5"}, 0, 0},  // an arc to the current point
      {"M 0,0 A 0,10 0 0 1 5,5", {"M 0,0 L 5,5"}, 0, 0},   // a zero radius
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts nonzero, so success is seen only if Parse really stored a result.
    int32_t r = -1;
    std::vector<Figure> f = Parse(c.text, &r);
    ASSERT_EQ(r, 0) << Messages();
    // Has to stop the test on a mismatch, since the loop indexes both lists together and the lines
    // after it read f[0].
    ASSERT_EQ(f.size(), c.paths.size());
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].path, c.paths[i]) << i;
    EXPECT_EQ(f[0].closed, c.closed);
    EXPECT_EQ(f[0].fillRule, c.fillRule);
    for (const Figure& g : f) EXPECT_EQ(g.fillRule, c.fillRule) << "later figures take the fill rule";
  }
}

TEST_F(GeometryTest, Failures) {
  // A path that does not start with M gives the tag code, and missing or malformed operands give
  // the data code, while an L with nothing at all after it gives the parameter code. "L 1,2,3,4"
  // fails despite its even count because a comma may not separate two points. The row with a
  // trailing x succeeds, since stray letters are skipped.
  const std::pair<const char*, int32_t> cases[] = {
      {"L 1,1", XPS_E_XML_TAG},
      {"", XPS_E_XML_TAG},
      {"Z", XPS_E_XML_TAG},
      {"M 0,0 L 1,2,3,4", XPS_E_DATA_VALUE},
      {"M 0,0 L 1", XPS_E_DATA_VALUE},
      {"M 0,0 L 1,1 x", 0},
      {"M 0,0 L", XPS_E_PARAM},
      {"M 0,0 C 1,1 2,2", XPS_E_DATA_VALUE},
      {"M 0,0 Q 1,1", XPS_E_DATA_VALUE},
      {"M 0,0 S 1,1", XPS_E_DATA_VALUE},
      {"M 0,0 H x", XPS_E_DATA_VALUE},
      {"M 0,0 A 10,10 0 0", XPS_E_DATA_VALUE},
      {"M 0,0 A 10,10 0 0 1", XPS_E_DATA_VALUE},
      {"M x", XPS_E_DATA_VALUE},
  };
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(text);
    int32_t r = -1;
    Parse(text, &r);
    EXPECT_EQ(r, code);
  }
}

// Points of a cubic at t.
PDIPathPoint Bezier(const PDIPathPoint& p0, const PDIPathPoint* c, double t) {
  // The start point is passed apart from c, which holds the two controls and the end. At t = 0.5
  // the four weights are 1/8, 3/8, 3/8 and 1/8, which sum to 1.
  const double u = 1 - t;
  return PDIPathPoint{float(u * u * u * p0.x + 3 * u * u * t * c[0].x + 3 * u * t * t * c[1].x + t * t * t * c[2].x),
                      float(u * u * u * p0.y + 3 * u * u * t * c[0].y + 3 * u * t * t * c[1].y + t * t * t * c[2].y)};
}

struct ArcCheck {
  int curves = 0;
  double maxEndError = 0, maxMidError = 0;
  PDIPathPoint last{};
  // The seeds lie far outside the test shapes, so the first sample replaces both. With no curve
  // they stay as they are.
  float minY = 1e9f, maxY = -1e9f;
};

// Measures how far the curves stray from the circle with centre (cx, cy) and radius r. Straight
// segments only move the current point and add nothing to the errors.
ArcCheck CheckArc(const XPSPathFigure* g, double cx, double cy, double r) {
  ArcCheck a;
  PDIPathView cursor = XPSPathFigureView(g);
  int32_t tag;
  PDIPathPoint q[3], at{};
  while (PDIPathNextSegment(&cursor, &tag, q)) {
    // The upper bits of the tag are masked off before the comparison, so only the segment kind
    // counts. A curve ends at q[2], other segments are taken to end at q[0].
    if ((tag & 0x0F) == PDI_TAG_CURVE) {
      ++a.curves;
      a.maxEndError = std::max(a.maxEndError, std::fabs(std::hypot(q[2].x - cx, q[2].y - cy) - r));
      // Only interior points are sampled here, as the curve's end is measured above. The Y
      // extremes therefore come from these samples too, not from the joints.
      for (double t : {0.25, 0.5, 0.75}) {
        PDIPathPoint m = Bezier(at, q, t);
        a.maxMidError = std::max(a.maxMidError, std::fabs(std::hypot(m.x - cx, m.y - cy) - r));
        a.minY = std::min(a.minY, m.y);
        a.maxY = std::max(a.maxY, m.y);
      }
      at = q[2];
    } else {
      at = q[0];
    }
  }
  a.last = at;
  return a;
}

TEST_F(GeometryTest, ArcsLieOnTheirCircle) {
  struct Case {
    const char* text;
    double cx, cy, r;
    int side;  // -1: the arc passes above the chord (smaller y), 1 below, 0 not checked
    float endX, endY;
  };
  // Y grows downwards, so the top of the circle is at y = -10. In the third row the chord of 20
  // needs a radius of at least 10, so radii of 1 grow to 10 and the centre falls on the chord's
  // middle.
  const Case cases[] = {
      {"M 0,0 A 10,10 0 0 1 20,0", 10, 0, 10, -1, 20, 0},    // clockwise on the page: over the top
      {"M 0,0 A 10,10 0 0 0 20,0", 10, 0, 10, 1, 20, 0},
      {"M 0,0 A 1,1 0 0 1 20,0", 10, 0, 10, -1, 20, 0},      // radii scaled up to reach the end
      {"M 0,0 A 10,10 90 1 1 20,0", 10, 0, 10, -1, 20, 0},   // a circle does not care for rotation
      {"m 5,5 m -5,-5 a 10,10 0 0 1 20,0", 10, 0, 10, -1, 20, 0},
      {"M 0,0 A 10,10 0 0 1 10,-10", 10, 0, 10, 0, 10, -10},  // a quarter, clockwise
      {"M 0,0 A 10,10 0 1 0 10,-10", 10, 0, 10, 1, 10, -10},  // three quarters the other way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XPSPathFigure* g = nullptr;
    ASSERT_EQ(XPSAbbrGeomToGeometry(c.text, &parser_, &g), 0);
    ArcCheck a = CheckArc(g, c.cx, c.cy, c.r);
    XPSRelease(g);
    // Without a curve both errors would stay 0 and the checks below would pass on nothing.
    EXPECT_GE(a.curves, 1);
    EXPECT_LT(a.maxEndError, 1e-3);
    // Looser than the bound for the ends, because a cubic only approximates a circle between them.
    EXPECT_LT(a.maxMidError, 0.01);
    EXPECT_NEAR(a.last.x, c.endX, 1e-3);
    EXPECT_NEAR(a.last.y, c.endY, 1e-3);
    // The limit is 9 rather than the full radius of 10, since the interior samples need not hit
    // the topmost or lowest point.
    if (c.side < 0) {
      EXPECT_LT(a.minY, -9.0f);
    } else if (c.side > 0) {
      EXPECT_GT(a.maxY, 9.0f);
    }
  }
}

TEST_F(GeometryTest, LargeArcAndSweepPickOneOfFourArcs) {
  // Radius 20 between (0,0) and (20,0): the centres lie at (10, ±17.32).
  struct Case {
    const char* text;
    double cy;
    int minCurves;
  };
  // Half the chord is 10, so each centre lies sqrt(20² - 10²) = 17.32 from it. A chord as long as
  // the radius spans 60 degrees, which leaves 300 for the large arc.
  const double h = std::sqrt(400.0 - 100.0);
  // In the last row 4294967296 is 2 to the power 32. Cut to 32 bits it would be 0 and select the
  // small arc around +h, so the centre -h shows that it counted as set.
  const Case cases[] = {
      {"M 0,0 A 20,20 0 0 1 20,0", h, 1},
      {"M 0,0 A 20,20 0 1 1 20,0", -h, 3},
      {"M 0,0 A 20,20 0 0 0 20,0", -h, 1},
      {"M 0,0 A 20,20 0 1 0 20,0", h, 3},
      // A flag beyond the int range saturates: still "set".
      {"M 0,0 A 20,20 0 4294967296 1 20,0", -h, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XPSPathFigure* g = nullptr;
    ASSERT_EQ(XPSAbbrGeomToGeometry(c.text, &parser_, &g), 0);
    ArcCheck a = CheckArc(g, 10, c.cy, 20);
    XPSRelease(g);
    // Two of the arcs share each centre, so the distances alone cannot tell a 60 degree arc from
    // its 300 degree complement. The minimum of 3 catches a short arc where the large one was
    // asked for.
    EXPECT_GE(a.curves, c.minCurves);
    EXPECT_LT(a.maxEndError, 1e-3);
    EXPECT_LT(a.maxMidError, 0.01);
  }
}

TEST_F(GeometryTest, RotatedEllipse) {
  // Radii 20 and 10 rotated by 90 degrees: a tall ellipse; from its left
  // point to its right point.
  XPSPathFigure* g = nullptr;
  ASSERT_EQ(XPSAbbrGeomToGeometry("M 0,0 A 20,10 90 0 1 20,0", &parser_, &g), 0);
  PDIPathView cursor = XPSPathFigureView(g);
  int32_t tag;
  PDIPathPoint q[3], at{};
  double worst = 0;
  while (PDIPathNextSegment(&cursor, &tag, q)) {
    if ((tag & 0x0F) == PDI_TAG_CURVE) {
      // Unlike CheckArc, this takes in both ends, so the joints between curves are held to the
      // ellipse as well.
      for (double t : {0.0, 0.5, 1.0}) {
        PDIPathPoint m = Bezier(at, q, t);
        // (x - 10)^2 / 10^2 + y^2 / 20^2 = 1
        const double e = std::pow((m.x - 10) / 10, 2) + std::pow(m.y / 20, 2);
        worst = std::max(worst, std::fabs(e - 1));
      }
      at = q[2];
    } else {
      at = q[0];
    }
  }
  XPSRelease(g);
  // The error is relative and roughly doubled by squaring: a point 0.1% too far out gives 1.001² -
  // 1, about 0.002. The bound thus allows about 0.1% of the radius.
  EXPECT_LT(worst, 2e-3);
  EXPECT_NEAR(at.x, 20, 1e-3);
  EXPECT_NEAR(at.y, 0, 1e-3);
}

TEST_F(GeometryTest, ViewboxAndViewport) {
  struct Case {
    const char* text;
    int32_t result;
    XPSRectValue r;
  };
  // Commas, blanks or both may separate the numbers, and exponents are read, so 3e1 is 30. Too few
  // numbers or a non-number is an attribute error.
  const Case cases[] = {
      {"0,0,100,50", 0, {0, 0, 100, 50}},
      {" 1.5 , -2 ,3e1, 4", 0, {1.5, -2, 30, 4}},
      {"1 2 3 4", 0, {1, 2, 3, 4}},
      {"0,0", XPS_E_ATTRIBUTE, {}},
      {"0,0,1,x", XPS_E_ATTRIBUTE, {}},
      {"", XPS_E_ATTRIBUTE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects -9, so a field the parser left unwritten shows up in the comparison.
    XPSRectValue r{-9, -9, -9, -9};
    ASSERT_EQ(XPSParseRect(&parser_, c.text, &r), c.result);
    // For a failing row only the code is checked; nothing is required of the rectangle.
    if (c.result != 0) continue;
    EXPECT_EQ(r.x, c.r.x);
    EXPECT_EQ(r.y, c.r.y);
    EXPECT_EQ(r.width, c.r.width);
    EXPECT_EQ(r.height, c.r.height);
  }
}

TEST_F(GeometryTest, Scanners) {
  PDIPathPoint p{};
  const char* t = "1,2,3,4";
  // With a count of 0 only the pair 1,2 is stored, yet the returned pointer is past all 7
  // characters.
  EXPECT_EQ(XPSScanPoint(0, t, &p), t + 7);  // one point whose token ends at the end
  EXPECT_EQ(p.x, 1.0f);
  EXPECT_EQ(p.y, 2.0f);
  // Blanks around the comma do not split a pair, and counting stops at the next command letter,
  // here Z.
  EXPECT_EQ(XPSCountPoints('L', "L 1,2 3 ,4  5, 6Z"), 3);
  EXPECT_EQ(XPSCountPoints(0, "1 2"), 0);
  EXPECT_EQ(XPSCountNumbers('H', "H 1 2 3V"), 3);
  int32_t v = 0;
  const char* n = "99999999999999999999 x";
  // The text has 20 digits, so 21 means that the blank after them is consumed too and the pointer
  // rests on x. The value saturates instead of wrapping.
  EXPECT_EQ(XPSScanInteger(n, &v), n + 21);
  EXPECT_EQ(v, 2147483647);
  const char* m = "-99999999999999999999";
  EXPECT_EQ(XPSScanInteger(m, &v), m + 21);
  // Written as a subtraction because 2147483648 does not fit an int, so the smallest value has no
  // literal of its own.
  EXPECT_EQ(v, -2147483647 - 1);
  EXPECT_EQ(XPSCheckPointList("1,2 3 , 4"), 1);
  // An odd count fails here. In the next line the count is odd as well, but with the lone number
  // set off by a blank.
  EXPECT_EQ(XPSCheckPointList("1,2,3"), 0);
  EXPECT_EQ(XPSCheckPointList("1,2 3"), 0);
  EXPECT_EQ(XPSCheckPointList("1,2Z"), 1);
  EXPECT_EQ(XPSCheckPointList(""), 1);
  // The e of 3e5 belongs to the number and must not be taken for a command.
  EXPECT_STREQ(XPSSkipToCommand("1,2 3e5 L"), "L");
}

TEST_F(GeometryTest, DrawDropsTinySegmentsAndCloses) {
  XPSPathFigure* g = nullptr;
  ASSERT_EQ(XPSAbbrGeomToGeometry("M 0,0 L 0.00005,0.00005 L 10,0 C 10,0.00001 10.00001,0 10,0 L 10,10 Z", &parser_, &g), 0);
  // Stored as given.
  EXPECT_EQ(Dump(XPSPathFigureView(g)),
            "M 0,0 L 5e-05,5e-05 L 10,0 C 10,1e-05 10,0 10,0 L 10,10 Z");
  PDIRnewpath(state_);
  // Doubles and then shifts by 1, so 10,0 becomes 21,1 and 10,10 becomes 21,21.
  PDIMatrix scale{2, 0, 0, 2, 1, 1, 0};
  PDIRsetmatrix(state_, &scale, nullptr);
  ASSERT_EQ(XPSPathFigureDraw(state_, g, &job_, 0), 0);
  PDIPathView view;
  PDIGetPath(state_, &view);
  // Through the CTM; the tiny line and the collapsed curve are not emitted.
  EXPECT_EQ(Dump(view), "M 1,1 L 21,1 L 21,21 Z");
  PDIRnewpath(state_);
  XPSRelease(g);
}

TEST_F(GeometryTest, ClipUsesTheFillRule) {
  InstallDevice(64, 64);
  // Two overlapping squares: the overlap stays under NonZero and is cut out
  // under EvenOdd; a transform of the geometry applies to the clip.
  struct Case {
    const char* text;
    const char* transform;
    bool overlap;
  };
  // The third row's squares are half size, and doubling them gives those of the first row. The
  // same probe points therefore serve all rows, and 25,25 is painted only if the transform took
  // effect.
  const Case cases[] = {
      {"F1 M 0,0 L 20,0 20,20 0,20 Z M 10,10 L 30,10 30,30 10,30 Z", nullptr, true},
      {"F0 M 0,0 L 20,0 20,20 0,20 Z M 10,10 L 30,10 30,30 10,30 Z", nullptr, false},
      {"F1 M 0,0 L 10,0 10,10 0,10 Z M 5,5 L 15,5 15,15 5,15 Z", "2,0,0,2,0,0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RecordingClear(rec_);
    // Paired with the restore at the end of the loop, so one row's clip does not narrow the next.
    ASSERT_EQ(PDIRclipsave(state_), 0);
    XPSPathFigure* g = nullptr;
    ASSERT_EQ(XPSAbbrGeomToGeometry(c.text, &parser_, &g), 0);
    if (c.transform) {
      void* slot = nullptr;
      ASSERT_EQ(XPSParseTransformAttribute(&parser_, c.transform, &slot), 0);
      g->transform = static_cast<XPSMtrix*>(slot);
    }
    const PDIMatrix before = state_->ctm;
    ASSERT_EQ(XPSPathGeometryClip(state_, &job_, g), 0);
    EXPECT_EQ(memcmp(&before, &state_->ctm, sizeof before), 0) << "the CTM is put back";
    XPSRelease(g);
    PDIRnewpath(state_);
    // Fills the whole 64 by 64 device, so what gets painted shows the clip alone.
    ASSERT_EQ(PDIRmovetods(state_, 0, 0), 0);
    PDIRlinetods(state_, 64, 0);
    PDIRlinetods(state_, 64, 64);
    PDIRlinetods(state_, 0, 64);
    PDIRclosepath(state_);
    ASSERT_EQ(PDIRfill(state_), 0);
    // The probes are a point in the first square only, one in the second only, one in both, and
    // one outside both.
    EXPECT_TRUE(Painted(5, 5));
    EXPECT_TRUE(Painted(25, 25));
    EXPECT_EQ(Painted(15, 15), c.overlap);
    EXPECT_FALSE(Painted(40, 5));
    ASSERT_EQ(PDIRcliprestore(state_, nullptr), 0);
  }
}

TEST_F(GeometryTest, EveryAllocationFailureIsCleanedUp) {
  for (long n = 0; n < 40; ++n) {
    KeshHeapFailAfter(ctx_.heap, n);
    XPSPathFigure* g = nullptr;
    int32_t r = XPSAbbrGeomToGeometry("M 0,0 L 1,1 2,2 Z M 5,5 C 1,1 2,2 3,3 A 3,3 0 0 1 9,9 H 1 2 3", &parser_, &g);
    // Switched off before the result is looked at, so the release and the path reset run with a
    // normal heap.
    KeshHeapFailAfter(ctx_.heap, -1);
    // The number of allocations the parse makes is not fixed here, so either outcome is accepted,
    // as long as the pointer agrees with the code.
    if (r == 0) {
      ASSERT_NE(g, nullptr);
      XPSRelease(g);
    } else {
      EXPECT_EQ(g, nullptr);
    }
    // Clears whatever an aborted parse may have left in the path, so each round starts from an
    // empty one.
    PDIRnewpath(state_);
  }
}

}  // namespace
