// Raster fills of every 1-bit member against a per-pixel model: 1-bit and
// 8-bit sources, the four rotation codes, mask planes stepped and scaled,
// masked and tiled forms under clips and paint modes, the hand-off to the
// coverage renderer, on-demand data and its failures.
#include <gtest/gtest.h>

#include <random>

#include "core/render/dlrender.h"
#include "tests/core/render/render_fixture.h"

using namespace rt;

namespace {

// Planes and raster objects of the tests: the fixture's.
using PlaneDesc = FPlane;
using TestImage = FImage;

// A quarter turn counter-clockwise, as numpy's rot90 does it:
// out[i][j] = in[j][w - 1 - i] for an input of w columns.
struct Grid {
  int w, h;
  std::vector<int> v;
  int at(int x, int y) const { return v[size_t(y) * w + x]; }
};
Grid rot90(const Grid& in) {
  Grid out{in.h, in.w, std::vector<int>(in.v.size())};
  for (int i = 0; i < out.h; ++i)
    for (int j = 0; j < out.w; ++j) out.v[size_t(i) * out.w + j] = in.at(in.w - 1 - i, j);
  return out;
}
Grid gridOf(const PlaneDesc& s) {
  Grid g{s.w, s.h, std::vector<int>(size_t(s.w) * s.h)};
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) g.v[size_t(y) * s.w + x] = s.value(x, y);
  return g;
}

TEST(RasterReference, QuarterTurnIsNumpysRot90) {
  // numpy.rot90([[1, 2, 3], [4, 5, 6]]) == [[3, 6], [2, 5], [1, 4]]
  const Grid g{3, 2, {1, 2, 3, 4, 5, 6}};
  const Grid r = rot90(g);
  EXPECT_EQ(r.w, 2);
  EXPECT_EQ(r.h, 3);
  EXPECT_EQ(r.v, (std::vector<int>{3, 6, 2, 5, 1, 4}));
  const Grid r2 = rot90(r);  // rot90(m, 2) flips both ways
  EXPECT_EQ(r2.v, (std::vector<int>{6, 5, 4, 3, 2, 1}));
}

// ---------------------------------------------------------------------------
// The members and their plane serving rules, written out here.

struct Member {
  const char* name;
  DLColorFormat format;
  std::vector<DLPlaneKind> kinds;
  int bytes;
  bool kServesAll;  // the CMY member takes a K source plane for C, M and Y
};
const Member kMembers[] = {
    {"K1", 0, {DL_PLANE_K}, 1, false},
    {"CMY1", 0x20000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y}, 3, true},
    {"CMYK1", 0x30000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}, 4, false},
};

void setColours(DLDevice* d, std::vector<uint8_t> c) { d->operations.DLSetColor(d, c.data()); }

Image planeImage(const PlaneBand& b, size_t plane) {
  Image im(b.x, b.y, b.w, b.h);
  for (int j = 0; j < b.h; ++j)
    for (int i = 0; i < b.w; ++i) im.at(b.x + i, b.y + j) = uint8_t(b.at(plane, b.x + i, b.y + j));
  return im;
}

// The model of one raster fill into one plane.
struct RasterCase {
  const TestImage* image;
  int rotation;
  bool eightBit;
  const TestScreen* screen;  // of the plane, or null
};

struct RasterModel {
  Image im;
  int cx0, cy0, cx1, cy1;
  std::function<int(int, int)> clipBit;  // null: no clip bitmap
  uint8_t rop = 0xB8;
  int paintMode = 0;
  bool anyInk = true;
  std::function<int(int, int)> colourBit;

  explicit RasterModel(Image i) : im(std::move(i)), cx0(im.x), cy0(im.y), cx1(im.x + im.w - 1), cy1(im.y + im.h - 1) {}
  void clipTo(int x, int y, int w, int h) {
    cx0 = std::max(cx0, x);
    cy0 = std::max(cy0, y);
    cx1 = std::min(cx1, x + w - 1);
    cy1 = std::min(cy1, y + h - 1);
  }

  // Paints the raster object into the plane of kind `kind` of a member.
  void fill(const Member& mem, DLPlaneKind kind, const TestImage& t, const TestScreen* screen) {
    const uint8_t ink = DLRenderInkCode(rop);
    if (ink == 0xAA) return;
    if ((paintMode == 0 || paintMode == 1) && !anyInk && ink != 0xFF) return;
    const DLRaster& r = t.im->raster;
    if (r.planeCount == 0) return;
    const int rotation = int(t.im->flags & 3);
    const bool eightBit = (r.colorFormat & 0x3F) == 7;
    // Mask plane and source plane by the rules of the raster object.
    int maskIdx = -1, srcIdx = -1;
    for (int k = 0; k < r.planeCount; ++k)
      if (r.planes[k].kind == DL_PLANE_MASK) {
        maskIdx = k;
        break;
      }
    for (int k = 0; k < r.planeCount; ++k) {
      const DLPlaneKind pk = r.planes[k].kind;
      if (pk == DL_PLANE_MASK) continue;
      if (pk == kind || (mem.kServesAll && pk == DL_PLANE_K)) {
        srcIdx = k;
        break;
      }
    }
    Grid src{};
    if (srcIdx >= 0) {
      src = gridOf(t.descs[size_t(srcIdx)]);
      if (eightBit)
        for (int q = 0; q < rotation; ++q) src = rot90(src);
    }
    const bool sourceDependent = DLRopUsesSource(ink);
    for (int j = 0; j < r.height; ++j)
      for (int i = 0; i < r.width; ++i) {
        const int px = r.x + i, py = r.y + j;
        if (px < cx0 || px > cx1 || py < cy0 || py > cy1) continue;
        if (clipBit && !clipBit(px, py)) continue;
        int m = 1;
        if (maskIdx >= 0) {
          const PlaneDesc& ms = t.descs[size_t(maskIdx)];
          m = ms.value(int(int64_t(i) * ms.w / r.width), int(int64_t(j) * ms.h / r.height));
        }
        // Where the mask limits: paint-mode bit 0 clear; else the plain clip
        // row stands in when there is one, and paint mode 1 with ink paints
        // the whole box.
        bool limit = maskIdx >= 0;
        if (paintMode & 1) limit = limit && !clipBit && !(paintMode == 1 && anyInk);
        if (limit && !m) continue;
        int s = 0;
        if (srcIdx >= 0) {
          const int sx = int(int64_t(i) * src.w / r.width), sy = int(int64_t(j) * src.h / r.height);
          const int v = src.at(sx, sy);
          s = eightBit ? (screen ? screen->ink(v, px, py) : v >= 128) : v;
        } else if (maskIdx >= 0) {
          s = r.planeCount == 1 ? m : !m;
        }
        if (!sourceDependent) s = 0;
        const int p = colourBit ? colourBit(px, py) : 0;
        const int d = im.at(px, py);
        im.at(px, py) = uint8_t((ink >> (4 * p + 2 * s + d)) & 1);
      }
  }
};

class Render1Raster : public RenderTest {
 protected:
  // Every raster form of one member against the model.
  void formsMatchTheModel(const Member& mem);
};

// Sample functions of the source planes, one per plane kind.
int level(int kind, int x, int y) { return (x * (7 + kind) + y * (13 + 2 * kind) + kind * 40) & 0xFF; }
int bit(int kind, int x, int y) { return ((x / (2 + kind % 3)) + y + kind) % 3 == 0; }

void Render1Raster::formsMatchTheModel(const Member& mem) {
  const uint8_t rops[] = {0xB8, 0xCC, 0x66, 0xF0, 0x5A, 0x1D};
  const std::vector<std::vector<uint8_t>> colours = {{255, 255, 255, 255}, {0, 0, 0, 0}, {100, 160, 60, 200}};
  const int modes[] = {0, 4, 3, 1};
  std::mt19937 rng(29);
  int caseNo = 0;
  for (int sourceKind = 0; sourceKind < 4; ++sourceKind)  // mask only, 1-bit, 8-bit screened, 8-bit unscreened
    for (int planeSet = 0; planeSet < 2; ++planeSet)       // the member's kinds, or K alone
      for (int maskKind = 0; maskKind < 3; ++maskKind)     // none, same size, stretched
        for (uint8_t rop : rops)
          for (size_t ci = 0; ci < colours.size(); ++ci)
            for (int mode : modes)
              for (int clip = 0; clip < 3; ++clip) {
                const auto& colour = colours[ci];
                const bool anyInk = ci != 1;
                if (mode == 1 && !anyInk) continue;  // the no-ink rule skips the whole object
                if (sourceKind == 0 && (planeSet == 1 || maskKind == 0)) continue;
                if ((caseNo++ + rop) % 3 != 0 && !(sourceKind == 2 && clip == 2)) continue;  // a third of the grid
                const bool screened = sourceKind == 2 || ci == 2;
                ScreenHolder sh(4, 4, bayer4());
                PlaneBand band(0, 64, 100, 40, mem.format, mem.kinds);
                for (auto& p : band.planes)
                  for (size_t i = 0; i + 1 < p.size(); ++i) p[i] = rng();
                std::vector<RasterModel> models;
                for (size_t pi = 0; pi < mem.kinds.size(); ++pi) {
                  RasterModel m(planeImage(band, pi));
                  m.rop = rop;
                  m.paintMode = mode;
                  m.anyInk = anyInk;
                  const int lv = colour[mem.bytes == 1 ? 0 : pi];
                  const TestScreen* scr = screened ? sh.s.get() : nullptr;
                  m.colourBit = [lv, scr](int x, int y) { return scr ? scr->ink(lv, x, y) : lv >= 128; };
                  models.push_back(std::move(m));
                }
                DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
                ASSERT_NE(d, nullptr);
                if (screened) {
                  DLScreen* one = sh.ref();
                  d->operations.DLSetScreens(d, 1, &one);
                }
                auto inside = [](int x, int y) { return ((x / 3) + (y / 2)) % 3 != 0; };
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
                // Boxes: left of the band, inside at an odd column, past the
                // right and bottom edges, and starting above the band.
                struct Box {
                  int x, y, w, h;
                };
                const int off = caseNo % 32;
                const Box boxes[] = {{-20 + off, 66, 48, 8}, {off + 3, 75, 40, 12}, {60 + off % 5, 90, 60, 20},
                                     {30, 50, 36, 24}};
                int boxNo = 0;
                for (const Box& b : boxes) {
                  ++boxNo;
                  const int rotation = sourceKind >= 2 ? (caseNo + boxNo) % 4 : 0;
                  std::vector<PlaneDesc> descs;
                  DLColorFormat format = 0;
                  if (sourceKind > 0) {
                    const bool eight = sourceKind >= 2;
                    format = mem.format | (eight ? 0x1C7 : 0);
                    const std::vector<DLPlaneKind> kinds =
                        planeSet == 0 ? mem.kinds : std::vector<DLPlaneKind>{DL_PLANE_K};
                    for (DLPlaneKind k : kinds) {
                      // 8-bit planes are stored turned and at a smaller size; 1-bit ones at device width.
                      int sw = eight ? (b.w + 1) / 2 : b.w, shh = eight ? b.h / 2 + 1 : b.h / 2;
                      if (eight && rotation % 2) std::swap(sw, shh);
                      const int kk = int(k);
                      if (eight) descs.push_back({k, 8, sw, shh, [kk](int x, int y) { return level(kk, x, y); }});
                      else descs.push_back({k, 1, sw, shh, [kk](int x, int y) { return bit(kk, x, y); }});
                    }
                  }
                  if (maskKind > 0) {
                    const int mw = maskKind == 1 ? b.w : b.w / 4, mh = maskKind == 1 ? b.h : b.h / 2;
                    descs.push_back({DL_PLANE_MASK, 1, mw, mh, [](int x, int y) { return (x * 3 + y) % 5 < 3; }});
                  }
                  TestImage t(b.x, b.y, b.w, b.h, format, descs, uint32_t(rotation));
                  EXPECT_EQ(d->operations.DLFillRaster(d, t.ref()), 0);
                  EXPECT_EQ(t.refs(), 1) << "the raster reference is released";
                  EXPECT_EQ(t.destroyed, 0);
                  for (size_t pi = 0; pi < mem.kinds.size(); ++pi)
                    models[pi].fill(mem, mem.kinds[pi], t, screened ? sh.s.get() : nullptr);
                }
                const std::string name = std::string(mem.name) + "_src" + std::to_string(sourceKind) + "_set" +
                                         std::to_string(planeSet) + "_mask" + std::to_string(maskKind) + "_rop" +
                                         std::to_string(rop) + "_c" + std::to_string(ci) + "_m" +
                                         std::to_string(mode) + "_clip" + std::to_string(clip);
                for (size_t pi = 0; pi < mem.kinds.size(); ++pi)
                  ASSERT_TRUE(sameImage(planeImage(band, pi), models[pi].im, name + "_plane" + std::to_string(pi)))
                      << reinterpret_cast<DLRender*>(d)->slotNames[DL_RENDER_NAME_RASTER];
                ASSERT_TRUE(band.guardsIntact());
                CoreRefRelease(d);
              }
}

TEST_F(Render1Raster, FormsMatchTheModelK1) { formsMatchTheModel(kMembers[0]); }
TEST_F(Render1Raster, FormsMatchTheModelCMY1) { formsMatchTheModel(kMembers[1]); }
TEST_F(Render1Raster, FormsMatchTheModelCMYK1) { formsMatchTheModel(kMembers[2]); }

// ---------------------------------------------------------------------------
// Named cases.

TEST_F(Render1Raster, MaskPlaneStepsAndScales) {
  for (uint8_t rop : {uint8_t(0xB8), uint8_t(0xF0), uint8_t(0xCC)}) {
    SCOPED_TRACE(int(rop));
    Band band(0, 0, 64, 16);
    DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
    setColour(d, 255);
    setRop(d, rop);
    // A 10 px mask under a 30 px box: each mask pixel three times across.
    TestImage a(3, 0, 30, 2, 0, {{DL_PLANE_MASK, 1, 10, 2, [](int x, int) { return x % 2; }}});
    EXPECT_EQ(d->operations.DLFillRaster(d, a.ref()), 0);
    for (int x = 0; x < 64; ++x) EXPECT_EQ(band.at(x, 0), x >= 3 && x < 33 && ((x - 3) / 3) % 2 == 1) << x;
    // A half-height mask whose box has its top 7 rows above the clip: the
    // first visible row shows mask row 3.
    d->operations.DLPushClip(d, makeClip(&ctx_, 0, 4, 64, 12));
    TestImage b(40, -3, 8, 16, 0, {{DL_PLANE_MASK, 1, 8, 8, [](int x, int y) { return x == y; }}});
    EXPECT_EQ(d->operations.DLFillRaster(d, b.ref()), 0);
    for (int x = 40; x < 48; ++x) {
      EXPECT_EQ(band.at(x, 4), x - 40 == 3) << x;
      EXPECT_EQ(band.at(x, 5), x - 40 == 4) << x;
      EXPECT_EQ(band.at(x, 3), 0) << "above the clip";
    }
    EXPECT_EQ(a.refs(), 1);
    EXPECT_EQ(b.refs(), 1);
    CoreRefRelease(d);
  }
}

TEST_F(Render1Raster, PlanesWithoutSourceDataAndEmptyRasters) {
  Band band(0, 0, 64, 4);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  setRop(d, 0xCC);  // the source itself
  auto mask = [](int x, int) { return x >= 8 && x < 24; };
  // A colour raster without K: the result for S = 0 under the mask.
  band.fill(~0u);
  TestImage c(0, 0, 32, 1, 0x30000, {{DL_PLANE_C, 1, 32, 1, [](int, int) { return 1; }}, {DL_PLANE_MASK, 1, 32, 1, mask}});
  EXPECT_EQ(d->operations.DLFillRaster(d, c.ref()), 0);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(band.at(x, 0), !mask(x, 0)) << x;
  // A raster holding only a mask: the result for S = 1 inside it.
  band.fill(0);
  TestImage m(0, 1, 32, 1, 0, {{DL_PLANE_MASK, 1, 32, 1, mask}});
  EXPECT_EQ(d->operations.DLFillRaster(d, m.ref()), 0);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(band.at(x, 1), mask(x, 0)) << x;
  // A colour raster without K or mask: S = 0 over the whole box.
  band.fill(~0u);
  TestImage nok(4, 2, 20, 1, 0x30000, {{DL_PLANE_C, 1, 20, 1, [](int, int) { return 1; }}});
  EXPECT_EQ(d->operations.DLFillRaster(d, nok.ref()), 0);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(band.at(x, 2), x < 4 || x >= 24) << x;
  // No planes: nothing drawn, 0, released.
  band.fill(0x5A5A5A5Au);
  TestImage none(0, 0, 10, 4, 0, {});
  EXPECT_EQ(d->operations.DLFillRaster(d, none.ref()), 0);
  EXPECT_EQ(none.refs(), 1);
  EXPECT_EQ(band.bits[0], 0x5A5A5A5Au);
  // A mask plane of width 0 paints nothing.
  TestImage zero(0, 3, 32, 1, 0, {{DL_PLANE_MASK, 1, 0, 1, mask}});
  EXPECT_EQ(d->operations.DLFillRaster(d, zero.ref()), 0);
  EXPECT_EQ(band.bits[3 * band.rowWords], 0x5A5A5A5Au);
  CoreRefRelease(d);
}

// 8-bit samples halftoned through the screen at absolute device coordinates:
// one band of 2h rows equals two bands of h rows, and a band that does not
// start on a word of the page gives the same pixels.
TEST_F(Render1Raster, EightBitSourcesFollowTheScreenAtDeviceCoordinates) {
  ScreenHolder sh(4, 4, bayer4());
  sh.s->phaseShift = 1;
  auto sample = [](int x, int y) { return (x * 9 + y * 23) & 0xFF; };
  const int H = 8;
  Band whole(0, 32, 96, 2 * H), top(0, 32, 96, H), bottom(0, 32 + H, 96, H), shifted(16, 32, 80, 2 * H);
  for (Band* b : {&whole, &top, &bottom, &shifted}) {
    DLDevice* d = DLRenderCreate(state(), &b->ras.raster, 0);
    DLScreen* one = sh.ref();
    d->operations.DLSetScreens(d, 1, &one);
    setColour(d, 255);  // the colour only decides whether anything is drawn
    setRop(d, 0xCC);
    TestImage im(5, 30, 80, 20, 0x1C7, {{DL_PLANE_K, 8, 80, 20, sample}});
    EXPECT_EQ(d->operations.DLFillRaster(d, im.ref()), 0);
    EXPECT_EQ(im.refs(), 1);
    CoreRefRelease(d);
  }
  for (int y = 32; y < 32 + 2 * H; ++y)
    for (int x = 0; x < 96; ++x) {
      const int want = x >= 5 && x < 85 ? sh.s->ink(sample(x - 5, y - 30), x, y) : 0;
      ASSERT_EQ(whole.at(x, y), want) << x << "," << y;
      ASSERT_EQ((y < 32 + H ? top : bottom).at(x, y), want) << x << "," << y;
      if (x >= 16) {
        ASSERT_EQ(shifted.at(x, y), want) << x << "," << y;
      }
    }
  EXPECT_EQ(sh.refs(), 1);
}

TEST_F(Render1Raster, EightBitSourceWithoutAScreenTakesBit7) {
  Band band(0, 0, 64, 2);
  band.fill(0x12345678u);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  setRop(d, 0xCC);
  TestImage im(0, 0, 64, 2, 0x1C7, {{DL_PLANE_K, 8, 64, 2, [](int x, int) { return x * 4; }}});
  EXPECT_EQ(d->operations.DLFillRaster(d, im.ref()), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 64; ++x) EXPECT_EQ(band.at(x, y), (x * 4) >= 128) << x;
  CoreRefRelease(d);
}

// The cached threshold instance is fetched again when the screen changes.
TEST_F(Render1Raster, ScreenInstanceIsRefreshedWhenTheScreenChanges) {
  ScreenHolder sh(4, 4, bayer4());
  Band band(0, 0, 32, 4);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  DLScreen* one = sh.ref();
  d->operations.DLSetScreens(d, 1, &one);
  setColour(d, 255);
  setRop(d, 0xCC);
  DLRender* r = reinterpret_cast<DLRender*>(d);
  TestImage im(0, 0, 32, 4, 0x1C7, {{DL_PLANE_K, 8, 32, 4, [](int x, int) { return x * 8; }}});
  EXPECT_EQ(d->operations.DLFillRaster(d, im.ref()), 0);
  ASSERT_EQ(r->planes[0].screenInstance, &sh.s->instance.inst);
  EXPECT_EQ(sh.instanceRefs(), 2) << "the plane holds its own reference";
  // The screen changes: its instance is made again for the new id.
  sh.s->screen.id = ++gScreenIds;
  sh.s->made = false;
  EXPECT_EQ(d->operations.DLFillRaster(d, im.ref()), 0);
  EXPECT_EQ(r->planes[0].screenInstance->screenId, sh.s->screen.id);
  CoreRefRelease(d);
  EXPECT_EQ(sh.refs(), 1);
}

// The K rule of the CMY member, and 1-bit sources copied as they are.
TEST_F(Render1Raster, OneBitSourcesAndTheKRule) {
  auto src = [](int x, int y) { return ((x / 5) + y) % 2; };
  struct Case {
    std::vector<DLPlaneKind> kinds;
    std::vector<int> want;  // per plane C, M, Y: 0 no source data (S = 0), 1 the first plane, 2 the second
  };
  const Case cases[] = {
      {{DL_PLANE_K}, {1, 1, 1}}, {{DL_PLANE_C, DL_PLANE_K}, {1, 2, 2}}, {{DL_PLANE_C, DL_PLANE_M}, {1, 2, 0}}};
  for (const Case& c : cases)
    for (int x0 : {0, 32, 7}) {
      PlaneBand band(0, 0, 96, 3, 0x20000, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y});
      DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
      setColours(d, {255, 255, 255});
      setRop(d, 0xCC);
      std::vector<PlaneDesc> descs;
      for (size_t i = 0; i < c.kinds.size(); ++i)
        descs.push_back({c.kinds[i], 1, 64, 3, [&src, i](int x, int y) { return i == 0 ? src(x, y) : 1 - src(x, y); }});
      TestImage im(x0, 0, 64, 3, 0x20000, descs);
      EXPECT_EQ(d->operations.DLFillRaster(d, im.ref()), 0);
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 96; ++x) {
            const bool in = x >= x0 && x < x0 + 64;
            const int want = !in || c.want[size_t(p)] == 0 ? 0
                             : c.want[size_t(p)] == 1     ? src(x - x0, y)
                                                          : 1 - src(x - x0, y);
            ASSERT_EQ(band.at(size_t(p), x, y), want) << p << " " << x << "," << y;
          }
      CoreRefRelease(d);
    }
}

// A box wider than the band with a stretched mask: the scaled row is as wide
// as the box and nothing past the band is written.
TEST_F(Render1Raster, StretchedMaskWiderThanTheBand) {
  Band band(0, 0, 64, 2);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  setRop(d, 0xF0);
  TestImage im(-100, 0, 300, 2, 0, {{DL_PLANE_MASK, 1, 30, 2, [](int x, int) { return x % 3 == 0; }}});
  EXPECT_EQ(d->operations.DLFillRaster(d, im.ref()), 0);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(band.at(x, 0), ((x + 100) / 10) % 3 == 0) << x;
  EXPECT_TRUE(band.guardIntact());
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// On-demand data, failures and references.

struct FetchProbe {
  int calls = 0;
  bool fail = false;
};
FetchProbe gFetch;
DLStatus fetchPlane(void*, DLRasterPlane* p, void* buffer) {
  ++gFetch.calls;
  if (gFetch.fail) return 5;
  // The data the plane would carry: every sample 200, every mask bit set.
  std::memset(buffer, p->kind == DL_PLANE_MASK ? 0xFF : 200, size_t(p->size));
  return 0;
}

TEST_F(Render1Raster, OnDemandPlanesAndTheirFailures) {
  Band band(0, 0, 64, 4);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  setRop(d, 0xCC);
  TestImage im(0, 0, 64, 4, 0x1C7, {{DL_PLANE_K, 8, 64, 4, [](int, int) { return 0; }},
                                    {DL_PLANE_MASK, 1, 64, 4, [](int, int) { return 0; }}});
  im.plane(0).data = nullptr;
  im.plane(0).fetch = fetchPlane;
  im.plane(1).fetch = fetchPlane;
  gFetch = {};
  EXPECT_EQ(d->operations.DLFillRaster(d, im.ref()), 0);
  EXPECT_EQ(gFetch.calls, 2);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(band.at(x, 3), 1) << "the fetched samples and mask were used";
  EXPECT_EQ(im.refs(), 1);
  // A failing fetch: 5, released, nothing drawn.
  band.fill(0);
  gFetch.fail = true;
  EXPECT_EQ(d->operations.DLFillRaster(d, im.ref()), 5);
  EXPECT_EQ(im.refs(), 1);
  EXPECT_EQ(band.at(0, 0), 0);
  gFetch.fail = false;
  // Allocation failures at each buffer: 3, released, nothing left allocated.
  for (int after = 0; after < 4; ++after) {
    const SIZE_T blocks = KeshHeapBlocksInUse(ctx_.heap);
    KeshHeapFailAfter(ctx_.heap, after);
    const DLStatus st = d->operations.DLFillRaster(d, im.ref());
    KeshHeapFailAfter(ctx_.heap, -1);
    EXPECT_TRUE(st == 3 || st == 0) << after;
    EXPECT_EQ(im.refs(), 1);
    EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), blocks) << "temporary buffers are freed";
    if (after == 0) {
      EXPECT_EQ(st, 3);
    }
  }
  EXPECT_EQ(im.destroyed, 0);
  CoreRefRelease(d);
}

struct BitmapFill {
  int calls = 0;
  bool fail = false;
};
BitmapFill gBitmapFill;
int32_t fillBits(DLBitmap*, void* buffer, int32_t size) {
  ++gBitmapFill.calls;
  if (gBitmapFill.fail) return 0;
  std::memset(buffer, 0xF0, size_t(size));
  return 1;
}

TEST_F(Render1Raster, GlyphBitsProducedOnDemand) {
  Band band(0, 0, 64, 4);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  TestBitmap tb(32, 2, [](int, int) { return 0; });
  tb.bm.bits = nullptr;
  tb.bm.fill = fillBits;
  gBitmapFill = {};
  EXPECT_EQ(d->operations.DLFillMask(d, tb.ref(), 0, 1), 0);
  EXPECT_EQ(gBitmapFill.calls, 1);
  for (int x = 0; x < 32; ++x) EXPECT_EQ(band.at(x, 1), (x % 8) < 4) << x;
  EXPECT_EQ(tb.refs(), 1);
  // A failing fill routine: 5, nothing drawn, the bitmap released.
  band.fill(0);
  gBitmapFill.fail = true;
  EXPECT_EQ(d->operations.DLFillMask(d, tb.ref(), 0, 1), 5);
  EXPECT_EQ(tb.refs(), 1);
  EXPECT_EQ(band.bits[1], 0u);
  gBitmapFill.fail = false;
  // No buffer: 3, released.
  const SIZE_T blocks = KeshHeapBlocksInUse(ctx_.heap);
  KeshHeapFailAfter(ctx_.heap, 0);
  EXPECT_EQ(d->operations.DLFillMask(d, tb.ref(), 0, 1), 3);
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_EQ(tb.refs(), 1);
  EXPECT_EQ(KeshHeapBlocksInUse(ctx_.heap), blocks);
  CoreRefRelease(d);
}

// Every object is released exactly once, whichever way the fill goes.
TEST_F(Render1Raster, EveryPathReleasesTheObjectOnce) {
  struct Path {
    const char* name;
    std::function<void(DLDevice*)> setup;
    int x;
  };
  const Path paths[] = {
      {"rop AA", [](DLDevice* d) { setRop(d, 0xAA); }, 0},
      {"colour without ink", [](DLDevice* d) { setColours(d, {0, 0, 0, 0}); }, 0},
      {"outside the clip", [](DLDevice*) {}, 500},
      {"drawn", [](DLDevice* d) { setColours(d, {0, 0, 0, 200}); }, 0},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    PlaneBand band(0, 0, 64, 4, 0x30000, {DL_PLANE_K});  // one separation
    DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
    d->operations.DLFillPage(d);  // erased: the one-plane skip is armed
    p.setup(d);
    TestImage im(p.x, 0, 32, 4, 0x301C7, {{DL_PLANE_K, 8, 32, 4, [](int, int) { return 255; }},
                                           {DL_PLANE_MASK, 1, 32, 4, [](int, int) { return 1; }}});
    TestBitmap tb(16, 2, [](int, int) { return 1; });
    EXPECT_EQ(d->operations.DLFillRaster(d, im.ref()), 0);
    EXPECT_EQ(d->operations.DLFillMask(d, tb.ref(), p.x, 0), 0);
    EXPECT_EQ(im.refs(), 1);
    EXPECT_EQ(tb.refs(), 1);
    EXPECT_EQ(im.destroyed, 0);
    CoreRefRelease(d);
  }
}

// The coverage renderer receives the mask plane (unclipped) in a temporary
// raster object, or the box when there is no mask.
TEST_F(Render1Raster, CoverageRendererGetsTheMaskOrTheBox) {
  Band band(0, 0, 64, 8, true);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  setColour(d, 255);
  setRop(d, 0xCC);
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 20, 8));
  auto mask = [](int x, int y) { return (x + y) % 3 == 0; };
  TestImage a(4, 0, 30, 3, 0x1C7, {{DL_PLANE_K, 8, 30, 3, [](int, int) { return 255; }}, {DL_PLANE_MASK, 1, 30, 3, mask}});
  EXPECT_EQ(d->operations.DLFillRaster(d, a.ref()), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool in = x >= 4 && x < 34 && mask(x - 4, y);
      EXPECT_EQ(band.cov(x, y), in) << x << "," << y;
      EXPECT_EQ(band.at(x, y), in && x < 20) << x << "," << y;
    }
  TestImage b(10, 5, 30, 2, 0x1C7, {{DL_PLANE_K, 8, 30, 2, [](int, int) { return 255; }}});
  EXPECT_EQ(d->operations.DLFillRaster(d, b.ref()), 0);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(band.cov(x, 6), x >= 10 && x < 40) << x;
  EXPECT_EQ(a.refs(), 1);
  EXPECT_EQ(b.refs(), 1);
  EXPECT_EQ(a.destroyed + b.destroyed, 0);
  CoreRefRelease(d);
}

// Installed in place of the stand-in for every member, by name.
TEST_F(Render1Raster, RopSelectInstallsTheRasterFillers) {
  struct Case {
    uint8_t rop;
    int mode;
    bool clipBits;
    const char* suffix;
  };
  const Case cases[] = {{0xF0, 3, false, "FillRaster"},           {0xF0, 0, false, "FillRasterMasked"},
                        {0xCC, 3, false, "FillRasterSource"},     {0xCC, 4, false, "FillRasterSourceMasked"},
                        {0xCC, 3, true, "FillRasterSourceMasked"}, {0xB8, 3, false, "FillRasterSource"},
                        {0xB8, 0, false, "FillRasterSourceMaskedTile"}, {0xF0, 3, false, "FillRasterTile"}};
  for (const Member& mem : kMembers)
    for (const Case& c : cases) {
      ScreenHolder sh(4, 4, bayer4());
      PlaneBand band(0, 0, 64, 4, mem.format, mem.kinds);
      DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
      if (c.clipBits) d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 64, 4, [](int, int) { return 1; }));
      // A uniform colour reduces the code; the last two cases use a mixed one.
      const bool mixed = &c >= &cases[6];
      setColours(d, mixed ? std::vector<uint8_t>{200, 200, 200, 200} : std::vector<uint8_t>{255, 255, 255, 255});
      if (mixed) {
        DLScreen* one = sh.ref();
        d->operations.DLSetScreens(d, 1, &one);
      }
      setRop(d, c.rop);
      setPaintMode(d, c.mode);
      EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), (std::string("DLRender") + mem.name + c.suffix).c_str());
      EXPECT_NE(reinterpret_cast<void*>(d->operations.DLFillRaster),
                reinterpret_cast<void*>(static_cast<DLStatus (*)(DLDevice*, DLImage*)>(DLRenderSkipObject)));
      CoreRefRelease(d);
    }
}

// A source-dependent raster fill sets the may-change flag of a separation; a
// source-independent one leaves it to the colour.
TEST_F(Render1Raster, SourceRastersMarkTheSeparationChanged) {
  PlaneBand band(0, 0, 64, 4, 0x30000, {DL_PLANE_K});
  DLDevice* d = DLRenderCreate(state(), band.ras.get(), 0);
  DLRender* r = reinterpret_cast<DLRender*>(d);
  setPaintMode(d, 4);
  d->operations.DLFillPage(d);  // erased to 0x00
  ASSERT_EQ(r->planes[0].mayChange, 0);
  TestImage mask(0, 0, 32, 4, 0, {{DL_PLANE_MASK, 1, 32, 4, [](int, int) { return 1; }}});
  TestImage k(0, 0, 32, 4, 0x301C7, {{DL_PLANE_K, 8, 32, 4, [](int x, int) { return x * 8; }}});
  setColours(d, {0, 0, 0, 255});
  setRop(d, 0xF0);  // the colour alone
  r->planes[0].mayChange = 0;
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), "DLRenderCMYK1FillRasterMasked");
  EXPECT_EQ(d->operations.DLFillRaster(d, mask.ref()), 0);
  EXPECT_EQ(r->planes[0].mayChange, 0);
  setRop(d, 0xCC);  // the source
  r->planes[0].mayChange = 0;
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), "DLRenderCMYK1FillRasterSourceMasked");
  EXPECT_EQ(d->operations.DLFillRaster(d, k.ref()), 0);
  EXPECT_EQ(r->planes[0].mayChange, 1);
  CoreRefRelease(d);
}

}  // namespace
