// Known answers, round trips through the independent decoder, and bounds of
// the line and band coders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "filters/output/cmr.h"
#include "tests/tools/kmws/kmws_test_util.h"

using namespace kmwstest;

namespace {

// Checks the line coder and the band coder in three ways: against fixed hex answers, by handing
// their output to a separate decoder program, and with output limits one byte too small. Code and
// CodeBand wrap the two coders and size the buffers. For lines the decoder must return the exact
// input; for bands it returns block values and ranges, which are compared with what PairBlock and
// LineBlock work out from the pixels. Random data comes from fixed seeds, so a failure repeats.
Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// n non-zero bytes with no two neighbours equal.
Bytes Literal(size_t n) {
  Bytes b(n);
  // Runs from 1 to 255 and back to 1, so neither a zero nor an equal pair appears at the wrap.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(1 + i % 255);
  return b;
}

Bytes Code(const Bytes& line) {
  Bytes out(line.size() * 2 + 64);
  const int32_t n = cmrCompressLine(line.data(), static_cast<uint32_t>(line.size()), out.data(), out.data(),
                                    out.data() + out.size());
  EXPECT_GE(n, 0);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

struct LineCase {
  const char* name;
  Bytes input;
  Bytes coded;
};

TEST(CmrLine, KnownAnswers) {
  // A command byte holds a repeat flag in bit 7, the count of zeros before the data in bits 3 to
  // 6, and a length in bits 0 to 2. The length is stored as n - 1 for a literal and n - 2 for a
  // repeat: 9A is 1 0011 010, so three zeros, then 05 four times. A full field (15 zeros, or
  // length 7) adds extension bytes, where FF means another follows. A literal of 300 stores 299 as
  // 7 + 292, and 292 is FF plus hex 25.
  const LineCase cases[] = {
      {"16 zeros", Repeat(0, 16), {}},
      {"repeat after 3 zeros", Hex("00 00 00 05 05 05 05"), Hex("9A 05")},
      {"literal of 3", Hex("07 08 09"), Hex("02 07 08 09")},
      {"literal then repeat", Hex("01 02 03 03 03 03"), Hex("01 01 02 82 03")},
      {"20 zeros then 11", Cat({Repeat(0, 20), {0x11}}), Hex("78 05 11")},
      {"300-byte literal", Literal(300), Cat({Hex("07 FF 25"), Literal(300)})},
      // zero-count extension boundaries
      {"14 zeros", Cat({Repeat(0, 14), {0x11}}), Hex("70 11")},
      {"15 zeros", Cat({Repeat(0, 15), {0x11}}), Hex("78 00 11")},
      {"269 zeros", Cat({Repeat(0, 269), {0x11}}), Hex("78 FE 11")},
      {"270 zeros", Cat({Repeat(0, 270), {0x11}}), Hex("78 FF 00 11")},
      // count extension boundaries, literal and repeat
      {"literal 7", Literal(7), Cat({{0x06}, Literal(7)})},
      {"literal 8", Literal(8), Cat({{0x07, 0x00}, Literal(8)})},
      {"literal 262", Literal(262), Cat({{0x07, 0xFE}, Literal(262)})},
      {"literal 263", Literal(263), Cat({{0x07, 0xFF, 0x00}, Literal(263)})},
      {"repeat N 7", Repeat(0x33, 8), Hex("86 33")},
      {"repeat N 8", Repeat(0x33, 9), Hex("87 00 33")},
      {"repeat N 262", Repeat(0x33, 263), Hex("87 FE 33")},
      {"repeat N 263", Repeat(0x33, 264), Hex("87 FF 00 33")},
      // literal ends before three equal bytes followed by a zero; trailing zeros dropped
      {"three before zero", Hex("01 02 02 02 00 05"), Hex("00 01 81 02 08 05")},
      {"three at line end stay literal", Hex("01 02 02 02"), Hex("03 01 02 02 02")},
      {"two equal stay literal", Hex("04 04 05 00 00"), Hex("02 04 04 05")},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToHex(Code(c.input)), ToHex(c.coded));
    EXPECT_EQ(cmrEstimateLine(c.input.data(), static_cast<uint32_t>(c.input.size())), c.coded.size());
  }
}

// Lines of every flavour: random, sparse, runs, long zero stretches, ending in zeros.
std::vector<Bytes> PatternedLines() {
  std::mt19937 rng(1234);
  std::vector<Bytes> lines;
  for (int kind = 0; kind < 6; ++kind) {
    for (int rep = 0; rep < 12; ++rep) {
      const size_t n = 1 + rng() % 900;
      Bytes b(n);
      for (size_t i = 0; i < n; ++i) {
        switch (kind) {
          case 0: b[i] = static_cast<uint8_t>(rng()); break;
          case 1: b[i] = rng() % 8 == 0 ? static_cast<uint8_t>(rng()) : 0; break;
          case 2: b[i] = static_cast<uint8_t>((i / (1 + rng() % 7)) % 3); break;
          case 3: b[i] = (i / 300) % 2 ? 0xAA : 0; break;
          case 4: b[i] = i < n / 2 ? static_cast<uint8_t>(rng() % 3) : 0; break;
          default: b[i] = static_cast<uint8_t>(rng() % 2 ? 0xFF : rng() % 4); break;
        }
      }
      lines.push_back(b);
    }
  }
  // Edge lengths: nothing at all, then counts that need long extensions. For 100000 zeros, 99985
  // remain after the field's 15, which takes 392 bytes of FF and a last one of decimal 25.
  lines.push_back(Bytes{});
  lines.push_back(Repeat(7, 100000));
  lines.push_back(Cat({Repeat(0, 100000), {1}}));
  return lines;
}

TEST(CmrLine, RoundTripThroughDecoderAndExactEstimate) {
  Bytes file;
  std::string expected;
  for (const Bytes& line : PatternedLines()) {
    const Bytes coded = Code(line);
    EXPECT_EQ(cmrEstimateLine(line.data(), static_cast<uint32_t>(line.size())), coded.size());
    // The line length goes into the record because the code drops trailing zeros: 16 zeros code to
    // no bytes at all.
    PutBE32(file, static_cast<uint32_t>(line.size()));
    PutBE32(file, static_cast<uint32_t>(coded.size()));
    file.insert(file.end(), coded.begin(), coded.end());
    expected += ToHex(line) + "\n";
  }
  TempFile f("lines");
  f.Write(file);
  std::string out;
  ASSERT_EQ(RunDecoder("lines " + f.path(), out), 0);
  EXPECT_TRUE(out == expected) << "decoded lines differ from the input";
}

TEST(CmrLine, WorstCaseInputs) {
  // Isolated non-zero bytes cost a command byte each: the code is as long as
  // the line, never longer, and the record writers then keep it raw.
  Bytes alt(1000);
  // Gives 500 nines, each coded as command plus byte: 00 09 for the first, 08 09 for those after a
  // zero. The last zero is trailing and costs nothing.
  for (size_t i = 0; i < alt.size(); ++i) alt[i] = i % 2 ? 0 : 9;
  EXPECT_EQ(cmrEstimateLine(alt.data(), 1000), 1000u);
  EXPECT_EQ(Code(alt).size(), 1000u);
  // One byte alone costs two; a long literal costs its length plus its extension.
  EXPECT_EQ(cmrEstimateLine(Hex("42").data(), 1), 2u);
  const Bytes lit = Literal(100000);
  // One command byte, one closing extension byte and 99992 / 255 = 392 bytes of FF on top of the
  // data: 100394 in total.
  EXPECT_EQ(cmrEstimateLine(lit.data(), 100000), 100000u + 1 + 1 + (100000 - 8) / 255);
}

TEST(CmrLine, BoundsOneByteShortFailAndNothingLandsOutside) {
  DiagCapture diag;
  for (const Bytes& line : PatternedLines()) {
    const uint32_t need = cmrEstimateLine(line.data(), static_cast<uint32_t>(line.size()));
    // Empty and all-zero lines need no bytes, and need - 1 would then put the limit below the
    // start.
    if (need == 0) continue;
    Bytes buf(need + 16, 0xEE);
    uint8_t* lo = buf.data() + 8;
    EXPECT_EQ(cmrCompressLine(line.data(), static_cast<uint32_t>(line.size()), lo, lo, lo + need - 1), -1);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(buf[i], 0xEE);
    for (size_t i = 8 + need - 1; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE);
    // The same buffer with one more byte allowed succeeds, so the limit alone caused the failure.
    EXPECT_EQ(cmrCompressLine(line.data(), static_cast<uint32_t>(line.size()), lo, lo, lo + need),
              static_cast<int32_t>(need));
  }
  EXPECT_NE(diag.text().find("Buffer OverRun happened !!("), std::string::npos);
  EXPECT_NE(diag.text().find(" cmr_comp ("), std::string::npos);
}

// ---------------------------------------------------------------- band coder

Bytes CodeBand(const Bytes& band, uint32_t width, uint32_t lines, uint32_t stride, size_t room = 0) {
  if (!room) room = static_cast<size_t>(width + 1) * 3 * lines + 64;
  Bytes out(room);
  const int32_t n = cmrCompressBand(band.data(), width * 3, stride, lines, out.data(), 1, out.data(),
                                    out.data() + out.size());
  if (n < 0) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(CmrBand, KnownAnswersOfOneBlock) {
  EXPECT_EQ(ToHex(CodeBand(Repeat(255, 12), 2, 2, 6)), "012c93e000");
  EXPECT_EQ(ToHex(CodeBand(Repeat(0, 12), 2, 2, 6)), "013cb3e000");
}

TEST(CmrBand, ModesOtherThanOneAndBadLinesFail) {
  Bytes band(12, 1), out(64);
  for (int mode : {0, 2, 3, 4, 5})
    EXPECT_EQ(cmrCompressBand(band.data(), 6, 6, 2, out.data(), mode, out.data(), out.data() + 64), -1);
  EXPECT_EQ(cmrCompressBand(band.data(), 5, 6, 2, out.data(), 1, out.data(), out.data() + 64), -1);
  EXPECT_EQ(cmrCompressBand(band.data(), 6, 6, 0, out.data(), 1, out.data(), out.data() + 64), -1);
}

// The block values as the coder must compute them, from the pixels.
struct Expected {
  // kind is 1 for a textured block and 0 for a flat one; texture is -1 when flat.
  int kind, lum, d2, d0, texture;
};

int Cls(int m) { return m <= 8 ? 0 : m <= 13 ? 1 : m <= 27 ? 2 : 3; }

Expected PairBlock(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d) {
  int s[3], v[3], h[3], g[3];
  for (int k = 0; k < 3; ++k) {
    // a and b are the upper pixels, c and d the lower. Per channel: the sum, top minus bottom,
    // left minus right, and one diagonal minus the other.
    s[k] = a[k] + b[k] + c[k] + d[k];
    v[k] = a[k] + b[k] - c[k] - d[k];
    h[k] = a[k] + c[k] - b[k] - d[k];
    g[k] = a[k] + d[k] - b[k] - c[k];
  }
  // Each division truncates toward zero, so the order matters: 7 in all channels gives (1 + 1 + 3)
  // / 2 = 2, while one division of the weighted sum, 28 / 8, would give 3. G is not halved at the
  // end, hence its limit of 17 against 8.
  const int V = (v[0] / 4 + v[2] / 4 + v[1] / 2) / 2, H = (h[0] / 4 + h[2] / 4 + h[1] / 2) / 2,
            G = g[0] / 4 + g[2] / 4 + g[1] / 2;
  const bool tex = std::abs(V) > 8 || std::abs(H) > 8 || std::abs(G) > 17;
  // Packs the sign and class of V in bits 7 and 5-6, those of H in bits 4 and 2-3, G's sign in bit
  // 1 and its size in bit 0. V = 10, H = -30, G = 0 gives 32 + 16 + 12 = 60.
  const int field = tex ? ((V < 0) << 7 | Cls(std::abs(V)) << 5 | (H < 0) << 4 | Cls(std::abs(H)) << 2 |
                           (G < 0) << 1 | (std::abs(G) >= 18))
                        : -1;
  return {tex, (s[0] + 2 * s[1] + s[2]) >> 4, (s[2] - s[1]) / 4, (s[0] - s[1]) / 4, field};
}

// Used for the last line of an odd count, with two pixels instead of four. The sums are half as
// large, so the shift is one less and the divisors are halved, and the texture is only H's sign
// and class.
Expected LineBlock(const uint8_t* a, const uint8_t* b) {
  const int s0 = a[0] + b[0], s1 = a[1] + b[1], s2 = a[2] + b[2];
  const int H = ((a[0] - b[0]) / 2 + (a[2] - b[2]) / 2 + (a[1] - b[1])) / 2;
  const bool tex = std::abs(H) > 8;
  return {tex, (s0 + 2 * s1 + s2) >> 3, (s2 - s1) / 2, (s0 - s1) / 2, tex ? ((H < 0) << 2 | Cls(std::abs(H))) : -1};
}

// Codes the band, decodes it with the independent decoder and checks every
// block against the band's pixels.
void ExpectBandDecodes(const Bytes& band, uint32_t width, uint32_t lines, uint32_t stride) {
  const Bytes code = CodeBand(band, width, lines, stride);
  ASSERT_FALSE(code.empty());
  EXPECT_EQ((code.size() - 1) % 4, 0u);

  Bytes file;
  PutBE32(file, width);
  PutBE32(file, lines);
  file.insert(file.end(), code.begin(), code.end());
  TempFile f("band");
  f.Write(file);
  std::string out;
  ASSERT_EQ(RunDecoder("band " + f.path(), out), 0) << out;

  const uint32_t pixels = width + (width & 1);
  // A column past the edge repeats the last pixel: with width 7, block 3 covers columns 6 and 7,
  // and 7 reads column 6.
  auto px = [&](uint32_t y, uint32_t x) { return &band[y * stride + std::min(x, width - 1) * 3]; };
  std::istringstream in(out);
  size_t blocks = 0, pairs = 0, lone = 0;
  std::string word;
  while (in >> word && word != "end") {
    int pair = std::stoi(word), block, rows, kind, il, i2, i0, llo, lhi, d2lo, d2hi, d0lo, d0hi, texture;
    in >> block >> rows >> kind >> il >> i2 >> i0 >> llo >> lhi >> d2lo >> d2hi >> d0lo >> d0hi >> texture;
    const uint32_t y = static_cast<uint32_t>(pair) * 2, x = static_cast<uint32_t>(block) * 2;
    const Expected e = rows == 2 ? PairBlock(px(y, x), px(y, x + 1), px(y + 1, x), px(y + 1, x + 1))
                                 : LineBlock(px(y, x), px(y, x + 1));
    EXPECT_EQ(kind, e.kind);
    // The decoder reports a range for each value, so the test asks that the value from the pixels
    // lie inside it, not match.
    EXPECT_TRUE(llo <= e.lum && e.lum <= lhi) << "L " << e.lum << " not in " << llo << ".." << lhi;
    EXPECT_TRUE(d2lo <= e.d2 && e.d2 <= d2hi) << "D2 " << e.d2 << " not in " << d2lo << ".." << d2hi;
    EXPECT_TRUE(d0lo <= e.d0 && e.d0 <= d0hi) << "D0 " << e.d0 << " not in " << d0lo << ".." << d0hi;
    EXPECT_EQ(texture, e.texture);
    ++blocks;
    if (block == 0) (rows == 2 ? pairs : lone)++;
  }
  // The loop only checks blocks that arrive, so the counts catch missing ones. Width 7 and 5 lines
  // need 3 * 4 = 12 blocks, from 2 pairs and 1 lone line.
  EXPECT_EQ(blocks, (lines + 1) / 2 * (pixels / 2));
  EXPECT_EQ(pairs, lines / 2);
  EXPECT_EQ(lone, lines % 2);
}

TEST(CmrBand, DecoderRecoversEveryBlockOfRandomBands) {
  std::mt19937 rng(77);
  for (uint32_t lines : {2u, 3u, 5u}) {
    for (uint32_t width : {1u, 2u, 7u, 16u, 33u}) {
      SCOPED_TRACE("lines " + std::to_string(lines) + " width " + std::to_string(width));
      // The 5 spare bytes per line also hold random data, so taking them for pixels would show.
      const uint32_t stride = width * 3 + 5;
      Bytes band(static_cast<size_t>(stride) * lines);
      // Mix smooth and noisy areas so both block kinds occur.
      for (size_t i = 0; i < band.size(); ++i)
        band[i] = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 120 + rng() % 6);
      ExpectBandDecodes(band, width, lines, stride);
    }
  }
}

// Runs of equal blocks, flat and textured, are coded as every block on its
// own would be: the decoder finds each one.
TEST(CmrBand, DecoderRecoversRunsOfEqualBlocks) {
  std::mt19937 rng(78);
  for (uint32_t lines : {2u, 4u, 5u}) {
    const uint32_t width = 64, stride = width * 3;
    SCOPED_TRACE("lines " + std::to_string(lines));
    Bytes band(static_cast<size_t>(stride) * lines);
    for (uint32_t y = 0; y < lines; y += 2) {
      // Holds two rows of 6 bytes and carries over from one x to the next, which is what makes the
      // runs.
      uint8_t block[12] = {};
      for (uint32_t x = 0; x < width; x += 2) {
        // A new block now and then; a textured one about half the time.
        if (x == 0 || rng() % 4 == 0) {
          const bool textured = rng() % 2 == 0;
          for (int k = 0; k < 12; ++k)
            block[k] = static_cast<uint8_t>(textured ? rng() : 200 + rng() % 3);
        }
        for (uint32_t r = 0; r < 2 && y + r < lines; ++r)
          std::memcpy(&band[(y + r) * stride + x * 3], block + 6 * r, 6);
      }
    }
    ExpectBandDecodes(band, width, lines, stride);
  }
  // A band of one colour: every block after the first repeats it.
  Bytes white(static_cast<size_t>(48) * 3 * 4, 255);
  ExpectBandDecodes(white, 48, 4, 48 * 3);
}

TEST(CmrBand, BoundsOneByteTooSmallFail) {
  std::mt19937 rng(5);
  DiagCapture diag;
  for (uint32_t lines : {2u, 3u}) {
    const uint32_t width = 9;
    Bytes band(width * 3 * lines);
    for (auto& b : band) b = static_cast<uint8_t>(rng());
    // A first run with ample room gives the exact size the limits below are built on.
    const Bytes code = CodeBand(band, width, lines, width * 3);
    ASSERT_FALSE(code.empty());
    Bytes buf(code.size() + 16, 0xEE);
    uint8_t* lo = buf.data() + 8;
    EXPECT_EQ(cmrCompressBand(band.data(), width * 3, width * 3, lines, lo, 1, lo, lo + code.size() - 1), -1);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(buf[i], 0xEE);
    for (size_t i = 8 + code.size() - 1; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE);
    EXPECT_EQ(cmrCompressBand(band.data(), width * 3, width * 3, lines, lo, 1, lo, lo + code.size()),
              static_cast<int32_t>(code.size()));
  }
  EXPECT_NE(diag.text().find(" cmr_cwcs ("), std::string::npos);
}

TEST(CmrBand, CheckBounds) {
  uint8_t buf[16];
  DiagCapture diag;
  EXPECT_EQ(cmrCheckBounds(buf, 16, buf, buf + 16, "f", 1), 0);
  EXPECT_EQ(cmrCheckBounds(buf + 12, 4, buf, buf + 16, "f", 1), 0);
  EXPECT_TRUE(diag.text().empty());
  // 13 + 4 ends at 17, one past the limit of 16; 12 + 4 above ends exactly on it and passes.
  EXPECT_EQ(cmrCheckBounds(buf + 13, 4, buf, buf + 16, "cmr_cwcs", 42), 1);
  EXPECT_EQ(cmrCheckBounds(buf, 1, buf + 1, buf + 16, "cmr_cwcs", 42), 1);
  EXPECT_NE(diag.text().find("+[4],"), std::string::npos);
  EXPECT_NE(diag.text().find(" cmr_cwcs (42)\r\n"), std::string::npos);
}

}  // namespace
