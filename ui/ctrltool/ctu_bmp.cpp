// Control texts, transparent bitmaps and the maker's logo (see ctu_bmp.h).
#include <cstring>

#include "driver/dal_ui.h"
#include "driver/utl.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "ui/ctrltool/ctu_bmp.h"

#define UTL_MODULE "ctu_bmp"

#ifndef RT_BITMAP
#define RT_BITMAP MAKEINTRESOURCEW(2)
#endif

namespace {

constexpr int kTextChars = 256;   // a control's text
constexpr int kNameChars = 260;   // the driver's name
constexpr int kLogoWidth = 72, kLogoHeight = 14;

// A bitmap resource stored as a DIB: its header with the pixel bits right
// behind it (24 bits per pixel, no colour table). Null when the resource is
// missing or too short for what its header says.
const BITMAPINFOHEADER* FindDib(HMODULE module, int id) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_BITMAP);
  if (!found) return nullptr;
  // LockResource gives a pointer into the loaded module, so nothing is freed here and the header
  // lives only as long as the module stays loaded.
  const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, found)));
  const DWORD size = SizeofResource(module, found);
  // Stretch starts reading pixels biSize bytes in, so a value below the structure's own size would
  // make header fields pass for pixels. A negative height is accepted: it means the rows run
  // top-down.
  if (!header || size < sizeof(BITMAPINFOHEADER) || header->biSize < sizeof(BITMAPINFOHEADER) ||
      header->biWidth <= 0 || header->biHeight == 0 || header->biBitCount != 24)
    return nullptr;
  // Rows are padded to 4 bytes: a width of 10 gives 30 bytes of colour and a stride of 32. The
  // sums are 64-bit so that large header values cannot wrap round and pass the size test.
  const uint64_t stride = (uint64_t(header->biWidth) * 3 + 3) & ~uint64_t(3);
  // Widened before the sign is turned, because the most negative LONG has no positive counterpart
  // in 32 bits.
  const uint64_t rows = header->biHeight < 0 ? uint64_t(-int64_t(header->biHeight)) : uint64_t(header->biHeight);
  return header->biSize + stride * rows <= size ? header : nullptr;
}

int Stretch(HDC dc, const RECT& to, const BITMAPINFOHEADER* dib, DWORD rop) {
  // The source height is passed as a positive number; the header handed over with it still carries
  // the sign that gives the row order.
  const int height = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
  return StretchDIBits(dc, to.left, to.top, to.right - to.left, to.bottom - to.top, 0, 0, dib->biWidth, height,
                       reinterpret_cast<const BYTE*>(dib) + dib->biSize,
                       reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS, rop);
}

}  // namespace

BOOL ctuLoadControlTextProc(HWND child, LPARAM) {
  auto module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(child, GWLP_HINSTANCE));
  WCHAR text[kTextChars] = {};
  if (LoadStringW(module, UINT(GetDlgCtrlID(child)), text, kTextChars) > 0) SetWindowTextW(child, text);
  return TRUE;
}

HRESULT ctuAttachBitmap(DALHANDLE context, HDC dc, int image, int mask, const RECT* rect, int, BOOL convert) {
  void* module = nullptr;
  auto* settings = static_cast<DalContext*>(context);
  if (!settings || settings->tag != DAL_UI_TAG || dalGetHandleItem(context, 167, &module) != S_OK) {
    UTL_ERR("faield to get HINSTANCE");
    return E_FAIL;
  }
  // Both bitmaps are looked up before anything is drawn, so a missing one leaves the DC untouched.
  const BITMAPINFOHEADER* picture = FindDib(static_cast<HMODULE>(module), image);
  if (!picture) {
    UTL_ERR("faield to find bitmap resource");
    return 0;
  }
  const BITMAPINFOHEADER* cutout = FindDib(static_cast<HMODULE>(module), mask);
  if (!cutout) {
    UTL_ERR("faield to find mask bitmap resource");
    return 0;
  }
  if (!rect) return 0;
  RECT to = *rect;
  if (convert) {
    // Integer division drops the remainder. With base units of 8 by 16, an x of 80 becomes 40 and
    // a y of 32 becomes 16.
    const LONG units = GetDialogBaseUnits();
    const int bx = LOWORD(units), by = HIWORD(units);
    if (bx && by) {
      to.left = to.left * 4 / bx;
      to.right = to.right * 4 / bx;
      to.top = to.top * 8 / by;
      to.bottom = to.bottom * 8 / by;
    }
  }
  // The AND pass blackens the DC where the mask is black and keeps it where the mask is white; the
  // OR pass then fills the black part with the picture. In the other order the mask would cut into
  // the picture itself.
  if (Stretch(dc, to, cutout, SRCAND) == 0) {
    UTL_ERR("failed StretchDIBits(..) to attach bitmap.");
    return 0;
  }
  if (Stretch(dc, to, picture, SRCPAINT) == 0) UTL_ERR("failed StretchDIBits(..) to attach bitmap.");
  return 1;
}

HRESULT ctuPaintLogo(HWND page, DALHANDLE context, int placeholder, int image, int mask) {
  void* printer = nullptr;
  auto* settings = static_cast<DalContext*>(context);
  if (settings && settings->tag == DAL_UI_TAG) dalGetHandleItem(context, 169, &printer);
  DWORD needed = 0;
  // Called without a buffer just to learn the size, so ERROR_INSUFFICIENT_BUFFER is the expected
  // outcome; another error ends the call before anything is allocated.
  if (!GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return E_FAIL;
  auto* info = static_cast<BYTE*>(GlobalAlloc(GPTR, needed ? needed : 1));
  auto* wide = static_cast<WCHAR*>(GlobalAlloc(GPTR, kNameChars * sizeof(WCHAR)));
  auto* name = static_cast<char*>(GlobalAlloc(GPTR, kNameChars));
  HRESULT result = E_FAIL;
  if (info && wide && name && GetPrinterDriverW(printer, nullptr, 3, info, needed, &needed)) {
    result = S_OK;
    const WCHAR* driver = reinterpret_cast<const DRIVER_INFO_3W*>(info)->pName;
    // Stops one short of the buffer, whose zero fill supplies the terminator. A null pName leaves
    // the name empty, which matches neither search.
    for (int i = 0; driver && i < kNameChars - 1 && driver[i]; ++i) wide[i] = driver[i];
    WideCharToMultiByte(CP_OEMCP, 0, wide, -1, name, kNameChars, nullptr, nullptr);
    // A name whose OEM form is too long for the buffer may be left without a terminator.
    name[kNameChars - 1] = 0;
    if (utlStrStrA(name, kNameChars, "Derno") || utlStrStrA(name, kNameChars, "DERNO")) {
      RECT pageBox{}, spot{};
      GetWindowRect(page, &pageBox);
      GetWindowRect(GetDlgItem(page, placeholder), &spot);
      RECT logo;
      // Both rectangles are in screen coordinates. A page at (100, 50) with the placeholder at
      // (110, 70) puts the logo at (10, 20) to (82, 34).
      logo.left = spot.left - pageBox.left;
      logo.top = spot.top - pageBox.top;
      logo.right = logo.left + kLogoWidth;
      logo.bottom = logo.top + kLogoHeight;
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(page, &paint);
      // The outcome is not looked at: S_OK from this function says that the driver information was
      // read, not that a logo was drawn.
      ctuAttachBitmap(context, dc, image, mask, &logo, 0, FALSE);
      EndPaint(page, &paint);
    }
  }
  if (info) GlobalFree(info);
  if (wide) GlobalFree(wide);
  if (name) GlobalFree(name);
  return result;
}
