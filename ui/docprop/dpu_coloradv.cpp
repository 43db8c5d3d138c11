// The colour advanced options dialog (template 114).

#include "driver/utl.h"
#include "platform/module.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/docprop/dpu_color.h"
#include "ui/pages/dpu_common.h"
#include "ui/pages/dpu_page.h"

// Runs the modal dialog for the advanced colour options. Opening it binds lists to the supported
// items and shows them; a confirmed selection is applied at once, so Cancel has to restore the
// earlier ones. Black over print takes one of two paths: for PDL kind 20 it is a bound check box
// applied at every click, for other kinds its state waits in the parameter record until OK. The
// controls are unbound when the dialog is destroyed.
#define UTL_MODULE "dpu_dlgv"

namespace {

enum : int { kOk = 1, kCancel = 2, kHelp = 9, kBlackOverPrint = 1958, kMethodLabel = 1611, kMethod = 1612,
             kIntentLabel = 1613, kIntent = 1614 };
constexpr DWORD kItemBlackOverPrint = 262;
constexpr WORD kOff = 142, kOn = 143;

struct BoundList {
  int list;
  DWORD item;
  int label;
};
// Each row holds a list, its item and its label. IsList uses the same table to route commands and
// drawing, so a list added here is handled there too. The method and intent lists are bound
// separately.
constexpr BoundList kLists[] = {{1235, 202, 1234}, {1228, 224, 1227}, {1605, 254, 1604}, {1607, 259, 1606}};

bool Supported(DalContext* context, DWORD id) { return dalIsItemSupported(context, id) == S_OK; }
bool IsList(int id) {
  for (const BoundList& l : kLists)
    if (l.list == id) return true;
  return id == kMethod || id == kIntent;
}
ColorAdvancedParam* ParamOf(HWND dialog) { return dpuDialogParam<ColorAdvancedParam>(dialog); }
// A read that does not return S_OK gives the fallback, so callers get a usable option id either
// way.
WORD OptionOr(DalContext* context, DWORD id, WORD fallback) {
  WORD value = 0;
  return dalGetOptionItem(context, id, &value) == S_OK ? value : fallback;
}

}  // namespace

BOOL dpuColorAdvOnInitDialog(ColorAdvancedParam* p, HWND dialog) {
  HINSTANCE module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  WCHAR caption[64] = {};
  if (LoadStringW(module, DPU_COLORADV_DIALOG, caption, 64) > 0) SetWindowTextW(dialog, caption);
  EnumChildWindows(dialog, ctuLoadControlTextProc, 0);
  DalContext* context = p->context;
  const DWORD kind = dpuPdlKind(context);
  for (const BoundList& l : kLists) {
    // Only the list is hidden here. Its label is revealed together with a list that was bound, and
    // otherwise keeps the template's state.
    if (!Supported(context, l.item)) {
      dpuReveal(dialog, l.list, false);
      continue;
    }
    if (ctuBindComboBox(GetDlgItem(dialog, l.list), context, l.item, nullptr) == 1) {
      dpuReveal(dialog, l.list, true);
      dpuReveal(dialog, l.label, true);
    }
  }
  if (!Supported(context, kItemBlackOverPrint)) {
    if (kind != 20) p->blackOverPrint = kOff;
    dpuReveal(dialog, kBlackOverPrint, false);
  } else if (kind != 20) {
    p->blackOverPrint = OptionOr(context, kItemBlackOverPrint, kOff);
    CheckDlgButton(dialog, kBlackOverPrint, p->blackOverPrint == kOn ? BST_CHECKED : BST_UNCHECKED);
    dpuReveal(dialog, kBlackOverPrint, true);
  } else {
    const WORD option = OptionOr(context, kItemBlackOverPrint, kOff);
    WORD word = 0;
    dalGetWordItem(context, kItemBlackOverPrint, &word);
    // Works out which item value means ticked. If the option reads as on, it is the current word;
    // otherwise it is the other one of 0 and 1. Example: option 142 with word 1 gives 1 - 1 = 0,
    // so 0 stands for a ticked box.
    const DWORD checked = option == kOn ? word : 1u - word;
    if (ctuBindCheckBox(GetDlgItem(dialog, kBlackOverPrint), context, kItemBlackOverPrint, checked) == 1)
      dpuReveal(dialog, kBlackOverPrint, true);
  }
  if (Supported(context, 29) && ctuBindComboBox(GetDlgItem(dialog, kMethod), context, 29, nullptr) == 1) {
    dpuReveal(dialog, kMethod, true);
    dpuReveal(dialog, kMethodLabel, true);
  }
  // The intent list prefers item 30. If that item is unsupported or cannot be bound, the list is
  // tried with item 340, and then its label is bound as well.
  if (Supported(context, 30) && ctuBindComboBox(GetDlgItem(dialog, kIntent), context, 30, nullptr) == 1) {
    dpuReveal(dialog, kIntent, true);
    dpuReveal(dialog, kIntentLabel, true);
  } else if (ctuBindComboBox(GetDlgItem(dialog, kIntent), context, 340, nullptr) == 1) {
    dpuReveal(dialog, kIntent, true);
    dpuReveal(dialog, kIntentLabel, true);
    ctuBindStaticText(GetDlgItem(dialog, kIntentLabel), GetDlgItem(dialog, kIntent), context, 340, 0);
  }
  // Comes after all the binding, since the refresh ends by syncing the bound controls.
  if (kind == 20) dpuColorAdvRefresh(p, dialog);
  dpuShowHelpButton(context, dialog, kHelp);
  return TRUE;
}

INT_PTR dpuColorAdvOnCommand(ColorAdvancedParam* p, HWND dialog, WPARAM wParam) {
  DalContext* context = p->context;
  const int id = LOWORD(wParam);
  const DWORD kind = dpuPdlKind(context);
  if (IsList(id)) {
    // CBN_SELENDOK marks a confirmed choice; other notifications of the list reach the return
    // without touching the settings.
    if (HIWORD(wParam) == CBN_SELENDOK && ctuApplyComboBox(GetDlgItem(dialog, id), TRUE) == 1) {
      SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
      if (kind == 20) dpuColorAdvRefresh(p, dialog);
    }
    return 0;
  }
  switch (id) {
    case kOk:
      // For the other kinds this is the only place where the box reaches the settings, so Cancel
      // has nothing to undo for it.
      if (kind != 20 && Supported(context, kItemBlackOverPrint))
        dalSetOptionItem(context, kItemBlackOverPrint, p->blackOverPrint);
      EndDialog(dialog, 1);
      return 0;
    case kCancel:
      // The lists were applied as they changed, so they are restored here, while their controls
      // still exist.
      EnumChildWindows(dialog, ctuRestoreSelectionProc, 0);
      EndDialog(dialog, 0);
      return 0;
    case kHelp:
      dpuShowHelpTopic(context, u"IDH_DCOLOR_ADVANCED.htm");
      return 0;
    case kBlackOverPrint:
      if (kind == 20) {
        ctuApplyCheckBox(GetDlgItem(dialog, kBlackOverPrint));
        SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
        dpuColorAdvRefresh(p, dialog);
      } else {
        p->blackOverPrint = IsDlgButtonChecked(dialog, kBlackOverPrint) == BST_CHECKED ? kOn : kOff;
      }
      return 0;
    default:
      return 1;
  }
}

// Runs again after each applied change for kind 20, because a new choice can alter which options
// are constrained.
void dpuColorAdvRefresh(ColorAdvancedParam* p, HWND dialog) {
  DalContext* context = p->context;
  if (Supported(context, kItemBlackOverPrint)) {
    EnableWindow(GetDlgItem(dialog, kBlackOverPrint), dpuCountConstrainedOptions(context, kItemBlackOverPrint) == 0);
  }
  EnumChildWindows(dialog, ctuSyncControlProc, 0);
}

INT_PTR dpuColorAdvDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* p = dpuStartDialog<ColorAdvancedParam>(dialog, lParam);
      if (!p) {
        UTL_ERR("UI: OnInitDialog failed at Color Advanced");
        return FALSE;
      }
      return dpuColorAdvOnInitDialog(p, dialog);
    }
    case WM_COMMAND:
      if (ColorAdvancedParam* p = ParamOf(dialog)) return dpuColorAdvOnCommand(p, dialog, wParam);
      return 1;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item && IsList(int(item->CtlID))) ctuOnDrawItem(item->hwndItem, item);
      return TRUE;
    }
    case WM_DESTROY:
      // WM_DESTROY reaches the dialog before its child windows are destroyed, so they can still be
      // enumerated and unbound.
      EnumChildWindows(dialog, ctuUnbindControlProc, 0);
      return FALSE;
    default:
      return FALSE;
  }
}
