// The 16-bit member's compositing routines: known answers on 16-bit words,
// exactness up to 65535 in unsigned 32-bit arithmetic, and agreement with the
// 8-bit model on small values for every routine of the table.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "core/xrender/dlxcomposite.h"
#include "tests/core/xrender/composite_rig.h"

namespace {

using xrtest::ConstOpacity;
using xrtest::Entry;
using xrtest::Rig;
using xrtest::Rig16;
using xrtest::ShapeForm;

// A blend routine that answers a fixed colour and counts its calls.
uint16_t g_fixed[3];
int g_calls;
void FixedBlend(DLXRender*, const void*, const void*, void* result) {
  ++g_calls;
  std::memcpy(result, g_fixed, sizeof g_fixed);
}

struct Case {
  const char* what;
  int row, entry;
  int Cs, C, Cb, A, S, G, Ab;
  int B;        // blend result, -1 none
  int G1, C1;   // results
  int calls;    // blend calls expected
};

// Check values on 16-bit words (the three components alike). Row 1 takes
// the mended group alpha A + D(G x (255 - S)).
const Case kCases[] = {
    {"Const", 0, 0, 4095, 0, 0, 128, 255, 0, 128, -1, 128, 2730, 0},
    {"NoBackdropConst", 2, 0, 4095, 0, 0, 128, 255, 128, 0, -1, 192, 2730, 0},
    {"NoBackdropConst at full scale", 2, 0, 65535, 65535, 0, 128, 255, 255, 0, -1, 255, 65535, 0},
    {"KnockoutConst", 1, 0, 4095, 0, 0, 128, 255, 0, 128, -1, 128, 2730, 0},
    {"KnockoutNoBackdropConstShape", 3, 1, 4095, 0, 0, 64, 128, 200, 0, -1, 163, 1607, 0},
    {"NoBackdropConstBlend mix", 2, 10, 4095, 0, 0, 255, 255, 100, 0, 0, 255, 2489, 1},
    {"NoBackdropConstBlend under opaque", 2, 10, 4095, 1234, 0, 255, 255, 255, 0, 0, 255, 0, 1},
    {"NoBackdropConstBlend over nothing", 2, 10, 4095, 1234, 0, 255, 255, 0, 0, 0, 255, 4095, 0},
    // The model's check values with their colours as words.
    {"model row 0 entry 0", 0, 0, 255, 0, 0, 128, 255, 0, 128, -1, 128, 170, 0},
    {"model row 2 entry 0", 2, 0, 255, 0, 0, 128, 255, 128, 0, -1, 192, 170, 0},
    {"model row 1 entry 0", 1, 0, 255, 0, 0, 128, 255, 0, 128, -1, 128, 170, 0},
    {"model row 3 entry 1", 3, 1, 255, 0, 0, 64, 128, 200, 0, -1, 163, 100, 0},
    {"model opaque blend mix", 2, 10, 255, 0, 0, 255, 255, 100, 0, 0, 255, 155, 1},
    // A quotient above the inputs (weights and divisor rounded apart) is kept
    // as long as it fits a word, and held at 65535 beyond.
    {"quotient above the inputs", 0, 0, 4095, 4095, 0, 6, 255, 46, 205, -1, 51, 4112, 0},
    {"quotient above 65535", 0, 0, 65535, 65535, 0, 6, 255, 46, 205, -1, 51, 65535, 0},
};

TEST(X3c16Composite, CheckValues) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const int form = c.entry % 5;
    Rig16 rig(3, 1, form, false, true);
    for (int k = 0; k < 3; ++k) {
      rig.Cs(0)[k] = uint16_t(c.Cs);
      rig.C(0)[k] = uint16_t(c.C);
      rig.Cb(0)[k] = uint16_t(c.Cb);
      g_fixed[k] = uint16_t(c.B < 0 ? 0 : c.B);
    }
    rig.A(0) = uint8_t(c.A);
    rig.S(0) = uint8_t(c.S);
    rig.G(0) = uint8_t(c.G);
    rig.Ab(0) = uint8_t(c.Ab);
    g_calls = 0;
    rig.Call(c.row, c.entry, c.B >= 0 ? FixedBlend : nullptr);
    EXPECT_EQ(rig.G(0), c.G1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rig.C(0)[k], c.C1) << k;
    EXPECT_EQ(g_calls, c.calls);
  }
}

// An opaque constant span is a plain fill of the words; nothing beside it moves.
TEST(X3c16Composite, OpaqueSpanFillsWordsOnly) {
  for (int form : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(form);
    Rig16 rig(3, 5, form, false, true);
    for (auto& w : rig.color) w = 0xABCD;
    const uint16_t colour[3] = {0x0102, 0xFFFF, 0x8000};
    std::memcpy(rig.Cs(0), colour, sizeof colour);
    for (auto& a : rig.opacity) a = 255;
    for (auto& s : rig.shapes) s = 255;
    rig.Call(2, Entry(false, false, form));
    for (int i = -Rig16::kPad; i < 5 + Rig16::kPad; ++i)
      for (int k = 0; k < 3; ++k) {
        const bool inside = i >= 0 && i < 5;
        ASSERT_EQ(rig.C(i)[k], inside ? colour[k] : 0xABCD) << i;
        ASSERT_EQ(rig.G(i), inside ? 255 : 0) << i;
        ASSERT_EQ(rig.H(i), inside && ShapeForm(form) ? 255 : 0) << i;
      }
  }
}

// Values no 12-bit scale would hold pass through the opaque path and the
// unchanged cases as they are; row 3 in forms 0 and 2 stores the source.
TEST(X3c16Composite, WordsAreNeitherClampedNorRescaled) {
  Rig16 rig(3, 3, 2, true, false);
  const uint16_t source[9] = {65535, 4096, 1, 50000, 0, 65534, 12345, 40000, 32768};
  std::memcpy(rig.source.data(), source, sizeof source);
  rig.opacity = {255, 0, 77};
  for (int k = 0; k < 3; ++k) rig.C(1)[k] = uint16_t(60000 + k);
  rig.Call(3, Entry(false, true, 2));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(rig.C(0)[k], source[k]);
    EXPECT_EQ(rig.C(1)[k], 60000 + k) << "skipped pixel";
    EXPECT_EQ(rig.C(2)[k], source[6 + k]);
  }
  EXPECT_EQ(rig.G(2), 77);
}

// Row 1 reads the parent's words at the backdrop offset, pixel by pixel.
TEST(X3c16Composite, KnockoutReadsTheBackdropWords) {
  Rig16 rig(3, 4, 0, false, false);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) rig.Cb(i)[k] = uint16_t(10000 * (i + 1) + k);
  for (int i = 0; i < 4; ++i) rig.Ab(i) = 255;
  rig.A(0) = 51;  // 0.2 opacity of black over the backdrop
  rig.Call(1, Entry(false, false, 0));
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) {
      // C' = Cb x Ab x (255 - A) / (255 x T'), T' = 255.
      const uint32_t want = uint32_t(10000 * (i + 1) + k) * 255 * 204 / (255 * 255);
      EXPECT_EQ(rig.C(i)[k], want) << i;
    }
}

// A test blend on both members: the same function of small values.
template <class T>
void ScreenishBlend(DLXRender*, const void* source, const void* backdrop, void* result) {
  for (int k = 0; k < 3; ++k) {
    const uint32_t s = static_cast<const T*>(source)[k], b = static_cast<const T*>(backdrop)[k];
    static_cast<T*>(result)[k] = T((s * 5 + b * 11 + 3) % 256);
  }
}

// Every routine of the table, on random spans whose components are at most
// 255: the alpha and shape bytes of the 8-bit model, the same colours where
// the model's quotient is at most 255 (the model holds larger ones at 255),
// and the pointers moved by the same number of pixels.
TEST(X3c16Composite, AgreesWithTheModelOnSmallValues) {
  std::mt19937 rng(1610);
  auto edgy = [&] {
    const int r = int(rng() % 8);
    return r == 0 ? 0 : r == 1 ? 255 : int(rng() & 0xFF);
  };
  int compared = 0, held = 0;
  for (int row = 0; row < 4; ++row)
    for (int entry = 0; entry < 20; ++entry)
      for (bool shapePlane : {false, true})
        for (int trial = 0; trial < 12; ++trial) {
          SCOPED_TRACE(testing::Message() << "row " << row << " entry " << entry << " trial " << trial);
          const int form = entry % 5;
          const bool pixels = entry % 10 >= 5, blend = entry >= 10;
          const int length = 1 + int(rng() % 20);
          Rig narrow(3, length, form, pixels, shapePlane);
          for (auto& v : narrow.color) v = uint8_t(rng());
          for (auto& v : narrow.backdropColor) v = uint8_t(rng());
          for (auto& v : narrow.source) v = uint8_t(rng());
          for (auto& v : narrow.alpha) v = uint8_t(edgy());
          for (auto& v : narrow.shape) v = uint8_t(edgy());
          for (auto& v : narrow.backdropAlpha) v = uint8_t(edgy());
          const int s0 = ShapeForm(form) ? edgy() : 255;
          for (auto& v : narrow.shapes) v = uint8_t(form == 4 ? edgy() : s0);
          for (int i = 0; i < (ConstOpacity(form) ? 1 : length); ++i) {
            const int s = narrow.S(i);
            narrow.A(i) = uint8_t(rng() % 3 == 0 ? s : s ? int(rng() % (s + 1)) : 0);
          }
          Rig16 wide(3, length, form, pixels, shapePlane);
          wide.color.assign(narrow.color.begin(), narrow.color.end());
          wide.backdropColor.assign(narrow.backdropColor.begin(), narrow.backdropColor.end());
          wide.source.assign(narrow.source.begin(), narrow.source.end());
          wide.alpha = narrow.alpha;
          wide.shape = narrow.shape;
          wide.backdropAlpha = narrow.backdropAlpha;
          wide.opacity = narrow.opacity;
          wide.shapes = narrow.shapes;
          DLXRender* r8 = narrow.Call(row, entry, blend ? ScreenishBlend<uint8_t> : nullptr);
          DLXRender* r16 = wide.Call(row, entry, blend ? ScreenishBlend<uint16_t> : nullptr);
          ASSERT_EQ(wide.alpha, narrow.alpha);
          ASSERT_EQ(wide.shape, narrow.shape);
          for (size_t i = 0; i < wide.color.size(); ++i) {
            if (wide.color[i] <= 255) {
              ASSERT_EQ(wide.color[i], narrow.color[i]) << "component " << i;
              ++compared;
            } else {
              ASSERT_EQ(narrow.color[i], 255) << "component " << i;
              ++held;
            }
          }
          const auto* source8 = reinterpret_cast<const uint8_t*>(narrow.source.data());
          const auto* source16 = reinterpret_cast<const uint8_t*>(wide.source.data());
          ASSERT_EQ((r16->colorPointer - source16) / 2, r8->colorPointer - source8);
          ASSERT_EQ(r16->alphaSpan.opacityPointer - wide.opacity.data(),
                    r8->alphaSpan.opacityPointer - narrow.opacity.data());
          ASSERT_EQ(r16->alphaSpan.shapePointer - wide.shapes.data(),
                    r8->alphaSpan.shapePointer - narrow.shapes.data());
        }
  EXPECT_GT(compared, 10000);
  RecordProperty("held", held);
}

// 70 distinct routines of this member alone, named after their model twins.
TEST(X3c16Composite, TableHoldsSeventyRoutinesOfItsOwn) {
  const DLXCompositeTable& t = DLXRender3c16CompositeTable();
  std::set<DLXCompositeFn> own(std::begin(t.entries), std::end(t.entries));
  EXPECT_EQ(own.size(), 70u);
  for (const DLXCompositeTable* other :
       {&DLXRender1c8CompositeTable(), &DLXRender3c8CompositeTable(), &DLXRender4c8CompositeTable()})
    for (DLXCompositeFn f : other->entries) EXPECT_EQ(own.count(f), 0u);
  for (int e = 0; e < DLX_COMPOSITE_ENTRIES; ++e) {
    ASSERT_NE(t.entries[e], nullptr);
    std::string model = DLXCompositeEntryName(&DLXRender3c8CompositeTable(), e);
    model.replace(0, std::strlen("DLXRender3c8"), "DLXRender3c16");
    EXPECT_EQ(DLXCompositeName(t.entries[e]), model);
    EXPECT_EQ(DLXCompositeEntryName(&t, e), model);
  }
  EXPECT_STREQ(DLXCompositeName(t.entries[0]), "DLXRender3c16CompositeConst");
  EXPECT_STREQ(DLXCompositeName(t.entries[37]), "DLXRender3c16CompositeKnockoutPixelsAlphasBlend");
  EXPECT_STREQ(DLXCompositeName(t.entries[44]), "DLXRender3c16CompositeNoBackdropConstAlphasShapes");
  EXPECT_EQ(t.entries[60], t.entries[70]);
  EXPECT_STREQ(DLXCompositeName(t.entries[69]), "DLXRender3c16CompositeKnockoutNoBackdropPixelsAlphasShapes");
}

}  // namespace
