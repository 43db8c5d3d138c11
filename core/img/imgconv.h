// The generated image converters of the general path: one template
// (core/img/imgconvtpl.h) instantiated for seven sample/device layouts.
// Each member is a row driver, a selector and fifteen span loops numbered by
// the same step cases in every member.
#pragma once

#include <cstdint>

#include "core/state/imgrec.h"

constexpr int32_t IMG_SPAN_LOOPS = 15;

// The span loop serving a step case (dirClass + stepClass); every sum the
// selector cannot list goes to loop 02.
constexpr int32_t IMGSpanLoopForCase(int32_t stepCase) {
  switch (stepCase) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 3;
    case 8: return 4;
    case 36: case 40: return 5;
    case 5: return 6;
    case 6: return 7;
    case 10: return 8;
    case 9: return 9;
    case 37: case 41: return 10;
    case 38: case 42: return 11;
    case 21: case 22: return 12;
    case 25: case 26: return 13;
    case 53: case 54: case 57: case 58: return 14;
    default: return 2;
  }
}

// dirClass of a span's per-pixel steps: 1 source x increases, 2 decreases;
// 8 the source row increases, 4 decreases.
constexpr int32_t IMGStepDirClass(IMGFix dx, IMGFix dy) {
  int32_t d = dx.integer < 0 ? 2 : (dx.integer > 0 || dx.fraction != 0) ? 1 : 0;
  if (dy.integer < 0) d += 4;
  else if (dy.integer > 0 || dy.fraction != 0) d += 8;
  return d;
}
// stepClass: 16 when x moves by whole pixels (integer part neither 0 nor -1),
// plus 32 for y.
constexpr int32_t IMGStepLongClass(IMGFix dx, IMGFix dy) {
  return (dx.integer != 0 && dx.integer != -1 ? 16 : 0) + (dy.integer != 0 && dy.integer != -1 ? 32 : 0);
}

typedef void (*IMGSelectSpanFn)(IMGRowState* state, IMGSpan* span);

// One member as tests and benchmarks reach it.
struct IMGConverter {
  const char* name;
  IMGRowDriver renderRows;
  IMGSelectSpanFn selectSpan;
  const IMGSpanLoop* loops;         // fifteen, or null for the compositing member
  const IMGSpanLoop88T* loops88T;   // fifteen for the compositing member, else null
};

void IMG8K8SelectSpan(IMGRowState* state, IMGSpan* span);
void IMG8K1SelectSpan(IMGRowState* state, IMGSpan* span);
void IMG1K1SelectSpan(IMGRowState* state, IMGSpan* span);
void IMG8C8PSelectSpan(IMGRowState* state, IMGSpan* span);
void IMG8C1PSelectSpan(IMGRowState* state, IMGSpan* span);
void IMG8C8ISelectSpan(IMGRowState* state, IMGSpan* span);
void IMG88TSelectSpan(IMGRowState* state, IMGSpan* span);

extern const IMGConverter IMG8K8Converter;   // 8-bit grey to 8-bit grey
extern const IMGConverter IMG8K1Converter;   // 8-bit grey dithered to 1 bit
extern const IMGConverter IMG1K1Converter;   // 1-bit source, inverted
extern const IMGConverter IMG8C8PConverter;  // 8-bit colour to 8-bit planes
extern const IMGConverter IMG8C1PConverter;  // 8-bit colour dithered to 1-bit planes
extern const IMGConverter IMG8C8IConverter;  // 8-bit colour to 32-bit B,G,R,0 pixels
extern const IMGConverter IMG88TConverter;   // colour and alpha for compositing
