// The margin dialog (ui/docprop), over the Finishing page. The page's button
// shows only for printers whose settings hold the shifts or the binding
// margin (not the shipped item table), so the dialog is opened by a call.
#include "tools/uishot/uishot.h"
#include "ui/docprop/dpu_finishing.h"
#include "ui/docprop/dpu_margin.h"

namespace {

void OpenMargin(UishotSession& session, HWND owner) {
  MarginParam param{};
  param.signature = MARGIN_SIGNATURE;
  param.context = session.context;
  DialogBoxParamW(session.panel, MAKEINTRESOURCEW(DPU_MARGIN_DIALOG), owner, dpuMarginDlgProc,
                  reinterpret_cast<LPARAM>(&param));
}

}  // namespace

UISHOT_DIALOG_CALL(DPU_MARGIN_DIALOG, "Image position and binding margin", DPU_FINISHING_PAGE, OpenMargin);
