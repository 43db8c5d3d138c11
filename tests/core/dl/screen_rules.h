// The per-pixel rules of the three halftone screen kinds, written plainly from
// their definitions, for tests that check screens and the screened renderers
// against them: the level a pixel at absolute device (x, y) takes for value v.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace screen_rules {

// Pixel i (0-based from the most significant bits) of a packed row.
inline uint32_t PixelOf(const uint32_t* row, int64_t i, int depth) {
  const int ppw = 32 / depth;
  return (row[i / ppw] >> (32 - depth * (int(i % ppw) + 1))) & ((1u << depth) - 1);
}

// An array of w x h entries, shifted right by `phase` pixels per vertical repeat.
struct Geometry {
  int w, h, phase;
};

// The array entry over device (x, y), both any sign.
inline int64_t Index(const Geometry& g, int64_t x, int64_t y) {
  int64_t row = ((y % g.h) + g.h) % g.h;
  int64_t rep = y >= 0 ? y / g.h : -((-y + g.h - 1) / g.h);
  int64_t col = (((x + (int64_t)g.phase * rep) % g.w) + g.w) % g.w;
  return row * g.w + col;
}

inline uint32_t ThresholdRule(const std::vector<uint8_t>& t, const Geometry& g, int depth, bool invert, int64_t x,
                              int64_t y, int v) {
  const int eff = invert ? 256 - t[Index(g, x, y)] : t[Index(g, x, y)];  // effective threshold, 1..255
  const int m = (1 << depth) - 1;
  const int level = (v * m + ((v * m) >> 8));
  const int whole = level >> 8, frac = level & 255;
  return whole + (frac >= eff ? 1 : 0);
}

inline uint32_t MappedRule(const std::vector<uint8_t>& t, const uint8_t* map, const Geometry& g, int depth,
                           bool invert, int64_t x, int64_t y, int v) {
  const int m = (1 << depth) - 1, th = t[Index(g, x, y)];
  if (!invert) return v == 0 ? 0 : th < v ? m : m - map[th - v];
  return v == 255 ? m : v + th >= 255 ? map[v + th - 255] : 0;
}

inline uint32_t LevelsRule(const std::vector<uint8_t>& t, int count, const Geometry& g, int depth, bool invert,
                           int64_t x, int64_t y, int v) {
  const uint8_t* q = &t[Index(g, x, y) * count];
  int n = 0;
  for (int i = 0; i < count; ++i) n += (invert ? 255 - v : v) >= q[i];
  return invert ? ((1 << depth) - 1) - n : n;
}

// The value a 16.16 ramp gives a pixel: rounded half up, held to 0..255.
inline int RampLevel(int64_t value) { return int(std::clamp<int64_t>((value + 0x8000) >> 16, 0, 255)); }

// A threshold screen's array and the rule over it, for tests that render
// through such a screen.
struct ThresholdOracle {
  std::vector<uint8_t> t;
  Geometry g;
  uint32_t operator()(int depth, bool invert, int64_t x, int64_t y, int v) const {
    return ThresholdRule(t, g, depth, invert, x, y, v);
  }
};

}  // namespace screen_rules
