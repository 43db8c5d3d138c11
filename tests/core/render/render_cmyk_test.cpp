// Mask fillers of every 1-bit member against the per-pixel model, and the CMY
// and CMYK members: colour and screens by plane kind, the one-plane skip,
// patterns per separation and the K rule.
#include <gtest/gtest.h>

#include <random>

#include "core/dl/dlbuild.h"
#include "core/render/dlrender.h"
#include "tests/core/render/render_fixture.h"

using namespace rt;

namespace {

// Compares 1-bit mask fills with a slow per-pixel model, then checks how the members choose colour
// bytes, screens and pattern planes. The large test starts band and model from the same random
// words, applies the same clip, state and bitmaps to both, and compares them plane by plane. The
// other tests make one call at a time and read the pixels, the plane records or the name of the
// chosen fill routine. Many also count references, since each object passed to a device arrives
// with a reference that the device must give back.
struct Member {
  const char* name;
  DLColorFormat format;
  // In the same order as the colour bytes, so the plane index also picks the byte.
  std::vector<DLPlaneKind> kinds;
  // How many colour bytes the member reads. Bytes after these must not count as ink.
  int bytes;
};
// The names are built into the expected routine names, and the ramp test takes entries 1 and 2 by
// index, so the order matters.
const Member kMembers[] = {
    {"K1", 0, {DL_PLANE_K}, 1},
    {"CMY1", 0x20000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y}, 3},
    {"CMYK1", 0x30000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}, 4},
};

// The cast holds only while the DLDevice lies at the very start of the DLRender record.
DLRender* rec(DLDevice* d) { return reinterpret_cast<DLRender*>(d); }
// The vector must hold at least as many bytes as the member reads, since only its pointer is
// passed on.
void setColours(DLDevice* d, std::vector<uint8_t> c) { d->operations.DLSetColor(d, c.data()); }

// Image of one plane of a band.
Image planeImage(const PlaneBand& b, size_t plane) {
  // The image keeps the band's page position, so it can be compared with a model that uses the
  // same coordinates.
  Image im(b.x, b.y, b.w, b.h);
  for (int j = 0; j < b.h; ++j)
    for (int i = 0; i < b.w; ++i) im.at(b.x + i, b.y + j) = uint8_t(b.at(plane, b.x + i, b.y + j));
  return im;
}

class Render1Colour : public RenderTest {};

// ---------------------------------------------------------------------------
// Masks against the model, every member through one table.

TEST_F(Render1Colour, MaskFormsMatchTheModel) {
  const uint8_t rops[] = {0xB8, 0xCC, 0x66, 0x88, 0x22, 0xEE, 0x00, 0xAA, 0x5A, 0xF0, 0x33, 0xE2, 0x1D};
  // With the grey member only the first byte of each row counts, so the last row is without ink
  // for K1 but has ink for the other two.
  const std::vector<std::vector<uint8_t>> colours = {{0, 0, 0, 0}, {255, 255, 255, 255}, {255, 0, 200, 0},
                                                     {0, 130, 0, 255}};
  const int modes[] = {0, 4, 3, 1};
  std::mt19937 rng(11);
  int caseNo = 0;
  for (const Member& mem : kMembers)
    for (uint8_t rop : rops)
      for (const auto& colour : colours)
        for (int mode : modes)
          for (int clip = 0; clip < 3; ++clip) {
            bool anyInk = false;
            // Ink is judged over the bytes this member reads and for all planes together.
            for (int i = 0; i < mem.bytes; ++i) anyInk |= colour[i] != 0;
            if (mode == 1 && !anyInk) continue;  // no-ink paint mode 1 is the area rule, tested with the K1 fills
            ++caseNo;
            // The band covers page rows 64 to 103, so a routine that mixes up page rows and band
            // rows is caught.
            PlaneBand band(0, 64, 100, 40, mem.format, mem.kinds);
            for (auto& p : band.planes)
              for (size_t i = 0; i + 1 < p.size(); ++i) p[i] = rng();
            // One model per plane, started from that plane's random words. Raster operations that
            // read the destination then have something to work on.
            std::vector<Model> models;
            for (size_t pi = 0; pi < mem.kinds.size(); ++pi) {
              Band one(0, 64, 100, 40);
              // The last word is a guard, which is not part of the picture and is checked on its
              // own at the end.
              std::copy(band.planes[pi].begin(), band.planes[pi].end() - 1, one.bits.begin());
              Model m(one);
              m.rop = rop;
              m.paintMode = mode;
              m.colour = colour[mem.bytes == 1 ? 0 : pi];
              // A plane whose own byte is 0 still learns that another plane has ink, because the
              // paint mode rules depend on the whole colour.
              m.anyInk = anyInk;
              models.push_back(m);
            }
            DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
            ASSERT_NE(d, nullptr) << mem.name;
            auto inside = [](int x, int y) { return ((x / 3) + (y / 2)) % 3 != 0; };
            // Clip 0 is none, 1 a plain box and 2 a box with a bit raster. Each model gets the
            // same limits as the device.
            if (clip == 1) {
              d->operations.DLPushClip(d, makeClip(&ctx_, 9, 70, 61, 25));
              for (auto& m : models) m.clipTo(9, 70, 61, 25);
            } else if (clip == 2) {
              d->operations.DLPushClip(d, makeClip(&ctx_, 5, 66, 90, 30, inside));
              for (auto& m : models) {
                m.clipTo(5, 66, 90, 30);
                m.clipBit = inside;
              }
            }
            setColours(d, colour);
            setRop(d, rop);
            setPaintMode(d, mode);
            // Bitmaps at changing bit offsets, one wider than a word, one left of the band.
            struct Placed {
              int x, y, w, h;
            };
            // Moves on by one from case to case, so the bitmaps start at every bit position of a
            // word in turn.
            const int off = caseNo % 32;
            // The 45-pixel bitmap is wider than a word and the third starts left of the band. The
            // fourth runs to row 109, past the last row at 103, and the last starts at row 60,
            // above the first row at 64.
            const Placed placed[] = {{off, 66, 9, 4},       {off + 33, 71, 45, 6}, {-40 + off, 80, 60, 5},
                                     {70 + off % 7, 90, 40, 20}, {off + 2, 100, 1, 1},  {50, 60, 20, 7}};
            for (const Placed& p : placed) {
              auto bit = [&](int i, int j) { return ((i * 7 + j * 5 + off) % 11) < 6; };
              TestBitmap tb(p.w, p.h, bit);
              EXPECT_EQ(d->operations.DLFillMask(d, tb.ref(), p.x, p.y), 0);
              EXPECT_EQ(tb.refs(), 1) << "the bitmap reference is released";
              // The models draw in the same order as the device, since with codes such as 0x66 the
              // result depends on what is already there.
              for (auto& m : models) m.mask(p.x, p.y, p.w, p.h, bit);
            }
            const std::string name = std::string(mem.name) + "_rop" + std::to_string(rop) + "_c" +
                                     std::to_string(colour[0]) + "_" + std::to_string(colour[1]) + "_m" +
                                     std::to_string(mode) + "_clip" + std::to_string(clip);
            // Compared after all six bitmaps. On a mismatch the message names the fill routine
            // that was chosen.
            for (size_t pi = 0; pi < mem.kinds.size(); ++pi)
              ASSERT_TRUE(sameImage(planeImage(band, pi), models[pi].im, name + "_plane" + std::to_string(pi)))
                  << rec(d)->slotNames[DL_RENDER_NAME_MASK];
            // Shows that no fill wrote past the end of a plane.
            ASSERT_TRUE(band.guardsIntact());
            CoreRefRelease(d);
          }
}

TEST_F(Render1Colour, NamedMaskCases) {
  for (const Member& mem : kMembers) {
    SCOPED_TRACE(mem.name);
    PlaneBand band(0, 0, 128, 16, mem.format, mem.kinds);
    DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
    ASSERT_NE(d, nullptr);
    TestBitmap tb(10, 3, [](int i, int j) { return (i + j) % 3 != 0; });
    // Full ink, default ROP: exactly the 1 bits, in word 1 of rows 0..2.
    setColours(d, {255, 255, 255, 255});
    // Full ink under the default operation can only add bits, so the mask is simply ORed in.
    EXPECT_STREQ(rec(d)->slotNames[DL_RENDER_NAME_MASK], (std::string("DLRender") + mem.name + "FillMaskOr").c_str());
    // At x = 35 the bitmap starts at bit 3 of the second word of the row, so its bits have to be
    // shifted.
    EXPECT_EQ(d->operations.DLFillMask(d, tb.ref(), 35, 0), 0);
    for (size_t pi = 0; pi < mem.kinds.size(); ++pi)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 128; ++x)
          ASSERT_EQ(band.at(pi, x, y), (x >= 35 && x < 45 && y < 3 && (x - 35 + y) % 3 != 0) ? 1 : 0) << x << "," << y;
    // No ink under paint mode 4: the same bits cleared.
    for (auto& p : band.planes) std::fill(p.begin(), p.end() - 1, ~0u);
    // Mode 4 paints an ink-free colour as well. The planes were filled with ones just before, so
    // cleared bits can be seen.
    setPaintMode(d, 4);
    setColours(d, {0, 0, 0, 0});
    EXPECT_STREQ(rec(d)->slotNames[DL_RENDER_NAME_MASK],
                 (std::string("DLRender") + mem.name + "FillMaskAndNot").c_str());
    EXPECT_EQ(d->operations.DLFillMask(d, tb.ref(), 35, 0), 0);
    for (size_t pi = 0; pi < mem.kinds.size(); ++pi)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 128; ++x)
          ASSERT_EQ(band.at(pi, x, y), (x >= 35 && x < 45 && y < 3 && (x - 35 + y) % 3 != 0) ? 0 : 1);
    // A bitmap 40 px left of the clip box starts at its 41st column.
    for (auto& p : band.planes) std::fill(p.begin(), p.end() - 1, 0u);
    setPaintMode(d, 0);
    setColours(d, {255, 255, 255, 255});
    // Fifty columns placed at -40 leave columns 40 to 49 on pixels 0 to 9, so the odd pixels are
    // inked and the rest of the row stays empty.
    TestBitmap wide(50, 2, [](int i, int) { return i % 2; });
    EXPECT_EQ(d->operations.DLFillMask(d, wide.ref(), -40, 5), 0);
    for (int x = 0; x < 128; ++x) EXPECT_EQ(band.at(0, x, 5), x < 10 ? (x + 40) % 2 : 0) << x;
    // Width 0 draws nothing and returns 0; the bitmap is released.
    TestBitmap empty(0, 3, [](int, int) { return 1; });
    // An empty bitmap counts as success and must still give up its reference.
    EXPECT_EQ(d->operations.DLFillMask(d, empty.ref(), 3, 3), 0);
    EXPECT_EQ(empty.refs(), 1);
    // Paint mode 3 with a source-independent code paints the whole box.
    setPaintMode(d, 3);
    // 0xF0 ignores the source, so in mode 3 the single set column does not matter and pixels 80 to
    // 86 are all painted. The loop below also looks at the pixels on either side of the box.
    setRop(d, 0xF0);
    TestBitmap sparse(7, 2, [](int i, int) { return i == 3; });
    EXPECT_EQ(d->operations.DLFillMask(d, sparse.ref(), 80, 10), 0);
    for (int y = 10; y < 12; ++y)
      for (int x = 78; x < 90; ++x) EXPECT_EQ(band.at(0, x, y), x >= 80 && x < 87 ? 1 : 0) << x;
    CoreRefRelease(d);
    // Counts of 1 after the device is gone mean that it kept no reference to the bitmaps.
    EXPECT_EQ(tb.refs(), 1);
    EXPECT_EQ(wide.refs(), 1);
    EXPECT_EQ(sparse.refs(), 1);
  }
}

// ---------------------------------------------------------------------------
// The one-plane skip of the CMYK member.

TEST_F(Render1Colour, OnePlaneSkipFollowsTheErasedValue) {
  // A CMYK band holding a single K plane. For such a band the device may leave out a fill that
  // would only repeat the value the plane was erased to.
  PlaneBand band(0, 0, 64, 8, 0x30000, {DL_PLANE_K});
  DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->type, DL_DEVICE_CMYK1);
  DLRender* r = rec(d);
  // Filling the page records the erased value and clears mayChange, and from then on a fill in the
  // same value can be skipped.
  d->operations.DLFillPage(d);  // colour (0, 0, 0, 0): erased to 0x00
  EXPECT_EQ(r->planes[0].erasedValue, 0);
  EXPECT_EQ(r->planes[0].mayChange, 0);
  // Paint mode 4 would write zeros: garbage left in the plane shows a skipped fill.
  setPaintMode(d, 4);
  // Writes a bit pattern into the plane behind the device's back, then runs a span, a rectangle, a
  // trapezoid and a mask. It returns true only if no word changed, so one fill that is not skipped
  // is enough for false.
  auto fillsSkip = [&](std::vector<uint8_t> colour) {
    setColours(d, colour);
    // Set after the colour and without a device call, so the device's record of the erase is not
    // disturbed.
    std::fill(band.planes[0].begin(), band.planes[0].end() - 1, 0x0F0F0F0Fu);
    TestBitmap tb(8, 2, [](int, int) { return 1; });
    EXPECT_EQ(d->operations.DLFillSpan(d, 1, 0, 63), 0);
    EXPECT_EQ(d->operations.DLFillRect(d, 0, 2, 63, 3), 0);
    EXPECT_EQ(d->operations.DLFillTrapezoids(d, 4, 0, 63, 2, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(d->operations.DLFillMask(d, tb.ref(), 0, 6), 0);
    EXPECT_EQ(tb.refs(), 1) << "a skipped mask is released";
    for (size_t i = 0; i + 1 < band.planes[0].size(); ++i)
      if (band.planes[0][i] != 0x0F0F0F0Fu) return false;
    return true;
  };
  EXPECT_TRUE(fillsSkip({0, 0, 0, 0}));
  // Only the cyan byte differs, and this band has no cyan plane. K is still 0, the erased value.
  EXPECT_TRUE(fillsSkip({255, 0, 0, 0}));
  // K = 128 has its top bit set and paints solid. The fill goes ahead and the plane counts as
  // changed from here on.
  EXPECT_FALSE(fillsSkip({0, 0, 0, 128}));
  EXPECT_EQ(r->planes[0].mayChange, 1);
  setColours(d, {0, 0, 0, 0});
  // A new uniform erase brings the skip back.
  d->operations.DLFillPage(d);
  EXPECT_EQ(r->planes[0].mayChange, 0);
  EXPECT_TRUE(fillsSkip({0, 0, 0, 0}));
  // Any ROP other than 0xB8 stops skipping until the next uniform erase.
  setRop(d, 0x55);
  // Going back to the usual code is not enough, because the device remembers that another one was
  // set.
  setRop(d, 0xB8);
  EXPECT_FALSE(fillsSkip({255, 0, 0, 0}));
  setColours(d, {0, 0, 0, 255});
  d->operations.DLFillPage(d);  // erased to 0xFF
  EXPECT_EQ(r->planes[0].erasedValue, 0xFF);
  // The skip works for full ink too, as long as the colour matches the erased 0xFF.
  EXPECT_TRUE(fillsSkip({0, 0, 0, 255}));
  // At 1 bit, 64 pixels are 8 bytes a row, and 8 rows make 64 bytes.
  EXPECT_EQ(d->operations.DLQueryStats(d, 7), 64 / 8 * 8);
  CoreRefRelease(d);

  // Four planes never skip.
  PlaneBand four(0, 0, 64, 8, 0x30000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K});
  d = DLRenderCreate(state(), four.ras.get(), 0);
  d->operations.DLFillPage(d);
  setPaintMode(d, 4);
  // The colour is still 0 and equals the erased value, yet the span has to clear these ones,
  // because the band has four planes.
  std::fill(four.planes[3].begin(), four.planes[3].end() - 1, ~0u);
  d->operations.DLFillSpan(d, 0, 0, 63);
  EXPECT_EQ(four.planes[3][0], 0u);
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Colours and screens by plane kind.

TEST_F(Render1Colour, ScreensAndColourBytesByPlaneKind) {
  // Three screens with equal contents but separate objects, so comparing pointers shows which one
  // a plane was given.
  ScreenHolder s1(4, 4, bayer4()), s2(4, 4, bayer4()), s3(4, 4, bayer4());
  DLScreen* all[3] = {s1.get(), s2.get(), s3.get()};
  struct Case {
    DLColorFormat format;
    int count;
    // Screens are dealt out in turn: C, M, Y and K count as 0 to 3, taken modulo the number of
    // screens. With two screens K gets 3 mod 2 = 1, with three it gets 0.
    std::vector<int> want;  // screen index per plane C, M, Y(, K)
  };
  const Case cases[] = {
      {0x30000, 1, {0, 0, 0, 0}}, {0x30000, 2, {0, 1, 0, 1}}, {0x30000, 3, {0, 1, 2, 0}},
      {0x20000, 1, {0, 0, 0}},    {0x20000, 2, {0, 1, 0}},    {0x20000, 3, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<DLPlaneKind> kinds = {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y};
    if (c.format == 0x30000) kinds.push_back(DL_PLANE_K);
    // Placed last, so its index is the length of the list of expected screens.
    kinds.push_back(DL_PLANE_R);  // another kind: first colour byte, no screen
    PlaneBand band(0, 0, 32, 4, c.format, kinds);
    DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
    ASSERT_NE(d, nullptr);
    DLScreen* passed[3];
    for (int i = 0; i < c.count; ++i) {
      passed[i] = all[i];
      // The device receives a reference for each screen passed. The final counts of 1 show that
      // all of them came back.
      CoreRefAddRef(all[i]);
    }
    d->operations.DLSetScreens(d, c.count, passed);
    DLRender* r = rec(d);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(r->planes[i].screen, all[c.want[i]]) << i;
    EXPECT_EQ(r->planes[c.want.size()].screen, nullptr);
    // The other kind takes the first byte, solid by bit 7.
    setColours(d, {200, 0, 0, 0});
    EXPECT_EQ(r->planes[c.want.size()].tile.seek, nullptr);
    // 200 has bit 7 set, so the plane is solid ink and has no row routine.
    EXPECT_EQ(r->planes[c.want.size()].tile.solid, ~0u);
    CoreRefRelease(d);
  }
  EXPECT_EQ(s1.refs(), 1);
  EXPECT_EQ(s2.refs(), 1);
  EXPECT_EQ(s3.refs(), 1);
}

TEST_F(Render1Colour, CmyColourStates) {
  PlaneBand band(0, 0, 32, 4, 0x20000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y});
  DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, DL_DEVICE_CMY1);
  DLRender* r = rec(d);
  setColours(d, {0, 0, 0});
  // State 1 means that no plane has ink and 2 that all are full. Mixed colours give 0, and hasInk
  // is 1 as soon as one byte is not 0.
  EXPECT_EQ(r->colourState, 1);
  EXPECT_EQ(r->hasInk, 0);
  setColours(d, {255, 255, 255});
  EXPECT_EQ(r->colourState, 2);
  setColours(d, {255, 0, 0});
  EXPECT_EQ(r->colourState, 0);
  EXPECT_EQ(r->hasInk, 1);
  CoreRefRelease(d);
}

// A colour with equal C, M and Y under one shared screen must give in every plane the same bits as
// the grey device gives for that value.
TEST_F(Render1Colour, CmyGreyEqualsTheGreyMember) {
  for (int c : {0, 40, 128, 200, 255}) {
    ScreenHolder sh(4, 4, bayer4());
    Band grey(0, 0, 70, 12);
    PlaneBand cmy(0, 0, 70, 12, 0x20000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y});
    DLDevice* k = DLRenderCreate(state(), &grey.ras.raster, 0);
    DLDevice* d = DLRenderCreate(state(), cmy.ras.get(), 0);
    DLScreen* one = sh.ref();
    k->operations.DLSetScreens(k, 1, &one);
    // Each device uses up one reference, so a second one is taken for the second device.
    one = sh.ref();
    d->operations.DLSetScreens(d, 1, &one);
    setColour(k, uint8_t(c));
    setColours(d, {uint8_t(c), uint8_t(c), uint8_t(c)});
    TestBitmap tb(20, 5, [](int i, int j) { return (i ^ j) & 1; });
    for (DLDevice* dev : {k, d}) {
      dev->operations.DLFillRect(dev, 3, 1, 60, 6);
      dev->operations.DLFillSpan(dev, 8, 10, 50);
      // Set after the rectangle and the span. The mask then inverts pixels of the rectangle's last
      // row, row 6, and also paints below it.
      setRop(dev, 0x66);
      dev->operations.DLFillMask(dev, tb.ref(), 33, 6);
    }
    for (size_t p = 0; p < 3; ++p) EXPECT_TRUE(sameImage(planeImage(cmy, p), Image::of(grey), "cmygrey"));
    CoreRefRelease(k);
    CoreRefRelease(d);
  }
}

// A ramp call carries base and steps for each component, and only planes whose steps are not 0
// need the ramp routine. The others must be set up as flat colours.
TEST_F(Render1Colour, RampWithStepsOnlyForMagenta) {
  ScreenHolder sh(4, 4, bayer4());
  for (const Member& mem : {kMembers[1], kMembers[2]}) {
    PlaneBand band(0, 0, 64, 4, mem.format, mem.kinds);
    DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
    // Index 1 is magenta. It rises by 0.5 a pixel and 1/256 a row, and the other entries have no
    // steps. The CMY member reads the first three.
    const int32_t dx[4] = {0, 0x8000, 0, 0}, dy[4] = {0, 0x100, 0, 0};
    const uint8_t base[4] = {200, 10, 0, 255};
    d->operations.DLSetColorRamp(d, 3, 4, dx, dy, base);
    // The first round looks at the ramp as it was set, the second at the ramp as the device
    // rebuilt it after the screen change.
    for (int round = 0; round < 2; ++round) {
      DLRender* r = rec(d);
      for (int i = 0; i < r->planeCount; ++i) {
        // The plane is found by its kind, not by its index in the band.
        const bool ramp = r->planes[i].plane.kind == DL_PLANE_M;
        EXPECT_EQ(r->planes[i].tile.seek == DLRenderRampRow1, ramp) << mem.name << " plane " << i;
        if (ramp) {
          EXPECT_EQ(r->planes[i].tile.rampDx[0], 0x8000);
        }
      }
      EXPECT_EQ(r->lastColourCall, 3);
      EXPECT_EQ(r->lastRampDy[1], 0x100);
      DLScreen* one = sh.ref();
      d->operations.DLSetScreens(d, 1, &one);  // re-applies the ramp
    }
    CoreRefRelease(d);
  }
}

// ---------------------------------------------------------------------------
// Patterns per separation.

TEST_F(Render1Colour, PatternPerSeparationAsksOncePerTilePlaneKind) {
  ScreenHolder sh(4, 4, bayer4());
  TileSource src{8, 8, [](int x, int y) { return uint8_t((x * 31 + y * 17) & 0xFF); }, nullptr};
  DLBrushTile* pat = makePattern(&ctx_, &src);
  const DLPlaneKind seps[] = {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K};
  int records = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (DLPlaneKind k : seps) {
      // The second pass works on page rows 32 to 63, as the next band of the same page would.
      PlaneBand band(0, 32 * pass, 64, 32, 0x30000, {k});
      DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
      DLScreen* one = sh.ref();
      d->operations.DLSetScreens(d, 1, &one);
      // The pattern outlives every device in the loop, because the test holds a reference of its
      // own. That is what lets the cached tiles carry over.
      CoreRefAddRef(pat);
      ASSERT_EQ(d->operations.DLSetPattern(d, pat), 0);
      setRop(d, 0xF0);
      d->operations.DLFillRect(d, 0, band.y, 63, band.y + 31);
      EXPECT_FALSE(band.blank(0));
      CoreRefRelease(d);
      // Overwritten for each separation of the first pass, so it ends as the chain length after
      // all four.
      if (pass == 0) records = chainLength(pat);
    }
  // Eight bands but four calls, one for each plane kind.
  EXPECT_EQ(src.calls, 4);
  EXPECT_EQ(chainLength(pat), records) << "later bands reuse the cached tiles";
  ASSERT_NE(pat->raster, nullptr);
  EXPECT_EQ(pat->raster->colorFormat, 0x301C7u);
  // Four separations and one coverage plane, although each band had only a single plane.
  EXPECT_EQ(pat->raster->planeCount, 5);
  for (const DLTileCache* c = pat->chain; c; c = c->next) EXPECT_EQ(c->colorFormat, 0x30000u);
  CoreRefRelease(pat);
}

// A tile raster made by another member: planes are found by kind, never by index.
TEST_F(Render1Colour, PatternTileOfAnotherMemberServesOnlyItsKinds) {
  // The left half of each 8-pixel tile is full ink and the right half is empty, so no screen is
  // needed to predict the bits.
  TileSource src{8, 4, [](int x, int) { return uint8_t(x < 4 ? 255 : 0); }, nullptr};
  DLBrushTile* pat = makePattern(&ctx_, &src);
  // Made by the grey member: K and coverage only.
  Band grey(0, 0, 32, 4);
  DLDevice* k = DLRenderCreate(state(), &grey.ras.raster, 0);
  CoreRefAddRef(pat);
  ASSERT_EQ(k->operations.DLSetPattern(k, pat), 0);
  // The raster made for the grey device belongs to the pattern and stays after the device is gone.
  CoreRefRelease(k);
  ASSERT_EQ(pat->raster->planeCount, 2);
  PlaneBand band(0, 0, 32, 4, 0x30000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K});
  DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
  CoreRefAddRef(pat);
  // Setting the pattern must succeed even though the raster has no C, M or Y plane.
  ASSERT_EQ(d->operations.DLSetPattern(d, pat), 0);
  setRop(d, 0xF0);
  setPaintMode(d, 3);
  d->operations.DLFillRect(d, 0, 0, 31, 3);
  // The tile's first plane is K. Taken by index it would land in the cyan plane, so the colour
  // planes must stay blank.
  for (int p = 0; p < 3; ++p) EXPECT_TRUE(band.blank(size_t(p))) << p;
  for (int x = 0; x < 32; ++x) EXPECT_EQ(band.at(3, x, 0), (x % 8) < 4 ? 1 : 0) << x;
  CoreRefRelease(d);
  CoreRefRelease(pat);
}

// K rule: a tile raster holding one 8-bit K plane and a coverage plane, no tile device.
TEST_F(Render1Colour, CmyTakesAKTilePlaneForEveryPlane) {
  ScreenHolder sh(4, 4, bayer4());
  // Built by hand, because a tile made in the usual way would have got its planes from the device.
  // The record is cleared first, so every field not set here is 0.
  DLBrushTile* pat = static_cast<DLBrushTile*>(PDIAlloc(&ctx_, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(pat), 0, sizeof(DLBrushTile));
  pat->base.refCount = 1;
  // Lets the last CoreRefRelease free the record like that of any other pattern.
  pat->base.destroy = DLBrushTileFree;
  pat->width = 8;
  pat->height = 4;
  DLRaster* ras = static_cast<DLRaster*>(PDIAlloc(&ctx_, DLRasterBytes(2), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(ras), 0, DLRasterBytes(2));
  ras->width = 8;
  ras->height = 4;
  ras->colorFormat = 0x1C7;
  ras->planeCount = 2;
  // Static arrays, because the raster only points at them and does not own them.
  static uint8_t kdata[8 * 4];
  static uint32_t cov[4] = {~0u, ~0u, ~0u, ~0u};
  // Greys from 0 to 248 in steps of 8, a different one for each of the tile's 32 pixels.
  for (int i = 0; i < 32; ++i) kdata[i] = uint8_t(i * 8);
  // The K plane has 8 bytes a row and 32 in all. The coverage plane has 4 bytes a row and 16 in
  // all, with every bit set.
  ras->planes[0] = {8, 4, 8, 32, 32, DL_PLANE_K, kdata, nullptr, 0};
  ras->planes[1] = {8, 4, 4, 16, 16, DL_PLANE_MASK, cov, nullptr, 0};
  pat->raster = ras;
  PlaneBand band(0, 0, 32, 8, 0x20000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y});
  DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
  DLScreen* one = sh.ref();
  d->operations.DLSetScreens(d, 1, &one);
  CoreRefAddRef(pat);
  ASSERT_EQ(d->operations.DLSetPattern(d, pat), 0);
  setRop(d, 0xF0);
  d->operations.DLFillRect(d, 0, 0, 31, 7);
  // Each plane must hold the K tile, repeated every 8 pixels and 4 rows and screened at page
  // coordinates. The three planes therefore come out the same.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 32; ++x)
        ASSERT_EQ(band.at(size_t(p), x, y), sh.s->ink(kdata[(y % 4) * 8 + x % 8], x, y)) << p << " " << x << "," << y;
  CoreRefRelease(d);
  // Detached before the pattern is released, since the plane data are static arrays and must never
  // reach a free. The raster record itself was allocated here and is freed separately.
  pat->raster = nullptr;  // the test owns these planes
  CoreFree(ras);
  CoreRefRelease(pat);
}

}  // namespace
