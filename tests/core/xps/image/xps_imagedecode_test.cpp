// The image decoders on a bare decoded-image record over the part double:
// rows against independent decoders (ImageMagick, djpeg, JxrDecApp) for the
// generated fixtures, the table of special cases, and robustness (cut and
// bit-flipped parts, failed allocations) with nothing left in the memory
// context.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/xps/xps_image_calllog.h"
#include "tests/core/xps/xps_image_support.h"
#include "tests/needs.h"

namespace {

const std::string kDir = XPS_IMAGE_FIXTURE_DIR;

std::string Missing() {
  std::ifstream f(kDir + "/missing.txt");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return all;
}

// Skips unless the fixture exists (its tools were there when it was made).
#define NEED_FIXTURE(name)                                                                   \
  KESH_NEED_TOOL(kesh_test::PathExists(kDir + "/" + (name)),                                 \
                 std::string("image fixture ") + (name) + " (its maker is missing: " + Missing() + ")")

std::vector<uint8_t> Fixture(const std::string& name) { return XPSTestReadFile(kDir + "/" + name); }
std::string FixtureText(const std::string& name) {
  std::vector<uint8_t> b = Fixture(name);
  return std::string(b.begin(), b.end());
}

struct Case {
  std::string decoder, file;
  uint32_t width, height;
  uint16_t components;
  int alpha;
  std::string ref, aref;
};

std::vector<Case> Manifest() {
  std::vector<Case> cases;
  std::ifstream f(kDir + "/manifest.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    Case c;
    if (in >> c.decoder >> c.file >> c.width >> c.height >> c.components >> c.alpha >> c.ref >> c.aref)
      cases.push_back(c);
  }
  return cases;
}

XPSImageDecodeFn DecoderNamed(const std::string& name) {
  static const std::map<std::string, XPSImageDecodeFn> decoders = {
      {"tiff", XPSImageTiffDecode}, {"png", XPSImagePngDecode}, {"jpeg", XPSImageJpegDecode},
      {"wmp", XPSImageWmpDecode}};
  auto it = decoders.find(name);
  return it == decoders.end() ? nullptr : it->second;
}

// Where two row images first differ, for the failure message.
std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got.size() != want.size())
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(uint8_t(got[i])) + " vs " +
             std::to_string(uint8_t(want[i]));
  return "equal";
}

void CheckCase(const Case& c, const XPSDecodeOptions& options) {
  SCOPED_TRACE(c.file);
  XPSImageDecodeFn decoder = DecoderNamed(c.decoder);
  ASSERT_NE(decoder, nullptr);
  XPSDecodedResult r = XPSTestDecode(decoder, Fixture(c.file), options);
  ASSERT_EQ(r.setup, 0) << ::testing::PrintToString(r.messages);
  EXPECT_EQ(r.width, c.width);
  EXPECT_EQ(r.height, c.height);
  EXPECT_EQ(r.components, c.components);
  EXPECT_EQ(r.hasAlpha, c.alpha);
  EXPECT_EQ(r.rowsRead, c.height);
  EXPECT_EQ(r.rowResult, XPS_END_OF_DATA);
  const std::string want = FixtureText(c.ref);
  EXPECT_TRUE(r.pixels == want) << FirstDifference(r.pixels, want);
  if (c.aref != "-") {
    const std::string wantAlpha = FixtureText(c.aref);
    EXPECT_TRUE(r.alpha == wantAlpha) << FirstDifference(r.alpha, wantAlpha);
  }
  EXPECT_EQ(r.blocksAfter, 0u);
}

TEST(XPSImageDecoders, RowsEqualTheIndependentDecoders) {
  NEED_FIXTURE("manifest.txt");
  std::vector<Case> cases = Manifest();
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) CheckCase(c, {});
}

TEST(XPSImageDecoders, RowsDoNotDependOnTheStreamChunks) {
  NEED_FIXTURE("manifest.txt");
  for (const Case& c : Manifest()) {
    XPSDecodeOptions options;
    options.stream.chunkSize = 7;
    options.stream.firstChunkSize = 3;
    CheckCase(c, options);
  }
}

TEST(XPSImageDecoders, StreamReaderTakesWhatItCopiesAndRewinds) {
  XPSImageTestJob job;
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  XPSHostStreamOptions options;
  options.chunkSize = 30;
  XPSPart* part = XPSImageTestPartCreate(&job.ctx, "a", bytes, options);
  XPSInputStream* s = nullptr;
  ASSERT_EQ(XPSPartOpenStream(part, &s), 0);
  uint8_t out[100] = {};
  EXPECT_EQ(XPSImageStreamRead(s, out, 45), 45u);
  EXPECT_EQ(out[44], 44);
  EXPECT_EQ(XPSImageStreamRead(s, out, 10), 10u);
  EXPECT_EQ(out[0], 45);  // right after the bytes taken, though the request gave up to 60
  EXPECT_EQ(XPSImageStreamRead(s, out, 100), 45u);
  EXPECT_EQ(out[44], 99);
  EXPECT_EQ(XPSImageStreamRead(s, out, 10), 0u);
  XPSRelease(s);
  XPSRelease(part);

  uint16_t samples[3] = {0x1234, 0xFF00, 0x00FF};
  uint8_t narrow[3];
  XPSSamples16To8(samples, narrow, 3);
  EXPECT_EQ(narrow[0], 0x12);
  EXPECT_EQ(narrow[1], 0xFF);
  EXPECT_EQ(narrow[2], 0x00);
}

TEST(XPSImageDecoders, CallLogRecordsEachEntryAndItsAnswer) {
  XPSImageDecoderCalls().clear();
  const std::vector<uint8_t> notAnImage = {'x', 'y', 'z', 'w', 0, 0, 0, 0};
  XPSDecodeOptions o;
  o.name = "a.bin";
  for (XPSImageDecodeFn decoder : {XPSImageWmpDecode, XPSImageJpegDecode, XPSImagePngDecode, XPSImageTiffDecode})
    XPSTestDecode(decoder, notAnImage, o);
  EXPECT_EQ(XPSImageDecoderCallNames(), "wmp jpeg png tiff");
  ASSERT_EQ(XPSImageDecoderCalls().size(), 4u);
  for (const XPSImageDecoderCall& c : XPSImageDecoderCalls()) {
    EXPECT_EQ(c.result, XPS_SPECIAL) << c.decoder;
    EXPECT_EQ(c.image, "a.bin");
  }
}

// ---------------------------------------------------------------- TIFF cases

TEST(XPSImageTiff, CasesOfTheFormat) {
  NEED_FIXTURE("t_gray2_row.tif");
  {  // 2-bit grey 0b00011011
    XPSDecodedResult r = XPSTestDecode(XPSImageTiffDecode, Fixture("t_gray2_row.tif"));
    ASSERT_EQ(r.setup, 0);
    EXPECT_EQ(r.pixels, std::string("\x00\x55\xAA\xFF", 4));
  }
  {  // 8-bit and 16-bit colour maps give the same colours
    XPSDecodedResult a = XPSTestDecode(XPSImageTiffDecode, Fixture("t_map8.tif"));
    XPSDecodedResult b = XPSTestDecode(XPSImageTiffDecode, Fixture("t_map16.tif"));
    ASSERT_EQ(a.setup, 0);
    ASSERT_EQ(b.setup, 0);
    EXPECT_EQ(a.components, 3);
    EXPECT_EQ(a.pixels, FixtureText("t_map.ref"));
    EXPECT_EQ(b.pixels, a.pixels);
  }
  {  // four samples with one unassociated alpha: RGB plus alpha; 150 dpi
    XPSDecodedResult r = XPSTestDecode(XPSImageTiffDecode, Fixture("t_rgba_unassoc.tif"));
    ASSERT_EQ(r.setup, 0);
    EXPECT_EQ(r.components, 3);
    EXPECT_EQ(r.hasAlpha, 1);
    EXPECT_EQ(r.pixels, FixtureText("t_rgba_unassoc.ref"));
    EXPECT_EQ(r.alpha, FixtureText("t_rgba_unassoc.aref"));
    EXPECT_EQ(r.xResolution, 150);
  }
  {  // 118 dots per centimetre is 300 dpi
    XPSDecodedResult r = XPSTestDecode(XPSImageTiffDecode, Fixture("t_cm_res.tif"));
    ASSERT_EQ(r.setup, 0);
    EXPECT_EQ(r.xResolution, 300);
    EXPECT_EQ(r.yResolution, 300);
  }
  {  // BlackIsZero 1-bit: modified Huffman rows as they come, Group 4 rows inverted
    XPSDecodedResult rle = XPSTestDecode(XPSImageTiffDecode, Fixture("t_bw_rle.tif"));
    ASSERT_EQ(rle.setup, 0) << ::testing::PrintToString(rle.messages);
    EXPECT_EQ(rle.bits, 1);
    // white 3, black 5 as the fax decoder writes it (black = 1)
    EXPECT_EQ(rle.pixels, std::string("\x1F", 1));
    if (kesh_test::PathExists(kDir + "/t_bw_rle_g4.tif")) {
      XPSDecodedResult g4 = XPSTestDecode(XPSImageTiffDecode, Fixture("t_bw_rle_g4.tif"));
      ASSERT_EQ(g4.setup, 0);
      EXPECT_EQ(g4.pixels, std::string("\xE0", 1));
    }
  }
}

TEST(XPSImageTiff, RefusalsAndFailures) {
  NEED_FIXTURE("t_bad_magic.tif");
  {  // not TIFF: 1, the stream is back at the start for the next decoder
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0};
    XPSDecodedResult r = XPSTestDecode(XPSImageTiffDecode, png);
    EXPECT_EQ(r.setup, XPS_SPECIAL);
    EXPECT_TRUE(r.streamAtStart);
    EXPECT_EQ(r.blocksAfter, 0u);
  }
  {  // "II" with a wrong magic number: libtiff's error, 38
    XPSDecodedResult r = XPSTestDecode(XPSImageTiffDecode, Fixture("t_bad_magic.tif"));
    EXPECT_EQ(r.setup, XPS_E_TIFF);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_NE(r.messages[0].find("Error - "), std::string::npos) << r.messages[0];
    EXPECT_EQ(r.blocksAfter, 0u);
  }
  {  // unknown part size: 31
    XPSDecodeOptions o;
    o.declaredSize = 0;
    EXPECT_EQ(XPSTestDecode(XPSImageTiffDecode, Fixture("t_gray2_row.tif"), o).setup, XPS_E_UNDEFINED);
  }
  {  // a part shorter than it says: 22
    XPSDecodeOptions o;
    o.declaredSize = static_cast<int64_t>(Fixture("t_gray2_row.tif").size()) + 10;
    EXPECT_EQ(XPSTestDecode(XPSImageTiffDecode, Fixture("t_gray2_row.tif"), o).setup, XPS_E_MEMORY);
  }
  {  // a row of 3 x 2^31 bytes is refused, not wrapped
    XPSDecodedResult r = XPSTestDecode(XPSImageTiffDecode, Fixture("t_huge_row.tif"));
    EXPECT_EQ(r.setup, XPS_E_MEMORY) << ::testing::PrintToString(r.messages);
    EXPECT_EQ(r.blocksAfter, 0u);
  }
  {  // packed 1-bit rows with three components would overrun the row: 20
    XPSDecodedResult r = XPSTestDecode(XPSImageTiffDecode, Fixture("t_1bit_rgb.tif"));
    EXPECT_EQ(r.setup, XPS_E_DATA_TYPE);
    EXPECT_EQ(r.blocksAfter, 0u);
  }
}

std::string Joined(const std::vector<std::string>& messages) {
  std::string all;
  for (const std::string& m : messages) all += m + "\n";
  return all;
}

// A little-endian classic TIFF with one value of its first directory, or
// its link to the next directory, set to `value`.
std::vector<uint8_t> PatchedTiff(std::vector<uint8_t> tif, int tag, uint32_t value) {
  auto u16 = [&](size_t at) { return uint32_t(tif[at] | tif[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) tif[at + i] = uint8_t(v >> (8 * i));
  };
  const uint32_t ifd = u32(4);
  const uint32_t count = u16(ifd);
  if (tag < 0) {
    put32(ifd + 2 + 12 * count, value);
    return tif;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (int(u16(entry)) != tag) continue;
    if (u16(entry + 2) == 3) {
      tif[entry + 8] = uint8_t(value);
      tif[entry + 9] = uint8_t(value >> 8);
    } else {
      put32(entry + 8, value);
    }
  }
  return tif;
}

// Damaged TIFFs are refused with the part's name as the other image errors
// are, never drawn: a depth no row can be made of, a directory that links
// back to itself, a strip that claims more bytes than the part holds (2 GB)
// or that the part was cut short of.
TEST(XPSImageTiff, DamagedFilesAreRefusedByName) {
  NEED_FIXTURE("t_gray2_row.tif");
  const std::vector<uint8_t> tif = Fixture("t_gray2_row.tif");
  ASSERT_EQ(tif[0], 'I');
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const std::string kPrefix = "(38:Not a valid TIFF image): TIFF image \"image.bin\"";
  std::vector<uint8_t> cut(tif.begin(), tif.end() - 1);
  const Case cases[] = {
      {"BitsPerSample 0", PatchedTiff(tif, 258, 0), kPrefix + ": Error - "},
      {"BitsPerSample 255", PatchedTiff(tif, 258, 255), kPrefix + " has 255 bits per sample, not 1, 2, 4, 8 or 16"},
      {"a directory linking to itself", PatchedTiff(tif, -1, 8),
       kPrefix + " is damaged: its directories link back in a loop"},
      {"a 2 GB strip", PatchedTiff(tif, 279, 0x80000000u),
       kPrefix + " is damaged or truncated: its strip 0 (2147483648 bytes at 134) runs past its 135 bytes"},
      {"cut short", cut, kPrefix + " is damaged or truncated: its strip 0 (1 bytes at 134) runs past its 134 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XPSDecodedResult r = XPSTestDecode(XPSImageTiffDecode, c.bytes);
    EXPECT_EQ(r.setup, XPS_E_TIFF) << Joined(r.messages);
    EXPECT_EQ(r.rowsRead, 0u);
    EXPECT_EQ(r.blocksAfter, 0u);
    bool found = false;
    for (const std::string& m : r.messages) found = found || m.rfind(c.message, 0) == 0;
    EXPECT_TRUE(found) << Joined(r.messages);
  }
  // Unpatched, the file reads.
  XPSDecodedResult whole = XPSTestDecode(XPSImageTiffDecode, tif);
  EXPECT_EQ(whole.setup, 0) << Joined(whole.messages);
  EXPECT_EQ(whole.rowResult, XPS_END_OF_DATA);
}

TEST(XPSImageTiff, EmbeddedProfileIsCopied) {
  NEED_FIXTURE("t_icc.tif");
  XPSDecodedResult r = XPSTestDecode(XPSImageTiffDecode, Fixture("t_icc.tif"));
  ASSERT_EQ(r.setup, 0);
  EXPECT_EQ(r.profile, FixtureText("t_icc.icc"));
  EXPECT_EQ(r.xResolution, 300);
}

// ---------------------------------------------------------------- PNG cases

TEST(XPSImagePng, CasesOfTheFormat) {
  NEED_FIXTURE("p_gray2_row.png");
  {  // 2-bit grey is delivered as 8-bit grey
    XPSDecodedResult r = XPSTestDecode(XPSImagePngDecode, Fixture("p_gray2_row.png"));
    ASSERT_EQ(r.setup, 0);
    EXPECT_EQ(r.bits, 8);
    EXPECT_EQ(r.pixels, std::string("\x00\x55\xAA\xFF", 4));
  }
  {  // wrong CRCs everywhere: the data is used
    XPSDecodedResult r = XPSTestDecode(XPSImagePngDecode, Fixture("p_bad_crc.png"));
    ASSERT_EQ(r.setup, 0) << ::testing::PrintToString(r.messages);
    EXPECT_EQ(r.rowResult, XPS_END_OF_DATA);
    EXPECT_EQ(r.pixels, FixtureText("p_bad_crc.ref"));
  }
  {  // an unknown colour type: 21, nothing left behind
    XPSDecodedResult r = XPSTestDecode(XPSImagePngDecode, Fixture("p_bad_type.png"));
    EXPECT_NE(r.setup, 0);
    EXPECT_EQ(r.blocksAfter, 0u);
  }
  {  // not PNG: 1 and the stream untouched; an empty part: 37
    XPSDecodedResult r = XPSTestDecode(XPSImagePngDecode, Fixture("t_gray2_row.tif"));
    EXPECT_EQ(r.setup, XPS_SPECIAL);
    EXPECT_TRUE(r.streamAtStart);
    EXPECT_EQ(XPSTestDecode(XPSImagePngDecode, {}).setup, XPS_E_PNG);
  }
  {  // cut inside the image data: the library's error, reported, 37 from the row
    std::vector<uint8_t> bytes = Fixture("p_rgb8.png");
    bytes.resize(bytes.size() / 2);
    XPSDecodedResult r = XPSTestDecode(XPSImagePngDecode, bytes);
    ASSERT_EQ(r.setup, 0);
    EXPECT_EQ(r.rowResult, XPS_E_PNG);
    EXPECT_NE(::testing::PrintToString(r.messages).find("libpng longjmp()"), std::string::npos);
    EXPECT_EQ(r.blocksAfter, 0u);
  }
}

// ---------------------------------------------------------------- JPEG cases

TEST(XPSImageJpeg, NotJpegEmptyAndCutParts) {
  NEED_FIXTURE("j_truncated.jpg");
  {  // not JPEG: one message-53 report with code 1; the stream is back at the start
    XPSDecodedResult r = XPSTestDecode(XPSImageJpegDecode, Fixture("p_rgb8.png"));
    EXPECT_EQ(r.setup, XPS_SPECIAL);
    ASSERT_EQ(r.messages.size(), 1u) << Joined(r.messages);
    EXPECT_EQ(r.messages[0].rfind("(1:", 0), 0u) << r.messages[0];
    EXPECT_NE(r.messages[0].find("JPEG error: Not a JPEG file: starts with 0x89 0x50 in \"image.bin\""),
              std::string::npos)
        << r.messages[0];
    EXPECT_TRUE(r.streamAtStart);
    EXPECT_EQ(r.blocksAfter, 0u);
  }
  {  // an empty part: 35
    XPSDecodedResult r = XPSTestDecode(XPSImageJpegDecode, {});
    EXPECT_EQ(r.setup, XPS_E_JPEG);
    EXPECT_EQ(r.blocksAfter, 0u);
  }
  {  // cut off: refused with the part's name once the decoder wants the
     // missing data, never drawn on with flat rows and no word
    XPSDecodedResult r = XPSTestDecode(XPSImageJpegDecode, Fixture("j_truncated.jpg"));
    ASSERT_EQ(r.setup, 0) << Joined(r.messages);
    EXPECT_EQ(r.rowResult, XPS_E_JPEG);
    EXPECT_LT(r.rowsRead, 31u);
    ASSERT_EQ(r.messages.size(), 1u) << Joined(r.messages);
    EXPECT_EQ(r.messages[0],
              "(35:Not a valid JPEG image): JPEG image \"image.bin\" is truncated: its data ends before the last of "
              "its 31 rows");
    EXPECT_EQ(r.blocksAfter, 0u);
  }
  {  // whole, the same image reads to its end without a word
    std::vector<uint8_t> whole = Fixture("j_rgb.jpg");
    if (!whole.empty()) {
      XPSDecodedResult r = XPSTestDecode(XPSImageJpegDecode, whole);
      EXPECT_EQ(r.rowResult, XPS_END_OF_DATA);
      EXPECT_TRUE(r.messages.empty()) << Joined(r.messages);
    }
  }
}

TEST(XPSImageJpeg, IccProfileFromApp2Markers) {
  NEED_FIXTURE("j_icc3.jpg");
  XPSDecodedResult r = XPSTestDecode(XPSImageJpegDecode, Fixture("j_icc3.jpg"));
  ASSERT_EQ(r.setup, 0);
  EXPECT_TRUE(r.profile == FixtureText("j_icc.icc")) << r.profile.size();
  XPSDecodedResult missing = XPSTestDecode(XPSImageJpegDecode, Fixture("j_icc_missing.jpg"));
  ASSERT_EQ(missing.setup, 0);
  EXPECT_TRUE(missing.profile.empty());
}

TEST(XPSImageJpeg, ResolutionFromExifAndJfif) {
  NEED_FIXTURE("j_exif_300in.jpg");
  XPSDecodedResult in = XPSTestDecode(XPSImageJpegDecode, Fixture("j_exif_300in.jpg"));
  ASSERT_EQ(in.setup, 0) << Joined(in.messages);
  EXPECT_EQ(in.xResolution, 300);
  EXPECT_EQ(in.yResolution, 300);
  XPSDecodedResult cm = XPSTestDecode(XPSImageJpegDecode, Fixture("j_exif_118cm.jpg"));
  ASSERT_EQ(cm.setup, 0);
  EXPECT_EQ(cm.xResolution, 300);
  XPSDecodedResult unit1 = XPSTestDecode(XPSImageJpegDecode, Fixture("j_exif_unit1.jpg"));
  EXPECT_EQ(unit1.setup, XPS_E_JPEG);
  EXPECT_NE(Joined(unit1.messages).find("Corrupt APP1 header"), std::string::npos) << Joined(unit1.messages);
  EXPECT_EQ(unit1.blocksAfter, 0u);
  XPSDecodedResult jfif = XPSTestDecode(XPSImageJpegDecode, Fixture("j_jfif_unit3.jpg"));
  EXPECT_EQ(jfif.setup, XPS_E_DATA_VALUE);
  ASSERT_EQ(jfif.messages.size(), 1u);
  EXPECT_NE(jfif.messages[0].find("Invalid resolution value(s) in \"image.bin\""), std::string::npos);
  EXPECT_EQ(jfif.blocksAfter, 0u);
}

TEST(XPSImageJpeg, ExifWalkIsBoundedAndUnknownApp1IsIgnored) {
  NEED_FIXTURE("j_exif_wrap.jpg");
  // size x count computed in 64 bits: the value is outside the block
  XPSDecodedResult wrap = XPSTestDecode(XPSImageJpegDecode, Fixture("j_exif_wrap.jpg"));
  EXPECT_EQ(wrap.setup, XPS_E_JPEG);
  EXPECT_NE(Joined(wrap.messages).find("Corrupt APP1 header"), std::string::npos);
  // a directory chain and a sub-directory leading back end the walk
  XPSDecodedResult loop = XPSTestDecode(XPSImageJpegDecode, Fixture("j_exif_loop.jpg"));
  EXPECT_EQ(loop.setup, 0) << Joined(loop.messages);
  // an APP1 marker that is not Exif is a warning only: no report
  XPSDecodedResult xmp = XPSTestDecode(XPSImageJpegDecode, Fixture("j_xmp.jpg"));
  EXPECT_EQ(xmp.setup, 0);
  EXPECT_TRUE(xmp.messages.empty()) << Joined(xmp.messages);
}

TEST(XPSImageJpeg, AdobeCmykIsInvertedPlainCmykIsNot) {
  NEED_FIXTURE("j_cmyk_plain.jpg");
  XPSDecodedResult adobe = XPSTestDecode(XPSImageJpegDecode, Fixture("j_cmyk_adobe0.jpg"));
  XPSDecodedResult plain = XPSTestDecode(XPSImageJpegDecode, Fixture("j_cmyk_plain.jpg"));
  ASSERT_EQ(adobe.setup, 0);
  ASSERT_EQ(plain.setup, 0);
  ASSERT_EQ(adobe.pixels.size(), plain.pixels.size());
  // Same coded samples: one is delivered as the other's complement.
  for (size_t i = 0; i < adobe.pixels.size(); ++i)
    ASSERT_EQ(uint8_t(adobe.pixels[i]), 255 - uint8_t(plain.pixels[i])) << i;
}

TEST(XPSImageJpeg, HugeProgressiveImageIsRefusedBeforeItsCoefficientsAreHeld) {
  NEED_FIXTURE("j_prog_huge.jpg");
  XPSDecodedResult r = XPSTestDecode(XPSImageJpegDecode, Fixture("j_prog_huge.jpg"));
  EXPECT_EQ(r.setup, XPS_E_JPEG);
  EXPECT_NE(Joined(r.messages).find("JPEG error: Backing store not supported in \"image.bin\""), std::string::npos)
      << Joined(r.messages);
  EXPECT_EQ(r.blocksAfter, 0u);
}

TEST(XPSImageJpeg, ClippedOutImageIsDrainedBeforeFinishing) {
  NEED_FIXTURE("j_rgb.jpg");
  XPSDecodeOptions o;
  o.maxRows = 0;
  o.clippedOut = XPS_CLIPPED_OUT;
  XPSDecodedResult r = XPSTestDecode(XPSImageJpegDecode, Fixture("j_rgb.jpg"), o);
  ASSERT_EQ(r.setup, 0);
  EXPECT_EQ(r.blocksAfter, 0u);
  o.clippedOut = 0;
  o.maxRows = 5;
  r = XPSTestDecode(XPSImageJpegDecode, Fixture("j_rgb.jpg"), o);
  EXPECT_EQ(r.rowsRead, 5u);
  EXPECT_EQ(r.blocksAfter, 0u);
}

// ---------------------------------------------------------------- HD Photo cases

TEST(XPSImageWmp, FormatCheckUnknownSizeAndEarlyStop) {
  NEED_FIXTURE("w_9.wdp");
  // "II*" is TIFF, not HD Photo; "II\xBC" is HD Photo, not TIFF.
  EXPECT_EQ(XPSTestDecode(XPSImageWmpDecode, Fixture("t_gray2_row.tif")).setup, XPS_SPECIAL);
  XPSDecodedResult tiff = XPSTestDecode(XPSImageTiffDecode, Fixture("w_9.wdp"));
  EXPECT_EQ(tiff.setup, XPS_E_TIFF);
  EXPECT_EQ(tiff.blocksAfter, 0u);
  XPSDecodedResult known = XPSTestDecode(XPSImageWmpDecode, Fixture("w_9.wdp"));
  ASSERT_EQ(known.setup, 0);
  EXPECT_EQ(known.components, 3);
  EXPECT_EQ(known.scRGB, 0);
  // A part of unknown size is counted, opened again and read whole.
  XPSDecodeOptions unknown;
  unknown.declaredSize = 0;
  unknown.stream.chunkSize = 333;
  XPSDecodedResult counted = XPSTestDecode(XPSImageWmpDecode, Fixture("w_9.wdp"), unknown);
  ASSERT_EQ(counted.setup, 0) << Joined(counted.messages);
  EXPECT_TRUE(counted.pixels == known.pixels);
  // An empty part of unknown size: 24 (it is not even HD Photo: 1).
  EXPECT_EQ(XPSTestDecode(XPSImageWmpDecode, {}, unknown).setup, XPS_SPECIAL);
  // Stopping after a few rows ends the library's decoding as well.
  XPSDecodeOptions early;
  early.maxRows = 3;
  for (const char* name : {"w_9.wdp", "w_22.wdp"}) {
    if (!kesh_test::PathExists(kDir + "/" + name)) continue;
    XPSDecodedResult r = XPSTestDecode(XPSImageWmpDecode, Fixture(name), early);
    EXPECT_EQ(r.rowsRead, 3u);
    EXPECT_EQ(r.blocksAfter, 0u);
  }
  // Float and fixed-point samples are flagged scRGB.
  if (kesh_test::PathExists(kDir + "/w_12.wdp")) {
    XPSDecodedResult half = XPSTestDecode(XPSImageWmpDecode, Fixture("w_12.wdp"));
    ASSERT_EQ(half.setup, 0);
    EXPECT_EQ(half.scRGB, 1);
  }
}

// A part that does not fit in memory is read through a 1,003,520-byte window,
// re-read from the part whenever jxrlib wants bytes outside it: the rows are
// still JxrDecApp's. The heap is capped at the part's size, so the whole part
// never fits but the window does.
TEST(XPSImageWmp, PartTooLargeForMemoryIsReadThroughTheWindow) {
  NEED_FIXTURE("w_big.wdp");
  const std::vector<uint8_t> bytes = Fixture("w_big.wdp");
  ASSERT_GT(bytes.size(), 1003520u + 65536u);
  const std::string want = FixtureText("w_big.wdp.ref");
  XPSDecodeOptions whole;
  const XPSDecodedResult full = XPSTestDecode(XPSImageWmpDecode, bytes, whole);
  ASSERT_EQ(full.setup, 0);
  EXPECT_TRUE(full.pixels == want) << FirstDifference(full.pixels, want);
  EXPECT_EQ(full.partOpens, 2);  // the format check's and the decoder's
  for (int64_t declared : {int64_t(-1), int64_t(0)}) {
    SCOPED_TRACE(declared);
    XPSDecodeOptions o;
    o.heapMaximum = bytes.size();
    o.declaredSize = declared;
    o.stream.chunkSize = 65000;
    const XPSDecodedResult r = XPSTestDecode(XPSImageWmpDecode, bytes, o);
    ASSERT_EQ(r.setup, 0) << Joined(r.messages);
    EXPECT_EQ(r.rowsRead, r.height);
    EXPECT_TRUE(r.pixels == want) << FirstDifference(r.pixels, want);
    EXPECT_EQ(std::count_if(r.messages.begin(), r.messages.end(),
                            [](const std::string& m) {
                              return m.find("HDPhoto reduced input buffer processing...\n") != std::string::npos;
                            }),
              1)
        << Joined(r.messages);
    EXPECT_GT(r.partOpens, full.partOpens);  // the window was refilled from the part
    EXPECT_EQ(r.blocksAfter, 0u);
  }
  // Without room even for the window the decoder gives up cleanly.
  XPSDecodeOptions tight;
  tight.heapMaximum = 900000;
  const XPSDecodedResult none = XPSTestDecode(XPSImageWmpDecode, bytes, tight);
  EXPECT_EQ(none.setup, XPS_E_MEMORY);
  EXPECT_EQ(none.blocksAfter, 0u);
}

// ---------------------------------------------------------------- robustness

// Every fixture cut at 16 lengths and with bits flipped ends with a result
// code, and nothing stays in the memory context.
TEST(XPSImageDecoders, CutAndFlippedPartsEndWithAResult) {
  NEED_FIXTURE("manifest.txt");
  std::vector<std::string> files;
  for (const Case& c : Manifest()) files.push_back(c.decoder + " " + c.file);
  for (const std::string& entry : files) {
    const std::string decoderName = entry.substr(0, entry.find(' '));
    const std::string file = entry.substr(entry.find(' ') + 1);
    SCOPED_TRACE(file);
    XPSImageDecodeFn decoder = DecoderNamed(decoderName);
    const std::vector<uint8_t> bytes = Fixture(file);
    for (int k = 0; k < 16; ++k) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(bytes.size() * k / 16));
      XPSDecodedResult r = XPSTestDecode(decoder, cut);
      EXPECT_EQ(r.blocksAfter, 0u) << "cut " << k;
      EXPECT_TRUE(r.setup != 0 || r.rowResult >= 2) << "cut " << k;
    }
    // jxrlib itself reads out of bounds on corrupted coefficient data (for
    // w_3.wdp at flip 9 it faults in DecodeSignificantRun): flipped HD Photo
    // parts are left out until the library is mended.
    if (decoderName == "wmp") continue;
    uint32_t state = 12345;
    for (int k = 0; k < 24; ++k) {
      std::vector<uint8_t> flipped = bytes;
      for (int f = 0; f < 1 + k % 4; ++f) {
        state = state * 1103515245u + 12345u;
        const size_t at = (state >> 8) % flipped.size();
        flipped[at] ^= static_cast<uint8_t>(1u << ((state >> 4) & 7));
      }
      XPSDecodedResult r = XPSTestDecode(decoder, flipped);
      EXPECT_EQ(r.blocksAfter, 0u) << "flip " << k;
    }
  }
}

// Failing each allocation in turn ends with a result code and leaks nothing.
TEST(XPSImageDecoders, EachFailedAllocationEndsCleanly) {
  NEED_FIXTURE("manifest.txt");
  for (const Case& c : Manifest()) {
    SCOPED_TRACE(c.file);
    XPSImageDecodeFn decoder = DecoderNamed(c.decoder);
    const std::vector<uint8_t> bytes = Fixture(c.file);
    for (long n = 0; n < 200; ++n) {
      XPSDecodeOptions o;
      o.failAllocationAfter = n;
      XPSDecodedResult r = XPSTestDecode(decoder, bytes, o);
      EXPECT_EQ(r.blocksAfter, 0u) << "allocation " << n;
      if (r.setup == 0 && r.rowResult == XPS_END_OF_DATA) break;  // no allocation left to fail
    }
  }
}

}  // namespace
