/*
 * Answers GetVersionExW from process-wide atomics that the test controls overwrite, so a caller
 * gets whichever version was set last, or a failure when one was asked for.
 */
#include "platform/version.h"

#include <atomic>
#include <cstring>

#include "platform/sync.h"

namespace {
std::atomic<DWORD> gMajor{6}, gMinor{2};
std::atomic<WORD> gServicePack{0};
std::atomic<bool> gFails{false};
}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  if (!info || gFails.load() ||
      (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW);
  // Read before the memset, which clears the size along with the rest of the record.
  DWORD size = info->dwOSVersionInfoSize;
  std::memset(info, 0, size);
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = gMajor.load();
  info->dwMinorVersion = gMinor.load();
  info->dwBuildNumber = 9200;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  WORD sp = gServicePack.load();
  if (sp) {
    const char16_t prefix[] = u"Service Pack ";
    std::memcpy(info->szCSDVersion, prefix, sizeof prefix);
    // The prefix has 13 characters, so the digit replaces its copied terminator at index 13 and
    // the zeroed buffer ends the string.
    info->szCSDVersion[13] = (WCHAR)(u'0' + sp % 10);
  }
  if (extended) reinterpret_cast<OSVERSIONINFOEXW*>(info)->wServicePackMajor = sp;
  return TRUE;
}

void KeshSetOSVersion(DWORD major, DWORD minor, WORD servicePackMajor) {
  gMajor = major;
  gMinor = minor;
  gServicePack = servicePackMajor;
}

void KeshResetOSVersion() { KeshSetOSVersion(6, 2, 0); }
void KeshSetOSVersionFails(BOOL fails) { gFails = fails != FALSE; }
