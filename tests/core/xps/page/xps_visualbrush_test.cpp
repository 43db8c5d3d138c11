// The VisualBrush element through the markup parser, drawn on the recording
// device: viewbox onto viewport, layout failures, the empty default visual,
// opacity, the tile callback's statuses and the nesting bound.
#include <gtest/gtest.h>

#include <string>

#include "core/xps/page/xps_canvas.h"
#include "core/xps/page/xps_visualbrush.h"
#include "tests/core/xps/xps_brush_paint_fixture.h"

namespace {

// Builds VisualBrush markup for the fixture, which parses it, paints it and records the result.
// The helpers only assemble strings, so a test can put together broken markup as easily as correct
// markup.
class VisualBrushTest : public BrushPaintTest {
 protected:
  // Puts the attributes on the start tag and wraps the visual in the property element. An empty
  // visual leaves the property element out altogether, which is different from writing an empty
  // one.
  static std::string Visual(const std::string& attributes, const std::string& visual) {
    return "<VisualBrush " + attributes + ">" +
           (visual.empty() ? "" : "<VisualBrush.Visual>" + visual + "</VisualBrush.Visual>") + "</VisualBrush>";
  }
  // Maps a viewbox of 10 units onto a viewport of 100, a scale of ten both ways. A 5 unit square
  // therefore paints 50 units wide and leaves the rest of the viewport blank.
  static constexpr const char* kLayout =
      "Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,100,100\" ViewportUnits=\"Absolute\"";
  // Draws a closed square from the origin. Size 5 gives "M 0,0 L 5,0 5,5 0,5 Z", a quarter of the
  // 10 by 10 viewbox.
  static std::string Square(int size, const char* fill = "#000000") {
    const std::string s = std::to_string(size);
    return std::string("<Path Fill=\"") + fill + "\" Data=\"M 0,0 L " + s + ",0 " + s + "," + s + " 0," + s +
           " Z\"/>";
  }
};

// The filled path is 200 wide but the viewport ends at 100 and no TileMode is given, so one copy
// of the visual is expected. Its 5 units become 50, and the box counts its last pixel inclusively,
// hence 49.
TEST_F(VisualBrushTest, ViewboxOntoViewportScalesByTen) {
  EXPECT_EQ(Parse(Fill(Visual(kLayout, Square(5)), 0, 0, 200, 200)), 0) << AllMessages();
  EXPECT_EQ(PaintedBox(), (std::vector<int32_t>{0, 0, 49, 49}));
  // The count equals the area of the box, so the square is solid and nothing was painted
  // elsewhere.
  EXPECT_EQ(PaintedCount(), 50 * 50);
  EXPECT_EQ(Colour(20, 20), 0);
}

TEST_F(VisualBrushTest, TileModeTileRepeatsTheViewport) {
  // The tiling restores an equal clip, not the same record.
  sameClip_ = false;
  EXPECT_EQ(Parse(Fill(Visual(std::string(kLayout) + " TileMode=\"Tile\"", Square(5)), 0, 0, 200, 200)), 0)
      << AllMessages();
  // Tiles begin at 0 and 100, so 10 and 110 both fall 10 into a tile, inside its inked first 50.
  for (int x : {10, 110})
    for (int y : {10, 110}) EXPECT_TRUE(Ink(x, y)) << x << "," << y;
  // The point 60,60 is past the inked 50 of the first tile. In the next check x = 160 is 60 into
  // the second tile, so it is blank for the same reason.
  EXPECT_FALSE(Ink(60, 60));
  EXPECT_FALSE(Ink(160, 10));
  // A 200 by 200 area holds two tiles each way, four squares of 50 by 50.
  EXPECT_EQ(PaintedCount(), 4 * 50 * 50);
}

// Zero width is legal and merely paints nothing: the parse answers 0 with an empty log. A negative
// width is an error instead, as the first row of LayoutFailures shows.
TEST_F(VisualBrushTest, ZeroWidthViewboxGivesNoBrushAndNoMessage) {
  EXPECT_EQ(Parse(Fill(Visual("Viewbox=\"0,0,0,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,100,100\" "
                              "ViewportUnits=\"Absolute\"",
                              Square(5)))),
            0);
  EXPECT_TRUE(messages().empty()) << AllMessages();
  EXPECT_EQ(PaintedCount(), 0);
}

// Each row breaks one layout attribute of an otherwise usable brush. A missing attribute answers
// 19 and a negative size answers 21, and the message names the attribute at fault.
TEST_F(VisualBrushTest, LayoutFailures) {
  struct Case {
    const char* attributes;
    int32_t result;
    const char* message;
  };
  const Case cases[] = {
      {"Viewbox=\"0,0,-1,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,100,100\" ViewportUnits=\"Absolute\"", 21,
       "Invalid VisualBrush Viewbox dimensions"},
      {"Viewbox=\"0,0,10,10\" Viewport=\"0,0,100,100\" ViewportUnits=\"Absolute\"", 19,
       "Missing VisualBrush ViewboxUnits"},
      {"ViewboxUnits=\"Absolute\" Viewport=\"0,0,100,100\" ViewportUnits=\"Absolute\"", 19,
       "Missing VisualBrush Viewbox"},
      {"Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"", 19,
       "Missing VisualBrush Viewport"},
      {"Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,100,-100\" ViewportUnits=\"Absolute\"", 21,
       "Invalid VisualBrush Viewport dimensions"},
      {"Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,100,100\"", 19,
       "Missing VisualBrush ViewportUnits"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.attributes);
    // The log outlives a parse, so it is emptied to make sure that a match belongs to this row.
    messages().clear();
    EXPECT_EQ(Parse(Fill(Visual(k.attributes, Square(5)))), k.result);
    EXPECT_TRUE(Messaged(Msg(k.result, k.message))) << AllMessages();
    EXPECT_EQ(PaintedCount(), 0);
  }
}

// The visual is supplied both as a resource reference and as a child element. The page carries its
// own resource dictionary so that the reference to "v" resolves and the conflict is the only error
// left.
TEST_F(VisualBrushTest, VisualGivenTwiceGives16) {
  const std::string page = "<Canvas " XPS_NS " " KEY_NS
                           "><Canvas.Resources><ResourceDictionary>" +
                           std::string("<Path x:Key=\"v\" Fill=\"#000000\" Data=\"M 0,0 L 5,0 5,5 Z\"/>") +
                           "</ResourceDictionary></Canvas.Resources><Path Data=\"M 0,0 L 100,0 100,100 0,100 "
                           "Z\"><Path.Fill>" +
                           Visual(std::string(kLayout) + " Visual=\"{StaticResource v}\"", Square(5)) +
                           "</Path.Fill></Path></Canvas>";
  EXPECT_EQ(Parse(page), XPS_E_ATTRIBUTE);
  EXPECT_TRUE(Messaged(
      Msg(16, "VisualBrush Visual attribute and VisualBrush.Visual element are mutually exclusive")))
      << AllMessages();
}

TEST_F(VisualBrushTest, TransformElementAndAttribute) {
  // A 2x transform: the viewport covers 0..200.
  EXPECT_EQ(Parse(Fill("<VisualBrush " + std::string(kLayout) +
                           "><VisualBrush.Transform><MatrixTransform Matrix=\"2,0,0,2,0,0\"/></VisualBrush.Transform>"
                           "<VisualBrush.Visual>" +
                           Square(5) + "</VisualBrush.Visual></VisualBrush>",
                       0, 0, 250, 250)),
            0)
      << AllMessages();
  // The square is 5 units, times 10 from the layout and times 2 from the transform: 100 pixels, 0
  // to 99. The 250 wide path is larger than the doubled viewport, so it does not cut the result.
  EXPECT_EQ(PaintedBox(), (std::vector<int32_t>{0, 0, 99, 99}));
  messages().clear();
  // Both forms hold the same matrix and are still refused: giving the transform twice is the
  // error, whatever the values.
  EXPECT_EQ(Parse(Fill("<VisualBrush Transform=\"2,0,0,2,0,0\" " + std::string(kLayout) +
                       "><VisualBrush.Transform><MatrixTransform Matrix=\"2,0,0,2,0,0\"/></VisualBrush.Transform>"
                       "</VisualBrush>")),
            XPS_E_ATTRIBUTE);
  EXPECT_TRUE(Messaged(
      Msg(16, "VisualBrush Transform attribute and VisualBrush.Transform element are mutually exclusive")));
}

// A brush without a visual parses successfully and fails only when drawn. The parser is rooted at
// the brush descriptor rather than at a page, so the test can hold the brush object and look
// inside it.
TEST_F(VisualBrushTest, WithoutAVisualTheFillFails) {
  CoreRefObject* o = nullptr;
  const std::string text = "<VisualBrush " XPS_NS " " + std::string(kLayout) + "/>";
  XPSParser* parser = nullptr;
  ASSERT_EQ(XPSParserCreate("Documents/1/Pages/1.fpage", job_, &XPSDesc_VisualBrush, &parser), 0);
  EXPECT_EQ(XPSParseBuffer(parser, text.data(), int32_t(text.size()), 1), 0) << AllMessages();
  o = parser->root.record.resource;
  // Clearing the field takes the brush away from the parser before the parser is destroyed. The
  // test then owns the reference and gives it back with XPSRelease at the end.
  parser->root.record.resource = nullptr;
  XPSParserDestroy(parser);
  ASSERT_NE(o, nullptr);
  auto* b = reinterpret_cast<XPSVisualBrush*>(o);
  EXPECT_EQ(b->brush.brushKind, PDI_BRUSH_VISUAL);
  ASSERT_NE(b->visual, nullptr);
  // The default visual is an object with the path draw function, not a null pointer.
  EXPECT_EQ(b->visual->draw, XPSPathDraw);
  ASSERT_NE(b->brush.pdiBrush, nullptr);
  EXPECT_EQ(b->brush.pdiBrush->draw, XPSVisualDraw);
  EXPECT_EQ(b->brush.pdiBrush->colorCallback, XPSVisualPatternColor);
  // The brush hands itself to its callbacks as data, which is why the direct XPSVisualDraw call
  // below passes b.
  EXPECT_EQ(b->brush.pdiBrush->data, b);
  EXPECT_EQ(XPSVisualDraw(state_, nullptr, b, nullptr), PDI_BRUSH_FAILED);
  EXPECT_EQ(PaintedCount(), 0);
  XPSRelease(o);
}

TEST_F(VisualBrushTest, OpacityHalvesTheAlpha) {
  EXPECT_EQ(Parse(Fill(Visual(std::string(kLayout) + " Opacity=\"0.5\"", Square(5)))), 0) << AllMessages();
  ASSERT_FALSE(alphas_.empty());
  EXPECT_FLOAT_EQ(alphas_.back(), 0.5f);
  // The brush's alpha applies during the fill only; the state is back at 1 afterwards.
  EXPECT_FLOAT_EQ(PDIRgetCA(state_), 1.0f);
  PDISetTransparency(state_, 0);
  messages().clear();
  // With transparency off, the same markup answers the warning code instead of 0.
  EXPECT_EQ(Parse(Fill(Visual(std::string(kLayout) + " Opacity=\"0.5\"", Square(5)))), XPS_W_TRANSPARENCY);
  EXPECT_TRUE(Messaged(Msg(XPS_W_TRANSPARENCY, XPS_TRANSPARENCY_WARNING)));
}

TEST_F(VisualBrushTest, HalfTransparentCanvasOnAnOpaquePageAnswers17) {
  // Built while transparency is on, drawn on an opaque page.
  CoreRefObject* o = nullptr;
  const std::string text = "<VisualBrush " XPS_NS " " + std::string(kLayout) +
                           "><VisualBrush.Visual><Canvas Opacity=\"0.5\">" + Square(5) +
                           "</Canvas></VisualBrush.Visual></VisualBrush>";
  XPSParser* parser = nullptr;
  ASSERT_EQ(XPSParserCreate("Documents/1/Pages/1.fpage", job_, &XPSDesc_VisualBrush, &parser), 0);
  EXPECT_EQ(XPSParseBuffer(parser, text.data(), int32_t(text.size()), 1), 0) << AllMessages();
  o = parser->root.record.resource;
  parser->root.record.resource = nullptr;
  XPSRMDictionaryStackFree(parser);
  XPSParserDestroy(parser);
  ASSERT_NE(o, nullptr);
  auto* b = reinterpret_cast<XPSVisualBrush*>(o);
  // The first draw succeeds because transparency is still on. The same brush object is drawn again
  // below, so only the changed setting can explain the different answer.
  EXPECT_EQ(XPSVisualDraw(state_, nullptr, b, nullptr), 0);
  PDISetTransparency(state_, 0);
  const Probe before = Take();
  EXPECT_EQ(XPSVisualDraw(state_, nullptr, b, nullptr), PDI_BRUSH_STOP);
  // Puts back the matrix probed before the stopped draw. The next check shows that the alpha was
  // restored even though the draw ended early.
  PDIRsetmatrix(state_, &before.ctm, nullptr);
  EXPECT_FLOAT_EQ(PDIRgetCA(state_), 1.0f);
  XPSRelease(o);
}

TEST_F(VisualBrushTest, PatternColourSetsTheAverage) {
  RMColorSpec grey{};
  ASSERT_EQ(cj_->Parse("#808080", &grey), 0);
  // Hex 80 is 128 in all three channels, so their average is 128 whatever weights are used. A null
  // colour is answered with a failure.
  EXPECT_EQ(XPSVisualPatternColor(state_, &grey), 0);
  EXPECT_EQ(ink_, 128);
  EXPECT_EQ(XPSVisualPatternColor(state_, nullptr), PDI_BRUSH_FAILED);
}

// Nested visual brushes: a Path filled with a visual brush whose visual is
// such a Path, and so on.
std::string Nested(int depth) {
  // The two halves grow together, one opening and one closing run per level, so the markup stays
  // balanced at any depth. Viewbox and viewport are equal, so no level scales and the innermost
  // square stays 10 by 10.
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,10,10\" "
            "ViewboxUnits=\"Absolute\" Viewport=\"0,0,10,10\" ViewportUnits=\"Absolute\"><VisualBrush.Visual>";
    close += "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
  }
  return "<Canvas " XPS_NS ">" + open + "<Path Fill=\"#000000\" Data=\"M 0,0 L 10,0 10,10 0,10 Z\"/>" + close +
         "</Canvas>";
}

TEST_F(VisualBrushTest, NestingBound) {
  // The deepest permitted nesting still paints its 10 by 10 square, 100 pixels. One level more is
  // refused and paints nothing.
  EXPECT_EQ(Parse(Nested(XPS_VISUAL_BRUSH_MAX_DEPTH)), 0) << AllMessages();
  EXPECT_EQ(PaintedCount(), 100);
  // Drops the first page's pixels; otherwise the later count of 0 could not hold.
  RecordingClear(rec_);
  messages().clear();
  EXPECT_EQ(Parse(Nested(XPS_VISUAL_BRUSH_MAX_DEPTH + 1)), XPS_E_ATTRIBUTE);
  EXPECT_TRUE(Messaged(Msg(16, "VisualBrush nested more than 256 deep in visual brushes and deferred Canvases")))
      << AllMessages();
  EXPECT_EQ(PaintedCount(), 0);
  // A hostile depth ends with the same error; CTest's timeout guards against a hang.
  EXPECT_EQ(Parse(Nested(100000)), XPS_E_ATTRIBUTE);
}

}  // namespace
