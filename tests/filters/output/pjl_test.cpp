// The PJL writer: every line group typed from the format's tables, the
// settings it reads itself, and the filtering of user texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "filters/output/dal_render.h"
#include "filters/output/jcr.h"
#include "platform/sync.h"
#include "tests/filters/output/fake_store.h"
#include "tests/tools/kmws/kmws_test_util.h"
#include "tests/filters/output/recording_stream.h"

using namespace kmwstest;

namespace {

// Drives the command writer with a code, a value and an optional pointer, and compares the exact
// bytes it sends. The fixture tests share a settings store, a render handle bound to it and a
// recording stream: a test puts settings in the store, calls Run and checks text and the recorded
// calls. Fixed lines come from one table, while commands that depend on settings, the clock or
// extra data have their own tests. Each Run overwrites text and stream, so results have to be
// checked before the next one.
const std::string UEL = "\x1b%-12345X";

// The handle is created from the address of store and sees later changes to it, so a test may
// alter settings between runs without a new handle. TearDown destroys the handle while store still
// exists, because the members go only after it.
class Pjl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, &store, &handle), S_OK); }
  void TearDown() override { dalDestroyRenderHandle(handle); }

  // Runs one code; answers the result, with the written text and the calls.
  HRESULT Run(int code, int value, const void* extra = nullptr) {
    // A fresh stream drops the calls of the run before; otherwise All() would join old output to
    // new.
    stream = RecordingStream();
    const HRESULT hr = jcrWriteCommand(handle, &stream, code, value, extra);
    const Bytes all = stream.All();
    // When nothing was written, this leaves text empty instead of holding the last run's output.
    text.assign(all.begin(), all.end());
    return hr;
  }

  FakeStore store;
  DALHANDLE handle = nullptr;
  RecordingStream stream;
  std::string text;
};

// One table case: text is the complete output for the pair, including groups of several lines.
// Rows run with a null extra pointer and no settings added to the store, so commands that need
// either are tested separately.
struct Row {
  int code, value;
  const char* text;  // null: nothing written and E_FAIL
};

// Where a code takes a closed range, the rows just outside it expect failure: 59 accepts 1 to 11,
// so 0 and 12 are null. Other codes fall back to a default instead: 43 answers ALL for 8 and 99,
// and 25 answers OFF for 3. The closing rows hold codes that fail with value 1.
const Row kRows[] = {
    {10, 1, "@PJL SET AUTOTRAYCHANGE = ON\n"},
    {10, 0, "@PJL SET AUTOTRAYCHANGE = OFF\n"},
    {13, 2, "@PJL SET ORIENTATION = PORTRAIT\n"},
    {13, 1, "@PJL SET ORIENTATION = LANDSCAPE\n"},
    {14, 2, "@PJL SET APLPAGELAYOUT = PORTRAIT\n"},
    {14, 0, "@PJL SET APLPAGELAYOUT = LANDSCAPE\n"},
    {16, 0, "@PJL PROOFJOB\n"},
    {17, 0, "@PJL SECUREJOB\n"},
    {18, 0, "@PJL SET SAVEMODE = ON\n"},
    {25, 1, "@PJL SET DISKIMAGE = ON\n"},
    {25, 2, "@PJL SET DISKIMAGE = PORTRAIT\n"},
    {25, 4, "@PJL SET DISKIMAGE = LANDSCAPE\n"},
    {25, 3, "@PJL SET DISKIMAGE = OFF\n"},
    {26, 1, "@PJL PAUSEDJOB\n@PJL SET SAVEMODE = ON\n"},
    {26, 0, "@PJL PAUSEDJOB\n@PJL SET SAVEMODE = OFF\n"},
    {29, 0, "@PJL SET DUPLEX = OFF\n"},
    {29, 1, "@PJL SET DUPLEX = ON\n@PJL SET BINDING = TOP\n"},
    {29, 2, "@PJL SET DUPLEX = ON\n@PJL SET BINDING = LEFT\n"},
    {29, 3, "@PJL SET DUPLEX = ON\n@PJL SET BINDING = RIGHT\n"},
    {29, 4, nullptr},
    {29, -1, nullptr},
    {31, 0, "@PJL SET DATAMODE = COLOR\n"},
    {32, 0, "@PJL SET DATAMODE = GRAYSCALE\n"},
    {33, 1, "@PJL SET WHITEPAPERSUPPRESS = ON\n"},
    {33, 0, "@PJL SET WHITEPAPERSUPPRESS = OFF\n"},
    {34, 0, "\x1b%-12345X"},
    {35, 2, "@PJL ENTER LANGUAGE = KMWS\n"},
    {35, 3, "@PJL ENTER LANGUAGE = POSTSCRIPT\n"},
    {35, 4, "@PJL ENTER LANGUAGE = KMWR\n"},
    {35, 1, nullptr},
    {35, 5, nullptr},
    {36, 600, "@PJL SET RESOLUTION = 600\n"},
    {39, 1, "@PJL SET ROTATE = RIGHT\n"},
    {39, 2, "@PJL SET ROTATE = LEFT\n"},
    {39, 0, "@PJL SET ROTATE = OFF\n"},
    {42, 1, "@PJL SET EDGETOEDGE = YES\n"},
    {42, 0, "@PJL SET EDGETOEDGE = NO\n"},
    {43, 0, "@PJL SET TRAY = ALL\n"},
    {43, 1, "@PJL SET TRAY = TRAY1\n"},
    {43, 4, "@PJL SET TRAY = TRAY4\n"},
    {43, 7, "@PJL SET TRAY = TRAY7\n"},
    {43, 8, "@PJL SET TRAY = ALL\n"},
    {43, 15, "@PJL SET TRAY = LCT\n"},
    {43, 20, "@PJL SET TRAY = BYPASS\n"},
    {43, 99, "@PJL SET TRAY = ALL\n"},
    {44, 1, "@PJL SET ECONOMODE = ON\n"},
    {44, 0, "@PJL SET ECONOMODE = OFF\n"},
    {45, 3, "@PJL SET IMAGEDIRECTION = REVERSE\n"},
    {45, 0, "@PJL SET IMAGEDIRECTION = NORMAL\n"},
    {47, 0, nullptr},
    {47, 51, nullptr},
    {48, 0, "@PJL SET MIXEDDIRROTATION = OFF\n"},
    {48, 2, "@PJL SET FIRSTPAGEORDER = ON\n@PJL SET MIXEDDIRROTATION = LEFT\n"},
    {48, 3, "@PJL SET FIRSTPAGEORDER = ON\n@PJL SET MIXEDDIRROTATION = RIGHT\n"},
    {48, 1, nullptr},
    {48, 4, nullptr},
    {49, 1, "@PJL SET SMOOTHING = ON\n"},
    {49, 2, "@PJL SET SMOOTHING = OFF\n"},
    {50, 3, "@PJL SET COPIES = 3\n"},
    {51, 12, "@PJL SET QTY = 12\n"},
    {52, 1, "@PJL SET OUTBIN = OPTIONALOUTPUTBIN1\n"},
    {52, 10, "@PJL SET OUTBIN = OPTIONALOUTPUTBIN10\n"},
    {52, 20, "@PJL SET OUTBIN = UPPER\n"},
    {52, 21, "@PJL SET OUTBIN = INNER\n"},
    {52, 22, "@PJL SET OUTBIN = LOWER\n"},
    {52, 23, "@PJL SET OUTBIN = LOWER2\n"},
    {52, 24, "@PJL SET OUTBIN = LOWER3\n"},
    {52, 30, "@PJL SET OUTBIN = FINISHERPROOF\n"},
    {52, 31, "@PJL SET OUTBIN = FINISHERSHIFT\n"},
    {52, 32, "@PJL SET OUTBIN = FINISHERBOOKLET\n"},
    {52, 40, "@PJL SET OUTBIN = STACKERPROOF\n"},
    {52, 41, "@PJL SET OUTBIN = STACKER\n"},
    {52, 42, "@PJL SET OUTBIN = STACKER2\n"},
    {52, 43, "@PJL SET OUTBIN = FOLDPROOF\n"},
    {52, 0, nullptr},
    {52, 11, nullptr},
    {52, 25, nullptr},
    {52, 33, nullptr},
    {52, 44, nullptr},
    {53, 0, "@PJL SET STAPLE=OFF\n"},
    {53, 1, "@PJL SET STAPLE=TOP2PORT\n"},
    {53, 2, "@PJL SET STAPLE=LEFT2PORT\n"},
    {53, 3, "@PJL SET STAPLE=RIGHT2PORT\n"},
    {53, 4, "@PJL SET STAPLE=LEFTTOP\n"},
    {53, 5, "@PJL SET STAPLE=RIGHTTOP\n"},
    {53, 6, "@PJL SET STAPLE=LEFTTOPSLANTPORT\n"},
    {53, 7, "@PJL SET STAPLE=RIGHTTOPSLANTPORT\n"},
    {53, 8, "@PJL SET STAPLE=BOOKLET\n"},
    {53, 9, nullptr},
    {54, 1, "@PJL SET PUNCH=OFF\n"},
    {54, 2, "@PJL SET PUNCH=TOPPORT\n"},
    {54, 3, "@PJL SET PUNCH=LEFTPORT\n"},
    {54, 4, "@PJL SET PUNCH=RIGHTPORT\n"},
    {54, 8, "@PJL SET PUNCH=LEFTTOP\n"},
    {54, 5, nullptr},
    {54, 0, nullptr},
    {55, 2, "@PJL SET PUNCHHOLE=JP2\n"},
    {55, 3, "@PJL SET PUNCHHOLE=US2\n"},
    {55, 4, "@PJL SET PUNCHHOLE=US3\n"},
    {55, 5, "@PJL SET PUNCHHOLE=EU4\n"},
    {55, 6, "@PJL SET PUNCHHOLE=NEU4\n"},
    {55, 7, "@PJL SET PUNCHHOLE=MULTI\n"},
    {55, 1, nullptr},
    {55, 8, nullptr},
    {56, 1, "@PJL SET FOLD=OFF\n"},
    {56, 2, "@PJL SET FOLD=ZRIGHT\n"},
    {56, 3, "@PJL SET FOLD=ZLEFT\n"},
    {56, 4, "@PJL SET FOLD=ZBOTTOM\n"},
    {56, 0, nullptr},
    {56, 5, nullptr},
    {58, 1, "@PJL SET SLIPSHEETPRINT=BLANK\n"},
    {58, 2, "@PJL SET SLIPSHEETPRINT=OFF\n"},
    {58, 0, nullptr},
    {58, 3, nullptr},
    {59, 1, "@PJL SET SLIPSHEETPRINTTRAY=BYPASS\n"},
    {59, 2, "@PJL SET SLIPSHEETPRINTTRAY=TRAY1\n"},
    {59, 3, "@PJL SET SLIPSHEETPRINTTRAY=TRAY2\n"},
    {59, 4, "@PJL SET SLIPSHEETPRINTTRAY=TRAY3\n"},
    {59, 5, "@PJL SET SLIPSHEETPRINTTRAY=TRAY4\n"},
    {59, 6, "@PJL SET SLIPSHEETPRINTTRAY=LCT\n"},
    {59, 7, "@PJL SET SLIPSHEETPRINTTRAY=INSERTER\n"},
    {59, 8, "@PJL SET SLIPSHEETPRINTTRAY=TRAY5\n"},
    {59, 9, "@PJL SET SLIPSHEETPRINTTRAY=TRAY6\n"},
    {59, 10, "@PJL SET SLIPSHEETPRINTTRAY=TRAY7\n"},
    {59, 11, "@PJL SET SLIPSHEETPRINTTRAY=INSERTER2\n"},
    {59, 0, nullptr},
    {59, 12, nullptr},
    {27, 1, nullptr},
    {28, 1, nullptr},
    {57, 1, nullptr},
    {9, 1, nullptr},
    {60, 1, nullptr},
    {-5, 1, nullptr},
};

TEST_F(Pjl, EveryFixedLineGroup) {
  for (const Row& r : kRows) {
    // The checks below do not stop the loop on a mismatch, so the trace tells which row failed.
    SCOPED_TRACE("code " + std::to_string(r.code) + " value " + std::to_string(r.value));
    const HRESULT hr = Run(r.code, r.value);
    if (r.text) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(text, r.text);
      // One call even for two-line groups such as 29 with value 2: the group reaches the stream as
      // a whole.
      EXPECT_EQ(stream.calls.size(), 1u);
    } else {
      EXPECT_EQ(hr, E_FAIL);
      // A refused value must leave no partial group behind. Code 48 with value 1, for example, may
      // not send the FIRSTPAGEORDER line and then fail.
      EXPECT_TRUE(stream.calls.empty());
    }
  }
}

// Values count from 1, so value 1 is words[0], COLOR, and value 50 is words[49], SPECIAL6. The
// values on either side, 0 and 51, are refused in kRows. Inserting a word in the middle would
// shift the value of each word after it.
TEST_F(Pjl, MediaTypes) {
  const char* words[] = {"COLOR", "GLOSSY", "LABELS", "LETTERHEAD", "PLAIN", "RECYCLED", "SPECIAL", "SPECIAL2",
                         "SPECIAL3", "THICK", "TRANSPARENCY", "PLAINDUPLEXBACKSIDE", "THICKDUPLEXBACKSIDE",
                         "THICKDUPLEXBACKSIDE2", "THICK2", "THICK3", "THIN", "TABSTOCK", "USERCOLOR1", "USERCOLOR2",
                         "TRANSLUCENT", "PLAINORRECYCLED", "JPOST", "JPOSTDUPLEXBACKSIDE", "PREPRINTED", "PREPUNCHED",
                         "BOND", "CARDSTOCK", "FILM", "USED", "YELLOW", "GREEN", "BLUE", "PURPLE", "IVORY", "ORANGE",
                         "PINK", "RED", "GRAY", "HGPLAIN", "MIDDLETHICK", "ENVELOPE", "COATED", "GLOSSYFILM",
                         "INKJETJPOST", "PLAIN2", "AUTO", "SPECIAL4", "SPECIAL5", "SPECIAL6"};
  ASSERT_EQ(std::size(words), 50u);
  for (int v = 1; v <= 50; ++v) {
    EXPECT_EQ(Run(47, v), S_OK);
    EXPECT_EQ(text, std::string("@PJL SET MEDIATYPE = ") + words[v - 1] + "\n");
  }
}

// What extra points to depends on the code: a double for 30, 40 and 41, a C string for 37 and an
// int for 38. The void pointer hides the type, so the compiler cannot catch a caller that passes
// the wrong one.
TEST_F(Pjl, ExtraArguments) {
  const double w = 8.27, l = 210.0, m = 4.3;
  EXPECT_EQ(Run(40, 0, &w), S_OK);
  // Sizes are cut to one decimal, not rounded: 8.27 gives 8.2, where rounding would give 8.3.
  EXPECT_EQ(text, "@PJL SET CUSTOMWIDTH = 8.2\n");
  EXPECT_EQ(Run(41, 0, &l), S_OK);
  EXPECT_EQ(text, "@PJL SET CUSTOMLENGTH = 210.0\n");
  EXPECT_EQ(Run(30, 0, &m), S_OK);
  // 4.3 is stored as a double slightly below 4.3, so cutting off its exact digits would give 4.2.
  // The expected 4.3 pins down that this does not happen.
  EXPECT_EQ(text, "@PJL SET MARGINEVEN = 4.3\n");
  EXPECT_EQ(Run(30, 1, &w), S_OK);
  EXPECT_EQ(text, "@PJL SET MARGINODD = 8.2\n");
  // Value selects the margin, 0 for even and 1 for odd; 2 is refused although the pointer is
  // valid.
  EXPECT_EQ(Run(30, 2, &w), E_FAIL);
  EXPECT_EQ(Run(40, 0, nullptr), E_FAIL);
  // This sees only the run with the null pointer, since Run has already replaced the text of the
  // one before.
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(Run(37, 0, "A4"), S_OK);
  EXPECT_EQ(text, "@PJL SET PAPER = A4\n");
  const int origin = 100;
  EXPECT_EQ(Run(38, 0, &origin), S_OK);
  EXPECT_EQ(text, "@PJL SET PAGEORIGINX = 100\n");
  EXPECT_EQ(Run(38, 1, &origin), S_OK);
  EXPECT_EQ(text, "@PJL SET PAGEORIGINY = 100\n");
}

TEST_F(Pjl, JobStartAndEnd) {
  store.Text(132, "Report.xps");
  EXPECT_EQ(Run(11, 1), S_OK);
  // The name goes out in a second write, after the UEL and JOB line. With value 0 the first write
  // stands alone and the stored name is ignored.
  ASSERT_EQ(stream.calls.size(), 2u);
  EXPECT_EQ(std::string(stream.calls[0].begin(), stream.calls[0].end()), UEL + "@PJL JOB\n");
  EXPECT_EQ(std::string(stream.calls[1].begin(), stream.calls[1].end()), "@PJL SET JOBNAME = \"Report.xps\"\n");
  EXPECT_EQ(Run(11, 0), S_OK);
  EXPECT_EQ(text, UEL + "@PJL JOB\n");
  EXPECT_EQ(Run(12, 1), S_OK);
  // Only value 1 adds the name and the closing UEL, all in a single write. Values 0 and 2 both end
  // after the plain EOJ line.
  EXPECT_EQ(text, UEL + "@PJL EOJ NAME = \"Report.xps\"\n" + UEL);
  EXPECT_EQ(stream.calls.size(), 1u);
  EXPECT_EQ(Run(12, 0), S_OK);
  EXPECT_EQ(text, UEL + "@PJL EOJ\n");
  EXPECT_EQ(Run(12, 2), S_OK);
  EXPECT_EQ(text, UEL + "@PJL EOJ\n");
}

// Setting 38 decides whether the caller's arguments count at all. With 12, the count is used and
// value picks ROTATE (1) or SHIFT (2). With 11, 13, 17 or no setting, the same call with three
// copies gives QTY 1 and JOBOFFSET OFF.
TEST_F(Pjl, CopiesAndJobOffset) {
  const int copies = 3;
  store.Id(38, 12);
  EXPECT_EQ(Run(15, 1, &copies), S_OK);
  EXPECT_EQ(text, "@PJL SET QTY = 3\n@PJL SET JOBOFFSET = ROTATE\n");
  EXPECT_EQ(Run(15, 2, &copies), S_OK);
  EXPECT_EQ(text, "@PJL SET QTY = 3\n@PJL SET JOBOFFSET = SHIFT\n");
  for (DWORD type : {11u, 13u, 17u}) {
    store.Id(38, type);
    EXPECT_EQ(Run(15, 1, &copies), S_OK);
    EXPECT_EQ(text, "@PJL SET QTY = 1\n@PJL SET JOBOFFSET = OFF\n");
  }
  store.Remove(38);
  EXPECT_EQ(Run(15, 1, &copies), S_OK);
  EXPECT_EQ(text, "@PJL SET QTY = 1\n@PJL SET JOBOFFSET = OFF\n");
}

// All the numbers but the year are single digits, so the expected text also proves the padding to
// two places: 5 becomes 05.
TEST_F(Pjl, TimeAndDateFromTheClock) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = 4;
  t.wHour = 5;
  t.wMinute = 6;
  t.wSecond = 7;
  KeshSetFixedLocalTime(&t);
  EXPECT_EQ(Run(24, 0), S_OK);
  // The fixed clock is shared by the whole process, so it is released before the text is compared
  // and cannot leak into later tests.
  KeshSetFixedLocalTime(nullptr);
  EXPECT_EQ(text, "@PJL SET TIME = \"05:06:07\"\n@PJL SET DATE = \"2026/03/04\"\n");
}

// Covers the codes that take their text from the store, including empty, missing and overlong
// values. The steps build on each other because the store keeps its entries between runs.
TEST_F(Pjl, PasswordsAndUserFields) {
  struct {
    const char* password;
    const char* line;
  } cases[] = {
      {"1234", "@PJL SET JOBPASSWORD = 1234\n"},
      {"12345", "@PJL SET JOBPASSWORD2 = \"12345\"\n"},
      {"12345678", "@PJL SET JOBPASSWORD2 = \"12345678\"\n"},
  };
  // The length chooses the form: four characters go out bare as JOBPASSWORD, while five or eight
  // go out quoted as JOBPASSWORD2.
  for (const auto& c : cases) {
    store.Text(44, c.password);
    EXPECT_EQ(Run(19, 0), S_OK);
    EXPECT_EQ(text, c.line);
  }
  // A password stored as a number is turned into text first, so 4711 has four characters and takes
  // the bare form.
  store.Int(44, 4711);
  EXPECT_EQ(Run(19, 0), S_OK);
  EXPECT_EQ(text, "@PJL SET JOBPASSWORD = 4711\n");

  // An empty or missing user ID still yields a line, with an empty pair of quotes. The fields
  // behind codes 22 and 23 differ: when empty they fail and write nothing.
  store.Text(40, "");
  EXPECT_EQ(Run(20, 0), S_OK);
  EXPECT_EQ(text, "@PJL SET USERID = \"\"\n");
  store.Remove(40);
  EXPECT_EQ(Run(20, 0), S_OK);
  EXPECT_EQ(text, "@PJL SET USERID = \"\"\n");
  store.Text(40, "u1");
  EXPECT_EQ(Run(20, 0), S_OK);
  EXPECT_EQ(text, "@PJL SET USERID = \"u1\"\n");
  store.Text(42, "Ann Lee");
  EXPECT_EQ(Run(21, 0), S_OK);
  EXPECT_EQ(text, "@PJL SET OWNERID = \"Ann Lee\"\n");

  store.Text(41, "");
  EXPECT_EQ(Run(22, 0), E_FAIL);
  EXPECT_TRUE(stream.calls.empty());
  store.Text(43, "");
  EXPECT_EQ(Run(23, 0), E_FAIL);
  EXPECT_TRUE(stream.calls.empty());
  store.Text(41, "C77");
  EXPECT_EQ(Run(22, 0), S_OK);
  EXPECT_EQ(text, "@PJL SET USERCODE = \"C77\"\n");
  store.Text(43, "J-9");
  EXPECT_EQ(Run(23, 0), S_OK);
  EXPECT_EQ(text, "@PJL SET JOBID = \"J-9\"\n");
  // Fields are cut to their buffers: 8 bytes for the user ID.
  store.Text(40, "abcdefghijk");
  // Eleven characters go in and the first eight come out; the command still succeeds.
  EXPECT_EQ(Run(20, 0), S_OK);
  EXPECT_EQ(text, "@PJL SET USERID = \"abcdefgh\"\n");
  // ... at a character boundary
  store.Text(40, "abcdefg\xC3\xA4");
  // Seven letters and one two-byte character make nine bytes. A cut after eight would leave half
  // of that character, so it is dropped whole and seven bytes remain.
  EXPECT_EQ(Run(20, 0), S_OK);
  EXPECT_EQ(text, "@PJL SET USERID = \"abcdefg\"\n");
}

// Two shapes of escape sequence are expected, both ending in ESC and a space. Values 1 and 10 to
// 16 put the decimal number after "@P", while the values from 20 up carry a three-character code
// after a different prefix.
TEST_F(Pjl, EmulationSwitch) {
  EXPECT_EQ(Run(46, 1), S_OK);
  // Compared as hex so that a mismatch is readable despite the control bytes. The sequence is ESC,
  // 0x12, "!0,1,2@P1", ESC and a space, 13 bytes in all; a two-digit value makes it 14.
  EXPECT_EQ(ToHex(Bytes(text.begin(), text.end())), ToHex(Hex("1B 12 21 30 2C 31 2C 32 40 50 31 1B 20")));
  for (int v = 10; v <= 16; ++v) {
    EXPECT_EQ(Run(46, v), S_OK);
    EXPECT_EQ(text.size(), 14u);
    EXPECT_EQ(text, "\x1b\x12!0,1,2@P" + std::to_string(v) + "\x1b ");
  }
  std::set<std::string> codes;
  // The layout is 10 bytes of prefix, 3 of code and 2 of ending, 15 in total. 21 is left out of
  // the list because it behaves differently.
  for (int v : {20, 22, 23, 24, 25, 26, 27, 28, 29}) {
    EXPECT_EQ(Run(46, v), S_OK);
    ASSERT_EQ(text.size(), 15u);
    EXPECT_EQ(text.substr(0, 10), "\x1b\x12!-1,1,1@");
    EXPECT_EQ(text.substr(13), "\x1b ");
    const std::string code = text.substr(10, 3);
    for (char c : code) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << code;
    codes.insert(code);
  }
  // Nine values must give nine different codes; the set would be smaller if two of them shared
  // one.
  EXPECT_EQ(codes.size(), 9u);
  // 21 succeeds without writing, so a caller cannot take S_OK as proof that bytes were sent. The
  // values in the next loop write nothing either, but fail.
  EXPECT_EQ(Run(46, 21), S_OK);
  EXPECT_TRUE(stream.calls.empty());
  for (int v : {0, 17, 19, 30}) {
    EXPECT_EQ(Run(46, v), E_FAIL);
    EXPECT_TRUE(stream.calls.empty());
  }
}

TEST_F(Pjl, NoStreamAndRefusedWrites) {
  EXPECT_EQ(jcrWriteCommand(handle, nullptr, 10, 1, nullptr), E_FAIL);
  RecordingStream refuse;
  // A refused call is not recorded, so the index stays at 0 and later calls fail too. That is why
  // the same stream can serve the print info check further down.
  refuse.failCall = 0;
  EXPECT_EQ(jcrWriteCommand(handle, &refuse, 10, 1, nullptr), E_FAIL);
  RecordingStream shorten;
  // Here the stream answers S_OK but takes one byte less, so the writer has to compare the written
  // count as well as the result.
  shorten.shortCall = 0;
  EXPECT_EQ(jcrWriteCommand(handle, &shorten, 10, 1, nullptr), E_FAIL);
  const JcrPrintInfo info{0, 1, 0, 100, 0};
  DiagCapture diag;
  EXPECT_EQ(jcrWritePrintInfo(nullptr, &info), E_FAIL);
  EXPECT_NE(diag.text().find("invaid parameter\n"), std::string::npos);
  EXPECT_EQ(jcrWritePrintInfo(&refuse, &info), E_FAIL);
  EXPECT_NE(diag.text().find("faild to write command\n"), std::string::npos);
  EXPECT_NE(diag.text().find("ERR jcr_main ("), std::string::npos);
}

// The line is 17 bytes of prefix, 1000 of name and a line feed, 1018 in all. It has to arrive
// complete and in one call.
TEST(PjlFormat, GrowsPast256Bytes) {
  RecordingStream s;
  const std::string big(1000, 'p');
  EXPECT_TRUE(jcrFormatAlloc(&s, "@PJL SET PAPER = %s\n", big.c_str()));
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(std::string(s.calls[0].begin(), s.calls[0].end()), "@PJL SET PAPER = " + big + "\n");
}

// The expected line is built from three results. The fourth number of each case sets SCALING: 49
// gives 1, 50 and 99 give 2, 100 gives 3, 101 and 200 give 4, and 201 gives 5, while 0 counts like
// 100. The fifth number sets 00000002 in OTHER. A second number of 3 has no layout code, so
// DUPLEX_NUP stays zero.
TEST(PjlPrintInfo, TableOfCases) {
  struct {
    JcrPrintInfo info;
    const char* nup;
    int scaling;
    const char* other;
  } cases[] = {
      {{1, 2, 0, 100, 0}, "00010200", 3, "00000000"},
      {{1, 1, 1, 100, 0}, "00000800", 3, "00000004"},
      {{1, 1, 0, 100, 0}, "00000001", 3, "00000000"},
      {{0, 4, 0, 150, 1}, "00020100", 4, "00000002"},
      {{0, 16, 0, 100, 0}, "00200100", 3, "00000000"},
      {{0, 3, 0, 100, 0}, "00000000", 3, "00000000"},
      {{0, 1, 0, 0, 0}, "00000000", 3, "00000000"},
      {{0, 1, 0, 49, 0}, "00000000", 1, "00000000"},
      {{0, 1, 0, 50, 0}, "00000000", 2, "00000000"},
      {{0, 1, 0, 99, 0}, "00000000", 2, "00000000"},
      {{0, 1, 0, 101, 0}, "00000000", 4, "00000000"},
      {{0, 1, 0, 200, 0}, "00000000", 4, "00000000"},
      {{0, 1, 0, 201, 0}, "00000000", 5, "00000000"},
  };
  for (const auto& c : cases) {
    RecordingStream s;
    EXPECT_EQ(jcrWritePrintInfo(&s, &c.info), S_OK);
    const Bytes all = s.All();
    EXPECT_EQ(std::string(all.begin(), all.end()),
              std::string("@PJL SET PRINTINFO = \"DUPLEX_NUP=") + c.nup + "/SCALING=" + std::to_string(c.scaling) +
                  "/OTHER=" + c.other + "\"\n");
  }
}

// Setting 38 picks which lines are sent and in what order. The password, job ID and owner are
// stored first, so each case can show which of them its type uses; type 11 uses none and succeeds
// with empty output. The five-character password selects the quoted JOBPASSWORD2 form.
TEST_F(Pjl, JobTypeLines) {
  store.Text(44, "12345");
  store.Text(43, "J1");
  store.Text(42, "Ann");
  const struct {
    DWORD type;
    std::string lines;
  } cases[] = {
      {11, ""},
      {12, "@PJL PROOFJOB\n"},
      {13, "@PJL SECUREJOB\n@PJL SET JOBPASSWORD2 = \"12345\"\n"},
      {14, "@PJL PAUSEDJOB\n@PJL SET SAVEMODE = OFF\n@PJL SET JOBID = \"J1\"\n"},
      {15, "@PJL PAUSEDJOB\n@PJL SET SAVEMODE = ON\n@PJL SET JOBID = \"J1\"\n@PJL SET JOBPASSWORD2 = \"12345\"\n"},
      {16, "@PJL SET SAVEMODE = ON\n@PJL SET JOBID = \"J1\"\n@PJL SET JOBPASSWORD2 = \"12345\"\n"},
      {17, "@PJL SET DISKIMAGE = ON\n@PJL SET OWNERID = \"Ann\"\n@PJL SET JOBID = \"J1\"\n"
           "@PJL SET JOBPASSWORD2 = \"12345\"\n"},
  };
  for (const auto& c : cases) {
    store.Id(38, c.type);
    // These calls bypass Run, so the stream has to be reset here or the lines of earlier types
    // would pile up.
    stream = RecordingStream();
    EXPECT_EQ(jcrWriteJobTypeCommands(handle, &stream), S_OK);
    const Bytes all = stream.All();
    EXPECT_EQ(std::string(all.begin(), all.end()), c.lines) << c.type;
  }
}

// ---------------------------------------------------------------- mend

TEST(PjlFilter, FilterUserString) {
  // Carriage returns, line feeds, double quotes and a whole UEL sequence are removed, while tabs,
  // 0x7f and UTF-8 bytes stay. The rest closes up: "a\rb\tc" becomes "ab\tc".
  struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"a\rb\tc", "ab\tc"},
      {"x\n@PJL SET X", "x@PJL SET X"},
      {"a\x1b%-12345Xb", "ab"},
      {"say \"hi\"", "say hi"},
      {"\x7f\xc3\xa4", "\x7f\xc3\xa4"},
  };
  for (auto& c : cases) {
    std::string buf = c.in;
    buf.push_back('\0');
    // The filter works in place and the size it is given includes the terminator.
    jcrFilterUserString(buf.data(), buf.size());
    EXPECT_STREQ(buf.c_str(), c.out);
  }
  // no terminator within the field: the result is still terminated inside it
  char field[4] = {'a', 'b', '\r', 'd'};
  // The field has no room for an extra terminator, so its last byte is given up: 'd' is lost even
  // though "abd" would fit once the carriage return is gone.
  jcrFilterUserString(field, sizeof field);
  EXPECT_STREQ(field, "ab");
}

// The name passes through the filter before it is quoted and is limited to 80 bytes, so 200
// letters come out as 80. The tab is kept.
TEST_F(Pjl, DocumentNameIsFilteredAndCut) {
  store.Text(132, "a\rb\tc");
  EXPECT_EQ(Run(11, 1), S_OK);
  EXPECT_EQ(text, UEL + "@PJL JOB\n@PJL SET JOBNAME = \"ab\tc\"\n");
  std::string longName(200, 'n');
  store.Text(132, longName);
  EXPECT_EQ(Run(11, 1), S_OK);
  EXPECT_EQ(text, UEL + "@PJL JOB\n@PJL SET JOBNAME = \"" + std::string(80, 'n') + "\"\n");
}

// Whatever the stored text holds, a command may send only its own lines, escapes and quotes. Words
// such as "@PJL" can remain inside a value, but without their line feed they no longer begin a
// line.
TEST_F(Pjl, InjectionAttemptsAddNoLineAndNoExit) {
  const std::string attacks[] = {
      "doc\n@PJL SET X = 1\n",
      "doc\x1b%-12345X@PJL ENTER LANGUAGE = POSTSCRIPT\n",
      "doc\" NAME=\"x",
      "\r\n@PJL RDYMSG DISPLAY = \"hi\"",
  };
  for (const std::string& a : attacks) {
    SCOPED_TRACE(a);
    // All six text settings get the same string, so each command below reads it whichever one it
    // uses.
    for (DWORD id : {132u, 40u, 41u, 42u, 43u, 44u}) store.Text(id, a);
    const struct {
      int code, value;
      // The number of ESC bytes the command itself sends: one for job start, two for job end with
      // a name, and none for the single-line fields.
      int uels;
    } cmds[] = {{11, 1, 1}, {12, 1, 2}, {19, 0, 0}, {20, 0, 0}, {21, 0, 0}, {22, 0, 0}, {23, 0, 0}};
    for (const auto& c : cmds) {
      Run(c.code, c.value);
      // Each group's own lines only: count line feeds and exits.
      const size_t lfs = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
      const size_t escs = static_cast<size_t>(std::count(text.begin(), text.end(), '\x1b'));
      EXPECT_EQ(escs, static_cast<size_t>(c.uels)) << c.code;
      // Job start has two lines of its own, JOB and JOBNAME, and the others have one. This also
      // fails if a command writes nothing, which matters because the result of Run is ignored.
      EXPECT_EQ(lfs, c.code == 11 ? 2u : 1u) << c.code;
      EXPECT_EQ(text.find("\r"), std::string::npos);
      // quotes: only the writer's own pair (none for the bare password form)
      const size_t quotes = static_cast<size_t>(std::count(text.begin(), text.end(), '"'));
      EXPECT_TRUE(quotes == 0 || quotes == 2) << c.code << ": " << text;
    }
  }
}

// Looks for the password in two places: it must be in the output and must not be in the captured
// diagnostics. Type 13 is used because its group includes the password line.
TEST_F(Pjl, PasswordIsNeverTraced) {
  store.Id(38, 13);
  store.Text(44, "s3cr3t");
  DiagCapture diag;
  // Force traces on the way: the user fields of a locked job are missing.
  EXPECT_EQ(jcrWriteJobTypeCommands(handle, &stream), S_OK);
  EXPECT_EQ(jcrWriteCommand(handle, &stream, 23, 0, nullptr), E_FAIL);
  // Reads the text password as a number; the answer is ignored because only what gets traced
  // counts.
  dalGetLongItem(handle, 44, nullptr);
  const Bytes all = stream.All();
  const std::string out(all.begin(), all.end());
  size_t count = 0;
  for (size_t p = out.find("s3cr3t"); p != std::string::npos; p = out.find("s3cr3t", p + 1)) ++count;
  // Exactly one hit shows that the password really was read and sent, so its absence from the
  // traces means something.
  EXPECT_EQ(count, 1u);
  // An empty capture would make the next check pass without testing anything.
  EXPECT_FALSE(diag.text().empty());
  EXPECT_EQ(diag.text().find("s3cr3t"), std::string::npos);
}

}  // namespace
