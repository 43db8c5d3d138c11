// Stand-ins for the core-driver feature access until it exists; a test links
// its own recording versions in their place.
#include "driver/dal_feature.h"

HRESULT dalFeatureIsSupported(DalContext*, const DalItemEntry*) { return E_NOTIMPL; }
HRESULT dalFeatureGetValue(DalContext*, const DalItemEntry*, DalValue*) { return E_NOTIMPL; }
HRESULT dalFeatureSetValue(DalContext*, const DalItemEntry*, DalValue*) { return E_NOTIMPL; }
HRESULT dalFeatureGetCustomSize(DalContext*, const DalItemEntry*, DalValue*) { return E_NOTIMPL; }
HRESULT dalGetValueItemIDbyHelper(DalContext*, const DalItemEntry*, const void*, DWORD, DalValue*) {
  return E_NOTIMPL;
}
