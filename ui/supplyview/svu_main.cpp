/*
 * Fetches toner levels from the printer and presents them in a modal dialog. svuShowSupplyView
 * opens the SNMP connection first and blocks in DialogBoxParamW, so the connection is there when
 * WM_INITDIALOG queries the printer, and is destroyed once the dialog ends. That one query fills
 * the supplies array in the handle; the texts are set from it at once, while bars and icons are
 * drawn from it again at every WM_PAINT. The dialog finds the handle through DWLP_USER, and the
 * signature is checked before the handle is used.
 */
#include <cstring>

#include "driver/dal.h"
#include "driver/utl.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/supplyview/svu.h"

#define UTL_MODULE "svu_main"

namespace {

constexpr DWORD kPrinterNameItem = 168;
constexpr int kTextChars = 64;  // 63 characters and the terminator
constexpr int kIconPixels = 16;

struct Toner {
  DWORD code;
  COLORREF colour;
  UINT label;
};
// Colours are COLORREF values, blue in the high byte, so 0xFFFF00 is cyan. No entry may use white,
// because SVU_NO_SUPPLY marks an unused slot, and each colour must be unique since TonerOfColour
// finds the label by it.
constexpr Toner kToners[] = {{SHU_BLACK, 0x000000, 3571},
                             {SHU_CYAN, 0xFFFF00, 3575},
                             {SHU_MAGENTA, 0xFF00FF, 3579},
                             {SHU_YELLOW, 0x00FFFF, 3583},
                             {SHU_RED, 0x0000FF, 3587}};

struct Status {
  LONG level;
  UINT text;
  // True for levels that svuDrawLevelBar can draw; one such supply is enough to reveal the scale
  // controls.
  bool scale;
};
constexpr Status kStatuses[] = {{-100, 3561, true}, {-3, 3562, false}, {-2, 3563, false},
                                {SHU_NO_LEVEL, 3563, false}, {0, 3564, true}, {100, 3565, true}};
constexpr Status kPercent{0, 3566, true};

bool Valid(const SupplyViewHandle* h) { return h && h->signature == SVU_TAG; }

const Toner* TonerOfColour(COLORREF colour) {
  for (const Toner& t : kToners)
    if (t.colour == colour) return &t;
  return nullptr;
}

// Returns a reference into the static tables, never a copy, because svuShowSupplies compares
// addresses to recognise kPercent. Level 100 has its own text, while 45 is not listed and gets the
// percent format.
const Status& StatusOf(LONG level) {
  for (const Status& s : kStatuses)
    if (s.level == level) return s;
  return kPercent;
}

SupplyViewHandle* HandleOf(HWND dialog) {
  auto* h = reinterpret_cast<SupplyViewHandle*>(GetWindowLongPtrW(dialog, DWLP_USER));
  return Valid(h) ? h : nullptr;
}

}  // namespace

HRESULT svuCreate(DalContext* settings, SupplyViewHandle** handle) {
  if (!handle) return E_FAIL;
  auto* h = static_cast<SupplyViewHandle*>(GlobalAlloc(GPTR, sizeof(SupplyViewHandle)));
  *handle = h;
  if (!h) return E_FAIL;
  h->signature = SVU_TAG;
  h->settings = settings;
  return S_OK;
}

HRESULT svuDestroy(SupplyViewHandle* h) {
  if (!Valid(h)) return E_FAIL;
  h->signature = 0;
  // GlobalFree returns null on success, so a non-null result is the failure.
  return GlobalFree(h) ? E_FAIL : S_OK;
}

HRESULT svuShowSupplyView(SupplyViewHandle* h, HWND page) {
  if (!Valid(h)) return E_FAIL;
  auto module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(page, GWLP_HINSTANCE));
  if (!module) return E_FAIL;
  DWORD needed = 0;
  // Asks only for the size. The result is not checked here because the second call, with the
  // buffer, decides the status.
  dalGetStringItem(h->settings, kPrinterNameItem, nullptr, 0, &needed);
  const DWORD bytes = needed + sizeof(WCHAR);
  auto* name = static_cast<WCHAR*>(GlobalAlloc(GPTR, bytes));
  if (!name) return E_FAIL;
  HRESULT hr = dalGetStringItem(h->settings, kPrinterNameItem, name, bytes, &needed);
  if (SUCCEEDED(hr)) hr = shuCreate(module, h->settings, name, bytes, 0, &h->snmp);
  if (SUCCEEDED(hr)) hr = shuCheckPort(h->snmp);
  if (SUCCEEDED(hr)) hr = shuOpen(h->snmp, 3000, 1);
  if (SUCCEEDED(hr)) {
    INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(SVU_DIALOG), page, svuDlgProc,
                                     reinterpret_cast<LPARAM>(h));
    // Both dialog results, 1 and 0, are success codes as an HRESULT; only -1 means the dialog
    // could not be created.
    hr = result == -1 ? E_FAIL : HRESULT(result);
  }
  // Runs after failures too, so a connection that was created but not opened is also released. The
  // null afterwards keeps the handle from pointing at a destroyed connection.
  if (h->snmp) shuDestroy(h->snmp);
  h->snmp = nullptr;
  GlobalFree(name);
  return hr;
}

INT_PTR svuDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return svuOnInitDialog(dialog, reinterpret_cast<SupplyViewHandle*>(lParam));
    case WM_PAINT:
      return svuOnPaint(dialog);
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) EndDialog(dialog, 1);
      else if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
      return 1;
    default:
      return 0;
  }
}

BOOL svuOnInitDialog(HWND dialog, SupplyViewHandle* h) {
  if (!Valid(h)) {
    utlTrace("UI: OnInitDialog failed at SupplyView");
    return FALSE;
  }
  // Must precede painting: until this is stored, HandleOf gives null and svuOnPaint draws nothing.
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(h));
  auto module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  WCHAR title[kTextChars] = {};
  if (LoadStringW(module, SVU_DIALOG, title, kTextChars) > 0) SetWindowTextW(dialog, title);
  HWND group = GetDlgItem(dialog, SVU_GROUP);
  EnableWindow(group, TRUE);
  ShowWindow(group, SW_SHOW);
  EnumChildWindows(dialog, ctuLoadControlTextProc, 0);

  // The page can open the dialog repeatedly with the same handle, so results of an earlier opening
  // are cleared first.
  for (SvuSupply& s : h->supplies) s = {SVU_NO_SUPPLY, SHU_NO_LEVEL};
  if (h->snmp) {
    int next = 0;
    for (int row = 1; row <= SVU_SUPPLIES; ++row) {
      DWORD code = 0;
      LONG level = SHU_NO_LEVEL;
      if (FAILED(shuGetSupplyInfo(row, &code, &level, h->snmp))) continue;
      for (const Toner& t : kToners)
        if (t.code == code) {
          // Slots are packed: next advances only for a known toner. If row 1 is black, row 2 fails
          // and row 3 is cyan, black takes slot 0 and cyan slot 1. At most one slot is filled per
          // row, so the array cannot overflow.
          h->supplies[next++] = {t.colour, level};
          break;
        }
    }
  }
  svuShowSupplies(dialog, h->supplies, module);
  return TRUE;
}

void svuShowSupplies(HWND dialog, const SvuSupply* supplies, HINSTANCE module) {
  if (!supplies) return;
  HWND list = GetDlgItem(dialog, SVU_LIST);
  for (int k = 0; k < SVU_SUPPLIES; ++k) {
    const SvuSupply& s = supplies[k];
    const Toner* toner = TonerOfColour(s.colour);
    WCHAR name[kTextChars] = {}, status[kTextChars] = {};
    if (toner) LoadStringW(module, toner->label, name, kTextChars);
    SetDlgItemTextW(dialog, SVU_NAME_FIRST + k, name);

    const Status& st = StatusOf(s.level);
    if (&st == &kPercent) {
      WCHAR format[kTextChars] = {};
      LoadStringW(module, st.text, format, kTextChars);
      utlSprintfW(status, kTextChars, format, s.level);
    } else {
      LoadStringW(module, st.text, status, kTextChars);
    }
    if (st.scale)
      for (int id = SVU_SCALE_FIRST; id <= SVU_SCALE_LAST; ++id) ShowWindow(GetDlgItem(dialog, id), SW_SHOW);
    SetDlgItemTextW(dialog, SVU_STATUS_FIRST + k, status);

    if (toner) {
      WCHAR line[kTextChars] = {};
      utlSprintfW(line, kTextChars, u"%s %s", name, status);
      LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
      // Inserting at the current count appends and keeps the printer's order; a negative count is
      // the list box's error value and becomes 0.
      SendMessageW(list, LB_INSERTSTRING, WPARAM(count < 0 ? 0 : count), reinterpret_cast<LPARAM>(line));
    }
    // A known toner without a level is hidden here, yet it still has its line in the list.
    const int show = s.level == SHU_NO_LEVEL || s.colour == SVU_NO_SUPPLY ? SW_HIDE : SW_SHOW;
    ShowWindow(GetDlgItem(dialog, SVU_NAME_FIRST + k), show);
    ShowWindow(GetDlgItem(dialog, SVU_STATUS_FIRST + k), show);
  }
}

LRESULT svuOnPaint(HWND dialog) {
  SupplyViewHandle* h = HandleOf(dialog);
  // Returning 0 leaves the message to the default dialog handling.
  if (!h) return 0;
  RECT origin{};
  GetWindowRect(GetDlgItem(dialog, SVU_ORIGIN), &origin);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog, &paint);
  if (!dc) return 0;
  for (int k = 0; k < SVU_SUPPLIES; ++k) {
    const SvuSupply& s = h->supplies[k];
    if (s.colour == SVU_NO_SUPPLY) continue;
    if (s.level != SHU_NO_LEVEL) {
      RECT bar{};
      GetWindowRect(GetDlgItem(dialog, SVU_BAR_FIRST + k), &bar);
      // Window rectangles are in screen coordinates, so the origin control's corner is subtracted:
      // a bar at 320 with the origin at 200 is drawn at 120. Levels such as -2 or -3 are refused
      // by the callee, and the ignored result simply leaves no bar.
      svuDrawLevelBar(dc, s.colour, s.level, bar.left - origin.left, bar.top - origin.top, bar.right - origin.left,
                      bar.bottom - origin.top);
    }
    int image = 0, mask = 0;
    if (s.level == -100) image = SVU_LOW_IMAGE, mask = SVU_LOW_MASK;
    else if (s.level == 0) image = SVU_EMPTY_IMAGE, mask = SVU_EMPTY_MASK;
    if (image) {
      RECT frame{};
      GetWindowRect(GetDlgItem(dialog, SVU_ICON_FIRST + k), &frame);
      // Only the top left corner of the frame control counts; the size is fixed.
      RECT icon{frame.left - origin.left, frame.top - origin.top, frame.left - origin.left + kIconPixels,
                frame.top - origin.top + kIconPixels};
      ctuAttachBitmap(h->settings, dc, image, mask, &icon, 0, FALSE);
    }
  }
  EndPaint(dialog, &paint);
  return 0;
}

HRESULT svuDrawLevelBar(HDC dc, COLORREF colour, LONG level, int left, int top, int right, int bottom) {
  if (!((level >= 0 && level <= 100) || level == -100)) return E_FAIL;
  // Integer division rounds down: a bar 150 wide gets 49 at level 33, and 7 at level -100.
  const int fill = level == -100 ? (right - left) * 5 / 100 : (right - left) * int(level) / 100;
  HPEN pen = CreatePen(PS_SOLID, 1, 0x808080);
  HBRUSH grey = CreateSolidBrush(0x808080), toner = CreateSolidBrush(colour);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, grey);
  Rectangle(dc, left, top, right, bottom);
  SelectObject(dc, toner);
  Rectangle(dc, left, top, left + fill, bottom);
  // The old objects go back first, because a pen or brush must not be deleted while selected into
  // a device context.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  DeleteObject(grey);
  DeleteObject(toner);
  return S_OK;
}
