#include "platform/gdi.h"

#include <memory>

#include "platform/handle.h"
#include "platform/spooler.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

struct Sheet {
  LONG width, length, left, top, right, bottom;  // tenths of a millimetre
};

struct PrinterDc : KeshHandleObject {
  Sheet sheet;
  LONG dpiX, dpiY;
};

LONG Pixels(LONG tenthsOfMm, LONG dpi) { return LONG(LONGLONG(tenthsOfMm) * dpi / 254); }

}  // namespace

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const DEVMODEW* devmode) {
  if (!driver || lstrcmpiW(driver, u"WINSPOOL") != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  KeshPrinterCapabilities caps;
  if (!device || !KeshSpoolerReadCapabilities(device, &caps, nullptr)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  auto dc = std::make_unique<PrinterDc>();
  dc->dpiX = devmode && devmode->dmPrintQuality > 0 ? devmode->dmPrintQuality : 600;
  dc->dpiY = devmode && devmode->dmYResolution > 0 ? devmode->dmYResolution : 600;
  const KeshPaper* paper = nullptr;
  for (const KeshPaper& p : caps.papers)
    if (!devmode || p.id == WORD(devmode->dmPaperSize)) {
      paper = &p;
      break;
    }
  if (paper) {
    dc->sheet = {paper->width, paper->length, paper->left, paper->top, paper->right, paper->bottom};
  } else if (devmode && devmode->dmPaperWidth > 0 && devmode->dmPaperLength > 0) {
    dc->sheet = {devmode->dmPaperWidth, devmode->dmPaperLength, 0, 0, 0, 0};
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return static_cast<HDC>(KeshHandleAdd(dc.release()));
}

BOOL DeleteDC(HDC dc) {
  if (!KeshHandleGet<PrinterDc>(dc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete KeshHandleRemove(dc);
  return TRUE;
}

int GetDeviceCaps(HDC handle, int index) {
  const PrinterDc* dc = KeshHandleGet<PrinterDc>(handle);
  if (!dc) return 0;
  const Sheet& s = dc->sheet;
  switch (index) {
    case PHYSICALWIDTH: return Pixels(s.width, dc->dpiX);
    case PHYSICALHEIGHT: return Pixels(s.length, dc->dpiY);
    case PHYSICALOFFSETX: return Pixels(s.left, dc->dpiX);
    case PHYSICALOFFSETY: return Pixels(s.top, dc->dpiY);
    case HORZRES: return Pixels(s.width - s.left - s.right, dc->dpiX);
    case VERTRES: return Pixels(s.length - s.top - s.bottom, dc->dpiY);
    case LOGPIXELSX: return dc->dpiX;
    case LOGPIXELSY: return dc->dpiY;
  }
  return 0;
}
