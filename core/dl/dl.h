// The display-list device model: reference-counted objects, the device record
// with its 33 operation slots, raster and plane descriptors, clips, images,
// bitmaps, pattern tiles, status codes and colour-format helpers.
//
// Records are laid out field by field as other modules address them; the
// static_asserts pin the sizes and offsets that are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pm/pm.h"

// Objects of later layers that travel through the device slots by pointer.
struct PDIState;        // graphics context (owner of most devices)
struct RMData;          // rendering-info (halftone) object
struct RMSpaceInstance; // colour module's colour-space instance
struct DLScreen;        // halftone screen; starts with a CoreRefObject

// ---------------------------------------------------------------------------
// Reference-counted objects

// Destroy function of a shared object. Most ignore the three further
// arguments; a few (clips) hand them on when releasing what they hold.
typedef void (*CoreDestroyProc)(void* object, void* arg1, void* arg2, void* arg3);

struct CoreRefObject {
  int32_t refCount;         // 1 at creation
  CoreDestroyProc destroy;  // called when a release finds the count at 1; may be null
};
static_assert(sizeof(CoreRefObject) == 16);

inline void CoreRefAddRef(void* object) { static_cast<CoreRefObject*>(object)->refCount++; }

// Decrements the count; when it was 1, calls destroy (if any) with the object.
inline void CoreRefRelease(void* object, void* arg1 = nullptr, void* arg2 = nullptr,
                           void* arg3 = nullptr) {
  CoreRefObject* o = static_cast<CoreRefObject*>(object);
  if (o->refCount-- == 1 && o->destroy) o->destroy(object, arg1, arg2, arg3);
}

// Releases when not null.
inline void CoreRefReleaseIf(void* object) {
  if (object) CoreRefRelease(object);
}

// ---------------------------------------------------------------------------
// Status codes shared by every device, the recorder, the page and the helpers.

typedef int32_t DLStatus;
enum : DLStatus {
  DL_OK = 0,
  DL_REPLAY_START = 1,        // only passed to replay status callbacks
  DL_NO_MEMORY = 3,
  DL_FETCH_FAILED = 5,        // a plane's fetch failed while an image was copied
  DL_NOTHING_RECLAIMED = 7,
  DL_NO_RASTER = 8,           // the device holds no pixels (recorder)
  DL_ALPHA_ZERO = 9,          // alpha plane entirely 0
  DL_ALPHA_OPAQUE = 10,       // alpha plane entirely 255
  DL_OVER_BUDGET = 11,        // recorder exceeded its memory budget
  DL_MISMATCH = 12,           // raster does not match, or mixed alpha
  DL_BAD_ARGUMENT = 13,       // bad argument, unknown layout, query not answered
  DL_REFUSED_SETUP = 15,      // refused in the device's current set-up
  DL_REFUSED_STATE = 16,      // refused in this state
  DL_BAD_OPCODE = 17,         // unknown opcode, groups left open, record not ready
  DL_CLIP_DERIVED = 18,       // pushed clip derived from another top; nothing to convert
  DL_NO_TRANSFORM = 19,
  DL_NO_SCREENS = 20,
  DL_DATA_MISMATCH = 21,
  DL_MERGE_NONE = 23,         // merge tests: nothing merged, record as usual
  DL_MERGE_APPEND = 24,       // the last entry was trimmed or dropped; append the new one
  DL_MERGE_RECOLOR = 25,      // record the new colour only; it overwrites the old one
  DL_MERGE_SKIP = 26,         // the new rectangle repaints the last one exactly
  DL_UNSUPPORTED = 28,
  DL_EMPTY = 29,              // clip stack empty, or empty clip region
  DL_SAME_FORMAT = 30,        // format query: already the group format
};

// ---------------------------------------------------------------------------
// Colour formats
//
// bits 0-5 bits per component - 1, bits 6-12 bits per pixel of one plane - 1,
// bit 13 additive, bit 14 pixel-interleaved, bits 16-19 components - 1.

typedef int32_t DLColorFormat;
constexpr DLColorFormat DL_FORMAT_NONE = 946110;  // 0xE6FBE

constexpr int32_t DLFormatBitsPerComponent(DLColorFormat f) { return (f & 0x3F) + 1; }
constexpr int32_t DLFormatBitsPerPixel(DLColorFormat f) { return ((f >> 6) & 0x7F) + 1; }
constexpr bool DLFormatIsAdditive(DLColorFormat f) { return (f >> 13) & 1; }
constexpr bool DLFormatIsInterleaved(DLColorFormat f) { return (f >> 14) & 1; }
constexpr int32_t DLFormatComponents(DLColorFormat f) { return ((f >> 16) & 0xF) + 1; }
constexpr int32_t DLFormatBytesPerComponent(DLColorFormat f) { return ((f & 0x3F) + 8) >> 3; }
constexpr int32_t DLFormatBytesPerColour(DLColorFormat f) {
  return DLFormatBytesPerComponent(f) * DLFormatComponents(f);
}
// Number of planes of a raster in this format.
constexpr int32_t DLFormatPlaneCount(DLColorFormat f) {
  return DLFormatIsInterleaved(f) ? 1 : DLFormatComponents(f);
}
constexpr DLColorFormat DLFormatMake(int32_t bitsPerComponent, int32_t bitsPerPixel, bool additive,
                                     bool interleaved, int32_t components) {
  return (bitsPerComponent - 1) | ((bitsPerPixel - 1) << 6) | (additive ? 0x2000 : 0) |
         (interleaved ? 0x4000 : 0) | ((components - 1) << 16);
}
static_assert(DLFormatMake(8, 32, true, true, 3) == 0x267C7);
static_assert(DLFormatMake(16, 48, true, true, 3) == 0x26BCF);
static_assert(DLFormatMake(2, 2, false, false, 4) == 0x30041);

// Row bytes of a band, clip or mask plane: whole 32-bit words.
constexpr int64_t DLRowBytesWords(int64_t bitsPerPixel, int64_t width) {
  return ((bitsPerPixel * width + 31) >> 5) * 4;
}

// Byte size of a plane or buffer computed from outside values, in 64 bits:
// -1 when negative or above what the core heap accepts (CoreHeapMaxAlloc).
constexpr int64_t DLCheckedSize(int64_t a, int64_t b) {
  if (a < 0 || b < 0) return -1;
  if (a != 0 && b > (int64_t)CORE_HEAP_MAX_ALLOC / a) return -1;
  return a * b;
}

// ---------------------------------------------------------------------------
// Plane kinds and device types

typedef int32_t DLPlaneKind;
enum : DLPlaneKind {
  DL_PLANE_GREY = 0,
  DL_PLANE_K = 1,  // also a 1-bit plane while it is rendered
  DL_PLANE_R = 2,
  DL_PLANE_G = 3,
  DL_PLANE_B = 4,
  DL_PLANE_C = 5,
  DL_PLANE_M = 6,
  DL_PLANE_Y = 7,
  DL_PLANE_TAG = 8,          // 2-bit object-type tags
  DL_PLANE_RGB = 9,          // interleaved RGB
  DL_PLANE_CMY = 11,         // interleaved CMY
  DL_PLANE_ADD4 = 12,        // interleaved four-component additive
  DL_PLANE_CMYK = 13,        // interleaved CMYK
  DL_PLANE_ADD5 = 16,        // interleaved additive, 5 to 8 components: 16 to 19
  DL_PLANE_ADD6 = 17,
  DL_PLANE_ADD7 = 18,
  DL_PLANE_ADD8 = 19,
  DL_PLANE_MASK = 20,        // 1-bit mask or clip plane
  DL_PLANE_RGB16 = 28,       // interleaved RGB, 16-bit components
  DL_PLANE_ALPHA = 29,       // 8-bit alpha
  DL_PLANE_SHAPE = 31,       // 8-bit shape
};

typedef int32_t DLDeviceType;
enum : DLDeviceType {
  DL_DEVICE_PAGE = 0,
  DL_DEVICE_RECORDER = 2,
  DL_DEVICE_NULL = 3,
  DL_DEVICE_PATTERN = 5,
  DL_DEVICE_INSIDENESS = 6,
  DL_DEVICE_HATCH = 7,
  DL_DEVICE_COLOR_CONVERTER = 8,
  DL_DEVICE_OBJECT_TYPE_FILTER = 12,
  DL_DEVICE_TAG = 13,
  DL_DEVICE_K1 = 14,
  DL_DEVICE_K2 = 15,
  DL_DEVICE_K4 = 16,
  DL_DEVICE_K8 = 17,
  DL_DEVICE_RGB8 = 21,
  DL_DEVICE_RGB8I32 = 22,
  DL_DEVICE_CMY1 = 23,
  DL_DEVICE_CMY2 = 24,
  DL_DEVICE_CMY4 = 25,
  DL_DEVICE_CMY8 = 26,
  DL_DEVICE_CMYK1 = 28,
  DL_DEVICE_CMYK2 = 29,
  DL_DEVICE_CMYK4 = 30,
  DL_DEVICE_CMYK8 = 31,
  DL_DEVICE_XALPHA = 36,
  DL_DEVICE_X1C8 = 37,
  DL_DEVICE_X3C8 = 38,
  DL_DEVICE_X4C8 = 39,
  DL_DEVICE_X3C16 = 40,
  DL_DEVICE_SHAPE = 41,
  DL_DEVICE_NULL_GROUP = 42,
};

// ---------------------------------------------------------------------------
// Rasters

// Row layout of every raster: at 1, 2 and 4 bits per pixel, pixel 0 lies in
// the most significant bits of the row's first 32-bit word (native byte
// order); at 8 and 32 bits per pixel, pixel i is byte (or word) i in memory.
// Band, tag, clip, mask and bitmap rows are whole 32-bit words
// (DLRowBytesWords); contone buffers and alpha rasters keep unrounded rows.
struct DLRasterPlane;
// Produces a plane's data on demand into a buffer of plane->size bytes.
typedef DLStatus (*DLPlaneFetch)(void* context, DLRasterPlane* plane, void* buffer);

struct DLRasterPlane {
  int32_t width;      // pixels
  int32_t height;     // rows
  int32_t rowBytes;   // bytes from one row to the next
  int32_t size;       // bytes of the plane buffer
  int32_t dataSize;   // bytes of image data the plane carries
  DLPlaneKind kind;
  void* data;         // the pixels, or null
  DLPlaneFetch fetch; // when set, data is produced on demand
  int32_t fetchWord;  // the producer's word; bits 0x3000: data must not be moved or copied
};
static_assert(sizeof(DLRasterPlane) == 48);
static_assert(offsetof(DLRasterPlane, data) == 24);
static_assert(offsetof(DLRasterPlane, fetchWord) == 40);

constexpr int32_t DL_FETCH_PINNED = 0x3000;

// A raster descriptor: planeCount plane records follow the header. The record
// declares one; a raster with more planes is allocated with DLRasterBytes(n)
// or declared as DLRasterWith<n>.
struct DLRaster {
  int32_t x, y;           // device position of the top-left pixel
  int32_t width, height;  // pixels
  DLColorFormat colorFormat;
  uint8_t planeCount;
  DLRasterPlane planes[1];
};
static_assert(offsetof(DLRaster, planeCount) == 20);
static_assert(offsetof(DLRaster, planes) == 24);
static_assert(sizeof(DLRaster) == 72);

constexpr size_t DLRasterBytes(int planes) {
  return offsetof(DLRaster, planes) + sizeof(DLRasterPlane) * (size_t)(planes < 1 ? 1 : planes);
}

// A raster with room for N planes, for the stack or inside another record.
// Reach the planes through get() (a DLRaster pointer), never through the
// member itself: bounds checkers only accept the trailing plane array as
// open-ended when it is reached through a pointer.
template <int N>
struct DLRasterWith {
  static_assert(N >= 1);
  DLRaster raster;
  DLRasterPlane more[N > 1 ? N - 1 : 1];
  DLRaster* get() { return &raster; }
};

// ---------------------------------------------------------------------------
// Shared objects that travel through the slots

// A clip region: a rectangle with optional 1-bit mask bits (rows of 32-bit
// words, the first word covering pixels from x rounded down to a multiple of
// 32; a set bit is inside).
struct DLClip {
  CoreRefObject base;  // destroy is DLClipFree
  DLClip* parent;      // clip it was intersected with; holds a reference
  DLClip* bitsOwner;   // when set, the bits belong to that clip; holds a reference
  DLRaster raster;     // planeCount 1 with a kind-20 plane, or 0 for a plain rectangle
};
static_assert(offsetof(DLClip, parent) == 16);
static_assert(offsetof(DLClip, raster) == 32);
static_assert(sizeof(DLClip) == 104);

// The raster object of DLFillRaster; also an opacity mask (an alpha plane at a
// device position in the second raster, the first raster empty, flags 0).
struct DLImage {
  CoreRefObject base;  // destroy is DLImageFree
  uint32_t flags;      // bits 0-1 orientation; 0x20: the first raster's buffers belong to the object
  DLRaster first;      // one plane record
  DLRaster raster;     // colour planes, then a kind-20 mask and/or a kind-29 alpha plane
};
typedef DLImage DLOpacityMask;
static_assert(offsetof(DLImage, flags) == 16);
static_assert(offsetof(DLImage, first) == 24);
static_assert(offsetof(DLImage, raster) == 96);
static_assert(offsetof(DLImage, raster) + offsetof(DLRaster, planes) == 120);

constexpr uint32_t DL_IMAGE_OWNS_FIRST = 0x20;

// Bytes of an image record whose second raster holds `planes` plane records.
constexpr size_t DLImageBytes(int planes) {
  return offsetof(DLImage, raster) + DLRasterBytes(planes);
}

// The 1-bit bitmap of DLFillMask; its top-left pixel lies at the x, y passed with it.
struct DLBitmap {
  CoreRefObject base;
  void* bits;         // rows of rowBytes, 32-bit words, pixel 0 in the most significant bit; 1 = ink
  int32_t word;       // 0 when the graphics layer makes the bitmap
  uint16_t width;     // pixels
  uint16_t height;    // rows
  uint16_t rowBytes;
  void* link;         // null when the graphics layer hands the bitmap over
  // Produces the bits on demand into a buffer of rowBytes x height bytes;
  // non-zero on success. Null when the bits are stored (bits is then read).
  int32_t (*fill)(DLBitmap* bitmap, void* buffer, int32_t size);
};
static_assert(offsetof(DLBitmap, bits) == 16);
static_assert(offsetof(DLBitmap, word) == 24);
static_assert(offsetof(DLBitmap, width) == 28);
static_assert(offsetof(DLBitmap, rowBytes) == 32);
static_assert(offsetof(DLBitmap, link) == 40);
static_assert(offsetof(DLBitmap, fill) == 48);

// Display-list colour space: the space colours and samples are given in.
struct DLColorSpace {
  CoreRefObject header;
  int32_t code;              // colour module's colour-space code
  DLColorFormat format;      // components, bits per component, additive flag
  int32_t type;              // 1 source, 2 single channel, 4 three channel, 8 blend, 32 device
  RMSpaceInstance* reference;  // owned reference to the colour module's instance
};
static_assert(offsetof(DLColorSpace, format) == 20);
static_assert(offsetof(DLColorSpace, reference) == 32);

// Parameters of DLBeginGroup. The colour space is lent for the call.
struct DLGroupParams {
  DLColorSpace* colorSpace;  // null: the parent's
  int32_t knockout;
  int32_t isolated;          // nonzero: without the backdrop beneath
  int32_t x0, y0, x1, y1;    // the group's device box, inclusive
};

// A halftoned pattern tile cached on a pattern object, made once per
// (renderer format, plane kind, screen id, pattern origin).
struct DLTileCache {
  CoreRefObject base;        // destroy is DLTileCacheFree
  DLTileCache* next;         // next record of the pattern's chain
  DLColorFormat colorFormat; // format of the renderer that made it
  int32_t originX, originY;  // pattern origin at creation
  int32_t screenId;          // 0 without a screen, and for coverage tiles
  int32_t width, height, xStep;
  uint32_t colorClass;       // 0 all off, 1 all on, 0x40000000 thresholded, 0x80000000 mixed
  DLRasterPlane tile;        // kind: the plane kind it was made for, 20 for coverage
};

constexpr uint32_t DL_TILE_CLASS_OFF = 0;
constexpr uint32_t DL_TILE_CLASS_ON = 1;
constexpr uint32_t DL_TILE_CLASS_SCREENED = 0x40000000;
constexpr uint32_t DL_TILE_CLASS_MIXED = 0x80000000;

struct DLDevice;

// The pattern object handed to DLSetPattern (made by the brush fill).
struct DLBrushTile {
  CoreRefObject base;        // destroy is DLBrushTileFree
  DLDevice* device;          // tile device (a recorder, or a device that answers DLGetRaster); one reference
  DLRaster* raster;          // tile raster, made on first use by a renderer
  DLTileCache* chain;        // cached tiles; the chain holds one reference to each
  int32_t xStep;             // horizontal shift per vertical repeat
  int32_t width, height;     // pattern cell in device pixels
  int32_t multiComponent;    // nonzero when the tile format has more than one component
  // Bit i set: plane i's data belongs to the tile raster and is freed with the
  // pattern (set by whoever allocates it there).
  uint32_t ownedPlanes;
};

// ---------------------------------------------------------------------------
// The device

// Record of DLQuery kind 7: the colour space the device wants colours in.
struct DLQueryColorSpace {
  DLColorSpace* given;       // space the colours are given in (must be set)
  DLColorSpace* candidate1;  // further candidates of the caller
  DLColorSpace* candidate2;
  DLColorSpace* output;      // receives the device's choice (null: the caller picks)
  DLDevice* pageDevice;      // the graphics context's page device
  int32_t flags;             // 0 from the builder
};

struct DLDeviceSlots {
  DLStatus (*DLEndPage)(DLDevice* d);
  DLStatus (*DLSetColor)(DLDevice* d, const uint8_t* colour);
  DLStatus (*DLSetColorRamp)(DLDevice* d, int32_t x0, int32_t y0, const int32_t* dx,
                             const int32_t* dy, const uint8_t* base);
  DLStatus (*DLSetPattern)(DLDevice* d, DLBrushTile* pattern);
  DLStatus (*DLSetPatternOrigin)(DLDevice* d, int32_t x, int32_t y);
  DLStatus (*DLSetColorKeepPattern)(DLDevice* d, const uint8_t* colour);
  DLStatus (*DLSetScreens)(DLDevice* d, int32_t count, DLScreen** screens);
  DLStatus (*DLPushClip)(DLDevice* d, DLClip* clip);
  DLStatus (*DLPopClip)(DLDevice* d);
  DLStatus (*DLSetROP)(DLDevice* d, uint8_t rop);
  DLStatus (*DLSetPaintMode)(DLDevice* d, int32_t mode);
  DLStatus (*DLFillMask)(DLDevice* d, DLBitmap* bitmap, int32_t x, int32_t y);
  DLStatus (*DLFillRect)(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  DLStatus (*DLFillTrapezoids)(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows,
                               int32_t dx0, int32_t dx1, const uint8_t* leftCarry,
                               const uint8_t* rightCarry);
  DLStatus (*DLFillSpan)(DLDevice* d, int32_t y, int32_t x0, int32_t x1);
  DLStatus (*DLFillRaster)(DLDevice* d, DLImage* image);
  DLStatus (*DLSetObjectType)(DLDevice* d, int32_t type, uint8_t flag);
  DLStatus (*DLReclaim)(DLDevice* d, int32_t code);
  DLStatus (*DLFillPage)(DLDevice* d);
  DLStatus (*DLGetRaster)(DLDevice* d, DLRaster* raster);
  uint32_t (*DLChecksum)(DLDevice* d);
  DLStatus (*DLQuery)(DLDevice* d, int32_t kind, void* record, void* extra);
  int32_t (*DLQueryStats)(DLDevice* d, int32_t kind);
  DLStatus (*DLSetColorSpace)(DLDevice* d, DLColorSpace* space);
  DLStatus (*DLSetHalftone)(DLDevice* d, RMData* halftone);
  DLStatus (*DLSetAlpha)(DLDevice* d, uint8_t alpha);
  DLStatus (*DLSetOpacityMask)(DLDevice* d, DLOpacityMask** masks, int32_t count, uint8_t flag);
  DLStatus (*DLSetKnockout)(DLDevice* d, int32_t knockout);
  DLStatus (*DLSetBlendMode)(DLDevice* d, uint8_t mode);
  DLDevice* (*DLBeginGroup)(DLDevice* d, const DLGroupParams* params);
  DLDevice* (*DLEndGroup)(DLDevice* d);
  DLStatus (*DLReserved)(DLDevice* d);
  DLStatus (*DLSetParams)(DLDevice* d, int32_t p0, int32_t p1, int32_t p2);
};
static_assert(sizeof(DLDeviceSlots) == 33 * sizeof(void*));

struct DLDevice {
  CoreRefObject base;
  void* owner;                // the graphics context or the creating object
  DLDeviceType type;
  DLColorFormat colorFormat;  // DL_FORMAT_NONE for none
  PMContext* memory;          // every allocation of the device
  uint8_t rop;                // current raster operation, 0xB8 at creation
  DLClip* clipTop;            // top of the clip stack; one reference
  int32_t paintMode;
  CoreRefObject* colorSpace;  // colour-space object kept by some devices; one reference
  int32_t params[3];
  DLDeviceSlots operations;
  // Type-specific fields follow in the devices that extend this record.
};
static_assert(offsetof(DLDevice, owner) == 16);
static_assert(offsetof(DLDevice, type) == 24);
static_assert(offsetof(DLDevice, memory) == 32);
static_assert(offsetof(DLDevice, rop) == 40);
static_assert(offsetof(DLDevice, clipTop) == 48);
static_assert(offsetof(DLDevice, paintMode) == 56);
static_assert(offsetof(DLDevice, colorSpace) == 64);
static_assert(offsetof(DLDevice, params) == 72);
static_assert(offsetof(DLDevice, operations) == 88);
static_assert(sizeof(DLDevice) == 352);

constexpr uint8_t DL_ROP_DEFAULT = 0xB8;

// The slots of the base (null) device: settings answer 0, objects handed over
// are released, DLReclaim answers 7, groups draw into the device itself.
extern const DLDeviceSlots DLNullSlots;

// ---------------------------------------------------------------------------
// Interfaces

// Base device.
void DLNullDeviceInit(void* owner, DLDevice* device, DLColorFormat colorFormat, PMContext* memory);
DLDevice* DLNullCreate(void* owner, DLColorFormat colorFormat, PMContext* memory);
void DLDeviceReleaseRefs(DLDevice* device);
// Destroy of the null device and of devices with nothing of their own to free.
void DLDeviceFree(void* device, void* = nullptr, void* = nullptr, void* = nullptr);
DLStatus DLDevicePushClip(DLDevice* device, DLClip* clip);
DLStatus DLDevicePopClip(DLDevice* device);
DLStatus DLReleaseObjects(DLDevice* device, DLOpacityMask** objects, int32_t count);
DLStatus DLNullQuery(DLDevice* device, int32_t kind, void* record, void* extra = nullptr);

// Slot routines shared by many devices.
DLDevice* DLDeviceSelf(DLDevice* device);                                // DLEndGroup
DLDevice* DLDeviceSelf(DLDevice* device, const DLGroupParams* params);   // DLBeginGroup
DLStatus DLDeviceUnsupported(DLDevice* device);                          // DLReserved
DLStatus DLDeviceUnsupported(DLDevice* device, int32_t, int32_t, int32_t);  // DLSetParams

// Clips.
void DLClipIntersect(PMContext* memory, DLClip* clip, DLClip* other);
void DLClipFree(void* clip, void* arg1 = nullptr, void* arg2 = nullptr, void* arg3 = nullptr);

// Destroys of images, opacity masks and pattern records.
void DLImageFree(void* image, void* = nullptr, void* = nullptr, void* = nullptr);
void DLTileCacheFree(void* record, void* = nullptr, void* = nullptr, void* = nullptr);
void DLBrushTileFree(void* record, void* = nullptr, void* = nullptr, void* = nullptr);

// Widens a tile so that its rows span whole 32-bit words; unit is the number
// of tile units per word (a power of two). 1 when widened, 0 when already
// aligned, -1 on overflow (nothing stored).
int32_t DLAlignRun(int32_t unit, int32_t* width, int32_t* height, int32_t* shift);

// Plane kinds of a format, one per plane (DLFormatPlaneCount), or null for a
// layout without planes.
const DLPlaneKind* DLPlaneKindsForFormat(DLColorFormat colorFormat);

// Fills the plane records of a raster whose colorFormat is set; 13 for a
// format without planes or a plane size above CoreHeapMaxAlloc. The caller sets
// planeCount. data is an array of one pointer per plane, or null.
DLStatus DLRasterSetPlanes(DLRaster* raster, int32_t width, int32_t height, int32_t rowBytes,
                           void* const* data);

// Answers to the format queries (kinds 7, 9 and 10).
DLStatus DLQueryFormat(DLColorFormat colorFormat, int32_t kind, void* record);
DLStatus DLQueryFormatContone(DLDevice* device, int32_t kind, void* record);
