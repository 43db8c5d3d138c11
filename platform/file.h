// Files over POSIX. Windows paths are mapped: '\' becomes '/', and a path
// component whose exact name is absent matches a name that differs only in case.
#pragma once

#include <string>

#include "platform/wintypes.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition, DWORD flags,
                   HANDLE templateFile);
// The same call for a path in the ANSI code page.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition, DWORD flags,
                   HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPVOID overlapped);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
BOOL DeleteFileW(LPCWSTR name);
DWORD GetFileAttributesW(LPCWSTR name);

// ---- file mapping (read-only) ----
// A mapping covers the whole file as it is at creation (the size arguments must
// be 0 or within the file); an empty file cannot be mapped (ERROR_FILE_INVALID).
// Views stay valid after the mapping and file handles are closed, until
// UnmapViewOfFile. Writable or copy-on-write mappings and named mappings shared
// between processes are not provided.
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD FILE_MAP_READ = 0x0004;

// Null (not INVALID_HANDLE_VALUE) on failure, as on Windows.
HANDLE CreateFileMappingW(HANDLE file, LPVOID security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
// `bytes` 0 maps from the offset to the end of the mapping; the offset must be a
// multiple of the allocation granularity (64 KiB).
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);

// Project helper: the POSIX path for a Windows path (see above). Components that
// do not exist are kept as written.
std::string KeshPathFromWide(LPCWSTR name);
std::string KeshResolvePath(const std::string& utf8Path);
// Reads a whole file of at most `limit` bytes: a regular file or a pipe (a
// directory, a device or anything longer is refused). On failure answers
// false with the reason in words in *error.
bool KeshReadBoundedFile(const std::string& path, size_t limit, std::string* data, std::string* error);
