// Package parts, the job's part directory and part names.
//
// Part names are package paths without a leading "/" ("_rels/.rels",
// "Documents/1/Pages/1.fpage"), compared without regard to ASCII case.
#pragma once

#include <cstdint>

#include "core/pm/pm.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/package/xps_stream.h"
#include "core/xps/xps_result.h"

struct XPSPart;
struct XPSRelationships;
struct XPSZipInput;
struct XPSPartDirectoryHandle;

typedef const char* (*XPSPartNameFunc)(XPSPart* part);
typedef uint32_t (*XPSPartSizeFunc)(XPSPart* part);
typedef int32_t (*XPSPartOpenFunc)(XPSPart* part, XPSInputStream** stream);
// Lets the part move itself to lower addresses during reclaim; the new address
// is stored through the link.
typedef int32_t (*XPSPartCompactFunc)(XPSPart** link);

// One package part. The two kinds (a ZIP entry, an interleaved part) add
// fields of their own behind these.
struct XPSPart {
  CoreRefObject ref;
  XPSPart* bucketNext;          // maintained by the directory only
  CoreRefObject* attached;      // released when the part is destroyed
  XPSRelationships* relationships;
  uint32_t nameHash;            // XPSPartNameBaseHash of the name
  XPSPartNameFunc name;
  XPSPartSizeFunc size;
  XPSPartOpenFunc XPSInputStreamHandleOpen;
  XPSPartCompactFunc compact;
  PMContext* memoryContext;
  uint32_t sizeLimit;  // most bytes its stream may hand out; 0 for XPS_PART_LIMIT_DEFAULT
};

// What a part may inflate to, by what it holds: a deflate bomb is refused when
// its output passes the limit, before it can take the job's memory.
constexpr uint32_t XPS_PART_LIMIT_MARKUP = 256u << 20;  // fixed pages and the other markup
constexpr uint32_t XPS_PART_LIMIT_FONT = 64u << 20;
constexpr uint32_t XPS_PART_LIMIT_IMAGE = 512u << 20;
constexpr uint32_t XPS_PART_LIMIT_DEFAULT = XPS_PART_LIMIT_IMAGE;
inline uint32_t XPSPartLimit(const XPSPart* part) {
  return part->sizeLimit ? part->sizeLimit : XPS_PART_LIMIT_DEFAULT;
}
// Sets the limit of every stream opened on the part from now on (0: the default).
inline void XPSPartSetLimit(XPSPart* part, uint32_t limit) { part->sizeLimit = limit; }
// Writes "Part \"name\" ..." messages' limit as "N MiB" (or "N bytes" when not whole MiB).
void XPSPartFormatLimit(uint32_t limit, char* text, uint32_t size);

inline const char* XPSPartName(XPSPart* part) { return part->name(part); }
inline uint32_t XPSPartSize(XPSPart* part) { return part->size(part); }
inline int32_t XPSPartOpenStream(XPSPart* part, XPSInputStream** stream) {
  return part->XPSInputStreamHandleOpen(part, stream);
}

// Releases what a part holds besides its own data (attached object,
// relationships); every kind of part calls it from its destroy.
void XPSPartReleaseExtras(XPSPart* part);

// ---- names ----

// CRC-32 of the text with ASCII letters upper-cased; 0 for length 0.
uint32_t XPSPartNameHash(const char* text, uint32_t length);
// Length of the name without an interleaving-piece suffix "/[n].piece" or
// "/[n].last.piece"; the piece number (or -1) goes to *piece when given.
// Numbers above XPS_PIECE_NUMBER_MAX are no suffix.
uint32_t XPSPartNameBaseLength(const char* name, int32_t* piece);
// As above, and whether the suffix carries ".last".
uint32_t XPSPartNameSplitPiece(const char* name, int32_t* piece, bool* last);
uint32_t XPSPartNameBaseHash(const char* name);
constexpr int32_t XPS_PIECE_NUMBER_MAX = 0xFFFFF;

// True when the two names are equal, ASCII letters compared without case.
bool XPSPartNameEqual(const char* a, const char* b);

// Combines a base part name with a URI into a new part name (memory class 2,
// freed with CoreHeapFree), or NULL when memory runs out or an absolute URI
// climbs above the root.
char* XPSPathCombine(PMContext* ctx, const char* base, const char* uri);
// Skips leading blanks, ends the text after its last non-blank; an empty or
// all-blank text yields the empty text.
char* XPSTrimWhitespace(char* text);

// ---- directory ----

struct XPSPartDirectory;
// (argument, link to the new part) -> result; may take the part (empties the link).
typedef int32_t (*XPSPartArrivalCallback)(void* argument, XPSPart** link);

constexpr int XPS_PART_BUCKETS = 256;

struct XPSPartDirectory {
  CoreRefObject ref;
  int32_t (*find)(XPSPartDirectory* dir, const char* name, XPSPart** part);
  int32_t (*request)(XPSPartDirectory* dir, const char* name, XPSPart** part);
  int32_t (*remove)(XPSPartDirectory* dir, const char* name);
  int32_t (*setArrivalCallback)(XPSPartDirectory* dir, XPSPartArrivalCallback cb, void* argument);
  PMContext* memoryContext;
  XPSZipInput* zip;
  XPSPart* buckets[XPS_PART_BUCKETS];
  XPSPartArrivalCallback arrival;
  void* arrivalArgument;
  XPSPartDirectoryHandle* handle;  // shared with the interleaved parts it made
  int32_t destroying;              // set once destruction begins: requests read nothing more
};

// Takes over the caller's reference to the reader. 22 with NULL on failure.
int32_t XPSPartDirectoryCreate(PMContext* ctx, XPSZipInput* zip, XPSPartDirectory** dir);
int32_t XPSPartDirectorySetArrivalCallback(XPSPartDirectory* dir, XPSPartArrivalCallback cb, void* argument);
// Filed parts only; 33 when absent. The part comes with one reference.
int32_t XPSPartDirectoryFind(XPSPartDirectory* dir, const char* name, XPSPart** part);
// Reads the package as far as needed; with a NULL name reads exactly one entry.
int32_t XPSInputDirectoryRequest(XPSPartDirectory* dir, const char* name, XPSPart** part);
int32_t XPSPartDirectoryRemove(XPSPartDirectory* dir, const char* name);
// The filed part named by the first `length` bytes of `name` (no reference added).
XPSPart* XPSPartDirectoryLookupBase(XPSPartDirectory* dir, const char* name, uint32_t length);
void XPSPartDirectoryDestroy(void* dir, void* = nullptr, void* = nullptr, void* = nullptr);
int XPSPartDirectoryReclaim(void* dir);
// Bucket of a name hash.
inline uint32_t XPSPartBucket(uint32_t hash) { return (hash * 0x01010101u) >> 24; }
