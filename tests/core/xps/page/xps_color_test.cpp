// The colour glue: colour values, the page colour set-up and its host
// queries, profile parts, colour setting checked against LittleCMS, colour
// equivalence, the resource callback and the result mappings.
#include <gtest/gtest.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_discard.h"
#include "core/xps/parts/xps_rels.h"
#include "core/xps/ticket/xps_printticket.h"
#include "core/xps/ticket/xps_ptkeywords.h"
#include "tests/core/xps/xps_color_support.h"
#include "tests/needs.h"

namespace {

constexpr DLColorFormat kGrey8 = 0x1C7;
constexpr DLColorFormat kCMYK8 = 0x301C7;
constexpr DLColorFormat kRGB8 = 0x221C7;

std::string Load(const std::string& path) {
  std::vector<uint8_t> b = XPSTestLoadFile(path);
  return std::string(b.begin(), b.end());
}

// The support's job, with the checks of the tests.
struct ColourJob : XPSTestColourJob {
  explicit ColourJob(std::vector<std::pair<std::string, std::string>> parts = {},
                     const XPSHostStreamOptions& options = {})
      : XPSTestColourJob(std::move(parts), options) {
    EXPECT_EQ(startResult, 0);
  }
  // The bytes one colour reaches the device with.
  std::vector<uint8_t> Set(const char* text, int32_t objectType = XPS_OBJECT_GRAPHICS) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(SetColour(text, objectType, &bytes), 0) << text << "\n" << package.AllMessages();
    return bytes;
  }
};

// ---------------------------------------------------------------- colour values

TEST(ColourValues, Table) {
  ColourJob j;
  struct Case {
    const char* text;
    int32_t result;
    float alpha;
    int32_t channels;
    float c0, c1, c2;
    int32_t code, index;
  };
  const Case cases[] = {
      {"#FF0000", 0, 1.0f, 3, 1, 0, 0, 41, -1},
      {"#80FF0000", 0, 128 / 255.0f, 3, 1, 0, 0, 41, -1},
      {"#ff8000", 0, 1.0f, 3, 1, 128 / 255.0f, 0, 41, -1},
      {"   #00FF00", 0, 1.0f, 3, 0, 1, 0, 41, -1},
      {"#FFF", 20, 0, 0, 0, 0, 0, 0, 0},
      {"#1234567", 20, 0, 0, 0, 0, 0, 0, 0},
      {"FF0000", 20, 0, 0, 0, 0, 0, 0, 0},
      {"", 20, 0, 0, 0, 0, 0, 0, 0},
      {"red", 20, 0, 0, 0, 0, 0, 0, 0},
      {"sc#1,0,0", 0, 1.0f, 3, 1, 0, 0, 42, -2},
      {"sc#0.5,1,0,0", 0, 0.5f, 3, 1, 0, 0, 42, -2},
      {"sc# 0.25 , -0.5, 1", 0, 1.0f, 3, 0.25f, -0.5f, 1, 42, -2},
      {"sc#9,0,0", 0, 1.0f, 3, 8.0f, 0, 0, 42, -2},
      {"sc#2,1,0,0", 0, 1.0f, 3, 1, 0, 0, 42, -2},
      {"sc#1,0", 21, 0, 0, 0, 0, 0, 0, 0},
      {"sc#1.,0,0", 21, 0, 0, 0, 0, 0, 0, 0},
      {"sc#1,0,0,0,0", 21, 0, 0, 0, 0, 0, 0, 0},
      {"sc#1e2,0,0", 21, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RMColorSpec s{};
    ASSERT_EQ(j.Parse(c.text, &s), c.result) << c.text;
    if (c.result != 0) continue;
    EXPECT_FLOAT_EQ(s.alpha, c.alpha) << c.text;
    EXPECT_EQ(s.channels, c.channels) << c.text;
    EXPECT_FLOAT_EQ(s.components[0], c.c0) << c.text;
    EXPECT_FLOAT_EQ(s.components[1], c.c1) << c.text;
    EXPECT_FLOAT_EQ(s.components[2], c.c2) << c.text;
    EXPECT_EQ(s.code, c.code) << c.text;
    EXPECT_EQ(s.spaceType, 2) << c.text;
    EXPECT_EQ(s.extra, c.index) << c.text;
  }
  RMColorSpec s{};
  EXPECT_EQ(XPSParseColor(nullptr, nullptr, &s), 45);
}

TEST(ColourValues, ContextColour) {
  ColourJob j;
  RMColorSpec s{};
  ASSERT_EQ(j.Parse("ContextColor /c.icc 0.5,1,0,0,0", &s), 0);
  EXPECT_FLOAT_EQ(s.alpha, 0.5f);
  EXPECT_EQ(s.channels, 4);
  EXPECT_EQ(s.code, 45);
  EXPECT_FLOAT_EQ(s.components[0], 1.0f);
  ASSERT_NE(XPSURIPoolGet(&j.job, s.extra), nullptr);
  EXPECT_STREQ(XPSURIPoolGet(&j.job, s.extra), "c.icc");
  // Relative to the page; the same part in other letters is the same name.
  RMColorSpec t{};
  ASSERT_EQ(j.Parse("ContextColor ../../../C.ICC 2, 0.5, 3", &t), 0);
  EXPECT_EQ(t.extra, s.extra);
  EXPECT_FLOAT_EQ(t.alpha, 1.0f);
  EXPECT_EQ(t.channels, 2);
  EXPECT_FLOAT_EQ(t.components[0], 0.5f);
  EXPECT_FLOAT_EQ(t.components[1], 1.0f);
  RMColorSpec u{};
  ASSERT_EQ(j.Parse("ContextColor Resources/p.icc 1,0.25", &u), 0);
  EXPECT_STREQ(XPSURIPoolGet(&j.job, u.extra), "Documents/1/Pages/Resources/p.icc");
  EXPECT_EQ(j.Parse("ContextColor /c.icc", &u), 21);
  EXPECT_EQ(j.Parse("ContextColor /c.icc 1,x", &u), 21);
  EXPECT_EQ(j.Parse("ContextColour /c.icc 1,0", &u), 20);
}

TEST(ColourValues, ComponentScanner) {
  float v[8];
  int32_t n = -1;
  const char* end = nullptr;
  const char* text = "1, -2.5 3.25,4";
  ASSERT_EQ(XPSParseColorComponents(v, 3, &n, -2.0f, 3.0f, text, &end), 0);
  EXPECT_EQ(n, 3);
  EXPECT_FLOAT_EQ(v[0], 1);
  EXPECT_FLOAT_EQ(v[1], -2);
  EXPECT_FLOAT_EQ(v[2], 3);
  EXPECT_STREQ(end, "4");
  EXPECT_EQ(XPSParseColorComponents(v, 8, &n, 0, 1, "-", &end), 21);
  EXPECT_EQ(XPSParseColorComponents(v, 8, &n, 0, 1, ".5", &end), 0);
  EXPECT_FLOAT_EQ(v[0], 0.5f);
}

// ---------------------------------------------------------------- mappings

TEST(ColourMappings, ColourEngineToXps) {
  const std::pair<int32_t, int32_t> table[] = {{0, 0},   {2, 20},  {10, 20}, {11, 20}, {12, 20}, {13, 20}, {14, 20},
                                               {3, 21},  {4, 32},  {5, 32},  {7, 32},  {8, 32},  {9, 32},  {6, 33},
                                               {17, 33}, {15, 34}, {-1, 22}, {1, 31},  {16, 31}, {19, 31}, {-16, 31}};
  for (auto [in, out] : table) EXPECT_EQ(XPSMapRMError(in), out) << in;
}

TEST(ColourMappings, GraphicsToXps) {
  const std::pair<int32_t, int32_t> table[] = {{0, 0},  {3, 22},  {8, 26},  {11, 26}, {13, 45}, {18, 45}, {16, 7},
                                               {20, 30}, {21, 30}, {28, 48}, {1, 29},  {9, 29},  {17, 29}};
  for (auto [in, out] : table) EXPECT_EQ(XPSMapPDIError(in), out) << in;
}

TEST(ColourMappings, SpaceRequestToGraphics) {
  const std::pair<int32_t, int32_t> table[] = {{0, 0},   {22, 3},  {29, 17}, {32, 16},
                                               {43, 20}, {48, 28}, {45, 18}, {33, 18}};
  for (auto [in, out] : table) EXPECT_EQ(XPSMapDLColorSpaceResult(in), out) << in;
  // The callback itself: no job or record, a foreign graphics state, no page yet.
  ColourJob j;
  DLColorSpace* slots[3] = {};
  EXPECT_EQ(XPSDLColorSpaceProc(2, nullptr, j.state, slots, 1, 1, nullptr), 18);
  EXPECT_EQ(XPSDLColorSpaceProc(2, nullptr, j.state, nullptr, 1, 1, &j.job), 18);
  EXPECT_EQ(XPSDLColorSpaceProc(2, nullptr, nullptr, slots, 1, 1, &j.job), 16);
  EXPECT_EQ(XPSDLColorSpaceProc(2, nullptr, j.state, slots, 1, 1, &j.job), 20);
}

// ---------------------------------------------------------------- resource callback

TEST(ColourResourceCallback, Table) {
  struct Case {
    const char* name;
    int32_t op;
    int32_t hostAnswer;
    bool withJob, withSet, withQuery;
    int32_t result;
    int32_t calledType;  // -1: the host is not called
  };
  const Case cases[] = {
      {"supply", 2, 0, true, true, true, 0, 6},
      {"free", 3, 0, true, true, true, 0, 7},
      {"supply refused", 2, 44, true, true, true, 12, 6},
      {"other op", 5, 0, true, true, true, 0, -1},
      {"op 0", 0, 0, true, true, true, 12, -1},
      {"null job", 2, 0, false, true, true, 2, -1},
      {"null set", 2, 0, true, false, true, 2, -1},
      {"no host query", 2, 0, true, true, false, 12, -1},
  };
  for (const Case& c : cases) {
    XPSTestJobHost host;
    host.resourceResult = c.hostAnswer;
    XPSJob job{};
    job.hostData = &host;
    job.hostQuery = c.withQuery ? XPSTestJobQuery : nullptr;
    RMResourceRequest requests[3] = {};
    RMRequestSet set{3, requests};
    EXPECT_EQ(XPSColorResourceCallback(c.withJob ? &job : nullptr, c.withSet ? &set : nullptr, c.op), c.result)
        << c.name;
    if (c.calledType < 0) {
      EXPECT_TRUE(host.resourceCalls.empty()) << c.name;
    } else {
      ASSERT_EQ(host.resourceCalls.size(), 1u) << c.name;
      EXPECT_EQ(host.resourceCalls[0].first, uint32_t(c.calledType)) << c.name;
      EXPECT_EQ(host.resourceCalls[0].second, 3u * 232u) << c.name;
    }
  }
}

// The host reads and writes the declared count x 232 bytes of a heap array
// of exactly `count` engine records (ASan catches any read past it): supplies
// land in the records they were meant for, the one it does not serve comes
// back byte for byte, and every supply is freed again.
TEST(ColourResourceCallback, RecordsRoundTripAtTheDeclaredSize) {
  EXPECT_EQ(sizeof(RMResourceRequest), XPS_COLOR_RESOURCE_REQUEST_SIZE);
  const std::string profile = Load("resources/ccm/profile3-cmyk.icc");
  ASSERT_FALSE(profile.empty());
  XPSTestJobHost host;
  host.deviceProfilePath = "resources/ccm/profile3-cmyk.icc";
  XPSJob job{};
  job.hostData = &host;
  job.hostQuery = XPSTestJobQuery;
  constexpr int32_t kCount = 3;
  std::unique_ptr<RMResourceRequest[]> requests(new RMResourceRequest[kCount]());
  const int32_t kinds[kCount] = {4, 1, 4};
  for (int32_t i = 0; i < kCount; ++i) {
    requests[i].kind = kinds[i];
    requests[i].objectType = i + 1;
    requests[i].intent = 4 + i;
    memset(requests[i].reserved, 0xA5, sizeof requests[i].reserved);
  }
  const RMResourceRequest unserved = requests[1];
  RMRequestSet set{kCount, requests.get()};
  ASSERT_EQ(XPSColorResourceCallback(&job, &set, 2), 0);
  ASSERT_EQ(host.resourceCalls.size(), 1u);
  EXPECT_EQ(host.resourceCalls[0].second, uint64_t(kCount) * 232u);
  EXPECT_EQ(host.supplied, 2);
  EXPECT_EQ(memcmp(&requests[1], &unserved, sizeof unserved), 0);
  for (int32_t i : {0, 2}) {
    const RMResourceRequest& r = requests[i];
    EXPECT_EQ(r.objectType, i + 1);
    EXPECT_EQ(r.intent, 4 + i);
    EXPECT_EQ(r.source, RM_FROM_HOST);
    EXPECT_EQ(r.dataKind, RM_DATA_MEMORY);
    EXPECT_EQ(r.dataFlags, uint32_t(RM_DATA_OWNED));
    EXPECT_FALSE(RMIdIsZero(r.identity));
    ASSERT_EQ(r.size, int32_t(profile.size()));
    ASSERT_NE(r.data, nullptr);
    EXPECT_EQ(memcmp(r.data, profile.data(), profile.size()), 0);
    for (uint8_t b : r.reserved) EXPECT_EQ(b, 0xA5);
  }
  ASSERT_EQ(XPSColorResourceCallback(&job, &set, 3), 0);
  EXPECT_EQ(host.resourceCalls[1], std::make_pair(uint32_t(XPS_QUERY_FREE_COLOR_RESOURCES), uint64_t(kCount) * 232u));
  EXPECT_EQ(host.freed, 2);
  for (int32_t i = 0; i < kCount; ++i) EXPECT_EQ(requests[i].data, nullptr) << i;
}

// ---------------------------------------------------------------- page set-up

TEST(ColourPageSetUp, ProposedFormats) {
  const std::pair<uint32_t, uint32_t> table[] = {
      {0, 0xF21C7}, {PTO_Color, 0xF21C7}, {PTO_Grayscale, 0x1C7}, {PTO_Monochrome, 0x0}};
  for (auto [option, word] : table) {
    ColourJob j;
    j.host.format = kGrey8;
    j.page.outputColor = option;
    EXPECT_EQ(j.SetUp(), 0) << option << j.package.AllMessages();
    ASSERT_EQ(j.host.proposedFormats.size(), 1u);
    EXPECT_EQ(j.host.proposedFormats[0], word) << option;
    EXPECT_EQ(j.state->device.pageFormat, kGrey8);
    EXPECT_EQ(j.cm()->pageFormat, kGrey8);
  }
  ColourJob j;
  j.page.outputColor = PTO_Photographic;  // not an output colour
  EXPECT_EQ(j.SetUp(), 6);
  EXPECT_TRUE(j.Logged("Missing case for OutputColor.kind 81"));
}

TEST(ColourPageSetUp, BitDepths) {
  const std::pair<DLColorFormat, int32_t> table[] = {
      {0x0, 0}, {0x41, 0}, {0xC3, 0}, {kGrey8, 0}, {kCMYK8, 0}, {0x3CF, 6}, {0x20000 | 0x3CF, 6}};
  for (auto [format, result] : table) {
    ColourJob j;
    j.host.format = format;
    EXPECT_EQ(j.SetUp(), result) << std::hex << format;
    if (result) {
      EXPECT_TRUE(j.Logged("Unsupported bit depth: 16")) << j.package.AllMessages();
      EXPECT_TRUE(j.Logged("Error in XPSSetPageRenderInfo")) << j.package.AllMessages();
    }
  }
}

TEST(ColourPageSetUp, IntentsAndMediaClasses) {
  const std::pair<uint32_t, int32_t> intents[] = {{PTO_AbsoluteColorimetric, 3},
                                                  {PTO_RelativeColorimetric, 4},
                                                  {PTO_BusinessGraphics, 5},
                                                  {PTO_Photographs, 6},
                                                  {0, 6}};
  for (auto [option, intent] : intents) {
    ColourJob j;
    j.host.format = kCMYK8;
    j.page.intent = option;
    ASSERT_EQ(j.SetUp(), 0);
    EXPECT_EQ(j.cm()->intent, intent) << option;
    EXPECT_EQ(j.cm()->deviceContext->intent[3], intent) << option;
  }
  const std::pair<uint32_t, int32_t> media[] = {
      {PTO_AutoSelect, 6},         {PTO_BackPrintFilm, 5},         {PTO_PhotographicFilm, 5},
      {PTO_Transparency, 5},       {PTO_Photographic, 3},          {PTO_PhotographicGlossy, 3},
      {PTO_PhotographicHighGloss, 3}, {PTO_PhotographicMatte, 4},  {PTO_PhotographicSatin, 4},
      {PTO_PhotographicSemiGloss, 2}, {PTO_Plain, 1},              {0, 1}};
  for (auto [option, mediaClass] : media) {
    ColourJob j;
    j.host.format = kCMYK8;
    j.page.mediaType.id = option;
    ASSERT_EQ(j.SetUp(), 0);
    EXPECT_EQ(j.cm()->mediaClass, mediaClass) << option;
    EXPECT_EQ(j.cm()->deviceContext->rasterC, mediaClass) << option;
  }
}

TEST(ColourPageSetUp, RebuiltOnlyOnChange) {
  ColourJob j;
  j.host.format = kCMYK8;
  auto builds = [&] { return j.host.queries[XPS_QUERY_OBJECT_TYPES]; };
  auto asked = [&] { return j.host.queries[XPS_QUERY_COLOR_CHANGED]; };
  ASSERT_EQ(j.SetUp(), 0);
  EXPECT_EQ(builds(), 1);
  EXPECT_EQ(asked(), 0);  // the first page does not ask
  RMInfo* device = j.cm()->deviceContext;
  ASSERT_EQ(j.SetUp(), 0);  // nothing changed: the host is asked, nothing rebuilt
  EXPECT_EQ(builds(), 1);
  EXPECT_EQ(asked(), 1);
  EXPECT_EQ(j.cm()->deviceContext, device);
  j.host.colorDataChanged = 1;  // the host's colour data changed
  ASSERT_EQ(j.SetUp(), 0);
  EXPECT_EQ(builds(), 2);
  EXPECT_EQ(asked(), 2);
  j.host.colorDataChanged = 0;
  j.page.intent = PTO_RelativeColorimetric;  // a changed setting: no need to ask
  ASSERT_EQ(j.SetUp(), 0);
  EXPECT_EQ(builds(), 3);
  EXPECT_EQ(asked(), 2);
  j.page.resolutionX = j.page.resolutionY = 300;
  ASSERT_EQ(j.SetUp(), 0);
  EXPECT_EQ(builds(), 4);
  j.host.format = 0x30041;  // the same kind in another depth is no change
  ASSERT_EQ(j.SetUp(), 0);
  EXPECT_EQ(builds(), 4);
  j.host.format = kRGB8;
  ASSERT_EQ(j.SetUp(), 0);
  EXPECT_EQ(builds(), 5);
  // Every build offered the colour kinds, and the screens below 8 bits.
  ASSERT_EQ(j.host.objectTypeRecords.size(), 5u);
  RMKindList lists[3];
  memcpy(lists, j.host.objectTypeRecords[0].data(), sizeof lists);
  EXPECT_EQ(lists[0].count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lists[0].kinds[i], i + 1);
}

TEST(ColourPageSetUp, ScreensOfferedBelowEightBits) {
  ColourJob j;
  j.host.format = 0x0;
  j.host.ownKinds = {4, 9};
  j.host.flaggedKinds = {9};
  ASSERT_EQ(j.SetUp(), 0);
  ASSERT_EQ(j.host.objectTypeRecords.size(), 1u);
  RMKindList lists[3];
  memcpy(lists, j.host.objectTypeRecords[0].data(), sizeof lists);
  EXPECT_EQ(lists[0].count, 5);
  EXPECT_EQ(lists[0].kinds[4], 9);
  // The answer went to the colour engine with the offer.
  EXPECT_EQ(j.cm()->kinds[1].count, 2);
  EXPECT_EQ(j.cm()->kinds[2].count, 1);
  EXPECT_EQ(j.cm()->kinds[2].kinds[0], 9);
}

TEST(ColourPageSetUp, WidthRoundedToWords) {
  ColourJob j;
  j.host.format = kGrey8;
  // Letter at 600 dpi: 8.5 inches less the margins, 4900 pixels.
  j.page.pixelWidth = 4900;
  ASSERT_EQ(j.SetUp(), 0);
  EXPECT_EQ(j.page.pixelWidth, 4928);
  j.page.pixelWidth = 4928;
  ASSERT_EQ(j.SetUp(), 0);
  EXPECT_EQ(j.page.pixelWidth, 4928);
}

TEST(ColourPageSetUp, TransparencyFollowsTheOpaqueFlag) {
  ColourJob j;
  j.host.format = kGrey8;
  j.page.opaque = 1;
  ASSERT_EQ(j.SetUp(), 0);
  EXPECT_EQ(PDIGetTransparency(j.state), 0);
  j.page.opaque = 0;
  j.page.outputColor = PTO_Photographic;  // fails, yet the flag follows
  EXPECT_EQ(j.SetUp(), 6);
  EXPECT_EQ(PDIGetTransparency(j.state), 1);
}

TEST(ColourPageSetUp, MissingProfileNameFollowsTheActionTable) {
  for (uint32_t action : {0u, 9u}) {
    ColourJob j;
    j.host.format = kCMYK8;
    j.actions.action[XPS_ACTION_CONTEXT_TICKET * XPS_RESULT_CODE_COUNT + 19] = action;
    j.page.deviceColorSpaceUsage = PTO_OverrideDeviceDefault;  // without a profile part
    EXPECT_EQ(j.SetUp(), int32_t(action));
    if (action == 0) {
      EXPECT_EQ(j.cm()->deviceProfileMode, XPS_DEVICE_DEFAULT);
    }
  }
}

// ---------------------------------------------------------------- profile parts

TEST(ColourProfiles, DeviceProfileOfTheWrongKindIsReplaced) {
  ColourJob j({{"d.icc", Load("resources/ccm/profile2-rgb.icc")}});
  j.host.format = kGrey8;
  j.page.deviceColorSpaceUsage = PTO_OverrideDeviceDefault;
  char name[] = "d.icc";
  j.page.deviceProfileUri = name;
  ASSERT_EQ(j.StartPage(), 0) << j.package.AllMessages();
  EXPECT_TRUE(j.Logged("(5:")) << j.package.AllMessages();
  EXPECT_TRUE(j.Logged("Profile invalid for device; replaced with default.\n")) << j.package.AllMessages();
  EXPECT_EQ(j.cm()->deviceProfileMode, XPS_DEVICE_DEFAULT);
  EXPECT_EQ(j.cm()->deviceProfileName, nullptr);
  EXPECT_EQ(j.cm()->deviceContext->code[3], XPS_CS_DEVICE_DEFAULT);
  // The page goes on.
  EXPECT_EQ(j.Set("#000000").size(), 1u);
}

TEST(ColourProfiles, HeaderFromShortChunks) {
  const std::string cmyk = Load("resources/ccm/profile3-cmyk.icc");
  ASSERT_GT(cmyk.size(), 128u);
  for (uint32_t chunk : {7u, 100u, 127u, 128u, 129u, 0x8000u}) {
    XPSHostStreamOptions options;
    options.chunkSize = chunk;
    ColourJob j({{"big.bin", std::string(3000, 'x')}, {"d.icc", cmyk}}, options);
    j.host.format = kCMYK8;
    ASSERT_EQ(j.SetUp(), 0);
    int32_t match = -1;
    DLColorFormat format = kCMYK8;
    ASSERT_EQ(XPSReadValidateICCHeaderFromURI(&j.job, "d.icc", &match, nullptr, &format), 0) << chunk;
    EXPECT_EQ(match, 1) << chunk;
    format = kRGB8;
    ASSERT_EQ(XPSReadValidateICCHeaderFromURI(&j.job, "d.icc", &match, nullptr, &format), 0) << chunk;
    EXPECT_EQ(match, 0) << chunk;
    int32_t code = XPS_CS_CMYK;
    ASSERT_EQ(XPSReadValidateICCHeaderFromURI(&j.job, "d.icc", &match, &code, nullptr), 0) << chunk;
    EXPECT_EQ(match, 1) << chunk;
    // The whole part, byte for byte.
    uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(XPSGetICCProfileData(&j.job, "d.icc", &data, &size), 0);
    ASSERT_EQ(size, cmyk.size());
    EXPECT_EQ(memcmp(data, cmyk.data(), size), 0);
    CoreHeapFree(data);
  }
}

TEST(ColourProfiles, ShortAndMissingParts) {
  ColourJob j({{"short.icc", std::string(100, 'a')}, {"notes.bin", Load("resources/ccm/profile3-cmyk.icc")}});
  j.host.format = kCMYK8;
  ASSERT_EQ(j.SetUp(), 0);
  int32_t match = -1;
  EXPECT_NE(XPSReadValidateICCHeaderFromURI(&j.job, "short.icc", &match, nullptr, nullptr), 0);
  EXPECT_EQ(match, 0);
  EXPECT_TRUE(j.Logged("Error validating ICC header information\n"));
  uint8_t* data = reinterpret_cast<uint8_t*>(&match);
  uint32_t size = 7;
  EXPECT_NE(XPSGetICCProfileData(&j.job, "notes.bin", &data, &size), 0);  // not a profile by its type
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(j.Logged("Error from XPSInputStreamHandleOpen in XPSGetICCProfileData.\n"));
  EXPECT_NE(XPSGetICCProfileData(&j.job, "none.icc", &data, &size), 0);
  EXPECT_TRUE(j.Logged("Error from XPSInputDirectoryRequest in XPSGetICCProfileData.\n"));
  EXPECT_EQ(XPSGetICCProfileData(&j.job, nullptr, &data, &size), 45);
}

// A part in pieces: read whole when all pieces came; without its last piece
// its size is unknown (0), and what arrives never overruns the buffer.
TEST(ColourProfiles, PartOfUnknownSizeIsReadWhole) {
  const std::string cmyk = Load("resources/ccm/profile3-cmyk.icc");
  const size_t third = cmyk.size() / 3;
  {
    ColourJob j({{"d.icc/[0].piece", cmyk.substr(0, third)},
                 {"d.icc/[1].piece", cmyk.substr(third, third)},
                 {"d.icc/[2].last.piece", cmyk.substr(2 * third)}});
    j.host.format = kCMYK8;
    ASSERT_EQ(j.SetUp(), 0);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(XPSGetICCProfileData(&j.job, "d.icc", &data, &size), 0) << j.package.AllMessages();
    ASSERT_EQ(size, cmyk.size());
    EXPECT_EQ(memcmp(data, cmyk.data(), size), 0);
    CoreHeapFree(data);
  }
  ColourJob j({{"d.icc/[0].piece", cmyk.substr(0, third)}, {"d.icc/[1].piece", cmyk.substr(third, third)}});
  j.host.format = kCMYK8;
  ASSERT_EQ(j.SetUp(), 0);
  XPSPart* part = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(j.job.partDirectory, "d.icc", &part), 0);
  EXPECT_EQ(XPSPartSize(part), 0u);
  XPSRelease(part);
  uint8_t* data = nullptr;
  uint32_t size = 7;
  EXPECT_NE(XPSGetICCProfileData(&j.job, "d.icc", &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
}

// ---------------------------------------------------------------- colours on the device

// LittleCMS's answer for one colour, as device bytes.
std::vector<int> Transicc(const std::string& in, const std::string& out, const std::string& values, int intent) {
  const std::string cmd = "printf '" + values + "\\n' | transicc -t" + std::to_string(intent) + " -i'" + in + "' -o'" +
                          out + "' -n 2>/dev/null | tail -1";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<int> v;
  if (!p) return v;
  double x;
  while (fscanf(p, "%lf", &x) == 1) v.push_back(int(std::lround(x * 2.55)));
  pclose(p);
  return v;
}

// LittleCMS with every multi-input lookup table interpolated as the colour
// engine does (simplex: the inputs stepped in order of falling fraction)
// instead of its own tetrahedral (three inputs), tetrahedral-plus-linear
// (four) or trilinear (Lab-input tables) schemes. Everything else (profile
// reading, Lab encodings, curves, matrices, intents) stays LittleCMS's.
template <typename T>
void SimplexLerp(const T in[], T out[], const cmsInterpParams* p, double full) {
  const int n = int(p->nInputs);
  std::pair<double, uint32_t> steps[MAX_INPUT_DIMENSIONS];
  int count = 0;
  uint32_t base = 0;
  for (int i = 0; i < n; ++i) {
    const double domain = p->Domain[i];
    const double v = std::clamp(double(in[i]) / full, 0.0, 1.0) * domain;
    const uint32_t cell = std::min(uint32_t(v), p->Domain[i]);
    const uint32_t stride = p->opta[n - 1 - i];  // the first input varies slowest
    base += cell * stride;
    if (v > cell) steps[count++] = {v - cell, stride};
  }
  std::stable_sort(steps, steps + count, [](const auto& a, const auto& b) { return a.first > b.first; });
  const T* table = static_cast<const T*>(p->Table);
  for (uint32_t k = 0; k < p->nOutputs; ++k) {
    uint32_t at = base + k;
    double acc = double(table[at]);
    for (int s = 0; s < count; ++s) {
      acc += (double(table[at + steps[s].second]) - double(table[at])) * steps[s].first;
      at += steps[s].second;
    }
    if constexpr (std::is_same_v<T, cmsUInt16Number>)
      out[k] = cmsUInt16Number(std::lround(std::clamp(acc, 0.0, 65535.0)));
    else
      out[k] = T(acc);
  }
}

cmsInterpFunction SimplexFactory(cmsUInt32Number inputs, cmsUInt32Number, cmsUInt32Number flags) {
  cmsInterpFunction f;
  f.Lerp16 = nullptr;  // one input: LittleCMS's own (linear) interpolation
  if (inputs < 2 || inputs > MAX_INPUT_DIMENSIONS) return f;
  if (flags & CMS_LERP_FLAGS_FLOAT)
    f.LerpFloat = [](const cmsFloat32Number in[], cmsFloat32Number out[], const cmsInterpParams* p) {
      SimplexLerp(in, out, p, 1.0);
    };
  else
    f.Lerp16 = [](const cmsUInt16Number in[], cmsUInt16Number out[], const cmsInterpParams* p) {
      SimplexLerp(in, out, p, 65535.0);
    };
  return f;
}

// LittleCMS's answer, percent into 0..255 levels, from a source profile (an
// ICC file, or "*sRGB") to the device profile; the values are RGB in 0..255 or
// CMYK in percent, as transicc reads them.
std::vector<int> SimplexLittleCMS(const std::string& in, const std::string& out, const std::vector<double>& values,
                                  int intent) {
  cmsPluginInterpolation plugin{{cmsPluginMagicNumber, 2060, cmsPluginInterpolationSig, nullptr}, SimplexFactory};
  cmsContext ctx = cmsCreateContext(&plugin, nullptr);
  std::vector<int> v;
  if (!ctx) return v;
  const bool rgb = in == "*sRGB";
  cmsHPROFILE src = rgb ? cmsCreate_sRGBProfileTHR(ctx) : cmsOpenProfileFromFileTHR(ctx, in.c_str(), "r");
  cmsHPROFILE dev = cmsOpenProfileFromFileTHR(ctx, out.c_str(), "r");
  cmsHTRANSFORM xf = src && dev ? cmsCreateTransformTHR(ctx, src, rgb ? TYPE_RGB_DBL : TYPE_CMYK_DBL, dev,
                                                        TYPE_CMYK_DBL, cmsUInt32Number(intent),
                                                        cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE)
                                : nullptr;
  if (xf) {
    double source[4], result[4];
    for (size_t k = 0; k < values.size() && k < 4; ++k) source[k] = rgb ? values[k] / 255.0 : values[k];
    cmsDoTransform(xf, source, result, 1);
    for (double r : result) v.push_back(int(std::lround(r * 2.55)));
    cmsDeleteTransform(xf);
  }
  if (src) cmsCloseProfile(src);
  if (dev) cmsCloseProfile(dev);
  cmsDeleteContext(ctx);
  return v;
}

std::string Corpus(const char* name) { return kesh_test::CorpusPath(std::string("xps/") + name); }

// The CMYK profile of mb02.xps.
std::string CorpusCMYKProfile() {
  const std::vector<uint8_t> bytes = XPSTestLoadFile(Corpus("mb02.xps"));
  if (bytes.empty()) return {};
  XPSTestPackage p;
  if (p.OpenMemory(bytes.data(), bytes.size()) != 0) return {};
  XPSPart* part = nullptr;
  std::string out;
  if (XPSInputDirectoryRequest(p.dir, "Resources/uswebuncoated.icc", &part) == 0 && part) {
    XPSTestReadPart(part, &out);
    XPSRelease(part);
  }
  return out;
}

TEST(ColourDevice, CMYKPageAgainstLittleCMS) {
  KESH_NEED_TOOL(kesh_test::OnPath("transicc"), "transicc (liblcms2-utils)");
  KESH_NEED_CORPUS("xps/mb02.xps");
  const std::string source = CorpusCMYKProfile();
  ASSERT_FALSE(source.empty()) << "no Resources/uswebuncoated.icc in " << Corpus("mb02.xps");
  const std::string device = "resources/ccm/profile3-cmyk.icc";
  const std::string sourceFile = testing::TempDir() + "xps_color_source.icc";
  std::ofstream(sourceFile, std::ios::binary) << source;
  ColourJob j({{"Resources/s.icc", source}});
  j.host.format = kCMYK8;
  j.host.ownKinds = {4};
  j.host.deviceProfilePath = device;
  j.page.opaque = 1;  // colours go straight to the device
  ASSERT_EQ(j.StartPage(), 0) << j.package.AllMessages();

  struct Case {
    const char* text;
    const char* in;
    const char* values;
  };
  // The engine interpolates its lookup tables by simplex throughout;
  // LittleCMS uses a tetrahedron plus a line for the CMYK source's four
  // inputs and trilinear cells for the device's Lab-input reverse table. Each
  // row is therefore checked twice: within 3 levels (the colour core's own
  // tolerance) of LittleCMS with the engine's interpolation plugged in
  // (measured: identical on all 20 channels), and against plain transicc,
  // which the sRGB rows meet within 3 levels (worst 3) while the CMYK rows
  // meet it within 10 (worst 9: 77 against 86 for the 0.2,0.4,0.6,0.8 row;
  // 4 even for the grid-node colour 0,1,1,0, where only the reverse table's
  // cells differ).
  const Case cases[] = {
      {"#FF0000", "*sRGB", "255 0 0"},
      {"#336699", "*sRGB", "51 102 153"},
      {"ContextColor /Resources/s.icc 1,0,1,1,0", "", "0 100 100 0"},
      {"ContextColor /Resources/s.icc 1,0.2,0.4,0.6,0.8", "", "20 40 60 80"},
      {"ContextColor /Resources/s.icc 1,1,0,0,0", "", "100 0 0 0"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> mine = j.Set(c.text);
    std::vector<int> want = Transicc(*c.in ? c.in : sourceFile, device, c.values, 0);
    // transicc reads RGB in 0..255 and CMYK in percent; it answers in percent.
    ASSERT_EQ(mine.size(), 4u) << c.text;
    ASSERT_EQ(want.size(), 4u) << c.text;
    std::vector<double> values;
    {
      std::istringstream in(c.values);
      for (double v; in >> v;) values.push_back(v);
    }
    std::vector<int> simplex = SimplexLittleCMS(*c.in ? c.in : sourceFile, device, values, 0);
    ASSERT_EQ(simplex.size(), 4u) << c.text;
    const int bound = *c.in ? 3 : 10;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(int(mine[size_t(k)]), simplex[size_t(k)], 3) << c.text << " channel " << k;
      EXPECT_NEAR(int(mine[size_t(k)]), want[size_t(k)], bound) << c.text << " channel " << k;
    }
  }
  // The host supplied the device profile, and took every supply back.
  EXPECT_GE(j.host.supplied, 1);
  j.EndPage();
  XPSColMgrTerm(&j.job, 1);
  EXPECT_EQ(j.host.freed, j.host.supplied);
  std::remove(sourceFile.c_str());
}

TEST(ColourDevice, DeviceProfileColoursPassUnconverted) {
  // Under MatchToDefault the device keeps its own default space; a colour
  // given in the profile the ticket names for the device reaches it as it is,
  // one in another CMYK profile is converted.
  ColourJob j({{"d.icc", Load("resources/ccm/profile3-cmyk.icc")},
               {"o.icc", Load("resources/ccm/profile7-cmyk-process-black.icc")}});
  j.host.format = kCMYK8;
  j.page.opaque = 1;
  char name[] = "d.icc";
  j.page.deviceColorSpaceUsage = PTO_MatchToDefault;
  j.page.deviceProfileUri = name;
  ASSERT_EQ(j.StartPage(), 0) << j.package.AllMessages();
  EXPECT_EQ(j.cm()->deviceContext->code[3], XPS_CS_DEVICE_DEFAULT);
  ASSERT_NE(j.cm()->deviceProfileName, nullptr);  // its header fits the page
  const std::vector<uint8_t> direct = {51, 102, 153, 204};
  EXPECT_EQ(j.Set("ContextColor /d.icc 1,0.2,0.4,0.6,0.8"), direct);
  EXPECT_EQ(j.Set("ContextColor /D.ICC 1,0.2,0.4,0.6,0.8"), direct);
  EXPECT_NE(j.Set("ContextColor /o.icc 1,0.2,0.4,0.6,0.8"), direct);
  // A device profile of the wrong kind is forgotten at set-up.
  ColourJob k({{"d.icc", Load("resources/ccm/profile2-rgb.icc")}});
  k.host.format = kCMYK8;
  k.page.deviceColorSpaceUsage = PTO_MatchToDefault;
  k.page.deviceProfileUri = name;
  ASSERT_EQ(k.SetUp(), 0);
  EXPECT_EQ(k.cm()->deviceProfileName, nullptr);
}

// With transparency the page composites in the colours' own space: an sRGB
// colour reaches it unconverted, set again without a rebuild.
TEST(ColourDevice, TransparentPageKeepsSourceColours) {
  ColourJob j;
  j.host.format = kCMYK8;
  ASSERT_EQ(j.StartPage(), 0) << j.package.AllMessages();
  for (int round = 0; round < 2; ++round) {
    std::vector<uint8_t> got = j.Set("#FF8000");
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], 255);
    EXPECT_EQ(got[1], 128);
    EXPECT_EQ(got[2], 0);
  }
  EXPECT_EQ(j.host.queries[XPS_QUERY_OBJECT_TYPES], 1);
}

// One sRGB: a #RRGGBB colour and an sc# colour of the same sRGB value (as
// the colour test page writes it: the curve undone, six decimals) reach the
// device with the same bytes, on an RGB device (the built-in sRGB profile,
// where they are the sRGB values themselves) and a CMYK device (the built-in
// CMYK profile, where they are LittleCMS's answer), opaque or compositing.
// Before, the sc# colours went through the sRGB profile's reverse table
// (steel blue's R 70 became 64, blue 248's R 0 became 20) or, compositing,
// reached the device as eight linear bits (skin's B 80 became 78).
TEST(ColourDevice, SrgbAndScRgbColoursAgree) {
  const std::array<int, 3> colours[] = {{70, 130, 180}, {200, 120, 80}, {0, 0, 248}, {20, 30, 90},
                                        {128, 128, 128}, {255, 0, 0},    {0, 255, 255}};
  auto linear = [](int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  struct Device {
    DLColorFormat format;
    int opaque;
    const char* profile;  // the device's profile, for LittleCMS; null: the sRGB values themselves
  } devices[] = {{kRGB8, 1, nullptr},
                 {kRGB8, 0, nullptr},
                 {kCMYK8, 1, "resources/ccm/profile6-cmyk-pure-black.icc"},
                 {kCMYK8, 0, nullptr}};
  for (const Device& d : devices) {
    SCOPED_TRACE(testing::Message() << "format " << std::hex << d.format << std::dec << " opaque " << d.opaque);
    ColourJob j;
    j.host.format = d.format;
    j.page.opaque = d.opaque;
    ASSERT_EQ(j.StartPage(), 0) << j.package.AllMessages();
    for (const auto& c : colours) {
      char hex[16], sc[96];
      std::snprintf(hex, sizeof hex, "#%02X%02X%02X", c[0], c[1], c[2]);
      std::snprintf(sc, sizeof sc, "sc#1,%.6f,%.6f,%.6f", linear(c[0]), linear(c[1]), linear(c[2]));
      const std::vector<uint8_t> fill = j.Set(hex), scrgb = j.Set(sc);
      ASSERT_EQ(fill.size(), scrgb.size()) << hex;
      for (size_t k = 0; k < fill.size(); ++k) EXPECT_NEAR(int(fill[k]), int(scrgb[k]), 1) << hex << " channel " << k;
      // An RGB device, or compositing in sRGB: the sRGB values. The CMYK
      // device: LittleCMS with the engine's interpolation, within the colour
      // core's 3 levels (as CMYKPageAgainstLittleCMS).
      std::vector<int> want = {c[0], c[1], c[2]};
      if (d.profile) want = SimplexLittleCMS("*sRGB", d.profile, {double(c[0]), double(c[1]), double(c[2])}, 0);
      ASSERT_GE(scrgb.size(), want.size()) << hex;
      for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(int(scrgb[k]), want[k], 3) << sc << " channel " << k;
    }
    j.EndPage();
  }
}

TEST(ColourDevice, GreyPageAndErase) {
  ColourJob j;
  j.host.format = kGrey8;
  j.page.opaque = 1;
  ASSERT_EQ(j.StartPage(), 0) << j.package.AllMessages();
  EXPECT_EQ(j.Set("#000000"), std::vector<uint8_t>{255});
  // White through the built-in grey device profile: paper, within a level.
  std::vector<uint8_t> white = j.Set("#FFFFFF");
  ASSERT_EQ(white.size(), 1u);
  EXPECT_LE(white[0], 1);
  j.colours.clear();
  ASSERT_EQ(XPSErasePage(&j.job), 0);
  ASSERT_FALSE(j.colours.empty());
  EXPECT_EQ(j.colours.back(), white);  // paper
  // The colour's alpha multiplies the constant alpha.
  PDIRsetCA(j.state, 1.0f);
  RMColorSpec s{};
  ASSERT_EQ(j.Parse("#00000000", &s), 0);
  ASSERT_EQ(XPSSetColor(&j.job, nullptr, 2, &s), 0);
  EXPECT_EQ(PDIRgetCA(j.state), 0.0f);
}

TEST(ColourDevice, ArgumentChecks) {
  ColourJob j;
  RMColorSpec s{};
  EXPECT_EQ(XPSSetColor(nullptr, nullptr, 2, &s), 32);
  EXPECT_EQ(XPSSetColor(&j.job, nullptr, 2, nullptr), 45);
  EXPECT_EQ(XPSSetColor(&j.job, nullptr, 2, &s), 43);  // no page format yet
  EXPECT_TRUE(j.Logged("Illegal color format in XPSSetColor.\n"));
  EXPECT_EQ(XPSErasePage(&j.job), 45);
  EXPECT_TRUE(j.Logged("Wrong colorFormat in XPSErasePage.\n"));
  XPSColMgrTerm(&j.job, 1);
  XPSColMgrTerm(&j.job, 1);
  EXPECT_TRUE(j.Logged("(43:")) << j.package.AllMessages();
  EXPECT_TRUE(j.Logged("NULL xpsCM in XPSColMgrTerm.\n"));
  EXPECT_EQ(XPSSetColor(&j.job, nullptr, 2, &s), 45);
  EXPECT_TRUE(j.Logged("NULL xpsCM in XPSSetColor.\n"));
}

// A display-list space asked of a role the context holds no space for (no
// source colour set yet) is refused with 33 and says why.
TEST(ColourDevice, MissingSpaceReferenceIsReported) {
  ColourJob j;
  j.host.format = kCMYK8;
  ASSERT_EQ(j.StartPage(), 0) << j.package.AllMessages();
  DLColorSpace* space = nullptr;
  EXPECT_EQ(XPSCreateDLXColorSpace(&j.job, nullptr, XPS_OBJECT_GRAPHICS, 1, 0, 1, &space), 33);
  EXPECT_EQ(space, nullptr);
  EXPECT_TRUE(j.Logged("RMColorSpaceRetrieve returns NULL spaceRef in XPSCreateDLXColorSpace.\n"))
      << j.package.AllMessages();
  // Once a colour is set the same request succeeds.
  j.Set("#336699");
  ASSERT_EQ(XPSCreateDLXColorSpace(&j.job, nullptr, XPS_OBJECT_GRAPHICS, 1, 0, 1, &space), 0)
      << j.package.AllMessages();
  ASSERT_NE(space, nullptr);
  CoreRefRelease(space);
  j.EndPage();
}

TEST(ColourDevice, OneContextPerObjectType) {
  ColourJob j;
  j.host.format = kCMYK8;
  ASSERT_EQ(j.SetUp(), 0);
  const std::tuple<int32_t, int32_t, int32_t> table[] = {{1, 1, 1}, {2, 1, 2}, {3, 2, 3}, {4, 1, 2}, {6, 1, 2}};
  for (auto [type, a, b] : table) {
    RMInfo* c = XPSGetDefaultColorSpace(type, j.cm());
    ASSERT_NE(c, nullptr) << type;
    EXPECT_EQ(c->objectType, type);
    EXPECT_EQ(c->classA, a) << type;
    EXPECT_EQ(c->classB, b) << type;
    EXPECT_EQ(XPSGetDefaultColorSpace(type, j.cm()), c) << type;  // found again
  }
  EXPECT_EQ(XPSGetDefaultColorSpace(7, j.cm()), j.cm()->deviceContext);
  int members = 0;
  RMInfo* c = j.cm()->deviceContext;
  do {
    ++members;
    c = c->next;
  } while (c != j.cm()->deviceContext);
  EXPECT_EQ(members, 6);
}

// The device template completed from the job, and a device context built
// from it in place of the previous ring.
TEST(ColourDevice, SetupAndBuildTheDeviceContext) {
  ColourJob j;
  j.host.format = kCMYK8;
  j.page.intent = PTO_Photographs;
  j.page.mediaType.id = PTO_PhotographicMatte;
  ASSERT_EQ(j.SetUp(), 0);
  RMInfo templ{};
  XPSColMgrSetupDevice(&j.job, &templ);
  EXPECT_EQ(templ.next, &templ);
  EXPECT_EQ(templ.objectType, XPS_OBJECT_DEVICE);
  EXPECT_EQ(templ.bitsPerComponent, 8);
  EXPECT_EQ(templ.rasterC, 4);
  for (int32_t intent : templ.intent) EXPECT_EQ(intent, 6);
  EXPECT_EQ(templ.owner, j.job.pdiState);
  EXPECT_EQ(templ.code[0], 41);
  EXPECT_EQ(templ.code[1], 0);
  RMInfo* before = j.cm()->deviceContext;
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(XPSColMgrBuildDevice(&j.job, &templ), 0);
  ASSERT_NE(j.cm()->deviceContext, nullptr);
  EXPECT_EQ(j.cm()->deviceContext->objectType, XPS_OBJECT_DEVICE);
  EXPECT_EQ(j.cm()->deviceContext->rasterC, 4);
  EXPECT_EQ(j.cm()->deviceContext->intent[3], 6);
  EXPECT_EQ(j.cm()->firstContext, nullptr);  // the old ring went with the old device context
}

TEST(ColourEquivalence, AlphaThenLab) {
  ColourJob j;
  j.host.format = kCMYK8;
  ASSERT_EQ(j.SetUp(), 0);
  auto spec = [&](const char* text) {
    RMColorSpec s{};
    EXPECT_EQ(j.Parse(text, &s), 0);
    return s;
  };
  struct Case {
    const char* a;
    float alphaA;
    const char* b;
    float alphaB;
    int32_t equivalent;
  };
  const Case cases[] = {
      {"#336699", 1.0f, "#336699", 0.99f, 0},   // 0.01 is above 0.008
      {"#336699", 1.0f, "#336699", 0.995f, 1},  // on to the Lab test: the same colour
      {"#336699", 1.0f, "#3366FF", 0.995f, 0},
  };
  for (const Case& c : cases) {
    RMColorSpec a = spec(c.a), b = spec(c.b);
    a.alpha = c.alphaA;
    b.alpha = c.alphaB;
    int32_t eq = -1;
    ASSERT_EQ(XPSColorsEquivalent(&j.job, &a, &b, nullptr, 0.8f, &eq), 0) << c.a << " " << c.b;
    EXPECT_EQ(eq, c.equivalent) << c.a << " " << c.b;
  }
  RMColorSpec a = spec("#000000"), b = a;
  b.spaceType = 3;
  int32_t eq = -1;
  EXPECT_EQ(XPSColorsEquivalent(&j.job, &a, &b, nullptr, 0.8f, &eq), 45);
}

}  // namespace

namespace {

TEST(ColourManager, ReclaimSlotAndFormats) {
  ColourJob j;
  PMContext& ctx = j.package.ctx;
  EXPECT_EQ(ctx.handler[7], XPSColMgrMemoryReclaim);
  EXPECT_EQ(ctx.handlerArg[7], j.state);
  j.host.format = kCMYK8;
  ASSERT_EQ(j.StartPage(), 0);
  j.Set("#336699");
  EXPECT_GE(XPSColMgrMemoryReclaim(j.state), 0);  // may free a cache, never fails
  EXPECT_EQ(XPSColMgrMemoryReclaim(nullptr), 0);
  j.EndPage();
  XPSColMgrTerm(&j.job, 0);  // contexts only: the manager stays
  ASSERT_NE(j.cm(), nullptr);
  EXPECT_EQ(j.cm()->deviceContext, nullptr);
  EXPECT_EQ(ctx.handler[7], XPSColMgrMemoryReclaim);
  XPSColMgrTerm(&j.job, 1);
  EXPECT_EQ(j.job.colorManager, nullptr);
  EXPECT_EQ(ctx.handler[7], nullptr);

  const std::pair<DLColorFormat, int32_t> formats[] = {
      {0x0, 0}, {kGrey8, 0}, {kRGB8, 0}, {kCMYK8, 0}, {0xF21C7, 34}, {0x11C7, 0}, {0x101C7, 34}, {946110, 34}};
  for (auto [format, result] : formats) EXPECT_EQ(XPSColorFormatSupported(format), result) << std::hex << format;
}

}  // namespace
