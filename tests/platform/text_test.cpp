/*
 * Checks the conversions between narrow and UTF-16 text, the guess whether bytes are UTF-16, and
 * the small wide-string helpers. The ANSI and OEM code pages both behave as UTF-8 here, so the
 * same samples must survive a round trip through any of the three code page constants. Conversions
 * follow the two-call pattern: ask for the size with no buffer, then convert into exactly that
 * much room.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/sync.h"
#include "platform/text.h"

namespace {

TEST(Text, Utf8AndUtf16RoundTripIncludingSupplementaryCharacters) {
  // The samples cover UTF-8 sequences of one to four bytes, written as escapes so that the
  // encoding of the source does not matter.
  const std::string samples[] = {"", "A4 Letter", "R\xC3\xA9sum\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                 "G-clef \xF0\x9D\x84\x9E and emoji \xF0\x9F\x98\x80"};
  for (const std::string& s : samples) {
    for (UINT cp : {CP_ACP, CP_OEMCP, CP_UTF8}) {
      SCOPED_TRACE(s + " cp " + std::to_string(cp));
      // A length of -1 means up to and including the terminator, so even the empty sample needs 1
      // unit and the result ends in 0.
      int need = MultiByteToWideChar(cp, 0, s.c_str(), -1, nullptr, 0);
      ASSERT_GT(need, 0);
      std::u16string w(size_t(need), u'?');
      ASSERT_EQ(MultiByteToWideChar(cp, 0, s.c_str(), -1, w.data(), need), need);
      EXPECT_EQ(w.back(), 0);
      int back = WideCharToMultiByte(cp, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
      ASSERT_EQ(back, int(s.size()) + 1);
      std::string r(size_t(back), '?');
      ASSERT_EQ(WideCharToMultiByte(cp, 0, w.c_str(), -1, r.data(), back, nullptr, nullptr), back);
      EXPECT_EQ(std::string(r.c_str()), s);
    }
  }
  std::u16string clef = KeshWideFromUtf8("\xF0\x9D\x84\x9E");
  ASSERT_EQ(clef.size(), 2u);
  // U+1D11E less 0x10000 is 0xD11E. Its upper bits, 0x34, are added to 0xD800 and its low ten
  // bits, 0x11E, to 0xDC00.
  EXPECT_EQ(clef[0], 0xD834);
  EXPECT_EQ(clef[1], 0xDD1E);
}

TEST(Text, SmallBuffersAndInvalidInput) {
  WCHAR w[2];
  SetLastError(0);
  // Three units do not fit into two, and the call reports 0 rather than a partial count.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, w, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // With the flag an invalid byte is an error even in a size query; the helper below puts U+FFFD
  // in its place instead.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(KeshWideFromUtf8("a\xFF"), u"a\uFFFD");
  // A high surrogate with no partner also becomes U+FFFD, which is EF BF BD in UTF-8.
  const WCHAR lone[] = {0xD800, u'x', 0};
  EXPECT_EQ(KeshUtf8FromWide(lone), "\xEF\xBF\xBDx");
  char c[2];
  // One character in, but it takes two bytes in UTF-8.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", 1, c, 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, w, 2), 0);  // no other code page here
}

TEST(Text, OemConversions) {
  char oem[32];
  ASSERT_TRUE(CharToOemW(u"Caf\u00E9", oem));
  EXPECT_STREQ(oem, "Caf\xC3\xA9");
  WCHAR w[16] = {};
  ASSERT_TRUE(OemToCharBuffW(oem, w, 16));
  EXPECT_EQ(std::u16string(w), u"Caf\u00E9");
}

TEST(Text, IsTextUnicodeTellsTicketEncodings) {
  const char utf8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket/>";
  std::u16string u16 = u"<?xml version=\"1.0\"?><psf:PrintTicket/>";
  // The little-endian byte order mark; the text after it is copied in the machine's own byte
  // order, so the two agree on little-endian hosts.
  std::string bom = "\xFF\xFE";
  bom.append(reinterpret_cast<const char*>(u16.data()), u16.size() * 2);
  struct Case {
    const void* data;
    int bytes;
    INT tests;
    BOOL expected;
  } cases[] = {
      {bom.data(), int(bom.size()), IS_TEXT_UNICODE_STATISTICS, TRUE},
      {bom.data(), int(bom.size()), IS_TEXT_UNICODE_SIGNATURE, TRUE},
      {u16.data(), int(u16.size() * 2), IS_TEXT_UNICODE_STATISTICS, TRUE},
      {u16.data(), int(u16.size() * 2), IS_TEXT_UNICODE_ASCII16, TRUE},
      {utf8, int(std::strlen(utf8)), IS_TEXT_UNICODE_STATISTICS, FALSE},
      {utf8, int(std::strlen(utf8)), 0xFFFF, FALSE},
      {"a", 1, IS_TEXT_UNICODE_STATISTICS, FALSE},
  };
  for (const Case& c : cases) {
    // The tests argument is passed by address and may be written to, so a copy keeps the table
    // intact for the failure message.
    INT t = c.tests;
    EXPECT_EQ(IsTextUnicode(c.data, c.bytes, &t), c.expected) << c.bytes << " " << c.tests;
  }
  EXPECT_TRUE(IsTextUnicode(bom.data(), int(bom.size()), nullptr));
}

TEST(Text, WideStringHelpers) {
  EXPECT_EQ(lstrlenW(u"abc"), 3);
  EXPECT_EQ(lstrcmpiW(u"KMWSRES.DLL", u"kmwsres.dll"), 0);
  EXPECT_LT(lstrcmpW(u"a", u"b"), 0);
  WCHAR buf[4];
  lstrcpynW(buf, u"abcdef", 4);
  // The count of 4 includes the terminator, which leaves room for three characters.
  EXPECT_EQ(std::u16string(buf), u"abc");
}

}  // namespace
