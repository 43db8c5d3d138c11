// The opacity-span generator of the transparency renderers.
//
// Every fill reaches a transparency renderer as horizontal spans. For each row
// of a span the generator hands out the opacity of every pixel (constant
// opacity x opacity mask x pattern alpha x clip bit x the coverage of the
// drawing) and, while the renderer tracks shape, the shape of every pixel,
// together with the form in which it produced them. All decisions are taken
// when the state changes: a selection installs one span-start routine and
// three form routines out of 76 specialised variants, so the per-pixel loops
// test nothing.
//
// Arithmetic: values are 8-bit, 255 opaque; D(v) = floor(v / 255) without a
// rounding term; three-factor products are two nested two-factor products in
// a fixed order (the order changes the result).
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct PDIState;

// The form of a span's opacity and shape (n = the span's pixel count).
typedef int32_t DLXAlphaForm;
enum : DLXAlphaForm {
  DLXFormConst = 0,         // one opacity byte, no shape
  DLXFormConstShape = 1,    // one opacity byte, one shape byte
  DLXFormAlphas = 2,        // n opacity bytes, no shape
  DLXFormAlphasShape = 3,   // n opacity bytes, one shape byte (255)
  DLXFormAlphasShapes = 4,  // n opacity bytes, n shape bytes
};

// Error-accumulator stepping of source samples along x: each output pixel
// subtracts numerator from error; when it falls below 1, denominator is added
// back and the source moves one sample. Laid out as the x part of
// DLImageStep (xRemainder, xDenominator, xNumerator), so a fill can pass
// &step.xRemainder. The form routines leave a stepping as they found it.
struct DLXStepping {
  int32_t error;
  int32_t denominator;
  int32_t numerator;
};
static_assert(sizeof(DLXStepping) == 12);

struct DLXAlphaSpan;
typedef void (*DLXSpanStartFn)(DLXAlphaSpan* generator, int32_t y, int32_t x0, int32_t x1);
typedef DLXAlphaForm (*DLXConstantFormFn)(DLXAlphaSpan* generator);
// words: the 32-bit word holding the row's first source bit; firstBit: that
// bit's pixel index in the word (bit 31 - firstBit is tested first).
typedef DLXAlphaForm (*DLXMaskFormFn)(DLXAlphaSpan* generator, const uint32_t* words, int32_t firstBit,
                                      const DLXStepping* stepping);
// alpha: the row's first alpha sample, stepped by alphaPixelStep bytes per
// source move; shape likewise, or null. Both steppings are always valid.
typedef DLXAlphaForm (*DLXRasterFormFn)(DLXAlphaSpan* generator, const uint8_t* alpha,
                                        const DLXStepping* alphaStepping, int32_t alphaPixelStep,
                                        const uint8_t* shape, const DLXStepping* shapeStepping,
                                        int32_t shapePixelStep);

struct DLXAlphaSpan {
  int32_t trackShape;   // 1: the renderer needs shape; fixed at init
  int32_t knockout;     // object knockout; 1 only while trackShape is 1
  uint8_t alpha;        // effective constant opacity, D(opacity x maskOutside)
  uint8_t opacity;      // constant opacity; 255 at init
  uint8_t maskOutside;  // the opacity mask's value outside its rectangle; 255 without mask
  DLOpacityMask* mask;  // first mask of the installed list; one reference
  uint8_t* maskBuffer;  // the mask plane fetched into memory; owned
  DLBrushTile* pattern; // current pattern cell; one reference
  const DLRasterPlane* patternAlpha;  // the cell raster's alpha plane; not owned
  int32_t originX, originY;           // pattern origin
  DLClip* clip;         // current clip when it has mask bits; borrowed
  uint8_t* alphaRow;    // per-pixel opacity row (renderer width); the renderer's
  uint8_t* shapeRow;    // per-pixel shape row; the renderer's
  const uint8_t* opacityPointer;  // output: 1 or n opacity bytes
  const uint8_t* shapePointer;    // output: 1 or n shape bytes
  int32_t row;          // row the next form call produces
  int32_t resetRow;     // the span start runs again when row reaches it; 0 never
  int32_t x0, x1;       // the span's columns, inclusive
  int32_t leadCount;    // pixels before the mask's rectangle (may be negative)
  int32_t maskCount;    // pixels inside it
  int32_t tailCount;    // pixels after it (may be negative)
  const uint8_t* maskPointer;  // mask sample of the first inside pixel of the row
  const uint32_t* clipWord;    // clip word holding x0 on the current row
  uint32_t clipBit;            // bit of x0 in clipWord
  int32_t patternRow;          // byte offset of the current tile row in the alpha plane
  int32_t patternColumn;       // tile column of x0 on the current row
  DLXSpanStartFn spanStart;
  DLXConstantFormFn constantForm;
  DLXMaskFormFn maskForm;
  DLXRasterFormFn rasterForm;
};

// D(v) = floor(v / 255), exact for every v below 2^32.
constexpr uint32_t DLXDiv255(uint32_t v) { return uint32_t((uint64_t(v) * 0x80808081u) >> 39); }

void DLXAlphaSpanInit(DLXAlphaSpan* generator, int32_t trackShape, uint8_t* alphaRow, uint8_t* shapeRow);
void DLXAlphaSpanSelect(DLXAlphaSpan* generator);
void DLXAlphaSpanSetOpacity(DLXAlphaSpan* generator, int32_t value);
void DLXAlphaSpanSetKnockout(DLXAlphaSpan* generator, int32_t on);
void DLXAlphaSpanSetClip(DLXAlphaSpan* generator, DLClip* clip);
void DLXAlphaSpanSetOrigin(DLXAlphaSpan* generator, int32_t x, int32_t y);
// Takes over one reference to cell; keeps the raster's last kind-29 plane.
void DLXAlphaSpanSetPattern(DLXAlphaSpan* generator, DLBrushTile* cell, const DLRaster* patternRaster);
// Installs the first mask of the list (one reference handed over). 0, or 3
// when the fetched plane's buffer cannot be had, 5 when the fetch fails, 13
// for a plane without data and fetch or with fewer than width x height bytes;
// on a failure the mask is dropped and the generator has none.
DLStatus DLXAlphaSpanSetOpacityMask(PDIState* owner, DLXAlphaSpan* generator, DLOpacityMask** list, int32_t count,
                                    uint8_t outside, PMContext* memory);
// Drops the mask reference and frees the fetched mask buffer.
void DLXAlphaSpanRelease(DLXAlphaSpan* generator);

// The 76 routines by name (for tests and diagnostics): the name of an
// installed routine, or null for one that is not a generator routine.
const char* DLXAlphaSpanRoutineName(const void* routine);
// Every routine, in name-table order; count receives 76.
const void* const* DLXAlphaSpanRoutines(int32_t* count);
