// The band coder: each 2 x 2 block of 3-byte pixels becomes a luminance and
// two colour differences, quantized, coded as deltas against the previous
// block of the same kind with one fixed prefix code, plus a texture field for
// blocks that are not flat. Bits go out most significant first in big-endian
// 32-bit words; every line pair ends on a word boundary.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filters/output/cmr.h"

namespace {

// First values of indices 1..last; index 0 starts at the lowest input.
constexpr int kFlatLum[] = {
    11,  16,  21,  26,  30,  34,  37,  41,  44,  47,  50,  53,  56,  59,  62,  64,  67,  70,  72,  75,  77,  80,
    82,  84,  87,  89,  91,  93,  96,  98,  100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 124, 126,
    128, 130, 132, 133, 135, 137, 139, 141, 143, 144, 146, 148, 150, 151, 153, 155, 156, 158, 160, 162, 163, 165,
    167, 168, 170, 171, 173, 175, 176, 178, 180, 181, 183, 184, 186, 187, 189, 190, 192, 194, 195, 197, 198, 200,
    201, 203, 204, 206, 207, 209, 210, 212, 213, 214, 216, 217, 219, 220, 222, 223, 225, 226, 227, 229, 230, 232,
    233, 234, 236, 237, 239, 240, 241, 243, 244, 245, 247, 248, 249, 251, 252, 253, 255};
// The neutral difference 0 lies in the cell that starts at -1, which is index 45. The
// static_assert on kQFlatD2 pins this.
constexpr int kFlatD2[] = {
    -235, -220, -208, -197, -187, -178, -170, -163, -155, -149, -142, -136, -130, -125, -119, -114, -109, -104, -100,
    -95,  -90,  -86,  -82,  -77,  -73,  -69,  -65,  -61,  -57,  -54,  -50,  -46,  -43,  -39,  -35,  -32,  -28,  -25,
    -21,  -18,  -15,  -11,  -8,   -4,   -1,   1,    4,    8,    11,   14,   18,   21,   24,   27,   30,   34,   37,
    40,   43,   46,   49,   52,   55,   59,   62,   65,   68,   71,   74,   77,   80,   83,   86,   89,   92,   95,
    99,   102,  105,  108,  111,  114,  117,  120,  123,  126,  129,  132,  135,  139,  142,  145,  148,  151,  154,
    157,  160,  163,  166,  169,  172,  175,  178,  182,  185,  188,  191,  194,  197,  200,  203,  206,  209,  212,
    215,  219,  222,  225,  228,  231,  234,  237,  240,  243,  246,  249,  252};
// Difference 0 again lies between the thresholds -1 and 1, here at index 56.
constexpr int kFlatD0[] = {
    -243, -233, -224, -215, -208, -201, -194, -188, -182, -176, -171, -165, -160, -155, -150, -145, -141, -136, -132,
    -127, -123, -119, -115, -111, -106, -103, -99,  -95,  -91,  -87,  -84,  -80,  -76,  -73,  -69,  -66,  -62,  -59,
    -56,  -52,  -49,  -46,  -43,  -39,  -36,  -33,  -30,  -26,  -23,  -20,  -17,  -14,  -11,  -7,   -4,   -1,   1,
    4,    7,    11,   14,   17,   20,   23,   27,   30,   33,   36,   39,   42,   46,   49,   52,   55,   58,   62,
    65,   68,   71,   75,   78,   81,   85,   88,   91,   95,   98,   101,  105,  108,  112,  115,  119,  122,  126,
    129,  133,  137,  140,  144,  148,  151,  155,  159,  163,  166,  170,  174,  178,  182,  186,  190,  193,  197,
    201,  205,  209,  213,  218,  222,  226,  230,  234,  238,  243,  247,  251};
// Textured blocks use 31 thresholds per component instead of 127, so their colour is coarser and
// their index deltas stay within -31..31.
constexpr int kTexLum[] = {26,  41,  53,  64,  75,  84,  93,  102, 110, 118, 126, 133, 141, 148, 155, 162,
                           168, 175, 181, 187, 194, 200, 206, 212, 217, 223, 229, 234, 240, 245, 251};
constexpr int kTexD2[] = {-196, -162, -136, -114, -94, -77, -61, -45, -31, -17, -3,  10,  23,  35,  48, 60,
                          72,   84,   97,   109,  121, 133, 145, 158, 170, 182, 194, 207, 219, 231, 243};
constexpr int kTexD0[] = {-215, -188, -165, -145, -127, -110, -94, -79, -65, -52, -39, -26, -13, 0,   12, 25,
                          38,   50,   63,   76,   89,   103,  116, 130, 145, 160, 175, 190, 206, 222, 239};

// 127 thresholds give indices 0..127, so a delta stays within -127..127 and remains unambiguous
// modulo 256. A table with more than 255 thresholds would also overflow the uint8_t index.
static_assert(std::size(kFlatLum) == 127 && std::size(kFlatD2) == 127 && std::size(kFlatD0) == 127);
static_assert(std::size(kTexLum) == 31 && std::size(kTexD2) == 31 && std::size(kTexD0) == 31);

template <size_t N>
constexpr bool Increasing(const int (&t)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (t[i] <= t[i - 1]) return false;
  return true;
}
// Two equal thresholds would leave an index that no input can reach, and a falling one would break
// the last-match search in MakeQuantizer.
static_assert(Increasing(kFlatLum) && Increasing(kFlatD2) && Increasing(kFlatD0));
static_assert(Increasing(kTexLum) && Increasing(kTexD2) && Increasing(kTexD0));

// Direct lookup over the whole input range -255..255: one load per value.
struct Quantizer {
  // Entry v + 255 holds the index of input v: entry 0 is -255 and entry 510 is 255.
  std::array<uint8_t, 511> index{};
};

template <size_t N>
constexpr Quantizer MakeQuantizer(const int (&first)[N]) {
  Quantizer q;
  for (int v = -255; v <= 255; ++v) {
    int k = 0;
    // The last threshold not above v wins. For kFlatLum, 10 gives index 0, 15 gives 1 and 16 gives
    // 2.
    for (size_t i = 0; i < N; ++i)
      if (first[i] <= v) k = static_cast<int>(i) + 1;
    q.index[static_cast<size_t>(v + 255)] = static_cast<uint8_t>(k);
  }
  return q;
}

constexpr Quantizer kQFlatLum = MakeQuantizer(kFlatLum);
constexpr Quantizer kQFlatD2 = MakeQuantizer(kFlatD2);
constexpr Quantizer kQFlatD0 = MakeQuantizer(kFlatD0);
constexpr Quantizer kQTexLum = MakeQuantizer(kTexLum);
constexpr Quantizer kQTexD2 = MakeQuantizer(kTexD2);
constexpr Quantizer kQTexD0 = MakeQuantizer(kTexD0);

static_assert(kQFlatLum.index[255 + 255] == 127 && kQFlatD2.index[255] == 45 && kQFlatD0.index[255] == 56);

// v must lie in -255..255, as there is no range check. The scaling in the two block coders keeps
// luminance and differences inside it.
inline uint8_t Quantize(const Quantizer& q, int v) { return q.index[static_cast<size_t>(v + 255)]; }

// The prefix code of a delta, by the delta modulo 256.
struct PrefixCode {
  // The code sits right-aligned in bits, with nothing set above length; BitWriter::Put relies on
  // that when it ORs codes together.
  uint16_t bits;
  uint8_t length;
};

constexpr std::array<PrefixCode, 256> MakePrefixCodes() {
  std::array<PrefixCode, 256> t{};
  struct Row {
    int delta;
    uint16_t bits;
    uint8_t length;
  };
  constexpr Row rows[] = {
      {0, 0b00, 2},          {-1, 0b110, 3},        {1, 0b101, 3},         {-2, 0b1001, 4},
      {2, 0b1000, 4},        {-3, 0b11101, 5},      {3, 0b11100, 5},       {-4, 0b111101, 6},
      {4, 0b111100, 6},      {-5, 0b1111111, 7},    {5, 0b1111101, 7},     {-6, 0b0111110, 7},
      {6, 0b0111101, 7},     {-7, 0b11111001, 8},   {7, 0b11111000, 8},    {-8, 0b111111011, 9},
      {8, 0b111111010, 9},   {-9, 0b111111000, 9},  {9, 0b011111111, 9},   {-10, 0b010000001, 9},
      {10, 0b1111110011, 10}, {11, 0b010000000, 9},
  };
  // Deltas without a short code get 10 bits beginning with 01. Subtracting 8 here and adding 8 in
  // the next loop leaves 0x1E8..0x1F7 free, which is the space under the 7-bit codes of 6 and -6.
  // Delta 12 becomes 0x104 and 239 becomes 0x1E7. Moving either range would make one code the
  // prefix of another.
  for (int m = 12; m <= 239; ++m) t[static_cast<size_t>(m)] = {static_cast<uint16_t>(0x100 | (m - 8)), 10};
  for (int m = 240; m <= 245; ++m) t[static_cast<size_t>(m)] = {static_cast<uint16_t>(0x100 | (m + 8)), 10};
  // The mask turns -1 into entry 255 and -10 into 246. With 0..11 these rows fill the entries the
  // two loops leave open.
  for (const Row& r : rows) t[static_cast<size_t>(r.delta & 0xFF)] = {r.bits, r.length};
  return t;
}

constexpr std::array<PrefixCode, 256> kPrefix = MakePrefixCodes();

constexpr bool EveryDeltaHasACode() {
  for (const PrefixCode& c : kPrefix)
    if (c.length == 0) return false;
  return true;
}
// Length 0 marks an entry nobody filled. Such a delta would add no bits and the code after it
// would be misread.
static_assert(EveryDeltaHasACode());

// Bits accumulate in one 32-bit word, written big-endian when full. Before a
// code is appended, the word at the current output position must lie inside
// the bounds.
class BitWriter {
 public:
  BitWriter(BYTE* out, const BYTE* low, const BYTE* high) : begin_(out), out_(out), low_(low), high_(high) {}

  // Bits above length must be clear. The bounds check asks for a whole free word even when the
  // code only joins the pending bits, so an overrun is reported before any of that word is stored.
  bool Put(uint32_t bits, unsigned length) {
    if (cmrCheckBounds(out_, 4, low_, high_, "cmr_cwcs", __LINE__)) return false;
    if (used_ + length < 32) {
      acc_ = (acc_ << length) | bits;
      used_ += length;
      return true;
    }
    // The code reaches the end of the word: its top bits complete the word and the others start
    // the next. With 30 bits pending and a 9-bit code, 2 bits go out and 7 stay.
    const unsigned first = 32 - used_;
    const unsigned rest = length - first;
    // With nothing pending, first is 32, and shifting a 32-bit value by 32 is undefined, so that
    // case leaves acc_ out.
    const uint32_t word = used_ == 0 ? bits >> rest : (acc_ << first) | (bits >> rest);
    Store(word);
    acc_ = rest ? (bits & ((1u << rest) - 1)) : 0;
    used_ = rest;
    return true;
  }

  // Pads the pending bits to a whole word; answers the bytes written.
  int32_t Finish() {
    // Pending bits move to the top of the word and zeros fill the rest. With none pending nothing
    // is written, so the answer is a multiple of 4, and 0 for no blocks.
    if (used_) {
      if (cmrCheckBounds(out_, 4, low_, high_, "cmr_cwcs", __LINE__)) return -1;
      Store(acc_ << (32 - used_));
      acc_ = 0;
      used_ = 0;
    }
    return static_cast<int32_t>(out_ - begin_);
  }

 private:
  // Does no bounds check: callers must have checked four bytes at out_. Writing byte by byte gives
  // the same order on every host and needs no alignment.
  void Store(uint32_t w) {
    out_[0] = static_cast<BYTE>(w >> 24);
    out_[1] = static_cast<BYTE>(w >> 16);
    out_[2] = static_cast<BYTE>(w >> 8);
    out_[3] = static_cast<BYTE>(w);
    out_ += 4;
  }

  BYTE* begin_;
  BYTE* out_;
  const BYTE* low_;
  const BYTE* high_;
  uint32_t acc_ = 0;
  // Stays within 0..31 between calls, because a word is stored as soon as it is full.
  unsigned used_ = 0;
};

// Previous indices of one block kind.
struct Previous {
  // These are quantizer indices, not sample values. Flat and textured blocks index different
  // tables, so a delta across kinds would be meaningless.
  int lum, d2, d0;
};

// Both block coders begin every call from these indices, so the code of a line pair does not
// depend on the pairs before it. Changing them changes the coded data.
constexpr Previous kFlatStart{19, 47, 52};
constexpr Previous kTexturedStart{21, 14, 11};

// Grades an absolute gradient into two bits: 8 gives 0, 9 gives 1, 20 gives 2 and 28 gives 3.
inline int Class(int magnitude) { return magnitude <= 8 ? 0 : magnitude <= 13 ? 1 : magnitude <= 27 ? 2 : 3; }

// Appends one block: kind bit, the three delta codes, then the texture field
// of a textured block.
inline bool PutBlock(BitWriter& w, bool textured, int lum, int d2, int d0, Previous& flat, Previous& tex,
                     uint32_t texture, unsigned textureBits) {
  // Only the history of the block's own kind is read and updated. A flat block between two
  // textured ones leaves the textured history as it was.
  Previous& prev = textured ? tex : flat;
  const Quantizer& ql = textured ? kQTexLum : kQFlatLum;
  const Quantizer& q2 = textured ? kQTexD2 : kQFlatD2;
  const Quantizer& q0 = textured ? kQTexD0 : kQFlatD0;
  const int il = Quantize(ql, lum), i2 = Quantize(q2, d2), i0 = Quantize(q0, d0);
  // An index of 18 after 19 is delta -1, masked to 255, and goes out as 110.
  const PrefixCode cl = kPrefix[static_cast<size_t>((il - prev.lum) & 0xFF)];
  const PrefixCode c2 = kPrefix[static_cast<size_t>((i2 - prev.d2) & 0xFF)];
  const PrefixCode c0 = kPrefix[static_cast<size_t>((i0 - prev.d0) & 0xFF)];
  // Must follow the three lookups above, which still need the old indices.
  prev = {il, i2, i0};
  if (!w.Put(textured ? 1u : 0u, 1)) return false;
  if (!w.Put(cl.bits, cl.length)) return false;
  if (!w.Put(c2.bits, c2.length)) return false;
  if (!w.Put(c0.bits, c0.length)) return false;
  if (textured && !w.Put(texture, textureBits)) return false;
  return true;
}

}  // namespace

int32_t cmrCodeLinePair(const BYTE* lines, uint32_t lineDistance, BYTE* out, uint32_t pixels, const BYTE* low,
                        const BYTE* high) {
  // Each step reads two pixels from both lines, so an odd count would read one pixel past the end.
  if (!lines || !out || (pixels & 1)) return -1;
  BitWriter w(out, low, high);
  Previous flat = kFlatStart, tex = kTexturedStart;
  const BYTE* up = lines;
  const BYTE* dn = lines + lineDistance;
  bool lastTextured = false;
  uint32_t lastField = 0;
  const PrefixCode same = kPrefix[0];
  for (uint32_t x = 0; x < pixels; x += 2, up += 6, dn += 6) {
    // Equal pixels give equal indices, and the block before has just stored its own in the history
    // of its kind, so the full path would produce the same bits. A flat repeat costs 7 bits, a
    // textured one 15. The test on x keeps the comparison from reading before the line.
    if (x > 0 && std::memcmp(up, up - 6, 6) == 0 && std::memcmp(dn, dn - 6, 6) == 0) {
      // The block before again: the same kind and field, every delta 0.
      if (!w.Put(lastTextured ? 1u : 0u, 1) || !w.Put(same.bits, same.length) || !w.Put(same.bits, same.length) ||
          !w.Put(same.bits, same.length) || (lastTextured && !w.Put(lastField, 8)))
        return -1;
      continue;
    }
    const BYTE* a = up;
    const BYTE* b = up + 3;
    const BYTE* c = dn;
    const BYTE* d = dn + 3;
    int s[3], v[3], h[3], g[3];
    for (int k = 0; k < 3; ++k) {
      // Per byte of the pixel: the sum of all four, top minus bottom, left minus right, and one
      // diagonal minus the other.
      s[k] = a[k] + b[k] + c[k] + d[k];
      v[k] = (a[k] + b[k]) - (c[k] + d[k]);
      h[k] = (a[k] + c[k]) - (b[k] + d[k]);
      g[k] = (a[k] + d[k]) - (b[k] + c[k]);
    }
    // The weights 1, 2, 1 over four pixels add up to 16, hence the shift by 4. A block of all 255
    // gives 4080 >> 4 = 255, the top of the quantizer's range.
    const int lum = (s[0] + 2 * s[1] + s[2]) >> 4;
    const int d2 = (s[2] - s[1]) / 4;
    const int d0 = (s[0] - s[1]) / 4;
    // Each division truncates toward zero before the sum, so merging them would change results.
    // With grey 100 above grey 80 each v is 40, and V is (10 + 10 + 20) / 2 = 20.
    const int V = (v[0] / 4 + v[2] / 4 + v[1] / 2) / 2;
    const int H = (h[0] / 4 + h[2] / 4 + h[1] / 2) / 2;
    // Not halved like V and H, so its limit is 17 where theirs is 8.
    const int G = g[0] / 4 + g[2] / 4 + g[1] / 2;
    const bool textured = !(std::abs(V) <= 8 && std::abs(H) <= 8 && std::abs(G) <= 17);
    uint32_t field = 0;
    // From the top bit down: sign of V, its class in two bits, sign of H, its class in two bits,
    // sign of G, and one bit for a G of at least 18 either way. V = 20 with H and G at 0 gives
    // 0x40.
    if (textured)
      field = (V < 0 ? 0x80u : 0u) | static_cast<uint32_t>(Class(std::abs(V)) << 5) | (H < 0 ? 0x10u : 0u) |
              static_cast<uint32_t>(Class(std::abs(H)) << 2) | (G < 0 ? 0x02u : 0u) | (std::abs(G) >= 18 ? 1u : 0u);
    if (!PutBlock(w, textured, lum, d2, d0, flat, tex, field, 8)) return -1;
    lastTextured = textured;
    lastField = field;
  }
  return w.Finish();
}

int32_t cmrCodeSingleLine(const BYTE* lines, uint32_t /*lineDistance*/, BYTE* out, uint32_t pixels,
                          const BYTE* low, const BYTE* high) {
  if (!lines || !out || (pixels & 1)) return -1;
  BitWriter w(out, low, high);
  Previous flat = kFlatStart, tex = kTexturedStart;
  const BYTE* p = lines;
  for (uint32_t x = 0; x < pixels; x += 2, p += 6) {
    const BYTE* a = p;
    const BYTE* b = p + 3;
    const int s0 = a[0] + b[0], s1 = a[1] + b[1], s2 = a[2] + b[2];
    // Two pixels instead of four: the weights add up to 8, and the differences below are halved
    // rather than quartered, so the same tables apply.
    const int lum = (s0 + 2 * s1 + s2) >> 3;
    const int d2 = (s2 - s1) / 2;
    const int d0 = (s0 - s1) / 2;
    const int H = ((a[0] - b[0]) / 2 + (a[2] - b[2]) / 2 + (a[1] - b[1])) / 2;
    const bool textured = std::abs(H) > 8;
    // Three bits: the sign of H, then its class. A textured block has H beyond 8, so its class is
    // 1..3. Left 100 and right 80 in grey give H = 20 and field 2. PutBlock drops the field of a
    // flat block.
    const uint32_t field = (H < 0 ? 4u : 0u) | static_cast<uint32_t>(Class(std::abs(H)));
    if (!PutBlock(w, textured, lum, d2, d0, flat, tex, field, 3)) return -1;
  }
  return w.Finish();
}

int32_t cmrCompressBand(const BYTE* band, uint32_t lineBytes, uint32_t stride, uint32_t lines, BYTE* out,
                        int mode, const BYTE* low, const BYTE* high) {
  // Modes 2-4 have no defined code and no writer selects them.
  if (mode != 1 || !band || !out || lineBytes == 0 || lineBytes % 3 != 0 || lines == 0) return -1;
  // A smaller stride would make lines overlap. A single line never uses the stride, so any value
  // passes.
  if (lines > 1 && stride < lineBytes) return -1;
  if (cmrCheckBounds(out, 1, low, high, "cmr_cwcs", __LINE__)) return -1;
  *out = 1;
  BYTE* pos = out + 1;

  // An odd pixel count is made even by repeating the last pixel.
  uint32_t pixels = lineBytes / 3;
  // Five pixels are 15 bytes. The work line becomes 18 bytes and load copies bytes 12..14 to
  // 15..17.
  const bool pad = pixels & 1;
  if (pad) ++pixels;
  const uint32_t work = pixels * 3;
  // Holds two padded lines back to back, so the caller's band is never written and the line
  // distance is simply work.
  std::vector<BYTE> buffer;
  try {
    buffer.assign(static_cast<size_t>(work) * 2, 0);
  } catch (...) {
    return -1;
  }
  BYTE* l0 = buffer.data();
  BYTE* l1 = l0 + work;
  auto load = [&](BYTE* dst, const BYTE* src) {
    std::memcpy(dst, src, lineBytes);
    if (pad) std::memcpy(dst + lineBytes, src + lineBytes - 3, 3);
  };

  uint32_t y = 0;
  for (; y + 1 < lines; y += 2) {
    load(l0, band + static_cast<size_t>(y) * stride);
    load(l1, band + static_cast<size_t>(y + 1) * stride);
    const int32_t n = cmrCodeLinePair(l0, work, pos, pixels, low, high);
    // Earlier pairs are already in the buffer at this point, so after -1 the output holds a
    // partial code that must be discarded.
    if (n < 0) return -1;
    pos += n;
  }
  if (y < lines) {
    std::memset(buffer.data(), 0, buffer.size());
    load(l0, band + static_cast<size_t>(y) * stride);
    const int32_t n = cmrCodeSingleLine(l0, work, pos, pixels, low, high);
    if (n < 0) return -1;
    pos += n;
  }
  // Counts the mode byte too, so the length is one more than a multiple of 4.
  return static_cast<int32_t>(pos - out);
}
