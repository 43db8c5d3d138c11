// The watermark editor (ui/watermark), opened on its own over a watermark
// record of the session's settings. The shipped item table has no watermark
// items, so the items it cannot bind stay hidden, as the dialog shows them.
#include "tools/uishot/uishot.h"
#include "ui/watermark/wmc.h"
#include "ui/watermark/wmu.h"

namespace {

void OpenWatermark(UishotSession& session, HWND owner) {
  WatermarkRecord* record = nullptr;
  if (_wmcCreate(session.context, &record) != S_OK) return;
  DialogBoxParamW(session.panel, MAKEINTRESOURCEW(WMU_DIALOG), owner, wmuWatermarkDlgProc,
                  reinterpret_cast<LPARAM>(record));
  wmcDestroy(record);
}

}  // namespace

UISHOT_DIALOG_CALL(WMU_DIALOG, "Watermarks", 0, OpenWatermark);
