// The access-role pages and dialogs: the device sheet's "Advanced Options"
// page (3300) with the driver encryption key dialog (3301), the document
// sheet's "User Authentication" page (3302) with the login dialog (3303).
#pragma once

#include "ui/accessrole/aru.h"
#include "platform/window.h"

struct SupplyViewHandle;

// Each tag belongs in the signature that opens its struct below. The four values differ, so the
// first DWORD is enough to tell one kind of struct from another.
inline constexpr DWORD ARU_DEVICE_PAGE_TAG = 0x41525550;    // 'ARUP'
inline constexpr DWORD ARU_KEY_DIALOG_TAG = 0x41525050;     // 'ARPP'
inline constexpr DWORD ARU_DOCUMENT_PAGE_TAG = 0x41525544;  // 'ARUD'
inline constexpr DWORD ARU_AUTH_DIALOG_TAG = 0x41524450;    // 'ARDP'

// Dialog template ids; the WORD type keeps them within the 16 bits that MAKEINTRESOURCE carries.
enum : WORD { ARU_DEVICE_PAGE = 3300, ARU_KEY_DIALOG = 3301, ARU_DOCUMENT_PAGE = 3302, ARU_AUTH_DIALOG = 3303 };
enum : int {
  ARU_GROUP = 3320, ARU_AUTHENTICATION = 3321, ARU_ENCRYPTION = 3322, ARU_KEY_BUTTON = 3323,
  ARU_KEY_LABEL = 3324, ARU_KEY = 3325, ARU_KEY_CONFIRM_LABEL = 3326, ARU_KEY_CONFIRM = 3327,
  ARU_USER_CODE_LABEL = 3332, ARU_USER_CODE = 3333, ARU_LOGIN_BUTTON = 3336, ARU_LOGO = 3361, ARU_SUPPLY = 3362,
  ARU_LOGIN_NAME_LABEL = 3338, ARU_LOGIN_NAME = 3339, ARU_PASSWORD_LABEL = 3341, ARU_PASSWORD = 3342,
  // ARU_HELP equals the standard Windows IDHELP, so it cannot be renumbered along with the 33xx
  // ids.
  ARU_PASSWORD_CONFIRM_LABEL = 3343, ARU_PASSWORD_CONFIRM = 3344, ARU_HELP = 9,
};

struct AccessRolePageParam {
  DalContext* context;  // not owned
  DWORD replaceNow;
};
// An 8-byte pointer, a DWORD and 4 bytes of tail padding give 16, so this holds for a 64-bit build
// and fails with 4-byte pointers.
static_assert(sizeof(AccessRolePageParam) == 16);

// Stored and edited settings travel as two pointers, which keeps pending changes apart from the
// saved state; the document-side structs below carry one settings pointer instead.
struct EncryptionKeyDialogParam {
  DWORD signature;  // ARU_KEY_DIALOG_TAG
  DalContext* context;
  AccessRoleSettings* stored;
  AccessRoleSettings* edited;
  DWORD replaceNow;
};
static_assert(sizeof(EncryptionKeyDialogParam) == 40);

// State of one device page. Unlike AccessRolePageParam, which borrows its context, this struct
// owns a copy that has to be released along with it.
struct AccessRoleDevicePageData {
  DWORD signature;  // ARU_DEVICE_PAGE_TAG
  DalContext* context;  // owned copy
  EncryptionKeyDialogParam* keyDialog;
  AccessRoleSettings* stored;
  AccessRoleSettings* edited;
  DWORD replaceNow;
  AccessRolePageParam* param;
};
static_assert(sizeof(AccessRoleDevicePageData) == 56);

struct AuthenticationRecord {
  DWORD flags;  // Inquire of job-code item 9
  WCHAR userCode[9];
  WCHAR loginName[129];
  WCHAR password[129];
};
// 4 bytes of flags and 267 two-byte characters make 538, rounded up to 540 for DWORD alignment.
// The arrays leave room for 8, 128 and 128 characters plus a terminating null.
static_assert(sizeof(AuthenticationRecord) == 540);

struct AuthenticationDialogParam {
  DWORD signature;  // ARU_AUTH_DIALOG_TAG
  DalContext* context;
  AccessRoleSettings* settings;
  AuthenticationRecord* record;
  DWORD replaceUi;  // session item 127
};
// signature and replaceUi each take 8 bytes with padding, around three pointers: 8 + 24 + 8 = 40.
static_assert(sizeof(AuthenticationDialogParam) == 40);

struct AccessRoleDocumentPageData {
  DWORD signature;  // ARU_DOCUMENT_PAGE_TAG
  DalContext* context;  // owned copy
  AuthenticationDialogParam* authDialog;
  AccessRoleSettings* settings;
  AuthenticationRecord* record;
  SupplyViewHandle* supply;
  DWORD replaceUi;
};
static_assert(sizeof(AccessRoleDocumentPageData) == 56);

INT_PTR aruDevicePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR aruDocumentPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR aruKeyDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR aruAuthDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL aruKeyValidate(HWND dialog, EncryptionKeyDialogParam* param);
BOOL aruAuthValidate(HWND dialog, AuthenticationDialogParam* param);

// The device page's handlers.
BOOL aruDevPageOnInitDialog(HWND page, LPARAM lParam);
LRESULT aruDevPageOnCommand(AccessRoleDevicePageData* data, HWND page, int id);
void aruDevPageRefresh(AccessRoleDevicePageData* data, HWND page);
// Receives just the edited settings, so the stored ones stay out of reach through these arguments.
void aruOnSwitchClick(HWND page, int id, AccessRoleSettings* edited);
// The document page's handlers.
BOOL aruDocPageOnInitDialog(HWND page, LPARAM lParam);
LRESULT aruDocPageOnCommand(AccessRoleDocumentPageData* data, HWND page, int id);
LRESULT aruDocPageOnApply(AccessRoleDocumentPageData* data, HWND page, const NMHDR* header);
void aruDocPageInitControls(AccessRoleDocumentPageData* data, HWND page);
// shown is the wParam of WM_SHOWWINDOW: nonzero when the page is about to appear, zero when it is
// being hidden.
void aruDocPageOnShowWindow(AccessRoleDocumentPageData* data, HWND page, WPARAM shown);
void aruOnUserCodeChange(AccessRoleDocumentPageData* data, HWND page);
// The dialogs' handlers.
INT_PTR aruKeyOnInitDialog(HWND dialog, LPARAM lParam);
INT_PTR aruKeyOnCommand(HWND dialog, EncryptionKeyDialogParam* param, WPARAM wParam);
INT_PTR aruAuthOnInitDialog(HWND dialog, LPARAM lParam);
INT_PTR aruAuthOnCommand(HWND dialog, AuthenticationDialogParam* param, WPARAM wParam);
