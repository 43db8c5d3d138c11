// Whole jobs through XPSProcessJob and the job test host: side sequences of
// copies, collation, duplex and N-up, the failure paths and their messages,
// the box checks and the band requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xps/xps_printticket.h"
#include "platform/heap.h"
#include "tests/core/xps/stubs/xps_stubs.h"
#include "tests/core/xps/xps_job_host.h"

namespace {

std::vector<uint8_t> Load(const std::string& name) {
  std::vector<uint8_t> data = XPSTestLoadFile(XPSTestJobFixture(name));
  // A missing fixture is reported here by name, and the test goes on with empty data.
  EXPECT_FALSE(data.empty()) << name;
  return data;
}

std::vector<int32_t> Copies(const XPSTestJobHost& host) {
  std::vector<int32_t> v;
  for (const XPSTestSide& s : host.sides) v.push_back(s.copies);
  return v;
}

// An empty copies list means that the copy counts are not compared; pagesPerSheet 0 runs without
// an N-up override.
struct SideCase {
  const char* name;
  const char* fixture;
  uint32_t jobCopies;
  uint32_t pagesPerSheet;
  const char* sides;
  std::vector<int32_t> copies;
};

class SideSequence : public testing::TestWithParam<SideCase> {};

TEST_P(SideSequence, SidesMatchTheTable) {
  const SideCase& c = GetParam();
  XPSTestJobRun run;
  run.host.jobCopies = c.jobCopies;
  run.host.nUpPagesPerSheet = c.pagesPerSheet;
  EXPECT_EQ(run.Run(Load(c.fixture)), 0) << run.Messages();
  EXPECT_EQ(run.host.SidesShort(), c.sides) << run.Messages();
  if (!c.copies.empty()) {
    EXPECT_EQ(Copies(run.host), c.copies);
  }
  // The package has to be closed before the count, so that any block still in use is a leak of the
  // job.
  run.package.Close();
  EXPECT_EQ(KeshHeapBlocksInUse(run.package.heap), 0u);
}

// Uncollated copies show up in two ways: the simplex job delivers 2 sides of 6 copies, the duplex
// job 12 sides of 1 copy. A pad side repeats the sequence number of its front, and an N-up side
// carries that of its last page, hence 4 and 6. Zero copies must still succeed, with no sides at
// all.
const SideCase kSideCases[] = {
    {"simplex", "simplex3.xps", 1, 0, "(1,p1,F) (2,p2,F) (3,p3,F)", {1, 1, 1}},
    {"job_collated_3", "jobcollated.xps", 3, 0, "(1,p1,F) (2,p2,F) (3,p1,F) (4,p2,F) (5,p1,F) (6,p2,F)", {}},
    {"uncollated_simplex", "uncollated_simplex.xps", 1, 0, "(1,p1,F) (2,p2,F)", {6, 6}},
    {"uncollated_duplex", "uncollated_duplex.xps", 1, 0,
     "(1,p1,F) (2,p1,B) (3,p1,F) (4,p1,B) (5,p1,F) (6,p2,B) (7,p1,F) (8,p2,B) (9,p2,F) (10,p2,B) (11,p2,F) (12,p2,B)",
     std::vector<int32_t>(12, 1)},
    {"duplex_n2_one_page", "duplex_n2_1page.xps", 1, 0, "(1,p1,F) (1,pad,B) (2,p1,F) (2,pad,B)", {}},
    {"duplex_n2_two_pages", "duplex_n2_2pages.xps", 1, 0, "(1,p1,F) (2,p2,B) (3,p1,F) (4,p2,B)", {}},
    {"duplex_odd", "duplex3.xps", 1, 0, "(1,p1,F) (2,p2,B) (3,p3,F) (3,pad,B)", {1, 1, 1, 1}},
    {"nup4_six_pages", "nup4.xps", 1, 4, "(4,p1+p2+p3+p4,F) (6,p5+p6,F)", {1, 1}},
    {"page_ranges", "ranges.xps", 1, 0, "(1,p2,F) (2,p3,F)", {}},
    {"collated_zero_copies", "copies0.xps", 1, 0, "", {}},
};

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Jobs, SideSequence, testing::ValuesIn(kSideCases),
                         [](const testing::TestParamInfo<SideCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// 4-up: every page set-up strokes its cell frame, so the first side shows four
// framed cells and the second, printed with two of its cells filled, two.
TEST(XPSJob, NUpSidesShowTheirCellFrames) {
  XPSTestJobRun run;
  run.host.nUpPagesPerSheet = 4;
  // Without kept rasters Inked() finds nothing and every cell would count as blank.
  run.host.keepRasters = true;

  if (const char* d = getenv("XPS_JOB_DUMP")) run.host.dumpPrefix = d;
  ASSERT_EQ(run.Run(Load("nup4.xps")), 0) << run.Messages();
  // Has to stop the test on a mismatch, because the loop below indexes both sides.
  ASSERT_EQ(run.host.sides.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const XPSTestSide& s = run.host.sides[i];
    const int32_t w = s.width, h = s.height;
    int cells = 0;
    // Multiplying before halving leaves no gap between the cells: a width of 101 splits into 0 to
    // 50 and 50 to 101.
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 2; ++col) cells += s.Inked(col * w / 2, row * h / 2, (col + 1) * w / 2, (row + 1) * h / 2);
    EXPECT_EQ(cells, i == 0 ? 4 : 2) << "side " << i + 1;
  }
}

}  // namespace
