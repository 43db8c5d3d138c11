// The document property pages' dialogs (ui/docprop).
#include "tools/uishot/uishot.h"
#include "ui/docprop/dpu_color.h"
#include "ui/docprop/dpu_paper.h"
#include "ui/pages/dpu_custom.h"

namespace {

// The core helper of a uishot session has no option attributes, so the
// printer's custom-size limits are not readable; a DEVMODE that holds none
// gets 100 x 148 to 320 x 1200 mm, so that the picture shows a filled dialog.
void OpenCustomSize(UishotSession& session, HWND owner) {
  LONG minWidth = 0;
  DalValue limits{};
  limits.type = DAL_TYPE_CUSTOMSIZE;
  if (dalGetValueItemID(session.context, 306, &limits) != S_OK && dalGetLongItem(session.context, 76, &minWidth) == S_OK &&
      minWidth == 0) {
    dalSetLongItem(session.context, 76, 100000);
    dalSetLongItem(session.context, 75, 320000);
    dalSetLongItem(session.context, 74, 148000);
    dalSetLongItem(session.context, 73, 1200000);
  }
  CustomSizeParam param{};
  param.signature = CUSTOMSIZE_SIGNATURE;
  param.context = session.context;
  DialogBoxParamW(session.panel, MAKEINTRESOURCEW(DPU_CUSTOMSIZE_DIALOG), owner, dpuCustomSizeDlgProc,
                  reinterpret_cast<LPARAM>(&param));
}

}  // namespace

UISHOT_DIALOG_CALL(DPU_CUSTOMSIZE_DIALOG, "Custom paper size", 0, OpenCustomSize);

namespace {

// As the Color page's button opens it (the button is hidden when the printer
// supports none of the dialog's items).
void OpenColorAdvanced(UishotSession& session, HWND owner) {
  ColorAdvancedParam param{};
  param.signature = COLORADV_SIGNATURE;
  param.context = session.context;
  DialogBoxParamW(session.panel, MAKEINTRESOURCEW(DPU_COLORADV_DIALOG), owner, dpuColorAdvDlgProc,
                  reinterpret_cast<LPARAM>(&param));
}

void OpenDetails(UishotSession& session, HWND owner) {
  DetailsParam param{};
  param.signature = DETAILS_SIGNATURE;
  param.context = session.context;
  DialogBoxParamW(session.panel, MAKEINTRESOURCEW(DPU_DETAILS_DIALOG), owner, dpuDetailsDlgProc,
                  reinterpret_cast<LPARAM>(&param));
}

void OpenDifferentMedia(UishotSession& session, HWND owner) {
  BYTE work[DPU_UDM_WORK_BYTES] = {};
  UdmParam param{UDMPARAM_SIGNATURE, session.context, work};
  DialogBoxParamW(session.panel, MAKEINTRESOURCEW(DPU_UDM_DIALOG), owner, dpuUdmDlgProc,
                  reinterpret_cast<LPARAM>(&param));
}

}  // namespace

UISHOT_DIALOG_CALL(DPU_DETAILS_DIALOG, "Details", DPU_PAPER_PAGE, OpenDetails);
UISHOT_DIALOG_CALL(DPU_UDM_DIALOG, "Use different media", DPU_PAPER_PAGE, OpenDifferentMedia);
UISHOT_PAGE(DPU_PAPER_PAGE, "Paper/Quality", [](UishotSession& s, PROPSHEETPAGEW* p) {
  return UishotDocumentPage(s, p, DPU_PAPER_PAGE, dpuPaperPageProc); });
UISHOT_PAGE(DPU_COLOR_PAGE, "Color", [](UishotSession& s, PROPSHEETPAGEW* p) {
  return UishotDocumentPage(s, p, DPU_COLOR_PAGE, dpuColorPageProc); });
UISHOT_DIALOG_CALL(DPU_COLORADV_DIALOG, "Color advanced options", DPU_COLOR_PAGE, OpenColorAdvanced);
