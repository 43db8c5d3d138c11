// A printer for the option-tree tests: the fixture printer "kesh-xps" with
// tray-feed features added to its description, keshpanel loaded by the test
// host, and a tree host over both.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/printer_folder.h"
#include "tests/ui/panel_host.h"
#include "tests/ui/tree_host.h"

namespace kesh_test {

// A description feature with these options (GPD).
inline std::string GpdFeature(const std::string& keyword, const std::vector<std::string>& options) {
  std::string text = "*Feature: " + keyword + "\r\n{\r\n";
  for (const std::string& o : options) text += "    *Option: " + o + "\r\n    {\r\n    }\r\n";
  return text + "}\r\n";
}

struct TreePrinter {
  explicit TreePrinter(const std::string& extraFeatures, std::u16string name = u"Kesh Tree")
      : printer("kesh-xps", std::move(name)) {
    printer.Append(printer.DataFile(), extraFeatures);
    ui = host.NewUi();
    handle = host.Printer(printer.Name());
  }
  TreeHost Tree(DWORD mode) { return TreeHost(ui.get(), host.Module(), handle, printer.Name(), mode); }
  std::string Value(const char16_t* name) { return PrinterValue(handle, name); }
  HRESULT Publish() { return host.Publish(ui.get(), printer.Name()); }

  PanelHost host;
  FixturePrinter printer;
  ComPtr<IPrintOemUI2> ui;
  HANDLE handle = nullptr;
};

}  // namespace kesh_test
