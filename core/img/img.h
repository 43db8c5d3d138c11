// Image front end: places a decoded image on the device, either as raster
// objects of source pixels (direct path) or as converted device spans
// (general path).
#pragma once

#include "core/state/imgrec.h"
#include "core/state/pdistate.h"

// --- records, orientation, fixed point and thresholds ---

// Orientation 0..7 of an axis-aligned matrix, -1 otherwise. Coefficients
// within 5e-6 of 0 count as zero.
int32_t IMGClassifyMatrix(double a, double b, double c, double d);
// The packed sign code behind IMGClassifyMatrix (a*64 + b*16 + c*4 + d).
int32_t IMGMatrixCode(double a, double b, double c, double d);

void IMGFixFromDouble(double x, IMGFix* out);
// out = x * y rounded half up; 1 when the product does not fit.
int32_t IMGFixMul(IMGFix* out, IMGFix x, IMGFix y);

// --- bands and raster objects ---

int32_t IMGNextBand(PDIState* state, IMGImageDesc* image, int32_t firstRow, int32_t* next);
DLImage* IMGMakeRaster(PDIState* state, DLColorFormat format, int32_t xScale, int32_t yScale, IMGSpan* span,
                       int32_t force1Bit, int32_t direct);
void IMGFreeBands(void* ignored, IMGImageDesc* image);
// Clears pixels first..last (pixel i = bit 31 - i%32 of word i/32).
void IMGClearBitRange(uint32_t* row, int32_t first, int32_t last);

// --- row fetchers and converter selection ---

IMGRowDriver IMGSelectRowDriver(const IMGImageDesc* image);
void IMGFetchRowsCopy(IMGRowState* state, IMGSpan* span, int32_t firstRow);
void IMGFetchRowsBits(IMGRowState* state, IMGSpan* span, int32_t firstRow);
void IMGFetchRowsSwizzle(IMGRowState* state, IMGSpan* span, int32_t firstRow);
void IMGFetchRowsPlanar(IMGRowState* state, IMGSpan* span, int32_t firstRow);

// Row drivers of the converters (core/render).
void IMG8K8RenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow);
void IMG8K1RenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow);
void IMG1K1RenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow);
void IMG8C8PRenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow);
void IMG8C1PRenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow);
void IMG8C8IRenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow);
void IMG88TRenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow);

// The 1-bit row scaler (core/render).
void IMGBitScaleRenderRows(IMGRowState* state, IMGSpan* span, int32_t firstRow);
void IMGBitScaleA(IMGSpan* span, IMGImageDesc* image, int32_t firstRow);
void IMGBitScaleB(IMGSpan* span, IMGImageDesc* image, int32_t firstRow);
void IMGBitScaleC(IMGSpan* span, IMGImageDesc* image, int32_t firstRow);
void IMGBitScaleD(IMGSpan* span, IMGImageDesc* image, int32_t firstRow);

// --- direct-path grid ---

IMGGrid* IMGGridBuild(PDIState* state, IMGImageDesc* image);
// Writes the cut lines of one axis; scale = {device-to-source, source-to-device},
// offset = the matching translations. Returns the number of lines written.
int32_t IMGGridWalk(IMGImageDesc* image, IMGGridLine* lines, int32_t capacity, const double scale[2],
                    const double offset[2], const int32_t* bandHeight, IMGGridLine first, IMGGridLine last,
                    int32_t chunk, int32_t align);
int32_t IMGGridCheckScale(const IMGGrid* grid, int32_t t);
int32_t IMGSetupDirect(PDIState* state, IMGImageDesc* image);

// --- general-path spans ---

int32_t IMGSetupGeneral(PDIState* state, IMGImageDesc* image);
void IMGSpreadSteps(PDIState* state, IMGSpan* first, IMGImageDesc* image);
void IMGSpanSteps(PDIState* state, IMGSpan* span, IMGImageDesc* image);
// Step from *start to end over n device pixels; may nudge *start.
void IMGFixStepSetup(IMGFix* step, IMGFix* start, IMGFix end, uint32_t n);
// Key 0: by srcY0; key 1: by devY0, then devX0. Stable.
IMGSpan* IMGSortSpans(PDIState* state, IMGSpan* head, int32_t key);

// --- entry ---

void IMGChooseDirect(PDIState* state, IMGImageDesc* image);
// The image brush's name for the same decision, taken before IMGPrepare.
void IMGPrepareGeneral(PDIState* state, IMGImageDesc* image);
int32_t IMGPrepare(PDIState* state, IMGImageDesc* image);
