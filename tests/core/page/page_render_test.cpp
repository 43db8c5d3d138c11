// Band rendering and row access: early and on-demand renders agree, pixels and
// checksum match an independent script, empty and solid planes, tags, and
// allocation failures.
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/heap.h"
#include "tests/core/page/page_fixture.h"

namespace {

// Valid only while the band still records; a band that has been rendered must not be reached
// through this cast.
DLBuild* Rec(DLPage* p, int band) { return reinterpret_cast<DLBuild*>(p->bands[band].device); }

// The tests use -1 to keep bands recording until they are read or rendered by an explicit call,
// and 1 to have them rendered while the page is drawn.
void SetBudgets(DLPage* p, int32_t budget) {
  for (int b = 0; b < p->bandCount; ++b) Rec(p, b)->budget = budget;
}

// One shape of the test pages, drawn through the page and by the script.
struct Shape {
  char kind;  // 'R' rectangle, 'S' span, 'T' run
  int32_t y, x0, x1, y1;  // rectangle: x0 y x1 y1; span: y x0 x1
  // For a run only: its edges start at x0 and x1 in row y, and each moves by its dx plus one carry
  // bit per row.
  int32_t rows, dx0, dx1;
  // An empty left vector is passed to the page as a null pointer, meaning no carries on that edge.
  std::vector<uint8_t> left, right;
  uint8_t colour;
};

// The shapes depend on every earlier draw from the shared generator, so a draw added here changes
// all later shapes and pages of the same test.
std::vector<Shape> RandomShapes(std::mt19937& rng, int w, int h, int n) {
  std::vector<Shape> out;
  for (int i = 0; i < n; ++i) {
    Shape s{};
    s.colour = (rng() % 4) ? 255 : 0;
    const int kind = int(rng() % 3);
    const int x0 = int(rng() % w), y0 = int(rng() % h);
    if (kind == 0) {
      s.kind = 'R';
      s.x0 = x0, s.y = y0;
      // Right and bottom edges are inclusive, hence the clamp to w - 1 and h - 1.
      s.x1 = std::min(w - 1, x0 + int(rng() % 90));
      s.y1 = std::min(h - 1, y0 + int(rng() % 90));
    } else if (kind == 1) {
      s.kind = 'S';
      s.y = y0, s.x0 = x0, s.x1 = std::min(w - 1, x0 + int(rng() % 120));
    } else {
      s.kind = 'T';
      s.y = y0;
      s.rows = 1 + int(rng() % std::max(1, std::min(80, h - y0)));
      // Leaves room on the right: at w = 300 the left edge starts at 260 at most and the right
      // edge at 260 + 29 = 289 at most.
      s.x0 = std::min(x0, w - 40);
      s.x1 = s.x0 + 10 + int(rng() % 20);
      s.dx0 = int(rng() % 2);
      s.dx1 = int(rng() % 2);
      const int bytes = DLCarryBytes(s.y, s.rows);
      for (int k = 0; k < bytes; ++k) {
        s.left.push_back(uint8_t(rng()));
        s.right.push_back(uint8_t(rng()));
      }
      // Half of the runs drop their left carries. The bytes are drawn first all the same, so this
      // choice does not alter how many draws the loop above makes.
      if (rng() % 2) s.left.clear();
      // Keep the run on the page.
      int64_t l = s.x0, r = s.x1;
      // Carry bits go by page row, lowest bit first, counted from the byte that holds row y. For y
      // = 60, row 60 is bit 4 of byte 0 and row 64 is bit 0 of byte 1. A run of n rows takes n - 1
      // steps.
      for (int row = s.y; row < s.y + s.rows - 1; ++row) {
        l += s.dx0 + (s.left.empty() ? 0 : (s.left[(row >> 3) - (s.y >> 3)] >> (row & 7)) & 1);
        r += s.dx1 + ((s.right[(row >> 3) - (s.y >> 3)] >> (row & 7)) & 1);
      }
      // Neither edge ever steps left, so checking the final positions covers all rows. A run that
      // would leave on the right is cut to its first row, whose edges are on the page.
      if (r >= w || l >= w) s.rows = 1;
    }
    out.push_back(s);
  }
  return out;
}

void Draw(DLPage* p, const std::vector<Shape>& shapes) {
  DLDevice* d = &p->device;
  for (const Shape& s : shapes) {
    // Passes a single byte, so the page must have one colour component.
    d->operations.DLSetColor(d, &s.colour);
    if (s.kind == 'R') d->operations.DLFillRect(d, s.x0, s.y, s.x1, s.y1);
    if (s.kind == 'S') d->operations.DLFillSpan(d, s.y, s.x0, s.x1);
    if (s.kind == 'T')
      d->operations.DLFillTrapezoids(d, s.y, s.x0, s.x1, s.rows, s.dx0, s.dx1, s.left.empty() ? nullptr : s.left.data(),
                                     s.right.data());
  }
}

// The rows of one band plane as the host reads them; the status in `st`.
std::vector<uint8_t> ReadBand(DLPage* p, int band, DLStatus* st, DLPlaneKind kind = DL_PLANE_K) {
  const int rows = std::min(p->bandHeight, p->height - band * p->bandHeight);
  const int rowBytes = int(DLRowBytesWords(1, p->width));
  // The 64 spare bytes are cut off before returning; the filler shows up in a comparison wherever
  // a read leaves a byte unwritten.
  std::vector<uint8_t> buf(size_t(rowBytes) * rows + 64, 0xCD);
  DLRasterWith<1> req{};
  DLRaster* r = req.get();
  r->y = band * p->bandHeight;
  r->height = rows;
  r->planeCount = 1;
  r->planes[0].kind = kind;
  r->planes[0].data = buf.data();
  *st = p->device.operations.DLGetRaster(&p->device, r);
  // With these two answers the status stands for the rows, so the buffer is filled to match and
  // callers can compare pixels whichever way the band was answered.
  if (*st == DL_ALPHA_ZERO || *st == DL_ALPHA_OPAQUE) std::fill(buf.begin(), buf.end(), *st == DL_ALPHA_ZERO ? 0 : 0xFF);
  buf.resize(size_t(rowBytes) * rows);
  return buf;
}

TEST_F(PageTest, EarlyAndOnDemandRendersAgree) {
  struct Case {
    int w, h, bh;
  } cases[] = {{100, 100, 32}, {257, 300, 64}, {640, 129, 128}, {33, 500, 16}};
  // One generator serves all cases, so each page size gets different shapes.
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " band " << c.bh);
    const auto shapes = RandomShapes(rng, c.w, c.h, 150);
    DLPage* onDemand = Make(0, c.w, c.h, c.bh);
    DLPage* early = Make(0, c.w, c.h, c.bh);
    // Must come before Draw: the budgets decide whether bands render while the shapes arrive.
    SetBudgets(onDemand, -1);
    SetBudgets(early, 1);
    Draw(onDemand, shapes);
    Draw(early, shapes);
    onDemand->device.operations.DLEndPage(&onDemand->device);
    early->device.operations.DLEndPage(&early->device);
    for (int b = 0; b < early->bandCount; ++b) {
      // Confirms that a budget of -1 held through drawing and the end of the page, so the reads
      // below really start from the recorder.
      EXPECT_EQ(onDemand->bands[b].raster, nullptr);
      if (!early->bands[b].raster) continue;  // nothing was drawn there
      DLStatus s1, s2;
      const auto a = ReadBand(onDemand, b, &s1);
      const auto e = ReadBand(early, b, &s2);
      EXPECT_EQ(a, e) << "band " << b;
    }
    EXPECT_EQ(DLPageChecksum(&onDemand->device), DLPageChecksum(&early->device));
    EXPECT_NE(DLPageChecksum(&early->device), 0u);
    CoreRefRelease(onDemand);
    CoreRefRelease(early);
  }
}

// The page as PBM, checked against a reference drawn by a script from the
// shape list, and the script's checksum of that PBM against the page's.
TEST_F(PageTest, PixelsAndChecksumMatchAnIndependentScript) {
  const int w = 300, h = 260, bh = 64;
  std::mt19937 rng(99);
  auto shapes = RandomShapes(rng, w, h, 80);
  // Every fifth shape is stripped of ink, so the reference also has to skip shapes that leave no
  // mark.
  for (size_t i = 0; i < shapes.size(); i += 5) shapes[i].colour = 0;  // no ink: paints nothing
  // Runs and rectangles across band edges for certain.
  Shape across{'T', 60, 20, 40, 0, 10, 1, 0, {0xAA, 0xAA}, {0x0F, 0xF0}, 255};
  // Ten rows from row 60 reach row 69, past the band edge at 64.
  shapes.push_back(across);
  // The initialiser order is y, x0, x1, y1: rows 120 to 200 cross the band edges at 128 and 192,
  // and column 299 is the last on the page.
  shapes.push_back(Shape{'R', 120, 250, 299, 200, 0, 0, 0, {}, {}, 255});
  DLPage* p = Make(0, w, h, bh);
  Draw(p, shapes);
  p->device.operations.DLEndPage(&p->device);

  const std::string dir = "build/page_pbm_test";
  // The paths here and the script's below are relative, so the test has to run from the directory
  // that holds both build and tests.
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  std::ofstream spec(dir + "/shapes.txt");
  spec << w << " " << h << "\n";
  for (const Shape& s : shapes) {
    // The colour is widened to int, as a uint8_t would be written as a character instead of a
    // number.
    spec << s.kind << " " << int(s.colour) << " ";
    if (s.kind == 'R') spec << s.x0 << " " << s.y << " " << s.x1 << " " << s.y1;
    if (s.kind == 'S') spec << s.y << " " << s.x0 << " " << s.x1;
    if (s.kind == 'T') {
      spec << s.y << " " << s.x0 << " " << s.x1 << " " << s.rows << " " << s.dx0 << " " << s.dx1 << " ";
      auto hex = [](const std::vector<uint8_t>& v) {
        // An empty list is written as a dash so that the line keeps its number of fields.
        std::string t = v.empty() ? "-" : "";
        char b[3];
        for (uint8_t x : v) std::snprintf(b, sizeof b, "%02x", x), t += b;
        return t;
      };
      spec << hex(s.left) << " " << hex(s.right);
    }
    spec << "\n";
  }
  // Closing flushes the file; the script reads it from another process.
  spec.close();

  // The page's rows, PBM bytes: each 32-bit row word big-endian.
  std::ofstream pbm(dir + "/page.pbm", std::ios::binary);
  pbm << "P4\n" << w << " " << h << "\n";
  // A row of 300 pixels needs (300 + 7) / 8 = 38 bytes in the PBM, while the page pads its rows to
  // whole words.
  const int rowBytes = int(DLRowBytesWords(1, w)), pbmRow = (w + 7) / 8;
  for (int b = 0; b < p->bandCount; ++b) {
    DLStatus st;
    const auto rows = ReadBand(p, b, &st);
    ASSERT_TRUE(st == 0 || st == DL_ALPHA_ZERO || st == DL_ALPHA_OPAQUE) << st;
    for (size_t r = 0; r < rows.size() / rowBytes; ++r) {
      std::string line;
      for (int k = 0; k < rowBytes; k += 4) {
        uint32_t word;
        std::memcpy(&word, &rows[r * rowBytes + k], 4);
        // Shifting the top byte out first gives the same file on hosts of either byte order: the
        // word 0x80000000 becomes 80 00 00 00, the leftmost pixel set.
        for (int s = 24; s >= 0; s -= 8) line += char(word >> s);
      }
      pbm.write(line.data(), pbmRow);
    }
  }
  pbm.close();
  const std::string cmd = "python3 tests/core/page/page_reference.py " + dir + "/shapes.txt " + dir + "/reference.pbm " +
                          dir + "/page.pbm > " + dir + "/checksum.txt";
  // A non-zero exit, such as when python3 is missing, ends the test here instead of comparing
  // leftover files.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream a(dir + "/page.pbm", std::ios::binary), r(dir + "/reference.pbm", std::ios::binary);
  std::stringstream sa, sr;
  sa << a.rdbuf();
  sr << r.rdbuf();
  EXPECT_EQ(sa.str(), sr.str()) << "the page differs from the reference drawing";
  std::ifstream sum(dir + "/checksum.txt");
  uint64_t expected = 0;
  sum >> expected;
  EXPECT_EQ(DLPageChecksum(&p->device), uint32_t(expected));
  CoreRefRelease(p);
}

TEST_F(PageTest, RowRequestsAnswerEmptyAndSolidPlanes) {
  {
    DLPage* p = Make(0, 256, 256, 64);
    DLDevice* d = &p->device;
    const uint8_t none = 0, ink = 255;
    d->operations.DLSetColor(d, &none);
    d->operations.DLFillPage(d);
    d->operations.DLSetColor(d, &ink);
    // Rows 70 to 80 lie inside band 1, which spans rows 64 to 127, so band 0 stays empty.
    d->operations.DLFillRect(d, 0, 70, 10, 80);  // band 1 only
    DLStatus st;
    ReadBand(p, 0, &st);
    EXPECT_EQ(st, DL_ALPHA_ZERO);
    // The empty band was answered from what the page knows about it, without making a renderer.
    EXPECT_EQ(g_renderCreations, 0);
    ReadBand(p, 1, &st);
    EXPECT_EQ(st, 0);
    EXPECT_GT(g_renderCreations, 0);
    d->operations.DLFillPage(d);  // an erase in full ink
    ReadBand(p, 2, &st);
    EXPECT_EQ(st, DL_ALPHA_OPAQUE);
    CoreRefRelease(p);
  }
  // Several planes: 9 needs every plane empty; 10 needs the first non-empty
  // plane to be the last one and solid.
  {
    DLPage* p = Make(0x30000, 64, 64, 32, Space(0x30000));
    DLDevice* d = &p->device;
    const uint8_t kOnly[4] = {0, 0, 0, 255};
    d->operations.DLSetColor(d, kOnly);
    d->operations.DLFillPage(d);
    g_renderCreations = 0;
    // Only K, kind 1, has ink. Kinds 5 and 6 alone are empty; with 5, 6, 7, 1 the first plane with
    // ink is the last and solid; with 1, 5 a plane follows K, so the request takes the ordinary
    // path. The answer field is not checked when shortcut is false.
    struct Case {
      std::vector<DLPlaneKind> planes;
      bool shortcut;
      DLStatus answer;
    } cases[] = {{{5, 6}, true, DL_ALPHA_ZERO},
                 {{5, 6, 7, 1}, true, DL_ALPHA_OPAQUE},
                 {{1}, true, DL_ALPHA_OPAQUE},
                 {{1, 5}, false, 0},
                 {{5, 1, 6}, false, 0}};
    for (const Case& c : cases) {
      DLRasterWith<4> req{};
      DLRaster* r = req.get();
      // 64 pixels at one bit make 8 bytes a row, for the 32 rows of band 0.
      std::vector<std::vector<uint8_t>> bufs(c.planes.size(), std::vector<uint8_t>(8 * 32));
      r->y = 0;
      r->height = 32;
      r->planeCount = uint8_t(c.planes.size());
      for (size_t i = 0; i < c.planes.size(); ++i) {
        r->planes[i].kind = c.planes[i];
        r->planes[i].data = bufs[i].data();
      }
      const DLStatus st = d->operations.DLGetRaster(d, r);
      if (c.shortcut) EXPECT_EQ(st, c.answer) << ::testing::PrintToString(c.planes);
      else EXPECT_TRUE(st != DL_ALPHA_ZERO && st != DL_ALPHA_OPAQUE) << ::testing::PrintToString(c.planes);
    }
    CoreRefRelease(p);
  }
}

TEST_F(PageTest, EarlyRenderedBandsAnswerFromTheirRaster) {
  std::mt19937 rng(3);
  const auto shapes = RandomShapes(rng, 128, 64, 60);
  const auto later = RandomShapes(rng, 128, 64, 20);
  DLPage* early = Make(0, 128, 64, 64);
  DLPage* reference = Make(0, 128, 64, 64);
  SetBudgets(reference, -1);
  Draw(early, shapes);
  Draw(reference, shapes);
  // The page keeps its default budget, so the band may already have been rendered while drawing;
  // if not, it is rendered now. Either way the later shapes meet a finished raster, while the
  // reference records both batches.
  if (!early->bands[0].raster) {
    ASSERT_EQ(DLPageRenderBand(early, 0), 0);
  }
  ASSERT_NE(early->bands[0].raster, nullptr);
  Draw(early, later);
  Draw(reference, later);
  DLStatus s1, s2;
  EXPECT_EQ(ReadBand(early, 0, &s1), ReadBand(reference, 0, &s2));
  EXPECT_EQ(s1, 0);
  CoreRefRelease(early);
  CoreRefRelease(reference);
}

// Reads a band's 2-bit tags.
std::vector<uint32_t> ReadTags(DLPage* p, int band) {
  const int rows = std::min(p->bandHeight, p->height - band * p->bandHeight);
  // A word holds sixteen 2-bit tags and rows are rounded up to whole words: 80 pixels take 5
  // words, 81 would take 6.
  const int words = ((p->width + 15) & ~15) / 16;
  std::vector<uint32_t> tags(size_t(words) * rows, 0xDEADBEEF);
  DLRasterWith<1> req{};
  DLRaster* r = req.get();
  // This format asks for tags instead of ink; the test factory gives the same value to the tag
  // renderer.
  r->colorFormat = 0x10041;
  r->y = band * p->bandHeight;
  r->height = rows;
  r->planeCount = 1;
  r->planes[0].kind = DL_PLANE_TAG;
  r->planes[0].data = tags.data();
  EXPECT_EQ(p->device.operations.DLGetRaster(&p->device, r), 0);
  return tags;
}

TEST_F(PageTest, TagsFollowTheLastObjectType) {
  const int w = 80, h = 96, bh = 32;
  // The rectangles overlap on purpose, so many pixels are painted by several types and the last
  // one has to win. The final object, of type 7, clears the bottom rows back to tag 0.
  struct Obj {
    int type;
    int x0, y0, x1, y1;
  } objects[] = {{1, 0, 0, 40, 50}, {2, 20, 10, 70, 40}, {6, 30, 30, 79, 60}, {3, 5, 45, 25, 95},
                 {4, 60, 0, 79, 95}, {7, 0, 90, 79, 95}};
  for (int early : {0, 1}) {
    SCOPED_TRACE(early ? "rendered early" : "on demand");
    DLPage* p = Make(0, w, h, bh);
    // Both passes turn off early rendering, so in the second one the bands are rendered exactly
    // after the third object and the other three land on finished rasters.
    SetBudgets(p, -1);
    DLDevice* d = &p->device;
    const uint8_t ink = 255;
    d->operations.DLSetColor(d, &ink);
    std::vector<int> expected(size_t(w) * h, 0);
    int n = 0;
    for (const Obj& o : objects) {
      if (early && n == 3) {
        for (int b = 0; b < p->bandCount; ++b) ASSERT_EQ(DLPageRenderBand(p, b), 0);
      }
      ++n;
      d->operations.DLSetObjectType(d, o.type, 0);
      d->operations.DLFillRect(d, o.x0, o.y0, o.x1, o.y1);
      // Types 6 and 7 are expected to give tag 0, so 6 is replaced by 0 before the lookup, which
      // would otherwise return 1.
      const int tag = int(TagOfType(o.type >= 6 ? 0 : o.type));
      for (int y = o.y0; y <= o.y1; ++y)
        for (int x = o.x0; x <= o.x1; ++x) expected[size_t(y) * w + x] = tag;
    }
    for (int b = 0; b < p->bandCount; ++b) {
      const auto tags = ReadTags(p, b);
      // Reading must not change the band's state.
      EXPECT_EQ(ReadTags(p, b), tags) << "a second read gives the same tags";
      const int words = ((w + 15) & ~15) / 16;
      // The page height of 96 is exactly three bands of 32, so no band is short.
      for (int y = 0; y < bh; ++y)
        for (int x = 0; x < w; ++x) {
          // Pixel 0 sits in the top two bits of its word: x = 17 is in word 1, shifted down by 30
          // - 2 = 28.
          const uint32_t got = (tags[size_t(y) * words + x / 16] >> (30 - 2 * (x % 16))) & 3;
          ASSERT_EQ(int(got), expected[size_t(b * bh + y) * w + x]) << "pixel " << x << "," << b * bh + y;
        }
    }
    CoreRefRelease(p);
  }
}

TEST_F(PageTest, FailedRenderKeepsTheRecorder) {
  std::mt19937 rng(11);
  const auto shapes = RandomShapes(rng, 160, 64, 50);
  DLPage* reference = Make(0, 160, 64, 64);
  SetBudgets(reference, -1);
  Draw(reference, shapes);
  DLStatus st;
  const auto want = ReadBand(reference, 0, &st);
  bool succeeded = false;
  // Each round lets one more allocation succeed than the last, so every failure point is tried
  // until a render completes.
  for (long n = 0; n < 200 && !succeeded; ++n) {
    DLPage* p = Make(0, 160, 64, 64);
    // Without this a band could render while drawing and leave the call below nothing to fail at.
    SetBudgets(p, -1);
    Draw(p, shapes);
    // Armed only after drawing and disarmed right after the render, so neither the recording nor
    // the read that follows runs short of memory.
    KeshHeapFailAfter(ctx_.heap, n);
    const DLStatus r = DLPageRenderBand(p, 0);
    KeshHeapFailAfter(ctx_.heap, -1);
    if (r == 0) {
      succeeded = true;
    } else {
      EXPECT_EQ(r, DL_NO_MEMORY) << n;
      EXPECT_EQ(p->bands[0].device->type, DL_DEVICE_RECORDER);
      EXPECT_EQ(p->bands[0].raster, nullptr);
    }
    // Holds in both outcomes: a failed render still reads correctly from the recorder, a finished
    // one from its raster.
    EXPECT_EQ(ReadBand(p, 0, &st), want) << "after failing at allocation " << n;
    CoreRefRelease(p);
  }
  // Shows that 200 rounds were enough to get past the last failing allocation.
  EXPECT_TRUE(succeeded);
  CoreRefRelease(reference);
}

}  // namespace
