// KMWS records: page framing, StretchBlt and BitBlt raster records, and the
// KMWR data blocks.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "filters/output/cmr.h"
#include "filters/output/kmws.h"
#include "driver/utl.h"

namespace {

// Builds the binary records of the KMWS and KMWR streams and passes them to KmwsWrite. Small
// records are filled in fixed arrays, with wider numbers stored high byte first. SendStretchBltCmd
// and SendBitBltCmd cut a raster into records of limited size and code them with the cmr routines;
// StretchBlt falls back to raw data, BitBlt does not. AddDataBlock, SendDataBlocks and
// FreeDataBlocks share a ScanOutBlocks set: the first stores copies of renderer output, the others
// empty it by writing or dropping them.
constexpr const char* kModule = "xps_kmws";

// Keeps the low 16 bits alone: 0x12345 is written as 23 45.
inline void Put16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
inline void Put32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

// Length and code of one line at out, within [out, end); null when it does not fit.
BYTE* PutCodedLine(BYTE* out, const BYTE* end, const BYTE* line, DWORD length) {
  // Tested first, so that out + 4 never passes end.
  if (end - out < 4) return nullptr;
  // The code is written behind a gap of 4 bytes, which is filled once the size is known. A code of
  // 10 bytes gets the length 00 00 00 0A, and the next line starts at out + 14.
  const int32_t n = cmrCompressLine(line, length, out + 4, out + 4, end);
  if (n < 0) return nullptr;
  Put32(out, static_cast<DWORD>(n));
  return out + 4 + n;
}

BOOL WriteOne(IPrintWriteStream* stream, BYTE op) { return KmwsWrite(stream, &op, 1) ? TRUE : FALSE; }

// Group 5 with opcode 0x24 becomes 24 00 05.
BOOL WriteGroup(IPrintWriteStream* stream, BYTE op, DWORD group) {
  BYTE rec[3] = {op};
  Put16(rec + 1, group);
  return KmwsWrite(stream, rec, sizeof rec) ? TRUE : FALSE;
}

// Grey palettes, entry 0 first: the bytes are ink density (0xFF full ink).
constexpr std::array<BYTE, 2> kPalette1 = {0xFF, 0x00};
constexpr std::array<BYTE, 16> MakePalette4() {
  std::array<BYTE, 16> p{};
  // The factor 17 spreads 16 entries evenly over a byte: entry 0 is 255, entry 1 is 238 and entry
  // 15 is 0.
  for (int i = 0; i < 16; ++i) p[static_cast<size_t>(i)] = static_cast<BYTE>(255 - 17 * i);
  return p;
}
constexpr std::array<BYTE, 256> MakePalette8() {
  std::array<BYTE, 256> p{};
  for (int i = 0; i < 256; ++i) p[static_cast<size_t>(i)] = static_cast<BYTE>(255 - i);
  return p;
}
constexpr std::array<BYTE, 16> kPalette4 = MakePalette4();
constexpr std::array<BYTE, 256> kPalette8 = MakePalette8();

// A null palette means that the record carries none. The estimate serves the split in
// SendStretchBltCmd alone and can exceed the real size: a 1-bit pixel counts as a whole byte
// there.
struct Format {
  unsigned bits;      // per pixel
  BYTE code;          // flags bits 0-2
  const BYTE* palette;
  size_t paletteSize;
  uint32_t estimate;  // bytes per pixel by the split estimate
};

bool FormatOf(int format, Format& f) {
  switch (format) {
    case KMWS_RASTER_1BPP: f = {1, 0, kPalette1.data(), kPalette1.size(), 1}; return true;
    case KMWS_RASTER_4BPP: f = {4, 1, kPalette4.data(), kPalette4.size(), 4}; return true;
    case KMWS_RASTER_8BPP: f = {8, 2, kPalette8.data(), kPalette8.size(), 4}; return true;
    case KMWS_RASTER_RGB24: f = {24, 7, nullptr, 0, 4}; return true;
    default: return false;
  }
}

// A zero-filled buffer that cannot throw.
struct Buffer {
  std::unique_ptr<BYTE[]> data;
  size_t size = 0;
  // A size of 0 still takes one byte, so that null means failure and nothing else. The zero fill
  // matters to coded records, which are sent at their full estimated size: what lies behind the
  // last coded line goes out as zeros.
  bool Alloc(size_t n) {
    data.reset(new (std::nothrow) BYTE[n ? n : 1]());
    size = n;
    return data != nullptr;
  }
};

// One StretchBlt record of `lines` source lines.
struct StretchRecord {
  const Format* fmt;
  int format;
  DWORD srcWidth, lines, stride, dstWidth, dstLines;  // dstLines: this record's
  DWORD callDstLines;                                 // the whole call's, for the band-coding test
  DWORD x, y;
  const BYTE* src;
};

// Tries a coded form and falls back to raw when coding fails or the line estimate saves nothing. A
// branch that succeeds sets flags, dataSize and done together; the end of the method then writes
// header, palette, length and data in that order. Widths and line counts must not be 0, because
// the scale ratio divides by them; SendStretchBltCmd sees to that.
BOOL WriteStretchRecord(IPrintWriteStream* stream, const StretchRecord& r) {
  const Format& f = *r.fmt;
  // Rounds up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2 bytes.
  const size_t lineBytes = (static_cast<uint64_t>(r.srcWidth) * f.bits + 7) / 8;
  const uint64_t rawSize64 = static_cast<uint64_t>(lineBytes) * r.lines;
  // The length field of the record has 32 bits, so a larger raster is refused.
  if (rawSize64 > 0xFFFFFFFFu) return FALSE;
  const size_t rawSize = static_cast<size_t>(rawSize64);
  // Unused low bits of a row's last byte are cleared before coding, so the
  // row padding of the band never reaches the stream.
  const unsigned tailBits = static_cast<unsigned>((static_cast<uint64_t>(r.srcWidth) * f.bits) % 8);
  // Keeps the used high bits. For 10 one-bit pixels tailBits is 2, and 0xFF00 >> 2 = 0x3FC0 is cut
  // to 0xC0; an odd width at 4 bits gives 0xF0.
  const BYTE tailMask = tailBits ? static_cast<BYTE>(0xFF00 >> tailBits) : 0xFF;

  BYTE flags = f.code;
  Buffer data;
  size_t dataSize = 0;
  bool done = false;

  if (f.bits == 24) {
    // Destination pixels for each source pixel, rounded down. Drawing 1000 x 100 as 2000 x 100 in
    // one record gives 2 and takes the band coder; 2000 x 200 gives 4 and takes the planar coder,
    // as does a record of one line or one column.
    const uint64_t ratio = (static_cast<uint64_t>(r.dstWidth) * r.callDstLines) /
                           (static_cast<uint64_t>(r.srcWidth) * r.lines);
    if (r.lines > 1 && r.srcWidth > 1 && ratio < 3) {
      if (!data.Alloc(rawSize)) {
        utlTraceErr(kModule, __LINE__, "Failed the MemAllocZ for StretchBlt.");
        return FALSE;
      }
      const int32_t n = cmrCompressBand(r.src, static_cast<uint32_t>(lineBytes), r.stride, r.lines, data.data.get(),
                                        1, data.data.get(), data.data.get() + rawSize);
      // A negative answer leaves done false, so the raw branch below takes over; the planar coder
      // is not tried.
      if (n >= 0) {
        flags = 0x67;
        dataSize = static_cast<size_t>(n);
        done = true;
      }
    } else {
      // Planar line code: the three byte planes of every line, estimated first.
      Buffer planes;
      if (!planes.Alloc(rawSize)) {
        utlTraceErr(kModule, __LINE__, "Failed the MemAllocZ for StretchBlt.");
        return FALSE;
      }
      uint64_t total = 0;
      for (DWORD y = 0; y < r.lines; ++y) {
        BYTE* pl = planes.data.get() + y * lineBytes;
        SplitRgbPlanes(r.src + static_cast<size_t>(y) * r.stride, pl, static_cast<DWORD>(lineBytes));
        // The extra 4 bytes are the length field that PutCodedLine puts before each line.
        total += cmrEstimateLine(pl, static_cast<uint32_t>(lineBytes)) + 4;
      }
      if (total < rawSize) {
        if (!data.Alloc(static_cast<size_t>(total))) {
          utlTraceErr(kModule, __LINE__, "Failed the MemAllocZ for StretchBlt.");
          return FALSE;
        }
        BYTE* pos = data.data.get();
        BYTE* const end = pos + total;
        for (DWORD y = 0; y < r.lines && pos; ++y) {
          const BYTE* pl = planes.data.get() + y * lineBytes;
          pos = PutCodedLine(pos, end, pl, static_cast<DWORD>(lineBytes));
        }
        if (pos) {
          flags = 0x2F;
          // The whole estimate is sent, not just the bytes used, so zeros may pad the end of the
          // record.
          dataSize = static_cast<size_t>(total);
          done = true;
        }
      }
    }
  } else {
    Buffer scratch;
    if (tailBits && !scratch.Alloc(lineBytes)) {
      utlTraceErr(kModule, __LINE__, "Failed the MemAllocZ for StretchBlt.");
      return FALSE;
    }
    // Masks the row in scratch and leaves the caller's band unchanged. The result may point to
    // that one shared row, so it holds only until the next call. Estimate and coding both go
    // through here and therefore see the same bytes.
    auto line = [&](DWORD y) -> const BYTE* {
      const BYTE* s = r.src + static_cast<size_t>(y) * r.stride;
      if (!tailBits) return s;
      std::memcpy(scratch.data.get(), s, lineBytes);
      scratch.data[lineBytes - 1] &= tailMask;
      return scratch.data.get();
    };
    uint64_t total = 0;
    for (DWORD y = 0; y < r.lines; ++y) total += cmrEstimateLine(line(y), static_cast<uint32_t>(lineBytes)) + 4;
    if (total < rawSize) {
      if (!data.Alloc(static_cast<size_t>(total))) {
        utlTraceErr(kModule, __LINE__, "Failed the MemAllocZ for StretchBlt.");
        return FALSE;
      }
      BYTE* pos = data.data.get();
      BYTE* const end = pos + total;
      for (DWORD y = 0; y < r.lines && pos; ++y) {
        pos = PutCodedLine(pos, end, line(y), static_cast<DWORD>(lineBytes));
      }
      if (pos) {
        flags = static_cast<BYTE>(0x20 | f.code);
        dataSize = static_cast<size_t>(total);
        done = true;
      }
    }
  }

  if (!done) {
    // Raw: 1-bit and 4-bit rows as one pixel stream, wider pixels line by line.
    flags = f.code;
    // Replaces the buffer of a failed attempt, so that none of its partial code reaches the
    // stream.
    if (!data.Alloc(rawSize)) {
      utlTraceErr(kModule, __LINE__, "Failed the MemAllocZ for StretchBlt.");
      return FALSE;
    }
    if (f.bits == 1 || f.bits == 4) {
      // Packing across row ends makes the data smaller than rawSize: 8 rows of 10 one-bit pixels
      // are 80 bits, or 10 bytes, where rawSize counts 16. The returned size is the one that is
      // sent.
      const int32_t n = PackBytes2Bits(r.src, r.srcWidth, r.lines, r.stride, data.data.get(), f.bits == 1 ? 1 : 2,
                                       data.data.get(), data.data.get() + rawSize);
      if (n < 0) {
        utlTraceErr(kModule, __LINE__, "Failed PackBytes2Bits(..).");
        return FALSE;
      }
      dataSize = static_cast<size_t>(n);
    } else {
      // Leaves out the padding between lineBytes and stride.
      for (DWORD y = 0; y < r.lines; ++y)
        std::memcpy(data.data.get() + y * lineBytes, r.src + static_cast<size_t>(y) * r.stride, lineBytes);
      dataSize = rawSize;
    }
  }

  BYTE header[15];
  header[0] = 0x51;
  header[1] = flags;
  header[2] = f.palette ? 1 : 0;
  Put16(header + 3, r.srcWidth);
  Put16(header + 5, r.lines);
  Put16(header + 7, r.x);
  Put16(header + 9, r.y);
  Put16(header + 11, r.dstWidth);
  Put16(header + 13, r.dstLines);
  // The length counts the image data alone, without header or palette; byte 2 of the header tells
  // the reader whether a palette comes in between.
  BYTE length[4];
  Put32(length, static_cast<DWORD>(dataSize));
  bool ok = KmwsWrite(stream, header, sizeof header);
  if (ok && f.palette) ok = KmwsWrite(stream, f.palette, f.paletteSize);
  ok = ok && KmwsWrite(stream, length, sizeof length);
  ok = ok && KmwsWrite(stream, data.data.get(), dataSize);
  return ok ? TRUE : FALSE;
}

}  // namespace

BOOL SendPageHeaderCmd(IPrintWriteStream* stream, const KmwsPageHeaderInput* in) {
  if (!in) {
    utlTraceErr(kModule, __LINE__, "failed invalid pointer\r\n");
    return FALSE;
  }
  BYTE rec[20] = {0x22};
  Put16(rec + 1, in->width);
  Put16(rec + 3, in->height);
  // The depth code is cut to two bits so that it cannot spill into the rest of the byte: colour
  // with code 2 gives 0x82.
  rec[5] = static_cast<BYTE>((in->color ? 0x80 : 0x00) | (in->depthCode & 0x03));
  // Resolutions are sent in tens, one byte each: 600 becomes 60 and 1200 becomes 120.
  rec[6] = static_cast<BYTE>(in->xResolution / 10);
  rec[7] = static_cast<BYTE>(in->yResolution / 10);
  Put16(rec + 8, 0x0100);
  Put16(rec + 10, 1000);
  Put16(rec + 12, 900);
  Put16(rec + 14, 64);
  Put16(rec + 16, 16);
  Put16(rec + 18, in->densityCount);
  return KmwsWrite(stream, rec, sizeof rec) ? TRUE : FALSE;
}

BOOL SendDocumentStartCmd(IPrintWriteStream* stream) {
  static constexpr BYTE rec[9] = {0x20, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
  return KmwsWrite(stream, rec, sizeof rec) ? TRUE : FALSE;
}
BOOL SendPrintDensityCmd(IPrintWriteStream* stream) { return WriteOne(stream, 0x74); }
BOOL SendBandGroupStartCmd(IPrintWriteStream* stream, DWORD group) { return WriteGroup(stream, 0x24, group); }
BOOL SendBandGroupEndCmd(IPrintWriteStream* stream, DWORD group) { return WriteGroup(stream, 0x25, group); }
BOOL SendPageEndCmd(IPrintWriteStream* stream) { return WriteOne(stream, 0x23); }
// Used for KMWR as well: CKmwrWrapper sends it after pr_jobend and after an abort record.
BOOL SendEndOfDataCmd(IPrintWriteStream* stream) { return WriteOne(stream, 0x04); }
BOOL SendAbortCmd(IPrintWriteStream* stream) { return WriteOne(stream, 0x26); }

// Shares opcode 0x20 with SendDocumentStartCmd but has its own layout of 14 bytes. The last two
// bytes stay 0 from the initializer.
BOOL SendKmwrDocumentStartCmd(IPrintWriteStream* stream, DWORD version, DWORD revision, DWORD machineId,
                              BOOL duplex) {
  BYTE rec[14] = {0x20};
  Put16(rec + 1, version);
  Put16(rec + 3, revision);
  Put32(rec + 5, machineId);
  rec[9] = 0x00;
  rec[10] = 0x01;
  rec[11] = duplex ? 1 : 0;
  return KmwsWrite(stream, rec, sizeof rec) ? TRUE : FALSE;
}

// Both sides of a duplex sheet end with the same number, so this record does not tell them apart;
// byte 14 of the page header does.
BOOL SendKmwrPageEndCmd(IPrintWriteStream* stream, DWORD sheet) {
  BYTE rec[8] = {0x23, 0x00, 0x01};
  Put16(rec + 3, sheet);
  rec[5] = 0x00;
  rec[6] = 0x01;
  return KmwsWrite(stream, rec, sizeof rec) ? TRUE : FALSE;
}

// Fills a fixed record of 31 bytes, of which 12, 13, 29 and 30 stay 0. A yreso of 0 is refused
// before anything is written.
BOOL SendKmwrPageHeaderCmd(IPrintWriteStream* stream, const KmwrPageHeaderInput* in) {
  if (!in || in->yreso == 0) return FALSE;
  BYTE rec[31] = {0x22, 0x00, 0x01};
  Put16(rec + 3, in->sheet);
  rec[5] = 0x00;
  rec[6] = 0x01;
  rec[7] = 0x00;
  rec[8] = 0x01;
  rec[9] = static_cast<BYTE>(in->paper | (in->tall ? 0x80 : 0x00));
  rec[10] = in->tray;
  rec[11] = in->media;
  // A simplex page gives 0, the front of a duplex sheet 1 and its back 1 + 2 = 3.
  rec[14] = static_cast<BYTE>((in->duplex ? 1 : 0) + (in->backSide ? 2 : 0));
  Put16(rec + 15, in->xreso);
  Put16(rec + 17, in->yreso);
  // Multiplies first because the division drops fractions: 600 * 4960 / 1200 = 2480, while 600 /
  // 1200 alone would be 0.
  Put32(rec + 19, static_cast<DWORD>(in->xreso * in->width / in->yreso));
  Put32(rec + 23, in->height);
  // A colour page with density on gives 0x80 | 0x40 | 0x01 = 0xC1.
  rec[27] = static_cast<BYTE>((in->colour ? 0x80 : 0x00) | (in->density ? 0x40 : 0x00) | 0x01);
  rec[28] = in->landscape ? 0x80 : 0x00;
  return KmwsWrite(stream, rec, sizeof rec) ? TRUE : FALSE;
}

// Two pixels R0 G0 B0 R1 G1 B1 become R0 R1 G0 G1 B0 B1. length counts bytes, and a remainder
// beyond a multiple of 3 is not copied. The two buffers must not overlap, since planes is filled
// while line is still being read.
void SplitRgbPlanes(const BYTE* line, BYTE* planes, DWORD length) {
  const DWORD n = length / 3;
  for (DWORD k = 0; k < 3; ++k) {
    BYTE* p = planes + k * n;
    for (DWORD i = 0; i < n; ++i) p[i] = line[3 * i + k];
  }
}

// Takes no end pointer, unlike PutCodedLine, so the caller must provide 4 bytes plus the result of
// cmrEstimateLine at out. The answer is the place for the next line, or null when a pointer is
// missing or coding fails.
BYTE* SendCompressedLine(BYTE* out, const BYTE* line, DWORD length) {
  if (!out || (!line && length)) return nullptr;
  const uint32_t need = cmrEstimateLine(line, length);
  const int32_t n = cmrCompressLine(line, length, out + 4, out + 4, out + 4 + need);
  if (n < 0) return nullptr;
  Put32(out, static_cast<DWORD>(n));
  return out + 4 + n;
}

// Cuts the source into equal runs of lines plus a rest and writes one record for each. An empty
// area succeeds without output and is tested before the pointers, so it passes with null data too.
// When a record fails, the earlier ones are already in the stream.
BOOL SendStretchBltCmd(IPrintWriteStream* stream, const OutPageRecord* page, int format, DWORD srcWidth,
                       DWORD srcLines, DWORD stride, DWORD dstWidth, DWORD dstLines, const BYTE* data,
                       BOOL /*colour*/) {
  if (!srcWidth || !srcLines || !dstWidth || !dstLines) return TRUE;
  Format f;
  if (!FormatOf(format, f)) return FALSE;  // 2-bit and unknown formats have no record
  if (!stream || !page || !data) return FALSE;
  const uint64_t lineBytes = (static_cast<uint64_t>(srcWidth) * f.bits + 7) / 8;
  // With a single line there is no next row to step to, so a short stride matters only from two
  // lines on.
  if (srcLines > 1 && stride < lineBytes) return FALSE;

  // Split so that no record holds more than kKmwsMaxRecordData bytes by the
  // estimate; at least one line per record.
  DWORD n = srcLines;
  if (static_cast<uint64_t>(f.estimate) * srcWidth * srcLines > kKmwsMaxRecordData)
    n = std::max<DWORD>(1, kKmwsMaxRecordData / f.estimate / srcWidth);
  const DWORD full = srcLines / n, rest = srcLines % n;
  // Rounds n * dstLines / srcLines to the nearest line. For 1000 lines drawn as 500 with n = 300
  // this is 301000 / 2000 = 150 for each of three full records; the rest of 100 lines gets 500 *
  // 100 / 1000 = 50, which adds up to 500.
  const DWORD fullDst =
      full && n != srcLines
          ? static_cast<DWORD>((2 * static_cast<uint64_t>(n) * dstLines + srcLines) / (2 * static_cast<uint64_t>(srcLines)))
          : dstLines;
  const DWORD restDst = static_cast<DWORD>(static_cast<uint64_t>(dstLines) * rest / srcLines);

  StretchRecord r{&f, format, srcWidth, n, stride, dstWidth, fullDst, dstLines, page->x, page->firstLine, data};
  BOOL ok = TRUE;
  // Goes one turn past the full records; that turn writes the rest, or stops when there is none.
  for (DWORD i = 0; i <= full; ++i) {
    if (i == full) {
      if (!rest) break;
      r.lines = rest;
      r.dstLines = restDst;
    }
    if (!WriteStretchRecord(stream, r)) {
      ok = FALSE;
      break;
    }
    // The source moves by source lines and y by destination lines, which differ when the image is
    // scaled.
    r.src += static_cast<size_t>(r.lines) * stride;
    r.y += r.dstLines;
  }
  return ok;
}

// Writes four planes in the order fourth, first, second, third, each plane whole within a record.
// A missing plane counts as nothing to draw and answers TRUE. There is no raw form: a line that
// cannot be coded ends the call with FALSE.
BOOL SendBitBltCmd(IPrintWriteStream* stream, const OutPageRecord* page, int depth, DWORD width, DWORD lines,
                   DWORD stride, const BYTE* fourth, const BYTE* first, const BYTE* second, const BYTE* third) {
  if (!width || !lines || !stride || !fourth || !first || !second || !third) return TRUE;
  BYTE code;
  unsigned bits;
  // depth is a selector, not a bit count: 20 selects 2 bits per pixel, 2 selects 4 and 3 selects
  // 8.
  switch (depth) {
    case 1: code = 0; bits = 1; break;
    case 20: code = 1; bits = 2; break;
    case 2: code = 2; bits = 4; break;
    case 3: code = 3; bits = 8; break;
    default:
      utlTraceErr(kModule, __LINE__, "not support bitmap format [%d]\r\n", depth);
      return FALSE;
  }
  // Rows are padded to 32 bits: 100 pixels of 1 bit give (100 + 31) / 32 = 4 words, or 16 bytes.
  // The stride must match exactly, because whole strides are coded, padding included.
  const uint64_t row = ((static_cast<uint64_t>(bits) * width + 31) / 32) * 4;
  if (stride != row) {
    utlTraceErr(kModule, __LINE__, "invalid BitBlt stride [%u], expected [%u]\r\n", stride, static_cast<unsigned>(row));
    return FALSE;
  }
  if (!stream || !page) return FALSE;

  DWORD n = lines;
  // The four planes share the limit, so each gets a quarter of it, but at least one line.
  if (4ull * lines * stride > kKmwsMaxRecordData) n = std::max<DWORD>(1, (kKmwsMaxRecordData / 4) / stride);
  const BYTE* planes[4] = {fourth, first, second, third};
  DWORD y = page->firstLine;
  for (DWORD done = 0; done < lines; done += n) {
    // The last record takes what is left: 250 lines with n = 100 make records of 100, 100 and 50.
    const DWORD count = std::min(n, lines - done);
    uint64_t total = 0;
    for (const BYTE* plane : planes)
      for (DWORD i = 0; i < count; ++i)
        total += cmrEstimateLine(plane + static_cast<size_t>(done + i) * stride, stride) + 4;
    if (total > 0xFFFFFFFFu) return FALSE;
    Buffer data;
    if (!data.Alloc(static_cast<size_t>(total))) {
      utlTraceErr(kModule, __LINE__, "Failed the MemAllocZ for BitBlt\r\n");
      return FALSE;
    }
    BYTE* pos = data.data.get();
    const BYTE* const end = pos + total;
    for (const BYTE* plane : planes) {
      for (DWORD i = 0; i < count; ++i) {
        pos = PutCodedLine(pos, end, plane + static_cast<size_t>(done + i) * stride, stride);
        if (!pos) {
          utlTraceErr(kModule, __LINE__, "failed to copy line image\r\n");
          return FALSE;
        }
      }
    }
    BYTE header[14];
    header[0] = 0x50;
    header[1] = static_cast<BYTE>(0x24 | code);
    Put16(header + 2, page->x);
    Put16(header + 4, y);
    Put16(header + 6, width);
    Put16(header + 8, count);
    Put32(header + 10, static_cast<DWORD>(total));
    if (!KmwsWrite(stream, header, 10) || !KmwsWrite(stream, header + 10, 4) ||
        !KmwsWrite(stream, data.data.get(), static_cast<size_t>(total)))
      return FALSE;
    // Nothing is scaled here, so y advances by the source lines of the record.
    y += count;
  }
  return TRUE;
}

// The output callback given to the renderer; 1 means stored, 0 not stored. The copy belongs to the
// set until SendDataBlocks or FreeDataBlocks releases it with std::free, so the allocator cannot
// be changed on one side alone.
int AddDataBlock(ScanOutBlocks* set, const BYTE* data, DWORD length) {
  if (!set || (!data && length)) return 0;
  const int count = ScanOutBlockCount(set);
  if (count >= kScanOutSlots) {
    // Slot 31 is the last: the band's further output is refused, not stored.
    set->count = static_cast<WORD>(set->count | kScanOutRefused);
    return 0;
  }
  BYTE* copy = static_cast<BYTE*>(std::malloc(length ? length : 1));
  if (!copy) return 0;
  if (length) std::memcpy(copy, data, length);
  BYTE be[4];
  // The length is held in stream order whatever the byte order of the machine, so 0x1234 lies in
  // memory as 00 00 12 34. SendDataBlocks writes these bytes unchanged and decodes them for its
  // own use.
  Put32(be, length);
  DWORD stored;
  std::memcpy(&stored, be, 4);
  set->lengths[count] = stored;
  set->blocks[count] = copy;
  // Raises the count without losing the refusal flag that shares the word.
  set->count = static_cast<WORD>((set->count & kScanOutRefused) | (count + 1));
  return 1;
}

// Each block goes out as start mark 0x27, length, data and end mark 0x28, with one number in both
// marks. Blocks are freed as they are written, so the set is ready for the next band.
BOOL SendDataBlocks(IPrintWriteStream* stream, ScanOutBlocks* set) {
  if (!set) return TRUE;
  const int count = ScanOutBlockCount(set);
  for (int i = 0; i < count; ++i) {
    // Sends the low byte of the counter, so block 256 carries number 0 again. Zeroing count does
    // not touch the counter, and the numbers run on from band to band.
    const BYTE number = static_cast<BYTE>(set->nextBlock);
    const BYTE start[4] = {0x27, 0x00, 0x00, number};
    const BYTE end[4] = {0x28, 0x00, 0x00, number};
    const DWORD be = set->lengths[i];
    BYTE len[4];
    std::memcpy(len, &be, 4);
    const DWORD length = static_cast<DWORD>(len[0]) << 24 | static_cast<DWORD>(len[1]) << 16 |
                         static_cast<DWORD>(len[2]) << 8 | len[3];
    BYTE* block = set->blocks[i];
    KmwsWrite(stream, start, 4);
    KmwsWrite(stream, len, 4);
    KmwsWrite(stream, block, length);
    KmwsWrite(stream, end, 4);
    std::free(block);
    set->blocks[i] = nullptr;
    set->lengths[i] = 0;
    set->nextBlock = static_cast<WORD>(set->nextBlock + 1);
  }
  set->count = static_cast<WORD>(set->count & kScanOutRefused);
  return TRUE;
}

// Drops the stored blocks unsent. The refusal flag survives, so a caller that starts afresh sets
// count to 0 as well. nextBlock stays as it is, and dropped blocks leave no gap in the numbering.
void FreeDataBlocks(ScanOutBlocks* set) {
  if (!set) return;
  const int count = ScanOutBlockCount(set);
  for (int i = 0; i < count; ++i) {
    std::free(set->blocks[i]);
    set->blocks[i] = nullptr;
    set->lengths[i] = 0;
  }
  set->count = static_cast<WORD>(set->count & kScanOutRefused);
}
