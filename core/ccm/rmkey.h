// Conversion keys: 23 bytes that condense a context's attributes into bit
// sets (fields 0 to 8) and 16-bit codes (fields 9 to 11).
#pragma once

#include <cstdint>

#include "core/ccm/rminfo.h"

inline constexpr int32_t RM_KEY_BYTES = 23;
inline constexpr int32_t RM_KEY_FIELDS = 12;

struct RMKeyField {
  int32_t first;     // first bit
  int32_t last;      // last bit
  int32_t any;       // value that sets every bit of a set field; 0 for code fields
  int32_t fallback;  // value used for out-of-range values of a set field
};
extern const RMKeyField kRMKeyFields[RM_KEY_FIELDS];

int32_t RMKeySetField(int32_t field, int32_t value, uint8_t* key);
// The value of one field read back from a key (the inverse of RMKeySetField):
// a code field's 16-bit code; for a set field 0 when no bit is set, the
// field's any value when every bit is, the value of the one bit set, and -1
// when several but not all are. The field's layout goes to fieldDescription
// when given. -1 for a missing key or a field outside 0 to 11.
int32_t RMKeyFieldGet(int32_t attribute, const uint8_t* key, RMKeyField* fieldDescription);
int32_t RMKeyAddObjectType(int32_t objectType, uint8_t* key);
void RMKeyClear(uint8_t* key);
bool RMKeyIsEmpty(const uint8_t* key);
bool RMIdIsZero(const uint8_t* identity);
// Value of one field from a context; fields 8 to 11 read 0 until the context
// has colour data and active handler entries.
int32_t RMKeyFieldValue(int32_t field, const RMInfo* context, int32_t* out);
int32_t RMKeyBuild(RMInfo* context, int32_t force);
// 1 match, 3 no match, 4 first key missing, 5 second missing, 6 unknown mode.
int32_t RMKeyCompare(const uint8_t* first, const uint8_t* second, int32_t mode);
int32_t RMIdEqual(const uint8_t* first, const uint8_t* second);
