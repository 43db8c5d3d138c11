// The print-ticket provider's conversions on the fixture printer's features
// (its core model's N-up feature, a locked-print DEVMODE with scale 150 and
// the job log on): 1,000 DEVMODE -> ticket conversions into fresh skeleton
// tickets, and 1,000 ticket -> DEVMODE conversions of the ticket the driver
// writes. Each conversion makes its own namespace manager through the core
// helper, as the provider does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/dal_ui.h"
#include "platform/coredriver.h"
#include "tests/ui/ticket/pt_ticket.h"
#include "ui/ticket/ptconvert.h"

namespace {

// Measures the print-ticket conversions in both directions through one shared Printer, which owns
// the COM set-up, the core driver, its helper and a DEVMODE buffer. One benchmark writes that
// DEVMODE into newly parsed skeleton tickets and keeps parsing and releasing them off the clock.
// The other has the driver write one ticket, reloads it from its saved text and converts it back
// again and again. A result other than S_OK ends the run with an error.
constexpr int kConversions = 1000;

// The fixture printer's N-up feature and a few of its neighbours.
constexpr char kModel[] = R"(<coremodel name="Kesh Colour 5200">
  <feature keyword="ColorMode" default="RGB24BPP"><option keyword="MONO"/><option keyword="RGB24BPP"/></feature>
  <feature keyword="XPSPageOrder" default="FrontToBack"><option keyword="FrontToBack"/><option keyword="BackToFront"/></feature>
  <feature keyword="XPSPagePerSheet" default="1">
    <option keyword="1"/><option keyword="2"/><option keyword="4"/><option keyword="6"/><option keyword="9"/>
    <option keyword="16"/><option keyword="Booklet"/>
  </feature>
</coremodel>)";

constexpr char kSkeleton[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<psf:PrintTicket xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:ns0000="http://schemas.kesh-driver.org/printing/2026/keywords" version="1">
  <psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:ISOA4"/></psf:Feature>
</psf:PrintTicket>)";

using pt_ticket::Load;
using pt_ticket::Save;

// The printer's DEVMODE with the private part filled through the settings layer.
struct Printer {
  // The order matters: COM and the DOM class come before the driver, and the driver before its
  // helper and default DEVMODE. The private block is then filled in place, and the driver gets the
  // finished buffer last.
  Printer() {
    CoInitialize(nullptr);
    KeshRegisterDomDocument();
    KeshCoreDriverOpenText(kModel, &driver);
    KeshCoreDriverSetRecording(driver, false);
    KeshCoreDriverGetHelper(driver, KESH_CORE_KIND_HELPERUNI, reinterpret_cast<void**>(&helper));
    devmode = KeshCoreDriverDefaultDevmode(driver);
    auto* part = Private();
    part->size = OEM_PRIVATE_DEVMODE_SIZE;
    part->marker = OEM_PRIVATE_MARKER;
    DalContext c{};
    c.tag = DAL_UI_TAG;
    c.public_devmode = Public();
    c.private_devmode = part;
    dalSetOptionItem(&c, 38, 13);
    dalSetOptionItem(&c, 39, 20);
    dalSetShortItem(&c, 48, 150);
    // The length 9 counts the literal's own terminator: "alice" is 5 characters, plus 3 written
    // zeros and the implicit one. The other two strings are padded to the same 9.
    dalSetStringItem(&c, 40, "alice\0\0\0", 9);
    dalSetStringItem(&c, 41, "1234\0\0\0\0", 9);
    dalSetStringItem(&c, 44, "secret\0\0", 9);
    KeshCoreDriverSetCurrentDevmode(driver, Public(), DWORD(devmode.size()));
  }
  // The helper goes before the driver it came from, and COM closes last. Tickets must be gone by
  // then, so the benchmarks declare them after the Printer.
  ~Printer() {
    helper->Release();
    KeshCoreDriverClose(driver);
    CoUninitialize();
  }
  DEVMODEW* Public() { return reinterpret_cast<DEVMODEW*>(devmode.data()); }
  OemPrivateDevmode* Private() {
    // The private block is the last OEM_PRIVATE_DEVMODE_SIZE bytes of the buffer. Both accessors
    // compute their pointer afresh, but one kept by a caller dies if the vector is resized.
    return reinterpret_cast<OemPrivateDevmode*>(devmode.data() + devmode.size() - OEM_PRIVATE_DEVMODE_SIZE);
  }
  HRESULT ToTicket(IXMLDOMDocument2* ticket) {
    // The first size covers the whole buffer, private tail included; the second covers the tail
    // alone.
    return ptcConvertDevModeToPrintTicket(ULONG(devmode.size()), Public(), OEM_PRIVATE_DEVMODE_SIZE, Private(), ticket,
                                          KESH_CORE_KIND_HELPERUNI, helper);
  }
  HRESULT ToDevmode(IXMLDOMDocument2* ticket) {
    return ptcConvertPrintTicketToDevMode(ticket, ULONG(devmode.size()), Public(), OEM_PRIVATE_DEVMODE_SIZE, Private(),
                                          KESH_CORE_KIND_HELPERUNI, helper);
  }

  KeshCoreDriver* driver = nullptr;
  IPrintCoreHelperUni* helper = nullptr;
  std::vector<BYTE> devmode;
};

void BM_DevmodeToTicket(benchmark::State& state) {
  Printer printer;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<CComPtr<IXMLDOMDocument2>> tickets(kConversions);
    // Detach hands over the reference that Load returned and Attach takes it without adding
    // another, so the vector holds the only one.
    for (auto& t : tickets) t.Attach(Load(kSkeleton).Detach());
    state.ResumeTiming();
    for (auto& t : tickets) {
      if (printer.ToTicket(t) != S_OK) {
        state.SkipWithError("conversion failed");
        return;
      }
    }
    // Clearing here keeps 1,000 document releases off the clock; left to the vector's destructor,
    // they would run after timing resumes.
    state.PauseTiming();
    tickets.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kConversions);
}
// An iteration is 1,000 conversions, so a time of 250 ms reads as 250 microseconds per conversion.
BENCHMARK(BM_DevmodeToTicket)->Unit(benchmark::kMillisecond);

void BM_TicketToDevmode(benchmark::State& state) {
  Printer printer;
  CComPtr<IXMLDOMDocument2> written = Load(kSkeleton);
  if (!written || printer.ToTicket(written) != S_OK) {
    state.SkipWithError("no ticket");
    return;
  }
  // Saving and reloading gives the loop a document parsed from text, as a ticket from outside
  // would be, not the tree the conversion has just built.
  CComPtr<IXMLDOMDocument2> ticket = Load(Save(written));
  for (auto _ : state) {
    for (int i = 0; i < kConversions; ++i) {
      if (printer.ToDevmode(ticket) != S_OK) {
        state.SkipWithError("conversion failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kConversions);
}
BENCHMARK(BM_TicketToDevmode)->Unit(benchmark::kMillisecond);

}  // namespace
