// Display names of settings items and options: the string library of the
// table row, the core driver's helper, the keyword.
#include <cstring>
#include <string>
#include <vector>

#include "driver/dal_hlsb.h"
#include "driver/dal_names.h"
#include "driver/plat.h"
#include "driver/utl.h"
#include "platform/coredriver.h"
#include "platform/spooler.h"

// Finds a readable name for an item or one of its options, trying the string resource of the table
// row first. Feature items fall back to the core driver's "DisplayName" attribute for kind 4, or
// to the bare keyword for the helper kinds. The entry points look up the item and choose the path
// by its class; DEVMODE items can go to their own lookup, and private ones rely on the string
// resource alone. Buffer sizes and `needed` are in bytes, not characters.
#define UTL_MODULE "dal_hlsb"

namespace {

constexpr int kNameChars = 80;  // the buffer the strings are loaded into
constexpr DWORD kModuleItem = 167;
constexpr DWORD kPrinterNameItem = 168;

// A library loaded for one lookup, freed when the lookup ends.
struct LoadedLibrary {
  HMODULE module = nullptr;
  // Stays false for a module taken from the context, which must remain loaded after the lookup.
  bool owned = false;
  ~LoadedLibrary() {
    if (owned && module) FreeLibrary(module);
  }
};

// The library "3\<name>" of the printer driver's folder.
HMODULE loadDriverLibrary(const char* name) {
  DWORD needed = 0;
  // Size query for the local machine and current environment; only `needed` counts, not the
  // result.
  GetPrinterDriverDirectoryA(nullptr, nullptr, 1, nullptr, 0, &needed);
  if (needed == 0) return nullptr;
  std::vector<char> dir(needed + 1, 0);
  if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, (BYTE*)dir.data(), needed, &needed)) return nullptr;
  // "UNIRES.DLL" becomes "<driver directory>\3\UNIRES.DLL", so the library is loaded by full path
  // and not through the search order.
  std::string path = std::string(dir.data()) + "\\3\\" + name;
  return LoadLibraryA(path.c_str());
}

// Only the text is lowered, and only A to Z, so `part` must be given in lower case.
bool containsNoCase(const std::u16string& text, const char* part) {
  size_t n = std::strlen(part);
  for (size_t i = 0; i + n <= text.size(); ++i) {
    size_t k = 0;
    for (; k < n; ++k) {
      char16_t c = text[i + k];
      if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
      if (c != (char16_t)(unsigned char)part[k]) break;
    }
    if (k == n) return true;
  }
  return false;
}

// The keyword as the name: kind 4's fallback (at most size / 2 characters).
HRESULT keywordForUi(const char* keyword, WCHAR* buffer, DWORD size, DWORD* needed) {
  size_t length = strnlen(keyword, kNameChars);
  // Allows one wide character per byte: "Letter" needs (6 + 1) * 2 = 14 bytes. A double-byte code
  // page can yield fewer characters, never more than this.
  DWORD need = (DWORD)((length + 1) * 2);
  *needed = need;
  if (!buffer || size < need) return S_FALSE;
  std::memset(buffer, 0, size);
  // MultiByteToWideChar fails on a length of 0, so an empty keyword is answered here with the
  // cleared buffer.
  if (length == 0) return S_OK;
  // The explicit length means no terminator is written; the cleared buffer supplies it.
  int n = MultiByteToWideChar(CP_OEMCP, 0, keyword, (int)length, buffer, (int)(size / 2));
  return n > 0 ? S_OK : E_FAIL;
}

}  // namespace

// Kind 4: the core driver's "DisplayName" attribute, else the keyword.
HRESULT dalUiGetDisplayName(DalContext* context, const DalItemEntry* item, const char* option, WCHAR* buffer,
                            DWORD size, DWORD* needed) {
  auto* ui = static_cast<IPrintCoreUI2*>(context->helper);
  auto* object = static_cast<POEMUIOBJ>(context->ui_object);
  DWORD type = 0, need = 0;
  // Used for both the size query and the read, so the two calls ask for the same attribute: the
  // option's if one is given, else the feature's.
  auto ask = [&](BYTE* data, DWORD bytes) {
    return option ? ui->GetOptionAttribute(object, 0, item->keyword, option, "DisplayName", &type, data, bytes, &need)
                  : ui->GetFeatureAttribute(object, 0, item->keyword, "DisplayName", &type, data, bytes, &need);
  };
  HRESULT hr = ask(nullptr, 0);
  // E_OUTOFMEMORY is the expected answer to the query without a buffer and means the attribute
  // exists. Any other result leads to the keyword.
  if (hr == E_OUTOFMEMORY) {
    *needed = need;
    if (!buffer || size < need) return S_FALSE;
    return ask((BYTE*)buffer, size) == S_OK ? S_OK : E_FAIL;
  }
  return keywordForUi(option ? option : item->keyword, buffer, size, needed);
}

// Kinds 8, 9: the keyword, needed = (length + 4) x 2.
HRESULT dalHelperGetDisplayName(const DalItemEntry* item, const char* option, WCHAR* buffer, DWORD size,
                                DWORD* needed) {
  const char* keyword = option ? option : item->keyword;
  std::vector<WCHAR> work;
  try {
    work.assign(kNameChars, 0);
  } catch (...) {
    UTL_ERR("ERROR UI: Failed memory allocation\r\n");
    return E_FAIL;
  }
  // The length leaves out the terminator, so an empty keyword converts to 0 characters and ends in
  // E_NOTIMPL.
  int length = MultiByteToWideChar(CP_OEMCP, 0, keyword, (int)strnlen(keyword, kNameChars), work.data(), kNameChars);
  if (length <= 0) return E_NOTIMPL;
  // Asks for more than is written: "Letter" needs (6 + 4) * 2 = 20 bytes although 14 are filled,
  // so a 14-byte buffer is refused.
  DWORD need = (DWORD)(length + 4) * 2;
  *needed = need;
  if (!buffer || size < need) return S_FALSE;
  std::memcpy(buffer, work.data(), (size_t)length * sizeof(WCHAR));
  buffer[length] = 0;
  return S_OK;
}

// Both parts may stand anywhere in the path, folder names included, and in either case.
bool dalIsStringLibraryName(const WCHAR* path) {
  if (!path) return false;
  std::u16string text(path);
  return containsNoCase(text, "kesh") && containsNoCase(text, "r.dll");
}

// Searches the dependent files of the printer's driver. The caller owns the returned module and
// has to free it.
HMODULE dalFindStringLibrary(DalContext* context) {
  WCHAR name[261] = {};
  DWORD needed = 0;
  if (dalGetStringItem(context, kPrinterNameItem, name, sizeof name - sizeof(WCHAR), &needed) != S_OK || !name[0])
    return nullptr;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(name, &printer, &defaults)) return nullptr;
  HMODULE module = nullptr;
  needed = 0;
  GetPrinterDriverW(printer, nullptr, 4, nullptr, 0, &needed);
  // An answer too short for the structure leaves the vector empty, which skips the search but
  // still closes the printer.
  std::vector<BYTE> data(needed >= sizeof(DRIVER_INFO_4W) ? needed : 0);
  if (!data.empty() && GetPrinterDriverW(printer, nullptr, 4, data.data(), needed, &needed)) {
    const WCHAR* files = reinterpret_cast<const DRIVER_INFO_4W*>(data.data())->pDependentFiles;
    // The list is a multi-sz: each step passes one name and its terminator, and an empty name ends
    // it. The pointer is null when there are no dependent files.
    for (const WCHAR* file = files; file && *file; file += std::char_traits<char16_t>::length(file) + 1) {
      if (!dalIsStringLibraryName(file)) continue;
      std::string ansi = KeshUtf8FromWide(file);
      module = LoadLibraryA(ansi.c_str());
      // The first matching name decides, even when it fails to load.
      break;
    }
  }
  ClosePrinter(printer);
  return module;
}

// The two failures differ for the caller: E_FAIL means no row, string id or library, so another
// source may be tried. E_OUTOFMEMORY means the library was loaded but the text is missing or does
// not fit.
HRESULT dalLoadItemDisplayName(DalContext* context, DWORD id, const char* option, WCHAR* buffer, DWORD size,
                               DWORD* needed) {
  const char* library = nullptr;
  DWORD stringId = 0;
  if (option) {
    if (const DalOptionEntry* row = dalFindOptionByName(id, option)) library = row->strings, stringId = row->string_id;
  } else if (const DalItemEntry* row = dalFindItem(id)) {
    library = row->strings, stringId = row->string_id;
  }
  if (!library || stringId == 0) return E_FAIL;
  LoadedLibrary lib;
  if (std::strcmp(library, "SELF") == 0) {
    void* module = nullptr;
    // The module of item 167 is borrowed, so `owned` stays false.
    if (dalGetHandleItem(context, kModuleItem, &module) == S_OK) lib.module = (HMODULE)module;
  } else {
    lib.module = std::strcmp(library, "XPS_DUMMY") == 0 ? dalFindStringLibrary(context) : loadDriverLibrary(library);
    lib.owned = true;
  }
  if (!lib.module) return E_FAIL;
  WCHAR text[kNameChars] = {};
  int chars = LoadStringW(lib.module, stringId, text, kNameChars);
  // LoadStringW does not count the terminator: "Color" gives 5 characters and (5 + 1) * 2 = 12
  // bytes. A missing string gives 0.
  DWORD need = chars > 0 ? (DWORD)(chars + 1) * 2 : 0;
  if (needed) *needed = need;
  // A null buffer ends here as well, so a size query answers E_OUTOFMEMORY with `needed` set.
  if (!buffer || need == 0 || size < need) return E_OUTOFMEMORY;
  std::memcpy(buffer, text, need);
  return S_OK;
}

HRESULT dalGetFeatureDisplayName(DalContext* context, const DalItemEntry* item, const char* option, WCHAR* buffer,
                                 DWORD size, DWORD* needed) {
  DWORD ignored = 0;
  // Lets the fallbacks write `needed` without a null test.
  if (!needed) needed = &ignored;
  if (!context || !item) return E_POINTER;
  if (!context->helper || !context->session) return E_POINTER;
  DWORD kind = context->source_kind;
  // Kind 3 has no name lookup here, not even by string resource; a missing UI object is still
  // reported first.
  if (kind == DAL_SOURCE_OEMDRIVERUI) return context->ui_object ? E_NOTIMPL : E_POINTER;
  if (kind != DAL_SOURCE_COREUI2 && kind != DAL_SOURCE_HELPERUNI && kind != DAL_SOURCE_HELPERPS) return E_NOTIMPL;
  if (kind == DAL_SOURCE_COREUI2 && !context->ui_object) return E_POINTER;
  *needed = 0;
  // A row whose library has no such string answers E_OUTOFMEMORY with needed 0:
  // the core driver is not asked then.
  HRESULT hr = dalLoadItemDisplayName(context, item->id, option, buffer, size, needed);
  if (hr == S_OK || hr == E_OUTOFMEMORY) return hr;
  // Reached only when the string resource gave E_FAIL.
  if (kind == DAL_SOURCE_COREUI2) return dalUiGetDisplayName(context, item, option, buffer, size, needed);
  return dalHelperGetDisplayName(item, option, buffer, size, needed);
}

// Names the item itself, hence the null option. Private items answer E_FAIL here but have a name
// in dalGetItemDisplayNameW.
HRESULT dalEnumItemDisplayNamesW(DalContext* context, DWORD id, WCHAR* buffer, DWORD size, DWORD* needed) {
  const DalItemEntry* item = dalFindItem(id);
  if (!item) return E_NOTIMPL;
  if (item->cls == DAL_CLASS_FEATURE) return dalGetFeatureDisplayName(context, item, nullptr, buffer, size, needed);
  if (item->cls == DAL_CLASS_DEVMODE) return dalDevmodeGetDisplayName(context, id, nullptr, buffer, size, needed);
  return E_FAIL;
}

HRESULT dalGetOptionDisplayNameW(DalContext* context, DWORD id, const char* option, WCHAR* buffer, DWORD size,
                                 DWORD* needed) {
  const DalItemEntry* item = dalFindItem(id);
  if (!item) return E_NOTIMPL;
  if (item->cls == DAL_CLASS_FEATURE) return dalGetFeatureDisplayName(context, item, option, buffer, size, needed);
  if (item->cls == DAL_CLASS_DEVMODE) return dalDevmodeGetDisplayName(context, id, option, buffer, size, needed);
  return E_FAIL;
}

HRESULT dalGetItemDisplayNameImplW(DalContext* context, const DalItemEntry* item, WCHAR* buffer, DWORD size,
                                   DWORD* needed) {
  if (!item) return E_NOTIMPL;
  if (item->cls == DAL_CLASS_FEATURE) return dalGetFeatureDisplayName(context, item, nullptr, buffer, size, needed);
  // Every class but the feature one takes the string resource, DEVMODE items included, unlike in
  // dalEnumItemDisplayNamesW.
  return dalLoadItemDisplayName(context, item->id, nullptr, buffer, size, needed);
}

HRESULT dalGetItemDisplayNameW(DalContext* context, DWORD id, WCHAR* buffer, DWORD size, DWORD* needed) {
  // An unknown id arrives there as a null item and gives E_NOTIMPL.
  return dalGetItemDisplayNameImplW(context, dalFindItem(id), buffer, size, needed);
}

HRESULT dalGetOptionDisplayNameImplW(DalContext* context, const DalItemEntry* item, const char* option,
                                     WCHAR* buffer, DWORD size, DWORD* needed) {
  if (!item) return E_NOTIMPL;
  switch (item->cls) {
    case DAL_CLASS_FEATURE: return dalGetFeatureDisplayName(context, item, option, buffer, size, needed);
    case DAL_CLASS_DEVMODE: return dalDevmodeGetDisplayName(context, item->id, option, buffer, size, needed);
    // Private items are accepted here, while dalGetOptionDisplayNameW answers E_FAIL for them.
    case DAL_CLASS_PRIVATE: return dalLoadItemDisplayName(context, item->id, option, buffer, size, needed);
    default: return E_FAIL;
  }
}
