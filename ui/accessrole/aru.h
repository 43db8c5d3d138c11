// The access role: the printer-wide authentication and encryption switches and
// the driver encryption key (printer data, or the job-code library's store),
// the bindings to the maker's job-code and codec libraries, the escapes that
// carry the login to the printer, and the access-role pages and dialogs.
#pragma once

#include "driver/dal_ui.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "ui/accessrole/aru_jc.h"

struct PROPSHEETPAGEW;

inline constexpr int ESCAPE_AR_AUTHENTICATION = 0x20011;
inline constexpr int ESCAPE_AR_ENCRYPTION = 0x20012;
inline constexpr int ESCAPE_AR_LOGIN_NAME = 0x20013;
inline constexpr int ESCAPE_AR_JOB_CODE = 0x20014;
inline constexpr int ARU_LOGIN_NAME_ESCAPE_SIZE = 257;

inline constexpr DWORD ARU_JOBCODE_TAG = 0x41524A43;  // 'ARJC'

// The codec block the libraries get when printer data "DerCodecBlock" holds no
// block of exactly 15 bytes.
extern const BYTE kAruDefaultCodecBlock[JC_CODEC_BLOCK_SIZE];

// Zero-filled, allocated by the caller.
struct AccessRoleSettings {
  DWORD authentication;  // 0 off, 1 on
  DWORD encryption;      // 0 off, 1 on
  WCHAR key[33];         // the driver encryption key, at most 32 characters
};
static_assert(sizeof(AccessRoleSettings) == 76);

// Zero-filled 64-byte block from the caller, freed by aruCloseJobCode (or by
// aruOpenJobCode when it fails).
struct JobCodeHandle {
  DWORD signature;  // ARU_JOBCODE_TAG
  DalContext* context;
  HMODULE module;
  void* connection;
  JCGetInterfaceProc getInterface;
  JCDisposeInterfaceProc disposeInterface;
  JcJobCodeInterface* jobCode;
  JcCodecInterface* codec;  // while a job-code block is being built
};
static_assert(sizeof(JobCodeHandle) == 64);

BOOL aruLoadSettings(DalContext* context, AccessRoleSettings* settings);
BOOL aruSaveSettings(DalContext* context, AccessRoleSettings* stored, const AccessRoleSettings* edited);
// A new global block (GlobalFree), null when out of memory.
AccessRoleSettings* aruCopySettings(const AccessRoleSettings* settings);

HRESULT aruOpenJobCode(DalContext* context, JobCodeHandle** handle);
HRESULT aruCloseJobCode(JobCodeHandle* handle);
HRESULT aruSetJobCode(JobCodeHandle* handle, DWORD item, const WCHAR* text);
HRESULT aruGetJobCode(JobCodeHandle* handle, DWORD item, WCHAR* buffer, DWORD capacity, DWORD* length);
HRESULT aruInquireJobCodeInfo(JobCodeHandle* handle, DWORD item, DWORD* flags);
// Mode 2 (encryption on) or 4. *block (GlobalAlloc, the caller frees it) stays
// null when the codec gives nothing.
HRESULT aruGetJobCodeBlock(JobCodeHandle* handle, DWORD mode, BYTE** block, DWORD* length);

// One run of the codec library: TRUE when an output of at most `capacity`
// bytes was copied into `output`. `context` gives the codec block.
BOOL aruLoadCodecLibrary(DalContext* context, DWORD mode, const BYTE* input, DWORD inputLength, BYTE* output,
                         DWORD capacity, DWORD* outputLength);

// The escapes of a new device context (the document event's CREATEDCPOST).
HRESULT aruSendJobEscapes(DalContext* context, HDC dc);

// ---- pages ----
HRESULT aruAddDevicePage(DalContext* sheetContext, DalContext* pageContext, BOOL replaceNow, DWORD kind,
                         PROPSHEETPAGEW* page);
HRESULT aruAddDocumentPage(DalContext* sheetContext, DalContext* pageContext, BOOL replaceNow, DWORD kind,
                           PROPSHEETPAGEW* page);
