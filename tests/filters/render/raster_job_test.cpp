// The job driver: whole jobs through the rendering core with the page-element
// stand-ins, and the band loop over a page device whose rows are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "core/xps/run/xps_traverse.h"
#include "core/xps/ticket/xps_printticket.h"
#include "core/xps/ticket/xps_ptkeywords.h"
#include "platform/diag.h"
#include "platform/spooler.h"
#include "platform/sync.h"
#include "tests/filters/render/raster_harness.h"

namespace kesh::render {
namespace {

using test::Harness;
using test::Published;

class RenderJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page devices' statistics and the filter's traces stay out of the output.
    KeshDiagSetSink([](void*, const char*) {}, nullptr);
    // The waits these tests check come from the sleep counters and the virtual clock, not from
    // real time.
    KeshSetTimeScale(0);
    // Sleeps counted during an earlier test would otherwise be added to this one's.
    KeshResetSleepCounters();
  }
};

// Runs of bands shown once: "Band*".
std::string Collapse(const std::vector<std::string>& log) {
  std::string s;
  for (size_t i = 0; i < log.size(); ++i) {
    // Only the first band of a run gets through, so "PageStart(1) Band Band PageEnd(00000000)"
    // becomes "PageStart(1) Band* PageEnd(00000000)" and the expected text does not depend on the
    // number of bands.
    if (log[i] == "Band" && i > 0 && log[i - 1] == "Band") continue;
    if (!s.empty()) s += ' ';
    s += log[i] == "Band" ? "Band*" : log[i];
  }
  return s;
}

// Removes each word that begins with the given one. It splits at single spaces and so relies on
// log words that contain none.
std::string Strip(const std::string& trace, const std::string& word) {
  std::string out;
  size_t pos = 0;
  while (pos < trace.size()) {
    size_t end = trace.find(' ', pos);
    if (end == std::string::npos) end = trace.size();
    std::string w = trace.substr(pos, end - pos);
    // Searching backwards from position 0 can match only at the very start of the word.
    if (w.rfind(word, 0) != 0) out += (out.empty() ? "" : " ") + w;
    pos = end + 1;
  }
  return out;
}

// Fixes the nesting of the events: page numbers start again at 1 in the second document, while
// both documents carry the one spooler job name.
TEST_F(RenderJob, EventTraceOfTwoDocuments) {
  Harness h(test::ReadFile(test::Fixture("twodocs.xps")), Published{}, u"Quarterly report");
  ASSERT_EQ(h.Initialize(), S_OK);
  ASSERT_EQ(h.Start(), S_OK);
  const std::string page = "PageStart(1) Band* PageEnd(00000000)";
  auto pages = [&](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += " PageStart(" + std::to_string(i) + ") Band* PageEnd(00000000)";
    return s;
  };
  // The object-type questions are taken out first, so this comparison leaves open where and how
  // often the core asks them.
  EXPECT_EQ(Strip(Collapse(h.sink->log), "ObjectTypes"),
            "JobStart DocumentStart(1)" + pages(3) + " DocumentEnd(00000000) DocumentStart(2)" + pages(2) +
                " DocumentEnd(00000000) JobEnd(00000000)");
  EXPECT_EQ(h.sink->documents, (std::vector<std::string>{"1 Kesh Test|Quarterly report", "2 Kesh Test|Quarterly report"}));
  EXPECT_TRUE(h.sink->headersOk);
  ASSERT_FALSE(h.sink->pages.empty());
  const XpsRasterInfo& ri = h.sink->pages[0].raster;
  // Code 64 is the default of Published. It gives one plane of one bit per pixel and, with the tag
  // plane published as false, no tag bits.
  EXPECT_EQ(ri.colorFormatCode, 64u);
  EXPECT_EQ(ri.bitsPerPixel, 1);
  EXPECT_EQ(ri.planes, 1);
  EXPECT_EQ(ri.tagBitsPerPixel, 0);
  EXPECT_EQ(ri.reserved1, 0);
  EXPECT_EQ(ri.reserved2, 0);
  // A successful run ends with a single FilterFinished and no shutdown request.
  EXPECT_EQ(h.control->finished, 1);
  EXPECT_TRUE(h.control->shutdowns.empty());
  EXPECT_EQ(KeshSleepThreadMs(), 0u);  // everything was published: no waits
  // The core object is no longer published.
  VARIANT v;
  VariantInit(&v);
  EXPECT_TRUE(FAILED(h.bag->GetProperty(XPSPropRenderCore, &v)));
}

TEST_F(RenderJob, EmptySpoolerNameGivesNull) {
  Harness h(test::ReadFile(test::Fixture("onepage.xps")), Published{}, u"");
  ASSERT_EQ(h.Initialize(), S_OK);
  ASSERT_EQ(h.Start(), S_OK);
  ASSERT_EQ(h.sink->documents.size(), 1u);
  EXPECT_EQ(h.sink->documents[0], "1 Kesh Test|(null)");
}

TEST_F(RenderJob, UncollatedCopiesAnnounceEachPageThreeTimes) {
  Harness h(test::ReadFile(test::Fixture("uncollated3.xps")));
  ASSERT_EQ(h.Initialize(), S_OK);
  ASSERT_EQ(h.Start(), S_OK);
  std::vector<DWORD> numbers;
  for (const auto& p : h.sink->pages) numbers.push_back(p.pageNumber);
  // Numbering runs on through the copies: the six announcements carry 1 to 6, and no number comes
  // twice.
  EXPECT_EQ(numbers, (std::vector<DWORD>{1, 2, 3, 4, 5, 6}));
}

TEST_F(RenderJob, NullManagerControlFailsWithoutCalls) {
  Harness h(test::ReadFile(test::Fixture("onepage.xps")));
  IInterFilterCommunicator* comm = nullptr;
  KeshCreateCommunicator(nullptr, nullptr, &comm);
  EXPECT_EQ(h.core->InitializeFilter(comm, h.bag, nullptr), E_POINTER);
  EXPECT_EQ(h.core->InitializeFilter(nullptr, h.bag, h.control), E_POINTER);
  // Both records stem from the second call. The first had no control to report to and could only
  // return its error.
  EXPECT_EQ(h.control->finished, 1);
  EXPECT_EQ(h.control->shutdowns, (std::vector<HRESULT>{E_POINTER}));
  KeshRelease(comm);
}

// Shut down from inside the second page's first band: nothing follows.
TEST_F(RenderJob, ShutdownFromABandEndsAllEvents) {
  Harness h(test::ReadFile(test::Fixture("threepages.xps")));
  ASSERT_EQ(h.Initialize(), S_OK);
  size_t at = 0;
  h.sink->onBand = [&](const XpsBandInfo&) {
    // The page is recorded before its bands, so a size of 2 means that this band belongs to the
    // second page. The test on at keeps the shutdown to one call.
    if (h.sink->pages.size() == 2 && at == 0) {
      h.core->ShutdownOperation();
      // This band is already in the log, so any later event, even a PageEnd or JobEnd, would make
      // the log longer than this.
      at = h.sink->log.size();
    }
  };
  const HRESULT hr = h.Start();
  EXPECT_TRUE(FAILED(hr));
  ASSERT_GT(at, 0u);
  EXPECT_EQ(h.sink->log.size(), at) << h.sink->Trace();
  EXPECT_EQ(h.control->shutdowns.size(), 1u);
  EXPECT_EQ(h.control->finished, 1);
}

// One script of spooler answers with the outcome it must lead to. waits counts polls, each worth
// 1000 ms on the sleep counter.
struct StatusCase {
  const char* name;
  std::vector<KeshJobStatusStep> steps;
  int outerWaiters;
  bool ok;
  ULONGLONG waits;
};

TEST_F(RenderJob, JobStatusScripts) {
  // Three paused answers cost three polls, 3000 ms, before the printing answer lets the page go
  // on. Deleting wins over paused when both bits are set, so the second script ends after one
  // poll, while a restart or a spooler error ends the page without waiting.
  const DWORD printing = JOB_STATUS_PRINTING, paused = JOB_STATUS_PAUSED;
  // The first read is the document name's.
  const StatusCase cases[] = {
      {"paused 3 polls", {{printing, 0}, {paused, 0}, {paused, 0}, {paused, 0}, {printing, 0}}, 0, true, 3},
      {"paused then deleted", {{printing, 0}, {paused, 0}, {paused | JOB_STATUS_DELETING, 0}}, 0, false, 1},
      {"restart", {{printing, 0}, {JOB_STATUS_RESTART, 0}}, 0, false, 0},
      {"rpc", {{printing, 0}, {0, 1722}}, 0, false, 0},
      {"two outer objects waiting", {{printing, 0}}, 2, false, 0},
      {"one outer object waiting", {{printing, 0}}, 1, true, 0},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(test::ReadFile(test::Fixture("onepage.xps")));
    KeshSpoolerSetJobScript(u"Kesh Test", Harness::kJobId, c.steps);
    ASSERT_EQ(h.Initialize(), S_OK);
    // This count lives outside the harness, so it is taken back after the run or it would carry
    // over into the next case. Two waiters make the page fail, one does not.
    for (int i = 0; i < c.outerWaiters; ++i) RenderSlotWaiterAdd(+1);
    // Reset after Initialize, so that only sleeps during Start are counted.
    KeshResetSleepCounters();
    const HRESULT hr = h.Start();
    for (int i = 0; i < c.outerWaiters; ++i) RenderSlotWaiterAdd(-1);
    // The counter belongs to the calling thread, which works because the polls happen inside Start
    // on this thread.
    EXPECT_EQ(KeshSleepThreadMs(), c.waits * 1000);
    const std::string trace = h.sink->Trace();
    if (c.ok) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_NE(trace.find("PageEnd(00000000)"), std::string::npos) << trace;
    } else {
      // The page still gets its end event here, with E_FAIL, unlike after a shutdown, where no
      // event follows.
      EXPECT_NE(trace.find("PageEnd(80004005)"), std::string::npos) << trace;
    }
  }
}

TEST_F(RenderJob, ShutdownWhilePausedEndsTheWait) {
  Harness h(test::ReadFile(test::Fixture("onepage.xps")));
  // The script ends on paused, and the test counts on that answer repeating, since the wait has to
  // last until the shutdown.
  KeshSpoolerSetJobScript(u"Kesh Test", Harness::kJobId, {{JOB_STATUS_PRINTING, 0}, {JOB_STATUS_PAUSED, 0}});
  ASSERT_EQ(h.Initialize(), S_OK);
  std::atomic<bool> done{false};
  // Spins until the sleeps add up to 50 seconds and then shuts the core down from outside. It
  // reads the total over all threads because the polling happens on the other one. The done flag
  // releases the loop if Start returns early, so that the join cannot hang.
  std::thread stopper([&] {
    while (!done && KeshSleepTotalMs() < 50000) std::this_thread::yield();
    h.core->ShutdownOperation();
  });
  const HRESULT hr = h.Start();
  done = true;
  stopper.join();
  EXPECT_TRUE(FAILED(hr));
  EXPECT_GE(KeshSleepTotalMs(), 50000u);
}

// A paused job's poll ends at the next wake-up after the shutdown, counted in
// virtual time: a registered stopper asks for it after five virtual seconds.
TEST_F(RenderJob, ShutdownWhilePausedEndsAtOnce) {
  Harness h(test::ReadFile(test::Fixture("onepage.xps")));
  KeshSpoolerSetJobScript(u"Kesh Test", Harness::kJobId, {{JOB_STATUS_PRINTING, 0}, {JOB_STATUS_PAUSED, 0}});
  ASSERT_EQ(h.Initialize(), S_OK);
  HRESULT hr = S_OK;
  ULONGLONG elapsed = 0;
  std::thread stopper;
  {
    // The registration lasts only for this block, so this thread is no longer registered when it
    // blocks in the join below.
    KeshThreadRegistration self;
    std::promise<void> registered;
    stopper = std::thread([&] {
      KeshThreadRegistration reg;
      registered.set_value();
      // This sleep and the core's polls run on the same virtual clock, which fixes their order
      // without real delays.
      Sleep(5000);
      h.core->ShutdownOperation();
    });
    registered.get_future().wait();  // so that virtual time waits for both threads
    const ULONGLONG start = KeshVirtualNowMs();
    hr = h.Start();
    elapsed = KeshVirtualNowMs() - start;
  }
  stopper.join();
  EXPECT_TRUE(FAILED(hr));
  // The shutdown comes at 5000 ms, so an earlier end would mean the pause was not honoured. The
  // upper bound leaves 2000 ms for the poll to notice it.
  EXPECT_GE(elapsed, 5000u);
  EXPECT_LE(elapsed, 7000u);
}

// ---------------------------------------------------------------- band loop over a known device

// Row y, byte k of plane kind p: a value from all three.
BYTE Expected(int kind, int y, size_t k) { return BYTE(kind * 31 + y * 7 + int(k) * 3); }

// Fills the plane from page coordinates: r->y is added to the row within the band, so the first
// row of a band that starts at 32 holds the values of page row 32. Bands can therefore be joined
// and checked as one page. Values wrap at 256: kind 0, row 40, byte 10 gives 280 + 30 = 310,
// stored as 54.
DLStatus KnownRows(DLDevice*, DLRaster* r) {
  DLRasterPlane& p = r->planes[0];
  auto* out = static_cast<BYTE*>(p.data);
  for (int row = 0; row < p.height; ++row)
    for (int k = 0; k < p.rowBytes; ++k) {
      const size_t at = size_t(row) * size_t(p.rowBytes) + size_t(k);
      // Bytes past the plane's stated size are left out, whatever height and row length multiply
      // to.
      if (at < size_t(p.size)) out[at] = Expected(p.kind, r->y + row, size_t(k));
    }
  return DL_OK;
}

// Fills four-byte pixels with 00 00 FF and a fourth byte of 5A, a value that would stand out if it
// were carried into three-byte output. The loop bound leaves an incomplete last pixel alone.
DLStatus RedRows(DLDevice*, DLRaster* r) {
  DLRasterPlane& p = r->planes[0];
  auto* out = static_cast<BYTE*>(p.data);
  for (int32_t i = 0; i + 3 < p.size; i += 4) {
    out[i] = 0x00;
    out[i + 1] = 0x00;
    out[i + 2] = 0xFF;
    out[i + 3] = 0x5A;
  }
  return DL_OK;
}

// A finished page with no package behind it. All is zeroed except what is set here, and
// DLGetRaster is the one device operation supplied.
struct KnownPage {
  explicit KnownPage(Harness& h, DLStatus (*rows)(DLDevice*, DLRaster*) = KnownRows, int width = 100,
                     int height = 100) {
    std::memset(static_cast<void*>(&device), 0, sizeof device);
    device.operations.DLGetRaster = rows;
    std::memset(static_cast<void*>(&job), 0, sizeof job);
    // The page callback is static and receives only the page, so the way back to the core leads
    // through this pointer.
    job.hostData = h.core;
    std::memset(static_cast<void*>(&page), 0, sizeof page);
    // page points at members of the same object, so a KnownPage must not be copied or moved.
    page.job = &job;
    page.device = &device;
    page.widthPixels = width;
    page.heightPixels = height;
    // The default height of 100 rows thus splits into bands of 32, 32, 32 and 4.
    page.bandRows = 32;
  }
  DLDevice device;
  XPSJob job;
  XPSFinishedPage page;
};

// Replaces the code that the harness published and then asks the core for its output format, which
// makes it take up the new one. The property has to be set before the question.
void UseCode(Harness& h, DWORD code, uint32_t proposal) {
  h.bag->SetU4(XPSPropOutputColorFormat, code);
  uint32_t format = proposal;
  ASSERT_EQ(h.core->XPSHostQueryOutputFormat(&format), 0);
}

// stride is the length of one plane's row, a multiple of four bytes. At 100 pixels, code 64 with
// one bit each needs 13 bytes and gets 16, and code 1 with four bytes each needs exactly 400.
struct BandCase {
  DWORD code;
  uint32_t proposal;
  size_t stride;
  int planes;
};

TEST_F(RenderJob, BandLoopInBothModesAssemblesThePlanes) {
  const BandCase cases[] = {{64, 0, 16, 1}, {24, 0xF21C7, 16, 4}, {1, 0xF21C7, 400, 1}, {23, 0xF21C7, 28, 4}};
  for (const BandCase& c : cases) {
    for (DWORD mode : {kXpsBandModeBanded, kXpsBandModeWholePage}) {
      SCOPED_TRACE("code " + std::to_string(c.code) + " mode " + std::to_string(mode));
      Harness h("");
      ASSERT_EQ(h.Initialize(), S_OK);
      UseCode(h, c.code, c.proposal);
      // Set on the core itself after Initialize, in place of the mode that the bag published.
      h.core->bandMode_ = mode;
      // Two tag bits for each of 100 pixels take 25 bytes, which is rounded up to the tag stride
      // of 28 used below.
      h.core->tagBits_ = 2;
      KnownPage k(h);
      ASSERT_EQ(h.core->RenderPage(&k.page), 0);
      ASSERT_EQ(h.core->RenderPage(&k.page), 0);
      EXPECT_EQ(h.core->bandAllocations_, 1u);  // equal pages share the buffers
      const auto& bands = h.sink->bands;
      std::vector<BYTE> planes[4], tag;
      for (auto& p : planes) p.assign(c.stride * 100, 0);
      tag.assign(28 * 100, 0);
      const size_t perPage = mode == kXpsBandModeBanded ? 4 : 1;
      // Both renderings are counted here, but the loop below examines only the bands of the first.
      ASSERT_EQ(bands.size(), 2 * perPage);
      for (size_t b = 0; b < perPage; ++b) {
        const test::SeenBand& band = bands[b];
        EXPECT_EQ(band.stride, c.stride);
        EXPECT_EQ(band.tagStride, 28u);
        if (mode == kXpsBandModeBanded) {
          EXPECT_EQ(band.firstLine, 32 * b);
          EXPECT_EQ(band.lineCount, b < 3 ? 32u : 4u);
          // For code 24 this is 4 x 16 x 32 = 2048 bytes for a full band and 4 x 16 x 4 = 256 for
          // the last.
          EXPECT_EQ(band.byteCount, c.planes * c.stride * band.lineCount);
        } else {
          EXPECT_EQ(band.firstLine, 0u);
          EXPECT_EQ(band.lineCount, 100u);
          EXPECT_EQ(band.byteCount, c.planes * c.stride * 100);
        }
        // Plane i of the band lies at i x lines x stride.
        for (int i = 0; i < c.planes; ++i)
          std::memcpy(planes[i].data() + band.firstLine * c.stride, band.data.data() + i * band.lineCount * c.stride,
                      band.lineCount * c.stride);
        const size_t tagRows = mode == kXpsBandModeBanded ? band.lineCount : 100;
        std::memcpy(tag.data() + band.firstLine * 28, band.tag.data(), tagRows * 28);
      }
      // planeKinds tells which kind of device plane belongs at each position, and the kind is part
      // of every expected value, so swapped planes fail as surely as damaged rows.
      const XpsOutputFormat* f = XpsFindOutputFormat(c.code);
      for (int i = 0; i < c.planes; ++i)
        for (int y = 0; y < 100; ++y)
          for (size_t x = 0; x < c.stride; ++x)
            ASSERT_EQ(planes[i][y * c.stride + x], Expected(f->planeKinds[i], y, x)) << i << " " << y << " " << x;
      for (int y = 0; y < 100; ++y)
        for (size_t x = 0; x < 28; ++x) ASSERT_EQ(tag[y * 28 + x], Expected(DL_PLANE_TAG, y, x));
    }
  }
}

// Both codes cut four-byte device pixels down to three. From 00 00 FF 5A, code 2 keeps 00 00 FF
// and code 12 gives FF 00 00.
TEST_F(RenderJob, SqueezeKeepsOrReversesTheFirstThreeBytes) {
  struct Case {
    DWORD code;
    BYTE first, third;
  };
  for (Case c : {Case{2, 0x00, 0xFF}, Case{12, 0xFF, 0x00}}) {
    Harness h("");
    ASSERT_EQ(h.Initialize(), S_OK);
    UseCode(h, c.code, 0xF21C7);
    KnownPage k(h, RedRows);
    ASSERT_EQ(h.core->RenderPage(&k.page), 0);
    ASSERT_FALSE(h.sink->bands.empty());
    const test::SeenBand& b = h.sink->bands[0];
    EXPECT_EQ(b.stride, 300u);
    EXPECT_EQ(b.byteCount, 300u * 32);
    // A row of 100 pixels fills its stride of 300 exactly, so steps of three stay on pixel starts
    // across row ends.
    for (size_t i = 0; i < b.data.size(); i += 3) {
      ASSERT_EQ(b.data[i], c.first);
      ASSERT_EQ(b.data[i + 1], 0x00);
      ASSERT_EQ(b.data[i + 2], c.third);
    }
    EXPECT_EQ(h.sink->pages[0].raster.bitsPerPixel, 24);
  }
  // Code 2 is code 1 less every fourth byte.
  std::vector<BYTE> full, packed;
  for (DWORD code : {1u, 2u}) {
    Harness h("");
    ASSERT_EQ(h.Initialize(), S_OK);
    UseCode(h, code, 0xF21C7);
    KnownPage k(h);
    ASSERT_EQ(h.core->RenderPage(&k.page), 0);
    (code == 1 ? full : packed) = h.sink->bands[1].data;
  }
  // Band 1 has 32 rows, so full holds 12800 bytes and packed 9600, and both products come to
  // 38400.
  ASSERT_EQ(packed.size() * 4, full.size() * 3);
  for (size_t i = 0, j = 0; i < full.size(); ++i)
    if (i % 4 != 3) {
      // j moves on only for bytes that are kept, so full[4], the start of the second pixel, is
      // compared with packed[3].
      ASSERT_EQ(packed[j++], full[i]) << i;
    }
}

TEST_F(RenderJob, OversizedPageEndsWithNineAndNoBand) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  UseCode(h, 1, 0xF21C7);
  // At four bytes per pixel a row takes 2,400,000 bytes, and the 1000 band rows set next would
  // take 2,400,000,000, more than a signed 32-bit size can hold.
  KnownPage k(h, KnownRows, 600000, 100);
  k.page.bandRows = 1000;
  EXPECT_EQ(h.core->RenderPage(&k.page), XPS_ABANDON_PAGE);
  EXPECT_TRUE(h.sink->bands.empty());
  // The page is given up before it is announced, so the sink sees no start that would need an end.
  EXPECT_EQ(h.sink->Trace().find("PageStart"), std::string::npos);
}

TEST_F(RenderJob, PadPagesAreSkippedWhenAsked) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  UseCode(h, 64, 0);
  KnownPage k(h);
  k.page.padPage = 1;
  h.core->skipPadPages_ = 1;
  // Skipping counts as success: the return value is the same as for a rendered page, and only the
  // empty log tells the two apart.
  EXPECT_EQ(h.core->RenderPage(&k.page), 0);
  EXPECT_TRUE(h.sink->log.empty());
  h.core->skipPadPages_ = 0;
  EXPECT_EQ(h.core->RenderPage(&k.page), 0);
  ASSERT_EQ(h.sink->pages.size(), 1u);
  EXPECT_EQ(h.sink->pages[0].padPage, 1u);
}

}  // namespace
}  // namespace kesh::render

namespace kesh::render {
namespace {

TEST_F(RenderJob, InitializePublishesRenderInfoAndTheCore) {
  test::Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  struct Expect {
    LPCWSTR name;
    VARTYPE type;
  };
  // Only the variant types are fixed here, not the numbers behind the four info properties.
  for (Expect e : {Expect{XPSPropRenderInfo1, VT_UI1}, Expect{XPSPropRenderInfo2, VT_UI2},
                   Expect{XPSPropRenderInfo3, VT_UI4}, Expect{XPSPropRenderInfo4, VT_UI1},
                   Expect{XPSPropRenderCore, VT_UNKNOWN}}) {
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(h.bag->GetProperty(e.name, &v), S_OK);
    EXPECT_EQ(v.vt, e.type);
    if (v.vt == VT_UNKNOWN) {
      // The published object is the core's event source.
      IConnectionPointContainer* c = nullptr;
      EXPECT_EQ(v.punkVal->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&c)), S_OK);
      if (c) c->Release();
    }
    // For the core entry this drops the reference that the variant holds, so the loop leaves no
    // extra reference behind.
    VariantClear(&v);
  }
}

}  // namespace
// ---------------------------------------------------------------- copies

// The copy count of the page callback over a settings record: document copies
// when the document is uncollated, times the job copies when the job is too,
// times the page copies; each rendering announced in a row.
TEST_F(RenderJob, PageCallbackCopiesOfDocumentJobAndPage) {
  // The last case gives 3 x 2 x 2 = 12. A collated job drops its own factor, leaving 3 in the
  // third case, and a collated document drops the job's as well, leaving 1 in the fourth.
  struct Case {
    uint32_t documentCollate, documentCopies, jobCollate, jobCopies, pageCopies;
    size_t announced;
  } cases[] = {
      {PTO_Uncollated, 3, PTO_Uncollated, 1, 1, 3}, {PTO_Uncollated, 3, PTO_Uncollated, 2, 1, 6},
      {PTO_Uncollated, 3, PTO_Collated, 2, 1, 3},   {PTO_Collated, 3, PTO_Uncollated, 2, 1, 1},
      {PTO_Uncollated, 3, PTO_Uncollated, 2, 2, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.documentCopies) + " " + std::to_string(c.jobCopies) + " " +
                 std::to_string(c.pageCopies));
    Harness h("");
    ASSERT_EQ(h.Initialize(), S_OK);
    UseCode(h, 64, 0);
    XPSPrintTicketSettings settings;
    std::memset(static_cast<void*>(&settings), 0, sizeof settings);
    settings.document.collate = c.documentCollate;
    settings.document.copies = c.documentCopies;
    settings.job.collate = c.jobCollate;
    settings.job.copies = c.jobCopies;
    settings.page.copies = c.pageCopies;
    KnownPage k(h);
    k.job.ticketSettings = &settings;
    ASSERT_EQ(CCoCoreFilterXpsRender::XPSHostPageReady(&k.page), 0);
    EXPECT_EQ(h.sink->pages.size(), c.announced);
    // The copy counter: one per rendering, then n - 2 more.
    EXPECT_EQ(settings.job.pagesSetUp, uint32_t(2 * c.announced - 2));
  }
}

// ---------------------------------------------------------------- profile streams

// The tickets' profile parts, as the page events carry them: the job's (70000
// bytes, more than one chunk of the part stream) on every page, each
// document's source profile on that document's pages, the pages' blend and
// device profiles on each.
TEST_F(RenderJob, TicketProfilePartsReachThePageEvents) {
  Harness h(test::ReadFile(test::Fixture("profiles.xps")));
  ASSERT_EQ(h.Initialize(), S_OK);
  ASSERT_EQ(h.Start(), S_OK);
  std::string job(70000, '\0');
  // The pattern repeats every 251 bytes, which does not line up with chunks of a power of two, so
  // a lost or repeated chunk shows up.
  for (size_t i = 0; i < job.size(); ++i) job[i] = char((7 * i) % 251);
  ASSERT_EQ(h.sink->pages.size(), 4u) << h.sink->Trace();
  for (size_t n = 0; n < 4; ++n) {
    SCOPED_TRACE("page " + std::to_string(n + 1));
    const test::SeenPage& p = h.sink->pages[n];
    ASSERT_TRUE(p.hasProfiles);
    // Compared as a bool, so a mismatch does not print 70000 bytes.
    EXPECT_TRUE(p.profiles[0] == job);
    EXPECT_EQ(p.profiles[1], n < 2 ? "document one's source profile" : "document two's source profile");
    EXPECT_EQ(p.profiles[2], "the pages' blend profile");
    EXPECT_EQ(p.profiles[3], "the pages' device profile");
  }
}

TEST_F(RenderJob, NamesThatOpenNoProfilePartGiveNoProfileSet) {
  Harness h(test::ReadFile(test::Fixture("profiles_unused.xps")));
  ASSERT_EQ(h.Initialize(), S_OK);
  ASSERT_EQ(h.Start(), S_OK);
  ASSERT_EQ(h.sink->pages.size(), 1u) << h.sink->Trace();
  EXPECT_FALSE(h.sink->pages[0].hasProfiles);
  // With no device profile to hand over, the colour-data question does not reach the sink either.
  EXPECT_TRUE(h.sink->changedProfiles.empty());
}

// A stream over bytes in chunks of three, which notes whether it was read.
struct BytesStream {
  // Must stay the first member: the callbacks cast the stream pointer straight back to the whole
  // object, and the assertion below guards this.
  XPSInputStream stream{{1, nullptr}, Request, Consume};
  std::string bytes;
  // requested runs ahead of consumed while bytes are handed out but not yet accepted.
  size_t requested = 0, consumed = 0;
  bool read = false;
  bool failing = false;

  explicit BytesStream(std::string text, bool fails = false) : bytes(std::move(text)), failing(fails) {}
  static int32_t Request(XPSInputStream* s, const uint8_t** data, uint32_t* length) {
    auto* self = reinterpret_cast<BytesStream*>(s);
    // Set before the failure check, so a test can see that a failing stream was really tried.
    self->read = true;
    if (self->failing) return XPS_E_IO;
    // "job of page 0" has 13 bytes and comes as four chunks of three and one of one. After that
    // the length is 0 with a success code, which marks the end.
    const size_t n = std::min<size_t>(3, self->bytes.size() - self->requested);
    *data = reinterpret_cast<const uint8_t*>(self->bytes.data() + self->requested);
    *length = uint32_t(n);
    self->requested += n;
    return 0;
  }
  static int32_t Consume(XPSInputStream* s, int32_t count) {
    auto* self = reinterpret_cast<BytesStream*>(s);
    // This count is a signal and not an amount. It takes back whatever was requested but not
    // consumed, so a reader that consumed nothing can start over from the first byte.
    if (count == XPS_CONSUME_REWIND)
      self->requested = self->consumed;
    else
      self->consumed += size_t(count);
    return 0;
  }
};
static_assert(offsetof(BytesStream, stream) == 0);

// Five pages, three of document 0 and two of document 1, each set up with
// fresh streams (as the core opens them for every page) whose bytes name the
// page: the job's profile is read from the first page's stream only, the
// document's from the first stream of each document, the two page profiles
// from every page's own.
TEST_F(RenderJob, ProfileStreamsAreReadOncePerJobOncePerDocumentAndEveryPage) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  UseCode(h, 64, 0);
  XPSPrintTicketSettings settings;
  std::memset(static_cast<void*>(&settings), 0, sizeof settings);
  // Every page's streams are kept to the end, because settings holds bare pointers to them and
  // their read flags are checked after the loop.
  std::vector<std::unique_ptr<BytesStream>> streams[4];
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE("page " + std::to_string(n));
    KnownPage k(h);
    k.job.ticketSettings = &settings;
    // This counter is how the core learns that a new document has begun: 0 for pages 0 to 2, then
    // 1 for pages 3 and 4.
    settings.job.documentsFinished = n < 3 ? 0 : 1;
    const char* names[4] = {"job", "document", "blend", "device"};
    for (int i = 0; i < 4; ++i) {
      streams[i].push_back(std::make_unique<BytesStream>(std::string(names[i]) + " of page " + std::to_string(n)));
      settings.profileStreams[i] = &streams[i].back()->stream;
    }
    ASSERT_EQ(h.core->RenderPage(&k.page), 0);
  }
  // Lists the pages whose own stream in slot i was asked for data at least once.
  auto readPages = [&](int i) {
    std::vector<int> pages;
    for (int n = 0; n < 5; ++n)
      if (streams[i][size_t(n)]->read) pages.push_back(n);
    return pages;
  };
  EXPECT_EQ(readPages(0), (std::vector<int>{0}));
  EXPECT_EQ(readPages(1), (std::vector<int>{0, 3}));
  EXPECT_EQ(readPages(2), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(readPages(3), (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_EQ(h.sink->pages.size(), 5u);
  for (int n = 0; n < 5; ++n) {
    const test::SeenPage& p = h.sink->pages[size_t(n)];
    ASSERT_TRUE(p.hasProfiles);
    EXPECT_EQ(p.profiles[0], "job of page 0");
    EXPECT_EQ(p.profiles[1], n < 3 ? "document of page 0" : "document of page 3");
    EXPECT_EQ(p.profiles[2], "blend of page " + std::to_string(n));
    EXPECT_EQ(p.profiles[3], "device of page " + std::to_string(n));
  }
}

// A device profile alone: no profile set on the page start, but the
// colour-data question hands it to the output filter, and a second read of
// the same stream on the page start still gets all of it.
TEST_F(RenderJob, DeviceProfileGoesWithTheColourDataQuestion) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  UseCode(h, 64, 0);
  XPSPrintTicketSettings settings;
  std::memset(static_cast<void*>(&settings), 0, sizeof settings);
  BytesStream device("the device profile");
  settings.profileStreams[3] = &device.stream;
  KnownPage k(h);
  k.job.ticketSettings = &settings;
  // Starts as neither 0 nor 1, so the check shows that the core wrote an answer.
  uint32_t changed = 7;
  ASSERT_EQ(h.core->XPSHostQueryColorDataChanged(&k.job, &changed), 0);
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(h.sink->changedProfiles, (std::vector<std::string>{"the device profile"}));
  ASSERT_EQ(h.core->RenderPage(&k.page), 0);
  ASSERT_EQ(h.sink->pages.size(), 1u);
  EXPECT_FALSE(h.sink->pages[0].hasProfiles);
  // Without a device profile the question is not passed on.
  settings.profileStreams[3] = nullptr;
  ASSERT_EQ(h.core->XPSHostQueryColorDataChanged(&k.job, &changed), 0);
  EXPECT_EQ(changed, 0u);
  // The single entry is the one from the first question.
  EXPECT_EQ(h.sink->changedProfiles.size(), 1u);
}

TEST_F(RenderJob, FailingProfileStreamGivesNeitherPageEvent) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  UseCode(h, 64, 0);
  XPSPrintTicketSettings settings;
  std::memset(static_cast<void*>(&settings), 0, sizeof settings);
  BytesStream failing("", true);
  // Slot 2 is read afresh for every page, so its failure strikes at the page itself.
  settings.profileStreams[2] = &failing.stream;
  KnownPage k(h);
  k.job.ticketSettings = &settings;
  EXPECT_EQ(h.core->RenderPage(&k.page), 9);
  EXPECT_TRUE(failing.read);
  const std::string trace = h.sink->Trace();
  EXPECT_EQ(trace.find("PageStart"), std::string::npos) << trace;
  // A page that was never announced gets no end event either.
  EXPECT_EQ(trace.find("PageEnd"), std::string::npos) << trace;
  // The colour-data question answers "unchanged" without an event.
  uint32_t changed = 7;
  // Slot 3, the device profile that this question is about, is null here.
  EXPECT_EQ(h.core->XPSHostQueryColorDataChanged(&k.job, &changed), 0);
  EXPECT_EQ(changed, 0u);
  EXPECT_TRUE(h.sink->changedProfiles.empty());
}

}  // namespace kesh::render
