// The paper-size, media-type and input-bin option builders over fixture
// printers whose spooler capabilities each case writes: which options come
// out, in which order, with which display names and sizes, read back from the
// saved document by libxml2 with every name resolved through its declarations.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/coredriver.h"
#include "platform/memory.h"
#include "tests/printer_folder.h"
#include "tests/ui/ticket/pt_outline.h"
#include "tests/ui/ticket/pt_ticket.h"
#include "ui/ticket/ptcaps.h"

namespace {

using Builder = HRESULT (*)(DalContext*, CPtDomHelper&, IXMLDOMElement*);
using Lines = std::vector<std::string>;

const std::string kSkeleton =
    "<psf:PrintCapabilities version='1'"
    " xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework'"
    " xmlns:psk='http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords'"
    " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:xsd='http://www.w3.org/2001/XMLSchema'"
    " xmlns:ns0000='" KESH_PRIVATE_NAMESPACE "'/>";

// The same without the private namespace.
const std::string kNoPrivate = kSkeleton.substr(0, kSkeleton.find(" xmlns:ns0000")) + "/>";

// One option's outline: its name, display name and, for sizes, width and height.
Lines Option(const std::string& name, const std::string& display, long width = -1, long height = -1) {
  Lines l = {"  Option " + name, "    Property psk:DisplayName=" + display};
  if (width >= 0) {
    l.push_back("    ScoredProperty psk:MediaSizeWidth=" + std::to_string(width));
    l.push_back("    ScoredProperty psk:MediaSizeHeight=" + std::to_string(height));
  }
  return l;
}
Lines Join(const std::vector<Lines>& parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class MediaLists : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    ASSERT_EQ(KeshCoreDriverOpen(printer_.Name().c_str(), &driver_), S_OK) << KeshCoreDriverLastError();
    ASSERT_EQ(KeshCoreDriverGetHelper(driver_, KESH_CORE_KIND_HELPERUNI, reinterpret_cast<void**>(&helper_)), S_OK);
  }
  void TearDown() override {
    KeshDomFailNodeCreationAfter(-1);
    KeshRelease(helper_);
    KeshCoreDriverClose(driver_);
    CoUninitialize();
  }

  // The printer's capabilities file, one entry a line.
  void Capabilities(const Lines& entries) {
    std::ofstream out(printer_.Folder() + "/capabilities.txt", std::ios::binary | std::ios::trunc);
    for (const std::string& e : entries) out << e << "\n";
  }

  // Runs the builder into a new feature of the skeleton (none: `noFeature`)
  // with a context holding `printer` only, node creation failing after
  // `creations` more (-1: never); the outline below the feature comes back.
  HRESULT Run(Builder builder, HANDLE printer, Lines* outline, const std::string& skeleton = kSkeleton,
              long creations = -1, bool noFeature = false) {
    pt_ticket::Doc doc = pt_ticket::Load(skeleton);
    CPtDomHelper dom;
    EXPECT_EQ(dom.Attach(doc, helper_), S_OK);
    CComPtr<IXMLDOMElement> feature;
    EXPECT_EQ(dom.AddFeature(nullptr, kPtKeywordsUri, u"List", &feature), S_OK);
    auto* context = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)));
    context->tag = DAL_UI_TAG;
    context->printer = printer;
    KeshDomFailNodeCreationAfter(creations);
    HRESULT hr = builder(context, dom, noFeature ? nullptr : feature.p);
    GlobalFree(context);
    KeshDomFailNodeCreationAfter(-1);
    *outline = pt_outline::Outline(pt_ticket::Save(doc));
    EXPECT_FALSE(outline->empty());
    if (!outline->empty()) {
      EXPECT_EQ(outline->front(), "Feature psk:List");
      outline->erase(outline->begin());
    }
    return hr;
  }
  HRESULT Run(Builder builder, Lines* outline) { return Run(builder, printer_.Open(), outline); }

  kesh_test::FixturePrinter printer_{"kesh-xps", u"Kesh Media Lists"};
  KeshCoreDriver* driver_ = nullptr;
  IPrintCoreHelperUni* helper_ = nullptr;
};

TEST_F(MediaLists, WalksUntilTheFirstUnknownName) {
  struct Case {
    const char* what;
    Builder builder;
    Lines capabilities;
    Lines expected;
  } cases[] = {
      {"A4, unknown, A3", ptcAddMediaSizeOptions,
       {"paper\t9\tA4\t2100\t2970\t42\t42\t42\t42", "paper\t600\tKesh Unknown\t2100\t2970\t42\t42\t42\t42",
        "paper\t8\tA3\t2970\t4200\t42\t42\t42\t42"},
       Option("psk:ISOA4", "A4", 210000, 297000)},
      {"lower-case a4 first", ptcAddMediaSizeOptions,
       {"paper\t9\ta4\t2100\t2970\t42\t42\t42\t42", "paper\t8\tA3\t2970\t4200\t42\t42\t42\t42"},
       {}},
      {"private sizes", ptcAddMediaSizeOptions,
       {"paper\t600\t12x18\t3048\t4572\t42\t42\t42\t42", "paper\t601\t8K\t2669\t3899\t42\t42\t42\t42"},
       Join({Option("priv:_12x18", "12x18", 304800, 457200), Option("priv:_8kai", "8K", 266900, 389900)})},
      {"Plain and Plain Paper", ptcAddMediaTypeOptions,
       {"media\t257\tPlain", "media\t258\tPlain Paper"},
       Join({Option("psk:Plain", "Plain"), Option("psk:Plain", "Plain Paper")})},
      {"media types stop too", ptcAddMediaTypeOptions,
       {"media\t257\tGlossy Paper", "media\t258\tglossy paper", "media\t259\tThin"},
       Option("priv:GLOSSY", "Glossy Paper")},
      {"Tray 7 and 1-Sheet Bypass", ptcAddInputBinOptions,
       {"bin\t263\tTray 7", "bin\t270\t1-Sheet Bypass"},
       Join({Option("priv:Tray7", "Tray 7"), Option("priv:Tray7", "1-Sheet Bypass")})},
      {"no bins", ptcAddInputBinOptions, {"media\t257\tPlain"}, {}},
      // More bin ids than bin names: only the names are walked.
      {"DC_BINS beyond the names", ptcAddInputBinOptions,
       {"bin\t258\tTray 1", "binid\t259", "binid\t260", "binid\t261"},
       Option("priv:Tray1", "Tray 1")},
      // More paper names than papers: only as many as DC_PAPERS counts.
      {"DC_PAPERNAMES beyond the papers", ptcAddMediaSizeOptions,
       {"paper\t9\tA4\t2100\t2970\t42\t42\t42\t42", "papername\tA3"},
       Option("psk:ISOA4", "A4", 210000, 297000)},
      {"DC_PAPERNAMES fails", ptcAddMediaSizeOptions, {"paper\t9\tA4\t2100\t2970\t42\t42\t42\t42", "fail\t16"}, {}},
      {"DC_PAPERS fails", ptcAddMediaSizeOptions, {"paper\t9\tA4\t2100\t2970\t42\t42\t42\t42", "fail\t2"}, {}},
      {"DC_MEDIATYPES fails", ptcAddMediaTypeOptions, {"media\t257\tPlain", "fail\t35"}, {}},
      {"DC_BINS fails", ptcAddInputBinOptions, {"bin\t258\tTray 1", "fail\t6"}, {}},
      {"damaged capabilities", ptcAddInputBinOptions, {"bin\t258\tTray 1", "bin\tnot-a-number\tTray 2"}, {}},
  };
  for (const Case& c : cases) {
    Capabilities(c.capabilities);
    Lines outline;
    EXPECT_EQ(Run(c.builder, &outline), S_OK) << c.what;
    EXPECT_EQ(outline, c.expected) << c.what;
  }
}

// Every row of the three tables, each name listed once by the printer in the
// table's order; the expected options are written out from the tables as the
// driver documents them.
TEST_F(MediaLists, EveryTableRow) {
  struct Size {
    const char* name;
    const char* keyword;
    long width, height;
  } sizes[] = {
      {"Letter", "psk:NorthAmericaLetter", 215900, 279400},
      {"Legal", "psk:NorthAmericaLegal", 215900, 355600},
      {"Statement", "psk:NorthAmericaStatement", 139700, 215900},
      {"Executive", "psk:NorthAmericaExecutive", 184100, 266700},
      {"A4", "psk:ISOA4", 210000, 297000},
      {"A3", "psk:ISOA3", 297000, 420000},
      {"A5", "psk:ISOA5", 148000, 210000},
      {"B4 (JIS)", "psk:JISB4", 257000, 364000},
      {"B5 (JIS)", "psk:JISB5", 182000, 257000},
      {"Folio", "psk:OtherMetricFolio", 215900, 330200},
      {"11x17", "psk:NorthAmerica11x17", 279400, 431800},
      {"Envelope #10", "psk:NorthAmericaNumber10Envelope", 104700, 241300},
      {"Envelope DL", "psk:ISODLEnvelope", 110000, 220000},
      {"Envelope C5", "psk:ISOC5Envelope", 162000, 229000},
      {"Envelope C6", "psk:ISOC6Envelope", 114000, 162000},
      {"Envelope Monarch", "psk:NorthAmericaMonarchEnvelope", 98400, 190500},
      {"A6", "psk:ISOA6", 105000, 148000},
      {"12x18", "priv:_12x18", 304800, 457200},
      {"5.5x8.5", "priv:STATEMENT", 139700, 215900},
      {"8.5x13", "priv:FOLIO", 215900, 330200},
      {"8.25x13", "priv:_8_25x13", 209500, 330200},
      {"8x13", "priv:_8x13", 203200, 330200},
      {"8K", "priv:_8kai", 266900, 389900},
      {"16K", "priv:_16kai", 194900, 266900},
  };
  std::vector<std::pair<const char*, const char*>> types = {
      {"Auto Select", "psk:AutoSelect"}, {"Plain Paper", "psk:Plain"}, {"Plain", "psk:Plain"},
      {"Labels", "psk:Label"}, {"Bond", "psk:Bond"}, {"Cardstock", "psk:CardStock"},
      {"Tabstock", "psk:TabStockFull"}, {"Transparency", "psk:Transparency"}, {"Thin", "priv:Thin"},
      {"Translucent", "priv:Translucent"}, {"Thick Paper", "priv:ThickPaper"}, {"Thick", "priv:Thick"},
      {"Thick 1", "priv:Thick1"}, {"Thick 2", "priv:Thick2"}, {"Recycled", "priv:Recycled"},
      {"Special", "priv:Special"}, {"Letterhead", "priv:Letterhead"}, {"Preprinted", "priv:Preprinted"},
      {"Prepunched", "priv:Prepunched"}, {"Color", "priv:Color"}, {"Color 1", "priv:Color1"},
      {"Color 2", "priv:Color2"}, {"Usercolor1", "priv:Usercolor1"}, {"Usercolor2", "priv:Usercolor2"},
      {"Plain (Duplex Backside)", "priv:Plain_Duplex_Backside"},
      {"Thick (Duplex Backside)", "priv:Thick_Duplex_Backside"}, {"Glossy Paper", "priv:GLOSSY"},
  };
  std::vector<std::pair<const char*, const char*>> bins = {
      {"Auto Select by Printer", "psk:Autoselect"}, {"Bypass Tray", "psk:Manual"},
      {"Automatically Select", "priv:FORMSOURCE"}, {"Tray 1", "priv:Tray1"}, {"Tray 2", "priv:Tray2"},
      {"Tray 3", "priv:Tray3"}, {"Tray 4", "priv:Tray4"}, {"Tray 5", "priv:Tray5"}, {"Tray 6", "priv:Tray6"},
      {"Tray 7", "priv:Tray7"}, {"1-Sheet Bypass", "priv:Tray7"}, {"Large Capacity Tray", "priv:LARGECAPACITY"},
  };
  ASSERT_EQ(std::size(sizes), kPtcMediaSizes.size());
  ASSERT_EQ(types.size(), kPtcMediaTypes.size());
  ASSERT_EQ(bins.size(), kPtcInputBins.size());

  Lines capabilities, expectedSizes, expectedTypes, expectedBins;
  int id = 600;
  for (const Size& s : sizes) {
    capabilities.push_back("paper\t" + std::to_string(id++) + "\t" + s.name + "\t2000\t2000\t42\t42\t42\t42");
    for (const std::string& l : Option(s.keyword, s.name, s.width, s.height)) expectedSizes.push_back(l);
  }
  for (auto& [name, keyword] : types) {
    capabilities.push_back("media\t" + std::to_string(id++) + "\t" + name);
    for (const std::string& l : Option(keyword, name)) expectedTypes.push_back(l);
  }
  for (auto& [name, keyword] : bins) {
    capabilities.push_back("bin\t" + std::to_string(id++) + "\t" + name);
    for (const std::string& l : Option(keyword, name)) expectedBins.push_back(l);
  }
  Capabilities(capabilities);
  Lines outline;
  EXPECT_EQ(Run(ptcAddMediaSizeOptions, &outline), S_OK);
  EXPECT_EQ(outline, expectedSizes);
  EXPECT_EQ(Run(ptcAddMediaTypeOptions, &outline), S_OK);
  EXPECT_EQ(outline, expectedTypes);
  EXPECT_EQ(Run(ptcAddInputBinOptions, &outline), S_OK);
  EXPECT_EQ(outline, expectedBins);
}

// The fixture printer's own lists, as its description makes them: the papers
// up to the first one the table does not know, every media type and bin.
TEST_F(MediaLists, FixturePrinterLists) {
  Lines outline;
  EXPECT_EQ(Run(ptcAddMediaSizeOptions, &outline), S_OK);
  Lines top;
  for (const std::string& l : outline)
    if (l.rfind("  Option ", 0) == 0) top.push_back(l.substr(9));
  EXPECT_EQ(top, (Lines{"psk:NorthAmericaLetter", "psk:NorthAmericaLegal", "psk:NorthAmericaExecutive", "psk:ISOA3",
                        "psk:ISOA4", "psk:ISOA5", "psk:JISB4", "psk:JISB5", "psk:NorthAmerica11x17",
                        "psk:NorthAmericaNumber10Envelope"}));
  EXPECT_EQ(Run(ptcAddMediaTypeOptions, &outline), S_OK);
  EXPECT_EQ(outline, Join({Option("psk:Plain", "Plain"), Option("priv:Recycled", "Recycled"),
                           Option("priv:Thick", "Thick"), Option("psk:Transparency", "Transparency"),
                           Option("psk:Label", "Labels")}));
  EXPECT_EQ(Run(ptcAddInputBinOptions, &outline), S_OK);
  EXPECT_EQ(outline, Join({Option("priv:FORMSOURCE", "Automatically Select"), Option("psk:Manual", "Bypass Tray"),
                           Option("priv:Tray1", "Tray 1"), Option("priv:Tray2", "Tray 2"),
                           Option("priv:LARGECAPACITY", "Large Capacity Tray")}));
}

TEST_F(MediaLists, NoPrinterGivesNoOption) {
  Lines outline;
  EXPECT_EQ(Run(ptcAddMediaSizeOptions, nullptr, &outline), S_OK);
  EXPECT_TRUE(outline.empty());
  // A handle that is no open printer: the size query does not fail as expected.
  EXPECT_EQ(Run(ptcAddInputBinOptions, reinterpret_cast<HANDLE>(0x5151), &outline), S_OK);
  EXPECT_TRUE(outline.empty());
  // No context at all.
  pt_ticket::Doc doc = pt_ticket::Load(kSkeleton);
  CPtDomHelper dom;
  ASSERT_EQ(dom.Attach(doc, helper_), S_OK);
  EXPECT_EQ(ptcAddMediaTypeOptions(nullptr, dom, dom.Root()), S_OK);
}

// A failed option does not stop the walk; the result is that of the last step.
TEST_F(MediaLists, FailuresOnTheWay) {
  Capabilities({"media\t257\tPlain", "media\t258\tThin"});
  // Each option takes 2 node creations (element, name) and its display name 4
  // (element, name, Value, xsi:type).
  struct Case {
    long creations;
    HRESULT result;
    size_t lines;
  } cases[] = {
      {6 + 6, S_OK, 4},           // everything
      {6 + 2, E_OUTOFMEMORY, 3},  // the last display name fails: shows
      {6, E_OUTOFMEMORY, 2},      // the last option fails
  };
  Lines outline;
  for (const Case& c : cases) {
    EXPECT_EQ(Run(ptcAddMediaTypeOptions, printer_.Open(), &outline, kSkeleton, c.creations), c.result) << c.creations;
    EXPECT_EQ(outline.size(), c.lines) << c.creations;
  }
  // A failed option does not end the walk: in a document without the
  // private namespace the private keyword cannot be named, the public one after
  // it can.
  Capabilities({"media\t257\tThin", "media\t258\tPlain"});
  EXPECT_EQ(Run(ptcAddMediaTypeOptions, printer_.Open(), &outline, kNoPrivate), S_OK);
  EXPECT_EQ(outline, Join({{"  Option (no name)"}, Option("psk:Plain", "Plain")}));
  // No feature: every option fails, the last failure is the result.
  EXPECT_EQ(Run(ptcAddMediaTypeOptions, printer_.Open(), &outline, kSkeleton, -1, true), E_INVALIDARG);
  EXPECT_TRUE(outline.empty());
}

}  // namespace
