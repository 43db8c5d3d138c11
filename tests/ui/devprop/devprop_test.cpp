// The device sheet's context and its About page: the pages it files and the
// order it hands them to the sheet in, COM on old systems, and the About list
// of a fixture driver folder (versioned, unversioned and skipped files).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/text.h"
#include "platform/version.h"
#include "platform/winver.h"
#include "tests/driver/dal_fixture.h"
#include "tests/printer_folder.h"
#include "ui/ctrltool/ctu.h"
#include "ui/devprop/devprop.h"

namespace {

// A page record as a creator would hand it in.
PROPSHEETPAGEW Page(const char16_t* title) {
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof page;
  page.dwFlags = PSP_USETITLE;
  page.pszTitle = title;
  return page;
}

std::string Utf8(const WCHAR* text) { return KeshUtf8FromWide(text ? std::u16string(text) : std::u16string()); }

// The device sheet's teardown, as the sheet entry does it.
void Destroy(PrnPropSheetContext* context) {
  ctuReleaseActCtx(context->actCtx);
  if (context->comInitialized) CoUninitialize();
  dalDestroyHandle(context->settingsCopy);
  rpnpDestroyPages(context);
  context->tag = 0;
  GlobalFree(context);
}

class DeviceSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    KeshWindowsReset();
    sheet_ = std::make_unique<KeshPropertySheet>();  // after the reset, which would take its window
    panel_ = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(panel_, nullptr);
    f_.session.module = panel_;
    info_.cbSize = sizeof info_;
    info_.Version = PROPSHEETUI_INFO_VERSION;
    info_.hComPropSheet = sheet_->Handle();
    info_.pfnComPropSheet = KeshPropertySheet::Callback;
  }
  void TearDown() override {
    sheet_.reset();
    KeshWindowsReset();
    KeshResetOSVersion();
    if (panel_) FreeLibrary(panel_);
  }
  PrnPropSheetContext* Create(BOOL about1, BOOL about2) {
    PrnPropSheetContext* context = nullptr;
    EXPECT_EQ(rpnpCreate(&info_, &f_.context, about1, about2, 0, &context), S_OK);
    return context;
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> out;
    for (size_t i = 0; i < sheet_->PageCount(); ++i) out.push_back(Utf8(sheet_->PageRecord(i).pszTitle));
    return out;
  }

  DalFixture f_;
  HMODULE panel_ = nullptr;
  std::unique_ptr<KeshPropertySheet> sheet_;
  PROPSHEETUI_INFO info_{};
};

// Both About flags file the About page under 513 (and only then).
TEST_F(DeviceSheet, TheAboutPageNeedsBothFlags) {
  const struct {
    BOOL about1, about2;
    LONG pages;
  } cases[] = {{1, 1, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {7, 2, 1}};
  for (const auto& c : cases) {
    PrnPropSheetContext* context = Create(c.about1, c.about2);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->tag, RPNP_TAG);
    EXPECT_EQ(context->sheet, &info_);
    EXPECT_EQ(context->settings, &f_.context);
    ASSERT_NE(context->settingsCopy, nullptr);
    EXPECT_NE(context->settingsCopy, &f_.context);
    EXPECT_EQ(context->settingsCopy->printer_name, f_.context.printer_name);
    ASSERT_NE(context->pages, nullptr);
    ASSERT_EQ(context->pages->GetCount(), c.pages) << c.about1 << c.about2;
    if (c.pages) {
      const auto* record = static_cast<RpnpPageRecord*>(context->pages->GetAt(0));
      EXPECT_EQ(record->kind, RPNP_KIND_ABOUT);
      EXPECT_EQ(record->zero, 0u);
      const PROPSHEETPAGEW& page = record->page;
      EXPECT_EQ(page.dwSize, sizeof(PROPSHEETPAGEW));
      EXPECT_EQ(page.hInstance, panel_);
      EXPECT_EQ(page.pszTemplate, MAKEINTRESOURCEW(2200));
      EXPECT_EQ(page.pszTitle, record->title);
      EXPECT_EQ(Utf8(page.pszTitle), "About");
      EXPECT_EQ(page.pfnDlgProc, &abtPageProc);
      EXPECT_EQ(page.lParam, reinterpret_cast<LPARAM>(&f_.context));
      // keshpanel's manifest gives an activation context: the page takes it.
      ASSERT_TRUE(context->actCtx && context->actCtx != INVALID_HANDLE_VALUE);
      EXPECT_EQ(page.dwFlags, DWORD(PSP_USETITLE | PSP_USEFUSIONCONTEXT));
      EXPECT_EQ(page.hActCtx, context->actCtx);
    }
    Destroy(context);
  }
}

// Without a resource module there is no activation context, and the page goes
// without one.
TEST_F(DeviceSheet, NoActivationContextNoFusionFlag) {
  f_.session.module = nullptr;
  PrnPropSheetContext* context = Create(1, 1);
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(!context->actCtx || context->actCtx == INVALID_HANDLE_VALUE);
  ASSERT_EQ(context->pages->GetCount(), 1);
  EXPECT_EQ(static_cast<RpnpPageRecord*>(context->pages->GetAt(0))->page.dwFlags, DWORD(PSP_USETITLE));
  Destroy(context);
}

TEST_F(DeviceSheet, CreateRefusesBadArguments) {
  PrnPropSheetContext* context = reinterpret_cast<PrnPropSheetContext*>(0x1);
  EXPECT_EQ(rpnpCreate(&info_, nullptr, 1, 1, 0, &context), E_FAIL);
  DalContext wrong = f_.context;
  wrong.tag = 0x12345678;
  EXPECT_EQ(rpnpCreate(&info_, &wrong, 1, 1, 0, &context), E_FAIL);
  EXPECT_EQ(rpnpCreate(&info_, &f_.context, 1, 1, 0, nullptr), E_FAIL);
}

// The commit order is 2049, 1025, 513, one page each; other kinds never go.
TEST_F(DeviceSheet, PagesReachTheSheetInKindOrder) {
  const struct {
    std::vector<std::pair<DWORD, const char16_t*>> filed;
    std::vector<std::string> committed;
  } cases[] = {
      {{{513, u"About"}, {2049, u"Access"}}, {"Access", "About"}},
      {{{513, u"First"}, {513, u"Second"}}, {"First"}},
      {{{7, u"Odd"}, {1025, u"Middle"}, {513, u"Last"}, {2049, u"Head"}, {2049, u"Again"}}, {"Head", "Middle", "Last"}},
      {{{258, u"Document"}}, {}},
  };
  for (const auto& c : cases) {
    sheet_ = std::make_unique<KeshPropertySheet>();
    info_.hComPropSheet = sheet_->Handle();
    PrnPropSheetContext* context = Create(0, 0);
    ASSERT_NE(context, nullptr);
    for (const auto& [kind, title] : c.filed) {
      PROPSHEETPAGEW page = Page(title);
      EXPECT_EQ(rpnpAddPage(context, kind, &page), 1);
    }
    EXPECT_EQ(rpnpCommitPages(context), S_OK);
    EXPECT_EQ(Titles(), c.committed);
    for (const KeshPropertySheet::Event& e : sheet_->Events()) {
      EXPECT_EQ(e.kind, KeshPropertySheet::Event::kAddPage);
      EXPECT_EQ(e.lParam2, 0);
    }
    // The records are gone with the commit: a second one has no list.
    EXPECT_EQ(context->pages, nullptr);
    EXPECT_EQ(rpnpCommitPages(context), E_FAIL);
    PROPSHEETPAGEW page = Page(u"Late");
    EXPECT_EQ(rpnpAddPage(context, 513, &page), 0);
    Destroy(context);
  }
}

TEST_F(DeviceSheet, TitlesAreCutTo31Characters) {
  PrnPropSheetContext* context = Create(0, 0);
  ASSERT_NE(context, nullptr);
  std::u16string title(40, u'x');
  PROPSHEETPAGEW page = Page(title.c_str());
  ASSERT_EQ(rpnpAddPage(context, 2049, &page), 1);
  EXPECT_EQ(rpnpAddPage(context, 2049, nullptr), 0);
  const auto* record = static_cast<RpnpPageRecord*>(context->pages->GetAt(0));
  EXPECT_EQ(std::u16string(record->page.pszTitle), std::u16string(31, u'x'));
  ASSERT_EQ(rpnpCommitPages(context), S_OK);
  EXPECT_EQ(Titles(), std::vector<std::string>{std::string(31, 'x')});
  Destroy(context);
}

TEST_F(DeviceSheet, CommitRefusesAWrongContext) {
  EXPECT_EQ(rpnpCommitPages(nullptr), E_FAIL);
  PrnPropSheetContext* context = Create(1, 1);
  ASSERT_NE(context, nullptr);
  context->tag = 0x504E5051;
  EXPECT_EQ(rpnpCommitPages(context), E_FAIL);
  rpnpDestroyPages(context);  // refused too: the records stay
  ASSERT_NE(context->pages, nullptr);
  context->tag = RPNP_TAG;
  EXPECT_TRUE(sheet_->Events().empty());
  rpnpDestroyPages(context);
  EXPECT_EQ(context->pages, nullptr);
  rpnpDestroyPages(context);  // harmless without a list
  Destroy(context);
}

// Systems before 6.0 enter COM once, on the sheet's thread.
TEST_F(DeviceSheet, OldSystemsEnterCom) {
  const struct {
    DWORD major, minor;
    WORD servicePack;
    DWORD entered;
  } cases[] = {{5, 1, 3, 1}, {5, 2, 0, 1}, {6, 0, 0, 0}, {6, 2, 0, 0}, {10, 0, 0, 0}};
  for (const auto& c : cases) {
    KeshSetOSVersion(c.major, c.minor, c.servicePack);
    int before = KeshCoInitCount();
    PrnPropSheetContext* context = Create(1, 1);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->comInitialized, c.entered) << c.major << "." << c.minor;
    EXPECT_EQ(KeshCoInitCount(), before + int(c.entered)) << c.major << "." << c.minor;
    Destroy(context);
    EXPECT_EQ(KeshCoInitCount(), before);
  }
}

// ---- the About page over a fixture driver folder ----

class AboutPage : public DeviceSheet {
 protected:
  void SetUp() override {
    DeviceSheet::SetUp();
    printer_ = std::make_unique<kesh_test::FixturePrinter>("kesh-kmws", u"Kesh About Fixture");
    printer_->Link("coredrv.dll", KESH_ABOUT_COREDRV)
        .Link("coreui.dll", KESH_ABOUT_COREUI)
        .Link("keshpanel.dll", KESHPANEL_PATH)
        .Link("NOVER.DLL", KESH_ABOUT_NOVERSION)
        .File("derdep_about.xml", "<modeldependencies/>")
        .File("derdb.ini", "[db]\n")
        .DependentFiles({"derdep_about.xml", "keshpanel.dll", "derdb.ini", "NOVER.DLL"});
    f_.context.printer_name = printer_->Name().c_str();
    f_.context.printer = printer_->Open();
  }
  void TearDown() override {
    DeviceSheet::TearDown();
    printer_.reset();
  }
  // Opens the device sheet with its About page and reads list 2203.
  std::vector<std::string> Lines() {
    PrnPropSheetContext* context = Create(1, 1);
    std::vector<std::string> lines;
    if (!context) return lines;
    EXPECT_EQ(rpnpCommitPages(context), S_OK);
    EXPECT_TRUE(sheet_->Open());
    HWND page = sheet_->Page(0);
    EXPECT_NE(page, nullptr);
    auto* data = reinterpret_cast<AboutPageData*>(GetWindowLongPtrW(page, DWLP_USER));
    EXPECT_TRUE(data && data->tag == ABT_TAG && data->settings == &f_.context);
    HWND list = GetDlgItem(page, ABT_FILE_LIST);
    for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; ++i) {
      WCHAR text[300] = {};
      SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
      lines.push_back(Utf8(text));
    }
    WCHAR label[8] = {u'?'};
    GetWindowTextW(GetDlgItem(page, ABT_LABEL_1), label, 8);
    EXPECT_EQ(Utf8(label), "");
    sheet_->Cancel();  // WM_DESTROY frees the page's record (ASan sees it)
    Destroy(context);
    return lines;
  }

  std::unique_ptr<kesh_test::FixturePrinter> printer_;
};

TEST_F(AboutPage, ListsThePrinterAndTheDriverFiles) {
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Kesh About Fixture",
                         "coredrv.dll\t0.3.2.1 (core driver)",
                         "coreui.dll\t6.1.7600.16385",
                         "kesh_kmws.gpd\t1.0",
                         "keshpanel.dll\t1.0.0.0",
                         "NOVER.DLL\t",
                     }));
}

// A description without its own version gives no data-file line; driver files
// without a version resource keep their name and tab.
TEST_F(AboutPage, FilesWithoutVersions) {
  printer_->ReplaceLines("kesh_kmws.gpd", "*GPDFileVersion", "*% no version");
  printer_->Link("coredrv.dll", KESH_ABOUT_NOVERSION).DependentFiles({"derdep_about.xml"});
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Kesh About Fixture", "coredrv.dll\t", "coreui.dll\t6.1.7600.16385"}));
}

// A printer that cannot be opened by its name: an empty list, the page opens.
TEST_F(AboutPage, AnUnknownPrinterGivesAnEmptyList) {
  f_.context.printer_name = u"Kesh No Such Printer";
  EXPECT_TRUE(Lines().empty());
}

TEST(AboutLine, FileNamesAndVersions) {
  const struct {
    const char* path;
    const char* line;
  } cases[] = {
      {"C:\\drivers\\x64\\3\\keshpanel.dll", "keshpanel.dll\t"},
      {"/printers/3/coreui.dll", "coreui.dll\t"},
      {"plain.gpd", "plain.gpd\t"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char line[ABT_LINE] = "stale";
    abtFileName(c.path, line, ABT_LINE);
    EXPECT_STREQ(line, c.line) << c.path;
    std::string missing = std::string(c.path);
    abtGetFileVersion(missing.c_str(), line, ABT_LINE);  // no such file: no version
    EXPECT_STREQ(line, c.line) << c.path;
  }
  char line[ABT_LINE];
  abtGetFileVersion(KESH_ABOUT_COREDRV, line, ABT_LINE);
  EXPECT_STREQ(line, "AboutCoreDrv.dll\t0.3.2.1 (core driver)");
  // A long name is cut to the line.
  std::string longName = "/x/" + std::string(300, 'n') + ".dll";
  abtGetFileVersion(longName.c_str(), line, ABT_LINE);
  EXPECT_EQ(std::string(line), std::string(ABT_LINE - 1, 'n'));
}

}  // namespace
