// The property-sheet call's records that the settings layer reads. Only the
// fields it reads are declared.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// The core driver's parameter block for the plug-in's property sheets.
struct OEMUIPSPARAM {
  DWORD cbSize;
  void* poemuiobj;
  HANDLE hPrinter;
  const WCHAR* pPrinterName;
  HANDLE hModule;
  HANDLE hOEMHeap;
  void* pPublicDM;
  void* pOEMDM;
};

// The property-sheet call's information record.
struct PROPSHEETUI_INFO {
  WORD cbSize;
  WORD Version;
  WORD Flags;
  WORD Reason;
  intptr_t lParamInit;   // the OEMUIPSPARAM
  uintptr_t UserData;    // the sheet's session record
};
