// KMWS and KMWR records: every byte the output filter writes between PJL
// lines. All multi-byte fields are big-endian; a value wider than its field
// keeps its low bits.
//
// Every writer answers true only when each of its writes reached the stream
// whole: a refused or shortened write is a failed record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/output/kmws_stream.h"
#include "platform/wintypes.h"

// The band as the wrappers see it (owned by the page manager).
struct OutPageRecord {
  DWORD x;             // reserved; the x origin of every band record, 0
  DWORD firstLine;     // the current band's first line on the page
  DWORD width;         // pixels
  DWORD lines;         // page height at page start, then the band's line count
  DWORD stride;        // bytes per line of the current band
  WORD bitsPerPixel;
  BYTE* pixels;
  WORD tagBits;        // 0 or 2
  DWORD tagStride;
  BYTE* tagPlane;
};

// Largest raster record data by the writers' estimate.
constexpr uint32_t kKmwsMaxRecordData = 0xF9F00;

// StretchBlt source formats.
enum : int {
  KMWS_RASTER_1BPP = 1,
  KMWS_RASTER_4BPP = 2,
  KMWS_RASTER_8BPP = 3,
  KMWS_RASTER_RGB24 = 5,
  KMWS_RASTER_2BPP = 20,  // no StretchBlt record exists for it
};

// Input of the page header.
struct KmwsPageHeaderInput {
  DWORD width;         // page width in pixels
  DWORD height;        // page height in pixels
  DWORD xResolution;   // dpi: 300, 600, 1200, or 0
  DWORD yResolution;
  DWORD color;         // non-zero for a colour page
  BYTE depthCode;      // 0 1-bit or 24/32-bit, 1 2-bit, 2 4-bit, 3 8-bit
  WORD densityCount;   // print-density records that follow (0 or 1)
};

BOOL SendPageHeaderCmd(IPrintWriteStream* stream, const KmwsPageHeaderInput* input);
BOOL SendDocumentStartCmd(IPrintWriteStream* stream);
BOOL SendPrintDensityCmd(IPrintWriteStream* stream);
BOOL SendBandGroupStartCmd(IPrintWriteStream* stream, DWORD group);
BOOL SendBandGroupEndCmd(IPrintWriteStream* stream, DWORD group);
BOOL SendPageEndCmd(IPrintWriteStream* stream);
BOOL SendEndOfDataCmd(IPrintWriteStream* stream);
BOOL SendAbortCmd(IPrintWriteStream* stream);

// KMWR records.
BOOL SendKmwrDocumentStartCmd(IPrintWriteStream* stream, DWORD version, DWORD revision, DWORD machineId,
                              BOOL duplex);
BOOL SendKmwrPageEndCmd(IPrintWriteStream* stream, DWORD sheet);

// Input of the KMWR page header.
struct KmwrPageHeaderInput {
  DWORD sheet;
  BYTE paper;       // the renderer's paper code
  BOOL tall;        // image narrower than high: bit 7 of the paper byte
  BYTE tray;
  BYTE media;
  BOOL duplex;      // two-sided job
  BOOL backSide;
  DWORD xreso;      // of the renderer's setting set
  DWORD yreso;      // not 0
  DWORD width;      // image pixels
  DWORD height;
  BOOL colour;
  BOOL density;     // print density on
  BOOL landscape;   // orientation code 4
};
// The 31-byte page header; false (nothing written) without an input or with
// a y resolution of 0, which the scaled width divides by.
BOOL SendKmwrPageHeaderCmd(IPrintWriteStream* stream, const KmwrPageHeaderInput* input);

// One band of a single plane (1, 4, 8 bits) or of 24-bit pixels (B, G, R) as
// StretchBlt records, split so that no record holds more than about 1 MB,
// each line-coded or band-coded only where that is smaller. True when every
// record was written, or when a size is 0 (nothing to write).
BOOL SendStretchBltCmd(IPrintWriteStream* stream, const OutPageRecord* page, int format, DWORD srcWidth,
                       DWORD srcLines, DWORD stride, DWORD dstWidth, DWORD dstLines, const BYTE* data,
                       BOOL colour);

// A band of four planes (each stride x lines bytes) as BitBlt records, every
// line coded. depth is 1, 20, 2 or 3 for 1, 2, 4 or 8 bits per sample; the
// stride must be the whole 32-bit words of a row, the only row length a
// printer can derive from the record. True when written, or when a size or a
// plane is missing (nothing to write).
BOOL SendBitBltCmd(IPrintWriteStream* stream, const OutPageRecord* page, int depth, DWORD width, DWORD lines,
                   DWORD stride, const BYTE* fourth, const BYTE* first, const BYTE* second, const BYTE* third);

// Writes the line's coded length (big-endian 32-bit) at out and its code
// behind it; answers the position after it, or null on failure. out must
// have room for 4 + cmrEstimateLine(line, length) bytes.
BYTE* SendCompressedLine(BYTE* out, const BYTE* line, DWORD length);

// Copies bytes k, k+3, k+6 ... of the line to plane k, planes one after the other.
void SplitRgbPlanes(const BYTE* line, BYTE* planes, DWORD length);

// Packs rows of 1-bit (format 1) or 4-bit (format 2) pixels into one stream
// without row padding, most significant bits first; the final byte's unused
// low bits are 0. Answers the bytes written, or -1 (another format, or an
// output outside [low, high)).
int32_t PackBytes2Bits(const BYTE* src, DWORD width, DWORD lines, DWORD stride, BYTE* out, int format,
                       const BYTE* low, const BYTE* high);

// The KMWR data-block set: renderer output of one band, sent as data blocks.
constexpr int kScanOutSlots = 32;
#pragma pack(push, 4)
struct ScanOutBlocks {
  WORD nextBlock;                  // numbers continue through the whole job
  WORD count;                      // stored blocks; bit 15 marks a refused block
  DWORD lengths[kScanOutSlots];    // big-endian
  BYTE* blocks[kScanOutSlots];
};
#pragma pack(pop)
static_assert(sizeof(void*) != 8 || sizeof(ScanOutBlocks) == 388, "the block set is 388 bytes");

constexpr WORD kScanOutRefused = 0x8000;
inline int ScanOutBlockCount(const ScanOutBlocks* set) { return set->count & 0x7FFF; }
inline bool ScanOutRefused(const ScanOutBlocks* set) { return (set->count & kScanOutRefused) != 0; }

// Stores a copy of the data in the next free slot; 1, or 0 when there is no
// memory or every slot of the band is taken (the set then remembers the
// refusal; slots 0-31 are kept).
int AddDataBlock(ScanOutBlocks* set, const BYTE* data, DWORD length);

// Writes every stored block as start, length, data, end, frees it and
// advances the block number. Always true. The refusal mark stays.
BOOL SendDataBlocks(IPrintWriteStream* stream, ScanOutBlocks* set);

// Frees every stored block without writing it.
void FreeDataBlocks(ScanOutBlocks* set);
