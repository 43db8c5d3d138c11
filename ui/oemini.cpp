// The model database INI (derdb.ini in the Windows system folder): which
// libraries and which version belong to the printer's model, from the
// model-dependency XML, written when a printer is installed.
#include <cstring>
#include <string>

#include "driver/pxc.h"
#include "driver/utl.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "ui/oemui.h"

#define UTL_MODULE "oem_ini"

namespace {

constexpr size_t kPathLimit = 261;   // characters with the terminator
constexpr size_t kValueLimit = 63;   // characters of a value or the model name

// The "name" of `attribute` under `element` for this printer's model. False
// when it is missing or longer than a value may be: a cut library name would
// name a wrong file.
bool ReadValue(DalContext* context, const char* element, const char* attribute, std::string& value,
               bool* tooLong = nullptr) {
  char buffer[kValueLimit + 3] = {};
  if (!pxcGetAttributeValue(context, element, attribute, buffer, sizeof buffer)) return false;
  size_t length = std::strlen(buffer);
  if (length > kValueLimit) {
    if (tooLong) *tooLong = true;
    UTL_ERR("OEMWriteModelInfoIni(): the value of %s is longer than %d characters.\r\n", attribute,
            int(kValueLimit));
    return false;
  }
  value.assign(buffer, length);
  return true;
}

}  // namespace

int OEMWriteModelInfoIni(DalContext* context) {
  char windows[kPathLimit] = {};
  UINT length = GetWindowsDirectoryA(windows, kPathLimit - 1);
  if (length == 0 || length >= kPathLimit - 1) return 0;
  std::string path = std::string(windows, length) + "\\System32\\derdb.ini";
  if (path.size() + 1 > kPathLimit) return 0;

  // The XML reader keeps no empty attribute value, so an empty "resdll" reads
  // as missing: both leave the key alone. Over-long is still refused.
  std::string model, loadDll, resDll, version;
  bool resDllTooLong = false;
  if (!ReadValue(context, "modelinfos", "modelname", model) || !ReadValue(context, "derdb64items", "loaddll", loadDll))
    return 0;
  if (!ReadValue(context, "derdb64items", "resdll", resDll, &resDllTooLong) && resDllTooLong) return 0;
  if (!ReadValue(context, "derdb64items", "version", version)) return 0;

  const std::pair<const char*, const std::string*> keys[] = {
      {"LoadDll", &loadDll}, {"ResDll", &resDll}, {"Version", &version}};
  for (const auto& [key, value] : keys)
    if (!value->empty()) WritePrivateProfileStringA(model.c_str(), key, value->c_str(), path.c_str());
  return 1;
}
