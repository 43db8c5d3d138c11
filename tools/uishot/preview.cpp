// The layout preview for the session's DEVMODE (dialog 1190 of preview.rc):
// drawn when the dialog opens and whenever it is painted, as the pages do.
#include "platform/module.h"
#include "platform/window.h"
#include "tools/uishot/uishot.h"
#include "ui/layoutview/lvu.h"

namespace {

// Shows a layout view in a modal dialog. OpenPreview passes the session as the dialog's init
// parameter; PreviewProc creates the view from the session's settings context and keeps the handle
// in DWLP_USER, where later messages find it until WM_DESTROY gives it up.
constexpr WORD kPreviewDialog = 1190;

INT_PTR PreviewProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null before WM_INITDIALOG stores a handle, and throughout if lvuCreate fails: the dialog then
  // still opens, without a preview.
  auto* view = reinterpret_cast<LayoutViewHandle*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      auto* session = reinterpret_cast<UishotSession*>(lParam);
      LayoutViewHandle* created = nullptr;
      if (lvuCreate(session->context, 0, &created) == S_OK) {
        SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(created));
        lvuUpdate(created);
        lvuDrawPreview(created, GetDlgItem(dialog, LVU_PREVIEW_CONTROL));
      }
      return TRUE;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      // The empty pair validates the update region, or WM_PAINT would keep coming; the drawing
      // goes to the child control.
      BeginPaint(dialog, &paint);
      EndPaint(dialog, &paint);
      if (view) lvuDrawPreview(view, GetDlgItem(dialog, LVU_PREVIEW_CONTROL));
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    case WM_DESTROY:
      if (view) lvuDestroy(view);
      // Messages still follow WM_DESTROY (WM_NCDESTROY), and must not read the destroyed handle.
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

void OpenPreview(UishotSession& session, HWND owner) {
  static HMODULE dialogs = LoadLibraryExW(KESH_UISHOT_FIXTURE_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (dialogs)
    DialogBoxParamW(dialogs, MAKEINTRESOURCEW(kPreviewDialog), owner, PreviewProc,
                    reinterpret_cast<LPARAM>(&session));
}

}  // namespace

UISHOT_DIALOG_CALL(kPreviewDialog, "Layout preview (control 1100) of the DEVMODE", 0, OpenPreview);
