// User-defined paper forms of the "PaperSize" feature, and the measurement of a
// paper on the printer. The spooler calls carry no trace: a failure answers 0,
// -1 or E_FAIL.
#include <cstring>
#include <string>
#include <vector>

#include "driver/dal_names.h"
#include "driver/plat.h"
#include "driver/utl.h"
#include "platform/coredriver.h"
#include "platform/spooler.h"

// Joins the spooler's user-defined forms with the core driver's paper list, and measures papers in
// pixels. Form names come from the printer's form table, paper ids from the driver's parallel name
// and id lists. The enumeration offers a form only when both sources know it, and the get path
// answers with a form name before the core driver is asked. No printer data is kept between calls:
// each lookup opens the printer again and closes it on return.
#define UTL_MODULE "dal_hlsb"

namespace {

constexpr DWORD kWholeDevmodeItem = 12;
constexpr DWORD kFormNameItem = 27;
constexpr DWORD kNoUserFormsItem = 129;
constexpr DWORD kPrinterNameItem = 168;
constexpr size_t kFormNameChars = 255;  // a taken form name is cut to this

// The printer named by item 168, opened for use; closed when it goes.
struct Printer {
  // Null when the name could not be read or the printer not opened; users of this type test it
  // before any spooler call.
  HANDLE handle = nullptr;
  std::u16string name;
  explicit Printer(DalContext* context) {
    WCHAR text[261] = {};
    DWORD needed = 0;
    // The size passed leaves out the last character, so the zero-filled text stays terminated even
    // when the name fills the rest.
    if (dalGetStringItem(context, kPrinterNameItem, text, sizeof text - sizeof(WCHAR), &needed) != S_OK || !text[0])
      return;
    name = text;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(text, &handle, &defaults)) handle = nullptr;
  }
  ~Printer() {
    if (handle) ClosePrinter(handle);
  }
  // A copy would close the same handle twice.
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
};

// The printer's forms (level 1), false when they cannot be read.
bool readForms(HANDLE printer, std::vector<BYTE>* data, DWORD* count) {
  DWORD needed = 0, returned = 0;
  *count = 0;
  // Without a buffer the call succeeds only when there is nothing to return, so `count` stays 0.
  if (EnumFormsA(printer, 1, nullptr, 0, &needed, &returned)) return true;  // no forms
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
  // The block holds the form records and also the strings their pName members point to, so it must
  // outlive every use of a form.
  data->assign(needed, 0);
  if (!EnumFormsA(printer, 1, data->data(), needed, &needed, &returned)) return false;
  *count = returned;
  return true;
}

// `i` must be below the count readForms gave; the pointer holds as long as the vector is not
// changed.
const FORM_INFO_1A* formAt(const std::vector<BYTE>& data, DWORD i) {
  return reinterpret_cast<const FORM_INFO_1A*>(data.data()) + i;
}

}  // namespace

// 0 also covers a printer that cannot be opened or read, so it does not prove that the form is
// missing. The name must match exactly, case included.
int dalIsUserForm(DalContext* context, const char* name) {
  if (!context || !name) return 0;
  Printer printer(context);
  if (!printer.handle) return 0;
  std::vector<BYTE> data;
  DWORD count = 0;
  if (!readForms(printer.handle, &data, &count)) return 0;
  for (DWORD i = 0; i < count; ++i) {
    const FORM_INFO_1A* form = formAt(data, i);
    if (form->Flags == FORM_USER && form->pName && std::strcmp(form->pName, name) == 0) return 1;
  }
  return 0;
}

// The position of the name in the driver's name list serves as the index into its id list: a match
// in the third slot gives position 2 and the answer ids[2]. With duplicate names the first one
// counts.
int dalGetPaperIdByName(DalContext* context, const char* name) {
  if (!context || !name) return -1;
  Printer printer(context);
  if (!printer.handle) return -1;
  DWORD needed = 0;
  // Asks for the size only; the call is expected to fail, so `needed` is checked instead of its
  // result.
  GetPrinterW(printer.handle, 2, nullptr, 0, &needed);
  if (needed < sizeof(PRINTER_INFO_2W)) return -1;
  std::vector<BYTE> info(needed, 0);
  if (!GetPrinterW(printer.handle, 2, info.data(), needed, &needed)) return -1;
  // The port name lies inside `info`, which must therefore live until the last DeviceCapabilitiesW
  // call.
  const WCHAR* port = reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pPortName;
  const WCHAR* device = printer.name.c_str();
  int names = DeviceCapabilitiesW(device, port, DC_PAPERNAMES, nullptr, nullptr);
  if (names <= 0) return -1;
  std::vector<WCHAR> slots((size_t)names * KESH_PAPERNAME_CHARS, 0);
  // A count that differs from the first call means the list changed in between, and its slots
  // cannot be relied on.
  if (DeviceCapabilitiesW(device, port, DC_PAPERNAMES, slots.data(), nullptr) != names) return -1;
  // A name fills its 64-character slot without a terminator when it is that
  // long: each is read within its slot only.
  size_t wanted = std::strlen(name);
  int position = -1;
  for (int i = 0; i < names && position < 0; ++i) {
    const WCHAR* slot = slots.data() + (size_t)i * KESH_PAPERNAME_CHARS;
    int chars = 0;
    while (chars < KESH_PAPERNAME_CHARS && slot[chars]) ++chars;
    char oem[KESH_PAPERNAME_CHARS * 4];
    // With an explicit length no terminator is written, so the match compares the byte count first
    // and then the bytes.
    int bytes = chars ? WideCharToMultiByte(CP_OEMCP, 0, slot, chars, oem, (int)sizeof oem, nullptr, nullptr) : 0;
    if (bytes >= 0 && (size_t)bytes == wanted && std::memcmp(oem, name, wanted) == 0) position = i;
  }
  if (position < 0) return -1;
  int papers = DeviceCapabilitiesW(device, port, DC_PAPERS, nullptr, nullptr);
  // The name list may be longer than the paper list: such a name has no id.
  if (papers <= position) return -1;
  std::vector<WORD> ids((size_t)papers, 0);
  // For DC_PAPERS the output is an array of WORDs, although the parameter is typed as a string.
  if (DeviceCapabilitiesW(device, port, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), nullptr) != papers) return -1;
  return ids[(size_t)position];
}

// E_FAIL means "not a user form" as well as a failed read; dalHelperGetOption then goes on to the
// core driver's option.
HRESULT dalGetUserFormPaperSize(DalContext* context, const char* keyword, DalValue* value) {
  if (!keyword || std::strcmp(keyword, "PaperSize") != 0 || !value) return E_FAIL;
  DalValue kept = *value;
  DWORD needed = 0;
  char* text = (char*)(uintptr_t)value->value;
  if (dalGetStringItem(context, kFormNameItem, text, (DWORD)value->size, &needed) == S_OK && text &&
      dalIsUserForm(context, text)) {
    *value = kept;  // only the buffer's content has changed
    return S_OK;
  }
  return E_FAIL;
}

HRESULT dalHelperEnumPaperSizes(DalContext* context, IPrintCoreHelper* helper, const char* keyword, char* buffer,
                                DWORD size, DWORD* needed) {
  if (!context || !helper || !keyword) return E_FAIL;
  PCSTR* options = nullptr;
  DWORD count = 0;
  HRESULT hr = helper->EnumOptions(keyword, &options, &count);
  if (FAILED(hr)) {
    UTL_ERR("ERROR UI: Failed IPrintCoreHelper:EnumOptions(%x)\r\n", (unsigned)hr);
    return E_FAIL;
  }
  std::vector<const char*> core;
  DWORD need = 0;
  for (DWORD i = 0; i < count; ++i) {
    // The custom size entry is not offered in this list, and skipping it here keeps it out of the
    // byte count too.
    if (!options[i] || std::strcmp(options[i], "CUSTOMSIZE") == 0) continue;
    core.push_back(options[i]);
    need += (DWORD)std::strlen(options[i]) + 1;
  }
  Printer printer(context);
  if (!printer.handle) return E_FAIL;
  std::vector<BYTE> data;
  DWORD forms = 0;
  if (!readForms(printer.handle, &data, &forms)) return E_FAIL;
  std::vector<std::string> taken;
  DWORD noUserForms = 0;
  dalGetOnOffItem(context, kNoUserFormsItem, &noUserForms);
  if (!noUserForms) {
    for (DWORD i = 0; i < forms; ++i) {
      const FORM_INFO_1A* form = formAt(data, i);
      // A form without a paper id is left out, because dalHelperSetOption stores a form through
      // that id.
      if (form->Flags != FORM_USER || !form->pName || dalGetPaperIdByName(context, form->pName) == -1) continue;
      taken.emplace_back(form->pName, strnlen(form->pName, kFormNameChars));
      need += (DWORD)taken.back().size() + 1;
    }
  }
  // The final terminator of the list: "A4", "LETTER" and a form "Card" need 3 + 7 + 5 + 1 = 16
  // bytes.
  need += 1;
  if (needed) *needed = need;
  // A pure size query also ends here with S_FALSE, whereas the other lists of dalHelperEnumOptions
  // answer it with S_OK.
  if (!buffer || size == 0 || size < need) return S_FALSE;
  std::memset(buffer, 0, size);
  auto append = [&](const char* name) {
    if (utlCatMultiSzKeywordA(buffer, size, name) >= 0) return true;
    UTL_ERR("ERROR UI: Failed utlCatMultiSzKeywordA[%s]\r\n", name);
    return false;
  };
  for (const char* option : core)
    if (!append(option)) return E_FAIL;
  for (const std::string& form : taken)
    if (!append(form.c_str())) return E_FAIL;
  return S_OK;
}

// Works on a private copy of the DEVMODE, so trying another paper leaves the stored settings
// alone. Each of the three results may be null.
HRESULT dalGetPaperSizeInfo(DalContext* context, int paperId, SIZEL* size, RECTL* imageable, SIZEL* resolution) {
  if (!context) return E_FAIL;
  DWORD needed = 0;
  // The size query must answer S_FALSE; a block shorter than the public DEVMODEW is refused
  // because its fields are accessed below.
  if (dalGetStringItem(context, kWholeDevmodeItem, nullptr, 0, &needed) != S_FALSE || needed < sizeof(DEVMODEW))
    return E_FAIL;
  std::vector<BYTE> copy;
  try {
    copy.assign(needed, 0);
  } catch (...) {
    return E_FAIL;
  }
  if (dalGetStringItem(context, kWholeDevmodeItem, copy.data(), needed, &needed) != S_OK) return E_FAIL;
  auto* devmode = reinterpret_cast<DEVMODEW*>(copy.data());
  devmode->dmPaperSize = (SHORT)paperId;
  WCHAR name[261] = {};
  if (dalGetStringItem(context, kPrinterNameItem, name, sizeof name - sizeof(WCHAR), &needed) != S_OK) return E_FAIL;
  if (HDC dc = CreateDCW(u"WINSPOOL", name, nullptr, devmode)) {
    LONG x = GetDeviceCaps(dc, PHYSICALOFFSETX), y = GetDeviceCaps(dc, PHYSICALOFFSETY);
    if (size) *size = {GetDeviceCaps(dc, PHYSICALWIDTH), GetDeviceCaps(dc, PHYSICALHEIGHT)};
    // HORZRES and VERTRES are the printable extent, so the offset is added to get the far edges:
    // offset 100 and width 4760 give a right edge of 4860.
    if (imageable) *imageable = {x, y, x + GetDeviceCaps(dc, HORZRES), y + GetDeviceCaps(dc, VERTRES)};
    if (resolution) *resolution = {GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY)};
    DeleteDC(dc);
    return S_OK;
  }
  // No device context: tenths of a millimetre to pixels at the DEVMODE's resolution.
  LONG width = (LONG)devmode->dmPaperWidth * devmode->dmPrintQuality / 254;
  // A length of 2970 at 600 dpi gives 2970 * 600 / 254 = 7015, the fraction dropped.
  LONG length = (LONG)devmode->dmPaperLength * devmode->dmYResolution / 254;
  if (size) *size = {width, length};
  // No margins are known here, so the whole sheet counts as imageable. `resolution` is not written
  // on this path.
  if (imageable) *imageable = {0, 0, width, length};
  return S_OK;
}
