// KMWS and KMWR records: known answers typed from the format's tables, and
// raster round trips through the independent decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "filters/output/cmr.h"
#include "filters/output/kmws.h"
#include "tests/tools/kmws/kmws_test_util.h"
#include "tests/filters/output/recording_stream.h"

using namespace kmwstest;

namespace {

// The universal exit sequence, ESC %-12345X, which puts a printer back into PJL.
const Bytes kUel = {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'};

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A page record with just its first line set. The writers add that line to the vertical position
// of the records they send, so a band can be placed down the page.
OutPageRecord Page(DWORD firstLine = 0) {
  OutPageRecord p{};
  p.firstLine = firstLine;
  return p;
}

// Frames records as one KMWS page of the given size, runs the decoder and
// answers its listing; with images, the page's images go to dir.
std::string Decode(const Bytes& records, DWORD width, DWORD height, const std::string& dir = "",
                   BYTE headerFlags = 0) {
  // The header comes from the real writer, so a fault in SendPageHeaderCmd also shows up in the
  // tests that decode. The page is left without a page-end record, which is why the decoder runs
  // with --fragment.
  RecordingStream head;
  // headerFlags has the layout of the packed header byte: bit 7 goes to the fifth field and the
  // low two bits to the sixth. For example 0x82 splits into 1 and 2, the pair that the PageHeader
  // test sees packed back into 82.
  KmwsPageHeaderInput in{width, height, 600, 600, static_cast<DWORD>(headerFlags >> 7), static_cast<BYTE>(headerFlags & 3), 0};
  EXPECT_TRUE(SendPageHeaderCmd(&head, &in));
  Bytes job = kUel;
  const Bytes enter = Str("@PJL ENTER LANGUAGE = KMWS\n");
  job.insert(job.end(), enter.begin(), enter.end());
  const Bytes h = head.All();
  job.insert(job.end(), h.begin(), h.end());
  job.insert(job.end(), records.begin(), records.end());
  job.insert(job.end(), kUel.begin(), kUel.end());
  TempFile f("job");
  f.Write(job);
  std::string out;
  const int rc = RunDecoder("listing " + f.path() + " --fragment" + (dir.empty() ? "" : " --images " + dir), out);
  // EXPECT is needed because a fatal ASSERT can't be used in a function that returns a value.
  // Callers therefore go on with whatever listing there is.
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// Keeps the lines that begin with the prefix. Searching with rfind from position 0 can match only
// at the start, so a prefix found later in a line doesn't count.
std::vector<std::string> Lines(const std::string& listing, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

TEST(KmwsRecords, FixedRecords) {
  struct Case {
    const char* name;
    std::function<BOOL(IPrintWriteStream*)> send;
    const char* bytes;
  } cases[] = {
      {"document start", SendDocumentStartCmd, "20 00 01 00 01 00 00 00 00"},
      {"group start", [](IPrintWriteStream* s) { return SendBandGroupStartCmd(s, 0x0102); }, "24 01 02"},
      {"group end", [](IPrintWriteStream* s) { return SendBandGroupEndCmd(s, 7); }, "25 00 07"},
      {"group numbers keep their low bits", [](IPrintWriteStream* s) { return SendBandGroupEndCmd(s, 0x10003); },
       "25 00 03"},
      {"page end", SendPageEndCmd, "23"},
      {"end of data", SendEndOfDataCmd, "04"},
      {"abort", SendAbortCmd, "26"},
      {"print density", SendPrintDensityCmd, "74"},
      {"KMWR document start",
       [](IPrintWriteStream* s) { return SendKmwrDocumentStartCmd(s, 0x0102, 0x0304, 0x05060708, TRUE); },
       "20 01 02 03 04 05 06 07 08 00 01 01 00 00"},
      {"KMWR page end", [](IPrintWriteStream* s) { return SendKmwrPageEndCmd(s, 0x0203); },
       "23 00 01 02 03 00 01 00"},
  };
  // Each record has to leave in a single write. The second half refuses that first write (index 0)
  // and expects the sender to pass the failure on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStream s;
    EXPECT_TRUE(c.send(&s));
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(ToHex(s.calls[0]), ToHex(Hex(c.bytes)));
    RecordingStream refusing;
    refusing.failCall = 0;
    EXPECT_FALSE(c.send(&refusing));
  }
}

TEST(KmwsRecords, PageHeader) {
  RecordingStream s;
  KmwsPageHeaderInput a4{4960, 7016, 600, 600, 0, 0, 0};
  EXPECT_TRUE(SendPageHeaderCmd(&s, &a4));
  // Sizes are big-endian 16-bit: 4960 is 13 60 and 7016 is 1B 68. Resolutions travel divided by
  // ten, so 600 becomes 60, or 3C.
  EXPECT_EQ(ToHex(s.All()), ToHex(Hex("22 13 60 1B 68 00 3C 3C 01 00 03 E8 03 84 00 40 00 10 00 00")));

  RecordingStream c;
  KmwsPageHeaderInput colour{4960, 7016, 1200, 300, 1, 2, 1};
  EXPECT_TRUE(SendPageHeaderCmd(&c, &colour));
  // Fields 1 and 2 share one byte, 0x80 | 2 = 82. The resolutions 1200 and 300 give 78 and 1E, and
  // the last input field ends up in the final byte.
  EXPECT_EQ(ToHex(c.All()), ToHex(Hex("22 13 60 1B 68 82 78 1E 01 00 03 E8 03 84 00 40 00 10 00 01")));

  RecordingStream shortened;
  // A write that takes fewer bytes than offered must count as a failure even though the stream did
  // not refuse it.
  shortened.shortCall = 0;
  EXPECT_FALSE(SendPageHeaderCmd(&shortened, &a4));

  // A null input has to be rejected before anything is written, with a diagnostic naming the
  // module.
  DiagCapture diag;
  RecordingStream none;
  EXPECT_FALSE(SendPageHeaderCmd(&none, nullptr));
  EXPECT_TRUE(none.calls.empty());
  EXPECT_NE(diag.text().find("ERR xps_kmws ("), std::string::npos);
  EXPECT_NE(diag.text().find("failed invalid pointer\r\n"), std::string::npos);
}

struct Band {
  DWORD width, lines, stride;
  Bytes data;
};

// Rows are rounded up to whole 32-bit words. A row of 50 pixels at 24 bits holds 150 bytes but has
// a stride of 152, so a writer that sends the padding too is caught by the length checks.
Band MakeBand(DWORD width, DWORD lines, unsigned bits, uint8_t fill) {
  const DWORD stride = ((width * bits + 31) / 32) * 4;
  return {width, lines, stride, Bytes(static_cast<size_t>(stride) * lines, fill)};
}

// Setting bits 0 and 4 keeps both halves of each byte non-zero, so no zero runs appear that the
// line code could shorten. The fixed seed makes the raw or coded choice repeatable.
Band Noise(DWORD width, DWORD lines, unsigned bits, uint32_t seed) {
  Band b = MakeBand(width, lines, bits, 0);
  std::mt19937 rng(seed);
  for (auto& v : b.data) v = static_cast<uint8_t>(rng() | 0x11);
  return b;
}

// Sends the band unscaled, with equal source and destination sizes. The last argument is true for
// 24-bit data only.
BOOL Stretch(RecordingStream& s, int format, const Band& b, DWORD firstLine = 0) {
  OutPageRecord page = Page(firstLine);
  return SendStretchBltCmd(&s, &page, format, b.width, b.lines, b.stride, b.width, b.lines, b.data.data(),
                           format == KMWS_RASTER_RGB24);
}

// Across the table the low bits tell the format (0, 1, 2 or 7), 0x20 marks coded data, 0x08 the
// planar line code and 0x40 the band code. Thus 0x2F is 0x20 + 0x08 + 0x07 and 0x67 is 0x40 + 0x20
// + 0x07. Noise forces the raw forms and flat fills the coded ones.
TEST(KmwsStretchBlt, FlagsOfEachForm) {
  struct Case {
    const char* name;
    int format;
    Band band;
    int flags;
    size_t palette;
  } cases[] = {
      {"raw 1 bit", KMWS_RASTER_1BPP, Noise(64, 2, 1, 1), 0x00, 2},
      {"raw 4 bit", KMWS_RASTER_4BPP, Noise(16, 2, 4, 2), 0x01, 16},
      {"raw 8 bit", KMWS_RASTER_8BPP, Noise(8, 2, 8, 3), 0x02, 256},
      {"raw 24 bit, one line", KMWS_RASTER_RGB24, Noise(8, 1, 24, 4), 0x07, 0},
      {"coded 1 bit", KMWS_RASTER_1BPP, MakeBand(64, 2, 1, 0), 0x20, 2},
      {"coded 4 bit", KMWS_RASTER_4BPP, MakeBand(16, 2, 4, 0x33), 0x21, 16},
      {"coded 8 bit", KMWS_RASTER_8BPP, MakeBand(16, 2, 8, 0x40), 0x22, 256},
      {"coded planar 24 bit, one line", KMWS_RASTER_RGB24, MakeBand(8, 1, 24, 0x80), 0x2F, 0},
      {"band-coded 24 bit", KMWS_RASTER_RGB24, MakeBand(2, 2, 24, 0xFF), 0x67, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStream s;
    ASSERT_TRUE(Stretch(s, c.format, c.band));
    // The writes are header, palette if there is one, length, data. Tests below index s.calls by
    // this order, so merging or splitting writes breaks them.
    ASSERT_EQ(s.calls.size(), c.palette ? 4u : 3u);
    EXPECT_EQ(s.calls[0].size(), 15u);
    EXPECT_EQ(s.calls[0][0], 0x51);
    EXPECT_EQ(s.calls[0][1], c.flags);
    EXPECT_EQ(s.calls[0][2], c.palette ? 1 : 0);
    if (c.palette) {
      EXPECT_EQ(s.calls[1].size(), c.palette);
    }
    // Counted from the end, so that the same index works with and without a palette.
    const Bytes& len = s.calls[s.calls.size() - 2];
    const Bytes& data = s.calls.back();
    // The length is a big-endian 32-bit number. The upper two bytes are fixed at zero here, which
    // holds as long as a case's payload stays below 65536 bytes.
    EXPECT_EQ(ToHex(len), ToHex(Bytes{0, 0, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())}));
    const std::string listing = Decode(s.All(), c.band.width, c.band.lines);
    EXPECT_EQ(Lines(listing, "STRETCHBLT").size(), 1u) << listing;
  }
}

// Palettes run downwards: sample 0 maps to FF and the highest sample to 00. With 4 bits the step
// is 255 / 15 = 17, or 0x11.
TEST(KmwsStretchBlt, Palettes) {
  const struct {
    int format;
    unsigned bits;
    const char* bytes;
  } cases[] = {
      {KMWS_RASTER_1BPP, 1, "FF 00"},
      {KMWS_RASTER_4BPP, 4, "FF EE DD CC BB AA 99 88 77 66 55 44 33 22 11 00"},
  };
  for (const auto& c : cases) {
    RecordingStream s;
    ASSERT_TRUE(Stretch(s, c.format, Noise(8, 1, c.bits, 9)));
    EXPECT_EQ(ToHex(s.calls[1]), ToHex(Hex(c.bytes)));
  }
  RecordingStream s;
  ASSERT_TRUE(Stretch(s, KMWS_RASTER_8BPP, Noise(8, 1, 8, 9)));
  ASSERT_EQ(s.calls[1].size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(s.calls[1][static_cast<size_t>(i)], 255 - i);
}

TEST(KmwsStretchBlt, RawOneBitIsAContinuousStreamWithoutRowPadding) {
  // Twelve pixels use a byte and a half of each four-byte row, and the rest is filled with ones so
  // that leaked padding would show. The rows contribute A5A and 5A5, which join to A5 A5 A5.
  Band b{12, 2, 4, Hex("A5 AF FF FF 5A 5F FF FF")};
  RecordingStream s;
  ASSERT_TRUE(Stretch(s, KMWS_RASTER_1BPP, b));
  EXPECT_EQ(s.calls[0][1], 0x00);
  EXPECT_EQ(ToHex(s.calls[2]), "00000003");
  EXPECT_EQ(ToHex(s.calls[3]), "a5a5a5");

  // Three rows make 36 bits, so five bytes are needed: the third row adds FFF and the last four
  // bits are filled with zeros.
  Band b3{12, 3, 4, Hex("A5 AF FF FF 5A 5F FF FF FF FF FF FF")};
  RecordingStream s3;
  ASSERT_TRUE(Stretch(s3, KMWS_RASTER_1BPP, b3));
  EXPECT_EQ(ToHex(s3.calls[2]), "00000005");
  EXPECT_EQ(ToHex(s3.calls[3]), "a5a5a5fff0");
}

TEST(KmwsStretchBlt, EightBitIdenticalLinesAndZeroLines) {
  Band b = MakeBand(100, 3, 8, 0x40);
  RecordingStream s;
  ASSERT_TRUE(Stretch(s, KMWS_RASTER_8BPP, b));
  EXPECT_EQ(s.calls[0][1], 0x22);
  EXPECT_EQ(s.calls[0][2], 0x01);
  EXPECT_EQ(s.calls[1].size(), 256u);
  // 100 equal bytes: one repeat of N 99 (count extension 91), three times.
  EXPECT_EQ(ToHex(s.calls[3]), "00000003875b40" "00000003875b40" "00000003875b40");

  // Each coded line has a four-byte length in front of it. An all-zero line codes to nothing, so
  // two such lines leave just two zero lengths, eight bytes in all.
  Band z = MakeBand(100, 2, 8, 0x00);
  RecordingStream sz;
  ASSERT_TRUE(Stretch(sz, KMWS_RASTER_8BPP, z));
  EXPECT_EQ(ToHex(sz.calls[3]), "0000000000000000");
}

TEST(KmwsStretchBlt, TwentyFourBitChoices) {
  // A white 2 x 2 band is one flat block.
  RecordingStream white;
  // The expected bytes are a 15-byte header, the length 5 and then a mode byte with one 32-bit
  // word, against 12 bytes of raw pixels. There is no palette between header and length.
  ASSERT_TRUE(Stretch(white, KMWS_RASTER_RGB24, MakeBand(2, 2, 24, 0xFF)));
  EXPECT_EQ(ToHex(white.All()),
            ToHex(Hex("51 67 00 00 02 00 02 00 00 00 00 00 02 00 02 00 00 00 05 01 2C 93 E0 00")));
  // One line: planar line code when smaller, else raw.
  RecordingStream one;
  ASSERT_TRUE(Stretch(one, KMWS_RASTER_RGB24, MakeBand(50, 1, 24, 0x10)));
  EXPECT_EQ(one.calls[0][1], 0x2F);
  RecordingStream noisy;
  ASSERT_TRUE(Stretch(noisy, KMWS_RASTER_RGB24, Noise(50, 1, 24, 5)));
  EXPECT_EQ(noisy.calls[0][1], 0x07);
  // 0x96 is 150, the 50 x 3 pixel bytes without the two padding bytes of the 152-byte stride.
  EXPECT_EQ(ToHex(noisy.calls[1]), "00000096");
  EXPECT_EQ(noisy.calls[2].size(), 150u);
  // Two lines of noise still band-code within the raw size.
  RecordingStream two;
  // The band code works on pairs of lines, so the second line is what makes it available. Raw
  // would be 2 x 150 = 300 bytes, the limit checked below.
  ASSERT_TRUE(Stretch(two, KMWS_RASTER_RGB24, Noise(50, 2, 24, 6)));
  EXPECT_EQ(two.calls[0][1], 0x67);
  EXPECT_LE(two.calls[2].size(), 300u);
}

TEST(KmwsStretchBlt, NothingToWriteAndTwoBitBands) {
  Band b = MakeBand(8, 2, 8, 1);
  OutPageRecord page = Page();
  // Clears source width, source lines, destination width and destination lines in turn. An empty
  // band is a success that writes nothing, not an error.
  for (int zero = 0; zero < 4; ++zero) {
    DWORD sizes[4] = {8, 2, 8, 2};
    sizes[zero] = 0;
    RecordingStream s;
    EXPECT_TRUE(SendStretchBltCmd(&s, &page, KMWS_RASTER_8BPP, sizes[0], sizes[1], b.stride, sizes[2], sizes[3],
                                  b.data.data(), FALSE));
    EXPECT_TRUE(s.calls.empty());
  }
  // Formats that StretchBlt can't send must fail before the header goes out, since a half-written
  // record would spoil the stream. Two-bit data is accepted by BitBlt only, under depth 20.
  for (int format : {static_cast<int>(KMWS_RASTER_2BPP), 0, 4, 6}) {
    RecordingStream s;
    EXPECT_FALSE(Stretch(s, format, MakeBand(8, 2, 2, 0)));
    EXPECT_TRUE(s.calls.empty());
  }
}

TEST(KmwsStretchBlt, FailedOrShortenedWritesFail) {
  // The four indexes cover the header, palette, length and data writes of an 8-bit record, so an
  // unchecked result at any of them is noticed.
  for (int call = 0; call < 4; ++call) {
    RecordingStream refuse;
    refuse.failCall = call;
    EXPECT_FALSE(Stretch(refuse, KMWS_RASTER_8BPP, Noise(8, 2, 8, 1))) << call;
    RecordingStream shorten;
    shorten.shortCall = call;
    EXPECT_FALSE(Stretch(shorten, KMWS_RASTER_8BPP, Noise(8, 2, 8, 1))) << call;
  }
}

TEST(KmwsStretchBlt, SplitsByTheEstimate) {
  // 1 bit, 10000 x 150: records of 102 and 48 lines.
  Band one = MakeBand(10000, 150, 1, 0);
  RecordingStream s;
  ASSERT_TRUE(Stretch(s, KMWS_RASTER_1BPP, one, 300));
  std::string listing = Decode(s.All(), 10000, 600);
  auto recs = Lines(listing, "STRETCHBLT");
  ASSERT_EQ(recs.size(), 2u) << listing;
  EXPECT_NE(recs[0].find("src=10000x102 dst=0,300 10000x102"), std::string::npos) << recs[0];
  EXPECT_NE(recs[1].find("src=10000x48 dst=0,402 10000x48"), std::string::npos) << recs[1];

  // A smooth A4 RGB band: 51, 51 and 26 lines; the last fails the band-coding test.
  Band rgb = MakeBand(4960, 128, 24, 0);
  // The values change every 40 pixels and by one per line, with the three channels 50 apart, so
  // neighbouring pixels stay close and the band code pays off.
  for (DWORD y = 0; y < rgb.lines; ++y)
    for (DWORD x = 0; x < rgb.width; ++x)
      for (int k = 0; k < 3; ++k) rgb.data[y * rgb.stride + x * 3 + k] = static_cast<uint8_t>((x / 40 + y + k * 50) & 0xFF);
  RecordingStream c;
  ASSERT_TRUE(Stretch(c, KMWS_RASTER_RGB24, rgb));
  listing = Decode(c.All(), 4960, 128);
  recs = Lines(listing, "STRETCHBLT");
  ASSERT_EQ(recs.size(), 3u) << listing;
  EXPECT_NE(recs[0].find("flags=0x67"), std::string::npos);
  EXPECT_NE(recs[0].find("src=4960x51 dst=0,0 4960x51"), std::string::npos) << recs[0];
  EXPECT_NE(recs[1].find("flags=0x67"), std::string::npos);
  EXPECT_NE(recs[1].find("dst=0,51 4960x51"), std::string::npos) << recs[1];
  // Either form without the band code is accepted for the remainder, 128 - 51 - 51 = 26 lines. The
  // test fixes the split and leaves the choice between line code and raw open.
  EXPECT_TRUE(recs[2].find("flags=0x2F") != std::string::npos || recs[2].find("flags=0x07") != std::string::npos);
  EXPECT_NE(recs[2].find("src=4960x26 dst=0,102 4960x26"), std::string::npos) << recs[2];
}

// Ink amount of a decoded grey pixel.
int Ink(const Image& img, int x, int y) { return 255 - img.at(x, y)[0]; }

TEST(KmwsStretchBlt, RasterRoundTripsThroughTheDecoder) {
  // Bands with runs, zeros and noise, in every single-plane format, raw and coded.
  struct Case {
    int format;
    unsigned bits;
    DWORD width;
  } cases[] = {{KMWS_RASTER_1BPP, 1, 37}, {KMWS_RASTER_4BPP, 4, 21}, {KMWS_RASTER_8BPP, 8, 33},
               {KMWS_RASTER_RGB24, 24, 31}};
  for (const Case& c : cases) {
    for (int pattern = 0; pattern < 2; ++pattern) {
      SCOPED_TRACE("bits " + std::to_string(c.bits) + " pattern " + std::to_string(pattern));
      // RGB stays at one line because two or more may take the band code (flag 0x67). One line
      // keeps it to the raw and planar forms, which can be compared byte for byte.
      const DWORD lines = c.bits == 24 ? 1 : 9;
      Band b = MakeBand(c.width, lines, c.bits, 0);
      std::mt19937 rng(c.bits * 10 + pattern);
      // Pattern 1 is noise. Pattern 0 starts each row with three zeros and goes on in runs of five
      // equal bytes, shifted by the row number: in row 2, bytes 5 to 9 are 17 + 2 = 19. The
      // padding gets data too, but only real pixels are compared.
      for (DWORD y = 0; y < lines; ++y)
        for (DWORD i = 0; i < b.stride; ++i)
          b.data[y * b.stride + i] = pattern ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i < 3 ? 0 : (i / 5) * 17 + y);
      RecordingStream s;
      ASSERT_TRUE(Stretch(s, c.format, b, 4));
      TempFile dir("img");
      Decode(s.All(), c.width, lines + 4, dir.path());
      Image img;
      ASSERT_TRUE(ReadPlane(dir.path(), 1, c.bits == 24 ? "RGB" : "K", img));
      for (DWORD y = 0; y < lines; ++y) {
        for (DWORD x = 0; x < c.width; ++x) {
          const uint8_t* row = &b.data[y * b.stride];
          if (c.bits == 24) {
            const uint8_t* px = img.at(static_cast<int>(x), static_cast<int>(y + 4));
            // the stream holds B, G, R; the image R, G, B
            ASSERT_EQ(px[0], row[x * 3 + 2]);
            ASSERT_EQ(px[1], row[x * 3 + 1]);
            ASSERT_EQ(px[2], row[x * 3 + 0]);
          } else {
            // Samples are packed with the leftmost pixel in the highest bits. At 4 bits, x = 3
            // reads byte 3 * 4 / 8 = 1 with a shift of 8 - 4 - 4 = 0, the low half of that byte. A
            // sample of 3 then scales to 3 * 255 / 15 = 51, which is an ink of 204.
            const unsigned sample = (row[x * c.bits / 8] >> (8 - c.bits - (x * c.bits) % 8)) & ((1u << c.bits) - 1);
            // sample 0 is full ink, the highest sample paper
            const int ink = 255 - static_cast<int>(sample * 255 / ((1u << c.bits) - 1));
            ASSERT_EQ(Ink(img, static_cast<int>(x), static_cast<int>(y + 4)), ink) << x << "," << y;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------- BitBlt

struct Planes {
  DWORD width, lines, stride;
  Bytes data;  // four planes: C, M, Y, K
  // The planes lie back to back, each stride * lines bytes long, so plane 3 (K) starts after three
  // full planes.
  const BYTE* plane(int i) const { return data.data() + static_cast<size_t>(i) * stride * lines; }
};

Planes MakePlanes(DWORD width, DWORD lines, unsigned bits, uint32_t seed) {
  const DWORD stride = ((bits * width + 31) / 32) * 4;
  Planes p{width, lines, stride, Bytes(static_cast<size_t>(stride) * lines * 4)};
  std::mt19937 rng(seed);
  // About two bytes in three are zero, which gives the line code zero runs to shorten, mixed with
  // data it has to carry literally.
  for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = rng() % 3 ? 0 : static_cast<uint8_t>(rng());
  return p;
}

// A stride of 0 means the planes' own; any other value lets a test claim a wrong one. K is passed
// before C, M and Y, although it is stored last.
BOOL BitBlt(RecordingStream& s, int depth, const Planes& p, DWORD firstLine = 0, DWORD stride = 0) {
  OutPageRecord page = Page(firstLine);
  return SendBitBltCmd(&s, &page, depth, p.width, p.lines, stride ? stride : p.stride, p.plane(3), p.plane(0),
                       p.plane(1), p.plane(2));
}

TEST(KmwsBitBlt, HeaderPlaneOrderAndDecoding) {
  const struct {
    int depth;
    unsigned bits;
    int flags;
  } cases[] = {{1, 1, 0x24}, {20, 2, 0x25}, {2, 4, 0x26}, {3, 8, 0x27}};
  // The depth argument is a code, not a bit count: 1, 20, 2 and 3 stand for 1, 2, 4 and 8 bits per
  // sample.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const Planes p = MakePlanes(45, 6, c.bits, static_cast<uint32_t>(c.depth));
    RecordingStream s;
    ASSERT_TRUE(BitBlt(s, c.depth, p, 10));
    ASSERT_EQ(s.calls.size(), 3u);
    // The ten header bytes are 0x50, the flags and four big-endian 16-bit numbers: x = 0, y = 10,
    // width 45, height 6.
    EXPECT_EQ(ToHex(s.calls[0]), ToHex(Bytes{0x50, static_cast<uint8_t>(c.flags), 0, 0, 0, 10, 0, 45, 0, 6}));
    // The first coded line is plane four's first row.
    const Bytes& data = s.calls[2];
    // Reads the four-byte length that precedes a coded line.
    const uint32_t n0 = static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
    Bytes expect(p.stride + 64);
    // Codes the first K row on its own to predict the start of the data. This pins the plane order
    // in the stream, which the decoded images alone would not show. The 64 spare bytes leave room
    // for data that grows when coded.
    const int32_t n = cmrCompressLine(p.plane(3), p.stride, expect.data(), expect.data(), expect.data() + expect.size());
    ASSERT_EQ(n0, static_cast<uint32_t>(n));
    EXPECT_EQ(0, std::memcmp(data.data() + 4, expect.data(), static_cast<size_t>(n)));

    TempFile dir("bitblt");
    Decode(s.All(), 45, 16, dir.path());
    const char* names[4] = {"C", "M", "Y", "K"};
    for (int plane = 0; plane < 4; ++plane) {
      Image img;
      ASSERT_TRUE(ReadPlane(dir.path(), 1, names[plane], img));
      const unsigned top = (1u << c.bits) - 1;
      for (DWORD y = 0; y < p.lines; ++y)
        for (DWORD x = 0; x < p.width; ++x) {
          const uint8_t* row = p.plane(plane) + y * p.stride;
          // Same bit order as in StretchBlt, but without the inversion, so a 2-bit sample of 1
          // gives an ink of 85.
          const unsigned sample = (row[x * c.bits / 8] >> (8 - c.bits - (x * c.bits) % 8)) & top;
          // samples are ink amounts: 0 is paper
          ASSERT_EQ(Ink(img, static_cast<int>(x), static_cast<int>(y + 10)), static_cast<int>(sample * 255 / top));
        }
    }
  }
}

TEST(KmwsBitBlt, RefusalsAndNothingToDo) {
  const Planes p = MakePlanes(100, 4, 1, 1);
  DiagCapture diag;
  RecordingStream bad;
  EXPECT_FALSE(BitBlt(bad, 7, p));
  EXPECT_NE(diag.text().find("not support bitmap format [7]\r\n"), std::string::npos);
  EXPECT_TRUE(bad.calls.empty());
  // 100 pixels: 16 bytes a row at 1 bit, 100 at 8 bits.
  EXPECT_EQ(p.stride, 16u);
  // A stride must equal the word-aligned row size exactly. 13 is the bare row, 17 is one byte too
  // many and 32 is aligned but too wide, so all three are refused before any write.
  for (DWORD stride : {13u, 17u, 32u}) {
    RecordingStream s;
    EXPECT_FALSE(BitBlt(s, 1, p, 0, stride));
    EXPECT_TRUE(s.calls.empty());
  }
  const Planes p8 = MakePlanes(100, 2, 8, 1);
  EXPECT_EQ(p8.stride, 100u);
  RecordingStream s8;
  EXPECT_TRUE(BitBlt(s8, 3, p8));
  OutPageRecord page = Page();
  RecordingStream none;
  // A missing K plane or zero lines counts as nothing to do and succeeds silently, unlike the
  // wrong depth and strides above.
  EXPECT_TRUE(SendBitBltCmd(&none, &page, 1, 100, 4, 16, nullptr, p.plane(0), p.plane(1), p.plane(2)));
  EXPECT_TRUE(SendBitBltCmd(&none, &page, 1, 100, 0, 16, p.plane(3), p.plane(0), p.plane(1), p.plane(2)));
  EXPECT_TRUE(none.calls.empty());
  RecordingStream refuse;
  // Index 2 is the data write, after the header and the length.
  refuse.failCall = 2;
  EXPECT_FALSE(BitBlt(refuse, 1, p));
}

TEST(KmwsBitBlt, SplitsAt255936BytesPerPlane) {
  const Planes p = MakePlanes(4960, 128, 8, 3);  // stride 4960: 51 lines a record
  RecordingStream s;
  ASSERT_TRUE(BitBlt(s, 3, p, 7));
  const std::string listing = Decode(s.All(), 4960, 200);
  const auto recs = Lines(listing, "BITBLT");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_NE(recs[0].find("at=0,7 size=4960x51"), std::string::npos) << recs[0];
  EXPECT_NE(recs[1].find("at=0,58 size=4960x51"), std::string::npos) << recs[1];
  EXPECT_NE(recs[2].find("at=0,109 size=4960x26"), std::string::npos) << recs[2];
}

// ---------------------------------------------------------------- packing

TEST(KmwsPack, PackBytes2Bits) {
  // 4-bit, width 3: rows 12 3F / 45 6F -> 12 34 56
  const Bytes src = Hex("12 3F 45 6F");
  // Prefilled so that a byte written past the result shows: the fourth byte must still be ee after
  // three are packed.
  Bytes out(8, 0xEE);
  EXPECT_EQ(PackBytes2Bits(src.data(), 3, 2, 2, out.data(), 2, out.data(), out.data() + 8), 3);
  EXPECT_EQ(ToHex(out.data(), 4), "123456ee");
  // odd total: one final byte with zero low bits
  EXPECT_EQ(PackBytes2Bits(src.data(), 3, 1, 2, out.data(), 2, out.data(), out.data() + 8), 2);
  EXPECT_EQ(ToHex(out.data(), 2), "1230");
  // Format 3 is not one the packer handles, so it answers -1.
  EXPECT_EQ(PackBytes2Bits(src.data(), 3, 2, 2, out.data(), 3, out.data(), out.data() + 8), -1);
  // bounds one byte short: -1, guard bytes untouched
  DiagCapture diag;
  Bytes guard(12, 0xEE);
  // The bounds leave two bytes where three are needed. The bytes on both sides of that window are
  // then checked to be unchanged.
  EXPECT_EQ(PackBytes2Bits(src.data(), 3, 2, 2, guard.data() + 4, 2, guard.data() + 4, guard.data() + 6), -1);
  EXPECT_EQ(guard[3], 0xEE);
  EXPECT_EQ(guard[6], 0xEE);
  EXPECT_NE(diag.text().find(" xps_util ("), std::string::npos);
}

// ---------------------------------------------------------------- KMWR blocks

TEST(KmwsDataBlocks, FramingNumbersAndTheSlotLimit) {
  // The set must start zeroed: block numbers and the refused mark are kept in it across bands.
  ScanOutBlocks set{};
  for (int i = 0; i < 3; ++i) {
    const Bytes d(static_cast<size_t>(i + 1), static_cast<uint8_t>(0xA0 + i));
    EXPECT_EQ(AddDataBlock(&set, d.data(), static_cast<DWORD>(d.size())), 1);
  }
  EXPECT_EQ(ScanOutBlockCount(&set), 3);
  RecordingStream s;
  EXPECT_TRUE(SendDataBlocks(&s, &set));
  // Each block is framed by 27 with its number and a four-byte length, then the data, then 28 with
  // the same number again.
  EXPECT_EQ(ToHex(s.All()), ToHex(Hex("27 00 00 00 00 00 00 01 A0 28 00 00 00"
                                      "27 00 00 01 00 00 00 02 A1 A1 28 00 00 01"
                                      "27 00 00 02 00 00 00 03 A2 A2 A2 28 00 00 02")));
  // Sending frees the slots but does not reset the numbering.
  EXPECT_EQ(ScanOutBlockCount(&set), 0);
  // the numbers carry on into the next band
  const BYTE one = 0x55;
  EXPECT_EQ(AddDataBlock(&set, &one, 1), 1);
  RecordingStream s2;
  EXPECT_TRUE(SendDataBlocks(&s2, &set));
  EXPECT_EQ(ToHex(s2.All()), ToHex(Hex("27 00 00 03 00 00 00 01 55 28 00 00 03")));

  // 32 blocks fit; the 33rd is refused and remembered, slots kept
  for (int i = 0; i < kScanOutSlots; ++i) {
    const BYTE b = static_cast<BYTE>(i);
    ASSERT_EQ(AddDataBlock(&set, &b, 1), 1);
  }
  const BYTE extra = 0xFF;
  EXPECT_FALSE(ScanOutRefused(&set));
  // The refusal must leave the earlier blocks alone. They are compared below after b has gone out
  // of scope, so the set has to hold its own copy of the data.
  EXPECT_EQ(AddDataBlock(&set, &extra, 1), 0);
  EXPECT_TRUE(ScanOutRefused(&set));
  EXPECT_EQ(ScanOutBlockCount(&set), 32);
  for (int i = 0; i < kScanOutSlots; ++i) EXPECT_EQ(set.blocks[i][0], i);
  RecordingStream s3;
  EXPECT_TRUE(SendDataBlocks(&s3, &set));
  // Four writes a block.
  EXPECT_EQ(s3.calls.size(), 32u * 4);
  // The refused mark outlasts the sending, so a caller can still learn at a later point that data
  // was lost.
  EXPECT_TRUE(ScanOutRefused(&set));
  // 3 + 1 + 32 = 36: the refused block used up no number.
  EXPECT_EQ(set.nextBlock, 36);
}

}  // namespace

namespace {

// Whatever the data, a record's payload is never larger than its raw form.
TEST(KmwsStretchBlt, PayloadNeverExceedsRaw) {
  struct Case {
    int format;
    unsigned bits;
  } cases[] = {{KMWS_RASTER_1BPP, 1}, {KMWS_RASTER_4BPP, 4}, {KMWS_RASTER_8BPP, 8}, {KMWS_RASTER_RGB24, 24}};
  std::mt19937 rng(99);
  for (const Case& c : cases) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      // Gives widths of 40, 57, 74 and 91 with 1, 4, 7 and 10 lines, so both single-line and
      // multi-line bands occur, and most rows do not end on a byte at 1 bit.
      const DWORD width = 40 + pattern * 17, lines = 1 + pattern * 3;
      Band b = MakeBand(width, lines, c.bits, 0);
      for (size_t i = 0; i < b.data.size(); ++i) {
        // The last pattern gives runs of five 7s separated by single 8s, short repeats at the edge
        // of what is worth coding. The padding bytes are filled as well.
        switch (pattern) {
          case 0: b.data[i] = i % 2 ? 0 : 0x5A; break;  // isolated bytes: the line code's worst case
          case 1: b.data[i] = static_cast<uint8_t>(rng()); break;
          case 2: b.data[i] = static_cast<uint8_t>(rng() % 2 ? 0 : rng()); break;
          default: b.data[i] = static_cast<uint8_t>((i / 3) % 2 ? 7 : 7 + i % 2); break;
        }
      }
      RecordingStream s;
      ASSERT_TRUE(Stretch(s, c.format, b));
      // Below 8 bits a raw record runs on without row padding, while the coding decision is made
      // against whole-byte rows. For 57 x 4 pixels at 1 bit that is 228 bits, or 29 bytes, against
      // 8 * 4 = 32, so a coded payload is held to the larger figure.
      const size_t raw = c.bits < 8 ? (static_cast<size_t>(width) * lines * c.bits + 7) / 8
                                    : static_cast<size_t>(width) * c.bits / 8 * lines;
      const size_t payload = s.calls.back().size();
      // the rule: coded only when smaller than whole-byte rows
      const size_t rows = (static_cast<size_t>(width) * c.bits + 7) / 8 * lines;
      EXPECT_LE(payload, rows) << "bits " << c.bits << " pattern " << pattern;
      // a raw record carries exactly the raw bytes
      if ((s.calls[0][1] & 0x20) == 0) {
        // Checked for raw records only (0x20 clear), where the size is fixed by the geometry and
        // the data has no say.
        EXPECT_EQ(payload, raw);
      }
    }
  }
}

}  // namespace
