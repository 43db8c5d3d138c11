// The control tools over the settings double, which holds items the shipped
// item table leaves off (feature item 262 here).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/dal_fixture.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/ctrltool/ctu.h"

namespace {

std::vector<std::string> Split(const std::vector<char>& list) {
  std::vector<std::string> out;
  for (size_t at = 0; at < list.size() && list[at]; at += out.back().size() + 1) out.emplace_back(&list[at]);
  return out;
}

class DoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt_double::Reset();
    part = f.Private();
    pt_double::SetOptions(part, 262, {{"Off", 1, u"Off"}, {"Left", 2, u"Left(&L)"}, {"Dual", 3, u"Dual"}}, "Off");
    pt_double::SetOptions(part, 375, {{"None", 1, u"None"}, {"Punch2", 7, u"2 Holes(&2)"}}, "Punch2");
    pt_double::SetRow(375, "KeshPunch", u"Punch(&P):");
    pt_double::Constrain(part, 262, "Dual", {{"KeshPunch", "Punch2"}, {"KeshUnknown", "X"}});
  }
  void TearDown() override { pt_double::Reset(); }

  DalFixture f;
  const OemPrivateDevmode* part = nullptr;
};

TEST_F(DoubleTest, OptionsValueIdsAndConstraints) {
  DWORD needed = 0;
  ASSERT_EQ(dalEnumItemOptions(&f.context, 262, nullptr, 0, &needed), S_OK);
  std::vector<char> list(needed);
  ASSERT_EQ(dalEnumItemOptions(&f.context, 262, list.data(), needed, &needed), S_OK);
  EXPECT_EQ(Split(list), (std::vector<std::string>{"Off", "Left", "Dual"}));
  ASSERT_EQ(dalEnumConstrainedOptions(&f.context, 262, nullptr, 0, &needed), S_OK);
  list.assign(needed, 0);
  ASSERT_EQ(dalEnumConstrainedOptions(&f.context, 262, list.data(), needed, &needed), S_OK);
  EXPECT_EQ(Split(list), (std::vector<std::string>{"Dual"}));

  WORD value = 0;
  EXPECT_EQ(dalSetWordItem(&f.context, 262, 1), S_OK);
  EXPECT_EQ(pt_double::Text(part, 262), "Left");
  EXPECT_EQ(dalGetOptionItem(&f.context, 262, &value), S_OK);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(dalGetWordItem(&f.context, 262, &value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(dalSetWordItem(&f.context, 262, 3), E_INVALIDARG);
  EXPECT_EQ(dalGetOptionItem(&f.context, 375, &value), S_OK);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(dalFindItemByName("KeshPunch")->id, 375u);
  EXPECT_EQ(dalFindItemByName("KeshUnknown"), nullptr);
}

// The conflict lines name the double's display names, stripped; the feature the
// double has no row for gets empty names.
TEST_F(DoubleTest, ConflictLinesNameTheDoublesDisplayNames) {
  WCHAR text[CTU_MESSAGE_CHARS] = {};
  EXPECT_EQ(ctuAppendConflictLines(&f.context, 262, "Dual", text), 2);
  EXPECT_EQ(std::u16string(text), u"\nPunch : 2 Holes\n\n : \n");
  text[0] = 0;
  EXPECT_EQ(ctuAppendConflictLines(&f.context, 262, "Left", text), 0);
  EXPECT_EQ(std::u16string(text), u"");
}

}  // namespace
