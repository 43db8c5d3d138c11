// libFuzzer entry: the ICC reader and transform builders on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tests/core/ccm/fuzz/icc_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IccFuzzOne(data, size);
  return 0;
}
