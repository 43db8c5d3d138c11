// Page setup: the page block of the settings record and a FixedPage's size
// become the page device's pixel size, resolution and the transform from
// FixedPage units to device pixels; with N-up, the page goes into its cell of
// a sheet.
#include <strings.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/ticket/xps_printticket.h"
#include "core/xps/xps_job.h"

// Turns page settings and a page size into a ready drawing surface. XPSPrintTicketSetupPage drives
// the rest: it checks the page, lets the host adjust the settings, then takes one of two paths. A
// single page gets its transform and pixel size from XPSPTPageTransform, then render info, then a
// device. With N-up, the first page of the job or document runs XPSPTSetupNUp to lay out the grid,
// and XPSPTPlaceNUpCell then draws pages into successive cells of a shared device. The settings
// record carries the state between calls: the sheet matrix, the current column and row, the page
// counters and the last page's block.
static_assert(offsetof(XPSFixedPageRecord, Height) - offsetof(XPSFixedPageRecord, Width) ==
                  offsetof(XPSFixedPageDescription, height),
              "the FixedPage record from Width on is the page description");
// Offsets are taken relative to Width, so the record can hold other fields before it, but moving
// Height or priv_Opaque in one struct without the other stops the build.
static_assert(offsetof(XPSFixedPageRecord, priv_Opaque) - offsetof(XPSFixedPageRecord, Width) ==
                  offsetof(XPSFixedPageDescription, opaqueText),
              "the FixedPage record from Width on is the page description");

#define JREPORT(job, code, ...) XPSErrorReport((job)->errorLog, code, XPS_PT_SOURCE, __LINE__, __VA_ARGS__)

namespace {

// 25400 microns per inch divided by 96. FixedPage lengths are multiplied by it before they are
// compared with media sizes, which are in microns.
constexpr double kMicronsPerUnit = 264.58333;  // one FixedPage unit (1/96 inch)
// Applies to either side of a page or sheet; at 600 dpi it is reached at 50 inches.
constexpr int32_t kPixelLimit = 30000;

int32_t InvalidDimensions(XPSJob* job) {
  JREPORT(job, XPS_E_LIMIT, "Error from XPSPrintTicketSetupPage - Invalid FixedPage dimensions");
  return XPS_E_LIMIT;
}

int32_t NoResolution(XPSJob* job) {
  JREPORT(job, XPS_E_DATA_VALUE, "No valid PageResolution values found");
  return XPS_E_DATA_VALUE;
}

// Truncation toward zero into int32 when the value is a number in range.
bool TruncInt32(double v, int32_t* out) {
  // NaN, infinity and values out of range are refused before the cast, because converting them to
  // an integer is undefined in C++. On failure the output is left untouched.
  if (!std::isfinite(v)) return false;
  double t = std::trunc(v);
  // The range is tested after truncation, so 2147483647.9 still fits.
  if (t < double(INT32_MIN) || t > double(INT32_MAX)) return false;
  *out = int32_t(t);
  return true;
}

bool TruncUInt32(double v, uint32_t* out) {
  if (!std::isfinite(v)) return false;
  double t = std::trunc(v);
  // A small negative such as -0.5 truncates to zero and is accepted; -1 is refused.
  if (t < 0 || t > double(UINT32_MAX)) return false;
  *out = uint32_t(t);
  return true;
}

// Integer sums and differences of ticket values, kept inside int32.
int32_t Clamp32(int64_t v) {
  // Callers widen their operands to 64 bits first, so the sum itself cannot overflow before it is
  // clamped here.
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// q = a / b when b is a usable divisor.
bool Quotient(double a, double b, double* q) {
  // A zero divisor fails here, as does NaN or infinity on either side.
  if (!(b != 0) || !std::isfinite(b) || !std::isfinite(a)) return false;
  *q = a / b;
  // Finite operands can still overflow, as 1e300 / 1e-300 does. The output has been written by
  // then, so callers must use it only when the result is true.
  return std::isfinite(*q);
}

// The smaller of two quotients; a tie takes the second.
double Min2(double first, double second) { return first < second ? first : second; }

// Pixels per micron are derived from these values and later used as divisors, so both must be
// positive before any size is computed.
bool ResolutionUsable(const XPSPTPageBlock* b) { return b->resolutionX > 0 && b->resolutionY > 0; }

// Pixel size of one side and the 30,000-pixel limit. The values stay floating
// point until they are known to fit.
struct PixelSize {
  int32_t pw, ph;
  float k;  // 1 when nothing was reduced
};

// Scales both sides down together when either exceeds the limit. For 40000 by 20000, k is 0.75 and
// the result is 30000 by 15000.
bool LimitPixels(double dw, double dh, PixelSize* out) {
  if (!std::isfinite(dw) || !std::isfinite(dh)) return false;
  double tw = std::trunc(dw), th = std::trunc(dh);
  out->k = 1.0f;
  // Only the upper bound is enforced. Zero or negative sizes pass through and are stopped by the
  // pixel check in XPSSetupPageDevice.
  if (tw > kPixelLimit || th > kPixelLimit) {
    bool widthLarger = tw >= th;
    double larger = widthLarger ? tw : th;
    float k = float(double(kPixelLimit) / larger);
    double other = std::trunc((widthLarger ? th : tw) * double(k));
    if (widthLarger) {
      // The larger side is set to the limit itself rather than multiplied by k, since k is rounded
      // to a float and the product could miss the limit.
      tw = kPixelLimit;
      th = other;
    } else {
      th = kPixelLimit;
      tw = other;
    }
    out->k = k;
  }
  return TruncInt32(tw, &out->pw) && TruncInt32(th, &out->ph);
}

// Rewrites the imageable area and the media from a reduced pixel size.
bool RewriteMedia(XPSPTMediaSize* m, int32_t pw, int32_t ph, float px, float py) {
  double iw, ih;
  // Pixels divided by pixels per micron give microns again, so the media agrees with the reduced
  // pixel size.
  if (!Quotient(pw, px, &iw) || !Quotient(ph, py, &ih)) return false;
  if (!TruncInt32(iw, &m->imageableWidth) || !TruncInt32(ih, &m->imageableHeight)) return false;
  // The imageable offset is kept and counted on both sides: an imageable width of 200000 with an
  // offset of 5000 gives a media width of 210000.
  m->width = uint32_t(Clamp32(int64_t(m->imageableWidth) + 2 * int64_t(m->imageableX)));
  m->height = uint32_t(Clamp32(int64_t(m->imageableHeight) + 2 * int64_t(m->imageableY)));
  return true;
}

enum Horizontal { kLeft, kRight, kCentred };
enum Vertical { kBottom, kTop, kMiddle };

// Values not listed, such as the top and bottom centre positions, count as centred.
Horizontal HorizontalClass(uint32_t a) {
  if (a == PTO_BottomLeft || a == PTO_LeftCenter || a == PTO_TopLeft) return kLeft;
  if (a == PTO_BottomRight || a == PTO_RightCenter || a == PTO_TopRight) return kRight;
  return kCentred;
}

// Left and right centre positions, and any unknown value, fall through to the middle.
Vertical VerticalClass(uint32_t a) {
  if (a == PTO_BottomCenter || a == PTO_BottomLeft || a == PTO_BottomRight) return kBottom;
  if (a == PTO_TopCenter || a == PTO_TopLeft || a == PTO_TopRight) return kTop;
  return kMiddle;
}

// This is a range test, so it depends on the fit options being numbered together, with bleed first
// and media last. An option inserted between them would count as a fit.
bool IsFit(uint32_t scaling) {
  return scaling >= PTO_FitApplicationBleedSizeToPageImageableSize &&
         scaling <= PTO_FitApplicationMediaSizeToPageMediaSize;
}

bool IsKnownScaling(uint32_t scaling) {
  return scaling == PTO_Custom || scaling == PTO_CustomSquare || IsFit(scaling) || scaling == PTO_None;
}

// Only reports. Callers switch a local copy to None, so the block keeps the scaling value it was
// given.
void ReportUnimplementedScaling(XPSJob* job, uint32_t scaling) {
  JREPORT(job, XPS_E_DATA_VALUE, "Unimplemented PageScaling \"%s\" treated as None",
          XPSText(XPSPTKeywordName(XPSPTOptionKeywords, int32_t(scaling))));
}

// N-up set on the job wins over N-up set on the document. SheetBlock makes the same test, so the
// grid and the block it is applied to come from the same level.
XPSPTNUp* SheetNUp(XPSPrintTicketSettings* s) { return s->job.nUp.enabled ? &s->job.nUp : &s->document.nUp; }
XPSPTPageBlock* SheetBlock(XPSPrintTicketSettings* s) {
  return s->job.nUp.enabled ? &s->job.document.page : &s->document.page;
}

}  // namespace

// Moves a translation within a tenth of a pixel of a whole number onto it, so tiny rounding errors
// do not shift the page off the pixel grid. 12.05 becomes 12, 12.95 becomes 13, -12.95 becomes
// -13, and 12.5 is left alone.
float XPSPTSnapTranslation(float value) {
  float i = std::trunc(value);
  float f = value - i;
  if (value >= 0) {
    if (f < 0.1f) return i;
    if (f > 0.9f) return i + 1;
  } else {
    if (f > -0.1f) return i;
    if (f < -0.9f) return i - 1;
  }
  return value;
}

int32_t XPSPTFrameDeviceDefaults(PDIState*, PDIFrameCallbacks* table) {
  // All 13 entries empty: the graphics layer installs its defaults.
  if (table) memset(static_cast<void*>(table), 0, sizeof *table);
  return 1;
}

// ---------------------------------------------------------------- single page

int32_t XPSPTPageTransform(XPSJob* job, XPSPTPageBlock* B, const XPSFixedPageDescription* P) {
  // Works in order: rotation angle, region to fit, pixel size, scale and offsets in microns,
  // translation in pixels, and last the alignment of a fitted page in the space left over.
  if (!job || !B || !P) return XPS_E_PARAM;
  int angle;
  switch (B->orientation) {
    case PTO_Portrait: angle = 0; break;
    case PTO_Landscape: angle = 90; break;
    case PTO_ReversePortrait: angle = 180; break;
    case PTO_ReverseLandscape: angle = 270; break;
    // An unknown orientation returns before anything in the block is written, so its existing
    // matrix and pixel size stay as they were.
    default: return 0;
  }
  // Media that is already turned takes a quarter turn off the angle: 90 becomes 0, and 0 wraps to
  // 270.
  if (B->media.rotated == 1) angle = angle == 0 ? 270 : angle - 90;
  if (!ResolutionUsable(B)) return NoResolution(job);

  // Pixels per FixedPage unit, 6.25 at 600 dpi. The next pair is pixels per micron, about 0.0236
  // at 600 dpi.
  const float sx = float(B->resolutionX) / 96.0f, sy = float(B->resolutionY) / 96.0f;
  const float px = float(B->resolutionX) / 25400.0f, py = float(B->resolutionY) / 25400.0f;

  uint32_t scaling = B->scaling;
  if (!IsKnownScaling(scaling)) {
    ReportUnimplementedScaling(job, scaling);
    scaling = PTO_None;
  }
  // The region to fit, in FixedPage units: its size and its origin. It starts as the whole page
  // and is replaced only by a usable box.
  double Wc = P->width, Hc = P->height, ox = 0, oy = 0;
  bool targetIsMedia = false;
  if (scaling == PTO_FitApplicationBleedSizeToPageImageableSize) {
    const XPSRectValue& b = P->bleedBox;
    // A bleed box counts only if it encloses the page. With a page width of 816 and x of -10, its
    // width must be at least 826; otherwise the whole page is fitted.
    if (b.x <= 0 && b.y <= 0 && P->width - b.x <= b.width && P->height - b.y <= b.height) {
      Wc = b.width;
      Hc = b.height;
      ox = b.x;
      oy = b.y;
    }
  } else if (scaling == PTO_FitApplicationContentSizeToPageImageableSize) {
    const XPSRectValue& c = P->contentBox;
    // A content box must lie inside the page, the reverse of the bleed test; otherwise the whole
    // page is fitted.
    if (c.x >= 0 && c.x <= P->width && c.y >= 0 && c.y <= P->height && c.width <= P->width - c.x &&
        c.height <= P->height - c.y) {
      Wc = c.width;
      Hc = c.height;
      ox = c.x;
      oy = c.y;
    }
  } else if (scaling == PTO_FitApplicationMediaSizeToPageMediaSize) {
    targetIsMedia = true;
  }

  // Pixel size: the product in f32, the 0.1 added in double.
  XPSPTMediaSize& m = B->media;
  PixelSize size;
  // The added 0.1 keeps a product that lands just under a whole number from losing a pixel:
  // 5099.9995 still truncates to 5100.
  if (!LimitPixels(double(float(m.imageableWidth) * px) + 0.1, double(float(m.imageableHeight) * py) + 0.1, &size))
    return InvalidDimensions(job);
  const int32_t pw = size.pw, ph = size.ph;
  if (size.k != 1.0f) {
    if (!RewriteMedia(&m, pw, ph, px, py)) return InvalidDimensions(job);
    // After a reduction the fit aims at the imageable area, which is what the reduced pixel size
    // was matched to.
    targetIsMedia = false;
    // Other scalings have their percentages computed afresh below, from the rewritten media, so
    // only the custom ones need adjusting here.
    if (B->scaling == PTO_Custom || B->scaling == PTO_CustomSquare) {
      // Both percentages follow the reduction once, so the page keeps its aspect.
      B->scaleWidth *= size.k;
      B->scaleHeight *= size.k;
    }
  }
  const double tw = targetIsMedia ? double(m.width) : double(m.imageableWidth);
  const double th = targetIsMedia ? double(m.height) : double(m.imageableHeight);

  PDIMatrix& M = B->matrix;
  M.serial = 0;
  double extentX = 0, extentY = 0;
  const double u = kMicronsPerUnit;
  if (scaling == PTO_Custom || scaling == PTO_CustomSquare) {
    const double sw = double(B->scaleWidth) / 100.0, sh = double(B->scaleHeight) / 100.0;
    // Copied first because the cases below overwrite both offsets and swap them on quarter turns.
    // They are 64-bit so the differences cannot overflow before Clamp32.
    const int64_t ow = B->offsetWidth, oh = B->offsetHeight;
    const int64_t iw = m.imageableWidth, ih = m.imageableHeight;
    M.tx = M.ty = 0;
    switch (angle) {
      case 0:
        M.a = float(sw * sx); M.b = 0; M.c = 0; M.d = float(sh * sy);
        break;
      case 90:
        // On a quarter turn, page x runs up the device and page y runs to the right. The
        // horizontal offset is therefore measured up from the bottom: with an imageable height of
        // 279400, an offset of 10000 becomes 269400.
        M.a = 0; M.b = float(-sh * sy); M.c = float(sw * sx); M.d = 0;
        B->offsetWidth = Clamp32(oh);
        B->offsetHeight = Clamp32(ih - ow);
        break;
      case 180:
        M.a = float(-sw * sx); M.b = 0; M.c = 0; M.d = float(-sh * sy);
        B->offsetWidth = Clamp32(iw - ow);
        B->offsetHeight = Clamp32(ih - oh);
        break;
      default:
        M.a = 0; M.b = float(sh * sy); M.c = float(-sw * sx); M.d = 0;
        B->offsetWidth = Clamp32(iw - oh);
        B->offsetHeight = Clamp32(ow);
        break;
    }
  } else {
    double s = 1.0;
    if (scaling != PTO_None) {
      const double fw = Wc * u, fh = Hc * u;
      double q1, q2;
      // On quarter turns the page's width lies along the target's height, so the sides are
      // compared crosswise.
      bool ok = (angle == 0 || angle == 180) ? Quotient(tw, fw, &q1) && Quotient(th, fh, &q2)
                                             : Quotient(tw, fh, &q1) && Quotient(th, fw, &q2);
      if (!ok) return InvalidDimensions(job);
      // The smaller ratio lets both sides fit. A page of 816 by 1056 units is about 215900 by
      // 279400 microns; in 203200 by 266700 the ratios are 0.941 and 0.955, so 0.941 is used.
      s = Min2(q1, q2);
    }
    // The scale in effect is written back as a percentage, which is 100 for None.
    B->scaleWidth = B->scaleHeight = float(s * 100.0);
    double offW = 0, offH = 0;
    switch (angle) {
      case 0:
        M.a = float(s * sx); M.d = float(s * sy); M.b = M.c = 0;
        // The offsets bring the region's corner to the target's origin. With a scale of 1 and a
        // bleed x of -10 the page moves right by 2645 microns.
        offW = -s * ox * u; offH = -s * oy * u;
        // In each case the extent is the region's corner that maps to the largest device x and y,
        // which the alignment step uses to measure free space.
        extentX = Wc + ox; extentY = Hc + oy;
        break;
      case 90:
        M.a = M.d = 0; M.b = float(-s * sy); M.c = float(s * sx);
        offW = -s * oy * u; offH = (Wc + ox) * s * u;
        extentX = ox; extentY = Hc + oy;
        break;
      case 180:
        M.a = float(-s * sx); M.d = float(-s * sy); M.b = M.c = 0;
        offW = (Wc + ox) * s * u; offH = (Hc + oy) * s * u;
        extentX = ox; extentY = oy;
        break;
      default:
        M.a = M.d = 0; M.b = float(s * sy); M.c = float(-s * sx);
        offW = (Hc + oy) * s * u; offH = -s * ox * u;
        extentX = Wc + ox; extentY = oy;
        break;
    }
    if (!TruncInt32(offW, &B->offsetWidth) || !TruncInt32(offH, &B->offsetHeight)) return InvalidDimensions(job);
    // At 600 dpi an imageable x of 6350 microns moves the page 150 pixels to the left.
    if (scaling == PTO_FitApplicationMediaSizeToPageMediaSize || scaling == PTO_None) {
      // The paper's corner, not the imageable area's, is the origin.
      B->offsetWidth = Clamp32(int64_t(B->offsetWidth) - int64_t(m.imageableX));
      B->offsetHeight = Clamp32(int64_t(B->offsetHeight) - int64_t(m.imageableY));
    }
  }
  M.tx = XPSPTSnapTranslation(float(B->offsetWidth) / 25400.0f * float(B->resolutionX));
  M.ty = XPSPTSnapTranslation(float(B->offsetHeight) / 25400.0f * float(B->resolutionY));

  if (IsFit(scaling)) {
    float X = float(extentX), Y = float(extentY);
    // The far corner is transformed with the unaligned matrix, so the free space must be measured
    // before the translation is changed.
    PDIRtransform(job->pdiState, &X, &Y, &M);
    // Free space in pixels, never negative. With 4800 pixels and a far corner at 4700, right
    // alignment adds 100 and centring adds 50.
    const float Sx = std::fmax(0.0f, float(pw) - X), Sy = std::fmax(0.0f, float(ph) - Y);
    const Horizontal h = HorizontalClass(B->scaleOffsetAlignment);
    const Vertical v = VerticalClass(B->scaleOffsetAlignment);
    float dx = 0, dy = 0;
    // Alignment refers to the page's own sides, so it turns with the page. At 90 degrees the
    // page's left side lies at the device's bottom, and left alignment puts all the vertical space
    // above it.
    switch (angle) {
      case 0:
        dx = h == kLeft ? 0 : h == kRight ? Sx : Sx / 2;
        dy = v == kBottom ? Sy : v == kTop ? 0 : Sy / 2;
        break;
      case 90:
        dx = v == kBottom ? Sx : v == kTop ? 0 : Sx / 2;
        dy = h == kLeft ? Sy : h == kRight ? 0 : Sy / 2;
        break;
      case 180:
        dx = h == kLeft ? Sx : h == kRight ? 0 : Sx / 2;
        dy = v == kBottom ? 0 : v == kTop ? Sy : Sy / 2;
        break;
      default:
        dx = v == kBottom ? 0 : v == kTop ? Sx : Sx / 2;
        dy = h == kLeft ? 0 : h == kRight ? Sy : Sy / 2;
        break;
    }
    M.tx += dx;
    M.ty += dy;
  }
  // The pixel size is stored last, so an error return above leaves the previous values in place.
  B->pixelWidth = pw;
  B->pixelHeight = ph;
  return 0;
}

// ---------------------------------------------------------------- N-up sheet

int32_t XPSPTSetupNUp(XPSJob* job, XPSPrintTicketSettings* S) {
  // Lays out the grid once for the pages that share it. The cell size, sheet matrix and starting
  // cell it stores are what XPSPTPlaceNUpCell reads for each page.
  if (!job || !S) return XPS_E_PARAM;
  XPSPTNUp* R = SheetNUp(S);
  XPSPTPageBlock* K = SheetBlock(S);
  // A sheet block without media of its own borrows the page's, so there is a size to divide into
  // cells.
  if (K->media.id == 0) {
    K->media = S->page.media;
    K->pixelWidth = S->page.pixelWidth;
    K->pixelHeight = S->page.pixelHeight;
  }
  if (K->orientation == 0) K->orientation = PTO_Portrait;
  const bool landscape = K->orientation == PTO_Landscape || K->orientation == PTO_ReverseLandscape;
  int32_t columns, rows;
  // When turned is set, the columns run along the device's height. Two portrait pages on a
  // portrait sheet need this to sit side by side along the long edge.
  bool turned;
  switch (R->pagesPerSheet) {
    case 2: columns = landscape ? 1 : 2; rows = landscape ? 2 : 1; turned = !landscape; break;
    case 4: columns = 2; rows = 2; turned = landscape; break;
    case 6: columns = landscape ? 2 : 3; rows = landscape ? 3 : 2; turned = !landscape; break;
    case 8: columns = landscape ? 2 : 4; rows = landscape ? 4 : 2; turned = !landscape; break;
    case 16: columns = 4; rows = 4; turned = landscape; break;
    default:
      S->nUpPagesPerSheet = 0;
      JREPORT(job, XPS_E_DATA_VALUE, "Unsupported PagesPerSheet: %d, only 1, 2, 4, 6, and 8 are supported",
              int32_t(R->pagesPerSheet));
      return XPS_E_DATA_VALUE;
  }
  S->nUpPagesPerSheet = int32_t(R->pagesPerSheet);
  S->nUpColumns = columns;
  S->nUpRows = rows;
  // The table above assumes an imageable area at least as tall as it is wide; a wider one reverses
  // the choice.
  if (K->media.imageableHeight < K->media.imageableWidth) turned = !turned;
  if (!ResolutionUsable(K)) return NoResolution(job);

  const float px = float(K->resolutionX) / 25400.0f, py = float(K->resolutionY) / 25400.0f;
  PixelSize size;
  if (!LimitPixels(double(float(K->media.imageableWidth) * px), double(float(K->media.imageableHeight) * py), &size))
    return InvalidDimensions(job);
  const int32_t pw = size.pw, ph = size.ph;
  if (size.k != 1.0f && !RewriteMedia(&K->media, pw, ph, px, py)) return InvalidDimensions(job);

  PDIMatrix& sheet = S->sheetMatrix;
  double cw, ch;
  if (!turned) {
    // Cells are whole pixels, and the sheet shrinks to a multiple of them. A side of 6301 pixels
    // split in two gives cells of 3150 and a side of 6300.
    const int32_t cellW = pw / columns, cellH = ph / rows;
    K->pixelWidth = cellW * columns;
    K->pixelHeight = cellH * rows;
    sheet = PDIMatrix{px, 0, 0, py, 0, 0, 0};
    if (!Quotient(cellW, px, &cw) || !Quotient(cellH, py, &ch)) return InvalidDimensions(job);
  } else {
    const int32_t cellW = ph / columns, cellH = pw / rows;
    K->pixelWidth = cellH * rows;
    K->pixelHeight = cellW * columns;
    // Sheet x runs up from the bottom edge and sheet y runs right, so the translation is the
    // sheet's height in pixels.
    sheet = PDIMatrix{0, -px, py, 0, 0, float(K->pixelHeight), 0};
    if (!Quotient(cellW, py, &cw) || !Quotient(cellH, px, &ch)) return InvalidDimensions(job);
  }
  // Cell sizes are kept in microns, the unit the sheet matrix maps from: 3150 pixels at 600 dpi is
  // about 133350.
  if (!TruncUInt32(cw, &S->nUpCellWidth) || !TruncUInt32(ch, &S->nUpCellHeight)) return InvalidDimensions(job);
  // XPSSetupPageDevice takes its matrix from the block it is given, so the sheet block needs its
  // own copy.
  K->matrix = sheet;

  // A direction names where the pages advance to, so the first cell is at the opposite corner:
  // right and bottom starts at column 0, row 0, while left and top starts at the last column and
  // row.
  switch (R->direction) {
    case PTO_BottomLeft:
    case PTO_LeftBottom: S->nUpStartColumn = columns - 1; S->nUpStartRow = 0; break;
    case PTO_BottomRight:
    case PTO_RightBottom: S->nUpStartColumn = 0; S->nUpStartRow = 0; break;
    case PTO_LeftTop:
    case PTO_TopLeft: S->nUpStartColumn = columns - 1; S->nUpStartRow = rows - 1; break;
    case PTO_RightTop:
    case PTO_TopRight: S->nUpStartColumn = 0; S->nUpStartRow = rows - 1; break;
    default:
      JREPORT(job, XPS_E_DATA_VALUE, "Unsupported PresentationDirection");
      return XPS_E_DATA_VALUE;
  }
  S->nUpColumn = S->nUpStartColumn;
  S->nUpRow = S->nUpStartRow;
  return 0;
}

int32_t XPSPTPlaceNUpCell(XPSJob* job, XPSPrintTicketSettings* S, XPSPTPageBlock* B,
                          const XPSFixedPageDescription* P) {
  // Needs the grid from XPSPTSetupNUp and an open sheet device. Fits the page, draws the cell
  // frame, sets the clip and page transform, then moves the column and row on for the next page.
  if (!job || !S || !B || !P || !job->pdiState) return XPS_E_PARAM;
  PDIState* state = job->pdiState;
  const double u = kMicronsPerUnit;
  const double Cw = S->nUpCellWidth, Ch = S->nUpCellHeight;
  uint32_t scaling = B->scaling;
  if (!IsKnownScaling(scaling)) {
    ReportUnimplementedScaling(job, scaling);
    scaling = PTO_None;
  }
  // Work out the fit first: nothing is drawn for a page that cannot be placed.
  double f, l, m, tx = 0, ty = 0, q1, q2;
  PDIMatrix& M = B->matrix;
  if (scaling == PTO_Custom || scaling == PTO_CustomSquare) {
    double Iw, Ih;
    if (!Quotient(B->media.imageableWidth, u, &Iw) || !Quotient(B->media.imageableHeight, u, &Ih) ||
        !Quotient(Cw, Iw, &q1) || !Quotient(Ch, Ih, &q2))
      return InvalidDimensions(job);
    // f is microns on the sheet per FixedPage unit. An imageable area of 768 by 1008 units in a
    // cell of 133350 by 203200 gives 173.6 and 201.6, so 173.6 is used.
    f = Min2(q1, q2);
    l = f * Iw;
    m = f * Ih;
    // The offset goes from microns to FixedPage units and then by f, so it shrinks with the page.
    tx = B->offsetWidth / u * f;
    ty = B->offsetHeight / u * f;
  } else if (scaling == PTO_FitApplicationBleedSizeToPageImageableSize ||
             scaling == PTO_FitApplicationContentSizeToPageImageableSize) {
    const XPSRectValue& box = scaling == PTO_FitApplicationBleedSizeToPageImageableSize ? P->bleedBox : P->contentBox;
    if (!Quotient(Cw, box.width, &q1) || !Quotient(Ch, box.height, &q2)) return InvalidDimensions(job);
    f = Min2(q1, q2);
    l = box.width * f;
    m = box.height * f;
    // Puts the box's corner 50 microns inside the placed area, level with the middle of the frame
    // line.
    tx = 50 - f * box.x;
    ty = 50 - f * box.y;
  } else if (IsFit(scaling)) {
    // What is left of the fit options uses the page's own size, with no offset.
    if (!Quotient(Cw, P->width, &q1) || !Quotient(Ch, P->height, &q2)) return InvalidDimensions(job);
    f = Min2(q1, q2);
    l = P->width * f;
    m = P->height * f;
  } else {
    double Iw, Ih;
    if (!Quotient(B->media.imageableWidth, u, &Iw) || !Quotient(B->media.imageableHeight, u, &Ih))
      return InvalidDimensions(job);
    // The imageable sides are swapped for a page that is not upright, so its shape is compared
    // with the cell the way the page is read.
    if (B->orientation != PTO_Portrait && B->orientation != PTO_ReversePortrait) std::swap(Iw, Ih);
    if (!Quotient(Cw, Iw, &q1) || !Quotient(Ch, Ih, &q2)) return InvalidDimensions(job);
    f = Min2(q1, q2);
    l = f * Iw;
    m = f * Ih;
    // The page is centred in the scaled imageable area; one larger than the area starts at its
    // corner instead.
    tx = std::fmax(0.0, l - f * P->width) / 2;
    ty = std::fmax(0.0, m - f * P->height) / 2;
  }
  if (!std::isfinite(l) || !std::isfinite(m) || !std::isfinite(tx) || !std::isfinite(ty))
    return InvalidDimensions(job);
  const double Sx = std::fmax(0.0, Cw - l), Sy = std::fmax(0.0, Ch - m);

  // Setting the matrix afresh discards the previous page's transform, which would otherwise carry
  // over into this cell.
  PDIRsetmatrix(state, &S->sheetMatrix, nullptr);
  // The product is formed in 64 bits, so a large cell size times its index cannot overflow.
  PDIRtranslate(state, float(double(int64_t(S->nUpColumn) * int64_t(S->nUpCellWidth))),
                float(double(int64_t(S->nUpRow) * int64_t(S->nUpCellHeight))), nullptr);
  M.b = M.c = 0;
  M.tx = float(tx);
  M.ty = float(ty);
  M.serial = 0;
  if (scaling == PTO_Custom || scaling == PTO_CustomSquare) {
    // For custom scaling the ticket's percentages apply on top of the cell's fit: 50 percent
    // halves f.
    M.a = float(f * B->scaleWidth / 100);
    M.d = float(f * B->scaleHeight / 100);
  } else {
    M.a = M.d = float(f);
    B->scaleWidth = B->scaleHeight = float(f * 100);
  }
  PDIRtranslate(state, float(Sx / 2), float(Sy / 2), nullptr);

  // The cell frame, then the clip to the placed page.
  const float L = float(l), Mh = float(m);
  // The previous page's clip is dropped first, or it would cut off this cell's frame.
  PDIRinitclip(state);
  PDIRnewpath(state);
  PDIRmoveto(state, 50, 50);
  // The line is 100 microns wide and drawn 50 inside, so its outer edge falls on the placed page's
  // border.
  PDIRlineto(state, L - 50, 50);
  PDIRlineto(state, L - 50, Mh - 50);
  PDIRlineto(state, 50, Mh - 50);
  PDIRclosepath(state);
  state->line.lineWidth = 100;
  static const uint8_t kGrey[4] = {127, 127, 127, 127};
  // A colour failure is kept until the end, so the cell is still set up and the position still
  // advances.
  const bool colourFailed = PDIRsetColor(state, kGrey, 0) != 0;
  PDIRstroke(state);
  PDIRmoveto(state, 0, 0);
  PDIRlineto(state, L, 0);
  PDIRlineto(state, L, Mh);
  PDIRlineto(state, 0, Mh);
  PDIRclosepath(state);
  PDIRclip(state);
  // Comes after the frame and clip, whose coordinates are sheet microns; from here on, coordinates
  // are FixedPage units.
  PDIRconcat(state, &M);

  const int32_t C = S->nUpColumns, Rw = S->nUpRows;
  int32_t& col = S->nUpColumn;
  int32_t& row = S->nUpRow;
  int32_t result = 0;
  // The first word of a direction is the one that changes fastest. In a 2 by 2 grid, right and
  // bottom visits column 0 then 1 of row 0, then row 1, and wraps back to the first cell for the
  // next sheet.
  switch (SheetNUp(S)->direction) {
    case PTO_BottomLeft:
      if (++row >= Rw) { row = 0; if (--col < 0) col = C - 1; }
      break;
    case PTO_BottomRight:
      if (++row >= Rw) { row = 0; if (++col >= C) col = 0; }
      break;
    case PTO_LeftBottom:
      if (--col < 0) { col = C - 1; if (++row >= Rw) row = 0; }
      break;
    case PTO_LeftTop:
      if (--col < 0) { col = C - 1; if (--row < 0) row = Rw - 1; }
      break;
    case PTO_RightBottom:
      if (++col >= C) { col = 0; if (++row >= Rw) row = 0; }
      break;
    case PTO_RightTop:
      if (++col >= C) { col = 0; if (--row < 0) row = Rw - 1; }
      break;
    case PTO_TopLeft:
      if (--row < 0) { row = Rw - 1; if (--col < 0) col = C - 1; }
      break;
    case PTO_TopRight:
      if (--row < 0) { row = Rw - 1; if (++col >= C) col = 0; }
      break;
    default:
      JREPORT(job, XPS_E_DATA_VALUE, "Unsupported PresentationDirection");
      result = XPS_E_DATA_VALUE;
      break;
  }
  if (result != 0) return result;
  return colourFailed ? XPS_E_COLOR_SPACE : 0;
}

// ---------------------------------------------------------------- device

int32_t XPSSetupPageDevice(XPSJob* job, XPSPrintTicketSettings* S, XPSPTPageBlock* B) {
  // Serves both a single page's block and an N-up sheet's block. The matrix, resolution and frame
  // setup go in before the dimensions, and the device is created last.
  if (!job || !S || !B || !job->pdiState) return XPS_E_PARAM;
  PDIState* state = job->pdiState;
  // N-up pages touch their cell edges; single pages use the centre rule.
  PDIRsetPixelRule(state, S->nUpActive ? 0 : 1);
  PDIRsetmatrix(state, &B->matrix, nullptr);
  PDISetResolution(state, float(B->resolutionX), float(B->resolutionY));
  if (PDIframedevice(state, XPSPTFrameDeviceDefaults) != 0) {
    JREPORT(job, XPS_E_PDI, "PDIframedevice failed");
    return XPS_ABANDON_PAGE;
  }
  // A page without pixels (no media size anywhere) gets no device: abandon the
  // page for what it is rather than as an allocation failure.
  if (B->pixelWidth < 1 || B->pixelHeight < 1) {
    JREPORT(job, XPS_E_DATA_VALUE, "Page of %d x %d pixels: no media size", int(B->pixelWidth), int(B->pixelHeight));
    return XPS_ABANDON_PAGE;
  }
  if (PDIdimensions(state, B->pixelWidth, B->pixelHeight, state->device.currentFormat, &B->matrix, nullptr) != 0) {
    JREPORT(job, XPS_E_PDI, "PDIdimensions failed");
    return XPS_ABANDON_PAGE;
  }
  PDICreateDevice(state);
  // The creation call's outcome is judged by whether the state now holds a device.
  if (!state->device.device) return XPS_E_MEMORY;
  PDIRsetCA(state, 1.0f);
  return 0;
}

// ---------------------------------------------------------------- the page

int32_t XPSPrintTicketSetupPage(XPSJob* job, const XPSFixedPageDescription* P) {
  // A null page description asks for a blank page on the previous page's setup.
  if (!job) return XPS_ABANDON_JOB;
  XPSPrintTicketSettings* S = job->ticketSettings;
  if (!S) return XPS_E_PARAM;
  if (P) {
    double q1 = 0, q2 = 0;
    // Refuses zero or non-finite sides, a side ratio above 500 in either direction, and sizes too
    // large for the float fields they are stored in below. A page of 816 by 1 is refused.
    if (!(P->width != 0) || !(P->height != 0) || !Quotient(P->width, P->height, &q1) ||
        !Quotient(P->height, P->width, &q2) || q1 > 500 || q2 > 500 || std::fabs(P->width) > double(FLT_MAX) ||
        std::fabs(P->height) > double(FLT_MAX))
      return InvalidDimensions(job);
  }
  XPSPTPageBlock& page = S->page;
  if (page.scaling == 0) page.scaling = PTO_None;
  // Returns before the counters and the host query, so a blank page does not count as a page or
  // use a cell.
  if (!P) return page.media.id != 0 ? XPSSetupPageDevice(job, S, &S->lastPage) : 1;
  // A square page counts as portrait.
  if (page.orientation == 0) page.orientation = P->width > P->height ? PTO_Landscape : PTO_Portrait;

  S->fixedPageWidth = float(P->width);
  S->fixedPageHeight = float(P->height);
  int32_t pending = 0;
  if (job->hostQuery) {
    // The page size is stored first so the host can see it. A failure does not stop a single page
    // or the page that lays out the grid; other N-up pages return it without using a cell.
    pending = job->hostQuery(job, XPS_QUERY_ADJUST_PRINT_TICKET_FOR_FIXED_PAGE, S, XPS_PT_SETTINGS_SIZE);
    if (pending != 0) JREPORT(job, pending, "Error from XPSQueryAdjustPrintTicketForFixedPage");
  }
  // Every size below divides by the resolution.
  if (!ResolutionUsable(&page)) return NoResolution(job);

  // Counted before the branch below, whose tests for the first page and the first cell compare
  // with 1.
  S->job.pagesSetUp++;
  S->document.pagesSetUp++;
  S->nUpCellsUsed++;
  // Case is ignored; a missing attribute or any other text means not opaque.
  page.opaque = (P->opaqueText && strcasecmp(P->opaqueText, "true") == 0) ? 1 : 0;
  // The host reads the page's profiles when the page is done, and may ask
  // about colour data while the page's colour is set up below.
  XPSPTOpenProfileStreams(job, S);

  // lastPage still describes the previous page here, because it is replaced only at the end of
  // this method.
  if (job->backSidePending == 1 && S->lastPage.media.id != page.media.id) {
    // A media change on the back of a sheet: the open sheet gets a blank back.
    XPSPrintTicketSetupPage(job, nullptr);
    XPSPrintPage(job, S, 1);
  }

  int32_t result;
  if (!S->nUpActive) {
    result = XPSPTPageTransform(job, &page, P);
    if (result == 0) result = XPSSetPageRenderInfo(job, S, &page);
    if (result == 0) result = XPSSetupPageDevice(job, S, &page);
  } else {
    // The grid is laid out once, on the first page of whichever level N-up is set on; later pages
    // reuse it.
    bool layout = (S->job.nUp.enabled && S->job.pagesSetUp == 1) ||
                  (!S->job.nUp.enabled && S->document.nUp.enabled && S->document.pagesSetUp == 1);
    result = 0;
    if (layout) {
      XPSPTPageBlock* K = SheetBlock(S);
      result = XPSPTSetupNUp(job, S);
      if (result == 0) result = XPSSetPageRenderInfo(job, S, K);
      if (result == 0) result = XPSSetupPageDevice(job, S, K);
    } else if (pending != 0) {
      result = pending;
    } else if (S->nUpCellsUsed == 1) {
      // The first cell of a later sheet needs a new device, but the sheet block still holds the
      // layout's matrix and pixel size.
      XPSSetupPageDevice(job, S, SheetBlock(S));
    }
    if (result == 0 && (layout || pending == 0)) result = XPSPTPlaceNUpCell(job, S, &page, P);
  }
  // Copied after setup, so a later blank back or media comparison sees the matrix, pixel size and
  // media this page ended up with.
  S->lastPage = page;
  return result;
}
