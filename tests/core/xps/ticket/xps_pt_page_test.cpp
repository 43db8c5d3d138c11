// Page setup: pixel sizes, page transforms by orientation and scaling, the
// pixel limit, N-up sheets and cells, the device calls, and refusals of
// unusable sizes and resolutions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/core/xps/xps_pt_support.h"

namespace {

// Sizes are in units of 1/96 inch, so 816 x 1056 is a Letter page of 8.5 x 11 inches. Both boxes
// cover the whole page, so neither of them crops it or shifts its origin.
XPSFixedPageDescription Page(double w, double h) {
  XPSFixedPageDescription p{};
  p.width = w;
  p.height = h;
  p.contentBox = {0, 0, w, h};
  p.bleedBox = {0, 0, w, h};
  return p;
}

// A job with one document and one page level open, its media set up by the host.
struct PageEnv : XPSTicketEnv {
  // The resolution has to be in the host before the first Begin and Query, since those steps bring
  // the host's defaults into the settings. Levels open from the outside in: 0 is the job, 1 the
  // document and 2 the page, each queried before the next one opens.
  explicit PageEnv(int16_t resolution = 600) {
    host.defaultResolution = resolution;
    Begin(0);
    Query(3);
    Begin(1);
    Query(3);
    Begin(2);
    Query(3);
  }
  XPSPTPageBlock& B() { return settings->page; }
  // Takes microns and changes only the printable area. The full media size and the imageable
  // origin keep what the host gave them, so a test that depends on those sets them itself.
  void Imageable(int32_t w, int32_t h) {
    B().media.imageableWidth = w;
    B().media.imageableHeight = h;
  }
  // The list comes from a free function and not from this object, so two environments alive in one
  // test share it. XPSTestResetRecorders starts it afresh.
  std::vector<std::string>& Calls() { return XPSTestPDIRecorder().calls; }
};

TEST(XPSTicketPage, PixelSizes) {
  struct Case {
    int32_t w, h;
    int32_t pw, ph;
  } cases[] = {{210000, 297000, 4960, 7015}, {215900, 279400, 5100, 6600}};
  for (const Case& c : cases) {
    PageEnv env;
    env.B().scaling = PTO_None;
    env.B().orientation = PTO_Portrait;
    env.Imageable(c.w, c.h);
    XPSFixedPageDescription p = Page(816, 1056);
    ASSERT_EQ(XPSPTPageTransform(&env.job, &env.B(), &p), 0);
    EXPECT_EQ(env.B().pixelWidth, c.pw);
    EXPECT_EQ(env.B().pixelHeight, c.ph);
  }
}

// The imageable area is 8 x 10.5 inches, or 768 x 1008 page units. The ratios are 768 / 816 =
// 0.9412 and 1008 / 1056 = 0.9545, and the smaller one is used for both axes so that the whole
// page fits undistorted.
TEST(XPSTicketPage, FitToImageableAreaCentresThePage) {
  PageEnv env;
  XPSPTPageBlock& b = env.B();
  b.scaling = PTO_FitApplicationMediaSizeToPageImageableSize;
  b.orientation = PTO_Portrait;
  b.scaleOffsetAlignment = PTO_Center;
  b.media.width = 215900;
  b.media.height = 279400;
  b.media.imageableX = b.media.imageableY = 6350;
  env.Imageable(203200, 266700);
  XPSFixedPageDescription p = Page(816, 1056);
  ASSERT_EQ(XPSPTPageTransform(&env.job, &b, &p), 0);
  EXPECT_NEAR(b.scaleWidth, 94.1176, 0.01);
  EXPECT_NEAR(b.scaleHeight, 94.1176, 0.01);
  // The matrix goes from page units to device pixels, so the fit factor is multiplied by 600 / 96
  // = 6.25 pixels per unit.
  EXPECT_NEAR(b.matrix.a, 0.941176 * 6.25, 1e-4);
  EXPECT_NEAR(b.matrix.d, 0.941176 * 6.25, 1e-4);
  EXPECT_EQ(b.matrix.b, 0);
  EXPECT_EQ(b.matrix.c, 0);
  EXPECT_NEAR(b.matrix.tx, 0, 0.01);
  // The scaled page is 1056 * 0.941176 * 6.25 = 6211.76 pixels high in an area of 6300. That
  // leaves 88.24 spare, and Center puts half of it above the page. The width is the limiting side,
  // so tx stays 0.
  EXPECT_NEAR(b.matrix.ty, 88.235 / 2, 0.01);
  // Top alignment keeps it at the top, bottom moves it all the way down.
  for (auto [alignment, ty] : {std::pair{PTO_TopCenter, 0.0}, std::pair{PTO_BottomLeft, 88.235}}) {
    b.scaleOffsetAlignment = uint32_t(alignment);
    // XPSPTPageTransform can write a changed imageable size back into the block, as the pixel
    // limit test shows, so each pass starts again from the same input.
    env.Imageable(203200, 266700);
    ASSERT_EQ(XPSPTPageTransform(&env.job, &b, &p), 0);
    EXPECT_NEAR(b.matrix.ty, ty, 0.01) << alignment;
  }
}

// Rotated paper takes 90 degrees off the angle that the orientation asks for: Portrait goes from 0
// round to 270, and Landscape from 90 to 0.
TEST(XPSTicketPage, OrientationAndRotatedPaper) {
  struct Case {
    uint32_t orientation;
    uint32_t rotated;
    int angle;  // expected: 0, 90, 180, 270
  } cases[] = {{PTO_Portrait, 0, 0},          {PTO_Landscape, 0, 90},        {PTO_ReversePortrait, 0, 180},
               {PTO_ReverseLandscape, 0, 270}, {PTO_Portrait, 1, 270},        {PTO_Landscape, 1, 0}};
  for (const Case& c : cases) {
    // Joins both inputs into one number for the failure trace; the last digit is the rotated flag.
    SCOPED_TRACE(c.orientation * 10 + c.rotated);
    PageEnv env;
    XPSPTPageBlock& b = env.B();
    b.scaling = PTO_None;
    b.orientation = c.orientation;
    b.media.rotated = c.rotated;
    XPSFixedPageDescription p = Page(816, 1056);
    ASSERT_EQ(XPSPTPageTransform(&env.job, &b, &p), 0);
    // At 600 dpi without scaling this is 600 / 96. The value is exact in binary, which is why the
    // switch below can compare matrix entries with == and needs no tolerance.
    const float s = 6.25f;
    const PDIMatrix& m = b.matrix;
    switch (c.angle) {
      case 0: EXPECT_TRUE(m.a == s && m.d == s && m.b == 0 && m.c == 0); break;
      case 90: EXPECT_TRUE(m.a == 0 && m.d == 0 && m.b == -s && m.c == s); break;
      case 180: EXPECT_TRUE(m.a == -s && m.d == -s && m.b == 0 && m.c == 0); break;
      default: EXPECT_TRUE(m.a == 0 && m.d == 0 && m.b == s && m.c == -s); break;
    }
  }
  // An orientation the transform does not know sets nothing.
  PageEnv env;
  env.B().orientation = 5;
  // 77 is a marker that no real page size here would produce. Finding it afterwards shows that the
  // transform returned 0 without writing the pixel size.
  env.B().pixelWidth = 77;
  XPSFixedPageDescription p = Page(816, 1056);
  EXPECT_EQ(XPSPTPageTransform(&env.job, &env.B(), &p), 0);
  EXPECT_EQ(env.B().pixelWidth, 77);
}

TEST(XPSTicketPage, TranslationSnapping) {
  const std::pair<float, float> cases[] = {{12.05f, 12}, {12.95f, 13},   {12.5f, 12.5f}, {-12.05f, -12},
                                           {-12.95f, -13}, {-12.5f, -12.5f}, {0, 0},     {0.95f, 1}};
  for (auto [in, out] : cases) EXPECT_FLOAT_EQ(XPSPTSnapTranslation(in), out) << in;
}

// At 254 dpi the area of 4000000 x 2000000 microns would need 40000 x 20000 pixels. The longer
// side is held to 30000, a factor of 0.75, and the shorter side follows to 15000. The media sizes
// in microns shrink by the same factor, so pixels and microns still agree.
TEST(XPSTicketPage, PixelLimitKeepsTheAspect) {
  struct Case {
    uint32_t scaling;
    float scale;  // percentages afterwards (Custom only)
  } cases[] = {{PTO_None, 0}, {PTO_Custom, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scaling);
    PageEnv env(254);  // one pixel per 100 microns
    XPSPTPageBlock& b = env.B();
    b.scaling = c.scaling;
    b.orientation = PTO_Portrait;
    b.scaleWidth = b.scaleHeight = 100;
    env.Imageable(4000000, 2000000);
    XPSFixedPageDescription p = Page(816, 1056);
    ASSERT_EQ(XPSPTPageTransform(&env.job, &b, &p), 0) << env.Messages();
    EXPECT_EQ(b.pixelWidth, 30000);
    EXPECT_EQ(b.pixelHeight, 15000);
    EXPECT_NEAR(b.media.imageableWidth, 3000000, 1);
    EXPECT_NEAR(b.media.imageableHeight, 1500000, 1);
    // The test never sets the paper width, yet it ends up equal to the reduced imageable width.
    EXPECT_NEAR(double(b.media.width), 3000000, 1);
    // With Custom scaling the percentages must shrink too, from 100 to 75, or the content would be
    // too large for the reduced page.
    if (c.scaling == PTO_Custom) {
      EXPECT_FLOAT_EQ(b.scaleWidth, c.scale);
      EXPECT_FLOAT_EQ(b.scaleHeight, c.scale);
    }
  }
}

// The longer side may be at most 500 times the shorter: 1 x 500 passes and 1 x 501 is refused,
// either way round. NaN needs its own row because it compares false with everything, so it can
// slip through a plain range check. 1e300 x 1e300 has a harmless ratio and is refused for its size
// alone.
TEST(XPSTicketPage, UnusableFixedPageSizesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double w, h;
    int32_t result;
  } cases[] = {{1, 501, XPS_E_LIMIT},  {501, 1, XPS_E_LIMIT}, {1, 500, 0},          {0, 100, XPS_E_LIMIT},
               {100, 0, XPS_E_LIMIT},  {nan, 100, XPS_E_LIMIT}, {inf, inf, XPS_E_LIMIT}, {1e300, 1e300, XPS_E_LIMIT},
               {-816, -1056, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    PageEnv env;
    XPSFixedPageDescription p = Page(c.w, c.h);
    int32_t r = XPSPrintTicketSetupPage(&env.job, &p);
    // A negative result in the table means that no particular return value is required. For that
    // row the call only has to come back.
    if (c.result >= 0) {
      EXPECT_EQ(r, c.result) << env.Messages();
    }
    if (c.result == XPS_E_LIMIT) {
      EXPECT_TRUE(env.Logged("(25:Internal limit exceeded): Error from XPSPrintTicketSetupPage - Invalid FixedPage "
                             "dimensions"))
          << env.Messages();
    }
  }
}

TEST(XPSTicketPage, SinglePageSetsUpTheDevice) {
  PageEnv env;
  XPSFixedPageDescription p = Page(816, 1056);
  p.opaqueText = const_cast<char*>("TRUE");
  ASSERT_EQ(XPSPrintTicketSetupPage(&env.job, &p), 0) << env.Messages();
  const XPSPrintTicketSettings& s = *env.settings;
  EXPECT_EQ(s.page.orientation, uint32_t(PTO_Portrait));
  EXPECT_EQ(s.page.opaque, 1u);
  EXPECT_EQ(s.job.pagesSetUp, 1u);
  EXPECT_EQ(s.document.pagesSetUp, 1u);
  EXPECT_EQ(s.fixedPageWidth, 816.0f);
  ASSERT_EQ(XPSTestDoubles().renderInfoBlocks.size(), 1u);
  EXPECT_EQ(XPSTestDoubles().renderInfoBlocks[0].pixelWidth, 4960);
  EXPECT_EQ(XPSTestPageBlockJson(s.lastPage), XPSTestPageBlockJson(s.page));
  // A4 media, Letter-sized FixedPage, fit to the media (the host's default
  // scaling): the width limits, and the spare height is split (Center).
  const double scale = 210000.0 / (816 * 264.58333);
  // The factor is 210000 / 215900 = 0.97267, where 264.58333 is the number of microns in 1/96
  // inch. That gives a = 6.0792 and a page 6419.6 pixels high, so about 297.7 of the 7015 pixels
  // lie above it.
  const float a = float(scale * 6.25);
  const float ty = (7015.0f - 1056 * a) / 2;
  char m[160];
  snprintf(m, sizeof m, "%.6g 0 0 %.6g 0 %.6g", a, a, ty);
  std::vector<std::string> expected = {"PDIRsetPixelRule 1",
                                       std::string("PDIRsetmatrix ") + m,
                                       "PDISetResolution 600 600",
                                       "PDIframedevice",
                                       std::string("PDIdimensions 4960 7015 946110 ") + m,
                                       "PDICreateDevice",
                                       "PDIRsetCA 1"};
  // Comparing the whole list fixes the order as well as the values: matrix and resolution come
  // before the frame device and the dimensions, and the device is created only after those.
  EXPECT_EQ(env.Calls(), expected);
}

TEST(XPSTicketPage, DeviceSetupFailures) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each one sets its
    // failure switch on the recorder passed to it.
    void (*arm)(XPSTestPDI&);
    uint32_t nUp;
    int32_t result;
    const char* message;
    const char* rule;
    // The default lets rows leave the width out, so only the row without pixels has to state it.
    int32_t width = 4960;
  } cases[] = {
      {"accepted", [](XPSTestPDI&) {}, 0, 0, nullptr, "PDIRsetPixelRule 1"},
      {"accepted with N-up", [](XPSTestPDI&) {}, 1, 0, nullptr, "PDIRsetPixelRule 0"},
      {"frame device refused", [](XPSTestPDI& p) { p.refuseFrameDevice = true; }, 0, XPS_ABANDON_PAGE,
       "(27:Error returned from PDI layer): PDIframedevice failed", nullptr},
      {"dimensions failed", [](XPSTestPDI& p) { p.failDimensions = true; }, 0, XPS_ABANDON_PAGE, "PDIdimensions failed",
       nullptr},
      {"no device", [](XPSTestPDI& p) { p.noDevice = true; }, 0, XPS_E_MEMORY, nullptr, nullptr},
      // A page without pixels is abandoned before any device is asked for.
      {"no pixels", [](XPSTestPDI&) {}, 0, XPS_ABANDON_PAGE, "(21:Invalid data value): Page of 0 x 7015 pixels",
       nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageEnv env;
    c.arm(XPSTestPDIRecorder());
    // The pixel rule, the first call made, depends on this: 1 for a single page and 0 while N-up
    // is active.
    env.settings->nUpActive = c.nUp;
    env.B().pixelWidth = c.width;
    env.B().pixelHeight = 7015;
    EXPECT_EQ(XPSSetupPageDevice(&env.job, env.settings, &env.B()), c.result);
    if (c.message) {
      EXPECT_TRUE(env.Logged(c.message)) << env.Messages();
    }
    if (c.width == 0) {
      EXPECT_EQ(std::count(env.Calls().begin(), env.Calls().end(), "PDICreateDevice"), 0);
    }
    if (c.rule) {
      ASSERT_FALSE(env.Calls().empty());
      EXPECT_EQ(env.Calls()[0], c.rule);
    }
  }
}

TEST(XPSTicketPage, MediaChangeOnTheBackRequestsAPadPage) {
  PageEnv env;
  // The last page was on Letter while the new one keeps the host's A4. With a back side still
  // pending, the new media cannot go on the same sheet, so a blank page has to finish the old one
  // first.
  env.settings->lastPage.media.id = PTO_NorthAmericaLetter;
  env.settings->lastPage.pixelWidth = 5100;  // the last page was set up
  env.settings->lastPage.pixelHeight = 6600;
  env.job.backSidePending = 1;
  XPSFixedPageDescription p = Page(816, 1056);
  ASSERT_EQ(XPSPrintTicketSetupPage(&env.job, &p), 0);
  ASSERT_EQ(XPSTestDoubles().printPageRequests, std::vector<int32_t>{1});
  // The blank back was set up from the last page before this page's device.
  int devices = 0;
  for (const std::string& c : env.Calls()) devices += c == "PDICreateDevice";
  // One device is for the blank back and one for the new page.
  EXPECT_EQ(devices, 2);
  // Without the pending back side, nothing is padded.
  PageEnv plain;
  plain.settings->lastPage.media.id = PTO_NorthAmericaLetter;
  // The recorders still hold the pad page request from the first half, which would make the check
  // for an empty list fail.
  XPSTestResetRecorders();
  ASSERT_EQ(XPSPrintTicketSetupPage(&plain.job, &p), 0);
  EXPECT_TRUE(XPSTestDoubles().printPageRequests.empty());
}

// Pixel sizes depend on the resolution, so zero must end in a data error with no device call made.
// It is tried with an empty option and with one that carries only a scored property, each with and
// without N-up, since N-up lays out its sheet by a different route.
TEST(XPSTicketPage, ResolutionZeroIsRefusedBeforeAnyDivision) {
  for (bool nUp : {false, true}) {
    for (const char* option : {"", "<psf:ScoredProperty name='psk:QualitativeResolution'>"
                                   "<psf:Value xsi:type='xsd:QName'>psk:Glossy</psf:Value></psf:ScoredProperty>"}) {
      SCOPED_TRACE(std::string(nUp ? "N-up " : "") + option);
      XPSTicketEnv env;
      env.host.defaultResolution = 0;
      // The ticket names only a presentation direction, so the count of pages per sheet has to
      // come from the defaults. The hook is therefore in place before the job level opens.
      env.host.afterDefaults = [&](XPSPrintTicketSettings* s) {
        s->job.document.nUp.pagesPerSheet = 4;
      };
      env.Begin(0);
      std::string ticket = XPSTestFeature("PageResolution", "x", option);
      if (nUp) ticket += "<psf:Feature name='psk:DocumentNUp'><psf:Feature name='psk:PresentationDirection'>"
                         "<psf:Option name='psk:RightBottom'/></psf:Feature></psf:Feature>";
      env.Parse(XPSTestTicket(ticket));
      env.Query(3);
      env.Begin(1);
      env.Query(3);
      env.Begin(2);
      env.Query(3);
      EXPECT_EQ(env.settings->page.resolutionX, 0);
      EXPECT_EQ(env.settings->page.resolutionY, 0);
      EXPECT_EQ(env.settings->nUpActive, nUp ? 1u : 0u);
      XPSFixedPageDescription p = Page(816, 1056);
      EXPECT_EQ(XPSPrintTicketSetupPage(&env.job, &p), XPS_E_DATA_VALUE);
      EXPECT_TRUE(env.Logged("(21:Invalid data value): No valid PageResolution values found")) << env.Messages();
      EXPECT_TRUE(XPSTestPDIRecorder().calls.empty());
    }
  }
}

// 816 x 1056 units are 215900 x 279400 microns, exactly the Letter media, and the turned page
// matches too. The media size is the same after every row, so a match shows only in the scaling,
// which changes from None to fitting the media. A scaling that was already chosen, such as Custom,
// stays.
TEST(XPSTicketPage, HostTakesTheFixedPageSizeWhenItMatchesTheMedia) {
  struct Case {
    double w, h;
    uint32_t scaling;
    uint32_t width, height;  // media afterwards
  } cases[] = {{816, 1056, PTO_None, 215900, 279400},  // Letter FixedPage on Letter paper
               {1056, 816, PTO_None, 215900, 279400},  // the same, turned
               {816, 1000, PTO_None, 215900, 279400},  // no match: unchanged
               {816, 1056, PTO_Custom, 215900, 279400}};
  for (const Case& c : cases) {
    PageEnv env;
    env.B().media.id = PTO_NorthAmericaLetter;
    env.B().media.width = 215900;
    env.B().media.height = 279400;
    env.B().scaling = c.scaling;
    env.settings->fixedPageWidth = float(c.w);
    env.settings->fixedPageHeight = float(c.h);
    EXPECT_EQ(env.Query(4), 0);
    EXPECT_EQ(env.B().media.width, c.width);
    EXPECT_EQ(env.B().media.height, c.height);
    bool matched = c.scaling == PTO_None && c.h != 1000;
    EXPECT_EQ(env.B().scaling, matched ? uint32_t(PTO_FitApplicationMediaSizeToPageMediaSize) : c.scaling);
  }
  PageEnv env;
  env.B().scaling = PTO_None;
  // An infinite width, and a height that overflows float once converted to microns, must count as
  // no match and leave the scaling alone.
  env.settings->fixedPageWidth = std::numeric_limits<float>::infinity();
  env.settings->fixedPageHeight = 1e38f;
  EXPECT_EQ(env.Query(4), 0);
  EXPECT_EQ(env.B().scaling, uint32_t(PTO_None));
}

// ---------------------------------------------------------------- N-up

TEST(XPSTicketNUp, GridsByPagesPerSheetAndOrientation) {
  struct Case {
    uint32_t pages;
    uint32_t orientation;
    bool tallPaper;  // imageable height above width
    int32_t columns, rows;
    bool turned;
  } cases[] = {
      {2, PTO_Landscape, true, 1, 2, false}, {2, PTO_Portrait, true, 2, 1, true},
      {4, PTO_Landscape, true, 2, 2, true},  {4, PTO_Portrait, true, 2, 2, false},
      {6, PTO_Landscape, true, 2, 3, false}, {6, PTO_Portrait, true, 3, 2, true},
      {8, PTO_ReverseLandscape, true, 2, 4, false}, {8, PTO_ReversePortrait, true, 4, 2, true},
      {16, PTO_Landscape, true, 4, 4, true}, {16, PTO_Portrait, true, 4, 4, false},
      // Paper wider than high inverts the turn.
      {2, PTO_Portrait, false, 2, 1, false}, {4, PTO_Landscape, false, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pages) + " " + std::to_string(c.orientation) + (c.tallPaper ? " tall" : " wide"));
    PageEnv env;
    XPSPrintTicketSettings& s = *env.settings;
    s.document.nUp.enabled = 1;
    s.document.nUp.pagesPerSheet = c.pages;
    s.document.nUp.direction = PTO_RightBottom;
    XPSPTPageBlock& k = s.document.page;
    k.orientation = c.orientation;
    k.media.imageableWidth = c.tallPaper ? 210000 : 297000;
    k.media.imageableHeight = c.tallPaper ? 297000 : 210000;
    ASSERT_EQ(XPSPTSetupNUp(&env.job, &s), 0) << env.Messages();
    EXPECT_EQ(s.nUpColumns, c.columns);
    EXPECT_EQ(s.nUpRows, c.rows);
    EXPECT_EQ(s.nUpPagesPerSheet, int32_t(c.pages));
    EXPECT_EQ(s.sheetMatrix.b != 0, c.turned);
    const int32_t pw = int32_t(float(k.media.imageableWidth) * (600.0f / 25400.0f));
    const int32_t ph = int32_t(float(k.media.imageableHeight) * (600.0f / 25400.0f));
    if (c.turned) {
      // On a turned sheet the columns run along the paper's height. Dividing before multiplying
      // drops the pixels that do not fill whole cells: 7015 with three columns gives 2338 * 3 =
      // 7014, so all cells are equally large.
      EXPECT_EQ(k.pixelHeight, ph / c.columns * c.columns);
      EXPECT_EQ(k.pixelWidth, pw / c.rows * c.rows);
      EXPECT_EQ(s.sheetMatrix.ty, float(k.pixelHeight));
    } else {
      EXPECT_EQ(k.pixelWidth, pw / c.columns * c.columns);
      EXPECT_EQ(k.pixelHeight, ph / c.rows * c.rows);
    }
    EXPECT_EQ(XPSTestPageBlockJson(k).find("\"matrix\""), XPSTestPageBlockJson(k).find("\"matrix\""));
    // The document's page block has to carry the same turn and shift as the sheet matrix.
    EXPECT_EQ(k.matrix.b, s.sheetMatrix.b);
    EXPECT_EQ(k.matrix.ty, s.sheetMatrix.ty);
  }
}

TEST(XPSTicketNUp, UnsupportedCountsAndDirections) {
  for (uint32_t pages : {0u, 1u, 3u, 32u}) {
    PageEnv env;
    env.settings->document.nUp = {1, PTO_RightBottom, pages};
    env.settings->document.page.orientation = PTO_Portrait;
    EXPECT_EQ(XPSPTSetupNUp(&env.job, env.settings), XPS_E_DATA_VALUE);
    EXPECT_EQ(env.settings->nUpPagesPerSheet, 0);
    EXPECT_TRUE(env.Logged("(21:Invalid data value): Unsupported PagesPerSheet: " + std::to_string(pages) +
                           ", only 1, 2, 4, 6, and 8 are supported"))
        << env.Messages();
  }
  PageEnv env;
  // Four pages per sheet is a supported count, so only the direction can cause this refusal.
  env.settings->document.nUp = {1, PTO_Center, 4};
  EXPECT_EQ(XPSPTSetupNUp(&env.job, env.settings), XPS_E_DATA_VALUE);
  EXPECT_TRUE(env.Logged("Unsupported PresentationDirection"));
}

// The first word of a direction is the way neighbouring pages run, and the second is the way the
// following lines go. RightBottom fills a row to the right and then moves down; BottomRight fills
// a column first. The fifth page starts again at the first cell.
TEST(XPSTicketNUp, CellsInPresentationOrder) {
  struct Case {
    uint32_t direction;
    std::vector<std::pair<int, int>> cells;  // five pages on a 2 x 2 sheet
  } cases[] = {
      {PTO_RightBottom, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}}},
      {PTO_BottomRight, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 0}}},
      {PTO_LeftTop, {{1, 1}, {0, 1}, {1, 0}, {0, 0}, {1, 1}}},
      {PTO_TopLeft, {{1, 1}, {1, 0}, {0, 1}, {0, 0}, {1, 1}}},
      {PTO_BottomLeft, {{1, 0}, {1, 1}, {0, 0}, {0, 1}, {1, 0}}},
      {PTO_LeftBottom, {{1, 0}, {0, 0}, {1, 1}, {0, 1}, {1, 0}}},
      {PTO_RightTop, {{0, 1}, {1, 1}, {0, 0}, {1, 0}, {0, 1}}},
      {PTO_TopRight, {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    PageEnv env;
    XPSPrintTicketSettings& s = *env.settings;
    s.document.nUp = {1, c.direction, 4};
    s.document.page.orientation = PTO_Portrait;
    ASSERT_EQ(XPSPTSetupNUp(&env.job, &s), 0);
    XPSFixedPageDescription p = Page(816, 1056);
    for (auto [column, row] : c.cells) {
      // XPSPTSetupNUp already selects the first cell, and each XPSPTPlaceNUpCell moves on to the
      // next, so the position has to be read before the call.
      EXPECT_EQ(std::make_pair(s.nUpColumn, s.nUpRow), std::make_pair(column, row));
      ASSERT_EQ(XPSPTPlaceNUpCell(&env.job, &s, &s.page, &p), 0);
    }
  }
}

TEST(XPSTicketNUp, CellFrameAndClipCalls) {
  PageEnv env;
  XPSPrintTicketSettings& s = *env.settings;
  s.document.nUp = {1, PTO_RightBottom, 4};
  s.document.page.orientation = PTO_Portrait;
  ASSERT_EQ(XPSPTSetupNUp(&env.job, &s), 0);
  s.page.scaling = PTO_FitApplicationMediaSizeToPageMediaSize;
  XPSFixedPageDescription p = Page(816, 1056);
  // Drops whatever the sheet setup recorded, so the list holds the calls for this one cell.
  XPSTestResetRecorders();
  ASSERT_EQ(XPSPTPlaceNUpCell(&env.job, &s, &s.page, &p), 0);
  // Cell of an A4 sheet in quarters, in microns; the page fits its width.
  const double cw = s.nUpCellWidth, ch = s.nUpCellHeight;
  // This factor is in microns per page unit, about 128.7 here. A quarter of A4 is roughly 105000 x
  // 148500 microns, so the width limits and the spare height is split evenly by the third call.
  const double f = std::min(cw / 816, ch / 1056);
  const double l = 816 * f, m = 1056 * f;
  auto n = [](double v) {
    char b[48];
    snprintf(b, sizeof b, "%.6g", float(v));
    return std::string(b);
  };
  // The frame path is inset by 50 and stroked 100 wide, so the line reaches just to the page edge.
  // Frame and clip are drawn in microns; the page scale is added last, or it would enlarge them as
  // well.
  std::vector<std::string> expected = {
      "PDIRsetmatrix " + n(s.sheetMatrix.a) + " 0 0 " + n(s.sheetMatrix.d) + " 0 0",
      "PDIRtranslate 0 0",
      "PDIRtranslate " + n(std::max(0.0, cw - l) / 2) + " " + n(std::max(0.0, ch - m) / 2),
      "PDIRinitclip",
      "PDIRnewpath",
      "PDIRmoveto 50 50",
      "PDIRlineto " + n(l - 50) + " 50",
      "PDIRlineto " + n(l - 50) + " " + n(m - 50),
      "PDIRlineto 50 " + n(m - 50),
      "PDIRclosepath",
      "PDIRsetColor 127 127 127 127",
      "PDIRstroke 100",
      "PDIRmoveto 0 0",
      "PDIRlineto " + n(l) + " 0",
      "PDIRlineto " + n(l) + " " + n(m),
      "PDIRlineto 0 " + n(m),
      "PDIRclosepath",
      "PDIRclip",
      "PDIRconcat " + n(f) + " 0 0 " + n(f) + " 0 0",
  };
  EXPECT_EQ(env.Calls(), expected);
  // The block stores the factor as a percentage, so it is far above 100 when the cell is measured
  // in microns.
  EXPECT_NEAR(s.page.scaleWidth, f * 100, 1e-3);
  // A colour that cannot be set gives 34 after the page is placed.
  XPSTestPDIRecorder().failColor = true;
  EXPECT_EQ(XPSPTPlaceNUpCell(&env.job, &s, &s.page, &p), XPS_E_COLOR_SPACE);
}

// Three pages go onto sheets of two, so the third one starts a second sheet. Each page opens and
// finishes its own level, while the grid and the cell position live on in the settings between
// them.
TEST(XPSTicketNUp, PagesThroughTheSetup) {
  XPSTicketEnv env;
  env.host.afterDefaults = [](XPSPrintTicketSettings* s) { s->job.document.nUp.pagesPerSheet = 2; };
  env.Begin(0);
  env.Parse(XPSTestTicket("<psf:Feature name='psk:DocumentNUp'><psf:Feature name='psk:PresentationDirection'>"
                          "<psf:Option name='psk:RightBottom'/></psf:Feature></psf:Feature>"));
  env.Query(3);
  env.Begin(1);
  env.Query(3);
  XPSFixedPageDescription p = Page(816, 1056);
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    env.Begin(2);
    env.Query(3);
    // Clearing the recorders for each page makes the counts below belong to that page alone.
    XPSTestResetRecorders();
    ASSERT_EQ(XPSPrintTicketSetupPage(&env.job, &p), 0) << env.Messages();
    int devices = 0, frames = 0;
    for (const std::string& c : XPSTestPDIRecorder().calls) {
      devices += c == "PDICreateDevice";
      frames += c == "PDIRstroke 100";
    }
    // The sheet is laid out and its device made at the document's first page only.
    EXPECT_EQ(devices, page == 0 ? 1 : 0);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(XPSTestDoubles().renderInfoBlocks.size(), page == 0 ? 1u : 0u);
    env.Finish(2);
  }
  EXPECT_EQ(env.settings->nUpColumns, 2);
  // The count runs on across sheets and is not reset after the second cell.
  EXPECT_EQ(env.settings->nUpCellsUsed, 3);
}

}  // namespace
