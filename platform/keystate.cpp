// The keyboard state: 256 keys, all up until a test holds one down.
#include "platform/keystate.h"

#include <atomic>

namespace {
std::atomic<bool> gDown[256];
}  // namespace

SHORT GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  return gDown[virtualKey].load(std::memory_order_relaxed) ? SHORT(-0x8000) : SHORT(0);
}

void KeshSetKeyState(int virtualKey, bool down) {
  if (virtualKey >= 0 && virtualKey <= 255) gDown[virtualKey].store(down, std::memory_order_relaxed);
}
