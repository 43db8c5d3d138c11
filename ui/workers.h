// The workers keshpanel's entry points hand their calls to: the print-ticket
// conversions and the capabilities, the option trees, and the sheet, page,
// escape and job-attribute workers of the property pages.
//
// Each is declared here once. The print tickets are ui/ticket, the document
// sheet's context is ui/docprop (rpcd.h), the device sheet's ui/devprop, the
// job attributes ui/prnproc. A test may link its own recording double in a
// module's place.
#pragma once

#include "driver/dal_ui.h"
#include "driver/itemlist.h"
#include "platform/compstui.h"
#include "platform/coredriver.h"
#include "platform/gdi.h"
#include "platform/printoem.h"
#include "platform/propsheetui.h"
#include "ui/accessrole/aru.h"
#include "ui/ctrltool/ctu.h"
#include "ui/docprop/jlp.h"

struct PROPSHEETPAGEW;
struct DocPropSheetContext;

// ---- print tickets ----
HRESULT ptcConvertPrintTicketToDevMode(IXMLDOMDocument2* ticket, ULONG devmodeSize, DEVMODEW* devmode,
                                       ULONG privateSize, PVOID privatePart, DWORD helperKind,
                                       IPrintCoreHelperUni* helper);
HRESULT ptcConvertDevModeToPrintTicket(ULONG devmodeSize, DEVMODEW* devmode, ULONG privateSize, PVOID privatePart,
                                       IXMLDOMDocument2* ticket, DWORD helperKind, IPrintCoreHelperUni* helper);
// `printer`: the printer bound to the calling provider object (null when none
// was bound), so that a process serving several printers completes each with
// its own papers, bins and media types.
HRESULT ptcCompletePrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities,
                                     IPrintCoreHelperUni* helper, HANDLE printer);

// ---- option trees (ui/dcps_ui.cpp) ----
BOOL OEMCommonUIProp(DWORD mode, OEMCUIPPARAM* param, DWORD version, DWORD helperKind, void* helper);

// ---- the document sheet's context ----
inline constexpr DWORD RPCD_TAG = 0x44435052;  // 'DCPR'
HRESULT rpcdCreate(PROPSHEETUI_INFO* info, DalContext* settings, BOOL hidingAllowed, BOOL documentFlag,
                   BOOL deviceFlag, DocPropSheetContext** context);
HRESULT rpcdAddPage(DWORD kind, PROPSHEETPAGEW* page, DocPropSheetContext* context);
HRESULT rpcdCommitPages(DocPropSheetContext* context);
// Frees the context whole (its tree, activation context, COM, settings copy, pages).
void rpcdDestroy(DocPropSheetContext* context);

// ---- the device sheet's context ----
inline constexpr DWORD RPNP_TAG = 0x504E5052;  // 'PNPR'

// Allocated zero-filled from global memory by rpnpCreate, freed by the device
// sheet's destroy.
struct PrnPropSheetContext {
  DWORD tag;                    // RPNP_TAG
  PROPSHEETUI_INFO* sheet;      // the sheet's call: its callback adds the pages
  DalContext* settings;         // the sheet's context, not owned
  DalContext* settingsCopy;     // owned, freed with dalDestroyHandle
  CItemList* pages;             // page records not yet committed, owned
  HANDLE actCtx;                // null or INVALID_HANDLE_VALUE when none
  DWORD comInitialized;         // 1 when rpnpCreate initialised COM on the thread
};

HRESULT rpnpCreate(PROPSHEETUI_INFO* info, DalContext* settings, BOOL aboutFlag1, BOOL aboutFlag2, BOOL unused,
                   PrnPropSheetContext** context);
int rpnpAddPage(PrnPropSheetContext* context, DWORD kind, PROPSHEETPAGEW* page);
HRESULT rpnpCommitPages(PrnPropSheetContext* context);
void rpnpDestroyPages(PrnPropSheetContext* context);

// ---- pages ----
// jlpCreatePage (ui/docprop/jlp.h), aruAddDocumentPage and aruAddDevicePage
// (ui/accessrole/aru.h) fill `page`, its title a global block the caller
// frees after filing.

// ---- job attributes (ui/prnproc); the escapes: ui/accessrole/aru.h ----
HRESULT pcuQueryJobAttributes(DalContext* context, HANDLE printer, DWORD level, LPBYTE attributeInfo);
