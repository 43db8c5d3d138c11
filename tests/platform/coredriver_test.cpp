// The core-driver stand-in over the fixture printers: its model against the
// printer description, the DEVMODE core part, the four helper kinds, size
// queries, the call log, failure injection and damaged models.
#include "platform/coredriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "platform/unknown_impl.h"
#include "tests/platform/core_driver.h"
#include "tests/printer_folder.h"

namespace {

using kesh_test::Core;
using kesh_test::FixturePrinter;

// Splits a list of zero-terminated strings that ends with an empty string. "A\0B\0\0" gives {"A",
// "B"}, and a list whose first byte is zero gives an empty vector. There is no length argument, so
// the caller must hand in a properly ended list.
std::vector<std::string> MultiSz(const char* p) {
  std::vector<std::string> out;
  // Stepping over the string and its terminator lands either on the next string or on the final
  // zero, which ends the loop.
  for (; *p; p += std::strlen(p) + 1) out.push_back(p);
  return out;
}

// Binary mode keeps the carriage returns, which the GPD reader strips itself. A file that cannot
// be opened yields an empty string rather than an error, so callers have to notice missing content
// on their own.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The features and options the GPD declares, read with a small reader of its
// own ("*Feature:" and "*Option:" lines).
std::vector<std::pair<std::string, std::vector<std::string>>> GpdFeatures(const std::string& path) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::istringstream in(ReadText(path));
  std::string line;
  // Captures `line` by reference, so it works on whatever line the loop below has just read. It
  // returns the text behind the directive without surrounding spaces.
  auto rest = [&](const std::string& directive) {
    std::string r = line.substr(line.find(directive) + directive.size());
    // If nothing but spaces follows the directive, find_first_not_of returns npos and the erase
    // empties the string.
    r.erase(0, r.find_first_not_of(' '));
    while (!r.empty() && (r.back() == '\r' || r.back() == ' ')) r.pop_back();
    return r;
  };
  while (std::getline(in, line)) {
    // The directive may stand anywhere in the line, so indentation does not matter. An option is
    // added to the feature opened last, which keeps both levels in file order.
    if (line.find("*Feature:") != std::string::npos) out.push_back({rest("*Feature:"), {}});
    else if (line.find("*Option:") != std::string::npos) out.back().second.push_back(rest("*Option:"));
  }
  return out;
}

// Compares two independent readings of the same printer: what the helpers enumerate and what the
// GPD text declares. The vectors are compared whole, so the order of features and options has to
// match as well as their names.
TEST(CoreDriver, ModelMatchesThePrinterDescription) {
  // Declared before `core` so that it is destroyed after it. Locals go in reverse order, and the
  // printer thus outlives the driver opened on it.
  FixturePrinter printer("kesh-xps");
  Core core(u"kesh-xps");
  auto* ui = core.Helper<IPrintCoreUI2>(KESH_CORE_KIND_COREUI2);
  POEMUIOBJ obj = KeshCoreDriverUiObject(core.driver);
  char buffer[8192];
  DWORD needed = 0;
  ASSERT_EQ(ui->EnumFeatures(obj, 0, buffer, sizeof buffer, &needed), S_OK);
  auto gpd = GpdFeatures(printer.DriverFolder() + "/kesh_xps.gpd");
  std::vector<std::string> gpdFeatures;
  for (auto& f : gpd) gpdFeatures.push_back(f.first);
  EXPECT_EQ(MultiSz(buffer), gpdFeatures);
  // Keeps the loop below from passing with little or nothing to compare, for instance when the
  // description was not found and the reader returned an empty list.
  ASSERT_GE(gpd.size(), 20u);
  auto* uni = core.Helper<IPrintCoreHelperUni>(KESH_CORE_KIND_HELPERUNI);
  for (auto& [feature, options] : gpd) {
    ASSERT_EQ(ui->EnumOptions(obj, 0, feature.c_str(), buffer, sizeof buffer, &needed), S_OK) << feature;
    EXPECT_EQ(MultiSz(buffer), options) << feature;
    PCSTR* list = nullptr;
    DWORD count = 0;
    // The helper answers with an array of pointers and a count instead of filling a buffer. The
    // test frees nothing here, since the array is not the caller's.
    ASSERT_EQ(uni->EnumOptions(feature.c_str(), &list, &count), S_OK);
    EXPECT_EQ(std::vector<std::string>(list, list + count), options) << feature;
  }
  // A few known answers of the description.
  PCSTR option = nullptr;
  // A null DEVMODE asks about the driver's current settings. The 220 that goes with it equals the
  // dmSize of the public part, which the next test checks.
  ASSERT_EQ(uni->GetOption(nullptr, 220, "PaperSize", &option), S_OK);
  EXPECT_STREQ(option, "A4");
  ASSERT_EQ(uni->GetOption(nullptr, 220, "Duplex", &option), S_OK);
  EXPECT_STREQ(option, "NONE");
  // `option` still holds "NONE" from the call before, so the null check that follows proves that a
  // failing call resets the output.
  EXPECT_EQ(uni->GetOption(nullptr, 220, "NoSuchFeature", &option), E_INVALIDARG);
  EXPECT_EQ(option, nullptr);
}

// Checks the layout first, then that a selection travels in the DEVMODE bytes alone: it is written
// into one buffer, the buffer is copied, the first one is overwritten, and the copy is read
// through several helpers.
TEST(CoreDriver, CorePartWrittenBySetOptionsReadsBackOnACopy) {
  FixturePrinter printer("kesh-xps");
  Core core(u"kesh-xps");
  auto* uni = core.Helper<IPrintCoreHelperUni>(KESH_CORE_KIND_HELPERUNI);
  std::vector<BYTE> dm = KeshCoreDriverDefaultDevmode(core.driver);
  auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
  DWORD core_size = KeshCoreDriverCorePartSize(core.driver);
  // The private part is found behind the core part by the 16-bit size at its byte 8.
  ASSERT_EQ(pub->dmSize, 220);
  // Reads bytes 228 and 229, that is 220 for the public part plus offset 8. memcpy avoids reading
  // a WORD through a cast byte pointer.
  WORD at8 = 0;
  std::memcpy(&at8, dm.data() + pub->dmSize + 8, 2);
  EXPECT_EQ(at8, core_size);
  // The extra bytes are the core part followed by 3072 private bytes, so the whole buffer checked
  // on the next line is 220 + core_size + 3072.
  EXPECT_EQ(pub->dmDriverExtra, core_size + 3072);
  EXPECT_EQ(dm.size(), 220 + core_size + 3072);
  EXPECT_EQ(std::u16string(pub->dmDeviceName), u"kesh-xps");

  PRINT_FEATURE_OPTION pairs[] = {{"XPSPagePerSheet", "6"}, {"Duplex", "HORIZONTAL"}};
  // `result` starts at a value the test does not expect, so a call that forgot to write it would
  // fail the check below.
  DWORD written = 0, result = 99;
  ASSERT_EQ(uni->SetOptions(pub, DWORD(dm.size()), TRUE, pairs, 2, &written, &result), S_OK);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(result, SETOPTIONS_RESULT_NO_CONFLICT);
  std::vector<BYTE> copy = dm;
  std::fill(dm.begin(), dm.end(), BYTE(0xA5));  // the copy alone carries the selection
  PCSTR option = nullptr;
  // From here on only `copied` may be used. `pub` still points into `dm`, which now holds nothing
  // but the fill byte.
  auto* copied = reinterpret_cast<DEVMODEW*>(copy.data());
  ASSERT_EQ(uni->GetOption(copied, DWORD(copy.size()), "XPSPagePerSheet", &option), S_OK);
  EXPECT_STREQ(option, "6");
  ASSERT_EQ(uni->GetOption(copied, DWORD(copy.size()), "Duplex", &option), S_OK);
  EXPECT_STREQ(option, "HORIZONTAL");
  // This feature was not among the pairs set above, so it must still show its default.
  ASSERT_EQ(uni->GetOption(copied, DWORD(copy.size()), "XPSPageOrder", &option), S_OK);
  EXPECT_STREQ(option, "FrontToBack");
  // The driver's own current DEVMODE was not touched.
  ASSERT_EQ(uni->GetOption(nullptr, 220, "XPSPagePerSheet", &option), S_OK);
  EXPECT_STREQ(option, "1");
  // Another kind reads the same bytes.
  auto* ps = core.Helper<IPrintCoreHelperPS>(KESH_CORE_KIND_HELPERPS);
  ASSERT_EQ(ps->GetOption(copied, DWORD(copy.size()), "Duplex", &option), S_OK);
  EXPECT_STREQ(option, "HORIZONTAL");
  // The inspection function takes the same DEVMODE and size as the helpers, so a test can check a
  // selection without going through an interface.
  EXPECT_EQ(KeshCoreDriverSelection(core.driver, copied, DWORD(copy.size()), "XPSPagePerSheet"), "6");
}

// Once a host DEVMODE is set, calls with a null DEVMODE read and write that buffer. The test
// writes through kinds 8 and 4 and then looks at the host's own bytes.
TEST(CoreDriver, NullDevmodeIsTheHostsCurrentDevmode) {
  FixturePrinter printer("kesh-xps");
  Core core(u"kesh-xps");
  auto* uni = core.Helper<IPrintCoreHelperUni>(KESH_CORE_KIND_HELPERUNI);
  auto* ui = core.Helper<IPrintCoreUI2>(KESH_CORE_KIND_COREUI2);
  POEMUIOBJ obj = KeshCoreDriverUiObject(core.driver);
  std::vector<BYTE> dm = KeshCoreDriverDefaultDevmode(core.driver);
  auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
  // The driver keeps this pointer rather than a copy, as the pointer comparison further down
  // shows. `dm` must therefore stay alive and must not be resized until the current DEVMODE is set
  // back to null.
  KeshCoreDriverSetCurrentDevmode(core.driver, pub, DWORD(dm.size()));
  PRINT_FEATURE_OPTION pair{"XPSPageOrder", "BackToFront"};
  // The counter and the result are optional outputs: the call succeeds with null for both.
  ASSERT_EQ(uni->SetOptions(nullptr, 220, TRUE, &pair, 1, nullptr, nullptr), S_OK);
  EXPECT_EQ(KeshCoreDriverSelection(core.driver, pub, DWORD(dm.size()), "XPSPageOrder"), "BackToFront");
  // Kind 4 works on the same DEVMODE.
  const char list[] = "Duplex\0VERTICAL\0";
  DWORD result = 0;
  // sizeof counts the zero that the compiler adds to the literal, and that zero is the list's
  // final terminator: 7 bytes for "Duplex", 9 for "VERTICAL" and 1 more make 17.
  ASSERT_EQ(ui->SetOptions(obj, SETOPTIONS_FLAG_KEEP_CONFLICT, list, sizeof list, &result), S_OK);
  EXPECT_EQ(KeshCoreDriverSelection(core.driver, nullptr, 0, "Duplex"), "VERTICAL");
  char out[64];
  DWORD needed = 0;
  const char ask[] = "XPSPageOrder\0Duplex\0";
  ASSERT_EQ(ui->GetOptions(obj, 0, ask, sizeof ask, out, sizeof out, &needed), S_OK);
  // The answer alternates feature and option in the order of the request. It holds both the value
  // set through kind 8 and the one set through kind 4.
  EXPECT_EQ(MultiSz(out), (std::vector<std::string>{"XPSPageOrder", "BackToFront", "Duplex", "VERTICAL"}));
  DWORD size = 0;
  EXPECT_EQ(KeshCoreDriverCurrentDevmode(core.driver, &size), pub);
  EXPECT_EQ(size, dm.size());
  // Back to the driver's own defaults.
  KeshCoreDriverSetCurrentDevmode(core.driver, nullptr, 0);
  // The changed page order lived only in `dm`, so dropping that buffer brings the default back.
  EXPECT_EQ(KeshCoreDriverSelection(core.driver, nullptr, 0, "XPSPageOrder"), "FrontToBack");
}

// Each case damages a fresh default DEVMODE in one way and passes it to four methods of the Uni
// helper, then makes it the current one for the driver UI helper. The refusal must be E_INVALIDARG
// and must leave the buffer as it was.
TEST(CoreDriver, DevmodeWithoutACorePartIsRefused) {
  FixturePrinter printer("kesh-xps");
  // Supplies a second model, whose DEVMODE is well formed but belongs to another printer.
  FixturePrinter other("kesh-ps");
  Core core(u"kesh-xps");
  Core ps(u"kesh-ps");
  auto* uni = core.Helper<IPrintCoreHelperUni>(KESH_CORE_KIND_HELPERUNI);
  const DWORD core_size = KeshCoreDriverCorePartSize(core.driver);
  // `damage` edits the buffer in place and may shrink or replace it. The core part starts at byte
  // 220, so the cases that write to 220 + 8 and 220 + 12 hit its size field and an option index.
  // The shortened buffer ends one byte before the end of the core part while its header still
  // claims the full size.
  struct Case {
    const char* what;
    std::function<void(std::vector<BYTE>&)> damage;
  } cases[] = {
      {"no driver extra", [](std::vector<BYTE>& b) { reinterpret_cast<DEVMODEW*>(b.data())->dmDriverExtra = 0; }},
      {"driver extra of 10", [](std::vector<BYTE>& b) { reinterpret_cast<DEVMODEW*>(b.data())->dmDriverExtra = 10; }},
      {"driver extra below the core part",
       [&](std::vector<BYTE>& b) { reinterpret_cast<DEVMODEW*>(b.data())->dmDriverExtra = WORD(core_size - 1); }},
      {"wrong signature", [](std::vector<BYTE>& b) { b[220] ^= 0xFF; }},
      {"another size at byte 8", [](std::vector<BYTE>& b) { b[220 + 8] += 4; }},
      {"an option index out of range", [](std::vector<BYTE>& b) { b[220 + 12] = 0xFF; }},
      {"cut short", [&](std::vector<BYTE>& b) { b.resize(220 + core_size - 1); }},
      {"public part claims more than there is",
       [](std::vector<BYTE>& b) { reinterpret_cast<DEVMODEW*>(b.data())->dmSize = 0xFFF0; }},
      {"another model's DEVMODE", [&](std::vector<BYTE>& b) { b = KeshCoreDriverDefaultDevmode(ps.driver); }},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> dm = KeshCoreDriverDefaultDevmode(core.driver);
    c.damage(dm);
    // Taken only after the damage, because resizing or assigning the vector can change both its
    // storage and its size.
    auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
    const DWORD size = DWORD(dm.size());
    // A non-null start value, so that the null check proves the refused call wrote the output.
    PCSTR option = "x";
    EXPECT_EQ(uni->GetOption(pub, size, "Duplex", &option), E_INVALIDARG) << c.what;
    EXPECT_EQ(option, nullptr) << c.what;
    PRINT_FEATURE_OPTION pair{"Duplex", "VERTICAL"};
    // A snapshot for comparison: a refused SetOptions must not change a single byte, not even in a
    // DEVMODE that is already damaged.
    std::vector<BYTE> before = dm;
    EXPECT_EQ(uni->SetOptions(pub, size, TRUE, &pair, 1, nullptr, nullptr), E_INVALIDARG) << c.what;
    EXPECT_EQ(dm, before) << c.what;
    PCSTR* list = nullptr;
    DWORD count = 0;
    EXPECT_EQ(uni->EnumConstrainedOptions(pub, size, "Stapling", &list, &count), E_INVALIDARG) << c.what;
    const PRINT_FEATURE_OPTION* why = nullptr;
    EXPECT_EQ(uni->WhyConstrained(pub, size, "Stapling", "TopLeft", &why, &count), E_INVALIDARG) << c.what;
    // Set as the current DEVMODE, it is refused through kinds 3 and 4 too.
    KeshCoreDriverSetCurrentDevmode(core.driver, pub, size);
    auto* drv = core.Helper<IPrintOemDriverUI>(KESH_CORE_KIND_OEMDRIVERUI);
    char out[128];
    DWORD needed = 0;
    // The DEVMODE is not an argument here. The method reaches it through the UI object, which is
    // why the damaged buffer had to be made the current one first.
    EXPECT_EQ(drv->DrvGetDriverSetting(KeshCoreDriverUiObject(core.driver), "Duplex", out, 127, &needed, nullptr),
              E_INVALIDARG)
        << c.what;
    // `dm` ends with this iteration while `core` lives on, so the driver has to let go of the
    // pointer before the next round.
    KeshCoreDriverSetCurrentDevmode(core.driver, nullptr, 0);
  }
}

// Every call that fills a caller's buffer: no buffer and one byte short give
// E_OUTOFMEMORY with the needed size; that size gives S_OK.
TEST(CoreDriver, SizeQueriesAnswerOutOfMemoryWithTheNeededSize) {
  FixturePrinter printer("kesh-ps");
  Core core(u"kesh-ps");
  auto* ui = core.Helper<IPrintCoreUI2>(KESH_CORE_KIND_COREUI2);
  POEMUIOBJ obj = KeshCoreDriverUiObject(core.driver);
  DWORD type = 0;
  using Fill = std::function<HRESULT(BYTE*, DWORD, DWORD*)>;
  // Sizes count every terminator. The three Duplex options take 5 + 9 + 11 bytes plus the final
  // zero, 26 in all. Wide text is counted in bytes: "2-sided Printing" is 17 units with its
  // terminator, so 34 bytes.
  struct Case {
    const char* what;
    DWORD expectedSize;  // 0: not checked
    Fill call;
  } cases[] = {
      {"EnumFeatures", 0, [&](BYTE* b, DWORD s, DWORD* n) { return ui->EnumFeatures(obj, 0, (PSTR)b, s, n); }},
      {"EnumOptions", sizeof "NONE\0VERTICAL\0HORIZONTAL\0",
       [&](BYTE* b, DWORD s, DWORD* n) { return ui->EnumOptions(obj, 0, "Duplex", (PSTR)b, s, n); }},
      {"GetOptions", sizeof "Duplex\0NONE\0",
       [&](BYTE* b, DWORD s, DWORD* n) { return ui->GetOptions(obj, 0, "Duplex\0", 8, (PSTR)b, s, n); }},
      {"EnumConstrainedOptions", sizeof "TopLeft\0TopRight\0",
       [&](BYTE* b, DWORD s, DWORD* n) { return ui->EnumConstrainedOptions(obj, 0, "Stapling", (PSTR)b, s, n); }},
      {"WhyConstrained", sizeof "Finisher\0NotInstalled\0",
       [&](BYTE* b, DWORD s, DWORD* n) { return ui->WhyConstrained(obj, 0, "Stapling", "TopLeft", (PSTR)b, s, n); }},
      {"GetGlobalAttribute", 4,
       [&](BYTE* b, DWORD s, DWORD* n) { return ui->GetGlobalAttribute(obj, 0, "LanguageLevel", &type, b, s, n); }},
      {"GetFeatureAttribute", sizeof u"2-sided Printing",
       [&](BYTE* b, DWORD s, DWORD* n) {
         return ui->GetFeatureAttribute(obj, 0, "Duplex", "DisplayName", &type, b, s, n);
       }},
      {"GetOptionAttribute", 5 * sizeof(CUSTOMSIZEPARAM),
       [&](BYTE* b, DWORD s, DWORD* n) {
         return ui->GetOptionAttribute(obj, 0, "PageSize", "CustomPageSize", "ParamCustomPageSize", &type, b, s, n);
       }},
      {"DrvGetDriverSetting", sizeof "NONE",
       [&](BYTE* b, DWORD s, DWORD* n) { return ui->DrvGetDriverSetting(obj, "Duplex", b, s, n, nullptr); }},
  };
  for (const Case& c : cases) {
    DWORD needed = 0;
    // The size query: no buffer and a size of zero. The caller learns the size from `needed` even
    // though the call returns a failure code.
    EXPECT_EQ(c.call(nullptr, 0, &needed), E_OUTOFMEMORY) << c.what;
    // Has to stop the test, since `needed - 1` below would wrap to a huge unsigned value if the
    // answer were zero.
    ASSERT_GT(needed, 0u) << c.what;
    if (c.expectedSize) {
      EXPECT_EQ(needed, c.expectedSize) << c.what;
    }
    // Sized exactly, so that ASan sees any write past it.
    std::vector<BYTE> shortBuffer(needed - 1);
    // A fresh variable starting at zero shows that the failing call with a real buffer reports the
    // size as well.
    DWORD again = 0;
    EXPECT_EQ(c.call(shortBuffer.data(), needed - 1, &again), E_OUTOFMEMORY) << c.what;
    EXPECT_EQ(again, needed) << c.what;
    std::vector<BYTE> exact(needed);
    // The reported size is both enough and exact: one byte less has just failed, and now the same
    // call fills the buffer and reports the same number.
    EXPECT_EQ(c.call(exact.data(), needed, &again), S_OK) << c.what;
    EXPECT_EQ(again, needed) << c.what;
  }
}

// Attributes come back as raw bytes with a data type beside them. The test checks that callers can
// rely on the type to interpret the bytes, that two kinds agree on the data, and that the same
// attribute can have another type on another printer.
TEST(CoreDriver, AttributesAndTheirDataTypes) {
  FixturePrinter printer("kesh-ps");
  FixturePrinter dword("kesh-ps-dword");
  Core core(u"kesh-ps");
  Core other(u"kesh-ps-dword");
  auto* ui = core.Helper<IPrintCoreUI2>(KESH_CORE_KIND_COREUI2);
  POEMUIOBJ obj = KeshCoreDriverUiObject(core.driver);
  BYTE data[256];
  DWORD type = 0, needed = 0;
  ASSERT_EQ(ui->GetGlobalAttribute(obj, 0, "LanguageLevel", &type, data, sizeof data, &needed), S_OK);
  EXPECT_EQ(type, kADT_DWORD);
  DWORD level = 0;
  // The buffer is a plain byte array without the alignment of a DWORD, so the value is copied out
  // instead of read through a cast.
  std::memcpy(&level, data, 4);
  EXPECT_EQ(level, 3u);
  ASSERT_EQ(ui->GetOptionAttribute(obj, 0, "PageSize", "CustomPageSize", "ParamCustomPageSize", &type, data,
                                   sizeof data, &needed),
            S_OK);
  EXPECT_EQ(type, kADT_CUSTOMSIZEPARAMS);
  CUSTOMSIZEPARAM params[CUSTOMPARAM_MAX];
  // Copies the whole table, one entry for each CUSTOMPARAM index, so that the entries can be read
  // by index below.
  std::memcpy(params, data, sizeof params);
  EXPECT_EQ(params[CUSTOMPARAM_WIDTH].lMinVal, 900);
  EXPECT_EQ(params[CUSTOMPARAM_WIDTH].lMaxVal, 3048);
  EXPECT_EQ(params[CUSTOMPARAM_HEIGHT].lMinVal, 1480);
  EXPECT_EQ(params[CUSTOMPARAM_HEIGHT].lMaxVal, 4572);
  EXPECT_EQ(params[CUSTOMPARAM_ORIENTATION].dwOrder, 4);
  // Kind 9 hands out the same data by pointer.
  auto* ps = core.Helper<IPrintCoreHelperPS>(KESH_CORE_KIND_HELPERPS);
  BYTE* held = nullptr;
  DWORD size = 0;
  ASSERT_EQ(ps->GetOptionAttribute("PageSize", "CustomPageSize", "ParamCustomPageSize", &type, &held, &size), S_OK);
  EXPECT_EQ(type, kADT_CUSTOMSIZEPARAMS);
  // Must stop the test on a mismatch, because the memcmp below reads `size` bytes from `params`.
  ASSERT_EQ(size, sizeof params);
  EXPECT_EQ(std::memcmp(held, params, size), 0);
  // The attribute belongs to the CustomPageSize option alone. Asking for it on another option of
  // the same feature is an error, not an empty answer.
  EXPECT_EQ(ps->GetOptionAttribute("PageSize", "A4", "ParamCustomPageSize", &type, &held, &size), E_INVALIDARG);
  // The other printer keeps the parameters under another data type.
  auto* ps2 = other.Helper<IPrintCoreHelperPS>(KESH_CORE_KIND_HELPERPS);
  // The same names succeed here but give a DWORD, so a caller has to check the type before
  // treating the bytes as a size table.
  ASSERT_EQ(ps2->GetOptionAttribute("PageSize", "CustomPageSize", "ParamCustomPageSize", &type, &held, &size), S_OK);
  EXPECT_EQ(type, kADT_DWORD);
  // Display names are wide texts.
  ASSERT_EQ(ui->GetOptionAttribute(obj, 0, "Duplex", "VERTICAL", "DisplayName", &type, data, sizeof data, &needed),
            S_OK);
  EXPECT_EQ(type, kADT_UNICODE);
  // Builds the string up to the first zero unit, so this also relies on the terminator being part
  // of the returned data.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)), u"Open to Left");
  ASSERT_EQ(ui->GetFeatureAttribute(obj, 0, "%CustomPageSize", "DisplayName", &type, data, sizeof data, &needed),
            S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)), u"PostScript Custom Page Size Dimensions");
  EXPECT_EQ(ui->GetGlobalAttribute(obj, 0, "NoSuchAttribute", &type, data, sizeof data, &needed), E_INVALIDARG);
  // Differs from the first, successful call of this test only in the flags argument, so it is the
  // 1 that is refused.
  EXPECT_EQ(ui->GetGlobalAttribute(obj, 1, "LanguageLevel", &type, data, sizeof data, &needed), E_INVALIDARG);
}

// The steps build on each other: every null-DEVMODE call changes or reads the same current
// settings, so the later expectations hold only in this order.
TEST(CoreDriver, ConstraintsAndConflictResolution) {
  FixturePrinter printer("kesh-xps");
  Core core(u"kesh-xps");
  auto* uni = core.Helper<IPrintCoreHelperUni>(KESH_CORE_KIND_HELPERUNI);
  // At the defaults the finisher is not installed, so two staple positions are constrained.
  PCSTR* list = nullptr;
  DWORD count = 0;
  ASSERT_EQ(uni->EnumConstrainedOptions(nullptr, 220, "Stapling", &list, &count), S_OK);
  EXPECT_EQ(std::vector<std::string>(list, list + count), (std::vector<std::string>{"TopLeft", "TopRight"}));
  const PRINT_FEATURE_OPTION* why = nullptr;
  // The answer names the selection that stands in the way, here one pair: the finisher that is not
  // installed.
  ASSERT_EQ(uni->WhyConstrained(nullptr, 220, "Stapling", "TopLeft", &why, &count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(why[0].pszFeature, "Finisher");
  EXPECT_STREQ(why[0].pszOption, "NotInstalled");
  // An option that is not constrained gives success with a count of zero, not an error.
  ASSERT_EQ(uni->WhyConstrained(nullptr, 220, "Stapling", "Left2", &why, &count), S_OK);
  EXPECT_EQ(count, 0u);
  // Made to answer without pairs while still listed as constrained.
  KeshCoreDriverWhyConstrainedWithoutPairs(core.driver, "Stapling", "TopLeft");
  // The override covers one option only. TopRight still gives its pair, and the list of
  // constrained options keeps both entries, so a caller can meet a constrained option for which no
  // reason is given.
  ASSERT_EQ(uni->WhyConstrained(nullptr, 220, "Stapling", "TopLeft", &why, &count), S_OK);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(uni->WhyConstrained(nullptr, 220, "Stapling", "TopRight", &why, &count), S_OK);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(uni->EnumConstrainedOptions(nullptr, 220, "Stapling", &list, &count), S_OK);
  EXPECT_EQ(count, 2u);

  // Resolving: transparencies move away from the duplex setting that excludes them.
  PRINT_FEATURE_OPTION media{"MediaType", "TRANSPARENCY"}, duplex{"Duplex", "VERTICAL"};
  DWORD result = 0;
  // Succeeds without conflict because Duplex is still at its default, NONE.
  ASSERT_EQ(uni->SetOptions(nullptr, 220, TRUE, &media, 1, nullptr, &result), S_OK);
  EXPECT_EQ(result, SETOPTIONS_RESULT_NO_CONFLICT);
  // The option being set wins and the earlier one gives way: Duplex becomes VERTICAL, and
  // MediaType falls back from TRANSPARENCY to Auto.
  ASSERT_EQ(uni->SetOptions(nullptr, 220, TRUE, &duplex, 1, nullptr, &result), S_OK);
  EXPECT_EQ(result, SETOPTIONS_RESULT_CONFLICT_RESOLVED);
  EXPECT_EQ(KeshCoreDriverSelection(core.driver, nullptr, 0, "MediaType"), "Auto");
  EXPECT_EQ(KeshCoreDriverSelection(core.driver, nullptr, 0, "Duplex"), "VERTICAL");
  // Kept: both stay and the conflict is reported.
  auto* ui = core.Helper<IPrintCoreUI2>(KESH_CORE_KIND_COREUI2);
  const char keep[] = "MediaType\0TRANSPARENCY\0";
  // Duplex is still VERTICAL from the step before, so putting the transparency back recreates the
  // same conflict. This time the flag forbids resolving it.
  ASSERT_EQ(ui->SetOptions(KeshCoreDriverUiObject(core.driver), SETOPTIONS_FLAG_KEEP_CONFLICT, keep, sizeof keep,
                           &result),
            S_OK);
  EXPECT_EQ(result, SETOPTIONS_RESULT_CONFLICT_REMAINED);
  EXPECT_EQ(KeshCoreDriverSelection(core.driver, nullptr, 0, "MediaType"), "TRANSPARENCY");
  EXPECT_EQ(KeshCoreDriverSelection(core.driver, nullptr, 0, "Duplex"), "VERTICAL");
  // Unknown options and flags are refused whole.
  PRINT_FEATURE_OPTION bad[] = {{"Duplex", "NONE"}, {"MediaType", "NoSuchMedia"}};
  // The first pair is valid and the second is not. Duplex staying at VERTICAL shows that all pairs
  // are checked before the first is applied.
  EXPECT_EQ(uni->SetOptions(nullptr, 220, TRUE, bad, 2, nullptr, &result), E_INVALIDARG);
  EXPECT_EQ(KeshCoreDriverSelection(core.driver, nullptr, 0, "Duplex"), "VERTICAL");
  EXPECT_EQ(ui->SetOptions(KeshCoreDriverUiObject(core.driver), 3, keep, sizeof keep, &result), E_INVALIDARG);
}

// Makes two successful calls and one failing call through two kinds, then compares the log entries
// and their text form. Fetching helpers and the UI object leaves no entry, so exactly three are
// expected.
TEST(CoreDriver, CallsAreRecorded) {
  FixturePrinter printer("kesh-xps");
  Core core(u"kesh-xps");
  auto* uni = core.Helper<IPrintCoreHelperUni>(KESH_CORE_KIND_HELPERUNI);
  auto* ui = core.Helper<IPrintCoreUI2>(KESH_CORE_KIND_COREUI2);
  PRINT_FEATURE_OPTION pair{"XPSPageOrder", "BackToFront"};
  ASSERT_EQ(uni->SetOptions(nullptr, 220, TRUE, &pair, 1, nullptr, nullptr), S_OK);
  const char list[] = "XPSPageOrder\0BackToFront\0";
  ASSERT_EQ(ui->SetOptions(KeshCoreDriverUiObject(core.driver), SETOPTIONS_FLAG_KEEP_CONFLICT, list, sizeof list,
                           nullptr),
            S_OK);
  // Too small on purpose: "BackToFront" alone needs 12 bytes with its terminator.
  char buffer[8];
  DWORD needed = 0;
  EXPECT_EQ(ui->EnumOptions(KeshCoreDriverUiObject(core.driver), 0, "XPSPageOrder", buffer, sizeof buffer, &needed),
            E_OUTOFMEMORY);
  auto calls = KeshCoreDriverCalls(core.driver);
  // Guards the indexing below. Entries are in call order, so 0 and 1 are the two SetOptions calls
  // and 2 is the EnumOptions call.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, 8u);
  EXPECT_EQ(calls[0].method, "SetOptions");
  EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"XPSPageOrder", "BackToFront"}));
  // The TRUE passed as the third argument is logged as flags 1.
  EXPECT_EQ(calls[0].flags, 1u);
  EXPECT_FALSE(calls[0].devmodeGiven);
  // The size is logged as it was passed, even though no DEVMODE came with it.
  EXPECT_EQ(calls[0].devmodeSize, 220u);
  EXPECT_EQ(KeshCoreCallText(calls[0]),
            "kind 8 SetOptions(null/220, flags 1: XPSPageOrder, BackToFront) = 0x00000000");
  EXPECT_EQ(calls[1].kind, 4u);
  // Kind 4 received one multi-string list and kind 8 an array of pairs, yet both are logged as the
  // same flat list of texts.
  EXPECT_EQ(calls[1].texts, (std::vector<std::string>{"XPSPageOrder", "BackToFront"}));
  EXPECT_EQ(calls[1].flags, SETOPTIONS_FLAG_KEEP_CONFLICT);
  // 0x8007000E is E_OUTOFMEMORY, so failed calls are logged with their result too.
  EXPECT_EQ(KeshCoreCallText(calls[2]), "kind 4 EnumOptions(flags 0, buffer 8: XPSPageOrder) = 0x8007000E");
  KeshCoreDriverClearCalls(core.driver);
  // Switching off only stops new entries. The old ones had to be cleared first for the empty check
  // below to mean anything.
  KeshCoreDriverSetRecording(core.driver, false);
  PCSTR option = nullptr;
  ASSERT_EQ(uni->GetOption(nullptr, 220, "Duplex", &option), S_OK);
  EXPECT_TRUE(KeshCoreDriverCalls(core.driver).empty());
}

// Injected failures are chosen by method name, with an optional number of times and an optional
// kind. The test covers one single failure, one that lasts, and one left at the default arguments.
TEST(CoreDriver, AnyMethodCanBeMadeToFail) {
  FixturePrinter printer("kesh-xps");
  Core core(u"kesh-xps");
  auto* uni = core.Helper<IPrintCoreHelperUni>(KESH_CORE_KIND_HELPERUNI);
  auto* ps = core.Helper<IPrintCoreHelperPS>(KESH_CORE_KIND_HELPERPS);
  KeshCoreDriverFailMethod(core.driver, "GetOption", E_FAIL, 1);
  PCSTR option = "x";
  EXPECT_EQ(uni->GetOption(nullptr, 220, "Duplex", &option), E_FAIL);
  // An injected failure resets the output just as a real one does.
  EXPECT_EQ(option, nullptr);
  // The count of 1 was used up by the call before, so the same request now succeeds.
  EXPECT_EQ(uni->GetOption(nullptr, 220, "Duplex", &option), S_OK);
  // By kind: kind 9 fails, kind 8 does not; until cleared.
  KeshCoreDriverFailMethod(core.driver, "EnumOptions", E_NOTIMPL, -1, KESH_CORE_KIND_HELPERPS);
  PCSTR* list = nullptr;
  DWORD count = 0;
  EXPECT_EQ(ps->EnumOptions("Duplex", &list, &count), E_NOTIMPL);
  // Repeated to show that a count of -1 is not used up.
  EXPECT_EQ(ps->EnumOptions("Duplex", &list, &count), E_NOTIMPL);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(uni->EnumOptions("Duplex", &list, &count), S_OK);
  EXPECT_EQ(count, 3u);
  // A failed SetOptions changes nothing.
  KeshCoreDriverFailMethod(core.driver, "SetOptions", E_OUTOFMEMORY);
  PRINT_FEATURE_OPTION pair{"Duplex", "VERTICAL"};
  EXPECT_EQ(uni->SetOptions(nullptr, 220, TRUE, &pair, 1, nullptr, nullptr), E_OUTOFMEMORY);
  // The inspection function still answers while SetOptions is made to fail, and it shows the
  // default.
  EXPECT_EQ(KeshCoreDriverSelection(core.driver, nullptr, 0, "Duplex"), "NONE");
  auto calls = KeshCoreDriverCalls(core.driver);
  ASSERT_FALSE(calls.empty());
  // The log records the injected code as the result of the call.
  EXPECT_EQ(calls.back().result, E_OUTOFMEMORY);
  // Removes both rules still in force, the one for EnumOptions on kind 9 and the one for
  // SetOptions.
  KeshCoreDriverClearFailures(core.driver);
  EXPECT_EQ(ps->EnumOptions("Duplex", &list, &count), S_OK);
  EXPECT_EQ(uni->SetOptions(nullptr, 220, TRUE, &pair, 1, nullptr, nullptr), S_OK);
}

// Kind 3 reads a setting by keyword but updates it through an OPTITEM, whose user data names the
// feature and whose selection is an index. The test follows one change through both and through
// the call log.
TEST(CoreDriver, OemDriverUiReadsAndUpdatesThroughItsOwnItems) {
  FixturePrinter printer("kesh-xps");
  Core core(u"kesh-xps");
  auto* drv = core.Helper<IPrintOemDriverUI>(KESH_CORE_KIND_OEMDRIVERUI);
  POEMUIOBJ obj = KeshCoreDriverUiObject(core.driver);
  char out[128];
  DWORD needed = 0, returned = 0;
  ASSERT_EQ(drv->DrvGetDriverSetting(obj, "Duplex", out, 127, &needed, &returned), S_OK);
  EXPECT_STREQ(out, "NONE");
  // "NONE" with its terminator takes 5 bytes, while `returned` counts the options in the answer,
  // which is 1.
  EXPECT_EQ(needed, 5u);
  EXPECT_EQ(returned, 1u);
  char keyword[] = "Duplex";
  USERDATA user{sizeof(USERDATA), 0, keyword, {}};
  OPTITEM item{};
  item.cbSize = sizeof item;
  // The item carries the address as an integer, so `user` and the keyword it points to must
  // outlive every call that gets this item.
  item.UserData = reinterpret_cast<ULONG_PTR>(&user);
  // A zero-based index into the options of the feature: 2 picks the third of Duplex's three,
  // HORIZONTAL.
  item.Sel = 2;
  ASSERT_EQ(drv->DrvUpdateUISetting(obj, &item, 0, OEMCUIP_DOCPROP), S_OK);
  ASSERT_EQ(drv->DrvGetDriverSetting(obj, "Duplex", out, 127, &needed, &returned), S_OK);
  EXPECT_STREQ(out, "HORIZONTAL");
  auto calls = KeshCoreDriverCalls(core.driver);
  // Entry 0 is the first read and entry 1 the update. The log shows the option's name, so the
  // index has already been translated.
  EXPECT_EQ(calls[1].texts, (std::vector<std::string>{"Duplex", "HORIZONTAL"}));
  EXPECT_EQ(calls[1].flags, OEMCUIP_DOCPROP);
  // One past the last valid index, as Duplex has three options.
  item.Sel = 3;
  EXPECT_EQ(drv->DrvUpdateUISetting(obj, &item, 0, OEMCUIP_DOCPROP), E_INVALIDARG);
  // Another UI object, or none, is refused.
  OEMUIOBJ stranger{sizeof(OEMUIOBJ), nullptr};
  EXPECT_EQ(drv->DrvGetDriverSetting(&stranger, "Duplex", out, 127, &needed, &returned), E_INVALIDARG);
  EXPECT_EQ(drv->DrvUpdateUISetting(nullptr, &item, 0, OEMCUIP_DOCPROP), E_INVALIDARG);
  EXPECT_EQ(drv->DrvGetDriverSetting(obj, "NoSuchFeature", out, 127, &needed, &returned), E_INVALIDARG);
}

// Serves as class object and created object in one. CreateInstance hands out a further reference
// to itself, so `created` shows whether a call really reached the factory.
struct CountingFactory : KeshUnknown<IClassFactory> {
  int created = 0;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    // COM lets a class refuse to be aggregated, and this error code is the answer for it.
    if (outer) return CLASS_E_NOAGGREGATION;
    ++created;
    // QueryInterface adds the reference that the caller has to release.
    return QueryInterface(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// First checks which interfaces each helper kind answers to and which it refuses, then that a
// helper's CreateInstance goes through COM's class registration.
TEST(CoreDriver, InterfacesAndCreateInstance) {
  FixturePrinter printer("kesh-xps");
  Core core(u"kesh-xps");
  // The identities published for the two helpers the plug-in asks for.
  EXPECT_EQ(IID_IPrintCoreHelperUni, KeshGuid("{7E8E51D6-E5EE-4426-817B-958B9444EB79}"));
  EXPECT_EQ(IID_IPrintOemDriverUI, KeshGuid("{92B05D50-78BC-11D1-9480-00A0C90640B8}"));
  struct Case {
    DWORD kind;
    // `refuses` holds interfaces that other kinds do offer, so a helper that answered to
    // everything would fail.
    std::vector<IID> answers, refuses;
  } cases[] = {
      {3, {IID_IUnknown, IID_IPrintOemDriverUI}, {IID_IPrintCoreUI2, IID_IPrintCoreHelperUni}},
      {4, {IID_IUnknown, IID_IPrintOemDriverUI, IID_IPrintCoreUI2}, {IID_IPrintCoreHelperUni, IID_IPrintCoreHelper}},
      {8, {IID_IUnknown, IID_IPrintCoreHelper, IID_IPrintCoreHelperUni}, {IID_IPrintCoreHelperPS, IID_IPrintOemDriverUI}},
      {9, {IID_IUnknown, IID_IPrintCoreHelper, IID_IPrintCoreHelperPS}, {IID_IPrintCoreHelperUni, IID_IPrintCoreUI2}},
  };
  for (const Case& c : cases) {
    auto* helper = core.Helper<IUnknown>(c.kind);
    for (const IID& iid : c.answers) {
      void* p = nullptr;
      EXPECT_EQ(helper->QueryInterface(iid, &p), S_OK) << c.kind;
      // A successful QueryInterface adds a reference, which is given back at once. The helper
      // pointer itself is not released here.
      if (p) static_cast<IUnknown*>(p)->Release();
    }
    for (const IID& iid : c.refuses) {
      void* p = nullptr;
      EXPECT_EQ(helper->QueryInterface(iid, &p), E_NOINTERFACE) << c.kind;
    }
  }
  void* none = nullptr;
  EXPECT_EQ(KeshCoreDriverGetHelper(core.driver, 5, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);

  constexpr CLSID kClass = KeshGuid("{5C0A2B7E-33D1-4B8F-9C61-0E4F1A2B3C4D}");
  auto* factory = new CountingFactory;
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  DWORD cookie = 0;
  // REGCLS_MULTIPLEUSE keeps the class object available after its first use, so only the
  // revocation below makes it disappear.
  ASSERT_EQ(CoRegisterClassObject(kClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  auto* uni = core.Helper<IPrintCoreHelperUni>(KESH_CORE_KIND_HELPERUNI);
  IUnknown* object = nullptr;
  ASSERT_EQ(uni->CreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&object), S_OK);
  EXPECT_EQ(factory->created, 1);
  // `object` is the factory itself. This gives back only the reference from CreateInstance; the
  // test's own is released at the end.
  object->Release();
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // The same call as before, now without a registered class, so the failure can only come from the
  // missing registration.
  EXPECT_EQ(uni->CreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&object),
            REGDB_E_CLASSNOTREG);
  factory->Release();
  CoUninitialize();
}

// Opens one damaged model text after another. Each must give the same error code, a null driver
// and a message that names the actual cause, and the last step proves that the building blocks of
// these texts are valid by themselves.
TEST(CoreDriver, DamagedModelsFailClearly) {
  const std::string head = "<coremodel>";
  const std::string duplex = "<feature keyword=\"Duplex\"><option keyword=\"NONE\"/></feature>";
  std::string deep;
  // 100000 open elements and no closing tag, to show that deep nesting ends in an error and not in
  // an exhausted stack.
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  // Nested entities: `a` is 10 characters and each later one repeats its predecessor ten times, so
  // `j` would expand to 10^10 characters. The expected reason is the document type declaration, so
  // the text has to be refused before any expansion.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\">";
  for (int i = 1; i < 10; ++i) {
    std::string previous = "&" + std::string(1, char('a' + i - 1)) + ";", ten;
    for (int k = 0; k < 10; ++k) ten += previous;
    laughs += "<!ENTITY " + std::string(1, char('a' + i)) + " \"" + ten + "\">";
  }
  laughs += "]><coremodel>&j;</coremodel>";
  // `reason` is a part of the expected message, not the whole of it. The binary case gives its
  // length, 14, because the text starts with a zero byte and would otherwise be empty. The
  // overlong keyword has 128 characters, one above the limit.
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "mpty"},
      {"binary bytes", std::string("\x00\x01\xff\xfe<coremodel", 14), "line"},
      {"cut short", head + "<feature keyword=\"Duplex\"><option keyword=\"NONE\"/>", "line 1:"},
      {"internal DTD", "<!DOCTYPE coremodel [<!ENTITY e \"Duplex\">]>" + head + duplex + "</coremodel>",
       "document type declarations are not accepted"},
      {"external DTD", "<!DOCTYPE coremodel SYSTEM \"file:///etc/passwd\">" + head + duplex + "</coremodel>",
       "document type declarations are not accepted"},
      {"entity expansion", laughs, "document type declarations are not accepted"},
      {"deep nesting", head + deep, "line 1:"},
      {"another root", "<model/>", "the root element is not <coremodel>"},
      {"no feature", "<coremodel/>", "the model has no feature"},
      {"feature without keyword", head + "<feature><option keyword=\"A\"/></feature></coremodel>",
       "<feature> without keyword"},
      {"feature without option", head + "<feature keyword=\"Duplex\"/></coremodel>", "has no option"},
      {"feature twice", head + duplex + duplex + "</coremodel>", "declared twice"},
      {"option twice",
       head + "<feature keyword=\"D\"><option keyword=\"A\"/><option keyword=\"A\"/></feature></coremodel>",
       "declared twice"},
      {"keyword with a space", head + "<feature keyword=\"Paper Size\"><option keyword=\"A\"/></feature></coremodel>",
       "holds a space"},
      {"keyword too long",
       head + "<feature keyword=\"" + std::string(128, 'K') + "\"><option keyword=\"A\"/></feature></coremodel>",
       "longer than 127"},
      {"unknown default", head + "<feature keyword=\"D\" default=\"B\"><option keyword=\"A\"/></feature></coremodel>",
       "is not an option"},
      {"unknown element", head + duplex + "<fature/></coremodel>", "unknown element <fature>"},
      {"constraint on an unknown option",
       head + duplex + "<constraint feature=\"Duplex\" option=\"X\" with-feature=\"Duplex\" with-option=\"NONE\"/></coremodel>",
       "unknown option"},
      {"bad dword", head + "<attribute name=\"LanguageLevel\" type=\"dword\" value=\"3x\"/>" + duplex + "</coremodel>",
       "bad dword"},
      {"custom size with four entries",
       head + "<attribute name=\"P\" type=\"customsize\" value=\"0 1 2; 1 1 2; 2 0 0; 3 0 0\"/>" + duplex +
           "</coremodel>",
       "five entries"},
      {"custom size with text",
       head + "<attribute name=\"P\" type=\"customsize\" value=\"0 1 2; 1 a 2; 2 0 0; 3 0 0; 4 0 1\"/>" + duplex +
           "</coremodel>",
       "bad custom size"},
      {"unknown attribute type", head + "<attribute name=\"P\" type=\"float\" value=\"1\"/>" + duplex + "</coremodel>",
       "unknown attribute type"},
  };
  for (const Case& c : cases) {
    // An address that is never dereferenced. It only makes the null check below prove that a
    // failed open resets the output.
    KeshCoreDriver* driver = reinterpret_cast<KeshCoreDriver*>(1);
    EXPECT_EQ(KeshCoreDriverOpenText(c.text, &driver), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << c.what;
    EXPECT_EQ(driver, nullptr) << c.what;
    EXPECT_NE(KeshCoreDriverLastError().find(c.reason), std::string::npos)
        << c.what << ": " << KeshCoreDriverLastError();
    // rfind with position 0 tests for a prefix. A model opened from text has no file name, so the
    // message starts with "model: ".
    EXPECT_EQ(KeshCoreDriverLastError().rfind("model: ", 0), 0u) << c.what;
  }
  // A sound one opens.
  KeshCoreDriver* driver = nullptr;
  ASSERT_EQ(KeshCoreDriverOpenText(head + duplex + "</coremodel>", &driver), S_OK) << KeshCoreDriverLastError();
  KeshCoreDriverClose(driver);
}

// Separates two groups of failure: E_INVALIDARG when the printer is unknown or has no model entry,
// and ERROR_INVALID_DATA when the model file is broken or missing.
TEST(CoreDriver, PrintersWithoutAReadableModel) {
  KeshCoreDriver* driver = nullptr;
  EXPECT_EQ(KeshCoreDriverOpen(u"No Such Printer", &driver), E_INVALIDARG);
  kesh_test::PrinterFolder bare(u"Bare Printer");
  EXPECT_EQ(KeshCoreDriverOpen(u"Bare Printer", &driver), E_INVALIDARG);
  EXPECT_NE(KeshCoreDriverLastError().find("CoreModel"), std::string::npos);
  FixturePrinter printer("kesh-xps");
  // Puts an unfinished model in place of the fixture's own file, so the printer is set up
  // correctly and only the content is wrong.
  printer.File("kesh_xps-core.xml", "<coremodel><feature keyword=\"D\">");
  EXPECT_EQ(KeshCoreDriverOpen(u"kesh-xps", &driver), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  // For a model read from disk the message starts with the file name and the line, not with
  // "model: ".
  EXPECT_EQ(KeshCoreDriverLastError().rfind("kesh_xps-core.xml: line 1:", 0), 0u) << KeshCoreDriverLastError();
  // The printer still refers to the model file, so its absence is reported as unreadable data, not
  // as an unknown printer.
  std::remove((printer.DriverFolder() + "/kesh_xps-core.xml").c_str());
  EXPECT_EQ(KeshCoreDriverOpen(u"kesh-xps", &driver), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_NE(KeshCoreDriverLastError().find("cannot be read"), std::string::npos);
  EXPECT_EQ(driver, nullptr);
}

// The lists come with their size, and the parser has to stop there. They sit in heap blocks of
// just that size, so a memory checker can notice a read beyond the end.
TEST(CoreDriver, MalformedListsAreRefusedWithoutReadingPastThem) {
  FixturePrinter printer("kesh-xps");
  Core core(u"kesh-xps");
  auto* ui = core.Helper<IPrintCoreUI2>(KESH_CORE_KIND_COREUI2);
  POEMUIOBJ obj = KeshCoreDriverUiObject(core.driver);
  // Exactly sized blocks without the final terminator.
  std::vector<char> noEnd = {'D', 'u', 'p', 'l', 'e', 'x'};
  char out[64];
  DWORD needed = 0, result = 0;
  EXPECT_EQ(ui->GetOptions(obj, 0, noEnd.data(), DWORD(noEnd.size()), out, sizeof out, &needed), E_INVALIDARG);
  // Correctly terminated, but SetOptions expects feature and option in pairs and this list has a
  // feature without an option.
  std::vector<char> odd = {'D', 'u', 'p', 'l', 'e', 'x', 0, 0};
  EXPECT_EQ(ui->SetOptions(obj, SETOPTIONS_FLAG_RESOLVE_CONFLICT, odd.data(), DWORD(odd.size()), &result),
            E_INVALIDARG);
  // A complete pair, but the zero that ends the list is missing: 12 bytes where 13 are needed.
  std::vector<char> pairNoEnd = {'D', 'u', 'p', 'l', 'e', 'x', 0, 'N', 'O', 'N', 'E', 0};
  EXPECT_EQ(ui->SetOptions(obj, SETOPTIONS_FLAG_RESOLVE_CONFLICT, pairNoEnd.data(), DWORD(pairNoEnd.size()), &result),
            E_INVALIDARG);
  pairNoEnd.push_back(0);
  // The added zero was the only thing missing, so the refusal above was about the terminator.
  // data() and size() are read again because push_back may have moved the block.
  EXPECT_EQ(ui->SetOptions(obj, SETOPTIONS_FLAG_RESOLVE_CONFLICT, pairNoEnd.data(), DWORD(pairNoEnd.size()), &result),
            S_OK);
  // Unknown features in a request are left out of the answer.
  const char ask[] = "Nothing\0Duplex\0";
  ASSERT_EQ(ui->GetOptions(obj, 0, ask, sizeof ask, out, sizeof out, &needed), S_OK);
  EXPECT_EQ(MultiSz(out), (std::vector<std::string>{"Duplex", "NONE"}));
}

}  // namespace
