// The node classes of the model-dependency tree and their walks. Elements and
// leaves answer different queries, so every walk asks IsLeaf before it asks.
#include <cstring>
#include <new>

#include "driver/pxc.h"
#include "driver/utl.h"

#define UTL_MODULE "pxc_sprt"

namespace {

bool Named(const IXscNode* node, const char* name) { return node->Name() && std::strcmp(node->Name(), name) == 0; }

// Calls `ask` on each child in order: the first 1 answers kYes; a child of the
// kind that ends the walk (a leaf, or with `stopAtLeaf` false an element)
// answers kStopped.
enum class Found { kYes, kNo, kStopped };
template <class Node, class Ask>
Found Walk(CItemList* children, bool stopAtLeaf, Ask ask) {
  if (!children) return Found::kNo;
  const LONG count = children->GetCount();
  for (LONG i = 0; i < count; ++i) {
    auto* child = static_cast<IXscNode*>(children->GetAt(i));
    if (!child) continue;
    if ((child->IsLeaf() != 0) == stopAtLeaf) return Found::kStopped;
    if (ask(static_cast<Node*>(child))) return Found::kYes;
  }
  return Found::kNo;
}

// Element children asked in order; a leaf ends the walk.
template <class Ask>
int AskElements(CItemList* children, Ask ask) {
  return Walk<CSupportElement>(children, true, ask) == Found::kYes;
}

// Leaf children asked in order; an element ends the walk.
template <class Ask>
int AskLeaves(CItemList* children, Ask ask) {
  return Walk<CSupportLeaf>(children, false, ask) == Found::kYes;
}

// The shape of both block queries: in a "modeldependency" block, the model and
// the wanted thing (`find`) are looked for among the children; elsewhere (or
// when the block does not hold both) the children are asked with `descend`.
template <class Find, class Descend>
int BlockQuery(CSupportElement* self, const char* model, Find find, Descend descend) {
  CItemList* children = self->Children();
  if (!children) return 0;
  if (self->Name() && std::strstr(self->Name(), "modeldependency")) {
    // A leaf met first (a block carrying attributes or text) answers 0 at once.
    Found hasModel = Walk<CSupportElement>(children, true, [&](CSupportElement* c) { return c->MatchModel(model); });
    if (hasModel == Found::kStopped) return 0;
    // Runs whether or not the model matched, so it may fill the caller's buffer.
    Found hasThing = Walk<CSupportElement>(children, true, find);
    if (hasThing == Found::kStopped) return 0;
    if (hasModel == Found::kYes && hasThing == Found::kYes) return 1;
  }
  return AskElements(children, descend);
}

}  // namespace

int CSupportElement::IsItemForModel(const char* model, const char* item) {
  return BlockQuery(
      this, model, [&](CSupportElement* c) { return c->MatchDepFlag(item); },
      [&](CSupportElement* c) { return c->IsItemForModel(model, item); });
}

int CSupportElement::GetItemValue(const char* model, const char* element, const char* attribute, char* buffer,
                                  size_t size) {
  return BlockQuery(
      this, model, [&](CSupportElement* c) { return c->GetChildValue(element, attribute, buffer, size); },
      [&](CSupportElement* c) { return c->GetItemValue(model, element, attribute, buffer, size); });
}

int CSupportElement::MatchModel(const char* model) {
  if (Named(this, "models")) return AskElements(m_children, [&](CSupportElement* c) { return c->MatchModel(model); });
  if (Named(this, "modelitem")) return AskLeaves(m_children, [&](CSupportLeaf* l) { return l->MatchName(model); });
  return 0;
}

int CSupportElement::MatchDepFlag(const char* item) {
  if (Named(this, "depflags")) return AskElements(m_children, [&](CSupportElement* c) { return c->MatchDepFlag(item); });
  if (Named(this, "depflagitem")) return AskLeaves(m_children, [&](CSupportLeaf* l) { return l->MatchName(item); });
  return 0;
}

int CSupportElement::GetChildValue(const char* element, const char* attribute, char* buffer, size_t size) {
  if (!element || !attribute) return 0;
  if (Named(this, element))
    return AskElements(m_children,
                       [&](CSupportElement* c) { return c->GetChildValue(element, attribute, buffer, size); });
  if (Named(this, attribute)) return AskLeaves(m_children, [&](CSupportLeaf* l) { return l->GetName(buffer, size); });
  return 0;
}

namespace {

// The root asks every element child; the document gives it only its top element.
template <class Ask>
int AskAll(CItemList* children, Ask ask) {
  if (!children) return 0;
  const LONG count = children->GetCount();
  for (LONG i = 0; i < count; ++i) {
    auto* child = static_cast<IXscNode*>(children->GetAt(i));
    if (child && !child->IsLeaf() && ask(static_cast<CSupportElement*>(child))) return 1;
  }
  return 0;
}

}  // namespace

int CSupportRoot::IsItemForModel(const char* model, const char* item) {
  return AskAll(m_children, [&](CSupportElement* c) { return c->IsItemForModel(model, item); });
}

int CSupportRoot::GetItemValue(const char* model, const char* element, const char* attribute, char* buffer,
                               size_t size) {
  return AskAll(m_children, [&](CSupportElement* c) { return c->GetItemValue(model, element, attribute, buffer, size); });
}

int CSupportLeaf::MatchName(const char* text) {
  return text && Named(this, "name") && m_value && std::strcmp(m_value, text) == 0 ? 1 : 0;
}

int CSupportLeaf::GetName(char* buffer, size_t size) {
  if (!Named(this, "name") || !buffer || size == 0) return 0;
  const char* value = m_value ? m_value : "";
  const size_t length = strnlen(value, size - 1);
  std::memcpy(buffer, value, length);
  buffer[length] = 0;
  return 1;
}

IXscElement* pxcCreateSupportElement() {
  auto* element = new (std::nothrow) CSupportElement();
  if (element && !element->Children()) {
    delete element;
    element = nullptr;
  }
  if (!element) UTL_ERR("failed to create instance.\n");
  return element;
}

IXscLeaf* pxcCreateSupportLeaf() { return new (std::nothrow) CSupportLeaf(); }
