/*
 * Implements GDI objects and device contexts over Cairo image surfaces. Objects and contexts live
 * in the handle table; a context names its selected objects by handle and is counted in their
 * selections, which is what stops DeleteObject from freeing them. For drawing, GetTarget turns a
 * memory or window context into a surface, an origin and an allowed region, and a Canvas built
 * from that sets up Cairo. Window contexts on the same window share one image kept by WindowImage.
 * Printer contexts have no surface: they answer metrics and record escapes.
 */
#include "platform/gdi.h"

#include <cairo.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/gdidc.h"
#include "platform/gdiimage.h"
#include "platform/handle.h"
#include "platform/spooler.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace kesh_gdi {

Bitmap::~Bitmap() {
  if (surface) cairo_surface_destroy(surface);
}

Region::~Region() {
  if (region) cairo_region_destroy(region);
}

// Only the region belongs to the Target; the surface is borrowed from a bitmap or a window image.
Target::~Target() {
  if (allowed) cairo_region_destroy(allowed);
}

// The stride is in bytes, so it is applied before the cast to pixels. y is not checked and must
// lie between 0 and Height() - 1.
uint32_t* Target::Row(int y) const {
  return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface));
}
int Target::Width() const { return cairo_image_surface_get_width(surface); }
int Target::Height() const { return cairo_image_surface_get_height(surface); }

// The order matters: allowed is in surface pixels, so the clip is set before the translation, and
// later drawing uses the context's own coordinates. An empty region adds no rectangle, and
// clipping to that empty path suppresses all drawing.
Canvas::Canvas(const Target& target) {
  cairo_surface_flush(target.surface);
  cr = cairo_create(target.surface);
  // Without antialiasing a shape's edges get its plain colour, with no blended pixels.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  const int n = cairo_region_num_rectangles(target.allowed);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(target.allowed, i, &r);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  }
  cairo_clip(cr);
  cairo_translate(cr, target.ox, target.oy);
}

// cairo_get_target adds no reference, so the surface must have another owner that keeps it alive
// past cairo_destroy. The flush makes the finished drawing visible to code that reads pixels
// through Row.
Canvas::~Canvas() {
  cairo_surface_t* surface = cairo_get_target(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
}

void SetSource(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

namespace {

// The default light scheme.
constexpr std::array<COLORREF, 31> kSysColors = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(0, 120, 215),
    RGB(240, 240, 240),
};

// The stock flag makes DeleteObject report success and leave the object in place.
template <class T>
T* MakeStock() {
  T* object = new T;
  object->stock = true;
  return object;
}

Brush* StockBrush(COLORREF color, bool hollow = false) {
  Brush* b = MakeStock<Brush>();
  b->color = color;
  b->hollow = hollow;
  return b;
}

Pen* StockPen(int style, COLORREF color) {
  Pen* p = MakeStock<Pen>();
  p->style = style;
  p->color = color;
  return p;
}

// At most LF_FACESIZE - 1 characters are copied, which leaves the last element for the terminator.
Font* StockFont(LONG height, const char16_t* face) {
  Font* f = MakeStock<Font>();
  f->log.lfHeight = height;
  f->log.lfWeight = FW_NORMAL;
  for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) f->log.lfFaceName[i] = face[i];
  return f;
}

// Stock objects live as long as the process: the table keeps them reachable.
struct Stock {
  // Indexes that the constructor does not fill stay null, and GetStockObject returns them that
  // way.
  std::array<HGDIOBJ, 18> objects{};
  // Same order as kSysColors, so one COLOR_ index serves both GetSysColor and GetSysColorBrush.
  std::array<HGDIOBJ, kSysColors.size()> sysBrushes{};
  HBITMAP defaultBitmap = nullptr;
  Stock() {
    objects[WHITE_BRUSH] = KeshHandleAdd(StockBrush(RGB(255, 255, 255)));
    objects[LTGRAY_BRUSH] = KeshHandleAdd(StockBrush(RGB(192, 192, 192)));
    objects[GRAY_BRUSH] = KeshHandleAdd(StockBrush(RGB(128, 128, 128)));
    objects[DKGRAY_BRUSH] = KeshHandleAdd(StockBrush(RGB(64, 64, 64)));
    objects[BLACK_BRUSH] = KeshHandleAdd(StockBrush(RGB(0, 0, 0)));
    objects[NULL_BRUSH] = KeshHandleAdd(StockBrush(0, true));
    objects[WHITE_PEN] = KeshHandleAdd(StockPen(PS_SOLID, RGB(255, 255, 255)));
    objects[BLACK_PEN] = KeshHandleAdd(StockPen(PS_SOLID, RGB(0, 0, 0)));
    objects[NULL_PEN] = KeshHandleAdd(StockPen(PS_NULL, 0));
    // The system font's cell is 16 pixels (dialog base units 8 x 16).
    objects[SYSTEM_FONT] = KeshHandleAdd(StockFont(16, u"System"));
    // A negative height asks for a character height, a positive one for a cell height.
    objects[DEFAULT_GUI_FONT] = KeshHandleAdd(StockFont(-11, u"MS Shell Dlg"));
    for (size_t i = 0; i < kSysColors.size(); ++i) sysBrushes[i] = KeshHandleAdd(StockBrush(kSysColors[i]));
    Bitmap* b = MakeStock<Bitmap>();
    // A new memory context draws on this single pixel until a real bitmap is selected.
    b->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    defaultBitmap = static_cast<HBITMAP>(KeshHandleAdd(b));
  }
};

// Built on first use and never deleted, so stock handles need no release.
Stock& Stocks() {
  static Stock* stock = new Stock;
  return *stock;
}

std::mutex gImagesLock;
std::map<HWND, cairo_surface_t*>& Images() {
  static auto* images = new std::map<HWND, cairo_surface_t*>;
  return *images;
}

bool gJournalOn = false;
std::vector<std::string> gJournal;

// The buffer holds '#', six digits and the terminator. RGB(0, 120, 215) gives "#0078d7".
std::string Hex(COLORREF c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
  return text;
}

struct Sheet {
  LONG width, length, left, top, right, bottom;  // tenths of a millimetre
};

// An inch is 254 tenths of a millimetre. A width of 2100 at 600 dpi gives 2100 * 600 / 254 = 4960,
// the fraction cut off. The product is formed in 64 bits so that it cannot overflow.
LONG Pixels(LONG tenthsOfMm, LONG dpi) { return LONG(LONGLONG(tenthsOfMm) * dpi / 254); }

// A bitmap of at most 256 MB.
constexpr long kMaxBitmapPixels = 1L << 26;

// A new context with the default objects selected.
Dc* NewDc(Dc::Kind kind) {
  auto* dc = new Dc;
  dc->kind = kind;
  Stock& s = Stocks();
  dc->pen = static_cast<HPEN>(s.objects[BLACK_PEN]);
  dc->brush = static_cast<HBRUSH>(s.objects[WHITE_BRUSH]);
  dc->font = static_cast<HFONT>(s.objects[SYSTEM_FONT]);
  // Only memory contexts draw on a selected bitmap; window contexts find their surface through the
  // window.
  if (kind == Dc::Kind::Memory) dc->bitmap = s.defaultBitmap;
  // Counts the context in each object it starts with; ~Dc takes the same four counts back.
  for (HGDIOBJ o : {HGDIOBJ(dc->pen), HGDIOBJ(dc->brush), HGDIOBJ(dc->font), HGDIOBJ(dc->bitmap)})
    if (auto* object = KeshHandleGet<Object>(o)) ++object->selections;
  return dc;
}

// Returns the window's image, made or resized to the current size, or null if the size is unknown
// or outside 1 to 32767. The map keeps ownership. A later call after a size change destroys the
// old surface, so callers should fetch the pointer anew instead of keeping it.
cairo_surface_t* WindowImage(HWND top) {
  int width = 0, height = 0;
  if (!KeshWindowImageSize(top, &width, &height) || width <= 0 || height <= 0 || width > 32767 || height > 32767)
    return nullptr;
  std::lock_guard<std::mutex> lock(gImagesLock);
  // A reference into the map: the assignment to image at the end stores the new surface there.
  cairo_surface_t*& image = Images()[top];
  if (image && cairo_image_surface_get_width(image) == width && cairo_image_surface_get_height(image) == height)
    return image;
  cairo_surface_t* fresh = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(fresh);
  // The face colour goes down first and the old picture over it at the top left. A larger window
  // thus shows the face colour in its new area, and a smaller one loses what lies beyond its edge.
  SetSource(cr, kSysColors[COLOR_BTNFACE]);
  cairo_paint(cr);
  if (image) {
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(image);
  }
  cairo_destroy(cr);
  image = fresh;
  return image;
}

BOOL WritePng(cairo_surface_t* surface, const char* path) {
  if (!surface || !path) return FALSE;
  cairo_surface_flush(surface);
  return cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Gives back the counts taken by NewDc and Swap, so the objects can be deleted once no other
// context holds them. The objects themselves are not freed.
Dc::~Dc() {
  for (HGDIOBJ o : {HGDIOBJ(pen), HGDIOBJ(brush), HGDIOBJ(font), HGDIOBJ(bitmap)})
    if (auto* object = KeshHandleGet<Object>(o)) --object->selections;
  // Clearing this lets the bitmap be selected into another context.
  if (auto* b = KeshHandleGet<Bitmap>(bitmap)) b->selectedInto = nullptr;
  if (clip) cairo_region_destroy(clip);
}

Dc* GetDc(HDC dc) { return KeshHandleGet<Dc>(dc); }

// Finds where a context draws: its surface, its origin there, and the region in surface pixels
// that drawing may touch. False for a null context, a printer context, or one whose bitmap or
// window image is unavailable. The Target takes ownership of the new region.
bool GetTarget(Dc* dc, Target* target) {
  if (!dc) return false;
  cairo_rectangle_int_t place;
  if (dc->kind == Dc::Kind::Memory) {
    auto* b = KeshHandleGet<Bitmap>(dc->bitmap);
    if (!b) return false;
    target->surface = b->surface;
    target->ox = target->oy = 0;
    place = {0, 0, target->Width(), target->Height()};
  } else if (dc->kind == Dc::Kind::Window) {
    target->surface = WindowImage(dc->top);
    if (!target->surface) return false;
    // The context's point (0, 0) is the top left of its area within the shared window image.
    target->ox = dc->area.left;
    target->oy = dc->area.top;
    place = {dc->area.left, dc->area.top, dc->area.right - dc->area.left, dc->area.bottom - dc->area.top};
  } else {
    return false;
  }
  target->allowed = cairo_region_create_rectangle(&place);
  cairo_rectangle_int_t whole = {0, 0, target->Width(), target->Height()};
  // Cuts off any part of the area outside the image: an area from x 90 to 120 on an image 100 wide
  // keeps columns 90 to 99.
  cairo_region_intersect_rectangle(target->allowed, &whole);
  if (dc->clip) {
    // The clip is kept in context coordinates, so a copy is moved and the context's own region
    // stays as it was. With an origin at x 90, a clip starting at x 5 starts at 95 on the surface.
    cairo_region_t* clip = cairo_region_copy(dc->clip);
    cairo_region_translate(clip, target->ox, target->oy);
    cairo_region_intersect(target->allowed, clip);
    cairo_region_destroy(clip);
  }
  return true;
}

Pen* SelectedPen(Dc* dc) { return KeshHandleGet<Pen>(dc->pen); }
Brush* SelectedBrush(Dc* dc) { return KeshHandleGet<Brush>(dc->brush); }
Font* SelectedFont(Dc* dc) { return KeshHandleGet<Font>(dc->font); }

bool JournalOn() { return gJournalOn; }

// Appends the call with the drawing state at that moment, so a line can end in
// "pen=solid,1,#000000 brush=#ffffff text=#000000 bk=#ffffff". A pen or brush whose handle no
// longer resolves is left out.
void Journal(Dc* dc, const std::string& call) {
  if (!gJournalOn) return;
  std::string line = call;
  if (Pen* p = SelectedPen(dc))
    line += p->style == PS_NULL ? " pen=null"
                                : " pen=" + std::string(p->style == PS_DOT ? "dot," : "solid,") +
                                      std::to_string(p->width) + "," + Hex(p->color);
  if (Brush* b = SelectedBrush(dc)) line += b->hollow ? " brush=null" : " brush=" + Hex(b->color);
  line += " text=" + Hex(dc->textColor) + " bk=" + Hex(dc->bkColor);
  gJournal.push_back(line);
}

}  // namespace kesh_gdi

using namespace kesh_gdi;

// ---- printer contexts ----

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const DEVMODEW* devmode) {
  // Only the WINSPOOL driver is accepted, in any case; the device names the printer.
  if (!driver || lstrcmpiW(driver, u"WINSPOOL") != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  KeshPrinterCapabilities caps;
  if (!device || !KeshSpoolerReadCapabilities(device, &caps, nullptr)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  const KeshPaper* paper = nullptr;
  // Without a DEVMODE the first paper is taken, otherwise the first whose id matches. If none
  // matches, the DEVMODE's own width and length are tried next.
  for (const KeshPaper& p : caps.papers)
    if (!devmode || p.id == WORD(devmode->dmPaperSize)) {
      paper = &p;
      break;
    }
  Sheet sheet;
  if (paper) {
    sheet = {paper->width, paper->length, paper->left, paper->top, paper->right, paper->bottom};
  } else if (devmode && devmode->dmPaperWidth > 0 && devmode->dmPaperLength > 0) {
    // A custom size has no margins, so the whole sheet counts as printable.
    sheet = {devmode->dmPaperWidth, devmode->dmPaperLength, 0, 0, 0, 0};
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A landscape DEVMODE turns the sheet: its width is the paper's length.
  if (devmode && (devmode->dmFields & DM_ORIENTATION) && devmode->dmOrientation == DMORIENT_LANDSCAPE)
    sheet = {sheet.length, sheet.width, sheet.top, sheet.left, sheet.bottom, sheet.right};
  // Created only after every check has passed, so the failure paths have no context to free.
  Dc* dc = NewDc(Dc::Kind::Printer);
  // Resolutions that are absent, zero or negative fall back to 600; a negative dmPrintQuality is a
  // quality level rather than a dpi value.
  dc->dpiX = devmode && devmode->dmPrintQuality > 0 ? devmode->dmPrintQuality : 600;
  dc->dpiY = devmode && devmode->dmYResolution > 0 ? devmode->dmYResolution : 600;
  dc->sheetWidth = sheet.width;
  dc->sheetLength = sheet.length;
  dc->sheetLeft = sheet.left;
  dc->sheetTop = sheet.top;
  dc->sheetRight = sheet.right;
  dc->sheetBottom = sheet.bottom;
  return static_cast<HDC>(KeshHandleAdd(dc));
}

BOOL DeleteDC(HDC dc) {
  if (!GetDc(dc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Deleting the context runs ~Dc, which releases its selections.
  delete KeshHandleRemove(dc);
  return TRUE;
}

int GetDeviceCaps(HDC handle, int index) {
  Dc* dc = GetDc(handle);
  if (!dc) return 0;
  if (dc->kind == Dc::Kind::Printer) {
    switch (index) {
      case PHYSICALWIDTH: return Pixels(dc->sheetWidth, dc->dpiX);
      case PHYSICALHEIGHT: return Pixels(dc->sheetLength, dc->dpiY);
      case PHYSICALOFFSETX: return Pixels(dc->sheetLeft, dc->dpiX);
      case PHYSICALOFFSETY: return Pixels(dc->sheetTop, dc->dpiY);
      // Margins are subtracted before the conversion, so the result is rounded only once: 2100
      // less two margins of 42 is 2016, or 4762 pixels at 600 dpi.
      case HORZRES: return Pixels(dc->sheetWidth - dc->sheetLeft - dc->sheetRight, dc->dpiX);
      case VERTRES: return Pixels(dc->sheetLength - dc->sheetTop - dc->sheetBottom, dc->dpiY);
      case LOGPIXELSX: return dc->dpiX;
      case LOGPIXELSY: return dc->dpiY;
    }
    return 0;
  }
  switch (index) {
    case LOGPIXELSX:
    // Window and memory contexts report a fixed 96 dpi.
    case LOGPIXELSY: return 96;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case HORZRES:
    case VERTRES: {
      Target t;
      if (!GetTarget(dc, &t)) return 0;
      if (dc->kind == Dc::Kind::Window)
        return index == HORZRES ? dc->area.right - dc->area.left : dc->area.bottom - dc->area.top;
      // A memory context has the size of its selected bitmap, so a new one reports 1 by 1.
      return index == HORZRES ? t.Width() : t.Height();
    }
  }
  return 0;
}

// Nothing is sent anywhere: the escape and a copy of its input are appended to the printer
// context, where KeshGdiEscapes can read them. The caller may reuse its buffer at once. The output
// arguments are ignored.
int ExtEscape(HDC handle, int escape, int inputSize, LPCSTR input, int, LPSTR) {
  Dc* dc = GetDc(handle);
  if (!dc || dc->kind != Dc::Kind::Printer || inputSize < 0 || (inputSize > 0 && !input)) return 0;
  const auto* bytes = reinterpret_cast<const BYTE*>(input);
  dc->escapes.push_back({escape, std::vector<BYTE>(bytes, bytes + inputSize)});
  return 1;
}

std::vector<KeshGdiEscape> KeshGdiEscapes(HDC handle) {
  Dc* dc = GetDc(handle);
  return dc ? dc->escapes : std::vector<KeshGdiEscape>{};
}

// ---- colours ----

DWORD GetSysColor(int index) { return index >= 0 && size_t(index) < kSysColors.size() ? kSysColors[index] : 0; }

// Computes a * b / c in 64 bits, with halves rounded away from zero: MulDiv(-7, 1, 2) is -4. A
// result of -1 can mean a zero divisor, an overflow or a true -1.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  LONGLONG p = LONGLONG(a) * b, d = c;
  // Moving the sign to p leaves a positive divisor, so the rounding below has only the sign of p
  // to consider.
  if (d < 0) p = -p, d = -d;
  const LONGLONG q = p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d);
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return int(q);
}

// ---- objects ----

HGDIOBJ GetStockObject(int index) {
  Stock& s = Stocks();
  return index >= 0 && size_t(index) < s.objects.size() ? s.objects[index] : nullptr;
}

HBRUSH GetSysColorBrush(int index) {
  Stock& s = Stocks();
  return index >= 0 && size_t(index) < s.sysBrushes.size() ? static_cast<HBRUSH>(s.sysBrushes[index]) : nullptr;
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_DOT && style != PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = new Pen;
  p->style = style;
  // Widths of zero or less become one pixel.
  p->width = width < 1 ? 1 : width;
  // Keeps the 24 colour bits and drops the high byte.
  p->color = color & 0xFFFFFF;
  return static_cast<HPEN>(KeshHandleAdd(p));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* b = new Brush;
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(KeshHandleAdd(b));
}

// The context argument is ignored, as every bitmap has 32 bits per pixel.
HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  // The pixel limit applies on top of the side limits: 8192 by 8192 is exactly 1 << 26 and passes,
  // 8192 by 8193 does not.
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || long(width) * height > kMaxBitmapPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // Cairo reports failure through the status of the surface, not through a null pointer.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* b = new Bitmap;
  b->surface = surface;
  return static_cast<HBITMAP>(KeshHandleAdd(b));
}

// A stock object reports success and stays. An object still selected in a context is refused, so
// select another in its place or delete the context first.
BOOL DeleteObject(HGDIOBJ handle) {
  auto* object = KeshHandleGet<Object>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (object->stock) return TRUE;
  if (object->selections > 0) return FALSE;
  delete KeshHandleRemove(handle);
  return TRUE;
}

namespace {

// Swaps the selection of one kind; the new object counts the context.
template <class T, class H>
HGDIOBJ Swap(H& slot, HGDIOBJ handle) {
  // The handle must already be known to name a T, because the lookup below is not checked;
  // SelectObject makes sure of it. Selecting the current object again lowers and then raises its
  // count, which ends unchanged.
  HGDIOBJ previous = slot;
  if (auto* old = KeshHandleGet<Object>(previous)) --old->selections;
  slot = static_cast<H>(handle);
  ++KeshHandleGet<T>(handle)->selections;
  return previous;
}

}  // namespace

// The object's dynamic type decides which slot changes, and the previous handle is returned so
// that the caller can restore it.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  Dc* dc = GetDc(handle);
  auto* o = KeshHandleGet<Object>(object);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (dynamic_cast<Pen*>(o)) return Swap<Pen>(dc->pen, object);
  if (dynamic_cast<Brush*>(o)) return Swap<Brush>(dc->brush, object);
  if (dynamic_cast<Font*>(o)) return Swap<Font>(dc->font, object);
  // A region is not kept as a selection: the result is SelectClipRgn's integer code cast to a
  // handle, not a previous object.
  if (dynamic_cast<Region*>(o)) return reinterpret_cast<HGDIOBJ>(INT_PTR(SelectClipRgn(handle, static_cast<HRGN>(object))));
  if (auto* b = dynamic_cast<Bitmap*>(o)) {
    if (dc->kind != Dc::Kind::Memory) return nullptr;
    // A bitmap may be in one context at a time. The stock bitmap is exempt because every new
    // memory context starts with it.
    if (b->selectedInto && b->selectedInto != handle && !b->stock) return nullptr;
    // The old bitmap is released before Swap overwrites the handle that leads to it.
    if (auto* old = KeshHandleGet<Bitmap>(dc->bitmap)) old->selectedInto = nullptr;
    HGDIOBJ previous = Swap<Bitmap>(dc->bitmap, object);
    if (!b->stock) b->selectedInto = handle;
    return previous;
  }
  return nullptr;
}

// A null buffer asks for the size needed. A buffer that is too small, or a handle that is neither
// a bitmap nor a font, gives 0.
int GetObjectW(HGDIOBJ handle, int size, LPVOID buffer) {
  if (auto* b = KeshHandleGet<Bitmap>(handle)) {
    if (!buffer) return sizeof(BITMAP);
    if (size < int(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmWidth = cairo_image_surface_get_width(b->surface);
    bm.bmHeight = cairo_image_surface_get_height(b->surface);
    // Four bytes per pixel: a bitmap 100 wide has rows of 400 bytes.
    bm.bmWidthBytes = bm.bmWidth * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    *static_cast<BITMAP*>(buffer) = bm;
    return sizeof(BITMAP);
  }
  if (auto* f = KeshHandleGet<Font>(handle)) {
    if (!buffer) return sizeof(LOGFONTW);
    if (size < int(sizeof(LOGFONTW))) return 0;
    *static_cast<LOGFONTW*>(buffer) = f->log;
    return sizeof(LOGFONTW);
  }
  return 0;
}

// ---- contexts ----

HDC CreateCompatibleDC(HDC) { return static_cast<HDC>(KeshHandleAdd(NewDc(Dc::Kind::Memory))); }

// WindowImage is called here to refuse windows that have no usable size. The context keeps only
// the window handle, and GetTarget looks the image up each time, so it still works after a resize.
HDC KeshGdiCreateWindowDC(HWND top, const RECT& area) {
  if (!top || !WindowImage(top)) return nullptr;
  Dc* dc = NewDc(Dc::Kind::Window);
  dc->top = top;
  dc->area = area;
  return static_cast<HDC>(KeshHandleAdd(dc));
}

// Contexts of other kinds are left alone; they are freed through DeleteDC.
void KeshGdiReleaseWindowDC(HDC handle) {
  Dc* dc = GetDc(handle);
  if (dc && dc->kind == Dc::Kind::Window) delete KeshHandleRemove(handle);
}

// A weak default, used when the program links no other definition. With it, no window context can
// be created.
__attribute__((weak)) bool KeshWindowImageSize(HWND, int*, int*) { return false; }

// Frees the window's image. If the window is drawn on again, WindowImage starts from a fresh one
// in the face colour.
void KeshGdiDropWindowImage(HWND top) {
  std::lock_guard<std::mutex> lock(gImagesLock);
  auto it = Images().find(top);
  if (it == Images().end()) return;
  cairo_surface_destroy(it->second);
  Images().erase(it);
}

BOOL KeshGdiWriteWindowPng(HWND top, const char* path) { return WritePng(WindowImage(top), path); }

BOOL KeshGdiWriteBitmapPng(HBITMAP bitmap, const char* path) {
  auto* b = KeshHandleGet<Bitmap>(bitmap);
  return b ? WritePng(b->surface, path) : FALSE;
}

void KeshGdiJournalEnable(bool on) { gJournalOn = on; }

std::vector<std::string> KeshGdiJournalTake() {
  std::vector<std::string> lines;
  // The swap hands over the lines and leaves the journal empty, so each line is taken once.
  lines.swap(gJournal);
  return lines;
}

// ---- state ----

namespace {

// Shared body of the setters: stores the new value and returns the old one, or returns failure for
// a bad handle.
template <class V>
V Exchange(HDC handle, V Dc::*field, V value, V failure) {
  Dc* dc = GetDc(handle);
  if (!dc) return failure;
  V previous = dc->*field;
  dc->*field = value;
  return previous;
}

template <class V>
V Read(HDC handle, V Dc::*field, V failure) {
  Dc* dc = GetDc(handle);
  return dc ? dc->*field : failure;
}

}  // namespace

// Stored colours have 24 bits, so CLR_INVALID, with all 32 bits set, cannot be mistaken for one.
COLORREF SetTextColor(HDC dc, COLORREF color) { return Exchange(dc, &Dc::textColor, color & 0xFFFFFF, CLR_INVALID); }
COLORREF GetTextColor(HDC dc) { return Read(dc, &Dc::textColor, CLR_INVALID); }
COLORREF SetBkColor(HDC dc, COLORREF color) { return Exchange(dc, &Dc::bkColor, color & 0xFFFFFF, CLR_INVALID); }
COLORREF GetBkColor(HDC dc) { return Read(dc, &Dc::bkColor, CLR_INVALID); }
// An unknown mode changes nothing and returns 0, the same answer as for a bad handle.
int SetBkMode(HDC dc, int mode) {
  return mode == TRANSPARENT || mode == OPAQUE ? Exchange(dc, &Dc::bkMode, mode, 0) : 0;
}
int GetBkMode(HDC dc) { return Read(dc, &Dc::bkMode, 0); }
int SetPolyFillMode(HDC dc, int mode) {
  return mode == ALTERNATE || mode == WINDING ? Exchange(dc, &Dc::fillMode, mode, 0) : 0;
}
int SetArcDirection(HDC dc, int direction) {
  return direction == AD_CLOCKWISE || direction == AD_COUNTERCLOCKWISE
             ? Exchange(dc, &Dc::arcDirection, direction, 0)
             : 0;
}
// The flags are stored without a check, so the drawing code has to cope with any combination.
UINT SetTextAlign(HDC dc, UINT align) { return Exchange(dc, &Dc::textAlign, align, UINT(0xFFFFFFFF)); }
UINT GetTextAlign(HDC dc) { return Read(dc, &Dc::textAlign, UINT(0xFFFFFFFF)); }
