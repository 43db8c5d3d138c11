// keshpanel's exports and COM objects, through the test host on the loaded
// library.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "core/xps/markup/xps_namespaces.h"
#include "platform/keystate.h"
#include "platform/memory.h"
#include "platform/oleauto.h"
#include "platform/spooler.h"
#include "tests/driver/diag_capture.h"
#include "tests/needs.h"
#include "tests/printer_folder.h"
#include "tests/ui/panel_host.h"

namespace {

// The trace buffer is set up after the host and before the refused call, so the text it is
// searched for comes from that call and not from later ones. Return code and trace line are
// checked apart, because either could change without the other.
TEST(PanelCom, UnknownClassIsRefusedWithItsTrace) {
  PanelHost host;
  DiagCapture diag;
  void* object = reinterpret_cast<void*>(1);
  constexpr CLSID other = KeshGuid("00000000-1111-2222-3333-444444444444");
  EXPECT_EQ(host.GetClassObject(other, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_TRUE(diag.Contains("DllGetClassObject:\t - CLASS_E_CLASSNOTAVAILABLE.")) << diag.Text();
}

// What the factory builds follows from the interface asked for in CreateInstance and not from the
// class ID that led to the factory. The loop therefore runs the same steps for both IDs: IUnknown
// must lead to the UI object and the provider interface to the provider, and neither object
// answers for the other's interface.
TEST(PanelCom, EitherClassGivesTheFactoryOfBothObjects) {
  PanelHost host;
  for (const CLSID& clsid : {kClsidOemUi, kClsidOemPtProvider}) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(host.GetClassObject(clsid, IID_IClassFactory, factory.out()), S_OK);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, unknown.out()), S_OK);
    // IUnknown yields the UI object: it answers IPrintOemUI2.
    ComPtr<IPrintOemUI2> ui;
    EXPECT_EQ(unknown->QueryInterface(IID_IPrintOemUI2, ui.out()), S_OK);
    ComPtr<IPrintOemPrintTicketProvider> viaUi;
    EXPECT_EQ(unknown->QueryInterface(IID_IPrintOemPrintTicketProvider, viaUi.out()), E_NOINTERFACE);
    EXPECT_EQ(viaUi.get(), nullptr);

    // The provider: the UI object made on the way is gone again.
    ui.reset();
    // Both pointers refer to the same UI object, so both have to be released before the unload
    // check. One reference left over would keep the object alive and turn the expected S_OK into
    // S_FALSE.
    unknown.reset();
    EXPECT_EQ(host.CanUnloadNow(), S_OK);
    ComPtr<IPrintOemPrintTicketProvider> pt;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemPrintTicketProvider, pt.out()), S_OK);
    ComPtr<IPrintOemUI2> ptAsUi;
    EXPECT_EQ(pt->QueryInterface(IID_IPrintOemUI2, ptAsUi.out()), E_NOINTERFACE);
    // The provider is still held by pt here. It is released at the end of the loop body, which is
    // why the check after the loop can expect S_OK again.
    EXPECT_EQ(host.CanUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(host.CanUnloadNow(), S_OK);
}

// The table covers three outcomes. A known mode with 4 bytes fills the value and reports 4, an
// unknown mode such as 4 or 6 fails and reports 0, and a known mode with too small a buffer, {1,
// 3}, fails but still reports the 4 bytes it needs.
TEST(PanelCom, GetInfoAnswers) {
  PanelHost host;
  ComPtr<IPrintOemUI2> ui = host.NewUi();
  ASSERT_TRUE(ui);
  struct Case {
    DWORD mode, size;
    HRESULT result;
    DWORD needed, value;
  } cases[] = {
      {1, 4, S_OK, 4, 0x44585053}, {2, 4, S_OK, 4, 0x10000}, {3, 4, S_OK, 4, 0x10000}, {5, 4, S_OK, 4, 1},
      {4, 4, E_FAIL, 0, 0xCDCDCDCD}, {6, 4, E_FAIL, 0, 0xCDCDCDCD}, {1, 3, E_FAIL, 4, 0xCDCDCDCD},
  };
  for (const Case& c : cases) {
    // Both start values differ from any expected answer of a successful call, so a field left
    // alone can be told from one written. On failure the value must still read 0xCDCDCDCD, while
    // needed must have changed from 77.
    DWORD value = 0xCDCDCDCD, needed = 77;
    EXPECT_EQ(ui->GetInfo(c.mode, &value, c.size, &needed), c.result) << c.mode;
    EXPECT_EQ(needed, c.needed) << c.mode;
    EXPECT_EQ(value, c.value) << c.mode;
  }
}

TEST(PanelCom, OnlyTheExportsAreDynamicSymbols) {
  KESH_NEED_TOOL(kesh_test::OnPath("nm"), "nm");
  // The -D switch lists the dynamic symbol table, and --defined-only drops the symbols the library
  // merely imports, so what remains is what it exports to others.
  FILE* pipe = popen("nm -D --defined-only " KESHPANEL_PATH, "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t space = text.rfind(' ');
    // The symbol name is the last column: a line such as "0000000000001139 T DllMain" yields
    // "DllMain". A line without a space is taken whole.
    std::string name = space == std::string::npos ? text : text.substr(space + 1);
    // AddressSanitizer's one-definition markers of exported data (sanitized builds).
    if (name.rfind("__odr_asan", 0) != 0) names.insert(name);
  }
  // A non-zero status means that nm itself failed. Without this check, such a failure would only
  // show as an odd difference between the two sets.
  EXPECT_EQ(pclose(pipe), 0);
  std::set<std::string> expected{"DllMain", "DllGetClassObject", "DllCanUnloadNow", "kesh_resource_directory"};
  // Equality of the sets fails in both directions, on a missing export and on an extra one. A new
  // export has to be added to the expected set as well.
  EXPECT_EQ(names, expected);
}

// Two things hold the library loaded, live objects and server locks, and each is raised and
// dropped on its own here so that CanUnloadNow can be checked on both sides of the change.
TEST(PanelCom, UnloadWaitsForObjectsAndLocks) {
  PanelHost host;
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(host.GetClassObject(kClsidOemUi, IID_IClassFactory, factory.out()), S_OK);
  EXPECT_EQ(host.CanUnloadNow(), S_OK) << "a factory alone does not hold the library";
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(host.CanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(host.CanUnloadNow(), S_OK);
  {
    // The inner block exists to release the UI object at its closing brace, before the next unload
    // check.
    ComPtr<IPrintOemUI2> ui = host.NewUi();
    EXPECT_EQ(host.CanUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(host.CanUnloadNow(), S_OK);

  ComPtr<IPrintOemUI2> outer = host.NewUi();
  ComPtr<IUnknown> object;
  // A non-null outer object asks for aggregation, which the factory refuses even though the
  // requested interface is IUnknown, the one COM allows for it.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, object.out()), CLASS_E_NOAGGREGATION);
  ComPtr<IUnknown> none;
  EXPECT_EQ(factory->QueryInterface(IID_IPrintOemUI, none.out()), E_NOINTERFACE);
  EXPECT_EQ(none.get(), nullptr);
}

TEST(PanelCom, QueryInterfaceOfTheUiObject) {
  PanelHost host;
  ComPtr<IPrintOemUI2> ui = host.NewUi();
  ASSERT_TRUE(ui);
  // A null result pointer is answered with E_FAIL, not with the E_POINTER that COM convention
  // would suggest. The provider below has to give the same answer.
  EXPECT_EQ(ui->QueryInterface(IID_IUnknown, nullptr), E_FAIL);
  ComPtr<IPrintOemUI> v1;
  EXPECT_EQ(ui->QueryInterface(IID_IPrintOemUI, v1.out()), S_OK);
  ComPtr<IClassFactory> none;
  EXPECT_EQ(ui->QueryInterface(IID_IClassFactory, none.out()), E_NOINTERFACE);
  EXPECT_EQ(none.get(), nullptr);
  ComPtr<IPrintOemPrintTicketProvider> pt = host.NewProvider();
  ASSERT_TRUE(pt);
  EXPECT_EQ(pt->QueryInterface(IID_IUnknown, nullptr), E_FAIL);
}

// The printer data a test reads back.
DWORD PrinterDword(HANDLE printer, const char16_t* name, bool* found = nullptr) {
  DWORD type = 0, value = 0, needed = 0;
  // GetPrinterDataW takes the value name as a mutable string, so the constant is copied first.
  std::u16string n = name;
  DWORD error = GetPrinterDataW(printer, n.data(), &type, reinterpret_cast<LPBYTE>(&value), 4, &needed);
  if (found) *found = error == 0;
  // The fallback 0xFFFFFFFF is also a value a printer could hold, so a caller that must tell a
  // missing entry from a stored one passes found.
  return error == 0 ? value : 0xFFFFFFFF;
}

// Shared ground for the slot tests: one panel host and one printer at a time. A test calls
// MakePrinter before Name, since printer_ is empty until then. Members are destroyed in reverse
// order, so the printer goes before the host.
class PanelSlots : public ::testing::Test {
 protected:
  // A printer whose "DocUiHideFlags" is `documentValue` (0: missing).
  void MakePrinter(DWORD documentValue) {
    // The new printer would be constructed before the assignment destroys the old one, so without
    // this reset two printers would exist under the same name for a moment.
    printer_.reset();  // its name is the next one's
    printer_ = std::make_unique<kesh_test::FixturePrinter>("kesh-xps", u"Kesh Panel Slots");
    if (documentValue) printer_->Dword("DocUiHideFlags", documentValue);
  }
  // The reference points into the current printer and ends with the next MakePrinter call; tests
  // that need a mutable or longer-lived name copy it.
  const std::u16string& Name() { return printer_->Name(); }

  PanelHost host_;
  std::unique_ptr<kesh_test::FixturePrinter> printer_;
};

// Each case starts with a fresh UI object, publishes its kinds in order and keeps the last result.
// Once the helper is held, publishing the driver UI does not displace it, so {helper, driver UI}
// still hides the pages. An object with neither interface fails on its own, {0}, but gives S_OK
// once something is already held.
TEST_F(PanelSlots, PublishDriverInterfaceKeepsTheCoreHelper) {
  MakePrinter(1);
  // The helper kind shows in HideStandardUI (kind 8 hides the standard pages,
  // kind 3 does not) once the document value is cached.
  struct Case {
    std::vector<DWORD> kinds;  // published in this order (0: an object with neither)
    HRESULT last;
    HRESULT hide;
  } cases[] = {
      {{KESH_CORE_KIND_OEMDRIVERUI, KESH_CORE_KIND_HELPERUNI}, S_OK, S_OK},
      {{KESH_CORE_KIND_HELPERUNI, KESH_CORE_KIND_OEMDRIVERUI}, S_OK, S_OK},
      {{KESH_CORE_KIND_OEMDRIVERUI}, S_OK, E_NOTIMPL},
      {{KESH_CORE_KIND_OEMDRIVERUI, 0}, S_OK, E_NOTIMPL},
      {{KESH_CORE_KIND_HELPERUNI, 0}, S_OK, S_OK},
      {{0}, E_FAIL, E_NOTIMPL},
  };
  for (const Case& c : cases) {
    ComPtr<IPrintOemUI2> ui = host_.NewUi();
    ASSERT_TRUE(ui);
    // This start value matches no expected result, so a case that published nothing would fail.
    HRESULT hr = E_UNEXPECTED;
    for (DWORD kind : c.kinds) {
      if (kind) {
        hr = host_.Publish(ui.get(), Name(), kind);
      } else {
        // Another UI object serves as the one with neither interface: it is a valid COM object
        // that offers no helper.
        ComPtr<IPrintOemUI2> neither = host_.NewUi();
        hr = ui->PublishDriverInterface(neither.get());
      }
    }
    EXPECT_EQ(hr, c.last) << c.kinds.size() << " " << c.kinds[0];
    std::vector<BYTE> dm = host_.Devmode(ui.get(), Name());  // caches DocUiHideFlags
    EXPECT_EQ(ui->HideStandardUI(OEMCUIP_DOCPROP), c.hide) << c.kinds.size() << " " << c.kinds[0];
  }
  ComPtr<IPrintOemUI2> ui = host_.NewUi();
  EXPECT_EQ(ui->PublishDriverInterface(nullptr), E_FAIL);
}

// The loops run 3 x 2 x 3 x 2 x 2 = 72 combinations, and just one of them may hide the pages:
// document value 1, version 2, the helper kind, Shift up and the document sheet. Changing any
// single factor has to bring back E_NOTIMPL.
TEST_F(PanelSlots, HideStandardUiTruthTable) {
  for (DWORD documentValue : {0u, 1u, 2u}) {
    MakePrinter(documentValue);
    for (DWORD version : {1u, 2u})
      for (DWORD kind : {0u, KESH_CORE_KIND_OEMDRIVERUI, KESH_CORE_KIND_HELPERUNI})
        for (bool shift : {false, true})
          for (DWORD mode : {OEMCUIP_DOCPROP, OEMCUIP_PRNPROP}) {
            ComPtr<IPrintOemUI> ui;
            {
              ComPtr<IPrintOemUI2> ui2 = host_.NewUi();  // requested version 2
              ASSERT_TRUE(ui2);
              // The interface asked for here decides the version the object answers as, so asking
              // for IPrintOemUI makes an object created as version 2 count as version 1. The block
              // then drops ui2 and leaves ui as the reference under test.
              ASSERT_EQ(ui2->QueryInterface(version == 1 ? IID_IPrintOemUI : IID_IPrintOemUI2, ui.out()), S_OK);
            }
            if (kind) {
              ASSERT_EQ(host_.Publish(ui.get(), Name(), kind), S_OK);
            }
            // Reading the DEVMODE makes the object cache the document value. Without this step
            // even the hiding combination would answer E_NOTIMPL.
            std::vector<BYTE> dm = host_.Devmode(ui.get(), Name());
            // HideStandardUI is a slot of IPrintOemUI2; the object is one.
            auto* asUi2 = static_cast<IPrintOemUI2*>(static_cast<IPrintOemUI*>(ui.get()));
            KeshSetKeyState(VK_SHIFT, shift);
            HRESULT hr = asUi2->HideStandardUI(mode);
            // The key state lives outside the object, so it is put back at once; otherwise Shift
            // would stay down for the combinations and tests that follow.
            KeshSetKeyState(VK_SHIFT, false);
            bool hides = mode == OEMCUIP_DOCPROP && documentValue == 1 && version == 2 &&
                         kind == KESH_CORE_KIND_HELPERUNI && !shift;
            EXPECT_EQ(hr, hides ? S_OK : E_NOTIMPL)
                << "document " << documentValue << " version " << version << " kind " << kind << " shift " << shift
                << " mode " << mode;
          }
  }
}

TEST_F(PanelSlots, FreshObjectKeepsTheStandardUi) {
  MakePrinter(1);
  ComPtr<IPrintOemUI2> ui = host_.NewUi();
  ASSERT_EQ(host_.Publish(ui.get(), Name()), S_OK);
  EXPECT_EQ(ui->HideStandardUI(OEMCUIP_DOCPROP), E_NOTIMPL) << "document value not read yet";
  EXPECT_EQ(ui->HideStandardUI(OEMCUIP_PRNPROP), E_NOTIMPL);
}

TEST_F(PanelSlots, SheetsWriteUiHideCapability) {
  MakePrinter(0);
  HANDLE printer = host_.Printer(Name());
  for (DWORD kind : {0u, KESH_CORE_KIND_OEMDRIVERUI, KESH_CORE_KIND_HELPERUNI})
    for (bool document : {true, false}) {
      ComPtr<IPrintOemUI2> ui = host_.NewUi();
      if (kind) {
        ASSERT_EQ(host_.Publish(ui.get(), Name(), kind), S_OK);
      }
      // The parameter block keeps a raw pointer to this name, so the copy has to live until the
      // sheet call has returned.
      std::u16string name = Name();
      OEMUIPSPARAM param{};
      param.cbSize = sizeof param;
      param.hPrinter = printer;
      param.pPrinterName = name.c_str();
      PROPSHEETUI_INFO info{};
      info.cbSize = sizeof info;
      info.Version = 0x100;
      info.Reason = 1;  // PROPSHEETUI_REASON_GET_INFO_HEADER
      // The sheet receives its own parameters through lParamInit, as the address of param.
      info.lParamInit = reinterpret_cast<intptr_t>(&param);
      if (document) {
        ui->DocumentPropertySheets(&info, 0);
      } else {
        ui->DevicePropertySheets(&info, 0);
      }
      bool found = false;
      // Both sheets store 1 with the helper and 0 otherwise. The 0 must really be written: a
      // missing entry would read as 0xFFFFFFFF.
      EXPECT_EQ(PrinterDword(printer, u"UiHideCapability", &found), kind == KESH_CORE_KIND_HELPERUNI ? 1u : 0u)
          << kind << " " << document;
      EXPECT_TRUE(found);
    }
}

TEST_F(PanelSlots, PrintTicketProviderAnswers) {
  MakePrinter(0);
  HANDLE printer = host_.Printer(Name());
  ComPtr<IPrintOemPrintTicketProvider> pt = host_.NewProvider();
  ASSERT_TRUE(pt);
  const std::u16string uri = u"" KESH_PRIVATE_NAMESPACE;

  // Versions.
  INT* versions = nullptr;
  INT count = 0;
  EXPECT_EQ(pt->GetSupportedVersions(printer, &versions, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(versions[0], 1);
  // The provider allocates the version array and the caller frees it with CoTaskMemFree.
  CoTaskMemFree(versions);
  EXPECT_EQ(pt->GetSupportedVersions(nullptr, &versions, &count), E_INVALIDARG);
  EXPECT_EQ(pt->GetSupportedVersions(printer, nullptr, &count), E_INVALIDARG);
  EXPECT_EQ(pt->GetSupportedVersions(printer, &versions, nullptr), E_INVALIDARG);

  // Binding.
  OEMPTOPTS options = 77;
  BSTR* names = reinterpret_cast<BSTR*>(1);
  count = 5;
  // Version 2 is refused, and the outputs must be reset even so: names starts as a bogus non-null
  // pointer and count as 5, so leaving them untouched would show.
  EXPECT_EQ(pt->BindPrinter(printer, 2, &options, &count, &names), OLE_E_ADVF);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pt->BindPrinter(printer, 1, &options, &count, &names), S_OK);
  EXPECT_EQ(options, OEMPT_DEFAULT);
  ASSERT_EQ(count, 1);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(std::u16string(names[0], SysStringLen(names[0])), uri);
  // The string is freed before the array that holds the pointer to it.
  SysFreeString(names[0]);
  CoTaskMemFree(names);
  EXPECT_EQ(pt->BindPrinter(nullptr, 1, &options, &count, &names), E_INVALIDARG);
  EXPECT_EQ(pt->BindPrinter(printer, 1, nullptr, &count, &names), E_INVALIDARG);
  EXPECT_EQ(pt->BindPrinter(printer, 1, &options, nullptr, &names), E_INVALIDARG);
  EXPECT_EQ(pt->BindPrinter(printer, 1, &options, &count, nullptr), E_INVALIDARG);

  BSTR name = nullptr;
  EXPECT_EQ(pt->QueryDeviceDefaultNamespace(&name), S_OK);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name, SysStringLen(name)), uri);
  SysFreeString(name);
  EXPECT_EQ(pt->QueryDeviceDefaultNamespace(nullptr), E_INVALIDARG);

  // Tickets: no look at the ticket.
  auto* ticket = reinterpret_cast<IXMLDOMDocument2*>(0x10);
  // The address 0x10 is no real object, so a provider that called through it would most likely
  // crash here.
  EXPECT_EQ(pt->ValidatePrintTicket(ticket), 0x40001);
  EXPECT_EQ(pt->ValidatePrintTicket(nullptr), E_INVALIDARG);
  EXPECT_EQ(pt->ExpandIntentOptions(ticket), S_OK);

  // The helper: only IPrintCoreHelperUni is kept.
  EXPECT_EQ(pt->PublishPrintTicketHelper(nullptr), E_INVALIDARG);
  KeshCoreDriver* driver = host_.Driver(Name());
  ComPtr<IUnknown> driverUi, helper;
  ASSERT_EQ(KeshCoreDriverGetHelper(driver, KESH_CORE_KIND_OEMDRIVERUI, driverUi.out()), S_OK);
  ASSERT_EQ(KeshCoreDriverGetHelper(driver, KESH_CORE_KIND_HELPERUNI, helper.out()), S_OK);
  // The order matters: the driver UI object is refused while no helper is held, and the same
  // object is accepted two lines later because the helper published in between is kept.
  EXPECT_EQ(pt->PublishPrintTicketHelper(driverUi.get()), E_FAIL);
  EXPECT_EQ(pt->PublishPrintTicketHelper(helper.get()), S_OK);
  EXPECT_EQ(pt->PublishPrintTicketHelper(driverUi.get()), S_OK) << "a kept helper stays";
}

TEST_F(PanelSlots, QueryJobAttributesNeedsThePrivatePart) {
  MakePrinter(0);
  ComPtr<IPrintOemUI2> ui = host_.NewUi();
  BYTE attributes[64] = {};
  EXPECT_EQ(ui->QueryJobAttributes(nullptr, nullptr, 4, attributes), E_FAIL);
  std::vector<BYTE> dm = host_.Devmode(ui.get(), Name());
  ASSERT_FALSE(dm.empty());
  auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
  // The driver extra bytes are the core part followed by the 3072 bytes of the private part.
  EXPECT_EQ(d->dmDriverExtra, KeshCoreDriverCorePartSize(host_.Driver(Name())) + 3072u);
  // One byte less leaves no room for a whole private part, so the call must fail although the data
  // itself is unchanged.
  d->dmDriverExtra -= 1;
  EXPECT_EQ(ui->QueryJobAttributes(nullptr, d, 4, attributes), E_FAIL);
}

TEST_F(PanelSlots, UnusedSlotsAreNotImplemented) {
  MakePrinter(0);
  ComPtr<IPrintOemUI2> ui = host_.NewUi();
  DWORD result = 0;
  EXPECT_EQ(ui->DevQueryPrintEx(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(ui->DeviceCapabilities(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, &result), E_NOTIMPL);
  EXPECT_EQ(ui->UpgradePrinter(1, nullptr), E_NOTIMPL);
  EXPECT_EQ(ui->DriverEvent(1, 1, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(ui->QueryColorProfile(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(ui->FontInstallerDlgProc(nullptr, 0, 0, 0), E_NOTIMPL);
  EXPECT_EQ(ui->UpdateExternalFonts(nullptr, nullptr, nullptr), E_NOTIMPL);
  // PrinterEvent takes a mutable name, hence the copy.
  std::u16string name = Name();
  EXPECT_EQ(ui->PrinterEvent(name.data(), PRINTER_EVENT_ADD_CONNECTION, 0, 0), E_NOTIMPL);
}

}  // namespace
