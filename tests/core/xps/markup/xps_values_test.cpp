// Value parsers of the page elements: the profile-name pool and the Glyphs
// text lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_glyphstring.h"
#include "tests/core/xps/xps_elements_env.h"

namespace {

// The pool sits inside the colour manager, so these tests read cm_.uriPool directly to check its
// used, capacity and buffer fields next to what the calls return.
class URIPoolTest : public XPSElementsTest {
 protected:
  void SetUp() override {
    XPSElementsTest::SetUp();
    // The fixture is built anew for each test and cm_ has no initialiser, so it is cleared before
    // the job points to it and the pool is reset.
    memset(static_cast<void*>(&cm_), 0, sizeof cm_);
    job_.colorManager = &cm_;
    XPSURIPoolReset(&job_);
  }
  void TearDown() override {
    // Freed before the base teardown, the reverse of SetUp, because the call still goes through
    // job_.
    XPSURIPoolFree(&job_);
    XPSElementsTest::TearDown();
  }
  XPSColMgr cm_;
};

TEST_F(URIPoolTest, EqualNamesInAnyLetterCaseAreOneName) {
  // -5 is neither an offset nor the -1 for no name, so a call that forgot to write its result
  // would show.
  int32_t a = -5, b = -5, c = -5;
  ASSERT_EQ(XPSURIPoolIntern(&job_, &ctx_, "/resources/a.icc", &a), 0);
  ASSERT_EQ(XPSURIPoolIntern(&job_, &ctx_, "/Resources/B.icc", &b), 0);
  ASSERT_EQ(XPSURIPoolIntern(&job_, &ctx_, "/Resources/A.ICC", &c), 0);
  EXPECT_EQ(a, 0);
  // Offsets count bytes, closing zeros included: the first name has 16 characters, so the second
  // starts at 17. The third matches the first and adds nothing, which leaves 2 * 16 + 2 = 34 bytes
  // used.
  EXPECT_EQ(b, int32_t(strlen("/resources/a.icc") + 1));
  EXPECT_EQ(c, a);
  EXPECT_STREQ(XPSURIPoolGet(&job_, a), "/resources/a.icc");
  EXPECT_STREQ(XPSURIPoolGet(&job_, b), "/Resources/B.icc");
  EXPECT_EQ(cm_.uriPool.used, int32_t(2 * strlen("/resources/a.icc") + 2));
}

TEST_F(URIPoolTest, EmptyOrMissingTextIsNoName) {
  int32_t offset = 7;
  EXPECT_EQ(XPSURIPoolIntern(&job_, &ctx_, "", &offset), 0);
  EXPECT_EQ(offset, -1);
  offset = 7;
  EXPECT_EQ(XPSURIPoolIntern(&job_, &ctx_, nullptr, &offset), 0);
  EXPECT_EQ(offset, -1);
  EXPECT_EQ(cm_.uriPool.used, 0);
  EXPECT_EQ(cm_.uriPool.buffer, nullptr);
  // With nothing stored even offset 0 is out of range, so a lookup must compare against used and
  // not only reject negatives.
  EXPECT_EQ(XPSURIPoolGet(&job_, 0), nullptr);
  EXPECT_EQ(XPSURIPoolGet(&job_, -1), nullptr);
}

TEST_F(URIPoolTest, GrowsByWholeSteps) {
  const std::string big(3999, 'x');  // 4000 bytes with its zero
  int32_t offset = -1;
  ASSERT_EQ(XPSURIPoolIntern(&job_, &ctx_, big.c_str(), &offset), 0);
  EXPECT_EQ(cm_.uriPool.capacity, 4096);
  EXPECT_EQ(cm_.uriPool.used, 4000);
  const std::string more(200, 'y');
  // 4000 + 201 = 4201 bytes no longer fit in 4096, so a second step is added. Both names are then
  // read back by offset, which must hold even if the buffer has moved.
  ASSERT_EQ(XPSURIPoolIntern(&job_, &ctx_, more.c_str(), &offset), 0);
  EXPECT_EQ(offset, 4000);
  EXPECT_EQ(cm_.uriPool.capacity, 8192);
  EXPECT_EQ(std::string(XPSURIPoolGet(&job_, 4000)), more);
  EXPECT_EQ(std::string(XPSURIPoolGet(&job_, 0)), big);
  EXPECT_EQ(XPSURIPoolGet(&job_, cm_.uriPool.used), nullptr);
  // A name longer than several steps takes them all at once.
  const std::string huge(3 * 4096, 'z');
  // 4201 + 12289 = 16490 bytes are needed. Four steps give 16384, which is too few, so the
  // capacity becomes five steps, 20480.
  ASSERT_EQ(XPSURIPoolIntern(&job_, &ctx_, huge.c_str(), &offset), 0);
  EXPECT_EQ(cm_.uriPool.capacity, 8192 + 3 * 4096);
}

TEST_F(URIPoolTest, OutOfMemoryLeavesThePoolUnchanged) {
  int32_t offset = -1;
  ASSERT_EQ(XPSURIPoolIntern(&job_, &ctx_, "/a.icc", &offset), 0);
  const XPSURIPool before = cm_.uriPool;
  // 0 makes the next allocation fail and -1 turns the failures off again. 5001 more bytes exceed
  // one step, so this name cannot be stored without allocating.
  KeshHeapFailAfter(ctx_.heap, 0);
  const std::string big(5000, 'q');
  EXPECT_EQ(XPSURIPoolIntern(&job_, &ctx_, big.c_str(), &offset), XPS_E_MEMORY);
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_EQ(cm_.uriPool.buffer, before.buffer);
  EXPECT_EQ(cm_.uriPool.capacity, before.capacity);
  EXPECT_EQ(cm_.uriPool.used, before.used);
  EXPECT_STREQ(XPSURIPoolGet(&job_, 0), "/a.icc");
}

// ---------------------------------------------------------------- Glyphs text

struct Rec {
  // A glyph of -1 means that no index was given. The defaults let a table row name only its
  // leading fields.
  int32_t code = 0, glyph = -1, advanceGiven = 0;
  float advance = 0, u = 0, v = 0;
  bool operator==(const Rec&) const = default;
};

// Copies the linked records into plain values for comparison. The list still belongs to the
// caller, and a null list gives an empty vector.
std::vector<Rec> Records(const XPSCharRecord* list) {
  std::vector<Rec> out;
  for (; list; list = list->next)
    out.push_back({list->codePoint, list->glyphIndex, list->advanceGiven, list->advance, list->uOffset, list->vOffset});
  return out;
}

// gtest finds this overload by argument lookup and uses it to print records that differ.
void PrintTo(const Rec& r, std::ostream* os) {
  *os << "{" << r.code << "," << r.glyph << "," << r.advanceGiven << "," << r.advance << "," << r.u << "," << r.v
      << "}";
}

// A null indices or unicode stands for an attribute that is absent, which differs from an empty
// string.
struct GlyphCase {
  const char* indices;
  const char* unicode;
  int32_t result;
  std::vector<Rec> records;
};

class GlyphTextTest : public XPSElementsTest {};

TEST_F(GlyphTextTest, UnicodeStringAndIndices) {
  // An entry reads (characters:glyphs)index,advance,u,v, and empty fields keep their defaults. A
  // record that received an index has code 0. In "(1:3)4" with "ab", 'a' becomes three records,
  // the first with glyph 4 and two with -1, and 'b' follows untouched. In "2,,3,-4" the advance is
  // empty, so advanceGiven stays 0 while the offsets become 3 and -4.
  const GlyphCase cases[] = {
      {nullptr, "{}abc", 0, {{'a', -1}, {'b', -1}, {'c', -1}}},
      {nullptr, "{x", XPS_E_DATA_VALUE, {}},
      {nullptr, "{}{}", 0, {{'{', -1}, {'}', -1}}},  // the escape is taken once
      {nullptr, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0, {{'a', -1}, {0xE9, -1}, {0x20AC, -1}, {0x1F600, -1}}},
      {nullptr, "a\x80", XPS_E_DATA_VALUE, {}},
      {nullptr, "\xC3", XPS_E_DATA_VALUE, {}},       // cut short by the end of the text
      {nullptr, "\xE2\x82(", XPS_E_DATA_VALUE, {}},
      {"(2:1)5", "ab", 0, {{0, 5}}},
      {";;7", nullptr, 0, {{0, -1}, {0, -1}, {0, 7}}},
      {"(1:3)4", "ab", 0, {{0, 4}, {0, -1}, {0, -1}, {'b', -1}}},
      {"1,50;2,,3,-4", "ab", 0, {{0, 1, 1, 50}, {0, 2, 0, 0, 3, -4}}},
      {"1;2;3", "a", 0, {{0, 1}, {0, 2}, {0, 3}}},     // past the end of the list each index adds one
      {";5", "ab", 0, {{'a', -1}, {0, 5}}},
      {"(0:1)", "ab", XPS_E_ATTRIBUTE, {}},
      {"(:1)", "ab", XPS_E_ATTRIBUTE, {}},
      {"(5001:1)", "ab", XPS_E_DATA_VALUE, {}},
      {"(99999999999999999999:1)", "ab", XPS_E_DATA_VALUE, {}},
      {"99999999999", nullptr, 0, {{0, 2147483647}}},
      {"1;;", "a", XPS_END_OF_DATA, {}},                 // an empty entry with no record left
      {nullptr, nullptr, 0, {}},
  };
  for (const GlyphCase& c : cases) {
    SCOPED_TRACE(std::string(c.indices ? c.indices : "(none)") + " / " + (c.unicode ? c.unicode : "(none)"));
    // Starts as a bogus non-null pointer, so the null check after a failure proves that the parser
    // cleared it.
    XPSCharRecord* list = reinterpret_cast<XPSCharRecord*>(1);
    ASSERT_EQ(XPSParseUnicodeString(&ctx_, c.indices, c.unicode, &list), c.result);
    if (c.result != 0) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    EXPECT_EQ(Records(list), c.records);
    // The row without any text yields a null list, so freeing null must answer 0 too.
    EXPECT_EQ(XPSCharListFree(list), 0);
  }
}

// A cluster of two characters to one glyph takes exactly its two
// characters: the third stays its own record.
TEST_F(GlyphTextTest, ClusterOfTwoKeepsTheRest) {
  // In the second row the entry after the cluster lands on the record of 'c', not on that of 'b',
  // which the cluster has used up.
  const GlyphCase cases[] = {
      {"(2:1)5", "abc", 0, {{0, 5}, {'c', -1}}},
      {"(2:1)5;6", "abc", 0, {{0, 5}, {0, 6}}},
      {"(2:1)5", "abcd", 0, {{0, 5}, {'c', -1}, {'d', -1}}},
  };
  for (const GlyphCase& c : cases) {
    SCOPED_TRACE(std::string(c.indices) + " / " + c.unicode);
    XPSCharRecord* list = nullptr;
    ASSERT_EQ(XPSParseUnicodeString(&ctx_, c.indices, c.unicode, &list), c.result);
    EXPECT_EQ(Records(list), c.records);
    EXPECT_EQ(XPSCharListFree(list), 0);
  }
}

TEST_F(GlyphTextTest, UTF8Decoder) {
  const char* text = "A\xC3\xA9\xFF";
  const char* p = text;
  EXPECT_EQ(XPSUTF8Decode(&p), 'A');
  EXPECT_EQ(XPSUTF8Decode(&p), 0xE9);
  EXPECT_EQ(p, text + 3);
  // A bad byte answers -1 and moves on by one byte, so a caller can go on behind it. At the
  // closing zero the answer is 0 and the pointer becomes null.
  EXPECT_EQ(XPSUTF8Decode(&p), -1);
  EXPECT_EQ(p, text + 4);
  EXPECT_EQ(XPSUTF8Decode(&p), 0);
  EXPECT_EQ(p, nullptr);
}

TEST_F(GlyphTextTest, EveryAllocationFailureIsCleanedUp) {
  // Lets n allocations succeed before one fails, so each round breaks the parse at a later point,
  // until n is large enough for it to finish.
  for (long n = 0; n < 12; ++n) {
    KeshHeapFailAfter(ctx_.heap, n);
    XPSCharRecord* list = nullptr;
    int32_t r = XPSParseUnicodeString(&ctx_, "(1:3)4;5;6;7", "abcdef", &list);
    KeshHeapFailAfter(ctx_.heap, -1);
    if (r == 0) {
      // 'a' becomes three records, the indices 5, 6 and 7 take 'b', 'c' and 'd', and 'e' and 'f'
      // stay: 3 + 3 + 2 = 8.
      EXPECT_EQ(Records(list).size(), 8u);
      XPSCharListFree(list);
    } else {
      EXPECT_EQ(r, XPS_E_MEMORY);
      EXPECT_EQ(list, nullptr);
    }
  }
}

}  // namespace
