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
// in the OEM code page). A persisted format: every offset is fixed.
inline constexpr DWORD OEM_PRIVATE_DEVMODE_SIZE = 3072;
inline constexpr DWORD OEM_PRIVATE_MARKER = 0x4450444D;  // 'DPDM'
// The default writes bytes 12 up to here; the rest is never touched by it.
inline constexpr DWORD OEM_PRIVATE_DEFAULT_END = 1396;

struct OemPrivateDevmode {
  DWORD size;                  // the core driver's OEM_DMEXTRAHEADER: 3072,
  DWORD signature;             // 'DXPS',
  DWORD version;               // 0x10000
  DWORD marker;                // 'DPDM'
  DWORD jobFlags;              // item 34; bits 0-2 are items 35-37
  WCHAR flagFilePath[96];      // item 45
  WORD jobType;                // item 38
  WORD jobLog;                 // item 39
  char userId[9];              // item 40
  char userName[17];           // item 42
  char jobId[17];              // item 43
  char jobPassword[9];         // item 44
  char userCode[9];            // item 41
  BYTE reserved277[179];
  SHORT horizontalPosition;    // item 46, tenths of a millimetre
  SHORT verticalPosition;      // item 47
  WORD scale;                  // item 48, percent
  WORD scale2;                 // written 100 by the default, never read
  WORD bindingMargin;          // item 49
  BYTE reserved466[6];
  DWORD watermark;             // item 50
  WCHAR watermarkText[64];     // item 52 (first 32 characters used)
  WCHAR watermarkFont[64];     // item 54 (first 32 characters used)
  DWORD watermarkStyle;        // bit 0 item 56 (bold), bit 1 item 57 (italic)
  DWORD watermarkSize;         // item 55, points
  DWORD watermarkAngleMode;    // item 59
  DWORD watermarkAngle;        // item 60
  DWORD watermarkColor;        // item 58, COLORREF
  DWORD field752;              // item 61, user information preset applied
  DWORD field756;              // item 62, reverse-duplex page order
  DWORD field760;              // item 63
  BYTE field764;               // item 64, custom size unit: 0 mm, 1 inch
  BYTE reserved765[3];
  DWORD reserved768;
  WCHAR customWatermarkText[64];  // item 53 (first 32 characters used)
  WORD watermarkSelection;     // item 51
  BYTE reserved902[2];
  DWORD watermarkPositionMode;  // item 65
  DWORD watermarkX;            // item 66, percent of the page
  DWORD watermarkY;            // item 67
  DWORD watermarkDensity;      // item 68, code 0-6
  DWORD watermarkFirstPage;    // item 69
  DWORD rotate180;             // item 70
  DWORD pdlKind;               // item 72
  DWORD customLenMax;          // item 73
  DWORD customLenMin;          // item 74
  DWORD customWidMax;          // item 75
  DWORD customWidMin;          // item 76
  DWORD differentMedia;        // item 77
  DWORD firstPageMedia;        // item 78
  DWORD firstPageMediaType;    // item 79
  WORD firstPageBin;           // item 80
  BYTE reserved962[2];
  DWORD otherPagesMedia;       // item 81
  DWORD otherPagesMediaType;   // item 82
  WORD otherPagesBin;          // item 83
  BYTE reserved974[2];
  DWORD lastPageMedia;         // item 84
  DWORD lastPageMediaType;     // item 85
  WORD lastPageBin;            // item 86
  BYTE reserved986[6];
  DWORD printOn;               // item 87
  DWORD field996;              // item 88, the paper to print on
  WORD nupDirection;           // item 71
  BYTE reserved1002[2];
  DWORD field1004;             // item 89, scale to fit (bit 0)
  DWORD bookletRightEdge;      // item 90
  DWORD booklet;               // item 95
  WORD field1016;              // item 91, user-name mode
  WORD field1018;              // item 92, file-name mode
  DWORD ipp;                   // item 94
  DWORD frameBorder;           // item 93
  char paperName[33];          // item 96
  BYTE reserved1061[3];
  DWORD field1064;             // item 97
  DWORD field1068;             // item 98
  DWORD field1072;             // item 99
  DWORD inverted[4];           // bit 0 of each, stored inverted: items 100-103
  BYTE reserved1092[4];
  char encodedPassword[17];    // item 104
  BYTE reserved1113[3];
  DWORD encodedPasswordLength;  // item 105
  BYTE reserved1120[1952];
};
static_assert(sizeof(OemPrivateDevmode) == 3072);
#define KESH_AT(field, offset) static_assert(offsetof(OemPrivateDevmode, field) == offset)
KESH_AT(signature, 4); KESH_AT(version, 8); KESH_AT(marker, 12); KESH_AT(jobFlags, 16);
KESH_AT(flagFilePath, 20); KESH_AT(jobType, 212); KESH_AT(jobLog, 214); KESH_AT(userId, 216);
KESH_AT(userName, 225); KESH_AT(jobId, 242); KESH_AT(jobPassword, 259); KESH_AT(userCode, 268);
KESH_AT(reserved277, 277); KESH_AT(horizontalPosition, 456); KESH_AT(verticalPosition, 458); KESH_AT(scale, 460);
KESH_AT(scale2, 462); KESH_AT(bindingMargin, 464); KESH_AT(reserved466, 466); KESH_AT(watermark, 472);
KESH_AT(watermarkText, 476); KESH_AT(watermarkFont, 604); KESH_AT(watermarkStyle, 732); KESH_AT(watermarkSize, 736);
KESH_AT(watermarkAngleMode, 740); KESH_AT(watermarkAngle, 744); KESH_AT(watermarkColor, 748);
KESH_AT(field752, 752); KESH_AT(field756, 756); KESH_AT(field760, 760); KESH_AT(field764, 764);
KESH_AT(reserved765, 765); KESH_AT(reserved768, 768); KESH_AT(customWatermarkText, 772);
KESH_AT(watermarkSelection, 900); KESH_AT(reserved902, 902); KESH_AT(watermarkPositionMode, 904);
KESH_AT(watermarkX, 908); KESH_AT(watermarkY, 912); KESH_AT(watermarkDensity, 916); KESH_AT(watermarkFirstPage, 920);
KESH_AT(rotate180, 924); KESH_AT(pdlKind, 928); KESH_AT(customLenMax, 932); KESH_AT(customLenMin, 936);
KESH_AT(customWidMax, 940); KESH_AT(customWidMin, 944); KESH_AT(differentMedia, 948); KESH_AT(firstPageMedia, 952);
KESH_AT(firstPageMediaType, 956); KESH_AT(firstPageBin, 960); KESH_AT(reserved962, 962);
KESH_AT(otherPagesMedia, 964); KESH_AT(otherPagesMediaType, 968); KESH_AT(otherPagesBin, 972);
KESH_AT(reserved974, 974); KESH_AT(lastPageMedia, 976); KESH_AT(lastPageMediaType, 980); KESH_AT(lastPageBin, 984);
KESH_AT(reserved986, 986); KESH_AT(printOn, 992); KESH_AT(field996, 996); KESH_AT(nupDirection, 1000);
KESH_AT(reserved1002, 1002); KESH_AT(field1004, 1004); KESH_AT(bookletRightEdge, 1008); KESH_AT(booklet, 1012);
KESH_AT(field1016, 1016); KESH_AT(field1018, 1018); KESH_AT(ipp, 1020); KESH_AT(frameBorder, 1024);
KESH_AT(paperName, 1028); KESH_AT(reserved1061, 1061); KESH_AT(field1064, 1064); KESH_AT(field1068, 1068);
KESH_AT(field1072, 1072); KESH_AT(inverted, 1076); KESH_AT(reserved1092, 1092); KESH_AT(encodedPassword, 1096);
KESH_AT(reserved1113, 1113); KESH_AT(encodedPasswordLength, 1116); KESH_AT(reserved1120, 1120);
#undef KESH_AT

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
