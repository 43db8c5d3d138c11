// The preview's colours, lengths and tables.
#include "ui/layoutview/lvu_spec.h"

#include <cstdlib>
#include <new>

#include "driver/utl.h"

// Holds the preview's fixed colours and lengths and works out its geometry: the size and place of
// the sheet, the N-up cells on it and the page-order arrow across them. GetSheetRect scales the
// paper through GetPreviewPaperSize and FitLength, GetNupCells divides a rectangle by the grid of
// NupGrid, and GetOrderArrow and GetPageCell pick cells from a table built at compile time. The
// methods work from their arguments and these constants alone. lvuSpec makes one instance per
// handle on first use, and lvuDestroy deletes it.
#define UTL_MODULE "lvu_spec"

namespace {

// The position in this list is the colour index. If LVU_COLOR_COUNT grows without a new entry
// here, the missing colours become zero, which is black, and the compiler does not complain.
constexpr LvuColor kColors[LVU_COLOR_COUNT] = {
    {255, 255, 255, 0}, {192, 192, 192, 0}, {162, 162, 162, 0}, {79, 79, 79, 0},    {192, 192, 192, 0},
    {136, 136, 136, 0}, {203, 209, 233, 0}, {168, 176, 210, 0}, {130, 130, 130, 0}, {188, 188, 188, 0},
    {136, 136, 136, 0}, {255, 255, 255, 0}, {0, 128, 192, 0},   {255, 255, 50, 0},  {200, 224, 240, 0},
    {0, 128, 192, 0},   {0, 128, 192, 0},   {64, 120, 248, 0},  {64, 120, 248, 0},  {255, 255, 255, 0},
    {255, 255, 255, 0}, {0, 160, 160, 0},   {145, 182, 201, 0}, {217, 224, 255, 0}, {255, 255, 255, 0},
    {239, 18, 18, 0},   {0, 128, 192, 0},   {16, 16, 16, 0},
};

// One row of the page-order table: cells A-D of the arrow path (-1 none), the
// offsets of its first and last point, the head's direction (0 up, 1 down,
// 2 right, 3 left).
struct OrderRow {
  // Cells are indexes into the array that GetNupCells fills, row by row from the top left.
  int order, orientation, pages, layout;
  int cell[4];
  int dx0, dy0, dx1, dy1;
  int head;
};

// The columns of one table line: 2 (layout 0), 4, 6, 9, 16, 2 (layout 1).
struct Entry {
  int cell[4];
  int d[4];
  int head;
};
struct Line {
  int order, orientation;
  Entry e[6];
};
// The second number is compared with the record's orientation, so it has to match the LVU_
// orientation constants. Larger grids list only the corners of the path: 9 pages in order 0 use
// cells 0, 2, 6 and 8, starting 16 right of the first centre and ending 20 left of the last.
constexpr Line kLines[8] = {
    {0, 231, {{{0, 1, -1, -1}, {16, 0, -16, 0}, 2}, {{0, 1, 2, 3}, {16, 0, -16, 0}, 2},
              {{0, 2, 3, 5}, {16, 0, -16, 0}, 2}, {{0, 2, 6, 8}, {16, 0, -20, 0}, 2},
              {{0, 3, 12, 15}, {16, 0, -20, 0}, 2}, {{1, 0, -1, -1}, {-16, 0, 16, 0}, 3}}},
    {0, 232, {{{0, 1, -1, -1}, {0, 18, 0, -18}, 1}, {{0, 1, 2, 3}, {16, 0, -16, 0}, 2},
              {{0, 1, 4, 5}, {16, 0, -16, 0}, 2}, {{0, 2, 6, 8}, {16, 0, -20, 0}, 2},
              {{0, 3, 12, 15}, {16, 0, -20, 0}, 2}, {{1, 0, -1, -1}, {0, -18, 0, 18}, 0}}},
    {1, 231, {{{0, 1, -1, -1}, {16, 0, -16, 0}, 2}, {{0, 2, 1, 3}, {0, 24, 0, -24}, 1},
              {{0, 3, 2, 5}, {0, 24, 0, -24}, 1}, {{0, 6, 2, 8}, {0, 24, 0, -24}, 1},
              {{0, 12, 3, 15}, {0, 24, 0, -24}, 1}, {{1, 0, -1, -1}, {-16, 0, 16, 0}, 3}}},
    {1, 232, {{{0, 1, -1, -1}, {0, 18, 0, -18}, 1}, {{0, 2, 1, 3}, {0, 24, 0, -24}, 1},
              {{0, 4, 1, 5}, {0, 24, 0, -24}, 1}, {{0, 6, 2, 8}, {0, 24, 0, -24}, 1},
              {{0, 12, 3, 15}, {0, 24, 0, -24}, 1}, {{1, 0, -1, -1}, {0, -18, 0, 18}, 0}}},
    {2, 231, {{{1, 0, -1, -1}, {-16, 0, 16, 0}, 3}, {{1, 0, 3, 2}, {-16, 0, 20, 0}, 3},
              {{2, 0, 5, 3}, {-16, 0, 20, 0}, 3}, {{2, 0, 8, 6}, {-16, 0, 24, 0}, 3},
              {{3, 0, 15, 12}, {-16, 0, 24, 0}, 3}, {{0, 1, -1, -1}, {16, 0, -16, 0}, 2}}},
    {2, 232, {{{0, 1, -1, -1}, {0, 18, 0, -18}, 1}, {{1, 0, 3, 2}, {-16, 0, 20, 0}, 3},
              {{1, 0, 5, 4}, {-16, 0, 20, 0}, 3}, {{2, 0, 8, 6}, {-16, 0, 24, 0}, 3},
              {{3, 0, 15, 12}, {-16, 0, 24, 0}, 3}, {{1, 0, -1, -1}, {0, -18, 0, 18}, 0}}},
    {3, 231, {{{1, 0, -1, -1}, {-16, 0, 16, 0}, 3}, {{1, 3, 0, 2}, {0, 24, 0, -24}, 1},
              {{2, 5, 0, 3}, {0, 24, 0, -24}, 1}, {{2, 8, 0, 6}, {0, 24, 0, -24}, 1},
              {{3, 15, 0, 12}, {0, 24, 0, -24}, 1}, {{0, 1, -1, -1}, {16, 0, -16, 0}, 2}}},
    {3, 232, {{{0, 1, -1, -1}, {0, 18, 0, -18}, 1}, {{1, 3, 0, 2}, {0, 24, 0, -24}, 1},
              {{1, 5, 0, 4}, {0, 24, 0, -24}, 1}, {{2, 8, 0, 6}, {0, 24, 0, -24}, 1},
              {{3, 15, 0, 12}, {0, 24, 0, -24}, 1}, {{1, 0, -1, -1}, {0, -18, 0, 18}, 0}}},
};
// These two arrays run parallel to the six entries of a line. The last column is 2 pages again for
// layout 1, and in each line its path runs opposite to the first column.
constexpr int kColumnPages[6] = {2, 4, 6, 9, 16, 2};
constexpr int kColumnLayout[6] = {0, 0, 0, 0, 0, 1};

// The rows in search order.
struct OrderTable {
  OrderRow rows[48];
};
// Flattens 8 lines of 6 entries into exactly 48 rows. As this runs at compile time, an extra line
// or column without a larger array breaks the build instead of writing past the end.
constexpr OrderTable MakeTable() {
  OrderTable table{};
  int n = 0;
  for (const Line& line : kLines)
    for (int c = 0; c < 6; ++c) {
      const Entry& e = line.e[c];
      table.rows[n++] = {line.order, line.orientation, kColumnPages[c], kColumnLayout[c],
                         {e.cell[0], e.cell[1], e.cell[2], e.cell[3]},
                         e.d[0], e.d[1], e.d[2], e.d[3], e.head};
    }
  return table;
}
constexpr OrderTable kOrder = MakeTable();

// The booklet layout matters only for 2 pages. One page per sheet has no row, so it gives null, as
// does an unknown order or orientation.
const OrderRow* FindRow(const LvuPreviewData* data) {
  for (const OrderRow& row : kOrder.rows)
    if (row.order == data->pageOrder && row.orientation == data->orientation && row.pages == data->pagesPerSheet &&
        (row.pages != 2 || row.layout == data->bookletLayout))
      return &row;
  return nullptr;
}

// The three points of a fit table.
struct FitTable {
  int x0, y0, x1, y1, x2, y2;
};
// The first index is 1 for pdlKind 20, the second is 1 for the short side. Each entry is three
// pairs of paper length and preview length, and the paper lengths must rise, because FitLength
// tests them in that order.
constexpr FitTable kFit[2][2] = {
    {{3500, 71, 7017, 97, 9925, 129}, {2475, 53, 4958, 75, 7017, 100}},     // long side, short side
    {{3500, 71, 7017, 97, 28085, 129}, {2475, 53, 4958, 75, 19868, 100}},  // the same for the PostScript driver
};

POINT Centre(const RECT& r) { return {r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2}; }

}  // namespace

BOOL CLvuSpec::GetColor(LvuColor* color, int index) {
  if (!color) return FALSE;
  *color = {};
  if (index < 0 || index >= LVU_COLOR_COUNT) {
    UTL_ERR(" not supported [%d](%d)\r\n", index, index);
    return FALSE;
  }
  *color = kColors[index];
  return TRUE;
}

// There is no way to report failure here: a bad index gives black, because GetColor clears its
// output before checking the range.
COLORREF CLvuSpec::GetColorRef(int index) {
  LvuColor c{};
  GetColor(&c, index);
  return RGB(c.r, c.g, c.b);
}

BOOL CLvuSpec::ToDisplayColor(const LvuPreviewData* data, const LvuColor* in, LvuColor* out) {
  if (!in || !out) return FALSE;
  *out = *in;
  if (data && !data->colourOutput) {
    // Weights red, green and blue 3:6:1, so {0, 128, 192} becomes (768 + 192) / 10 = 96. The
    // weights add up to 10, so the result fits a BYTE. It is computed before the writes, which
    // lets in and out be the same object.
    BYTE grey = BYTE((3 * in->r + 6 * in->g + in->b) / 10);
    out->r = out->g = out->b = grey;
  }
  return TRUE;
}

// Types 1 and 3 are the remainders of types 0 and 2, so each pair adds up to the full length
// despite rounding: a length of 75 splits into 63 and 12 for types 2 and 3. An unknown type is
// traced and returns the length unchanged.
int CLvuSpec::Measure(int type, int length) {
  const int L = length;
  switch (type) {
    case 0: return L * 50 / 100;
    case 1: return L - L * 50 / 100;
    case 2: return L * 85 / 100;
    case 3: return L - L * 85 / 100;
    case 4: return L * 50 / 100;
    case 5: return 6;
    case 6: return 8;
    case 7: return L - 6 - 8;
    case 8: return 105;
    case 9: return 100;
    case 10: case 11: return L * 3 / 10;
    case 12: case 13: return L * 8 / 75;
    case 14: case 15: return L * 5 / 97;
    case 16: case 17: return L * 5 / 75;
    case 18: return L * 7 / 10;
    case 19: return 31;
    // Types 20 to 24 give the step from one part to the next when the length is split into 2, 3,
    // 4, 5 or 9 parts with gaps of 8. A length of 100 in 2 parts gives 46 + 8 = 54, so the second
    // part runs from 54 to 100.
    case 20: return (L - 8) / 2 + 8;
    case 21: return (L - 16) / 3 + 8;
    case 22: return (L - 24) / 4 + 8;
    case 23: return (L - 32) / 5 + 8;
    case 24: return (L - 64) / 9 + 8;
    case 25: case 26: return L * 3;
    case 27: case 28: return L * 5 / 2;
    default:
      UTL_ERR(" not supported [%d](%d)\r\n", type, length);
      return length;
  }
}

// Interpolates between the three points of the table and clamps outside them, reporting that
// through clamped. The return value is paper length per preview unit. A long side of 5000 on the
// ordinary table gives 71 + 1500 * 26 / 3517 = 82, a ratio of about 61.
double CLvuSpec::FitLength(int across, int length, int* mapped, int* clamped, int pdlKind) {
  const FitTable& t = kFit[pdlKind == 20 ? 1 : 0][across ? 1 : 0];
  const long long v = length;
  long long result;
  int clamp = 0;
  if (v < t.x0) {
    result = t.y0;
    clamp = 1;
  } else if (v < t.x1) {
    result = t.y0 + std::llabs(v - t.x0) * std::abs(t.y1 - t.y0) / (std::llabs(v - t.x0) + std::llabs(v - t.x1));
  } else if (v <= t.x2) {
    long long span = std::llabs(v - t.x1) + std::llabs(v - t.x2);
    result = t.y1 + (span ? std::llabs(v - t.x1) * std::abs(t.y2 - t.y1) / span : 0);
  } else {
    result = t.y2;
    clamp = 1;
  }
  if (mapped) *mapped = int(result);
  if (clamped) *clamped = clamp;
  return double(length) / double(result);
}

BOOL CLvuSpec::GetPreviewPaperSize(const LvuPreviewData* data, int width, int height, int* outWidth,
                                   int* outHeight) {
  if (!data || !outWidth || !outHeight) return FALSE;
  // A paper that could not be measured has no proportions to keep.
  if (width <= 0 || height <= 0) return FALSE;
  const bool portrait = data->orientation == LVU_PORTRAIT;
  // Short and long follow from the orientation, not from comparing the two lengths.
  const int shortSide = portrait ? width : height, longSide = portrait ? height : width;
  int mappedShort = 0, mappedLong = 0, clampShort = 0, clampLong = 0;
  double ratioShort = FitLength(1, shortSide, &mappedShort, &clampShort, data->pdlKind);
  double ratioLong = FitLength(0, longSide, &mappedLong, &clampLong, data->pdlKind);
  int outShort = mappedShort, outLong = mappedLong;
  // Sides inside the table keep their own mapped lengths, so proportions may shift a little. Once
  // either is clamped, both are divided by the larger ratio, which keeps the shape and lets
  // neither outgrow its mapped length: portrait 1000 by 5000 has ratios of about 18.9 and 61, so
  // the short side becomes 16 instead of 53.
  if (clampShort || clampLong) {
    double ratio = ratioShort > ratioLong ? ratioShort : ratioLong;
    outShort = int(shortSide / ratio);
    outLong = int(longSide / ratio);
  }
  *outWidth = portrait ? outShort : outLong;
  *outHeight = portrait ? outLong : outShort;
  return TRUE;
}

BOOL CLvuSpec::PixelsToTenthMm(const LvuPreviewData* data, int width, int height, SIZE* out) {
  if (!data || !out) return FALSE;
  // An inch is 254 tenths of a millimetre, so 600 pixels at a resolution of 600 give 254. MulDiv
  // rounds, and returns -1 for a zero resolution.
  out->cx = MulDiv(width, 254, data->xResolution);
  out->cy = MulDiv(height, 254, data->yResolution);
  return TRUE;
}

BOOL CLvuSpec::GetSheetRect(LayoutViewHandle*, const LvuPreviewData* data, const RECT* parent, RECT* out) {
  if (!parent || !out) {
    UTL_ERR("illegal arguement (%p)(%p)\r\n", (const void*)parent, (void*)out);
    return FALSE;
  }
  int width = 0, height = 0;
  if (!data || !GetPreviewPaperSize(data, data->paperWidth, data->paperHeight, &width, &height)) {
    if (data) lvuTraceInvalidPaper(data);
    return FALSE;
  }
  // 2 and 6 pages fill the sheet only when it is turned against the page orientation; NupGrid
  // counts on this swap.
  if (data->pagesPerSheet == 2 || data->pagesPerSheet == 6) {
    int swap = width;
    width = height;
    height = swap;
  }
  // Centred in the frame, across its width and in the band above the paper's
  // name: fixed offsets would leave the sheet off centre in a frame of any other size.
  out->left = parent->left + (parent->right - parent->left) / 2 - width / 2;
  // A frame 200 high has a band of 170, so the sheet's middle lies 85 below the top.
  out->top = parent->top + Measure(2, parent->bottom - parent->top) / 2 - height / 2;
  out->right = out->left + width;
  out->bottom = out->top + height;
  return TRUE;
}

// For 2 and 6 pages a portrait page gets more columns than rows, such as 3 by 2, to suit the
// turned sheet. Square counts ignore the orientation, and an unlisted count gives a single cell.
void CLvuSpec::NupGrid(const LvuPreviewData* data, int* columns, int* rows) {
  const bool portrait = data->orientation == LVU_PORTRAIT;
  int c = 1, r = 1;
  switch (data->pagesPerSheet) {
    case 2: c = portrait ? 2 : 1; r = portrait ? 1 : 2; break;
    case 4: c = r = 2; break;
    case 6: c = portrait ? 3 : 2; r = portrait ? 2 : 3; break;
    case 9: c = r = 3; break;
    case 16: c = r = 4; break;
    default: break;
  }
  *columns = c;
  *rows = r;
}

BOOL CLvuSpec::GetNupCells(LvuPreviewData* data, const RECT* rect, RECT* cells, int capacity, int* count) {
  if (!data || !rect || !cells || capacity <= 0) {
    UTL_ERR("invalid input parameters (%p),(%p),(%dP\r\n", (const void*)rect, (void*)cells, capacity);
    return FALSE;
  }
  if (data->pagesPerSheet > LVU_MAX_CELLS) {
    UTL_ERR("invalid N-up parameter[%d] !!\r\n", data->pagesPerSheet);
    // The caller's record is changed too, so later steps using it see one page, although this call
    // fails.
    data->pagesPerSheet = 1;
    return FALSE;
  }
  int columns = 1, rows = 1;
  NupGrid(data, &columns, &rows);
  // Division cuts off the rest, so spare pixels stay at the right and bottom: a width of 100 in 3
  // columns gives cells of 33.
  const int cw = (rect->right - rect->left) / columns, ch = (rect->bottom - rect->top) / rows;
  int n = 0, x = rect->left, y = rect->top;
  const int wanted = data->pagesPerSheet < 1 ? 1 : data->pagesPerSheet;
  while (n < wanted && n < capacity) {
    if (x + cw > rect->right) {
      x = rect->left;
      y += ch;
    }
    // Ends the fill when the grid has fewer cells than pages: 5 pages get the single-cell grid, so
    // only one cell is stored. Callers must go by count, not by the page count.
    if (y + ch > rect->bottom) break;
    cells[n++] = {x, y, x + cw, y + ch};
    x += cw;
  }
  if (count) *count = n;
  return TRUE;
}

// Only the first and the last page can be asked for. The last one sits in the fourth cell of the
// path, or in the second when the path has just two: with order 0 that is cell 8 for 9 pages and
// cell 1 for 2 pages in layout 0.
BOOL CLvuSpec::GetPageCell(const LvuPreviewData* data, int page, int* cell) {
  if (!data || !cell || (page != 1 && page != data->pagesPerSheet)) {
    UTL_ERR("invalid input parameters\r\n");
    return FALSE;
  }
  const OrderRow* row = FindRow(data);
  if (!row) {
    UTL_ERR("couldn't find in the N-up PageOrder table\r\n");
    return FALSE;
  }
  *cell = page == 1 ? row->cell[0] : (row->cell[3] != -1 ? row->cell[3] : row->cell[1]);
  return TRUE;
}

BOOL CLvuSpec::GetOrderArrow(LvuPreviewData* data, const RECT* rect, LvuArrow* arrow) {
  if (!data || !rect || !arrow) {
    UTL_ERR("invalid input parameters\r\n");
    return FALSE;
  }
  RECT cells[LVU_MAX_CELLS] = {};
  int count = 0;
  if (!GetNupCells(data, rect, cells, LVU_MAX_CELLS, &count)) {
    UTL_ERR("failed to calculate Nup rectangle\r\n");
    return FALSE;
  }
  const OrderRow* row = FindRow(data);
  if (!row) {
    UTL_ERR("couldn't find in the N-up PageOrder table\r\n");
    return FALSE;
  }
  const int points = row->cell[2] != -1 && row->cell[3] != -1 ? 4 : 2;
  // A cell beyond count was never filled and would draw the arrow to a zero rectangle.
  for (int i = 0; i < points; ++i) {
    if (row->cell[i] >= count) {
      UTL_ERR("failed to calculate Nup rectangle\r\n");
      return FALSE;
    }
  }
  // Built in a local, so the caller's arrow stays untouched when an earlier step fails.
  LvuArrow a{};
  a.count = points;
  for (int i = 0; i < points; ++i) a.path[i] = Centre(cells[row->cell[i]]);
  a.path[0].x += row->dx0;
  a.path[0].y += row->dy0;
  a.path[points - 1].x += row->dx1;
  a.path[points - 1].y += row->dy1;
  // Taken after the end offsets are added, because the head has to sit on the shifted end of the
  // line. Its two wings lie 4 back from the tip and 4 to either side.
  const POINT tip = a.path[points - 1];
  a.head[1] = tip;
  switch (row->head) {
    case 0: a.head[0] = {tip.x - 4, tip.y + 4}; a.head[2] = {tip.x + 4, tip.y + 4}; break;
    case 1: a.head[0] = {tip.x - 4, tip.y - 4}; a.head[2] = {tip.x + 4, tip.y - 4}; break;
    case 2: a.head[0] = {tip.x - 4, tip.y - 4}; a.head[2] = {tip.x - 4, tip.y + 4}; break;
    default: a.head[0] = {tip.x + 4, tip.y - 4}; a.head[2] = {tip.x + 4, tip.y + 4}; break;
  }
  *arrow = a;
  return TRUE;
}

void lvuTraceInvalidPaper(const LvuPreviewData* data) {
  UTL_ERR("UI: invalid PaperSize[%d](%d, %d)/PrintableArea(%d, %d, %d, %d).\r\n", data->paperId, data->paperWidth,
          data->paperHeight, data->printableArea.top, data->printableArea.left, data->printableArea.bottom,
          data->printableArea.right);
}

// Returns null for a null handle or a failed allocation. In the second case the handle's pointer
// stays null, so the next call tries again.
CLvuSpec* lvuSpec(LayoutViewHandle* handle) {
  if (!handle) return nullptr;
  if (!handle->spec) {
    handle->spec = new (std::nothrow) CLvuSpec();
    if (!handle->spec) UTL_ERR("Failed to create instance.\r\n");
  }
  return handle->spec;
}
