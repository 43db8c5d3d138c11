// The views of a document page: the layout preview and the supply view.
#include "ui/docprop/dpu_views.h"

#include "ui/ctrltool/ctu_bmp.h"
#include "ui/layoutview/lvu.h"
#include "ui/supplyview/svu.h"

// Creates, paints and frees the layout preview and supply view of a page; either handle may be
// null, and the functions then simply leave that view out.
void dpuPaintPage(HWND page, DalContext* context, LayoutViewHandle* layout, int logo) {
  PAINTSTRUCT paint{};
  BeginPaint(page, &paint);
  EndPaint(page, &paint);
  if (dpuPdlKind(context) != 20) ctuPaintLogo(page, context, logo, CTU_LOGO_IMAGE, CTU_LOGO_MASK);
  if (layout) lvuDrawPreview(layout, GetDlgItem(page, 1100));
}

void dpuRedrawPreview(HWND page, LayoutViewHandle* layout) {
  if (!layout) return;
  lvuUpdate(layout);
  lvuDrawPreview(layout, GetDlgItem(page, 1100));
}

bool dpuShowSupplies(SupplyViewHandle* supply, HWND page) { return supply && svuShowSupplyView(supply, page) == 0; }

void dpuCreatePageViews(DalContext* context, LayoutViewHandle** layout, SupplyViewHandle** supply) {
  // A failure must end in a null handle, since painting and freeing take null as the sign of a
  // missing view.
  if (lvuCreate(context, 0, layout) != S_OK) *layout = nullptr;
  if (svuCreate(context, supply) != S_OK) *supply = nullptr;
}

void dpuDestroyPageViews(LayoutViewHandle* layout, SupplyViewHandle* supply) {
  if (supply) svuDestroy(supply);
  if (layout) lvuDestroy(layout);
}
