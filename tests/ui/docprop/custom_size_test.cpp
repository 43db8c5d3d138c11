// The custom paper size dialog (template 111 of keshpanel) over the settings
// double: what it shows for a stored size and limits, what OK writes, how
// typed values, unit switches and leaving a field are corrected.
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/htmlhelp.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/ui/settings_page_fixture.h"
#include "ui/pages/dpu_custom.h"

namespace {

// Checks the conversions between the stored size, which is in points, and the fields, which count
// tenths of a millimetre (unit 0) or hundredths of an inch (unit 1). Item 307 holds the size and
// the feed edge, item 64 the unit. Each test prepares these items, lets a script act as the user
// inside Run, and then reads back what the dialog stored. Run gives 1 after an OK that stored the
// size and 0 after Cancel. Conversions cut fractions off instead of rounding, which explains
// expected values that look one too low.
class CustomSizeTest : public kesh_test::SettingsPageTest {
 protected:
  // The four limits are the smallest and largest width, then the smallest and largest length, in
  // thousandths of a millimetre: 100000 is 100.0 mm, or 1000 in the width field.
  void Arrange() override {
    // A4-wide to long-banner limits, Letter stored, millimetres.
    pt_double::SetCustomLimits(part, 100000, 320000, 148000, 1200000);
    pt_double::SetText(part, 307, "612 792 0 0 ShortEdge");
    pt_double::SetNumber(part, 64, 0);
    pt_double::SetText(part, 126, "C:\\help\\");
    param.signature = CUSTOMSIZE_SIGNATURE;
    param.context = &f.context;
  }
  // Runs the dialog with `script` playing the user; its result.
  INT_PTR Run(std::function<void(KeshUiHost&, HWND)> script) {
    return RunDialog(DPU_CUSTOMSIZE_DIALOG, dpuCustomSizeDlgProc, reinterpret_cast<LPARAM>(&param),
                     std::move(script));
  }
  std::string Size() { return pt_double::Text(part, 307); }
  // The write log outlives a single run, so a test that relies on something not being written
  // clears it first.
  bool Wrote(DWORD id) { return pt_double::Writes().count(id) > 0; }

  CustomSizeParam param{};
};

// 612 points are 8.5 inches or 215.9 mm, hence 850 and 2159; 792 points are 11 inches or 279.4 mm,
// hence 1100 and 2794. Control 1709, which carries the allowed range, is visible and 1701 hidden
// because the limits are known.
TEST_F(CustomSizeTest, LetterShownInEitherUnitAndWrittenBackUnchanged) {
  struct Case {
    LONG unit;
    const char* width;
    const char* length;
    int checked;
  };
  for (const Case& c : {Case{0, "2159", "2794", 1705}, Case{1, "850", "1100", 1706}}) {
    SCOPED_TRACE(c.unit);
    pt_double::SetText(part, 307, "612 792 0 0 ShortEdge");
    pt_double::SetNumber(part, 64, 1 - c.unit);
    pt_double::Writes().clear();
    pt_double::SetNumber(part, 64, c.unit);
    EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
                EXPECT_EQ(Text(dialog, 1702), c.width);
                EXPECT_EQ(Text(dialog, 1704), c.length);
                EXPECT_EQ(IsDlgButtonChecked(dialog, c.checked), BST_CHECKED);
                EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, 1709)));
                EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 1701)));
                EXPECT_TRUE(KeshUiSnapshot(user, "custom_size_unit" + std::to_string(c.unit)));
                user.Ok();
              }),
              1);
    EXPECT_EQ(Size(), "612 792 0 0 ShortEdge");
    EXPECT_EQ(pt_double::Number(part, 64), c.unit);
    EXPECT_TRUE(Wrote(64));
  }
}

// 2100 is 210 mm, or 595.27 points, stored as 595; 827 is 8.27 inches, or 595.44 points, also 595.
// In the third case 200 mm gives 566.9 and is cut to 566. A sheet wider than long keeps its two
// numbers in place and only the edge name changes to LongEdge.
TEST_F(CustomSizeTest, TypedWidthsBecomePoints) {
  struct Case {
    LONG unit;
    const char16_t* width;
    const char16_t* length;
    const char* stored;
  };
  const Case cases[] = {
      {0, u"2100", nullptr, "595 792 0 0 ShortEdge"},
      {1, u"827", nullptr, "595 792 0 0 ShortEdge"},
      {0, u"3000", u"2000", "850 566 0 0 LongEdge"},  // wider than long
      {0, u"2794", u"2794", "792 792 0 0 ShortEdge"},  // equal: short edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KeshUtf8FromWide(c.width));
    pt_double::SetText(part, 307, "612 792 0 0 ShortEdge");
    pt_double::SetNumber(part, 64, c.unit);
    EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
                // Emptying the field first leaves just the typed digits in it. A case without a
                // length keeps the stored 792.
                SetDlgItemTextW(dialog, 1702, u"");
                EXPECT_TRUE(user.Type(1702, c.width));
                if (c.length) {
                  SetDlgItemTextW(dialog, 1704, u"");
                  EXPECT_TRUE(user.Type(1704, c.length));
                }
                user.Ok();
              }),
              1);
    EXPECT_EQ(Size(), c.stored);
  }
}

// In inches the limits are cut to two decimals: 100 mm is 3.937 and shows as 3.93, 320 mm is
// 12.598 and shows as 12.59. The spin range follows the unit too, from 1000 to 3200 down to 393 to
// 1259, so it must be set again at each switch.
TEST_F(CustomSizeTest, RangeLabelsAndSpinRanges) {
  pt_double::SetNumber(part, 64, 0);
  Run([&](KeshUiHost& user, HWND dialog) {
    EXPECT_EQ(Text(dialog, 1709), "Width(&W):\n\r(100.0 to 320.0 mm)(Spinbox Unit 1 = 0.1 mm)");
    EXPECT_EQ(Text(dialog, 1710), "Length(&L):\n\r(148.0 to 1200.0 mm)(Spinbox Unit 1 = 0.1 mm)");
    KeshRange width = KeshGetRange(GetDlgItem(dialog, 1927));
    EXPECT_EQ(width.minimum, 1000);
    EXPECT_EQ(width.maximum, 3200);
    EXPECT_TRUE(user.Click(1706));
    EXPECT_EQ(Text(dialog, 1709), "Width(&W):\n\r(3.93 to 12.59 inch)(Spinbox Unit 1 = 0.01 inch)");
    EXPECT_EQ(Text(dialog, 1710), "Length(&L):\n\r(5.82 to 47.24 inch)(Spinbox Unit 1 = 0.01 inch)");
    width = KeshGetRange(GetDlgItem(dialog, 1927));
    EXPECT_EQ(width.minimum, 393);
    EXPECT_EQ(width.maximum, 1259);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, 1927)));
    user.Cancel();
  });
  // The limits go back to the private DEVMODE.
  EXPECT_EQ(pt_double::Number(part, 76), 100000);
  // Items 76 down to 73 hold the smallest width, largest width, smallest length and largest
  // length, and are filled although the dialog was cancelled.
  EXPECT_EQ(pt_double::Number(part, 75), 320000);
  EXPECT_EQ(pt_double::Number(part, 74), 148000);
  EXPECT_EQ(pt_double::Number(part, 73), 1200000);
}

// Only the length limit is long here, 33000 tenths of a millimetre against 12000 in the other
// tests, yet the width spin goes as well. The fields still work without spins, and OK stores the
// size as usual.
TEST_F(CustomSizeTest, LongLimitsHideBothSpinsAndDevmodeLimitsStandIn) {
  // No limits from the description: the private DEVMODE's, 3.3 m long.
  pt_double::ResetPages();
  pt_double::SetHandle(part, 167, panel);
  pt_double::SetNumber(part, 76, 100000);
  pt_double::SetNumber(part, 75, 320000);
  pt_double::SetNumber(part, 74, 148000);
  pt_double::SetNumber(part, 73, 3300000);
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              for (int id : {1927, 1928}) {
                EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, id))) << id;
                EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, id))) << id;
              }
              EXPECT_EQ(Text(dialog, 1702), "2159");
              user.Ok();
            }),
            1);
  EXPECT_EQ(Size(), "612 792 0 0 ShortEdge");
}

// The correction happens when the focus moves on, so each step focuses the other field before
// reading. A width of 5 rises to the minimum, 1000 or 393; a length of 99999 drops to the maximum,
// 12000 or 4724.
TEST_F(CustomSizeTest, LeavingAFieldCorrectsIntoTheLimits) {
  for (LONG unit : {0, 1}) {
    SCOPED_TRACE(unit);
    pt_double::SetNumber(part, 64, unit);
    Run([&](KeshUiHost& user, HWND dialog) {
      SetDlgItemTextW(dialog, 1702, u"");
      EXPECT_TRUE(user.Type(1702, u"5"));
      EXPECT_TRUE(user.Focus(1704));
      EXPECT_EQ(Text(dialog, 1702), unit ? "393" : "1000");
      SetDlgItemTextW(dialog, 1704, u"");
      EXPECT_TRUE(user.Type(1704, u"99999"));
      EXPECT_TRUE(user.Focus(1702));
      EXPECT_EQ(Text(dialog, 1704), unit ? "4724" : "12000");
      user.Cancel();
    });
  }
}

// Repeated switching must not let cut fractions add up, so three rounds have to show the same four
// numbers.
TEST_F(CustomSizeTest, UnitSwitchesKeepTheNumbers) {
  Run([&](KeshUiHost& user, HWND dialog) {
    for (int round = 0; round < 3; ++round) {
      EXPECT_TRUE(user.Click(1706));
      EXPECT_EQ(Text(dialog, 1702), "850");
      EXPECT_EQ(Text(dialog, 1704), "1100");
      EXPECT_TRUE(user.Click(1705));
      EXPECT_EQ(Text(dialog, 1702), "2159");
      EXPECT_EQ(Text(dialog, 1704), "2794");
    }
    // An edit in millimetres carries over through points.
    SetDlgItemTextW(dialog, 1702, u"");
    EXPECT_TRUE(user.Type(1702, u"2100"));
    EXPECT_TRUE(user.Click(1706));
    // 210 mm became 595 points, and 595 points are 8.263 inches, shown as 826. OK still stores
    // 595: working back from 826 would give 594.7 and lose a point.
    EXPECT_EQ(Text(dialog, 1702), "826");
    user.Ok();
  });
  EXPECT_EQ(Size(), "595 792 0 0 ShortEdge");
  EXPECT_EQ(pt_double::Number(part, 64), 1);
}

// 100 points are 352.7 tenths of a millimetre and 5000 are 17638.8, both outside the limits. With
// no edit the stored points must survive OK; recomputing the width from 352 would turn 100 into
// 99.
TEST_F(CustomSizeTest, SizeOutsideTheLimitsIsKeptUnedited) {
  pt_double::SetText(part, 307, "100 5000 0 0 ShortEdge");
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              EXPECT_EQ(Text(dialog, 1702), "352");
              EXPECT_EQ(Text(dialog, 1704), "17638");
              user.Ok();
            }),
            1);
  EXPECT_EQ(Size(), "100 5000 0 0 ShortEdge");
}

// Both an edit and a unit switch are pending when Cancel comes, and neither the size nor the unit
// may reach its item.
TEST_F(CustomSizeTest, CancelWritesNothing) {
  pt_double::Writes().clear();
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              SetDlgItemTextW(dialog, 1702, u"");
              EXPECT_TRUE(user.Type(1702, u"2100"));
              EXPECT_TRUE(user.Click(1706));
              user.Cancel();
            }),
            0);
  EXPECT_FALSE(Wrote(307));
  EXPECT_FALSE(Wrote(64));
  EXPECT_EQ(Size(), "612 792 0 0 ShortEdge");
}

// Neither the description nor items 73 to 76 supply limits here. The fields and unit buttons stay
// blank while fixed texts such as 1930 are still filled in, and OK ends with 0, the same result as
// Cancel.
TEST_F(CustomSizeTest, UnreadableLimitsShowOnlyTextsAndOkWritesNothing) {
  pt_double::ResetPages();
  pt_double::SetHandle(part, 167, panel);
  pt_double::Writes().clear();
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              EXPECT_EQ(Text(dialog, 1702), "");
              EXPECT_EQ(IsDlgButtonChecked(dialog, 1705), BST_UNCHECKED);
              EXPECT_EQ(IsDlgButtonChecked(dialog, 1706), BST_UNCHECKED);
              EXPECT_EQ(Text(dialog, 1930), "A: Width");
              user.Ok();
            }),
            0);
  EXPECT_TRUE(pt_double::Writes().empty());
}

// The topic file name is appended straight to item 126, whose value already ends in a backslash.
TEST_F(CustomSizeTest, HelpShowsTheTopicAndHidesWithoutAPath) {
  Run([&](KeshUiHost& user, HWND) {
    EXPECT_TRUE(user.Click(9));
    user.Cancel();
  });
  ASSERT_EQ(KeshHtmlHelpCalls().size(), 1u);
  EXPECT_EQ(KeshHtmlHelpCalls()[0].file, u"C:\\help\\IDH_DCUSTOM_SIZE.htm");
  EXPECT_EQ(KeshHtmlHelpCalls()[0].command, HH_DISPLAY_TOPIC);
  EXPECT_EQ(KeshHtmlHelpCalls()[0].caller, nullptr);
  pt_double::SetText(part, 126, "");
  Run([&](KeshUiHost& user, HWND dialog) {
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 9)));
    user.Cancel();
  });
}

// The window exists despite the failed initialisation, so the sign of failure is that no record
// was attached to it.
TEST_F(CustomSizeTest, WithoutARecordInitFails) {
  HWND dialog = CreateDialogParamW(panel, MAKEINTRESOURCEW(DPU_CUSTOMSIZE_DIALOG), nullptr, dpuCustomSizeDlgProc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_USER), 0);
  DestroyWindow(dialog);
}

}  // namespace
