// The version of the core driver's UI file, which decides the GPD version symbols.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/xpu.h"
#include "platform/winver.h"

bool xpuReadFileVersion(const char* path, int* major, int* minor) {
  if (!path || !*path || !major || !minor) return false;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoA(path, handle, size, block.data())) return false;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4) return false;
  const auto* pair = static_cast<const WORD*>(value);
  char key[64];
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", unsigned(pair[0]), unsigned(pair[1]));
  if (!VerQueryValueA(block.data(), key, &value, &length) || length == 0) return false;
  // "major.minor...": both numbers must be there.
  // Read within the value only, whatever its terminator.
  std::string version(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), length));
  const char* text = version.c_str();
  int parts[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    if (*text < '0' || *text > '9') return false;
    for (; *text >= '0' && *text <= '9'; ++text)
      if (parts[k] < 100000) parts[k] = parts[k] * 10 + (*text - '0');
    if (k == 0 && *text++ != '.') return false;
  }
  *major = parts[0];
  *minor = parts[1];
  return true;
}
