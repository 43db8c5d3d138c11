// Class-10 items through the core driver's helpers of kinds 3, 4, 8 and 9,
// against the core-driver stand-in serving a small model.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/dal_hlsb.h"
#include "platform/coredriver.h"
#include "platform/text.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"

namespace {

// Several expected numbers below follow from this text. Option order gives the indexes: in Duplex
// NONE is 0, VERTICAL 1, HORIZONTAL 2 and SIMPLEX 3. Keyword lengths give the list sizes. SIMPLEX
// is there because the option value table has no row for it under item 249, and the two
// constraints on Labels feed the constraint tests. There is deliberately no "InputBin" feature.
constexpr char kModel[] = R"(<coremodel name="Kesh Feature Test">
  <attribute name="LanguageLevel" type="dword" value="3"/>
  <feature keyword="Duplex" default="HORIZONTAL">
    <option keyword="NONE"/><option keyword="VERTICAL"/><option keyword="HORIZONTAL"/><option keyword="SIMPLEX"/>
  </feature>
  <feature keyword="PaperSize" default="A4">
    <option keyword="A4"/><option keyword="LETTER"/><option keyword="DBL_JAPANESE_POSTCARD_ROTATED"/>
    <option keyword="CUSTOMSIZE"/>
  </feature>
  <feature keyword="MediaType" default="STANDARD">
    <option keyword="STANDARD"/><option keyword="Labels"/><option keyword="Recycled"/>
  </feature>
  <feature keyword="XPSPageOrder" default="FrontToBack">
    <option keyword="FrontToBack"/><option keyword="BackToFront"/>
  </feature>
  <feature keyword="XPSPagePerSheet" default="1">
    <option keyword="1"/><option keyword="2"/><option keyword="4"/><option keyword="6"/><option keyword="9"/>
    <option keyword="16"/><option keyword="Booklet"/>
  </feature>
  <feature keyword="HardDisk" default="NotInstalled">
    <option keyword="NotInstalled"/><option keyword="Installed"/>
  </feature>
  <feature keyword="Finisher" default="NotInstalled">
    <option keyword="NotInstalled"/><option keyword="Installed"/><option keyword="Finisher474_370"/>
    <option keyword="Finisher474_1300"/>
  </feature>
  <feature keyword="PageSize" default="A4">
    <option keyword="A4"/>
    <option keyword="CustomPageSize">
      <attribute name="ParamCustomPageSize" type="customsize" value="0 900 3048; 1 1480 4572; 2 0 0; 3 0 0; 4 0 1"/>
    </option>
  </feature>
  <constraint feature="Duplex" option="VERTICAL" with-feature="MediaType" with-option="Labels"/>
  <constraint feature="Duplex" option="HORIZONTAL" with-feature="MediaType" with-option="Labels"/>
</coremodel>)";

// The same model with a custom-size attribute of another data type.
std::string ModelWithDwordCustomSize() {
  std::string model = kModel;
  // Has to match the attribute in kModel character for character. If it is not found, find returns
  // npos and replace throws std::out_of_range.
  std::string from = R"(type="customsize" value="0 900 3048; 1 1480 4572; 2 0 0; 3 0 0; 4 0 1")";
  model.replace(model.find(from), from.size(), R"(type="dword" value="7")");
  return model;
}

// The helper kinds that the settings layer serves; tests loop over them where the kinds are meant
// to be compared.
constexpr DWORD kKinds[] = {3, 4, 8, 9};

// One core driver of the model, its current DEVMODE, a helper of one kind and
// a settings context over them.
class Core {
 public:
  // Opens the model first, then makes its default DEVMODE the current one, and then asks for the
  // helper. Failures are reported with EXPECT because the ASSERT macros return from the function
  // and cannot be used in a constructor.
  explicit Core(DWORD kind, const std::string& model = kModel) : m_kind(kind) {
    EXPECT_EQ(KeshCoreDriverOpenText(model, &m_driver), S_OK) << KeshCoreDriverLastError();
    m_devmode = KeshCoreDriverDefaultDevmode(m_driver, 0);
    KeshCoreDriverSetCurrentDevmode(m_driver, Devmode(), (DWORD)m_devmode.size());
    EXPECT_EQ(KeshCoreDriverGetHelper(m_driver, kind, &m_helper), S_OK);
    context.tag = DAL_UI_TAG;
    context.source_kind = kind;
    context.helper = m_helper;
    // Only kinds 3 and 4 work through the driver UI object; for 8 and 9 the pointer stays null.
    if (kind == 3 || kind == 4) context.ui_object = KeshCoreDriverUiObject(m_driver);
  }
  // The helper is released before the driver it came from is closed. The null check covers a
  // constructor that did not get a helper.
  ~Core() {
    if (m_helper) static_cast<IUnknown*>(m_helper)->Release();
    KeshCoreDriverClose(m_driver);
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  DEVMODEW* Devmode() { return reinterpret_cast<DEVMODEW*>(m_devmode.data()); }
  DWORD DevmodeSize() const { return (DWORD)m_devmode.size(); }
  // Selects an option in the current DEVMODE, outside the call log.
  void Select(const char* feature, const char* option) {
    // Always takes a helper of kind 8, whatever the kind under test, so that a selection can be
    // made for kind 3 as well. The null DEVMODE in SetOptions means the current one.
    IPrintCoreHelperUni* uni = nullptr;
    ASSERT_EQ(KeshCoreDriverGetHelper(m_driver, 8, (void**)&uni), S_OK);
    PRINT_FEATURE_OPTION pair{feature, option};
    DWORD written = 0, result = 0;
    EXPECT_EQ(uni->SetOptions(nullptr, sizeof(DEVMODEW), FALSE, &pair, 1, &written, &result), S_OK);
    uni->Release();
    // Without this the SetOptions call above would be counted by tests that expect exactly one
    // call.
    KeshCoreDriverClearCalls(m_driver);
  }
  // Reads the choice straight from the core driver's current DEVMODE, so a test can check a set
  // without using the layer's own get.
  std::string Selection(const char* feature) {
    return KeshCoreDriverSelection(m_driver, nullptr, 0, feature);
  }
  // The logged calls of one helper method, in the order they were made.
  std::vector<KeshCoreCall> Calls(const std::string& method) {
    std::vector<KeshCoreCall> out;
    for (const KeshCoreCall& call : KeshCoreDriverCalls(m_driver))
      if (call.method == method) out.push_back(call);
    return out;
  }
  // The whole call log as text, one call per line, mostly used as the message of a failing check.
  std::string Log() {
    std::string text;
    for (const KeshCoreCall& call : KeshCoreDriverCalls(m_driver)) text += KeshCoreCallText(call) + "\n";
    return text;
  }
  KeshCoreDriver* driver() { return m_driver; }

  // Public on purpose: tests clear or replace single pointers in it to provoke the checks.
  DalContext context{};

 private:
  DWORD m_kind;
  KeshCoreDriver* m_driver = nullptr;
  void* m_helper = nullptr;
  std::vector<BYTE> m_devmode;
};

// Splits a list of null-terminated strings that ends with an empty one. Reading stops at size even
// when the end mark is missing, so a list that was not written properly gives wrong texts and not
// a read beyond the buffer.
std::vector<std::string> SplitMultiSz(const char* list, size_t size) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < size && list[at]) {
    size_t length = strnlen(list + at, size - at);
    out.emplace_back(list + at, length);
    at += length + 1;
  }
  return out;
}

using Texts = std::vector<std::string>;

// ---- the cases the issue names, in one table ----

TEST(DalCoreFeature, CasesPerKind) {
  // kGetString is a size query without a buffer, and kHelperItem reads the item from a given
  // DEVMODE and not from the current selection.
  enum Op { kGetOption, kGetString, kSetOption, kHelperItem };
  // The flags value 0xFFFFFFFF means that the flags are not compared. The set rows show that the
  // keyword comes from the first table row with that value id, while the feature comes from the
  // item: 25 belongs first to item 206, but setting it on item 238 sends HardDisk and Installed.
  // Id 1441 is within the accepted range and still fails, as it has no row.
  struct Case {
    const char* name;
    std::vector<DWORD> kinds;
    Op op;
    DWORD item;
    DWORD value;                 // set: the option value id
    const char* select[2];       // selected first: feature, option
    HRESULT expected;
    uint64_t got;                // get: the value, or needed for a string
    const char* method;          // the helper method that must have been called, or null
    Texts texts;                 // its keywords
    DWORD flags;                 // its flags
  } cases[] = {
      {"duplex as option id", {3, 4, 8, 9}, kGetOption, 249, 0, {}, S_OK, 338, nullptr, {}, 0},
      {"duplex of no row", {3, 4, 8, 9}, kGetOption, 249, 0, {"Duplex", "SIMPLEX"}, E_FAIL, 0, nullptr, {}, 0},
      {"paper size text, size query", {3, 4, 8, 9}, kGetString, 240, 0, {}, S_OK, 3, nullptr, {}, 0},
      {"page order set, kind 8", {8, 9}, kSetOption, 298, 221, {}, S_OK, 0, "SetOptions",
       {"XPSPageOrder", "BackToFront"}, TRUE},
      {"page order set, kind 4", {4}, kSetOption, 298, 221, {}, S_OK, 0, "SetOptions",
       {"XPSPageOrder", "BackToFront"}, SETOPTIONS_FLAG_KEEP_CONFLICT},
      {"value 25 for any feature", {4, 8, 9}, kSetOption, 238, 25, {}, S_OK, 0, "SetOptions",
       {"HardDisk", "Installed"}, 0xFFFFFFFF},
      {"value 805, first row", {4, 8, 9}, kSetOption, 240, 805, {}, S_OK, 0, "SetOptions",
       {"PaperSize", "DBL_JAPANESE_POSTCARD_ROTATED"}, 0xFFFFFFFF},
      {"value 474, first row", {4, 8, 9}, kSetOption, 236, 474, {}, S_OK, 0, "SetOptions",
       {"Finisher", "Finisher474_370"}, 0xFFFFFFFF},
      {"value of no row", {4, 8, 9}, kSetOption, 236, 1441, {}, E_FAIL, 0, nullptr, {}, 0},
      {"pages per sheet for a DEVMODE", {8, 9}, kHelperItem, 299, 0, {"XPSPagePerSheet", "6"}, S_OK, 225,
       "GetOption", {"XPSPagePerSheet"}, 0},
      {"pages per sheet, kinds 3 and 4", {3, 4}, kHelperItem, 299, 0, {"XPSPagePerSheet", "16"}, S_OK, 227,
       nullptr, {}, 0},
  };
  for (const Case& c : cases) {
    for (DWORD kind : c.kinds) {
      SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(kind));
      // A new driver for each kind, so that selections and logged calls do not carry over.
      Core core(kind);
      // Rows with empty braces have a null feature here and keep the model's defaults.
      if (c.select[0]) core.Select(c.select[0], c.select[1]);
      DalValue v{};
      HRESULT hr = E_UNEXPECTED;
      switch (c.op) {
        case kGetOption:
          v.type = DAL_TYPE_OPTION;
          hr = dalGetValueItemID(&core.context, c.item, &v);
          break;
        case kGetString:
          v.type = DAL_TYPE_STRING;
          hr = dalGetValueItemID(&core.context, c.item, &v);
          // Moves the length into value so that one comparison below serves all gets. "A4" with
          // its terminator gives 3.
          v.value = v.needed;
          break;
        case kSetOption:
          hr = dalSetOptionItem(&core.context, c.item, (WORD)c.value);
          break;
        case kHelperItem: {
          WORD id = 0;
          // Reading a helper item needs the DEVMODE in the context as well as the one passed as an
          // argument.
          core.context.public_devmode = core.Devmode();
          hr = dalGetHelperItem(&core.context, core.Devmode(), core.DevmodeSize(), &id);
          v.value = id;
          break;
        }
      }
      EXPECT_EQ(hr, c.expected) << core.Log();
      if (c.op != kSetOption) {
        EXPECT_EQ(v.value, c.got);
      }
      if (c.method) {
        std::vector<KeshCoreCall> calls = core.Calls(c.method);
        ASSERT_EQ(calls.size(), 1u) << core.Log();
        EXPECT_EQ(calls[0].texts, c.texts);
        // Kind 4 passes SETOPTIONS_FLAG_KEEP_CONFLICT and kinds 8 and 9 pass TRUE, so a row that
        // runs for all three kinds cannot name one value.
        if (c.flags != 0xFFFFFFFF) {
          EXPECT_EQ(calls[0].flags, c.flags);
        }
        // A helper item must hand over the caller's DEVMODE with its full size. The other calls of
        // kinds 8 and 9 pass no DEVMODE, which means the current one, together with 220, the size
        // of a DEVMODEW.
        if (c.op == kHelperItem) {
          EXPECT_TRUE(calls[0].devmodeGiven);
          EXPECT_EQ(calls[0].devmodeSize, core.DevmodeSize());
        } else if (kind >= 8) {
          EXPECT_FALSE(calls[0].devmodeGiven);
          EXPECT_EQ(calls[0].devmodeSize, 220u);
        }
      }
      // Checks the effect as well as the call: the second keyword must now be the selected option.
      if (c.op == kSetOption && c.expected == S_OK) {
        EXPECT_EQ(core.Selection(c.texts[0].c_str()), c.texts[1]);
      }
    }
  }
}

// A DEVMODE that is only the public structure has no part for the core driver to read options
// from. The failure must reach the caller with the id set to 0 and with one trace from the helper
// call and one from the entry point.
TEST(DalCoreFeature, HelperItemWithoutCorePart) {
  for (DWORD kind : {8u, 9u}) {
    SCOPED_TRACE(kind);
    Core core(kind);
    DEVMODEW plain{};
    plain.dmSize = sizeof plain;
    core.context.public_devmode = &plain;
    DiagCapture capture;
    WORD id = 99;
    EXPECT_EQ(dalGetHelperItem(&core.context, &plain, sizeof plain, &id), E_FAIL);
    EXPECT_EQ(id, 0);
    // 80070057 is E_INVALIDARG, the core driver's answer. The caller itself only gets E_FAIL.
    EXPECT_TRUE(capture.Contains("ERROR UI: Failed GetOptions:[XPSPagePerSheet](80070057)\r\n")) << capture.Text();
    EXPECT_TRUE(capture.Contains("ERROR UI: dalGetValueItemIDbyHelper Error(299)\r\n")) << capture.Text();
    // Without a DEVMODE in the context there is nothing to ask.
    core.context.public_devmode = nullptr;
    // The argument is a valid DEVMODE here, so the E_POINTER comes from the null pointer in the
    // context.
    EXPECT_EQ(dalGetHelperItem(&core.context, &plain, sizeof plain, &id), E_POINTER);
  }
}

// The model's LanguageLevel attribute is 3, which becomes the option list "3", "2", "1". Each
// takes two bytes and the end mark one, so 7 bytes are needed.
TEST(DalCoreFeature, LanguageLevelsOfTheCoreDriver) {
  Core core(4);
  // The model has no "%OutputPSLevel" feature: the language levels stand in.
  char list[16];
  std::memset(list, 0x5A, sizeof list);
  DWORD needed = 0;
  EXPECT_EQ(dalUiEnumOptions(&core.context, "%OutputPSLevel", nullptr, 0, &needed), S_FALSE);
  EXPECT_EQ(needed, 7u);
  // One byte short: the answer is the same S_FALSE as for the size query.
  EXPECT_EQ(dalUiEnumOptions(&core.context, "%OutputPSLevel", list, 6, &needed), S_FALSE);
  EXPECT_EQ(dalUiEnumOptions(&core.context, "%OutputPSLevel", list, sizeof list, &needed), S_OK);
  // The literal is written in pieces because "\02" would be read as one octal escape and not as a
  // null followed by the digit 2. The explicit length 7 keeps the embedded nulls.
  EXPECT_EQ(std::string(list, 7), std::string("3\0" "2\0" "1\0" "\0", 7));
  EXPECT_EQ(list[7], 0x5A);  // nothing beyond the list

  std::memset(list, 0x5A, sizeof list);
  // The inner function reports a missing or short buffer as E_OUTOFMEMORY, whereas the enumeration
  // above answers S_FALSE for the same sizes. Both still report the 7 bytes needed.
  EXPECT_EQ(dalUiGetLanguageLevelOptions(&core.context, list, 6, &needed), E_OUTOFMEMORY);
  EXPECT_EQ(dalUiGetLanguageLevelOptions(&core.context, nullptr, 0, &needed), E_OUTOFMEMORY);
  EXPECT_EQ(needed, 7u);
  EXPECT_EQ(dalUiGetLanguageLevelOptions(&core.context, list, 7, &needed), S_OK);
  EXPECT_EQ(std::string(list, 7), std::string("3\0" "2\0" "1\0" "\0", 7));

  // An index into the levels, as a word-typed set takes it.
  char option[128];
  // Indexes count from 0 in list order, so 1 is the second level.
  EXPECT_EQ(dalUiGetOptionByIndex(&core.context, "%OutputPSLevel", 1, option), S_OK);
  EXPECT_STREQ(option, "2");
  // Another feature the core driver does not know has no list.
  EXPECT_EQ(dalUiEnumOptions(&core.context, "%Unknown", nullptr, 0, &needed), E_FAIL);

  DiagCapture capture;
  // With the attribute call failing there is nothing to build the list from, and the size query
  // has to fail too.
  KeshCoreDriverFailMethod(core.driver(), "GetGlobalAttribute", E_FAIL);
  EXPECT_EQ(dalUiEnumOptions(&core.context, "%OutputPSLevel", nullptr, 0, &needed), E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR UI: Failed GetGlobalAttribute:[LanguageLevel]\r\n"));
}

// For kind 3 a set goes through the option items of the driver's own property sheet: the item is
// found by the keyword in its user data, its selection is changed, and DrvUpdateUISetting is told
// about it. Control types without an index and values that are not an index must be refused before
// that call.
TEST(DalCoreFeature, OemDriverUiSetsThroughTheDriversItems) {
  // For the last row index holds an option value id and not an index. It is refused because of its
  // type, whatever the number.
  struct Case {
    const char* name;
    BYTE tvot;
    DWORD type;
    WORD index;
    HRESULT expected;
    const char* firstTrace;  // before the DrvUpdateDriverSetting trace, or null
  } cases[] = {
      {"list box", TVOT_LISTBOX, DAL_TYPE_WORD, 1, S_OK, nullptr},
      {"combo box", TVOT_COMBOBOX, DAL_TYPE_WORD, 0, S_OK, nullptr},
      {"edit box", TVOT_EDITBOX, DAL_TYPE_WORD, 1, E_FAIL, "ERROR UI: Not supported TVOT type(7)\r\n"},
      {"option id", TVOT_LISTBOX, DAL_TYPE_OPTION, 337, E_FAIL,
       "ERROR UI: Not supported Dal Dtype(32) in DrvUpdateDriverSetting:\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Core core(3);
    char keyword[] = "Duplex";
    char other[] = "MediaType";
    USERDATA data[2] = {};
    data[0].pKeyWordName = other;
    data[1].pKeyWordName = keyword;
    OPTTYPE type{};
    type.Type = c.tvot;
    // Three items to search: the first has no user data at all, the second belongs to MediaType,
    // and the third is Duplex. The search has to step over the first without following its null
    // pointer and must not stop at the second.
    OPTITEM items[3] = {};
    items[1].UserData = (ULONG_PTR)&data[0];
    items[2].UserData = (ULONG_PTR)&data[1];
    for (OPTITEM& item : items) item.pOptType = &type;
    OEMCUIPPARAM param{};
    param.pDrvOptItems = items;
    param.cDrvOptItems = 3;
    core.context.cui_param = &param;
    DiagCapture capture;
    DalValue v{};
    v.type = c.type;
    v.value = c.index;
    EXPECT_EQ(dalSetValueItemID(&core.context, 249, &v), c.expected) << core.Log();
    std::vector<KeshCoreCall> calls = core.Calls("DrvUpdateUISetting");
    std::string text = capture.Text();
    // This trace closes each failure. Its position is kept so that it can be compared with the
    // more specific trace that has to come before it.
    size_t failed = text.find("ERROR UI: Failed DrvUpdateDriverSetting:[Duplex]\r\n");
    if (c.expected == S_OK) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].flags, OEMCUIP_DOCPROP);  // item 249 is a document setting
      EXPECT_EQ(items[2].Sel, c.index);
      // Follows the option order of the model, where index 1 is VERTICAL and index 0 is NONE.
      EXPECT_EQ(core.Selection("Duplex"), c.index == 1 ? "VERTICAL" : "NONE");
      EXPECT_EQ(failed, std::string::npos);
    } else {
      // A refused set must not reach the driver UI.
      EXPECT_TRUE(calls.empty());
      size_t first = text.find(c.firstTrace);
      ASSERT_NE(first, std::string::npos) << text;
      ASSERT_NE(failed, std::string::npos) << text;
      EXPECT_LT(first, failed);
    }
  }
  // A printer setting (no 0x2 flag) goes in printer mode; a feature without an item fails.
  Core core(3);
  char keyword[] = "HardDisk";
  USERDATA data{};
  data.pKeyWordName = keyword;
  OPTTYPE type{};
  // A two-state control is accepted just like the list and combo boxes above.
  type.Type = TVOT_2STATES;
  OPTITEM item{};
  item.UserData = (ULONG_PTR)&data;
  item.pOptType = &type;
  OEMCUIPPARAM param{};
  param.pDrvOptItems = &item;
  param.cDrvOptItems = 1;
  core.context.cui_param = &param;
  // HardDisk lists NotInstalled and then Installed, so index 1 selects Installed.
  EXPECT_EQ(dalSetWordItem(&core.context, 238, 1), S_OK);
  ASSERT_EQ(core.Calls("DrvUpdateUISetting").size(), 1u);
  EXPECT_EQ(core.Calls("DrvUpdateUISetting")[0].flags, OEMCUIP_PRNPROP);
  EXPECT_EQ(core.Selection("HardDisk"), "Installed");
  DiagCapture capture;
  // The only item in the sheet is HardDisk, so the search for Duplex ends without a match.
  EXPECT_EQ(dalSetWordItem(&core.context, 249, 1), E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR UI: Failed DrvUpdateDriverSetting:[Duplex]\r\n"));
}

// With Labels selected, the model forbids VERTICAL and HORIZONTAL for Duplex. The test asks for
// the list of forbidden options and for the reason behind one of them, then removes the cause.
// Kind 3 cannot answer either question and returns E_NOTIMPL.
TEST(DalCoreFeature, ConstrainedOptions) {
  for (DWORD kind : kKinds) {
    SCOPED_TRACE(kind);
    Core core(kind);
    // Done before any question is asked: under the default STANDARD the model constrains nothing.
    core.Select("MediaType", "Labels");
    char list[64];
    DWORD needed = 0;
    if (kind == 3) {
      EXPECT_EQ(dalEnumConstrainedOptions(&core.context, 249, list, sizeof list, &needed), E_NOTIMPL);
      EXPECT_EQ(dalWhyConstrained(&core.context, 249, "VERTICAL", list, sizeof list, &needed), E_NOTIMPL);
      continue;
    }
    EXPECT_EQ(dalEnumConstrainedOptions(&core.context, 249, nullptr, 0, &needed), S_OK);
    // 9 bytes for VERTICAL, 11 for HORIZONTAL and 1 for the end mark.
    EXPECT_EQ(needed, 21u);  // "VERTICAL", "HORIZONTAL" and the end
    // One byte less than needed gives S_FALSE, while the size query without a buffer gives S_OK.
    EXPECT_EQ(dalEnumConstrainedOptions(&core.context, 249, list, 20, &needed), S_FALSE);
    std::memset(list, 0x5A, sizeof list);
    EXPECT_EQ(dalEnumConstrainedOptions(&core.context, 249, list, sizeof list, &needed), S_OK);
    EXPECT_EQ(SplitMultiSz(list, sizeof list), (Texts{"VERTICAL", "HORIZONTAL"}));

    EXPECT_EQ(dalWhyConstrained(&core.context, 249, "VERTICAL", nullptr, 0, &needed), S_OK);
    // 10 bytes for MediaType, 7 for Labels and 1 for the end mark. The reason is a pair, the
    // feature first and its option second.
    EXPECT_EQ(needed, 18u);  // "MediaType", "Labels" and the end
    EXPECT_EQ(dalWhyConstrained(&core.context, 249, "VERTICAL", list, 17, &needed), S_FALSE);
    std::memset(list, 0x5A, sizeof list);
    EXPECT_EQ(dalWhyConstrained(&core.context, 249, "VERTICAL", list, sizeof list, &needed), S_OK);
    EXPECT_EQ(SplitMultiSz(list, sizeof list), (Texts{"MediaType", "Labels"}));

    // An option whose reasons come without pairs is left out; the size still counts it.
    KeshCoreDriverWhyConstrainedWithoutPairs(core.driver(), "Duplex", "VERTICAL");
    std::memset(list, 0x5A, sizeof list);
    EXPECT_EQ(dalEnumConstrainedOptions(&core.context, 249, list, sizeof list, &needed), S_OK);
    // Kinds 8 and 9 ask for the reasons of each option and drop VERTICAL, but the size was counted
    // before that. A caller must therefore walk the list to its end mark and not take needed as
    // the length of the content.
    if (kind >= 8) {
      EXPECT_EQ(needed, 21u);
      EXPECT_EQ(SplitMultiSz(list, sizeof list), (Texts{"HORIZONTAL"}));
    } else {  // the core driver's own list, as it gives it
      EXPECT_EQ(SplitMultiSz(list, sizeof list), (Texts{"VERTICAL", "HORIZONTAL"}));
    }
    EXPECT_EQ(dalWhyConstrained(&core.context, 249, "VERTICAL", list, sizeof list, &needed), S_OK);
    // An empty list is a success and still needs the byte of its end mark.
    EXPECT_EQ(needed, 1u);
    EXPECT_EQ(list[0], 0);

    // Nothing constrained once the labels are gone.
    core.Select("MediaType", "STANDARD");
    EXPECT_EQ(dalEnumConstrainedOptions(&core.context, 249, list, sizeof list, &needed), S_OK);
    EXPECT_EQ(needed, 1u);
    EXPECT_EQ(list[0], 0);

    // Only features have constraints.
    EXPECT_EQ(dalEnumConstrainedOptions(&core.context, 14, list, sizeof list, &needed), E_FAIL);
    EXPECT_EQ(dalWhyConstrained(&core.context, 108, "1", list, sizeof list, &needed), E_FAIL);
    EXPECT_EQ(dalEnumConstrainedOptions(&core.context, 999, list, sizeof list, &needed), E_NOTIMPL);
  }
}

// The option list of a feature comes from the helper in the model's order. The sizes are tried at
// one byte short and at the exact length to fix both sides of the limit.
TEST(DalCoreFeature, OptionLists) {
  for (DWORD kind : kKinds) {
    SCOPED_TRACE(kind);
    Core core(kind);
    char list[64];
    DWORD needed = 0;
    if (kind == 3) {
      EXPECT_EQ(dalEnumItemOptions(&core.context, 249, list, sizeof list, &needed), E_NOTIMPL);
      continue;
    }
    // 8 and 9 answer the size query with S_OK, 4 with S_FALSE.
    EXPECT_EQ(dalEnumItemOptions(&core.context, 249, nullptr, 0, &needed), kind == 4 ? S_FALSE : S_OK);
    // NONE, VERTICAL, HORIZONTAL and SIMPLEX take 5, 9, 11 and 8 bytes, and the end mark makes it
    // 34.
    EXPECT_EQ(needed, 34u);
    EXPECT_EQ(dalEnumItemOptions(&core.context, 249, list, 33, &needed), S_FALSE);
    std::memset(list, 0x5A, sizeof list);
    EXPECT_EQ(dalEnumItemOptions(&core.context, 249, list, 34, &needed), S_OK);
    EXPECT_EQ(SplitMultiSz(list, 34), (Texts{"NONE", "VERTICAL", "HORIZONTAL", "SIMPLEX"}));
    EXPECT_EQ(list[33], 0);
    // The fill byte behind the 34 bytes must be untouched, although the array itself is larger.
    EXPECT_EQ(list[34], 0x5A);
    // Class 11 lists decimal values; other classes have no list.
    EXPECT_EQ(dalEnumItemOptions(&core.context, 29, nullptr, 0, &needed), S_FALSE);
    EXPECT_EQ(needed, 9u);
    EXPECT_EQ(dalEnumItemOptions(&core.context, 108, nullptr, 0, &needed), E_FAIL);
    EXPECT_EQ(dalEnumItemOptions(&core.context, 999, nullptr, 0, &needed), E_NOTIMPL);
  }
}

// Follows one item from the availability question through an index set and get to a text set and
// get. Kind 3 can only answer the first here: its index get is E_NOTIMPL, and its sets need the
// property sheet items, which this context does not have.
TEST(DalCoreFeature, AvailabilityAndIndexes) {
  for (DWORD kind : kKinds) {
    SCOPED_TRACE(kind);
    Core core(kind);
    EXPECT_EQ(dalIsItemSupported(&core.context, 249), S_OK);
    EXPECT_EQ(dalIsItemSupported(&core.context, 242), S_OK);
    EXPECT_EQ(dalIsItemSupported(&core.context, 243), E_FAIL);  // no "InputBin" in the model
    WORD index = 99;
    HRESULT hr = dalGetWordItem(&core.context, 249, &index);
    if (kind == 3) {
      EXPECT_EQ(hr, E_NOTIMPL);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(index, 2);  // HORIZONTAL
      // Index 3 is SIMPLEX, which has no option value id. Setting by index works anyway because it
      // takes the keyword from the helper's list and not from the value table.
      EXPECT_EQ(dalSetWordItem(&core.context, 249, 3), S_OK);
      EXPECT_EQ(core.Selection("Duplex"), "SIMPLEX");
      EXPECT_EQ(dalGetWordItem(&core.context, 249, &index), S_OK);
      EXPECT_EQ(index, 3);
      // An index beyond the list has no option to set.
      DiagCapture capture;
      // The model has four Duplex options, so 3 is the last valid index and 4 is the first beyond
      // it. The 10 in the trace is the word type.
      EXPECT_EQ(dalSetWordItem(&core.context, 249, 4), E_FAIL);
      EXPECT_TRUE(capture.Contains("ERROR UI: No option string to be set(10)\r\n"));
    }
    // A text set and get.
    if (kind != 3) {
      // The length 9 includes the terminator, and the get below reports the same count.
      EXPECT_EQ(dalSetStringItem(&core.context, 242, "Recycled", 9), S_OK);
      char text[32] = {};
      DWORD needed = 0;
      EXPECT_EQ(dalGetStringItem(&core.context, 242, text, sizeof text, &needed), S_OK);
      EXPECT_STREQ(text, "Recycled");
      EXPECT_EQ(needed, 9u);
      WORD id = 0;
      // The same selection read as an id: "Recycled" is 50 in the option value table.
      EXPECT_EQ(dalGetOptionItem(&core.context, 242, &id), S_OK);
      EXPECT_EQ(id, 50);
    }
  }
  // Kind 4 finds a feature that DrvGetDriverSetting does not answer among all features.
  Core core(4);
  // Makes the first way of asking fail, so that the answers below can only come from the list of
  // all features.
  KeshCoreDriverFailMethod(core.driver(), "DrvGetDriverSetting", E_FAIL);
  EXPECT_EQ(dalIsItemSupported(&core.context, 249), S_OK);
  EXPECT_EQ(dalIsItemSupported(&core.context, 243), E_FAIL);
  // Four calls over the two questions above. A change in how the feature list is fetched will show
  // up here.
  EXPECT_EQ(core.Calls("EnumFeatures").size(), 4u);
}

// The entries of the gets by their own names: the option index through the
// UI (kind 4) and through the helpers (kinds 8 and 9), the helpers' get of the
// DEVMODE put into the context, and the availability of a table row.
TEST(DalCoreFeature, IndexDevmodeAndAvailabilityEntries) {
  const DalItemEntry* duplex = dalFindItem(249);
  ASSERT_NE(duplex, nullptr);
  {
    Core core(4);
    DalValue v{};
    v.type = DAL_TYPE_WORD;
    EXPECT_EQ(dalUiGetOptionIndex(&core.context, "Duplex", "HORIZONTAL", &v), S_OK);
    EXPECT_EQ(v.value, 2u);
    // Keywords are compared with case. On a miss the value is set to 0, which is also a valid
    // index, so callers have to look at the result and not at the value.
    EXPECT_EQ(dalUiGetOptionIndex(&core.context, "Duplex", "horizontal", &v), E_FAIL);  // exact
    EXPECT_EQ(v.value, 0u);
    EXPECT_EQ(dalIsItemAvailable(&core.context, duplex), S_OK);
    EXPECT_EQ(dalIsItemAvailable(&core.context, dalFindItem(243)), E_FAIL);  // no "InputBin" in the model
    // The two null cases differ: no table row gives E_NOTIMPL, as for an unknown item, and no
    // context gives E_FAIL.
    EXPECT_EQ(dalIsItemAvailable(&core.context, nullptr), E_NOTIMPL);
    EXPECT_EQ(dalIsItemAvailable(nullptr, duplex), E_FAIL);
  }
  for (DWORD kind : {8u, 9u}) {
    SCOPED_TRACE(kind);
    Core core(kind);
    DalValue v{};
    v.type = DAL_TYPE_WORD;
    EXPECT_EQ(dalHelperGetOptionIndex(&core.context, "Duplex", "HORIZONTAL", &v), S_OK);
    EXPECT_EQ(v.value, 2u);
    EXPECT_EQ(dalHelperGetOptionIndex(&core.context, "Duplex", "NOSUCH", &v), E_FAIL);
    EXPECT_EQ(v.value, 0u);
    // This entry takes the DEVMODE from the context and only its size as an argument, so a null
    // pointer there has to be caught before the helper is called.
    core.context.public_devmode = nullptr;
    EXPECT_EQ(dalHelperGetOptionForDevmode(&core.context, duplex, core.DevmodeSize(), &v), E_POINTER);
    core.context.public_devmode = core.Devmode();
    // 99 is no valid Duplex index, so the 2 expected next must have been written by the call.
    v.value = 99;
    EXPECT_EQ(dalHelperGetOptionForDevmode(&core.context, duplex, core.DevmodeSize(), &v), S_OK);
    EXPECT_EQ(v.value, 2u);
  }
}

// Item 306 returns the allowed range of custom paper sizes. Only kinds 4 and 9 offer it here; 3
// and 8 give E_NOTIMPL. An attribute of another data type fails, as does kind 4 without its UI
// object.
TEST(DalCoreFeature, CustomSizeRange) {
  struct Case {
    const char* name;
    DWORD kind;
    bool dwordAttribute;
    bool hasUi;
    HRESULT expected;
  } cases[] = {
      {"kind 4", 4, false, true, S_OK},
      {"kind 9", 9, false, false, S_OK},
      {"kind 8", 8, false, false, E_NOTIMPL},
      {"kind 3", 3, false, true, E_NOTIMPL},
      {"kind 4, data type 4", 4, true, true, E_FAIL},
      {"kind 9, data type 4", 9, true, false, E_FAIL},
      {"kind 4 without ui object", 4, false, false, E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Core core(c.kind, c.dwordAttribute ? ModelWithDwordCustomSize() : std::string(kModel));
    // The constructor has already filled the pointer for kinds 3 and 4, so the row without it has
    // to clear it again.
    if (!c.hasUi) core.context.ui_object = nullptr;
    DalValue v{};
    v.type = DAL_TYPE_CUSTOMSIZE;
    // Filler in both fields, so a success that writes only one of them is noticed.
    v.value = v.size = 0x1234;
    EXPECT_EQ(dalGetValueItemID(&core.context, 306, &v), c.expected);
    if (c.expected == S_OK) {
      // Each field packs one entry of the attribute, the minimum in the lower and the maximum in
      // the upper 32 bits. Entry "0 900 3048" goes into value and entry "1 1480 4572" into size.
      EXPECT_EQ((uint32_t)v.value, 900u);
      EXPECT_EQ(v.value >> 32, 3048u);
      EXPECT_EQ((uint32_t)v.size, 1480u);
      EXPECT_EQ(v.size >> 32, 4572u);
      std::vector<KeshCoreCall> calls = core.Calls("GetOptionAttribute");
      ASSERT_FALSE(calls.empty());
      // Looks at the last call only, so the check holds no matter how many attribute calls were
      // made before it.
      EXPECT_EQ(calls.back().texts, (Texts{"PageSize", "CustomPageSize", "ParamCustomPageSize"}));
    }
  }
  // A failing attribute call.
  Core core(4);
  DiagCapture capture;
  KeshCoreDriverFailMethod(core.driver(), "GetOptionAttribute", E_FAIL);
  DalValue v{};
  v.type = DAL_TYPE_CUSTOMSIZE;
  EXPECT_EQ(dalGetValueItemID(&core.context, 306, &v), E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR UI: Failed GetOptionAttribute:[CustomPageSize]\r\n"));
  // Data of type 10 too short for the width and height entries.
  CUSTOMSIZEPARAM one{0, 1, 2};
  EXPECT_EQ(dalPutCustomSize(kADT_CUSTOMSIZEPARAMS, &one, sizeof one, &v), E_FAIL);
  // The record is reused from the failed call above, and the conversion has to leave it at 0.
  EXPECT_EQ(v.value, 0u);
}

// The same pointer and kind checks must stand before all five operations: get, availability,
// option list, constrained options and reasons. They have to give the same result everywhere and
// reach the helper nowhere.
TEST(DalCoreFeature, ChecksBeforeTheHelper) {
  struct Case {
    const char* name;
    DWORD kind;
    bool helper, ui;
    HRESULT expected;
  } cases[] = {
      {"no helper, kind 8", 8, false, false, E_POINTER}, {"no helper, kind 4", 4, false, true, E_POINTER},
      {"kind 3 without ui object", 3, true, false, E_POINTER}, {"kind 4 without ui object", 4, true, false, E_POINTER},
      {"kind 5", 5, true, true, E_NOTIMPL},
  };
  // One driver serves all rows. Its kind 8 helper is also put into contexts of kinds 3, 4 and 5,
  // which is harmless as long as the checks stop each request before the helper is used.
  Core core(8);
  void* helper = core.context.helper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DalContext context{};
    context.tag = DAL_UI_TAG;
    context.source_kind = c.kind;
    context.helper = c.helper ? helper : nullptr;
    context.ui_object = c.ui ? KeshCoreDriverUiObject(core.driver()) : nullptr;
    DalValue v{};
    v.type = DAL_TYPE_OPTION;
    EXPECT_EQ(dalGetValueItemID(&context, 249, &v), c.expected);
    EXPECT_EQ(dalIsItemSupported(&context, 249), c.expected);
    char list[8];
    DWORD needed = 0;
    EXPECT_EQ(dalEnumItemOptions(&context, 249, list, sizeof list, &needed), c.expected);
    EXPECT_EQ(dalEnumConstrainedOptions(&context, 249, list, sizeof list, &needed), c.expected);
    EXPECT_EQ(dalWhyConstrained(&context, 249, "NONE", list, sizeof list, &needed), c.expected);
  }
  // One look after the loop is enough: a single helper call in any row would have left a line in
  // the log.
  EXPECT_TRUE(core.Log().empty()) << core.Log();
}

// The paper size goes through the printer's user-defined forms only when the
// driver's language kind (item 72) is neither 0 nor 20; otherwise, and when
// the DEVMODE's form is none of them, the core driver answers.
TEST(DalCoreFeature, PaperSizeFormsOnlyForOtherLanguages) {
  for (DWORD kind : {8u, 9u}) {
    for (LONG language : {0, 20, 40}) {
      SCOPED_TRACE(std::to_string(kind) + ", language " + std::to_string(language));
      Core core(kind);
      // The context gets a zeroed private DEVMODE part with its size and marker filled in, so that
      // the language can be set as item 72 just below.
      std::vector<BYTE> block(OEM_PRIVATE_DEVMODE_SIZE);
      auto* pd = reinterpret_cast<OemPrivateDevmode*>(block.data());
      pd->size = OEM_PRIVATE_DEVMODE_SIZE;
      pd->marker = OEM_PRIVATE_MARKER;
      core.context.private_devmode = pd;
      ASSERT_EQ(dalSetLongItem(&core.context, 72, language), S_OK);
      // Of the three languages only 40 leads to the forms, and only for the exact keyword
      // "PaperSize"; the version with a trailing blank checks that no prefix is accepted.
      EXPECT_EQ(dalPaperSizeUsesForms(&core.context, "PaperSize"), language == 40);
      EXPECT_FALSE(dalPaperSizeUsesForms(&core.context, "MediaType"));
      EXPECT_FALSE(dalPaperSizeUsesForms(&core.context, "PaperSize "));
      // No printer, so no user-defined form: the core driver answers.
      char text[32] = {};
      DWORD needed = 0;
      EXPECT_EQ(dalGetStringItem(&core.context, 240, text, sizeof text, &needed), S_OK);
      EXPECT_STREQ(text, "A4");
      // 7 is the length of "LETTER" with its terminator. With language 40 the forms are tried
      // first, yet the set has to end up at the core driver in the same way.
      EXPECT_EQ(dalSetStringItem(&core.context, 240, "LETTER", 7), S_OK);
      EXPECT_EQ(core.Selection("PaperSize"), "LETTER");
      std::vector<KeshCoreCall> sets = core.Calls("SetOptions");
      // Exactly one call, so the way past the forms must not set the option twice.
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(sets[0].texts, (Texts{"PaperSize", "LETTER"}));
      // The list is left unchecked for language 40, because there it is not simply the core
      // driver's own.
      if (language != 40) {  // the core driver's own list
        char list[64];
        EXPECT_EQ(dalEnumItemOptions(&core.context, 240, list, sizeof list, &needed), S_OK);
        EXPECT_EQ(SplitMultiSz(list, sizeof list),
                  (Texts{"A4", "LETTER", "DBL_JAPANESE_POSTCARD_ROTATED", "CUSTOMSIZE"}));
      }
    }
  }
}

// The fixture printers' descriptions and the option value table agree: every
// option of a feature that is a settings item reads back as an option value id
// through the helper, and setting that id selects the option again.
TEST(DalCoreFeature, FixturePrinterOptionsHaveValueIds) {
  for (const char* id : {"kesh-xps", "kesh-ps"}) {
    SCOPED_TRACE(id);
    kesh_test::FixturePrinter printer(id);
    KeshCoreDriver* driver = nullptr;
    ASSERT_EQ(KeshCoreDriverOpen(KeshWideFromUtf8(id).c_str(), &driver), S_OK) << KeshCoreDriverLastError();
    IPrintCoreHelperUni* helper = nullptr;
    ASSERT_EQ(KeshCoreDriverGetHelper(driver, 8, (void**)&helper), S_OK);
    DalContext context{};
    context.tag = DAL_UI_TAG;
    context.source_kind = DAL_SOURCE_HELPERUNI;
    context.helper = helper;
    int features = 0, options = 0;
    const DalItemEntry* items = dalItemTable();
    for (DWORD i = 0; i < DAL_ITEM_COUNT; ++i) {
      const DalItemEntry& item = items[i];
      PCSTR* list = nullptr;
      DWORD count = 0;
      // Skips items that are no features, have no keyword, or are not offered by this printer's
      // description.
      if (item.cls != DAL_CLASS_FEATURE || !item.keyword[0] || helper->EnumOptions(item.keyword, &list, &count) != S_OK)
        continue;
      ++features;
      for (DWORD o = 0; o < count; ++o, ++options) {
        std::string option = list[o];
        SCOPED_TRACE(std::string(item.keyword) + " " + option);
        PRINT_FEATURE_OPTION pair{item.keyword, option.c_str()};
        DWORD written = 0, result = 0;
        // Selects the option directly through the helper, so the read below tests the layer's get
        // without depending on its set.
        ASSERT_EQ(helper->SetOptions(nullptr, sizeof(DEVMODEW), FALSE, &pair, 1, &written, &result), S_OK);
        WORD value = 0;
        EXPECT_EQ(dalGetOptionItem(&context, item.id, &value), S_OK);
        const DalOptionEntry* row = dalFindOptionByName(item.id, option.c_str());
        // A missing row means that a printer description has an option the value table does not
        // know; the keyword is in the scope trace.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(value, row->value);
        // Moves the selection away first, to the last option when testing the first and to the
        // first otherwise. Without this the set below could do nothing and still pass. With a
        // single option there is nowhere to move to.
        pair.pszOption = list[o ? 0 : count - 1];
        ASSERT_EQ(helper->SetOptions(nullptr, sizeof(DEVMODEW), FALSE, &pair, 1, &written, &result), S_OK);
        // Setting by id takes the keyword of the first table row with that id. Two options of one
        // feature that share an id, such as the two 474 finishers, could not both pass here.
        EXPECT_EQ(dalSetOptionItem(&context, item.id, value), S_OK);
        EXPECT_EQ(KeshCoreDriverSelection(driver, nullptr, 0, item.keyword), option);
      }
    }
    // Lower limits that keep the test from passing when the loop has skipped nearly everything,
    // for instance because no list could be read.
    EXPECT_GE(features, 20);
    EXPECT_GE(options, 70);
    helper->Release();
    KeshCoreDriverClose(driver);
  }
}

// Every helper call that fails gives E_FAIL with its trace.
TEST(DalCoreFeature, FailingHelperCalls) {
  // The traces give the same E_FAIL in two ways: 80004005 in hexadecimal and -2147467259 as a
  // signed decimal. Rows with a null trace check the result only.
  struct Case {
    const char* name;
    DWORD kind;
    const char* method;
    int op;  // 0 get option id, 1 set option id, 2 option list, 3 constrained, 4 why, 5 supported, 6 get index
    const char* trace;  // or null
  } cases[] = {
      {"kind 8 GetOption", 8, "GetOption", 0, "ERROR UI: Failed GetOptions:[Duplex](80004005)\r\n"},
      {"kind 9 SetOptions", 9, "SetOptions", 1, "ERROR UI: Failed SetOptions:(-2147467259)\r\n"},
      {"kind 4 SetOptions", 4, "SetOptions", 1, "ERROR UI: Failed SetOptions:(-2147467259)\r\n"},
      {"kind 8 EnumOptions", 8, "EnumOptions", 2, "ERROR UI: Failed IPrintCoreHelper:EnumOptions(80004005)\r\n"},
      {"kind 8 EnumOptions for an index", 8, "EnumOptions", 6,
       "ERROR UI: Failed IPrintCoreHelper:EnumOptions(80004005)\r\n"},
      {"kind 8 EnumConstrainedOptions", 8, "EnumConstrainedOptions", 3,
       "ERROR UI: Failed IPrintCoreHelper:EnumConstrainedOptions(80004005)\r\n"},
      {"kind 9 WhyConstrained", 9, "WhyConstrained", 4, "ERROR UI: Failed IPrintCoreHelper:WhyConstrained(80004005)\r\n"},
      {"kind 4 GetOptions", 4, "GetOptions", 0, nullptr},  // falls back to DrvGetDriverSetting, which answers
      {"kind 4 EnumOptions", 4, "EnumOptions", 2, nullptr},
      {"kind 4 EnumConstrainedOptions", 4, "EnumConstrainedOptions", 3, nullptr},
      {"kind 4 WhyConstrained", 4, "WhyConstrained", 4, nullptr},
      {"kind 3 DrvGetDriverSetting", 3, "DrvGetDriverSetting", 0, nullptr},
      {"kind 3 DrvGetDriverSetting, supported", 3, "DrvGetDriverSetting", 5, nullptr},
      {"kind 8 EnumOptions, supported", 8, "EnumOptions", 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Core core(c.kind);
    // Set after the constructor has finished, so only the call under test runs into the failure.
    KeshCoreDriverFailMethod(core.driver(), c.method, E_FAIL);
    DiagCapture capture;
    char list[64];
    DWORD needed = 0;
    WORD id = 0;
    HRESULT hr = E_UNEXPECTED;
    switch (c.op) {
      case 0:
        hr = dalGetOptionItem(&core.context, 249, &id);
        break;
      case 1:
        hr = dalSetOptionItem(&core.context, 249, 337);
        break;
      case 2:
        hr = dalEnumItemOptions(&core.context, 249, list, sizeof list, &needed);
        break;
      case 3:
        hr = dalEnumConstrainedOptions(&core.context, 249, list, sizeof list, &needed);
        break;
      case 4:
        hr = dalWhyConstrained(&core.context, 249, "VERTICAL", list, sizeof list, &needed);
        break;
      case 5:
        hr = dalIsItemSupported(&core.context, 249);
        break;
      case 6:
        hr = dalGetWordItem(&core.context, 249, &id);
        break;
    }
    // The one row that must succeed: when GetOptions fails with E_FAIL, kind 4 asks
    // DrvGetDriverSetting once and gets HORIZONTAL, id 338. It skips the common checks below,
    // which expect a failure.
    if (c.kind == 4 && std::strcmp(c.method, "GetOptions") == 0) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(id, 338);
      EXPECT_EQ(core.Calls("DrvGetDriverSetting").size(), 1u);
      continue;
    }
    EXPECT_EQ(hr, E_FAIL) << core.Log();
    if (c.trace) {
      EXPECT_TRUE(capture.Contains(c.trace)) << capture.Text();
    }
    if (c.trace) {
      // A traced failure also leaves a line that starts with the module's name, in addition to the
      // message for the failed call.
      EXPECT_TRUE(capture.Contains("ERR dal_hlsb (")) << capture.Text();
    }
  }
  // Kind 4: GetOptions answering neither a size nor a fallback traces its request.
  Core core(4);
  // Unlike the E_FAIL in the table above, E_INVALIDARG does not lead to DrvGetDriverSetting. The
  // get fails and leaves a trace with the keyword and the size that was reported, here 0.
  KeshCoreDriverFailMethod(core.driver(), "GetOptions", E_INVALIDARG);
  DiagCapture capture;
  WORD id = 0;
  EXPECT_EQ(dalGetOptionItem(&core.context, 249, &id), E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR UI: Failed GetOptions:[Duplex](8)(cbNeeded = 0)\r\n")) << capture.Text();
}

}  // namespace
