// The decoder-call log: with it linked (kesh_link_image_call_log in CMake),
// every call of a decoder entry from another object file is recorded, in
// order, with its answer, through the linker's --wrap of the entries. Tests
// of the decoder choice read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XPSImageDecoderCall {
  std::string decoder;  // "wmp", "jpeg", "png" or "tiff"
  std::string image;    // the image part name the decoder was given
  int32_t result;
};

std::vector<XPSImageDecoderCall>& XPSImageDecoderCalls();
// The decoders called, as "wmp jpeg png tiff".
std::string XPSImageDecoderCallNames();
