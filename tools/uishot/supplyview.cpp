// The supply view (dialog 3520), opened as the document pages open it. It
// reads the printer's port.txt, so the printer given to uishot needs one that
// names a running agent (README "uishot: looking at a page" shows how to start
// the fixture agent).
#include "platform/window.h"
#include "tools/uishot/uishot.h"
#include "ui/supplyview/svu.h"

namespace {

void OpenSupplyView(UishotSession& s, HWND owner) {
  // The view takes keshpanel's module from the page it is opened on.
  HWND page = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 0, 0, owner, nullptr, s.panel, nullptr);
  SupplyViewHandle* view = nullptr;
  if (SUCCEEDED(svuCreate(s.context, &view))) {
    svuShowSupplyView(view, page);
    svuDestroy(view);
  }
  DestroyWindow(page);
}

}  // namespace

UISHOT_DIALOG_CALL(SVU_DIALOG, "Supply Information (the printer's port.txt names the agent)", 0, OpenSupplyView);
