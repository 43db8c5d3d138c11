/*
 * Sets a printer's option items from what the device itself reports. acfRun decides whether a run
 * is due, and acfExecute then asks the device for tray, paper and option codes through a library
 * loaded from the driver folder. The option codes are matched against the driver's device-settings
 * XML, giving (feature, option) keyword pairs that are resolved to indexes and written to the
 * driver's items; tray and paper codes go to the OEM items and to printer data. An
 * AutoConfigContext carries the pairs, tray slots and open description from step to step. Pairs
 * must be collected before they are resolved, and resolved before they are applied.
 */
#include "ui/acf.h"

#include <cstring>
#include <string>
#include <vector>

#include "driver/ctu_utl.h"
#include "driver/dernobidi.h"
#include "driver/pxc.h"
#include "driver/utl.h"
#include "driver/xpu.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/msxml/domdocument.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "ui/dcps_ui.h"

#define UTL_MODULE "acf"

namespace {

constexpr DWORD kItemChars = 128;
constexpr DWORD kHelpNone = 0xFFFFFFFF;
// For a driver with this registry value, the items get no help index and a file name needs just
// ".xml" to count as the settings file.
constexpr DWORD kPdlAnyXml = 20;
// One byte of printer data: acfStoreMode writes the mode item's Sel here and acfAddTreeItems reads
// it back.
constexpr WCHAR kModeValue[] = u"AutoConfigMode";

// ---- the items ----

struct ItemRow {
  BYTE userItemId;
  UINT nameString;
  UINT optionStrings[2];
  ULONG_PTR icons[2];
  DWORD helpIndex;
};
constexpr ItemRow kModeRow{ACF_MODE_ITEM, 1057, {1058, 1059}, {64072, 64072}, 80};
constexpr ItemRow kRunRow{ACF_RUN_ITEM, 1053, {1054, 1055}, {64007, 64008}, 81};

// Returns a pointer into the OEM array itself, so acfRun can compare it with the callback's
// current item. The first match wins; null means the item was not added.
OPTITEM* FindItem(OEMCUIPPARAM* param, BYTE userItemId) {
  if (!param || !param->pOEMOptItems) return nullptr;
  for (DWORD i = 0; i < param->cOEMOptItems; ++i)
    if (param->pOEMOptItems[i].UserItemID == userItemId) return &param->pOEMOptItems[i];
  return nullptr;
}

// Builds a two-choice combo box from a row. The memset leaves Sel at 0 and pOptType null, so if
// the allocation below fails the item keeps its name but has no choices.
void FillItem(OEMCUIPPARAM* param, OPTITEM* item, const ItemRow& row, DWORD pdl) {
  std::memset(item, 0, sizeof *item);
  item->cbSize = sizeof(OPTITEM);
  item->Level = 1;
  item->Flags = DCPS_ITEM_FLAGS;
  item->pName = dcpsLoadString(param, row.nameString, kItemChars);
  item->HelpIndex = pdl == kPdlAnyXml ? kHelpNone : row.helpIndex;
  item->UserItemID = row.userItemId;
  // One block holds the OPTTYPE and, right behind it, its two OPTPARAMs; pOptParam points just
  // past the header.
  auto* type = static_cast<OPTTYPE*>(dcpsHeapAlloc(param, sizeof(OPTTYPE) + 2 * sizeof(OPTPARAM)));
  if (!type) return;
  type->cbSize = sizeof(OPTTYPE);
  type->Type = TVOT_COMBOBOX;
  type->Count = 2;
  type->pOptParam = reinterpret_cast<OPTPARAM*>(type + 1);
  for (int i = 0; i < 2; ++i) {
    type->pOptParam[i].cbSize = sizeof(OPTPARAM);
    type->pOptParam[i].pData = dcpsLoadString(param, row.optionStrings[i], kItemChars);
    type->pOptParam[i].IconID = row.icons[i];
  }
  item->pOptType = type;
}

// ---- the run's context ----

constexpr DWORD kSignature = 0x41435549;  // 'ACUI'
// Also the largest number of children acfParseDeviceSettings accepts under devicesettings.
constexpr size_t kMaxPairs = 128;
constexpr size_t kMaxTraySlots = 32;
// 63 bytes of keyword and a terminating null.
constexpr size_t kKeywordBytes = 64;

// One (feature, option) pair the device's codes chose.
struct OptionPair {
  char feature[kKeywordBytes];
  char option[kKeywordBytes];
  LONG index;  // the option's place in the feature, -1 when the description lacks it
};
static_assert(sizeof(OptionPair) == 132);

struct TraySlot {
  DWORD inUse;
  WORD trayCode;
  WORD item;  // index among the OEM items
};

// State of one run. context and param are borrowed, while the pairs and the description are owned
// and released by acfDestroy.
struct AutoConfigContext {
  DWORD signature;
  DWORD activation;
  DalContext* context;
  OEMCUIPPARAM* param;
  XpuHandle* description;
  OptionPair* pairs[kMaxPairs];
  TraySlot trays[kMaxTraySlots];
  // Pads the struct to its fixed size. The header takes 32 bytes, the pairs 1024 and the trays
  // 256, which leaves 23824; a new field has to be subtracted here too.
  BYTE reserved[25136 - 32 - kMaxPairs * sizeof(void*) - kMaxTraySlots * sizeof(TraySlot)];
};
static_assert(sizeof(AutoConfigContext) == 25136);

bool Valid(const AutoConfigContext* ac) { return ac && ac->signature == kSignature; }

AutoConfigContext* acfCreate(DalContext* context, OEMCUIPPARAM* param, int activation) {
  // GPTR zeroes the block, and the rest of the run relies on it: null pairs are free slots and
  // inUse 0 marks an unused tray slot.
  auto* ac = static_cast<AutoConfigContext*>(GlobalAlloc(GPTR, sizeof(AutoConfigContext)));
  if (!ac) return nullptr;
  ac->signature = kSignature;
  ac->activation = DWORD(activation);
  ac->context = context;
  ac->param = param;
  // With a null description OptionIndex answers -1, no tray items are collected, and
  // acfFeatureAvailable is left with the pxc answer alone.
  ac->description = dcpsOpenDescription(context);  // the run goes on without it
  return ac;
}

// Clearing the slot matters because acfApplyPairs frees pairs early and acfDestroy later walks the
// same array.
void FreePair(AutoConfigContext* ac, size_t i) {
  if (ac->pairs[i]) GlobalFree(ac->pairs[i]);
  ac->pairs[i] = nullptr;
}

void acfDestroy(AutoConfigContext* ac) {
  if (!Valid(ac)) return;
  for (size_t i = 0; i < kMaxPairs; ++i) FreePair(ac, i);
  if (ac->description) xpuDestroy(ac->description);
  ac->signature = 0;
  GlobalFree(ac);
}

// ---- the communication library ----

struct BidiLibrary {
  HMODULE library = nullptr;
  DernoBidiApi api{};
  HANDLE port = nullptr;
  HANDLE channel = nullptr;
};

template <class F>
F Bind(HMODULE library, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(library, name));
}

void acfFreeBidiLibrary(BidiLibrary* bidi) {
  // The port is closed before the library is unloaded, because closePort points into that library.
  // Resetting the struct afterwards turns a repeated call into a no-op.
  if (bidi->port && bidi->api.closePort) bidi->api.closePort(bidi->port);
  if (bidi->library) FreeLibrary(bidi->library);
  *bidi = BidiLibrary{};
}

// Loads the library of the driver folder, opens the printer's port and a
// channel; on failure nothing stays open or loaded.
bool acfLoadBidiLibrary(LPCWSTR printerName, BidiLibrary* bidi) {
  *bidi = BidiLibrary{};
  DWORD needed = 0;
  // The first call has no buffer and just reports the size needed, in bytes.
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed);
  // Bytes become characters, plus one zero element that keeps the text terminated: 66 bytes give
  // 34 elements.
  std::vector<WCHAR> folder(needed / sizeof(WCHAR) + 1, 0);
  if (needed == 0 ||
      !GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder.data()), needed, &needed))
    return false;
  // Version 3 printer drivers keep their files in the "3" subfolder of the driver directory. The
  // full path makes LoadLibraryW take the copy that lies there.
  std::u16string path = folder.data();
  path += u"\\3\\";
  path += KeshWideFromUtf8(kDernoBidiLibrary);
  bidi->library = LoadLibraryW(path.c_str());
  if (!bidi->library) {
    UTL_ERR("Failed to load %s.\r\n", kDernoBidiLibrary);
    return false;
  }
  auto initialize = Bind<DernoInitializeBidiApiV2WProc>(bidi->library, kDernoInitialize);
  auto open = Bind<DernoOpenPort2ExWProc>(bidi->library, kDernoOpenPort);
  // The size has to be in the table before initialize receives it.
  bidi->api.size = sizeof bidi->api;
  DWORD status = 0;
  HANDLE port = nullptr;
  // The order of the tests matters: initialize fills the function table first, and the port is
  // opened only if that succeeded. A null port counts as failure even when open reports success.
  if (!initialize || !open || !initialize(&bidi->api) || !open(printerName, &port, &status, 1, nullptr) || !port) {
    bidi->api.closePort = nullptr;  // no port to close
    acfFreeBidiLibrary(bidi);
    return false;
  }
  bidi->port = port;
  HANDLE channel = nullptr;
  // Clears an error left by earlier calls, since a stale ERROR_SEM_IS_SET would make a failed
  // openChannel pass the test below.
  SetLastError(0);
  // openChannel failing with ERROR_SEM_IS_SET is accepted and the run goes on; another error
  // closes the port and unloads the library.
  if (!bidi->api.openChannel || !bidi->api.query ||
      (!bidi->api.openChannel(port, &channel, DERNO_CHANNEL_ACCESS, &status) && GetLastError() != ERROR_SEM_IS_SET)) {
    acfFreeBidiLibrary(bidi);
    return false;
  }
  bidi->channel = channel;
  return true;
}

// The device's answer to `code` into a zeroed buffer of `count` values; the
// number of values, at most `count` (0 on failure).
DWORD Query(BidiLibrary* bidi, DWORD code, DWORD* values, DWORD count) {
  std::memset(values, 0, count * sizeof(DWORD));
  DWORD size = count * sizeof(DWORD);
  // The count comes from the return value, not from size. With a buffer of 32, an answer of 40
  // yields 32 and an answer of -1 yields 0.
  LONG answer = bidi->api.query(bidi->channel, code, values, count * sizeof(DWORD), &size);
  if (answer <= 0) return 0;
  // The library's count is not trusted beyond the buffer.
  return DWORD(answer) > count ? count : DWORD(answer);
}

// ---- the device-settings XML ----

// Changes the name in place (see acfFindConfigFile) and answers whether it is
// the device-settings XML.
int acfIsConfigFileName(WCHAR* name, DWORD pdl) {
  if (!name) return 0;
  // Just the letters that occur in the searched words are lowered, so DERCONFIG_A.XML becomes
  // derconfig_A.xml, which matches while the A stays as it was.
  const char* letters = pdl == kPdlAnyXml ? "xml" : "xmldercongfikesh";
  for (WCHAR* c = name; *c; ++c)
    if (*c >= u'A' && *c <= u'Z' && std::strchr(letters, char(*c - u'A' + 'a'))) *c = WCHAR(*c - u'A' + u'a');
  std::u16string_view text(name);
  if (text.find(u".xml") == std::u16string_view::npos) return 0;
  if (pdl == kPdlAnyXml) return 1;
  return text.find(u"derconfig") != std::u16string_view::npos || text.find(u"keshconf") != std::u16string_view::npos;
}

// The first dependent file of the printer's driver that is the device-settings
// XML (an empty path when none); E_FAIL when the driver cannot be read.
HRESULT acfFindConfigFile(AutoConfigContext* ac, std::u16string* path) {
  path->clear();
  // A value of 0 selects the stricter name test, which wants derconfig or keshconf as well as
  // .xml.
  DWORD pdl = 0;
  ctuGetRegistry(ac->context, CTU_REG_DRIVERPDL, &pdl);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(ac->param->pPrinterName, &printer, &defaults)) return E_FAIL;
  DWORD needed = 0;
  HRESULT hr = E_FAIL;
  // The probe without a buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and leave the
  // size in needed; another error keeps E_FAIL.
  if (GetPrinterDriverW(printer, nullptr, 4, nullptr, 0, &needed) || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    auto* info = needed >= sizeof(DRIVER_INFO_4W) ? static_cast<BYTE*>(GlobalAlloc(GPTR, needed)) : nullptr;
    if (info && GetPrinterDriverW(printer, nullptr, 4, info, needed, &needed)) {
      // The driver could be read, so the result is success even if no file matches; callers must
      // test for an empty path.
      hr = S_OK;
      // pDependentFiles is a run of null-terminated names closed by an empty one, so each step
      // skips a name and its null. Lowering letters in place keeps the length and does not disturb
      // the walk.
      for (WCHAR* file = reinterpret_cast<DRIVER_INFO_4W*>(info)->pDependentFiles; file && *file;
           file += lstrlenW(file) + 1) {
        if (acfIsConfigFileName(file, pdl)) {
          *path = file;
          break;
        }
      }
    }
    if (info) GlobalFree(info);
  }
  ClosePrinter(printer);
  return hr;
}

// Owns a BSTR for one scope. Copying is deleted because two owners would free the same string; b
// is null when the allocation failed.
struct Bstr {
  BSTR b = nullptr;
  Bstr() = default;
  explicit Bstr(const std::u16string& s) : b(SysAllocStringLen(s.data(), UINT(s.size()))) {}
  ~Bstr() { SysFreeString(b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
};

// Releases a COM pointer at the end of the scope. out() does not release a pointer already held,
// so use it once on an empty Ref.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  T** out() { return &p; }
};

// The nodes the expression (three parts joined) selects.
HRESULT acfSelectNodes(IXMLDOMDocument* doc, const char16_t* head, int n, const char16_t* tail,
                       IXMLDOMNodeList** list) {
  std::u16string query = head;
  if (n >= 0) query += KeshWideFromUtf8(std::to_string(n)) + tail;
  Bstr q(query);
  if (!q.b) return E_OUTOFMEMORY;
  return doc->selectNodes(q.b, list);
}

// The typed value of a node as text; false when it has none.
bool NodeText(IXMLDOMNode* node, std::u16string* text) {
  VARIANT v;
  VariantInit(&v);
  bool ok = SUCCEEDED(node->get_nodeTypedValue(&v)) && v.vt == VT_BSTR && v.bstrVal;
  // The text is copied out before VariantClear frees the BSTR it came from.
  if (ok) *text = v.bstrVal;
  VariantClear(&v);
  return ok;
}

bool acfFirstNodeText(IXMLDOMNodeList* list, std::u16string* text) {
  Ref<IXMLDOMNode> node;
  // get_item answers S_FALSE for a missing index, which SUCCEEDED would accept, hence the
  // comparison with S_OK.
  return list->get_item(0, node.out()) == S_OK && node.p && NodeText(node.p, text);
}

// The value of the attribute at `position` of an element, as a BSTR owned by
// the caller; null when there is none.
BSTR AttributeAt(IXMLDOMNode* element, long position) {
  Ref<IXMLDOMNamedNodeMap> attributes;
  if (element->get_attributes(attributes.out()) != S_OK || !attributes.p) return nullptr;
  Ref<IXMLDOMNode> attribute;
  if (attributes.p->get_item(position, attribute.out()) != S_OK || !attribute.p) return nullptr;
  VARIANT v;
  VariantInit(&v);
  BSTR out = nullptr;
  if (SUCCEEDED(attribute.p->get_nodeValue(&v)) && v.vt == VT_BSTR) {
    out = v.bstrVal;
    // Marking the variant empty hands the string to the caller; otherwise VariantClear would free
    // what out points to.
    v.vt = VT_EMPTY;
  }
  VariantClear(&v);
  return out;
}

// Narrow (ANSI) copy of at most 63 bytes; false when empty or too long.
bool ToAnsi(const std::u16string& text, char* out) {
  if (text.empty()) return false;
  // With an explicit length the call writes no terminator, so it is offered 63 bytes and the null
  // is added below. A longer result makes it return 0.
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), out, int(kKeywordBytes - 1), nullptr,
                              nullptr);
  if (n <= 0) return false;
  out[n] = 0;
  return true;
}

// Takes the first free slot. The pair is dropped without a report when the slots are full, memory
// runs out, or either keyword is empty or too long.
void acfAddPair(AutoConfigContext* ac, const std::u16string& feature, const std::u16string& option) {
  size_t slot = 0;
  while (slot < kMaxPairs && ac->pairs[slot]) ++slot;
  if (slot == kMaxPairs) return;
  auto* pair = static_cast<OptionPair*>(GlobalAlloc(GPTR, sizeof(OptionPair)));
  if (!pair) return;
  if (!ToAnsi(feature, pair->feature) || !ToAnsi(option, pair->option)) {
    GlobalFree(pair);
    return;
  }
  ac->pairs[slot] = pair;
}

constexpr size_t kMaxMatchedCodes = 512;

// Chooses the option of the n-th feature. Option elements whose code the device reported are
// joined into a key, the element carrying that key supplies the keyword, and otherwise the default
// is used. MSXML 3.0 selects with XSLPattern by default, where positions count from zero, so n
// starts at 0 and options[0] is the first.
void acfParseFeature(AutoConfigContext* ac, IXMLDOMDocument* doc, int n, const DWORD* codes, DWORD m) {
  std::u16string feature;
  bool haveFeature = false;
  {
    // The feature's keyword is the text of its first child element. Without one the options are
    // still read, but no pair is added.
    Ref<IXMLDOMNodeList> first;
    if (acfSelectNodes(doc, u"//devicesettings/feature[", n, u"]/*", first.out()) == S_OK && first.p)
      haveFeature = acfFirstNodeText(first.p, &feature);
  }
  Ref<IXMLDOMNodeList> options;
  if (acfSelectNodes(doc, u"//devicesettings/feature[", n, u"]/options[0]/*", options.out()) != S_OK || !options.p)
    return;
  long count = 0;
  if (FAILED(options.p->get_length(&count))) return;
  // The device codes in decimal, once.
  std::vector<BSTR> codeTexts(m, nullptr);
  // Each code is converted once rather than per option. A failed conversion leaves null, which the
  // comparison below skips.
  for (DWORD i = 0; i < m; ++i)
    VarBstrFromUI4(codes[i], LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &codeTexts[i]);
  auto freeCodes = [&] {
    for (BSTR b : codeTexts) SysFreeString(b);
  };
  struct Option {
    BSTR code = nullptr, keyword = nullptr;
  };
  std::vector<Option> list;
  std::u16string defaultKeyword;
  bool haveDefault = false;
  std::vector<DWORD> matched;
  for (long i = 0; i < count; ++i) {
    Ref<IXMLDOMNode> element;
    // The current element's strings have not been fetched yet, so freeing the earlier entries and
    // the code texts is enough.
    if (options.p->get_item(i, element.out()) != S_OK || !element.p) {
      for (Option& o : list) SysFreeString(o.code), SysFreeString(o.keyword);
      freeCodes();
      return;  // a DOM failure abandons the feature
    }
    // Attributes are taken by position, not by name: the first is the code, the second the
    // keyword. Reordering them in the XML would swap the two.
    Option o{AttributeAt(element.p, 0), AttributeAt(element.p, 1)};
    // The default is the first keyword in document order, whether or not its code matched.
    if (o.keyword && !haveDefault) {
      defaultKeyword = o.keyword;
      haveDefault = true;
    }
    if (o.code) {
      for (DWORD k = 0; k < m; ++k) {
        if (codeTexts[k] && VarBstrCmp(o.code, codeTexts[k], LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE) == VARCMP_EQ &&
            matched.size() < kMaxMatchedCodes)
          matched.push_back(codes[k]);
      }
    }
    list.push_back(o);
  }
  bool chosen = false;
  if (!matched.empty()) {
    // Matched codes are joined with dots in the order of the option elements. If the device
    // reports 12 and 40 and the options are 12, 40 and 12.40, the key is 12.40 and the combined
    // option wins; with 12 alone the key is 12.
    BSTR key = nullptr;
    for (size_t i = 0; i < matched.size(); ++i) {
      BSTR part = nullptr;
      VarBstrFromUI4(matched[i], LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &part);
      if (i) {
        Bstr dot(u".");
        utlBstrAppend(&key, dot.b);
      }
      utlBstrAppend(&key, part);
      SysFreeString(part);
    }
    for (const Option& o : list) {
      if (o.code && o.keyword && VarBstrCmp(o.code, key, LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE) == VARCMP_EQ) {
        chosen = true;
        if (haveFeature) acfAddPair(ac, feature, o.keyword);
      }
    }
    SysFreeString(key);
  }
  // This also covers a joined key that no element carries, for instance 12 and 40 both matching
  // where there is no 12.40.
  if (!chosen && haveFeature) acfAddPair(ac, feature, haveDefault ? defaultKeyword : u"NotInstalled");
  for (Option& o : list) SysFreeString(o.code), SysFreeString(o.keyword);
  freeCodes();
}

void acfParseDeviceSettings(AutoConfigContext* ac, IXMLDOMDocument* doc, const std::u16string& path, const DWORD* codes,
                            DWORD m) {
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocStringLen(path.data(), UINT(path.size()));
  VARIANT_BOOL loaded = VARIANT_FALSE;
  HRESULT hr = source.bstrVal ? doc->load(source, &loaded) : E_OUTOFMEMORY;
  // Frees the path string, which the variant owns since it was assigned above.
  VariantClear(&source);
  // A file that cannot be parsed gives S_FALSE and a false flag, so both are checked.
  if (hr != S_OK || loaded != VARIANT_TRUE) return;
  Ref<IXMLDOMNodeList> children;
  long count = 0;
  // The count covers every child of devicesettings and serves as the upper limit for feature
  // positions; a position without a feature adds nothing. A count above 128 abandons the whole
  // file.
  if (acfSelectNodes(doc, u"//devicesettings/*", -1, nullptr, children.out()) != S_OK || !children.p ||
      FAILED(children.p->get_length(&count)) || count < 1 || count > long(kMaxPairs))
    return;
  for (int n = 0; n < int(count); ++n) acfParseFeature(ac, doc, n, codes, m);
}

IXMLDOMDocument* acfCreateDomDocument() {
  if (FAILED(KeshRegisterDomDocument30())) return nullptr;
  IXMLDOMDocument* doc = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                              reinterpret_cast<void**>(&doc))) ||
      !doc)
    return nullptr;
  // load must be synchronous, or the queries could run before the document is complete. Validation
  // and external references are switched off, so the file is read by itself.
  if (FAILED(doc->put_async(VARIANT_FALSE)) || FAILED(doc->put_validateOnParse(VARIANT_FALSE)) ||
      FAILED(doc->put_resolveExternals(VARIANT_FALSE))) {
    doc->Release();
    return nullptr;
  }
  return doc;
}

// Fails only when the DOM cannot be created or the driver cannot be read. A missing or unreadable
// XML still returns success with no pairs, and the tray steps go ahead.
HRESULT acfLoadDeviceSettings(AutoConfigContext* ac, const DWORD* codes, DWORD m) {
  IXMLDOMDocument* doc = acfCreateDomDocument();
  if (!doc) return E_FAIL;
  std::u16string path;
  HRESULT hr = acfFindConfigFile(ac, &path);
  if (SUCCEEDED(hr) && !path.empty()) acfParseDeviceSettings(ac, doc, path, codes, m);
  doc->Release();
  return hr;
}

// ---- trays and papers ----

struct TrayRow {
  DWORD device;
  WORD trayCode;
};
// Several device codes can share a tray code: 5 and 13 both give 12, 1 and 2 both give 20. A
// device code that is not listed is ignored.
constexpr TrayRow kTrayTable[11] = {{3, 10}, {4, 11}, {5, 12},  {13, 12}, {6, 13}, {7, 14},
                                    {8, 15}, {9, 16}, {1, 20},  {2, 20},  {11, 21}};

struct TrayValue {
  WORD trayCode;
  const WCHAR* name;
};
constexpr TrayValue kTrayValues[] = {
    {10, u"PaperSizeTray1"}, {11, u"PaperSizeTray2"}, {12, u"PaperSizeTray3"}, {13, u"PaperSizeTray4"},
    {14, u"PaperSizeTray5"}, {15, u"PaperSizeTray6"}, {16, u"PaperSizeTray7"}, {17, u"PaperSizeTray8"},
    {18, u"PaperSizeTray9"}, {20, u"PaperSizeBypass"}, {21, u"PaperSizeHCIN"},
};

// longEdge does double duty: acfSetTrayFeed stores it as the item's Sel, and
// acfApplyTrayPaperSizes turns it into the top bit of the stored value.
struct PaperRow {
  WORD device;
  BYTE longEdge;
  WORD paperId;
};
// Searched in this order; the first row of a code wins.
constexpr PaperRow kPaperTable[57] = {
    {0, 1, 0},   {1, 1, 0},   {2, 1, 0},   {5, 0, 15},  {8, 1, 16},   {9, 0, 16},   {12, 1, 17},  {13, 0, 17},
    {6, 1, 23},  {7, 0, 23},  {10, 1, 24}, {11, 0, 24}, {14, 1, 25},  {15, 0, 25},  {16, 1, 18},  {17, 0, 18},
    {26, 1, 31}, {27, 0, 31}, {20, 1, 28}, {21, 0, 28}, {57, 1, 0},   {58, 0, 0},   {22, 1, 29},  {23, 0, 29},
    {24, 1, 32}, {25, 0, 32}, {59, 1, 33}, {60, 0, 33}, {61, 1, 35},  {62, 0, 35},  {28, 0, 34},  {79, 1, 37},
    {53, 0, 37}, {80, 1, 38}, {52, 0, 38}, {82, 1, 39}, {33, 0, 39},  {81, 1, 40},  {31, 0, 40},  {83, 1, 41},
    {32, 0, 41}, {65, 1, 43}, {66, 0, 43}, {78, 1, 46}, {34, 0, 46},  {71, 1, 47},  {70, 0, 47},  {63, 1, 42},
    {64, 0, 42}, {76, 1, 44}, {69, 0, 44}, {100, 0, 48}, {117, 1, 50}, {133, 0, 50}, {115, 0, 51}, {101, 0, 49},
    {102, 0, 52},
};

// Null means an unlisted paper; both callers then assume longEdge 1 and paper id 0.
const PaperRow* FindPaper(DWORD code) {
  for (const PaperRow& row : kPaperTable)
    if (row.device == WORD(code)) return &row;
  return nullptr;
}

void acfCollectTrayItems(AutoConfigContext* ac) {
  OEMCUIPPARAM* param = ac->param;
  if (!ac->description || !param->pOEMOptItems) return;
  size_t slot = 0;
  // Starts at 1, passing over the first item, and stops once all tray slots are filled.
  for (DWORD i = 1; i < param->cOEMOptItems && slot < kMaxTraySlots; ++i) {
    const OPTITEM& item = param->pOEMOptItems[i];
    if (!item.pName || item.Level != 2) continue;
    DWORD id = 0;
    if (xpuGetDisplayNameW(ac->description, XPU_NAME_TRAY, item.pName, &id) != 0 || id == 0) continue;
    // The item's index is kept, and acfSetTrayFeed uses it to reach the item again.
    ac->trays[slot++] = {1, WORD(id), WORD(i)};
  }
}

// trays[i] and papers[i] describe the same tray. If the device sent fewer papers than trays,
// Query's zeroing leaves code 0, which the table lists with longEdge 1 and id 0.
void acfSetTrayFeed(AutoConfigContext* ac, const DWORD* trays, DWORD n, const DWORD* papers) {
  for (DWORD i = 0; i < n; ++i) {
    const PaperRow* paper = FindPaper(papers[i]);
    const LONG longEdge = paper ? paper->longEdge : 1;
    for (const TrayRow& row : kTrayTable) {
      if (row.device != trays[i]) continue;
      for (const TraySlot& slot : ac->trays) {
        if (!slot.inUse || slot.trayCode != row.trayCode) continue;
        OPTITEM& item = ac->param->pOEMOptItems[slot.item];
        item.Flags |= OPTIF_CHANGED;
        item.Sel = longEdge;
      }
    }
  }
}

int acfApplyTrayPaperSizes(AutoConfigContext* ac, const DWORD* trays, DWORD n, const DWORD* papers) {
  for (DWORD i = 0; i < n; ++i) {
    const PaperRow* paper = FindPaper(papers[i]);
    DWORD value = paper ? paper->paperId : 0;
    // The top bit marks long edge. For tray 3, paper 8 writes 0x80000010 to PaperSizeTray1 and
    // paper 9 writes 0x00000010; an unlisted paper writes 0x80000000.
    if (!paper || paper->longEdge == 1) value |= 0x80000000u;
    for (const TrayRow& row : kTrayTable) {
      if (row.device != trays[i]) continue;
      for (const TrayValue& v : kTrayValues)
        if (v.trayCode == row.trayCode) dcpsWritePrinterData(ac->param, v.name, REG_DWORD, &value, sizeof value);
    }
  }
  return 1;
}

// ---- options ----

bool acfFeatureAvailable(AutoConfigContext* ac, const char* name) {
  // The query gets a zeroed context holding just the tag and printer name, not the run's own
  // context. The description is asked when this finds nothing.
  DalContext temporary{};
  temporary.tag = DAL_UI_TAG;
  temporary.printer_name = ac->param->pPrinterName;
  if (pxcIsItemSupported(&temporary, name) == S_OK) return true;
  int found = 0;
  return ac->description && xpuFindOptionA(ac->description, name, &found, ac->description) == 0 && found == 1;
}

// Finds the driver item by the keyword in its USERDATA and changes the first match; no match
// changes nothing. index is a place in the description, so the item's choices must be in the same
// order.
void acfSetDriverItem(AutoConfigContext* ac, const char* feature, LONG index) {
  OEMCUIPPARAM* param = ac->param;
  for (DWORD i = 1; param->pDrvOptItems && i < param->cDrvOptItems; ++i) {
    OPTITEM& item = param->pDrvOptItems[i];
    const auto* data = reinterpret_cast<const USERDATA*>(item.UserData);
    if (!data || !data->pKeyWordName || !data->pKeyWordName[0]) continue;
    if (std::strncmp(data->pKeyWordName, feature, kKeywordBytes) != 0) continue;
    item.Flags |= OPTIF_CHANGED;
    item.Sel = index;
    return;
  }
}

// Tried in this order; the first one the description knows for the feature is used.
constexpr const char* kFallbackOptions[] = {"NotInstalled", "Not Installed", "False", "FALSE", "None", "NONE"};

LONG OptionIndex(AutoConfigContext* ac, const char* feature, const char* option) {
  int index = -1;
  if (!ac->description || xpuGetOptionByIndexA(ac->description, feature, option, &index) != 0) return -1;
  return index;
}

// Works in two passes so that a fallback cannot overwrite a real choice. The first pass applies
// resolved pairs and drops unresolved ones of the same feature: with indexes 2 and -1 for one
// feature, 2 is set and the other pair goes. If two pairs of a feature both resolve, the later
// slot wins.
void acfApplyPairs(AutoConfigContext* ac) {
  for (size_t i = 0; i < kMaxPairs; ++i) {
    OptionPair* pair = ac->pairs[i];
    if (!pair || pair->index < 0) continue;
    acfSetDriverItem(ac, pair->feature, pair->index);
    for (size_t k = 0; k < kMaxPairs; ++k) {
      if (k != i && ac->pairs[k] && ac->pairs[k]->index < 0 &&
          std::strcmp(ac->pairs[k]->feature, pair->feature) == 0)
        FreePair(ac, k);
    }
    FreePair(ac, i);
  }
  // What remains has no usable option, so a "not installed" style choice is looked up; if none is
  // known the item is left alone.
  for (size_t i = 0; i < kMaxPairs; ++i) {
    OptionPair* pair = ac->pairs[i];
    if (!pair) continue;
    for (const char* fallback : kFallbackOptions) {
      LONG index = OptionIndex(ac, pair->feature, fallback);
      if (index >= 0) {
        acfSetDriverItem(ac, pair->feature, index);
        break;
      }
    }
    FreePair(ac, i);
  }
}

int acfApplyOptions(AutoConfigContext* ac) {
  if (!Valid(ac)) return 1;
  // Indexes must be filled before acfApplyPairs, because a new pair starts with index 0, which
  // would pass for a resolved option.
  for (OptionPair* pair : ac->pairs)
    if (pair) pair->index = OptionIndex(ac, pair->feature, pair->option);
  acfApplyPairs(ac);
  return 0;
}

// Steps 5 to 12 of a run: the result (0 or 1).
int acfExecute(DalContext* context, OEMCUIPPARAM* param, int activation) {
  AutoConfigContext* ac = acfCreate(context, param, activation);
  if (!ac) return 1;
  int result = 1;
  BidiLibrary bidi;
  DWORD trays[32], papers[32], codes[512];
  DWORD n = 0, m = 0;
  if (param->pPrinterName && acfLoadBidiLibrary(param->pPrinterName, &bidi)) {
    // Each query is sent only if the one before returned something, and one empty answer ends the
    // run with result 1.
    n = Query(&bidi, DERNO_QUERY_TRAYS, trays, 32);
    DWORD paperCount = n ? Query(&bidi, DERNO_QUERY_PAPERS, papers, 32) : 0;
    m = paperCount ? Query(&bidi, DERNO_QUERY_OPTIONS, codes, 512) : 0;
    // The answers are in local arrays by now, so the port and library are not held during the XML
    // work.
    acfFreeBidiLibrary(&bidi);
    if (n && paperCount && m) {
      HRESULT co = CoInitialize(nullptr);
      HRESULT hr = acfLoadDeviceSettings(ac, codes, m);
      // Only a successful CoInitialize is balanced, S_FALSE included. The DOM document has been
      // released inside acfLoadDeviceSettings by this point.
      if (SUCCEEDED(co)) CoUninitialize();
      if (SUCCEEDED(hr) && Valid(ac)) {
        if (acfFeatureAvailable(ac, "AutoConfigOrgTrayFeed")) {
          acfCollectTrayItems(ac);
          acfSetTrayFeed(ac, trays, n, papers);
          acfApplyTrayPaperSizes(ac, trays, n, papers);
        }
        // When this feature is present the option pairs are discarded unapplied and the run still
        // counts as done, with result 0.
        result = acfFeatureAvailable(ac, "AutoConfigOthersDisable") ? 0 : acfApplyOptions(ac);
      }
    }
  }
  acfDestroy(ac);
  return result;
}

}  // namespace

// Either the pxc item or a nonzero registry value is enough; the registry is read only when the
// first test fails.
int acfIsSupported(DalContext* context) {
  if (!context) return 0;
  if (pxcIsItemSupported(context, "AutoConfig") == S_OK) return 1;
  DWORD value = 0;
  return ctuGetRegistry(context, CTU_REG_AUTOCONFIGSUPPORT, &value) == S_OK && value != 0 ? 1 : 0;
}

// Returns 0 when both items were added and 1 otherwise. next moves by two only in the first case,
// so a caller can go on from it either way.
int acfAddTreeItems(DalContext* context, OEMCUIPPARAM* param, DWORD index, DWORD* next) {
  if (next) *next = index;
  if (!param || !param->pOEMOptItems) return 1;
  DWORD pdl = 0;
  ctuGetRegistry(context, CTU_REG_DRIVERPDL, &pdl);
  // Both items must fit in the reserved array.
  if (param->cOEMOptItems < index + 2 || !acfIsSupported(context)) return 1;
  OPTITEM* mode = &param->pOEMOptItems[index];
  FillItem(param, mode, kModeRow, pdl);
  BYTE stored = 0;
  // With no stored byte the mode starts at 1, which lets acfRun act on activation 1.
  mode->Sel = dcpsReadPrinterData(param, kModeValue, &stored, 1) ? stored : 1;
  FillItem(param, &param->pOEMOptItems[index + 1], kRunRow, pdl);
  // Must come after both items are filled, since it looks both up; it disables the run item to
  // suit the mode and writes the mode back.
  acfStoreMode(param);
  if (next) *next = index + 2;
  return 0;
}

void acfStoreMode(OEMCUIPPARAM* param) {
  OPTITEM* mode = FindItem(param, ACF_MODE_ITEM);
  OPTITEM* run = FindItem(param, ACF_RUN_ITEM);
  if (!mode || !run) return;
  // A nonzero mode greys out the manual run item; mode 0 enables it again.
  if (mode->Sel != 0)
    run->Flags |= OPTIF_DISABLED;
  else
    run->Flags &= ~DWORD(OPTIF_DISABLED);
  // OPTIF_CHANGED tells the property sheet that the items were altered and need redrawing.
  mode->Flags |= OPTIF_CHANGED;
  run->Flags |= OPTIF_CHANGED;
  run->Sel = 0;
  BYTE value = BYTE(mode->Sel);
  dcpsWritePrinterData(param, kModeValue, REG_BINARY, &value, 1);
}

int acfRun(DalContext* context, PCPSUICBPARAM callback, OEMCUIPPARAM* param, int activation) {
  if (!context || !callback || !param || !acfIsSupported(context)) return 1;
  OPTITEM* mode = FindItem(param, ACF_MODE_ITEM);
  OPTITEM* run = FindItem(param, ACF_RUN_ITEM);
  if (!mode || !run) return 1;
  // A change of the mode is only stored; it does not start a run, even when the new mode is 1.
  if (callback->pCurItem == mode) {
    acfStoreMode(param);
    return 0;
  }
  // Activation 1 runs when the mode is 1; activation 0 runs when the user has just set the run
  // item to its second choice. Other events return 1 and touch nothing.
  const bool go = (activation == 1 && mode->Sel == 1) ||
                  (activation == 0 && callback->pCurItem == run && run->Sel == 1);
  if (!go) return 1;
  int result = acfExecute(context, param, activation);
  // The run item goes back to its first choice whatever the result, so that picking the second one
  // starts a new run.
  run->Sel = 0;
  run->Flags |= OPTIF_CHANGED;
  return result;
}
