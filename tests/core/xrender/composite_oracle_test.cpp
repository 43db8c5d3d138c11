// The compositing routines against independent models: the group compositing
// of ISO 32000-1 (11.3 basic compositing, 11.4 group summary: knockout groups
// with initial group alpha 0, non-isolated groups over their backdrop) in
// doubles, Porter-Duff source-over for knockout groups, and the contract's
// skips, pointer moves and untouched memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "core/xrender/dlxcomposite_tpl.h"
#include "tests/core/xrender/composite_rig.h"

namespace {

using dlxcomposite::U;
using xrtest::ConstOpacity;
using xrtest::Entry;
using xrtest::Rig;
using xrtest::ShapeForm;

// A separable test blend: an arbitrary fixed function of source and backdrop
// bytes, so that the model can use the very same B.
int g_components;
// Reset by CheckSpan before each call and compared with the number of blends the model expects.
int g_blendCalls;
// Wraps modulo 256: s 200 and b 100 give 1400 + 1300 + 5 = 2705, stored as 145.
uint8_t BlendOf(int s, int b) { return (uint8_t)((s * 7 + b * 13 + 5) & 0xFF); }
// The blend signature carries no component count, so g_components must be set to the rig's count
// before the call.
void TestBlend(DLXRender*, const void* source, const void* backdrop, void* result) {
  ++g_blendCalls;
  for (int k = 0; k < g_components; ++k)
    static_cast<uint8_t*>(result)[k] =
        BlendOf(static_cast<const uint8_t*>(source)[k], static_cast<const uint8_t*>(backdrop)[k]);
}
// Passed where blending must not happen. ADD_FAILURE does not stop the test, and the result bytes
// stay unwritten.
void FailingBlend(DLXRender*, const void*, const void*, void*) { ADD_FAILURE() << "blend routine called"; }
// Has the type of a compositing routine but stands in no table, so the name lookup must give null
// for it.
void NotARoutine(DLXRender*) {}

struct Random {
  std::mt19937 rng;
  explicit Random(uint32_t seed) : rng(seed) {}
  int Byte() { return (int)(rng() & 0xFF); }
  // Biased towards the edges 0 and 255, where the paths split.
  int Edgy() {
    int r = (int)(rng() % 8);
    return r == 0 ? 0 : r == 1 ? 255 : Byte();
  }
  // The maximum is included; a maximum of 0 returns 0 without using up a draw.
  int UpTo(int max) { return max ? (int)(rng() % (max + 1)) : 0; }
  // Gives 0, exactly s, or a value from 0 to s. The model relies on this bound: its knockout
  // weight s - a would go negative otherwise.
  int OpacityUnder(int s) {
    int r = (int)(rng() % 8);
    return r == 0 ? 0 : r == 1 ? s : UpTo(s);
  }
};

// Fills a rig with random inputs, opacity never above shape.
void Randomise(Rig& rig, Random& rnd) {
  for (auto& b : rig.color) b = (uint8_t)rnd.Byte();
  for (auto& b : rig.alpha) b = (uint8_t)rnd.Edgy();
  for (auto& b : rig.shape) b = (uint8_t)rnd.Edgy();
  for (auto& b : rig.backdropColor) b = (uint8_t)rnd.Byte();
  for (auto& b : rig.backdropAlpha) b = (uint8_t)rnd.Edgy();
  for (auto& b : rig.source) b = (uint8_t)rnd.Byte();
  // Forms without a shape count as fully covered, which also leaves their opacity free over the
  // whole range 0 to 255.
  int s0 = ShapeForm(rig.form) ? rnd.Edgy() : 255;
  if (rig.form == 3 && rnd.rng() % 2) s0 = 255;  // the generator's constant shape is 255
  for (auto& b : rig.shapes) b = (uint8_t)(rig.form == 4 ? rnd.Edgy() : s0);
  // Comes after the shapes are filled, because each opacity is drawn under the shape of its own
  // pixel.
  for (int i = 0; i < (ConstOpacity(rig.form) ? 1 : rig.length); ++i) rig.A(i) = (uint8_t)rnd.OpacityUnder(rig.S(i));
}

// One pixel after compositing, by ISO 32000-1 11.4 (group compositing
// summary) in doubles. Inputs are the rig's bytes before the call.
struct Model {
  // Values run from 0 to 1 and are scaled by 255 for comparison; only the first n colours are
  // computed.
  double color[4];
  double groupAlpha, shape;
};

// Example for row 0 without blending: Cs 255, C 0, A 128, G 0 and Ab 128 give a total alpha of
// 0.752 and a premultiplied colour of 0.502, so the colour is 0.667, or about 170 as a byte.
Model Composite(int row, bool blend, int n, const uint8_t* Cs, const uint8_t* C, const uint8_t* Cb, int A, int S,
                int G, int H, int Ab) {
  bool knockout = row == 1 || row == 3, backdrop = row <= 1;
  // Rows 2 and 3 take a backdrop alpha of 0 and never read Cb, which is null for them.
  double a = A / 255.0, s = S / 255.0, g = G / 255.0, h = H / 255.0, ab = backdrop ? Ab / 255.0 : 0;
  double before = backdrop ? ab + g - ab * g : g;  // total alpha under the pixel
  // What the object composites with: the initial backdrop in knockout groups
  // (group alpha 0 there), the stack so far otherwise.
  double objectBackdrop = knockout ? ab : before;
  Model m{};
  // Knockout keeps the old alpha only outside the shape: A 64, S 128 and G 200 give 127 / 255 x
  // 200 + 64 = 163.6 on the byte scale. Other groups take the union of both alphas.
  m.groupAlpha = knockout ? (1 - s) * g + a : g + a - g * a;
  // The knockout total has three parts: the old stack outside the shape, the initial backdrop
  // showing through where opacity is below shape, and the object itself. The premultiplied colour
  // below uses the same weights, so the quotient is a weighted mean.
  double total = knockout ? (1 - s) * before + (s - a) * ab + a : before + a - before * a;
  m.shape = h + s - h * s;
  for (int k = 0; k < n; ++k) {
    double cs = Cs[k] / 255.0;
    if (blend && row != 3 && objectBackdrop > 0) {
      // A knockout object blends with the initial backdrop, not with what earlier objects left in
      // C.
      double B = BlendOf(Cs[k], row == 1 ? Cb[k] : C[k]) / 255.0;
      // Only the part of the source over existing alpha is blended: Cs 255, B 0 and a backdrop
      // alpha of 100 leave 155.
      cs = (1 - objectBackdrop) * cs + objectBackdrop * B;
    }
    double c = C[k] / 255.0, cb = backdrop ? Cb[k] / 255.0 : 0;
    double premultiplied = knockout ? (1 - s) * before * c + (s - a) * ab * cb + a * cs : (1 - a) * before * c + a * cs;
    m.color[k] = total > 0 ? premultiplied / total : c;
  }
  return m;
}

// Counts the work done, so that a run in which nearly everything is skipped cannot pass unnoticed.
struct Tally {
  int pixels = 0, colourChecks = 0;
};

// Runs one routine over a random span and checks every pixel, the pointers,
// the blend calls and the bytes that must not change.
void CheckSpan(int n, int row, bool blend, bool pixels, int form, bool shapePlane, Random& rnd, Tally& tally) {
  const int length = 1 + (int)(rnd.rng() % 24);
  Rig rig(n, length, form, pixels, shapePlane);
  Randomise(rig, rnd);
  // Must be copied before the call, since the routine writes the group planes in place.
  Rig b = rig;  // the inputs
  g_components = n;
  g_blendCalls = 0;
  DLXRender* r = rig.Call(row, Entry(blend, pixels, form), blend ? TestBlend : nullptr);

  // Whole-span skips leave everything, pointers included.
  bool whole = (form == 0 && b.A(0) == 0) || (form == 1 && b.S(0) == 0);
  // Form 3 with shape 0 changes no pixel either, but it is no whole-span skip: its colour and
  // opacity pointers still move to the end.
  bool none = whole || (form == 3 && b.S(0) == 0);
  EXPECT_EQ(r->colorPointer, rig.source.data() + (pixels && !whole ? (size_t)length * n : 0));
  // Forms 0 and 1 have a single opacity byte, so their pointer stays; the others pass one byte per
  // pixel, skipped pixels included.
  EXPECT_EQ(r->alphaSpan.opacityPointer, rig.opacity.data() + (form >= 2 ? length : 0));
  EXPECT_EQ(r->alphaSpan.shapePointer, rig.shapes.data() + (form == 4 ? length : 0));
  EXPECT_EQ(rig.backdropColor, b.backdropColor);
  EXPECT_EQ(rig.backdropAlpha, b.backdropAlpha);
  if (!ShapeForm(form)) {
    EXPECT_EQ(rig.shape, b.shape) << "forms 0 and 2 never touch the shape plane";
  }
  // Covers the padding on both sides: i = -1 checks the pixel before the span and pixel length, i
  // = -8 the outermost ones.
  for (int i = -Rig::kPad; i < 0; ++i) {
    EXPECT_EQ(rig.G(i), b.G(i));
    EXPECT_EQ(rig.G(length - 1 - i), b.G(length - 1 - i));
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(rig.C(i)[k], b.C(i)[k]);
      EXPECT_EQ(rig.C(length - 1 - i)[k], b.C(length - 1 - i)[k]);
    }
  }

  int blendCalls = 0;
  for (int i = 0; i < length; ++i) {
    ++tally.pixels;
    int A = b.A(i), S = ShapeForm(form) ? b.S(i) : 255;
    int G = b.G(i), H = shapePlane ? b.H(i) : 0, Ab = row <= 1 ? b.Ab(i) : 0;
    // Opacity 0 with a shape above 0 is not skipped in the shape forms, since in a knockout group
    // such an object still clears what lies under it.
    bool skipped = none || (form == 2 && A == 0) || (form == 4 && S == 0);
    std::string where = "pixel " + std::to_string(i) + " A " + std::to_string(A) + " S " + std::to_string(S) +
                        " G " + std::to_string(G) + " Ab " + std::to_string(Ab);
    if (skipped) {
      EXPECT_EQ(rig.G(i), G) << where;
      if (shapePlane) {
        EXPECT_EQ(rig.H(i), H) << where;
      }
      for (int k = 0; k < n; ++k) EXPECT_EQ(rig.C(i)[k], b.C(i)[k]) << where;
      continue;
    }
    // With no alpha under the object there is nothing to blend with, so no call is expected. Which
    // alpha counts depends on the row: the union, the initial backdrop's or the group's.
    if (blend && row != 3 && (row == 0 ? U(Ab, G) : row == 1 ? Ab : G) > 0) ++blendCalls;
    Model m = Composite(row, blend, n, b.Cs(i), b.C(i), row <= 1 ? b.Cb(i) : nullptr, A, S, G, H, Ab);
    // One level of slack covers the integer rounding in the routine, such as 163.6 stored as 163.
    EXPECT_LE(std::abs(rig.G(i) - 255 * m.groupAlpha), 1.0) << where;
    if (shapePlane && ShapeForm(form)) {
      EXPECT_LE(std::abs(rig.H(i) - 255 * m.shape), 1.0) << where;
    }
    int d = row <= 1 ? (int)U(Ab, rig.G(i)) : rig.G(i);  // the routine's divisor alpha
    for (int k = 0; k < n; ++k) {
      // Nothing to divide by, as when a clear object with full shape knocks out a group without
      // backdrop: the old colour bytes must stay.
      if (d == 0) {
        EXPECT_EQ(rig.C(i)[k], b.C(i)[k]) << where;
      } else {
        ++tally.colourChecks;
        // The slack grows as the divisor shrinks, because a rounding step in a small alpha shifts
        // the quotient more: 4 levels at d 255, 53 at d 10.
        EXPECT_LE(std::abs(rig.C(i)[k] - 255 * m.color[k]), 2 + 510.0 / d) << where << " component " << k;
      }
    }
  }
  EXPECT_EQ(g_blendCalls, blendCalls);
}

TEST(CompositeOracle, EveryRowFormAndSourceAgainstGroupCompositing) {
  // One seeded generator feeds all the combinations in turn, so leaving one out or reordering the
  // loops changes the inputs of those after it.
  Random rnd(20261218);
  Tally tally;
  for (int n : {1, 3, 4}) {
    for (int row = 0; row < 4; ++row) {
      for (bool blend : {false, true}) {
        if (row == 3 && blend) continue;  // the same routines (tested below)
        for (bool pixels : {false, true}) {
          for (int form = 0; form < 5; ++form) {
            for (bool shapePlane : {false, true}) {
              SCOPED_TRACE("n " + std::to_string(n) + " row " + std::to_string(row) + " blend " +
                           std::to_string(blend) + " pixels " + std::to_string(pixels) + " form " +
                           std::to_string(form) + " shape plane " + std::to_string(shapePlane));
              for (int t = 0; t < 60; ++t) {
                CheckSpan(n, row, blend, pixels, form, shapePlane, rnd, tally);
                // Stops at the first bad span; its SCOPED_TRACE values name the combination.
                if (testing::Test::HasFailure()) return;
              }
            }
          }
        }
      }
    }
  }
  // Guards against a pass in which hardly any colour was compared.
  EXPECT_GT(tally.colourChecks, 100000);
}

// Knockout over a backdrop with full shape (forms 0 and 2) is source-over the
// backdrop: alpha = a + ab (1 - a), colour = (a Cs + ab (1 - a) Cb) / alpha.
TEST(CompositeOracle, KnockoutOverBackdropIsSourceOver) {
  Random rnd(7);
  for (int form : {0, 2}) {
    for (bool pixels : {false, true}) {
      for (int t = 0; t < 2000; ++t) {
        Rig rig(3, 1, form, pixels, false);
        Randomise(rig, rnd);
        // Opacity 0 would skip the pixel and leave the old group alpha, and over a clear backdrop
        // the model would divide by 0.
        int A = std::max(1, (int)rig.A(0)), Ab = rig.Ab(0);
        rig.A(0) = (uint8_t)A;
        uint8_t Cs[3], Cb[3];
        std::memcpy(Cs, rig.Cs(0), 3);
        std::memcpy(Cb, rig.Cb(0), 3);
        rig.Call(1, Entry(false, pixels, form));
        double a = A / 255.0, ab = Ab / 255.0, alpha = a + ab * (1 - a);
        // With full shape nothing of the earlier group alpha remains, whatever random value it
        // had.
        ASSERT_EQ(rig.G(0), A);
        int total = (int)U(Ab, rig.G(0));
        ASSERT_LE(std::abs(total - 255 * alpha), 1.0);
        for (int k = 0; k < 3; ++k) {
          // The rig's old C is random but has no part here. A 128 over Ab 255 with Cs 200 and Cb
          // 40 gives about 120.
          double c = (a * Cs[k] + ab * (1 - a) * Cb[k]) / alpha;
          ASSERT_LE(std::abs(rig.C(0)[k] - c), 2 + 510.0 / total) << "A " << A << " Ab " << Ab;
        }
      }
    }
  }
}

// Row 3 never blends: its blending half is its first half.
TEST(CompositeOracle, RowThreeNeverCallsTheBlendRoutine) {
  Random rnd(99);
  for (int n : {1, 3, 4}) {
    const DLXCompositeTable* t = xrtest::TableOf(n);
    for (int e = 0; e < DLX_COMPOSITE_BLEND; ++e) {
      // The same function pointers, not merely equal results.
      EXPECT_EQ(t->entries[70 + e], t->entries[60 + e]);
      Rig with(n, 16, e % 5, e >= 5, true), without(n, 16, e % 5, e >= 5, true);
      Randomise(with, rnd);
      // The backdrop planes are left different, since Call hands them to the record only for rows
      // 0 and 1.
      without.color = with.color, without.alpha = with.alpha, without.shape = with.shape;
      without.source = with.source, without.opacity = with.opacity, without.shapes = with.shapes;
      with.Call(3, DLX_COMPOSITE_BLEND + e, FailingBlend);
      without.Call(3, e);
      EXPECT_EQ(with.color, without.color);
      EXPECT_EQ(with.alpha, without.alpha);
      EXPECT_EQ(with.shape, without.shape);
    }
  }
}

// Constant or per-pixel opacity 255 without blending is a plain fill: the
// backdrop and the bytes around the span are never read (poisoned under
// AddressSanitizer).
TEST(CompositeOracle, OpaqueSpansAreAPlainFill) {
  Random rnd(5);
  for (int n : {1, 3, 4}) {
    for (int row = 0; row < 4; ++row) {
      for (int e = 0; e < DLX_COMPOSITE_BLEND; ++e) {
        int form = e % 5;
        bool pixels = e >= 5;
        for (bool shapePlane : {false, true}) {
          SCOPED_TRACE("n " + std::to_string(n) + " row " + std::to_string(row) + " entry " + std::to_string(e));
          const int length = 21;
          Rig rig(n, length, form, pixels, shapePlane);
          Randomise(rig, rnd);
          // Replaces the random bytes, so that opacity and shape are full in every form.
          std::fill(rig.opacity.begin(), rig.opacity.end(), 255);
          std::fill(rig.shapes.begin(), rig.shapes.end(), 255);
          // Copied with its padding, so the comparisons at the end also catch writes outside the
          // span.
          Rig expect = rig;
          for (int i = 0; i < length; ++i) {
            std::memcpy(expect.C(i), rig.Cs(i), n);
            expect.G(i) = 255;
            // Without a shape form the plane must keep its random bytes.
            if (shapePlane && ShapeForm(form)) expect.H(i) = 255;
          }
#if defined(__SANITIZE_ADDRESS__)
          auto poison = [&](std::vector<uint8_t>& v, size_t from, size_t to, bool on) {
            if (to > from) (on ? __asan_poison_memory_region : __asan_unpoison_memory_region)(v.data() + from, to - from);
          };
          // Closes both backdrop planes and the padding of the group planes; the span itself stays
          // open to the routine.
          auto around = [&](bool on) {
            poison(rig.backdropColor, 0, rig.backdropColor.size(), on);
            poison(rig.backdropAlpha, 0, rig.backdropAlpha.size(), on);
            poison(rig.color, 0, (size_t)Rig::kPad * n, on);
            poison(rig.color, (size_t)(Rig::kPad + length) * n, rig.color.size(), on);
            poison(rig.alpha, 0, Rig::kPad, on);
            poison(rig.alpha, Rig::kPad + length, rig.alpha.size(), on);
            if (shapePlane) {
              poison(rig.shape, 0, Rig::kPad, on);
              poison(rig.shape, Rig::kPad + length, rig.shape.size(), on);
            }
          };
          around(true);
          rig.Call(row, e, FailingBlend);
          // Must be lifted before the comparisons, which read the whole vectors, padding included.
          around(false);
#else
          rig.Call(row, e, FailingBlend);
#endif
          EXPECT_EQ(rig.color, expect.color);
          EXPECT_EQ(rig.alpha, expect.alpha);
          EXPECT_EQ(rig.shape, expect.shape);
        }
      }
    }
  }
}

// The colour members are one template: a four-component span's first three
// components are the three-component member's, a one-component span is
// component 0; additive and subtractive groups give the same bytes.
TEST(CompositeOracle, MembersAgreeComponentByComponent) {
  Random rnd(31);
  for (int index = 0; index < DLX_COMPOSITE_ENTRIES; ++index) {
    // Index 47 is row 2, entry 7: form 2 with a colour row. Index 57 is the same case in the
    // blending half, hence e % 10 for the source.
    int row = index / DLX_COMPOSITE_ROW_ENTRIES, e = index % DLX_COMPOSITE_ROW_ENTRIES;
    int form = e % 5;
    bool pixels = (e % 10) >= 5;
    SCOPED_TRACE("entry " + std::to_string(index));
    for (int t = 0; t < 20; ++t) {
      const int length = 12;
      Rig four(4, length, form, pixels, true);
      Randomise(four, rnd);
      Rig three(3, length, form, pixels, true), one(1, length, form, pixels, true);
      // Alpha, shape and opacity hold one byte per pixel whatever the component count, so they are
      // shared unchanged.
      for (Rig* r : {&three, &one}) {
        r->alpha = four.alpha, r->shape = four.shape, r->backdropAlpha = four.backdropAlpha;
        r->opacity = four.opacity, r->shapes = four.shapes;
      }
      // Keeps the first n of every four components; it serves the planes, a colour row and a
      // single constant colour alike.
      auto narrow = [&](const std::vector<uint8_t>& from, std::vector<uint8_t>& to, int n) {
        for (size_t p = 0; p < to.size() / n; ++p)
          for (int k = 0; k < n; ++k) to[p * n + k] = from[p * 4 + k];
      };
      for (auto [r, n] : {std::pair{&three, 3}, std::pair{&one, 1}}) {
        narrow(four.color, r->color, n);
        narrow(four.backdropColor, r->backdropColor, n);
        narrow(four.source, r->source, n);
      }
      // Taken after narrowing and before any call, so that both runs of a pair start from the same
      // bytes.
      Rig fourSub = four, oneSub = one;
      // Set again before each change of member, as TestBlend writes this many bytes. Its
      // components do not depend on each other, which the comparison between members needs.
      g_components = 4;
      four.Call(row, e, TestBlend, 0);
      fourSub.Call(row, e, TestBlend, 1);
      g_components = 3;
      // Run as subtractive while the four-component run it is compared with was additive, so this
      // also crosses the two modes.
      three.Call(row, e, TestBlend, 1);
      g_components = 1;
      one.Call(row, e, TestBlend, 0);
      oneSub.Call(row, e, TestBlend, 1);
      EXPECT_EQ(four.color, fourSub.color);
      EXPECT_EQ(one.color, oneSub.color);
      for (Rig* r : {&three, &one, &fourSub, &oneSub}) {
        EXPECT_EQ(r->alpha, four.alpha);
        EXPECT_EQ(r->shape, four.shape);
      }
      std::vector<uint8_t> expect3(three.color.size()), expect1(one.color.size());
      narrow(four.color, expect3, 3);
      narrow(four.color, expect1, 1);
      EXPECT_EQ(three.color, expect3);
      EXPECT_EQ(one.color, expect1);
      if (testing::Test::HasFailure()) return;
    }
  }
}

// 70 distinct routines per member, none shared between members, each with
// its own name.
TEST(CompositeOracle, SeventyDistinctNamedRoutinesPerMember) {
  std::set<DLXCompositeFn> all;
  std::set<std::string> names;
  for (int n : {1, 3, 4}) {
    const DLXCompositeTable* t = xrtest::TableOf(n);
    std::set<DLXCompositeFn> mine;
    for (int e = 0; e < DLX_COMPOSITE_ENTRIES; ++e) {
      ASSERT_NE(t->entries[e], nullptr);
      mine.insert(t->entries[e]);
      const char* name = DLXCompositeName(t->entries[e]);
      ASSERT_NE(name, nullptr);
      // Looking up by function pointer and by table position must agree, also for the row 3
      // entries that appear twice.
      EXPECT_STREQ(name, DLXCompositeEntryName(t, e));
      names.insert(name);
    }
    // 80 entries less the 10 that row 3 repeats.
    EXPECT_EQ(mine.size(), 70u);
    all.insert(mine.begin(), mine.end());
  }
  // Three times 70 is reached only if no two members share a routine; the names are held to the
  // same count.
  EXPECT_EQ(all.size(), 210u);
  EXPECT_EQ(names.size(), 210u);
  EXPECT_EQ(DLXCompositeName(nullptr), nullptr);
  EXPECT_EQ(DLXCompositeName(NotARoutine), nullptr);
}

}  // namespace
