// Solid colour brushes: the Fill/Stroke converter, the SolidColorBrush
// element and the colour callback, over the real colour manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/pdi/pdidevice.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_attrobj.h"
#include "core/xps/page/xps_brush.h"
#include "core/xps/page/xps_resdict.h"
#include "tests/core/xps/xps_color_support.h"
#include "tests/core/xps/xps_markup_fixture.h"

namespace {

// Fixture that runs brush code against a real colour job with an open page. Some tests hand colour
// text straight to the converter through parser_, others send a whole element through
// ParseElement, and the callback tests then use the job's PDI state. Changes a test makes to the
// shared job or state are put back before TearDown ends the page.
class SolidBrushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here makes gtest skip the test body, but TearDown still runs. The format and
    // opaque flag are set before StartPage so that the page starts with them.
    ASSERT_EQ(cj_.startResult, 0);
    cj_.host.format = 0x221C7;  // 8-bit RGB
    cj_.page.opaque = 1;        // colours go straight to the device
    ASSERT_EQ(cj_.StartPage(), 0) << cj_.package.AllMessages();
    parser_.job = &cj_.job;
    parser_.partName = "/Documents/1/Pages/1.fpage";
  }
  void TearDown() override { cj_.EndPage(); }
  // Parses a one-element document with the given root; its object.
  int32_t ParseElement(const XPSElementDescriptor* root, const std::string& text, CoreRefObject** out) {
    *out = nullptr;
    XPSParser* p = nullptr;
    int32_t r = XPSParserCreate("/Documents/1/Pages/1.fpage", &cj_.job, root, &p);
    if (r != 0) return r;
    r = XPSParseBuffer(p, text.data(), int32_t(text.size()), 0);
    // The empty call with the last argument 1 ends the document. XPS_END_OF_DATA from it counts as
    // a normal finish; another nonzero code takes precedence over the result of the first call.
    int32_t f = XPSParseBuffer(p, nullptr, 0, 1);
    *out = p->root.record.resource;
    // Ownership moves to the caller, who must XPSRelease a non-null object. Clearing the record
    // first keeps XPSParserDestroy from reaching it through the root.
    p->root.record.resource = nullptr;
    XPSParserDestroy(p);
    return (f != 0 && f != XPS_END_OF_DATA) ? f : r;
  }
  XPSTestColourJob cj_;
  // Zeroed apart from job and partName, which is enough for plain colour text. A {StaticResource}
  // reference needs a created parser with a dictionary stack.
  XPSParser parser_{};
};

// The slot owns the single reference, so releasing it must also null the slot. The device brush
// has to carry XPSBrushSetColor together with this same object as its data, because the callback
// finds the colour and opacity through that pointer.
TEST_F(SolidBrushTest, ColourTextMakesASolidBrush) {
  void* slot = nullptr;
  ASSERT_EQ(XPSParseBrushAttribute(&parser_, "#FF0000", &slot), 0);
  auto* b = static_cast<XPSSolidColorBrush*>(slot);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->brush.resource.kind, XPS_RESOURCE_BRUSH);
  EXPECT_EQ(b->brush.resource.ref.refCount, 1);
  EXPECT_EQ(b->brush.brushKind, PDI_BRUSH_SOLID);
  EXPECT_EQ(b->brush.opacity, 1.0);
  EXPECT_EQ(b->brush.job, &cj_.job);
  ASSERT_NE(b->brush.pdiBrush, nullptr);
  EXPECT_EQ(b->brush.pdiBrush->kind, PDI_BRUSH_SOLID);
  EXPECT_EQ(b->brush.pdiBrush->draw, XPSBrushSetColor);
  EXPECT_EQ(b->brush.pdiBrush->data, b);
  EXPECT_EQ(b->color.code, XPS_CS_SRGB);
  EXPECT_EQ(b->color.alpha, 1.0f);
  EXPECT_EQ(XPSReleaseAttributeObject(&parser_, &slot), 0);
  EXPECT_EQ(slot, nullptr);
}

TEST_F(SolidBrushTest, ColourFailuresReachTheCaller) {
  for (const char* text : {"FF0000", "#FFF", "sc#1,0"}) {
    SCOPED_TRACE(text);
    RMColorSpec spec{};
    // The expected code comes from parsing the same text directly, so the test checks that the
    // converter passes the code on unchanged, whatever its value.
    const int32_t expected = cj_.Parse(text, &spec);
    ASSERT_NE(expected, 0);
    // Starts non-null so that the null check below proves the converter cleared the slot on
    // failure.
    void* slot = reinterpret_cast<void*>(1);
    EXPECT_EQ(XPSParseBrushAttribute(&parser_, text, &slot), expected);
    EXPECT_EQ(slot, nullptr);
  }
}

TEST_F(SolidBrushTest, CallbackSetsTheColourOfTheBrush) {
  std::vector<uint8_t> expected;
  // Setting the same colour directly gives the reference bytes that the callback must reproduce.
  ASSERT_EQ(cj_.SetColour("#FF2040", XPS_OBJECT_GRAPHICS, &expected), 0) << cj_.package.AllMessages();
  ASSERT_FALSE(expected.empty());
  XPSBrush* brush = nullptr;
  ASSERT_EQ(XPSSolidColorBrushCreate(&parser_, "#FF2040", &brush), 0);
  PDIState* s = cj_.state;
  // Drops the entry recorded by the reference run, so the size of 1 below counts the callback's
  // output alone.
  cj_.colours.clear();
  ASSERT_EQ(XPSBrushSetColor(s, nullptr, brush, nullptr), 0) << cj_.package.AllMessages();
  EXPECT_EQ(PDIRgetCA(s), 1.0f);
  ASSERT_EQ(cj_.colours.size(), 1u);
  EXPECT_EQ(cj_.colours[0], expected);
  // The brush opacity scales the constant alpha, which this opaque page refuses.
  brush->opacity = 0.5;
  EXPECT_EQ(XPSBrushSetColor(s, nullptr, brush, nullptr), 15);
  // Returns the constant alpha to opaque before TearDown ends the page.
  PDIRsetCA(s, 1.0f);
  XPSRelease(brush);
}

TEST_F(SolidBrushTest, CallbackFailureIsFifteen) {
  XPSBrush* brush = nullptr;
  ASSERT_EQ(XPSSolidColorBrushCreate(&parser_, "#FF0000", &brush), 0);
  // The manager is taken away for one call and put back at once, so the null-brush call below
  // fails because of the brush alone, and the page can end normally.
  void* manager = cj_.job.colorManager;
  cj_.job.colorManager = nullptr;
  EXPECT_EQ(XPSBrushSetColor(cj_.state, nullptr, brush, nullptr), 15);
  cj_.job.colorManager = manager;
  EXPECT_EQ(XPSBrushSetColor(cj_.state, nullptr, nullptr, nullptr), 15);
  XPSRelease(brush);
}

TEST_F(SolidBrushTest, SolidColorBrushElement) {
  CoreRefObject* o = nullptr;
  ASSERT_EQ(ParseElement(&XPSDesc_SolidColorBrush, "<SolidColorBrush " XPS_NS " Color=\"#FF00FF00\"/>", &o), 0);
  // The cast relies on the reference header lying at the very start of the brush.
  auto* b = reinterpret_cast<XPSSolidColorBrush*>(o);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->brush.opacity, 1.0);
  EXPECT_EQ(b->color.code, XPS_CS_SRGB);
  XPSRelease(o);

  // Without a Color there is no brush, and no failure.
  ASSERT_EQ(ParseElement(&XPSDesc_SolidColorBrush, "<SolidColorBrush " XPS_NS "/>", &o), 0);
  EXPECT_EQ(o, nullptr);
  // A colour that does not parse leaves no brush either; the parser has reported it.
  ASSERT_EQ(ParseElement(&XPSDesc_SolidColorBrush, "<SolidColorBrush " XPS_NS " Color=\"red\"/>", &o), 0);
  EXPECT_EQ(o, nullptr);
}

TEST_F(SolidBrushTest, PartialOpacityNeedsTransparency) {
  PDIState* s = cj_.state;
  const int32_t saved = s->transparencyEnabled;
  s->transparencyEnabled = 0;
  CoreRefObject* o = nullptr;
  // The colour's own alpha is FF, so the Opacity attribute alone makes this brush non-opaque. With
  // transparency off, the warning code comes back as the parse result and no object is left to
  // release.
  EXPECT_EQ(ParseElement(&XPSDesc_SolidColorBrush,
                         "<SolidColorBrush " XPS_NS " Opacity=\"0.5\" Color=\"#FF00FF00\"/>", &o),
            XPS_W_TRANSPARENCY);
  EXPECT_EQ(o, nullptr);
  EXPECT_TRUE(cj_.Logged("Warning: non-opaque transparency operation detected while parsing XPS"));
  // Opacity 1 is no transparency.
  EXPECT_EQ(ParseElement(&XPSDesc_SolidColorBrush, "<SolidColorBrush " XPS_NS " Opacity=\"1\" Color=\"#FF00FF00\"/>",
                         &o),
            0);
  XPSRelease(o);
  // The same markup now succeeds, which ties the refusal above to this flag; 0.5 must arrive in
  // the brush unrounded.
  s->transparencyEnabled = 1;
  ASSERT_EQ(ParseElement(&XPSDesc_SolidColorBrush, "<SolidColorBrush " XPS_NS " Opacity=\"0.5\" Color=\"#FF00FF00\"/>",
                         &o),
            0);
  auto* b = reinterpret_cast<XPSSolidColorBrush*>(o);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->brush.opacity, 0.5);
  XPSRelease(o);
  s->transparencyEnabled = saved;
}

TEST_F(SolidBrushTest, ReferenceGivesTheDictionaryBrushItself) {
  XPSParser* p = nullptr;
  // The stack and an open level must exist before a resource can be added or looked up.
  ASSERT_EQ(XPSParserCreate("/Documents/1/Pages/1.fpage", &cj_.job, &XPSDesc_FixedPage, &p), 0);
  ASSERT_EQ(XPSRMIncrementDictionaryStack(p), 0);
  ASSERT_EQ(XPSRMOpenDictionaryLevel(p, 0), 0);
  XPSBrush* b = nullptr;
  ASSERT_EQ(XPSSolidColorBrushCreate(p, "#FF0000FF", &b), 0);
  // Two bytes hold "B" and its terminator.
  b->resource.key = static_cast<char*>(CoreHeapAlloc(cj_.job.memoryContext, 2, PM_CLASS_XPS, PM_HERE));
  strcpy(b->resource.key, "B");
  ASSERT_EQ(XPSRMAddResource(p, &b->resource, 1), 0);
  void* slot = nullptr;
  ASSERT_EQ(XPSParseBrushAttribute(p, "{StaticResource B}", &slot), 0);
  // Pointer equality shows that the lookup shares the dictionary's brush instead of copying it.
  EXPECT_EQ(slot, b);
  // Gives up the slot's hold before the dictionary goes; the stack is then freed while its parser
  // still exists.
  XPSReleaseAttributeObject(p, &slot);
  XPSRMDictionaryStackFree(p);
  XPSParserDestroy(p);
}

}  // namespace
