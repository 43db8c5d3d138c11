// Font parts: read whole into memory, obfuscation undone; the facts of the
// font file the glyph code needs (its character maps); Wansung conversion.
#include <algorithm>
#include <cstring>

#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_zip.h"
#include "core/xps/page/xps_font.h"
#include "core/xps/page/xps_wansung.h"
#include "core/xps/parts/xps_contenttypes.h"

#define REPORT(job, code, ...) \
  XPSErrorReport((job) ? (job)->errorLog : nullptr, (code), "xps\\xps_glyphs", __LINE__, __VA_ARGS__)

namespace {

constexpr char kOpenType[] = "application/vnd.ms-opentype";
constexpr char kObfuscated[] = "application/vnd.ms-package.obfuscated-opentype";

// Font files store numbers with the high byte first, so bytes 01 02 read as 258 on any host.
// Neither reader checks bounds; callers do that beforehand.
uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

// The character map's encoding records, every count and offset checked
// against the bytes; false when the bytes are no TrueType font with a map.
bool CmapRecords(const uint8_t* bytes, uint32_t size, const uint8_t** records, uint32_t* count) {
  // Only data starting with 00 01 passes, so "OTTO" fonts and "ttcf" collections yield no records
  // here, and the callers then return 0.
  if (!bytes || size < 12 || bytes[0] != 0x00 || bytes[1] != 0x01) return false;
  const uint32_t tables = Be16(bytes + 4);
  // The directory is a 12-byte header plus 16 bytes a table. The sums are done in 64 bits so that
  // a large offset or count cannot wrap round and pass the test.
  if (uint64_t(12) + uint64_t(tables) * 16 > size) return false;
  for (uint32_t i = 0; i < tables; ++i) {
    const uint8_t* rec = bytes + 12 + 16 * i;
    if (std::memcmp(rec, "cmap", 4) != 0) continue;
    const uint32_t offset = Be32(rec + 8);
    if (uint64_t(offset) + 4 > size) return false;
    const uint32_t n = Be16(bytes + offset + 2);
    // The map has a 4-byte header, then 8 bytes for each encoding record. Checking the whole array
    // here lets callers index it up to count without further tests.
    if (uint64_t(offset) + 4 + uint64_t(n) * 8 > size) return false;
    *records = bytes + offset + 4;
    *count = n;
    return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The table directory of the face against the part's bytes: a font cut short
// or bytes that are no font are reported with the part's name here, before the
// font service could draw its text as if nothing were missing.
int32_t CheckFontTables(XPSJob* job, const char* name, const uint8_t* bytes, uint32_t size, int32_t faceIndex) {
  // Offset of the face's table directory: 0 for a single font, else read from the collection
  // header. The face index is looked at only for collections.
  uint64_t at = 0;
  if (size >= 4 && std::memcmp(bytes, "ttcf", 4) == 0) {
    // The face count sits at bytes 8 to 11, so it is read only when 12 bytes exist; the next test
    // rejects shorter parts.
    const uint64_t faces = size >= 12 ? Be32(bytes + 8) : 0;
    if (size < 12 || 12 + 4 * faces > size) {
      REPORT(job, XPS_E_DATA_VALUE, "Font part \"%s\" is truncated: its collection header ends past its %u bytes",
             name, size);
      return XPS_E_DATA_VALUE;
    }
    if (faceIndex < 0 || uint64_t(faceIndex) >= faces) {
      REPORT(job, XPS_E_DATA_VALUE, "Font part \"%s\" holds %u faces, not face %d", name, uint32_t(faces),
             faceIndex);
      return XPS_E_DATA_VALUE;
    }
    // Face offsets follow the 12-byte header, 4 bytes each: face 2 has its offset at byte 20. The
    // range test above must come first.
    at = Be32(bytes + 12 + 4 * uint32_t(faceIndex));
  }
  if (at + 12 > size) {
    REPORT(job, XPS_E_DATA_VALUE, "Font part \"%s\" is truncated: its table directory ends past its %u bytes", name,
           size);
    return XPS_E_DATA_VALUE;
  }
  const uint8_t* head = bytes + at;
  if (std::memcmp(head, "\0\1\0\0", 4) != 0 && std::memcmp(head, "OTTO", 4) != 0 &&
      std::memcmp(head, "true", 4) != 0) {
    REPORT(job, XPS_E_DATA_VALUE, "Font part \"%s\" is no TrueType or OpenType font", name);
    return XPS_E_DATA_VALUE;
  }
  const uint32_t tables = Be16(head + 4);
  if (at + 12 + uint64_t(tables) * 16 > size) {
    REPORT(job, XPS_E_DATA_VALUE, "Font part \"%s\" is truncated: its table directory ends past its %u bytes", name,
           size);
    return XPS_E_DATA_VALUE;
  }
  for (uint32_t i = 0; i < tables; ++i) {
    const uint8_t* rec = head + 12 + 16 * i;
    // Offset and length are added in 64 bits, so two large values cannot wrap to a small end. A
    // table may end exactly at the last byte of the part.
    const uint64_t end = uint64_t(Be32(rec + 8)) + Be32(rec + 12);
    if (end > size) {
      // Tags are four bytes without a terminator, so one is added before the tag is printed as a
      // string.
      const char tag[5] = {char(rec[0]), char(rec[1]), char(rec[2]), char(rec[3]), '\0'};
      REPORT(job, XPS_E_DATA_VALUE, "Font part \"%s\" is truncated: its table \"%s\" ends at byte %llu of %u", name,
             tag, static_cast<unsigned long long>(end), size);
      return XPS_E_DATA_VALUE;
    }
  }
  return 0;
}

// Opens the font part held to the job's font limit.
int32_t OpenFontStream(XPSJob* job, XPSPart* part, XPSInputStream** stream) {
  // The limit has to be set before the stream is opened, because opening checks the declared size
  // against it. A job limit of 0 selects the default.
  XPSPartSetLimit(part, job->fontPartLimit ? job->fontPartLimit : XPS_PART_LIMIT_FONT);
  return XPSPartOpenStream(part, stream);
}

}  // namespace

// The key comes from the last path segment, which must be a 36-character GUID followed by the end
// of the name or a dot. All checks finish before the first byte changes. The change is an XOR, so
// a second call would undo it.
bool XPSFontDeobfuscate(const char* partName, uint8_t* bytes, uint32_t size) {
  const char* slash = std::strrchr(partName, '/');
  const char* name = slash ? slash + 1 : partName;
  if (std::strlen(name) < 36 || (name[36] != '\0' && name[36] != '.')) return false;
  if (name[8] != '-' || name[13] != '-' || name[18] != '-' || name[23] != '-') return false;
  uint8_t key[16];
  int k = 0;
  // Reads 32 hex digits as 16 bytes and steps over the dashes. A dash inside a digit pair fails as
  // a bad digit, and extra dashes between pairs leave fewer than 16 bytes, which the test after
  // the loop rejects.
  for (int i = 0; i < 36 && k < 16;) {
    if (name[i] == '-') {
      ++i;
      continue;
    }
    const int hi = HexDigit(name[i]), lo = HexDigit(name[i + 1]);
    if (hi < 0 || lo < 0) return false;
    key[k++] = uint8_t(hi << 4 | lo);
    i += 2;
  }
  if (k != 16) return false;
  // Only the first 32 bytes are obfuscated; a shorter part has fewer.
  const uint32_t n = size < 32 ? size : 32;
  // The key runs backwards and repeats: byte 0 uses key[15], byte 15 uses key[0], and byte 16
  // starts again at key[15].
  for (uint32_t i = 0; i < n; ++i) bytes[i] ^= key[15 - i % 16];
  return true;
}

// On success the caller owns the returned data and its bytes, which XPSFontCacheEntryFree can
// free; on failure *out stays null and everything taken here is given back. Each step runs only if
// those before it succeeded.
int32_t XPSLoadFontPart(XPSJob* job, const char* fontUri, XPSFontData** out) {
  *out = nullptr;
  PMContext* memory = job->memoryContext;
  const char* hash = std::strrchr(fontUri, '#');
  int32_t faceIndex = 0;
  // A fragment that does not start with a digit is still cut from the part name, but selects face
  // 0.
  if (hash && hash[1] >= '0' && hash[1] <= '9') {
    int64_t v = 0;
    // Stops as soon as the value passes INT32_MAX, so v cannot overflow its 64 bits however many
    // digits follow. Such an index is then held at INT32_MAX.
    for (const char* p = hash + 1; *p >= '0' && *p <= '9' && v <= INT32_MAX; ++p) v = v * 10 + (*p - '0');
    faceIndex = v > INT32_MAX ? INT32_MAX : int32_t(v);
  }
  const size_t nameLength = hash ? size_t(hash - fontUri) : std::strlen(fontUri);
  auto* name = static_cast<char*>(PMAlloc(memory, nameLength + 1, PM_CLASS_GRAPHICS, PM_HERE));
  if (!name) return XPSFontCacheNamedError(job, fontUri, nullptr);
  std::memcpy(name, fontUri, nameLength);
  name[nameLength] = '\0';

  int32_t result = 0;
  XPSPart* part = nullptr;
  XPSInputStream* stream = nullptr;
  uint8_t* bytes = nullptr;
  uint32_t count = 0;
  uint64_t capacity = 0;
  bool obfuscated = false;
  XPSContentTypeEntry* type = nullptr;
  if (int32_t r = XPSInputDirectoryRequest(job->partDirectory, name, &part); r != 0 || !part) {
    REPORT(job, r ? r : XPS_E_IO, "Error requesting font part \"%s\"", name);
    result = XPS_E_IO;
  } else if (XPSContentTypeLookup(job, name, &type) != 0 || !type) {
    REPORT(job, XPS_E_DATA_TYPE, "Missing content type for part \"%s\"", name);
    result = XPS_E_DATA_TYPE;
  } else if (std::strcmp(type->contentType, kOpenType) != 0 && std::strcmp(type->contentType, kObfuscated) != 0) {
    REPORT(job, XPS_E_DATA_TYPE, "Invalid content type \"%s\" for font \"%s\"", type->contentType, name);
    result = XPS_E_DATA_TYPE;
  } else if (int32_t r = OpenFontStream(job, part, &stream); r != 0) {
    REPORT(job, r, "Error opening font part \"%s\"", name);
    result = r;
  } else {
    obfuscated = std::strcmp(type->contentType, kObfuscated) == 0;
    for (;;) {
      const uint8_t* chunk = nullptr;
      uint32_t length = 0;
      if (int32_t r = XPSInputStreamRequest(stream, &chunk, &length); r != 0) {
        REPORT(job, r, "Error requesting data for font part \"%s\"", name);
        result = r;
        break;
      }
      // A request that succeeds with no data marks the end of the part.
      if (length == 0) break;
      if (uint64_t(count) + length > CORE_HEAP_MAX_ALLOC) {
        result = XPSFontCacheNamedError(job, fontUri, nullptr);
        break;
      }
      // A ZIP entry's stream holds it to its declared size (checked against
      // the limit when it was opened), so that size is the buffer's; it grows
      // by doubling for interleaved parts, whose size is known only once
      // every piece has been read.
      if (uint64_t(count) + length > capacity) {
        const uint64_t declared = XPSIsZipPart(part) ? XPSPartSize(part) : 0;
        // With 4096-byte chunks, a ZIP entry declared as 100000 bytes gets its full buffer at
        // once, while a part without a declared size grows from 4096 to 8192 to 16384.
        uint64_t want = std::max<uint64_t>(uint64_t(count) + length, std::max<uint64_t>(capacity * 2, declared));
        // The spare room is capped by the heap and part limits, but the outer maximum still leaves
        // space for the chunk in hand, so the copy below fits.
        want = std::max<uint64_t>(std::min<uint64_t>(want, std::min<uint64_t>(CORE_HEAP_MAX_ALLOC, XPSPartLimit(part))),
                                  uint64_t(count) + length);
        void* grown = bytes ? PMRealloc(memory, bytes, size_t(want), PM_CLASS_GRAPHICS, PM_HERE)
                            : PMAlloc(memory, size_t(want), PM_CLASS_GRAPHICS, PM_HERE);
        // bytes still holds the earlier block here, and the common failure path below frees it.
        if (!grown) {
          result = XPSFontCacheNamedError(job, fontUri, nullptr);
          break;
        }
        bytes = static_cast<uint8_t*>(grown);
        capacity = want;
      }
      std::memcpy(bytes + count, chunk, length);
      count += length;
      if (int32_t r = XPSInputStreamConsume(stream, int32_t(length)); r != 0) {
        REPORT(job, r, "Error requesting data for font part \"%s\"", name);
        result = r;
        break;
      }
    }
    // An empty part is reported only when reading itself went well, so an earlier error is not
    // replaced.
    if (result == 0 && count == 0) {
      REPORT(job, XPS_E_DATA_VALUE, "Font part \"%s\" is empty", name);
      result = XPS_E_DATA_VALUE;
    }
  }
  if (stream) XPSRelease(stream);
  if (part) XPSRelease(part);
  XPSFontData* data = nullptr;
  // The result record is allocated before the bytes are decoded, so running out of memory joins
  // the shared failure path.
  if (result == 0) {
    data = static_cast<XPSFontData*>(PMAlloc(memory, sizeof(XPSFontData), PM_CLASS_GRAPHICS, PM_HERE));
    if (!data) result = XPSFontCacheNamedError(job, fontUri, nullptr);
  }
  if (result != 0) {
    if (bytes) CoreFree(bytes);
    CoreFree(name);
    return result;
  }
  // Must come before the table check: the first 32 bytes hold the signature and the start of the
  // table directory. If the name is no GUID the bytes stay as they are, and the table check judges
  // them in that state.
  if (obfuscated) XPSFontDeobfuscate(name, bytes, count);
  if (int32_t r = CheckFontTables(job, name, bytes, count, faceIndex); r != 0) {
    CoreFree(data);
    CoreFree(bytes);
    CoreFree(name);
    return r;
  }
  CoreFree(name);
  std::memset(static_cast<void*>(data), 0, sizeof *data);
  data->bytes = bytes;
  data->size = count;
  data->faceIndex = faceIndex;
  // Platform 3 with encoding 0 is how a TrueType character map marks a symbol font. The map may
  // list other encodings too; one match sets the flag.
  if (XPSIsSymbolFont(bytes, count, 3, 0)) data->flags |= XPS_FONT_SYMBOL;
  *out = data;
  return 0;
}

int32_t XPSFontGlyphCount(const uint8_t* bytes, uint32_t size) {
  if (!bytes || size < 12) return -1;
  const uint32_t version = Be32(bytes);
  // Collections are turned away along with unknown data, since their header holds no table
  // directory at byte 12.
  if (version != 0x00010000u && version != 0x4F54544Fu) return -1;  // "OTTO"
  const uint32_t tables = Be16(bytes + 4);
  if (uint64_t(12) + uint64_t(tables) * 16 > size) return -1;
  for (uint32_t i = 0; i < tables; ++i) {
    const uint8_t* rec = bytes + 12 + 16 * i;
    if (std::memcmp(rec, "maxp", 4) != 0) continue;
    const uint32_t offset = Be32(rec + 8);
    // The glyph count follows the table's 4-byte version, so 6 bytes must be readable. It is a
    // 16-bit value, so a successful result lies between 0 and 65535 and cannot be confused with
    // -1.
    if (uint64_t(offset) + 6 > size) return -1;
    return int32_t(Be16(bytes + offset + 4));
  }
  return -1;
}

int32_t XPSFindCmap(const uint8_t* bytes, uint32_t size, int32_t* platform, int32_t* encoding) {
  const uint8_t* records;
  uint32_t count;
  if (!CmapRecords(bytes, size, &records, &count)) return 0;
  // With several encodings, or none, there is no single answer, so both outputs become -1. When
  // CmapRecords fails they are not written, so callers should set them beforehand.
  if (count != 1) {
    *platform = *encoding = -1;
    return 0;
  }
  *platform = int32_t(Be16(records));
  *encoding = int32_t(Be16(records + 2));
  return 1;
}

int32_t XPSIsSymbolFont(const uint8_t* bytes, uint32_t size, int32_t platform, int32_t encoding) {
  const uint8_t* records;
  uint32_t count;
  if (!CmapRecords(bytes, size, &records, &count)) return 0;
  for (uint32_t i = 0; i < count; ++i)
    if (int32_t(Be16(records + 8 * i)) == platform && int32_t(Be16(records + 8 * i + 2)) == encoding) return 1;
  return 0;
}

// Fonts with any other platform or encoding get their code back unchanged, even a negative one;
// the range test applies only to Wansung fonts.
int32_t XPSWansungLookup(int32_t platform, int32_t encoding, int32_t code) {
  if (platform != 3 || encoding != 5) return code;
  // Codes outside the 16-bit range have no place in the code page.
  if (code < 0 || code > 0xFFFF) return 0;
  const uint16_t w = XPSUnicodeToWansung(uint16_t(code));
  // The table's "no mapping" value becomes 0 here, so it is not passed to the font engine as a
  // real code.
  return w == 0xFFFF ? 0 : int32_t(w);
}

uint16_t XPSUnicodeToWansung(uint16_t unit) {
  // Units below 0x81 keep their value and need no table.
  if (unit < 0x81) return unit;
  // The high byte picks a block of the table and the low byte an entry in it: 0xAC01 reads entry 1
  // of block 0xAC. Ranges without any mapping have a null block.
  const uint16_t* block = XPSWansungBlocks[unit >> 8];
  return block ? block[unit & 0xFF] : uint16_t(0xFFFF);
}
