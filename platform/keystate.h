// The keyboard state the UI asks for (GetKeyState). Nothing here reads a
// keyboard: every key is up until a test holds it down.
#pragma once

#include "platform/wintypes.h"

constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;

// Negative (high bit set) while the key is held down, else 0.
SHORT GetKeyState(int virtualKey);

// ---- test control, not a Windows interface ----
// Holds a key down (or lets it go) for every thread of the process.
void KeshSetKeyState(int virtualKey, bool down);
