// The printer-data values of the settings layer.
#include "driver/dal.h"
#include "driver/dal_backend.h"
#include "driver/dal_ui.h"
#include "driver/plat.h"
#include "driver/utl.h"
#include "platform/spooler.h"

// Reads and writes DWORD settings kept as printer data of the context's printer. Both directions
// first get the printer handle from the context, then turn the numeric id into a value name
// through one table, and only then call the spooler. A new setting needs a row in that table, or
// both calls answer E_FAIL for its id.
#define UTL_MODULE "dal_brdg"

namespace {

// The tag tells a settings context from other handles; null or a foreign tag gives null.
DalContext* uiContext(DALHANDLE handle) {
  return handle && static_cast<DalContext*>(handle)->tag == DAL_UI_TAG ? static_cast<DalContext*>(handle) : nullptr;
}

}  // namespace

// ---- printer data ----

namespace {

struct DalRegEntry {
  DWORD id;
  const WCHAR* name;
};
constexpr DalRegEntry DAL_REG_TABLE[] = {{DAL_REG_DRIVERPDL, u"DriverPDL"}};

const DalRegEntry* findReg(DWORD id) {
  for (const DalRegEntry& row : DAL_REG_TABLE)
    if (row.id == id) return &row;
  return nullptr;
}

// Item 169 is the context's printer handle. A foreign context and a context without a printer both
// end as null here, so callers need one test.
HANDLE printerOf(DALHANDLE context) {
  if (!uiContext(context)) return nullptr;
  void* printer = nullptr;
  if (dalGetHandleItem(context, 169, &printer) != S_OK) return nullptr;
  return printer;
}

}  // namespace

HRESULT dalGetRegistry(DALHANDLE context, DWORD id, DWORD* value) {
  DAL_BACKEND_CALL(context, getRegistry, (context, id, value));
  HANDLE printer = printerOf(context);
  if (!printer) {
    UTL_ERR("ERROR UI: dalGetRegistry(..) couldn't get hPrinter\r\n");
    return E_FAIL;
  }
  const DalRegEntry* reg = findReg(id);
  if (!reg) {
    UTL_ERR("ERROR UI: dalGetRegistry(..) invalid ID: %d\r\n", (int)id);
    return E_FAIL;
  }
  DWORD type = 0, needed = 0, data = 0;
  // The buffer is four bytes, so longer stored data fails with E_FAIL and leaves *value untouched.
  DWORD error = GetPrinterDataW(printer, const_cast<LPWSTR>(reg->name), &type, (BYTE*)&data, sizeof data, &needed);
  if (error != ERROR_SUCCESS || !value) return E_FAIL;
  *value = data;
  return S_OK;
}

HRESULT dalSaveRegistry(DALHANDLE context, DWORD id, DWORD value) {
  HANDLE printer = printerOf(context);
  if (!printer) {
    UTL_ERR("ERROR UI: dalSaveRegistry(..) couldn't get hPrinter\r\n");
    return E_FAIL;
  }
  const DalRegEntry* reg = findReg(id);
  if (!reg) {
    UTL_ERR("ERROR UI: dalSaveRegistry(..) invalid ID: %d\r\n", (int)id);
    return E_FAIL;
  }
  DWORD error = SetPrinterDataW(printer, const_cast<LPWSTR>(reg->name), REG_DWORD, (BYTE*)&value, sizeof value);
  if (error != ERROR_SUCCESS) {
    UTL_ERR("ERROR UI: dalSaveRegistry(..) failed. Error Code : %x\r\n", (unsigned)error);
    return E_FAIL;
  }
  return S_OK;
}
