// The UI back end of the settings access layer: its context record, its
// creation from the property-sheet call, and the stores of item classes 11-15.
#pragma once

#include <cstring>

#include "driver/dal.h"
#include "driver/oemrecords.h"
#include "platform/printoem.h"
#include "platform/propsheetui.h"

inline constexpr DWORD DAL_UI_TAG = 0x44415549;  // 'DAUI'

// Wide text (terminated) into a caller's byte buffer: needed = (length + 1) x 2.
// S_FALSE with `fits` cleared when the buffer is too small.
inline HRESULT dalPutWide(const WCHAR* text, size_t length, WCHAR* buffer, DWORD size, DWORD* needed, bool& fits) {
  DWORD need = (DWORD)((length + 1) * 2);
  if (needed) *needed = need;
  fits = buffer && size >= need;
  if (fits) {
    std::memcpy(buffer, text, length * 2);
    buffer[length] = 0;
  }
  return fits ? S_OK : S_FALSE;
}

// Source kinds of the core-driver helper.
enum : DWORD {
  DAL_SOURCE_NONE = 0,
  DAL_SOURCE_OEMDRIVERUI = 3,
  DAL_SOURCE_COREUI2 = 4,
  DAL_SOURCE_HELPERUNI = 8,
  DAL_SOURCE_HELPERPS = 9,
};

// The UI context: a zero-filled global block; it owns none of what it points to.
// A caller may build one itself (zero-filled, tag set, the fields it has).
struct DalContext {
  DWORD tag;
  const WCHAR* printer_name;
  HANDLE printer;
  HANDLE module;
  HANDLE heap;
  DEVMODEW* public_devmode;
  OemPrivateDevmode* private_devmode;
  UiSessionRecord* session;
  DWORD source_kind;
  void* helper;
  void* ui_object;
  void* cui_param;
};
static_assert(sizeof(DalContext) == 96);

// The checks of the core driver's DEVMODE parameter block for `mode`: every
// failed check is traced; TRUE when all pass.
BOOL dalPdmCheckValid(const OEMDMPARAM* param, DWORD mode);

HRESULT dalCreateHandle(const PROPSHEETUI_INFO* info, DWORD sourceKind, void* helper, DalContext** context);
HRESULT dalDestroyHandle(DalContext* context);

// Stores of classes 11 to 15 (the context's tag is already checked).
HRESULT dalDevmodeGetValue(DalContext* context, DWORD id, DalValue* value);
HRESULT dalDevmodeSetValue(DalContext* context, DWORD id, DalValue* value);
HRESULT dalDevmodeIsSupported(DalContext* context, DWORD id);
HRESULT dalPrivateGetValue(DalContext* context, DWORD id, DalValue* value);
HRESULT dalPrivateSetValue(DalContext* context, DWORD id, DalValue* value);
HRESULT dalSessionGetValue(DalContext* context, DWORD id, DalValue* value);
HRESULT dalSessionSetValue(DalContext* context, DWORD id, DalValue* value);
HRESULT dalModuleGetValue(DalContext* context, DWORD id, DalValue* value);
HRESULT dalCopyPrivateSession(DalContext* context, DWORD fromId, DWORD toId);
// The class-11 option list as a multi-sz of decimal texts.
HRESULT dalDevmodeEnumOptions(DalContext* context, DWORD id, char* buffer, DWORD size, DWORD* needed);
// Display name of a class-11 item (option null) or of one of its options (wide,
// size and needed in bytes).
HRESULT dalDevmodeGetDisplayName(DalContext* context, DWORD id, const char* option, WCHAR* buffer, DWORD size,
                                 DWORD* needed);
// 1 when the process is the 32-bit application host, else 0.
int dalIsSplWow64Process();

// The private block passes the size and marker test.
bool dalPrivateUsable(const OemPrivateDevmode* block);
