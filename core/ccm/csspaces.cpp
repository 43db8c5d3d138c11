/*
 * Pushes colours through a CSSpace one pixel at a time: CSApplyTransform copies the pixel into a
 * float work array, lets the record's stages rewrite it in order, and applies the PCS matrix
 * before them for direction 1 or after them for direction 0. A table stage goes through
 * CSApplyCLUT as a one-sample float run, the same entry that takes whole 8-bit, 16-bit or float
 * runs. That entry picks a loop by sample and entry width; the loop finds the grid cell, orders
 * the fractions and walks from corner to corner of the cell.
 */
#include "core/ccm/csspaces.h"

#include <cmath>
#include <cstring>

PMContext* CSOwnerMemory(PDIState* owner) { return owner ? owner->memory : nullptr; }

// Returns null when the owner, its memory or the allocation is missing. A zero-filled record is
// not a neutral transform: its pcsMatrix is not the identity, so PCSStep would turn an XYZ colour
// into 0 until the matrix is set.
CSSpace* CSSpaceAlloc(PDIState* owner) {
  PMContext* ctx = CSOwnerMemory(owner);
  if (!ctx) return nullptr;
  auto* s = static_cast<CSSpace*>(CoreAlloc(ctx, sizeof(CSSpace), PM_HERE));
  if (s) std::memset(s, 0, sizeof(*s));
  return s;
}

// ---- PCS conversions ----

namespace {

// Cube root above 0.008856 and a straight line below it. The two meet at the switch: 7.787 *
// 0.008856 + 0.13793 is about 0.2069, the threshold LabG tests.
float LabF(float t) { return t > 0.008856f ? std::pow(t, 0.33333334f) : 7.787f * t + 0.13793f; }
float LabG(float t) { return t > 0.206896f ? t * t * t : (t - 0.13793f) / 7.787f; }

float Clamp01(float y) {
  if (!(y >= 0.0f)) return 0.0f;  // NaN as well
  return y > 1.0f ? 1.0f : y;
}

}  // namespace

// Results are scaled to 0..1. The white itself gives fx = fy = fz = 1, so L* = 100 and a* = b* =
// 0, stored as 1, 0.50196 and 0.50196. The components of white are divisors and must not be 0. xyz
// is read before lab is written, so PCSStep can pass one array for both.
void CSXYZToLab(const float* xyz, float* lab, const float* white) {
  float fx = LabF(xyz[0] / white[0]);
  float fy = LabF(xyz[1] / white[1]);
  float fz = LabF(xyz[2] / white[2]);
  float L = float(116.0 * double(fy) - 16.0);
  float a = float(500.0 * double(fx - fy));
  float b = float(200.0 * double(fy - fz));
  if (L > 100.0f) L = 100.0f;
  if (L < 0.0f) L = 0.0f;
  if (a > 127.0f) a = 127.0f;
  if (a < -128.0f) a = -128.0f;
  if (b > 127.0f) b = 127.0f;
  if (b < -128.0f) b = -128.0f;
  lab[0] = float(double(L) / 100.0);
  lab[1] = float((double(a) + 128.0) / 255.0);
  lab[2] = float((double(b) + 128.0) / 255.0);
}

// Undoes the scaling, then the formula. Colours that CSXYZToLab clipped do not come back. lab and
// xyz may be the same array.
void CSLabToXYZ(const float* lab, float* xyz, const float* white) {
  float L = float(double(lab[0]) * 100.0);
  float a = float(double(float(double(lab[1]) * 255.0)) - 128.0);
  float b = float(double(float(double(lab[2]) * 255.0)) - 128.0);
  float fy = float((double(L) + 16.0) / 116.0);
  float fx = float(double(a) / 500.0 + double(fy));
  float fz = float(double(fy) - double(b) / 200.0);
  float X = LabG(fx) * white[0];
  float Y = LabG(fy) * white[1];
  float Z = LabG(fz) * white[2];
  xyz[0] = X;
  xyz[1] = Y;
  xyz[2] = Z;
}

// ---- curves ----

namespace {

// Linear interpolation in n entries, M being the code for 1.0. With n = 3 and x = 0.75, p is 1.5,
// halfway between entries 1 and 2. An empty table gives 0; NaN or a negative x gives the first
// entry.
template <class E>
float CurveTable(float x, uint32_t n, const E* e, double M) {
  if (n == 0) return 0.0f;
  auto val = [&](uint32_t i) { return float(double(e[i]) / M); };
  if (x < 0.0f || !(x == x)) return val(0);
  if (x > 1.0f) return val(n - 1);
  if (n == 1) return val(0);
  float p = float(double(n) - 1.0) * x;
  uint32_t i = uint32_t(p);
  // At x = 1, p equals n - 1 and entry i + 1 would lie past the end. Stepping back one cell makes
  // the fraction 1, which yields the last entry.
  if (i > n - 2) i = n - 2;
  float lo = val(i), hi = val(i + 1);
  float y = (hi - lo) * (p - float(i)) + lo;
  return Clamp01(y);
}

constexpr int kParaCount[5] = {1, 3, 4, 5, 7};

}  // namespace

float CSCurveTable8(float x, uint32_t count, const uint8_t* entries) {
  return CurveTable(x, count, entries, 255.0);
}

float CSCurveTable16(float x, uint32_t count, const uint16_t* entries) {
  return CurveTable(x, count, entries, 65535.0);
}

// All seven parameters are read whatever the count, so p must hold seven floats. The shorter forms
// share the longer formulas: with three parameters c is still added, and with five e and f are, so
// these must be 0 for the plain curve.
void CSICCParaCurve(int paramCount, const float* p, float x, float* out) {
  float g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
  float y;
  switch (paramCount) {
    case 1:
      y = std::pow(x, g);
      break;
    case 3:
    case 4:
      // -(b / a) is where a * x + b reaches 0. Below it, for positive a, the base of the power
      // would be negative and pow could return NaN.
      y = (x >= -(b / a)) ? std::pow(a * x + b, g) + c : c;
      break;
    case 5:
    case 7:
      y = (x >= d) ? std::pow(a * x + b, g) + e : c * x + f;
      break;
    default:
      y = 0.0f;
      break;
  }
  *out = Clamp01(y);
}

// An unknown kind or an empty table ends the loop: earlier channels keep their converted values,
// while this one and the later ones pass through. Kind 0 copies without clamping. in and out may
// be the same array.
void CSApplyCurves(const float* in, float* out, const CSCurve* curves, int n) {
  int ch = 0;
  for (; ch < n; ++ch) {
    const CSCurve& c = curves[ch];
    float x = in[ch];
    float y;
    if (c.kind == 0) {
      out[ch] = x;
      continue;
    }
    if (c.kind > 2 || (c.kind == 1 && c.sampled.count == 0)) break;
    if (c.kind == 1) {
      if (c.sampled.count == 1) {
        // An 8.8 gamma; a single 8-bit entry is read the same way.
        uint32_t entry = c.format == 16 ? static_cast<const uint16_t*>(c.sampled.table)[0]
                                        : static_cast<const uint8_t*>(c.sampled.table)[0];
        float gamma = float(double(entry) * 0.00390625);
        y = std::pow(x, gamma);
      } else if (c.format == 16) {
        y = CSCurveTable16(x, c.sampled.count, static_cast<const uint16_t*>(c.sampled.table));
      } else {
        y = CSCurveTable8(x, c.sampled.count, static_cast<const uint8_t*>(c.sampled.table));
      }
    } else {
      int count = c.format <= 4 ? kParaCount[c.format] : 0;
      CSICCParaCurve(count, c.params, x, &y);
    }
    out[ch] = Clamp01(y);
  }
  if (in != out)
    for (; ch < n; ++ch) out[ch] = in[ch];
}

// ---- transforms ----

namespace {

bool IsIdentity(const float* m) {
  return m[0] == 1.0f && m[4] == 1.0f && m[8] == 1.0f && m[1] == 0.0f && m[2] == 0.0f && m[3] == 0.0f &&
         m[5] == 0.0f && m[6] == 0.0f && m[7] == 0.0f;
}

void ApplyMatrix(const float* m, float* w) {
  float x = w[0], y = w[1], z = w[2];
  w[0] = (m[0] * x + m[1] * y) + m[2] * z;
  w[1] = (m[3] * x + m[4] * y) + m[5] * z;
  w[2] = (m[6] * x + m[7] * y) + m[8] * z;
}

// The matrix works on XYZ, so a Lab colour makes a round trip through XYZ, including the clipping
// in CSXYZToLab. An exact identity matrix skips that.
void PCSStep(const CSSpace* s, float* w) {
  if (IsIdentity(s->pcsMatrix)) return;
  bool xyz = s->header.pcs == CS_SIG_XYZ;
  if (!xyz) CSLabToXYZ(w, w, s->pcsIlluminant);
  ApplyMatrix(s->pcsMatrix, w);
  if (!xyz) CSXYZToLab(w, w, s->pcsIlluminant);
}

// v holds one factor per XYZ component. Going to the PCS, gray 0.5 becomes 0.5 * v in XYZ, or
// stays in w[0] as L* in Lab. Coming from an XYZ PCS, the Y quotient becomes the gray; from Lab
// nothing is needed, as w[0] is already L*.
void GrayStep(const CSSpace* s, const float* v, float* w) {
  bool xyz = s->header.pcs == CS_SIG_XYZ;
  if (s->direction == 0 && s->inputChannels == 1 && s->outputChannels == 3) {
    if (xyz) {
      float g = w[0];
      w[0] = g * v[0];
      w[1] = g * v[1];
      w[2] = g * v[2];
    } else {
      // Neutral chroma: a* = b* = 0 is 128 / 255 in the engine's Lab.
      w[1] = 128.0f / 255.0f;
      w[2] = 128.0f / 255.0f;
    }
  } else if (s->direction == 1 && s->inputChannels == 3 && s->outputChannels == 1 && xyz) {
    w[0] = w[0] / v[0];
    w[1] = w[1] / v[1];
    w[2] = w[2] / v[2];
    w[0] = w[1];
  }
}

}  // namespace

void CSApplyTransform(const CSSpace* space, const float* src, float* dst, int count) {
  int in = space->inputChannels > CS_MAX_CHANNELS ? CS_MAX_CHANNELS : space->inputChannels;
  int out = space->outputChannels > CS_MAX_CHANNELS ? CS_MAX_CHANNELS : space->outputChannels;
  int stages = space->stageCount > CS_MAX_STAGES ? CS_MAX_STAGES : space->stageCount;
  for (int v = 0; v < count; ++v) {
    // Zeroed for each pixel, so a channel that neither the input nor a stage fills reads as 0
    // instead of the previous pixel's value.
    float w[CS_MAX_CHANNELS] = {};
    for (int i = 0; i < in; ++i) w[i] = src[i];
    if (space->direction == 1) PCSStep(space, w);
    for (int k = 0; k < stages; ++k) {
      const CSStage* st = space->stages[k];
      if (!st || !st->data) continue;
      switch (st->kind) {
        case CS_STAGE_MATRIX:
          ApplyMatrix(static_cast<const float*>(st->data), w);
          break;
        case CS_STAGE_GRAY:
          GrayStep(space, static_cast<const float*>(st->data), w);
          break;
        case CS_STAGE_OFFSET: {
          const float* o = static_cast<const float*>(st->data);
          w[0] += o[0];
          w[1] += o[1];
          w[2] += o[2];
          break;
        }
        case CS_STAGE_CLUT:
          CSApplyCLUTStage(w, w, static_cast<const CSCLUTStage*>(st->data), space);
          break;
        case CS_STAGE_INPUT_CURVES:
          CSApplyCurves(w, w, static_cast<const CSCurve*>(st->data), in);
          break;
        case CS_STAGE_OUTPUT_CURVES:
          CSApplyCurves(w, w, static_cast<const CSCurve*>(st->data), out);
          break;
        default:
          break;
      }
    }
    if (space->direction == 0) PCSStep(space, w);
    for (int i = 0; i < out; ++i) dst[i] = w[i];
    src += in;
    dst += out;
  }
}

// If CSApplyCLUT refuses the table, tmp stays zero and the outputs become 0. Channels of dst past
// the output count are left alone.
void CSApplyCLUTStage(const float* src, float* dst, const CSCLUTStage* stage, const CSSpace* space) {
  CSCLUT clut{};
  clut.inputs = space->inputChannels;
  clut.outputs = space->outputChannels;
  // CSApplyCLUT looks at the low six bits: 16-bit entries give 15 there, and the OR does not touch
  // them. Likewise 0xF3FDF & 63 is 31, meaning 32-bit float samples.
  clut.entryFormat = uint32_t(stage->entryBits - 1) | 0xF3FC0u;
  clut.table = stage->table;
  for (int i = 0; i < CS_MAX_CHANNELS; ++i) clut.gridPoints[i] = stage->gridPoints[i];
  float tmp[CS_MAX_CHANNELS] = {};
  CSSampleRun s{1, 0xF3FDF, const_cast<float*>(src)};
  CSSampleRun d{1, 0xF3FDF, tmp};
  CSApplyCLUT(&s, &d, &clut);
  int out = clut.outputs > CS_MAX_CHANNELS ? CS_MAX_CHANNELS : clut.outputs;
  for (int i = 0; i < out; ++i) dst[i] = tmp[i];
}

// ---- lookup-table interpolation ----

namespace {

template <class F>
struct FracT {
  F fraction;
  uint32_t stride;
};

// Keeps the list ascending; an entry goes after entries with an equal fraction.
template <class F>
void InsertFraction(FracT<F>* list, int* count, F f, uint32_t stride) {
  int pos = *count;
  while (pos > 0 && list[pos - 1].fraction > f) {
    list[pos] = list[pos - 1];
    --pos;
  }
  list[pos] = {f, stride};
  ++*count;
}

// Simplex interpolation. Reading the ascending list from its end steps along the input with the
// largest fraction first; each step adds the change from the previous corner times its fraction in
// 1/2048 units. From 100 to 200 at fraction 1024: 100 * 2048 + 100 * 1024 = 307200, and >> 11
// gives 150. This order keeps the sum a weighted mean of the corners, so it is never negative and
// fits int32_t.
template <class E>
uint32_t InterpInt(const E* p, int count, const CSFraction* list) {
  int32_t acc = int32_t(p[0]) * 2048;
  int32_t prev = p[0];
  for (int j = count - 1; j >= 0; --j) {
    p += list[j].stride;
    acc += (int32_t(*p) - prev) * int32_t(list[j].fraction);
    prev = *p;
  }
  return uint32_t(acc) >> 11;
}

template <class E>
float InterpFloat(const E* p, int count, const FracT<float>* list) {
  float acc = float(p[0]);
  int32_t prev = p[0];
  for (int j = count - 1; j >= 0; --j) {
    p += list[j].stride;
    acc += float(int32_t(*p) - prev) * list[j].fraction;
    prev = *p;
  }
  return acc;
}

struct Geometry {
  int n, m;
  uint32_t stride[CS_MAX_CHANNELS];
  uint32_t corner;
};

// Strides and corner count entries, not bytes. A 17x17x17 table with 3 outputs gets strides 867,
// 51 and 3, and corner 17 * 867 - 3 = 14736, where the last grid point's outputs start. A zero
// grid count is refused because the loops use the count minus 1.
bool MakeGeometry(const CSCLUT* c, Geometry* g) {
  g->n = c->inputs;
  g->m = c->outputs;
  if (g->n < 1 || g->n > CS_MAX_CHANNELS || g->m < 1 || g->m > CS_MAX_CHANNELS || !c->table) return false;
  uint32_t s = uint32_t(g->m);
  for (int i = g->n - 1; i >= 0; --i) {
    if (c->gridPoints[i] == 0) return false;
    g->stride[i] = s;
    s *= c->gridPoints[i];
  }
  g->corner = uint32_t(c->gridPoints[0]) * g->stride[0] - uint32_t(g->m);
  return true;
}

template <class E>
int RunFloat(const CSSampleRun* src, CSSampleRun* dst, const CSCLUT* c, const Geometry& g) {
  const float M = sizeof(E) == 1 ? 255.0f : 65535.0f;
  const E* T = static_cast<const E*>(c->table);
  const float* in = static_cast<const float*>(src->data);
  float* out = static_cast<float*>(dst->data);
  for (int v = 0; v < src->count; ++v, in += g.n, out += g.m) {
    float x[CS_MAX_CHANNELS];
    bool full = true;
    for (int i = 0; i < g.n; ++i) {
      // Values outside 0..1 (or NaN) would locate a cell outside the table.
      x[i] = Clamp01(in[i]);
      full = full && x[i] == 1.0f;
    }
    if (full) {
      for (int k = 0; k < g.m; ++k) out[k] = float(T[g.corner + k]) / M;
      continue;
    }
    FracT<float> list[CS_MAX_CHANNELS];
    int cnt = 0;
    uint32_t base = 0;
    for (int i = g.n - 1; i >= 0; --i) {
      // With 17 grid points, x = 0.53125 gives p = 8.5: cell 8, fraction 0.5. At x = 1 the
      // fraction is 0, so the input stays off the list and the walk cannot step past the last grid
      // point.
      float p = float(c->gridPoints[i] - 1) * x[i];
      uint32_t ci = uint32_t(p);
      float f = p - float(ci);
      base += ci * g.stride[i];
      if (f != 0.0f) InsertFraction(list, &cnt, f, g.stride[i]);
    }
    for (int k = 0; k < g.m; ++k) out[k] = Clamp01(InterpFloat(T + base + k, cnt, list) / M);
  }
  return 0;
}

template <class S, class E>
int RunInt(const CSSampleRun* src, CSSampleRun* dst, const CSCLUT* c, const Geometry& g, bool dst16) {
  constexpr uint32_t kFull = sizeof(S) == 1 ? 0xFF : 0xFFFF;
  const E* T = static_cast<const E*>(c->table);
  const S* in = static_cast<const S*>(src->data);
  auto convert = [&](uint32_t r) -> uint32_t {
    if (sizeof(E) == 1) return dst16 ? r * 257 : r;
    return dst16 ? r : (r >> 8);
  };
  // A one-pixel memo, so repeated pixels are interpolated once. It starts as the full-scale pixel
  // paired with the corner's outputs, which keeps it valid before the first pixel. Full-scale
  // pixels do not update it.
  uint32_t prevIn[CS_MAX_CHANNELS], prevOut[CS_MAX_CHANNELS], cornerOut[CS_MAX_CHANNELS];
  for (int i = 0; i < g.n; ++i) prevIn[i] = kFull;
  for (int k = 0; k < g.m; ++k) prevOut[k] = cornerOut[k] = convert(T[g.corner + k]);
  uint8_t* out8 = static_cast<uint8_t*>(dst->data);
  uint16_t* out16 = static_cast<uint16_t*>(dst->data);
  auto store = [&](int v, const uint32_t* vals) {
    for (int k = 0; k < g.m; ++k) {
      if (dst16)
        out16[size_t(v) * g.m + k] = uint16_t(vals[k]);
      else
        out8[size_t(v) * g.m + k] = uint8_t(vals[k]);
    }
  };
  for (int v = 0; v < src->count; ++v, in += g.n) {
    bool full = true, same = true;
    for (int i = 0; i < g.n; ++i) {
      full = full && in[i] == kFull;
      same = same && in[i] == prevIn[i];
    }
    if (full) {
      store(v, cornerOut);
      continue;
    }
    if (same) {
      store(v, prevOut);
      continue;
    }
    CSFraction list[CS_MAX_CHANNELS];
    int cnt = 0;
    uint32_t base = 0;
    for (int i = g.n - 1; i >= 0; --i) {
      uint32_t ci, f;
      uint32_t gm1 = uint32_t(c->gridPoints[i]) - 1;
      if (sizeof(S) == 2) {
        // Adding 16, half of the 32 that the shift by 5 drops, rounds the fraction to 1/2048. With
        // 17 points full scale lands exactly on the last one: 16 * 65535 + 16 = 16 << 16, cell 16
        // with fraction 0, so no step leaves the table.
        uint32_t x = gm1 * in[i] + 16;
        ci = x >> 16;
        f = (x >> 5) & 2047;
      } else {
        // 8-bit samples are divided by 256, not 255: with 17 points, 255 gives 32640, which is
        // cell 15 and fraction 1920, short of point 16. The full-scale test above is what returns
        // the corner itself.
        uint32_t x = gm1 * in[i] * 8;
        ci = x >> 11;
        f = x & 2047;
      }
      base += ci * g.stride[i];
      if (f) InsertFraction(reinterpret_cast<FracT<uint32_t>*>(list), &cnt, f, g.stride[i]);
    }
    for (int k = 0; k < g.m; ++k) prevOut[k] = convert(InterpInt(T + base + k, cnt, list));
    for (int i = 0; i < g.n; ++i) prevIn[i] = in[i];
    store(v, prevOut);
  }
  return 0;
}

// The fraction lists are cast between these two types, so their layouts must agree.
static_assert(sizeof(FracT<uint32_t>) == sizeof(CSFraction));

}  // namespace

// Finds the cell as RunInt does for 16-bit samples, without its full-scale shortcut. The result is
// an entry offset: for output k, pass table + offset + k to CSInterpInt8 or CSInterpInt16. list
// needs room for one entry per input, and grid counts must be at least 1.
uint32_t CSCLUTLocate16(const uint16_t* values, int inputs, const uint16_t* grid, const uint32_t* strides,
                        CSFraction* list, int* listCount) {
  uint32_t base = 0;
  *listCount = 0;
  for (int i = inputs - 1; i >= 0; --i) {
    uint32_t x = (uint32_t(grid[i]) - 1) * values[i] + 16;
    uint32_t f = (x >> 5) & 2047;
    base += (x >> 16) * strides[i];
    if (f) InsertFraction(reinterpret_cast<FracT<uint32_t>*>(list), listCount, f, strides[i]);
  }
  return base;
}

uint32_t CSInterpInt8(const uint8_t* base, int count, const CSFraction* list) {
  return InterpInt(base, count, list);
}

uint32_t CSInterpInt16(const uint16_t* base, int count, const CSFraction* list) {
  return InterpInt(base, count, list);
}

namespace {

// Returns 0, or 11 for a combination that no loop handles, before writing anything. Float sources
// need float destinations; integer sources are 8 or 16 bits.
int ApplyCLUT(const CSSampleRun* src, CSSampleRun* dst, const CSCLUT* clut, bool allowFast) {
  int sb = int(src->format & 63) + 1, db = int(dst->format & 63) + 1, eb = int(clut->entryFormat & 63) + 1;
  if (eb != 8 && eb != 16) return 11;
  Geometry g;
  if (!MakeGeometry(clut, &g)) return 11;
  bool e16 = eb == 16;
  if (sb == 32) {
    if (db != 32) return 11;
    return e16 ? RunFloat<uint16_t>(src, dst, clut, g) : RunFloat<uint8_t>(src, dst, clut, g);
  }
  if (sb != 8 && sb != 16) return 11;
  if (db != 16 && db > 8) return 11;
  bool d16 = db == 16;
  // The fast path gives RunInt's values: with 16 cells, a * 16 * 8 holds a >> 4 as the cell and (a
  // & 15) * 128 as the fraction, so the two sums differ by a factor of 128 that the shifts cancel.
  if (allowFast && sb == 8 && !d16 && !e16 && g.n == 3 && clut->gridPoints[0] == 17 && clut->gridPoints[1] == 17 &&
      clut->gridPoints[2] == 17)
    return CSCLUT3Fast(src, dst, clut);
  if (sb == 16)
    return e16 ? RunInt<uint16_t, uint16_t>(src, dst, clut, g, d16) : RunInt<uint16_t, uint8_t>(src, dst, clut, g, d16);
  return e16 ? RunInt<uint8_t, uint16_t>(src, dst, clut, g, d16) : RunInt<uint8_t, uint8_t>(src, dst, clut, g, d16);
}

}  // namespace

int CSApplyCLUT(const CSSampleRun* src, CSSampleRun* dst, const CSCLUT* clut) {
  return ApplyCLUT(src, dst, clut, true);
}

int CSApplyCLUTGeneral(const CSSampleRun* src, CSSampleRun* dst, const CSCLUT* clut) {
  return ApplyCLUT(src, dst, clut, false);
}

namespace {

// The 17x17x17 8-bit table's simplex interpolation for M outputs (0: the
// table's own count, read at run time).
template <int M>
void CLUT3Run(const CSSampleRun* src, CSSampleRun* dst, const CSCLUT* clut) {
  // These are MakeGeometry's figures for 17 points: 289 is 17 * 17, and 4912 is 17 * 17 * 17 - 1,
  // the index of the last grid point.
  const int m = M ? M : clut->outputs;
  const uint32_t s0 = 289u * m, s1 = 17u * m, s2 = uint32_t(m);
  const uint8_t* T = static_cast<const uint8_t*>(clut->table);
  const uint8_t* corner = T + 4912u * m;
  const uint8_t* in = static_cast<const uint8_t*>(src->data);
  uint8_t* out = static_cast<uint8_t*>(dst->data);
  uint8_t prevIn[3] = {0xFF, 0xFF, 0xFF};
  uint8_t prevOut[CS_MAX_CHANNELS];
  for (int k = 0; k < m; ++k) prevOut[k] = corner[k];
  for (int v = 0; v < src->count; ++v, in += 3, out += m) {
    uint8_t a = in[0], b = in[1], c = in[2];
    if (a == 0xFF && b == 0xFF && c == 0xFF) {
      std::memcpy(out, corner, size_t(m));
      continue;
    }
    if (a == prevIn[0] && b == prevIn[1] && c == prevIn[2]) {
      std::memcpy(out, prevOut, size_t(m));
      continue;
    }
    // The low four bits are the fraction in sixteenths. The cell index is at most 15, so one step
    // along each input stays inside the table and zero fractions need no special case.
    uint32_t fa = a & 15, fb = b & 15, fc = c & 15;
    const uint8_t* p0 = T + (a >> 4) * s0 + (b >> 4) * s1 + (c >> 4) * s2;
    // Order the inputs by fraction, largest first; ties go to the lower input.
    uint32_t f1, f2, f3, t1, t2, t3;
    if (fa >= fb) {
      if (fb >= fc) {
        f1 = fa, t1 = s0, f2 = fb, t2 = s1, f3 = fc, t3 = s2;
      } else if (fa >= fc) {
        f1 = fa, t1 = s0, f2 = fc, t2 = s2, f3 = fb, t3 = s1;
      } else {
        f1 = fc, t1 = s2, f2 = fa, t2 = s0, f3 = fb, t3 = s1;
      }
    } else {
      if (fa >= fc) {
        f1 = fb, t1 = s1, f2 = fa, t2 = s0, f3 = fc, t3 = s2;
      } else if (fb >= fc) {
        f1 = fb, t1 = s1, f2 = fc, t2 = s2, f3 = fa, t3 = s0;
      } else {
        f1 = fc, t1 = s2, f2 = fb, t2 = s1, f3 = fa, t3 = s0;
      }
    }
    const uint8_t* p1 = p0 + t1;
    const uint8_t* p2 = p1 + t2;
    const uint8_t* p3 = p2 + t3;
    for (int k = 0; k < m; ++k) {
      int32_t A0 = p0[k], A1 = p1[k], A2 = p2[k], A3 = p3[k];
      prevOut[k] = uint8_t((16 * A0 + int32_t(f1) * (A1 - A0) + int32_t(f2) * (A2 - A1) + int32_t(f3) * (A3 - A2)) >> 4);
    }
    prevIn[0] = a, prevIn[1] = b, prevIn[2] = c;
    std::memcpy(out, prevOut, size_t(m));
  }
}

}  // namespace

// Checks nothing itself. It needs byte samples on both sides, an 8-bit table with 17 points on
// each of three inputs, and at most CS_MAX_CHANNELS outputs, the size of the loop's memo.
// ApplyCLUT tests these before calling.
int CSCLUT3Fast(const CSSampleRun* src, CSSampleRun* dst, const CSCLUT* clut) {
  switch (clut->outputs) {
    case 1: CLUT3Run<1>(src, dst, clut); break;
    case 3: CLUT3Run<3>(src, dst, clut); break;
    case 4: CLUT3Run<4>(src, dst, clut); break;
    default: CLUT3Run<0>(src, dst, clut); break;
  }
  return 0;
}
