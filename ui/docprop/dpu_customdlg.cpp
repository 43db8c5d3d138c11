// The custom paper size dialog (template 111).
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/text.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/pages/dpu_common.h"
#include "ui/pages/dpu_custom.h"
#include "ui/pages/dpu_page.h"

namespace {

// Controls and resources of template 111.
enum : int {
  kOk = 1,
  kCancel = 2,
  kHelp = 9,
  kWidthPlain = 1701,
  kWidthEdit = 1702,
  kLengthPlain = 1703,
  kLengthEdit = 1704,
  kUnitMm = 1705,
  kUnitInch = 1706,
  kWidthLabel = 1709,
  kLengthLabel = 1710,
  kWidthSpin = 1927,
  kLengthSpin = 1928,
  kPictureFrame = 1941,
  kClientOrigin = 1946,
  kPicture = 1918,
  kPictureMask = 1919,
  kWidthRangeMm = 1948,
  kLengthRangeMm = 1949,
  kWidthRangeInch = 1950,
  kLengthRangeInch = 1951,
};
constexpr DWORD kItemLimits = 306, kItemSize = 307, kItemUnit = 64;
constexpr DWORD kItemMinWidth = 76, kItemMaxWidth = 75, kItemMinLength = 74, kItemMaxLength = 73;
constexpr int kCaptionChars = 256, kFieldBytes = 256;
// UDM_SETRANGE carries each end of the range as a signed 16-bit number. With a larger maximum the
// spin controls are hidden, and the range is not sent for a unit that exceeds it.
constexpr DWORD kSpinLimit = 32767;
constexpr char16_t kHelpTopic[] = u"IDH_DCUSTOM_SIZE.htm";

CustomSizeParam* ParamOf(HWND dialog) { return dpuDialogParam<CustomSizeParam>(dialog); }
HINSTANCE ModuleOf(HWND dialog) { return reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE)); }

// Initialising sets these fields to zero and fills them only when all four limits are present, so
// one non-zero field shows that limits were read.
bool LimitsRead(const CustomSizeParam* p) {
  return p->minWidthMm || p->maxWidthMm || p->minLengthMm || p->maxLengthMm;
}

// A range string's "%.Nf" conversions (and "%%") filled with `values`; any
// other conversion is copied as text, so a translated string cannot make the
// formatter read what was not passed.
std::string FormatRange(const std::string& format, double first, double second) {
  const double values[2] = {first, second};
  int used = 0;
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    // Six is printf's own default precision for a plain "%f". For "%.1f" the digits give 1, and j
    // stops on the 'f'.
    int precision = 6;
    if (j < format.size() && format[j] == '.') {
      precision = 0;
      for (++j; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j)
        precision = precision * 10 + (format[j] - '0');
      // The values passed in stay below 4.3 million, so seven digits, a point and nine decimals
      // fit easily into number.
      if (precision > 9) precision = 9;
    }
    if (j < format.size() && format[j] == 'f' && used < 2) {
      char number[64];
      std::snprintf(number, sizeof number, "%.*f", precision, values[used++]);
      out += number;
      // Continues from the 'f'; the loop's own step then moves past it.
      i = j;
      continue;
    }
    // Reached for an unknown conversion and for a third "%f". Only the percent sign is copied, and
    // the loop carries on with the next character, so "%s" comes out as "%s".
    out += '%';
  }
  return out;
}

// label = plain label string + formatted range, within DPU_LABEL_CHARS.
void MakeLabel(HINSTANCE module, int plainId, int rangeId, double low, double high, WCHAR* label) {
  // Starts empty, so that a missing plain string still leaves a terminated label to which the
  // range can be added.
  label[0] = 0;
  LoadStringW(module, UINT(plainId), label, DPU_LABEL_CHARS);
  WCHAR format[DPU_LABEL_CHARS] = {};
  if (LoadStringW(module, UINT(rangeId), format, DPU_LABEL_CHARS) <= 0) return;
  // The format goes through UTF-8 so that FormatRange can look for '%' byte by byte; no byte of a
  // multi-byte character has that value.
  const std::u16string range = KeshWideFromUtf8(FormatRange(KeshUtf8FromWide(format), low, high));
  size_t length = size_t(lstrlenW(label));
  for (char16_t c : range) {
    // Keeps one place for the terminator; a range that does not fit is cut off.
    if (length + 1 >= size_t(DPU_LABEL_CHARS)) break;
    label[length++] = c;
  }
  label[length] = 0;
}

DWORD ReadField(HWND dialog, int id) {
  WCHAR wide[kFieldBytes] = {};
  GetDlgItemTextW(dialog, id, wide, kFieldBytes);
  const std::string text = KeshUtf8FromWide(wide);
  // The UTF-8 form can be longer than the wide text, so the length is capped at kFieldBytes. An
  // empty field reads as 0, which the callers then clamp to the low limit.
  return dpuParseNumberField(text.c_str(), DWORD(text.size() < size_t(kFieldBytes) ? text.size() : kFieldBytes), 0);
}

void SetNumber(HWND dialog, int id, DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", int(value));
  SetDlgItemTextW(dialog, id, KeshWideFromUtf8(text).c_str());
}

DWORD Clamp(DWORD value, DWORD low, DWORD high) { return value < low ? low : (value > high ? high : value); }

void ShowLabels(const CustomSizeParam* p, HWND dialog) {
  SetDlgItemTextW(dialog, kWidthLabel, p->unit ? p->widthLabelInch : p->widthLabelMm);
  SetDlgItemTextW(dialog, kLengthLabel, p->unit ? p->lengthLabelInch : p->lengthLabelMm);
}

}  // namespace

// Fills the record and the controls in a fixed order: limits, labels, unit, stored size.
// dpuCustomSizeShowValues comes after these because it needs the unit, the limits and the points.
// If a single limit is missing, the method returns early with all limits in the record at zero,
// which OnOk takes as the sign to store nothing.
void dpuCustomSizeOnInitDialog(CustomSizeParam* p, HWND dialog) {
  HINSTANCE module = ModuleOf(dialog);
  WCHAR caption[kCaptionChars] = {};
  if (LoadStringW(module, DPU_CUSTOMSIZE_DIALOG, caption, kCaptionChars) > 0) SetWindowTextW(dialog, caption);
  EnumChildWindows(dialog, ctuLoadControlTextProc, 0);

  // Every opening starts from the settings: limits first, from the printer
  // description or else from the private DEVMODE.
  p->minWidthMm = p->maxWidthMm = p->minLengthMm = p->maxLengthMm = 0;
  p->minWidthInch = p->maxWidthInch = p->minLengthInch = p->maxLengthInch = 0;
  DWORD limits[4] = {};
  DalValue value{};
  value.type = DAL_TYPE_CUSTOMSIZE;
  if (dalGetValueItemID(p->context, kItemLimits, &value) == S_OK) {
    // Item 306 packs four 32-bit limits into two fields: value holds the smallest width in its low
    // half and the largest in its high half, and size does the same for the length.
    limits[0] = DWORD(value.value);
    limits[1] = DWORD(value.value >> 32);
    limits[2] = DWORD(value.size);
    limits[3] = DWORD(value.size >> 32);
  } else {
    const DWORD items[4] = {kItemMinWidth, kItemMaxWidth, kItemMinLength, kItemMaxLength};
    for (int i = 0; i < 4; ++i) {
      // Starts at 0, so that a limit which is not delivered is caught by the test for missing
      // limits below.
      LONG limit = 0;
      dalGetLongItem(p->context, items[i], &limit);
      limits[i] = DWORD(limit);
    }
  }
  if (!limits[0] || !limits[1] || !limits[2] || !limits[3]) return;

  // The limits are in micrometres. Dividing by 100 gives tenths of a millimetre, by 254 hundredths
  // of an inch, both rounded down: 210000 becomes 2100 (210.0 mm) and 826 (8.26 inches).
  p->minWidthMm = limits[0] / 100;
  p->maxWidthMm = limits[1] / 100;
  p->minLengthMm = limits[2] / 100;
  p->maxLengthMm = limits[3] / 100;
  p->minWidthInch = limits[0] / 254;
  p->maxWidthInch = limits[1] / 254;
  p->minLengthInch = limits[2] / 254;
  p->maxLengthInch = limits[3] / 254;
  // The unrounded limits go back into the four single items, the same ones the branch above reads
  // when item 306 gives nothing.
  dalSetLongItem(p->context, kItemMinWidth, LONG(limits[0]));
  dalSetLongItem(p->context, kItemMaxWidth, LONG(limits[1]));
  dalSetLongItem(p->context, kItemMinLength, LONG(limits[2]));
  dalSetLongItem(p->context, kItemMaxLength, LONG(limits[3]));

  MakeLabel(module, kWidthPlain, kWidthRangeMm, p->minWidthMm / 10.0, p->maxWidthMm / 10.0, p->widthLabelMm);
  MakeLabel(module, kLengthPlain, kLengthRangeMm, p->minLengthMm / 10.0, p->maxLengthMm / 10.0, p->lengthLabelMm);
  MakeLabel(module, kWidthPlain, kWidthRangeInch, p->minWidthInch / 100.0, p->maxWidthInch / 100.0,
            p->widthLabelInch);
  MakeLabel(module, kLengthPlain, kLengthRangeInch, p->minLengthInch / 100.0, p->maxLengthInch / 100.0,
            p->lengthLabelInch);

  DalValue unit{};
  unit.type = DAL_TYPE_BYTE;
  dalGetValueItemID(p->context, kItemUnit, &unit);
  // Unit 0 shows tenths of a millimetre, unit 1 hundredths of an inch.
  p->unit = BYTE(unit.value);
  if (p->unit == 0) {
    CheckDlgButton(dialog, kUnitMm, BST_CHECKED);
    ShowLabels(p, dialog);
  } else if (p->unit == 1) {
    CheckDlgButton(dialog, kUnitInch, BST_CHECKED);
    ShowLabels(p, dialog);
  }
  // The ids 1701 and 1703 name both strings and controls. The composed labels, which include the
  // range, take the place of these two on screen.
  ShowWindow(GetDlgItem(dialog, kWidthPlain), SW_HIDE);
  ShowWindow(GetDlgItem(dialog, kLengthPlain), SW_HIDE);
  ShowWindow(GetDlgItem(dialog, kWidthLabel), SW_SHOW);
  ShowWindow(GetDlgItem(dialog, kLengthLabel), SW_SHOW);

  // Both units are tested because the user can switch between them while the dialog is open. One
  // maximum that is too large in either unit hides both spin controls.
  if (p->maxWidthMm > kSpinLimit || p->maxLengthMm > kSpinLimit || p->maxWidthInch > kSpinLimit ||
      p->maxLengthInch > kSpinLimit) {
    for (int id : {kWidthSpin, kLengthSpin}) {
      ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
      EnableWindow(GetDlgItem(dialog, id), FALSE);
    }
  }
  // Ten characters are enough for the largest DWORD, 4294967295.
  SendDlgItemMessageW(dialog, kWidthEdit, EM_LIMITTEXT, 10, 0);
  SendDlgItemMessageW(dialog, kLengthEdit, EM_LIMITTEXT, 10, 0);

  char size[kFieldBytes] = {};
  DWORD needed = 0;
  p->widthPoints = p->lengthPoints = 0;
  if (dalGetStringItem(p->context, kItemSize, size, sizeof size, &needed) == S_OK) {
    size[sizeof size - 1] = 0;
    // The reported length may exceed the buffer, so it is capped before the parser uses it as its
    // bound.
    const DWORD length = needed < sizeof size ? needed : DWORD(sizeof size);
    // The text has the form OnOk writes: width and length in points as the first two fields.
    p->widthPoints = dpuParseNumberField(size, length, 0);
    p->lengthPoints = dpuParseNumberField(size, length, 1);
  }
  // A printer that holds no custom size yet starts from the smallest one it
  // takes, not from 0, which no limits allow (points rounded up, so that the
  // numbers shown lie inside the range).
  auto smallest = [](DWORD micrometres) { return DWORD((uint64_t(micrometres) * 72 + 25399) / 25400); };
  // Each side is filled in on its own. Example: 100000 micrometres are 283.46 points and are
  // rounded up to 284, which shows as 1001 tenths of a millimetre; 283 would show as 998, below
  // the limit of 1000.
  if (!p->widthPoints) p->widthPoints = smallest(limits[0]);
  if (!p->lengthPoints) p->lengthPoints = smallest(limits[2]);
  dpuCustomSizeShowValues(p, dialog);
  dpuShowHelpButton(p->context, dialog, kHelp);
}

namespace {

void OnOk(CustomSizeParam* p, HWND dialog) {
  // Without limits the dialog holds no size; writing it would store 0 by 0.
  if (!LimitsRead(p)) {
    EndDialog(dialog, 0);
    return;
  }
  // The points are taken from the fields here, because OnFieldLeft corrects only the text.
  // Pressing Enter does not move the focus first, so the field being edited may not have been
  // clamped yet.
  dpuCustomSizeReadValues(p, dialog);
  char text[128];
  // The edge word follows from comparing the sides: 595 by 842 gives "595 842 0 0 ShortEdge". The
  // test is strict, so a square size is also written as ShortEdge.
  std::snprintf(text, sizeof text, p->widthPoints > p->lengthPoints ? "%d %d 0 0 LongEdge" : "%d %d 0 0 ShortEdge",
                int(p->widthPoints), int(p->lengthPoints));
  dalSetStringItem(p->context, kItemSize, text, sizeof text);
  DalValue unit{};
  unit.type = DAL_TYPE_BYTE;
  unit.value = p->unit;
  dalSetValueItemID(p->context, kItemUnit, &unit);
  EndDialog(dialog, 1);
}

// Picks the limits for this field in the current unit and rewrites the text only when the number
// lies outside them: with limits 900 and 2160, an entry of 2500 becomes 2160. The points in the
// record are not touched. The parent gets PSM_CHANGED even if the number was left as it was.
void OnFieldLeft(CustomSizeParam* p, HWND dialog, int id) {
  const bool width = id == kWidthEdit;
  const DWORD low = p->unit ? (width ? p->minWidthInch : p->minLengthInch) : (width ? p->minWidthMm : p->minLengthMm);
  const DWORD high = p->unit ? (width ? p->maxWidthInch : p->maxLengthInch) : (width ? p->maxWidthMm : p->maxLengthMm);
  const DWORD number = ReadField(dialog, id);
  if (number < low || number > high) SetNumber(dialog, id, Clamp(number, low, high));
  SendMessageW(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
}

}  // namespace

INT_PTR dpuCustomSizeOnCommand(CustomSizeParam* p, HWND dialog, WPARAM wParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  switch (id) {
    case kOk:
      OnOk(p, dialog);
      return 0;
    case kCancel:
      EndDialog(dialog, 0);
      return 0;
    case kHelp:
      dpuShowHelpTopic(p->context, kHelpTopic);
      return 0;
    case kWidthEdit:
    case kLengthEdit:
      if (code == EN_KILLFOCUS) OnFieldLeft(p, dialog, id);
      return 0;
    case kUnitMm:
    case kUnitInch:
      // The fields must be read before the unit changes, since their numbers are still in the old
      // one. The points carry the size across, and the new unit's numbers are then worked out from
      // them.
      dpuCustomSizeReadValues(p, dialog);
      p->unit = id == kUnitMm ? 0 : 1;
      dpuCustomSizeShowValues(p, dialog);
      ShowLabels(p, dialog);
      return 0;
    case kWidthSpin:
    case kLengthSpin:
      return 0;
    default:
      return 1;
  }
}

void dpuCustomSizeOnPaint(CustomSizeParam* p, HWND dialog) {
  RECT frame{}, origin{};
  GetWindowRect(GetDlgItem(dialog, kPictureFrame), &frame);
  GetWindowRect(GetDlgItem(dialog, kClientOrigin), &origin);
  // GetWindowRect gives screen coordinates. Subtracting the corner of control 1946 turns them into
  // client coordinates, which holds as long as that control sits at the client area's top left.
  // Example: a frame at 340 with the origin at 300 is drawn at 40.
  RECT target{frame.left - origin.left, frame.top - origin.top, frame.right - origin.left, frame.bottom - origin.top};
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(dialog, &paint);
  ctuAttachBitmap(p->context, dc, kPicture, kPictureMask, &target, 0, FALSE);
  EndPaint(dialog, &paint);
}

void dpuCustomSizeShowValues(CustomSizeParam* p, HWND dialog) {
  if (!p) return;
  if (p->unit == 0) {
    if (p->maxWidthMm <= kSpinLimit && p->maxLengthMm <= kSpinLimit) {
      // UDM_SETRANGE expects the maximum in the low word and the minimum in the high word, hence
      // this order. The range is sent on every call because it depends on the unit.
      SendDlgItemMessageW(dialog, kWidthSpin, UDM_SETRANGE, 0, MAKELONG(WORD(p->maxWidthMm), WORD(p->minWidthMm)));
      SendDlgItemMessageW(dialog, kLengthSpin, UDM_SETRANGE, 0, MAKELONG(WORD(p->maxLengthMm), WORD(p->minLengthMm)));
    }
    // Converts points to tenths of a millimetre and drops the fraction: 595 points give 2099.03,
    // shown as 2099. The result is kept in the record, so that reading the fields can tell whether
    // the user edited them.
    p->widthMm = DWORD(double(p->widthPoints) * 254.0 / 720.0 * 10.0);
    p->lengthMm = DWORD(double(p->lengthPoints) * 254.0 / 720.0 * 10.0);
    SetNumber(dialog, kWidthEdit, p->widthMm);
    SetNumber(dialog, kLengthEdit, p->lengthMm);
  } else {
    if (p->maxWidthInch <= kSpinLimit && p->maxLengthInch <= kSpinLimit) {
      SendDlgItemMessageW(dialog, kWidthSpin, UDM_SETRANGE, 0,
                          MAKELONG(WORD(p->maxWidthInch), WORD(p->minWidthInch)));
      SendDlgItemMessageW(dialog, kLengthSpin, UDM_SETRANGE, 0,
                          MAKELONG(WORD(p->maxLengthInch), WORD(p->minLengthInch)));
    }
    // Hundredths of an inch: 612 points / 72 * 100 = 850, which is 8.5 inches.
    p->widthInch = DWORD(double(p->widthPoints) / 72.0 * 100.0);
    p->lengthInch = DWORD(double(p->lengthPoints) / 72.0 * 100.0);
    SetNumber(dialog, kWidthEdit, p->widthInch);
    SetNumber(dialog, kLengthEdit, p->lengthInch);
  }
}

// The reverse of dpuCustomSizeShowValues. It has to run with the same unit as the last showing,
// because each field is compared with the number shown then.
void dpuCustomSizeReadValues(CustomSizeParam* p, HWND dialog) {
  if (!p) return;
  struct Side {
    int edit;
    DWORD* points;
    DWORD shown, low, high;
  };
  const Side sides[2] = {
      {kWidthEdit, &p->widthPoints, p->unit ? p->widthInch : p->widthMm, p->unit ? p->minWidthInch : p->minWidthMm,
       p->unit ? p->maxWidthInch : p->maxWidthMm},
      {kLengthEdit, &p->lengthPoints, p->unit ? p->lengthInch : p->lengthMm,
       p->unit ? p->minLengthInch : p->minLengthMm, p->unit ? p->maxLengthInch : p->maxLengthMm},
  };
  for (const Side& side : sides) {
    const DWORD number = ReadField(dialog, side.edit);
    // Converting back can lose a point: 842 points show as 2970, and 2970 would come back as 8419
    // / 10 = 841.
    if (number == side.shown) continue;  // unedited: the points stay exact
    // Clamped in the unit of the field, before the conversion to points. In inches, 850 becomes
    // 850 * 72 / 100 = 612 points.
    const DWORD value = Clamp(number, side.low, side.high);
    *side.points = p->unit ? DWORD(uint64_t(value) * 72 / 100) : DWORD(MulDiv(int(value), 720, 254) / 10);
  }
}

INT_PTR dpuCustomSizeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* p = dpuStartDialog<CustomSizeParam>(dialog, lParam);
      if (!p) return FALSE;
      dpuCustomSizeOnInitDialog(p, dialog);
      return TRUE;
    }
    case WM_COMMAND:
      if (CustomSizeParam* p = ParamOf(dialog)) return dpuCustomSizeOnCommand(p, dialog, wParam);
      return FALSE;
    case WM_PAINT:
      // FALSE lets the default handling follow, but BeginPaint has already validated the window,
      // so it finds nothing left to paint.
      if (CustomSizeParam* p = ParamOf(dialog)) dpuCustomSizeOnPaint(p, dialog);
      return FALSE;
    default:
      return FALSE;
  }
}
