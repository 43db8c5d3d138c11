// Version resources: keshrc's VERSIONINFO statement read back through
// GetFileVersionInfoSizeA, GetFileVersionInfoA and VerQueryValueA.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sync.h"
#include "platform/winver.h"

namespace {

// Checks the version-resource calls against fixture libraries, then the resource compiler against
// bad scripts. The reading tests follow the order callers need: ask for the size, fetch a block of
// that size, then query paths inside it. Queries return pointers into the block, so a block has to
// outlive the values read from it. Block and Text wrap these steps, and the tests for short
// buffers, bad files and damaged blocks make the calls directly.
std::string Lib(const char* name) { return std::string(KESH_TEST_LIBS) + "/" + name; }

// Returns an empty vector when the size query gives 0, so callers assert that it is not empty
// before querying it.
std::vector<BYTE> Block(const std::string& file) {
  // Starts nonzero so that the check for 0 proves the call wrote the handle.
  DWORD handle = 99;
  DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  if (size) {
    EXPECT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, block.data()));
  }
  return block;
}

std::string Text(const std::vector<BYTE>& block, const char* path) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), path, &value, &length)) return "<none>";
  const char* text = static_cast<const char*>(value);
  EXPECT_EQ(length, std::strlen(text) + 1) << path;
  return text;
}

}  // namespace

TEST(VersionResource, FixedInformation) {
  std::vector<BYTE> block = Block(Lib("Version.dll"));
  ASSERT_FALSE(block.empty());
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO info;
  // Copied out because the value points into a byte buffer, which promises no alignment for the
  // struct.
  std::memcpy(&info, value, sizeof info);
  EXPECT_EQ(info.dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(info.dwStrucVersion, 0x00010000u);
  EXPECT_EQ(info.dwFileVersionMS, 0x00060000u);
  // Each DWORD packs two parts of 6.0.6001.18000, the earlier one in the high word: 6 and 0 give
  // 0x00060000 above, 6001 and 18000 give this one.
  EXPECT_EQ(info.dwFileVersionLS, (6001u << 16) | 18000u);
  EXPECT_EQ(info.dwProductVersionMS, 0x00060000u);
  EXPECT_EQ(info.dwProductVersionLS, (6001u << 16) | 18000u);
  EXPECT_EQ(info.dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(info.dwFileFlags, 0u);
  EXPECT_EQ(info.dwFileOS, 0x40004u);
  EXPECT_EQ(info.dwFileType, 2u);
  EXPECT_EQ(info.dwFileSubtype, 0u);
  EXPECT_EQ(info.dwFileDateMS, 0u);
}

TEST(VersionResource, TranslationsAndTexts) {
  std::vector<BYTE> block = Block(Lib("Version.dll"));
  ASSERT_FALSE(block.empty());
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  // Two translations, each a language word and a code page word, make 4 words or 8 bytes.
  ASSERT_EQ(length, 8u);
  WORD pairs[4];
  std::memcpy(pairs, value, sizeof pairs);
  EXPECT_EQ(pairs[0], 0x409);
  EXPECT_EQ(pairs[1], 1200);
  EXPECT_EQ(pairs[2], 0x411);
  EXPECT_EQ(pairs[3], 1200);
  // A value with the L suffix is 32 bits.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Wide", &value, &length));
  ASSERT_EQ(length, 4u);
  DWORD wide;
  std::memcpy(&wide, value, 4);
  EXPECT_EQ(wide, 0x12345678u);

  // The way the printer-description reader builds its path from the first translation.
  char path[64];
  // The zero padding matters: 0x409 and 1200 (0x4b0) become "040904b0", the table's key.
  std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\FileVersion", pairs[0], pairs[1]);
  EXPECT_EQ(Text(block, path), "6.0.6001.18000 (longhorn_rtm)");

  // Rows that must miss cover a text held only by another language's table, a key longer than the
  // stored one and a code page that has no table.
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"\\StringFileInfo\\040904b0\\CompanyName", "Kesh Fixtures"},
      {"\\StringFileInfo\\040904B0\\companyname", "Kesh Fixtures"},  // keys ignore letter case
      {"StringFileInfo\\040904b0\\ProductName", "Fixture \xC3\xA9" "dition"},
      {"\\StringFileInfo\\041104b0\\FileVersion", "6.0.6001.18000 (ja)"},
      {"\\StringFileInfo\\041104b0\\CompanyName", "<none>"},
      {"\\StringFileInfo\\040904b0\\FileVersionX", "<none>"},
      {"\\StringFileInfo\\04090000\\FileVersion", "<none>"},
      {"\\StringFileInfo\\040904b0", "<none>"},  // a block without a value of its own
  };
  for (const Case& c : cases) EXPECT_EQ(Text(block, c.path), c.text) << c.path;
}

TEST(VersionResource, ShortBufferGetsThePrefix) {
  std::string file = Lib("Version.dll");
  DWORD size = GetFileVersionInfoSizeA(file.c_str(), nullptr);
  ASSERT_GT(size, 16u);
  // The 0xEE filler shows where copying stopped: byte 16 must still hold it after a 16-byte
  // request.
  std::vector<BYTE> whole(size), part(size, 0xEE);
  ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, whole.data()));
  ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, 16, part.data()));
  EXPECT_EQ(std::memcmp(whole.data(), part.data(), 16), 0);
  EXPECT_EQ(part[16], 0xEE);
  EXPECT_FALSE(GetFileVersionInfoA(file.c_str(), 0, 0, part.data()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetFileVersionInfoA(file.c_str(), 0, size, nullptr));
}

TEST(VersionResource, MissingAndDamagedResourcesFail) {
  struct Case {
    std::string file;
    DWORD error;
  } cases[] = {
      {Lib("NoVersion.dll"), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {Lib("BadVersion.dll"), ERROR_INVALID_DATA},
      {Lib("Missing.dll"), ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Cleared so that a code left by the previous row cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeA(c.file.c_str(), nullptr), 0u) << c.file;
    EXPECT_EQ(GetLastError(), c.error) << c.file;
    // A real buffer with a nonzero size, so the failure comes from the file and not from the
    // arguments.
    std::vector<BYTE> block(256, 0);
    EXPECT_FALSE(GetFileVersionInfoA(c.file.c_str(), 0, 256, block.data())) << c.file;
  }
  EXPECT_EQ(GetFileVersionInfoSizeA(nullptr, nullptr), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA("", nullptr), 0u);
}

TEST(VersionResource, QueryRefusesDamagedBlocks) {
  std::vector<BYTE> good = Block(Lib("Version.dll"));
  ASSERT_FALSE(good.empty());
  LPVOID value = nullptr;
  UINT length = 0;
  // Every single-byte change of every node header stays inside the block: the
  // query answers or refuses, and never reads past the root's length (ASan).
  for (size_t at = 0; at + 1 < good.size(); ++at) {
    // A byte may already hold the new value, leaving the block intact, so a successful query is
    // allowed too.
    for (BYTE v : {BYTE(0), BYTE(0xFF), BYTE(7)}) {
      std::vector<BYTE> bad = good;
      bad[at] = v;
      BYTE* copy = new BYTE[bad.size()];  // exact size, so ASan sees any overrun
      std::memcpy(copy, bad.data(), bad.size());
      // With 0xFF in byte 1 the root would claim at least 65280 bytes, far past this allocation,
      // so changes to bytes 0 and 1 are not queried.
      if (at > 1) {  // the root's length itself bounds the reads
        for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\FileVersion"}) {
          if (VerQueryValueA(copy, path, &value, &length)) {
            EXPECT_GE(static_cast<BYTE*>(value), copy);
            EXPECT_LE(static_cast<BYTE*>(value) + length, copy + bad.size());
          }
        }
      }
      // Values point into the copy, so it is freed only after the range checks.
      delete[] copy;
    }
  }
  BYTE zero[8] = {};
  EXPECT_FALSE(VerQueryValueA(zero, "\\", &value, &length));
  EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &value, &length));
  EXPECT_FALSE(VerQueryValueA(good.data(), nullptr, &value, &length));
}

// keshrc refuses malformed VERSIONINFO statements with a message naming the line.
TEST(VersionResource, CompilerRefusesBadScripts) {
  // In turn: a version of three numbers, a FILEDATE clause, a VALUE without data, a block left
  // open and a STRINGTABLE inside the body.
  const char* scripts[] = {
      "1 VERSIONINFO FILEVERSION 1,2,3 BEGIN END\n",
      "1 VERSIONINFO FILEVERSION 1,2,3,4 FILEDATE 5 BEGIN END\n",
      "1 VERSIONINFO BEGIN BLOCK \"StringFileInfo\" BEGIN VALUE \"A\" END END\n",
      "1 VERSIONINFO BEGIN BLOCK \"StringFileInfo\" BEGIN\n",
      "1 VERSIONINFO BEGIN STRINGTABLE END\n",
  };
  char dir[] = "/tmp/kesh-keshrc-XXXXXX";
  // mkdtemp rewrites the X characters in place, so the name is a writable array and is copied to
  // base only afterwards.
  ASSERT_TRUE(mkdtemp(dir));
  std::string base = dir;
  for (const char* script : scripts) {
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // the command reads it.
    std::ofstream(base + "/bad.rc") << script;
    std::string command = std::string(KESH_KESHRC) + " " + base + "/bad.rc " + base + "/out.cpp " + base +
                          "/out.d 2>" + base + "/err.txt";
    // A shell that cannot start the program also returns nonzero; the message checks below tell a
    // real refusal apart.
    EXPECT_NE(std::system(command.c_str()), 0) << script;
    std::ifstream err(base + "/err.txt");
    std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("bad.rc:"), std::string::npos) << message;
    EXPECT_NE(message.find(": error: "), std::string::npos) << message;
  }
  // The loop uses EXPECT rather than ASSERT, so a failed check still reaches this cleanup.
  std::system(("rm -rf " + base).c_str());
}
