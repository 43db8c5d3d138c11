// Display names to tray and paper ids through the string libraries of the
// driver folder, and the version of the core driver's UI file.
#include <cstring>
#include <string>

#include "driver/ctu_utl.h"
#include "driver/dal.h"
#include "driver/plat.h"
#include "driver/pxc.h"
#include "driver/utl.h"
#include "driver/xpu.h"
#include "platform/spooler.h"

#define UTL_MODULE "xpu_man"

namespace {

constexpr int kNameChars = 64;
constexpr size_t kPathChars = 260;
constexpr DWORD kPdlPcl5 = 30, kPdlPclXl = 31, kPdlXpsKmws = 40;

// A library of the driver directory's "3" folder; null when it cannot be loaded.
HMODULE LoadDriverLibrary(const char* name) {
  if (!name || !*name) return nullptr;
  char directory[kPathChars + 1] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(directory), sizeof directory,
                                  &needed))
    return nullptr;
  std::string path = std::string(directory) + "\\3\\" + name;
  return LoadLibraryA(path.c_str());
}

// The library's string `id` equals the name exactly.
bool StringEquals(HMODULE library, UINT id, const WCHAR* name) {
  if (!library || id == 0) return false;
  WCHAR text[kNameChars] = {};
  if (LoadStringW(library, id, text, kNameChars) <= 0) return false;
  return lstrcmpW(text, name) == 0;
}

// The id of the first table row whose string in the library's column equals
// the name; 0 when none does or the library cannot be loaded.
template <typename Row>
DWORD IdInLibrary(const std::string& library, const Row* rows, size_t count, UINT Row::*column, const WCHAR* name) {
  HMODULE module = LoadDriverLibrary(library.c_str());
  if (!module) return 0;
  DWORD id = 0;
  for (size_t i = 0; i < count && !id; ++i)
    if (StringEquals(module, rows[i].*column, name)) id = rows[i].id;
  FreeLibrary(module);
  return id;
}

}  // namespace

DWORD xpuGetTrayIdByName(const WCHAR* name, DALHANDLE context) {
  if (!name) return 0;
  DWORD pdl = 0;
  if (ctuGetRegistry(context, CTU_REG_DRIVERPDL, &pdl) != S_OK) pdl = 0;
  std::string library = "KMWSRES.DLL";
  UINT XpuTrayEntry::*column = &XpuTrayEntry::kmwsString;
  if (pdl == kPdlPcl5 || pdl == kPdlPclXl) {
    library = "DIAFRES.DLL";
    column = &XpuTrayEntry::diafString;
  } else if (pdl == kPdlXpsKmws) {
    // The string library that the model-dependency XML names.
    char file[kPathChars] = {};
    if (pxcGetAttributeValue(context, "resdllinfo", "xpscsres", file, sizeof file) != 1) return 0;
    library = file;
    column = &XpuTrayEntry::keshString;
  }
  return IdInLibrary(library, xpuTrayTable(), XPU_TRAY_ROWS, column, name);
}

DWORD xpuGetPaperIdByName(const WCHAR* name) {
  if (!name) return 0;
  const XpuPaperEntry* rows = xpuPaperTable();
  if (DWORD id = IdInLibrary("UNIRES.DLL", rows, XPU_PAPER_ROWS, &XpuPaperEntry::uniresString, name)) return id;
  if (DWORD id = IdInLibrary("KMWSRES.DLL", rows, XPU_PAPER_ROWS, &XpuPaperEntry::kmwsString, name)) return id;
  for (size_t i = 0; i < XPU_PAPER_ROWS; ++i)
    if (lstrcmpW(rows[i].japanese, name) == 0 || lstrcmpW(rows[i].english, name) == 0) return rows[i].id;
  return 0;
}
