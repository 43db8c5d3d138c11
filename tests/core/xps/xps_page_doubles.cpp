// A FixedPage that draws each child at once, for tests that parse pages
// without the job layer.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/pdi/pdistroke.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_elementtypes.h"
#include "core/xps/page/xps_resdict.h"
#include "tests/core/pdi/device_doubles.h"
#include "tests/core/xps/xps_page_doubles.h"

// ---- a fixed page that draws its children at once ----
int32_t XPSFixedPageStart(XPSParser* p, XPSElementRecord* r, const char** a) {
  int32_t rc = XPSParseAttributes(p, r, a, 0x7F);
  // The dictionary level is pushed only once the attributes have parsed; a parse error goes back
  // unchanged with no level added.
  return rc != 0 ? rc : XPSRMIncrementDictionaryStack(p);
}
// Draws the child as soon as it is added, with the job's current graphics state. An object that is
// null, of another resource kind or without a draw function is released here and refused as bad
// data.
int32_t XPSFixedPageAddChild(XPSParser* p, XPSElementRecord*, CoreRefObject* o) {
  auto* d = reinterpret_cast<XPSDrawable*>(o);
  if (!d || d->resource.kind != XPS_RESOURCE_DRAWABLE || !d->draw) {
    XPSRelease(o);
    return XPS_E_DATA_VALUE;
  }
  const int32_t r = d->draw(d, p->job, p->job->pdiState);
  // The raw answer is noted before it is translated, so a test can tell a draw that answered 1
  // from one that answered 0; the parser sees 0 for both.
  XPSTestPageDoubles().pageDraws.push_back(r);
  return r == 1 ? 0 : r;
}
int32_t XPSFixedPageEnd(XPSParser* p, XPSElementRecord* r, int32_t status) {
  // Counterpart of the push in XPSFixedPageStart, skipped when the parser holds no dictionary
  // stack.
  if (p->dictionaryStack) XPSRMDecrementDictionaryStack(p);
  XPSParserFreeAttributes(p, r);
  return status;
}
int32_t XPSDocumentReferenceEnd(XPSParser* p, XPSElementRecord* r, int32_t s) {
  XPSParserFreeAttributes(p, r);
  return s;
}
int32_t XPSPageContentEnd(XPSParser* p, XPSElementRecord* r, int32_t s) {
  XPSParserFreeAttributes(p, r);
  return s;
}
int32_t XPSParseBox(XPSParser*, const char*, void* f) {
  // Ignores the text and yields an all-zero rectangle, so f must have room for a whole
  // XPSRectValue.
  memset(f, 0, sizeof(XPSRectValue));
  return 0;
}
