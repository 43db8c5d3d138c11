// Streaming ZIP reader: turns the forward-only spool stream into package parts
// without seeking. Entries are read local header after local header; the
// central directory is never read, only skipped up to the end record.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "core/pm/pm.h"
#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_stream.h"
#include "core/xps/xps_result.h"

struct XPSZipInput {
  CoreRefObject ref;  // destroy: XPSZipInputDestroy
  int32_t (*nextPart)(XPSZipInput* zip, XPSPart** part);
  PMContext* memoryContext;
  XPSInputStream* host;  // owned
  XPSErrorLog* log;
  int32_t state;  // 0 before the first header, 1 after one, 2 at the end
};

enum : int32_t { XPS_ZIP_STATE_START = 0, XPS_ZIP_STATE_ENTRIES = 1, XPS_ZIP_STATE_END = 2 };

// Fields of a local file header, in file order; a data descriptor's values
// replace the CRC and sizes once it has been read.
struct XPSZipLocalHeader {
  uint16_t versionNeeded;
  uint16_t flags;
  uint16_t method;
  uint32_t modified;  // DOS time (low) and date (high)
  uint32_t crc32;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
};

constexpr uint32_t XPS_ZIP_BLOCK_SIZE = 0x20000;

struct XPSZipDataBlock {
  XPSZipDataBlock* next;
  uint32_t used;
  // data bytes follow (XPS_ZIP_BLOCK_SIZE in a full-size block)
};
inline uint8_t* XPSZipBlockData(XPSZipDataBlock* b) { return reinterpret_cast<uint8_t*>(b + 1); }

struct XPSZipPart {
  XPSPart part;
  XPSZipDataBlock* blocks;
  XPSErrorLog* log;
  XPSZipLocalHeader header;
  // the NUL-terminated name follows the record
};
inline char* XPSZipPartNameBytes(XPSZipPart* p) { return reinterpret_cast<char*>(p + 1); }

struct XPSZipStoredStream {
  XPSInputStream stream;
  XPSZipDataBlock* current;  // first block not wholly behind the mark
  uint32_t currentOffset;    // stream offset of its first byte
  uint32_t readPosition;
  uint32_t mark;
  XPSZipPart* part;
};

struct XPSZipInflateStream {
  XPSInputStream stream;
  PMContext* memoryContext;
  XPSZipDataBlock* output;  // own chain of inflated blocks
  uint32_t outputOffset;    // stream offset of the first output block
  uint32_t readPosition;
  uint32_t mark;
  XPSZipPart* part;
  XPSZipDataBlock* nextInput;  // next block of the part not yet given to zlib
  int32_t finished;
  uint32_t paddingBytes;  // zero bytes given after the part's data ran out
  uint32_t liveBlocks;    // output blocks held now, and the most ever held
  uint32_t peakBlocks;
  uint64_t produced;  // bytes inflated so far, against the entry's size and the part's limit
  z_stream zstream;
};

int32_t XPSZipInputCreate(PMContext* ctx, XPSInputStream* host, XPSErrorLog* log, XPSZipInput** zip);
int32_t XPSZipNextPart(XPSZipInput* zip, XPSPart** part);
void XPSZipInputDestroy(void* zip, void* = nullptr, void* = nullptr, void* = nullptr);

// Operations of a ZIP entry part.
void XPSZipPartDestroy(void* part, void* = nullptr, void* = nullptr, void* = nullptr);
const char* XPSZipPartName(XPSPart* part);
uint32_t XPSZipPartSize(XPSPart* part);
int32_t XPSZipOpenPartStream(XPSPart* part, XPSInputStream** stream);
int32_t XPSZipPartCompact(XPSPart** link);
inline bool XPSIsZipPart(const XPSPart* part) { return part->XPSInputStreamHandleOpen == XPSZipOpenPartStream; }

// Stream operations.
int32_t XPSChunkStreamRequest(XPSInputStream* stream, const uint8_t** data, uint32_t* length);
int32_t XPSZipStoredConsume(XPSInputStream* stream, int32_t count);
void XPSZipStreamDestroy(void* stream, void* = nullptr, void* = nullptr, void* = nullptr);
int32_t XPSZipInflateRequest(XPSInputStream* stream, const uint8_t** data, uint32_t* length);
int32_t XPSZipInflateConsume(XPSInputStream* stream, int32_t count);
void XPSZipInflateDestroy(void* stream, void* = nullptr, void* = nullptr, void* = nullptr);

// Incremental record matchers: go on from `matched` bytes already matched into
// `record`; -1 at the first failed check, else the bytes taken (all of `count`
// while the record is incomplete).
constexpr uint32_t XPS_ZIP_LOCAL_HEADER_SIZE = 30;
constexpr uint32_t XPS_ZIP_DESCRIPTOR_SIZE = 16;
constexpr uint32_t XPS_ZIP_DESCRIPTOR64_SIZE = 24;
constexpr uint32_t XPS_ZIP_END_RECORD_SIZE = 22;
int32_t XPSZipMatchHeader(uint8_t* record, uint32_t matched, const uint8_t* data, uint32_t count);
int32_t XPSZipMatchDescriptor(uint8_t* record, uint32_t matched, const uint8_t* data, uint32_t count,
                              uint64_t expectedSize);
int32_t XPSZipMatchDescriptor64(uint8_t* record, uint32_t matched, const uint8_t* data, uint32_t count,
                                uint64_t expectedSize);
int32_t XPSZipMatchEndRecord(uint8_t* record, uint32_t matched, const uint8_t* data, uint32_t count);

// Skips the rest of the package up to and including the end record.
int32_t XPSZipFlushStream(XPSZipInput* zip);
