// The threshold tiles of the job's image row state: the graphics layer installs
// the page's screens here and the image converters read them.
#include "core/state/imgrec.h"

#include <cstdlib>

#include "core/state/pdistate.h"

namespace {

DLColorFormat StateFormat(const PDIState* s) {
  const DLDevice* d = s->device.device;
  return d ? d->colorFormat : s->device.pageFormat;
}

}  // namespace

void IMGFreeThresholdCopy(void* data) { CoreHeapFree(data); }

void IMGSetThresholds(PDIState* state, int32_t count, const IMGThresholdTile* tiles, IMGTileRelease release) {
  if (!state) return;
  IMGRowState& rs = state->imageState;
  for (int32_t i = IMG_MAX_TILES - 1; i >= 0; --i) {
    if (rs.tiles[i].data) {
      if (rs.tileRelease) rs.tileRelease(rs.tiles[i].data);
      rs.tiles[i] = IMGThresholdTile{};
    }
  }
  if (count < 0) return;
  if (!tiles) count = 0;
  // Only 8 slots exist: the rest go straight back to the caller.
  const int32_t installed = count < IMG_MAX_TILES ? count : IMG_MAX_TILES;
  const DLColorFormat format = StateFormat(state);
  if (DLFormatBitsPerComponent(format) >= 8 || DLFormatIsAdditive(format)) {
    for (int32_t i = 0; i < installed; ++i) rs.tiles[i] = tiles[i];
    for (int32_t i = installed; i < count; ++i)
      if (release && tiles[i].data) release(tiles[i].data);
    rs.tileRelease = release;
  } else {
    // Subtractive 1-bit pages halftone with ink = 1, so thresholds are negated.
    rs.tileRelease = IMGFreeThresholdCopy;
    for (int32_t i = 0; i < count; ++i) {
      const IMGThresholdTile& t = tiles[i];
      if (i < installed && t.data && t.width > 0 && t.height > 0) {
        const size_t n = static_cast<size_t>(t.width) * static_cast<size_t>(t.height);
        auto* copy = static_cast<uint8_t*>(PMAlloc(state->memory, n, 8, PM_HERE));
        if (copy) {
          for (size_t k = 0; k < n; ++k) copy[k] = static_cast<uint8_t>(0u - t.data[k]);
          rs.tiles[i] = IMGThresholdTile{copy, t.width, t.height};
        }
      }
      if (release && t.data) release(t.data);
    }
  }
  int32_t gcd = 1;
  if (installed >= 3) {
    gcd = 0;
    for (int32_t i = 0; i < installed; ++i) {
      int32_t w = std::abs(rs.tiles[i].width);
      if (w == 0) continue;
      if (gcd == 0) {
        gcd = w;
        continue;
      }
      while (w != gcd) {
        if (w > gcd) w -= gcd;
        else gcd -= w;
      }
    }
    if (gcd == 0) gcd = 1;  // no tile with a width: converters still divide by it
  }
  rs.tileWidthGcd = gcd;
}
