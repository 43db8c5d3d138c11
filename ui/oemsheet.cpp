// The document and device property-sheet entries: the session record, the
// help path, the sheet contexts and the pages filed into them, and the
// teardown when the sheet goes away.
#include <cstring>

#include "driver/dal_ui.h"
#include "driver/pxc.h"
#include "driver/utl.h"
#include "platform/com.h"
#include "platform/heap.h"
#include "platform/memory.h"
#include "platform/spooler.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "ui/oemui.h"
#include "ui/workers.h"

// Runs the property-sheet callback of the document and the device sheet through one dispatcher,
// with a Sheet value choosing the steps that differ. The INIT reason allocates a session record,
// keeps it in the UserData of the sheet info, and fills it with the settings context, the help
// path and the sheet context that takes the pages. The DESTROY reason finds the record through
// UserData and takes it apart again. A second settings context exists only during INIT, where it
// serves the help path and the building of pages.
#define UTL_MODULE "oemsheet"

namespace {

// Page kinds this entry files: the job page and the access-role pages.
constexpr DWORD kJobPage = 258;
constexpr DWORD kAccessRoleDocumentPage = 4098;
constexpr DWORD kAccessRoleDevicePage = 2049;
constexpr DWORD kAccessRoleItem = 164;
constexpr DWORD kHelpChars = 260;  // the session record's help path, terminator included

enum class Sheet { Document, Device };

const OEMUIPSPARAM* paramOf(const PROPSHEETUI_INFO* info) {
  return reinterpret_cast<const OEMUIPSPARAM*>(info->lParamInit);
}

// Null when initialize could not allocate the record, and again after destroy has cleared
// UserData.
UiSessionRecord* sessionOf(const PROPSHEETUI_INFO* info) { return reinterpret_cast<UiSessionRecord*>(info->UserData); }

// Appends wide text to the help path, cutting it to the field.
void appendHelp(WCHAR* path, const WCHAR* text) {
  // Needs a path that is already terminated, which buildHelpPath ensures by clearing the whole
  // field first. The loop stops at index 259, so the terminator has room even when the text is
  // cut.
  size_t at = utlStrLenW(path, kHelpChars);
  for (; *text && at < kHelpChars - 1; ++text) path[at++] = *text;
  path[at] = 0;
}

// The driver directory, "\3\", the model's help file and, for the document
// sheet, the help topic root. Empty when the directory cannot be read.
void buildHelpPath(Sheet sheet, DalContext* context, WCHAR* path) {
  // Cleared before anything can fail, so an early return leaves an empty path and not an old one.
  std::memset(path, 0, kHelpChars * sizeof(WCHAR));
  WCHAR directory[kHelpChars] = {};
  DWORD needed = 0;
  // The size is passed in bytes, as the spooler expects, not in characters. The null server and
  // environment ask for this machine and its own platform.
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(directory), sizeof directory, &needed))
    return;
  directory[kHelpChars - 1] = 0;
  appendHelp(path, directory);
  appendHelp(path, u"\\3\\");
  char name[kHelpChars] = {};
  // With directory D and help file h.chm the document sheet gets D\3\h.chm::/XPS_PS/ and the
  // device sheet D\3\h.chm. Without the attribute the file name is simply left out.
  if (pxcGetAttributeValue(context, "helpinfo", "htmlhelp", name, sizeof name)) {
    name[kHelpChars - 1] = 0;
    WCHAR wide[kHelpChars] = {};
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, kHelpChars) > 0) appendHelp(path, wide);
  }
  if (sheet == Sheet::Document) appendHelp(path, u"::/XPS_PS/");
}

// The model-dependency XML lists the access role for the model, or else the
// settings layer reports it.
bool accessRoleSupported(DalContext* context) {
  // A handle that cannot be created counts as not listed, so the settings layer is asked in that
  // case too.
  PxcHandle* handle = nullptr;
  bool listed = false;
  if (pxcCreate(context, &handle) == S_OK) {
    listed = pxcIsItemSupportedByID(handle, kAccessRoleItem) == S_OK;
    pxcDestroy(handle);
  }
  return listed || dalIsItemSupported(context, kAccessRoleItem) == S_OK;
}

// The title is global memory that this code has to release, whether or not the page was made or
// filed. Clearing the pointer makes a second call harmless.
void freeTitle(PROPSHEETPAGEW& page) {
  if (page.pszTitle) GlobalFree(const_cast<WCHAR*>(page.pszTitle));
  page.pszTitle = nullptr;
}

// Sheet, pages and commit of the document sheet; 1, or 0 without a sheet context.
LONG_PTR fileDocumentPages(PROPSHEETUI_INFO* info, UiSessionRecord* session, DalContext* temporary,
                           bool hidingAllowed, bool replaceNow, BOOL documentFlag, BOOL deviceFlag) {
  // Only a missing sheet context ends in 0. A page that cannot be created is skipped, and the
  // remaining ones are still committed.
  if (rpcdCreate(info, session->settings, hidingAllowed, documentFlag, deviceFlag, &session->documentSheet) != S_OK ||
      !session->documentSheet)
    return 0;
  PROPSHEETPAGEW page{};
  if (jlpCreatePage(temporary, session->settings, kJobPage, &page) == S_OK)
    rpcdAddPage(kJobPage, &page, session->documentSheet);
  // Comes after rpcdAddPage, which still receives the page with its title.
  freeTitle(page);
  if (accessRoleSupported(temporary)) {
    // Reset so that nothing set for the job page carries over into the access-role page.
    page = PROPSHEETPAGEW{};
    if (aruAddDocumentPage(temporary, session->settings, replaceNow, kAccessRoleDocumentPage, &page) == S_OK)
      rpcdAddPage(kAccessRoleDocumentPage, &page, session->documentSheet);
    freeTitle(page);
  }
  session->flags129 &= ~1u;
  rpcdCommitPages(session->documentSheet);
  return 1;
}

// The same for the device sheet, whose context files its About page itself.
LONG_PTR fileDevicePages(PROPSHEETUI_INFO* info, UiSessionRecord* session, DalContext* temporary, bool hidingAllowed,
                         bool replaceNow, BOOL documentFlag, BOOL deviceFlag) {
  if (rpnpCreate(info, session->settings, hidingAllowed, documentFlag, deviceFlag, &session->deviceSheet) != S_OK ||
      !session->deviceSheet)
    return 0;
  PrnPropSheetContext* context = session->deviceSheet;
  if (accessRoleSupported(temporary)) {
    PROPSHEETPAGEW page{};
    if (aruAddDevicePage(temporary, session->settings, replaceNow, kAccessRoleDevicePage, &page) == S_OK) {
      if (context->tag == RPNP_TAG) {
        // PostScript drivers' pages need the common-controls look of the context.
        DWORD pdl = 0;
        // Both null and INVALID_HANDLE_VALUE must be ruled out, since Windows reports a failed
        // activation context with the latter. The page only borrows the handle; destroyDeviceSheet
        // releases it.
        HANDLE actCtx = context->actCtx;
        if (dalGetRegistry(context->settingsCopy, DAL_REG_DRIVERPDL, &pdl) == S_OK && pdl == 20 && actCtx &&
            actCtx != INVALID_HANDLE_VALUE) {
          page.dwFlags |= PSP_USEFUSIONCONTEXT;
          page.hActCtx = actCtx;
        }
      }
      // The flag and the context handle have to be in the page by now, because this call hands it
      // over.
      rpnpAddPage(context, kAccessRoleDevicePage, &page);
    }
    freeTitle(page);
  }
  rpnpCommitPages(context);
  return 1;
}

LONG_PTR initialize(Sheet sheet, PROPSHEETUI_INFO* info, DWORD version, DWORD helperKind, void* helper,
                    BOOL documentFlag, BOOL deviceFlag) {
  const OEMUIPSPARAM* param = paramOf(info);
  if (!param) return 0;
  // Zero-filled, so sheet pointers that are never set stay null, and destroy can take apart a
  // record whose setup stopped halfway.
  auto* session = static_cast<UiSessionRecord*>(HeapAlloc(param->hOEMHeap, HEAP_ZERO_MEMORY, sizeof(UiSessionRecord)));
  info->UserData = reinterpret_cast<uintptr_t>(session);
  if (!session) return 0;

  auto* privatePart = static_cast<OemPrivateDevmode*>(param->pOEMDM);
  if (sheet == Sheet::Document && dalPrivateUsable(privatePart)) {
    // The flag file always lies in the temporary folder; its path is written back.
    DWORD flag = 0;
    // Only the bit with value 2 is carried over: a flag of 3 sets it in jobFlags, a flag of 1
    // changes nothing. The bit is never cleared here.
    if (utlReadFlagFile(reinterpret_cast<BYTE*>(&flag), privatePart->flagFilePath) && (flag & 2))
      privatePart->jobFlags |= 2;
  }
  session->sheetHandle = info->hComPropSheet;
  session->sheetCallback = info->pfnComPropSheet;
  session->privateDevmode = privatePart;
  session->module = oemModuleInstance();
  if (sheet == Sheet::Device) session->value128 = param->dwFlags;

  DalContext* temporary = nullptr;
  dalCreateHandle(info, DAL_SOURCE_NONE, nullptr, &temporary);
  buildHelpPath(sheet, temporary, session->helpFile);
  dalCreateHandle(info, helperKind, helper, &session->settings);
  // The temporary context is created without a source and takes over the helper only now, after
  // the help path was built. The page builders below then work with the same helper as the
  // session's settings.
  if (temporary) {
    temporary->source_kind = helperKind;
    temporary->helper = helper;
  }
  // Version 2 with DAL_SOURCE_COREUI2 allows hiding, while version 1 with the same helper does
  // not. Immediate replacement also needs the document flag.
  const bool hidingAllowed = version == 2 && (helperKind == DAL_SOURCE_COREUI2 || helperKind == DAL_SOURCE_HELPERUNI ||
                                              helperKind == DAL_SOURCE_HELPERPS);
  const bool replaceNow = hidingAllowed && documentFlag;
  LONG_PTR result =
      sheet == Sheet::Document
          ? fileDocumentPages(info, session, temporary, hidingAllowed, replaceNow, documentFlag, deviceFlag)
          : fileDevicePages(info, session, temporary, hidingAllowed, replaceNow, documentFlag, deviceFlag);
  // Gone before INIT returns, so whatever outlives this call has to use session->settings. On a
  // result of 0 the record stays in UserData for destroy to free.
  dalDestroyHandle(temporary);
  return result;
}

void destroyDeviceSheet(PrnPropSheetContext* context) {
  ctuReleaseActCtx(context->actCtx);
  // Balances only an initialization this context made itself; COM counts them per thread, and an
  // extra call would take away someone else's.
  if (context->comInitialized) CoUninitialize();
  dalDestroyHandle(context->settingsCopy);
  context->settingsCopy = nullptr;
  rpnpDestroyPages(context);
  context->tag = 0;
  GlobalFree(context);
}

void destroy(Sheet sheet, PROPSHEETUI_INFO* info) {
  const OEMUIPSPARAM* param = paramOf(info);
  // Reported before the teardown, and only when the core driver asked for it through the flag.
  if (param && (param->dwFlags & OEMUIPS_FLAG_SET_RESULT) && info->pfnComPropSheet)
    info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_SET_RESULT, 0, CPSUI_OK);
  UiSessionRecord* session = sessionOf(info);
  if (!session) return;
  // The tag is read from the first four bytes of the sheet context. On a mismatch the context is
  // left alone and not destroyed.
  DWORD signature = 0;
  if (sheet == Sheet::Document && session->documentSheet) {
    std::memcpy(&signature, session->documentSheet, sizeof signature);
    if (signature == RPCD_TAG) rpcdDestroy(session->documentSheet);
  }
  if (sheet == Sheet::Device && session->deviceSheet && session->deviceSheet->tag == RPNP_TAG)
    destroyDeviceSheet(session->deviceSheet);
  // The settings go after the sheet contexts, which were created with them.
  dalDestroyHandle(session->settings);
  // Must return to the heap it came from, and comes last because the pointers above are read from
  // the record.
  if (param) HeapFree(param->hOEMHeap, 0, session);
  info->UserData = 0;
}

LONG_PTR propertySheets(Sheet sheet, PROPSHEETUI_INFO* info, LPARAM lParam, DWORD version, DWORD helperKind,
                        void* helper, BOOL documentFlag, BOOL deviceFlag) {
  // PROPSHEETUI_REASON_GET_ICON is the highest reason, so the comparison rejects every unknown
  // one. A refused call leaves Result untouched, as info itself may be null, and answers -1 for
  // the document sheet but 0 for the device sheet.
  if (!info || info->Version != PROPSHEETUI_INFO_VERSION || info->Reason > PROPSHEETUI_REASON_GET_ICON) {
    if (sheet == Sheet::Document) UTL_ERR("UI: DerDocumentPropertySheets() ERROR_INVALID_PARAMETER.\r\n");
    else UTL_ERR("UI: OEMDevicePropertySheets() ERROR_INVALID_PARAMETER.\r\n");
    SetLastError(ERROR_INVALID_PARAMETER);
    return sheet == Sheet::Document ? -1 : 0;
  }
  LONG_PTR result = 0;
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT:
      result = initialize(sheet, info, version, helperKind, helper, documentFlag, deviceFlag);
      break;
    case PROPSHEETUI_REASON_GET_INFO_HEADER:
      result = 1;
      break;
    case PROPSHEETUI_REASON_DESTROY:
      destroy(sheet, info);
      result = 1;
      break;
    case PROPSHEETUI_REASON_SET_RESULT:
      // A missing record answers 0 rather than reading through a null pointer.
      result = lParam ? reinterpret_cast<const SETRESULT_INFO*>(lParam)->Result : 0;
      break;
    default:  // PROPSHEETUI_REASON_GET_ICON
      result = 0;
      break;
  }
  // Each accepted reason hands its answer back twice, in the info record and as the return value.
  info->Result = (uintptr_t)result;
  return result;
}

}  // namespace

LONG_PTR DerDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam, DWORD version, DWORD helperKind,
                                   void* helper, BOOL documentFlag, BOOL deviceFlag) {
  return propertySheets(Sheet::Document, info, lParam, version, helperKind, helper, documentFlag, deviceFlag);
}

LONG_PTR OEMDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam, DWORD version, DWORD helperKind,
                                 void* helper, BOOL documentFlag, BOOL deviceFlag) {
  return propertySheets(Sheet::Device, info, lParam, version, helperKind, helper, documentFlag, deviceFlag);
}
