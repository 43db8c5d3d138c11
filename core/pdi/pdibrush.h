// Brushes: how an area is painted with a solid colour, an image, a visual
// (nested drawing) or a gradient. The brush record carries the XPS layer's own
// drawing callbacks; PDIBrushFill arranges clip, matrix, device and tiling so
// that they paint exactly the area of the current path. Also the average
// colour of a brush, opacity masks made from brushes, the shape-capture
// device and the image row reducers.
#pragma once

#include <cstdint>

#include "core/state/pdistate.h"

struct RMInfo;
struct RMColorSpec;

enum : int32_t {
  PDI_BRUSH_SOLID = 0,
  PDI_BRUSH_IMAGE = 1,
  PDI_BRUSH_VISUAL = 2,
  PDI_BRUSH_LINEAR = 3,
  PDI_BRUSH_RADIAL = 4,
};

// Tile modes of image and visual brushes.
enum : int32_t {
  PDI_TILE_NONE = 0,
  PDI_TILE_TILE = 1,
  PDI_TILE_FLIP_X = 2,
  PDI_TILE_FLIP_Y = 3,
  PDI_TILE_FLIP_XY = 4,
  PDI_TILE_AVERAGE_VIEWPORT = 5,  // the average colour over the viewport rectangle
  PDI_TILE_AVERAGE_AREA = 6,      // the average colour over the area
};

// Callback statuses with a meaning of their own.
constexpr PDIStatus PDI_BRUSH_NOTHING = 13;  // nothing to draw: success
constexpr PDIStatus PDI_BRUSH_FAILED = 15;   // what other callback failures become
constexpr PDIStatus PDI_BRUSH_STOP = 17;     // stops the tiling, and is returned

// Draws the brush: for a solid brush it sets the colour (and may set the
// constant alpha) and gets the colour context again as `solidContext`; image
// and visual brushes draw their content in brush space (solidContext null);
// gradients paint over the current path.
typedef PDIStatus (*PDIBrushDrawProc)(PDIState* state, RMInfo* colorContext, void* data, RMInfo* solidContext);
// Sets a solid colour from an average colour.
typedef PDIStatus (*PDIBrushColorProc)(PDIState* state, const RMColorSpec* average);

struct PDIBrush {
  int32_t kind;
  PDIBrushDrawProc draw;
  void* data;  // the XPS layer's brush object; the caller's
  // Image and visual brushes.
  float x0, y0, x1, y1;  // viewport in brush space
  PDIMatrix transform;   // brush space to user space
  int32_t tileMode;
  PDIBrushColorProc colorCallback;
};

PDIStatus PDISolidBrushCreate(PMContext* memory, PDIBrushDrawProc draw, void* data, PDIBrush** out);
PDIStatus PDIImageBrushCreate(PMContext* memory, float x0, float y0, float x1, float y1, const PDIMatrix* transform,
                              int32_t tileMode, PDIBrushDrawProc draw, void* data, PDIBrushColorProc colorCallback,
                              PDIBrush** out);
PDIStatus PDIVisualBrushCreate(PMContext* memory, float x0, float y0, float x1, float y1, const PDIMatrix* transform,
                               int32_t tileMode, PDIBrushDrawProc draw, void* data, PDIBrushColorProc colorCallback,
                               PDIBrush** out);
PDIStatus PDILinearGradientBrushCreate(PMContext* memory, PDIBrushDrawProc draw, void* data, PDIBrush** out);
PDIStatus PDIRadialGradientBrushCreate(PMContext* memory, PDIBrushDrawProc draw, void* data, PDIBrush** out);
// 0, or 7 for a record of an unknown kind (nothing freed).
PDIStatus PDIBrushDestroy(PDIBrush* brush);

// Paints the current path (rule 0 nonzero, 1 even-odd), or the device-space
// areaBox when given, with the brush. noPattern keeps tiled brushes from
// being made into a pattern tile.
PDIStatus PDIBrushFill(PDIState* state, PDIBrush* brush, int32_t rule, RMInfo* colorContext, const PDIBox* areaBox,
                       int32_t noPattern);
// Renders the brush content small and averages it into `out`; always 0.
PDIStatus PDIBrushAverageColor(PDIState* state, PDIBrush* brush, int32_t rule, RMInfo* colorContext,
                               RMColorSpec* out);
// Replaces the path by the viewport rectangle (brush space), grown by 1/10000
// of a device pixel, and clips to it.
PDIStatus PDIClipToViewport(PDIState* state, float x0, float y0, float x1, float y1);

// Opacity masks made from brushes.
DLOpacityMask** PDIBrushToOpacityMask(PDIState* state, PDIBrush* brush, int32_t rule, RMInfo* colorContext,
                                      int32_t* kindFlag, int32_t type, DLClip** outClip, PDIStatus* outStatus);
PDIStatus PDIBrushSetOpacityMask(PDIState* state, PDIBrush* brush, int32_t rule, RMInfo* colorContext, int32_t type);
DLOpacityMask** PDIOpacityMaskGet(PDIState* state, int32_t* count);
PDIStatus PDIOpacityMaskRestore(PDIState* state, DLOpacityMask** masks, int32_t count);

// A shape-capture device over the current device (null when *kind > 4).
DLDevice* PDIShapeDeviceCreate(PDIState* state, const int32_t* kind);

// Image row reducers.
struct PDIImageReducer {
  int32_t divisor;
  int32_t kernelWidth, kernelHeight;
  int32_t xStep, yStep;
  const int32_t* weights;  // kernelHeight x kernelWidth, or null for the box form
};
// One reduced output row: the samples written, or 0 when too few source rows
// remain.
int32_t PDIImageBoxReduce(const PDIImageReducer* reducer, uint8_t* out, int32_t outLength, const uint8_t* const* rows,
                          int32_t sourceWidth, int32_t rowsAvailable, int32_t componentOffset, int32_t pixelStep);
int32_t PDIImageKernelReduce(const PDIImageReducer* reducer, uint8_t* out, int32_t outLength,
                             const uint8_t* const* rows, int32_t sourceWidth, int32_t rowsAvailable,
                             int32_t componentOffset, int32_t pixelStep);
// Reduces the rows of an 8-bit interleaved source raster (one plane) into the
// destination raster from source row firstRow on, every component through
// the kernel form when the reducer has weights: the rows made.
int32_t PDIImageReduceRows(const PDIImageReducer* reducer, DLRaster* destination, const DLRaster* source,
                           int32_t firstRow);
