// The planar contone RGB band renderer: three planes of light, red, green and
// blue, white being the empty colour. A grey plane of another raster (an
// image, a pattern tile) serves all three.
#include "core/render/dlr8.h"

namespace {

struct PlanesRGB {
  static constexpr bool kTracksErase = false;
  static constexpr bool kPacked = false;
  static constexpr int kTileKinds = 3;
  static constexpr DLPlaneKind kTileKind[3] = {DL_PLANE_R, DL_PLANE_G, DL_PLANE_B};
  // Green and blue take components 1 and 2; any other kind red.
  static int colourIndex(DLPlaneKind kind) { return kind == DL_PLANE_G ? 1 : kind == DL_PLANE_B ? 2 : 0; }
  static int screenIndex(DLPlaneKind, int32_t) { return -1; }
  static bool serves(DLPlaneKind plane, DLPlaneKind source) { return source == plane || source == DL_PLANE_GREY; }
};

struct RGB8 {
  using Pixels = DLRenderPixels8;
  using PlaneSet = PlanesRGB;
  using Polarity = DLRenderAdditive;
  static constexpr DLColorFormat kFormat = 0x221C7;
  static constexpr DLDeviceType kType = DL_DEVICE_RGB8;
  static constexpr int kColourBytes = 3;
  static DLRenderNames names() { return DL_RENDER_CONTONE_NAMES(RGB8); }
};

}  // namespace

DLDevice* DLRenderRGB8Create(PDIState* context, const DLRaster* raster, int32_t optionalMemory, PMContext* memory) {
  return DLRender8Create<RGB8>(context, raster, optionalMemory, memory);
}
