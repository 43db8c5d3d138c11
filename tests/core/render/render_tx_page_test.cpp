// The tag renderer on the banded page device, made by the product's
// DLRenderCreate: bands rendered early against bands rendered on demand
// (bytes, tags, checksums), the tag pass against a per-pixel reference with
// clips, tag spans of partial alpha, and the object-type filter in front of it.
#include <gtest/gtest.h>

#include <random>

#include "core/ccm/dlcolmgr.h"
#include "core/dl/dlbuild.h"
#include "core/page/dlhelp.h"
#include "core/page/dlotfilter.h"
#include "core/page/dlpage.h"
#include "core/render/dlrender.h"
#include "core/state/pdistate.h"
#include "tests/core/render/render_page_fixture.h"
#include "tests/core/render/render_tx_fixture.h"

using namespace rt;

namespace {

class TagPage : public PageTest {
 public:
  // A transparency page: same-code page, fill and blend spaces, so the
  // converting pass needs no colour-module instances.
  DLPage* transparentPage(DLColorFormat f, int w, int h, int bh) {
    ps_.contextKind = 6;
    ps_.transparencyEnabled = 1;
    const DLColorFormat sf = f == 0 ? 0x1C7 : 0x301C7;
    const int32_t code = f == 0 ? 1 : 4;
    DLColorSpace* pageSpace = DLColMgrCreateColorSpace(pdi(), 32, sf, code, nullptr);
    DLColorSpace* fill = DLColMgrCreateColorSpace(pdi(), 1, sf, code, nullptr);
    DLColorSpace* blend = DLColMgrCreateColorSpace(pdi(), 8, sf, code, nullptr);
    return reinterpret_cast<DLPage*>(DLPageCreate(pdi(), f, &ctx_, pageSpace, fill, blend, w, h, bh, 0));
  }
  // A grey image with a full-size mask plane, freed by DLImageFree.
  DLImage* image(int x, int y, int w, int h) {
    auto* im = static_cast<DLImage*>(PMAlloc(&ctx_, DLImageBytes(2), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(im), 0, DLImageBytes(2));
    im->base = {1, DLImageFree};
    DLRaster* r = &im->raster;
    r->x = x;
    r->y = y;
    r->width = w;
    r->height = h;
    r->colorFormat = 0x1C7;
    r->planeCount = 2;
    const int rb = (w + 3) & ~3;
    auto* g = static_cast<uint8_t*>(PMAlloc(&ctx_, size_t(rb) * h, PM_CLASS_DISPLAY, PM_HERE));
    for (int i = 0; i < rb * h; ++i) g[i] = uint8_t(i * 37);
    r->planes[0] = DLRasterPlane{w, h, rb, rb * h, rb * h, DL_PLANE_K, g, nullptr, 0};
    const int mb = ((w + 31) / 32) * 4;
    auto* m = static_cast<uint32_t*>(PMAlloc(&ctx_, size_t(mb) * h, PM_CLASS_DISPLAY, PM_HERE));
    std::memset(m, 0, size_t(mb) * h);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        if (imageBit(i, j)) m[size_t(j) * (mb / 4) + (i >> 5)] |= 0x80000000u >> (i & 31);
    r->planes[1] = DLRasterPlane{w, h, mb, mb * h, mb * h, DL_PLANE_MASK, m, nullptr, 0};
    return im;
  }
  static bool imageBit(int i, int j) { return (i / 4 + j / 3) % 2 != 0; }
};

// Draws rectangles, spans, runs, glyphs and masked images of changing object
// types, some under clips with bits, in paint mode 4; the model follows the
// last object over every pixel. The images are grey: without them, a page
// whose fill space is not grey is drawn in its own space throughout.
void drawPage(TagPage* t, DLDevice* d, int w, int h, uint32_t seed, int components, TagModel* model,
              bool images = true) {
  std::mt19937 rng(seed);
  auto& s = d->operations;
  d->paintMode = 4;
  s.DLSetPaintMode(d, 4);
  if (model) model->paintMode = 4;
  for (int i = 0; i < 70; ++i) {
    uint8_t c[4];
    for (int k = 0; k < components; ++k) c[k] = uint8_t((rng() % 3) * 120);
    c[0] = uint8_t(c[0] | 1);  // always some ink
    s.DLSetColor(d, c);
    const int type = 1 + int(rng() % 5);
    s.DLSetObjectType(d, type, 0);
    if (model) model->tag = int(DLRenderTagOfType(type));
    DLClip* clip = nullptr;
    if (rng() % 4 == 0) {
      const int cx = int(rng() % (w / 2)), cy = int(rng() % (h / 2)), cw = 20 + int(rng() % w), ch = 10 + int(rng() % h);
      auto in = [](int x, int y) { return ((x >> 1) + y) % 3 != 0; };
      clip = makeClip(t->mem(), cx, cy, cw, ch, in);
      if (s.DLPushClip(d, clip) == 0) {
        if (model) model->clip(cx, cy, cx + cw - 1, cy + ch - 1, in);
      } else {
        clip = nullptr;
      }
    }
    drawRandomObject(
        t, d, rng, w, h, 5,
        [&](int, int x0, int y0) {
          const int bw = 20 + int(rng() % 60), bh = 10 + int(rng() % 40);
          if (!images) {
            const int rx0 = std::max(0, x0 - 15), ry0 = std::max(0, y0 - 8);
            const int rx1 = std::min(w - 1, x0 - 15 + bw), ry1 = std::min(h - 1, y0 - 8 + bh);
            s.DLFillRect(d, rx0, ry0, rx1, ry1);
            if (model) model->rect(rx0, ry0, rx1, ry1);
            return;
          }
          s.DLFillRaster(d, t->image(x0 - 15, y0 - 8, bw, bh));
          if (model) model->image(x0 - 15, y0 - 8, bw, bh, TagPage::imageBit, true);
        },
        model);
    if (clip) {
      s.DLPopClip(d);
      if (model) model->unclip();
    }
  }
}

std::vector<uint32_t> readTags(DLPage* p, int band, DLStatus* st) {
  const int rows = std::min(p->bandHeight, p->height - band * p->bandHeight);
  const int words = ((p->width + 15) & ~15) / 16;
  std::vector<uint32_t> tags(size_t(words) * rows, 0xDEADBEEF);
  DLRasterWith<1> req{};
  DLRaster* r = req.get();
  r->colorFormat = 0x10041;
  r->y = band * p->bandHeight;
  r->height = rows;
  r->planeCount = 1;
  r->planes[0].kind = DL_PLANE_TAG;
  r->planes[0].data = tags.data();
  *st = p->device.operations.DLGetRaster(&p->device, r);
  return tags;
}

// Bands rendered early (budgets forced low) and on demand give the same bytes,
// tags and checksums on 1-bit K and 1-bit CMYK pages; tag reads repeat alike.
TEST_F(TagPage, EarlyBandRendersEqualOnDemand) {
  struct Case {
    DLColorFormat f;
    int components, w, h, bh;
  } cases[] = {{0, 1, 160, 120, 32}, {0x30000, 4, 257, 90, 32}, {0x30000, 4, 96, 200, 16}};
  uint32_t seed = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.f << std::dec << " " << c.w << "x" << c.h);
    DLPage* early = page(c.f, c.w, c.h, c.bh);
    DLPage* demand = page(c.f, c.w, c.h, c.bh);
    ASSERT_NE(early, nullptr);
    ASSERT_NE(demand, nullptr);
    setBudgets(early, 64);
    setBudgets(demand, -1);
    drawPage(this, &early->device, c.w, c.h, seed, c.components, nullptr);
    drawPage(this, &demand->device, c.w, c.h, seed, c.components, nullptr);
    ++seed;
    int renderedEarly = 0;
    for (int b = 0; b < early->bandCount; ++b) renderedEarly += early->bands[b].tagRaster != nullptr;
    EXPECT_EQ(renderedEarly, early->bandCount) << "every band rendered early";
    early->device.operations.DLEndPage(&early->device);
    demand->device.operations.DLEndPage(&demand->device);
    int tagged = 0;
    for (int b = 0; b < early->bandCount; ++b) {
      DLStatus s1, s2, t1, t2, t3;
      ASSERT_EQ(readPlanes(early, b, c.components, &s1), readPlanes(demand, b, c.components, &s2)) << "band " << b;
      EXPECT_EQ(s1, s2);
      const auto te = readTags(early, b, &t1);
      const auto td = readTags(demand, b, &t2);
      ASSERT_EQ(te, td) << "tags of band " << b;
      EXPECT_EQ(readTags(demand, b, &t3), td) << "a second read gives the same tags";
      EXPECT_EQ(t1, 0);
      EXPECT_EQ(t2, 0);
      for (uint32_t v : te) tagged += v != 0;
    }
    EXPECT_GT(tagged, 0);
    EXPECT_EQ(DLPageChecksum(&early->device), DLPageChecksum(&demand->device));
    CoreRefRelease(early);
    CoreRefRelease(demand);
  }
}

// A transparency page with only opaque objects keeps every band on the
// converting pass; rendering all bands first and then reading gives the same
// rows and tags as reading bands that still record.
TEST_F(TagPage, ConvertedBandsRenderedAllEqualOnDemand) {
  struct Case {
    DLColorFormat f;
    int components, w, h, bh;
  } cases[] = {{0, 1, 160, 120, 32}, {0x30000, 4, 257, 90, 32}};
  uint32_t seed = 41;
  // A 1-bit page screens the converted 1:1 images through its halftone's screens.
  ScreenHolder screen(4, 4, bayer4());
  TestRMData halftone{};
  halftone.data.header.refCount = 2;  // the test keeps one
  halftone.data.objectType = 6;
  halftone.data.owner = pdi();
  halftone.data.colorFormat = 0x30000;
  halftone.conv[0].description.screen = screen.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.f << std::dec << " " << c.w << "x" << c.h);
    DLPage* all = transparentPage(c.f, c.w, c.h, c.bh);
    DLPage* demand = transparentPage(c.f, c.w, c.h, c.bh);
    ASSERT_NE(all, nullptr);
    ASSERT_NE(demand, nullptr);
    for (DLPage* p : {all, demand}) ASSERT_EQ(p->device.operations.DLSetHalftone(&p->device, &halftone.data), 0);
    // Grey images only where the fill space is grey.
    drawPage(this, &all->device, c.w, c.h, seed, c.components, nullptr, c.components == 1);
    drawPage(this, &demand->device, c.w, c.h, seed, c.components, nullptr, c.components == 1);
    ++seed;
    all->device.operations.DLEndPage(&all->device);
    demand->device.operations.DLEndPage(&demand->device);
    for (DLPage* p : {all, demand})
      for (int b = 0; b < p->bandCount; ++b) ASSERT_EQ(p->bands[b].state, DL_BAND_CONVERTED) << "band " << b;
    ASSERT_EQ(DLPageRenderAll(all), DL_OK);
    for (int b = 0; b < all->bandCount; ++b) {
      ASSERT_NE(all->bands[b].device->type, DL_DEVICE_RECORDER) << "band " << b << " rendered";
      ASSERT_NE(all->bands[b].tagRaster, nullptr);
    }
    int tagged = 0, inked = 0;
    for (int b = 0; b < all->bandCount; ++b) {
      DLStatus s1, s2, t1, t2;
      const auto pa = readPlanes(all, b, c.components, &s1);
      const auto pd = readPlanes(demand, b, c.components, &s2);
      ASSERT_EQ(pa, pd) << "band " << b;
      EXPECT_EQ(s1, 0);
      EXPECT_EQ(s2, 0);
      const auto ta = readTags(all, b, &t1);
      const auto td = readTags(demand, b, &t2);
      ASSERT_EQ(ta, td) << "tags of band " << b;
      EXPECT_EQ(t1, 0);
      EXPECT_EQ(t2, 0);
      for (uint32_t v : ta) tagged += v != 0;
      for (const auto& plane : pa)
        for (uint8_t v : plane) inked += v != 0;
    }
    // The reads above left the second page's bands recording.
    for (int b = 0; b < demand->bandCount; ++b) EXPECT_EQ(demand->bands[b].device->type, DL_DEVICE_RECORDER);
    EXPECT_GT(tagged, 0);
    EXPECT_GT(inked, 0);
    CoreRefRelease(all);
    CoreRefRelease(demand);
  }
}

// The tag pass of an opaque page gives each pixel the tag of the last object
// over it, clips included.
TEST_F(TagPage, TagPassFollowsTheLastObject) {
  for (int early : {0, 1}) {
    SCOPED_TRACE(early ? "rendered early" : "on demand");
    const int w = 144, h = 96, bh = 32;
    DLPage* p = page(0, w, h, bh);
    setBudgets(p, early ? 64 : -1);
    TagModel m(0, 0, w, h);
    drawPage(this, &p->device, w, h, 31 + early, 1, &m);
    for (int b = 0; b < p->bandCount; ++b) {
      DLStatus st;
      const auto tags = readTags(p, b, &st);
      ASSERT_EQ(st, 0);
      TagBand got(0, b * bh, w, bh);
      std::copy(tags.begin(), tags.end(), got.words.begin());
      TagModel want(0, b * bh, w, bh);
      for (int y = 0; y < bh; ++y)
        for (int x = 0; x < w; ++x) want.t[size_t(y) * w + x] = uint8_t(m.at(x, b * bh + y));
      ASSERT_TRUE(sameTags(got, want, "page_tags_" + std::to_string(early) + "_" + std::to_string(b)));
    }
    CoreRefRelease(p);
  }
}

// Partial alpha is tagged 1 (type 6); opaque and clear pixels keep their tags.
TEST_F(TagPage, AlphaTagSpansTagPartialAlpha) {
  const int w = 48, h = 6;
  TagBand b(0, 10, w, h);
  b.fill(0xFFFFFFFFu);
  std::vector<uint8_t> alpha(size_t(w) * h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) alpha[size_t(j) * w + i] = uint8_t(i % 5 == 0 ? 0 : i % 7 == 0 ? 255 : (i * 13 + j) % 256);
  DLRasterPlane a{w, h, w, w * h, w * h, DL_PLANE_ALPHA, alpha.data(), nullptr, 0};
  ASSERT_EQ(DLAlphaTagSpans(pdi(), &a, b.raster(), 6), 0);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const uint8_t v = alpha[size_t(j) * w + i];
      EXPECT_EQ(b.tag(i, 10 + j), v != 0 && v != 255 ? 1 : 3) << i << "," << j;
    }
  EXPECT_TRUE(b.guardIntact());
}

// Behind the object-type filter with alpha 128: rectangles are tagged 1, the
// type set before comes back, rasters are dropped.
TEST_F(TagPage, ObjectTypeFilterTagsTranslucentFills) {
  TagBand b(0, 0, 64, 8);
  DLDevice* tr = DLRenderCreate(pdi(), b.raster(), 0);
  ASSERT_NE(tr, nullptr);
  CoreRefAddRef(tr);
  DLDevice* f = DLOTFilterCreate(pdi(), tr, 0, 0, 64, 8);
  ASSERT_NE(f, nullptr);
  f->operations.DLSetObjectType(f, 2, 0);
  f->operations.DLSetAlpha(f, 128);
  f->operations.DLFillRect(f, 4, 1, 40, 3);
  EXPECT_EQ(b.tag(4, 1), 1);
  EXPECT_EQ(b.tag(40, 3), 1);
  EXPECT_EQ(b.tag(41, 3), 0);
  int32_t type = 0;
  EXPECT_EQ(tr->operations.DLQuery(tr, 19, &type, nullptr), 0);
  EXPECT_EQ(type, 2);
  TestImage img(0, 4, 64, 4, true, 64, 4, [](int, int) { return 1; });
  f->operations.DLFillRaster(f, img.ref());
  EXPECT_EQ(b.tag(10, 5), 0);
  EXPECT_EQ(img.refs(), 1);
  // Opaque again: the type's own tag.
  f->operations.DLSetAlpha(f, 255);
  f->operations.DLFillRect(f, 50, 6, 60, 6);
  EXPECT_EQ(b.tag(55, 6), 3);
  CoreRefRelease(f);
  CoreRefRelease(tr);
}

}  // namespace
