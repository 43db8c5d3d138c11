// Image front end: the records shared by the front end, the graphics state
// and the converters. Kept free of the graphics-state header so that the
// graphics state can embed the row state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dl/dl.h"
#include "core/pm/pm.h"

struct PDIState;
struct IMGImageDesc;
struct IMGRowState;
struct IMGSpan;

// Fixed point: signed integer part first, then the fraction in units of 2^-32.
// The fraction is never negative: -0.25 is (-1, 0xC0000000).
struct IMGFix {
  int32_t integer;
  uint32_t fraction;
};
static_assert(sizeof(IMGFix) == 8 && offsetof(IMGFix, fraction) == 4, "integer word, then fraction word");

// The addition every converter steps by: fractions as unsigned words, the carry
// into the integer sum.
constexpr IMGFix IMGFixAdd(IMGFix a, IMGFix b) {
  uint32_t f = a.fraction + b.fraction;
  int32_t carry = f < a.fraction ? 1 : 0;
  return IMGFix{static_cast<int32_t>(static_cast<uint32_t>(a.integer) + static_cast<uint32_t>(b.integer) +
                                     static_cast<uint32_t>(carry)),
                f};
}

// A halftone threshold tile: width x height bytes, row by row.
struct IMGThresholdTile {
  uint8_t* data;
  int32_t width;
  int32_t height;
};

// Releases one tile's data.
typedef void (*IMGTileRelease)(void* data);

// Row fetchers (direct path) and row drivers (general path):
// (row state, span, first source row held in the window).
typedef void (*IMGRowDriver)(IMGRowState* state, IMGSpan* span, int32_t firstRow);

// One device row of a span: (state, pixel count, &source x, &source y, device
// row relative to bandY, &dxPerPixel, &dyPerPixel, first source row held,
// mask row or NULL, samples per source pixel, output row pointers, second
// output row pointers).
typedef void (*IMGSpanLoop)(IMGRowState* state, int32_t count, const IMGFix* srcX, const IMGFix* srcY, int32_t row,
                            const IMGFix* dxPerPixel, const IMGFix* dyPerPixel, int32_t firstRow, uint32_t* maskRow,
                            int32_t samplesPerPixel, uint8_t** outRows, uint8_t** secondRows);
// The compositing member's span loop: the last argument is the alpha row.
typedef void (*IMGSpanLoop88T)(IMGRowState* state, int32_t count, const IMGFix* srcX, const IMGFix* srcY,
                               int32_t row, const IMGFix* dxPerPixel, const IMGFix* dyPerPixel, int32_t firstRow,
                               uint32_t* maskRow, int32_t samplesPerPixel, uint8_t** outRows, uint8_t* alphaRow);

// Span flags.
constexpr uint16_t IMG_SPAN_MASK = 0x01;      // a mask plane is needed
constexpr uint16_t IMG_SPAN_COLOUR = 0x02;    // colour planes are produced
constexpr uint16_t IMG_SPAN_SKIP = 0x04;      // the caller skips the span
constexpr uint16_t IMG_SPAN_HANDED = 0x08;    // buffers handed to a raster object
constexpr uint16_t IMG_SPAN_DIRECT = 0x20;    // a direct-path span
constexpr uint16_t IMG_SPAN_ROTATION = 0x1C0; // rotation class of a direct-path span
constexpr uint16_t IMG_ROTATE_NONE = 0x100, IMG_ROTATE_90 = 0x140, IMG_ROTATE_180 = 0x180, IMG_ROTATE_270 = 0x1C0;

constexpr int32_t IMG_MAX_PLANES = 8;

// One cell of an image's span grid.
struct IMGSpan {
  IMGSpan* next;
  int32_t srcY0, srcY1;
  int32_t srcX0, srcX1;
  int32_t devX0, devY0, devX1, devY1;  // inclusive
  IMGFix srcX, srcY;                   // source position at the centre of (devX0, devY0)
  int32_t rows;                        // source rows (direct) or device rows (general) held
  IMGFix dxPerPixel, dyPerPixel;
  IMGFix dxPerRow, dyPerRow;
  int32_t rowBytes;
  uint16_t flags;
  int16_t planeCount;
  uint8_t* planes[IMG_MAX_PLANES];
  int32_t maskRowBytes;
  uint32_t* mask;  // 1 bit per device pixel, pixel 0 in bit 31 of word 0; 1 = draw
  int32_t alphaRowBytes;
  uint8_t* alpha;
};

// The span block: this header, then the spans, zero-filled.
struct alignas(16) IMGSpanBlock {
  int32_t count;
};
inline IMGSpan* IMGSpanBlockSpans(void* block) {
  return reinterpret_cast<IMGSpan*>(static_cast<uint8_t*>(block) + sizeof(IMGSpanBlock));
}

constexpr int32_t IMG_MAX_TILES = 8;

// The image part of the graphics state. The converters read these fields.
struct IMGRowState {
  IMGImageDesc* image;
  uint32_t contextKind;
  int32_t bandX, bandY;  // device origin of the current band
  IMGRowDriver rowDriver;
  IMGThresholdTile tiles[IMG_MAX_TILES];  // indexed by output plane
  IMGTileRelease tileRelease;
  int32_t tileWidthGcd;  // divides the width of every installed tile; 1 for fewer than 3 tiles
  // Written by the converters' selectors once per span.
  IMGSpanLoop spanLoop;
  uint8_t** sourceRows;
  int32_t spanX0, spanX1;
  int32_t stepClass;  // 0, 16, 32 or 48
  int32_t dirClass;   // 0 to 10
  int32_t sourceWidth;
  IMGSpanLoop88T spanLoop88T;
  uint8_t** srcAlphaRows;
};

// Image to device (x' = a x + c y + e, y' = b x + d y + f), or its inverse.
struct IMGMatrix {
  double a, b, c, d, e, f;
};

// Image flags.
constexpr uint32_t IMG_COLOUR = 0x02;      // colour samples; else a 1-bit stencil
constexpr uint32_t IMG_ALL_MASKS = 0x04;   // every span gets a mask plane
constexpr uint32_t IMG_DEVICE_CLIPS = 0x08;
constexpr uint32_t IMG_DIRECT = 0x10;
constexpr uint32_t IMG_BOTTOM_UP = 0x20;

// The image record the image brush fills and the front end completes.
struct IMGImageDesc {
  uint32_t flags;
  int32_t width, height;  // source pixels
  int32_t bitsPerComponent;
  uint32_t sampleMode;  // 1, 2: 1-bit sources; 3 device colour; 4 compositing buffer
  int32_t polarity;
  int32_t channels;
  uint32_t extraChannels;
  int32_t devX, devY, devWidth, devHeight;  // destination box, clipped
  IMGMatrix matrix;                         // image to device
  IMGMatrix inverse;                        // device to image
  int32_t maxSpanRows;
  uint32_t rowLimit;  // 0: no limit
  PMContext* allocContext;
  void* (*alloc)(PMContext* context, size_t size, const char* file, int line);
  void (*free)(void* block, const char* file, int line);
  IMGSpan* spans;
  void* spanBlock;
  uint8_t** rows;       // row r of the window at index r - first row
  uint8_t** alphaRows;  // or NULL
  uint8_t channelMap[8];  // output plane of each sample; identity unless set
  DLColorFormat format;
  int16_t xAlign, yAlign;
  int32_t spanWidth, spanHeight, bandHeight;
  int32_t (*clipTest)(PDIState* context, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  int32_t (*maskFill)(PDIState* context, IMGImageDesc* image, IMGSpan* span);
  int32_t (*spanDone)(PDIState* context, IMGImageDesc* image, IMGSpan* span, int32_t zero);
  int16_t auxFlag, auxKind, auxMode;
  uint16_t maskWidth, maskHeight;  // soft-mask size, 0 without one
  IMGImageDesc* linked;
};

// Direct-path grid: a cut line pairs a device coordinate with the source
// row or column that starts there.
struct IMGGridLine {
  int32_t device;
  int32_t source;
};
struct IMGGrid {
  int32_t xCount, yCount;  // capacity first, then the lines written
  IMGGridLine* xLines;
  IMGGridLine* yLines;
};

// Installs up to 8 threshold tiles in the state's row state; count -1 only
// releases the installed ones.
void IMGSetThresholds(PDIState* state, int32_t count, const IMGThresholdTile* tiles, IMGTileRelease release);
// Release routine of the negated copies IMGSetThresholds makes.
void IMGFreeThresholdCopy(void* data);
