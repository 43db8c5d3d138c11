// The job attributes handed to the print processor, as one table over two
// settings layers: the shipped one (whose item table has no rows for items
// 71, 90 and 93) and, built with KESH_PT_DOUBLE, the settings double that
// holds every item. Rows that set those three items run over the double only.
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/printproc.h"
#include "tests/driver/dal_fixture.h"
#include "tests/driver/diag_capture.h"
#include "ui/workers.h"
#ifdef KESH_PT_DOUBLE
#include "tests/ui/pt_settings_double.h"
#endif

namespace {

// The record's fields by name, so that a row names what it expects to change.
enum Field { kDuplex, kNupDirection, kNupBorder, kBooklet };
DWORD& FieldOf(ATTRIBUTE_INFO_4& info, Field field) {
  switch (field) {
    case kDuplex: return info.dwDuplexFlags;
    case kNupDirection: return info.dwNupDirection;
    case kNupBorder: return info.dwNupBorderFlags;
    case kBooklet: break;
  }
  return info.dwBookletFlags;
}

struct Row {
  const char* name;
  LONG pdl;
  DWORD level;
  std::vector<std::pair<DWORD, LONG>> items;  // settings beside the PDL kind (72)
  HRESULT result;
  std::optional<std::pair<Field, DWORD>> changed;  // the one field written, if any
  bool nullRecord = false;
};

const Row kRows[] = {
    {"xps kind", 40, 4, {{62, 1}}, E_NOTIMPL, std::nullopt},
    {"xps kind, level 2", 40, 2, {{62, 1}}, E_NOTIMPL, std::nullopt},
    {"kind 20", 20, 4, {{62, 1}}, E_NOTIMPL, std::nullopt},
    {"kind 20, level 3", 20, 3, {}, E_NOTIMPL, std::nullopt},
    {"no kind", 0, 4, {{62, 1}}, E_NOTIMPL, std::nullopt},
    {"kind 50", 50, 4, {{62, 1}}, E_NOTIMPL, std::nullopt},
    {"level 3", 11, 3, {{62, 1}}, S_OK, std::nullopt},
    {"level 1", 11, 1, {{62, 1}}, S_OK, std::nullopt},
    {"null record", 11, 4, {{62, 1}}, E_FAIL, std::nullopt, true},
    {"reverse duplex", 11, 4, {{62, 1}}, S_OK, std::pair{kDuplex, 1u}},
    {"reverse duplex, kind 10", 10, 4, {{62, 1}}, S_OK, std::pair{kDuplex, 1u}},
    {"reverse duplex, kind 30", 30, 4, {{62, 1}}, S_OK, std::pair{kDuplex, 1u}},
    {"reverse duplex, kind 31", 31, 5, {{62, 1}}, S_OK, std::pair{kDuplex, 1u}},
    {"duplex 2 leaves it", 11, 4, {{62, 2}}, S_OK, std::nullopt},
    {"duplex 0 leaves it", 11, 4, {{62, 0}}, S_OK, std::nullopt},
    // Items the shipped table does not hold (settings double only).
    {"right then down", 11, 4, {{71, 0}}, S_OK, std::pair{kNupDirection, 1u}},
    {"down then right", 11, 4, {{71, 1}}, S_OK, std::pair{kNupDirection, 2u}},
    {"left then down", 11, 4, {{71, 2}}, S_OK, std::pair{kNupDirection, 4u}},
    {"down then left", 11, 4, {{71, 3}}, S_OK, std::pair{kNupDirection, 8u}},
    {"direction 4 leaves it", 11, 4, {{71, 4}}, S_OK, std::nullopt},
    {"border on", 11, 4, {{93, 1}}, S_OK, std::pair{kNupBorder, 0u}},
    {"border off", 11, 4, {{93, 0}}, S_OK, std::pair{kNupBorder, 1u}},
    {"booklet right", 11, 4, {{90, 1}}, S_OK, std::pair{kBooklet, 1u}},
    {"booklet left", 11, 4, {{90, 0}}, S_OK, std::pair{kBooklet, 0u}},
    {"booklet right, kind 40", 40, 4, {{90, 1}}, E_NOTIMPL, std::nullopt},
};

class JobAttributes : public ::testing::Test {
 protected:
#ifdef KESH_PT_DOUBLE
  void SetUp() override { pt_double::Reset(); }
  void TearDown() override { pt_double::Reset(); }
  // Items 71, 90 and 93 exist only where a row sets them (missing items
  // would read 0 from the double).
  void Set(const Row& row) {
    pt_double::Reset();
    pt_double::Unsupported() = {71, 90, 93};
    pt_double::SetNumber(f_.Private(), 72, row.pdl);
    for (const auto& [id, value] : row.items) {
      pt_double::Unsupported().erase(id);
      pt_double::SetNumber(f_.Private(), id, value);
    }
  }
  static bool Runs(const Row&) { return true; }
#else
  void Set(const Row& row) {
    ASSERT_EQ(dalSetLongItem(&f_.context, 72, row.pdl), S_OK);
    for (const auto& [id, value] : row.items) ASSERT_EQ(dalSetLongItem(&f_.context, id, value), S_OK);
  }
  static bool Runs(const Row& row) {
    for (const auto& item : row.items)
      if (item.first == 71 || item.first == 90 || item.first == 93) return false;
    return true;
  }
#endif
  DalFixture f_;
};
// The suite's name says which layer ran.
#ifdef KESH_PT_DOUBLE
using JobAttributesOverTheDouble = JobAttributes;
#define KESH_JOB_SUITE JobAttributesOverTheDouble
#else
using JobAttributesShipped = JobAttributes;
#define KESH_JOB_SUITE JobAttributesShipped
#endif

TEST_F(KESH_JOB_SUITE, Table) {
  int ran = 0;
  for (const Row& row : kRows) {
    if (!Runs(row)) continue;
    ++ran;
    Set(row);
    // Every byte distinct from what the function writes.
    ATTRIBUTE_INFO_4 before;
    std::memset(&before, 0x5A, sizeof before);
    ATTRIBUTE_INFO_4 info = before;
    DiagCapture trace;
    HANDLE printer = reinterpret_cast<HANDLE>(0x1234);  // not used
    EXPECT_EQ(pcuQueryJobAttributes(&f_.context, printer, row.level,
                                    row.nullRecord ? nullptr : reinterpret_cast<LPBYTE>(&info)),
              row.result)
        << row.name;
    EXPECT_EQ(trace.Contains("invalid pointer for ATTRIBUTE_INFO_X"), row.nullRecord) << row.name;
    ATTRIBUTE_INFO_4 expected = before;
    if (row.changed) FieldOf(expected, row.changed->first) = row.changed->second;
    EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0) << row.name;
  }
#ifdef KESH_PT_DOUBLE
  EXPECT_EQ(ran, int(std::size(kRows)));
#else
  EXPECT_GT(ran, 10);
#endif
}

#ifdef KESH_PT_DOUBLE
// A read that fails leaves the field, though the item is supported.
TEST_F(KESH_JOB_SUITE, UnsupportedItemsAreNotRead) {
  pt_double::SetNumber(f_.Private(), 72, 11);
  pt_double::SetNumber(f_.Private(), 62, 1);
  pt_double::SetNumber(f_.Private(), 71, 2);
  pt_double::Unsupported() = {62, 71, 90, 93};
  ATTRIBUTE_INFO_4 info;
  std::memset(&info, 0x77, sizeof info);
  ATTRIBUTE_INFO_4 before = info;
  EXPECT_EQ(pcuQueryJobAttributes(&f_.context, nullptr, 4, reinterpret_cast<LPBYTE>(&info)), S_OK);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}
#endif

}  // namespace
