// The property-sheet entry points. Placeholder bodies: the sheets are built in
// their own change.
#include "ui/oemui.h"

LONG_PTR DerDocumentPropertySheets(PROPSHEETUI_INFO*, LPARAM, DWORD, DWORD, void*, BOOL, BOOL) { return -1; }
LONG_PTR OEMDevicePropertySheets(PROPSHEETUI_INFO*, LPARAM, DWORD, DWORD, void*, BOOL, BOOL) { return 0; }
