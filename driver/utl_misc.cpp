// The OS version check and BSTR append.
#include "driver/plat.h"
#include "driver/utl.h"
#include "platform/version.h"

#define UTL_MODULE "utl_misc"

namespace {

// 1 = 4.0, 2 = 5.0, 3 = 5.1, 4 = 5.2, 5 = 6.0, 7 = any later version; 0 none.
int osClass(DWORD major, DWORD minor) {
  if (major == 4 && minor == 0) return 1;
  if (major == 5 && minor == 0) return 2;
  if (major == 5 && minor == 1) return 3;
  if (major == 5 && minor == 2) return 4;
  if (major == 6 && minor == 0) return 5;
  // Versions such as 6.1 and 10.0 rank above the highest class a caller may require, so they pass
  // whatever the service pack.
  if (major == 6 || major > 6) return 7;
  return 0;
}

}  // namespace

int utlCheckOSVersion(int requiredClass, int requiredSp, int* out) {
  if (!out) return 0;
  *out = 0;
  if (requiredClass < 1 || requiredClass > 5 || requiredSp < 0 || (requiredSp >= 10 && requiredSp != 99)) return 0;
  OSVERSIONINFOEXW info = {};
  // GetVersionExW tells the extended structure from the short one by this size, so it must be set
  // before the call.
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) {
    UTL_ERR("Failed Get OS-VersionInfo\n");
    return 0;
  }
  int running = osClass(info.dwMajorVersion, info.dwMinorVersion);
  if (running == 0) {
    UTL_ERR("Not supported OS version(%d, %d, %d)\n", (int)info.dwMajorVersion, (int)info.dwMinorVersion,
            (int)info.wServicePackMajor);
    return 0;
  }
  // The service pack matters only within the same class: for class 3 with pack 2, 5.1 pack 1
  // fails, while 5.2 with no pack passes.
  if (running > requiredClass || (running == requiredClass && (requiredSp == 99 || info.wServicePackMajor >= requiredSp)))
    *out = 1;
  return *out;
}

int utlBstrAppend(BSTR* bstr, BSTR append) {
  if (!bstr) return 0;
  // Copying by SysStringLen keeps embedded NULs, and must happen before the old string is freed.
  BSTR copy = *bstr ? SysAllocStringLen(*bstr, SysStringLen(*bstr)) : nullptr;
  SysFreeString(*bstr);
  *bstr = nullptr;
  VarBstrCat(copy, append, bstr);
  SysFreeString(copy);
  return 1;
}
