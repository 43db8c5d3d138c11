// The login name: the account of the effective user id, or a name a test set.
#include "platform/account.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sync.h"
#include "platform/text.h"

namespace {

std::mutex gLock;
std::optional<std::u16string> gName;

// Asks the password database first; USER is read only when that lookup fails or yields no name.
// With neither, the result is empty.
std::u16string loginName() {
  struct passwd entry{}, *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return KeshWideFromUtf8(found->pw_name);
  const char* user = std::getenv("USER");
  return KeshWideFromUtf8(user ? user : "");
}

}  // namespace

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name;
  {
    // The lock covers just the copy of the name, so a concurrent KeshSetUserName cannot change it
    // during the size check.
    std::lock_guard<std::mutex> hold(gLock);
    name = gName ? *gName : loginName();
  }
  // Counts the terminator: "abc" needs 4, so a size of 3 fails and receives 4.
  DWORD need = DWORD(name.size() + 1);
  if (!buffer || *size < need) {
    *size = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), need * sizeof(WCHAR));
  *size = need;
  return TRUE;
}

void KeshSetUserName(const WCHAR* name) {
  std::lock_guard<std::mutex> hold(gLock);
  // An empty name still counts as set; null alone clears it.
  if (name) gName = std::u16string(name);
  else gName.reset();
}
