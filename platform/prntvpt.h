// The print-ticket provider API: a provider is opened for a printer and a
// print-schema version and closed again. Merging tickets is not available here.
#pragma once

#include "platform/pipeline.h"

struct HPTPROVIDER__;
typedef HPTPROVIDER__* HPTPROVIDER;

enum EPrintTicketScope : int32_t {
  kPTPageScope = 0,
  kPTDocumentScope = 1,
  kPTJobScope = 2,
};

// printerName must name a printer (an empty or null name: E_INVALIDARG); the
// only print-schema version is 1 (another: E_INVALIDARG).
HRESULT PTOpenProvider(LPCWSTR printerName, DWORD version, HPTPROVIDER* provider);
// E_HANDLE for anything but an open provider.
HRESULT PTCloseProvider(HPTPROVIDER provider);
// Answers E_NOTIMPL (E_HANDLE for a handle that is not an open provider).
HRESULT PTMergeAndValidatePrintTicket(HPTPROVIDER provider, IStream* baseTicket, IStream* deltaTicket,
                                      EPrintTicketScope scope, IStream* result, BSTR* errorMessage);
// Test probe: providers open now.
LONG KeshOpenPrintTicketProviders();
