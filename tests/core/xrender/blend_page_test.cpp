// A recorded display list with blend modes, a non-isolated group holding a
// blended object and a knockout group, replayed into a band-sized RGB
// renderer and flattened, against a float model of the transparency model of
// ISO 32000-1 §11.3-11.4 written here, with the W3C blend functions of
// blend_model.h (SoftLight by this system's own formula).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "core/dl/dlbuild.h"
#include "tests/core/xrender/blend_model.h"
#include "tests/core/xrender/xfill_fixture.h"

namespace {

using namespace blend_model;

// ---------------------------------------------------------------------------
// The model.

struct Sample {
  Colour c{};
  double a = 0;
};
// The basic compositing formula: source (cs, as) over backdrop, blended.
Sample Composite(const Sample& b, const Colour& cs, double as, int code) {
  Sample r;
  r.a = b.a + as - b.a * as;
  if (r.a == 0) return b;
  const Colour B = Blend(code, cs, b.c);
  for (int k = 0; k < 3; ++k) r.c[k] = (1 - as / r.a) * b.c[k] + as / r.a * ((1 - b.a) * cs[k] + b.a * B[k]);
  return r;
}

// ---------------------------------------------------------------------------
// The scene: one list for the renderer, one description for the model.

constexpr int32_t kW = 128, kH = 32;
constexpr int kCodes[16] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

struct Rect {
  int32_t x0, y0, x1, y1;
  std::array<uint8_t, 3> colour;
  uint8_t alpha;
  int code;  // blend mode in force
};
Colour Of(const std::array<uint8_t, 3>& c) { return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0}; }
bool Inside(const Rect& r, int32_t x, int32_t y) { return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1; }

class BlendPage : public XFillTest {};

TEST_F(BlendPage, RecordedListMatchesTheTransparencyModel) {
  std::mt19937 rng(2026);
  auto colour = [&] { return std::array<uint8_t, 3>{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}; };
  // Rows 0-23: a backdrop row by row (opaque above row 16, partial below),
  // then one column per rectangle in each mode's strip of 8 columns.
  std::vector<Rect> page;
  for (int32_t y = 0; y < 24; ++y) page.push_back({0, y, kW - 1, y, colour(), uint8_t(y < 16 ? 255 : 170), 0});
  const uint8_t alphas[4] = {255, 220, 160, 255};
  for (int m = 0; m < 16; ++m)
    for (int32_t x = 8 * m; x < 8 * m + 8; ++x) page.push_back({x, 0, x, 23, colour(), alphas[x % 4], kCodes[m]});
  // Rows 24-31: a partial backdrop under both groups.
  for (int32_t x = 0; x < kW; x += 4) page.push_back({x, 24, x + 3, kH - 1, colour(), 190, 0});
  // A non-isolated group drawn with Screen at opacity 230: a Multiply object
  // and a Hue object inside it.
  const Rect group1[] = {{0, 24, 40, 28, colour(), 210, 3}, {20, 26, 63, kH - 1, colour(), 230, 15}};
  const int group1Code = 4;
  const uint8_t group1Opacity = 230;
  // A non-isolated knockout group drawn with Normal: two Difference objects,
  // the later one knocking the earlier one out where they overlap.
  const Rect group2[] = {{64, 24, 110, kH - 1, colour(), 200, 5}, {90, 25, 127, 30, colour(), 240, 5}};
  const std::array<uint8_t, 3> background = {250, 240, 225};

  // Record.
  DLDevice* list = DLBuildCreate(&state_, 0x265C7, &ctx_, -1, 0, kH);
  ASSERT_NE(list, nullptr);
  const DLDeviceSlots& s = list->operations;
  auto draw = [&](const Rect& r) {
    s.DLSetBlendMode(list, (uint8_t)r.code);
    s.DLSetColor(list, r.colour.data());
    s.DLSetAlpha(list, r.alpha);
    s.DLFillRect(list, r.x0, r.y0, r.x1, r.y1);
  };
  for (const Rect& r : page) draw(r);
  s.DLSetBlendMode(list, group1Code);
  s.DLSetAlpha(list, group1Opacity);
  DLGroupParams params{nullptr, 0, 0, 0, 24, 63, kH - 1};
  ASSERT_EQ(s.DLBeginGroup(list, &params), list);
  for (const Rect& r : group1) draw(r);
  ASSERT_EQ(s.DLEndGroup(list), list);
  s.DLSetBlendMode(list, 0);
  s.DLSetAlpha(list, 255);
  params = DLGroupParams{nullptr, 1, 0, 64, 24, kW - 1, kH - 1};
  ASSERT_EQ(s.DLBeginGroup(list, &params), list);
  for (const Rect& r : group2) draw(r);
  ASSERT_EQ(s.DLEndGroup(list), list);

  // Replay into a band renderer over the page and flatten.
  DLXRender* x = Renderer(Blend(3), 0, 0, kW, kH);
  ASSERT_EQ(Ops(x).DLSetColor(Dev(x), background.data()), 0);
  ASSERT_EQ(Ops(x).DLFillPage(Dev(x)), 0);
  ASSERT_EQ(DLBuildReplay(list, Dev(x), 0, DLReplayStatus), 0);
  ASSERT_EQ(Ops(x).DLEndPage(Dev(x)), 0);

  // The model, pixel by pixel.
  long pixels = 0, close = 0, separableOff = 0;
  double worst = 0;
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t px = 0; px < kW; ++px) {
      Sample p;
      bool nonSeparable = false, softLight = false, grouped = false;
      for (const Rect& r : page)
        if (Inside(r, px, y)) {
          p = Composite(p, Of(r.colour), r.alpha / 255.0, r.code);
          nonSeparable |= r.code >= 14;
          softLight |= r.code == 13;
        }
      const bool inFirst = px <= 63;
      const Rect* objects = inFirst ? group1 : group2;
      const Sample initial = p;
      Sample inside = p;  // the group over its backdrop
      double groupAlpha = 0;
      for (int i = 0; i < 2; ++i) {
        const Rect& r = objects[i];
        if (!Inside(r, px, y)) continue;
        const double as = r.alpha / 255.0;
        nonSeparable |= r.code >= 14;
        if (inFirst) {
          inside = Composite(inside, Of(r.colour), as, r.code);
          groupAlpha = groupAlpha + as - groupAlpha * as;
        } else {
          // Knockout: every object over the group's initial backdrop alone.
          inside = Composite(initial, Of(r.colour), as, r.code);
          groupAlpha = as;
        }
      }
      if (y >= 24 && groupAlpha > 0) {
        // Take the backdrop out again, then composite the group into the page.
        Colour c = inside.c;
        for (int k = 0; k < 3; ++k) c[k] += (c[k] - initial.c[k]) * (initial.a / groupAlpha - initial.a);
        p = Composite(initial, c, groupAlpha * (inFirst ? group1Opacity / 255.0 : 1.0),
                      inFirst ? group1Code : 0);
        nonSeparable |= inFirst && group1Code >= 14;
        grouped = true;
      }
      // Flatten onto the background.
      const uint8_t* got = Pixel(x, px, y);
      double diff = 0, want[3];
      for (int k = 0; k < 3; ++k) {
        want[k] = 255 * (p.a * p.c[k] + (1 - p.a) * Of(background)[k]);
        diff = std::max(diff, std::fabs(got[k] - want[k]));
      }
      // Every stage truncates: 3 levels, one more where SoftLight's own
      // truncations enter, two more through a group (its objects, the
      // backdrop's removal and the group's compositing all truncate).
      const double tolerance = 3 + (softLight ? 1 : 0) + (grouped ? 2 : 0);
      ++pixels;
      worst = std::max(worst, diff - tolerance + 3);
      if (diff <= tolerance) ++close;
      else if (!nonSeparable) {
        ++separableOff;
        ADD_FAILURE() << "pixel " << px << "," << y << " differs by " << diff << ": (" << int(got[0]) << ", "
                      << int(got[1]) << ", " << int(got[2]) << "), model (" << want[0] << ", " << want[1] << ", "
                      << want[2] << ")";
      }
      EXPECT_NEAR(Alpha(x, px, y), 255 * p.a, 2) << px << "," << y;
    }
  }
  std::printf("%ld of %ld pixels within tolerance of the model, largest difference %.2f beyond it + 3\n", close,
              pixels, worst);
  EXPECT_EQ(separableOff, 0);
  EXPECT_GE(close, pixels * 99 / 100);
  Release(x);
  CoreRefRelease(list);
}

}  // namespace
