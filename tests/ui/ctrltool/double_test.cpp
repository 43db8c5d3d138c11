// The control tools over the settings double, which holds items the shipped
// item table leaves off (feature item 262 here).
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/dal_names.h"
#include "tests/driver/dal_fixture.h"
#include "platform/module.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/printer_folder.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/ctrltool/ctu.h"
#include "ui/ctrltool/ctu_bind.h"

namespace {

// Reads a list of NUL-terminated strings closed by an empty one. The step runs after emplace_back,
// so out.back() is the string just read: "Off", "Left", "Dual" start at 0, 4 and 9, and the NUL at
// 14 ends the loop. An empty vector gives an empty result. Each string needs its terminator inside
// the buffer, as emplace_back reads up to it.
std::vector<std::string> Split(const std::vector<char>& list) {
  std::vector<std::string> out;
  for (size_t at = 0; at < list.size() && list[at]; at += out.back().size() + 1) out.emplace_back(&list[at]);
  return out;
}

// The double's settings live outside the fixture and would carry over from test to test, so they
// are reset both before and after each one. The part pointer is the key under which the double
// files its items.
class DoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt_double::Reset();
    part = f.Private();
    // The numbers 1, 2, 3 are option values, apart from the zero-based positions 0, 1, 2 that the
    // word calls use.
    pt_double::SetOptions(part, 262, {{"Off", 1, u"Off"}, {"Left", 2, u"Left(&L)"}, {"Dual", 3, u"Dual"}}, "Off");
    pt_double::SetOptions(part, 375, {{"None", 1, u"None"}, {"Punch2", 7, u"2 Holes(&2)"}}, "Punch2");
    pt_double::SetRow(375, "KeshPunch", u"Punch(&P):");
    // Dual is held back by two pairs. KeshPunch has a row from SetRow, KeshUnknown has none, so
    // the tests see both a named and a nameless conflict.
    pt_double::Constrain(part, 262, "Dual", {{"KeshPunch", "Punch2"}, {"KeshUnknown", "X"}});
  }
  void TearDown() override { pt_double::Reset(); }

  DalFixture f;
  const OemPrivateDevmode* part = nullptr;
};

TEST_F(DoubleTest, OptionsValueIdsAndConstraints) {
  DWORD needed = 0;
  // With no buffer the call still succeeds and only reports the size to allocate, so the second
  // call gets a list that fits.
  ASSERT_EQ(dalEnumItemOptions(&f.context, 262, nullptr, 0, &needed), S_OK);
  std::vector<char> list(needed);
  ASSERT_EQ(dalEnumItemOptions(&f.context, 262, list.data(), needed, &needed), S_OK);
  EXPECT_EQ(Split(list), (std::vector<std::string>{"Off", "Left", "Dual"}));
  ASSERT_EQ(dalEnumConstrainedOptions(&f.context, 262, nullptr, 0, &needed), S_OK);
  list.assign(needed, 0);
  ASSERT_EQ(dalEnumConstrainedOptions(&f.context, 262, list.data(), needed, &needed), S_OK);
  EXPECT_EQ(Split(list), (std::vector<std::string>{"Dual"}));

  WORD value = 0;
  // The word item is a position in the option list: 1 picks the second entry, Left, whose option
  // value is 2. That is why the two getters below answer 2 and 1 for the same selection.
  EXPECT_EQ(dalSetWordItem(&f.context, 262, 1), S_OK);
  EXPECT_EQ(pt_double::Text(part, 262), "Left");
  EXPECT_EQ(dalGetOptionItem(&f.context, 262, &value), S_OK);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(dalGetWordItem(&f.context, 262, &value), S_OK);
  EXPECT_EQ(value, 1);
  // Three options give positions 0 to 2, so 3 is the first one refused.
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
  // The return value is the number of lines added, one for each constraining pair, counting the
  // pair whose names come out empty.
  EXPECT_EQ(ctuAppendConflictLines(&f.context, 262, "Dual", text), 2);
  EXPECT_EQ(std::u16string(text), u"\nPunch : 2 Holes\n\n : \n");
  // The function appends to what the buffer holds, so it is emptied to show that Left adds
  // nothing.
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
  // The constrained flags are read only after this pass over the page's children has brought the
  // bound controls up to date.
  EnumChildWindows(page, ctuSyncControlProc, 0);
  // The binding record hangs on the combo's user data, which unbinding sets back to 0, so it is
  // fetched and read while the combo is bound.
  auto* record = reinterpret_cast<CtuComboBinding*>(GetWindowLongPtrW(combo, GWLP_USERDATA));
  EXPECT_EQ(record->entries[0].constrained, 0u);
  EXPECT_EQ(record->entries[1].constrained, 0u);
  EXPECT_EQ(record->entries[2].constrained, 1u);
  KeshUiHost user(page);
  EXPECT_TRUE(KeshUiSnapshot(user, "ctrltool_double_item262"));  // a feature the shipped table leaves off
  const size_t boxes = KeshMessageBoxes().size();
  // CB_SETCURSEL sends the parent no CBN_SELCHANGE, so the test has to call the apply step itself.
  SendMessageW(combo, CB_SETCURSEL, 2, 0);
  // A constrained pick returns 0, shows one message box and leaves the item at Off; the free entry
  // further down returns 1 and is stored.
  EXPECT_EQ(ctuApplyComboBox(combo, TRUE), 0);
  ASSERT_EQ(KeshMessageBoxes().size(), boxes + 1);
  EXPECT_EQ(KeshMessageBoxes().back().text,
            u"There are one or more competing settings.\nOne of the settings is:\n\nPunch : 2 Holes\n\n : \n");
  EXPECT_EQ(pt_double::Text(part, 262), "Off");
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  EXPECT_EQ(ctuApplyComboBox(combo, TRUE), 1);
  EXPECT_EQ(pt_double::Text(part, 262), "Left");
  // Unbinding walks the page's children, so it has to come before the windows are reset.
  EnumChildWindows(page, ctuUnbindControlProc, 0);
  EXPECT_EQ(GetWindowLongPtrW(combo, GWLP_USERDATA), 0);
  KeshWindowsReset();
  FreeLibrary(panel);
}

// Feature items filled from a printer's description: options in model order,
// display names, the current option, rows, and the constraints of the moment.
TEST(DoubleModelTest, FeatureItemsComeFromTheDescription) {
  pt_double::Reset();
  // The xml delimiter is needed because the text contains )" in display="Left(&amp;L)", which
  // would end a plain raw string. The parser turns &amp; into the & of the access key.
  constexpr char kModel[] = R"xml(<coremodel name="Kesh Double">
  <feature keyword="KeshStaple" display="Staple(&amp;S):" default="Off">
    <option keyword="Off" display="Off"/><option keyword="Left" display="Left(&amp;L)"/><option keyword="Dual"/>
  </feature>
  <feature keyword="KeshPunch" display="Punch(&amp;P):" default="Punch2">
    <option keyword="None" display="None"/><option keyword="Punch2" display="2 Holes(&amp;2)"/>
  </feature>
  <constraint feature="KeshStaple" option="Dual" with-feature="KeshPunch" with-option="Punch2"/>
</coremodel>)xml";
  KeshCoreDriver* driver = nullptr;
  ASSERT_EQ(KeshCoreDriverOpenText(kModel, &driver), S_OK) << KeshCoreDriverLastError();
  IPrintCoreUI2* helper = nullptr;
  ASSERT_EQ(KeshCoreDriverGetHelper(driver, KESH_CORE_KIND_COREUI2, reinterpret_cast<void**>(&helper)), S_OK);
  DalFixture f;
  const OemPrivateDevmode* part = f.Private();
  POEMUIOBJ ui = KeshCoreDriverUiObject(driver);
  EXPECT_TRUE(pt_double::FillFromModel(part, helper, ui, {{262, "KeshStaple"}, {375, "KeshPunch"}}));
  // A feature the model lacks makes the fill report failure; the items filled before it keep their
  // values, as the checks below show.
  EXPECT_FALSE(pt_double::FillFromModel(part, helper, ui, {{376, "KeshNoSuchFeature"}}));

  EXPECT_EQ(pt_double::Text(part, 262), "Off");
  EXPECT_EQ(pt_double::Text(part, 375), "Punch2");
  WORD value = 0;
  EXPECT_EQ(dalGetOptionItem(&f.context, 375, &value), S_OK);
  // Punch2 is the second option in the model, so its value here is 2.
  EXPECT_EQ(value, 2);
  WCHAR name[32] = {};
  DWORD needed = 0;
  EXPECT_EQ(dalGetOptionDisplayNameW(&f.context, 262, "Dual", name, sizeof name, &needed), S_OK);
  EXPECT_EQ(std::u16string(name), u"Dual");  // no display text: the keyword
  EXPECT_EQ(dalGetItemDisplayNameW(&f.context, 262, name, sizeof name, &needed), S_OK);
  EXPECT_EQ(std::u16string(name), u"Staple(&S):");
  ASSERT_NE(dalFindItemByName("KeshPunch"), nullptr);
  EXPECT_EQ(dalFindItemByName("KeshPunch")->id, 375u);
  EXPECT_EQ(dalIsItemSupported(&f.context, 376), S_OK);  // availability stays the double's own

  WCHAR text[CTU_MESSAGE_CHARS] = {};
  EXPECT_EQ(ctuAppendConflictLines(&f.context, 262, "Dual", text), 1);
  EXPECT_EQ(std::u16string(text), u"\nPunch : 2 Holes\n");
  // The helper came from the driver, so it is released before the driver is closed.
  helper->Release();
  KeshCoreDriverClose(driver);
  pt_double::Reset();
}

// The items that lead to the printer point at a fixture printer: the whole
// DEVMODE and the name come back as given, and the printer's handle reads
// its printer data.
TEST(DoubleModelTest, PrinterItemsPointAtTheFixturePrinter) {
  pt_double::Reset();
  kesh_test::PrinterFolder printer(u"Kesh Double Printer", "Kesh Colour 5200");
  printer.Dword("UiHideCapability", 5);
  HANDLE handle = printer.Open();
  ASSERT_NE(handle, nullptr);
  DalFixture f;
  int module = 0;
  // The address of module serves only as a recognisable handle value; the test compares it and
  // never loads anything from it.
  pt_double::PointAtPrinter(f.Private(), f.block.data(), sizeof(DEVMODEW), &module, u"Kesh Double Printer", handle);

  DWORD needed = 0;
  // Asked for its size, a string item answers S_FALSE, where the option lists answer S_OK.
  EXPECT_EQ(dalGetStringItem(&f.context, 12, nullptr, 0, &needed), S_FALSE);
  // Stops the test if the buffer would be shorter than the range std::equal reads from it.
  ASSERT_GE(needed, sizeof(DEVMODEW));
  std::vector<BYTE> whole(needed);
  EXPECT_EQ(dalGetStringItem(&f.context, 12, whole.data(), needed, &needed), S_OK);
  EXPECT_TRUE(std::equal(f.block.begin(), f.block.begin() + sizeof(DEVMODEW), whole.begin()));
  WCHAR name[64] = {};
  EXPECT_EQ(dalGetStringItem(&f.context, 168, name, sizeof name, &needed), S_OK);
  EXPECT_EQ(std::u16string(name), u"Kesh Double Printer");
  void* held = nullptr;
  EXPECT_EQ(dalGetHandleItem(&f.context, 167, &held), S_OK);
  EXPECT_EQ(held, &module);
  // What the settings layer's printer-data calls do with item 169.
  ASSERT_EQ(dalGetHandleItem(&f.context, 169, &held), S_OK);
  DWORD type = 0, value = 0;
  // GetPrinterDataW returns a Win32 error code, not an HRESULT, so success is 0.
  EXPECT_EQ(GetPrinterDataW(held, const_cast<LPWSTR>(u"UiHideCapability"), &type, reinterpret_cast<BYTE*>(&value),
                            sizeof value, &needed),
            0u);
  EXPECT_EQ(value, 5u);
  pt_double::Reset();
}

}  // namespace
