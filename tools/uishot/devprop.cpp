// The device sheet's About page, as the device sheet's context files it.
#include "tools/uishot/uishot.h"
#include "ui/devprop/devprop.h"

namespace {

HRESULT AboutPage(UishotSession& s, PROPSHEETPAGEW* page) {
  page->dwFlags = PSP_USETITLE;
  page->hInstance = s.panel;
  page->pszTemplate = MAKEINTRESOURCEW(ABT_PAGE);
  page->pszTitle = u"About";
  page->pfnDlgProc = abtPageProc;
  page->lParam = reinterpret_cast<LPARAM>(s.context);
  return S_OK;
}

}  // namespace

UISHOT_PAGE(ABT_PAGE, "About (the device sheet's printer and driver files)", AboutPage);
