// The access-role pages and dialogs in the property-sheet host over the
// fixture printer with the job-code and codec stand-ins: the device page's
// switches and Apply/Cancel, the key dialog's checks, the document page's
// user code and login, the login dialog's checks, and no secret in a trace or dump.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "tests/driver/diag_capture.h"
#include "tests/ui/accessrole/page_fixture.h"
#include "ui/accessrole/aru_pages.h"
#include "ui/docprop/jlp.h"

namespace {

using page_test::Checked;
using page_test::DumpLine;
using page_test::Enabled;
using page_test::PageSession;
using page_test::Visible;

// Drives the access-role pages and dialogs as a user would, then checks control states, stored
// values, message boxes and masking. DevicePage writes its printer data, opens the session and
// shows the page at once; DocumentPage leaves the last step to Add, so that a test can set items
// first. Dialogs are run by scripts that must be registered before the click that opens them. The
// scripts capture locals by reference, so each test that sets one replaces it with null at the
// end. DataLine returns a value's whole line without the line break, or an empty string when the
// name is not found.
std::string DataLine(PageSession& s, const std::string& name) {
  std::string text = s.Printer().DataText(), found;
  size_t at = text.find(name + "\t");
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

struct DevicePage {
  PageSession s;
  DevicePage(DWORD pdl, DWORD authentication, DWORD encryption, LONG deviceFlags = 0)
      : s({"SupportAccessRole"}, pdl, "", u"Kesh Access Device") {
    // Appended before Open, so the values are in the file when the session opens; append mode
    // keeps what the file already holds.
    std::ofstream(s.Printer().Folder() + "/printer-data.txt", std::ios::app)
        << "DerAuthentication\tREG_DWORD\t" << authentication << "\nDerEncryption\tREG_DWORD\t" << encryption << "\n";
    s.Open();
    // Needs the context that Open makes, and comes before the page is added so that the page is
    // built under these flags.
    dalSetLongItem(s.context, 128, deviceFlags);
    PROPSHEETPAGEW page{};
    // A constructor cannot use the ASSERT macros, since they return from the function on failure.
    EXPECT_EQ(aruAddDevicePage(s.context, s.context, TRUE, 2049, &page), S_OK);
    EXPECT_TRUE(s.Show(page));
  }
};

TEST(AccessRoleDevicePage, SwitchesChangeTheCopyUntilApply) {
  DevicePage d(40, 1, 1);
  KeshUiHost user = d.s.User();
  EXPECT_TRUE(Checked(user, ARU_AUTHENTICATION));
  EXPECT_TRUE(Checked(user, ARU_ENCRYPTION));
  EXPECT_TRUE(Enabled(user, ARU_KEY_BUTTON));
  const std::string before = d.s.Printer().DataText();
  ASSERT_TRUE(user.Click(ARU_AUTHENTICATION));  // unchecks it
  EXPECT_FALSE(Checked(user, ARU_AUTHENTICATION));
  // Switching authentication off takes encryption with it: the box is cleared and disabled, and
  // the key button follows.
  EXPECT_FALSE(Checked(user, ARU_ENCRYPTION));
  EXPECT_FALSE(Enabled(user, ARU_ENCRYPTION));
  EXPECT_FALSE(Enabled(user, ARU_KEY_BUTTON));
  EXPECT_EQ(d.s.Printer().DataText(), before);  // nothing written yet
  EXPECT_GE(d.s.Changes(), 1);
  ASSERT_TRUE(d.s.Sheet().Apply());
  // The fixture wrote both values as a plain 1, so the hexadecimal zeros show that Apply rewrote
  // the lines.
  EXPECT_EQ(DataLine(d.s, "DerAuthentication"), "DerAuthentication\tREG_DWORD\t0x00000000");
  EXPECT_EQ(DataLine(d.s, "DerEncryption"), "DerEncryption\tREG_DWORD\t0x00000000");
}

TEST(AccessRoleDevicePage, CancelWritesNothing) {
  DevicePage d(40, 0, 0);
  KeshUiHost user = d.s.User();
  EXPECT_FALSE(Enabled(user, ARU_ENCRYPTION));
  ASSERT_TRUE(user.Click(ARU_AUTHENTICATION));
  EXPECT_TRUE(Enabled(user, ARU_ENCRYPTION));
  ASSERT_TRUE(user.Click(ARU_ENCRYPTION));
  EXPECT_TRUE(Enabled(user, ARU_KEY_BUTTON));
  // Taken after both clicks, so the comparison isolates what Cancel itself does; the test above
  // covers the clicks.
  const std::string before = d.s.Printer().DataText();
  d.s.Sheet().Cancel();
  EXPECT_EQ(d.s.Printer().DataText(), before);
}

TEST(AccessRoleDevicePage, DeviceFlagsAndDriverKind) {
  {
    DevicePage d(40, 1, 1, 1);  // bit 0 of item 128
    KeshUiHost user = d.s.User();
    for (int id : {ARU_AUTHENTICATION, ARU_ENCRYPTION, ARU_KEY_BUTTON}) EXPECT_FALSE(Enabled(user, id)) << id;
  }
  {
    // With 20 the two switches are hidden, yet the key button stays usable although both values
    // are 0.
    DevicePage d(20, 0, 0);
    KeshUiHost user = d.s.User();
    EXPECT_FALSE(Visible(user, ARU_AUTHENTICATION));
    EXPECT_FALSE(Visible(user, ARU_ENCRYPTION));
    EXPECT_TRUE(Visible(user, ARU_KEY_BUTTON));
    EXPECT_TRUE(Enabled(user, ARU_KEY_BUTTON));
  }
}

// The page's block is freed when the sheet releases the page: a sheet closed
// without showing the page leaks nothing (LeakSanitizer), and a page shown
// again after its window was destroyed still reads its block (AddressSanitizer).
TEST(AccessRoleDevicePage, SheetReleasesThePageBlock) {
  {
    PageSession s({"SupportAccessRole"}, 40, "", u"Kesh Access Device");
    s.Open();
    PROPSHEETPAGEW page{};
    ASSERT_EQ(aruAddDevicePage(s.context, s.context, TRUE, 2049, &page), S_OK);
    EXPECT_TRUE(page.dwFlags & PSP_USECALLBACK);
    // Hands the page to the sheet by calling its add callback directly, so the page is added but
    // never shown.
    KeshPropertySheet::Callback(s.Sheet().Handle(), CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
    if (page.pszTitle) GlobalFree(const_cast<WCHAR*>(page.pszTitle));
  }
  DevicePage d(40, 1, 0);
  d.s.Sheet().Cancel();
  ASSERT_TRUE(d.s.Sheet().Open(0));
  KeshUiHost user = d.s.User();
  EXPECT_TRUE(Checked(user, ARU_AUTHENTICATION));
  EXPECT_TRUE(Enabled(user, ARU_ENCRYPTION));
}

// The key dialog, run from the device page's button with a script.
TEST(AccessRoleKeyDialog, Checks) {
  // With pdl 20 a key containing a space or a hyphen is refused, while 40 accepts "ab cd".
  // Differing entries are refused for both, and an empty pair is accepted for both.
  struct Case {
    DWORD pdl;
    std::u16string key, confirm;
    bool accepted;
  } cases[] = {
      {20, u"ab cd", u"ab cd", false}, {20, u"ab-cd", u"ab-cd", false}, {20, u"Key42", u"Key42", true},
      {40, u"ab cd", u"ab cd", true},  {20, u"Key42", u"Key43", false}, {40, u"k1", u"k2", false},
      {20, u"", u"", true},            {40, u"", u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KeshUtf8FromWide(c.key.c_str()) + "/" + KeshUtf8FromWide(c.confirm.c_str()));
    DevicePage d(c.pdl, 1, 1);
    std::string dump;
    bool refused = false;
    std::u16string confirmAfter;
    // The script runs during the click on the key button further down, so the locals it fills are
    // ready once that click returns.
    KeshSetDialogScript(ARU_KEY_DIALOG, [&](HWND dialog) {
      KeshUiHost user(dialog);
      dump = user.Dump();
      user.Type(ARU_KEY, c.key);
      user.Type(ARU_KEY_CONFIRM, c.confirm);
      // The list of message boxes keeps growing over the cases, so a refusal shows as growth
      // during Ok and not as a list that is not empty.
      const size_t boxes = KeshMessageBoxes().size();
      user.Ok();
      refused = KeshMessageBoxes().size() > boxes;
      if (refused) {
        EXPECT_EQ(KeshMessageBoxes().back().caption, u"Driver Encryption Key Error");
        EXPECT_EQ(KeshMessageBoxes().back().text, u"Enter a valid Driver Encryption Key.");
        WCHAR text[40] = {};
        // After a refusal the confirmation must be empty and the focus back on the key edit.
        GetDlgItemTextW(dialog, ARU_KEY_CONFIRM, text, 40);
        confirmAfter = text;
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, ARU_KEY));
      }
      // Adds the state after typing and Ok to the dump taken at the start, which by itself could
      // not contain the typed key.
      dump += user.Dump();
    });
    KeshUiHost user = d.s.User();
    ASSERT_TRUE(user.Click(ARU_KEY_BUTTON));
    EXPECT_EQ(refused, !c.accepted);
    if (refused) {
      EXPECT_EQ(confirmAfter, u"");
    }
    // Both edits are masked, whatever the kind.
    for (const std::u16string* typed : {&c.key, &c.confirm})
      if (!typed->empty()) {
        // The quotes match a complete control text, so a short key such as "k1" is not found by
        // chance inside some other word of the dump.
        EXPECT_EQ(dump.find("\"" + KeshUtf8FromWide(typed->c_str()) + "\""), std::string::npos) << dump;
      }
    // Reads an accepted key back through the settings loader after Apply. The empty key is left
    // out here.
    if (c.accepted && !c.key.empty()) {
      ASSERT_TRUE(d.s.Sheet().Apply());
      AccessRoleSettings read{};
      aruLoadSettings(d.s.context, &read);
      EXPECT_EQ(std::u16string(read.key), c.key);
    }
  }
  KeshSetDialogScript(ARU_KEY_DIALOG, nullptr);
}

struct DocumentPage {
  PageSession s;
  DocumentPage(DWORD authentication, DWORD encryption, const std::string& control = "",
               const std::u16string& key = u"")
      : s({"SupportAccessRole"}, 40, "", u"Kesh Access Document") {
    std::ofstream(s.Printer().Folder() + "/printer-data.txt", std::ios::app)
        << "DerAuthentication\tREG_DWORD\t" << authentication << "\nDerEncryption\tREG_DWORD\t" << encryption << "\n";
    s.Control(control);
    s.Open();
    // An empty key stores nothing, which gives the login cases their "no key" state.
    if (!key.empty()) {
      JobCodeHandle* h = static_cast<JobCodeHandle*>(GlobalAlloc(GPTR, sizeof(JobCodeHandle)));
      EXPECT_EQ(aruOpenJobCode(s.context, &h), S_OK);
      aruSetJobCode(h, JC_ITEM_ENCRYPTION_KEY, key.c_str());
      aruCloseJobCode(h);
    }
  }
  void Add(bool withJobPage = false) {
    PROPSHEETPAGEW page{};
    // The Job/Log page goes in first and so becomes page 0, the index that the log test switches
    // to.
    if (withJobPage) {
      // The size 10 counts the nine letters of "Installed" and the terminator.
      dalSetStringItem(s.context, 238, "Installed", 10);
      ASSERT_EQ(jlpCreatePage(s.context, s.context, 258, &page), S_OK);
      KeshPropertySheet::Callback(s.Sheet().Handle(), CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
      GlobalFree(const_cast<WCHAR*>(page.pszTitle));
    }
    // A failed ASSERT leaves only Add, not the test that called it.
    ASSERT_EQ(aruAddDocumentPage(s.context, s.context, TRUE, 4098, &page), S_OK);
    ASSERT_TRUE(s.Show(page));
    // Runs the messages posted while the page was being shown, so that the tests look at its
    // settled state.
    KeshRunPostedMessages();
  }
};

TEST(AccessRoleDocumentPage, UserCodeByLibraryFlags) {
  // Without the "inquire 256" order the stored code 1234 is not shown and only the login button is
  // enabled. With it the code appears and the enabled states swap. Item 125 is 1 in both runs.
  for (bool kept : {false, true}) {
    DocumentPage d(1, 0, kept ? "inquire 256\n" : "");
    char code[9] = "1234";
    dalSetStringItem(d.s.context, 41, code, 9);
    d.Add();
    KeshUiHost user = d.s.User();
    EXPECT_EQ(Enabled(user, ARU_USER_CODE), kept);
    EXPECT_EQ(Enabled(user, ARU_LOGIN_BUTTON), !kept);
    EXPECT_NE(DumpLine(user, ARU_USER_CODE).find(kept ? "text=\"1234\"" : "text=\"\""), std::string::npos);
    LONG role = 0;
    dalGetLongItem(d.s.context, 125, &role);
    EXPECT_EQ(role, 1);
  }
}

// A typed user code turns the log on; the Job/Log page shows it when shown next.
TEST(AccessRoleDocumentPage, UserCodeTurnsTheLogOn) {
  DocumentPage d(0, 0);
  d.Add(true);
  KeshUiHost user = d.s.User();
  // Option 115 must already be 20 right after typing, before any Apply.
  ASSERT_TRUE(user.Type(ARU_USER_CODE, u"4321"));
  WORD log = 0;
  dalGetOptionItem(d.s.context, 115, &log);
  EXPECT_EQ(log, 20);
  ASSERT_TRUE(user.SwitchPage(0));
  // The host is fetched again because the sheet now shows another page.
  KeshUiHost job = d.s.User();
  EXPECT_NE(DumpLine(job, 3049).find("text=\"Enabled\""), std::string::npos) << DumpLine(job, 3049);
  EXPECT_NE(DumpLine(job, 3031).find("text=\"4321\""), std::string::npos) << DumpLine(job, 3031);
}

TEST(AccessRoleLoginDialog, ChecksAndApply) {
  // The first row also has differing passwords, yet the name is what gets reported, which fixes
  // the order of the checks. An empty password is refused only when encryption is on and a key is
  // stored; the two rows after that each drop one of these conditions. focus is read only for
  // refused rows.
  struct Case {
    const char* name;
    DWORD encryption;
    std::u16string key;
    std::u16string login, password, confirm;
    const char16_t* text;  // null: accepted
    int focus;
  } cases[] = {
      {"empty name first", 1, u"Kq81", u"", u"a", u"b", u"Enter a valid Login User Name", ARU_LOGIN_NAME},
      {"empty password, encryption and key", 1, u"Kq81", u"eve", u"", u"", u"Enter a valid Login Password.", ARU_PASSWORD},
      {"empty password, no encryption", 0, u"Kq81", u"eve", u"", u"", nullptr, 0},
      {"empty password, no key", 1, u"", u"eve", u"", u"", nullptr, 0},
      {"differing confirmation", 0, u"", u"eve", u"pw1", u"pw2", u"Confirmation Password does not match.",
       ARU_PASSWORD},
      {"accepted", 1, u"Kq81", u"eve", u"Pass77", u"Pass77", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the page, so the capture also covers the constructor that stores the key,
    // and it is destroyed after the page.
    DiagCapture diag;
    DocumentPage d(1, c.encryption, "", c.key);
    d.Add();
    bool refused = false;
    std::string dump;
    KeshSetDialogScript(ARU_AUTH_DIALOG, [&](HWND dialog) {
      KeshUiHost user(dialog);
      user.Type(ARU_LOGIN_NAME, c.login);
      user.Type(ARU_PASSWORD, c.password);
      user.Type(ARU_PASSWORD_CONFIRM, c.confirm);
      // Dumped while the dialog still holds the typed text, since Ok may clear the confirmation.
      dump = user.Dump();
      const size_t boxes = KeshMessageBoxes().size();
      user.Ok();
      refused = KeshMessageBoxes().size() > boxes;
      if (refused) {
        EXPECT_EQ(KeshMessageBoxes().back().text, c.text);
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, c.focus));
        WCHAR text[8] = {};
        GetDlgItemTextW(dialog, ARU_PASSWORD_CONFIRM, text, 8);
        EXPECT_EQ(text[0], 0);
      }
    });
    KeshUiHost user = d.s.User();
    ASSERT_TRUE(user.Click(ARU_LOGIN_BUTTON));
    EXPECT_EQ(refused, c.text != nullptr);
    // Apply runs after a refusal too: the name read back below must then be empty, so the rejected
    // login did not reach the store.
    ASSERT_TRUE(d.s.Sheet().Apply());
    JobCodeHandle* h = static_cast<JobCodeHandle*>(GlobalAlloc(GPTR, sizeof(JobCodeHandle)));
    ASSERT_EQ(aruOpenJobCode(d.s.context, &h), S_OK);
    WCHAR name[136] = {}, password[136] = {};
    aruGetJobCode(h, JC_ITEM_LOGIN_NAME, name, 128, nullptr);
    aruGetJobCode(h, JC_ITEM_LOGIN_PASSWORD, password, 128, nullptr);
    aruCloseJobCode(h);
    if (!c.text) {
      EXPECT_EQ(std::u16string(name), c.login);
      EXPECT_EQ(std::u16string(password), c.password);
    } else {
      EXPECT_EQ(std::u16string(name), u"");
    }
    // The passwords are masked in the dump, and no trace holds them or the key.
    const std::string traces = diag.Text() + d.s.Log();
    for (const std::u16string* secret : {&c.password, &c.confirm, &c.key}) {
      // A single letter such as "a" would turn up in ordinary trace text, so strings that short
      // are not searched for.
      if (secret->size() < 2) continue;
      const std::string s8 = KeshUtf8FromWide(secret->c_str());
      EXPECT_EQ(dump.find("\"" + s8 + "\""), std::string::npos);
      // Traces are searched without quotes, so the secret may not occur even as part of a longer
      // line.
      EXPECT_EQ(traces.find(s8), std::string::npos);
    }
  }
  KeshSetDialogScript(ARU_AUTH_DIALOG, nullptr);
}

// The key and login dialogs' snapshots: their PNGs show the key and the
// passwords only masked, their dumps never in clear.
TEST(AccessRoleSecrets, SnapshotsShowKeyAndPasswordsMasked) {
  for (DWORD pdl : {20u, 40u}) {
    SCOPED_TRACE(pdl);
    page_test::SnapshotFolder folder("aru_key_" + std::to_string(pdl));
    DevicePage d(pdl, 1, 1);
    KeshSetDialogScript(ARU_KEY_DIALOG, [&](HWND dialog) {
      KeshUiHost user(dialog);
      // Seven letters and digits, which pdl 20 accepts as well; the expected mask below has seven
      // asterisks to match.
      ASSERT_TRUE(user.Type(ARU_KEY, u"Key42xy"));
      ASSERT_TRUE(user.Type(ARU_KEY_CONFIRM, u"Key42xy"));
      // The pictures have to be taken inside the script, before Ok, while the dialog and its text
      // still exist.
      page_test::ExpectMaskedInPng(folder, user, "aru_key_dialog", {ARU_KEY, ARU_KEY_CONFIRM});
      user.Ok();
    });
    ASSERT_TRUE(d.s.User().Click(ARU_KEY_BUTTON));
    // Cleared in every round, because the script refers to this round's folder.
    KeshSetDialogScript(ARU_KEY_DIALOG, nullptr);
    const std::string dumps = folder.Dumps();
    EXPECT_NE(dumps.find("text=\"*******\""), std::string::npos) << dumps;
    EXPECT_EQ(dumps.find("Key42xy"), std::string::npos) << dumps;
  }
  page_test::SnapshotFolder folder("aru_login");
  DocumentPage d(1, 1, "", u"Kq81");
  d.Add();
  KeshSetDialogScript(ARU_AUTH_DIALOG, [&](HWND dialog) {
    KeshUiHost user(dialog);
    ASSERT_TRUE(user.Type(ARU_LOGIN_NAME, u"eve"));
    ASSERT_TRUE(user.Type(ARU_PASSWORD, u"Pass77"));
    ASSERT_TRUE(user.Type(ARU_PASSWORD_CONFIRM, u"Pass77"));
    page_test::ExpectMaskedInPng(folder, user, "aru_login_dialog", {ARU_PASSWORD, ARU_PASSWORD_CONFIRM});
    user.Ok();
  });
  ASSERT_TRUE(d.s.User().Click(ARU_LOGIN_BUTTON));
  KeshSetDialogScript(ARU_AUTH_DIALOG, nullptr);
  KeshUiHost page = d.s.User();
  // Taken after the login was entered, so the search below covers the document page as well as the
  // dialog.
  EXPECT_TRUE(KeshUiSnapshot(page, "aru_document_page"));
  const std::string dumps = folder.Dumps();
  // Six asterisks stand for the six characters of "Pass77".
  EXPECT_NE(dumps.find("text=\"******\""), std::string::npos) << dumps;
  for (const char* secret : {"Pass77", "Kq81"}) EXPECT_EQ(dumps.find(secret), std::string::npos) << secret;
}

}  // namespace
