// The Color page.
#include "ui/docprop/dpu_color.h"

#include "platform/memory.h"
#include "platform/propsheetui.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/docprop/dpu_common.h"
#include "ui/docprop/dpu_page.h"
#include "ui/supplyview/svu.h"

namespace {

enum : int {
  kHelp = 9, kModeLabel = 1602, kMode = 1603, kSeparation = 1953, kBlack = 1954, kCyan = 1955, kMagenta = 1956,
  kYellow = 1957, kAdvanced = 1236, kPreview = 1100, kLogo = 1942, kSupplies = 1952,
};
constexpr DWORD kItemMode = 253, kItemCyan = 100, kItemBlack = 103;

bool Supported(DalContext* context, DWORD id) { return dalIsItemSupported(context, id) == S_OK; }
bool On(DalContext* context, DWORD id) {
  DWORD on = 0;
  return dalGetOnOffItem(context, id, &on) == S_OK && on;
}
bool NoSeparation(DalContext* context) {
  for (DWORD id = kItemCyan; id <= kItemBlack; ++id)
    if (On(context, id)) return false;
  return true;
}

void Changed(ColorPageData* data, HWND page) {
  SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
  dpuColorPageRefresh(data, page);
}

INT_PTR OnCommand(ColorPageData* data, HWND page, WPARAM wParam) {
  DalContext* context = data->context;
  const int id = LOWORD(wParam);
  switch (id) {
    case kHelp:
      dpuShowHelpTopic(context, u"IDH_DPRINT_QLT.htm");
      return 0;
    case kAdvanced:
      if (dpuOpenDialog(page, DPU_COLORADV_DIALOG, dpuColorAdvDlgProc, data->advanced) == 1) Changed(data, page);
      return 0;
    case kMode:
      if (HIWORD(wParam) == CBN_SELENDOK && ctuApplyComboBox(GetDlgItem(page, kMode), TRUE) == 1) Changed(data, page);
      return 0;
    case kCyan:
    case kMagenta:
    case kYellow:
    case kBlack:
      // One of the four separations always stays: black after the last
      // colour, cyan after black.
      ctuApplyCheckBox(GetDlgItem(page, id));
      if (NoSeparation(context)) {
        const bool black = id != kBlack;
        dalSetItemOn(context, black ? kItemBlack : kItemCyan);
        CheckDlgButton(page, black ? kBlack : kCyan, BST_CHECKED);
      }
      Changed(data, page);
      return 0;
    case kSupplies:
      // The view answers 0 after Esc or its close box.
      if (data->supply && svuShowSupplyView(data->supply, page) == 0) Changed(data, page);
      return 0;
    default:
      return 1;
  }
}

BOOL OnInitDialog(HWND page, LPARAM lParam) {
  auto* data = dpuStartPage<ColorPageData>(page, lParam, COLORPAGE_SIGNATURE);
  if (!data) return FALSE;
  DalContext* context = data->context;
  lvuCreate(context, 0, &data->layout);
  if (svuCreate(context, &data->supply) != S_OK) data->supply = nullptr;
  dpuColorPageInitControls(data, page);
  dpuColorPageRefresh(data, page);
  return TRUE;
}

void OnDestroy(ColorPageData* data, HWND page) {
  EnumChildWindows(page, ctuUnbindControlProc, 0);
  if (data->advanced) {
    data->advanced->signature = 0;
    GlobalFree(data->advanced);
  }
  if (data->supply) svuDestroy(data->supply);
  if (data->layout) lvuDestroy(data->layout);
  GlobalFree(data);
  SetWindowLongPtrW(page, DWLP_USER, 0);
}

}  // namespace

void dpuColorPageInitControls(ColorPageData* data, HWND page) {
  DalContext* context = data->context;
  EnumChildWindows(page, ctuLoadControlTextProc, 0);
  data->advanced = static_cast<ColorAdvancedParam*>(GlobalAlloc(GPTR, sizeof(ColorAdvancedParam)));
  if (data->advanced) {
    data->advanced->signature = COLORADV_SIGNATURE;
    data->advanced->context = context;
  }
  const DWORD kind = dpuPdlKind(context);
  if (Supported(context, kItemMode) && ctuBindComboBox(GetDlgItem(page, kMode), context, kItemMode, nullptr) == 1) {
    dpuReveal(page, kMode, true);
    ctuBindStaticText(GetDlgItem(page, kModeLabel), GetDlgItem(page, kMode), context, kItemMode, kind == 20);
  }
  const bool separation = dpuPassesCapability(context, 163);
  if (separation) {
    const int boxes[4] = {kCyan, kMagenta, kYellow, kBlack};
    for (int i = 0; i < 4; ++i) ctuBindCheckBox(GetDlgItem(page, boxes[i]), context, kItemCyan + DWORD(i), 1);
  }
  for (int id : {kSeparation, kCyan, kMagenta, kYellow, kBlack}) dpuReveal(page, id, separation);
  bool advanced = false;
  for (DWORD id : {202u, 224u, 254u, 259u, 262u, 29u, 30u}) advanced = advanced || Supported(context, id);
  if (advanced) dpuReveal(page, kAdvanced, true);
  dpuReveal(page, kSupplies, dpuPassesCapability(context, 162));
  dpuShowHelpButton(context, page, kHelp);
}

void dpuColorPageRefresh(ColorPageData* data, HWND page) {
  DalContext* context = data->context;
  const WORD mode = dpuOption(context, kItemMode);
  if (mode == 122 || mode == 364) {
    if (dpuPassesCapability(context, 163))
      for (int id = kSeparation; id <= kYellow; ++id) EnableWindow(GetDlgItem(page, id), TRUE);
    EnableWindow(GetDlgItem(page, kAdvanced), TRUE);
  } else {
    for (int id = kSeparation; id <= kYellow; ++id) EnableWindow(GetDlgItem(page, id), FALSE);
    EnableWindow(GetDlgItem(page, kAdvanced), FALSE);
    if (Supported(context, 58)) dalSetLongItem(context, 58, 0);  // the watermark turns black
  }
  EnumChildWindows(page, ctuSyncControlProc, 0);
  // After the sync, which would select the current option again.
  if (dpuPdlKind(context) == 20) {
    if (dpuOption(context, 114) == 18) {
      SendDlgItemMessageW(page, kMode, CB_SETCURSEL, 0, 0);
      EnableWindow(GetDlgItem(page, kMode), FALSE);
    } else {
      EnableWindow(GetDlgItem(page, kMode), TRUE);
    }
  }
  if (data->layout) {
    lvuUpdate(data->layout);
    lvuDrawPreview(data->layout, GetDlgItem(page, kPreview));
  }
}

INT_PTR dpuColorPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* data = dpuPageData<ColorPageData>(page, COLORPAGE_SIGNATURE);
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(page, lParam);
    case WM_COMMAND:
      return data ? OnCommand(data, page, wParam) : 1;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!data || !header) return 0;
      if (header->code == PSN_SETACTIVE) {
        EnumChildWindows(page, ctuSyncControlProc, 0);
        dpuColorPageRefresh(data, page);
      } else if (header->code == PSN_APPLY) {
        EnumChildWindows(page, ctuSaveSelectionProc, 0);
        dpuReportApply(data->context);
      } else if (header->code == PSN_RESET) {
        EnumChildWindows(page, ctuRestoreSelectionProc, 0);
      }
      return 0;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item && item->CtlID == UINT(kMode)) ctuOnDrawItem(item->hwndItem, item);
      return TRUE;
    }
    case WM_PAINT:
      if (data) dpuPaintPage(page, data->context, data->layout, kLogo);
      return FALSE;
    case WM_DESTROY:
      if (data) OnDestroy(data, page);
      return FALSE;
    default:
      return FALSE;
  }
}
