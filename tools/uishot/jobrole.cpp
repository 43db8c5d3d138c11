// The Job/Log page, the access-role pages and their two dialogs.
#include <string>

#include "platform/memory.h"
#include "tools/uishot/uishot.h"
#include "ui/accessrole/aru_pages.h"
#include "ui/docprop/jlp.h"

namespace {

// The plug-in hands a global title block that its caller frees once the page
// is filed; uishot's sheet copies the title, so it is kept here and freed.
HRESULT KeepTitle(HRESULT made, PROPSHEETPAGEW* p) {
  static std::u16string titles[3];
  static int next = 0;
  if (made != S_OK || !p->pszTitle) return made;
  std::u16string& title = titles[next++ % 3];
  title = p->pszTitle;
  GlobalFree(const_cast<WCHAR*>(p->pszTitle));
  p->pszTitle = title.c_str();
  return made;
}

// The key dialog over the printer's stored settings.
void OpenKeyDialog(UishotSession& s, HWND owner) {
  AccessRoleSettings stored{}, edited{};
  aruLoadSettings(s.context, &stored);
  edited = stored;
  EncryptionKeyDialogParam param{ARU_KEY_DIALOG_TAG, s.context, &stored, &edited, 1};
  DialogBoxParamW(s.panel, MAKEINTRESOURCEW(ARU_KEY_DIALOG), owner, aruKeyDlgProc, reinterpret_cast<LPARAM>(&param));
}

// The login dialog with an empty login.
void OpenLoginDialog(UishotSession& s, HWND owner) {
  AccessRoleSettings settings{};
  aruLoadSettings(s.context, &settings);
  AuthenticationRecord record{};
  AuthenticationDialogParam param{ARU_AUTH_DIALOG_TAG, s.context, &settings, &record, 1};
  DialogBoxParamW(s.panel, MAKEINTRESOURCEW(ARU_AUTH_DIALOG), owner, aruAuthDlgProc, reinterpret_cast<LPARAM>(&param));
}

}  // namespace

UISHOT_PAGE(JLP_TEMPLATE, "Job/Log", [](UishotSession& s, PROPSHEETPAGEW* p) {
  return KeepTitle(jlpCreatePage(s.context, s.context, 258, p), p);
});
UISHOT_PAGE(ARU_DEVICE_PAGE, "Advanced Options (access role)", [](UishotSession& s, PROPSHEETPAGEW* p) {
  return KeepTitle(aruAddDevicePage(s.context, s.context, TRUE, 2049, p), p);
});
UISHOT_PAGE(ARU_DOCUMENT_PAGE, "User Authentication", [](UishotSession& s, PROPSHEETPAGEW* p) {
  return KeepTitle(aruAddDocumentPage(s.context, s.context, TRUE, 4098, p), p);
});
UISHOT_DIALOG_CALL(ARU_KEY_DIALOG, "Driver Encryption Key", ARU_DEVICE_PAGE, OpenKeyDialog);
UISHOT_DIALOG_CALL(ARU_AUTH_DIALOG, "User Authentication (login)", ARU_DOCUMENT_PAGE, OpenLoginDialog);
