// The margin dialog's values: the signed field parser (long digit runs held
// at the largest value) and reading the three fields back into their limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "platform/window.h"
#include "ui/docprop/dpu_margin.h"

namespace {

// Checks the margin values without the real dialog: dpuParseSignedNumber on plain strings, then
// dpuMarginReadValues on a bare window holding three Edit controls with the ids of the margin
// fields. The fixture calls dpuMarginSetLimits first, because reading corrects each number into
// the limits kept in the same record.
TEST(ParseSignedNumber, KnownAnswers) {
  // Characters other than digits are passed over and a '-' negates wherever it stands: "3-5"
  // collects 35 and gives -35, "1,234" gives 1234.
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"-35", -35},
      {"3-5", -35},
      {"1,234", 1234},
      {"800", 800},
      {"", 0},
      {"-", 0},
      {"abc", 0},
      {"2147483647", 2147483647},
      {"123456789012", 2147483647},    // twelve digits stop at the largest value
      {"-123456789012", -2147483647},  // and at its negation after a '-'
      {"999999999999999999999999", 2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dpuParseSignedNumber(c.text, DWORD(std::strlen(c.text))), c.expected) << c.text;
  }
  // A null text gives 0 even though the length claims ten characters.
  EXPECT_EQ(dpuParseSignedNumber(nullptr, 10), 0);
  EXPECT_EQ(dpuParseSignedNumber("12345", 2), 12);  // the length bounds the walk
}

TEST(ParseSignedNumber, WalksAtMost256Characters) {
  // The 256 fillers use up the whole walk, so the digits behind them are not reached. With 254
  // fillers below, the two digits are the last characters inside it.
  std::string text(256, 'x');
  text += "42";
  EXPECT_EQ(dpuParseSignedNumber(text.c_str(), DWORD(text.size())), 0);
  text = std::string(254, 'x') + "42";
  EXPECT_EQ(dpuParseSignedNumber(text.c_str(), DWORD(text.size())), 42);
}

class MarginValues : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog = CreateWindowExW(0, u"#32770", u"Margin", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    for (int id : {DPU_MARGIN_HORIZONTAL, DPU_MARGIN_VERTICAL, DPU_MARGIN_BINDING}) {
      ASSERT_NE(CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, 0, 0, 40, 12, dialog,
                                reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr),
                nullptr);
    }
    param.signature = MARGIN_SIGNATURE;
    dpuMarginSetLimits(&param);
  }
  void TearDown() override { KeshWindowsReset(); }

  void Fields(const char* horizontal, const char* vertical, const char* binding) {
    SetDlgItemTextW(dialog, DPU_MARGIN_HORIZONTAL, KeshWideFromUtf8(horizontal).c_str());
    SetDlgItemTextW(dialog, DPU_MARGIN_VERTICAL, KeshWideFromUtf8(vertical).c_str());
    SetDlgItemTextW(dialog, DPU_MARGIN_BINDING, KeshWideFromUtf8(binding).c_str());
  }

  HWND dialog = nullptr;
  MarginParam param{};
};

TEST_F(MarginValues, LimitsSetAtOpening) {
  EXPECT_EQ(param.horizontalMin, -500);
  EXPECT_EQ(param.horizontalMax, 500);
  EXPECT_EQ(param.verticalMin, -500);
  EXPECT_EQ(param.verticalMax, 500);
  EXPECT_EQ(param.bindingMin, 0);
  EXPECT_EQ(param.bindingMax, 500);
}

TEST_F(MarginValues, FieldsCorrectedIntoTheirLimits) {
  // The binding margin has 0 as its lower limit, so "-5" becomes 0, while "3-5" stays -35 as a
  // vertical shift. "1,234" is read as 1234 and then held at 500.
  const struct {
    const char *horizontal, *vertical, *binding;
    int16_t h, v;
    uint16_t b;
  } cases[] = {
      {"-30", "25", "120", -30, 25, 120},
      {"800", "-800", "800", 500, -500, 500},
      {"-123456789012", "123456789012", "-5", -500, 500, 0},  // held, then corrected
      {"", "", "", 0, 0, 0},
      {"1,234", "3-5", "0", 500, -35, 0},
  };
  for (const auto& c : cases) {
    Fields(c.horizontal, c.vertical, c.binding);
    // The record is reused from row to row, so the row of empty fields also shows that old values
    // are overwritten with 0.
    dpuMarginReadValues(&param, dialog);
    EXPECT_EQ(param.horizontal, c.h) << c.horizontal;
    EXPECT_EQ(param.vertical, c.v) << c.vertical;
    EXPECT_EQ(param.binding, c.b) << c.binding;
  }
}

}  // namespace
