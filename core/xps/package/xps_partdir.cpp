/*
 * Files a package's parts in a hash table keyed by name without regard to case, and reads the ZIP
 * input further when a wanted part has not arrived yet. A request looks in the buckets first, then
 * pulls entries one at a time, passes them through the arrival callback, if one is set, and
 * through the piece gathering, and files what is left. Names with a piece suffix hash by their
 * base, so the pieces of one part meet in one bucket. The buckets own one reference to a filed
 * part, and callers get their own. Helpers here also resolve relative part names against a base.
 */
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_piece.h"
#include "core/xps/package/xps_zip.h"
#include "core/xps/parts/xps_rels.h"

namespace {

// Changes ASCII letters only and ignores the locale, so hashing and comparing agree on what counts
// as the same name.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when `text` (n bytes) equals `word` without regard to ASCII case.
bool EqualNoCase(const char* text, const char* word, size_t n) {
  // No terminator is looked for, so callers make sure beforehand that both texts have n bytes.
  for (size_t i = 0; i < n; ++i) {
    if (UpperAscii(text[i]) != UpperAscii(word[i])) return false;
  }
  return true;
}

}  // namespace

// Shared by the destroy functions of ZIP parts and interleaved parts, which call it before they
// free the record.
void XPSPartReleaseExtras(XPSPart* part) {
  if (part->attached) {
    XPSRelease(part->attached);
    part->attached = nullptr;
  }
  if (part->relationships) XPSRelationshipsFinish(part->relationships);  // clears the link
}

// Picks MiB only when nothing is lost: 67108864 gives "64 MiB", while 1048577 gives "1048577
// bytes".
void XPSPartFormatLimit(uint32_t limit, char* text, uint32_t size) {
  if (limit % (1u << 20) == 0)
    std::snprintf(text, size, "%u MiB", limit >> 20);
  else
    std::snprintf(text, size, "%u bytes", limit);
}

// ---- names ----

uint32_t XPSPartNameHash(const char* text, uint32_t length) {
  // The CRC runs over an upper-cased copy made 32 bytes at a time, so names that differ only in
  // case hash alike and the caller's text stays untouched.
  if (length == 0) return 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  Bytef buffer[32];
  while (length > 0) {
    const uint32_t n = length > 32 ? 32 : length;
    for (uint32_t i = 0; i < n; ++i) buffer[i] = static_cast<Bytef>(UpperAscii(text[i]));
    crc = crc32(crc, buffer, n);
    text += n;
    length -= n;
  }
  return static_cast<uint32_t>(crc);
}

// Works backwards from the end of the name. For "/a/[3].last.piece" (17 characters) the last dot
// is at 11, ".last" moves it to 6, "]" is at 5 and "[" at 3, so the piece is 3, last is true and
// the result is 2, the length of "/a". A name without a valid suffix returns its whole length and
// leaves piece at -1, which is how XPSPieceAdd tells the two apart.
uint32_t XPSPartNameSplitPiece(const char* name, int32_t* piece, bool* last) {
  if (piece) *piece = -1;
  if (last) *last = false;
  const size_t len = std::strlen(name);
  const uint32_t whole = static_cast<uint32_t>(len);
  if (len <= 10 || name[len - 6] != '.' || !EqualNoCase(name + len - 5, "piece", 5)) return whole;
  size_t dot = len - 6;
  bool isLast = false;
  if (len - 7 > 4 && name[len - 11] == '.' && EqualNoCase(name + len - 10, "last", 4)) {
    dot = len - 11;
    isLast = true;
  }
  size_t close = dot - 1;
  if (close <= 1 || name[close] != ']' || !IsDigit(name[close - 1])) return whole;
  size_t at = close - 1;
  while (at > 0 && IsDigit(name[at])) --at;
  if (name[at] != '[' || at == 0 || name[at - 1] != '/') return whole;
  // Digits read with a bound: a larger number is no piece suffix.
  int32_t value = 0;
  for (size_t i = at + 1; i < close; ++i) {
    value = value * 10 + (name[i] - '0');
    if (value > XPS_PIECE_NUMBER_MAX) return whole;
  }
  if (piece) *piece = value;
  if (last) *last = isLast;
  return static_cast<uint32_t>(at - 1);
}

uint32_t XPSPartNameBaseLength(const char* name, int32_t* piece) {
  return XPSPartNameSplitPiece(name, piece, nullptr);
}

// Hashing without the piece suffix gives a piece the same hash as the part it belongs to, which
// the bucket search depends on.
uint32_t XPSPartNameBaseHash(const char* name) {
  return XPSPartNameHash(name, XPSPartNameBaseLength(name, nullptr));
}

bool XPSPartNameEqual(const char* a, const char* b) {
  // A shorter name stops the loop at its terminator, because that differs from the other name's
  // character; neither string is read past its end.
  for (;; ++a, ++b) {
    if (UpperAscii(*a) != UpperAscii(*b)) return false;
    if (*a == '\0') return true;
  }
}

namespace {

// Walks the URI's segments from the end: "." and ".." followed by "/" are
// dropped, each such ".." also drops the nearest kept segment before it, and
// those with nothing left to drop are counted as steps up. With `out` the kept
// text is written so that it ends at out (exclusive). Returns its length.
size_t XPSPathStripSegments(const char* uri, size_t length, char* out, size_t* stepsUp) {
  // Going backwards lets one counter settle the ".." steps. In "../x/./y", "y" is kept, "." is
  // dropped, "x/" is kept, and the leading ".." finds nothing to drop, so 3 bytes remain and one
  // step up is left over.
  size_t kept = 0;
  size_t skip = 0;
  bool first = true;  // the last segment of the URI is always kept as it is
  size_t end = length;
  for (;;) {
    size_t start = end;
    while (start > 0 && uri[start - 1] != '/') --start;
    const size_t n = end - start;
    const char* seg = uri + start;
    bool keep;
    if (first) {
      keep = true;
    } else if (n == 1 && seg[0] == '.') {
      keep = false;
    } else if (n == 2 && seg[0] == '.' && seg[1] == '.') {
      keep = false;
      ++skip;
    } else if (skip > 0) {
      keep = false;
      --skip;
    } else {
      keep = true;
    }
    if (keep) {
      const size_t add = n + (first ? 0 : 1);  // the segment and its "/"
      if (out) {
        out -= add;
        std::memcpy(out, seg, n);
        if (!first) out[n] = '/';
      }
      kept += add;
    }
    first = false;
    if (start == 0) break;
    end = start - 1;
  }
  *stepsUp = skip;
  return kept;
}

// First pass: the normalised length and the steps up left over.
size_t XPSPathCountParentSegments(const char* uri, size_t length, size_t* stepsUp) {
  return XPSPathStripSegments(uri, length, nullptr, stepsUp);
}

}  // namespace

// Two passes: the first measures, the second writes into a buffer of exactly that size. Base
// "Documents/1/_rels/a.rels" with "../Pages/p.xaml" gives folder 18, then 12 after "_rels/" is
// dropped, then 10 after the step up, hence "Documents/Pages/p.xaml". An absolute URI loses its
// leading "/". NULL means a null URI, an absolute URI that climbs above the root, or no memory;
// otherwise the caller owns the string.
char* XPSPathCombine(PMContext* ctx, const char* base, const char* uri) {
  if (!uri) return nullptr;
  if (!base) base = "";
  const bool absolute = uri[0] == '/';
  const char* rel = absolute ? uri + 1 : uri;
  const size_t relLength = std::strlen(rel);
  size_t stepsUp = 0;
  const size_t normLength = XPSPathCountParentSegments(rel, relLength, &stepsUp);
  size_t folder = 0;
  if (absolute) {
    if (stepsUp > 0) return nullptr;
  } else {
    const char* slash = std::strrchr(base, '/');
    folder = slash ? static_cast<size_t>(slash - base) + 1 : 0;
    // Drops the last folder of base[0, folder).
    auto up = [&]() {
      if (folder == 0) return;
      size_t at = folder - 1;
      while (at > 0 && base[at - 1] != '/') --at;
      folder = at;
    };
    // A relationships part resolves against the folder its source lives in.
    if (folder >= 6) {
      size_t start = folder - 1;
      while (start > 0 && base[start - 1] != '/') --start;
      if (folder - 1 - start == 5 && EqualNoCase(base + start, "_rels", 5)) up();
    }
    for (size_t i = 0; i < stepsUp && folder > 0; ++i) up();
  }
  char* out = static_cast<char*>(CoreHeapAlloc(ctx, folder + normLength + 1, PM_CLASS_GRAPHICS, PM_HERE));
  if (!out) return nullptr;
  std::memcpy(out, base, folder);
  size_t ignored;
  // The text is written from its end towards its start, so the pointer passed is where the
  // terminator will go.
  XPSPathStripSegments(rel, relLength, out + folder + normLength, &ignored);
  out[folder + normLength] = '\0';
  return out;
}

// Works in place and may return a pointer into the middle of text, so a caller that has to free
// the buffer must keep the original pointer. Text made up of blanks comes back empty.
char* XPSTrimWhitespace(char* text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (blank(*text)) ++text;
  char* end = text + std::strlen(text);
  while (end > text && blank(end[-1])) --end;
  *end = '\0';
  return text;
}

// ---- directory ----

namespace {

// The filed part named by the first `length` bytes of `name`, or NULL.
XPSPart* Lookup(XPSPartDirectory* dir, const char* name, uint32_t length, uint32_t hash) {
  // The stored hash sorts out most strangers cheaply, and the length test has to come before
  // EqualNoCase, which compares exactly that many bytes.
  for (XPSPart* p = dir->buckets[XPSPartBucket(hash)]; p; p = p->bucketNext) {
    if (p->nameHash != hash) continue;
    const char* pn = XPSPartName(p);
    if (std::strlen(pn) == length && EqualNoCase(pn, name, length)) return p;
  }
  return nullptr;
}

XPSPart* LookupName(XPSPartDirectory* dir, const char* name) {
  const uint32_t length = static_cast<uint32_t>(std::strlen(name));
  return Lookup(dir, name, length, XPSPartNameBaseHash(name));
}

}  // namespace

// Takes a length so that a piece can look up its base name without first copying it out of the
// longer entry name.
XPSPart* XPSPartDirectoryLookupBase(XPSPartDirectory* dir, const char* name, uint32_t length) {
  return Lookup(dir, name, length, XPSPartNameHash(name, length));
}

// Takes over the caller's reference to zip even on failure. The handle is a separate small record
// because interleaved parts may outlive the directory; its first reference is the directory's own.
int32_t XPSPartDirectoryCreate(PMContext* ctx, XPSZipInput* zip, XPSPartDirectory** out) {
  *out = nullptr;
  auto* dir = static_cast<XPSPartDirectory*>(
      CoreHeapAlloc(ctx, sizeof(XPSPartDirectory), PM_CLASS_GRAPHICS, PM_HERE));
  auto* handle = static_cast<XPSPartDirectoryHandle*>(
      CoreHeapAlloc(ctx, sizeof(XPSPartDirectoryHandle), PM_CLASS_XPS, PM_HERE));
  if (!dir || !handle) {
    if (dir) CoreHeapFree(dir);
    if (handle) CoreHeapFree(handle);
    XPSRelease(zip);
    return XPS_E_MEMORY;
  }
  std::memset(dir, 0, sizeof *dir);
  dir->ref.refCount = 1;
  dir->ref.destroy = XPSPartDirectoryDestroy;
  dir->find = XPSPartDirectoryFind;
  dir->request = XPSInputDirectoryRequest;
  dir->remove = XPSPartDirectoryRemove;
  dir->setArrivalCallback = XPSPartDirectorySetArrivalCallback;
  dir->memoryContext = ctx;
  dir->zip = zip;
  handle->refCount = 1;
  handle->directory = dir;
  dir->handle = handle;
  // Registered last, when the record is complete, since the handler walks the buckets.
  PMRegisterReclaimHandler(ctx, PM_SLOT_PARTS, XPSPartDirectoryReclaim, dir);
  *out = dir;
  return 0;
}

// One callback at a time: setting another while one is present fails with XPS_E_LIMIT, and passing
// NULL clears it together with its argument.
int32_t XPSPartDirectorySetArrivalCallback(XPSPartDirectory* dir, XPSPartArrivalCallback cb, void* argument) {
  if (cb && dir->arrival) return XPS_E_LIMIT;
  dir->arrival = cb;
  dir->arrivalArgument = cb ? argument : nullptr;
  return 0;
}

int32_t XPSPartDirectoryFind(XPSPartDirectory* dir, const char* name, XPSPart** out) {
  *out = nullptr;
  XPSPart* p = LookupName(dir, name);
  if (!p) return XPS_NOT_FOUND;
  *out = XPSRefAdd(p);
  return 0;
}

// With a name, reads on until that part is filed or the input reports its end or an error. With
// NULL it reads a single entry and may return 0 with *out still NULL, for instance when the entry
// was a piece that joined a part already filed.
int32_t XPSInputDirectoryRequest(XPSPartDirectory* dir, const char* name, XPSPart** out) {
  *out = nullptr;
  // What a part's destroy asks for while the directory goes is not there.
  if (dir->destroying) return XPS_NOT_FOUND;
  uint32_t hash = 0;
  if (name) {
    if (XPSPart* p = LookupName(dir, name)) {
      *out = XPSRefAdd(p);
      return 0;
    }
    hash = XPSPartNameBaseHash(name);
  }
  for (;;) {
    XPSPart* part = nullptr;
    int32_t rc = XPSZipNextPart(dir->zip, &part);
    if (rc != 0) return rc;
    if (part && dir->arrival) {
      rc = dir->arrival(dir->arrivalArgument, &part);
      if (rc != 0) return rc;
    }
    if (part) {
      // A piece is swapped here for its new interleaved part, or for NULL when it joined an
      // existing one, so the code below files whole logical parts.
      rc = XPSPieceAdd(dir->memoryContext, dir, &part);
      if (rc != 0) return rc;
    }
    if (part) {
      const uint32_t bucket = XPSPartBucket(part->nameHash);
      part->bucketNext = dir->buckets[bucket];
      dir->buckets[bucket] = part;
    }
    if (!name) {
      if (part) *out = XPSRefAdd(part);
      return 0;
    }
    if (part && part->nameHash == hash && XPSPartNameEqual(XPSPartName(part), name)) {
      *out = XPSRefAdd(part);
      return 0;
    }
  }
}

int32_t XPSPartDirectoryRemove(XPSPartDirectory* dir, const char* name) {
  const uint32_t hash = XPSPartNameBaseHash(name);
  // Walking the links instead of the parts lets the first part of a bucket be unhooked like the
  // others. Only the directory's reference is dropped; other holders keep the part alive.
  for (XPSPart** link = &dir->buckets[XPSPartBucket(hash)]; *link; link = &(*link)->bucketNext) {
    XPSPart* p = *link;
    if (p->nameHash == hash && XPSPartNameEqual(XPSPartName(p), name)) {
      *link = p->bucketNext;
      p->bucketNext = nullptr;
      XPSRelease(p);
      return 0;
    }
  }
  return XPS_NOT_FOUND;
}

void XPSPartDirectoryDestroy(void* object, void*, void*, void*) {
  auto* dir = static_cast<XPSPartDirectory*>(object);
  // Set before the first release, because destroying a part can call back into
  // XPSInputDirectoryRequest. The reclaim handler goes next, so that it cannot walk buckets being
  // emptied.
  dir->destroying = 1;
  PMUnregisterReclaimHandler(dir->memoryContext, PM_SLOT_PARTS);
  for (XPSPart*& head : dir->buckets) {
    while (XPSPart* p = head) {
      head = p->bucketNext;
      p->bucketNext = nullptr;
      XPSRelease(p);
    }
  }
  // Interleaved parts still held elsewhere can no longer read the package.
  dir->handle->directory = nullptr;
  if (--dir->handle->refCount == 0) CoreHeapFree(dir->handle);
  XPSRelease(dir->zip);
  CoreHeapFree(dir);
}

int XPSPartDirectoryReclaim(void* object) {
  auto* dir = static_cast<XPSPartDirectory*>(object);
  // Compacting may move a part and rewrite *link, so the step to the next part reads the link
  // again instead of a saved pointer.
  for (XPSPart*& head : dir->buckets) {
    for (XPSPart** link = &head; *link; link = &(*link)->bucketNext) {
      (*link)->compact(link);
    }
  }
  return 1;
}
