// The details dialog (template 113).
#include "driver/utl.h"
#include "platform/module.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/docprop/dpu_paper.h"
#include "ui/pages/dpu_common.h"
#include "ui/pages/dpu_page.h"

// Runs the modal details dialog. Its two check boxes keep their state in the parameter record and
// reach the settings only at OK, while its two lists are bound to their items and applied as soon
// as a choice is confirmed. Cancel therefore has only the lists to restore. Opening fills the
// record from the settings and shows the controls whose items are supported; destroying the dialog
// unbinds them.
#define UTL_MODULE "dpu_dlgd"

namespace {

enum : int { kOk = 1, kCancel = 2, kHelp = 9, kIntelligent = 1220, kTextBlack = 1223, kGraphicsLabel = 1225,
             kGraphics = 1226, kRasterLabel = 1222, kRaster = 1237 };
constexpr WORD kTextBlackOff = 350, kTextBlackOn = 351;

bool Supported(DalContext* context, DWORD id) { return dalIsItemSupported(context, id) == S_OK; }
// Item 94 is offered only for these PDL kinds. Opening and OK both ask this, so the item is not
// written when its box was hidden.
bool IntelligentKind(DWORD kind) { return kind == 20 || kind == 30 || kind == 31; }
WORD OptionOr(DalContext* context, DWORD id, WORD fallback) {
  WORD value = 0;
  return dalGetOptionItem(context, id, &value) == S_OK ? value : fallback;
}
DetailsParam* ParamOf(HWND dialog) { return dpuDialogParam<DetailsParam>(dialog); }

// A list bound to its feature; the record keeps the option it opened with.
void BindList(DalContext* context, HWND dialog, DWORD item, int list, int label, WORD fallback, WORD* value) {
  // For an unsupported item the record gets the fallback and the list is hidden; the label keeps
  // the template's state.
  if (!Supported(context, item)) {
    *value = fallback;
    dpuReveal(dialog, list, false);
    return;
  }
  *value = OptionOr(context, item, fallback);
  // The record is already filled at this point, so a list that cannot be bound merely stays
  // unrevealed.
  if (ctuBindComboBox(GetDlgItem(dialog, list), context, item, nullptr) == 1) {
    dpuReveal(dialog, list, true);
    dpuReveal(dialog, label, true);
  }
}

}  // namespace

BOOL dpuDetailsOnInitDialog(DetailsParam* p, HWND dialog) {
  HINSTANCE module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  WCHAR caption[64] = {};
  if (LoadStringW(module, DPU_DETAILS_DIALOG, caption, 64) > 0) SetWindowTextW(dialog, caption);
  EnumChildWindows(dialog, ctuLoadControlTextProc, 0);
  DalContext* context = p->context;
  const DWORD kind = dpuPdlKind(context);
  if (Supported(context, 94) && IntelligentKind(kind)) {
    DWORD on = 0;
    // A failed read counts as off.
    if (dalGetOnOffItem(context, 94, &on) != S_OK) on = 0;
    p->intelligent = on ? 1 : 0;
    CheckDlgButton(dialog, kIntelligent, p->intelligent ? BST_CHECKED : BST_UNCHECKED);
    dpuReveal(dialog, kIntelligent, true);
  } else {
    p->intelligent = 0;
    dpuReveal(dialog, kIntelligent, false);
  }
  if (Supported(context, 226)) {
    p->textAsBlack = OptionOr(context, 226, kTextBlackOff);
    CheckDlgButton(dialog, kTextBlack, p->textAsBlack == kTextBlackOn ? BST_CHECKED : BST_UNCHECKED);
    dpuReveal(dialog, kTextBlack, true);
  } else {
    p->textAsBlack = kTextBlackOff;
    dpuReveal(dialog, kTextBlack, false);
  }
  // 346 and 442 are the options put into the record when the item is unsupported or cannot be
  // read.
  BindList(context, dialog, 201, kGraphics, kGraphicsLabel, 346, &p->graphicsMode);
  BindList(context, dialog, 227, kRaster, kRasterLabel, 442, &p->raster);
  dpuShowHelpButton(context, dialog, kHelp);
  return TRUE;
}

INT_PTR dpuDetailsOnCommand(DetailsParam* p, HWND dialog, WPARAM wParam) {
  DalContext* context = p->context;
  switch (LOWORD(wParam)) {
    case kOk:
      // Support is tested again because for an unsupported item the record holds only the
      // fallback, which must not be written.
      if (Supported(context, 226)) dalSetOptionItem(context, 226, p->textAsBlack);
      if (Supported(context, 94) && IntelligentKind(dpuPdlKind(context))) {
        if (p->intelligent)
          dalSetItemOn(context, 94);
        else
          dalSetItemOff(context, 94);
      }
      EndDialog(dialog, 1);
      return 0;
    case kCancel:
      // The check boxes need no undo: their changes went only into the record, which the next
      // opening fills again from the settings.
      EnumChildWindows(dialog, ctuRestoreSelectionProc, 0);
      EndDialog(dialog, 0);
      return 0;
    case kHelp:
      dpuShowHelpTopic(context, u"IDH_DDETAILS.htm");
      return 0;
    case kIntelligent:
      p->intelligent = IsDlgButtonChecked(dialog, kIntelligent) == BST_CHECKED ? 1 : 0;
      return 0;
    case kTextBlack:
      p->textAsBlack = IsDlgButtonChecked(dialog, kTextBlack) == BST_CHECKED ? kTextBlackOn : kTextBlackOff;
      return 0;
    case kGraphics:
    case kRaster:
      // Nothing happens until the choice is confirmed, and the parent is told of a change only
      // when applying it returns 1.
      if (HIWORD(wParam) == CBN_SELENDOK && ctuApplyComboBox(GetDlgItem(dialog, LOWORD(wParam)), TRUE) == 1)
        SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
      return 0;
    default:
      return 1;
  }
}

INT_PTR dpuDetailsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* p = dpuStartDialog<DetailsParam>(dialog, lParam);
      if (!p) {
        UTL_ERR("UI: OnInitDialog failed at Details");
        return FALSE;
      }
      return dpuDetailsOnInitDialog(p, dialog);
    }
    case WM_COMMAND:
      if (DetailsParam* p = ParamOf(dialog)) return dpuDetailsOnCommand(p, dialog, wParam);
      return 1;
    case WM_DRAWITEM: {
      static constexpr int kDrawn[] = {kGraphics, kRaster};
      dpuDrawListItem(lParam, kDrawn);
      return TRUE;
    }
    case WM_DESTROY:
      // The child windows still exist while WM_DESTROY is handled, so the bindings can be taken
      // off here.
      EnumChildWindows(dialog, ctuUnbindControlProc, 0);
      return FALSE;
    default:
      return FALSE;
  }
}
