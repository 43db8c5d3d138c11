/*
 * Implements Win32-style file and file-mapping calls on POSIX descriptors. Wide names are resolved
 * through KeshPathFromWide, and CreateFileW wraps the opened descriptor in a File that later calls
 * fetch back by handle. A mapping holds its own duplicate of the descriptor, and views go into a
 * locked list because munmap needs a length that UnmapViewOfFile is not given. The Win32 calls
 * report failure through SetLastError; KeshReadBoundedFile uses no handles and gives its reason as
 * text.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/handle.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

// Owns the descriptor: destroying the object closes it, so nothing else may close fd.
struct File : KeshHandleObject {
  int fd;
  explicit File(int f) : fd(f) {}
  ~File() override { ::close(fd); }
};

// lstat does not follow a final symbolic link, so a dangling link counts as present and keeps its
// name.
bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Folds ASCII letters only. Other UTF-8 bytes pass unchanged, so names that differ in the case of
// an accented letter do not match.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

// An errno without a case here, such as EMFILE or EIO, becomes ERROR_INVALID_PARAMETER.
DWORD ErrnoToError(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

// A path that exists as written is returned at once, so an exact name wins over one that differs
// in case. Otherwise it is rebuilt from the left: for "Data\A.TXT" with data/a.txt on disk, "Data"
// becomes "data", and "A.TXT" is then looked up inside "data".
std::string KeshResolvePath(const std::string& input) {
  std::string path = input;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || Exists(path)) return path;
  std::string out;
  size_t i = 0;
  if (path[0] == '/') {
    out = "/";
    i = 1;
  }
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j + 1;
    // Doubled and trailing slashes drop out here: "a//b/" is rebuilt as "a/b".
    if (part.empty()) continue;
    std::string base = out.empty() ? "." : out;
    std::string candidate = out + (out.empty() || out.back() == '/' ? "" : "/") + part;
    if (!Exists(candidate) && part != "." && part != "..") {
      // The first name in sorted order that matches without regard to case.
      std::vector<std::string> matches;
      if (DIR* d = ::opendir(base.c_str())) {
        std::string want = Lower(part);
        while (dirent* e = ::readdir(d))
          if (Lower(e->d_name) == want) matches.emplace_back(e->d_name);
        ::closedir(d);
      }
      if (!matches.empty()) {
        // readdir gives no fixed order, so sorting keeps the choice stable when several names
        // match.
        std::sort(matches.begin(), matches.end());
        candidate = out + (out.empty() || out.back() == '/' ? "" : "/") + matches[0];
      }
    }
    // With no match the component stays as written, which lets a new file be created under its
    // given name in a directory matched by case.
    out = candidate;
    if (j == path.size()) break;
  }
  return out;
}

std::string KeshPathFromWide(LPCWSTR name) { return KeshResolvePath(KeshUtf8FromWide(name)); }

// The bytes are decoded as UTF-8. A null name becomes an empty one, which CreateFileW refuses with
// ERROR_PATH_NOT_FOUND.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition, DWORD flags,
                   HANDLE templateFile) {
  std::u16string wide = KeshWideFromUtf8(name ? name : "");
  return CreateFileW(wide.c_str(), access, share, security, disposition, flags, templateFile);
}

// Share mode, security, flags and template are accepted but have no effect.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPVOID, DWORD disposition, DWORD, HANDLE) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int flags = 0;
  bool r = access & GENERIC_READ, w = access & GENERIC_WRITE;
  // Access with neither generic bit opens the file read-only.
  flags = r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    // O_EXCL makes open fail on an existing name, which comes back as ERROR_FILE_EXISTS.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  std::string path = KeshPathFromWide(name);
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastError(ErrnoToError(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // A read-only open of a directory succeeds on POSIX, so directories have to be refused
  // afterwards.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return KeshHandleAdd(new File(fd));
}

// Reads until toRead bytes have arrived or the file ends. The end of the file is a success with a
// smaller count, possibly 0. After an error *read stays 0, even if earlier rounds already filled
// part of the buffer.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID) {
  auto* f = KeshHandleGet<File>(file);
  if (read) *read = 0;
  if (!f || (!buffer && toRead)) {
    SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD done = 0;
  while (done < toRead) {
    ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, toRead - done);
    // A signal interrupted the call before it moved data, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(ErrnoToError(errno));
      return FALSE;
    }
    if (n == 0) break;
    done += DWORD(n);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPVOID) {
  auto* f = KeshHandleGet<File>(file);
  if (written) *written = 0;
  if (!f || (!buffer && toWrite)) {
    SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD done = 0;
  // write may take only part of the data; each round continues after the bytes already accepted.
  while (done < toWrite) {
    ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastError(ErrnoToError(errno));
      return FALSE;
    }
    done += DWORD(n);
  }
  if (written) *written = done;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto* f = KeshHandleGet<File>(file);
  struct stat st;
  if (!f || !size || ::fstat(f->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  size->QuadPart = st.st_size;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
  auto* f = KeshHandleGet<File>(file);
  // DWORD is unsigned and the methods run from 0 to 2, so one comparison rejects every other
  // value.
  if (!f || method > FILE_END) {
    SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  off_t pos = ::lseek(f->fd, off_t(distance.QuadPart), method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END);
  if (pos < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

// The name is resolved first, so this removes a file whose name differs only in case when the
// exact one is absent.
BOOL DeleteFileW(LPCWSTR name) {
  std::string path = KeshPathFromWide(name);
  if (::unlink(path.c_str()) != 0) {
    SetLastError(ErrnoToError(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name) {
  struct stat st;
  std::string path = KeshPathFromWide(name);
  // stat follows symbolic links, so a link to a directory reports as a directory.
  if (::stat(path.c_str(), &st) != 0) {
    SetLastError(ErrnoToError(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

// ---- file mapping ----

namespace {

// Owns a duplicate descriptor. The size is fixed at creation, and MapViewOfFile checks ranges
// against it rather than against the file's current length.
struct Mapping : KeshHandleObject {
  int fd;
  uint64_t size;
  Mapping(int f, uint64_t s) : fd(f), size(s) {}
  ~Mapping() override { ::close(fd); }
};

// Live views and their lengths, for UnmapViewOfFile.
struct Views {
  std::mutex lock;
  // The base address and length of each view.
  std::vector<std::pair<const void*, size_t>> live;
};
Views& LiveViews() {
  static Views views;
  return views;
}

// mmap wants an offset that is a multiple of the page size; 64 KiB is one for the common page
// sizes.
constexpr uint64_t kGranularity = 64 * 1024;

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, LPVOID, DWORD protect, DWORD maximumSizeHigh, DWORD maximumSizeLow,
                          LPCWSTR name) {
  auto* f = KeshHandleGet<File>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (protect != PAGE_READONLY || name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  struct stat st;
  if (::fstat(f->fd, &st) != 0) {
    SetLastError(ErrnoToError(errno));
    return nullptr;
  }
  uint64_t fileSize = uint64_t(st.st_size);
  // The two halves form one 64-bit size: high 1 and low 0 mean 4 GiB.
  uint64_t wanted = uint64_t(maximumSizeHigh) << 32 | maximumSizeLow;
  if (wanted > fileSize) {
    // A read-only mapping cannot grow the file.
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t size = wanted ? wanted : fileSize;
  if (size == 0) {
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  // The duplicate refers to the same open file but has its own lifetime, so closing the file
  // handle leaves the mapping usable.
  int fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ErrnoToError(errno));
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return KeshHandleAdd(new Mapping(fd, size));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto* m = KeshHandleGet<Mapping>(mapping);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t offset = uint64_t(offsetHigh) << 32 | offsetLow;
  if (access != FILE_MAP_READ) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The offset is compared with the size before the subtraction, which therefore cannot wrap. In a
  // mapping of 100000 bytes, offset 65536 leaves 34464, so a request for 40000 is refused and one
  // for 0 maps 34464.
  if (offset % kGranularity != 0 || offset >= m->size || bytes > m->size - offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t length = bytes ? bytes : size_t(m->size - offset);
  void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, m->fd, off_t(offset));
  if (view == MAP_FAILED) {
    SetLastError(ErrnoToError(errno));
    return nullptr;
  }
  Views& views = LiveViews();
  std::lock_guard<std::mutex> hold(views.lock);
  views.live.emplace_back(view, length);
  SetLastError(ERROR_SUCCESS);
  return view;
}

// Only the exact address that MapViewOfFile returned is recognised; a pointer inside a view fails
// with ERROR_INVALID_ADDRESS. A length of 0 can stand for "not found" because each recorded view
// has at least one byte.
BOOL UnmapViewOfFile(LPCVOID view) {
  Views& views = LiveViews();
  size_t length = 0;
  {
    std::lock_guard<std::mutex> hold(views.lock);
    auto it = std::find_if(views.live.begin(), views.live.end(), [view](const auto& v) { return v.first == view; });
    if (it != views.live.end()) {
      length = it->second;
      // The entry has to go before munmap: once unmapped, the address may be handed to a new view
      // on another thread.
      views.live.erase(it);
    }
  }
  if (!length) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  ::munmap(const_cast<void*>(view), length);
  return TRUE;
}

// The path is used as given, without the case matching of KeshResolvePath.
bool KeshReadBoundedFile(const std::string& path, size_t limit, std::string* data, std::string* error) {
  data->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    *error = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    *error = "it is a directory, not a file";
    ok = false;
  } else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    *error = "it is not a regular file";
    ok = false;
  } else if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > limit) {
    ok = false;
  }
  char buffer[65536];
  // The limit is tested again for each chunk, because a pipe has no size in advance and a file may
  // grow after fstat. With a limit of 10 and 8 bytes held, a chunk of 3 is refused.
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (data->size() + size_t(n) > limit) {
      ok = false;
    } else {
      data->append(buffer, size_t(n));
    }
  }
  if (!ok && error->empty()) *error = "it is larger than " + std::to_string(limit) + " bytes";
  ::close(fd);
  // A failed read leaves no partial data with the caller.
  if (!ok) data->clear();
  return ok;
}
