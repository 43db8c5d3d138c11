// The About page of the device sheet: the printer's name and the driver's
// files, each with the FileVersion of its version resource (the printer
// description with its own file version).
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/dal.h"
#include "driver/utl.h"
#include "driver/xpu.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "platform/winver.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/devprop/devprop.h"

// Lists the printer's name and the driver's files with their versions in a dialog page's list box.
// On WM_INITDIALOG abtPageProc allocates a record and passes it, with a temporary copy of the
// settings context, to abtFillFileList, which reads the name first because the printer is then
// opened by it. The size of the driver information goes along as the limit for reading the
// dependent-file list. What the readers leave in the record stays there until WM_DESTROY, even
// when a later step fails.
#define UTL_MODULE "abt"

namespace {

constexpr DWORD kPrinterNameItem = 168;
constexpr DWORD kDependentBytes = 12480;  // the most of the dependent-file list that is read
constexpr DWORD kVersionChars = 258;

bool isSettings(const DalContext* context) { return context && context->tag == DAL_UI_TAG; }

// Appends `text` (at most `most` bytes of it) to the terminated line.
void append(char* line, DWORD size, const char* text, size_t most = SIZE_MAX) {
  // Text that does not fit is cut off without notice: at + 1 < size keeps the last byte for the
  // terminator, so a line of 260 bytes holds at most 259 characters.
  size_t at = utlStrLenA(line, size);
  for (size_t i = 0; text[i] && i < most && at + 1 < size; ++i) line[at++] = text[i];
  line[at] = 0;
}

// The list takes wide text: the narrow line is in the ANSI code page.
void addLine(HWND list, const char* line) {
  WCHAR wide[ABT_LINE] = {};
  MultiByteToWideChar(CP_ACP, 0, line, -1, wide, ABT_LINE - 1);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide));
}

// The record comes zero-filled, so a field that was never reached is null and is skipped; a
// half-filled record can be released the same way.
void freeData(AboutPageData* data) {
  if (data->printerName) GlobalFree(data->printerName);
  if (data->printerNameOem) GlobalFree(data->printerNameOem);
  if (data->driverInfo) GlobalFree(data->driverInfo);
  data->tag = 0;
  GlobalFree(data);
}

// The printer's name (item 168), wide and in the OEM code page.
bool readPrinterName(DalContext* context, AboutPageData* data) {
  DWORD needed = 0;
  // The first call only asks for the size. The extra WCHAR in the zero-filled block keeps the name
  // terminated even if the item's bytes include no terminator.
  dalGetStringItem(context, kPrinterNameItem, nullptr, 0, &needed);
  if (needed < sizeof(WCHAR)) return false;
  data->printerName = static_cast<WCHAR*>(GlobalAlloc(GPTR, needed + sizeof(WCHAR)));
  if (!data->printerName || dalGetStringItem(context, kPrinterNameItem, data->printerName, needed, &needed) != S_OK)
    return false;
  int bytes = WideCharToMultiByte(CP_OEMCP, 0, data->printerName, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  data->printerNameOem = static_cast<char*>(GlobalAlloc(GPTR, DWORD(bytes) + 1));
  return data->printerNameOem &&
         WideCharToMultiByte(CP_OEMCP, 0, data->printerName, -1, data->printerNameOem, bytes, nullptr, nullptr) > 0;
}

// The driver information at level 6, from the printer opened by its OEM name.
DWORD readDriverInfo(AboutPageData* data) {
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterA(data->printerNameOem, &printer, &defaults)) {
    UTL_ERR("UI: OpenPrinterA failed\r\n");
    return 0;
  }
  DWORD needed = 0;
  // This call is expected to fail and only sets needed. The size exceeds the structure's own,
  // since the strings its fields point to lie in the same block.
  GetPrinterDriverA(printer, nullptr, 6, nullptr, 0, &needed);
  if (needed >= sizeof(DRIVER_INFO_6A)) {
    data->driverInfo = static_cast<DRIVER_INFO_6A*>(GlobalAlloc(GPTR, needed));
    if (data->driverInfo &&
        !GetPrinterDriverA(printer, nullptr, 6, reinterpret_cast<LPBYTE>(data->driverInfo), needed, &needed)) {
      GlobalFree(data->driverInfo);
      data->driverInfo = nullptr;
    }
  }
  ClosePrinter(printer);
  if (!data->driverInfo) UTL_ERR("UI: GetPrinterDriverA failed\r\n");
  return data->driverInfo ? needed : 0;
}

// The printer description's own file version, empty when it has none.
std::vector<char> descriptionVersion(DalContext* context) {
  std::vector<char> version(1, 0);
  auto* block = static_cast<XpuHandle*>(GlobalAlloc(GPTR, sizeof(XpuHandle)));
  XpuHandle* description = nullptr;
  if (!block) return version;
  if (xpuCreate(context, &description, block) == 0) {
    DWORD needed = 0;
    xpuGetGlobalValue(XPU_VALUE_FILEVERSION, nullptr, 0, &needed, description);
    if (needed > 0) {
      // The extra zero byte terminates the text. A failed read goes back to the one-byte empty
      // string, so the caller can test version[0] without checking the size.
      version.assign(needed + 1, 0);
      if (xpuGetGlobalValue(XPU_VALUE_FILEVERSION, version.data(), needed, &needed, description) != 0)
        version.assign(1, 0);
    }
  }
  if (description) xpuDestroy(description);  // a parser that could not start has freed the block
  return version;
}

}  // namespace

void abtFileName(const char* path, char* line, DWORD size) {
  if (!line || size == 0) return;
  line[0] = 0;
  if (!path || !*path) return;
  // Driver paths here use "/" where Windows has "\".
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '\\' || *c == '/') name = c + 1;
  append(line, size, name);
  append(line, size, "\t");
}

void abtGetFileVersion(const char* path, char* line, DWORD size) {
  // Done first so that, for a non-empty path, every failure below still leaves the name and the
  // tab in the line.
  abtFileName(path, line, size);
  if (!path || !*path || !line || size == 0) return;
  DWORD handle = 0;
  DWORD bytes = GetFileVersionInfoSizeA(path, &handle);
  if (bytes == 0) return;
  void* block = GlobalAlloc(GPTR, bytes);
  if (!block) return;
  void* value = nullptr;
  UINT length = 0;
  if (GetFileVersionInfoA(path, handle, bytes, block) &&
      VerQueryValueA(block, "\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    const auto* pair = static_cast<const WORD*>(value);
    char key[64];
    // The first language and code page pair picks the string table: 0x0409 and 0x04b0 give
    // \StringFileInfo\040904b0\FileVersion. Further pairs are not tried.
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", unsigned(pair[0]), unsigned(pair[1]));
    if (VerQueryValueA(block, key, &value, &length) && length > 0)
      append(line, size, static_cast<const char*>(value), std::min<size_t>(length, kVersionChars));
  }
  // The version text points into this block, so the block can be freed only after the append.
  GlobalFree(block);
}

void abtFillFileList(DalContext* context, HWND page, AboutPageData* data) {
  if (!isSettings(context) || !data || !readPrinterName(context, data)) return;
  DWORD infoBytes = readDriverInfo(data);
  if (!infoBytes) return;
  const DRIVER_INFO_6A* info = data->driverInfo;

  HWND list = GetDlgItem(page, ABT_FILE_LIST);
  int tabs[2] = {32, 64};
  SendMessageW(list, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(tabs));
  SendMessageW(list, LB_SETHORIZONTALEXTENT, 2000, 0);

  char line[ABT_LINE] = {};
  append(line, ABT_LINE, data->printerNameOem);
  addLine(list, line);
  abtGetFileVersion(info->pDriverPath, line, ABT_LINE);
  addLine(list, line);
  abtGetFileVersion(info->pConfigFile, line, ABT_LINE);
  addLine(list, line);

  // The data file's version comes from the description parser instead of a version resource;
  // without one the file gets no line.
  std::vector<char> version = descriptionVersion(context);
  if (version[0]) {
    abtFileName(info->pDataFile, line, ABT_LINE);
    append(line, ABT_LINE, version.data());
    addLine(list, line);
  }

  if (const char* files = info->pDependentFiles) {
    // Read no further than the driver information that was returned.
    const char* end = reinterpret_cast<const char*>(info) + infoBytes;
    // A pointer outside the returned block gives 0 bytes. With infoBytes 20000 and the list at
    // offset 1000, within is 19000 and bytes is cut to 12480.
    size_t within = files >= reinterpret_cast<const char*>(info) && files < end ? size_t(end - files) : 0;
    size_t bytes = std::min<size_t>(within, kDependentBytes);
    for (int i = 0, n = utlCountMultiSzKeywordA(files, bytes); i < n; ++i) {
      char entry[ABT_LINE] = {};
      if (!utlGetMultiSzKeywordA(files, bytes, entry, sizeof entry, i)) break;
      if (!utlStrStrA(entry, sizeof entry, ".DLL") && !utlStrStrA(entry, sizeof entry, ".dll")) continue;
      abtGetFileVersion(entry, line, ABT_LINE);
      addLine(list, line);
    }
  }
}

INT_PTR abtPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* settings = record ? reinterpret_cast<DalContext*>(record->lParam) : nullptr;
    // Without a valid settings context the page still opens, but with an empty list and no record.
    if (!isSettings(settings)) return TRUE;
    auto* data = static_cast<AboutPageData*>(GlobalAlloc(GPTR, sizeof(AboutPageData)));
    if (!data) return TRUE;
    data->tag = ABT_TAG;
    // Keeps the sheet's context rather than the copy, which is destroyed before this message ends.
    data->settings = settings;
    DalContext* copy = nullptr;
    if (dalCreateHandle(nullptr, DAL_SOURCE_NONE, nullptr, &copy) == S_OK) {
      *copy = *settings;
      abtFillFileList(copy, page, data);
    }
    // Stored even when the fill failed, so that WM_DESTROY finds the record and frees what it
    // holds.
    SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(data));
    EnumChildWindows(page, ctuLoadControlTextProc, 0);
    dalDestroyHandle(copy);
    return TRUE;
  }
  if (message == WM_DESTROY) {
    auto* data = reinterpret_cast<AboutPageData*>(GetWindowLongPtrW(page, DWLP_USER));
    // The record is null when WM_INITDIALOG left early. The test reads the sheet's context, so
    // that context must outlive the page.
    if (data && data->tag == ABT_TAG && isSettings(data->settings)) {
      SetWindowLongPtrW(page, DWLP_USER, 0);
      freeData(data);
    }
    return TRUE;
  }
  return FALSE;
}
