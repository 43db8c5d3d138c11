// The Canvas element on the recording device, through the markup parser:
// direct and deferred drawing, clips, opacity on an opaque page, nesting.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/pdi/pdiops.h"
#include "core/xps/page/xps_canvas.h"
#include "core/xps/page/xps_resdict.h"
#include "tests/core/xps/xps_draw_fixture.h"

namespace {

#define KEY_NS "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\""

std::string Msg(int32_t code, const std::string& text) {
  const char* name = XPSErrorCodeName(code);
  return name ? "(" + std::to_string(code) + ":" + name + "): " + text : "(" + std::to_string(code) + ") " + text;
}

class XPSCanvasTest : public XPSDrawTest {
 protected:
  void SetUp() override {
    XPSDrawTest::SetUp();
    // The device a group installs must not be taken for the null device.
    state_->device.device->type = DL_DEVICE_RECORDER;
  }
  // Parses a whole part and checks that the state came back as it was.
  // With onPage the parse root stands for the FixedPage a top-level Canvas
  // sits on (the page handlers proper set up a page device of their own).
  int32_t Parse(const std::string& text, const XPSElementDescriptor* root = &XPSDesc_Canvas,
                CoreRefObject** rootResource = nullptr, bool onPage = true) {
    const Probe before = Take();
    const size_t logAt = deviceLog_.size();
    XPSParser* parser = nullptr;
    int32_t r = XPSParserCreate("page.fpage", job_, root, &parser);
    if (r != 0) return r;
    if (onPage) parser->root.record.descriptor = &XPSDesc_FixedPage;
    r = XPSParseBuffer(parser, text.data(), int32_t(text.size()), 0);
    const int32_t f = XPSParseBuffer(parser, nullptr, 0, 1);
    if (rootResource) {
      *rootResource = parser->root.record.resource;
      parser->root.record.resource = nullptr;
    }
    XPSRMDictionaryStackFree(parser);
    XPSParserDestroy(parser);
    EXPECT_EQ(before.Text(), Take().Text());
    int begun = 0, ended = 0;
    groups_.clear();
    for (size_t i = logAt; i < deviceLog_.size(); ++i) {
      if (deviceLog_[i].rfind("BeginGroup", 0) == 0) ++begun, groups_.push_back(deviceLog_[i]);
      if (deviceLog_[i].rfind("EndGroup", 0) == 0) ++ended;
    }
    EXPECT_EQ(begun, ended);
    return (r != 0) ? r : (f != 0 && f != XPS_END_OF_DATA ? f : 0);
  }
  // The top-level Canvas of a page, with the namespaces declared.
  static std::string Page(const std::string& canvas) {
    return "<Canvas " XPS_NS " " KEY_NS + canvas.substr(7);
  }
  static std::string Square(int x, int y, int size = 10) {
    const std::string a = std::to_string(x), b = std::to_string(y), c = std::to_string(x + size),
                      d = std::to_string(y + size);
    return "<Path Fill=\"#FF000000\" Data=\"M " + a + "," + b + " L " + c + "," + b + " " + c + "," + d + " " + a +
           "," + d + " Z\"/>";
  }
  bool Messaged(const std::string& m) {
    return std::find(messages().begin(), messages().end(), m) != messages().end();
  }
};

TEST_F(XPSCanvasTest, EmptyCanvasBeginsNoGroup) {
  EXPECT_EQ(Parse(Page("<Canvas/>")), 0);
  EXPECT_TRUE(groups_.empty());
  EXPECT_EQ(PaintedCount(), 0);
}

TEST_F(XPSCanvasTest, CanvasDrawsItsChildrenInItsOwnIsolatedGroup) {
  EXPECT_EQ(Parse(Page("<Canvas>" + Square(10, 10) + Square(30, 30) + "</Canvas>")), 0) << [&] { std::string j; for (auto& m : messages()) j += m + "\n"; return j; }();
  ASSERT_EQ(groups_.size(), 1u);
  EXPECT_NE(groups_[0].find(" k0 i1 "), std::string::npos) << groups_[0];
  EXPECT_TRUE(Ink(15, 15));
  EXPECT_TRUE(Ink(35, 35));
  if (XPSTestPageDoubles().brushDoubles) {
    EXPECT_EQ(XPSTestPageDoubles().paints, 2);
  }
}

TEST_F(XPSCanvasTest, ClipOutsideThePageClipSkipsTheChildren) {
  EXPECT_EQ(Parse(Page("<Canvas Clip=\"M 1000,1000 L 1010,1000 1010,1010 Z\">" + Square(10, 10) + "</Canvas>")), 0);
  EXPECT_EQ(PaintedCount(), 0);
  EXPECT_TRUE(groups_.empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(XPSCanvasTest, RenderTransformAndClipApplyToTheChildren) {
  EXPECT_EQ(Parse(Page("<Canvas RenderTransform=\"2,0,0,2,0,0\" Clip=\"M 0,0 L 15,0 15,15 0,15 Z\">" +
                       Square(10, 10) + "</Canvas>")),
            0);
  EXPECT_TRUE(Ink(25, 25));   // inside the scaled clip
  EXPECT_FALSE(Ink(35, 35));  // scaled square, outside the clip
  EXPECT_EQ(RowInk(25, 0, 256), 10);
}

TEST_F(XPSCanvasTest, PartialOpacityOnAnOpaquePageGives46) {
  PDISetTransparency(state_, 0);
  EXPECT_EQ(Parse(Page("<Canvas Opacity=\"0.5\">" + Square(10, 10) + "</Canvas>")), XPS_W_TRANSPARENCY);
  EXPECT_TRUE(Messaged(Msg(XPS_W_TRANSPARENCY, XPS_TRANSPARENCY_WARNING))) << [&] { std::string j; for (auto& m : messages()) j += m + "\n"; return j; }();
  EXPECT_EQ(PaintedCount(), 0);
}

TEST_F(XPSCanvasTest, ZeroOpacityFailsAtTheEndTagWithTheStateBalanced) {
  PDISetTransparency(state_, 0);
  // Initialisation passes (0 is not partial); the end tag refuses, and what
  // the set-up pushed is undone first.
  EXPECT_EQ(Parse(Page("<Canvas Opacity=\"0\">" + Square(10, 10) + "</Canvas>")), XPS_W_TRANSPARENCY);
  EXPECT_TRUE(Messaged(Msg(XPS_W_TRANSPARENCY, XPS_TRANSPARENCY_WARNING)));
  EXPECT_EQ(groups_.size(), 1u);
}

TEST_F(XPSCanvasTest, NestedCanvasesInitialiseOuterFirstAndFinishInnerFirst) {
  EXPECT_EQ(Parse(Page("<Canvas Clip=\"M 0,0 L 80,0 80,80 0,80 Z\"><Canvas Clip=\"M 0,0 L 40,0 40,40 0,40 Z\">" +
                       Square(10, 10) + "</Canvas></Canvas>")),
            0);
  ASSERT_EQ(groups_.size(), 2u);
  EXPECT_NE(groups_[0].find("BeginGroup 0 0 80 80"), std::string::npos) << groups_[0];
  EXPECT_NE(groups_[1].find("BeginGroup 0 0 40 40"), std::string::npos) << groups_[1];
  EXPECT_TRUE(Ink(15, 15));
}

TEST_F(XPSCanvasTest, DeferredCanvasQueuesInChunksAndReplaysPerUse) {
  std::string body;
  for (int i = 0; i < 17; ++i) body += Square(i * 12 % 240, i * 12 % 240, 8);
  CoreRefObject* dictionary = nullptr;
  const std::string text =
      "<ResourceDictionary " XPS_NS " " KEY_NS "><Canvas x:Key=\"K\">" + body + "</Canvas></ResourceDictionary>";
  ASSERT_EQ(Parse(text, &XPSDesc_ResourceDictionary, &dictionary, false), 0);
  ASSERT_NE(dictionary, nullptr);
  XPSResource* found = XPSRMDictLookup(nullptr, reinterpret_cast<XPSResource*>(dictionary), "K", 1);
  XPSRelease(dictionary);
  ASSERT_NE(found, nullptr);
  CoreRefObject* object = &found->ref;
  auto* canvas = reinterpret_cast<XPSCanvasDrawable*>(object);
  EXPECT_EQ(canvas->state, XPS_CANVAS_DEFERRED);
  ASSERT_NE(canvas->first, nullptr);
  EXPECT_EQ(canvas->first->count, 16);
  ASSERT_NE(canvas->first->next, nullptr);
  EXPECT_EQ(canvas->first->next->count, 1);
  EXPECT_EQ(canvas->first->next->next, nullptr);
  EXPECT_STREQ(canvas->drawable.resource.key, "K");
  EXPECT_EQ(PaintedCount(), 0);  // nothing drawn while parsing

  std::vector<std::string> runs[2];
  for (auto& run : runs) {
    const size_t at = deviceLog_.size();
    EXPECT_EQ(DrawAny(XPSRefAdd(&canvas->drawable)), 0);
    // Pointers (the group's fresh colour space) are masked.
    for (size_t i = at; i < deviceLog_.size(); ++i) run.push_back(std::regex_replace(deviceLog_[i], std::regex("0x[0-9a-f]+"), "0xP"));
  }
  EXPECT_EQ(runs[0], runs[1]);
  if (XPSTestPageDoubles().brushDoubles) {
    EXPECT_EQ(XPSTestPageDoubles().paints, 34);
  }
  // In document order: the first square is filled first.
  size_t first = 0, last = 0;
  for (size_t i = 0; i < runs[0].size(); ++i) {
    if (runs[0][i].rfind("FillRect 0 0 ", 0) == 0 && !first) first = i + 1;
    if (runs[0][i].rfind("FillRect 192 192 ", 0) == 0) last = i + 1;
  }
  EXPECT_GT(first, 0u);
  EXPECT_GT(last, first);
  XPSRelease(object);
}

TEST_F(XPSCanvasTest, DeferredCanvasesNestedTooDeepAreRefused) {
  std::string text = "<Canvas " XPS_NS ">";
  for (int i = 0; i < 100000; ++i) text += "<Canvas>";
  CoreRefObject* object = nullptr;
  EXPECT_EQ(Parse(text, &XPSDesc_Canvas, &object, false), XPS_E_ATTRIBUTE);
  EXPECT_TRUE(Messaged(Msg(XPS_E_ATTRIBUTE, "Canvas nested more than 256 deep in deferred Canvases")));
  XPSRelease(object);
}

// Failures of the set-up: each is reported and ends the Canvas, the state balanced.
TEST_F(XPSCanvasTest, ClipPushFailureIsReported) {
  // Clip after clip until the graphics layer refuses to save one more.
  std::string text;
  for (int i = 0; i < PDI_CLIP_SAVE_LIMIT + 2; ++i) text += "<Canvas Clip=\"M 0,0 L 200,0 200,200 0,200 Z\">";
  text += Square(10, 10);
  for (int i = 0; i < PDI_CLIP_SAVE_LIMIT + 2; ++i) text += "</Canvas>";
  EXPECT_EQ(Parse(Page("<Canvas>" + text + "</Canvas>")), XPS_E_PDI);
  EXPECT_TRUE(Messaged(Msg(XPS_E_PDI, "Error from PDIRclipsave")));
  EXPECT_TRUE(Messaged(Msg(XPS_E_PDI, "Error from XPSCanvasInitializeDrawing")));
  EXPECT_EQ(PaintedCount(), 0);
}

TEST_F(XPSCanvasTest, BlendSpaceFailureIsReported) {
  // Without a colour manager there is no blend space to group in.
  void* manager = job_->colorManager;
  job_->colorManager = nullptr;
  const int32_t r = Parse(Page("<Canvas>" + Square(10, 10) + "</Canvas>"));
  job_->colorManager = manager;
  EXPECT_NE(r, 0);
  bool reported = false;
  for (const std::string& m : messages())
    reported = reported || m.find("XPSCanvasInitializeDrawing error from XPSGetDLColorSpaces") != std::string::npos;
  EXPECT_TRUE(reported) << [&] { std::string j; for (auto& m : messages()) j += m + "\n"; return j; }();
  EXPECT_TRUE(groups_.empty());
  EXPECT_EQ(PaintedCount(), 0);
}

TEST_F(XPSCanvasTest, ChildrenOfAClippedAwayCanvasAreReleased) {
  EXPECT_EQ(Parse(Page("<Canvas Clip=\"M 1000,1000 L 1010,1000 1010,1010 Z\"><Canvas>" + Square(10, 10) +
                       "</Canvas>" + Square(20, 20) + "</Canvas>")),
            0);
  EXPECT_EQ(PaintedCount(), 0);
}

}  // namespace
