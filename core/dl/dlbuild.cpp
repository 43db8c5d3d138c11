// The display-list recorder and its replay.
//
// Entries are packed to 4 bytes, so 8-byte payload fields may be misaligned:
// every payload field is read and written with memcpy.
#include "core/dl/dlbuild.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/dl/dlnullgroup.h"

namespace {

// DLBuildCreate hands out the address of the recorder's device member, and this cast turns it back
// into the recorder. It holds only while that member sits at offset zero of DLBuild.
inline DLBuild* AsBuild(DLDevice* d) { return reinterpret_cast<DLBuild*>(d); }

template <typename T>
inline T Get(const uint8_t* p, int offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof(T));
  return v;
}
template <typename T>
inline void Put(uint8_t* p, int offset, T v) {
  std::memcpy(p + offset, &v, sizeof(T));
}

inline DLEntry* EntryAt(uint8_t* p) { return reinterpret_cast<DLEntry*>(p); }
inline int16_t Opcode(const uint8_t* p) { return Get<int16_t>(p, 0); }
// The size counts the four header bytes too, so adding it to an entry's address gives the next
// entry. Links carry size 0 and are followed through the block's next pointer instead.
inline uint16_t EntrySize(const uint8_t* p) { return Get<uint16_t>(p, 2); }

// The largest multiple of four that 16 bits can hold, 65532, so a rounded entry size never wraps
// when Append stores it.
constexpr int32_t kMaxEntry = 0xFFFC;  // the size field is 16 bits

// Allocates a block whose entry area holds `area` bytes (624 for a normal block).
DLBlock* NewBlock(DLBuild* b, int32_t area) {
  // The old value is put back rather than cleared, so a busy state set by an outer call survives
  // the allocation.
  const int32_t saved = b->busy;
  b->busy = 1;  // reclaim passes must not render this band meanwhile
  void* p = PMAlloc(b->device.memory, offsetof(DLBlock, entries) + (size_t)area, PM_CLASS_DISPLAY,
                    PM_HERE);
  b->busy = saved;
  if (!p) return nullptr;
  DLBlock* block = static_cast<DLBlock*>(p);
  block->next = nullptr;
  return block;
}

// Ends the entries of a full block. Replay sees the opcode and moves to the block's next pointer,
// so a link needs no payload and only these four bytes.
void WriteLink(uint8_t* at) {
  Put<int16_t>(at, 0, DL_OP_LINK);
  Put<uint16_t>(at, 2, 0);
}

// Starts an entry of the given payload size: returns its payload (zeroed), or
// null when no block could be had (the list is unchanged).
uint8_t* Append(DLBuild* b, int16_t opcode, int32_t payload) {
  // The header plus the payload rounded up to four bytes: a payload of 17 takes 4 + 20 = 24 bytes,
  // and an empty payload takes the bare header of 4.
  const int32_t size = 4 + ((payload + 3) & ~3);
  // There is no current block once a consuming replay has reached the end of the list, so
  // recording after that fails here instead of writing through a null position.
  if (size > kMaxEntry || !b->currentBlock) return nullptr;
  // Eight bytes are held back, so a link always fits behind the last entry. A 24-byte entry
  // therefore goes into the current block only while at least 32 bytes are left.
  if (size > b->bytesLeft - 8) {
    // An entry too big for any block gets a block of its own, sized to hold
    // it and the link behind it.
    const int32_t area = size > DL_ENTRY_MAX_SIZE ? size + 4 : DL_BLOCK_ENTRY_BYTES;
    DLBlock* block = NewBlock(b, area);
    if (!block) return nullptr;
    // Nothing in the old block is touched until the new one is in hand, which keeps the list valid
    // when allocation fails. The link lands where the next entry would have started.
    b->currentBlock->next = block;
    WriteLink(b->writePos);
    b->currentBlock = block;
    b->writePos = block->entries;
    b->blockBytes += area;
    b->bytesUsed = (int32_t)std::min<int64_t>((int64_t)b->bytesUsed + area, INT32_MAX);
    // A block made for one big entry counts as having exactly that entry's size free. The
    // subtraction below then leaves 0, so the next entry opens another block and the last four
    // bytes stay available for the link.
    b->bytesLeft = area == DL_BLOCK_ENTRY_BYTES ? DL_BLOCK_FREE_START : size;
  }
  uint8_t* at = b->writePos;
  Put<int16_t>(at, 0, opcode);
  Put<uint16_t>(at, 2, (uint16_t)size);
  // Zeroing covers the alignment bytes as well, so payload parts that a caller leaves unwritten,
  // such as the tail of a carry array, read as 0.
  std::memset(at + 4, 0, (size_t)size - 4);
  // The two newest entries are remembered for the merge functions: the newest is the one they may
  // change, and the one before it tells whether a colour was set directly ahead of it.
  b->previousEntry = b->lastEntry;
  b->lastEntry = EntryAt(at);
  b->writePos += size;
  b->bytesLeft -= size;
  return at + 4;
}

// Going over budget is reported after the entry has been stored, so DL_OVER_BUDGET does not mean
// that the call was lost. A budget of -1 turns the check off, and using exactly the budget is
// still fine.
inline DLStatus Budget(DLBuild* b) {
  return (b->budget != -1 && b->bytesUsed > b->budget) ? DL_OVER_BUDGET : DL_OK;
}

// Grows the content box of every open group.
void GrowGroups(DLBuild* b, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  auto clamp = [](int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
  // Open groups form a chain through their own recorded payloads, innermost first. Blocks do not
  // move once allocated, so these pointers stay good while recording, and drawing in an inner
  // group widens the outer ones too.
  for (uint8_t* g = b->openGroups; g; g = Get<uint8_t*>(g, DL_GROUP_LINK)) {
    Put<int32_t>(g, 0, std::min(Get<int32_t>(g, 0), clamp(x0)));
    Put<int32_t>(g, 4, std::min(Get<int32_t>(g, 4), clamp(y0)));
    Put<int32_t>(g, 8, std::max(Get<int32_t>(g, 8), clamp(x1)));
    Put<int32_t>(g, 12, std::max(Get<int32_t>(g, 12), clamp(y1)));
  }
}

// Set carry bits for the row steps y .. y + steps - 1 of a run at row y.
int64_t CarryCount(const uint8_t* carry, int32_t y, int64_t steps) {
  // Without a carry array, or with a run of one row, there are no steps to count.
  if (!carry || steps <= 0) return 0;
  int64_t n = 0;
  int64_t bit = y & 7;
  const int64_t end = bit + steps;
  // Byte 0 of the array holds the bit for row y at position y & 7. For y = 6 and 4 steps, bit is 6
  // and end is 10: two bytes are visited, the first masked to its bits 6 and 7, the second to its
  // bits 0 and 1.
  for (int64_t i = 0; i < (end + 7) >> 3; ++i) {
    uint32_t byte = carry[i];
    const int64_t lo = i * 8, hi = lo + 8;
    if (bit > lo) byte &= 0xFFu << (bit - lo);
    if (end < hi) byte &= (1u << (end - lo)) - 1;
    n += std::popcount(byte);
  }
  return n;
}

// x of an edge at its first and at its last row.
struct EdgeEnds {
  int64_t first, last;
  int64_t min() const { return std::min(first, last); }
  int64_t max() const { return std::max(first, last); }
};
// A run of n rows has n - 1 steps between rows, each adding dx plus its carry bit. With x = 10, dx
// = 2, 5 rows and 3 set carry bits, the last x is 10 + 8 + 3 = 21. The sum is kept in 64 bits so
// that steep or long edges do not wrap.
EdgeEnds Edge(int32_t x, int32_t dx, int32_t y, int32_t rows, const uint8_t* carry) {
  const int64_t steps = rows > 0 ? rows - 1 : 0;
  return {x, (int64_t)x + steps * dx + CarryCount(carry, y, steps)};
}

// Recording and replay both use this padded length to place the right carry array behind the left
// one, so the two must keep agreeing on it.
int32_t CarryArrayBytes(int32_t y, int32_t rows) { return (DLCarryBytes(y, rows) + 3) & ~3; }


// ---- recording slots ----

DLStatus BuildEndPage(DLDevice* d) {
  // Ending the page records no entry. The flag makes DLBuildReplay call DLEndPage on the device it
  // finishes with.
  AsBuild(d)->closed = 1;
  return DL_OK;
}

DLStatus BuildSetColor(DLDevice* d, const uint8_t* colour) {
  DLBuild* b = AsBuild(d);
  // DLBuildMergeRect raises overwriteColor when the last rectangle may simply take on the new
  // colour. The colour entry ahead of it is then rewritten in place, and neither a new colour
  // entry nor a new rectangle is needed.
  if (b->overwriteColor && b->lastColorEntry) {
    b->overwriteColor = 0;
    std::memcpy(DLEntryPayload(b->lastColorEntry), colour, (size_t)b->bytesPerColour);
    return DL_OK;
  }
  // The request is good for one colour only. Clearing it here keeps a later colour change from
  // rewriting an entry that earlier drawing depends on.
  b->overwriteColor = 0;
  uint8_t* p = Append(b, DL_OP_SET_COLOR, b->bytesPerColour);
  if (!p) return DL_NO_MEMORY;
  std::memcpy(p, colour, (size_t)b->bytesPerColour);
  b->lastColorEntry = b->lastEntry;
  return Budget(b);
}

DLStatus BuildSetColorRamp(DLDevice* d, int32_t x0, int32_t y0, const int32_t* dx,
                           const int32_t* dy, const uint8_t* base) {
  DLBuild* b = AsBuild(d);
  const int32_t n = b->bytesPerColour;
  // The payload is the origin (8 bytes), n x-steps and n y-steps of 4 bytes each, then n base
  // bytes. For n = 3 that is 8 + 27 = 35, rounded to 36, so the entry takes 40 bytes.
  uint8_t* p = Append(b, DL_OP_SET_COLOR_RAMP, 8 + 9 * n);
  if (!p) return DL_NO_MEMORY;
  Put(p, 0, x0);
  Put(p, 4, y0);
  std::memcpy(p + 8, dx, (size_t)n * 4);
  std::memcpy(p + 8 + 4 * n, dy, (size_t)n * 4);
  std::memcpy(p + 8 + 8 * n, base, (size_t)n);
  // A ramp replaces the plain colour, so the earlier colour entry is no longer the one in force
  // and must not be offered for rewriting.
  b->lastColorEntry = nullptr;
  return Budget(b);
}

// Appends an entry whose payload is one object pointer; the object is
// released when it cannot be stored.
DLStatus AppendObject(DLBuild* b, int16_t opcode, void* object) {
  uint8_t* p = Append(b, opcode, 8);
  if (!p) {
    CoreRefReleaseIf(object);
    return DL_NO_MEMORY;
  }
  Put(p, 0, object);
  return DL_OK;
}

DLStatus BuildSetPattern(DLDevice* d, DLBrushTile* pattern) {
  DLBuild* b = AsBuild(d);
  // Forgetting the colour entry comes first and happens even when the append fails. The cost is at
  // most a missed merge, never a wrong one.
  b->lastColorEntry = nullptr;
  const DLStatus s = AppendObject(b, DL_OP_SET_PATTERN, pattern);
  return s ? s : Budget(b);
}

DLStatus BuildSetPatternOrigin(DLDevice* d, int32_t x, int32_t y) {
  DLBuild* b = AsBuild(d);
  uint8_t* p = Append(b, DL_OP_SET_PATTERN_ORIGIN, 8);
  if (!p) return DL_NO_MEMORY;
  Put(p, 0, x);
  Put(p, 4, y);
  return Budget(b);
}

DLStatus BuildSetColorKeepPattern(DLDevice* d, const uint8_t* colour) {
  DLBuild* b = AsBuild(d);
  uint8_t* p = Append(b, DL_OP_SET_COLOR_KEEP_PATTERN, b->bytesPerColour);
  if (!p) return DL_NO_MEMORY;
  std::memcpy(p, colour, (size_t)b->bytesPerColour);
  return Budget(b);
}

DLStatus BuildSetScreens(DLDevice* d, int32_t count, DLScreen** screens) {
  DLBuild* b = AsBuild(d);
  const int32_t n = count > 0 && screens ? count : 0;
  // The limit is (65532 - 12) / 8 = 8190 screens, whose entry of 4 + 8 + 65520 bytes is exactly
  // the largest allowed. Checking before the multiplication also keeps 8 + 8 * n from overflowing.
  uint8_t* p = n <= (kMaxEntry - 12) / 8 ? Append(b, DL_OP_SET_SCREENS, 8 + 8 * n) : nullptr;
  if (!p) {
    // The references passed in belong to this call, so a failed append has to give each of them
    // back.
    for (int32_t i = n - 1; i >= 0; --i) CoreRefReleaseIf(screens[i]);
    return DL_NO_MEMORY;
  }
  Put(p, 0, n);
  for (int32_t i = 0; i < n; ++i) Put(p, 8 + 8 * i, screens[i]);
  return Budget(b);
}

DLStatus BuildPushClip(DLDevice* d, DLClip* clip) {
  DLBuild* b = AsBuild(d);
  // A clip that derives from another one may only be pushed on top of that parent. The reference
  // handed in is released on this path and on the out-of-memory path, so the caller must not
  // release it again.
  if (clip->parent && clip->parent != d->clipTop) {
    CoreRefRelease(clip);
    return DL_CLIP_DERIVED;
  }
  // Room first, so that a failure leaves the stack and the list as they were.
  uint8_t* p = Append(b, DL_OP_PUSH_CLIP, 8);
  if (!p) {
    CoreRefRelease(clip);
    return DL_NO_MEMORY;
  }
  DLDevicePushClip(d, clip);
  CoreRefAddRef(clip);  // the entry's own reference
  Put(p, 0, clip);
  return Budget(b);
}

DLStatus BuildPopClip(DLDevice* d) {
  DLBuild* b = AsBuild(d);
  // Popping an empty stack leaves the list untouched, so a replay sees no pop that the recorder
  // itself refused.
  if (!d->clipTop) return DL_EMPTY;
  if (!Append(b, DL_OP_POP_CLIP, 0)) return DL_NO_MEMORY;
  DLDevicePopClip(d);
  return Budget(b);
}

DLStatus BuildSetROP(DLDevice* d, uint8_t rop) {
  DLBuild* b = AsBuild(d);
  uint8_t* p = Append(b, DL_OP_SET_ROP, 1);
  if (!p) return DL_NO_MEMORY;
  p[0] = rop;
  return Budget(b);
}

DLStatus BuildSetPaintMode(DLDevice* d, int32_t mode) {
  DLBuild* b = AsBuild(d);
  uint8_t* p = Append(b, DL_OP_SET_PAINT_MODE, 4);
  if (!p) return DL_NO_MEMORY;
  Put(p, 0, mode);
  return Budget(b);
}

DLStatus BuildSetParams(DLDevice* d, int32_t p0, int32_t p1, int32_t p2) {
  DLBuild* b = AsBuild(d);
  uint8_t* p = Append(b, DL_OP_SET_PARAMS, 12);
  if (!p) return DL_NO_MEMORY;
  Put(p, 0, p0);
  Put(p, 4, p1);
  Put(p, 8, p2);
  return Budget(b);
}

DLStatus BuildFillMask(DLDevice* d, DLBitmap* bitmap, int32_t x, int32_t y) {
  DLBuild* b = AsBuild(d);
  uint8_t* p = Append(b, DL_OP_FILL_MASK, 16);
  if (!p) {
    CoreRefReleaseIf(bitmap);
    return DL_NO_MEMORY;
  }
  Put(p, 0, bitmap);
  Put(p, 8, x);
  Put(p, 12, y);
  // A mask covers x to x + width - 1, both ends included: at x = 10 a width of 5 reaches 14. The
  // widening to 64 bits happens before the sum, and GrowGroups clamps the result.
  if (bitmap) GrowGroups(b, x, y, (int64_t)x + bitmap->width - 1, (int64_t)y + bitmap->height - 1);
  return Budget(b);
}

DLStatus BuildFillRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  DLBuild* b = AsBuild(d);
  uint8_t* p = Append(b, DL_OP_FILL_RECT, 16);
  if (!p) return DL_NO_MEMORY;
  Put(p, 0, x0);
  Put(p, 4, y0);
  Put(p, 8, x1);
  Put(p, 12, y1);
  // The entry keeps the corners in the order given, but the group box needs them sorted, because
  // GrowGroups treats the first pair as the minimum.
  GrowGroups(b, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
  return Budget(b);
}

DLStatus BuildFillTrapezoids(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows,
                             int32_t dx0, int32_t dx1, const uint8_t* leftCarry,
                             const uint8_t* rightCarry) {
  DLBuild* b = AsBuild(d);
  // The opcode itself says which carry arrays follow the fixed 24 bytes, so no presence flags are
  // stored.
  const int16_t op = leftCarry ? (rightCarry ? DL_OP_RUN_BOTH : DL_OP_RUN_LEFT)
                               : (rightCarry ? DL_OP_RUN_RIGHT : DL_OP_RUN);
  const int32_t used = DLCarryBytes(y, rows);
  const int32_t padded = CarryArrayBytes(y, rows);
  // Computed in 64 bits and checked against the entry limit before the narrowing cast, since a
  // long run with two carry arrays can exceed what an entry holds.
  const int64_t payload = 24 + (int64_t)padded * ((leftCarry ? 1 : 0) + (rightCarry ? 1 : 0));
  uint8_t* p = payload <= kMaxEntry - 4 ? Append(b, op, (int32_t)payload) : nullptr;
  if (!p) return DL_NO_MEMORY;
  Put(p, 0, y);
  Put(p, 4, x0);
  Put(p, 8, x1);
  Put(p, 12, rows);
  Put(p, 16, dx0);
  Put(p, 20, dx1);
  int off = 24;
  if (leftCarry) {
    std::memcpy(p + off, leftCarry, (size_t)used);
    off += padded;
  }
  if (rightCarry) std::memcpy(p + off, rightCarry, (size_t)used);
  // Walking the carry bits costs time that grows with the rows, so the edge ends are worked out
  // only when some group needs its box grown. Edges are straight apart from carries, so their
  // first and last rows bound them.
  if (b->openGroups) {
    const EdgeEnds l = Edge(x0, dx0, y, rows, leftCarry);
    const EdgeEnds r = Edge(x1, dx1, y, rows, rightCarry);
    GrowGroups(b, l.min(), y, r.max(), (int64_t)y + rows - 1);
  }
  return Budget(b);
}

DLStatus BuildFillSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) {
  DLBuild* b = AsBuild(d);
  uint8_t* p = Append(b, DL_OP_FILL_SPAN, 12);
  if (!p) return DL_NO_MEMORY;
  Put(p, 0, y);
  Put(p, 4, x0);
  Put(p, 8, x1);
  GrowGroups(b, std::min(x0, x1), y, std::max(x0, x1), y);
  return Budget(b);
}

DLStatus BuildFillRaster(DLDevice* d, DLImage* image) {
  DLBuild* b = AsBuild(d);
  if (!image) return DL_BAD_ARGUMENT;
  // Measured in 64 bits: an image whose planes claim more than the core heap
  // can hold is refused rather than wrapping the counters.
  const DLRaster& r = image->raster;
  int64_t held = 0, fetched = 0;
  bool onDemand = false;
  for (int i = 0; i < r.planeCount; ++i) {
    const DLRasterPlane& pl = (&r)->planes[i];
    onDemand = onDemand || pl.fetch != nullptr;
    (onDemand ? fetched : held) += std::max(pl.dataSize, 0);
  }
  // The estimate is a fixed part, a part per plane and the plane data. Three planes holding 1000
  // bytes in all and fetching none give 120 + 144 + 1000 = 1264.
  const int64_t measured = 120 + 48 * (int64_t)r.planeCount + held + fetched;
  if (measured > (int64_t)CORE_HEAP_MAX_ALLOC || fetched > (int64_t)CORE_HEAP_MAX_ALLOC) {
    CoreRefRelease(image);
    return DL_BAD_ARGUMENT;
  }
  // AppendObject has already released the image when it fails, so this path must not release it a
  // second time. The counters below change only after the entry is stored.
  if (AppendObject(b, DL_OP_FILL_RASTER, image) != DL_OK) return DL_NO_MEMORY;
  auto add = [](int32_t& field, int64_t v) {
    // Counters stick at INT32_MAX instead of turning negative, which would make an overfull list
    // look as if it were within budget.
    field = (int32_t)std::min<int64_t>((int64_t)field + v, INT32_MAX);
  };
  add(b->bytesUsed, measured);
  add(b->imageBytes, held);
  add(b->fetchedImageBytes, fetched);
  b->imageCount++;
  GrowGroups(b, r.x, r.y, (int64_t)r.x + r.width - 1, (int64_t)r.y + r.height - 1);
  return Budget(b);
}

DLStatus BuildSetObjectType(DLDevice* d, int32_t type, uint8_t flag) {
  DLBuild* b = AsBuild(d);
  // Repeated types are dropped here. DLBuildCreate starts both fields at 255, so a first call with
  // other values is recorded.
  if (type == b->objectType && flag == b->objectFlag) return DL_OK;
  uint8_t* p = Append(b, DL_OP_SET_OBJECT_TYPE, 5);
  if (!p) return DL_NO_MEMORY;
  Put(p, 0, type);
  p[4] = flag;
  b->objectType = type;
  b->objectFlag = flag;
  return Budget(b);
}

// The recorder gives up nothing on request; it answers so at once without touching the list.
DLStatus BuildReclaim(DLDevice*, int32_t) { return DL_NOTHING_RECLAIMED; }

DLStatus BuildFillPage(DLDevice* d) {
  DLBuild* b = AsBuild(d);
  if (!Append(b, DL_OP_FILL_PAGE, 0)) return DL_NO_MEMORY;
  return Budget(b);
}

int32_t BuildQueryStats(DLDevice* d, int32_t kind) {
  DLBuild* b = AsBuild(d);
  switch (kind) {
    case 1: return b->blockBytes;
    case 2: return b->imageBytes;
    case 4: return b->fetchedImageBytes;
    case 7: return b->bytesUsed;
    case 8: return b->imageCount;
    default: return 0;
  }
}

// One byte per component, or two when the low six bits of the format are 15: three components then
// need 6 bytes instead of 3.
int32_t BytesPerColourOf(const DLColorSpace* space) {
  const int32_t n = DLFormatComponents(space->format);
  return (space->format & 0x3F) == 15 ? 2 * n : n;
}

DLStatus BuildSetColorSpace(DLDevice* d, DLColorSpace* space) {
  DLBuild* b = AsBuild(d);
  // The recorder keeps a reference of its own; the caller keeps its one.
  uint8_t* p = Append(b, DL_OP_SET_COLOR_SPACE, 8);
  if (!p) return DL_NO_MEMORY;
  // A null space is recorded as well, but leaves the colour width as it was. The reference is
  // added only after the append has succeeded, so the failure path has nothing to undo.
  if (space) {
    CoreRefAddRef(space);
    b->bytesPerColour = BytesPerColourOf(space);
  }
  Put(p, 0, space);
  return DL_OK;
}

DLStatus BuildSetHalftone(DLDevice* d, RMData* halftone) {
  return AppendObject(AsBuild(d), DL_OP_SET_HALFTONE, halftone);
}

DLStatus BuildSetAlpha(DLDevice* d, uint8_t alpha) {
  uint8_t* p = Append(AsBuild(d), DL_OP_SET_ALPHA, 1);
  if (!p) return DL_NO_MEMORY;
  p[0] = alpha;
  return DL_OK;
}

// The mask list belongs to the page, which keeps it alive while the list
// lives: the entry borrows it.
DLStatus BuildSetOpacityMask(DLDevice* d, DLOpacityMask** masks, int32_t count, uint8_t flag) {
  // No reference is added for the masks, and ReleaseEntryObjects accordingly has no case for this
  // opcode.
  uint8_t* p = Append(AsBuild(d), DL_OP_SET_OPACITY_MASK, 16);
  if (!p) return DL_NO_MEMORY;
  Put(p, 0, masks);
  Put(p, 8, count);
  Put<int32_t>(p, 12, flag);
  return DL_OK;
}

DLStatus BuildSetKnockout(DLDevice* d, int32_t knockout) {
  uint8_t* p = Append(AsBuild(d), DL_OP_SET_KNOCKOUT, 4);
  if (!p) return DL_NO_MEMORY;
  Put(p, 0, knockout);
  return DL_OK;
}

DLStatus BuildSetBlendMode(DLDevice* d, uint8_t mode) {
  uint8_t* p = Append(AsBuild(d), DL_OP_SET_BLEND_MODE, 1);
  if (!p) return DL_NO_MEMORY;
  p[0] = mode;
  return DL_OK;
}

DLStatus BuildReserved(DLDevice*) { return DL_UNSUPPORTED; }

// The initialiser is positional, so its order must match the slot order of DLDeviceSlots. Replay
// also compares a target's slots with functions from this table to recognise another recorder,
// whose reference rules differ.
const DLDeviceSlots kBuildSlots = {
    BuildEndPage,
    BuildSetColor,
    BuildSetColorRamp,
    BuildSetPattern,
    BuildSetPatternOrigin,
    BuildSetColorKeepPattern,
    BuildSetScreens,
    BuildPushClip,
    BuildPopClip,
    BuildSetROP,
    BuildSetPaintMode,
    BuildFillMask,
    BuildFillRect,
    BuildFillTrapezoids,
    BuildFillSpan,
    BuildFillRaster,
    BuildSetObjectType,
    BuildReclaim,
    BuildFillPage,
    DLBuildGetRaster,
    DLNullSlots.DLChecksum,
    DLNullQuery,
    BuildQueryStats,
    BuildSetColorSpace,
    BuildSetHalftone,
    BuildSetAlpha,
    BuildSetOpacityMask,
    BuildSetKnockout,
    BuildSetBlendMode,
    DLBuildBeginGroup,
    DLBuildEndGroup,
    BuildReserved,
    BuildSetParams,
};

// ---- replay ----

// Releases the references an entry holds (consuming replay without a device).
void ReleaseEntryObjects(uint8_t* e) {
  const uint8_t* p = e + 4;
  switch (Opcode(e)) {
    case DL_OP_SET_SCREENS: {
      // The count in the payload is the one BuildSetScreens clamped, so a null or empty list was
      // stored as 0 and the loop does nothing.
      const int32_t n = Get<int32_t>(p, 0);
      for (int32_t i = n - 1; i >= 0; --i) CoreRefReleaseIf(Get<void*>(p, 8 + 8 * i));
      break;
    }
    case DL_OP_PUSH_CLIP:
    case DL_OP_FILL_MASK:
    case DL_OP_FILL_RASTER:
    case DL_OP_SET_PATTERN:
    case DL_OP_SET_COLOR_SPACE:
    case DL_OP_SET_HALFTONE:
      CoreRefReleaseIf(Get<void*>(p, 0));
      break;
    case DL_OP_BEGIN_GROUP:
      // A group's colour space got its own reference in DLBuildBeginGroup. It sits at its own
      // offset, since the payload starts with the box.
      CoreRefReleaseIf(Get<void*>(p, DL_GROUP_SPACE));
      break;
    default:
      break;
  }
}

// Adds the target's reference for each object an entry carries (replay that
// keeps the list).
void AddEntryReferences(uint8_t* e) {
  const uint8_t* p = e + 4;
  switch (Opcode(e)) {
    case DL_OP_SET_SCREENS: {
      const int32_t n = Get<int32_t>(p, 0);
      for (int32_t i = 0; i < n; ++i) {
        if (void* s = Get<void*>(p, 8 + 8 * i)) CoreRefAddRef(s);
      }
      break;
    }
    case DL_OP_PUSH_CLIP:
    case DL_OP_FILL_MASK:
    case DL_OP_FILL_RASTER:
    case DL_OP_SET_PATTERN:
    case DL_OP_SET_COLOR_SPACE:
    case DL_OP_SET_HALFTONE:
      if (void* o = Get<void*>(p, 0)) CoreRefAddRef(o);
      break;
    case DL_OP_SET_OPACITY_MASK: {
      DLOpacityMask** masks = Get<DLOpacityMask**>(p, 0);
      if (masks && Get<int32_t>(p, 8) > 0 && masks[0]) CoreRefAddRef(masks[0]);
      break;
    }
    default:
      break;
  }
}

// Lists the opcodes whose objects pass to the target in a consuming replay. Groups are missing
// because replay clears their colour space itself, and mask lists because the entry only borrows
// them.
bool CarriesObjects(int16_t op) {
  switch (op) {
    case DL_OP_SET_SCREENS:
    case DL_OP_PUSH_CLIP:
    case DL_OP_FILL_MASK:
    case DL_OP_FILL_RASTER:
    case DL_OP_SET_PATTERN:
    case DL_OP_SET_COLOR_SPACE:
    case DL_OP_SET_HALFTONE:
      return true;
    default:
      return false;
  }
}

// Calls the device slot an entry names with the payload's values.
DLStatus Dispatch(DLDevice* t, const uint8_t* e) {
  const uint8_t* p = e + 4;
  const DLDeviceSlots& s = t->operations;
  switch (Opcode(e)) {
    case DL_OP_SET_COLOR: return s.DLSetColor(t, p);
    case DL_OP_SET_COLOR_RAMP: {
      // Component count from the entry's own size: (size - 12) / 9.
      const int32_t n = (EntrySize(e) - 12) / 9;
      return s.DLSetColorRamp(t, Get<int32_t>(p, 0), Get<int32_t>(p, 4),
                              reinterpret_cast<const int32_t*>(p + 8),
                              reinterpret_cast<const int32_t*>(p + 8 + 4 * n), p + 8 + 8 * n);
    }
    case DL_OP_SET_SCREENS: {
      const int32_t n = Get<int32_t>(p, 0);
      // Stored pointers may be misaligned in the payload, so the slot gets an aligned copy: on the
      // stack for up to 64 screens, on the heap beyond that.
      DLScreen* screens[64];
      DLScreen** list = screens;
      if (n > 64) {
        // Large lists are rare; read them in place through a copy on the heap.
        list = static_cast<DLScreen**>(PMAlloc(t->memory, (size_t)n * 8, PM_CLASS_DISPLAY, PM_HERE));
        if (!list) {
          // The slot would have taken over these references. As it is never called, they are
          // released here, which leaves the count the same as after a normal call.
          for (int32_t i = n - 1; i >= 0; --i) CoreRefReleaseIf(Get<void*>(p, 8 + 8 * i));
          return DL_NO_MEMORY;
        }
      }
      for (int32_t i = 0; i < n; ++i) list[i] = Get<DLScreen*>(p, 8 + 8 * i);
      const DLStatus r = s.DLSetScreens(t, n, list);
      if (list != screens) CoreFree(list);
      return r;
    }
    case DL_OP_PUSH_CLIP: return s.DLPushClip(t, Get<DLClip*>(p, 0));
    case DL_OP_POP_CLIP: return s.DLPopClip(t);
    case DL_OP_FILL_MASK:
      return s.DLFillMask(t, Get<DLBitmap*>(p, 0), Get<int32_t>(p, 8), Get<int32_t>(p, 12));
    case DL_OP_FILL_RASTER: return s.DLFillRaster(t, Get<DLImage*>(p, 0));
    case DL_OP_FILL_RECT:
      return s.DLFillRect(t, Get<int32_t>(p, 0), Get<int32_t>(p, 4), Get<int32_t>(p, 8),
                          Get<int32_t>(p, 12));
    case DL_OP_RUN:
    case DL_OP_RUN_LEFT:
    case DL_OP_RUN_RIGHT:
    case DL_OP_RUN_BOTH: {
      const int16_t op = Opcode(e);
      const int32_t y = Get<int32_t>(p, 0), rows = Get<int32_t>(p, 12);
      const uint8_t* left = nullptr;
      const uint8_t* right = nullptr;
      if (op == DL_OP_RUN_LEFT || op == DL_OP_RUN_BOTH) left = p + 24;
      if (op == DL_OP_RUN_RIGHT) right = p + 24;
      // The right array follows the padded left one. If the left array pads to 8 bytes, the right
      // one begins at payload offset 24 + 8 = 32.
      if (op == DL_OP_RUN_BOTH) right = p + 24 + CarryArrayBytes(y, rows);
      return s.DLFillTrapezoids(t, y, Get<int32_t>(p, 4), Get<int32_t>(p, 8), rows,
                                Get<int32_t>(p, 16), Get<int32_t>(p, 20), left, right);
    }
    case DL_OP_FILL_SPAN:
      return s.DLFillSpan(t, Get<int32_t>(p, 0), Get<int32_t>(p, 4), Get<int32_t>(p, 8));
    case DL_OP_SET_PATTERN: return s.DLSetPattern(t, Get<DLBrushTile*>(p, 0));
    case DL_OP_SET_PATTERN_ORIGIN: return s.DLSetPatternOrigin(t, Get<int32_t>(p, 0), Get<int32_t>(p, 4));
    case DL_OP_SET_COLOR_KEEP_PATTERN: return s.DLSetColorKeepPattern(t, p);
    case DL_OP_SET_COLOR_SPACE: return s.DLSetColorSpace(t, Get<DLColorSpace*>(p, 0));
    case DL_OP_SET_HALFTONE: return s.DLSetHalftone(t, Get<RMData*>(p, 0));
    case DL_OP_SET_OPACITY_MASK:
      return s.DLSetOpacityMask(t, Get<DLOpacityMask**>(p, 0), Get<int32_t>(p, 8),
                                (uint8_t)Get<int32_t>(p, 12));
    case DL_OP_SET_KNOCKOUT: return s.DLSetKnockout(t, Get<int32_t>(p, 0));
    case DL_OP_SET_BLEND_MODE: return s.DLSetBlendMode(t, p[0]);
    case DL_OP_SET_ALPHA: return s.DLSetAlpha(t, p[0]);
    case DL_OP_SET_OBJECT_TYPE: return s.DLSetObjectType(t, Get<int32_t>(p, 0), p[4]);
    case DL_OP_FILL_PAGE: return s.DLFillPage(t);
    default: return DL_BAD_OPCODE;
  }
}

// Copies the recorded group out of its packed payload. The colour space pointer is lent to
// DLBeginGroup without an added reference, because the entry still holds one during the call.
DLGroupParams GroupParams(const uint8_t* p) {
  DLGroupParams g;
  g.colorSpace = Get<DLColorSpace*>(p, DL_GROUP_SPACE);
  g.knockout = p[DL_GROUP_KNOCKOUT];
  g.isolated = p[DL_GROUP_ISOLATED];
  g.x0 = Get<int32_t>(p, 0);
  g.y0 = Get<int32_t>(p, 4);
  g.x1 = Get<int32_t>(p, 8);
  g.y1 = Get<int32_t>(p, 12);
  return g;
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t DLReplayStatus(int32_t* result, int32_t status) {
  *result = status == DL_REPLAY_START ? DL_OK : status;
  // The return value tells replay whether to go on: it stops at the first status that is not a
  // success, which stays in result. DL_REPLAY_START is reported as DL_OK.
  return status == DL_OK || status == DL_REPLAY_START;
}

int32_t DLReplayStatusLenient(int32_t* result, int32_t status) {
  // Unlike DLReplayStatus, this one lets DL_EMPTY pass as success, so popping an empty clip stack
  // does not end the replay.
  if (status == DL_REPLAY_START || status == DL_EMPTY) status = DL_OK;
  *result = status;
  return status == DL_OK;
}

DLDevice* DLBuildCreate(void* owner, DLColorFormat colorFormat, PMContext* memory, int32_t budget,
                        int32_t bandTop, int32_t bandHeight) {
  DLBuild* b = static_cast<DLBuild*>(PMAlloc(memory, sizeof(DLBuild), PM_CLASS_DISPLAY, PM_HERE));
  if (!b) return nullptr;
  std::memset(static_cast<void*>(b), 0, sizeof(*b));
  // The null device setup has to come before NewBlock, which allocates from the device's memory
  // context, and before the lines below that replace its type, destroy hook and slots.
  DLNullDeviceInit(owner, &b->device, colorFormat, memory);
  b->device.type = DL_DEVICE_RECORDER;
  b->device.base.destroy = DLBuildDestroy;
  b->device.operations = kBuildSlots;
  b->bandTop = bandTop;
  // The bottom row is inclusive: a band at 100 with height 50 ends at 149. The merge functions
  // compare against both band limits.
  b->bandBottom = (int32_t)((int64_t)bandTop + bandHeight - 1);
  b->bytesPerColour = DLFormatBytesPerColour(colorFormat);
  b->budget = budget;
  b->objectType = 255;
  b->objectFlag = 255;
  DLBlock* block = NewBlock(b, DL_BLOCK_ENTRY_BYTES);
  if (!block) {
    CoreFree(b);
    return nullptr;
  }
  b->firstBlock = b->currentBlock = block;
  b->writePos = block->entries;
  b->bytesLeft = DL_BLOCK_FREE_START;
  b->bytesUsed = b->blockBytes = DL_BLOCK_ENTRY_BYTES;
  return &b->device;
}

DLStatus DLBuildGetRaster(DLDevice*, DLRaster*) { return DL_NO_RASTER; }

DLDevice* DLBuildBeginGroup(DLDevice* d, const DLGroupParams* params) {
  DLBuild* b = AsBuild(d);
  uint8_t* p = Append(b, DL_OP_BEGIN_GROUP, DL_GROUP_PAYLOAD);
  if (!p) return nullptr;
  // The box starts inverted, so the first drawing sets all four sides through min and max. Replay
  // recognises a group without drawing by the left side still holding this start value.
  Put(p, 0, DL_BOX_EMPTY_MIN);
  Put(p, 4, DL_BOX_EMPTY_MIN);
  Put(p, 8, DL_BOX_EMPTY_MAX);
  Put(p, 12, DL_BOX_EMPTY_MAX);
  DLColorSpace* space = params ? params->colorSpace : nullptr;
  p[DL_GROUP_ISOLATED] = params && params->isolated ? 1 : 0;
  p[DL_GROUP_KNOCKOUT] = params && params->knockout ? 1 : 0;
  if (space) CoreRefAddRef(space);
  Put(p, DL_GROUP_SPACE, space);
  Put(p, DL_GROUP_LINK, b->openGroups);
  // Chained in front, so the innermost group is found first and DLBuildEndGroup can unlink it by
  // taking its link. The recorder returns itself, as the group's content goes into the same list.
  b->openGroups = p;
  return d;
}

DLDevice* DLBuildEndGroup(DLDevice* d) {
  DLBuild* b = AsBuild(d);
  // The end is recorded before the group is unlinked, so a failed append leaves the group open and
  // the call can be made again.
  if (!Append(b, DL_OP_END_GROUP, 0)) return nullptr;
  if (b->openGroups) b->openGroups = Get<uint8_t*>(b->openGroups, DL_GROUP_LINK);
  return d;
}

bool DLBuildOpenGroupBox(DLDevice* d, int32_t box[4]) {
  const uint8_t* g = AsBuild(d)->openGroups;
  if (!g) return false;
  for (int i = 0; i < 4; ++i) box[i] = Get<int32_t>(g, 4 * i);
  // An untouched group yields false too, because its box is still inverted. The array has been
  // overwritten by then, so callers must go by the return value.
  return box[0] <= box[2] && box[1] <= box[3];
}

int32_t DLBuildIsBusy(DLDevice* recorder) { return AsBuild(recorder)->busy; }

void DLBuildEntryToPadding(DLDevice* recorder, DLEntry* entry) {
  DLBuild* b = AsBuild(recorder);
  uint8_t* e = reinterpret_cast<uint8_t*>(entry);
  if (Opcode(e) == DL_OP_SET_SCREENS) ReleaseEntryObjects(e);
  if (entry == b->lastColorEntry) b->lastColorEntry = nullptr;
  // Only the opcode changes. The size stays, so replay can still step over the entry.
  Put<int16_t>(e, 0, DL_OP_PAD);
}

DLStatus DLBuildMergeRect(DLDevice* recorder, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                          int32_t mayReplace) {
  DLBuild* b = AsBuild(recorder);
  uint8_t* last = reinterpret_cast<uint8_t*>(b->lastEntry);
  // Only the newest entry can be merged with, since anything recorded in between might rely on the
  // older rectangle.
  if (!last || Opcode(last) != DL_OP_FILL_RECT) return DL_MERGE_NONE;
  const uint8_t* p = last + 4;
  if (Get<int32_t>(p, 0) != x0 || Get<int32_t>(p, 8) != x1) return DL_MERGE_NONE;
  // Both rectangles must reach across the whole band. With a band of 100 to 149, one from 90 to
  // 160 qualifies and one from 100 to 140 does not. With equal left and right sides as well, they
  // cover the same pixels of the band.
  if (Get<int32_t>(p, 4) > b->bandTop || Get<int32_t>(p, 12) < b->bandBottom) return DL_MERGE_NONE;
  if (y0 > b->bandTop || y1 < b->bandBottom) return DL_MERGE_NONE;
  if (!mayReplace) return DL_MERGE_SKIP;
  // When the colour entry stands directly before the rectangle, nothing else depends on that
  // colour. Rewriting it reuses both entries, so the caller records the new colour but not the new
  // rectangle.
  if (b->lastColorEntry && b->lastColorEntry == b->previousEntry) {
    b->overwriteColor = 1;
    return DL_MERGE_RECOLOR;
  }
  DLBuildEntryToPadding(recorder, b->lastEntry);
  return DL_MERGE_APPEND;
}

DLStatus DLBuildMergeRun(DLDevice* recorder, int32_t y, int32_t x0, int32_t x1, int32_t rows,
                         int32_t dx0, int32_t dx1, const uint8_t* leftCarry,
                         const uint8_t* rightCarry) {
  DLBuild* b = AsBuild(recorder);
  // Only runs with exactly one carry array are handled: one moving edge, with the other edge
  // straight.
  if ((leftCarry == nullptr) == (rightCarry == nullptr)) return DL_MERGE_NONE;
  const int16_t op = leftCarry ? DL_OP_RUN_LEFT : DL_OP_RUN_RIGHT;
  uint8_t* last = reinterpret_cast<uint8_t*>(b->lastEntry);
  if (!last || Opcode(last) != op) return DL_MERGE_NONE;
  uint8_t* p = last + 4;
  const int32_t oy = Get<int32_t>(p, 0), ox0 = Get<int32_t>(p, 4), ox1 = Get<int32_t>(p, 8);
  const int32_t orows = Get<int32_t>(p, 12), odx0 = Get<int32_t>(p, 16), odx1 = Get<int32_t>(p, 20);
  auto spansBand = [b](int32_t top, int32_t n) {
    return top == b->bandTop && (int64_t)top + n - 1 == b->bandBottom;
  };
  if (!spansBand(y, rows) || !spansBand(oy, orows)) return DL_MERGE_NONE;
  const uint8_t* oldCarry = p + 24;
  if (leftCarry) {
    // The straight right edges must coincide, so the new run covers everything from its moving
    // left edge to that shared side.
    if (x1 != ox1 || dx1 != 0 || odx1 != 0) return DL_MERGE_NONE;
    const int64_t newMax = Edge(x0, dx0, y, rows, leftCarry).max();
    const int64_t oldMin = Edge(ox0, odx0, oy, orows, oldCarry).min();
    // Right of newMax the new run covers every row, so the old one needs to reach only that far.
    // If the new edge moves between 10 and 20 and the old run goes from 5 to 100, its right side
    // is cut to 20.
    if (oldMin < newMax) {
      Put(p, 8, (int32_t)newMax);
    } else {
      // The old run starts at or beyond the point where the new one covers every row, so none of
      // it would show.
      DLBuildEntryToPadding(recorder, b->lastEntry);
    }
  } else {
    if (x0 != ox0 || dx0 != 0 || odx0 != 0) return DL_MERGE_NONE;
    const int64_t newMin = Edge(x1, dx1, y, rows, rightCarry).min();
    const int64_t oldMax = Edge(ox1, odx1, oy, orows, oldCarry).max();
    if (oldMax > newMin) {
      // The mirror case: left of newMin the new run covers every row, so the old run's straight
      // left side moves right to there.
      Put(p, 4, (int32_t)newMin);
    } else {
      DLBuildEntryToPadding(recorder, b->lastEntry);
    }
  }
  return DL_MERGE_APPEND;
}

DLStatus DLBuildReplay(DLDevice* recorder, DLDevice* target, int32_t consume,
                       DLReplayStatusProc statusCallback) {
  if (!recorder || !statusCallback) return DL_BAD_ARGUMENT;
  if (!target && !consume) return DL_BAD_ARGUMENT;
  DLBuild* b = AsBuild(recorder);
  // A list used up by an earlier consuming replay has no blocks and cannot be replayed again.
  if (!b->firstBlock) return DL_NO_MEMORY;
  const int32_t savedBusy = b->busy;
  b->busy = 1;
  int32_t result = DL_OK;
  // The write position marks the end of the list. It lies in the last block, so reaching it is a
  // plain pointer comparison and needs no end entry.
  const uint8_t* end = b->writePos;
  DLBlock* block = b->firstBlock;
  uint8_t* e = block->entries;
  DLDevice* current = target;
  // Depth of a group whose entries go to no device (an empty group never
  // begun, or one the target could not begin).
  int32_t skipDepth = 0;
  bool reachedEnd = false;
  // Only devices pushed by this call are ended by it; those already on the stack stay where they
  // are.
  const int32_t baseDevices = b->groupDeviceCount;

  if (statusCallback(&result, DL_REPLAY_START)) {
    while (true) {
      if (e == end) {
        reachedEnd = true;
        break;
      }
      const int16_t op = Opcode(e);
      if (op == DL_OP_LINK) {
        DLBlock* next = block->next;
        if (!next) {
          if (!statusCallback(&result, DL_BAD_OPCODE)) break;
          reachedEnd = true;
          break;
        }
        if (consume) {
          CoreFree(block);
          // The list head moves along with each freed block. If the callback stops the replay
          // early, the recorder still owns exactly the blocks that are left, and destruction can
          // finish the job.
          b->firstBlock = next;
        }
        block = next;
        e = block->entries;
        continue;
      }
      const uint16_t size = EntrySize(e);
      DLStatus status = DL_OK;
      // Entries replayed to no device: a consuming replay without target, or
      // the content of a skipped group.
      const bool toNothing = !current || (skipDepth > 0 && op != DL_OP_SET_COLOR_SPACE);
      if (op == DL_OP_PAD) {
        // skipped
      } else if (op == DL_OP_BEGIN_GROUP) {
        uint8_t* p = e + 4;
        if (skipDepth > 0 || !current) {
          // Nested groups inside a skipped one are only counted, so that each end matches its own
          // begin and drawing resumes after the outermost skipped group.
          if (current) ++skipDepth;
        } else {
          const DLGroupParams g = GroupParams(p);
          const bool empty = g.x0 == DL_BOX_EMPTY_MIN;
          // Empty groups are dropped until the first group with content has begun. After that, an
          // empty group gets a null group device in its place.
          if (empty && !b->groupBegun) {
            skipDepth = 1;
          } else {
            b->groupBegun = 1;
            DLDevice* inner = empty ? DLNullGroupCreate(current, current->colorFormat)
                                    : current->operations.DLBeginGroup(current, &g);
            if (!inner) {
              status = DL_NO_MEMORY;
              skipDepth = 1;
            } else if (inner != current) {
              if (b->groupDeviceCount >= DL_GROUP_DEVICES_MAX) {
                // Nesting past the stack: end the device the target gave,
                // which releases it, and leave the group's content undrawn.
                inner->operations.DLEndGroup(inner);
                status = DL_NO_MEMORY;
                skipDepth = 1;
              } else {
                b->groupDevices[b->groupDeviceCount++] = inner;
                current = inner;
              }
            }
          }
        }
        if (consume) CoreRefReleaseIf(Get<void*>(p, DL_GROUP_SPACE));
        // Cleared after the release, so that replaying what is left after an early stop cannot
        // release the space twice.
        if (consume) Put<void*>(p, DL_GROUP_SPACE, nullptr);
      } else if (op == DL_OP_END_GROUP) {
        if (skipDepth > 0) {
          --skipDepth;
        } else if (current) {
          DLDevice* ended = current;
          DLDevice* next = current->operations.DLEndGroup(current);
          if (!next) {
            status = DL_NO_MEMORY;
            next = target;
          }
          if (next != ended) {
            // A target may return itself from DLBeginGroup, in which case nothing was pushed. The
            // stack is popped only when the ended device is really on top of it.
            if (b->groupDeviceCount > baseDevices && b->groupDevices[b->groupDeviceCount - 1] == ended)
              b->groupDeviceCount--;
            current = next;
          }
        }
      } else if (op == DL_OP_SET_ROP || op == DL_OP_SET_PAINT_MODE || op == DL_OP_SET_PARAMS) {
        if (!toNothing) {
          const uint8_t* p = e + 4;
          if (op == DL_OP_SET_ROP) {
            // State that the device already has is not sent again. The field is set before the
            // slot is called, so the slot sees the new value.
            if (p[0] != current->rop) {
              current->rop = p[0];
              status = current->operations.DLSetROP(current, p[0]);
            }
          } else if (op == DL_OP_SET_PAINT_MODE) {
            const int32_t m = Get<int32_t>(p, 0);
            if (m != current->paintMode) {
              current->paintMode = m;
              status = current->operations.DLSetPaintMode(current, m);
            }
          } else {
            const int32_t q0 = Get<int32_t>(p, 0), q1 = Get<int32_t>(p, 4), q2 = Get<int32_t>(p, 8);
            if (q0 != current->params[0] || q1 != current->params[1] || q2 != current->params[2]) {
              current->params[0] = q0;
              current->params[1] = q1;
              current->params[2] = q2;
              status = current->operations.DLSetParams(current, q0, q1, q2);
            }
          }
        }
      } else if ((op >= DL_OP_SET_COLOR && op <= DL_OP_FILL_PAGE) && op != DL_OP_LINK) {
        if (op == DL_OP_SET_COLOR_SPACE) {
          if (DLColorSpace* space = Get<DLColorSpace*>(e + 4, 0)) b->bytesPerColour = BytesPerColourOf(space);
        }
        if (toNothing) {
          if (consume) ReleaseEntryObjects(e);
        } else {
          // The mask list is borrowed from the page: the target always gets a
          // reference of its own, also from a consuming replay.
          if (!consume || op == DL_OP_SET_OPACITY_MASK) AddEntryReferences(e);
          status = Dispatch(current, e);
          // A recorder takes its own reference to a colour space and leaves
          // the one it was handed with the caller, which is this replay.
          if (op == DL_OP_SET_COLOR_SPACE && current->operations.DLSetColorSpace == BuildSetColorSpace)
            CoreRefReleaseIf(Get<void*>(e + 4, 0));
          // A recorder borrows mask lists: the reference made for it goes back.
          if (op == DL_OP_SET_OPACITY_MASK &&
              current->operations.DLSetOpacityMask == BuildSetOpacityMask) {
            DLOpacityMask** masks = Get<DLOpacityMask**>(e + 4, 0);
            if (masks && Get<int32_t>(e + 4, 8) > 0 && masks[0]) CoreRefRelease(masks[0]);
          }
        }
        // A consumed entry no longer holds its objects.
        if (consume && CarriesObjects(op)) Put<int16_t>(e, 0, DL_OP_PAD);
      } else {
        status = DL_BAD_OPCODE;
      }
      // A damaged entry of size 0 would otherwise hold the loop in place; stepping over the header
      // keeps it moving.
      e += size ? size : 4;
      if (!statusCallback(&result, status)) break;
      if (status == DL_BAD_OPCODE && size == 0) break;  // cannot step past it
    }
  }

  // Groups the list left open are ended, innermost first.
  while (b->groupDeviceCount > baseDevices) {
    DLDevice* g = b->groupDevices[--b->groupDeviceCount];
    DLDevice* next = g->operations.DLEndGroup(g);
    current = next ? next : target;
  }
  // Blocks are freed only when the whole list was walked. After an early stop, the unread entries
  // still hold references that a later consuming replay has to release.
  if (consume && reachedEnd) {
    for (DLBlock* k = b->firstBlock; k;) {
      DLBlock* next = k->next;
      CoreFree(k);
      k = next;
    }
    b->firstBlock = b->currentBlock = nullptr;
    b->writePos = nullptr;
    // The remembered entries and the group chain point into the freed blocks, so they are cleared
    // with them; the merge functions then find no last entry and decline.
    b->lastEntry = b->previousEntry = b->lastColorEntry = nullptr;
    b->openGroups = nullptr;
    b->bytesLeft = 0;
  }
  if (b->closed && current) current->operations.DLEndPage(current);
  b->busy = savedBusy;
  return result;
}

void DLBuildDestroy(void* recorder, void*, void*, void*) {
  DLDevice* d = static_cast<DLDevice*>(recorder);
  DLBuild* b = AsBuild(d);
  // The list is gone already if a consuming replay ran to its end, and then only the device itself
  // remains to be freed.
  if (b->firstBlock) {
    // Goes on past any bad entry, so that everything the list holds is released.
    DLBuildReplay(d, nullptr, 1, [](int32_t* result, int32_t status) -> int32_t {
      *result = status;
      return 1;
    });
    // A list cut short by a broken link still gives back its blocks.
    for (DLBlock* k = b->firstBlock; k;) {
      DLBlock* next = k->next;
      CoreFree(k);
      k = next;
    }
    b->firstBlock = b->currentBlock = nullptr;
  }
  DLDeviceFree(d);
}
