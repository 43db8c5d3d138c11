// MSXML's SAX reader, over libxml2: the reader, its handler interfaces and the
// attribute list, declared with the methods the system calls, in slot order.
//
// The reader parses with namespaces: elements carry namespace, local name and
// qualified name; xmlns declarations are not attributes; character references
// and the predefined entities are decoded; text reaches `characters` in the
// pieces the parser delivers, whitespace between elements included. A document
// type declaration is refused with a fatal error (so no entity is ever
// expanded and nothing is loaded), and only local files are read.
#pragma once

#include "platform/com.h"
#include "platform/oleauto.h"

struct ISAXLocator : IUnknown {
  virtual HRESULT getColumnNumber(int* column) = 0;
  virtual HRESULT getLineNumber(int* line) = 0;
};
KESH_INTERFACE_IID(ISAXLocator, "9b7e472a-0de4-4640-bff3-84d38a051c31");

struct ISAXAttributes : IUnknown {
  virtual HRESULT getLength(int* length) = 0;
  virtual HRESULT getLocalName(int index, const WCHAR** name, int* length) = 0;
  virtual HRESULT getValue(int index, const WCHAR** value, int* length) = 0;
};
KESH_INTERFACE_IID(ISAXAttributes, "f078abe1-45d2-4832-91ea-4466ce2f25c9");

struct ISAXContentHandler : IUnknown {
  virtual HRESULT putDocumentLocator(ISAXLocator* locator) = 0;
  virtual HRESULT startDocument() = 0;
  virtual HRESULT endDocument() = 0;
  virtual HRESULT startPrefixMapping(const WCHAR* prefix, int prefixLength, const WCHAR* uri, int uriLength) = 0;
  virtual HRESULT endPrefixMapping(const WCHAR* prefix, int prefixLength) = 0;
  virtual HRESULT startElement(const WCHAR* namespaceUri, int namespaceLength, const WCHAR* localName,
                               int localLength, const WCHAR* qName, int qLength, ISAXAttributes* attributes) = 0;
  virtual HRESULT endElement(const WCHAR* namespaceUri, int namespaceLength, const WCHAR* localName, int localLength,
                             const WCHAR* qName, int qLength) = 0;
  virtual HRESULT characters(const WCHAR* chars, int length) = 0;
  virtual HRESULT ignorableWhitespace(const WCHAR* chars, int length) = 0;
  virtual HRESULT processingInstruction(const WCHAR* target, int targetLength, const WCHAR* data, int dataLength) = 0;
  virtual HRESULT skippedEntity(const WCHAR* name, int length) = 0;
};
KESH_INTERFACE_IID(ISAXContentHandler, "1545cdfa-9e4e-4497-a8a4-2bf7d0112c44");

struct ISAXErrorHandler : IUnknown {
  virtual HRESULT error(ISAXLocator* locator, const WCHAR* message, HRESULT code) = 0;
  virtual HRESULT fatalError(ISAXLocator* locator, const WCHAR* message, HRESULT code) = 0;
  virtual HRESULT ignorableWarning(ISAXLocator* locator, const WCHAR* message, HRESULT code) = 0;
};
KESH_INTERFACE_IID(ISAXErrorHandler, "a60511c4-ccf5-479e-98a3-dc8dc545b7d0");

struct ISAXDTDHandler : IUnknown {
  virtual HRESULT notationDecl(const WCHAR* name, int nameLength, const WCHAR* publicId, int publicLength,
                               const WCHAR* systemId, int systemLength) = 0;
  virtual HRESULT unparsedEntityDecl(const WCHAR* name, int nameLength, const WCHAR* publicId, int publicLength,
                                     const WCHAR* systemId, int systemLength, const WCHAR* notation,
                                     int notationLength) = 0;
};
KESH_INTERFACE_IID(ISAXDTDHandler, "e15c1baf-afb3-4d60-8c36-19a8c45defed");

struct ISAXXMLReader : IUnknown {
  virtual HRESULT putContentHandler(ISAXContentHandler* handler) = 0;
  virtual HRESULT putDTDHandler(ISAXDTDHandler* handler) = 0;
  virtual HRESULT putErrorHandler(ISAXErrorHandler* handler) = 0;
  // Parses the text of a VT_BSTR (as UTF-8 of its text, whatever the
  // declaration names).
  virtual HRESULT parse(VARIANT input) = 0;
  // A local path or a file: URL.
  virtual HRESULT parseURL(const WCHAR* url) = 0;
};
KESH_INTERFACE_IID(ISAXXMLReader, "a4f96ed0-f829-476e-81c0-cdc7c2e2c6b0");

inline constexpr CLSID CLSID_SAXXMLReader60 = KeshGuid("88D96A0C-F192-11D4-A65F-0040963251E5");
inline constexpr CLSID CLSID_SAXXMLReader = KeshGuid("079AA557-4A18-424A-8EEE-E39F0A8D41B9");

// The failure a fatal error ends a parse with, unless a handler answered with
// a failure of its own.
inline constexpr HRESULT XML_E_PARSEFAILED = (HRESULT)0xC00CE500u;
// A document type declaration is refused.
inline constexpr HRESULT XML_E_DTDPROHIBITED = (HRESULT)0xC00CE5F0u;
// parseURL of anything but a local file.
inline constexpr HRESULT XML_E_URLNOTLOCAL = (HRESULT)0x800C0005u;

// Registers the reader's class under both CLSIDs, once per process; later
// calls do nothing. The cookies are for tests that revoke a registration.
HRESULT KeshRegisterSaxReader();
DWORD KeshSaxReaderCookie(REFCLSID clsid);
// The reader's class factory (not reference counted), for tests that register
// it again.
IClassFactory* KeshSaxReaderFactory();
