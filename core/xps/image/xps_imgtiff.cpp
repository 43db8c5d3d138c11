// TIFF image parts through libtiff. The part is read whole into one buffer
// that libtiff reads through our client procedures; rows come one scanline
// at a time and are narrowed to 8-bit samples where needed.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/xps/image/xps_imagedecode.h"

namespace {

struct TiffPrivate {
  TIFF* tiff;
  XPSDecodedImage* image;
  uint8_t* file;  // the whole part
  uint64_t fileSize;
  uint64_t cursor;
  uint8_t* scanline;
  uint8_t* converted;  // the delivered row when it is not libtiff's scanline
  uint8_t* alpha;
  uint16_t planar;
  uint16_t photometric;
  uint16_t compression;
  uint16_t* red;
  uint16_t* green;
  uint16_t* blue;
  uint16_t bits;
  uint16_t samples;  // per pixel, extra samples included
  tmsize_t scanlineSize;
  uint32_t nextRow;
  int32_t mapShift;  // -1 until the colour map was looked at; 8 for 16-bit entries
  int errorFlag;
};

// ---- client procedures over the file buffer ----

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* p = static_cast<TiffPrivate*>(handle);
  if (size <= 0) return 0;
  const uint64_t n = std::min<uint64_t>(p->fileSize - p->cursor, static_cast<uint64_t>(size));
  std::memcpy(buffer, p->file + p->cursor, n);
  p->cursor += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }

// Only from the start or the cursor; a target outside the file leaves the
// cursor where it is.
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* p = static_cast<TiffPrivate*>(handle);
  uint64_t target;
  if (whence == SEEK_SET) {
    target = offset;
  } else if (whence == SEEK_CUR) {
    const int64_t delta = static_cast<int64_t>(offset);
    if (delta < 0 && static_cast<uint64_t>(-(delta + 1)) >= p->cursor) return static_cast<toff_t>(-1);
    target = p->cursor + static_cast<uint64_t>(delta);
  } else {
    return static_cast<toff_t>(-1);
  }
  if (target > p->fileSize) return static_cast<toff_t>(-1);
  p->cursor = target;
  return target;
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffPrivate*>(handle)->fileSize; }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

void TiffMessage(TiffPrivate* p, int32_t code, const char* prefix, const char* format, va_list args) {
  char text[XPS_ERROR_MESSAGE_SIZE];
  const char* name = p->image->imageName ? p->image->imageName : "";
  int n = std::snprintf(text, sizeof text, "TIFF image \"%s\": %s", name, prefix);
  if (n < 0 || size_t(n) >= sizeof text) n = 0;
  std::vsnprintf(text + n, sizeof text - size_t(n), format, args);
  XPS_IMAGE_REPORT(p->image, code, "%s", text);
}

int TiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* p = static_cast<TiffPrivate*>(user);
  TiffMessage(p, XPS_E_TIFF, "Error - ", format, args);
  p->errorFlag = 1;
  return 1;
}

int TiffWarning(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* p = static_cast<TiffPrivate*>(user);
  TiffMessage(p, XPS_E_UNDEFINED, "Warning - ", format, args);
  p->errorFlag = 0;
  return 1;
}

// ---- samples ----

// Sample i of a row of `Bits`-bit samples as an 8-bit value.
template <int Bits>
inline uint8_t Sample8(const uint8_t* line, size_t i) {
  if constexpr (Bits == 2) return static_cast<uint8_t>(((line[i >> 2] >> (6 - 2 * (i & 3))) & 3) * 85);
  if constexpr (Bits == 4) return static_cast<uint8_t>(((line[i >> 1] >> ((i & 1) ? 0 : 4)) & 15) * 17);
  if constexpr (Bits == 8) return line[i];
  if constexpr (Bits == 16) {
    uint16_t v;
    std::memcpy(&v, line + 2 * i, 2);
    return static_cast<uint8_t>(v >> 8);
  }
}

// Copies `count` samples, sample k of the line (k = first + i * step) to
// out[i * outStride].
template <int Bits>
void Spread(const uint8_t* line, size_t first, size_t step, size_t count, uint8_t* out, size_t outStride) {
  for (size_t i = 0; i < count; ++i) out[i * outStride] = Sample8<Bits>(line, first + i * step);
}

// False for a depth without 8-bit conversion.
bool SpreadAny(uint16_t bits, const uint8_t* line, size_t first, size_t step, size_t count, uint8_t* out,
               size_t outStride) {
  switch (bits) {
    case 2: Spread<2>(line, first, step, count, out, outStride); return true;
    case 4: Spread<4>(line, first, step, count, out, outStride); return true;
    case 8: Spread<8>(line, first, step, count, out, outStride); return true;
    case 16: Spread<16>(line, first, step, count, out, outStride); return true;
    default: return false;
  }
}

int32_t UnsupportedDepth(XPSDecodedImage* image, uint16_t bits) {
  XPS_IMAGE_REPORT(image, XPS_E_DATA_TYPE, "Unsupported image component bit-depth %d", bits);
  return XPS_E_DATA_TYPE;
}

int32_t ReadScanline(TiffPrivate* p, uint32_t y, uint16_t plane) {
  return TIFFReadScanline(p->tiff, p->scanline, y, plane) < 0 ? XPS_E_TIFF : XPS_OK;
}

int32_t PaletteRow(TiffPrivate* p, uint32_t y) {
  XPSDecodedImage* image = p->image;
  if (p->bits != 4 && p->bits != 8 && p->bits != 16) return XPS_E_DATA_TYPE;
  if (p->mapShift < 0) {
    // Maps written with 8-bit entries and maps with 16-bit entries end alike.
    const size_t entries = size_t{1} << p->bits;
    p->mapShift = 0;
    for (size_t i = 0; i < entries; ++i)
      if (p->red[i] > 255 || p->green[i] > 255 || p->blue[i] > 255) p->mapShift = 8;
  }
  if (int32_t rc = ReadScanline(p, y, 0)) return rc;
  uint8_t* out = p->converted;
  for (uint32_t x = 0; x < image->width; ++x) {
    size_t index;
    if (p->bits == 4) {
      index = (p->scanline[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    } else if (p->bits == 8) {
      index = p->scanline[x];
    } else {
      uint16_t v;
      std::memcpy(&v, p->scanline + 2 * size_t{x}, 2);
      index = v;
    }
    out[3 * size_t{x}] = static_cast<uint8_t>(p->red[index] >> p->mapShift);
    out[3 * size_t{x} + 1] = static_cast<uint8_t>(p->green[index] >> p->mapShift);
    out[3 * size_t{x} + 2] = static_cast<uint8_t>(p->blue[index] >> p->mapShift);
  }
  image->row = out;
  return XPS_OK;
}

// Samples in separate planes: each plane read on its own and interleaved.
int32_t PlanarRow(TiffPrivate* p, uint32_t y) {
  XPSDecodedImage* image = p->image;
  const size_t comps = image->components;
  const uint16_t planes = static_cast<uint16_t>(comps + (image->hasAlpha ? 1 : 0));
  for (uint16_t s = 0; s < planes; ++s) {
    if (int32_t rc = ReadScanline(p, y, s)) return rc;
    const bool isAlpha = s == comps;
    if (!SpreadAny(p->bits, p->scanline, 0, 1, image->width, isAlpha ? p->alpha : p->converted + s,
                   isAlpha ? 1 : comps))
      return UnsupportedDepth(image, p->bits);
  }
  image->row = p->converted;
  image->alphaRow = p->alpha;
  return XPS_OK;
}

int32_t ContiguousRow(TiffPrivate* p, uint32_t y) {
  XPSDecodedImage* image = p->image;
  const size_t comps = image->components;
  const size_t width = image->width;
  if (int32_t rc = ReadScanline(p, y, 0)) return rc;
  if (image->hasAlpha) {
    if (p->bits != 8 && p->bits != 16) return UnsupportedDepth(image, p->bits);
    for (size_t c = 0; c < comps; ++c) SpreadAny(p->bits, p->scanline, c, p->samples, width, p->converted + c, comps);
    SpreadAny(p->bits, p->scanline, comps, p->samples, width, p->alpha, 1);
    image->row = p->converted;
    image->alphaRow = p->alpha;
    return XPS_OK;
  }
  if (p->bits == 1 || p->bits == 8) {
    image->row = p->scanline;
    return XPS_OK;
  }
  if (!SpreadAny(p->bits, p->scanline, 0, 1, width * comps, p->converted, 1)) return UnsupportedDepth(image, p->bits);
  image->row = p->converted;
  return XPS_OK;
}

int32_t TiffReadRow(XPSDecodedImage* image) {
  auto* p = static_cast<TiffPrivate*>(image->decoderPrivate);
  if (!p || !p->tiff) return XPS_E_INTERNAL;
  if (p->nextRow >= image->height) return XPS_END_OF_DATA;
  const uint32_t y = p->nextRow++;
  p->errorFlag = 0;
  int32_t rc;
  if (p->photometric == PHOTOMETRIC_PALETTE)
    rc = PaletteRow(p, y);
  else if (p->planar == PLANARCONFIG_SEPARATE && p->samples > 1)
    rc = PlanarRow(p, y);
  else
    rc = ContiguousRow(p, y);
  if (rc == XPS_OK && p->errorFlag) rc = XPS_E_TIFF;
  if (rc != XPS_OK) return rc;
  // 0 means black for grey samples, 1 means black for 1-bit rows.
  size_t invert = 0;
  if (p->photometric == PHOTOMETRIC_MINISWHITE && p->bits > 1)
    invert = size_t{image->width} * image->components;
  else if (p->photometric == PHOTOMETRIC_MINISBLACK && p->bits == 1 && p->compression != COMPRESSION_CCITTRLE)
    invert = (size_t{image->width} + 7) / 8;
  for (size_t i = 0; i < invert; ++i) image->row[i] = static_cast<uint8_t>(~image->row[i]);
  return XPS_OK;
}

void TiffFinish(XPSDecodedImage* image) {
  auto* p = static_cast<TiffPrivate*>(image->decoderPrivate);
  if (p) {
    if (p->tiff) TIFFClose(p->tiff);
    XPSImageFree(p->file);
    XPSImageFree(p->converted);
    XPSImageFree(p->scanline);
    XPSImageFree(p->alpha);
    XPSImageFree(p);
  }
  image->decoderPrivate = nullptr;
  image->row = nullptr;
  image->alphaRow = nullptr;
}

const char* PartName(const XPSDecodedImage* image) { return image->imageName ? image->imageName : ""; }

uint64_t ReadUnsigned(const uint8_t* at, int bytes, bool bigEndian) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{at[bigEndian ? bytes - 1 - i : i]} << (8 * i);
  return v;
}

// The chain of image directories: one that links back to a directory before
// it would be read for ever by a reader that follows it, and is damage the
// first directory's image cannot be trusted past. Walked over the part's
// bytes, classic and BigTIFF; a link past the end ends the chain.
bool DirectoriesLoop(const uint8_t* file, uint64_t size) {
  if (size < 8) return false;
  const bool big = file[0] == 'M';
  const uint64_t version = ReadUnsigned(file + 2, 2, big);
  const int offsetBytes = version == 43 ? 8 : 4;
  const int countBytes = version == 43 ? 8 : 2;
  const int entryBytes = version == 43 ? 20 : 12;
  if (version == 43 && size < 16) return false;
  uint64_t at = ReadUnsigned(file + (version == 43 ? 8 : 4), offsetBytes, big);
  constexpr int kDirectoriesWalked = 1024;
  uint64_t seen[kDirectoriesWalked];
  for (int n = 0; n < kDirectoriesWalked && at != 0; ++n) {
    for (int k = 0; k < n; ++k)
      if (seen[k] == at) return true;
    seen[n] = at;
    if (at > size || size - at < uint64_t(countBytes)) return false;
    const uint64_t count = ReadUnsigned(file + at, countBytes, big);
    if (count > (size - at - countBytes) / entryBytes) return false;
    const uint64_t link = at + countBytes + count * entryBytes;
    if (size - link < uint64_t(offsetBytes)) return false;
    at = ReadUnsigned(file + link, offsetBytes, big);
  }
  return false;
}

// The strip (tile) offsets and byte counts of the first directory as the
// file holds them: libtiff quietly replaces counts it finds bogus (a strip
// of 2 GB in a small file) by its own estimate and draws on. Answers the
// first strip that runs past the part's end, or -1; the counts read go to
// *offset and *count.
int64_t RawStripPastEnd(const uint8_t* file, uint64_t size, uint64_t* offset, uint64_t* count) {
  if (size < 8) return -1;
  const bool big = file[0] == 'M';
  const bool wide = ReadUnsigned(file + 2, 2, big) == 43;
  if (wide && size < 16) return -1;
  const int offsetBytes = wide ? 8 : 4, countBytes = wide ? 8 : 2, entryBytes = wide ? 20 : 12;
  const uint64_t ifd = ReadUnsigned(file + (wide ? 8 : 4), offsetBytes, big);
  if (ifd > size || size - ifd < uint64_t(countBytes)) return -1;
  const uint64_t entries = ReadUnsigned(file + ifd, countBytes, big);
  if (entries > (size - ifd - countBytes) / entryBytes) return -1;
  // An entry's values: (where, how many, bytes each); false when they are not
  // in the file or not of an unsigned integer type.
  struct Values {
    uint64_t at = 0, n = 0;
    int bytes = 0;
  };
  auto values = [&](uint32_t wanted, uint32_t alternative, Values* v) {
    for (uint64_t i = 0; i < entries; ++i) {
      const uint8_t* e = file + ifd + countBytes + i * entryBytes;
      const uint64_t tag = ReadUnsigned(e, 2, big);
      if (tag != wanted && tag != alternative) continue;
      const uint64_t type = ReadUnsigned(e + 2, 2, big);
      v->bytes = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
      v->n = ReadUnsigned(e + 4, wide ? 8 : 4, big);
      if (v->bytes == 0 || v->n == 0 || v->n > size) return false;
      const uint64_t field = uint64_t(e - file) + (wide ? 12 : 8);
      v->at = v->n * v->bytes <= uint64_t(offsetBytes) ? field : ReadUnsigned(file + field, offsetBytes, big);
      return v->at <= size && v->n * v->bytes <= size - v->at;
    }
    return false;
  };
  Values offsets, counts;
  if (!values(273, 324, &offsets) || !values(279, 325, &counts)) return -1;
  const uint64_t n = std::min(offsets.n, counts.n);
  for (uint64_t i = 0; i < n; ++i) {
    *offset = ReadUnsigned(file + offsets.at + i * offsets.bytes, offsets.bytes, big);
    *count = ReadUnsigned(file + counts.at + i * counts.bytes, counts.bytes, big);
    if (*offset > size || *count > size - *offset) return int64_t(i);
  }
  return -1;
}

// What libtiff would read or allocate from the first directory, against the
// part: a sample depth no row can be made of, or a strip (tile) that runs
// past the part's end, cut short or lying about its size.
int32_t CheckLayout(TiffPrivate* p, uint16_t bits) {
  XPSDecodedImage* image = p->image;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    XPS_IMAGE_REPORT(image, XPS_E_TIFF, "TIFF image \"%s\" has %u bits per sample, not 1, 2, 4, 8 or 16",
                     PartName(image), unsigned{bits});
    return XPS_E_TIFF;
  }
  TIFF* tif = p->tiff;
  const uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t offset = 0, count = 0;
  int64_t past = RawStripPastEnd(p->file, p->fileSize, &offset, &count);
  for (uint32_t i = 0; past < 0 && i < striles; ++i) {
    offset = TIFFGetStrileOffset(tif, i);
    count = TIFFGetStrileByteCount(tif, i);
    if (offset > p->fileSize || count > p->fileSize - offset) past = i;
  }
  if (past >= 0) {
    XPS_IMAGE_REPORT(image, XPS_E_TIFF,
                     "TIFF image \"%s\" is damaged or truncated: its %s %lld (%llu bytes at %llu) runs past its %llu "
                     "bytes",
                     PartName(image), TIFFIsTiled(tif) ? "tile" : "strip", static_cast<long long>(past),
                     static_cast<unsigned long long>(count), static_cast<unsigned long long>(offset),
                     static_cast<unsigned long long>(p->fileSize));
    return XPS_E_TIFF;
  }
  if (DirectoriesLoop(p->file, p->fileSize)) {
    XPS_IMAGE_REPORT(image, XPS_E_TIFF, "TIFF image \"%s\" is damaged: its directories link back in a loop",
                     PartName(image));
    return XPS_E_TIFF;
  }
  return XPS_OK;
}

uint16_t Dpi(float value, uint16_t unit) {
  double dpi = unit == RESUNIT_CENTIMETER ? value * 2.54 + 0.5 : value;
  if (!(dpi > 0)) return 0;  // NaN as well
  return static_cast<uint16_t>(std::min(dpi, 65535.0));
}

int32_t TiffSetup(XPSDecodedImage* image) {
  auto* p = static_cast<TiffPrivate*>(XPSImageAlloc(image, sizeof(TiffPrivate)));
  if (!p) return XPS_E_MEMORY;
  image->decoderPrivate = p;
  p->image = image;
  p->mapShift = -1;

  p->fileSize = image->part ? XPSPartSize(image->part) : 0;
  if (p->fileSize == 0) return XPS_E_UNDEFINED;
  p->file = static_cast<uint8_t*>(XPSImageAlloc(image, p->fileSize));
  if (!p->file) return XPS_E_MEMORY;
  if (XPSImageStreamRead(image->stream, p->file, static_cast<uint32_t>(p->fileSize)) != p->fileSize)
    return XPS_E_MEMORY;
  if (p->fileSize < 2 || !((p->file[0] == 'M' && p->file[1] == 'M') || (p->file[0] == 'I' && p->file[1] == 'I')))
    return XPS_SPECIAL;

  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return XPS_E_MEMORY;
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, p);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, p);
  p->tiff = TIFFClientOpenExt(image->imageName ? image->imageName : "", "r", p, TiffRead, TiffWrite, TiffSeek,
                              TiffClose, TiffSize, TiffMap, TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!p->tiff) return p->errorFlag ? XPS_E_TIFF : XPS_E_MEMORY;
  if (p->errorFlag) return XPS_E_TIFF;
  TIFF* tif = p->tiff;

  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) return XPS_E_TIFF;
  image->width = width;
  image->height = height;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  float xres = 0, yres = 0;
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
  image->xResolution = Dpi(xres, unit);
  image->yResolution = Dpi(yres, unit);
  uint16_t spp = 1, bits = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  p->planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p->planar);
  p->photometric = PHOTOMETRIC_MINISBLACK;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p->photometric);
  p->compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p->compression);
  p->bits = bits;
  p->samples = spp;
  image->components = spp;
  image->bitsPerComponent = bits;
  const bool palette = p->photometric == PHOTOMETRIC_PALETTE;
  if (palette) {
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &p->red, &p->green, &p->blue)) return XPS_E_TIFF;
    image->components = 3;
  }
  // JPEG-compressed YCbCr comes out as RGB from libtiff's codec.
  if (p->compression == COMPRESSION_JPEG && p->photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

  uint16_t extraCount = 0;
  uint16_t* extraKinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
  if (extraCount == 1 && extraKinds &&
      (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA)) {
    // A palette index carries no alpha sample of its own, and an alpha sample
    // alone is no image.
    if (palette || image->components < 2) return XPS_E_DATA_TYPE;
    image->hasAlpha = 1;
    image->components = static_cast<uint16_t>(image->components - 1);
    p->alpha = static_cast<uint8_t*>(XPSImageAlloc(image, width));
    if (!p->alpha) return XPS_E_MEMORY;
  }
  // Packed 1-bit rows carry one component.
  if (bits == 1 && image->components > 1 && !palette) return XPS_E_DATA_TYPE;

  const bool separate = p->planar == PLANARCONFIG_SEPARATE && spp > 1;
  if (image->hasAlpha || bits == 2 || bits == 4 || bits == 16 || palette || separate) {
    p->converted = static_cast<uint8_t*>(XPSImageAlloc(image, uint64_t{image->components} * width));
    if (!p->converted) return XPS_E_MEMORY;
  }

  uint32_t iccSize = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) && iccSize > 0 && icc) {
    image->profileEmbedded = static_cast<uint8_t*>(XPSImageAlloc(image, iccSize));
    if (!image->profileEmbedded) return XPS_E_MEMORY;
    std::memcpy(image->profileEmbedded, icc, iccSize);
    image->profileEmbeddedSize = iccSize;
  }

  p->scanlineSize = static_cast<tmsize_t>(TIFFScanlineSize64(tif));
  if (p->scanlineSize <= 0) return p->errorFlag ? XPS_E_TIFF : XPS_E_MEMORY;
  p->scanline = static_cast<uint8_t*>(XPSImageAlloc(image, static_cast<uint64_t>(p->scanlineSize)));
  if (!p->scanline) return XPS_E_MEMORY;
  if (p->errorFlag) return XPS_E_TIFF;
  if (int32_t rc = CheckLayout(p, bits); rc != XPS_OK) return rc;
  p->nextRow = 0;
  return XPS_OK;
}

}  // namespace

int32_t XPSImageTiffDecode(XPSDecodedImage* image) {
  image->readRow = nullptr;
  image->finish = nullptr;
  const int32_t rc = TiffSetup(image);
  if (rc != XPS_OK) {
    TiffFinish(image);
    XPSImageFree(image->profileEmbedded);
    image->profileEmbeddedSize = 0;
    if (rc == XPS_SPECIAL) XPSImageRestartStream(image);
    return rc;
  }
  image->readRow = TiffReadRow;
  image->finish = TiffFinish;
  return XPS_OK;
}
