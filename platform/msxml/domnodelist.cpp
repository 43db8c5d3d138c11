#include <new>
#include <utility>

#include "platform/msxml/domselect.h"
#include "platform/unknown_impl.h"

namespace {

class NodeList final : public KeshUnknown<IXMLDOMNodeList> {
 public:
  explicit NodeList(std::vector<IXMLDOMNode*>&& nodes) : nodes_(std::move(nodes)) {}
  ~NodeList() override {
    for (IXMLDOMNode* n : nodes_) n->Release();
  }
  HRESULT get_item(long index, IXMLDOMNode** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index < 0 || size_t(index) >= nodes_.size()) return S_FALSE;
    *item = nodes_[size_t(index)];
    (*item)->AddRef();
    return S_OK;
  }
  HRESULT get_length(long* length) override {
    if (!length) return E_POINTER;
    *length = long(nodes_.size());
    return S_OK;
  }

 private:
  std::vector<IXMLDOMNode*> nodes_;
};

}  // namespace

HRESULT KeshCreateNodeList(std::vector<IXMLDOMNode*>&& nodes, IXMLDOMNodeList** list) {
  if (!list) {
    for (IXMLDOMNode* n : nodes) n->Release();
    return E_POINTER;
  }
  *list = new (std::nothrow) NodeList(std::move(nodes));
  if (!*list) {
    for (IXMLDOMNode* n : nodes) n->Release();
    nodes.clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
