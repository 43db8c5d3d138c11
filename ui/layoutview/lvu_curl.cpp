// The turning edge of a two-sided sheet (and a booklet's fold): a roll along
// the turn line with rounded ends, shaded toward the sheet, and the flat strip
// turned over beside it.
#include <algorithm>

#include "driver/utl.h"
#include "ui/layoutview/lvu_view.h"

// Paints the curl in layers that share one LvuCurl record: CalcCurl fills in its geometry from the
// paper rectangle, and the paint steps read it. The order matters, as each layer covers part of
// the one before: shadow, shaded body, outline with the flat strip, then the text lines. Sides are
// numbered 1 left, 2 right, 3 top and 4 bottom; for 1 and 2 the roll stands upright, for the
// others it lies flat.
#define UTL_MODULE "lvu_view"

namespace {

bool Vertical(const LvuCurl* curl) { return curl->side == 1 || curl->side == 2; }

// The roll: its straight part and its two rounded ends.
HRGN RollRegion(const LvuCurl* c) {
  // Each rounded end is an ellipse 2 * b long, and the straight part starts b in from the tip,
  // where the ellipse is widest, so the outline joins without a step. The ends are merged into
  // roll and deleted here; the caller deletes roll. Null comes back only if the straight part
  // could not be made.
  HRGN roll = nullptr, first = nullptr, second = nullptr;
  if (Vertical(c)) {
    roll = CreateRectRgn(c->left, c->top + c->b, c->right, c->bottom - c->b);
    first = CreateEllipticRgn(c->left, c->top, c->right, c->top + 2 * c->b);
    second = CreateEllipticRgn(c->left, c->bottom - 2 * c->b, c->right, c->bottom);
  } else {
    roll = CreateRectRgn(c->left + c->b, c->top, c->right - c->b, c->bottom);
    first = CreateEllipticRgn(c->left, c->top, c->left + 2 * c->b, c->bottom);
    second = CreateEllipticRgn(c->right - 2 * c->b, c->top, c->right, c->bottom);
  }
  if (roll && first) CombineRgn(roll, roll, first, RGN_OR);
  if (roll && second) CombineRgn(roll, roll, second, RGN_OR);
  if (first) DeleteObject(first);
  if (second) DeleteObject(second);
  return roll;
}

// The flat part turned over beside the turn line, depth c on the sheet's side.
RECT FlatPart(const LvuCurl* c) {
  // The strip starts on the roll's centre line and reaches c into the sheet. Its near end lies 2 *
  // b past the roll's tip, which with CalcCurl's values is exactly the paper's top or left edge.
  const int x = (c->left + c->right) / 2, y = (c->top + c->bottom) / 2;
  switch (c->side) {
    case 1: return {x, c->top + 2 * c->b, x + c->c, c->bottom};
    case 2: return {x - c->c, c->top + 2 * c->b, x, c->bottom};
    case 3: return {c->left + 2 * c->b, y, c->right, y + c->c};
    default: return {c->left + 2 * c->b, y - c->c, c->right, y};
  }
}

}  // namespace

BOOL CLvuShapePainter::DrawTurnCurl(LayoutViewHandle* handle, LvuPreviewData* data, int side) {
  if (side < 1 || side > 4) {
    UTL_ERR("invalid parameter (%d)\r\n", side);
    return FALSE;
  }
  LvuCurl curl{};
  curl.side = side;
  curl.dc = handle->canvas;
  // The Arc calls in PaintCurlEdge name their start and end points for clockwise drawing; the
  // other direction would draw the inner halves across the roll. The old direction is put back on
  // success and failure alike.
  const int oldDirection = SetArcDirection(curl.dc, AD_CLOCKWISE);
  BOOL ok = CalcCurl(handle, data, &curl) && PaintCurlShadow(handle, data, &curl) &&
            PaintCurlBody(handle, data, &curl) && PaintCurlEdge(handle, data, &curl);
  // The text lines appear only at a scale of 100.
  if (ok && data->scale == 100)
    ok = side <= 2 ? PaintCurlLinesSide(handle, data, &curl) : PaintCurlLinesTop(handle, data, &curl);
  SetArcDirection(curl.dc, oldDirection);
  return ok;
}

// Places the turn line a measured distance inside the paper edge and lets the roll reach a to both
// sides of it: a line at 20 with a = 4 gives a roll from 16 to 24. At one end the roll sticks out
// of the paper by 2 * b, at the other it ends one pixel past it. CLvuStaplePainter and
// CLvuPunchPainter use the same measures in LateOffset, so a change here has to be made there too.
BOOL CLvuShapePainter::CalcCurl(LayoutViewHandle* handle, LvuPreviewData*, LvuCurl* curl) {
  if (!curl) {
    UTL_ERR("invalid parameter\r\n");
    return FALSE;
  }
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return FALSE;
  const RECT& p = m_paper;
  const int W = p.right - p.left, H = p.bottom - p.top;
  switch (curl->side) {
    case 1:
    case 2: {
      const int x = curl->side == 1 ? p.left + spec->Measure(11, W) : p.right - spec->Measure(11, W);
      curl->a = spec->Measure(13, W);
      curl->b = spec->Measure(14, H);
      curl->c = spec->Measure(17, W);
      curl->left = x - curl->a;
      curl->top = p.top - 2 * curl->b;
      curl->right = x + curl->a;
      curl->bottom = p.bottom + 1;
      return TRUE;
    }
    case 3:
    case 4: {
      const int y = curl->side == 3 ? p.top + spec->Measure(10, H) : p.bottom - spec->Measure(10, H);
      curl->a = spec->Measure(12, H);
      curl->b = spec->Measure(15, W);
      curl->c = spec->Measure(16, H);
      curl->left = p.left - 2 * curl->b;
      curl->top = y - curl->a;
      curl->right = p.right + 1;
      curl->bottom = y + curl->a;
      return TRUE;
    }
    default:
      UTL_ERR("not support type [%d]\r\n", curl->side);
      return FALSE;
  }
}

BOOL CLvuShapePainter::PaintCurlShadow(LayoutViewHandle* handle, LvuPreviewData* data, LvuCurl* curl) {
  // Only the right and bottom curls of a sheet that is not a booklet cast a shadow; for the rest
  // this is a success with nothing drawn.
  if (!curl || data->booklet || (curl->side != 2 && curl->side != 4)) return TRUE;
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec) return FALSE;
  const struct {
    int color, offset;
  } shadows[2] = {{6, 3}, {7, 1}};
  // The wider shadow at offset 3 goes first and the one at offset 1 over it; the body then covers
  // all but a thin rim. The region is made anew each time because OffsetRgn moves it in place, and
  // the offsets would add up.
  for (const auto& shadow : shadows) {
    HRGN roll = RollRegion(curl);
    if (!roll) return FALSE;
    OffsetRgn(roll, shadow.offset, shadow.offset);
    if (HBRUSH brush = CreateSolidBrush(spec->GetColorRef(shadow.color))) {
      FillRgn(curl->dc, roll, brush);
      DeleteObject(brush);
    }
    DeleteObject(roll);
  }
  return TRUE;
}

BOOL CLvuShapePainter::PaintCurlBody(LayoutViewHandle* handle, LvuPreviewData*, LvuCurl* curl) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec || !curl) return FALSE;
  HRGN roll = RollRegion(curl);
  if (!roll) return FALSE;
  if (HBRUSH white = CreateSolidBrush(spec->GetColorRef(0))) {
    FillRgn(curl->dc, roll, white);
    DeleteObject(white);
  }
  // The bands below are plain rectangles, so the clip is what gives them the roll's rounded ends.
  SelectClipRgn(curl->dc, roll);
  LvuColor shade{}, end{};
  spec->GetColor(&shade, 10);
  spec->GetColor(&end, 11);
  // Eight bands of this depth start at the roll's outer edge: a = 20 gives a depth of 2 and covers
  // 16 of the roll's 40 pixels. The rest keeps the white laid down before.
  const int depth = curl->a / 8 < 2 ? 1 : std::max(1, curl->a / 8);
  // The step comes from the red channel alone and is added to all three. From 160 to 240 it is 10,
  // so the last band has 230; the minimum of 1 keeps the shading moving when the colours are
  // close.
  const int step = std::max(1, (end.r - shade.r) / 8);
  int channel[3] = {shade.r, shade.g, shade.b};
  for (int band = 0; band < 8; ++band) {
    const int d0 = band * depth, d1 = d0 + depth;
    RECT r{};
    switch (curl->side) {
      case 1: r = {curl->left + d0, curl->top, curl->left + d1, curl->bottom}; break;
      case 2: r = {curl->right - d1, curl->top, curl->right - d0, curl->bottom}; break;
      case 3: r = {curl->left, curl->top + d0, curl->right, curl->top + d1}; break;
      default: r = {curl->left, curl->bottom - d1, curl->right, curl->bottom - d0}; break;
    }
    lvuFill(curl->dc, RGB(BYTE(channel[0]), BYTE(channel[1]), BYTE(channel[2])), r.left, r.top, r.right, r.bottom);
    for (int& c : channel) c = std::min(255, c + step);
  }
  // The clip has to go before the next layer, since the flat strip reaches outside the roll.
  SelectClipRgn(curl->dc, nullptr);
  DeleteObject(roll);
  return TRUE;
}

BOOL CLvuShapePainter::PaintCurlEdge(LayoutViewHandle* handle, LvuPreviewData*, LvuCurl* curl) {
  CLvuSpec* spec = lvuSpec(handle);
  if (!spec || !curl) return FALSE;
  HDC dc = curl->dc;
  const LvuCurl& c = *curl;
  {
    // The roll's outline: the outer halves of its ends and the straight sides.
    LvuTools tools(dc, spec->GetColorRef(8), CLR_INVALID);
    if (Vertical(curl)) {
      const int mid = (c.left + c.right) / 2;
      Arc(dc, c.left, c.top, c.right, c.top + 2 * c.b, c.left, c.top + c.b, c.right, c.top + c.b);
      Arc(dc, c.left, c.bottom - 2 * c.b, c.right, c.bottom, c.right, c.bottom - c.b, c.left, c.bottom - c.b);
      MoveToEx(dc, c.left, c.top + c.b, nullptr);
      LineTo(dc, c.left, c.bottom - c.b);
      // The right and bottom edges of the roll are exclusive, hence the 1 taken off for the last
      // pixel inside.
      MoveToEx(dc, c.right - 1, c.top + c.b, nullptr);
      LineTo(dc, c.right - 1, c.bottom - c.b);
      (void)mid;
    } else {
      Arc(dc, c.left, c.top, c.left + 2 * c.b, c.bottom, c.left + c.b, c.bottom, c.left + c.b, c.top);
      Arc(dc, c.right - 2 * c.b, c.top, c.right, c.bottom, c.right - c.b, c.top, c.right - c.b, c.bottom);
      MoveToEx(dc, c.left + c.b, c.top, nullptr);
      LineTo(dc, c.right - c.b, c.top);
      MoveToEx(dc, c.left + c.b, c.bottom - 1, nullptr);
      LineTo(dc, c.right - c.b, c.bottom - 1);
    }
  }
  const RECT flat = FlatPart(curl);
  {
    LvuTools tools(dc, spec->GetColorRef(9), spec->GetColorRef(0));
    // Painted after the roll's outline, so the strip hides the part of the roll on the sheet's
    // side.
    Rectangle(dc, flat.left, flat.top, flat.right, flat.bottom);
  }
  if (Vertical(curl)) {
    const int x = (c.left + c.right) / 2;
    // Drawn in the fill colour and only after the strip, because for sides 1 and 3 the strip's own
    // outline starts on this same turn line.
    lvuLine(dc, spec->GetColorRef(0), x, c.top + c.b, x, c.bottom - c.b);
  } else {
    const int y = (c.top + c.bottom) / 2;
    lvuLine(dc, spec->GetColorRef(0), c.left + c.b, y, c.right - c.b, y);
  }
  return TRUE;
}

BOOL CLvuShapePainter::PaintCurlLinesSide(LayoutViewHandle* handle, LvuPreviewData* data, LvuCurl* curl) {
  if (!curl || !Vertical(curl)) {
    UTL_ERR("invalid parameter\r\n");
    return FALSE;
  }
  // Several pages on one sheet get no text lines here, unless it is a booklet.
  if (data->pagesPerSheet != 1 && !data->booklet) return TRUE;
  const COLORREF light = lvuDisplayColorRef(handle, data, 14), dark = lvuDisplayColorRef(handle, data, 15);
  const RECT flat = FlatPart(curl);
  // Pairs of a light and a dark line every 4 pixels, inset so that the strip's outline survives. A
  // strip from 20 to 40 gets them at 26, 30, 34 and 38.
  for (int y = flat.top + 6; y < flat.bottom - 1; y += 4) {
    lvuLine(curl->dc, light, flat.left + 1, y - 1, flat.right - 1, y);
    lvuLine(curl->dc, dark, flat.left + 1, y, flat.right - 1, y + 1);
  }
  return TRUE;
}

BOOL CLvuShapePainter::PaintCurlLinesTop(LayoutViewHandle* handle, LvuPreviewData* data, LvuCurl* curl) {
  if (!curl || Vertical(curl)) {
    UTL_ERR("invalid parameter\r\n");
    return FALSE;
  }
  if (data->pagesPerSheet != 1 && !data->booklet) return TRUE;
  const COLORREF light = lvuDisplayColorRef(handle, data, 14), dark = lvuDisplayColorRef(handle, data, 15);
  HRGN roll = RollRegion(curl);
  // The lines run to the roll's full right end, and the dark one lies a pixel further out, so the
  // clip keeps both inside the rounded shape.
  if (roll) SelectClipRgn(curl->dc, roll);
  // Lines across the roll, closer together toward its far end.
  const int far = curl->side == 3 ? curl->top : curl->bottom, near = (curl->top + curl->bottom) / 2;
  const int direction = far < near ? -1 : 1;
  // Walks from the centre line outward and stops at the edge, whichever way that is. With near 50
  // and far 38 the lines fall at 50, 46, 42 and 39.
  for (int y = near, n = 0; (y - far) * direction < 0; ++n) {
    lvuLine(curl->dc, light, curl->left + 6, y, curl->right, y);
    lvuLine(curl->dc, dark, curl->left + 6, y + direction, curl->right, y + direction);
    y += direction * (n < 2 ? 4 : 3);
  }
  SelectClipRgn(curl->dc, nullptr);
  if (roll) DeleteObject(roll);
  return TRUE;
}
