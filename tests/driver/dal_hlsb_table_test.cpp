// The option value table, its two lookups and the conversion of an option
// keyword into a value record.
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "driver/dal_hlsb.h"
#include "driver/psc_keywords.h"
#include "tests/driver/diag_capture.h"

namespace {

// Walks the table once with a running row index, so it checks the order of the features, that the
// rows of a feature lie together, and the totals. Adding, removing or changing a row means
// updating the numbers here.
TEST(DalOptionTable, RowsPerFeatureInTableOrder) {
  // Known answers: per feature in table order, its rows, the sum of its option
  // value ids and the sum of its display-name string ids.
  struct Feature {
    // The sums stand in for a full listing of the rows. Feature 206 has Installed (value 25,
    // string 110) and NotInstalled (24, 111), which gives 49 and 221. Feature 327 adds Inserter
    // (25, 110) and so has 74 and 331.
    DWORD id, rows, values, strings;
  } features[] = {
      {206, 2, 49, 221},    {207, 2, 49, 221},      {208, 2, 49, 221},     {209, 2, 49, 221},
      {210, 2, 49, 221},    {176, 2, 49, 221},      {230, 2, 49, 221},     {231, 2, 49, 221},
      {326, 5, 2220, 3827}, {327, 3, 74, 331},      {330, 2, 49, 221},     {331, 2, 49, 221},
      {332, 2, 49, 221},    {333, 2, 49, 221},      {343, 2, 49, 221},     {211, 2, 49, 221},
      {354, 2, 49, 221},    {234, 2, 49, 221},      {233, 2, 49, 221},     {232, 2, 49, 221},
      {347, 2, 49, 221},    {236, 28, 14843, 15340}, {235, 2, 49, 221},    {328, 2, 49, 221},
      {212, 2, 49, 221},    {180, 2, 49, 659},      {182, 13, 4248, 4749}, {337, 2, 49, 221},
      {183, 2, 49, 221},    {355, 2, 49, 221},      {356, 2, 49, 221},     {357, 2, 49, 221},
      {238, 2, 49, 221},    {213, 28, 10212, 13034}, {214, 2, 49, 221},    {215, 2, 49, 221},
      {240, 39, 14472, 195068}, {242, 85, 60552, 59780}, {243, 12, 3039, 4743}, {217, 2, 627, 4879},
      {218, 12, 3434, 2499}, {244, 50, 22494, 27349}, {266, 9, 1895, 5857}, {268, 19, 8292, 10265},
      {184, 4, 1334, 5421}, {219, 3, 1275, 5820},   {301, 2, 658, 4951},   {249, 3, 786, 7344},
      {221, 2, 857, 4879},  {222, 3, 1293, 2886},   {245, 3, 546, 305},    {223, 2, 685, 4879},
      {224, 3, 1302, 2916}, {253, 2, 727, 4911},    {298, 2, 441, 2163},   {299, 7, 1575, 17220},
      {338, 3, 2229, 3216}, {340, 4, 3210, 4370},   {341, 26, 10569, 25721}, {307, 5, 1250, 0},
      {250, 2, 229, 0},
  };
  const DalOptionEntry* table = dalOptionTable();
  // Not reset per feature: each feature must start where the one before it ended.
  DWORD row = 0;
  for (const Feature& f : features) {
    DWORD values = 0, strings = 0;
    for (DWORD i = 0; i < f.rows; ++i, ++row) {
      // Stops the test before it reads past the table when the expected counts add up to more rows
      // than there are.
      ASSERT_LT(row, DAL_OPTION_COUNT);
      EXPECT_EQ(table[row].id, f.id) << "row " << row;
      values += table[row].value;
      strings += table[row].string_id;
    }
    EXPECT_EQ(values, f.values) << "feature " << f.id;
    EXPECT_EQ(strings, f.strings) << "feature " << f.id;
  }
  // After the last feature no row may be left over. Together with the next line this ties the
  // expected rows to the table's own count.
  EXPECT_EQ(row, 443u);
  EXPECT_EQ(DAL_OPTION_COUNT, 443u);
}

TEST(DalOptionTable, EveryRowIsWellFormed) {
  const DalOptionEntry* table = dalOptionTable();
  // Counts the rows per display-string library; rows without a library are not counted.
  std::map<std::string, int> libraries;
  for (DWORD i = 0; i < DAL_OPTION_COUNT; ++i) {
    const DalOptionEntry& row = table[i];
    EXPECT_TRUE(dalIsOptionValueId(row.value)) << i;
    // Has to be an assertion, since the next line reads the first character.
    ASSERT_NE(row.keyword, nullptr) << i;
    EXPECT_NE(row.keyword[0], 0) << i;
    // A library exactly when there is a string id.
    EXPECT_EQ(row.strings != nullptr, row.string_id != 0) << i;
    if (row.strings) ++libraries[row.strings];
    // The keyword lookup finds this row, or an earlier one of the same feature and keyword.
    const DalOptionEntry* found = dalFindOptionByName(row.id, row.keyword);
    ASSERT_NE(found, nullptr) << i;
    // Both pointers point into the same table, so a lower address means an earlier row.
    EXPECT_LE(found, &row) << i;
    EXPECT_STREQ(found->keyword, row.keyword);
    // A feature may list a keyword twice only if both rows carry the same value id; otherwise the
    // id found by keyword would depend on the row order.
    EXPECT_EQ(found->value, row.value) << i;
  }
  // The size is compared first because indexing the map with a missing name would add that name
  // and change the size.
  EXPECT_EQ(libraries.size(), 3u);
  EXPECT_EQ(libraries["UNIRES.DLL"], 18);
  EXPECT_EQ(libraries["SELF"], 31);
}

// Covers both directions of the lookup. By name the feature and the exact keyword must match; by
// value the feature plays no part and the first row of the table with that id wins.
TEST(DalOptionTable, Lookups) {
  // The last rows are misses: a keyword that only another feature has, different case, a trailing
  // blank, an unknown item, an empty keyword and a null one. Each must give a null row.
  struct ByName {
    DWORD item;
    const char* keyword;
    int value;  // -1: no row
    const char* strings;
    DWORD stringId;
  } byName[] = {
      {249, "HORIZONTAL", 338, "SELF", 2449},
      {240, "A4", 27, "UNIRES.DLL", 10008},
      {242, "Recycled", 50, "XPS_DUMMY", 251},
      {326, "LCT", 781, "XPS_DUMMY", 1203},
      {326, "WideLCT", 782, "XPS_DUMMY", 1202},
      {327, "Inserter", 25, "XPS_DUMMY", 110},
      {236, PSC_FINISHER_MODEL(474, 1300), 474, "XPS_DUMMY", 1300},
      {236, "Finisher255_355", 255, "XPS_DUMMY", 355},
      {242, PSC_ENGINE_MEDIA(1210, 1111), 1210, "XPS_DUMMY", 1111},
      {341, PSC_EMULATION_403, 403, "XPS_DUMMY", 959},
      {341, "PS3", 402, "XPS_DUMMY", 958},
      {240, "DBL_JAPANESE_POSTCARD", 805, "XPS_DUMMY", 610},
      {307, "FeedDirection", 252, nullptr, 0},
      {214, "Installed", 25, "XPS_DUMMY", 110},
      {249, "A4", -1, nullptr, 0},          // another feature's keyword
      {249, "horizontal", -1, nullptr, 0},  // case counts
      {249, "HORIZONTAL ", -1, nullptr, 0},
      {999, "Installed", -1, nullptr, 0},
      {249, "", -1, nullptr, 0},
      {249, nullptr, -1, nullptr, 0},
  };
  for (const ByName& c : byName) {
    const DalOptionEntry* row = dalFindOptionByName(c.item, c.keyword);
    // The null keyword needs a substitute text, because a std::string cannot be built from a null
    // pointer.
    std::string what = std::to_string(c.item) + " " + (c.keyword ? c.keyword : "(null)");
    if (c.value < 0) {
      EXPECT_EQ(row, nullptr) << what;
      continue;
    }
    ASSERT_NE(row, nullptr) << what;
    EXPECT_EQ(row->value, c.value) << what;
    // Also accepts two null pointers, which the row of item 307 needs: it has no library.
    EXPECT_STREQ(row->strings, c.strings) << what;
    EXPECT_EQ(row->string_id, c.stringId) << what;
  }

  // Several ids occur in more than one row, and the first in table order is expected. Id 25 gives
  // feature 206 although others such as 214 have it too, 805 gives the ROTATED postcard and not
  // the plain one found by name above, and 474 gives Finisher474_370 and not the 1300 variant. The
  // row 0x10000 + 25 shows that the whole DWORD is compared and not just its lower 16 bits.
  struct ByValue {
    DWORD value;
    DWORD item;  // 0: no row
    const char* keyword;
    DWORD stringId;
  } byValue[] = {
      {25, 206, "Installed", 110},
      {24, 206, "NotInstalled", 111},
      {805, 240, "DBL_JAPANESE_POSTCARD_ROTATED", 610},
      {474, 236, "Finisher474_370", 370},
      {255, 236, "Finisher255_368", 368},
      {44, 240, "ENV_C6", 614},
      {221, 298, "BackToFront", 1082},
      {309, 243, "BypassTray", 212},
      {1434, 268, "RightGeneric", 444},
      {10, 0, nullptr, 0},
      {1442, 0, nullptr, 0},
      {0, 0, nullptr, 0},
      {0x10000 + 25, 0, nullptr, 0},
  };
  for (const ByValue& c : byValue) {
    const DalOptionEntry* row = dalFindOptionByValue(c.value);
    if (!c.item) {
      EXPECT_EQ(row, nullptr) << c.value;
      continue;
    }
    ASSERT_NE(row, nullptr) << c.value;
    EXPECT_EQ(row->id, c.item) << c.value;
    EXPECT_STREQ(row->keyword, c.keyword) << c.value;
    EXPECT_EQ(row->string_id, c.stringId) << c.value;
  }

  // The range of option value ids the layer accepts.
  EXPECT_FALSE(dalIsOptionValueId(10));
  // The accepted range is 11 to 1441 with both ends included. Being in range does not mean that a
  // table row exists.
  EXPECT_TRUE(dalIsOptionValueId(11));
  EXPECT_TRUE(dalIsOptionValueId(1441));
  EXPECT_FALSE(dalIsOptionValueId(1442));
  EXPECT_FALSE(dalIsOptionValueId(0xFFFF));
}

// Checks how one keyword is turned into each value type: an option id through the table, a text by
// copying, and an error with a trace for the types that cannot hold a keyword.
TEST(DalOptionTable, ConvertOptionKeyword) {
  const DalItemEntry* duplex = dalFindItem(249);
  const DalItemEntry* paper = dalFindItem(240);
  ASSERT_TRUE(duplex && paper);
  // For texts, needed counts the terminator: "LETTER" needs 7 bytes, and with a maximum of 3 it is
  // cut to "LET" and needs 4. A buffer of 6 bytes gives S_FALSE and stays empty, never holding
  // part of the text, while size 0 counts as a size query and gives S_OK. A text is passed on even
  // if the table has no row for it, as "A7" shows.
  struct Case {
    const char* name;
    const DalItemEntry* item;
    const char* keyword;
    DWORD maximum;
    DWORD type;
    DWORD bufferSize;  // bytes offered; 0xFFFFFFFF: no buffer
    HRESULT expected;
    uint64_t value;       // type 32
    uint64_t needed;      // type 64
    const char* copied;   // type 64: the buffer afterwards
  } cases[] = {
      {"option id", duplex, "HORIZONTAL", 128, DAL_TYPE_OPTION, 0, S_OK, 338, 0, nullptr},
      {"option of another feature", duplex, "A4", 128, DAL_TYPE_OPTION, 0, E_FAIL, 0, 0, nullptr},
      {"unknown option", paper, "A7", 128, DAL_TYPE_OPTION, 0, E_FAIL, 0, 0, nullptr},
      {"text without buffer", paper, "LETTER", 128, DAL_TYPE_STRING, 0xFFFFFFFF, S_OK, 0, 7, nullptr},
      {"text, buffer of size 0", paper, "LETTER", 128, DAL_TYPE_STRING, 0, S_OK, 0, 7, ""},
      {"text, short buffer", paper, "LETTER", 128, DAL_TYPE_STRING, 6, S_FALSE, 0, 7, ""},
      {"text, exact buffer", paper, "LETTER", 128, DAL_TYPE_STRING, 7, S_OK, 0, 7, "LETTER"},
      {"text counted up to the maximum", paper, "LETTER", 3, DAL_TYPE_STRING, 16, S_OK, 0, 4, "LET"},
      {"text of an unknown option", paper, "A7", 128, DAL_TYPE_STRING, 16, S_OK, 0, 3, "A7"},
      {"word index", paper, "A4", 128, DAL_TYPE_WORD, 0, E_FAIL, 0, 0, nullptr},
      {"long", paper, "A4", 128, DAL_TYPE_LONG, 0, E_FAIL, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    char buffer[32];
    // Zeroed so that an expected "" proves that nothing was copied.
    std::memset(buffer, 0, sizeof buffer);
    DalValue v{};
    v.type = c.type;
    // A marker that a failed option conversion has to replace with 0.
    v.value = 0xDEAD;
    if (c.type == DAL_TYPE_STRING) {
      // For a text the value field carries the address of the caller's buffer and size its length
      // in bytes. A null address with size 0 asks for the length only.
      v.value = c.bufferSize == 0xFFFFFFFF ? 0 : (uint64_t)(uintptr_t)buffer;
      v.size = c.bufferSize == 0xFFFFFFFF ? 0 : c.bufferSize;
    }
    DiagCapture capture;
    EXPECT_EQ(dalConvertOptionKeyword(c.item, c.keyword, c.maximum, &v), c.expected) << c.name;
    if (c.type == DAL_TYPE_OPTION) {
      EXPECT_EQ(v.value, c.value) << c.name;
    }
    if (c.type == DAL_TYPE_STRING) {
      EXPECT_EQ(v.needed, c.needed) << c.name;
      if (c.copied) {
        EXPECT_STREQ(buffer, c.copied) << c.name;
      }
    }
    // Only the word and long types are refused with this trace. The other cases look for the
    // message with type 4 and must not find it.
    bool traced = c.type != DAL_TYPE_OPTION && c.type != DAL_TYPE_STRING;
    EXPECT_EQ(capture.Contains("ERROR UI: Not support date type(" + std::string(c.type == DAL_TYPE_WORD ? "10" : "4") +
                               ")\r\n"),
              traced)
        << c.name;
  }
}

}  // namespace
