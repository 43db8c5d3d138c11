// The opacity-span generator against a per-pixel model: every opacity and
// shape byte and every form, for random opacity, opacity masks, pattern
// cells, clips, coverage kinds and shape modes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/xrender/dlxspan.h"
#include "tests/core/xrender/xr_memory.h"

namespace {

uint32_t Div(uint32_t v) { return v / 255; }  // the model's D, plain division
// Rounds toward minus infinity for a positive d, where plain C++ division rounds toward zero:
// FloorDiv(-1, 4) is -((1 + 3) / 4) = -1, not 0.
int64_t FloorDiv(int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }
// Partner of FloorDiv: for a positive d the result lies in 0..d-1, so Mod(-1, 4) is 3 and can
// index a cell directly.
int64_t Mod(int64_t a, int64_t d) {
  int64_t r = a % d;
  return r < 0 ? r + d : r;
}

constexpr int kWidth = 96;

// A clip with mask bits covering the renderer's box.
struct Clip {
  // The raster's plane points into words, so that vector must not be resized once the constructor
  // has run.
  DLClip clip{};
  std::vector<uint32_t> words;
  Clip(int32_t x, int32_t y, int32_t width, int32_t height, std::mt19937& rng) {
    clip.base.refCount = 1;
    // Rows are padded to whole 32-bit words: a width of 166 takes 6 words, or 24 bytes.
    const int32_t rowWords = (width + 31) / 32;
    words.resize(size_t(rowWords) * height);
    for (uint32_t& w : words) w = rng();
    clip.raster.x = x;
    clip.raster.y = y;
    clip.raster.width = width;
    clip.raster.height = height;
    clip.raster.planeCount = 1;
    DLRasterPlane& p = clip.raster.planes[0];
    p.width = width;
    p.height = height;
    p.rowBytes = rowWords * 4;
    p.size = p.rowBytes * height;
    p.kind = DL_PLANE_MASK;
    p.data = words.data();
  }
  // The leftmost pixel sits in the top bit of its word. With the raster at x 0, pixel 33 is word 1
  // of its row, shifted right by 30. The point must lie inside the raster, as nothing here checks
  // it.
  bool Bit(int32_t x, int32_t y) const {
    const int32_t dx = x - clip.raster.x;
    return (words[size_t(y - clip.raster.y) * (clip.raster.planes[0].rowBytes / 4) + dx / 32] >> (31 - dx % 32)) & 1;
  }
};

// An opacity mask: an image whose raster's first plane holds the samples.
struct Mask {
  // Zeroed backing bytes for the mask object, so plane fields the constructor leaves alone, such
  // as data in the fetched case, stay zero. The mask pointer refers into this vector.
  std::vector<uint8_t> storage;
  std::vector<uint8_t> samples;
  DLOpacityMask* mask;
  // The fetch callback is a captureless lambda and cannot carry its Mask, so the bytes to deliver
  // are found through this one static. Point it at the right samples before a fetched mask is
  // installed.
  static inline std::vector<uint8_t>* fetchSource = nullptr;
  Mask(int32_t x, int32_t y, int32_t w, int32_t h, std::mt19937& rng, bool fetched) {
    storage.assign(DLImageBytes(1), 0);
    mask = reinterpret_cast<DLOpacityMask*>(storage.data());
    mask->base.refCount = 1;
    samples.resize(size_t(w) * h);
    for (uint8_t& s : samples) s = uint8_t(rng());
    DLRaster& r = mask->raster;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.planeCount = 1;
    r.colorFormat = 0x21C7;
    DLRasterPlane& p = r.planes[0];
    p.width = w;
    p.height = h;
    p.rowBytes = w;
    p.size = w * h;
    p.kind = DL_PLANE_ALPHA;
    if (fetched) {
      p.fetch = [](void*, DLRasterPlane* plane, void* buffer) -> DLStatus {
        std::memcpy(buffer, fetchSource->data(), size_t(plane->size));
        return DL_OK;
      };
    } else {
      p.data = samples.data();
    }
  }
  bool Inside(int32_t x, int32_t y) const {
    const DLRaster& r = mask->raster;
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
  }
  // Reads the test's own samples, not the plane, so it answers for fetched masks too. Call it only
  // where Inside holds, because the index is unchecked.
  uint8_t At(int32_t x, int32_t y) const {
    const DLRaster& r = mask->raster;
    return samples[size_t(y - r.y) * r.width + (x - r.x)];
  }
};

// A pattern cell with its raster (an alpha plane, or none).
struct Pattern {
  // Backs both the cell and its raster. Without an alpha plane the raster counts only its RGB
  // plane, and At then answers 255 everywhere.
  DLBrushTile cell{};
  DLRasterWith<2> raster{};
  std::vector<uint8_t> alpha;
  bool hasAlpha;
  Pattern(int32_t w, int32_t h, int32_t shift, bool withAlpha, std::mt19937& rng) : hasAlpha(withAlpha) {
    cell.base.refCount = 1;
    cell.width = w;
    cell.height = h;
    cell.xStep = shift;
    alpha.resize(size_t(w) * h);
    for (uint8_t& a : alpha) a = uint8_t(rng());
    DLRaster* r = raster.get();
    r->width = w;
    r->height = h;
    r->planeCount = withAlpha ? 2 : 1;
    r->planes[0].kind = DL_PLANE_RGB;
    if (withAlpha) {
      DLRasterPlane& p = r->planes[1];
      p.kind = DL_PLANE_ALPHA;
      p.width = w;
      p.height = h;
      p.rowBytes = w;
      p.size = w * h;
      p.data = alpha.data();
    }
  }
  // Each repeat of the cell downward shifts the columns by xStep more. For an 8 x 4 cell with
  // xStep 3 and origin (0, 10), pixel (0, 9) has yr -1, which is repeat -1. So xr becomes -3, and
  // the sample comes from row 3, column 5.
  uint8_t At(int32_t x, int32_t y, int32_t ox, int32_t oy) const {
    if (!hasAlpha) return 255;
    const int64_t yr = int64_t(y) - oy;
    int64_t xr = int64_t(x) - ox;
    if (cell.xStep) xr += cell.xStep * FloorDiv(yr, cell.height);
    return alpha[size_t(Mod(yr, cell.height) * cell.width + Mod(xr, cell.width))];
  }
};

enum Coverage { kConstant, kBits, kRaster };

// Source index of output pixel i under a stepping (i steps from the start).
std::vector<int32_t> Sources(const DLXStepping& s, int32_t n) {
  std::vector<int32_t> out(n);
  int32_t e = s.error, j = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) {
      // The source moves on once the error falls below 1. With denominator 3, numerator 2 and
      // error 3, the error runs 3, 1, 2, 3, 1 and the indices are 0, 0, 1, 2, 2.
      e -= s.numerator;
      if (e < 1) {
        e += s.denominator;
        ++j;
      }
    }
    out[i] = j;
  }
  return out;
}

// The numerator never exceeds the denominator, so the source advances by at most one per output
// pixel. The random test sizes its coverage buffers on that: n pixels never read past source index
// n - 1.
DLXStepping RandomStepping(std::mt19937& rng) {
  std::uniform_int_distribution<int> den(1, 7);
  DLXStepping s;
  s.denominator = den(rng);
  s.numerator = std::uniform_int_distribution<int>(1, s.denominator)(rng);
  s.error = std::uniform_int_distribution<int>(1, s.denominator)(rng);
  return s;
}

// The rows are filled with 0xCD so that a test can tell an untouched row from a written one. Once
// initialised, g points into these vectors, so a copy would still write to the original's rows.
struct Generator {
  std::vector<uint8_t> alphaRow = std::vector<uint8_t>(kWidth, 0xCD);
  std::vector<uint8_t> shapeRow = std::vector<uint8_t>(kWidth, 0xCD);
  DLXAlphaSpan g{};
};

// A null name becomes "?" because the callers build a std::string from the result, which must not
// be given null.
const char* Name(const void* routine) {
  const char* n = DLXAlphaSpanRoutineName(routine);
  return n ? n : "?";
}

TEST(XRenderSpan, DivisionIsExactForEveryProductAndBeyond) {
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t b = 0; b < 256; ++b) ASSERT_EQ(DLXDiv255(a * b), a * b / 255) << a << " " << b;
  // Products of two bytes stop at 65025, so random words test the division over the rest of the
  // 32-bit range, with the largest word checked separately.
  std::mt19937 rng(5);
  for (int i = 0; i < 1000000; ++i) {
    const uint32_t v = rng();
    ASSERT_EQ(DLXDiv255(v), v / 255) << v;
  }
  EXPECT_EQ(DLXDiv255(0xFFFFFFFFu), 0xFFFFFFFFu / 255);
}

// Each iteration sets up one random state, starts a rectangle, asks for one row after another, and
// compares the returned form and then each byte with the model. The names of the routines used are
// gathered along the way, so the end of the test can show that the random states reached the whole
// table.
TEST(XRenderSpan, RandomStatesMatchThePerPixelModel) {
  xr_test::Memory memory;
  std::mt19937 rng(1234);
  std::set<std::string> reached;
  int32_t routineCount = 0;
  const void* const* all = DLXAlphaSpanRoutines(&routineCount);
  ASSERT_EQ(routineCount, 76);
  std::set<std::string> names;
  for (int i = 0; i < routineCount; ++i) names.insert(Name(all[i]));
  // The names must be distinct, since the check for unreached routines compares names and two
  // routines sharing one would hide each other.
  ASSERT_EQ(names.size(), 76u);
  for (const char* n : {"DLXAlphaSpanStartPatternClip", "DLXAlphaSpanStartKnockoutMaskedClip",
                        "DLXAlphaSpanMaskShapePattern", "DLXAlphaSpanRasterKnockoutClipInside",
                        "DLXAlphaSpanConstant", "DLXAlphaSpanStartMasked", "DLXAlphaSpanConstantShapePatternClipInside"})
    EXPECT_TRUE(names.count(n)) << n;

  for (int iteration = 0; iteration < 4000; ++iteration) {
    SCOPED_TRACE(iteration);
    auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Generator gen;
    DLXAlphaSpan& g = gen.g;
    const int trackShape = u(0, 1);
    DLXAlphaSpanInit(&g, trackShape, gen.alphaRow.data(), gen.shapeRow.data());
    const int knockoutRequest = u(0, 1);
    DLXAlphaSpanSetKnockout(&g, knockoutRequest);
    // A knockout request counts only while shape is tracked, so the model drops it otherwise.
    const bool knockout = trackShape && knockoutRequest;
    const uint32_t O = u(0, 3) == 0 ? 255 : u(0, 255);
    DLXAlphaSpanSetOpacity(&g, int32_t(O));

    std::unique_ptr<Clip> clip;
    if (u(0, 1)) {
      // The clip starts at -64, -32 or 0 and is 166 wide, so it ends at column 102 or later. It
      // also reaches at least row 75, while the last row asked for is 43. Clip::Bit is therefore
      // never called outside its raster.
      clip = std::make_unique<Clip>(u(-2, 0) * 32, u(-4, 0), kWidth + 70, 80, rng);
      DLXAlphaSpanSetClip(&g, &clip->clip);
    }
    std::unique_ptr<Pattern> pattern;
    int32_t ox = 0, oy = 0;
    if (u(0, 1)) {
      // Cells are at most 9 x 6, so longer spans wrap around them several times. One in three has
      // no shift and one in six has no alpha plane.
      pattern = std::make_unique<Pattern>(u(1, 9), u(1, 6), u(0, 2) ? u(-11, 11) : 0, u(0, 5) != 0, rng);
      ox = u(-40, 40);
      oy = u(-20, 20);
      DLXAlphaSpanSetOrigin(&g, ox, oy);
      // The generator takes over the reference passed with the cell. This extra one leaves the
      // test's own in place, and the count must be back at 1 after the release.
      CoreRefAddRef(&pattern->cell);
      DLXAlphaSpanSetPattern(&g, &pattern->cell, pattern->raster.get());
    }
    std::unique_ptr<Mask> mask;
    uint32_t outside = 255;
    if (u(0, 1)) {
      const bool fetched = u(0, 3) == 0;
      // The mask may hang over the left edge, cross the spans or start at column 96, just beyond
      // the last pixel, which gives spans beside it as well as through it.
      mask = std::make_unique<Mask>(u(-10, kWidth), u(0, 20), u(1, 40), u(1, 10), rng, fetched);
      Mask::fetchSource = &mask->samples;
      outside = u(0, 1) ? 255 : u(0, 255);
      CoreRefAddRef(mask->mask);
      DLOpacityMask* list[1] = {mask->mask};
      ASSERT_EQ(DLXAlphaSpanSetOpacityMask(nullptr, &g, list, 1, uint8_t(outside), memory.get()), DL_OK);
    }
    // The opacity outside the mask is rounded down once here, before any coverage is applied: O
    // 128 with outside 100 gives 12800 / 255 = 50.
    const uint32_t A = mask ? Div(O * outside) : O;

    const Coverage coverage = Coverage(u(0, 2));
    const int32_t x0 = u(0, kWidth - 1), x1 = u(x0, kWidth - 1), n = x1 - x0 + 1;
    const int32_t y0 = u(0, 30), rows = u(1, 14);
    const DLXStepping stepping = RandomStepping(rng), shapeStepping = RandomStepping(rng);
    const bool withShape = coverage == kRaster && u(0, 1);
    const int32_t firstBit = u(0, 31);
    // Steps are the distance in bytes between neighbouring samples. They reach 3 and 2, which is
    // what the factors in the sizes of samples and shapes below allow for.
    const int32_t pixelStep = u(0, 1) ? 1 : u(2, 3), shapePixelStep = u(0, 1) ? 1 : 2;

    reached.insert(Name(reinterpret_cast<const void*>(g.spanStart)));
    // One start serves the whole rectangle. Each form call then produces a row and moves the
    // generator down to the next, so the loop must make exactly one such call per row.
    g.spanStart(&g, y0, x0, x1);
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t y = y0 + r;
      SCOPED_TRACE(y);
      // Coverage samples of this row.
      std::vector<uint32_t> bits(8);
      for (uint32_t& b : bits) b = rng();
      std::vector<uint8_t> samples(size_t(n) * 3 + 4), shapes(size_t(n) * 2 + 4);
      for (uint8_t& s : samples) s = uint8_t(rng());
      for (uint8_t& s : shapes) s = uint8_t(rng());
      if (u(0, 9) == 0) std::fill(samples.begin(), samples.end(), uint8_t(u(0, 1) ? 255 : 0));
      DLXAlphaForm form;
      const void* routine;
      if (coverage == kConstant) {
        // The pointer is read before the call, so the name recorded is that of the routine that
        // produced this row even if the call selects another for the next.
        routine = reinterpret_cast<const void*>(g.constantForm);
        form = g.constantForm(&g);
      } else if (coverage == kBits) {
        routine = reinterpret_cast<const void*>(g.maskForm);
        form = g.maskForm(&g, bits.data(), firstBit, &stepping);
      } else {
        routine = reinterpret_cast<const void*>(g.rasterForm);
        form = g.rasterForm(&g, samples.data(), &stepping, pixelStep, withShape ? shapes.data() : nullptr,
                            &shapeStepping, shapePixelStep);
      }
      reached.insert(Name(routine));
      const std::vector<int32_t> src = Sources(stepping, n), shapeSrc = Sources(shapeStepping, n);

      // x1 is inclusive and the mask's right edge is exclusive, hence >= on one side and < on the
      // other. A span from 30 does not cross a mask over columns 20 to 29.
      const bool crosses = mask && y >= mask->mask->raster.y && y < mask->mask->raster.y + mask->mask->raster.height &&
                           x1 >= mask->mask->raster.x && x0 < mask->mask->raster.x + mask->mask->raster.width;
      // The form the state and coverage call for.
      DLXAlphaForm want;
      // One opacity byte is enough only if nothing varies along the row. A mask that this row
      // misses does not count, so the form can change from row to row.
      const bool single = coverage == kConstant && !pattern && !clip && !crosses;
      if (!trackShape) {
        want = single ? DLXFormConst : DLXFormAlphas;
      } else if (knockout) {
        // Under knockout the shape follows the opacity, so it needs a full row whenever the
        // opacity does.
        want = single ? DLXFormConstShape : DLXFormAlphasShapes;
      } else if (coverage == kConstant) {
        // Without knockout neither a pattern nor a mask affects the shape, which stays at 255 and
        // fits in one byte. Only a clip makes it vary here.
        want = single ? DLXFormConstShape : clip ? DLXFormAlphasShapes : DLXFormAlphasShape;
      } else if (coverage == kBits) {
        want = DLXFormAlphasShapes;
      } else {
        want = (withShape || clip) ? DLXFormAlphasShapes : DLXFormAlphasShape;
      }
      ASSERT_EQ(form, want) << Name(routine);
      if (form == DLXFormConst || form == DLXFormConstShape) {
        ASSERT_EQ(g.opacityPointer, &g.alpha);
      }
      if (form == DLXFormAlphasShape || (form == DLXFormConstShape && !knockout)) {
        ASSERT_EQ(*g.shapePointer, 255);
      }
      if (form == DLXFormConstShape && knockout) {
        ASSERT_EQ(g.shapePointer, g.opacityPointer);
      }

      for (int32_t i = 0; i < n; ++i) {
        const int32_t x = x0 + i;
        const bool k = !clip || clip->Bit(x, y);
        const bool in = mask && mask->Inside(x, y);
        const uint32_t m = in ? mask->At(x, y) : 0;
        const uint32_t p = pattern ? pattern->At(x, y, ox, oy) : 255;
        bool b = true;
        uint32_t s = 0, q = 0;
        if (coverage == kBits) {
          // Bits are taken from the top of each word: firstBit 30 with source index 3 is bit 33,
          // found in word 1 after a shift of 30.
          const int32_t bit = firstBit + src[i];
          b = (bits[bit / 32] >> (31 - bit % 32)) & 1;
        } else if (coverage == kRaster) {
          s = samples[size_t(src[i]) * pixelStep];
          q = shapes[size_t(shapeSrc[i]) * shapePixelStep];
        }
        // The order of the products matters because each division rounds down. With O 100, outside
        // 200 and p 50, A is 78 and the result 15, while taking p x O first gives 19 and then 14.
        // Raster coverage leaves the pattern out altogether.
        uint32_t op;
        if (coverage == kRaster)
          op = in ? Div(m * Div(s * O)) : Div(s * A);
        else if (!b)
          op = 0;
        else if (in)
          op = pattern ? Div(Div(O * m) * p) : Div(O * m);
        else
          op = pattern ? Div(p * A) : A;
        if (!k) op = 0;
        // The constant forms hand out a single byte, so only index 0 may be read for them.
        const uint8_t gotOp = (form == DLXFormConst || form == DLXFormConstShape) ? g.opacityPointer[0] : g.opacityPointer[i];
        ASSERT_EQ(gotOp, op) << "x " << x << " " << Name(routine);
        if (!trackShape) continue;
        // Under knockout the shape includes opacity and mask, with the shape sample q standing in
        // for s, or no sample at all when there is no shape row. Otherwise opacity stays out of
        // it: a covered pixel has shape 255 even where the mask makes it fully transparent.
        uint32_t sh;
        if (knockout) {
          if (coverage != kRaster)
            sh = op;
          else if (withShape)
            sh = k ? (in ? Div(m * Div(q * O)) : Div(q * A)) : 0;
          else
            sh = k ? (in ? Div(O * m) : A) : 0;
        } else if (coverage == kRaster && withShape) {
          sh = k ? q : 0;
        } else {
          sh = (b && k) ? 255 : 0;
        }
        const bool oneShape = form == DLXFormConstShape || form == DLXFormAlphasShape;
        ASSERT_EQ(oneShape ? g.shapePointer[0] : g.shapePointer[i], sh) << "x " << x << " " << Name(routine);
      }
    }
    DLXAlphaSpanRelease(&g);
    if (pattern) {
      EXPECT_EQ(pattern->cell.base.refCount, 1);
    }
    if (mask) {
      EXPECT_EQ(mask->mask->base.refCount, 1);
    }
  }
  // The buffers that fetched masks needed must all have been given back by the releases above.
  EXPECT_EQ(memory.Blocks(), 0u);
  // Every routine was reached by some state.
  std::vector<std::string> missing;
  for (const std::string& n : names)
    if (!reached.count(n)) missing.push_back(n);
  EXPECT_TRUE(missing.empty()) << missing.size() << " not reached, first " << (missing.empty() ? "" : missing[0]);
}


// A generator over its own rows, with helpers for the fixed cases.
struct Fixed : Generator {
  // The tests declare this after the masks, clips and cells they install. Locals are destroyed in
  // reverse order, so the release in the destructor runs while those objects still exist.
  explicit Fixed(int trackShape = 0) { DLXAlphaSpanInit(&g, trackShape, alphaRow.data(), shapeRow.data()); }
  ~Fixed() { DLXAlphaSpanRelease(&g); }
  DLXAlphaForm Constant(int32_t y, int32_t x0, int32_t x1) {
    g.spanStart(&g, y, x0, x1);
    return g.constantForm(&g);
  }
};

TEST(XRenderSpan, FreshGeneratorHandsOutOneByte) {
  Fixed f;
  EXPECT_EQ(f.Constant(0, 0, 9), DLXFormConst);
  EXPECT_EQ(f.g.opacityPointer, &f.g.alpha);
  EXPECT_EQ(*f.g.opacityPointer, 255);
  EXPECT_EQ(f.alphaRow[0], 0xCD);  // no row written
  DLXAlphaSpanSetOpacity(&f.g, 128);
  EXPECT_EQ(f.Constant(0, 0, 9), DLXFormConst);
  EXPECT_EQ(*f.g.opacityPointer, 128);
  EXPECT_EQ(f.alphaRow[0], 0xCD);
  DLXAlphaSpanSetOpacity(&f.g, 0x1FF);
  EXPECT_EQ(f.g.opacity, 255);
  // Without shape tracking object knockout is ignored.
  DLXAlphaSpanSetKnockout(&f.g, 1);
  EXPECT_EQ(f.g.knockout, 0);
  EXPECT_EQ(f.Constant(0, 0, 9), DLXFormConst);
}

TEST(XRenderSpan, ShapeTrackingGivesConstantShapeOrTheOpacityItself) {
  Fixed f(1);
  EXPECT_EQ(f.Constant(0, 0, 9), DLXFormConstShape);
  EXPECT_EQ(*f.g.shapePointer, 255);
  // At opacity 77 the shape would remain 255 without knockout; with it, both pointers name the
  // same byte.
  DLXAlphaSpanSetOpacity(&f.g, 77);
  DLXAlphaSpanSetKnockout(&f.g, 1);
  EXPECT_EQ(f.Constant(0, 0, 9), DLXFormConstShape);
  EXPECT_EQ(f.g.shapePointer, f.g.opacityPointer);
  EXPECT_EQ(*f.g.shapePointer, 77);
}

TEST(XRenderSpan, NestingOfRasterSampleOpacityAndMask) {
  xr_test::Memory memory;
  std::mt19937 rng(1);
  Mask mask(0, 0, 4, 1, rng, false);
  // Assigning the same number of samples keeps the vector's storage, so the plane's data pointer
  // stays valid. The later assign relies on this too, and its new values show up without
  // installing the mask again.
  mask.samples.assign(4, 50);
  Fixed f;
  DLXAlphaSpanSetOpacity(&f.g, 100);
  DLOpacityMask* list[1] = {mask.mask};
  CoreRefAddRef(mask.mask);
  ASSERT_EQ(DLXAlphaSpanSetOpacityMask(nullptr, &f.g, list, 1, 255, memory.get()), DL_OK);
  const uint8_t samples[4] = {200, 200, 200, 200};
  // With all three fields at 1 the error falls to 0 at each pixel, so every output pixel takes the
  // next sample.
  const DLXStepping one{1, 1, 1};
  f.g.spanStart(&f.g, 0, 0, 3);
  EXPECT_EQ(f.g.rasterForm(&f.g, samples, &one, 1, nullptr, &one, 1), DLXFormAlphas);
  EXPECT_EQ(f.g.opacityPointer[0], 15);  // D(50 x D(200 x 100)); the other nesting gives 14
  // Mask sample 128 under opacity 128.
  mask.samples.assign(4, 128);
  DLXAlphaSpanSetOpacity(&f.g, 128);
  EXPECT_EQ(f.Constant(0, 0, 3), DLXFormAlphas);
  EXPECT_EQ(f.g.opacityPointer[2], 64);
}

TEST(XRenderSpan, MaskOutsideValueActsBesideAboveAndBelow) {
  xr_test::Memory memory;
  std::mt19937 rng(2);
  Mask mask(20, 10, 10, 5, rng, false);
  Fixed f;
  DLOpacityMask* list[1] = {mask.mask};
  CoreRefAddRef(mask.mask);
  ASSERT_EQ(DLXAlphaSpanSetOpacityMask(nullptr, &f.g, list, 1, 0, memory.get()), DL_OK);
  // The mask covers columns 20 to 29 and rows 10 to 14. These spans lie just left, right, above
  // and below it, so an edge that is off by one would show.
  for (auto [y, x0, x1] : {std::array<int, 3>{12, 0, 19}, {12, 30, 40}, {9, 0, 50}, {15, 0, 50}}) {
    EXPECT_EQ(f.Constant(y, x0, x1), DLXFormConst);
    EXPECT_EQ(*f.g.opacityPointer, 0);
  }
  // A rectangle from above the mask to below it: plain rows, then rows that
  // cross the mask, then plain rows again.
  f.g.spanStart(&f.g, 8, 18, 22);
  std::vector<DLXAlphaForm> forms;
  for (int y = 8; y < 17; ++y) {
    forms.push_back(f.g.constantForm(&f.g));
    if (y >= 10 && y < 15) {
      EXPECT_EQ(f.g.opacityPointer[0], 0);
      // The span starts at column 18, so index 2 is column 20, the first one inside the mask.
      EXPECT_EQ(f.g.opacityPointer[2], mask.At(20, y));
      EXPECT_EQ(f.g.opacityPointer[4], mask.At(22, y));
    }
  }
  // Rows 8 and 9 give the constant form (0), rows 10 to 14 a row of opacities (2), and rows 15 and
  // 16 the constant form again.
  EXPECT_EQ(forms, (std::vector<DLXAlphaForm>{0, 0, 2, 2, 2, 2, 2, 0, 0}));
  // A span starting inside the mask's columns.
  f.g.spanStart(&f.g, 11, 25, 35);
  EXPECT_LT(f.g.leadCount, 0);
  EXPECT_EQ(f.g.constantForm(&f.g), DLXFormAlphas);
  EXPECT_EQ(f.g.opacityPointer[0], mask.At(25, 11));
  // Index 5 is column 30, the first past the mask, where the outside value of 0 applies.
  EXPECT_EQ(f.g.opacityPointer[5], 0);
}

TEST(XRenderSpan, ClipWordAndBitOfASpanAt33) {
  std::mt19937 rng(3);
  Clip clip(0, 0, 128, 4, rng);
  Fixed f;
  DLXAlphaSpanSetClip(&f.g, &clip.clip);
  f.g.spanStart(&f.g, 1, 33, 70);
  // A row of 128 pixels takes 4 words, so row 1 begins at word 4 and column 33 falls in the word
  // after it, at bit 30.
  EXPECT_EQ(f.g.clipWord, clip.words.data() + 4 + 1);
  EXPECT_EQ(f.g.clipBit, 1u << 30);
  EXPECT_EQ(f.g.constantForm(&f.g), DLXFormAlphas);
  // Columns 63 and 64 are the last bit of one clip word and the first of the next, so this pair
  // tests the move between words.
  EXPECT_EQ(f.g.opacityPointer[63 - 33], clip.Bit(63, 1) ? 255 : 0);
  EXPECT_EQ(f.g.opacityPointer[64 - 33], clip.Bit(64, 1) ? 255 : 0);
  EXPECT_EQ(clip.Bit(63, 1), (clip.words[5] & 1) != 0);
  EXPECT_EQ(clip.Bit(64, 1), (clip.words[6] >> 31) != 0);
}

TEST(XRenderSpan, PatternRowsAboveTheOriginBelongToEarlierRepeats) {
  std::mt19937 rng(4);
  Pattern pattern(8, 4, 3, true, rng);
  Fixed f;
  DLXAlphaSpanSetOrigin(&f.g, 0, 10);
  CoreRefAddRef(&pattern.cell);
  DLXAlphaSpanSetPattern(&f.g, &pattern.cell, pattern.raster.get());
  f.g.spanStart(&f.g, 9, 0, 7);
  // patternRow is the offset of the row's first sample, not a row number: cell row 3 times width
  // 8. Row 9 lies one above the origin, in the repeat shifted by -3, so column 0 lands on 5.
  EXPECT_EQ(f.g.patternRow, 3 * 8);
  EXPECT_EQ(f.g.patternColumn, 5);
  f.g.constantForm(&f.g);  // row 9; the run moves on to row 10
  EXPECT_EQ(f.g.patternRow, 0);
  EXPECT_EQ(f.g.patternColumn, 0);
  f.g.spanStart(&f.g, 10, 0, 7);
  EXPECT_EQ(f.g.patternRow, 0);
  EXPECT_EQ(f.g.patternColumn, 0);
  // The same cell again: the reference handed over is dropped, nothing changes.
  CoreRefAddRef(&pattern.cell);
  // The null raster passed here is not taken up, because the cell is already installed and its
  // alpha plane stays in use. The count of 2 is the test's reference plus the one the generator
  // holds.
  DLXAlphaSpanSetPattern(&f.g, &pattern.cell, nullptr);
  EXPECT_EQ(pattern.cell.base.refCount, 2);
  EXPECT_NE(f.g.patternAlpha, nullptr);
  DLXAlphaSpanSetPattern(&f.g, nullptr, nullptr);
  EXPECT_EQ(pattern.cell.base.refCount, 1);
}

TEST(XRenderSpan, RasterRowsPassTheirSamplesAtFullOpacityAndVanishAtZero) {
  Fixed f;
  const uint8_t samples[5] = {0, 1, 128, 254, 255};
  const DLXStepping one{1, 1, 1};
  f.g.spanStart(&f.g, 0, 0, 4);
  EXPECT_EQ(f.g.rasterForm(&f.g, samples, &one, 1, nullptr, &one, 1), DLXFormAlphas);
  // At opacity 255 each sample comes back exactly, as s x 255 / 255 leaves no remainder.
  EXPECT_EQ(0, std::memcmp(f.g.opacityPointer, samples, 5));
  DLXAlphaSpanSetOpacity(&f.g, 0);
  f.g.spanStart(&f.g, 0, 0, 4);
  EXPECT_EQ(f.g.rasterForm(&f.g, samples, &one, 1, nullptr, &one, 1), DLXFormAlphas);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.g.opacityPointer[i], 0);
}

// Installing a mask that cannot be read drops it, and the one before it,
// and says why.
TEST(XRenderSpan, UnreadableMasksAreNotInstalledAndAnswerWhy) {
  xr_test::Memory memory;
  std::mt19937 rng(6);
  Mask good(0, 0, 4, 4, rng, false), fetched(0, 0, 4, 4, rng, true), small(0, 0, 4, 4, rng, false),
      empty(0, 0, 4, 4, rng, false);
  // One byte short of the 16 that a 4 x 4 plane needs.
  small.mask->raster.planes[0].size = 15;
  empty.mask->raster.planes[0].data = nullptr;
  Mask::fetchSource = &fetched.samples;
  Fixed f;
  // The reference added here is handed over whether or not the install succeeds, which is why the
  // refused masks end with a count of 1.
  auto install = [&](Mask& m, uint8_t outside) {
    CoreRefAddRef(m.mask);
    DLOpacityMask* list[1] = {m.mask};
    return DLXAlphaSpanSetOpacityMask(nullptr, &f.g, list, 1, outside, memory.get());
  };
  auto reinstallGood = [&] {
    ASSERT_EQ(install(good, 7), DL_OK);
    EXPECT_EQ(f.g.mask, good.mask);
    // Opacity is still 255, so the value outside the mask is 255 x 7 / 255 = 7. It returns to 255
    // once a failed install leaves no mask.
    EXPECT_EQ(f.g.alpha, 7);
  };
  reinstallGood();
  EXPECT_EQ(install(small, 7), DL_BAD_ARGUMENT);
  EXPECT_EQ(install(empty, 7), DL_BAD_ARGUMENT);
  reinstallGood();
  EXPECT_EQ(install(small, 7), DL_BAD_ARGUMENT);
  EXPECT_EQ(f.g.mask, nullptr);
  EXPECT_EQ(f.g.alpha, 255);
  reinstallGood();
  memory.FailAfter(0);
  // A fetched mask needs a buffer from memory for its samples, so a refused allocation makes the
  // install fail.
  EXPECT_EQ(install(fetched, 7), DL_NO_MEMORY);
  memory.FailAfter(-1);
  EXPECT_EQ(f.g.mask, nullptr);
  reinstallGood();
  fetched.mask->raster.planes[0].fetch = [](void*, DLRasterPlane*, void*) -> DLStatus { return DL_FETCH_FAILED; };
  EXPECT_EQ(install(fetched, 7), DL_FETCH_FAILED);
  EXPECT_EQ(f.g.mask, nullptr);
  // The fetch fails after its buffer has been obtained, so the buffer must be gone as well as the
  // mask.
  EXPECT_EQ(f.g.maskBuffer, nullptr);
  // The same mask again keeps the one reference already held.
  reinstallGood();
  // Although the mask is unchanged, the new outside value must take effect, so alpha goes from 7
  // to 9.
  EXPECT_EQ(install(good, 9), DL_OK);
  EXPECT_EQ(f.g.alpha, 9);
  for (Mask* m : {&good, &fetched, &small, &empty}) EXPECT_EQ(m->mask->base.refCount, m == &good ? 2 : 1);
  // Released here so that the counts can be checked. The destructor of Fixed releases again, so a
  // second call must do no harm.
  DLXAlphaSpanRelease(&f.g);
  EXPECT_EQ(good.mask->base.refCount, 1);
  EXPECT_EQ(memory.Blocks(), 0u);
}

TEST(XRenderSpan, PatternWithoutAlphaPlaneIsOpaque) {
  std::mt19937 rng(7);
  Pattern pattern(3, 2, 0, false, rng);
  Fixed f;
  DLXAlphaSpanSetOpacity(&f.g, 90);
  CoreRefAddRef(&pattern.cell);
  DLXAlphaSpanSetPattern(&f.g, &pattern.cell, pattern.raster.get());
  // The opacity is 90 at each pixel, yet an installed pattern still yields a full row and not the
  // constant form, even without an alpha plane.
  EXPECT_EQ(f.Constant(0, 0, 6), DLXFormAlphas);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(f.g.opacityPointer[i], 90);
}

}  // namespace
