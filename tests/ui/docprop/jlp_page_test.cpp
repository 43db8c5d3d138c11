// The Job/Log page in the property-sheet host over the fixture printer, its
// model-dependency XML and the shipped settings layer: the checks at
// PSN_KILLACTIVE, the job-type list, the hard disk, the value rewrites, the
// copies to the private DEVMODE at Apply, the log under the access role, the
// user-information preset and the name modes, and the flag file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/account.h"
#include "platform/text.h"
#include "tests/driver/diag_capture.h"
#include "tests/ui/accessrole/page_fixture.h"
#include "tests/ui/tree_fixture.h"
#include "ui/docprop/jlp.h"

namespace {

using page_test::Checked;
using page_test::DumpLine;
using page_test::Enabled;
using page_test::PageSession;
using page_test::Visible;

// Passing all six flags makes the page offer seven job types, because "Normal Print" is listed
// even for a model with no flags. Tests that aren't about the list itself use this, so that
// whichever type they set is on offer.
const std::vector<std::string> kAllJobs = {"SupportSamplePrint",  "SupportSecurePrint",  "SupportHoldPrint",
                                           "SupportStoredPrint",  "SupportStoreandPrint", "SupportDocumentBox"};

// A page over a session whose private part the test has filled (`prepare`).
struct JobPage {
  PageSession session;
  // The steps run in a fixed order: open the session, mark the disk installed, let `prepare`
  // change items, then create and show the page. Items set in `prepare` are therefore in place
  // when the page opens, which is what the tests of rewriting and resetting at opening depend on.
  explicit JobPage(const std::vector<std::string>& depflags, const std::function<void(DalContext*)>& prepare = {},
                   DWORD pdl = 40, const std::string& gpdExtra = "", bool diskInstalled = true)
      : session(depflags, pdl, gpdExtra) {
    session.Open();
    // The length 10 is the nine letters of "Installed" plus the terminator. This runs before
    // `prepare`, so a test can still override item 238.
    if (diskInstalled) dalSetStringItem(session.context, 238, "Installed", 10);
    if (prepare) prepare(session.context);
    PROPSHEETPAGEW page{};
    // Non-fatal checks are used because gtest's ASSERT macros return from the enclosing function
    // and can't be used in a constructor. After a failure here the test body still runs.
    EXPECT_EQ(jlpCreatePage(session.context, session.context, 258, &page), S_OK);
    EXPECT_TRUE(session.Show(page));
    // Showing the page posts further work, such as setting the password edit to suit the selected
    // job type. Without this pump a test would see the controls half settled.
    KeshRunPostedMessages();
  }
  KeshUiHost User() { return session.User(); }
  // Reads the session item, not the control, so a test can compare what was stored with what the
  // edit shows.
  std::u16string Text(DWORD id) { return jlpGetText(session.context, id); }
  // The result of the read isn't checked. No test here expects 0, so a read that left `v`
  // untouched would fail the comparison that follows.
  WORD Option(DWORD id) {
    WORD v = 0;
    dalGetOptionItem(session.context, id, &v);
    return v;
  }
};

// Writes the private item 38, whose session counterpart is item 114. It belongs before the page is
// created, so that opening carries the type into the session. The values used here are 11 normal,
// 12 sample, 13 locked, 14 hold, 15 stored, 16 store and print, and 17 document server.
void SetJobType(DalContext* c, WORD type) { dalSetOptionItem(c, 38, type); }

// The checks, each row with the message and the focus it leaves.
TEST(JobLogPage, ValidationTable) {
  // `log` is 19 for off and 20 for on, and `pdl` goes into item 72. The kind matters for a
  // document-server job with an empty user ID: 40 and 20 pass, 11 is refused. `focus` is read only
  // for rows that expect a message.
  struct Case {
    const char* name;
    WORD jobType;
    WORD log;
    DWORD pdl;
    // User names are limited by bytes, not characters. The six kana in the table take three bytes
    // each in UTF-8, 18 in all, and fail, while sixteen ASCII letters just fit.
    std::u16string userId, password, userCode, userName;
    const char16_t* caption;  // null: passes
    const char16_t* text;
    int focus;
    // Null means the item isn't checked, while u"" demands that the check emptied it. A hold job
    // with "12ab" is such a row: it passes without a message, but the password is dropped.
    const char16_t* passwordAfter = nullptr;  // when set: item 120 after the check
    const char16_t* userCodeAfter = nullptr;
  } cases[] = {
      {"normal, empty user id", 11, 19, 40, u"", u"", u"", u"", nullptr, nullptr, 0},
      {"locked, empty user id", 13, 19, 40, u"", u"1234", u"", u"", u"User ID Error", u"Enter a Valid User ID.", 3029},
      {"document server, empty id, kind 40", 17, 19, 40, u"", u"", u"", u"", nullptr, nullptr, 0},
      {"document server, empty id, kind 20", 17, 19, 20, u"", u"", u"", u"", nullptr, nullptr, 0},
      {"document server, empty id, kind 11", 17, 19, 11, u"", u"", u"", u"", u"User ID Error",
       u"Enter a Valid User ID.", 3029},
      {"underscore, normal", 11, 19, 40, u"ab_c", u"", u"", u"", u"User ID Error", u"Enter a Valid User ID.", 3029},
      {"underscore, sample", 12, 19, 40, u"ab_c", u"", u"", u"", u"User ID Error", u"Enter a Valid User ID.", 3029},
      {"underscore, locked", 13, 19, 40, u"ab_c", u"1234", u"", u"", u"User ID Error", u"Enter a Valid User ID.", 3029},
      {"underscore, hold", 14, 19, 40, u"ab_c", u"", u"", u"", u"User ID Error", u"Enter a Valid User ID.", 3029},
      {"underscore, stored", 15, 19, 40, u"ab_c", u"", u"", u"", u"User ID Error", u"Enter a Valid User ID.", 3029},
      {"underscore, store and print", 16, 19, 40, u"ab_c", u"", u"", u"", u"User ID Error", u"Enter a Valid User ID.",
       3029},
      {"underscore, document server", 17, 19, 40, u"ab_c", u"", u"", u"", u"User ID Error", u"Enter a Valid User ID.",
       3029},
      {"locked 123", 13, 19, 40, u"ab12", u"123", u"", u"", u"Password Error", u"Enter a Valid Password.", 3030},
      {"locked 1234", 13, 19, 40, u"ab12", u"1234", u"", u"", nullptr, nullptr, 0, u"1234"},
      {"stored, empty password", 15, 19, 40, u"ab12", u"", u"", u"", nullptr, nullptr, 0, u""},
      {"hold 12ab", 14, 19, 40, u"ab12", u"12ab", u"", u"", nullptr, nullptr, 0, u""},
      {"log enabled, empty code", 11, 20, 40, u"", u"", u"", u"", u"User Code Error", u"Enter a Valid User Code.",
       3031},
      {"log disabled, 12a", 11, 19, 40, u"", u"", u"12a", u"", nullptr, nullptr, 0, nullptr, u""},
      {"user name 18 bytes", 11, 19, 40, u"", u"", u"", u"\u3042\u3044\u3046\u3048\u304a\u304b", u"User Name Error",
       u"Enter a Valid User Name.", 3045},
      {"user name 16 letters", 11, 19, 40, u"", u"", u"", u"abcdefghijklmnop", nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda captures the row by reference, which is fine because `prepare` is called inside
    // the constructor and isn't kept.
    JobPage p(kAllJobs, [&](DalContext* ctx) {
      SetJobType(ctx, c.jobType);
      dalSetOptionItem(ctx, 39, c.log);
      dalSetLongItem(ctx, 72, LONG(c.pdl));
    });
    KeshUiHost user = p.User();
    // What the user could not type (a code with a letter while the log is
    // off, a name of more bytes) comes from the DEVMODE's session copy.
    if (!c.userId.empty()) {
      EXPECT_TRUE(user.Type(3029, c.userId));
    }
    if (!c.password.empty()) jlpSetText(p.session.context, 120, c.password);
    if (!c.userCode.empty()) jlpSetText(p.session.context, 117, c.userCode);
    if (!c.userName.empty()) jlpSetText(p.session.context, 118, c.userName);
    // The list of message boxes keeps growing over the rows, so each row compares against the
    // count taken just before its own Apply.
    const size_t boxes = KeshMessageBoxes().size();
    const bool passed = p.session.Sheet().Apply();  // PSN_KILLACTIVE first
    if (!c.caption) {
      EXPECT_TRUE(passed);
      EXPECT_EQ(KeshMessageBoxes().size(), boxes);
    } else {
      EXPECT_FALSE(passed);
      // Fatal on purpose: `back()` below would otherwise read an earlier row's message, or an
      // empty list.
      ASSERT_EQ(KeshMessageBoxes().size(), boxes + 1);
      EXPECT_EQ(KeshMessageBoxes().back().caption, c.caption);
      EXPECT_EQ(KeshMessageBoxes().back().text, c.text);
      // A refused check must also lead the user to the field at fault: 3029 for the user ID, 3030
      // for the password, 3031 for the user code and 3045 for the user name.
      EXPECT_EQ(GetFocus(), GetDlgItem(p.session.Page(), c.focus));
    }
    if (c.passwordAfter) {
      EXPECT_EQ(p.Text(120), c.passwordAfter);
    }
    if (c.userCodeAfter) {
      EXPECT_EQ(p.Text(117), c.userCodeAfter);
    }
  }
}

// The limit is applied in three places that must agree: the stored text, the number of mask
// characters and the hint in control 3024.
TEST(JobLogPage, PasswordLengthFollowsItem158) {
  for (bool eight : {false, true}) {
    std::vector<std::string> flags = kAllJobs;
    if (eight) flags.push_back("Support8CharPassword");
    JobPage p(flags, [](DalContext* ctx) { SetJobType(ctx, 13); });
    KeshUiHost user = p.User();
    // Nine digits are one more than the larger limit, so both passes have to cut: to "1234"
    // without the flag and to "12345678" with it.
    EXPECT_TRUE(user.Type(3030, u"123456789"));
    EXPECT_EQ(p.Text(120), eight ? u"12345678" : u"1234");
    EXPECT_NE(DumpLine(user, 3030).find(eight ? "text=\"********\"" : "text=\"****\""), std::string::npos)
        << DumpLine(user, 3030);
    EXPECT_NE(DumpLine(user, 3024).find(eight ? "(4 to 8 digits)" : "(4 digits)"), std::string::npos);
  }
}

// The job types offered are the rows the model-dependency XML lists, in table
// order, with item 114 selected.
TEST(JobLogPage, JobTypeListFollowsTheModel) {
  // `entries` is matched against the control's dump line and includes the selected index. With
  // stored and secure print flagged in that order, the list still reads normal, locked, stored, so
  // type 15 sits at index 2. The order of the flags has no influence.
  struct Case {
    std::vector<std::string> flags;
    WORD selected;
    std::string entries;
    int sel;
  } cases[] = {
      {{}, 11, "entries=\"Normal Print\" sel=0", 0},
      {{"SupportStoredPrint", "SupportSecurePrint"}, 15, "entries=\"Normal Print\",\"Locked Print\",\"Stored Print\" sel=2", 2},
      {kAllJobs, 16,
       "entries=\"Normal Print\",\"Sample Print\",\"Locked Print\",\"Hold Print\",\"Stored Print\",\"Store and Normal "
       "Print\",\"Send to Document Server\" sel=5",
       5},
      {{"SupportDocumentBox", "SupportSamplePrint"}, 12, "entries=\"Normal Print\",\"Sample Print\",\"Send to Document Server\" sel=1", 1},
  };
  for (const Case& c : cases) {
    JobPage p(c.flags, [&](DalContext* ctx) { SetJobType(ctx, c.selected); });
    EXPECT_NE(DumpLine(p.User(), 3039).find(c.entries), std::string::npos) << DumpLine(p.User(), 3039);
  }
}

// The job section by hard disk: hidden without either option, disabled when
// not installed, enabled when installed (either way) and always with kind 20.
TEST(JobLogPage, HardDiskDecidesTheJobSection) {
  // `visible` and `enabled` also give the expected result of jlpIsHardDiskInstalled: S_OK when
  // enabled, E_FAIL when only visible, E_NOTIMPL when hidden. Kind 20 expects S_OK although no
  // disk is set as installed.
  struct Case {
    const char* name;
    bool renameDisk;       // the model has no HardDisk option
    const char* memory;    // the default of an added Memory_HardDisk option (null: none)
    bool installed;        // HardDisk set to "Installed"
    DWORD pdl;
    bool visible, enabled;
  } cases[] = {
      {"neither", true, nullptr, false, 40, false, false},
      {"not installed", false, nullptr, false, 40, true, false},
      {"installed", false, nullptr, true, 40, true, true},
      {"memory disk installed", true, "Disk_Installed", false, 40, true, true},
      {"memory disk missing", true, "NoDisk", false, 40, true, false},
      {"kind 20", false, nullptr, false, 20, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // JobPage can't be used here, since its constructor opens the session at once and the
    // printer's model has to be edited first.
    PageSession s(kAllJobs, 40);
    // The core driver's model of the printer.
    std::string core = s.Printer().ReadFile("kesh_xps-core.xml");
    // 18 is the length of the text keyword="HardDisk" with its quotes. The fixture's XML must
    // contain it, because a failed find gives npos and `replace` would then throw.
    if (c.renameDisk) core.replace(core.find("keyword=\"HardDisk\""), 18, "keyword=\"NoHardDisk\"");
    if (c.memory) {
      // The row's value is both the default and one of the two options, so the feature starts out
      // as "Disk_Installed" or "NoDisk" without any selection being made.
      const std::string feature = std::string("  <feature keyword=\"Memory_HardDisk\" display=\"Memory\" default=\"") +
                                  c.memory + "\">\n    <option keyword=\"" + c.memory +
                                  "\" display=\"A\"/>\n    <option keyword=\"Other\" display=\"B\"/>\n  </feature>\n";
      // Goes in ahead of the first constraint, which keeps the features together. The search needs
      // at least one constraint line with this indentation in the fixture's model.
      core.insert(core.find("  <constraint"), feature);
    }
    // Must be written before Open so that the session starts from the changed model.
    s.Printer().File("kesh_xps-core.xml", core);
    s.Open();
    if (c.installed) dalSetStringItem(s.context, 238, "Installed", 10);
    // Replaces the kind 40 the session was built with, before the page is created and looks at it.
    dalSetLongItem(s.context, 72, LONG(c.pdl));
    SetJobType(s.context, 13);
    PROPSHEETPAGEW page{};
    ASSERT_EQ(jlpCreatePage(s.context, s.context, 258, &page), S_OK);
    ASSERT_TRUE(s.Show(page));
    KeshRunPostedMessages();
    KeshUiHost user = s.User();
    EXPECT_EQ(jlpIsHardDiskInstalled(s.context), c.enabled ? S_OK : c.visible ? E_FAIL : E_NOTIMPL);
    // (The password edit follows the job type's selection, posted after the page is filled.)
    for (int id : {3023, 3039, 3038}) {
      EXPECT_EQ(Visible(user, id), c.visible) << id;
      // A hidden control's enabled state isn't part of the rule, so the row with neither disk
      // option leaves it unchecked.
      if (c.visible) {
        EXPECT_EQ(Enabled(user, id), c.enabled) << id;
      }
    }
  }
}

// The stored values outside the option range are rewritten when the page
// opens; restore and flag-file deletion together give Normal Print and no password.
TEST(JobLogPage, OpeningRewritesAndResets) {
  {
    // Stored 3034 becomes job type 13 and 3035 becomes log 19; the next block has 3033 becoming 12
    // and 3036 becoming 20. The two items use different offsets, 3021 for the type and 3016 for
    // the log.
    JobPage p(kAllJobs, [](DalContext* ctx) {
      dalSetOptionItem(ctx, 38, 3034);
      dalSetOptionItem(ctx, 39, 3035);
    });
    // Read from the private DEVMODE with no Apply in between, so the rewrite has to reach the
    // stored fields and not just the session items.
    const OemPrivateDevmode* pd = p.session.context->private_devmode;
    EXPECT_EQ(pd->jobType, 13);
    EXPECT_EQ(pd->jobLog, 19);
  }
  {
    JobPage p(kAllJobs, [](DalContext* ctx) {
      dalSetOptionItem(ctx, 38, 3033);
      dalSetOptionItem(ctx, 39, 3036);
    });
    EXPECT_EQ(p.session.context->private_devmode->jobType, 12);
    EXPECT_EQ(p.session.context->private_devmode->jobLog, 20);
  }
  {
    // Starts from a locked job with password "4321", so that both a type and a password have to be
    // reset. Items 35 and 36 are the restore and flag-file switches, both on here.
    JobPage p(kAllJobs, [](DalContext* ctx) {
      SetJobType(ctx, 13);
      char password[9] = "4321";
      dalSetStringItem(ctx, 44, password, 9);
      dalSetItemOn(ctx, 35);
      dalSetItemOn(ctx, 36);
    });
    EXPECT_EQ(p.Option(114), 11);
    EXPECT_EQ(p.Text(120), u"");
  }
}

// Apply without a PSN_KILLACTIVE writes nothing; after one, the private job
// fields hold the session's values.
TEST(JobLogPage, ApplyCopiesOnlyAfterValidation) {
  JobPage p(kAllJobs, [](DalContext* ctx) {
    SetJobType(ctx, 11);
    char user[9] = "olduser";
    dalSetStringItem(ctx, 40, user, 9);
  });
  KeshUiHost user = p.User();
  // Taken after the page has opened, so whatever opening itself writes to the private part doesn't
  // count as a change.
  const std::vector<BYTE> before = p.session.PrivateCopy();
  // The job type is picked before the password is typed, because the password edit follows the
  // type's selection.
  ASSERT_TRUE(user.Pick(3039, u"Stored Print"));
  ASSERT_TRUE(user.Pick(3049, u"Enabled"));
  ASSERT_TRUE(user.Type(3031, u"777"));
  ASSERT_TRUE(user.Type(3030, u"9876"));
  jlpSetText(p.session.context, 116, u"user42");
  dalSetItemOn(p.session.context, 109);
  // Sent straight to the page, because the sheet's own Apply sends PSN_KILLACTIVE first and would
  // run the checks. Without a passed check the page must leave every private byte as it was.
  NMHDR apply{p.session.Sheet().Window(), 0, PSN_APPLY};
  SendMessageW(p.session.Page(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&apply));
  EXPECT_EQ(p.session.PrivateCopy(), before);

  ASSERT_TRUE(p.session.Sheet().Apply());
  const OemPrivateDevmode* pd = p.session.context->private_devmode;
  EXPECT_EQ(pd->jobType, 15);
  EXPECT_EQ(pd->jobLog, 20);
  // The whole nine-byte field is compared. "user42" is one letter shorter than the earlier
  // "olduser", so copying just its six bytes would leave the final "r" behind and fail here. The
  // explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(std::string(pd->userId, 9), std::string("user42\0\0\0", 9));
  EXPECT_EQ(std::string(pd->userCode, 9), std::string("777\0\0\0\0\0\0", 9));
  EXPECT_EQ(std::string(pd->jobPassword, 9), std::string("9876\0\0\0\0\0", 9));
  // No name was entered, so all 17 bytes, room for 16 and a terminator, must be zero.
  EXPECT_EQ(std::string(pd->userName, 17), std::string(17, '\0'));
  // Only the lowest bit is tested; the other flags in `jobFlags` are left open.
  EXPECT_EQ(pd->jobFlags & 1, 1u);  // item 35 from 109
  // Each private item is compared with its session item. Item 34 is a LONG and the others are WORD
  // options, hence the two ways of reading.
  for (auto [privateId, sessionId] : {std::pair{34u, 108u}, {38u, 114u}, {39u, 115u}, {91u, 123u}, {92u, 124u}}) {
    LONG a = 0, b = 0;
    WORD x = 0, y = 0;
    if (privateId == 34) {
      dalGetLongItem(p.session.context, privateId, &a);
      dalGetLongItem(p.session.context, sessionId, &b);
      EXPECT_EQ(a, b);
    } else {
      dalGetOptionItem(p.session.context, privateId, &x);
      dalGetOptionItem(p.session.context, sessionId, &y);
      EXPECT_EQ(x, y) << privateId;
    }
  }
  // The sheet was told the page applied.
  bool result = false;
  // One matching event anywhere in the sheet's history is enough; its position and the number of
  // repeats aren't checked.
  for (const auto& e : p.session.Sheet().Events())
    result |= e.kind == KeshPropertySheet::Event::kSetResult && e.lParam2 == CPSUI_OK;
  EXPECT_TRUE(result);
}

// The log is stored as enabled (20) and item 125 is then set to 1. The role has to win in all
// three places: the text shown, the locked control and session item 115, which ends at 19.
TEST(JobLogPage, AccessRoleForcesTheLogOff) {
  JobPage p(kAllJobs, [](DalContext* ctx) {
    dalSetOptionItem(ctx, 39, 20);
    dalSetLongItem(ctx, 125, 1);
  });
  KeshUiHost user = p.User();
  EXPECT_NE(DumpLine(user, 3049).find("text=\"Disabled\""), std::string::npos) << DumpLine(user, 3049);
  EXPECT_FALSE(Enabled(user, 3049));
  EXPECT_EQ(p.Option(115), 19);
}

// The user-information preset, user-name mode "Windows" and file-name mode "Automatic".
TEST(JobLogPage, PresetAndNameModes) {
  // Twelve ASCII letters and six two-byte ones, 24 bytes in UTF-8. That is long enough to be cut
  // both as a user ID, after 8, and as a user name, after 16.
  KeshSetUserName(u"longusername\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4");
  {
    std::vector<std::string> flags = kAllJobs;
    flags.push_back("SupportUserInfoPreset");
    JobPage p(flags);
    KeshUiHost user = p.User();
    EXPECT_NE(DumpLine(user, 3029).find("text=\"longuser\""), std::string::npos) << DumpLine(user, 3029);
    EXPECT_EQ(p.Text(116), u"longuser");
    // The preset altered the user ID without the user typing, and the sheet must still be told
    // that something changed.
    EXPECT_GE(p.session.Changes(), 1);
  }
  {
    JobPage p(kAllJobs, [](DalContext* ctx) { SetJobType(ctx, 17); });
    KeshUiHost user = p.User();
    EXPECT_FALSE(DumpLine(user, 3029).find("text=\"longuser\"") != std::string::npos);  // no preset
    ASSERT_TRUE(user.Pick(3047, u"Windows"));
    // 12 letters and two two-byte characters: 16 bytes.
    EXPECT_EQ(p.Text(118), u"longusername\u00c4\u00c4");
    // In this mode the name comes from the account, so the edit is locked against typing.
    EXPECT_FALSE(Enabled(user, 3045));
  }
  {
    PageSession s(kAllJobs);
    s.Open();
    dalSetStringItem(s.context, 238, "Installed", 10);
    SetJobType(s.context, 14);
    // The owners are added before the page is created, which is why JobPage isn't used. The title
    // of the first one added is taken and cut to 16 characters: "Third Window Title" becomes
    // "Third Window Tit".
    s.Sheet().AddOwner(u"Third Window Title \u00e9\u00e9");
    s.Sheet().AddOwner(u"Second");
    PROPSHEETPAGEW page{};
    ASSERT_EQ(jlpCreatePage(s.context, s.context, 258, &page), S_OK);
    ASSERT_TRUE(s.Show(page));
    KeshRunPostedMessages();
    KeshUiHost user = s.User();
    ASSERT_TRUE(user.Pick(3048, u"Automatic"));
    EXPECT_EQ(jlpGetText(s.context, 119), u"Third Window Tit");
  }
  KeshSetUserName(nullptr);
}

// Apply deletes only the flag file where the flag-file reader keeps it, never
// the file a DEVMODE's item 45 names.
TEST(JobLogPage, ApplyDeletesOnlyTheFlagFile) {
  namespace fs = std::filesystem;
  // The process ID keeps test runs in parallel processes apart. The path is computed before TMPDIR
  // is changed, since temp_directory_path reads that variable.
  const fs::path temp = fs::temp_directory_path() / ("kesh-jlp-flag-" + std::to_string(::getpid()));
  fs::create_directories(temp);
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the text getenv returned. Afterwards `old`
  // serves only to tell whether the variable was set at all.
  std::string saved = old ? old : "";
  setenv("TMPDIR", temp.c_str(), 1);
  std::ofstream(temp / "KVTMP.BIN") << "flag";
  const fs::path other = temp / "precious.txt";
  std::ofstream(other) << "keep me";
  {
    JobPage p(kAllJobs, [&](DalContext* ctx) {
      dalSetItemOn(ctx, 36);
      std::u16string path = KeshWideFromUtf8(other.string());
      // Item 45 is written at its full size: 96 UTF-16 units are the 192 bytes passed below. The
      // resize pads a short path with zeros and would cut a longer one.
      path.resize(96, u'\0');
      dalSetStringItem(ctx, 45, path.data(), 192);
    });
    ASSERT_TRUE(p.session.Sheet().Apply());
  }
  EXPECT_FALSE(fs::exists(temp / "KVTMP.BIN"));
  EXPECT_TRUE(fs::exists(other));
  // A variable that was unset before is removed again, not set to an empty string, since later
  // code could tell the two apart.
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  fs::remove_all(temp);
}

// The job password stays out of every trace; the dump shows it masked.
TEST(JobLogPage, PasswordNeverTracedNorShown) {
  // Starts capturing before the page exists, so traces written while it opens are searched as
  // well.
  DiagCapture diag;
  JobPage p(kAllJobs, [](DalContext* ctx) { SetJobType(ctx, 13); });
  KeshUiHost user = p.User();
  ASSERT_TRUE(user.Type(3029, u"ab12"));
  ASSERT_TRUE(user.Type(3030, u"8642"));
  const std::string dump = user.Dump();
  EXPECT_NE(DumpLine(user, 3030).find("text=\"****\""), std::string::npos);
  ASSERT_TRUE(p.session.Sheet().Apply());
  // Shows that the password really went through Apply; otherwise its absence from the traces below
  // would prove nothing.
  EXPECT_EQ(std::string(p.session.context->private_devmode->jobPassword, 4), "8642");
  EXPECT_EQ(dump.find("8642"), std::string::npos);
  EXPECT_EQ(diag.Text().find("8642"), std::string::npos);
  EXPECT_TRUE(KeshUiSnapshot(user, "jlp_locked_print"));
}

// A rule is matched as one exact value and not as a set of bits: 13 satisfies rule 1, yet rule 3
// gives 0 for it. Rules 1, 2 and 4 accept 13, 14 and 17 in turn, while 8 and 16 accept 0 and
// refuse 1. An unknown value such as 99 gives 0.
TEST(JobLogPage, FieldRules) {
  struct Case {
    DWORD value, rule;
    int expected;
  } cases[] = {{13, 1, 1}, {13, 2, 0}, {14, 2, 1}, {17, 4, 1}, {16, 4, 0}, {11, 1, 0}, {99, 1, 0},
               {0, 16, 1}, {1, 16, 0}, {0, 8, 1},  {1, 8, 0},  {5, 8, 0},  {13, 3, 0}};
  for (const Case& c : cases) EXPECT_EQ(jlpGetFieldRule(c.value, c.rule), c.expected) << c.value << " " << c.rule;
}

// The Job/Log page's snapshot: its PNG shows the job password only masked,
// its dump never in clear.
TEST(JobLogPage, SnapshotShowsThePasswordMasked) {
  page_test::SnapshotFolder folder("jlp");
  JobPage p(kAllJobs, [](DalContext* ctx) { SetJobType(ctx, 13); });
  KeshUiHost user = p.User();
  ASSERT_TRUE(user.Type(3029, u"ab12"));
  ASSERT_TRUE(user.Type(3030, u"8642"));
  page_test::ExpectMaskedInPng(folder, user, "jlp_password", {3030});
  const std::string dumps = folder.Dumps();
  // The masked text has to be present first, so that an empty dump can't pass the search for the
  // clear password.
  EXPECT_NE(dumps.find("text=\"****\""), std::string::npos) << dumps;
  EXPECT_EQ(dumps.find("8642"), std::string::npos) << dumps;
}

}  // namespace

// The five edit handlers by their own names: each puts its edit's text into
// its session item.
TEST(JobLogPage, EditHandlersStoreTheirText) {
  JobPage p(kAllJobs);
  struct Case {
    int control;
    DWORD item;
    void (*handler)(DalContext*, HWND);
    const char16_t* text;
  } cases[] = {
      {JLP_USER_ID, 116, jlpOnUserIdChange, u"user42"},  {JLP_USER_NAME, 118, jlpOnUserNameChange, u"Ann"},
      {JLP_FILE_NAME, 119, jlpOnFileNameChange, u"report"}, {JLP_PASSWORD, 120, jlpOnPasswordChange, u"1234"},
      {JLP_USER_CODE, 117, jlpOnUserCodeChange, u"777"},
  };
  HWND page = p.session.Page();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // Setting the text may already notify the page and fill the item. The item is therefore
    // emptied next, so that only the direct call to the handler can account for the text found at
    // the end.
    ASSERT_TRUE(SetDlgItemTextW(page, c.control, c.text));
    jlpSetText(p.session.context, c.item, u"");
    c.handler(p.session.context, page);
    EXPECT_EQ(p.Text(c.item), std::u16string(c.text));
  }
}
