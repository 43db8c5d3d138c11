// keshoutput's colour answers from the model's colour data: a fixture printer
// whose model-dependency XML names keshcolordata (or the screen fixture
// library, or a KMWR model's INI), driven through the event-source double.
// The answers are compared with the resources read straight from the
// library; the dormant path runs against the communication-library stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "filters/output/keshoutput.h"
#include "filters/output/xps_color.h"
#include "tests/filters/output/colour_run.h"
#include "tests/filters/output/dernobidi_stub.h"
#include "tests/filters/output/event_source.h"
#include "tests/filters/output/halftone_job.h"
#include "tests/tools/kmws/kmws_test_util.h"
#include "tests/printer_folder.h"

using namespace kmwstest;
using namespace keshoutput;

namespace {

constexpr char kModel[] = "Kesh Colour 5200";
const std::u16string kPrinter = u"Kesh Colour Test";

// A printer whose model names `imgdll`, with the library linked into "3" as
// that name and the communication-library stand-in beside it.
struct ColourPrinter {
  explicit ColourPrinter(const std::string& imgdll = "keshcolordata.dll", const char* library = KESH_COLORDATA_DLL,
                         const char* bidi = KESH_DERNOBIDI_STUB)
      : folder(kPrinter, kModel) {
    folder.DependentFiles({"keshoutput.dll", "derdep_c5200.xml", imgdll})
        .File("derdep_c5200.xml",
              kesh_test::DependencyXml({{{kModel}, {"AutoConfig"}, {{"filteritems", "imgdll", imgdll}}}}));
    if (library) folder.Link(imgdll, library);
    if (bidi) folder.Link("dernobidi64.dll", bidi);
  }
  kesh_test::PrinterFolder folder;
};

// The resource's bytes as the library holds them.
std::vector<BYTE> Resource(WORD id, const char* library = KESH_COLORDATA_DLL) {
  // FindResourceBytes fills in a bare pointer and length, so the bytes are copied before the
  // module is freed. A library that does not load and an id that is absent both give an empty
  // vector, and two empty vectors compare equal; check the size where that matters.
  HMODULE m = LoadLibraryW(KeshWideFromUtf8(library).c_str());
  const BYTE* d = nullptr;
  DWORD n = 0;
  std::vector<BYTE> out;
  if (m && FindResourceBytes(m, id, &d, &n)) out.assign(d, d + n);
  if (m) FreeLibrary(m);
  return out;
}

std::vector<BYTE> Bytes(const void* data, ULONGLONG size) {
  const BYTE* b = static_cast<const BYTE*>(data);
  return b ? std::vector<BYTE>(b, b + size) : std::vector<BYTE>();
}

// Item 168 holds the printer name. It must match the fixture's, since it ties the job to the model
// files in ColourPrinter.
void PrinterJob(FakeStore* s, DWORD grey = 433, DWORD matching = 801) {
  ColourJob(s, grey, matching);
  s->Text(168, KeshUtf8FromWide(kPrinter));
}

// ---- profiles ----

TEST(ColourData, EveryProfileChoiceAnswersItsResourceAndIntent) {
  ColourPrinter printer;
  std::map<WORD, std::vector<BYTE>> profiles;
  for (WORD id = 110; id <= 115; ++id) {
    profiles[id] = Resource(id);
    // The fixed sizes, 74840 for odd ids and 74836 for even ones, rule out an empty read that
    // could match an equally empty answer below.
    ASSERT_EQ(profiles[id].size(), id % 2 ? 74840u : 74836u) << id;
  }
  for (DWORD grey : {433u, 434u, 435u, 436u}) {
    for (DWORD matching : {801u, 802u, 803u, 804u}) {
      OutputRun run;
      PrinterJob(run.store, grey, matching);
      ColourAnswer a;
      run.Run([&](EventSource* s) {
        // Codes 23 and 4 both ask for a profile, so the middle request follows the same choice as
        // its neighbours.
        s->JobStart();
        a = FireColourData(s, {ColourRequest(4, 1, 23, 99, 1), ColourRequest(4, 2, 4, 99, 1),
                               ColourRequest(4, 3, 23, 99, 1)});
        s->JobEnd();
      });
      ASSERT_EQ(a.hr, S_OK) << grey << " " << matching;
      ASSERT_EQ(a.items.size(), 3u);
      EXPECT_EQ(ULONGLONG(a.header.size), 28u);
      std::set<std::string> ids;
      for (DWORD t = 1; t <= 3; ++t) {
        const ColourItem& it = a.items[t - 1];
        // The expectation comes from ChooseProfile, so this checks that the filter applies the
        // choice and serves the right bytes. ColourTables.ProfileChoiceEveryCell checks the choice
        // itself against fixed ids.
        const ProfileChoice want = ChooseProfile(t, grey, matching);
        EXPECT_EQ(ULONGLONG(it.header.size), 56u);
        EXPECT_EQ(it.kind, 4u);
        EXPECT_EQ(it.bytes, profiles[want.id]) << "type " << t << " grey " << grey << " m " << matching;
        ASSERT_TRUE(it.hasIntent);
        EXPECT_EQ(it.intent.intent, want.intent);
        ids.insert(it.id);
      }
      // Ids must differ even where two items carry the same profile: with grey 433 and matching
      // 804, types 1 and 2 both take 111.
      EXPECT_EQ(ids.size(), 3u);
    }
  }
}

TEST(ColourData, NamedCasesAndAbsentResources) {
  ColourPrinter printer;
  OutputRun run;
  PrinterJob(run.store, 434, 803);
  ColourAnswer text, images, first21, after;
  run.Run([&](EventSource* s) {
    s->JobStart();
    text = FireColourData(s, {ColourRequest(4, 1, 23, 99, 1)});
    // The setting changes in mid-job and the next answer must follow it: images under 802 take
    // 112, where a value kept from the start, 803, would give 114.
    run.store->Id(340, 802);
    images = FireColourData(s, {ColourRequest(4, 3, 4, 99, 1)});
    // Code 21 asks for resource 101 rather than a profile. The failed request still hands back a
    // list, with no items in it.
    first21 = FireColourData(s, {ColourRequest(4, 1, 21, 99, 1)});
    // Items made before a failure stay; none is added after it.
    after = FireColourData(s, {ColourRequest(4, 2, 23, 99, 1), ColourRequest(2, 1, 24, 99, 1),
                               ColourRequest(4, 3, 23, 99, 1)});
    s->JobEnd();
  });
  ASSERT_EQ(text.items.size(), 1u);
  EXPECT_EQ(text.items[0].bytes, Resource(115));
  EXPECT_EQ(text.items[0].intent.intent, 3u);
  ASSERT_EQ(images.items.size(), 1u);
  EXPECT_EQ(images.items[0].bytes, Resource(112));
  EXPECT_EQ(images.items[0].intent.intent, 2u);
  EXPECT_EQ(first21.hr, E_FAIL);
  EXPECT_TRUE(first21.answered);
  EXPECT_EQ(first21.items.size(), 0u);
  EXPECT_EQ(after.hr, E_FAIL);
  ASSERT_EQ(after.items.size(), 1u);
  // Graphics with BlackForTextOnly and RelativeColorimetric.
  EXPECT_EQ(after.items[0].bytes, Resource(112));
}

TEST(ColourData, KmwrModelHasNoColourData) {
  ColourPrinter printer("kmwr_c5200.ini", nullptr);
  printer.folder.File("kmwr_c5200.ini", "[Common]\nprender=kmwr.dll\n");
  OutputRun run;
  PrinterJob(run.store);
  ColourAnswer a, screens;
  run.Run([&](EventSource* s) {
    s->JobStart();
    a = FireColourData(s, {ColourRequest(4, 1, 23, 99, 1)});
    screens = FireColourData(s, {ColourRequest(5, 1, 23, 99, 1)});
    s->JobEnd();
  });
  EXPECT_EQ(a.hr, E_FAIL);
  // No list comes back here, for a profile or for a screen, unlike the failed code 21 request
  // above, which returns an empty one.
  EXPECT_FALSE(a.answered);
  EXPECT_EQ(screens.hr, E_FAIL);
  EXPECT_FALSE(screens.answered);
}

// ---- screens ----

TEST(ColourData, ScreenRowFiveAndTheBuiltinSet) {
  ColourPrinter printer;
  OutputRun run;
  PrinterJob(run.store);
  ColourAnswer row5, at1200;
  run.Run([&](EventSource* s) {
    s->JobStart();
    // A profile request goes in front of the four screen kinds, so a screen has to be picked by
    // its kind and not by its place in the list.
    std::vector<XpsColorDataRequest> r = {ColourRequest(4, 2, 23, 99, 2)};
    for (DWORD k = 5; k <= 8; ++k) r.push_back(ColourRequest(k, 2, 23, 99, 2));
    row5 = FireColourData(s, r);
    run.store->Int(kItemXResolution, 1200);
    run.store->Int(kItemYResolution, 1200);
    // The profile request is dropped so the second answer holds screens alone. No table row covers
    // 2 bits at 1200 dpi, which leads to the built-in set and still counts as success.
    r.erase(r.begin());
    at1200 = FireColourData(s, r);
    s->JobEnd();
  });
  EXPECT_EQ(row5.hr, S_OK);
  ASSERT_EQ(row5.items.size(), 5u);
  for (DWORD j = 0; j < 4; ++j) {
    // Item 0 is the profile, hence j + 1. Object type 2 selects level 1, and kinds 5 to 8 take
    // that row's matrices 225 to 228 in order.
    const ColourItem& it = row5.items[j + 1];
    EXPECT_EQ(it.kind, 5 + j);
    ASSERT_TRUE(it.hasScreen);
    EXPECT_EQ(ULONGLONG(it.screen.header.size), 24u);
    EXPECT_EQ(it.screen.cellWidth, 24u);
    EXPECT_EQ(it.screen.cellHeight, 24u);
    EXPECT_EQ(it.screen.bitsPerComponent, 2u);
    // A 2-bit screen holds three bytes per cell position: 24 x 24 x 3 = 1728.
    EXPECT_EQ(it.size, 1728u);
    EXPECT_EQ(it.bytes, Resource(WORD(225 + j))) << j;
  }
  EXPECT_EQ(at1200.hr, S_OK);
  ASSERT_EQ(at1200.items.size(), 4u);
  for (const ColourItem& it : at1200.items) {
    // Pointers are compared, so the item must point at the built-in matrix itself. It has one byte
    // per position, 24 x 24 = 576, even for this 2-bit request.
    EXPECT_EQ(it.data, BuiltinScreen());
    EXPECT_EQ(it.size, 576u);
    EXPECT_EQ(it.screen.cellWidth, 24u);
  }
}

TEST(ColourData, EachScreenItemTakesItsColorantsEntry) {
  ColourPrinter printer;
  OutputRun run;
  PrinterJob(run.store);
  ColourAnswer a;
  run.Run([&](EventSource* s) {
    s->JobStart();
    // Row 1 (1 bit, graphics): 40 x 40, 40 x 40, 32 x 32, 24 x 24.
    std::vector<XpsColorDataRequest> r;
    // Asking for the kinds twice shows that the entry comes from the kind: item 4 is kind 5 again
    // and must take matrix 205, not run on past the fourth entry.
    for (DWORD k : {5u, 6u, 7u, 8u, 5u, 6u, 7u, 8u}) r.push_back(ColourRequest(k, 2, 23, 99, 1));
    a = FireColourData(s, r);
    s->JobEnd();
  });
  EXPECT_EQ(a.hr, S_OK);
  ASSERT_EQ(a.items.size(), 8u);
  const DWORD sizes[4] = {40, 40, 32, 24};
  std::set<std::string> ids;
  for (size_t i = 0; i < 8; ++i) {
    const DWORD j = DWORD(i % 4);
    EXPECT_EQ(a.items[i].screen.cellWidth, sizes[j]) << i;
    EXPECT_EQ(a.items[i].size, ULONGLONG(sizes[j] * sizes[j])) << i;
    EXPECT_EQ(a.items[i].bytes, Resource(WORD(205 + j))) << i;
    ids.insert(a.items[i].id);
  }
  EXPECT_EQ(ids.size(), 8u);
}

TEST(ColourData, BrokenScreenRowsFallBackAndMissingResolutionFails) {
  // The fixture library's row 1 has a matrix one byte short.
  ColourPrinter printer("colourfixture.dll", KESH_COLOUR_FIXTURE);
  OutputRun run;
  PrinterJob(run.store);
  run.store->Remove(kItemYResolution);
  ColourAnswer broken, good;
  DiagCapture diag;
  run.Run([&](EventSource* s) {
    s->JobStart();
    broken = FireColourData(s, {ColourRequest(5, 2, 23, 99, 1), ColourRequest(6, 2, 23, 99, 1)});
    run.store->Int(kItemYResolution, 600);
    // Object type 1 selects level 0, whose matrices are intact in the fixture, so the library's
    // own bytes are served once the resolution is back.
    good = FireColourData(s, {ColourRequest(5, 1, 23, 99, 1)});
    s->JobEnd();
  });
  // The missing resolution causes this failure; a fallback alone returns S_OK, as the 1200 dpi
  // case shows. Both items are still made.
  EXPECT_EQ(broken.hr, E_FAIL);
  EXPECT_NE(diag.text().find("failed to get AnyNs:DAL_ITEM_DM_YRESOLUTION\r\n"), std::string::npos);
  ASSERT_EQ(broken.items.size(), 2u);
  EXPECT_EQ(broken.items[0].data, BuiltinScreen());
  EXPECT_EQ(good.hr, S_OK);
  ASSERT_EQ(good.items.size(), 1u);
  EXPECT_EQ(good.items[0].bytes, Resource(201, KESH_COLOUR_FIXTURE));
}

// ---- the dormant path against the stand-in ----

struct B2A1 {
  size_t curves = 0;  // offset of the output curves in the profile
  size_t end = 0;
};

// Where the B2A1 tag's output curves lie, read from the profile independently.
B2A1 FindB2A1(const std::vector<BYTE>& p) {
  auto be = [&](size_t at) { return size_t(p[at]) << 24 | size_t(p[at + 1]) << 16 | size_t(p[at + 2]) << 8 | p[at + 3]; };
  // An ICC profile has its tag count at byte 128, then 12-byte entries of signature, offset and
  // size. Offsets are used unchecked, so `p` must be a complete profile.
  const size_t count = be(128);
  for (size_t i = 0; i < count; ++i) {
    const size_t e = 132 + 12 * i;
    if (std::memcmp(&p[e], "B2A1", 4) != 0) continue;
    const size_t off = be(e + 4);
    const size_t in = p[off + 8], out = p[off + 9], grid = p[off + 10];
    size_t points = 1;
    for (size_t k = 0; k < in; ++k) points *= grid;
    B2A1 r;
    // Before the output curves lie a 48-byte head, 256 bytes per input channel and the grid table
    // of grid^in points with one byte per output. Each output then has 256 bytes, so four outputs
    // span 1024.
    r.curves = off + 48 + in * 256 + points * out;
    r.end = r.curves + out * 256;
    return r;
  }
  // Without the tag both offsets are 0, which the caller's check for a 1024-byte span catches.
  return {};
}

struct PlainRun {
  HRESULT hr = E_ABORT;
  // Kept for the second read at job end; it must not be followed after DormantRequest returns.
  const void* data = nullptr;
  std::vector<BYTE> bytes;
  bool stillReadableAtJobEnd = false;
  std::string log;
};

// One code-23 request of object type 2 through the plain interface.
PlainRun DormantRequest(const DernoStubConfig* config, const char* bidi = KESH_DERNOBIDI_STUB) {
  ColourPrinter printer("keshcolordata.dll", KESH_COLORDATA_DLL, bidi);
  HMODULE stub = LoadLibraryW(KeshWideFromUtf8(printer.folder.DriverFolder() + "/dernobidi64.dll").c_str());
  auto configure = stub ? reinterpret_cast<DernoStubConfigureProc>(GetProcAddress(stub, "DernoStubConfigure")) : nullptr;
  auto log = stub ? reinterpret_cast<DernoStubLogProc>(GetProcAddress(stub, "DernoStubLog")) : nullptr;
  if (configure) configure(config);
  OutputRun run;
  // Grey 433 and matching 803 give object type 2 profile 115, the one the tests compare with.
  PrinterJob(run.store, 433, 803);
  PlainRun r;
  run.Run([&](EventSource* s) {
    s->JobStart();
    IXpsRMDataEvents* plain = nullptr;
    if (FAILED(run.filter->QueryInterface(IID_IXpsRMDataEvents, reinterpret_cast<void**>(&plain)))) return;
    XpsColorResourceRequest cr{XpsHeaderFor<XpsColorResourceRequest>(), 2, 4, 4, 23, {}};
    XpsColorResource* records = nullptr;
    DWORD count = 0;
    r.hr = plain->OnColorResourceRequest(nullptr, &cr, &records, &count);
    if (records && count == 1) {
      r.data = records->data;
      r.bytes = Bytes(records->data, records->size);
    }
    plain->Release();
    s->JobEnd();
    // The answer's data stays valid to the end of the job.
    r.stillReadableAtJobEnd = r.data && Bytes(r.data, r.bytes.size()) == r.bytes;
  });
  if (log) r.log = log();
  if (stub) FreeLibrary(stub);
  return r;
}

TEST(ColourData, DormantProfileIsPatchedWithThePrintersTablesInKindOrder) {
  const std::vector<BYTE> original = Resource(115);  // graphics, Black, Photographs
  ASSERT_FALSE(original.empty());
  const B2A1 at = FindB2A1(original);
  ASSERT_EQ(at.end - at.curves, 1024u);
  // The fields are the kinds in delivery order, the selector that fails, the last error it
  // reports, and whether the port refuses to open.
  const DernoStubConfig shuffled{{3, 1, 4, 2}, kDernoStubNever, 0, FALSE};
  const PlainRun r = DormantRequest(&shuffled);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.bytes.size(), original.size());
  EXPECT_TRUE(r.stillReadableAtJobEnd);
  // The curves are the stand-in's tables in kind order 1, 2, 3, 4 ...
  std::vector<BYTE> want;
  HMODULE stub = LoadLibraryW(KeshWideFromUtf8(KESH_DERNOBIDI_STUB).c_str());
  auto table = reinterpret_cast<DernoStubTableProc>(GetProcAddress(stub, "DernoStubTable"));
  for (DWORD k = 1; k <= 4; ++k) {
    std::vector<BYTE> t(256);
    table(k, t.data());
    want.insert(want.end(), t.begin(), t.end());
  }
  FreeLibrary(stub);
  EXPECT_EQ(std::vector<BYTE>(r.bytes.begin() + long(at.curves), r.bytes.begin() + long(at.end)), want);
  // ... and nothing else changed, in the copy or in the library.
  for (size_t i = 0; i < original.size(); ++i)
    if ((i < at.curves || i >= at.end) && r.bytes[i] != original[i]) {
      ADD_FAILURE() << "byte " << i << " changed";
      break;
    }
  EXPECT_EQ(Resource(115), original);
  // The info line lists x and y resolution, bits and selector, so this job asks for selector 2
  // first.
  EXPECT_NE(r.log.find("open Kesh Colour Test 1 0\ninfo 600 600 1 2\n"), std::string::npos) << r.log;
}

TEST(ColourData, DormantRetryAndUnpatchedFallbacks) {
  const std::vector<BYTE> original = Resource(115);
  // Last error 7 for selector 2: one retry with selector 0, then the patch.
  const DernoStubConfig arena{{1, 2, 3, 4}, 2, 7, FALSE};
  PlainRun r = DormantRequest(&arena);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_NE(r.bytes, original);
  EXPECT_NE(r.log.find("info 600 600 1 2\ninfo 600 600 1 0\n"), std::string::npos) << r.log;
  // A port that does not open, a missing entry point: the unpatched profile.
  const DernoStubConfig closed{{1, 2, 3, 4}, kDernoStubNever, 0, TRUE};
  r = DormantRequest(&closed);
  // A failed gamma read does not fail the colour request; the caller gets the library's profile
  // with S_OK.
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.bytes, original);
  r = DormantRequest(nullptr, KESH_DERNOBIDI_STUB_NOQUERY);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.bytes, original);
}

// ---- monochrome halftoning with the model's 1-bit screens ----

TEST(ColourData, HalftoningAt600DpiUsesTheFourthMatrixOfEachLevel) {
  ColourPrinter printer;
  // Level l uses row l's fourth matrix (204, 208, 212) with the fourth cell
  // size of 1001, 1002, 1003.
  Screen screens[3];
  for (int l = 0; l < 3; ++l) {
    const std::vector<BYTE> cells = Resource(WORD(1001 + l));
    ASSERT_EQ(cells.size(), 8u);
    // The resource is four width and height pairs of one byte each; bytes 6 and 7 are the fourth
    // pair.
    screens[l].w = cells[6];
    screens[l].h = cells[7];
    screens[l].t = Resource(WORD(204 + 4 * l));
    ASSERT_EQ(screens[l].t.size(), size_t(screens[l].w) * screens[l].h);
  }
  // At 1 bit per pixel, 64 fills whole bytes, while 37 ends a row inside a byte.
  for (DWORD width : {64u, 37u}) {
    std::string listing;
    // The printer name leads the job to the model's screens; the expected bits are computed from
    // those same matrices.
    const Image img = HalftoneJob(nullptr, width, 48, 16, false, &listing,
                                  [](FakeStore* s) { s->Text(168, KeshUtf8FromWide(kPrinter)); });
    ASSERT_EQ(img.width, int(width)) << listing;
    int bad = 0;
    for (DWORD y = 0; y < 48; ++y)
      for (DWORD x = 0; x < width; ++x) {
        const int want = ExpectedBit(screens, x, y, false) ? 255 : 0;
        // The count rises on mismatches alone and limits the reports to five per width. One report
        // already fails the test, so `bad` needs no check afterwards.
        if (*img.at(int(x), int(y)) != want && bad++ < 5) ADD_FAILURE() << "width " << width << " at " << x << "," << y;
      }
  }
}

}  // namespace
