// The pass-through test filters' shared declarations (test doubles for the real
// filters, never installed).
#pragma once

#include "platform/atl.h"
#include "platform/pipeline.h"

// The render stand-in's events, each carrying the digest of the package it read.
struct ITestRenderEvents : IUnknown {
  virtual HRESULT OnJobStart(const char* digest) = 0;
  virtual HRESULT OnDocumentStart(const char* digest) = 0;
  virtual HRESULT OnPageStart(const char* digest) = 0;
  virtual HRESULT OnBand(const char* digest) = 0;
  virtual HRESULT OnPageEnd(HRESULT result) = 0;
  virtual HRESULT OnDocumentEnd(HRESULT result) = 0;
  virtual HRESULT OnJobEnd(HRESULT result) = 0;
};
KESH_INTERFACE_IID(ITestRenderEvents, "A1B2C3D4-0001-4E5F-8A9B-0C1D2E3F4051");

inline constexpr CLSID kPassXpsClass = KeshGuid("{A1B2C3D4-0002-4E5F-8A9B-0C1D2E3F4051}");
inline constexpr CLSID kPassRenderClass = KeshGuid("{A1B2C3D4-0003-4E5F-8A9B-0C1D2E3F4051}");
inline constexpr CLSID kPassOutputClass = KeshGuid("{A1B2C3D4-0004-4E5F-8A9B-0C1D2E3F4051}");

// Property names.
#define KESH_TEST_RENDER_CORE u"KeshTestRenderCore"    // the render stand-in (VT_UNKNOWN)
#define KESH_TEST_OUTPUT_INIT u"KeshTestOutputInit"    // published by the output stand-in's InitializeFilter
#define KESH_TEST_OUTPUT_VALUE u"KeshTestOutputValue"  // published by the output stand-in's StartOperation

// The set-up every test filter starts with: its reader and writer as the
// interfaces it works on, and its own references to the property bag and the
// manager control.
template <class Reader, class Writer>
HRESULT TestFilterConnect(IInterFilterCommunicator* comm, IPrintPipelinePropertyBag* bag,
                          IPrintPipelineManagerControl* control, REFIID readerIid, Reader** reader,
                          REFIID writerIid, Writer** writer, IPrintPipelinePropertyBag** keptBag,
                          IPrintPipelineManagerControl** keptControl) {
  if (!comm || !bag || !control) return E_POINTER;
  void* r = nullptr;
  void* w = nullptr;
  if (FAILED(comm->RequestReader(&r)) || FAILED(comm->RequestWriter(&w))) return E_FAIL;
  HRESULT hr = static_cast<IUnknown*>(r)->QueryInterface(readerIid, reinterpret_cast<void**>(reader));
  if (SUCCEEDED(hr)) hr = static_cast<IUnknown*>(w)->QueryInterface(writerIid, reinterpret_cast<void**>(writer));
  static_cast<IUnknown*>(r)->Release();
  static_cast<IUnknown*>(w)->Release();
  if (FAILED(hr)) return hr;
  *keptBag = bag;
  bag->AddRef();
  *keptControl = control;
  control->AddRef();
  return S_OK;
}

// Reads an environment setting of the test run.
long TestSetting(const char* name, long fallback);
