// The KMWR wrapper through the whole filter, against the renderer stand-in in
// a fixture printer folder: what the renderer receives (its call log, the
// blocks it is handed, checked with zlib's CRC-32), and the job the wrapper
// writes, read back by the independent decoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <map>

#include "filters/output/keshoutput.h"
#include "filters/output/kmwr_render.h"
#include "filters/output/xps_kmwrwrap.h"
#include "tests/filters/output/event_source.h"
#include "tests/filters/output/kmwr_fixture.h"
#include "tests/tools/kmws/kmws_test_util.h"

using namespace kmwstest;
using namespace kmwrtest;
using namespace keshoutput;

namespace {

// Shared by the band content, the block CRCs and the default raster. The expected log and hex
// texts spell it out as 40 or 00000028, so a new width means new literals and golden files too.
constexpr DWORD kWidth = 40;

// What one run leaves behind. The results stand in the order the events pushed them, which lets a
// test pick out one call by index.
struct Result {
  std::vector<HRESULT> results;
  std::string trace;
  std::string listing;
  Bytes bytes;
  std::vector<std::string> log;
};

using Events = std::function<void(EventSource*, std::vector<HRESULT>*)>;

// Runs a job and collects all it produced. The printer folder and the renderer log are built first
// so that they outlive the run, and setup comes after KmwrJob so that a test's settings go on top
// of the job's defaults. A decoder failure is put into the listing, where the text comparisons
// then show it.
Result RunKmwr(const std::function<void(FakeStore*)>& setup, const Events& events, const PrinterOptions& printer = {},
           int blocksPerBand = 1) {
  Result r;
  Printer folder(printer);
  RendererLog log(blocksPerBand);
  {
    // The inner block ends the run before the log is read, so calls the renderer gets during
    // teardown are in the log as well. The trace and the bytes must be copied out before the block
    // closes.
    OutputRun run;
    KmwrJob(run.store);
    if (setup) setup(run.store);
    DiagCapture diag;
    run.Run([&](EventSource* s) { events(s, &r.results); });
    r.trace = diag.text();
    r.bytes = run.out.All();
  }
  TempFile f("kmwrjob");
  f.Write(r.bytes);
  if (RunDecoder("listing " + f.path(), r.listing) != 0) r.listing = "decoder failed: " + r.listing;
  r.log = log.Lines();
  return r;
}

// A 32-bit RGB pixel of a band call: the call number, the line and the column.
BYTE Sample(int call, DWORD y, DWORD x, int k) {
  switch (k) {
    case 0: return BYTE(call * 37 + y + x);
    case 1: return BYTE(call * 11 + 3 * y);
    case 2: return BYTE(x * 3 + call);
    default: return 0x5A;
  }
}

using Fill = std::function<void(DWORD firstLine, DWORD lines, DWORD stride, BYTE* data)>;

// Lines are counted from the start of the call and the page position is ignored, so two calls for
// the same page lines still differ through their call number.
Fill CallFill(int call) {
  return [call](DWORD, DWORD lines, DWORD stride, BYTE* data) {
    for (DWORD y = 0; y < lines; ++y)
      for (DWORD x = 0; x < kWidth; ++x)
        for (int k = 0; k < 4; ++k) data[size_t(y) * stride + 4 * x + k] = Sample(call, y, x, k);
  };
}

// One band call of `lines` lines at `firstLine` with the content of `call`,
// in a buffer of exactly its size.
HRESULT FireBand(EventSource* s, const XpsRasterInfo& raster, DWORD firstLine, DWORD lines, int call) {
  // Rows are placed by the raster's stride, not by 4 * width, so any padding at a row's end stays
  // 0 from the vector.
  const DWORD stride = PlaneStride(raster);
  std::vector<BYTE> data(size_t(stride) * lines);
  CallFill(call)(firstLine, lines, stride, data.data());
  // The band points into a local vector that is freed on return, so the receiver has to copy
  // whatever it needs after Band.
  XpsBandInfo band{XpsHeaderFor<XpsBandInfo>(), firstLine, lines, data.data(), data.size(), stride, nullptr, 0, 0};
  return s->Band(&band);
}

// A block buffer as the renderer should receive it: W x 256 3-byte pixels,
// `parts` of (call, first row, lines) copied in, the rest 0.
struct Part {
  // The lines are taken from the start of the call's own buffer, whichever row of the block they
  // land on. row + lines must not exceed 256, as BlockCrc does no bounds check.
  int call;
  DWORD row;
  DWORD lines;
};
// With no parts and a fill of 0xFF this is the CRC of an all-white block; with no parts and the
// default fill it is that of an all-zero one. The two must not be confused in the expected values.
uint32_t BlockCrc(const std::vector<Part>& parts, BYTE fill = 0) {
  std::vector<BYTE> b(size_t(kWidth) * 256 * 3, fill);
  for (const Part& p : parts)
    for (DWORD y = 0; y < p.lines; ++y)
      for (DWORD x = 0; x < kWidth; ++x)
        for (int k = 0; k < 3; ++k) b[(size_t(p.row + y) * kWidth + x) * 3 + k] = Sample(p.call, y, x, k);
  return uint32_t(crc32(0, b.data(), uInt(b.size())));
}

// Padded to eight lower-case digits, because the result is compared as text with the log and
// pasted into the listing's hex data, where a dropped leading zero would shift everything behind
// it.
std::string Crc(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "%08x", v);
  return s;
}

// The log's lines that start with a call name.
std::vector<std::string> Calls(const std::vector<std::string>& log, const std::string& name) {
  // The name must be followed by a space or end the line, so a longer call name that merely begins
  // with it is not counted.
  std::vector<std::string> out;
  for (const std::string& l : log)
    if (l.compare(0, name.size() + 1, name + " ") == 0 || l == name) out.push_back(l);
  return out;
}

// The log with the block dumps left out.
std::string Sequence(const std::vector<std::string>& log) {
  // The device dump holds pointer values that can change from run to run, so a golden text can
  // only keep what stands before it. When neither dump is present, min yields npos and substr
  // keeps the whole line.
  std::string out;
  for (const std::string& l : log) {
    const size_t dump = std::min(l.find(" device="), l.find(" info="));
    out += l.substr(0, dump) + "\n";
  }
  return out;
}

// Returns the text between "key=" and the next space, or the end of the line, and an empty string
// when the key is absent. The first match counts, even as the tail of a longer key: "res" would
// find "xres=".
std::string HexField(const std::string& line, const std::string& key) {
  const size_t at = line.find(key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 1;
  return line.substr(from, line.find(' ', from) - from);
}

// Builds the value byte by byte, so the host's byte order plays no part: 04 01 00 00 gives 260.
// There is no bounds check; callers assert the block's size first.
uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// The bits are copied with memcpy, since reading an integer through a float pointer is undefined
// in C++.
float LeFloat(const Bytes& b, size_t at) {
  const uint32_t v = Le32(b, at);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Height comes first here, but RasterInfoFor takes the width first.
XpsRasterInfo Rgb(DWORD height, DWORD width = kWidth) { return RasterInfoFor(1, width, height); }

// Fixes the order of the results: 0 job start, 1 document start, 2 the page, 3 document end, 4 job
// end. Tests index them by these numbers. The later events are fired even after a failure, which
// is how the abort paths get exercised.
void OnePage(EventSource* s, std::vector<HRESULT>* r, DWORD height, DWORD bandLines) {
  r->push_back(s->JobStart());
  r->push_back(s->DocumentStart());
  int call = 0;
  // The counter goes up with each band filled, so band n of the page carries the content of call
  // n.
  r->push_back(FirePage(s, Rgb(height), bandLines, [&](DWORD first, DWORD lines, DWORD stride, BYTE* d) {
    CallFill(call++)(first, lines, stride, d);
  }));
  r->push_back(s->DocumentEnd());
  r->push_back(s->JobEnd());
}

// The search resumes one character after each hit, so overlapping matches count too.
std::vector<size_t> Find(const std::string& text, const std::string& part) {
  std::vector<size_t> at;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) at.push_back(p);
  return at;
}

// ---- pages and blocks ----

TEST(KmwrWrapper, ThreeHundredLinesInSixCallsRenderTwoBlocksAndAWhiteOne) {
  // Each strip of the page is fired twice in a row. Even calls make up the picture of the first
  // blt and odd calls that of the second; two such pairs fill the 256 rows of a block.
  XpsRasterInfo raster = Rgb(300);
  Result r = RunKmwr(nullptr, [&](EventSource* s, std::vector<HRESULT>* res) {
    res->push_back(s->JobStart());
    res->push_back(s->DocumentStart());
    res->push_back(s->PageStart(&raster));
    const DWORD first[6] = {0, 0, 128, 128, 256, 256};
    for (int c = 0; c < 6; ++c) res->push_back(FireBand(s, raster, first[c], first[c] == 256 ? 44 : 128, c));
    res->push_back(s->PageEnd());
    res->push_back(s->DocumentEnd());
    res->push_back(s->JobEnd());
  });
  for (HRESULT hr : r.results) EXPECT_EQ(hr, S_OK);
  const std::string b0 = Crc(BlockCrc({{0, 0, 128}, {2, 128, 128}}));
  const std::string a0 = Crc(BlockCrc({{1, 0, 128}, {3, 128, 128}}));
  // Only 44 rows are filled. The other 212 must be 0, not white and not left over from block 0.
  const std::string b1 = Crc(BlockCrc({{4, 0, 44}}));
  const std::string a1 = Crc(BlockCrc({{5, 0, 44}}));
  const std::string white = Crc(BlockCrc({}, 0xFF));
  std::string blocks;
  // Keeps just the calls that draw, so the comparison pins their order without the setup calls
  // around them.
  for (const std::string& l : r.log)
    if (l.rfind("pr_bandstart", 0) == 0 || l.rfind("pr_stretchblt", 0) == 0 || l.rfind("pr_setrop3", 0) == 0 ||
        l.rfind("pr_bandend", 0) == 0 || l.rfind("pr_pageend", 0) == 0)
      blocks += l + "\n";
  // Every blt covers the full 256 lines, even where the page ends at 300. The raster operation is
  // set between the two blts of a block, and a white block needs a single blt and no such call.
  EXPECT_EQ(blocks,
            "pr_bandstart 0\n"
            "pr_stretchblt 0x4000008 40 256 0 0 40 256 crc=" + b0 + " 0\n"
            "pr_setrop3 0x88\n"
            "pr_stretchblt 0x8 40 256 0 0 40 256 crc=" + a0 + " 0\n"
            "pr_bandend blocks=1 stored=1\n"
            "pr_bandstart 1\n"
            "pr_stretchblt 0x4000008 40 256 0 256 40 256 crc=" + b1 + " 0\n"
            "pr_setrop3 0x88\n"
            "pr_stretchblt 0x8 40 256 0 256 40 256 crc=" + a1 + " 0\n"
            "pr_bandend blocks=1 stored=1\n"
            "pr_bandstart 2\n"
            "pr_stretchblt 0x8 40 256 0 512 40 256 crc=" + white + " 0\n"
            "pr_bandend blocks=1 stored=1\n"
            "pr_pageend 0\n");
  // Each block framed with its number, the numbers running on.
  EXPECT_NE(r.listing.find("BLOCK 0 length=16 data=00000000" + b0 + a0 + "00000000\n"
                           "BLOCK 1 length=16 data=00000001" + b1 + a1 + "00000000\n"
                           "BLOCK 2 length=16 data=00000002" + white + "0000000000000000\n"
                           "KMWR PAGEEND sheet=1\n"),
            std::string::npos)
      << r.listing;
}

// Guards the job-wide count: a counter restarted for each band or page would repeat numbers.
TEST(KmwrWrapper, DataBlockNumbersRunOnAcrossBandsAndPages) {
  Result r = RunKmwr(nullptr,
                 [&](EventSource* s, std::vector<HRESULT>* res) {
                   res->push_back(s->JobStart());
                   res->push_back(s->DocumentStart());
                   for (int p = 0; p < 2; ++p) res->push_back(FirePage(s, Rgb(128), 128, CallFill(p)));
                   res->push_back(s->DocumentEnd());
                   res->push_back(s->JobEnd());
                 },
                 {}, 3);
  for (HRESULT hr : r.results) EXPECT_EQ(hr, S_OK);
  // A page of one 128-line call renders nothing itself; the page end sends
  // the white blocks 0 and 1, three pieces of output each.
  std::string numbers;
  // Six is the length of "BLOCK ", so each piece runs from the number up to the next space.
  for (size_t at : Find(r.listing, "BLOCK ")) numbers += r.listing.substr(at + 6, r.listing.find(' ', at + 6) - at - 6) + ",";
  // Two pages of two white blocks with three pieces each make 12 numbers, 0 to 11.
  EXPECT_EQ(numbers, "0,1,2,3,4,5,6,7,8,9,10,11,") << r.listing;
}

TEST(KmwrWrapper, TwoSidedJobNumbersSheetsAndMarksTheBackSide) {
  Result r = RunKmwr(
      [](FakeStore* s) { s->Id(kItemDuplex, 337); },
      [&](EventSource* s, std::vector<HRESULT>* res) {
        res->push_back(s->JobStart());
        res->push_back(s->DocumentStart());
        for (int p = 0; p < 3; ++p) res->push_back(FirePage(s, Rgb(256), 128, CallFill(p)));
        res->push_back(s->DocumentEnd());
        res->push_back(s->JobEnd());
      });
  for (HRESULT hr : r.results) EXPECT_EQ(hr, S_OK);
  std::string sheets;
  // The space after PAGE keeps the PAGEEND lines out of the first search. All page headers are
  // listed first, then all page ends.
  for (const std::string& l : {std::string("KMWR PAGE "), std::string("KMWR PAGEEND ")})
    for (size_t at : Find(r.listing, l)) {
      const std::string line = r.listing.substr(at, r.listing.find('\n', at) - at);
      sheets += HexField(line, "sheet") + (line.find("PAGEEND") == std::string::npos ? "/" + HexField(line, "sides") : "") + " ";
    }
  // Three pages take two sheets: pages 1 and 2 share sheet 1 with sides 1 and 3, and page 3 opens
  // sheet 2 with sides 1 again.
  EXPECT_EQ(sheets, "1/1 1/3 2/1 1 1 2 ") << r.listing;
  EXPECT_NE(r.listing.find("KMWR DOCSTART version=2 revision=7 machine=305419896 duplex=1"), std::string::npos);
  EXPECT_NE(r.listing.find("PJL @PJL SET BINDING = LEFT"), std::string::npos);
}

TEST(KmwrWrapper, FineQualityDensityAndGlossyFilmReadSet305) {
  Result r = RunKmwr(
      [](FakeStore* s) {
        s->Id(375, 1422);
        s->Id(kItemPrintDensity, 343);
        s->IdAt(PT_SCOPE_DOCUMENT, kItemMediaType, 504);
        // The job's 300 x 150 differs from the 600 x 300 expected in the page header, so a wrapper
        // passing these values on unchanged would fail here.
        s->Int(kItemYResolution, 150);
        s->Int(kItemXResolution, 300);
      },
      [&](EventSource* s, std::vector<HRESULT>* res) { OnePage(s, res, 256, 128); });
  for (HRESULT hr : r.results) EXPECT_EQ(hr, S_OK);
  std::string setup;
  for (const std::string& l : r.log)
    if (l.rfind("pr_setgmfileid", 0) == 0 || l.rfind("pr_setfakeblacktext", 0) == 0 ||
        l.rfind("pr_setinfo_ij", 0) == 0 || l.rfind("pr_setmargin", 0) == 0 || l.rfind("pr_densityadjust", 0) == 0 ||
        l.rfind("pr_pagestart", 0) == 0)
      setup += l.substr(0, l.find(" info=")) + "\n";
  // The info dump is cut off, as its bytes are checked in a test of their own. What remains also
  // pins the order: all settings reach the renderer before pr_pagestart.
  EXPECT_EQ(setup,
            "pr_setgmfileid 3050 3052 3051 3050\n"
            "pr_setfakeblacktext 0x10100\n"
            "pr_setinfo_ij\n"
            "pr_setmargin 0 50 25\n"
            "pr_densityadjust 23 22 21 20\n"
            "pr_pagestart 40 256 19 600 300 256 400 300 200 100\n");
  // Glossy film is media 18; print density sets the header's flag and ECONOMODE.
  EXPECT_NE(r.listing.find("KMWR PAGE sheet=1 paper=5 tall=1 tray=255 media=18 sides=0 xres=600 yres=300 scaled=80 "
                           "height=256 color=1 density=1 landscape=0"),
            std::string::npos)
      << r.listing;
  EXPECT_NE(r.listing.find("PJL @PJL SET ECONOMODE = ON\n"), std::string::npos);
}

TEST(KmwrWrapper, SectionAndKeyNamesMatchWithoutRegardToCase) {
  // Quality HighSpeed reads "[set16]", whose first key is written in capitals.
  Result r = RunKmwr([](FakeStore* s) { s->Id(375, 1420); },
                 [&](EventSource* s, std::vector<HRESULT>* res) { OnePage(s, res, 256, 128); });
  ASSERT_EQ(Calls(r.log, "pr_setgmfileid").size(), 1u);
  EXPECT_EQ(Calls(r.log, "pr_setgmfileid")[0], "pr_setgmfileid 160 162 161 160");
  // This set leads to no such call at all, unlike set 305, where it is expected with a value.
  EXPECT_TRUE(Calls(r.log, "pr_setfakeblacktext").empty());
  EXPECT_NE(r.listing.find("xres=1200 yres=600 scaled=80 "), std::string::npos) << r.listing;
}

TEST(KmwrWrapper, DeviceAndInfoBlocksCarryEveryField) {
  PrinterOptions o;
  Result r = RunKmwr(nullptr, [&](EventSource* s, std::vector<HRESULT>* res) { OnePage(s, res, 256, 128); }, o);
  const auto device = Calls(r.log, "pr_setdevice");
  ASSERT_EQ(device.size(), 1u);
  // The numbers passed to Le32 and LeFloat below are byte offsets into this block, so a moved
  // field shows up as a wrong value at its old place.
  const Bytes d = Hex(HexField(device[0], "device"));
  ASSERT_EQ(d.size(), 144u);
  // The model data file's first bytes behind the pointer at 0.
  EXPECT_EQ(HexField(device[0], "gm"), ToHex(Bytes{'K', 'E', 'S', 'H', 'G', 'M', '0', '1'}));
  // A pointer's value cannot be predicted, so both 32-bit halves are joined and only tested for
  // not being null. Offset 96 is treated the same way.
  EXPECT_NE(Le32(d, 0) | Le32(d, 4), 0u);
  EXPECT_EQ(Le32(d, 28), 28u);
  EXPECT_EQ(Le32(d, 32), 32u);
  EXPECT_EQ(Le32(d, 36), 256u);
  EXPECT_EQ(LeFloat(d, 64), 64.0f);
  EXPECT_EQ(LeFloat(d, 68), 12.0f);
  EXPECT_EQ(LeFloat(d, 72), 70.0f);
  EXPECT_EQ(LeFloat(d, 76), 3.0f);
  EXPECT_EQ(Le32(d, 80), 1u);
  EXPECT_EQ(LeFloat(d, 84), 80.0f);
  EXPECT_EQ(Le32(d, 88), 280u);
  EXPECT_EQ(Le32(d, 92), 4u);
  EXPECT_NE(Le32(d, 96) | Le32(d, 100), 0u);
  for (size_t at : {8u, 24u, 40u, 60u, 104u, 140u}) EXPECT_EQ(Le32(d, at), 0u) << at;
  // Going through Hex and back drops the spaces, giving the unbroken form used in the log. The
  // words are little-endian: 04010000 is 260.
  EXPECT_EQ(HexField(device[0], "limits"), ToHex(Hex("00000000 00000000 00000000 04010000 0e010000 fa000000 f0000000")));

  const auto info = Calls(r.log, "pr_setinfo_ij");
  ASSERT_EQ(info.size(), 1u);
  const Bytes i = Hex(HexField(info[0], "info"));
  // The parts add up: 11 words take 44 bytes, the path field 260 up to offset 304, then four bytes
  // of 5 and 40 zero bytes reach 348.
  ASSERT_EQ(i.size(), 348u);
  const uint32_t words[] = {4, 320, 1200, 1, 2, 0, 1, 2, 3, 305419896, 0};
  // Word k sits at offset 4 * k. 305419896 is 0x12345678, the same machine number the document
  // start carries.
  for (size_t k = 0; k < std::size(words); ++k) EXPECT_EQ(Le32(i, 4 * k), words[k]) << 4 * k;
  // Reads up to the first zero byte. The size check below then shows that the terminator lies
  // within the 260-byte field.
  const std::string path(reinterpret_cast<const char*>(&i[44]));
  EXPECT_EQ(path.substr(path.size() - std::strlen("\\3\\ijrender.bin")), "\\3\\ijrender.bin") << path;
  EXPECT_EQ(path.size() < 260, true);
  // Starts on the terminator itself, so the whole rest of the field has to be cleared.
  for (size_t at = 44 + path.size(); at < 304; ++at) EXPECT_EQ(i[at], 0) << at;
  for (size_t at = 304; at < 308; ++at) EXPECT_EQ(i[at], 5) << at;
  for (size_t at = 308; at < 348; ++at) EXPECT_EQ(i[at], 0) << at;
  const auto init = Calls(r.log, "pr_init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0], "pr_init size=4096 zeroed=1");
}

TEST(KmwrWrapper, GoldenJob) {
  // 64-line bands: four calls render block 0, the fifth starts block 1,
  // which the page end replaces by white blocks 1 and 2.
  Result r = RunKmwr(nullptr, [&](EventSource* s, std::vector<HRESULT>* res) { OnePage(s, res, 300, 64); });
  for (HRESULT hr : r.results) EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(r.listing, ReadText(kFixtures + "job.golden"));
  // The document start and the page header, byte for byte.
  const std::string all = ToHex(r.bytes);
  // Numbers in the job are big-endian, unlike the renderer's blocks: 0002 is the version, 0007 the
  // revision and 12345678 the machine. The page header below has 0258 for 600 dpi, 28 for width 40
  // and 12c for height 300.
  EXPECT_EQ(Find(all, ToHex(Hex("20 0002 0007 12345678 0001 00 0000"))).size(), 1u) << all;
  EXPECT_EQ(Find(all, ToHex(Hex("22 0001 0001 0001 0001 85 ff 01 0000 00 0258 0258 00000028 0000012c 81 00 0000")))
                .size(),
            1u)
      << all;
  EXPECT_EQ(Sequence(r.log), ReadText(kFixtures + "job.log.golden"));
}

TEST(KmwrWrapper, SecondDocumentReentersThroughAUniversalExit) {
  Result r = RunKmwr(nullptr, [&](EventSource* s, std::vector<HRESULT>* res) {
    res->push_back(s->JobStart());
    for (int d = 0; d < 2; ++d) {
      res->push_back(s->DocumentStart(DWORD(d + 1)));
      // No fill is given, since the checks look only at the framing and the renderer's calls, not
      // at pixels.
      res->push_back(FirePage(s, Rgb(128), 128, nullptr));
      res->push_back(s->DocumentEnd());
    }
    res->push_back(s->JobEnd());
  });
  for (HRESULT hr : r.results) EXPECT_EQ(hr, S_OK);
  EXPECT_NE(r.listing.find("ENDDATA\nUEL\nPJL @PJL ENTER LANGUAGE = KMWR\nKMWR DOCSTART"), std::string::npos)
      << r.listing;
  // Each document is a renderer job of its own, but the renderer is ended once, after the last of
  // them.
  EXPECT_EQ(Calls(r.log, "pr_jobstart").size(), 2u);
  EXPECT_EQ(Calls(r.log, "pr_jobend").size(), 2u);
  EXPECT_EQ(Calls(r.log, "pr_end").size(), 1u);
}

TEST(KmwrWrapper, AbortWritesAbortAndEndOfDataThenEndsTheRenderer) {
  // The setting is placed on page 1 only, so the job and document start succeed and the failure
  // comes when the document header is already written.
  Result r = RunKmwr([](FakeStore* s) { s->IdAt(1, kItemPaperSize, 49); },
                 [&](EventSource* s, std::vector<HRESULT>* res) { OnePage(s, res, 256, 128); });
  EXPECT_NE(r.trace.find("failed to get Page(1):AnyNs:DAL_ITEM_DM_PAPERSIZE"), std::string::npos) << r.trace;
  EXPECT_NE(r.listing.find("KMWR DOCSTART version=2 revision=7 machine=305419896 duplex=0\nABORT\nENDDATA\nUEL\n"
                           "PJL @PJL EOJ\n"),
            std::string::npos)
      << r.listing;
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log.back(), "pr_end");
  // The paper size must be read before the renderer's page begins; a page started and then dropped
  // would leave a call here.
  EXPECT_TRUE(Calls(r.log, "pr_pagestart").empty());
}

// ---- mends ----

TEST(KmwrMend, ThirtyThreeBlocksInOneBandAbortThePage) {
  // Tries both sides of the limit: 32 pieces in a band must pass and 33 must fail.
  for (int n : {32, 33}) {
    Result r = RunKmwr(nullptr, [&](EventSource* s, std::vector<HRESULT>* res) { OnePage(s, res, 256, 128); }, {}, n);
    if (n == 32) {
      for (HRESULT hr : r.results) EXPECT_EQ(hr, S_OK);
      // Two calls of 128 lines do not complete a block, so all output comes from the page end: 2
      // blocks of 32 pieces are 64.
      EXPECT_EQ(Find(r.listing, "BLOCK ").size(), 64u);  // the page end's white blocks 0 and 1
      EXPECT_NE(r.listing.find("KMWR PAGEEND sheet=1\nENDDATA\n"), std::string::npos) << r.listing;
      continue;
    }
    EXPECT_NE(r.trace.find("exceeds 32 data blocks"), std::string::npos) << r.trace;
    // Not even the first 32 pieces may appear. The band is refused as a whole, before any of it
    // reaches the output.
    EXPECT_EQ(Find(r.listing, "BLOCK ").size(), 0u) << r.listing;
    EXPECT_EQ(r.listing.find("PAGEEND"), std::string::npos) << r.listing;
    EXPECT_NE(r.listing.find("ABORT\nENDDATA\nUEL\nPJL @PJL EOJ\n"), std::string::npos) << r.listing;
    EXPECT_EQ(r.log.back(), "pr_end");
    EXPECT_EQ(Calls(r.log, "pr_end").size(), 1u);
  }
}

TEST(KmwrMend, ThirtyThreeBlocksOfARenderedBandAbortThePage) {
  // Four 64-line bands complete block 0 within the page's band calls.
  Result r = RunKmwr(nullptr, [&](EventSource* s, std::vector<HRESULT>* res) { OnePage(s, res, 256, 64); }, {}, 33);
  // The failure in the band call ends the rendering, so the page end must not go on to start white
  // blocks.
  EXPECT_EQ(Calls(r.log, "pr_bandstart").size(), 1u);
  // Index 2 is the page, as ordered in OnePage.
  EXPECT_EQ(r.results[2], E_FAIL);
  EXPECT_EQ(Find(r.listing, "BLOCK ").size(), 0u) << r.listing;
  EXPECT_NE(r.listing.find("ABORT\nENDDATA\nUEL\nPJL @PJL EOJ\n"), std::string::npos) << r.listing;
  EXPECT_EQ(r.results.back(), E_FAIL);  // the job's end is refused after the abort
}

TEST(KmwrMend, ShortBandsAreNeverReadPast) {
  // At 44 lines, call 2 lands at row 128, not 44, so rows 44 to 127 and 172 to 255 stay 0. Bytes
  // copied from beyond a call's 44 lines would show as a different CRC.
  struct Case {
    DWORD bandLines;
    std::vector<std::vector<Part>> b, a;  // per rendered block
    // Counts every band the renderer starts, including a white one added by the page end.
    int blocks;
  } cases[] = {
      // 32 lines: four calls fill the first 32 rows of each half of block 0,
      // two calls the top of block 1; the calls left over render empty blocks.
      {32, {{{0, 0, 32}, {2, 128, 32}}, {{4, 0, 32}}, {}, {}}, {{{1, 0, 32}, {3, 128, 32}}, {{5, 0, 32}}, {}, {}}, 4},
      // 44 lines: the same with 44-line halves; the page end adds white block 2.
      {44, {{{0, 0, 44}, {2, 128, 44}}, {{4, 0, 44}}}, {{{1, 0, 44}, {3, 128, 44}}, {{5, 0, 44}}}, 3},
  };
  for (const Case& c : cases) {
    Result r = RunKmwr(nullptr, [&](EventSource* s, std::vector<HRESULT>* res) { OnePage(s, res, 300, c.bandLines); });
    for (HRESULT hr : r.results) EXPECT_EQ(hr, S_OK) << c.bandLines;
    const auto blts = Calls(r.log, "pr_stretchblt");
    std::vector<std::string> want;
    // The b picture comes before the a picture, in the order of a block's two blts. An empty list
    // stands for a block of zeros.
    for (size_t k = 0; k < c.b.size(); ++k) {
      want.push_back(Crc(BlockCrc(c.b[k])));
      want.push_back(Crc(BlockCrc(c.a[k])));
    }
    // The white block has one blt and so adds one CRC. With 44 lines, 3 exceeds the 2 listed
    // blocks; with 32 lines all 4 are listed.
    if (c.blocks > int(c.b.size())) want.push_back(Crc(BlockCrc({}, 0xFF)));
    std::vector<std::string> got;
    for (const std::string& l : blts) got.push_back(HexField(l, "crc"));
    EXPECT_EQ(got, want) << c.bandLines;
    EXPECT_EQ(int(Calls(r.log, "pr_bandstart").size()), c.blocks);
  }
}

// Each case takes away one thing the renderer needs. The check has to come at job start, since
// later the output would already hold bytes.
TEST(KmwrMend, MissingRendererPiecesRefuseTheJobBeforeAnyByte) {
  struct Case {
    const char* what;
    PrinterOptions printer;
    const char* trace;
  } cases[] = {
      {"no renderer library", {ModelIni(), true, ""}, "failed to load prender"},
      {"an entry point missing", {ModelIni(), true, "kmwrpartial.dll"}, "failed to bind pr_setrop3"},
      {"no model data file", {ModelIni(), false, "kmwrrender.dll"}, "failed to map gmFile"},
      {"no gmFile key", {ModelIni("Common", {{"gmFile", ""}}), true, "kmwrrender.dll"}, "no gmFile"},
      {"memSize 0", {ModelIni("Common", {{"memSize", "0"}}), true, "kmwrrender.dll"}, "memSize is 0"},
      {"no prender key", {ModelIni("Common", {{"prender", ""}}), true, "kmwrrender.dll"}, "failed to load prender"},
      {"no model settings file", {ModelIni(), true, "kmwrrender.dll", ""}, "no model settings file"},
  };
  for (const Case& c : cases) {
    Result r = RunKmwr(nullptr, [&](EventSource* s, std::vector<HRESULT>* res) { OnePage(s, res, 256, 128); },
                   c.printer);
    ASSERT_FALSE(r.results.empty());
    // The first result is the job start. OnePage still fires the remaining events, and the output
    // must stay empty through those too.
    EXPECT_EQ(r.results[0], E_FAIL) << c.what;
    EXPECT_TRUE(r.bytes.empty()) << c.what;
    EXPECT_NE(r.trace.find(c.trace), std::string::npos) << c.what << "\n" << r.trace;
    // The renderer must not have been called at all, not even for its initialisation.
    EXPECT_TRUE(r.log.empty()) << c.what;
  }
}

TEST(KmwrMend, ZeroYResolutionOfTheSetRefusesThePage) {
  // This quality selects the section named in the trace below, whose vertical resolution is 0.
  Result r = RunKmwr([](FakeStore* s) { s->Id(375, 1421); },
                 [&](EventSource* s, std::vector<HRESULT>* res) { OnePage(s, res, 256, 128); });
  EXPECT_NE(r.trace.find("yreso is 0 in [Set32]"), std::string::npos) << r.trace;
  EXPECT_EQ(r.results[2], E_FAIL);
  EXPECT_EQ(r.listing.find("KMWR PAGE "), std::string::npos) << r.listing;
  EXPECT_NE(r.listing.find("KMWR DOCSTART version=2 revision=7 machine=305419896 duplex=0\nABORT\nENDDATA\n"),
            std::string::npos)
      << r.listing;
  // The set is refused before any of its values reach the renderer, yet the renderer, already
  // started for the job, must still be ended.
  EXPECT_TRUE(Calls(r.log, "pr_setgmfileid").empty());
  EXPECT_EQ(r.log.back(), "pr_end");
}

}  // namespace
