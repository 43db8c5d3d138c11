// The margin dialog (template 112): reads items 46, 47 and 49 at opening,
// lets the up-down controls move the read-only fields, writes the three
// values corrected into their limits at OK only.
#include <cstdio>

#include "driver/utl.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/text.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/docprop/dpu_margin.h"
#include "ui/pages/dpu_common.h"
#include "ui/pages/dpu_page.h"

#define UTL_MODULE "dpu_dlgm"

namespace {

enum : int {
  kOk = 1,
  kCancel = 2,
  kHelp = 9,
  kBindingGroup = 1230,
  kBindingLabel = 1736,
  kHorizontalSpin = 1924,
  kVerticalSpin = 1925,
  kBindingSpin = 1926,
  kPositionFrame = 1939,
  kBindingFrame = 1940,
  kClientOrigin = 1945,
};
constexpr DWORD kItemHorizontal = 46, kItemVertical = 47, kItemBinding = 49;
constexpr DWORD kItemDuplex = 249, kItemOrientation = 301;
constexpr WORD kOneSided = 111, kPortrait = 231;
constexpr int kCaptionChars = 64;
constexpr char16_t kHelpTopic[] = u"IDH_DPOSITION.htm";

MarginParam* ParamOf(HWND dialog) { return dpuDialogParam<MarginParam>(dialog); }

// An item that cannot be read counts as 0, so its field opens showing no shift or margin.
WORD ReadShort(DalContext* context, DWORD id) {
  WORD value = 0;
  if (dalGetShortItem(context, id, &value) != S_OK) return 0;
  return value;
}

void SetNumber(HWND dialog, int id, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  SetDlgItemTextW(dialog, id, KeshWideFromUtf8(text).c_str());
}

}  // namespace

void dpuMarginOnInitDialog(MarginParam* p, HWND dialog) {
  HINSTANCE module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  WCHAR caption[kCaptionChars] = {};
  if (LoadStringW(module, DPU_MARGIN_DIALOG, caption, kCaptionChars) > 0) SetWindowTextW(dialog, caption);
  EnumChildWindows(dialog, ctuLoadControlTextProc, 0);

  // Items hold an unsigned WORD; the cast brings the sign back, so 0xFFCE is shown as -50, that is
  // 5.0 mm the other way.
  p->horizontal = int16_t(ReadShort(p->context, kItemHorizontal));
  p->vertical = int16_t(ReadShort(p->context, kItemVertical));
  p->binding = ReadShort(p->context, kItemBinding);
  for (int id : {DPU_MARGIN_HORIZONTAL, DPU_MARGIN_VERTICAL, DPU_MARGIN_BINDING})
    SendDlgItemMessageW(dialog, id, EM_SETREADONLY, TRUE, 0);
  // The stored values are not clamped here: a stored 700 is displayed as 700 and becomes 500 only
  // when OK reads the field back.
  dpuMarginSetLimits(p);
  SetNumber(dialog, DPU_MARGIN_HORIZONTAL, p->horizontal);
  SetNumber(dialog, DPU_MARGIN_VERTICAL, p->vertical);
  SetNumber(dialog, DPU_MARGIN_BINDING, p->binding);

  const int binding[] = {kBindingLabel, DPU_MARGIN_BINDING, kBindingGroup, kBindingSpin};
  WORD duplex = 0;
  // Three outcomes for the binding controls: without item 249 they are withdrawn; with a readable
  // option they are shown, but enabled only when printing is not one-sided; if the option cannot
  // be read they stay as the template made them and the up-down control gets no range.
  if (dalIsItemSupported(p->context, kItemDuplex) != S_OK) {
    for (int id : binding) dpuReveal(dialog, id, false);
  } else if (dalGetOptionItem(p->context, kItemDuplex, &duplex) == S_OK) {
    for (int id : binding) {
      EnableWindow(GetDlgItem(dialog, id), duplex != kOneSided);
      ShowWindow(GetDlgItem(dialog, id), SW_SHOW);
    }
    SendDlgItemMessageW(dialog, kBindingSpin, UDM_SETRANGE, 0, MAKELONG(WORD(p->bindingMax), WORD(p->bindingMin)));
  }

  dpuReveal(dialog, DPU_MARGIN_HORIZONTAL, true);
  // UDM_SETRANGE takes the upper limit in the low word and the lower one in the high word, both as
  // signed 16-bit numbers. The WORD cast keeps the bits of a negative limit: -500 travels as
  // 0xFE0C.
  SendDlgItemMessageW(dialog, kHorizontalSpin, UDM_SETRANGE, 0,
                      MAKELONG(WORD(p->horizontalMax), WORD(p->horizontalMin)));
  dpuReveal(dialog, DPU_MARGIN_VERTICAL, true);
  SendDlgItemMessageW(dialog, kVerticalSpin, UDM_SETRANGE, 0, MAKELONG(WORD(p->verticalMax), WORD(p->verticalMin)));
  dpuShowHelpButton(p->context, dialog, kHelp);
}

// Returns 0 for the identifiers it knows and 1 for others. Only the OK branch writes to the
// settings, so Cancel needs no undoing.
INT_PTR dpuMarginOnCommand(MarginParam* p, HWND dialog, WPARAM wParam) {
  switch (LOWORD(wParam)) {
    case kOk:
      dpuMarginReadValues(p, dialog);
      dalSetShortItem(p->context, kItemHorizontal, WORD(p->horizontal));
      dalSetShortItem(p->context, kItemVertical, WORD(p->vertical));
      // Written even while the binding field is disabled or hidden: the field was filled at
      // opening, so the stored margin goes back unchanged unless it was outside its limits.
      dalSetShortItem(p->context, kItemBinding, p->binding);
      EndDialog(dialog, 1);
      return 0;
    case kCancel:
      EndDialog(dialog, 0);
      return 0;
    case kHelp:
      dpuShowHelpTopic(p->context, kHelpTopic);
      return 0;
    // Changes in the fields need no action, because OK reads all three at once.
    case DPU_MARGIN_HORIZONTAL:
    case DPU_MARGIN_VERTICAL:
    case DPU_MARGIN_BINDING:
    case kHorizontalSpin:
    case kVerticalSpin:
    case kBindingSpin:
      return 0;
    default:
      return 1;
  }
}

namespace {

// Both rectangles arrive in screen coordinates; subtracting the corner of the kClientOrigin
// control makes them relative to it. A frame at (340, 260) with that control at (300, 200) gives
// (40, 60).
RECT FrameInClient(HWND dialog, int frame) {
  RECT area{}, origin{};
  GetWindowRect(GetDlgItem(dialog, frame), &area);
  GetWindowRect(GetDlgItem(dialog, kClientOrigin), &origin);
  return RECT{area.left - origin.left, area.top - origin.top, area.right - origin.left, area.bottom - origin.top};
}

}  // namespace

void dpuMarginOnPaint(MarginParam* p, HWND dialog) {
  WORD orientation = 0;
  // Leaving before BeginPaint keeps the update region pending; the FALSE returned by the dialog
  // procedure then lets the default WM_PAINT handling validate it.
  if (dalGetOptionItem(p->context, kItemOrientation, &orientation) != S_OK) return;
  const bool portrait = orientation == kPortrait;
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(dialog, &paint);
  const RECT position = FrameInClient(dialog, kPositionFrame);
  // Each picture is chosen from a pair of bitmap numbers by orientation; any option other than
  // kPortrait takes the second pair.
  ctuAttachBitmap(p->context, dc, portrait ? 1912 : 1910, portrait ? 1913 : 1911, &position, 0, FALSE);
  const RECT binding = FrameInClient(dialog, kBindingFrame);
  ctuAttachBitmap(p->context, dc, portrait ? 1916 : 1914, portrait ? 1917 : 1915, &binding, 0, FALSE);
  EndPaint(dialog, &paint);
}

INT_PTR dpuMarginDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* p = dpuStartDialog<MarginParam>(dialog, lParam);
      if (!p) {
        UTL_ERR("UI: OnInitDialog failed at page margin");
        return FALSE;
      }
      dpuMarginOnInitDialog(p, dialog);
      return TRUE;
    }
    case WM_COMMAND:
      // ParamOf is tested for each message because a dialog can receive messages before
      // WM_INITDIALOG has attached the record.
      if (MarginParam* p = ParamOf(dialog)) return dpuMarginOnCommand(p, dialog, wParam);
      return FALSE;
    case WM_PAINT:
      if (MarginParam* p = ParamOf(dialog)) dpuMarginOnPaint(p, dialog);
      return FALSE;
    default:
      return FALSE;
  }
}
