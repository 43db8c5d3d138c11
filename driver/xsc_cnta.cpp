// The content handler that builds the tree.
#include <cstring>

#include "driver/utl.h"
#include "driver/xsc.h"

// Turns the reader's events into tree nodes, with a work stack whose top is the element now open.
// The stack starts with the caller's root, so the document's outermost element becomes a child of
// that root. A start event attaches a new element to the top, adds its attributes as leaves and
// leaves the element on top; text is attached to the top as a leaf, and an end event removes the
// top. A handler looks at the top by popping it, so it must push it back before it returns. Names
// and values pass through temporary ANSI blocks that the nodes copy.
#define UTL_MODULE "xsc_cnta"

namespace {

// The text in the ANSI code page, in a zeroed block of its byte count plus
// `extra` bytes; null when the block cannot be had.
char* toAnsi(const WCHAR* text, int length, int extra, int* bytes) {
  // The first call only measures. An empty text, or one that cannot be converted, counts 0 bytes
  // and yields an empty string, not null.
  int count = length > 0 ? WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr) : 0;
  // The conversion is given an explicit length and writes no terminator; the zeroed extra bytes
  // supply it. For four ASCII letters and an extra of 12 the block has 16 bytes, and the size of 4
  // + 4 that the callers pass on stays inside it.
  char* block = static_cast<char*>(GlobalAlloc(GPTR, (size_t)count + (size_t)extra));
  if (!block) return nullptr;
  if (count > 0) WideCharToMultiByte(CP_ACP, 0, text, length, block, count, nullptr, nullptr);
  *bytes = count;
  return block;
}

}  // namespace

ISAXContentA::ISAXContentA(IXscElement* root, XscElementFactory elementFactory, XscLeafFactory leafFactory,
                           int blankMode)
    : m_root(root), m_stack(nullptr), m_elementFactory(elementFactory), m_leafFactory(leafFactory),
      m_blankMode(blankMode) {
  m_stack = new (std::nothrow) CItemList();
  // A constructor cannot return an error, so a list that is unusable or did not take the root is
  // dropped, and Check fails on the first element or text event.
  if (m_stack && (!m_stack->IsValid() || !m_stack->Add(root))) {
    delete m_stack;
    m_stack = nullptr;
  }
  if (!m_stack) UTL_ERR("Failed to create instance.\n");
}

ISAXContentA::~ISAXContentA() { delete m_stack; }

HRESULT ISAXContentA::Check() {
  if (!m_root) {
    UTL_ERR("Invalid root node pointer\n");
    return E_FAIL;
  }
  if (!m_elementFactory || !m_leafFactory) {
    UTL_ERR("Invalid fatory pointer\n");
    return E_FAIL;
  }
  if (!m_stack) {
    UTL_ERR("Invalid work stack list pointer\n");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT ISAXContentA::startElement(const WCHAR*, int, const WCHAR* localName, int localLength, const WCHAR*, int,
                                   ISAXAttributes* attributes) {
  if (FAILED(Check())) return E_FAIL;
  if (!attributes) {
    UTL_ERR("Invalid SAX pAttributes pointer\n");
    return E_FAIL;
  }
  IXscElement* parent = static_cast<IXscElement*>(m_stack->PopTail());
  if (!parent) {
    UTL_ERR(" invalid parant element instance pointer.\n");
    return E_FAIL;
  }
  IXscElement* element = m_elementFactory();
  if (!element) {
    UTL_ERR(" failed to create instance by Factory Element.\n");
    m_stack->Add(parent);
    return E_FAIL;
  }
  int bytes = 0;
  char* name = toAnsi(localName, localLength, 12, &bytes);
  HRESULT hr = name ? element->SetName(name, (size_t)bytes + 4) : E_FAIL;
  if (name) GlobalFree(name);
  // Until AddChild succeeds the element belongs to this method and must be deleted here;
  // afterwards the parent owns it, which is why the getLength failure below does not delete it.
  if (hr == E_FAIL || FAILED(parent->AddChild(element))) {
    delete element;
    m_stack->Add(parent);
    return E_FAIL;
  }
  int count = 0;
  if (FAILED(attributes->getLength(&count))) {
    UTL_ERR(" pAttribute->getLength() error.\n");
    m_stack->Add(parent);
    m_stack->Add(element);
    return E_FAIL;
  }
  // A bad attribute costs only its own leaf, and the element stays in the tree. If the factory
  // fails, the remaining attributes are left out as well.
  for (int i = 0; i < count; ++i) {
    IXscLeaf* leaf = m_leafFactory();
    if (!leaf) {
      UTL_ERR(" failed to create instance by Factory Leaf.\n");
      break;
    }
    const WCHAR* attrName = nullptr;
    const WCHAR* attrValue = nullptr;
    int nameLength = 0, valueLength = 0;
    if (FAILED(attributes->getLocalName(i, &attrName, &nameLength))) {
      UTL_ERR(" pAttribute->getLocalName() error.\n");
      delete leaf;
      continue;
    }
    if (FAILED(attributes->getValue(i, &attrValue, &valueLength))) {
      UTL_ERR(" pAttribute->getValue() error.\n");
      delete leaf;
      continue;
    }
    int nameBytes = 0, valueBytes = 0;
    char* ansiName = toAnsi(attrName, nameLength, 12, &nameBytes);
    char* ansiValue = toAnsi(attrValue, valueLength, 12, &valueBytes);
    bool keep = false;
    if (!ansiName || !ansiValue) {
      UTL_ERR("failed memory allocation \n");
    } else {
      // SetValue refuses a value with nothing but blanks and line breaks, so an attribute such as
      // a="" leaves no leaf at all.
      keep = leaf->SetName(ansiName, (size_t)nameBytes + 4) != E_FAIL &&
             leaf->SetValue(ansiValue, (size_t)valueBytes + 4) != E_FAIL;
    }
    if (ansiName) GlobalFree(ansiName);
    if (ansiValue) GlobalFree(ansiValue);
    if (!keep || FAILED(element->AddChild(leaf))) delete leaf;
  }
  // The parent goes back first so that the new element ends on top. With root R, opening a and
  // then b gives R, a, b; closing b leaves R, a.
  m_stack->Add(parent);
  m_stack->Add(element);
  return S_OK;
}

HRESULT ISAXContentA::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) {
  if (FAILED(Check())) return E_FAIL;
  // No name is compared: the reader reports ends in nesting order, so the top is the element being
  // closed.
  m_stack->PopTail();
  return S_OK;
}

// A SAX reader may deliver one run of text in several calls, and each call makes its own leaf.
HRESULT ISAXContentA::characters(const WCHAR* chars, int length) {
  if (FAILED(Check())) return E_FAIL;
  IXscElement* parent = static_cast<IXscElement*>(m_stack->PopTail());
  if (!parent) {
    UTL_ERR(" invalid parant element instance pointer.\n");
    return E_FAIL;
  }
  IXscLeaf* leaf = m_leafFactory();
  if (!leaf) {
    UTL_ERR(" failed to create instance by Factory Leaf.\n");
    m_stack->Add(parent);
    return E_FAIL;
  }
  int bytes = 0;
  char* text = toAnsi(chars, length, 12, &bytes);
  if (!text) {
    UTL_ERR("failed memory allocation \n");
    delete leaf;
    m_stack->Add(parent);
    return E_FAIL;
  }
  // The size 11 is the ten letters and the terminator. Refused text, such as a lone line break
  // between elements, is dropped below without failing the parse.
  bool keep = leaf->SetName("characters", 11) != E_FAIL && leaf->SetValueEx(text, (size_t)bytes + 4, m_blankMode) != E_FAIL;
  GlobalFree(text);
  if (!keep || FAILED(parent->AddChild(leaf))) delete leaf;
  m_stack->Add(parent);
  return S_OK;
}
