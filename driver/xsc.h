// The SAX XML tree: parses a document with the SAX reader and builds a tree of
// element and leaf nodes of the caller's own classes. Attributes and text
// become leaves; every name and text is held in the ANSI code page.
#pragma once

#include "driver/itemlist.h"
#include "driver/plat.h"
#include "platform/msxml/saxreader.h"

class IXscNode {
 public:
  IXscNode() = default;
  IXscNode(const IXscNode&) = delete;
  IXscNode& operator=(const IXscNode&) = delete;
  virtual ~IXscNode();
  virtual int IsLeaf() = 0;
  virtual void Dump() = 0;
  virtual void DumpName();
  virtual HRESULT SetName(const char* text, size_t size);
  virtual int CheckName(const char* text, size_t size);
  virtual int HasText(const char* text, size_t size, int skipBlanks);
  virtual HRESULT StoreName(const char* text, size_t size);

  const char* Name() const { return m_name; }
  size_t NameSize() const { return m_nameSize; }

 protected:
  // Allocates size + 8 zeroed bytes and copies at most size - 1 characters.
  static HRESULT StoreText(char*& target, size_t& targetSize, const char* text, size_t size);

  char* m_name = nullptr;
  size_t m_nameSize = 0;
};

class IXscElement : public IXscNode {
 public:
  IXscElement();
  ~IXscElement() override;
  int IsLeaf() override { return 0; }
  void Dump() override;
  virtual HRESULT AddChild(IXscNode* node);

  // The children in document order: a leaf per attribute, then the child
  // elements and text leaves.
  CItemList* Children() const { return m_children; }

 protected:
  CItemList* m_children = nullptr;
};

class IXscLeaf : public IXscNode {
 public:
  ~IXscLeaf() override;
  int IsLeaf() override { return 1; }
  // Writes the name and the value's size only: a leaf may hold a password.
  void Dump() override;
  virtual HRESULT SetValue(const char* text, size_t size);
  virtual HRESULT SetValueEx(const char* text, size_t size, int skipBlanks);
  virtual HRESULT StoreValue(const char* text, size_t size);

  const char* Value() const { return m_value; }
  size_t ValueSize() const { return m_valueSize; }

 protected:
  char* m_value = nullptr;
  size_t m_valueSize = 0;
};

typedef IXscElement* (*XscElementFactory)();
typedef IXscLeaf* (*XscLeafFactory)();

inline constexpr DWORD XSC_TAG = 0x584D5358;  // "XSMX"

struct XscHandle {
  DWORD tag;
  IXscElement* root;
  XscElementFactory elementFactory;
  XscLeafFactory leafFactory;
};
static_assert(sizeof(XscHandle) == 32);

HRESULT xscCreate(IXscElement* root, XscElementFactory elementFactory, XscLeafFactory leafFactory,
                  XscHandle** handle);
// Mode 1: `source` is a URL or file path, blank text dropped. Mode 0: `source`
// is the document's text, text of nothing but CR and LF dropped.
HRESULT xscParseURIW(int mode, XscHandle* handle, const WCHAR* source, size_t length);
HRESULT xscParseA(XscHandle* handle, const char* text, size_t size);
HRESULT xscDestroy(XscHandle* handle);

// The default handlers of a parse.
class ISAXContentHandlerDef : public ISAXContentHandler {
 public:
  virtual ~ISAXContentHandlerDef() = default;
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  HRESULT putDocumentLocator(ISAXLocator*) override { return S_OK; }
  HRESULT startDocument() override { return S_OK; }
  HRESULT endDocument() override { return S_OK; }
  HRESULT startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT endPrefixMapping(const WCHAR*, int) override { return S_OK; }
  HRESULT startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, ISAXAttributes*) override {
    return S_OK;
  }
  HRESULT endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT characters(const WCHAR*, int) override { return S_OK; }
  HRESULT ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  HRESULT processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT skippedEntity(const WCHAR*, int) override { return S_OK; }
};

class ISAXContentA : public ISAXContentHandlerDef {
 public:
  ISAXContentA(IXscElement* root, XscElementFactory elementFactory, XscLeafFactory leafFactory, int blankMode);
  ~ISAXContentA() override;
  HRESULT startElement(const WCHAR* namespaceUri, int namespaceLength, const WCHAR* localName, int localLength,
                       const WCHAR* qName, int qLength, ISAXAttributes* attributes) override;
  HRESULT endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override;
  HRESULT characters(const WCHAR* chars, int length) override;

 private:
  HRESULT Check();
  IXscElement* m_root;
  CItemList* m_stack;
  XscElementFactory m_elementFactory;
  XscLeafFactory m_leafFactory;
  int m_blankMode;
};

class ISAXErrorHandlerDef : public ISAXErrorHandler {
 public:
  virtual ~ISAXErrorHandlerDef() = default;
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  HRESULT error(ISAXLocator*, const WCHAR* message, HRESULT) override;
  HRESULT fatalError(ISAXLocator*, const WCHAR* message, HRESULT) override;
  HRESULT ignorableWarning(ISAXLocator*, const WCHAR* message, HRESULT) override;
};

class ISAXDTDHandlerDef : public ISAXDTDHandler {
 public:
  virtual ~ISAXDTDHandlerDef() = default;
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  HRESULT notationDecl(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT unparsedEntityDecl(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override {
    return S_OK;
  }
};
