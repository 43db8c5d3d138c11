#include "platform/msxml/namespacemanager.h"


#include "platform/msxml/staticfactory.h"
#include "platform/unknown_impl.h"

namespace {

class NamespaceManager final : public KeshUnknown<IMXNamespaceManager> {
 public:
  HRESULT pushNodeContext(IXMLDOMNode*, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT popContext() override { return E_NOTIMPL; }
  HRESULT getPrefix(const WCHAR*, long, WCHAR*, int*) override { return E_NOTIMPL; }
  HRESULT getURI(const WCHAR*, IXMLDOMNode*, WCHAR*, int*) override { return E_NOTIMPL; }
  long Depth() const { return 0; }
};

}  // namespace

HRESULT KeshRegisterNamespaceManager() { return KeshRegisterStaticClass<NamespaceManager>(CLSID_MXNamespaceManager60); }

long KeshNamespaceManagerDepth(IMXNamespaceManager* manager) {
  auto* m = dynamic_cast<NamespaceManager*>(manager);
  return m ? m->Depth() : -1;
}
