// The private DEVMODE handler (OEMDevMode, OEMDevModeDefault, OEMDevModeMerge)
// on the static library, against parts the tests build byte by byte from the
// part's offset table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"
#include "ui/oemui.h"

namespace {

using Part = std::vector<BYTE>;

// These helpers copy bytes in the machine's own byte order, so offsets need no alignment. They
// check no bounds: the caller keeps the whole value inside the part.
void Put32(Part& p, size_t at, DWORD v) { std::memcpy(p.data() + at, &v, 4); }
void Put16(Part& p, size_t at, WORD v) { std::memcpy(p.data() + at, &v, 2); }
DWORD Get32(const Part& p, size_t at) {
  DWORD v;
  std::memcpy(&v, p.data() + at, 4);
  return v;
}

// A part holding `guard` in every byte.
Part Filled(BYTE guard) { return Part(3072, guard); }

// The default part as the offset table gives it, over a part full of `guard`.
Part ExpectedDefault(BYTE guard) {
  Part p = Filled(guard);
  // Only the first 1396 bytes are cleared; bytes 1396 to 3071 keep the guard, which marks them as
  // not written by the default. The fields below must come after this step, or it would wipe them.
  std::memset(p.data(), 0, 1396);
  Put32(p, 0, 3072);
  Put32(p, 4, 0x44585053);
  Put32(p, 8, 0x10000);
  Put32(p, 12, 0x4450444D);
  Put16(p, 212, 11);  // job type: normal print
  Put16(p, 214, 19);  // log: off
  Put16(p, 460, 100);
  Put16(p, 462, 100);
  return p;
}

// A valid part holding a user ID, and distinct non-zero bytes in its reserved
// range (carried by a conversion).
Part WithUserId(const char* id) {
  Part p = ExpectedDefault(0);
  // The extra byte copies the terminator, so the ID reads as a C string.
  std::memcpy(p.data() + 216, id, std::strlen(id) + 1);
  for (size_t i = 1120; i < 3072; ++i) p[i] = BYTE(i * 7);
  return p;
}

// Gives each test an open printer and a way to build a valid parameter block, which the tests then
// spoil one field at a time.
class PanelDevmode : public ::testing::Test {
 protected:
  void SetUp() override {
    // CustomLenMax is left out on purpose: tests below rely on it to see a limit of 0 stay 0 when
    // the printer has no value for it.
    printer_.Dword("CustomWidMin", 900).Dword("CustomLenMin", 1480).Dword("CustomWidMax", 3048);
    handle_ = printer_.Open();
    ASSERT_NE(handle_, nullptr);
  }

  OEMDMPARAM Param(void* in, void* out, DWORD size = 3072) {
    OEMDMPARAM p{};
    p.cbSize = sizeof p;
    p.hPrinter = handle_;
    // A made-up handle; it has to be non-null to pass the parameter check.
    p.hModule = reinterpret_cast<HANDLE>(0x1000);
    p.pOEMDMIn = in;
    p.pOEMDMOut = out;
    p.cbBufSize = size;
    return p;
  }

  kesh_test::PrinterFolder printer_{u"Kesh Panel Devmode"};
  HANDLE handle_ = nullptr;
};

TEST_F(PanelDevmode, DefaultIsTheOffsetTablesPart) {
  // Several guards are needed because one could hide an error: with 0x00, a handler that cleared
  // too many bytes would still match.
  for (BYTE guard : {BYTE(0xA5), BYTE(0x00), BYTE(0xFF)}) {
    Part out = Filled(guard);
    OEMDMPARAM p = Param(nullptr, out.data());
    EXPECT_TRUE(OEMDevMode(OEMDM_DEFAULT, &p));
    EXPECT_EQ(out, ExpectedDefault(guard)) << int(guard);
  }
}

// Each case starts from valid parameters and spoils one, so the trace found belongs to that check.
// The missing input is tried with OEMDM_MERGE, since OEMDM_DEFAULT works without one. The size
// 3071 is one byte short of the part.
TEST_F(PanelDevmode, ParameterChecksEachTraceTheirLine) {
  Part in = ExpectedDefault(0), out = Filled(0x5A);
  struct Case {
    const char* what;
    DWORD mode;
    void (*change)(OEMDMPARAM&);
    const char* trace;
  } cases[] = {
      {"cbSize", OEMDM_DEFAULT, [](OEMDMPARAM& p) { p.cbSize = 71; },
       "DAL::dalPdmCheckValid():  cbSize is smaller than sizeof(OEM_DEVMODEPARAM)."},
      {"printer", OEMDM_DEFAULT, [](OEMDMPARAM& p) { p.hPrinter = nullptr; },
       "DAL::dalPdmCheckValid():  hPrinter is NULL."},
      {"module", OEMDM_CONVERT, [](OEMDMPARAM& p) { p.hModule = nullptr; },
       "DAL::dalPdmCheckValid():  hModule is NULL."},
      {"out", OEMDM_DEFAULT, [](OEMDMPARAM& p) { p.pOEMDMOut = nullptr; },
       "DAL::dalPdmCheckValid():  pOEMDMOut is NULL when it should not be."},
      {"in", OEMDM_MERGE, [](OEMDMPARAM& p) { p.pOEMDMIn = nullptr; },
       "DAL::dalPdmCheckValid():  pOEMDMIn is NULL when it should not be."},
      {"buffer", OEMDM_DEFAULT, [](OEMDMPARAM& p) { p.cbBufSize = 3071; }, "OEMDevMode() ERROR_INSUFFICIENT_BUFFER."},
      {"buffer", OEMDM_MERGE, [](OEMDMPARAM& p) { p.cbBufSize = 0; }, "OEMDevMode() ERROR_INSUFFICIENT_BUFFER."},
  };
  for (const Case& c : cases) {
    OEMDMPARAM p = Param(in.data(), out.data());
    c.change(p);
    // A new capture per case keeps an earlier case's trace from satisfying this one.
    DiagCapture diag;
    EXPECT_FALSE(OEMDevMode(c.mode, &p)) << c.what;
    EXPECT_TRUE(diag.Contains(c.trace)) << c.what << ": " << diag.Text();
    EXPECT_EQ(out, Filled(0x5A)) << c.what << ": nothing is written";
  }
  {
    DiagCapture diag;
    EXPECT_FALSE(OEMDevMode(OEMDM_DEFAULT, nullptr));
    EXPECT_TRUE(diag.Contains("DAL::dalPdmCheckValid():  pOEMDevModeParam is NULL.")) << diag.Text();
  }
  {  // Every failed check traces before the answer.
    // Four checks fail at once, and each must leave its line, so the handler may not return at the
    // first failure.
    OEMDMPARAM p = Param(nullptr, nullptr);
    p.hPrinter = nullptr;
    p.hModule = nullptr;
    DiagCapture diag;
    EXPECT_FALSE(OEMDevMode(OEMDM_MERGE, &p));
    for (const char* line : {"hPrinter is NULL.", "hModule is NULL.", "pOEMDMOut is NULL", "pOEMDMIn is NULL"})
      EXPECT_TRUE(diag.Contains(line)) << line;
  }
  {  // OEMDM_SIZE with no buffer at all.
    OEMDMPARAM p = Param(nullptr, nullptr, 0);
    EXPECT_TRUE(OEMDevMode(OEMDM_SIZE, &p));
    EXPECT_EQ(p.cbBufSize, 3072u);
  }
}

TEST_F(PanelDevmode, ConvertCopiesAValidPartAndSetsTheKind) {
  for (DWORD mode : {OEMDM_CONVERT, OEMDM_MERGE}) {
    Part in = WithUserId("u1234");
    Part out = ExpectedDefault(0x33);
    // The input's header holds 3072, so 3100 surviving in the output shows that the header was not
    // copied over.
    Put32(out, 0, 3100);  // the output keeps its own header
    OEMDMPARAM p = Param(in.data(), out.data());
    EXPECT_TRUE(OEMDevMode(mode, &p));
    EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + 216), "u1234");
    EXPECT_EQ(Get32(out, 928), 40u);
    // The call also writes to the input part: the value at 928 was 0 there before.
    EXPECT_EQ(Get32(in, 928), 40u);
    EXPECT_EQ(Get32(out, 0), 3100u);
    EXPECT_EQ(0, std::memcmp(out.data() + 1120, in.data() + 1120, 3072 - 1120));
  }
}

TEST_F(PanelDevmode, ConvertFromAWrongMarkerKeepsTheOutput) {
  Part in = WithUserId("u9");
  // One above the valid marker 0x4450444D, so the input is rejected as a part while the call still
  // succeeds.
  Put32(in, 12, 0x4450444E);
  Part out = WithUserId("keep");
  Put32(out, 940, 5000);  // a non-zero limit stays
  Part before = out;
  OEMDMPARAM p = Param(in.data(), out.data());
  EXPECT_TRUE(OEMDevMode(OEMDM_CONVERT, &p));
  Part expected = before;
  Put32(expected, 928, 40);
  // The three limits still at 0 are filled from printer data, while 5000 at offset 940 is not
  // replaced by the printer's 3048. Comparing the whole part then shows that nothing else changed.
  Put32(expected, 944, 900);   // CustomWidMin
  Put32(expected, 936, 1480);  // CustomLenMin
  Put32(expected, 932, 0);     // CustomLenMax: no printer data
  EXPECT_EQ(out, expected);
  EXPECT_EQ(Get32(in, 928), 0u) << "an invalid input part is not written";
}

// A limit of 0 means not set. An unset side takes the other's value, as with output 0 and input
// 2100, where both end at 2100. Two set values stay different, 3000 and 2500, and two unset ones
// both take the printer's value, or remain 0 without one.
TEST_F(PanelDevmode, MergeOfTheLimits) {
  struct Case {
    const char* what;
    size_t offset;
    DWORD out, in, expectOut, expectIn;
  } cases[] = {
      {"output 0 takes the input", 944, 0, 2100, 2100, 2100},
      {"input 0 takes the output", 936, 1700, 0, 1700, 1700},
      {"both set stay", 940, 3000, 2500, 3000, 2500},
      {"both 0: printer data", 944, 0, 0, 900, 900},
      {"both 0: printer data", 940, 0, 0, 3048, 3048},
      {"both 0, no printer data", 932, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Part in = ExpectedDefault(0), out = ExpectedDefault(0);
    Put32(out, c.offset, c.out);
    Put32(in, c.offset, c.in);
    OEMDMPARAM p = Param(in.data(), out.data());
    EXPECT_TRUE(OEMDevModeMerge(&p));
    EXPECT_EQ(Get32(out, c.offset), c.expectOut) << c.what;
    EXPECT_EQ(Get32(in, c.offset), c.expectIn) << c.what;
    EXPECT_EQ(Get32(out, 928), 40u);
    EXPECT_EQ(Get32(in, 928), 40u);
  }
}

TEST_F(PanelDevmode, LocatorFindsThePartAfterTheCorePart) {
  for (DWORD core : {0u, 12u, 40u}) {
    std::vector<BYTE> dm(sizeof(DEVMODEW) + core + 3072, 0);
    auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
    d->dmSize = sizeof(DEVMODEW);
    d->dmDriverExtra = WORD(core + 3072);
    // The core part's size is a 2-byte value at its offset 8, so it fits only in a core part of at
    // least 10 bytes. With no core part that place belongs to the private part and is left at 0,
    // which reads as a core size of 0.
    if (core >= 10) Put16(dm, sizeof(DEVMODEW) + 8, WORD(core));
    Put32(dm, sizeof(DEVMODEW) + core + 12, 0x4450444D);
    EXPECT_EQ(reinterpret_cast<BYTE*>(oemLocatePrivatePart(d)), dm.data() + sizeof(DEVMODEW) + core) << core;
    // One byte too few for a whole private part: the locator must give null although the marker is
    // in place.
    d->dmDriverExtra = WORD(core + 3071);
    EXPECT_EQ(oemLocatePrivatePart(d), nullptr) << core;
    d->dmDriverExtra = WORD(core + 3072);
    // With the size restored, the missing marker alone must be enough for null.
    Put32(dm, sizeof(DEVMODEW) + core + 12, 0);
    EXPECT_EQ(oemLocatePrivatePart(d), nullptr) << core;
  }
  EXPECT_EQ(oemLocatePrivatePart(nullptr), nullptr);
}

}  // namespace
