// Display names of class-10 items and options through the string libraries and
// the core-driver stand-in, and the PaperSize forms, over the fixture printers.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/dal_names.h"
#include "platform/coredriver.h"
#include "platform/module.h"
#include "platform/text.h"
#include "tests/driver/dal_fixture.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"

namespace {

// A fixture printer with keshstr.dll and UNIRES.DLL in its driver folder, its
// core driver, keshpanel's strings as item 167, and a settings context with a
// helper of one kind.
class Session {
 public:
  explicit Session(DWORD kind, const std::string& printerId = "kesh-xps") : printer(printerId) {
    printer.Link("keshstr.dll", KESH_STRINGS_DLL);
    printer.Link("UNIRES.DLL", KESH_TEST_CORE_LIBS "/UNIRES.DLL");
    panel = LoadLibraryW(KeshWideFromUtf8(KESH_PANEL_STRINGS).c_str());
    EXPECT_NE(panel, nullptr);
    EXPECT_EQ(KeshCoreDriverOpen(printer.Name().c_str(), &driver), S_OK) << KeshCoreDriverLastError();
    name = printer.Name();
    f.session.module = panel;
    f.context.printer_name = name.c_str();
    f.context.source_kind = kind;
    if (kind == 3 || kind == 4 || kind == 8 || kind == 9) {
      EXPECT_EQ(KeshCoreDriverGetHelper(driver, kind, &helper), S_OK);
      f.context.helper = helper;
    }
    if (kind == 3 || kind == 4) f.context.ui_object = KeshCoreDriverUiObject(driver);
    KeshCoreDriverClearCalls(driver);
  }
  ~Session() {
    if (helper) static_cast<IUnknown*>(helper)->Release();
    KeshCoreDriverClose(driver);
    if (panel) FreeLibrary(panel);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  DalContext* context() { return &f.context; }
  size_t CallCount() { return KeshCoreDriverCalls(driver).size(); }

  kesh_test::FixturePrinter printer;
  DalFixture f;
  std::u16string name;
  HMODULE panel = nullptr;
  KeshCoreDriver* driver = nullptr;
  void* helper = nullptr;
};

struct Answer {
  HRESULT hr;
  std::string text;
  DWORD needed;
};

Answer OptionName(DalContext* context, DWORD id, const char* option, DWORD size = 400) {
  WCHAR buffer[200];
  std::memset(buffer, 0xAB, sizeof buffer);
  DWORD needed = 12345;
  Answer a;
  a.hr = dalGetOptionDisplayNameW(context, id, option, size ? buffer : nullptr, size, &needed);
  a.needed = needed;
  a.text = a.hr == S_OK ? KeshUtf8FromWide(buffer) : "";
  return a;
}

Answer ItemName(DalContext* context, DWORD id, DWORD size = 400) {
  WCHAR buffer[200];
  DWORD needed = 12345;
  Answer a;
  a.hr = dalEnumItemDisplayNamesW(context, id, size ? buffer : nullptr, size, &needed);
  a.needed = needed;
  a.text = a.hr == S_OK ? KeshUtf8FromWide(buffer) : "";
  return a;
}

DWORD Wide(const std::string& text) { return (DWORD)(text.size() + 1) * 2; }

}  // namespace

// Rows with a string: the same answer through every kind, and no helper call.
TEST(DisplayNames, FromTheRowsStringLibrary) {
  struct Case {
    DWORD id;
    const char* option;  // null: the item's own name
    const char* text;
  } cases[] = {
      {249, "HORIZONTAL", "Short Edge"},         // keshpanel's 2449
      {240, "A4", "A4"},                         // UNIRES.DLL's 10008 (needed tells it from the keyword)
      {242, "Recycled", "Recycled"},             // keshstrings' 251
      {326, "WideLCT", "Wide Large Capacity Tray"},
      {240, nullptr, "&Paper Size:"},            // item row, keshpanel's 2484
      {250, nullptr, "Collate"},                 // item row, keshstrings' 106
      {299, "Booklet", "Booklet"},
  };
  for (DWORD kind : {4u, 8u, 9u}) {
    Session s(kind);
    for (const Case& c : cases) {
      Answer a = c.option ? OptionName(s.context(), c.id, c.option) : ItemName(s.context(), c.id);
      EXPECT_EQ(a.hr, S_OK) << kind << " " << c.id;
      EXPECT_EQ(a.text, c.text) << kind << " " << c.id;
      EXPECT_EQ(a.needed, Wide(c.text)) << kind << " " << c.id;
    }
    EXPECT_EQ(s.CallCount(), 0u) << "kind " << kind;
  }
}

// The same rows in the user's UI language (KESH_UI_LANGUAGE): keshpanel's and
// keshstrings' strings come from that language's tables; the core driver's
// library, English only here, answers in English.
TEST(DisplayNames, InTheUiLanguage) {
  struct Case {
    DWORD id;
    const char* option;
    const char* japanese;
    const char* german;
  } cases[] = {
      {249, "HORIZONTAL", "短辺とじ", "Kurze Kante"},
      {240, "A4", "A4", "A4"},
      {242, "Recycled", "再生紙", "Recyclingpapier"},
      {326, "WideLCT", "大量給紙トレイ(ワイド)", "Breites Großraumfach"},
      {240, nullptr, "用紙サイズ(&P):", "&Papierformat:"},
      {250, nullptr, "部単位", "Sortieren"},
      {299, "Booklet", "小冊子", "Broschüre"},
  };
  for (const char* language : {"1041", "1031"}) {
    setenv("KESH_UI_LANGUAGE", language, 1);
    Session s(4);
    for (const Case& c : cases) {
      const std::string want = std::string(language) == "1041" ? c.japanese : c.german;
      Answer a = c.option ? OptionName(s.context(), c.id, c.option) : ItemName(s.context(), c.id);
      EXPECT_EQ(a.hr, S_OK) << language << " " << c.id;
      EXPECT_EQ(a.text, want) << language << " " << c.id;
      EXPECT_EQ(a.needed, DWORD(KeshWideFromUtf8(want).size() + 1) * 2) << language << " " << c.id;
    }
    EXPECT_EQ(s.CallCount(), 0u) << language;
  }
  unsetenv("KESH_UI_LANGUAGE");
}

// A keshstrings id the library lacks: E_OUTOFMEMORY with needed 0, the core
// driver not asked.
TEST(DisplayNames, MissingLibraryStringIsNotAskedOfTheCoreDriver) {
  for (DWORD kind : {4u, 8u, 9u}) {
    Session s(kind);
    Answer a = OptionName(s.context(), 326, "LCT");
    EXPECT_EQ(a.hr, E_OUTOFMEMORY) << kind;
    EXPECT_EQ(a.needed, 0u) << kind;
    EXPECT_EQ(s.CallCount(), 0u) << kind;
  }
}

TEST(DisplayNames, ShortBuffersOfLibraryStrings) {
  Session s(8);
  Answer a = OptionName(s.context(), 249, "HORIZONTAL", 0);
  EXPECT_EQ(a.hr, E_OUTOFMEMORY);
  EXPECT_EQ(a.needed, Wide("Short Edge"));
  a = OptionName(s.context(), 249, "HORIZONTAL", Wide("Short Edge") - 1);
  EXPECT_EQ(a.hr, E_OUTOFMEMORY);
  EXPECT_EQ(a.needed, Wide("Short Edge"));
  a = OptionName(s.context(), 249, "HORIZONTAL", Wide("Short Edge"));
  EXPECT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.text, "Short Edge");
}

// Item 307 has string id 0: kind 4 asks the core driver, kinds 8 and 9 give the
// keyword with needed = (length + 4) x 2.
TEST(DisplayNames, WithoutStringFromTheCoreDriverOrTheKeyword) {
  {
    Session s(4, "kesh-ps");
    Answer a = ItemName(s.context(), 307);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.text, "PostScript Custom Page Size Dimensions");
    EXPECT_EQ(a.needed, Wide(a.text));
    a = OptionName(s.context(), 307, "WidthOffset");
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.text, "Width Offset");
    // A short buffer: S_FALSE with the needed size.
    a = OptionName(s.context(), 307, "WidthOffset", 4);
    EXPECT_EQ(a.hr, S_FALSE);
    EXPECT_EQ(a.needed, Wide("Width Offset"));
    // The core driver failing the attribute: the keyword.
    KeshCoreDriverFailMethod(s.driver, "GetFeatureAttribute", E_FAIL);
    a = ItemName(s.context(), 307);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.text, "%CustomPageSize");
    EXPECT_EQ(a.needed, Wide("%CustomPageSize"));
    a = ItemName(s.context(), 307, 8);
    EXPECT_EQ(a.hr, S_FALSE);
  }
  for (DWORD kind : {8u, 9u}) {
    Session s(kind, "kesh-ps");
    Answer a = ItemName(s.context(), 307);
    EXPECT_EQ(a.hr, S_OK) << kind;
    EXPECT_EQ(a.text, "%CustomPageSize");
    EXPECT_EQ(a.needed, (DWORD)(15 + 4) * 2);
    a = OptionName(s.context(), 307, "WidthOffset");
    EXPECT_EQ(a.text, "WidthOffset");
    EXPECT_EQ(a.needed, (DWORD)(11 + 4) * 2);
    // The buffer must hold needed, not just the text.
    a = OptionName(s.context(), 307, "WidthOffset", (11 + 3) * 2);
    EXPECT_EQ(a.hr, S_FALSE) << kind;
    EXPECT_EQ(s.CallCount(), 0u);
  }
}

// Without keshstr.dll among the dependent files the row's library is missing:
// the next source answers.
TEST(DisplayNames, MissingStringLibraryFallsBack) {
  Session s(8);
  s.printer.DependentFiles({"keshoutput.dll"});
  Answer a = OptionName(s.context(), 242, "Recycled");
  EXPECT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.text, "Recycled");
  EXPECT_EQ(a.needed, (DWORD)(8 + 4) * 2);  // the keyword's size, not the library's
}

TEST(DisplayNames, ContextAndKindChecks) {
  {
    Session s(3);
    EXPECT_EQ(OptionName(s.context(), 249, "HORIZONTAL").hr, E_NOTIMPL);
    s.f.context.ui_object = nullptr;
    EXPECT_EQ(OptionName(s.context(), 249, "HORIZONTAL").hr, E_POINTER);
  }
  {
    Session s(4);
    s.f.context.ui_object = nullptr;
    EXPECT_EQ(ItemName(s.context(), 240).hr, E_POINTER);
  }
  {
    Session s(8);
    s.f.context.session = nullptr;
    EXPECT_EQ(ItemName(s.context(), 240).hr, E_POINTER);
    s.f.context.session = &s.f.session;
    s.f.context.helper = nullptr;
    EXPECT_EQ(OptionName(s.context(), 240, "A4").hr, E_POINTER);
  }
  {
    Session s(5);
    s.f.context.helper = s.f.context.ui_object = &s;  // any pointer: kind 5 is not served
    EXPECT_EQ(ItemName(s.context(), 240).hr, E_NOTIMPL);
  }
  Session s(8);
  EXPECT_EQ(ItemName(s.context(), 999).hr, E_NOTIMPL);             // not an item
  EXPECT_EQ(OptionName(s.context(), 999, "A4").hr, E_NOTIMPL);
  EXPECT_EQ(ItemName(s.context(), 40).hr, E_FAIL);                 // class 12
  EXPECT_EQ(OptionName(s.context(), 40, "x").hr, E_FAIL);
  // Class 11 goes to the DEVMODE items' names.
  Answer a = ItemName(s.context(), 25);
  EXPECT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.text, "TrueType Font");
  a = OptionName(s.context(), 29, "4");
  EXPECT_EQ(a.text, "ICM Handled by Printer using printer calibration");
}

TEST(DisplayNames, StringLibraryNameTest) {
  struct Case {
    const char16_t* path;
    bool passes;
  } cases[] = {
      {u"/drivers/3/keshstr.dll", true},   {u"C:\\Drivers\\3\\KESHSTR.DLL", true},
      {u"KeshStrR.Dll", true},             {u"keshr.dll", true},
      {u"keshoutput.dll", false},          {u"keshcolordata.dll", false},
      {u"UNIRES.DLL", false},              {u"kesstr.dll", false},
      {u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dalIsStringLibraryName(c.path), c.passes) << KeshUtf8FromWide(c.path);
  EXPECT_FALSE(dalIsStringLibraryName(nullptr));
}

// ---- paper forms ----

namespace {

std::vector<std::string> MultiSz(const char* list) {
  std::vector<std::string> out;
  for (const char* p = list; *p; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

std::vector<std::string> PaperList(Session& s, HRESULT expected = S_OK) {
  DWORD needed = 0;
  auto* helper = static_cast<IPrintCoreHelper*>(s.helper);
  EXPECT_EQ(dalHelperEnumPaperSizes(s.context(), helper, "PaperSize", nullptr, 0, &needed), S_FALSE);
  std::vector<char> buffer(needed + 8, 'x');
  DWORD again = 0;
  EXPECT_EQ(dalHelperEnumPaperSizes(s.context(), helper, "PaperSize", buffer.data(), needed, &again), expected);
  EXPECT_EQ(again, needed);
  if (expected != S_OK) return {};
  // needed counts exactly what was written.
  size_t used = 0;
  for (const char* p = buffer.data(); *p; p += std::strlen(p) + 1) used += std::strlen(p) + 1;
  EXPECT_EQ(used + 1, needed);
  EXPECT_EQ(buffer[needed], 'x');
  return MultiSz(buffer.data());
}

const std::vector<std::string> kCoreSizes = {"A3",     "A4",     "A5",        "B4",     "B5",
                                             "LETTER", "LEGAL",  "11X17",     "EXECUTIVE",
                                             "ENV_10", "JAPANESE_POSTCARD", "DBL_JAPANESE_POSTCARD_ROTATED"};
const std::string kLongForm = "Kesh Long Form Name Filling A Whole Sixty-Four Character Slot 64";

}  // namespace

// Never "CUSTOMSIZE"; the user forms that are among the paper names follow the
// core options while item 129 is off.
TEST(PaperForms, PaperSizeList) {
  for (DWORD kind : {8u, 9u}) {
    Session s(kind);
    std::vector<std::string> expected = kCoreSizes;
    expected.push_back("Kesh Custom Form");
    expected.push_back(kLongForm);
    EXPECT_EQ(PaperList(s), expected) << kind;
    EXPECT_EQ(dalSetItemOn(s.context(), 129), S_OK);
    EXPECT_EQ(PaperList(s), kCoreSizes) << kind;
  }
}

TEST(PaperForms, PaperSizeListFailures) {
  Session s(8);
  DiagCapture capture;
  KeshCoreDriverFailMethod(s.driver, "EnumOptions", E_FAIL, 1);
  DWORD needed = 0;
  EXPECT_EQ(dalHelperEnumPaperSizes(s.context(), static_cast<IPrintCoreHelper*>(s.helper), "PaperSize", nullptr, 0,
                                    &needed),
            E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR UI: Failed IPrintCoreHelper:EnumOptions(80004005)\r\n")) << capture.Text();
  // A printer that cannot be opened.
  s.f.context.printer_name = u"No Such Printer";
  EXPECT_EQ(dalHelperEnumPaperSizes(s.context(), static_cast<IPrintCoreHelper*>(s.helper), "PaperSize", nullptr, 0,
                                    &needed),
            E_FAIL);
}

TEST(PaperForms, UserFormsAndPaperIds) {
  Session s(8);
  EXPECT_EQ(dalIsUserForm(s.context(), "Kesh Custom Form"), 1);
  EXPECT_EQ(dalIsUserForm(s.context(), "Kesh Unlisted Form"), 1);
  EXPECT_EQ(dalIsUserForm(s.context(), "kesh custom form"), 0);  // exact letter case
  EXPECT_EQ(dalIsUserForm(s.context(), "A4"), 0);                // a built-in form
  EXPECT_EQ(dalGetPaperIdByName(s.context(), "A4"), 9);
  EXPECT_EQ(dalGetPaperIdByName(s.context(), "Kesh Custom Form"), 520);
  EXPECT_EQ(dalGetPaperIdByName(s.context(), "Kesh Unlisted Form"), -1);
  EXPECT_EQ(dalGetPaperIdByName(s.context(), "a4"), -1);
  // A name of 64 characters fills its slot: matched within it (ASan sees no read past).
  ASSERT_EQ(kLongForm.size(), 64u);
  EXPECT_EQ(dalGetPaperIdByName(s.context(), kLongForm.c_str()), 521);
  EXPECT_EQ(dalGetPaperIdByName(s.context(), (kLongForm + "5").c_str()), -1);
  EXPECT_EQ(dalGetPaperIdByName(s.context(), kLongForm.substr(0, 63).c_str()), -1);
  // A name whose position lies beyond the paper list has no id.
  EXPECT_EQ(dalGetPaperIdByName(s.context(), "Kesh Name Without Paper"), -1);
  // An unknown printer.
  s.f.context.printer_name = u"No Such Printer";
  EXPECT_EQ(dalGetPaperIdByName(s.context(), "A4"), -1);
  EXPECT_EQ(dalIsUserForm(s.context(), "Kesh Custom Form"), 0);
}

TEST(PaperForms, UserFormAsPaperSizeValue) {
  Session s(8);
  char text[64] = {};
  DalValue v = MakeValue(DAL_TYPE_STRING, Ptr(text), sizeof text);
  v.extra = 77;
  DalValue before = v;
  EXPECT_EQ(dalSetStringItem(s.context(), 27, "Kesh Custom Form", 17), S_OK);
  EXPECT_EQ(dalGetUserFormPaperSize(s.context(), "PaperSize", &v), S_OK);
  EXPECT_STREQ(text, "Kesh Custom Form");
  EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);  // the record comes back as it was
  EXPECT_EQ(dalGetUserFormPaperSize(s.context(), "PageSize", &v), E_FAIL);
  EXPECT_EQ(dalGetUserFormPaperSize(s.context(), "PaperSize", nullptr), E_FAIL);
  EXPECT_EQ(dalSetStringItem(s.context(), 27, "A4", 3), S_OK);
  EXPECT_EQ(dalGetUserFormPaperSize(s.context(), "PaperSize", &v), E_FAIL);
}

TEST(PaperForms, PaperSizeInfo) {
  Session s(8);
  DEVMODEW* dm = s.f.Devmode();
  dm->dmPaperWidth = 2100;
  dm->dmPaperLength = 2970;
  dm->dmPrintQuality = 600;
  dm->dmYResolution = 600;
  SIZEL size{}, resolution{-1, -1};
  RECTL rect{};
  // With a device context: its metrics for A4 (2100 x 2970, 4.2 mm margins) at 600 dpi.
  ASSERT_EQ(dalGetPaperSizeInfo(s.context(), 9, &size, &rect, &resolution), S_OK);
  EXPECT_EQ(size.cx, 2100 * 600 / 254);
  EXPECT_EQ(size.cy, 2970 * 600 / 254);
  EXPECT_EQ(rect.left, 42 * 600 / 254);
  EXPECT_EQ(rect.top, 42 * 600 / 254);
  EXPECT_EQ(rect.right, rect.left + (2100 - 84) * 600 / 254);
  EXPECT_EQ(rect.bottom, rect.top + (2970 - 84) * 600 / 254);
  EXPECT_EQ(resolution.cx, 600);
  EXPECT_EQ(resolution.cy, 600);
  EXPECT_EQ(dalGetPaperSizeInfo(s.context(), 9, nullptr, nullptr, nullptr), S_OK);
  // Without one (the spooler does not know the printer): from the DEVMODE.
  s.f.context.printer_name = u"No Such Printer";
  resolution = {-1, -1};
  ASSERT_EQ(dalGetPaperSizeInfo(s.context(), 9, &size, &rect, &resolution), S_OK);
  EXPECT_EQ(size.cx, 4960);
  EXPECT_EQ(size.cy, 7015);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right, 4960);
  EXPECT_EQ(rect.bottom, 7015);
  EXPECT_EQ(resolution.cx, -1);  // not written
  EXPECT_EQ(dalGetPaperSizeInfo(nullptr, 9, &size, &rect, &resolution), E_FAIL);
  s.f.context.public_devmode = nullptr;
  EXPECT_EQ(dalGetPaperSizeInfo(s.context(), 9, &size, &rect, &resolution), E_FAIL);
}

// Every paper of the printer at 300, 600 and 1200 dpi: the device context's
// answers as the fixture printer's description gives them.
TEST(PaperForms, PaperSizeInfoEqualsTheDescription) {
  Session s(8);
  std::ifstream in(s.printer.Folder() + "/expected-metrics.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int id, dpi;
    LONG width, height, x, y, horz, vert;
    ASSERT_TRUE(fields >> id >> dpi >> width >> height >> x >> y >> horz >> vert) << line;
    s.f.Devmode()->dmPrintQuality = (SHORT)dpi;
    s.f.Devmode()->dmYResolution = (SHORT)dpi;
    SIZEL size{}, resolution{};
    RECTL rect{};
    ASSERT_EQ(dalGetPaperSizeInfo(s.context(), id, &size, &rect, &resolution), S_OK) << line;
    EXPECT_EQ(size.cx, width) << line;
    EXPECT_EQ(size.cy, height) << line;
    EXPECT_EQ(rect.left, x) << line;
    EXPECT_EQ(rect.top, y) << line;
    EXPECT_EQ(rect.right, x + horz) << line;
    EXPECT_EQ(rect.bottom, y + vert) << line;
    EXPECT_EQ(resolution.cx, dpi) << line;
    EXPECT_EQ(resolution.cy, dpi) << line;
    ++rows;
  }
  EXPECT_GE(rows, 3 * 12);
}

// The two helper ways of a feature's name, called by their own names: kind 4
// the core driver's "DisplayName" attribute, kinds 8 and 9 the keyword.
TEST(DisplayNames, HelperWaysByName) {
  const DalItemEntry* item = dalFindItem(307);
  ASSERT_NE(item, nullptr);
  WCHAR buffer[200];
  DWORD needed = 0;
  {
    Session s(4, "kesh-ps");
    ASSERT_EQ(dalUiGetDisplayName(s.context(), item, nullptr, buffer, sizeof buffer, &needed), S_OK);
    EXPECT_EQ(KeshUtf8FromWide(buffer), "PostScript Custom Page Size Dimensions");
    ASSERT_EQ(dalUiGetDisplayName(s.context(), item, "WidthOffset", buffer, sizeof buffer, &needed), S_OK);
    EXPECT_EQ(KeshUtf8FromWide(buffer), "Width Offset");
    EXPECT_EQ(dalUiGetDisplayName(s.context(), item, "WidthOffset", buffer, 4, &needed), S_FALSE);
    EXPECT_EQ(needed, Wide("Width Offset"));
  }
  ASSERT_EQ(dalHelperGetDisplayName(item, nullptr, buffer, sizeof buffer, &needed), S_OK);
  EXPECT_EQ(KeshUtf8FromWide(buffer), "%CustomPageSize");
  EXPECT_EQ(needed, (15u + 4) * 2);
  EXPECT_EQ(dalHelperGetDisplayName(item, "WidthOffset", buffer, (11 + 3) * 2, &needed), S_FALSE);
  EXPECT_EQ(needed, (11u + 4) * 2);
}
