// The preview's book of constants and geometry: its colours, the lengths of
// every drawn element, the paper's size in the preview, the sheet's place, the
// N-up cells and the page-order table. No state of its own.
#pragma once

#include "ui/layoutview/lvu.h"

// Red, green, blue and a fourth byte (zero in the table).
struct LvuColor {
  BYTE r, g, b, a;
};

inline constexpr int LVU_COLOR_COUNT = 28;
inline constexpr int LVU_MAX_CELLS = 16;

struct LvuArrow {
  POINT path[4];
  int count;  // 2 or 4
  POINT head[3];  // wing, tip, wing
};

class CLvuSpec {
 public:
  virtual ~CLvuSpec() = default;
  // The table row; all zero (and a trace) outside 0..27.
  virtual BOOL GetColor(LvuColor* color, int index);
  virtual COLORREF GetColorRef(int index);
  // Grey (3R + 6G + B) / 10 unless the record's colourOutput is set.
  virtual BOOL ToDisplayColor(const LvuPreviewData* data, const LvuColor* in, LvuColor* out);
  // The paper's preview size; fails for a paper that is not positive.
  virtual BOOL GetPreviewPaperSize(const LvuPreviewData* data, int width, int height, int* outWidth,
                                   int* outHeight);
  virtual BOOL PixelsToTenthMm(const LvuPreviewData* data, int width, int height, SIZE* out);
  virtual int Measure(int type, int length = 0);
  virtual BOOL GetSheetRect(LayoutViewHandle* handle, const LvuPreviewData* data, const RECT* parent, RECT* out);
  // The N-up cells of `rect`; answers their count in *count when given.
  virtual BOOL GetNupCells(LvuPreviewData* data, const RECT* rect, RECT* cells, int capacity, int* count = nullptr);
  virtual BOOL GetPageCell(const LvuPreviewData* data, int page, int* cell);
  virtual BOOL GetOrderArrow(LvuPreviewData* data, const RECT* rect, LvuArrow* arrow);
  virtual double FitLength(int across, int length, int* mapped, int* clamped, int pdlKind);

  // Columns and rows of the N-up grid.
  static void NupGrid(const LvuPreviewData* data, int* columns, int* rows);
};

// The handle's specification object, made when first asked for; null (traced)
// when it cannot be made.
CLvuSpec* lvuSpec(LayoutViewHandle* handle);
// The trace of a paper without a usable size or printable area.
void lvuTraceInvalidPaper(const LvuPreviewData* data);
