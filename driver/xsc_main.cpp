// The tree's handle and the parse.
#include <cstring>

#include "driver/utl.h"
#include "driver/xsc.h"

// Runs a parse from a handle that carries the root and the two node factories. xscCreate makes the
// handle, xscParseA widens its text and passes it to xscParseURIW, and that sets up COM, the
// reader and the handlers for one parse and takes them down again. The nodes end up under the
// caller's root, which xscDestroy leaves in place.
#define UTL_MODULE "xsc_main"

namespace {

bool validHandle(const XscHandle* handle) { return handle && handle->tag == XSC_TAG; }

}  // namespace

// The root and the factories are stored unchecked; a null one makes the content handler fail at
// its first element or text event.
HRESULT xscCreate(IXscElement* root, XscElementFactory elementFactory, XscLeafFactory leafFactory,
                  XscHandle** handle) {
  if (!handle) {
    UTL_ERR("Invalid pointer for handle.\n");
    return E_FAIL;
  }
  *handle = nullptr;
  XscHandle* block = static_cast<XscHandle*>(GlobalAlloc(GPTR, sizeof(XscHandle)));
  if (!block) {
    UTL_ERR("Failed to memory allocation\n");
    return E_FAIL;
  }
  block->tag = XSC_TAG;
  block->root = root;
  block->elementFactory = elementFactory;
  block->leafFactory = leafFactory;
  *handle = block;
  return S_OK;
}

HRESULT xscDestroy(XscHandle* handle) {
  if (!validHandle(handle)) {
    UTL_ERR("Invalid pointer for handle.\n");
    return E_FAIL;
  }
  handle->tag = 0;
  handle->root = nullptr;
  handle->elementFactory = nullptr;
  handle->leafFactory = nullptr;
  GlobalFree(handle);
  return S_OK;
}

HRESULT xscParseURIW(int mode, XscHandle* handle, const WCHAR* source, size_t length) {
  if (!validHandle(handle)) {
    UTL_ERR("Invalid pointer for handle.\n");
    return E_FAIL;
  }
  // The length is only tested for zero, and only in mode 0. The end of the text is its terminator,
  // so the source must have one in both modes.
  if (!source || (mode != 0 && mode != 1) || (mode == 0 && length == 0)) {
    UTL_ERR("Invalid input parameter.\n");
    return E_FAIL;
  }
  // A success, including S_FALSE for a thread already initialized, must be balanced by
  // CoUninitialize; a failure must not be.
  bool initialized = SUCCEEDED(CoInitialize(nullptr));

  KeshRegisterSaxReader();
  ISAXXMLReader* reader = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, (void**)&reader);
  // Falls back to the older class when version 6 of the reader cannot be created.
  if (FAILED(hr)) hr = CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, (void**)&reader);
  if (FAILED(hr) || !reader) {
    UTL_ERR("failed to create ISAXXMLReader Instance\n");
    if (initialized) CoUninitialize();
    return E_FAIL;
  }

  ISAXContentA* content =
      new (std::nothrow) ISAXContentA(handle->root, handle->elementFactory, handle->leafFactory, mode == 1 ? 1 : 0);
  ISAXErrorHandlerDef* errors = new (std::nothrow) ISAXErrorHandlerDef();
  ISAXDTDHandlerDef* dtd = new (std::nothrow) ISAXDTDHandlerDef();
  // Each exit from here on goes through this. COM is closed last because releasing the reader
  // still needs it, and deleting a handler that was not allocated does nothing.
  auto finish = [&](HRESULT result) {
    reader->Release();
    delete content;
    delete errors;
    delete dtd;
    if (initialized) CoUninitialize();
    return result;
  };
  if (!content || !errors || !dtd) {
    UTL_ERR("failed to create SAX Handler instances.\n");
    return finish(E_FAIL);
  }
  if (FAILED(reader->putContentHandler(content)) || FAILED(reader->putErrorHandler(errors)) ||
      FAILED(reader->putDTDHandler(dtd))) {
    UTL_ERR("failed to set SAX handler instances as initialization.\n");
    return finish(E_FAIL);
  }

  if (mode == 1) {
    hr = reader->parseURL(source);
  } else {
    VARIANT input;
    VariantInit(&input);
    input.vt = VT_BSTR;
    // The copy runs up to the first terminator. The variant owns it, and VariantClear frees it
    // after the parse.
    input.bstrVal = SysAllocString(source);
    if (!input.bstrVal) {
      UTL_ERR("failed memory allocation.\n");
      return finish(E_FAIL);
    }
    hr = reader->parse(input);
    VariantClear(&input);
  }
  // The reader drops its handler references with itself, before they go.
  return finish(hr);
}

HRESULT xscParseA(XscHandle* handle, const char* text, size_t size) {
  if (!validHandle(handle)) {
    UTL_ERR("Invalid pointer for handle.\n");
    return E_FAIL;
  }
  if (!text || size == 0) {
    UTL_ERR("Invalid input parameter.\n");
    return E_FAIL;
  }
  // The text may end at a terminator or at the size, whichever comes first.
  size_t bytes = strnlen(text, size);
  int count = MultiByteToWideChar(CP_ACP, 0, text, (int)bytes, nullptr, 0);
  // The four zeroed extra characters terminate the wide text, which the call below relies on.
  WCHAR* wide = static_cast<WCHAR*>(GlobalAlloc(GPTR, ((size_t)count + 4) * sizeof(WCHAR)));
  if (!wide) {
    UTL_ERR("failed memory allocation.\n");
    return E_FAIL;
  }
  if (count > 0) MultiByteToWideChar(CP_ACP, 0, text, (int)bytes, wide, count);
  // The byte size may exceed the wide count, as with double-byte characters, but is only compared
  // with zero there.
  HRESULT hr = xscParseURIW(0, handle, wide, size);
  GlobalFree(wide);
  return hr;
}
