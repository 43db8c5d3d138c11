// Halftone screens: threshold, mapped and levels screens, their instances for
// one depth, alignment and invert flag, and the cell caches of the instances.
#include "core/dl/dlscreen.h"

#include <algorithm>
#include <cstring>

int32_t DLScreenIdCounter = 0;
uint32_t DLScreenCellClock = 0;

namespace {

constexpr uint8_t kNoCell = 255;  // compact map: the level's pattern is uniform

// An instance with its cells. The compact form has `cellCount` cells and a
// level map; the full form 256 cells, one per level. `empty` is what getCell
// hands back for a level without a cell (a uniform level of a compact form).
enum Kind { kThreshold, kMapped, kLevels };

struct Instance {
  DLScreenInstance pub;
  Kind kind;
  int32_t compact;
  int32_t cellCount;
  uint8_t map[256];
  // Levels kind with every pixel's entries ascending: entry e of every pixel
  // as plane e (width x height bytes each), or null.
  uint8_t* levelPlanes;
  // Mapped kind: the pixel by t - v + 255 (invert: t + v), from the level map.
  uint8_t mapped[511];
  DLScreenCell empty;
  DLScreenCell cells[1];
};

inline Instance* AsInstance(DLScreenInstance* i) { return reinterpret_cast<Instance*>(i); }

size_t InstanceBytes(int32_t cells) {
  return offsetof(Instance, cells) + sizeof(DLScreenCell) * (size_t)std::max(cells, 1);
}

inline int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}
inline int64_t FloorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

Kind KindOf(const DLScreen* s);

// Array position of device pixel (x, y) for a screen of the given geometry.
inline int64_t ArrayIndex(int32_t width, int32_t height, int32_t phase, int64_t x, int64_t y) {
  const int64_t row = FloorMod(y, height);
  const int64_t col = FloorMod(x + (int64_t)phase * FloorDiv(y, height), width);
  return row * width + col;
}

// Level of a value for the threshold kind: v x (2^b - 1) plus its high byte.
inline int32_t ThresholdLevel(int32_t v, int32_t depth) {
  const int32_t m = (1 << depth) - 1;
  const int32_t p = v * m;
  return (p + (p >> 8)) & 0xFFFF;
}

// The bytes the threshold kind compares against for an instance: the raw
// bytes with invert set, the negated copy otherwise (made here; null when
// that fails).
const uint8_t* ThresholdBytes(DLThresholdScreen* s, int32_t invert) {
  if (invert) return s->thresholds;
  if (!s->negated) {
    const int64_t n = (int64_t)s->width * s->height;
    uint8_t* neg = static_cast<uint8_t*>(PMAlloc(s->base.memory, (size_t)n, PM_CLASS_GRAPHICS, PM_HERE));
    if (!neg) return nullptr;
    for (int64_t i = 0; i < n; ++i) neg[i] = (uint8_t)((256 - s->thresholds[i]) & 0xFF);
    s->negated = neg;
  }
  return s->negated;
}

// One device pixel of a screen at an instance's depth and invert flag.
// `bytes` is ThresholdBytes for the threshold kind and unused otherwise.
inline uint32_t Pixel(const DLScreen* s, Kind kind, const uint8_t* bytes, int32_t depth, int32_t invert, int64_t x,
                      int64_t y, int32_t v) {
  const int32_t m = (1 << depth) - 1;
  switch (kind) {
    case kThreshold: {
      const DLThresholdScreen* t = reinterpret_cast<const DLThresholdScreen*>(s);
      const int32_t tp = bytes[ArrayIndex(t->width, t->height, t->phaseShift, x, y)];
      return (uint32_t)((tp + ThresholdLevel(v, depth)) >> 8);
    }
    case kMapped: {
      const DLMappedScreen* ms = reinterpret_cast<const DLMappedScreen*>(s);
      const int32_t t = ms->thresholds[ArrayIndex(ms->width, ms->height, 0, x, y)];
      if (!invert) {
        if (v == 0) return 0;
        if (t < v) return (uint32_t)m;
        return (uint32_t)(m - ms->levelMap[t - v]);
      }
      if (v == 255) return (uint32_t)m;
      if (v + t >= 255) return ms->levelMap[v + t - 255];
      return 0;
    }
    case kLevels: {
      const DLLevelsScreen* ls = reinterpret_cast<const DLLevelsScreen*>(s);
      const int32_t n = ls->count;
      const uint8_t* q = ls->thresholds + ArrayIndex(ls->width, ls->height, 0, x, y) * n;
      const int32_t probe = invert ? 255 - v : v;
      int32_t reached = 0;
      if (n == 15) {
        // Binary search over the sorted bytes: four comparisons.
        int32_t lo = 0, hi = 15;  // answer in [lo, hi]
        while (lo < hi) {
          const int32_t mid = (lo + hi) / 2;  // q[mid] decides whether more than mid are reached
          if (probe >= q[mid]) lo = mid + 1;
          else hi = mid;
        }
        reached = lo;
      } else {
        while (reached < n && probe >= q[reached]) ++reached;
      }
      const int32_t p = invert ? m - reached : reached;
      return (uint32_t)std::clamp(p, 0, m);
    }
  }
  return 0;
}

// ---- cells ----

void CellDestroy(void* object, void*, void*, void*) {
  DLScreenCell* c = static_cast<DLScreenCell*>(object);
  if (c->data) CoreFree(c->data);
  c->data = nullptr;
}

DLScreenCell* InstanceGetCell(DLScreenInstance* pub, DLScreen* screen, int32_t level) {
  Instance* in = AsInstance(pub);
  level = std::clamp(level, 0, 255);
  DLScreenCell* cell;
  if (in->compact) {
    const uint8_t idx = in->map[level];
    if (idx == kNoCell || idx >= in->cellCount) return &in->empty;
    cell = &in->cells[idx];
  } else {
    cell = &in->cells[level];
  }
  if (!cell->data) {
    const int64_t bytes = (int64_t)pub->rowBytes * pub->height;
    cell->data = PMAlloc(screen->memory, (size_t)bytes, PM_CLASS_GRAPHICS, PM_HERE);
    if (cell->data) {
      cell->header.refCount = 1;
      cell->header.destroy = CellDestroy;
      if (screen->buildCell(screen, pub, cell, level) != 0) {
        CoreFree(cell->data);
        cell->data = nullptr;
      }
    } else {
      cell->header.refCount = 1;
      cell->header.destroy = CellDestroy;
    }
  }
  if (!in->compact || cell->data) cell->stamp = DLScreenCellClock++;
  return cell;
}

// ---- cell build ----

int32_t BuildCell(DLScreen* s, DLScreenInstance* inst, DLScreenCell* cell, int32_t level) {
  const Kind kind = KindOf(s);
  const uint8_t* bytes = nullptr;
  if (kind == kThreshold) {
    bytes = ThresholdBytes(reinterpret_cast<DLThresholdScreen*>(s), inst->invert);
    if (!bytes) return DL_NO_MEMORY;
  }
  const int32_t depth = inst->depth;
  const int32_t ppw = 32 / depth;
  const int32_t words = inst->rowBytes / 4;
  uint32_t* out = static_cast<uint32_t*>(cell->data);
  for (int32_t i = 0; i < inst->height; ++i) {
    for (int32_t w = 0; w < words; ++w) {
      uint32_t word = 0;
      for (int32_t p = 0; p < ppw; ++p)
        word = (word << depth) | Pixel(s, kind, bytes, depth, inst->invert, (int64_t)w * ppw + p, i, level);
      out[(int64_t)i * words + w] = word;
    }
  }
  return 0;
}

// ---- uniformity test ----

// Uniform result of one value, or DL_SCREEN_MIXED; `whole` receives the part
// later values are compared by.
uint32_t TestOne(const DLScreenInstance* inst, Kind kind, uint8_t v, uint32_t* whole) {
  if (kind != kThreshold) {
    *whole = v != 0 ? 1 : 0;
    return v != 0 ? DL_SCREEN_MIXED : 0;
  }
  if (inst->depth == 1) {
    *whole = v >= inst->high ? 1 : 0;
    if (v >= inst->low && v < inst->high) return DL_SCREEN_MIXED;
    return *whole;
  }
  const int32_t l = ThresholdLevel(v, inst->depth);
  const int32_t f = l & 0xFF;
  *whole = (uint32_t)(l >> 8);
  if (f >= inst->low && f < inst->high) return DL_SCREEN_MIXED;
  return (uint32_t)(l >> 8) + (f >= inst->high ? 1 : 0);
}

uint32_t InstanceTest(DLScreenInstance* inst, const uint8_t* values, int32_t count) {
  if (count < 1 || !values) return 0;
  const Kind kind = AsInstance(inst)->kind;
  uint32_t firstWhole = 0, whole = 0;
  const uint32_t first = TestOne(inst, kind, values[0], &firstWhole);
  if (first == DL_SCREEN_MIXED) return DL_SCREEN_MIXED;
  // At depths 2 and 4 later values are compared with the first one's level by
  // their whole part only.
  const uint32_t reference = first;
  bool split = false;
  for (int32_t i = 1; i < count; ++i) {
    const uint32_t r = TestOne(inst, kind, values[i], &whole);
    if (r == DL_SCREEN_MIXED) return DL_SCREEN_MIXED;
    const uint32_t cmp = (kind == kThreshold && inst->depth != 1) ? whole : r;
    if (cmp != reference) split = true;
  }
  return split ? DL_SCREEN_SPLIT : first;
}

// ---- span and ramp ----

// Packs pixels into words from device pixel x on: the word under x keeps the
// pixels before x, the last word gets zeros after the run. Whole words in the
// middle are packed a word at a time.
template <int D>
struct Packer {
  static constexpr int32_t kPPW = 32 / D;
  uint32_t* out;
  uint32_t acc = 0;
  int32_t filled = 0;
  Packer(uint32_t* o, int64_t x) : out(o) {
    const int32_t pos = (int32_t)(x % kPPW);
    if (pos) acc = out[0] >> (D * (kPPW - pos));
    filled = pos;
  }
  // One word of kPPW pixel values, the first in the high bits.
  static uint32_t Word(const uint8_t* px) {
    if constexpr (D == 1) {
      // Eight 0/1 bytes to one byte, the first byte in the top bit: each
      // byte's bit lands at its own place of the product's top byte.
      uint32_t w = 0;
      for (int32_t k = 0; k < 4; ++k) {
        uint64_t eight;
        std::memcpy(&eight, px + 8 * k, 8);
        w = (w << 8) | (uint32_t)((eight * 0x8040201008040201ull) >> 56);
      }
      return w;
    } else {
      uint32_t w = 0;
      for (int32_t k = 0; k < kPPW; ++k) w = (w << D) | px[k];
      return w;
    }
  }
  void put(const uint8_t* px, int32_t n) {
    int32_t i = 0;
    while (filled && i < n) {
      acc = (acc << D) | px[i++];
      if (++filled == kPPW) {
        *out++ = acc;
        acc = 0;
        filled = 0;
      }
    }
    for (; i + kPPW <= n; i += kPPW) *out++ = Word(px + i);
    for (; i < n; ++i, ++filled) acc = (acc << D) | px[i];
  }
  void finish() {
    if (filled) *out = acc << (D * (kPPW - filled));
  }
};
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the 1-bit word packing reads bytes little-endian");

// Pixels are made a chunk at a time: the chunk's source values gathered
// first, then compared with the threshold row, then packed.
constexpr int32_t kChunk = 512;
// A threshold row of zeros: with value 0 every pixel over it is 0.
const uint8_t kZeroRow[kChunk] = {};

// The array row of device row y and the column of device x, found once per span.
struct ArrayRow {
  int32_t width, col;  // the column steps with a wrap at width
  int64_t rowStart;    // index of the row's first cell
};

ArrayRow RowOf(int32_t width, int32_t height, int32_t phase, int64_t x, int64_t y) {
  const int64_t row = FloorMod(y, height);
  return {width, (int32_t)FloorMod(x + (int64_t)phase * FloorDiv(y, height), width), row * width};
}

// Pixel values of n gathered source values v from the row's current column
// on; the column moves on by n.
template <Kind K, int D>
void Threshold(const DLScreen* s, const uint8_t* bytes, const uint8_t* table, const uint8_t* levelPlanes,
               int32_t invert, ArrayRow& r, const uint8_t* v, uint8_t* px, int32_t n) {
  constexpr int32_t m = (1 << D) - 1;
  for (int32_t i = 0; i < n;) {
    const int32_t run = std::min(n - i, r.width - r.col);
    if constexpr (K == kThreshold) {
      const uint8_t* t = bytes + r.rowStart + r.col;
      for (int32_t k = 0; k < run; ++k) {
        const uint32_t p = (uint32_t)v[i + k] * m;
        px[i + k] = (uint8_t)((t[k] + p + (p >> 8)) >> 8);
      }
    } else if constexpr (K == kMapped) {
      // The pixel is the table's entry at t - v (invert: t + v), 0 for value 0
      // (invert: full for value 255).
      const DLMappedScreen* ms = reinterpret_cast<const DLMappedScreen*>(s);
      const uint8_t* t = ms->thresholds + r.rowStart + r.col;
      if (!invert) {
        for (int32_t k = 0; k < run; ++k) {
          const int32_t vv = v[i + k];
          px[i + k] = vv ? table[t[k] - vv + 255] : 0;
        }
      } else {
        for (int32_t k = 0; k < run; ++k) {
          const int32_t vv = v[i + k];
          px[i + k] = vv == 255 ? (uint8_t)m : table[t[k] + vv];
        }
      }
    } else {
      const DLLevelsScreen* ls = reinterpret_cast<const DLLevelsScreen*>(s);
      const int32_t c = ls->count;
      if (levelPlanes) {
        // Ascending entries: the pixel's level is how many of them the value
        // (invert: 255 - value) reaches.
        const int64_t plane = (int64_t)ls->width * ls->height;
        uint8_t reached[kChunk], probe[kChunk];
        for (int32_t k = 0; k < run; ++k) {
          probe[k] = invert ? (uint8_t)(255 - v[i + k]) : v[i + k];
          reached[k] = 0;
        }
        for (int32_t e = 0; e < c; ++e) {
          const uint8_t* q = levelPlanes + e * plane + r.rowStart + r.col;
          for (int32_t k = 0; k < run; ++k) reached[k] += probe[k] >= q[k] ? 1 : 0;
        }
        for (int32_t k = 0; k < run; ++k)
          px[i + k] = (uint8_t)std::clamp(invert ? m - reached[k] : (int32_t)reached[k], 0, m);
        i += run;
        r.col += run;
        if (r.col == r.width) r.col = 0;
        continue;
      }
      const uint8_t* q = ls->thresholds + (r.rowStart + r.col) * c;
      for (int32_t k = 0; k < run; ++k, q += c) {
        const int32_t probe = invert ? 255 - v[i + k] : v[i + k];
        int32_t reached;
        if (c == 15) {
          // The binary search over the sorted bytes, without branches: the
          // same four entries as halving [0, 15] visits.
          reached = 0;
          for (int32_t half = 8; half; half >>= 1) reached += probe >= q[reached + half - 1] ? half : 0;
        } else {
          // Leading entries reached, in order.
          const int32_t a = probe >= q[0], b = a & (probe >= q[1]), d = b & (probe >= q[2]);
          reached = a + b + d;
        }
        px[i + k] = (uint8_t)std::clamp(invert ? m - reached : reached, 0, m);
      }
    }
    i += run;
    r.col += run;
    if (r.col == r.width) r.col = 0;
  }
}

// Where a span's source values come from: samples at a step (every target
// pixel, or stepped by the scale) or a 16.16 ramp.
struct Source {
  const uint8_t* src;
  int32_t valueStep;
  const DLScaleStep* step;  // null or equal counts: one sample per pixel
  int32_t remain;
  int64_t rampValue;        // ramp only
  int32_t rampStep;
};

enum SourceKind { kSamples, kScaled, kRamp };

template <SourceKind S>
void Gather(Source& in, uint8_t* v, int32_t n) {
  if constexpr (S == kSamples) {
    const uint8_t* src = in.src;
    if (in.valueStep == 1) {
      std::memcpy(v, src, (size_t)n);
    } else {
      for (int32_t i = 0; i < n; ++i) v[i] = src[(int64_t)i * in.valueStep];
    }
    in.src = src + (int64_t)n * in.valueStep;
  } else if constexpr (S == kScaled) {
    const int32_t perTarget = in.step->perTarget, perSource = in.step->perSource;
    for (int32_t i = 0; i < n; ++i) {
      v[i] = *in.src;
      in.remain -= perTarget;
      if (in.remain <= 0) {
        in.remain += perSource;
        in.src += in.valueStep;
      }
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      const int64_t x = in.rampValue + (int64_t)i * in.rampStep;
      v[i] = (uint8_t)std::clamp<int64_t>((x + 0x8000) >> 16, 0, 255);
    }
    in.rampValue += (int64_t)n * in.rampStep;
  }
}

template <Kind K, int D, SourceKind S>
void SpanOf(const DLScreen* s, const uint8_t* bytes, const uint8_t* table, const uint8_t* levelPlanes, int32_t invert,
            ArrayRow r, Source in, uint32_t* out, int64_t x, int32_t count) {
  Packer<D> pk(out, x);
  uint8_t v[kChunk], px[kChunk];
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(kChunk, count - done);
    Gather<S>(in, v, n);
    Threshold<K, D>(s, bytes, table, levelPlanes, invert, r, v, px, n);
    pk.put(px, n);
    done += n;
  }
  pk.finish();
}

using SpanRoutine = void (*)(const DLScreen*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, ArrayRow, Source,
                             uint32_t*, int64_t, int32_t);

template <Kind K, int D>
constexpr SpanRoutine kBySource[3] = {SpanOf<K, D, kSamples>, SpanOf<K, D, kScaled>, SpanOf<K, D, kRamp>};
template <Kind K>
constexpr const SpanRoutine* kByDepth[5] = {nullptr, kBySource<K, 1>, kBySource<K, 2>, nullptr, kBySource<K, 4>};
// kind x depth x source
constexpr const SpanRoutine* const* kSpanRoutines[3] = {kByDepth<kThreshold>, kByDepth<kMapped>, kByDepth<kLevels>};

// The array geometry the span steps through.
ArrayRow SpanRow(const DLScreen* s, Kind kind, int64_t x, int64_t y) {
  switch (kind) {
    case kThreshold: {
      const DLThresholdScreen* t = reinterpret_cast<const DLThresholdScreen*>(s);
      return RowOf(t->width, t->height, t->phaseShift, x, y);
    }
    case kMapped: {
      const DLMappedScreen* ms = reinterpret_cast<const DLMappedScreen*>(s);
      return RowOf(ms->width, ms->height, 0, x, y);
    }
    case kLevels: {
      const DLLevelsScreen* ls = reinterpret_cast<const DLLevelsScreen*>(s);
      return RowOf(ls->width, ls->height, 0, x, y);
    }
  }
  return {1, 0, 0};
}

int32_t InstanceSpan(DLScreenInstance* inst, DLScreen* s, const uint8_t* values, uint32_t* out, int32_t x, int32_t y,
                     int32_t valueStep, DLScaleStep* step, int32_t count) {
  if (count <= 0) return 0;
  const Kind kind = AsInstance(inst)->kind;
  const uint8_t* bytes = nullptr;
  if (kind == kThreshold) {
    bytes = ThresholdBytes(reinterpret_cast<DLThresholdScreen*>(s), inst->invert);
    if (!bytes) return DL_NO_MEMORY;
  }
  const bool direct = !step || step->perSource == step->perTarget;
  Source in{values, valueStep, step, step ? step->remain : 0, 0, 0};
  const SpanRoutine run = kSpanRoutines[kind][inst->depth][direct ? kSamples : kScaled];
  run(s, bytes, AsInstance(inst)->mapped, AsInstance(inst)->levelPlanes, inst->invert, SpanRow(s, kind, x, y), in, out,
      x, count);
  return 0;
}

void InstanceRamp(DLScreenInstance* inst, DLScreen* s, uint32_t* out, int32_t x, int32_t y, int32_t count,
                  int32_t value, int32_t valueStep) {
  if (count <= 0) return;
  const Kind kind = AsInstance(inst)->kind;
  const uint8_t* bytes = nullptr;
  Source in{nullptr, 0, nullptr, 0, value, valueStep};
  if (kind == kThreshold) {
    bytes = ThresholdBytes(reinterpret_cast<DLThresholdScreen*>(s), inst->invert);
    // Without the threshold bytes the run is written empty.
    if (!bytes) in.rampStep = 0, in.rampValue = 0, bytes = kZeroRow;
  }
  const ArrayRow row = bytes == kZeroRow ? ArrayRow{kChunk, 0, 0} : SpanRow(s, kind, x, y);
  kSpanRoutines[kind][inst->depth][kRamp](s, bytes, AsInstance(inst)->mapped, AsInstance(inst)->levelPlanes,
                                          inst->invert, row, in, out, x, count);
}

// ---- reclaim ----

int32_t ReclaimInstance(Instance* in, int32_t level) {
  if (level != 1 && level != 2) return 0;
  DLScreenCell* collected[128];
  int32_t n = 0;
  const int32_t scan = std::min(in->cellCount, 256);
  for (int32_t i = 0; i < scan && n < 128; ++i) {
    DLScreenCell* c = &in->cells[i];
    if (c->header.refCount == 1 && c->data) collected[n++] = c;
  }
  const int32_t keep = level == 1 ? std::max(n / 2, 4) : 2;
  if (n <= keep) return 0;
  // Spare the most recently fetched cells.
  for (int32_t k = 0; k < keep; ++k) {
    int32_t best = 0;
    for (int32_t i = 1; i < n; ++i)
      if (collected[i]->stamp > collected[best]->stamp) best = i;
    collected[best] = collected[--n];
  }
  int32_t freed = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!collected[i]->data) continue;
    CoreRefRelease(collected[i]);  // count 1 -> 0: the destroy frees the data
    freed += in->pub.rowBytes * in->pub.height;
  }
  return freed;
}

int32_t ScreenReclaim(DLScreen* s, int32_t level) {
  int32_t total = 0;
  for (DLScreenInstance* i = s->instances; i; i = i->next) total += ReclaimInstance(AsInstance(i), level);
  return total;
}

// ---- instances ----

void InstanceDestroy(void* object, void*, void*, void*) {
  Instance* in = static_cast<Instance*>(object);
  for (int32_t i = 0; i < in->cellCount; ++i)
    if (in->cells[i].data) CoreFree(in->cells[i].data);
  if (in->levelPlanes) CoreFree(in->levelPlanes);
  CoreFree(in);
}

DLScreenInstance* GetInstance(DLScreen* s, int32_t depth, int32_t alignment, int32_t invert) {
  invert = invert ? 1 : 0;
  for (DLScreenInstance* i = s->instances; i; i = i->next)
    if (i->depth == depth && i->alignment == alignment && i->invert == invert) return i;
  if (depth != 1 && depth != 2 && depth != 4) return nullptr;
  const Kind kind = KindOf(s);
  int32_t w = 0, h = 0, phase = 0;
  const uint8_t* raw = nullptr;
  switch (kind) {
    case kThreshold: {
      auto* t = reinterpret_cast<DLThresholdScreen*>(s);
      w = t->width, h = t->height, phase = t->phaseShift, raw = t->thresholds;
      break;
    }
    case kMapped: {
      auto* m = reinterpret_cast<DLMappedScreen*>(s);
      w = m->width, h = m->height;
      break;
    }
    case kLevels: {
      auto* l = reinterpret_cast<DLLevelsScreen*>(s);
      w = l->width, h = l->height;
      break;
    }
  }
  const int64_t wBits = (int64_t)w * depth, pBits = (int64_t)phase * depth;
  if (wBits > INT32_MAX || pBits > INT32_MAX || pBits < INT32_MIN) return nullptr;
  int32_t aw = (int32_t)wBits, ah = h, ap = (int32_t)pBits;
  if (DLAlignRun(alignment, &aw, &ah, &ap) < 0) return nullptr;
  const int64_t rowBytes = (int64_t)aw / 8;
  if (DLCheckedSize(rowBytes, ah) < 0) return nullptr;

  // Small threshold arrays share cells between levels.
  const int32_t m = (1 << depth) - 1;
  uint8_t distinct[256];
  int32_t d = 0;
  bool compact = false;
  if (kind == kThreshold && (int64_t)w * h * m < 256) {
    bool seen[256] = {};
    for (int64_t i = 0; i < (int64_t)w * h; ++i) seen[invert ? (256 - raw[i]) & 0xFF : raw[i]] = true;
    for (int32_t v = 0; v < 256; ++v)
      if (seen[v]) distinct[d++] = (uint8_t)v;
    compact = (int64_t)(d - 1) * m <= 253;
  }
  const int32_t cells = compact ? (d - 1) * m : 256;
  Instance* in = static_cast<Instance*>(PMAlloc(s->memory, InstanceBytes(cells), PM_CLASS_GRAPHICS, PM_HERE));
  if (!in) return nullptr;
  std::memset(static_cast<void*>(in), 0, InstanceBytes(cells));
  in->kind = kind;
  in->compact = compact ? 1 : 0;
  in->cellCount = cells;
  DLScreenInstance& p = in->pub;
  p.header.refCount = 1;
  p.header.destroy = InstanceDestroy;
  p.getCell = InstanceGetCell;
  p.reclaim = ScreenReclaim;
  p.test = InstanceTest;
  p.span = InstanceSpan;
  p.ramp = InstanceRamp;
  p.width = aw / depth;
  p.rowBytes = (int32_t)rowBytes;
  p.height = ah;
  p.phase = ap / depth;
  p.screenId = s->id;
  p.depth = (uint8_t)depth;
  p.alignment = (uint8_t)alignment;
  p.invert = (uint8_t)invert;
  if (compact) {
    p.low = distinct[0];
    p.high = distinct[d - 1];
    for (int32_t k = 0; k < 256; ++k) {
      const int32_t o = k * m, i = o >> 8, f = (o + i) & 0xFF;
      int32_t reached = 0;
      while (reached < d && distinct[reached] <= f) ++reached;
      // No cell for a fraction below every threshold or at or above all of them.
      const int32_t idx = i * (d - 1) + reached - 1;
      in->map[k] = (reached == 0 || reached == d || idx < 0 || idx >= cells) ? kNoCell : (uint8_t)idx;
    }
  } else {
    p.low = 1;
    p.high = 255;
  }
  if (kind == kLevels) {
    // Ascending entries count side by side, plane by plane; otherwise (or
    // without the memory) the search does.
    const DLLevelsScreen* ls = reinterpret_cast<DLLevelsScreen*>(s);
    const int64_t n = (int64_t)ls->width * ls->height, c = ls->count;
    bool ascending = true;
    for (int64_t i = 0; i < n && ascending; ++i)
      for (int64_t k = 1; k < c; ++k)
        ascending = ascending && ls->thresholds[i * c + k - 1] <= ls->thresholds[i * c + k];
    if (ascending)
      in->levelPlanes = static_cast<uint8_t*>(PMAlloc(s->memory, (size_t)(n * c), PM_CLASS_GRAPHICS, PM_HERE));
    if (in->levelPlanes)
      for (int64_t i = 0; i < n; ++i)
        for (int64_t k = 0; k < c; ++k) in->levelPlanes[k * n + i] = ls->thresholds[i * c + k];
  }
  if (kind == kMapped) {
    const uint8_t* levelMap = reinterpret_cast<DLMappedScreen*>(s)->levelMap;
    for (int32_t k = 0; k < 511; ++k)
      in->mapped[k] = !invert ? (uint8_t)(k < 255 ? m : m - levelMap[k - 255])
                              : (uint8_t)(k >= 255 ? levelMap[k - 255] : 0);
  }
  p.next = s->instances;
  s->instances = &p;
  return &p;
}

// ---- screens ----

int32_t CompareScreens(DLScreen* a, DLScreen* b) {
  if (!a || !b) return 1;
  if (a == b) return 0;
  if (a->getInstance != b->getInstance || a->buildCell != b->buildCell || a->compare != b->compare ||
      a->spare != b->spare || a->reclaim != b->reclaim)
    return 1;
  switch (KindOf(a)) {
    case kThreshold: {
      auto* x = reinterpret_cast<DLThresholdScreen*>(a);
      auto* y = reinterpret_cast<DLThresholdScreen*>(b);
      if (x->width != y->width || x->height != y->height || x->phaseShift != y->phaseShift) return 1;
      return std::memcmp(x->thresholds, y->thresholds, (size_t)x->width * x->height) ? 1 : 0;
    }
    case kMapped: {
      auto* x = reinterpret_cast<DLMappedScreen*>(a);
      auto* y = reinterpret_cast<DLMappedScreen*>(b);
      if (x->width != y->width || x->height != y->height || x->phaseShift != y->phaseShift || x->depth != y->depth)
        return 1;
      return std::memcmp(x->thresholds, y->thresholds, (size_t)x->width * x->height) ? 1 : 0;
    }
    case kLevels: {
      auto* x = reinterpret_cast<DLLevelsScreen*>(a);
      auto* y = reinterpret_cast<DLLevelsScreen*>(b);
      if (x->width != y->width || x->height != y->height || x->phaseShift != y->phaseShift || x->count != y->count)
        return 1;
      return std::memcmp(x->thresholds, y->thresholds, (size_t)x->width * x->height * x->count) ? 1 : 0;
    }
  }
  return 1;
}

// The kinds differ by their cell builders; the builder is shared, so each kind
// gets a distinct entry that forwards to it.
int32_t BuildThresholdCell(DLScreen* s, DLScreenInstance* i, DLScreenCell* c, int32_t l) { return BuildCell(s, i, c, l); }
int32_t BuildMappedCell(DLScreen* s, DLScreenInstance* i, DLScreenCell* c, int32_t l) { return BuildCell(s, i, c, l); }
int32_t BuildLevelsCell(DLScreen* s, DLScreenInstance* i, DLScreenCell* c, int32_t l) { return BuildCell(s, i, c, l); }

Kind KindOf(const DLScreen* s) {
  if (s->buildCell == BuildMappedCell) return kMapped;
  if (s->buildCell == BuildLevelsCell) return kLevels;
  return kThreshold;
}

void ScreenDestroy(void* object, void*, void*, void*) {
  DLScreen* s = static_cast<DLScreen*>(object);
  for (DLScreenInstance* i = s->instances; i;) {
    DLScreenInstance* next = i->next;
    CoreRefRelease(i);
    i = next;
  }
  if (KindOf(s) == kThreshold) {
    auto* t = reinterpret_cast<DLThresholdScreen*>(s);
    if (t->ownsThresholds && t->thresholds) CoreFree(t->thresholds);
    if (t->negated) CoreFree(t->negated);
  }
  if (s->listHead) {
    if (*s->listHead == s) {
      *s->listHead = s->next;
    } else {
      for (DLScreen* p = *s->listHead; p; p = p->next) {
        if (p->next == s) {
          p->next = s->next;
          break;
        }
      }
    }
  }
  CoreFree(s);
}

void InitScreen(DLScreen* s, PMContext* memory,
                int32_t (*build)(DLScreen*, DLScreenInstance*, DLScreenCell*, int32_t)) {
  s->header.refCount = 1;
  s->header.destroy = ScreenDestroy;
  s->memory = memory;
  s->getInstance = GetInstance;
  s->buildCell = build;
  s->compare = CompareScreens;
  s->spare = CoreNoop;
  s->reclaim = ScreenReclaim;
  s->id = ++DLScreenIdCounter;
  s->listHead = nullptr;
  s->instances = nullptr;
  s->next = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

const uint8_t DLScreenLevelMap2[256] = {
#define R16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0-15
    R16(2), R16(3), R16(3), R16(3), R16(3), R16(3), R16(3), R16(3), R16(3), R16(3), R16(3), R16(3), R16(3),
    R16(3), R16(3)};

namespace {
constexpr auto MakeMap4() {
  struct A { uint8_t v[256]; } a{};
  for (int i = 0; i < 256; ++i) a.v[i] = i == 0 ? 0 : i <= 45 ? (uint8_t)((i + 2) / 3) : 15;
  return a;
}
constexpr auto kMap4 = MakeMap4();
}  // namespace

const uint8_t DLScreenLevelMap4[256] = {
#define M4(i) kMap4.v[i]
#define M4x8(i) M4(i), M4(i + 1), M4(i + 2), M4(i + 3), M4(i + 4), M4(i + 5), M4(i + 6), M4(i + 7)
#define M4x64(i) M4x8(i), M4x8(i + 8), M4x8(i + 16), M4x8(i + 24), M4x8(i + 32), M4x8(i + 40), M4x8(i + 48), M4x8(i + 56)
    M4x64(0), M4x64(64), M4x64(128), M4x64(192)};
#undef M4
#undef M4x8
#undef M4x64
#undef R16

DLScreen* DLScreenCreateThreshold(PMContext* memory, int32_t width, int32_t height, int32_t phaseShift,
                                  uint8_t* thresholds, int32_t ownsThresholds) {
  if (!thresholds || width < 1 || height < 1 || DLCheckedSize(width, height) < 0) return nullptr;
  auto* s = static_cast<DLThresholdScreen*>(PMAlloc(memory, sizeof(DLThresholdScreen), PM_CLASS_GRAPHICS, PM_HERE));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  InitScreen(&s->base, memory, BuildThresholdCell);
  s->width = width;
  s->height = height;
  s->phaseShift = phaseShift;
  s->thresholds = thresholds;
  s->ownsThresholds = ownsThresholds;
  // A threshold of 0 would be reached by every value. Only zero bytes are
  // written, so an array without them (every built-in one) stays untouched.
  const int64_t n = (int64_t)width * height;
  for (int64_t i = 0; i < n; ++i)
    if (thresholds[i] == 0) thresholds[i] = 1;
  return &s->base;
}

DLScreen* DLScreenCreateMapped(PMContext* memory, int32_t phaseShift, const uint8_t* levelMap,
                               const uint8_t* thresholds, int32_t width, int32_t height, int32_t depth) {
  if (!thresholds || !levelMap || width < 1 || height < 1 || DLCheckedSize(width, height) < 0) return nullptr;
  auto* s = static_cast<DLMappedScreen*>(PMAlloc(memory, sizeof(DLMappedScreen), PM_CLASS_GRAPHICS, PM_HERE));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  InitScreen(&s->base, memory, BuildMappedCell);
  s->phaseShift = 0;
  (void)phaseShift;
  s->levelMap = levelMap;
  s->thresholds = thresholds;
  s->width = width;
  s->height = height;
  s->depth = depth;
  return &s->base;
}

DLScreen* DLScreenCreateLevels(PMContext* memory, int32_t phaseShift, const uint8_t* thresholds, int32_t width,
                               int32_t height, int32_t count) {
  if (!thresholds || width < 1 || height < 1 || (count != 3 && count != 15) ||
      DLCheckedSize((int64_t)width * count, height) < 0)
    return nullptr;
  auto* s = static_cast<DLLevelsScreen*>(PMAlloc(memory, sizeof(DLLevelsScreen), PM_CLASS_GRAPHICS, PM_HERE));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  InitScreen(&s->base, memory, BuildLevelsCell);
  s->phaseShift = 0;
  (void)phaseShift;
  s->thresholds = thresholds;
  s->width = width;
  s->height = height;
  s->count = (uint8_t)count;
  return &s->base;
}

DLScreen* DLScreenListAdd(DLScreen* screen, DLScreen* head) {
  if (!screen) return head;
  for (DLScreen* s = head; s; s = s->next)
    if (s == screen) return head;
  screen->next = head;
  return screen;
}

int32_t DLScreenInstanceCellCount(const DLScreenInstance* instance, int32_t* compact) {
  const Instance* in = reinterpret_cast<const Instance*>(instance);
  if (compact) *compact = in->compact;
  return in->cellCount;
}
