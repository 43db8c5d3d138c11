// keshpanel.dll through its slots, with the test host playing the core driver
// over a fixture printer whose "DocUiHideFlags" is 1, so the plug-in's pages
// replace the standard ones. A test names the printer's model and name.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/window.h"
#include "tests/printer_folder.h"
#include "tests/ui/panel_host.h"

namespace kesh_test {

class PanelPrinterTest : public ::testing::Test {
 protected:
  PanelPrinterTest(std::string model, std::u16string name) : model_(std::move(model)), name_(std::move(name)) {}
  void SetUp() override {
    KeshWindowsReset();
    printer_ = std::make_unique<FixturePrinter>(model_, name_);
    printer_->Dword("DocUiHideFlags", 1);
  }
  void TearDown() override { KeshWindowsReset(); }
  const std::u16string& Name() { return printer_->Name(); }

  PanelHost host_;
  std::unique_ptr<FixturePrinter> printer_;

 private:
  std::string model_;
  std::u16string name_;
};

}  // namespace kesh_test
