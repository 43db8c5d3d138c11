// Contone pages through the page device and the real contone renderers: bands
// rendered early (under a tiny budget) and on demand give the same bytes and
// the same page checksum.
#include <random>

#include "tests/core/page/page_fixture.h"

namespace {

// The cast holds only while the band's device is still its recorder, so budgets are set right
// after the page is made, before drawing.
DLBuild* Rec(DLPage* p, int band) { return reinterpret_cast<DLBuild*>(p->bands[band].device); }

// The tests give -1 to a page that must keep recording until it is read, and 1 to a page whose
// bands should render early.
void SetBudgets(DLPage* p, int32_t budget) {
  for (int b = 0; b < p->bandCount; ++b) Rec(p, b)->budget = budget;
}

// Random colours, ramps, spans, rectangles and runs with carries, under a few codes.
void DrawRandom(DLDevice* d, uint32_t seed, int w, int h) {
  // Two pages drawn with the same seed get the same calls, because no draw from the generator
  // depends on the page's state.
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> carries;
  const uint8_t rops[] = {0xB8, 0xF0, 0x66, 0x5A, 0x00};
  for (int i = 0; i < 120; ++i) {
    uint8_t c[4];
    // About a third of the components are forced to zero, so colours that lack some inks turn up
    // often.
    for (auto& v : c) v = uint8_t(rng() % 3 == 0 ? 0 : rng());
    if (rng() % 6 == 0) {
      int32_t dx[4], dy[4];
      for (int k = 0; k < 4; ++k) {
        dx[k] = int32_t(rng() % 0x20000) - 0x10000;
        dy[k] = int32_t(rng() % 0x20000) - 0x10000;
      }
      d->operations.DLSetColorRamp(d, int32_t(rng() % w), int32_t(rng() % h), dx, dy, c);
    } else {
      d->operations.DLSetColor(d, c);
    }
    if (rng() % 8 == 0) {
      const uint8_t code = rops[rng() % sizeof rops];
      if (d->rop != code) {
        d->rop = code;
        d->operations.DLSetROP(d, code);
      }
    }
    const int x0 = int(rng() % w), y0 = int(rng() % h);
    switch (rng() % 3) {
      case 0:
        d->operations.DLFillRect(d, x0, y0, std::min(w - 1, x0 + int(rng() % 80)),
                                 std::min(h - 1, y0 + int(rng() % 80)));
        break;
      case 1:
        d->operations.DLFillSpan(d, y0, x0, std::min(w - 1, x0 + int(rng() % 100)));
        break;
      default: {
        // A run has 1 to 60 rows but ends on the page: from y0 = 140 on a 150-row page it gets at
        // most 10.
        const int rows = 1 + int(rng() % std::max(1, std::min(60, h - y0)));
        // Growing the outer vector moves the inner ones without moving their bytes, so earlier
        // pointers stay good; the minimum of one byte keeps data() on real storage.
        carries.emplace_back(size_t(std::max(1, DLCarryBytes(y0, rows))));
        for (auto& b : carries.back()) b = uint8_t(rng());
        // On the 203-pixel page the right edge starts at 101 + 21 = 122 at most and gains up to
        // one pixel a row, so 59 steps bring it to 181, still on the page.
        const int xa = std::min(x0, w / 2);
        // Edges that step at most one pixel a row, from 2 rows' width up.
        d->operations.DLFillTrapezoids(d, y0, xa, xa + 2 + int(rng() % 20), rows, -1, 0, nullptr,
                                       carries.back().data());
        break;
      }
    }
  }
}

// The bytes of one band plane as the host reads them.
std::vector<uint8_t> ReadPlane(DLPage* p, int band, DLPlaneKind kind, int bits, DLStatus* st) {
  // The last band may be short: 150 rows in bands of 32 leave 150 - 4 * 32 = 22.
  const int rows = std::min(p->bandHeight, p->height - band * p->bandHeight);
  const int rowBytes = int(DLRowBytesWords(bits, p->width));
  std::vector<uint8_t> buf(size_t(rowBytes) * rows, 0xCD);
  DLRasterWith<1> req{};
  DLRaster* r = req.get();
  r->y = band * p->bandHeight;
  r->width = p->width;
  r->height = rows;
  r->planeCount = 1;
  r->planes[0].kind = kind;
  r->planes[0].rowBytes = rowBytes;
  r->planes[0].size = r->planes[0].dataSize = int32_t(buf.size());
  r->planes[0].data = buf.data();
  *st = p->device.operations.DLGetRaster(&p->device, r);
  return buf;
}

TEST_F(PageTest, ContonePagesRenderAlikeEarlyAndOnDemand) {
  struct Case {
    DLColorFormat format;
    std::vector<DLPlaneKind> kinds;
    // Bits per pixel in one plane row; the RGB plane takes 32, so 203 pixels need 812 bytes.
    int bits;
  } cases[] = {{0x1C7, {DL_PLANE_K}, 8},
               {0x301C7, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}, 8},
               {0x267C7, {DL_PLANE_RGB}, 32}};
  for (const Case& c : cases) {
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.format << " seed " << seed);
      const int w = 203, h = 150, bh = 32;
      DLPage* onDemand = Make(c.format, w, h, bh);
      DLPage* early = Make(c.format, w, h, bh);
      ASSERT_NE(onDemand, nullptr);
      ASSERT_NE(early, nullptr);
      SetBudgets(onDemand, -1);
      SetBudgets(early, 1);
      DrawRandom(&onDemand->device, seed, w, h);
      DrawRandom(&early->device, seed, w, h);
      onDemand->device.operations.DLEndPage(&onDemand->device);
      early->device.operations.DLEndPage(&early->device);
      int compared = 0;
      for (int b = 0; b < early->bandCount; ++b) {
        if (!early->bands[b].raster) continue;
        for (DLPlaneKind k : c.kinds) {
          DLStatus s1, s2;
          const auto a = ReadPlane(onDemand, b, k, c.bits, &s1);
          const auto e = ReadPlane(early, b, k, c.bits, &s2);
          ASSERT_EQ(s1, s2);
          EXPECT_EQ(a, e) << "band " << b << " plane kind " << k;
          ++compared;
        }
      }
      // Fails the test if a budget of 1 rendered no band early, since the loop would then have
      // compared nothing.
      EXPECT_GT(compared, 0);
      EXPECT_EQ(DLPageChecksum(&onDemand->device), DLPageChecksum(&early->device));
      EXPECT_NE(DLPageChecksum(&early->device), 0u);
      CoreRefRelease(onDemand);
      CoreRefRelease(early);
    }
  }
}

}  // namespace
