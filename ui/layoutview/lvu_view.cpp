// The preview's frames and painters: backdrop, sheet, pages, page numbers,
// paper name, Z-fold icon and the turning edge.
#include "ui/layoutview/lvu_view.h"

#include <algorithm>
#include <new>

#include "driver/utl.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/watermark/wmc.h"

// Lays out and paints the print preview through GDI in two passes: Layout computes rectangles from
// the frame down to its children, and Draw then paints onto handle->canvas. Layout has to come
// first, because a child asks its parent's GetRect for a place and that fails while the rectangle
// is all zero. Sizes, cells and colours come from the handle's CLvuSpec. The printable area paints
// its logical pages into a memory canvas of its own, then scales, watermarks and turns that
// picture before the paper frame's BlitClipped copies it inside the cut sheet. A FALSE from a step
// ends the pass.
#define UTL_MODULE "lvu_view"

namespace {

// Tests for the "not laid out yet" state, meaning all four coordinates are zero. A rectangle with
// no width at some other position does not count as empty here.
bool Empty(const RECT& r) { return !r.left && !r.top && !r.right && !r.bottom; }
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// Checks the handle and its target window only; handle->canvas is not tested, so callers must have
// set it before layout or drawing.
bool HandleReady(LayoutViewHandle* handle) {
  if (handle && handle->target) return true;
  UTL_ERR("invalid Root Frame handle\r\n");
  return false;
}

}  // namespace

// ---- helpers ----

LvuTools::LvuTools(HDC dc, COLORREF pen, COLORREF brush, int penStyle, int penWidth) : m_dc(dc) {
  m_pen = CreatePen(penStyle, penWidth, pen);
  m_brush = brush == CLR_INVALID ? nullptr : CreateSolidBrush(brush);
  m_oldPen = m_pen ? SelectObject(dc, m_pen) : nullptr;
  m_oldBrush = SelectObject(dc, m_brush ? (HGDIOBJ)m_brush : GetStockObject(NULL_BRUSH));
}

// The old objects go back into the DC before the deletes, since GDI does not delete a pen or brush
// that is still selected. The stock brush is never in m_brush, so it is not deleted.
LvuTools::~LvuTools() {
  if (m_oldPen) SelectObject(m_dc, m_oldPen);
  if (m_oldBrush) SelectObject(m_dc, m_oldBrush);
  if (m_pen) DeleteObject(m_pen);
  if (m_brush) DeleteObject(m_brush);
}

LvuMemoryCanvas::LvuMemoryCanvas(HDC compatible, int width, int height) {
  m_dc = CreateCompatibleDC(compatible);
  // The bitmap is made compatible with the source DC, not with m_dc: a new memory DC holds a 1x1
  // monochrome bitmap, and a bitmap compatible with it would be monochrome too.
  m_bitmap = m_dc ? CreateCompatibleBitmap(compatible, width, height) : nullptr;
  if (m_bitmap) m_old = SelectObject(m_dc, m_bitmap);
}

// Deselects, then deletes the bitmap, then the DC. Each test covers a constructor that stopped
// halfway.
LvuMemoryCanvas::~LvuMemoryCanvas() {
  if (m_old) SelectObject(m_dc, m_old);
  if (m_bitmap) DeleteObject(m_bitmap);
  if (m_dc) DeleteDC(m_dc);
}

// Takes a table colour through ToDisplayColor, so it turns grey when the record is not in colour:
// (200, 100, 50) gives (600 + 600 + 50) / 10 = 125. Without a specification object the answer is
// 0, black.
COLORREF lvuDisplayColorRef(LayoutViewHandle* handle, const LvuPreviewData* data, int index) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return 0;
  LvuColor in{}, out{};
  spec->GetColor(&in, index);
  spec->ToDisplayColor(data, &in, &out);
  return RGB(out.r, out.g, out.b);
}

// LineTo leaves out the end pixel of a thin line, so callers that need (x1, y1) painted must pass
// a point one further on.
void lvuLine(HDC dc, COLORREF color, int x0, int y0, int x1, int y1, int width) {
  LvuTools tools(dc, color, CLR_INVALID, PS_SOLID, width);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

// FillRect excludes the right and bottom edges, so neighbouring fills can share a coordinate
// without overlapping.
void lvuFill(HDC dc, COLORREF color, int left, int top, int right, int bottom) {
  RECT r{left, top, right, bottom};
  if (HBRUSH brush = CreateSolidBrush(color)) {
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
}

// Shortens the sheet on its turning edge: 1 left, 2 right, 3 top, 4 bottom. Painting and clipping
// both use this rectangle, which keeps page content out of the curled strip. A booklet gets the
// full sheet back, as does any other edge value.
RECT lvuCutSheet(LayoutViewHandle* handle, const LvuPreviewData* data, const RECT& sheet) {
  RECT cut = sheet;
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec || data->booklet) return cut;
  switch (data->turnEdge) {
    case 1: cut.left += spec->Measure(10, Width(sheet)); break;
    case 2: cut.right -= spec->Measure(10, Width(sheet)); break;
    case 3: cut.top += spec->Measure(11, Height(sheet)); break;
    case 4: cut.bottom -= spec->Measure(11, Height(sheet)); break;
    default: break;
  }
  return cut;
}

// ---- CLvuPainter ----

BOOL CLvuPainter::SetParent(CLvuFrame* parent) {
  m_parent = parent;
  return TRUE;
}

// Sets m_changed only if a coordinate differs, so laying out again at the same place does not mark
// the painter as changed.
void CLvuPainter::SetRect(const RECT& rect) {
  if (rect.left != m_rect.left || rect.top != m_rect.top || rect.right != m_rect.right ||
      rect.bottom != m_rect.bottom) {
    m_rect = rect;
    m_changed = 1;
  }
}

// Checks the handle and parent before CalcRect, which lets the derived CalcRect methods use
// m_parent without a test of their own.
BOOL CLvuPainter::Layout(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (!HandleReady(handle)) return FALSE;
  if (!m_parent) {
    UTL_ERR("invalid Parent instance \r\n");
    return FALSE;
  }
  return CalcRect(handle, data);
}

BOOL CLvuPainter::Draw(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (!HandleReady(handle)) return FALSE;
  if (!m_parent) {
    UTL_ERR("invalid Parent instance \r\n");
    return FALSE;
  }
  return Paint(handle, data);
}

// Pen and brush share colour 0, so the border Rectangle draws with the pen merges into the fill.
// The right and bottom coordinates themselves stay unpainted.
BOOL CLvuPainter::FillBackground(LayoutViewHandle* handle, HDC dc, const RECT* rect) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec || !dc || !rect) return FALSE;
  COLORREF white = spec->GetColorRef(0);
  LvuTools tools(dc, white, white);
  return Rectangle(dc, rect->left, rect->top, rect->right, rect->bottom);
}

// ---- CLvuFrame ----

CLvuFrame::CLvuFrame() {
  m_children = new (std::nothrow) CItemList();
  if (!m_children) UTL_ERR("failed to create instace.\r\n");
}

CLvuFrame::~CLvuFrame() {
  DeleteChildren();
  delete m_children;
}

// Computes the frame's own rectangle before its children's, because they derive theirs from it
// through GetRect. No parent is demanded here, since the root frame takes its place from the
// window; frames that need a parent check for it in CalcRect.
BOOL CLvuFrame::Layout(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (!HandleReady(handle)) return FALSE;
  if (!CalcRect(handle, data)) return FALSE;
  if (m_children)
    for (LONG i = 0; i < m_children->GetCount(); ++i)
      if (!static_cast<CLvuPainter*>(m_children->GetAt(i))->Layout(handle, data)) return FALSE;
  return TRUE;
}

// Four layers, and their order decides what covers what: the frame's Paint, the children, the
// frame's PaintOver on top of them, and last the children's DrawLate. The paper frame relies on
// this to put its grid and curl over the page content.
BOOL CLvuFrame::Draw(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (!HandleReady(handle)) return FALSE;
  if (!Paint(handle, data)) return FALSE;
  const LONG count = m_children ? m_children->GetCount() : 0;
  for (LONG i = 0; i < count; ++i)
    if (!static_cast<CLvuPainter*>(m_children->GetAt(i))->Draw(handle, data)) return FALSE;
  if (!PaintOver(handle, data)) return FALSE;
  for (LONG i = 0; i < count; ++i)
    if (!static_cast<CLvuPainter*>(m_children->GetAt(i))->DrawLate(handle, data)) return FALSE;
  return TRUE;
}

// On success the frame owns the child and deletes it in DeleteChildren; on failure the caller
// still owns it. A null child is accepted and ignored.
BOOL CLvuFrame::AddChild(CLvuPainter* child) {
  if (!m_children) {
    UTL_ERR("Invalid container instance.\r\n");
    return FALSE;
  }
  if (!child) return TRUE;
  if (!m_children->Add(child)) return FALSE;
  child->SetParent(this);
  return TRUE;
}

BOOL CLvuFrame::RemoveAllChildren() { return DeleteChildren(); }

// Deletes the painters first and then empties the list, so no dangling pointers remain and the
// list can be filled again.
BOOL CLvuFrame::DeleteChildren() {
  if (!m_children) return TRUE;
  for (LONG i = 0; i < m_children->GetCount(); ++i) delete static_cast<CLvuPainter*>(m_children->GetAt(i));
  m_children->RemoveAll();
  return TRUE;
}

// Answers in the coordinates of handle->canvas, so another DC is refused. An all-zero rectangle
// counts as not laid out: a window with an empty client area makes this fail, and with it the
// layout of children that ask.
BOOL CLvuFrame::GetRect(LayoutViewHandle* handle, HDC dc, RECT* out) {
  if (!HandleReady(handle)) return FALSE;
  if (Empty(m_rect)) {
    UTL_ERR("canvas instance isn't initialized yet.\r\n");
    return FALSE;
  }
  if (!out) {
    UTL_ERR("invalid variable pointer.\r\n");
    return FALSE;
  }
  if (dc != handle->canvas) {
    UTL_ERR("wrong hTargetDC pointer.\r\n");
    return FALSE;
  }
  *out = m_rect;
  return TRUE;
}

// Style 1 is solid in colour 22, style 2 dotted in colour 21, and anything else solid in colour 0.
// Unlike Rectangle, Polyline paints on the right and bottom coordinates themselves; the fifth
// point returns to the first to close the shape.
BOOL CLvuFrame::DrawOutline(LayoutViewHandle* handle, LvuPreviewData*, const RECT* rect, HDC dc, int style) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec || !rect || !dc) return FALSE;
  const int color = style == 1 ? 22 : style == 2 ? 21 : 0;
  LvuTools tools(dc, spec->GetColorRef(color), CLR_INVALID, style == 2 ? PS_DOT : PS_SOLID);
  const POINT points[5] = {{rect->left, rect->top},
                           {rect->left, rect->bottom},
                           {rect->right, rect->bottom},
                           {rect->right, rect->top},
                           {rect->left, rect->top}};
  return Polyline(dc, points, 5);
}

// Shared by the paper and page-number frames, so both get the same sheet rectangle when their
// parents have the same one. It is the uncut sheet; the turning edge is taken off later by
// lvuCutSheet.
BOOL CLvuFrame::CalcSheetRect(LayoutViewHandle* handle, LvuPreviewData* data) {
  CLvuSpec* spec = lvuSpec(handle);
  RECT parent{}, sheet{};
  if (!spec || !m_parent || !m_parent->GetRect(handle, handle->canvas, &parent)) return FALSE;
  if (!spec->GetSheetRect(handle, data, &parent, &sheet)) return FALSE;
  SetRect(sheet);
  return TRUE;
}

// ---- CLvuRootFrame ----

BOOL CLvuRootFrame::CalcRect(LayoutViewHandle* handle, LvuPreviewData*) {
  RECT client{};
  if (!GetClientRect(handle->target, &client)) return FALSE;
  SetRect(client);
  return TRUE;
}

BOOL CLvuRootFrame::Paint(LayoutViewHandle* handle, LvuPreviewData*) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return FALSE;
  HDC dc = handle->canvas;
  const RECT& r = m_rect;
  // The part above this line is filled flat in colour 23; the gradient runs from here to the
  // bottom.
  const int plain = r.top + spec->Measure(0, Height(r));
  lvuFill(dc, spec->GetColorRef(23), r.left, r.top, r.right, plain);

  // The gradient from colour 23 to colour 24 in at most 65 bands.
  LvuColor from{}, to{};
  spec->GetColor(&from, 23);
  spec->GetColor(&to, 24);
  int channel[3] = {from.r, from.g, from.b};
  const int target[3] = {to.r, to.g, to.b};
  int step[3];
  // For a rising channel the + 1 rounds the step up, so the target is reached within 64 bands. A
  // difference of 100 gives a step of 2 and arrives after 50 bands.
  for (int i = 0; i < 3; ++i) step[i] = (target[i] - channel[i]) / 64 + 1;
  // Rounded up so that the bands cover the whole height before the limit of 65. With 140 rows
  // below the flat part, 139 / 64 + 1 = 3 pixels a band, which takes 47 bands.
  const int band = (r.bottom - plain - 1) / 64 + 1;
  for (int y = plain, n = 0; y <= r.bottom - 1 && n < 65; y += band, ++n) {
    lvuFill(dc, RGB(BYTE(channel[0]), BYTE(channel[1]), BYTE(channel[2])), r.left, y, r.right - 1,
            std::min(y + band, int(r.bottom - 1)));
    for (int i = 0; i < 3; ++i) {
      const int next = channel[i] + step[i];
      // Holds the channel at its target once a step would pass it, which also keeps the value
      // within a BYTE.
      channel[i] = (step[i] >= 0 ? next > target[i] : next < target[i]) ? target[i] : next;
    }
  }

  {
    LvuTools tools(dc, spec->GetColorRef(1), CLR_INVALID);
    const POINT outline[5] = {
        {r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}, {r.left, r.top}};
    Polyline(dc, outline, 5);
  }
  {
    LvuTools tools(dc, spec->GetColorRef(2), CLR_INVALID);
    // Repaints the left and top of the outline just drawn, so colour 1 stays visible on the right
    // and bottom sides only. The next block adds a second line one pixel further in.
    const POINT edge[3] = {{r.left, r.bottom - 1}, {r.left, r.top}, {r.right, r.top}};
    Polyline(dc, edge, 3);
  }
  {
    LvuTools tools(dc, spec->GetColorRef(3), CLR_INVALID);
    const POINT edge[3] = {{r.left + 1, r.bottom - 2}, {r.left + 1, r.top + 1}, {r.right - 1, r.top + 1}};
    Polyline(dc, edge, 3);
  }
  return TRUE;
}

// ---- CLvuPaperFrame ----

BOOL CLvuPaperFrame::CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) { return CalcSheetRect(handle, data); }

BOOL CLvuPaperFrame::Paint(LayoutViewHandle* handle, LvuPreviewData* data) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!m_parent) {
    UTL_ERR("invalid Parent instance \r\n");
    return FALSE;
  }
  if (!spec) return FALSE;
  HDC dc = handle->canvas;
  // Everything below is drawn around the cut sheet, so the shadow and border follow the shortened
  // edge too.
  const RECT c = lvuCutSheet(handle, data, m_rect);
  {
    const COLORREF outer = spec->GetColorRef(6);
    LvuTools tools(dc, outer, outer);
    // The shadow must be painted before the sheet, which covers all but its rim. With c.right =
    // 100 this rectangle reaches pixel 102 and the inner one 101, while the sheet's border lies on
    // 100; one pixel of each shadow colour stays visible.
    Rectangle(dc, c.left + 4, c.top + 4, c.right + 3, c.bottom + 3);
  }
  {
    const COLORREF inner = spec->GetColorRef(7);
    LvuTools tools(dc, inner, inner);
    Rectangle(dc, c.left + 5, c.top + 5, c.right + 2, c.bottom + 2);
  }
  FillBackground(handle, dc, &c);
  {
    LvuTools tools(dc, spec->GetColorRef(4), CLR_INVALID);
    // Polyline omits its last point, so this stroke leaves the top right corner to the next one,
    // which starts there; that one in turn ends on the bottom left corner painted here.
    const POINT edge[3] = {{c.left, c.bottom}, {c.left, c.top}, {c.right, c.top}};
    Polyline(dc, edge, 3);
  }
  {
    LvuTools tools(dc, spec->GetColorRef(5), CLR_INVALID);
    const POINT edge[3] = {{c.right, c.top}, {c.right, c.bottom}, {c.left, c.bottom}};
    Polyline(dc, edge, 3);
  }
  return TRUE;
}

// Runs after the children, so the grid and curl lie over the pages. The grid comes first because
// the curl has to cover it at the turning edge.
BOOL CLvuPaperFrame::PaintOver(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (!m_parent) {
    UTL_ERR("invalid Parent instance \r\n");
    return FALSE;
  }
  if (data->pagesPerSheet > 1 && !DrawNupGrid(handle, data)) return FALSE;
  CLvuShapePainter* shape = new (std::nothrow) CLvuShapePainter(m_rect);
  if (!shape) return FALSE;
  BOOL ok = TRUE;
  if (data->booklet) {
    // A booklet curls at two opposite edges: left and right in portrait, top and bottom otherwise.
    // For a booklet turnEdge is ignored, in line with lvuCutSheet.
    const bool portrait = data->orientation == LVU_PORTRAIT;
    ok = shape->DrawTurnCurl(handle, data, portrait ? 1 : 3) && shape->DrawTurnCurl(handle, data, portrait ? 2 : 4);
  } else if (data->turnEdge >= 1 && data->turnEdge <= 4) {
    ok = shape->DrawTurnCurl(handle, data, data->turnEdge);
  }
  delete shape;
  return ok;
}

// Draws the cell outlines on a separate canvas and combines that with the sheet, so the page
// content already there is kept.
BOOL CLvuPaperFrame::DrawNupGrid(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (data->pagesPerSheet <= 1) return TRUE;
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return FALSE;
  const int w = Width(m_rect), h = Height(m_rect);
  LvuMemoryCanvas grid(handle->canvas, w, h);
  if (!grid.Ok()) {
    UTL_ERR("failed to CreateCompatibleBitmap\r\n");
    return FALSE;
  }
  const RECT whole{0, 0, w, h};
  FillBackground(handle, grid.Dc(), &whole);
  RECT cells[LVU_MAX_CELLS] = {};
  int count = 0;
  if (!spec->GetNupCells(data, &whole, cells, LVU_MAX_CELLS, &count)) {
    UTL_ERR("failed to calculate Nup rectangle\r\n");
    return FALSE;
  }
  for (int i = 0; i < count; ++i) DrawOutline(handle, data, &cells[i], grid.Dc(), 2);
  int columns = 1, rows = 1;
  CLvuSpec::NupGrid(data, &columns, &rows);
  // Integer division drops the remainder so that the frame ends on a cell boundary: 200 pixels in
  // 3 columns give 3 * 66 = 198.
  const RECT outer{0, 0, columns * (w / columns), rows * (h / rows)};
  // Style 0 draws in colour 0, the same as the canvas background. Dotted cell lines lying on this
  // outer frame are thereby wiped out and the inner dividers remain.
  DrawOutline(handle, data, &outer, grid.Dc(), 0);
  // With SRCAND, a grid pixel with all bits set leaves the sheet as it is, so only the darker
  // lines come through.
  return BlitClipped(handle, data, grid.Dc(), POINT{0, 0}, &m_rect, SRCAND);
}

// Copies from `source` at `origin` to the target's top left corner, limited to the overlap of the
// target and the cut sheet. The copy itself is sized by the whole paper, so it is the clip region
// that keeps it inside a smaller target.
BOOL CLvuPaperFrame::BlitClipped(LayoutViewHandle* handle, LvuPreviewData* data, HDC source, POINT origin,
                                 const RECT* target, DWORD rop) {
  if (!source || !target) return FALSE;
  const RECT cut = lvuCutSheet(handle, data, m_rect);
  RECT clip{std::max(cut.left, target->left), std::max(cut.top, target->top), std::min(cut.right, target->right),
            std::min(cut.bottom, target->bottom)};
  // Without an overlap the sides would come out inverted; collapsing them gives an empty region,
  // and nothing is drawn.
  if (clip.right < clip.left) clip.right = clip.left;
  if (clip.bottom < clip.top) clip.bottom = clip.top;
  HDC dc = handle->canvas;
  HRGN region = CreateRectRgnIndirect(&clip);
  SelectClipRgn(dc, region);
  BOOL ok = BitBlt(dc, target->left, target->top, Width(m_rect), Height(m_rect), source, origin.x, origin.y, rop);
  // Clipping is switched off, not put back to an earlier region. SelectClipRgn works on a copy, so
  // the region can be deleted afterwards.
  SelectClipRgn(dc, nullptr);
  if (region) DeleteObject(region);
  return ok;
}

// ---- CLvuPrintableAreaFrame ----

CLvuPrintableAreaFrame::~CLvuPrintableAreaFrame() {
  DeletePages();
  delete m_pages;
  DropCanvas();
}

// The bitmap must leave the DC before it can be deleted. Clearing the members lets this run
// repeatedly, as it does on each layout, after a failed creation and in the destructor.
void CLvuPrintableAreaFrame::DropCanvas() {
  if (m_canvasOld) SelectObject(m_canvasDc, m_canvasOld);
  if (m_canvasBitmap) DeleteObject(m_canvasBitmap);
  if (m_canvasDc) DeleteDC(m_canvasDc);
  m_canvasOld = nullptr;
  m_canvasBitmap = nullptr;
  m_canvasDc = nullptr;
}

// The logical pages live in this list of their own, apart from m_children, so the frame's Draw
// does not reach them; Paint does.
BOOL CLvuPrintableAreaFrame::DeletePages() {
  if (!m_pages) return TRUE;
  for (LONG i = 0; i < m_pages->GetCount(); ++i) delete static_cast<CLvuLogicalPage*>(m_pages->GetAt(i));
  m_pages->RemoveAll();
  return TRUE;
}

// Places the area inside the sheet, then builds the canvas, then the pages. The order matters:
// CalcPageRect asks this frame for its canvas DC and canvas rectangle, which must exist by then.
BOOL CLvuPrintableAreaFrame::CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) {
  RECT sheet{};
  if (!m_parent) {
    UTL_ERR("invalid Parent instance \r\n");
    return FALSE;
  }
  if (!m_parent->GetRect(handle, handle->canvas, &sheet)) return FALSE;
  // A sheet from 10 to 210 with an inset of 6 gives an area from 16 to 204, 188 pixels wide.
  // Bordered N-up pages get the smaller inset; PaintPage moves their borders in by 3 more.
  const int inset = data->pagesPerSheet > 1 && data->pageBorder ? 3 : 6;
  SetRect(RECT{sheet.left + inset, sheet.top + inset, sheet.right - inset, sheet.bottom - inset});

  // A new canvas on every pass.
  DropCanvas();
  // The canvas has its own origin at 0, 0, whereas m_rect is in window coordinates. The logical
  // pages are laid out in canvas coordinates.
  m_canvasRect = {0, 0, Width(m_rect), Height(m_rect)};
  m_canvasDc = CreateCompatibleDC(handle->canvas);
  m_canvasBitmap = m_canvasDc ? CreateCompatibleBitmap(handle->canvas, Width(m_rect), Height(m_rect)) : nullptr;
  if (!m_canvasBitmap) {
    UTL_ERR("no avaliable DC and Bitmap\r\n");
    DropCanvas();
    m_canvasRect = {};
    return FALSE;
  }
  m_canvasOld = SelectObject(m_canvasDc, m_canvasBitmap);
  FillBackground(handle, m_canvasDc, &m_canvasRect);

  if (!m_pages) {
    m_pages = new (std::nothrow) CItemList();
    if (!m_pages) {
      UTL_ERR("failed to create instace.\r\n");
      return FALSE;
    }
  }
  DeletePages();
  // A count above LVU_MAX_CELLS makes the layout fail: page 17 gets number 0 in its constructor
  // and CalcPageRect then refuses it.
  for (int number = 1; number <= data->pagesPerSheet; ++number) {
    CLvuLogicalPage* page = new (std::nothrow) CLvuLogicalPage(number);
    if (!page || !m_pages->Add(page)) {
      // Covers both failures: deleting null does nothing, and a page the list did not take still
      // belongs to this method.
      delete page;
      UTL_ERR("failed to create LogicalPage instance\r\n");
      DeletePages();
      return FALSE;
    }
    page->SetParent(this);
    if (!page->CalcPageRect(handle, data)) return FALSE;
  }
  return TRUE;
}

// The DC selects the coordinate system: the area's own canvas gets the rectangle starting at 0, 0,
// handle->canvas the place in the window. Logical pages depend on the first, children on the
// second.
BOOL CLvuPrintableAreaFrame::GetRect(LayoutViewHandle* handle, HDC dc, RECT* out) {
  if (!HandleReady(handle)) return FALSE;
  if (Empty(m_canvasRect)) {
    UTL_ERR("PrintableArea instance isn't initialized yet.\r\n");
    return FALSE;
  }
  if (Empty(m_rect)) {
    UTL_ERR("canvas instance isn't initialized yet.\r\n");
    return FALSE;
  }
  if (!out) {
    UTL_ERR("invalid variable pointer.\r\n");
    return FALSE;
  }
  if (dc && dc == m_canvasDc) {
    *out = m_canvasRect;
    return TRUE;
  }
  if (dc != handle->canvas) {
    UTL_ERR("wrong hTargetDC pointer.\r\n");
    return FALSE;
  }
  *out = m_rect;
  return TRUE;
}

HDC CLvuPrintableAreaFrame::GetCanvasDC(LayoutViewHandle*, LvuPreviewData*) {
  if (!m_canvasDc) UTL_ERR("invalid DC of PrintableArea.\r\n");
  return m_canvasDc;
}

// Paints the pages into the memory canvas, not the window. They become visible in PaintOver, which
// copies the canvas out.
BOOL CLvuPrintableAreaFrame::Paint(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (!m_parent) {
    UTL_ERR("invalid Parent instance \r\n");
    return FALSE;
  }
  if (m_pages)
    for (LONG i = 0; i < m_pages->GetCount(); ++i)
      if (!static_cast<CLvuLogicalPage*>(m_pages->GetAt(i))->PaintPage(handle, data)) return FALSE;
  return TRUE;
}

// Turns the finished canvas into what the sheet shows: scaled into one canvas, watermarked there,
// copied or turned into a second, and blitted through the paper frame. The watermark is applied
// after scaling, so its target is the scaled size, but before the turn, so it rotates with the
// page.
BOOL CLvuPrintableAreaFrame::PaintOver(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (!m_parent) {
    UTL_ERR("invalid Parent instance \r\n");
    return FALSE;
  }
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec || !m_canvasDc) return FALSE;
  const int w = Width(m_canvasRect), h = Height(m_canvasRect);
  LvuMemoryCanvas scaled(handle->canvas, w, h), turned(handle->canvas, w, h);
  if (!scaled.Ok() || !turned.Ok()) {
    UTL_ERR("failed to CreateCompatibleBitmap\r\n");
    return FALSE;
  }
  FillBackground(handle, scaled.Dc(), &m_canvasRect);
  FillBackground(handle, turned.Dc(), &m_canvasRect);
  // For pdlKind 20 an N-up sheet is shown at 100 whatever the record's scale says.
  const int scale = data->pagesPerSheet != 1 && data->pdlKind == 20 ? 100 : data->scale;
  // The picture shrinks towards the top left corner: 188 pixels at 70 percent give 131, and the
  // rest keeps the background filled above. Above 100 percent the excess falls outside the bitmap.
  const int sw = scale * w / 100, sh = h * scale / 100;
  StretchBlt(scaled.Dc(), 0, 0, sw, sh, m_canvasDc, 0, 0, w, h, SRCCOPY);

  if (handle->watermark && data->watermark) {
    SIZE area{}, paper{};
    spec->PixelsToTenthMm(data, Width(data->printableArea), Height(data->printableArea), &area);
    spec->PixelsToTenthMm(data, data->paperWidth, data->paperHeight, &paper);
    const RECT target{0, 0, sw, sh};
    const RECT clip{0, 0, area.cx, area.cy};
    // A watermark that cannot be drawn is traced, and the preview goes on without it.
    if (wmcDrawWatermark(scaled.Dc(), &target, &clip, paper.cx, paper.cy, handle->watermark) != S_OK)
      UTL_ERR("failed to draw watermark\r\n");
    // Removes any clip region left on the canvas by the watermark, so that it cannot restrict what
    // follows.
    SelectClipRgn(scaled.Dc(), nullptr);
  }

  if (data->rotate180)
    StretchBlt(turned.Dc(), w, h, -w, -h, scaled.Dc(), 0, 0, w, h, SRCCOPY);
  else
    BitBlt(turned.Dc(), 0, 0, w, h, scaled.Dc(), 0, 0, SRCCOPY);
  // The cast requires the parent to be a CLvuPaperFrame; its BlitClipped keeps the picture off the
  // turning edge.
  return static_cast<CLvuPaperFrame*>(m_parent)->BlitClipped(handle, data, turned.Dc(), POINT{0, 0}, &m_rect,
                                                             SRCCOPY);
}

// ---- CLvuLogicalPage ----

CLvuLogicalPage::CLvuLogicalPage(int number) : m_number(number) {
  if (number < 1 || number > LVU_MAX_CELLS) {
    UTL_ERR("not support page number(%d) for LogicalPage\r\n", number);
    m_number = 0;
  }
}

// Takes the cell at m_number - 1 directly, without the page-order table, so page 1 gets the first
// cell returned. The rectangle is in the canvas coordinates of the parent, which must be a
// CLvuPrintableAreaFrame.
BOOL CLvuLogicalPage::CalcPageRect(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (!HandleReady(handle)) return FALSE;
  if (!m_parent) {
    UTL_ERR("invalid Parent instance \r\n");
    return FALSE;
  }
  if (m_number < 1 || m_number > LVU_MAX_CELLS) {
    UTL_ERR("not support page number(%d) for LogicalPage\r\n", m_number);
    m_number = 0;
    return FALSE;
  }
  auto* area = static_cast<CLvuPrintableAreaFrame*>(m_parent);
  CLvuSpec* spec = lvuSpec(handle);
  RECT canvas{};
  HDC canvasDc = area->GetCanvasDC(handle, data);
  if (!spec || !canvasDc || !area->GetRect(handle, canvasDc, &canvas)) return FALSE;
  RECT cells[LVU_MAX_CELLS] = {};
  int count = 0;
  if (!spec->GetNupCells(data, &canvas, cells, LVU_MAX_CELLS, &count) || count < m_number) {
    UTL_ERR("failed to calculate Nup rectangle\r\n");
    return FALSE;
  }
  SetRect(cells[m_number - 1]);
  return TRUE;
}

BOOL CLvuLogicalPage::PaintPage(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (!m_parent) {
    UTL_ERR("invalid Parent instance \r\n");
    return FALSE;
  }
  HDC dc = static_cast<CLvuPrintableAreaFrame*>(m_parent)->GetCanvasDC(handle, data);
  if (!dc) {
    UTL_ERR("invalid Parent DC.\r\n");
    return FALSE;
  }
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return FALSE;
  const RECT& r = m_rect;
  // Sample content appears on a single page or in a booklet; other N-up pages show at most their
  // border. The first page gets header, colour bar and lines, later ones just lines.
  if (data->pagesPerSheet == 1 || data->booklet) {
    if (m_number == 1) {
      const RECT header{r.left, r.top, r.right, r.top + spec->Measure(5, Height(r))};
      PaintHeader(dc, &header, data, handle);
      // The parts are stacked with gaps of 4 and 3 pixels. From top 0, a header of 20 and a bar of
      // 10 put the bar at 24 to 34 and the lines from 37 on.
      const RECT bar{r.left, header.bottom + 4, r.right, header.bottom + 4 + spec->Measure(6, Height(r))};
      PaintColourBar(dc, &bar, data, handle);
      const RECT lines{r.left, bar.bottom + 3, r.right, r.bottom};
      PaintTextLines(dc, &lines, data, handle);
    } else {
      PaintTextLines(dc, &r, data, handle);
    }
  }
  if (data->pagesPerSheet > 1 && data->pageBorder) {
    const RECT border{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3};
    DrawOutline(handle, data, &border, dc, 1);
  }
  return TRUE;
}

// Draws six star shapes, each a vertical stroke and two diagonals in a square as wide as the
// header is high. With a height of 20, g is 5: the vertical runs at x + 10 and the diagonals
// between x + 5 and x + 15. The extra pixel at the line ends makes up for the end point LineTo
// omits.
BOOL CLvuLogicalPage::PaintHeader(HDC dc, const RECT* rect, LvuPreviewData* data, LayoutViewHandle* handle) {
  const COLORREF color = lvuDisplayColorRef(handle, data, 12);
  const int e = Height(*rect), g = e / 4, top = rect->top, bottom = rect->bottom;
  LvuTools tools(dc, color, CLR_INVALID);
  for (int i = 0; i < 6; ++i) {
    const int x = rect->left + i * e;
    MoveToEx(dc, x + e / 2, top, nullptr);
    LineTo(dc, x + e / 2, bottom + 1);
    MoveToEx(dc, x + g, top + g, nullptr);
    LineTo(dc, x + e - g + 1, bottom - g + 1);
    MoveToEx(dc, x + e - g, top + g, nullptr);
    LineTo(dc, x + g - 1, bottom - g + 1);
  }
  return TRUE;
}

// Draws one-pixel columns and changes one channel by 19 after each. Six phases alternate between
// lowering and raising, ending where the next round can begin. The walk is kept in `c`, and the
// conversion for display goes into a copy, so grey output does not disturb it.
BOOL CLvuLogicalPage::PaintColourBar(HDC dc, const RECT* rect, LvuPreviewData* data, LayoutViewHandle* handle) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return FALSE;
  LvuColor c{};
  spec->GetColor(&c, 13);
  c.a = 1;  // the phase
  // Reports true when the channel has reached its floor and the next phase should begin. From 255
  // nine steps lead to 84; the tenth would give 65, below 70, so it sets 50. The subtraction is
  // done in int and cannot wrap.
  auto lower = [](BYTE& v) {
    if (v - 19 < 70) {
      v = 50;
      return true;
    }
    v = BYTE(v - 19);
    return false;
  };
  // The counterpart of `lower`: from 50 nine steps lead to 221, and the tenth would exceed 235 and
  // sets 255. A full sweep therefore takes ten columns.
  auto raise = [](BYTE& v) {
    if (v + 19 > 235) {
      v = 255;
      return true;
    }
    v = BYTE(v + 19);
    return false;
  };
  for (int x = rect->left + 1; x < rect->right - 1; ++x) {
    LvuColor shown{};
    spec->ToDisplayColor(data, &c, &shown);
    lvuFill(dc, RGB(shown.r, shown.g, shown.b), x, rect->top, x + 1, rect->bottom);
    bool next = false;
    switch (c.a) {
      case 1: next = lower(c.g); break;
      case 2: next = raise(c.b); break;
      case 3: next = lower(c.r); break;
      case 4: next = raise(c.g); break;
      case 5: next = lower(c.b); break;
      default: next = raise(c.r); break;
    }
    if (next) c.a = BYTE(c.a == 6 ? 1 : c.a + 1);
  }
  return TRUE;
}

// Draws a light and a dark line every four pixels, both dropping one pixel across the width. The
// dark one is drawn second, so it wins where the two meet. For a top of 37 the rows are 38, 42, 46
// and so on.
BOOL CLvuLogicalPage::PaintTextLines(HDC dc, const RECT* rect, LvuPreviewData* data, LayoutViewHandle* handle) {
  const COLORREF light = lvuDisplayColorRef(handle, data, 14), dark = lvuDisplayColorRef(handle, data, 15);
  for (int y = rect->top + 1; y < rect->bottom; y += 4) {
    lvuLine(dc, light, rect->left, y - 1, rect->right, y);
    lvuLine(dc, dark, rect->left, y, rect->right, y + 1);
  }
  return TRUE;
}

// ---- CLvuPageNumberFrame ----

BOOL CLvuPageNumberFrame::CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) {
  return CalcSheetRect(handle, data);
}

// With a single page there is no order to show, which still counts as success. A booklet gets the
// arrow without numbers.
BOOL CLvuPageNumberFrame::Paint(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (data->pagesPerSheet < 2) return TRUE;
  if (!DrawOrderArrow(handle, data)) return FALSE;
  return data->booklet ? TRUE : DrawPageNumbers(handle, data);
}

BOOL CLvuPageNumberFrame::DrawOrderArrow(LayoutViewHandle* handle, LvuPreviewData* data) {
  CLvuSpec* spec = lvuSpec(handle);
  LvuArrow arrow{};
  if (!spec || !spec->GetOrderArrow(data, &m_rect, &arrow)) return FALSE;
  HDC dc = handle->canvas;
  // The wider stroke goes first and the narrower one over it, leaving a rim of about one pixel in
  // colour 20 around the arrow.
  const struct {
    int color, width;
  } strokes[2] = {{20, 5}, {18, 3}};
  for (const auto& stroke : strokes) {
    LvuTools tools(dc, spec->GetColorRef(stroke.color), CLR_INVALID, PS_SOLID, stroke.width);
    Polyline(dc, arrow.path, arrow.count);
    Polyline(dc, arrow.head, 3);
  }
  return TRUE;
}

// Labels only the first and the last page, at the ends of the page order. GetPageCell translates a
// page into its cell, as the order may start in any corner.
BOOL CLvuPageNumberFrame::DrawPageNumbers(LayoutViewHandle* handle, LvuPreviewData* data) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return FALSE;
  RECT cells[LVU_MAX_CELLS] = {};
  int count = 0;
  if (!spec->GetNupCells(data, &m_rect, cells, LVU_MAX_CELLS, &count) || count < 1) {
    UTL_ERR("failed to calculate Nup rectangle\r\n");
    return FALSE;
  }
  // Cell 0 sets the font height for both numbers, so they come out equally large.
  const int fontHeight = spec->Measure(18, Height(cells[0]));
  HDC dc = handle->canvas;
  HFONT font = CreateFontW(fontHeight, 0, 0, 0, 800, 0, 0, 0, 0, 0, 0, 0, 0, u"Gothic");
  HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const UINT oldAlign = SetTextAlign(dc, TA_BOTTOM | TA_CENTER);
  const COLORREF oldColor = GetTextColor(dc);
  BOOL ok = TRUE;
  const int pages[2] = {1, data->pagesPerSheet};
  for (int page : pages) {
    int cell = 0;
    if (!spec->GetPageCell(data, page, &cell) || cell < 0 || cell >= count) {
      ok = FALSE;
      // Leaves the loop instead of returning, so that the DC's settings are restored and the font
      // is deleted below.
      break;
    }
    const RECT& c = cells[cell];
    // With TA_BOTTOM, y is the lower edge of the text, so half the free height goes below it. A
    // cell 60 high and a font of 20 put y at 20 above the cell's bottom, which centres the number.
    const int x = c.left + Width(c) / 2, y = c.bottom - (Height(c) - fontHeight) / 2;
    WCHAR text[16] = {};
    utlSprintfW(text, 16, u"%d", page);
    const int length = int(utlStrLenW(text, 16));
    SetTextColor(dc, spec->GetColorRef(19));
    // Four copies shifted diagonally by one pixel form an outline in colour 19; the number itself
    // must come last to lie on top.
    TextOutW(dc, x - 1, y - 1, text, length);
    TextOutW(dc, x + 1, y - 1, text, length);
    TextOutW(dc, x - 1, y + 1, text, length);
    TextOutW(dc, x + 1, y + 1, text, length);
    SetTextColor(dc, spec->GetColorRef(17));
    TextOutW(dc, x, y, text, length);
  }
  SetBkMode(dc, oldMode);
  SetTextAlign(dc, oldAlign);
  SetTextColor(dc, oldColor);
  if (oldFont) SelectObject(dc, oldFont);
  if (font) DeleteObject(font);
  return ok;
}

// ---- CLvuTextPainter ----

BOOL CLvuTextPainter::CalcRect(LayoutViewHandle* handle, LvuPreviewData*) {
  CLvuSpec* spec = lvuSpec(handle);
  RECT parent{};
  if (!spec || !m_parent->GetRect(handle, handle->canvas, &parent)) return FALSE;
  const int top = parent.top + spec->Measure(2, Height(parent));
  SetRect(RECT{parent.left, top, parent.right, top + spec->Measure(3, Height(parent))});
  return TRUE;
}

BOOL CLvuTextPainter::Paint(LayoutViewHandle* handle, LvuPreviewData* data) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return FALSE;
  HDC dc = handle->canvas;
  const int fontHeight = spec->Measure(4, Height(m_rect));
  HFONT font = CreateFontW(fontHeight, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
  HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
  const COLORREF oldColor = SetTextColor(dc, spec->GetColorRef(16));
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const UINT oldAlign = SetTextAlign(dc, TA_BOTTOM | TA_CENTER);
  // Holds up to 128 characters and the terminator; the same limit is passed to the formatting and
  // length calls.
  WCHAR name[129] = {};
  utlSprintfW(name, 129, u"%ls", data->paperName);
  TextOutW(dc, m_rect.left + Width(m_rect) / 2, m_rect.bottom - (Height(m_rect) - fontHeight) / 2, name,
           int(utlStrLenW(name, 129)));
  SetTextAlign(dc, oldAlign);
  SetBkMode(dc, oldMode);
  SetTextColor(dc, oldColor);
  // The font has to be deselected before it is deleted. If none could be created, the text was
  // drawn in the font already in the DC.
  if (oldFont) SelectObject(dc, oldFont);
  if (font) DeleteObject(font);
  return TRUE;
}

// ---- CLvuBitmapPainter ----

BOOL CLvuBitmapPainter::CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) {
  if (data->zFold == LVU_ZFOLD_NONE) return TRUE;
  RECT parent{};
  if (!m_parent->GetRect(handle, handle->canvas, &parent)) return FALSE;
  SetRect(RECT{parent.left + 5, parent.top + 5, parent.left + 25, parent.top + 25});
  return TRUE;
}

BOOL CLvuBitmapPainter::Paint(LayoutViewHandle* handle, LvuPreviewData* data) {
  int image = 0;
  switch (data->zFold) {
    // The image numbers go up in twos because each value is passed on together with its successor,
    // image + 1. Other fold values draw nothing and succeed.
    case 333: image = 2182; break;
    case 334: image = 2184; break;
    case 335: image = 2186; break;
    default: return TRUE;
  }
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return FALSE;
  RECT target{};
  target.left = spec->Measure(25, m_rect.left);
  target.top = spec->Measure(26, m_rect.top);
  target.right = target.left + spec->Measure(27, Width(m_rect));
  target.bottom = target.top + spec->Measure(28, Height(m_rect));
  // A failed bitmap is traced but not returned as an error, because FALSE from a child would stop
  // the parent frame's Draw and lose the layers after it.
  if (ctuAttachBitmap(handle->context, handle->canvas, image, image + 1, &target, 0, TRUE) != 1)
    UTL_ERR("failed to draw the Z-fold bitmap(%d)\r\n", image);
  return TRUE;
}
