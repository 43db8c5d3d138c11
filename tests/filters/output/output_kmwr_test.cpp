// The KMWR byte layer, tables and the renderer stand-in on their own: the
// page header's bytes, the setting-set number, and what the stand-in logs and
// hands back through the output callback (checked with zlib's CRC-32).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "filters/output/kmwr_render.h"
#include "filters/output/kmws.h"
#include "filters/output/xps_kmwrwrap.h"
#include "platform/module.h"
#include "tests/filters/output/kmwr_fixture.h"
#include "tests/tools/kmws/kmws_test_util.h"
#include "tests/filters/output/recording_stream.h"

using namespace kmwstest;
using namespace kmwrtest;
using namespace keshoutput;

namespace {

// ---- the byte layer and the tables ----

TEST(KmwrRecords, PageHeaderLaysOutEveryField) {
  // Each row pairs an input with the exact bytes expected. The second row shows the conversions:
  // page 0x10203 keeps only its low 16 bits (0203), 38 goes out as 26 whereas 5 followed by TRUE
  // gains the top bit and becomes 85, and at 1200 by 600 the 5100 is doubled to 10200 (000027d8).
  struct Case {
    KmwrPageHeaderInput in;
    const char* hex;
  } cases[] = {
      {{1, 5, TRUE, 255, 1, FALSE, FALSE, 600, 600, 40, 300, TRUE, FALSE, FALSE},
       "22 0001 0001 0001 0001 85 ff 01 0000 00 0258 0258 00000028 0000012c 81 00 0000"},
      {{0x10203, 38, FALSE, 2, 18, TRUE, TRUE, 1200, 600, 5100, 6600, FALSE, TRUE, TRUE},
       "22 0001 0203 0001 0001 26 02 12 0000 03 04b0 0258 000027d8 000019c8 41 80 0000"},
  };
  for (const Case& c : cases) {
    RecordingStream s;
    EXPECT_TRUE(SendKmwrPageHeaderCmd(&s, &c.in));
    EXPECT_EQ(ToHex(s.All()), ToHex(Hex(c.hex)));
  }
  KmwrPageHeaderInput zero{};
  zero.xreso = 600;
  RecordingStream s;
  // With everything but xreso zero, or with no input at all, the call must refuse before it
  // writes, so the stream shared by both calls stays empty.
  EXPECT_FALSE(SendKmwrPageHeaderCmd(&s, &zero));
  EXPECT_FALSE(SendKmwrPageHeaderCmd(&s, nullptr));
  EXPECT_TRUE(s.All().empty());
}

TEST(KmwrTables, SettingSetNumber) {
  struct Case {
    DWORD media, quality, density, set;
  } cases[] = {{1, 0, 0, 0},       {18, 0, 0, 1},      {0, 1420, 0, 16},   {0, 1421, 0, 32},
               {0, 1422, 0, 48},   {0, 0, 343, 256},   {0, 0, 342, 0},     {18, 1422, 343, 305},
               {21, 1421, 343, 288}};
  // The parts add up: 18, 1422, 343 gives 1 + 48 + 256 = 305, and 21, 1421, 343 gives 0 + 32 + 256
  // = 288, since 21 adds nothing.
  for (const Case& c : cases)
    EXPECT_EQ(CKmwrWrapper::SettingSet(c.media, c.quality, c.density), c.set) << c.media << " " << c.quality;
}

// ---- the renderer stand-in ----

struct Blocks {
  std::vector<Bytes> got;
};
// Casts the opaque set pointer back to the Blocks handed to pr_setoutput, and copies the bytes so
// they can be compared after the band has ended.
int Collect(ScanOutBlocks* set, const BYTE* data, DWORD length) {
  reinterpret_cast<Blocks*>(set)->got.emplace_back(data, data + length);
  return 1;
}

TEST(KmwrStandIn, LogsEveryCallAndHandsBackTheBlocksOfABand) {
  HMODULE m = LoadLibraryW(KeshWideFromUtf8(std::string(KMWR_STANDIN_DIR) + "/kmwrrender.dll").c_str());
  ASSERT_NE(m, nullptr);
  KmwrEntryPoints pr;
// The assertion sits inside the macro so that a missing export ends the test before a null pointer
// is called.
#define KMWR_TEST_BIND(name, ...)                                          \
  pr.name = reinterpret_cast<name##_proc>(GetProcAddress(m, #name)); \
  ASSERT_NE(pr.name, nullptr) << #name;
  KMWR_ENTRY_POINTS(KMWR_TEST_BIND)
#undef KMWR_TEST_BIND
  RendererLog log(2);
  std::vector<BYTE> memory(64, 0);
  const KmwrHandle h = pr.pr_init(memory.data(), DWORD(memory.size()));
  Blocks blocks;
  pr.pr_setoutput(h, 1, reinterpret_cast<ScanOutBlocks*>(&blocks), Collect);
  // Two images of 3072 bytes with different patterns, so that a CRC tells which of them a log line
  // or a block refers to.
  std::vector<BYTE> b(4 * 256 * 3), a(4 * 256 * 3);
  for (size_t i = 0; i < b.size(); ++i) {
    b[i] = BYTE(i * 13);
    a[i] = BYTE(i ^ 0x5A);
  }
  pr.pr_bandstart(h, 3);
  pr.pr_stretchblt(h, 0x4000008, 4, 256, 0, 768, 4, 256, b.data(), 0);
  pr.pr_setrop3(h, 0x88);
  pr.pr_stretchblt(h, 8, 4, 256, 0, 768, 4, 256, a.data(), 0);
  pr.pr_bandend(h);
  pr.pr_end(h);
  const uint32_t cb = uint32_t(crc32(0, b.data(), uInt(b.size()))), ca = uint32_t(crc32(0, a.data(), uInt(a.size())));
  ASSERT_EQ(blocks.got.size(), 2u);
  // Block k is four big-endian words: the band number 3, the CRC of the first image, the CRC of
  // the second, then k itself.
  for (uint32_t k = 0; k < 2; ++k) {
    Bytes want;
    for (uint32_t v : {3u, cb, ca, k}) PutBE32(want, v);
    EXPECT_EQ(ToHex(blocks.got[k]), ToHex(want));
  }
  char crcs[64];
  // Each CRC is padded to eight digits, so the first is at offset 0 and the second starts at
  // offset 9, past the bar.
  std::snprintf(crcs, sizeof crcs, "%08x|%08x", cb, ca);
  const std::string c(crcs);
  const std::vector<std::string> want = {
      "pr_init size=64 zeroed=1",
      "pr_setoutput 1 set=1 callback=1",
      "pr_bandstart 3",
      "pr_stretchblt 0x4000008 4 256 0 768 4 256 crc=" + c.substr(0, 8) + " 0",
      "pr_setrop3 0x88",
      "pr_stretchblt 0x8 4 256 0 768 4 256 crc=" + c.substr(9) + " 0",
      "pr_bandend blocks=2 stored=2",
      "pr_end"};
  EXPECT_EQ(log.Lines(), want);
  FreeLibrary(m);
}

TEST(KmwrStandIn, ThePartialBuildLacksOneEntryPoint) {
  HMODULE m = LoadLibraryW(KeshWideFromUtf8(std::string(KMWR_STANDIN_DIR) + "/kmwrpartial.dll").c_str());
  ASSERT_NE(m, nullptr);
  // The library still loads, and another export still resolves, so a null result here means this
  // one entry point is absent and not that the whole load failed.
  EXPECT_EQ(GetProcAddress(m, "pr_setrop3"), nullptr);
  EXPECT_NE(GetProcAddress(m, "pr_bandend"), nullptr);
  FreeLibrary(m);
}

}  // namespace
