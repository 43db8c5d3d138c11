// The default handlers of a parse.
#include "driver/utl.h"
#include "driver/xsc.h"

// Answers interface queries for the three handler kinds and logs what the reader reports. One
// template serves all three classes. Their reference counting does nothing, so a pointer handed
// out here does not keep its object alive: whoever creates a handler deletes it, after the reader
// has let go of it.
#define UTL_MODULE "xsc_dflt"

namespace {

template <class Interface, class Object>
HRESULT answer(Object* self, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == KeshIidOf<Interface>()) {
    *object = static_cast<Interface*>(self);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

HRESULT ISAXContentHandlerDef::QueryInterface(REFIID riid, void** object) {
  return answer<ISAXContentHandler>(this, riid, object);
}

HRESULT ISAXErrorHandlerDef::QueryInterface(REFIID riid, void** object) {
  return answer<ISAXErrorHandler>(this, riid, object);
}

HRESULT ISAXDTDHandlerDef::QueryInterface(REFIID riid, void** object) {
  return answer<ISAXDTDHandler>(this, riid, object);
}

HRESULT ISAXErrorHandlerDef::error(ISAXLocator*, const WCHAR* message, HRESULT) {
  UTL_ERR("ISAXErrorHanlderDef::error[%ws]\n", message ? message : u"");
  return S_OK;
}

// Logging is all that happens here; the caller learns of the failure from the result of the
// reader's parse call.
HRESULT ISAXErrorHandlerDef::fatalError(ISAXLocator*, const WCHAR* message, HRESULT) {
  UTL_ERR("ISAXErrorHanlderDef::fatalError[%ws]\n", message ? message : u"");
  return S_OK;
}

HRESULT ISAXErrorHandlerDef::ignorableWarning(ISAXLocator*, const WCHAR* message, HRESULT) {
  UTL_ERR("ISAXErrorHanlderDef::ignorableWarning[%ws]\n", message ? message : u"");
  return S_OK;
}
