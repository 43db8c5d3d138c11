// Halftone screen records as every screened device reads them: the screen, its
// instance for one depth, alignment and invert flag, and the halftone cells the
// instance caches. The screen kinds and their operations are made elsewhere.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct DLScreenInstance;
struct DLScreenCell;

// Horizontal stepping of a span: see the span operation.
struct DLScaleStep {
  int32_t remain;
  int32_t perSource;
  int32_t perTarget;
};

struct DLScreen {
  CoreRefObject header;
  PMContext* memory;
  // Instance for (depth, alignment, invert), made on first use; no reference is added.
  DLScreenInstance* (*getInstance)(DLScreen* screen, int32_t depth, int32_t alignment, int32_t invert);
  int32_t (*buildCell)(DLScreen* screen, DLScreenInstance* instance, DLScreenCell* cell, int32_t level);
  int32_t (*compare)(DLScreen* screen, DLScreen* other);
  void (*spare)(...);
  int32_t (*reclaim)(DLScreen* screen, int32_t level);
  int32_t id;  // changes whenever the screen changes
  DLScreen** listHead;
  DLScreenInstance* instances;
  DLScreen* next;
};

struct DLScreenInstance {
  CoreRefObject header;
  DLScreenInstance* next;
  DLScreenCell* (*getCell)(DLScreenInstance* instance, DLScreen* screen, int32_t level);
  int32_t (*reclaim)(DLScreen* screen, int32_t level);
  // 0 all empty, 1 all full (depth 1), 0x40000000 some value mixed, 0x80000000 uniform but different.
  uint32_t (*test)(DLScreenInstance* instance, const uint8_t* values, int32_t count);
  // Thresholds count values into pixels from device (x, y); out holds pixel x.
  int32_t (*span)(DLScreenInstance* instance, DLScreen* screen, const uint8_t* values, uint32_t* out, int32_t x,
                  int32_t y, int32_t valueStep, DLScaleStep* step, int32_t count);
  // Thresholds a linear 16.16 ramp from the first output word.
  void (*ramp)(DLScreenInstance* instance, DLScreen* screen, uint32_t* out, int32_t x, int32_t y, int32_t count,
               int32_t value, int32_t valueStep);
  int32_t width;  // tile width in pixels, whole 32-bit words
  int32_t rowBytes;
  int32_t height;
  int32_t phase;     // x shift per vertical repeat, pixels
  int32_t screenId;  // id of the screen it was made for
  uint8_t low, high, depth, alignment, invert;
};

struct DLScreenCell {
  CoreRefObject header;  // 0 never built, 1 held by the cache, more while in use
  void* data;            // rowBytes x height bytes, or null when building failed
  uint32_t stamp;
};

constexpr uint32_t DL_SCREEN_MIXED = 0x40000000u;
constexpr uint32_t DL_SCREEN_SPLIT = 0x80000000u;

// ---------------------------------------------------------------------------
// The three screen kinds and their construction.

// Threshold screen: one threshold byte per pixel.
struct DLThresholdScreen {
  DLScreen base;
  int32_t width, height;
  int32_t phaseShift;       // pixels, per vertical repetition of the array
  uint8_t* thresholds;      // width x height bytes, none 0
  uint8_t* negated;         // (256 - t) mod 256, made on first need
  int32_t ownsThresholds;   // the thresholds are freed with the screen
};

// Mapped screen: the distance between value and threshold through a level map.
struct DLMappedScreen {
  DLScreen base;
  int32_t phaseShift;       // always 0
  const uint8_t* levelMap;  // 256 entries
  const uint8_t* thresholds;
  int32_t width, height;
  int32_t depth;            // 2 or 4
};

// Levels screen: count ascending thresholds per pixel.
struct DLLevelsScreen {
  DLScreen base;
  int32_t phaseShift;       // always 0
  const uint8_t* thresholds;  // width x height x count bytes
  int32_t width, height;
  uint8_t count;            // 3 or 15
};

// The level maps of the mapped kind.
extern const uint8_t DLScreenLevelMap2[256];
extern const uint8_t DLScreenLevelMap4[256];

// Process-wide counters: the last screen id handed out and the cell clock.
extern int32_t DLScreenIdCounter;
extern uint32_t DLScreenCellClock;

// Constructors (memory class 2): the screen with one reference, or null.
// Threshold bytes 0 of a writable array are set to 1 in place; an array
// without zeros is never written.
DLScreen* DLScreenCreateThreshold(PMContext* memory, int32_t width, int32_t height, int32_t phaseShift,
                                  uint8_t* thresholds, int32_t ownsThresholds);
DLScreen* DLScreenCreateMapped(PMContext* memory, int32_t phaseShift, const uint8_t* levelMap,
                               const uint8_t* thresholds, int32_t width, int32_t height, int32_t depth);
DLScreen* DLScreenCreateLevels(PMContext* memory, int32_t phaseShift, const uint8_t* thresholds, int32_t width,
                               int32_t height, int32_t count);

// Links a screen in front of a list unless it is null or already there;
// returns the new head.
DLScreen* DLScreenListAdd(DLScreen* screen, DLScreen* head);

// Cells of an instance: 256 in the full form, the compact form's own count
// otherwise; compact reports which form the instance has.
int32_t DLScreenInstanceCellCount(const DLScreenInstance* instance, int32_t* compact);
