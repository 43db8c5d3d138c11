// Decoding of image parts (TIFF, PNG, JPEG, HD Photo) for the image brush.
//
// Who fills what in XPSDecodedImage:
// - The image brush (owner) sets the inputs before calling a decoder: the
//   image part name, the colour-profile part name of ImageSource (or NULL), the
//   opened part handle and its data stream, the job, and `owner` (the brush
//   record, for the brush's own operations). It sets `clippedOut` to 3 when the
//   image box turned out to lie outside the clip before any row was read.
//   Part handle and stream stay the brush's (it releases them at close).
// - A decoder entry, when it answers 0, has filled the image fields (size,
//   resolution, components, bits, scRGB, alpha, `profileEmbedded`), its own
//   `decoderPrivate`/`workBuffer`, and installed `readRow` and `finish`.
//   An entry answering anything else has finished itself: nothing stays
//   allocated (`profileEmbedded` included) and the operations are NULL.
//   Answer 1 means "not my format"; the decoder then leaves `stream` at the
//   start of the part (it may put a fresh stream of the part in its place and
//   release the old one), so that the next decoder reads from the start.
// - `readRow` sets `row` (and `alphaRow` when `hasAlpha`) to the next row;
//   0 row ready, 2 end of data, any other result code ends the drawing.
//   The row cache may swap these two operations for its own.
// - `finish` frees everything the decoder allocated except `profileEmbedded`
//   and clears the decoder fields; it is safe on a half set-up decoder and
//   when called twice. `profileEmbedded` belongs to the brush once set: it
//   is allocated from the job's memory context (CoreHeapFree frees it).
//
// Rows are 8-bit samples, `components` per pixel, pixel-interleaved, or, with
// `bitsPerComponent` 1, packed 1-bit rows of (width + 7) / 8 bytes, most
// significant bit first, 1 = black (1-bit images have one component). Alpha
// rows are `width` bytes, 0 transparent to 255 opaque.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_stream.h"
#include "core/xps/xps_job.h"
#include "core/xps/xps_result.h"

struct XPSDecodedImage;

// 0 row ready (row/alphaRow set), 2 end of data, else a result code.
typedef int32_t (*XPSImageReadRowFn)(XPSDecodedImage* image);
// Frees the decoder's allocations; safe on a half set-up decoder.
typedef void (*XPSImageFinishFn)(XPSDecodedImage* image);

struct XPSDecodedImage {
  // ---- inputs, set by the brush ----
  const char* imageName;    // image part name: messages, libtiff's file name
  const char* profileName;  // ImageSource colour-profile part, or NULL
  XPSPart* part;            // size and open-stream operations
  XPSInputStream* stream;   // the part's opened data stream
  XPSJob* job;              // memory context and error log
  void* owner;              // the brush record embedding this one; decoders leave it alone
  int32_t clippedOut;       // 3 when drawing ended before any row was read

  // ---- image fields, set by the decoder ----
  uint32_t width;
  uint32_t height;
  uint16_t xResolution;  // dots per inch; 0 unknown (taken as 96)
  uint16_t yResolution;
  uint16_t components;        // 1 gray, 3 RGB, 4..8 CMYK and further inks
  uint16_t bitsPerComponent;  // of the source; 1 = packed 1-bit rows, else 8-bit rows
  uint8_t reserved;           // always 0
  uint8_t scRGB;              // samples came from linear float or fixed-point data
  uint8_t hasAlpha;
  uint8_t* row;       // current row, valid after a successful readRow
  uint8_t* alphaRow;  // current alpha row when hasAlpha
  uint8_t* profileEmbedded;  // ICC profile found in the file (memory context), or NULL
  uint32_t profileEmbeddedSize;

  // ---- decoder state ----
  void* decoderPrivate;
  void* workBuffer;
  XPSImageReadRowFn readRow;
  XPSImageFinishFn finish;
};

// Decoder entries: 0 set up, 1 not this format, else a result code.
int32_t XPSImageTiffDecode(XPSDecodedImage* image);
int32_t XPSImagePngDecode(XPSDecodedImage* image);
int32_t XPSImageWmpDecode(XPSDecodedImage* image);
int32_t XPSImageJpegDecode(XPSDecodedImage* image);

// Reads up to `count` bytes of the stream into `buffer` through repeated
// requests, consuming what it copies, and leaves the request position right
// after the bytes taken. Stops early when a request fails or ends the data.
// Returns the bytes copied.
uint32_t XPSImageStreamRead(XPSInputStream* stream, uint8_t* buffer, uint32_t count);

// The high byte of each 16-bit sample (native order) into an 8-bit row.
void XPSSamples16To8(const uint16_t* samples, uint8_t* out, size_t count);

// ---- for the decoders ----

// Zeroed block of the job's memory context (display class); NULL when it
// fails or the size is above CoreHeapMaxAlloc.
void* XPSImageAlloc(XPSDecodedImage* image, uint64_t size);
// Frees a block of XPSImageAlloc (NULL is fine) and clears the pointer.
template <typename T>
inline void XPSImageFree(T*& block) {
  if (block) CoreHeapFree(const_cast<void*>(static_cast<const void*>(block)));
  block = nullptr;
}
// Copies up to `count` of the stream's next bytes without taking them (the
// request position is rewound to the mark); returns the bytes copied.
uint32_t XPSImageStreamPeek(XPSInputStream* stream, uint8_t* buffer, uint32_t count);
// Replaces `stream` by a fresh stream of the part (the old one is released),
// for a decoder that read into the part and then found it is not its format.
void XPSImageRestartStream(XPSDecodedImage* image);
// Reports a message to the job's error log.
#define XPS_IMAGE_REPORT(image, code, ...) \
  XPSErrorReport((image)->job ? (image)->job->errorLog : nullptr, code, XPS_HERE, __VA_ARGS__)
