// The KMWS wrapper through the whole filter: PJL settings from the ticket
// tables, page records, band groups, aborts, and bands with known pixels read
// back by the independent decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "filters/output/keshoutput.h"
#include "filters/output/xps_wrapper.h"
#include "tests/filters/output/event_source.h"
#include "tests/tools/kmws/kmws_test_util.h"

using namespace kmwstest;
using namespace keshoutput;

namespace {

// Fills in the settings a job needs to get through. Tests call it first and then set, override or
// remove single items, so a value set before this call could be overwritten.
void PlainJob(FakeStore* s, DWORD colorType = 11) {
  s->colorType = colorType;
  s->Int(kItemCopies, 1);
  s->Int(kItemYResolution, 600);
  s->Int(kItemXResolution, 600);
  s->Id(kItemPaperSize, 27);
  s->Id(kItemOrientation, 231);
  s->Id(kItemInputBin, 308);
}

// The search resumes one character after each match, so overlapping matches would count too. A
// longer word that contains the part also counts: "GROUP 0" is found inside "ENDGROUP 0".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

using Fill = std::function<void(DWORD firstLine, DWORD lines, DWORD stride, BYTE* data)>;

// What a run leaves behind. The results are in event order: 0 is the job start, 1 the document
// start, 2 the first one FirePage adds, and the last two are the document end and the job end.
struct Job {
  std::string listing;
  std::string trace;
  std::vector<HRESULT> results;
  Bytes bytes;
};

// One document of pages of the same raster, `bandLines` lines a band.
Job RunJob(const std::function<void(FakeStore*)>& setup, const XpsRasterInfo& raster, DWORD bandLines, int pages = 1,
           const Fill& fill = nullptr, const std::string& imageDir = "",
           const std::function<void(OutputRun&)>& tweak = nullptr) {
  // The store must be filled before Run, because the filter reads its settings while the events
  // are fired. The tweak comes after the setup and can reach the whole run, not just the store.
  OutputRun run;
  setup(run.store);
  if (tweak) tweak(run);
  // Has to exist before the events are fired, so that the messages of the job start are captured
  // as well.
  DiagCapture diag;
  Job job;
  run.Run([&](EventSource* s) {
    job.results.push_back(s->JobStart());
    job.results.push_back(s->DocumentStart());
    for (int p = 0; p < pages; ++p) FirePage(s, raster, bandLines, fill, &job.results);
    job.results.push_back(s->DocumentEnd());
    job.results.push_back(s->JobEnd());
  });
  job.trace = diag.text();
  job.bytes = run.out.All();
  TempFile f("kmwsjob");
  f.Write(job.bytes);
  // The decoder reads a file, so the captured bytes go through a temporary one. When it fails, its
  // output is kept behind a prefix, and the tests that print the listing show why.
  const std::string args = "listing " + f.path() + (imageDir.empty() ? "" : " --images " + imageDir);
  if (RunDecoder(args, job.listing) != 0) job.listing = "decoder failed: " + job.listing;
  return job;
}

// ---- ticket tables ----

TEST(KmwsWrapperTables, StapleRightWithLongEdgeBindsRightAndCountsQuantity) {
  // The long-edge value 337 alone binds an upright page on the left; the right-hand staple must
  // move the binding to the right. The three copies go out as QTY, and no COPIES line may appear.
  Job j = RunJob(
      [](FakeStore* s) {
        PlainJob(s);
        s->Int(kItemCopies, 3);
        s->Id(kItemStaple, 154);
        s->Id(kItemDuplex, 337);
      },
      RasterInfoFor(64, 32, 2), 2);
  EXPECT_NE(j.listing.find("@PJL SET BINDING = RIGHT\n"), std::string::npos) << j.listing;
  EXPECT_NE(j.listing.find("@PJL SET QTY = 3\n"), std::string::npos) << j.listing;
  EXPECT_EQ(j.listing.find("COPIES"), std::string::npos) << j.listing;
  EXPECT_NE(j.listing.find("@PJL SET STAPLE=RIGHT2PORT\n"), std::string::npos) << j.listing;
}

// The duplex request: the job's own (the job ticket's, else the user's), and
// when the job has none, the first document's.
TEST(KmwsWrapperTables, DuplexOfTheJobOrElseOfTheFirstDocument) {
  // The listing gives each PJL line on a line of its own.
  const std::string off = "@PJL SET DUPLEX = OFF\n", left = "@PJL SET DUPLEX = ON\nPJL @PJL SET BINDING = LEFT\n",
                    top = "@PJL SET DUPLEX = ON\nPJL @PJL SET BINDING = TOP\n";
  // The rows differ in which scope carries the duplex item. In landscape (427) the long edge is at
  // the top, so 337 gives TOP there and LEFT on an upright page (231). The pjl reference points at
  // the three strings above, which outlive the table.
  struct Case {
    const char* name;
    DWORD job, user, document, orientation;  // 0: not in the ticket
    const std::string& pjl;
  } cases[] = {
      {"document long edge", 0, 0, 337, 231, left},
      {"document short edge", 0, 0, 338, 231, top},
      {"document long edge, landscape", 0, 0, 337, 427, top},
      {"job one-sided over the document", 111, 0, 337, 231, off},
      {"job short edge over the document", 338, 0, 337, 231, top},
      {"user short edge over the document", 0, 338, 337, 231, top},
      {"user long edge alone", 0, 337, 0, 231, left},
      {"none", 0, 0, 0, 231, off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job j = RunJob(
        [&](FakeStore* s) {
          PlainJob(s);
          s->Id(kItemOrientation, c.orientation);
          // A zero leaves the item unset, which is not the same as one-sided: 111 on the job
          // overrides the document's 337, whereas an unset job item lets the document's value
          // through.
          if (c.job) s->Id(kItemDuplex, c.job);
          if (c.user) s->IdAt(PT_SCOPE_USER, kItemDuplex, c.user);
          if (c.document) s->IdAt(PT_SCOPE_DOCUMENT, kItemDuplex, c.document);
        },
        RasterInfoFor(64, 32, 2), 2);
    EXPECT_NE(j.listing.find(c.pjl), std::string::npos) << j.listing;
    // Exactly one DUPLEX line, so a value from a second scope cannot follow the chosen one and
    // override it in the printer.
    EXPECT_EQ(Count(j.listing, "@PJL SET DUPLEX"), 1u) << j.listing;
  }
}

TEST(KmwsWrapperTables, PunchLeftMultipleWithAnyUnit) {
  // Zero stands for a ticket with no punch unit at all; the PJL line must be the same in the three
  // cases.
  for (DWORD unit : {260u, 269u, 0u}) {
    Job j = RunJob(
        [&](FakeStore* s) {
          PlainJob(s);
          s->Id(kItemPunch, 622);
          if (unit) s->Id(kItemPunchUnit, unit);
        },
        RasterInfoFor(64, 32, 2), 2);
    EXPECT_NE(j.listing.find("@PJL SET PUNCHHOLE=MULTI\n"), std::string::npos) << unit << "\n" << j.listing;
  }
}

TEST(KmwsWrapperTables, TwoUpTurnsTheLayoutAndTheBinding) {
  // The ticket is upright with long-edge duplex, which would bind LEFT. Two pages per sheet turn
  // the layout to landscape, and the binding must turn with it to TOP.
  Job j = RunJob(
      [](FakeStore* s) {
        PlainJob(s);
        s->IntAt(PT_SCOPE_DOCUMENT, kItemPagesPerSheet, 2);
        s->Id(kItemDuplex, 337);
      },
      RasterInfoFor(64, 32, 2), 2);
  EXPECT_NE(j.listing.find("@PJL SET APLPAGELAYOUT = LANDSCAPE\n"), std::string::npos) << j.listing;
  EXPECT_NE(j.listing.find("@PJL SET BINDING = TOP\n"), std::string::npos) << j.listing;
  EXPECT_NE(j.listing.find("DUPLEX_NUP=00010200"), std::string::npos) << j.listing;
}

TEST(KmwsWrapperTables, ZeroCopiesRefuseTheJobBeforeAnyByte) {
  // A missing item and a stored zero are both refused at the job start with the same "failed to
  // get" message; the stored zero adds a second message that names the value.
  for (bool missing : {false, true}) {
    Job j = RunJob(
        [&](FakeStore* s) {
          PlainJob(s);
          if (missing)
            s->Remove(kItemCopies);
          else
            s->Int(kItemCopies, 0);
        },
        RasterInfoFor(64, 32, 2), 2);
    EXPECT_EQ(j.results[0], E_FAIL);
    EXPECT_NE(j.trace.find("failed to get Job:AnyNs:DAL_ITEM_DM_COPIES"), std::string::npos);
    if (!missing) {
      EXPECT_NE(j.trace.find("JobCopiesAllDocuments 0: a job of no copies is refused"), std::string::npos);
    }
    // The refusal has to come before the first PJL line, otherwise the printer would be left with
    // an opened job.
    EXPECT_TRUE(j.bytes.empty());
  }
}

TEST(KmwsWrapperTables, PaperOutsideTheTableAbortsThePage) {
  Job j = RunJob(
      [](FakeStore* s) {
        PlainJob(s);
        // Set for page 1 only. The job still holds the valid paper 27 from PlainJob, so the
        // failure shows that the page's own value is used and there is no fall back to the job's.
        s->IdAt(1, kItemPaperSize, 49);  // a media-type value, not a paper
      },
      RasterInfoFor(64, 32, 2), 2);
  EXPECT_NE(j.trace.find("failed to get Page(1):AnyNs:DAL_ITEM_DM_PAPERSIZE"), std::string::npos) << j.trace;
  // The page fails after DOCSTART is out, so the stream still has to be closed in order: leave the
  // data, enter KMWS again, ABORT, ENDDATA and the final EOJ.
  EXPECT_NE(j.listing.find("DOCSTART\nUEL\nPJL @PJL ENTER LANGUAGE = KMWS\nABORT\nENDDATA\nUEL\nPJL @PJL EOJ\n"),
            std::string::npos)
      << j.listing;
  EXPECT_EQ(j.listing.find("PAPER ="), std::string::npos) << j.listing;
  // Index 2 is the first page event, after the job start and the document start.
  EXPECT_EQ(j.results[2], E_FAIL);
}

TEST(KmwsWrapperTables, CustomSizeFollowsTheImage) {
  // The ticket gives 210000 by 297000, sent as 210.0 and 297.0. An image 48 wide and 32 high is
  // wider than tall, so the larger number becomes the width; the 32 by 48 image keeps the ticket's
  // order.
  struct Case {
    DWORD w, h;
    const char* width;
    const char* length;
  } cases[] = {{48, 32, "297.0", "210.0"}, {32, 48, "210.0", "297.0"}};
  for (const Case& c : cases) {
    Job j = RunJob(
        [](FakeStore* s) {
          PlainJob(s);
          s->Id(kItemPaperSize, 48);
          s->Int(kItemPaperWidth, 210000);
          s->Int(kItemPaperLength, 297000);
        },
        RasterInfoFor(64, c.w, c.h), 32);
    EXPECT_NE(j.listing.find(std::string("@PJL SET CUSTOMWIDTH = ") + c.width + "\nPJL @PJL SET CUSTOMLENGTH = " +
                             c.length + "\n"),
              std::string::npos)
        << j.listing;
  }
}

TEST(KmwsWrapperTables, PrintDensityRecordOnlyForRgbColour) {
  // The same density is requested for each colour type, but only type 10 may produce the record
  // and the density=1 flag. The flag is in lower case, so it does not add to the count of DENSITY
  // lines.
  for (DWORD type : {10u, 11u, 12u}) {
    Job j = RunJob(
        [&](FakeStore* s) {
          PlainJob(s, type);
          s->Id(kItemPrintDensity, 343);
        },
        RasterInfoFor(64, 32, 2), 2);
    const bool density = type == 10;
    EXPECT_EQ(j.listing.find("density=1\nDENSITY\nGROUP 0\n") != std::string::npos, density) << type << j.listing;
    EXPECT_EQ(Count(j.listing, "DENSITY\n"), density ? 1u : 0u) << type;
  }
}

TEST(KmwsWrapperTables, BandGroupsCloseEvery256Lines) {
  // Bands of 128 lines end on 256, 512 and 768, which closes three groups; the remaining 232 lines
  // make the fourth, closed by the page end.
  Job a = RunJob([](FakeStore* s) { PlainJob(s); }, RasterInfoFor(64, 32, 1000), 128);
  EXPECT_EQ(Count(a.listing, "ENDGROUP"), 4u) << a.listing;
  const size_t g1 = a.listing.find("ENDGROUP 0\nGROUP 1\n");
  // Must stop the test on failure, since g1 is used below as the length of the first group's text.
  ASSERT_NE(g1, std::string::npos) << a.listing;
  // Two bands of 128 lines in the first group.
  EXPECT_EQ(Count(a.listing.substr(0, g1), "STRETCHBLT"), 2u) << a.listing;
  EXPECT_NE(a.listing.find("ENDGROUP 2\nGROUP 3\n"), std::string::npos) << a.listing;
  EXPECT_NE(a.listing.find("ENDGROUP 3\nPAGEEND\n"), std::string::npos) << a.listing;
  // Bands of 100 lines end on 100, 200, 300 and so on, and none up to 1000 is a multiple of 256,
  // so the whole page stays in group 0.
  Job b = RunJob([](FakeStore* s) { PlainJob(s); }, RasterInfoFor(64, 32, 1000), 100);
  EXPECT_EQ(Count(b.listing, "ENDGROUP"), 1u) << b.listing;
  EXPECT_NE(b.listing.find("ENDGROUP 0\nPAGEEND\n"), std::string::npos) << b.listing;
}

TEST(KmwsWrapperTables, EmulationAfterTheJob) {
  Job j = RunJob(
      [](FakeStore* s) {
        PlainJob(s);
        s->Id(kItemEmulation, 404);
      },
      RasterInfoFor(64, 32, 2), 2);
  // The emulation command must follow EOJ directly, once the job itself is closed.
  EXPECT_NE(j.listing.find("PJL @PJL EOJ\nEMULATION !0,1,2@P1\n"), std::string::npos) << j.listing;
}

// A resolution the printer does not take never reaches PJL: it is reported
// and the default 600 goes out instead.
TEST(KmwsWrapperTables, ResolutionOutsideTheThreeIsReportedAndSentAs600) {
  // Only the Y resolution is changed to 400; X stays at the 600 that PlainJob sets.
  Job j = RunJob(
      [](FakeStore* s) {
        PlainJob(s);
        s->Int(kItemYResolution, 400);
      },
      RasterInfoFor(64, 32, 2), 2);
  EXPECT_NE(j.listing.find("@PJL SET RESOLUTION = 600\nPJL @PJL SET PAPER = A4\nPJL @PJL SET PAGEORIGINX = 100\n"),
            std::string::npos)
      << j.listing;
  EXPECT_NE(j.trace.find("PageResolution 400 is not a value the printer takes: 600 is used instead"),
            std::string::npos)
      << j.trace;
}

// ---- whole-job golden ----

// The row of a plane in printer order, as the golden writer lays it out.
std::vector<BYTE> GoldenRow(int page, int plane, DWORD y, DWORD stride) {
  // Most rows stay blank, some carry a run of four FF bytes and some two odd bytes. On page 1,
  // plane 0, row 3 gives 9 + 0 + 1 = 10, so the run starts at byte 3; row 10 gives 31, no multiple
  // of 5, but 10 + 0 + 1 = 11, so it gets 12 34. The run can reach byte 6, so the stride must be
  // at least 7. The pattern has to match the one in make_golden.py.
  std::vector<BYTE> r(stride, 0);
  if ((y * 3 + DWORD(plane) + DWORD(page)) % 5 == 0) {
    const DWORD z = (y + DWORD(plane)) % 4;
    for (DWORD i = 0; i < 4; ++i) r[z + i] = 0xFF;
  } else if ((y + 2 * DWORD(plane) + DWORD(page)) % 11 == 0) {
    r[1] = 0x12;
    r[2] = 0x34;
  }
  return r;
}

// These settings must agree with what make_golden.py writes, because the jobs are compared byte
// for byte; a change here needs the same change there.
void GoldenStore(FakeStore* s) {
  s->colorType = 11;
  s->Id(kItemPrintMode, 742);
  s->Int(kItemCopies, 2);
  s->Id(kItemCollate, 115);
  s->Int(kItemYResolution, 600);
  s->Int(kItemXResolution, 600);
  s->Id(kItemPaperSize, 27);
  s->Id(kItemOrientation, 231);
  s->Id(kItemInputBin, 69);
  s->Id(kItemMediaType, 49);
  s->Id(kItemDuplex, 337);
  s->Id(kItemJobType, 11);
}

// The golden job of a kind ("twopage" or "abort"), with the extra arguments.
Bytes Golden(const std::string& kind, const std::string& extra = "") {
  // The script path is relative, so the tests must run from the source root with python3
  // available. A failed script answers an empty string, and callers have to assert it is not
  // empty: an empty golden would match any output in the Common check.
  TempFile golden("golden");
  if (std::system(("python3 tests/filters/output/make_golden.py " + kind + " " + golden.path() + " " + extra).c_str()) != 0)
    return {};
  std::ifstream f(golden.path(), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The length of the common start of two byte strings.
size_t Common(const Bytes& a, const Bytes& b) {
  // Answers the offset of the first difference, or the shorter length when one string starts with
  // the other. Callers therefore compare the sizes as well.
  size_t at = 0;
  while (at < std::min(a.size(), b.size()) && a[at] == b[at]) ++at;
  return at;
}

TEST(KmwsGolden, TwoPageCmykJobsByteForByte) {
  for (DWORD code : {24u, 23u, 22u}) {
    int page = 0;
    Job j = RunJob(GoldenStore, RasterInfoFor(code, 64, 300), 128, 2,
                   [&](DWORD first, DWORD lines, DWORD stride, BYTE* data) {
                     if (first == 0) ++page;
                     for (int p = 0; p < 4; ++p)
                       for (DWORD y = 0; y < lines; ++y) {
                         const std::vector<BYTE> r = GoldenRow(page, p, first + y, stride);
                         // The planes of a band lie one after the other, each as tall as this
                         // band, so plane p starts at p * lines rows. The short last band thus has
                         // its planes closer together.
                         BYTE* out = data + (size_t(p) * lines + y) * stride;
                         // The renderer keeps sub-byte samples in little-endian 32-bit words.
                         for (DWORD i = 0; i < stride; i += 4)
                           for (DWORD k = 0; k < 4; ++k) out[i + k] = r[i + 3 - k];
                       }
                   });
    for (HRESULT hr : j.results) EXPECT_EQ(hr, S_OK);
    const Bytes golden = Golden("twopage", std::to_string(code));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(j.bytes.size(), golden.size()) << code;
    EXPECT_EQ(Common(j.bytes, golden), golden.size()) << "code " << code << ": first difference\n" << j.listing;
    // The order of the listing is checked for one code only; the byte comparison above has already
    // covered the other two.
    if (code != 24) continue;
    // The listing shows the PJL lines in the KMWS order.
    const char* order[] = {"@PJL JOB", "PRINTINFO", "AUTOTRAYCHANGE = OFF", "QTY = 2", "BINDING = LEFT", "STAPLE=OFF",
                           "PUNCH=OFF", "FOLD=OFF", "WHITEPAPERSUPPRESS = ON", "SLIPSHEETPRINT=OFF", "TRAY = TRAY2",
                           "MEDIATYPE = PLAIN", "DATAMODE = COLOR", "TIME = ", "DATE = ", "ENTER LANGUAGE = KMWS",
                           "DOCSTART", "RESOLUTION = 600", "PAPER = A4", "PAGEORIGINX", "PAGEORIGINY", "APLPAGELAYOUT",
                           "ROTATE = OFF", "IMAGEDIRECTION = NORMAL", "PAGE 1", "GROUP 0", "ENDGROUP 0", "GROUP 1",
                           "ENDGROUP 1", "PAGEEND", "PAGE 2", "PAGEEND", "ENDDATA", "@PJL EOJ"};
    size_t pos = 0;
    for (const char* item : order) {
      // Each search starts at the previous match, so the items must appear in this order, but
      // other lines may stand between them.
      const size_t next = j.listing.find(item, pos);
      ASSERT_NE(next, std::string::npos) << item << " after " << pos << "\n" << j.listing;
      pos = next;
    }
  }
}

// A one-page job whose first band's first write is refused (nothing of its
// record reaches the stream); answers every event's result.
std::vector<HRESULT> RefusedBandJob(OutputRun& run, DWORD code, DWORD width, DWORD lines) {
  // Seven results come back: job start 0, document start 1, page start 2, band 3, page end 4,
  // document end 5 and job end 6. The events go on after the refused band, to see how the filter
  // closes the job.
  std::vector<HRESULT> r;
  RecordingStream* out = &run.out;
  run.Run([&](EventSource* s) {
    XpsRasterInfo raster = RasterInfoFor(code, width, lines);
    r.push_back(s->JobStart());
    r.push_back(s->DocumentStart());
    r.push_back(s->PageStart(&raster));
    // One band holds the whole page, so the buffer needs the stride times the lines times the
    // planes. The filler is not zero, so the band is not blank.
    std::vector<BYTE> data(size_t(PlaneStride(raster)) * lines * raster.planes, 0x5A);
    XpsBandInfo band{XpsHeaderFor<XpsBandInfo>(), 0, lines, data.data(), data.size(), PlaneStride(raster), nullptr, 0, 0};
    // Armed only after the page start has been written. The number of calls so far is the index of
    // the next one, so the band's first write fails, and failing once lets the abort sequence
    // through.
    out->failOnce = true;
    out->failCall = int(out->calls.size());
    r.push_back(s->Band(&band));
    r.push_back(s->PageEnd());
    r.push_back(s->DocumentEnd());
    r.push_back(s->JobEnd());
  });
  return r;
}

TEST(KmwsGolden, AbortAfterAPageStartByteForByte) {
  OutputRun run;
  GoldenStore(run.store);
  const std::vector<HRESULT> r = RefusedBandJob(run, 24, 64, 300);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[2], S_OK);
  // The page start succeeded and the band is the first event to fail, so the golden holds a
  // complete page start followed by the abort.
  EXPECT_EQ(r[3], E_FAIL);
  const Bytes golden = Golden("abort");
  ASSERT_FALSE(golden.empty());
  const Bytes got = run.out.All();
  EXPECT_EQ(got.size(), golden.size());
  EXPECT_EQ(Common(got, golden), golden.size()) << run.Listing();
}

// ---- failed writes (the sound behaviour: a refused band aborts the page) ----

TEST(KmwsWrapperMend, RefusedBandWriteAbortsTheJob) {
  // One single-plane code and one four-plane code, since the two kinds of band go out as different
  // records.
  for (DWORD code : {64u, 24u}) {
    OutputRun run;
    PlainJob(run.store);
    const std::vector<HRESULT> r = RefusedBandJob(run, code, 32, 4);
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[3], E_FAIL) << code;
    // The failure must stick: the page end and the job end report it too, although their own
    // writes are no longer refused.
    EXPECT_EQ(r[4], E_FAIL) << code;
    EXPECT_EQ(r[6], E_FAIL) << code;
    const std::string listing = run.Listing();
    // UEL right after GROUP 0 shows that no part of the refused band's record reached the stream.
    EXPECT_NE(listing.find("GROUP 0\nUEL\nPJL @PJL ENTER LANGUAGE = KMWS\nABORT\nENDDATA\nUEL\nPJL @PJL EOJ\n"),
              std::string::npos)
        << listing;
    EXPECT_EQ(Count(listing, "PAGEEND"), 0u) << listing;
  }
}

// ---- bands with known pixels ----

// Packs samples of `bits` each into one renderer row: 32-bit words stored
// little-endian with the first pixel in the word's top bits.
void PutRow(BYTE* row, const std::vector<int>& samples, int bits, DWORD stride) {
  // Packs the row in big-endian order first and swaps afterwards. At 2 bits, pixel 1 starts at bit
  // 2 and is shifted left by 8 - 2 - 2 = 4. Samples must fit in their bits, since neighbours are
  // joined with OR.
  std::vector<BYTE> be(stride, 0);
  for (size_t x = 0; x < samples.size(); ++x) {
    const size_t bit = x * size_t(bits);
    be[bit / 8] |= BYTE(samples[x] << (8 - bits - bit % 8));
  }
  // Samples of a whole byte are stored in pixel order, without the word swap that the smaller
  // depths need.
  if (bits == 8) {
    std::copy(be.begin(), be.end(), row);
    return;
  }
  // Reverses each group of four bytes, so a first 1-bit pixel, 80 in byte 0, ends up in byte 3 of
  // the row. The stride has to be a multiple of 4, or the last bytes would not be written.
  for (DWORD i = 0; i + 4 <= stride; i += 4)
    for (int k = 0; k < 4; ++k) row[i + k] = be[i + 3 - k];
}

// The ink sample of plane p at (x, y): a pattern that differs per plane and
// covers every value of the depth.
int Ink(int p, DWORD x, DWORD y, int bits) {
  // The remainder keeps the sample between 0 and top. For plane 1, x 4, y 2 at 2 bits: 28 + 6 + 5
  // + 1 * 3 = 42, and 42 % 4 = 2.
  const int top = (1 << bits) - 1;
  return int((x * 7 + y * 3 + DWORD(p) * 5 + (x / 3) * (y + 1)) % DWORD(top + 1));
}

std::string ImageDir(const std::string& tag) {
  // The process id keeps test processes that run at the same time out of each other's images.
  return (std::filesystem::temp_directory_path() / ("kesh_output_" + tag + "_" + std::to_string(::getpid()))).string();
}

TEST(KmwsRoundTrip, CmykAndGreyPlanesComeBackInInk) {
  struct Case {
    DWORD code;
    DWORD colorType;
  } cases[] = {{21, 11}, {22, 11}, {23, 11}, {24, 11}, {61, 12}, {62, 12}, {63, 11}, {64, 12}};
  for (const Case& c : cases) {
    // The widths lie on both sides of a 32-pixel word, where padding and word swapping go wrong
    // first, along with one far below it and one of full page size.
    for (DWORD width : {5u, 31u, 32u, 33u, 4960u}) {
      XpsRasterInfo raster = RasterInfoFor(c.code, width, 3);
      const int bits = raster.bitsPerComponent;
      const int planes = raster.planes;
      const std::string dir = ImageDir("rt" + std::to_string(c.code) + "_" + std::to_string(width));
      Job j = RunJob(
          [&](FakeStore* s) { PlainJob(s, c.colorType); }, raster, 2, 1,
          [&](DWORD first, DWORD lines, DWORD stride, BYTE* data) {
            for (int p = 0; p < planes; ++p)
              for (DWORD y = 0; y < lines; ++y) {
                std::vector<int> row(width);
                // Three lines in bands of two make a second band of one line, so the pattern must
                // use the line on the page, first + y, and not the line in the band.
                for (DWORD x = 0; x < width; ++x) row[x] = Ink(p, x, first + y, bits);
                PutRow(data + (size_t(p) * lines + y) * stride, row, bits, stride);
              }
          },
          dir);
      for (HRESULT hr : j.results) EXPECT_EQ(hr, S_OK) << c.code << " " << width;
      // Planes C, M, Y, K of the band; a single plane is K.
      const char* names[] = {"C", "M", "Y", "K"};
      const int top = (1 << bits) - 1;
      for (int p = 0; p < 4; ++p) {
        const bool present = planes == 4 || p == 3;
        // For code 63 the decoder also writes the C, M and Y images although the raster has one
        // plane; they are expected blank. The other single-plane codes are checked on K alone.
        const bool decoded = planes == 4 || c.code == 63 || p == 3;
        if (!decoded) continue;
        Image img;
        ASSERT_TRUE(ReadPlane(dir, 1, names[p], img)) << names[p] << "\n" << j.listing;
        ASSERT_EQ(img.width, int(width));
        ASSERT_EQ(img.height, 3);
        int bad = 0;
        for (DWORD y = 0; y < 3; ++y)
          for (DWORD x = 0; x < width; ++x) {
            const int ink = present ? Ink(planes == 4 ? p : 0, x, y, bits) : 0;
            // The images hold light and not ink, so the sample is scaled to 255 and inverted:
            // 4-bit ink 5 gives 255 - 5 * 255 / 15 = 170, and full ink gives 0.
            const int expected = 255 - ink * 255 / top;
            // The counter goes up only on a mismatch, and at most three are reported for a plane,
            // so a broken wide page does not flood the log.
            if (*img.at(int(x), int(y)) != expected && bad++ < 3)
              ADD_FAILURE() << "code " << c.code << " width " << width << " plane " << names[p] << " at " << x << ","
                            << y << ": " << int(*img.at(int(x), int(y))) << " want " << expected;
          }
      }
      // The page header's colour flag and depth code, and every raster record
      // at the band's depth: four planes (and 2-bit grey) as BitBlt, a single
      // plane as StretchBlt.
      const char* depth = bits == 1 ? "1/24" : bits == 2 ? "2" : bits == 4 ? "4" : "8";
      EXPECT_NE(j.listing.find(std::string("color=") + (c.colorType == 12 ? "0" : "1") + " depth=" + depth + " "),
                std::string::npos)
          << c.code << "\n" << j.listing;
      const std::string blt = planes == 4 || bits == 2 ? "BITBLT flags=" : "STRETCHBLT flags=";
      std::istringstream lines(j.listing);
      int records = 0;
      for (std::string line; std::getline(lines, line);) {
        // This text occurs in both kinds of record, so a record of the wrong kind is still picked
        // up and then fails the prefix check.
        if (line.find("BLT flags=") == std::string::npos) continue;
        ++records;
        EXPECT_EQ(line.rfind(blt, 0), 0u) << c.code << ": " << line;
        EXPECT_NE(line.find(" bits=" + std::to_string(bits) + " "), std::string::npos) << c.code << ": " << line;
      }
      // Three lines in bands of two give two bands, and each must be a single record, even with
      // four planes.
      EXPECT_EQ(records, 2) << c.code << "\n" << j.listing;
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
}

// Code 1 pages: noisy content goes out raw or line coded and comes back
// exact (no row skew at any width); smooth content is band coded and comes
// back within the quantizer's steps.
TEST(KmwsRoundTrip, RgbColourPages) {
  struct Case {
    DWORD width;
    bool smooth;
  } cases[] = {{5, false}, {31, false}, {32, false}, {33, false}, {4960, false}, {33, true}, {4960, true}};
  for (const Case& c : cases) {
    const DWORD width = c.width;
    XpsRasterInfo raster = RasterInfoFor(1, width, 4);
    const std::string dir = ImageDir("rgb_" + std::to_string(width) + (c.smooth ? "s" : "n"));
    auto pixel = [&](DWORD x, DWORD y, int k) {
      // The largest value is 199 + 3 + 20 = 222, so the ramp does not wrap within a byte; a wrap
      // would put a hard edge into content that has to stay smooth.
      if (c.smooth) return BYTE(x * 200 / width + y + DWORD(k) * 10);
      return BYTE((x * 37 + y * 101 + DWORD(k) * 53 + x * y) & 0xFF);
    };
    Job j = RunJob(
        [&](FakeStore* s) { PlainJob(s, 10); }, raster, 2, 1,
        [&](DWORD first, DWORD lines, DWORD stride, BYTE* data) {
          // A pixel takes four bytes. The fourth is the filler EE, which is not part of the image,
          // so a filler byte taken for colour would shift or spoil the result.
          for (DWORD y = 0; y < lines; ++y)
            for (DWORD x = 0; x < width; ++x)
              for (int k = 0; k < 4; ++k) data[y * stride + 4 * x + DWORD(k)] = k == 3 ? 0xEE : pixel(x, first + y, k);
        },
        dir);
    for (HRESULT hr : j.results) EXPECT_EQ(hr, S_OK) << width;
    Image img;
    ASSERT_TRUE(ReadPlane(dir, 1, "RGB", img)) << j.listing;
    const bool band = j.listing.find("form=band") != std::string::npos;
    int worst = 0;
    for (DWORD y = 0; y < 4; ++y)
      for (DWORD x = 0; x < width; ++x)
        for (int k = 0; k < 3; ++k) {
          // The stream holds B, G, R: the decoder's red is the third byte.
          const int want = pixel(x, y, 2 - k);
          worst = std::max(worst, std::abs(int(img.at(int(x), int(y))[k]) - want));
        }
    // Smooth pages must use the band form and may be off by up to 8 in any sample. Noisy pages are
    // held to an exact match when no record of the page used the band form.
    if (c.smooth) {
      EXPECT_TRUE(band) << j.listing;
      EXPECT_LE(worst, 8) << width;
    } else if (!band) {
      EXPECT_EQ(worst, 0) << width << "\n" << j.listing;
    }
    // The error code overload keeps a failed cleanup from throwing and ending the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

}  // namespace
