// The Color page.
#include "ui/docprop/dpu_color.h"

#include "platform/memory.h"
#include "platform/propsheetui.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/docprop/dpu_views.h"
#include "ui/pages/dpu_common.h"
#include "ui/pages/dpu_page.h"

namespace {

// Runs the Color property page: it binds a mode list and four separation check boxes to driver
// items, applies what the user picks and greys what the chosen mode rules out. Messages enter
// through dpuColorPageProc, which hands them to the shared page procedure together with the
// handler table. Initialising binds the controls before the first refresh, because the refresh
// syncs the bound controls. Later edits go through Changed, which reports them and refreshes
// again.
enum : int {
  kHelp = 9, kModeLabel = 1602, kMode = 1603, kSeparation = 1953, kBlack = 1954, kCyan = 1955, kMagenta = 1956,
  kYellow = 1957, kAdvanced = 1236, kLogo = 1942, kSupplies = 1952,
};
// Items 100 to 103 stand for cyan, magenta, yellow and black in that order. NoSeparation and the
// binding loop count through them, so the array of boxes must keep the same order.
constexpr DWORD kItemMode = 253, kItemCyan = 100, kItemBlack = 103;

bool Supported(DalContext* context, DWORD id) { return dalIsItemSupported(context, id) == S_OK; }
bool NoSeparation(DalContext* context) {
  for (DWORD id = kItemCyan; id <= kItemBlack; ++id)
    if (dpuIsOn(context, id)) return false;
  return true;
}

void Changed(ColorPageData* data, HWND page) {
  dpuChanged(page);
  dpuColorPageRefresh(data, page);
}

}  // namespace

INT_PTR dpuColorPageOnCommand(ColorPageData* data, HWND page, WPARAM wParam) {
  DalContext* context = data->context;
  const int id = LOWORD(wParam);
  switch (id) {
    case kHelp:
      dpuShowHelpTopic(context, u"IDH_DPRINT_QLT.htm");
      return 0;
    case kAdvanced:
      // Only the 1 that OK returns counts as a change; 0 from Cancel and -1 from a dialog that did
      // not open leave the page as it is.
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
      // Tested after the click is applied, so it sees the new state. Clearing magenta when it was
      // the last one on finds items 100 to 103 all off, so item 103 is set on and box 1954 is
      // ticked to match.
      if (NoSeparation(context)) {
        const bool black = id != kBlack;
        dalSetItemOn(context, black ? kItemBlack : kItemCyan);
        CheckDlgButton(page, black ? kBlack : kCyan, BST_CHECKED);
      }
      Changed(data, page);
      return 0;
    case kSupplies:
      if (dpuShowSupplies(data->supply, page)) Changed(data, page);
      return 0;
    default:
      return 1;
  }
}

namespace {

BOOL OnInitDialog(HWND page, LPARAM lParam) {
  auto* data = dpuStartPage<ColorPageData>(page, lParam, COLORPAGE_SIGNATURE);
  if (!data) return FALSE;
  DalContext* context = data->context;
  dpuCreatePageViews(context, &data->layout, &data->supply);
  dpuColorPageInitControls(data, page);
  dpuColorPageRefresh(data, page);
  return TRUE;
}

}  // namespace

INT_PTR dpuColorPageOnNotify(ColorPageData* data, HWND page, const NMHDR* header) {
  if (header) dpuOnPageNotify(page, data->context, header, [&] { dpuColorPageRefresh(data, page); }, [] {});
  return 0;
}

namespace {

void OnDestroy(ColorPageData* data, HWND page) {
  // The advanced dialog's parameter was allocated by this page, so freeing it is passed in as the
  // page's own part of the teardown.
  dpuEndPage(page, data, [data] { dpuFreeParam(data->advanced); });
}

constexpr int kOwnerDrawn[] = {kMode};
constexpr DpuPageHandlers<ColorPageData> kHandlers{COLORPAGE_SIGNATURE, kLogo, kOwnerDrawn, OnInitDialog,
                                                   dpuColorPageOnCommand, dpuColorPageOnNotify, OnDestroy};

}  // namespace

void dpuColorPageInitControls(ColorPageData* data, HWND page) {
  DalContext* context = data->context;
  EnumChildWindows(page, ctuLoadControlTextProc, 0);
  data->advanced = dpuNewParam<ColorAdvancedParam>(context, COLORADV_SIGNATURE);
  const DWORD kind = dpuPdlKind(context);
  dpuBindList(page, context, kMode, kModeLabel, kItemMode, kItemMode, kind == 20);
  const bool separation = dpuPassesCapability(context, 163);
  if (separation) {
    const int boxes[4] = {kCyan, kMagenta, kYellow, kBlack};
    for (int i = 0; i < 4; ++i) ctuBindCheckBox(GetDlgItem(page, boxes[i]), context, kItemCyan + DWORD(i), 1);
  }
  for (int id : {kSeparation, kCyan, kMagenta, kYellow, kBlack}) dpuReveal(page, id, separation);
  bool advanced = false;
  // One supported item among those behind the advanced dialog is enough to show its button. Item
  // 340, the dialog's second choice for the intent list, does not count here. With none supported,
  // the button stays as the template has it.
  for (DWORD id : {202u, 224u, 254u, 259u, 262u, 29u, 30u}) advanced = advanced || Supported(context, id);
  if (advanced) dpuReveal(page, kAdvanced, true);
  dpuReveal(page, kSupplies, dpuPassesCapability(context, 162));
  dpuShowHelpButton(context, page, kHelp);
}

void dpuColorPageRefresh(ColorPageData* data, HWND page) {
  DalContext* context = data->context;
  const WORD mode = dpuOption(context, kItemMode);
  // Modes 122 and 364 are the ones that leave separation and the advanced options usable. The
  // loops rely on the control ids 1953 to 1957, kSeparation to kYellow, being consecutive.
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
    // While item 114 holds option 18, the mode list shows its first entry and is disabled.
    // CB_SETCURSEL sends no selection notification to the page, so item 253 is not written by
    // this.
    if (dpuOption(context, 114) == 18) {
      SendDlgItemMessageW(page, kMode, CB_SETCURSEL, 0, 0);
      EnableWindow(GetDlgItem(page, kMode), FALSE);
    } else {
      EnableWindow(GetDlgItem(page, kMode), TRUE);
    }
  }
  dpuRedrawPreview(page, data->layout);
}

INT_PTR dpuColorPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  return dpuPageProc(kHandlers, page, message, wParam, lParam);
}
