// The watermark editor (template 2000): typeface, size, style, colour,
// density, position, angle and first page only of the Effects page's
// watermark, with a sample drawn by the layout preview's reduced mode. Every
// control writes its settings item at once; the record's snapshot is what
// Cancel returns to.
#include <iterator>

#include "driver/dal.h"
#include "driver/utl.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/window.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/layoutview/lvu.h"
#include "ui/pages/dpu_common.h"
#include "ui/watermark/wmc.h"
#include "ui/watermark/wmu.h"

#define UTL_MODULE "wmu_dlg"

namespace {

enum : int { kOk = 1, kCancel = 2, kHelp = 9 };
constexpr DWORD kItemPageOrder = 298, kItemColorMode = 253;
constexpr WORD kReverseOrder = 221, kColorOption = 122, kColorOption2 = 364;
constexpr int kNameChars = 256;      // a list entry's name, terminator included
constexpr int kFaceChars = 32;       // the typeface taken from the list, terminator included
constexpr int kFaceCompareChars = 64;
constexpr DWORD kFaceBytes = 64;
constexpr int kSizeDigits = 3;
constexpr char16_t kHelpTopic[] = u"IDH_DEDIT_WATERMARK.htm";

// Null until WM_INITDIALOG has stored the pointer in DWLP_USER, so messages that arrive earlier
// find no record; a record with another signature also counts as none.
WatermarkRecord* RecordOf(HWND dialog) {
  auto* record = reinterpret_cast<WatermarkRecord*>(GetWindowLongPtrW(dialog, DWLP_USER));
  return record && record->signature == WMC_SIGNATURE ? record : nullptr;
}

HINSTANCE ModuleOf(HWND dialog) { return reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE)); }

// The value starts at 0, so a read that stores nothing gives 0: density row 0, the diagonal angle
// mode or the centre position mode.
LONG ReadLong(DalContext* context, DWORD id) {
  LONG value = 0;
  dalGetLongItem(context, id, &value);
  return value;
}

// Ties a label to the control whose visibility and enabling it follows.
void Tie(HWND dialog, int label, int control) {
  ctuBindStaticText(GetDlgItem(dialog, label), GetDlgItem(dialog, control), nullptr, 0, 0);
}

void Reveal(HWND dialog, int id) {
  EnableWindow(GetDlgItem(dialog, id), TRUE);
  ShowWindow(GetDlgItem(dialog, id), SW_SHOW);
}

// An entry's text, cut to `chars` characters with the terminator.
void EntryText(HWND list, LRESULT at, WCHAR* text, int chars) {
  // Emptied first, because CB_GETLBTEXTLEN answers -1 for an index that is not in the list and the
  // caller still needs a terminated string.
  text[0] = 0;
  const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, WPARAM(at), 0);
  if (length < 0) return;
  // CB_GETLBTEXT takes no buffer size, so the entry is fetched whole and cut afterwards. The
  // reported length leaves out the terminator, hence the extra character.
  std::u16string whole(size_t(length) + 1, u'\0');
  SendMessageW(list, CB_GETLBTEXT, WPARAM(at), reinterpret_cast<LPARAM>(whole.data()));
  int n = 0;
  // One place is kept for the terminator: with chars = 32 at most 31 characters are copied.
  for (; n + 1 < chars && whole[size_t(n)]; ++n) text[n] = whole[size_t(n)];
  text[n] = 0;
}

// The entry whose first `chars` characters equal `face` (case counts), or -1.
LRESULT FindFace(HWND list, const WCHAR* face, int chars) {
  const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
  for (LRESULT at = 0; at < count; ++at) {
    // The buffer holds 64 characters and the terminator, so chars must not exceed
    // kFaceCompareChars. Asking for chars + 1 lets the comparison see a full chars characters of
    // the entry.
    WCHAR text[kFaceCompareChars + 1];
    EntryText(list, at, text, chars + 1);
    int k = 0;
    while (k < chars && text[k] && text[k] == face[k]) ++k;
    // Either all chars characters agree or both names end at the same place. "Arial" does not
    // match "Arial Black": at k = 5 the one has ended and the other goes on with a space.
    if (k == chars || (text[k] == 0 && face[k] == 0)) return at;
  }
  return -1;
}

// Adds the names of `rows` in row order, each with its row as item data;
// a name that cannot be loaded is left out.
template <typename Row, size_t N, typename Id>
void FillRows(HWND list, HINSTANCE module, const Row (&rows)[N], Id stringOf) {
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (size_t row = 0; row < N; ++row) {
    WCHAR name[kNameChars] = {};
    if (LoadStringW(module, stringOf(rows[row]), name, kNameChars) <= 0) continue;
    const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    // The row goes to the index CB_ADDSTRING returned, not to the loop counter: a sorting list may
    // insert elsewhere, and a skipped name shifts the later entries. The other list helpers
    // therefore find rows through the item data.
    if (at >= 0) SendMessageW(list, CB_SETITEMDATA, WPARAM(at), LPARAM(row));
  }
}

// Selects the entry of the first row (of N) `matches` accepts, else the first entry.
template <size_t N, typename Match>
void SelectRow(HWND list, Match matches) {
  const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
  LRESULT chosen = 0;
  for (LRESULT at = 0; at < count; ++at) {
    const LRESULT row = SendMessageW(list, CB_GETITEMDATA, WPARAM(at), 0);
    if (row >= 0 && size_t(row) < N && matches(size_t(row))) {
      chosen = at;
      break;
    }
  }
  // CB_SETCURSEL raises no CBN_SELCHANGE, so falling back to the first entry changes what is shown
  // and leaves the stored setting alone.
  SendMessageW(list, CB_SETCURSEL, WPARAM(chosen), 0);
}

// The table row (of N) the user picked in a list, or -1: another
// notification, or nothing selected.
template <size_t N>
int PickedRow(WORD code, LPARAM control) {
  if (code != CBN_SELCHANGE) return -1;
  HWND list = reinterpret_cast<HWND>(control);
  const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
  if (at < 0) return -1;
  const LRESULT row = SendMessageW(list, CB_GETITEMDATA, WPARAM(at), 0);
  // Callers index their tables with this result, so item data outside 0 to N-1, including the -1
  // of a failed query, becomes -1.
  return row >= 0 && size_t(row) < N ? int(row) : -1;
}

bool IsChecked(HWND dialog, int id) { return SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void SetUpTypeface(WatermarkRecord* record, HWND dialog) {
  HWND list = GetDlgItem(dialog, WMU_TYPEFACE_LIST);
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  HDC dc = GetDC(dialog);
  if (!dc) {
    UTL_ERR(" failed GetDC(..)\r\n");
    return;
  }
  // A null family name enumerates one font from each family. The dialog travels as the data value,
  // from which wmuFontEnumProc finds the list it adds to. The list must be filled before FindFace
  // looks for the record's typeface.
  EnumFontFamiliesW(dc, nullptr, wmuFontEnumProc, reinterpret_cast<LPARAM>(dialog));
  ReleaseDC(dialog, dc);
  const LRESULT face = FindFace(list, record->typeface, WMC_FACE_CHARS);
  SendMessageW(list, CB_SETCURSEL, WPARAM(face >= 0 ? face : 0), 0);
  Reveal(dialog, WMU_TYPEFACE_LIST);
  Tie(dialog, WMU_FONT_GROUP, WMU_TYPEFACE_LIST);
  Tie(dialog, WMU_TYPEFACE_LABEL, WMU_TYPEFACE_LIST);
}

void SetUpSize(WatermarkRecord* record, HWND dialog) {
  DalContext* context = record->context;
  if (dalIsItemSupported(context, WMC_ITEM_SIZE) != S_OK) return;
  LONG size = 0;
  // Setting the field raises EN_UPDATE, which reaches wmuWatermarkOnCommand because DWLP_USER is
  // already set. A stored size outside the limits is thus corrected while the dialog opens: 500
  // becomes 200 in the field, the record and the item.
  if (dalGetLongItem(context, WMC_ITEM_SIZE, &size) == S_OK)
    SetDlgItemInt(dialog, WMU_SIZE_FIELD, UINT(size), TRUE);
  Reveal(dialog, WMU_SIZE_FIELD);
  Tie(dialog, WMU_SIZE_LABEL, WMU_SIZE_FIELD);
  Tie(dialog, WMU_SIZE_SPIN, WMU_SIZE_FIELD);
  // UDM_SETRANGE takes the upper limit in the low word and the lower limit in the high word, so
  // the maximum comes first in MAKELONG.
  SendDlgItemMessageW(dialog, WMU_SIZE_SPIN, UDM_SETRANGE, 0, MAKELONG(WORD(WMU_SIZE_MAX), WORD(WMU_SIZE_MIN)));
  // Three digits are enough for 200 but still admit 201 to 999; OnSizeUpdate brings those down.
  SendDlgItemMessageW(dialog, WMU_SIZE_FIELD, EM_LIMITTEXT, kSizeDigits, 0);
  WCHAR format[kNameChars] = {};
  WCHAR label[kNameChars] = {};
  if (LoadStringW(ModuleOf(dialog), WMU_SIZE_FORMAT, format, kNameChars) > 0 &&
      utlSprintfW(label, kNameChars, format, int(WMU_SIZE_MIN), int(WMU_SIZE_MAX)) >= 0)
    SetDlgItemTextW(dialog, WMU_SIZE_LABEL, label);
  EnableWindow(GetDlgItem(dialog, WMU_SIZE_LABEL), TRUE);
}

// The size field's value held within its limits; the field is rewritten only
// when it was corrected (rewriting raises EN_UPDATE again).
void OnSizeUpdate(WatermarkRecord* record, HWND dialog) {
  BOOL translated = FALSE;
  UINT typed = GetDlgItemInt(dialog, WMU_SIZE_FIELD, &translated, FALSE);
  // An empty field does not translate and counts as 0, which the lower limit then raises to 1.
  if (!translated) typed = 0;
  LONG size = LONG(typed > UINT(WMU_SIZE_MAX) ? WMU_SIZE_MAX : typed);
  const bool corrected = size < WMU_SIZE_MIN || UINT(size) != typed || !translated;
  if (size < WMU_SIZE_MIN) size = WMU_SIZE_MIN;
  // This call re-enters the function through EN_UPDATE. Typing 250 gives size 200 and rewrites the
  // field; the nested call reads 200, finds nothing to correct and stops there. Rewriting without
  // the test would recurse without end.
  if (corrected) SetDlgItemInt(dialog, WMU_SIZE_FIELD, UINT(size), FALSE);
  record->size = size;
  dalSetLongItem(record->context, WMC_ITEM_SIZE, size);
}

}  // namespace

int wmuFontEnumProc(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM data) {
  // Returning 1 keeps the enumeration going; a 0 for a skipped font would end it and lose the
  // families still to come.
  if (!font || !(type & TRUETYPE_FONTTYPE) || font->lfFaceName[0] == u'@') return 1;
  HWND list = GetDlgItem(reinterpret_cast<HWND>(data), WMU_TYPEFACE_LIST);
  if (FindFace(list, font->lfFaceName, kFaceCompareChars) >= 0) return 1;
  SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(font->lfFaceName));
  return 1;
}

int wmuFillColorCombo(HWND dialog, HINSTANCE module) {
  FillRows(GetDlgItem(dialog, WMU_COLOR_LIST), module, kWmuColors, [](const WmuColorRow& r) { return r.stringId; });
  return 1;
}

// Expects a loaded record and DWLP_USER already set. Typeface and colour are matched against the
// record; size, density, angle and position are read from the settings again.
void wmuWatermarkOnInitDialog(WatermarkRecord* record, HWND dialog) {
  DalContext* context = record->context;
  HINSTANCE module = ModuleOf(dialog);
  WCHAR caption[kNameChars] = {};
  if (LoadStringW(module, WMU_DIALOG, caption, kNameChars) > 0) SetWindowTextW(dialog, caption);

  HWND firstPage = GetDlgItem(dialog, WMU_FIRST_PAGE);
  if (ctuBindCheckBox(firstPage, context, WMC_ITEM_FIRST_PAGE, 1)) Reveal(dialog, WMU_FIRST_PAGE);
  // Must follow Reveal, which enables the box. With option 221 in item 298 the box stays visible
  // but cannot be clicked.
  WORD order = 0;
  if (dalGetOptionItem(context, kItemPageOrder, &order) == S_OK && order == kReverseOrder)
    EnableWindow(firstPage, FALSE);

  SetUpTypeface(record, dialog);

  if (ctuBindCheckBox(GetDlgItem(dialog, WMU_BOLD), context, WMC_ITEM_BOLD, 1)) {
    Reveal(dialog, WMU_BOLD);
    Tie(dialog, WMU_STYLE_LABEL, WMU_BOLD);
  }
  if (ctuBindCheckBox(GetDlgItem(dialog, WMU_ITALIC), context, WMC_ITEM_ITALIC, 1)) Reveal(dialog, WMU_ITALIC);

  SetUpSize(record, dialog);

  // The colour list is filled and revealed only for these two options of item 253. Otherwise the
  // stored colour stays as it is, with no control offered to change it.
  WORD colorMode = 0;
  if (dalGetOptionItem(context, kItemColorMode, &colorMode) == S_OK &&
      (colorMode == kColorOption || colorMode == kColorOption2)) {
    wmuFillColorCombo(dialog, module);
    SelectRow<std::size(kWmuColors)>(GetDlgItem(dialog, WMU_COLOR_LIST),
                                     [&](size_t row) { return kWmuColors[row].color == record->color; });
    Reveal(dialog, WMU_COLOR_LIST);
    Tie(dialog, WMU_COLOR_LABEL, WMU_COLOR_LIST);
  }

  HWND density = GetDlgItem(dialog, WMU_DENSITY_LIST);
  FillRows(density, module, kWmuDensityStrings, [](UINT id) { return id; });
  const LONG densityIndex = ReadLong(context, WMC_ITEM_DENSITY);
  SelectRow<std::size(kWmuDensityStrings)>(density, [&](size_t row) { return LONG(row) == densityIndex; });
  Reveal(dialog, WMU_DENSITY_LIST);
  Tie(dialog, WMU_DENSITY_LABEL, WMU_DENSITY_LIST);

  HWND angle = GetDlgItem(dialog, WMU_ANGLE_LIST);
  FillRows(angle, module, kWmuAngles, [](const WmuAngleRow& r) { return r.stringId; });
  const LONG angleMode = ReadLong(context, WMC_ITEM_ANGLE_MODE);
  // Matched by mode alone. Mode 3, a given angle, has no row, so the list shows the first entry
  // while items 59 and 60 keep their values.
  SelectRow<std::size(kWmuAngles)>(angle, [&](size_t row) { return kWmuAngles[row].mode == angleMode; });
  Reveal(dialog, WMU_ANGLE_LIST);
  Tie(dialog, WMU_ANGLE_LABEL, WMU_ANGLE_LIST);

  HWND position = GetDlgItem(dialog, WMU_POSITION_LIST);
  FillRows(position, module, kWmuPositions, [](const WmuPositionRow& r) { return r.stringId; });
  const LONG mode = ReadLong(context, WMC_ITEM_POSITION_MODE);
  const LONG x = ReadLong(context, WMC_ITEM_POSITION_X);
  const LONG y = ReadLong(context, WMC_ITEM_POSITION_Y);
  // All three values must agree: mode 1 with 20 and 80 selects the fourth row, while mode 1 with
  // 30 and 30 fits none and shows the first.
  SelectRow<std::size(kWmuPositions)>(position, [&](size_t row) {
    const WmuPositionRow& r = kWmuPositions[row];
    return r.mode == mode && r.x == x && r.y == y;
  });
  Reveal(dialog, WMU_POSITION_LIST);
  Tie(dialog, WMU_POSITION_LABEL, WMU_POSITION_LIST);

  dpuShowHelpButton(context, dialog, kHelp);
  EnumChildWindows(dialog, ctuLoadControlTextProc, 0);
}

INT_PTR wmuWatermarkOnCommand(HWND dialog, UINT, WPARAM wParam, LPARAM lParam) {
  WatermarkRecord* record = RecordOf(dialog);
  if (!record) return 1;
  DalContext* context = record->context;
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  // Cases that change a setting leave by break and reach the refresh below; a notification that
  // changes nothing returns 0 at once, without redrawing the sample.
  switch (id) {
    case kOk:
      EnumChildWindows(dialog, ctuSaveSelectionProc, 0);
      // The settings already hold the edits, so OK only makes them the new snapshot, the state a
      // later Cancel returns to, and loads the record from them.
      wmcReadFromDal(record);
      wmcLoadFromDal(record);
      EndDialog(dialog, 0);
      return 0;
    case kCancel:
      EnumChildWindows(dialog, ctuRestoreSelectionProc, 0);
      // The edits were written as they were made, so closing alone would keep them. The snapshot
      // goes back first and the record is loaded after it; in the other order the record would
      // keep the abandoned values. Escape also arrives as this id.
      wmcWriteToDal(record);
      wmcLoadFromDal(record);
      EndDialog(dialog, 1);
      return 0;
    case kHelp:
      dpuShowHelpTopic(context, kHelpTopic);
      return 0;
    case WMU_TYPEFACE_LIST: {
      if (code != CBN_SELCHANGE) return 0;
      HWND list = reinterpret_cast<HWND>(lParam);
      const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
      if (at < 0) return 0;
      WCHAR face[kFaceBytes / sizeof(WCHAR)] = {};
      // Cut to 31 characters and the terminator, the size of the record's typeface field; the copy
      // in face fills the 64 bytes passed for the item.
      EntryText(list, at, record->typeface, kFaceChars);
      for (int k = 0; k < kFaceChars; ++k) face[k] = record->typeface[k];
      dalSetStringItem(context, WMC_ITEM_TYPEFACE, face, kFaceBytes);
      break;
    }
    case WMU_SIZE_FIELD:
    case WMU_SIZE_SPIN:
      // EN_UPDATE comes whenever the text changes, by typing or by code, and before the field
      // redraws itself.
      if (code != EN_UPDATE) return 0;
      OnSizeUpdate(record, dialog);
      break;
    case WMU_BOLD:
    case WMU_ITALIC:
    case WMU_FIRST_PAGE:
      // No item is named here, unlike in the list cases: the item and checked value were given to
      // ctuBindCheckBox during setup. The three record fields are then read back together,
      // whichever box was clicked.
      ctuApplyCheckBox(reinterpret_cast<HWND>(lParam));
      record->bold = IsChecked(dialog, WMU_BOLD);
      record->italic = IsChecked(dialog, WMU_ITALIC);
      record->firstPageOnly = IsChecked(dialog, WMU_FIRST_PAGE);
      break;
    case WMU_COLOR_LIST: {
      const int row = PickedRow<std::size(kWmuColors)>(code, lParam);
      if (row < 0) return 0;
      // A COLORREF keeps red in its low byte, so row 2, 0x0000FF, is red and row 6, 0xFF0000, is
      // blue.
      record->color = kWmuColors[row].color;
      dalSetLongItem(context, WMC_ITEM_COLOR, LONG(record->color));
      break;
    }
    case WMU_DENSITY_LIST: {
      const int row = PickedRow<std::size(kWmuDensityStrings)>(code, lParam);
      if (row < 0) return 0;
      record->density = row;
      dalSetLongItem(context, WMC_ITEM_DENSITY, row);
      break;
    }
    case WMU_POSITION_LIST: {
      const int row = PickedRow<std::size(kWmuPositions)>(code, lParam);
      if (row < 0) return 0;
      // Centre writes its 50 and 50 too, so the three items together always equal one table row
      // after a pick and SelectRow finds it when the dialog opens again.
      const WmuPositionRow& p = kWmuPositions[row];
      record->positionMode = p.mode;
      record->positionX = p.x;
      record->positionY = p.y;
      dalSetLongItem(context, WMC_ITEM_POSITION_MODE, p.mode);
      dalSetLongItem(context, WMC_ITEM_POSITION_X, p.x);
      dalSetLongItem(context, WMC_ITEM_POSITION_Y, p.y);
      break;
    }
    case WMU_ANGLE_LIST: {
      const int row = PickedRow<std::size(kWmuAngles)>(code, lParam);
      if (row < 0) return 0;
      const WmuAngleRow& a = kWmuAngles[row];
      record->angleMode = a.mode;
      record->angle = a.angle;
      // Mode and angle are written as a pair: the vertical row stores 2 and 90, the other two rows
      // store angle 0.
      dalSetLongItem(context, WMC_ITEM_ANGLE_MODE, a.mode);
      dalSetLongItem(context, WMC_ITEM_ANGLE, a.angle);
      break;
    }
    default:
      return 1;
  }
  wmuWatermarkRefresh(record, dialog);
  return 0;
}

void wmuWatermarkRefresh(WatermarkRecord* record, HWND dialog) {
  EnumChildWindows(dialog, ctuSyncControlProc, 0);
  wmuWatermarkOnPaint(record, dialog);
}

int wmuWatermarkOnPaint(WatermarkRecord* record, HWND dialog) {
  if (!record || record->signature != WMC_SIGNATURE) return 0;
  // The paint context itself is not drawn into; the sample goes to its own control. In answer to
  // WM_PAINT the pair marks the dialog as painted, without which the message would keep coming.
  PAINTSTRUCT paint{};
  BeginPaint(dialog, &paint);
  lvuUpdate(record->sampleView);
  lvuDrawPreview(record->sampleView, GetDlgItem(dialog, WMU_SAMPLE));
  EndPaint(dialog, &paint);
  return 1;
}

INT_PTR wmuWatermarkDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* record = reinterpret_cast<WatermarkRecord*>(lParam);
    if (!record || record->signature != WMC_SIGNATURE) return FALSE;
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    // The view must exist before the controls are set up, because filling the size field already
    // triggers a refresh that draws the sample.
    lvuCreate(record->context, 1, &record->sampleView);
    wmcLoadFromDal(record);
    wmuWatermarkOnInitDialog(record, dialog);
    wmuWatermarkRefresh(record, dialog);
    return TRUE;
  }
  WatermarkRecord* record = RecordOf(dialog);
  if (!record) return TRUE;
  switch (message) {
    case WM_COMMAND: return wmuWatermarkOnCommand(dialog, message, wParam, lParam);
    case WM_PAINT: return wmuWatermarkOnPaint(record, dialog);
    case WM_DESTROY:
      // The record outlives the dialog, so the view is freed and its pointer cleared here; a stale
      // pointer would otherwise stay in the record.
      if (record->sampleView) lvuDestroy(record->sampleView);
      record->sampleView = nullptr;
      // WM_DESTROY reaches the dialog before its children are destroyed, so the controls can still
      // be enumerated and unbound.
      EnumChildWindows(dialog, ctuUnbindControlProc, 0);
      return TRUE;
    default: return FALSE;
  }
}
