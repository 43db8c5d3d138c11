// The halftoned members at 2 bits beside the 1-bit ones on a 4960 x 128 band
// (the benchmarks of halftone_bench.h).
#include "bench/render/halftone_bench.h"
#include "core/ccm/rmdata.h"

// No colour manager in this program: halftone objects hold no screens.
int32_t RMDataKindObjects(RMData*, int32_t, int32_t*, int32_t*, void*[]) { return 7; }

namespace {

using namespace bench_halftone;

const Member kMembers[] = {kK1, kK2, kCMYK1, kCMYK2};
[[maybe_unused]] const bool kRegistered = registerAll(kMembers);

}  // namespace
