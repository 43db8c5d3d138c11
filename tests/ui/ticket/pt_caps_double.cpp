// The model-dependency XML for the programs that link the print-ticket
// provider with the settings double instead of the driver library: no model
// has one, so every job-type option is asked of the double's item support.
#include "driver/pxc.h"

HRESULT pxcCreate(DALHANDLE, PxcHandle** handle) {
  if (handle) *handle = nullptr;
  return E_FAIL;
}
HRESULT pxcDestroy(PxcHandle*) { return S_OK; }
HRESULT pxcIsItemSupportedByID(PxcHandle*, DWORD) { return E_FAIL; }
