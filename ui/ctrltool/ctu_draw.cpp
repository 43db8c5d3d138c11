// Owner-drawn entries of bound combos: the option's name, and the constrained
// mark in front of an option the core driver's constraints forbid.
#include "driver/utl.h"
#include "platform/gdi.h"
#include "ui/ctrltool/ctu_internal.h"

int ctuOnDrawItem(HWND control, const DRAWITEMSTRUCT* item) {
  auto* combo = ctuRecordOf<CtuComboBinding>(control, CTU_COMBO_TAG);
  if (!combo || !item) return 0;
  // No entry, as when an empty combo takes the focus: there is nothing to draw, yet the message
  // counts as handled.
  if (item->itemID == UINT(-1)) return 1;
  HDC dc = item->hDC;
  RECT box = item->rcItem;
  if (item->itemAction & ODA_FOCUS) {
    // DrawFocusRect inverts pixels, so the same call shows the rectangle when the focus arrives
    // and removes it when the focus leaves.
    DrawFocusRect(dc, &box);
    return 1;
  }
  if (!(item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return 1;
  const auto* entry = reinterpret_cast<const CtuComboEntry*>(item->itemData);
  if (!entry) return 0;
  const bool selected = item->itemState & ODS_SELECTED;
  COLORREF oldText = SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  COLORREF oldBack = SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  // With a base unit of 8, m is 4, and beside a mark 10 wide the text starts at 10 + 2 * 4 = 18.
  // Unconstrained entries use the same start, so the names line up.
  const int m = LOWORD(GetDialogBaseUnits()) / 2;
  auto module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(GetParent(control), GWLP_HINSTANCE));
  HBITMAP mark = LoadBitmapW(module, MAKEINTRESOURCEW(CTU_MARK_IMAGE));
  BITMAP size{};
  if (mark) GetObjectW(mark, sizeof size, &size);
  WCHAR name[CTU_NAME_CHARS] = {};
  ctuOptionName(combo, entry->keyword, name);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // ETO_OPAQUE fills the whole box with the background colour, so the mark has to be drawn after
  // the text.
  ExtTextOutW(dc, size.bmWidth + 2 * m, (box.top + box.bottom - metrics.tmHeight) / 2, ETO_CLIPPED | ETO_OPAQUE,
              &box, name, UINT(utlStrLenW(name, CTU_NAME_CHARS)), nullptr);
  if (entry->constrained && mark) {
    HBITMAP maskBits = LoadBitmapW(module, MAKEINTRESOURCEW(CTU_MARK_MASK));
    HDC memory = CreateCompatibleDC(dc);
    const int y = (box.top + box.bottom - size.bmHeight) / 2;
    HGDIOBJ old = SelectObject(memory, mark);
    BitBlt(dc, m, y, size.bmWidth, size.bmHeight, memory, 0, 0, SRCPAINT);
    if (maskBits) {
      SelectObject(memory, maskBits);
      BitBlt(dc, m, y, size.bmWidth, size.bmHeight, memory, 0, 0, SRCAND);
    }
    // A bitmap should not be deleted while a DC holds it, so the DC's first bitmap goes back
    // before the others are released.
    SelectObject(memory, old);
    DeleteDC(memory);
    if (maskBits) DeleteObject(maskBits);
  }
  if (mark) DeleteObject(mark);
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBack);
  return 1;
}

