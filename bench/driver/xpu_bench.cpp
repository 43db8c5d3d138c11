// The printer-description reader: xpuCreate on a generated 20,000-line GPD
// spread over a main file and four includes, with conditional blocks and comments.
#include <benchmark/benchmark.h>

#include <string>

#include "driver/dal_ui.h"
#include "driver/xpu.h"
#include "platform/memory.h"
#include "tests/printer_folder.h"

namespace {

// `lines` lines: features of eight options each, every fourth feature in an
// "*Ifdef:" block with an "*Else:" branch, and trailing comments.
std::string GpdPart(const std::string& prefix, int lines) {
  std::string text;
  int written = 0, feature = 0;
  auto line = [&](const std::string& l) {
    text += l + "\r\n";
    ++written;
  };
  while (written + 14 <= lines) {
    bool conditional = feature % 4 == 0;
    if (conditional) line("*Ifdef: WINNT_51");
    line("*Feature: " + prefix + std::to_string(feature) + " *% feature " + std::to_string(feature));
    line("{");
    for (int o = 0; o < 8; ++o) line("    *Option: Opt" + std::to_string(o) + " *% an option");
    line("}");
    if (conditional) {
      line("*Else:");
      line("*Feature: Old" + prefix + std::to_string(feature));
      line("*Endif:");
    }
    ++feature;
  }
  while (written < lines) line("*% filler");
  return text;
}

void BM_XpuCreate20000Lines(benchmark::State& state) {
  kesh_test::PrinterFolder folder(u"Kesh Bench", "Kesh Colour 5200");
  std::string main = "*GPDFileVersion: \"1.0\"\r\n*Define: WINNT_51\r\n*ResourceDLL: \"KMWSRES.DLL\"\r\n";
  for (int i = 0; i < 4; ++i) main.append("*Include: \"part").append(std::to_string(i)).append(".gpd\"\r\n");
  main += GpdPart("Main", 4000 - 7);
  folder.File("kesh.gpd", main);
  for (int i = 0; i < 4; ++i) {
    std::string n = std::to_string(i);
    folder.File(std::string("part").append(n).append(".gpd"), GpdPart(std::string("P").append(n), 4000));
  }
  folder.DriverFiles("kesh.gpd", "");
  DalContext context{};
  context.tag = DAL_UI_TAG;
  context.printer = folder.Open();
  for (auto _ : state) {
    XpuHandle* handle = nullptr;
    auto* memory = static_cast<XpuHandle*>(GlobalAlloc(GPTR, sizeof(XpuHandle)));
    if (xpuCreate(&context, &handle, memory) != 0) state.SkipWithError("xpuCreate failed");
    xpuDestroy(handle);
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_XpuCreate20000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
