#include "driver/ctu_utl.h"

#include "driver/utl.h"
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
static_assert(sizeof CTU_REG_TABLE / sizeof CTU_REG_TABLE[0] == 10);

const CtuRegEntry* findEntry(DWORD id) {
  for (const CtuRegEntry& row : CTU_REG_TABLE)
    if (row.id == id) return &row;
  return nullptr;
}

HANDLE printerOf(DALHANDLE context) {
  void* printer = nullptr;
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
  if (!entry) {
    UTL_ERR("ERROR UI: ctuGetRegistry(..) invalid ID: %d\r\n", (int)id);
    return E_FAIL;
  }
  if (id == CTU_REG_DRIVERPDL) return dalGetRegistry(context, DAL_REG_DRIVERPDL, value);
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
  DWORD error = SetPrinterDataW(printer, const_cast<LPWSTR>(entry->name), REG_DWORD, (BYTE*)&value, sizeof value);
  if (error != ERROR_SUCCESS) {
    UTL_ERR("ERROR UI: ctuSaveRegistry(..) failed. Error Code : %x\r\n", (unsigned)error);
    return E_FAIL;
  }
  return S_OK;
}
