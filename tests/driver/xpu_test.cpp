// The printer-description reader over fixture printer folders: line rules,
// includes, GPD conditional blocks, the directives of both file types, the
// entry points and damaged descriptions.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/ctu_utl.h"
#include "driver/dal_ui.h"
#include "driver/itemlist.h"
#include "driver/xpu.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"

namespace {

using Files = std::map<std::string, std::string>;

// A printer whose driver files are `files` (the description named `data`), a
// UI context over it and a reader handle made by xpuCreate.
struct Reader {
  // Members are destroyed in reverse order after the destructor body, so the handle is released
  // while the printer folder and the context still exist.
  kesh_test::PrinterFolder folder{u"Kesh Reader", "Kesh Colour 5200"};
  DalContext context{};
  // Stays null until xpuCreate stores the handle, which is what the destructor tests before
  // destroying it.
  XpuHandle* handle = nullptr;
  // Starts at -1, so it differs from both results the tests expect of xpuCreate: 0 for a parsed
  // description and 1 for a failed one.
  int created = -1;

  // `linkConfig`: the built library that the configuration file links to.
  Reader(const Files& files, const std::string& data, const std::string& config = "",
         const std::string& linkConfig = "") {
    // The files, the link and the driver file names must be in place before xpuCreate below,
    // because the description is parsed inside that call. Tests can therefore look at features as
    // soon as the Reader exists.
    for (const auto& [name, bytes] : files) folder.File(name, bytes);
    if (!linkConfig.empty()) folder.Link(config, linkConfig);
    folder.DriverFiles(data, config);
    context.tag = DAL_UI_TAG;
    context.printer = folder.Open();
    context.printer_name = folder.Name().c_str();
    // The caller supplies the handle's memory; GPTR makes it fixed and zero-filled. xpuCreate
    // hands the same block back through `handle`, and from then on xpuDestroy is the way to give
    // it up.
    auto* memory = static_cast<XpuHandle*>(GlobalAlloc(GPTR, sizeof(XpuHandle)));
    created = xpuCreate(&context, &handle, memory);
  }
  // Also covers a failed parse: xpuCreate still sets the handle when it returns 1, so the test is
  // on the pointer and not on `created`.
  ~Reader() {
    if (handle) {
      EXPECT_EQ(xpuDestroy(handle), 0);
    }
  }

  // Asks for the size with a null buffer, then fills a buffer of that size. The first result is
  // ignored; a description without features shows up as a size of 0, which List turns into an
  // empty vector.
  std::vector<std::string> Features() {
    DWORD needed = 0;
    handle->parser->EnumFeatures(nullptr, 0, &needed);
    return List(needed, [&](char* b, DWORD n) { return handle->parser->EnumFeatures(b, n, &needed); });
  }
  std::vector<std::string> Options(const std::string& feature) {
    DWORD needed = 0;
    if (xpuEnumOptionsA(feature.c_str(), nullptr, 0, &needed, handle) != 0) return {"<none>"};
    return List(needed, [&](char* b, DWORD n) { return xpuEnumOptionsA(feature.c_str(), b, n, &needed, handle); });
  }
  // Starts from 0 because xpuFindOptionA leaves the flag untouched when nothing matches. The
  // handle goes in twice since the entry point checks both copies.
  int Found(const std::string& feature) {
    int found = 0;
    EXPECT_EQ(xpuFindOptionA(handle, feature.c_str(), &found, handle), 0);
    return found;
  }
  // The buffer is zeroed and offered one byte short, so the text is terminated however much of it
  // the call fills.
  std::string Version() {
    char text[64] = {};
    if (xpuGetGlobalValue(XPU_VALUE_FILEVERSION, text, sizeof text - 1, nullptr, handle) != 0) return "<none>";
    return text;
  }
  // 0xFFFF stands for "no PDL code", whether the query failed or never wrote a value; the tables
  // of the tests use the same number.
  DWORD Pdl() {
    DWORD code = 0xFFFF;
    return xpuGetGlobalValue(XPU_VALUE_PDL, &code, 4, nullptr, handle) == 0 ? code : 0xFFFF;
  }

 private:
  // Reads a list of strings that ends with an empty string: "1Tray\0LCT\0\0" gives {"1Tray",
  // "LCT"}. `needed` is taken by value, so the fill call may update the caller's variable without
  // changing the buffer size in use here.
  template <typename F>
  static std::vector<std::string> List(DWORD needed, F fill) {
    if (needed == 0) return {};
    std::vector<char> buffer(needed);
    if (fill(buffer.data(), needed) != 0) return {"<overflow>"};
    std::vector<std::string> out;
    // Steps over each string and its terminator; an empty string ends the walk, so an empty name
    // could not be told from the end of the list.
    for (const char* at = buffer.data(); *at; at += std::strlen(at) + 1) out.emplace_back(at);
    return out;
  }
};

using Strings = std::vector<std::string>;

// ---- line rules ----

TEST(XpuLines, CrLfCommentsSplitsAndTheLastLine) {
  // Lengths chosen around the 511-byte line limit. "*Feature: " is 10 bytes, so 501 more make
  // exactly 511, and a second directive of 10 + 79 bytes brings the line to 600. With 500
  // characters the text is 510 bytes, CR is the 511th and LF falls behind the split.
  const std::string a501(501, 'a'), b79(79, 'b');
  struct Case {
    const char* what;
    std::string text;
    Strings features;
  } cases[] = {
      {"CR LF ends lines; the last needs none", "*Feature: One\r\n*Feature: Two\r\n*Feature: Three", {"One", "Two", "Three"}},
      {"a lone LF does not end a line", "*Feature: One\n*Feature: Two\r\n", {"One*Feature:Two"}},
      {"a lone CR does not end a line", "*Feature: One\r*Feature: Two\r\n", {"One*Feature:Two"}},
      {"a comment runs to the line's end", "*Feature: InputBin   *% the trays *Feature: X\r\n*Feature: Y\r\n",
       {"InputBin", "Y"}},
      {"a comment line is no line", "*% *Feature: Hidden\r\n*Feature: Shown\r\n", {"Shown"}},
      {"empty lines are skipped", "\r\n\r\n*Feature: A\r\n\r\n", {"A"}},
      {"a 600-byte line is two lines", "*Feature: " + a501 + "*Feature: " + b79 + "\r\n*Feature: Z\r\n",
       {a501, b79, "Z"}},
      {"a 511-byte line is one", "*Feature: " + a501 + "\r\n*Feature: Z", {a501, "Z"}},
      {"CR LF across a split still ends the line", "*Feature: " + std::string(500, 'c') + "\r\n*Feature: Z",
       {std::string(500, 'c'), "Z"}},
  };
  // Names are kept without spaces or control characters, which explains the lone LF and CR cases:
  // "One\n*Feature: Two" stays one line and becomes the single name "One*Feature:Two".
  for (const Case& c : cases) {
    Reader r({{"kesh.gpd", c.text}}, "kesh.gpd");
    ASSERT_EQ(r.created, 0) << c.what;
    EXPECT_EQ(r.Features(), c.features) << c.what;
  }
}

TEST(XpuLines, AFeatureWithATrailingCommentHasNoSpaces) {
  // Two rules meet here: the text from "*%" on is cut, and the spaces left inside and behind the
  // name go too, so "Input Bin " becomes "InputBin" and can be looked up under that name.
  Reader r({{"kesh.gpd", "*Feature: Input Bin *% where paper comes from\r\n*Option: 1Tray\r\n"}}, "kesh.gpd");
  EXPECT_EQ(r.Features(), Strings{"InputBin"});
  EXPECT_EQ(r.Options("InputBin"), Strings{"1Tray"});
}

// ---- includes ----

TEST(XpuIncludes, ThreeFilesInAChainGiveTheirLinesInOrder) {
  // An included file's lines take the place of the *Include line, and the including file then goes
  // on. The last line of c.gpd has no CR LF, yet B2 must still start a line of its own.
  Reader r({{"a.gpd", "*Feature: A1\r\n*Include: \"b.gpd\"\r\n*Feature: A2\r\n"},
            {"b.gpd", "*Feature: B1\r\n*Include: \"c.gpd\"\r\n*Feature: B2\r\n"},
            {"c.gpd", "*Feature: C1\r\n*Feature: C2"}},
           "a.gpd");
  ASSERT_EQ(r.created, 0);
  EXPECT_EQ(r.Features(), (Strings{"A1", "B1", "C1", "C2", "B2", "A2"}));
}

TEST(XpuIncludes, AMissingIncludeOnlyTraces) {
  // Has to exist before the Reader, since the trace is written while the constructor parses.
  DiagCapture diag;
  Reader r({{"a.gpd", "*Feature: A1\r\n*Include: \"gone.gpd\"\r\n*Feature: A2\r\n"}}, "a.gpd");
  // A failed include does not fail the whole parse: the result stays 0 and the lines behind the
  // include are still read.
  EXPECT_EQ(r.created, 0);
  EXPECT_EQ(r.Features(), (Strings{"A1", "A2"}));
  EXPECT_TRUE(diag.Contains(" Failed CreateFileA[" + r.folder.DriverFolder() + "/gone.gpd]\r\n")) << diag.Text();
}

TEST(XpuIncludes, IncludeLoopsEndWithATrace) {
  struct Case {
    const char* what;
    Files files;
    Strings features;
    std::string skipped;
  } cases[] = {
      {"itself", {{"a.gpd", "*Feature: A1\r\n*Include: \"a.gpd\"\r\n*Feature: A2\r\n"}}, {"A1", "A2"}, "a.gpd"},
      {"itself by another spelling",
       {{"a.gpd", "*Feature: A1\r\n*Include: \"A.GPD\"\r\n*Feature: A2\r\n"}},
       {"A1", "A2"},
       "A.GPD"},
      {"through another",
       {{"a.gpd", "*Feature: A1\r\n*Include: \"b.gpd\"\r\n"}, {"b.gpd", "*Feature: B1\r\n*Include: \"a.gpd\"\r\n"}},
       {"A1", "B1"},
       "a.gpd"},
  };
  // Each description includes a file that is still being read. The include is dropped, the lines
  // around it are kept, and the trace shows the name as the include line spells it, so "A.GPD"
  // appears in capitals.
  for (const Case& c : cases) {
    DiagCapture diag;
    Reader r(c.files, "a.gpd");
    EXPECT_EQ(r.created, 0) << c.what;
    EXPECT_EQ(r.Features(), c.features) << c.what;
    EXPECT_TRUE(diag.Contains("Skipped *Include:[" + r.folder.DriverFolder() + "/" + c.skipped + "]")) << c.what;
  }
  // The same file twice side by side is no loop.
  Reader twice({{"a.gpd", "*Include: \"b.gpd\"\r\n*Include: \"b.gpd\"\r\n"}, {"b.gpd", "*Feature: B\r\n"}}, "a.gpd");
  // What counts is whether a file is still open further up the chain, not whether it was read
  // before. The second include is read in full, and the feature list keeps the duplicate name.
  EXPECT_EQ(twice.Features(), (Strings{"B", "B"}));
}

TEST(XpuIncludes, NoDeeperThanSixteenFiles) {
  Files files;
  // Each file includes the next one. f20 names an f21 that does not exist, but that include is not
  // reached because reading stops long before it.
  for (int i = 0; i <= 20; ++i)
    files["f" + std::to_string(i) + ".gpd"] =
        "*Feature: F" + std::to_string(i) + "\r\n*Include: \"f" + std::to_string(i + 1) + ".gpd\"\r\n";
  DiagCapture diag;
  Reader r(files, "f0.gpd");
  Strings expected;
  // The bound is inclusive: f0 is the description itself and f1 to f16 are the sixteen nested
  // files, so 17 features are expected and f17 is the first one skipped.
  for (int i = 0; i <= XPU_INCLUDE_DEPTH_MAX; ++i) expected.push_back("F" + std::to_string(i));
  EXPECT_EQ(r.Features(), expected);
  EXPECT_TRUE(diag.Contains("Skipped *Include:[" + r.folder.DriverFolder() + "/f17.gpd], nested deeper than 16 files"))
      << diag.Text();
}

// ---- conditional blocks ----

TEST(XpuConditions, BlocksBySymbol) {
  struct Case {
    const char* what;
    std::string text;
    Strings features;
  } cases[] = {
      {"ifdef kept, else dropped",
       "*Define: S\r\n*Ifdef: S\r\n*Feature: In\r\n*Else:\r\n*Feature: Out\r\n*Endif:\r\n*Feature: After",
       {"In", "After"}},
      {"ifdef of an undefined symbol: only the else",
       "*Ifdef: S\r\n*Feature: Out\r\n*Else:\r\n*Feature: In\r\n*Endif:\r\n", {"In"}},
      {"elseifdef after a taken ifdef stays inactive",
       "*Define: S\r\n*Define: T\r\n*Ifdef: S\r\n*Feature: First\r\n*Elseifdef: T\r\n*Feature: Second\r\n"
       "*Else:\r\n*Feature: Third\r\n*Endif:\r\n",
       {"First"}},
      {"elseifdef after an untaken ifdef",
       "*Define: T\r\n*Ifdef: S\r\n*Feature: First\r\n*Elseifdef: T\r\n*Feature: Second\r\n*Else:\r\n"
       "*Feature: Third\r\n*Endif:\r\n",
       {"Second"}},
      {"ifdef nested in an inactive block stays out",
       "*Define: S\r\n*Ifdef: NONE\r\n*Ifdef: S\r\n*Feature: Deep\r\n*Endif:\r\n*Feature: Shallow\r\n*Endif:\r\n"
       "*Feature: Out",
       {"Out"}},
      {"else nested in an inactive block stays out",
       "*Ifdef: NONE\r\n*Ifdef: OTHER\r\n*Else:\r\n*Feature: Deep\r\n*Endif:\r\n*Endif:\r\n", {}},
      {"undefine",
       "*Define: S\r\n*Undefine: S\r\n*Ifdef: S\r\n*Feature: Out\r\n*Else:\r\n*Feature: In\r\n*Endif:\r\n", {"In"}},
      {"symbols compare by their printable characters",
       "*Define: WIN NT\r\n*Ifdef:   WINNT   \r\n*Feature: In\r\n*Endif:\r\n", {"In"}},
      {"a symbol is not a prefix", "*Define: WINNT_5\r\n*Ifdef: WINNT_51\r\n*Feature: Out\r\n*Endif:\r\n", {}},
      {"directives without a frame do nothing",
       "*Endif:\r\n*Else:\r\n*Elseifdef: S\r\n*Feature: Kept\r\n*Endif:\r\n*Feature: AlsoKept", {"Kept", "AlsoKept"}},
  };
  // Define, condition and feature lines are handled in the order they stand. In the case with two
  // taken symbols, S makes the first branch active, so neither T nor the *Else may open another
  // branch before *Endif.
  for (const Case& c : cases) {
    Reader r({{"kesh.gpd", c.text}}, "kesh.gpd");
    EXPECT_EQ(r.Features(), c.features) << c.what;
  }
}

TEST(XpuConditions, PpdLinesAreAllActive) {
  // In a PPD *Ifdef has no meaning. NONE is not defined, and the same line in a GPD would hide
  // everything up to *Endif. The feature name also keeps its asterisk, unlike in a GPD.
  Reader r({{"kesh.ppd", "*Ifdef: NONE\r\n*OpenUI *PageSize/Page Size: PickOne\r\n*CloseUI: *PageSize\r\n"}},
           "kesh.ppd");
  EXPECT_EQ(r.Features(), Strings{"*PageSize"});
}

TEST(XpuConditions, ConditionFrames) {
  // The argument says whether the surrounding block is active. A new frame takes that as its own
  // state and has no branch taken yet.
  XpuCondition frame(true);
  EXPECT_TRUE(frame.IsActive());
  EXPECT_FALSE(frame.IsTaken());
  // Active, taken and enclosing are separate facts. Switching the current branch off must not
  // change the enclosing state, and a taken mark has to outlast the branch, or a later *Else would
  // open a second one.
  frame.SetActive(false);
  EXPECT_FALSE(frame.IsActive());
  frame.MarkTaken();
  EXPECT_TRUE(frame.IsTaken());
  EXPECT_TRUE(frame.EnclosingActive());
  XpuSymbol symbol;
  // The 10 bytes are a space, eight printable characters and a CR; only the eight are stored,
  // hence the size of 8.
  ASSERT_TRUE(symbol.Init(" WINNT_51\r", 10));
  EXPECT_EQ(symbol.GetSize(), 8u);
  EXPECT_TRUE(symbol.Matches("WINNT_51", 8));
  EXPECT_TRUE(symbol.Matches(" WINNT_51 *", 10));  // only the first 10 bytes count: the "*" is past them
  // Both lengths must agree: 7 characters that begin the symbol do not match, nor do 9 that begin
  // with it.
  EXPECT_FALSE(symbol.Matches("WINNT_5", 7));
  EXPECT_FALSE(symbol.Matches("WINNT_511", 9));
}

// A fixture file's bytes.
std::string Fixture(const std::string& name) {
  // Binary mode keeps the CR LF pairs as they are in the file, which the reader's line rules
  // depend on. A file that cannot be opened gives an empty string.
  std::ifstream in(std::string(KESH_XPU_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string CoreUi(const std::string& release) { return std::string(KESH_XPU_CORE_UI) + "/coreui-" + release + ".dll"; }

TEST(XpuConditions, VersionSymbolsFromTheCoreUiFile) {
  // Expected for 5.1 and later. Release 5.0 differs in one place, LegacyFeature instead of
  // XPSFeature, while the other names are common to both.
  const Strings from51 = {"PaperSize", "XPSFeature", "W2K", "NT4", "Parser1", "Last"};
  struct Case {
    std::string release;
    int major, minor;
    Strings features;
  } cases[] = {
      {"6.0.6001", 6, 0, from51},
      {"5.1.2600", 5, 1, from51},
      {"10.0.19041", 10, 0, from51},
      {"5.0.2195", 5, 0, {"PaperSize", "LegacyFeature", "W2K", "NT4", "Parser1", "Last"}},
  };
  for (const Case& c : cases) {
    // Started at -1 because 0 is a real minor number here, as in 6.0, and must be seen to have
    // been written.
    int major = -1, minor = -1;
    ASSERT_TRUE(xpuReadFileVersion(CoreUi(c.release).c_str(), &major, &minor)) << c.release;
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    // The core UI file is linked into the driver folder under the configuration file's name,
    // UNIDRVUI.DLL. Its version then decides which conditional features of the same description
    // appear.
    Reader r({{"release.gpd", Fixture("release.gpd")}, {"common.gpd", Fixture("common.gpd")}}, "release.gpd",
             "UNIDRVUI.DLL", CoreUi(c.release));
    ASSERT_EQ(r.created, 0) << c.release;
    EXPECT_EQ(r.Features(), c.features) << c.release;
    EXPECT_EQ(r.Version(), "3.10");
  }
  // No core UI file, or one without a version resource: no version symbols.
  const Strings none = {"PaperSize", "LegacyFeature", "Last"};
  // The configuration file is named but nothing is linked under that name. Besides falling back to
  // LegacyFeature, the list loses W2K, NT4 and Parser1.
  Reader missing({{"release.gpd", Fixture("release.gpd")}, {"common.gpd", Fixture("common.gpd")}}, "release.gpd",
                 "UNIDRVUI.DLL");
  EXPECT_EQ(missing.Features(), none);
  Reader plain({{"release.gpd", Fixture("release.gpd")}, {"common.gpd", Fixture("common.gpd")}}, "release.gpd",
               "UNIDRVUI.DLL", std::string(KESH_DRIVER_TEST_LIBS) + "/DriverStrings.dll");
  EXPECT_EQ(plain.Features(), none);
  int major = 0, minor = 0;
  EXPECT_FALSE(xpuReadFileVersion(Fixture("release.gpd").c_str(), &major, &minor));
}

// ---- directives ----

TEST(XpuDirectives, ResourceLibrariesGiveThePdlCode) {
  struct Case {
    const char* file;
    std::string text;
    DWORD code;
  } cases[] = {
      {"k.gpd", "*ResourceDLL: \"kmwsres.dll\"", 11},
      {"k.gpd", "*ResourceDLL: \"DiafRes.dll\"", 30},
      {"k.gpd", "*ResourceDLL: \"keshstr.dll\"", 40},
      {"k.gpd", "*ResourceDLL: \"pclxlres.dll\"", 31},
      {"k.gpd", "*ResourceDLL: \"kmws_diaf.dll\"", 11},  // KMWS is asked first
      {"k.gpd", "*ResourceDLL: \"unires.dll\"", 0xFFFF},
      {"k.ppd", "*FileVersion: \"1.2\"", 20},
  };
  // A GPD gets its code from the name of its resource library, in upper or lower case; a name that
  // is not recognised leaves no code, so Pdl() gives 0xFFFF. A PPD has code 20 without any such
  // line.
  for (const Case& c : cases) {
    Reader r({{c.file, c.text}}, c.file);
    EXPECT_EQ(r.Pdl(), c.code) << c.text;
  }
}

TEST(XpuDirectives, FileVersionsAndSizeLimits) {
  Reader gpd({{"k.gpd",
               "*GPDFileVersion: \"1.02 .03\"\r\n*MinSize: PAIR(900, 1480)\r\n*MaxSize: PAIR(14030, 21600)\r\n"}},
             "k.gpd");
  // The quotes and the inner space are dropped from the value.
  EXPECT_EQ(gpd.Version(), "1.02.03");
  DWORD pair[2] = {};
  DWORD needed = 0;
  // With a null buffer the call succeeds and reports the size alone: two 4-byte numbers, so 8.
  EXPECT_EQ(xpuGetGlobalValue(XPU_VALUE_MINSIZE, nullptr, 0, &needed, gpd.handle), 0);
  EXPECT_EQ(needed, 8u);
  ASSERT_EQ(xpuGetGlobalValue(XPU_VALUE_MINSIZE, pair, 8, &needed, gpd.handle), 0);
  EXPECT_EQ(pair[0], 900u);
  EXPECT_EQ(pair[1], 1480u);
  ASSERT_EQ(xpuGetGlobalValue(XPU_VALUE_MAXSIZE, pair, 8, &needed, gpd.handle), 0);
  EXPECT_EQ(pair[0], 14030u);
  EXPECT_EQ(pair[1], 21600u);
  // Size and PDL queries without a buffer; a missing PDL answers 1.
  EXPECT_EQ(xpuGetGlobalValue(XPU_VALUE_FILEVERSION, nullptr, 0, &needed, gpd.handle), 0);
  // The size is counted from the text between the quotes before its space is dropped: 10 - 2 + 1 =
  // 9 bytes. The stored "1.02.03" takes 8, so the reported size can be larger than what is
  // written, but not smaller.
  EXPECT_EQ(needed, std::strlen("\"1.02 .03\"") - 2 + 1);
  EXPECT_EQ(xpuGetGlobalValue(XPU_VALUE_PDL, nullptr, 0, &needed, gpd.handle), 1);
  // The size is reported although the call fails, because a PDL code is 4 bytes whether or not the
  // description has one.
  EXPECT_EQ(needed, 4u);
  // A buffer too small for the pair is not written.
  DWORD small = 77;
  EXPECT_EQ(xpuGetGlobalValue(XPU_VALUE_MINSIZE, &small, 4, &needed, gpd.handle), 1);
  EXPECT_EQ(small, 77u);
  // 9 is not a value the call knows, so it fails even with a buffer that is large enough.
  EXPECT_EQ(xpuGetGlobalValue(9, pair, 8, &needed, gpd.handle), 1);

  // The version comes from *FileVersion; the 4.3 of the *PPD-Adobe line must not take its place.
  Reader ppd({{"k.ppd", "*PPD-Adobe: \"4.3\"\r\n*FileVersion: \"2.10\"\r\n*MinSize: PAIR(1, 2)\r\n"}}, "k.ppd");
  EXPECT_EQ(ppd.Version(), "2.10");
  EXPECT_EQ(ppd.Pdl(), 20u);
  EXPECT_EQ(xpuGetGlobalValue(XPU_VALUE_MINSIZE, pair, 8, &needed, ppd.handle), 1);  // no size limits in a PPD
}

// Shared by several tests that rely on its order and spelling: Letter is option 1 of *PageSize,
// and the lengths of the keywords enter the size check in OptionsAndTheirIndexes. The
// *OrderDependency, *DefaultPageSize and *PageRegion lines are there to show that they add no
// option.
const char kPpd[] =
    "*PPD-Adobe: \"4.3\"\r\n"
    "*FileVersion: \"1.0\"\r\n"
    "*OpenUI *PageSize/Page Size: PickOne\r\n"
    "*OrderDependency: 30 AnySetup *PageSize\r\n"
    "*DefaultPageSize: A4\r\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\r\n"
    "*PageSize Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\r\n"
    "*PageSize A3 R/Big one: \"\"\r\n"
    "*CloseUI: *PageSize\r\n"
    "*OpenUI *InputSlot/Paper Source: PickOne\r\n"
    "*InputSlot 1Tray/First Drawer: \"\"\r\n"
    "*InputSlot BypassTray/Hand Feed: \"\"\r\n"
    "*CloseUI: *InputSlot\r\n"
    "*PageRegion A4/A4: \"\"\r\n";

TEST(XpuDirectives, PpdUiBlocks) {
  Reader r({{"kesh.ppd", kPpd}}, "kesh.ppd");
  ASSERT_EQ(r.created, 0);
  EXPECT_EQ(r.Features(), (Strings{"*PageSize", "*InputSlot"}));
  // An option's name is the text before the slash without its spaces, so "A3 R/Big one" gives A3R.
  EXPECT_EQ(r.Options("*PageSize"), (Strings{"A4", "Letter", "A3R"}));
  EXPECT_EQ(r.Options("*InputSlot"), (Strings{"1Tray", "BypassTray"}));
  // Enumeration wants the exact feature name with its asterisk, while xpuFindOptionA and
  // xpuGetOptionByIndexA also accept the name without it.
  EXPECT_EQ(r.Options("PageSize"), Strings{"<none>"});
  char text[64];
  // The id leads to the option's keyword, here BypassTray in *InputSlot, and the answer is the
  // text behind that keyword's slash.
  EXPECT_EQ(r.handle->parser->GetOptionDisplayText(XPU_NAME_TRAY, 20, text, sizeof text), 0);
  EXPECT_STREQ(text, "Hand Feed");
  // Id 29 is Letter. A buffer of 4 bytes cuts "US Letter" to three characters and a terminator,
  // and the call still returns 0.
  EXPECT_EQ(r.handle->parser->GetOptionDisplayText(XPU_NAME_PAPER, 29, text, 4), 0);
  EXPECT_STREQ(text, "US ");
  DiagCapture diag;
  // A valid paper id, but no *PageSize option of this description belongs to it, so the call fails
  // and leaves a trace.
  EXPECT_EQ(r.handle->parser->GetOptionDisplayText(XPU_NAME_PAPER, 12, text, sizeof text), 1);
  EXPECT_TRUE(diag.Contains("not found Option item[12].\r\n"));
}

TEST(XpuDirectives, GpdFeaturesAndOptions) {
  // Orphan comes before any feature and is dropped. Braces and *DefaultOption add nothing, so
  // Letter is listed once. Options join the feature pushed last.
  Reader r({{"kesh.gpd",
             "*GPDSpecVersion: \"1.0\"\r\n*Option: Orphan\r\n*Feature: PaperSize\r\n{\r\n  *Option: A4\r\n"
             "  *DefaultOption: Letter\r\n  *Option: Letter\r\n}\r\n*Feature: InputBin\r\n*Option: 1Tray\r\n"
             "*Option: LCT\r\n*Feature:    \r\n*Option: ToTheLast\r\n"}},
           "kesh.gpd");
  EXPECT_EQ(r.Features(), (Strings{"PaperSize", "InputBin"}));
  EXPECT_EQ(r.Options("PaperSize"), (Strings{"A4", "Letter"}));
  EXPECT_EQ(r.Options("InputBin"), (Strings{"1Tray", "LCT", "ToTheLast"}));  // the empty feature was never pushed
}

// ---- entry points ----

TEST(XpuEntryPoints, FindOptionComparesTheAskedLength) {
  Reader ppd({{"kesh.ppd", kPpd}}, "kesh.ppd");
  // Leading asterisks are ignored on both sides, so "PageSize" finds "*PageSize" here and
  // "*Duplex" finds "Duplex" below.
  EXPECT_EQ(ppd.Found("PaperSize"), 0);
  EXPECT_EQ(ppd.Found("PageSize"), 1);
  EXPECT_EQ(ppd.Found("*PageSize"), 1);
  EXPECT_EQ(ppd.Found("*InputSlot"), 1);
  Reader gpd({{"kesh.gpd", "*Feature: AutoConfigOrgTrayFeed\r\n*Feature: Duplex\r\n"}}, "kesh.gpd");
  // Only as many characters as were asked for are compared: the 10 of "AutoConfig" begin
  // AutoConfigOrgTrayFeed. "Duplexer" is longer than Duplex and finds nothing.
  EXPECT_EQ(gpd.Found("AutoConfig"), 1);
  EXPECT_EQ(gpd.Found("*AutoConfig"), 1);
  EXPECT_EQ(gpd.Found("*Duplex"), 1);
  EXPECT_EQ(gpd.Found("Duplexer"), 0);
  EXPECT_EQ(gpd.Found("Staple"), 0);
  // Not found leaves the flag alone; either bad handle copy fails.
  int flag = 5;
  EXPECT_EQ(xpuFindOptionA(gpd.handle, "Staple", &flag, gpd.handle), 0);
  EXPECT_EQ(flag, 5);
  // A zeroed handle has the wrong tag. Each of the two handle arguments is tried with it in turn,
  // and the flag must keep its 5 both times.
  XpuHandle fake{};
  EXPECT_EQ(xpuFindOptionA(gpd.handle, "Duplex", &flag, &fake), 1);
  EXPECT_EQ(xpuFindOptionA(&fake, "Duplex", &flag, gpd.handle), 1);
  EXPECT_EQ(flag, 5);
  // An empty feature list answers 1.
  Reader empty({{"kesh.gpd", "*GPDFileVersion: \"1\"\r\n"}}, "kesh.gpd");
  // An empty list is an error, whereas a name not found in a filled list returns 0.
  EXPECT_EQ(xpuFindOptionA(empty.handle, "Duplex", &flag, empty.handle), 1);
}

TEST(XpuEntryPoints, OptionsAndTheirIndexes) {
  Reader ppd({{"kesh.ppd", kPpd}}, "kesh.ppd");
  int index = 7;
  EXPECT_EQ(xpuGetOptionByIndexA(ppd.handle, "PageSize", "Letter", &index), 0);  // tried as "*PageSize"
  EXPECT_EQ(index, 1);
  EXPECT_EQ(xpuGetOptionByIndexA(ppd.handle, "*InputSlot", "BypassTray", &index), 0);
  EXPECT_EQ(index, 1);
  // Option names must match in full, unlike the feature names of xpuFindOptionA. A failed lookup
  // sets the index to -1, so an earlier result cannot be mistaken for this one.
  EXPECT_EQ(xpuGetOptionByIndexA(ppd.handle, "*InputSlot", "Bypass", &index), 1);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(xpuGetOptionByIndexA(ppd.handle, "Duplex", "On", &index), 1);
  EXPECT_EQ(index, -1);

  // Sizes: each keyword counts its buffer (length + 1) and one more, plus one.
  DWORD needed = 0;
  EXPECT_EQ(xpuEnumOptionsA("*PageSize", nullptr, 0, &needed, ppd.handle), 0);
  // The sum is 5 + 9 + 7 + 1 = 22. The keywords are measured with their spaces, so this is more
  // than the 15 bytes that "A4", "Letter" and "A3R" take as a list.
  EXPECT_EQ(needed, (4u + 1) + (8 + 1) + (6 + 1) + 1);  // " A4", " Letter", " A3 R" as given
  char small[8];
  DiagCapture diag;
  EXPECT_EQ(xpuEnumOptionsA("*PageSize", small, sizeof small, &needed, ppd.handle), 1);
  EXPECT_TRUE(diag.Contains("overflow, not enough buffer size.\r\n"));
  EXPECT_EQ(xpuEnumOptionsA("Nothing", nullptr, 0, &needed, ppd.handle), 1);
  // An unknown feature resets the size, which still held the value of the calls above.
  EXPECT_EQ(needed, 0u);
}

TEST(XpuEntryPoints, DisplayNamesFromTheDescriptionAndTheBuiltInNames) {
  Reader ppd({{"kesh.ppd", kPpd}}, "kesh.ppd");
  // Starts at 99, a value none of the lookups expects, so that the id is known to come from the
  // call.
  DWORD id = 99;
  EXPECT_EQ(xpuGetDisplayNameW(ppd.handle, XPU_NAME_PAPER, u"A4", &id), 0);
  EXPECT_EQ(id, 16u);
  // The description gives the option Letter this text, and the keyword Letter has id 29.
  EXPECT_EQ(xpuGetDisplayNameW(ppd.handle, XPU_NAME_PAPER, u"US Letter", &id), 0);  // the option's display text
  EXPECT_EQ(id, 29u);
  EXPECT_EQ(xpuGetDisplayNameW(ppd.handle, XPU_NAME_TRAY, u"Hand Feed", &id), 0);
  EXPECT_EQ(id, 20u);
  EXPECT_EQ(xpuGetDisplayNameW(ppd.handle, XPU_NAME_PAPER, u"往復はがき", &id), 0);  // built-in Japanese name
  EXPECT_EQ(id, 47u);
  EXPECT_EQ(xpuGetDisplayNameW(ppd.handle, XPU_NAME_PAPER, u"11x17 ｲﾝﾁ", &id), 0);
  EXPECT_EQ(id, 26u);
  EXPECT_EQ(xpuGetDisplayNameW(ppd.handle, XPU_NAME_PAPER, u"Envelope DL", &id), 0);
  EXPECT_EQ(id, 41u);
  EXPECT_EQ(xpuGetDisplayNameW(ppd.handle, XPU_NAME_PAPER, u"No Such Paper", &id), 1);
  // A failed lookup clears the id to 0 and does not leave the previous one standing.
  EXPECT_EQ(id, 0u);
  // A GPD option has no display text: the names come from the tables.
  Reader gpd({{"kesh.gpd", "*Feature: PaperSize\r\n*Option: A4\r\n"}}, "kesh.gpd");
  EXPECT_EQ(xpuGetDisplayNameW(gpd.handle, XPU_NAME_PAPER, u"A4", &id), 0);
  EXPECT_EQ(id, 16u);
  DiagCapture diag;
  // This method needs the tray feature in the description itself. The GPD has just PaperSize, so
  // the search ends at the feature and not at the name.
  EXPECT_EQ(gpd.handle->parser->GetIdByDisplayName(XPU_NAME_TRAY, u"Tray 1", &id), 1);
  EXPECT_TRUE(diag.Contains("not found Feature item[InputBin].\r\n"));
}

// Tray names through the string library that the driver's PDL kind selects.
TEST(XpuEntryPoints, TrayNamesThroughTheLibraryOfThePdl) {
  struct Case {
    const char* what;
    DWORD pdl;
    bool xml;
    std::u16string name;
    DWORD id;
  } cases[] = {
      {"keshstrings", 40, true, u"Tray 1", 10},
      {"keshstrings", 40, true, u"One Sheet Bypass Tray", 16},
      {"keshstrings, two rows", 40, true, u"Large Capacity Tray", 21},
      {"keshstrings, exact", 40, true, u"tray 1", 0},
      {"keshstrings not named", 40, false, u"Tray 1", 0},
  };
  // An expected id of 0 means that the lookup must fail. Names are compared exactly, so "tray 1"
  // does not find "Tray 1".
  for (const Case& c : cases) {
    kesh_test::ModelBlock block{{"Kesh Colour 5200"}, {}, {}};
    // The library is linked in every case, but without this entry in the model's XML it is not
    // used, and "Tray 1" stays unknown.
    if (c.xml) block.values.push_back({"resdllinfo", "xpscsres", "keshstr.dll"});
    Reader r({{"kesh.gpd", "*Feature: InputBin\r\n*Option: 1Tray\r\n"},
              {"derdep_c5200.xml", kesh_test::DependencyXml({block})}},
             "kesh.gpd");
    // Runs after the Reader has parsed its description, so the library and the PDL kind have to be
    // looked up when a name is asked for and not when the handle is made.
    r.folder.DependentFiles({"derdep_c5200.xml"}).Link("keshstr.dll", KESH_STRINGS_DLL).Dword("DriverPDL", c.pdl);
    DWORD id = 99;
    EXPECT_EQ(xpuGetDisplayNameW(r.handle, XPU_NAME_TRAY, c.name.c_str(), &id), c.id ? 0 : 1) << c.what;
    EXPECT_EQ(id, c.id) << c.what;
  }
}

// The fixture printers come from one description each: what the reader finds
// in their GPD or PPD must agree with their printer data and core model.
TEST(XpuFixturePrinters, AgreeWithPrinterDataAndCoreModel) {
  struct Case {
    const char* id;
    DWORD pdl;
    const char* trayLibrary;  // linked into the driver folder; keshstrings by the model XML
    std::string built;
  } cases[] = {
      {"kesh-xps", 40, "keshstr.dll", KESH_STRINGS_DLL},
      {"kesh-kmws", 11, "KMWSRES.DLL", std::string(KESH_TEST_CORE_LIBS) + "/KMWSRES.DLL"},
      {"kesh-pcl", 30, "DIAFRES.DLL", std::string(KESH_TEST_CORE_LIBS) + "/DIAFRES.DLL"},
      {"kesh-ps", 20, nullptr, ""},
  };
  // The code is compared three ways: derived from the description, stored in the printer's data,
  // and written in the table. A change to a fixture has to keep all of them in step.
  for (const Case& c : cases) {
    kesh_test::FixturePrinter printer(c.id);
    DalContext context{};
    context.tag = DAL_UI_TAG;
    context.printer = printer.Open();
    XpuHandle* handle = nullptr;
    ASSERT_EQ(xpuCreate(&context, &handle, static_cast<XpuHandle*>(GlobalAlloc(GPTR, sizeof(XpuHandle)))), 0) << c.id;
    DWORD code = 0, data = 0, needed = 0;
    ASSERT_EQ(xpuGetGlobalValue(XPU_VALUE_PDL, &code, 4, &needed, handle), 0);
    ASSERT_EQ(ctuGetRegistry(&context, CTU_REG_DRIVERPDL, &data), S_OK);
    EXPECT_EQ(code, data) << c.id;
    EXPECT_EQ(code, c.pdl) << c.id;
    // Every feature the description declares is one of the core model's.
    std::string model;
    // The core model is found by the ending of its file name; the check below stops the test if
    // there is none, since the keyword searches would have nothing to search.
    for (const auto& entry : std::filesystem::directory_iterator(printer.DriverFolder()))
      if (entry.path().string().ends_with("-core.xml")) {
        std::ifstream in(entry.path(), std::ios::binary);
        model.assign(std::istreambuf_iterator<char>(in), {});
      }
    ASSERT_FALSE(model.empty()) << c.id;
    DWORD size = 0;
    handle->parser->EnumFeatures(nullptr, 0, &size);
    std::vector<char> list(size);
    ASSERT_EQ(handle->parser->EnumFeatures(list.data(), size, &size), 0);
    int count = 0;
    for (const char* at = list.data(); *at; at += std::strlen(at) + 1, ++count) {
      // PPD names carry an asterisk that the core model's keywords lack.
      std::string keyword = at[0] == '*' ? at + 1 : at;
      // The closing quote belongs to the searched text, so a keyword that merely begins a longer
      // one does not count as found.
      EXPECT_NE(model.find("<feature keyword=\"" + keyword + "\""), std::string::npos) << c.id << " " << at;
    }
    // Keeps the loop above from passing on an empty or nearly empty list.
    EXPECT_GT(count, 5) << c.id;
    int found = 0;
    EXPECT_EQ(xpuFindOptionA(handle, "InputBin", &found, handle), 0);
    EXPECT_EQ(found, 1) << c.id;
    // Tray names through the library that the printer's kind selects.
    if (c.trayLibrary) {
      // The dependency XML must name the printer's own model, so the name is taken from the
      // "Name=" line of the folder's driver.txt; 5 is the length of that prefix.
      std::ifstream driver(printer.Folder() + "/driver.txt");
      std::string line, modelName;
      while (std::getline(driver, line))
        if (line.rfind("Name=", 0) == 0) modelName = line.substr(5);
      // Added after the handle was made, which works because the library is looked up at the time
      // of the name query. The PostScript printer has no tray library and skips this part.
      printer.Link(c.trayLibrary, c.built)
          .File("derdep_fixture.xml", kesh_test::DependencyXml({{{modelName}, {}, {{"resdllinfo", "xpscsres", c.trayLibrary}}}}))
          .DependentFiles({"derdep_fixture.xml"});
      DWORD id = 0;
      EXPECT_EQ(xpuGetDisplayNameW(handle, XPU_NAME_TRAY, u"Tray 1", &id), 0) << c.id;
      EXPECT_EQ(id, 10u) << c.id;
    }
    xpuDestroy(handle);
  }
}

// The fixture XPS printer's tray names in the user's UI language: keshstrings
// answers from the language's table, so the reader maps the names the core
// driver shows in that language, and an English name no longer.
TEST(XpuFixturePrinters, TrayNamesInTheUiLanguage) {
  struct Case {
    const char* language;
    std::u16string name;
    DWORD id;
  } cases[] = {
      {"1041", u"トレイ1", 10},
      {"1041", u"1枚手差しトレイ", 16},
      {"1041", u"大量給紙トレイ", 21},
      {"1041", u"Tray 1", 0},
      {"1031", u"Fach 1", 10},
      {"1031", u"Fach 2", 11},
      {"1031", u"Einzelblatt-Stapeleinzug", 16},
      {"1031", u"Stapeleinzug", 20},
      {"1031", u"Großraumfach", 21},
      {"1031", u"Tray 1", 0},
      {"1033", u"Tray 1", 10},
  };
  // One printer and one handle serve all the languages, so the test also shows that no language is
  // fixed at creation.
  kesh_test::FixturePrinter printer("kesh-xps");
  std::ifstream driver(printer.Folder() + "/driver.txt");
  std::string line, modelName;
  while (std::getline(driver, line))
    if (line.rfind("Name=", 0) == 0) modelName = line.substr(5);
  const kesh_test::ModelBlock block{{modelName}, {}, {{"resdllinfo", "xpscsres", "keshstr.dll"}}};
  printer.Link("keshstr.dll", KESH_STRINGS_DLL)
      .File("derdep_fixture.xml", kesh_test::DependencyXml({block}))
      .DependentFiles({"derdep_fixture.xml"});
  DalContext context{};
  context.tag = DAL_UI_TAG;
  context.printer = printer.Open();
  XpuHandle* handle = nullptr;
  ASSERT_EQ(xpuCreate(&context, &handle, static_cast<XpuHandle*>(GlobalAlloc(GPTR, sizeof(XpuHandle)))), 0);
  for (const Case& c : cases) {
    // Set before each query: the same handle must answer "Tray 1" with 0 under 1041 and 1031 and
    // with 10 under 1033.
    setenv("KESH_UI_LANGUAGE", c.language, 1);
    DWORD id = 99;
    EXPECT_EQ(xpuGetDisplayNameW(handle, XPU_NAME_TRAY, c.name.c_str(), &id), c.id ? 0 : 1) << c.language;
    EXPECT_EQ(id, c.id) << c.language << " " << KeshUtf8FromWide(c.name);
  }
  // The variable belongs to the whole process, so it is removed to keep later tests from running
  // in the last language.
  unsetenv("KESH_UI_LANGUAGE");
  xpuDestroy(handle);
}

TEST(XpuEntryPoints, Tables) {
  const XpuTrayEntry* trays = xpuTrayTable();
  // First and last rows are checked so that a row added or lost at either end, or a wrong row
  // count, shows up.
  EXPECT_STREQ(trays[0].keyword, "1Tray");
  EXPECT_STREQ(trays[XPU_TRAY_ROWS - 1].keyword, "HCIN");
  EXPECT_EQ(xpuTrayIdOfKeyword("1-Sheet Bypass"), 16);
  EXPECT_EQ(xpuTrayIdOfKeyword("LCT"), 21);
  // Tray keywords are compared with their case: "LCT" is 21, "lct" is not known and gives 0.
  EXPECT_EQ(xpuTrayIdOfKeyword("lct"), 0);
  const XpuPaperEntry* papers = xpuPaperTable();
  EXPECT_EQ(papers[0].id, 12);
  EXPECT_EQ(papers[XPU_PAPER_ROWS - 1].id, 84);
  EXPECT_EQ(papers[XPU_PAPER_ROWS - 1].kmwsString, 529u);
  EXPECT_EQ(xpuPaperIdOfKeyword("8kai"), 42);
  EXPECT_EQ(xpuPaperIdOfKeyword("16Kai"), 43);
  // The keyword is used with its space here. It has a row of its own, 30016, separate from the 16
  // of A4.
  EXPECT_EQ(xpuPaperIdOfKeyword("A4 R"), 30016);
  EXPECT_EQ(xpuLanguageCode("PCLXL"), 31u);
  EXPECT_EQ(xpuLanguageCode("pcl5"), 0u);
  // The UTF-16 Japanese names: "A4 横" is A, 4, space and U+6A2A.
  for (size_t i = 0; i < XPU_PAPER_ROWS; ++i)
    if (papers[i].id == 30016) {
      // Wrapped in strings so that the characters are compared and not the addresses.
      EXPECT_EQ(std::u16string(papers[i].japanese), std::u16string(u"A4 \u6A2A"));
    }
}

TEST(XpuEntryPoints, HandlesAndFailedParses) {
  // No printer in the context: the parse fails, the handle remains.
  DalContext none{};
  none.tag = DAL_UI_TAG;
  XpuHandle* handle = nullptr;
  auto* memory = static_cast<XpuHandle*>(GlobalAlloc(GPTR, sizeof(XpuHandle)));
  // Even this failed call hands the memory back as a handle with a proper tag, so the caller still
  // has to pass it to xpuDestroy, as it would after a success.
  EXPECT_EQ(xpuCreate(&none, &handle, memory), 1);
  ASSERT_EQ(handle, memory);
  EXPECT_EQ(handle->tag, XPU_TAG);
  EXPECT_EQ(xpuDestroy(handle), 0);
  // Not a GPD or PPD, or no description at all.
  Reader other({{"kesh.txt", "*Feature: A\r\n"}}, "kesh.txt");
  EXPECT_EQ(other.created, 1);
  Reader missing({}, "");
  EXPECT_EQ(missing.created, 1);
  Reader upper({{"KESH.GpD", "*Feature: A\r\n"}}, "KESH.GpD");
  EXPECT_EQ(upper.created, 0);
  // A wrong tag fails every entry point.
  XpuHandle fake{};
  DWORD needed = 0, id = 5;
  int index = 0;
  EXPECT_EQ(xpuDestroy(nullptr), 1);
  // `fake` lives on the stack, so the tag has to be checked before any memory is freed.
  EXPECT_EQ(xpuDestroy(&fake), 1);
  EXPECT_EQ(xpuEnumOptionsA("A", nullptr, 0, &needed, &fake), 1);
  EXPECT_EQ(xpuGetGlobalValue(1, nullptr, 0, &needed, &fake), 1);
  EXPECT_EQ(xpuGetOptionByIndexA(&fake, "A", "B", &index), 1);
  // The outputs are reset even when the handle is refused: the index to -1 and, below, the id to
  // 0. xpuFindOptionA differs, as it leaves its flag alone.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(xpuGetDisplayNameW(&fake, 1, u"A4", &id), 1);
  EXPECT_EQ(id, 0u);
}

// ---- damaged descriptions ----

TEST(XpuDamaged, ParseToAClearResult) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(40);
  std::string binary(20000, '\0');
  for (char& c : binary) c = char(random());
  // The leading CR LF ends whatever line or comment the noise has opened, which gives the feature
  // a line of its own.
  binary += "\r\n*Feature: AfterTheNoise\r\n";
  std::string nested;
  // The symbols go round S0, S1, S2, and the case defines S1 alone. The outermost block asks for
  // S0 and is inactive, so the blocks for S1 inside it must stay inactive too, and Deep is not
  // listed.
  for (int i = 0; i < 5000; ++i) nested += "*Ifdef: S" + std::to_string(i % 3) + "\r\n";
  nested += "*Feature: Deep\r\n";
  // As many *Endif lines as *Ifdef lines; with one fewer, Out would still be inside the inactive
  // outer block.
  for (int i = 0; i < 5000; ++i) nested += "*Endif:\r\n";
  nested += "*Feature: Out\r\n";
  // The line is 11 + 400 + 1 = 412 bytes, below the 511-byte split, so it is the length of the
  // name that is tested and not the line rule.
  std::string longInclude = "*Include: \"" + std::string(400, 'x') + "\"\r\n*Feature: Z\r\n";
  struct Case {
    const char* what;
    std::string text;
    Strings features;
  } cases[] = {
      {"binary bytes", binary, {}},
      {"an include without quotes", "*Include: b.gpd\r\n*Include: \"b.gpd\r\n*Feature: A\r\n", {"A"}},
      {"an include of nothing", "*Include: \"\"\r\n*Feature: A\r\n", {"A"}},
      {"an include of a folder", "*Include: \".\"\r\n*Feature: A\r\n", {"A"}},
      {"an include name too long", longInclude, {"Z"}},
      {"endif without a frame", "*Endif:\r\n*Endif:\r\n*Feature: A\r\n", {"A"}},
      {"thousands of nested ifdefs", "*Define: S1\r\n" + nested, {"Out"}},
      {"unclosed ifdefs", "*Define: S\r\n*Ifdef: S\r\n*Ifdef: T\r\n*Feature: X\r\n", {}},
      {"directives with nothing after them", "*Feature:\r\n*Option:\r\n*Ifdef:\r\n*Endif:\r\n*Define:\r\n", {}},
      {"only comments", "*%*%*%\r\n*%", {}},
  };
  for (const Case& c : cases) {
    // b.gpd is present in the folder, so the absence of feature B shows that the badly quoted
    // includes were not followed.
    Reader r({{"kesh.gpd", c.text}, {"b.gpd", "*Feature: B\r\n"}}, "kesh.gpd");
    // Damage inside a description does not make the parse fail; the lines that can be used are
    // kept.
    EXPECT_EQ(r.created, 0) << c.what;
    // The noise may happen to contain lines that count as features, so just the last name is
    // checked, after making sure that there is one.
    if (std::string(c.what) == "binary bytes") {
      Strings f = r.Features();
      ASSERT_FALSE(f.empty());
      EXPECT_EQ(f.back(), "AfterTheNoise");
    } else {
      EXPECT_EQ(r.Features(), c.features) << c.what;
    }
  }
  // Sizes without a comma, or without digits, are no pair.
  Reader sizes({{"kesh.gpd", "*MinSize: PAIR(900 1480)\r\n*MaxSize: PAIR(99999999999999999999,)\r\n"}}, "kesh.gpd");
  // Starts at 1 and 1, so that the 0 expected below must have been written by the call.
  DWORD pair[2] = {1, 1}, needed = 0;
  EXPECT_EQ(xpuGetGlobalValue(XPU_VALUE_MINSIZE, pair, 8, &needed, sizes.handle), 1);
  ASSERT_EQ(xpuGetGlobalValue(XPU_VALUE_MAXSIZE, pair, 8, &needed, sizes.handle), 0);
  // The comma is enough to make a pair. A number too large for 31 bits stops at 0x7FFFFFFF, and a
  // side without digits counts as 0.
  EXPECT_EQ(pair[0], 0x7FFFFFFFu);
  EXPECT_EQ(pair[1], 0u);
  // A PPD whose option line lies before its keyword's separator.
  Reader ppd({{"kesh.ppd", "*OpenUI *X: PickOne\r\n*OrderDependency: 1 AnySetup *X\r\n/*X\r\n*CloseUI:\r\n"
                           "*CloseUI:\r\n*OpenUI /:\r\n"}},
             "kesh.ppd");
  EXPECT_EQ(ppd.Features(), Strings{"*X"});
  EXPECT_EQ(ppd.Options("*X"), Strings{});
}

// ---- the line list ----

TEST(XpuLineList, InsertAtKeepsOrderAndCache) {
  // The list holds the pointers it is given, so the checks compare addresses. The inserts give
  // {1}, {0, 1}, {0, 1, 4}, {0, 1, 2, 4} and finally {0, 1, 2, 3, 4}.
  CItemList list;
  int items[5] = {0, 1, 2, 3, 4};
  ASSERT_TRUE(list.InsertAt(0, &items[1]));
  ASSERT_TRUE(list.InsertAt(0, &items[0]));
  ASSERT_TRUE(list.InsertAt(99, &items[4]));  // past the end: appended
  ASSERT_TRUE(list.InsertAt(2, &items[2]));
  // The cached position follows the item just inserted; if it were left behind after an insert,
  // later lookups would start from the wrong place.
  EXPECT_EQ(list.CacheIndex(), 2);
  ASSERT_TRUE(list.InsertAt(3, &items[3]));
  // A negative position and a null item are refused, and the count of 5 below confirms that
  // neither changed the list.
  EXPECT_FALSE(list.InsertAt(-1, &items[3]));
  EXPECT_FALSE(list.InsertAt(0, nullptr));
  ASSERT_EQ(list.GetCount(), 5);
  // Read forwards and then backwards, so that lookups move away from the cached position in both
  // directions.
  for (LONG i = 0; i < 5; ++i) EXPECT_EQ(list.GetAt(i), &items[i]);
  for (LONG i = 4; i >= 0; --i) EXPECT_EQ(list.GetAt(i), &items[i]);
}

}  // namespace
