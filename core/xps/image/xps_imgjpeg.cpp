// JPEG image parts through libjpeg: our own source manager over the part's
// stream, a fatal-error exit that returns to the decoder with the library's
// message code, the ICC profile joined from APP2 markers, the resolution of an
// Exif APP1 marker, and Adobe CMYK turned back to plain CMYK.
#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "core/xps/image/xps_imagedecode.h"

namespace {

static_assert(sizeof(jpeg_decompress_struct) == 632, "libjpeg version 62 decompressor");

// Our messages, after the library's own.
enum : int {
  kCorruptApp1 = JMSG_LASTMSGCODE,
  kUnknownApp1 = JMSG_LASTMSGCODE + 1,
};
const char* const kAddonMessages[] = {"Corrupt APP1 header", "Unknown APP1 marker", nullptr};

constexpr uint32_t kWorkCapacity = 1000;  // of a 1001-byte buffer
constexpr int kExifDirectoriesMax = 32;
// What the library may hold at once. Progressive and multi-scan images keep
// every coefficient of the image, and a few bytes of header can declare
// 65535 x 65535 pixels: beyond this the library asks for backing store, which
// stops with its "Backing store not supported" message instead of paging the
// process out. 512 MiB holds a 4:4:4 image of about 85 million pixels.
constexpr long kLibraryMemoryMax = 512L << 20;

struct JpegSource {
  jpeg_source_mgr pub;
  uint8_t* buffer;
  uint32_t capacity;
  XPSInputStream* stream;
  int32_t startOfFile;
};

struct JpegPrivate {
  jmp_buf recovery;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  XPSDecodedImage* image;
  JpegSource* source;
  uint8_t* row;
  uint8_t* exif;  // the APP1 marker being read
  bool created;
  bool started;
  bool ended;                      // the part's data ran out and an end marker was made up
  long warningsAtEnd;              // the library's warnings by then
  bool truncatedReported;
  int messageCode;                 // of the last fatal error
  char message[JMSG_LENGTH_MAX];   // its text
  uint32_t exifVisited[kExifDirectoriesMax];
  int exifCount;
};

JpegPrivate* Owner(j_common_ptr cinfo) { return static_cast<JpegPrivate*>(cinfo->client_data); }

void OutputMessage(j_common_ptr cinfo) {
  // Formatted for the decoder's own report; shown nowhere else.
  JpegPrivate* p = Owner(cinfo);
  (*cinfo->err->format_message)(cinfo, p->message);
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  JpegPrivate* p = Owner(cinfo);
  p->messageCode = cinfo->err->msg_code;
  OutputMessage(cinfo);
  // The library's state goes before the decoder frees its records.
  jpeg_destroy(cinfo);
  p->created = false;
  p->started = false;
  std::longjmp(p->recovery, 1);
}

// ---- source manager over the part's stream ----

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<JpegSource*>(cinfo->src)->startOfFile = 1; }

boolean FillInput(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  uint32_t n = XPSImageStreamRead(src->stream, src->buffer, src->capacity);
  if (n == 0) {
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    JpegPrivate* p = Owner(reinterpret_cast<j_common_ptr>(cinfo));
    if (!p->ended) {
      p->ended = true;
      p->warningsAtEnd = cinfo->err->num_warnings;
    }
    // A cut-off part ends as if its end-of-image marker followed.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->startOfFile = 0;
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    FillInput(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void jpeg_xps_src(j_decompress_ptr cinfo, uint8_t* buffer, uint32_t capacity, XPSDecodedImage* image) {
  auto* src = static_cast<JpegSource*>(XPSImageAlloc(image, sizeof(JpegSource)));
  if (!src) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 12);
  Owner(reinterpret_cast<j_common_ptr>(cinfo))->source = src;
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInput;
  src->pub.skip_input_data = SkipInput;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->buffer = buffer;
  src->capacity = capacity;
  src->stream = image->stream;
  cinfo->src = &src->pub;
}

void jpeg_xps_src_free(JpegPrivate* p) {
  XPSImageFree(p->source);
  if (p->created) p->cinfo.src = nullptr;
}

// ---- APP2: the embedded ICC profile ----

constexpr unsigned kIccOverhead = 14;  // "ICC_PROFILE\0", sequence number, count

bool IsIccMarker(const jpeg_marker_struct* m) {
  return m->marker == JPEG_APP0 + 2 && m->data_length > kIccOverhead &&
         std::memcmp(m->data, "ICC_PROFILE\0", 12) == 0;
}

// 1 with a profile (allocated from the memory context), 0 without.
int read_icc_profile(j_decompress_ptr cinfo, XPSDecodedImage* image, uint8_t** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  int count = 0;
  uint32_t size[256] = {};
  const uint8_t* payload[256] = {};
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (!IsIccMarker(m)) continue;
    const int seq = m->data[12];
    const int n = m->data[13];
    if (count == 0) count = n;
    if (n != count || seq == 0 || seq > count || payload[seq]) return 0;
    payload[seq] = m->data + kIccOverhead;
    size[seq] = m->data_length - kIccOverhead;
  }
  uint64_t total = 0;
  for (int s = 1; s <= count; ++s) {
    if (!payload[s]) return 0;
    total += size[s];
  }
  if (total == 0) return 0;
  auto* profile = static_cast<uint8_t*>(XPSImageAlloc(image, total));
  if (!profile) return 0;
  uint64_t at = 0;
  for (int s = 1; s <= count; ++s) {
    std::memcpy(profile + at, payload[s], size[s]);
    at += size[s];
  }
  *data = profile;
  *length = static_cast<uint32_t>(total);
  return 1;
}

void setup_read_icc_profile(j_decompress_ptr cinfo) { jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF); }

// ---- APP1: Exif resolution ----

struct ExifBlock {
  const uint8_t* data;
  uint64_t length;
  bool big;
};

uint32_t Get16(const ExifBlock& b, uint64_t at) {
  const uint8_t* d = b.data + at;
  return b.big ? (d[0] << 8) | d[1] : (d[1] << 8) | d[0];
}
uint32_t Get32(const ExifBlock& b, uint64_t at) {
  const uint8_t* d = b.data + at;
  return b.big ? (uint32_t{d[0]} << 24) | (d[1] << 16) | (d[2] << 8) | d[3]
               : (uint32_t{d[3]} << 24) | (d[2] << 16) | (d[1] << 8) | d[0];
}

// Walks one image directory; answers the next directory's offset (0: stop).
uint32_t ExifDirectory(j_decompress_ptr cinfo, const ExifBlock& b, uint64_t offset, int index) {
  JpegPrivate* p = Owner(reinterpret_cast<j_common_ptr>(cinfo));
  // Each directory once, and only so many: loops in the chain end here.
  for (int i = 0; i < p->exifCount; ++i)
    if (p->exifVisited[i] == offset) return 0;
  if (p->exifCount >= kExifDirectoriesMax) return 0;
  p->exifVisited[p->exifCount++] = static_cast<uint32_t>(offset);

  if (offset + 2 > b.length) ERREXIT(cinfo, kCorruptApp1);
  const uint64_t n = Get16(b, offset);
  if (offset + 12 * n + 6 > b.length) ERREXIT(cinfo, kCorruptApp1);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t e = offset + 2 + 12 * i;
    const uint32_t tag = Get16(b, e);
    const uint32_t type = Get16(b, e + 2);
    const uint64_t count = Get32(b, e + 4);
    uint64_t unit = 0;
    switch (type) {
      case 1: case 2: case 7: unit = 1; break;
      case 3: unit = 2; break;
      case 4: case 9: unit = 4; break;
      case 5: case 10: unit = 8; break;
      default: break;
    }
    uint64_t value = e + 8;
    if (unit * count > 4) {
      value = Get32(b, e + 8);
      if (value + unit * count > b.length) ERREXIT(cinfo, kCorruptApp1);
    }
    switch (tag) {
      case 282:
      case 283:
        if (type != 5 || count != 1) return 0;
        if (index == 0) {
          const uint32_t num = Get32(b, value);
          const uint32_t den = Get32(b, value + 4);
          if (den != 0) {
            const auto density = static_cast<UINT16>(num / den);
            if (tag == 282)
              cinfo->X_density = density;
            else
              cinfo->Y_density = density;
          }
        }
        break;
      case 296:
        if (type != 3 || count != 1) return 0;
        if (index == 0) {
          const uint32_t v = Get16(b, value);
          if (v == 2)
            cinfo->density_unit = 1;
          else if (v == 3)
            cinfo->density_unit = 2;
          else
            ERREXIT(cinfo, kCorruptApp1);
        }
        break;
      case 34665:
      case 34853:
      case 40965:
        if (unit * count == 4)
          ExifDirectory(cinfo, b, Get32(b, value), tag == 34665 ? 2 : tag == 34853 ? 4 : 3);
        break;
      default:
        break;
    }
  }
  return Get32(b, offset + 2 + 12 * n);
}

bool NextByte(j_decompress_ptr cinfo, uint8_t* byte) {
  jpeg_source_mgr* src = cinfo->src;
  if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return false;
  *byte = *src->next_input_byte++;
  src->bytes_in_buffer--;
  return true;
}

boolean ProcessApp1(j_decompress_ptr cinfo) {
  JpegPrivate* p = Owner(reinterpret_cast<j_common_ptr>(cinfo));
  uint8_t hi, lo;
  if (!NextByte(cinfo, &hi) || !NextByte(cinfo, &lo)) return FALSE;
  const uint32_t length = (uint32_t{hi} << 8) | lo;
  if (length <= 2) ERREXIT(cinfo, kCorruptApp1);
  const uint32_t size = length - 2;
  p->exif = static_cast<uint8_t*>(XPSImageAlloc(p->image, size));
  if (!p->exif) {
    SkipInput(cinfo, static_cast<long>(size));
    return TRUE;
  }
  for (uint32_t i = 0; i < size; ++i)
    if (!NextByte(cinfo, &p->exif[i])) return FALSE;
  if (size > 6 && std::memcmp(p->exif, "Exif\0\0", 6) == 0) {
    if (size - 6 >= 8) {
      ExifBlock b{p->exif + 6, size - 6u, false};
      if (b.data[0] == 'M' && b.data[1] == 'M')
        b.big = true;
      else if (!(b.data[0] == 'I' && b.data[1] == 'I'))
        ERREXIT(cinfo, kCorruptApp1);
      if (Get16(b, 2) != 42) ERREXIT(cinfo, kCorruptApp1);
      p->exifCount = 0;
      uint64_t offset = Get32(b, 4);
      int index = 0;
      while (offset != 0) offset = ExifDirectory(cinfo, b, offset, index++);
    }
  } else {
    WARNMS(cinfo, kUnknownApp1);
  }
  XPSImageFree(p->exif);
  return TRUE;
}

// ---- the decoder ----

int32_t MapMessage(int code) {
  switch (code) {
    case JMSG_NOMESSAGE:
      return XPS_CODE_36;
    case JERR_FILE_READ:
    case JERR_FILE_WRITE:
    case JERR_SOS_NO_SOF:
    case JERR_TFILE_CREATE:
    case JERR_TFILE_READ:
    case JERR_TFILE_SEEK:
    case JERR_TFILE_WRITE:
      return XPS_E_IO;
    case JERR_NO_SOI:
      return XPS_SPECIAL;
    case JERR_OUT_OF_MEMORY:
      return XPS_E_MEMORY;
    default:
      break;
  }
  if (code >= JTRC_16BIT_TABLES && code <= JTRC_XMS_OPEN) return XPS_CODE_36;
  if (code > kUnknownApp1) return XPS_CODE_36;
  // Every other fatal exit, ours included: the image cannot be used.
  return XPS_E_JPEG;
}

void JpegFinish(XPSDecodedImage* image) {
  auto* p = static_cast<JpegPrivate*>(image->decoderPrivate);
  if (p) {
    if (p->created && p->started && image->clippedOut == XPS_CLIPPED_OUT && p->cinfo.output_scanline == 0 &&
        p->row) {
      if (!setjmp(p->recovery)) {
        JSAMPROW row = p->row;
        while (p->cinfo.output_scanline < p->cinfo.output_height)
          if (jpeg_read_scanlines(&p->cinfo, &row, 1) != 1) break;
      }
    }
    if (p->created && p->started && !setjmp(p->recovery)) jpeg_finish_decompress(&p->cinfo);
    jpeg_xps_src_free(p);
    if (p->created && !setjmp(p->recovery)) jpeg_destroy_decompress(&p->cinfo);
    p->created = false;
    XPSImageFree(p->row);
    XPSImageFree(p->exif);
    XPSImageFree(p);
  }
  image->decoderPrivate = nullptr;
  XPSImageFree(image->workBuffer);
  image->row = nullptr;
  image->alphaRow = nullptr;
}

// A part cut short: the decoder wanted data past the made-up end marker (it
// says so with a warning of its own), so rows from there on would be drawn
// flat. Reported once with the part's name, as the other image errors are.
int32_t JpegTruncated(JpegPrivate* p) {
  if (!p->ended || p->cinfo.err->num_warnings <= p->warningsAtEnd) return XPS_OK;
  if (!p->truncatedReported) {
    p->truncatedReported = true;
    XPSDecodedImage* image = p->image;
    XPS_IMAGE_REPORT(image, XPS_E_JPEG, "JPEG image \"%s\" is truncated: its data ends before the last of its %u rows",
                     image->imageName ? image->imageName : "", p->cinfo.output_height);
  }
  return XPS_E_JPEG;
}

int32_t JpegNextRow(JpegPrivate* p) {
  XPSDecodedImage* image = p->image;
  j_decompress_ptr cinfo = &p->cinfo;
  if (cinfo->output_scanline >= cinfo->output_height) return XPS_END_OF_DATA;
  JSAMPROW row = p->row;
  if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return XPS_E_IO;
  if (int32_t rc = JpegTruncated(p); rc != XPS_OK) return rc;
  if (cinfo->saw_Adobe_marker && cinfo->out_color_space == JCS_CMYK) {
    const size_t n = size_t{image->width} * image->components;
    for (size_t i = 0; i < n; ++i) p->row[i] = static_cast<uint8_t>(255 - p->row[i]);
  }
  image->row = p->row;
  return XPS_OK;
}

int32_t JpegReadRow(XPSDecodedImage* image) {
  auto* p = static_cast<JpegPrivate*>(image->decoderPrivate);
  if (!p || !p->created) return XPS_E_INTERNAL;
  if (setjmp(p->recovery)) {
    JpegFinish(image);
    return XPS_E_UNDEFINED;
  }
  return JpegNextRow(p);
}

uint16_t Dpi(unsigned density, int unit) {
  if (unit == 1) return static_cast<uint16_t>(density);
  if (unit == 2) {
    const double dpi = density * 2.54 + 0.5;
    return static_cast<uint16_t>(dpi > 65535 ? 65535 : dpi);
  }
  return 0;
}

// Set-up under the recovery point: plain C only, a fatal error leaves this
// frame by longjmp.
int32_t JpegSetupBody(JpegPrivate* p) {
  XPSDecodedImage* image = p->image;
  j_decompress_ptr cinfo = &p->cinfo;
  jpeg_CreateDecompress(cinfo, 62, sizeof(jpeg_decompress_struct));
  p->created = true;
  cinfo->client_data = p;
  cinfo->mem->max_memory_to_use = kLibraryMemoryMax;
  jpeg_xps_src(cinfo, static_cast<uint8_t*>(image->workBuffer), kWorkCapacity, image);
  setup_read_icc_profile(cinfo);
  jpeg_set_marker_processor(cinfo, JPEG_APP0 + 1, ProcessApp1);
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return XPS_SPECIAL;

  uint8_t* profile = nullptr;
  uint32_t profileLength = 0;
  if (read_icc_profile(cinfo, image, &profile, &profileLength)) {
    image->profileEmbedded = profile;
    image->profileEmbeddedSize = profileLength;
  }
  image->bitsPerComponent = static_cast<uint16_t>(cinfo->data_precision);
  image->height = cinfo->image_height;
  image->width = cinfo->image_width;
  image->reserved = 0;
  image->scRGB = 0;
  if (cinfo->density_unit > 2) {
    XPS_IMAGE_REPORT(image, XPS_E_DATA_VALUE, "Invalid resolution value(s) in \"%s\"",
                     image->imageName ? image->imageName : "");
    return XPS_E_DATA_VALUE;
  }
  image->xResolution = Dpi(cinfo->X_density, cinfo->density_unit);
  image->yResolution = Dpi(cinfo->Y_density, cinfo->density_unit);
  jpeg_calc_output_dimensions(cinfo);
  image->components = static_cast<uint16_t>(cinfo->output_components);
  p->row = static_cast<uint8_t*>(XPSImageAlloc(image, uint64_t{image->components} * image->width));
  if (!p->row) return XPS_E_MEMORY;
  image->row = p->row;
  jpeg_start_decompress(cinfo);
  p->started = true;
  // A file of several scans is read whole here.
  return JpegTruncated(p);
}

int32_t JpegSetup(XPSDecodedImage* image) {
  auto* p = static_cast<JpegPrivate*>(XPSImageAlloc(image, sizeof(JpegPrivate)));
  if (!p) return XPS_E_MEMORY;
  image->decoderPrivate = p;
  p->image = image;
  image->workBuffer = XPSImageAlloc(image, kWorkCapacity + 1);
  if (!image->workBuffer) return XPS_E_MEMORY;
  p->cinfo.err = jpeg_std_error(&p->err);
  p->err.error_exit = ErrorExit;
  p->err.output_message = OutputMessage;
  p->err.addon_message_table = kAddonMessages;
  p->err.first_addon_message = kCorruptApp1;
  p->err.last_addon_message = kUnknownApp1;
  p->cinfo.client_data = p;
  if (setjmp(p->recovery)) {
    const int32_t code = MapMessage(p->messageCode);
    XPS_IMAGE_REPORT(image, code, "JPEG error: %s in \"%s\"", p->message, image->imageName ? image->imageName : "");
    return code;
  }
  return JpegSetupBody(p);
}

}  // namespace

int32_t XPSImageJpegDecode(XPSDecodedImage* image) {
  image->readRow = nullptr;
  image->finish = nullptr;
  const int32_t rc = JpegSetup(image);
  if (rc != XPS_OK) {
    JpegFinish(image);
    XPSImageFree(image->profileEmbedded);
    image->profileEmbeddedSize = 0;
    if (rc == XPS_SPECIAL) XPSImageRestartStream(image);
    return rc;
  }
  image->readRow = JpegReadRow;
  image->finish = JpegFinish;
  return XPS_OK;
}
