/*
 * Exercises GetPrivateProfileStringW and GetPrivateProfileIntW against a fixture INI file and
 * against files written on the spot. The helpers String and Int widen plain UTF-8 literals and
 * make the wide call, so the tables stay readable, and String also checks length and terminator
 * each time it is used. The table tests rest on the contents of model.ini, so a change to that
 * fixture has to be matched in their rows. The remaining tests cover small buffers, absent files,
 * folders, encodings and refused arguments.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

std::u16string Fixture() { return KeshWideFromUtf8(KESH_TEST_FIXTURES "/model.ini"); }

// A null defaultValue is passed on as a null pointer, not as an empty text, so callers can test
// both.
std::string String(const char* section, const char* key, const char* defaultValue, DWORD size = 64,
                   const std::u16string& file = Fixture()) {
  std::u16string s = KeshWideFromUtf8(section), k = KeshWideFromUtf8(key);
  std::u16string d = defaultValue ? KeshWideFromUtf8(defaultValue) : u"";
  // Filled with '#' so that, for n below size, the zero checked at buffer[n] can only come from
  // the call.
  std::u16string buffer(size, u'#');
  DWORD n = GetPrivateProfileStringW(s.c_str(), k.c_str(), defaultValue ? d.c_str() : nullptr, buffer.data(), size,
                                     file.c_str());
  EXPECT_EQ(buffer[n], u'\0');
  // No zero may come earlier than n: the returned count is the text's length without its
  // terminator.
  EXPECT_EQ(lstrlenW(buffer.c_str()), int(n));
  return KeshUtf8FromWide(buffer.c_str());
}

// The result is unsigned, so a negative value wraps: -3 comes back as 4294967293, which the tables
// write as UINT(-3).
UINT Int(const char* section, const char* key, INT defaultValue, const std::u16string& file = Fixture()) {
  std::u16string s = KeshWideFromUtf8(section), k = KeshWideFromUtf8(key);
  return GetPrivateProfileIntW(s.c_str(), k.c_str(), defaultValue, file.c_str());
}

// The default stands in only for a key that is not found. A key that is present without digits, or
// with an empty value, answers 0 although the default is 9.
TEST(ProfileFiles, IntegersBySectionAndKeyInAnyCase) {
  struct Case {
    const char* section;
    const char* key;
    INT defaultValue;
    UINT expected;
  } cases[] = {
      {"Common", "memSize", 9, 0x100000},  // hexadecimal
      {"COMMON", "DITCACHE", 9, 42},       // blanks around the value
      {"common", "bgslant", 9, UINT(-3)},  // negative
      {"Common", "machineid", 9, 7},       // stops at the first non-digit
      {"Common", "noDigits", 9, 0},
      {"Common", "empty", 9, 0},
      {"Set16", "xreso", 9, 600},
      {"SET16", "YReso", 9, 600},
      {"set305", "yreso", 9, 150},
      {"Set305", "xreso", 9, 9},       // missing key
      {"Set0", "xreso", -1, UINT(-1)},  // missing section
      {"Common", "hidden", 4, 4},      // commented out
      {"Common", "lateKey", 4, 4},     // only in a repeated section: the first one is read
      {"Set16", "memSize", 4, 4},      // keys belong to their own section
  };
  for (const Case& c : cases)
    EXPECT_EQ(Int(c.section, c.key, c.defaultValue), c.expected) << c.section << "/" << c.key;
}

// The same machineid line that reads as 7 through Int is returned here whole, trailing text
// included. An empty value counts as found and hides the default "x", while a null default acts as
// an empty one.
TEST(ProfileFiles, StringsBySectionAndKeyInAnyCase) {
  struct Case {
    const char* section;
    const char* key;
    const char* defaultValue;
    std::string expected;
  } cases[] = {
      {"Common", "gmFile", "x", "model.gm"},  // the first of repeated sections and keys
      {"common", "PRENDER", "x", "kmwrrender.dll"},
      {"Common", "machineid", "x", "7 ; a comment here belongs to the value"},
      {"Common", "title", "x", "  quoted value  "},
      {"Common", "empty", "x", ""},
      {"Common", "missing", "fallback", "fallback"},
      {"Common", "missing", nullptr, ""},
      {"Nowhere", "gmFile", "  padded  ", "  padded"},  // trailing blanks of a default go
      {"Set305", "gmModelIdP", "", "12"},
  };
  for (const Case& c : cases) EXPECT_EQ(String(c.section, c.key, c.defaultValue), c.expected) << c.section << "/" << c.key;
}

TEST(ProfileFiles, ShortBuffersTruncateAndTerminate) {
  // The size counts the terminator: 5 leaves room for four characters, so "kmwrrender.dll" becomes
  // "kmwr", and 1 leaves room for the zero alone. A default is cut by the same rule.
  EXPECT_EQ(String("Common", "prender", "", 5), "kmwr");
  EXPECT_EQ(String("Common", "prender", "", 1), "");
  EXPECT_EQ(String("Common", "missing", "fallback", 4), "fal");
  WCHAR one[1] = {u'#'};
  // Called directly, as the helper expects a terminator that a zero size has no room for.
  EXPECT_EQ(GetPrivateProfileStringW(u"Common", u"prender", u"", one, 0, Fixture().c_str()), 0u);
  EXPECT_EQ(one[0], u'#');  // a zero size writes nothing
}

TEST(ProfileFiles, MissingFileAnswersDefaults) {
  std::u16string missing = KeshWideFromUtf8(KESH_TEST_FIXTURES "/no-such.ini");
  EXPECT_EQ(Int("Common", "memSize", 77, missing), 77u);
  EXPECT_EQ(String("Common", "gmFile", "dflt", 64, missing), "dflt");
  // The last error belongs to the most recent call, so this check has to follow the string lookup
  // before another lookup is made.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Int("Common", "memSize", 5, u""), 5u);
}

// On POSIX systems a folder can be opened for reading and fails only when read, so this is a
// different path from a file that does not exist.
TEST(ProfileFiles, FolderAnswersDefaults) {
  // A folder in place of the file (a path missing its file name).
  std::u16string folder = KeshWideFromUtf8(KESH_TEST_FIXTURES "/");
  EXPECT_EQ(Int("Common", "memSize", 77, folder), 77u);
  EXPECT_EQ(String("Common", "gmFile", "dflt", 64, folder), "dflt");
}

TEST(ProfileFiles, WindowsPathsAndEncodings) {
  // mkdtemp replaces the X characters in place, which is why this is a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/kesh-ini-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  mkdir((dir + "/3").c_str(), 0755);
  // UTF-16LE with its byte-order mark, CRLF lines, in a file named in other letter case.
  std::u16string text = u"\uFEFF[Common]\r\nname=caf\u00E9\r\nsize=12\r\n";
  {
    // The enclosing block closes the stream, so the bytes are on disk before the lookups below.
    std::ofstream out(dir + "/3/Model.INI", std::ios::binary);
    // Low byte first: U+FEFF is written as FF FE and U+00E9 as E9 00.
    for (char16_t c : text) out.put(char(c & 0xFF)).put(char(c >> 8));
  }
  // UTF-8 with a byte-order mark.
  std::ofstream(dir + "/3/utf8.ini", std::ios::binary) << "\xEF\xBB\xBF[Common]\nname=caf\xC3\xA9\n";
  // Both paths mix slashes with backslashes and differ in letter case from the names on disk, so
  // each lookup has to solve both before it can open the file.
  std::u16string wide = KeshWideFromUtf8(dir + "\\3\\model.ini");
  std::u16string utf8 = KeshWideFromUtf8(dir + "\\3\\UTF8.ini");
  EXPECT_EQ(String("Common", "name", "", 64, wide), "caf\xC3\xA9");
  EXPECT_EQ(Int("Common", "size", 0, wide), 12u);
  EXPECT_EQ(String("common", "NAME", "", 64, utf8), "caf\xC3\xA9");
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ProfileFiles, ListingIsRefused) {
  WCHAR buffer[16] = {u'#'};
  // With section and key both null the call answers 0 and an empty buffer. The default "d" is not
  // copied, and the '#' set above proves that the zero was written.
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, u"d", buffer, 16, Fixture().c_str()), 0u);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetPrivateProfileIntW(u"Common", nullptr, 3, Fixture().c_str()), 3u);
}

}  // namespace
