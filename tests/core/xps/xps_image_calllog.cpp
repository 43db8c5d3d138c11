/*
 * Wraps four image decoder entries so that a call runs the real decoder first and is then appended
 * to one list shared by the process. Nothing here empties that list, so a test that counts calls
 * must clear it beforehand.
 */
#include "tests/core/xps/xps_image_calllog.h"

#include "core/xps/image/xps_imagedecode.h"

std::vector<XPSImageDecoderCall>& XPSImageDecoderCalls() {
  static std::vector<XPSImageDecoderCall> calls;
  return calls;
}

std::string XPSImageDecoderCallNames() {
  std::string names;
  for (const XPSImageDecoderCall& c : XPSImageDecoderCalls()) names += (names.empty() ? "" : " ") + c.decoder;
  return names;
}

namespace {

int32_t Logged(const char* decoder, int32_t (*real)(XPSDecodedImage*), XPSDecodedImage* image) {
  const int32_t result = real(image);
  XPSImageDecoderCalls().push_back({decoder, image->imageName ? image->imageName : "", result});
  return result;
}

}  // namespace

// The entries' linker names (C++ linkage), as --wrap sees them.
#define KESH_WRAP_DECODER(symbol, name)                                             \
  extern "C" int32_t __real_##symbol(XPSDecodedImage* image);                       \
  extern "C" int32_t __wrap_##symbol(XPSDecodedImage* image) {                      \
    return Logged(name, __real_##symbol, image);                                    \
  }
// The symbol must match the mangled signature exactly, including the name length (18 for
// XPSImageTiffDecode), so renaming an entry means changing it here.
KESH_WRAP_DECODER(_Z18XPSImageTiffDecodeP15XPSDecodedImage, "tiff")
KESH_WRAP_DECODER(_Z17XPSImagePngDecodeP15XPSDecodedImage, "png")
KESH_WRAP_DECODER(_Z18XPSImageJpegDecodeP15XPSDecodedImage, "jpeg")
KESH_WRAP_DECODER(_Z17XPSImageWmpDecodeP15XPSDecodedImage, "wmp")
