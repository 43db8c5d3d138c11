// Fixtures of the halftoned members' tests at any depth: a band of the given
// planes with an optional kind-20 plane last, and a threshold screen held by
// the test with the per-pixel rule over it.
#pragma once

#include <memory>
#include <random>
#include <string>

#include "tests/core/dl/screen_rules.h"
#include "tests/core/render/render_fixture.h"

namespace rt {

inline DLRender* R(DLDevice* d) { return reinterpret_cast<DLRender*>(d); }

// A band of `Bits`-bit pixels; `coverage` adds a kind-20 plane last.
template <int Bits>
struct HTBand : PlaneBand {
  HTBand(int x, int y, int w, int h, DLColorFormat f, std::vector<DLPlaneKind> k, bool coverage = false)
      : PlaneBand(x, y, w, h, f, withCoverage(std::move(k), coverage), Bits) {}
  static std::vector<DLPlaneKind> withCoverage(std::vector<DLPlaneKind> k, bool c) {
    if (c) k.push_back(DL_PLANE_MASK);
    return k;
  }
  // The coverage bit at device (px, py) of the kind-20 plane (the last).
  int cov(int px, int py) const {
    const int bx = px - x;
    return int((planes.back()[size_t(py - y) * rowWords + size_t(bx >> 5)] >> (31 - (bx & 31))) & 1);
  }
  bool covBlank() const { return blank(planes.size() - 1); }
  uint32_t word(size_t p, int row, int w) const { return planes[p][size_t(row) * rowWords + w]; }
};

// A threshold screen held by the test, with the per-pixel rule over it at the
// depth of the instances the members ask for (invert 1).
struct Thresholds {
  screen_rules::ThresholdOracle rule;
  std::vector<uint8_t> bytes;
  DLScreen* screen = nullptr;
  int depth;
  Thresholds(PMContext* mem, int w, int h, uint32_t seed, int lo = 1, int hi = 255, int depth_ = 2) : depth(depth_) {
    std::mt19937 rng(seed);
    rule.g = {w, h, 0};
    bytes.resize(size_t(w) * h);
    for (auto& b : bytes) b = uint8_t(lo + int(rng() % uint32_t(hi - lo + 1)));
    screen = DLScreenCreateThreshold(mem, w, h, 0, bytes.data(), 0);
    rule.t = bytes;
  }
  ~Thresholds() {
    if (screen) CoreRefRelease(screen);
  }
  DLScreen* ref() {
    CoreRefAddRef(screen);
    return screen;
  }
  // The level of value v at device (x, y).
  uint32_t at(int64_t x, int64_t y, int v) const { return rule(depth, true, x, y, v); }
};

inline void setScreens(DLDevice* d, std::vector<DLScreen*> s) {
  d->operations.DLSetScreens(d, int32_t(s.size()), s.empty() ? nullptr : s.data());
}
inline void setColours(DLDevice* d, std::vector<uint8_t> c) { d->operations.DLSetColor(d, c.data()); }

// Tile budgets of a band larger than the small test bands.
inline void roomForTiles(DLDevice* d) {
  R(d)->tileBudget = 1 << 20;
  R(d)->coverageBudget = 1 << 20;
}

// A raster object kept for the test's lifetime.
inline FImage* image(std::vector<std::unique_ptr<FImage>>& keep, int x, int y, int w, int h, DLColorFormat f,
                     std::vector<FPlane> planes, uint32_t flags = 0) {
  keep.emplace_back(new FImage(x, y, w, h, f, std::move(planes), flags));
  return keep.back().get();
}

// The plane kinds of the K, CMY and CMYK members.
inline const std::vector<DLPlaneKind> kKindsK = {DL_PLANE_K};
inline const std::vector<DLPlaneKind> kKindsCMY = {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y};
inline const std::vector<DLPlaneKind> kKindsCMYK = {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K};

// What the cases written once over the depth need of each depth: the members'
// formats, a format of the other depth, pixels a word, the full level, a level
// pattern of the device's own depth for hand-packed sources, the pattern row
// routine of direct mode, the K member's create function, the members' device
// types and span routine names, and a narrow band's words.
struct Depth2 {
  static constexpr int kBits = 2, kPerWord = 16, kFull = 3;
  static constexpr DLColorFormat kK = 0x41, kCMY = 0x20041, kCMYK = 0x30041, kOtherDepth = 0xC3;
  static uint32_t level(int x, int y) { return uint32_t((x + 2 * y) & 3); }
  static constexpr DLRenderSeekFn kPatternRow = DLRenderPatternRowThreshold2;
  static constexpr auto kCreateK = DLRenderK2Create;
  static constexpr DLDeviceType kTypes[3] = {DL_DEVICE_K2, DL_DEVICE_CMY2, DL_DEVICE_CMYK2};
  static constexpr const char* kSpanNames[3] = {"DLRenderK2FillSpan", "DLRenderCMY2FillSpan", "DLRenderCMYK2FillSpan"};
  // A band 5 pixels wide: the bits of pixels 5 to 15, and of pixel 4.
  static constexpr uint32_t kNarrowIgnored = 0x003FFFFF, kNarrowPixel4 = 0x00C00000;
  static constexpr const char* kName = "K2";
};
struct Depth4 {
  static constexpr int kBits = 4, kPerWord = 8, kFull = 15;
  static constexpr DLColorFormat kK = 0xC3, kCMY = 0x200C3, kCMYK = 0x300C3, kOtherDepth = 0x41;
  static uint32_t level(int x, int y) { return uint32_t((x + 3 * y) & 15); }
  static constexpr DLRenderSeekFn kPatternRow = DLRenderPatternRowThreshold4;
  static constexpr auto kCreateK = DLRenderK4Create;
  static constexpr DLDeviceType kTypes[3] = {DL_DEVICE_K4, DL_DEVICE_CMY4, DL_DEVICE_CMYK4};
  static constexpr const char* kSpanNames[3] = {"DLRenderK4FillSpan", "DLRenderCMY4FillSpan", "DLRenderCMYK4FillSpan"};
  // A band 5 pixels wide: the bits of pixels 5 to 7, and of pixel 4.
  static constexpr uint32_t kNarrowIgnored = 0x00000FFF, kNarrowPixel4 = 0x0000F000;
  static constexpr const char* kName = "K4";
};
// Names the typed cases by depth rather than by index.
struct DepthName {
  template <class D>
  static std::string GetName(int) {
    return D::kName;
  }
};

}  // namespace rt
