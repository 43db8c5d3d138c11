// PathGeometry, PathFigure and the segment elements through the markup
// parser, figures read back segment by segment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/pdi/pdigstate.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "core/xps/page/xps_attrobj.h"
#include "core/xps/page/xps_geometry.h"
#include "core/xps/page/xps_matrix.h"
#include "core/xps/page/xps_resdict.h"
#include "tests/core/xps/xps_elements_env.h"
#include "tests/core/xps/xps_markup_fixture.h"

namespace {

// The view wraps a single figure, so a chain is dumped figure by figure. Segments come out as a
// letter with their points, and ~ marks one that is not stroked, as in M 0,0 L 1,0~ L 1,1.
std::string Dump(const XPSPathFigure* f) { return XPSTestDumpPath(XPSPathFigureView(f), true); }

// Gives a test a PDI state with its prolog run, hooked into the job the parser gets, because
// figures are built on that state's scratch path. TearDown takes the state down and then counts
// heap blocks, so a test that keeps a geometry, key or parser fails there and not in its own body.
class PathGeometryElements : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = PDICreateState(&env_.ctx);
    ASSERT_NE(state_, nullptr);
    state_->contextKind = 6;
    PDIGStateInit(state_);
    ASSERT_EQ(PDIRprolog(state_, 100, 0, nullptr), 0);
    env_.job.pdiState = state_;
  }
  void TearDown() override {
    // The state's own blocks come from the same context as the parsed objects. It has to be gone
    // before the count, or zero could not be expected.
    PDIRepilog(state_);
    PDIGStateTerm(state_);
    PDIDestroyState(state_);
    EXPECT_EQ(env_.BlocksInUse(), 0u) << "blocks left in the memory context";
  }
  // Parses a PathGeometry document; the geometry (owned by the caller) or NULL.
  int32_t Parse(const std::string& body, XPSPathFigure** out, const std::string& attributes = "") {
    CoreRefObject* root = nullptr;
    // The attributes go straight behind the namespace declaration and the body between the tags,
    // so a caller passes plain fragments. XPS_NS is joined with the literals beside it and must
    // therefore stay a string literal.
    int32_t r = env_.ParseText(&XPSDesc_PathGeometry,
                               "<PathGeometry " XPS_NS " " + attributes + ">" + body + "</PathGeometry>", "test.xml",
                               std::string::npos, &root);
    *out = reinterpret_cast<XPSPathFigure*>(root);
    // An empty path has equal first and end pointers. The check runs after failed parses too, so a
    // segment handler that gives up halfway must not leave points behind for the next figure.
    PDIPathView view;
    PDIGetPath(state_, &view);
    EXPECT_EQ(view.first, view.end) << "the scratch path is left empty";
    return r;
  }
  // A geometry is its first figure, with the others linked through next. Closed and unfilled are
  // added as words because they are flags of the figure, apart from the segments; NULL gives an
  // empty list.
  std::vector<std::string> Figures(const XPSPathFigure* g) {
    std::vector<std::string> v;
    for (; g; g = g->next) v.push_back(Dump(g) + (g->isClosed ? " closed" : "") + (g->isFilled ? "" : " unfilled"));
    return v;
  }
  XPSMarkupEnv env_;
  PDIState* state_ = nullptr;
};

TEST_F(PathGeometryElements, FiguresAndSegments) {
  struct Case {
    const char* body;
    std::vector<std::string> figures;
  };
  // The seven Bezier points make two curves of three, and the seventh, 7,7, is dropped. A
  // quadratic curve is raised to a cubic: from 0,0 with control 1,1 to 2,0 the first control is
  // 2/3 of 1,1, or 0.666667,0.666667, and the second is 2,0 plus 2/3 of -1,1, or 1.33333,0.666667.
  // An unreadable StartPoint is no error and gives the origin, as a missing one does.
  const Case cases[] = {
      {"<PathFigure StartPoint=\"1,2\" IsClosed=\"true\"><PolyLineSegment Points=\"3,4 5,6\"/></PathFigure>",
       {"M 1,2 L 3,4 L 5,6 Z closed"}},
      {"<PathFigure StartPoint=\"0,0\"><PolyBezierSegment Points=\"1,1 2,2 3,3 4,4 5,5 6,6 7,7\"/></PathFigure>",
       {"M 0,0 C 1,1 2,2 3,3 C 4,4 5,5 6,6"}},
      {"<PathFigure StartPoint=\"0,0\"><PolyQuadraticBezierSegment Points=\"1,1 2,0\"/></PathFigure>",
       {"M 0,0 C 0.666667,0.666667 1.33333,0.666667 2,0"}},
      {"<PathFigure StartPoint=\"0,0\" IsFilled=\"false\"><PolyLineSegment Points=\"1,0\" IsStroked=\"false\"/>"
       "<PolyLineSegment Points=\"1,1\"/></PathFigure>",
       {"M 0,0 L 1,0~ L 1,1 unfilled"}},
      {"<PathFigure StartPoint=\"0,0\"><ArcSegment Point=\"20,0\" Size=\"10,10\" RotationAngle=\"0\" "
       "IsLargeArc=\"false\" SweepDirection=\"Clockwise\"/></PathFigure>",
       {}},  // checked below
      {"<PathFigure StartPoint=\"0,0\"><PolyLineSegment Points=\"1,1\"/></PathFigure>"
       "<PathFigure><PolyLineSegment Points=\"2,2\"/></PathFigure>",
       {"M 0,0 L 1,1", "M 0,0 L 2,2"}},  // no StartPoint: the origin
      {"<PathFigure StartPoint=\"x\"><PolyLineSegment Points=\"2,2\"/></PathFigure>", {"M 0,0 L 2,2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    XPSPathFigure* g = nullptr;
    ASSERT_EQ(Parse(c.body, &g), 0) << env_.Joined();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->resource.kind, XPS_RESOURCE_GEOMETRY);
    // An empty list means the segments are not compared; the arc case is checked just for success
    // and for its resource kind.
    if (!c.figures.empty()) {
      EXPECT_EQ(Figures(g), c.figures);
    }
    // One release of the first figure has to free those chained behind it. In the two-figure case
    // a figure left over would show up in the block count of TearDown.
    XPSRelease(g);
  }
}

TEST_F(PathGeometryElements, ClosedFigureWithOnlyItsStartIsStoredOpen) {
  // The markup always gives segments; the handlers alone can end a figure
  // that has none.
  XPSParser* parser = nullptr;
  ASSERT_EQ(XPSParserCreate("test.xml", &env_.job, &XPSDesc_PathGeometry, &parser), 0);
  // The record is not pushed on the parser's stack; a zeroed, aligned buffer takes its place.
  // Start and End must be given the same buffer, since the figure is kept in it between the two
  // calls.
  alignas(16) unsigned char block[256] = {};
  auto* record = reinterpret_cast<XPSElementRecord*>(block);
  record->descriptor = &XPSDesc_PathFigure;
  const char* none[] = {nullptr};
  ASSERT_EQ(XPSPathFigureStart(parser, record, none), 0);
  auto* f = reinterpret_cast<XPSPathFigure*>(record->resource);
  ASSERT_NE(f, nullptr);
  // Set directly because the attribute list is empty. The end handler must clear it again for a
  // figure without segments, so the dump shows M 0,0 with no Z.
  f->isClosed = 1;
  ASSERT_EQ(XPSPathFigureEnd(parser, record, 0), 0);
  EXPECT_EQ(f->isClosed, 0);
  EXPECT_EQ(Dump(f), "M 0,0");
  // No enclosing element takes the figure over, so the reference held by the record is given back
  // here.
  XPSRelease(record->resource);
  XPSParserDestroy(parser);
}

// Both spellings must give the same curves. In A 10,10 0 0 0 20,0 the numbers are the radii, the
// rotation, the large-arc flag, the sweep flag and the end point, so the two last zeros before
// 20,0 stand for IsLargeArc false and Counterclockwise.
TEST_F(PathGeometryElements, ArcSegmentMatchesTheAbbreviatedArc) {
  XPSPathFigure* g = nullptr;
  ASSERT_EQ(Parse("<PathFigure StartPoint=\"0,0\"><ArcSegment Point=\"20,0\" Size=\"10,10\" RotationAngle=\"0\" "
                  "IsLargeArc=\"false\" SweepDirection=\"Counterclockwise\" IsStroked=\"false\"/></PathFigure>",
                  &g),
            0)
      << env_.Joined();
  // A zeroed parser with just its job set is enough for the abbreviated syntax. It was not made by
  // XPSParserCreate, so it is not passed to XPSParserDestroy either.
  XPSParser parser{};
  parser.job = &env_.job;
  XPSPathFigure* a = nullptr;
  ASSERT_EQ(XPSAbbrGeomToGeometry("M 0,0 A 10,10 0 0 0 20,0", &parser, &a), 0);
  std::string element = Dump(g), abbreviated = Dump(a);
  EXPECT_NE(element.find("C "), std::string::npos);
  EXPECT_NE(element.find("~"), std::string::npos) << "unstroked";
  // The element was given IsStroked false and the abbreviated arc was not, so the ~ marks are the
  // one expected difference and are removed before comparing.
  std::string stripped;
  for (char ch : element)
    if (ch != '~') stripped += ch;
  EXPECT_EQ(stripped, abbreviated);
  XPSRelease(g);
  XPSRelease(a);
}

TEST_F(PathGeometryElements, Failures) {
  struct Case {
    const char* body;
    int32_t result;
    const char* message;
  };
  // Two points cannot fill one cubic curve, which takes three. The others lack Points, lack
  // SweepDirection, or give two points where Point takes one.
  const Case cases[] = {
      {"<PathFigure StartPoint=\"0,0\"><PolyBezierSegment Points=\"1,1 2,2\"/></PathFigure>", XPS_E_DATA_VALUE,
       nullptr},
      {"<PathFigure StartPoint=\"0,0\"><PolyLineSegment/></PathFigure>", XPS_E_DATA_VALUE, nullptr},
      {"<PathFigure StartPoint=\"0,0\"><ArcSegment Point=\"1,1\" Size=\"1,1\" RotationAngle=\"0\" "
       "IsLargeArc=\"false\"/></PathFigure>",
       XPS_E_DATA_VALUE, nullptr},
      {"<PathFigure StartPoint=\"0,0\"><ArcSegment Point=\"1,1 2,2\" Size=\"1,1\" RotationAngle=\"0\" "
       "IsLargeArc=\"false\" SweepDirection=\"Clockwise\"/></PathFigure>",
       XPS_E_DATA_VALUE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    XPSPathFigure* g = nullptr;
    EXPECT_EQ(Parse(c.body, &g), c.result) << env_.Joined();
    // The figure was already started when its segment failed, so the parser itself has to drop it:
    // the caller gets NULL, and TearDown would count a figure left behind.
    EXPECT_EQ(g, nullptr);
    XPSRelease(g);
  }
}

// The attribute has already given a figure when the child element arrives. The parse must refuse
// the mixture, yield nothing and free the figures from both sources.
TEST_F(PathGeometryElements, FiguresAttributeAndChildrenAreExclusive) {
  XPSPathFigure* g = nullptr;
  EXPECT_EQ(Parse("<PathFigure StartPoint=\"0,0\"><PolyLineSegment Points=\"1,1\"/></PathFigure>", &g,
                  "Figures=\"M 0,0 L 5,5\""),
            XPS_E_ATTRIBUTE);
  EXPECT_EQ(g, nullptr);
  EXPECT_TRUE(env_.HasMessage(
      "(16:" + std::string(XPSErrorCodeName(16)) +
      "): Path Geometry Figures attribute and PathGeometry.Figures element are mutually exclusive"))
      << env_.Joined();
}

TEST_F(PathGeometryElements, FiguresAttributeFillRuleAndTransform) {
  XPSPathFigure* g = nullptr;
  ASSERT_EQ(Parse("", &g, "Figures=\"M 0,0 L 5,5 M 6,6 L 7,7\" FillRule=\"NonZero\" Transform=\"2,0,0,2,1,1\""), 0)
      << env_.Joined();
  ASSERT_NE(g, nullptr);
  // A second M inside the Figures text starts a new figure, so one attribute gives a chain of two.
  EXPECT_EQ(Figures(g), (std::vector<std::string>{"M 0,0 L 5,5", "M 6,6 L 7,7"}));
  EXPECT_EQ(g->fillRule, XPS_FILL_NON_ZERO);
  ASSERT_NE(g->transform, nullptr);
  EXPECT_EQ(g->transform->matrix.a, 2.0f);
  XPSRelease(g);
}

TEST_F(PathGeometryElements, TransformElementAfterTheFigures) {
  // Given after the figures, the transform still belongs to the geometry.
  XPSPathFigure* g = nullptr;
  ASSERT_EQ(Parse("<PathFigure StartPoint=\"0,0\"><PolyLineSegment Points=\"1,1\"/></PathFigure>"
                  "<PathGeometry.Transform><MatrixTransform Matrix=\"3,0,0,3,0,0\"/></PathGeometry.Transform>"
                  "<PathFigure StartPoint=\"5,5\"><PolyLineSegment Points=\"6,6\"/></PathFigure>",
                  &g, "FillRule=\"NonZero\""),
            0)
      << env_.Joined();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Figures(g).size(), 2u);
  EXPECT_EQ(g->fillRule, XPS_FILL_NON_ZERO);
  // The fill rule is stored on the later figure as well as on the first, whereas the transform is
  // looked for on the first.
  EXPECT_EQ(g->next->fillRule, XPS_FILL_NON_ZERO);
  ASSERT_NE(g->transform, nullptr);
  EXPECT_EQ(g->transform->matrix.a, 3.0f);
  // g keeps its old address after this release. Parse overwrites it whatever the result, so the
  // release at the end of the test acts on the second parse's outcome.
  XPSRelease(g);
  // Given twice.
  EXPECT_EQ(Parse("<PathGeometry.Transform><MatrixTransform Matrix=\"3,0,0,3,0,0\"/></PathGeometry.Transform>", &g,
                  "Transform=\"1,0,0,1,0,0\""),
            XPS_E_ATTRIBUTE);
  EXPECT_TRUE(env_.HasMessage("(16:" + std::string(XPSErrorCodeName(16)) +
                              "): Path Geometry RenderTransform attribute and PathGeometry.RenderTransform element "
                              "are mutually exclusive"))
      << env_.Joined();
  XPSRelease(g);
}

TEST_F(PathGeometryElements, ReferencesMustNameTheirKind) {
  XPSParser* parser = nullptr;
  ASSERT_EQ(XPSParserCreate("page.fpage", &env_.job, &XPSDesc_FixedPage, &parser), 0);
  ASSERT_EQ(XPSRMIncrementDictionaryStack(parser), 0);
  ASSERT_EQ(XPSRMOpenDictionaryLevel(parser, 0), 0);
  XPSMtrix* t = XPSMatrixCreate(parser, PDIMatrix{2, 0, 0, 2, 0, 0, 0});
  ASSERT_NE(t, nullptr);
  // Two bytes hold the one-letter key and its NUL. The key comes from the job's heap because it is
  // freed along with its resource; the test never frees it.
  t->resource.key = static_cast<char*>(CoreHeapAlloc(&env_.ctx, 2, PM_CLASS_XPS, PM_HERE));
  strcpy(t->resource.key, "T");
  // The dictionary takes over the test's reference. T and G stay usable below because the open
  // level holds them until the stack is freed.
  ASSERT_EQ(XPSRMAddResource(parser, &t->resource, 1), 0);
  XPSPathFigure* g = nullptr;
  ASSERT_EQ(XPSAbbrGeomToGeometry("M 0,0 L 1,1", parser, &g), 0);
  g->resource.key = static_cast<char*>(CoreHeapAlloc(&env_.ctx, 2, PM_CLASS_XPS, PM_HERE));
  strcpy(g->resource.key, "G");
  ASSERT_EQ(XPSRMAddResource(parser, &g->resource, 1), 0);
  // Read after both resources are stored, so these are the counts with no attribute pointing at
  // them. The final comparison goes back to them.
  const int32_t tCount = t->resource.ref.refCount, gCount = g->resource.ref.refCount;

  void* slot = nullptr;
  ASSERT_EQ(XPSParseTransformAttribute(parser, "{StaticResource T}", &slot), 0);
  EXPECT_EQ(slot, t);
  EXPECT_EQ(t->resource.ref.refCount, tCount + 1);
  // A parsed reference attribute holds a counted reference in its slot. Releasing it through this
  // call has to undo the increment just checked.
  XPSReleaseAttributeObject(parser, &slot);
  ASSERT_EQ(XPSST_RscRefAbbrGeomFParse(parser, "{StaticResource G}", &slot), 0);
  EXPECT_EQ(slot, g);
  XPSReleaseAttributeObject(parser, &slot);

  // A transform where a geometry is wanted (and the other way round) is no
  // value of that kind; the text is then read as a literal and fails.
  env_.messages.clear();
  EXPECT_EQ(XPSST_RscRefAbbrGeomFParse(parser, "{StaticResource T}", &slot), XPS_E_XML_TAG);
  EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(env_.HasMessage("(20:" + std::string(XPSErrorCodeName(20)) +
                              "): Resource reference \"{StaticResource T}\" names a resource of kind 2, not 3"))
      << env_.Joined();
  EXPECT_TRUE(env_.HasMessage("(13:" + std::string(XPSErrorCodeName(13)) +
                              "): XPS error in XPSST_RscRefAbbrGeomFParse()\n"))
      << env_.Joined();
  // The two converters report a wrong kind differently: XPS_E_XML_TAG for the geometry one,
  // XPS_E_ATTRIBUTE here. Both leave the slot NULL, and the counts below show that the resource
  // found was given back.
  EXPECT_EQ(XPSParseTransformAttribute(parser, "{StaticResource G}", &slot), XPS_E_ATTRIBUTE);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(t->resource.ref.refCount, tCount);
  EXPECT_EQ(g->resource.ref.refCount, gCount);

  XPSRMDictionaryStackFree(parser);
  XPSParserDestroy(parser);
}

TEST_F(PathGeometryElements, MatrixTransformElement) {
  CoreRefObject* root = nullptr;
  ASSERT_EQ(env_.ParseText(&XPSDesc_MatrixTransform, "<MatrixTransform " XPS_NS " Matrix=\"1,2,3,4,5,6\"/>", "t.xml",
                           std::string::npos, &root),
            0)
      << env_.Joined();
  auto* m = reinterpret_cast<XPSMtrix*>(root);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->resource.kind, XPS_RESOURCE_TRANSFORM);
  EXPECT_EQ(m->matrix.a, 1.0f);
  EXPECT_EQ(m->matrix.ty, 6.0f);
  EXPECT_EQ(m->matrix.serial, 0);
  XPSRelease(root);
  // Cleared so that the NULL check after the failing parse cannot be met by, or trip over, the
  // released pointer.
  root = nullptr;
  EXPECT_EQ(env_.ParseText(&XPSDesc_MatrixTransform, "<MatrixTransform " XPS_NS "/>", "t.xml", std::string::npos, &root),
            XPS_E_ATTRIBUTE);
  EXPECT_EQ(root, nullptr);
  EXPECT_TRUE(env_.HasMessage("(16:" + std::string(XPSErrorCodeName(16)) +
                              "): MatrixTransform element is missing its Matrix"))
      << env_.Joined();
  EXPECT_EQ(env_.ParseText(&XPSDesc_MatrixTransform, "<MatrixTransform " XPS_NS " Matrix=\"1,2\"/>", "t.xml",
                           std::string::npos, &root),
            XPS_E_ATTRIBUTE);
  EXPECT_TRUE(env_.HasMessage("(16:" + std::string(XPSErrorCodeName(16)) + "): Illegal Matrix \"1,2\""))
      << env_.Joined();
  EXPECT_EQ(root, nullptr);
}

TEST_F(PathGeometryElements, EveryAllocationFailureIsCleanedUp) {
  const std::string body =
      "<PathFigure StartPoint=\"0,0\" IsClosed=\"true\"><PolyLineSegment Points=\"1,1 2,2\"/>"
      "<ArcSegment Point=\"20,0\" Size=\"10,10\" RotationAngle=\"30\" IsLargeArc=\"true\" "
      "SweepDirection=\"Clockwise\"/></PathFigure>"
      "<PathGeometry.Transform><MatrixTransform Matrix=\"3,0,0,3,0,0\"/></PathGeometry.Transform>";
  // Each round moves the failing allocation one further, until a parse gets through untouched and
  // ends the loop. The rounds share one heap, so a block lost in any of them is found by TearDown.
  for (long n = 0; n < 200; ++n) {
    KeshHeapFailAfter(env_.ctx.heap, n);
    XPSPathFigure* g = nullptr;
    int32_t r = Parse(body, &g, "FillRule=\"NonZero\"");
    // Failures are switched off before the clean-up, so that the release and the path reset run
    // under normal conditions.
    KeshHeapFailAfter(env_.ctx.heap, -1);
    XPSRelease(g);
    PDIRnewpath(state_);
    if (r == 0) break;
  }
}

}  // namespace
