// Image entry: the choice between the direct path (the device samples source
// pixels itself) and the general path (converted device spans), and the
// preparation of the chosen path's span list and row routine.
#include <cmath>

#include "core/img/img.h"
#include "core/img/imgutil.h"

namespace {

// Whether the device samples images that are slightly reduced: the grid of
// cells must give every cell at least as many device pixels as source pixels.
bool PassesGridCheck(PDIState* state, IMGImageDesc* im, float t) {
  IMGGrid* grid = IMGGridBuild(state, im);
  if (!grid) return false;
  const int32_t ok = IMGGridCheckScale(grid, static_cast<int32_t>(t));
  im->free(grid, PM_HERE);
  return ok != 0;
}

IMGRowDriver DirectFetcher(const IMGImageDesc* im) {
  const DLColorFormat f = im->format;
  if (DLFormatIsInterleaved(f) || DLFormatComponents(f) == 1) {
    switch (im->channels + int32_t(im->extraChannels)) {
      case 1: return im->sampleMode == 1 || im->sampleMode == 2 ? IMGFetchRowsBits : IMGFetchRowsCopy;
      case 3: return DLFormatBitsPerPixel(f) == 24 ? IMGFetchRowsCopy : IMGFetchRowsSwizzle;
      case 4: return IMGFetchRowsCopy;
      default: return nullptr;
    }
  }
  return IMGFetchRowsPlanar;
}

// Releases a span list that cannot be drawn.
void DropSpans(IMGImageDesc* im) {
  if (im->spanBlock) im->free(im->spanBlock, PM_HERE);
  im->spans = nullptr;
  im->spanBlock = nullptr;
  im->maxSpanRows = 1;
}

}  // namespace

void IMGChooseDirect(PDIState* state, IMGImageDesc* im) {
  im->flags &= ~(IMG_DEVICE_CLIPS | IMG_DIRECT);
  if (im->devWidth <= 0 || im->devHeight <= 0) return;
  if (DLFormatBitsPerComponent(im->format) == 1 || IMGQueryDevice<int32_t>(state, 3, 0) == 0) {
    if (im->sampleMode != 1 && im->sampleMode != 2) return;
    if (IMGQueryDevice<int32_t>(state, 2, 0) == 0) return;
  }
  const int32_t samples = im->channels + int32_t(im->extraChannels);
  if ((samples != 1 && samples != 3 && samples != 4) || im->auxFlag != 0) return;
  const IMGMatrix& m = im->matrix;
  const int32_t code = IMGMatrixCode(m.a, m.b, m.c, m.d);
  switch (code) {
    case 20: case 28: case 52: case 60: case 193: case 195:
      if (IMGQueryDevice<int32_t>(state, 1, 0) == 0) return;
      break;
    case 65: case 67:
      break;
    default:
      return;
  }
  const float t = IMGQueryDevice<float>(state, 16, 1.0f);
  const float sx = std::fabs(float(m.a + m.b)), sy = std::fabs(float(m.c + m.d));
  if (t > sx || t > sy) {
    if (t > 1.1f * sx || t > 1.1f * sy) return;
    if (!PassesGridCheck(state, im, t)) return;
  }
  if (im->maskWidth != 0 && im->maskHeight != 0) {
    if (im->flags & IMG_ALL_MASKS) return;
    if (im->clipTest &&
        im->clipTest(state, im->devX, im->devY, im->devX + im->devWidth - 1, im->devY + im->devHeight - 1) == 0)
      return;
    if (im->maskWidth != im->width || im->maskHeight != im->height) return;
  }
  im->flags |= IMG_DIRECT;
  if (IMGQueryDevice<int32_t>(state, 0, 0) != 0) im->flags |= IMG_DEVICE_CLIPS;
  if (code == 20 || code == 60 || code == 67 || code == 193) im->flags |= IMG_BOTTOM_UP;
}

void IMGPrepareGeneral(PDIState* state, IMGImageDesc* im) { IMGChooseDirect(state, im); }

int32_t IMGPrepare(PDIState* state, IMGImageDesc* im) {
  IMGRefreshRowState(state, im);
  IMGRowState& rs = state->imageState;
  if (DLFormatBitsPerComponent(im->format) > 8) im->format = IMGFormatWiden8(im->format);
  int32_t rc;
  if (!(im->flags & IMG_DIRECT)) {
    rc = IMGSetupGeneral(state, im);
    rs.rowDriver = IMGSelectRowDriver(im);
  } else {
    const int32_t bpc = DLFormatBitsPerComponent(im->format);
    if (bpc == 2 || bpc == 4) im->format = IMGFormatWiden8(im->format);
    rc = IMGSetupDirect(state, im);
    rs.rowDriver = DirectFetcher(im);
  }
  // An image that nothing can fill is refused here rather than reaching the
  // band loop.
  if (!rs.rowDriver) {
    DropSpans(im);
    return -1;
  }
  return rc;
}
