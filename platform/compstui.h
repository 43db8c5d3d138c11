// The option-tree records of the common property-sheet UI, as the core driver
// hands them to a UI plug-in: the plug-in's parameter block (OEMCUIPPARAM),
// the items (OPTITEM), their types and parameters, the callback record, and
// the core driver's own user data behind a driver item. 64-bit layouts; every
// size and the offsets callers rely on are asserted.
#pragma once

#include <cstddef>

#include "platform/gdi.h"
#include "platform/wintypes.h"

typedef LONG_PTR LPARAM;
struct HWND__;
typedef HWND__* HWND;

// The core driver's UI object, handed to the plug-in as the first argument of
// its UI helper calls (opaque to the plug-in).
struct OEMUIOBJ {
  DWORD cbSize;
  void* pOemUIProcs;
};
typedef OEMUIOBJ* POEMUIOBJ;

struct OPTPARAM {
  WORD cbSize;
  BYTE Flags;
  BYTE Style;
  LPWSTR pData;
  ULONG_PTR IconID;
  LPARAM lParam;
  ULONG_PTR dwReserved[2];
};
typedef OPTPARAM* POPTPARAM;
static_assert(sizeof(OPTPARAM) == 48 && offsetof(OPTPARAM, pData) == 8 && offsetof(OPTPARAM, lParam) == 24);

struct OPTTYPE {
  WORD cbSize;
  BYTE Type;  // TVOT_
  BYTE Flags;
  WORD Count;
  WORD BegCtrlID;
  POPTPARAM pOptParam;
  WORD Style;
  WORD wReserved[3];
  ULONG_PTR dwReserved[3];
};
typedef OPTTYPE* POPTTYPE;
static_assert(sizeof(OPTTYPE) == 48 && offsetof(OPTTYPE, Type) == 2 && offsetof(OPTTYPE, pOptParam) == 8);

struct OPTITEM {
  WORD cbSize;
  BYTE Level;
  BYTE DlgPageIdx;
  DWORD Flags;  // OPTIF_
  ULONG_PTR UserData;
  LPWSTR pName;
  union {
    LONG Sel;
    LPWSTR pSel;
  };
  void* pExtChkBox;
  POPTTYPE pOptType;
  DWORD HelpIndex;
  BYTE DMPubID;
  BYTE UserItemID;
  WORD wReserved;
  void* pOIExt;
  ULONG_PTR dwReserved[3];
};
typedef OPTITEM* POPTITEM;
static_assert(sizeof(OPTITEM) == 88);
static_assert(offsetof(OPTITEM, Flags) == 4 && offsetof(OPTITEM, UserData) == 8 && offsetof(OPTITEM, pName) == 16);
static_assert(offsetof(OPTITEM, Sel) == 24 && offsetof(OPTITEM, pOptType) == 40 && offsetof(OPTITEM, DMPubID) == 52);
static_assert(offsetof(OPTITEM, pOIExt) == 56 && offsetof(OPTITEM, dwReserved) == 64);

// The core driver's user data behind one of its own items (OPTITEM::UserData):
// the feature keyword is the third pointer-sized field.
struct USERDATA {
  DWORD dwSize;
  ULONG_PTR dwItemID;
  LPSTR pKeyWordName;
  DWORD dwReserved[8];
};
typedef USERDATA* PUSERDATA;
static_assert(sizeof(USERDATA) == 56 && offsetof(USERDATA, pKeyWordName) == 16);

struct CPSUICBPARAM;
typedef LONG (*_CPSUICALLBACK)(CPSUICBPARAM* param);

struct CPSUICBPARAM {
  WORD cbSize;
  WORD Reason;  // CPSUICB_REASON_
  HWND hDlg;
  POPTITEM pOptItem;
  WORD cOptItem;
  WORD Flags;
  POPTITEM pCurItem;
  union {
    LONG OldSel;
    LPWSTR pOldSel;
  };
  ULONG_PTR UserData;
  ULONG_PTR Result;
};
typedef CPSUICBPARAM* PCPSUICBPARAM;
static_assert(sizeof(CPSUICBPARAM) == 64 && offsetof(CPSUICBPARAM, pOptItem) == 16);
static_assert(offsetof(CPSUICBPARAM, cOptItem) == 24 && offsetof(CPSUICBPARAM, pCurItem) == 32);
static_assert(offsetof(CPSUICBPARAM, OldSel) == 40 && offsetof(CPSUICBPARAM, Result) == 56);

struct OEMCUIPPARAM;
typedef LONG (*OEMCUIPCALLBACK)(PCPSUICBPARAM param, OEMCUIPPARAM* oemParam);

// The core driver's parameter block of IPrintOemUI::CommonUIProp.
struct OEMCUIPPARAM {
  DWORD cbSize;
  POEMUIOBJ poemuiobj;
  HANDLE hPrinter;
  LPWSTR pPrinterName;
  HANDLE hModule;
  HANDLE hOEMHeap;
  DEVMODEW* pPublicDM;
  PVOID pOEMDM;
  DWORD dwFlags;
  POPTITEM pDrvOptItems;
  DWORD cDrvOptItems;
  POPTITEM pOEMOptItems;
  DWORD cOEMOptItems;
  PVOID pOEMUserData;
  OEMCUIPCALLBACK OEMCUIPCallback;
};
typedef OEMCUIPPARAM* POEMCUIPPARAM;
static_assert(sizeof(OEMCUIPPARAM) == 120);
static_assert(offsetof(OEMCUIPPARAM, poemuiobj) == 8 && offsetof(OEMCUIPPARAM, pPublicDM) == 48);
static_assert(offsetof(OEMCUIPPARAM, pDrvOptItems) == 72 && offsetof(OEMCUIPPARAM, cDrvOptItems) == 80);
static_assert(offsetof(OEMCUIPPARAM, pOEMOptItems) == 88 && offsetof(OEMCUIPPARAM, OEMCUIPCallback) == 112);

// Item types (OPTTYPE::Type).
enum : BYTE {
  TVOT_2STATES = 0,
  TVOT_3STATES = 1,
  TVOT_UDARROW = 2,
  TVOT_TRACKBAR = 3,
  TVOT_SCROLLBAR = 4,
  TVOT_LISTBOX = 5,
  TVOT_COMBOBOX = 6,
  TVOT_EDITBOX = 7,
  TVOT_PUSHBUTTON = 8,
  TVOT_CHKBOX = 9,
};

// Item flags (OPTITEM::Flags).
enum : DWORD {
  OPTIF_COLLAPSE = 0x00000001,
  OPTIF_HIDE = 0x00000002,
  OPTIF_CALLBACK = 0x00000004,
  OPTIF_CHANGED = 0x00000008,
  OPTIF_CHANGEONCE = 0x00000010,
  OPTIF_DISABLED = 0x00000020,
  OPTIF_ECB_CHECKED = 0x00000040,
  OPTIF_EXT_HIDE = 0x00000080,
  OPTIF_EXT_DISABLED = 0x00000100,
  OPTIF_HAS_POIEXT = 0x00010000,
};

// Parameter flags (OPTPARAM::Flags).
enum : BYTE {
  OPTPF_HIDE = 0x01,
  OPTPF_DISABLED = 0x02,
  OPTPF_OVERLAY_WARNING_ICON = 0x08,
};

// Callback reasons (CPSUICBPARAM::Reason) and answers.
enum : WORD {
  CPSUICB_REASON_SEL_CHANGED = 0,
  CPSUICB_REASON_PUSHBUTTON = 1,
  CPSUICB_REASON_ECB_CHANGED = 2,
  CPSUICB_REASON_DLGPROC = 3,
  CPSUICB_REASON_UNDO_CHANGES = 4,
  CPSUICB_REASON_EXTPUSH = 5,
  CPSUICB_REASON_APPLYNOW = 6,
  CPSUICB_REASON_OPTITEM_SETFOCUS = 7,
  CPSUICB_REASON_ITEMS_REVERTED = 8,
  CPSUICB_REASON_ABOUT = 9,
  CPSUICB_REASON_SETACTIVE = 10,
  CPSUICB_REASON_KILLACTIVE = 11,
};
enum : LONG {
  CPSUICB_ACTION_NONE = 0,
  CPSUICB_ACTION_OPTIF_CHANGED = 1,
  CPSUICB_ACTION_REINIT_ITEMS = 2,
  CPSUICB_ACTION_NO_APPLY_EXIT = 3,
  CPSUICB_ACTION_ITEMS_APPLIED = 4,
};

// A whole option tree handed to the common property-sheet UI as a page of its
// own (CPSFUNC_ADD_PCOMPROPSHEETUIW): the caller, its items and the callback the
// UI calls with the tree's CPSUICBPARAM (UserData is the tree's).
struct DLGPAGE;
typedef DLGPAGE* PDLGPAGE;
struct COMPROPSHEETUI {
  WORD cbSize;
  WORD Flags;  // CPSUIF_
  HINSTANCE hInstCaller;
  LPWSTR pCallerName;
  ULONG_PTR UserData;
  LPWSTR pHelpFile;
  _CPSUICALLBACK pfnCallBack;
  POPTITEM pOptItem;
  PDLGPAGE pDlgPage;  // a page set of the common UI (CPSUI_PDLGPAGE_)
  WORD cOptItem;
  WORD cDlgPage;
  ULONG_PTR IconID;
  LPWSTR pOptItemName;
  WORD CallerVersion;
  WORD OptItemVersion;
  ULONG_PTR dwReserved[4];
};
typedef COMPROPSHEETUI* PCOMPROPSHEETUI;
static_assert(sizeof(COMPROPSHEETUI) == 128 && offsetof(COMPROPSHEETUI, hInstCaller) == 8);
static_assert(offsetof(COMPROPSHEETUI, UserData) == 24 && offsetof(COMPROPSHEETUI, pfnCallBack) == 40);
static_assert(offsetof(COMPROPSHEETUI, pOptItem) == 48 && offsetof(COMPROPSHEETUI, cOptItem) == 64);
static_assert(offsetof(COMPROPSHEETUI, IconID) == 72 && offsetof(COMPROPSHEETUI, CallerVersion) == 88);

// COMPROPSHEETUI::Flags.
constexpr WORD CPSUIF_UPDATE_PERMISSION = 0x0001;
// The common UI's own page set for the document's advanced settings.
inline const PDLGPAGE CPSUI_PDLGPAGE_ADVDOCPROP = reinterpret_cast<PDLGPAGE>(uintptr_t(2));

// Which sheet a UI call is for (OEMCUIPPARAM callers, DrvUpdateUISetting's mode).
constexpr DWORD OEMCUIP_DOCPROP = 1;
constexpr DWORD OEMCUIP_PRNPROP = 2;
