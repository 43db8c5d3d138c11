// The rendering core's built-in colour data (ICC profiles and halftone
// threshold arrays), embedded by the build from the files in resources/ccm in
// the order of MANIFEST.md5: profiles 1 to 7, then the twelve threshold arrays.
#pragma once

#include <cstdint>

struct RMBuiltinBlob {
  const char* name;  // file name in resources/ccm
  const uint8_t* data;
  uint32_t size;
};

extern const RMBuiltinBlob kRMBuiltinData[];
extern const int kRMBuiltinDataCount;
