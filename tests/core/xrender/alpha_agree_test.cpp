// The alpha-only renderer against the three-component colour member: random
// display lists replayed into both give byte-identical alpha and shape planes,
// whatever the colours. The lists mix spans, rectangles, trapezoid runs that
// start above the box, masks (stored and fetched), images with alpha, shape
// and mask planes at integer scales, pattern cells (ready alpha rasters and
// recordings), opacity masks, clips with bits, DLSetAlpha, DLSetKnockout and
// nested isolated, non-isolated and knockout groups.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "core/dl/dlbuild.h"
#include "core/xrender/dlxcreate.h"
#include "tests/core/render/render_fixture.h"
#include "tests/core/xrender/xfill_fixture.h"

namespace {

// Fixture that builds random display list parts for the trial at the end. Every draw comes from
// the one rng, so the seed fixes the list for a given build; adding or dropping a draw changes all
// that follows it. C++ leaves the order of function arguments open, so another compiler may turn
// the same seed into another list. That does no harm, since both renderers replay one recording.
class AlphaAgreement : public XFillTest {
 protected:
  std::mt19937 rng{1};
  // n must be above 0, as it is the divisor; the result runs from 0 to n - 1.
  int Below(int n) { return int(rng() % uint32_t(n)); }
  // Both ends are included, and b may not be less than a: Between(-1, 1) is -1 + Below(3), so -1,
  // 0 or 1.
  int Between(int a, int b) { return a + Below(b - a + 1); }
  // The ends 0 and 255 get a draw in six each on top of their share of the uniform rest, because
  // there compositing leaves or replaces a pixel outright.
  uint8_t Edgy() {
    const int r = Below(6);
    return uint8_t(r == 0 ? 0 : r == 1 ? 255 : Below(256));
  }
  void* Bytes(size_t n, bool random = true) {
    auto* p = static_cast<uint8_t*>(PMAlloc(&ctx_, n, PM_CLASS_DISPLAY, PM_HERE));
    for (size_t i = 0; i < n; ++i) p[i] = random ? Edgy() : 0;
    return p;
  }

  // Fetch routines: they hand out the stored bits or samples.
  static int32_t FetchBits(DLBitmap* b, void* buffer, int32_t size) {
    // The copy trusts size, so it must not exceed the rowBytes * height bytes that Bitmap
    // allocated. The bits stay set beside the routine, as they are its source.
    std::memcpy(buffer, b->bits, size_t(size));
    return 1;
  }
  static DLStatus FetchSamples(void*, DLRasterPlane* p, void* buffer) {
    // Image sets size to rowBytes * h, the length of the block behind data, so the copy includes
    // any row padding.
    std::memcpy(buffer, p->data, size_t(p->size));
    return DL_OK;
  }
  static void FreeBitmap(void* o, void*, void*, void*) {
    // The bits go first, since their address is read out of the object freed next.
    CoreFree(static_cast<DLBitmap*>(o)->bits);
    CoreFree(o);
  }

  DLBitmap* Bitmap(int w, int h) {
    auto* b = static_cast<DLBitmap*>(PMAlloc(&ctx_, sizeof(DLBitmap), PM_CLASS_DISPLAY, PM_HERE));
    *b = DLBitmap{};
    // The single reference goes to the recorder with DLFillMask; the test neither keeps nor
    // releases one.
    b->base = {1, FreeBitmap};
    b->width = uint16_t(w);
    b->height = uint16_t(h);
    // Rows round up to 32 bits, and half of the masks get 4 spare bytes more: w = 33 gives 8 or
    // 12, so a reader that derives the stride from the width would go wrong.
    b->rowBytes = uint16_t(((w + 31) / 32) * 4 + 4 * Below(2));
    b->bits = Bytes(size_t(b->rowBytes) * h);
    if (Below(2)) b->fill = FetchBits;
    return b;
  }

  // An image over a box at an integer scale of its planes: alpha, shape,
  // mask and colour planes in some mix, some of them fetched.
  DLImage* Image(int x, int y) {
    const int sx = Between(1, 3), sy = Between(1, 3), w = Between(1, 9), h = Between(1, 6);
    // Room for four planes, the most that mix can add below; a fifth kind would need a larger
    // block.
    auto* im = static_cast<DLImage*>(PMAlloc(&ctx_, DLImageBytes(4), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(im), 0, DLImageBytes(4));
    im->base = {1, DLImageFree};
    DLRaster& r = im->raster;
    r.x = x;
    r.y = y;
    // The planes keep w x h samples while the box is scaled: w = 5 with sx = 3 covers 15 columns.
    r.width = w * sx;
    r.height = h * sy;
    r.colorFormat = Format(3);
    // One bit for each plane kind, from 1 so that no image is without planes: 10 is 8 + 2, a mask
    // and a shape plane.
    const int mix = Between(1, 15);
    auto add = [&](DLPlaneKind kind, int rowBytes) {
      DLRasterPlane& p = r.planes[r.planeCount++];
      p = DLRasterPlane{w, h, rowBytes, rowBytes * h, rowBytes * h, kind, Bytes(size_t(rowBytes) * h), nullptr, 0};
      // The data pointer stays set on a fetched plane, because FetchSamples copies from it.
      if (Below(3) == 0) p.fetch = FetchSamples;
    };
    if (mix & 1) add(DL_PLANE_RGB, 3 * w);
    if (mix & 2) add(DL_PLANE_MASK, ((w + 31) / 32) * 4);
    if (mix & 4) add(DL_PLANE_ALPHA, w + Below(3));
    if (mix & 8) add(DL_PLANE_SHAPE, w);
    return im;
  }

  // A cell of w x h: a ready alpha raster, or a recording.
  DLBrushTile* Cell() {
    const int w = Between(1, 7), h = Between(1, 5);
    auto* cell = static_cast<DLBrushTile*>(PMAlloc(&ctx_, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
    *cell = DLBrushTile{};
    cell->base = {1, DLBrushTileFree};
    cell->width = w;
    cell->height = h;
    cell->xStep = Below(3) == 0 ? Between(1, w) : 0;
    if (Below(2)) {
      DLRaster* r = DLCreateAlphaRaster(w, h, &ctx_);
      uint8_t* a = static_cast<uint8_t*>(r->planes[0].data);
      for (int i = 0; i < w * h; ++i) a[i] = Edgy();
      // The cell takes the raster whole, so r is not freed here, unlike the raster record in Mask.
      cell->raster = r;
    } else {
      DLDevice* rec = DLBuildCreate(&state_, Format(3), &ctx_, -1, 0, h);
      for (int k = Between(1, 4); k > 0; --k) {
        rec->operations.DLSetAlpha(rec, Edgy());
        // The corners are drawn independently, so a rectangle may be inverted or stick out of the
        // cell.
        rec->operations.DLFillRect(rec, Between(-1, w), Between(-1, h), Between(0, w), Between(0, h));
      }
      rec->operations.DLEndPage(rec);
      cell->device = rec;
    }
    return cell;
  }

  DLOpacityMask* Mask(int x, int y) {
    const int w = Between(1, 20), h = Between(1, 12);
    DLRaster* r = DLCreateAlphaRaster(w, h, &ctx_);
    uint8_t* a = static_cast<uint8_t*>(r->planes[0].data);
    for (int i = 0; i < w * h; ++i) a[i] = Edgy();
    DLOpacityMask* m = nullptr;
    EXPECT_EQ(DLCreateOpacityMask(&m, r, x, y, &ctx_), DL_OK);
    // Frees just the raster record; the samples stay, since the mask goes on using them.
    CoreFree(r);
    return m;
  }

  // Records a random list over a box of W x H at (X, Y).
  DLDevice* RandomList(int X, int Y, int W, int H, int count) {
    DLDevice* rec = DLBuildCreate(&state_, Format(3), &ctx_, -1, 0, Y + H + 8);
    const DLDeviceSlots& s = rec->operations;
    int clips = 0, groups = 0;
    std::vector<int> clipsAt;  // clip depth when each open group began
    // Positions run from 6 before the box to 4 beyond its far edge, so shapes cross the edges or
    // miss the box.
    auto x = [&] { return Between(X - 6, X + W + 4); };
    auto y = [&] { return Between(Y - 6, Y + H + 4); };
    for (int i = 0; i < count; ++i) {
      switch (Below(14)) {
        case 0: {
          const uint8_t rgb[3] = {Edgy(), Edgy(), Edgy()};
          s.DLSetColor(rec, rgb);
          break;
        }
        case 1:
          s.DLSetAlpha(rec, Edgy());
          break;
        case 2:
          s.DLSetKnockout(rec, Below(3));
          break;
        case 3: {
          const int a = x();
          s.DLFillSpan(rec, y(), a, a + Between(-2, 20));
          break;
        }
        case 4: {
          const int a = x(), b = y();
          // Ends are inclusive, so an offset of -1 makes an empty rectangle.
          s.DLFillRect(rec, a, b, a + Between(-1, 15), b + Between(-1, 10));
          break;
        }
        case 5: {
          // Runs that start above the box, with carry strings.
          const int rows = Between(1, 20), top = Between(Y - 12, Y + H);
          std::vector<uint8_t> l(size_t(rows / 8 + 2)), r(size_t(rows / 8 + 2));  // the list copies them
          for (auto& c : l) c = uint8_t(rng());
          for (auto& c : r) c = uint8_t(rng());
          const int a = x();
          s.DLFillTrapezoids(rec, top, a, a + Between(0, 12), rows, Between(-1, 1), Between(-1, 1),
                             Below(2) ? l.data() : nullptr, Below(2) ? r.data() : nullptr);
          break;
        }
        case 6:
          s.DLFillMask(rec, Bitmap(Between(1, 40), Between(1, 8)), x(), y());
          break;
        case 7:
          s.DLFillRaster(rec, Image(x(), y()));
          break;
        case 8:
          s.DLSetPatternOrigin(rec, Between(-5, 5), Between(-5, 5));
          s.DLSetPattern(rec, Cell());
          break;
        case 9: {
          if (Below(3) == 0) {
            s.DLSetOpacityMask(rec, nullptr, 0, 255);
            break;
          }
          // The recorder borrows the list and its mask; the test keeps both.
          masks_.push_back(Mask(Between(X, X + W), Between(Y, Y + H)));
          // The recorder keeps the address of this array, so each call gets one on the heap: when
          // lists_ grows it moves its unique_ptrs, not the arrays.
          lists_.emplace_back(new DLOpacityMask*[1]{masks_.back()});
          s.DLSetOpacityMask(rec, lists_.back().get(), 1, Edgy());
          break;
        }
        case 10:
          // A pop may not reach below the depth at which the innermost group began. With 3 clips
          // and a mark of 2 one pop is possible; at 2 this branch can only push.
          if (clips > (clipsAt.empty() ? 0 : clipsAt.back()) && Below(2)) {
            s.DLPopClip(rec);
            --clips;
          } else {
            const uint32_t bits = uint32_t(rng());
            // The pattern runs along diagonals, and the & 31 keeps the shift in range for any sum.
            // Between(4, W) and Between(3, H) rely on the trial's minimum box of 8 x 4.
            s.DLPushClip(rec, rt::makeClip(&ctx_, x(), y(), Between(4, W), Between(3, H),
                                           [bits](int px, int py) { return int((bits >> ((px + py) & 31)) & 1); }));
            ++clips;
          }
          break;
        case 11:
        case 12:
          if (groups < 3 && Below(2)) {
            DLGroupParams g{};
            g.x0 = x();
            g.y0 = y();
            // An offset of -1 gives a group with an empty box, which must still be opened and
            // closed in step.
            g.x1 = g.x0 + Between(-1, W);
            g.y1 = g.y0 + Between(-1, H);
            g.isolated = Below(2);
            g.knockout = Below(2);
            s.DLBeginGroup(rec, &g);
            clipsAt.push_back(clips);
            ++groups;
          } else if (groups > 0) {
            // Clips pushed inside the group come off before it ends, which brings the depth back
            // to its mark.
            for (; clips > clipsAt.back(); --clips) s.DLPopClip(rec);
            clipsAt.pop_back();
            s.DLEndGroup(rec);
            --groups;
          }
          break;
        default: {
          const int32_t steps[4] = {Between(-9000, 9000), Between(-9000, 9000), 0, 0};
          const uint8_t base[3] = {Edgy(), Edgy(), Edgy()};
          s.DLSetColorRamp(rec, x(), y(), steps, steps, base);
          break;
        }
      }
    }
    // Whatever is still open is closed from the inside out, each group after its own clips, so
    // that the recording is balanced before the page ends.
    for (; groups > 0; --groups) {
      for (; clips > clipsAt.back(); --clips) s.DLPopClip(rec);
      clipsAt.pop_back();
      s.DLEndGroup(rec);
    }
    for (; clips > 0; --clips) s.DLPopClip(rec);
    s.DLEndPage(rec);
    return rec;
  }

  // References and arrays that the recorded list borrows; the trial drops them after the list
  // itself.
  std::vector<DLOpacityMask*> masks_;
  std::vector<std::unique_ptr<DLOpacityMask*[]>> lists_;
};

TEST_F(AlphaAgreement, RandomListsGiveTheColourMembersAlphaAndShape) {
  int drawn = 0, shaped = 0;
  for (int trial = 0; trial < 120; ++trial) {
    SCOPED_TRACE(trial);
    // Each trial has its own seed, so a failing one can be run alone: trial 3 uses 3 * 7919 + 11 =
    // 23768.
    rng.seed(uint32_t(trial) * 7919u + 11u);
    const int X = Between(0, 40), Y = Between(0, 20), W = Between(8, 48), H = Between(4, 24);
    const bool shape = Below(2), knockout = Below(4) == 0;
    DLDevice* list = RandomList(X, Y, W, H, Between(10, 70));
    // The colour member over a buffer with alpha (and shape) planes.
    DLXRender* colour = Renderer(Blend(3), X, Y, W, H, shape, knockout);
    // The alpha member over planes of its own of the same box.
    DLRaster* a = DLCreateAlphaRaster(W, H, &ctx_);
    ASSERT_NE(a, nullptr);
    DLRasterWith<2> planes{};
    *planes.get() = DLRaster{X, Y, W, H, 0x21C7, 1, {}};
    // The alpha plane is shared with a, which remains its owner; the renderer below is made with
    // owns 0 and must not free it.
    planes.get()->planes[0] = a->planes[0];
    std::vector<uint8_t> shapeBytes(size_t(W) * H);
    if (shape) {
      planes.get()->planes[planes.get()->planeCount++] =
          DLRasterPlane{W, H, W, W * H, W * H, DL_PLANE_SHAPE, shapeBytes.data(), nullptr, 0};
    }
    DLDevice* alpha = DLXRenderCreate(&state_, planes.get(), nullptr, nullptr, nullptr, knockout, 0);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(DLBuildReplay(list, alpha, 0, DLReplayStatus), DL_OK);
    EXPECT_EQ(DLBuildReplay(list, Dev(colour), 0, DLReplayStatus), DL_OK);
    const uint8_t* mine = static_cast<const uint8_t*>(a->planes[0].data);
    const std::vector<uint8_t> theirs = Alphas(colour);
    for (int i = 0; i < W * H; ++i)
      if (mine[i] != theirs[size_t(i)]) {
        // Turns the index back into page coordinates: i = 50 with W = 20, X = 5, Y = 3 reports
        // 15,5. The first difference ends the loop to keep the log short.
        ADD_FAILURE() << "pixel " << i % W + X << "," << i / W + Y << ": " << int(mine[i]) << " vs "
                      << int(theirs[size_t(i)]);
        break;
      }
    if (shape) {
      const uint8_t* s = DLXRenderShape(colour);
      ASSERT_EQ(shapeBytes, std::vector<uint8_t>(s, s + W * H));
      for (uint8_t v : shapeBytes) shaped += v != 0;
    }
    for (uint8_t v : theirs) drawn += v != 0;
    // The renderers go before the planes they draw into, and the list before the masks it borrows.
    CoreRefRelease(alpha);
    Release(colour);
    DLFreeAlphaRaster(a);
    CoreRefRelease(list);
    for (DLOpacityMask* m : masks_) CoreRefRelease(m);
    masks_.clear();
    lists_.clear();
  }
  // Guards against lists that draw next to nothing, for which two blank planes would agree.
  EXPECT_GT(drawn, 5000);
  EXPECT_GT(shaped, 1000);
}

}  // namespace
