// The Job/Log page: its creation, the copies between the private DEVMODE and
// the session record, the filling of its controls, its handlers and checks.
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/dal.h"
#include "driver/pxc.h"
#include "driver/utl.h"
#include "platform/account.h"
#include "platform/file.h"
#include "platform/htmlhelp.h"
#include "platform/memory.h"
#include "platform/propsheetui.h"
#include "platform/text.h"
#include "ui/accessrole/aru.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/docprop/jlp.h"
#include "ui/pages/dpu_page.h"
#include "ui/supplyview/svu.h"

// Runs the property page for job type, user ID, names, password and job log. Field values live in
// session items while the page is open: jlpCopyFromDevmode fills them, the list and edit handlers
// update them at once, and jlpCopyToDevmode writes them back at PSN_APPLY. Leaving the page runs
// the checks and sets the kValidated item, without which nothing is written back. The window works
// on its own copy of the context, created in WM_INITDIALOG and destroyed in WM_DESTROY. Much of
// the enabling is done by posted selection messages that run after the initialisation.
#define UTL_MODULE "jlp_main"

// The order here is the order in the list. A gated row is offered only when the model supports its
// capability item, and the flags say which fields the type uses: hold print (14) needs item 151
// and uses just the file name.
const JobTypeRow JobTypeTable[8] = {
    {JLP_NORMAL_PRINT, 3106, false, 0, 0},
    {JLP_SAMPLE_PRINT, 3107, true, 149, 0},
    {JLP_LOCKED_PRINT, 3108, true, 150, JLP_FIELD_PASSWORD},
    {JLP_HOLD_PRINT, 3109, true, 151, JLP_FIELD_FILE_NAME},
    {JLP_STORED_PRINT, 3110, true, 152, JLP_FIELD_PASSWORD | JLP_FIELD_FILE_NAME},
    {JLP_STORE_AND_PRINT, 3121, true, 153, JLP_FIELD_PASSWORD | JLP_FIELD_FILE_NAME},
    {JLP_DOCUMENT_SERVER, 3111, true, 154, JLP_FIELD_PASSWORD | JLP_FIELD_FILE_NAME | JLP_FIELD_USER_NAME},
    {JLP_DOCUMENT_SERVER_RGB, 3128, true, 155, JLP_FIELD_PASSWORD | JLP_FIELD_FILE_NAME | JLP_FIELD_USER_NAME},
};

namespace {

// A list row whose value is kept as item data; editEnabled tells whether the edit that goes with
// the list accepts typing.
struct ModeRow {
  WORD value;
  WORD string;
  bool editEnabled;
};
// Mode 0 leaves the name to the user; mode 1 fills it in from the Windows account and locks the
// edit. The file name table works alike, with a window title as the source.
constexpr ModeRow UserNameModeTable[] = {{0, 3113, true}, {1, 3114, false}};
constexpr ModeRow FileNameModeTable[] = {{0, 3115, true}, {1, 3116, false}};
constexpr ModeRow LogTable[] = {{JLP_LOG_DISABLED, 3119, false}, {JLP_LOG_ENABLED, 3120, true}};

constexpr DWORD kPdlKmws = 20, kPdlXps = 40;

// Items.
enum : DWORD {
  // A job field has a DEVMODE item and a session item, for example user ID 40 and 116; the two
  // copy functions must keep such pairs matched. The capability items at the end are asked through
  // jlpIsItemSupported, not dalIsItemSupported.
  kJobFlags = 34, kRestore = 35, kDeleteFlagFile = 36, kJobType = 38, kLog = 39, kUserId = 40, kUserCode = 41,
  kUserName = 42, kFileName = 43, kPassword = 44, kFlagFilePath = 45, kPresetDone = 61, kPdl = 72,
  kUserNameMode = 91, kFileNameMode = 92, kEncodedPassword = 104, kEncodedLength = 105, kSessionFlags = 108,
  kSessionRestore = 109, kSessionDelete = 110, kValidated = 112, kCallback = 113, kSessionJobType = 114,
  kSessionLog = 115, kSessionUserId = 116, kSessionUserCode = 117, kSessionUserName = 118,
  kSessionFileName = 119, kSessionPassword = 120, kSessionUserNameMode = 123, kSessionFileNameMode = 124,
  kAccessRole = 125, kHelpPath = 126, kReplaceUi = 127, kModule = 167,
  kHardDiskMemory = 213, kHardDisk = 238, kColorMode = 253,
  kSupportStoredPrint = 152, kSupportDocumentBox = 154, kEncodedPasswordCapability = 156, kHideLog = 157,
  kSupport8Char = 158, kSupportPreset = 160, kSupportSupplyView = 162,
};

HWND item(HWND page, int id) { return GetDlgItem(page, id); }
constexpr auto& show = dpuShow;
constexpr auto& enable = dpuEnable;
constexpr auto& changed = dpuChanged;
constexpr auto& isOn = dpuIsOn;
constexpr auto& loadString = dpuLoadString;
constexpr auto& showHelp = dpuShowHelp;

// A failed read yields 0. That is no job type, but it is a valid name mode, the one in which the
// user types the name.
WORD option(DalContext* context, DWORD id) {
  WORD value = 0;
  dalGetOptionItem(context, id, &value);
  return value;
}
LONG longValue(DalContext* context, DWORD id) {
  LONG value = 0;
  dalGetLongItem(context, id, &value);
  return value;
}
DWORD pdlKind(DalContext* context) { return DWORD(longValue(context, kPdl)); }

// The count includes the terminating null, so 9 reads at most 8 characters; the string is then
// shrunk to what was read.
std::u16string editText(HWND page, int id, int chars) {
  std::u16string text(size_t(chars), u'\0');
  int n = GetDlgItemTextW(page, id, text.data(), chars);
  text.resize(n > 0 ? size_t(n) : 0);
  return text;
}

// Wide text through at most 16 bytes of the OEM code page (cut at a character) and back.
std::u16string cutToOem(const std::u16string& text, size_t bytes) {
  std::string oem = KeshUtf8FromWide(text.c_str());
  if (oem.size() > bytes) {
    // The limit counts UTF-8 bytes, and the loop steps back over continuation bytes so that no
    // character is split. With 15 ASCII letters and a two-byte character, byte 16 is a
    // continuation byte, so the cut moves to 15 and the whole last character goes.
    size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(oem[cut]) & 0xC0) == 0x80) --cut;
    oem.resize(cut);
  }
  return KeshWideFromUtf8(oem);
}
size_t oemBytes(const std::u16string& text) { return KeshUtf8FromWide(text.c_str()).size(); }

std::u16string windowsUserName() {
  WCHAR name[258] = {};
  DWORD size = 258;
  if (!GetUserNameW(name, &size)) return u"";
  name[257] = 0;
  return name;
}

// Null before the initialisation has stored the record and again after WM_DESTROY has cleared the
// slot, so messages outside that span are ignored.
JobLogPageData* dataOf(HWND page) {
  auto* data = reinterpret_cast<JobLogPageData*>(GetWindowLongPtrW(page, DWLP_USER));
  return data && data->signature == JLP_TAG ? data : nullptr;
}

// Selecting a row from code sends no CBN_SELCHANGE, so it is produced here. Posting instead of
// sending lets the handler run after the current one has finished.
void postSelChange(HWND page, int id) {
  PostMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(item(page, id)));
}

// Returns the row's item data, not its position, since positions shift when unsupported rows are
// left out. Without a selection the result is 0.
WORD selectedValue(HWND page, int id) {
  LRESULT at = SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0);
  if (at == CB_ERR) return 0;
  return WORD(SendDlgItemMessageW(page, id, CB_GETITEMDATA, WPARAM(at), 0));
}

void insertRow(DalContext* context, HWND page, int id, int at, WORD string, WORD value, WORD selected) {
  std::u16string text = loadString(context, string, 128);
  // CB_INSERTSTRING does not sort, so the row really is at the given position for the two messages
  // that follow.
  SendDlgItemMessageW(page, id, CB_INSERTSTRING, WPARAM(at), reinterpret_cast<LPARAM>(text.c_str()));
  SendDlgItemMessageW(page, id, CB_SETITEMDATA, WPARAM(at), value);
  if (value == selected) SendDlgItemMessageW(page, id, CB_SETCURSEL, WPARAM(at), 0);
}

template <size_t N>
void fillRows(DalContext* context, HWND page, int id, const ModeRow (&rows)[N], WORD selected) {
  SendDlgItemMessageW(page, id, CB_RESETCONTENT, 0, 0);
  for (size_t i = 0; i < N; ++i) insertRow(context, page, id, int(i), rows[i].string, rows[i].value, selected);
}

template <size_t N>
bool editEnabled(const ModeRow (&rows)[N], DWORD value) {
  for (const ModeRow& r : rows)
    if (r.value == value) return r.editEnabled;
  return false;
}

// Empty text passes here and in alphanumeric; checks that need a value test for emptiness
// themselves.
bool digitsOnly(const std::u16string& text) {
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}
bool alphanumeric(const std::u16string& text) {
  for (char16_t c : text)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
  return true;
}

// A failed check: focus, the message, and the result that keeps the page.
BOOL refuse(DalContext* context, HWND page, int focus, UINT caption, UINT text) {
  SetFocus(item(page, focus));
  std::u16string c = loadString(context, caption, 64), t = loadString(context, text, 64);
  MessageBoxW(page, t.c_str(), c.c_str(), MB_ICONWARNING);
  // A nonzero result at PSN_KILLACTIVE keeps the page active. It takes effect because jlpOnNotify
  // then returns TRUE.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, 2);
  return FALSE;
}

// ---- the job-field copies ----

void copyPasswordIn(DalContext* context) {
  // Only this PDL kind, on a model with the capability, keeps the password encoded; otherwise the
  // item is copied as it stands.
  if (pdlKind(context) == kPdlKmws && jlpIsItemSupported(context, kEncodedPasswordCapability)) {
    BYTE encoded[17] = {}, clear[17] = {};
    DWORD needed = 0, length = 0;
    LONG encodedLength = longValue(context, kEncodedLength);
    std::u16string password;
    // The stored length must be 1 to 17 before it is passed on, as the input array holds 17 bytes.
    // If a condition or the decoding fails, the password stays empty and the session item is
    // cleared.
    if (dalGetStringItem(context, kEncodedPassword, encoded, sizeof encoded, &needed) == S_OK && encodedLength > 0 &&
        encodedLength <= 17 && jlpLoadCodecLibrary(context, JC_MODE_DECODE, encoded, DWORD(encodedLength), clear, &length)) {
      // The decoded text ends at its first zero byte or at the reported length, whichever comes
      // first.
      size_t end = 0;
      while (end < length && clear[end]) ++end;
      password = KeshWideFromUtf8(std::string(reinterpret_cast<char*>(clear), end));
      if (password.size() > 8) password.resize(8);
    }
    std::memset(clear, 0, sizeof clear);
    jlpSetText(context, kSessionPassword, password);
    password.assign(password.size(), u'\0');
  } else {
    dalCopyItem(context, kPassword, kSessionPassword);
  }
}

void copyPasswordOut(DalContext* context) {
  if (pdlKind(context) == kPdlKmws && jlpIsItemSupported(context, kEncodedPasswordCapability)) {
    std::u16string password = jlpGetText(context, kSessionPassword);
    std::string oem = KeshUtf8FromWide(password.c_str());
    if (oem.size() > 8) oem.resize(8);
    BYTE encoded[17] = {};
    DWORD length = 0;
    // A failed encoding stores a zeroed array with length 0, which copyPasswordIn reads back as an
    // empty password.
    if (!jlpLoadCodecLibrary(context, JC_MODE_ENCODE, reinterpret_cast<const BYTE*>(oem.data()), DWORD(oem.size()),
                             encoded, &length)) {
      std::memset(encoded, 0, sizeof encoded);
      length = 0;
    }
    dalSetLongItem(context, kEncodedLength, LONG(length));
    dalSetStringItem(context, kEncodedPassword, encoded, sizeof encoded);
    oem.assign(oem.size(), '\0');
    password.assign(password.size(), u'\0');
  } else {
    dalCopyItem(context, kSessionPassword, kPassword);
  }
}

// ---- filling the page ----

}  // namespace

void jlpFillUserNameCombo(DalContext* context, HWND page) {
  const int controls[] = {JLP_USER_NAME_MODE, JLP_USER_NAME, JLP_USER_NAME_MODE_LABEL, JLP_USER_NAME_LABEL};
  if (dalIsItemSupported(context, kUserNameMode) != S_OK) {
    for (int id : controls) show(page, id, false);
  } else {
    fillRows(context, page, JLP_USER_NAME_MODE, UserNameModeTable, option(context, kSessionUserNameMode));
  }
  // A second, independent condition: even with the mode item supported and the list filled, the
  // four controls go when the model has no document box.
  if (!jlpIsItemSupported(context, kSupportDocumentBox))
    for (int id : controls) show(page, id, false);
}

void jlpFillFileNameCombo(DalContext* context, HWND page) {
  const int controls[] = {JLP_FILE_NAME_MODE, JLP_FILE_NAME, JLP_FILE_NAME_MODE_LABEL, JLP_FILE_NAME_LABEL};
  if (dalIsItemSupported(context, kFileNameMode) != S_OK) {
    for (int id : controls) show(page, id, false);
  } else {
    fillRows(context, page, JLP_FILE_NAME_MODE, FileNameModeTable, option(context, kSessionFileNameMode));
  }
  // One supported item among these is enough to keep the file name controls; in JobTypeTable they
  // gate hold, stored, store-and-print and document server jobs, which all use a file name.
  bool any = false;
  for (DWORD id : {151u, 152u, 153u, 154u})
    if (jlpIsItemSupported(context, id)) {
      any = true;
      break;
    }
  if (!any)
    for (int id : controls) show(page, id, false);
}

// Brings the controls in line with the session's log item. CB_SETCURSEL sends no notification, so
// jlpOnLogSelect does not run from here. Unless the log is enabled, the user code is emptied in
// both the edit and the session.
void jlpRefreshLog(DalContext* context, HWND page) {
  WORD log = option(context, kSessionLog);
  LRESULT count = SendDlgItemMessageW(page, JLP_LOG, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i)
    if (WORD(SendDlgItemMessageW(page, JLP_LOG, CB_GETITEMDATA, WPARAM(i), 0)) == log)
      SendDlgItemMessageW(page, JLP_LOG, CB_SETCURSEL, WPARAM(i), 0);
  if (log != JLP_LOG_ENABLED) {
    SetDlgItemTextW(page, JLP_USER_CODE, u"");
    jlpSetText(context, kSessionUserCode, u"");
  }
  enable(page, JLP_USER_CODE_LABEL, log == JLP_LOG_ENABLED);
  enable(page, JLP_USER_CODE, log == JLP_LOG_ENABLED);
}

void jlpInitControls(DalContext* context, HWND page) {
  EnumChildWindows(page, ctuLoadControlTextProc, 0);
  WORD jobType = option(context, kJobType);
  // Values outside the item range are mapped to list values: 3033 becomes 12 (sample print), 3034
  // becomes 13 (locked print), anything else 11 (normal print). The log item below is treated the
  // same way, 3036 becoming 20 and the rest 19.
  if (jobType < DAL_ITEM_MIN || jobType > DAL_ITEM_MAX)
    dalSetOptionItem(context, kJobType, jobType == 3033 ? 12 : jobType == 3034 ? 13 : 11);
  WORD log = option(context, kLog);
  if (log < DAL_ITEM_MIN || log > DAL_ITEM_MAX) dalSetOptionItem(context, kLog, log == 3036 ? 20 : 19);

  std::u16string userId = jlpGetText(context, kSessionUserId);
  // Until a first apply has set kPresetDone, the Windows account name, cut to 8 characters, is
  // offered in place of the stored user ID.
  if (jlpIsItemSupported(context, kSupportPreset) && !isOn(context, kPresetDone)) {
    userId = windowsUserName();
    if (userId.size() > 8) userId.resize(8);
  }
  // Changing the text of a single-line edit raises EN_CHANGE, which arrives at jlpOnUserIdChange;
  // that is how a preset account name gets into the session item.
  SetDlgItemTextW(page, JLP_USER_ID, userId.c_str());
  SetDlgItemTextW(page, JLP_USER_NAME, jlpGetText(context, kSessionUserName).c_str());
  SetDlgItemTextW(page, JLP_FILE_NAME, jlpGetText(context, kSessionFileName).c_str());
  SendDlgItemMessageW(page, JLP_PASSWORD, EM_SETPASSWORDCHAR, u'*', 0);
  SetDlgItemTextW(page, JLP_PASSWORD, jlpGetText(context, kSessionPassword).c_str());
  if (jlpIsItemSupported(context, kHideLog)) {
    for (int id : {JLP_LOG_GROUP, JLP_USER_CODE_LABEL, JLP_USER_CODE, JLP_LOG}) show(page, id, false);
    enable(page, JLP_LOG, false);
    enable(page, JLP_USER_CODE, false);
  }
  SetDlgItemTextW(page, JLP_USER_CODE, jlpGetText(context, kSessionUserCode).c_str());
  // These limits hold for typing only, not for text set from code. They match the change handlers,
  // which read 9 or 17 characters including the null.
  SendDlgItemMessageW(page, JLP_USER_ID, EM_LIMITTEXT, 8, 0);
  SendDlgItemMessageW(page, JLP_USER_NAME, EM_LIMITTEXT, 16, 0);
  SendDlgItemMessageW(page, JLP_FILE_NAME, EM_LIMITTEXT, 16, 0);
  SendDlgItemMessageW(page, JLP_USER_CODE, EM_LIMITTEXT, 8, 0);
  // Without this capability only 4 characters can be typed, which is also the shortest password
  // the locked print check accepts.
  if (jlpIsItemSupported(context, kSupport8Char)) {
    SetDlgItemTextW(page, JLP_PASSWORD_LABEL, loadString(context, 3112, 255).c_str());
    SendDlgItemMessageW(page, JLP_PASSWORD, EM_LIMITTEXT, 8, 0);
  } else {
    SendDlgItemMessageW(page, JLP_PASSWORD, EM_LIMITTEXT, 4, 0);
  }
  pxcFillJobTypeCombo(context, page);
  jlpFillUserNameCombo(context, page);
  jlpFillFileNameCombo(context, page);
  postSelChange(page, JLP_JOB_TYPE);
  const DWORD pdl = pdlKind(context);
  // jlpOnJobTypeSelect leaves the fields alone for this PDL kind, so the password's visibility is
  // settled once here: it is hidden when none of these four items is supported.
  if (pdl == kPdlKmws) {
    bool any = false;
    for (DWORD id : {150u, 152u, 153u, 154u})
      if (jlpIsItemSupported(context, id)) {
        any = true;
        break;
      }
    if (!any) {
      show(page, JLP_PASSWORD_LABEL, false);
      show(page, JLP_PASSWORD, false);
    }
  }
  fillRows(context, page, JLP_LOG, LogTable, option(context, kSessionLog));
  // Any nonzero access role forces the log off and locks its list; jlpRefreshLog then selects the
  // matching row and clears the user code.
  if (longValue(context, kAccessRole) != 0) {
    dalSetOptionItem(context, kSessionLog, JLP_LOG_DISABLED);
    jlpRefreshLog(context, page);
    enable(page, JLP_LOG, false);
  }
  postSelChange(page, JLP_LOG);
  CheckDlgButton(page, JLP_RESTORE, BST_UNCHECKED);
  show(page, JLP_RESTORE, false);
  HRESULT disk = jlpIsHardDiskInstalled(context);
  // E_NOTIMPL means the model has no disk option at all, and the job controls are hidden; with an
  // option that is not installed they stay visible but disabled.
  if (disk != S_OK) {
    for (int id : {JLP_JOB_GROUP, JLP_JOB_TYPE, JLP_JOB_TYPE_LABEL, JLP_USER_NAME_MODE, JLP_USER_NAME,
                   JLP_USER_NAME_MODE_LABEL, JLP_USER_NAME_LABEL, JLP_FILE_NAME_MODE, JLP_FILE_NAME,
                   JLP_FILE_NAME_MODE_LABEL, JLP_FILE_NAME_LABEL, JLP_PASSWORD, JLP_PASSWORD_LABEL, JLP_RESTORE}) {
      if (disk == E_NOTIMPL) show(page, id, false);
      else enable(page, id, false);
    }
  }
  // Read afresh, because the access role step may just have switched the log off.
  const bool logOn = option(context, kSessionLog) == JLP_LOG_ENABLED;
  enable(page, JLP_USER_CODE_LABEL, logOn);
  enable(page, JLP_USER_CODE, logOn);
  // The supply and help buttons both depend on this item, and each has a condition of its own as
  // well.
  const bool replace = isOn(context, kReplaceUi);
  const bool supply = replace && jlpIsItemSupported(context, kSupportSupplyView);
  enable(page, JLP_SUPPLY, supply);
  show(page, JLP_SUPPLY, supply);
  const bool help = replace && dpuHelpAvailable(context);
  enable(page, JLP_HELP, help);
  show(page, JLP_HELP, help);
}

namespace {

// ---- handlers ----

}  // namespace

void jlpOnJobTypeSelect(DalContext* context, HWND page) {
  const WORD v = selectedValue(page, JLP_JOB_TYPE);
  const DWORD pdl = pdlKind(context);
  if (pdl != kPdlKmws) {
    // The field flags of the chosen type drive the enabling. For document server (17) all three
    // fields are on; for hold print (14) only the file name is.
    if (jlpGetFieldRule(v, JLP_FIELD_USER_NAME)) {
      enable(page, JLP_USER_NAME_MODE_LABEL, true);
      enable(page, JLP_USER_NAME_MODE, true);
      // Whether the edit itself is open depends on the name mode, so the mode's handler is run
      // instead of enabling the edit here.
      postSelChange(page, JLP_USER_NAME_MODE);
    } else {
      // The mode list stays as it was; only the name's edit goes.
      enable(page, JLP_USER_NAME_LABEL, false);
      enable(page, JLP_USER_NAME, false);
    }
    if (jlpGetFieldRule(v, JLP_FIELD_FILE_NAME)) {
      enable(page, JLP_FILE_NAME_MODE_LABEL, true);
      enable(page, JLP_FILE_NAME_MODE, true);
      postSelChange(page, JLP_FILE_NAME_MODE);
    } else {
      enable(page, JLP_FILE_NAME_LABEL, false);
      enable(page, JLP_FILE_NAME, false);
    }
    if (jlpGetFieldRule(v, JLP_FIELD_PASSWORD)) {
      enable(page, JLP_PASSWORD_LABEL, true);
      enable(page, JLP_PASSWORD, true);
    }
  }
  // The posted message from the initialisation also ends up here; comparing first keeps an
  // unchanged type from marking the sheet as changed.
  if (v != option(context, kSessionJobType)) {
    dalSetOptionItem(context, kSessionJobType, v);
    // For this PDL kind, choosing the RGB document server moves item 253 from 123 to 122; its
    // other values are kept.
    if (pdl == kPdlKmws && v == JLP_DOCUMENT_SERVER_RGB && option(context, kColorMode) == 123)
      dalSetOptionItem(context, kColorMode, 122);
    changed(page);
  }
}

void jlpOnUserNameModeSelect(DalContext* context, HWND page) {
  const WORD m = selectedValue(page, JLP_USER_NAME_MODE);
  const bool edit = editEnabled(UserNameModeTable, m);
  enable(page, JLP_USER_NAME_LABEL, edit);
  enable(page, JLP_USER_NAME, edit);
  if (m == 1) {
    std::u16string name = cutToOem(windowsUserName(), 16);
    // The session item is written before the edit, so the EN_CHANGE raised by the new text finds
    // no difference and does not mark the sheet as changed.
    jlpSetText(context, kSessionUserName, name);
    SetDlgItemTextW(page, JLP_USER_NAME, name.c_str());
  }
  if (m != option(context, kSessionUserNameMode)) {
    dalSetOptionItem(context, kSessionUserNameMode, m);
    changed(page);
  }
}

void jlpOnFileNameModeSelect(DalContext* context, HWND page) {
  const WORD m = selectedValue(page, JLP_FILE_NAME_MODE);
  const bool edit = editEnabled(FileNameModeTable, m);
  enable(page, JLP_FILE_NAME_LABEL, edit);
  enable(page, JLP_FILE_NAME, edit);
  if (m == 1) {
    WCHAR text[17] = {};
    HWND window = GetParent(page);
    // Climbs at most three windows from the page's parent and keeps the title of the last one
    // reached. If the chain ends after two, the second title stands. Titles are read up to 16
    // characters, then cut to 16 bytes.
    for (int level = 0; level < 3 && window; ++level) {
      std::memset(text, 0, sizeof text);
      GetWindowTextW(window, text, 17);
      if (level < 2) window = GetParent(window);
    }
    std::u16string name = cutToOem(text, 16);
    jlpSetText(context, kSessionFileName, name);
    SetDlgItemTextW(page, JLP_FILE_NAME, name.c_str());
  }
  if (m != option(context, kSessionFileNameMode)) {
    dalSetOptionItem(context, kSessionFileNameMode, m);
    changed(page);
  }
}

void jlpOnLogSelect(DalContext* context, HWND page) {
  const WORD v = selectedValue(page, JLP_LOG);
  // A user code belongs to an enabled log only, so any other choice empties it in the edit and in
  // the session.
  if (v != JLP_LOG_ENABLED) {
    SetDlgItemTextW(page, JLP_USER_CODE, u"");
    jlpSetText(context, kSessionUserCode, u"");
  }
  enable(page, JLP_USER_CODE_LABEL, v == JLP_LOG_ENABLED);
  enable(page, JLP_USER_CODE, v == JLP_LOG_ENABLED);
  if (v != option(context, kSessionLog)) {
    dalSetOptionItem(context, kSessionLog, v);
    changed(page);
  }
}

namespace {

// jlpOnCommand forwards edit notifications without looking at their code, focus changes included.
// The comparison therefore decides what is a real change, and only that updates the item and tells
// the sheet.
void onEdit(DalContext* context, HWND page, int id, DWORD itemId, int chars) {
  std::u16string text = editText(page, id, chars);
  if (text != jlpGetText(context, itemId)) {
    jlpSetText(context, itemId, text);
    changed(page);
  }
  text.assign(text.size(), u'\0');
}

}  // namespace

// The edits store their text as it is typed; the checks run when the page is left.
void jlpOnUserIdChange(DalContext* context, HWND page) {
  onEdit(context, page, JLP_USER_ID, kSessionUserId, 9);
}

void jlpOnUserNameChange(DalContext* context, HWND page) {
  onEdit(context, page, JLP_USER_NAME, kSessionUserName, 17);
}

void jlpOnFileNameChange(DalContext* context, HWND page) {
  onEdit(context, page, JLP_FILE_NAME, kSessionFileName, 17);
}

void jlpOnPasswordChange(DalContext* context, HWND page) {
  onEdit(context, page, JLP_PASSWORD, kSessionPassword, 9);
}

void jlpOnUserCodeChange(DalContext* context, HWND page) {
  onEdit(context, page, JLP_USER_CODE, kSessionUserCode, 9);
}

namespace {

// ---- checks ----

}  // namespace

BOOL jlpValidateUserId(DalContext* context, HWND page) {
  // Checks the session item, not the edit; the two agree because the change handler stores the
  // text as it is typed.
  std::u16string id = jlpGetText(context, kSessionUserId);
  const WORD type = option(context, kSessionJobType);
  const DWORD pdl = pdlKind(context);
  bool ok = id.size() <= 8 && alphanumeric(id);
  // An empty ID passes for normal print, and for the two document server types when the PDL kind
  // is 20 or 40. With kind 40, type 17 may be empty but locked print (13) may not.
  if (ok && id.empty())
    ok = type == JLP_NORMAL_PRINT ||
         ((pdl == kPdlKmws || pdl == kPdlXps) && (type == JLP_DOCUMENT_SERVER || type == JLP_DOCUMENT_SERVER_RGB));
  return ok ? TRUE : refuse(context, page, JLP_USER_ID, 3100, 3101);
}

BOOL jlpValidatePassword(DalContext* context, HWND page) {
  std::u16string password = jlpGetText(context, kSessionPassword);
  const WORD type = option(context, kSessionJobType);
  // "12345" fits, "123" and "12a4" do not. Locked print insists on this form, the storing types
  // also accept an empty password, and the remaining types accept any digits or none.
  const bool fourToEight = password.size() >= 4 && password.size() <= 8 && digitsOnly(password);
  bool ok;
  switch (type) {
    case JLP_LOCKED_PRINT: ok = fourToEight; break;
    case JLP_STORED_PRINT: case JLP_STORE_AND_PRINT: case JLP_DOCUMENT_SERVER: case JLP_DOCUMENT_SERVER_RGB:
      ok = password.empty() || fourToEight;
      break;
    default: ok = digitsOnly(password); break;
  }
  password.assign(password.size(), u'\0');
  if (ok) return TRUE;
  const bool needed = type == JLP_LOCKED_PRINT || type == JLP_STORED_PRINT || type == JLP_STORE_AND_PRINT ||
                      type == JLP_DOCUMENT_SERVER || type == JLP_DOCUMENT_SERVER_RGB;
  // The user is asked to correct the password only if the type uses one and the edit is enabled.
  // Otherwise the unfit password is dropped and the page may be left.
  if (needed && IsWindowEnabled(item(page, JLP_PASSWORD))) return refuse(context, page, JLP_PASSWORD, 3102, 3103);
  jlpSetText(context, kSessionPassword, u"");
  return TRUE;
}

BOOL jlpValidateUserCode(DalContext* context, HWND page) {
  std::u16string code = jlpGetText(context, kSessionUserCode);
  const bool logOn = option(context, kSessionLog) == JLP_LOG_ENABLED;
  // With the log on, 1 to 8 digits are required. With it off, an empty code passes and an unfit
  // one is cleared without a message.
  if (code.size() <= 8 && digitsOnly(code) && !(logOn && code.empty())) return TRUE;
  if (logOn) return refuse(context, page, JLP_USER_CODE, 3104, 3105);
  jlpSetText(context, kSessionUserCode, u"");
  return TRUE;
}

BOOL jlpValidateUserName(DalContext* context, HWND page) {
  // The edit limits characters while this limits UTF-8 bytes: six characters of three bytes each
  // make 18 and are refused, although 16 characters can be typed.
  if (oemBytes(jlpGetText(context, kSessionUserName)) <= 16) return TRUE;
  return refuse(context, page, JLP_USER_NAME, 3122, 3123);
}

// The value checked here is the file name, under the same 16-byte limit as the user name.
BOOL jlpValidateJobId(DalContext* context, HWND page) {
  if (oemBytes(jlpGetText(context, kSessionFileName)) <= 16) return TRUE;
  return refuse(context, page, JLP_FILE_NAME, 3124, 3125);
}

namespace {

// Deletes the flag file only where the flag-file reader keeps it: the path in
// item 45 comes from a DEVMODE that any application may hand in.
void deleteFlagFile() {
  WCHAR path[96] = {};
  BYTE flags[4] = {};
  utlReadFlagFile(flags, path);
  path[95] = 0;
  // An empty path means there is no flag file to delete.
  if (path[0]) DeleteFileW(path);
}

}  // namespace

LRESULT jlpOnNotify(DalContext* context, HWND page, const NMHDR* header) {
  switch (header->code) {
    case PSN_KILLACTIVE: {
      // jlpCopyToDevmode does nothing without this mark. It is set before the checks; a failed one
      // keeps the page active through the result set by refuse.
      dalSetItemOn(context, kValidated);
      // The chain stops at the first failure, so the user sees one message and the focus lands on
      // that field.
      BOOL ok = jlpValidateUserId(context, page) && jlpValidatePassword(context, page) &&
                jlpValidateUserCode(context, page) && jlpValidateUserName(context, page) &&
                jlpValidateJobId(context, page);
      if (!ok) return TRUE;
      SetDlgItemTextW(page, JLP_USER_NAME, jlpGetText(context, kSessionUserName).c_str());
      SetDlgItemTextW(page, JLP_FILE_NAME, jlpGetText(context, kSessionFileName).c_str());
      SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
      return 0;
    }
    case PSN_APPLY: {
      if (isOn(context, kSessionDelete)) {
        // Switched off before jlpCopyToDevmode, so the DEVMODE receives the request as already
        // done.
        dalSetItemOff(context, kSessionDelete);
        deleteFlagFile();
      }
      jlpCopyToDevmode(context);
      jlpSetSheetResult(context);
      SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    }
    default:
      return TRUE;
  }
}

LRESULT jlpOnCommand(JobLogPageData* data, HWND page, WPARAM wParam) {
  DalContext* context = data->context;
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  switch (id) {
    case JLP_JOB_TYPE:
      if (code == CBN_SELCHANGE) jlpOnJobTypeSelect(context, page);
      return 0;
    case JLP_USER_NAME_MODE:
      if (code == CBN_SELCHANGE) jlpOnUserNameModeSelect(context, page);
      return 0;
    case JLP_FILE_NAME_MODE:
      if (code == CBN_SELCHANGE) jlpOnFileNameModeSelect(context, page);
      return 0;
    case JLP_LOG:
      if (code == CBN_SELCHANGE) jlpOnLogSelect(context, page);
      return 0;
    case JLP_USER_ID: jlpOnUserIdChange(context, page); return 0;
    case JLP_USER_NAME: jlpOnUserNameChange(context, page); return 0;
    case JLP_FILE_NAME: jlpOnFileNameChange(context, page); return 0;
    case JLP_PASSWORD: jlpOnPasswordChange(context, page); return 0;
    case JLP_USER_CODE: jlpOnUserCodeChange(context, page); return 0;
    case JLP_HELP: showHelp(context, u"IDH_DJOBLOG.htm"); return 0;
    case JLP_RESTORE: {
      // The session item holds the state; it is flipped first and the check box then follows it.
      const bool on = !isOn(context, kSessionRestore);
      if (on) dalSetItemOn(context, kSessionRestore);
      else dalSetItemOff(context, kSessionRestore);
      CheckDlgButton(page, JLP_RESTORE, on ? BST_CHECKED : BST_UNCHECKED);
      changed(page);
      return 0;
    }
    case JLP_SUPPLY:
      // Only an answer of 0 from the view marks the sheet as changed.
      if (data->supply && svuShowSupplyView(data->supply, page) == 0) changed(page);
      return 0;
    default:
      return 1;
  }
}

BOOL jlpOnInitDialog(HWND page, LPARAM lParam) {
  auto* context = reinterpret_cast<DalContext*>(lParam);
  // When this or a later step fails, DWLP_USER stays empty and the page procedure ignores the
  // messages that follow.
  if (!context || context->tag != DAL_UI_TAG) return FALSE;
  auto* data = static_cast<JobLogPageData*>(GlobalAlloc(GPTR, sizeof(JobLogPageData)));
  if (!data) return FALSE;
  DalContext* copy = dpuCopyContext(context);
  if (!copy) {
    GlobalFree(data);
    return FALSE;
  }
  data->signature = JLP_TAG;
  data->context = copy;
  // Must precede jlpInitControls: the texts set there come back as WM_COMMAND, whose handlers need
  // the record.
  SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(data));
  if (svuCreate(copy, &data->supply) != S_OK) data->supply = nullptr;
  jlpInitControls(copy, page);
  // Cleared last, so that a page that has not been left through PSN_KILLACTIVE copies nothing
  // back.
  dalSetItemOff(copy, kValidated);
  return TRUE;
}

// ---- entry points ----

BOOL jlpLoadCodecLibrary(DalContext* context, DWORD mode, const BYTE* input, DWORD inputLength, BYTE* output,
                         DWORD* outputLength) {
  // The output buffer must hold 17 bytes whatever the mode; both password copies pass arrays of
  // that size.
  return aruLoadCodecLibrary(context, mode, input, inputLength, output, 17, outputLength);
}

// The meaning of the value depends on the rule: a name mode for the two mode rules, a job type for
// the field flags. Stored print (15) has flags 3, so rule 2 gives 1; hold print (14) has flags 2,
// so rule 1 gives 0. Combined flags match no case and give 0.
int jlpGetFieldRule(DWORD value, DWORD rule) {
  switch (rule) {
    case JLP_RULE_USER_NAME_MODE: return editEnabled(UserNameModeTable, value) ? 1 : 0;
    case JLP_RULE_FILE_NAME_MODE: return editEnabled(FileNameModeTable, value) ? 1 : 0;
    case JLP_FIELD_PASSWORD: case JLP_FIELD_FILE_NAME: case JLP_FIELD_USER_NAME:
      for (const JobTypeRow& row : JobTypeTable)
        if (row.value == value) return (row.flags & rule) ? 1 : 0;
      return 0;
    default:
      return 0;
  }
}

HRESULT jlpIsHardDiskInstalled(DalContext* context) {
  // This PDL kind counts as having a disk without the items being asked.
  if (pdlKind(context) == kPdlKmws) return S_OK;
  const bool disk = dalIsItemSupported(context, kHardDisk) == S_OK;
  const bool memory = dalIsItemSupported(context, kHardDiskMemory) == S_OK;
  if (!disk && !memory) return E_NOTIMPL;
  char keyword[128] = {};
  DWORD needed = 0;
  if (disk && dalGetStringItem(context, kHardDisk, keyword, sizeof keyword, &needed) == S_OK &&
      std::strcmp(keyword, "Installed") == 0)
    return S_OK;
  std::memset(keyword, 0, sizeof keyword);
  if (dalGetStringItem(context, kHardDiskMemory, keyword, sizeof keyword, &needed) != S_OK) return E_FAIL;
  keyword[sizeof keyword - 1] = 0;
  const size_t n = std::strlen(keyword), suffix = std::strlen("_Installed");
  // The length test keeps the subtraction from going below the start of the text.
  // "128MB_Installed" has 15 characters and the suffix 10, so the comparison starts at character 5
  // and succeeds.
  return n >= suffix && std::strcmp(keyword + n - suffix, "_Installed") == 0 ? S_OK : E_FAIL;
}

void pxcFillJobTypeCombo(DalContext* context, HWND page) {
  const WORD selected = option(context, kSessionJobType);
  SendDlgItemMessageW(page, JLP_JOB_TYPE, CB_RESETCONTENT, 0, 0);
  int at = 0;
  for (const JobTypeRow& row : JobTypeTable) {
    // The position advances only for rows really inserted: without item 149, locked print takes
    // position 1 behind normal print. A session type that is not offered leaves the list without a
    // selection.
    if (row.gated && !jlpIsItemSupported(context, row.capability)) continue;
    insertRow(context, page, JLP_JOB_TYPE, at++, row.string, row.value, selected);
  }
}

void jlpCopyFromDevmode(DalContext* context) {
  const bool deleteFlag = isOn(context, kDeleteFlagFile), restore = isOn(context, kRestore);
  // With both items on, the job starts as normal print with an empty password, and the stored
  // names and name modes are not taken over. The items copied after this branch are taken in
  // either case.
  if (restore && deleteFlag) {
    dalSetOptionItem(context, kSessionJobType, JLP_NORMAL_PRINT);
    jlpSetText(context, kSessionPassword, u"");
  } else {
    dalCopyItem(context, kJobType, kSessionJobType);
    dalCopyItem(context, kUserName, kSessionUserName);
    dalCopyItem(context, kFileName, kSessionFileName);
    copyPasswordIn(context);
    dalCopyItem(context, kUserNameMode, kSessionUserNameMode);
    dalCopyItem(context, kFileNameMode, kSessionFileNameMode);
  }
  dalCopyItem(context, kJobFlags, kSessionFlags);
  dalCopyItem(context, kDeleteFlagFile, kSessionDelete);
  dalCopyItem(context, kRestore, kSessionRestore);
  dalCopyItem(context, kLog, kSessionLog);
  dalCopyItem(context, kUserId, kSessionUserId);
  dalCopyItem(context, kUserCode, kSessionUserCode);
}

void jlpCopyToDevmode(DalContext* context) {
  if (!isOn(context, kValidated)) return;
  // From this apply on, the stored user ID is shown, even if empty, instead of the Windows account
  // name.
  if (jlpIsItemSupported(context, kSupportPreset)) dalSetItemOn(context, kPresetDone);
  dalCopyItem(context, kSessionUserId, kUserId);
  dalCopyItem(context, kSessionUserName, kUserName);
  dalCopyItem(context, kSessionFileName, kFileName);
  copyPasswordOut(context);
  dalCopyItem(context, kSessionUserCode, kUserCode);
  dalCopyItem(context, kSessionUserNameMode, kUserNameMode);
  dalCopyItem(context, kSessionFileNameMode, kFileNameMode);
  dalCopyItem(context, kSessionFlags, kJobFlags);
  dalCopyItem(context, kSessionDelete, kDeleteFlagFile);
  dalCopyItem(context, kSessionRestore, kRestore);
  dalCopyItem(context, kSessionJobType, kJobType);
  dalCopyItem(context, kSessionLog, kLog);
}

HRESULT jlpCreatePage(DalContext* sheetContext, DalContext* pageContext, DWORD, PROPSHEETPAGEW* page) {
  // The session items are touched only after the page record has been filled, so a failed creation
  // leaves them as they were.
  if (dpuFillPageRecord(sheetContext, JLP_TEMPLATE, jlpPageProc, reinterpret_cast<LPARAM>(pageContext), page) != S_OK)
    return E_FAIL;
  jlpCopyFromDevmode(sheetContext);
  return S_OK;
}

void jlpOnShowWindow(DalContext* context, HWND page, WPARAM shown) {
  // Rereads the log and user code whenever the page appears, so the controls show what the items
  // hold by then.
  if (shown) {
    SetDlgItemTextW(page, JLP_USER_CODE, jlpGetText(context, kSessionUserCode).c_str());
    jlpRefreshLog(context, page);
  }
}

INT_PTR jlpPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return jlpOnInitDialog(page, jlpPageParam(lParam));
  JobLogPageData* data = dataOf(page);
  if (!data) return FALSE;
  switch (message) {
    case WM_COMMAND:
      return jlpOnCommand(data, page, wParam);
    case WM_NOTIFY:
      return jlpOnNotify(data->context, page, reinterpret_cast<const NMHDR*>(lParam));
    case WM_SHOWWINDOW:
      jlpOnShowWindow(data->context, page, wParam);
      return 0;
    case WM_PAINT:
      if (isOn(data->context, kReplaceUi) && pdlKind(data->context) != kPdlKmws)
        ctuPaintLogo(page, data->context, JLP_LOGO, CTU_JOB_LOGO_IMAGE, CTU_JOB_LOGO_MASK);
      return FALSE;
    case WM_DESTROY:
      // The supply view goes before the context it was created with. Clearing the signature and
      // the slot makes dataOf return null for messages that still arrive afterwards.
      if (data->supply) svuDestroy(data->supply);
      dalDestroyHandle(data->context);
      data->signature = 0;
      GlobalFree(data);
      SetWindowLongPtrW(page, DWLP_USER, 0);
      return TRUE;
    default:
      return FALSE;
  }
}
