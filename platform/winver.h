// Version resources: GetFileVersionInfoSizeA / GetFileVersionInfoA copy a
// library's version resource (type 16, id 1, written by keshrc's VERSIONINFO
// statement) into a caller's block, and VerQueryValueA finds values in it by
// path: "\" the fixed file information, "\VarFileInfo\Translation" the
// language and code-page pairs, "\StringFileInfo\<lang><cp>\<name>" a text.
// Texts are narrow (the ANSI code page); the tree layout is described in
// tools/keshrc/keshrc.cpp.
#pragma once

#include "platform/wintypes.h"

#define RT_VERSION MAKEINTRESOURCEW(16)

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // VS_FFI_SIGNATURE
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;

// The size of the block GetFileVersionInfoA fills; 0 when the file cannot be
// loaded (its load error), has no version resource
// (ERROR_RESOURCE_TYPE_NOT_FOUND) or a damaged one (ERROR_INVALID_DATA).
// *handle (optional) is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle);
// Copies at most `size` bytes of the resource into `data`; FALSE with the
// same errors, or ERROR_INVALID_PARAMETER without a block.
BOOL GetFileVersionInfoA(LPCSTR file, DWORD handle, DWORD size, LPVOID data);
// Points *value into the block at the value the path names and sets *length
// (bytes of a binary value, characters with the terminator of a text). Keys
// compare without regard to letter case. FALSE when the path names no value
// or the block is damaged.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length);
