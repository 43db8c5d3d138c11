#include <gtest/gtest.h>

#include <cstdio>

#include "tests/core/ccm/icctest.h"

TEST(ICCDebug, Fixtures) {
  for (const char* pkg : {"colord-data", "icc-profiles-free"}) {
    for (const std::string& f : PackageProfiles(pkg)) {
      CcmEnv env;
      Bytes b = ReadFile(f);
      {
        Built bt(env, b);
        printf("%-60s rc=%4d fwd=%d rev=%d\n", f.c_str(), bt.rc, bt.Distinct(0), bt.Distinct(4));
      }
      EXPECT_EQ(env.BlocksInUse(), 0u) << f;
    }
  }
}
