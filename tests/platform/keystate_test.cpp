/*
 * Checks that a held key reads negative, and that released keys and codes -1 and 256 read 0.
 */
#include <gtest/gtest.h>

#include "platform/keystate.h"

TEST(KeyState, UpUntilHeld) {
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
  KeshSetKeyState(VK_SHIFT, true);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
  KeshSetKeyState(VK_SHIFT, false);
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
  EXPECT_EQ(GetKeyState(-1), 0);
  EXPECT_EQ(GetKeyState(256), 0);
}
