// Content types of the package parts.
#include "core/xps/parts/xps_contenttypes.h"

#include <strings.h>

#include <cstring>

#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/parts/xps_readers.h"

// Collects the package's content type declarations and answers which type a part has.
// XPSContentTypesProcess picks the declaration out of the arriving parts and parses it; the start
// handlers add its elements to two lists on the job, overrides by part name and defaults by
// extension. XPSContentTypeLookup searches both and, while declarations may still arrive, reads
// further package entries before giving up. The job's contentTypePieces steers all this: it holds
// the next piece number expected, or -1 once collecting is finished or abandoned.
// XPSContentTypeEpilog ends a parse still open and frees the lists.
#define REPORT(job, code, ...) \
  XPSErrorReport((job)->errorLog, (code), "xps\\xps_contenttypes", __LINE__, __VA_ARGS__)

// The order must match XPSKnownContentType, whose values index this table. The addresses matter as
// well, since types are compared by pointer.
const char* const XPSKnownContentTypes[XPS_CT_KNOWN_COUNT] = {
    "image/png",
    "image/jpeg",
    "image/tiff",
    "image/vnd.ms-photo",
    "application/xml",
    "application/vnd.ms-opentype",
    "application/vnd.ms-package.obfuscated-opentype",
    "application/vnd.ms-color.iccprofile",
    "application/vnd.ms-printing.printticket+xml",
    "application/vnd.ms-package.xps-fixedpage+xml",
    "application/vnd.ms-package.xps-fixeddocument+xml",
    "application/vnd.ms-package.xps-fixeddocumentsequence+xml",
    "application/vnd.ms-package.xps-resourcedictionary+xml",
    "application/vnd.ms-package.xps-discard-control+xml",
    "application/vnd.ms-package.xps-storyfragments+xml",
    "application/vnd.ms-package.xps-documentstructure+xml",
    "application/vnd.openxmlformats-package.relationships+xml",
    "application/vnd.openxmlformats-package.core-properties+xml",
};

const char XPSContentTypesPartName[] = "[Content_Types].xml";

// Returns the table's own pointer for a match without regard to letter case, or NULL. Comparing
// the lengths first keeps a text from matching as a mere prefix.
const char* XPSContentTypeKnown(size_t length, const char* text) {
  for (const char* known : XPSKnownContentTypes)
    if (strlen(known) == length && strncasecmp(known, text, length) == 0) return known;
  return nullptr;
}

namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so without the test for 0 the scans in
  // IsMediaType would run past the end of the text.
  return c != 0 && strchr("#$%&'*+-.^_|~`", c) != nullptr;
}

// type "/" subtype, each a (possibly empty) run of token characters.
bool IsMediaType(const char* t) {
  while (IsTokenChar(static_cast<unsigned char>(*t))) ++t;
  if (*t != '/') return false;
  ++t;
  while (IsTokenChar(static_cast<unsigned char>(*t))) ++t;
  // Anything left over refuses the type, parameters included: "text/plain;q=1" stops at the
  // semicolon.
  return *t == 0;
}

// Compares whole keys, so XPSContentTypeAdd can use it on either list to detect duplicates.
const XPSContentTypeEntry* FindOverride(const XPSContentTypeEntry* from, const char* name, size_t length) {
  for (const XPSContentTypeEntry* e = from; e; e = e->next)
    if (e->keyLength == length && strcasecmp(e->key, name) == 0) return e;
  return nullptr;
}

const XPSContentTypeEntry* FindDefault(const XPSContentTypeEntry* from, const char* name, size_t length) {
  for (const XPSContentTypeEntry* e = from; e; e = e->next) {
    size_t k = size_t(e->keyLength);
    // For "/a/b.png" (length 8) and key "png" (length 3), index 4 must hold the dot and the
    // comparison starts at index 5. Requiring k below the length keeps that index from going under
    // zero.
    if (k < length && name[length - k - 1] == '.' && strcasecmp(name + length - k, e->key) == 0) return e;
  }
  return nullptr;
}

XPSContentTypeEntry* Tail(XPSContentTypeEntry* e) {
  while (e && e->next) e = e->next;
  return e;
}

void FreeList(XPSContentTypeEntry** head) {
  while (*head) {
    XPSContentTypeEntry* e = *head;
    *head = e->next;
    CoreHeapFree(e);
  }
}

// Finishes and destroys the parser of the pieces; the destroy's failure wins.
int32_t CloseParser(XPSJob* job, int32_t result) {
  // A null buffer of length 0 with the final flag ends the document. The parser is destroyed even
  // if this fails.
  int32_t f = XPSParseBuffer(job->contentTypeParser, nullptr, 0, 1);
  if (f != 0) REPORT(job, f, "Closing content type stream returned error");
  int32_t d = XPSParserDestroy(job->contentTypeParser);
  job->contentTypeParser = nullptr;
  if (d != 0) {
    REPORT(job, d, "Error destroying content type parser");
    return d;
  }
  // An error from reading the pieces outranks one from finishing the parse.
  return result != 0 ? result : f;
}

}  // namespace

// Setting *link to NULL tells the caller that the part was taken. A return of 0 with *link
// unchanged means the part should be handled as usual.
int32_t XPSContentTypesProcess(XPSJob* job, XPSPart** link) {
  if (job->contentTypePieces == -1) return 0;
  const char* name = XPSPartName(*link);
  const size_t baseLength = sizeof(XPSContentTypesPartName) - 1;
  if (strncmp(name, XPSContentTypesPartName, baseLength) != 0) return 0;
  const char* rest = name + baseLength;
  if (*rest == 0) {
    // A complete declaration is accepted only while piece 0 is still awaited; once pieces have
    // begun, the two forms conflict.
    if (job->contentTypePieces != 0) {
      REPORT(job, XPS_E_CONTAINER,
             "Expected contentType control piece %d, received complete contentType control part \"%s\"",
             job->contentTypePieces, name);
      XPSRelease(*link);
      *link = nullptr;
      return XPS_E_CONTAINER;
    }
    // Set before parsing, so a lookup made meanwhile would not read more package entries in search
    // of a declaration.
    job->contentTypePieces = -1;
    XPSPart* part = *link;
    *link = nullptr;
    CoreRefObject* resource = nullptr;
    int32_t r = XPSParse(part, job, &XPSDesc_CTTypes, nullptr, &resource);
    if (resource) {
      REPORT(job, XPS_E_CONTAINER, "Not expecting resource from content types stream \"%s\"", XPSContentTypesPartName);
      XPSRelease(resource);
      return XPS_E_CONTAINER;
    }
    return r;
  }
  int32_t n;
  bool last;
  // A name that merely begins like the declaration's is an ordinary part and stays with the
  // caller.
  if (!XPSReaderPieceSuffix(rest, &n, &last)) return 0;
  if (n != job->contentTypePieces) {
    REPORT(job, 0,
           "Received out of order contentType control piece %d expected %d - ignoring further contentType control "
           "pieces",
           n, job->contentTypePieces);
    // Entries gathered so far remain usable. A parser already open stays on the job until
    // XPSContentTypeEpilog closes it.
    job->contentTypePieces = -1;
    return 0;
  }
  XPSPart* piece = *link;
  *link = nullptr;
  int32_t r = 0;
  // Piece 0 opens the parser that the following pieces continue to feed, as they form one document
  // cut at arbitrary points.
  if (n == 0) {
    r = XPSParserCreate(XPSContentTypesPartName, job, &XPSDesc_CTTypes, &job->contentTypeParser);
    if (r != 0) {
      // Without a parser later pieces cannot be read: collecting gives up.
      XPSRelease(piece);
      job->contentTypePieces = -1;
      return r;
    }
  }
  r = XPSParseStream(job->contentTypeParser, piece);
  if (last) {
    job->contentTypePieces = -1;
    return CloseParser(job, r);
  }
  // The count advances even when this piece failed to parse; the error is returned, yet the next
  // piece is still accepted.
  ++job->contentTypePieces;
  return r;
}

// The entry found belongs to the job's lists and lasts until XPSContentTypeEpilog. May consume
// package entries as a side effect.
int32_t XPSContentTypeLookup(XPSJob* job, const char* partName, XPSContentTypeEntry** out) {
  *out = nullptr;
  size_t length = strlen(partName);
  const XPSContentTypeEntry* fromOverride = job->contentTypeOverrides;
  const XPSContentTypeEntry* fromDefault = job->contentTypeDefaults;
  for (;;) {
    // An override for the exact part name wins over a default for its extension.
    const XPSContentTypeEntry* e = FindOverride(fromOverride, partName, length);
    if (!e) e = FindDefault(fromDefault, partName, length);
    if (e) {
      *out = const_cast<XPSContentTypeEntry*>(e);
      return 0;
    }
    // No further declarations can come, so the miss is final.
    if (job->contentTypePieces == -1) return XPS_NOT_FOUND;
    // Search again only what the next entry of the package adds.
    XPSContentTypeEntry* lastOverride = Tail(job->contentTypeOverrides);
    XPSContentTypeEntry* lastDefault = Tail(job->contentTypeDefaults);
    if (XPSReaderReadOneEntry(job) != 0) return XPS_NOT_FOUND;
    // Continues behind the old tail: with three entries before the read and a fourth added by it,
    // only the fourth is examined. If the list was empty, the search starts at its head.
    fromOverride = lastOverride ? lastOverride->next : job->contentTypeOverrides;
    fromDefault = lastDefault ? lastDefault->next : job->contentTypeDefaults;
  }
}

int32_t XPSCheckContentType(XPSJob* job, const char* partName, const char* expected) {
  XPSContentTypeEntry* entry = nullptr;
  if (XPSContentTypeLookup(job, partName, &entry) != 0 || !entry) {
    REPORT(job, XPS_E_CONTAINER, "Unspecified content type for part \"%s\", expecting \"%s\"", partName, expected);
    return XPS_E_CONTAINER;
  }
  // A pointer comparison: expected must come from XPSKnownContentTypes, as an equal text stored
  // elsewhere would count as a mismatch.
  if (entry->contentType != expected) {
    REPORT(job, XPS_E_CONTAINER, "Content type mismatch for part \"%s\" is \"%s\" expecting  \"%s\"", partName,
           entry->contentType, expected);
    return XPS_E_CONTAINER;
  }
  return 0;
}

// Checks for a duplicate key and a well-formed type before allocating, so a refused entry leaves
// the list unchanged.
int32_t XPSContentTypeAdd(XPSJob* job, XPSContentTypeEntry** list, const char* contentType, const char* key) {
  size_t keyLength = strlen(key);
  if (FindOverride(*list, key, keyLength)) {
    REPORT(job, XPS_E_DATA_VALUE, "Duplicate ContentType entry for \"%s\"", key);
    return XPS_E_DATA_VALUE;
  }
  size_t typeLength = strlen(contentType);
  const char* known = XPSContentTypeKnown(typeLength, contentType);
  if (!known && !IsMediaType(contentType)) {
    REPORT(job, XPS_E_DATA_VALUE, "Invalid ContentType type \"%s\" for \"%s\"", contentType, key);
    return XPS_E_DATA_VALUE;
  }
  // Header, key and an unknown type share one block, which lets FreeList release an entry with a
  // single call. Key "png" with type "image/x-foo" takes 4 + 12 bytes behind the header; a known
  // type needs no copy.
  size_t size = offsetof(XPSContentTypeEntry, key) + keyLength + 1 + (known ? 0 : typeLength + 1);
  auto* e = static_cast<XPSContentTypeEntry*>(CoreHeapAlloc(job->memoryContext, size, PM_CLASS_XPS, PM_HERE));
  if (!e) {
    REPORT(job, XPS_E_MEMORY, "Failed to allocate content type entry");
    return XPS_E_MEMORY;
  }
  e->next = nullptr;
  e->keyLength = keyLength;
  memcpy(e->key, key, keyLength + 1);
  if (known) {
    e->contentType = known;
  } else {
    char* copy = e->key + keyLength + 1;
    memcpy(copy, contentType, typeLength + 1);
    e->contentType = copy;
  }
  // Entries must go to the end, because XPSContentTypeLookup resumes its search behind the tail it
  // remembered.
  XPSContentTypeEntry* tail = Tail(*list);
  if (tail)
    tail->next = e;
  else
    *list = e;
  return 0;
}

int32_t XPSCTDefaultStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  XPSJob* job = parser->job;
  int32_t r = XPSParseAttributes(parser, record, attributes, 3);
  if (r != 0) {
    REPORT(job, r, "Error from XPSParseAttributes");
    return r;
  }
  auto* d = reinterpret_cast<XPSCTDefaultRecord*>(record);
  // Both attributes are checked before returning, so an element lacking both gets two reports.
  if (!(record->present & 1u)) r = XPS_E_ATTRIBUTE, REPORT(job, r, "Required Default attribute Extension was missing");
  if (!(record->present & 2u)) r = XPS_E_ATTRIBUTE, REPORT(job, r, "Required Default attribute ContentType missing");
  if (r != 0) return r;
  return XPSContentTypeAdd(job, &job->contentTypeDefaults, d->ContentType, d->Extension);
}

int32_t XPSCTOverrideStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  XPSJob* job = parser->job;
  int32_t r = XPSParseAttributes(parser, record, attributes, 3);
  if (r != 0) {
    REPORT(job, r, "Error from XPSParseAttributes");
    return r;
  }
  auto* o = reinterpret_cast<XPSCTOverrideRecord*>(record);
  // The bits are assigned the other way round than for Default: here the first is ContentType and
  // the second the key.
  if (!(record->present & 1u)) r = XPS_E_ATTRIBUTE, REPORT(job, r, "Required Override attribute ContentType was missing");
  if (!(record->present & 2u)) r = XPS_E_ATTRIBUTE, REPORT(job, r, "Required Override attribute PartName missing");
  if (r != 0) return r;
  return XPSContentTypeAdd(job, &job->contentTypeOverrides, o->ContentType, o->PartName);
}

int32_t XPSContentTypeEpilog(XPSJob* job) {
  int32_t result = 0;
  if (job->contentTypeParser) {
    // Ends when the last piece, or one out of order, sets the count to -1, or when reading an
    // entry fails.
    while (job->contentTypePieces > 0) {
      int32_t r = XPSReaderReadOneEntry(job);
      if (r != 0) {
        REPORT(job, r, "Error looking for final content type piece");
        result = r;
        break;
      }
    }
    // Tested again because the last piece, read inside the loop, already destroys the parser.
    if (job->contentTypeParser) {
      int32_t f = XPSParseBuffer(job->contentTypeParser, nullptr, 0, 1);
      if (f != 0) REPORT(job, f, "Closing content type stream returned error");
      int32_t d = XPSParserDestroy(job->contentTypeParser);
      job->contentTypeParser = nullptr;
      if (d != 0) {
        REPORT(job, d, "Error destroying content type parser");
        // A destroy failure replaces the result, whereas a failure to finish the parse is reported
        // but not returned.
        result = d;
      }
    }
  }
  // Pointers handed out by lookups, and copied type texts, are invalid from here on.
  FreeList(&job->contentTypeDefaults);
  FreeList(&job->contentTypeOverrides);
  return result;
}
