// Class-10 items through the core driver's helper: the entry points the
// settings layer calls once its checks passed. They are kept alone in this
// file, so that a test may link its own versions in their place.
#include "driver/dal_feature.h"
#include "driver/dal_hlsb.h"

HRESULT dalFeatureIsSupported(DalContext* context, const DalItemEntry* item) {
  switch (context->source_kind) {
    case DAL_SOURCE_OEMDRIVERUI:
    case DAL_SOURCE_COREUI2:
      return dalUiIsSupported(context, item->keyword);
    case DAL_SOURCE_HELPERUNI:
    case DAL_SOURCE_HELPERPS:
      return dalHelperIsSupported(context, item->keyword);
    default:
      return E_NOTIMPL;
  }
}

HRESULT dalFeatureGetValue(DalContext* context, const DalItemEntry* item, DalValue* value) {
  switch (context->source_kind) {
    case DAL_SOURCE_OEMDRIVERUI:
      return dalUiGetOptionBySetting(context, item, value);
    case DAL_SOURCE_COREUI2:
      return dalUiGetOption(context, item, value);
    case DAL_SOURCE_HELPERUNI:
    case DAL_SOURCE_HELPERPS:
      return dalHelperGetOption(context, item, nullptr, sizeof(DEVMODEW), value);
    default:
      return E_NOTIMPL;
  }
}

HRESULT dalGetValueItemIDbyHelper(DalContext* context, const DalItemEntry* item, const void*, DWORD devmodeSize,
                                  DalValue* value) {
  switch (context->source_kind) {
    case DAL_SOURCE_HELPERUNI:
    case DAL_SOURCE_HELPERPS:
      // The caller has put the DEVMODE to read into the context.
      return dalHelperGetOptionForDevmode(context, item, devmodeSize, value);
    default:
      return dalFeatureGetValue(context, item, value);
  }
}

HRESULT dalFeatureSetValue(DalContext* context, const DalItemEntry* item, DalValue* value) {
  DWORD kind = context->source_kind;
  if (kind == DAL_SOURCE_OEMDRIVERUI) return dalUiUpdateDriverSetting(context, item, value);
  if (kind != DAL_SOURCE_COREUI2 && kind != DAL_SOURCE_HELPERUNI && kind != DAL_SOURCE_HELPERPS) return E_NOTIMPL;
  char option[128] = {};
  HRESULT hr = dalOptionOfRecord(context, item, value, option);
  if (hr != S_OK) return hr;
  return kind == DAL_SOURCE_COREUI2 ? dalUiSetOption(context, item->keyword, option)
                                    : dalHelperSetOption(context, item->keyword, option);
}

HRESULT dalFeatureGetCustomSize(DalContext* context, const DalItemEntry*, DalValue* value) {
  if (!context->helper) return E_POINTER;
  switch (context->source_kind) {
    case DAL_SOURCE_COREUI2:
      if (!context->ui_object) return E_POINTER;
      return dalUiGetCustomSize(context, value);
    case DAL_SOURCE_HELPERPS:
      return dalHelperGetCustomSize(context, value);
    case DAL_SOURCE_OEMDRIVERUI:
      if (!context->ui_object) return E_POINTER;
      return E_NOTIMPL;
    default:  // IPrintCoreHelperUni has no option attributes
      return E_NOTIMPL;
  }
}
