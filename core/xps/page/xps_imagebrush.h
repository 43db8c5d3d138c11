// The image brush: the ImageSource value, the ImageBrush element and its
// brush resource, the draw callback that decodes the image part and hands
// its rows to the image front end, and the row cache of tiled brushes.
#pragma once

#include <cstdint>

#include "core/state/imgrec.h"
#include "core/xps/image/xps_imagedecode.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/page/xps_brush.h"

struct XPSParser;
struct XPSElementRecord;
struct XPSMtrix;
struct RMInfo;

// The parsed ImageSource value, laid over the attribute slot: the colour
// profile part (or NULL) and the image part, both owned names.
struct XPSImageSource {
  char* profile;
  char* image;
};
static_assert(sizeof(XPSImageSource) <= sizeof(XPSImageSourceValue), "fits the generated slot");

int32_t XPSParseImageSource(XPSParser* parser, const char* value, void* field);
int32_t XPSFreeImageSource(XPSParser* parser, void* field);

// A decoder entry: 0 set up, 1 not its format, else a result code.
typedef int32_t (*XPSImageDecodeFn)(XPSDecodedImage* image);

// The row cache of a tiled brush.
struct XPSImageRowCache {
  XPSImageReadRowFn decoderReadRow;  // the decoder's own operations while the cache fills
  XPSImageFinishFn decoderFinish;
  int32_t cached;    // every row is in the cache
  int32_t disabled;  // no cache for this brush
  uint8_t* base;     // colour rows
  uint8_t* alphaBase;
  uint8_t* cursor;
  uint8_t* alphaCursor;
  uint32_t rows;  // rows cached
  uint64_t rowBytes;
  uint64_t alphaRowBytes;
  int32_t delivered;  // a row was asked for since the last rewind
  // The embedded profile kept for the tiles drawn from the cache.
  uint8_t* profile;
  uint32_t profileSize;
};

struct XPSImageBrush {
  XPSBrush brush;  // brush kind 1
  XPSMtrix* transform;
  double viewbox[4];   // x, y, width, height
  double viewport[4];  // x, y, width, height
  int32_t tileMode;
  char* profileName;
  // The image part, its stream and the decoded image (the decoders' side).
  XPSDecodedImage image;
  XPSImageRowCache cache;
  // Device clip box (pixels) and the clipped-out word (3 when the image
  // misses the clip).
  int32_t clipX0, clipY0, clipX1, clipY1;
  int32_t clippedOut;
  int32_t rowsHeld;  // rows held in the current band
  int32_t bandStart;
  int32_t bandRows;  // rows per band n
  int32_t ringRows;  // rows allocated in the rings
  // The colour context of the draw and the codes of the image's source space
  // and of the display-list space selected for it.
  RMInfo* colorContext;
  int32_t sourceSpaceCode;
  int32_t dlSpaceCode;
  IMGImageDesc desc;
  uint8_t** pixarray_base;    // 2 x n colour-row pointers, the second half repeating the first
  uint8_t** SMpixarray_base;  // the same for alpha rows, or NULL
};

int32_t XPSImageBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
int32_t XPSImageBrush_TransformAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
void XPSImageBrushDestroy(void* object, void*, void*, void*);

// The brush's draw callback (one call per painted tile) and set-colour callback.
PDIStatus XPSImageBrushDraw(PDIState* state, RMInfo* colorContext, void* data, RMInfo* solidContext);
PDIStatus XPSImageBrushSetColor(PDIState* state, const RMColorSpec* colour);

// Chooses and opens the decoder of the image part: 0 set up, 20 when no
// decoder took it, or the decoder's code.
int32_t XPSImageChooseDecoder(XPSImageBrush* brush);
// The decoder entries in the order they are tried, replaceable by tests.
struct XPSImageDecoderTable {
  const char* contentType;
  XPSImageDecodeFn decode;
};
extern XPSImageDecoderTable XPSImageDecoders[4];

// Per draw: decoder (unless cached), cache, clip box, placement, colour and
// the front end's set-up. 0, 3 nothing to draw, or an XPS code.
int32_t image_setup(PDIState* state, XPSImageBrush* brush);
int32_t setup_image_colorinfo(PDIState* state, XPSImageBrush* brush);
int32_t XPSSetupEmbeddedProfileAccess(XPSJob* job, RMInfo* context, int32_t objectType, XPSImageBrush* brush);

// Rows and bands (xps_imagerows.cpp).
void XPSImageCacheSetup(XPSImageBrush* brush);
void XPSImageCacheFree(XPSImageBrush* brush);
// A cached brush's kept profile, copied back for the colour set-up.
void XPSImageCacheRestoreProfile(XPSImageBrush* brush);
int32_t XPSImageDrawRows(PDIState* state, XPSImageBrush* brush);
void XPSImageClose(PDIState* state, XPSImageBrush* brush);
// The raster emitter the front end calls for filled spans: 1 done, 0 device failure.
int32_t XPSImageEmitRasters(PDIState* state, IMGImageDesc* image, IMGSpan* span, int32_t followChain);
// The cache's limit per brush.
constexpr uint64_t XPS_IMAGE_CACHE_LIMIT = 0x800000;
