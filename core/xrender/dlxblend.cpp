// The blend routines of the colour members, their selection tables and names,
// and the members' SetBlendMode slots.
#include "core/xrender/dlxblend.h"

#include "core/xrender/dlxblend_tpl.h"
#include "core/xrender/dlxrender.h"

namespace {

using Blend1c8 = dlxblend::Blend<1, uint8_t, 255, 127>;
using Blend3c8 = dlxblend::Blend<3, uint8_t, 255, 127>;
using Blend4c8 = dlxblend::Blend<4, uint8_t, 255, 127>;
using Blend3c16 = dlxblend::Blend<3, uint16_t, 65535, 32767>;

// The template's functions under the routines' names. Darken and LightenSub
// are both the minimum, DarkenSub and Lighten the maximum, ColorDodgeSub and
// ColorBurn both burn.
template <class B>
struct Named {
  // Truncates after the full product: source 128 over backdrop 200 in bytes is 25600 / 255 = 100.
  // A full-scale source returns the backdrop unchanged.
  static void Multiply(const void* s, const void* b, void* r) { B::template Separable<B::Multiply1>(s, b, r); }
  static void Screen(const void* s, const void* b, void* r) { B::template Separable<B::Screen1>(s, b, r); }
  static void Difference(const void* s, const void* b, void* r) { B::template Separable<B::Difference1>(s, b, r); }
  static void DifferenceSub(const void* s, const void* b, void* r) {
    B::template Separable<B::DifferenceSub1>(s, b, r);
  }
  static void Darken(const void* s, const void* b, void* r) { B::template Separable<B::Min1>(s, b, r); }
  static void DarkenSub(const void* s, const void* b, void* r) { B::template Separable<B::Max1>(s, b, r); }
  static void Lighten(const void* s, const void* b, void* r) { B::template Separable<B::Max1>(s, b, r); }
  static void LightenSub(const void* s, const void* b, void* r) { B::template Separable<B::Min1>(s, b, r); }
  // Divides only while b < M - s, so the divisor is above 0: source 128 over 100 gives 25500 / 127
  // = 200. Past that point the result is full scale, except that a zero backdrop stays 0.
  static void ColorDodge(const void* s, const void* b, void* r) { B::template Separable<B::Dodge1>(s, b, r); }
  static void ColorDodgeSub(const void* s, const void* b, void* r) { B::template Separable<B::Burn1>(s, b, r); }
  // Divides by s only when s > M - b, which rules out s = 0: source 128 over 200 gives 255 - 14025
  // / 128 = 146. Otherwise the result is 0, or M over a full-scale backdrop.
  static void ColorBurn(const void* s, const void* b, void* r) { B::template Separable<B::Burn1>(s, b, r); }
  static void Exclusion(const void* s, const void* b, void* r) { B::template Separable<B::Exclusion1>(s, b, r); }
  // For bytes 128 and 200 this is 328 - 255 + 13970 / 255 = 127, the complement of what Exclusion
  // gives for the complemented inputs 127 and 55.
  static void ExclusionSub(const void* s, const void* b, void* r) {
    B::template Separable<B::ExclusionSub1>(s, b, r);
  }
  // The source picks the half: up to H the result is a doubled multiply, above it a doubled
  // screen. Source 100 over 200 gives 40000 / 255 = 156.
  static void HardLight(const void* s, const void* b, void* r) { B::template Separable<B::Hard1>(s, b, r); }
  // Hard light with the inputs swapped, so the backdrop picks the half: source 100 over 200 gives
  // 255 - 17050 / 255 = 189.
  static void Overlay(const void* s, const void* b, void* r) { B::template Separable<B::Overlay1>(s, b, r); }
  static void SoftLight(const void* s, const void* b, void* r) { B::template Separable<B::Soft1>(s, b, r); }
  // Adds the luminosity difference to the backdrop's components: a grey source of 100 over (200,
  // 100, 50), luminosity 124, moves each by -24 to (176, 76, 26).
  static void Luminosity(const void* s, const void* b, void* r) { B::template Luminosity<false>(s, b, r); }
  static void LuminositySub(const void* s, const void* b, void* r) { B::template Luminosity<true>(s, b, r); }
  // Works in two steps through the result buffer: the source takes the backdrop's saturation, then
  // its luminosity. The second step reads the backdrop again, so result must not overlap it.
  // Source (255, 0, 0) over (100, 150, 200) passes through (100, 0, 0) and ends as (210, 110,
  // 110).
  static void Hue(const void* s, const void* b, void* r) { B::template Hue<false>(s, b, r); }
  static void HueSub(const void* s, const void* b, void* r) { B::template Hue<true>(s, b, r); }
  // The same two steps, starting from the backdrop. A grey source has saturation 0, so the
  // backdrop (100, 150, 200) drops to all zeros and then comes out as grey 140, its own
  // luminosity.
  static void Saturation(const void* s, const void* b, void* r) { B::template Saturation<false>(s, b, r); }
  static void SaturationSub(const void* s, const void* b, void* r) { B::template Saturation<true>(s, b, r); }
  static void Color(const void* s, const void* b, void* r) { B::template Colour<false>(s, b, r); }
  static void ColorSub(const void* s, const void* b, void* r) { B::template Colour<true>(s, b, r); }
  static void KeepSource(const void* s, const void* b, void* r) { B::KeepSource(s, b, r); }
  static void KeepBackdrop(const void* s, const void* b, void* r) { B::KeepBackdrop(s, b, r); }
};

}  // namespace

// ---------------------------------------------------------------------------
// The routines

#define DLX_BLEND_DEFINE(M, Name)                                                                      \
  void DLXRender##M##Blend##Name(DLXRender*, const void* source, const void* backdrop, void* result) { \
    Named<Blend##M>::Name(source, backdrop, result);                                                   \
  }

// A mode added to one of these lists also needs a function of that name in Named, or the expansion
// does not compile.
DLX_BLEND_SEPARABLE(DLX_BLEND_DEFINE, 3c8)
DLX_BLEND_NONSEPARABLE(DLX_BLEND_DEFINE, 3c8)
DLX_BLEND_SEPARABLE(DLX_BLEND_DEFINE, 4c8)
DLX_BLEND_NONSEPARABLE(DLX_BLEND_DEFINE, 4c8)
DLX_BLEND_SEPARABLE(DLX_BLEND_DEFINE, 1c8)
DLX_BLEND_KEEP(DLX_BLEND_DEFINE, 1c8)
DLX_BLEND_SEPARABLE(DLX_BLEND_DEFINE, 3c16)
DLX_BLEND_NONSEPARABLE(DLX_BLEND_DEFINE, 3c16)

void DLXRenderSetLum(const uint8_t* colour, uint8_t* out, int32_t L) { Blend3c8::SetLum(colour, out, L); }
// L stays additive although the colour is ink: (200, 100, 50) complements to (55, 155, 205),
// luminosity 130; L = 100 lowers that to (25, 125, 175), which is (230, 130, 80) in ink.
void DLXRenderSetLumSub(const uint8_t* colour, uint8_t* out, int32_t L) { Blend3c8::SetLumSub(colour, out, L); }
// The smallest component becomes 0 and the largest s, so the luminosity changes and callers set it
// afterwards: (200, 100, 50) with s = 60 gives (60, 20, 0).
void DLXRenderSetSat(const uint8_t* colour, uint8_t* out, int32_t s) { Blend3c8::SetSat(colour, out, s); }
void DLXRenderSetSatSub(const uint8_t* colour, uint8_t* out, int32_t s) { Blend3c8::SetSatSub(colour, out, s); }
void DLXRender3c16SetLum(const uint16_t* colour, uint16_t* out, int32_t L) { Blend3c16::SetLum(colour, out, L); }
void DLXRender3c16SetLumSub(const uint16_t* colour, uint16_t* out, int32_t L) {
  Blend3c16::SetLumSub(colour, out, L);
}
// The middle component's product needs 64 bits near full scale, where it approaches 2^32.
void DLXRender3c16SetSat(const uint16_t* colour, uint16_t* out, int32_t s) { Blend3c16::SetSat(colour, out, s); }
void DLXRender3c16SetSatSub(const uint16_t* colour, uint16_t* out, int32_t s) {
  Blend3c16::SetSatSub(colour, out, s);
}

// ---------------------------------------------------------------------------
// Selection tables: code, additive routine, subtractive routine.

namespace {

// The second name must be the first one's complement. Burn and dodge are each other's, so code 9
// reuses ColorDodge for ink instead of a routine of its own.
#define DLX_BLEND_SEPARABLE_ROWS(X, M)                                                                      \
  X(M, 3, Multiply, Screen) X(M, 4, Screen, Multiply) X(M, 5, Difference, DifferenceSub)                   \
  X(M, 6, Darken, DarkenSub) X(M, 7, Lighten, LightenSub) X(M, 8, ColorDodge, ColorDodgeSub)               \
  X(M, 9, ColorBurn, ColorDodge) X(M, 10, Exclusion, ExclusionSub) X(M, 11, HardLight, HardLight)           \
  X(M, 12, Overlay, Overlay) X(M, 13, SoftLight, SoftLight)
#define DLX_BLEND_NONSEPARABLE_ROWS(X, M)                                                                   \
  X(M, 14, Luminosity, LuminositySub) X(M, 15, Hue, HueSub) X(M, 16, Saturation, SaturationSub)             \
  X(M, 17, Color, ColorSub)
// A single component has no hue or saturation to exchange, so only Luminosity takes the source.
// The choice does not depend on polarity.
#define DLX_BLEND_KEEP_ROWS(X, M)                                                                           \
  X(M, 14, KeepSource, KeepSource) X(M, 15, KeepBackdrop, KeepBackdrop) X(M, 16, KeepBackdrop, KeepBackdrop) \
  X(M, 17, KeepBackdrop, KeepBackdrop)
#define DLX_BLEND_ROW(M, code, Add, Sub)               \
  t.routines[0][code] = DLXRender##M##Blend##Add;     \
  t.routines[1][code] = DLXRender##M##Blend##Sub;

// The braces in t{} null every entry first, so codes 0, 1 and 2, which have no row, stay null and
// select no blending.
#define DLX_BLEND_TABLE(M, MORE_ROWS)                \
  constexpr DLXBlendTable k##M = [] {                 \
    DLXBlendTable t{};                                \
    DLX_BLEND_SEPARABLE_ROWS(DLX_BLEND_ROW, M)        \
    MORE_ROWS(DLX_BLEND_ROW, M)                       \
    return t;                                         \
  }();

DLX_BLEND_TABLE(1c8, DLX_BLEND_KEEP_ROWS)
DLX_BLEND_TABLE(3c8, DLX_BLEND_NONSEPARABLE_ROWS)
DLX_BLEND_TABLE(4c8, DLX_BLEND_NONSEPARABLE_ROWS)
DLX_BLEND_TABLE(3c16, DLX_BLEND_NONSEPARABLE_ROWS)

// Names
struct BlendName {
  DLXBlendFn routine;
  const char* name;
};
// Builds the address and its text from the same tokens, so a name cannot drift from its routine.
#define DLX_BLEND_NAME(M, Name) {DLXRender##M##Blend##Name, "DLXRender" #M "Blend" #Name},
constexpr BlendName kNames[] = {
    DLX_BLEND_SEPARABLE(DLX_BLEND_NAME, 3c8) DLX_BLEND_NONSEPARABLE(DLX_BLEND_NAME, 3c8)
    DLX_BLEND_SEPARABLE(DLX_BLEND_NAME, 4c8) DLX_BLEND_NONSEPARABLE(DLX_BLEND_NAME, 4c8)
    DLX_BLEND_SEPARABLE(DLX_BLEND_NAME, 1c8) DLX_BLEND_KEEP(DLX_BLEND_NAME, 1c8)
    DLX_BLEND_SEPARABLE(DLX_BLEND_NAME, 3c16) DLX_BLEND_NONSEPARABLE(DLX_BLEND_NAME, 3c16)};
// 16 separable modes plus 8 non-separable ones make 24; the one-component member has 16 plus 2.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == 24 + 24 + 18 + 24);

}  // namespace

const DLXBlendTable& DLXRender1c8BlendTable() { return k1c8; }
const DLXBlendTable& DLXRender3c8BlendTable() { return k3c8; }
const DLXBlendTable& DLXRender4c8BlendTable() { return k4c8; }
const DLXBlendTable& DLXRender3c16BlendTable() { return k3c16; }

DLXBlendFn DLXBlendRoutine(const DLXBlendTable& blends, uint32_t code, int32_t subtractive) {
  // The range check comes before the indexing: codes from 18 up give null without touching the
  // table. Any nonzero polarity selects row 1.
  return code < DLX_BLEND_CODES ? blends.routines[subtractive ? 1 : 0][code] : nullptr;
}

DLStatus DLXRenderSelectBlend(DLXRender* x, const DLXBlendTable& blends, const DLXCompositeTable& table,
                              uint32_t code) {
  // Must come before the row selection, which tests blendFn. With knockout, a backdrop and
  // Multiply the row starts at entry 20 + 10 = 30. Both results are snapshots: a later change of
  // polarity, knockout or backdrop needs another selection.
  x->blendFn = DLXBlendRoutine(blends, code, x->subtractive);
  x->compositeRow = DLXCompositeSelectRow(&table, x->knockout != 0, x->backdrop != nullptr, x->blendFn != nullptr);
  return DL_OK;
}

const char* DLXBlendName(DLXBlendFn routine) {
  if (!routine) return nullptr;
  // Compares addresses, so ColorBurn and ColorDodgeSub keep separate names although they compute
  // the same function.
  for (const BlendName& n : kNames)
    if (n.routine == routine) return n.name;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The 8-bit members' DLSetBlendMode slots.

DLStatus DLXRender1c8SetBlendMode(DLDevice* device, uint8_t mode) {
  return DLXRenderSelectBlend(DLXRenderOf(device), k1c8, DLXRender1c8CompositeTable(), mode);
}
DLStatus DLXRender3c8SetBlendMode(DLDevice* device, uint8_t mode) {
  return DLXRenderSelectBlend(DLXRenderOf(device), k3c8, DLXRender3c8CompositeTable(), mode);
}
DLStatus DLXRender4c8SetBlendMode(DLDevice* device, uint8_t mode) {
  return DLXRenderSelectBlend(DLXRenderOf(device), k4c8, DLXRender4c8CompositeTable(), mode);
}
