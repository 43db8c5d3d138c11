// Relationships of the package and of its parts.
#include "core/xps/parts/xps_rels.h"

#include <strings.h>

#include <cstring>

#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_piece.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_discard.h"
#include "core/xps/parts/xps_readers.h"

// Collects the relationships of the package and its parts into one record per source, and answers
// look-ups by type and target. XPSRelationshipsStart creates a record and reads a relationships
// part that is already filed, while XPSRelationshipsProcess takes one that arrives later, whole or
// in pieces. Both feed a parser whose element handler, XPSRelRelationshipEnd, adds entries to
// job->currentRelationships, so that pointer has to be set around each parse. The field `pieces`
// steers it all: 0 means nothing has come yet, a higher number is the piece expected next, and -1
// means no more will be taken. XPSRelationshipsFinish drains, unlinks and frees the record.
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), "xps\\xps_rels", __LINE__, __VA_ARGS__)

// The order must match XPSKnownRelationshipType and kTypeFlags, which index the same slots. The
// addresses matter as well as the texts: types are compared by pointer elsewhere, so a known type
// must be represented by its pointer from this table.
const char* const XPSKnownRelationshipTypes[XPS_REL_KNOWN_COUNT] = {
    "http://schemas.microsoft.com/xps/2005/06/printticket",
    "http://schemas.microsoft.com/xps/2005/06/storyfragments",
    "http://schemas.microsoft.com/xps/2005/06/discard-control",
    "http://schemas.microsoft.com/xps/2005/06/documentstructure",
    "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation",
    "http://schemas.microsoft.com/xps/2005/06/signature-definitions",
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail",
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
    "http://schemas.openxmlformats.org/package/2006/relationships/digital-signature/origin",
    "http://schemas.openxmlformats.org/package/2006/relationships/digital-signature/signature",
    "http://schemas.openxmlformats.org/package/2006/relationships/digital-signature/certificate",
    "http://schemas.microsoft.com/xps/2005/06/required-resource",
    "http://schemas.microsoft.com/xps/2005/06/restricted-font",
};

namespace {

// Flag bit of the types that may occur once per relationships part; the last
// two may occur any number of times.
constexpr uint32_t kTypeFlags[XPS_REL_KNOWN_COUNT] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 0, 0};

const char* Type(XPSKnownRelationshipType t) { return XPSKnownRelationshipTypes[t]; }

// Tells the types that are looked up by type and target together from those looked up by type
// alone. It compares pointers, so an equal text in another buffer gives false.
bool ByTarget(const char* type) {
  return type == Type(XPS_REL_REQUIRED_RESOURCE) || type == Type(XPS_REL_RESTRICTED_FONT);
}

uint32_t Hash(const char* text, size_t length) { return XPSPartNameHash(text, uint32_t(length)); }

// The shift keeps the top 11 bits of the 32-bit product, so the result is 0 to 2047 and fits the
// 64 words of 32 bits in idFilter. An idHash of 1 gives 0x00400801 >> 21 = 2, which is bit 2 of
// word 0.
uint32_t IdFilterBit(uint32_t idHash) { return (idHash * 0x00400801u) >> 21; }

// Finishes and destroys the record's parser; failures are reported. The
// destroy's failure wins, then the finish's.
int32_t CloseParser(XPSRelationships* rec, const char* destroyMessage) {
  XPSJob* job = rec->job;
  // The element handler finds its record only through the job. The earlier value is put back
  // instead of NULL, so that an outer parse, if one is running, goes on with its own record.
  XPSRelationships* saved = job->currentRelationships;
  job->currentRelationships = rec;
  int32_t f = XPSParseBuffer(rec->parser, nullptr, 0, 1);
  job->currentRelationships = saved;
  if (f != 0) REPORT(job, f, "Flushing relationships XML stream returned error");
  int32_t d = XPSParserDestroy(rec->parser);
  rec->parser = nullptr;
  if (d != 0) {
    REPORT(job, d, destroyMessage, rec->relsName);
    return d;
  }
  return f;
}

int32_t CreateParser(XPSRelationships* rec) {
  return XPSParserCreate(rec->sourceName, rec->job, &XPSDesc_RelRelationships, &rec->parser);
}

// Feeds a part (taking its reference) with this record current.
int32_t Feed(XPSRelationships* rec, XPSPart* part) {
  XPSJob* job = rec->job;
  XPSRelationships* saved = job->currentRelationships;
  job->currentRelationships = rec;
  int32_t r = XPSParseStream(rec->parser, part);
  job->currentRelationships = saved;
  return r;
}

// Entries are pushed at the front of their chain, so stopping at the head seen in an earlier round
// skips just those already checked. `type` must be a pointer from XPSKnownRelationshipTypes. For a
// type not looked up by target, the entry added last is found first.
XPSRelationship* Search(XPSRelationships* rec, const char* type, const char* target, size_t targetLength,
                        uint32_t targetHash, XPSRelationship* const* heads) {
  if (ByTarget(type)) {
    uint32_t b = XPSPartBucket(targetHash);
    for (XPSRelationship* e = rec->buckets[b]; e && e != heads[b]; e = e->next)
      if (e->targetHash == targetHash && e->type == type && e->targetLength == targetLength &&
          strcasecmp(e->target, target) == 0)
        return e;
    return nullptr;
  }
  for (XPSRelationship* e = rec->buckets[XPS_REL_BUCKETS - 1]; e && e != heads[XPS_REL_BUCKETS - 1]; e = e->next)
    if (e->type == type) return e;
  return nullptr;
}

}  // namespace

// Gives back the table's own pointer for a text that matches without regard to case, which is what
// makes the later pointer comparisons valid. A flag of 0 comes both with an unknown type and with
// the two types that may repeat; the return value tells them apart.
const char* XPSRelationshipTypeKnown(size_t length, const char* text, uint32_t* flag) {
  for (int i = 0; i < XPS_REL_KNOWN_COUNT; ++i) {
    const char* known = XPSKnownRelationshipTypes[i];
    // The lengths are compared first, so strncasecmp covers both texts whole and a mere prefix
    // cannot match.
    if (strlen(known) == length && strncasecmp(known, text, length) == 0) {
      *flag = kTypeFlags[i];
      return known;
    }
  }
  *flag = 0;
  return nullptr;
}

// Does nothing when the source already has a record. Otherwise the new record is linked in first
// and then filled from the filed part, if there is one; when none is filed it stays with `pieces`
// at 0 for XPSRelationshipsProcess to fill. On a failure the record is destroyed again before the
// return.
int32_t XPSRelationshipsStart(XPSJob* job, XPSPart* source) {
  if (source && source->relationships) return 0;
  // The package's record is looked for at the head of the list only. New records go to the tail,
  // so it must be started before those of the parts for a repeated call to recognise it.
  if (!source && job->relationshipsList && !job->relationshipsList->source) return 0;
  const char* path = source ? XPSPartName(source) : "";
  const char* slash = strrchr(path, '/');
  size_t folder = slash ? size_t(slash - path + 1) : 0;
  const char* file = path + folder;
  // Counts the folder, "_rels/" (6), the file name and ".rels" (5). For "a/b.x" that is 2 + 6 + 3
  // + 5 = 16, the length of "a/_rels/b.x.rels".
  size_t nameLength = folder + 6 + strlen(file) + 5;
  size_t size = offsetof(XPSRelationships, relsName) + nameLength + 1;
  auto* rec = static_cast<XPSRelationships*>(CoreHeapAlloc(job->memoryContext, size, PM_CLASS_XPS, PM_HERE));
  if (!rec) {
    REPORT(job, XPS_E_MEMORY, "Failed to allocate relationships for target path \"%s\"", path);
    return XPS_E_MEMORY;
  }
  // Clears everything before the name, which leaves `pieces` at 0, no parser, empty buckets and an
  // empty Id filter.
  memset(rec, 0, offsetof(XPSRelationships, relsName));
  rec->job = job;
  rec->source = source;
  // The pointer is kept without a copy, so the source's name must stay valid as long as the record
  // uses it.
  rec->sourceName = path;
  memcpy(rec->relsName, path, folder);
  memcpy(rec->relsName + folder, "_rels/", 6);
  strcpy(rec->relsName + folder + 6, file);
  strcat(rec->relsName, ".rels");
  rec->relsNameLength = nameLength;
  XPSRelationships** tail = &job->relationshipsList;
  while (*tail) tail = &(*tail)->next;
  *tail = rec;
  if (source) source->relationships = rec;

  XPSPart* relsPart = nullptr;
  int32_t result = XPSPartDirectoryFind(job->partDirectory, rec->relsName, &relsPart);
  if (result == XPS_NOT_FOUND) return 0;
  if (result == 0) {
    result = XPSCheckContentType(job, rec->relsName, XPSKnownContentTypes[XPS_CT_RELATIONSHIPS]);
    if (result == 0) {
      result = CreateParser(rec);
      if (result != 0) REPORT(job, result, "Failed to create relationships parser");
    }
    if (result == 0) {
      int32_t next = -1;
      // On 0, `next` becomes the record's `pieces` value. XPS_E_DATA_TYPE is accepted too and
      // means here that no further piece is awaited; other codes are failures.
      int32_t s = XPSPieceSeal(relsPart, &next);
      if (s == 0 || s == XPS_E_DATA_TYPE)
        rec->pieces = s == 0 ? next : -1;
      else
        result = s;
    }
    if (result != 0) {
      XPSRelease(relsPart);
    } else {
      // Feeding uses up the reference from the directory look-up, so only the failures before this
      // point release it. The parser stays open afterwards, for further pieces or for
      // XPSRelationshipsFinish to close.
      result = Feed(rec, relsPart);
      if (result != 0) REPORT(job, result, "Error parsing existing relationship stream");
    }
    // The part leaves the directory whether or not it could be read, and a failure to remove it
    // replaces the earlier result.
    int32_t removed = XPSPartDirectoryRemove(job->partDirectory, rec->relsName);
    if (removed != 0) {
      REPORT(job, removed, "Error discarding part \"%s\"", rec->relsName);
      result = removed;
    }
  }
  if (result != 0) {
    int32_t f = XPSRelationshipsFinish(rec);
    if (f != 0) {
      REPORT(job, f, "Error destroying relationships");
      return f;
    }
  }
  return result;
}

// Takes a new part if it belongs to a listed record. `*link` is set to NULL once the part has been
// used or released; a return of 0 with `*link` still set leaves the part to the caller.
int32_t XPSRelationshipsProcess(XPSJob* job, XPSPart** link) {
  const char* name = XPSPartName(*link);
  size_t length = strlen(name);
  XPSRelationships* rec = job->relationshipsList;
  for (; rec; rec = rec->next) {
    size_t n = size_t(rec->relsNameLength);
    // The character after the match must be the end or a '/', so that a longer name that merely
    // begins the same is not taken. For "a/_rels/b.x.rels/[0].piece" the rest is "/[0].piece".
    if (n <= length && memcmp(rec->relsName, name, n) == 0 && (name[n] == 0 || name[n] == '/')) break;
  }
  if (!rec) return 0;
  const char* rest = name + rec->relsNameLength;
  if (*rest == 0) {
    if (rec->pieces != 0) {
      REPORT(job, XPS_E_CONTAINER,
             "Expected Relationships control piece %d, received complete Relationships control part \"%s\"",
             rec->pieces, name);
      XPSRelease(*link);
      *link = nullptr;
      return XPS_E_CONTAINER;
    }
    // Set before the parse, so another complete part of this name is refused from here on.
    rec->pieces = -1;
    XPSPart* part = *link;
    *link = nullptr;
    int32_t r = CreateParser(rec);
    if (r != 0) {
      XPSRelease(part);
      return r;
    }
    int32_t a = Feed(rec, part);
    int32_t c = CloseParser(rec, "Error destroying parser for part \"%s\"");
    return c != 0 ? c : a;
  }
  int32_t n;
  bool last;
  if (!XPSReaderPieceSuffix(rest, &n, &last)) return 0;
  // Pieces must come in sequence. If 2 is expected and 3 arrives, `pieces` becomes -1, which no
  // piece number equals, so a later piece 2 is passed over as well. The part stays with the
  // caller.
  if (n != rec->pieces) {
    REPORT(job, 0, "Received out of order Relationships piece %d expected %d - ignoring further Relationships pieces", n,
           rec->pieces);
    rec->pieces = -1;
    return 0;
  }
  XPSPart* piece = *link;
  *link = nullptr;
  if (n == 0) {
    int32_t r = CreateParser(rec);
    if (r != 0) {
      // Without a parser later pieces cannot be read: collecting gives up.
      XPSRelease(piece);
      rec->pieces = -1;
      return r;
    }
  }
  int32_t r = Feed(rec, piece);
  if (last) {
    rec->pieces = -1;
    int32_t c = CloseParser(rec, "Error destroying relationships parser");
    return c != 0 ? c : r;
  }
  // The count moves on even when this piece failed to parse; the caller gets the failure in `r`.
  ++rec->pieces;
  return r;
}

// Checks one finished Relationship element and files it in the current record. Each way out after
// the set-up goes through `done`, which frees the attributes and clears the presence bits, so
// whatever is kept must be copied or taken out first.
int32_t XPSRelRelationshipEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  XPSJob* job = parser->job;
  XPSRelationships* rec = job->currentRelationships;
  auto* rel = reinterpret_cast<XPSRelRelationshipRecord*>(record);
  auto done = [&](int32_t result) {
    XPSParserFreeAttributes(parser, record);
    record->present = 0;
    return result;
  };
  if (!rec || status != 0) return done(status);
  // A field counts only when its presence bit is set: 2 for Target, 4 for Type and 8 for Id.
  const char* typeText = (record->present & 4u) ? rel->Type : nullptr;
  const char* target = (record->present & 2u) ? rel->Target : nullptr;
  const char* id = (record->present & 8u) ? rel->Id : nullptr;
  size_t typeLength = typeText ? strlen(typeText) : 0;
  size_t targetLength = target ? strlen(target) : 0;
  size_t idLength = id ? strlen(id) : 0;
  uint32_t flag = 0;
  const char* known = typeText ? XPSRelationshipTypeKnown(typeLength, typeText, &flag) : nullptr;
  uint32_t targetHash = target ? Hash(target, targetLength) : 0;
  uint32_t idHash = id ? Hash(id, idLength) : 0;
  int32_t result = 0;
  // These checks do not return at once, so one element can have several faults reported; the last
  // one sets the code. An empty Type counts as missing, whereas an empty Target or Id passes.
  if (typeLength == 0) result = XPS_E_ATTRIBUTE, REPORT(job, result, "Relationship is missing required Type attribute");
  if (!target) result = XPS_E_ATTRIBUTE, REPORT(job, result, "Relationship is missing required Target attribute");
  if (!id) result = XPS_E_ATTRIBUTE, REPORT(job, result, "Relationship is missing required Id attribute");
  if (known) {
    if (rec->source && known == Type(XPS_REL_FIXED_REPRESENTATION)) {
      REPORT(job, XPS_E_XML_TAG, "Relationship of type %s is only valid in part \"_rels/.rels\"", known);
      result = XPS_E_XML_TAG;
    } else if (rec->source && known == Type(XPS_REL_DISCARD_CONTROL)) {
      REPORT(job, 0, "Ignoring relationship of type %s that is only valid in part \"_rels/.rels\"", known);
      return done(0);
    }
    // A second print ticket, flag 1, finds its bit already in typesSeen and is refused. Required
    // resources and restricted fonts have flag 0 and can never collide here.
    if (flag & rec->typesSeen) {
      REPORT(job, XPS_E_CONTAINER, "Duplicate relationship of type \"%s\" in \"%s\"", known, rec->relsName);
      result = XPS_E_CONTAINER;
    }
    rec->typesSeen |= flag;
  }
  if (result != 0) return done(result);
  if (known == Type(XPS_REL_THUMBNAIL)) {
    XPSContentTypeEntry* entry = nullptr;
    int32_t r = XPSContentTypeLookup(job, target, &entry);
    if (r != 0) {
      REPORT(job, r, "Failed to look up content type for thumbnail part \"%s\" in relationship \"%s\"", target,
             rec->relsName);
      return done(r);
    }
    // Compares pointers, not texts, so it relies on entries of these types holding the pointers
    // from XPSKnownContentTypes.
    if (entry->contentType != XPSKnownContentTypes[XPS_CT_PNG] &&
        entry->contentType != XPSKnownContentTypes[XPS_CT_JPEG]) {
      REPORT(job, XPS_E_DATA_VALUE, "Thumbnail part \"%s\" of invalid type \"%s\" in relationship \"%s\"", target,
             entry->contentType, rec->relsName);
      return done(XPS_E_DATA_VALUE);
    }
  }
  uint32_t bit = IdFilterBit(idHash);
  // A clear bit proves that the Id is new and saves the walk over the buckets. A set bit may come
  // from another Id with the same filter bit, so only the full comparison decides. A bit left
  // behind by an entry that then fails costs no more than such a walk.
  if (!(rec->idFilter[bit >> 5] & (1u << (bit & 31)))) {
    rec->idFilter[bit >> 5] |= 1u << (bit & 31);
  } else {
    // Entries are grouped by target or type, not by Id, so a duplicate can be in any bucket.
    for (XPSRelationship* b : rec->buckets) {
      for (XPSRelationship* e = b; e; e = e->next) {
        if (e->idHash == idHash && e->idLength == idLength && strcasecmp(e->id, id) == 0) {
          REPORT(job, XPS_E_ATTRIBUTE, "Duplicate Id value \"%s\" in \"%s\"", id, rec->relsName);
          return done(XPS_E_ATTRIBUTE);
        }
      }
    }
  }
  // Target, Id and, for an unknown type, the type text share the entry's block, so one free
  // releases them all. A known type with a target of 10 characters and an Id of 4 needs 11 + 5 =
  // 16 bytes from `target` on.
  size_t size = offsetof(XPSRelationship, target) + targetLength + 1 + idLength + 1 + (known ? 0 : typeLength + 1);
  auto* e = static_cast<XPSRelationship*>(CoreHeapAlloc(job->memoryContext, size, PM_CLASS_XPS, PM_HERE));
  if (!e) {
    REPORT(job, XPS_E_MEMORY, "Failed to allocate relationship");
    return done(XPS_E_MEMORY);
  }
  e->idLength = idLength;
  e->idHash = idHash;
  e->targetLength = targetLength;
  e->targetHash = targetHash;
  memcpy(e->target, target, targetLength + 1);
  char* idCopy = e->target + targetLength + 1;
  memcpy(idCopy, id, idLength + 1);
  e->id = idCopy;
  if (known) {
    e->type = known;
  } else {
    char* typeCopy = idCopy + idLength + 1;
    memcpy(typeCopy, typeText, typeLength + 1);
    e->type = typeCopy;
  }
  uint32_t b = ByTarget(e->type) ? XPSPartBucket(targetHash) : XPS_REL_BUCKETS - 1;
  // Insertion must stay at the front: XPSRelationshipFind remembers the old heads to tell new
  // entries from searched ones.
  e->next = rec->buckets[b];
  rec->buckets[b] = e;
  if (known == Type(XPS_REL_DISCARD_CONTROL)) {
    // The discard-control reader keeps the target text.
    rel->Target = nullptr;
    // With the bit clear, `done` leaves the text alone; it now belongs to the discard-control
    // reader, while the entry has its own copy.
    record->present &= ~2u;
    result = XPSDiscardControlStart(job, const_cast<char*>(target));
  }
  return done(result);
}

// The target must be given for the two types looked up by target and must be NULL for the others,
// or the result is XPS_E_INTERNAL. With `wait` set, the package is read on until the entry turns
// up, the record is complete or a read fails. The entry found still belongs to the record and is
// gone after XPSRelationshipsFinish.
int32_t XPSRelationshipFind(XPSRelationships* rec, const char* type, const char* target, int32_t wait,
                            XPSRelationship** out) {
  if (out) *out = nullptr;
  if (!type || !rec) return XPS_E_INTERNAL;
  if (ByTarget(type) != (target != nullptr)) return XPS_E_INTERNAL;
  size_t targetLength = target ? strlen(target) : 0;
  uint32_t targetHash = target ? Hash(target, targetLength) : 0;
  // With no heads remembered yet, the first round searches the chains to their ends.
  XPSRelationship* stop[XPS_REL_BUCKETS] = {};
  for (;;) {
    XPSRelationship* e = Search(rec, type, target, targetLength, targetHash, stop);
    if (e) {
      if (out) *out = e;
      return 0;
    }
    if (!wait || rec->pieces == -1) return XPS_NOT_FOUND;
    // Only the entries added by the next package entry are searched again.
    memcpy(stop, rec->buckets, sizeof stop);
    int32_t r = XPSReaderReadOneEntry(rec->job);
    if (r != 0) return r;
  }
}

int32_t XPSRelationshipsFinish(XPSRelationships* rec) {
  XPSJob* job = rec->job;
  // A relationships part that never began is not waited for. One that has begun is read to its
  // last piece, which can consume further package entries.
  if (rec->pieces == 0) rec->pieces = -1;
  while (rec->pieces != -1) {
    int32_t r = XPSReaderReadOneEntry(job);
    if (r != 0) {
      REPORT(job, r, "Error collecting remaining relationship pieces of \"%s\" piece %d", rec->relsName, rec->pieces);
      // A failed read only ends the collecting. The clean-up below still runs, and the failure is
      // reported but not returned.
      break;
    }
  }
  if (rec->parser) {
    int32_t f = XPSParseBuffer(rec->parser, nullptr, 0, 1);
    if (f != 0) REPORT(job, f, "Flushing relationships XML stream returned error");
    int32_t d = XPSParserDestroy(rec->parser);
    rec->parser = nullptr;
    if (d != 0) REPORT(job, d, "Error destroying relationships parser");
  }
  for (XPSRelationship*& head : rec->buckets) {
    while (head) {
      XPSRelationship* e = head;
      head = e->next;
      CoreHeapFree(e);
    }
  }
  // Both pointers to the record are cleared before it is freed, so that neither the source nor the
  // job is left with a dangling one.
  if (rec->source && rec->source->relationships == rec) rec->source->relationships = nullptr;
  if (job->currentRelationships == rec) job->currentRelationships = nullptr;
  for (XPSRelationships** link = &job->relationshipsList; *link; link = &(*link)->next) {
    if (*link == rec) {
      *link = rec->next;
      CoreHeapFree(rec);
      return 0;
    }
  }
  REPORT(job, XPS_NOT_FOUND, "Error removing relationships from job");
  // The record is freed even when it was not on the list, so the caller must not use it after
  // either result.
  CoreHeapFree(rec);
  return XPS_NOT_FOUND;
}
