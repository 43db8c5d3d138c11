// The records the settings stores read and write in place: the public DEVMODE
// (platform/gdi.h), the plug-in's private DEVMODE part and the property sheet's
// session record.
// Only the fields the stores use are named; the owners of these records fill
// in the rest.
#pragma once

#include <cstddef>

#include "platform/gdi.h"
#include "platform/propsheetui.h"
#include "platform/wintypes.h"

// The plug-in's private part of the DEVMODE (3072 bytes, little-endian, texts
// in the OEM code page).
inline constexpr DWORD OEM_PRIVATE_DEVMODE_SIZE = 3072;
inline constexpr DWORD OEM_PRIVATE_MARKER = 0x4450444D;  // 'DPDM'

struct OemPrivateDevmode {
  DWORD size;
  BYTE reserved4[8];
  DWORD marker;
  DWORD jobFlags;            // bit 0 and bit 1 are items 35 and 36
  WCHAR flagFilePath[96];    // item 45
  WORD jobType;              // item 38
  WORD jobLog;               // item 39
  char userId[9];            // item 40
  char userName[17];         // item 42
  char jobId[17];            // item 43
  char jobPassword[9];       // item 44
  char userCode[9];          // item 41
  BYTE reserved277[183];
  WORD scale;                // item 48
  BYTE reserved462[290];
  DWORD field752;            // item 61
  DWORD field756;            // item 62
  DWORD field760;            // item 63
  BYTE field764;             // item 64
  BYTE reserved765[163];
  DWORD pdlKind;             // item 72
  DWORD customLimits[4];     // items 73-76
  BYTE reserved948[48];
  DWORD field996;            // item 88
  DWORD reserved1000;
  DWORD field1004;           // bit 0 is item 89
  BYTE reserved1008[8];
  WORD field1016;            // item 91
  WORD field1018;            // item 92
  BYTE reserved1020[56];
  DWORD inverted[4];         // bit 0 of each, stored inverted: items 100-103
  BYTE reserved1092[1980];
};
static_assert(sizeof(OemPrivateDevmode) == 3072);
static_assert(offsetof(OemPrivateDevmode, marker) == 12 && offsetof(OemPrivateDevmode, jobFlags) == 16);
static_assert(offsetof(OemPrivateDevmode, flagFilePath) == 20 && offsetof(OemPrivateDevmode, jobType) == 212);
static_assert(offsetof(OemPrivateDevmode, jobLog) == 214 && offsetof(OemPrivateDevmode, userId) == 216);
static_assert(offsetof(OemPrivateDevmode, userName) == 225 && offsetof(OemPrivateDevmode, jobId) == 242);
static_assert(offsetof(OemPrivateDevmode, jobPassword) == 259 && offsetof(OemPrivateDevmode, userCode) == 268);
static_assert(offsetof(OemPrivateDevmode, scale) == 460 && offsetof(OemPrivateDevmode, field752) == 752);
static_assert(offsetof(OemPrivateDevmode, field756) == 756 && offsetof(OemPrivateDevmode, field760) == 760);
static_assert(offsetof(OemPrivateDevmode, field764) == 764 && offsetof(OemPrivateDevmode, pdlKind) == 928);
static_assert(offsetof(OemPrivateDevmode, customLimits) == 932 && offsetof(OemPrivateDevmode, field996) == 996);
static_assert(offsetof(OemPrivateDevmode, field1004) == 1004 && offsetof(OemPrivateDevmode, field1016) == 1016);
static_assert(offsetof(OemPrivateDevmode, field1018) == 1018 && offsetof(OemPrivateDevmode, inverted) == 1076);

struct DalContext;
struct DocPropSheetContext;
struct PrnPropSheetContext;

// The record of one open property sheet, kept as the sheet's user data and
// allocated zero-filled from the core driver's OEM heap. It lives only in memory.
struct UiSessionRecord {
  DWORD flags;                          // item 108; bits 0-3: items 109-112
  HANDLE pageHandle;                    // item 113, second value; never filled
  HANDLE sheetHandle;                   // item 113, first value
  PFNCOMPROPSHEET sheetCallback;        // item 113, third value
  OemPrivateDevmode* privateDevmode;    // the sheet's private part, not owned
  HANDLE module;                        // item 167
  DalContext* settings;                 // the sheet's settings context, owned
  DocPropSheetContext* documentSheet;   // owned; document sheet only
  PrnPropSheetContext* deviceSheet;     // owned; device sheet only
  WORD jobType;                         // item 114
  WORD jobLog;                          // item 115
  WCHAR userId[9];                      // item 116
  WCHAR userName[17];                   // item 118
  WCHAR jobId[17];                      // item 119
  WCHAR jobPassword[9];                 // item 120
  WCHAR userCode[9];                    // item 117
  WCHAR text[81];                       // item 122
  WORD value123;
  WORD value124;
  DWORD value125;
  WCHAR helpFile[260];                  // item 126
  DWORD flags127;                       // bit 0: item 127
  DWORD value128;                       // the device sheet's OEMUIPSPARAM dwFlags
  DWORD flags129;                       // bit 0: user-defined forms left out of the PaperSize list
};
static_assert(offsetof(UiSessionRecord, pageHandle) == 8 && offsetof(UiSessionRecord, sheetCallback) == 24);
static_assert(offsetof(UiSessionRecord, privateDevmode) == 32 && offsetof(UiSessionRecord, module) == 40);
static_assert(offsetof(UiSessionRecord, settings) == 48 && offsetof(UiSessionRecord, deviceSheet) == 64);
static_assert(offsetof(UiSessionRecord, jobType) == 72 && offsetof(UiSessionRecord, userId) == 76);
static_assert(offsetof(UiSessionRecord, userName) == 94 && offsetof(UiSessionRecord, jobPassword) == 162);
static_assert(offsetof(UiSessionRecord, text) == 198 && offsetof(UiSessionRecord, value123) == 360);
static_assert(offsetof(UiSessionRecord, value125) == 364 && offsetof(UiSessionRecord, helpFile) == 368);
static_assert(offsetof(UiSessionRecord, flags127) == 888 && offsetof(UiSessionRecord, flags129) == 896);
static_assert(sizeof(UiSessionRecord) == 904);
