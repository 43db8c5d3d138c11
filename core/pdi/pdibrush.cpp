// Brushes: records, the brush fill with its tiling, pattern-tile and
// average-colour strategies, and the shape-capture device.
#include "core/pdi/pdibrush.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ccm/rminfo.h"
#include "core/ccm/rmutil.h"
#include "core/dl/dlbuild.h"
#include "core/page/dlhelp.h"
#include "core/page/dlpattern.h"
#include "core/page/dlshape.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/render/dlrender.h"
#include "core/state/pdimatrix.h"
#include "core/xrender/dlxcreate.h"

namespace {

// A tiling of more tiles than this on one page is painted in its average
// colour: drawing them one by one would take far too long.
constexpr double kMaxTiles = double(1 << 24);

// The record starts zeroed, so a brush without a viewport has zero geometry and no colour
// callback. The data pointer is stored as it is: what it points to must live as long as the brush.
// On failure out is null.
PDIStatus Create(PMContext* memory, int32_t kind, PDIBrushDrawProc draw, void* data, PDIBrush** out) {
  if (!out) return 9;
  *out = nullptr;
  auto* b = static_cast<PDIBrush*>(PMAlloc(memory, sizeof(PDIBrush), PM_CLASS_DISPLAY, PM_HERE));
  if (!b) return 14;
  std::memset(static_cast<void*>(b), 0, sizeof(*b));
  b->kind = kind;
  b->draw = draw;
  b->data = data;
  *out = b;
  return 0;
}

// A missing transform becomes the identity. The viewport is stored unchecked; PDIBrushFill tests
// its size at each fill and paints nothing when it is not positive and finite.
PDIStatus CreateTiled(PMContext* memory, int32_t kind, float x0, float y0, float x1, float y1,
                      const PDIMatrix* transform, int32_t tileMode, PDIBrushDrawProc draw, void* data,
                      PDIBrushColorProc colorCallback, PDIBrush** out) {
  if (PDIStatus rc = Create(memory, kind, draw, data, out)) return rc;
  PDIBrush* b = *out;
  b->x0 = x0;
  b->y0 = y0;
  b->x1 = x1;
  b->y1 = y1;
  b->transform = transform ? *transform : PDIMatrix{1, 0, 0, 1, 0, 0, 0};
  b->tileMode = tileMode;
  b->colorCallback = colorCallback;
  return 0;
}

// What a brush callback's status means to the fill.
inline PDIStatus CallbackResult(PDIStatus rc) {
  // Having drawn nothing counts as success. Stop keeps its own value because PatternTile must tell
  // it from a failure: a failure sends the fill on to drawing tile by tile, a stop ends it. Any
  // other status turns into PDI_BRUSH_FAILED.
  if (rc == 0 || rc == PDI_BRUSH_NOTHING) return 0;
  return rc == PDI_BRUSH_STOP ? PDI_BRUSH_STOP : PDI_BRUSH_FAILED;
}

// A brush without a callback behaves like one that drew nothing. The last callback argument is
// null here, while the solid brush gets the RMInfo there.
PDIStatus Draw(PDIState* s, PDIBrush* b, RMInfo* cc) {
  return CallbackResult(b->draw ? b->draw(s, cc, b->data, nullptr) : PDI_BRUSH_NOTHING);
}

PDIStatus FillWithRule(PDIState* s, int32_t rule) {
  if (rule == 0) return PDIRfill(s);
  if (rule == 1) return PDIReofill(s);
  return 9;
}

PDIStatus ClipWithRule(PDIState* s, int32_t rule) {
  if (rule == 0) return PDIRclip(s);
  if (rule == 1) return PDIReoclip(s);
  return 9;
}

void RestoreAlpha(PDIState* s, float alpha) {
  if (s->constantAlpha != alpha) PDIRsetCA(s, alpha);
}

// The path becomes the device-space box (inclusive pixels).
PDIStatus PathFromBox(PDIState* s, const PDIBox& b) {
  PDIRnewpath(s);
  if (PDIStatus rc = PDIRmovetods(s, b.x0, b.y0)) return rc;
  if (PDIStatus rc = PDIRlinetods(s, b.x1, b.y0)) return rc;
  if (PDIStatus rc = PDIRlinetods(s, b.x1, b.y1)) return rc;
  if (PDIStatus rc = PDIRlinetods(s, b.x0, b.y1)) return rc;
  return PDIRclosepath(s);
}

// The path becomes a quadrilateral given in device space.
PDIStatus PathFromCorners(PDIState* s, const double (&x)[4], const double (&y)[4]) {
  PDIRnewpath(s);
  if (PDIStatus rc = PDIRmovetods(s, float(x[0]), float(y[0]))) return rc;
  for (int i = 1; i < 4; ++i)
    if (PDIStatus rc = PDIRlinetods(s, float(x[i]), float(y[i]))) return rc;
  return PDIRclosepath(s);
}

// Reads from left to right: a point goes through first, and the result through then.
// PDIRconcatmatrix takes the two the other way round, so calls should go through here to keep the
// order readable.
PDIMatrix Mul(PDIState* s, const PDIMatrix& first, const PDIMatrix& then) {
  PDIMatrix r{};
  PDIRconcatmatrix(s, &then, &first, &r);
  return r;
}

// The corners of a brush-space rectangle through m.
void Corners(const PDIMatrix& m, double x0, double y0, double x1, double y1, double (&x)[4], double (&y)[4]) {
  // The corners run round the rectangle, not row by row, so PathFromCorners can join them in this
  // order without crossing lines.
  const double bx[4] = {x0, x1, x1, x0}, by[4] = {y0, y0, y1, y1};
  for (int i = 0; i < 4; ++i) {
    x[i] = bx[i] * m.a + by[i] * m.c + m.tx;
    y[i] = bx[i] * m.b + by[i] * m.d + m.ty;
  }
}

// Mirrors brush space within the viewport.
PDIMatrix Flip(const PDIBrush* b, bool flipX, bool flipY) {
  // x becomes x0 + x1 - x, which maps the viewport onto itself: between 10 and 30, 12 goes to 28
  // and the two edges change places. The tile's shift can therefore be applied afterwards,
  // unchanged.
  return PDIMatrix{flipX ? -1.0f : 1.0f, 0, 0, flipY ? -1.0f : 1.0f, flipX ? b->x0 + b->x1 : 0.0f,
                   flipY ? b->y0 + b->y1 : 0.0f, 0};
}

bool FlipsX(int32_t mode) { return mode == PDI_TILE_FLIP_X || mode == PDI_TILE_FLIP_XY; }
bool FlipsY(int32_t mode) { return mode == PDI_TILE_FLIP_Y || mode == PDI_TILE_FLIP_XY; }

bool PositiveFinite(double v) { return std::isfinite(v) && v > 0; }

// The tiling of one image or visual brush fill.
struct Tiling {
  PDIBrush* brush;
  RMInfo* cc;
  int32_t rule;
  // Null when the fill goes through the current path, which PDIBrushFill has made the clip;
  // otherwise the device box to paint.
  const PDIBox* area;
  PDIMatrix ctm;       // on entry
  PDIMatrix combined;  // viewport transform, then the CTM
  // Tile size in brush space; both are positive and finite, as PDIBrushFill lets nothing else
  // through.
  double w, h;
  // First and last tile touching the clip, both inclusive and possibly negative; tile 0 is the
  // viewport itself.
  int64_t col0, col1, row0, row1;
  double tvx, tvy;     // the tile vector in device space
  // True for a turned matrix too: one pair of its linear terms, either a and d or b and c, is
  // close to zero.
  bool axisAligned;
  bool turned;         // the matrix turns by 90 degrees
};

// The area after a pattern or an average colour was set: the area box or the path.
PDIStatus FillArea(PDIState* s, const Tiling& t) {
  if (t.area) {
    if (PDIStatus rc = PathFromBox(s, *t.area)) return rc;
    return PDIRfill(s);
  }
  return FillWithRule(s, t.rule);
}

// Draws the content anew for each tile under a matrix of its own, clipped to the viewport. This is
// the exact but slow way, and the one left when no pattern can be used. The first status other
// than 0 ends both loops, and path, clip and matrix are put back on that way out too.
PDIStatus EveryTile(PDIState* s, const Tiling& t) {
  PDIBrush* b = t.brush;
  s->opacityMaskDrawing = 0;
  PDIPathSaveRecord saved = *PDIPathSave(s);
  PDIStatus result = 0;
  for (int64_t row = t.row0; row <= t.row1 && result == 0; ++row) {
    for (int64_t col = t.col0; col <= t.col1; ++col) {
      const PDIMatrix move{1, 0, 0, 1, float(double(col) * t.w), float(double(row) * t.h), 0};
      // The lowest bit is set for -1 and -3 as it is for 1 and 3, so mirrored and plain tiles go
      // on alternating across tile 0.
      const PDIMatrix flip = Flip(b, FlipsX(b->tileMode) && (col & 1), FlipsY(b->tileMode) && (row & 1));
      // Mirror inside the viewport, shift by whole tiles in brush units, then go to device space.
      // Shifting before mirroring would send the tile to the wrong side.
      const PDIMatrix m = Mul(s, Mul(s, flip, move), t.combined);
      PDIRsetmatrix(s, &m, nullptr);
      PDIStatus rc = PDIClipToViewport(s, b->x0, b->y0, b->x1, b->y1);
      if (rc == 0) rc = Draw(s, b, t.cc);
      PDIRsetmatrix(s, &t.ctm, nullptr);
      // The clip of this tile has to go before the next one clips to its own viewport, or the two
      // would intersect to almost nothing. The saved record is used again in the next round; the
      // restore after the loops is the last one.
      PDIPathRestoreKeepClip(s, &saved);
      if (rc != 0) {
        result = rc;
        break;
      }
    }
  }
  PDIPathRestore(s, &saved);
  return result;
}

// Paints one flat colour where separate tiles would be too many or too small to see. The brush is
// sampled by PDIBrushAverageColor, its colour callback makes the result current, and a plain fill
// follows.
PDIStatus AverageFill(PDIState* s, const Tiling& t) {
  PDIBrush* b = t.brush;
  RMColorSpec average{};
  PDIBrushAverageColor(s, b, t.rule, t.cc, &average);
  average.spaceType = 2;
  PDIStatus rc = 0;
  if (t.area) {
    rc = PathFromBox(s, *t.area);
  } else if (b->tileMode == PDI_TILE_AVERAGE_VIEWPORT) {
    double x[4], y[4];
    Corners(t.combined, b->x0, b->y0, b->x1, b->y1, x, y);
    rc = PathFromCorners(s, x, y);
  }
  if (rc != 0) return rc;
  // Without a callback the fill uses the colour already set. A callback that answers nothing ends
  // the fill unpainted and successful; status 14 passes through, and other failures become
  // PDI_BRUSH_FAILED.
  rc = b->colorCallback ? b->colorCallback(s, &average) : 0;
  if (rc == PDI_BRUSH_NOTHING) return 0;
  if (rc != 0) return rc == 14 ? 14 : PDI_BRUSH_FAILED;
  return t.area ? PDIRfill(s) : FillWithRule(s, t.rule);
}

// Smallest multiple k*s (k = 1, 2, ...) within 0.002*k*s of an integer, as
// whole pixels; 0 when there is none below the tile limit.
int32_t PatternPeriod(double s) {
  if (!PositiveFinite(s)) return 0;
  // A size of 2.5 fails at k = 1 (2.5 is 0.5 from 3) and gives 5 at k = 2; 33.333 needs k = 3 and
  // gives 100. The tolerance grows with the product, and from 250 pixels on it reaches half a
  // pixel, so any size is accepted there.
  for (int k = 1; k * s <= 65536.0; ++k) {
    const double ks = k * s;
    const double whole = std::round(ks);
    if (std::fabs(ks - whole) <= 0.002 * ks) return std::max<int32_t>(1, int32_t(whole));
  }
  return 0;
}

// The tile format: the device's answer to query 10, else the page format
// at 8 bits per component.
DLColorFormat TileFormat(PDIState* s) {
  // Pattern cells are replayed as 8-bit rasters: another answer is not used.
  if (DLDevice* d = s->device.device) {
    DLColorFormat f = DL_FORMAT_NONE;
    if (d->operations.DLQuery(d, 10, &f, nullptr) == DL_OK && f != DL_FORMAT_NONE &&
        DLFormatBitsPerComponent(f) == 8)
      return f;
  }
  const DLColorFormat page = s->device.pageFormat;
  const int32_t comps = DLFormatComponents(page);
  const bool interleaved = DLFormatIsInterleaved(page);
  // Three interleaved components take 32 bits a pixel, not 24; other interleaved formats take 8
  // for each component, and separate planes 8 each.
  const int32_t bpp = interleaved ? (comps == 3 ? 32 : comps * 8) : 8;
  return DLFormatMake(8, bpp, DLFormatIsAdditive(page), interleaved, comps);
}

// Renders the recorded tile into a raster of its format; the renderer then
// replaces the recorder as the tile device. False when it cannot be made.
// The raster carries a coverage plane after its colour planes, which the tile
// renderer marks wherever the cell paints: without it a pattern would paint
// the cell's empty pixels as paper over what lies under the brush.
bool RenderTile(PDIState* s, DLBrushTile* tile, DLColorFormat format) {
  const DLPlaneKind* kinds = DLPlaneKindsForFormat(format);
  const int32_t planes = DLFormatPlaneCount(format);
  if (!kinds || planes > 4) return false;
  const int32_t all = planes + 1;
  auto* r = static_cast<DLRaster*>(PMAlloc(s->memory, DLRasterBytes(all), PM_CLASS_DISPLAY, PM_HERE));
  if (!r) return false;
  std::memset(static_cast<void*>(r), 0, DLRasterBytes(all));
  r->width = tile->width;
  r->height = tile->height;
  r->colorFormat = format;
  const int32_t bits = DLFormatIsInterleaved(format) ? DLFormatBitsPerPixel(format) : DLFormatBitsPerComponent(format);
  const int64_t rowBytes = DLRowBytesWords(bits, tile->width);
  if (DLRasterSetPlanes(r, tile->width, tile->height, int32_t(rowBytes), nullptr) != DL_OK) {
    CoreFree(r);
    return false;
  }
  DLRasterPlane& cov = r->planes[planes];
  // Width and height come from the first colour plane, so this has to follow DLRasterSetPlanes.
  // Row length, size and kind are then replaced, as coverage takes one bit a pixel.
  cov = r->planes[0];
  cov.rowBytes = int32_t(DLRowBytesWords(1, tile->width));
  cov.size = cov.dataSize = int32_t(int64_t(cov.rowBytes) * tile->height);
  cov.kind = DL_PLANE_MASK;
  r->planeCount = uint8_t(all);
  // The tile owns the raster from here on, so later failures just return false and leave the
  // freeing to the tile's release. ownedPlanes gets a bit only after its plane was allocated,
  // which tells that release which planes to free.
  tile->raster = r;
  for (int32_t i = 0; i < all; ++i) {
    DLRasterPlane& p = r->planes[i];
    p.data = PMAlloc(s->memory, size_t(std::max(p.size, 1)), PM_CLASS_DISPLAY, PM_HERE);
    if (!p.data) return false;  // the tile record frees what it owns
    std::memset(p.data, 0, size_t(std::max(p.size, 1)));
    tile->ownedPlanes |= 1u << i;
  }
  DLDevice* renderer = DLRenderCreate(s, r, 0);
  if (!renderer) return false;
  renderer->operations.DLFillPage(renderer);
  uint8_t ink[16];
  std::memset(ink, 255, sizeof ink);
  renderer->operations.DLSetColor(renderer, ink);
  if (DLBuildReplay(tile->device, renderer, 0, DLReplayStatus) != DL_OK) {
    CoreRefRelease(renderer);
    return false;
  }
  // The recorder is needed until the replay has ended. Afterwards the tile's device reference
  // passes from it to the renderer, without an extra count.
  CoreRefRelease(tile->device);
  tile->device = renderer;
  return true;
}

// The content drawn once into a pattern tile, handed to the device as its
// pattern. -1 when the pattern is not used (the tiles are then drawn one by
// one), else the fill's status.
PDIStatus PatternTile(PDIState* s, const Tiling& t) {
  PDIBrush* b = t.brush;
  // Mirrored tiles repeat after two tiles, not one, so the period doubles: a step of 12 pixels
  // mirrored in x needs 24. When the matrix turns by 90 degrees, brush x runs along device y, and
  // the mirroring of x doubles the vertical period instead.
  const double sx = std::fabs(t.tvx) * (FlipsX(b->tileMode) && !t.turned ? 2 : 1) *
                    (FlipsY(b->tileMode) && t.turned ? 2 : 1);
  const double sy = std::fabs(t.tvy) * (FlipsY(b->tileMode) && !t.turned ? 2 : 1) *
                    (FlipsX(b->tileMode) && t.turned ? 2 : 1);
  const int32_t pw = PatternPeriod(sx), ph = PatternPeriod(sy);
  if (pw <= 0 || ph <= 0 || std::fabs(t.tvx) < 1e-9 || std::fabs(t.tvy) < 1e-9) return -1;
  // Tiles needed to cover one period: a step of 2.5 pixels with a period of 5 takes 2. With
  // mirroring this includes the mirrored neighbour.
  const int64_t nx = int64_t(std::ceil(pw / std::fabs(t.tvx)));
  const int64_t ny = int64_t(std::ceil(ph / std::fabs(t.tvy)));
  const double grid = double(t.row1 - t.row0) * double(t.col1 - t.col0);
  // The pattern pays off only when its cell needs fewer drawings than the tiling. The grid counts
  // steps between tiles, one less than the tiles each way: rows and columns 0 .. 9 give 81, so a 2
  // by 2 cell is worth making.
  if (double(nx) * double(ny) >= grid) return -1;
  DLDevice* device = s->device.device;
  if (!device) return -1;
  const bool transparency = PDIGetTransparency(s) != 0;

  auto* tile = static_cast<DLBrushTile*>(PMAlloc(s->memory, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
  if (!tile) return -1;
  std::memset(static_cast<void*>(tile), 0, sizeof(*tile));
  // One reference, held by this function until the device takes the tile; releasing it on an error
  // frees the parts made so far.
  tile->base = {1, DLBrushTileFree};
  tile->width = pw;
  tile->height = ph;
  // Asked before the pattern device is set, while the state still names the device that the fill
  // goes to.
  const DLColorFormat format = TileFormat(s);
  // The tile takes the colours of its content whenever its pixels can hold
  // them: an 8-bit grey tile too, not only tiles of several components
  // (refused, a grey page's visual would fail and be drawn tile by tile).
  tile->multiComponent = DLFormatComponents(format) > 1 || DLFormatBitsPerComponent(format) > 1;
  tile->device = DLBuildCreate(s, format, s->memory, -1, 0, ph);
  DLDevice* pattern =
      tile->device ? DLPatternCreate(s, transparency ? DL_FORMAT_NONE : format, s->memory, tile) : nullptr;
  if (!pattern) {
    CoreRefRelease(tile);
    return -1;
  }
  RMData* halftone = nullptr;
  if (t.cc && RMDataGet(t.cc, &halftone) == 0 && halftone) {
    // A reference goes along with the slot call, so one is added first; the RMInfo keeps its own.
    CoreRefAddRef(halftone);
    tile->device->operations.DLSetHalftone(tile->device, halftone);
  }
  if (DLDevice* page = s->pageDevice) {
    RMData* pageHalftone = nullptr;
    if (page->operations.DLQuery(page, 12, &pageHalftone, nullptr) == DL_OK && pageHalftone) {
      CoreRefAddRef(pageHalftone);
      pattern->operations.DLSetHalftone(pattern, pageHalftone);
    }
  }

  // The pattern origin: the viewport's smallest device x and y, whole pixels.
  double cx[4], cy[4];
  Corners(t.combined, b->x0, b->y0, b->x1, b->y1, cx, cy);
  const double ox = std::round(*std::min_element(cx, cx + 4));
  const double oy = std::round(*std::min_element(cy, cy + 4));

  const float alpha = s->constantAlpha;
  PDIPathSaveRecord outer = *PDIPathSave(s);
  PDIDeviceState savedDevice = *PDISaveDeviceState(s);
  PDISetDevice(s, pattern, 1);
  // The cell is drawn at full alpha. The caller's alpha is put back before FillArea and acts
  // there, once; drawing the cell with it as well would apply it twice.
  PDIRsetCA(s, 1.0f);
  s->device.originX = s->device.originY = 0;
  s->device.pageWidth = pw;
  s->device.pageHeight = ph;
  PDIStatus rc = PDIRinitclip(s) == 0 ? 0 : -1;
  if (rc == 0) {
    // One pixel further right and down, so that this box does not cut the cell's last column and
    // row.
    s->clipList->bounds.x1 += 1;
    s->clipList->bounds.y1 += 1;
    PDIPathSaveRecord inner = *PDIPathSave(s);
    for (int64_t j = 0; j < ny && rc == 0; ++j) {
      for (int64_t i = 0; i < nx; ++i) {
        // In a turned tiling the brush columns run down the cell and its rows run across. This
        // matters for mirroring alone; the position below uses i and j directly.
        const int64_t col = t.turned ? j : i, row = t.turned ? i : j;
        const PDIMatrix flip = Flip(b, FlipsX(b->tileMode) && (col & 1), FlipsY(b->tileMode) && (row & 1));
        PDIMatrix m = Mul(s, flip, t.combined);
        // Taking off the rounded origin brings the viewport's corner to the cell's, and the same
        // origin is given to the device later, so the content lands where it belongs. The steps
        // are absolute because the cell is filled to the right and down, whichever way the matrix
        // points.
        m.tx = float(double(m.tx) - ox + double(i) * std::fabs(t.tvx));
        m.ty = float(double(m.ty) - oy + double(j) * std::fabs(t.tvy));
        PDIRsetmatrix(s, &m, nullptr);
        PDIStatus r = PDIClipToViewport(s, b->x0, b->y0, b->x1, b->y1);
        r = r == 0 ? Draw(s, b, t.cc) : -1;
        PDIPathRestoreKeepClip(s, &inner);
        if (r != 0) {
          // A stop is final and is returned as such; other failures become -1, which makes Tiled
          // draw the tiles one by one.
          rc = r == PDI_BRUSH_STOP ? r : -1;
          break;
        }
      }
    }
    PDIPathRestore(s, &inner);
  }
  PDIRsetmatrix(s, &t.ctm, nullptr);
  if (rc == 0) {
    DLDevice* rec = tile->device;
    // The recording has to be closed before RenderTile replays it. Under transparency the cell
    // stays a recording and is not rendered here.
    rec->operations.DLEndPage(rec);
    if (!transparency && !RenderTile(s, tile, format)) rc = -1;
  }
  PDIPathRestore(s, &outer);
  PDIRestoreDeviceState(s, &savedDevice);
  RestoreAlpha(s, alpha);
  if (rc != 0) {
    // The device has been given nothing yet, so the caller can still start over with single tiles.
    CoreRefRelease(tile);
    return rc;
  }
  // Read again now that the state is back on the device to be painted. The tile's reference goes
  // with DLSetPattern and is not released here. A refusal from here on is an error and not -1,
  // because the device may already have been changed.
  device = s->device.device;
  if (device->operations.DLSetPattern(device, tile) != DL_OK ||
      device->operations.DLSetPatternOrigin(device, int32_t(ox), int32_t(oy)) != DL_OK)
    return 11;
  return FillArea(s, t);
}

// Picks the cheapest way that still looks right: a single drawing without tiling, the average
// colour for tiles too many, too small or not computable, a pattern cell for upright tiles, and
// single tiles for the rest.
PDIStatus Tiled(PDIState* s, PDIBrush* b, int32_t rule, RMInfo* cc, const PDIBox* area, int32_t noPattern) {
  Tiling t{};
  t.brush = b;
  t.cc = cc;
  t.rule = rule;
  t.area = area;
  t.ctm = s->ctm;
  t.w = double(b->x1) - b->x0;
  t.h = double(b->y1) - b->y0;
  float ux0 = 0, uy0 = 0, ux1 = 0, uy1 = 0;
  // In user space under the CTM found on entry, so it has to be asked before the brush transform
  // is concatenated. The inverse of the brush transform alone then leads to brush space.
  const PDIStatus box = PDIRclipbbox(s, &ux0, &uy0, &ux1, &uy1);
  if (box == 3) return 0;
  if (box != 0) return box;

  if (b->tileMode == PDI_TILE_NONE) {
    PDIRconcat(s, &b->transform);
    PDIPathSaveRecord saved = *PDIPathSave(s);
    PDIStatus rc = PDIClipToViewport(s, b->x0, b->y0, b->x1, b->y1);
    if (rc == 0) rc = Draw(s, b, cc);
    PDIPathRestore(s, &saved);
    PDIRsetmatrix(s, &t.ctm, nullptr);
    return rc == PDI_BRUSH_STOP ? PDI_BRUSH_FAILED : rc;  // nothing to stop
  }

  t.combined = Mul(s, b->transform, t.ctm);
  bool average = false;
  PDIMatrix inverse{};
  // Without an inverse the clip cannot be taken to brush space and no tile range exists, so the
  // average colour stands in.
  if (PDIRinvertmatrix(s, &b->transform, &inverse) != 0) {
    average = true;
  } else {
    double cx[4], cy[4];
    Corners(inverse, ux0, uy0, ux1, uy1, cx, cy);
    // A rotated clip box is no longer upright in brush space, so its bounds are taken over all
    // four corners.
    const double minX = *std::min_element(cx, cx + 4), maxX = *std::max_element(cx, cx + 4);
    const double minY = *std::min_element(cy, cy + 4), maxY = *std::max_element(cy, cy + 4);
    // Tile ranges in double, held to the clip box's extent, so that thin
    // tiles neither overflow nor run away.
    auto index = [](double v) { return std::clamp(std::floor(v), -1e15, 1e15); };
    // With x0 = 10, a width of 20 and a clip from 5 to 75, the columns run from floor(-0.25) = -1
    // to floor(3.25) = 3, five tiles in all.
    const double c0 = index((minX - b->x0) / t.w), c1 = index((maxX - b->x0) / t.w);
    const double r0 = index((minY - b->y0) / t.h), r1 = index((maxY - b->y0) / t.h);
    // Infinite values were held to the limits above, so what fails here is NaN; nothing is painted
    // then.
    if (!std::isfinite(c0 + c1 + r0 + r1)) return 0;
    // Counted in double, since two ranges of the permitted size would overflow 64 bits when
    // multiplied. 4096 by 4096 tiles are still drawn, 4097 by 4096 are averaged.
    if ((c1 - c0 + 1) * (r1 - r0 + 1) > kMaxTiles) average = true;
    t.col0 = int64_t(c0);
    t.col1 = int64_t(c1);
    t.row0 = int64_t(r0);
    t.row1 = int64_t(r1);
    if (PDIMatrixCheckSkew(s, &t.combined) != 0) average = true;
  }
  const PDIMatrix& m = t.combined;
  t.axisAligned = (std::fabs(m.b) <= 0.001f && std::fabs(m.c) <= 0.001f) ||
                  (std::fabs(m.a) <= 0.001f && std::fabs(m.d) <= 0.001f);
  t.turned = std::fabs(m.a) <= 0.001f && std::fabs(m.d) <= 0.001f && !(std::fabs(m.b) <= 0.001f);
  // The device step for one tile along both brush axes at once, a diagonal of the tile. For an
  // upright matrix each component comes from one axis alone: w * a and h * d, or h * c and w * b
  // when turned.
  t.tvx = t.w * m.a + t.h * m.c;
  t.tvy = t.w * m.b + t.h * m.d;
  if (std::fabs(t.tvx) < 1 && std::fabs(t.tvy) < 1) {
    // The other diagonal. A skewed tile can have one short diagonal and still be long along the
    // other, so both must be under a pixel; in an upright tile the two are equally long and one
    // test is enough.
    const double ox = -t.w * m.a + t.h * m.c, oy = -t.w * m.b + t.h * m.d;
    if (t.axisAligned || (std::fabs(ox) < 1 && std::fabs(oy) < 1)) average = true;
  }
  if (b->tileMode == PDI_TILE_AVERAGE_VIEWPORT || b->tileMode == PDI_TILE_AVERAGE_AREA) average = true;
  if (average) return AverageFill(s, t);

  // A cell is tried for tiles under 65536 pixels in area and more than 4 grid steps: 3 by 3 tiles
  // give 2 * 2 = 4 and are drawn singly, 4 by 3 give 6 and qualify.
  if (!noPattern && t.axisAligned && std::fabs(t.tvx * t.tvy) < 65536.0 &&
      double(t.row1 - t.row0) * double(t.col1 - t.col0) > 4) {
    const PDIStatus rc = PatternTile(s, t);
    if (rc != -1) return rc;
  }
  return EveryTile(s, t);
}

PDIStatus Gradient(PDIState* s, PDIBrush* b, RMInfo* cc, const PDIBox* area) {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // A clip box that cannot be had, an empty one included, means there is nothing to paint and not
  // an error.
  if (PDIRclipbboxds(s, &x0, &y0, &x1, &y1) != 0) return 0;
  PDIStatus rc = 0;
  if (area) {
    rc = Draw(s, b, cc);
  } else {
    PDIPathSaveRecord saved = *PDIPathSave(s);
    // The callback gets a path covering the whole clip box. The shape still holds, because
    // PDIBrushFill has turned the original path into the clip.
    rc = PathFromBox(s, PDIBox{x0, y0, x1, y1});
    if (rc == 0) rc = Draw(s, b, cc);
    PDIPathRestore(s, &saved);
  }
  return rc == PDI_BRUSH_STOP ? PDI_BRUSH_FAILED : rc;
}

}  // namespace

PDIStatus PDISolidBrushCreate(PMContext* memory, PDIBrushDrawProc draw, void* data, PDIBrush** out) {
  return Create(memory, PDI_BRUSH_SOLID, draw, data, out);
}

PDIStatus PDIImageBrushCreate(PMContext* memory, float x0, float y0, float x1, float y1, const PDIMatrix* transform,
                              int32_t tileMode, PDIBrushDrawProc draw, void* data, PDIBrushColorProc colorCallback,
                              PDIBrush** out) {
  return CreateTiled(memory, PDI_BRUSH_IMAGE, x0, y0, x1, y1, transform, tileMode, draw, data, colorCallback, out);
}

PDIStatus PDIVisualBrushCreate(PMContext* memory, float x0, float y0, float x1, float y1, const PDIMatrix* transform,
                               int32_t tileMode, PDIBrushDrawProc draw, void* data, PDIBrushColorProc colorCallback,
                               PDIBrush** out) {
  return CreateTiled(memory, PDI_BRUSH_VISUAL, x0, y0, x1, y1, transform, tileMode, draw, data, colorCallback, out);
}

PDIStatus PDILinearGradientBrushCreate(PMContext* memory, PDIBrushDrawProc draw, void* data, PDIBrush** out) {
  return Create(memory, PDI_BRUSH_LINEAR, draw, data, out);
}

PDIStatus PDIRadialGradientBrushCreate(PMContext* memory, PDIBrushDrawProc draw, void* data, PDIBrush** out) {
  return Create(memory, PDI_BRUSH_RADIAL, draw, data, out);
}

// Frees the record alone; the callback data stays with whoever supplied it. Null or a kind outside
// the known range answers 7 and frees nothing.
PDIStatus PDIBrushDestroy(PDIBrush* brush) {
  if (!brush || brush->kind < PDI_BRUSH_SOLID || brush->kind > PDI_BRUSH_RADIAL) return 7;
  CoreFree(brush);
  return 0;
}

// A solid brush sets its colour and the path is then filled as usual. The other kinds paint over a
// clip made from the path, or over the area box when one is given. The constant alpha a callback
// may have changed is put back on the ways out, except for a solid brush over an area.
PDIStatus PDIBrushFill(PDIState* s, PDIBrush* b, int32_t rule, RMInfo* cc, const PDIBox* area, int32_t noPattern) {
  if (!b || b->kind < PDI_BRUSH_SOLID || b->kind > PDI_BRUSH_RADIAL) return 9;
  const float alpha = s->constantAlpha;
  if (b->kind == PDI_BRUSH_SOLID) {
    // This callback sets up colour and alpha rather than painting. Answering nothing still leads
    // to the fill; a stop has no meaning here and counts as a failure.
    const PDIStatus drawn = b->draw ? b->draw(s, cc, b->data, cc) : 0;
    if (drawn != 0 && drawn != PDI_BRUSH_NOTHING) {
      RestoreAlpha(s, alpha);
      return PDI_BRUSH_FAILED;
    }
    if (area) return 0;  // the colour and alpha stay set for the caller
    const PDIStatus rc = FillWithRule(s, rule);
    RestoreAlpha(s, alpha);
    return rc;
  }
  if (b->kind == PDI_BRUSH_IMAGE || b->kind == PDI_BRUSH_VISUAL) {
    // A viewport without a positive finite size has no tiles to draw.
    if (!PositiveFinite(double(b->x1) - b->x0) || !PositiveFinite(double(b->y1) - b->y0)) return 0;
  }
  // The area to paint: the path narrows a copy of the clip that goes again
  // at the end.
  bool clipped = false;
  if (!area) {
    // Status 13 is no reason to give up: whether a clip list exists decides if the path is clipped
    // to, and only then is there a saved clip to restore.
    if (PDIStatus rc = PDIRclipsave(s); rc != 0 && rc != 13) return rc;
    clipped = s->clipList != nullptr;
    if (clipped) {
      if (PDIStatus rc = ClipWithRule(s, rule)) {
        PDIRcliprestore(s, nullptr);
        return rc;
      }
    }
  }
  // Over an area box (an opacity mask's) the brush paints paths and clips of
  // its own, while the caller still has its path to fill under the mask:
  // both come back as they were.
  PDIPathSaveRecord kept{};
  if (area) kept = *PDIPathSave(s);
  // The comparison relies on the linear and radial kinds being the highest; a new kind with a
  // higher number would be treated as a gradient.
  const PDIStatus rc = b->kind >= PDI_BRUSH_LINEAR ? Gradient(s, b, cc, area) : Tiled(s, b, rule, cc, area, noPattern);
  if (area) PDIPathRestore(s, &kept);
  if (clipped) PDIRcliprestore(s, nullptr);
  RestoreAlpha(s, alpha);
  return rc;
}

// Replaces the current path by the viewport's outline under the CTM in force and narrows the clip
// to it, so callers save the path and clip first.
PDIStatus PDIClipToViewport(PDIState* s, float x0, float y0, float x1, float y1) {
  // 1/10000 of a device pixel, in brush units along each axis.
  const PDIMatrix& m = s->ctm;
  const double lx = std::hypot(double(m.a), double(m.b)), ly = std::hypot(double(m.c), double(m.d));
  // With a scale of 2 the margin is 0.00005 brush units, which is 0.0001 pixel again on the
  // device. An axis of zero length gets no margin instead of a division by zero.
  const double ex = lx > 0 ? 0.0001 / lx : 0, ey = ly > 0 ? 0.0001 / ly : 0;
  const double gx0 = std::min(x0, x1) - ex, gx1 = std::max(x0, x1) + ex;
  const double gy0 = std::min(y0, y1) - ey, gy1 = std::max(y0, y1) + ey;
  double x[4], y[4];
  Corners(m, gx0, gy0, gx1, gy1, x, y);
  if (PDIStatus rc = PathFromCorners(s, x, y)) return rc;
  return PDIRclip(s);
}

// Draws the brush at a few pixels' size and averages the result. Every way out answers 0: where
// the brush cannot be rendered, the mid grey at full alpha set first is what the caller gets.
PDIStatus PDIBrushAverageColor(PDIState* s, PDIBrush* b, int32_t, RMInfo* cc, RMColorSpec* out) {
  if (!out) return 0;
  *out = RMColorSpec{};
  out->alpha = 1.0f;
  out->components[0] = out->components[1] = out->components[2] = 0.5f;
  out->channels = 3;
  out->code = 41;
  out->extra = -1;
  if (!b) return 0;
  const double w = double(b->x1) - b->x0, h = double(b->y1) - b->y0;
  if (!PositiveFinite(w) || !PositiveFinite(h)) return 0;
  int32_t cols = 4, rows = 4;
  // The shorter side gets 4 samples and the longer one follows the proportions up to 64: 100 by 50
  // is sampled at 8 by 4, 10 by 1000 at 4 by 64.
  if (h / w >= 1)
    rows = int32_t(std::min(64.0, std::trunc(4 * h / w)));
  else
    cols = int32_t(std::min(64.0, std::trunc(4 * w / h)));
  cols = std::max(cols, 1);
  rows = std::max(rows, 1);

  // A transparency renderer over an RGB raster with an alpha plane.
  if (!s->host || !s->colorSpaceRequest) return 0;
  DLColorSpace* spaces[3] = {nullptr, nullptr, nullptr};
  const int32_t type = cc ? cc->objectType : 0;
  // Only the middle space is used. The other two are released whatever the answer, and the middle
  // one too when the request failed but left something there.
  const bool got = s->colorSpaceRequest(type, cc, s, spaces, PDI_CS_BLEND, 1, s->host) == 0 && spaces[1];
  CoreRefReleaseIf(spaces[0]);
  CoreRefReleaseIf(spaces[2]);
  if (!got) {
    CoreRefReleaseIf(spaces[1]);
    return 0;
  }
  DLRasterWith<2> raster{};
  DLRaster* r = raster.get();
  r->width = cols;
  r->height = rows;
  r->colorFormat = DLFormatMake(8, 24, true, true, 3);
  r->planeCount = 2;
  // Rows without a gap, as the transparency renderer writes them.
  const int32_t rgbRow = 3 * cols, alphaRow = cols;
  void* rgb = PMAlloc(s->memory, size_t(rgbRow) * rows, PM_CLASS_TRANSPARENCY, PM_HERE);
  void* alphas = PMAlloc(s->memory, size_t(alphaRow) * rows, PM_CLASS_TRANSPARENCY, PM_HERE);
  DLDevice* recorder = DLBuildCreate(s, DLFormatMake(8, 32, true, true, 3), s->memory, -1, 0, rows);
  DLDevice* renderer = nullptr;
  if (rgb && alphas && recorder) {
    std::memset(rgb, 0, size_t(rgbRow) * rows);
    std::memset(alphas, 0, size_t(alphaRow) * rows);
    r->planes[0] = DLRasterPlane{cols, rows, rgbRow, rgbRow * rows, rgbRow * rows, DL_PLANE_RGB, rgb, nullptr, 0};
    r->planes[1] =
        DLRasterPlane{cols, rows, alphaRow, alphaRow * rows, alphaRow * rows, DL_PLANE_ALPHA, alphas, nullptr, 0};
    renderer = DLXRenderCreate(s, r, spaces[1], nullptr, nullptr, 0, 0);
    if (renderer) spaces[1] = nullptr;  // taken over; a refusal leaves it to us
  }
  CoreRefReleaseIf(spaces[1]);
  if (renderer) {
    const PDIMatrix ctm = s->ctm;
    const float sx = float(cols / w), sy = float(rows / h);
    // Maps the viewport exactly onto the small raster: with x0 = 10, a width of 20 and 4 columns,
    // 10 goes to 0 and 30 to 4. It replaces the CTM, so neither the page's scale nor the brush
    // transform affects the average.
    const PDIMatrix fit{sx, 0, 0, sy, float(-b->x0 * double(sx)), float(-b->y0 * double(sy)), 0};
    PDIPathSaveRecord path = *PDIPathSave(s);
    PDIDeviceState saved = *PDISaveDeviceState(s);
    // The state takes over one reference and gives it up when the device state is restored, while
    // the recorder is still needed for the replay below.
    CoreRefAddRef(recorder);
    PDISetDevice(s, recorder, 1);
    s->device.originX = s->device.originY = 0;
    s->device.pageWidth = cols;
    s->device.pageHeight = rows;
    PDIRsetmatrix(s, &fit, nullptr);
    PDIStatus rc = PDIRinitclip(s);
    if (rc == 0) rc = b->draw ? b->draw(s, cc, b->data, b->kind == PDI_BRUSH_SOLID ? cc : nullptr) : 0;
    // The state is put back before the outcome is looked at, so a failed callback leaves no trace
    // of the small page either.
    PDIRsetmatrix(s, &ctm, nullptr);
    PDIPathRestore(s, &path);
    PDIRestoreDeviceState(s, &saved);
    if (rc == 0 || rc == PDI_BRUSH_NOTHING) {
      recorder->operations.DLEndPage(recorder);
      if (DLBuildReplay(recorder, renderer, 0, DLReplayStatus) == DL_OK) {
        double sum[4] = {0, 0, 0, 0};
        for (int32_t y = 0; y < rows; ++y) {
          const uint8_t* c = static_cast<const uint8_t*>(rgb) + int64_t(y) * rgbRow;
          const uint8_t* a = static_cast<const uint8_t*>(alphas) + int64_t(y) * alphaRow;
          for (int32_t x = 0; x < cols; ++x) {
            for (int k = 0; k < 3; ++k) sum[k] += c[3 * x + k];
            sum[3] += a[x];
          }
        }
        // Both buffers start at zero and empty pixels count in full: if 8 of 16 pixels hold 255 in
        // a component and in alpha, both averages come out as 0.5.
        const double n = 255.0 * cols * rows;
        for (int k = 0; k < 3; ++k) out->components[k] = float(sum[k] / n);
        out->alpha = float(sum[3] / n);
      }
    }
    CoreRefRelease(renderer);
  }
  CoreRefReleaseIf(recorder);
  // Freed only after the renderer that draws into them has been released.
  CoreFree(rgb);
  CoreFree(alphas);
  return 0;
}

// The kind is optional and only checked against its limit; the device captures the full shape
// whichever one is given.
DLDevice* PDIShapeDeviceCreate(PDIState* s, const int32_t* kind) {
  if (!s || !s->device.device || (kind && *kind > 4)) return nullptr;
  return DLShapeCreate(s->device.device, 0, s->device.pageHeight, DL_SHAPE_CAPTURE);
}

// ---------------------------------------------------------------------------
// Opacity masks from brushes

DLOpacityMask** PDIBrushToOpacityMask(PDIState* s, PDIBrush* b, int32_t rule, RMInfo* cc, int32_t* kindFlag,
                                      int32_t type, DLClip** outClip, PDIStatus* outStatus) {
  // Three outcomes are possible on success: a list of one mask, a clip in outClip with a null
  // list, or neither for a solid brush, whose effect lies in the constant alpha alone. The outputs
  // are reset first so that early returns leave them defined.
  PDIStatus dummy = 0;
  if (!outStatus) outStatus = &dummy;
  if (outClip) *outClip = nullptr;
  if (kindFlag) *kindFlag = 0;
  *outStatus = 0;
  if (!b) {
    *outStatus = 9;
    return nullptr;
  }
  const float alpha = s->constantAlpha;
  // Without a path the box is the clip's: the whole page, often, around a
  // group whose extent is not known yet.
  const bool wholeClip = s->path.end == s->path.first;
  float fx0 = 0, fy0 = 0, fx1 = 0, fy1 = 0;
  if (PDIStatus rc = PDIRpathbbox(s, &fx0, &fy0, &fx1, &fy1, type == 2)) {
    *outStatus = rc;
    return nullptr;
  }
  // Room for half the line width around the path.
  float ux = 1, uy = 1;
  PDIRdtransform(s, &ux, &uy, nullptr);
  // Measured on the transformed vector (1, 1), which errs on the large side under an even scale: a
  // line width of 3 at scale 2 gives 0.5 * 3 * 2.83 = 4.24 pixels where 3 would do.
  const double grow = 0.5 * s->line.lineWidth * std::hypot(double(ux), double(uy));
  // Cuts off towards zero and holds the result between 0 and 2e9, so it fits 32 bits and the
  // differences below cannot overflow. -3.7 and NaN both become 0.
  auto whole = [](double v) { return std::isfinite(v) ? std::max(0.0, std::trunc(std::clamp(v, -2e9, 2e9))) : 0.0; };
  const int32_t x0 = int32_t(whole(fx0 - grow)), y0 = int32_t(whole(fy0 - grow));
  const int32_t x1 = int32_t(whole(fx1 + grow)), y1 = int32_t(whole(fy1 + grow));
  if (x1 - x0 < 1 || y1 - y0 < 1) {
    *outStatus = 13;
    return nullptr;
  }
  const int32_t width = x1 - x0, height = y1 - y0;

  // The solid brush only sets the alpha: a null device takes its drawing.
  DLDevice* target = nullptr;
  DLRaster* raster = nullptr;
  if (b->kind == PDI_BRUSH_SOLID) {
    target = DLNullCreate(s, s->device.pageFormat, s->memory);
  } else if ((raster = DLCreateAlphaRaster(width, height, s->memory)) != nullptr) {
    // The raster is placed at the box's corner, so the brush can be drawn in its ordinary device
    // coordinates.
    raster->x = x0;
    raster->y = y0;
    target = DLXRenderCreate(s, raster, nullptr, nullptr, nullptr, 0, 0);
  }
  if (!target) {
    DLFreeAlphaRaster(raster);
    *outStatus = 10;
    return nullptr;
  }

  PDIDeviceState saved = *PDISaveDeviceState(s);
  // One reference is for the state to take over; the other keeps the target alive for DLEndPage
  // and the clip conversion.
  CoreRefAddRef(target);
  PDISetDevice(s, target, 1);
  // Starting from 1, the alpha left after the fill is the brush's own share. A solid brush leaving
  // 0.5 under a caller's 0.8 ends with 0.4; after a failure the caller's value returns unchanged.
  PDIRsetCA(s, 1.0f);
  s->opacityMaskDrawing = 1;
  const PDIBox area{float(x0), float(y0), float(x1), float(y1)};
  PDIStatus rc = PDIBrushFill(s, b, rule, cc, &area, 0);
  s->opacityMaskDrawing = 0;
  const float drawnAlpha = s->constantAlpha;
  target->operations.DLEndPage(target);  // the renderer finishes its raster
  PDIRestoreDeviceState(s, &saved);

  DLOpacityMask** list = nullptr;
  if (rc == 0 && raster) {
    DLOpacityMask* mask = nullptr;
    list = static_cast<DLOpacityMask**>(PMAlloc(s->memory, sizeof(DLOpacityMask*), PM_CLASS_DISPLAY, PM_HERE));
    if (!list || DLCreateOpacityMask(&mask, raster, x0, y0, s->memory) != DL_OK) {
      CoreFree(list);
      list = nullptr;
      rc = 10;
    } else {
      list[0] = mask;
      if (wholeClip) mask->flags |= DL_MASK_GROUP_BOUND;
      if (kindFlag) *kindFlag = 1;
      // Only full and no coverage: a one-bit clip does the same work.
      if (type != 1 && DLAlphaClassify(s, &mask->raster.planes[0], 1) == DL_OK) {
        DLClip* clip = nullptr;
        const DLStatus made = DLClipFromAlpha(target, mask, &clip, x0, y0, width, height);
        if (made == DL_OK && outClip) {
          *outClip = clip;
        } else {
          CoreRefReleaseIf(clip);
          // No coverage at all is told apart from a failed conversion: 13 for an empty clip, 10
          // for the rest.
          if (made != DL_OK) rc = made == DL_EMPTY ? 13 : 10;
        }
        if (kindFlag) *kindFlag = 0;
        // The clip takes the mask's place, so mask and list both go and the caller sees a null
        // list.
        CoreRefRelease(mask);
        CoreFree(list);
        list = nullptr;
      }
    }
  }
  CoreRefRelease(target);
  DLFreeAlphaRaster(raster);
  PDIRsetCA(s, rc == 0 ? drawnAlpha * alpha : alpha);
  *outStatus = rc;
  return list;
}

PDIStatus PDIBrushSetOpacityMask(PDIState* s, PDIBrush* b, int32_t rule, RMInfo* cc, int32_t type) {
  if (!b) return 9;
  if (!PDIGetTransparency(s)) return 17;
  int32_t kind = 0;
  DLClip* clip = nullptr;
  PDIStatus rc = 0;
  DLOpacityMask** list = PDIBrushToOpacityMask(s, b, rule, cc, &kind, type, &clip, &rc);
  if (clip) {
    DLDevice* d = s->device.device;
    if (!d) {
      CoreRefRelease(clip);
      return 11;
    }
    const DLStatus pushed = d->operations.DLPushClip(d, clip);
    // Tells the caller that a clip was pushed on the device in place of a mask being set. The
    // clip's reference went with the call.
    if (pushed == DL_OK) return 16;
    if (pushed == DL_EMPTY) return PDIRsetOpacityMask(s, nullptr, 0, 0);
    return 11;
  }
  // Null with status 0 comes from a solid brush: the alpha has been set already and no mask is
  // needed.
  if (!list) return rc;
  return PDIRsetOpacityMask(s, list, kind, 0);
}

// The array stays the state's own, while each mask in it gains a reference. PDIOpacityMaskRestore
// gives these back, so each call here needs one there with the same array and count.
DLOpacityMask** PDIOpacityMaskGet(PDIState* s, int32_t* count) {
  DLOpacityMask** masks = static_cast<DLOpacityMask**>(s->opacityMasks);
  const int32_t n = masks ? s->opacityMaskCount : 0;
  for (int32_t i = 0; i < n; ++i)
    if (masks[i]) CoreRefAddRef(masks[i]);
  if (count) *count = n;
  return masks;
}

PDIStatus PDIOpacityMaskRestore(PDIState* s, DLOpacityMask** masks, int32_t count) {
  const PDIStatus rc = PDIRsetOpacityMask(s, masks, count, 255);
  // Released after the masks have been set again: until then these references keep them alive,
  // even if the state has let go of its own.
  for (int32_t i = 0; masks && i < count; ++i) CoreRefReleaseIf(masks[i]);
  return rc;
}

// ---------------------------------------------------------------------------
// Image row reducers

namespace {

// Makes one component of one output row; the caller repeats it for the others. Input and output
// are interleaved with the same step, and the result is the number of pixels made, 0 for unusable
// arguments.
int32_t Reduce(const PDIImageReducer* r, uint8_t* out, int32_t outLength, const uint8_t* const* rows,
               int32_t sourceWidth, int32_t rowsAvailable, int32_t component, int32_t step, bool kernel) {
  if (!r || !out || !rows || r->xStep <= 0 || r->yStep <= 0 || r->divisor == 0 || r->kernelWidth <= 0 ||
      r->kernelHeight <= 0 || sourceWidth <= 0 || rowsAvailable <= 0 || step <= 0 || (kernel && !r->weights))
    return 0;
  // A last partial step counts when at least half of it is there. With step and kernel height 4,
  // two remaining rows give (2 + 4 + 2 - 4) / 4 = 1, a single one gives 3 / 4 = 0 and no output.
  if ((r->yStep / 2 + r->yStep + rowsAvailable - r->kernelHeight) / r->yStep < 1) return 0;
  // The same rounding across: a width of 10 with step and kernel 4 gives 12 / 4 = 3 pixels, a
  // width of 9 gives 11 / 4 = 2.
  const int32_t n = std::min(outLength, (r->xStep / 2 + r->xStep + sourceWidth - r->kernelWidth) / r->xStep);
  for (int32_t i = 0; i < n; ++i) {
    int64_t sum = 0;
    const int64_t left = int64_t(i) * r->xStep;
    for (int32_t ky = 0; ky < r->kernelHeight; ++ky) {
      const uint8_t* row = rows[std::min(ky, rowsAvailable - 1)];
      for (int32_t kx = 0; kx < r->kernelWidth; ++kx) {
        // Past the right edge the last column is repeated, as the last row is above. In a width of
        // 10 the third pixel starts at column 8 and reads 8, 9, 9, 9, so the divisor still fits.
        const int64_t col = std::min<int64_t>(left + kx, sourceWidth - 1);
        const int64_t v = row[col * step + component];
        sum += kernel ? v * r->weights[ky * r->kernelWidth + kx] : v;
      }
    }
    // Weights can carry the quotient beyond a byte on either side, hence the limits.
    out[int64_t(i) * step + component] = uint8_t(std::clamp<int64_t>(sum / r->divisor, 0, 255));
  }
  return std::max(n, 0);
}

}  // namespace

int32_t PDIImageBoxReduce(const PDIImageReducer* r, uint8_t* out, int32_t outLength, const uint8_t* const* rows,
                          int32_t sourceWidth, int32_t rowsAvailable, int32_t component, int32_t step) {
  return Reduce(r, out, outLength, rows, sourceWidth, rowsAvailable, component, step, false);
}

int32_t PDIImageKernelReduce(const PDIImageReducer* r, uint8_t* out, int32_t outLength, const uint8_t* const* rows,
                             int32_t sourceWidth, int32_t rowsAvailable, int32_t component, int32_t step) {
  return Reduce(r, out, outLength, rows, sourceWidth, rowsAvailable, component, step, true);
}

int32_t PDIImageReduceRows(const PDIImageReducer* r, DLRaster* dst, const DLRaster* src, int32_t firstRow) {
  // The kernel height is limited by the array of 64 row pointers below.
  if (!r || !dst || !src || r->kernelHeight <= 0 || r->kernelHeight > 64 || r->yStep <= 0 || firstRow < 0 ||
      dst->planeCount < 1 || src->planeCount < 1 || DLFormatBitsPerComponent(src->colorFormat) != 8)
    return 0;
  const DLRasterPlane& sp = src->planes[0];
  const DLRasterPlane& dp = dst->planes[0];
  if (!sp.data || !dp.data) return 0;
  const int32_t comps = DLFormatComponents(src->colorFormat);
  int32_t made = 0;
  for (int64_t top = firstRow; top < src->height && made < dst->height; top += r->yStep) {
    const uint8_t* rows[64];
    const int32_t available = int32_t(std::min<int64_t>(src->height - top, r->kernelHeight));
    for (int32_t k = 0; k < available; ++k) rows[k] = static_cast<const uint8_t*>(sp.data) + (top + k) * sp.rowBytes;
    uint8_t* out = static_cast<uint8_t*>(dp.data) + int64_t(made) * dp.rowBytes;
    int32_t n = 0;
    // Reduce is told of all the rows left, though only a kernel's height of pointers is filled. It
    // never indexes past the kernel height or the rows left, so it stays within them.
    for (int32_t c = 0; c < comps; ++c)
      n = Reduce(r, out, dst->width, rows, src->width, int32_t(src->height - top), c, comps, r->weights != nullptr);
    // Too few rows are left for another output row. A height of 10 with step and kernel 4 makes
    // rows from 0, 4 and 8; at a height of 9 the last one ends here and 2 are returned.
    if (n == 0) break;
    ++made;
  }
  return made;
}
