// The property-sheet host and the user-playing host over the fixture pages and
// dialog of fixtures/windows.rc.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/htmlhelp.h"
#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "tests/platform/fixtures/window_ids.h"

namespace {

// The pages write here what they receive and the tests compare whole sequences, so the order of
// messages is checked as well as their presence. A test clears it after the set-up steps it does
// not want to compare.
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// Per test: which page refuses to be left, and what PSN_APPLY answers.
int g_vetoPage = -1;
// Handed back by PageProc for PSN_APPLY. SetUp restores the default, so one test's refusal does
// not leak into the next.
LONG_PTR g_applyAnswer = PSNRET_NOERROR;
// PageProc is a plain callback and finds the sheet through this pointer. SetUp must set it before
// a page can be applied.
KeshPropertySheet* g_sheet = nullptr;

// Relies on the page template ids being consecutive: IDD_PAGE_A + 2 gives "C".
std::string PageName(HWND page) { return std::string(1, char('A' + KeshDialogTemplateId(page) - IDD_PAGE_A)); }

// Shared by the three pages, which it tells apart by template id. The return value says whether a
// message was handled; the answer to a notification goes into DWLP_MSGRESULT.
INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // A page gets its own PROPSHEETPAGEW here, so the logged number is the lParam from SetUp:
      // 100 for A, 102 for C.
      auto* record = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
      SetWindowLongPtrW(page, DWLP_USER, lParam);
      Log().push_back(PageName(page) + " init " + std::to_string(record->lParam));
      return TRUE;
    }
    case WM_SHOWWINDOW:
      Log().push_back(PageName(page) + " show " + std::to_string(wParam));
      return FALSE;
    case WM_DESTROY:
      Log().push_back(PageName(page) + " destroy");
      return TRUE;
    case WM_COMMAND:
      // A click on the check box is reported to the parent window, the sheet, which records it as
      // a change.
      if (LOWORD(wParam) == IDC_PAGE_CHECK && HIWORD(wParam) == BN_CLICKED)
        SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
      return TRUE;
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<PSHNOTIFY*>(lParam);
      std::string name = PageName(page);
      switch (n->hdr.code) {
        case PSN_SETACTIVE:
          Log().push_back(name + " setactive");
          return TRUE;
        case PSN_KILLACTIVE: {
          // The page offset starts at 0, so the default of -1 vetoes no page.
          bool veto = g_vetoPage == KeshDialogTemplateId(page) - IDD_PAGE_A;
          Log().push_back(name + " killactive");
          SetWindowLongPtrW(page, DWLP_MSGRESULT, veto ? TRUE : FALSE);
          return TRUE;
        }
        case PSN_APPLY:
          // The logged number tells the two ways of applying apart: 0 from Apply and 1 from Ok.
          Log().push_back(name + " apply " + std::to_string(n->lParam));
          // The result is set before the answer is given, so it is reported even when the answer
          // refuses the apply.
          KeshPropertySheet::Callback(g_sheet, CPSFUNC_SET_RESULT, 0, CPSUI_OK);
          SetWindowLongPtrW(page, DWLP_MSGRESULT, g_applyAnswer);
          return TRUE;
        case PSN_RESET:
          Log().push_back(name + " reset");
          return TRUE;
        default:
          return FALSE;
      }
    }
    default:
      return FALSE;
  }
}

class SheetTest : public ::testing::Test {
 protected:
  // Starts from clean window state, then loads the fixture library, which has to come before the
  // pages because their templates live in it. The three pages are added but the sheet is not
  // opened, so a test can still set titles and owners.
  void SetUp() override {
    KeshWindowsReset();
    Log().clear();
    g_vetoPage = -1;
    g_applyAnswer = PSNRET_NOERROR;
    module = LoadLibraryW(KeshWideFromUtf8(KESH_TEST_WINDOWS_LIB).c_str());
    ASSERT_NE(module, nullptr);
    sheet = std::make_unique<KeshPropertySheet>();
    g_sheet = sheet.get();
    const char16_t* titles[] = {u"First", u"Second", u"Third"};
    for (int k = 0; k < 3; ++k) {
      std::u16string title = titles[k];  // the sheet keeps its own copy
      PROPSHEETPAGEW page{};
      page.dwSize = sizeof page;
      page.dwFlags = PSP_USETITLE;
      page.hInstance = module;
      page.pszTemplate = MAKEINTRESOURCEW(IDD_PAGE_A + k);
      page.pszTitle = title.c_str();
      page.pfnDlgProc = PageProc;
      page.lParam = 100 + k;
      // Adding a page returns its position counted from 1, which is what the expected k + 1
      // checks.
      EXPECT_EQ(KeshPropertySheet::Callback(sheet->Handle(), CPSFUNC_ADD_PROPSHEETPAGEW,
                                            reinterpret_cast<LPARAM>(&page), 0),
                k + 1);
    }
  }
  void TearDown() override {
    // The sheet goes first, while the callback's pointer and the library holding the templates are
    // still there; the library is freed last.
    sheet.reset();
    g_sheet = nullptr;
    KeshWindowsReset();
    if (module) FreeLibrary(module);
    // Taking the failures also empties the list. A test that provokes one must take it itself, or
    // it fails here.
    EXPECT_TRUE(KeshUiTakeFailures().empty());
  }
  using Lines = std::vector<std::string>;
  HMODULE module = nullptr;
  std::unique_ptr<KeshPropertySheet> sheet;
};

TEST_F(SheetTest, PageIsInitialisedOnlyWhenFirstShown) {
  ASSERT_TRUE(sheet->Open());
  // Opening creates the first page alone, and it is made active before it is shown.
  EXPECT_EQ(Log(), (Lines{"A init 100", "A setactive", "A show 1"}));
  EXPECT_EQ(sheet->Page(1), nullptr);
  EXPECT_EQ(sheet->Page(2), nullptr);
  Log().clear();
  ASSERT_TRUE(sheet->Show(2));
  // The new page is created before the old one is hidden, and the old one is asked first whether
  // it may be left.
  EXPECT_EQ(Log(), (Lines{"A killactive", "C init 102", "A show 0", "C setactive", "C show 1"}));
  EXPECT_EQ(sheet->Page(1), nullptr);
  Log().clear();
  ASSERT_TRUE(sheet->Show(0));
  EXPECT_EQ(Log(), (Lines{"C killactive", "C show 0", "A setactive", "A show 1"}));  // no second init
  // The string given in SetUp is long gone, so this reads the sheet's own copy.
  EXPECT_EQ(std::u16string(sheet->PageRecord(1).pszTitle), u"Second");
  EXPECT_EQ(GetParent(sheet->Page(0)), sheet->Window());
  // A page is drawn into an image of its own, so the root of its edit is the page and not the
  // sheet.
  EXPECT_EQ(KeshImageRoot(GetDlgItem(sheet->Page(0), IDC_PAGE_EDIT)), sheet->Page(0));
}

TEST_F(SheetTest, KillActiveVetoKeepsThePageAndStopsApply) {
  ASSERT_TRUE(sheet->Open());
  g_vetoPage = 0;
  Log().clear();
  EXPECT_FALSE(sheet->Show(1));
  EXPECT_EQ(sheet->Current(), 0u);
  EXPECT_EQ(sheet->Page(1), nullptr);
  EXPECT_FALSE(sheet->Apply());
  EXPECT_FALSE(sheet->Ok());
  EXPECT_TRUE(sheet->IsOpen());
  // One line each from Show, Apply and Ok: all three ask the current page first and stop at its
  // veto, so no apply is logged.
  EXPECT_EQ(Log(), (Lines{"A killactive", "A killactive", "A killactive"}));
}

TEST_F(SheetTest, ApplyReachesEveryCreatedPageAndCancelResetsThem) {
  ASSERT_TRUE(sheet->Open());
  ASSERT_TRUE(sheet->Show(1));
  Log().clear();
  EXPECT_TRUE(sheet->Apply());
  // The current page alone is asked to let go, then the created pages apply in page order. Page C
  // was never shown and so hears nothing.
  EXPECT_EQ(Log(), (Lines{"B killactive", "A apply 0", "B apply 0"}));
  Log().clear();
  sheet->Cancel();
  // All resets come before the first destroy.
  EXPECT_EQ(Log(), (Lines{"A reset", "B reset", "A destroy", "B destroy"}));
  EXPECT_FALSE(sheet->IsOpen());
  EXPECT_EQ(sheet->Result(), CPSUI_CANCEL);
}

TEST_F(SheetTest, RefusedApplyKeepsTheSheetOpen) {
  ASSERT_TRUE(sheet->Open());
  g_applyAnswer = PSNRET_INVALID_NOCHANGEPAGE;
  // The refusal leaves the page alive, so the second Ok below can still succeed on the same sheet.
  EXPECT_FALSE(sheet->Ok());
  EXPECT_TRUE(sheet->IsOpen());
  g_applyAnswer = PSNRET_NOERROR;
  Log().clear();
  EXPECT_TRUE(sheet->Ok());
  EXPECT_EQ(Log(), (Lines{"A killactive", "A apply 1", "A destroy"}));
  EXPECT_EQ(sheet->Result(), CPSUI_OK);
}

TEST_F(SheetTest, ChangesAndResultsAreRecordedInOrder) {
  ASSERT_TRUE(sheet->Open());
  KeshUiHost user(*sheet);
  EXPECT_TRUE(user.Click(IDC_PAGE_CHECK));
  EXPECT_TRUE(user.Apply());
  const auto& events = sheet->Events();
  // Three added pages from SetUp, one change from the check box, and one result that PageProc sets
  // while it applies.
  ASSERT_EQ(events.size(), 5u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(events[size_t(k)].kind, KeshPropertySheet::Event::kAddPage);
  EXPECT_EQ(events[3].kind, KeshPropertySheet::Event::kChanged);
  EXPECT_EQ(events[3].page, sheet->Page(0));
  EXPECT_EQ(events[4].kind, KeshPropertySheet::Event::kSetResult);
  EXPECT_EQ(events[4].lParam2, CPSUI_OK);
}

TEST_F(SheetTest, TitleAndOwnerChain) {
  // Owners are added from the outside in: the sheet belongs to the one added last, and that one to
  // the one before it.
  HWND app = sheet->AddOwner(u"Application");
  HWND dialog = sheet->AddOwner(u"Print");
  sheet->SetTitle(u"Printing Preferences");
  WCHAR text[32];
  GetWindowTextW(sheet->Window(), text, 32);
  EXPECT_EQ(std::u16string(text), u"Printing Preferences");
  EXPECT_EQ(GetParent(sheet->Window()), dialog);
  EXPECT_EQ(GetParent(dialog), app);
  EXPECT_EQ(GetAncestor(sheet->Window(), GA_ROOTOWNER), app);
  ASSERT_TRUE(sheet->Open());
  // GA_ROOT climbs parents and stops at the sheet, while GA_ROOTOWNER above goes on through the
  // owners to the application.
  EXPECT_EQ(GetAncestor(sheet->Page(0), GA_ROOT), sheet->Window());
}

TEST_F(SheetTest, HostPlaysThePagesAndEscCancels) {
  ASSERT_TRUE(sheet->Open());
  KeshUiHost user(*sheet);
  // Steps run in order and act on the page shown at that moment, so 4001 is typed into on page A
  // and 4002 clicked on page B.
  EXPECT_TRUE(user.Do("type 4001 hello; page 1; click 4002"));
  EXPECT_EQ(user.Target(), sheet->Page(1));
  EXPECT_FALSE(user.Click(4001));  // page B has no such control
  // Takes the expected failure, so that TearDown finds the list empty.
  EXPECT_EQ(KeshUiTakeFailures(), std::vector<std::string>{"no control 4001"});
  Log().clear();
  EXPECT_TRUE(user.Esc());
  EXPECT_EQ(Log(), (Lines{"A reset", "B reset", "A destroy", "B destroy"}));
}

// ---- the host over a dialog ----

INT_PTR CALLBACK PlainProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  // The entries are added unsorted. Both lists sort them to A4, Legal, Letter, so positions in the
  // tests refer to that order.
  if (message == WM_INITDIALOG) {
    for (const char16_t* s : {u"Letter", u"A4", u"Legal"}) {
      SendDlgItemMessageW(dialog, 1015, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      SendDlgItemMessageW(dialog, 1016, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    // The low end of the range goes in wParam and the high end in lParam. The position starts at
    // 3.
    SendDlgItemMessageW(dialog, 1018, UDM_SETRANGE32, 1, 9);
    SendDlgItemMessageW(dialog, 1018, UDM_SETPOS32, 0, 3);
    // The limit of 8 leaves room for the 7 characters the dump test types.
    SendDlgItemMessageW(dialog, 1013, EM_LIMITTEXT, 8, 0);
    return TRUE;
  }
  // A scroll bar control only reports the request. Its owner has to move it, here by 20.
  if (message == WM_HSCROLL && LOWORD(wParam) == SB_PAGERIGHT) {
    HWND bar = GetDlgItem(dialog, 1019);
    SetScrollPos(bar, SB_CTL, GetScrollPos(bar, SB_CTL) + 20, TRUE);
  }
  return FALSE;
}

// Builds on SheetTest for the loaded library, the reset window state and the check for leftover
// failures; the sheet itself stays closed.
class DialogHostTest : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(IDD_EVERY_CONTROL), nullptr, PlainProc, 0);
    ASSERT_NE(dialog, nullptr);
  }
  HWND dialog = nullptr;
};

TEST_F(DialogHostTest, DumpListsEveryControlInTemplateOrder) {
  KeshUiHost user(dialog);
  // One action for each kind of control, so that the dump shows a changed state rather than the
  // one from the template.
  ASSERT_TRUE(user.Do("click 1004; type 1010 ab\"c; pick 1015 Legal; pick 1016 #0; spin 1018 2; "
                      "scroll 1019 pageright; type 1013 s3cret!"));
  std::string dump = user.Dump();
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 24u);  // the caption line and 23 controls
  EXPECT_EQ(lines[0], "dialog 200 \"Fixture\"");
  EXPECT_EQ(lines[1], "1001 static visible=1 enabled=1 text=\"&Label:\" rect=10,10,90,26 style=0x50000000");
  EXPECT_EQ(lines[4], "1004 checkbox visible=1 enabled=1 checked=1 text=\"Check\" rect=10,40,90,60 style=0x50010003");
  // The typed quote is escaped in the dump, so the text field can still be told apart from what
  // follows it.
  EXPECT_EQ(lines[10], "1010 edit visible=1 enabled=1 text=\"ab\\\"c\" rect=10,100,90,124 style=0x50810080");
  // One star per character: s3cret! has 7.
  EXPECT_EQ(lines[13], "1013 edit visible=1 enabled=1 text=\"*******\" rect=280,100,360,124 style=0x50800020");
  // The pick was by text, and Legal stands at position 1 of the sorted entries.
  EXPECT_EQ(lines[15],
            "1015 combo visible=1 enabled=1 text=\"Legal\" rect=140,130,260,154 style=0x50000103 "
            "entries=\"A4\",\"Legal\",\"Letter\" sel=1");
  // The # form picks by position, so #0 selects A4, although Letter was added first.
  EXPECT_EQ(lines[16],
            "1016 list visible=1 enabled=1 text=\"\" rect=270,130,390,210 style=0x50000083 "
            "entries=\"A4\",\"Legal\",\"Letter\" sel=0");
  // This edit shows the value of the up-down control beside it: 3 at the start plus 2 steps is 5.
  EXPECT_EQ(lines[17], "1017 edit visible=1 enabled=1 text=\"5\" rect=10,170,70,194 style=0x50802000");
  EXPECT_EQ(lines[18], "1018 updown visible=1 enabled=1 text=\"\" rect=70,170,90,194 style=0x50000016 range=1..9 pos=5");
  // 0 plus the 20 that PlainProc adds for one page to the right.
  EXPECT_EQ(lines[19], "1019 scrollbar visible=1 enabled=1 text=\"\" rect=10,210,210,230 style=0x50000000 range=0..100 pos=20");
  EXPECT_EQ(lines[20], "1020 button visible=0 enabled=1 text=\"Hidden\" rect=10,240,90,268 style=0x40000000");
  EXPECT_EQ(lines[21], "1021 button visible=1 enabled=0 text=\"Disabled\" rect=100,240,180,268 style=0x58000000");
  EXPECT_EQ(dump.find("s3cret"), std::string::npos);  // a password appears nowhere
}

TEST_F(DialogHostTest, BadActionsFail) {
  KeshUiHost user(dialog);
  EXPECT_FALSE(user.Do("click 1020"));
  EXPECT_FALSE(user.Do("pick 1015 Tabloid"));
  EXPECT_FALSE(user.Do("wiggle 1015"));
  EXPECT_FALSE(user.Do("spin 1018 up"));
  EXPECT_FALSE(user.Do("page 1"));  // a dialog has no pages
  std::vector<std::string> failures = KeshUiTakeFailures();
  ASSERT_EQ(failures.size(), 4u);
  // Messages are kept in the order of the calls and name the action and the control. Control 1020
  // exists but is hidden, and a user could not click it.
  EXPECT_EQ(failures[0], "click: control 1020 is hidden");
  EXPECT_EQ(failures[1], "pick: control 1015 has no entry \"Tabloid\"");
  EXPECT_EQ(failures[2], "cannot do \"wiggle 1015\"");
}

TEST(HtmlHelpTest, CallsAreRecorded) {
  // The list of calls is shared by the process, so earlier calls are dropped before counting.
  KeshHtmlHelpReset();
  EXPECT_NE(HtmlHelpW(nullptr, u"C:\\help\\kesh.chm::/IDH_DPAPER.htm", HH_DISPLAY_TOPIC, 0), nullptr);
  // Closing has no window to return, so null is the expected answer, and the call is still
  // recorded.
  EXPECT_EQ(HtmlHelpW(nullptr, nullptr, HH_CLOSE_ALL, 0), nullptr);
  ASSERT_EQ(KeshHtmlHelpCalls().size(), 2u);
  EXPECT_EQ(KeshHtmlHelpCalls()[0].file, u"C:\\help\\kesh.chm::/IDH_DPAPER.htm");
  EXPECT_EQ(KeshHtmlHelpCalls()[0].command, HH_DISPLAY_TOPIC);
  EXPECT_EQ(KeshHtmlHelpCalls()[1].command, HH_CLOSE_ALL);
}

}  // namespace
