// Interleaved parts: one logical part written as several ZIP entries named
// "<part>/[n].piece" and "<part>/[n].last.piece", gathered into one part that
// reads its pieces one after another, reading the package further whenever
// the next piece has not arrived yet.
#pragma once

#include <cstdint>

#include "core/pm/pm.h"
#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_stream.h"

constexpr int XPS_PIECE_CHUNK_SLOTS = 16;

// A chunk of the piece table, covering pieces first .. first + 15. Chunks are
// allocated only for numbers that are stored, kept in ascending order.
struct XPSPieceChunk {
  XPSPieceChunk* next;
  int32_t first;
  XPSPart* slot[XPS_PIECE_CHUNK_SLOTS];
};

// Lets interleaved parts that outlive their directory see that it is gone.
struct XPSPartDirectoryHandle {
  int32_t refCount;
  XPSPartDirectory* directory;  // NULL once the directory was destroyed
};

struct XPSPiecePart {
  XPSPart part;
  XPSPartDirectoryHandle* directory;  // one reference held
  int32_t pieceCount;                 // highest stored number + 1
  int32_t lastStored;                 // -1 at creation
  int32_t lastFlag;                   // ".last" stored, or sealed
  XPSPieceChunk table;                // pieces 0-15; further chunks follow
  // the NUL-terminated part name follows the record
};
inline char* XPSPiecePartNameBytes(XPSPiecePart* p) { return reinterpret_cast<char*>(p + 1); }

struct XPSPieceEntry {
  XPSInputStream* stream;  // opened when first needed
  uint32_t outstanding;    // handed out and not yet consumed
};

struct XPSPieceEntryChunk {
  XPSPieceEntryChunk* next;
  int32_t first;
  XPSPieceEntry entry[XPS_PIECE_CHUNK_SLOTS];
};

struct XPSPieceStream {
  XPSInputStream stream;
  PMContext* memoryContext;
  XPSPiecePart* part;  // one reference held
  int32_t current;     // the piece being read
  int32_t firstOpen;   // every piece before it consumed and released
  uint64_t declared;   // sizes of the pieces opened so far, against the part's limit
  XPSPieceEntryChunk entries;
};

int32_t XPSPieceAdd(PMContext* ctx, XPSPartDirectory* dir, XPSPart** link);
// Takes over the piece's reference on every path.
int32_t XPSPieceStore(XPSPiecePart* part, int32_t number, int32_t last, XPSPart* piece);
// The piece, borrowed; 33 when it cannot arrive any more.
int32_t XPSPieceGet(XPSPiecePart* part, int32_t number, XPSPart** piece);
int32_t XPSPieceSeal(XPSPart* part, int32_t* nextPiece);

const char* XPSPiecePartName(XPSPart* part);
uint32_t XPSPiecePartSize(XPSPart* part);
int32_t XPSPieceStreamOpen(XPSPart* part, XPSInputStream** stream);
int32_t XPSPiecePartCompact(XPSPart** link);
void XPSPiecePartDestroy(void* part, void* = nullptr, void* = nullptr, void* = nullptr);
inline bool XPSIsPiecePart(const XPSPart* part) { return part->XPSInputStreamHandleOpen == XPSPieceStreamOpen; }

int32_t XPSPieceStreamRequest(XPSInputStream* stream, const uint8_t** data, uint32_t* length);
int32_t XPSPieceStreamConsume(XPSInputStream* stream, int32_t count);
void XPSPieceStreamClose(void* stream, void* = nullptr, void* = nullptr, void* = nullptr);

// Count of table chunks a part holds beyond the built-in one.
int32_t XPSPieceExtraChunks(const XPSPiecePart* part);
