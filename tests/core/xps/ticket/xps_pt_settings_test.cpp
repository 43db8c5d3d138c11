// The settings record at its three scope levels: ParameterInits, page ranges,
// what inner levels share with outer ones and who frees it, the test host's
// answers, and the two tickets of a real package.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <memory>

#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/xps_markup_support.h"
#include "tests/core/xps/xps_pt_support.h"
#include "tests/needs.h"

namespace {

// Numbers are the default; callers with text, such as page ranges and profile URIs, pass
// "xsd:string" themselves.
std::string PI(const std::string& name, const std::string& value, const std::string& type = "xsd:integer") {
  return XPSTestParam(name, value, type);
}
const auto Feature = [](const std::string& name, const std::string& option) { return XPSTestFeature(name, option); };

// Writes the list in link order, so one string comparison covers values, order and count: 1-3
// followed by 5 gives "{1,3}{5,5}", and a null list gives "".
std::string Ranges(const XPSPTPageRange* r) {
  std::string s;
  for (; r; r = r->next) s += "{" + std::to_string(r->first) + "," + std::to_string(r->last) + "}";
  return s;
}

TEST(XPSTicketSettings, RecordSizeAndHostQueryChecks) {
  EXPECT_EQ(XPSPTSettingsSize(), 1208u);
  EXPECT_EQ(sizeof(XPSPrintTicketSettings), 1208u);
  XPSTicketEnv env;
  for (uint32_t type : {2u, 3u, 4u}) {
    SCOPED_TRACE(type);
    // The size must match exactly: one byte less and one byte more than 1208 are both refused, for
    // each of the three query types. The null record and null job below are passed with the right
    // size, so that only the pointer can be the cause of the error.
    EXPECT_EQ(XPSTestHostQuery(&env.job, type, env.settings, 1207), XPS_E_UNDEFINED);
    EXPECT_EQ(XPSTestHostQuery(&env.job, type, env.settings, 1209), XPS_E_UNDEFINED);
    EXPECT_EQ(XPSTestHostQuery(&env.job, type, nullptr, 1208), XPS_E_PARAM);
    EXPECT_EQ(XPSTestHostQuery(nullptr, type, env.settings, 1208), XPS_E_PARAM);
  }
  EXPECT_EQ(XPSPrintTicketFinish(nullptr, 0), XPS_E_PARAM);
  // Levels run from 0 for the job through 1 for the document to 2 for the page, so 3 is the first
  // one out of range.
  EXPECT_EQ(XPSPrintTicketFinish(&env.job, 3), XPS_E_INTERNAL);
}

TEST(XPSTicketSettings, JobDefaultsFromTheHost) {
  XPSTicketEnv env;
  // 121 is the option id of NotWellOrdered. It is set before Begin because the host is asked while
  // the job level opens.
  env.host.streamOrder = 121;
  ASSERT_EQ(env.Begin(0), 0);
  const XPSPrintTicketSettings& s = *env.settings;
  EXPECT_EQ(s.deviceResolutionX, 600);
  EXPECT_EQ(s.nUpPagesPerSheet, 1);
  EXPECT_EQ(s.job.copies, 1u);
  EXPECT_EQ(s.job.document.copies, 1u);
  EXPECT_EQ(s.job.document.duplex, 77u);
  EXPECT_EQ(s.job.document.page.copies, 1u);
  EXPECT_EQ(s.job.document.page.resolutionX, 600);
  EXPECT_EQ(s.job.document.page.resolutionY, 600);
  EXPECT_EQ(s.job.document.page.scaling, 62u);
  EXPECT_EQ(s.job.document.page.scaleOffsetAlignment, 47u);
  EXPECT_EQ(s.job.streamOrder, 121u);
  // Opening the job level asks the host for its defaults exactly once, with query type 2.
  EXPECT_EQ(env.host.queries[2], 1);
}

TEST(XPSTicketSettings, ParameterInitsByLevel) {
  struct Case {
    const char* name;
    uint32_t level;  // the ticket is parsed at this level (outer levels begun first)
    std::string ticket;
    // Runs on the live record after the parse, also for refused values, where it shows that the
    // earlier value was kept.
    std::function<void(const XPSPrintTicketSettings&)> check;
    const char* message;  // logged when given
  } cases[] = {
      {"job copies are always 1", 0, PI("JobCopiesAllDocuments", "7"),
       [](const XPSPrintTicketSettings& s) { EXPECT_EQ(s.job.copies, 1u); }, nullptr},
      {"document copies 1000 taken", 0, PI("DocumentCopiesAllPages", "1000"),
       [](const XPSPrintTicketSettings& s) { EXPECT_EQ(s.job.document.copies, 1000u); }, nullptr},
      {"document copies 1001 refused", 0, PI("DocumentCopiesAllPages", "1001"),
       [](const XPSPrintTicketSettings& s) { EXPECT_EQ(s.job.document.copies, 1u); },
       "(21:Invalid data value): Bad \"DocumentCopiesAllPages\" Parameter value: 1001"},
      {"negative document copies refused", 1, PI("DocumentCopiesAllPages", "-2"),
       [](const XPSPrintTicketSettings& s) { EXPECT_EQ(s.document.copies, 1u); },
       "Bad \"DocumentCopiesAllPages\" Parameter value: -2"},
      {"job parameter in a document ticket", 1, PI("JobCopiesAllDocuments", "3"),
       [](const XPSPrintTicketSettings& s) { EXPECT_EQ(s.job.copies, 1u); },
       "(26:PrintTicket item in wrong context): Ignoring invalid Parameter \"JobCopiesAllDocuments\" in a Document "
       "PrintTicket"},
      {"document parameter in a page ticket", 2, PI("DocumentCopiesAllPages", "3"),
       [](const XPSPrintTicketSettings& s) { EXPECT_EQ(s.document.copies, 1u); },
       "Ignoring invalid Parameter \"DocumentCopiesAllPages\" in a Page PrintTicket"},
      {"page copies at page level", 2, PI("PageCopies", "4"),
       [](const XPSPrintTicketSettings& s) { EXPECT_EQ(s.page.copies, 4u); }, nullptr},
      {"30-digit page copies saturate", 2, PI("PageCopies", "123456789012345678901234567890"),
       [](const XPSPrintTicketSettings& s) { EXPECT_EQ(s.page.copies, uint32_t(INT32_MAX)); }, nullptr},
      {"media width and height", 2, PI("PageMediaSizeMediaSizeWidth", "100000") + PI("PageMediaSizeMediaSizeHeight", "20000"),
       [](const XPSPrintTicketSettings& s) {
         // Sizes are in microns, so this medium is 10 cm wide and 2 cm high. Both lie above the
         // one-centimetre limit of 10000 that the next case misses by one.
         EXPECT_EQ(s.page.media.width, 100000u);
         EXPECT_EQ(s.page.media.height, 20000u);
       },
       nullptr},
      {"media width below a centimetre", 2, PI("PageMediaSizeMediaSizeWidth", "9999"),
       [](const XPSPrintTicketSettings& s) { EXPECT_EQ(s.page.media.width, 0xFFFFFFFFu); },
       "Ignoring MediaSizeWidth less than one centimeter (9999 microns)"},
      {"scaling parameters", 2,
       PI("PageScalingScale", "150") + PI("PageScalingScaleHeight", "80") + PI("PageScalingOffsetWidth", "-500") +
           PI("PageMediaSizePSOrientation", "3"),
       [](const XPSPrintTicketSettings& s) {
         // Scales are kept as the percentages given, 150 as 150.0, and are not turned into
         // factors. Width and height are set by separate parameters, and an offset may be
         // negative.
         EXPECT_EQ(s.page.scaleWidth, 150.0f);
         EXPECT_EQ(s.page.scaleHeight, 80.0f);
         EXPECT_EQ(s.page.offsetWidth, -500);
         EXPECT_EQ(s.page.media.rotated, 1u);
       },
       nullptr},
      {"profile uri", 2, PI("PageSourceColorProfileURI", " /a b.icc ", "xsd:string"),
       [](const XPSPrintTicketSettings& s) { EXPECT_STREQ(s.page.sourceProfileUri, " /a b.icc "); }, nullptr},
      {"profile uri without a value", 2, "<psf:ParameterInit name='psk:PageBlendColorSpaceICCProfileURI'/>",
       [](const XPSPrintTicketSettings& s) { EXPECT_EQ(s.page.blendProfileUri, nullptr); },
       "(19:XML structure error): Value not found where expected"},
      {"unknown parameter in the keywords namespace", 0, PI("PageFoo", "1"),
       [](const XPSPrintTicketSettings&) {}, "(0:Warning): Ignoring unknown ParameterInit: \"PageFoo\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XPSTicketEnv env;
    // Levels are opened from the outside in, because an inner level takes its starting values from
    // the outer ones. A page case with level 2 opens 0, 1 and 2, and the ticket is then parsed at
    // the last one opened.
    for (uint32_t level = 0; level <= c.level; ++level) env.Begin(level);
    env.Parse(XPSTestTicket(c.ticket));
    c.check(*env.settings);
    // A null message means only that the log is not looked at, not that it must be empty.
    if (c.message) {
      EXPECT_TRUE(env.Logged(c.message)) << env.Messages();
    }
  }
}

// Pins down the range syntax through the parser's results. Reversed bounds are put in order, so
// "5-3" gives {3,5}. Skipped characters do not end a number, so "3;9" is 39, and only a comma
// starts a new range. In "07,0" the 7 is closed by the comma, then the lone 0 starts no number and
// the parse fails with {7,7} already linked.
TEST(XPSTicketSettings, PageRanges) {
  // On 21, `ranges` are those closed before the failure; the range that was
  // open is linked after them.
  struct Case {
    const char* text;
    int32_t result;
    const char* ranges;
  } cases[] = {
      {"1-3,5", 0, "{1,3}{5,5}"}, {"5-3", 0, "{3,5}"},     {"2-", 21, ""}, {",", 21, ""},
      {"0", 21, ""},              {"0 7", 0, "{7,7}"},     {"", 21, ""},   {"10-12, 3", 0, "{10,12}{3,3}"},
      {"-4", 21, ""},             {"7-,", 21, ""},         {"1,,2", 21, "{1,1}"},
      // A '-' anywhere but in the first number.
      {"1-2-3", 21, ""}, {"1--3", 21, ""}, {"-3", 21, ""}, {"4,1-2-3", 21, "{4,4}"},
      {"8,-3", 21, "{8,8}"}, {"5,6-", 21, "{5,5}"},
      // Other characters are skipped, between digits too.
      {"p1-3", 0, "{1,3}"}, {"pages 2 - 4", 0, "{2,4}"}, {"1 2", 0, "{12,12}"}, {"x", 21, ""},
      {"3;9", 0, "{39,39}"},
      // A zero multiplies and never starts a number.
      {"07,0", 21, "{7,7}"}, {"0,5", 21, ""}, {"10-0", 21, ""}, {"3-05", 0, "{3,5}"},
      {"1-20", 0, "{1,20}"}, {"20-1", 0, "{1,20}"}, {"00-5", 21, ""},
  };
  // One environment serves all the cases, so the block count after the loop covers every list made
  // in it, those of failed parses included.
  XPSTicketEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XPSPTPageRange* first = nullptr;
    EXPECT_EQ(XPSPTParsePageRanges(&env.ctx, c.text, &first), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Ranges(first), c.ranges);
    } else {
      const std::string all = Ranges(first);
      // The contents of the range left open are not fixed, so the text is compared only up to the
      // closed ranges, and the number of ranges is checked separately. For "1,,2" the list must
      // begin with {1,1} and hold two ranges, the closed one and the open one.
      EXPECT_EQ(all.substr(0, strlen(c.ranges)), c.ranges) << all;
      EXPECT_EQ(std::count(all.begin(), all.end(), '{'), std::count(c.ranges, c.ranges + strlen(c.ranges), '{') + 1)
          << all;
    }
    // The caller owns the list after a failure too, since the closed ranges and the open one are
    // still linked to it.
    XPSPTFreePageRanges(first);
  }
  EXPECT_EQ(env.BlocksInUse(), 1u);

  // Through a ticket, and the page test of the traversal.
  env.Begin(0);
  env.Begin(1);
  env.Parse(XPSTestTicket(PI("DocumentPageRanges", "2-3,9", "xsd:string")));
  EXPECT_EQ(Ranges(env.settings->document.pageRanges), "{2,3}{9,9}");
  // The pages tried lie on and beside the edges of 2-3 and 9: 1 and 4 fall just outside the first
  // range, 10 just after the second.
  for (uint32_t n : {1u, 2u, 3u, 4u, 9u, 10u}) {
    EXPECT_EQ(XPSPTPageInRanges(&env.job, n), n == 2 || n == 3 || n == 9) << n;
  }
  env.Parse(XPSTestTicket(PI("DocumentPageRanges", "2-", "xsd:string")));
  // The message carries the number 0, not the text "2-" from the ticket.
  EXPECT_TRUE(env.Logged("(21:Invalid data value): Bad \"DocumentPageRanges\" Parameter value: 0")) << env.Messages();
  env.Finish(1);
  // With no list there is no restriction, so a page that no earlier range named, 123, must be
  // accepted.
  env.settings->document.pageRanges = nullptr;
  EXPECT_EQ(XPSPTPageInRanges(&env.job, 123), 1);
}

// Inner levels hold the same pointers as the outer ones, so finishing a document or page must
// leave alone what the job still uses. The checks after each Finish look for values freed or
// changed too early, and the block count at the end looks for values nobody freed.
TEST(XPSTicketSettings, InnerLevelsShareAndFinishFreesOnlyTheirOwn) {
  XPSTicketEnv env;
  env.Begin(0);
  env.Parse(XPSTestTicket(PI("DocumentPageRanges", "1-2", "xsd:string") +
                          PI("PageDeviceColorSpaceProfileURI", "job.icc", "xsd:string") +
                          PI("DocumentCopiesAllPages", "3") + Feature("DocumentCollate", "Uncollated")));
  // Kept for comparison by address: an equal copy of the list would not prove that it is shared.
  XPSPTPageRange* jobRanges = env.settings->job.document.pageRanges;
  ASSERT_NE(jobRanges, nullptr);
  // The first document has no ticket of its own and runs on inherited values alone. The second
  // overrides some of them, and its pass also shows that finishing the first left the job's values
  // usable.
  for (int document = 0; document < 2; ++document) {
    SCOPED_TRACE(document);
    env.Begin(1);
    // Document copies and collate come from the job ticket; the range list is shared.
    EXPECT_EQ(env.settings->document.copies, 3u);
    EXPECT_EQ(env.settings->document.collate, 119u);
    EXPECT_EQ(env.settings->document.pageRanges, jobRanges);
    if (document == 1) {
      // A document ticket changes them for this document only.
      env.Parse(XPSTestTicket(PI("DocumentCopiesAllPages", "5") +
                              PI("PageBlendColorSpaceICCProfileURI", "doc.icc", "xsd:string")));
      EXPECT_EQ(env.settings->document.copies, 5u);
    }
    env.Begin(2);
    // A new page starts with no media: id 0, width and height -1.
    EXPECT_EQ(env.settings->page.media.id, 0);
    EXPECT_EQ(env.settings->page.media.width, 0xFFFFFFFFu);
    EXPECT_EQ(env.settings->page.media.height, 0xFFFFFFFFu);
    EXPECT_EQ(env.settings->page.pixelWidth, 0);
    // The string reaches the page through two levels, although neither the document nor the page
    // has set it yet.
    EXPECT_STREQ(env.settings->page.deviceProfileUri, "job.icc");
    // The same parameter twice in one ticket: the later value wins. The string for page.icc,
    // replaced while the page level owns it, must be freed as well, or it shows up in the block
    // count at the end.
    env.Parse(XPSTestTicket(PI("PageDeviceColorSpaceProfileURI", "page.icc", "xsd:string") +
                            PI("PageDeviceColorSpaceProfileURI", "page2.icc", "xsd:string")));
    EXPECT_STREQ(env.settings->page.deviceProfileUri, "page2.icc");
    env.Finish(2);
    env.Finish(1);
    // Finishing the inner levels must not have touched the job: same list, same string, and copies
    // still 3 although the second document asked for 5.
    EXPECT_EQ(env.settings->job.document.pageRanges, jobRanges);
    EXPECT_STREQ(env.settings->job.document.page.deviceProfileUri, "job.icc");
    EXPECT_EQ(env.settings->job.document.copies, 3u);
  }
  env.Finish(0);
  // The job level owns the list, so its Finish frees it and also clears the pointer, leaving
  // nothing stale in the record.
  EXPECT_EQ(env.settings->job.document.pageRanges, nullptr);
  EXPECT_EQ(env.BlocksInUse(), 1u);
}

TEST(XPSTicketSettings, ProfileUriSetTwiceAtJobLevelLeaksNothing) {
  XPSTicketEnv env;
  // The per-user ticket is applied while the job level opens, so user.icc is already in the record
  // before the job ticket is parsed. The job ticket then replaces a string that the same level
  // owns.
  env.host.hasPerUserTicket = true;
  env.host.perUserTicket = XPSTestTicket(PI("PageDeviceColorSpaceProfileURI", "user.icc", "xsd:string") +
                                         PI("PageMediaSizeMediaSizeWidth", "200000"));
  ASSERT_EQ(env.Begin(0), 0) << env.Messages();
  EXPECT_STREQ(env.settings->job.document.page.deviceProfileUri, "user.icc");
  EXPECT_EQ(env.host.userMediaWidth, 200000u);
  // The media width of the per-user ticket goes to the host, which holds 200000, while the
  // record's own width is still 0.
  EXPECT_EQ(env.settings->job.document.page.media.width, 0u);
  env.Parse(XPSTestTicket(PI("PageDeviceColorSpaceProfileURI", "job.icc", "xsd:string") +
                          "<psf:Property name='psk:JobOptimalDestinationProfile'>"
                          "<psf:Property name='psk:Profile'><psf:Value>p1</psf:Value></psf:Property></psf:Property>"));
  // A second ticket at the same level: p2 replaces p1, whose string must be freed, while the path
  // is set for the first time.
  env.Parse(XPSTestTicket("<psf:Property name='psk:JobOptimalDestinationProfile'>"
                          "<psf:Property name='psk:Profile'><psf:Value>p2</psf:Value></psf:Property>"
                          "<psf:Property name='psk:Path'><psf:Value>dir</psf:Value></psf:Property></psf:Property>"));
  EXPECT_STREQ(env.settings->job.document.page.deviceProfileUri, "job.icc");
  EXPECT_STREQ(env.settings->job.optimalProfile, "p2");
  EXPECT_STREQ(env.settings->job.optimalProfilePath, "dir");
  env.Finish(0);
  EXPECT_EQ(env.BlocksInUse(), 1u);
}

// Query type 3 lets the host complete the record at the current level, so it is sent again after
// each level is opened or its ticket parsed.
TEST(XPSTicketSettings, HostAdjustsMediaDuplexAndCollate) {
  XPSTicketEnv env;
  env.host.marginX = 4000;
  env.host.marginY = 5000;
  env.Begin(0);
  env.Query(3);
  const XPSPTMediaSize& jm = env.settings->job.document.page.media;
  // No ticket has named a medium yet, so this one comes from the host; 6 is the option id of
  // ISOA4.
  EXPECT_EQ(jm.id, 6);
  EXPECT_EQ(jm.width, 210000u);
  // The margin is taken off on both sides: 210000 - 2 * 4000 = 202000 across, and 297000 - 2 *
  // 5000 = 287000 down.
  EXPECT_EQ(jm.imageableWidth, 202000);
  EXPECT_EQ(jm.imageableHeight, 287000);
  EXPECT_EQ(env.settings->job.duplex, 77u);
  env.Begin(1);
  env.Parse(XPSTestTicket(Feature("PageMediaSize", "NorthAmericaLetter")));
  env.Query(3);
  // Letter is 8.5 by 11 inches, and at 25400 microns to the inch that makes 215900 by 279400.
  EXPECT_EQ(env.settings->document.page.media.width, 215900u);
  EXPECT_EQ(env.settings->document.page.media.height, 279400u);
  EXPECT_EQ(env.settings->duplexOn, 0u);
  EXPECT_EQ(env.settings->document.collate, 49u);
  // A new page starts with media id 0, so the id found after the query shows that the host went
  // back to the medium of the document ticket.
  env.Begin(2);
  env.Query(3);
  EXPECT_EQ(env.settings->page.media.id, 26);
  // Letter height less both margins: 279400 - 2 * 5000 = 269400.
  EXPECT_EQ(env.settings->page.media.imageableHeight, 269400);
}

// The two tickets of a real package, read as parts.
std::string PartText(const std::string& package, const char* part) {
  std::string cmd = "unzip -p " + package + " " + part;
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// Initialised before any test body runs, and so before the corpus checks; the tests read the
// package themselves once those checks are done.
const std::string kMb06 = kesh_test::CorpusPath("xps/mb06.xps");

TEST(XPSTicketSettings, RealPackageTickets) {
  KESH_NEED_CORPUS("xps/mb06.xps");
  KESH_NEED_TOOL(kesh_test::OnPath("unzip"), "unzip");
  std::string jobTicket = PartText(kMb06, "Resources/Job_PT.xml");
  std::string docTicket = PartText(kMb06, "Resources/Document1_PT.xml");
  // Stops here when the extraction gave nothing, so that a missing part is not mistaken for a
  // parse error.
  ASSERT_FALSE(jobTicket.empty());
  ASSERT_FALSE(docTicket.empty());
  XPSTicketEnv env;
  env.Begin(0);
  EXPECT_EQ(env.Parse(jobTicket), 0) << env.Messages();
  EXPECT_EQ(env.settings->job.copies, 1u);  // the ticket asks for 2
  env.Query(3);
  env.Begin(1);
  EXPECT_EQ(env.Parse(docTicket), 0) << env.Messages();
  // The document ticket sets only the option id. The duplexOn and duplexFlip flags are checked
  // after the query below, in which the host works them out from it.
  EXPECT_EQ(env.settings->document.duplex, 117u);
  EXPECT_EQ(env.Query(3), 0);
  EXPECT_EQ(env.settings->duplexOn, 1u);
  EXPECT_EQ(env.settings->duplexFlip, 0u);
  EXPECT_EQ(env.settings->document.collate, 49u);
}

// Feeds the same ticket in by two routes, as text in a buffer and as a part looked up in the
// opened package, and expects equal records. Comparing them as JSON compares strings by content,
// where the raw records would differ in their pointers.
TEST(XPSTicketSettings, BufferAndPackagePartGiveTheSameRecord) {
  KESH_NEED_CORPUS("xps/mb06.xps");
  KESH_NEED_TOOL(kesh_test::OnPath("unzip"), "unzip");
  std::vector<uint8_t> data = XPSTestLoadFile(kMb06);
  ASSERT_FALSE(data.empty());
  // Declared outside the two blocks because each environment is gone before the results are
  // compared.
  std::string fromBuffer, fromPart;
  for (const char* name : {"Resources/Job_PT.xml", "Resources/Document1_PT.xml"}) {
    SCOPED_TRACE(name);
    {
      XPSTicketEnv env;
      env.Begin(0);
      // Both routes open levels 0 and 1 in this order, so the two records start from the same
      // values and can differ only through the parse.
      env.Begin(1);
      ASSERT_EQ(env.Parse(PartText(kMb06, name)), 0);
      fromBuffer = XPSTestSettingsJson(*env.settings);
    }
    {
      XPSTestJob t;
      XPSTestTicketHost host;
      // The host has to be attached before the first SetLevel, since opening the job level already
      // asks it for the defaults.
      t.job.hostData = &host;
      t.job.hostQuery = XPSTestHostQuery;
      ASSERT_EQ(t.OpenMemory(data.data(), data.size()), 0);
      XPSPrintTicketSetLevel(&t.job, 0);
      XPSPrintTicketSetLevel(&t.job, 1);
      XPSPart* part = nullptr;
      ASSERT_EQ(XPSInputDirectoryRequest(t.job.partDirectory, name, &part), 0);
      ASSERT_EQ(XPSTestParsePart(&t.job, part, &XPSDesc_PTPrintTicket), 0);
      // Taken before Finish, while the strings and lists owned by the document level still exist.
      fromPart = XPSTestSettingsJson(t.settings);
      XPSPrintTicketFinish(&t.job, 1);
    }
    EXPECT_EQ(fromBuffer, fromPart);
  }
}

}  // namespace
