/*
 * Exercises the Win32 style file calls on real files in a temporary folder: opening, reading,
 * writing, sizes, deletion and the error codes left behind. Paths are built as UTF-8, widened for
 * CreateFileW and may use backslashes or another letter case than the file on disk. Each test
 * makes its own folder, which is removed when the test ends.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kesh-file-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  void Write(const std::string& rel, const std::string& text) {
    std::ofstream(path + "/" + rel, std::ios::binary) << text;
  }
};

std::string ReadAll(HANDLE h) {
  std::string out;
  char buf[7];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

TEST(Files, WindowsPathsMapToTheFolder) {
  TempDir d;
  mkdir((d.path + "/3").c_str(), 0755);
  // Exact.Txt and exact.txt differ only in case, and their contents tell which one was opened: an
  // exact match must win over a folded one.
  d.Write("3/kmwsres.dll", "lower");
  d.Write("3/Exact.Txt", "exact");
  d.Write("3/exact.txt", "folded");
  struct Case {
    std::string name;
    const char* content;  // null: missing
  } cases[] = {
      {d.path + "\\3\\KMWSRES.DLL", "lower"},
      {d.path + "/3/Exact.Txt", "exact"},
      {d.path + "\\3\\exact.txt", "folded"},
      {d.path + "\\3\\missing.dll", nullptr},
      {d.path + "\\4\\kmwsres.dll", nullptr},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    HANDLE h = CreateFileW(KeshWideFromUtf8(c.name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!c.content) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name;
      // Either code is accepted because one row lacks the file and the other its whole folder. The
      // check after the loop pins the first case to ERROR_FILE_NOT_FOUND.
      EXPECT_TRUE(GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) << c.name;
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, LONGLONG(std::string(c.content).size()));
    EXPECT_EQ(ReadAll(h), c.content);
    CloseHandle(h);
  }
  HANDLE h = CreateFileW(KeshWideFromUtf8(d.path + "\\3\\MISSING.DLL").c_str(), GENERIC_READ, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Files, WriteThenReadBack) {
  TempDir d;
  std::u16string name = KeshWideFromUtf8(d.path + "\\out.bin");
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hello, job", 10, &written, nullptr));
  EXPECT_EQ(written, 10u);
  CloseHandle(h);
  // CREATE_NEW must refuse an existing file and leave it alone; the read below confirms the
  // content survived.
  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  h = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(ReadAll(h), "hello, job");
  CloseHandle(h);
  // Uses the closed handle on purpose, to show that it is no longer accepted.
  EXPECT_FALSE(ReadFile(h, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(DeleteFileW(name.c_str()));
  EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
