// Direct path: cut lines along device x and y that pair device coordinates
// with source rows and columns, aligned to the bands, and the cells between them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/img/img.h"
#include "core/img/imgutil.h"
#include "core/state/pdimatrix.h"
#include "core/state/xpsnextafter.h"

namespace {

// Odd orientation codes mean that device x follows source rows and device y follows source
// columns.
bool Exchanged(int32_t orientation) { return orientation & 1; }


// Device coordinate of source position x, in IMGFix arithmetic, rounded with
// halves going down.
int64_t DeviceOf(double x, double sFwd, double tFwd) {
  // Only a fraction above one half rounds up: 7.5 gives 7 and 7.75 gives 8. IMGGridWalk takes its
  // cuts through this one function, so equal source positions land on equal device lines.
  IMGFix fx, fs, ft, prod;
  IMGFixFromDouble(x, &fx);
  IMGFixFromDouble(sFwd, &fs);
  IMGFixFromDouble(tFwd, &ft);
  IMGFixMul(&prod, fx, fs);
  const IMGFix v = IMGFixAdd(prod, ft);
  return int64_t(v.integer) + (v.fraction > 0x80000000u ? 1 : 0);
}

// One axis of the mapping: sInv and tInv lead from device to source, sFwd and tFwd back again.
// first.source is the low end and last.source the high end even when dir is -1, while device
// coordinates rise in both cases.
struct Walk {
  double sInv, sFwd, tInv, tFwd;
  IMGGridLine first, last;
  int32_t dir;

  // Source position at device coordinate d, pulled back so that it does not
  // map beyond d, and kept on the image's side of the walk's start.
  double SourceAt(double d) const {
    double s = sInv * d + tInv;
    // The round trip through both matrices can overshoot d. The excess is turned into source units
    // before it is taken off: with sInv 0.5, an overshoot of 0.1 moves s by 0.05.
    const double excess = sFwd * s + tFwd - d;
    if (excess > 0) {
      const double back = excess * sInv;
      s = back != 0 ? s - back : XPSNextAfter(s, s + sFwd);
    }
    // A mirrored walk starts at the far edge, one past the last pixel, so for 100 pixels s may be
    // at most 100.
    if (dir > 0) s = std::max(s, double(first.source));
    else s = std::min(s, double(last.source) + 1);
    return s;
  }
  int64_t Dev(double s) const { return DeviceOf(s, sFwd, tFwd); }
  // The edge at which the walk enters the pixel holding s: 4.3 gives 4 going up and 5 going down.
  double Pixel(double s) const { return dir > 0 ? std::floor(s) : std::ceil(s); }
};

int32_t ToLine(double v) { return IMGClampToInt(v); }

}  // namespace

// Writes at most capacity lines and returns their number. Index 0 of scale and offset is device to
// source, index 1 source to device. T is the next device line that must be cut: a band boundary,
// or one past the end. With 100 pixels at 1:1 from device 0, chunk 40 and no bands, the lines fall
// at 0, 40, 80 and 100; bands of 32 would pull the second one to 32.
int32_t IMGGridWalk(IMGImageDesc* im, IMGGridLine* lines, int32_t capacity, const double scale[2],
                    const double offset[2], const int32_t* bandHeight, IMGGridLine first, IMGGridLine last,
                    int32_t chunk, int32_t align) {
  Walk w{scale[0], scale[1], offset[0], offset[1], first, last, scale[0] < 0 ? -1 : 1};
  const int32_t B = bandHeight ? *bandHeight : 0;

  // Cells of at least about 1 KiB of samples.
  const int64_t bytesPerPixel = std::max<int64_t>(1, (int64_t(im->channels) * im->bitsPerComponent + 7) / 8);
  // The image's size along the other axis, told from the extent the walk ends on. A square image
  // gives the same value for both, so the test cannot go wrong there.
  const int64_t cross = std::max<int64_t>(1, last.source == im->width - 1 ? im->height : im->width);
  int64_t c = std::max<int64_t>({int64_t(chunk), 1024 / (cross * bytesPerPixel), 1});
  // A step longer than the whole axis has no use, so the chunk stops at its pixel count.
  c = std::min<int64_t>(c, std::max<int64_t>(1, int64_t(last.source) - first.source + 1));
  const int64_t normalChunk = c * w.dir;

  // Device pixels are sampled at their centres, hence the 0.5 here and for later targets.
  double s = w.SourceAt(first.device + 0.5);
  int64_t T = first.device;
  double sAtT = s;
  int32_t n = 0;
  IMGGridLine prev{0, 0};
  // Every pass either writes a line or moves s to the pixel under the target,
  // which the next pass accepts; the guard only stops degenerate matrices.
  for (int64_t guard = int64_t(capacity) * 4 + 16; n < capacity && guard > 0; --guard) {
    double p = double(w.Dev(s)) + 0.5;
    // The first line may not lie before the start of the box. A later one that falls behind the
    // previous line is sent past the end, so that the target handling below picks the cut.
    if (n == 0 && p < first.device) p = first.device;
    else if (n > 0 && !(p > prev.device)) p = double(last.device) + 1;
    IMGGridLine line{ToLine(std::trunc(p)), ToLine(w.Pixel(s))};
    int64_t step = normalChunk;
    // A line short of the target stands as it is; the cases below deal with one that reaches or
    // passes it.
    if (!(p < double(T) + 0.5)) {
      // u is the near edge of the source pixel under the target and v its far edge, both in walk
      // direction.
      const double u = w.Pixel(sAtT), v = u + w.dir;
      const int64_t devU = w.Dev(u), devV = w.Dev(v);
      // Rounding can put the whole pixel at or before the target; the cut then goes after it.
      if (devV <= T) {
        line = IMGGridLine{ToLine(double(devV)), ToLine(v)};
      } else if (p <= double(devU) + 0.5) {
        // accepted unchanged
      } else if (n == 0) {
        // The very first line is kept, but the next cut is tried after a single pixel instead of a
        // full chunk.
        step = w.dir;
      } else if (devU > prev.device) {
        s = u;  // drop the line and aim at the pixel under the target
        continue;
      } else {
        // Stretch the previous cell up to the target, or a little past it.
        const double reach = std::min(double(T) + B / 8.0, double(last.device) + 1) - prev.device;
        const double k = std::floor(reach * w.dir * w.sInv);
        // Not even one source pixel fits, so the pixel is split at the target. With B = 64 and the
        // previous line at 0, a pixel 100 lines tall gives k = 0 and a cut at 64, while one 70
        // lines tall gives k = 1 and a cut at 70.
        if (k < 1) {
          line = IMGGridLine{ToLine(double(T)), ToLine(u)};
          step = w.dir;
        } else {
          // The next cut goes k pixels after the previous line: the cell
          // reaches a little past the band boundary instead of splitting a pixel.
          const double sk = double(prev.source) + std::min(k, 1073741824.0) * w.dir;
          line = IMGGridLine{ToLine(std::trunc(double(w.Dev(sk)) + 0.5)), ToLine(sk)};
        }
      }
    }
    lines[n++] = line;
    prev = line;
    // The line past the box or the image is stored before the walk stops, because it closes the
    // last cell.
    if (line.device > last.device) break;
    if (w.dir > 0 ? line.source > last.source : line.source < first.source) break;
    // Continues from the line actually written, not from the position first tried, so that cells
    // share their edges.
    s = double(line.source) + double(step);
    int64_t nextT = int64_t(last.device) + 1;
    if (B > 0) {
      // First device coordinate beyond the target and the line at which
      // (device + align) falls on a band boundary.
      const int64_t from = static_cast<int64_t>(std::trunc(std::max(double(T) + 0.5, p)));
      // With B = 32, align = 8 and from = 10 this gives (0 + 1) * 32 - 8 = 24, and 24 + 8 lies on
      // a boundary.
      const int64_t bound = (IMGFloorDiv(from + align, B) + 1) * B - align;
      nextT = std::min(nextT, bound);
    }
    T = nextT;
    sAtT = w.SourceAt(double(T) + 0.5);
  }
  if (n > 0) {
    // Rounding may have put the first cut elsewhere; the cells have to begin at the edge of the
    // box.
    lines[0].device = first.device;
    const IMGGridLine& l = lines[n - 1];
    // A line at last.source + 1 is the proper closing edge going up; one further out bounds no
    // source pixels and is dropped.
    if (w.dir > 0 ? l.source > last.source + 1 : l.source < first.source) --n;
  }
  return n;
}

// Chooses a cell size in source pixels, then walks both axes with it. The caller owns the returned
// grid and releases it with im->free; null means too many lines or a failed allocation.
IMGGrid* IMGGridBuild(PDIState* state, IMGImageDesc* im) {
  (void)IMGQueryDevice<int32_t>(state, 6, 1);
  const int32_t bpp = DLFormatBitsPerPixel(im->format);
  // Pixels that fit in 1048576 bits, used as the aim for one cell: 43690 at 24 bits per pixel.
  const int64_t P = 1048576 / bpp;
  const int32_t orientation = IMGClassifyMatrix(im->matrix.a, im->matrix.b, im->matrix.c, im->matrix.d);
  // An orientation that could not be classified is handled as unexchanged.
  const bool ex = Exchanged(orientation < 0 ? 0 : orientation);
  double xScale[2], xOffset[2], yScale[2], yOffset[2];
  // With exchanged axes device x depends on source y, so the x walk takes the b and c terms and
  // the y walk takes the c and b terms.
  if (ex) {
    xScale[0] = im->inverse.b, xScale[1] = im->matrix.c, xOffset[0] = im->inverse.f, xOffset[1] = im->matrix.e;
    yScale[0] = im->inverse.c, yScale[1] = im->matrix.b, yOffset[0] = im->inverse.e, yOffset[1] = im->matrix.f;
  } else {
    xScale[0] = im->inverse.a, xScale[1] = im->matrix.a, xOffset[0] = im->inverse.e, xOffset[1] = im->matrix.e;
    yScale[0] = im->inverse.d, yScale[1] = im->matrix.d, yOffset[0] = im->inverse.f, yOffset[1] = im->matrix.f;
  }
  int32_t B = im->bandHeight;
  if (B < 1) B = state->device.bandHeight;
  double kx = B, ky = B;
  const PDIMatrixD inv = IMGMatrixD(im->inverse);
  PDIRdtransformD(state, &kx, &ky, &inv);

  const int64_t R = IMGSourceRowBytes(im->width, bpp);
  const int64_t M = std::min<int64_t>(CoreHeapMaxAlloc() / 6, 4194304);
  // Limits the source rows of a cell by memory: with M = 4194304 and rows of 3000 bytes it allows
  // 1399.
  int64_t rowCap = std::min<int64_t>(M / R + 1, im->height);
  auto ceilAbs = [](double v) { return int64_t(IMGClampToInt(std::ceil(v))); };

  int64_t C, Rw, cols, rows;
  if (!ex) {
    const int64_t k = std::max<int64_t>(1, IMGClampToInt(std::trunc(std::fabs(kx))));
    // Source columns under the device box, plus one for a partly covered pixel: 100 device pixels
    // at an inverse scale of 0.5 give 51.
    C = std::min<int64_t>(im->width, ceilAbs(im->devWidth * std::fabs(im->inverse.a)) + 1);
    Rw = std::min<int64_t>(im->height, ceilAbs(im->devHeight * std::fabs(im->inverse.d)) + 1);
    // Rows that exceed the pixel aim are split into columns. Narrower ones stay whole and only
    // their number is limited: 1000 columns against 43690 pixels allow at most 44 rows.
    if (C > P) {
      rowCap = std::min(rowCap, k);
      rows = std::min(Rw, rowCap);
      cols = std::min(C, P / std::max<int64_t>(1, rows) + 1);
    } else {
      rows = std::min({P / std::max<int64_t>(1, C) + 1, k, rowCap});
      cols = C;
    }
  } else {
    const int64_t k = std::max<int64_t>(1, IMGClampToInt(std::trunc(std::fabs(ky))));
    Rw = std::min<int64_t>(im->height, ceilAbs(im->devWidth * std::fabs(im->inverse.b)) + 1);
    C = std::min<int64_t>(im->width, ceilAbs(im->devHeight * std::fabs(im->inverse.c)) + 1);
    cols = std::min(k, C);
    rows = std::min({Rw, P / std::max<int64_t>(1, cols) + 1, rowCap});
  }
  cols = std::max<int64_t>(1, cols);
  rows = std::max<int64_t>(1, rows);
  const int64_t nc = std::max<int64_t>(1, (C + cols - 1) / cols);
  const int64_t nr = std::max<int64_t>(1, (Rw + rows - 1) / rows);
  // Spreads the columns evenly so that no thin cell is left over: 1000 columns in steps of 300
  // need 4 cells, so the step becomes 250.
  cols = std::max<int64_t>(1, (C + nc - 1) / nc);

  const int64_t bands = B > 0 ? IMGFloorDiv(int64_t(im->devHeight) + im->devY - 1 + im->yAlign, B) -
                                    IMGFloorDiv(int64_t(im->devY) + im->yAlign, B)
                              : 0;
  // Room for the walk's lines, with extra on y because bands add cuts there. IMGGridWalk stops at
  // this number.
  const int64_t capX = 2 * (ex ? nr : nc) + 2;
  const int64_t capY = 3 * std::max<int64_t>(0, bands) + 2 * (ex ? nc : nr) + 2;
  // Keeps both counts well within int32_t before the casts below.
  if (capX + capY > (int64_t(1) << 26)) return nullptr;
  const size_t bytes = sizeof(IMGGrid) + size_t(capX + capY) * sizeof(IMGGridLine);
  auto* grid = static_cast<IMGGrid*>(im->alloc(im->allocContext, bytes, PM_HERE));
  if (!grid) return nullptr;
  // Both line arrays live in the same allocation behind the header, so one free releases
  // everything.
  grid->xLines = reinterpret_cast<IMGGridLine*>(grid + 1);
  grid->yLines = grid->xLines + capX;
  // The counts hold the capacities until the walks replace them with the number of lines written.
  grid->xCount = int32_t(capX);
  grid->yCount = int32_t(capY);

  const int32_t xExtent = ex ? im->height : im->width;
  const int32_t yExtent = ex ? im->width : im->height;
  // Passing null for the band height leaves the x axis without band cuts; the y walk gets &B.
  grid->xCount = IMGGridWalk(im, grid->xLines, grid->xCount, xScale, xOffset, nullptr,
                             IMGGridLine{std::max(0, im->devX), 0},
                             IMGGridLine{im->devX + im->devWidth - 1, xExtent - 1},
                             int32_t(ex ? rows : cols), im->xAlign);
  grid->yCount = IMGGridWalk(im, grid->yLines, grid->yCount, yScale, yOffset, &B,
                             IMGGridLine{std::max(0, im->devY), 0},
                             IMGGridLine{im->devY + im->devHeight - 1, yExtent - 1},
                             int32_t(ex ? cols : rows), im->yAlign);
  return grid;
}

// Returns 1 if each cell has at least t device pixels per source pixel on both axes. With t = 2, a
// cell of 20 device and 11 source pixels fails, since 20 < 22. An axis without a cell fails too.
int32_t IMGGridCheckScale(const IMGGrid* grid, int32_t t) {
  const IMGGridLine* lists[2] = {grid->xLines, grid->yLines};
  const int32_t counts[2] = {grid->xCount, grid->yCount};
  for (int a = 0; a < 2; ++a) {
    const IMGGridLine* l = lists[a];
    const int32_t n = counts[a];
    if (n <= 1) return 0;
    const bool increasing = l[0].source < l[n - 1].source;
    for (int32_t i = 0; i + 1 < n; ++i) {
      const int64_t dev = int64_t(l[i + 1].device) - l[i].device;
      const int64_t src = increasing ? int64_t(l[i + 1].source) - l[i].source : int64_t(l[i].source) - l[i + 1].source;
      if (dev < int64_t(t) * src) return 0;
    }
  }
  return 1;
}

namespace {

// Source range between two neighbouring lines of one axis.
void SourceRange(const IMGGridLine& a, const IMGGridLine& b, bool increasing, int32_t* first, int32_t* last) {
  // A line's source is an edge, so 6 to 10 and 10 to 6 both mean pixels 6 to 9. Equal edges come
  // from a pixel split at a band and still yield one pixel: 5 and 5 give 5 going up, 4 going down.
  if (increasing) {
    *first = a.source;
    *last = std::max(b.source - 1, a.source);
  } else {
    *last = a.source - 1;
    *first = std::min(b.source, *last);
  }
}

// Mirrored orientations share a class with a plain rotation; unclassified ones fall to no
// rotation.
uint16_t RotationClass(int32_t orientation) {
  switch (orientation) {
    case 1: case 7: return IMG_ROTATE_90;
    case 2: case 4: return IMG_ROTATE_180;
    case 3: case 5: return IMG_ROTATE_270;
    default: return IMG_ROTATE_NONE;
  }
}

}  // namespace

// Turns the grid's cells into a linked list of spans in rising source order. Returns -1 when an
// allocation fails, and 0 with null spans when there is nothing to draw. On success im holds the
// block, to be released with im->free.
int32_t IMGSetupDirect(PDIState* state, IMGImageDesc* im) {
  im->spans = nullptr;
  im->spanBlock = nullptr;
  im->maxSpanRows = 1;
  if (im->width <= 0 || im->height <= 0 || im->devWidth <= 0 || im->devHeight <= 0) return 0;
  IMGGrid* grid = IMGGridBuild(state, im);
  if (!grid) return -1;
  const int32_t p = grid->xCount, q = grid->yCount;
  if (p < 2 || q < 2) {
    im->free(grid, PM_HERE);
    return 0;
  }
  const int64_t count = int64_t(p - 1) * (q - 1);
  const size_t bytes = sizeof(IMGSpanBlock) + size_t(count) * sizeof(IMGSpan);
  void* block = im->alloc(im->allocContext, bytes, PM_HERE);
  if (!block) {
    im->free(grid, PM_HERE);
    return -1;
  }
  // The zeros matter: they leave next null, which ends the list at the last span kept.
  std::memset(block, 0, bytes);
  static_cast<IMGSpanBlock*>(block)->count = int32_t(count);
  IMGSpan* spans = IMGSpanBlockSpans(block);

  const int32_t orientation = IMGClassifyMatrix(im->matrix.a, im->matrix.b, im->matrix.c, im->matrix.d);
  const bool ex = Exchanged(orientation < 0 ? 0 : orientation);
  const uint16_t flags = uint16_t(((im->flags & IMG_COLOUR) ? 0x22 : 0x21) | RotationClass(orientation));
  int32_t A = IMGQueryDevice<int32_t>(state, 6, 1);
  if (A < 1) A = 1;  // no alignment rather than a division by zero
  const int32_t bpp = DLFormatBitsPerPixel(im->format);

  // Outer lines follow source rows, inner lines source columns.
  const IMGGridLine* rowLines = ex ? grid->xLines : grid->yLines;
  const IMGGridLine* colLines = ex ? grid->yLines : grid->xLines;
  const int32_t nRow = ex ? p : q, nCol = ex ? q : p;
  const bool rowsUp = rowLines[0].source < rowLines[nRow - 1].source;
  const bool colsUp = colLines[0].source < colLines[nCol - 1].source;

  int32_t made = 0;
  for (int32_t ri = 0; ri + 1 < nRow; ++ri) {
    // A falling axis is visited from its far end, so source rows still rise: with four lines, r
    // runs 2, 1, 0.
    const int32_t r = rowsUp ? ri : nRow - 2 - ri;
    int32_t sy0, sy1;
    SourceRange(rowLines[r], rowLines[r + 1], rowsUp, &sy0, &sy1);
    for (int32_t ci = 0; ci + 1 < nCol; ++ci) {
      const int32_t c = colsUp ? ci : nCol - 2 - ci;
      int32_t sx0, sx1;
      SourceRange(colLines[c], colLines[c + 1], colsUp, &sx0, &sx1);
      IMGSpan& s = spans[made];
      const IMGGridLine* xl = ex ? &rowLines[r] : &colLines[c];
      const IMGGridLine* yl = ex ? &colLines[c] : &rowLines[r];
      s.devX0 = xl[0].device;
      s.devX1 = xl[1].device - 1;
      s.devY0 = yl[0].device;
      s.devY1 = yl[1].device - 1;
      s.srcX0 = std::max(0, sx0);
      s.srcX1 = std::min(im->width - 1, sx1);
      s.srcY0 = std::max(0, sy0);
      s.srcY1 = std::min(im->height - 1, sy1);
      // A cut that lands exactly on the image's edge can leave a cell with
      // no source pixel: it has nothing to draw.
      if (s.srcX1 < s.srcX0 || s.srcY1 < s.srcY0 || s.devX1 < s.devX0 || s.devY1 < s.devY0) {
        // made does not advance, so the next cell reuses this slot and must find it empty.
        s = IMGSpan{};
        continue;
      }
      s.rows = s.srcY1 - s.srcY0 + 1;
      s.flags = flags;
      // The tallest span sets the size of the row window that the fetchers accept.
      im->maxSpanRows = std::max(im->maxSpanRows, s.rows);
      int64_t rb = ((int64_t(s.srcX1) - s.srcX0 + 1) * bpp + 7) / 8;
      // Rounds up to the device's alignment: 10 pixels at 24 bits take 30 bytes, or 32 with A = 4.
      rb = (rb + A - 1) / A * A;
      // 1-bit rows are read and written as whole 32-bit words.
      if (bpp == 1) rb = (rb + 3) / 4 * 4;
      s.rowBytes = int32_t(std::max<int64_t>(0, rb));
      // Linked only once the cell is kept, so skipped cells leave no gap in the list.
      if (made > 0) spans[made - 1].next = &s;
      ++made;
    }
  }
  im->free(grid, PM_HERE);
  // Replaces the number of cells with the number of spans really filled.
  static_cast<IMGSpanBlock*>(block)->count = made;
  if (made == 0) {
    im->free(block, PM_HERE);
    return 0;
  }
  im->spans = spans;
  im->spanBlock = block;
  return 0;
}
