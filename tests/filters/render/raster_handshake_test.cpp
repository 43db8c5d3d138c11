// The property-bag handshake: polling budgets counted through Sleep, the feed
// direction, the printable margins and the raster info they give.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "core/xps/run/xps_traverse.h"
#include "core/xps/ticket/xps_printticket.h"
#include "platform/diag.h"
#include "platform/sync.h"
#include "tests/filters/render/raster_harness.h"

namespace kesh::render {
namespace {

using test::Harness;
using test::Published;

class Handshake : public ::testing::Test {
 protected:
  void SetUp() override {
    KeshDiagSetSink([](void*, const char*) {}, nullptr);
    KeshSetTimeScale(0);
    KeshResetSleepCounters();
  }
};

TEST_F(Handshake, PaperSizesPublishedAfterTheFifthWaitAreUsedAfterFiveWaits) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  h.bag->holdBack[XPSPropPaperSizeTable] = 5;
  h.pairs[2].longEdgeFeed = 1;  // id 10, A4
  KeshResetSleepCounters();
  h.core->ReadDriverProperties();
  EXPECT_EQ(KeshSleepThreadMs(), 5000u);
  EXPECT_EQ(h.bag->reads[XPSPropPaperSizeTable], 6);
  EXPECT_EQ(h.core->IsPaperSizeAvailable(210000, 297000), S_OK);
}

TEST_F(Handshake, BudgetsRunOutToDefaults) {
  Published p;
  p.tagPlane = false;
  p.paperSizes = false;
  p.outputFormat = false;
  Harness h("", p);
  ASSERT_EQ(h.Initialize(), S_OK);
  KeshResetSleepCounters();
  h.core->ReadDriverProperties();
  // The tag plane and the paper table share one budget of 1801 waits.
  EXPECT_EQ(KeshSleepThreadMs(), 1801u * 1000);
  EXPECT_EQ(h.bag->reads[XPSPropObjectTagPlane], 1802);
  EXPECT_EQ(h.bag->reads[XPSPropPaperSizeTable], 1);
  EXPECT_EQ(h.core->tagBits_, 0);
  EXPECT_EQ(h.core->IsPaperSizeAvailable(297000, 210000), E_FAIL);  // nothing is turned
  // The output format has a budget of its own; then the proposal's default.
  uint32_t format = 0;
  KeshResetSleepCounters();
  EXPECT_EQ(h.core->XPSHostQueryOutputFormat(&format), 0);
  EXPECT_EQ(KeshSleepThreadMs(), 1801u * 1000);
  EXPECT_EQ(format, 0u);
  EXPECT_EQ(h.core->rasterInfo_.colorFormatCode, 64u);
  // A budget spent is not spent again by the next page (the code written
  // back is taken away first).
  h.bag->DeleteProperty(XPSPropOutputColorFormat);
  KeshResetSleepCounters();
  format = 0xF21C7;
  EXPECT_EQ(h.core->XPSHostQueryOutputFormat(&format), 0);
  EXPECT_EQ(KeshSleepThreadMs(), 0u);
  EXPECT_EQ(format, 0x267C7u);
}

TEST_F(Handshake, TagPlaneFlagAndBandMode) {
  Published p;
  p.code = 1;  // the tag plane comes with code 1
  p.bandMode = kXpsBandModeWholePage;
  Harness h("", p);
  ASSERT_EQ(h.Initialize(), S_OK);
  h.core->ReadDriverProperties();
  EXPECT_EQ(h.core->tagBits_, 2);
  EXPECT_EQ(h.core->bandMode_, kXpsBandModeWholePage);
  EXPECT_EQ(KeshSleepThreadMs(), 0u);
}

struct FeedCase {
  const char* name;
  DWORD width, height;
  std::vector<XpsPaperAvailability> pairs;
  DWORD longEdgeAll;
  bool badRecord;
  HRESULT expected;  // S_OK: turned
};

TEST_F(Handshake, FeedDirection) {
  const FeedCase cases[] = {
      {"A4, pair (10, 1)", 210000, 297000, {{10, 1}}, 0, false, S_OK},
      {"A4, pair (10, 0)", 210000, 297000, {{10, 0}}, 0, false, S_FALSE},
      {"A4 landscape, no long-edge feed", 297000, 210000, {}, 0, false, S_OK},
      {"297 x 500, long-edge feed for all", 297000, 500000, {}, 1, false, S_FALSE},
      {"A4, long-edge feed for all", 210000, 297000, {}, 1, false, S_OK},
      {"215.9 x 330.2, row 50 decides", 215900, 330200, {{52, 1}, {50, 0}}, 0, false, S_FALSE},
      {"215.9 x 330.2, row 50 turned", 215900, 330200, {{52, 0}, {50, 1}}, 0, false, S_OK},
      {"wrong size", 210000, 297000, {{10, 1}}, 0, true, E_FAIL},
  };
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h("");
    ASSERT_EQ(h.Initialize(), S_OK);
    std::vector<XpsPaperAvailability> pairs = c.pairs;
    h.paperTable.pairs = pairs.data();
    h.paperTable.pairCount = pairs.size();
    h.paperTable.longEdgeFeedAll = c.longEdgeAll;
    if (c.badRecord) h.paperTable.header.size = 37;
    h.core->ReadDriverProperties();
    // The publisher's pairs may go away: the copy decides.
    for (auto& p : pairs) p = XpsPaperAvailability{0xFFFF, 0xFFFF};
    EXPECT_EQ(h.core->IsPaperSizeAvailable(c.width, c.height), c.expected);
  }
}

TEST_F(Handshake, RecordsOfTheWrongKindCountAsMissing) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  h.bag->SetU4(XPSPropPaperSizeTable, 5);  // a number, not a pointer
  h.core->ReadDriverProperties();
  EXPECT_EQ(h.core->IsPaperSizeAvailable(210000, 297000), E_FAIL);
  // More pairs than the paper table has rows: ignored.
  XpsPaperAvailability many[103] = {};
  h.paperTable.pairs = many;
  h.paperTable.pairCount = 103;
  h.bag->SetRecord(XPSPropPaperSizeTable, &h.paperTable);
  h.core->ReadDriverProperties();
  EXPECT_EQ(h.core->IsPaperSizeAvailable(210000, 297000), E_FAIL);
  // A null pointer counts as missing too.
  h.bag->SetRecord(XPSPropPaperSizeTable, nullptr);
  h.core->ReadDriverProperties();
  EXPECT_EQ(h.core->IsPaperSizeAvailable(210000, 297000), E_FAIL);
}

TEST_F(Handshake, A4MarginsAndRasterInfoAt600Dpi) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  h.core->ReadDriverProperties();
  XPSPrintTicketSettings s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  XPSPTMediaSize& m = s.page.media;
  m.id = PTO_ISOA4;
  m.width = 210000;
  m.height = 297000;
  ASSERT_EQ(h.core->ApplyPrintableMargins(&m, nullptr), S_OK);
  EXPECT_EQ(m.rotated, 0u);
  EXPECT_EQ(m.imageableWidth, 201534);
  EXPECT_EQ(m.imageableHeight, 288534);
  EXPECT_EQ(m.imageableX, 4233u);
  EXPECT_EQ(m.imageableY, 4233u);
  s.page.resolutionX = s.page.resolutionY = 600;
  uint32_t format = 0;
  ASSERT_EQ(h.core->XPSHostQueryOutputFormat(&format), 0);
  XPSJob job;
  std::memset(static_cast<void*>(&job), 0, sizeof job);
  job.ticketSettings = &s;
  XPSFinishedPage page;
  std::memset(static_cast<void*>(&page), 0, sizeof page);
  page.job = &job;
  page.widthPixels = 4760;
  page.heightPixels = 6815;
  page.bandRows = 64;
  ASSERT_EQ(h.core->PrepareBandBuffers(&page), S_OK);
  const XpsRasterInfo& ri = h.core->rasterInfo_;
  EXPECT_EQ(ri.pageWidth, 4960);
  EXPECT_EQ(ri.pageHeight, 7015);
  EXPECT_EQ(ri.leftMargin, 100u);
  EXPECT_EQ(ri.topMargin, 100u);
  EXPECT_EQ(ri.rightMargin, 100u);
  EXPECT_EQ(ri.bottomMargin, 100u);
  EXPECT_EQ(ri.xDpi, 600);
  EXPECT_EQ(ri.width, 4760u);
}

TEST_F(Handshake, MarginSetUpFallsBackAndTurns) {
  Harness h("");
  h.pairs[2].longEdgeFeed = 1;  // A4 fed long edge first
  ASSERT_EQ(h.Initialize(), S_OK);
  h.core->ReadDriverProperties();
  XPSPTMediaSize outer{};
  outer.id = PTO_ISOA4;
  outer.width = 210000;
  outer.height = 297000;
  ASSERT_EQ(h.core->ApplyPrintableMargins(&outer, nullptr), S_OK);
  EXPECT_EQ(outer.rotated, 1u);
  EXPECT_EQ(outer.width, 297000u);
  EXPECT_EQ(outer.imageableWidth, 297000 - 2 * 4233);
  // A block without a size takes the enclosing one's fields.
  XPSPTMediaSize inner{};
  ASSERT_EQ(h.core->ApplyPrintableMargins(&inner, &outer), S_OK);
  EXPECT_EQ(std::memcmp(&inner, &outer, sizeof inner), 0);
  // Without the margins property a block that names a size fails.
  h.bag->DeleteProperty(XPSPropPrintableMargins);
  XPSPTMediaSize named{};
  named.id = PTO_ISOA4;
  named.width = 210000;
  named.height = 297000;
  EXPECT_EQ(h.core->ApplyPrintableMargins(&named, nullptr), E_FAIL);
}


// Every poll of the handshake ends on the shutdown it was given, before its
// budget: one that came first costs no wait, one that comes during the poll
// ends it at the next wake-up. Counted in virtual time: the stopper is a
// registered thread that asks for the shutdown after five virtual seconds.
struct ShutdownPoll {
  const char* name;
  std::function<void(CCoCoreFilterXpsRender*)> poll;
};

TEST_F(Handshake, ShutdownEndsEveryPoll) {
  const ShutdownPoll polls[] = {
      {"tag plane and paper table", [](CCoCoreFilterXpsRender* c) { c->ReadDriverProperties(); }},
      {"output format",
       [](CCoCoreFilterXpsRender* c) {
         uint32_t format = 0;
         EXPECT_EQ(c->XPSHostQueryOutputFormat(&format), 0);
       }},
  };
  Published p;
  p.tagPlane = false;
  p.paperSizes = false;
  p.outputFormat = false;
  for (const ShutdownPoll& c : polls) {
    SCOPED_TRACE(c.name);
    {
      Harness h("", p);
      ASSERT_EQ(h.Initialize(), S_OK);
      h.core->ShutdownOperation();
      KeshResetSleepCounters();
      c.poll(h.core);
      EXPECT_EQ(KeshSleepThreadMs(), 0u);
    }
    {
      Harness h("", p);
      ASSERT_EQ(h.Initialize(), S_OK);
      ULONGLONG waited = 0, elapsed = 0;
      std::thread stopper;
      {
        KeshThreadRegistration self;
        std::promise<void> registered;
        stopper = std::thread([&] {
          KeshThreadRegistration reg;
          registered.set_value();
          Sleep(5000);
          h.core->ShutdownOperation();
        });
        registered.get_future().wait();  // so that virtual time waits for both threads
        KeshResetSleepCounters();
        const ULONGLONG start = KeshVirtualNowMs();
        c.poll(h.core);
        waited = KeshSleepThreadMs();
        elapsed = KeshVirtualNowMs() - start;
      }
      stopper.join();
      EXPECT_GE(waited, 5000u);
      EXPECT_LE(waited, 7000u);  // against 1801 waits without the shutdown
      EXPECT_LE(elapsed, 7000u);
    }
  }
}

}  // namespace
}  // namespace kesh::render
