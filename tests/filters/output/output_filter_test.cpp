// keshoutput's COM object, sinks and managers, driven through the event-source
// double with the pipeline's own property bag and byte pipe, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "filters/output/keshoutput.h"
#include "filters/output/xps_wrapper.h"
#include "platform/spooler.h"
#include "tests/filters/output/event_source.h"
#include "tests/tools/kmws/kmws_test_util.h"
#include "tests/printer_folder.h"

using namespace kmwstest;
using namespace keshoutput;

namespace {

// A store that prints: one copy, A4 portrait at 600 dpi, every page.
void PlainJob(FakeStore* s, DWORD colorType = 11) {
  // With no print mode or device language set, type 11 makes OutputColorFormatCode give 24, the
  // same code it gives for a null store; PackRgbRowsStartAtTheDeclaredStride passes 10 instead.
  s->colorType = colorType;
  // Copies have to be set for a job to start: the "no copies" case below puts 0 over this value
  // and gets E_FAIL from JobStart. Tests that need other items set them after calling PlainJob.
  s->Int(kItemCopies, 1);
  s->Int(kItemYResolution, 600);
  s->Int(kItemXResolution, 600);
  s->Id(kItemPaperSize, 27);
  s->Id(kItemOrientation, 231);
  s->Id(kItemInputBin, 308);
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa". An empty part would match at each position, giving the text length plus one.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The lock count is compared with a reading taken before the object exists, because the module is
// one shared instance. References taken by QueryInterface must all be given back, or the final
// Release would not destroy the object and the count would stay one too high.
TEST(OutputObject, AnswersItsInterfacesAndNoClassInfo) {
  OutputRun run;
  const LONG locks = KeshAtlModule::Instance().GetLockCount();
  ASSERT_EQ(run.Create(), S_OK);
  for (const IID* iid : {&IID_IPrintPipelineFilter, &IID_IXpsRenderEvents, &IID_IXpsRMDataEvents,
                         &IID_IXpsRMDataEventsExt, &IID_IProvideClassInfo}) {
    IUnknown* u = nullptr;
    EXPECT_EQ(run.filter->QueryInterface(*iid, reinterpret_cast<void**>(&u)), S_OK);
    if (u) u->Release();
  }
  IProvideClassInfo* info = nullptr;
  ASSERT_EQ(run.filter->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&info)), S_OK);
  // A non-null start value, never dereferenced, lets the check below prove that a failing
  // GetClassInfo clears its out pointer rather than leaving it as it was.
  ITypeInfo* type = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_TRUE(FAILED(info->GetClassInfo(&type)));
  EXPECT_EQ(type, nullptr);
  info->Release();
  // The object holds one module lock for its whole life, however many interfaces have been asked
  // for and released in between.
  EXPECT_EQ(KeshAtlModule::Instance().GetLockCount(), locks + 1);
  run.filter->Release();
  run.filter = nullptr;
  EXPECT_EQ(KeshAtlModule::Instance().GetLockCount(), locks);
}

// Follows one filter from creation to release: what InitializeFilter puts in the bag, how many
// sinks it connects, and that the sinks go away with the filter.
TEST(OutputObject, InitializePublishesAndHooksOncePerInterface) {
  OutputRun run;
  PlainJob(run.store);
  ASSERT_EQ(run.Create(), S_OK);
  // Core and store have to be in the bag before InitializeFilter runs, since it reads them there;
  // NoCoreMeansNoBandModeNoMargins shows which properties are missing when the core is not.
  run.PublishCore();
  run.PublishStore();
  ASSERT_EQ(run.filter->InitializeFilter(run.communicator, run.bag, &run.control), S_OK);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(run.bag->GetProperty(XPSPropBandMode, &v), S_OK);
  EXPECT_EQ(v.vt, VT_UI4);
  EXPECT_EQ(v.ulVal, 1u);
  ASSERT_EQ(run.bag->GetProperty(XPSPropPrintableMargins, &v), S_OK);
  // The margins travel as a pointer to a record inside the VARIANT, so the type tag and then the
  // record's own header are checked before the four values mean anything.
  EXPECT_EQ(v.vt, kXpsRecordPropertyType);
  const auto* m = static_cast<const XpsPrintableMargins*>(v.byref);
  EXPECT_TRUE(XpsHeaderIs<XpsPrintableMargins>(m->header));
  EXPECT_EQ(m->top, 4233u);
  EXPECT_EQ(m->left, 4233u);
  EXPECT_EQ(m->right, 4233u);
  EXPECT_EQ(m->bottom, 4233u);
  ASSERT_EQ(run.bag->GetProperty(XPSPropUserTicketPerPage, &v), S_OK);
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_FALSE);
  // The source offers both a plain and an extended data connection point. Only the extended one is
  // hooked, so a colour request does not reach the filter twice.
  EXPECT_EQ(run.source->render.SinkCount(), 1u);
  EXPECT_EQ(run.source->dataExt.SinkCount(), 1u);
  EXPECT_EQ(run.source->data.SinkCount(), 0u);
  // A second hook with the same core makes no second connection.
  IXpsRenderEvents* events = nullptr;
  ASSERT_EQ(run.filter->QueryInterface(IID_IXpsRenderEvents, reinterpret_cast<void**>(&events)), S_OK);
  EXPECT_EQ(events->HookRenderEvents(static_cast<IConnectionPointContainer*>(run.source)), S_OK);
  EXPECT_EQ(run.source->render.SinkCount(), 1u);
  EXPECT_EQ(run.source->dataExt.SinkCount(), 1u);
  events->Release();
  // Releasing the filter unhooks.
  run.filter->Release();
  run.filter = nullptr;
  EXPECT_EQ(run.source->render.SinkCount(), 0u);
  EXPECT_EQ(run.source->dataExt.SinkCount(), 0u);
}

// Without the core, initialization still succeeds and still publishes the per-page ticket flag;
// only the band mode and the margins stay out of the bag.
TEST(OutputObject, NoCoreMeansNoBandModeNoMargins) {
  OutputRun run;
  ASSERT_EQ(run.Create(), S_OK);
  run.PublishStore();
  ASSERT_EQ(run.filter->InitializeFilter(run.communicator, run.bag, &run.control), S_OK);
  VARIANT v;
  VariantInit(&v);
  EXPECT_NE(run.bag->GetProperty(XPSPropBandMode, &v), S_OK);
  EXPECT_NE(run.bag->GetProperty(XPSPropPrintableMargins, &v), S_OK);
  EXPECT_EQ(run.bag->GetProperty(XPSPropUserTicketPerPage, &v), S_OK);
}

// Refused payloads return an error for that one call and leave the job running: the real page
// after them and both end events still return S_OK. Results are collected inside the callback and
// compared by index afterwards, so the order of the calls is part of the test.
TEST(OutputSinks, PayloadChecksPadPagesAndNullDocumentName) {
  OutputRun run;
  PlainJob(run.store);
  std::vector<HRESULT> r;
  run.Run([&](EventSource* s) {
    r.push_back(s->JobStart());                       // 0
    r.push_back(s->DocumentStart(1, nullptr));        // 1: null name, forwarded
    XpsRasterInfo raster = RasterInfoFor(64, 32, 4);
    r.push_back(s->PageStart(&raster, 1));            // 2: pad page
    // The record is valid until its header size is overwritten with 64, so the header is the
    // reason for E_UNEXPECTED. A null record is told apart from it by E_POINTER.
    XpsBandInfo bad{XpsHeaderFor<XpsBandInfo>(), 0, 4, nullptr, 0, 4, nullptr, 0, 0};
    bad.header.size = 64;
    r.push_back(s->Band(&bad));                       // 3: skipped before the check? no: the check comes first
    r.push_back(s->PageEnd());                        // 4: pad page end, not forwarded
    r.push_back(s->Band(nullptr));                    // 5
    r.push_back(s->Fire([](IXpsRenderEvents* e) { return e->OnPageStart(nullptr); }));  // 6
    r.push_back(FirePage(s, raster, 4, nullptr));     // 7: a real page clears the flag
    r.push_back(s->DocumentEnd());
    r.push_back(s->JobEnd());
  });
  // An assertion rather than an expectation, because the indexing below would run past the end if
  // an event had been left out.
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(r[0], S_OK);
  EXPECT_EQ(r[1], S_OK);
  EXPECT_EQ(r[2], S_OK);
  EXPECT_EQ(r[3], E_UNEXPECTED);
  EXPECT_EQ(r[4], S_OK);
  EXPECT_EQ(r[5], E_POINTER);
  EXPECT_EQ(r[6], E_POINTER);
  EXPECT_EQ(r[7], S_OK);
  EXPECT_EQ(r[8], S_OK);
  EXPECT_EQ(r[9], S_OK);
  // The leading newline and the trailing space keep "PAGE " from matching inside "PAGEEND". Two
  // pages were started and one arrived, so both counts are 1.
  const std::string listing = run.Listing();
  EXPECT_EQ(Count(listing, "\nPAGE "), 1u) << listing;  // the pad page never reached the managers
  EXPECT_EQ(Count(listing, "PAGEEND"), 1u) << listing;
}

// The filter is only created here, never initialized, so the colour resource has to answer with no
// property bag, store or job behind it.
TEST(OutputSinks, ColourResourceAnswersWithoutColourData) {
  OutputRun run;
  ASSERT_EQ(run.Create(), S_OK);
  IXpsRMDataEventsExt* ext = nullptr;
  ASSERT_EQ(run.filter->QueryInterface(IID_IXpsRMDataEventsExt, reinterpret_cast<void**>(&ext)), S_OK);
  XpsItemList request{XpsHeaderFor<XpsItemList>(), nullptr, 0};
  XpsItemList* types = nullptr;
  XpsItemList64* data = nullptr;
  EXPECT_EQ(ext->OnObjectTypesRequest(nullptr, &request, &types), S_OK);
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->count, 2u);
  // An empty request list gets an empty answer; a profile request fails with
  // no answer, since no colour data can be found.
  EXPECT_EQ(ext->OnColorDataRequest(nullptr, &request, &data), S_OK);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(ULONGLONG(data->count), 0u);
  // One profile request in the list is enough to fail the whole call. The out pointer still holds
  // the earlier empty answer at this point, so the null check shows that a failure clears it.
  XpsColorDataRequest profile{XpsHeaderFor<XpsColorDataRequest>(), 4, 1, 23, 4, 8, 8, 4, 4, 0, nullptr, 0};
  XpsItemList one{XpsHeaderFor<XpsItemList>(), &profile, 1};
  EXPECT_EQ(ext->OnColorDataRequest(nullptr, &one, &data), E_FAIL);
  EXPECT_EQ(data, nullptr);
  // The two null cases are told apart: a missing request list is E_INVALIDARG, a missing place for
  // the answer is E_POINTER.
  EXPECT_EQ(ext->OnColorDataRequest(nullptr, nullptr, &data), E_INVALIDARG);
  EXPECT_EQ(ext->OnColorDataRequest(nullptr, &request, nullptr), E_POINTER);
  // The same list was accepted above; changing only its header size turns the answer into
  // E_UNEXPECTED.
  request.header.size = 23;
  EXPECT_EQ(ext->OnObjectTypesRequest(nullptr, &request, &types), E_UNEXPECTED);
  // Seeded with 7 so that the 0 read back must have been written by the call.
  DWORD changed = 7;
  EXPECT_EQ(ext->OnColorDataChanged(nullptr, &changed), S_OK);
  EXPECT_EQ(changed, 0u);
  ext->Release();
}

// ---- managers ----

TEST(OutputManagers, InvertPixelsByDepth) {
  // The expected bytes come from 1, 2, 3, 4. Inverting gives FE FD FC FB, which is the whole
  // result for code 61; codes 64 and 62 also reverse the four bytes, giving FB FC FD FE. The depth
  // in bpc only labels a failure.
  struct Case {
    BYTE bpc;
    DWORD code;
    std::vector<BYTE> expected;
  } cases[] = {
      {1, 64, {0xFB, 0xFC, 0xFD, 0xFE}},
      {4, 62, {0xFB, 0xFC, 0xFD, 0xFE}},
      {8, 61, {0xFE, 0xFD, 0xFC, 0xFB}},
  };
  for (const Case& c : cases) {
    // Fresh managers, store and wrapper for each case, so no page state of one format reaches the
    // next.
    CPageManager page;
    CStateManager state;
    FakeStore store;
    PlainJob(&store);
    RecordingStream out;
    CPs3Wrapper wrapper(&out);
    XpsRasterInfo raster = RasterInfoFor(c.code, 4, 1);
    XpsPageStartInfo start{XpsHeaderFor<XpsPageStartInfo>(), nullptr, &raster, 1, 0};
    // Start has to come first: it takes in the raster format that Band then uses to decide how to
    // change the bytes.
    ASSERT_EQ(page.Start(&state, &store, &wrapper, &start), S_OK);
    BYTE bytes[4] = {1, 2, 3, 4};
    XpsBandInfo band{XpsHeaderFor<XpsBandInfo>(), 0, 1, bytes, 4, 4, nullptr, 0, 0};
    // Band works in place on the caller's buffer, so the result is read from the same four bytes
    // that were passed in.
    ASSERT_EQ(page.Band(&state, &store, &wrapper, &band), S_OK);
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 4), c.expected) << int(c.bpc);
  }
}

// A band of this page holds four planes one after another, each stride times rows = 4 bytes, 16 in
// all. Handling only the first plane would pass for plane 0 and fail for the other three.
TEST(OutputManagers, SwapByteOrderCoversEveryPlane) {
  for (DWORD code : {24u, 23u, 22u, 21u}) {
    CPageManager page;
    CStateManager state;
    FakeStore store;
    PlainJob(&store);
    RecordingStream out;
    CPs3Wrapper wrapper(&out);
    XpsRasterInfo raster = RasterInfoFor(code, 4, 1);
    XpsPageStartInfo start{XpsHeaderFor<XpsPageStartInfo>(), nullptr, &raster, 1, 0};
    ASSERT_EQ(page.Start(&state, &store, &wrapper, &start), S_OK);
    std::vector<BYTE> bytes;
    for (int p = 0; p < 4; ++p) bytes.insert(bytes.end(), {1, 2, 3, 4});
    XpsBandInfo band{XpsHeaderFor<XpsBandInfo>(), 0, 1, bytes.data(), 16, 4, nullptr, 0, 0};
    ASSERT_EQ(page.Band(&state, &store, &wrapper, &band), S_OK);
    // Code 21 leaves the bytes as they were, while 24, 23 and 22 reverse each group of four. The
    // swap must stay within its plane.
    for (int p = 0; p < 4; ++p) {
      const std::vector<BYTE> plane(bytes.begin() + 4 * p, bytes.begin() + 4 * p + 4);
      if (code == 21)
        EXPECT_EQ(plane, (std::vector<BYTE>{1, 2, 3, 4})) << code;
      else
        EXPECT_EQ(plane, (std::vector<BYTE>{4, 3, 2, 1})) << code << " plane " << p;
    }
  }
}

// Four-byte pixels are packed to three in the same buffer. Five pixels go from 20 bytes to 15, and
// each row is padded to the page record's stride of 16, so row 1 moves from offset 20 to offset
// 16.
TEST(OutputManagers, PackRgbRowsStartAtTheDeclaredStride) {
  CPageManager page;
  CStateManager state;
  FakeStore store;
  PlainJob(&store, 10);
  RecordingStream out;
  CPs3Wrapper wrapper(&out);
  XpsRasterInfo raster = RasterInfoFor(1, 5, 2);
  XpsPageStartInfo start{XpsHeaderFor<XpsPageStartInfo>(), nullptr, &raster, 1, 0};
  ASSERT_EQ(page.Start(&state, &store, &wrapper, &start), S_OK);
  EXPECT_EQ(page.GetBitsPerPixel(), 24);
  // The source values run from 1 to 36 and are never 0, so the zero expected in the padding byte
  // cannot be left over from the input.
  std::vector<BYTE> bytes(2 * 20);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x)
      for (int k = 0; k < 4; ++k) bytes[size_t(y * 20 + 4 * x + k)] = BYTE(16 * y + 4 * x + k + 1);
  // The band still declares the source stride of 20; the stride of the packed result is read from
  // the page record instead.
  XpsBandInfo band{XpsHeaderFor<XpsBandInfo>(), 0, 2, bytes.data(), bytes.size(), 20, nullptr, 0, 0};
  ASSERT_EQ(page.Band(&state, &store, &wrapper, &band), S_OK);
  EXPECT_EQ(page.GetPageRecord()->stride, 16u);
  for (int y = 0; y < 2; ++y) {
    // The expected value uses the source formula, with the fourth byte of each pixel dropped. In
    // row 0, byte 3 becomes 5: the 4 is gone and pixel 1 has moved down by one.
    for (int x = 0; x < 5; ++x)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(bytes[size_t(y * 16 + 3 * x + k)], BYTE(16 * y + 4 * x + k + 1)) << y << " " << x << " " << k;
    // Offsets 15 and 31 are the padding. Without clearing, they would keep old pixel bytes and the
    // output would depend on stale data.
    EXPECT_EQ(bytes[size_t(y * 16 + 15)], 0);
  }
}

// Document events may repeat within one job: the second DocumentStart follows the first
// DocumentEnd without a new JobStart, and both documents reach the listing.
TEST(OutputManagers, TwoDocumentsShareOneManagerAndPagesKeepCounting) {
  OutputRun run;
  PlainJob(run.store);
  std::vector<HRESULT> r;
  run.Run([&](EventSource* s) {
    XpsRasterInfo raster = RasterInfoFor(64, 32, 2);
    r.push_back(s->JobStart());
    for (DWORD d = 1; d <= 2; ++d) {
      r.push_back(s->DocumentStart(d));
      r.push_back(FirePage(s, raster, 2, nullptr));
      r.push_back(s->DocumentEnd());
    }
    r.push_back(s->JobEnd());
  });
  for (HRESULT hr : r) EXPECT_EQ(hr, S_OK);
  const std::string listing = run.Listing();
  EXPECT_EQ(Count(listing, "DOCSTART"), 2u) << listing;
  EXPECT_EQ(Count(listing, "PAGEEND"), 2u) << listing;
}

// With reversed page order, page i reads the ticket of page total - i + 1. The job has five pages
// by its ticket but fires only one, so index 1 reads page 5 and nothing else could supply LEDGER.
TEST(OutputManagers, ReverseOrderReadsTheMirroredPage) {
  OutputRun run;
  PlainJob(run.store);
  run.store->IdAt(PT_SCOPE_DOCUMENT, kItemPageOrder, 221);
  run.store->Int(kItemTotalPages, 5);
  run.store->IdAt(5, kItemPaperSize, 35);  // page 5: LEDGER
  std::vector<HRESULT> r;
  run.Run([&](EventSource* s) {
    r.push_back(s->JobStart());
    r.push_back(s->DocumentStart());
    r.push_back(FirePage(s, RasterInfoFor(64, 32, 2), 2, nullptr));
    r.push_back(s->DocumentEnd());
    r.push_back(s->JobEnd());
  });
  for (HRESULT hr : r) EXPECT_EQ(hr, S_OK);
  const std::string listing = run.Listing();
  EXPECT_NE(listing.find("PAPER = LEDGER"), std::string::npos) << listing;  // index 1 read page 5
}

// The page index runs on over document boundaries. If it started again at 1 for the second
// document, both pages would read page 2 and A4 would not appear.
TEST(OutputManagers, PageIndexCountsAcrossDocumentsInReverseOrder) {
  OutputRun run;
  PlainJob(run.store);
  run.store->IdAt(PT_SCOPE_DOCUMENT, kItemPageOrder, 221);
  run.store->Int(kItemTotalPages, 2);
  // Only page 2 has a paper size of its own; page 1 falls back to the A4 that PlainJob sets for
  // the job.
  run.store->IdAt(2, kItemPaperSize, 33);  // page 2: LETTER
  std::vector<HRESULT> r;
  run.Run([&](EventSource* s) {
    XpsRasterInfo raster = RasterInfoFor(64, 32, 2);
    r.push_back(s->JobStart());
    for (DWORD d = 1; d <= 2; ++d) {
      r.push_back(s->DocumentStart(d));
      r.push_back(FirePage(s, raster, 2, nullptr));
      r.push_back(s->DocumentEnd());
    }
    r.push_back(s->JobEnd());
  });
  for (HRESULT hr : r) EXPECT_EQ(hr, S_OK);
  const std::string listing = run.Listing();
  const size_t letter = listing.find("PAPER = LETTER");
  const size_t a4 = listing.find("PAPER = A4");
  ASSERT_NE(letter, std::string::npos) << listing;
  ASSERT_NE(a4, std::string::npos) << listing;
  EXPECT_LT(letter, a4) << listing;  // index 1 read page 2, index 2 read page 1
}

// A colour format the page manager refuses ends the job for good. PageStart fails, the closing
// commands go out at once, and the remaining events get E_FAIL, even the valid band and the end
// events.
TEST(OutputManagers, RefusedColourFormatsAbortAndRefuseEveryLaterEvent) {
  for (DWORD code : {2u, 3u, 12u, 41u, 42u, 43u, 44u}) {
    OutputRun run;
    PlainJob(run.store);
    DiagCapture diag;
    std::vector<HRESULT> r;
    run.Run([&](EventSource* s) {
      XpsRasterInfo raster = RasterInfoFor(code, 32, 2);
      r.push_back(s->JobStart());
      r.push_back(s->DocumentStart());
      r.push_back(s->PageStart(&raster));
      std::vector<BYTE> data(64, 0);
      XpsBandInfo band{XpsHeaderFor<XpsBandInfo>(), 0, 2, data.data(), data.size(), 4, nullptr, 0, 0};
      r.push_back(s->Band(&band));
      r.push_back(s->PageEnd());
      r.push_back(s->DocumentEnd());
      r.push_back(s->JobEnd());
    });
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0], S_OK);
    EXPECT_EQ(r[1], S_OK);
    // Index 2 is PageStart, the first event that carries the raster format; job and document start
    // have already succeeded by then.
    for (size_t i = 2; i < r.size(); ++i) EXPECT_EQ(r[i], E_FAIL) << code << " event " << i;
    EXPECT_NE(diag.text().find("CPageManager::invalid ColorFormat"), std::string::npos) << code;
    const std::string listing = run.Listing();
    // The abort closes the output properly, so the printer side sees the end of the job. The count
    // below then makes sure that the later JobEnd does not write a second closing.
    EXPECT_NE(listing.find("ABORT\nENDDATA\nUEL\nPJL @PJL EOJ\n"), std::string::npos) << listing;
    EXPECT_EQ(Count(listing, "@PJL EOJ"), 1u) << listing;  // EndJob never ran again
  }
}

// A wrapper whose document start fails, recording the calls it gets.
class FailingDocWrapper final : public CKmwsWrapper {
 public:
  using CKmwsWrapper::CKmwsWrapper;
  HRESULT DoStartDoc(CPropertyMan*, CDocumentManager*) override {
    // The names are kept in call order, so the comparison in the test also proves that the job is
    // ended after the failed document start and not before it.
    calls.push_back("StartDoc");
    return E_FAIL;
  }
  HRESULT DoEndJob(CPropertyMan*) override {
    calls.push_back("EndJob");
    return S_OK;
  }
  std::vector<std::string> calls;
};

// The wrapper's DoEndJob returns S_OK here, yet Start must still return E_FAIL: the cleanup's
// success may not hide the failure that caused it.
TEST(OutputManagers, FailingStartDocEndsTheJob) {
  CDocumentManager document;
  CStateManager state;
  FakeStore store;
  RecordingStream out;
  FailingDocWrapper wrapper(&out);
  XpsDocumentStartInfo info{XpsHeaderFor<XpsDocumentStartInfo>(), nullptr, nullptr, 1};
  EXPECT_EQ(document.Start(&state, &store, &wrapper, &info), E_FAIL);
  EXPECT_EQ(wrapper.calls, (std::vector<std::string>{"StartDoc", "EndJob"}));
  // Once stopped, the manager's start succeeds without the wrapper.
  wrapper.calls.clear();
  state.SetStop();
  EXPECT_EQ(document.Start(&state, &store, &wrapper, &info), S_OK);
  EXPECT_TRUE(wrapper.calls.empty());
}

// The ticket's numbers that reach PJL: a value the printer does not take is
// reported by name and replaced by its default; a missing one stays missing.
TEST(OutputManagers, CheckedIntegersFallBackToTheirDefaults) {
  // Each row gives a stored number, the number that must come out and the start of the message. A
  // value out of range is replaced by the default, not moved to the nearest limit: scaling 1001
  // becomes 100, not 1000.
  struct Case {
    const CheckedInteger* check;
    bool present;
    int32_t stored;
    LONG expected;
    const char* message;  // null: none
  } cases[] = {
      {&kCheckedCopies, true, 1, 1, nullptr},
      {&kCheckedCopies, true, 999, 999, nullptr},
      {&kCheckedCopies, true, 0, 1, "JobCopiesAllDocuments 0 is out of range (1 to 999): 1 is used instead"},
      {&kCheckedCopies, true, -1, 1, "JobCopiesAllDocuments -1 is out of range"},
      {&kCheckedCopies, true, INT32_MIN, 1, "JobCopiesAllDocuments -2147483648 is out of range"},
      {&kCheckedCopies, true, 100000, 1, "JobCopiesAllDocuments 100000 is out of range"},
      {&kCheckedCopies, false, 0, -7, nullptr},
      {&kCheckedScaling, true, 1000, 1000, nullptr},
      {&kCheckedScaling, true, 1001, 100, "PageScalingScale 1001 is out of range (1 to 1000): 100 is used instead"},
      {&kCheckedPagesPerSheet, true, 9, 9, nullptr},
      {&kCheckedPagesPerSheet, true, 3, 1, "PagesPerSheet 3 is not a value the printer takes: 1 is used instead"},
      {&kCheckedResolution, true, 1200, 1200, nullptr},
      {&kCheckedResolution, true, 0, 600, "PageResolution 0 is not a value the printer takes: 600 is used instead"},
      {&kCheckedResolution, true, 400, 600, "PageResolution 400 is not a value the printer takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.check->name) + " " + std::to_string(c.stored));
    FakeStore store;
    if (c.present) store.Int(77, c.stored);
    DiagCapture diag;
    // This start value lies outside what the checks accept, so a missing item can be seen to leave
    // the caller's variable untouched.
    LONG value = -7;
    // The return value says whether the store has the item, not whether its number was accepted:
    // it is true for a replaced value too.
    EXPECT_EQ(StoreCheckedInteger(&store, PT_SCOPE_JOB, 77, *c.check, &value), c.present);
    EXPECT_EQ(value, c.expected);
    if (c.message)
      EXPECT_NE(diag.text().find(c.message), std::string::npos) << diag.text();
    else
      EXPECT_EQ(diag.text().find("used instead"), std::string::npos) << diag.text();
  }
}

// The waits for a store that never comes end on the pipeline's shutdown,
// before the shutdown or five virtual seconds into the wait: the event after
// it waits not at all, and neither wait runs out its 1801 waits ("Timer over").
TEST(OutputManagers, ShutdownEndsTheWaitsForTheStore) {
  for (DWORD delay : {0u, 5000u}) {
    SCOPED_TRACE(delay);
    OutputRun run;
    run.startTogether = true;
    DiagCapture diag;
    std::vector<HRESULT> r;
    ULONGLONG renderSlept = 0;
    // The closing false argument is what keeps the store from being published, so the wait in
    // JobStart can end only by the shutdown or by running out.
    run.Run(
        [&](EventSource* s) {
          if (delay) Sleep(delay);
          run.filter->ShutdownOperation();
          // Resetting here, after the shutdown and just before the event, leaves only the time
          // slept inside JobStart in the counter read two lines below.
          KeshResetSleepCounters();
          r.push_back(s->JobStart());
          renderSlept = KeshSleepThreadMs();
        },
        false);
    EXPECT_EQ(renderSlept, 0u);
    EXPECT_EQ(Count(diag.text(), "PDLWrapper::Timer over !!"), 0u);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], E_FAIL);
    EXPECT_TRUE(run.out.All().empty());
  }
}

// With neither store nor shutdown, the waits run to their limit. The job is then refused event by
// event and nothing is written.
TEST(OutputManagers, StoreNeverPublished) {
  OutputRun run;
  DiagCapture diag;
  std::vector<HRESULT> r;
  ULONGLONG renderSlept = 0;
  run.Run(
      [&](EventSource* s) {
        r.push_back(s->JobStart());
        r.push_back(s->DocumentStart());
        r.push_back(s->DocumentEnd());
        r.push_back(s->JobEnd());
        renderSlept = KeshSleepThreadMs();
      },
      false);
  // The counter is read after four events but holds one full wait, 1801 times 1000 ms, so the
  // three later events fail without waiting again.
  EXPECT_EQ(renderSlept, 1801u * 1000u);
  // Two waits time out, but only one of them is in the sleep counter above.
  EXPECT_EQ(Count(diag.text(), "PDLWrapper::Timer over !!"), 2u);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], E_FAIL);
  EXPECT_EQ(r[1], E_FAIL);
  EXPECT_EQ(r[2], E_FAIL);
  EXPECT_EQ(r[3], E_FAIL);
  VARIANT v;
  VariantInit(&v);
  // The color format is published even when no store came, with the 24 that OutputColorFormatCode
  // gives for a null store.
  ASSERT_EQ(run.bag->GetProperty(XPSPropOutputColorFormat, &v), S_OK);
  EXPECT_EQ(v.ulVal, 24u);
  ASSERT_EQ(run.bag->GetProperty(XPSPropObjectTagPlane, &v), S_OK);
  EXPECT_EQ(v.boolVal, VARIANT_FALSE);
  EXPECT_TRUE(run.out.All().empty());
}

// A normal end of the job frees the store before the filter is released, unlike in
// CancelledBeforeTheJobStartStillFreesThePublishedStore. The single FilterFinished call shows that
// no shutdown was requested, and the output is closed exactly once.
TEST(OutputManagers, JobEndRemovesScopesAndStoreAndProperty) {
  OutputRun run;
  PlainJob(run.store);
  run.Run([&](EventSource* s) {
    s->JobStart();
    s->JobEnd();
  });
  EXPECT_TRUE(run.storeDeleted);
  run.filter->Release();
  run.filter = nullptr;
  VARIANT v;
  VariantInit(&v);
  EXPECT_NE(run.bag->GetProperty(PT_STORE_PROPERTY, &v), S_OK);
  EXPECT_EQ(run.control.calls, (std::vector<std::string>{"FilterFinished"}));
  EXPECT_EQ(run.out.closes, 1);
}

// A job cancelled before this filter saw any event: the ticket store is still
// published, and this filter, the pipeline's last, frees it when released.
TEST(OutputManagers, CancelledBeforeTheJobStartStillFreesThePublishedStore) {
  OutputRun run;
  PlainJob(run.store);
  run.failInput = true;
  // No event is fired, so nothing on the job end path can free the store; that is left to the
  // Release below, which must come before the check.
  run.Run([](EventSource*) {});
  run.filter->Release();
  run.filter = nullptr;
  EXPECT_TRUE(run.storeDeleted);
}

TEST(OutputManagers, ScopesRemovedInOrder) {
  OutputRun run;
  PlainJob(run.store);
  std::vector<LONG> removed;
  // The removals are recorded in a vector of the test, because the store itself is deleted before
  // they are compared.
  run.store->removedOut = &removed;
  run.Run([&](EventSource* s) {
    s->JobStart();
    s->JobEnd();
  });
  run.filter->Release();
  run.filter = nullptr;
  // The order matters and is not numeric: scope -4 goes first, then -1, -2 and -3.
  EXPECT_EQ(removed, (std::vector<LONG>{-4, -1, -2, -3}));
}

// FilterFinished has to come before RequestShutdown, even on failure. The code is written as an
// unsigned decimal, so E_FAIL appears as 2147500037.
TEST(OutputManagers, FailingInputReadFinishesThenShutsDown) {
  OutputRun run;
  PlainJob(run.store);
  run.failInput = true;
  run.Run([&](EventSource* s) {
    s->JobStart();
    s->JobEnd();
  });
  EXPECT_EQ(run.control.calls, (std::vector<std::string>{"FilterFinished", "RequestShutdown " +
                                                                               std::to_string(unsigned(E_FAIL))}));
}

// keshraster does not stop for a failed event: a job whose output failed
// must stop the pipeline, never end as done with a short or empty job file.
TEST(OutputMend, AFailedEventShutsThePipelineDown) {
  // Both cases are refused in JobStart while the input itself ends normally, so the shutdown
  // request can come only from the failed event.
  struct Case {
    const char* what;
    std::function<void(FakeStore*)> setUp;
  } cases[] = {
      {"KMWR job without its renderer", [](FakeStore* s) { s->Id(kItemDeviceLanguage, 1393); }},
      {"no copies", [](FakeStore* s) { s->Int(kItemCopies, 0); }},
  };
  for (const Case& c : cases) {
    OutputRun run;
    PlainJob(run.store);
    c.setUp(run.store);
    DiagCapture diag;
    HRESULT first = S_OK;
    run.Run([&](EventSource* s) {
      first = s->JobStart();
      s->DocumentStart();
      s->DocumentEnd();
      s->JobEnd();
    });
    EXPECT_EQ(first, E_FAIL) << c.what;
    EXPECT_EQ(run.control.calls, (std::vector<std::string>{"FilterFinished", "RequestShutdown " +
                                                                                 std::to_string(unsigned(E_FAIL))}))
        << c.what;
  }
}

// Only the ids 1395, 1396 and 1397 select a wrapper that accepts the whole job and writes nothing.
// A missing item, an unknown id such as 9999, or 1395 stored as a plain integer instead of an id
// all fall back to the one that writes.
TEST(OutputManagers, DeviceLanguageChoosesTheWrapper) {
  struct Case {
    bool set;
    bool asId;
    DWORD value;
    bool kmws;
  } cases[] = {{false, true, 0, true},      {true, false, 1395, true}, {true, true, 1394, true},
               {true, true, 1395, false},  {true, true, 1396, false}, {true, true, 1397, false},
               {true, true, 9999, true}};
  for (const Case& c : cases) {
    OutputRun run;
    PlainJob(run.store);
    if (c.set) {
      if (c.asId)
        run.store->Id(kItemDeviceLanguage, c.value);
      else
        run.store->Int(kItemDeviceLanguage, int32_t(c.value));
    }
    std::vector<HRESULT> r;
    run.Run([&](EventSource* s) {
      r.push_back(s->JobStart());
      r.push_back(s->DocumentStart());
      r.push_back(FirePage(s, RasterInfoFor(64, 32, 2), 2, [](DWORD, DWORD, DWORD, BYTE* d) { d[0] = 0xFF; }));
      r.push_back(s->DocumentEnd());
      r.push_back(s->JobEnd());
    });
    for (HRESULT hr : r) EXPECT_EQ(hr, S_OK) << c.value;
    // All cases return S_OK throughout, so whether bytes were written is what tells the wrappers
    // apart.
    EXPECT_EQ(run.out.All().empty(), !c.kmws) << c.value;
  }
}

// The refusal holds from the job start on, and JobEnd fails as well, so a caller that ignores the
// first error still gets no output.
TEST(OutputManagers, KmwrJobsWithoutTheirRendererAreRefusedAtJobStart) {
  OutputRun run;
  PlainJob(run.store);
  run.store->Id(kItemDeviceLanguage, 1393);
  DiagCapture diag;
  std::vector<HRESULT> r;
  run.Run([&](EventSource* s) {
    r.push_back(s->JobStart());
    r.push_back(s->DocumentStart());
    r.push_back(s->JobEnd());
  });
  EXPECT_EQ(r[0], E_FAIL);
  EXPECT_NE(diag.text().find("CKmwrWrapper::"), std::string::npos) << diag.text();
  EXPECT_EQ(r[2], E_FAIL);
  EXPECT_TRUE(run.out.All().empty());
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(run.bag->GetProperty(XPSPropOutputColorFormat, &v), S_OK);
  // Device language 1393 changes the published format from 24 to 1 for this store, and this
  // happens although the job is refused.
  EXPECT_EQ(v.ulVal, 1u);
}

// ---- after the input has ended ----

TEST(OutputMend, EventsAfterTheDrainEndedFailAndWriteNothing) {
  // The job is left open in the middle of a page when the input ends, so band, page end, document
  // end and job end would each have had work to do if the filter still accepted them.
  OutputRun run;
  PlainJob(run.store);
  std::vector<HRESULT> late;
  size_t bytesAtEnd = 0;
  run.afterInputEnd = [&](EventSource* s) {
    // Wait until the output thread has seen the input end and closed the events.
    for (int i = 0; i < 100 && s->render.SinkCount() != 0; ++i) Sleep(10);
  };
  run.Run([&](EventSource* s) {
    s->JobStart();
    s->DocumentStart();
    XpsRasterInfo raster = RasterInfoFor(64, 32, 2);
    s->PageStart(&raster);
  });
  // Taken once Run has returned, so the comparison at the end covers only what the late calls
  // might write.
  bytesAtEnd = run.out.All().size();
  // The double holds no sink of keshoutput any more.
  EXPECT_EQ(run.source->render.SinkCount(), 0u);
  EXPECT_EQ(run.source->dataExt.SinkCount(), 0u);
  // Fired straight at the object (as an event already on its way would be).
  IXpsRenderEvents* events = nullptr;
  ASSERT_EQ(run.filter->QueryInterface(IID_IXpsRenderEvents, reinterpret_cast<void**>(&events)), S_OK);
  std::vector<BYTE> data(64, 0);
  XpsBandInfo band{XpsHeaderFor<XpsBandInfo>(), 0, 2, data.data(), data.size(), 4, nullptr, 0, 0};
  // The band is well formed, so E_FAIL comes from the closed state and not from a payload check,
  // which would give E_UNEXPECTED or E_POINTER.
  EXPECT_EQ(events->OnBand(&band), E_FAIL);
  EXPECT_EQ(events->OnPageEnd(S_OK), E_FAIL);
  EXPECT_EQ(events->OnDocumentEnd(S_OK), E_FAIL);
  EXPECT_EQ(events->OnJobEnd(S_OK), E_FAIL);
  events->Release();
  IXpsRMDataEventsExt* ext = nullptr;
  ASSERT_EQ(run.filter->QueryInterface(IID_IXpsRMDataEventsExt, reinterpret_cast<void**>(&ext)), S_OK);
  XpsItemList request{XpsHeaderFor<XpsItemList>(), nullptr, 0};
  XpsItemList64* answer = nullptr;
  // The same empty request gets S_OK from a newly created filter in
  // ColourResourceAnswersWithoutColourData; here the end of the input has closed this interface
  // too.
  EXPECT_EQ(ext->OnColorDataRequest(nullptr, &request, &answer), E_FAIL);
  ext->Release();
  EXPECT_EQ(run.out.All().size(), bytesAtEnd);
}

// Nothing is compared: the test passes if no call crashes or hangs while the input fails and
// events still arrive. The five rounds repeat it from a fresh pipeline each time.
TEST(OutputMend, BandsKeepComingWhileTheInputFails) {
  for (int round = 0; round < 5; ++round) {
    OutputRun run;
    PlainJob(run.store);
    run.failInput = true;
    // These events follow the failed input and belong to the page left open below, so they meet
    // the filter while it is ending the job.
    run.afterInputEnd = [&](EventSource* s) {
      std::vector<BYTE> data(64, 0);
      for (int i = 0; i < 50; ++i) {
        XpsBandInfo band{XpsHeaderFor<XpsBandInfo>(), 0, 2, data.data(), data.size(), 4, nullptr, 0, 0};
        s->Band(&band);
      }
      s->PageEnd();
      s->DocumentEnd();
      s->JobEnd();
    };
    run.Run([&](EventSource* s) {
      s->JobStart();
      s->DocumentStart();
      XpsRasterInfo raster = RasterInfoFor(64, 32, 2);
      s->PageStart(&raster);
    });
  }
}

// ---- the property-bag side of the handshake ----

TEST(OutputHandshake, ColourFormatCodes) {
  // Type 11 follows the print mode: 742, 743 and 744 give 24, 23 and 22, and another mode or none
  // gives 24. Types 10 and 12 give 1 and the unknown type 13 gives 24. Language 1393 wins over the
  // mode: 743 alone would be 23, with it the code is 1.
  struct Case {
    DWORD colorType;
    int printMode;  // -1: none
    int language;   // -1: none
    DWORD code;
  } cases[] = {
      {11, 742, -1, 24}, {11, 743, -1, 23}, {11, 744, -1, 22}, {10, 742, -1, 1}, {10, 744, -1, 1},
      {12, 743, -1, 1},  {11, 745, -1, 24}, {11, -1, -1, 24},  {13, 743, -1, 24}, {11, 743, 1393, 1},
  };
  for (const Case& c : cases) {
    FakeStore s;
    s.colorType = c.colorType;
    // A value of -1 leaves the item out of the store, which is a different case from storing an
    // unknown number.
    if (c.printMode >= 0) s.Id(kItemPrintMode, DWORD(c.printMode));
    if (c.language >= 0) s.Id(kItemDeviceLanguage, DWORD(c.language));
    EXPECT_EQ(OutputColorFormatCode(&s), c.code) << c.colorType << " " << c.printMode;
  }
  EXPECT_EQ(OutputColorFormatCode(nullptr), 24u);
}

// The handle is put in the bag as a 64-bit integer, going through uintptr_t so that the value fits
// whatever the pointer size. The bag gets only the number, so the printer has to stay open while
// the bag is used.
void SetHandle(IPrintPipelinePropertyBag* bag, HANDLE h) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI8;
  v.ullVal = reinterpret_cast<uintptr_t>(h);
  bag->AddProperty(u"PrinterHandle", &v);
}

TEST(OutputHandshake, PaperSizeRecordFromTrayPaperSizes) {
  // Paper code 16 is A4 (id 10): marked only with the sign bit set.
  for (bool sign : {true, false}) {
    kesh_test::PrinterFolder printer(u"KeshOutputTest", "KeshTest");
    // The low bits hold paper code 0x10 = 16 in both passes; only the top bit differs. Without it
    // the entry must mark nothing.
    printer.Dword("PaperSizeTray3", sign ? 0x80000010u : 0x00000010u);
    HANDLE handle = printer.Open();
    ASSERT_NE(handle, nullptr);
    IPrintPipelinePropertyBag* bag = nullptr;
    KeshCreatePropertyBag(&bag);
    SetHandle(bag, handle);
    FakeStore s;
    s.Id(kItemInputBin, 308);
    PaperSizeTable t;
    BuildPaperSizeTable(&s, bag, &t);
    // The record's size is part of what both sides of the bag agree on, so a new or reordered
    // field that changes it fails here.
    EXPECT_EQ(sizeof t.record, 36u);
    EXPECT_TRUE(XpsHeaderIs<XpsPaperSizeTable>(t.record.header));
    // The unary plus passes a copy, so that the reference parameters of EXPECT_EQ do not bind to
    // the record's field itself.
    EXPECT_EQ(+t.record.pairCount, 26u);
    EXPECT_EQ(+t.record.longEdgeLimit, 432000u);
    EXPECT_EQ(+t.record.longEdgeFeedAll, 0u);
    for (size_t i = 0; i < 26; ++i) {
      EXPECT_EQ(+t.pairs[i].paperId, kXpsPaperSizes[i].paperId);
      // Only paper id 10 is marked, and only in the pass with the top bit; the other 25 pairs stay
      // 0, as does the flag for all papers above.
      EXPECT_EQ(+t.pairs[i].longEdgeFeed, sign && kXpsPaperSizes[i].paperId == 10 ? 1u : 0u) << i;
    }
    bag->Release();
  }
}

// A tray listed as long edge feed marks all papers at once: for bin 69 the common flag and all 26
// pairs are 1, for bin 68 they are 0. The same bag serves both passes, since only the store's
// input bin changes.
TEST(OutputHandshake, PaperSizeRecordFromLongEdgeTrays) {
  kesh_test::PrinterFolder printer(u"KeshOutputTest", "KeshTest");
  printer.Dword("LEFPaperTrays", 2);
  IPrintPipelinePropertyBag* bag = nullptr;
  KeshCreatePropertyBag(&bag);
  SetHandle(bag, printer.Open());
  for (DWORD bin : {69u, 68u}) {
    FakeStore s;
    s.Id(kItemInputBin, bin);
    PaperSizeTable t;
    BuildPaperSizeTable(&s, bag, &t);
    EXPECT_EQ(+t.record.longEdgeFeedAll, bin == 69 ? 1u : 0u);
    for (size_t i = 0; i < 26; ++i) EXPECT_EQ(+t.pairs[i].longEdgeFeed, bin == 69 ? 1u : 0u);
  }
  bag->Release();
}

TEST(OutputHandshake, PaperSizeRecordWithoutHandleOrStore) {
  IPrintPipelinePropertyBag* bag = nullptr;
  KeshCreatePropertyBag(&bag);
  FakeStore s;
  // Bin 69 is the one that marks all papers in the test above. With no printer handle in the bag
  // the tray settings cannot be read, so the pairs are still listed but stay 0.
  s.Id(kItemInputBin, 69);
  DiagCapture diag;
  PaperSizeTable t;
  BuildPaperSizeTable(&s, bag, &t);
  EXPECT_NE(diag.text().find("failed to get XPS_FP_PRINTER_HANDLE."), std::string::npos);
  EXPECT_EQ(+t.record.pairCount, 26u);
  for (const auto& p : t.pairs) EXPECT_EQ(+p.longEdgeFeed, 0u);
  // The table still holds 26 pairs from the call before; a null store must reset the count to 0,
  // so a reused table does not show old entries.
  BuildPaperSizeTable(nullptr, bag, &t);
  EXPECT_EQ(+t.record.pairCount, 0u);
  bag->Release();
}

}  // namespace

// The library as the pipeline host loads it: the Dll entry points and
// nothing of the filter, the byte layer or the driver library by name.
#include "platform/module.h"
#include "platform/text.h"

namespace {

// Works through the loaded module's exports alone, so it checks what a host can reach: five entry
// points by name, and none of the inner functions listed after them.
TEST(OutputLibrary, ExportsAndClassObject) {
  HMODULE module = LoadLibraryW(KeshWideFromUtf8(KESHOUTPUT_PATH).c_str());
  ASSERT_NE(module, nullptr);
  for (const char* name : {"DllMain", "DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  for (const char* name : {"keshoutputGetClassObject", "keshoutputCanUnloadNow", "jcrWriteCommand", "dalCreateRenderHandle",
                           "SendBitBltCmd", "cmrCompressLine", "utlTrace", "dalGetOptionItem"})
    EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
  auto get = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(module, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
  EXPECT_EQ(reg(), S_OK);
  EXPECT_EQ(unreg(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get(CLSID_CCoOemFilterOutput, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IPrintPipelineFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter)), S_OK);
  // The factory goes first, so that the S_FALSE below is owed to the filter object alone.
  factory->Release();
  EXPECT_EQ(canUnload(), S_FALSE);
  filter->Release();
  EXPECT_EQ(canUnload(), S_OK);
  // Unloading comes last, after DllCanUnloadNow has answered S_OK: a live object would be left
  // with its code gone, and the function pointers fetched above are invalid from here on.
  FreeLibrary(module);
}

}  // namespace
