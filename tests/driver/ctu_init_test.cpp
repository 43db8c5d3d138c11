// Printer initialisation: the UI values 10-19 that a newly installed printer
// gets from its description and the model-dependency XML, over copies of the
// fixture printers.
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "driver/ctu_utl.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"

namespace {

// A copy of a fixture printer whose printer data start empty, so that every
// value found afterwards was written by the initialisation.
struct Installed {
  kesh_test::FixturePrinter printer;

  explicit Installed(const std::string& id) : printer(id) {
    std::ofstream(printer.Folder() + "/printer-data.txt", std::ios::binary | std::ios::trunc);
    // The reader finds a feature by the asked keyword's length, so the
    // fixtures' "AutoConfigOrgTrayFeed" would declare "AutoConfig".
    EditDescription("*Feature: AutoConfigOrgTrayFeed", "*Feature: OrgTrayFeed");
  }
  std::string Model() const { return KeshSpoolerDriverEntry(printer.Name().c_str(), "Name"); }
  // Replaces the description's lines that start with `prefix`.
  void EditDescription(const std::string& prefix, const std::string& line) {
    printer.ReplaceLines(printer.DataFile(), prefix, line);
  }
  // Declares a feature with one option in the description.
  void DeclareFeature(const std::string& keyword) {
    printer.Append(printer.DataFile(), "*Feature: " + keyword + "\r\n{\r\n    *Name: \"" + keyword +
                                           "\"\r\n    *DefaultOption: On\r\n    *Option: On\r\n    {\r\n"
                                           "        *Name: \"On\"\r\n    }\r\n}\r\n");
  }
  // A model-dependency XML listing `depflags` for this model.
  void ListInXml(const std::vector<std::string>& depflags) {
    printer.File("derdep_fixture.xml", kesh_test::DependencyXml({{{Model()}, depflags, {}}}))
        .DependentFiles({"derdep_fixture.xml"});
  }
  // The printer data as the spooler holds them now: REG_DWORD values by name.
  std::optional<DWORD> Value(const char* name) {
    HANDLE h = printer.Open();
    std::u16string wide = KeshWideFromUtf8(name);
    DWORD type = 0, needed = 0, data = 0;
    if (GetPrinterDataW(h, wide.data(), &type, (BYTE*)&data, 4, &needed) != ERROR_SUCCESS) return std::nullopt;
    EXPECT_EQ(type, REG_DWORD) << name;
    return data;
  }
  HRESULT Initialize(DWORD* device, DWORD* document, DWORD version = 2, DWORD kind = 8) {
    return ctuPrinterInitialize(printer.Name().c_str(), device, document, version, kind);
  }
};

}  // namespace

TEST(CtuPrinterInitialize, KmwsPrinterGetsEveryValue) {
  Installed p("kesh-kmws");
  p.EditDescription("*MinSize:", "*MinSize: PAIR(1200, 2400)");
  DWORD device = 2, document = 0;
  DiagCapture capture;
  ASSERT_EQ(p.Initialize(&device, &document), S_OK) << capture.Text();
  EXPECT_EQ(p.Value("DriverPDL"), 11u);
  EXPECT_EQ(p.Value("UiHideCapability"), 1u);
  EXPECT_EQ(p.Value("DevUiHideFlags"), 2u);  // the cached value is not decided again
  EXPECT_EQ(p.Value("DocUiHideFlags"), 2u);  // neither the XML nor the description names it
  EXPECT_EQ(device, 2u);
  EXPECT_EQ(document, 2u);
  // 1/1200 inch to micrometres, truncated.
  EXPECT_EQ(p.Value("CustomWidMin"), 25400u);
  EXPECT_EQ(p.Value("CustomLenMin"), 50800u);
  EXPECT_EQ(p.Value("CustomWidMax"), 64516u);  // 3048
  EXPECT_EQ(p.Value("CustomLenMax"), 96774u);  // 4572: 96774.0
  EXPECT_EQ(p.Value("AutoConfigSupport"), 0u);
  EXPECT_EQ(p.Value("GenericKMWSSupport"), 0u);
  EXPECT_EQ(capture.Text().find("ERROR"), std::string::npos) << capture.Text();
}

TEST(CtuPrinterInitialize, SizesAreTruncatedNotRounded) {
  Installed p("kesh-kmws");
  // 1 unit = 21.1666 um; 47 units = 994.83 um; 7 units = 148.16 um.
  p.EditDescription("*MinSize:", "*MinSize: PAIR(47, 7)");
  p.EditDescription("*MaxSize:", "*MaxSize: PAIR(1, 14030)");
  DWORD device = 2, document = 2;
  ASSERT_EQ(p.Initialize(&device, &document), S_OK);
  EXPECT_EQ(p.Value("CustomWidMin"), 994u);
  EXPECT_EQ(p.Value("CustomLenMin"), 148u);
  EXPECT_EQ(p.Value("CustomWidMax"), 21u);
  EXPECT_EQ(p.Value("CustomLenMax"), 296968u);  // 296968.33
}

// Each of the four features is offered by the model-dependency XML or, failing
// that, by the description; a cached sheet value that is already set stays.
TEST(CtuPrinterInitialize, FeaturesFromTheXmlOrTheDescription) {
  struct Case {
    const char* name;
    std::vector<std::string> listed, declared;
    DWORD device, document;              // cached values before
    DWORD devUi, docUi, autoConfig, generic;  // written values
  } cases[] = {
      {"nothing", {}, {}, 0, 0, 2, 2, 0, 0},
      {"xml", {"SupportPrnUiReplace", "SupportDocUiReplace", "AutoConfig", "GenericKMWS"}, {}, 0, 0, 1, 1, 1, 1},
      {"description", {}, {"SupportPrnUiReplace", "SupportDocUiReplace", "AutoConfig", "GenericKMWS"}, 0, 0, 1, 1, 1, 1},
      {"document only", {"SupportDocUiReplace"}, {}, 2, 0, 2, 1, 0, 0},
      {"cached values stay", {"SupportPrnUiReplace"}, {"SupportDocUiReplace"}, 2, 2, 2, 2, 0, 0},
      {"mixed", {"GenericKMWS"}, {"AutoConfig", "SupportPrnUiReplace"}, 0, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Installed p("kesh-kmws");
    if (!c.listed.empty()) p.ListInXml(c.listed);
    for (const std::string& f : c.declared) p.DeclareFeature(f);
    DWORD device = c.device, document = c.document;
    ASSERT_EQ(p.Initialize(&device, &document), S_OK) << c.name;
    EXPECT_EQ(p.Value("DevUiHideFlags"), c.devUi) << c.name;
    EXPECT_EQ(p.Value("DocUiHideFlags"), c.docUi) << c.name;
    EXPECT_EQ(device, c.devUi) << c.name;
    EXPECT_EQ(document, c.docUi) << c.name;
    EXPECT_EQ(p.Value("AutoConfigSupport"), c.autoConfig) << c.name;
    EXPECT_EQ(p.Value("GenericKMWSSupport"), c.generic) << c.name;
  }
}

TEST(CtuPrinterInitialize, HideCapabilityNeedsVersionTwoAndAHelper) {
  struct Case {
    DWORD version, kind, expected;
  } cases[] = {{2, 4, 1}, {2, 8, 1}, {2, 9, 1}, {2, 3, 0}, {2, 0, 0}, {1, 8, 0}, {0, 8, 0}, {3, 8, 0}};
  Installed p("kesh-xps");
  for (const Case& c : cases) {
    DWORD device = 2, document = 2;
    ASSERT_EQ(p.Initialize(&device, &document, c.version, c.kind), S_OK);
    EXPECT_EQ(p.Value("UiHideCapability"), c.expected) << c.version << " " << c.kind;
  }
}

// The generic KMWS value belongs to KMWS drivers only.
TEST(CtuPrinterInitialize, GenericKmwsOnlyForKind11) {
  for (const char* id : {"kesh-xps", "kesh-pcl"}) {
    Installed p(id);
    p.DeclareFeature("GenericKMWS");
    DWORD device = 2, document = 2;
    ASSERT_EQ(p.Initialize(&device, &document), S_OK) << id;
    EXPECT_EQ(p.Value("DriverPDL"), std::string(id) == "kesh-xps" ? 40u : 30u) << id;
    EXPECT_FALSE(p.Value("GenericKMWSSupport")) << id;
    EXPECT_EQ(p.Value("CustomWidMin"), 19050u) << id;  // 900 units
  }
}

// A PPD has no size limits: those four values are not written, the others are.
TEST(CtuPrinterInitialize, MissingSizeLimitsAreNotWritten) {
  Installed p("kesh-ps");
  DWORD device = 2, document = 0;
  ASSERT_EQ(p.Initialize(&device, &document), S_OK);
  EXPECT_EQ(p.Value("DriverPDL"), 20u);
  for (const char* name : {"CustomWidMin", "CustomWidMax", "CustomLenMin", "CustomLenMax", "GenericKMWSSupport"})
    EXPECT_FALSE(p.Value(name)) << name;
  EXPECT_EQ(p.Value("DocUiHideFlags"), 2u);
  EXPECT_EQ(p.Value("AutoConfigSupport"), 0u);
}

TEST(CtuPrinterInitialize, Failures) {
  DiagCapture capture;
  DWORD device = 0, document = 0;
  EXPECT_EQ(ctuPrinterInitialize(u"Kesh No Such Printer", &device, &document, 2, 8), E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR UI: Failed OpenPrinter(..)\r\n")) << capture.Text();
  EXPECT_TRUE(capture.Contains("ERR ctu_utl ("));
  EXPECT_EQ(ctuPrinterInitialize(nullptr, &device, &document, 2, 8), E_FAIL);
  EXPECT_EQ(device, 0u);
  EXPECT_EQ(document, 0u);

  // A driver without a description: nothing is written.
  Installed p("kesh-xps");
  p.printer.DriverFiles("", "coreui.dll");
  capture.Clear();
  EXPECT_EQ(p.Initialize(&device, &document), E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR UI: Failed xpuCreate(..)\r\n")) << capture.Text();
  EXPECT_FALSE(p.Value("UiHideCapability"));
  EXPECT_FALSE(p.Value("DriverPDL"));
  EXPECT_EQ(device, 0u);
}

// Null caches are tolerated: the values are still decided and written.
TEST(CtuPrinterInitialize, NullCaches) {
  Installed p("kesh-kmws");
  p.ListInXml({"SupportPrnUiReplace"});
  ASSERT_EQ(p.Initialize(nullptr, nullptr), S_OK);
  EXPECT_EQ(p.Value("DevUiHideFlags"), 1u);
  EXPECT_EQ(p.Value("DocUiHideFlags"), 2u);
}
