// The render filter over the real page elements and colour glue: colour
// management's own requests travel through the colour-resource callback to
// the host's colour queries and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <fstream>
#include <set>
#include <sstream>

#include "core/ccm/rminfo.h"
#include "core/ccm/rmutil.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/run/xps_traverse.h"
#include "core/xps/xps_job.h"
#include "platform/diag.h"
#include "platform/heap.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "tests/filters/render/raster_harness.h"
#include "tests/needs.h"

namespace kesh::render {
namespace {

using test::Harness;
using test::Published;

constexpr char kProfilePath[] = "/usr/share/color/icc/sRGB.icc";

class RasterElements : public ::testing::Test {
 protected:
  void SetUp() override {
    KeshDiagSetSink([](void*, const char*) {}, nullptr);
    KeshSetTimeScale(0);
    KeshResetSleepCounters();
  }
};

std::string Slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A sink script: every offered kind gets a resource of its own (flagged), and
// each colour request of kinds 1-4 gets the profile, in memory or by name.
struct ColourAnswers {
  explicit ColourAnswers(const std::string& profile, bool byName)
      : bytes(profile), name(KeshWideFromUtf8(kProfilePath)), byName(byName) {}
  void Install(test::Sink* sink) {
    sink->onTypes = [this](XpsItemList* request, XpsItemList** out) {
      types.clear();
      const auto* codes = static_cast<const DWORD*>(request->items);
      for (DWORD i = 0; i < request->count; ++i)
        types.push_back(XpsObjectTypeItem{XpsHeaderFor<XpsObjectTypeItem>(), codes[i], 1});
      typeList = XpsItemList{XpsHeaderFor<XpsItemList>(), types.data(), DWORD(types.size())};
      *out = &typeList;
      return S_OK;
    };
    sink->onColorData = [this](XpsItemList* request, XpsItemList64** out) {
      items.clear();
      const auto* requests = static_cast<const XpsColorDataRequest*>(request->items);
      for (DWORD i = 0; i < request->count; ++i) {
        if (requests[i].kind > 4) continue;
        XpsColorDataItem item{XpsHeaderFor<XpsColorDataItem>(), requests[i].kind,
                              KeshGuid("{A1B2C3D4-0005-4E5F-8A9B-0C1D2E3F4052}"), nullptr, 0, nullptr};
        item.data = byName ? static_cast<const void*>(name.c_str()) : bytes.data();
        item.size = byName ? 0 : bytes.size();
        items.push_back(item);
      }
      dataList = XpsItemList64{XpsHeaderFor<XpsItemList64>(), items.data(), items.size()};
      if (badHeader) dataList.header.size += 1;
      *out = &dataList;
      return S_OK;
    };
  }
  std::string bytes;
  std::u16string name;
  bool byName;
  bool badHeader = false;
  std::vector<XpsObjectTypeItem> types;
  std::vector<XpsColorDataItem> items;
  XpsItemList typeList{};
  XpsItemList64 dataList{};
};

// A whole job on a 24-bit RGB page: colour management asks for the kinds it
// offers, then for their resources, and the page completes; whatever the host
// read from a file is freed again (the sanitizers watch).
TEST_F(RasterElements, ColourManagementRequestsReachTheOutputFilter) {
  KESH_NEED_TOOL(::kesh_test::PathExists(kProfilePath), kProfilePath);
  const std::string profile = Slurp(kProfilePath);
  for (bool byName : {false, true}) {
    SCOPED_TRACE(byName ? "by file name" : "in memory");
    Published p;
    p.code = 2;
    Harness h(test::ReadFile(test::Fixture("onepage.xps")), p);
    ColourAnswers answers(profile, byName);
    answers.Install(h.sink);
    ASSERT_EQ(h.Initialize(), S_OK);
    ASSERT_EQ(h.Start(), S_OK) << h.sink->Trace();
    ASSERT_FALSE(h.sink->typeRequests.empty());
    EXPECT_EQ(h.sink->typeRequests[0], (std::vector<DWORD>{1, 2, 3, 4}));
    ASSERT_FALSE(h.sink->dataRequests.empty());
    std::set<DWORD> kinds;
    for (const auto& list : h.sink->dataRequests)
      for (const XpsColorDataRequest& r : list) {
        kinds.insert(r.kind);
        EXPECT_EQ(r.components, 3);  // the 24-bit RGB target
      }
    EXPECT_EQ(kinds, (std::set<DWORD>{1, 2, 3, 4}));
    ASSERT_EQ(h.sink->pages.size(), 1u);
    EXPECT_NE(h.sink->Trace().find("PageEnd(00000000)"), std::string::npos) << h.sink->Trace();
  }
}

// The callback itself: colour management's operation 2 reaches query 6 with
// count x 232 bytes and comes back filled; operation 3 reaches query 7 and
// frees what the host read; a host answer of 44 reaches colour management as
// 12; a job whose colour answers fail never starts its page.
TEST_F(RasterElements, CallbackCarriesRequestsToTheColourQueries) {
  KESH_NEED_TOOL(::kesh_test::PathExists(kProfilePath), kProfilePath);
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  ColourAnswers answers(Slurp(kProfilePath), true);
  answers.Install(h.sink);
  XPSJob job;
  std::memset(static_cast<void*>(&job), 0, sizeof job);
  job.hostData = h.core;
  job.hostQuery = &CCoCoreFilterXpsRender::XPSHostQuery;
  RMResourceRequest r[2] = {};
  r[0].kind = 4;
  r[0].objectType = 1;
  r[0].code = 2;
  r[0].format = 0x267C7;
  r[1] = r[0];
  r[1].kind = 1;
  r[1].code = 43;
  RMRequestSet set{2, r};
  ASSERT_EQ(XPSColorResourceCallback(&job, &set, 2), 0);
  ASSERT_EQ(h.sink->dataRequests.size(), 1u);
  EXPECT_EQ(h.sink->dataRequests[0].size(), 2u);
  for (const RMResourceRequest& q : r) {
    EXPECT_EQ(q.source, RM_FROM_HOST);
    EXPECT_EQ(q.dataFlags, uint32_t(RM_DATA_OWNED));  // read from the named file
    EXPECT_EQ(q.size, int32_t(answers.bytes.size()));
    ASSERT_NE(q.data, nullptr);
    EXPECT_EQ(std::memcmp(q.data, answers.bytes.data(), answers.bytes.size()), 0);
  }
  ASSERT_EQ(XPSColorResourceCallback(&job, &set, 3), 0);
  EXPECT_EQ(r[0].data, nullptr);
  EXPECT_EQ(r[1].data, nullptr);
  // A wrong answer header: the host answers 44, colour management sees 12.
  answers.badHeader = true;
  RMResourceRequest again = {};
  again.kind = 4;
  again.objectType = 1;
  again.code = 2;
  again.format = 0x267C7;
  RMRequestSet one{1, &again};
  EXPECT_EQ(CCoCoreFilterXpsRender::XPSHostQuery(&job, XPS_QUERY_COLOR_RESOURCES, &one, 232), XPS_E_RMINFO);
  EXPECT_EQ(XPSColorResourceCallback(&job, &one, 2), RM_MISSING_DATA);
  EXPECT_EQ(again.data, nullptr);
  // The same answer in a whole job: the page is never started.
  Published p;
  p.code = 2;
  Harness failing(test::ReadFile(test::Fixture("onepage.xps")), p);
  ColourAnswers bad(answers.bytes, false);
  bad.badHeader = true;
  bad.Install(failing.sink);
  ASSERT_EQ(failing.Initialize(), S_OK);
  EXPECT_TRUE(FAILED(failing.Start()));
  EXPECT_FALSE(failing.sink->dataRequests.empty());
  EXPECT_TRUE(failing.sink->pages.empty()) << failing.sink->Trace();
}

// The private heap over a whole job: whatever the job allocates there is gone
// when the job ends. What stays is the core object's input stream, with at
// most the one read block the ZIP reader never consumed; it goes with the
// object. The same for one page and for five in two documents.
TEST_F(RasterElements, NothingOfTheJobOutlivesItInThePrivateHeap) {
  for (const char* fixture : {"onepage.xps", "twodocs.xps", "greysquare.xps"}) {
    SCOPED_TRACE(fixture);
    Published p;
    p.code = std::string(fixture) == "greysquare.xps" ? 64 : 2;  // transparent pages in RGB
    p.tagPlane = false;
    Harness h(test::ReadFile(test::Fixture(fixture)), p);
    ASSERT_EQ(h.Initialize(), S_OK);
    ASSERT_NE(h.core->heap_, nullptr);
    ASSERT_EQ(h.Start(), S_OK) << h.sink->Trace();
    EXPECT_GT(KeshHeapPeakBytes(h.core->heap_), SIZE_T(1) << 20);  // the pages were made there
    EXPECT_LE(KeshHeapBlocksInUse(h.core->heap_), 2u);
    constexpr SIZE_T kBlockHeaders = 2 * 32;  // the memory context's record before each block
    EXPECT_LE(KeshHeapBytesInUse(h.core->heap_), sizeof(HostReadBlock) + sizeof(HostInputStream) + kBlockHeaders);
  }
}

// Which square each announced page shows (0: none), from its 24-bit bands:
// page n has its square at FixedPage x = 100 n.
std::vector<int> PagesShown(const test::Sink& sink) {
  std::vector<int> shown;
  for (const test::SeenBand& b : sink.bands) {
    if (b.firstLine == 0) shown.push_back(0);
    for (DWORD y = 0; y < b.lineCount && !shown.empty() && shown.back() == 0; ++y)
      for (size_t x = 0; x + 3 <= size_t(b.stride); x += 3)
        if (b.data[size_t(y) * size_t(b.stride) + x + 1] < 128) {
          // The left edge in FixedPage units, at A4 width fitted from Letter.
          const double unit = double(x / 3 + 100) / (600.0 / 96.0) / (210000.0 / 215900.0);
          shown.back() = int(unit / 100 + 0.5);
          break;
        }
  }
  return shown;
}

// The job driver's copy and duplex cases through this host, with real pages:
// each announced page is recognised by its content, pad pages are blank and
// flagged, and the counts follow the copies of each side.
TEST_F(RasterElements, CopiesAndPadPagesWithRealPages) {
  struct Case {
    const char* fixture;
    std::vector<int> pages;  // the square of each announced page, 0 for a pad page
  } cases[] = {
      {"sides_simplex3.xps", {1, 2, 3}},
      {"sides_uncollated.xps", {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}},  // 2 document x 3 page copies
      {"sides_duplex3.xps", {1, 2, 3, 0}},                              // the last sheet gets a blank back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Published p;
    p.code = 2;
    p.tagPlane = false;
    Harness h(test::ReadFile(test::Fixture(c.fixture)), p);
    ASSERT_EQ(h.Initialize(), S_OK);
    ASSERT_EQ(h.Start(), S_OK) << h.sink->Trace();
    EXPECT_EQ(PagesShown(*h.sink), c.pages);
    ASSERT_EQ(h.sink->pages.size(), c.pages.size());
    for (size_t i = 0; i < c.pages.size(); ++i) EXPECT_EQ(h.sink->pages[i].padPage, c.pages[i] == 0 ? 1u : 0u) << i;
  }
}

// The job-copies branch of the page callback with real pages: with
// JobCollateAllDocuments Uncollated the rendering core runs the job once, and
// each page of a two-page document with three uncollated document copies is
// announced three times in a row, six announcements in all. (The job's copy
// count itself goes to the printer: the ticket's number never reaches the
// render filter, which finds 1.)
TEST_F(RasterElements, UncollatedJobCopiesRepeatEachPage) {
  Published p;
  p.code = 2;
  p.tagPlane = false;
  Harness h(test::ReadFile(test::Fixture("jobs_uncollated.xps")), p);
  ASSERT_EQ(h.Initialize(), S_OK);
  ASSERT_EQ(h.Start(), S_OK) << h.sink->Trace();
  EXPECT_EQ(PagesShown(*h.sink), (std::vector<int>{1, 1, 1, 2, 2, 2}));
  std::vector<DWORD> numbers;
  for (const test::SeenPage& page : h.sink->pages) numbers.push_back(page.pageNumber);
  EXPECT_EQ(numbers, (std::vector<DWORD>{1, 2, 3, 4, 5, 6}));
}

// The page's one 1-bit plane assembled from its bands: rows of 32-bit words,
// pixel 0 in the most significant bit.
struct Plane {
  explicit Plane(const test::Sink& sink) {
    for (const test::SeenBand& b : sink.bands) {
      stride = size_t(b.stride);
      rows.insert(rows.end(), b.data.begin(), b.data.begin() + ptrdiff_t(b.lineCount * b.stride));
    }
    height = stride ? int(rows.size() / stride) : 0;
    width = int(stride * 8);
  }
  bool Ink(int x, int y) const {
    uint32_t word;
    std::memcpy(&word, rows.data() + size_t(y) * stride + size_t(x / 32) * 4, 4);
    return (word >> (31 - x % 32)) & 1;
  }
  // The inked area shrunk by a margin: the inside of the one fill.
  void Inside(int margin, int* x0, int* y0, int* x1, int* y1) const {
    *x0 = width, *y0 = height, *x1 = -1, *y1 = -1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (Ink(x, y)) {
          *x0 = std::min(*x0, x), *x1 = std::max(*x1, x);
          *y0 = std::min(*y0, y), *y1 = std::max(*y1, y);
        }
    *x0 += margin, *y0 += margin, *x1 -= margin, *y1 -= margin;
  }
  std::vector<BYTE> rows;
  size_t stride = 0;
  int width = 0, height = 0;
};

// A flat mid-grey fill on a 1-bit K page. With a 16 x 16 threshold matrix
// answered for the screens, every pixel follows the threshold rule for the
// fill's level v: set exactly where v + t >= 256 (t the matrix byte at the
// pixel's place in the tile, 0 read as 1, the tile anchored at the device
// origin). The matrix holds every byte once, so the tile's ink count is v.
// Without an answer the built-in screen shows a pattern of its own.
TEST_F(RasterElements, AnsweredScreenReachesThePixels) {
  std::vector<BYTE> matrix(256);
  for (int i = 0; i < 256; ++i) matrix[size_t(i)] = BYTE((i * 97 + 31) % 256);  // a scrambled permutation
  const std::vector<BYTE> original = matrix;
  XpsScreenInfo cell{XpsHeaderFor<XpsScreenInfo>(), 16, 16, 1};
  std::vector<XpsObjectTypeItem> types;
  XpsItemList typeList{};
  std::vector<XpsColorDataItem> items;
  XpsItemList64 dataList{};
  std::vector<DWORD> offered;
  auto run = [&](bool answer, Plane** out) {
    Published p;
    p.code = 64;
    p.tagPlane = false;
    auto* h = new Harness(test::ReadFile(test::Fixture("greysquare.xps")), p);
    if (answer) {
      h->sink->onTypes = [&](XpsItemList* request, XpsItemList** o) {
        types.clear();
        const auto* codes = static_cast<const DWORD*>(request->items);
        for (DWORD i = 0; i < request->count; ++i) {
          offered.push_back(codes[i]);
          if (codes[i] == 5) types.push_back(XpsObjectTypeItem{XpsHeaderFor<XpsObjectTypeItem>(), 5, 1});
        }
        typeList = XpsItemList{XpsHeaderFor<XpsItemList>(), types.data(), DWORD(types.size())};
        *o = &typeList;
        return S_OK;
      };
      h->sink->onColorData = [&](XpsItemList* request, XpsItemList64** o) {
        items.clear();
        const auto* requests = static_cast<const XpsColorDataRequest*>(request->items);
        for (DWORD i = 0; i < request->count; ++i)
          if (requests[i].kind == 5)
            items.push_back(XpsColorDataItem{XpsHeaderFor<XpsColorDataItem>(), 5,
                                             KeshGuid("{A1B2C3D4-0005-4E5F-8A9B-0C1D2E3F4053}"), matrix.data(),
                                             matrix.size(), &cell});
        dataList = XpsItemList64{XpsHeaderFor<XpsItemList64>(), items.data(), items.size()};
        *o = &dataList;
        return S_OK;
      };
    }
    EXPECT_EQ(h->Initialize(), S_OK);
    EXPECT_EQ(h->Start(), S_OK) << h->sink->Trace();
    *out = new Plane(*h->sink);
    delete h;
  };
  Plane* screened = nullptr;
  Plane* builtIn = nullptr;
  run(true, &screened);
  run(false, &builtIn);
  std::unique_ptr<Plane> a(screened), b(builtIn);
  EXPECT_NE(std::find(offered.begin(), offered.end(), 5u), offered.end());
  ASSERT_GT(a->height, 0);
  int x0, y0, x1, y1;
  a->Inside(20, &x0, &y0, &x1, &y1);
  ASSERT_GT(x1 - x0, 64);
  ASSERT_GT(y1 - y0, 64);
  // The level from one whole tile.
  const int tx = (x0 + 15) / 16 * 16, ty = (y0 + 15) / 16 * 16;
  int v = 0;
  for (int y = ty; y < ty + 16; ++y)
    for (int x = tx; x < tx + 16; ++x) v += a->Ink(x, y);
  EXPECT_GT(v, 64);
  EXPECT_LT(v, 192);
  int wrong = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const int t = std::max(1, int(original[size_t((y % 16) * 16 + x % 16)]));
      wrong += a->Ink(x, y) != (v + t >= 256);
    }
  EXPECT_EQ(wrong, 0) << "level " << v;
  // The built-in screen: a mixed pattern of about the same ink, but not this one.
  int same = 0, ink = 0, total = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      same += a->Ink(x, y) == b->Ink(x, y);
      ink += b->Ink(x, y);
      ++total;
    }
  EXPECT_GT(ink, total / 4);
  EXPECT_LT(ink, total * 3 / 4);
  EXPECT_LT(same, total * 9 / 10);
}

// The tag plane of the default output path (code 1) comes from the object-type
// tag renderer: the grey square (a Path, object type 2) is tagged 3 ("Drawn")
// wherever it inked the band, and nothing outside it is tagged.
TEST_F(RasterElements, TagPlaneMarksTheDrawnSquare) {
  Published p;
  p.code = 1;
  Harness h(test::ReadFile(test::Fixture("greysquare.xps")), p);
  ASSERT_EQ(h.Initialize(), S_OK);
  ASSERT_EQ(h.Start(), S_OK) << h.sink->Trace();
  ASSERT_FALSE(h.sink->bands.empty());
  size_t tagged = 0, painted = 0;
  for (const test::SeenBand& b : h.sink->bands) {
    ASSERT_GT(b.tagStride, 0u);
    const size_t width = size_t(b.stride / 4);
    for (size_t y = 0; y < b.lineCount; ++y)
      for (size_t x = 0; x < width; ++x) {
        // Pixels are 32-bit words; white paper is all ones in its colour bytes.
        uint32_t px;
        std::memcpy(&px, b.data.data() + y * b.stride + x * 4, 4);
        const bool ink = (px & 0xFFFFFF) != 0xFFFFFF;
        uint32_t word;
        std::memcpy(&word, b.tag.data() + y * b.tagStride + (x / 16) * 4, 4);
        const int tag = int(word >> (30 - 2 * (x % 16))) & 3;
        ASSERT_EQ(tag, ink ? 3 : 0) << "pixel " << x << "," << b.firstLine + y;
        tagged += tag != 0;
        painted += ink;
      }
  }
  EXPECT_GT(tagged, 1000u);
  EXPECT_EQ(tagged, painted);
}

}  // namespace
}  // namespace kesh::render
