// The output device of the graphics layer: device modes and their devices,
// page geometry, host frame callbacks, colour formats, and the small
// operators that pass state and fills straight to the current device.
#pragma once

#include <cstdint>

#include "core/state/pdistate.h"

// Device modes of the device-state block.
enum : int32_t {
  PDI_MODE_NONE = 0,
  PDI_MODE_MASK = 1,    // one-bit mask raster over the caller's buffer
  PDI_MODE_PAGE = 2,    // banded page
  PDI_MODE_INSIDE = 4,  // insideness test
  PDI_MODE_HATCH = 5,
};

constexpr int32_t PDI_DEFAULT_BAND_HEIGHT = 128;

// Colour-space request bits: which of the three references to fill.
enum : int32_t {
  PDI_CS_FILL = 0x01,
  PDI_CS_BLEND = 0x08,
  PDI_CS_PAGE_ALT = 0x10,
  PDI_CS_PAGE = 0x20,
};

// A glyph as the font service delivers it. The leading DLBitmap lets the
// record itself travel to the device as the mask (share flag); its data
// (bitmap rows of 32-bit words, or an outline stream) follows the record.
struct PDIGlyph {
  DLBitmap bitmap;  // filled in when the record is handed over as the mask
  int32_t xOffset, yOffset;  // glyph origin to the bitmap's left and top edge
  int32_t rowBytes;          // the bitmap is rowBytes * 8 pixels wide
  int32_t rows;
  uint8_t type;  // PDI_GLYPH_*
};
static_assert(offsetof(PDIGlyph, xOffset) == sizeof(DLBitmap), "the bitmap header comes first");

enum : uint8_t {
  PDI_GLYPH_EMPTY = 1,
  PDI_GLYPH_BITMAP = 2,
  PDI_GLYPH_FIXED_NONZERO = 3,
  PDI_GLYPH_FLOAT_NONZERO = 4,
  PDI_GLYPH_FIXED_EVENODD = 7,
  PDI_GLYPH_FLOAT_EVENODD = 8,
};

// The inline data right behind the record.
inline uint8_t* PDIGlyphData(PDIGlyph* glyph) { return reinterpret_cast<uint8_t*>(glyph) + sizeof(PDIGlyph); }
inline const uint8_t* PDIGlyphData(const PDIGlyph* glyph) {
  return reinterpret_cast<const uint8_t*>(glyph) + sizeof(PDIGlyph);
}

// The host's frame filler: gets the 13-slot table to fill in; 0 refuses.
typedef int32_t (*PDIFrameFiller)(PDIState* state, PDIFrameCallbacks* callbacks);

// Page set-up.
PDIStatus PDIframedevice(PDIState* state, PDIFrameFiller filler);
PDIStatus PDIdimensions(PDIState* state, int32_t width, int32_t height, DLColorFormat format,
                        const PDIMatrix* defaultMatrix, void* buffer);
// 1 when a device now exists, 0 when none.
int32_t PDICreateDevice(PDIState* state);
void PDIEndDevice(PDIState* state, int32_t endFlag);
// The caller receives the page device's reference (also on failure).
PDIStatus PDIFinishPage(PDIState* state, DLDevice** outDevice, DLColorFormat* outFormat);
// Takes over the caller's reference to the device.
void PDISetDevice(PDIState* state, DLDevice* device, int32_t colorSpaceFlag);

// The device-state block and its save and restore around nested drawing.
PDIDeviceState* PDIGetDeviceStateBlock(PDIState* state);
PDIDeviceState* PDISaveDeviceState(PDIState* state);
void PDIRestoreDeviceState(PDIState* state, const PDIDeviceState* saved);

void PDIGetDefaultMatrix(PDIState* state, PDIMatrix* out);
void PDIGetResolution(PDIState* state, float* x, float* y);
void PDISetResolution(PDIState* state, float x, float y);
void PDISetTransparency(PDIState* state, int32_t enabled);
int32_t PDIGetTransparency(PDIState* state);
void PDISetPageColorFormat(PDIState* state, DLColorFormat format);
void PDISetColorFormat(PDIState* state, DLColorFormat format);
DLColorFormat PDIGetColorFormat(PDIState* state);

// State handed to the device.
PDIStatus PDIRsetCA(PDIState* state, float alpha);
float PDIRgetCA(PDIState* state);
// The group colour space carries the caller's reference.
PDIStatus PDIRbeginGroup(PDIState* state, int32_t x0, int32_t y0, int32_t x1, int32_t y1, DLColorSpace* space,
                         int32_t isolated, int32_t knockout);
DLDevice* PDIRendGroup(PDIState* state);
PDIStatus PDIRsetOpacityMask(PDIState* state, DLOpacityMask** masks, int32_t count, uint8_t flag);
PDIStatus PDIRsetColorSpace(PDIState* state, DLColorSpace* space);
PDIStatus PDIRsetHalftone(PDIState* state, RMData* halftone);
PDIStatus PDIQueryColorFormat(PDIState* state, DLQueryColorSpace* query);
PDIStatus PDIRerasepage(PDIState* state);

// Fills in device pixels, less the device origin (the Default form keeps the
// coordinates as given). Spans and rectangles are inclusive.
PDIStatus PDIDeviceFillSpan(PDIState* state, int32_t x0, int32_t y, int32_t x1);
PDIStatus PDIDeviceFillRect(PDIState* state, int32_t y0, int32_t y1, int32_t x0, int32_t x1);
int32_t PDIDeviceFillRectDefault(PDIState* state, int32_t y0, int32_t y1, int32_t x0, int32_t x1);
PDIStatus PDIDeviceFillMask(PDIState* state, PDIGlyph* glyph, int32_t x, int32_t y, int32_t share);
