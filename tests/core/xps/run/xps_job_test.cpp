// Whole jobs through XPSProcessJob and the job test host: side sequences of
// copies, collation, duplex and N-up, the failure paths and their messages,
// the box checks and the band requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/xps/ticket/xps_printticket.h"
#include "platform/heap.h"
#include "tests/core/xps/stubs/xps_stubs.h"
#include "tests/core/xps/xps_job_host.h"
#include "xps_schema_records.h"

namespace {

std::vector<uint8_t> Load(const std::string& name) {
  std::vector<uint8_t> data = XPSTestLoadFile(XPSTestJobFixture(name));
  EXPECT_FALSE(data.empty()) << name;
  return data;
}

std::vector<int32_t> Copies(const XPSTestJobHost& host) {
  std::vector<int32_t> v;
  for (const XPSTestSide& s : host.sides) v.push_back(s.copies);
  return v;
}

struct SideCase {
  const char* name;
  const char* fixture;
  uint32_t jobCopies;
  uint32_t pagesPerSheet;
  const char* sides;
  std::vector<int32_t> copies;
  const char* parses;  // times each page was parsed (each parse draws its Path once)
  int sequenceParses;  // passes over the FixedDocumentSequence
};

// "p1:2 p2:2": how often each page's Path was drawn, in first-drawn order.
std::string ParseCounts(const std::vector<std::string>& drawn) {
  std::vector<std::pair<std::string, int>> counts;
  for (const std::string& n : drawn) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == n; });
    if (it == counts.end())
      counts.emplace_back(n, 1);
    else
      ++it->second;
  }
  std::string s;
  for (const auto& [n, c] : counts) s += (s.empty() ? "" : " ") + n + ":" + std::to_string(c);
  return s;
}

class SideSequence : public testing::TestWithParam<SideCase> {};

TEST_P(SideSequence, SidesMatchTheTable) {
  const SideCase& c = GetParam();
  XPSTestJobRun run;
  run.host.jobCopies = c.jobCopies;
  run.host.nUpPagesPerSheet = c.pagesPerSheet;
  // Every pass over the sequence reaches its DocumentReference once.
  int documentScopes = 0;
  std::vector<std::string> drawn;
  run.host.onAdjust = [&](XPSPrintTicketSettings* s) { documentScopes += s->level == 1; };
  run.host.onPage = [&](XPSFinishedPage*) {
    drawn.insert(drawn.end(), XPSStubDrawing().drawn.begin(), XPSStubDrawing().drawn.end());
  };
  EXPECT_EQ(run.Run(Load(c.fixture)), 0) << run.Messages();
  drawn.insert(drawn.end(), XPSStubDrawing().drawn.begin(), XPSStubDrawing().drawn.end());
  EXPECT_EQ(ParseCounts(drawn), c.parses);
  EXPECT_EQ(documentScopes, c.sequenceParses);
  EXPECT_EQ(run.host.SidesShort(), c.sides) << run.Messages();
  if (!c.copies.empty()) {
    EXPECT_EQ(Copies(run.host), c.copies);
  }
  run.package.Close();
  EXPECT_EQ(KeshHeapBlocksInUse(run.package.heap), 0u);
}

const SideCase kSideCases[] = {
    {"simplex", "simplex3.xps", 1, 0, "(1,p1,F) (2,p2,F) (3,p3,F)", {1, 1, 1}, "p1:1 p2:1 p3:1", 1},
    {"job_collated_3", "jobcollated.xps", 3, 0, "(1,p1,F) (2,p2,F) (3,p1,F) (4,p2,F) (5,p1,F) (6,p2,F)", {}, "p1:3 p2:3", 3},
    {"uncollated_simplex", "uncollated_simplex.xps", 1, 0, "(1,p1,F) (2,p2,F)", {6, 6}, "p1:1 p2:1", 1},
    {"uncollated_duplex", "uncollated_duplex.xps", 1, 0,
     "(1,p1,F) (2,p1,B) (3,p1,F) (4,p1,B) (5,p1,F) (6,p2,B) (7,p1,F) (8,p2,B) (9,p2,F) (10,p2,B) (11,p2,F) (12,p2,B)",
     std::vector<int32_t>(12, 1), "p1:6 p2:6", 1},
    {"duplex_n2_one_page", "duplex_n2_1page.xps", 1, 0, "(1,p1,F) (1,pad,B) (2,p1,F) (2,pad,B)", {}, "p1:2", 1},
    {"duplex_n2_two_pages", "duplex_n2_2pages.xps", 1, 0, "(1,p1,F) (2,p2,B) (3,p1,F) (4,p2,B)", {}, "p1:2 p2:2", 1},
    {"duplex_odd", "duplex3.xps", 1, 0, "(1,p1,F) (2,p2,B) (3,p3,F) (3,pad,B)", {1, 1, 1, 1}, "p1:1 p2:1 p3:1", 1},
    {"nup4_six_pages", "nup4.xps", 1, 4, "(4,p1+p2+p3+p4,F) (6,p5+p6,F)", {1, 1}, "p1:1 p2:1 p3:1 p4:1 p5:1 p6:1", 1},
    {"page_ranges", "ranges.xps", 1, 0, "(1,p2,F) (2,p3,F)", {}, "p2:1 p3:1", 1},
    {"collated_zero_copies", "copies0.xps", 1, 0, "", {}, "", 1},
};

INSTANTIATE_TEST_SUITE_P(Jobs, SideSequence, testing::ValuesIn(kSideCases),
                         [](const testing::TestParamInfo<SideCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// 4-up: every page set-up strokes its cell frame, so the first side shows four
// framed cells and the second, printed with two of its cells filled, two.
TEST(XPSJob, NUpSidesShowTheirCellFrames) {
  XPSTestJobRun run;
  run.host.nUpPagesPerSheet = 4;
  run.host.keepRasters = true;

  if (const char* d = getenv("XPS_JOB_DUMP")) run.host.dumpPrefix = d;
  ASSERT_EQ(run.Run(Load("nup4.xps")), 0) << run.Messages();
  ASSERT_EQ(run.host.sides.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const XPSTestSide& s = run.host.sides[i];
    const int32_t w = s.width, h = s.height;
    int cells = 0;
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 2; ++col) cells += s.Inked(col * w / 2, row * h / 2, (col + 1) * w / 2, (row + 1) * h / 2);
    EXPECT_EQ(cells, i == 0 ? 4 : 2) << "side " << i + 1;
  }
}

}  // namespace

namespace {

// Runs a fixture; the run's heap holds nothing of the job afterwards.
struct Finished {
  XPSTestJobRun run;
  int32_t result;
  explicit Finished(const std::string& fixture, const std::function<void(XPSTestJobRun&)>& setUp = {}) {
    if (setUp) setUp(run);
    result = run.Run(Load(fixture));
    run.package.Close();
    EXPECT_EQ(KeshHeapBlocksInUse(run.package.heap), 0u) << fixture;
  }
  bool Logged(const std::string& text) const { return run.Logged(text); }
};

TEST(XPSJobFailures, PageWithoutSizeFailsTheJobWithTheActionOfItsCode) {
  Finished f("nosize.xps");
  EXPECT_EQ(f.result, XPS_RECOVER) << f.run.Messages();
  EXPECT_TRUE(f.Logged("(16:Unknown, invalid, or missing XML attribute): Need FixedPage width attribute"));
  EXPECT_TRUE(f.Logged("(16:Unknown, invalid, or missing XML attribute): Need FixedPage height attribute"));
  EXPECT_TRUE(f.run.host.sides.empty());
}

TEST(XPSJobFailures, NoFixedRepresentation) {
  Finished f("nofixedrep.xps");
  EXPECT_EQ(f.result, XPS_NOT_FOUND);
  EXPECT_TRUE(f.Logged("(33:Not found): fixedrepresentation relationship not found")) << f.run.Messages();
  EXPECT_TRUE(f.run.host.sides.empty());
}

TEST(XPSJobFailures, ContentTypesWhoseLastPieceNeverComes) {
  Finished f("typespieces.xps");
  EXPECT_EQ(f.result, XPS_NOT_FOUND) << f.run.Messages();
  EXPECT_EQ(f.run.host.SidesShort(), "(1,p1,F) (2,p2,F)");
  EXPECT_TRUE(f.Logged("Error looking for final content type piece"));
}

// The back page of the first sheet fails: the sheet is still completed and
// repeated, and the job reports the failure.
TEST(XPSJobFailures, FailedBackPageWhileTheSideQueuesHoldParts) {
  Finished f("duplex_n2_fail2.xps");
  EXPECT_EQ(f.result, XPS_RECOVER) << f.run.Messages();
  EXPECT_EQ(f.run.host.SidesShort(), "(1,p1,F) (2,pad,B) (3,p1,F) (3,pad,B)");
}

// Both job passes fail on their first page: no cell is taken back that the
// page did not take, so the cell index never drops below 0 and the side queues
// are never indexed outside their slots.
TEST(XPSJobFailures, FailedFrontPageInEveryJobPass) {
  std::vector<int32_t> cells;
  Finished f("duplex_n2_fail1.xps", [&](XPSTestJobRun& run) {
    run.host.jobCopies = 2;
    run.host.onAdjust = [&](XPSPrintTicketSettings* s) { cells.push_back(s->nUpCellsUsed); };
  });
  EXPECT_EQ(f.result, XPS_RECOVER) << f.run.Messages();
  ASSERT_FALSE(cells.empty());
  for (int32_t c : cells) EXPECT_EQ(c, 0);
  int width = 0;
  for (const std::string& m : f.run.package.messages) width += m.find("Need FixedPage width attribute") != std::string::npos;
  // Each job pass: the page, then its sheet repeat at the end of the document.
  EXPECT_EQ(width, 4) << f.run.Messages();
  EXPECT_TRUE(f.run.host.sides.empty());
}

struct StartUpCase {
  const char* name;
  int32_t colMgr, fonts;
  const char* message;
  int colMgrTerms, fontShutdowns;
};

class XPSJobStartUp : public testing::TestWithParam<StartUpCase> {};

TEST_P(XPSJobStartUp, FailureIsReturnedAndTheNamedStepsTornDown) {
  const StartUpCase& c = GetParam();
  Finished f("simplex3.xps", [&](XPSTestJobRun&) {
    XPSTestServices().colMgrResult = c.colMgr;
    XPSTestServices().fontsResult = c.fonts;
  });
  EXPECT_EQ(f.result, c.colMgr ? c.colMgr : c.fonts);
  EXPECT_TRUE(f.Logged(c.message)) << f.run.Messages();
  EXPECT_EQ(XPSTestServices().colMgrTerms, c.colMgrTerms);
  EXPECT_EQ(XPSTestServices().fontShutdowns, c.fontShutdowns);
  EXPECT_TRUE(f.run.host.sides.empty());
}

const StartUpCase kStartUpCases[] = {
    {"colour_manager", XPS_E_COLOR_INIT, 0, "(0:Warning): XPSColMgrInit failed - result: 43", 1, 0},
    {"fonts", 0, XPS_E_FONT_INIT, "(0:Warning): XPSStartUpFonts failed - result: 42", 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Jobs, XPSJobStartUp, testing::ValuesIn(kStartUpCases),
                         [](const testing::TestParamInfo<StartUpCase>& i) { return std::string(i.param.name); });

TEST(XPSJobFailures, DuplicatePartName) {
  Finished f("duplicate.xps");
  EXPECT_EQ(f.result, XPS_E_CONTAINER) << f.run.Messages();
  EXPECT_TRUE(f.Logged("(12:The XPS container is not correct): Found duplicate part name "
                       "\"Extra/Twice.xml\" and \"Extra/Twice.xml\""));
}

TEST(XPSJobBoxes, ContentBoxWithThreeNumbersIsIgnored) {
  Finished f("contentbox3.xps");
  EXPECT_EQ(f.result, 0) << f.run.Messages();
  EXPECT_TRUE(f.Logged("(0:Warning): Ignoring Invalid ContentBox: Width must be greater than 0"));
  EXPECT_TRUE(f.Logged("(0:Warning): Ignoring Invalid ContentBox: Height must be greater than 0"));
  EXPECT_FALSE(f.Logged("origin must be greater"));
  EXPECT_EQ(f.run.host.sides.size(), 1u);
}

TEST(XPSJobBoxes, BleedBoxOriginAbovePageIsIgnored) {
  Finished f("bleedbox.xps");
  EXPECT_EQ(f.result, 0) << f.run.Messages();
  int bleed = 0;
  for (const std::string& m : f.run.package.messages) bleed += m.find("BleedBox") != std::string::npos;
  EXPECT_EQ(bleed, 1) << "only the second page's box is refused";
  EXPECT_TRUE(f.Logged("(0:Warning): Ignoring Invalid BleedBox: origin must be less than or equal to 0"));
}

TEST(XPSJobBoxes, BoxParser) {
  XPSRectValue b{};
  EXPECT_EQ(XPSParseBox(nullptr, "10,10,50", &b), 0);
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.width, -1.0);
  EXPECT_EQ(XPSParseBox(nullptr, "-5, -5,826,1066", &b), 0);
  EXPECT_EQ(b.x, -5);
  EXPECT_EQ(b.y, -5);
  EXPECT_EQ(b.width, 826);
  EXPECT_EQ(b.height, 1066);
}

struct DrawCase {
  int32_t draw;
  int32_t result;
  size_t sides;
};

TEST(XPSJobDrawing, DrawResultOneCountsAsDrawn) {
  for (const DrawCase& c : {DrawCase{0, 0, 3}, DrawCase{1, 0, 3}, DrawCase{XPS_E_DATA_VALUE, XPS_RECOVER, 0}}) {
    Finished f("simplex3.xps", [&](XPSTestJobRun&) { XPSStubDrawing().drawResult = c.draw; });
    EXPECT_EQ(f.result, c.result) << c.draw;
    EXPECT_EQ(f.run.host.sides.size(), c.sides) << c.draw;
    EXPECT_EQ(f.Logged("Error from Draw callback"), c.draw > 1) << c.draw;
  }
}

// Sides on which nothing was drawn come back as zero-filled bands.
TEST(XPSJobBands, BlankSidesGiveZeroBands) {
  Finished f("simplex3.xps");
  ASSERT_EQ(f.run.host.sides.size(), 3u);
  for (const XPSTestSide& s : f.run.host.sides) {
    EXPECT_GT(s.bandsEmpty, 0);
    EXPECT_EQ(s.bandsDrawn + s.bandsFull, 0);
  }
}

}  // namespace

namespace {

// Before it lets the directory go, the job finishes every relationships
// record and clears the arrival callback, so nothing points back into its
// frame; what a part's destroy asks of a directory being destroyed is not
// there, and nothing is read from the package.
TEST(XPSJobDirectory, NothingOfTheJobStaysOnTheDirectory) {
  XPSTestJobRun run;
  std::vector<uint8_t> data = Load("duplex3.xps");
  ASSERT_EQ(run.package.OpenMemory(data.data(), data.size()), 0);
  XPSPartDirectory* dir = XPSRefAdd(run.package.dir);
  XPSPartDirectory* handed = run.package.dir;
  run.package.dir = nullptr;
  EXPECT_EQ(XPSProcessJob(&run.package.ctx, &run.host, XPSTestJobQuery, XPSTestJobPageReady, run.package.log,
                          &run.actions, handed),
            0)
      << run.Messages();
  EXPECT_EQ(dir->arrival, nullptr);
  EXPECT_EQ(dir->arrivalArgument, nullptr);
  for (XPSPart* head : dir->buckets)
    for (XPSPart* p = head; p; p = p->bucketNext) EXPECT_EQ(p->relationships, nullptr) << XPSPartName(p);
  XPSRelease(dir);
  run.package.Close();
  EXPECT_EQ(KeshHeapBlocksInUse(run.package.heap), 0u);
}

XPSPartDirectory* gDying = nullptr;
int32_t gAnswer = -1;

void AskWhileDying(void* object, void*, void*, void*) {
  XPSPart* part = nullptr;
  gAnswer = XPSInputDirectoryRequest(gDying, "Documents/1/Pages/p3.fpage", &part);
  EXPECT_EQ(part, nullptr);
  CoreHeapFree(object);
}

TEST(XPSJobDirectory, RequestsDuringDestructionFindNothing) {
  std::vector<uint8_t> data = Load("simplex3.xps");
  XPSTestPackage package;
  ASSERT_EQ(package.OpenMemory(data.data(), data.size()), 0);
  XPSPart* part = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(package.dir, "FixedDocumentSequence.fdseq", &part), 0);
  auto* attached = static_cast<CoreRefObject*>(CoreHeapAlloc(&package.ctx, sizeof(CoreRefObject), PM_CLASS_XPS, PM_HERE));
  attached->refCount = 1;
  attached->destroy = AskWhileDying;
  part->attached = attached;
  XPSRelease(part);
  gDying = package.dir;
  package.Close();
  EXPECT_EQ(gAnswer, XPS_NOT_FOUND);
  EXPECT_EQ(KeshHeapBlocksInUse(package.heap), 0u);
}

}  // namespace

namespace {

// A device that answers band requests from rows of its own, holding only the
// rows that are left on the page, or with a fixed status.
struct RowsDevice {
  DLDevice device;
  DLStatus status = DL_OK;
  std::vector<uint8_t>* rows = nullptr;
  int32_t formatOut = 0;
};

DLStatus RowsGetRaster(DLDevice* d, DLRaster* r) {
  auto* self = reinterpret_cast<RowsDevice*>(d);
  if (self->status != DL_OK) return self->status;
  r->colorFormat = self->formatOut;
  r->planes[0].data = self->rows->data();
  return DL_OK;
}

TEST(XPSRenderBand, LastBandCopiesOnlyTheRowsTheDeviceHolds) {
  RowsDevice dev{};
  dev.device.operations.DLGetRaster = RowsGetRaster;
  dev.formatOut = 0x2000;
  XPSFinishedPage page{};
  page.device = &dev.device;
  page.widthPixels = 70;  // rounded up to 96 pixels: 12 bytes a row
  page.heightPixels = 100;
  page.bandRows = 64;
  const int32_t rowBytes = 12;
  // The device's own rows of the last band: 36 rows, exactly.
  std::vector<uint8_t> own(size_t(36 * rowBytes), 0x5A);
  dev.rows = &own;
  std::vector<uint8_t> buffer(size_t(64 * rowBytes), 0x11);
  uint32_t format = 0;
  EXPECT_EQ(XPSRenderBand(&page, 64, &format, DL_PLANE_K, int32_t(buffer.size()), buffer.data()), 0);
  EXPECT_EQ(format, 0x2000u);
  for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], i < own.size() ? 0x5A : 0x11) << i;
  // Never more than the caller's byte count either.
  std::vector<uint8_t> small(10, 0x11);
  EXPECT_EQ(XPSRenderBand(&page, 64, &format, DL_PLANE_K, 10, small.data()), 0);
  EXPECT_EQ(small, std::vector<uint8_t>(10, 0x5A));
}

TEST(XPSRenderBand, UniformBandsAndFailures) {
  RowsDevice dev{};
  dev.device.operations.DLGetRaster = RowsGetRaster;
  XPSFinishedPage page{};
  page.device = &dev.device;
  page.widthPixels = 64;
  page.heightPixels = 64;
  page.bandRows = 64;
  struct Case {
    DLStatus status;
    int32_t result;
    uint8_t fill;
  };
  for (const Case& c : {Case{DL_ALPHA_ZERO, 0, 0x00}, Case{DL_ALPHA_OPAQUE, 0, 0xFF}, Case{DL_NO_MEMORY, 27, 0x77}}) {
    dev.status = c.status;
    std::vector<uint8_t> buffer(512, 0x77);
    uint32_t format = 0;
    EXPECT_EQ(XPSRenderBand(&page, 0, &format, DL_PLANE_K, int32_t(buffer.size()), buffer.data()), c.result);
    EXPECT_EQ(buffer, std::vector<uint8_t>(512, c.fill)) << c.status;
  }
}

// With pad pages skipped, the pad sides still reach the callback (with no
// copies delivered) and the sheet parity is the same as without skipping.
TEST(XPSJob, SkippedPadPagesKeepTheSheetParity) {
  std::vector<std::vector<int32_t>> parity(2);
  for (int skip = 0; skip < 2; ++skip) {
    Finished f("duplex_n2_1page.xps", [&](XPSTestJobRun& run) {
      run.host.skipPadPages = skip;
      run.host.onPage = [&, skip](XPSFinishedPage* p) { parity[size_t(skip)].push_back(p->job->backSidePending); };
    });
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.run.host.SidesShort(), "(1,p1,F) (1,pad,B) (2,p1,F) (2,pad,B)");
    EXPECT_EQ(Copies(f.run.host), skip ? std::vector<int32_t>({1, 0, 1, 0}) : std::vector<int32_t>({1, 1, 1, 1}));
  }
  EXPECT_EQ(parity[0], parity[1]);
}

// Job passes: the sequence part is parsed once a pass; both pages and the
// document stay filed through passes 1 and 2, and in pass 3 page 1 is gone
// when page 2 is delivered.
TEST(XPSJob, CollatedJobPassesKeepPartsUntilTheLastPass) {
  std::vector<std::string> seen;
  Finished f("jobcollated.xps", [&](XPSTestJobRun& run) {
    run.host.jobCopies = 3;
    run.host.onPage = [&](XPSFinishedPage* p) {
      std::string s;
      for (const char* name : {"Documents/1/Pages/p1.fpage", "Documents/1/Pages/p2.fpage",
                               "Documents/1/FixedDocument.fdoc", "FixedDocumentSequence.fdseq"}) {
        XPSPart* part = nullptr;
        s += XPSPartDirectoryFind(p->job->partDirectory, name, &part) == 0 ? "1" : "0";
        XPSRelease(part);
      }
      seen.push_back(s);
    };
  });
  EXPECT_EQ(f.result, 0) << f.run.Messages();
  EXPECT_EQ(seen, std::vector<std::string>({"1111", "1111", "1111", "1111", "1111", "0111"}));
  EXPECT_EQ(f.run.host.SidesShort(), "(1,p1,F) (2,p2,F) (3,p1,F) (4,p2,F) (5,p1,F) (6,p2,F)");
}

}  // namespace

namespace {

// The converter stand-ins look references up through the dictionary stack:
// inside the Canvas its own B, after it the page's B.
TEST(XPSJobResources, CanvasDictionaryShadowsThePageInsideTheCanvas) {
  Finished f("shadow.xps");
  EXPECT_EQ(f.result, 0) << f.run.Messages();
  EXPECT_EQ(XPSStubDrawing().found, std::vector<std::string>({"{StaticResource B} -> B #FFFF0000",
                                                              "{StaticResource B} -> B #FF0000FF"}));
  EXPECT_EQ(f.run.host.SidesShort(), "(1,outside,F)");
}

}  // namespace

namespace {

// A side the host fails stops the page with the host's code.
TEST(XPSJobFailures, PageCallbackFailure) {
  Finished f("simplex3.xps", [](XPSTestJobRun& run) { run.host.pageResult = XPS_ABANDON_PAGE; });
  EXPECT_EQ(f.result, XPS_ABANDON_PAGE) << f.run.Messages();
  EXPECT_TRUE(f.Logged("(9:ABANDON_PAGE): PageCallback returned error"));
  EXPECT_TRUE(f.Logged("(9:ABANDON_PAGE): Error from XPSPrintPage"));
  EXPECT_EQ(f.run.host.sides.size(), 1u);
}

// The page-element set-up refusing the page fails it before anything is drawn.
TEST(XPSJobFailures, RenderInfoFailure) {
  Finished f("simplex3.xps", [](XPSTestJobRun&) { XPSTestServices().renderInfoResult = XPS_E_COLOR_SPACE; });
  EXPECT_EQ(f.result, XPS_RECOVER) << f.run.Messages();
  EXPECT_TRUE(f.Logged("(34:Unsupported color space): Error from XPSPrintTicketSetupPage"));
  EXPECT_TRUE(f.run.host.sides.empty());
  EXPECT_TRUE(XPSStubDrawing().drawn.empty());
}

}  // namespace

namespace {

// Which pages' resource parts are still filed when each side is delivered.
std::vector<std::string> FiledResources(const char* fixture) {
  std::vector<std::string> seen;
  Finished f(fixture, [&](XPSTestJobRun& run) {
    run.host.onPage = [&](XPSFinishedPage* p) {
      std::string s;
      for (const char* name : {"Resources/p1.bin", "Resources/p2.bin", "Resources/p3.bin"}) {
        XPSPart* part = nullptr;
        s += XPSPartDirectoryFind(p->job->partDirectory, name, &part) == 0 ? "1" : "0";
        XPSRelease(part);
      }
      seen.push_back(s);
    };
  });
  EXPECT_EQ(f.result, 0) << f.run.Messages();
  return seen;
}

// The sentinel step: reaching a page for the last time discards the parts
// that waited for it.
TEST(XPSJob, DiscardControlReleasesEachPagesResourceAtTheNextPage) {
  EXPECT_EQ(FiledResources("discard3.xps"), std::vector<std::string>({"100", "010", "001"}));
  EXPECT_EQ(FiledResources("blobs3.xps"), std::vector<std::string>({"100", "110", "111"}));
}

}  // namespace
