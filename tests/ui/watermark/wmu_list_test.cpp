// The Effects page's watermark list over the settings double (the shipped
// item table has no watermark items): the eight entries with their values,
// the entry of item 51 selected, the custom-text field, and the predefined
// text written to item 52.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/watermark/wmc.h"
#include "ui/watermark/wmu.h"

namespace {

// Drives the list-filling and text-writing calls against live combo box and edit windows on a bare
// dialog page, with the print settings held in memory by pt_double. The fixture builds fresh
// windows and settings for each test. Within a test, the table cases share them, so each pass
// first resets whatever the previous one left behind. Results are read back from the controls in
// the first test and from the double's stored text and write record in the second.
const std::vector<std::u16string> kNames{u"None",  u"Custom", u"Confidential", u"Copy",
                                         u"CopyRight", u"Final", u"Proof",       u"TopSecret"};

class WatermarkList : public testing::Test {
 protected:
  void SetUp() override {
    pt_double::Reset();
    KeshWindowsReset();
    part_ = f_.Private();
    panel_ = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(panel_, nullptr);
    pt_double::SetHandle(part_, 167, panel_);
    page_ = CreateWindowExW(0, u"#32770", u"Page", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, panel_,
                            nullptr);
    // The calls under test get just the page, so the child controls carry the ids by which they
    // can be looked up.
    list_ = CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 10, 10,
                            118, 100, page_, reinterpret_cast<HMENU>(intptr_t(WMU_WATERMARK_LIST)), panel_, nullptr);
    field_ = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, 10, 40, 118, 12, page_,
                             reinterpret_cast<HMENU>(intptr_t(WMU_CUSTOM_TEXT_FIELD)), panel_, nullptr);
  }
  void TearDown() override {
    KeshWindowsReset();
    pt_double::Reset();
    // A failed ASSERT in SetUp skips the test body but still runs TearDown, so the handle can be
    // null here.
    if (panel_) FreeLibrary(panel_);
  }

  DalFixture f_;
  OemPrivateDevmode* part_ = nullptr;
  HMODULE panel_ = nullptr;
  HWND page_ = nullptr;
  HWND list_ = nullptr;
  HWND field_ = nullptr;
};

TEST_F(WatermarkList, FillsTheEightEntriesAndSelectsItem51) {
  struct Case {
    LONG stored;
    WORD returned;
    LRESULT selected;  // CB_ERR: no entry selected
    bool fieldEnabled;
  };
  // Stored 0 to 8 come back unchanged, while 9 and 300 fall back to 0 and select the first entry.
  const Case cases[] = {{0, 0, 0, false}, {1, 1, 1, true},  {2, 2, 2, false}, {7, 7, 7, false},
                        {8, 8, CB_ERR, false},  // no entry carries 8
                        {9, 0, 0, false}, {300, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    SendMessageW(list_, CB_RESETCONTENT, 0, 0);
    // Starts the field in the opposite state: for stored 1 it begins disabled, so the last check
    // passes only if the call enabled it.
    EnableWindow(field_, !c.fieldEnabled);
    pt_double::SetNumber(part_, WMC_ITEM_SELECTION, c.stored);
    EXPECT_EQ(wmuFillWatermarkCombo(&f_.context, page_), c.returned);
    EXPECT_EQ(KeshListEntries(list_), kNames);
    for (LRESULT at = 0; at < 8; ++at) EXPECT_EQ(SendMessageW(list_, CB_GETITEMDATA, WPARAM(at), 0), at);
    EXPECT_EQ(SendMessageW(list_, CB_GETCURSEL, 0, 0), c.selected);
    EXPECT_EQ(bool(IsWindowEnabled(field_)), c.fieldEnabled);
  }
}

TEST_F(WatermarkList, WritesOnlyAPredefinedEntrysName) {
  struct Case {
    WORD selection;
    const char* text;  // null: nothing written
  };
  const Case cases[] = {{0, nullptr},         {1, nullptr},  {2, "Confidential"}, {3, "Copy"},
                        {4, "CopyRight"},     {5, "Final"},  {6, "Proof"},        {7, "TopSecret"},
                        {8, nullptr},         {9, nullptr},  {2000, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    pt_double::Writes().clear();
    // A marker text tells an untouched item from one overwritten with nothing. Seeding it must not
    // count as a write, or the empty() check below would fail.
    pt_double::SetText(part_, WMC_ITEM_PREDEFINED_TEXT, "before");
    wmuSetWatermarkText(&f_.context, page_, c.selection);
    if (c.text) {
      EXPECT_EQ(pt_double::Writes().count(WMC_ITEM_PREDEFINED_TEXT), 1u);
      EXPECT_EQ(pt_double::Text(part_, WMC_ITEM_PREDEFINED_TEXT), c.text);
    } else {
      // Checks the whole record, so a write to a different item fails too.
      EXPECT_TRUE(pt_double::Writes().empty());
      EXPECT_EQ(pt_double::Text(part_, WMC_ITEM_PREDEFINED_TEXT), "before");
    }
  }
}

}  // namespace
