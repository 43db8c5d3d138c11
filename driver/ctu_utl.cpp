/*
 * Keeps a fixed set of DWORD settings in the spooler's data for a printer and fills them in when
 * the printer is initialised. The read and save calls share one path: take the printer handle from
 * the context, look the id up in a table, then ask the spooler for the value by name; the driver
 * PDL goes through the settings layer instead. Initialisation opens the printer by name, builds a
 * temporary context and description, derives each value from them and stores it through the same
 * save call. Everything it opens or allocates is released again before it returns.
 */
#include "driver/ctu_utl.h"

#include "driver/dal_ui.h"
#include "driver/pxc.h"
#include "driver/utl.h"
#include "driver/xpu.h"
#include "platform/memory.h"
#include "platform/spooler.h"

#define UTL_MODULE "ctu_utl"

namespace {

struct CtuRegEntry {
  DWORD id;
  const WCHAR* name;
};

// Id 13 is named for completeness; its value is reached through the settings layer.
constexpr CtuRegEntry CTU_REG_TABLE[] = {
    {CTU_REG_DEVUIHIDEFLAGS, u"DevUiHideFlags"},       {CTU_REG_DOCUIHIDEFLAGS, u"DocUiHideFlags"},
    {CTU_REG_UIHIDECAPABILITY, u"UiHideCapability"},   {CTU_REG_DRIVERPDL, u"DriverPDL"},
    {CTU_REG_CUSTOMWIDMIN, u"CustomWidMin"},           {CTU_REG_CUSTOMWIDMAX, u"CustomWidMax"},
    {CTU_REG_CUSTOMLENMIN, u"CustomLenMin"},           {CTU_REG_CUSTOMLENMAX, u"CustomLenMax"},
    {CTU_REG_AUTOCONFIGSUPPORT, u"AutoConfigSupport"}, {CTU_REG_GENERICKMWSSUPPORT, u"GenericKMWSSupport"},
};
// A new id needs its row in the table and a new count here.
static_assert(sizeof CTU_REG_TABLE / sizeof CTU_REG_TABLE[0] == 10);

// Gives null for an id without a row, which both callers report as an invalid ID.
const CtuRegEntry* findEntry(DWORD id) {
  for (const CtuRegEntry& row : CTU_REG_TABLE)
    if (row.id == id) return &row;
  return nullptr;
}

HANDLE printerOf(DALHANDLE context) {
  void* printer = nullptr;
  // No context, a failed lookup and an empty handle all end in null, so callers have a single case
  // to test.
  if (!context || dalGetHandleItem(context, 169, &printer) != S_OK) return nullptr;
  return printer;
}

}  // namespace

HRESULT ctuGetRegistry(DALHANDLE context, DWORD id, DWORD* value) {
  HANDLE printer = printerOf(context);
  if (!printer) {
    UTL_ERR("ERROR UI: ctuGetRegistry(..) couldn't get hPrinter\r\n");
    return E_FAIL;
  }
  const CtuRegEntry* entry = findEntry(id);
  // Tested before the driver PDL branch, so that id needs its table row too, although its name is
  // not used for the access.
  if (!entry) {
    UTL_ERR("ERROR UI: ctuGetRegistry(..) invalid ID: %d\r\n", (int)id);
    return E_FAIL;
  }
  if (id == CTU_REG_DRIVERPDL) return dalGetRegistry(context, DAL_REG_DRIVERPDL, value);
  // Starts at zero, so a stored value shorter than four bytes leaves the remaining bytes 0. One
  // longer than four bytes makes the spooler call return an error, and the read fails.
  DWORD type = 0, needed = 0, data = 0;
  DWORD error = GetPrinterDataW(printer, const_cast<LPWSTR>(entry->name), &type, (BYTE*)&data, sizeof data, &needed);
  if (error != ERROR_SUCCESS || !value) return E_FAIL;
  *value = data;  // whatever type the value was stored with
  return S_OK;
}

HRESULT ctuSaveRegistry(DALHANDLE context, DWORD id, DWORD value) {
  HANDLE printer = printerOf(context);
  if (!printer) {
    UTL_ERR("ERROR UI: ctuSaveRegistry(..) couldn't get hPrinter\r\n");
    return E_FAIL;
  }
  const CtuRegEntry* entry = findEntry(id);
  if (!entry) {
    UTL_ERR("ERROR UI: ctuSaveRegistry(..) invalid ID: %d\r\n", (int)id);
    return E_FAIL;
  }
  if (id == CTU_REG_DRIVERPDL) return dalSaveRegistry(context, DAL_REG_DRIVERPDL, value);
  // Stored as REG_DWORD in each case. The spooler demands administer access on the handle for
  // this, which is why ctuPrinterInitialize opens the printer with it.
  DWORD error = SetPrinterDataW(printer, const_cast<LPWSTR>(entry->name), REG_DWORD, (BYTE*)&value, sizeof value);
  if (error != ERROR_SUCCESS) {
    UTL_ERR("ERROR UI: ctuSaveRegistry(..) failed. Error Code : %x\r\n", (unsigned)error);
    return E_FAIL;
  }
  return S_OK;
}

// ---- printer initialisation ----

namespace {

// 1 when the model-dependency XML (or else the settings layer) supports the
// feature, otherwise 1 when the description declares it, else 0.
DWORD featureOffered(DALHANDLE context, XpuHandle* description, const char* feature) {
  if (pxcIsItemSupported(context, feature) == S_OK) return 1;
  int found = 0;
  // The lookup has to succeed and also report the option as found; either one alone gives 0.
  return xpuFindOptionA(description, feature, &found, description) == 0 && found ? 1 : 0;
}

// A size limit of the description (1/1200 inch) in micrometres.
DWORD micrometres(DWORD units) { return (DWORD)((double)units * 254.0 * 1000.0 / 1200.0 / 10.0); }

// Ids `widthId` and `widthId` + 2 from the description's size limit `type`.
void saveSizeLimit(DALHANDLE context, XpuHandle* description, DWORD type, DWORD widthId) {
  DWORD pair[2] = {}, needed = 0;
  // When the description has no such limit, nothing is written and the stored values stay as they
  // were.
  if (xpuGetGlobalValue(type, pair, sizeof pair, &needed, description) != 0) return;
  // A width of 10200 units, 8.5 inches, is stored as 215900. Fractions are cut off: 1 unit gives
  // 21.
  ctuSaveRegistry(context, widthId, micrometres(pair[0]));
  // The length id is derived from the width id, so the CTU_REG_CUSTOM ids must keep their distance
  // of 2.
  ctuSaveRegistry(context, widthId + 2, micrometres(pair[1]));
}

// A cached sheet value still 0 is decided from the feature; the value is written either way.
void saveSheetValue(DALHANDLE context, XpuHandle* description, const char* feature, DWORD id, DWORD* cached) {
  // 0 stands for undecided, 1 for offered and 2 for not offered. A nonzero value from the caller
  // is kept without asking the description.
  if (*cached == 0) *cached = featureOffered(context, description, feature) ? 1 : 2;
  ctuSaveRegistry(context, id, *cached);
}

}  // namespace

HRESULT ctuPrinterInitialize(const WCHAR* printerName, DWORD* deviceValue, DWORD* documentValue, DWORD version,
                             DWORD helperKind) {
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  if (!printerName || !OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, &defaults)) {
    UTL_ERR("ERROR UI: Failed OpenPrinter(..)\r\n");
    return E_FAIL;
  }
  DWORD needed = 0;
  // Called without a buffer only to learn the size. If needed stays 0, the allocation is skipped
  // and the shared error branch runs.
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  BYTE* driverInfo = needed ? static_cast<BYTE*>(GlobalAlloc(GPTR, needed)) : nullptr;
  // The driver information is only a condition for going on; its contents are not read afterwards.
  if (!driverInfo || !GetPrinterDriverW(printer, nullptr, 2, driverInfo, needed, &needed)) {
    UTL_ERR("ERROR UI: Failed GetPrinterDriverA(..)\r\n");
    if (driverInfo) GlobalFree(driverInfo);
    ClosePrinter(printer);
    return E_FAIL;
  }

  DalContext* context = nullptr;
  XpuHandle* description = nullptr;
  if (dalCreateHandle(nullptr, DAL_SOURCE_NONE, nullptr, &context) == S_OK) {
    context->printer = printer;
    auto* block = static_cast<XpuHandle*>(GlobalAlloc(GPTR, sizeof(XpuHandle)));
    if (block && xpuCreate(context, &description, block) != 0) {
      if (description) xpuDestroy(description);  // a block that failed to allocate its parser is already freed
      // Sends a failed creation into the same cleanup as a failed context or allocation.
      description = nullptr;
    }
  }
  if (!description) {
    UTL_ERR("ERROR UI: Failed xpuCreate(..)\r\n");
    dalDestroyHandle(context);
    GlobalFree(driverInfo);
    ClosePrinter(printer);
    return E_FAIL;
  }

  DWORD pdlKind = 0;
  bool havePdl = xpuGetGlobalValue(XPU_VALUE_PDL, &pdlKind, sizeof pdlKind, &needed, description) == 0;
  // The results of the saves are ignored here and below, so one value that cannot be written does
  // not keep the others from being stored.
  if (havePdl) ctuSaveRegistry(context, CTU_REG_DRIVERPDL, pdlKind);
  const bool hidingAllowed = version == 2 && (helperKind == DAL_SOURCE_COREUI2 || helperKind == DAL_SOURCE_HELPERUNI ||
                                              helperKind == DAL_SOURCE_HELPERPS);
  ctuSaveRegistry(context, CTU_REG_UIHIDECAPABILITY, hidingAllowed ? 1 : 0);
  // A missing pointer counts as 0, so the value is decided and stored but not handed back.
  DWORD device = deviceValue ? *deviceValue : 0, document = documentValue ? *documentValue : 0;
  saveSheetValue(context, description, "SupportPrnUiReplace", CTU_REG_DEVUIHIDEFLAGS, &device);
  saveSheetValue(context, description, "SupportDocUiReplace", CTU_REG_DOCUIHIDEFLAGS, &document);
  if (deviceValue) *deviceValue = device;
  if (documentValue) *documentValue = document;
  saveSizeLimit(context, description, XPU_VALUE_MINSIZE, CTU_REG_CUSTOMWIDMIN);
  saveSizeLimit(context, description, XPU_VALUE_MAXSIZE, CTU_REG_CUSTOMWIDMAX);
  ctuSaveRegistry(context, CTU_REG_AUTOCONFIGSUPPORT, featureOffered(context, description, "AutoConfig"));
  // For other PDL kinds, or when the kind is unknown, this value is not written at all and an
  // older one remains.
  if (havePdl && pdlKind == 11)
    ctuSaveRegistry(context, CTU_REG_GENERICKMWSSUPPORT, featureOffered(context, description, "GenericKMWS"));

  // Released in reverse order of creation: the description was created on the context, and the
  // context holds the printer handle, which is closed last.
  xpuDestroy(description);
  dalDestroyHandle(context);
  GlobalFree(driverInfo);
  ClosePrinter(printer);
  return S_OK;
}
