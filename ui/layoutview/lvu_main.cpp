// The layout preview's entry points.
#include <new>

#include "driver/utl.h"
#include "platform/memory.h"
#include "ui/layoutview/lvu_man.h"
#include "ui/watermark/wmc.h"

// Wraps a preview session in a GlobalAlloc handle that carries the settings context, the mode, the
// watermark object and the manager. lvuCreate has to come first; lvuUpdate reads the settings into
// the manager, lvuDrawPreview paints that stored data through an off-screen bitmap, and lvuDestroy
// frees everything. The calls after creation check the handle's signature before they touch
// anything else in it.
#define UTL_MODULE "lvu_main"

namespace {
bool Valid(const LayoutViewHandle* handle) { return handle && handle->signature == LVU_SIGNATURE; }
}  // namespace

HRESULT lvuCreate(DALHANDLE context, int mode, LayoutViewHandle** out) {
  if (!context || !out) return E_FAIL;
  auto* handle = static_cast<LayoutViewHandle*>(GlobalAlloc(GPTR, sizeof(LayoutViewHandle)));
  if (!handle) return E_FAIL;
  handle->signature = LVU_SIGNATURE;
  handle->context = context;
  handle->mode = mode;
  // A failed watermark does not stop creation; the pointer stays null, and the data holder and
  // lvuDestroy test it before use.
  if (_wmcCreate(static_cast<DalContext*>(context), &handle->watermark) != S_OK) handle->watermark = nullptr;
  handle->manager = new (std::nothrow) CLvuManager();
  if (!handle->manager || !handle->manager->Init(handle)) {
    delete handle->manager;
    if (handle->watermark) wmcDestroy(handle->watermark);
    handle->signature = 0;
    GlobalFree(handle);
    return E_FAIL;
  }
  *out = handle;
  return S_OK;
}

HRESULT lvuUpdate(LayoutViewHandle* handle) {
  if (!Valid(handle) || !handle->manager) return E_FAIL;
  handle->manager->Update(handle);
  return S_OK;
}

HRESULT lvuDrawPreview(LayoutViewHandle* handle, HWND window) {
  if (!Valid(handle) || !window || !handle->manager) return E_FAIL;
  RECT client{};
  GetClientRect(window, &client);
  HDC windowDc = GetDC(window);
  HDC memory = windowDc ? CreateCompatibleDC(windowDc) : nullptr;
  HBITMAP bitmap = memory ? CreateCompatibleBitmap(windowDc, client.right - client.left, client.bottom - client.top)
                          : nullptr;
  if (!memory || !bitmap) {
    UTL_ERR("failed to CreateCompatibleDC/Bitmap\r\n");
    if (memory) DeleteDC(memory);
    if (windowDc) ReleaseDC(window, windowDc);
    return E_FAIL;
  }
  HGDIOBJ old = SelectObject(memory, bitmap);
  handle->target = window;
  handle->canvas = memory;
  // When drawing fails only the copy is skipped: the window keeps what it showed and the caller
  // still gets S_OK.
  if (handle->manager->Draw(handle)) {
    BitBlt(windowDc, client.left, client.top, client.right - client.left, client.bottom - client.top, memory, 0, 0,
           SRCCOPY);
    UpdateWindow(window);
  }
  // The canvas is cleared because its DC dies here, and the old bitmap goes back first because GDI
  // cannot delete a bitmap that is still selected into a DC.
  handle->canvas = nullptr;
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, windowDc);
  return S_OK;
}

HRESULT lvuDestroy(LayoutViewHandle* handle) {
  if (!Valid(handle)) return E_FAIL;
  if (handle->watermark) wmcDestroy(handle->watermark);
  handle->watermark = nullptr;
  if (handle->manager) handle->manager->Release(handle);
  delete handle->spec;
  delete handle->manager;
  handle->spec = nullptr;
  handle->manager = nullptr;
  handle->signature = 0;
  handle->target = nullptr;
  GlobalFree(handle);
  return S_OK;
}
