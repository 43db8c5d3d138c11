// The tree's node classes.
#include <cstring>

#include "driver/utl.h"
#include "driver/xsc.h"

// Stores the names and values of the tree and owns its nodes. Setting a name or a value first asks
// CheckName, then HasText, and then has StoreText replace the old copy. An element deletes its
// children with itself, so deleting the top of a tree deletes everything below it.
#define UTL_MODULE "xsc_node"

IXscNode::~IXscNode() {
  if (m_name) GlobalFree(m_name);
  m_name = nullptr;
}

void IXscNode::DumpName() { utlTrace(" << %s >>\n", m_name ? m_name : ""); }

HRESULT IXscNode::SetName(const char* text, size_t size) {
  // A 0 from an override of CheckName means "leave it unset" and counts as success; text without
  // content is a failure.
  if (CheckName(text, size) == 0) return S_OK;
  if (HasText(text, size, 1) == 0) return E_FAIL;
  return StoreName(text, size);
}

int IXscNode::CheckName(const char*, size_t) { return 1; }

int IXscNode::HasText(const char* text, size_t size, int skipBlanks) {
  if (!text || size == 0) return 0;
  // Stops at the terminator or at the size. A tab and a space count as content unless skipBlanks
  // is set; CR and LF do not in either case.
  for (size_t i = 0; i < size && text[i]; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (skipBlanks && (c == ' ' || c == '\t')) continue;
    return 1;
  }
  return 0;
}

HRESULT IXscNode::StoreText(char*& target, size_t& targetSize, const char* text, size_t size) {
  // The old block goes first, so the new text must not point into it.
  if (target) GlobalFree(target);
  target = nullptr;
  targetSize = size;
  char* block = static_cast<char*>(GlobalAlloc(GPTR, size + 8));
  if (!block) {
    UTL_ERR("failed memory allocation.\n");
    return E_FAIL;
  }
  // The test for zero keeps size - 1 from wrapping around. For "Tray" passed with size 8, at most
  // 7 characters are looked at, 4 are copied, and the stored size remains 8.
  if (text && size > 0) {
    size_t length = strnlen(text, size - 1);
    std::memcpy(block, text, length);
    block[length] = 0;
  }
  target = block;
  return S_OK;
}

HRESULT IXscNode::StoreName(const char* text, size_t size) { return StoreText(m_name, m_nameSize, text, size); }

IXscElement::IXscElement() {
  m_children = new (std::nothrow) CItemList();
  // Without a usable list the element still exists, but AddChild refuses each node.
  if (m_children && !m_children->IsValid()) {
    delete m_children;
    m_children = nullptr;
  }
  if (!m_children) UTL_ERR("failed to create instance.\n");
}

IXscElement::~IXscElement() {
  if (m_children) {
    // Children are deleted from the last, so a deep tree needs no walk per node.
    while (void* child = m_children->PopTail()) delete static_cast<IXscNode*>(child);
    delete m_children;
    m_children = nullptr;
  }
}

void IXscElement::Dump() {
  utlTrace("Element = %s\n", m_name ? m_name : "");
  if (!m_children) return;
  LONG count = m_children->GetCount();
  for (LONG i = 0; i < count; ++i)
    if (IXscNode* child = static_cast<IXscNode*>(m_children->GetAt(i))) child->Dump();
}

// On success the element owns the node; on failure the caller still does and must delete it.
HRESULT IXscElement::AddChild(IXscNode* node) {
  if (!m_children) return E_FAIL;
  return m_children->Add(node) ? S_OK : E_FAIL;
}

IXscLeaf::~IXscLeaf() {
  if (m_value) GlobalFree(m_value);
  m_value = nullptr;
}

void IXscLeaf::Dump() {
  utlTrace("    Leaf = name[%s]\n", m_name ? m_name : "");
  utlTrace("    Leaf = value[%zu bytes]\n", m_value ? std::strlen(m_value) : (size_t)0);
  utlTrace("\n");
}

HRESULT IXscLeaf::SetValue(const char* text, size_t size) { return SetValueEx(text, size, 1); }

HRESULT IXscLeaf::SetValueEx(const char* text, size_t size, int skipBlanks) {
  // CheckName is asked about the value here, so an override sees values as well as names.
  if (CheckName(text, size) == 0) return S_OK;
  if (HasText(text, size, skipBlanks) == 0) return E_FAIL;
  return StoreValue(text, size);
}

HRESULT IXscLeaf::StoreValue(const char* text, size_t size) { return StoreText(m_value, m_valueSize, text, size); }
