// ICC tag parsers and curve tables. Tag data is big-endian in the profile and
// is swapped in place while it is parsed; every count is checked against the
// tag's size before anything is read.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/ccm/csicc.h"

namespace {

// The memcpy lets a field be read at any address, aligned or not. The value comes back in host
// byte order, so a profile field must have been swapped first.
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
// Leaves the buffer untouched, unlike the Swap helpers, so a type signature stays big-endian in
// the tag.
uint32_t BE32(const uint8_t* p) { return __builtin_bswap32(Get32(p)); }
// A swap is its own inverse: a field must pass through here exactly once before Get32 reads it,
// and a second pass would turn it back to big-endian.
void Swap32At(uint8_t* p) { Put32(p, __builtin_bswap32(Get32(p))); }
void Swap16At(uint8_t* p) { Put16(p, __builtin_bswap16(Get16(p))); }
void Swap16Run(uint8_t* p, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) Swap16At(p + 2 * i);
}
// Signed 16.16 fixed point: 0x00010000 gives 1.0 and 0xFFFF8000 gives -0.5. The int32_t cast is
// what keeps the sign.
float S15(uint32_t v) { return float(double(int32_t(v)) / 65536.0); }

// Equals 65535 / 32768.
constexpr float kXYZScale = 1.999969482421875f;

bool IsTRC(uint32_t sig) {
  return sig == CSSig("kTRC") || sig == CSSig("rTRC") || sig == CSSig("gTRC") || sig == CSSig("bTRC");
}

// count^power * factor, or false as soon as a partial product exceeds limit.
bool BoundedProduct(uint64_t base, int power, uint64_t factor, uint64_t limit, uint64_t* out) {
  // Starting from factor and testing after each multiplication keeps p no larger than limit before
  // the next one, so with a 32-bit limit and a small base the 64-bit product can't wrap. For base
  // 17, power 3 and factor 3 it runs 3, 51, 867, 14739.
  uint64_t p = factor;
  if (p > limit) return false;
  for (int i = 0; i < power; ++i) {
    p *= base;
    if (p > limit) return false;
  }
  *out = p;
  return true;
}

// Bytes 4 to 7 follow the type signature. Zero reads the same in either byte order, so no swap is
// needed.
bool ReservedZero(const uint8_t* d) { return Get32(d + 4) == 0; }

uint32_t SlotFromUnit(float y, uint32_t M) {
  // The negated test also sends NaN to slot 0, which a plain y < 0 would let through to the
  // integer conversion. Otherwise the value is rounded: y = 0.5 with M = 255 gives 128.
  if (!(y >= 0.0f)) return 0;
  if (y > 1.0f) return M;
  return uint32_t(double(y) * M + 0.5);
}

}  // namespace

// Header and payload share one zeroed allocation, and the node is appended at the tail, so the
// list keeps parse order. The node is linked before its caller fills it, and it stays in the list
// if that caller then fails.
uint8_t* CSICCAddDataNode(CSICCTemplate* t, uint32_t code, uint32_t inlineSize, CSICCDataNode** node,
                          const CSICCTagSlot* slot) {
  *node = nullptr;
  PMContext* ctx = CSOwnerMemory(t->owner);
  if (!ctx) return nullptr;
  // A node without a payload still reserves 8 bytes behind its header. Such callers use the
  // returned address only as a success test and set pointer and extent themselves.
  size_t bytes = sizeof(CSICCDataNode) + (inlineSize ? inlineSize : 8);
  auto* n = static_cast<CSICCDataNode*>(CoreAlloc(ctx, bytes, PM_HERE));
  if (!n) return nullptr;
  std::memset(n, 0, bytes);
  n->code = code;
  n->inlineSize = inlineSize;
  // This is a snapshot: later changes to the slot don't reach the node, which is why
  // CSICCParseCurve copies size and flags again at its end.
  if (slot) n->slot = *slot;
  // Walking the address of the link rather than the node makes an empty list need no special case.
  CSICCDataNode** tail = &t->dataList;
  while (*tail) tail = &(*tail)->next;
  *tail = n;
  *node = n;
  return n->Data();
}

// When several nodes carry the same code, the one added first is returned.
CSICCDataNode* CSICCFindNode(CSICCTemplate* t, uint32_t code) {
  for (CSICCDataNode* n = t->dataList; n; n = n->next)
    if (n->code == code) return n;
  return nullptr;
}

// ---- XYZ ----

int CSICCReadXYZ(CSICCTagSlot* slot, uint32_t signature, float* xyz) {
  // The size test must come before the subtraction below, which is unsigned and would wrap for a
  // size under 8.
  if (!slot->data || slot->size < 8) return -19;
  uint8_t* d = slot->data;
  if (!ReservedZero(d)) return -14;
  // Exactly one triple is accepted, so sizes 20 to 31 pass, and both a truncated tag and one with
  // room for a second triple fail.
  if ((slot->size - 8) / 12 != 1) return -19;
  float v[3];
  for (int i = 0; i < 3; ++i) {
    Swap32At(d + 8 + 4 * i);
    v[i] = S15(Get32(d + 8 + 4 * i));
  }
  // Only colorants are range-limited: a component above 1 rejects the tag and a negative one is
  // raised to 0. White and black points are passed on as they are.
  bool colorant = signature == CSSig("rXYZ") || signature == CSSig("gXYZ") || signature == CSSig("bXYZ");
  if (colorant) {
    for (float& c : v) {
      if (c > 1.0f) return -19;
      if (c < 0.0f) c = 0.0f;
    }
  }
  // The output is written only after every check, so a failure leaves the caller's values alone,
  // though the tag's own bytes may already be swapped.
  for (int i = 0; i < 3; ++i) xyz[i] = v[i];
  return 0;
}

// ---- sampled and parametric curve tables ----

void CSICCRamp8(int32_t first, int32_t last, int start, uint8_t* table) {
  // Slots below start are left untouched.
  for (int i = start; i < 256; ++i) {
    int32_t s = int32_t(int64_t(i) * (last - first) / 255);
    int32_t v = first + s;
    float f = float(v) / 257.0f;
    // Dividing by 257 maps 65535 to 255. With first 0 and last 65535, slot 128 gets 32896, which
    // gives 128.
    table[i] = f < 0.0f ? 0 : f > 254.499f ? 255 : uint8_t(float(v) / 257.0f + 0.5f);
  }
}

void CSICCRamp16(int32_t first, int32_t last, int start, uint16_t* table) {
  for (int i = start; i < 65536; ++i) {
    // The 64-bit product matters here: 65535 * 65535 doesn't fit in an int32_t.
    int32_t s = int32_t(int64_t(i) * (last - first) / 65535);
    int32_t v = first + s;
    table[i] = v < 0 ? 0 : v > 65534.499 ? 65535 : uint16_t(v);
  }
}

// Replaces the table by its inverse, found with one binary search per output value. The search
// relies on the table being monotonic, rising or falling; only the two ends are compared to find
// the direction.
int CSICCInvertCurve(CSICCTemplate* t, void* table, int wide) {
  const uint32_t N = wide ? 65536 : 256, M = N - 1;
  auto at = [&](uint32_t i) -> uint32_t {
    return wide ? static_cast<uint16_t*>(table)[i] : static_cast<uint8_t*>(table)[i];
  };
  uint32_t first = at(0), last = at(M);
  // A curve with equal ends has no direction to search in, so it is refused.
  if (first == last) return -20;
  bool rising = last > first;
  PMContext* ctx = CSOwnerMemory(t ? t->owner : nullptr);
  if (!ctx) return -1;
  // The inverse is built in a separate array because the searches keep reading the original table
  // until the last value is done.
  auto* r = static_cast<uint32_t*>(CoreAlloc(ctx, N * sizeof(uint32_t), PM_HERE));
  if (!r) return -1;
  for (uint32_t v = 0; v <= M; ++v) {
    // hi starts one past the end but is never read itself, since mid is always below hi.
    uint32_t lo = 0, hi = N, mid;
    do {
      mid = (lo + hi) / 2;
      // One test serves both directions: on a rising curve lo moves up while the entry is below v,
      // on a falling one while it is at or above v.
      if ((at(mid) < v) == rising)
        lo = mid;
      else
        hi = mid;
    } while (hi - lo > 1);
    // The last probe is one of the two neighbouring slots that bracket the crossing.
    r[v] = mid;
  }
  // The ends are pinned so that the inverse spans the full range even when the curve itself
  // doesn't reach 0 or M.
  r[0] = rising ? 0 : M;
  r[M] = rising ? M : 0;
  for (uint32_t i = 0; i < N; ++i) {
    if (wide)
      static_cast<uint16_t*>(table)[i] = uint16_t(r[i]);
    else
      static_cast<uint8_t*>(table)[i] = uint8_t(r[i]);
  }
  CoreFree(r);
  return 0;
}

namespace {

// The value is cut to the entry width without a clamp, so callers must pass at most 255 or 65535.
void Put(void* table, int wide, uint32_t i, uint32_t v) {
  if (wide)
    static_cast<uint16_t*>(table)[i] = uint16_t(v);
  else
    static_cast<uint8_t*>(table)[i] = uint8_t(v);
}

void Ramp(void* table, int wide) {
  uint32_t N = wide ? 65536 : 256;
  for (uint32_t i = 0; i < N; ++i) Put(table, wide, i, i);
}

// Rounds a 16-bit value to 8 bits. The top input 65535 gives 255.5, which truncates to 255, so the
// cast stays in range.
uint8_t Round257(double v) { return uint8_t(v / 257.0 + 0.5); }

}  // namespace

// Turns n native-order entries into a full 8-bit or 16-bit table. A null table asks only whether
// the curve is an identity. Inversion is skipped for an identity.
int CSICCCurveTable(CSICCTemplate* t, uint32_t n, const uint16_t* e, void* table, int invert, int* identity,
                    int wide) {
  const uint32_t N = wide ? 65536 : 256, M = N - 1;
  bool ident = false;
  // An empty curve and the exact two-point ramp both mean identity. For n equal to 0, e is not
  // read, so it may be null.
  if (n == 0 || (n == 2 && e[0] == 0 && e[1] == 65535)) {
    ident = true;
    if (table) Ramp(table, wide);
  } else if (n == 1) {
    // A single entry is a gamma in 8.8 fixed point: 563 stands for about 2.199 and 256 for 1. A
    // value of 0 makes every slot the maximum, a flat table that inversion then refuses with -20.
    double g = e[0] / 256.0;
    ident = g == 1.0;
    if (table)
      for (uint32_t i = 0; i < N; ++i) {
        double y = std::pow(double(i) / M, g);
        Put(table, wide, i, y < 0 ? 0 : y > 1 ? M : uint32_t(y * M + 0.5));
      }
  } else if (n == 2) {
    // 65278 is 254 * 257, so in 8 bits each end may be off by up to one step. The 16-bit case
    // takes only the exact ramp handled above.
    ident = !wide && e[0] <= 256 && e[1] >= 65278;
    if (table) {
      if (wide)
        CSICCRamp16(e[0], e[1], 0, static_cast<uint16_t*>(table));
      else
        CSICCRamp8(e[0], e[1], 0, static_cast<uint8_t*>(table));
    }
  } else if (n == 256 || wide) {
    ident = true;
    if (n == 256) {
      // Compared in 8-bit steps with a tolerance of 2, also when a wide table was asked for.
      for (uint32_t i = 0; i < 256 && ident; ++i) ident = std::abs(int32_t(e[i] / 257) - int32_t(i)) <= 2;
    } else {
      // prod runs as i * 65535, so prod / (n - 1) is the ideal ramp value. For n = 1024 and i =
      // 512 that is 32799, and entries within 4 of it pass. Below 256 entries the tolerance is 0.
      // n is at least 3 here, so the divisor isn't zero.
      uint64_t prod = 0;
      for (uint32_t i = 0; i < n && ident; ++i, prod += 65535)
        ident = llabs(int64_t(e[i]) - int64_t(prod / (n - 1))) <= int64_t(n / 256);
    }
    if (table) {
      if (ident) {
        // A curve within tolerance is replaced by the exact ramp, not stored with its small
        // deviations.
        Ramp(table, wide);
      } else if (!wide) {
        for (uint32_t i = 0; i < 256; ++i) Put(table, 0, i, e[i] / 257);
      } else {
        for (uint32_t j = 0; j < 65536; ++j) {
          float y = CSCurveTable16(float(j / 65535.0), n, e);
          Put(table, 1, j, SlotFromUnit(y, 65535));
        }
      }
    }
  } else {
    // 8-bit slots from a table of another length.
    uint8_t tmp[256];
    // Longer tables are sampled at the nearest entry: with n = 1021 the step is 4, so slot 100
    // takes entry 400. Both ends are taken directly.
    if (n > 255) {
      tmp[0] = uint8_t(e[0] / 257);
      for (uint32_t j = 1; j < 255; ++j) tmp[j] = uint8_t(e[uint32_t(j * ((n - 1) / 255.0) + 0.5)] / 257);
      tmp[255] = uint8_t(e[n - 1] / 257);
    } else {
      std::memset(tmp, 0, sizeof(tmp));
      for (uint32_t i = 0; i + 1 < n; ++i) {
        // Segment i fills slots a up to but not including b. With n = 3 the segments are 0 to 127
        // and 128 to 255. For entries 0, 16384, 65535, slot 64 lies halfway along the first and
        // gets 8192, which rounds to 32.
        uint32_t a = i * 256 / (n - 1), b = (i + 1) * 256 / (n - 1);
        if (b > 256) b = 256;
        uint32_t len = b > a ? b - a : 0;
        // A segment one slot wide has no room to interpolate, so it takes the mean of its two
        // entries.
        if (len == 1) {
          tmp[a] = Round257((double(e[i]) + e[i + 1]) / 2.0);
        } else {
          for (uint32_t k = 0; k < len; ++k)
            tmp[a + k] = Round257(e[i] + double(k) / len * (double(e[i + 1]) - e[i]));
        }
      }
      // Interpolation stops short of the segment's end, so the final slot is overwritten with the
      // last entry.
      tmp[255] = Round257(e[n - 1]);
    }
    // The test runs on the local copy, so it gives the same answer whether or not the caller wants
    // a table.
    ident = true;
    for (uint32_t i = 0; i < 256 && ident; ++i) ident = std::abs(int(tmp[i]) - int(i)) <= 2;
    if (table) std::memcpy(table, tmp, 256);
  }
  if (identity) *identity = ident ? 1 : 0;
  if (table && invert && !ident) return CSICCInvertCurve(t, table, wide);
  return 0;
}

// params holds host-order 16.16 integers, and at least as many as the function type uses: 1, 3, 4,
// 5 or 7.
int CSICCParaTable(CSICCTemplate* t, int type, const int32_t* params, void* table, int invert, int* identity,
                   int wide) {
  static constexpr int kCount[5] = {1, 3, 4, 5, 7};
  if (type < 0 || type > 4) return -3;
  int count = kCount[type];
  float p[7] = {};
  for (int i = 0; i < count; ++i) p[i] = float(double(params[i]) / 65536.0);
  const uint32_t N = wide ? 65536 : 256, M = N - 1;
  bool ident = true;
  for (uint32_t j = 0; j < N; ++j) {
    float y;
    CSICCParaCurve(count, p, float(double(j) / N), &y);
    uint32_t v = SlotFromUnit(y, M);
    ident = ident && v == j;
    // Without a table only the identity answer is wanted, so the first differing slot ends the
    // loop.
    if (table) Put(table, wide, j, v);
    else if (!ident) break;
  }
  if (identity) *identity = ident ? 1 : 0;
  if (table && invert && !ident) return CSICCInvertCurve(t, table, wide);
  return 0;
}

// ---- curv and para ----

int CSICCParseCurve(CSICCTemplate* t, CSICCTagSlot* slot) {
  const bool lutCurve = slot->flags & CS_TAG_LUTCURVE;
  uint8_t* d = slot->data;
  uint32_t size = slot->size;
  // For a curve inside a LUT tag, slot->size doubles as the result: the bytes consumed. It is
  // zeroed first so that an early failure reports none, and set again once the length is known.
  if (lutCurve) slot->size = 0;
  if (!d || size < 12) return -18;
  uint32_t type = BE32(d);
  if (type != CSSig("curv") && type != CSSig("para")) return -3;
  if (!ReservedZero(d)) return -14;
  uint32_t used;
  uint32_t count = 0;
  int paraType = -1;
  if (type == CSSig("curv")) {
    Swap32At(d + 8);
    count = Get32(d + 8);
    // The sum is done in 64 bits because a count of 0x80000000 doubled would wrap to 0 in 32 bits
    // and pass. After this test the 32-bit sum for used can't overflow.
    if (uint64_t(count) * 2 + 12 > size) return -18;
    Swap16Run(d + 12, count);
    used = 12 + 2 * count;
  } else {
    // The function type and its parameters (CSICCSwapPara).
    Swap16At(d + 8);
    paraType = Get16(d + 8);
    if (paraType > 4) return -3;
    static constexpr int kCount[5] = {1, 3, 4, 5, 7};
    int pc = kCount[paraType];
    used = 12 + 4 * pc;
    if (used > size) return -18;
    for (int i = 0; i < pc; ++i) Swap32At(d + 12 + 4 * i);
    if (paraType == 0) {
      // A pure gamma becomes a one-entry curv with an 8.8 gamma.
      float g = S15(Get32(d + 12));
      float g256 = g * 256.0f;
      uint16_t gamma = !(g256 >= 0.0f) ? 0 : g256 >= 65535.0f ? 65535 : uint16_t(g256);
      // The tag is rewritten to match a parsed curv: signature big-endian, as BE32 expects it,
      // count and gamma in host order. A gamma of 2.2 becomes 563.
      Put32(d, __builtin_bswap32(CSSig("curv")));
      Put32(d + 8, 1);
      Put16(d + 12, gamma);
      count = 1;
      // From here the curve takes the curv path. used stays 16, the length of the para data in the
      // profile, so that a following curve in a LUT tag is still found at the right place.
      paraType = -1;
    }
  }
  if (lutCurve) slot->size = used;

  const uint16_t* entries = reinterpret_cast<const uint16_t*>(d + 12);
  int32_t params[7];
  // Parameters the function type lacks are set to 0: type 1 has used = 24, so three are read and
  // four are zero.
  if (paraType > 0)
    for (int i = 0; i < 7; ++i) params[i] = i < 7 && 12 + 4 * uint32_t(i) + 4 <= used ? int32_t(Get32(d + 12 + 4 * i)) : 0;
  // Entries may sit at odd addresses in a LUT tag; work on an aligned copy.
  uint16_t* aligned = nullptr;
  PMContext* ctx = CSOwnerMemory(t->owner);
  if (paraType < 0 && count > 0 && (reinterpret_cast<uintptr_t>(entries) & 1)) {
    aligned = static_cast<uint16_t*>(CoreAlloc(ctx, size_t(count) * 2, PM_HERE));
    if (!aligned) return -1;
    std::memcpy(aligned, d + 12, size_t(count) * 2);
    entries = aligned;
  }

  // Errors are gathered in rc instead of returned at once, so that the aligned copy is freed on
  // every path below.
  int rc = 0, ident = 0;
  CSICCDataNode* node = nullptr;
  // Here the inverted curve is stored in the node itself as 65536 16-bit entries.
  if (t->kind == CS_KIND_REVERSE && IsTRC(slot->signature)) {
    uint8_t* table = CSICCAddDataNode(t, slot->signature, 65536 * 2, &node, slot);
    if (!table) rc = -1;
    else if (paraType > 0) rc = CSICCParaTable(t, paraType, params, table, 1, &ident, 1);
    else rc = CSICCCurveTable(t, count, entries, table, 1, &ident, 1);
  } else if (t->kind == CS_KIND_FORWARD || t->kind == CS_KIND_REVERSE) {
    // With no table passed, only the identity test runs. The node borrows the swapped bytes inside
    // the tag's buffer, which must therefore outlive it.
    if (!CSICCAddDataNode(t, slot->signature, 0, &node, slot)) rc = -1;
    else if (paraType > 0) rc = CSICCParaTable(t, paraType, params, nullptr, 0, &ident, 1);
    else rc = CSICCCurveTable(t, count, entries, nullptr, 0, &ident, 1);
    if (node) {
      node->pointer = d;
      node->extent = used;
    }
  } else if (t->kind == CS_KIND_PS_CSA || t->kind == CS_KIND_PS_CRD) {
    // The PostScript writers look curves up in 256-entry 8-bit tables.
    uint8_t* table = CSICCAddDataNode(t, slot->signature, 256, &node, slot);
    if (!table) rc = -1;
    else if (paraType > 0) rc = CSICCParaTable(t, paraType, params, table, 0, &ident, 0);
    else rc = CSICCCurveTable(t, count, entries, table, 0, &ident, 0);
  } else {
    rc = -12;
  }
  if (aligned) CoreFree(aligned);
  if (rc != 0) return rc;
  if (ident) {
    slot->flags |= CS_TAG_IDENTITY;
    node->flags |= CS_TAG_IDENTITY;
  }
  // The node's snapshot was taken before the identity flag was known, so size and flags are
  // brought up to date.
  node->slot.size = slot->size;
  node->slot.flags = slot->flags;
  return 0;
}

// ---- lookup-table tags ----

namespace {

// A native 16-bit grid narrowed in place to its high bytes (the PostScript
// tables hold 8-bit entries); byte i never overtakes value i.
void NarrowToHighBytes(uint8_t* p, uint64_t count) {
  // The values must already be in host order for the shift to pick the high byte. The low byte is
  // dropped without rounding: 0x12FF becomes 0x12.
  for (uint64_t i = 0; i < count; ++i) p[i] = uint8_t(Get16(p + 2 * i) >> 8);
}

// Curves of an mAB/mBA tag, one per channel, read one after another.
int ParseLutCurves(CSICCTemplate* t, CSICCTagSlot* tag, uint32_t offset, uint32_t base, uint32_t channels) {
  // Offset 0 means the tag lacks this stage, which is not an error.
  if (offset == 0) return 0;
  uint32_t run = offset;
  for (uint32_t i = 0; i < channels; ++i) {
    if (run >= tag->size) return -18;
    CSICCTagSlot pseudo{};
    // Each channel gets its own node code, base plus channel index. The pseudo slot points into
    // the parent tag's buffer, so the nodes share its lifetime.
    pseudo.signature = base + i;
    pseudo.data = tag->data + run;
    pseudo.size = tag->size - run;
    pseudo.offset = tag->offset + run;
    pseudo.flags = CS_TAG_LUTCURVE;
    int rc = CSICCParseCurve(t, &pseudo);
    if (rc != 0) return rc;
    if (pseudo.size == 0) return -20;
    // Curves are padded to 4 bytes: one of 14 bytes moves the run on by 16.
    run += (pseudo.size + 3) & ~3u;
  }
  return 0;
}

// Handles both directions of the multi-stage LUT. Offsets and grid shape are checked before the
// grid and matrix are swapped; nodes are then added for the curves, the matrix and the grid, in
// that order.
int ParseLutABBA(CSICCTemplate* t, CSICCTagSlot* slot, CSICCLutDesc* desc, bool ab) {
  uint8_t* d = slot->data;
  uint32_t size = slot->size;
  if (size < 32) return -18;
  uint32_t n = d[8], m = d[9];
  if (d[10] != 0 || d[11] != 0) return -2;
  if (n < 1 || n > CS_MAX_CHANNELS || m < 1 || m > CS_MAX_CHANNELS) return -18;
  for (int i = 0; i < 5; ++i) Swap32At(d + 12 + 4 * i);
  uint32_t offB = Get32(d + 12), offMat = Get32(d + 16), offM = Get32(d + 20), offClut = Get32(d + 24),
           offA = Get32(d + 28);
  for (uint32_t off : {offA, offM, offB})
    if (off % 4 != 0) return -23;
  // A zero offset passes this test and marks an absent stage.
  for (uint32_t off : {offA, offM, offB, offMat, offClut})
    if (off >= size) return -18;
  // The matrix is twelve 4-byte values: nine coefficients and three offsets.
  if (offMat && uint64_t(offMat) + 48 > size) return -18;
  // Grid shape before anything is swapped or read.
  uint64_t gridBytes = 0;
  uint32_t prec = 1;
  uint64_t product = 1;
  // The grid block opens with 16 bytes of per-channel sizes, then the precision byte, and its data
  // starts at byte 20.
  if (offClut) {
    if (uint64_t(offClut) + 20 > size) return -18;
    prec = d[offClut + 16];
    uint64_t room = size - offClut - 20;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t g = d[offClut + i];
      if (g == 0) return -18;
      product *= g;
      // Testing at each step keeps product within 32 bits before the next multiplication. A
      // 33-point grid with 3 inputs, 3 outputs and 2-byte values comes to 35937 * 3 * 2 = 215622
      // bytes.
      if (product > room) return -18;
    }
    gridBytes = product * m * (prec == 2 ? 2 : 1);
    if (gridBytes > room) return -18;
    if (prec == 2) Swap16Run(d + offClut + 20, product * m);
  } else if (n != m) {
    // Only the grid can change the number of channels, so without one inputs and outputs must
    // match.
    return -20;
  }
  if (offMat)
    for (int i = 0; i < 12; ++i) Swap32At(d + offMat + 4 * i);

  int rc;
  // Curves on the input side of the grid come one per input, those on the output side one per
  // output. In mAB only the A curves precede the grid; in mBA the B and M curves do.
  if (ab) {
    if ((rc = ParseLutCurves(t, slot, offA, CS_CODE_EMA, n)) != 0) return rc;
    if ((rc = ParseLutCurves(t, slot, offM, CS_CODE_EMM, m)) != 0) return rc;
    if ((rc = ParseLutCurves(t, slot, offB, CS_CODE_EMB, m)) != 0) return rc;
  } else {
    if ((rc = ParseLutCurves(t, slot, offB, CS_CODE_EMB, n)) != 0) return rc;
    if ((rc = ParseLutCurves(t, slot, offM, CS_CODE_EMM, n)) != 0) return rc;
    if ((rc = ParseLutCurves(t, slot, offA, CS_CODE_EMA, m)) != 0) return rc;
  }
  CSICCDataNode* node;
  if (offMat) {
    if (!CSICCAddDataNode(t, CSSig("emMx"), 0, &node, slot)) return -1;
    node->pointer = d + offMat;
    node->extent = 48;
  }
  if (offClut) {
    if (!CSICCAddDataNode(t, CSSig("mftc"), 0, &node, slot)) return -1;
    node->pointer = d + offClut + 20;
    node->extent = uint32_t(gridBytes);
    // The flag records a grid that arrived with 2-byte values. It stays set after the narrowing
    // below, where extent drops to one byte per value.
    if (prec == 2) node->flags |= 0x1;
    if (prec == 2 && (t->kind == CS_KIND_PS_CSA || t->kind == CS_KIND_PS_CRD)) {
      NarrowToHighBytes(d + offClut + 20, product * m);
      node->extent = uint32_t(product * m);
    }
    for (uint32_t i = 0; i < n; ++i) desc->grid[i] = d[offClut + i];
    desc->gridPoints = uint32_t(product * m);
    desc->inputs = n;
    desc->outputs = m;
  } else {
    desc->gridPoints = desc->inputs = desc->outputs = 0;
  }
  return 0;
}

// Expects the 256-entry tables back to back and allows each entry to be off by 2.
bool TablesIdentity8(const uint8_t* p, uint32_t tables) {
  for (uint32_t t = 0; t < tables; ++t)
    for (uint32_t i = 0; i < 256; ++i)
      if (std::abs(int(p[t * 256 + i]) - int(i)) > 2) return false;
  return true;
}

// The mft nodes of the PostScript kinds: input and output tables as inline
// 256-entry 8-bit tables per channel, the grid narrowed in place to 8 bits.
int PostScriptMftNodes(CSICCTemplate* t, CSICCTagSlot* slot, uint8_t* in, uint32_t n, uint32_t m,
                       uint32_t inEntries, uint32_t outEntries, uint64_t gridValues, bool wide) {
  const uint32_t unit = wide ? 2 : 1;
  // The three blocks lie back to back: input tables, grid, output tables.
  uint8_t* grid = in + uint64_t(n) * inEntries * unit;
  const uint8_t* out = grid + gridValues * unit;
  auto tables = [&](uint32_t code, const uint8_t* src, uint32_t count, uint32_t entries) {
    CSICCDataNode* node;
    uint8_t* dst = CSICCAddDataNode(t, code, count * 256, &node, slot);
    if (!dst) return -1;
    bool all = true;
    for (uint32_t c = 0; c < count; ++c) {
      int ident = 0;
      if (wide) {
        int rc = CSICCCurveTable(t, entries, reinterpret_cast<const uint16_t*>(src + size_t(c) * entries * 2),
                                 dst + 256 * c, 0, &ident, 0);
        if (rc != 0) return rc;
      } else {
        std::memcpy(dst + 256 * c, src + 256 * c, 256);
        ident = TablesIdentity8(dst + 256 * c, 1);
      }
      all = all && ident;
    }
    // The flag covers the whole node, so a single channel that isn't an identity keeps it off.
    if (all) node->flags |= CS_TAG_IDENTITY;
    return 0;
  };
  int rc = tables(CSSig("mfti"), in, n, inEntries);
  if (rc == 0) rc = tables(CSSig("mfto"), out, m, outEntries);
  if (rc != 0) return rc;
  CSICCDataNode* nc;
  if (!CSICCAddDataNode(t, CSSig("mftc"), 0, &nc, slot)) return -1;
  if (wide) {
    // Narrowing writes only within the grid's own bytes, so the output tables behind it are not
    // disturbed.
    NarrowToHighBytes(grid, gridValues);
    nc->flags |= 0x1;
  }
  nc->pointer = grid;
  nc->extent = uint32_t(gridValues);
  return 0;
}

}  // namespace

int CSICCParseLut(CSICCTemplate* t, CSICCTagSlot* slot) {
  if (!t->colorimetry) return -1;
  // gamt has a descriptor of its own, while all other LUT tags share one, so the tag parsed later
  // overwrites what an earlier one stored there.
  CSICCLutDesc* desc = slot->signature == CSSig("gamt") ? &t->colorimetry->gamt : &t->colorimetry->lut;
  uint8_t* d = slot->data;
  uint32_t size = slot->size;
  if (!d || size < 12) return -18;
  uint32_t type = BE32(d);
  if (!ReservedZero(d)) return -14;
  const bool fr = t->kind == CS_KIND_FORWARD || t->kind == CS_KIND_REVERSE;
  if (type == CSSig("mAB ") || type == CSSig("mBA ")) {
    bool ab = type == CSSig("mAB ");
    slot->flags |= ab ? CS_TAG_WAS_MAB : CS_TAG_WAS_MBA;
    int rc = ParseLutABBA(t, slot, desc, ab);
    if (rc == 0 && fr) desc->type = type;
    return rc;
  }
  if (type != CSSig("mft1") && type != CSSig("mft2")) return -3;
  const bool ps = t->kind == CS_KIND_PS_CSA || t->kind == CS_KIND_PS_CRD;
  if (!fr && !ps) return -12;
  const bool wide = type == CSSig("mft2");
  const uint32_t head = wide ? 52 : 48;
  if (size < head) return -18;
  uint32_t n = d[8], m = d[9], g = d[10];
  if (n < 1 || n > 16 || m < 1 || m > 16 || g < 1 || g > 128) return -18;
  // The CLUT stage serves at most eight channels each way.
  if (n > CS_MAX_CHANNELS || m > CS_MAX_CHANNELS) return -18;
  // Nine matrix coefficients, present in both mft1 and mft2.
  for (int i = 0; i < 9; ++i) Swap32At(d + 12 + 4 * i);
  uint32_t inEntries = 256, outEntries = 256;
  // Only mft2 states its table lengths; mft1 tables have 256 one-byte entries.
  if (wide) {
    Swap16At(d + 48);
    Swap16At(d + 50);
    inEntries = Get16(d + 48);
    outEntries = Get16(d + 50);
  }
  const uint32_t unit = wide ? 2 : 1;
  uint64_t room = size - head, gridValues;
  // Bounds the number of grid values first, so that the byte sizes computed next can't overflow 64
  // bits.
  if (!BoundedProduct(g, int(n), m, room, &gridValues)) return -18;
  uint64_t inBytes = uint64_t(n) * inEntries * unit, gridBytes = gridValues * unit,
           outBytes = uint64_t(m) * outEntries * unit;
  if (inBytes + gridBytes + outBytes > room) return -18;
  // All mft2 data behind the header is 16-bit and contiguous, so one run swaps it, after the total
  // size has been checked.
  if (wide) Swap16Run(d + head, (inBytes + gridBytes + outBytes) / 2);

  std::memset(desc, 0, sizeof(*desc));
  // Dividing out the output channels leaves g to the power n, the number of grid nodes.
  desc->gridPoints = uint32_t(gridValues / m);
  desc->inputs = n;
  desc->outputs = m;
  for (uint32_t i = 0; i < n; ++i) desc->grid[i] = g;
  for (int i = 0; i < 9; ++i) desc->matrix[i] = S15(Get32(d + 12 + 4 * i));
  desc->type = type;
  desc->inEntries = inEntries;
  desc->outEntries = outEntries;
  // The scaling turns a coefficient of 1.0 into about 0.500008. An identity matrix is exempt and
  // stays an identity.
  if (t->header.pcs == CS_SIG_XYZ && t->kind == CS_KIND_REVERSE && !CSIsIdentityMatrix(desc->matrix))
    for (float& v : desc->matrix) v /= kXYZScale;

  const uint8_t* in = d + head;
  const uint8_t* grid = in + inBytes;
  const uint8_t* out = grid + gridBytes;
  CSICCDataNode *ni, *no, *nc;
  if (ps) return PostScriptMftNodes(t, slot, d + head, n, m, inEntries, outEntries, gridValues, wide);
  if (!CSICCAddDataNode(t, CSSig("mfti"), 0, &ni, slot)) return -1;
  ni->pointer = in;
  ni->extent = uint32_t(inBytes);
  if (!CSICCAddDataNode(t, CSSig("mfto"), 0, &no, slot)) return -1;
  no->pointer = out;
  no->extent = uint32_t(outBytes);
  if (!CSICCAddDataNode(t, CSSig("mftc"), 0, &nc, slot)) return -1;
  nc->pointer = grid;
  nc->extent = uint32_t(gridBytes);
  if (!wide) {
    if (TablesIdentity8(in, n)) ni->flags |= CS_TAG_IDENTITY;
    if (TablesIdentity8(out, m)) no->flags |= CS_TAG_IDENTITY;
    return 0;
  }
  // Dropping the last character matches A2B and B2A tags of any index. A 16-bit gamt or pre tag on
  // this path doesn't get the flag.
  bool sig = (slot->signature >> 8) == (CSSig("A2B0") >> 8) || (slot->signature >> 8) == (CSSig("B2A0") >> 8);
  if (sig) nc->flags |= 0x1;
  // Returns 1, 0, or -1 when memory runs out. Each table is copied first because it may sit at an
  // odd address. With zero entries nothing is copied, and CSICCCurveTable reports an identity
  // without reading.
  auto allIdentity = [&](const uint8_t* p, uint32_t tables, uint32_t entries) {
    PMContext* ctx = CSOwnerMemory(t->owner);
    uint16_t* tmp = entries ? static_cast<uint16_t*>(CoreAlloc(ctx, size_t(entries) * 2, PM_HERE)) : nullptr;
    if (entries && !tmp) return -1;
    int all = 1;
    for (uint32_t c = 0; c < tables && all; ++c) {
      if (entries) std::memcpy(tmp, p + size_t(c) * entries * 2, size_t(entries) * 2);
      int ident = 0;
      CSICCCurveTable(t, entries, tmp, nullptr, 0, &ident, 1);
      all = ident;
    }
    if (tmp) CoreFree(tmp);
    return all;
  };
  int r = allIdentity(in, n, inEntries);
  if (r < 0) return -1;
  if (r) ni->flags |= CS_TAG_IDENTITY;
  r = allIdentity(out, m, outEntries);
  if (r < 0) return -1;
  if (r) no->flags |= CS_TAG_IDENTITY;
  return 0;
}

// ---- colorant and named-colour tables ----

int CSICCParseColorantTable(CSICCTemplate* t, CSICCTagSlot* slot) {
  uint8_t* d = slot->data;
  uint32_t size = slot->size;
  if (!d || size < 13) return -13;
  Swap32At(d + 8);
  uint32_t count = Get32(d + 8);
  // Each 38-byte entry is a 32-byte name followed by three 16-bit values. Only entries that lie
  // wholly inside the tag are swapped, since count hasn't been checked yet.
  for (uint64_t k = 0; k < count && 12 + 38 * (k + 1) <= size; ++k) Swap16Run(d + 12 + 38 * k + 32, 3);
  if (!ReservedZero(d)) return -14;
  // A profile can't name more colorants than its colour space has channels.
  if (count > uint32_t(CSICCChannelCount(t->header.colorSpace))) return -13;
  // The colorant names are read later for every counted entry.
  if (12 + 38 * uint64_t(count) > size) return -18;
  CSICCDataNode* node;
  uint8_t* out = CSICCAddDataNode(t, CSSig("clrt"), count * 6, &node, slot);
  if (!out) return -1;
  // Only the three values are kept in the node, in host order; the names stay in the tag.
  for (uint32_t k = 0; k < count; ++k) std::memcpy(out + 6 * k, d + 12 + 38 * k + 32, 6);
  return 0;
}

int CSICCParseNamed2(CSICCTemplate* t, CSICCTagSlot* slot) {
  uint8_t* d = slot->data;
  uint32_t size = slot->size;
  if (!d || size < 84) return -18;
  for (int off = 8; off < 20; off += 4) Swap32At(d + off);
  if (!ReservedZero(d)) return -14;
  uint32_t count = Get32(d + 12), k = Get32(d + 16);
  if (k > 15) return -18;
  // An entry is a 32-byte name, three 16-bit connection-space values and k 16-bit device values.
  uint64_t entry = 38 + 2 * uint64_t(k);
  // Dividing the space left avoids a product that might overflow, and also keeps count * 6 within
  // 32 bits.
  if (count > (size - 84) / entry) return -18;
  for (uint32_t i = 0; i < count; ++i) Swap16Run(d + 84 + entry * i + 32, 3 + k);
  CSICCDataNode* node;
  uint8_t* out = CSICCAddDataNode(t, CSSig("ncl2"), count * 6, &node, slot);
  if (!out) return -1;
  for (uint32_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) {
      // Rescales so that 0xFF00 becomes 0xFFFF: 65280 * 257 / 256 = 65535. Larger inputs go past
      // that, 65535 giving 65790, hence the clamp.
      uint32_t v = Get16(d + 84 + entry * i + 32 + 2 * c) * 257u / 256u;
      Put16(out + 6 * i + 2 * c, uint16_t(v > 65535 ? 65535 : v));
    }
  return 0;
}

// ---- all loaded tags ----

int CSICCParseTags(CSICCTemplate* t) {
  if (!t->colorimetry) return -1;
  // The range test depends on the numeric order of the kind constants.
  if (t->kind < CS_KIND_FORWARD || t->kind > CS_KIND_PS_CRD || t->kind == CS_KIND_NAMED) return -12;
  CSICCColorimetry* c = t->colorimetry;
  for (int i = 0; i < t->slotCount; ++i) {
    CSICCTagSlot* s = &t->slots[i];
    if (!(s->flags & CS_TAG_LOADED)) continue;
    int rc;
    switch (s->signature) {
      case CSSig("A2B0"): case CSSig("A2B1"): case CSSig("A2B2"): case CSSig("B2A0"): case CSSig("B2A1"):
      case CSSig("B2A2"): case CSSig("gamt"): case CSSig("pre0"): case CSSig("pre1"): case CSSig("pre2"):
        rc = CSICCParseLut(t, s);
        break;
      case CSSig("kTRC"): case CSSig("rTRC"): case CSSig("gTRC"): case CSSig("bTRC"):
        rc = CSICCParseCurve(t, s);
        break;
      case CSSig("wtpt"):
        rc = CSICCReadXYZ(s, s->signature, c->mediaWhite);
        break;
      case CSSig("bkpt"):
        rc = CSICCReadXYZ(s, s->signature, c->mediaBlack);
        break;
      case CSSig("rXYZ"):
        rc = CSICCReadXYZ(s, s->signature, c->colorants);
        // colorants holds red, green and blue in that order, three floats each.
        break;
      case CSSig("gXYZ"):
        rc = CSICCReadXYZ(s, s->signature, c->colorants + 3);
        break;
      case CSSig("bXYZ"):
        rc = CSICCReadXYZ(s, s->signature, c->colorants + 6);
        break;
      case CSSig("clrt"):
        rc = CSICCParseColorantTable(t, s);
        break;
      // Text tags are accepted without being looked at.
      case CSSig("desc"): case CSSig("cprt"):
        rc = 0;
        break;
      case CSSig("ncl2"):
        rc = CSICCParseNamed2(t, s);
        break;
      default:
        // A loaded tag with an unknown signature fails the whole parse instead of being skipped.
        rc = -4;
        break;
    }
    if (rc == 0) continue;
    if (s->signature == CSSig("clrt") && !(s->flags & CS_TAG_REQUIRED)) {
      // An optional colorant table that does not parse is dropped.
      s->flags &= ~(CS_TAG_LOADED | CS_TAG_ALLOCATED);
      if (s->data) CoreFree(s->data);
      s->data = nullptr;
      // Only a slot at the end is removed from the count. One in the middle stays as an unloaded
      // entry, so the other slots keep their indexes.
      if (i == t->slotCount - 1) --t->slotCount;
      // Nodes it may have added point into the freed buffer.
      for (CSICCDataNode** p = &t->dataList; *p;) {
        if ((*p)->code == CSSig("clrt")) {
          CSICCDataNode* dead = *p;
          *p = dead->next;
          CoreFree(dead);
        } else {
          // The link advances only when nothing was removed; after a removal it already refers to
          // the next node.
          p = &(*p)->next;
        }
      }
      continue;
    }
    // Any other failure ends the parse, and nodes added so far stay on the template's list.
    return rc;
  }
  return 0;
}
