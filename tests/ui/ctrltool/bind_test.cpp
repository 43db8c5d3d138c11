// Control bindings over the window manager and the core-driver stand-in: a
// page of bound controls, its Apply and Cancel, the conflict rule.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdiimage.h"
#include "platform/uihost.h"
#include "tests/driver/diag_capture.h"
#include "tests/platform/gdi_testing.h"
#include "tests/printer_folder.h"
#include "tests/ui/ctrltool/core_fixture.h"
#include "ui/ctrltool/ctu.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/ctrltool/ctu_bmp.h"

namespace {

// BindAll leaves kPages, kLabel and kBar unbound, so tests can bind them their own way or use them
// as controls without a record.
constexpr int kDuplex = 1203, kMedia = 1204, kPages = 1205, kCheck = 1301, kNumber = 1401, kName = 1402;
constexpr int kLabel = 1599, kBar = 1601;

// What the page procedure does with its bound controls: every change applied
// (combos with the constraint check), owner-drawn entries drawn by the tools.
INT_PTR PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    HWND control = reinterpret_cast<HWND>(lParam);
    // TRUE asks for the constraint check, so a pick made by the user can be refused and put back.
    // Edit controls are not applied here; the tests call ctuApplyEditBox themselves.
    if (HIWORD(wParam) == CBN_SELCHANGE) ctuApplyComboBox(control, TRUE);
    if (HIWORD(wParam) == BN_CLICKED) ctuApplyCheckBox(control);
    return TRUE;
  }
  if (message == WM_DRAWITEM) return ctuOnDrawItem(GetDlgItem(page, int(wParam)), reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
  (void)lParam;
  return FALSE;
}

class Page : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from an empty window manager, so windows and message boxes of an earlier test cannot
    // be found by this one.
    KeshWindowsReset();
    page = CreateWindowExW(0, u"#32770", u"Page", WS_POPUP | WS_VISIBLE, 0, 0, 760, 528, nullptr, nullptr,
                           core.panel, nullptr);
    // Set before the controls exist, so their first notifications already reach PageProc.
    KeshSetDialogProc(page, PageProc);
    // CBS_HASSTRINGS keeps the texts in the combo although the entries are owner-drawn, so they
    // can still be read back.
    const DWORD combo = WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
    Make(u"ComboBox", kDuplex, combo, 10, 10, 200, 24);
    Make(u"ComboBox", kMedia, combo, 10, 40, 200, 24);
    Make(u"ComboBox", kPages, combo, 10, 70, 200, 24);
    Make(u"Button", kCheck, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 10, 100, 200, 20);
    Make(u"Edit", kNumber, WS_CHILD | WS_VISIBLE, 10, 130, 100, 20);
    Make(u"Edit", kName, WS_CHILD | WS_VISIBLE, 10, 160, 100, 20);
    Make(u"Static", kLabel, WS_CHILD | WS_VISIBLE, 220, 130, 100, 20, u"Template text");
    Make(u"ScrollBar", kBar, WS_CHILD | WS_VISIBLE | SBS_HORZ, 10, 190, 200, 16);
  }
  void TearDown() override {
    // The controls carry their records in GWLP_USERDATA, so the records must be unbound while the
    // windows still exist.
    EnumChildWindows(page, ctuUnbindControlProc, 0);
    KeshWindowsReset();
  }
  HWND Make(const WCHAR* cls, int id, DWORD style, int x, int y, int w, int h, const WCHAR* text = u"") {
    return CreateWindowExW(0, cls, text, style, x, y, w, h, page, reinterpret_cast<HMENU>(intptr_t(id)), core.panel,
                           nullptr);
  }
  HWND Item(int id) { return GetDlgItem(page, id); }
  DalContext* context() { return core.context(); }
  // For the edit boxes the last argument is 1 for a number and 0 for a text; for the check box it
  // is the value that counts as checked.
  void BindAll() {
    ASSERT_EQ(ctuBindComboBox(Item(kDuplex), context(), 249, nullptr), 1);
    ASSERT_EQ(ctuBindComboBox(Item(kMedia), context(), 242, nullptr), 1);
    ASSERT_EQ(ctuBindCheckBox(Item(kCheck), context(), 100, 1), 1);
    ASSERT_EQ(ctuBindEditBox(Item(kNumber), context(), 88, 1), 1);
    ASSERT_EQ(ctuBindEditBox(Item(kName), context(), 118, 0), 1);
  }
  // The public and private DEVMODE and the session record.
  std::vector<BYTE> Settings() {
    std::vector<BYTE> bytes = core.f.block;
    const BYTE* session = reinterpret_cast<const BYTE*>(&core.f.session);
    bytes.insert(bytes.end(), session, session + sizeof core.f.session);
    return bytes;
  }
  void Sync() { EnumChildWindows(page, ctuSyncControlProc, 0); }
  void Save() { EnumChildWindows(page, ctuSaveSelectionProc, 0); }
  void Restore() { EnumChildWindows(page, ctuRestoreSelectionProc, 0); }
  // Session item 118 is a field of 17 wide characters.
  void SetName(const std::u16string& name) {
    // The field starts as zeros, so a short name leaves no old characters behind it. The copy has
    // no bounds check: a name may have at most 16 characters, which leaves the last element as the
    // terminator.
    WCHAR field[17] = {};
    std::copy(name.begin(), name.end(), field);
    ASSERT_EQ(dalSetStringItem(context(), 118, field, sizeof field), S_OK);
  }
  LONG Long(DWORD id) {
    LONG value = 0;
    EXPECT_EQ(dalGetLongItem(context(), id, &value), S_OK);
    return value;
  }

  ctu_test::Core core;
  HWND page = nullptr;
};

TEST_F(Page, ASecondBindFailsAndTheFirstRecordStays) {
  BindAll();
  struct Case {
    int id;
    // Lambdas without captures convert to a plain function pointer, so four different bind calls
    // fit one table.
    int (*bind)(HWND, DalContext*);
  } const cases[] = {
      {kDuplex, [](HWND c, DalContext* x) { return ctuBindComboBox(c, x, 242, nullptr); }},
      {kCheck, [](HWND c, DalContext* x) { return ctuBindCheckBox(c, x, 101, 0); }},
      {kNumber, [](HWND c, DalContext* x) { return ctuBindEditBox(c, x, 34, 1); }},
      {kName, [](HWND c, DalContext* x) { return ctuBindStaticText(c, c, x, 249, 1); }},
  };
  for (const Case& c : cases) {
    LONG_PTR before = GetWindowLongPtrW(Item(c.id), GWLP_USERDATA);
    EXPECT_EQ(c.bind(Item(c.id), context()), 0) << c.id;
    EXPECT_EQ(GetWindowLongPtrW(Item(c.id), GWLP_USERDATA), before) << c.id;
  }
  // The item is still that of the first bind, 249, and not the 242 of the refused one.
  EXPECT_EQ(reinterpret_cast<CtuComboBinding*>(GetWindowLongPtrW(Item(kDuplex), GWLP_USERDATA))->item, 249u);
  // An unsupported item or a missing context is refused and leaves the slot empty.
  EXPECT_EQ(ctuBindComboBox(Item(kPages), context(), 50, nullptr), 0);
  // The slot stays free after a refusal, so the control could still be bound properly.
  EXPECT_EQ(ctuBindComboBox(Item(kPages), nullptr, 249, nullptr), 0);
  EXPECT_EQ(GetWindowLongPtrW(Item(kPages), GWLP_USERDATA), 0);
}

// Every record a control carries begins with its CtuBinding signature; a
// control without one has none, and unbinding leaves none.
TEST_F(Page, EveryRecordBeginsWithItsBindingSignature) {
  BindAll();
  const std::pair<int, DWORD> cases[] = {
      {kDuplex, CTU_COMBO_TAG}, {kCheck, CTU_CHECK_TAG}, {kNumber, CTU_EDIT_TAG}, {kName, CTU_EDIT_TAG}};
  for (const auto& [id, tag] : cases) {
    const CtuBinding* record = ctuBindingOf(Item(id));
    ASSERT_NE(record, nullptr) << id;
    EXPECT_EQ(record->tag, tag) << id;
    // The record returned is the very pointer in the window's user data, not a copy, so tests may
    // cast that slot to the fuller binding types.
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(record), GetWindowLongPtrW(Item(id), GWLP_USERDATA));
  }
  // A null window is a permitted argument and gives no record.
  EXPECT_EQ(ctuBindingOf(nullptr), nullptr);
  EnumChildWindows(page, ctuUnbindControlProc, 0);
  for (const auto& [id, tag] : cases) EXPECT_EQ(ctuBindingOf(Item(id)), nullptr) << id;
}

TEST_F(Page, AFilteredOutCurrentOptionOpensAtEntryZero) {
  core.Select("Duplex", "HORIZONTAL");
  // The filter answers nonzero for the options to keep.
  auto noHorizontal = [](const char* keyword) { return std::strcmp(keyword, "HORIZONTAL") != 0 ? 1 : 0; };
  ASSERT_EQ(ctuBindComboBox(Item(kDuplex), context(), 249, noHorizontal), 1);
  auto* combo = reinterpret_cast<CtuComboBinding*>(GetWindowLongPtrW(Item(kDuplex), GWLP_USERDATA));
  // Two of the three options are left, and the current one is not among them. Applied and saved
  // then both point to entry 0, which is NONE, although the driver still holds HORIZONTAL.
  EXPECT_EQ(combo->count, 2u);
  EXPECT_EQ(KeshListSelection(Item(kDuplex)), 0);
  EXPECT_EQ(combo->applied, 0u);
  EXPECT_EQ(combo->saved, 0u);
  EXPECT_STREQ(ctuGetComboKeyword(Item(kDuplex)), "NONE");
  // Unfiltered, the current option is selected.
  ASSERT_EQ(ctuBindComboBox(Item(kPages), context(), 249, nullptr), 1);
  // The same item without a filter: HORIZONTAL is entry 2 of three.
  EXPECT_EQ(KeshListSelection(Item(kPages)), 2);
  EXPECT_EQ(KeshListEntries(Item(kPages)).size(), 3u);
}

TEST_F(Page, AConstrainedPickShowsTheConflictAndReverts) {
  BindAll();
  core.Select("MediaType", "Labels");
  core.Select("KeshNotAnItem", "On");
  // Select changes the driver behind the controls, so the constrained marks of the entries are out
  // of date until a sync works them out again.
  Sync();
  auto* combo = reinterpret_cast<CtuComboBinding*>(GetWindowLongPtrW(Item(kDuplex), GWLP_USERDATA));
  EXPECT_EQ(combo->entries[0].constrained, 0u);
  EXPECT_EQ(combo->entries[1].constrained, 1u);
  EXPECT_EQ(combo->entries[2].constrained, 1u);
  // Boxes are counted from here, so only the one caused by the pick below is expected.
  const size_t boxes = KeshMessageBoxes().size();
  ASSERT_TRUE(KeshUserPick(Item(kDuplex), 1));  // VERTICAL
  ASSERT_EQ(KeshMessageBoxes().size(), boxes + 1);
  const KeshMessageBox& box = KeshMessageBoxes().back();
  EXPECT_EQ(box.owner, page);
  EXPECT_EQ(box.style, MB_ICONWARNING);
  EXPECT_EQ(box.caption, u"Incompatible Print Settings");
  EXPECT_EQ(box.text,
            u"There are one or more competing settings.\nOne of the settings is:\n\nMedia Type : Labels\n\n : \n");
  // The refused pick is undone on both sides: the list is back on entry 0 and the driver never
  // received VERTICAL.
  EXPECT_EQ(KeshListSelection(Item(kDuplex)), 0);
  EXPECT_EQ(core.Selection("Duplex"), "NONE");
  // Without the check (a Cancel's restore) the same option is written.
  SendMessageW(Item(kDuplex), CB_SETCURSEL, 1, 0);
  // CB_SETCURSEL sends no CBN_SELCHANGE, so PageProc stays out of it and this call alone writes
  // the option. With FALSE the conflict is not looked at.
  EXPECT_EQ(ctuApplyComboBox(Item(kDuplex), FALSE), 1);
  EXPECT_EQ(core.Selection("Duplex"), "VERTICAL");
  // The applied entry moves with the write, even though the option is still in conflict.
  EXPECT_EQ(combo->applied, 1u);
  EXPECT_EQ(KeshMessageBoxes().size(), boxes + 1);
  // An unconstrained pick is written at once.
  ASSERT_TRUE(KeshUserPick(Item(kMedia), 2));
  EXPECT_EQ(core.Selection("MediaType"), "Recycled");
  EXPECT_EQ(KeshMessageBoxes().size(), boxes + 1);
}

TEST_F(Page, CancelPutsEveryItemBack) {
  // Everything up to BindAll sets the starting state. Binding loads the controls from it and makes
  // it the state that Restore returns to.
  SetDlgItemTextW(page, kNumber, u"");
  dalSetLongItem(context(), 88, 1234);
  SetName(u"Ann");
  BindAll();
  const std::vector<BYTE> opening = Settings();
  const std::string duplex = core.Selection("Duplex"), media = core.Selection("MediaType");
  // Three changes through the user's hands.
  ASSERT_TRUE(KeshUserPick(Item(kDuplex), 2));
  ASSERT_TRUE(KeshUserClick(Item(kCheck)));
  ASSERT_TRUE(KeshUserType(Item(kNumber), u"77"));
  // Typing alone changes only the window text, so the setting is written by this call.
  ctuApplyEditBox(Item(kNumber));
  ASSERT_TRUE(KeshUserType(Item(kName), u"Bob"));
  ctuApplyEditBox(Item(kName));
  // Makes sure that the changes reached the settings; otherwise the comparison after Restore would
  // prove nothing.
  EXPECT_NE(Settings(), opening);
  EXPECT_EQ(core.Selection("Duplex"), "HORIZONTAL");
  KeshUiHost user(page);
  EXPECT_TRUE(KeshUiSnapshot(user, "ctrltool_page_changed"));
  Restore();  // PSN_RESET
  EXPECT_TRUE(KeshUiSnapshot(user, "ctrltool_page_reset"));
  // Compares the public and private DEVMODE and the session record, so a byte changed on the way
  // and not put back would be found.
  EXPECT_EQ(Settings(), opening);
  EXPECT_EQ(core.Selection("Duplex"), duplex);
  EXPECT_EQ(core.Selection("MediaType"), media);
  EXPECT_EQ(Long(88), 1234);
}

TEST_F(Page, AfterApplyCancelReturnsToTheAppliedState) {
  BindAll();
  ASSERT_TRUE(KeshUserPick(Item(kDuplex), 1));
  ASSERT_TRUE(KeshUserClick(Item(kCheck)));
  SetDlgItemTextW(page, kNumber, u"-5");
  ctuApplyEditBox(Item(kNumber));
  // Moves the point of return from the state at binding to the present one: VERTICAL, the check
  // box clicked once, and -5.
  Save();  // PSN_APPLY
  const std::vector<BYTE> applied = Settings();
  ASSERT_TRUE(KeshUserPick(Item(kDuplex), 2));
  // The second click undoes the first, so Restore has to bring back the clicked state and not
  // merely leave the box alone.
  ASSERT_TRUE(KeshUserClick(Item(kCheck)));
  SetDlgItemTextW(page, kNumber, u"9");
  ctuApplyEditBox(Item(kNumber));
  Restore();
  EXPECT_EQ(Settings(), applied);
  EXPECT_EQ(core.Selection("Duplex"), "VERTICAL");
  EXPECT_EQ(Long(88), -5);
}

TEST_F(Page, RestoringARemovedSavedEntryWritesNothing) {
  core.Select("XPSPagePerSheet", "Booklet");
  ASSERT_EQ(ctuBindComboBox(Item(kPages), context(), 299, nullptr), 1);
  // Booklet is the last of four entries, 3 counting from 0.
  EXPECT_EQ(KeshListSelection(Item(kPages)), 3);
  // Removing it leaves entries 0 to 2, while the saved entry is still 3. Restore then has no entry
  // to select and must not write another option in its place.
  EXPECT_EQ(ctuRemoveLastComboEntry(Item(kPages)), 1);
  EXPECT_EQ(KeshListEntries(Item(kPages)).size(), 3u);
  EXPECT_EQ(KeshListSelection(Item(kPages)), 0);  // the applied entry went
  // Drops the calls made so far, so that a SetOptions found below could only come from Restore.
  core.ClearCalls();
  Restore();
  EXPECT_TRUE(core.Calls("SetOptions").empty());
  EXPECT_EQ(core.Selection("XPSPagePerSheet"), "Booklet");
  // Restoring the entry puts it back at the end, once.
  EXPECT_EQ(ctuRestoreLastComboEntry(Item(kPages)), 1);
  // Only one removed entry can be put back, so the second call answers 0 and adds nothing.
  EXPECT_EQ(ctuRestoreLastComboEntry(Item(kPages)), 0);
  EXPECT_EQ(KeshListEntries(Item(kPages)).size(), 4u);
  SendMessageW(Item(kPages), CB_SETCURSEL, 3, 0);
  EXPECT_STREQ(ctuGetComboKeyword(Item(kPages)), "Booklet");
}

TEST_F(Page, CheckedValueZero) {
  // Item 100 reads 1 while its stored bit is clear.
  for (WORD value : {WORD(0), WORD(1)}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(dalSetWordItem(context(), 100, value), S_OK);
    // With 0 as the checked value the box is inverted: a stored 0 shows as checked and a stored 1
    // as unchecked.
    ASSERT_EQ(ctuBindCheckBox(Item(kCheck), context(), 100, 0), 1);
    EXPECT_EQ(SendMessageW(Item(kCheck), BM_GETCHECK, 0, 0), value == 0 ? BST_CHECKED : BST_UNCHECKED);
    SendMessageW(Item(kCheck), BM_SETCHECK, BST_UNCHECKED, 0);
    // Unchecking writes the other value, 1. In the second round the box was unchecked already, and
    // 1 is written again.
    EXPECT_EQ(ctuApplyCheckBox(Item(kCheck)), 1);
    // Starts from a value the item cannot have, so a read that left it alone would be noticed.
    WORD now = 7;
    EXPECT_EQ(dalGetWordItem(context(), 100, &now), S_OK);
    EXPECT_EQ(now, 1);
    // The loop binds the same control twice, and a bind on a control that still has a record is
    // refused.
    ctuUnbindControlProc(Item(kCheck), 0);
  }
}

TEST_F(Page, EditsNumbersAndTexts) {
  ASSERT_EQ(ctuBindEditBox(Item(kNumber), context(), 88, 1), 1);
  SetDlgItemTextW(page, kNumber, u"abc");
  // Text that is no number is accepted and stored as 0, not refused.
  EXPECT_EQ(ctuApplyEditBox(Item(kNumber)), 1);
  EXPECT_EQ(Long(88), 0);
  SetName(u"Carol");
  ASSERT_EQ(ctuBindEditBox(Item(kName), context(), 118, 0), 1);
  WCHAR text[32] = {};
  GetWindowTextW(Item(kName), text, 32);
  EXPECT_EQ(std::u16string(text), u"Carol");
  SetDlgItemTextW(page, kName, u"Dave Smith");
  EXPECT_EQ(ctuApplyEditBox(Item(kName)), 1);
  WCHAR stored[32] = {};
  DWORD needed = 0;
  // The size is passed in bytes, so the 32 characters count as 64.
  EXPECT_EQ(dalGetStringItem(context(), 118, stored, sizeof stored, &needed), S_OK);
  EXPECT_EQ(std::u16string(stored), u"Dave Smith");
}

// The numeric text holds any 32-bit value whole, so Cancel writes it back.
TEST_F(Page, TheLowestNumberSavesAndRestores) {
  ASSERT_EQ(dalSetLongItem(context(), 88, INT_MIN), S_OK);
  ASSERT_EQ(ctuBindEditBox(Item(kNumber), context(), 88, 1), 1);
  // The longest number, "-2147483648", has 11 characters and needs 12 with its terminator.
  WCHAR text[16] = {};
  GetWindowTextW(Item(kNumber), text, 16);
  EXPECT_EQ(std::u16string(text), u"-2147483648");
  // Makes the lowest number the saved one. If the saved text were cut short, Restore would write a
  // different number than the one expected below.
  Save();
  SetDlgItemTextW(page, kNumber, u"5");
  ctuApplyEditBox(Item(kNumber));
  EXPECT_EQ(Long(88), 5);
  Restore();
  EXPECT_EQ(Long(88), INT_MIN);
  SetDlgItemTextW(page, kNumber, u"2147483647");
  ctuApplyEditBox(Item(kNumber));
  Save();
  SetDlgItemTextW(page, kNumber, u"1");
  ctuApplyEditBox(Item(kNumber));
  Restore();
  EXPECT_EQ(Long(88), INT_MAX);
}

TEST_F(Page, AStaticWithoutContextFollowsItsBuddy) {
  ASSERT_EQ(ctuBindCheckBox(Item(kCheck), context(), 100, 1), 1);
  // Without a context the label gets no text from an item and keeps its own; it still follows the
  // buddy given as the second argument.
  ASSERT_EQ(ctuBindStaticText(Item(kLabel), Item(kCheck), nullptr, 0, 1), 1);
  WCHAR text[32] = {};
  GetWindowTextW(Item(kLabel), text, 32);
  EXPECT_EQ(std::u16string(text), u"Template text");
  struct Case {
    bool visible, enabled;
  } const cases[] = {{false, true}, {true, false}, {false, false}, {true, true}};
  for (const Case& c : cases) {
    ShowWindow(Item(kCheck), c.visible ? SW_SHOW : SW_HIDE);
    EnableWindow(Item(kCheck), c.enabled);
    Sync();
    // Reads the style bit of the label itself; IsWindowVisible would also depend on its parents.
    EXPECT_EQ((GetWindowLongW(Item(kLabel), GWL_STYLE) & WS_VISIBLE) != 0, c.visible);
    EXPECT_EQ(IsWindowEnabled(Item(kLabel)) != 0, c.enabled);
  }
  // With a context and an item, the item's display name, with or without the access key.
  ctuUnbindControlProc(Item(kLabel), 0);
  // The final 1 keeps the access key marks, so the ampersands stay in the text.
  ASSERT_EQ(ctuBindStaticText(Item(kLabel), Item(kCheck), context(), 249, 1), 1);
  GetWindowTextW(Item(kLabel), text, 32);
  EXPECT_EQ(std::u16string(text), u"&Print on Both Si&des:");
}

TEST_F(Page, AScrollBarWithoutRangeGetsZeroToHundred) {
  // The answer is 0 even when the bind succeeds, so success has to be read from the record in the
  // window's user data below.
  EXPECT_EQ(ctuBindScrollBar(Item(kBar), Item(kNumber), nullptr, nullptr, nullptr, nullptr), 0);
  KeshRange range = KeshGetRange(Item(kBar));
  EXPECT_EQ(range.minimum, 0);
  EXPECT_EQ(range.maximum, 100);
  auto* bar = reinterpret_cast<CtuScrollBarBinding*>(GetWindowLongPtrW(Item(kBar), GWLP_USERDATA));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->lineStep, 1);
  EXPECT_EQ(bar->pageStep, 20);
  SetDlgItemTextW(page, kNumber, u"42");
  // The sync takes the position from the number in the buddy's text, 42 here.
  Sync();
  EXPECT_EQ(GetScrollPos(Item(kBar), SB_CTL), 42);
  // A second bind is refused (and answers 0 as always).
  LONG low = 5, high = 9;
  EXPECT_EQ(ctuBindScrollBar(Item(kBar), Item(kNumber), &low, &high, nullptr, nullptr), 0);
  // The range 5 to 9 of the refused bind must not have reached the control.
  EXPECT_EQ(KeshGetRange(Item(kBar)).maximum, 100);
}

// ---- owner-drawn entries ----

uint32_t Rgb(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

// A memory context on a bitmap, and its pixels read back through PNG.
struct Canvas {
  Canvas(int width, int height, COLORREF fill) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, width, height);
    // Remembers what was selected before, because the bitmap cannot be deleted while a context
    // still holds it; the destructor selects this back first.
    old = SelectObject(dc, bitmap);
    RECT all{0, 0, width, height};
    HBRUSH brush = CreateSolidBrush(fill);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  kesh_test::Image Pixels() { return kesh_test::Snapshot(bitmap, "ctrltool"); }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

kesh_test::Image BitmapPixels(HMODULE module, int id) {
  HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(id));
  EXPECT_NE(bitmap, nullptr) << id;
  // The snapshot is taken before the bitmap is deleted, so the image can be used without the
  // resource.
  kesh_test::Image image = kesh_test::Snapshot(bitmap, "resource");
  DeleteObject(bitmap);
  return image;
}

TEST_F(Page, AConstrainedEntryShowsTheMarkBeforeItsText) {
  BindAll();
  core.Select("MediaType", "Labels");
  Sync();
  auto* combo = reinterpret_cast<CtuComboBinding*>(GetWindowLongPtrW(Item(kDuplex), GWLP_USERDATA));
  const kesh_test::Image under = BitmapPixels(core.panel, 2302), mark = BitmapPixels(core.panel, 2301);
  ASSERT_EQ(under.width, 10);
  ASSERT_EQ(mark.height, 10);
  // Half a horizontal base unit: 4 pixels for a unit of 8. It is the gap before the mark and again
  // the gap after it.
  const int m = LOWORD(GetDialogBaseUnits()) / 2;
  struct Case {
    UINT entry;
    bool selected;
  } const cases[] = {{0, false}, {1, false}, {2, true}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entry << " " << c.selected);
    const bool constrained = combo->entries[c.entry].constrained;
    EXPECT_EQ(constrained, c.entry != 0);
    Canvas canvas(140, 24, RGB(1, 2, 3));
    // The item data points at the combo's own entry record, which is where the drawing finds the
    // text and the constrained mark.
    DRAWITEMSTRUCT item{ODT_COMBOBOX, UINT(kDuplex), c.entry, ODA_DRAWENTIRE, c.selected ? ODS_SELECTED : 0u,
                        Item(kDuplex), canvas.dc, RECT{0, 0, 140, 24},
                        reinterpret_cast<ULONG_PTR>(&combo->entries[c.entry])};
    ASSERT_EQ(ctuOnDrawItem(Item(kDuplex), &item), 1);
    const kesh_test::Image image = canvas.Pixels();
    const uint32_t back = Rgb(GetSysColor(c.selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const uint32_t ink = Rgb(GetSysColor(c.selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    // The mark is 10 pixels high and centred in the 24 of the row, so it begins at 7.
    const int top = (24 - 10) / 2;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        // The mark is drawn in two passes over the background: the first bitmap is combined by OR,
        // the second by AND. An unconstrained entry keeps the plain background there, so its text
        // does not move to the left.
        const uint32_t want = constrained ? ((back | under.at(x, y)) & mark.at(x, y)) : back;
        ASSERT_EQ(image.at(m + x, top + y), want) << x << "," << y;
      }
    // The text begins one base unit past the mark, in the entry's colours.
    int first = -1;
    // Searches column by column from the left for the text colour. The square of the mark is left
    // out, because the mark may contain the same colour.
    for (int x = 0; x < image.width && first < 0; ++x)
      for (int y = 0; y < image.height; ++y)
        if (image.at(x, y) == ink && !(x >= m && x < m + 10 && y >= top && y < top + 10)) {
          first = x;
          break;
        }
    // With m at 4 the text starts at 4 + 10 + 4 = 18. The limit below allows a few pixels more, as
    // a first letter need not touch its left edge.
    EXPECT_GE(first, 10 + 2 * m);
    EXPECT_LT(first, 10 + 2 * m + 3);
    EXPECT_EQ(image.at(1, 1), back);
    EXPECT_EQ(image.at(139, 23), back);
  }
  // Nothing for no entry; 0 without item data or for a combo without a binding.
  Canvas canvas(20, 20, RGB(1, 2, 3));
  DRAWITEMSTRUCT none{ODT_COMBOBOX, UINT(kDuplex), UINT(-1), ODA_DRAWENTIRE, 0, Item(kDuplex), canvas.dc,
                      RECT{0, 0, 20, 20}, 0};
  // An item number of -1 means an empty combo: the call counts as handled, and the canvas keeps
  // its fill colour.
  EXPECT_EQ(ctuOnDrawItem(Item(kDuplex), &none), 1);
  EXPECT_EQ(canvas.Pixels().at(5, 5), 0x010203u);
  none.itemID = 0;
  EXPECT_EQ(ctuOnDrawItem(Item(kDuplex), &none), 0);
  // kPages was never bound, so there is no record to draw from.
  EXPECT_EQ(ctuOnDrawItem(Item(kPages), &none), 0);
}

// ---- control texts, bitmaps and the logo ----

TEST_F(Page, TextsLoadByControlId) {
  HMODULE texts = LoadLibraryExW(KESH_CTRLTOOL_TEXTS, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(texts, nullptr);
  Make(u"Button", 9, WS_CHILD | WS_VISIBLE, 300, 10, 80, 20, u"?");
  Make(u"Button", 1952, WS_CHILD | WS_VISIBLE, 300, 40, 80, 20, u"?");
  // This control is created with the texts library as its instance, unlike those made by Make, so
  // its string 4300 is looked up there.
  HWND longText = CreateWindowExW(0, u"Static", u"?", WS_CHILD | WS_VISIBLE, 300, 70, 80, 20, page,
                                  reinterpret_cast<HMENU>(intptr_t(4300)), texts, nullptr);
  EnumChildWindows(page, ctuLoadControlTextProc, 0);
  auto text = [&](HWND w) {
    WCHAR buffer[400] = {};
    GetWindowTextW(w, buffer, 400);
    return std::u16string(buffer);
  };
  EXPECT_EQ(text(Item(9)), u"Help(&H)");
  EXPECT_EQ(text(Item(1952)), u"Supply Information(&V)...");
  EXPECT_EQ(text(Item(kLabel)), u"Template text");  // no string 1599
  const std::u16string cut = text(longText);
  // The longer string is cut to 255 characters. The repeating alphabet checked below shows that
  // the beginning was kept and nothing was skipped.
  ASSERT_EQ(cut.size(), 255u);
  for (size_t i = 0; i < cut.size(); ++i) ASSERT_EQ(cut[i], char16_t(u'a' + i % 26)) << i;
  FreeLibrary(texts);
}

TEST_F(Page, AttachBitmapDrawsThroughTheMask) {
  const kesh_test::Image logo = BitmapPixels(core.panel, 1920), cutout = BitmapPixels(core.panel, 1921);
  ASSERT_EQ(logo.width, 72);
  ASSERT_EQ(logo.height, 14);
  Canvas canvas(100, 40, RGB(10, 200, 30));
  // The rectangle is exactly 72 by 14, the size of the logo, so no scaling blurs the comparison
  // pixel by pixel.
  const RECT spot{8, 6, 80, 20};
  ASSERT_EQ(ctuAttachBitmap(context(), canvas.dc, 1920, 1921, &spot, 0, FALSE), 1);
  const kesh_test::Image image = canvas.Pixels();
  int changed = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const bool inside = x >= 8 && x < 80 && y >= 6 && y < 20;
      // The background, 0x0AC81E for RGB(10, 200, 30), is first combined with the mask by AND and
      // then with the logo by OR. Outside the rectangle nothing may change.
      const uint32_t want = inside ? ((0x0AC81Eu & cutout.at(x - 8, y - 6)) | logo.at(x - 8, y - 6)) : 0x0AC81Eu;
      ASSERT_EQ(image.at(x, y), want) << x << "," << y;
      changed += image.at(x, y) != 0x0AC81Eu;
    }
  // Guards against bitmaps that would leave the canvas as it was and so pass the loop above.
  EXPECT_GT(changed, 0);

  // With the conversion flag the rectangle is scaled by the base units 8 x 16.
  KeshGdiJournalEnable(true);
  // Empties the journal, so that only the calls of the next draw are in it.
  KeshGdiJournalTake();
  // Widths scale by 4/8 and heights by 8/16, so each value is halved: the corner 8,16 becomes 4,8
  // and the size 72 by 144 becomes 36 by 72.
  const RECT units{8, 16, 80, 160};
  EXPECT_EQ(ctuAttachBitmap(context(), canvas.dc, 1920, 1921, &units, 0, TRUE), 1);
  std::vector<std::string> journal = KeshGdiJournalTake();
  KeshGdiJournalEnable(false);
  ASSERT_EQ(journal.size(), 2u);
  // The order counts: the mask must clear the shape with SRCAND before SRCPAINT puts the logo into
  // it.
  EXPECT_EQ(journal[0].rfind("StretchDIBits(4,8,36,72,0,0,72,14," + std::to_string(SRCAND) + ")", 0), 0u) << journal[0];
  EXPECT_EQ(journal[1].rfind("StretchDIBits(4,8,36,72,0,0,72,14," + std::to_string(SRCPAINT) + ")", 0), 0u)
      << journal[1];
}

TEST_F(Page, AttachBitmapFailures) {
  Canvas canvas(20, 20, RGB(10, 200, 30));
  const RECT spot{0, 0, 10, 10};
  DiagCapture capture;
  // A missing bitmap answers 0, while a context that gives no module answers E_FAIL.
  EXPECT_EQ(ctuAttachBitmap(context(), canvas.dc, 7777, 1921, &spot, 0, FALSE), 0);
  EXPECT_TRUE(capture.Contains("faield to find bitmap resource")) << capture.Text();
  capture.Clear();
  EXPECT_EQ(ctuAttachBitmap(context(), canvas.dc, 1920, 7777, &spot, 0, FALSE), 0);
  EXPECT_TRUE(capture.Contains("faield to find mask bitmap resource")) << capture.Text();
  for (DalContext* bad : {static_cast<DalContext*>(nullptr), &core.f.context}) {
    // The tag is cleared in a copy, so the context of the test page stays usable. The loop
    // variable only chooses between null and this copy.
    DalContext copy = core.f.context;
    copy.tag = 0;
    capture.Clear();
    EXPECT_EQ(ctuAttachBitmap(bad ? &copy : nullptr, canvas.dc, 1920, 1921, &spot, 0, FALSE), E_FAIL);
    EXPECT_TRUE(capture.Contains("faield to get HINSTANCE")) << capture.Text();
  }
  // None of the failed calls drew anything, not even the one that found the logo but not its mask.
  EXPECT_EQ(canvas.Pixels().at(5, 5), 0x0AC81Eu);
}

TEST_F(Page, TheLogoOnlyForTheMakersName) {
  // Only the position of this control counts: the logo starts at 40,300 and has its own size of 72
  // by 14, not the 10 by 10 given here.
  Make(u"Static", 1938, WS_CHILD, 40, 300, 10, 10);  // hidden, disabled placeholder
  EnableWindow(Item(1938), FALSE);
  struct Case {
    const char* driver;
    bool logo;
  } const cases[] = {{"Derno Colour 5200", true}, {"KESH DERNO XPS", true}, {"derno colour", false},
                     {"Kesh Colour 5200", false}};
  // The name is matched by case: "Derno" and "DERNO" are found anywhere in the driver name,
  // "derno" is not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    kesh_test::PrinterFolder printer(u"Kesh Logo Printer", c.driver);
    core.f.context.printer = printer.Open();
    // Drops what the previous round painted, so a logo left over from it cannot be counted.
    KeshGdiDropWindowImage(page);
    RECT fill{0, 0, 760, 528};
    HDC dc = GetDC(page);
    ASSERT_NE(dc, nullptr);
    // A uniform background makes every differing pixel part of the logo.
    FillRect(dc, &fill, GetSysColorBrush(COLOR_BTNFACE));
    ReleaseDC(page, dc);
    // A driver with another name is no failure: the call answers S_OK and paints nothing.
    EXPECT_EQ(ctuPaintLogo(page, context(), 1938, CTU_LOGO_IMAGE, CTU_LOGO_MASK), S_OK);
    const std::string path = kesh_test::TempPng("logo");
    ASSERT_TRUE(KeshGdiWriteWindowPng(page, path.c_str()));
    const kesh_test::Image image = kesh_test::ReadPng(path);
    std::remove(path.c_str());
    const uint32_t face = Rgb(GetSysColor(COLOR_BTNFACE));
    int changed = 0, outside = 0;
    // Sorts the differing pixels into those within 40 to 111 by 300 to 313, where the logo
    // belongs, and those outside it, of which there must be none.
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (image.at(x, y) != face) (x >= 40 && x < 112 && y >= 300 && y < 314 ? changed : outside)++;
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(changed > 0, c.logo);
  }
  // The handle came from a PrinterFolder that ended with its round, so it must not be used any
  // longer.
  core.f.context.printer = nullptr;
  // Without a readable driver record there is no logo and E_FAIL.
  EXPECT_EQ(ctuPaintLogo(page, context(), 1938, CTU_LOGO_IMAGE, CTU_LOGO_MASK), E_FAIL);
}

// The watermark items live only in the settings double: the product's item
// table still has no item 50.
TEST_F(Page, TheShippedItemTableHasNoWatermarkItem) {
  // The read below must give the same answer as this question about support, not a success with a
  // value of 0.
  EXPECT_EQ(dalIsItemSupported(context(), 50), E_NOTIMPL);
  LONG value = 0;
  EXPECT_EQ(dalGetLongItem(context(), 50, &value), E_NOTIMPL);
}

}  // namespace
