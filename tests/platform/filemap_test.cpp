/*
 * Maps files into memory through the Win32 style calls and compares the views with the bytes
 * written. The order is open, create a mapping, map a view, then unmap, and a view stays valid
 * after both handles are closed. The tests also cover views of part of a file, the limits on
 * offset and size, and the error code for each refusal. Each test file lives in its own temporary
 * folder.
 */
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

struct TempFile {
  std::string dir, path;
  explicit TempFile(const std::string& bytes) {
    char tmpl[] = "/tmp/kesh-map-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/Model.gm";
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~TempFile() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

HANDLE OpenRead(const std::string& path) {
  return CreateFileW(KeshWideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Yields 7, 138, 18 and so on, repeating every 251 bytes. That period does not divide 65536, so a
// view that starts at the wrong block shows different bytes.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + 7) % 251);
  return s;
}

TEST(FileMapping, ViewReadsTheFileBytes) {
  // One byte, one less than a 4096-byte page, and a size that spans many pages without ending on a
  // page edge.
  for (size_t size : {size_t(1), size_t(4095), size_t(200000)}) {
    std::string bytes = Pattern(size);
    TempFile f(bytes);
    HANDLE file = OpenRead(f.dir + "\\MODEL.GM");  // a Windows path in other letter case
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr) << GetLastError();
    // A length of zero maps everything from the offset to the end of the mapping.
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr) << GetLastError();
    // The view outlives both handles.
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(std::memcmp(view, bytes.data(), size), 0) << size;
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_FALSE(UnmapViewOfFile(view));  // only once
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  }
}

TEST(FileMapping, PartialViewsAndSizes) {
  std::string bytes = Pattern(3 * 65536 + 10);
  TempFile f(bytes);
  HANDLE file = OpenRead(f.path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A mapping smaller than the file covers its start.
  HANDLE small = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 65536 + 5, nullptr);
  ASSERT_NE(small, nullptr);
  // The mapping is 65541 bytes long, so from offset 65536 a length of zero leaves five bytes.
  const char* second = static_cast<const char*>(MapViewOfFile(small, FILE_MAP_READ, 0, 65536, 0));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(second, 5), bytes.substr(65536, 5));
  EXPECT_TRUE(UnmapViewOfFile(second));
  const char* head = static_cast<const char*>(MapViewOfFile(small, FILE_MAP_READ, 0, 0, 100));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(std::string(head, 100), bytes.substr(0, 100));
  EXPECT_TRUE(UnmapViewOfFile(head));
  // Views past the mapping, unaligned offsets and other access are refused.
  struct Bad {
    // The rows are, in order: one byte more than the mapping holds, an offset of 131072 beyond its
    // end, an offset that is no multiple of 65536, and write access to a read-only mapping.
    DWORD access, offset;
    SIZE_T bytes;
    DWORD error;
  } bad[] = {
      {FILE_MAP_READ, 0, 65536 + 6, ERROR_INVALID_PARAMETER},
      {FILE_MAP_READ, 2 * 65536, 0, ERROR_INVALID_PARAMETER},
      {FILE_MAP_READ, 100, 10, ERROR_INVALID_PARAMETER},
      {0x2 /* write */, 0, 0, ERROR_ACCESS_DENIED},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(MapViewOfFile(small, b.access, 0, b.offset, b.bytes), nullptr) << b.offset;
    EXPECT_EQ(GetLastError(), b.error) << b.offset;
  }
  // A read-only mapping cannot be larger than its file.
  EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READONLY, 1, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(small));
  EXPECT_TRUE(CloseHandle(file));
}

TEST(FileMapping, FailuresAreClean) {
  // A missing file: the open fails, and so does a mapping of what it gave.
  HANDLE file = OpenRead("/tmp/kesh-no-such-dir/missing.gm");
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(UnmapViewOfFile(nullptr));
  // An empty file cannot be mapped.
  TempFile empty("");
  file = OpenRead(empty.path);
  // Opening an empty file works; only the mapping fails, since a size of zero means the file's own
  // size and there are no bytes to map.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  // Only read-only, unnamed mappings are provided.
  EXPECT_EQ(CreateFileMappingW(file, nullptr, 0x04 /* read-write */, 0, 0, nullptr), nullptr);
  EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, u"Local\\shared"), nullptr);
  EXPECT_TRUE(CloseHandle(file));
  // A mapping handle is not a file handle, nor the other way round.
  TempFile f("abc");
  file = OpenRead(f.path);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // Both handles are open and valid here, so the refusals come from their kind alone.
  EXPECT_EQ(MapViewOfFile(file, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(CreateFileMappingW(mapping, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_TRUE(CloseHandle(file));
}

}  // namespace
