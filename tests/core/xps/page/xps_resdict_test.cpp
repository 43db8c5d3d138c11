// Resource dictionaries: key characters, references, sorted dictionaries, the
// dictionary stack and the x:Key and reference converters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/xps/page/xps_keychars.h"
#include "core/xps/page/xps_resdict.h"
#include "tests/core/xps/xps_markup_fixture.h"
#include "tests/core/xps/xps_markup_support.h"

namespace {

// "(code:name): text", as the log prints a report.
std::string Msg(int32_t code, const std::string& text) {
  // Msg(32, "No DictionaryStack.") gives "(32:", the name of the code, and "): No
  // DictionaryStack.". Several tests compare the complete message list with such strings, so the
  // wording has to match to the letter.
  return "(" + std::to_string(code) + ":" + XPSErrorCodeName(code) + "): " + text;
}

// A keyed resource whose destroy frees its key and itself.
XPSResource* NewResource(PMContext* ctx, const std::string& key, int32_t kind = 2) {
  // Made from the counted heap, so that a reference the dictionary code forgets, or a resource it
  // refuses without releasing, appears in BlocksInUse. The caller starts with one reference.
  auto* r = static_cast<XPSResource*>(CoreHeapAlloc(ctx, sizeof(XPSResource), PM_CLASS_XPS, PM_HERE));
  r->ref.refCount = 1;
  // The key has to go before the block that points to it. The lambda captures nothing, which lets
  // it serve as a plain function pointer.
  r->ref.destroy = [](void* o, void*, void*, void*) {
    auto* res = static_cast<XPSResource*>(o);
    if (res->key) CoreHeapFree(res->key);
    CoreHeapFree(res);
  };
  r->kind = kind;
  r->key = nullptr;
  // An empty string leaves key NULL; this is how the tests make a resource that lacks a key.
  if (!key.empty()) {
    r->key = static_cast<char*>(CoreHeapAlloc(ctx, key.size() + 1, PM_CLASS_XPS, PM_HERE));
    memcpy(r->key, key.c_str(), key.size() + 1);
  }
  return r;
}
// Same resource from a markup environment; tests on a package pass their own context to the other
// overload.
XPSResource* NewResource(XPSMarkupEnv& env, const std::string& key, int32_t kind = 2) {
  return NewResource(&env.ctx, key, kind);
}

// Holds a parser for the length of a block. Tests open an inner brace for it so that its
// destructor has run before they count heap blocks. The dictionary stack is freed first because it
// hangs on the parser.
struct ParserScope {
  XPSParser* parser = nullptr;
  // EXPECT is used because gtest's ASSERT macros return from the function and cannot be used in a
  // constructor.
  explicit ParserScope(XPSMarkupEnv& env) { EXPECT_EQ(XPSParserCreate("page.fpage", &env.job, &XPSDesc_FixedPage, &parser), 0); }
  ~ParserScope() {
    XPSRMDictionaryStackFree(parser);
    XPSParserDestroy(parser);
  }
};

// Both ends of a range count, so 0x41 to 0x5A adds 26. N is deduced from the argument, which must
// be the array itself and not a pointer to it.
template <size_t N>
uint64_t CodePoints(const XPSKeyCharRange (&ranges)[N]) {
  uint64_t n = 0;
  for (const XPSKeyCharRange& r : ranges) n += r.last - r.first + 1;
  return n;
}

// Besides order this demands a gap of at least one code point: a range starting at 0x5B after one
// ending at 0x5A is refused, since the two should be a single row.
template <size_t N>
bool SortedDisjoint(const XPSKeyCharRange (&ranges)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (ranges[i].first > ranges[i].last) return false;
    // Adjacent ranges would have been merged.
    if (i > 0 && ranges[i].first <= ranges[i - 1].last + 1) return false;
  }
  return true;
}

// The row and code point totals catch a lost or altered row anywhere in a table, and the first and
// last rows then help to locate it. A change to the tables has to be matched by new totals here.
TEST(XPSResDict, KeyTablesHaveTheSizesAndRowsOfUnicode41) {
  EXPECT_EQ(std::size(XPSKeyStartRanges), 348u);
  EXPECT_EQ(CodePoints(XPSKeyStartRanges), 91347u);
  EXPECT_EQ(std::size(XPSKeyContinueRanges), 443u);
  EXPECT_EQ(CodePoints(XPSKeyContinueRanges), 92776u);
  EXPECT_TRUE(SortedDisjoint(XPSKeyStartRanges));
  EXPECT_TRUE(SortedDisjoint(XPSKeyContinueRanges));
  const std::vector<std::pair<uint32_t, uint32_t>> startFirst = {
      {0x41, 0x5A}, {0x5F, 0x5F}, {0x61, 0x7A}, {0xAA, 0xAA}, {0xB5, 0xB5},
      {0xBA, 0xBA}, {0xC0, 0xD6}, {0xD8, 0xF6}, {0xF8, 0x241}, {0x250, 0x2AF}};
  // This list is longer at the low end because more characters may follow than may start. 0x250 to
  // 0x2AF begins a key, but the continuation row runs on to 0x2C1, which takes in the modifier
  // letters from 0x2B0.
  const std::vector<std::pair<uint32_t, uint32_t>> contFirst = {
      {0x30, 0x39},   {0x41, 0x5A},   {0x5F, 0x5F},   {0x61, 0x7A},   {0xAA, 0xAA},
      {0xB5, 0xB5},   {0xBA, 0xBA},   {0xC0, 0xD6},   {0xD8, 0xF6},   {0xF8, 0x241},
      {0x250, 0x2C1}, {0x2C6, 0x2D1}, {0x2E0, 0x2E4}, {0x2EE, 0x2EE}};
  for (size_t i = 0; i < startFirst.size(); ++i) {
    EXPECT_EQ(XPSKeyStartRanges[i].first, startFirst[i].first) << i;
    EXPECT_EQ(XPSKeyStartRanges[i].last, startFirst[i].second) << i;
  }
  for (size_t i = 0; i < contFirst.size(); ++i) {
    EXPECT_EQ(XPSKeyContinueRanges[i].first, contFirst[i].first) << i;
    EXPECT_EQ(XPSKeyContinueRanges[i].last, contFirst[i].second) << i;
  }
  const XPSKeyCharRange& s = XPSKeyStartRanges[std::size(XPSKeyStartRanges) - 1];
  EXPECT_EQ(s.first, 0x2F800u);
  EXPECT_EQ(s.last, 0x2FA1Du);
  const XPSKeyCharRange& c1 = XPSKeyContinueRanges[std::size(XPSKeyContinueRanges) - 2];
  const XPSKeyCharRange& c2 = XPSKeyContinueRanges[std::size(XPSKeyContinueRanges) - 1];
  EXPECT_EQ(c1.first, 0x2F800u);
  EXPECT_EQ(c1.last, 0x2FA1Du);
  EXPECT_EQ(c2.first, 0xE0100u);
  EXPECT_EQ(c2.last, 0xE01EFu);
  // The start set lies inside the continuation set.
  for (const XPSKeyCharRange& r : XPSKeyStartRanges) {
    bool inside = false;
    // Looking for one enclosing row is enough. Touching continuation rows are merged, so a start
    // range can never be covered by two of them together.
    for (const XPSKeyCharRange& c : XPSKeyContinueRanges) inside |= c.first <= r.first && r.last <= c.last;
    EXPECT_TRUE(inside) << std::hex << r.first;
  }
}

TEST(XPSResDict, ValidateKey) {
  XPSMarkupEnv env;
  // A length of -1 reads up to the NUL, and any other length is a limit in bytes at which a NUL
  // still ends the key. The first character must be in the start table and the rest in the
  // continuation table. Characters are UTF-8: E4 B8 81 decodes to U+4E01, while the same bytes cut
  // at length 2 are invalid. C1 81 would decode to 0x41 but is refused, because A has to be
  // written in one byte.
  struct Case {
    const char* what;
    const char* text;
    int32_t length;
    int32_t valid;
  } cases[] = {
      {"Latin letters", "Brush", -1, 1},
      {"letters, digits, low lines", "a1_B2_c", -1, 1},
      {"leading low line", "_9", -1, 1},
      {"U+4E01", "\xE4\xB8\x81", -1, 1},
      {"CJK after a letter", "a\xE4\xB8\x81\xE4\xB8\x80", -1, 1},
      {"Hangul syllables", "\xED\x95\x9C\xEA\xB8\x80", -1, 1},
      {"combining acute after the first", "e\xCC\x81", -1, 1},
      {"Lm letter after the first", "a\xCA\xB0", -1, 1},
      {"supplementary ideograph", "\xF0\xA0\x80\x80", -1, 1},
      {"length stops before the hyphen", "ab-", 2, 1},
      {"NUL ends the check", "ab\0-", 4, 1},
      {"U+2071 starts (a letter in 4.1)", "\xE2\x81\xB1", -1, 1},
      {"leading digit", "1a", -1, 0},
      {"hyphen-minus", "a-b", -1, 0},
      {"full stop", "a.b", -1, 0},
      {"colon", "a:b", -1, 0},
      {"blank", "B ", -1, 0},
      {"leading combining mark", "\xCC\x81" "e", -1, 0},
      {"leading Lm letter", "\xCA\xB0" "a", -1, 0},
      {"U+02EC (a symbol in 4.1)", "a\xCB\xAC", -1, 0},
      {"New Tai Lue vowel sign does not start", "\xE1\xA6\xB0", -1, 0},
      {"empty", "", -1, 0},
      {"length 0", "abc", 0, 0},
      {"over-long encoding of A", "\xC1\x81", -1, 0},
      {"truncated sequence", "a\xE4\xB8", -1, 0},
      {"sequence cut by the length", "\xE4\xB8\x81", 2, 0},
      {"lone continuation byte", "\x80", -1, 0},
      {"bad continuation byte", "\xE4\x41\x81", -1, 0},
      {"lead byte F8", "\xF8\x88\x80\x80\x80", -1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(XPSRMValidateKey(nullptr, c.text, c.length), c.valid) << c.what;
  // NULL text is an invalid key, not an error of its own.
  EXPECT_EQ(XPSRMValidateKey(nullptr, nullptr, -1), 0);
}

TEST(XPSResDict, ParseReference) {
  // At least one blank or tab must follow StaticResource, and the closing brace must be the last
  // character. Blanks before the key are skipped, blanks after it belong to it, so "B " comes back
  // with its blank and is left for the key check to refuse. An inner pair of braces is part of the
  // key, and a missing key still counts as a reference, of length 0.
  struct Case {
    const char* text;
    int32_t isReference;
    const char* key;
  } cases[] = {
      {"{StaticResource  B}", 1, "B"},
      {"{StaticResource B }", 1, "B "},
      {"{StaticResource\tKey1}", 1, "Key1"},
      {"{StaticResource {B}}", 1, "{B}"},
      {"{StaticResource }", 1, ""},
      {"{StaticResourceB}", 0, nullptr},
      {"{StaticResource B} x", 0, nullptr},
      {"{StaticResource B", 0, nullptr},
      {"StaticResource B}", 0, nullptr},
      {" {StaticResource B}", 0, nullptr},
      {"#FF000000", 0, nullptr},
  };
  for (const Case& c : cases) {
    // Both outputs start with values no result can have, so the failing cases prove that the
    // function resets them to NULL and 0.
    const char* key = reinterpret_cast<const char*>(1);
    int32_t length = -5;
    EXPECT_EQ(XPSRMParseReference(nullptr, c.text, &key, &length), c.isReference) << c.text;
    if (c.isReference) {
      // The key points into the text and has no NUL of its own; it may be read only together with
      // its length.
      EXPECT_EQ(std::string(key, size_t(length)), c.key) << c.text;
    } else {
      EXPECT_EQ(key, nullptr);
      EXPECT_EQ(length, 0);
    }
  }
  EXPECT_EQ(XPSRMParseReference(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(XPSResDict, InsertKeepsKeysSortedAndTheFirstOfARepeatedKey) {
  XPSMarkupEnv env;
  {
    // The scope closes before the block count at the end, so the dictionary, its entries and the
    // parser must all be gone by then.
    ParserScope p(env);
    ASSERT_EQ(XPSRMIncrementDictionaryStack(p.parser), 0);
    ASSERT_EQ(XPSRMOpenDictionaryLevel(p.parser, 0), 0);
    // Kept in a variable so that the look-up can be compared by address: after the second B
    // arrives, the one found must still be this object.
    XPSResource* first = NewResource(env, "B");
    for (XPSResource* r : {NewResource(env, "c"), first, NewResource(env, "\xE4\xB8\x81"), NewResource(env, "A"),
                           NewResource(env, "Bb"), NewResource(env, "_")})
      ASSERT_EQ(XPSRMAddResource(p.parser, r, 1), 0);
    // A second B is dropped without a message.
    ASSERT_EQ(XPSRMAddResource(p.parser, NewResource(env, "B"), 1), 0);
    EXPECT_TRUE(env.messages.empty()) << env.Joined();
    auto* dict = reinterpret_cast<SimpleDict*>(XPSRMInnermostEntry(p.parser)->dictionary);
    ASSERT_EQ(dict->count, 6u);
    // Six entries fit in the space the dictionary was made with, so insertion has not grown it.
    EXPECT_EQ(dict->capacity, XPS_DICT_INITIAL_CAPACITY);
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < dict->count; ++i) keys.push_back(SimpleDictEntries(dict)[i]->key);
    // Byte order, bytes unsigned: upper case, low line, lower case, then UTF-8.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "B", "Bb", "_", "c", "\xE4\xB8\x81"}));
    XPSResource* found = XPSRMStackFind(p.parser, "B", -1);
    EXPECT_EQ(found, first);
    // A look-up returns a counted reference, so each successful find is paired with a release.
    // Without it the resource would outlive its dictionary.
    XPSRelease(found);
    // A slice finds the entry whose key is exactly the slice.
    found = XPSRMStackFind(p.parser, "Bbx", 2);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->key, "Bb");
    XPSRelease(found);
    EXPECT_EQ(XPSRMStackFind(p.parser, "b", -1), nullptr);
    // Without keepExisting the new definition replaces the old one.
    XPSResource* second = NewResource(env, "B");
    // Replacing releases the old B. Nobody else holds it, so first must not be used from here on.
    ASSERT_EQ(XPSRMAddResource(p.parser, second, 0), 0);
    found = XPSRMStackFind(p.parser, "B", -1);
    EXPECT_EQ(found, second);
    XPSRelease(found);
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(XPSResDict, CapacityGrowsInStepsOfEight) {
  XPSMarkupEnv env;
  {
    ParserScope p(env);
    ASSERT_EQ(XPSRMIncrementDictionaryStack(p.parser), 0);
    ASSERT_EQ(XPSRMOpenDictionaryLevel(p.parser, 0), 0);
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 123; ++i) {
      char key[16];
      // 37 and 123 have no common factor, so the products run through 0 to 122 once each in mixed
      // order: 0, 37, 74, 111, 25 and so on. That makes insertion work in the middle of the array,
      // not just at its end.
      snprintf(key, sizeof key, "k%03d", (i * 37) % 123);
      ASSERT_EQ(XPSRMAddResource(p.parser, NewResource(env, key), 1), 0);
      // Read through the stack entry after each insertion, because growing can replace the
      // dictionary block and an earlier pointer would be stale. Index i holds the capacity after i
      // + 1 insertions.
      capacities.push_back(reinterpret_cast<SimpleDict*>(XPSRMInnermostEntry(p.parser)->dictionary)->capacity);
    }
    EXPECT_EQ(capacities[105], 106u);  // 106 entries
    EXPECT_EQ(capacities[106], 114u);  // the 107th
    EXPECT_EQ(capacities[113], 114u);
    EXPECT_EQ(capacities[114], 122u);  // the 115th
    EXPECT_EQ(capacities[121], 122u);
    EXPECT_EQ(capacities[122], 130u);
    auto* dict = reinterpret_cast<SimpleDict*>(XPSRMInnermostEntry(p.parser)->dictionary);
    // With three digits, byte order and number order agree, so entry i must be key i. This shows
    // that entries kept their places through the moves to larger blocks.
    for (uint32_t i = 0; i < dict->count; ++i) {
      char key[16];
      snprintf(key, sizeof key, "k%03u", i);
      EXPECT_STREQ(SimpleDictEntries(dict)[i]->key, key);
    }
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(XPSResDict, GrowthArithmeticAndLimits) {
  XPSMarkupEnv env;
  ParserScope p(env);
  // Made with no room at all, to see the capacity rule from zero. The dictionary stays empty
  // during the cases, so extra is the number of places needed.
  SimpleDict* dict = XPSRMSimpleDictCreate(&env.ctx, 0);
  ASSERT_NE(dict, nullptr);
  // A count beyond the limit returns NULL and leaves the dictionary usable; the cases below go on
  // with it.
  EXPECT_EQ(XPSRMDictGrow(p.parser, dict, XPS_DICT_MAX_COUNT + 1), nullptr);
  struct Case {
    uint32_t extra;
    uint32_t capacity;
  } cases[] = {{1, 2}, {2, 2}, {3, 10}, {10, 10}, {11, 18}, {107, 114}};
  // Capacities are 2 plus a multiple of 8, rounded up to cover the need. 3 gives 10, 10 still fits
  // in 10, 11 gives 18, and 107 gives 2 + 14 * 8 = 114. The returned pointer replaces the old one
  // because growth may move the block.
  for (const Case& c : cases) {
    dict = XPSRMDictGrow(p.parser, dict, c.extra);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict->capacity, c.capacity) << c.extra;
  }
  // Enough room: the same dictionary.
  EXPECT_EQ(XPSRMDictGrow(p.parser, dict, 50), dict);
  // Held elsewhere too: never moved.
  XPSRefAdd(&dict->head);
  // There is room for 114, so 200 would need a larger block. With a second holder the block may
  // not move, since that holder's pointer would go stale; the answer is NULL and the dictionary
  // stays as it was.
  EXPECT_EQ(XPSRMDictGrow(p.parser, dict, 200), nullptr);
  XPSRelease(&dict->head);
  // An empty array with no room gets two entries on its first insertion.
  SimpleDict* none = XPSRMSimpleDictCreate(&env.ctx, 0);
  int32_t moved = -1;
  // The dictionary is passed by address so that the insertion can store the new block after
  // growing it.
  EXPECT_EQ(XPSRMDictInsert(p.parser, &none, NewResource(env, "a"), 1, &moved), 0);
  EXPECT_EQ(none->capacity, 2u);
  EXPECT_EQ(none->count, 1u);
  // A resource without key is released and refused.
  EXPECT_EQ(XPSRMDictInsert(p.parser, &none, NewResource(env, ""), 1, &moved), XPS_E_INTERNAL);
  EXPECT_EQ(XPSRMDictInsert(p.parser, &none, nullptr, 1, &moved), XPS_E_INTERNAL);
  XPSRelease(&none->head);
  XPSRelease(&dict->head);
}

TEST(XPSResDict, StackLevelsShadowAndUnwind) {
  XPSMarkupEnv env;
  {
    ParserScope p(env);
    XPSParser* parser = p.parser;
    // FixedPage scope with B and P.
    ASSERT_EQ(XPSRMIncrementDictionaryStack(parser), 0);
    ASSERT_EQ(XPSRMOpenDictionaryLevel(parser, 0), 0);
    XPSResource* pageB = NewResource(env, "B");
    ASSERT_EQ(XPSRMAddResource(parser, pageB, 1), 0);
    ASSERT_EQ(XPSRMAddResource(parser, NewResource(env, "P"), 1), 0);
    // A Canvas without resources, then a Canvas with its own B.
    ASSERT_EQ(XPSRMIncrementDictionaryStack(parser), 0);
    ASSERT_EQ(XPSRMIncrementDictionaryStack(parser), 0);
    // levels counts scopes opened beyond the entry's own that have no dictionary. The page's entry
    // starts at 0, and the two Canvas scopes raise it to 2 without adding an entry.
    EXPECT_EQ(XPSRMInnermostEntry(parser)->levels, 2u);
    ASSERT_EQ(XPSRMOpenDictionaryLevel(parser, 0), 0);
    // Opening a dictionary turns the innermost scope into an entry of its own. The page's count
    // falls from 2 to 1, for the outer Canvas, and top moves from 0 to 1.
    EXPECT_EQ(parser->dictionaryStack->top, 1u);
    EXPECT_EQ(XPSDictionaryStackEntries(parser->dictionaryStack)[0].levels, 1u);
    XPSResource* canvasB = NewResource(env, "B");
    ASSERT_EQ(XPSRMAddResource(parser, canvasB, 1), 0);
    XPSResource* f = XPSRMStackFind(parser, "B", -1);
    EXPECT_EQ(f, canvasB);
    XPSRelease(f);
    f = XPSRMStackFind(parser, "P", -1);  // from the enclosing level
    ASSERT_NE(f, nullptr);
    XPSRelease(f);
    // The inner Canvas ends: its level goes, the page's B is found again.
    ASSERT_EQ(XPSRMDecrementDictionaryStack(parser), 0);
    f = XPSRMStackFind(parser, "B", -1);
    EXPECT_EQ(f, pageB);
    XPSRelease(f);
    // Ending the inner Canvas removed its entry. The next decrement just lowers the page's count
    // to 0, and the one after that removes the page's entry and with it the stack.
    EXPECT_EQ(parser->dictionaryStack->top, 0u);
    ASSERT_EQ(XPSRMDecrementDictionaryStack(parser), 0);  // the outer Canvas
    ASSERT_EQ(XPSRMDecrementDictionaryStack(parser), 0);  // the page
    EXPECT_EQ(parser->dictionaryStack, nullptr);
    // One decrement too many is an internal error with a report, not a silent success. Scopes have
    // to be opened and closed in pairs.
    EXPECT_EQ(XPSRMDecrementDictionaryStack(parser), XPS_E_INTERNAL);
    EXPECT_TRUE(env.HasMessage(Msg(32, "No DictionaryStack."))) << env.Joined();
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(XPSResDict, StackChunksOfTwelveThenEight) {
  XPSMarkupEnv env;
  {
    ParserScope p(env);
    XPSParser* parser = p.parser;
    // 30 nested scopes, each with a dictionary of its own defining its depth.
    for (int depth = 0; depth < 30; ++depth) {
      ASSERT_EQ(XPSRMIncrementDictionaryStack(parser), 0);
      ASSERT_EQ(XPSRMOpenDictionaryLevel(parser, 0), 0);
      ASSERT_EQ(XPSRMAddResource(parser, NewResource(env, "d" + std::to_string(depth)), 1), 0);
      // The same key at all depths makes the look-up below prove which level answered, while d0
      // exists just in the outermost one.
      ASSERT_EQ(XPSRMAddResource(parser, NewResource(env, "same"), 1), 0);
    }
    std::vector<uint32_t> chunks;
    // Chunks are linked from the innermost outwards, so the first one made, with 12 places, comes
    // last. top is an index within the current chunk: the 30th entry is the second in the fourth
    // chunk, hence 1.
    for (XPSDictionaryStack* c = parser->dictionaryStack; c; c = c->previous) chunks.push_back(c->capacity);
    EXPECT_EQ(chunks, (std::vector<uint32_t>{8, 8, 8, 12}));
    EXPECT_EQ(parser->dictionaryStack->top, 1u);  // 30 = 12 + 8 + 8 + 2
    for (int depth = 29; depth >= 0; --depth) {
      // d0 lies at the very bottom, so while the stack is deep this search has to cross the chunk
      // borders through previous.
      XPSResource* f = XPSRMStackFind(parser, "d0", -1);
      ASSERT_NE(f, nullptr);
      XPSRelease(f);
      f = XPSRMStackFind(parser, "same", -1);
      ASSERT_NE(f, nullptr);
      // The innermost definition: the one that follows d<depth> in its dictionary.
      XPSDictionaryStackEntry* e = XPSRMInnermostEntry(parser);
      // Each dictionary has two entries sorted by key, and d sorts before s, so "same" is at index
      // 1. Comparing addresses shows that the innermost one was found.
      EXPECT_EQ(f, SimpleDictEntries(reinterpret_cast<SimpleDict*>(e->dictionary))[1]);
      XPSRelease(f);
      // The decrement also has to give back a chunk once its last entry is gone; after the final
      // round the stack pointer itself is NULL.
      ASSERT_EQ(XPSRMDecrementDictionaryStack(parser), 0);
    }
    EXPECT_EQ(parser->dictionaryStack, nullptr);
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(XPSResDict, OpenLevelRefusesASecondDictionaryAndRemoteLevelsRefuseChanges) {
  XPSMarkupEnv env;
  {
    ParserScope p(env);
    XPSParser* parser = p.parser;
    // No scope has been entered yet, so there is no entry to open, add to or search.
    EXPECT_EQ(XPSRMOpenDictionaryLevel(parser, 0), XPS_E_INTERNAL);
    // A refused resource is still taken over: the test keeps no pointer to it, and the block count
    // at the end requires that the function released it.
    EXPECT_EQ(XPSRMAddResource(parser, NewResource(env, "x"), 1), XPS_E_INTERNAL);
    EXPECT_EQ(XPSRMStackFind(parser, "x", -1), nullptr);
    ASSERT_EQ(XPSRMIncrementDictionaryStack(parser), 0);
    ASSERT_EQ(XPSRMOpenDictionaryLevel(parser, 0), 0);
    ASSERT_EQ(XPSRMAddResource(parser, NewResource(env, "x"), 1), 0);
    env.messages.clear();
    EXPECT_EQ(XPSRMOpenDictionaryLevel(parser, 0), XPS_E_LIMIT);
    EXPECT_EQ(env.messages, (std::vector<std::string>{
                                Msg(25, "A Dictionary at this stack level has already been completed.")}));
    // A keyless resource.
    env.messages.clear();
    EXPECT_EQ(XPSRMAddResource(parser, NewResource(env, ""), 1), XPS_E_DATA_VALUE);
    EXPECT_EQ(env.messages, (std::vector<std::string>{Msg(21, "No key associated with resource.")}));
    // A NULL resource counts as nothing to add and succeeds, unlike a resource that merely lacks
    // its key.
    EXPECT_EQ(XPSRMAddResource(parser, nullptr, 1), 0);
    // A Canvas level that came from a Source part.
    ASSERT_EQ(XPSRMIncrementDictionaryStack(parser), 0);
    // The 1 marks the level as coming from another part. Such a dictionary can be shared between
    // levels, so adding to it is refused for the level as a whole.
    ASSERT_EQ(XPSRMOpenDictionaryLevel(parser, 1), 0);
    EXPECT_EQ(XPSRMInnermostEntry(parser)->remote, 1u);
    env.messages.clear();
    EXPECT_EQ(XPSRMAddResource(parser, NewResource(env, "y"), 1), XPS_E_LIMIT);
    EXPECT_EQ(env.messages,
              (std::vector<std::string>{
                  Msg(25, "Cannot alter dictionaries that have been create via remote ResourceDictionary.")}));
    // Bad look-ups.
    env.messages.clear();
    EXPECT_EQ(XPSRMStackFind(parser, nullptr, -1), nullptr);
    EXPECT_EQ(XPSRMStackFind(parser, "", -1), nullptr);
    // NULL and the empty key give the same report, one for each call, so both are refused before a
    // search begins.
    EXPECT_EQ(env.messages, (std::vector<std::string>{Msg(32, "Invalid Paramater."), Msg(32, "Invalid Paramater.")}));
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(XPSResDict, EmptyDictionariesArePassedOver) {
  XPSMarkupEnv env;
  {
    ParserScope p(env);
    XPSParser* parser = p.parser;
    ASSERT_EQ(XPSRMIncrementDictionaryStack(parser), 0);
    ASSERT_EQ(XPSRMOpenDictionaryLevel(parser, 0), 0);
    ASSERT_EQ(XPSRMAddResource(parser, NewResource(env, "B"), 1), 0);
    ASSERT_EQ(XPSRMIncrementDictionaryStack(parser), 0);
    ASSERT_EQ(XPSRMOpenDictionaryLevel(parser, 0), 0);
    XPSResource* empty = XPSRMEmptyDictCreate(&env.ctx);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->kind, XPS_RESOURCE_DICTIONARY);
    EXPECT_EQ(XPSRMDictType(empty), XPS_DICT_EMPTY);
    // Put into the slot by hand, and the entry takes over the reference. Nothing is lost by
    // overwriting, as no resource has been added at this level yet.
    XPSRMInnermostEntry(parser)->dictionary = empty;
    // The search must not stop at the inner level just because a dictionary is there; it finds
    // nothing in the empty one and goes on to the page's B.
    XPSResource* f = XPSRMStackFind(parser, "B", -1);
    ASSERT_NE(f, nullptr);
    XPSRelease(f);
    EXPECT_EQ(XPSRMDictLookup(parser, empty, "B", 1), nullptr);
    // Nothing can be added to an empty dictionary.
    EXPECT_EQ(XPSRMAddResource(parser, NewResource(env, "C"), 1), XPS_E_INTERNAL);
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
  // The placeholder is never destroyed.
  int32_t count = XPSRMPlaceholderDictionary.head.ref.refCount;
  // The count goes one up, back, one below where it began, and up again. Passing through the lower
  // value must not destroy the object, which is static storage and not a heap block.
  XPSRefAdd(&XPSRMPlaceholderDictionary.head);
  XPSRelease(&XPSRMPlaceholderDictionary.head);
  XPSRelease(&XPSRMPlaceholderDictionary.head);
  XPSRefAdd(&XPSRMPlaceholderDictionary.head);
  EXPECT_EQ(XPSRMPlaceholderDictionary.head.ref.refCount, count);
  EXPECT_EQ(XPSRMDictType(&XPSRMPlaceholderDictionary.head), XPS_DICT_EMPTY);
}

TEST(XPSResDict, FindResourceConverter) {
  XPSMarkupEnv env;
  {
    ParserScope p(env);
    XPSParser* parser = p.parser;
    ASSERT_EQ(XPSRMIncrementDictionaryStack(parser), 0);
    ASSERT_EQ(XPSRMOpenDictionaryLevel(parser, 0), 0);
    XPSResource* b = NewResource(env, "B");
    ASSERT_EQ(XPSRMAddResource(parser, b, 1), 0);
    // Three kinds of failure are told apart. Text that is no reference gives XPS_E_DATA_TYPE
    // without a report, which leaves a caller free to read it as something else. A reference with
    // a bad key gives XPS_E_DATA_VALUE, and a good key that no level defines gives
    // XPS_E_UNDEFINED, both with a report.
    struct Case {
      const char* value;
      int32_t result;
      bool found;
      const char* message;
    } cases[] = {
        {"{StaticResource  B}", 0, true, nullptr},
        {"{StaticResource B }", XPS_E_DATA_VALUE, false,
         "Resource reference of the key 'B ' does not meet required criteria."},
        {"{StaticResourceB}", XPS_E_DATA_TYPE, false, nullptr},
        {"{StaticResource B} x", XPS_E_DATA_TYPE, false, nullptr},
        {"#FFFF0000", XPS_E_DATA_TYPE, false, nullptr},
        {"{StaticResource C}", XPS_E_UNDEFINED, false, "No resource keyed by 'C' could be located."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      env.messages.clear();
      // An address that cannot be a resource. The converter has to overwrite it with NULL on
      // failure, or the release of the field below would follow it.
      XPSResource* field = reinterpret_cast<XPSResource*>(8);
      EXPECT_EQ(XPSRMFindResource(parser, c.value, &field), c.result);
      EXPECT_EQ(field, c.found ? b : nullptr);
      if (c.message) {
        EXPECT_EQ(env.messages, (std::vector<std::string>{Msg(c.result, c.message)}));
      } else {
        EXPECT_TRUE(env.messages.empty()) << env.Joined();
      }
      // Works on an empty field as well as a filled one and leaves NULL behind, so a second call
      // on the same field does no harm.
      EXPECT_EQ(XPSRMFreeResourceRef(parser, &field), 0);
      EXPECT_EQ(field, nullptr);
    }
    // Just the dictionary's reference is left, which shows that the successful look-up was paid
    // back by the release of its field.
    EXPECT_EQ(b->ref.refCount, 1);
    EXPECT_EQ(XPSRMFreeResourceRef(parser, nullptr), XPS_E_INTERNAL);
    EXPECT_EQ(XPSFreeResourceKey(parser, nullptr), XPS_E_INTERNAL);
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(XPSResDict, KeyConverterThroughMarkup) {
  // x:Key is accepted on a direct child of a ResourceDictionary and nowhere else. Its place is
  // judged before anything is made of it, so a well-formed key on a Path under a Canvas still
  // fails, with XPS_E_PT_CONTEXT.
  struct Case {
    const char* what;
    const XPSElementDescriptor* root;
    std::string text;
    int32_t result;
    const char* message;
  } cases[] = {
      {"key on a dictionary child", &XPSDesc_ResourceDictionary,
       "<ResourceDictionary " XPS_NS " xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
       "<SolidColorBrush x:Key=\"b_1\" Color=\"#FF000000\"/></ResourceDictionary>",
       0, nullptr},
      {"key outside a dictionary", &XPSDesc_Canvas,
       "<Canvas " XPS_NS " xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
       "<Path x:Key=\"p\"/></Canvas>",
       XPS_E_PT_CONTEXT,
       "Resource Keys are not permitted as attributes outside of elements that are not direct descendants of a "
       "ResourceDictionary element."},
      {"invalid key", &XPSDesc_ResourceDictionary,
       "<ResourceDictionary " XPS_NS " xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
       "<SolidColorBrush x:Key=\"1b\" Color=\"#FF000000\"/></ResourceDictionary>",
       XPS_E_DATA_VALUE, "Resource key '1b' does not meet required criteria."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh environment for each case keeps reports and heap counts from one case out of the
    // next.
    XPSMarkupEnv env;
    CoreRefObject* root = nullptr;
    EXPECT_EQ(env.ParseText(c.root, c.text, "test.xml", std::string::npos, &root), c.result) << env.Joined();
    XPSRelease(root);
    if (c.message) {
      EXPECT_TRUE(env.HasMessage(Msg(c.result, c.message))) << env.Joined();
    }
    EXPECT_EQ(env.BlocksInUse(), 0u);
  }
}


// ---------------------------------------------------------------- element handlers

// A parse stack built by hand, so the handlers can be called as the parser
// calls them: Push opens an element (its record zeroed), Pop closes it.
struct HandParse {
  XPSParser* parser = nullptr;
  HandParse(XPSJob* job, const char* partName = "page.fpage", const XPSElementDescriptor* root = &XPSDesc_FixedPage) {
    EXPECT_EQ(XPSParserCreate(partName, job, root, &parser), 0);
  }
  // The dictionary stack is not freed separately here; destroying the parser also drops levels
  // that a test left open.
  ~HandParse() { XPSParserDestroy(parser); }
  XPSElementRecord* Push(const XPSElementDescriptor* d) {
    // Elements have records of different sizes that begin with the common part, so the size comes
    // from the descriptor. Handlers cast the record to their own type and would write past a block
    // sized for the common part alone.
    size_t size = offsetof(ParseStackEntry, record) + d->attributes->recordSize;
    auto* e = static_cast<ParseStackEntry*>(CoreHeapAlloc(parser->job->memoryContext, size, PM_CLASS_XPS, PM_HERE));
    memset(static_cast<void*>(e), 0, size);
    e->parent = parser->top;
    e->record.descriptor = d;
    parser->top = e;
    return &e->record;
  }
  // Closes the innermost element; what it yielded is returned (one reference).
  CoreRefObject* Pop() {
    // The resource is read before its entry is freed, and its reference passes to the caller, who
    // has to store or release it. The record pointer from Push is dead after this.
    ParseStackEntry* e = parser->top;
    CoreRefObject* resource = e->record.resource;
    parser->top = e->parent;
    CoreHeapFree(e);
    return resource;
  }
  XPSElementRecord* Top() { return &parser->top->record; }
  // A ResourceDictionary element (with a Source when given) under the innermost element.
  int32_t StartDictionary(const char* source = nullptr) {
    Push(&XPSDesc_ResourceDictionary);
    const char* attributes[] = {"Source", source, nullptr};
    // Attributes are name and value pairs ended by NULL. Without a Source the pointer skips the
    // first pair and lands on that NULL, which makes an empty list.
    return XPSResourceDictionaryStart(parser, Top(), source ? attributes : attributes + 2);
  }
  // Ends it and hands what it yields to the enclosing property element.
  int32_t EndDictionary(int32_t status = 0) {
    // The end handler gets the status so far and may change it. When nothing was yielded there is
    // nothing to hand on, and its status is the answer; otherwise the property element's result
    // is.
    status = XPSResourceDictionaryEnd(parser, Top(), status);
    CoreRefObject* dict = Pop();
    if (!dict) return status;
    XPSElementRecord* parent = Top();
    // AddChild takes over the reference, so it is released here just when the enclosing element is
    // neither of the two property elements.
    if (parent->descriptor == &XPSDesc_FixedPage_Resources) return XPSFixedPage_ResourcesAddChild(parser, parent, dict);
    if (parent->descriptor == &XPSDesc_Canvas_Resources) return XPSCanvas_ResourcesAddChild(parser, parent, dict);
    XPSRelease(dict);
    return status;
  }
  // FixedPage or Canvas with its property element open.
  int32_t OpenScope(const XPSElementDescriptor* owner) {
    // The scope has to be entered before the property element starts, because that handler refuses
    // to run without a dictionary stack. The order Push, increment, Push, Start follows the
    // nesting of the markup.
    Push(owner);
    int32_t r = XPSRMIncrementDictionaryStack(parser);
    if (r != 0) return r;
    const char* none[] = {nullptr};
    bool page = owner == &XPSDesc_FixedPage;
    Push(page ? &XPSDesc_FixedPage_Resources : &XPSDesc_Canvas_Resources);
    return page ? XPSFixedPage_ResourcesStart(parser, Top(), none) : XPSCanvas_ResourcesStart(parser, Top(), none);
  }
  // Which end handler to call is read from the descriptor on top, so this may be called just while
  // the property element is innermost.
  int32_t CloseProperty() {
    bool page = Top()->descriptor == &XPSDesc_FixedPage_Resources;
    int32_t r = page ? XPSFixedPage_ResourcesEnd(parser, Top(), 0) : XPSCanvas_ResourcesEnd(parser, Top(), 0);
    XPSRelease(Pop());
    return r;
  }
  int32_t CloseScope() {
    // Leaving the scope drops its dictionary, so pointers obtained from Find for that level are no
    // longer valid unless someone else holds them.
    int32_t r = XPSRMDecrementDictionaryStack(parser);
    XPSRelease(Pop());
    return r;
  }
  // The innermost resource with the key, found as a reference attribute finds it.
  XPSResource* Find(const std::string& key) {
    // Goes through the full reference text, so keys are checked as well as looked up. The result
    // is borrowed: it stays valid while its dictionary holds it. NULL covers a bad key and an
    // unknown one alike.
    XPSResource* found = nullptr;
    std::string value = "{StaticResource " + key + "}";
    if (XPSRMFindResource(parser, value.c_str(), &found) != 0) return nullptr;
    XPSRelease(found);  // still held by its dictionary
    return found;
  }
};

TEST(XPSResDictHandlers, HundredAndSevenChildrenGrowAndAreTrimmed) {
  XPSMarkupEnv env;
  {
    HandParse h(&env.job);
    ASSERT_EQ(h.OpenScope(&XPSDesc_FixedPage), 0);
    ASSERT_EQ(h.StartDictionary(), 0);
    EXPECT_EQ(reinterpret_cast<XPSResourceDictionaryRecord*>(h.Top())->mode, 0u);
    // The parser is marked as being inside a dictionary from Start to End, and the mark must be
    // gone after End.
    EXPECT_EQ(h.parser->inResourceDictionary, 1u);
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 107; ++i) {
      // The reference moves with the call, which is why nothing is released in the loop.
      ASSERT_EQ(XPSResourceDictionaryAddChild(h.parser, h.Top(), &NewResource(env, "k" + std::to_string(i))->ref), 0);
      capacities.push_back(reinterpret_cast<SimpleDict*>(XPSRMInnermostEntry(h.parser)->dictionary)->capacity);
    }
    // 106 children fill the block and the 107th makes it grow by eight places, to 114. Ending the
    // element cuts this back to the 107 in use.
    EXPECT_EQ(capacities[105], 106u);
    EXPECT_EQ(capacities[106], 114u);
    ASSERT_EQ(XPSResourceDictionaryEnd(h.parser, h.Top(), 0), 0);
    EXPECT_EQ(h.parser->inResourceDictionary, 0u);
    auto* dict = reinterpret_cast<SimpleDict*>(h.Top()->resource);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict->dictionaryType, XPS_DICT_SIMPLE);
    EXPECT_EQ(dict->count, 107u);
    EXPECT_EQ(dict->capacity, 107u);
    EXPECT_EQ(XPSRMInnermostEntry(h.parser)->dictionary, nullptr);  // taken out until the parent stores it
    CoreRefObject* yielded = h.Pop();
    // The yielded dictionary goes back into the stack entry it was taken from. Resources are found
    // again from here on, as the look-up of k50 after closing the property element shows.
    ASSERT_EQ(XPSFixedPage_ResourcesAddChild(h.parser, h.Top(), yielded), 0);
    EXPECT_EQ(XPSRMInnermostEntry(h.parser)->dictionary, &reinterpret_cast<SimpleDict*>(yielded)->head);
    ASSERT_EQ(h.CloseProperty(), 0);
    XPSResource* k50 = h.Find("k50");
    ASSERT_NE(k50, nullptr);
    EXPECT_STREQ(k50->key, "k50");
    ASSERT_EQ(h.CloseScope(), 0);
    EXPECT_EQ(h.parser->dictionaryStack, nullptr);
    EXPECT_TRUE(env.messages.empty()) << env.Joined();
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(XPSResDictHandlers, CanvasDictionaryShadowsThePagesUntilTheCanvasEnds) {
  XPSMarkupEnv env;
  {
    HandParse h(&env.job);
    ASSERT_EQ(h.OpenScope(&XPSDesc_FixedPage), 0);
    ASSERT_EQ(h.StartDictionary(), 0);
    XPSResource* pageB = NewResource(env, "B");
    ASSERT_EQ(XPSResourceDictionaryAddChild(h.parser, h.Top(), &pageB->ref), 0);
    // The first definition of a key stays.
    XPSResource* again = NewResource(env, "B");
    // A second reference keeps the object alive after the dictionary drops it, so its count can
    // still be read.
    XPSRefAdd(again);
    ASSERT_EQ(XPSResourceDictionaryAddChild(h.parser, h.Top(), &again->ref), 0);
    EXPECT_EQ(again->ref.refCount, 1);  // dropped by the dictionary
    XPSRelease(again);
    ASSERT_EQ(h.EndDictionary(), 0);
    ASSERT_EQ(h.CloseProperty(), 0);
    EXPECT_EQ(h.Find("B"), pageB);
    // Canvas > Canvas.Resources > ResourceDictionary with its own B.
    ASSERT_EQ(h.OpenScope(&XPSDesc_Canvas), 0);
    ASSERT_EQ(h.StartDictionary(), 0);
    XPSResource* canvasB = NewResource(env, "B");
    ASSERT_EQ(XPSResourceDictionaryAddChild(h.parser, h.Top(), &canvasB->ref), 0);
    // Defined before, in the same dictionary: already visible.
    EXPECT_EQ(h.Find("B"), canvasB);
    ASSERT_EQ(h.EndDictionary(), 0);
    ASSERT_EQ(h.CloseProperty(), 0);
    EXPECT_EQ(h.Find("B"), canvasB);
    ASSERT_EQ(h.CloseScope(), 0);
    // Back at the page's B once the Canvas scope is closed: the inner definition hid it and did
    // not replace it.
    EXPECT_EQ(h.Find("B"), pageB);
    ASSERT_EQ(h.CloseScope(), 0);
    EXPECT_TRUE(env.messages.empty()) << env.Joined();
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(XPSResDictHandlers, AnEmptyInlineDictionaryIsTypeZeroAndPassedOver) {
  XPSMarkupEnv env;
  {
    HandParse h(&env.job);
    ASSERT_EQ(h.OpenScope(&XPSDesc_FixedPage), 0);
    ASSERT_EQ(h.StartDictionary(), 0);
    ASSERT_EQ(XPSResourceDictionaryAddChild(h.parser, h.Top(), &NewResource(env, "B")->ref), 0);
    ASSERT_EQ(h.EndDictionary(), 0);
    ASSERT_EQ(h.CloseProperty(), 0);
    ASSERT_EQ(h.OpenScope(&XPSDesc_Canvas), 0);
    ASSERT_EQ(h.StartDictionary(), 0);
    // End is called directly, without EndDictionary, so that the yielded object can be examined
    // while the record still holds it.
    ASSERT_EQ(XPSResourceDictionaryEnd(h.parser, h.Top(), 0), 0);
    auto* empty = reinterpret_cast<XPSResource*>(h.Top()->resource);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->kind, XPS_RESOURCE_DICTIONARY);
    EXPECT_EQ(XPSRMDictType(empty), XPS_DICT_EMPTY);
    // The comma expression closes the ResourceDictionary first, and Top then gives the
    // Canvas.Resources record that receives the child. The reference Pop returns is the one
    // already in empty.
    ASSERT_EQ(XPSCanvas_ResourcesAddChild(h.parser, (h.Pop(), h.Top()), &empty->ref), 0);
    EXPECT_EQ(XPSRMInnermostEntry(h.parser)->dictionary, empty);
    EXPECT_NE(h.Find("B"), nullptr);
    // Nothing can be added to it.
    EXPECT_NE(XPSRMAddResource(h.parser, NewResource(env, "C"), 1), 0);
    ASSERT_EQ(h.CloseProperty(), 0);
    ASSERT_EQ(h.CloseScope(), 0);
    ASSERT_EQ(h.CloseScope(), 0);
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(XPSResDictHandlers, StructureErrors) {
  XPSMarkupEnv env;
  {
    HandParse h(&env.job);
    // An attribute list with nothing but its end mark.
    const char* none[] = {nullptr};
    // FixedPage.Resources before its FixedPage opened the stack.
    h.Push(&XPSDesc_FixedPage);
    // The scope was not entered, so the property element finds no dictionary stack. Its record is
    // still popped, since the test plays the parser's part.
    h.Push(&XPSDesc_FixedPage_Resources);
    EXPECT_EQ(XPSFixedPage_ResourcesStart(h.parser, h.Top(), none), XPS_E_INTERNAL);
    XPSRelease(h.Pop());
    // Canvas.Resources directly under a FixedPage.
    ASSERT_EQ(XPSRMIncrementDictionaryStack(h.parser), 0);
    // The element on top is a FixedPage, so Canvas.Resources is refused for its parent although a
    // dictionary stack now exists.
    h.Push(&XPSDesc_Canvas_Resources);
    EXPECT_EQ(XPSCanvas_ResourcesStart(h.parser, h.Top(), none), XPS_E_INTERNAL);
    XPSRelease(h.Pop());
    EXPECT_EQ(env.messages,
              (std::vector<std::string>{Msg(32, "No DictionaryStack."), Msg(32, "Invalid Parent Element.")}));
    env.messages.clear();
    h.Push(&XPSDesc_FixedPage_Resources);
    ASSERT_EQ(XPSFixedPage_ResourcesStart(h.parser, h.Top(), none), 0);
    ASSERT_EQ(h.StartDictionary(), 0);
    // Children without key, with a bad key, and a NULL child.
    EXPECT_EQ(XPSResourceDictionaryAddChild(h.parser, h.Top(), &NewResource(env, "")->ref), XPS_E_ATTRIBUTE);
    // The key is checked again when the child is added, as here it did not pass through the x:Key
    // converter. The wording of this report differs from the converter's.
    EXPECT_EQ(XPSResourceDictionaryAddChild(h.parser, h.Top(), &NewResource(env, "1x")->ref), XPS_E_DATA_VALUE);
    EXPECT_EQ(XPSResourceDictionaryAddChild(h.parser, h.Top(), nullptr), XPS_E_INTERNAL);
    EXPECT_EQ(env.messages,
              (std::vector<std::string>{
                  Msg(16, "Required \"Key\" attribute missing from element in resource dictionary."),
                  Msg(21, "Resource Key \"1x\" does not meet required criteria."), Msg(32, "Invalid Paramater.")}));
    env.messages.clear();
    // The refused children have not spoiled the dictionary; it still takes a good one and is
    // completed normally.
    ASSERT_EQ(XPSResourceDictionaryAddChild(h.parser, h.Top(), &NewResource(env, "a")->ref), 0);
    ASSERT_EQ(h.EndDictionary(), 0);
    // A second dictionary for the page, and an object that is no dictionary.
    EXPECT_EQ(XPSFixedPage_ResourcesAddChild(h.parser, h.Top(), &XPSRMEmptyDictCreate(&env.ctx)->ref), XPS_E_LIMIT);
    // Kind 1 is not a dictionary. Like the surplus dictionary before it, the object is released by
    // the handler that refuses it.
    EXPECT_EQ(XPSFixedPage_ResourcesAddChild(h.parser, h.Top(), &NewResource(env, "p", 1)->ref), XPS_E_INTERNAL);
    // A second ResourceDictionary in the same scope.
    EXPECT_EQ(h.StartDictionary(), XPS_E_LIMIT);
    // Start failed, so End is given that status and has to return it unchanged while it clears up.
    // The first dictionary stays in its level until the scope is closed.
    EXPECT_EQ(XPSResourceDictionaryEnd(h.parser, h.Top(), XPS_E_LIMIT), XPS_E_LIMIT);
    XPSRelease(h.Pop());
    EXPECT_EQ(env.messages, (std::vector<std::string>{
                                Msg(25, "Dictionary already exists in this FixedPage."),
                                Msg(32, "Invalid Child Resource."),
                                Msg(25, "A Dictionary at this stack level has already been completed.")}));
    ASSERT_EQ(h.CloseProperty(), 0);
    ASSERT_EQ(h.CloseScope(), 0);
  }
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

// ---------------------------------------------------------------- remote dictionaries

const char kRelNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char kRequired[] = "http://schemas.microsoft.com/xps/2005/06/required-resource";

// The attributes are pasted directly behind the namespace declaration, so a caller's text has to
// begin with a blank, as in " Source=...".
std::string Dict(const std::string& attributes, const std::string& children) {
  return "<ResourceDictionary " XPS_NS
         " xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"" +
         attributes + ">" + children + "</ResourceDictionary>";
}

// A small package in memory, with a page, two dictionary parts and one part of another content
// type. data stands before t, so it is destroyed after it and the bytes given to OpenMemory
// outlive the job. Tests vary the page's relationships, and with them which dictionaries it may
// name.
struct RemoteEnv {
  std::vector<uint8_t> data;
  XPSTestJob t;
  explicit RemoteEnv(const std::string& pageRels, const std::string& page = "<FixedPage/>") {
    std::vector<std::pair<std::string, std::string>> entries = {
        {"[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
         "<Default Extension=\"dict\" ContentType=\"application/vnd.ms-package.xps-resourcedictionary+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
        {"page.fpage", page},
        {"_rels/page.fpage.rels", "<Relationships xmlns=\"" + std::string(kRelNs) + "\">" + pageRels +
                                      "</Relationships>"},
        {"colours.dict", Dict("", "<Path x:Key=\"B\" Name=\"blue\"/><Path x:Key=\"R\" Name=\"red\"/>")},
        {"nested.dict", Dict(" Source=\"colours.dict\"", "")},
        {"other.xml", Dict("", "")},
    };
    // The parts are typed by extension through the Default entries: .dict is a resource
    // dictionary, .xml is not, even though other.xml holds the markup of one.
    data = XPSTestStoredZip(entries);
    EXPECT_EQ(t.OpenMemory(data.data(), data.size()), 0);
    EXPECT_EQ(XPSPartDirectorySetArrivalCallback(t.job.partDirectory, XPSRegisterPart, &t.job), 0);
  }
  ~RemoteEnv() {
    // The job is closed before counting, which also ends the parts and the dictionaries attached
    // to them. Parsers on this job must be gone by then.
    t.Close();
    EXPECT_EQ(KeshHeapBlocksInUse(t.package.heap), 0u);
  }
  // The relationships of page.fpage.
  XPSRelationships* PageRels() {
    XPSPart* page = nullptr;
    EXPECT_EQ(XPSInputDirectoryRequest(t.job.partDirectory, "page.fpage", &page), 0);
    // The relationships belong to the page's part. They are returned without a reference of their
    // own and stay valid after the release because the directory keeps the part.
    EXPECT_EQ(XPSRelationshipsStart(&t.job, page), 0);
    XPSRelationships* rels = page->relationships;
    XPSRelease(page);
    return rels;
  }
  XPSPart* Part(const char* name) {
    XPSPart* part = nullptr;
    EXPECT_EQ(XPSInputDirectoryRequest(t.job.partDirectory, name, &part), 0);
    XPSRelease(part);  // the directory keeps it
    return part;
  }
  size_t TraceCount(const std::string& prefix) {
    size_t n = 0;
    // rfind with position 0 can match only at the start of the line, so this counts the lines
    // beginning with the prefix.
    for (const std::string& line : XPSStubTrace()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  bool Has(const std::string& m) const { return t.package.Logged(m); }
  std::string All() const { return t.package.AllMessages(); }
};

// A second relationship in the same list needs another id, hence the parameter.
std::string Required(const std::string& target, const char* id = "R1") {
  return std::string("<Relationship Type=\"") + kRequired + "\" Target=\"" + target + "\" Id=\"" + id + "\"/>";
}

TEST(XPSResDictRemote, ASourceIsParsedOnceAndKeptOnItsPart) {
  RemoteEnv env(Required("/colours.dict"));
  XPSRelationships* rels = env.PageRels();
  ASSERT_NE(rels, nullptr);
  {
    HandParse h(&env.t.job);
    // The start handler looks up the Source among these relationships; a dictionary the page does
    // not declare as a required resource is refused.
    h.parser->userContext = rels;
    ASSERT_EQ(h.OpenScope(&XPSDesc_FixedPage), 0);
    ASSERT_EQ(h.StartDictionary("colours.dict"), 0) << env.All();
    // colours.dict has two Paths, so two ends mean it was parsed exactly once. The count is taken
    // again after the second use.
    EXPECT_EQ(env.TraceCount("XPSPathEnd"), 2u);
    XPSResource* remote = XPSRMInnermostEntry(h.parser)->dictionary;
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->kind, XPS_RESOURCE_DICTIONARY);
    EXPECT_EQ(XPSRMInnermostEntry(h.parser)->remote, 1u);
    XPSPart* part = env.Part("colours.dict");
    // The parsed dictionary is kept on its part, and that is where the next reference to the same
    // Source finds it.
    EXPECT_EQ(part->attached, &remote->ref);
    // Children of a ResourceDictionary that has a Source.
    EXPECT_EQ(XPSResourceDictionaryAddChild(h.parser, h.Top(), &NewResource(&env.t.package.ctx, "x")->ref), XPS_E_LIMIT);
    EXPECT_TRUE(env.Has(Msg(25, "Cannot alter dictionaries that have been create via remote ResourceDictionary.")))
        << env.All();
    ASSERT_EQ(h.EndDictionary(), 0);
    EXPECT_EQ(XPSRMInnermostEntry(h.parser)->dictionary, remote);
    ASSERT_EQ(h.CloseProperty(), 0);
    // The same Source in a Canvas: not parsed again, the same dictionary.
    ASSERT_EQ(h.OpenScope(&XPSDesc_Canvas), 0);
    // A different scope with the same Source gets the same object with one more reference, and the
    // Path count stays at 2.
    ASSERT_EQ(h.StartDictionary("colours.dict"), 0) << env.All();
    EXPECT_EQ(env.TraceCount("XPSPathEnd"), 2u);
    EXPECT_EQ(XPSRMInnermostEntry(h.parser)->dictionary, remote);
    EXPECT_EQ(remote->ref.refCount, 3);  // the part, the page level, the Canvas level
    ASSERT_EQ(h.EndDictionary(), 0);
    ASSERT_EQ(h.CloseProperty(), 0);
    ASSERT_EQ(h.CloseScope(), 0);
    ASSERT_EQ(h.CloseScope(), 0);
    // Both levels have given up their references. The one left is the part's, and it is freed when
    // the job is closed.
    EXPECT_EQ(remote->ref.refCount, 1);
  }
}

TEST(XPSResDictRemote, FailuresOfASource) {
  // The Source must be declared by the page, exist, have the dictionary content type, not be in
  // the middle of its own parse and not name a Source itself. In the second case colours.dict is
  // in the package, but the page declares other.dict, so it is refused all the same. An empty
  // message means that the report is not compared.
  struct Case {
    const char* what;
    std::string rels;
    const char* source;
    bool recursive;
    int32_t result;
    std::string message;
  } cases[] = {
      {"Source inside a remote part", Required("/nested.dict") + Required("/colours.dict", "R2"), "nested.dict", false,
       XPS_E_CONTAINER, Msg(12, "Remote Dictionary 'nested.dict' references other Remote Dictionary 'colours.dict'")},
      {"no RequiredResource relationship", Required("/other.dict"), "colours.dict", false, XPS_NOT_FOUND,
       Msg(33, "Remote Dictionary \"colours.dict\" missing required resource relationship in "
               "\"_rels/page.fpage.rels\"")},
      {"part being parsed", Required("/colours.dict"), "colours.dict", true, XPS_E_LIMIT,
       Msg(25, "Remote Dictionary 'colours.dict' is being recursively invoked.")},
      {"missing part", Required("/missing.dict"), "missing.dict", false, XPS_NOT_FOUND,
       Msg(33, "Could not open 'missing.dict' for remote ResourceDictionary parsing.")},
      {"wrong content type", Required("/other.xml"), "other.xml", false, XPS_E_CONTAINER, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoteEnv env(c.rels);
    XPSRelationships* rels = env.PageRels();
    ASSERT_NE(rels, nullptr);
    XPSPart* part = nullptr;
    if (c.recursive) {
      part = env.Part(c.source);
      // The placeholder attached to a part says that its parse is under way. Setting it by hand
      // imitates a part that reaches itself again, without a package that does so.
      part->attached = XPSRefAdd(&XPSRMPlaceholderDictionary.head.ref);
    }
    {
      HandParse h(&env.t.job);
      h.parser->userContext = rels;
      ASSERT_EQ(h.OpenScope(&XPSDesc_FixedPage), 0);
      int32_t r = h.StartDictionary(c.source);
      EXPECT_EQ(r, c.result) << env.All();
      if (!c.message.empty()) {
        EXPECT_TRUE(env.Has(c.message)) << env.All();
      }
      // A failed start must leave the slot NULL, so no half-built dictionary can be found by a
      // later reference.
      EXPECT_EQ(XPSRMInnermostEntry(h.parser)->dictionary, nullptr);
      EXPECT_EQ(h.EndDictionary(r), r);
      ASSERT_EQ(h.CloseProperty(), 0);
      ASSERT_EQ(h.CloseScope(), 0);
    }
    if (part) {
      // The refused call must not have replaced or removed the mark, which belongs to the parse
      // that set it.
      EXPECT_EQ(part->attached, &XPSRMPlaceholderDictionary.head.ref);
      // The test attached the placeholder, so it takes it off again before the part is closed.
      XPSRelease(part->attached);
      part->attached = nullptr;
    }
  }
}

}  // namespace
// ---------------------------------------------------------------- through the markup parser

namespace {

// Begins with a blank because it is pasted directly after another attribute.
const char kKeyNs[] = " xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"";

// A Canvas root (the stubbed Canvas opens and closes its dictionary scope)
// whose stubbed Paths yield keyed drawables.
struct MarkupCase {
  const char* what;
  std::string body;
  int32_t result;
  const char* message;
};

// Wraps each body in the root element, parses it in a fresh environment and compares the result,
// the report if one is given, and the heap. An unknown root name falls back to Canvas.
void RunCanvasCases(const std::vector<MarkupCase>& cases, const char* rootName = "Canvas") {
  const XPSElementDescriptor* rootDesc = XPSTestRootByName(rootName);
  if (!rootDesc) rootDesc = &XPSDesc_Canvas;
  for (const MarkupCase& c : cases) {
    SCOPED_TRACE(c.what);
    XPSMarkupEnv env;
    // The stub's state is shared by the whole program, so it is reset before a case and again
    // after it. Otherwise yieldDrawables would carry over into other tests.
    XPSStubDrawing() = XPSStubDrawingState{};
    XPSStubDrawing().yieldDrawables = true;
    CoreRefObject* root = nullptr;
    std::string extra = rootDesc == &XPSDesc_FixedPage ? " Width=\"10\" Height=\"10\"" : "";
    std::string text = std::string("<") + rootDesc->name + extra + " " XPS_NS + kKeyNs + ">" + c.body + "</" +
                       rootDesc->name + ">";
    EXPECT_EQ(env.ParseText(rootDesc, text, "page.fpage", std::string::npos, &root), c.result)
        << env.Joined();
    // On success the caller owns the root element's resource; it has to go before the blocks are
    // counted.
    XPSRelease(root);
    if (c.message) {
      EXPECT_TRUE(env.HasMessage(Msg(c.result, c.message))) << env.Joined();
    }
    XPSStubDrawing() = XPSStubDrawingState{};
    EXPECT_EQ(env.BlocksInUse(), 0u);
  }
}

std::string Resources(const std::string& children) {
  return "<Canvas.Resources><ResourceDictionary>" + children + "</ResourceDictionary></Canvas.Resources>";
}
std::string Keyed(const std::string& key) { return "<Path x:Key=\"" + key + "\"/>"; }
// OpacityMask is used merely as an attribute that takes a resource reference; the look-up happens
// when the Path is parsed.
std::string Uses(const std::string& key) { return "<Path OpacityMask=\"{StaticResource " + key + "}\"/>"; }

}  // namespace

TEST(XPSResDictMarkup, ScopesAndReferences) {
  // Resources are visible from their definition to the end of their Canvas, nested ones included,
  // and gone for a sibling that follows. Two dictionaries in one property element give
  // XPS_E_XML_TAG here and not the XPS_E_LIMIT the handlers give when called by hand.
  RunCanvasCases({
      {"a reference to a resource of the Canvas", Resources(Keyed("B")) + Uses("B"), 0, nullptr},
      {"two blanks before the key", Resources(Keyed("B")) + "<Path OpacityMask=\"{StaticResource  B}\"/>", 0,
       nullptr},
      {"a blank after the key", Resources(Keyed("B")) + "<Path OpacityMask=\"{StaticResource B }\"/>",
       XPS_E_DATA_VALUE, "Resource reference of the key 'B ' does not meet required criteria."},
      {"no blank after StaticResource", Resources(Keyed("B")) + "<Path OpacityMask=\"{StaticResourceB}\"/>",
       XPS_E_DATA_TYPE, nullptr},
      {"text after the brace", Resources(Keyed("B")) + "<Path OpacityMask=\"{StaticResource B} x\"/>",
       XPS_E_DATA_TYPE, nullptr},
      {"the enclosing Canvas's resource", Resources(Keyed("B")) + "<Canvas>" + Resources(Keyed("C")) + Uses("B") +
                                              Uses("C") + "</Canvas>",
       0, nullptr},
      {"a Canvas's resource after it ended", Resources(Keyed("B")) + "<Canvas>" + Resources(Keyed("C")) +
                                                 "</Canvas>" + Uses("C"),
       XPS_E_UNDEFINED, "No resource keyed by 'C' could be located."},
      {"a repeated key", Resources(Keyed("B") + Keyed("B")) + Uses("B"), 0, nullptr},
      {"an empty dictionary is passed over", Resources(Keyed("B")) + "<Canvas>" + Resources("") + Uses("B") +
                                                 "</Canvas>",
       0, nullptr},
      {"a child without key", Resources("<Path/>"), XPS_E_ATTRIBUTE,
       "Required \"Key\" attribute missing from element in resource dictionary."},
      {"a key outside a dictionary", "<Path x:Key=\"B\"/>", XPS_E_PT_CONTEXT,
       "Resource Keys are not permitted as attributes outside of elements that are not direct descendants of a "
       "ResourceDictionary element."},
      {"two dictionaries in one Canvas.Resources",
       "<Canvas.Resources><ResourceDictionary/><ResourceDictionary/></Canvas.Resources>", XPS_E_XML_TAG, nullptr},
  });
}

TEST(XPSResDictMarkup, FixedPageScopes) {
  auto page = [](const std::string& children) {
    return "<FixedPage.Resources><ResourceDictionary>" + children + "</ResourceDictionary></FixedPage.Resources>";
  };
  // B is used inside the Canvas and once more after it, so the page's definition has to survive
  // being hidden. An empty page dictionary behaves like none: the search passes it and ends in
  // XPS_E_UNDEFINED.
  RunCanvasCases(
      {
          {"a Canvas's B shadows the page's B, which is found again after it",
           page(Keyed("B") + Keyed("P")) + "<Canvas>" + Resources(Keyed("B")) + Uses("B") + Uses("P") + "</Canvas>" +
               Uses("B") + Uses("P"),
           0, nullptr},
          {"two dictionaries in FixedPage.Resources",
           "<FixedPage.Resources><ResourceDictionary/><ResourceDictionary/></FixedPage.Resources>", XPS_E_XML_TAG,
           nullptr},
          {"an empty page dictionary", page("") + Uses("B"), XPS_E_UNDEFINED,
           "No resource keyed by 'B' could be located."},
      },
      "FixedPage");
}

TEST(XPSResDictMarkup, ReferencesFindTheInnermostFirstDefinition) {
  // The colours are labels and not real values. They are what tells several definitions of B apart
  // in the list of things found.
  auto brush = [](const char* key, const char* colour) {
    return std::string("<SolidColorBrush x:Key=\"") + key + "\" Color=\"" + colour + "\"/>";
  };
  auto fill = [](const char* key) { return std::string("<Path Fill=\"{StaticResource ") + key + "}\"/>"; };
  XPSMarkupEnv env;
  XPSStubDrawing() = XPSStubDrawingState{};
  XPSStubDrawing().yieldDrawables = true;
  std::string text = std::string("<FixedPage Width=\"10\" Height=\"10\" " XPS_NS) + kKeyNs + ">" +
                     "<FixedPage.Resources><ResourceDictionary>" + brush("B", "#page") + brush("B", "#second") +
                     brush("P", "#p") + "</ResourceDictionary></FixedPage.Resources>" + fill("B") + "<Canvas>" +
                     Resources(brush("B", "#canvas")) + fill("B") + fill("P") + "</Canvas>" + fill("B") +
                     "</FixedPage>";
  EXPECT_EQ(env.ParseText(&XPSDesc_FixedPage, text), 0) << env.Joined();
  // The list follows the order of the Paths: B on the page, B and P inside the Canvas, B after it.
  // #second never appears because the first B of a dictionary stays, and P is reached through the
  // Canvas's own dictionary, which lacks it.
  EXPECT_EQ(XPSStubDrawing().found,
            (std::vector<std::string>{"{StaticResource B} -> B #page", "{StaticResource B} -> B #canvas",
                                      "{StaticResource P} -> P #p", "{StaticResource B} -> B #page"}));
  XPSStubDrawing() = XPSStubDrawingState{};
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

TEST(XPSResDictMarkup, HundredAndSevenKeyedChildren) {
  std::string children;
  for (int i = 0; i < 107; ++i) children += Keyed("k" + std::to_string(i));
  // The keys sort as text, so k106 comes before k11 and not last. The three look-ups therefore hit
  // different places in the sorted array after it has grown and been trimmed.
  RunCanvasCases({{"107 children", Resources(children) + Uses("k0") + Uses("k106") + Uses("k53"), 0, nullptr}});
}

TEST(XPSResDictMarkup, RemoteDictionariesThroughTheParser) {
  const std::string canvas = std::string("<Canvas " XPS_NS) + kKeyNs + ">";
  // pathEnds adds the page's own Paths to the two in colours.dict. The first page uses three, and
  // 3 + 2 = 5 shows that the dictionary named twice was parsed once; a second parse would give 7.
  // With nested.dict the count is 0, as the inner Source is refused before its part is parsed.
  struct Case {
    const char* what;
    std::string page;
    int32_t result;
    size_t pathEnds;  // the page's Paths and each parse of colours.dict's two
    const char* message;
  } cases[] = {
      {"two references, one parse",
       canvas + "<Canvas.Resources><ResourceDictionary Source=\"colours.dict\"/></Canvas.Resources>" + Uses("B") +
           "<Canvas><Canvas.Resources><ResourceDictionary Source=\"colours.dict\"/></Canvas.Resources>" + Uses("R") +
           Uses("B") + "</Canvas></Canvas>",
       0, 5, nullptr},
      {"a key the remote part lacks",
       canvas + "<Canvas.Resources><ResourceDictionary Source=\"colours.dict\"/></Canvas.Resources>" + Uses("G") +
           "</Canvas>",
       XPS_E_UNDEFINED, 3, "No resource keyed by 'G' could be located."},
      {"children beside a Source",
       canvas + "<Canvas.Resources><ResourceDictionary Source=\"colours.dict\">" + Keyed("x") +
           "</ResourceDictionary></Canvas.Resources></Canvas>",
       XPS_E_LIMIT, 3, "Cannot alter dictionaries that have been create via remote ResourceDictionary."},
      {"a Source inside a remote part",
       canvas + "<Canvas.Resources><ResourceDictionary Source=\"nested.dict\"/></Canvas.Resources></Canvas>",
       XPS_E_CONTAINER, 0, "Remote Dictionary 'nested.dict' references other Remote Dictionary 'colours.dict'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoteEnv env(Required("/colours.dict") + Required("/nested.dict", "R2"), c.page);
    XPSStubDrawing() = XPSStubDrawingState{};
    XPSStubDrawing().yieldDrawables = true;
    // The page's relationships are loaded first and passed to XPSParse, where a Source is checked
    // against them.
    XPSRelationships* rels = env.PageRels();
    XPSPart* page = nullptr;
    ASSERT_EQ(XPSInputDirectoryRequest(env.t.job.partDirectory, "page.fpage", &page), 0);
    CoreRefObject* root = nullptr;
    EXPECT_EQ(XPSParse(page, &env.t.job, &XPSDesc_Canvas, rels, &root), c.result) << env.All();
    XPSRelease(root);
    EXPECT_EQ(env.TraceCount("XPSPathEnd"), c.pathEnds) << env.All();
    if (c.message) {
      EXPECT_TRUE(env.Has(Msg(c.result, c.message))) << env.All();
    }
    XPSStubDrawing() = XPSStubDrawingState{};
  }
}

TEST(XPSResDictMarkup, AnAbandonedParseLeavesNoLevels) {
  XPSMarkupEnv env;
  XPSStubDrawing() = XPSStubDrawingState{};
  XPSStubDrawing().yieldDrawables = true;
  XPSParser* parser = nullptr;
  ASSERT_EQ(XPSParserCreate("page.fpage", &env.job, &XPSDesc_Canvas, &parser), 0);
  // Stops inside the dictionary of a nested Canvas: no end handler runs.
  std::string text = std::string("<Canvas " XPS_NS) + kKeyNs + ">" + Resources(Keyed("A")) + "<Canvas>" +
                     "<Canvas.Resources><ResourceDictionary>" + Keyed("B");
  ASSERT_EQ(XPSParseBuffer(parser, text.data(), int32_t(text.size()), 0), 0) << env.Joined();
  // Both Canvas scopes are still open: the outer one with its finished dictionary, the inner one
  // with B in a dictionary that was never completed.
  ASSERT_NE(parser->dictionaryStack, nullptr);
  // With no end handlers left to run, the parser has to release the open elements, both levels and
  // their resources by itself. The block count is what proves it.
  XPSParserDestroy(parser);
  XPSStubDrawing() = XPSStubDrawingState{};
  EXPECT_EQ(env.BlocksInUse(), 0u);
}
