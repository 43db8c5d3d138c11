// Driver utilities: bounded strings, multi-sz lists, the item list, the OS
// version check, the flag file and the trace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/itemlist.h"
#include "driver/utl.h"
#include "platform/text.h"
#include "platform/version.h"
#include "tests/driver/diag_capture.h"

namespace fs = std::filesystem;

TEST(UtlStrings, BoundedFormattingAndLengths) {
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  // Eight bytes hold seven characters and the terminator. Output that does not fit is dropped
  // whole: the result is 0 and the buffer becomes an empty string, not "0123456".
  EXPECT_EQ(utlSprintfA(buffer, 8, "%s", "0123456789"), 0);
  EXPECT_STREQ(buffer, "");
  // Eleven bytes are the exact fit for ten characters and the terminator.
  EXPECT_EQ(utlSprintfA(buffer, 11, "%s", "0123456789"), 10);
  EXPECT_STREQ(buffer, "0123456789");
  EXPECT_EQ(utlSprintfA(buffer, 0, "%d", 1), 0);
  // A size of 0 or one above 0x7FFFFFFF is refused with 0.
  EXPECT_EQ(utlSprintfA(buffer, 0x80000000u, "%d", 1), 0);

  WCHAR wide[16];
  // The result counts WCHAR units without the terminator: x, the accented letter, the equals sign,
  // 4 and 2 make five.
  EXPECT_EQ(utlSprintfW(wide, 16, u"%s=%d", u"x\u00e9", 42), 5);
  EXPECT_EQ(std::u16string(wide), u"x\u00e9=42");
  EXPECT_EQ(utlSprintfW(wide, 3, u"%d", 1234), 0);
  EXPECT_EQ(wide[0], 0);

  // The maximum includes the terminator. Eight letters need a maximum of 9; with 8 no terminator
  // is in reach and the length is 0, the same as for an empty string.
  EXPECT_EQ(utlStrLenA("abcdefgh", 8), 0u);
  EXPECT_EQ(utlStrLenA("abcdefgh", 9), 8u);
  EXPECT_EQ(utlStrLenA(nullptr, 9), 0u);
  EXPECT_EQ(utlStrLenW(u"abc", 4), 3u);
  EXPECT_EQ(utlStrLenW(u"abc", 3), 0u);
  EXPECT_STREQ(utlStrStrA("PageMediaSize", 20, "Media"), "MediaSize");
  EXPECT_EQ(utlStrStrA("", 20, "x"), nullptr);
  EXPECT_EQ(utlStrStrA("abc", 3, "b"), nullptr);  // no terminator within the maximum
}

TEST(UtlMultiSz, KnownAnswers) {
  const char list[] = "A4\0Letter\0";  // both entries and the closing empty entry
  // The answer is the zero-based position of the entry, with -1 for no match, so 0 is a valid hit
  // and must not be read as failure.
  EXPECT_EQ(utlFindMultiSzKeywordA(list, sizeof list, "Letter"), 1);
  EXPECT_EQ(utlFindMultiSzKeywordA(list, sizeof list, "letter"), -1);
  EXPECT_EQ(utlCountMultiSzKeywordA(list, sizeof list), 2);
  EXPECT_STREQ(utlGetMultiSzKeywordPtrA(list, sizeof list, 1), "Letter");
  EXPECT_EQ(utlGetMultiSzKeywordPtrA(list, sizeof list, 2), nullptr);
  char out[4];
  // An entry that is cut to fit still answers 1. Only an index beyond the last entry gives 0.
  EXPECT_EQ(utlGetMultiSzKeywordA(list, sizeof list, out, sizeof out, 1), 1);
  EXPECT_STREQ(out, "Let");
  EXPECT_EQ(utlGetMultiSzKeywordA(list, sizeof list, out, sizeof out, 5), 0);

  char small[8];
  // A list with one entry needs the text, its terminator and the closing empty entry: 3 + 1 + 1 =
  // 5 bytes.
  EXPECT_EQ(utlInitMultiSzKeywordA("abc", small, 4), -1);
  EXPECT_EQ(utlInitMultiSzKeywordA("abc", small, 5), 5);

  char buffer[20];
  // Zero bytes form an empty list, which gives the append a defined end to start from.
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(utlCatMultiSzKeywordA(buffer, sizeof buffer, "A4"), 4);
  // The result is the new total size with the closing entry. "A4" takes 3 bytes plus 1 to close,
  // which is 4; "Letter" starts on that closing byte, so 3 + 7 + 1 = 11.
  EXPECT_EQ(utlCatMultiSzKeywordA(buffer, sizeof buffer, "Letter"), 11);
  char before[20];
  std::memcpy(before, buffer, sizeof buffer);
  // "Executive" would need 3 + 7 + 10 + 1 = 21 bytes in a buffer of 20. The append refuses before
  // it writes, so the old list stays intact.
  EXPECT_EQ(utlCatMultiSzKeywordA(buffer, sizeof buffer, "Executive"), -1);
  EXPECT_EQ(std::memcmp(before, buffer, sizeof buffer), 0);
  EXPECT_EQ(std::memcmp(buffer, "A4\0Letter\0\0", 11), 0);
}

TEST(UtlMultiSz, LongKeywordNeverWritesPastTheBuffer) {
  // The buffer sits inside a larger block whose tail is a guard pattern.
  std::vector<char> block(100 + 64, '\x5A');
  char* buffer = block.data();
  std::memset(buffer, 0, 100);
  ASSERT_EQ(utlCatMultiSzKeywordA(buffer, 100, "A4"), 4);
  std::string keyword(100, 'K');
  EXPECT_EQ(utlCatMultiSzKeywordA(buffer, 100, keyword.c_str()), -1);
  EXPECT_EQ(std::memcmp(buffer, "A4\0\0", 4), 0);
  // The bytes after the 100 that were passed as the size must still hold the pattern.
  for (size_t i = 100; i < block.size(); ++i) ASSERT_EQ(block[i], '\x5A') << i;
  // An 80-character keyword that fits is appended whole.
  std::string fits(80, 'F');
  // Two characters of "A4", 80 of the keyword and three terminators: one after each entry and one
  // to close the list.
  EXPECT_EQ(utlCatMultiSzKeywordA(buffer, 100, fits.c_str()), 2 + 80 + 3);
  EXPECT_EQ(std::string(buffer + 3), fits);
}

TEST(UtlItemList, CacheFollowsRemovalsAndPopTail) {
  int a = 1, b = 2, c = 3;
  CItemList list;
  EXPECT_FALSE(list.Add(nullptr));
  ASSERT_TRUE(list.Add(&a));
  ASSERT_TRUE(list.Add(&b));
  ASSERT_TRUE(list.Add(&c));
  // A lookup leaves the cache on the node it found, and the removals below start from that state.
  EXPECT_EQ(list.GetAt(1), &b);
  EXPECT_EQ(list.CacheIndex(), 1);
  EXPECT_TRUE(list.RemoveAt(1));
  // Removing the cached node moves the cache to its successor, which takes over index 1.
  EXPECT_EQ(list.CacheIndex(), 1);
  EXPECT_EQ(list.NodeAt(1)->item, &c);
  EXPECT_TRUE(list.RemoveAt(1));
  // The removed node was the tail and has no successor, so the cache steps back to the previous
  // node.
  EXPECT_EQ(list.CacheIndex(), 0);
  EXPECT_EQ(list.GetAt(0), &a);
  EXPECT_EQ(list.GetAt(1), nullptr);
  EXPECT_EQ(list.PopTail(), &a);
  // With the last node gone the cache must be empty; -1 stands for no cached node.
  EXPECT_EQ(list.CacheIndex(), -1);
  EXPECT_EQ(list.PopTail(), nullptr);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(UtlItemList, NodeAtFromEveryStart) {
  std::vector<int> items(50);
  // Each element gets its own index as its value, but the checks below compare addresses, because
  // the list stores pointers.
  for (int& x : items) x = (int)(&x - items.data());
  for (bool cacheOn : {true, false}) {
    CItemList list;
    list.SetCacheOn(cacheOn);
    for (int& x : items) list.Add(&x);
    // Indexes in an order that makes the walk start at the head, the tail and the cache.
    for (LONG n : {0, 49, 25, 26, 24, 40, 10, 48, 1, 30}) {
      ASSERT_EQ(list.GetAt(n), &items[(size_t)n]) << n;
      // With the cache on, each hit moves it to the index just read. With the cache off it stays
      // at -1 and the lookups must still find the same items.
      EXPECT_EQ(list.CacheIndex(), cacheOn ? n : -1);
    }
    EXPECT_EQ(list.GetAt(50), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
  }
}

TEST(UtlItemList, LockedListUnderThreads) {
  CItemList list;
  auto* lock = new CRITICAL_SECTION;
  InitializeCriticalSection(lock);
  list.AttachLock(lock);
  // The vector has its full size before the threads start, so the addresses the writer adds never
  // move.
  std::vector<int> items(4000);
  std::thread writer([&] {
    for (int& x : items) list.Add(&x);
  });
  std::thread reader([&] {
    for (int round = 0; round < 200; ++round) {
      // The count may be out of date at once, but the writer only appends, so every index below it
      // stays valid.
      LONG count = list.GetCount();
      // GetAt also moves the cached position, so even reading changes shared state and needs the
      // lock.
      for (LONG i = 0; i < count; ++i) ASSERT_EQ(list.GetAt(i), &items[(size_t)i]);
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(list.GetCount(), 4000);
}

TEST(UtlOsVersion, ClassesAndServicePacks) {
  struct Case {
    DWORD major, minor;
    WORD sp;
    // A needSp of 99 switches the service-pack test off: 6.2 without a service pack passes class 5
    // with 99 but fails with 10. For class 3, version 5.1 needs the pack asked for, while 5.2
    // passes without it.
    int cls, needSp, expected;
  } cases[] = {
      {6, 0, 0, 5, 99, 1}, {6, 2, 0, 5, 99, 1}, {10, 0, 0, 5, 99, 1}, {5, 2, 3, 5, 99, 0},
      {5, 1, 2, 3, 2, 1},  {5, 1, 1, 3, 2, 0},  {5, 2, 0, 3, 9, 1},   {6, 2, 0, 6, 99, 0},
      {6, 2, 0, 5, 10, 0},
  };
  for (const Case& c : cases) {
    KeshSetOSVersion(c.major, c.minor, c.sp);
    // The start value -1 shows that the result is written for a refusal as well, not just for a
    // match.
    int out = -1;
    EXPECT_EQ(utlCheckOSVersion(c.cls, c.needSp, &out), c.expected) << c.major << "." << c.minor << " sp" << c.sp;
    EXPECT_EQ(out, c.expected);
  }
  DiagCapture capture;
  KeshSetOSVersion(3, 51, 0);
  int out = -1;
  EXPECT_EQ(utlCheckOSVersion(1, 99, &out), 0);
  EXPECT_TRUE(capture.Contains("Not supported OS version(3, 51, 0)"));
  // The simulated version outlasts a single call, so it is reset here; the last check relies on
  // the default being back.
  KeshResetOSVersion();
  KeshSetOSVersionFails(TRUE);
  EXPECT_EQ(utlCheckOSVersion(1, 99, &out), 0);
  EXPECT_TRUE(capture.Contains("Failed Get OS-VersionInfo"));
  KeshSetOSVersionFails(FALSE);
  EXPECT_EQ(utlCheckOSVersion(1, 99, nullptr), 0);
  EXPECT_EQ(utlCheckOSVersion(5, 99, &out), 1);  // 6.2 by default
}

TEST(UtlBstr, AppendJoins) {
  BSTR text = SysAllocString(u"Page");
  BSTR more = SysAllocString(u"Size");
  // The append replaces the string behind the pointer but leaves `more` with the caller, who uses
  // it again and frees it at the end. A null target counts as empty.
  EXPECT_EQ(utlBstrAppend(&text, more), 1);
  EXPECT_EQ(std::u16string(text), u"PageSize");
  BSTR none = nullptr;
  EXPECT_EQ(utlBstrAppend(&none, more), 1);
  EXPECT_EQ(std::u16string(none), u"Size");
  SysFreeString(text);
  SysFreeString(more);
  SysFreeString(none);
}

TEST(UtlTrace, ErrorLineIsOneWriteWithModuleAndLine) {
  DiagCapture capture;
  std::string big(3000, 'z');
  utlTraceErr("dal_brdg", 42, "ERROR UI: %s %ws\r\n", "x", u"w\u00e9");
  // The wide argument arrives as UTF-8, so the accented letter becomes the two bytes c3 a9.
  EXPECT_EQ(capture.Text(), "ERR dal_brdg (42): ERROR UI: x w\xc3\xa9\r\n");
  capture.Clear();
  utlTrace("%s", big.c_str());
  // A trace line is cut at 1023 bytes, whatever the length of its text.
  EXPECT_EQ(capture.Text().size(), 1023u);
}

// ---- the flag file ----

class FlagFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    m_oldTmp = old ? old : "";
    // Unset and set-but-empty are different states of TMPDIR, so a flag is kept beside the old
    // value to restore the right one.
    m_hadTmp = old != nullptr;
    char pattern[] = "/tmp/kesh-flag-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    setenv("TMPDIR", m_dir.c_str(), 1);
  }
  void TearDown() override {
    if (m_hadTmp) setenv("TMPDIR", m_oldTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(m_dir);
  }
  std::string m_dir, m_oldTmp;
  bool m_hadTmp = false;
};

TEST_F(FlagFile, OnlyTheTempFileIsCreatedAndTheFieldNamesIt) {
  fs::path elsewhere = fs::path(m_dir) / "elsewhere";
  fs::create_directory(elsewhere);
  std::u16string other = KeshWideFromUtf8((elsewhere / "owned.bin").string());
  WCHAR path[96] = {};
  // The terminator is not copied; the zeroed array supplies it.
  std::memcpy(path, other.c_str(), other.size() * 2);
  BYTE flag[4] = {9, 9, 9, 9};
  EXPECT_NE(utlReadFlagFile(flag, path), 0);
  EXPECT_TRUE(fs::exists(fs::path(m_dir) / "KVTMP.BIN"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The path is purely an output: the location passed in is overwritten and nothing is created
  // there.
  EXPECT_EQ(KeshUtf8FromWide(path), m_dir + "/KVTMP.BIN");
  EXPECT_EQ(std::memcmp(flag, "\x09\x09\x09\x09", 4), 0);  // an empty file leaves the buffer alone
  struct stat st;
  ASSERT_EQ(stat((m_dir + "/KVTMP.BIN").c_str(), &st), 0);
  // Only the owner may read or write the file that the call creates.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FlagFile, ReadsTheFourBytesAndNeverTruncates) {
  {
    // The inner block closes the stream, so the four bytes are on disk before the call reads them.
    std::ofstream f(m_dir + "/KVTMP.BIN", std::ios::binary);
    f.write("\x02\x00\x00\x00", 4);
  }
  WCHAR path[96] = {};
  BYTE flag[4] = {};
  EXPECT_NE(utlReadFlagFile(flag, path), 0);
  EXPECT_EQ(std::memcmp(flag, "\x02\x00\x00\x00", 4), 0);
  EXPECT_EQ(fs::file_size(m_dir + "/KVTMP.BIN"), 4u);
}

TEST_F(FlagFile, SymbolicLinkIsNotFollowed) {
  std::string target = m_dir + "/target";
  {
    std::ofstream f(target, std::ios::binary);
    f.write("\x02\x00\x00\x00", 4);
  }
  fs::create_symlink(target, m_dir + "/KVTMP.BIN");
  WCHAR path[96] = {};
  BYTE flag[4] = {7, 7, 7, 7};
  EXPECT_EQ(utlReadFlagFile(flag, path), 0);
  // The target holds 2 in its first byte, so a 7 that survives proves that nothing was read
  // through the link.
  EXPECT_EQ(flag[0], 7);
  // A dangling link is not created through either.
  fs::remove(target);
  EXPECT_EQ(utlReadFlagFile(flag, path), 0);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(FlagFile, TooLongTempPathGivesEmptyField) {
  // The test folder has 21 characters, so with the separator and 90 more the path is 112 long
  // before the file name is added. That exceeds the 96 elements of the path field.
  std::string deep = m_dir + "/" + std::string(90, 'd');
  fs::create_directory(deep);
  setenv("TMPDIR", deep.c_str(), 1);
  WCHAR path[96];
  // Every element starts non-zero, so the loop below proves that the whole field is cleared and
  // not just its first character.
  std::memset(path, 0x41, sizeof path);
  BYTE flag[4] = {};
  EXPECT_EQ(utlReadFlagFile(flag, path), 0);
  for (WCHAR c : path) ASSERT_EQ(c, 0);
  EXPECT_FALSE(fs::exists(deep + "/KVTMP.BIN"));
}
