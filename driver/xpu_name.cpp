// Display names to tray and paper ids through the string libraries of the
// driver folder, and the version of the core driver's UI file.
#include <cstring>
#include <string>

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
  std::u16string wide = KeshWideFromUtf8(path);
  return LoadLibraryW(wide.c_str());
}

// The library's string `id` equals the name exactly.
bool StringEquals(HMODULE library, UINT id, const WCHAR* name) {
  if (!library || id == 0) return false;
  WCHAR text[kNameChars] = {};
  if (LoadStringW(library, id, text, kNameChars) <= 0) return false;
  return lstrcmpW(text, name) == 0;
}

// The paper rows' strings of one library column; 0 when none matches.
DWORD PaperIdInLibrary(const char* library, UINT XpuPaperEntry::*column, const WCHAR* name) {
  HMODULE module = LoadDriverLibrary(library);
  if (!module) return 0;
  DWORD id = 0;
  const XpuPaperEntry* rows = xpuPaperTable();
  for (size_t i = 0; i < XPU_PAPER_ROWS && !id; ++i)
    if (StringEquals(module, rows[i].*column, name)) id = rows[i].id;
  FreeLibrary(module);
  return id;
}

}  // namespace

DWORD xpuGetTrayIdByName(const WCHAR* name, DALHANDLE context) {
  if (!name) return 0;
  DWORD pdl = 0;
  if (dalGetRegistry(context, DAL_REG_DRIVERPDL, &pdl) != S_OK) pdl = 0;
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
  HMODULE module = LoadDriverLibrary(library.c_str());
  if (!module) return 0;
  DWORD id = 0;
  const XpuTrayEntry* rows = xpuTrayTable();
  for (size_t i = 0; i < XPU_TRAY_ROWS && !id; ++i)
    if (StringEquals(module, rows[i].*column, name)) id = rows[i].id;
  FreeLibrary(module);
  return id;
}

DWORD xpuGetPaperIdByName(const WCHAR* name) {
  if (!name) return 0;
  if (DWORD id = PaperIdInLibrary("UNIRES.DLL", &XpuPaperEntry::uniresString, name)) return id;
  if (DWORD id = PaperIdInLibrary("KMWSRES.DLL", &XpuPaperEntry::kmwsString, name)) return id;
  const XpuPaperEntry* rows = xpuPaperTable();
  for (size_t i = 0; i < XPU_PAPER_ROWS; ++i)
    if (lstrcmpW(rows[i].japanese, name) == 0 || lstrcmpW(rows[i].english, name) == 0) return rows[i].id;
  return 0;
}
