// The row driver of a general-path image: by sample mode, samples per pixel
// and the layout of the image's format.
#include "core/img/img.h"

namespace {

// Component count, plus 8 when subtractive, plus 16 when interleaved:
// 3 planar RGB, 11 planar CMY, 12 planar CMYK, 19 interleaved RGB, 28 interleaved CMYK.
int32_t FormatClass(DLColorFormat f) {
  return DLFormatComponents(f) + (DLFormatIsAdditive(f) ? 0 : 8) + (DLFormatIsInterleaved(f) ? 16 : 0);
}

// Samples per pixel each colour member can read: the 8-bit colour members
// always read samples 0-2; the dithering one halftones at most five planes.
bool Within(int32_t n, int32_t lo, int32_t hi) { return n >= lo && n <= hi; }

}  // namespace

IMGRowDriver IMGSelectRowDriver(const IMGImageDesc* image) {
  if (!image) return nullptr;
  const uint32_t mode = image->sampleMode;
  if (mode == 4) return IMG88TRenderRows;
  const int32_t samples = image->channels + static_cast<int32_t>(image->extraChannels);
  const DLColorFormat format = image->format;
  const bool oneBit = DLFormatBitsPerComponent(format) == 1;
  if (samples == 1) {
    if (mode == 1) return IMG1K1RenderRows;
    if (mode == 2) return IMGBitScaleRenderRows;
    if (mode == 3) return oneBit ? IMG8K1RenderRows : IMG8K8RenderRows;
    return IMG8K8RenderRows;
  }
  const int32_t cls = FormatClass(format);
  if (cls == 3 || cls == 11 || cls == 12) {
    if (mode == 1) return IMG1K1RenderRows;
    if (mode == 3) {
      if (oneBit) return Within(samples, 3, 5) ? IMG8C1PRenderRows : nullptr;
      return Within(samples, 3, 8) ? IMG8C8PRenderRows : nullptr;
    }
    return nullptr;
  }
  if (cls == 19 || cls == 28) return Within(samples, 3, 8) ? IMG8C8IRenderRows : nullptr;
  return nullptr;
}
