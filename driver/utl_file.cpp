// The flag file "KVTMP.BIN" in the user's temporary folder.
//
// The file is always that one: whatever path the caller's field held (it comes
// from the user's own DEVMODE) is replaced, so no caller can have a file opened
// or created elsewhere. It is opened as the calling user, never through a
// symbolic link, and created empty and owner-only when missing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/plat.h"
#include "driver/utl.h"

#define UTL_MODULE "utl_file"

namespace {
constexpr size_t kPathChars = 96;
constexpr size_t kTempChars = 260;
}  // namespace

int utlReadFlagFile(BYTE* buffer, WCHAR* path) {
  if (!buffer || !path) return 0;
  WCHAR temp[kTempChars] = {};
  DWORD length = GetTempPathW(kTempChars, temp);
  static constexpr WCHAR kName[] = u"KVTMP.BIN";
  constexpr size_t kNameChars = sizeof kName / sizeof kName[0] - 1;
  if (length == 0 || length >= kTempChars || length + kNameChars > kPathChars - 1) {
    std::memset(path, 0, kPathChars * sizeof(WCHAR));
    return 0;
  }
  std::memset(path, 0, kPathChars * sizeof(WCHAR));
  std::memcpy(path, temp, length * sizeof(WCHAR));
  std::memcpy(path + length, kName, kNameChars * sizeof(WCHAR));

  std::string file = KeshUtf8FromWide(path);
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    fd = open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0 && errno == EEXIST) fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  BYTE bytes[4];
  ssize_t n;
  do {
    n = read(fd, bytes, sizeof bytes);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) return 0;
  std::memcpy(buffer, bytes, (size_t)n);
  return 1;
}
