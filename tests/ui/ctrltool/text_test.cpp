// Display names stripped of their access keys, and the lines of the conflict
// message over the core-driver stand-in.
#include <string>

#include <gtest/gtest.h>

#include "tests/ui/ctrltool/core_fixture.h"
#include "ui/ctrltool/ctu.h"

namespace {

std::u16string Strip(std::u16string name) {
  name.resize(name.size() + 1);  // room for the terminator
  EXPECT_EQ(ctuStripMnemonic(name.data()), 1);
  return std::u16string(name.c_str());
}

TEST(CtuStripMnemonic, Table) {
  struct Case {
    std::u16string in, out;
  } const cases[] = {
      {u"Print on Both Si&des:", u"Print on Both Sides"},
      {u"Paper Size(&P):", u"Paper Size"},
      {u"Output Bin(&O):", u"Output Bin"},
      {u"&Paper Size:", u"Paper Size"},
      {u"A&b&c", u"Ab&c"},                           // only the first "&" goes
      {u"Copies\uFF1A", u"Copies"},                  // a full-width colon
      {u"Copies\uFF1A:", u"Copies\uFF1A"},           // the full-width colon is looked for first
      {u"\u7528\u7D19(&P)\uFF1A", u"\u7528\u7D19"},  // cut at "(&" takes the colon with it
      {u"Ratio: 1:2", u"Ratio: 1:2"},
      {u"Two::", u"Two:"},                           // one final colon
      {u"", u""},
      {u"&", u""},
      {u"(&", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Strip(c.in), c.out) << std::string(c.in.begin(), c.in.end());
  EXPECT_EQ(ctuStripMnemonic(nullptr), 1);
}

// The steps look at the first 128 characters only.
TEST(CtuStripMnemonic, OnlyTheFirst128Characters) {
  std::u16string head(127, u'x');
  EXPECT_EQ(Strip(head + u"&y"), head + u"y");   // "&" at 127 is within
  EXPECT_EQ(Strip(head + u"x&y"), head + u"x&y"); // at 128 it is not
  EXPECT_EQ(Strip(head + u"(&Y)"), head + u"(&Y)");  // "(&" straddles the limit
}

std::u16string Lines(ctu_test::Core& core, DWORD item, const char* option, std::u16string start = u"") {
  WCHAR text[CTU_MESSAGE_CHARS] = {};
  std::copy(start.begin(), start.end(), text);
  ctuAppendConflictLines(core.context(), item, option, text);
  return text;
}

TEST(CtuConflictText, OneLinePerConstrainingPair) {
  ctu_test::Core core;
  core.Select("MediaType", "Labels");
  core.Select("KeshNotAnItem", "On");
  // MediaType's name is keshpanel's "&Media Type:", stripped; its option's the
  // core driver's keyword. A feature the item table does not know gives
  // empty names on both sides.
  EXPECT_EQ(Lines(core, 249, "VERTICAL"), u"\nMedia Type : Labels\n\n : \n");
  EXPECT_EQ(Lines(core, 249, "HORIZONTAL"), u"\nMedia Type : Labels\n");
  EXPECT_EQ(Lines(core, 249, "NONE"), u"");
  core.Select("MediaType", "STANDARD");
  EXPECT_EQ(Lines(core, 249, "VERTICAL"), u"\n : \n");
}

TEST(CtuConflictText, CutAt256Characters) {
  ctu_test::Core core;
  core.Select("MediaType", "Labels");
  std::u16string start(250, u'.');
  std::u16string text = Lines(core, 249, "HORIZONTAL", start);
  EXPECT_EQ(text, start + u"\nMedi");
  EXPECT_EQ(text.size(), size_t(CTU_MESSAGE_CHARS - 1));
}

}  // namespace
