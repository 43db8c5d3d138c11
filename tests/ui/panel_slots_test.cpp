// The slots of IOemCB and IOemPT on the static library, with recording
// doubles in place of the workers they forward to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/spooler.h"
#include "tests/printer_folder.h"
#include "tests/ui/panel_host.h"
#include "ui/oemcom.h"
#include "ui/oemui.h"
#include "ui/workers.h"

namespace {

// What the last double saw.
struct Seen {
  // Lets a test prove that a worker was not reached, as well as that it was.
  int calls = 0;
  DWORD mode = 0, version = 0, kind = 0, level = 0;
  void* helper = nullptr;
  // Holds the OEMCUIPPARAM or the ticket, depending on which double ran.
  void* param = nullptr;
  HANDLE printer = nullptr;
  std::u16string printerName;
  // The capabilities double keeps its second document here, cast, so a test has to cast it back.
  DEVMODEW* devmode = nullptr;
  OemPrivateDevmode* privatePart = nullptr;
  ULONG size = 0, privateSize = 0;
  // Set by a test before the call: answer is what the BOOL double returns, result what the HRESULT
  // doubles return.
  BOOL answer = TRUE;
  HRESULT result = S_OK;
} seen;

}  // namespace

// ---- doubles of the workers ----

BOOL OEMCommonUIProp(DWORD mode, OEMCUIPPARAM* param, DWORD version, DWORD helperKind, void* helper) {
  // Defined at global scope with the worker's signature, so the slots link to it instead of the
  // real worker. The same holds for the doubles below.
  ++seen.calls;
  seen.mode = mode;
  seen.param = param;
  seen.version = version;
  seen.kind = helperKind;
  seen.helper = helper;
  return seen.answer;
}

// The name is copied into a string, so it can be checked after the slot has returned and its
// context is gone. A null context is recorded as an empty name and null pointers.
HRESULT pcuQueryJobAttributes(DalContext* context, HANDLE printer, DWORD level, LPBYTE) {
  ++seen.calls;
  seen.printerName = context && context->printer_name ? context->printer_name : u"";
  seen.devmode = context ? context->public_devmode : nullptr;
  seen.privatePart = context ? context->private_devmode : nullptr;
  seen.printer = printer;
  seen.level = level;
  return seen.result;
}

HRESULT ptcConvertPrintTicketToDevMode(IXMLDOMDocument2* ticket, ULONG devmodeSize, DEVMODEW* devmode,
                                       ULONG privateSize, PVOID privatePart, DWORD helperKind,
                                       IPrintCoreHelperUni* helper) {
  ++seen.calls;
  seen.param = ticket;
  seen.size = devmodeSize;
  seen.devmode = devmode;
  seen.privateSize = privateSize;
  seen.privatePart = static_cast<OemPrivateDevmode*>(privatePart);
  seen.kind = helperKind;
  seen.helper = helper;
  return seen.result;
}

// Forwards to the double above, so both directions fill the same fields and count one call. Tests
// tell them apart by different sizes and results.
HRESULT ptcConvertDevModeToPrintTicket(ULONG devmodeSize, DEVMODEW* devmode, ULONG privateSize, PVOID privatePart,
                                       IXMLDOMDocument2* ticket, DWORD helperKind, IPrintCoreHelperUni* helper) {
  return ptcConvertPrintTicketToDevMode(ticket, devmodeSize, devmode, privateSize, privatePart, helperKind, helper);
}

HRESULT ptcCompletePrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities,
                                     IPrintCoreHelperUni* helper, HANDLE printer) {
  ++seen.calls;
  seen.printer = printer;
  seen.param = ticket;
  seen.devmode = reinterpret_cast<DEVMODEW*>(capabilities);
  seen.helper = helper;
  return seen.result;
}

namespace {

// Runs the slots on objects created directly, which gives the tests the concrete class and its
// cached values. The fixture is built anew for each test, so printer data set in one test starts
// afresh in the next.
class PanelSlotDoubles : public ::testing::Test {
 protected:
  // The record is global, so without this a test would see the calls and answers of the one
  // before.
  void SetUp() override { seen = Seen{}; }

  // A fresh UI object as the factory makes it: asked for IPrintOemUI2.
  ComPtr<IPrintOemUI2> NewUi(IOemCB** object) {
    auto* ui = new IOemCB;
    ComPtr<IPrintOemUI2> ref;
    EXPECT_EQ(ui->QueryInterface(IID_IPrintOemUI2, ref.out()), S_OK);
    // Gives up the creation reference, leaving the one from QueryInterface as the sole owner. The
    // raw pointer handed out is borrowed and is valid while the returned ComPtr lives.
    ui->Release();
    *object = ui;
    return ref;
  }

  kesh_test::FixturePrinter printer_{"kesh-xps", u"Kesh Panel Doubles"};
};

// Kind 8 marks the Uni helper and kind 3 the driver UI interface. The Uni helper wins in either
// order. A helper with neither interface fails on a fresh object, but after a driver UI it returns
// S_OK and leaves kind 3 in place.
TEST_F(PanelSlotDoubles, PublishedHelperKinds) {
  KeshCoreDriver* driver = nullptr;
  ASSERT_EQ(KeshCoreDriverOpen(printer_.Name().c_str(), &driver), S_OK) << KeshCoreDriverLastError();
  struct Case {
    std::vector<DWORD> kinds;  // stand-in helper kinds, published in order
    DWORD kind;
    HRESULT last;
  } cases[] = {
      {{KESH_CORE_KIND_HELPERUNI}, 8, S_OK},
      {{KESH_CORE_KIND_OEMDRIVERUI}, 3, S_OK},
      {{KESH_CORE_KIND_COREUI2}, 3, S_OK},  // IPrintCoreUI2 is an IPrintOemDriverUI
      {{KESH_CORE_KIND_OEMDRIVERUI, KESH_CORE_KIND_HELPERUNI}, 8, S_OK},
      {{KESH_CORE_KIND_HELPERUNI, KESH_CORE_KIND_OEMDRIVERUI}, 8, S_OK},
      {{KESH_CORE_KIND_HELPERPS}, 0, E_FAIL},  // neither interface
      {{KESH_CORE_KIND_OEMDRIVERUI, KESH_CORE_KIND_HELPERPS}, 3, S_OK},
  };
  for (const Case& c : cases) {
    IOemCB* object = nullptr;
    // A new object per row, since a kind left from the previous row would change the outcome.
    ComPtr<IPrintOemUI2> ui = NewUi(&object);
    HRESULT hr = E_UNEXPECTED;
    for (DWORD kind : c.kinds) {
      ComPtr<IUnknown> helper;
      ASSERT_EQ(KeshCoreDriverGetHelper(driver, kind, helper.out()), S_OK);
      // Just the last result is kept: in the final row the first publish sets kind 3, and the
      // second one's S_OK is what gets compared. The local reference ends with each pass, so the
      // object must hold its own.
      hr = ui->PublishDriverInterface(helper.get());
    }
    EXPECT_EQ(hr, c.last) << c.kinds.back();
    EXPECT_EQ(object->HelperKind(), c.kind) << c.kinds.back();
  }
  KeshCoreDriverClose(driver);
}

TEST_F(PanelSlotDoubles, CommonUiPropForwardsAndReadsTheCaches) {
  // Both flags are 1, so a value that was read from printer data shows as 1 and cannot be mistaken
  // for the device value of 2 expected below.
  printer_.Dword("DocUiHideFlags", 1).Dword("DevUiHideFlags", 1);
  HANDLE printer = printer_.Open();
  KeshCoreDriver* driver = nullptr;
  ASSERT_EQ(KeshCoreDriverOpen(printer_.Name().c_str(), &driver), S_OK);
  IOemCB* object = nullptr;
  ComPtr<IPrintOemUI2> ui = NewUi(&object);
  ComPtr<IUnknown> helper;
  ASSERT_EQ(KeshCoreDriverGetHelper(driver, KESH_CORE_KIND_HELPERUNI, helper.out()), S_OK);
  ASSERT_EQ(ui->PublishDriverInterface(helper.get()), S_OK);

  OEMCUIPPARAM param{};
  param.cbSize = sizeof param;
  param.hPrinter = printer;
  // Zero means not read yet; the call below is what fills the value.
  EXPECT_EQ(object->DocumentUiValue(), 0u);
  EXPECT_EQ(ui->CommonUIProp(OEMCUIP_DOCPROP, &param), S_OK);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.mode, OEMCUIP_DOCPROP);
  EXPECT_EQ(seen.param, &param);
  EXPECT_EQ(seen.version, 2u);
  EXPECT_EQ(seen.kind, 8u);
  EXPECT_NE(seen.helper, nullptr);
  EXPECT_EQ(object->DocumentUiValue(), 1u) << "read from printer data while 0";
  EXPECT_EQ(object->DeviceUiValue(), 2u) << "a new object's device value is never read";
  // The slot turns the worker's BOOL into an HRESULT: TRUE gave S_OK above, FALSE gives E_FAIL.
  seen.answer = FALSE;
  EXPECT_EQ(ui->CommonUIProp(OEMCUIP_PRNPROP, &param), E_FAIL);
  KeshCoreDriverClose(driver);
}

// Asking for the size must leave the cached document value at 0, while asking for defaults loads
// the 2 from printer data. The flag is 2 so that a loaded value differs from the initial 0.
TEST_F(PanelSlotDoubles, DevModeFillsTheCacheOnlyForDefaults) {
  printer_.Dword("DocUiHideFlags", 2);
  std::vector<BYTE> part(3072);
  for (DWORD mode : {OEMDM_SIZE, OEMDM_DEFAULT}) {
    // Made inside the loop, so the cache is empty for each mode.
    IOemCB* object = nullptr;
    ComPtr<IPrintOemUI2> ui = NewUi(&object);
    OEMDMPARAM p{};
    p.cbSize = sizeof p;
    p.hPrinter = printer_.Open();
    p.hModule = reinterpret_cast<HANDLE>(1);
    p.pOEMDMOut = part.data();
    p.cbBufSize = 3072;
    EXPECT_EQ(ui->DevMode(mode, &p), S_OK);
    EXPECT_EQ(object->DocumentUiValue(), mode == OEMDM_DEFAULT ? 2u : 0u);
    // 100 bytes cannot hold the 3072-byte private part, so filling in defaults must fail.
    p.cbBufSize = 100;
    EXPECT_EQ(ui->DevMode(OEMDM_DEFAULT, &p), E_FAIL);
  }
}

TEST_F(PanelSlotDoubles, QueryJobAttributesReachesTheWorker) {
  KeshCoreDriver* driver = nullptr;
  ASSERT_EQ(KeshCoreDriverOpen(printer_.Name().c_str(), &driver), S_OK);
  IOemCB* object = nullptr;
  ComPtr<IPrintOemUI2> ui = NewUi(&object);
  std::vector<BYTE> dm;
  // Builds a real DEVMODE, because the slot has to find the private part inside it: first
  // DEVMODEW, then the core driver's part, then 3072 private bytes.
  ASSERT_EQ(KeshCoreDriverBuildDevmode(driver, ui.get(), printer_.Open(), reinterpret_cast<HMODULE>(1), &dm), S_OK);
  auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
  const DWORD core = KeshCoreDriverCorePartSize(driver);
  EXPECT_EQ(d->dmDriverExtra, core + 3072);
  EXPECT_EQ(reinterpret_cast<BYTE*>(oemLocatePrivatePart(d)), dm.data() + sizeof(DEVMODEW) + core);
  // Differs from the real printer's name, which proves that the context takes its name from the
  // DEVMODE. The copy is 30 bytes with the terminator, within the field's 32 characters.
  std::memcpy(d->dmDeviceName, u"Application DC", sizeof u"Application DC");
  BYTE attributes[64];
  // The double just stores the handle, so an arbitrary value will do to show that it is passed on
  // unchanged.
  auto* jobPrinter = reinterpret_cast<HANDLE>(0x77);
  // An unusual success code, so the check fails if the slot replaces the worker's result with
  // S_OK.
  seen.result = 0x12345;
  EXPECT_EQ(ui->QueryJobAttributes(jobPrinter, d, 4, attributes), 0x12345);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.printerName, u"Application DC");
  EXPECT_EQ(seen.devmode, d);
  EXPECT_EQ(reinterpret_cast<BYTE*>(seen.privatePart), dm.data() + sizeof(DEVMODEW) + core);
  EXPECT_EQ(seen.printer, jobPrinter);
  EXPECT_EQ(seen.level, 4u);
  // A marker that is not the part's: the worker is not reached.
  dm[sizeof(DEVMODEW) + core + 12] ^= 1;
  // One flipped bit at offset 12 of the private part is enough for the slot to refuse the DEVMODE.
  // The count staying at 1 shows that the refusal comes before the worker.
  EXPECT_EQ(ui->QueryJobAttributes(jobPrinter, d, 4, attributes), E_FAIL);
  EXPECT_EQ(seen.calls, 1);
  KeshCoreDriverClose(driver);
}

TEST_F(PanelSlotDoubles, ProviderForwardsTheTicketCalls) {
  KeshCoreDriver* driver = nullptr;
  ASSERT_EQ(KeshCoreDriverOpen(printer_.Name().c_str(), &driver), S_OK);
  auto* object = new IOemPT;
  // Takes over the creation reference directly, so no Release is needed as in NewUi.
  ComPtr<IPrintOemPrintTicketProvider> pt(object);
  ComPtr<IUnknown> helper;
  ASSERT_EQ(KeshCoreDriverGetHelper(driver, KESH_CORE_KIND_HELPERUNI, helper.out()), S_OK);
  ASSERT_EQ(pt->PublishPrintTicketHelper(helper.get()), S_OK);
  EXPECT_EQ(object->HelperKind(), 8u);

  // The doubles store these pointers without following them, so distinct made-up addresses are
  // enough to catch swapped arguments.
  auto* ticket = reinterpret_cast<IXMLDOMDocument2*>(0x100);
  auto* devmode = reinterpret_cast<DEVMODEW*>(0x200);
  auto* part = reinterpret_cast<PVOID>(0x300);
  seen.result = 0x2222;
  EXPECT_EQ(pt->ConvertPrintTicketToDevMode(ticket, 4000, devmode, 3072, part), 0x2222);
  EXPECT_EQ(seen.param, ticket);
  EXPECT_EQ(seen.size, 4000u);
  EXPECT_EQ(seen.devmode, devmode);
  EXPECT_EQ(seen.privateSize, 3072u);
  EXPECT_EQ(static_cast<void*>(seen.privatePart), part);
  EXPECT_EQ(seen.kind, 8u);
  EXPECT_NE(seen.helper, nullptr);
  // Cleared so that values left by the previous conversion cannot satisfy the next checks.
  seen = Seen{};
  seen.result = 0x3333;
  // The argument order is reversed here: the DEVMODE comes first and the ticket last. Size 4001
  // instead of 4000 shows that this call filled the record.
  EXPECT_EQ(pt->ConvertDevModeToPrintTicket(4001, devmode, 3072, part, ticket), 0x3333);
  EXPECT_EQ(seen.size, 4001u);
  EXPECT_EQ(seen.param, ticket);
  EXPECT_EQ(seen.kind, 8u);
  seen = Seen{};
  seen.result = 0x4444;
  auto* capabilities = reinterpret_cast<IXMLDOMDocument2*>(0x400);
  EXPECT_EQ(pt->CompletePrintCapabilities(ticket, capabilities), 0x4444);
  EXPECT_EQ(seen.param, ticket);
  EXPECT_EQ(reinterpret_cast<void*>(seen.devmode), capabilities);
  EXPECT_NE(seen.helper, nullptr);
  EXPECT_EQ(seen.printer, nullptr);  // not bound yet
  // The printer bound to this object goes with the capabilities.
  HANDLE bound = printer_.Open();
  OEMPTOPTS options{};
  INT count = 0;
  BSTR* names = nullptr;
  ASSERT_EQ(pt->BindPrinter(bound, 1, &options, &count, &names), S_OK);
  // The caller owns both the string and the array. The string goes first, because its pointer is
  // read from the array.
  SysFreeString(names[0]);
  CoTaskMemFree(names);
  EXPECT_EQ(pt->CompletePrintCapabilities(ticket, capabilities), 0x4444);
  // The same call recorded a null printer before binding, so the handle can only have come from
  // BindPrinter.
  EXPECT_EQ(seen.printer, bound);
  KeshCoreDriverClose(driver);
}

}  // namespace
