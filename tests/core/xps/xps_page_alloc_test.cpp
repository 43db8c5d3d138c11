// A whole job over a small generated page (stroked squares, round dots and
// caps) through the job test host with the real page elements, with each
// allocation failing in turn: every run ends with a result, without a crash,
// and leaves no block of the package heap behind
// (LeakSanitizer checks what does not come from that heap). The first run
// that gets all its memory draws the same sides as an unhindered one.
#include <gtest/gtest.h>

#include "platform/heap.h"
#include "tests/core/xps/xps_job_host.h"

namespace {

struct Outcome {
  int32_t result;
  std::string sides;
};

Outcome RunFailingAfter(const std::vector<uint8_t>& data, long n, bool* leaked) {
  XPSTestJobRun run;
  EXPECT_EQ(run.package.OpenMemory(data.data(), data.size()), 0);
  const SIZE_T baseline = KeshHeapBlocksInUse(run.package.heap);
  XPSPartDirectory* dir = run.package.dir;
  run.package.dir = nullptr;
  KeshHeapFailAfter(run.package.heap, n);
  const int32_t r = XPSProcessJob(&run.package.ctx, &run.host, XPSTestJobQuery, XPSTestJobPageReady, run.package.log,
                                  &run.actions, dir);
  KeshHeapFailAfter(run.package.heap, -1);
  *leaked = KeshHeapBlocksInUse(run.package.heap) > baseline;
  return Outcome{r, run.host.SidesShort()};
}

TEST(XPSPageAllocation, EachFailingAllocationOfAWholePageEndsCleanly) {
  const std::vector<uint8_t> data = XPSTestLoadFile(XPS_GENERATED_PAGES "/points.xps");
  ASSERT_FALSE(data.empty());
  bool leaked = false;
  const Outcome clean = RunFailingAfter(data, -1, &leaked);
  ASSERT_EQ(clean.result, 0);
  ASSERT_FALSE(leaked);
  long n = 0;
  for (; n < 20000; ++n) {
    const Outcome o = RunFailingAfter(data, n, &leaked);
    ASSERT_FALSE(leaked) << "after failing allocation " << n;
    if (o.result == 0) {
      EXPECT_EQ(o.sides, clean.sides) << n;
      break;
    }
  }
  EXPECT_GT(n, 50);
  printf("the page ran through after %ld failing allocations\n", n);
  EXPECT_LT(n, 20000);
}

}  // namespace
