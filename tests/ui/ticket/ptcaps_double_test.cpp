// The capabilities completion linked with the settings double, which answers
// every item (or closes those a case names): the status rules between the
// blocks, with failures injected through the DOM stand-in's node-creation
// switch; the printer of each call; damaged documents. The documents are read
// back by libxml2 with every name resolved through its declarations.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/coredriver.h"
#include "tests/printer_folder.h"
#include "tests/ui/ticket/pt_outline.h"
#include "tests/ui/pt_settings_double.h"
#include "tests/ui/ticket/pt_ticket.h"
#include "ui/ticket/ptcaps.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kDecls =
    " xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework'"
    " xmlns:psk='http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords'"
    " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:xsd='http://www.w3.org/2001/XMLSchema'";
const std::string kSkeleton = "<psf:PrintCapabilities version='1'" + kDecls + " xmlns:ns0000='" KESH_PRIVATE_NAMESPACE
                              "'/>";

// What every block adds under the root, in order.
const Lines kEveryBlock = {
    "Feature priv:JobDerResizing", "Feature psk:PageScaling", "ParameterDef psk:PageScalingOffsetWidth",
    "ParameterDef psk:PageScalingOffsetHeight", "ParameterDef psk:PageScalingScale",
    "Feature priv:JobUseDifferentMedia", "Feature priv:JobDerPageOrder", "Feature priv:JobDerBookletLayout",
    "Feature priv:JobDerIPP", "Feature priv:JobDerRotate180", "Feature priv:PageDerBorderless",
    "ParameterDef psk:PageWatermarkTextText", "ParameterDef psk:PageWatermarkTextFontSize",
    "Feature priv:PageWatermark", "ParameterDef priv:JobDerUserIDDef", "ParameterDef priv:JobDerPasswordDef",
    "ParameterDef priv:JobDerUserNameDef", "ParameterDef priv:JobDerFileNameDef", "Feature priv:JobDerPrintJob",
    "ParameterDef priv:JobDerUserCodeDef", "Feature priv:JobDerLogJob"};

// Every block's item, so that a case can leave only some open.
const std::set<DWORD> kBlockItems = {17, 87, 48, 77, 71, 90, 94, 70, 93, 97, 50, 38, 39};

bool Has(const Lines& lines, const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

// The lines under the first top-level line `top`.
Lines Under(const Lines& outline, const std::string& top) {
  auto at = std::find(outline.begin(), outline.end(), top);
  Lines under;
  if (at != outline.end())
    for (++at; at != outline.end() && at->rfind("  ", 0) == 0; ++at) under.push_back(*at);
  return under;
}

class CapsDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    pt_double::Reset();
    ASSERT_EQ(KeshCoreDriverOpen(printer_.Name().c_str(), &driver_), S_OK) << KeshCoreDriverLastError();
    ASSERT_EQ(KeshCoreDriverGetHelper(driver_, KESH_CORE_KIND_HELPERUNI, reinterpret_cast<void**>(&helper_)), S_OK);
  }
  void TearDown() override {
    KeshDomFailNodeCreationAfter(-1);
    pt_double::Reset();
    KeshRelease(helper_);
    KeshCoreDriverClose(driver_);
    CoUninitialize();
  }

  // Only these block items are supported.
  static void Open(const std::set<DWORD>& open) {
    pt_double::Unsupported().clear();
    for (DWORD id : kBlockItems)
      if (!open.count(id)) pt_double::Unsupported().insert(id);
  }

  // One completion of a fresh skeleton; the document's outline.
  HRESULT Complete(Lines* outline, HANDLE printer = nullptr, const std::string& skeleton = kSkeleton) {
    pt_ticket::Doc doc = pt_ticket::Load(skeleton);
    EXPECT_TRUE(doc);
    HRESULT hr = ptcCompletePrintCapabilities(nullptr, doc, helper_, printer ? printer : printer_.Open());
    KeshDomFailNodeCreationAfter(-1);
    *outline = pt_outline::Outline(pt_ticket::Save(doc));
    return hr;
  }
  // The node creations of one completion with only these items open.
  long Creations(const std::set<DWORD>& open) {
    Open(open);
    Lines outline;
    long before = KeshDomNodeCreationCalls();
    EXPECT_EQ(Complete(&outline), S_OK);
    return KeshDomNodeCreationCalls() - before;
  }

  kesh_test::FixturePrinter printer_{"kesh-xps", u"Kesh Caps Double"};
  KeshCoreDriver* driver_ = nullptr;
  IPrintCoreHelperUni* helper_ = nullptr;
};

TEST_F(CapsDouble, EveryBlockInOrder) {
  Lines outline;
  ASSERT_EQ(Complete(&outline), S_OK);
  EXPECT_EQ(pt_outline::Top(outline), kEveryBlock);
  // A second completion of the same document adds everything again.
  pt_ticket::Doc doc = pt_ticket::Load(kSkeleton);
  HANDLE printer = printer_.Open();
  ASSERT_EQ(ptcCompletePrintCapabilities(nullptr, doc, helper_, printer), S_OK);
  ASSERT_EQ(ptcCompletePrintCapabilities(nullptr, doc, helper_, printer), S_OK);
  Lines twice = pt_outline::Outline(pt_ticket::Save(doc));
  Lines doubled = outline;
  doubled.insert(doubled.end(), outline.begin(), outline.end());
  EXPECT_EQ(twice, doubled);
}

TEST_F(CapsDouble, FrameBorderWithEitherItem) {
  for (DWORD item : {93u, 97u}) {
    Open({item});
    Lines outline;
    EXPECT_EQ(Complete(&outline), S_OK);
    EXPECT_EQ(pt_outline::Top(outline), Lines{"Feature priv:PageDerBorderless"}) << item;
  }
  Open({});
  Lines outline;
  EXPECT_EQ(Complete(&outline), S_OK);
  EXPECT_TRUE(outline.empty());
}

// A failure in block 3 leaves block 4 out; block 5 succeeds, so 9 to 11 run.
TEST_F(CapsDouble, FailureInBlock3ThenSuccessInBlock5) {
  const long before3 = Creations({17, 87, 48});
  Open(kBlockItems);
  // The feature, its name and its selection type's Property, name and Value are
  // made; the Value's xsi:type fails.
  KeshDomFailNodeCreations(before3 + 5, 1);
  Lines outline;
  EXPECT_EQ(Complete(&outline), S_OK);
  Lines top = pt_outline::Top(outline);
  EXPECT_TRUE(Has(top, "Feature priv:JobUseDifferentMedia"));
  // Its selection type's Value lost its type and the block ended there.
  EXPECT_EQ(Under(outline, "Feature priv:JobUseDifferentMedia"), Lines{"  Property psf:SelectionType="});
  EXPECT_FALSE(Has(top, "Feature priv:JobDerPageOrder"));
  for (const char* line : {"Feature priv:JobDerBookletLayout", "Feature priv:JobDerIPP", "Feature priv:JobDerRotate180",
                           "Feature priv:PageDerBorderless", "Feature priv:PageWatermark", "Feature priv:JobDerPrintJob",
                           "Feature priv:JobDerLogJob"})
    EXPECT_TRUE(Has(top, line)) << line;
}

// A failure in block 2 with item 77 closed: block 4 is left out, blocks 5 to 8
// run and their success lets 9 to 11 run.
TEST_F(CapsDouble, FailureInBlock2WithoutBlock3) {
  const long before2 = Creations({17, 87});
  std::set<DWORD> open = kBlockItems;
  open.erase(77);
  Open(open);
  KeshDomFailNodeCreations(before2, 1);  // the psk:PageScaling element
  Lines outline;
  EXPECT_EQ(Complete(&outline), S_OK);
  // Everything but blocks 2 to 4.
  Lines want = kEveryBlock;
  std::erase_if(want, [](const std::string& line) {
    return line.find("PageScaling") != std::string::npos || line == "Feature priv:JobUseDifferentMedia" ||
           line == "Feature priv:JobDerPageOrder";
  });
  EXPECT_EQ(pt_outline::Top(outline), want);
}

// The selection type and display name of psk:PageScaling do not count.
TEST_F(CapsDouble, LooseNamingDoesNotCount) {
  const long before2 = Creations({17, 87});
  Open({17, 87, 48});
  KeshDomFailNodeCreations(before2 + 2, 1);  // the selection type's Property
  Lines outline;
  EXPECT_EQ(Complete(&outline), S_OK);
  Lines top = pt_outline::Top(outline);
  EXPECT_EQ(top, (Lines{"Feature priv:JobDerResizing", "Feature psk:PageScaling",
                        "ParameterDef psk:PageScalingOffsetWidth", "ParameterDef psk:PageScalingOffsetHeight",
                        "ParameterDef psk:PageScalingScale"}));
  // No display name without the selection type; the options follow.
  Lines scaling = Under(outline, "Feature psk:PageScaling");
  ASSERT_FALSE(scaling.empty());
  EXPECT_EQ(scaling.front(), "  Option psk:None");
  EXPECT_TRUE(Has(scaling, "  Option psk:CustomSquare"));
  EXPECT_FALSE(Has(scaling, "  Property psk:DisplayName=Resizing"));
}

TEST_F(CapsDouble, JobLogNeedsTheJobType) {
  Open({39});
  Lines outline;
  EXPECT_EQ(Complete(&outline), S_OK);
  EXPECT_TRUE(outline.empty());
  Open({38});
  EXPECT_EQ(Complete(&outline), S_OK);
  EXPECT_FALSE(Has(pt_outline::Top(outline), "Feature priv:JobDerLogJob"));
  EXPECT_TRUE(Has(pt_outline::Top(outline), "Feature priv:JobDerPrintJob"));
}

// Without the watermark's parameters the whole call ends with E_FAIL.
TEST_F(CapsDouble, FailingWatermarkParameterEndsTheCall) {
  std::set<DWORD> open = kBlockItems;
  open.erase(50);
  open.erase(38);
  const long before9 = Creations(open);
  // P4's element; P5's element after P4's 22 nodes (element and name, then five
  // properties of element, name, Value and xsi:type).
  for (long failAt : {before9, before9 + 22}) {
    Open(kBlockItems);
    KeshDomFailNodeCreations(failAt, -1);
    Lines outline;
    EXPECT_EQ(Complete(&outline), E_FAIL) << failAt;
    Lines top = pt_outline::Top(outline);
    EXPECT_TRUE(Has(top, "Feature priv:PageDerBorderless"));
    EXPECT_EQ(Has(top, "ParameterDef psk:PageWatermarkTextText"), failAt != before9) << failAt;
    EXPECT_EQ(Under(outline, "ParameterDef psk:PageWatermarkTextText").size(), failAt != before9 ? 5u : 0u);
    EXPECT_FALSE(Has(top, "ParameterDef psk:PageWatermarkTextFontSize"));
    for (const char* line : {"Feature priv:PageWatermark", "Feature priv:JobDerPrintJob", "Feature priv:JobDerLogJob",
                             "ParameterDef priv:JobDerUserIDDef"})
      EXPECT_FALSE(Has(top, line)) << failAt << " " << line;
  }
}

// Each call completes with the printer it is given: two printers with
// different papers, bins and media types, in either order.
TEST_F(CapsDouble, EachPrinterItsOwnLists) {
  kesh_test::FixturePrinter a{"kesh-xps", u"Kesh Caps A"};
  kesh_test::FixturePrinter b{"kesh-xps", u"Kesh Caps B"};
  std::ofstream(a.Folder() + "/capabilities.txt", std::ios::trunc)
      << "paper\t9\tA4\t2100\t2970\t42\t42\t42\t42\nmedia\t257\tPlain\nbin\t258\tTray 1\n";
  std::ofstream(b.Folder() + "/capabilities.txt", std::ios::trunc)
      << "paper\t1\tLetter\t2159\t2794\t42\t42\t42\t42\nmedia\t258\tThick\nbin\t259\tTray 2\n";
  HANDLE ha = a.Open(), hb = b.Open();
  Open({17, 87, 77});
  for (int round = 0; round < 2; ++round) {
    for (HANDLE h : round ? std::vector<HANDLE>{hb, ha} : std::vector<HANDLE>{ha, hb}) {
      Lines outline;
      EXPECT_EQ(Complete(&outline, h), S_OK);
      const bool isA = h == ha;
      EXPECT_EQ(Has(outline, "      Option psk:ISOA4"), isA);
      EXPECT_EQ(Has(outline, "      Option psk:NorthAmericaLetter"), !isA);
      EXPECT_EQ(Has(outline, "      Option psk:Plain"), isA);
      EXPECT_EQ(Has(outline, "      Option priv:Thick"), !isA);
      EXPECT_EQ(Has(outline, "      Option priv:Tray1"), isA);
      EXPECT_EQ(Has(outline, "      Option priv:Tray2"), !isA);
    }
  }
}

// A printer without papers, bins or media types: the features stay empty and
// the call succeeds.
TEST_F(CapsDouble, EmptyLists) {
  std::ofstream(printer_.Folder() + "/capabilities.txt", std::ios::trunc) << "# nothing\n";
  Open({17, 87, 77});
  Lines outline;
  EXPECT_EQ(Complete(&outline), S_OK);
  EXPECT_TRUE(Has(outline, "    Feature priv:JobDerPDOPageSize"));
  EXPECT_TRUE(Has(outline, "    Feature priv:PageUseDifferentLastPageMediaMediaType"));
  for (const std::string& line : outline) EXPECT_EQ(line.find("MediaSizeWidth"), std::string::npos);
}

// The print-document-on feature cannot be named in a document without the
// private namespace: its sub-features go to the root (and cannot be named
// either), and the block ends there.
TEST_F(CapsDouble, PrintDocumentOnFallsBackToTheRoot) {
  Open({17, 87});
  const std::string noPrivate = "<psf:PrintCapabilities version='1'" + kDecls + "/>";
  Lines outline;
  EXPECT_EQ(Complete(&outline, nullptr, noPrivate), E_FAIL);
  EXPECT_EQ(outline, (Lines{"Feature (no name)"}));
}

TEST_F(CapsDouble, Refusals) {
  HANDLE printer = printer_.Open();
  EXPECT_EQ(ptcCompletePrintCapabilities(nullptr, nullptr, helper_, printer), E_INVALIDARG);
  struct Case {
    const char* what;
    HANDLE printer;
    bool helper;
  } cases[] = {{"no printer", nullptr, true}, {"no helper", printer, false}};
  for (const Case& c : cases) {
    pt_ticket::Doc doc = pt_ticket::Load(kSkeleton);
    EXPECT_EQ(ptcCompletePrintCapabilities(nullptr, doc, c.helper ? helper_ : nullptr, c.printer), E_FAIL) << c.what;
    EXPECT_TRUE(pt_outline::Outline(pt_ticket::Save(doc)).empty()) << c.what;
  }
}

// Damaged documents: a clear failure or the documented result, never a crash.
TEST_F(CapsDouble, DamagedDocuments) {
  // No root element at all.
  pt_ticket::Doc empty;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                             reinterpret_cast<void**>(&empty.p)),
            S_OK);
  EXPECT_EQ(ptcCompletePrintCapabilities(nullptr, empty, helper_, printer_.Open()), E_FAIL);
  struct Case {
    const char* what;
    std::string text;
    HRESULT result;
    size_t topLevel;  // what hangs off the root afterwards
  } cases[] = {
      // Another root element: the additions go under it all the same.
      {"root outside the framework", "<x:Other xmlns:x='urn:other'" + kDecls + " xmlns:ns0000='" KESH_PRIVATE_NAMESPACE
                                         "'/>",
       S_OK, 21},
      // Neither the framework nor the keywords declared: nothing can be made.
      {"no framework prefix", "<PrintCapabilities xmlns:ns0000='" KESH_PRIVATE_NAMESPACE "'/>", E_FAIL, 0},
      // Only the framework declared: each block's feature is made but cannot
      // take psk:PickOne, which ends the block; the blocks that need success
      // do not run.
      {"no keywords prefix",
       "<psf:PrintCapabilities xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework'"
       " xmlns:ns0000='" KESH_PRIVATE_NAMESPACE "'/>",
       E_FAIL, 6},
      // An undeclared prefix loads (the prefix is kept, no namespace), but the
      // framework cannot be written: nothing is added.
      {"undeclared prefix", "<psf:PrintCapabilities version='1'/>", E_FAIL, 0},
  };
  for (const Case& c : cases) {
    pt_ticket::Doc doc = pt_ticket::Load(c.text);
    ASSERT_TRUE(doc) << c.what;
    EXPECT_EQ(ptcCompletePrintCapabilities(nullptr, doc, helper_, printer_.Open()), c.result) << c.what;
    EXPECT_EQ(pt_outline::Top(pt_outline::Outline(pt_ticket::Save(doc))).size(), c.topLevel) << c.what;
  }
}

}  // namespace
