// The halftoned members at 4 bits beside the 2-bit and 1-bit ones on a
// 4960 x 128 band (the benchmarks of halftone_bench.h): fills with solid,
// halftoned and ramp colours, glyph masks, 8-bit images halftoned at 1:1, 2x
// and turned, pattern fills from a converted tile against per-span
// conversion, and a first DLSetPattern (render, convert, cache) against a
// cache hit.
#include "bench/render/halftone_bench.h"
#include "core/ccm/rmdata.h"

// No colour manager in this program: halftone objects hold no screens.
int32_t RMDataKindObjects(RMData*, int32_t, int32_t*, int32_t*, void*[]) { return 7; }

namespace {

using namespace bench_halftone;

const Member kMembers[] = {kK1, kK2, kK4, kCMYK1, kCMYK2, kCMYK4};
[[maybe_unused]] const bool kRegistered = registerAll(kMembers);

}  // namespace
