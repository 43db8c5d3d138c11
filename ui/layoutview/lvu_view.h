// The preview's drawing objects: a small tree of frames and painters that the
// manager walks twice per draw, first to place every object (Layout) and then
// to paint it (Draw). All of it paints into the handle's canvas DC.
#pragma once

#include "driver/itemlist.h"
#include "ui/layoutview/lvu.h"
#include "ui/layoutview/lvu_spec.h"

class CLvuFrame;

class CLvuPainter {
 public:
  CLvuPainter() = default;
  CLvuPainter(const CLvuPainter&) = delete;
  CLvuPainter& operator=(const CLvuPainter&) = delete;
  virtual ~CLvuPainter() = default;
  virtual BOOL SetParent(CLvuFrame* parent);
  virtual BOOL Layout(LayoutViewHandle* handle, LvuPreviewData* data);
  virtual BOOL Draw(LayoutViewHandle* handle, LvuPreviewData* data);
  virtual BOOL DrawLate(LayoutViewHandle*, LvuPreviewData*) { return TRUE; }
  virtual BOOL CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) = 0;
  virtual BOOL Paint(LayoutViewHandle* handle, LvuPreviewData* data) = 0;
  virtual BOOL FillBackground(LayoutViewHandle* handle, HDC dc, const RECT* rect);

  const RECT& Rect() const { return m_rect; }

 protected:
  // Stores a new rectangle, marking the object changed.
  void SetRect(const RECT& rect);

  RECT m_rect{};
  int m_changed = 1;
  CLvuFrame* m_parent = nullptr;
};

class CLvuFrame : public CLvuPainter {
 public:
  CLvuFrame();
  ~CLvuFrame() override;
  BOOL Layout(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL Draw(LayoutViewHandle* handle, LvuPreviewData* data) override;
  virtual BOOL AddChild(CLvuPainter* child);
  virtual BOOL RemoveAllChildren();
  virtual BOOL GetRect(LayoutViewHandle* handle, HDC dc, RECT* out);
  virtual BOOL DeleteChildren();
  virtual BOOL DrawOutline(LayoutViewHandle* handle, LvuPreviewData* data, const RECT* rect, HDC dc, int style);
  virtual BOOL PaintOver(LayoutViewHandle*, LvuPreviewData*) { return TRUE; }

 protected:
  // The sheet's place in the parent's rectangle becomes this frame's rectangle.
  BOOL CalcSheetRect(LayoutViewHandle* handle, LvuPreviewData* data);

  CItemList* m_children = nullptr;
};

class CLvuRootFrame : public CLvuFrame {
 public:
  BOOL CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL Paint(LayoutViewHandle* handle, LvuPreviewData* data) override;
};

class CLvuPaperFrame : public CLvuFrame {
 public:
  BOOL CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL Paint(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL PaintOver(LayoutViewHandle* handle, LvuPreviewData* data) override;
  virtual BOOL BlitClipped(LayoutViewHandle* handle, LvuPreviewData* data, HDC source, POINT origin,
                           const RECT* target, DWORD rop);
  virtual BOOL DrawNupGrid(LayoutViewHandle* handle, LvuPreviewData* data);
};

// The sheet with the strip that a two-sided sheet turns over cut away (a
// booklet keeps it); the staple and punch marks use the same cut.
RECT lvuCutSheet(LayoutViewHandle* handle, const LvuPreviewData* data, const RECT& sheet);

class CLvuPrintableAreaFrame : public CLvuFrame {
 public:
  ~CLvuPrintableAreaFrame() override;
  BOOL CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL Paint(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL PaintOver(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL GetRect(LayoutViewHandle* handle, HDC dc, RECT* out) override;
  virtual HDC GetCanvasDC(LayoutViewHandle* handle, LvuPreviewData* data);
  virtual BOOL DeletePages();

 protected:
  void DropCanvas();

  CItemList* m_pages = nullptr;
  RECT m_canvasRect{};
  HDC m_canvasDc = nullptr;
  HBITMAP m_canvasBitmap = nullptr;
  HGDIOBJ m_canvasOld = nullptr;
};

class CLvuLogicalPage : public CLvuPrintableAreaFrame {
 public:
  explicit CLvuLogicalPage(int number);
  virtual BOOL CalcPageRect(LayoutViewHandle* handle, LvuPreviewData* data);
  virtual BOOL PaintPage(LayoutViewHandle* handle, LvuPreviewData* data);
  virtual BOOL PaintHeader(HDC dc, const RECT* rect, LvuPreviewData* data, LayoutViewHandle* handle);
  virtual BOOL PaintColourBar(HDC dc, const RECT* rect, LvuPreviewData* data, LayoutViewHandle* handle);
  virtual BOOL PaintTextLines(HDC dc, const RECT* rect, LvuPreviewData* data, LayoutViewHandle* handle);

 private:
  int m_number = 0;
};

class CLvuPageNumberFrame : public CLvuFrame {
 public:
  BOOL CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL Paint(LayoutViewHandle* handle, LvuPreviewData* data) override;
  virtual BOOL DrawPageNumbers(LayoutViewHandle* handle, LvuPreviewData* data);
  virtual BOOL DrawOrderArrow(LayoutViewHandle* handle, LvuPreviewData* data);
};

class CLvuTextPainter : public CLvuPainter {
 public:
  BOOL CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL Paint(LayoutViewHandle* handle, LvuPreviewData* data) override;
};

class CLvuBitmapPainter : public CLvuPainter {
 public:
  BOOL CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL Paint(LayoutViewHandle* handle, LvuPreviewData* data) override;
};

// The staple and punch marks: on the cut sheet in the normal pass, and once
// more on the turned-over strip in the late pass.
class CLvuMarkPainter : public CLvuPainter {
 public:
  BOOL DrawLate(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL Paint(LayoutViewHandle* handle, LvuPreviewData* data) override;
  virtual BOOL actCraeteImage(LayoutViewHandle* handle, LvuPreviewData* data, HDC dc, const RECT* rect) = 0;

 protected:
  virtual bool IsStaple() const = 0;
  virtual bool IsNone(const LvuPreviewData* data) const = 0;
  // The turn edges on which the mark is drawn again, as a bit set (bit n: edge n).
  virtual int LateEdges(const LvuPreviewData* data) const = 0;
  // The offset of the redrawn mark for that turn edge.
  virtual POINT LateOffset(LayoutViewHandle* handle, LvuPreviewData* data, int width, int height) const = 0;
  // Draws the mark's image at the mark rectangle moved by (dx, dy).
  BOOL Stamp(LayoutViewHandle* handle, LvuPreviewData* data, int dx, int dy);
  BOOL ParentRect(LayoutViewHandle* handle, RECT* out);
};

class CLvuStaplePainter : public CLvuMarkPainter {
 public:
  BOOL CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL actCraeteImage(LayoutViewHandle* handle, LvuPreviewData* data, HDC dc, const RECT* rect) override;

 protected:
  bool IsStaple() const override { return true; }
  bool IsNone(const LvuPreviewData* data) const override;
  int LateEdges(const LvuPreviewData* data) const override;
  POINT LateOffset(LayoutViewHandle* handle, LvuPreviewData* data, int width, int height) const override;
};

class CLvuPunchPainter : public CLvuMarkPainter {
 public:
  BOOL CalcRect(LayoutViewHandle* handle, LvuPreviewData* data) override;
  BOOL actCraeteImage(LayoutViewHandle* handle, LvuPreviewData* data, HDC dc, const RECT* rect) override;

 protected:
  bool IsStaple() const override { return false; }
  bool IsNone(const LvuPreviewData* data) const override;
  int LateEdges(const LvuPreviewData* data) const override;
  POINT LateOffset(LayoutViewHandle* handle, LvuPreviewData* data, int width, int height) const override;
};

// The turning edge of a two-sided sheet, or a booklet's fold.
struct LvuCurl {
  int side;  // 1 left, 2 right, 3 top, 4 bottom
  int left, top, right, bottom;
  int a, b, c;  // half-width of the roll, radius of its ends, depth of the turned strip
  HDC dc;
};

class CLvuShapePainter {
 public:
  explicit CLvuShapePainter(const RECT& paper) : m_paper(paper) {}
  CLvuShapePainter(const CLvuShapePainter&) = delete;
  CLvuShapePainter& operator=(const CLvuShapePainter&) = delete;
  virtual ~CLvuShapePainter() = default;
  virtual BOOL DrawTurnCurl(LayoutViewHandle* handle, LvuPreviewData* data, int side);
  virtual BOOL CalcCurl(LayoutViewHandle* handle, LvuPreviewData* data, LvuCurl* curl);
  virtual BOOL PaintCurlShadow(LayoutViewHandle* handle, LvuPreviewData* data, LvuCurl* curl);
  virtual BOOL PaintCurlBody(LayoutViewHandle* handle, LvuPreviewData* data, LvuCurl* curl);
  virtual BOOL PaintCurlEdge(LayoutViewHandle* handle, LvuPreviewData* data, LvuCurl* curl);
  virtual BOOL PaintCurlLinesSide(LayoutViewHandle* handle, LvuPreviewData* data, LvuCurl* curl);
  virtual BOOL PaintCurlLinesTop(LayoutViewHandle* handle, LvuPreviewData* data, LvuCurl* curl);

 private:
  RECT m_paper;
};

// ---- small drawing helpers of the preview ----

// A pen and a brush selected for one shape, put back and deleted at the end.
class LvuTools {
 public:
  // brush CLR_INVALID: the hollow brush.
  LvuTools(HDC dc, COLORREF pen, COLORREF brush, int penStyle = PS_SOLID, int penWidth = 1);
  ~LvuTools();
  LvuTools(const LvuTools&) = delete;
  LvuTools& operator=(const LvuTools&) = delete;

 private:
  HDC m_dc;
  HPEN m_pen;
  HBRUSH m_brush;
  HGDIOBJ m_oldPen, m_oldBrush;
};

// A memory DC with a bitmap of its own, both released at the end.
class LvuMemoryCanvas {
 public:
  LvuMemoryCanvas(HDC compatible, int width, int height);
  ~LvuMemoryCanvas();
  LvuMemoryCanvas(const LvuMemoryCanvas&) = delete;
  LvuMemoryCanvas& operator=(const LvuMemoryCanvas&) = delete;
  bool Ok() const { return m_dc && m_bitmap; }
  HDC Dc() const { return m_dc; }

 private:
  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_old = nullptr;
};

COLORREF lvuDisplayColorRef(LayoutViewHandle* handle, const LvuPreviewData* data, int index);
void lvuLine(HDC dc, COLORREF color, int x0, int y0, int x1, int y1, int width = 1);
void lvuFill(HDC dc, COLORREF color, int left, int top, int right, int bottom);
