/*
 * Reads a ZIP package strictly forwards from the host stream and turns its entries into parts that
 * hold their compressed data in memory. XPSZipNextPart matches a local header, reads name and
 * extra field, copies the data into a chain of blocks, and leaves the host's mark right behind the
 * entry. Where the sizes follow the data, a scanner finds the descriptor across chunk borders. The
 * reader's state goes from start to entries to end, and the end is entered through
 * XPSZipFlushStream or a structural error. Opening a part later gives a stream that hands out the
 * blocks directly or inflates them on demand.
 */
#include "core/xps/package/xps_zip.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr const char* kSource = "xps\\xps_zip";

// The four signatures share the first byte 0x50, which is the byte RecordScanner searches for.
constexpr uint8_t kLocalHeaderSig[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr uint8_t kCentralHeaderSig[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr uint8_t kDescriptorSig[4] = {0x50, 0x4B, 0x07, 0x08};
constexpr uint8_t kEndRecordSig[4] = {0x50, 0x4B, 0x05, 0x06};

// When this flag bit is set, the sizes and CRC come in a descriptor behind the data.
constexpr uint16_t kFlagDescriptor = 0x0008;
// An entry that needs this version is expected to have the wide descriptor with 64-bit sizes.
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kZip64ExtraId = 0x0001;
// A 32-bit size field with this value says that the real size is in the ZIP64 extra field.
constexpr uint32_t kSizeInExtra = 0xFFFFFFFF;
// Zero bytes handed to the inflater after the entry's data ran out: enough to
// flush a complete final block, bounded so truncated data cannot decode forever.
constexpr uint32_t kMaxInflatePadding = 64;
// A named object instead of a literal, because PaddingTaken recognises padding by this address.
const uint8_t kPaddingByte = 0;

// ZIP numbers are little-endian. Putting them together byte by byte works at any alignment, which
// matters because records can begin anywhere in a buffer.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Goes on matching a record of `size` bytes: signature bytes must equal `sig`,
// the others are copied; `check(record, bytesNowMatched)` runs after each byte.
template <uint32_t Size, typename Check>
int32_t MatchRecord(uint8_t* record, uint32_t matched, const uint8_t* data, uint32_t count, const uint8_t* sig,
                    Check check) {
  // Can be resumed: the caller passes how many bytes matched so far and adds the result to it. The
  // record is complete when the sum reaches Size, and -1 means the bytes cannot be this record.
  uint32_t i = 0;
  while (matched < Size && i < count) {
    const uint8_t b = data[i++];
    if (matched < 4 && b != sig[matched]) return -1;
    record[matched++] = b;
    if (!check(record, matched)) return -1;
  }
  return static_cast<int32_t>(i);
}

XPSZipDataBlock* AllocBlock(PMContext* ctx) {
  // The data area follows the header in the same allocation and is left uninitialised; used tells
  // how much of it counts.
  auto* b = static_cast<XPSZipDataBlock*>(
      CoreHeapAlloc(ctx, sizeof(XPSZipDataBlock) + XPS_ZIP_BLOCK_SIZE, PM_CLASS_XPS, PM_HERE));
  if (b) {
    b->next = nullptr;
    b->used = 0;
  }
  return b;
}

void FreeBlocks(XPSZipDataBlock* b) {
  while (b) {
    XPSZipDataBlock* next = b->next;
    CoreHeapFree(b);
    b = next;
  }
}

}  // namespace

// ---- record matchers ----

int32_t XPSZipMatchHeader(uint8_t* record, uint32_t matched, const uint8_t* data, uint32_t count) {
  return MatchRecord<XPS_ZIP_LOCAL_HEADER_SIZE>(record, matched, data, count, kLocalHeaderSig,
                                                [](const uint8_t*, uint32_t) { return true; });
}

// After 12 bytes the compressed size is known and has to equal the number of data bytes seen
// before the candidate. This rejects signature bytes that merely occur within the compressed data.
int32_t XPSZipMatchDescriptor(uint8_t* record, uint32_t matched, const uint8_t* data, uint32_t count,
                              uint64_t expectedSize) {
  return MatchRecord<XPS_ZIP_DESCRIPTOR_SIZE>(record, matched, data, count, kDescriptorSig,
                                              [expectedSize](const uint8_t* r, uint32_t n) {
                                                return n != 12 || U32(r + 8) == expectedSize;
                                              });
}

int32_t XPSZipMatchDescriptor64(uint8_t* record, uint32_t matched, const uint8_t* data, uint32_t count,
                                uint64_t expectedSize) {
  return MatchRecord<XPS_ZIP_DESCRIPTOR64_SIZE>(record, matched, data, count, kDescriptorSig,
                                                [expectedSize](const uint8_t* r, uint32_t n) {
                                                  // The 64-bit sizes are at offsets 8 and 16. Their
                                                  // low half is used and their high half must be 0, so
                                                  // an entry of 4 GiB or more is not matched.
                                                  if (n == 12) return U32(r + 8) == expectedSize;
                                                  if (n == 16) return U32(r + 12) == 0;
                                                  if (n == 24) return U32(r + 20) == 0;
                                                  return true;
                                                });
}

int32_t XPSZipMatchEndRecord(uint8_t* record, uint32_t matched, const uint8_t* data, uint32_t count) {
  return MatchRecord<XPS_ZIP_END_RECORD_SIZE>(record, matched, data, count, kEndRecordSig,
                                              [](const uint8_t* r, uint32_t n) {
                                                // Accepts a single-volume archive: both disk numbers
                                                // are 0, and the entry count of this disk equals the
                                                // total.
                                                if (n == 6) return U16(r + 4) == 0;
                                                if (n == 8) return U16(r + 6) == 0;
                                                if (n == 12) return U16(r + 10) == U16(r + 8);
                                                return true;
                                              });
}

namespace {

// The host stream as the reader walks it: the chunk at hand and how much of it
// was taken. Taken bytes are consumed before the next chunk is requested.
struct Cursor {
  XPSZipInput* zip;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t taken = 0;

  // Bytes of the chunk that the reader has not used yet.
  uint32_t Left() const { return length - taken; }
  const uint8_t* At() const { return data + taken; }

  // Consumes what was taken and requests the next chunk. A failed consume is
  // reported here; a failed request with requestMessage when one is given.
  bool requestFailed = false;
  // Call it when the whole chunk is taken. The host's read position is already behind the chunk,
  // so bytes left untaken would be skipped. The flag lets XPSZipFlushStream tell a failed request
  // from a failed consume.
  int32_t Advance(const char* requestMessage) {
    requestFailed = false;
    if (taken > 0) {
      int32_t rc = XPSInputStreamConsume(zip->host, static_cast<int32_t>(taken));
      if (rc != 0) {
        XPSErrorReport(zip->log, rc, kSource, __LINE__, "Error consuming input data");
        return rc;
      }
    }
    taken = 0;
    length = 0;
    int32_t rc = XPSInputStreamRequest(zip->host, &data, &length);
    if (rc != 0) {
      length = 0;
      requestFailed = true;
      if (requestMessage) XPSErrorReport(zip->log, rc, kSource, __LINE__, "%s", requestMessage);
      return rc;
    }
    return 0;
  }

  // Next chunk of an entry's body: 0 with bytes, or the failure (0 when the
  // input simply ended), reported as a failed request.
  int32_t AdvanceInEntry(bool* ended) {
    // Sets *ended both for a failure and for the end of input. The latter returns 0, so callers
    // must test the flag as well as the result.
    int32_t rc = Advance("Error requesting input data");
    if (rc == 0 && length == 0) XPSErrorReport(zip->log, 0, kSource, __LINE__, "Error requesting input data");
    *ended = rc != 0 || length == 0;
    return rc;
  }

  // Ends the current record: consumes what was taken and moves the read
  // position back to the mark, so the next request starts right behind it.
  int32_t Settle() {
    // A chunk usually reaches beyond the record. If a record ends at byte 1000 of a 4096-byte
    // chunk, 1000 bytes are consumed and the rewind makes the next request begin at byte 1000.
    int32_t rc = 0;
    if (taken > 0) rc = XPSInputStreamConsume(zip->host, static_cast<int32_t>(taken));
    if (rc == 0) rc = XPSInputStreamConsume(zip->host, XPS_CONSUME_REWIND);
    taken = 0;
    length = 0;
    if (rc != 0) XPSErrorReport(zip->log, rc, kSource, __LINE__, "Error consuming input data");
    return rc;
  }
};

// Looks for a record that may start at any byte 0x50 and straddle chunks.
// Bytes before a surviving candidate are handed to `emit`; a candidate still
// incomplete at a chunk's end is held aside and retried, together with every
// later candidate inside the held bytes, when the next chunk arrives, so a
// split record is found exactly where a whole one would be.
template <uint32_t Size, typename Match, typename Emit>
struct RecordScanner {
  // The count of bytes before the candidate lets a descriptor matcher work out how much data the
  // entry would have if the candidate were real.
  Match match;  // (record, data, count, bytes before candidate) -> matcher result
  Emit emit;    // (bytes, count) -> false when the bytes could not be kept
  uint8_t record[Size];
  uint8_t held[Size];
  // Stays below Size, since only an incomplete record is held. That is why twice Size is enough
  // for the joined buffer.
  uint32_t heldCount = 0;

  enum Outcome { kNeedMore, kComplete, kEmitFailed };

  // Scans one chunk; on kComplete, *end is the chunk offset behind the record.
  Outcome Scan(const uint8_t* data, uint32_t count, uint32_t* end) {
    if (heldCount > 0) {
      uint8_t joined[2 * Size];
      const uint32_t extra = std::min<uint32_t>(count, Size);
      std::memcpy(joined, held, heldCount);
      std::memcpy(joined + heldCount, data, extra);
      const uint32_t total = heldCount + extra;
      // Only starts within the held bytes are tried here; a record that begins in the new chunk is
      // left to the search below.
      for (uint32_t i = 0; i < heldCount; ++i) {
        if (joined[i] != 0x50) continue;
        int32_t r = match(record, joined + i, total - i, i);
        if (r < 0) continue;
        // The bytes before the candidate turned out to be data. They are emitted after the match,
        // because the matcher adds its own count of them to what was emitted before.
        if (!emit(joined, i)) return kEmitFailed;
        // With a 16-byte record, 5 held bytes and the candidate at 0, the record ends at offset 16
        // - 5 = 11 of the new chunk.
        if (static_cast<uint32_t>(r) == Size) {
          *end = i + Size - heldCount;
          heldCount = 0;
          return kComplete;
        }
        // Still incomplete: the whole chunk lies inside the joined bytes.
        std::memmove(held, joined + i, total - i);
        heldCount = total - i;
        return kNeedMore;
      }
      // None of the held bytes starts a record after all, so they are ordinary data and must go
      // out before those of the new chunk.
      if (!emit(held, heldCount)) return kEmitFailed;
      heldCount = 0;
    }
    uint32_t start = 0;
    uint32_t at = 0;
    while (at < count) {
      // Jumps to the next possible first byte, so long stretches of compressed data are not
      // matched byte by byte.
      const void* p = std::memchr(data + at, 0x50, count - at);
      if (!p) break;
      at = static_cast<uint32_t>(static_cast<const uint8_t*>(p) - data);
      int32_t r = match(record, data + at, count - at, at - start);
      if (r < 0) {
        ++at;
        continue;
      }
      // Data before the candidate goes out now. The candidate's own bytes are held back, since
      // they may turn out to be the record and then must not end up in the data.
      if (!emit(data + start, at - start)) return kEmitFailed;
      if (static_cast<uint32_t>(r) == Size) {
        *end = at + Size;
        return kComplete;
      }
      heldCount = count - at;
      std::memcpy(held, data + at, heldCount);
      return kNeedMore;
    }
    if (!emit(data + start, count - start)) return kEmitFailed;
    return kNeedMore;
  }
};

// Deduces the types of the two lambdas, which the caller cannot spell out, and starts with nothing
// held.
template <uint32_t Size, typename Match, typename Emit>
RecordScanner<Size, Match, Emit> MakeScanner(Match match, Emit emit) {
  return RecordScanner<Size, Match, Emit>{match, emit, {}, {}, 0};
}

// Appends bytes to the part's chain behind *tail; returns how many were kept.
uint32_t XPSZipBufferData(XPSZipPart* part, XPSZipDataBlock** tail, const uint8_t* bytes, uint32_t count) {
  // Fills the last block before adding another: with 10 bytes free, 25 bytes are split into 10 and
  // 15. A result below count means a block could not be allocated.
  uint32_t stored = 0;
  while (stored < count) {
    XPSZipDataBlock* b = *tail;
    if (!b || b->used == XPS_ZIP_BLOCK_SIZE) {
      XPSZipDataBlock* fresh = AllocBlock(part->part.memoryContext);
      if (!fresh) break;
      // The new block is linked into the part at once, so releasing the part after a later failure
      // frees it too.
      if (b) {
        b->next = fresh;
      } else {
        part->blocks = fresh;
      }
      *tail = b = fresh;
    }
    const uint32_t n = std::min(count - stored, XPS_ZIP_BLOCK_SIZE - b->used);
    std::memcpy(XPSZipBlockData(b) + b->used, bytes + stored, n);
    b->used += n;
    stored += n;
  }
  return stored;
}

// Trims the last block to its used bytes; a failed resize keeps it as it was.
void TrimLastBlock(XPSZipPart* part) {
  // The other blocks are full, so only the last can have spare room. The resize may move it, so
  // its link is rewritten, and a tail pointer taken earlier is no longer valid afterwards.
  XPSZipDataBlock** link = &part->blocks;
  if (!*link) return;
  while ((*link)->next) link = &(*link)->next;
  XPSZipDataBlock* last = *link;
  if (last->used == XPS_ZIP_BLOCK_SIZE) return;
  void* moved = PMRealloc(part->part.memoryContext, last, sizeof(XPSZipDataBlock) + last->used, PM_CLASS_XPS,
                          PM_HERE);
  if (moved) *link = static_cast<XPSZipDataBlock*>(moved);
}

// Reads the sizes a ZIP64 local header keeps in its extended-information
// extra field. False when the field lacks them or they do not fit 32 bits.
bool SizesFromZip64Extra(const uint8_t* extra, uint32_t length, XPSZipLocalHeader* h) {
  // The extra field is a run of records, each with a 2-byte id, a 2-byte size and a body; others
  // are stepped over until the ZIP64 one is found. With length 0 the loop does not run, so a null
  // extra pointer is fine.
  uint32_t at = 0;
  while (at + 4 <= length) {
    const uint16_t id = U16(extra + at);
    const uint16_t size = U16(extra + at + 2);
    const uint8_t* body = extra + at + 4;
    if (at + 4 + size > length) return false;
    if (id == kZip64ExtraId) {
      uint64_t values[2];
      uint32_t n = 0;
      for (uint32_t off = 0; off + 8 <= size && n < 2; off += 8) {
        values[n++] = static_cast<uint64_t>(U32(body + off)) | (static_cast<uint64_t>(U32(body + off + 4)) << 32);
      }
      // Uncompressed size first, then compressed size, each present when the
      // header holds the marker (a local header carries both).
      uint32_t next = 0;
      uint64_t uncompressed = h->uncompressedSize, compressed = h->compressedSize;
      // A body of 16 bytes or more supplies both sizes, even if just one of them held the marker.
      // A single value goes to the one size that is marked, and two markers with a single value
      // fail.
      if (n == 2) {
        uncompressed = values[0];
        compressed = values[1];
      } else {
        if (h->uncompressedSize == kSizeInExtra) {
          if (next >= n) return false;
          uncompressed = values[next++];
        }
        if (h->compressedSize == kSizeInExtra) {
          if (next >= n) return false;
          compressed = values[next++];
        }
      }
      // The header keeps 32-bit sizes, so a larger value is refused instead of being cut off.
      if ((uncompressed >> 32) != 0 || (compressed >> 32) != 0) return false;
      h->uncompressedSize = static_cast<uint32_t>(uncompressed);
      h->compressedSize = static_cast<uint32_t>(compressed);
      return true;
    }
    at += 4 + size;
  }
  return false;
}

}  // namespace

// ---- reader ----

int32_t XPSZipInputCreate(PMContext* ctx, XPSInputStream* host, XPSErrorLog* log, XPSZipInput** zip) {
  *zip = nullptr;
  // Takes over the caller's reference to host on failure too. The log pointer is stored without a
  // reference, so it must outlive the reader and the parts, which copy it.
  auto* z = static_cast<XPSZipInput*>(CoreHeapAlloc(ctx, sizeof(XPSZipInput), PM_CLASS_XPS, PM_HERE));
  if (!z) {
    XPSRelease(host);
    return XPS_E_MEMORY;
  }
  z->ref.refCount = 1;
  z->ref.destroy = XPSZipInputDestroy;
  z->nextPart = XPSZipNextPart;
  z->memoryContext = ctx;
  z->host = host;
  z->log = log;
  z->state = XPS_ZIP_STATE_START;
  *zip = z;
  return 0;
}

void XPSZipInputDestroy(void* object, void*, void*, void*) {
  auto* z = static_cast<XPSZipInput*>(object);
  // Flushing comes before the release, so the host stream is left behind the end of the package
  // even when the reader stopped among the entries.
  if (z->host) {
    XPSZipFlushStream(z);
    XPSRelease(z->host);
    z->host = nullptr;
  }
  CoreHeapFree(z);
}

// Moves the host past the rest of the package up to the end record and its comment. It acts only
// while the state is entries, and it sets the end state before anything is read, so a second call
// does nothing.
int32_t XPSZipFlushStream(XPSZipInput* zip) {
  if (zip->state != XPS_ZIP_STATE_ENTRIES) return 0;
  // Bytes requested but not consumed are made to come again, or an end record within them would be
  // missed.
  int32_t rc = XPSInputStreamConsume(zip->host, XPS_CONSUME_REWIND);
  zip->state = XPS_ZIP_STATE_END;
  if (rc != 0) {
    XPSErrorReport(zip->log, rc, kSource, __LINE__, "Error consuming input data");
    return rc;
  }
  Cursor in{zip};
  auto scanner = MakeScanner<XPS_ZIP_END_RECORD_SIZE>(
      [](uint8_t* record, const uint8_t* data, uint32_t count, uint64_t) {
        return XPSZipMatchEndRecord(record, 0, data, count);
      },
      [](const uint8_t*, uint32_t) { return true; });
  uint32_t end = 0;
  for (;;) {
    in.taken = in.length;
    rc = in.Advance(nullptr);
    // An I/O error from the request counts as the end of input here, since nothing more of the
    // package is wanted. A failed consume is still returned.
    if (rc != 0) return in.requestFailed && rc == XPS_E_IO ? 0 : rc;
    if (in.length == 0) return 0;
    if (scanner.Scan(in.data, in.length, &end) == decltype(scanner)::kComplete) break;
  }
  // Skip the comment; whatever follows it stays unread.
  uint32_t comment = U16(scanner.record + 20);
  in.taken = end;
  for (;;) {
    const uint32_t n = std::min(comment, in.Left());
    in.taken += n;
    comment -= n;
    if (comment == 0) break;
    rc = in.Advance(nullptr);
    if (rc != 0) return in.requestFailed && rc == XPS_E_IO ? 0 : rc;
    if (in.length == 0) return 0;
  }
  return in.Settle();
}

namespace {

XPSZipPart* AllocPart(XPSZipInput* zip, const XPSZipLocalHeader& h) {
  // The name needs nameLength bytes plus a terminator behind the record. It starts as an empty
  // string, so it can be read before the real name is in.
  const size_t bytes = sizeof(XPSZipPart) + h.nameLength + 1u;
  auto* p = static_cast<XPSZipPart*>(CoreHeapAlloc(zip->memoryContext, bytes, PM_CLASS_XPS, PM_HERE));
  if (!p) return nullptr;
  std::memset(p, 0, sizeof(XPSZipPart));
  p->part.ref.refCount = 1;
  p->part.ref.destroy = XPSZipPartDestroy;
  p->part.name = XPSZipPartName;
  p->part.size = XPSZipPartSize;
  p->part.XPSInputStreamHandleOpen = XPSZipOpenPartStream;
  p->part.compact = XPSZipPartCompact;
  p->part.memoryContext = zip->memoryContext;
  p->log = zip->log;
  p->header = h;
  XPSZipPartNameBytes(p)[0] = '\0';
  return p;
}

// The central directory check at an entry boundary that is no local header:
// `have` signature bytes were matched earlier, the rest follow in the cursor.
int32_t CheckCentralDirectory(Cursor& in, const uint8_t* record, uint32_t have) {
  uint8_t sig[4];
  // The signature may be split between chunks: the bytes matched earlier were taken from the
  // cursor already, so they come from record and the others from the chunk at hand.
  uint32_t n = std::min<uint32_t>(have, 4);
  std::memcpy(sig, record, n);
  while (n < 4) {
    if (in.Left() > 0) {
      sig[n++] = in.data[in.taken++];
      continue;
    }
    int32_t rc = in.Advance("Error detecting ZIP local file header");
    if (rc != 0) return rc;
    if (in.length == 0) break;
  }
  XPSZipInput* zip = in.zip;
  if (n == 4 && std::memcmp(sig, kCentralHeaderSig, 4) == 0) {
    // Needed for a package without entries, because XPSZipFlushStream returns at once in the start
    // state and would not rewind the host itself.
    int32_t rc = XPSInputStreamConsume(zip->host, XPS_CONSUME_REWIND);
    if (rc != 0) XPSErrorReport(zip->log, rc, kSource, __LINE__, "Error consuming input data");
    rc = XPSZipFlushStream(zip);
    // Reaching the central directory is the normal end, which callers see as XPS_NOT_FOUND.
    return rc != 0 ? rc : XPS_NOT_FOUND;
  }
  // Neither an entry nor the directory follows, so the reader cannot find its way any more; later
  // calls report that there are no further parts.
  zip->state = XPS_ZIP_STATE_END;
  return XPS_E_CONTAINER;
}

// Reads `count` bytes of an entry across chunks into `out` (or skips them when
// out is null). Returns 0 or the failure, with *ended set when input ran out.
int32_t ReadEntryBytes(Cursor& in, uint8_t* out, uint32_t count, bool* ended) {
  *ended = false;
  // A count of 0 requests nothing, so an empty name or extra field does not touch the host.
  while (count > 0) {
    if (in.Left() == 0) {
      int32_t rc = in.AdvanceInEntry(ended);
      if (*ended) return rc;
    }
    const uint32_t n = std::min(count, in.Left());
    if (out) {
      std::memcpy(out, in.At(), n);
      out += n;
    }
    in.taken += n;
    count -= n;
  }
  return 0;
}

// Appends an entry's bytes up to its first valid data descriptor, which is
// copied to `record`. *complete tells whether one was found; otherwise the
// result is kKeepFailed when the data could not be kept, or the failure (0 at the end of
// input) of the request that ended the scan.
constexpr int32_t kKeepFailed = -1;

// Scans for the end of an entry whose size is not known beforehand. If 100 bytes were appended
// earlier and a candidate starts 20 bytes into the chunk, its descriptor must state a compressed
// size of 120.
template <uint32_t Size, typename Matcher>
int32_t ScanToDescriptor(Cursor& in, XPSZipPart* part, XPSZipDataBlock** tail, Matcher matcher, uint8_t* record,
                         bool* complete) {
  *complete = false;
  uint64_t appended = 0;
  auto scanner = MakeScanner<Size>(
      [&](uint8_t* rec, const uint8_t* data, uint32_t count, uint64_t before) {
        return matcher(rec, 0, data, count, appended + before);
      },
      [&](const uint8_t* bytes, uint32_t count) {
        if (XPSZipBufferData(part, tail, bytes, count) != count) return false;
        appended += count;
        return true;
      });
  for (;;) {
    // Reading the name and extra field may have used up the chunk exactly, in which case the next
    // one is requested first.
    if (in.Left() > 0) {
      uint32_t end = 0;
      auto outcome = scanner.Scan(in.At(), in.Left(), &end);
      if (outcome == decltype(scanner)::kEmitFailed) return kKeepFailed;
      if (outcome == decltype(scanner)::kComplete) {
        in.taken += end;
        std::memcpy(record, scanner.record, Size);
        *complete = true;
        return 0;
      }
      // The scanner has stored or held the whole chunk, so it can be consumed before the next
      // request.
      in.taken = in.length;
    }
    bool ended = false;
    int32_t rc = in.AdvanceInEntry(&ended);
    if (ended) return rc;
  }
}

int32_t OutOfMemoryForData(XPSZipInput* zip, XPSZipPart* part) {
  // The message uses the name kept in the part, so it is written before the release. The flush
  // then ends the reading, because the cursor is somewhere inside the entry.
  XPSErrorReport(zip->log, XPS_E_MEMORY, kSource, __LINE__,
                 "Out of memory allocating data buffer for %s - flushing stream", XPSZipPartNameBytes(part));
  XPSRelease(part);
  XPSZipFlushStream(zip);
  return XPS_E_MEMORY;
}

}  // namespace

// On success the caller gets the part with one reference. XPS_NOT_FOUND means that there are no
// more entries, either by state, by the end of input, or because the central directory was
// reached.
int32_t XPSZipNextPart(XPSZipInput* zip, XPSPart** out) {
  *out = nullptr;
  if (zip->state == XPS_ZIP_STATE_END) return XPS_NOT_FOUND;
  Cursor in{zip};
  // The previous call settled the host behind its entry, so this request begins at an entry
  // boundary.
  int32_t rc = XPSInputStreamRequest(zip->host, &in.data, &in.length);
  if (rc != 0) {
    XPSErrorReport(zip->log, rc, kSource, __LINE__, "Error detecting ZIP local file header");
    return rc;
  }
  if (in.length < 1) return XPS_NOT_FOUND;

  // Local file header, across chunks.
  uint8_t record[XPS_ZIP_LOCAL_HEADER_SIZE];
  uint32_t matched = 0;
  for (;;) {
    // With 12 bytes of the 30-byte header in the first chunk, the first round matches 12 and the
    // next continues with the other 18.
    int32_t r = XPSZipMatchHeader(record, matched, in.At(), in.Left());
    // A mismatch has advanced neither matched nor the cursor, so the bytes of this chunk are still
    // there for the check.
    if (r < 0) return CheckCentralDirectory(in, record, matched);
    matched += static_cast<uint32_t>(r);
    in.taken += static_cast<uint32_t>(r);
    if (matched == XPS_ZIP_LOCAL_HEADER_SIZE) break;
    rc = in.Advance("Error detecting ZIP local file header");
    if (rc != 0) return rc;
    if (in.length == 0) return XPS_NOT_FOUND;
  }
  // From here on XPSZipFlushStream has something to skip.
  zip->state = XPS_ZIP_STATE_ENTRIES;

  XPSZipLocalHeader h;
  h.versionNeeded = U16(record + 4);
  h.flags = U16(record + 6);
  h.method = U16(record + 8);
  h.modified = U32(record + 10);
  h.crc32 = U32(record + 14);
  h.compressedSize = U32(record + 18);
  h.uncompressedSize = U32(record + 22);
  h.nameLength = U16(record + 26);
  h.extraLength = U16(record + 28);

  // The part gets a copy of the header. Sizes found later, in the extra field or the descriptor,
  // are written to that copy, while h keeps the values as read.
  XPSZipPart* part = AllocPart(zip, h);
  if (!part) {
    XPSErrorReport(zip->log, XPS_E_MEMORY, kSource, __LINE__,
                   "Error allocating input stream handle - flushing stream");
    XPSZipFlushStream(zip);
    return XPS_E_MEMORY;
  }

  bool ended = false;
  rc = ReadEntryBytes(in, reinterpret_cast<uint8_t*>(XPSZipPartNameBytes(part)), h.nameLength, &ended);
  // An entry cut off by the end of input returns 0 with *out still NULL, so callers must check the
  // pointer as well.
  if (rc != 0 || ended) {
    XPSRelease(part);
    return rc;
  }
  XPSZipPartNameBytes(part)[h.nameLength] = '\0';
  // The base hash is stored, so a piece arrives with the hash of its interleaved part, which
  // XPSPieceAdd passes on when it creates that part.
  part->part.nameHash = XPSPartNameBaseHash(XPSZipPartNameBytes(part));

  // A ZIP64 header without a descriptor keeps its sizes in the extra field,
  // which comes before the data, so it is read instead of skipped.
  const bool descriptor = (h.flags & kFlagDescriptor) != 0;
  const bool sizesInExtra =
      !descriptor && (h.compressedSize == kSizeInExtra || h.uncompressedSize == kSizeInExtra);
  if (sizesInExtra) {
    uint8_t* extra = nullptr;
    if (h.extraLength > 0) {
      extra = static_cast<uint8_t*>(CoreHeapAlloc(zip->memoryContext, h.extraLength, PM_CLASS_XPS, PM_HERE));
      if (!extra) return OutOfMemoryForData(zip, part);
    }
    rc = ReadEntryBytes(in, extra, h.extraLength, &ended);
    const bool ok = rc == 0 && !ended && SizesFromZip64Extra(extra, h.extraLength, &part->header);
    if (extra) CoreHeapFree(extra);
    if (rc != 0 || ended) {
      XPSRelease(part);
      return rc;
    }
    if (!ok) {
      XPSRelease(part);
      // Without a usable size the start of the next entry is unknown, so reading ends here.
      zip->state = XPS_ZIP_STATE_END;
      return XPS_E_CONTAINER;
    }
  } else {
    rc = ReadEntryBytes(in, nullptr, h.extraLength, &ended);
    if (rc != 0 || ended) {
      XPSRelease(part);
      return rc;
    }
  }

  XPSZipDataBlock* tail = nullptr;
  if (!descriptor) {
    // Taken from the part's header, not from h, because the ZIP64 field may have replaced the
    // size.
    uint32_t remaining = part->header.compressedSize;
    while (remaining > 0) {
      if (in.Left() == 0) {
        rc = in.AdvanceInEntry(&ended);
        if (ended) {
          XPSRelease(part);
          return rc;
        }
      }
      const uint32_t n = std::min(remaining, in.Left());
      if (XPSZipBufferData(part, &tail, in.At(), n) != n) return OutOfMemoryForData(zip, part);
      in.taken += n;
      remaining -= n;
    }
  } else {
    uint8_t desc[XPS_ZIP_DESCRIPTOR64_SIZE];
    // The layout has to be chosen before the scan, since the two descriptors differ in length and
    // in where the uncompressed size is.
    const bool wide = h.versionNeeded == kVersionZip64;
    bool complete = false;
    rc = wide ? ScanToDescriptor<XPS_ZIP_DESCRIPTOR64_SIZE>(in, part, &tail, XPSZipMatchDescriptor64, desc,
                                                            &complete)
              : ScanToDescriptor<XPS_ZIP_DESCRIPTOR_SIZE>(in, part, &tail, XPSZipMatchDescriptor, desc,
                                                          &complete);
    if (rc == kKeepFailed) return OutOfMemoryForData(zip, part);
    if (!complete) {
      XPSRelease(part);
      return rc;
    }
    // These values replace those of the local header. In the wide layout the uncompressed size is
    // at 16, and its high half was already checked to be 0.
    part->header.crc32 = U32(desc + 4);
    part->header.compressedSize = U32(desc + 8);
    part->header.uncompressedSize = wide ? U32(desc + 16) : U32(desc + 12);
  }

  rc = in.Settle();
  if (rc != 0) {
    XPSRelease(part);
    return rc;
  }
  // Done last, since it may move the block that tail points to.
  TrimLastBlock(part);
  *out = &part->part;
  return 0;
}

// ---- parts ----

const char* XPSZipPartName(XPSPart* part) { return XPSZipPartNameBytes(reinterpret_cast<XPSZipPart*>(part)); }

// This is the size the entry declares; the streams check it against the real data as they are
// opened or read.
uint32_t XPSZipPartSize(XPSPart* part) { return reinterpret_cast<XPSZipPart*>(part)->header.uncompressedSize; }

void XPSZipPartDestroy(void* object, void*, void*, void*) {
  auto* p = static_cast<XPSZipPart*>(object);
  // The blocks belong to the part alone, and streams refer to them through their reference on the
  // part, so no stream can still be reading them here.
  FreeBlocks(p->blocks);
  p->blocks = nullptr;
  XPSPartReleaseExtras(&p->part);
  CoreHeapFree(p);
}

int32_t XPSZipPartCompact(XPSPart** link) {
  auto* p = reinterpret_cast<XPSZipPart*>(*link);
  // An open stream holds a reference on the part and pointers into its blocks, so only a part with
  // a single holder may be moved.
  if (p->part.ref.refCount != 1) return 0;
  PMContext* ctx = p->part.memoryContext;
  const size_t recordBytes = sizeof(XPSZipPart) + std::strlen(XPSZipPartNameBytes(p)) + 1;
  if (void* fresh = CoreHeapAlloc(ctx, recordBytes, PM_CLASS_XPS, PM_HERE)) {
    if (fresh < static_cast<void*>(p)) {
      std::memcpy(fresh, p, recordBytes);
      CoreHeapFree(p);
      p = static_cast<XPSZipPart*>(fresh);
      *link = &p->part;
    } else {
      CoreHeapFree(fresh);
    }
  }
  // Taken from the record after its possible move, so the links that get rewritten are those of
  // the new copy.
  XPSZipDataBlock** blockLink = &p->blocks;
  while (XPSZipDataBlock* b = *blockLink) {
    const size_t bytes = sizeof(XPSZipDataBlock) + b->used;
    void* fresh = CoreHeapAlloc(ctx, bytes, PM_CLASS_XPS, PM_HERE);
    if (!fresh) break;
    // Stops at the first block for which no lower place is found and leaves the following blocks
    // where they are.
    if (fresh >= static_cast<void*>(b)) {
      CoreHeapFree(fresh);
      break;
    }
    std::memcpy(fresh, b, bytes);
    CoreHeapFree(b);
    *blockLink = static_cast<XPSZipDataBlock*>(fresh);
    blockLink = &(*blockLink)->next;
  }
  return 0;
}

namespace {

void* ZAlloc(void* opaque, uInt items, uInt size) {
  // Guards the product below on platforms where size_t is no wider than uInt; zlib treats NULL as
  // out of memory.
  if (size != 0 && items > std::numeric_limits<size_t>::max() / size) return nullptr;
  return CoreHeapAlloc(static_cast<PMContext*>(opaque), static_cast<size_t>(items) * size, PM_CLASS_XPS, PM_HERE);
}

void ZFree(void*, void* block) {
  if (block) CoreHeapFree(block);
}

}  // namespace

namespace {

// Sizes that decide what opening the entry may cost: refused before a byte is
// inflated when the declared size is over the part's limit, or a stored entry's
// declared size is not the size of its data.
int32_t CheckDeclaredSize(XPSZipPart* p) {
  const uint32_t limit = XPSPartLimit(&p->part);
  const char* name = XPSZipPartNameBytes(p);
  if (p->header.uncompressedSize > limit) {
    char text[32];
    XPSPartFormatLimit(limit, text, sizeof text);
    XPSErrorReport(p->log, XPS_E_LIMIT, kSource, __LINE__, "Part \"%s\" declares %u bytes, over its limit of %s", name,
                   p->header.uncompressedSize, text);
    return XPS_E_LIMIT;
  }
  // Method 0 keeps the data uncompressed, so both sizes must agree.
  if (p->header.method == 0 && p->header.uncompressedSize != p->header.compressedSize) {
    XPSErrorReport(p->log, XPS_E_CONTAINER, kSource, __LINE__,
                   "Part \"%s\" is stored as %u bytes, not the %u bytes its ZIP entry declares", name,
                   p->header.compressedSize, p->header.uncompressedSize);
    return XPS_E_CONTAINER;
  }
  return 0;
}

}  // namespace

// Chooses the stream by compression method: 0 hands out the blocks as they are, 8 inflates them,
// and others are refused. Each stream has its own positions, so several can read one part at the
// same time.
int32_t XPSZipOpenPartStream(XPSPart* part, XPSInputStream** out) {
  *out = nullptr;
  auto* p = reinterpret_cast<XPSZipPart*>(part);
  PMContext* ctx = part->memoryContext;
  if (int32_t rc = CheckDeclaredSize(p); rc != 0) return rc;
  if (p->header.method == 0) {
    auto* s = static_cast<XPSZipStoredStream*>(
        CoreHeapAlloc(ctx, sizeof(XPSZipStoredStream), PM_CLASS_XPS, PM_HERE));
    if (!s) {
      XPSErrorReport(p->log, XPS_E_MEMORY, kSource, __LINE__, "Error allocating stored input stream");
      return XPS_E_MEMORY;
    }
    s->stream.ref.refCount = 1;
    s->stream.ref.destroy = XPSZipStreamDestroy;
    s->stream.request = XPSChunkStreamRequest;
    s->stream.consume = XPSZipStoredConsume;
    s->current = p->blocks;
    s->currentOffset = 0;
    s->readPosition = 0;
    s->mark = 0;
    // Keeps the blocks alive and, by raising the count, keeps XPSZipPartCompact from moving them.
    s->part = XPSRefAdd(p);
    *out = &s->stream;
    return 0;
  }
  if (p->header.method != 8) {
    XPSErrorReport(p->log, XPS_E_DATA_VALUE, kSource, __LINE__, "Unsupported compression method %u",
                   static_cast<unsigned>(p->header.method));
    return XPS_E_DATA_VALUE;
  }
  auto* s = static_cast<XPSZipInflateStream*>(
      CoreHeapAlloc(ctx, sizeof(XPSZipInflateStream), PM_CLASS_XPS, PM_HERE));
  if (!s) {
    XPSErrorReport(p->log, XPS_E_MEMORY, kSource, __LINE__, "Error allocating deflated input stream");
    return XPS_E_MEMORY;
  }
  std::memset(s, 0, sizeof *s);
  s->output = AllocBlock(ctx);
  if (!s->output) {
    CoreHeapFree(s);
    XPSErrorReport(p->log, XPS_E_MEMORY, kSource, __LINE__, "Error allocating deflated input stream data buffer");
    return XPS_E_MEMORY;
  }
  s->liveBlocks = s->peakBlocks = 1;
  s->zstream.zalloc = ZAlloc;
  s->zstream.zfree = ZFree;
  s->zstream.opaque = ctx;
  // A negative window size tells zlib to expect raw deflate data without its own header and
  // checksum, which is how ZIP entries are stored; 15 allows the full 32 KiB window.
  int zr = inflateInit2(&s->zstream, -15);
  if (zr != Z_OK) {
    // The stream has no valid destroy function yet, so its pieces are freed by hand.
    FreeBlocks(s->output);
    CoreHeapFree(s);
    int32_t rc = zr == Z_MEM_ERROR ? XPS_E_MEMORY : zr == Z_STREAM_ERROR ? XPS_E_PARAM : XPS_E_INTERNAL;
    XPSErrorReport(p->log, rc, kSource, __LINE__, "Error initializing deflated input stream inflater");
    return rc;
  }
  s->stream.ref.refCount = 1;
  s->stream.ref.destroy = XPSZipInflateDestroy;
  s->stream.request = XPSZipInflateRequest;
  s->stream.consume = XPSZipInflateConsume;
  s->memoryContext = ctx;
  s->part = XPSRefAdd(p);
  // An entry without data has no blocks, so the first request goes straight to padding.
  s->nextInput = p->blocks;
  *out = &s->stream;
  return 0;
}

// ---- stored stream ----

int32_t XPSChunkStreamRequest(XPSInputStream* stream, const uint8_t** data, uint32_t* length) {
  auto* s = reinterpret_cast<XPSZipStoredStream*>(stream);
  *data = nullptr;
  *length = 0;
  // Offset of the read position within the current block. With blocks of 100 and 50 bytes and a
  // read position of 120, the walk ends 20 bytes into the second block and hands out 30.
  uint32_t offset = s->readPosition - s->currentOffset;
  for (XPSZipDataBlock* b = s->current; b; b = b->next) {
    if (offset < b->used) {
      *data = XPSZipBlockData(b) + offset;
      *length = b->used - offset;
      s->readPosition += *length;
      return 0;
    }
    offset -= b->used;
  }
  return 0;
}

int32_t XPSZipStoredConsume(XPSInputStream* stream, int32_t count) {
  auto* s = reinterpret_cast<XPSZipStoredStream*>(stream);
  if (count == XPS_CONSUME_REWIND) {
    // The mark is as far back as a stream can go, since blocks before it may already have been
    // passed.
    s->readPosition = s->mark;
    return 0;
  }
  if (count < 0) {
    XPSErrorReport(s->part->log, XPS_E_DATA_VALUE, kSource, __LINE__, "Error consume bytes negative");
    return XPS_E_DATA_VALUE;
  }
  // Added in 64 bits so the sum cannot wrap, then limited to what the 32-bit mark can hold.
  const uint64_t mark = static_cast<uint64_t>(s->mark) + static_cast<uint32_t>(count);
  s->mark = static_cast<uint32_t>(std::min<uint64_t>(mark, UINT32_MAX));
  // Steps over blocks that lie wholly before the mark. They are not freed, because they belong to
  // the part and another stream may need them.
  while (s->current && s->currentOffset + static_cast<uint64_t>(s->current->used) <= s->mark) {
    s->currentOffset += s->current->used;
    s->current = s->current->next;
  }
  // A mark ahead of the read position skips the bytes between.
  if (s->readPosition < s->mark) s->readPosition = s->mark;
  // With 150 bytes in total and the mark already there, consuming 1 more gives 151 and fails;
  // reaching the end exactly is fine.
  if (!s->current && mark > s->currentOffset) {
    XPSErrorReport(s->part->log, XPS_E_DATA_VALUE, kSource, __LINE__,
                   "Error trying to consume more data than was requested");
    return XPS_E_DATA_VALUE;
  }
  return 0;
}

void XPSZipStreamDestroy(void* object, void*, void*, void*) {
  auto* s = static_cast<XPSZipStoredStream*>(object);
  XPSRelease(s->part);
  CoreHeapFree(s);
}

// ---- deflated stream ----

namespace {

// Hands out the rest of the output block holding the read position, if any.
bool HandOutHeld(XPSZipInflateStream* s, const uint8_t** data, uint32_t* length) {
  // Bytes decoded earlier and bytes coming again after a rewind are both found here, without
  // inflating anything.
  uint32_t offset = s->readPosition - s->outputOffset;
  for (XPSZipDataBlock* b = s->output; b; b = b->next) {
    if (offset < b->used) {
      *data = XPSZipBlockData(b) + offset;
      *length = b->used - offset;
      s->readPosition += *length;
      return true;
    }
    offset -= b->used;
  }
  return false;
}

int32_t InflateFailed(XPSZipInflateStream* s, int zr) {
  // Keeps later requests from calling inflate again on a broken stream.
  s->finished = 1;
  if (zr == Z_MEM_ERROR) {
    XPSErrorReport(s->part->log, XPS_E_MEMORY, kSource, __LINE__, "Memory error from ZIP inflate");
    return XPS_E_MEMORY;
  }
  XPSErrorReport(s->part->log, XPS_E_INTERNAL, kSource, __LINE__, "Unknown error %d \"%s\" from ZIP inflate", zr,
                 zError(zr));
  return XPS_E_INTERNAL;
}

// True once the inflater has taken a padding byte as data: the entry's own
// bytes ended before its final block, so what it decoded since is not the part.
bool PaddingTaken(const XPSZipInflateStream* s) {
  // A single padding byte that is offered but still unread does no harm. With two offered, the
  // first must have been taken, since a new one is supplied only once the input is empty.
  const bool waiting = s->zstream.avail_in == 1 && s->zstream.next_in == &kPaddingByte;
  return s->paddingBytes > (waiting ? 1u : 0u);
}

// Output past the entry's declared size or the part's limit: refused as it
// passes, so a deflate bomb costs no more than the limit.
int32_t InflateOversize(XPSZipInflateStream* s) {
  s->finished = 1;
  XPSZipPart* p = s->part;
  const uint32_t limit = XPSPartLimit(&p->part);
  // The limit is tested first, so output beyond both bounds is reported as a limit error.
  if (s->produced > limit) {
    char text[32];
    XPSPartFormatLimit(limit, text, sizeof text);
    XPSErrorReport(p->log, XPS_E_LIMIT, kSource, __LINE__, "Part \"%s\" inflates past its limit of %s",
                   XPSZipPartNameBytes(p), text);
    return XPS_E_LIMIT;
  }
  XPSErrorReport(p->log, XPS_E_CONTAINER, kSource, __LINE__,
                 "Part \"%s\" inflates to more than the %u bytes its ZIP entry declares", XPSZipPartNameBytes(p),
                 p->header.uncompressedSize);
  return XPS_E_CONTAINER;
}

int32_t InflateUndersize(XPSZipInflateStream* s) {
  // Called when the deflate data ended properly but gave fewer bytes than declared.
  s->finished = 1;
  XPSZipPart* p = s->part;
  XPSErrorReport(p->log, XPS_E_CONTAINER, kSource, __LINE__,
                 "Part \"%s\" inflates to %llu bytes, not the %u bytes its ZIP entry declares",
                 XPSZipPartNameBytes(p), static_cast<unsigned long long>(s->produced), p->header.uncompressedSize);
  return XPS_E_CONTAINER;
}

// A deflated entry cut short: a failure, never a short part handed on as whole.
int32_t InflateTruncated(XPSZipInflateStream* s) {
  s->finished = 1;
  XPSErrorReport(s->part->log, XPS_E_INTERNAL, kSource, __LINE__,
                 "Deflated data of ZIP item ends before its final block");
  return XPS_E_INTERNAL;
}

}  // namespace

int32_t XPSZipInflateRequest(XPSInputStream* stream, const uint8_t** data, uint32_t* length) {
  auto* s = reinterpret_cast<XPSZipInflateStream*>(stream);
  *data = nullptr;
  *length = 0;
  // Held output comes first, also after the end was reached, so a rewind still works once
  // inflating is finished.
  if (HandOutHeld(s, data, length)) return 0;
  if (s->finished) return 0;
  for (;;) {
    // Inflate writes into the last block of the chain; the earlier ones wait to be consumed.
    XPSZipDataBlock* tail = s->output;
    while (tail->next) tail = tail->next;
    if (tail->used == XPS_ZIP_BLOCK_SIZE) {
      XPSZipDataBlock* first = s->output;
      // A full block is reused once the mark has passed it, so a reader that consumes as it goes
      // needs few blocks. If bytes are still unconsumed, a new block is added instead.
      if (first->used == XPS_ZIP_BLOCK_SIZE && s->outputOffset + static_cast<uint64_t>(first->used) <= s->mark) {
        // Recycle the block the reader has consumed.
        s->outputOffset += first->used;
        first->used = 0;
        // A lone block is simply refilled in place; otherwise the first block is moved behind the
        // tail.
        if (first != tail) {
          s->output = first->next;
          first->next = nullptr;
          tail->next = first;
          tail = first;
        }
      } else {
        XPSZipDataBlock* fresh = AllocBlock(s->memoryContext);
        if (!fresh) {
          XPSErrorReport(s->part->log, XPS_E_MEMORY, kSource, __LINE__,
                         "Error allocating deflated input stream data buffer");
          return XPS_E_MEMORY;
        }
        tail->next = fresh;
        tail = fresh;
        s->peakBlocks = std::max(s->peakBlocks, ++s->liveBlocks);
      }
    }
    s->zstream.next_out = XPSZipBlockData(tail) + tail->used;
    s->zstream.avail_out = XPS_ZIP_BLOCK_SIZE - tail->used;
    // New input is set only when the previous block is used up, as inflate may stop early because
    // its output is full.
    if (s->zstream.avail_in == 0) {
      if (s->nextInput) {
        s->zstream.next_in = XPSZipBlockData(s->nextInput);
        s->zstream.avail_in = s->nextInput->used;
        s->nextInput = s->nextInput->next;
      } else {
        if (s->paddingBytes >= kMaxInflatePadding) return InflateTruncated(s);
        // Offered after the last data block so that inflate can write out what it still holds.
        // Taking it as data counts as truncation.
        ++s->paddingBytes;
        s->zstream.next_in = const_cast<Bytef*>(&kPaddingByte);
        s->zstream.avail_in = 1;
      }
    }
    const int zr = inflate(&s->zstream, Z_PARTIAL_FLUSH);
    // The fill level before the call is needed to count only the new bytes, since a block can be
    // filled over several calls.
    const uint32_t before = tail->used;
    tail->used = XPS_ZIP_BLOCK_SIZE - s->zstream.avail_out;
    s->produced += tail->used - before;
    // Checked before the new bytes can be handed out, so the reader gets nothing beyond the
    // declared size. Excess made from padding is reported as truncation.
    if (s->produced > s->part->header.uncompressedSize)
      return PaddingTaken(s) ? InflateTruncated(s) : InflateOversize(s);
    if (zr == Z_STREAM_END) {
      if (PaddingTaken(s)) return InflateTruncated(s);
      if (s->produced != s->part->header.uncompressedSize) return InflateUndersize(s);
      s->finished = 1;
      HandOutHeld(s, data, length);
      return 0;
    }
    // Only Z_OK gets past this line. An error after padding was taken comes from the missing data,
    // so it is reported as truncation, except for lack of memory.
    if (zr < 0 || zr > 1) return PaddingTaken(s) && zr != Z_MEM_ERROR ? InflateTruncated(s) : InflateFailed(s, zr);
    // Output goes out by full blocks, apart from the rest at the end. If the mark was moved ahead
    // beyond this block, there is nothing to hand out and the loop inflates on.
    if (tail->used == XPS_ZIP_BLOCK_SIZE && HandOutHeld(s, data, length)) return 0;
  }
}

int32_t XPSZipInflateConsume(XPSInputStream* stream, int32_t count) {
  auto* s = reinterpret_cast<XPSZipInflateStream*>(stream);
  if (count == XPS_CONSUME_REWIND) {
    s->readPosition = s->mark;
    return 0;
  }
  if (count < 0) {
    XPSErrorReport(s->part->log, XPS_E_DATA_VALUE, kSource, __LINE__, "Error consume bytes negative");
    return XPS_E_DATA_VALUE;
  }
  const uint64_t mark = static_cast<uint64_t>(s->mark) + static_cast<uint32_t>(count);
  s->mark = static_cast<uint32_t>(std::min<uint64_t>(mark, UINT32_MAX));
  // Consuming more than was handed out skips ahead; later requests inflate up to that position and
  // drop what lies before it.
  if (s->readPosition < s->mark) s->readPosition = s->mark;
  // The last block stays even when it is consumed, because inflate writes into it and the request
  // expects the chain to hold at least one block.
  while (s->output->next && s->outputOffset + static_cast<uint64_t>(s->output->used) <= s->mark) {
    XPSZipDataBlock* gone = s->output;
    s->outputOffset += gone->used;
    s->output = gone->next;
    CoreHeapFree(gone);
    --s->liveBlocks;
  }
  return 0;
}

void XPSZipInflateDestroy(void* object, void*, void*, void*) {
  auto* s = static_cast<XPSZipInflateStream*>(object);
  // Has to run while the stream record still exists, as zlib's state hangs on the zstream inside
  // it.
  inflateEnd(&s->zstream);
  FreeBlocks(s->output);
  XPSRelease(s->part);
  CoreHeapFree(s);
}
