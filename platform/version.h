// GetVersionExW: the running Windows version the driver believes it is on.
// It reports 6.2 with service pack 0 unless a test sets another version.
#pragma once

#include "platform/wintypes.h"

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Fills the record whose dwOSVersionInfoSize names one of the two layouts;
// FALSE with ERROR_INVALID_PARAMETER otherwise.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// Test controls: the version reported, and a failing call.
void KeshSetOSVersion(DWORD major, DWORD minor, WORD servicePackMajor);
void KeshResetOSVersion();
void KeshSetOSVersionFails(BOOL fails);
