// The capabilities completion through keshpanel.dll's provider slot 9, over the
// shipped settings layer: which printer a provider object completes with, and
// the refusals. (The appended lists themselves are checked by
// pt_caps_check.py through the conversion tool.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/coredriver.h"
#include "tests/printer_folder.h"
#include "tests/ui/panel_host.h"
#include "tests/ui/ticket/pt_outline.h"
#include "tests/ui/ticket/pt_ticket.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kSkeleton =
    "<psf:PrintCapabilities version='1'"
    " xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework'"
    " xmlns:psk='http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords'"
    " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:xsd='http://www.w3.org/2001/XMLSchema'"
    " xmlns:ns0000='" KESH_PRIVATE_NAMESPACE "'/>";

// A fixture printer whose model-dependency XML lists one job type.
struct ModelPrinter {
  ModelPrinter(const std::u16string& name, const std::string& depflag) : printer("kesh-xps", name) {
    printer.File("derdep_caps.xml", kesh_test::DependencyXml({{{"Kesh Colour 5200 XPS"}, {depflag}, {}}}))
        .DependentFiles({"keshstr.dll", "derdep_caps.xml"});
    handle = printer.Open();
  }
  kesh_test::FixturePrinter printer;
  HANDLE handle = nullptr;
};

class CapsSlot : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    ASSERT_EQ(KeshCoreDriverOpen(u"kesh-xps", &driver_), S_OK) << KeshCoreDriverLastError();
    ASSERT_EQ(KeshCoreDriverGetHelper(driver_, KESH_CORE_KIND_HELPERUNI, helper_.out()), S_OK);
  }
  void TearDown() override {
    helper_.reset();
    KeshCoreDriverClose(driver_);
    CoUninitialize();
  }

  ComPtr<IPrintOemPrintTicketProvider> Provider(bool publish = true) {
    ComPtr<IPrintOemPrintTicketProvider> provider = host_.NewProvider();
    EXPECT_TRUE(provider);
    if (publish) {
      EXPECT_EQ(provider->PublishPrintTicketHelper(helper_.get()), S_OK);
    }
    return provider;
  }
  static void Bind(IPrintOemPrintTicketProvider* provider, HANDLE printer) {
    OEMPTOPTS options{};
    INT count = 0;
    BSTR* names = nullptr;
    ASSERT_EQ(provider->BindPrinter(printer, 1, &options, &count, &names), S_OK);
    for (INT i = 0; i < count; ++i) SysFreeString(names[i]);
    CoTaskMemFree(names);
  }
  // Slot 9 on a fresh skeleton: the result and the job-type options.
  static HRESULT JobTypes(IPrintOemPrintTicketProvider* provider, Lines* options) {
    pt_ticket::Doc doc = pt_ticket::Load(kSkeleton);
    HRESULT hr = provider->CompletePrintCapabilities(nullptr, doc);
    options->clear();
    bool inJob = false;
    for (const std::string& line : pt_outline::Outline(pt_ticket::Save(doc))) {
      if (line[0] != ' ') {
        inJob = line == "Feature priv:JobDerPrintJob";
      } else if (inJob && line.rfind("  Option ", 0) == 0) {
        options->push_back(line.substr(9));
      }
    }
    return hr;
  }

  kesh_test::FixturePrinter base_{"kesh-xps"};
  PanelHost host_;
  KeshCoreDriver* driver_ = nullptr;
  ComPtr<IPrintCoreHelperUni> helper_;
};

// Two provider objects in one process, bound to two printers whose models
// offer different job types: each completes with its own printer, whichever
// was bound last.
TEST_F(CapsSlot, EachObjectItsOwnPrinter) {
  ModelPrinter sample(u"Kesh Caps Sample", "SupportSamplePrint");
  ModelPrinter hold(u"Kesh Caps Hold", "SupportHoldPrint");
  const Lines withSample = {"priv:DerPrintNormal", "priv:DerPrintSample"};
  const Lines withHold = {"priv:DerPrintNormal", "priv:DerPrintHold"};
  for (bool sampleLast : {false, true}) {
    ComPtr<IPrintOemPrintTicketProvider> first = Provider(), second = Provider();
    if (sampleLast) {
      Bind(second.get(), hold.handle);
      Bind(first.get(), sample.handle);
    } else {
      Bind(first.get(), sample.handle);
      Bind(second.get(), hold.handle);
    }
    Lines options;
    EXPECT_EQ(JobTypes(first.get(), &options), S_OK);
    EXPECT_EQ(options, withSample) << sampleLast;
    EXPECT_EQ(JobTypes(second.get(), &options), S_OK);
    EXPECT_EQ(options, withHold) << sampleLast;
  }
}

TEST_F(CapsSlot, Refusals) {
  ModelPrinter sample(u"Kesh Caps Refusals", "SupportSamplePrint");
  // Never bound, though another object of the process was.
  ComPtr<IPrintOemPrintTicketProvider> bound = Provider();
  Bind(bound.get(), sample.handle);
  ComPtr<IPrintOemPrintTicketProvider> unbound = Provider();
  pt_ticket::Doc doc = pt_ticket::Load(kSkeleton);
  EXPECT_EQ(unbound->CompletePrintCapabilities(nullptr, doc), E_FAIL);
  EXPECT_TRUE(pt_outline::Outline(pt_ticket::Save(doc)).empty());
  // Bound, but no helper published.
  ComPtr<IPrintOemPrintTicketProvider> helperless = Provider(false);
  Bind(helperless.get(), sample.handle);
  EXPECT_EQ(helperless->CompletePrintCapabilities(nullptr, doc), E_FAIL);
  EXPECT_TRUE(pt_outline::Outline(pt_ticket::Save(doc)).empty());
  // No document.
  EXPECT_EQ(bound->CompletePrintCapabilities(nullptr, nullptr), E_INVALIDARG);
  // The bound one completes.
  EXPECT_EQ(bound->CompletePrintCapabilities(nullptr, doc), S_OK);
  EXPECT_FALSE(pt_outline::Outline(pt_ticket::Save(doc)).empty());
}

}  // namespace
