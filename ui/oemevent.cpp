// The document and printer events. Placeholder bodies: the events are built
// in their own change.
#include "ui/oemui.h"

HRESULT OEMDocumentEvent(HANDLE, HDC, INT, ULONG, PVOID, ULONG, PVOID, INT*) { return S_OK; }
HRESULT oemPrinterEvent(LPWSTR, INT, DWORD, LPARAM, DWORD*, DWORD*, DWORD, DWORD) { return E_NOTIMPL; }
