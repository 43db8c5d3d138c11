// Conversion keys: bit layout of the default attributes, fallbacks, and the
// four comparison modes.
#include <gtest/gtest.h>

#include <vector>

#include "core/ccm/rmkey.h"

namespace {

// Lists the set bits in ascending order, counting from the low bit of byte 0. Bit 98, for example,
// is bit 2 of byte 12, since 98 = 12 * 8 + 2.
std::vector<int> SetBits(const uint8_t* key) {
  std::vector<int> bits;
  for (int b = 0; b < 184; ++b)
    if ((key[b >> 3] >> (b & 7)) & 1) bits.push_back(b);
  return bits;
}

// The context has no owner and lives on the stack, so these tests need no heap and release
// nothing.
RMInfo DefaultContext() {
  RMInfo c{};
  RMInfoInitDefaults(&c, nullptr, 4);
  return c;
}

TEST(RMKeyTest, DefaultAttributesBits) {
  RMInfo c = DefaultContext();
  ASSERT_EQ(RMKeyBuild(&c, 0), RM_OK);
  // An attribute value v sets bit first + v - 1 of its field: object type 2 gives bit 1, and bit
  // depth 8 gives bit 34 in the field that starts at 27. No bit from 130 on is set because the
  // codes are still 0.
  EXPECT_EQ(SetBits(c.key), (std::vector<int>{1, 8, 19, 21, 34, 98, 110, 119}));
  // Without force a built key stays; with force it follows the attributes.
  c.objectType = 7;
  RMKeyBuild(&c, 0);
  EXPECT_EQ(SetBits(c.key)[0], 1);
  RMKeyBuild(&c, 1);
  // Object type 7 is the any value of field 0 and sets all seven of its bits.
  EXPECT_EQ(SetBits(c.key), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 19, 21, 34, 98, 110, 119}));
  EXPECT_EQ(RMKeyBuild(nullptr, 1), RM_BAD_ARG);
}

TEST(RMKeyTest, FieldValuesAnyAndFallback) {
  // Fields 0 to 8 hold one bit per value, all bits for the any value and none for 0; a value out
  // of range falls back to a fixed one, as 9 in field 0 gives bit 1. Fields 9 to 11 hold 16-bit
  // binary numbers: 42 = 2 + 8 + 32 sets bits 1, 3 and 5 counted from 130. The value 65536 does
  // not fit and leaves the field empty.
  struct Case { int field, value; std::vector<int> bits; } cases[] = {
      {0, 7, {0, 1, 2, 3, 4, 5, 6}}, {0, 9, {1}}, {0, 0, {}}, {0, -3, {1}},
      {1, 10, {16}}, {1, 12, {10}}, {2, 3, {18, 19, 20}}, {3, 5, {25}},
      {4, 11, {102}}, {5, 0, {}}, {6, 64, {90}}, {6, 66, {34}}, {7, 9, {119}},
      {8, 8, {122, 123, 124, 125, 126, 127, 128, 129}}, {8, 3, {124}},
      {9, 42, {131, 133, 135}}, {10, 65535, {146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161}},
      {11, 65536, {}}};
  for (const Case& t : cases) {
    uint8_t key[RM_KEY_BYTES] = {};
    ASSERT_EQ(RMKeySetField(t.field, t.value, key), RM_OK);
    EXPECT_EQ(SetBits(key), t.bits) << "field " << t.field << " value " << t.value;
  }
  uint8_t key[RM_KEY_BYTES] = {};
  EXPECT_EQ(RMKeySetField(12, 1, key), RM_BAD_ARG);
  EXPECT_TRUE(RMKeyIsEmpty(key));
}

TEST(RMKeyTest, FieldGetReadsBackWhatSetFieldWrote) {
  for (int field = 0; field < RM_KEY_FIELDS; ++field) {
    const RMKeyField& f = kRMKeyFields[field];
    std::vector<int> values;
    // The code fields have 65536 values, so a sample stands in for them; 0x8001 covers the lowest
    // and the highest bit at once.
    if (field >= 9)
      values = {0, 1, 42, 0x8001, 65535};
    else
      for (int v = 0; v <= f.any; ++v) values.push_back(v);
    for (int v : values) {
      uint8_t key[RM_KEY_BYTES] = {};
      // Neighbouring fields set to their any value must not leak into this one.
      for (int other = 0; other <= 8; ++other)
        if (other != field) RMKeySetField(other, kRMKeyFields[other].any, key);
      ASSERT_EQ(RMKeySetField(field, v, key), RM_OK);
      RMKeyField desc{};
      EXPECT_EQ(RMKeyFieldGet(field, key, &desc), v) << "field " << field;
      EXPECT_EQ(desc.first, f.first);
      EXPECT_EQ(desc.last, f.last);
    }
  }
  uint8_t key[RM_KEY_BYTES] = {};
  // Value 2 sets bit 22, and bit 24 is added by hand below. Two bits are neither a single value
  // nor the full any pattern, so the read gives -1.
  RMKeySetField(3, 2, key);
  RMKeyAddObjectType(3, key);
  key[24 >> 3] = static_cast<uint8_t>(key[24 >> 3] | (1u << (24 & 7)));  // a second bit of field 3 (bits 21 to 26)
  EXPECT_EQ(RMKeyFieldGet(3, key, nullptr), -1);
  EXPECT_EQ(RMKeyFieldGet(12, key, nullptr), -1);
  EXPECT_EQ(RMKeyFieldGet(0, nullptr, nullptr), -1);
}

TEST(RMKeyTest, CompareModes) {
  RMInfo c = DefaultContext();
  RMKeyBuild(&c, 1);
  uint8_t any[RM_KEY_BYTES] = {};
  for (int f = 0; f <= 8; ++f) RMKeySetField(f, kRMKeyFields[f].any, any);
  // In mode 2 the any bits count only in the second key, which acts as the pattern; with the keys
  // swapped the comparison fails. Modes 1 and 3 do not accept the any pattern at all.
  EXPECT_EQ(RMKeyCompare(c.key, any, 2), 1);
  EXPECT_EQ(RMKeyCompare(c.key, any, 3), RM_MISMATCH);
  EXPECT_EQ(RMKeyCompare(c.key, any, 1), RM_MISMATCH);
  EXPECT_EQ(RMKeyCompare(any, c.key, 2), RM_MISMATCH);
  EXPECT_EQ(RMKeyCompare(c.key, c.key, 3), 1);

  // Codes are ignored by modes 1 and 2, compared by 3 and 4.
  uint8_t coded[RM_KEY_BYTES];
  std::copy(c.key, c.key + RM_KEY_BYTES, coded);
  RMKeySetField(9, 41, coded);
  EXPECT_EQ(RMKeyCompare(c.key, coded, 1), 1);
  EXPECT_EQ(RMKeyCompare(c.key, coded, 2), 1);
  EXPECT_EQ(RMKeyCompare(c.key, coded, 3), RM_MISMATCH);
  EXPECT_EQ(RMKeyCompare(c.key, coded, 4), RM_MISMATCH);
  // With the same code in both keys, mode 4 passes: it accepts any values in fields 0 to 8 but
  // wants equal codes.
  RMKeySetField(9, 41, any);
  EXPECT_EQ(RMKeyCompare(coded, any, 4), 1);

  EXPECT_EQ(RMKeyCompare(nullptr, any, 1), RM_RING_OPEN);
  EXPECT_EQ(RMKeyCompare(any, nullptr, 1), RM_NOT_FOUND);
  // Modes outside 1 to 4 match nothing, not even a key with itself.
  EXPECT_EQ(RMKeyCompare(any, any, 5), RM_NO_MATCH);

  uint8_t id[16] = {}, other[16] = {255, 42};
  EXPECT_TRUE(RMIdIsZero(id));
  EXPECT_FALSE(RMIdIsZero(other));
  EXPECT_EQ(RMIdEqual(id, id), 1);
  EXPECT_EQ(RMIdEqual(id, other), RM_MISMATCH);
}

}  // namespace
