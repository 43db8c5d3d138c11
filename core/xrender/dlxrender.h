// The transparency renderers: display-list devices that composite every fill,
// span by span, into a contone buffer (an interleaved colour plane, an 8-bit
// alpha plane and, optionally, an 8-bit shape plane) instead of writing
// device planes. Page bands with transparency, transparency groups (child
// renderers), pattern cells and gradient ramps are drawn through them.
//
// Members, one template over the component count and type: DLXRender1c8
// (grey, K), DLXRender3c8 (RGB, CMY), DLXRender4c8 (CMYK, four additive) and
// DLXRender3c16 (three 16-bit components, 0..65535); the factory
// DLXRenderCreate (core/xrender/dlxcreate.cpp) picks one by the blending space.
//
// Files: dlxframe (record, slots, create and destroy, clip stack, state
// operations), dlxspan (opacity spans), dlxcomposite (compositing routines),
// dlxsource (colour sources), dlxfill (fills), dlxgroup (groups, flattening),
// dlxblend (blend modes and the members' SetBlendMode).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dl/dl.h"
#include "core/xrender/dlxblend.h"
#include "core/xrender/dlxcomposite.h"
#include "core/xrender/dlxspan.h"

struct PDIState;
struct DLXRender;
// Colour source: position on pixel x0 of row y (x1 the span's last pixel).
typedef void (*DLXSourceSeekFn)(DLXRender* renderer, int32_t y, int32_t x0, int32_t x1);
// Colour source: produce the current span's colour, set colorPointer, move to
// the next row; answers the colour-source index (0 constant, 5 colour row).
typedef int32_t (*DLXSourceRowFn)(DLXRender* renderer);

// Plane order of the renderer's own raster.
constexpr int32_t DLX_COLOR_PLANE = 0;
constexpr int32_t DLX_ALPHA_PLANE = 1;
constexpr int32_t DLX_SHAPE_PLANE = 2;

// The record of a colour member. Two header fields carry renderer state:
// device.clipTop is the current (intersected) clip, device.colorSpace holds
// sourceSpace (one reference; null at creation).
struct DLXRender {
  DLDevice device;
  int32_t ownsPlanes;           // 1: destroy frees the buffers of the planes
  // The buffer seen as an image (count 1, no destroy, upright, unscaled); its
  // raster is the buffer's descriptor with the planes as colour, alpha,
  // shape. DLEndGroup hands it to the parent's DLFillRaster.
  DLImage image;
  DLRasterPlane imageMorePlanes[2];  // planes 1 and 2 of image.raster
  int32_t knockout;             // group knockout flag, fixed at creation
  DLDevice* parent;             // the renderer that opened the group; no reference
  DLRaster* backdrop;           // the parent's raster of a non-isolated group; not owned
  int32_t backdropWidth;        // pixels per row of the backdrop planes
  uint8_t* backdropColor;       // backdrop colour pixel at the renderer's x, y
  uint8_t* backdropAlpha;       // backdrop alpha byte at the renderer's x, y
  uint8_t* colorRow;            // colour-row buffer behind the record
  const DLXCompositeFn* compositeRow;  // current row of the member's table
  DLXBlendFn blendFn;           // null: normal
  // Compositing call context.
  const uint8_t* colorPointer;  // source colour: one pixel, or spanLength pixels
  int32_t spanOffset;           // pixel index of the span's first pixel in the planes
  int32_t backdropOffset;       // the same pixel in the backdrop planes
  int32_t spanLength;           // pixels in the span
  int32_t subtractive;          // 1 for a subtractive colour plane
  DLColorFormat sourceFormat;   // format of sourceSpace, else of groupSpace
  DLColorSpace* groupSpace;     // blending space; one reference
  DLColorSpace* rasterSpace;    // space of the child group open or just ended; no reference
  RMData* halftone;             // one reference
  int32_t objectType;
  int32_t box[4];               // x0, y0, x1, y1 inclusive: raster box within the top clip's box
  int32_t clipDepth;            // clips pushed and not popped
  DLXAlphaSpan alphaSpan;
  DLBrushTile* pattern;         // current pattern cell; one reference
  DLRaster* patternRaster;      // raster the pattern is drawn from
  DLDevice* patternRenderer;    // nested renderer the cell was rendered by; owned
  int32_t sameSpace;            // 1 when sourceSpace needs no conversion into groupSpace
  DLXSourceSeekFn sourceSeek;
  DLXSourceRowFn sourceRow;
  // Colour-source values.
  uint8_t color[8];             // constant colour in the group's format; a ramp's base colour in the source format
  uint8_t sourceColor[16];      // the colour bytes of the last DLSetColor, as given
  int32_t rampStepX[4];         // 16.16 change per pixel to the right, per source component
  int32_t rampStepY[4];         // 16.16 change per row down
  int32_t rampOrigin[2];        // x, y where the ramp has its base colour
  int64_t rampValue[4];         // 16.16 values at the first pixel of the next row (16-bit sources need 64 bits)
  int32_t patternRowBytes;      // bytes of one row of the pattern raster's colour plane
  const uint8_t* patternRowPointer;  // start of the current tile row
  int32_t patternPhase;         // byte offset of the span's first pixel in that row
  uint8_t background[8];        // flattening background latched by DLFillPage
};
static_assert(offsetof(DLXRender, imageMorePlanes) == offsetof(DLXRender, image) + sizeof(DLImage),
              "the image's raster runs on into the further plane records");

// The renderer's own raster (colour, alpha and, when present, shape planes).
inline DLRaster* DLXRenderRaster(DLXRender* x) { return &x->image.raster; }
inline DLRasterPlane* DLXRenderPlane(DLXRender* x, int32_t plane) { return &DLXRenderRaster(x)->planes[plane]; }
inline uint8_t* DLXRenderColor(DLXRender* x) { return static_cast<uint8_t*>(DLXRenderPlane(x, DLX_COLOR_PLANE)->data); }
inline uint8_t* DLXRenderAlpha(DLXRender* x) { return static_cast<uint8_t*>(DLXRenderPlane(x, DLX_ALPHA_PLANE)->data); }
// Null when the renderer has no shape plane.
inline uint8_t* DLXRenderShape(DLXRender* x) {
  return DLXRenderRaster(x)->planeCount > 2 ? static_cast<uint8_t*>(DLXRenderPlane(x, DLX_SHAPE_PLANE)->data) : nullptr;
}
inline DLColorSpace* DLXRenderSourceSpace(DLXRender* x) {
  return reinterpret_cast<DLColorSpace*>(x->device.colorSpace);
}
inline DLXRender* DLXRenderOf(DLDevice* d) { return reinterpret_cast<DLXRender*>(d); }

// ---------------------------------------------------------------------------
// Frame (dlxframe.cpp)

// The colour member for groupSpace (8 bits with 1, 3 or 4 components, 16 bits
// with 3) over raster, or null; what the factory does for every space but none.
DLDevice* DLXRenderColorCreate(PDIState* owner, DLRaster* raster, DLColorSpace* groupSpace, DLDevice* parent,
                               DLRaster* backdrop, int32_t knockout, int32_t ownsPlanes, PMContext* memory);

// What a member hands the record set-up every member shares.
struct DLXMember {
  DLDeviceType type;
  const char* file;  // the allocation tag
  CoreDestroyProc destroy;
  const DLDeviceSlots* slots;
  const DLXCompositeTable* table;
};

// True when the raster's box lies within the backdrop's.
bool DLXRenderWithinBackdrop(const DLRaster* raster, const DLRaster* backdrop);

// The zeroed record with `rows` bytes after it for the member's rows: its
// device over the raster's format with the member's destroy routine, type
// and slots; the raster's box (the member puts in the planes); the links to
// parent and backdrop and the compositing row they select; the box; the
// constant colour source. Null without memory.
DLXRender* DLXRenderNewRecord(PDIState* owner, const DLRaster* raster, size_t rows, PMContext* memory,
                              const DLXMember& member, DLDevice* parent, DLRaster* backdrop, int32_t knockout,
                              int32_t ownsPlanes);

// Destroy's part every member shares: the span generator's references, the
// clip levels left (after the warning, which takes the count), the planes
// the renderer owns.
void DLXRenderUnwind(DLXRender* renderer, const char* warning);

// A group's buffer (dlxgroup.cpp): the renderer's box within the group's,
// `planes` planes of the kinds given, plane i of bytes[i] bytes a pixel in
// rows without a gap, allocated. Null with *empty set when the boxes do not
// meet; null when a size overflows or memory fails, with nothing kept.
DLRaster* DLXRenderGroupRaster(DLXRender* renderer, const DLGroupParams* params, DLColorFormat format, int planes,
                               const DLPlaneKind* kinds, const int32_t* bytes, bool* empty);
// Frees a group buffer's planes and descriptor (a child that failed).
void DLXRenderFreeGroupRaster(DLRaster* raster);

// Shared state operations of the colour members' slots.
DLStatus DLXRenderSetPatternOrigin(DLDevice* device, int32_t x, int32_t y);
DLStatus DLXRenderSetScreens(DLDevice* device, int32_t count, DLScreen** screens);
DLStatus DLXRenderPushClip(DLDevice* device, DLClip* clip);
DLStatus DLXRenderPopClip(DLDevice* device);
DLStatus DLXRenderSetObjectType(DLDevice* device, int32_t type, uint8_t flag);
DLStatus DLXRenderSetColorSpace(DLDevice* device, DLColorSpace* space);
DLStatus DLXRenderSetHalftone(DLDevice* device, RMData* halftone);
DLStatus DLXRenderSetAlpha(DLDevice* device, uint8_t alpha);
DLStatus DLXRenderSetOpacityMask(DLDevice* device, DLOpacityMask** masks, int32_t count, uint8_t outside);
DLStatus DLXRenderSetKnockout(DLDevice* device, int32_t value);
DLStatus DLXRenderQuery(DLDevice* device, int32_t kind, void* answer, void* extra);
DLStatus DLXRenderGetRaster(DLDevice* device, DLRaster* raster);

// ---------------------------------------------------------------------------
// Colour sources shared by every member (dlxsource.cpp)

void DLXRenderConstantSource(DLXRender* renderer, int32_t y, int32_t x0, int32_t x1);
int32_t DLXRenderConstantRow(DLXRender* renderer);  // answers 0
void DLXRenderRampSetup1x8(DLXRender* renderer, int32_t y, int32_t x0, int32_t x1);
void DLXRenderRampSetup3x8(DLXRender* renderer, int32_t y, int32_t x0, int32_t x1);
void DLXRenderRampSetup4x8(DLXRender* renderer, int32_t y, int32_t x0, int32_t x1);
void DLXRenderRampSetup1x16(DLXRender* renderer, int32_t y, int32_t x0, int32_t x1);
void DLXRenderRampSetup3x16(DLXRender* renderer, int32_t y, int32_t x0, int32_t x1);
void DLXRenderRampSetup4x16(DLXRender* renderer, int32_t y, int32_t x0, int32_t x1);
int32_t DLXRenderRampRowConvert1(DLXRender* renderer);
int32_t DLXRenderRampRowConvert3(DLXRender* renderer);
int32_t DLXRenderRampRowConvert4(DLXRender* renderer);

// ---------------------------------------------------------------------------
// Fills shared by every member (dlxfill.cpp)

DLStatus DLXRenderFillSpan(DLDevice* device, int32_t y, int32_t x0, int32_t x1);
DLStatus DLXRenderFillRect(DLDevice* device, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
DLStatus DLXRenderFillTrapezoids(DLDevice* device, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0,
                                 int32_t dx1, const uint8_t* leftCarry, const uint8_t* rightCarry);

// ---------------------------------------------------------------------------
// Member routines. Each member (1c8, 3c8, 4c8, 3c16) has its own of each, named
// after the member: DLXRender3c8SetColor, DLXRender1c8EndGroup, ...

#define DLX_MEMBER_DECLARATIONS(M)                                                                               \
  /* dlxframe.cpp */                                                                                             \
  DLDevice* DLXRender##M##Create(PDIState* owner, DLRaster* raster, DLColorSpace* groupSpace, DLDevice* parent, \
                                 DLRaster* backdrop, int32_t knockout, int32_t ownsPlanes, PMContext* memory);   \
  void DLXRender##M##Destroy(void* device, void*, void*, void*);                                                 \
  DLStatus DLXRender##M##SetBlendMode(DLDevice* device, uint8_t mode);                                           \
  /* dlxsource.cpp */                                                                                            \
  DLStatus DLXRender##M##SetColor(DLDevice* device, const uint8_t* colour);                                      \
  DLStatus DLXRender##M##SetColorKeepPattern(DLDevice* device, const uint8_t* colour);                           \
  DLStatus DLXRender##M##SetColorRamp(DLDevice* device, int32_t x, int32_t y, const int32_t* stepX,              \
                                      const int32_t* stepY, const uint8_t* base);                                \
  DLStatus DLXRender##M##SetPattern(DLDevice* device, DLBrushTile* cell);                                        \
  void DLXRender##M##ReleasePattern(DLXRender* renderer);                                                        \
  int32_t DLXRender##M##RampRow(DLXRender* renderer);                                                            \
  void DLXRender##M##PatternSeek(DLXRender* renderer, int32_t y, int32_t x0, int32_t x1);                        \
  int32_t DLXRender##M##PatternRow(DLXRender* renderer);                                                         \
  /* dlxfill.cpp */                                                                                              \
  DLStatus DLXRender##M##FillMask(DLDevice* device, DLBitmap* bitmap, int32_t x, int32_t y);                     \
  DLStatus DLXRender##M##FillRaster(DLDevice* device, DLImage* image);                                           \
  /* dlxgroup.cpp */                                                                                             \
  DLDevice* DLXRender##M##BeginGroup(DLDevice* device, const DLGroupParams* params);                             \
  DLDevice* DLXRender##M##EndGroup(DLDevice* device);                                                            \
  DLStatus DLXRender##M##FillPage(DLDevice* device);                                                             \
  DLStatus DLXRender##M##EndPage(DLDevice* device);

DLX_MEMBER_DECLARATIONS(1c8)
DLX_MEMBER_DECLARATIONS(3c8)
DLX_MEMBER_DECLARATIONS(4c8)
DLX_MEMBER_DECLARATIONS(3c16)

// ---------------------------------------------------------------------------
// The alpha-only member, DLXRenderAlpha (dlxalpha.cpp): the record above with
// its colour fields left empty; its raster holds the alpha plane and, when
// present, the shape plane, in that order. The factory makes it for no
// colour space. Its state operations, span, rectangle and trapezoid fills are
// the shared ones; masks and rasters are filled by dlxfill.cpp's template
// without colour.

constexpr int32_t DLXA_ALPHA_PLANE = 0;
constexpr int32_t DLXA_SHAPE_PLANE = 1;

DLDevice* DLXRenderAlphaCreate(PDIState* owner, DLRaster* raster, DLDevice* parent, DLRaster* backdrop,
                               int32_t knockout, int32_t ownsPlanes, PMContext* memory);
void DLXRenderAlphaDestroy(void* device, void*, void*, void*);
// Four rows of 20 entries: entry e takes alpha form e mod 5; rows 0 and 2
// hold the same routines (15 in all).
const DLXCompositeTable& DLXRenderAlphaCompositeTable();
// The colour is ignored; the pattern is dropped.
DLStatus DLXRenderAlphaSetColor(DLDevice* device, const uint8_t* colour);
DLStatus DLXRenderAlphaSetColorRamp(DLDevice* device, int32_t x, int32_t y, const int32_t* stepX,
                                    const int32_t* stepY, const uint8_t* base);
DLStatus DLXRenderAlphaSetPattern(DLDevice* device, DLBrushTile* cell);
void DLXRenderAlphaReleasePattern(DLXRender* renderer);
DLStatus DLXRenderAlphaFillMask(DLDevice* device, DLBitmap* bitmap, int32_t x, int32_t y);
DLStatus DLXRenderAlphaFillRaster(DLDevice* device, DLImage* image);
DLDevice* DLXRenderAlphaBeginGroup(DLDevice* device, const DLGroupParams* params);
DLDevice* DLXRenderAlphaEndGroup(DLDevice* device);
// The colour members' own (the alpha member keeps no halftone: query 12
// answers none).
constexpr auto DLXRenderAlphaQuery = DLXRenderQuery;
constexpr auto DLXRenderAlphaGetRaster = DLXRenderGetRaster;
