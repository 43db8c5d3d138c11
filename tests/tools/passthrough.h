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

// Reads an environment setting of the test run.
long TestSetting(const char* name, long fallback);
