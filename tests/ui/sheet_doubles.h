// Recording doubles of the page and sheet workers that the property-sheet
// entries and the document and printer events call, for tests that link them
// in place of keshpanel's own workers.
#pragma once

#include <string>
#include <vector>

#include "driver/dal_ui.h"
#include "platform/propsheetui.h"

namespace sheet_doubles {

// One recorded call: the worker's name and its arguments as text, e.g.
// "rpcdAddPage 258 Job" (the title of the page the double created).
struct Log {
  std::vector<std::string> calls;
  // Switches: a creator answers failure when its switch is set.
  bool failDocumentSheet = false, failDeviceSheet = false, failJobPage = false;
  bool failAccessDocumentPage = false, failAccessDevicePage = false;
  DWORD documentSignature = 0x44435052, deviceSignature = 0x504E5052;
  HANDLE deviceActCtx = nullptr;
  // What the last filed page and the sheet contexts looked like.
  PROPSHEETPAGEW lastDevicePage{};
  void* documentSheet = nullptr;
  void* deviceSheet = nullptr;
  DalContext* escapeContext = nullptr;  // a copy of the context aruSendJobEscapes saw
  DalContext escapeContextCopy{};
  HDC escapeDc = nullptr;
  // Called inside the creators, with the sheet's settings context.
  void (*onJobPage)(DalContext* sheet, DalContext* page) = nullptr;

  std::string Joined() const;
  int Count(const std::string& prefix) const;
};

Log& log();
void reset();

}  // namespace sheet_doubles
