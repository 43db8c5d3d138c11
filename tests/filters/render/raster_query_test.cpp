// The host queries: sizes and types, output formats, settings, the FixedPage
// match and both colour-resource paths with their ownership rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/ccm/rmutil.h"
#include "core/pm/pm.h"
#include "core/xps/run/xps_traverse.h"
#include "core/xps/ticket/xps_printticket.h"
#include "core/xps/xps_result.h"
#include "platform/diag.h"
#include "platform/heap.h"
#include "platform/pipelinehost.h"
#include "platform/sync.h"
#include "tests/filters/render/raster_harness.h"
#include "tests/needs.h"

namespace kesh::render {
namespace {

using test::Harness;
using test::Published;

// Gives the query tests a sink that drops diagnostics and a time scale of 0, set anew before each
// test.
class HostQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    KeshDiagSetSink([](void*, const char*) {}, nullptr);
    KeshSetTimeScale(0);
  }
};

// A job with nothing in it but the host pointer, which is how the static query function finds its
// core object. The harness must outlive the rig, because only the pointer is kept.
struct JobRig {
  explicit JobRig(Harness& h) {
    std::memset(static_cast<void*>(&job), 0, sizeof job);
    job.hostData = h.core;
  }
  int32_t Query(uint32_t type, void* buffer, uint64_t size) {
    return CCoCoreFilterXpsRender::XPSHostQuery(&job, type, buffer, size);
  }
  XPSJob job;
};

TEST_F(HostQuery, SizesAndTypes) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  JobRig rig(h);
  // Sizes are tested just off the accepted value: 1207 and 1209 around the 1208 bytes of the
  // settings record for types 2 and 4, and 131 against the 132 bytes of the type lists for type 5.
  uint8_t buffer[1208] = {};
  EXPECT_EQ(rig.Query(0, buffer, 8), XPS_E_UNDEFINED);
  EXPECT_EQ(rig.Query(1, buffer, 8), XPS_E_RMINFO);
  EXPECT_EQ(rig.Query(2, buffer, 1207), XPS_E_UNDEFINED);
  EXPECT_EQ(rig.Query(3, buffer, 4), XPS_E_UNDEFINED);
  EXPECT_EQ(rig.Query(4, buffer, 1209), XPS_E_UNDEFINED);
  EXPECT_EQ(rig.Query(5, buffer, 131), XPS_E_RMINFO);
  RMResourceRequest requests[2] = {};
  requests[0].kind = requests[1].kind = 1;
  RMRequestSet set{2, requests};
  // For types 6 and 7 the size must agree with the count in the set. Two requests of 232 bytes
  // make 464, so 463 is refused, and so is 232, which fits only one.
  EXPECT_EQ(rig.Query(6, &set, 2 * 232 - 1), XPS_E_RMINFO);
  EXPECT_EQ(rig.Query(7, &set, 232), XPS_E_RMINFO);
  // Requests that hold no data can be released without error.
  EXPECT_EQ(rig.Query(7, &set, 2 * 232), 0);
  EXPECT_EQ(rig.Query(9, buffer, 4), XPS_NOT_FOUND);
  // A null buffer and a null job are parameter errors, told apart from a wrong size and from the
  // unknown type above.
  EXPECT_EQ(rig.Query(0, nullptr, 4), XPS_E_PARAM);
  EXPECT_EQ(CCoCoreFilterXpsRender::XPSHostQuery(nullptr, 0, buffer, 4), XPS_E_PARAM);
}

// The chosen code by proposal and published value, written out from the rules.
DWORD ChosenCode(uint32_t proposal, DWORD published) {
  // These four codes are kept for every proposal, so a job published in one of them is not
  // switched to another by a plainer page.
  const bool rgb = published == 1 || published == 2 || published == 3 || published == 12;
  if (proposal == 0) return rgb ? published : 64;
  if (proposal == 0x1C7) {
    // The published code's last digit carries over into the range 61 to 64: 22 becomes 62 and 43
    // becomes 63, while 61 to 64 stay as they are. A code outside the ranges, such as 5, ends as
    // 61.
    if (rgb || (published >= 61 && published <= 64)) return published;
    if (published >= 21 && published <= 24) return published + 40;
    if (published >= 41 && published <= 44) return published + 20;
    return 61;
  }
  // The remaining proposal takes the published code as it is, and falls back to 1 when the format
  // table has no entry for it.
  return XpsFindOutputFormat(published) ? published : 1;
}

TEST_F(HostQuery, OutputFormatForEveryProposalAndCode) {
  // The list holds every code that ChosenCode names, plus 5, which is in none of its ranges. With
  // three proposals this makes 51 cases, each on a fresh harness so that a code written back by
  // one cannot leak into the next.
  const DWORD codes[] = {1, 2, 3, 12, 21, 22, 23, 24, 41, 42, 43, 44, 61, 62, 63, 64, 5};
  for (uint32_t proposal : {0u, 0x1C7u, 0xF21C7u}) {
    for (DWORD code : codes) {
      SCOPED_TRACE(std::to_string(proposal) + " with " + std::to_string(code));
      Published p;
      p.code = code;
      Harness h("", p);
      ASSERT_EQ(h.Initialize(), S_OK);
      // The argument goes both ways: the proposal goes in and the render format of the chosen code
      // comes out.
      uint32_t format = proposal;
      ASSERT_EQ(h.core->XPSHostQueryOutputFormat(&format), 0);
      const DWORD chosen = ChosenCode(proposal, code);
      // The entry is used without a null check, so ChosenCode must return a code that the table
      // knows.
      const XpsOutputFormat* f = XpsFindOutputFormat(chosen);
      EXPECT_EQ(format, f->renderFormat);
      EXPECT_EQ(h.core->rasterInfo_.colorFormatCode, chosen);
      EXPECT_EQ(h.core->planeCount_, f->planeCount);
      EXPECT_EQ(std::memcmp(h.core->planeKinds_, f->planeKinds, f->planeCount), 0);
      VARIANT v;
      VariantInit(&v);
      ASSERT_EQ(h.bag->GetProperty(XPSPropOutputColorFormat, &v), S_OK);
      EXPECT_EQ(v.ulVal, proposal == 0xF21C7 ? code : chosen);  // colour pages write nothing back
    }
  }
  // The named cases.
  struct Named {
    // The expected values here are literal, not taken from the format table, so a wrong table
    // entry cannot agree with itself. The last field is the code left in the property bag after
    // the query.
    uint32_t proposal;
    DWORD code;
    uint32_t word;
    std::vector<BYTE> kinds;
    BYTE bits, planes;
    DWORD written;
  };
  // Code 22 shows the difference between proposals: for 0xF21C7 it stays 22 with four planes of 4
  // bits, while for 0x1C7 it becomes 62 with one plane of 4 bits and the bag is changed to 62.
  for (const Named& n : {Named{0xF21C7, 23, 0x30041, {5, 6, 7, 1}, 2, 4, 23},
                         Named{0xF21C7, 22, 0x300C3, {5, 6, 7, 1}, 4, 4, 22}, Named{0x1C7, 22, 0xC3, {1}, 4, 1, 62},
                         Named{0, 21, 0, {1}, 1, 1, 64}, Named{0xF21C7, 12, 0x267C7, {9}, 24, 1, 12}}) {
    Published p;
    p.code = n.code;
    Harness h("", p);
    ASSERT_EQ(h.Initialize(), S_OK);
    uint32_t format = n.proposal;
    ASSERT_EQ(h.core->XPSHostQueryOutputFormat(&format), 0);
    EXPECT_EQ(format, n.word);
    EXPECT_EQ(std::vector<BYTE>(h.core->planeKinds_, h.core->planeKinds_ + h.core->planeCount_), n.kinds);
    EXPECT_EQ(h.core->rasterInfo_.bitsPerPixel, n.bits);
    EXPECT_EQ(h.core->rasterInfo_.planes, n.planes);
    // Only a single plane of 24 bits is interleaved; the four-plane formats and the single planes
    // of fewer bits are not.
    EXPECT_EQ(h.core->rasterInfo_.interleaved, n.planes == 1 && n.bits == 24 ? 1u : 0u);
    VARIANT v;
    VariantInit(&v);
    h.bag->GetProperty(XPSPropOutputColorFormat, &v);
    EXPECT_EQ(v.ulVal, n.written);
  }
}

// A grey or monochrome page writes its own code over the job's; the colour
// pages after it still print in the job's code, and the output side is given
// the job's code back for them.
TEST_F(HostQuery, ColourPagesAfterAGreyPageKeepTheJobsCode) {
  Published p;
  p.code = 22;
  Harness h("", p);
  ASSERT_EQ(h.Initialize(), S_OK);
  // One row is one page: the proposal, then the code chosen, the format word returned and the code
  // that the bag holds afterwards.
  struct Step {
    uint32_t proposal;
    DWORD code;
    uint32_t word;
    DWORD published;
  };
  // Page 2 writes 62 into the bag, yet page 4 must print in 22 again and put 22 back. Taking the
  // bag's value at face value there would choose 62. Page 5 repeats this with 64.
  const Step steps[] = {{0xF21C7, 22, 0x300C3, 22}, {0x1C7, 62, 0xC3, 62},  {0x1C7, 62, 0xC3, 62},
                        {0xF21C7, 22, 0x300C3, 22}, {0, 64, 0, 64},          {0xF21C7, 22, 0x300C3, 22},
                        {0xF21C7, 22, 0x300C3, 22}};
  int page = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("page " + std::to_string(++page));
    uint32_t format = s.proposal;
    ASSERT_EQ(h.core->XPSHostQueryOutputFormat(&format), 0);
    EXPECT_EQ(format, s.word);
    EXPECT_EQ(h.core->rasterInfo_.colorFormatCode, s.code);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(h.bag->GetProperty(XPSPropOutputColorFormat, &v), S_OK);
    EXPECT_EQ(v.ulVal, s.published);
  }
  // A code the output side publishes itself is the job's from then on.
  h.bag->SetU4(XPSPropOutputColorFormat, 23);
  // The bag now holds 23, which the core did not write itself, so it replaces 22 as the job's
  // code: this query gives 23 + 40 = 63.
  uint32_t format = 0x1C7;
  ASSERT_EQ(h.core->XPSHostQueryOutputFormat(&format), 0);
  EXPECT_EQ(h.core->rasterInfo_.colorFormatCode, 63u);
  format = 0xF21C7;
  // The bag holds 63 from the query before, but that was the core's own value, so the job's 23 is
  // used.
  ASSERT_EQ(h.core->XPSHostQueryOutputFormat(&format), 0);
  EXPECT_EQ(h.core->rasterInfo_.colorFormatCode, 23u);
}

// A job whose ticket levels run through the real ticket parser, with this
// host answering its settings queries: the job driver's order of level, ticket
// and query.
struct TicketRig {
  // Builds what the parser and the host query reach through the job: a context on a private heap,
  // an error log, an action table and zeroed settings. The log record lives inside the vector's
  // bytes, so the vector must not be resized while the job is in use.
  explicit TicketRig(Harness& h) : log(1 << 16) {
    heap = HeapCreate(0, 0, 0);
    ctx.heap = heap;
    PMContextInit(&ctx);
    PMContextSetup(&ctx);
    std::memset(static_cast<void*>(&job), 0, sizeof job);
    job.memoryContext = &ctx;
    XPSErrorLogInit(reinterpret_cast<XPSErrorLog*>(log.data()), int32_t(log.size()));
    job.errorLog = reinterpret_cast<XPSErrorLog*>(log.data());
    XPSErrorActionTableInit(&actions);
    job.errorActions = &actions;
    // The settings come from the same context that the destructor tears down, so they have to be
    // freed before it.
    settings = static_cast<XPSPrintTicketSettings*>(CoreHeapAlloc(&ctx, XPSPTSettingsSize(), PM_CLASS_XPS, PM_HERE));
    std::memset(static_cast<void*>(settings), 0, XPSPTSettingsSize());
    job.ticketSettings = settings;
    job.hostData = h.core;
    job.hostQuery = &CCoCoreFilterXpsRender::XPSHostQuery;
  }
  ~TicketRig() {
    // Levels are finished from the deepest one opened down to 0, while the settings and the
    // context still exist. The counter is signed, since an unsigned one would never fall below 0
    // and the loop would not end.
    for (int level = int(settings->level); level >= 0; --level) XPSPrintTicketFinish(&job, uint32_t(level));
    CoreHeapFree(settings);
    PMContextTerm(&ctx);
    HeapDestroy(static_cast<HANDLE>(heap));
  }
  // Opens a level (level 0 asks for the job defaults), parses its ticket, then
  // asks for the scope to be completed.
  int32_t Level(uint32_t level, const std::string& ticket) {
    // The first step to fail ends the call with its code, so a ticket is not parsed into a level
    // that did not open. An empty ticket skips the parsing but still has its scope completed.
    if (int32_t r = XPSPrintTicketSetLevel(&job, level)) return r;
    if (!ticket.empty())
      if (int32_t r = XPSParsePrintTicketBuffer(&job, ticket.data(), int32_t(ticket.size()))) return r;
    return CCoCoreFilterXpsRender::XPSHostQuery(&job, XPS_QUERY_ADJUST_PRINT_TICKET, settings, XPS_PT_SETTINGS_SIZE);
  }
  std::vector<char> log;
  void* heap = nullptr;
  PMContext ctx{};
  XPSErrorActionTable actions{};
  XPSPrintTicketSettings* settings = nullptr;
  XPSJob job;
};

// Wraps features in a ticket root. The four prefixes are declared here because the content passed
// in uses them without declaring any.
std::string Ticket(const std::string& content) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket version=\"1\" "
         "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
         "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">" +
         content + "</psf:PrintTicket>";
}

// The user's default ticket, handed over as the pipeline does. It names A4
// and long-edge duplex: the job defaults take the duplex but never the media;
// the job scope, naming no media of its own, parses it again and gets A4 with
// the printable margins.
TEST_F(HostQuery, PerUserTicketIsParsedButNeverSetsTheDefaultMedia) {
  // Sizes in a ticket are in thousandths of a millimetre, so A4 is 210000 by 297000.
  const std::string user = Ticket(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\">"
      "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">210000</psf:Value>"
      "</psf:ScoredProperty><psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">"
      "297000</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>"
      "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedLongEdge\"/>"
      "</psf:Feature>");
  Harness h("");
  IPrintReadStreamFactory* factory = nullptr;
  ASSERT_EQ(KeshCreateReadStreamFactory(std::make_shared<const std::string>(user), &factory), S_OK);
  VARIANT v;
  VariantInit(&v);
  // The ticket travels as a COM object in the bag, and it has to be there before the core is
  // initialised and reads its properties.
  v.vt = VT_UNKNOWN;
  v.punkVal = factory;
  h.bag->AddProperty(u"PerUserPrintTicket", &v);
  factory->Release();
  ASSERT_EQ(h.Initialize(), S_OK);
  h.core->ReadDriverProperties();
  TicketRig rig(h);
  // No ticket is parsed by the test itself here. Opening level 0 asks the host for the job
  // defaults, so the duplex checked below can only come from the user's ticket.
  ASSERT_EQ(XPSPrintTicketSetLevel(&rig.job, 0), 0);
  // A reference into the settings, so the checks after the second query see the new values and not
  // a copy of the old ones.
  const XPSPTMediaSize& media = rig.settings->job.document.page.media;
  EXPECT_EQ(rig.settings->job.duplex, uint32_t(PTO_TwoSidedLongEdge));
  EXPECT_EQ(media.id, 0);
  EXPECT_EQ(media.width, 0u);
  EXPECT_EQ(media.height, 0u);
  ASSERT_EQ(CCoCoreFilterXpsRender::XPSHostQuery(&rig.job, XPS_QUERY_ADJUST_PRINT_TICKET, rig.settings,
                                                 XPS_PT_SETTINGS_SIZE),
            0);
  EXPECT_EQ(media.id, int32_t(PTO_ISOA4));
  EXPECT_EQ(media.width, 210000u);
  // The margin is taken off on both sides, while the imageable origin is offset by it once.
  EXPECT_EQ(media.imageableWidth, int32_t(210000 - 2 * kXpsDefaultMargin));
  EXPECT_EQ(media.imageableY, kXpsDefaultMargin);
}

// The tickets of a corpus package, job then document, completed by this host:
// the document's long-edge duplex turns duplex on, and its collation defaults
// to Collated.
TEST_F(HostQuery, CorpusTicketsCompleteTheDocumentScope) {
  const std::string package = kesh_test::CorpusPath("xps/mb06.xps");
  KESH_NEED_CORPUS("xps/mb06.xps");
  KESH_NEED_TOOL(std::system("command -v unzip > /dev/null 2>&1") == 0, "unzip");
  // With -p, unzip writes the entry to its standard output, which is read to the end. A pipe that
  // does not open or an entry that is not there gives an empty string, caught by the two
  // assertions below.
  auto part = [&](const char* name) {
    std::string out;
    FILE* p = popen(("unzip -p '" + package + "' " + name).c_str(), "r");
    char buffer[4096];
    size_t n;
    while (p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    if (p) pclose(p);
    return out;
  };
  const std::string jobTicket = part("Resources/Job_PT.xml"), documentTicket = part("Resources/Document1_PT.xml");
  ASSERT_FALSE(jobTicket.empty());
  ASSERT_FALSE(documentTicket.empty());
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  h.core->ReadDriverProperties();
  TicketRig rig(h);
  // The job level must be completed before the document level, as the second builds on the
  // settings left by the first.
  ASSERT_EQ(rig.Level(0, jobTicket), 0);
  ASSERT_EQ(rig.Level(1, documentTicket), 0);
  EXPECT_EQ(rig.settings->document.duplex, uint32_t(PTO_TwoSidedLongEdge));
  EXPECT_EQ(rig.settings->duplexOn, 1u);
  EXPECT_EQ(rig.settings->document.collate, uint32_t(PTO_Collated));
}

TEST_F(HostQuery, JobDefaults) {
  for (bool wellOrdered : {false, true}) {
    Harness h("");
    ASSERT_EQ(h.Initialize(), S_OK);
    // The flag is set straight on the core. Of the checks below, only the stream order depends on
    // it.
    h.core->wellOrdered_ = wellOrdered;
    JobRig rig(h);
    XPSPrintTicketSettings s;
    // The record is filled with 0xA5 first, so a field that the query leaves alone shows up as a
    // large junk number instead of a plausible zero.
    std::memset(static_cast<void*>(&s), 0xA5, sizeof s);
    ASSERT_EQ(rig.Query(2, &s, sizeof s), 0);
    EXPECT_EQ(s.deviceResolutionX, 600);
    EXPECT_EQ(s.deviceResolutionY, 600);
    EXPECT_EQ(s.job.copies, 1u);
    EXPECT_EQ(s.job.document.copies, 1u);
    EXPECT_EQ(s.job.document.duplex, uint32_t(PTO_OneSided));
    EXPECT_EQ(s.job.document.page.resolutionX, 600);
    EXPECT_EQ(s.job.document.page.scaling, uint32_t(PTO_FitApplicationMediaSizeToPageMediaSize));
    EXPECT_EQ(s.job.document.page.scaleOffsetAlignment, uint32_t(PTO_Center));
    EXPECT_EQ(s.job.streamOrder, uint32_t(wellOrdered ? PTO_WellOrdered : PTO_NotWellOrdered));
    // A media identifier of 0 means that no size has been named, which leaves the choice to a
    // later ticket or to the FixedPage.
    EXPECT_EQ(s.job.document.page.media.id, 0);
    EXPECT_EQ(s.job.document.page.copies, 1u);
  }
}

TEST_F(HostQuery, ScopeSettings) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  h.core->ReadDriverProperties();
  JobRig rig(h);
  XPSPrintTicketSettings s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  // The level selects the scope to complete. At level 0 the job's duplex and collation are carried
  // into its document settings.
  s.level = 0;
  s.job.duplex = PTO_TwoSidedLongEdge;
  s.job.collate = PTO_Collated;
  s.job.copies = 2;
  ASSERT_EQ(rig.Query(3, &s, sizeof s), 0);
  EXPECT_EQ(s.job.document.collate, uint32_t(PTO_Collated));  // the first collation
  EXPECT_EQ(s.job.document.duplex, uint32_t(PTO_TwoSidedLongEdge));
  // Document level: the job's duplex applies; an unset collation becomes Collated.
  s.level = 1;
  // The document starts as a copy of the job's document with duplex and collation cleared, so the
  // values found afterwards must have been filled in by the query.
  s.document = s.job.document;
  s.document.duplex = 0;
  s.document.collate = 0;
  ASSERT_EQ(rig.Query(3, &s, sizeof s), 0);
  EXPECT_EQ(s.duplexOn, 1u);
  EXPECT_EQ(s.document.collate, uint32_t(PTO_Collated));
  EXPECT_EQ(s.document.duplex, uint32_t(PTO_TwoSidedLongEdge));
  // A scope that names a media without the margins property: 45.
  h.bag->DeleteProperty(XPSPropPrintableMargins);
  s.level = 2;
  s.page.media.id = PTO_ISOA4;
  s.page.media.width = 210000;
  s.page.media.height = 297000;
  EXPECT_EQ(rig.Query(3, &s, sizeof s), XPS_E_PARAM);
  // With no media named in the page or the document there is nothing to apply margins to, so the
  // same query succeeds although the property is still gone.
  s.page.media.id = 0;
  s.document.page.media.id = 0;
  EXPECT_EQ(rig.Query(3, &s, sizeof s), 0);
}

TEST_F(HostQuery, FixedPageMatch) {
  struct Case {
    // The page size is in units of 1/96 inch and the media size in thousandths of a millimetre:
    // 816 / 96 is 8.5 inches, times 25400 gives 215900, and 1056 gives 279400.
    float width, height;
    uint32_t scaling;
    uint32_t mediaWidth, mediaHeight, resultScaling;
  };
  // A page that matches the media, upright or turned, has its scaling changed from none to fit.
  // One unit too tall is enough to miss, and a scaling that was asked for explicitly is kept even
  // on a match.
  const Case cases[] = {
      {816, 1056, PTO_None, 215900, 279400, PTO_FitApplicationMediaSizeToPageMediaSize},
      {1056, 816, PTO_None, 215900, 279400, PTO_FitApplicationMediaSizeToPageMediaSize},
      {816, 1057, PTO_None, 215900, 279400, PTO_None},  // 6.25 pixels taller: no match
      {816, 1056, PTO_Center, 215900, 279400, PTO_Center},
  };
  for (const Case& c : cases) {
    Harness h("");
    ASSERT_EQ(h.Initialize(), S_OK);
    JobRig rig(h);
    XPSPrintTicketSettings s;
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.fixedPageWidth = c.width;
    s.fixedPageHeight = c.height;
    s.page.scaling = c.scaling;
    s.page.resolutionX = s.page.resolutionY = 600;
    s.page.media.id = PTO_NorthAmericaLetter;
    s.page.media.width = 215900;
    s.page.media.height = 279400;
    s.page.media.imageableX = s.page.media.imageableY = 4233;
    ASSERT_EQ(rig.Query(4, &s, sizeof s), 0);
    EXPECT_EQ(s.page.media.width, c.mediaWidth);
    EXPECT_EQ(s.page.media.height, c.mediaHeight);
    EXPECT_EQ(s.page.scaling, c.resultScaling);
    if (c.resultScaling == PTO_FitApplicationMediaSizeToPageMediaSize) {
      // The imageable width was left at zero above, so the query worked it out from the origin:
      // 215900 - 8466 = 207434.
      EXPECT_EQ(s.page.media.imageableWidth, 215900 - 2 * 4233);
    }
  }
}

// No ticket named a media size: the FixedPage becomes the paper (upright under
// a landscape orientation) with the printable margins; without the margins
// property the query fails as the scope settings do.
TEST_F(HostQuery, FixedPageIsThePaperWhenNoTicketNamesOne) {
  struct Case {
    float width, height;
    uint32_t orientation, scaling;
    uint32_t mediaWidth, mediaHeight;
  };
  // 192 by 288 units are 2 by 3 inches, or 50800 by 76200. The landscape page of 288 by 192 gives
  // the same paper, because width and height are swapped back to upright.
  const Case cases[] = {
      {192, 288, PTO_Portrait, PTO_FitApplicationMediaSizeToPageMediaSize, 50800, 76200},
      {288, 192, PTO_Landscape, PTO_FitApplicationMediaSizeToPageMediaSize, 50800, 76200},
      {816, 1056, PTO_Portrait, PTO_None, 215900, 279400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Harness h("");
    ASSERT_EQ(h.Initialize(), S_OK);
    h.core->ReadDriverProperties();
    JobRig rig(h);
    XPSPrintTicketSettings s;
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.fixedPageWidth = c.width;
    s.fixedPageHeight = c.height;
    s.page.orientation = c.orientation;
    s.page.scaling = c.scaling;
    s.page.resolutionX = s.page.resolutionY = 600;
    ASSERT_EQ(rig.Query(4, &s, sizeof s), 0);
    // The paper made from the page is a custom size even in the third case, whose measurements are
    // those of Letter.
    EXPECT_EQ(s.page.media.id, int32_t(PTO_CustomMediaSize));
    EXPECT_EQ(s.page.media.rotated, 0u);
    EXPECT_EQ(s.page.media.width, c.mediaWidth);
    EXPECT_EQ(s.page.media.height, c.mediaHeight);
    EXPECT_EQ(s.page.media.imageableX, uint32_t(kXpsDefaultMargin));
    EXPECT_EQ(s.page.media.imageableWidth, int32_t(c.mediaWidth - 2 * kXpsDefaultMargin));
    EXPECT_EQ(s.page.media.imageableHeight, int32_t(c.mediaHeight - 2 * kXpsDefaultMargin));
    // The page then fits its media whatever the scaling asked.
    EXPECT_EQ(s.page.scaling, uint32_t(PTO_FitApplicationMediaSizeToPageMediaSize));
    h.bag->DeleteProperty(XPSPropPrintableMargins);
    // The first query stored the paper it made. Unless that is cleared, the second would find a
    // media already named and not try to build one from the page.
    s.page.media = XPSPTMediaSize{};
    EXPECT_EQ(rig.Query(4, &s, sizeof s), XPS_E_PARAM);
  }
}

// ---------------------------------------------------------------- object types

struct Kinds {
  // Three lists of eleven words, each a count followed by up to ten values. The first is what is
  // offered; the other two are filled by the query.
  uint32_t lists[3][11] = {};
  explicit Kinds(std::initializer_list<uint32_t> offered) {
    // The value goes behind those already there and the count in word 0 grows with it: {1, 2, 9}
    // becomes 3, 1, 2, 9. More than ten values would run into the next list.
    for (uint32_t k : offered) lists[0][1 + lists[0][0]++] = k;
  }
  // The two pointers select the vector's range constructor, as a pointer does not convert to
  // uint32_t, so the result is the values without their count.
  std::vector<uint32_t> List(int i) const { return {lists[i] + 1, lists[i] + 1 + lists[i][0]}; }
};
static_assert(sizeof(Kinds) == 132);

TEST_F(HostQuery, ObjectTypesExtendedPath) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  JobRig rig(h);
  // The output format is settled first, since the four-colour code 21 decides which screen types
  // are asked for below.
  uint32_t format = 0xF21C7;
  h.bag->SetU4(XPSPropOutputColorFormat, 21);  // CMYK
  ASSERT_EQ(h.core->XPSHostQueryOutputFormat(&format), 0);
  // The last field of an item decides whether its type also enters the third list: type 1 does and
  // type 5 does not.
  std::vector<XpsObjectTypeItem> items = {{XpsHeaderFor<XpsObjectTypeItem>(), 1, 1},
                                          {XpsHeaderFor<XpsObjectTypeItem>(), 5, 0},
                                          {XpsHeaderFor<XpsObjectTypeItem>(), 3, 0},  // not offered
                                          {XpsHeaderFor<XpsObjectTypeItem>(), 6, 1}};  // skipped
  // Repeats must be dropped. Thirty more entries would run far past the ten places of a list if
  // each were stored.
  for (int i = 0; i < 30; ++i) items.push_back({XpsHeaderFor<XpsObjectTypeItem>(), 1, 1});  // repeats
  XpsItemList answer{XpsHeaderFor<XpsItemList>(), items.data(), DWORD(items.size())};
  // The sink hands out the address of a local answer, so the answer and its items must stay alive
  // and in place while the query runs.
  h.sink->onTypes = [&](XpsItemList*, XpsItemList** out) {
    *out = &answer;
    return S_OK;
  };
  Kinds k{1, 2, 9};
  ASSERT_EQ(rig.Query(5, &k, sizeof k), 0);
  ASSERT_EQ(h.sink->typeRequests.size(), 1u);
  // The offered type 9 is asked for as four types, 5 to 8, one for each colorant. In the answer 5
  // turns back into 9 and 6 adds nothing, which gives {1, 9}.
  EXPECT_EQ(h.sink->typeRequests[0], (std::vector<DWORD>{1, 2, 5, 6, 7, 8}));
  EXPECT_EQ(k.List(1), (std::vector<uint32_t>{1, 9}));
  EXPECT_EQ(k.List(2), (std::vector<uint32_t>{1}));
  // E_NOTIMPL: empty lists and 0.
  h.sink->onTypes = nullptr;
  Kinds none{1, 9};
  // A leftover count of 3 in the second list checks that the query resets the list even when the
  // sink has no answer.
  none.lists[1][0] = 3;
  EXPECT_EQ(rig.Query(5, &none, sizeof none), 0);
  EXPECT_TRUE(none.List(1).empty());
  // A bad list header: 44, nothing added.
  answer.header.size = 25;
  h.sink->onTypes = [&](XpsItemList*, XpsItemList** out) {
    *out = &answer;
    return S_OK;
  };
  Kinds bad{1, 9};
  EXPECT_EQ(rig.Query(5, &bad, sizeof bad), XPS_E_RMINFO);
  EXPECT_TRUE(bad.List(1).empty());
  // The offered types must survive a refused answer unchanged.
  EXPECT_EQ(bad.List(0), (std::vector<uint32_t>{1, 9}));
  // With the plain channel, A is copied into B and nothing is asked.
  h.core->useColorResourceEvents_ = 1;
  Kinds plain{2, 4};
  // The number of requests is noted beforehand, so the last check shows that the sink was not
  // called at all.
  const size_t asked = h.sink->typeRequests.size();
  EXPECT_EQ(rig.Query(5, &plain, sizeof plain), 0);
  EXPECT_EQ(plain.List(1), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(h.sink->typeRequests.size(), asked);
}

// ---------------------------------------------------------------- colour data

std::u16string WriteTemp(const std::string& name, const std::string& bytes) {
  std::filesystem::path p = std::filesystem::temp_directory_path() / name;
  // The stream is a temporary that ends with this statement, so the bytes are flushed and the file
  // is closed before the path is handed out.
  std::ofstream(p, std::ios::binary) << bytes;
  return p.u16string();
}

// The byte size the colour queries take: the count times the request size.
uint64_t Bytes(const RMRequestSet& set) { return uint64_t(set.count) * XPS_COLOR_RESOURCE_REQUEST_SIZE; }

RMResourceRequest Request(int32_t kind, int32_t objectType, int32_t code, int32_t intent, DLColorFormat format) {
  RMResourceRequest r;
  // Everything not set below is zero, which stands for no data, no flags, no source and no caller
  // data; the query relies on that to see the request as open.
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.kind = kind;
  r.objectType = objectType;
  r.code = code;
  r.intent = intent;
  r.format = format;
  return r;
}

TEST_F(HostQuery, ColourDataOwnershipExtendedPath) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  JobRig rig(h);
  // Static storage, because lent data is used by address and must outlive the query that answers
  // with it.
  static const BYTE profile[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::u16string fileName = WriteTemp("kesh-raster-profile.icc", "file-profile-bytes");
  const std::u16string screenFile = WriteTemp("kesh-raster-screen.bin", std::string(64, '\x80'));
  const std::u16string missing = u"/nonexistent/kesh-raster.icc";
  XpsColorIntentInfo intent2{XpsHeaderFor<XpsColorIntentInfo>(), 2};
  XpsScreenInfo cell{XpsHeaderFor<XpsScreenInfo>(), 8, 8, 1};
  // A size of 0 marks the data pointer as a file name, and any other size marks it as bytes in
  // memory. The items cover both, as well as a file that does not exist and two screens that
  // belong to one table.
  std::vector<XpsColorDataItem> items = {
      {XpsHeaderFor<XpsColorDataItem>(), 1, KeshGuid("11111111-0000-0000-0000-000000000001"), profile, sizeof profile,
       &intent2},
      {XpsHeaderFor<XpsColorDataItem>(), 2, KeshGuid("11111111-0000-0000-0000-000000000002"), fileName.c_str(), 0,
       nullptr},
      {XpsHeaderFor<XpsColorDataItem>(), 3, KeshGuid("11111111-0000-0000-0000-000000000003"), missing.c_str(), 0,
       nullptr},
      {XpsHeaderFor<XpsColorDataItem>(), 5, KeshGuid("11111111-0000-0000-0000-000000000005"), screenFile.c_str(), 0,
       &cell},
      {XpsHeaderFor<XpsColorDataItem>(), 6, KeshGuid("11111111-0000-0000-0000-000000000006"), profile, 8, &cell},
  };
  XpsItemList64 answer{XpsHeaderFor<XpsItemList64>(), items.data(), items.size()};
  h.sink->onColorData = [&](XpsItemList*, XpsItemList64** out) {
    *out = &answer;
    return S_OK;
  };
  const DLColorFormat cmyk = 0x30000;
  RMResourceRequest r[4] = {Request(1, 1, 43, 3, cmyk), Request(2, 2, 41, 5, cmyk), Request(3, 3, 0, 4, cmyk),
                            Request(9, 1, 1, 0, cmyk)};
  RMRequestSet set{4, r};
  const int32_t result = rig.Query(6, &set, Bytes(set));
  // One unreadable file sets the result but does not stop the others, so the remaining requests
  // are checked as answered.
  EXPECT_EQ(result, XPS_E_IO);  // the missing file
  // The request sent: kinds 1, 2, 3, 5 and the screens of the other colorants.
  ASSERT_EQ(h.sink->dataRequests.size(), 1u);
  std::vector<DWORD> kinds;
  for (const auto& q : h.sink->dataRequests[0]) kinds.push_back(q.kind);
  // The single request of kind 9 is sent as four, one per colorant, which turns four requests into
  // seven.
  EXPECT_EQ(kinds, (std::vector<DWORD>{1, 2, 3, 5, 6, 7, 8}));
  EXPECT_EQ(h.sink->dataRequests[0][0].resourceCode, 1u);   // 43
  EXPECT_EQ(h.sink->dataRequests[0][0].intent, 1u);         // core 3
  EXPECT_EQ(h.sink->dataRequests[0][1].intent, 4u);         // core 5
  EXPECT_EQ(h.sink->dataRequests[0][3].resourceCode, 24u);  // kind 9 code 1
  EXPECT_EQ(h.sink->dataRequests[0][3].components, 4);
  // Memory data: lent (4), with the detail's intent.
  EXPECT_EQ(r[0].data, profile);
  // The address is the sink's own and the flag says lent, so nothing was copied and nothing may be
  // freed.
  EXPECT_EQ(r[0].dataFlags, uint32_t(RM_DATA_LENT));
  EXPECT_EQ(r[0].source, RM_FROM_HOST);
  // The request asked for intent 3, but the item's detail says 2, which is 4 in the core's
  // numbering, and the detail wins.
  EXPECT_EQ(r[0].intent, 4);
  EXPECT_EQ(std::memcmp(r[0].identity, &items[0].id, 16), 0);
  // A file: read by the host (2).
  ASSERT_NE(r[1].data, nullptr);
  EXPECT_EQ(r[1].dataFlags, uint32_t(RM_DATA_OWNED));
  EXPECT_EQ(std::string(static_cast<char*>(r[1].data), size_t(r[1].size)), "file-profile-bytes");
  // A missing file: unresolved.
  EXPECT_EQ(r[2].data, nullptr);
  EXPECT_EQ(r[2].source, 0);
  // Screens: a table of two entries from consecutive items; the first is a file.
  ASSERT_NE(r[3].data, nullptr);
  EXPECT_EQ(r[3].size, 192);
  // The table counts as owned because its first entry was read from a file, although the second
  // still points at lent bytes.
  EXPECT_EQ(r[3].dataFlags, uint32_t(RM_DATA_OWNED));
  auto* table = static_cast<RMHostThresholdEntry*>(r[3].data);
  EXPECT_EQ(table[0].width, 8);
  EXPECT_EQ(std::memcmp(table[0].data, std::string(64, '\x80').data(), 64), 0);
  EXPECT_EQ(table[1].data, profile);
  // Entries without a screen keep a null pointer, which is how a reader of the table tells them
  // from filled ones.
  EXPECT_EQ(table[2].data, nullptr);
  // Type 7 frees what the host owns and leaves what it lent.
  ASSERT_EQ(rig.Query(7, &set, Bytes(set)), 0);
  EXPECT_EQ(r[0].data, profile);
  EXPECT_EQ(r[1].data, nullptr);
  EXPECT_EQ(r[1].dataFlags, 0u);
  EXPECT_EQ(r[3].data, nullptr);
  // A request with data of its own is not answered.
  RMResourceRequest own = Request(1, 1, 43, 3, cmyk);
  // Data brought by the caller comes first: the query succeeds and leaves the result pointer null,
  // though the size of that data is still passed to the sink.
  own.callerData = const_cast<BYTE*>(profile);
  own.callerSize = 8;
  RMRequestSet ownSet{1, &own};
  EXPECT_EQ(rig.Query(6, &ownSet, Bytes(ownSet)), 0);
  EXPECT_EQ(own.data, nullptr);
  const ULONGLONG sourceSize = h.sink->dataRequests.back()[0].sourceSize;
  EXPECT_EQ(sourceSize, 8u);
  // A bad answer header: 44.
  answer.header.size = 29;
  RMResourceRequest again = Request(1, 1, 43, 3, cmyk);
  RMRequestSet againSet{1, &again};
  EXPECT_EQ(rig.Query(6, &againSet, Bytes(againSet)), XPS_E_RMINFO);
  EXPECT_EQ(again.data, nullptr);
}

TEST_F(HostQuery, LentScreenTablesGoAtTheEndOfTheJob) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  JobRig rig(h);
  static const BYTE thresholds[16] = {};
  XpsScreenInfo cell{XpsHeaderFor<XpsScreenInfo>(), 4, 4, 1};
  // The one screen is in memory, not in a file, so the table made for it is marked lent, unlike
  // the table with a file entry in the test before.
  XpsColorDataItem item{XpsHeaderFor<XpsColorDataItem>(), 5, GUID{}, thresholds, sizeof thresholds, &cell};
  XpsItemList64 answer{XpsHeaderFor<XpsItemList64>(), &item, 1};
  h.sink->onColorData = [&](XpsItemList*, XpsItemList64** out) {
    *out = &answer;
    return S_OK;
  };
  RMResourceRequest r = Request(9, 1, 0, 0, 0);
  RMRequestSet set{1, &r};
  ASSERT_EQ(rig.Query(6, &set, Bytes(set)), 0);
  EXPECT_EQ(r.dataFlags, uint32_t(RM_DATA_LENT));
  ASSERT_EQ(rig.Query(7, &set, Bytes(set)), 0);
  EXPECT_NE(r.data, nullptr);  // left alone; the core object frees it (LeakSanitizer checks)
}

// A failed colour-data call (a resource the colour data lacks) still answers
// with the items made before the failure: those are stored, the rest stay
// unanswered for the core's own resources, and the query succeeds.
TEST_F(HostQuery, FailedColourDataCallKeepsItsItems) {
  Harness h("");
  ASSERT_EQ(h.Initialize(), S_OK);
  JobRig rig(h);
  static const BYTE profile[] = {1, 2, 3, 4, 5, 6, 7, 8};
  XpsColorDataItem item{XpsHeaderFor<XpsColorDataItem>(), 1, GUID{}, profile, sizeof profile, nullptr};
  XpsItemList64 answer{XpsHeaderFor<XpsItemList64>(), &item, 1};
  // The sink captures this by reference and returns it after setting its answer, so the call fails
  // and still delivers a list.
  HRESULT result = E_FAIL;
  h.sink->onColorData = [&](XpsItemList*, XpsItemList64** out) {
    *out = &answer;
    return result;
  };
  const DLColorFormat rgb = 0x267C7;
  RMResourceRequest r[2] = {Request(1, 1, 43, 3, rgb), Request(4, 1, 1, 3, rgb)};
  RMRequestSet set{2, r};
  EXPECT_EQ(rig.Query(6, &set, Bytes(set)), 0);
  EXPECT_EQ(r[0].data, profile);
  // No item came back for the second request, and that alone is not an error.
  EXPECT_EQ(r[1].data, nullptr);
  ASSERT_EQ(rig.Query(7, &set, Bytes(set)), 0);
  // Nothing made at all: every request stays unanswered.
  answer.count = 0;
  RMResourceRequest none = Request(4, 1, 1, 3, rgb);
  RMRequestSet noneSet{1, &none};
  // A failed call with an empty list gives 0 as well, so the caller has to look at the data
  // pointer and not only at the result.
  EXPECT_EQ(rig.Query(6, &noneSet, Bytes(noneSet)), 0);
  EXPECT_EQ(none.data, nullptr);
  // A failed call whose answer is malformed is still refused.
  answer.header.size = 29;
  RMResourceRequest bad = Request(1, 1, 43, 3, rgb);
  RMRequestSet badSet{1, &bad};
  // The header is checked even though the call failed, since its items would otherwise be read
  // through a malformed list.
  EXPECT_EQ(rig.Query(6, &badSet, Bytes(badSet)), XPS_E_RMINFO);
  EXPECT_EQ(bad.data, nullptr);
}

TEST_F(HostQuery, PlainPath) {
  Published p;
  // The published property selects the plain channel. The core takes it over in
  // ReadDriverProperties, so that call must come before the flag is checked.
  p.useColorResourceEvents = true;
  Harness h("", p);
  ASSERT_EQ(h.Initialize(), S_OK);
  h.core->ReadDriverProperties();
  ASSERT_EQ(h.core->useColorResourceEvents_, 1u);
  JobRig rig(h);
  const std::u16string first = WriteTemp("kesh-raster-first.icc", "first");
  const std::u16string second = WriteTemp("kesh-raster-second.icc", "second!");
  // Both records name files and have a size of 0. The different contents and identifiers show
  // which one was used: the second.
  XpsColorResource records[2] = {
      {XpsHeaderFor<XpsColorResource>(), 2, GUID{}, first.c_str(), 0},
      {XpsHeaderFor<XpsColorResource>(), 2, KeshGuid("22222222-0000-0000-0000-000000000000"), second.c_str(), 0}};
  h.sink->onColorResource = [&](XpsColorResourceRequest* q, XpsColorResource** out, DWORD* n) {
    EXPECT_TRUE(XpsHeaderIs<XpsColorResourceRequest>(q->header));
    *out = records;
    *n = 2;
    return S_OK;
  };
  std::vector<XpsScreenResource> screens;
  static const BYTE cellBytes[4] = {1, 2, 3, 4};
  // Ten screens are answered, two more than the eight table entries checked below.
  for (int i = 0; i < 10; ++i)
    screens.push_back({XpsHeaderFor<XpsScreenResource>(), 2, 2, 1, GUID{}, cellBytes, sizeof cellBytes});
  h.sink->onScreenResource = [&](XpsScreenResourceRequest*, XpsScreenResource** out, DWORD* n) {
    *out = screens.data();
    *n = DWORD(screens.size());
    return S_OK;
  };
  // The unsupported kind comes last. It makes the query report an error, while the two requests
  // before it still receive their data.
  RMResourceRequest r[3] = {Request(2, 1, 41, 3, 0), Request(9, 2, 0, 0, 0), Request(11, 1, 0, 0, 0)};
  RMRequestSet set{3, r};
  EXPECT_EQ(rig.Query(6, &set, Bytes(set)), XPS_E_PARAM);  // kind 11; the others are still served
  ASSERT_NE(r[0].data, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(r[0].data), size_t(r[0].size)), "second!");
  EXPECT_EQ(r[0].dataFlags, uint32_t(RM_DATA_OWNED));
  // The identity is taken from the record that was used; a zero here would mean the first one.
  EXPECT_EQ(r[0].identity[3], 0x22);
  auto* table = static_cast<RMHostThresholdEntry*>(r[1].data);
  ASSERT_NE(table, nullptr);
  // Each entry points at the sink's own bytes, so the screens are lent and not copied.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(table[i].data, cellBytes);
  // The release reports the unsupported kind too, but it still frees the file data of the first
  // request.
  ASSERT_EQ(rig.Query(7, &set, Bytes(set)), XPS_E_PARAM);
  EXPECT_EQ(r[0].data, nullptr);
  // A record header of 47 bytes: 44.
  records[1].header.size = 47;
  RMResourceRequest q = Request(1, 1, 43, 3, 0);
  RMRequestSet one{1, &q};
  EXPECT_EQ(rig.Query(6, &one, Bytes(one)), XPS_E_RMINFO);
  // A malformed record is refused before any of its data reaches the request.
  EXPECT_EQ(q.data, nullptr);
}

}  // namespace
}  // namespace kesh::render
