// Font parts, character-map facts, the Wansung table and the font cache,
// over packages that carry the fontTools test fonts and DejaVu Sans.
#include <iconv.h>

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>
#include <vector>

#include "core/pdi/pdigstate.h"
#include "core/xps/page/xps_font.h"
#include "core/xps/run/xps_traverse.h"
#include "platform/heap.h"
#include "tests/core/xps/xps_font_fuzz.h"
#include "tests/core/xps/xps_markup_support.h"
#include "tests/needs.h"

namespace {

// Follows fonts from package bytes to cached glyphs. FontPartTest zips intact, cut-short and
// mistyped parts in memory and opens them as a job; FontCacheTest adds a PDI state and starts the
// fonts, so a part can pass through loading, an engine handle, a size entry and glyph records.
// Tests without a fixture feed raw bytes to the character-map readers and compare the Wansung
// table with iconv. Teardown order matters: the fonts shut down first, then the state is
// destroyed, and the package closes last. Heap block counts and free handle counts reveal what was
// left behind.
const std::string kFixtures = KESH_FONT_FIXTURES;
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kGuid[] = "0B4AD5C1-7E2A-4F33-9D10-28C5E6A7F901";

// Callers take an empty result to mean that the file is not there and skip the test.
std::string Load(const std::string& path) {
  std::vector<uint8_t> v = XPSTestLoadFile(path);
  return std::string(v.begin(), v.end());
}

// The GUID's key bytes in string order.
std::vector<uint8_t> Key(const std::string& guid) {
  std::vector<uint8_t> key;
  std::string hex;
  for (char c : guid)
    if (c != '-') hex += c;
  // Two hex digits make one byte, so the GUID's 32 digits give 16 bytes: "0B4A..." starts with
  // 0x0B, 0x4A. An odd digit at the end would be dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return key;
}

// XORs the first 32 bytes with the key read backwards, running through it twice: byte 0 meets
// key[15], byte 15 meets key[0], byte 16 meets key[15] again. With kGuid, key[15] is 0x01, so a
// leading 0x00 is stored as 0x01. XOR undoes itself, so the same call restores the bytes. The GUID
// must yield 16 key bytes, since key[15] is read for the first byte.
std::string Obfuscate(std::string bytes, const std::string& guid) {
  const std::vector<uint8_t> key = Key(guid);
  for (size_t i = 0; i < bytes.size() && i < 32; ++i) bytes[i] = char(uint8_t(bytes[i]) ^ key[15 - i % 16]);
  return bytes;
}

// A package of font parts with the job state the font code needs.
class FontPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dejavu_ = Load(kDejaVu);
    pair_ = Load(kFixtures + "/pair.ttc");
    KESH_NEED_TOOL(!dejavu_.empty(), kDejaVu + " (fonts-dejavu-core)");
    KESH_NEED_TOOL(!pair_.empty(), kFixtures + "/pair.ttc (made with python3-fonttools)");
    const std::string types =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>"
        "<Default Extension=\"ttc\" ContentType=\"application/vnd.ms-opentype\"/>"
        "<Default Extension=\"odttf\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\"/>"
        "<Default Extension=\"bin\" ContentType=\"application/octet-stream\"/></Types>";
    // The last path segment of the .odttf parts matters, because the loader takes the key from it;
    // the short/ folder lets a second part carry the same GUID. The .xyz extension has no Default
    // entry above, so that part ends up without a content type.
    data_ = XPSTestStoredZip({{"[Content_Types].xml", types},
                              {"Resources/plain.ttf", dejavu_},
                              {"Resources/pair.ttc", pair_},
                              {std::string("Resources/") + kGuid + ".odttf", Obfuscate(dejavu_, kGuid)},
                              {"Resources/short/" + std::string(kGuid) + ".odttf", Obfuscate(dejavu_.substr(0, 20), kGuid)},
                              {"Resources/notaguid.odttf", dejavu_},
                              {"Resources/wrong.bin", dejavu_},
                              {"Resources/untyped.xyz", dejavu_},
                              {"Resources/empty.ttf", ""},
                              {"Resources/half.ttf", dejavu_.substr(0, dejavu_.size() / 2)},
                              {"Resources/directory.ttf", dejavu_.substr(0, 40)},
                              {"Resources/garbage.ttf", std::string(4096, 'x')},
                              {"Resources/halfpair.ttc", pair_.substr(0, pair_.size() / 2)}});
    // The archive bytes sit in a member, so they last until TearDown has closed the job.
    ASSERT_EQ(t_.OpenMemory(data_.data(), data_.size()), 0);
    ASSERT_EQ(XPSPartDirectorySetArrivalCallback(t_.job.partDirectory, XPSRegisterPart, &t_.job), 0);
  }
  void TearDown() override {
    // The font bytes and the record are separate allocations, and both are freed before the job
    // closes.
    for (XPSFontData* d : loaded_) {
      CoreFree(d->bytes);
      CoreFree(d);
    }
    t_.Close();
  }
  // Records successful loads for TearDown. Cache tests call XPSLoadFontPart themselves and store
  // the result in the font entry, because the font shutdown frees it there; listing it here as
  // well would free it twice.
  int32_t LoadPart(const std::string& uri, XPSFontData** out) {
    int32_t r = XPSLoadFontPart(&t_.job, uri.c_str(), out);
    if (r == 0) loaded_.push_back(*out);
    return r;
  }
  std::vector<XPSFontData*> loaded_;
  std::string dejavu_, pair_;
  std::vector<uint8_t> data_;
  XPSTestJob t_;
};

// Opens the bytes in a FreeType library of its own, apart from the engine's, so the name depends
// on nothing but the loaded bytes and the face index. A font that does not open gives an empty
// string, which matches none of the expected names.
std::string FamilyOf(const XPSFontData* d) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) return "";
  FT_Face face;
  std::string family;
  if (FT_New_Memory_Face(lib, d->bytes, FT_Long(d->size), d->faceIndex, &face) == 0) {
    // The name is copied into the string before FT_Done_Face, since it belongs to the face.
    family = face->family_name ? face->family_name : "";
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return family;
}

TEST_F(FontPartTest, FaceIndexComesFromADigitFragment) {
  XPSFontData* d = nullptr;
  ASSERT_EQ(LoadPart("Resources/pair.ttc#1", &d), 0);
  EXPECT_EQ(d->faceIndex, 1);
  EXPECT_EQ(FamilyOf(d), "DotumTest");
  // A fragment that is not a number is no error: it falls back to face 0.
  ASSERT_EQ(LoadPart("Resources/pair.ttc#x", &d), 0);
  EXPECT_EQ(d->faceIndex, 0);
  EXPECT_EQ(FamilyOf(d), "SquareTest");
  ASSERT_EQ(LoadPart("Resources/plain.ttf", &d), 0);
  EXPECT_EQ(d->size, dejavu_.size());
  EXPECT_EQ(std::memcmp(d->bytes, dejavu_.data(), d->size), 0);
  // Loading reads bytes and opens no face; the reclaim test shows the face appearing after
  // FRSsetDirBoldOblFont.
  EXPECT_EQ(d->face, nullptr);
  EXPECT_EQ(d->flags, 0);
}

TEST_F(FontPartTest, ObfuscatedFontsAreRestoredFromTheirGuid) {
  XPSFontData* d = nullptr;
  ASSERT_EQ(LoadPart(std::string("Resources/") + kGuid + ".odttf", &d), 0);
  ASSERT_EQ(d->size, dejavu_.size());
  EXPECT_EQ(std::memcmp(d->bytes, dejavu_.data(), d->size), 0);
  EXPECT_EQ(FamilyOf(d), "DejaVu Sans");
  // Not a GUID: used as stored.
  ASSERT_EQ(LoadPart("Resources/notaguid.odttf", &d), 0);
  EXPECT_EQ(std::memcmp(d->bytes, dejavu_.data(), d->size), 0);
  // Shorter than 32 bytes: only its own bytes are restored (and such a part
  // is too short to be a font, which the loader says).
  std::string shortPart = Obfuscate(dejavu_.substr(0, 20), kGuid);
  // Restores the 20 bytes by direct call, since the loader refuses a part this short and would
  // never hand back its bytes.
  ASSERT_TRUE(XPSFontDeobfuscate((std::string("Resources/short/") + kGuid + ".odttf").c_str(),
                                 reinterpret_cast<uint8_t*>(shortPart.data()), 20));
  EXPECT_EQ(shortPart, dejavu_.substr(0, 20));
  EXPECT_EQ(LoadPart("Resources/short/" + std::string(kGuid) + ".odttf", &d), 21);
  EXPECT_TRUE(t_.package.Logged("(21:Invalid data value): Font part \"Resources/short/" + std::string(kGuid) +
                                ".odttf\" is truncated: its table directory ends past its 20 bytes"))
      << t_.package.AllMessages();
}

TEST_F(FontPartTest, MissingOrWrongPartsAreReported) {
  XPSFontData* d = nullptr;
  // The bytes are an intact DejaVu font, so the declared content type alone causes the refusal.
  EXPECT_EQ(LoadPart("Resources/wrong.bin", &d), 20);
  EXPECT_TRUE(t_.package.Logged(
      "(20:Incorrect data type): Invalid content type \"application/octet-stream\" for font \"Resources/wrong.bin\""))
      << t_.package.AllMessages();
  EXPECT_EQ(LoadPart("Resources/untyped.xyz", &d), 20);
  EXPECT_TRUE(t_.package.Logged("(20:Incorrect data type): Missing content type for part \"Resources/untyped.xyz\""))
      << t_.package.AllMessages();
  // The message names the part without its #2: the fragment picks a face and is not part of the
  // name that is requested.
  EXPECT_EQ(LoadPart("Resources/absent.ttf#2", &d), 24);
  EXPECT_NE(t_.package.AllMessages().find("Error requesting font part \"Resources/absent.ttf\""), std::string::npos)
      << t_.package.AllMessages();
  EXPECT_EQ(LoadPart("Resources/empty.ttf", &d), 21);
  // d has been through four refused loads and is still null, so a failure leaves the caller
  // nothing to free.
  EXPECT_EQ(d, nullptr);
  EXPECT_TRUE(t_.package.Logged("(21:Invalid data value): Font part \"Resources/empty.ttf\" is empty"))
      << t_.package.AllMessages();
}

// A font cut short or bytes that are no font: refused with the part's name
// and what is wrong, never handed to the font service to draw part of the
// text. The table that runs past the end is the one FreeType would read.
TEST_F(FontPartTest, TruncatedOrGarbageFontsAreRefusedByName) {
  // The first table of DejaVu's directory, in directory order, that ends past half.
  const uint32_t tables = uint32_t(uint8_t(dejavu_[4])) << 8 | uint8_t(dejavu_[5]);
  std::string firstPast;
  uint64_t firstEnd = UINT64_MAX;
  // Must round like the substr that cut half.ttf in SetUp, as this number appears in the expected
  // message.
  const uint32_t half = uint32_t(dejavu_.size() / 2);
  for (uint32_t i = 0; i < tables; ++i) {
    // After a 12-byte header come 16-byte records: the tag at 0, the offset at 8 and the length at
    // 12. Table 2 therefore has its record at byte 44.
    const auto* rec = reinterpret_cast<const uint8_t*>(dejavu_.data()) + 12 + 16 * i;
    auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
    // The sum is taken in 64 bits, because an offset plus a length can exceed 32 bits and would
    // wrap to a small number.
    const uint64_t end = uint64_t(be32(rec + 8)) + be32(rec + 12);
    if (end > half && firstPast.empty()) {
      firstPast = std::string(reinterpret_cast<const char*>(rec), 4);
      firstEnd = end;
    }
  }
  // Without a table past the cut there would be no name to expect for half.ttf.
  ASSERT_FALSE(firstPast.empty());
  struct Case {
    const char* uri;
    std::string message;
  };
  // In directory.ttf the header and one record take 28 bytes and a second record would end at 44,
  // past the 40 present. For halfpair.ttc the text stops before the table's name, which is why the
  // loop searches the messages for a part of the text and not for a whole line.
  const Case cases[] = {
      {"Resources/half.ttf", "Font part \"Resources/half.ttf\" is truncated: its table \"" + firstPast +
                                 "\" ends at byte " + std::to_string(firstEnd) + " of " + std::to_string(half)},
      {"Resources/directory.ttf",
       "Font part \"Resources/directory.ttf\" is truncated: its table directory ends past its 40 bytes"},
      {"Resources/garbage.ttf", "Font part \"Resources/garbage.ttf\" is no TrueType or OpenType font"},
      {"Resources/pair.ttc#5", "Font part \"Resources/pair.ttc\" holds 2 faces, not face 5"},
      {"Resources/halfpair.ttc#1", "Font part \"Resources/halfpair.ttc\" is truncated: its table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // A fresh pointer for each part, so a result from one case cannot hide in the next.
    XPSFontData* d = nullptr;
    EXPECT_EQ(LoadPart(c.uri, &d), 21);
    EXPECT_EQ(d, nullptr);
    EXPECT_NE(t_.package.AllMessages().find("(21:Invalid data value): " + c.message), std::string::npos)
        << t_.package.AllMessages();
  }
}

struct CmapCase {
  const char* file;
  // found is the return value of XPSFindCmap, platform and encoding are what it writes out, and
  // symbol is the answer of XPSIsSymbolFont for platform 3, encoding 0.
  int32_t found, platform, encoding, symbol;
};

TEST(FontFactsTest, CharacterMapsOfTheTestFonts) {
  // A return of 0 comes in two forms: both.ttf yields -1 for platform and encoding, while the otto
  // files end with 0 in both. The Wansung test below shows that a pair of -1 passes codes through
  // unchanged.
  const CmapCase cases[] = {
      {"wansung.ttf", 1, 3, 5, 0}, {"both.ttf", 0, -1, -1, 0}, {"symbol.ttf", 1, 3, 0, 1},
      {"otto.otf", 0, 0, 0, 0},    {"ottowansung.otf", 0, 0, 0, 0}, {"square.ttf", 1, 3, 1, 0},
  };
  for (const CmapCase& c : cases) {
    const std::vector<uint8_t> bytes = XPSTestLoadFile(kFixtures + "/" + c.file);
    KESH_NEED_TOOL(!bytes.empty(), kFixtures + "/" + c.file + " (made with python3-fonttools)");
    int32_t p = 0, e = 0;
    EXPECT_EQ(XPSFindCmap(bytes.data(), uint32_t(bytes.size()), &p, &e), c.found) << c.file;
    EXPECT_EQ(p, c.platform) << c.file;
    EXPECT_EQ(e, c.encoding) << c.file;
    EXPECT_EQ(XPSIsSymbolFont(bytes.data(), uint32_t(bytes.size()), 3, 0), c.symbol) << c.file;
  }
}

// Bytes cut short or counts pointing past the end: not of the form.
TEST(FontFactsTest, TruncatedOrLyingTablesAreNotRead) {
  const std::vector<uint8_t> whole = XPSTestLoadFile(kFixtures + "/wansung.ttf");
  KESH_NEED_TOOL(!whole.empty(), kFixtures + "/wansung.ttf (made with python3-fonttools)");
  uint32_t cmapOffset = 0;
  const uint32_t tables = uint32_t(whole[4]) << 8 | whole[5];
  for (uint32_t i = 0; i < tables; ++i) {
    const uint8_t* rec = whole.data() + 12 + 16 * i;
    // Looks up where the cmap table begins, so that the cuts below can fall at exact places inside
    // it.
    if (std::memcmp(rec, "cmap", 4) == 0)
      cmapOffset = uint32_t(rec[8]) << 24 | uint32_t(rec[9]) << 16 | uint32_t(rec[10]) << 8 | rec[11];
  }
  ASSERT_GT(cmapOffset, 0u);
  // The cuts fall at the edges of the structures: inside the font header, right after it at 12,
  // inside the first table record at 20, then around the cmap. That table has a 4-byte header and
  // 8-byte encoding records, so +3 cuts its header, +4 leaves no record and +11 is one byte short
  // of the first.
  for (uint32_t cut : {0u, 5u, 12u, 20u, cmapOffset, cmapOffset + 3, cmapOffset + 4, cmapOffset + 11}) {
    // Copying just the cut bytes means that a read past the end leaves the allocation, where a
    // memory checker can see it, instead of landing in the rest of the font.
    std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
    int32_t p = 0, e = 0;
    EXPECT_EQ(XPSFindCmap(part.data(), cut, &p, &e), 0) << cut;
    EXPECT_EQ(p, 0);
    // Asks for 3 and 5, the map the uncut file does have, so the 0 comes from the cut and not from
    // a missing map.
    EXPECT_EQ(XPSIsSymbolFont(part.data(), cut, 3, 5), 0) << cut;
  }
  std::vector<uint8_t> lying = whole;
  lying[4] = lying[5] = 0xFF;  // 65535 tables
  int32_t p = 0, e = 0;
  EXPECT_EQ(XPSFindCmap(lying.data(), uint32_t(lying.size()), &p, &e), 0);
  // Start again from the intact bytes, so that a single count is wrong at a time.
  lying = whole;
  lying[cmapOffset + 2] = lying[cmapOffset + 3] = 0xFF;  // 65535 encoding records
  EXPECT_EQ(XPSFindCmap(lying.data(), uint32_t(lying.size()), &p, &e), 0);
  EXPECT_EQ(p, 0);
}

TEST(WansungTest, KnownCodes) {
  // The lookup converts for platform 3, encoding 5; the 3/1 and -1/-1 cases further down return
  // the code point as it came in.
  EXPECT_EQ(XPSWansungLookup(3, 5, 0xAC00), 0xB0A1);
  EXPECT_EQ(XPSWansungLookup(3, 5, 0xAC0C), 0x8146);
  EXPECT_EQ(XPSWansungLookup(3, 5, 0x41), 0x41);
  EXPECT_EQ(XPSWansungLookup(3, 5, 0xE9), 0x65);
  EXPECT_EQ(XPSWansungLookup(3, 5, 0x20AC), 0xA2E6);
  // A miss is 0 here but 0xFFFF from XPSUnicodeToWansung, so the lookup has to translate one into
  // the other.
  EXPECT_EQ(XPSWansungLookup(3, 5, 0x0E01), 0);     // Thai: not in the code page
  EXPECT_EQ(XPSWansungLookup(3, 5, 0x1F600), 0);    // beyond 16 bits
  EXPECT_EQ(XPSWansungLookup(3, 5, 0x7FFFFFFF), 0);
  EXPECT_EQ(XPSWansungLookup(3, 1, 0xAC00), 0xAC00);
  EXPECT_EQ(XPSWansungLookup(-1, -1, 0xAC00), 0xAC00);
  // The comparison with iconv starts at 0x81, so 0x80 is pinned here.
  EXPECT_EQ(XPSUnicodeToWansung(0x80), 0x80);
  EXPECT_EQ(XPSUnicodeToWansung(0xFFFF), 0xFFFF);
}

// Every code unit against glibc's own converter, the one best-fit entry aside.
TEST(WansungTest, WholeTableEqualsIconv) {
  iconv_t cd = iconv_open("CP949", "UTF-16LE");
  KESH_NEED_TOOL(cd != iconv_t(-1), "iconv converter CP949 (glibc's gconv modules)");
  int mapped = 0;
  for (uint32_t u = 0x81; u <= 0xFFFF; ++u) {
    // Surrogates are halves of a pair and no characters by themselves, so a lone one has nothing
    // to compare.
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    // Puts the converter back into its initial state, so that a unit it rejected cannot affect the
    // next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[2] = {char(u & 0xFF), char(u >> 8)}, out[8];
    char *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    // Stays 0xFFFF when iconv rejects the unit, which is also the table's mark for having no code.
    uint32_t expect = 0xFFFF;
    if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1)) {
      const size_t n = sizeof out - ol;
      // One output byte is the code itself; two are joined with the first on top, so 0xB0 0xA1
      // becomes 0xB0A1.
      expect = n == 1 ? uint8_t(out[0]) : n == 2 ? uint32_t(uint8_t(out[0])) << 8 | uint8_t(out[1]) : 0xFFFF;
    }
    if (u == 0xE9) expect = 0x65;
    mapped += expect != 0xFFFF;
    ASSERT_EQ(XPSUnicodeToWansung(uint16_t(u)), expect) << std::hex << u;
  }
  iconv_close(cd);
  // Keeps the comparison from passing emptily: a converter that rejected nearly everything would
  // agree with a nearly empty table.
  EXPECT_GT(mapped, 17000);
}

// The cache: entries, sizes and glyph records, shutdown and reclaim.
class FontCacheTest : public FontPartTest {
 protected:
  void SetUp() override {
    FontPartTest::SetUp();
    // A skip inside the base SetUp returns from that function only, so this one has to stop by
    // itself before using a job that was not opened.
    if (IsSkipped()) return;
    state_ = PDICreateState(&t_.package.ctx);
    ASSERT_NE(state_, nullptr);
    // State and job point at each other: the font code reaches the job through host, and the job
    // finds the state through pdiState. Both links are made before XPSStartUpFonts, which gets
    // just the state.
    state_->host = &t_.job;
    state_->device.resolutionX = state_->device.resolutionY = 72;
    t_.job.pdiState = state_;
    ASSERT_EQ(XPSStartUpFonts(state_), 0);
  }
  void TearDown() override {
    // Null when SetUp was skipped, and then there are no fonts to shut down.
    if (state_) {
      XPSShutDownFonts(&t_.job);
      EXPECT_EQ(t_.package.ctx.handler[PM_SLOT_FONTS], nullptr);
      EXPECT_EQ(state_->fontGlue, nullptr);
      PDIDestroyState(state_);
    }
    FontPartTest::TearDown();
  }
  // A bitmap glyph of `width` pixels as the technology hands it out.
  struct Glyph {
    PDIGlyph g{};
    uint8_t bits[64]{};
  };
  Glyph Make(int32_t width) {
    Glyph x;
    // On the way in, rowBytes holds the width in pixels; the cache stores the row length in bytes
    // instead, as the glyph test checks.
    x.g.rowBytes = width;
    x.g.rows = 1;
    x.g.type = PDI_GLYPH_BITMAP;
    return x;
  }
  PDIState* state_ = nullptr;
};

TEST_F(FontCacheTest, FontsAndSizesAreSharedAndMovedToTheFront) {
  XPSFontEntry* a = XPSTestFindFont(&t_.job, "Resources/pair.ttc#1", nullptr);
  XPSFontEntry* b = XPSTestFindFont(&t_.job, "Resources/plain.ttf", "Dev");
  ASSERT_TRUE(a && b && a != b);
  EXPECT_EQ(t_.job.fontCache, b);
  EXPECT_EQ(XPSTestFindFont(&t_.job, "Resources/pair.ttc#1", nullptr), a);
  EXPECT_EQ(t_.job.fontCache, a);
  // With no URI, the device name alone finds the entry.
  EXPECT_EQ(XPSTestFindFont(&t_.job, nullptr, "Dev"), b);
  // The fragment counts as part of the font's identity: two faces of one collection are two
  // entries.
  EXPECT_NE(XPSTestFindFont(&t_.job, "Resources/pair.ttc#0", nullptr), a);
  // m and m2 differ in the last member alone, the serial.
  const PDIMatrix m{12, 0, 0, -12, 0, 0, -5}, m2{12, 0, 0, -12, 0, 0, -9}, id{1, 0, 0, 1, 0, 0, 0};
  XPSFontSize* s = XPSFontCacheFindSize(&t_.job, a, &m, &id, 0, 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(XPSFontCacheFindSize(&t_.job, a, &m2, &id, 0, 0, 0), s);  // serials are not compared
  EXPECT_NE(XPSFontCacheFindSize(&t_.job, a, &m, &id, 0, 1, 0), s);
  // The size added last, the one with bold set, is at the head of the list.
  EXPECT_EQ(a->sizes->bold, 1);
}

TEST_F(FontCacheTest, GlyphsKeepACopyWithTheirRowsInBytes) {
  XPSFontEntry* f = XPSTestFindFont(&t_.job, "Resources/plain.ttf", nullptr);
  const PDIMatrix m{12, 0, 0, -12, 0, 0, 0}, id{1, 0, 0, 1, 0, 0, 0};
  XPSFontSize* s = XPSFontCacheFindSize(&t_.job, f, &m, &id, 0, 0, 0);
  const float adv[2] = {7.5f, 0};
  // Rows are padded to 32 bits, (width + 31) / 32 * 4: widths 1 and 32 give 4 bytes, 33 gives 8
  // and 100 gives 16. The width also serves as the key, so the lookups below can use 32 and 100.
  for (int32_t width : {1, 32, 33, 100}) {
    Glyph g = Make(width);
    g.bits[0] = 0xA5;
    XPSGlyphRecord* r = nullptr;
    ASSERT_EQ(XPSFontCacheAddGlyph(&t_.job, f, s, &g.g, int32_t(sizeof g), adv, 0x41, -1, width, 1, 2.f, 3.f, 4.f, &r),
              0);
    EXPECT_EQ(XPSGlyphRecordGlyph(r)->rowBytes, (width + 31) / 32 * 4);
    // The one reference is the cache's own; the reclaim test treats a further one as a holder
    // outside the cache.
    EXPECT_EQ(XPSGlyphRecordGlyph(r)->bitmap.base.refCount, 1);
    EXPECT_EQ(PDIGlyphData(XPSGlyphRecordGlyph(r))[0], 0xA5);
  }
  // Key 19 and key 0 share a bucket; negative keys (glyph indices) find theirs.
  Glyph g = Make(8);
  ASSERT_EQ(XPSFontCacheAddGlyph(&t_.job, f, s, &g.g, int32_t(sizeof g), adv, 0, 7, -7, 0, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(XPSFontCacheAddGlyph(&t_.job, f, s, &g.g, int32_t(sizeof g), adv, 0, -1, 19, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(XPSFontCacheLookupGlyph(s, 32)->key, 32);
  EXPECT_EQ(XPSFontCacheLookupGlyph(s, -7)->glyphIndex, 7);
  EXPECT_EQ(XPSFontCacheLookupGlyph(s, 19)->key, 19);
  // Key 0 was never added, so the lookup must compare keys and not settle for key 19 from the same
  // bucket.
  EXPECT_EQ(XPSFontCacheLookupGlyph(s, 0), nullptr);
  EXPECT_EQ(XPSFontCacheLookupGlyph(s, 100)->advanceX, 7.5f);
}

// A cached glyph's data is destroyed by its record's own destroy, which frees
// the whole record.
TEST_F(FontCacheTest, GlyphDataIsDestroyedByXPSGlyphRecordDestroy) {
  XPSFontEntry* f = XPSTestFindFont(&t_.job, "Resources/plain.ttf", nullptr);
  const PDIMatrix m{12, 0, 0, -12, 0, 0, 0}, id{1, 0, 0, 1, 0, 0, 0};
  XPSFontSize* s = XPSFontCacheFindSize(&t_.job, f, &m, &id, 0, 0, 0);
  const float adv[2] = {7.5f, 0};
  Glyph g = Make(8);
  XPSGlyphRecord* r = nullptr;
  ASSERT_EQ(XPSFontCacheAddGlyph(&t_.job, f, s, &g.g, int32_t(sizeof g), adv, 0x41, -1, 65, 0, 0, 0, 0, &r), 0);
  // The glyph lies inside its record, so the destroy stored with the glyph has to find and free
  // the record around it, not the glyph's own address.
  EXPECT_TRUE(XPSGlyphRecordGlyph(r)->bitmap.base.destroy == &XPSGlyphRecordDestroy);
}

// A reclaim takes only what no run has marked; an unmarked font without
// sizes goes with its face.
TEST_F(FontCacheTest, ReclaimFreesOnlyUnmarkedRecords) {
  XPSFontEntry* kept = XPSTestFindFont(&t_.job, "Resources/plain.ttf", nullptr);
  XPSFontEntry* spare = XPSTestFindFont(&t_.job, "Resources/pair.ttc#1", nullptr);
  // Gives the spare font bytes, a handle and an open face, so that the reclaim has something of
  // each kind to let go.
  ASSERT_EQ(XPSLoadFontPart(&t_.job, spare->fontUri, &spare->data), 0);
  ASSERT_EQ(FRSpclfindfont(state_, nullptr, &spare->handle, spare->data, nullptr), 0);
  const PDIMatrix m{12, 0, 0, -12, 0, 0, 0}, id{1, 0, 0, 1, 0, 0, 0};
  ASSERT_EQ(FRSsetDirBoldOblFont(state_, spare->handle, &m, &id, 0, 0, 0), 0);
  ASSERT_NE(spare->data->face, nullptr);
  XPSFontSize* s = XPSFontCacheFindSize(&t_.job, kept, &m, &id, 0, 0, 0);
  const float adv[2] = {1, 0};
  Glyph g = Make(8);
  for (int32_t key = 1; key <= 4; ++key)
    ASSERT_EQ(XPSFontCacheAddGlyph(&t_.job, kept, s, &g.g, int32_t(sizeof g), adv, 0, -1, key, 0, 0, 0, 0, nullptr), 0);
  // Ending a run clears the marks on the font, the size and its glyphs. Without it, the freshly
  // added records would still count as in use.
  XPSFontCacheRunEnd(kept, s);
  XPSFontCacheRunEnd(spare, nullptr);
  // Marks the font and the size by hand as a new run would, leaving the glyphs unmarked.
  kept->inUse = s->inUse = 1;
  XPSFontCacheLookupGlyph(s, 2);                                       // marked by the run
  CoreRefAddRef(XPSGlyphRecordGlyph(XPSFontCacheLookupGlyph(s, 3)));  // held by a display list
  // The lookup itself sets the mark, so it is cleared again afterwards. Key 3 then survives
  // through its extra reference alone, key 2 through its mark alone, and keys 1 and 4 have
  // neither.
  XPSFontCacheLookupGlyph(s, 3)->inUse = 0;
  EXPECT_EQ(XPSFontCacheMemoryReclaim(state_), 1);
  EXPECT_EQ(XPSFontCacheLookupGlyph(s, 1), nullptr);
  // These checks mark what they find, as any lookup does, which is why the run has to be ended
  // again before the second reclaim.
  EXPECT_NE(XPSFontCacheLookupGlyph(s, 2), nullptr);
  EXPECT_EQ(XPSFontCacheLookupGlyph(s, 4), nullptr);
  XPSGlyphRecord* held = XPSFontCacheLookupGlyph(s, 3);
  ASSERT_NE(held, nullptr);
  // Gives back the extra reference, so that the next pass may take key 3 too.
  CoreRefRelease(XPSGlyphRecordGlyph(held));
  EXPECT_EQ(t_.job.fontCache, kept);
  EXPECT_EQ(kept->next, nullptr);  // the spare font and its face are gone
  // The reclaim returned the spare font's engine handle as well as its memory.
  EXPECT_EQ(FRSFreeHandleCount(), FRS_HANDLE_COUNT);
  // Nothing marked any more: the next pass takes the rest.
  XPSFontCacheRunEnd(kept, s);
  EXPECT_EQ(XPSFontCacheMemoryReclaim(state_), 1);
  EXPECT_EQ(t_.job.fontCache, nullptr);
  // The result tells whether anything was freed, so an empty cache gives 0.
  EXPECT_EQ(XPSFontCacheMemoryReclaim(state_), 0);
}

// Shutdown with faces open: the engine lets go of them before their bytes go;
// nothing of the fonts stays in the memory context.
TEST_F(FontCacheTest, ShutdownWithOpenFacesLeavesNothing) {
  const size_t before = KeshHeapBlocksInUse(t_.package.heap);
  for (const char* uri : {"Resources/plain.ttf", "Resources/pair.ttc#1", "Resources/pair.ttc#0"}) {
    XPSFontEntry* f = XPSTestFindFont(&t_.job, uri, "x");
    // An entry that already has its bytes was found again, not created; loading over it would lose
    // the first allocation.
    if (f->data) continue;
    ASSERT_EQ(XPSLoadFontPart(&t_.job, uri, &f->data), 0);
    ASSERT_EQ(FRSpclfindfont(state_, nullptr, &f->handle, f->data, nullptr), 0);
    const PDIMatrix m{30, 0, 0, -30, 0, 0, 0}, id{1, 0, 0, 1, 0, 0, 0};
    // Bold is on here and in the size entry below; the two must agree, or the glyph would be filed
    // under a size it was not made for.
    ASSERT_EQ(FRSsetDirBoldOblFont(state_, f->handle, &m, &id, 0, 1, 0), 0);
    PDIGlyph* g;
    float adv[2];
    int32_t size;
    ASSERT_EQ(FRSgetglyph(state_, 'A', &g, adv, &size), 0);
    XPSFontSize* s = XPSFontCacheFindSize(&t_.job, f, &m, &id, 0, 1, 0);
    // The engine's glyph is copied into the cache, so the next font may reuse the engine's own
    // buffer.
    ASSERT_EQ(XPSFontCacheAddGlyph(&t_.job, f, s, g, size, adv, 'A', -1, 'A', 0, 0, 0, 0, nullptr), 0);
  }
  EXPECT_GT(KeshHeapBlocksInUse(t_.package.heap), before);
  XPSShutDownFonts(&t_.job);
  EXPECT_EQ(t_.job.fontCache, nullptr);
  ASSERT_EQ(XPSStartUpFonts(state_), 0);  // the fixture shuts down once more
  XPSShutDownFonts(&t_.job);
  EXPECT_EQ(KeshHeapBlocksInUse(t_.package.heap), before - 0);
  ASSERT_EQ(XPSStartUpFonts(state_), 0);
}

}  // namespace

namespace {

// A second pass over the same fonts and sizes finds every glyph in the cache.
TEST_F(FontCacheTest, RepeatedRunsMakeNoEngineCall) {
  int first = 0, second = 0;
  for (const char* uri : {"Resources/plain.ttf", "Resources/pair.ttc#1"})
    ASSERT_EQ(XPSTestFontPath(&t_.job, state_, uri, &first), 0);
  for (const char* uri : {"Resources/plain.ttf", "Resources/pair.ttc#1"})
    ASSERT_EQ(XPSTestFontPath(&t_.job, state_, uri, &second), 0);
  // Shows that the counter does count: without it, a second count of 0 would prove nothing.
  EXPECT_GT(first, 50);
  EXPECT_EQ(second, 0);
}

// The XPS side of the path (font entry, part reading, character-map facts,
// handle, size entry, glyph records) with each of its allocations failing in
// turn. FreeType's own allocations are not failed here: FreeType 2.12 itself
// can crash when an allocation fails inside FT_Load_Glyph.
TEST_F(FontCacheTest, FailingEachAllocationLeavesNoFontBlocks) {
  const char* uri = "Resources/pair.ttc#1";
  // A first run files the part in the directory; that is the baseline.
  ASSERT_EQ(XPSTestFontPath(&t_.job, state_, uri), 0);
  // Empties the cache but leaves the part in the directory, so the baseline holds no font blocks.
  XPSShutDownFonts(&t_.job);
  const size_t baseline = KeshHeapBlocksInUse(t_.package.heap);
  // Glyphs as the engine gave them, copied out with no failure in force.
  std::vector<std::vector<uint64_t>> glyphs;
  const PDIMatrix m{20, 0, 0, -20, 0, 0, 0}, id{1, 0, 0, 1, 0, 0, 0};
  {
    ASSERT_EQ(XPSStartUpFonts(state_), 0);
    XPSFontEntry* f = XPSTestFindFont(&t_.job, uri, nullptr);
    ASSERT_EQ(XPSLoadFontPart(&t_.job, uri, &f->data), 0);
    ASSERT_EQ(FRSpclfindfont(state_, nullptr, &f->handle, f->data, nullptr), 0);
    ASSERT_EQ(FRSsetDirBoldOblFont(state_, f->handle, &m, &id, 0, 0, 0), 0);
    // Codes and glyph indices both: the negative values ask for a glyph by index.
    for (int32_t code : {0x41, 0x42, -1, -2}) {
      PDIGlyph* g;
      float adv[2];
      int32_t size;
      ASSERT_EQ(FRSgetglyph(state_, code, &g, adv, &size), 0);
      // Rounds up to whole words: a glyph of 13 bytes takes 2 words, 16 bytes.
      glyphs.emplace_back((size_t(size) + 7) / 8);
      std::memcpy(glyphs.back().data(), g, size_t(size));
    }
    XPSShutDownFonts(&t_.job);
  }
  long n = 0;
  // n is the number of allocations that succeed before one fails, so each pass gets one step
  // further. The bound ends the loop if no pass ever succeeds.
  for (; n < 5000; ++n) {
    ASSERT_EQ(XPSStartUpFonts(state_), 0);
    // Set after the start-up, so the failures hit the font path and not XPSStartUpFonts.
    KeshHeapFailAfter(t_.package.heap, n);
    // Stands for the case where the font entry cannot be created: that call returns null and gives
    // no code of its own.
    int32_t r = XPS_E_MEMORY;
    if (XPSFontEntry* f = XPSTestFindFont(&t_.job, uri, "device")) {
      r = XPSLoadFontPart(&t_.job, uri, &f->data);
      if (r == 0) {
        XPSFindCmap(f->data->bytes, f->data->size, &f->cmapPlatform, &f->cmapEncoding);
        r = FRSpclfindfont(state_, nullptr, &f->handle, f->data, nullptr);
      }
      XPSFontSize* s = r == 0 ? XPSFontCacheFindSize(&t_.job, f, &m, &id, 0, 0, 0) : nullptr;
      if (r == 0 && !s) r = XPS_E_MEMORY;
      const float adv[2] = {1, 0};
      for (size_t i = 0; r == 0 && i < glyphs.size(); ++i) {
        const auto* g = reinterpret_cast<const PDIGlyph*>(glyphs[i].data());
        // The size passed is the rounded-up one, which stays inside the copied words. The index i
        // serves as the key, so the glyphs stay distinct.
        r = XPSFontCacheAddGlyph(&t_.job, f, s, g, int32_t(glyphs[i].size() * 8), adv, 0, -1, int32_t(i), 0, 0, 0, 0,
                                 nullptr);
      }
      // Also reached after a failure, with s null when no size entry was made; the run still has
      // to be ended for the font.
      XPSFontCacheRunEnd(f, s);
    }
    // Turns the failures off before the shutdown, which has to clean up whatever state the failed
    // pass left.
    KeshHeapFailAfter(t_.package.heap, -1);
    XPSShutDownFonts(&t_.job);
    ASSERT_LE(KeshHeapBlocksInUse(t_.package.heap), baseline) << "after failing allocation " << n;
    // The first pass without an error has outlasted all the allocations on the path, so there is
    // nothing further to fail.
    if (r == 0) break;
    // A failed allocation while the part is being read can surface as an I/O error instead of a
    // memory error.
    EXPECT_TRUE(r == XPS_E_MEMORY || r == XPS_E_IO) << r << " at " << n;
  }
  EXPECT_GT(n, 5);
  // The loop ended through a successful pass and not by running into its bound.
  EXPECT_LT(n, 5000);
  ASSERT_EQ(XPSStartUpFonts(state_), 0);  // the fixture shuts down once more
}

}  // namespace
