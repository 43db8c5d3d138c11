/*
 * Condenses a context's attributes into a bit key, reads fields back and compares two keys.
 * RMKeyBuild goes through the fields in order, takes a value from RMKeyFieldValue and stores it
 * with RMKeySetField; the bit positions come from kRMKeyFields. Fields 0 to 8 spend one bit per
 * value, so a key can accept several values at once and RMKeyCompare can test whether one key is
 * contained in another. The last three fields are plain 16-bit numbers and are compared for
 * equality.
 */
#include "core/ccm/rmkey.h"
#include "core/ccm/rmutil.h"

#include <cstring>

// The rows cover bits 0 to 177 without gap or overlap, though not in bit order: field 6 lies
// between fields 3 and 4. For the set fields the any value equals the width of the range, which
// RMKeySetField relies on when it turns a value into a bit position.
const RMKeyField kRMKeyFields[RM_KEY_FIELDS] = {
    {0, 6, 7, 2},       {7, 17, 11, 4},    {18, 20, 3, 2},    {21, 26, 6, 1},
    {92, 103, 12, 7},   {104, 115, 12, 7}, {27, 91, 65, 8},   {116, 121, 6, 4},
    {122, 129, 8, 2},   {130, 145, 0, 0},  {146, 161, 0, 0},  {162, 177, 0, 0},
};

namespace {

void SetBit(uint8_t* key, int32_t bit) { key[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7)); }
bool GetBit(const uint8_t* key, int32_t bit) { return (key[bit >> 3] >> (bit & 7)) & 1; }
void ClearBit(uint8_t* key, int32_t bit) { key[bit >> 3] &= static_cast<uint8_t>(~(1u << (bit & 7))); }

// The bits below the code fields: the sets compared by modes 1 and 2.
constexpr int32_t kSetBits = 130;

}  // namespace

int32_t RMKeySetField(int32_t field, int32_t value, uint8_t* key) {
  if (!key || field < 0 || field >= RM_KEY_FIELDS) return RM_BAD_ARG;
  const RMKeyField& f = kRMKeyFields[field];
  // Clearing first makes a call replace the field's former content instead of adding to it.
  for (int32_t b = f.first; b <= f.last; ++b) ClearBit(key, b);
  if (field >= 9) {
    // A code that does not fit in 16 bits leaves the field at 0, just like code 0, and still
    // counts as success.
    if (value < 0 || value > 65535) return RM_OK;
    for (int32_t b = 0; b < 16; ++b)
      if ((value >> b) & 1) SetBit(key, f.first + b);
    return RM_OK;
  }
  if (value == 0) return RM_OK;
  // This test must come before the single-bit case: value 7 in field 0 sets bits 0 to 6, not bit 6
  // alone.
  if (value == f.any) {
    for (int32_t b = f.first; b <= f.last; ++b) SetBit(key, b);
    return RM_OK;
  }
  // Value v sets bit first + v - 1. In field 1, value 3 sets bit 9, while 12 is out of range,
  // becomes the fallback 4 and sets bit 10.
  if (value < 1 || value > f.any) value = f.fallback;
  SetBit(key, f.first + value - 1);
  return RM_OK;
}

int32_t RMKeyFieldGet(int32_t attribute, const uint8_t* key, RMKeyField* fieldDescription) {
  if (!key || attribute < 0 || attribute >= RM_KEY_FIELDS) return -1;
  const RMKeyField& f = kRMKeyFields[attribute];
  if (fieldDescription) *fieldDescription = f;
  if (attribute >= 9) {
    int32_t code = 0;
    for (int32_t b = 0; b < 16; ++b)
      if (GetBit(key, f.first + b)) code |= 1 << b;
    return code;
  }
  int32_t set = 0, value = 0;
  for (int32_t b = f.first; b <= f.last; ++b)
    if (GetBit(key, b)) {
      ++set;
      value = b - f.first + 1;
    }
  if (set == 0) return 0;
  if (set == f.last - f.first + 1) return f.any;
  return set == 1 ? value : -1;
}

int32_t RMKeyAddObjectType(int32_t objectType, uint8_t* key) { return RMKeySetField(0, objectType, key); }

void RMKeyClear(uint8_t* key) {
  if (key) std::memset(key, 0, RM_KEY_BYTES);
}

bool RMKeyIsEmpty(const uint8_t* key) {
  if (!key) return true;
  for (int32_t i = 0; i < RM_KEY_BYTES; ++i)
    if (key[i]) return false;
  return true;
}

bool RMIdIsZero(const uint8_t* identity) {
  if (!identity) return true;
  for (int32_t i = 0; i < 16; ++i)
    if (identity[i]) return false;
  return true;
}

int32_t RMKeyFieldValue(int32_t field, const RMInfo* c, int32_t* out) {
  if (!c || !out || field < 0 || field >= RM_KEY_FIELDS) return RM_BAD_ARG;
  switch (field) {
    case 0: *out = c->objectType; break;
    case 1: *out = c->classB; break;
    case 2: *out = c->classA; break;
    case 3: *out = c->rasterC; break;
    case 4: *out = c->resolutionIndex[0]; break;
    case 5: *out = c->resolutionIndex[1]; break;
    case 6: *out = c->bitsPerComponent; break;
    case 7: *out = c->engineId; break;
    case 8: *out = c->data ? RMModelCode(c->data->colorFormat) : 0; break;
    default: {
      // Codes of kinds 1 to 3 count only when the host supplies their data.
      const int32_t kind = field - 8;
      RMInfo* mc = const_cast<RMInfo*>(c);
      *out = 0;
      if (!RMIsKindActive(mc, 0, kind)) break;
      int32_t code = c->code[kind - 1];
      // For a dynamic colour space the requested code takes the place of the stored one, unless
      // the lookup fails or yields 0 or 45.
      if (RMIsDynamicColorSpace(code)) {
        int32_t requested = 0;
        if (RMKindCodeGet(mc, kind, &requested, nullptr) == RM_OK && requested && requested != 45) code = requested;
      }
      *out = code;
      break;
    }
  }
  return RM_OK;
}

int32_t RMKeyBuild(RMInfo* c, int32_t force) {
  if (!c) return RM_BAD_ARG;
  // A key that already holds bits is kept, so after a change to the context's attributes the
  // caller must pass force to get a fresh one.
  if (!force && !RMKeyIsEmpty(c->key)) return RM_OK;
  RMKeyClear(c->key);
  for (int32_t field = 0; field < RM_KEY_FIELDS; ++field) {
    int32_t value = 0;
    int32_t rc = RMKeyFieldValue(field, c, &value);
    if (rc != RM_OK) return rc;
    RMKeySetField(field, value, c->key);
  }
  return RM_OK;
}

// Modes 1 and 2 ignore the codes. In modes 2 and 4 the order of the keys matters: a first key with
// object type 2 matches a second whose field 0 has every bit set, but not the other way round. A
// set field left empty in the first key restricts nothing there.
int32_t RMKeyCompare(const uint8_t* first, const uint8_t* second, int32_t mode) {
  if (!first) return RM_RING_OPEN;
  if (!second) return RM_NOT_FOUND;
  auto setsEqual = [&] {
    for (int32_t b = 0; b < kSetBits; ++b)
      if (GetBit(first, b) != GetBit(second, b)) return false;
    return true;
  };
  auto subset = [&] {
    for (int32_t b = 0; b < kSetBits; ++b)
      if (GetBit(first, b) && !GetBit(second, b)) return false;
    return true;
  };
  auto codesEqual = [&] {
    // Bit 177 is the last one of field 11. The six spare bits after it are left out here, while
    // mode 3 compares them too.
    for (int32_t b = kSetBits; b < 178; ++b)
      if (GetBit(first, b) != GetBit(second, b)) return false;
    return true;
  };
  bool match;
  switch (mode) {
    case 1: match = setsEqual(); break;
    case 2: match = subset(); break;
    case 3: match = std::memcmp(first, second, RM_KEY_BYTES) == 0; break;
    case 4: match = subset() && codesEqual(); break;
    default: return RM_NO_MATCH;
  }
  return match ? 1 : RM_MISMATCH;
}

int32_t RMIdEqual(const uint8_t* first, const uint8_t* second) {
  if (!first || !second) return RM_MISMATCH;
  return std::memcmp(first, second, 16) == 0 ? 1 : RM_MISMATCH;
}
