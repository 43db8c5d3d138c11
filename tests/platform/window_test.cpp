// The headless window manager over a fixture dialog with every control kind:
// records, template layout, and one table of control behaviours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dlgtemplate.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

// The values run on from 1001, and several tests spell them out in expected log lines: 1014 is
// kOwnerCombo, 1018 kUpDown, 1019 kScroll, 1020 kHidden and 1021 kDisabled. A new name in the
// middle shifts the later ones and breaks those strings, and it also breaks the byte comparison
// with the resource script.
enum : int {
  kStatic = 1001, kFrame, kPush, kCheck, kRadioA, kRadioB, kRadioC, kRadioOther, kGroup, kEdit, kNumber, kReadOnly,
  kPassword, kOwnerCombo, kSortedCombo, kList, kBuddy, kUpDown, kScroll, kHidden, kDisabled,
};

// One log for the whole process: the dialog procedures append to it and the tests compare it. It
// outlives a single test, so both fixtures clear it in SetUp.
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

std::string Utf8(const std::u16string& s) { return KeshUtf8FromWide(s); }

// Writes the messages it handles to the log as text, with numbers in decimal, and fills the
// controls when the dialog starts. Filling them can itself send notifications back into this
// procedure, so the log after creation holds more than WM_INITDIALOG.
INT_PTR CALLBACK FixtureProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      Log().push_back("WM_INITDIALOG");
      // The limit applies to typing: "abcdef" typed into this edit stops at "abcd". Text set by
      // the program may be longer, as the number tests rely on.
      SendDlgItemMessageW(dialog, kEdit, EM_LIMITTEXT, 4, 0);
      // The low word is the upper bound and the high word the lower one, so the range is 1 to 5.
      SendDlgItemMessageW(dialog, kUpDown, UDM_SETRANGE, 0, MAKELPARAM(5, 1));
      SetDlgItemTextW(dialog, kBuddy, u"3");
      // The order is deliberately not alphabetical. The owner-drawn combo keeps it, while the
      // sorted combo turns it into A4, Legal, Letter.
      for (const char16_t* s : {u"Letter", u"A4", u"Legal"}) {
        SendDlgItemMessageW(dialog, kOwnerCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendDlgItemMessageW(dialog, kSortedCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendDlgItemMessageW(dialog, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      }
      // Selects "A4", the entry at index 1 of the unsorted combo. The paint test expects a draw
      // request for just that index.
      SendDlgItemMessageW(dialog, kOwnerCombo, CB_SETCURSEL, 1, 0);
      return TRUE;
    case WM_COMMAND:
      Log().push_back("WM_COMMAND " + std::to_string(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam)));
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam) == IDOK ? 7 : 3);
      return TRUE;
    case WM_VSCROLL:
    case WM_HSCROLL:
      // The low word is the scroll code and lParam the handle of the control that sent it, which
      // is logged by its id: "WM_VSCROLL 4 1018" comes from kUpDown.
      Log().push_back(std::string(message == WM_VSCROLL ? "WM_VSCROLL " : "WM_HSCROLL ") +
                      std::to_string(LOWORD(wParam)) + " " + std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(lParam))));
      return TRUE;
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      // itemID is unsigned; the cast makes the combo's selection field appear as -1 and not as
      // 4294967295.
      Log().push_back("WM_MEASUREITEM " + std::to_string(mi->CtlID) + " " + std::to_string(int(mi->itemID)));
      // The height is the handler's answer to the control, and a test reads it back with
      // CB_GETITEMHEIGHT.
      mi->itemHeight = 20;
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      Log().push_back("WM_DRAWITEM " + std::to_string(di->CtlID) + " " + std::to_string(int(di->itemID)));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Builds the dialog template that most tests here start from. The order of the items matters: it
// becomes the order of the child windows, sets the radio groups and decides which edit the up-down
// attaches to. The resource script for IDD_EVERY_CONTROL has to give the same bytes, so a change
// here needs the same change there.
KeshDialogTemplate Fixture() {
  KeshDialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE | DS_SETFONT;
  t.x = 0, t.y = 0, t.cx = 200, t.cy = 150;
  t.caption = u"Fixture";
  t.face = u"Tahoma";
  t.pointSize = 8;
  const DWORD v = WS_CHILD | WS_VISIBLE;
  // Every item gets WS_CHILD and WS_VISIBLE on top of the given style, and an extended style of 0.
  auto add = [&](int id, const char16_t* cls, const char16_t* text, DWORD style, int16_t x, int16_t y, int16_t cx,
                 int16_t cy) { t.items.push_back({v | style, 0, id, x, y, cx, cy, cls, text}); };
  add(kStatic, u"Static", u"&Label:", SS_LEFT, 5, 5, 40, 8);
  add(kFrame, u"Static", u"", SS_BLACKFRAME, 50, 5, 40, 30);
  add(kPush, u"Button", u"Push", BS_PUSHBUTTON | WS_TABSTOP, 95, 5, 40, 14);
  add(kCheck, u"Button", u"Check", BS_AUTOCHECKBOX | WS_TABSTOP, 5, 20, 40, 10);
  // WS_GROUP starts a radio group that runs until the next control with that style, so A, B and C
  // belong together and D, with its own WS_GROUP, stands apart.
  add(kRadioA, u"Button", u"A", BS_AUTORADIOBUTTON | WS_GROUP, 5, 32, 20, 10);
  add(kRadioB, u"Button", u"B", BS_AUTORADIOBUTTON, 25, 32, 20, 10);
  add(kRadioC, u"Button", u"C", BS_AUTORADIOBUTTON, 45, 32, 20, 10);
  add(kRadioOther, u"Button", u"D", BS_AUTORADIOBUTTON | WS_GROUP, 65, 32, 20, 10);
  add(kGroup, u"Button", u"Group", BS_GROUPBOX, 2, 28, 90, 16);
  add(kEdit, u"Edit", u"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 5, 50, 40, 12);
  add(kNumber, u"Edit", u"", ES_NUMBER | WS_BORDER, 50, 50, 40, 12);
  add(kReadOnly, u"Edit", u"fixed", ES_READONLY | WS_BORDER, 95, 50, 40, 12);
  add(kPassword, u"Edit", u"", ES_PASSWORD | WS_BORDER, 140, 50, 40, 12);
  add(kOwnerCombo, u"ComboBox", u"", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS, 5, 65, 60, 80);
  add(kSortedCombo, u"ComboBox", u"", CBS_DROPDOWNLIST | CBS_SORT, 70, 65, 60, 80);
  add(kList, u"ListBox", u"", LBS_SORT | LBS_NOTIFY | LBS_USETABSTOPS, 135, 65, 60, 40);
  // Must stay directly before the up-down, because UDS_AUTOBUDDY takes the preceding window as the
  // buddy.
  add(kBuddy, u"Edit", u"", ES_NUMBER | WS_BORDER, 5, 85, 30, 12);
  add(kUpDown, UPDOWN_CLASSW, u"", UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT, 35, 85, 10, 12);
  add(kScroll, u"ScrollBar", u"", SBS_HORZ, 5, 105, 100, 10);
  add(kHidden, u"Button", u"Hidden", BS_PUSHBUTTON, 5, 120, 40, 14);
  // Takes back the WS_VISIBLE that add put on the item just pushed, so this line has to follow
  // kHidden directly.
  t.items.back().style &= ~DWORD(WS_VISIBLE);
  add(kDisabled, u"Button", u"Disabled", BS_PUSHBUTTON | WS_DISABLED, 50, 120, 40, 14);
  add(IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON, 100, 130, 40, 14);
  add(IDCANCEL, u"Button", u"Cancel", BS_PUSHBUTTON, 150, 130, 40, 14);
  return t;
}

// Gives each test a fresh fixture dialog and an empty log. A test that provokes user-interface
// failures has to take them itself, since TearDown expects none to be left.
class WindowTest : public ::testing::Test {
 protected:
  // Also called directly by ControlBehaviours, once per table row, so it has to work when a dialog
  // from an earlier call still exists.
  void SetUp() override {
    KeshWindowsReset();
    Log().clear();
    std::vector<uint8_t> bytes = Fixture().Serialize();
    dialog = CreateDialogIndirectParamW(nullptr, bytes.data(), nullptr, FixtureProc, 0);
    ASSERT_NE(dialog, nullptr);
    // Drops what creation and WM_INITDIALOG logged, so a test sees only the messages it causes.
    Log().clear();
  }
  void TearDown() override {
    KeshWindowsReset();
    EXPECT_TRUE(KeshUiTakeFailures().empty());
  }
  HWND Item(int id) { return GetDlgItem(dialog, id); }
  // The buffer holds 63 characters and the terminator, which is ample for the fixture's texts.
  std::string Text(int id) {
    WCHAR buffer[64];
    GetDlgItemTextW(dialog, id, buffer, 64);
    return Utf8(buffer);
  }
  HWND dialog = nullptr;
};

// Parsing and serializing again must give identical bytes, which covers fields that are not
// compared one by one.
TEST(WindowRecordTest, TemplateRoundTripsAndRejectsTruncation) {
  KeshDialogTemplate t = Fixture();
  std::vector<uint8_t> bytes = t.Serialize();
  KeshDialogTemplate back;
  ASSERT_TRUE(back.Parse(bytes.data(), bytes.size()));
  EXPECT_EQ(back.Serialize(), bytes);
  ASSERT_EQ(back.items.size(), t.items.size());
  // Index 13 is kOwnerCombo, as the items follow the ids from 1001: 1014 - 1001 = 13.
  EXPECT_EQ(back.items[13].className, u"ComboBox");
  EXPECT_FALSE(back.Parse(bytes.data(), bytes.size() - 1));
  // Changes the version word at the start of an extended template, so the parser must refuse it
  // although the length is right.
  bytes[0] ^= 1;
  EXPECT_FALSE(back.Parse(bytes.data(), bytes.size()));
}

// Walks the template and the sibling chain side by side, so a missing, extra or misplaced child
// shows up as an id mismatch or as a null or leftover handle.
TEST_F(WindowTest, ControlsKeepTemplateOrderFlagsAndDoubledRectangles) {
  KeshDialogTemplate t = Fixture();
  HWND child = GetWindow(dialog, GW_CHILD);
  for (const KeshDialogItem& item : t.items) {
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetDlgCtrlID(child), item.id);
    // The ES_PASSWORD bit is masked out on both sides for every control, so a difference in that
    // one bit goes unnoticed here, whatever it means for other classes.
    EXPECT_EQ(DWORD(GetWindowLongW(child, GWL_STYLE)) & ~DWORD(ES_PASSWORD), item.style & ~DWORD(ES_PASSWORD));
    RECT r;
    GetWindowRect(child, &r);
    // With base units of 8 by 16, a dialog unit is 8 / 4 = 2 pixels across and 16 / 8 = 2 down, so
    // kPush at x = 95 lands at 190. The dialog itself is at 0,0, so no offset has to be taken off.
    EXPECT_EQ(r.left, item.x * 2) << item.id;
    EXPECT_EQ(r.top, item.y * 2) << item.id;
    EXPECT_EQ(r.right - r.left, item.cx * 2) << item.id;
    // A drop-down combo's window is its selection field; the list drops below it.
    if (item.className != u"ComboBox") {
      EXPECT_EQ(r.bottom - r.top, item.cy * 2) << item.id;
    }
    child = GetWindow(child, GW_HWNDNEXT);
  }
  EXPECT_EQ(child, nullptr);
  RECT d;
  GetWindowRect(dialog, &d);
  EXPECT_EQ(d.right - d.left, 400);
  EXPECT_EQ(d.bottom - d.top, 300);
  EXPECT_EQ(GetDialogBaseUnits(), MAKELONG(8, 16));
  EXPECT_EQ(KeshGetControlKind(Item(kFrame)), KeshControlKind::kFrame);
  EXPECT_EQ(KeshGetControlKind(Item(kGroup)), KeshControlKind::kGroupBox);
  EXPECT_EQ(KeshGetControlKind(Item(kUpDown)), KeshControlKind::kUpDown);
  EXPECT_EQ(reinterpret_cast<HWND>(SendDlgItemMessageW(dialog, kUpDown, UDM_GETBUDDY, 0, 0)), Item(kBuddy));
}

TEST_F(WindowTest, SlotsAndRelations) {
  HWND edit = Item(kEdit);
  // The call returns the previous value, which is 0 in a new window.
  EXPECT_EQ(SetWindowLongPtrW(edit, GWLP_USERDATA, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(edit, GWLP_USERDATA), 0x1234);
  SetWindowLongPtrW(dialog, DWLP_USER, 99);
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 5);
  EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_USER), 99);
  EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_MSGRESULT), 5);
  EXPECT_EQ(GetWindowLongPtrW(edit, DWLP_USER), 0);  // only dialogs have the dialog slots
  EXPECT_EQ(GetParent(edit), dialog);
  EXPECT_EQ(GetAncestor(edit, GA_ROOT), dialog);
  EXPECT_EQ(KeshImageRoot(edit), dialog);
  std::vector<HWND> seen;
  // The callback is a plain function pointer and cannot capture, so the vector travels through the
  // LPARAM. Returning TRUE keeps the enumeration going.
  EnumChildWindows(
      dialog,
      [](HWND h, LPARAM l) {
        reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen.size(), Fixture().items.size());
  // Destroying the dialog takes its children along, so the edit handle saved above is stale from
  // here on.
  EXPECT_TRUE(DestroyWindow(dialog));
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(KeshWindowCount(), 0u);
  EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), 0);  // a stale handle answers nothing
}

// The fixture's SetUp clears the log after creation, so this test creates the dialog again to see
// the messages sent meanwhile.
TEST_F(WindowTest, OwnerDrawnComboIsMeasuredAtCreationAndDrawnWhenPainted) {
  KeshWindowsReset();
  Log().clear();
  std::vector<uint8_t> bytes = Fixture().Serialize();
  dialog = CreateDialogIndirectParamW(nullptr, bytes.data(), nullptr, FixtureProc, 0);
  ASSERT_GE(Log().size(), 3u);
  // Fixed owner drawing asks twice, for the selection field (-1) and once for the list entries
  // (0). Both come before WM_INITDIALOG, so the handler must answer before any string has been
  // added.
  EXPECT_EQ(Log()[0], "WM_MEASUREITEM 1014 -1");
  EXPECT_EQ(Log()[1], "WM_MEASUREITEM 1014 0");
  EXPECT_EQ(Log()[2], "WM_INITDIALOG");
  EXPECT_EQ(SendDlgItemMessageW(dialog, kOwnerCombo, CB_GETITEMHEIGHT, WPARAM(-1), 0), 20);
  Log().clear();
  KeshPaintWindow(dialog);
  // Only the selected entry is drawn, in the selection field; the closed list asks for nothing.
  EXPECT_EQ(Log(), std::vector<std::string>{"WM_DRAWITEM 1014 1"});
  ShowWindow(Item(kOwnerCombo), SW_HIDE);
  Log().clear();
  KeshPaintWindow(dialog);
  EXPECT_TRUE(Log().empty());
}

// One table of control behaviours: an action and the notifications the dialog
// gets, in order.
struct Behaviour {
  // The table fills these fields by position, so their order is fixed. act runs on a fresh dialog,
  // log is the exact sequence it must cause, and check looks at the state afterwards and may be
  // null.
  const char* name;
  std::function<void(HWND dialog)> act;
  std::vector<std::string> log;
  std::function<void(HWND dialog)> check;
};

// Must format exactly as FixtureProc does for WM_COMMAND: the control id from the low word, then
// the notification code from the high word.
std::string Cmd(int id, int code) { return "WM_COMMAND " + std::to_string(id) + " " + std::to_string(code); }

std::string GetText(HWND dialog, int id) {
  WCHAR buffer[64];
  GetDlgItemTextW(dialog, id, buffer, 64);
  return Utf8(buffer);
}

// Runs each row on its own dialog, so no row depends on an earlier one. The whole log is compared,
// so an extra notification fails a row just as a missing one does.
TEST_F(WindowTest, ControlBehaviours) {
  // Typing sends EN_UPDATE and EN_CHANGE for each accepted character. With the limit of 4,
  // "abcdef" gives one EN_SETFOCUS and four such pairs, and the last two letters send nothing. In
  // the same way "4a2" in the number edit gives two pairs, since the letter is dropped.
  const std::vector<Behaviour> table = {
      {"SetWindowText on an edit", [](HWND d) { SetDlgItemTextW(d, kEdit, u"ab"); },
       {Cmd(kEdit, EN_UPDATE), Cmd(kEdit, EN_CHANGE)}, [](HWND d) { EXPECT_EQ(GetText(d, kEdit), "ab"); }},
      {"typing up to the limit", [](HWND d) { KeshUserType(GetDlgItem(d, kEdit), u"abcdef"); },
       {Cmd(kEdit, EN_SETFOCUS), Cmd(kEdit, EN_UPDATE), Cmd(kEdit, EN_CHANGE), Cmd(kEdit, EN_UPDATE),
        Cmd(kEdit, EN_CHANGE), Cmd(kEdit, EN_UPDATE), Cmd(kEdit, EN_CHANGE), Cmd(kEdit, EN_UPDATE),
        Cmd(kEdit, EN_CHANGE)},
       [](HWND d) { EXPECT_EQ(GetText(d, kEdit), "abcd"); }},
      {"a letter into a number-only edit", [](HWND d) { KeshUserType(GetDlgItem(d, kNumber), u"x"); },
       {Cmd(kNumber, EN_SETFOCUS)}, [](HWND d) { EXPECT_EQ(GetText(d, kNumber), ""); }},
      {"digits into a number-only edit", [](HWND d) { KeshUserType(GetDlgItem(d, kNumber), u"4a2"); },
       {Cmd(kNumber, EN_SETFOCUS), Cmd(kNumber, EN_UPDATE), Cmd(kNumber, EN_CHANGE), Cmd(kNumber, EN_UPDATE),
        Cmd(kNumber, EN_CHANGE)},
       [](HWND d) { EXPECT_EQ(GetText(d, kNumber), "42"); }},
      {"anything into a read-only edit", [](HWND d) { KeshUserType(GetDlgItem(d, kReadOnly), u"zz\b"); },
       {Cmd(kReadOnly, EN_SETFOCUS)}, [](HWND d) { EXPECT_EQ(GetText(d, kReadOnly), "fixed"); }},
      {"leaving an edit",
       [](HWND d) {
         // The edit needs the focus first. The click then moves it away, so EN_KILLFOCUS arrives
         // before the check box's BN_CLICKED.
         KeshUserFocus(GetDlgItem(d, kEdit));
         KeshUserClick(GetDlgItem(d, kCheck));
       },
       {Cmd(kEdit, EN_SETFOCUS), Cmd(kEdit, EN_KILLFOCUS), Cmd(kCheck, BN_CLICKED)},
       [](HWND d) { EXPECT_EQ(IsDlgButtonChecked(d, kCheck), BST_CHECKED); }},
      {"up-down click", [](HWND d) { KeshUserSpin(GetDlgItem(d, kUpDown), 1); },
       {Cmd(kBuddy, EN_UPDATE), Cmd(kBuddy, EN_CHANGE), "WM_VSCROLL 4 1018", "WM_VSCROLL 8 1018"},
       [](HWND d) { EXPECT_EQ(GetText(d, kBuddy), "4"); }},
      {"up-down click at the end of its range",
       [](HWND d) {
         SetDlgItemTextW(d, kBuddy, u"5");
         // Setting the text sent EN_UPDATE and EN_CHANGE; clearing leaves only what the spin
         // causes.
         Log().clear();
         // 5 is the top of the range, so the text stays and neither an edit notification nor a
         // scroll message is sent.
         KeshUserSpin(GetDlgItem(d, kUpDown), 1);
       },
       {}, [](HWND d) { EXPECT_EQ(GetText(d, kBuddy), "5"); }},
      {"up-down click down reads the buddy's number",
       [](HWND d) {
         // The number is written into the edit, not into the up-down. Stepping down must give 1;
         // counting from the "3" set in WM_INITDIALOG would give 2.
         SetDlgItemTextW(d, kBuddy, u"2");
         Log().clear();
         KeshUserSpin(GetDlgItem(d, kUpDown), -1);
       },
       {Cmd(kBuddy, EN_UPDATE), Cmd(kBuddy, EN_CHANGE), "WM_VSCROLL 4 1018", "WM_VSCROLL 8 1018"},
       [](HWND d) { EXPECT_EQ(GetText(d, kBuddy), "1"); }},
      {"auto radio unchecks its group",
       [](HWND d) {
         // Checking from the program sends no BN_CLICKED, so this step is absent from the expected
         // log.
         CheckDlgButton(d, kRadioOther, BST_CHECKED);
         KeshUserClick(GetDlgItem(d, kRadioA));
         // Unchecks A silently: only the clicked button reports.
         KeshUserClick(GetDlgItem(d, kRadioC));
       },
       {Cmd(kRadioA, BN_CLICKED), Cmd(kRadioC, BN_CLICKED)},
       [](HWND d) {
         EXPECT_EQ(IsDlgButtonChecked(d, kRadioA), BST_UNCHECKED);
         EXPECT_EQ(IsDlgButtonChecked(d, kRadioC), BST_CHECKED);
         EXPECT_EQ(IsDlgButtonChecked(d, kRadioOther), BST_CHECKED);  // another group
       }},
      {"CB_SETCURSEL and BM_SETCHECK notify nothing",
       [](HWND d) {
         // Selections and checks made by the program stay silent, unlike the KeshUser calls, which
         // act as the user and do notify.
         SendDlgItemMessageW(d, kSortedCombo, CB_SETCURSEL, 2, 0);
         SendDlgItemMessageW(d, kCheck, BM_SETCHECK, BST_CHECKED, 0);
       },
       {}, [](HWND d) { EXPECT_EQ(SendDlgItemMessageW(d, kSortedCombo, CB_GETCURSEL, 0, 0), 2); }},
      {"a pick", [](HWND d) { KeshUserPick(GetDlgItem(d, kSortedCombo), 1); },
       {Cmd(kSortedCombo, CBN_SETFOCUS), Cmd(kSortedCombo, CBN_DROPDOWN), Cmd(kSortedCombo, CBN_SELENDOK),
        Cmd(kSortedCombo, CBN_CLOSEUP), Cmd(kSortedCombo, CBN_SELCHANGE)},
       [](HWND d) { EXPECT_EQ(GetText(d, kSortedCombo), "Legal"); }},
      {"a list pick", [](HWND d) { KeshUserPick(GetDlgItem(d, kList), 2); },
       {Cmd(kList, LBN_SETFOCUS), Cmd(kList, LBN_SELCHANGE)},
       [](HWND d) { EXPECT_EQ(SendDlgItemMessageW(d, kList, LB_GETCURSEL, 0, 0), 2); }},
      {"a scroll-bar action", [](HWND d) { KeshUserScroll(GetDlgItem(d, kScroll), SB_PAGERIGHT); },
       {"WM_HSCROLL 3 1019", "WM_HSCROLL 8 1019"}, nullptr},
      {"a push button", [](HWND d) { KeshUserClick(GetDlgItem(d, kPush)); }, {Cmd(kPush, BN_CLICKED)}, nullptr},
  };
  for (const Behaviour& b : table) {
    // Replaces the dialog of the previous row, and for the first row the one the framework had
    // already created.
    SetUp();
    b.act(dialog);
    // Compared before check runs, so messages sent by the check cannot mix into the expected
    // sequence.
    EXPECT_EQ(Log(), b.log) << b.name;
    if (b.check) b.check(dialog);
  }
}

// A refused user action returns false and records a failure text that names the control and the
// reason, and it leaves the dialog without a notification.
TEST_F(WindowTest, HiddenOrDisabledControlsRefuseTheUser) {
  std::vector<std::string> failures;
  EXPECT_FALSE(KeshUserClick(Item(kHidden)));
  EXPECT_FALSE(KeshUserClick(Item(kDisabled)));
  // The edit keeps its own visible style, but a control inside a hidden dialog cannot be used
  // either.
  ShowWindow(dialog, SW_HIDE);
  EXPECT_FALSE(KeshUserType(Item(kEdit), u"a"));  // hidden with its dialog
  // Taking the failures also empties the list; otherwise the check in TearDown would fail this
  // test.
  failures = KeshUiTakeFailures();
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0], "click: control 1020 is hidden");
  EXPECT_EQ(failures[1], "click: control 1021 is disabled");
  EXPECT_TRUE(Log().empty() || Log() == std::vector<std::string>{});
}

// Works on the sorted combo step by step, so each expectation depends on the changes before it:
// A4, Legal, Letter at first, and Legal, Letter once entry 0 is deleted.
TEST_F(WindowTest, ListsSortFindAndDelete) {
  HWND combo = Item(kSortedCombo);
  EXPECT_EQ(KeshListEntries(combo), (std::vector<std::u16string>{u"A4", u"Legal", u"Letter"}));
  EXPECT_EQ(KeshListEntries(Item(kOwnerCombo)), (std::vector<std::u16string>{u"Letter", u"A4", u"Legal"}));
  // A start index of -1 searches from the first entry. The match ignores case but must cover the
  // whole string, so "Leg" finds nothing in the next line.
  EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(u"legal")), 1);
  EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(u"Leg")), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_FINDSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(u"Le")), 1);
  // The search starts after the given index, so from 1 the prefix "Le" skips Legal and finds
  // Letter at 2.
  EXPECT_EQ(SendMessageW(combo, CB_FINDSTRING, 1, reinterpret_cast<LPARAM>(u"Le")), 2);
  EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 2, 77), 1);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 2, 0), 77);
  SendMessageW(combo, CB_SETCURSEL, 2, 0);
  // Returns the number of entries left. Letter moves from 2 to 1 and takes its selection and its
  // item data of 77 with it.
  EXPECT_EQ(SendMessageW(combo, CB_DELETESTRING, 0, 0), 2);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);  // the selection follows its entry
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 1, 0), 77);
  // An index past the end is reported as an error and also clears the current selection.
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 5, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  WCHAR text[16];
  // The result is the length without the terminator: "Legal" has 5 characters and is now the first
  // entry.
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text)), 5);
  EXPECT_EQ(Utf8(text), "Legal");
  int stops[2] = {10, 40};
  EXPECT_TRUE(SendDlgItemMessageW(dialog, kList, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(stops)));
}

TEST_F(WindowTest, NumbersInDialogItems) {
  struct Case {
    const char16_t* text;
    BOOL isSigned;
    BOOL ok;
    UINT value;
  };
  // Covers the edges of both ranges: surrounding spaces are skipped, trailing letters and an empty
  // text fail, and a minus sign fails for unsigned reads. 2147483648 is one too many for a signed
  // value and 4294967296 for an unsigned one. A failed conversion gives 0, so only the flag tells
  // it from a real zero.
  const Case cases[] = {
      {u"42", TRUE, TRUE, 42},           {u"  -7 ", TRUE, TRUE, UINT(-7)},      {u"-7", FALSE, FALSE, 0},
      {u"", TRUE, FALSE, 0},             {u"12a", TRUE, FALSE, 0},              {u"-2147483648", TRUE, TRUE, 0x80000000u},
      {u"2147483648", TRUE, FALSE, 0},   {u"4294967295", FALSE, TRUE, 0xFFFFFFFFu}, {u"4294967296", FALSE, FALSE, 0},
  };
  for (const Case& c : cases) {
    SetDlgItemTextW(dialog, kEdit, c.text);
    // 2 is neither TRUE nor FALSE, so the comparison below shows that the call really wrote the
    // flag.
    BOOL ok = 2;
    EXPECT_EQ(GetDlgItemInt(dialog, kEdit, &ok, c.isSigned), c.value) << Utf8(c.text);
    EXPECT_EQ(ok, c.ok) << Utf8(c.text);
  }
  // The smallest int is written as a subtraction because 2147483648 does not fit in an int before
  // the minus is applied.
  SetDlgItemInt(dialog, kEdit, UINT(-2147483647 - 1), TRUE);
  EXPECT_EQ(Text(kEdit), "-2147483648");
}

// A posted message stays in the queue until KeshRunPostedMessages delivers it, whereas a sent one
// reaches the dialog procedure at once.
TEST_F(WindowTest, PostedMessagesWaitForTheQueue) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kPush, BN_CLICKED), 0);
  EXPECT_TRUE(Log().empty());
  KeshRunPostedMessages();
  EXPECT_EQ(Log(), std::vector<std::string>{Cmd(kPush, BN_CLICKED)});
}

// Without a script the warning box is answered with OK. Each call is recorded with its owner,
// texts, style and answer, in the order of the calls.
TEST_F(WindowTest, MessageBoxesAreCapturedAndAnswered) {
  EXPECT_EQ(MessageBoxW(dialog, u"text", u"caption", MB_ICONWARNING), IDOK);
  // The script decides by style, so the yes/no box gets IDNO while a plain box would still get
  // IDOK.
  KeshSetMessageBoxScript([](const KeshMessageBox& box) { return box.style & MB_YESNO ? IDNO : IDOK; });
  EXPECT_EQ(MessageBoxW(nullptr, u"sure?", nullptr, MB_YESNO), IDNO);
  ASSERT_EQ(KeshMessageBoxes().size(), 2u);
  EXPECT_EQ(KeshMessageBoxes()[0].owner, dialog);
  EXPECT_EQ(KeshMessageBoxes()[0].caption, u"caption");
  EXPECT_EQ(KeshMessageBoxes()[0].text, u"text");
  EXPECT_EQ(KeshMessageBoxes()[0].style, UINT(MB_ICONWARNING));
  // The second box had a null caption, which is recorded as "Error".
  EXPECT_EQ(KeshMessageBoxes()[1].caption, u"Error");
  EXPECT_EQ(KeshMessageBoxes()[1].answer, IDNO);
}

}  // namespace

// ---- templates from a library's resources (keshrc's DIALOGEX) and modal dialogs ----

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/module.h"
#include "tests/platform/fixtures/window_ids.h"

namespace {

// Loads the test library anew for each test and finds dialog templates in its resources. Unlike
// WindowTest, it creates no dialog itself and does not check for leftover failures.
class ResourceDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KeshWindowsReset();
    Log().clear();
    module = LoadLibraryW(KeshWideFromUtf8(KESH_TEST_WINDOWS_LIB).c_str());
    ASSERT_NE(module, nullptr);
  }
  // The windows go first, so none made from the module's templates is left when the library is
  // unloaded.
  void TearDown() override {
    KeshWindowsReset();
    if (module) FreeLibrary(module);
  }
  // Uses EXPECT instead of ASSERT because a function that returns a value cannot leave through
  // ASSERT. If the resource is missing, the caller gets an unparsed template.
  KeshDialogTemplate Load(WORD id) {
    KeshDialogTemplate t;
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    EXPECT_NE(res, nullptr) << id;
    if (res) {
      EXPECT_TRUE(t.Parse(LockResource(LoadResource(module, res)), SizeofResource(module, res)));
    }
    return t;
  }
  HMODULE module = nullptr;
};

// Compares raw bytes, so order, alignment and every default written by the resource compiler must
// agree with Serialize.
TEST_F(ResourceDialogTest, ScriptTemplateEqualsTheOneBuiltInMemory) {
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(IDD_EVERY_CONTROL), RT_DIALOG);
  ASSERT_NE(res, nullptr);
  const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
  std::vector<uint8_t> bytes(data, data + SizeofResource(module, res));
  EXPECT_EQ(bytes, Fixture().Serialize());
}

// Each row lists the complete style expected for one statement, defaults included, so a default
// that is missing or added fails just as a wrong one does. The row for 2003 starts from WS_CHILD
// alone because that control is not visible.
TEST_F(ResourceDialogTest, StatementsGiveTheirDefaultStyles) {
  KeshDialogTemplate t = Load(IDD_SHORTHAND);
  EXPECT_EQ(t.style, DWORD(DS_SETFONT | DS_CONTROL | WS_CHILD));
  EXPECT_EQ(t.x, 10);
  EXPECT_EQ(t.cy, 50);
  EXPECT_EQ(t.pointSize, 9);
  EXPECT_EQ(t.weight, 700);
  EXPECT_EQ(t.italic, 1);
  EXPECT_EQ(t.face, u"Tahoma");
  const DWORD cv = WS_CHILD | WS_VISIBLE;
  struct Expect {
    int id;
    const char16_t* cls;
    DWORD style, exStyle;
  };
  const Expect expected[] = {
      {-1, u"Static", cv | SS_LEFT | WS_GROUP, 0},
      {2001, u"Static", cv | SS_RIGHT | WS_GROUP | SS_NOPREFIX, 0},
      {2002, u"Button", cv | BS_PUSHBUTTON, 0},
      {2003, u"Button", WS_CHILD | BS_AUTOCHECKBOX | WS_TABSTOP | WS_DISABLED, WS_EX_CLIENTEDGE},
      {2004, u"Button", cv | BS_GROUPBOX, 0},
      {2005, u"Edit", cv | ES_LEFT | WS_BORDER | WS_TABSTOP | ES_NUMBER, 0},
      {2006, u"ComboBox", cv | CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, 0},
      {2007, u"ListBox", cv | LBS_NOTIFY | WS_BORDER, 0},
      {2008, u"ScrollBar", cv | SBS_HORZ, 0},
  };
  // Must stop the test on a mismatch, since the loop indexes both lists with the same k.
  ASSERT_EQ(t.items.size(), std::size(expected));
  for (size_t k = 0; k < t.items.size(); ++k) {
    EXPECT_EQ(t.items[k].id, expected[k].id);
    EXPECT_EQ(t.items[k].className, expected[k].cls) << k;
    EXPECT_EQ(t.items[k].style, expected[k].style) << k;
    EXPECT_EQ(t.items[k].exStyle, expected[k].exStyle) << k;
    EXPECT_EQ(t.items[k].x, 1);
    EXPECT_EQ(t.items[k].cy, 4);
  }
}

// Logs the start parameter and the destruction but not the commands, so the expected logs stay
// short.
INT_PTR CALLBACK ModalProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      Log().push_back("init " + std::to_string(lParam));
      return TRUE;
    case WM_COMMAND:
      // The result depends on the text length of control 3001, which proves that the typed text
      // arrived: "abc" gives 10 + 3 = 13.
      if (LOWORD(wParam) == IDOK) EndDialog(dialog, 10 + GetWindowTextLengthW(GetDlgItem(dialog, 3001)));
      if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
      return TRUE;
    case WM_DESTROY:
      Log().push_back("destroy");
      return TRUE;
    default:
      return FALSE;
  }
}

// Handles nothing and so does not call EndDialog, which makes it the dialog that Esc cannot close.
INT_PTR CALLBACK StubbornProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST_F(ResourceDialogTest, ScriptedOkReturnsTheEndDialogValue) {
  // Has to be registered before the dialog opens, because DialogBoxParamW returns only after the
  // dialog has ended.
  KeshSetDialogScript(IDD_MODAL, [](HWND dialog) {
    KeshUserType(GetDlgItem(dialog, 3001), u"abc");
    KeshUserClick(GetDlgItem(dialog, IDOK));
  });
  EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_MODAL), nullptr, ModalProc, 42), 13);
  EXPECT_EQ(Log(), (std::vector<std::string>{"init 42", "destroy"}));
  ASSERT_EQ(KeshDialogOpenings().size(), 1u);
  EXPECT_TRUE(KeshDialogOpenings()[0].scripted);
  EXPECT_FALSE(KeshDialogOpenings()[0].closedWithEsc);
  EXPECT_EQ(KeshWindowCount(), 0u);
  EXPECT_TRUE(KeshUiTakeFailures().empty());
}

// With no script registered, the dialog is closed by Esc, which reaches ModalProc as IDCANCEL and
// ends it with 0. This counts as normal and records no failure.
TEST_F(ResourceDialogTest, UnscriptedDialogIsClosedWithEsc) {
  EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_MODAL), nullptr, ModalProc, 0), 0);
  ASSERT_EQ(KeshDialogOpenings().size(), 1u);
  EXPECT_EQ(KeshDialogOpenings()[0].templateId, IDD_MODAL);
  EXPECT_FALSE(KeshDialogOpenings()[0].scripted);
  EXPECT_TRUE(KeshDialogOpenings()[0].closedWithEsc);
  EXPECT_TRUE(KeshUiTakeFailures().empty());
}

// A dialog that stays open after Esc must not hang the test run: the call gives -1, a failure
// names the template id, and the window is destroyed anyway.
TEST_F(ResourceDialogTest, DialogThatEscDoesNotEndFails) {
  EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_STUBBORN), nullptr, StubbornProc, 0), -1);
  EXPECT_EQ(KeshUiTakeFailures(), std::vector<std::string>{"dialog 203 does not end on Esc"});
  EXPECT_EQ(KeshWindowCount(), 0u);
  EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(999), nullptr, ModalProc, 0), -1);  // no such template
}

TEST_F(ResourceDialogTest, ModelessDialogFromResources) {
  HWND d = CreateDialogParamW(module, MAKEINTRESOURCEW(IDD_EVERY_CONTROL), nullptr, FixtureProc, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(KeshDialogTemplateId(d), IDD_EVERY_CONTROL);
  EXPECT_TRUE(IsWindowVisible(d));
  // 1020 is kHidden, which keeps its missing WS_VISIBLE when the template comes from the library.
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, 1020)));
  WCHAR text[16];
  GetWindowTextW(d, text, 16);
  EXPECT_EQ(Utf8(text), "Fixture");
}

// keshrc refuses what it cannot lay out, naming the place.
TEST(KeshrcDialogTest, BadScriptsAreRefused) {
  // A script that must be refused, and a part of the error text that must appear.
  struct Case {
    const char* script;
    const char* message;
  };
  // Each script has a single mistake. In the last one the rectangle has three numbers, so the
  // compiler meets BEGIN where the fourth should be.
  const Case cases[] = {
      {"1 DIALOGEX 0, 0, 10, 10\nSTYLE WS_BOGUS\nBEGIN\nEND\n", "unknown style 'WS_BOGUS'"},
      {"1 DIALOGEX 0, 0, 10, 10\nBEGIN\n  LTEXT \"a\", 5, 1, 2, 3, 4, SS_LEFT | BOGUS\nEND\n", "unknown style 'BOGUS'"},
      {"1 DIALOGEX 0, 0, 10, 10\nBEGIN\n  SLIDER 5, 1, 2, 3, 4\nEND\n", "unknown control 'SLIDER'"},
      {"1 DIALOGEX 0, 0, 10, 10\nBEGIN\n  LTEXT \"a\", 5, 1, 2, 3, 4\n", "unterminated DIALOGEX"},
      {"#include \"missing.h\"\n", "cannot read"},
      {"1 DIALOGEX 0, 0, 10\nBEGIN\nEND\n", "expected a number"},
  };
  // A folder of its own: nothing else may write these files meanwhile.
  std::string pattern = ::testing::TempDir() + "/keshrc-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
  // this call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  std::string dir = pattern;
  for (const Case& c : cases) {
    std::string rc = dir + "/bad.rc";
    // The temporary stream is closed at the end of the statement, so the script is on disk before
    // the compiler starts.
    std::ofstream(rc) << c.script;
    // Sends the error output to a file, so that the test can search it once the command has ended.
    std::string cmd = std::string(KESH_KESHRC) + " " + rc + " " + dir + "/bad.cpp " + dir + "/bad.d 2>" + dir + "/bad.err";
    EXPECT_NE(std::system(cmd.c_str()), 0) << c.script;
    std::ifstream err(dir + "/bad.err");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // The message must also name the script, followed by a colon, so that the author of a script
    // can find the place.
    EXPECT_NE(text.find("bad.rc:"), std::string::npos) << text;
  }
  // rmdir removes only an empty folder, so the files go first. A refused script may leave no
  // output files, and a failed remove is ignored.
  for (const char* f : {"/bad.rc", "/bad.cpp", "/bad.d", "/bad.err"}) std::remove((dir + f).c_str());
  rmdir(dir.c_str());
}

}  // namespace
