// Object-valued attributes; see xps_attrobj.h.
#include "core/xps/page/xps_attrobj.h"

#include "core/xps/markup/xps_markup.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_resdict.h"

int32_t XPSFindResourceOfKind(XPSParser* parser, const char* text, int32_t kind, XPSResource** out) {
  *out = nullptr;
  XPSResource* hit = nullptr;
  int32_t r = XPSRMFindResource(parser, text, &hit);
  if (r != 0) return r;
  if (!hit || hit->kind != kind) {
    // A brush given where a transform is wanted (or the like) would be read
    // as the wrong record.
    XPSErrorReport(XPSParserLog(parser), XPS_E_DATA_TYPE, "xps_resource", __LINE__,
                   "Resource reference \"%s\" names a resource of kind %d, not %d", text, hit ? hit->kind : -1,
                   kind);
    XPSRelease(hit);
    return XPS_E_DATA_TYPE;
  }
  *out = hit;
  return 0;
}

int32_t XPSReleaseAttributeObject(XPSParser*, void* field) {
  void** slot = static_cast<void**>(field);
  XPSRelease(*slot);
  *slot = nullptr;
  return 0;
}
