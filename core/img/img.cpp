#include "core/img/img.h"

#include <cstring>

int32_t IMGSetThresholds(PDIState* state, int32_t count, const PDIThresholdTile*,
                         void (*)(PDIState*, PDIThresholdTile*)) {
  if (!state || count >= 0) return 0;
  if (state->thresholdRelease) state->thresholdRelease(state, state->thresholdTiles);
  std::memset(state->thresholdTiles, 0, sizeof(state->thresholdTiles));
  state->thresholdRelease = nullptr;
  state->thresholdWidth = 0;
  return 0;
}
