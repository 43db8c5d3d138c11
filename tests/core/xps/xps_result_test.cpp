/*
 * Checks the error log, the code names, the error-action table and the reference drop against
 * fixed answers. The log tests build a TestLog, which initialises a log inside a byte buffer it
 * owns, and mostly read entries back through Messages. For eviction, the bytes of a pointer to a
 * Seen record are copied into the log's callback context, and OnPrint and OnEvict copy them out
 * again to record what they are told.
 */
#include "core/xps/xps_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A log over a buffer of the given size, with optional name function.
struct TestLog {
  // The 0xA5 fill stands in for dirty memory, so a field that XPSErrorLogInit left unset would
  // show up as garbage. The size must be at least 400, or the check below fails.
  explicit TestLog(int32_t size = 1024, bool names = true) : bytes(size, 0xA5) {
    EXPECT_EQ(XPSErrorLogInit(log(), size), 0);
    if (names) XPSErrorLogSetNameFunc(log(), XPSErrorCodeName);
  }
  XPSErrorLog* log() { return reinterpret_cast<XPSErrorLog*>(bytes.data()); }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    XPSErrorLogForEach(log(), [&](const char* m) {
      out.emplace_back(m);
      return true;
    });
    return out;
  }
  alignas(16) std::vector<uint8_t> bytes;
};

TEST(XPSResult, CodeNamesKnownAnswers) {
  struct Row {
    int32_t code;
    const char* name;
  } rows[] = {
      {0, "Warning"},
      {2, "End of data"},
      {11, "RECOVERY_FAILED"},
      {12, "The XPS container is not correct"},
      {16, "Unknown, invalid, or missing XML attribute"},
      {22, "Out of memory"},
      {26, "PrintTicket item in wrong context"},
      {33, "Not found"},
      {35, "Not a valid JPEG image"},
      {36, nullptr},
      {37, "Not a valid PNG image"},
      {40, nullptr},
      {45, "Invalid or NULL parameter to function"},
      {46, nullptr},
      {47, "an empty XML stream was encountered"},
      {48, nullptr},
      {-1, nullptr},
      {49, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    if (r.name) {
      ASSERT_NE(XPSErrorCodeName(r.code), nullptr);
      EXPECT_STREQ(XPSErrorCodeName(r.code), r.name);
    } else {
      EXPECT_EQ(XPSErrorCodeName(r.code), nullptr);
    }
  }
  // Covers codes without a row of their own: 0 to 48 are 49 codes, and the four unnamed ones, 36,
  // 40, 46 and 48, leave 45.
  int named = 0;
  for (int32_t c = 0; c <= 48; ++c) named += XPSErrorCodeName(c) != nullptr;
  EXPECT_EQ(named, 45);
}

// The colon after the bracket appears only when the name function supplied a name. Code 36 has
// none and falls back to the bare number, while code 0 reads Warning even without a name function,
// but then without the colon.
TEST(XPSResult, ReportPrefixForms) {
  struct Row {
    bool names;
    int32_t code;
    const char* expected;
  } rows[] = {
      {true, 22, "(22:Out of memory): msg"},
      {true, 36, "(36) msg"},
      {true, 0, "(0:Warning): msg"},
      {false, 0, "(0:Warning) msg"},
      {false, 22, "(22) msg"},
  };
  for (const Row& r : rows) {
    TestLog t(1024, r.names);
    XPSErrorReport(t.log(), r.code, "xps\\xps_test", 1, "%s", "msg");
    ASSERT_EQ(t.Messages().size(), 1u);
    EXPECT_EQ(t.Messages()[0], r.expected);
  }
}

TEST(XPSResult, PackageTextIsAnArgumentAndIsCut) {
  TestLog t;
  std::string name(1000, 'n');
  XPSErrorReport(t.log(), 22, XPS_HERE, "Out of memory allocating data buffer for %s - flushing stream",
                 name.c_str());
  std::string m = t.Messages().at(0);
  // The cut counts the prefix too: 20 characters of prefix and 41 of fixed text leave room for 238
  // of the 1000 n's, and the text after the name is lost.
  EXPECT_EQ(m.size(), 299u);
  EXPECT_EQ(m.rfind("(22:Out of memory): Out of memory allocating data buffer for nnn", 0), 0u);
  // Conversion characters in a name never reach the formatter.
  XPSErrorReport(t.log(), 0, XPS_HERE, "part %s", "%s%n%d");
  EXPECT_EQ(t.Messages().at(1), "(0:Warning): part %s%n%d");
}

// An entry is a 2-byte length, the text and its NUL, plus a second NUL where the length would be
// odd. Seven characters give 8; eight give 9, padded to 10. The length excludes its own two bytes,
// so the second entry starts at 10, and the zero length at 22 is not counted in usedBytes.
TEST(XPSResult, EntryLengthIsEvenWithOneOrTwoNuls) {
  TestLog t(400, false);
  XPSErrorLogAppend(t.log(), "1234567");
  XPSErrorLogAppend(t.log(), "12345678");
  const uint8_t* area = XPSErrorLogEntries(t.log());
  uint16_t l1, l2, end;
  std::memcpy(&l1, area, 2);
  EXPECT_EQ(l1, 8);
  EXPECT_EQ(area[2 + 7], 0);
  std::memcpy(&l2, area + 10, 2);
  EXPECT_EQ(l2, 10);
  EXPECT_EQ(area[12 + 8], 0);
  EXPECT_EQ(area[12 + 9], 0);
  std::memcpy(&end, area + 22, 2);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(t.log()->usedBytes, 22u);
  EXPECT_EQ(t.log()->heldCount, 2u);
}

struct Seen {
  std::vector<uint32_t> printed, evicted;
  std::vector<std::string> evictedText;
};

void OnPrint(uint32_t seq, void* ctx, const char*) {
  Seen* s;
  std::memcpy(&s, ctx, sizeof s);
  s->printed.push_back(seq);
}

void OnEvict(uint32_t seq, void* ctx, const char* text) {
  Seen* s;
  std::memcpy(&s, ctx, sizeof s);
  s->evicted.push_back(seq);
  s->evictedText.emplace_back(text);
}

TEST(XPSResult, EvictionOldestFirstUntilNeedIsReached) {
  TestLog t(400, false);
  ASSERT_EQ(t.log()->capacity, sizeof(void*) == 8 ? 344u : t.log()->capacity);
  if (sizeof(void*) != 8) GTEST_SKIP() << "capacity figures are those of a 64-bit build";
  Seen seen;
  Seen* p = &seen;
  std::memcpy(t.log()->callbackContext, &p, sizeof p);
  t.log()->printCallback = OnPrint;
  t.log()->evictCallback = OnEvict;
  // Each entry takes 154 bytes: 150 characters, a NUL, a pad byte and the 2-byte length. Two make
  // 308 of the 344 available; the third append evicts both held entries, not just one, and so does
  // the fifth.
  struct Step {
    uint32_t held, evicted, used;
  } after[] = {{1, 0, 154}, {2, 0, 308}, {1, 2, 154}, {2, 2, 308}, {1, 4, 154}};
  for (int i = 0; i < 5; ++i) {
    std::string m(150, static_cast<char>('a' + i));
    XPSErrorLogAppend(t.log(), m.c_str());
    SCOPED_TRACE(i);
    EXPECT_EQ(t.log()->heldCount, after[i].held);
    EXPECT_EQ(t.log()->evictedCount, after[i].evicted);
    EXPECT_EQ(t.log()->usedBytes, after[i].used);
  }
  EXPECT_EQ(seen.evicted, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(seen.evictedText.at(3), std::string(150, 'd'));
  EXPECT_EQ(t.Messages(), (std::vector<std::string>{std::string(150, 'e')}));
  // Reports pass the position in the whole message stream to the print callback.
  XPSErrorReport(t.log(), 0, XPS_HERE, "x");
  // The five appends took positions 0 to 4, so this report is 5. It stands alone because
  // XPSErrorLogAppend does not run the print callback.
  EXPECT_EQ(seen.printed, (std::vector<uint32_t>{5}));
}

TEST(XPSResult, LogInitRefusesSmallBufferUntouched) {
  std::vector<uint8_t> bytes(399, 0x5A);
  EXPECT_EQ(XPSErrorLogInit(reinterpret_cast<XPSErrorLog*>(bytes.data()), 399), 21);
  for (uint8_t b : bytes) ASSERT_EQ(b, 0x5A);
  TestLog t(1024, false);
  EXPECT_EQ(t.log()->capacity, 1024u - sizeof(XPSErrorLog));
  EXPECT_EQ(t.log()->codeName, nullptr);
  // A message longer than the whole area is dropped.
  TestLog small(400, false);
  std::string huge(400, 'h');
  XPSErrorLogAppend(small.log(), huge.c_str());
  EXPECT_EQ(small.log()->heldCount, 0u);
  // The longest report fits the smallest log.
  XPSErrorReport(small.log(), 22, XPS_HERE, "%s", huge.c_str());
  EXPECT_EQ(small.log()->heldCount, 1u);
}

TEST(XPSResult, ErrorActions) {
  XPSErrorActionTable table;
  std::memset(&table, 0xEE, sizeof table);
  // 1568 is 8 contexts by 49 codes by 4 bytes. The rows with context 8 or -1, or code 49 or -1,
  // lie outside that range and get 32.
  EXPECT_EQ(XPSErrorActionTableSize(), 1568);
  XPSErrorActionTableInit(&table);
  struct Row {
    int32_t context, code;
    uint32_t action;
  } rows[] = {
      {4, 33, 0}, {2, 33, 4}, {0, 9, 9}, {7, 9, 9}, {4, 9, 9}, {8, 0, 32}, {0, 49, 32},
      {-1, 0, 32}, {0, -1, 32}, {4, 2, 0}, {4, 26, 0}, {3, 2, 4}, {1, 32, 32}, {5, 0, 0},
      {6, 22, 4}, {7, 48, 4}, {0, 4, 4}, {0, 11, 11}, {0, 12, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.context << "," << r.code);
    EXPECT_EQ(XPSGetErrorAction(&table, r.context, r.code), r.action);
  }
}

TEST(XPSResult, RefDrop) {
  int32_t count = 1;
  EXPECT_EQ(XPSRefDrop(&count), 1);
  EXPECT_EQ(count, 0);
  count = 2;
  EXPECT_EQ(XPSRefDrop(&count), 0);
  EXPECT_EQ(count, 1);
}

}  // namespace
