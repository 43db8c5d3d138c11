// A whole job over a small generated page (stroked squares, round dots and
// caps) through the job test host with the real page elements, with each
// allocation failing in turn: every run ends with a result, without a crash,
// and leaves no block of the package heap behind
// (LeakSanitizer checks what does not come from that heap). The first run
// that gets all its memory draws the same sides as an unhindered one.
// A second page fills its area with a tiled TIFF image brush (decoder, row
// cache, bands of image rows), failing each allocation in the same way.
// Long sweeps try the points tests/sweep.h chooses (KESH_SWEEP=all: each one).
#include <gtest/gtest.h>

#include "platform/heap.h"
#include "tests/core/xps/xps_job_host.h"
#include "tests/core/xps/xps_test_support.h"
#include "tests/sweep.h"

namespace {

struct Outcome {
  int32_t result;
  std::string sides;
  std::vector<uint8_t> raster;  // the first side's pixels, when kept
  long admitted;                // allocations and growths the job was let have
};

Outcome RunFailingAfter(const std::vector<uint8_t>& data, long n, bool* leaked, bool keepRaster = false) {
  XPSTestJobRun run;
  run.host.keepRasters = keepRaster;
  EXPECT_EQ(run.package.OpenMemory(data.data(), data.size()), 0);
  const SIZE_T baseline = KeshHeapBlocksInUse(run.package.heap);
  XPSPartDirectory* dir = run.package.dir;
  run.package.dir = nullptr;
  KeshHeapFailAfter(run.package.heap, n);
  const long before = KeshHeapAdmitted(run.package.heap);
  const int32_t r = XPSProcessJob(&run.package.ctx, &run.host, XPSTestJobQuery, XPSTestJobPageReady, run.package.log,
                                  &run.actions, dir);
  const long admitted = KeshHeapAdmitted(run.package.heap) - before;
  KeshHeapFailAfter(run.package.heap, -1);
  *leaked = KeshHeapBlocksInUse(run.package.heap) > baseline;
  Outcome o{r, run.host.SidesShort(), {}, admitted};
  if (!run.host.sides.empty()) o.raster = run.host.sides[0].raster;
  return o;
}

// Fails the allocations from each chosen point on (the clean run's count is
// the sweep's length): every run leaks nothing; the first that runs through
// draws what the clean run drew. Answers that point (at most 20000).
long SweepUntilClean(const std::vector<uint8_t>& data, const Outcome& clean, bool keepRaster, const char* what) {
  bool leaked = false;
  auto ranThrough = [&](long n) {
    const Outcome o = RunFailingAfter(data, n, &leaked, keepRaster);
    EXPECT_FALSE(leaked) << "after failing allocation " << n;
    if (o.result != 0) return false;
    EXPECT_EQ(o.sides, clean.sides) << n;
    if (keepRaster) {
      EXPECT_TRUE(o.raster == clean.raster) << n;
    }
    return true;
  };
  const std::vector<long> points = kesh_test::SweepPoints(clean.admitted, what);
  for (long n : points) {
    if (ranThrough(n)) return n;
    if (leaked) return n;
  }
  // No chosen point ran through: the budgets after the last one, in turn.
  for (long n = points.empty() ? 0 : points.back() + 1; n < 20000; ++n) {
    if (ranThrough(n) || leaked) return n;
  }
  return 20000;
}

// A baseline little-endian TIFF of w x h 8-bit RGB pixels in one strip.
std::string RgbTiff(uint16_t w, uint16_t h) {
  std::string t;
  auto u16 = [&](uint32_t v) { t += char(v & 0xFF), t += char(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const uint32_t entries = 9, bpsAt = 8 + 2 + entries * 12 + 4, dataAt = bpsAt + 6;
  t += "II";
  u16(42);
  u32(8);
  u16(entries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag), u16(type), u32(count), u32(value);
  };
  entry(256, 3, 1, w);               // ImageWidth
  entry(257, 3, 1, h);               // ImageLength
  entry(258, 3, 3, bpsAt);           // BitsPerSample 8,8,8
  entry(259, 3, 1, 1);               // no compression
  entry(262, 3, 1, 2);               // RGB
  entry(273, 4, 1, dataAt);          // StripOffsets
  entry(277, 3, 1, 3);               // SamplesPerPixel
  entry(278, 3, 1, h);               // RowsPerStrip
  entry(279, 4, 1, uint32_t(w) * h * 3);  // StripByteCounts
  u32(0);
  u16(8), u16(8), u16(8);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) t += char(x * 255 / w), t += char(y * 255 / h), t += char((x ^ y) & 1 ? 0 : 255);
  return t;
}

// One FixedPage of 192 x 192 units whose square is filled with a 16 x 16
// TIFF tiled at one inch: four tiles, each cut by the square's edges (with
// at most four repeats the brush draws its tiles itself, not through a
// pattern cell).
std::vector<uint8_t> TiledTiffPackage() {
  const std::string xps = "http://schemas.microsoft.com/xps/2005/06";
  const std::string rels = "http://schemas.openxmlformats.org/package/2006/relationships";
  auto relationship = [&](const std::string& type, const std::string& target) {
    return "<Relationships xmlns=\"" + rels + "\"><Relationship Id=\"R1\" Type=\"" + type + "\" Target=\"" +
           target + "\"/></Relationships>";
  };
  return XPSTestStoredZip({
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
       "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
       "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
       "<Default Extension=\"tif\" ContentType=\"image/tiff\"/></Types>"},
      {"_rels/.rels", relationship(xps + "/fixedrepresentation", "/FixedDocumentSequence.fdseq")},
      {"FixedDocumentSequence.fdseq", "<FixedDocumentSequence xmlns=\"" + xps +
                                          "\"><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/>"
                                          "</FixedDocumentSequence>"},
      {"Documents/1/FixedDocument.fdoc",
       "<FixedDocument xmlns=\"" + xps + "\"><PageContent Source=\"Pages/1.fpage\"/></FixedDocument>"},
      {"Documents/1/Pages/1.fpage",
       "<FixedPage Width=\"192\" Height=\"192\" xmlns=\"" + xps + "\" xml:lang=\"en-US\">"
       "<Path Data=\"M 8,8 L 184,8 184,184 8,184 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/t.tif\" "
       "TileMode=\"Tile\" Viewbox=\"0,0,16,16\" ViewboxUnits=\"Absolute\" Viewport=\"4,4,96,96\" "
       "ViewportUnits=\"Absolute\"/></Path.Fill></Path></FixedPage>"},
      {"Documents/1/Pages/_rels/1.fpage.rels", relationship(xps + "/required-resource", "/Resources/t.tif")},
      {"Resources/t.tif", RgbTiff(16, 16)},
  });
}

TEST(XPSPageAllocation, EachFailingAllocationOfAWholePageEndsCleanly) {
  const std::vector<uint8_t> data = XPSTestLoadFile(XPS_GENERATED_PAGES "/points.xps");
  ASSERT_FALSE(data.empty());
  bool leaked = false;
  const Outcome clean = RunFailingAfter(data, -1, &leaked);
  ASSERT_EQ(clean.result, 0);
  ASSERT_FALSE(leaked);
  const long n = SweepUntilClean(data, clean, false, "failing allocations of the whole page");
  EXPECT_GT(n, 50);
  printf("the page ran through after %ld failing allocations\n", n);
  EXPECT_LT(n, 20000);
}

TEST(XPSPageAllocation, EachFailingAllocationOfATiledTiffPageEndsCleanly) {
  const std::vector<uint8_t> data = TiledTiffPackage();
  bool leaked = false;
  const Outcome clean = RunFailingAfter(data, -1, &leaked, true);
  ASSERT_EQ(clean.result, 0);
  ASSERT_FALSE(leaked);
  ASSERT_FALSE(clean.raster.empty());
  // The tiles put ink on the page: the picture is neither blank nor solid.
  size_t ink = 0;
  for (uint8_t b : clean.raster) ink += b != 0;
  EXPECT_GT(ink, clean.raster.size() / 8);
  EXPECT_LT(ink, clean.raster.size());
  const long n = SweepUntilClean(data, clean, true, "failing allocations of the tiled TIFF page");
  EXPECT_GT(n, 50);
  printf("the tiled TIFF page ran through after %ld failing allocations\n", n);
  EXPECT_LT(n, 20000);
}

}  // namespace
