// The job's graphics state record. Every layer shares this one declaration;
// the page device, colour management and the XPS layer read its fields, so
// they keep their order.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"
#include "core/pm/pm.h"
#include "core/state/imgrec.h"

struct PDIClip;
struct PDIState;

// Status of every graphics-layer operation; 0 is success.
typedef int32_t PDIStatus;

// Affine matrix in the row-vector convention: (x, y) -> (x*a + y*c + tx, x*b + y*d + ty).
struct PDIMatrix {
  float a, b, c, d, tx, ty;
  int32_t serial;  // negative when drawn from the state's counter, 0 for none
};
static_assert(sizeof(PDIMatrix) == 28, "six floats and a serial");

struct PDIMatrixD {
  double a, b, c, d, tx, ty;
  int32_t serial;
};

// Host frame callbacks; slot N of the host's view is entry N-1.
struct PDIFrameCallbacks {
  void* slot1;
  int32_t (*endPage)(PDIState* state, int32_t endFlag);
  int32_t (*pageSize)(int32_t width, int32_t height, int32_t bitsPerComponent, int32_t components, void* buffer,
                      int32_t xres, int32_t yres);
  void* slot4;
  void* slot5;
  int32_t (*slot6)(void);
  void* slot7;
  void* slot8;
  void* slot9;
  int32_t (*fillRect)(PDIState* state, int32_t y0, int32_t y1, int32_t x0, int32_t x1);
  void (*slot11)(void);
  int32_t (*slot12)(void);
  int32_t (*slot13)(void);
};
static_assert(sizeof(PDIFrameCallbacks) == 13 * sizeof(void*), "13 host slots");

// The device-state block: mode, page geometry and the current device.
struct PDIDeviceState {
  int32_t mode;  // 0 none, 1 mask raster, 2 banded page, 4 insideness, 5 hatch
  PDIMatrix defaultMatrix;
  int32_t pageWidth, pageHeight;
  int32_t bandHeightSetting;  // 0: default of 128 rows
  int32_t bandHeight;
  int32_t bandCount;
  DLColorFormat pageFormat;
  DLColorFormat currentFormat;
  PDIFrameCallbacks frame;
  int32_t transparencyCopy;
  DLDevice* device;  // counted
  float resolutionX, resolutionY;
  int32_t originX, originY;
  int32_t frameFlags;  // bit 0: defaults installed
};

// Line state; the dash array holds entries of {word, float length}.
struct PDIDashEntry {
  int32_t word;  // entry 0: the dash cap kind
  float length;
};
struct PDILineState {
  float lineWidth;
  float miterLimit;
  float flatness;
  float dashPhase;
  int32_t dashPosition;
  float dashLength;
  int32_t dashCount;
  int32_t dashCapacity;
  int32_t dashFlag;
  PDIDashEntry* dashArray;
  int32_t lineJoin;
  int32_t startCap, endCap;
};

// One slot of the path table.
struct PDIPathPoint {
  float x, y;
};
struct PDIPathSlot {
  PDIPathPoint* points;
  uint8_t* tags;
  int32_t initialCapacity;
  int32_t capacity;  // points
};

// Saved path cursors (offsets, so they survive buffer growth).
struct PDIPathSaveRecord {
  int32_t slot;
  int32_t tagStart, tagNext, tagLastFromEnd;
  int32_t pointStart, pointSubpath, pointFirst, pointEnd, pointLastFromEnd;
  int32_t pathFlags;
  int32_t pathId;
  PDIPathPoint lastPoint;
  PDIClip* clip;
};

struct PDIPath {
  int32_t reclaimRegistered;
  int32_t shrinking;
  int32_t inUse;
  int32_t currentSlot;
  int32_t growing;
  PDIPathPoint* first;
  PDIPathPoint* end;
  uint8_t* firstTag;
  int32_t pathId;
  int32_t pathFlags;  // bit 0 not strokable, bit 1 centre rule, bit 2 try fast filler
  PDIPathSaveRecord save;
  uint8_t flagByte;
  int32_t idCounter;
  PDIPathSlot* slots;
  PDIPathPoint* pointBase;
  PDIPathPoint* pointStart;
  PDIPathPoint* pointLast;
  PDIPathPoint* subpathStart;
  uint8_t* tagBase;
  uint8_t* tagStart;
  uint8_t* tagLast;
  uint8_t* tagNext;
  int32_t slotCount;
  int32_t growthStep;
};

struct PDIBox {
  float x0, y0, x1, y1;
};
struct PDIArcRecord {
  float cx, cy, radius, vy, vx;
};

// The fast scan filler's tables (its records are in pdifillfast.h). The
// chain tables live from the prolog to the epilog; the active list, pending
// caps and row spans only during one scan.
struct PDIFillChain;
struct PDIFillActive;
struct PDIFillCap;
struct PDIFillRowSpan;
struct PDIFastFill {
  int32_t* order;          // chain record indices in scan order
  PDIFillChain** chains;   // the chain records
  int32_t capacity;        // entries of both arrays
  int32_t used;            // chains in use
  int32_t subpathOpen;
  int32_t firstChainOfSubpath;  // order index of the open subpath's first chain
  PDIFillActive* active;
  int32_t activeCount;
  PDIFillCap* caps;        // pending caps
  int32_t capLast;         // index of the last pending cap, -1 for none
  int32_t capCapacity;
  PDIFillRowSpan* rowSpans;  // spans painted on the last scanned row
  int32_t rowSpanLast;
  int16_t nextChainRecord;   // record for the next new chain
  int32_t maxX, maxY;        // device width - 1, height - 1
  int32_t sortDepth;
};

// One cached (clip, polygon) -> result entry of the clip intersection.
struct PDIClipCache {
  PDIClip* clip;
  void* polygon;
  int32_t polygonSerial;
  int32_t rule;
  PDIClip* result;
  int32_t resultCode;  // geometry code of the cached intersection
};

typedef int32_t (*PDIDeviceCreatedProc)(PDIState* state, DLDevice* device, int32_t flag, void* host);
typedef int32_t (*PDIColorSpaceRequestProc)(int32_t objectType, void* colorContext, PDIState* state,
                                            DLColorSpace** out3, int32_t bits, int32_t one, void* host);

struct PDIState {
  // Every allocation made on behalf of the job goes to this context.
  PMContext* memory;
  int32_t smallTable;   // bit 2 of the prolog options
  int32_t contextKind;  // 1 when created; the XPS job driver sets 6.
  // The page device of the current page; one reference.
  DLDevice* pageDevice;
  int32_t interrupt;
  PDIDeviceState device;
  // Nonzero when the page may use transparency.
  int32_t transparencyEnabled;
  float constantAlpha;
  void* opacityMasks;
  int32_t opacityMaskCount;
  PDILineState line;
  int32_t pixelRule;  // 1 centre, 0 touch
  int32_t scanAdjust[2];
  PDIMatrix ctm;
  PDIMatrix inverseCtm;
  int32_t matrixSerial;
  int32_t ctmStatus;
  PDIPath path;
  PDIBox box;
  PDIArcRecord arc;
  PDIFastFill fastFill;
  PDIClip* clipList;
  void* host;
  PDIDeviceCreatedProc deviceCreated;
  PDIColorSpaceRequestProc colorSpaceRequest;
  // The image being drawn and the image threshold tiles.
  IMGRowState imageState;
  int32_t opacityMaskDrawing;
  PDIClipCache clipCache;
  // Level of the device reclaim pass in progress (0 when none).
  int32_t reclaimLevel;
  // The font technology's state for this job (null until fonts start up).
  void* fontGlue;
};

// Raises the interrupt that makes the graphics layer stop at its next check
// (a probe device found what it was looking for).
void PDISetInterrupt(PDIState* state);
