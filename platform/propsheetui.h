// The common property-sheet UI's records as the core driver hands them to a UI
// plug-in: the plug-in's parameter block for its sheets (OEMUIPSPARAM), the
// sheet call's information record (PROPSHEETUI_INFO) with its reasons, the
// SET_RESULT record, the page record (PROPSHEETPAGEW) and the sheet callback's
// functions. 64-bit layouts; sizes and the offsets callers rely on are asserted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi.h"
#include "platform/wintypes.h"

typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef UINT_PTR WPARAM;
struct HWND__;
typedef HWND__* HWND;

// The core driver's parameter block for the plug-in's property sheets (the
// PROPSHEETUI_INFO's lParamInit).
struct OEMUIPSPARAM {
  DWORD cbSize;
  void* poemuiobj;
  HANDLE hPrinter;
  const WCHAR* pPrinterName;
  HANDLE hModule;
  HANDLE hOEMHeap;
  void* pPublicDM;
  void* pOEMDM;
  void* pOEMUserData;
  DWORD dwFlags;
  void* pOemEntry;
};
static_assert(sizeof(OEMUIPSPARAM) == 88);
static_assert(offsetof(OEMUIPSPARAM, hOEMHeap) == 40 && offsetof(OEMUIPSPARAM, pOEMDM) == 56);
static_assert(offsetof(OEMUIPSPARAM, dwFlags) == 72 && offsetof(OEMUIPSPARAM, pOemEntry) == 80);

// The sheet callback: (sheet handle, CPSFUNC_ function, first and second argument).
typedef LONG_PTR (*PFNCOMPROPSHEET)(HANDLE hComPropSheet, UINT function, LPARAM lParam1, LPARAM lParam2);

// The property-sheet call's information record.
struct PROPSHEETUI_INFO {
  WORD cbSize;
  WORD Version;
  WORD Flags;
  WORD Reason;
  HANDLE hComPropSheet;
  PFNCOMPROPSHEET pfnComPropSheet;
  intptr_t lParamInit;   // the OEMUIPSPARAM
  uintptr_t UserData;    // the sheet's session record
  uintptr_t Result;
};
static_assert(sizeof(PROPSHEETUI_INFO) == 48);
static_assert(offsetof(PROPSHEETUI_INFO, hComPropSheet) == 8 && offsetof(PROPSHEETUI_INFO, lParamInit) == 24);
static_assert(offsetof(PROPSHEETUI_INFO, UserData) == 32 && offsetof(PROPSHEETUI_INFO, Result) == 40);

constexpr WORD PROPSHEETUI_INFO_VERSION = 0x0100;

// PROPSHEETUI_INFO::Reason.
enum : WORD {
  PROPSHEETUI_REASON_INIT = 0,
  PROPSHEETUI_REASON_GET_INFO_HEADER = 1,
  PROPSHEETUI_REASON_DESTROY = 2,
  PROPSHEETUI_REASON_SET_RESULT = 3,
  PROPSHEETUI_REASON_GET_ICON = 4,
  PROPSHEETUI_REASON_BEFORE_INIT = 5,
};

// The lParam of PROPSHEETUI_REASON_SET_RESULT.
struct SETRESULT_INFO {
  WORD cbSize;
  WORD wReserved;
  HANDLE hSetResult;
  LRESULT Result;
};
static_assert(sizeof(SETRESULT_INFO) == 24 && offsetof(SETRESULT_INFO, Result) == 16);

// Functions of the sheet callback, and its results.
enum : UINT {
  CPSFUNC_ADD_HPROPSHEETPAGE = 0,
  CPSFUNC_ADD_PROPSHEETPAGEW = 1,
  CPSFUNC_ADD_PCOMPROPSHEETUIW = 3,
  CPSFUNC_SET_RESULT = 9,
};
constexpr LONG_PTR CPSUI_CANCEL = 0;
constexpr LONG_PTR CPSUI_OK = 1;

// OEMUIPSPARAM::dwFlags bit that asks the plug-in to report its result when the
// sheet goes away.
constexpr DWORD OEMUIPS_FLAG_SET_RESULT = 0x00000002;

// A dialog page of a property sheet.
typedef INT_PTR (*DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
struct PROPSHEETPAGEW;
typedef UINT (*LPFNPSPCALLBACKW)(HWND window, UINT message, PROPSHEETPAGEW* page);

struct PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;  // PSP_
  HINSTANCE hInstance;
  union {
    LPCWSTR pszTemplate;
    const void* pResource;
  };
  union {
    HANDLE hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
  LPCWSTR pszHeaderTitle;
  LPCWSTR pszHeaderSubTitle;
  HANDLE hActCtx;
  union {
    HANDLE hbmHeader;
    LPCWSTR pszbmHeader;
  };
};
static_assert(sizeof(PROPSHEETPAGEW) == 104);
static_assert(offsetof(PROPSHEETPAGEW, hInstance) == 8 && offsetof(PROPSHEETPAGEW, pszTitle) == 32);
static_assert(offsetof(PROPSHEETPAGEW, lParam) == 48 && offsetof(PROPSHEETPAGEW, hActCtx) == 88);

// PROPSHEETPAGEW::dwFlags.
enum : DWORD {
  PSP_DEFAULT = 0x00000000,
  PSP_DLGINDIRECT = 0x00000001,
  PSP_USETITLE = 0x00000008,
  PSP_USECALLBACK = 0x00000080,
  PSP_USEFUSIONCONTEXT = 0x00004000,
};
