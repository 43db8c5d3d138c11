// The access-role pages and their dialogs. The device page works on a copy of
// the settings and writes them at Apply only; the document page reads the
// login from the job-code library when it starts and writes it back at Apply.
#include <cstring>
#include <string>

#include "driver/dal.h"
#include "driver/utl.h"
#include "platform/htmlhelp.h"
#include "platform/memory.h"
#include "platform/propsheetui.h"
#include "platform/text.h"
#include "ui/accessrole/aru_pages.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/pages/dpu_page.h"
#include "ui/supplyview/svu.h"

// Runs the device page with the two switches and the key button, the document page with the user
// code or the login, and the modal dialog each of them opens. The aruAdd functions fill the
// sheet's page record. Each page then builds its data block at WM_INITDIALOG, finds it through
// DWLP_USER on later messages and frees it at WM_DESTROY. The dialogs get a parameter block that
// points into the page's data, so an accepted entry lands there directly, and PSN_APPLY passes it
// on to the settings or job-code functions.
#define UTL_MODULE "aru_page"

namespace {

constexpr DWORD kPdlKmws = 20;
enum : DWORD {
  // The log and user code items come in pairs: aruAddDocumentPage copies the private ones (39, 41)
  // to the session ones (115, 117), the page edits the session ones, and Apply copies them back.
  kPrivateLog = 39, kPrivateUserCode = 41, kPdl = 72, kSessionLog = 115, kSessionUserCode = 117,
  kAccessRole = 125, kHelpPath = 126, kReplaceUi = 127, kDeviceFlags = 128, kSupportSupplyView = 162,
  kModule = 167,
};

HWND item(HWND w, int id) { return GetDlgItem(w, id); }
constexpr auto& show = dpuShow;
constexpr auto& enable = dpuEnable;
constexpr auto& changed = dpuChanged;
constexpr auto& isOn = dpuIsOn;
constexpr auto& moduleOf = dpuModule;
constexpr auto& loadString = dpuLoadString;
constexpr auto& helpAvailable = dpuHelpAvailable;
constexpr auto& showHelp = dpuShowHelp;
constexpr auto& fillPage = dpuFillPageRecord;
constexpr auto& copyContext = dpuCopyContext;
void check(HWND w, int id, bool on) { CheckDlgButton(w, id, on ? BST_CHECKED : BST_UNCHECKED); }

// Answers 0 when the value cannot be read, which selects the ordinary layout and not the one for
// kPdlKmws.
DWORD driverPdl(DalContext* context) {
  DWORD pdl = 0;
  return dalGetRegistry(context, DAL_REG_DRIVERPDL, &pdl) == S_OK ? pdl : 0;
}
void wipe(WCHAR* text, size_t chars) { std::memset(text, 0, chars * sizeof(WCHAR)); }

// The settings hold the encryption key in clear text, so they are cleared before the memory goes
// back. Null is accepted, which lets a partly built page be torn down.
void freeSettings(AccessRoleSettings* settings) {
  if (!settings) return;
  std::memset(settings, 0, sizeof *settings);
  GlobalFree(settings);
}

// ---- the device page ----

AccessRoleDevicePageData* deviceData(HWND page) {
  // Null before WM_INITDIALOG has stored the block and after WM_DESTROY has taken it away, so the
  // page procedure leaves messages outside that span to the default handling.
  auto* data = reinterpret_cast<AccessRoleDevicePageData*>(GetWindowLongPtrW(page, DWLP_USER));
  return data && data->signature == ARU_DEVICE_PAGE_TAG ? data : nullptr;
}

}  // namespace

// Sets the controls from the stored settings when the page starts; aruOnSwitchClick keeps them in
// step afterwards. The controls form a chain: encryption can be chosen only with authentication,
// and the key button only with encryption.
void aruDevPageRefresh(AccessRoleDevicePageData* data, HWND page) {
  EnumChildWindows(page, ctuLoadControlTextProc, 0);
  DalContext* context = data->context;
  // This PDL has no switches on the page: both are hidden, and the key can be edited without
  // regard to them.
  if (driverPdl(context) == kPdlKmws) {
    for (int id : {ARU_AUTHENTICATION, ARU_ENCRYPTION}) {
      enable(page, id, false);
      show(page, id, false);
    }
    enable(page, ARU_KEY_BUTTON, true);
    show(page, ARU_KEY_BUTTON, true);
  } else if (data->stored->authentication && data->stored->encryption) {
    check(page, ARU_AUTHENTICATION, true);
    check(page, ARU_ENCRYPTION, true);
  } else if (data->stored->authentication) {
    check(page, ARU_AUTHENTICATION, true);
    check(page, ARU_ENCRYPTION, false);
    enable(page, ARU_KEY_BUTTON, false);
    show(page, ARU_KEY_BUTTON, true);
  } else {
    check(page, ARU_AUTHENTICATION, false);
    check(page, ARU_ENCRYPTION, false);
    enable(page, ARU_ENCRYPTION, false);
    show(page, ARU_ENCRYPTION, true);
    enable(page, ARU_KEY_BUTTON, false);
    show(page, ARU_KEY_BUTTON, true);
  }
  // Help needs both the replaceNow mark the page was added with and an available help; otherwise
  // the button is hidden, not just disabled.
  const bool help = data->replaceNow && helpAvailable(context);
  enable(page, ARU_HELP, help);
  show(page, ARU_HELP, help);
  LONG flags = 0;
  dalGetLongItem(context, kDeviceFlags, &flags);
  // The lowest bit of item 128 locks the page. This must come last, because the branches above may
  // just have enabled the key button.
  if (flags & 1)
    for (int id : {ARU_AUTHENTICATION, ARU_ENCRYPTION, ARU_KEY_BUTTON}) enable(page, id, false);
}

void aruOnSwitchClick(HWND page, int id, AccessRoleSettings* edited) {
  // Changes only the edited copy. A click on authentication resets encryption in both directions:
  // with both on, switching authentication off gives 0 and 0 with encryption disabled, and
  // switching it on again gives 1 and 0, so encryption must be chosen anew.
  const bool authentication = IsDlgButtonChecked(page, ARU_AUTHENTICATION) == BST_CHECKED;
  if (id == ARU_AUTHENTICATION) {
    check(page, ARU_ENCRYPTION, false);
    enable(page, ARU_ENCRYPTION, authentication);
    show(page, ARU_ENCRYPTION, true);
    enable(page, ARU_KEY_BUTTON, false);
    show(page, ARU_KEY_BUTTON, true);
    edited->authentication = authentication ? 1 : 0;
    edited->encryption = 0;
  } else {
    // The key button follows the encryption box. Both boxes are read again, so the edited copy
    // matches what the page shows.
    const bool encryption = IsDlgButtonChecked(page, ARU_ENCRYPTION) == BST_CHECKED;
    enable(page, ARU_KEY_BUTTON, encryption);
    show(page, ARU_KEY_BUTTON, true);
    edited->encryption = encryption ? 1 : 0;
    edited->authentication = authentication ? 1 : 0;
  }
}

// lParam is the block made by aruAddDevicePage. It stays with the sheet and is freed by
// devPageRelease; the page must not free it.
BOOL aruDevPageOnInitDialog(HWND page, LPARAM lParam) {
  auto* param = reinterpret_cast<AccessRolePageParam*>(lParam);
  if (!param) return FALSE;
  if (!param->context || param->context->tag != DAL_UI_TAG) return FALSE;
  auto* data = static_cast<AccessRoleDevicePageData*>(GlobalAlloc(GPTR, sizeof(AccessRoleDevicePageData)));
  if (!data) return FALSE;
  SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(data));
  data->signature = ARU_DEVICE_PAGE_TAG;
  // The page works on its own copy of the context, released in devPageOnDestroy; the one in param
  // is left alone.
  data->context = copyContext(param->context);
  data->param = param;
  data->replaceNow = param->replaceNow;
  data->stored = static_cast<AccessRoleSettings*>(GlobalAlloc(GPTR, sizeof(AccessRoleSettings)));
  // A failed load is not reported. The block is zero-filled, so whatever could not be read shows
  // as off or empty.
  if (data->stored) aruLoadSettings(data->context, data->stored);
  data->edited = aruCopySettings(data->stored);
  data->keyDialog = static_cast<EncryptionKeyDialogParam*>(GlobalAlloc(GPTR, sizeof(EncryptionKeyDialogParam)));
  // The data block is already attached to the window, so WM_DESTROY still frees whatever was
  // allocated. TRUE is the usual answer to WM_INITDIALOG and does not mean that the page is
  // complete.
  if (!data->context || !data->stored || !data->edited || !data->keyDialog) return TRUE;  // commands do nothing
  *data->keyDialog = {ARU_KEY_DIALOG_TAG, data->context, data->stored, data->edited, data->replaceNow};
  aruDevPageRefresh(data, page);
  return TRUE;
}

LRESULT aruDevPageOnCommand(AccessRoleDevicePageData* data, HWND page, int id) {
  if (!data->context || !data->edited) return 1;
  switch (id) {
    case ARU_AUTHENTICATION:
    case ARU_ENCRYPTION:
      aruOnSwitchClick(page, id, data->edited);
      changed(page);
      return 0;
    case ARU_KEY_BUTTON: {
      HMODULE module = moduleOf(data->context);
      // The tag is written only once the page is complete, so the dialog cannot start on a
      // half-filled parameter block.
      if (data->keyDialog && data->keyDialog->signature == ARU_KEY_DIALOG_TAG && module) {
        DialogBoxParamW(module, MAKEINTRESOURCEW(ARU_KEY_DIALOG), page, aruKeyDlgProc,
                        reinterpret_cast<LPARAM>(data->keyDialog));
        changed(page);
      }
      return 0;
    }
    case ARU_HELP:
      showHelp(data->context, u"IDH_DAD_OPTION.htm");
      return 0;
    default:
      return 1;
  }
}

namespace {

// After a failed start any member can be null, so each is tested, the settings inside
// freeSettings. Clearing DWLP_USER at the end keeps messages that follow WM_DESTROY from finding
// the freed block.
void devPageOnDestroy(AccessRoleDevicePageData* data, HWND page) {
  if (data->keyDialog) {
    data->keyDialog->signature = 0;
    GlobalFree(data->keyDialog);
  }
  freeSettings(data->stored);
  freeSettings(data->edited);
  if (data->context) dalDestroyHandle(data->context);
  data->signature = 0;
  GlobalFree(data);
  SetWindowLongPtrW(page, DWLP_USER, 0);
}

// ---- the document page ----

AccessRoleDocumentPageData* documentData(HWND page) {
  auto* data = reinterpret_cast<AccessRoleDocumentPageData*>(GetWindowLongPtrW(page, DWLP_USER));
  return data && data->signature == ARU_DOCUMENT_PAGE_TAG ? data : nullptr;
}

// Gives an open handle that the caller closes with aruCloseJobCode, or null. After a failure
// nothing is left to free, as aruOpenJobCode has released the block.
JobCodeHandle* openJobCode(DalContext* context) {
  auto* handle = static_cast<JobCodeHandle*>(GlobalAlloc(GPTR, sizeof(JobCodeHandle)));
  if (!handle) return nullptr;
  return aruOpenJobCode(context, &handle) == S_OK ? handle : nullptr;
}

// Cuts the session text to 8 characters and copies it into the cleared field of 9, so a terminator
// always remains: a code of 10 characters shows its first 8.
void showUserCode(AccessRoleDocumentPageData* data, HWND page) {
  std::u16string code = jlpGetText(data->context, kSessionUserCode);
  if (code.size() > 8) code.resize(8);
  wipe(data->record->userCode, 9);
  std::memcpy(data->record->userCode, code.c_str(), code.size() * sizeof(WCHAR));
  SetDlgItemTextW(page, ARU_USER_CODE, data->record->userCode);
}

}  // namespace

// Reads the login into the record once, then settles which of two ways the page offers: typing a
// user code, or the button to the login dialog. Just one of them is enabled at a time.
void aruDocPageInitControls(AccessRoleDocumentPageData* data, HWND page) {
  EnumChildWindows(page, ctuLoadControlTextProc, 0);
  DalContext* context = data->context;
  AuthenticationRecord* record = data->record;
  // Without the library the record keeps its zeros: no name, no password and no flag, so the login
  // counts as one the user can edit.
  if (JobCodeHandle* handle = openJobCode(context)) {
    aruInquireJobCodeInfo(handle, JC_ITEM_LOGIN_NAME, &record->flags);
    // A login kept by the printer side is not read at all. Otherwise the password is asked for
    // only when the name could be read.
    if (!(record->flags & JC_FLAG_LOGIN_KEPT) &&
        aruGetJobCode(handle, JC_ITEM_LOGIN_NAME, record->loginName, 128, nullptr) == S_OK)
      aruGetJobCode(handle, JC_ITEM_LOGIN_PASSWORD, record->password, 128, nullptr);
    // The reads get a capacity of 128 characters; index 128 is the terminator's place.
    record->loginName[128] = record->password[128] = 0;
    aruCloseJobCode(handle);
  }
  showUserCode(data, page);
  SendDlgItemMessageW(page, ARU_USER_CODE, EM_LIMITTEXT, 8, 0);
  // Authentication with an editable login replaces the user code: it is emptied in the field and
  // in the session item, so no old code goes along at Apply. In every other case the user code
  // stays open and the login button is disabled.
  if (data->settings->authentication && !(record->flags & JC_FLAG_LOGIN_KEPT)) {
    SetDlgItemTextW(page, ARU_USER_CODE, u"");
    jlpSetText(context, kSessionUserCode, u"");
    enable(page, ARU_USER_CODE_LABEL, false);
    enable(page, ARU_USER_CODE, false);
    enable(page, ARU_LOGIN_BUTTON, true);
  } else {
    enable(page, ARU_USER_CODE_LABEL, true);
    enable(page, ARU_USER_CODE, true);
    enable(page, ARU_LOGIN_BUTTON, false);
  }
  show(page, ARU_USER_CODE, true);
  show(page, ARU_LOGIN_BUTTON, true);
  // Both buttons exist only when replaceUi is set, and each also needs its own feature.
  const bool supply = data->replaceUi && jlpIsItemSupported(context, kSupportSupplyView);
  const bool help = data->replaceUi && helpAvailable(context);
  enable(page, ARU_SUPPLY, supply);
  show(page, ARU_SUPPLY, supply);
  enable(page, ARU_HELP, help);
  show(page, ARU_HELP, help);
}

// lParam is the context itself, not a parameter block as on the device page. It belongs to the
// caller; the page works on a copy.
BOOL aruDocPageOnInitDialog(HWND page, LPARAM lParam) {
  auto* context = reinterpret_cast<DalContext*>(lParam);
  if (!context || context->tag != DAL_UI_TAG) return FALSE;
  auto* data = static_cast<AccessRoleDocumentPageData*>(GlobalAlloc(GPTR, sizeof(AccessRoleDocumentPageData)));
  if (!data) return FALSE;
  SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(data));
  data->signature = ARU_DOCUMENT_PAGE_TAG;
  data->context = copyContext(context);
  data->settings = static_cast<AccessRoleSettings*>(GlobalAlloc(GPTR, sizeof(AccessRoleSettings)));
  data->record = static_cast<AuthenticationRecord*>(GlobalAlloc(GPTR, sizeof(AuthenticationRecord)));
  data->authDialog = static_cast<AuthenticationDialogParam*>(GlobalAlloc(GPTR, sizeof(AuthenticationDialogParam)));
  if (!data->context || !data->settings || !data->record || !data->authDialog) return TRUE;  // commands do nothing
  // The supply view is optional: with null the page still works and the supply command does
  // nothing.
  if (svuCreate(data->context, &data->supply) != S_OK) data->supply = nullptr;
  aruLoadSettings(data->context, data->settings);
  // Must come before the next two steps: the dialog block takes a copy of this value, and
  // aruDocPageInitControls reads it.
  data->replaceUi = isOn(data->context, kReplaceUi) ? 1 : 0;
  *data->authDialog = {ARU_AUTH_DIALOG_TAG, data->context, data->settings, data->record, data->replaceUi};
  aruDocPageInitControls(data, page);
  return TRUE;
}

// aruDocPageOnCommand passes on every notification of the field, such as a focus change, not just
// edits. The comparison with the session item keeps those from marking the page as changed.
void aruOnUserCodeChange(AccessRoleDocumentPageData* data, HWND page) {
  WCHAR text[9] = {};
  GetDlgItemTextW(page, ARU_USER_CODE, text, 9);
  if (std::u16string(text) != jlpGetText(data->context, kSessionUserCode)) {
    jlpSetText(data->context, kSessionUserCode, text);
    // A real change, even to an empty code, also sets the session log item to enabled.
    dalSetOptionItem(data->context, kSessionLog, JLP_LOG_ENABLED);
    changed(page);
  }
}

LRESULT aruDocPageOnCommand(AccessRoleDocumentPageData* data, HWND page, int id) {
  if (!data->context || !data->record) return 1;
  switch (id) {
    case ARU_USER_CODE:
      aruOnUserCodeChange(data, page);
      return 0;
    case ARU_LOGIN_BUTTON: {
      HMODULE module = moduleOf(data->context);
      if (data->authDialog && data->authDialog->signature == ARU_AUTH_DIALOG_TAG && module) {
        DialogBoxParamW(module, MAKEINTRESOURCEW(ARU_AUTH_DIALOG), page, aruAuthDlgProc,
                        reinterpret_cast<LPARAM>(data->authDialog));
        changed(page);
      }
      return 0;
    }
    case ARU_SUPPLY:
      if (data->supply && svuShowSupplyView(data->supply, page) == 0) changed(page);
      return 0;
    case ARU_HELP:
      showHelp(data->context, u"IDH_DVALID_ACCESS.htm");
      return 0;
    default:
      return 1;
  }
}

LRESULT aruDocPageOnApply(AccessRoleDocumentPageData* data, HWND page, const NMHDR* header) {
  // Leaving the page is always allowed. There is nothing to check here, since the login was
  // checked in its own dialog.
  if (header->code == PSN_KILLACTIVE) {
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
    return FALSE;
  }
  if (header->code != PSN_APPLY || !data->context || !data->record) return TRUE;
  // The user code and the log item go first and do not depend on the library, so they are kept
  // even when it cannot be opened.
  dalCopyItem(data->context, kSessionUserCode, kPrivateUserCode);
  dalCopyItem(data->context, kSessionLog, kPrivateLog);
  if (JobCodeHandle* handle = openJobCode(data->context)) {
    aruSetJobCode(handle, JC_ITEM_LOGIN_NAME, data->record->loginName);
    aruSetJobCode(handle, JC_ITEM_LOGIN_PASSWORD, data->record->password);
    aruCloseJobCode(handle);
  }
  jlpSetSheetResult(data->context);
  // The dialog manager takes the result from DWLP_MSGRESULT only when the procedure answers TRUE;
  // PSNRET_NOERROR lets the sheet go on with Apply.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
  return TRUE;
}

namespace {

void docPageOnDestroy(AccessRoleDocumentPageData* data, HWND page) {
  if (data->authDialog) {
    data->authDialog->signature = 0;
    GlobalFree(data->authDialog);
  }
  // The record holds the login name and password in clear text, so it is cleared before it is
  // freed.
  if (data->record) {
    std::memset(data->record, 0, sizeof *data->record);
    GlobalFree(data->record);
  }
  freeSettings(data->settings);
  // The supply view was created over the page's context, so it goes before the context does.
  if (data->supply) svuDestroy(data->supply);
  if (data->context) dalDestroyHandle(data->context);
  data->signature = 0;
  GlobalFree(data);
  SetWindowLongPtrW(page, DWLP_USER, 0);
}

// A refused entry: focus, the message, the confirmation emptied; the dialog stays.
BOOL refuse(HWND dialog, DalContext* context, int focus, UINT caption, UINT text, int empty) {
  SetFocus(item(dialog, focus));
  // Both texts come from the resources and are limited to 64 characters. The answer is FALSE in
  // every case, so a validation function can return it directly and its dialog stays open.
  std::u16string c = loadString(context, caption, 64), t = loadString(context, text, 64);
  MessageBoxW(dialog, t.c_str(), c.c_str(), MB_ICONWARNING);
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 2);
  SetDlgItemTextW(dialog, empty, u"");
  return FALSE;
}

// Accepts ASCII letters and digits only: "Key01" passes, "Key-01" does not. An empty text passes
// too.
bool alphanumeric(const WCHAR* text) {
  for (; *text; ++text)
    if (!((*text >= u'0' && *text <= u'9') || (*text >= u'a' && *text <= u'z') || (*text >= u'A' && *text <= u'Z')))
      return false;
  return true;
}

// The page block is the sheet's until the sheet releases the page, whether the
// page was ever shown or not (and however often it was shown).
UINT devPageRelease(HWND, UINT message, PROPSHEETPAGEW* page) {
  if (message == PSPCB_RELEASE && page && page->lParam) {
    GlobalFree(reinterpret_cast<AccessRolePageParam*>(page->lParam));
    // With lParam at 0, a second release of the same record frees nothing.
    page->lParam = 0;
  }
  // When the sheet asks before creating the page, a nonzero answer allows it; for a release the
  // answer is ignored.
  return 1;
}

}  // namespace

// ---- entry points ----

HRESULT aruAddDevicePage(DalContext* sheetContext, DalContext* pageContext, BOOL replaceNow, DWORD,
                         PROPSHEETPAGEW* page) {
  // The block is on the heap because the page reads it after this function has returned. Until the
  // record is filled it must be freed here; from then on devPageRelease does it.
  auto* param = static_cast<AccessRolePageParam*>(GlobalAlloc(GPTR, sizeof(AccessRolePageParam)));
  if (!param) return E_FAIL;
  // Only the pointer is kept, so the context must still exist when the page gets WM_INITDIALOG and
  // copies it.
  param->context = pageContext;
  param->replaceNow = replaceNow ? 1 : 0;
  if (fillPage(sheetContext, ARU_DEVICE_PAGE, aruDevicePageProc, reinterpret_cast<LPARAM>(param), page) != S_OK) {
    GlobalFree(param);
    return E_FAIL;
  }
  // Added to the flags already in the record. Without PSP_USECALLBACK the sheet ignores
  // pfnCallback, and the parameter block would never be freed.
  page->dwFlags |= PSP_USECALLBACK;
  page->pfnCallback = devPageRelease;
  return S_OK;
}

HRESULT aruAddDocumentPage(DalContext* sheetContext, DalContext* pageContext, BOOL, DWORD, PROPSHEETPAGEW* page) {
  if (fillPage(sheetContext, ARU_DOCUMENT_PAGE, aruDocumentPageProc, reinterpret_cast<LPARAM>(pageContext), page) !=
      S_OK)
    return E_FAIL;
  // Fills the session items from the private ones before the page starts; aruDocPageOnApply does
  // the reverse.
  dalCopyItem(sheetContext, kPrivateLog, kSessionLog);
  dalCopyItem(sheetContext, kPrivateUserCode, kSessionUserCode);
  auto* settings = static_cast<AccessRoleSettings*>(GlobalAlloc(GPTR, sizeof(AccessRoleSettings)));
  if (settings) {
    const BOOL read = aruLoadSettings(sheetContext, settings);
    // The settings are loaded just for this one value. When they cannot be read, authentication
    // counts as off.
    dalSetLongItem(sheetContext, kAccessRole, read ? LONG(settings->authentication) : 0);
    freeSettings(settings);
  }
  return S_OK;
}

INT_PTR aruDevicePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return aruDevPageOnInitDialog(page, jlpPageParam(lParam));
  AccessRoleDevicePageData* data = deviceData(page);
  if (!data) return FALSE;
  switch (message) {
    case WM_COMMAND:
      return aruDevPageOnCommand(data, page, LOWORD(wParam));
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->code == PSN_APPLY) {
        // Both blocks are missing only after a failed start, and then nothing is written.
        if (data->stored && data->edited) aruSaveSettings(data->context, data->stored, data->edited);
        jlpSetSheetResult(data->context);
        SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
      }
      if (header->code == PSN_KILLACTIVE) {
        SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
        return FALSE;
      }
      return TRUE;
    }
    case WM_DESTROY:
      devPageOnDestroy(data, page);
      return TRUE;
    default:
      return FALSE;
  }
}

void aruDocPageOnShowWindow(AccessRoleDocumentPageData* data, HWND page, WPARAM shown) {
  // Each showing takes the text from the session item again, so a change made to it while the page
  // was hidden appears. The record is missing only when the page could not be built.
  if (shown && data->record) showUserCode(data, page);
}

INT_PTR aruDocumentPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return aruDocPageOnInitDialog(page, jlpPageParam(lParam));
  AccessRoleDocumentPageData* data = documentData(page);
  if (!data) return FALSE;
  switch (message) {
    case WM_COMMAND:
      return aruDocPageOnCommand(data, page, LOWORD(wParam));
    case WM_NOTIFY:
      return aruDocPageOnApply(data, page, reinterpret_cast<const NMHDR*>(lParam));
    case WM_SHOWWINDOW:
      aruDocPageOnShowWindow(data, page, wParam);
      return 0;
    case WM_PAINT: {
      LONG pdl = 0;
      dalGetLongItem(data->context, kPdl, &pdl);
      // The logo is drawn only with replaceUi and not for kPdlKmws. The FALSE below leaves the
      // rest of the painting to the dialog manager.
      if (data->replaceUi && pdl != LONG(kPdlKmws))
        ctuPaintLogo(page, data->context, ARU_LOGO, CTU_ROLE_LOGO_IMAGE, CTU_ROLE_LOGO_MASK);
      return FALSE;
    }
    case WM_DESTROY:
      docPageOnDestroy(data, page);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL aruKeyValidate(HWND dialog, EncryptionKeyDialogParam* param) {
  // Room for one character more than allowed: an entry of 33 characters arrives as 33 and is
  // refused, where a buffer of 33 would cut it to 32 and let it through.
  WCHAR key[34] = {}, confirm[34] = {};
  GetDlgItemTextW(dialog, ARU_KEY, key, 34);
  GetDlgItemTextW(dialog, ARU_KEY_CONFIRM, confirm, 34);
  bool ok = lstrlenW(key) <= 32 && lstrlenW(confirm) <= 32 && lstrcmpW(key, confirm) == 0;
  if (ok) {
    wipe(param->edited->key, 33);
    std::memcpy(param->edited->key, key, size_t(lstrlenW(key)) * sizeof(WCHAR));
    if (driverPdl(param->context) == kPdlKmws) ok = alphanumeric(key);
  }
  // Cleared before refuse() opens its message box, so the key does not lie on the stack while the
  // user reads it.
  wipe(key, 34);
  wipe(confirm, 34);
  if (!ok) return refuse(dialog, param->context, ARU_KEY, 3353, 3354, ARU_KEY_CONFIRM);
  // Reached only with an accepted key. The stored key is what the dialog shows the next time and
  // what aruSaveSettings gives to the job-code library.
  std::memcpy(param->stored->key, param->edited->key, sizeof param->stored->key);
  return TRUE;
}

INT_PTR aruKeyOnInitDialog(HWND dialog, LPARAM lParam) {
  auto* param = reinterpret_cast<EncryptionKeyDialogParam*>(lParam);
  if (!param) return TRUE;
  if (param->signature != ARU_KEY_DIALOG_TAG) return FALSE;
  // The parameter block is borrowed from the page, which frees it at its own WM_DESTROY; the
  // dialog only carries the pointer to its later messages.
  SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  SetWindowTextW(dialog, loadString(param->context, ARU_KEY_DIALOG, 255).c_str());
  EnumChildWindows(dialog, ctuLoadControlTextProc, 0);
  // Each opening starts from the last accepted key.
  std::memcpy(param->edited->key, param->stored->key, sizeof param->edited->key);
  SetDlgItemTextW(dialog, ARU_KEY, param->edited->key);
  SetDlgItemTextW(dialog, ARU_KEY_CONFIRM, param->edited->key);
  // The limit holds for what the user types or pastes, not for text set by the program, and
  // aruKeyValidate checks the length again.
  SendDlgItemMessageW(dialog, ARU_KEY, EM_LIMITTEXT, 32, 0);
  SendDlgItemMessageW(dialog, ARU_KEY_CONFIRM, EM_LIMITTEXT, 32, 0);
  // This PDL hides the key behind asterisks and has labels of its own. They are set after
  // EnumChildWindows, which loads the ordinary control texts.
  if (driverPdl(param->context) == kPdlKmws) {
    SendDlgItemMessageW(dialog, ARU_KEY, EM_SETPASSWORDCHAR, u'*', 0);
    SendDlgItemMessageW(dialog, ARU_KEY_CONFIRM, EM_SETPASSWORDCHAR, u'*', 0);
    SetDlgItemTextW(dialog, ARU_KEY_LABEL, loadString(param->context, 3365, 255).c_str());
    SetDlgItemTextW(dialog, ARU_KEY_CONFIRM_LABEL, loadString(param->context, 3366, 255).c_str());
  }
  const bool help = param->replaceNow && helpAvailable(param->context);
  enable(dialog, ARU_HELP, help);
  show(dialog, ARU_HELP, help);
  return TRUE;
}

INT_PTR aruKeyOnCommand(HWND dialog, EncryptionKeyDialogParam* param, WPARAM wParam) {
  switch (LOWORD(wParam)) {
    case IDOK:
      // A refused key has already shown its message, so the dialog just stays open for another
      // try.
      if (aruKeyValidate(dialog, param)) EndDialog(dialog, IDOK);
      return TRUE;
    case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
    case ARU_HELP: showHelp(param->context, u"IDH_DENCRYPT.htm"); return TRUE;
    case ARU_KEY: case ARU_KEY_CONFIRM: return FALSE;
    default: return TRUE;
  }
}

INT_PTR aruKeyDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return aruKeyOnInitDialog(dialog, lParam);
  auto* param = reinterpret_cast<EncryptionKeyDialogParam*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (!param) return TRUE;
  switch (message) {
    case WM_COMMAND:
      return aruKeyOnCommand(dialog, param, wParam);
    case WM_DESTROY:
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL aruAuthValidate(HWND dialog, AuthenticationDialogParam* param) {
  // 129 elements are 128 characters and the terminator, the size in which the texts are copied
  // into the record.
  WCHAR name[129] = {}, password[129] = {}, confirm[129] = {};
  GetDlgItemTextW(dialog, ARU_LOGIN_NAME, name, 129);
  GetDlgItemTextW(dialog, ARU_PASSWORD, password, 129);
  GetDlgItemTextW(dialog, ARU_PASSWORD_CONFIRM, confirm, 129);
  int focus = 0;
  UINT caption = 0, text = 0;
  // The first failing check decides the message. A name is required always, a password only when
  // encryption is on and a key is set. So with encryption off, a name with both password fields
  // empty is accepted; with encryption on and a key set, the same entry gets message 3358.
  if (!name[0]) {
    focus = ARU_LOGIN_NAME, caption = 3355, text = 3356;
  } else if (!password[0] && param->settings->encryption && param->settings->key[0]) {
    focus = ARU_PASSWORD, caption = 3357, text = 3358;
  } else if (lstrcmpW(password, confirm) != 0) {
    focus = ARU_PASSWORD, caption = 3359, text = 3360;
  } else {
    // The login changes only in memory here; aruDocPageOnApply hands it to the job-code library.
    std::memcpy(param->record->loginName, name, sizeof name);
    std::memcpy(param->record->password, password, sizeof password);
  }
  wipe(password, 129);
  wipe(confirm, 129);
  // focus doubles as the error mark: it stays 0 when the entry was accepted. The password copies
  // are cleared by now, before the message box waits for the user.
  if (focus) return refuse(dialog, param->context, focus, caption, text, ARU_PASSWORD_CONFIRM);
  return TRUE;
}

INT_PTR aruAuthOnInitDialog(HWND dialog, LPARAM lParam) {
  auto* param = reinterpret_cast<AuthenticationDialogParam*>(lParam);
  if (!param) return TRUE;
  if (param->signature != ARU_AUTH_DIALOG_TAG) return FALSE;
  SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  SetWindowTextW(dialog, loadString(param->context, ARU_AUTH_DIALOG, 255).c_str());
  EnumChildWindows(dialog, ctuLoadControlTextProc, 0);
  // The fields start from the record, so reopening the dialog shows the last accepted login, even
  // one not yet applied.
  SetDlgItemTextW(dialog, ARU_LOGIN_NAME, param->record->loginName);
  SetDlgItemTextW(dialog, ARU_PASSWORD, param->record->password);
  SetDlgItemTextW(dialog, ARU_PASSWORD_CONFIRM, param->record->password);
  for (int id : {ARU_LOGIN_NAME, ARU_PASSWORD, ARU_PASSWORD_CONFIRM})
    SendDlgItemMessageW(dialog, id, EM_LIMITTEXT, 128, 0);
  const bool help = param->replaceUi && helpAvailable(param->context);
  enable(dialog, ARU_HELP, help);
  show(dialog, ARU_HELP, help);
  return TRUE;
}

INT_PTR aruAuthOnCommand(HWND dialog, AuthenticationDialogParam* param, WPARAM wParam) {
  switch (LOWORD(wParam)) {
    case IDOK:
      // The dialog ends only after the record has been updated; a refused entry leaves the record
      // as it was.
      if (aruAuthValidate(dialog, param)) EndDialog(dialog, IDOK);
      return TRUE;
    case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
    case ARU_HELP: showHelp(param->context, u"IDH_DAUTHENTICATE.htm"); return TRUE;
    case ARU_LOGIN_NAME: case ARU_PASSWORD: case ARU_PASSWORD_CONFIRM: return FALSE;
    default: return TRUE;
  }
}

INT_PTR aruAuthDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return aruAuthOnInitDialog(dialog, lParam);
  auto* param = reinterpret_cast<AuthenticationDialogParam*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (!param) return TRUE;
  switch (message) {
    case WM_COMMAND:
      return aruAuthOnCommand(dialog, param, wParam);
    case WM_DESTROY:
      return TRUE;
    default:
      return FALSE;
  }
}
