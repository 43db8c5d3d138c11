// WritePrivateProfileStringA over the INI module: edits in place, keeps every
// other line and the encoding, rewrites atomically; read back through the
// module's own reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a path in a folder named after the process ID, so test processes running side by
// side do not collide. The file itself is not created: a test either calls Put first or starts
// without one.
class ProfileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kesh-profile-write-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "test.ini").string();
  }
  void TearDown() override {
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The temporary stream closes at the end of the statement, so the bytes are complete when the
  // next call reads them. Binary mode keeps \r\n and \n exactly as given.
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }
  std::string Bytes() {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  BOOL Write(const char* section, const char* key, const char* value) {
    return WritePrivateProfileStringA(section, key, value, path_.c_str());
  }
  // Answers "(none)" when the key is not found, which keeps a missing key apart from an empty
  // value. Values longer than 127 characters would be cut by the buffer.
  std::u16string Read(const char16_t* section, const char16_t* key) {
    WCHAR buffer[128];
    std::u16string file = KeshWideFromUtf8(path_);
    GetPrivateProfileStringW(section, key, u"(none)", buffer, 128, file.c_str());
    return buffer;
  }

  fs::path dir_;
  std::string path_;
};

// Each row is the exact bytes before, one edit and the exact bytes after. Added lines follow the
// file's own line ends, and a new file gets CRLF. A replaced line is written afresh with the
// caller's spelling, so "K = old" becomes "k=new", while the section line "[s]" stays as it was.
TEST_F(ProfileWrite, EditsTable) {
  struct Case {
    const char* what;
    std::string before;
    const char *section, *key, *value;
    std::string after;
  } cases[] = {
      {"new file", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
      {"replace, case-blind names", "[s]\r\nK = old\r\n", "S", "k", "new", "[s]\r\nk=new\r\n"},
      {"add after the last key, before blanks and comments", "[S]\r\na=1\r\n\r\n; c\r\n[T]\r\nb=2\r\n", "S", "k",
       "v", "[S]\r\na=1\r\nk=v\r\n\r\n; c\r\n[T]\r\nb=2\r\n"},
      {"new section at the end, LF file", "; top\n[T]\nb=2\n", "S", "k", "v", "; top\n[T]\nb=2\n[S]\nk=v\n"},
      {"no final line end", "[T]\nb=2", "T", "c", "3", "[T]\nb=2\nc=3\n"},
      {"no final line end, edit before it", "[T]\nb=2\nc=3", "T", "b", "9", "[T]\nb=9\nc=3"},
      {"first of repeated sections and keys", "[S]\nk=1\nk=2\n[S]\nk=3\n", "S", "k", "x", "[S]\nk=x\nk=2\n[S]\nk=3\n"},
      {"a commented key is not the key", "[S]\n;k=1\n", "S", "k", "2", "[S]\nk=2\n;k=1\n"},
      {"empty section", "[S]\n[T]\n", "S", "k", "v", "[S]\nk=v\n[T]\n"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(path_, ec);
    // An empty before text means that no file exists, not that an empty one does. The removal
    // above clears what the previous row left.
    if (!c.before.empty()) Put(c.before);
    EXPECT_TRUE(Write(c.section, c.key, c.value)) << c.what;
    EXPECT_EQ(Bytes(), c.after) << c.what;
    // The widened temporaries live until the end of the full expression, so their c_str() pointers
    // stay valid during the call.
    EXPECT_EQ(Read(KeshWideFromUtf8(c.section).c_str(), KeshWideFromUtf8(c.key).c_str()), KeshWideFromUtf8(c.value))
        << c.what;
  }
}

TEST_F(ProfileWrite, KeepsUtf16AndUtf8Marks) {
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character turns into itself and a zero byte, which is its UTF-16LE form.
  for (char c : std::string("[S]\r\nk=1\r\n")) utf16 += std::string{c, '\0'};
  Put(utf16);
  // The ANSI entry takes UTF-8: the two bytes C3 A9 have to land in the file as the single unit E9
  // 00.
  EXPECT_TRUE(Write("S", "k", "\xC3\xA9"));  // é
  std::string expected = "\xFF\xFE";
  for (char c : std::string("[S]\r\nk=")) expected += std::string{c, '\0'};
  // The length is given because the literal contains a zero byte, at which the plain constructor
  // would stop.
  expected += std::string("\xE9\0", 2);
  for (char c : std::string("\r\n")) expected += std::string{c, '\0'};
  EXPECT_EQ(Bytes(), expected);
  EXPECT_EQ(Read(u"S", u"k"), u"\u00E9");

  Put("\xEF\xBB\xBF[S]\nk=1\n");
  EXPECT_TRUE(Write("S", "k", "2"));
  EXPECT_EQ(Bytes(), "\xEF\xBB\xBF[S]\nk=2\n");
}

TEST_F(ProfileWrite, UnchangedFileIsNotRewritten) {
  Put("[S]\nk=v\n");
  fs::file_time_type before = fs::last_write_time(path_);
  // Moved back an hour so that a rewrite shows even where file times are coarse. The time is read
  // again afterwards because the file system may round what was set.
  fs::last_write_time(path_, before - std::chrono::hours(1));
  before = fs::last_write_time(path_);
  EXPECT_TRUE(Write("S", "k", "v"));
  EXPECT_EQ(fs::last_write_time(path_), before);
  EXPECT_TRUE(Write("S", "k", "w"));
  EXPECT_NE(fs::last_write_time(path_), before);
  // No temporary file is left beside it.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST_F(ProfileWrite, Refusals) {
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", (dir_ / "missing" / "x.ini").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  // Null and empty names are refused alike, and so is a null value. On Windows a null key or value
  // asks for a deletion, which is not offered here.
  for (auto [s, k, v] : {std::tuple<const char*, const char*, const char*>{nullptr, "k", "v"},
                         {"", "k", "v"}, {"S", nullptr, "v"}, {"S", "", "v"}, {"S", "k", nullptr}}) {
    EXPECT_FALSE(Write(s, k, v));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // None of the refusals may leave a file behind.
  EXPECT_FALSE(fs::exists(path_));
  fs::create_directories(path_);  // a folder in the file's place
  EXPECT_FALSE(Write("S", "k", "v"));
}

// The return value has two meanings. On success it is the length without the terminator:
// "/tmp/kesh-win" is 13, its final slash dropped. When the buffer is too small it is the size
// needed with the terminator, 14, so a buffer of 13 is still one short.
TEST(WindowsDirectory, OnlyWhereTheVariableSays) {
  unsetenv("KESH_WINDOWS_DIR");
  char buffer[64] = "x";
  EXPECT_EQ(GetWindowsDirectoryA(buffer, 64), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  setenv("KESH_WINDOWS_DIR", "/tmp/kesh-win/", 1);
  EXPECT_EQ(GetWindowsDirectoryA(buffer, 64), 13u);
  EXPECT_STREQ(buffer, "/tmp/kesh-win");
  EXPECT_EQ(GetWindowsDirectoryA(buffer, 13), 14u);
  EXPECT_EQ(GetWindowsDirectoryA(nullptr, 0), 14u);
  // The environment is shared by the whole process, so the variable is removed again for later
  // tests.
  unsetenv("KESH_WINDOWS_DIR");
}

}  // namespace
