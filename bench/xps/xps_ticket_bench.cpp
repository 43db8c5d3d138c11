// Print tickets: a job ticket of every page feature parsed and applied (with
// the job level begun and finished around it), and the page setup of one
// FixedPage, single and 4-up, on the recording graphics layer of the tests.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/core/xps/xps_pt_support.h"

namespace {

// Kept after the first call, so later iterations parse the same text without building it again.
// The media size is in microns: 210000 by 297000 is A4, 210 by 297 mm.
const std::string& Ticket() {
  static const std::string ticket = XPSTestTicket(
      XPSTestFeature("JobCollateAllDocuments", "Collated") + XPSTestFeature("DocumentDuplex", "TwoSidedLongEdge") +
      XPSTestFeature("PageMediaSize", "ISOA4",
                     XPSTestScored("MediaSizeWidth", "210000") + XPSTestScored("MediaSizeHeight", "297000")) +
      XPSTestFeature("PageMediaType", "Plain", XPSTestScored("Weight", "80")) +
      XPSTestFeature("PageOrientation", "Portrait") + XPSTestFeature("PageOutputColor", "Color") +
      XPSTestFeature("PageResolution", "x", XPSTestScored("ResolutionX", "600") + XPSTestScored("ResolutionY", "600")) +
      XPSTestFeature("PageICMRenderingIntent", "Photographs") + XPSTestFeature("PageColorManagement", "Driver") +
      XPSTestFeature("PageScaling", "Custom", XPSTestScored("Scale", "90")) +
      XPSTestParam("DocumentCopiesAllPages", "2") + XPSTestParam("PageCopies", "1") +
      XPSTestParam("DocumentPageRanges", "1-3,5,7-9", "xsd:string") +
      XPSTestParam("PageDeviceColorSpaceProfileURI", "/profile.icc", "xsd:string"));
  return ticket;
}

// Level 0 is begun and finished in every iteration, so each parse starts from a newly begun level
// and not from the settings the previous one left.
void BM_TicketParseAndApply(benchmark::State& state) {
  XPSTicketEnv env;
  for (auto _ : state) {
    env.Begin(0);
    int32_t r = env.Parse(Ticket());
    benchmark::DoNotOptimize(r);
    env.Finish(0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Ticket().size()));
}
BENCHMARK(BM_TicketParseAndApply);

void BM_PageSetup(benchmark::State& state) {
  const bool nUp = state.range(0) != 0;
  XPSTicketEnv env;
  // Installed before Begin(0), so that the hook is in place when the first level starts.
  if (nUp) env.host.afterDefaults = [](XPSPrintTicketSettings* s) { s->job.document.nUp.pagesPerSheet = 4; };
  env.Begin(0);
  if (nUp)
    env.Parse(XPSTestTicket("<psf:Feature name='psk:DocumentNUp'><psf:Feature name='psk:PresentationDirection'>"
                            "<psf:Option name='psk:RightBottom'/></psf:Feature></psf:Feature>"));
  // Levels 0 and 1 are begun once, outside the timing, and stay open. The loop begins and finishes
  // only level 2 for each page, on top of them.
  env.Query(3);
  env.Begin(1);
  env.Query(3);
  XPSFixedPageDescription page{};
  // XPS units are 1/96 inch, so 816 by 1056 is 8.5 by 11 inches. Both boxes cover the whole page.
  page.width = 816;
  page.height = 1056;
  page.contentBox = page.bleedBox = {0, 0, 816, 1056};
  for (auto _ : state) {
    env.Begin(2);
    env.Query(3);
    int32_t r = XPSPrintTicketSetupPage(&env.job, &page);
    benchmark::DoNotOptimize(r);
    env.Finish(2);
    // The test doubles record what each setup does; emptying them every time keeps memory and cost
    // from growing with the iteration count.
    XPSTestPDIRecorder().calls.clear();
    XPSTestDoubles().renderInfoBlocks.clear();
  }
}
BENCHMARK(BM_PageSetup)->Arg(0)->Arg(1);

}  // namespace
