/*
 * Serves the drawing layer's short-lived memory from process-wide pools and does its 24.8
 * fixed-point arithmetic. One global record holds a byte arena, a pool of small records, and two
 * rings of node blocks that grow on demand. Requests a pool cannot meet go to the heap, and the
 * matching free function tells the two apart by address or, for point nodes, by a block pointer
 * kept in the node. PDIMemInit and PDIMemTerm count uses, and the last one gives everything back,
 * so pool memory must be returned before then. The arithmetic at the end shares none of this
 * state.
 */
#include "core/pdi/pdimem.h"

#include <cmath>
#include <cstring>

namespace {

// A block freed from the middle of the arena, where neither end of the live range can move over
// it.
struct FreeEntry {
  uint8_t* block;
  ptrdiff_t size;  // -1: taken
};

// Nodes below the cursor are all taken; the cursor stands on the lowest free node or at the end.
struct PointBlock {
  PointBlock* next;
  uint8_t* start;
  uint8_t* end;
  uint8_t* cursor;
};

// Free flags are kept beside the nodes, not in them, so a node's bytes belong wholly to its user.
// freeCount equals the number of flags set.
struct NodeBlock {
  NodeBlock* next;
  uint8_t* start;
  uint8_t* end;
  int32_t freeCount;
  uint8_t freeFlags[PDI_NODES_PER_BLOCK];
};

// The arena's live range runs from lowMark up to bottom, which despite its name is the upper edge.
// Free space lies on both sides of it.
struct Globals {
  int32_t users = 0;
  uint8_t* base = nullptr;
  uint8_t* end = nullptr;
  uint8_t* bottom = nullptr;
  uint8_t* lowMark = nullptr;
  FreeEntry freeList[PDI_ARENA_FREE_SLOTS] = {};
  int32_t freeCount = 0;
  uint8_t* pool = nullptr;
  uint8_t* poolEnd = nullptr;
  uint8_t* poolCursor = nullptr;
  PointBlock* pointRing = nullptr;
  NodeBlock* nodeRing = nullptr;
};
Globals g;

inline int32_t& Word(uint8_t* p, size_t off) { return *reinterpret_cast<int32_t*>(p + off); }

void FreeRings() {
  if (g.pointRing) {
    PointBlock* b = g.pointRing->next;
    // Cutting the ring behind its head makes the walk start at the successor and end with the
    // head, which also works for a ring of one.
    g.pointRing->next = nullptr;
    while (b) {
      PointBlock* n = b->next;
      CoreFree(b->start);
      CoreFree(b);
      b = n;
    }
  }
  if (g.nodeRing) {
    NodeBlock* b = g.nodeRing->next;
    g.nodeRing->next = nullptr;
    while (b) {
      NodeBlock* n = b->next;
      CoreFree(b->start);
      CoreFree(b);
      b = n;
    }
  }
  g.pointRing = nullptr;
  g.nodeRing = nullptr;
}

PointBlock* NewPointBlock(PMContext* m) {
  auto* b = static_cast<PointBlock*>(CoreAlloc(m, sizeof(PointBlock), PM_HERE));
  if (!b) return nullptr;
  b->start = static_cast<uint8_t*>(CoreAlloc(m, PDI_POINT_NODE_SIZE * PDI_POINT_NODES_PER_BLOCK, PM_HERE));
  if (!b->start) {
    CoreFree(b);
    return nullptr;
  }
  b->end = b->start + PDI_POINT_NODE_SIZE * PDI_POINT_NODES_PER_BLOCK;
  b->cursor = b->start;
  for (uint8_t* p = b->start; p < b->end; p += PDI_POINT_NODE_SIZE) Word(p, PDI_POINT_NODE_TAG) = PDI_FREE_MARK;
  b->next = b;
  return b;
}

NodeBlock* NewNodeBlock(PMContext* m) {
  auto* b = static_cast<NodeBlock*>(CoreAlloc(m, sizeof(NodeBlock), PM_HERE));
  if (!b) return nullptr;
  b->start = static_cast<uint8_t*>(CoreAlloc(m, PDI_NODE_SIZE * PDI_NODES_PER_BLOCK, PM_HERE));
  if (!b->start) {
    CoreFree(b);
    return nullptr;
  }
  b->end = b->start + PDI_NODE_SIZE * PDI_NODES_PER_BLOCK;
  b->freeCount = PDI_NODES_PER_BLOCK;
  for (auto& f : b->freeFlags) f = 1;
  b->next = b;
  return b;
}

// A point node taken from the heap carries an empty block pointer.
void* HeapPointNode(PMContext* m, size_t size) {
  // Even a small request must have room for the block pointer, whose null value sends
  // PDIPointNodeFree to the heap.
  if (size < PDI_POINT_NODE_SIZE) size = PDI_POINT_NODE_SIZE;
  auto* p = static_cast<uint8_t*>(CoreAlloc(m, size, PM_HERE));
  if (p) *reinterpret_cast<PointBlock**>(p + PDI_POINT_NODE_BLOCK) = nullptr;
  return p;
}

}  // namespace

int32_t PDIMemInit(PMContext* memory) {
  // The use is counted even if an allocation below fails, so a failed call needs its PDIMemTerm as
  // well.
  if (g.users++ != 0) return 0;
  g.base = static_cast<uint8_t*>(CoreAlloc(memory, PDI_ARENA_SIZE, PM_HERE));
  if (!g.base) return 9;
  g.end = g.base + PDI_ARENA_SIZE;
  g.bottom = g.lowMark = g.base;
  g.freeCount = 0;
  g.pointRing = nullptr;
  g.nodeRing = nullptr;
  g.pool = static_cast<uint8_t*>(CoreAlloc(memory, PDI_SMALL_RECORD_SIZE * PDI_SMALL_RECORDS, PM_HERE));
  if (!g.pool) return 9;
  g.poolEnd = g.pool + PDI_SMALL_RECORD_SIZE * PDI_SMALL_RECORDS;
  g.poolCursor = g.pool;
  for (uint8_t* p = g.pool; p < g.poolEnd; p += PDI_SMALL_RECORD_SIZE) Word(p, PDI_SMALL_RECORD_MARKER) = PDI_FREE_MARK;
  return 0;
}

int32_t PDIMemTerm(void) {
  // Runs for each ending use, not just the last, so no arena block may be live in any other use at
  // this point.
  g.bottom = g.lowMark = g.base;
  g.freeCount = 0;
  int32_t was = g.users--;
  if (was >= 2) return 0;
  if (g.base) CoreFree(g.base);
  if (g.pool) CoreFree(g.pool);
  FreeRings();
  g = Globals{};
  return 0;
}

void* PDIMemAlloc(PMContext* memory, size_t size) { return CoreAlloc(memory, size, PM_HERE); }

// Tries above the live range, then below it, then the freed middle blocks from the newest back,
// then the heap. Sizes are not rounded, so callers must ask for multiples of the alignment they
// need, and must pass the same size to PDIArenaFree.
void* PDIArenaAlloc(PMContext* memory, size_t n) {
  if (!g.base || n > PDI_ARENA_SIZE) return CoreAlloc(memory, n, PM_HERE);
  if (size_t(g.end - g.bottom) >= n) {
    uint8_t* b = g.bottom;
    g.bottom += n;
    return b;
  }
  if (size_t(g.lowMark - g.base) >= n) {
    g.lowMark -= n;
    return g.lowMark;
  }
  for (int32_t i = g.freeCount - 1; i >= 0; --i) {
    FreeEntry& e = g.freeList[i];
    if (e.size >= 0 && size_t(e.size) >= n) {
      // Only the last entry can be dropped from the list; one further down keeps its slot, marked
      // as taken. The block is handed out whole, and any excess over n is not tracked.
      e.size = -1;
      if (i == g.freeCount - 1) g.freeCount--;
      return e.block;
    }
  }
  return CoreAlloc(memory, n, PM_HERE);
}

void PDIArenaFree(void* block, size_t n) {
  if (!block) return;
  auto* b = static_cast<uint8_t*>(block);
  // Compare by address only inside the arena range so no pointer arithmetic
  // leaves it.
  uintptr_t p = uintptr_t(b), lo = uintptr_t(g.base), hi = uintptr_t(g.end);
  if (g.base && p >= lo && p < hi && p < uintptr_t(g.bottom) && p + n > uintptr_t(g.lowMark)) {
    // With blocks of 100 and 50 bytes at the base, freeing the first moves lowMark to 100. Freeing
    // the second moves it to 150, where it meets bottom and the arena starts afresh.
    if (b == g.lowMark) {
      g.lowMark = b + n;
    } else if (b + n == g.bottom) {
      g.bottom = b;
    } else if (g.freeCount < PDI_ARENA_FREE_SLOTS) {
      // With the list full, the block stays unusable until the arena is next emptied.
      g.freeList[g.freeCount++] = FreeEntry{b, ptrdiff_t(n)};
    }
    // When the two ends meet nothing is live: start again from the base, so
    // frees in reverse order return the bottom to the base.
    if (g.lowMark == g.bottom) {
      g.bottom = g.lowMark = g.base;
      g.freeCount = 0;
    }
    return;
  }
  CoreFree(block);
}

// Drops all arena blocks at once; none handed out earlier may be used or freed afterwards. Blocks
// that came from the heap are not covered and still need PDIArenaFree.
void PDIArenaReset(void) {
  g.bottom = g.lowMark = g.base;
  g.freeCount = 0;
}

PDIArenaView PDIArenaInspect(void) { return PDIArenaView{g.users, g.base, g.end, g.bottom, g.lowMark, g.freeCount}; }

void* PDISmallRecordAlloc(PMContext* memory, size_t size) {
  if (!g.pool || g.poolCursor >= g.poolEnd || size > PDI_SMALL_RECORD_SIZE) return CoreAlloc(memory, size, PM_HERE);
  uint8_t* r = g.poolCursor;
  g.poolCursor += PDI_SMALL_RECORD_SIZE;
  // The scan reads the marker word of taken records, so a user must never store the free mark
  // there.
  while (g.poolCursor < g.poolEnd && Word(g.poolCursor, PDI_SMALL_RECORD_MARKER) != PDI_FREE_MARK)
    g.poolCursor += PDI_SMALL_RECORD_SIZE;
  // The caller overwrites the marker; make the record visibly taken meanwhile.
  Word(r, PDI_SMALL_RECORD_MARKER) = 0;
  return r;
}

void PDISmallRecordFree(void* record) {
  if (!record) return;
  auto* r = static_cast<uint8_t*>(record);
  uintptr_t p = uintptr_t(r);
  if (!g.pool || p < uintptr_t(g.pool) || p >= uintptr_t(g.poolEnd)) {
    CoreFree(record);
    return;
  }
  Word(r, PDI_SMALL_RECORD_MARKER) = PDI_FREE_MARK;
  // Keeps the cursor on the lowest free record. With records 0 to 4 taken, freeing 2 moves it from
  // 5 to 2; the next allocation returns 2 and skips on to 5.
  if (r < g.poolCursor) g.poolCursor = r;
}

void* PDIPointNodeAlloc(PMContext* memory, size_t size) {
  if (size > PDI_POINT_NODE_SIZE) return HeapPointNode(memory, size);
  if (!g.pointRing) {
    g.pointRing = NewPointBlock(memory);
    if (!g.pointRing) return HeapPointNode(memory, size);
  }
  PointBlock* b = g.pointRing;
  if (b->cursor >= b->end) {
    PointBlock* w = b->next;
    while (w != b && w->cursor >= w->end) w = w->next;
    if (w == b) {
      PointBlock* n = NewPointBlock(memory);
      if (!n) return HeapPointNode(memory, size);
      n->next = b->next;
      b->next = n;
      w = n;
    }
    // The block with room becomes the head, so later calls start there instead of walking past
    // full ones.
    g.pointRing = b = w;
  }
  uint8_t* node = b->cursor;
  *reinterpret_cast<PointBlock**>(node + PDI_POINT_NODE_BLOCK) = b;
  Word(node, PDI_POINT_NODE_TAG) = 0;
  b->cursor += PDI_POINT_NODE_SIZE;
  while (b->cursor < b->end && Word(b->cursor, PDI_POINT_NODE_TAG) != PDI_FREE_MARK) b->cursor += PDI_POINT_NODE_SIZE;
  return node;
}

void PDIPointNodeFree(void* node) {
  if (!node) return;
  auto* p = static_cast<uint8_t*>(node);
  PointBlock* b = *reinterpret_cast<PointBlock**>(p + PDI_POINT_NODE_BLOCK);
  // The block pointer written at allocation decides where the node goes back, so users must leave
  // that field intact.
  if (!g.pointRing || !b) {
    CoreFree(node);
    return;
  }
  Word(p, PDI_POINT_NODE_TAG) = PDI_FREE_MARK;
  if (p < b->cursor) b->cursor = p;
}

void* PDINodeAlloc(PMContext* memory, size_t size) {
  if (size > PDI_NODE_SIZE) return CoreAlloc(memory, size, PM_HERE);
  if (!g.nodeRing) {
    g.nodeRing = NewNodeBlock(memory);
    if (!g.nodeRing) return CoreAlloc(memory, size, PM_HERE);
  }
  NodeBlock* b = g.nodeRing;
  if (b->freeCount == 0) {
    NodeBlock* w = b->next;
    while (w != b && w->freeCount == 0) w = w->next;
    if (w == b) {
      NodeBlock* n = NewNodeBlock(memory);
      if (!n) return CoreAlloc(memory, size, PM_HERE);
      n->next = b->next;
      b->next = n;
      w = n;
    }
    g.nodeRing = b = w;
  }
  for (int32_t i = 0; i < PDI_NODES_PER_BLOCK; ++i) {
    if (b->freeFlags[i]) {
      b->freeFlags[i] = 0;
      b->freeCount--;
      return b->start + size_t(i) * PDI_NODE_SIZE;
    }
  }
  return CoreAlloc(memory, size, PM_HERE);
}

void PDINodeFree(void* node) {
  if (!node) return;
  uintptr_t p = uintptr_t(node);
  if (NodeBlock* first = g.nodeRing) {
    NodeBlock* b = first;
    do {
      if (p >= uintptr_t(b->start) && p < uintptr_t(b->end)) {
        size_t i = (p - uintptr_t(b->start)) / PDI_NODE_SIZE;
        // Freeing a node twice must not count it twice, or freeCount would promise nodes that no
        // flag offers.
        if (!b->freeFlags[i]) {
          b->freeFlags[i] = 1;
          b->freeCount++;
        }
        return;
      }
      b = b->next;
    } while (b != first);
  }
  CoreFree(node);
}

// ---- 24.8 fixed point ----

int32_t PDIFloatToFixed(float f) {
  // Infinities saturate by their sign and NaN gives 0: no conversion is ever
  // out of range.
  if (std::isnan(f)) return 0;
  // 8388608 is 2^23, and times 256 that is 2^31, the first magnitude beyond the positive range.
  if (f >= 8388608.0f) return 0x7fffffff;
  if (f <= -8388608.0f) return int32_t(0x80000000u);
  float m = std::fabs(f);
  if (m < 1.0f / 512.0f) return 0;
  // magnitude x 512 truncated, plus one, halved: rounding half away from zero
  int64_t v = (int64_t(double(m) * 512.0) + 1) >> 1;
  return f < 0 ? int32_t(-v) : int32_t(v);
}

float PDIFixedToFloat(int32_t v) {
  if (v == int32_t(0x80000000u)) return 0.0f;
  // v / 256 truncated towards zero to single precision
  double d = double(v) / 256.0;
  float r = float(d);
  // The cast rounds to nearest and may grow the magnitude: 0x7fffffff becomes 8388608, which is
  // stepped back to 8388607.5.
  if (std::fabs(double(r)) > std::fabs(d)) r = std::nextafter(r, 0.0f);
  return r;
}

// Returns the product, or 0x7fffffff on overflow whatever the sign; the signed float product then
// goes to out if given. When the product fits, out is left untouched.
int32_t PDIFixedMul(int32_t a, int32_t b, float* out) {
  uint32_t A = a < 0 ? 0u - uint32_t(a) : uint32_t(a);
  uint32_t B = b < 0 ? 0u - uint32_t(b) : uint32_t(b);
  bool neg = (a < 0) != (b < 0);
  uint64_t ai = A >> 8, bi = B >> 8, af = A & 255, bf = B & 255;
  uint64_t ip = ai * bi;
  if (ip < 0x800000) {
    // Sums the partial products in units of 1/256, rounding only the last. For 1.5 x 2.5 (384 and
    // 640) that is 512 + 128 + 256 + 64 = 960, or 3.75.
    uint64_t sum = 256 * ip + ai * bf + bi * af + (((af * bf) / 128 + 1) >> 1);
    if (sum <= 0x7fffffff) return neg ? -int32_t(sum) : int32_t(sum);
  }
  if (out) {
    float p = PDIFixedToFloat(int32_t(A & 0x7fffffff)) * PDIFixedToFloat(int32_t(B & 0x7fffffff));
    // Masking turns the magnitude 0x80000000 into 0, so the product is recomputed from the full
    // magnitudes.
    if (A == 0x80000000u || B == 0x80000000u) p = float(double(A) / 256.0 * double(B) / 256.0);
    *out = neg ? -p : p;
  }
  return 0x7fffffff;
}

int32_t PDIFixedDiv(int32_t a, int32_t b) {
  if (b == 0) return a < 0 ? int32_t(0x80000000u) : 0x7fffffff;
  uint32_t A = a < 0 ? 0u - uint32_t(a) : uint32_t(a);
  uint32_t B = b < 0 ? 0u - uint32_t(b) : uint32_t(b);
  bool neg = (a < 0) != (b < 0);
  if (A < 0x800000) {
    uint64_t n = uint64_t(A) * 256;
    uint64_t q = n / B, r = n % B;
    // An exact half is rounded towards zero, unlike in PDIFloatToFixed: 1 / 512 gives 0.
    if (r > (B >> 1)) q++;
    if (q > 0x7fffffff) q = 0x7fffffff;
    return neg ? -int32_t(q) : int32_t(q);
  }
  return PDIFloatToFixed(float(double(a) / double(b)));
}

// Gives sign and 64-bit magnitude separately, built from 16-bit halves. PDIDiv64by32 takes the
// result, so a x b / d keeps full precision in between.
void PDIMul32x32(int32_t a, int32_t b, PDIInt64* out) {
  if (a == 0 || b == 0) {
    *out = PDIInt64{0, 0, 0};
    return;
  }
  out->sign = ((a < 0) != (b < 0)) ? 1 : 0;
  uint32_t A = a < 0 ? 0u - uint32_t(a) : uint32_t(a);
  uint32_t B = b < 0 ? 0u - uint32_t(b) : uint32_t(b);
  uint32_t lo = (A & 0xffff) * (B & 0xffff);
  uint64_t middle = uint64_t(A >> 16) * (B & 0xffff) + uint64_t(B >> 16) * (A & 0xffff) + (lo >> 16);
  out->high = uint32_t((A >> 16) * (B >> 16) + uint32_t(middle >> 16));
  out->low = (lo & 0xffff) + uint32_t(middle << 16);
}

// Truncates towards zero: -7 x 3 divided by 2 gives -10. A zero divisor saturates by the sign of
// v.
int32_t PDIDiv64by32(const PDIInt64* v, int32_t d) {
  if (d == 0) return v->sign ? int32_t(0x80000000u) : 0x7fffffff;
  uint64_t D = d < 0 ? uint64_t(0) - uint64_t(int64_t(d)) : uint64_t(d);
  uint64_t n = (uint64_t(v->high) << 32) | v->low;
  uint64_t q = n / D;
  // The quotient fits in 32 bits when high < |d|; keep it defined beyond.
  uint32_t q32 = uint32_t(q);
  bool neg = (v->sign != 0) != (d < 0);
  return neg ? int32_t(0u - q32) : int32_t(q32);
}
