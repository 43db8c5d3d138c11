// The GDI stand-in on what a property page paints: a 760 x 528 page image,
// its 284 x 264 preview stretched and masked in, a line of text, shapes.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/gdi.h"

namespace {

// A memory DC with a bitmap selected into it. Members initialize in the order they are declared,
// and each needs the one before, so the order must stay. The destructor puts the old bitmap back
// first because GDI doesn't delete one that is still selected.
struct Page {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 760, 528);
  HGDIOBJ old = SelectObject(dc, bitmap);
  ~Page() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

void BM_FillPage(benchmark::State& state) {
  Page page;
  RECT all = {0, 0, 760, 528};
  // FillRect takes a system colour index plus one in place of a brush handle; the one keeps index
  // 0 from looking like a null handle.
  for (auto _ : state) FillRect(page.dc, &all, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  state.SetItemsProcessed(state.iterations() * 760 * 528);
}
BENCHMARK(BM_FillPage);

// The 568 x 528 source shrinks by two each way to 284 x 264; items count destination pixels.
void BM_StretchPreviewWithRop(benchmark::State& state) {
  Page page, preview;
  const DWORD rop = DWORD(state.range(0));
  for (auto _ : state) StretchBlt(page.dc, 10, 10, 284, 264, preview.dc, 0, 0, 568, 528, rop);
  state.SetItemsProcessed(state.iterations() * 284 * 264);
}
BENCHMARK(BM_StretchPreviewWithRop)->Arg(SRCCOPY)->Arg(SRCAND);

void BM_TextLine(benchmark::State& state) {
  Page page;
  // A negative height asks for the character height, not the cell height.
  HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Tahoma");
  HGDIOBJ old = SelectObject(page.dc, font);
  SetBkMode(page.dc, TRANSPARENT);
  for (auto _ : state) TextOutW(page.dc, 20, 20, u"Print on Both Sides: Long Edge (Left)", 37);
  SelectObject(page.dc, old);
  DeleteObject(font);
}
BENCHMARK(BM_TextLine);

void BM_EllipseWithPen(benchmark::State& state) {
  Page page;
  HPEN pen = CreatePen(PS_SOLID, int(state.range(0)), RGB(200, 0, 0));
  HGDIOBJ old = SelectObject(page.dc, pen);
  for (auto _ : state) Ellipse(page.dc, 100, 100, 300, 250);
  // The pen must be out of the DC before it is deleted.
  SelectObject(page.dc, old);
  DeleteObject(pen);
}
BENCHMARK(BM_EllipseWithPen)->Arg(1)->Arg(5);

}  // namespace
