/*
 * Holds three XML interface pointers, the document, its namespace manager and the root, and lets
 * go of them in Clear, which the destructor also runs. The methods for names, elements and
 * searches do no work: they return E_NOTIMPL and touch neither a tree nor the held pointers. Where
 * a method hands back a string or an element, it first sets that output to null if the caller gave
 * one.
 */
#include "ui/ptdomhelper.h"

// Bodies to come.
CPtDomHelper::~CPtDomHelper() { Clear(); }

// The document is released last, after the two pointers that belong to it. After an explicit call
// the destructor runs the same three releases again, so this has to bear being repeated.
void CPtDomHelper::Clear() {
  KeshRelease(m_root);
  KeshRelease(m_nsManager);
  KeshRelease(m_document);
}

HRESULT CPtDomHelper::Attach(IXMLDOMDocument2*, IPrintCoreHelperUni*) {
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::LookupPrefix(IXMLDOMNode*, LPCWSTR, BSTR* prefix) {
  if (prefix) *prefix = nullptr;
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::LookupNamespace(IXMLDOMNode*, LPCWSTR, BSTR* uri) {
  if (uri) *uri = nullptr;
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::LocalNameOf(LPCWSTR, BSTR* localName) {
  if (localName) *localName = nullptr;
  return E_NOTIMPL;
}

// Each output is tested by itself, so a caller may pass null for the one it does not want, and can
// hand both to SysFreeString after the failure.
HRESULT CPtDomHelper::SplitQName(IXMLDOMElement*, BSTR* uri, BSTR* localName) {
  if (uri) *uri = nullptr;
  if (localName) *localName = nullptr;
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::MakeQName(IXMLDOMNode*, LPCWSTR, LPCWSTR, BSTR* qname) {
  if (qname) *qname = nullptr;
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AppendElement(IXMLDOMElement*, LPCWSTR, IXMLDOMElement** element) {
  if (element) *element = nullptr;
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::SetAttribute(IXMLDOMElement*, LPCWSTR, LPCWSTR, LPCWSTR) {
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AddFeature(IXMLDOMElement*, LPCWSTR, LPCWSTR, IXMLDOMElement** feature) {
  if (feature) *feature = nullptr;
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AddOption(IXMLDOMElement*, LPCWSTR, LPCWSTR, IXMLDOMElement** option) {
  if (option) *option = nullptr;
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AddProperty(IXMLDOMElement*, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, BOOL) {
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AddIntegerProperty(IXMLDOMElement*, LPCWSTR, LPCWSTR, LONG, BOOL) {
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AddQNameProperty(IXMLDOMElement*, LPCWSTR, LPCWSTR, LPCWSTR) {
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AddValue(IXMLDOMElement*, LPCWSTR, LPCWSTR) {
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AddScoredPropertyRef(IXMLDOMElement*, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR) {
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AddParameterRef(IXMLDOMElement*, LPCWSTR, LPCWSTR) {
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AddParameterDef(LPCWSTR, LPCWSTR, DWORD, LONG, LONG, LONG, DWORD) {
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AddParameterInit(LPCWSTR, LPCWSTR) {
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::AddIntegerParameterInit(LPCWSTR, LONG) {
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::FindNamedChild(IXMLDOMElement*, LPCWSTR, LPCWSTR, LPCWSTR, IXMLDOMElement** element) {
  if (element) *element = nullptr;
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::FindFeature(IXMLDOMElement*, LPCWSTR, LPCWSTR, IXMLDOMElement** feature) {
  if (feature) *feature = nullptr;
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::FindOption(IXMLDOMElement*, LPCWSTR, LPCWSTR, IXMLDOMElement** option) {
  if (option) *option = nullptr;
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::FindChildElement(IXMLDOMNode*, LPCWSTR, IXMLDOMElement** element) {
  if (element) *element = nullptr;
  return E_NOTIMPL;
}

HRESULT CPtDomHelper::FindValue(IXMLDOMNode*, BSTR* text, IXMLDOMElement** valueElement) {
  if (text) *text = nullptr;
  if (valueElement) *valueElement = nullptr;
  return E_NOTIMPL;
}

// The LONG stays as the caller had it; only the element output is cleared, so the number means
// nothing unless the call succeeds.
HRESULT CPtDomHelper::GetIntegerValue(IXMLDOMNode*, LONG*, IXMLDOMElement** valueElement) {
  if (valueElement) *valueElement = nullptr;
  return E_NOTIMPL;
}
