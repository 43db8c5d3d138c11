// The records and codes of the document events that GDI and the spooler send
// to a printer driver's UI while a device context is created and used. 64-bit
// layouts, asserted.
#pragma once

#include <cstddef>

#include "platform/gdi.h"
#include "platform/wintypes.h"

// Document events (the event code of DocumentEvent).
enum : INT {
  DOCUMENTEVENT_CREATEDCPRE = 1,
  DOCUMENTEVENT_CREATEDCPOST = 2,
  DOCUMENTEVENT_RESETDCPRE = 3,
  DOCUMENTEVENT_RESETDCPOST = 4,
  DOCUMENTEVENT_STARTDOC = 5,
  DOCUMENTEVENT_STARTPAGE = 6,
  DOCUMENTEVENT_ENDPAGE = 7,
  DOCUMENTEVENT_ENDDOC = 8,
  DOCUMENTEVENT_ABORTDOC = 9,
  DOCUMENTEVENT_DELETEDC = 10,
  DOCUMENTEVENT_ESCAPE = 11,
  DOCUMENTEVENT_ENDDOCPOST = 12,
  DOCUMENTEVENT_STARTDOCPOST = 13,
  DOCUMENTEVENT_QUERYFILTER = 14,
};

// The driver's answer to a document event.
enum : INT {
  DOCUMENTEVENT_FAILURE = -1,
  DOCUMENTEVENT_UNSUPPORTED = 0,
  DOCUMENTEVENT_SUCCESS = 1,
};

// DOCUMENTEVENT_QUERYFILTER's output: the events the driver wants, in an array
// of cElementsAllocated entries that follows the header.
struct DOCEVENT_FILTER {
  UINT cbSize;
  UINT cElementsAllocated;
  UINT cElementsNeeded;
  UINT cElementsReturned;
  DWORD aDocEventCall[1];
};
static_assert(offsetof(DOCEVENT_FILTER, aDocEventCall) == 16 && sizeof(DOCEVENT_FILTER) == 20);

// DOCUMENTEVENT_CREATEDCPRE's input.
struct DOCEVENT_CREATEDCPRE {
  LPWSTR pszDriver;
  LPWSTR pszDevice;
  DEVMODEW* pdm;
  BOOL bIC;
};
static_assert(sizeof(DOCEVENT_CREATEDCPRE) == 32 && offsetof(DOCEVENT_CREATEDCPRE, pdm) == 16);
