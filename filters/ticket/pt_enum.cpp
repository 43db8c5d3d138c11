// The ticket tree: element and leaf classes for the XML tree, and the walks
// that feed the store.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/utl.h"
#include "filters/ticket/pt.h"

#define UTL_MODULE "pt_enum"

namespace keshticket {

namespace {

// The text's leading decimal integer as atoi reads it (spaces, a sign, the
// digits), but held at the 32-bit bounds instead of wrapping: a copy count of
// 2^31 or of twenty digits must not turn negative on its way to the printer.
int32_t LeadingInteger(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return int32_t(value);
}

constexpr size_t kNameBuffer = 32;

bool nameIs(const char* name, const char* wanted) { return name && std::strcmp(name, wanted) == 0; }

// An xsi:type value naming the XML Schema type `local`. The prefix is the
// ticket writer's choice ("xsd:integer", "xs:integer"); tickets declare it for
// the XML Schema namespace, and no other namespace in a ticket has such types.
bool schemaTypeIs(const char* text, const char* local) {
  const char* colon = std::strchr(text, ':');
  return colon && colon != text && std::strcmp(colon + 1, local) == 0;
}

// The value of a leaf in a fresh buffer of its size plus 4; null after a trace.
char* leafValue(CTicketLeaf* leaf, size_t* size) {
  size_t needed = 0;
  leaf->GetText(0, nullptr, 0, &needed);
  if (needed == 0) {
    UTL_ERR(" Failed bGetString()..\n");
    return nullptr;
  }
  char* buffer = static_cast<char*>(GlobalAlloc(GPTR, needed + 4));
  if (!buffer) {
    UTL_ERR(" Failed memory allocation..\n");
    return nullptr;
  }
  if (!leaf->GetText(0, buffer, needed + 4, &needed)) {
    UTL_ERR(" Failed bGetString()..\n");
    GlobalFree(buffer);
    return nullptr;
  }
  *size = needed;
  return buffer;
}

// The leaf's name into a 32-byte buffer; false after a trace.
bool leafName(CTicketLeaf* leaf, char (&name)[kNameBuffer]) {
  size_t needed = 0;
  if (!leaf->GetText(1, name, sizeof name, &needed)) {
    UTL_ERR(" Failed bGetString()..\n");
    return false;
  }
  return true;
}

template <class F>
void forEachChildElement(CItemList* children, F f) {
  LONG count = children->GetCount();
  for (LONG i = 0; i < count; ++i) {
    IXscNode* node = static_cast<IXscNode*>(children->GetAt(i));
    if (node && !node->IsLeaf()) f(static_cast<CTicketElement*>(node));
  }
}

// Finds the "name" leaf before any child element and hands its value to `use`.
// Answers 0 when a child element comes first or a text cannot be read.
template <class F>
int withNameLeaf(CItemList* children, F use) {
  LONG count = children->GetCount();
  for (LONG i = 0; i < count; ++i) {
    IXscNode* node = static_cast<IXscNode*>(children->GetAt(i));
    if (!node) continue;
    if (!node->IsLeaf()) return 0;
    CTicketLeaf* leaf = static_cast<CTicketLeaf*>(node);
    char name[kNameBuffer] = {};
    if (!leafName(leaf, name)) return 0;
    if (!nameIs(name, "name")) continue;
    size_t size = 0;
    char* value = leafValue(leaf, &size);
    if (!value) return 0;
    use(value, size);
    GlobalFree(value);
    return 1;
  }
  return 1;
}

// Tickets are a few levels deep; the tree and its walks recurse per level, so a
// text nested deeper than this is refused before it is parsed.
constexpr int kMaxDepth = 256;

bool nestedTooDeep(const char* text, size_t length) {
  int depth = 0;
  for (size_t i = 0; i + 1 < length && text[i]; ++i) {
    if (text[i] != '<') continue;
    char next = text[i + 1];
    if (next == '/') {
      --depth;
    } else if (next != '?' && next != '!') {
      const char* close = static_cast<const char*>(std::memchr(text + i, '>', length - i));
      if (!close) return false;
      if (close[-1] != '/' && ++depth > kMaxDepth) return true;
    }
  }
  return false;
}

}  // namespace

int CTicketLeaf::CheckName(const char* text, size_t size) {
  (void)text;
  // A text longer than the store keeps is refused: its record stays pending.
  if (nameIs(m_name, "characters") && size > 128) return 0;
  return 1;
}

int CTicketLeaf::GetText(int flag, char* buffer, size_t bufferSize, size_t* needed) {
  if (!needed) {
    UTL_ERR(" invalid pointer for cbNeeded.\n");
    return 0;
  }
  const char* text = flag ? m_name : m_value;
  size_t size = flag ? m_nameSize : m_valueSize;
  *needed = size;
  if (!buffer || bufferSize < size || bufferSize == 0) return 0;
  size_t length = text ? strnlen(text, size) : 0;
  if (length >= bufferSize) length = bufferSize - 1;
  if (length) std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return 1;
}

IXscElement* ptCreateTicketElement() { return new (std::nothrow) CTicketElement(); }
IXscLeaf* ptCreateTicketLeaf() { return new (std::nothrow) CTicketLeaf(); }

int CTicketElement::EnumFeatures(LONG scope, CPropertyMan* store) {
  if (!store) {
    UTL_ERR(" invalid pointer for pPropMan instance.\n");
    return 0;
  }
  if (!m_children) return 0;
  bool feature = nameIs(m_name, "Feature");
  bool option = nameIs(m_name, "Option");
  if (!feature && !option) {
    forEachChildElement(m_children, [&](CTicketElement* e) { e->EnumFeatures(scope, store); });
    return 1;
  }
  int ok = withNameLeaf(m_children, [&](const char* value, size_t size) {
    if (feature) {
      store->AddFeature(scope, value, size + 4);
    } else {
      PtStoreValue v{};
      v.kind = 0;
      v.type = PT_VALUE_KEYWORD;
      v.length = size + 4;
      v.value = (uintptr_t)value;
      store->SetPendingValue(&v);
    }
  });
  if (!ok) return 0;
  if (feature) forEachChildElement(m_children, [&](CTicketElement* e) { e->EnumFeatures(scope, store); });
  return 1;
}

int CTicketElement::EnumProperties(LONG scope, const char* elementName, size_t nameSize, CPropertyMan* store) {
  if (!store) {
    UTL_ERR(" invalid pointer for pPropMan instance.\n");
    return 0;
  }
  if (!m_children) return 0;
  bool named = m_name && elementName && std::strncmp(m_name, elementName, nameSize) == 0;
  bool value = nameIs(m_name, "Value");
  if (!named && !value) {
    forEachChildElement(m_children,
                        [&](CTicketElement* e) { e->EnumProperties(scope, elementName, nameSize, store); });
    return 1;
  }
  if (named) {
    int ok = withNameLeaf(m_children,
                          [&](const char* text, size_t size) { store->AddFeature(scope, text, size + 4); });
    if (!ok) return 0;
    forEachChildElement(m_children,
                        [&](CTicketElement* e) { e->EnumProperties(scope, elementName, nameSize, store); });
    return 1;
  }
  // A Value element.
  bool integer = false, string = false;
  char* accumulated = nullptr;
  size_t accumulatedSize = 0;
  int result = 1;
  LONG count = m_children->GetCount();
  for (LONG i = 0; i < count; ++i) {
    IXscNode* node = static_cast<IXscNode*>(m_children->GetAt(i));
    if (!node) continue;
    if (!node->IsLeaf()) {
      result = 0;
      break;
    }
    bool last = i == count - 1;
    CTicketLeaf* leaf = static_cast<CTicketLeaf*>(node);
    char name[kNameBuffer] = {};
    if (!leafName(leaf, name)) {
      result = 0;
      break;
    }
    bool isType = nameIs(name, "type"), isChars = nameIs(name, "characters");
    if (!isType && !isChars) continue;
    if (isChars && !integer && !string) continue;
    size_t size = 0;
    char* text = leafValue(leaf, &size);
    if (!text) {
      result = 0;
      break;
    }
    if (isType) {
      if (schemaTypeIs(text, "integer")) {
        integer = true;
      } else if (schemaTypeIs(text, "string")) {
        string = true;
        if (last) {
          PtStoreValue v{};
          v.kind = 3;
          v.type = PT_VALUE_STRING;
          v.length = 1;
          v.value = (uintptr_t) "";
          store->SetPendingValue(&v);
        }
      }
      GlobalFree(text);
      continue;
    }
    if (integer) {
      bool digits = true;
      for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') digits = false;
      if (!digits) UTL_ERR("failed invalid string[%s].\n", text);
      PtStoreValue v{};
      v.kind = 3;
      v.type = PT_VALUE_INTEGER;
      v.length = size + 4;
      v.value = (uintptr_t)(uint32_t)LeadingInteger(text);
      store->SetPendingValue(&v);
      GlobalFree(text);
      GlobalFree(accumulated);
      return digits ? 1 : 0;
    }
    // The string flag: texts are gathered until the last child.
    size_t total = accumulatedSize + size + 4;
    char* joined = static_cast<char*>(GlobalAlloc(GPTR, total));
    if (!joined) {
      UTL_ERR(" Failed memory allocation..\n");
      GlobalFree(text);
      result = 0;
      break;
    }
    size_t used = accumulated ? strnlen(accumulated, accumulatedSize) : 0;
    if (used) std::memcpy(joined, accumulated, used);
    size_t add = strnlen(text, size);
    if (used + add >= total) add = total - used - 1;
    std::memcpy(joined + used, text, add);
    GlobalFree(accumulated);
    GlobalFree(text);
    accumulated = joined;
    accumulatedSize = total;
    if (last) {
      PtStoreValue v{};
      v.kind = 3;
      v.type = PT_VALUE_STRING;
      v.length = accumulatedSize;
      v.value = (uintptr_t)accumulated;
      store->SetPendingValue(&v);
    }
  }
  if (accumulated) GlobalFree(accumulated);
  return result;
}

HRESULT ptEnumPrintTicket(LONG scope, const char* text, size_t length, CPropertyMan* store) {
  if (!store) {
    UTL_ERR("invalid pointer.\n");
    return E_FAIL;
  }
  CTicketElement* root = new (std::nothrow) CTicketElement();
  if (!root) {
    UTL_ERR("failed to create instance.\n");
    return E_FAIL;
  }
  XscHandle* handle = nullptr;
  if (FAILED(xscCreate(root, ptCreateTicketElement, ptCreateTicketLeaf, &handle)) || !handle) {
    UTL_ERR("failed to xscCreate().\n");
    delete root;
    return E_FAIL;
  }
  HRESULT hr = nestedTooDeep(text, length) ? E_FAIL : xscParseA(handle, text, length);
  if (FAILED(hr)) {
    UTL_ERR("failed parsing PrintTicket.\n");
  } else {
    if (!root->EnumProperties(scope, "ParameterInit", 15, store)) {
      UTL_ERR("failed parameterinit properties.\n");
      hr = E_FAIL;
    }
    if (!root->EnumProperties(scope, "ScoredProperty", 15, store)) {
      UTL_ERR("failed feature/scored properties.\n");
      hr = E_FAIL;
    }
    if (!root->EnumFeatures(scope, store)) {
      UTL_ERR("failed feature/option properties.\n");
      hr = E_FAIL;
    }
  }
  xscDestroy(handle);
  delete root;
  return hr;
}

}  // namespace keshticket
