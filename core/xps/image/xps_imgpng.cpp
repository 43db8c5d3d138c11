// PNG image parts through libpng, streamed row by row (interlaced images are
// read whole). Library errors come back to a recovery point of ours; all of
// libpng's memory, zlib's included, comes from the memory context.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "core/xps/image/xps_imagedecode.h"

namespace {

// Turns a PNG part into 8-bit grey or RGB rows, with alpha delivered in a row of its own. Set-up
// checks the signature, creates the libpng structs, fixes the output layout and allocates buffers;
// only then are the row and finish callbacks installed on the image. This state hangs from
// image->decoderPrivate and is also the pointer libpng hands to the error, memory and read
// callbacks. Interlaced images are decoded during set-up, so later row calls just pick a pointer,
// while other images decode one row per call.
struct XPSPNGImagePrivate {
  png_structp png;
  png_infop info;
  XPSDecodedImage* image;
  int interlaced;
  uint32_t nextRow;
  size_t rowBytes;
  uint8_t* rows;        // one row, or the row-pointer table followed by every row
  uint8_t* converted;   // colour samples of a row with alpha
  uint8_t* alpha;
};

[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  auto* p = static_cast<XPSPNGImagePrivate*>(png_get_error_ptr(png));
  XPS_IMAGE_REPORT(p->image, XPS_E_PNG, "libpng error: \"%s\"", message);
  // Lands in the setjmp of PngSetup or PngReadRow, whichever armed the buffer last; libpng does
  // not allow an error handler to return.
  png_longjmp(png, 1);
}

void PngWarning(png_structp png, png_const_charp message) {
  auto* p = static_cast<XPSPNGImagePrivate*>(png_get_error_ptr(png));
  XPS_IMAGE_REPORT(p->image, XPS_WARNING, "Internal 'libpng' warning '%s'", message);
}

png_voidp PngAlloc(png_structp png, png_alloc_size_t size) {
  auto* p = static_cast<XPSPNGImagePrivate*>(png_get_mem_ptr(png));
  if (size == 0 || size > CoreHeapMaxAlloc()) return nullptr;
  return CoreHeapAlloc(p->image->job->memoryContext, size, PM_CLASS_DISPLAY, PM_HERE);
}

void PngFree(png_structp, png_voidp block) {
  if (block) CoreHeapFree(block);
}

void PngRead(png_structp png, png_bytep data, size_t length) {
  auto* p = static_cast<XPSPNGImagePrivate*>(png_get_io_ptr(png));
  size_t done = 0;
  while (done < length) {
    // The stream takes 32-bit lengths, so one request is capped at 1 GiB and the loop collects the
    // rest, as it does after a short read.
    const uint32_t want = length - done > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length - done);
    const uint32_t got = XPSImageStreamRead(p->image->stream, data + done, want);
    if (got == 0) png_error(png, "Read Error");
    done += got;
  }
}

// Works from any stage of set-up and may run twice: after PngFailed, XPSImagePngDecode calls it
// again and finds decoderPrivate null.
void PngFinish(XPSDecodedImage* image) {
  auto* p = static_cast<XPSPNGImagePrivate*>(image->decoderPrivate);
  if (p) {
    if (p->png) png_destroy_read_struct(&p->png, p->info ? &p->info : nullptr, nullptr);
    XPSImageFree(p->rows);
    XPSImageFree(p->converted);
    XPSImageFree(p->alpha);
    XPSImageFree(p);
  }
  image->decoderPrivate = nullptr;
  // Both row pointers point into the buffers just freed, so they must not outlive them.
  image->row = nullptr;
  image->alphaRow = nullptr;
}

// A library error: reported, the decoder finished, the stream's request
// position back at its mark.
int32_t PngFailed(XPSDecodedImage* image) {
  XPS_IMAGE_REPORT(image, XPS_E_PNG, "libpng longjmp(): \"%s\"", image->imageName ? image->imageName : "");
  PngFinish(image);
  XPSInputStreamConsume(image->stream, XPS_CONSUME_REWIND);
  return XPS_E_PNG;
}

// With three components the stride is 4: pixel 2 takes bytes 8 to 10 into converted[6] to [8] and
// byte 11 into alpha[2].
void SplitAlpha(XPSPNGImagePrivate* p, const uint8_t* row) {
  XPSDecodedImage* image = p->image;
  const size_t comps = image->components;
  const size_t stride = comps + 1;
  for (size_t x = 0; x < image->width; ++x) {
    for (size_t c = 0; c < comps; ++c) p->converted[x * comps + c] = row[x * stride + c];
    p->alpha[x] = row[x * stride + comps];
  }
  image->row = p->converted;
  image->alphaRow = p->alpha;
}

// The part of a row request that may meet a library error.
int32_t PngNextRow(XPSPNGImagePrivate* p) {
  XPSDecodedImage* image = p->image;
  uint8_t* row;
  if (p->interlaced) {
    // The row was decoded during set-up; its address comes from the pointer table at the start of
    // the block.
    row = reinterpret_cast<uint8_t**>(p->rows)[p->nextRow];
  } else {
    png_read_row(p->png, p->rows, nullptr);
    row = p->rows;
  }
  p->nextRow++;
  if (image->hasAlpha)
    SplitAlpha(p, row);
  else
    image->row = row;
  return XPS_OK;
}

int32_t PngReadRow(XPSDecodedImage* image) {
  auto* p = static_cast<XPSPNGImagePrivate*>(image->decoderPrivate);
  // After a library error the private state is gone, so further row requests end here.
  if (!p || !p->png) return XPS_E_INTERNAL;
  if (p->nextRow >= image->height) return XPS_END_OF_DATA;
  // Armed anew on each call, because the frame that held the previous recovery point has returned
  // and must not be jumped into.
  if (setjmp(png_jmpbuf(p->png))) return PngFailed(image);
  return PngNextRow(p);
}

// Set-up after the recovery point: everything that may meet a library error.
// Plain C only here: a library error leaves this frame by longjmp.
int32_t PngSetupBody(XPSPNGImagePrivate* p) {
  XPSDecodedImage* image = p->image;
  png_structp png = p->png;
  png_infop info = p->info;
  // Chunks with a wrong checksum, critical or ancillary, are used without a warning.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_read_fn(png, p, PngRead);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
  image->width = width;
  image->height = height;
  p->interlaced = interlace != PNG_INTERLACE_NONE;
  // Pixels per metre to dots per inch, rounded: 11811 * 0.0254 + 0.5 is 300.4994, stored as 300. A
  // missing density gives 0, and the cap below keeps the value within 16 bits.
  const double xdpi = png_get_x_pixels_per_meter(png, info) * 0.0254 + 0.5;
  const double ydpi = png_get_y_pixels_per_meter(png, info) * 0.0254 + 0.5;
  image->xResolution = static_cast<uint16_t>(xdpi > 65535 ? 65535 : xdpi);
  image->yResolution = static_cast<uint16_t>(ydpi > 65535 ? 65535 : ydpi);

  int32_t result = XPS_OK;
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
      image->components = 1;
      if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      break;
    case PNG_COLOR_TYPE_RGB:
      image->components = 3;
      break;
    case PNG_COLOR_TYPE_PALETTE:
      image->components = 3;
      png_set_palette_to_rgb(png);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      image->components = 1;
      image->hasAlpha = 1;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      image->components = 3;
      image->hasAlpha = 1;
      break;
    default:
      result = XPS_E_DATA_VALUE;
      break;
  }
  image->bitsPerComponent = 8;
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p key = nullptr;
    // A palette's tRNS holds alpha values per entry rather than one key colour, so it is left as
    // it is; 16-bit images keep their full key.
    if (depth < 16 && colourType != PNG_COLOR_TYPE_PALETTE &&
        png_get_tRNS(png, info, &transAlpha, &transCount, &key) && key) {
      // The key is compared by its low byte only.
      png_color_16 copy = *key;
      copy.red &= 0xFF;
      copy.green &= 0xFF;
      copy.blue &= 0xFF;
      copy.gray &= 0xFF;
      png_set_tRNS(png, info, nullptr, transCount, &copy);
    }
    png_set_tRNS_to_alpha(png);
    // Transparency adds a channel although the colour type has none, so a plain RGB image becomes
    // three components plus alpha.
    image->hasAlpha = 1;
  }
  if (depth == 16) png_set_strip_16(png);
  if (p->interlaced) png_set_interlace_handling(png);
  // Must follow all the transformation requests and precede the size queries, which then describe
  // the converted rows instead of those in the file.
  png_read_update_info(png, info);
  if (result != XPS_OK) return result;

  p->rowBytes = png_get_rowbytes(png, info);
  // Checks that libpng's output matches the layout SplitAlpha and the row's reader rely on: RGB
  // with alpha needs 4 channels and, at width 100, at least 400 bytes a row. The sum is 64-bit so
  // that a large width cannot wrap it.
  const uint64_t pixelBytes = uint64_t{image->components} + (image->hasAlpha ? 1 : 0);
  if (png_get_channels(png, info) != pixelBytes || png_get_bit_depth(png, info) != 8 ||
      p->rowBytes < pixelBytes * width)
    return XPS_E_DATA_VALUE;
  if (image->hasAlpha) {
    p->converted = static_cast<uint8_t*>(XPSImageAlloc(image, uint64_t{image->components} * width));
    p->alpha = static_cast<uint8_t*>(XPSImageAlloc(image, width));
    if (!p->converted || !p->alpha) return XPS_E_MEMORY;
  }
  // Interlaced images need all rows at once plus 8 bytes per row for the pointer table: 10 rows of
  // 400 bytes take 4080. Otherwise one row is enough.
  const uint64_t bytes = p->interlaced ? uint64_t{height} * (p->rowBytes + 8) : p->rowBytes;
  p->rows = static_cast<uint8_t*>(XPSImageAlloc(image, bytes));
  if (!p->rows) {
    XPS_IMAGE_REPORT(image, XPS_E_MEMORY, "Unable to allocate memory for  \"row pointers\" for %s",
                     image->imageName ? image->imageName : "");
    return XPS_E_MEMORY;
  }
  if (p->interlaced) {
    auto** table = reinterpret_cast<uint8_t**>(p->rows);
    // The samples start right behind the table; with 8-byte pointers and 10 rows of 400 bytes, row
    // 3 lies at 80 + 1200 = 1280.
    uint8_t* first = p->rows + size_t{height} * sizeof(uint8_t*);
    for (uint32_t y = 0; y < height; ++y) table[y] = first + size_t{y} * p->rowBytes;
    // Runs all the interlace passes, so damaged image data fails set-up here instead of a later
    // row request.
    png_read_image(png, table);
  }
  return XPS_OK;
}

int32_t PngSetup(XPSDecodedImage* image) {
  const uint8_t* first = nullptr;
  uint32_t available = 0;
  if (int32_t rc = XPSInputStreamRequest(image->stream, &first, &available)) {
    XPS_IMAGE_REPORT(image, rc, "Unable to read image %s header to check if PNG",
                     image->imageName ? image->imageName : "");
    return rc;
  }
  XPSInputStreamConsume(image->stream, XPS_CONSUME_REWIND);
  uint8_t signature[4];
  const uint32_t n = XPSImageStreamPeek(image->stream, signature, 4);
  if (n == 0) return XPS_E_PNG;
  // Fewer than four bytes, or bytes that differ from the PNG signature, give XPS_SPECIAL; an empty
  // stream has already given XPS_E_PNG.
  if (png_sig_cmp(signature, 0, n < 4 ? n : 4) != 0 || n < 4) return XPS_SPECIAL;

  auto* p = static_cast<XPSPNGImagePrivate*>(XPSImageAlloc(image, sizeof(XPSPNGImagePrivate)));
  if (!p) {
    XPS_IMAGE_REPORT(image, XPS_E_MEMORY, "Unable allocate XPSPNGImagePrivate structure for %s",
                     image->imageName ? image->imageName : "");
    return XPS_E_MEMORY;
  }
  // Attached before anything else can fail, so that PngFinish can release whatever set-up has
  // built. It reads rows, converted and alpha as well, so these must start out null.
  image->decoderPrivate = p;
  // Must precede the creation of the read struct, since PngAlloc and the message handlers reach
  // the memory context and reporting through it.
  p->image = image;
  p->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, p, PngError, PngWarning, p, PngAlloc, PngFree);
  if (!p->png) {
    XPS_IMAGE_REPORT(image, XPS_E_MEMORY, "Unable create PNG \"read_struct\" for %s",
                     image->imageName ? image->imageName : "");
    return XPS_E_MEMORY;
  }
  p->info = png_create_info_struct(p->png);
  if (!p->info) {
    XPS_IMAGE_REPORT(image, XPS_E_MEMORY, "Unable create PNG \"info_struct\" for %s",
                     image->imageName ? image->imageName : "");
    return XPS_E_MEMORY;
  }
  // Neither image nor p changes after this point, so both still hold their values when a library
  // error returns here. The work sits in PngSetupBody to keep changing locals out of this frame.
  if (setjmp(png_jmpbuf(p->png))) return PngFailed(image);
  return PngSetupBody(p);
}

}  // namespace

int32_t XPSImagePngDecode(XPSDecodedImage* image) {
  // Cleared first, so a failed decode leaves no callbacks behind.
  image->readRow = nullptr;
  image->finish = nullptr;
  const int32_t rc = PngSetup(image);
  if (rc != XPS_OK) {
    PngFinish(image);
    return rc;
  }
  image->readRow = PngReadRow;
  image->finish = PngFinish;
  return XPS_OK;
}
