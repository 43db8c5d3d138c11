// The Effects page's Print On lookups over a printer folder of the spooler
// stand-in: the printer's paper names and numbers, matched in both directions.
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/spooler.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/docprop/dpu_effects.h"

namespace {

// Looks up papers by number and by name through a bare page window, with no property sheet around
// it. The window's DWLP_USER slot leads to the page record, the record to the settings, and text
// item 168 there names the printer whose folder supplies the papers. Tests steer the lookups by
// changing item 168 or the record's signature. The printers and the record must be in place before
// a lookup runs.
class EffectsPaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt_double::Reset();
    KeshWindowsReset();
    // The test name and process id keep concurrent runs out of each other's folders. AddPrinter
    // builds on this path, so it has to be set first.
    base = ::testing::TempDir() + "effects_paper_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_" + std::to_string(getpid());
    // A name without a number: the names outnumber the numbers.
    AddPrinter(u"Effects Fixture", "ok",
               "paper\t9\tA4\t2100\t2970\t42\t42\t42\t42\npaper\t1\tLetter\t2159\t2794\t42\t42\t42\t42\n"
               "paper\t65535\tWide\t3000\t4000\t42\t42\t42\t42\npapername\tPoster\n");
    // This printer does list A4 as 9, so a lookup that finds nothing shows the failed query at
    // work, not a missing paper.
    AddPrinter(u"Effects Broken", "broken", "paper\t9\tA4\t2100\t2970\t42\t42\t42\t42\nfail\t2\n");
    part = f.Private();
    pt_double::SetText(part, 168, "Effects Fixture");
    data.signature = EFFECTSPAGEDATA_SIGNATURE;
    data.context = &f.context;
    page = CreateWindowExW(0, u"#32770", u"Effects", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(page, nullptr);
    list = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 100, 10, page, nullptr, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(&data));
  }
  void TearDown() override {
    KeshWindowsReset();
    KeshSpoolerRemovePrinter(u"Effects Fixture");
    KeshSpoolerRemovePrinter(u"Effects Broken");
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    pt_double::Reset();
  }
  // The temporary stream closes at the end of its statement, so the capabilities are fully written
  // before the printer is registered.
  void AddPrinter(const char16_t* name, const std::string& sub, const std::string& caps) {
    const std::string folder = base + "/" + sub;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/capabilities.txt") << caps;
    ASSERT_TRUE(KeshSpoolerAddPrinter(name, folder.c_str()));
  }
  WORD IdOf(const char16_t* text) {
    SetWindowTextW(list, text);
    return dpuGetPdoPaperId(page, list);
  }
  // Turns a null name into text, so found and missing papers can share one table and a mismatch
  // prints readably.
  static std::u16string Str(const WCHAR* s) { return s ? std::u16string(s) : u"(none)"; }

  std::string base;
  DalFixture f;
  OemPrivateDevmode* part = nullptr;
  EffectsPageData data{};
  HWND page = nullptr, list = nullptr;
};

TEST_F(EffectsPaperTest, NamesAndNumbersMatchBothWays) {
  const struct {
    WORD number;
    const char16_t* name;
  } kCases[] = {{9, u"A4"}, {1, u"Letter"}, {65535, u"Wide"}, {999, u"(none)"}, {0, u"(none)"}};
  // 65535 is the largest WORD and must still count as an ordinary paper number; 999 and 0 are not
  // in the folder.
  for (const auto& c : kCases) EXPECT_EQ(Str(dpuGetPdoPaperName(page, c.number)), c.name) << c.number;
  EXPECT_EQ(IdOf(u"A4"), 9);
  EXPECT_EQ(IdOf(u"Wide"), 65535);
  EXPECT_EQ(IdOf(u"a4"), 0);      // exact, case-sensitive
  EXPECT_EQ(IdOf(u"A4 "), 0);     // the full string
  EXPECT_EQ(IdOf(u"Poster"), 0);  // a name past the numbers is never walked
  EXPECT_EQ(IdOf(u""), 0);
}

TEST_F(EffectsPaperTest, FailuresGiveNoNameAndNoNumber) {
  // The printer's number query fails (-1).
  pt_double::SetText(part, 168, "Effects Broken");
  EXPECT_EQ(dpuGetPdoPaperName(page, 9), nullptr);
  EXPECT_EQ(IdOf(u"A4"), 0);
  // An unknown printer.
  pt_double::SetText(part, 168, "No Such Printer");
  EXPECT_EQ(dpuGetPdoPaperName(page, 9), nullptr);
  EXPECT_EQ(IdOf(u"A4"), 0);
  // A page without its record.
  pt_double::SetText(part, 168, "Effects Fixture");
  // The working printer is back and the context pointer is still set, so the cleared signature
  // alone makes the lookups refuse.
  data.signature = 0;
  EXPECT_EQ(dpuGetPdoPaperName(page, 9), nullptr);
  EXPECT_EQ(IdOf(u"A4"), 0);
  EXPECT_EQ(dpuGetPdoPaperId(page, nullptr), 0);
}

}  // namespace
