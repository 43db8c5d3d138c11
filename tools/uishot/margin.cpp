// The margin dialog (ui/docprop), opened on its own: the Finishing page that
// opens it in the sheet is not registered yet.
#include "tools/uishot/uishot.h"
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

UISHOT_DIALOG_CALL(DPU_MARGIN_DIALOG, "Image position and binding margin", 0, OpenMargin);
