// Stand-ins for the dictionary scopes that FixedPage and Canvas open and close,
// until the resource dictionaries exist: every scope opens and closes.
#include <cstdint>

struct XPSParser;

int32_t XPSRMIncrementDictionaryStack(XPSParser*) { return 0; }
int32_t XPSRMDecrementDictionaryStack(XPSParser*) { return 0; }
