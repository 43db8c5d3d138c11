// Finding, opening and asking the model-dependency XML.
#include <cstring>
#include <new>
#include <vector>

#include "driver/dal_ui.h"
#include "driver/pxc.h"
#include "driver/utl.h"
#include "platform/spooler.h"

#define UTL_MODULE "pxc_main"

namespace {

bool ValidHandle(const PxcHandle* handle) { return handle && handle->tag == PXC_TAG; }

// Reads the first DWORD of the context, so a non-null context must point to at least four readable
// bytes.
bool IsUiContext(DALHANDLE context) { return context && *static_cast<const DWORD*>(context) == DAL_UI_TAG; }

constexpr DWORD kPdlKindAnyXml = 20;
// Includes the terminator, so longer driver names are cut to 31 characters. A buffer passed to
// pxcFindDependencyXml as the model must have this much room.
constexpr DWORD kModelChars = 32;
constexpr DWORD kPrinterNameChars = 260;

// Frees what a handle holds, then the handle.
void FreeHandle(PxcHandle* handle) {
  // Also takes a half-built handle: the block starts zero-filled, so members not yet set are null
  // and are passed over.
  if (!handle) return;
  if (handle->tree) xscDestroy(handle->tree);
  delete handle->root;
  if (handle->modelName) GlobalFree(handle->modelName);
  handle->tag = 0;
  GlobalFree(handle);
}

// The printer of the context: the UI context's own handle, else one opened by
// the printer's name (item 168); `opened` tells the caller to close it.
HRESULT PrinterOf(DALHANDLE context, HANDLE* printer, bool* opened) {
  *printer = nullptr;
  *opened = false;
  if (IsUiContext(context)) {
    void* held = nullptr;
    // A null handle in the item counts as none, and the printer is then opened by name.
    if (dalGetHandleItem(context, 169, &held) == S_OK && held) {
      *printer = held;
      return S_OK;
    }
  }
  // One element longer than the size passed on, and zeroed, so the name stays terminated even if
  // all 260 characters are filled.
  WCHAR name[kPrinterNameChars + 1] = {};
  DWORD needed = 0;
  HRESULT hr = dalGetStringItem(context, 168, name, kPrinterNameChars * sizeof(WCHAR), &needed);
  if (hr != S_OK && hr != S_FALSE) {
    UTL_ERR("Failed to get printer name from DAL.\n");
    return E_FAIL;
  }
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(name, printer, &defaults)) {
    *printer = nullptr;
    UTL_ERR("Failed to OpenPrinter.\n");
    return E_FAIL;
  }
  *opened = true;
  return S_OK;
}

}  // namespace

int pxcIsDependencyXmlName(WCHAR* name, DWORD pdlKind) {
  if (!name) return 0;
  // Only letters that occur in the searched texts are folded; the others keep their case.
  // "KDERDEP.XML" becomes "Kderdep.xml", which passes both searches below. For kind 20 just x, m
  // and l are folded, since "derdep" is not looked for.
  const char* letters = pdlKind == kPdlKindAnyXml ? "xml" : "xmlderp";
  for (WCHAR* c = name; *c; ++c)
    if (*c >= u'A' && *c <= u'Z' && std::strchr(letters, char(*c - u'A' + 'a'))) *c = WCHAR(*c - u'A' + u'a');
  std::u16string_view text(name);
  if (text.find(u".xml") == std::u16string_view::npos) return 0;
  return pdlKind == kPdlKindAnyXml || text.find(u"derdep") != std::u16string_view::npos ? 1 : 0;
}

HRESULT pxcFindDependencyXml(HANDLE printer, WCHAR* model, BSTR* path, DWORD pdlKind) {
  if (!printer || !model || !path) {
    UTL_ERR("Invalid input parameter.\n");
    return E_FAIL;
  }
  DWORD needed = 0;
  // Expected to fail for lack of a buffer; only the size it reports matters. If it fails for
  // another reason, needed stays too small and the next check ends the call.
  GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &needed);
  if (needed < sizeof(DRIVER_INFO_3W)) return E_FAIL;
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterDriverW(printer, nullptr, 3, buffer.data(), needed, &needed)) return E_FAIL;
  const auto* info = reinterpret_cast<const DRIVER_INFO_3W*>(buffer.data());
  lstrcpynW(model, info->pName ? info->pName : u"", int(kModelChars));
  // The dependent files are strings laid end to end, closed by an empty one, so each step skips a
  // name and its terminator. Folding a name changes only the local buffer, but the path returned
  // is the folded spelling.
  for (WCHAR* file = info->pDependentFiles; file && *file; file += lstrlenW(file) + 1) {
    if (!pxcIsDependencyXmlName(file, pdlKind)) continue;
    *path = SysAllocString(file);
    return *path ? S_OK : E_FAIL;
  }
  return S_OK;
}

// Builds the handle in stages: printer, driver name and file path, code page conversion, root,
// parse handle, parsing. *out stays null until all of them succeed, and each failure releases what
// was built so far.
HRESULT pxcCreate(DALHANDLE context, PxcHandle** out) {
  if (!context || !out) {
    UTL_ERR("Invalid pointer for handle.\n");
    return E_FAIL;
  }
  *out = nullptr;
  // The render side has no printer-data access: the kind stays unknown.
  DWORD pdlKind = 0;
  if (dalGetRegistry(context, DAL_REG_DRIVERPDL, &pdlKind) != S_OK) pdlKind = 0;

  // The zero fill matters: FreeHandle relies on null members when a later stage fails.
  auto* handle = static_cast<PxcHandle*>(GlobalAlloc(GPTR, sizeof(PxcHandle)));
  if (!handle) {
    UTL_ERR("Failed memory allocation\n");
    return E_FAIL;
  }
  handle->tag = PXC_TAG;
  handle->context = context;
  handle->mode = 1;

  HANDLE printer = nullptr;
  bool opened = false;
  if (PrinterOf(context, &printer, &opened) != S_OK) {
    FreeHandle(handle);
    return E_FAIL;
  }
  WCHAR model[kModelChars] = {};
  BSTR path = nullptr;
  HRESULT hr = pxcFindDependencyXml(printer, model, &path, pdlKind);
  // A handle taken from the UI context is borrowed and must stay open; only one opened by
  // PrinterOf is closed here.
  if (opened) ClosePrinter(printer);
  if (FAILED(hr)) {
    UTL_ERR("Can't find machine dependency XML file.\n");
    SysFreeString(path);
    FreeHandle(handle);
    return E_FAIL;
  }
  // From here on the path and the handle are both live, so every failure below leaves through this
  // helper. SysFreeString accepts the null path left when no file matched.
  auto fail = [&](const char* message) {
    UTL_ERR("%s", message);
    SysFreeString(path);
    FreeHandle(handle);
    return E_FAIL;
  };

  // A source length of -1 makes the count include the terminator, so "ABC" needs 4 bytes. If the
  // conversion fails, one zeroed byte is allocated and the model name is an empty string.
  const int bytes = WideCharToMultiByte(CP_OEMCP, 0, model, -1, nullptr, 0, nullptr, nullptr);
  handle->modelName = static_cast<char*>(GlobalAlloc(GPTR, size_t(bytes > 0 ? bytes : 1)));
  if (!handle->modelName) return fail("Failed memory allocation\n");
  if (bytes > 0) WideCharToMultiByte(CP_OEMCP, 0, model, -1, handle->modelName, bytes, nullptr, nullptr);

  handle->root = new (std::nothrow) CSupportRoot();
  if (!handle->root || !handle->root->Children()) return fail("failed to create instance.\n");
  if (xscCreate(handle->root, pxcCreateSupportElement, pxcCreateSupportLeaf, &handle->tree) != S_OK)
    return fail("failed to xscCreate().\n");
  // Finding no matching file is not an error in the search, so the parser is then given an empty
  // name and its result decides.
  const WCHAR* source = path ? path : u"";
  if (FAILED(xscParseURIW(1, handle->tree, source, size_t(lstrlenW(source))))) return fail("failed to xscParseURIW().\n");

  SysFreeString(path);
  *out = handle;
  return S_OK;
}

HRESULT pxcDestroy(PxcHandle* handle) {
  if (!ValidHandle(handle)) {
    UTL_ERR("Invalid pointer for handle.\n");
    return E_FAIL;
  }
  FreeHandle(handle);
  return S_OK;
}

// Each call finds and parses the file anew and frees the tree afterwards. A caller with several
// questions can save that work by keeping one handle from pxcCreate.
int pxcGetAttributeValue(DALHANDLE context, const char* element, const char* attribute, char* buffer, DWORD size) {
  PxcHandle* handle = nullptr;
  if (pxcCreate(context, &handle) != S_OK) return 0;
  const int found = handle->root->GetItemValue(handle->modelName, element, attribute, buffer, size);
  pxcDestroy(handle);
  return found;
}

// The file can only confirm support here: a missing listing or a failed pxcCreate leads on to the
// settings layer instead of giving a refusal.
HRESULT pxcIsItemSupported(DALHANDLE context, const char* item) {
  PxcHandle* handle = nullptr;
  if (pxcCreate(context, &handle) == S_OK) {
    const int listed = handle->root->IsItemForModel(handle->modelName, item);
    pxcDestroy(handle);
    if (listed) return S_OK;
  }
  // Not listed, or no file: what the settings layer itself says.
  if (!IsUiContext(context)) return E_FAIL;
  // A null or unknown item name ends as E_NOTIMPL, which keeps it apart from an item the settings
  // layer knows and answers for.
  const DalItemEntry* entry = item ? dalFindItemByName(item) : nullptr;
  if (!entry) return E_NOTIMPL;
  return dalIsItemAvailable(context, entry);
}

// Unlike pxcIsItemSupported, an item whose keyword is not listed for the model gets E_FAIL without
// asking the settings layer. That layer is asked only when no keyword can be sized or its buffer
// cannot be allocated.
HRESULT pxcIsItemSupportedByID(PxcHandle* handle, DWORD id) {
  if (!ValidHandle(handle)) {
    UTL_ERR("Invalid pointer for handle.\n");
    return E_FAIL;
  }
  if (!handle->modelName || !handle->root) {
    UTL_ERR("Invalid input parameter.\n");
    return E_FAIL;
  }
  DWORD needed = 0;
  // With no buffer, S_FALSE is the answer that reports a size; any other result means there is no
  // keyword to look up in the tree.
  if (dalGetItemName(id, 0, nullptr, 0, &needed) != S_FALSE) return dalIsItemSupported(handle->context, id);
  auto* keyword = static_cast<char*>(GlobalAlloc(GPTR, size_t(needed) + 4));
  if (!keyword) {
    UTL_ERR("failed memory allocation.\n");
    return dalIsItemSupported(handle->context, id);
  }
  // Stands as the answer if the second name query fails.
  HRESULT hr = E_FAIL;
  if (dalGetItemName(id, 0, keyword, needed + 4, &needed) == S_OK)
    hr = handle->root->IsItemForModel(handle->modelName, keyword) ? S_OK : E_FAIL;
  GlobalFree(keyword);
  return hr;
}
