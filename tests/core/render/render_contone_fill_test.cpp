// The contone members' mask and raster fillers: the frame, the
// source-independent, source and source-and-pattern raster fillers and the
// eight mask forms, against known answers and the per-pixel fill model.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "core/render/dlrfamily.h"
#include "tests/core/render/render_fill_fixture.h"
#include "tests/core/render/render_tile_fixture.h"
#include "tests/needs.h"

using namespace rt;

namespace {

DLRender* R(DLDevice* d) { return reinterpret_cast<DLRender*>(d); }

const Member& member(const char* name) {
  for (const Member& m : allContoneMembers())
    if (std::string(m.name) == name) return m;
  ADD_FAILURE() << "no member " << name;
  return allContoneMembers()[0];
}

class Fill : public RenderTest {
 protected:
  DLDevice* make(CBand& b) { return DLRenderCreate(state(), &b.ras.raster, 0); }
  // A colour of one byte for every component.
  static void colourAll(DLDevice* d, uint8_t v) {
    const uint8_t c[4] = {v, v, v, v};
    d->operations.DLSetColor(d, c);
  }
  static DLStatus raster(DLDevice* d, FImage& im) { return d->operations.DLFillRaster(d, im.ref()); }
};

// Every kernel call of one row, recorded and forwarded.
struct Spy {
  DLRopWordMaskedFn wordMasked = nullptr;
  std::vector<uint32_t> masks;
  std::vector<uint32_t*> dsts;
};
Spy gSpy;
void spyWordMasked(uint32_t* dst, uint32_t s, uint32_t p, uint32_t mask) {
  gSpy.masks.push_back(mask);
  gSpy.dsts.push_back(dst);
  gSpy.wordMasked(dst, s, p, mask);
}
// Spies on the WordMasked kernel of every row of a renderer (until the next selection).
void spyOn(DLDevice* d) {
  gSpy = {};
  gSpy.wordMasked = R(d)->kernels[2].WordMasked.fn;
  for (DLRopRow& k : R(d)->kernels) {
    if (k.WordMasked.fn != gSpy.wordMasked) continue;
    k.WordMasked.fn = spyWordMasked;
  }
}

FPlane maskPlane(int w, int h, std::function<uint32_t(int, int)> bit) { return {DL_PLANE_MASK, 1, w, h, bit}; }
FPlane kPlane(int w, int h, std::function<uint32_t(int, int)> v) { return {DL_PLANE_K, 8, w, h, v}; }

// ---------------------------------------------------------------------------
// Frame and source-independent fillers, one table over the members.

TEST_F(Fill, FramePlacesMaskPixelsOnTheirBytes) {
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    CBand b(m, 0, 0, 64, 8);
    DLDevice* d = make(b);
    colourAll(d, m.rgb32 ? 0x00 : 0xFF);
    setRop(d, 0xF0);  // the colour wherever the mask says
    EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), ("DLRender" + std::string(m.name) + "FillRasterClip").c_str());
    // A 1 x 1 raster at band column 6: byte 2 of word 1 (pixel 6) and nothing else.
    FImage one(6, 2, 1, 1, kFmt1, {maskPlane(1, 1, [](int, int) { return 1u; })});
    spyOn(d);
    EXPECT_EQ(raster(d, one), 0);
    EXPECT_EQ(one.refs(), 1);
    ASSERT_EQ(gSpy.masks.size(), b.planes.size()) << "one WordMasked call per plane";
    EXPECT_EQ(gSpy.masks[0], m.rgb32 ? 0xFFFFFFFFu : 0x00FF0000u);
    FillModel want(m, b);
    for (int x = 0; x < 64; ++x)
      for (size_t p = 0; p < b.planes.size(); ++p)
        EXPECT_EQ(b.at(p, x, 2), x == 6 ? (m.rgb32 ? 0u : 0xFFu) : (m.rgb32 ? 0u : 0u)) << x;
    // A 9-pixel raster from column 2 with alternate bits: columns 2..10 only.
    CBand b2(m, 0, 0, 64, 4);
    for (size_t p = 0; p < b2.planes.size(); ++p)
      for (int x = 0; x < 64; ++x) b2.set(p, x, 1, 0x5A);
    DLDevice* d2 = make(b2);
    colourAll(d2, m.rgb32 ? 0x00 : 0xFF);
    setRop(d2, 0xF0);
    FImage nine(2, 1, 9, 1, kFmt1, {maskPlane(9, 1, [](int x, int) { return uint32_t(x % 3 != 1); })});
    FillModel model(m, b2);
    model.colour[0] = model.colour[1] = model.colour[2] = model.colour[3] = m.rgb32 ? 0 : 0xFF;
    model.rop = 0xF0;
    EXPECT_EQ(raster(d2, nine), 0);
    FillModel::Raster ras;
    ras.x = 2, ras.y = 1, ras.W = 9, ras.H = 1;
    ras.maskPlane = &nine.descs[0];
    ras.planeCount = 1;
    model.raster(ras);
    EXPECT_TRUE(sameContone(b2, model, std::string("nine_") + m.name));
    if (!m.rgb32) {
      EXPECT_EQ(b2.at(0, 1, 1), 0x5Au);
      EXPECT_EQ(b2.at(0, 11, 1), 0x5Au);
    }
    CoreRefRelease(d2);
    CoreRefRelease(d);
  }
}

TEST_F(Fill, FrameStepsMaskRowsAndColumnsFromTheBoxTop) {
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    CBand b(m, 0, 0, 96, 8);
    DLDevice* d = make(b);
    colourAll(d, 0x80);
    setRop(d, 0xF0);
    // A raster 40 px left of the band, only pixel 40 of its rows set: band column 0.
    FImage left(-40, 0, 60, 1, kFmt1, {maskPlane(60, 1, [](int x, int) { return uint32_t(x == 40); })});
    EXPECT_EQ(raster(d, left), 0);
    EXPECT_NE(b.at(0, 0, 0), 0u);
    for (int x = 1; x < 96; ++x) EXPECT_EQ(b.at(0, x, 0), 0u) << x;
    // A 3-row mask under H = 4: rows 0, 1, 1, 2 (row r sets column r).
    FImage tall(0, 2, 8, 4, kFmt1, {maskPlane(8, 3, [](int x, int y) { return uint32_t(x == y); })});
    EXPECT_EQ(raster(d, tall), 0);
    const int want[4] = {0, 1, 1, 2};
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(b.at(0, x, 2 + r) != 0, x == want[r]) << r << "," << x;
    // The clip box starting at y + 2: the drawn rows use mask rows 1 and 2.
    CBand c(m, 0, 4, 96, 4);
    DLDevice* dc = make(c);
    colourAll(dc, 0x80);
    setRop(dc, 0xF0);
    FImage tall2(0, 2, 8, 4, kFmt1, {maskPlane(8, 3, [](int x, int y) { return uint32_t(x == y); })});
    EXPECT_EQ(raster(dc, tall2), 0);
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(c.at(0, x, 4) != 0, x == 1) << x;
      EXPECT_EQ(c.at(0, x, 5) != 0, x == 2) << x;
    }
    CoreRefRelease(dc);
    CoreRefRelease(d);
  }
}

DLStatus failingFetch(void*, DLRasterPlane*, void*) { return 5; }
int gFetches = 0;
DLStatus countingFetch(void*, DLRasterPlane* p, void* buffer) {
  ++gFetches;
  // The plane's own bytes: the test keeps them in the fetch word's buffer.
  std::memcpy(buffer, p->data, size_t(p->size));
  return 0;
}

TEST_F(Fill, FrameCasesWithoutDrawingAndFailures) {
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    CBand b(m, 0, 0, 32, 4, true);
    DLDevice* d = make(b);
    colourAll(d, 0x80);
    setRop(d, 0xF0);
    // No planes: 0, released, nothing forwarded.
    FImage none(0, 0, 4, 4, kFmt1, {});
    EXPECT_EQ(raster(d, none), 0);
    EXPECT_EQ(none.refs(), 1);
    for (uint32_t w : b.coverage) EXPECT_EQ(w, 0u);
    // Outside the clip box: 0, forwarded to the coverage renderer.
    FImage out(0, 10, 4, 2, kFmt1, {maskPlane(4, 2, [](int, int) { return 1u; })});
    EXPECT_EQ(raster(d, out), 0);
    EXPECT_EQ(out.refs(), 1);
    for (size_t p = 0; p < b.planes.size(); ++p)
      for (int x = 0; x < 32; ++x) EXPECT_EQ(b.at(p, x, 3), 0u);
    // Colour planes only: the box through the rectangle filler, coverage too.
    FImage colour(4, 1, 5, 2, kFmtK8, {kPlane(5, 2, [](int, int) { return 7u; })});
    EXPECT_EQ(raster(d, colour), 0);
    EXPECT_EQ(b.coverage[1], 0x0F800000u);
    EXPECT_EQ(b.coverage[2], 0x0F800000u);
    EXPECT_NE(b.at(0, 4, 1), 0u);
    EXPECT_NE(b.at(0, 8, 2), 0u);
    EXPECT_EQ(b.at(0, 9, 2), 0u);
    // A kind-20 plane without data but with a fetch routine is no mask: the box
    // is filled and the routine is not called.
    FImage nodata(12, 0, 4, 1, kFmt1, {maskPlane(4, 1, [](int, int) { return 0u; })});
    nodata.plane(0).data = nullptr;
    nodata.plane(0).fetch = failingFetch;
    EXPECT_EQ(raster(d, nodata), 0);
    EXPECT_NE(b.at(0, 12, 0), 0u);
    EXPECT_NE(b.at(0, 15, 0), 0u);
    // A mask plane of width or height 0 paints nothing and answers 0.
    FImage empty(16, 2, 4, 1, kFmt1, {maskPlane(0, 1, [](int, int) { return 1u; })});
    FImage flat(16, 2, 4, 1, kFmt1, {maskPlane(4, 0, [](int, int) { return 1u; })});
    EXPECT_EQ(raster(d, empty), 0);
    EXPECT_EQ(raster(d, flat), 0);
    EXPECT_EQ(b.at(0, 16, 2), 0u);
    // A failing fetch: 5, buffer freed (checked at tear-down), nothing forwarded.
    std::fill(b.coverage.begin(), b.coverage.end(), 0u);
    FImage failing(20, 3, 4, 1, kFmt1, {maskPlane(4, 1, [](int, int) { return 1u; })});
    failing.plane(0).fetch = failingFetch;
    EXPECT_EQ(raster(d, failing), 5);
    EXPECT_EQ(failing.refs(), 1);
    EXPECT_EQ(b.at(0, 20, 3), 0u);
    for (uint32_t w : b.coverage) EXPECT_EQ(w, 0u);
    CoreRefRelease(d);
  }
}

TEST_F(Fill, PaintModeOneInThePlainVariants) {
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    CBand b(m, 0, 0, 16, 2);
    DLDevice* d = make(b);
    setPaintMode(d, 1);
    colourAll(d, 0x80);
    setRop(d, 0xF0);
    EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), ("DLRender" + std::string(m.name) + "FillRasterPattern").c_str());
    auto bits = [](int x, int) { return uint32_t(x & 1); };
    FImage im(0, 0, 6, 1, kFmt1, {maskPlane(6, 1, bits)});
    EXPECT_EQ(raster(d, im), 0);
    for (int x = 0; x < 6; ++x) EXPECT_NE(b.at(0, x, 0), 0u) << "hasInk 1: the whole box " << x;
    EXPECT_EQ(b.at(0, 6, 0), 0u);
    // Without ink (a stored code 0xFF keeps the fill): exactly the clear bits.
    colourAll(d, m.rgb32 ? 0xFF : 0x00);
    setRop(d, m.rgb32 ? 0xFF : 0x00);
    EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), ("DLRender" + std::string(m.name) + "FillRaster").c_str());
    EXPECT_EQ(R(d)->hasInk, 0);
    FImage im2(0, 1, 6, 1, kFmt1, {maskPlane(6, 1, bits)});
    for (size_t p = 0; p < b.planes.size(); ++p)
      for (int x = 0; x < 16; ++x) b.set(p, x, 1, m.rgb32 ? 0x00808080u : 0x80u);
    EXPECT_EQ(raster(d, im2), 0);
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(b.at(0, x, 1), (x & 1) ? (m.rgb32 ? 0x00808080u : 0x80u) : (m.rgb32 ? 0xFFFFFFFFu : 0xFFu)) << x;
    CoreRefRelease(d);
  }
}

// ---------------------------------------------------------------------------
// Source fillers.

TEST_F(Fill, UprightRasterAtAWordIsReadInPlace) {
  CBand b(member("K8"), 0, 0, 16, 4);
  for (int x = 0; x < 16; ++x) b.set(0, x, 0, 0x11);
  DLDevice* d = make(b);
  colourAll(d, 0x80);  // a colour with ink: rasters are drawn
  setRop(d, 0xCC);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), "DLRenderK8FillRasterSourceClip");
  // A sentinel in the scratch row: an in-place read builds nothing there.
  uint32_t* scratch = R(d)->rowBuffers[0];
  for (int w = 0; w < 4; ++w) scratch[w] = 0xDEADBEEFu;
  FImage im(4, 0, 6, 1, kFmtK8, {kPlane(6, 1, [](int x, int) { return uint32_t(0xA0 + x); })});
  EXPECT_EQ(raster(d, im), 0);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(b.at(0, x, 0), x >= 4 && x < 10 ? uint32_t(0xA0 + x - 4) : 0x11u) << x;
  for (int w = 0; w < 4; ++w) EXPECT_EQ(scratch[w], 0xDEADBEEFu) << w;
  // H twice the plane height: each plane row on two band rows, fetched once.
  FImage twice(0, 0, 4, 4, kFmtK8, {kPlane(4, 2, [](int x, int y) { return uint32_t(16 * y + x + 1); })});
  twice.plane(0).fetch = countingFetch;
  gFetches = 0;
  EXPECT_EQ(raster(d, twice), 0);
  EXPECT_EQ(gFetches, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.at(0, x, y), uint32_t(16 * (y / 2) + x + 1)) << x << "," << y;
  CoreRefRelease(d);
}

TEST_F(Fill, DirectRowsInsideAWordLandOnTheirBytes) {
  // A 6-pixel raster at x = 3 with rows of 8 bytes, with or without the
  // realign flag, and at x = 2 (stepped): every pixel on its device byte.
  struct Case {
    int x;
    uint32_t flags;
  } cases[] = {{3, 0}, {3, 8}, {2, 0}, {2, 8}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x * 100 + int(c.flags));
    CBand b(member("K8"), 0, 0, 16, 1);
    DLDevice* d = make(b);
    colourAll(d, 0x80);  // a colour with ink: rasters are drawn
    setRop(d, 0xCC);
    FImage im(c.x, 0, 6, 1, kFmtK8, {kPlane(6, 1, [](int x, int) { return uint32_t(0x40 + x); })}, c.flags);
    EXPECT_EQ(im.plane(0).rowBytes, 8);
    EXPECT_EQ(raster(d, im), 0);
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(b.at(0, x, 0), x >= c.x && x < c.x + 6 ? uint32_t(0x40 + x - c.x) : 0u) << x;
    CoreRefRelease(d);
  }
}

TEST_F(Fill, OneBitSourcesAndStretchedPlanes) {
  CBand b(member("K8"), 0, 0, 32, 2);
  DLDevice* d = make(b);
  colourAll(d, 0x80);  // a colour with ink: rasters are drawn
  setRop(d, 0xCC);
  // A 1-bit raster 40 px left of the band: the first pixel is source column 40.
  FImage one(-40, 0, 50, 1, kFmt1, {{DL_PLANE_K, 1, 50, 1, [](int x, int) { return uint32_t(x == 40 || x == 42); }}});
  EXPECT_EQ(raster(d, one), 0);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(b.at(0, x, 0), x == 0 || x == 2 ? 0xFFu : 0u) << x;
  // A 2-pixel plane stretched to 5: columns 0, 0, 0, 1, 1.
  FImage st(8, 1, 5, 1, kFmtK8, {kPlane(2, 1, [](int x, int) { return uint32_t(x ? 0x22 : 0x11); })});
  EXPECT_EQ(raster(d, st), 0);
  const uint32_t want[5] = {0x11, 0x11, 0x11, 0x22, 0x22};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(b.at(0, 8 + x, 1), want[x]) << x;
  CoreRefRelease(d);
}

TEST_F(Fill, MemberRulesForSourcePlanes) {
  auto bit = [](int x, int) { return uint32_t(x < 2); };
  // A stencil under 0xCC: full ink in the subtractive members, black in the additive.
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    CBand b(m, 0, 0, 8, 1);
    DLDevice* d = make(b);
    colourAll(d, 0x80);  // a colour with ink: rasters are drawn
    setRop(d, 0xCC);
    if (m.rgb32)
      for (int x = 0; x < 8; ++x) b.set(0, x, 0, 0x00FFFFFFu);
    FImage st(0, 0, 4, 1, kFmt1, {maskPlane(4, 1, bit)});
    EXPECT_EQ(raster(d, st), 0);
    for (size_t p = 0; p < b.planes.size(); ++p)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(b.at(p, x, 0), x < 2 ? (m.rgb32 ? 0u : 0xFFu) : (m.rgb32 ? 0x00FFFFFFu : 0u)) << x;
    CoreRefRelease(d);
  }
  // A K raster with a mask into CMYK8: K the source inside, C, M, Y no ink there.
  {
    CBand b(member("CMYK8"), 0, 0, 8, 2);
    for (size_t p = 0; p < 4; ++p)
      for (int x = 0; x < 8; ++x) b.set(p, x, 0, 0x33), b.set(p, x, 1, 0x33);
    DLDevice* d = make(b);
    colourAll(d, 0x80);  // a colour with ink: rasters are drawn
    setRop(d, 0xCC);
    FImage km(0, 0, 4, 1, kFmtK8, {kPlane(4, 1, [](int x, int) { return uint32_t(0x90 + x); }), maskPlane(4, 1, bit)});
    EXPECT_EQ(raster(d, km), 0);
    for (int x = 0; x < 4; ++x) {
      for (size_t p = 0; p < 3; ++p) EXPECT_EQ(b.at(p, x, 0), x < 2 ? 0u : 0x33u) << p << "," << x;
      EXPECT_EQ(b.at(3, x, 0), x < 2 ? uint32_t(0x90 + x) : 0x33u) << x;
    }
    // Without a mask: over the clipped box.
    FImage k(0, 1, 4, 1, kFmtK8, {kPlane(4, 1, [](int x, int) { return uint32_t(0x90 + x); })});
    EXPECT_EQ(raster(d, k), 0);
    for (int x = 0; x < 8; ++x) {
      for (size_t p = 0; p < 3; ++p) EXPECT_EQ(b.at(p, x, 1), x < 4 ? 0u : 0x33u) << p << "," << x;
      EXPECT_EQ(b.at(3, x, 1), x < 4 ? uint32_t(0x90 + x) : 0x33u) << x;
    }
    CoreRefRelease(d);
  }
  // CMY8 copies K into C, M and Y; RGB8i32 writes grey x 0x010101.
  {
    CBand b(member("CMY8"), 0, 0, 8, 1);
    DLDevice* d = make(b);
    colourAll(d, 0x80);  // a colour with ink: rasters are drawn
    setRop(d, 0xCC);
    FImage k(1, 0, 3, 1, kFmtK8, {kPlane(3, 1, [](int x, int) { return uint32_t(0x10 * (x + 1)); })});
    EXPECT_EQ(raster(d, k), 0);
    for (size_t p = 0; p < 3; ++p)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(b.at(p, 1 + x, 0), uint32_t(0x10 * (x + 1)));
    CoreRefRelease(d);
    CBand c(member("RGB8i32"), 0, 0, 8, 1);
    d = make(c);
    colourAll(d, 0x80);  // a colour with ink: rasters are drawn
    setRop(d, 0xCC);
    FImage g(1, 0, 3, 1, kFmtGrey8, {{DL_PLANE_GREY, 8, 3, 1, [](int x, int) { return uint32_t(0x10 * (x + 1)); }}});
    EXPECT_EQ(raster(d, g), 0);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(c.at(0, 1 + x, 0), uint32_t(0x10 * (x + 1)) * 0x010101u);
    CoreRefRelease(d);
  }
  // A grey raster into K8 has no source plane: with its mask, no ink under the
  // mask (a raster that lacks the plane); CMYK8 marks every plane as changing.
  {
    CBand b(member("K8"), 0, 0, 8, 1);
    for (int x = 0; x < 8; ++x) b.set(0, x, 0, 0x44);
    DLDevice* d = make(b);
    colourAll(d, 0x80);  // a colour with ink: rasters are drawn
    setRop(d, 0xCC);
    FImage g(0, 0, 4, 1, kFmtGrey8, {{DL_PLANE_GREY, 8, 4, 1, [](int, int) { return 0x99u; }}, maskPlane(4, 1, bit)});
    EXPECT_EQ(raster(d, g), 0);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.at(0, x, 0), x < 2 ? 0u : 0x44u) << x;
    CoreRefRelease(d);
    CBand c(member("CMYK8"), 0, 0, 8, 1);
    d = make(c);
    d->operations.DLFillPage(d);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(R(d)->planes[i].mayChange, 0);
    colourAll(d, 0x80);  // a colour with ink: rasters are drawn
    setRop(d, 0xCC);
    for (int i = 0; i < 4; ++i) R(d)->planes[i].mayChange = 0;
    FImage g2(0, 0, 4, 1, kFmtGrey8, {{DL_PLANE_GREY, 8, 4, 1, [](int, int) { return 0x99u; }}});
    EXPECT_EQ(raster(d, g2), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(R(d)->planes[i].mayChange, 1) << i;
    CoreRefRelease(d);
  }
}

TEST_F(Fill, SourceFailuresKeepWhatWasDrawn) {
  CBand b(member("CMYK8"), 0, 0, 8, 1);
  DLDevice* d = make(b);
  colourAll(d, 0x80);  // a colour with ink: rasters are drawn
  setRop(d, 0xCC);
  auto v = [](int, int) { return 0x77u; };
  FImage im(0, 0, 4, 1, kFmtCMYK8,
            {{DL_PLANE_C, 8, 4, 1, v}, {DL_PLANE_M, 8, 4, 1, v}, {DL_PLANE_Y, 8, 4, 1, v}, {DL_PLANE_K, 8, 4, 1, v}});
  im.plane(1).fetch = failingFetch;
  EXPECT_EQ(raster(d, im), 5);
  EXPECT_EQ(im.refs(), 1);
  EXPECT_EQ(b.at(0, 0, 0), 0x77u) << "the first plane stays drawn";
  EXPECT_EQ(b.at(1, 0, 0), 0u);
  // The copy cannot be allocated: 3, so that the band can be retried.
  im.plane(1).fetch = countingFetch;
  KeshHeapFailAfter(ctx_.heap, 0);
  const DLStatus st = raster(d, im);
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_EQ(st, 3);
  EXPECT_EQ(im.refs(), 1);
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Mask fillers.

TEST_F(Fill, MaskPlacementAndOneWordSpans) {
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    CBand b(m, 0, 0, 32, 8);
    DLDevice* d = make(b);
    colourAll(d, 0x80);
    setRop(d, 0xF0);
    // 5 px left of and 3 rows above the clip box: pixel 5 of row 3 is band (0, 0).
    TestBitmap bm(8, 6, [](int x, int y) { return x == 5 && y == 3; });
    EXPECT_EQ(d->operations.DLFillMask(d, bm.ref(), -5, -3), 0);
    EXPECT_EQ(bm.refs(), 1);
    EXPECT_NE(b.at(0, 0, 0), 0u);
    for (int x = 1; x < 8; ++x) EXPECT_EQ(b.at(0, x, 0), 0u);
    // A 3-pixel span from byte 1: one WordMasked call under 0xFFFFFF00 (a whole
    // pixel each in the packed member).
    TestBitmap three(3, 1, [](int, int) { return 1; });
    spyOn(d);
    EXPECT_EQ(d->operations.DLFillMask(d, three.ref(), 1, 2), 0);
    if (!m.rgb32) {
      ASSERT_EQ(gSpy.masks.size(), b.planes.size());
      EXPECT_EQ(gSpy.masks[0], 0xFFFFFF00u);
    } else {
      EXPECT_EQ(gSpy.masks.size(), 0u) << "three whole pixels are a run";
    }
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b.at(0, x, 2) != 0, x >= 1 && x <= 3) << x;
    CoreRefRelease(d);
  }
}

TEST_F(Fill, DefaultCodePaintsTheColourUnderSetBitsInEveryForm) {
  // Paint modes and clip bitmaps reach every form the selection picks.
  const uint8_t colours[] = {0x00, 0x40, 0xFF};
  for (const Member& m : contoneMembers())
    for (uint8_t c : colours)
      for (int mode : {0, 1, 3, 4})
        for (bool clipBits : {false, true}) {
          SCOPED_TRACE(std::string(m.name) + " colour " + std::to_string(c) + " mode " + std::to_string(mode) +
                       (clipBits ? " clip" : ""));
          CBand b(m, 0, 0, 40, 6);
          for (size_t p = 0; p < b.planes.size(); ++p)
            for (int y = 0; y < 6; ++y)
              for (int x = 0; x < 40; ++x) b.set(p, x, y, m.rgb32 ? 0x00123456u + x : uint32_t(0x30 + x));
          DLDevice* d = make(b);
          setPaintMode(d, mode);
          colourAll(d, c);
          FillModel model(m, b);
          model.paintMode = mode;
          for (int i = 0; i < 4; ++i) model.colour[i] = c;
          auto inside = [](int x, int y) { return (x + y) % 3 != 0; };
          DLClip* clip = nullptr;
          if (clipBits) {
            clip = makeClip(&ctx_, 0, 0, 40, 6, inside);
            d->operations.DLPushClip(d, clip);
            model.clipBit = inside;
          }
          auto bit = [](int x, int y) { return (x * 7 + y * 3) % 5 < 2 ? 1 : 0; };
          TestBitmap bm(30, 5, bit);
          EXPECT_EQ(d->operations.DLFillMask(d, bm.ref(), 3, 0), 0);
          model.mask(3, 0, 30, 5, bit);
          const bool paper = c == (m.rgb32 ? 0xFF : 0x00);
          if (mode == 4 || (mode == 0 && !paper)) {
            // Under the default code only pixels under set bits change, to c.
            for (int y = 0; y < 5; ++y)
              for (int x = 3; x < 33; ++x) {
                if (bit(x - 3, y) && (!clipBits || inside(x, y))) {
                  EXPECT_EQ(b.at(0, x, y), m.rgb32 ? (uint32_t(c) << 24 | uint32_t(c) * 0x010101u) : c) << x << "," << y;
                }
              }
          }
          EXPECT_TRUE(sameContone(b, model, std::string("b8_") + m.name));
          if (clip) d->operations.DLPopClip(d);
          CoreRefRelease(d);
        }
}

TEST_F(Fill, FastPathsAndBoxMode) {
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    CBand b(m, 0, 0, 40, 4);
    for (size_t p = 0; p < b.planes.size(); ++p)
      for (int x = 0; x < 40; ++x) b.set(p, x, 0, m.rgb32 ? 0x00808080u : 0x80u);
    DLDevice* d = make(b);
    const std::string name = m.name;
    // Display-list code 0x88: full ink in the subtractive members, black in the additive.
    colourAll(d, 0x40);
    setRop(d, 0x88);
    auto bit = [](int x, int) { return x % 3 == 0 ? 1 : 0; };
    TestBitmap bm(33, 1, bit);
    EXPECT_EQ(d->operations.DLFillMask(d, bm.ref(), 2, 0), 0);
    for (int x = 0; x < 40; ++x) {
      const bool set = x >= 2 && x < 35 && bit(x - 2, 0);
      EXPECT_EQ(b.at(0, x, 0), set ? (m.rgb32 ? 0u : 0xFFu) : (m.rgb32 ? 0x00808080u : 0x80u)) << x;
    }
    // A black glyph in paint mode 4 (selection 6) without a clip bitmap: the
    // fast path named for the member, equal to the model.
    setRop(d, 0xB8);
    setPaintMode(d, 4);
    colourAll(d, m.rgb32 ? 0x00 : 0xFF);
    EXPECT_EQ(R(d)->selection, 6);
    EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), ("DLRender" + name + (m.rgb32 ? "FillMaskAndNot" : "FillMaskOr")).c_str());
    FillModel model(m, b);
    model.paintMode = 4;
    for (int i = 0; i < 4; ++i) model.colour[i] = m.rgb32 ? 0x00 : 0xFF;
    auto glyph = [](int x, int y) { return (x ^ y) & 1; };
    TestBitmap g(37, 3, glyph);
    spyOn(d);
    EXPECT_EQ(d->operations.DLFillMask(d, g.ref(), 1, 1), 0);
    EXPECT_EQ(gSpy.masks.size(), 0u) << "no kernel call";
    model.mask(1, 1, 37, 3, glyph);
    EXPECT_TRUE(sameContone(b, model, "glyph_" + name));
    // A white glyph: the other fast path.
    colourAll(d, m.rgb32 ? 0xFF : 0x00);
    EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), ("DLRender" + name + (m.rgb32 ? "FillMaskOr" : "FillMaskAndNot")).c_str());
    for (int i = 0; i < 4; ++i) model.colour[i] = m.rgb32 ? 0xFF : 0x00;
    EXPECT_EQ(d->operations.DLFillMask(d, g.ref(), 2, 1), 0);
    model.mask(2, 1, 37, 3, glyph);
    EXPECT_TRUE(sameContone(b, model, "white_glyph_" + name));
    // Selection 3 with a clip bitmap and a source-free code: the whole box
    // through the rectangle filler, set and clear bits alike.
    setPaintMode(d, 1);
    colourAll(d, 0x40);
    setRop(d, 0xF0);
    DLClip* clip = makeClip(&ctx_, 0, 0, 40, 4, [](int, int) { return 1; });
    d->operations.DLPushClip(d, clip);
    EXPECT_EQ(R(d)->selection, 3);
    TestBitmap sparse(5, 1, [](int x, int) { return x == 0; });
    EXPECT_EQ(d->operations.DLFillMask(d, sparse.ref(), 30, 3), 0);
    for (int x = 30; x < 35; ++x) EXPECT_EQ(b.at(0, x, 3), m.rgb32 ? 0x40404040u : 0x40u) << x;
    d->operations.DLPopClip(d);
    // A producer answering 0: 5, nothing drawn, released.
    TestBitmap prod(4, 1, [](int, int) { return 1; });
    prod.bm.fill = [](DLBitmap*, void*, int32_t) { return 0; };
    setPaintMode(d, 0);
    EXPECT_EQ(d->operations.DLFillMask(d, prod.ref(), 0, 2), 5);
    EXPECT_EQ(prod.refs(), 1);
    EXPECT_EQ(b.at(0, 0, 2), 0u);
    CoreRefRelease(d);
  }
  // A CMYK8 band of one unchanged plane drops the mask.
  CBand one(member("CMYK8"), 0, 0, 8, 1);
  one.ras.raster.planeCount = 1;
  one.ras.get()->planes[0].kind = DL_PLANE_K;
  DLDevice* d = make(one);
  ASSERT_NE(d, nullptr);
  d->operations.DLFillPage(d);
  R(d)->planes[0].mayChange = 0;
  TestBitmap bm(4, 1, [](int, int) { return 1; });
  spyOn(d);
  EXPECT_EQ(d->operations.DLFillMask(d, bm.ref(), 0, 0), 0);
  EXPECT_EQ(bm.refs(), 1);
  EXPECT_EQ(one.at(0, 0, 0), 0u);
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Independent oracle: random masks and rasters under random codes, colours,
// ramps, pattern tiles, clips and paint modes, replayed into each member and
// compared byte for byte with the fill model.

struct RandomRaster {
  std::unique_ptr<FImage> image;
  FillModel::Raster ras;
};

// Colour planes a raster may carry for a member: its own kinds, or K, or grey.
std::vector<DLPlaneKind> rasterKinds(const Member& m, std::mt19937& rng, DLColorFormat& format, int& bits) {
  const int pick = int(rng() % 4);
  if (m.rgb32) {
    if (pick == 0) {
      format = kFmtGrey8;
      bits = 8;
      return {DL_PLANE_GREY};
    }
    format = pick == 1 ? kFmtRGB24 : kFmtRGB32;
    bits = pick == 1 ? 24 : 32;
    return {DL_PLANE_RGB};
  }
  bits = 8;
  if (pick == 0) {
    format = kFmtK8;
    return {DL_PLANE_K};
  }
  if (pick == 1) {
    format = kFmtGrey8;
    return {DL_PLANE_GREY};
  }
  format = m.format;
  std::vector<DLPlaneKind> k = m.kinds;
  // Sometimes a plane is missing.
  if (k.size() > 1 && rng() % 3 == 0) k.erase(k.begin() + long(rng() % k.size()));
  return k;
}

RandomRaster randomRaster(const Member& m, const CBand& b, std::mt19937& rng) {
  RandomRaster rr;
  auto& ras = rr.ras;
  const int64_t W = 1 + rng() % 40, H = 1 + rng() % 12;
  ras.x = b.x - 12 + int64_t(rng() % uint32_t(b.w + 16));
  ras.y = b.y - 6 + int64_t(rng() % uint32_t(b.h + 8));
  ras.W = W;
  ras.H = H;
  std::vector<FPlane> planes;
  DLColorFormat format = kFmt1;
  const int kind = int(rng() % 6);  // 0 stencil, 1 one-bit, else eight-bit
  const uint32_t seed = rng();
  auto bitFn = [seed](int x, int y) { return uint32_t(((x * 131 + y * 71 + int(seed % 97)) * 2654435761u) >> 30 & 1); };
  auto byteFn = [seed](int x, int y) { return uint32_t((x * 37 + y * 101 + seed) * 2246822519u) >> 24; };
  auto wordFn = [seed](int x, int y) { return uint32_t((x * 37 + y * 101 + seed) * 2246822519u) ^ uint32_t(x * y); };
  if (kind == 1) {
    // 1-bit colour planes: device orientation, the same height, maybe stretched.
    const int w = rng() % 2 ? int(W) : int(1 + rng() % W);
    const DLPlaneKind k = m.rgb32 ? DL_PLANE_GREY : (rng() % 2 ? DL_PLANE_K : m.kinds[0]);
    planes.push_back({k, 1, w, int(H), bitFn});
    ras.oneBit = true;
  } else if (kind >= 2) {
    int bits = 8;
    const std::vector<DLPlaneKind> kinds = rasterKinds(m, rng, format, bits);
    ras.orientation = int(rng() % 4);
    const bool turned = ras.orientation & 1;
    // Integer scales or others, never larger than the box.
    auto extent = [&](int64_t box) {
      const int how = int(rng() % 3);
      if (how == 0) return int(box);
      if (how == 1 && box % 2 == 0) return int(box / 2);
      return int(1 + rng() % box);
    };
    const int along = extent(W), down = extent(H);
    const int w = turned ? down : along, h = turned ? along : down;
    for (DLPlaneKind k : kinds) planes.push_back({k, bits, w, h, bits >= 24 ? std::function<uint32_t(int, int)>(wordFn) : std::function<uint32_t(int, int)>(byteFn)});
  }
  if (kind == 0 || rng() % 2) {
    // The mask plane: the box's size, or stretched.
    const int mw = rng() % 3 ? int(W) : int(1 + rng() % W), mh = rng() % 3 ? int(H) : int(1 + rng() % H);
    planes.push_back({DL_PLANE_MASK, 1, mw, mh, [seed](int x, int y) { return uint32_t((x * 5 + y * 3 + seed) % 7 < 4); }});
  }
  rr.image = std::make_unique<FImage>(int(ras.x), int(ras.y), int(W), int(H), format, planes,
                                      uint32_t(ras.orientation) | (rng() % 2 ? 8u : 0u));
  for (size_t i = 0; i < rr.image->descs.size(); ++i) {
    const FPlane* p = &rr.image->descs[i];
    if (p->kind == DL_PLANE_MASK) ras.maskPlane = p;
    else ras.colour.push_back(p);
  }
  ras.planeCount = int(planes.size());
  return rr;
}

TEST_F(Fill, RandomMasksAndRastersEqualThePerPixelModel) {
  for (const Member& m : allContoneMembers()) {
    std::mt19937 rng(2024u + uint32_t(m.type));
    for (int round = 0; round < 60; ++round) {
      CBand b(m, 0, int(rng() % 40), 24 + int(rng() % 60), 6 + int(rng() % 10));
      for (size_t p = 0; p < b.planes.size(); ++p)
        for (int y = 0; y < b.h; ++y)
          for (int x = 0; x < b.w; ++x) b.set(p, b.x + x, b.y + y, m.rgb32 ? uint32_t(rng()) : uint32_t(rng() & 0xFF));
      DLDevice* d = make(b);
      ASSERT_NE(d, nullptr);
      FillModel model(m, b);
      DLClip* pushed = nullptr;
      std::string last, patternNote;
      // The patterns' tile rasters outlive the renderer, which reads them in place.
      std::vector<std::unique_ptr<Pat>> pats;
      for (int op = 0; op < 12; ++op) {
        const std::string what = std::string(m.name) + " round " + std::to_string(round) + " op " + std::to_string(op);
        // State changes.
        if (rng() % 3 == 0) {
          const int modes[4] = {0, 1, 3, 4};
          const int mode = modes[rng() % 4];
          setPaintMode(d, mode);
          model.paintMode = mode;
        }
        if (rng() % 2 == 0) {
          const uint8_t codes[] = {0xB8, 0xCC, 0xF0, 0x88, 0xEE, 0x66, 0xE2, 0x5A, 0x00, 0xFF, 0x22, 0xBB, 0x33};
          const uint8_t code = rng() % 3 ? codes[rng() % sizeof codes] : uint8_t(rng());
          setRop(d, code);
          model.rop = code;
        }
        if (rng() % 5 == 0) {
          // A pattern tile at a random origin, expanded, read in place, or as
          // the band's budget decides.
          const int w = 1 + int(rng() % 14), h = 1 + int(rng() % 7);
          const int step = rng() % 3 ? 0 : int(rng() % (3 * w)) - w;
          const int ox = int(rng() % 60) - 40, oy = int(rng() % 60) - 40;
          const bool coverage = rng() % 2;
          const auto kinds = randomTileKinds(m, rng, coverage);
          pats.push_back(std::make_unique<Pat>(&ctx_, w, h, step, m.format, kinds, rng, rng() & 1));
          const Pat* pat = pats.back().get();
          const int form = int(rng() % 3);
          if (form < 2) R(d)->tileBudget = R(d)->coverageBudget = form == 0 ? INT64_MAX : 0;
          d->operations.DLSetPatternOrigin(d, ox, oy);
          ASSERT_EQ(d->operations.DLSetPattern(d, pats.back()->give()), 0);
          model.ramp = false;
          model.dropPattern();
          model.pattern = [&m, pat, ox, oy](size_t i, int x, int y) { return patternPixel(m, *pat, i, x, y, ox, oy); };
          for (DLPlaneKind k : m.kinds) model.patternSolid.push_back(servingPlane(m, *pat, k) == nullptr);
          if (coverage) model.covered = [pat, ox, oy](int x, int y) { return pat->covered(x, y, ox, oy); };
          patternNote = " pattern " + std::to_string(w) + "x" + std::to_string(h) + " step " + std::to_string(step) +
                        " origin " + std::to_string(ox) + "," + std::to_string(oy) +
                        (form == 0 ? " expanded" : form == 1 ? " in place" : "") + (coverage ? " coverage" : "");
        } else if (rng() % 2 == 0) {
          model.dropPattern();
          patternNote.clear();
          uint8_t c[4];
          for (uint8_t& v : c) {
            const int k = int(rng() % 4);
            v = k == 0 ? 0 : k == 1 ? 0xFF : uint8_t(rng());
          }
          if (rng() % 4 == 0) {
            int32_t dx[4], dy[4];
            for (int i = 0; i < 4; ++i) {
              dx[i] = rng() % 2 ? int32_t(rng() % 0x40000) - 0x20000 : 0;
              dy[i] = int32_t(rng() % 0x20000) - 0x10000;
            }
            const int32_t x0 = int32_t(rng() % 40), y0 = b.y + int32_t(rng() % 8);
            d->operations.DLSetColorRamp(d, x0, y0, dx, dy, c);
            model.ramp = true;
            model.rx0 = x0;
            model.ry0 = y0;
            std::memcpy(model.rdx, dx, sizeof dx);
            std::memcpy(model.rdy, dy, sizeof dy);
          } else {
            d->operations.DLSetColor(d, c);
            model.ramp = false;
          }
          std::memcpy(model.colour, c, 4);
        }
        if (rng() % 6 == 0) {
          if (pushed) {
            d->operations.DLPopClip(d);
            pushed = nullptr;
            model.resetClip();
          } else {
            const int cx = b.x + int(rng() % 10), cy = b.y + int(rng() % 4);
            const int cw = 4 + int(rng() % uint32_t(b.w)), ch = 2 + int(rng() % uint32_t(b.h));
            const uint32_t cs = rng();
            std::function<int(int, int)> inside;
            if (rng() % 2) inside = [cs](int x, int y) { return int(((x * 3 + y * 5 + cs) % 11) < 7); };
            pushed = makeClip(&ctx_, cx, cy, cw, ch, inside);
            d->operations.DLPushClip(d, pushed);
            model.clipTo(cx, cy, cw, ch);
            model.clipBit = inside;
          }
        }
        // The fill.
        if (rng() % 3 == 0) {
          const int w = 1 + int(rng() % 45), h = 1 + int(rng() % 10);
          const int x = b.x - 10 + int(rng() % uint32_t(b.w + 12)), y = b.y - 4 + int(rng() % uint32_t(b.h + 6));
          const uint32_t seed = rng();
          auto bit = [seed](int i, int j) { return int(((i * 13 + j * 7 + seed) % 5) < 2); };
          TestBitmap bm(w, h, bit);
          EXPECT_EQ(d->operations.DLFillMask(d, bm.ref(), x, y), 0) << what;
          EXPECT_EQ(bm.refs(), 1);
          model.mask(x, y, w, h, bit);
          last = "mask " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
        } else {
          RandomRaster rr = randomRaster(m, b, rng);
          EXPECT_EQ(d->operations.DLFillRaster(d, rr.image->ref()), 0) << what;
          EXPECT_EQ(rr.image->refs(), 1);
          model.raster(rr.ras);
          last = "raster " + std::to_string(rr.ras.x) + "," + std::to_string(rr.ras.y) + " " + std::to_string(rr.ras.W) +
                 "x" + std::to_string(rr.ras.H) + " o" + std::to_string(rr.ras.orientation) + " planes " +
                 std::to_string(rr.ras.planeCount) + (rr.ras.maskPlane ? " mask" : "") + (rr.ras.oneBit ? " 1-bit" : "");
        }
        const ::testing::AssertionResult same = sameContone(b, model, what);
        EXPECT_TRUE(same) << slotName(d, DL_RENDER_NAME_MASK) << " " << slotName(d, DL_RENDER_NAME_RASTER) << " code "
                          << int(model.rop) << " mode " << model.paintMode << " colour " << int(model.colour[0]) << ","
                          << int(model.colour[1]) << "," << int(model.colour[2]) << "," << int(model.colour[3])
                          << (model.ramp ? " ramp" : "") << patternNote << (model.clipBit ? " clip bits" : "") << " "
                          << last;
        if (!same) break;
      }
      if (pushed) d->operations.DLPopClip(d);
      EXPECT_TRUE(b.guardsIntact());
      CoreRefRelease(d);
      if (HasFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------
// Pattern rows handed to the kernels.

struct SeekProbe {
  int calls = 0;
  int32_t answer = 1;
  uint32_t words[3] = {0x03020100u, 0x13121110u, 0x23222120u};
};
SeekProbe gSeek;
int32_t probeSeek(DLRenderPlane* pl, int32_t, int32_t, int32_t) {
  ++gSeek.calls;
  pl->tile.row = gSeek.words;
  pl->tile.phase = 2;
  pl->tile.period = 3;
  return gSeek.answer;
}
// Puts the probe's three-word row, read from word 2 on, in every plane.
void probePattern(DLDevice* d, int32_t answer) {
  gSeek = {};
  gSeek.answer = answer;
  for (int i = 0; i < R(d)->planeCount; ++i) {
    DLRenderPlane* pl = &R(d)->planes[i];
    pl->tile.seek = probeSeek;
    pl->tile.row = gSeek.words;
    pl->tile.phase = 2;
    pl->tile.period = 3;
  }
}

TEST_F(Fill, PatternRowsFetchedPerRowAndPlane) {
  CBand b(member("K8"), 0, 0, 32, 4);
  DLDevice* d = make(b);
  colourAll(d, 0x80);
  setRop(d, 0xF0);  // the pattern itself
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), "DLRenderK8FillRasterPatternClip");
  probePattern(d, 1);
  FImage box(0, 0, 16, 2, kFmt1, {maskPlane(16, 2, [](int, int) { return 1u; })});
  EXPECT_EQ(raster(d, box), 0);
  EXPECT_EQ(gSeek.calls, 2);
  const uint32_t want[4] = {gSeek.words[2], gSeek.words[0], gSeek.words[1], gSeek.words[2]};
  for (int w = 0; w < 4; ++w) EXPECT_EQ(b.planes[0][size_t(w)], want[w]) << w;
  // Under the default code a stencil copies the pattern's bytes under its set bits.
  setRop(d, 0xB8);
  probePattern(d, 1);
  CBand before = b;
  FImage st(0, 2, 16, 2, kFmt1, {maskPlane(16, 2, [](int x, int) { return uint32_t(x % 3 == 0); })});
  EXPECT_EQ(raster(d, st), 0);
  EXPECT_EQ(gSeek.calls, 2) << "once per row in the stencil case";
  const uint8_t* pat = reinterpret_cast<const uint8_t*>(gSeek.words);
  for (int x = 0; x < 16; ++x) {
    const uint8_t p = pat[((x / 4 + 2) % 3) * 4 + x % 4];
    for (int y = 2; y < 4; ++y) EXPECT_EQ(b.at(0, x, y), x % 3 == 0 ? p : before.at(0, x, y)) << x;
  }
  // The source case: once per row.
  probePattern(d, 0);
  FImage src(0, 0, 8, 3, kFmtK8, {kPlane(8, 3, [](int x, int) { return uint32_t(x * 30); })});
  EXPECT_EQ(raster(d, src), 0);
  EXPECT_EQ(gSeek.calls, 3);
  // The blank case of a code whose blank row uses the pattern: not again after 0.
  setRop(d, 0x96);
  probePattern(d, 0);
  FImage grey(0, 0, 8, 3, kFmtGrey8, {{DL_PLANE_GREY, 8, 8, 3, [](int, int) { return 9u; }}});
  EXPECT_EQ(raster(d, grey), 0);
  EXPECT_EQ(gSeek.calls, 1);
  probePattern(d, 1);
  FImage grey2(0, 0, 8, 3, kFmtGrey8, {{DL_PLANE_GREY, 8, 8, 3, [](int, int) { return 9u; }}});
  EXPECT_EQ(raster(d, grey2), 0);
  EXPECT_EQ(gSeek.calls, 3) << "while it answers 1";
  // An empty span calls no seek.
  probePattern(d, 1);
  FImage away(40, 0, 8, 3, kFmtK8, {kPlane(8, 3, [](int, int) { return 1u; })});
  EXPECT_EQ(raster(d, away), 0);
  EXPECT_EQ(gSeek.calls, 0);
  // A 1 x 1 raster at column 6: one WordMasked call under 0x00FF0000.
  setRop(d, 0xB8);
  probePattern(d, 1);
  spyOn(d);
  FImage one(6, 3, 1, 1, kFmtK8, {kPlane(1, 1, [](int, int) { return 0xFFu; })});
  EXPECT_EQ(raster(d, one), 0);
  ASSERT_EQ(gSpy.masks.size(), 1u);
  EXPECT_EQ(gSpy.masks[0], 0x00FF0000u);
  EXPECT_EQ(gSpy.dsts[0], &b.planes[0][size_t(3 * 8 + 1)]);
  for (int i = 0; i < R(d)->planeCount; ++i) R(d)->planes[i].tile.seek = nullptr;
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Mends.

TEST_F(Fill, MaskStretchedToABoxWiderThanTheRowBuffers) {
  // A box ten times the band's width with a mask a third of its width: the
  // stretched row lives in a box-wide row of its own.
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    CBand b(m, 0, 0, 40, 3);
    DLDevice* d = make(b);
    colourAll(d, 0x80);
    setRop(d, 0xF0);
    FillModel model(m, b);
    for (int i = 0; i < 4; ++i) model.colour[i] = 0x80;
    model.rop = 0xF0;
    auto bit = [](int x, int y) { return uint32_t((x + y) % 5 < 2); };
    FImage im(-200, 0, 400, 3, kFmt1, {maskPlane(133, 3, bit)});
    // The row buffers after the first hold nothing a solid colour needs: the
    // fill must leave them as they are.
    DLRender* r = R(d);
    for (int w = 0; w < r->rowWords; ++w) r->rowBuffers[1][w] = 0xC0FFEE00u + uint32_t(w);
    EXPECT_EQ(raster(d, im), 0);
    for (int w = 0; w < r->rowWords; ++w) EXPECT_EQ(r->rowBuffers[1][w], 0xC0FFEE00u + uint32_t(w)) << w;
    FillModel::Raster ras;
    ras.x = -200, ras.y = 0, ras.W = 400, ras.H = 3;
    ras.maskPlane = &im.descs[0];
    ras.planeCount = 1;
    model.raster(ras);
    EXPECT_TRUE(sameContone(b, model, std::string("wide_") + m.name));
    EXPECT_TRUE(b.guardsIntact());
    CoreRefRelease(d);
  }
}

TEST_F(Fill, PackedPixelsOfThreeBytesAreReadAtTheirSize) {
  // A 24-bit RGB plane whose data ends with its last pixel, stepped at 2x.
  CBand b(member("RGB8i32"), 0, 0, 16, 4);
  DLDevice* d = make(b);
  colourAll(d, 0x80);
  setRop(d, 0xCC);
  FImage im(0, 0, 8, 4, kFmtRGB24, {{DL_PLANE_RGB, 24, 4, 2, [](int x, int y) { return uint32_t(0xA1B2C3 + 0x10 * x + 0x1000 * y); }}});
  ASSERT_EQ(im.plane(0).rowBytes * 2, int(im.data[0].size()));
  EXPECT_EQ(raster(d, im), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(b.at(0, x, y), uint32_t(0xA1B2C3 + 0x10 * (x / 2) + 0x1000 * (y / 2))) << x << "," << y;
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Duality: each CMYK8 plane equals K8 fed that plane; CMY8 is the complement of
// the packed RGB member with the complementary colour and samples.

TEST_F(Fill, CmykPlanesEqualGreyBandsAndCmyComplementsRgb) {
  std::mt19937 rng(77);
  for (int round = 0; round < 20; ++round) {
    const uint8_t codes[] = {0xB8, 0xCC, 0x88, 0xEE, 0x66, 0xF0, 0xE2, 0x5A};
    const uint8_t code = codes[rng() % sizeof codes];
    uint8_t c[4];
    for (uint8_t& v : c) v = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
    const int mode = rng() % 2 ? 0 : 1;
    auto bit = [](int x, int y) { return uint32_t((x * 3 + y) % 4 < 2); };
    auto val = [&](int p) { return [p](int x, int y) { return uint32_t((x * 41 + y * 13 + p * 77) & 0xFF); }; };
    const int W = 19, H = 5, x0 = 3, y0 = 1;
    // CMYK8 against four K8 bands.
    CBand cmyk(member("CMYK8"), 0, 0, 32, 8);
    DLDevice* d = make(cmyk);
    setPaintMode(d, mode);
    d->operations.DLSetColor(d, c);
    setRop(d, code);
    const DLPlaneKind kinds[4] = {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K};
    std::vector<FPlane> planes;
    for (int p = 0; p < 4; ++p) planes.push_back({kinds[p], 8, W, H, val(p)});
    planes.push_back(maskPlane(W, H, bit));
    FImage im(x0, y0, W, H, kFmtCMYK8, planes, uint32_t(round % 4));
    EXPECT_EQ(raster(d, im), 0);
    TestBitmap glyph(11, 6, [](int x, int y) { return (x + 2 * y) % 3 == 0; });
    EXPECT_EQ(d->operations.DLFillMask(d, glyph.ref(), 9, 2), 0);
    for (int p = 0; p < 4; ++p) {
      CBand k(member("K8"), 0, 0, 32, 8);
      DLDevice* kd = make(k);
      setPaintMode(kd, mode);
      kd->operations.DLSetColor(kd, &c[p]);
      setRop(kd, code);
      FImage ki(x0, y0, W, H, kFmtK8, {{DL_PLANE_K, 8, W, H, val(p)}, maskPlane(W, H, bit)}, uint32_t(round % 4));
      EXPECT_EQ(raster(kd, ki), 0);
      EXPECT_EQ(kd->operations.DLFillMask(kd, glyph.ref(), 9, 2), 0);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(cmyk.at(size_t(p), x, y), k.at(0, x, y)) << round << " plane " << p;
      CoreRefRelease(kd);
    }
    CoreRefRelease(d);
    // CMY8 with (c, m, y) against the packed RGB member with the complements.
    CBand cmy(member("CMY8"), 0, 0, 32, 8);
    CBand rgb(member("RGB8i32"), 0, 0, 32, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 32; ++x) rgb.set(0, x, y, 0x00FFFFFFu);
    DLDevice* dc = make(cmy);
    DLDevice* dr = make(rgb);
    const uint8_t rc[3] = {uint8_t(255 - c[0]), uint8_t(255 - c[1]), uint8_t(255 - c[2])};
    for (DLDevice* dd : {dc, dr}) {
      setPaintMode(dd, mode);
      dd->operations.DLSetColor(dd, dd == dc ? c : rc);
      setRop(dd, code);
    }
    FImage ci(x0, y0, W, H, kFmtCMY8, {{DL_PLANE_C, 8, W, H, val(0)}, {DL_PLANE_M, 8, W, H, val(1)}, {DL_PLANE_Y, 8, W, H, val(2)}, maskPlane(W, H, bit)}, uint32_t(round % 4));
    FImage ri(x0, y0, W, H, kFmtRGB32, {{DL_PLANE_RGB, 32, W, H, [&](int x, int y) {
                                            return (255 - val(0)(x, y)) << 16 | (255 - val(1)(x, y)) << 8 | (255 - val(2)(x, y));
                                          }}, maskPlane(W, H, bit)}, uint32_t(round % 4));
    EXPECT_EQ(raster(dc, ci), 0);
    EXPECT_EQ(raster(dr, ri), 0);
    EXPECT_EQ(dc->operations.DLFillMask(dc, glyph.ref(), 9, 2), 0);
    EXPECT_EQ(dr->operations.DLFillMask(dr, glyph.ref(), 9, 2), 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 32; ++x) {
        const uint32_t px = rgb.at(0, x, y);
        ASSERT_EQ(cmy.at(0, x, y), 255 - ((px >> 16) & 0xFF)) << round << " at " << x << "," << y;
        ASSERT_EQ(cmy.at(1, x, y), 255 - ((px >> 8) & 0xFF)) << round;
        ASSERT_EQ(cmy.at(2, x, y), 255 - (px & 0xFF)) << round;
      }
    // The planar RGB member's planes against the packed member's red, green
    // and blue bytes, both fed the packed band's pixels and the same fills.
    CBand planar(member("RGB8"), 0, 0, 32, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 32; ++x)
        for (int p = 0; p < 3; ++p) planar.set(size_t(p), x, y, 0xFFu);
    CBand packed(member("RGB8i32"), 0, 0, 32, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 32; ++x) packed.set(0, x, y, 0x00FFFFFFu);
    DLDevice* dp = make(planar);
    DLDevice* dk = make(packed);
    for (DLDevice* dd : {dp, dk}) {
      setPaintMode(dd, mode);
      dd->operations.DLSetColor(dd, rc);
      setRop(dd, code);
    }
    FImage pi(x0, y0, W, H, kFmtRGB8, {{DL_PLANE_R, 8, W, H, val(0)}, {DL_PLANE_G, 8, W, H, val(1)}, {DL_PLANE_B, 8, W, H, val(2)}, maskPlane(W, H, bit)}, uint32_t(round % 4));
    FImage ki2(x0, y0, W, H, kFmtRGB32, {{DL_PLANE_RGB, 32, W, H, [&](int x, int y) {
                                             return val(0)(x, y) << 16 | val(1)(x, y) << 8 | val(2)(x, y);
                                           }}, maskPlane(W, H, bit)}, uint32_t(round % 4));
    FImage grey(x0 + 3, y0 + 1, 9, 4, kFmtGrey8, {{DL_PLANE_GREY, 8, 9, 4, val(3)}});
    EXPECT_EQ(raster(dp, pi), 0);
    EXPECT_EQ(raster(dk, ki2), 0);
    EXPECT_EQ(raster(dp, grey), 0);
    EXPECT_EQ(raster(dk, grey), 0);
    EXPECT_EQ(dp->operations.DLFillMask(dp, glyph.ref(), 9, 2), 0);
    EXPECT_EQ(dk->operations.DLFillMask(dk, glyph.ref(), 9, 2), 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 32; ++x) {
        const uint32_t px = packed.at(0, x, y);
        ASSERT_EQ(planar.at(0, x, y), (px >> 16) & 0xFF) << round << " red at " << x << "," << y;
        ASSERT_EQ(planar.at(1, x, y), (px >> 8) & 0xFF) << round << " green";
        ASSERT_EQ(planar.at(2, x, y), px & 0xFF) << round << " blue";
      }
    CoreRefRelease(dp);
    CoreRefRelease(dk);
    CoreRefRelease(dc);
    CoreRefRelease(dr);
  }
}

// ---------------------------------------------------------------------------
// Against ImageMagick: an 8-bit grey raster into K8 and a PPM into the packed
// RGB member, at 2x and 3x in each orientation, equal -rotate then -sample.

struct Pnm {
  int w = 0, h = 0, channels = 1;
  std::vector<uint8_t> px;
};
bool readPnm(const std::string& path, Pnm& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char magic[3] = {};
  int maxval = 0;
  const bool ok = std::fscanf(f, "%2s %d %d %d", magic, &out.w, &out.h, &maxval) == 4 && maxval == 255 &&
                  (magic[1] == '5' || magic[1] == '6');
  if (ok) {
    std::fgetc(f);
    out.channels = magic[1] == '6' ? 3 : 1;
    out.px.resize(size_t(out.w) * out.h * out.channels);
    const size_t got = std::fread(out.px.data(), 1, out.px.size(), f);
    std::fclose(f);
    return got == out.px.size();
  }
  std::fclose(f);
  return false;
}
void writePnm(const std::string& path, const Pnm& p) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fprintf(f, "P%d\n%d %d\n255\n", p.channels == 3 ? 6 : 5, p.w, p.h);
  std::fwrite(p.px.data(), 1, p.px.size(), f);
  std::fclose(f);
}

TEST_F(Fill, TurnedAndScaledRastersEqualImageMagick) {
  KESH_NEED_TOOL(kesh_test::OnPath("convert"), "ImageMagick convert");
  std::mt19937 rng(5);
  const std::string dir = ::testing::TempDir();
  for (int channels : {1, 3}) {
    Pnm src;
    src.w = 7, src.h = 5, src.channels = channels;
    src.px.resize(size_t(src.w) * src.h * channels);
    for (uint8_t& v : src.px) v = uint8_t(rng());
    const std::string in = dir + "cf_src" + std::to_string(channels) + (channels == 3 ? ".ppm" : ".pgm");
    writePnm(in, src);
    for (int o = 0; o < 4; ++o)
      for (int k : {2, 3}) {
        SCOPED_TRACE("channels " + std::to_string(channels) + " orientation " + std::to_string(o) + " scale " +
                     std::to_string(k));
        const int W = (o & 1 ? src.h : src.w) * k, H = (o & 1 ? src.w : src.h) * k;
        const char* rot[4] = {"0", "270", "180", "90"};
        const std::string out = dir + "cf_want" + (channels == 3 ? ".ppm" : ".pgm");
        const std::string cmd = "convert " + in + " -rotate " + rot[o] + " -sample " + std::to_string(W) + "x" +
                                std::to_string(H) + "! " + out;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        Pnm want;
        ASSERT_TRUE(readPnm(out, want));
        ASSERT_EQ(want.w, W);
        ASSERT_EQ(want.h, H);
        const Member& m = member(channels == 3 ? "RGB8i32" : "K8");
        auto at = [&](int x, int y) {
          const uint8_t* p = &src.px[(size_t(y) * src.w + x) * channels];
          return channels == 3 ? uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2] : uint32_t(p[0]);
        };
        // Colour goes in twice: as 32-bit device words, and as a 24-bit plane
        // holding the PPM's own bytes (R, G, B), as an image's samples come.
        for (int bits : channels == 3 ? std::vector<int>{32, 24} : std::vector<int>{8}) {
          SCOPED_TRACE("bits " + std::to_string(bits));
          CBand b(m, 0, 0, 24, 24);
          DLDevice* d = make(b);
          colourAll(d, 0x80);
          setRop(d, 0xCC);
          const DLColorFormat f = bits == 32 ? kFmtRGB32 : bits == 24 ? kFmtRGB24 : kFmtK8;
          FImage im(1, 2, W, H, f, {{channels == 3 ? DL_PLANE_RGB : DL_PLANE_K, bits, src.w, src.h, at}},
                    uint32_t(o));
          if (bits == 24) {
            const DLRasterPlane& p = im.plane(0);
            for (int y = 0; y < src.h; ++y)
              std::memcpy(static_cast<uint8_t*>(p.data) + size_t(y) * p.rowBytes, &src.px[size_t(y) * src.w * 3],
                          size_t(src.w) * 3);
          }
          EXPECT_EQ(raster(d, im), 0);
          for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
              const uint32_t got = b.at(0, 1 + x, 2 + y);
              const uint8_t* w = &want.px[(size_t(y) * W + x) * channels];
              const uint32_t expect = channels == 3 ? uint32_t(w[0]) << 16 | uint32_t(w[1]) << 8 | w[2] : w[0];
              ASSERT_EQ(got & (channels == 3 ? 0xFFFFFFu : 0xFFu), expect) << x << "," << y;
            }
          CoreRefRelease(d);
        }
      }
  }
}

// The family's one rule for mask planes: a kind-20 plane without data is no
// mask in the 1-bit members too, whatever fetch routine it has.
TEST_F(Fill, OneBitMembersTakeAMaskPlaneWithoutDataAsNone) {
  Band band(0, 0, 64, 2);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  setRop(d, 0xF0);
  FImage im(8, 1, 8, 1, kFmt1, {maskPlane(8, 1, [](int, int) { return 0u; })});
  im.plane(0).data = nullptr;
  im.plane(0).fetch = failingFetch;
  EXPECT_EQ(raster(d, im), 0) << "the fetch routine is not called";
  for (int x = 0; x < 64; ++x) EXPECT_EQ(band.at(x, 1), x >= 8 && x < 16 ? 1 : 0) << x;
  EXPECT_EQ(im.refs(), 1);
  CoreRefRelease(d);
}

// Sources of 2, 4 or 16 bits per component are refused before anything is
// drawn or forwarded.
TEST_F(Fill, SourcesOfOtherDepthsAnswer13) {
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    CBand b(m, 0, 0, 16, 2, true);
    DLDevice* d = make(b);
    colourAll(d, 0x80);
    setRop(d, 0xCC);
    for (DLColorFormat f : {DLColorFormat(0x1C1), DLColorFormat(0x1C3), DLColorFormat(0x3CF)}) {
      FImage im(0, 0, 8, 2, f, {kPlane(8, 2, [](int, int) { return 0x55u; }), maskPlane(8, 2, [](int, int) { return 1u; })});
      EXPECT_EQ(raster(d, im), DL_BAD_ARGUMENT) << std::hex << f;
      EXPECT_EQ(im.refs(), 1);
    }
    for (uint32_t w : b.coverage) EXPECT_EQ(w, 0u) << "nothing forwarded";
    for (size_t p = 0; p < b.planes.size(); ++p) EXPECT_EQ(b.at(p, 0, 0), 0u);
    CoreRefRelease(d);
  }
}

}  // namespace
