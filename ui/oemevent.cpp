// Document and printer events: the access-role escapes right after a printer
// device context is created, and the values a newly installed printer needs.
#include <cstddef>

#include "driver/ctu_utl.h"
#include "driver/dal_ui.h"
#include "driver/utl.h"
#include "platform/spooler.h"
#include "platform/docevent.h"
#include "ui/oemui.h"
#include "ui/workers.h"

#define UTL_MODULE "oemevent"

namespace {

constexpr DWORD kHostItem = 170;  // on inside the spooler's 32-bit application host

// A settings context holding only a printer handle; null when none can be made.
DalContext* printerContext(HANDLE printer) {
  DalContext* context = nullptr;
  if (dalCreateHandle(nullptr, DAL_SOURCE_NONE, nullptr, &context) != S_OK) return nullptr;
  context->printer = printer;
  return context;
}

bool insideApplicationHost(HANDLE printer) {
  DWORD on = 1;  // also when nothing can be asked
  DalContext* context = printerContext(printer);
  DWORD state = 0;
  if (context && dalGetOnOffItem(context, kHostItem, &state) == S_OK) on = state;
  dalDestroyHandle(context);
  return on != 0;
}

// The two events wanted, when the caller's filter has room for them.
INT queryFilter(ULONG cbOut, PVOID pvOut) {
  constexpr ULONG kWanted = 2;
  constexpr ULONG kBytes = offsetof(DOCEVENT_FILTER, aDocEventCall) + kWanted * sizeof(DWORD);
  if (!pvOut || cbOut < kBytes) return DOCUMENTEVENT_UNSUPPORTED;
  auto* filter = static_cast<DOCEVENT_FILTER*>(pvOut);
  if (filter->cElementsAllocated < kWanted) return DOCUMENTEVENT_UNSUPPORTED;
  filter->cElementsReturned = kWanted;
  filter->aDocEventCall[0] = DOCUMENTEVENT_CREATEDCPRE;
  filter->aDocEventCall[1] = DOCUMENTEVENT_CREATEDCPOST;
  return DOCUMENTEVENT_SUCCESS;
}

// The device context is created with the application's own DEVMODE.
INT createDcPre(ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  constexpr ULONG kInBytes = offsetof(DOCEVENT_CREATEDCPRE, pdm) + sizeof(DEVMODEW*);
  if (!pvIn || cbIn < kInBytes || !pvOut || cbOut < sizeof(DEVMODEW*)) return DOCUMENTEVENT_UNSUPPORTED;
  *static_cast<DEVMODEW**>(pvOut) = static_cast<const DOCEVENT_CREATEDCPRE*>(pvIn)->pdm;
  return DOCUMENTEVENT_SUCCESS;
}

// The job's access-role escapes, once for the new device context.
INT createDcPost(HANDLE printer, HDC hdc, ULONG cbIn, PVOID pvIn) {
  if (!pvIn || cbIn < sizeof(DEVMODEW*)) return DOCUMENTEVENT_UNSUPPORTED;
  DEVMODEW* devmode = *static_cast<DEVMODEW**>(pvIn);
  if (!devmode) return DOCUMENTEVENT_UNSUPPORTED;
  if (!oemLocatePrivatePart(devmode)) {
    UTL_ERR("Invalid Private DEVMODE\r\n");
    return DOCUMENTEVENT_UNSUPPORTED;
  }
  DalContext* context = printerContext(printer);
  aruSendJobEscapes(context, hdc);  // a failed escape does not change the answer
  dalDestroyHandle(context);
  return DOCUMENTEVENT_SUCCESS;
}

}  // namespace

HRESULT OEMDocumentEvent(HANDLE hPrinter, HDC hdc, INT iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut,
                         INT* piResult) {
  if (insideApplicationHost(hPrinter) || !piResult) return S_OK;
  *piResult = DOCUMENTEVENT_UNSUPPORTED;
  switch (iEsc) {
    case DOCUMENTEVENT_QUERYFILTER:
      *piResult = queryFilter(cbOut, pvOut);
      break;
    case DOCUMENTEVENT_CREATEDCPRE:
      *piResult = createDcPre(cbIn, pvIn, cbOut, pvOut);
      break;
    case DOCUMENTEVENT_CREATEDCPOST:
      *piResult = createDcPost(hPrinter, hdc, cbIn, pvIn);
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT oemPrinterEvent(LPWSTR printerName, INT driverEvent, DWORD, LPARAM, DWORD* deviceValue, DWORD* documentValue,
                        DWORD version, DWORD helperKind) {
  if (driverEvent != PRINTER_EVENT_INITIALIZE) return E_NOTIMPL;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  if (printerName && OpenPrinterW(printerName, &printer, &defaults)) {
    DalContext* context = printerContext(printer);
    if (context) OEMWriteModelInfoIni(context);
    ClosePrinter(printer);
    dalDestroyHandle(context);
  }
  return ctuPrinterInitialize(printerName, deviceValue, documentValue, version, helperKind);
}
