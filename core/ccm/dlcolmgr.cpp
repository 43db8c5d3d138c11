// The display-list colour manager. Same-space runs and ramps never reach
// colour management: depth changes are integer rules, equal depths copies.
#include "core/ccm/dlcolmgr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ccm/csspaces.h"
#include "core/ccm/rmdata.h"
#include "core/ccm/rminfo.h"
#include "core/ccm/rmutil.h"
#include "core/state/pdistate.h"

namespace {

constexpr int32_t kMaxCode = 65534;

// For these codes DLColMgrCompareSpaces ignores the reference, and a gradient between two of them
// is interpolated in the target space.
inline bool IsChannelCount(int32_t code) { return code >= 1 && code <= 15; }
inline bool IsDynamic(int32_t code) { return code >= 257 && code <= kMaxCode; }
inline int32_t Bits(const DLColorSpace* s) { return DLFormatBitsPerComponent(s->format); }
inline int32_t Comps(const DLColorSpace* s) { return DLFormatComponents(s->format); }
// Only the codes are compared, not the references or formats. Without a context of kind 6 the
// answer is false, so even equal codes then go through colour management.
inline bool SameCode(const PDIState* context, const DLColorSpace* a, const DLColorSpace* b) {
  return context && context->contextKind == 6 && a->code == b->code;
}

// The colour-management instances of a conversion; 20 for a target role
// that cannot be converted into.
DLStatus ChooseInstances(const DLColorConversion* c, RMSpaceInstance** in, RMSpaceInstance** out) {
  *in = c->source->reference;
  if (c->target->type == DL_SPACE_BLEND) {
    *out = c->colour->space[2];
  } else if (c->target->type == DL_SPACE_DEVICE) {
    *out = c->colour->space[3];
    // A blend source going to the device uses the colour data's own blend instance, replacing the
    // reference stored in the source space.
    if (c->source->type == DL_SPACE_BLEND) *in = c->colour->space[2];
  } else {
    return DL_NO_SCREENS;
  }
  return DL_OK;
}

// Codes without a case become DL_NO_SCREENS, which ChooseInstances also returns for a target role
// it rejects, so a caller cannot tell the two apart.
DLStatus MapResult(int32_t rc) {
  switch (rc) {
    case RM_OK: return DL_OK;
    case 2: return DL_BAD_ARGUMENT;
    case 3: return DL_DATA_MISMATCH;
    case 6: return DL_NO_TRANSFORM;
    case 11: return DL_DATA_MISMATCH;
    case RM_NO_MEMORY: return DL_NO_MEMORY;
    default: return DL_NO_SCREENS;
  }
}

// A run whose input samples are described by inputFormat (the source space's
// components at the width the caller actually formed).
DLStatus Transform(int32_t count, const void* input, DLColorFormat inputFormat, void* output,
                   const DLColorConversion* c) {
  if (!c) return DL_REFUSED_STATE;
  if (!c->ready) return DL_BAD_OPCODE;
  if (!c->colour) return DL_NO_TRANSFORM;
  if (!c->source || !c->target) return DL_BAD_ARGUMENT;
  RMSpaceInstance *in = nullptr, *out = nullptr;
  // The status doubles as the condition, which relies on DL_OK being zero.
  if (DLStatus st = ChooseInstances(c, &in, &out)) return st;
  if (!in || !out) return DL_NO_TRANSFORM;
  CSSampleRun src{count, (uint32_t)inputFormat, const_cast<void*>(input)};
  CSSampleRun dst{count, (uint32_t)c->target->format, output};
  return MapResult(RMConvertSamples(c->colour, in, out, &src, &dst));
}

// The source format with 16-bit components: what the converting ramp paths form.
DLColorFormat Sixteen(DLColorFormat f) {
  // Component count, additive flag and interleaving carry over; only the widths change. Three
  // interleaved components give 48 as the second argument, separate ones 16.
  return DLFormatMake(16, DLFormatIsInterleaved(f) ? 16 * DLFormatComponents(f) : 16, DLFormatIsAdditive(f),
                      DLFormatIsInterleaved(f), DLFormatComponents(f));
}

// A 16.16 ramp value as a 16-bit sample with 8 fraction bits below the 8-bit level.
// A 16-bit source's ramp already holds 16-bit levels.
inline uint16_t RampSample(int64_t v, bool source16) {
  // An 8-bit level of 128.5 is 0x808000 in 16.16 and becomes 0x8080, so the fraction survives into
  // colour management. Level 255 gives 0xFF00, which is also the cap. A 16-bit source drops its
  // fraction instead.
  if (v < 0) return 0;
  if (source16) return (uint16_t)std::min<int64_t>(v >> 16, 65535);
  if (v > (255LL << 16)) return 0xFF00;
  return (uint16_t)(v >> 8);
}

// Values are clamped as they are written, while the running values in v are not, so a ramp that
// starts below 0 enters the range at the right pixel. Adding 0x8000 rounds to nearest: 127.5 is
// written as 128. comps must not exceed 16, the size of v.
void WriteRamp(void* output, int32_t count, int32_t comps, bool target16, const int64_t* start,
               const int64_t* step) {
  int64_t v[16];
  std::copy(start, start + comps, v);
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t k = 0; k < comps; ++k) {
      const int64_t r = v[k];
      if (target16) {
        const int64_t o = r < 0 ? 0 : std::min<int64_t>((r + 0x8000) >> 16, 65535);
        static_cast<uint16_t*>(output)[(int64_t)i * comps + k] = (uint16_t)o;
      } else {
        const int64_t o = r < 0 ? 0 : r > (255LL << 16) ? 255 : (r + 0x8000) >> 16;
        static_cast<uint8_t*>(output)[(int64_t)i * comps + k] = (uint8_t)std::min<int64_t>(o, 255);
      }
      v[k] += step[k];
    }
  }
}

}  // namespace

// The new space takes over the caller's reference: none is added here, and
// DLColMgrDestroyColorSpace releases it. When null is returned, the reference stays with the
// caller. The single and three types ignore the code argument and use 1 and 6.
DLColorSpace* DLColMgrCreateColorSpace(PDIState* context, int32_t type, DLColorFormat format, int32_t code,
                                       RMSpaceInstance* reference, const char* file, int32_t line) {
  if (!context || context->contextKind != 6) return nullptr;
  switch (type) {
    case DL_SPACE_SOURCE:
    case DL_SPACE_BLEND:
    case DL_SPACE_DEVICE:
      if (code < 0 || code > kMaxCode) return nullptr;
      break;
    case DL_SPACE_SINGLE: code = 1; break;
    case DL_SPACE_THREE: code = 6; break;
    default: return nullptr;
  }
  auto* s = static_cast<DLColorSpace*>(PMAlloc(context->memory, sizeof(DLColorSpace), PM_CLASS_DISPLAY,
                                               file ? file : __FILE__, file ? line : __LINE__));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->header = {1, DLColMgrDestroyColorSpace};
  s->code = code;
  s->format = format;
  s->type = type;
  s->reference = reference;
  return s;
}

void DLColMgrDestroyColorSpace(void* space, void*, void*, void*) {
  if (!space) return;
  DLColorSpace* s = static_cast<DLColorSpace*>(space);
  if (s->reference) CoreRefRelease(s->reference);
  CoreFree(s);
}

// Subtractive formats add 8 to the component count, so additive 3 gives model 3 and subtractive 4
// gives 12. bytes is per component, not per pixel. Null result pointers are skipped.
DLStatus DLColMgrFormatInfo(const DLColorSpace* s, int32_t* model, int32_t* components, int32_t* bytes) {
  if (!s) return DL_REFUSED_STATE;
  const int32_t n = Comps(s);
  if (model) *model = n + (DLFormatIsAdditive(s->format) ? 0 : 8);
  if (components) *components = n;
  if (bytes) *bytes = Bits(s) <= 8 ? 1 : 2;
  return DL_OK;
}

// wider compares bytes per pixel and is also set on a tie: 3 components of 2 bytes against 4 of 1
// byte is 6 >= 4. same ignores bit depth, so an 8-bit and a 16-bit space can match.
DLStatus DLColMgrCompareSpaces(const DLColorSpace* a, const DLColorSpace* b, int32_t* same, int32_t* wider) {
  if (!a || !b) return DL_REFUSED_STATE;
  int32_t ma, mb, ba, bb, na, nb;
  DLColMgrFormatInfo(a, &ma, &na, &ba);
  DLColMgrFormatInfo(b, &mb, &nb, &bb);
  if (wider) *wider = na * ba >= nb * bb;
  if (same) *same = ma == mb && a->code == b->code && (IsChannelCount(a->code) || a->reference == b->reference);
  return DL_OK;
}

// The slot owns a reference to the space it holds. When the old space equals s in code, format,
// type and reference, it is kept and s gains no reference, so the slot may not point at s
// afterwards.
void DLColMgrSetSpaceRef(DLColorSpace** slot, DLColorSpace* s) {
  if (!slot) return;
  if (!s) {
    CoreRefReleaseIf(*slot);
    *slot = nullptr;
    return;
  }
  DLColorSpace* old = *slot;
  if (old == s) return;
  if (old && old->code == s->code && old->format == s->format && old->type == s->type &&
      old->reference == s->reference)
    return;
  CoreRefReleaseIf(old);
  CoreRefAddRef(s);
  *slot = s;
}

void DLColMgrDescribeSpace(RMColorSpec* spec, const DLColorSpace* s) {
  if (!spec || !s) return;
  spec->code = s->code;
  spec->spaceType = s->type == DL_SPACE_BLEND ? 8 : s->type == DL_SPACE_DEVICE ? 16 : 2;
  // Dynamic codes do not determine a channel count, so it comes from the format.
  spec->channels = IsDynamic(s->code) ? Comps(s) : RMCodeChannels(s->code);
  spec->extra = 0;
}

DLStatus DLColMgrTransformRun(int32_t count, const void* input, void* output, const DLColorConversion* c) {
  // Format 0 merely fills the argument when c or its source is null; Transform returns an error
  // before using it.
  return Transform(count, input, c && c->source ? c->source->format : 0, output, c);
}

DLStatus DLColMgrConvertDepth(int32_t count, const void* input, void* output, const DLColorSpace* source,
                              const DLColorSpace* target) {
  if (!source || !target) return DL_BAD_ARGUMENT;
  const int32_t n = Comps(source);
  // Component counts must agree, since samples are rescaled one by one and never mixed.
  if (n != Comps(target) || (n != 1 && n != 3 && n != 4)) return DL_CLIP_DERIVED;
  if (count <= 0) return DL_OK;
  const int64_t samples = (int64_t)count * n;
  const int32_t sb = Bits(source), tb = Bits(target);
  if (sb <= 8 && tb <= 8) {
    std::memcpy(output, input, (size_t)samples);
  } else if (sb == 16 && tb == 16) {
    std::memcpy(output, input, (size_t)samples * 2);
  } else if (sb == 16 && tb <= 8) {
    const uint16_t* in = static_cast<const uint16_t*>(input);
    uint8_t* out = static_cast<uint8_t*>(output);
    // Exact inverse of the widening by 257 below: 128 widens to 32896, and (32896 - 128) >> 8 is
    // 128 again. Full scale 65535 gives 65280 >> 8 = 255.
    for (int64_t i = 0; i < samples; ++i) out[i] = (uint8_t)((in[i] - in[i] / 256) >> 8);
  } else if (sb <= 8 && tb == 16) {
    const uint8_t* in = static_cast<const uint8_t*>(input);
    uint16_t* out = static_cast<uint16_t*>(output);
    for (int64_t i = 0; i < samples; ++i) out[i] = (uint16_t)(in[i] * 257);
  }
  return DL_OK;
}

// An empty run returns DL_CLIP_DERIVED even with null spaces, because the count is tested first; a
// negative count is DL_BAD_ARGUMENT. Spaces with the same code take the depth rules and do not
// need colour data.
DLStatus DLColMgrConvertRun(PDIState* context, DLColorSpace* source, DLColorSpace* target, RMData* colour,
                            const void* input, void* output, int32_t count) {
  if (count == 0) return DL_CLIP_DERIVED;
  if (!source || !target) return DL_BAD_ARGUMENT;
  if (count < 0) return DL_BAD_ARGUMENT;
  const DLColorConversion c{source, target, 1, colour};
  if (SameCode(context, source, target)) return DLColMgrConvertDepth(count, input, output, source, target);
  return DLColMgrTransformRun(count, input, output, &c);
}

DLStatus DLColMgrConvertGradientRun(PDIState* context, DLColorSpace* source, DLColorSpace* target, RMData* colour,
                                    const int64_t* starts, const int64_t* increments, int32_t count, void* output) {
  if (!source || !target || !starts || !increments || !output) return DL_BAD_ARGUMENT;
  if (count <= 0) return DL_CLIP_DERIVED;
  // Capped at 16 because the per-component arrays below have 16 slots.
  const int32_t sn = std::min(Comps(source), 16), tn = std::min(Comps(target), 16);
  const bool s16 = Bits(source) > 8, t16 = Bits(target) > 8;
  int64_t start[16] = {}, step[16] = {};

  if (SameCode(context, source, target)) {
    // No colour conversion: the ramp itself, rescaled between depths.
    for (int32_t k = 0; k < tn; ++k) {
      int64_t a = k < sn ? starts[k] : 0, d = k < sn ? increments[k] : 0;
      // The start and the step are scaled alike, so the slope is kept: level 255 times 257 is
      // 65535. Going down, 65535 >> 8 is just under 256 in 16.16, and WriteRamp caps that at 255.
      if (t16 && !s16) a *= 257, d *= 257;
      if (s16 && !t16) a >>= 8, d >>= 8;
      start[k] = a;
      step[k] = d;
    }
    WriteRamp(output, count, tn, t16, start, step);
    return DL_OK;
  }

  const DLColorConversion c{source, target, 1, colour};
  const DLColorFormat formed = Sixteen(source->format);
  if (IsChannelCount(source->code) && IsChannelCount(target->code)) {
    // Plain device spaces: convert the two end colours, interpolate in the target.
    uint16_t ends[2][16] = {};
    for (int32_t k = 0; k < sn; ++k) {
      ends[0][k] = RampSample(starts[k], s16);
      ends[1][k] = RampSample(starts[k] + (int64_t)(count - 1) * increments[k], s16);
    }
    uint8_t outEnds[2 * 16 * 2] = {};
    if (DLStatus st = Transform(2, ends, formed, outEnds, &c)) return st;
    for (int32_t k = 0; k < tn; ++k) {
      const double first = t16 ? reinterpret_cast<uint16_t*>(outEnds)[k] : outEnds[k];
      const double last = t16 ? reinterpret_cast<uint16_t*>(outEnds)[tn + k] : outEnds[tn + k];
      // Back to 16.16. The step is cut toward zero, and the rounding on output absorbs the small
      // loss: from 0 to 100 in 4 pixels the step is 2184533, three steps make 6553599, one short
      // of 100 << 16, and that still rounds to 100.
      start[k] = (int64_t)first * 65536;
      // One pixel needs no step (and has no span to divide).
      step[k] = count > 1 ? (int64_t)std::trunc((float)((last - first) / (count - 1)) * 65536.0f) : 0;
    }
    if (t16) {
      // 16-bit outputs keep the converted samples' own scale.
      for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < tn; ++k) {
          const int64_t v = start[k] + step[k] * i;
          static_cast<uint16_t*>(output)[(int64_t)i * tn + k] =
              (uint16_t)(v < 0 ? 0 : std::min<int64_t>((v + 0x8000) >> 16, 65535));
        }
    } else {
      WriteRamp(output, count, tn, false, start, step);
    }
    return DL_OK;
  }

  // Other spaces: every pixel of the ramp through colour management.
  const int64_t bytes = DLCheckedSize((int64_t)count * sn, 2);
  PMContext* memory = context ? context->memory : nullptr;
  // A negative size means that the byte count was refused. The context may be null on the paths
  // above, but this one needs its memory for the temporary run.
  if (bytes < 0 || !memory) return DL_NO_MEMORY;
  auto* run = static_cast<uint16_t*>(PMAlloc(memory, (size_t)std::max<int64_t>(bytes, 1), PM_CLASS_DISPLAY, PM_HERE));
  if (!run) return DL_NO_MEMORY;
  int64_t v[16];
  for (int32_t k = 0; k < sn; ++k) v[k] = starts[k];
  for (int32_t i = 0; i < count; ++i)
    for (int32_t k = 0; k < sn; ++k) {
      // RampSample clamps only the stored sample; v keeps the unclamped value, so later pixels
      // stay on the ramp.
      run[(int64_t)i * sn + k] = RampSample(v[k], s16);
      v[k] += increments[k];
    }
  // The status is held so that the temporary run is freed whether or not the conversion succeeds.
  const DLStatus st = Transform(count, run, formed, output, &c);
  CoreFree(run);
  return st;
}
