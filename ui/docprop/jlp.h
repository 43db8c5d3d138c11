// The "Job/Log" document page (template 3002): the job type, user ID, user
// name, file name and password of a held job, and the job log with its user
// code. It edits the session record's job fields and copies them from and to
// the private DEVMODE; every control is driven by hand.
#pragma once

#include <string>

#include "driver/dal_ui.h"
#include "platform/propsheetui.h"
#include "platform/window.h"
#include "ui/pages/dpu_page.h"

struct SupplyViewHandle;

inline constexpr DWORD JLP_TAG = 0x4A433144;  // 'JC1D'
inline constexpr WORD JLP_TEMPLATE = 3002;

// Controls of template 3002.
enum : int {
  JLP_USER_ID_LABEL = 3020, JLP_USER_ID = 3029, JLP_JOB_GROUP = 3023, JLP_JOB_TYPE_LABEL = 3038,
  JLP_JOB_TYPE = 3039, JLP_USER_NAME_MODE_LABEL = 3044, JLP_USER_NAME_MODE = 3047, JLP_USER_NAME_LABEL = 3046,
  JLP_USER_NAME = 3045, JLP_FILE_NAME_MODE_LABEL = 3040, JLP_FILE_NAME_MODE = 3048, JLP_FILE_NAME_LABEL = 3042,
  JLP_FILE_NAME = 3041, JLP_PASSWORD_LABEL = 3024, JLP_PASSWORD = 3030, JLP_LOG_GROUP = 3026, JLP_LOG = 3049,
  JLP_USER_CODE_LABEL = 3027, JLP_USER_CODE = 3031, JLP_LOGO = 3050, JLP_RESTORE = 3037, JLP_SUPPLY = 3051,
  JLP_HELP = 9,
};

// Job types (items 38 and 114); the log values are in ui/pages/dpu_page.h.
enum : WORD {
  JLP_NORMAL_PRINT = 11, JLP_SAMPLE_PRINT = 12, JLP_LOCKED_PRINT = 13, JLP_HOLD_PRINT = 14, JLP_STORED_PRINT = 15,
  JLP_STORE_AND_PRINT = 16, JLP_DOCUMENT_SERVER = 17, JLP_DOCUMENT_SERVER_RGB = 18,
};

// Field flags of the job types, and the rules of jlpGetFieldRule.
enum : DWORD { JLP_FIELD_PASSWORD = 1, JLP_FIELD_FILE_NAME = 2, JLP_FIELD_USER_NAME = 4 };
enum : DWORD { JLP_RULE_FILE_NAME_MODE = 8, JLP_RULE_USER_NAME_MODE = 16 };

struct JobTypeRow {
  WORD value;
  WORD string;
  bool gated;
  DWORD capability;  // the model item that offers the type (gated rows)
  DWORD flags;
};
extern const JobTypeRow JobTypeTable[8];

// Zero-filled, in the page's DWLP_USER slot.
struct JobLogPageData {
  DWORD signature;              // JLP_TAG
  DalContext* context;          // owned copy of the page's context
  SupplyViewHandle* supply;     // owned
  void* reserved;
};
static_assert(sizeof(JobLogPageData) == 32);

HRESULT jlpCreatePage(DalContext* sheetContext, DalContext* pageContext, DWORD kind, PROPSHEETPAGEW* page);
void jlpCopyFromDevmode(DalContext* context);
void jlpCopyToDevmode(DalContext* context);
INT_PTR jlpPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Its message handlers.
BOOL jlpOnInitDialog(HWND page, LPARAM lParam);
LRESULT jlpOnCommand(JobLogPageData* data, HWND page, WPARAM wParam);
LRESULT jlpOnNotify(DalContext* context, HWND page, const NMHDR* header);
void jlpOnShowWindow(DalContext* context, HWND page, WPARAM shown);
// Binding and filling the controls.
void jlpInitControls(DalContext* context, HWND page);
void jlpFillUserNameCombo(DalContext* context, HWND page);
void jlpFillFileNameCombo(DalContext* context, HWND page);
void jlpRefreshLog(DalContext* context, HWND page);
// The list handlers.
void jlpOnJobTypeSelect(DalContext* context, HWND page);
void jlpOnUserNameModeSelect(DalContext* context, HWND page);
void jlpOnFileNameModeSelect(DalContext* context, HWND page);
void jlpOnLogSelect(DalContext* context, HWND page);
// The edit handlers (any command of the edit): a changed text becomes its
// session item and the sheet is told.
void jlpOnUserIdChange(DalContext* context, HWND page);
void jlpOnUserNameChange(DalContext* context, HWND page);
void jlpOnFileNameChange(DalContext* context, HWND page);
void jlpOnPasswordChange(DalContext* context, HWND page);
void jlpOnUserCodeChange(DalContext* context, HWND page);
// The checks at PSN_KILLACTIVE; each is TRUE when its field is valid.
BOOL jlpValidateUserId(DalContext* context, HWND page);
BOOL jlpValidatePassword(DalContext* context, HWND page);
BOOL jlpValidateUserCode(DalContext* context, HWND page);
BOOL jlpValidateUserName(DalContext* context, HWND page);
BOOL jlpValidateJobId(DalContext* context, HWND page);
int jlpGetFieldRule(DWORD value, DWORD rule);
// S_OK installed, E_FAIL not installed, E_NOTIMPL the model has no hard disk option.
HRESULT jlpIsHardDiskInstalled(DalContext* context);
// The codec run with an output of at most 17 bytes.
BOOL jlpLoadCodecLibrary(DalContext* context, DWORD mode, const BYTE* input, DWORD inputLength, BYTE* output,
                         DWORD* outputLength);
// The job-type list of the model (control 3039), item 114 selected.
void pxcFillJobTypeCombo(DalContext* context, HWND page);
