// The control tools over the settings double, which holds items the shipped
// item table leaves off (feature item 262 here).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/dal_fixture.h"
#include "platform/module.h"
#include "platform/window.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/ctrltool/ctu.h"
#include "ui/ctrltool/ctu_bind.h"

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

// A combo bound to item 262 marks the constrained entry, and picking it names
// the double's display names in the conflict message.
TEST_F(DoubleTest, ABoundComboMarksTheConstrainedEntry) {
  KeshWindowsReset();
  HMODULE panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(panel, nullptr);
  HWND page = CreateWindowExW(0, u"#32770", u"Page", WS_POPUP | WS_VISIBLE, 0, 0, 760, 528, nullptr, nullptr, panel,
                              nullptr);
  HWND combo = CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 10, 10,
                               200, 24, page, reinterpret_cast<HMENU>(intptr_t(1210)), panel, nullptr);
  ASSERT_EQ(ctuBindComboBox(combo, &f.context, 262, nullptr), 1);
  EXPECT_EQ(KeshListEntries(combo), (std::vector<std::u16string>{u"Off", u"Left(&L)", u"Dual"}));
  EnumChildWindows(page, ctuSyncControlProc, 0);
  auto* record = reinterpret_cast<CtuComboBinding*>(GetWindowLongPtrW(combo, GWLP_USERDATA));
  EXPECT_EQ(record->entries[0].constrained, 0u);
  EXPECT_EQ(record->entries[1].constrained, 0u);
  EXPECT_EQ(record->entries[2].constrained, 1u);
  const size_t boxes = KeshMessageBoxes().size();
  SendMessageW(combo, CB_SETCURSEL, 2, 0);
  EXPECT_EQ(ctuApplyComboBox(combo, TRUE), 0);
  ASSERT_EQ(KeshMessageBoxes().size(), boxes + 1);
  EXPECT_EQ(KeshMessageBoxes().back().text,
            u"There are one or more competing settings.\nOne of the settings is:\n\nPunch : 2 Holes\n\n : \n");
  EXPECT_EQ(pt_double::Text(part, 262), "Off");
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  EXPECT_EQ(ctuApplyComboBox(combo, TRUE), 1);
  EXPECT_EQ(pt_double::Text(part, 262), "Left");
  EnumChildWindows(page, ctuUnbindControlProc, 0);
  EXPECT_EQ(GetWindowLongPtrW(combo, GWLP_USERDATA), 0);
  KeshWindowsReset();
  FreeLibrary(panel);
}

}  // namespace
