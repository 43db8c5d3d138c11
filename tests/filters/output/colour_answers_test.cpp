// keshoutput's colour-resource answers, fired through the event-source double
// while the filter runs: the object kinds, the colour-data answer's records,
// the screen items and the plain (unconnected) answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/output/keshoutput.h"
#include "filters/output/xps_color.h"
#include "tests/filters/output/colour_run.h"
#include "tests/filters/output/event_source.h"
#include "tests/tools/kmws/kmws_test_util.h"

using namespace kmwstest;
using namespace keshoutput;

namespace {

// Runs the output filter on a colour job and fires resource requests at its event sinks between
// JobStart and JobEnd. Answers are copied into locals inside the callback and checked once the run
// is over. The extended sink is asked for object kinds, for the change flag and for colour data it
// can't supply, while the plain sink is reached through QueryInterface and also gets malformed
// requests and null pointers.
TEST(ColourAnswers, ObjectKindsAndNoChange) {
  OutputRun run;
  ColourJob(run.store);
  std::vector<XpsObjectTypeItem> items;
  HRESULT hr = E_FAIL, changedHr = E_FAIL;
  // Starts at 7 so the later 0 proves the sink wrote it.
  DWORD changed = 7;
  XpsItemList answerList{};
  run.Run([&](EventSource* s) {
    s->JobStart();
    // Of the eight kinds offered, only 4 and 5 are expected back, in that order.
    DWORD offered[] = {1, 2, 3, 4, 5, 6, 7, 8};
    XpsItemList request{XpsHeaderFor<XpsItemList>(), offered, 8};
    hr = s->dataExt.Fire<IXpsRMDataEventsExt>([&](IXpsRMDataEventsExt* sink) {
      XpsItemList* answer = nullptr;
      HRESULT r = sink->OnObjectTypesRequest(nullptr, &request, &answer);
      if (answer) {
        answerList = *answer;
        const auto* it = static_cast<const XpsObjectTypeItem*>(answer->items);
        items.assign(it, it + answer->count);
      }
      return r;
    });
    changedHr = s->dataExt.Fire<IXpsRMDataEventsExt>(
        [&](IXpsRMDataEventsExt* sink) { return sink->OnColorDataChanged(nullptr, &changed); });
    s->JobEnd();
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(answerList.header.version, 0x10000u);
  EXPECT_EQ(ULONGLONG(answerList.header.size), 24u);
  ASSERT_EQ(items.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(items[i].header.version, 0x10000u);
    EXPECT_EQ(ULONGLONG(items[i].header.size), 20u);
    EXPECT_EQ(items[i].kind, i == 0 ? 4u : 5u);
    EXPECT_EQ(items[i].flag, 0u);
  }
  EXPECT_EQ(changedHr, S_OK);
  EXPECT_EQ(changed, 0u);
}

TEST(ColourAnswers, WithoutColourDataEveryItemFails) {
  OutputRun run;
  ColourJob(run.store);
  ColourAnswer screens, profile, none;
  run.Run([&](EventSource* s) {
    s->JobStart();
    screens = FireColourData(s, {ColourRequest(5, 2, 23, 99, 2), ColourRequest(6, 2, 23, 99, 2)});
    profile = FireColourData(s, {ColourRequest(4, 1, 23, 4, 2)});
    // Kinds outside 1-8 are passed over: nothing to answer.
    none = FireColourData(s, {ColourRequest(9, 1, 23, 4, 2)});
    s->JobEnd();
  });
  EXPECT_EQ(screens.hr, E_FAIL);
  EXPECT_FALSE(screens.answered);
  EXPECT_EQ(profile.hr, E_FAIL);
  EXPECT_FALSE(profile.answered);
  // Failing and having nothing to do are different results: an unsupported kind still gets S_OK
  // and an answer, with zero items.
  EXPECT_EQ(none.hr, S_OK);
  EXPECT_TRUE(none.answered);
  EXPECT_EQ(none.items.size(), 0u);
}

TEST(ColourAnswers, PlainAnswersWithoutColourData) {
  OutputRun run;
  ColourJob(run.store);
  // Each result starts at a value its check rejects, so a callback that never runs or returns
  // early fails the test.
  HRESULT colour = S_OK, screen = E_FAIL, badHeader = S_OK, nullRequest = S_OK, nullOut = S_OK;
  std::vector<XpsScreenResource> screens;
  run.Run([&](EventSource* s) {
    s->JobStart();
    IXpsRMDataEvents* plain = nullptr;
    if (FAILED(run.filter->QueryInterface(IID_IXpsRMDataEvents, reinterpret_cast<void**>(&plain)))) return;
    XpsColorResourceRequest cr{XpsHeaderFor<XpsColorResourceRequest>(), 1, 4, 4, 23, {}};
    XpsColorResource* records = nullptr;
    DWORD count = 9;
    colour = plain->OnColorResourceRequest(nullptr, &cr, &records, &count);
    XpsScreenResourceRequest sr{XpsHeaderFor<XpsScreenResourceRequest>(), 2, 23, 1};
    XpsScreenResource* sres = nullptr;
    screen = plain->OnScreenResourceRequest(nullptr, &sr, &sres, &count);
    // Copied before the next call, which is given the same pointer and count variables.
    if (sres) screens.assign(sres, sres + count);
    // A wrong size field is enough for refusal; the request is otherwise the one that just
    // succeeded.
    sr.header.size = 25;
    badHeader = plain->OnScreenResourceRequest(nullptr, &sr, &sres, &count);
    nullRequest = plain->OnColorResourceRequest(nullptr, nullptr, &records, &count);
    // Only the count pointer is null here. The result is E_POINTER, not the E_FAIL this request
    // got above, so the pointer check comes first.
    nullOut = plain->OnColorResourceRequest(nullptr, &cr, &records, nullptr);
    plain->Release();
    s->JobEnd();
  });
  EXPECT_EQ(colour, E_FAIL);
  EXPECT_EQ(screen, S_OK);
  ASSERT_EQ(screens.size(), 4u);
  for (const XpsScreenResource& r : screens) {
    EXPECT_EQ(ULONGLONG(r.header.size), 56u);
    EXPECT_EQ(r.cellWidth, 24u);
    EXPECT_EQ(r.bitsPerComponent, 1u);
    EXPECT_EQ(r.data, BuiltinScreen());
    // 576 is 24 * 24, one byte per cell position.
    EXPECT_EQ(ULONGLONG(r.size), 576u);
  }
  EXPECT_EQ(badHeader, E_UNEXPECTED);
  EXPECT_EQ(nullRequest, E_POINTER);
  EXPECT_EQ(nullOut, E_POINTER);
}

}  // namespace
