// Blend modes of the transparency renderers.
//
// DLSetBlendMode hands a colour member a blend code; the member turns it into
// one per-pixel blend routine (a DLXBlendFn, or none for Normal) and moves its
// compositing to the blending half of its table row. Every routine of every
// member comes from one template (dlxblend_tpl.h) over the component count,
// the component type, the full scale M and the half H; dlxblend.cpp
// instantiates them under the members' names.
//
// Additive colour spaces (larger is lighter) and subtractive ones (larger is
// more ink) have their own routine for most modes: the subtractive one is the
// complement of the mode applied to the complemented inputs. HardLight,
// Overlay and SoftLight have one routine for both polarities.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"
#include "core/xrender/dlxcomposite.h"

struct DLXRender;

// The blend codes of DLSetBlendMode. Codes 1, 2 and 18-255 have no name and
// composite as Normal.
enum class DLXBlendMode : uint8_t {
  Normal = 0,
  Multiply = 3,
  Screen = 4,
  Difference = 5,
  Darken = 6,
  Lighten = 7,
  ColorDodge = 8,
  ColorBurn = 9,
  Exclusion = 10,
  HardLight = 11,
  Overlay = 12,
  SoftLight = 13,
  Luminosity = 14,
  Hue = 15,
  Saturation = 16,
  Color = 17,
};
constexpr uint32_t DLX_BLEND_CODES = 18;  // codes 0-17; the table's width

// ---------------------------------------------------------------------------
// The routines of one member, named after it: DLXRender3c8BlendMultiply, ...
// (routine type DLXBlendFn: renderer, source, backdrop, result).

// The separable modes (one routine per row of the mode table; ColorBurn and
// ColorDodgeSub compute the same function, burn, under two names).
#define DLX_BLEND_SEPARABLE(X, M)                                                                                \
  X(M, Multiply) X(M, Screen) X(M, Difference) X(M, DifferenceSub) X(M, Darken) X(M, DarkenSub) X(M, Lighten)    \
  X(M, LightenSub) X(M, ColorDodge) X(M, ColorDodgeSub) X(M, ColorBurn) X(M, Exclusion) X(M, ExclusionSub)       \
  X(M, HardLight) X(M, Overlay) X(M, SoftLight)
// The non-separable modes of the three- and four-component members.
#define DLX_BLEND_NONSEPARABLE(X, M)                                                                             \
  X(M, Luminosity) X(M, LuminositySub) X(M, Hue) X(M, HueSub) X(M, Saturation) X(M, SaturationSub) X(M, Color)   \
  X(M, ColorSub)
// The one-component member's answers to the non-separable codes.
#define DLX_BLEND_KEEP(X, M) X(M, KeepSource) X(M, KeepBackdrop)

#define DLX_BLEND_DECLARE(M, Name) \
  void DLXRender##M##Blend##Name(DLXRender* renderer, const void* source, const void* backdrop, void* result);

DLX_BLEND_SEPARABLE(DLX_BLEND_DECLARE, 3c8)
DLX_BLEND_NONSEPARABLE(DLX_BLEND_DECLARE, 3c8)
DLX_BLEND_SEPARABLE(DLX_BLEND_DECLARE, 4c8)
DLX_BLEND_NONSEPARABLE(DLX_BLEND_DECLARE, 4c8)
DLX_BLEND_SEPARABLE(DLX_BLEND_DECLARE, 1c8)
DLX_BLEND_KEEP(DLX_BLEND_DECLARE, 1c8)
// Three 16-bit components, full scale 65535.
DLX_BLEND_SEPARABLE(DLX_BLEND_DECLARE, 3c16)
DLX_BLEND_NONSEPARABLE(DLX_BLEND_DECLARE, 3c16)

// ---------------------------------------------------------------------------
// The helpers of the non-separable modes. Three components in, three out; out
// may be the colour itself. L is a luminosity, s a saturation, both on the
// additive scale (0-255, or 0-65535 for the 16-bit versions). The Sub forms
// complement the colour, apply the additive helper and complement the result.

void DLXRenderSetLum(const uint8_t* colour, uint8_t* out, int32_t L);
void DLXRenderSetLumSub(const uint8_t* colour, uint8_t* out, int32_t L);
void DLXRenderSetSat(const uint8_t* colour, uint8_t* out, int32_t s);
void DLXRenderSetSatSub(const uint8_t* colour, uint8_t* out, int32_t s);
void DLXRender3c16SetLum(const uint16_t* colour, uint16_t* out, int32_t L);
void DLXRender3c16SetLumSub(const uint16_t* colour, uint16_t* out, int32_t L);
void DLXRender3c16SetSat(const uint16_t* colour, uint16_t* out, int32_t s);
void DLXRender3c16SetSatSub(const uint16_t* colour, uint16_t* out, int32_t s);

// ---------------------------------------------------------------------------
// Selection

// A member's routines by polarity (0 additive, 1 subtractive) and code; null
// for the codes without a routine.
struct DLXBlendTable {
  DLXBlendFn routines[2][DLX_BLEND_CODES];
};

// Handed out by functions, not as globals (see DLXRender3c8CompositeTable).
const DLXBlendTable& DLXRender1c8BlendTable();
const DLXBlendTable& DLXRender3c8BlendTable();
const DLXBlendTable& DLXRender4c8BlendTable();
const DLXBlendTable& DLXRender3c16BlendTable();

// The routine for a code (any value; those without a routine give null).
DLXBlendFn DLXBlendRoutine(const DLXBlendTable& blends, uint32_t code, int32_t subtractive);

// What a member's SetBlendMode does: blendFn = the routine for the code and
// the renderer's polarity, then compositeRow re-selected from the member's
// table, knockout, backdrop and blendFn. Always answers 0.
DLStatus DLXRenderSelectBlend(DLXRender* renderer, const DLXBlendTable& blends, const DLXCompositeTable& table,
                              uint32_t code);

// The routine's name ("DLXRender3c8BlendMultiply"), for traces and tests;
// null for anything that is not a blend routine.
const char* DLXBlendName(DLXBlendFn routine);
