/*
 * Gathers the numbered pieces of an interleaved part and presents them as one part with one
 * continuous stream. The directory passes arriving entries to XPSPieceAdd, which stores pieces by
 * number in a table of 16-slot chunks. Whoever needs a piece that is not there yet calls
 * XPSPieceGet, which makes the directory read more of the package until the piece comes or cannot
 * come. The stream opens piece streams in order and keeps a window from firstOpen to current, so
 * bytes handed out but not consumed can be replayed across piece borders.
 */
#include "core/xps/package/xps_piece.h"

#include <cstring>

#include "core/xps/package/xps_zip.h"

namespace {

constexpr const char* kSource = "xps\\xps_piece";

// The slot count is a power of two, so the mask rounds down: 37 gives 32, and the piece sits in
// slot 5 of that chunk.
int32_t ChunkFirst(int32_t number) { return number & ~(XPS_PIECE_CHUNK_SLOTS - 1); }

// The chunk of a sorted chain (starting with the built-in chunk for 0-15)
// that covers `number`; allocates and links it in order when `create` is set.
// NULL when absent or when it could not be allocated.
template <typename Chunk>
Chunk* FindChunk(Chunk* head, PMContext* ctx, int32_t number, bool create) {
  // Serves both the piece table and a stream's entry table. The built-in head answers for 0 to 15
  // without a search, and a new chunk is zeroed so its slots read as empty.
  const int32_t first = ChunkFirst(number);
  Chunk* prev = head;
  if (first == 0) return head;
  while (prev->next && prev->next->first < first) prev = prev->next;
  if (prev->next && prev->next->first == first) return prev->next;
  if (!create) return nullptr;
  auto* c = static_cast<Chunk*>(CoreHeapAlloc(ctx, sizeof(Chunk), PM_CLASS_XPS, PM_HERE));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->first = first;
  c->next = prev->next;
  prev->next = c;
  return c;
}

XPSPart** Slot(XPSPiecePart* p, int32_t number, bool create) {
  // The pointer leads into a chunk that compacting may move, so it must not be kept across calls
  // that allocate unless the part is held by an extra reference.
  XPSPieceChunk* c = FindChunk(&p->table, p->part.memoryContext, number, create);
  return c ? &c->slot[number - c->first] : nullptr;
}

XPSPiecePart* AsPiecePart(XPSPart* part) { return reinterpret_cast<XPSPiecePart*>(part); }

// Log entries go to the piece's log because an interleaved part has none of its own; other kinds
// of part give NULL.
XPSErrorLog* LogOf(XPSPart* part) {
  return XPSIsZipPart(part) ? reinterpret_cast<XPSZipPart*>(part)->log : nullptr;
}

// The name is stored behind the record, cut to its base length. The reference taken on the
// directory handle is given back in XPSPiecePartDestroy.
XPSPiecePart* CreatePiecePart(PMContext* ctx, XPSPartDirectory* dir, const char* name, uint32_t length,
                              uint32_t hash) {
  auto* p = static_cast<XPSPiecePart*>(
      CoreHeapAlloc(ctx, sizeof(XPSPiecePart) + length + 1u, PM_CLASS_XPS, PM_HERE));
  if (!p) return nullptr;
  std::memset(p, 0, sizeof *p);
  p->part.ref.refCount = 1;
  p->part.ref.destroy = XPSPiecePartDestroy;
  p->part.nameHash = hash;
  p->part.name = XPSPiecePartName;
  p->part.size = XPSPiecePartSize;
  p->part.XPSInputStreamHandleOpen = XPSPieceStreamOpen;
  p->part.compact = XPSPiecePartCompact;
  p->part.memoryContext = ctx;
  p->directory = dir->handle;
  ++dir->handle->refCount;
  p->pieceCount = 0;
  p->lastStored = -1;
  p->lastFlag = 0;
  std::memcpy(XPSPiecePartNameBytes(p), name, length);
  XPSPiecePartNameBytes(p)[length] = '\0';
  return p;
}

}  // namespace

// Leaves *link alone when the name has no piece suffix. Otherwise the piece's reference is taken
// over, and *link becomes a new interleaved part for the directory to file, or NULL when the piece
// went into a filed one or failed. A plain part already filed under the base name is a type error.
int32_t XPSPieceAdd(PMContext* ctx, XPSPartDirectory* dir, XPSPart** link) {
  XPSPart* piece = *link;
  int32_t number;
  bool last;
  const char* name = XPSPartName(piece);
  const uint32_t base = XPSPartNameSplitPiece(name, &number, &last);
  if (number < 0) return 0;
  *link = nullptr;
  if (XPSPart* filed = XPSPartDirectoryLookupBase(dir, name, base)) {
    if (!XPSIsPiecePart(filed)) {
      XPSRelease(piece);
      return XPS_E_DATA_TYPE;
    }
    // Held while storing, so a reclaim during the store cannot move it.
    XPSRefAdd(filed);
    int32_t rc = XPSPieceStore(AsPiecePart(filed), number, last, piece);
    XPSRelease(filed);
    return rc;
  }
  // The name still belongs to the piece, so it is copied into the new part before the store can
  // release that piece.
  XPSPiecePart* fresh = CreatePiecePart(ctx, dir, name, base, piece->nameHash);
  if (!fresh) {
    XPSRelease(piece);
    return XPS_E_MEMORY;
  }
  int32_t rc = XPSPieceStore(fresh, number, last, piece);
  if (rc != 0) {
    XPSRelease(fresh);
    return rc;
  }
  *link = &fresh->part;
  return 0;
}

int32_t XPSPieceStore(XPSPiecePart* p, int32_t number, int32_t last, XPSPart* piece) {
  XPSPart** slot = Slot(p, number, true);
  if (!slot) {
    XPSRelease(piece);
    return XPS_E_MEMORY;
  }
  if (*slot) {
    // The piece first stored stays: a stream may already have read it.
    XPSErrorReport(LogOf(piece), XPS_E_CONTAINER, kSource, __LINE__, "Found duplicate part name \"%s\" and \"%s\"",
                   XPSPartName(piece), XPSPartName(*slot));
    XPSRelease(piece);
    return XPS_E_CONTAINER;
  }
  *slot = piece;
  p->lastStored = number;
  // Pieces may arrive out of order: storing 4 before 2 makes the count 5 while the slots between
  // stay empty until their pieces come.
  if (number + 1 > p->pieceCount) p->pieceCount = number + 1;
  if (last) p->lastFlag = 1;
  return 0;
}

// Each round looks in the table, checks whether the piece can still come, then reads one more ZIP
// entry. Entries of other parts met on the way are filed in the directory as usual.
int32_t XPSPieceGet(XPSPiecePart* p, int32_t number, XPSPart** out) {
  *out = nullptr;
  if (number < 0) return XPS_NOT_FOUND;
  for (;;) {
    XPSPart** slot = Slot(p, number, false);
    if (slot && *slot) {
      *out = *slot;
      return 0;
    }
    if (p->lastStored == number) return XPS_NOT_FOUND;
    if (p->lastFlag && number >= p->pieceCount) return XPS_NOT_FOUND;
    XPSPartDirectory* dir = p->directory->directory;
    if (!dir) return XPS_NOT_FOUND;
    XPSPart* got = nullptr;
    int32_t rc = XPSInputDirectoryRequest(dir, nullptr, &got);
    // The directory keeps its own reference to what it filed, so the one returned here is not
    // needed.
    XPSRelease(got);
    if (rc != 0) return rc;
  }
}

// Ends the list of pieces without a ".last" entry. With pieces 0 to 2 stored it reports 3 as the
// next number, and later requests from 3 upward fail without reading the package; -1 means the end
// was already known.
int32_t XPSPieceSeal(XPSPart* part, int32_t* nextPiece) {
  *nextPiece = -1;
  if (!XPSIsPiecePart(part)) return XPS_E_DATA_TYPE;
  XPSPiecePart* p = AsPiecePart(part);
  if (!p->lastFlag) *nextPiece = p->pieceCount;
  p->lastFlag = 1;
  return 0;
}

const char* XPSPiecePartName(XPSPart* part) { return XPSPiecePartNameBytes(AsPiecePart(part)); }

uint32_t XPSPiecePartSize(XPSPart* part) {
  XPSPiecePart* p = AsPiecePart(part);
  // Held while the package is read further, which may run reclaim.
  XPSRefAdd(part);
  uint64_t total = 0;
  bool ok = true;
  // Both the count and the flag can change while XPSPieceGet reads, so they are tested afresh each
  // round. A missing piece makes the result 0 instead of a partial sum.
  for (int32_t n = 0; n < p->pieceCount || !p->lastFlag; ++n) {
    XPSPart* piece;
    if (XPSPieceGet(p, n, &piece) != 0) {
      ok = false;
      break;
    }
    total += XPSPartSize(piece);
  }
  XPSRelease(part);
  if (!ok) return 0;
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

int32_t XPSPieceExtraChunks(const XPSPiecePart* p) {
  int32_t n = 0;
  for (const XPSPieceChunk* c = p->table.next; c; c = c->next) ++n;
  return n;
}

void XPSPiecePartDestroy(void* object, void*, void*, void*) {
  auto* p = static_cast<XPSPiecePart*>(object);
  // The first chunk lies inside the record itself, so its slots are released but it is not freed
  // on its own.
  for (XPSPieceChunk* c = &p->table; c;) {
    for (XPSPart*& piece : c->slot) {
      XPSRelease(piece);
      piece = nullptr;
    }
    XPSPieceChunk* next = c->next;
    if (c != &p->table) CoreHeapFree(c);
    c = next;
  }
  if (--p->directory->refCount == 0) CoreHeapFree(p->directory);
  XPSPartReleaseExtras(&p->part);
  CoreHeapFree(p);
}

int32_t XPSPiecePartCompact(XPSPart** link) {
  XPSPiecePart* p = AsPiecePart(*link);
  // A count above 1 means someone besides the directory, such as an open stream, holds the
  // address, so the record must stay where it is.
  if (p->part.ref.refCount != 1) return 0;
  PMContext* ctx = p->part.memoryContext;
  const size_t recordBytes = sizeof(XPSPiecePart) + std::strlen(XPSPiecePartNameBytes(p)) + 1;
  if (void* fresh = CoreHeapAlloc(ctx, recordBytes, PM_CLASS_XPS, PM_HERE)) {
    // A move is worthwhile only towards lower addresses; otherwise the trial block is given back.
    // The built-in chunk moves with the record, and its next pointer stays valid.
    if (fresh < static_cast<void*>(p)) {
      std::memcpy(fresh, p, recordBytes);
      CoreHeapFree(p);
      p = static_cast<XPSPiecePart*>(fresh);
      *link = &p->part;
    } else {
      CoreHeapFree(fresh);
    }
  }
  for (XPSPieceChunk* c = &p->table; c; c = c->next) {
    for (int k = 0; k < XPS_PIECE_CHUNK_SLOTS && c->first + k < p->pieceCount; ++k) {
      if (!c->slot[k]) continue;
      // The slot serves as the link, so a piece that moves has its new address written straight
      // into the table.
      int32_t rc = c->slot[k]->compact(&c->slot[k]);
      if (rc != 0) return rc;
    }
    if (XPSPieceChunk* next = c->next) {
      void* fresh = CoreHeapAlloc(ctx, sizeof(XPSPieceChunk), PM_CLASS_XPS, PM_HERE);
      if (fresh && fresh < static_cast<void*>(next)) {
        std::memcpy(fresh, next, sizeof(XPSPieceChunk));
        CoreHeapFree(next);
        c->next = static_cast<XPSPieceChunk*>(fresh);
      } else if (fresh) {
        CoreHeapFree(fresh);
      }
    }
  }
  return 0;
}

// ---- piece stream ----

namespace {

XPSPieceEntry* Entry(XPSPieceStream* s, int32_t number, bool create) {
  XPSPieceEntryChunk* c = FindChunk(&s->entries, s->memoryContext, number, create);
  return c ? &c->entry[number - c->first] : nullptr;
}

// Frees the added entry chunks that lie wholly before the first open piece.
void FreePassedEntryChunks(XPSPieceStream* s) {
  while (XPSPieceEntryChunk* c = s->entries.next) {
    // The chunk for 16 to 31 goes once firstOpen reaches 32. The chain is sorted, so the first
    // chunk still needed ends the loop.
    if (c->first + XPS_PIECE_CHUNK_SLOTS > s->firstOpen) break;
    s->entries.next = c->next;
    CoreHeapFree(c);
  }
}

void ReleaseEntry(XPSPieceEntry* e) {
  XPSRelease(e->stream);
  e->stream = nullptr;
  e->outstanding = 0;
}

}  // namespace

// The zeroed record starts at piece 0 with nothing open. The reference on the part keeps it alive
// and also stops compacting from moving it.
int32_t XPSPieceStreamOpen(XPSPart* part, XPSInputStream** out) {
  *out = nullptr;
  auto* s = static_cast<XPSPieceStream*>(
      CoreHeapAlloc(part->memoryContext, sizeof(XPSPieceStream), PM_CLASS_XPS, PM_HERE));
  if (!s) return XPS_E_MEMORY;
  std::memset(s, 0, sizeof *s);
  s->stream.ref.refCount = 1;
  s->stream.ref.destroy = XPSPieceStreamClose;
  s->stream.request = XPSPieceStreamRequest;
  s->stream.consume = XPSPieceStreamConsume;
  s->memoryContext = part->memoryContext;
  s->part = AsPiecePart(XPSRefAdd(part));
  *out = &s->stream;
  return 0;
}

// Passes on the next run from the current piece and moves to the next piece when that one ends.
// Running past the highest piece after the last one is known is the normal end, with length 0; a
// hole in the numbering is returned as XPS_NOT_FOUND.
int32_t XPSPieceStreamRequest(XPSInputStream* stream, const uint8_t** data, uint32_t* length) {
  auto* s = reinterpret_cast<XPSPieceStream*>(stream);
  *data = nullptr;
  *length = 0;
  for (;;) {
    XPSPart* piece = nullptr;
    int32_t rc = XPSPieceGet(s->part, s->current, &piece);
    if (rc == XPS_NOT_FOUND && s->current == s->part->pieceCount && s->part->lastFlag) return 0;
    if (rc != 0) return rc;
    XPSPieceEntry* e = Entry(s, s->current, true);
    if (!e) return XPS_E_MEMORY;
    if (!e->stream) {
      // Each piece's stream holds it to its declared size, so the sum of those
      // bounds the whole part.
      s->declared += XPSPartSize(piece);
      const uint32_t limit = XPSPartLimit(&s->part->part);
      if (s->declared > limit) {
        char text[32];
        XPSPartFormatLimit(limit, text, sizeof text);
        XPSErrorReport(LogOf(piece), XPS_E_LIMIT, kSource, __LINE__,
                       "Part \"%s\" declares more than its limit of %s in its pieces", XPSPiecePartNameBytes(s->part),
                       text);
        return XPS_E_LIMIT;
      }
      rc = XPSPartOpenStream(piece, &e->stream);
      if (rc != 0) return rc;
    }
    rc = XPSInputStreamRequest(e->stream, data, length);
    if (rc != 0) return rc;
    if (*length > 0) {
      e->outstanding += *length;
      return 0;
    }
    // A finished piece can be closed at once only when no earlier piece is open and its bytes are
    // consumed; otherwise a rewind may still need its stream.
    if (s->current == s->firstOpen && e->outstanding == 0) {
      ReleaseEntry(e);
      ++s->firstOpen;
      FreePassedEntryChunks(s);
    }
    ++s->current;
  }
}

int32_t XPSPieceStreamConsume(XPSInputStream* stream, int32_t count) {
  auto* s = reinterpret_cast<XPSPieceStream*>(stream);
  // Each piece with unconsumed bytes is rewound to its own mark, then reading restarts at the
  // oldest open piece, so the bytes come again in the same order.
  if (count == XPS_CONSUME_REWIND) {
    for (int32_t n = s->firstOpen; n <= s->current; ++n) {
      XPSPieceEntry* e = Entry(s, n, false);
      if (!e || e->outstanding == 0) continue;
      int32_t rc = XPSInputStreamConsume(e->stream, XPS_CONSUME_REWIND);
      if (rc != 0) return rc;
      e->outstanding = 0;
    }
    s->current = s->firstOpen;
    return 0;
  }
  if (count < 0) return XPS_E_DATA_VALUE;
  // Never more than was handed out.
  uint64_t outstanding = 0;
  for (int32_t n = s->firstOpen; n <= s->current; ++n) {
    if (XPSPieceEntry* e = Entry(s, n, false)) outstanding += e->outstanding;
  }
  if (static_cast<uint64_t>(count) > outstanding) return XPS_E_DATA_VALUE;
  uint32_t remaining = static_cast<uint32_t>(count);
  while (s->firstOpen <= s->current) {
    XPSPieceEntry* e = Entry(s, s->firstOpen, false);
    if (!e) return XPS_E_INTERNAL;
    // With 10 bytes outstanding in piece 0 and 20 in the current piece 1, consuming 15 uses up and
    // closes piece 0, then takes 5 from piece 1 and leaves 15. An exact match closes an earlier
    // piece but not the current one, which may have more data to give.
    if (e->outstanding < remaining || (e->outstanding == remaining && s->firstOpen != s->current)) {
      if (e->stream && e->outstanding > 0) {
        int32_t rc = XPSInputStreamConsume(e->stream, static_cast<int32_t>(e->outstanding));
        if (rc != 0) return rc;
      }
      remaining -= e->outstanding;
      ReleaseEntry(e);
      ++s->firstOpen;
      continue;
    }
    if (e->stream && remaining > 0) {
      int32_t rc = XPSInputStreamConsume(e->stream, static_cast<int32_t>(remaining));
      if (rc != 0) return rc;
    }
    e->outstanding -= remaining;
    break;
  }
  FreePassedEntryChunks(s);
  return 0;
}

// Releases whatever piece streams are still open, then the part, whose reference kept the piece
// table in place.
void XPSPieceStreamClose(void* object, void*, void*, void*) {
  auto* s = static_cast<XPSPieceStream*>(object);
  for (XPSPieceEntryChunk* c = &s->entries; c;) {
    for (XPSPieceEntry& e : c->entry) ReleaseEntry(&e);
    XPSPieceEntryChunk* next = c->next;
    if (c != &s->entries) CoreHeapFree(c);
    c = next;
  }
  XPSRelease(s->part);
  CoreHeapFree(s);
}
