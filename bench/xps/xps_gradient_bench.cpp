// Gradients: XPSColorsEquivalent calls per second (each makes two Lab
// conversions; it is the gradients' inner-loop cost), and whole-page linear
// and radial gradients over A4 at 600 dpi on an 8-bit CMYK page device, with
// the fills (colours sent to the device) per page.
#include <benchmark/benchmark.h>

#include <string>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdipath.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_gradient.h"
#include "tests/core/xps/xps_color_support.h"

namespace {

// Measures gradient cost at two levels on the same A4 page: the colour comparison alone, and
// whole-page fills with a linear or a radial brush. StartA4 prepares the page for both. For the
// fills, ParseBrush turns markup into a brush once, before timing, and PageGradient then fills a
// page-sized path with it in the loop and counts the colours that arrive at the device.
constexpr int32_t kA4Width = 4961, kA4Height = 7016;  // 600 dpi
// Markup units are 1/96 inch, so one unit is 6.25 device pixels.
constexpr float kScale = 600.0f / 96.0f;

bool StartA4(XPSTestColourJob& p) {
  p.host.format = 0x301C7;  // 8-bit CMYK
  p.page.pixelWidth = kA4Width;
  p.page.pixelHeight = kA4Height;
  p.page.matrix = PDIMatrix{kScale, 0, 0, kScale, 0, 0, 0};
  p.page.opaque = 1;
  // The format, size and matrix must be set before StartPage, which is skipped if the job itself
  // did not start.
  return p.startResult == 0 && p.StartPage() == 0;
}

void BM_ColorsEquivalent(benchmark::State& st) {
  XPSTestColourJob p;
  if (!StartA4(p)) {
    st.SkipWithError("page set-up failed");
    return;
  }
  RMColorSpec a{}, b{};
  p.Parse("#336699", &a);
  // Differs from the first colour by one step of blue, so the two are nearly equal.
  p.Parse("#336698", &b);
  size_t calls = 0;
  for (auto _ : st) {
    int32_t eq = 0;
    benchmark::DoNotOptimize(XPSColorsEquivalent(&p.job, &a, &b, nullptr, XPS_LINEAR_GRADIENT_TOLERANCE, &eq));
    ++calls;
  }
  st.counters["calls/s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColorsEquivalent);

// Parses one brush element as the root of a part.
CoreRefObject* ParseBrush(XPSTestColourJob& p, const XPSElementDescriptor* root, const std::string& text) {
  XPSParser* parser = nullptr;
  if (XPSParserCreate("Documents/1/Pages/1.fpage", &p.job, root, &parser) != 0) return nullptr;
  XPSParseBuffer(parser, text.data(), int32_t(text.size()), 1);
  CoreRefObject* o = parser->root.record.resource;
  // Takes the brush out of the parser before it is destroyed, so the reference passes to the
  // caller, who must release it. A failed parse shows as a null result.
  parser->root.record.resource = nullptr;
  XPSParserDestroy(parser);
  return o;
}

void PageGradient(benchmark::State& st, const XPSElementDescriptor* root, const std::string& text) {
  XPSTestColourJob p;
  if (!StartA4(p)) {
    st.SkipWithError("page set-up failed");
    return;
  }
  CoreRefObject* o = ParseBrush(p, root, text);
  if (!o) {
    st.SkipWithError("brush parse failed");
    return;
  }
  auto* brush = reinterpret_cast<XPSBrush*>(o);
  size_t fills = 0, pages = 0;
  for (auto _ : st) {
    // Emptied for each page, so the size added below counts this page's colours only.
    p.colours.clear();
    PDIRnewpath(p.state);
    PDIRmoveto(p.state, 0, 0);
    // 793.7 by 1122.5 units times 6.25 gives about 4960.6 by 7015.6 pixels, the whole page.
    PDIRlineto(p.state, 793.7f, 0);
    PDIRlineto(p.state, 793.7f, 1122.5f);
    PDIRlineto(p.state, 0, 1122.5f);
    PDIRclosepath(p.state);
    if (PDIBrushFill(p.state, brush->pdiBrush, 0, nullptr, nullptr, 0) != 0) {
      st.SkipWithError("fill failed");
      // Leaves the loop without returning, so the brush is still released below.
      break;
    }
    PDIRnewpath(p.state);
    fills += p.colours.size();
    ++pages;
  }
  XPSRelease(o);
  // No page is counted if the first fill fails, hence the guard against dividing by zero.
  st.counters["fills/page"] = pages ? double(fills) / double(pages) : 0.0;
  st.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

const std::string kStops =
    "<GradientStop Color=\"#000000\" Offset=\"0\"/><GradientStop Color=\"#FF8000\" Offset=\"0.5\"/>"
    "<GradientStop Color=\"#FFFFFF\" Offset=\"1\"/>";

void BM_LinearA4(benchmark::State& st) {
  // The axis runs from corner to corner in page units, so the colour changes along both
  // directions.
  PageGradient(st, &XPSDesc_LinearGradientBrush,
               "<LinearGradientBrush xmlns=\"http://schemas.microsoft.com/xps/2005/06\" MappingMode=\"Absolute\" "
               "StartPoint=\"0,0\" EndPoint=\"793,1122\"><LinearGradientBrush.GradientStops>" +
                   kStops + "</LinearGradientBrush.GradientStops></LinearGradientBrush>");
}
BENCHMARK(BM_LinearA4)->Unit(benchmark::kMillisecond);

void BM_RadialA4(benchmark::State& st) {
  // The ellipse spans y from 260 to 860, so the top and bottom of the page lie outside it and are
  // covered by the reflected repeats. The origin is off centre but inside the ellipse.
  PageGradient(st, &XPSDesc_RadialGradientBrush,
               "<RadialGradientBrush xmlns=\"http://schemas.microsoft.com/xps/2005/06\" MappingMode=\"Absolute\" "
               "Center=\"400,560\" GradientOrigin=\"300,500\" RadiusX=\"400\" RadiusY=\"300\" "
               "SpreadMethod=\"Reflect\"><RadialGradientBrush.GradientStops>" +
                   kStops + "</RadialGradientBrush.GradientStops></RadialGradientBrush>");
}
BENCHMARK(BM_RadialA4)->Unit(benchmark::kMillisecond);

}  // namespace
