// A recording of synthetic pages replayed through the event-source double
// into keshoutput: the decoded job holds the recorded pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "filters/output/xps_wrapper.h"
#include "tests/tools/kmws/kmws_test_util.h"
#include "tests/filters/output/replay.h"

using namespace kmwstest;
using namespace keshoutput;

namespace {

// A Python script fills a temporary directory with a recording and its expected planes, then
// Replay feeds the recording through the run's event source under the settings put in the store.
// The output bytes go to a file, a decoder turns them back into images, and each expected plane is
// compared with its decoded one by size and pixels.
TEST(OutputReplay, RecordedPagesComeBackFromTheJob) {
  TempFile dir("recording");
  ASSERT_EQ(std::system(("python3 tests/filters/output/make_recording.py " + dir.path()).c_str()), 0);
  OutputRun run;
  FakeStore* s = run.store;
  s->colorType = 11;
  s->Int(kItemCopies, 1);
  s->Int(kItemYResolution, 600);
  s->Int(kItemXResolution, 600);
  s->Id(kItemPaperSize, 27);
  s->Id(kItemOrientation, 231);
  s->Id(kItemInputBin, 308);
  std::vector<HRESULT> results;
  bool replayed = false;
  run.Run([&](EventSource* e) { replayed = Replay(e, dir.path(), &results); });
  ASSERT_TRUE(replayed);
  ASSERT_GT(results.size(), 10u);
  for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);

  TempFile job("replayed");
  job.Write(run.out.All());
  const std::string images = dir.path() + "/decoded";
  std::string listing;
  ASSERT_EQ(RunDecoder("listing " + job.path() + " --images " + images, listing), 0) << listing;
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("expected-", 0) != 0) continue;
    Image want, got;
    ASSERT_TRUE(ReadImage(entry.path().string(), want));
    // expected-page<N>-<PLANE>.pgm
    const size_t dash = name.rfind('-'), dot = name.rfind('.');
    // The page number starts after the 13 characters of "expected-page": "expected-page2-K.pgm"
    // gives page 2, plane "K".
    ASSERT_TRUE(ReadPlane(images, std::stoi(name.substr(13, dash - 13)), name.substr(dash + 1, dot - dash - 1), got))
        << name << "\n" << listing;
    ASSERT_EQ(want.width, got.width) << name;
    ASSERT_EQ(want.height, got.height) << name;
    EXPECT_EQ(want.data, got.data) << name;
    ++compared;
  }
  // Without this count, a directory with no expected files would pass, as the loop would compare
  // nothing.
  EXPECT_EQ(compared, 4 + 1 + 1);
}

}  // namespace
