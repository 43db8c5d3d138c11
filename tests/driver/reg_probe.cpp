// Reads "DriverPDL" of a printer folder through the settings layer, as a
// process of its own: reg_probe NAME FOLDER.
#include <cstdio>

#include "driver/dal_ui.h"
#include "platform/spooler.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::u16string name = KeshWideFromUtf8(argv[1]);
  if (!KeshSpoolerAddPrinter(name.c_str(), argv[2])) return 3;
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(name.data(), &printer, &defaults)) return 4;
  DalContext context{};
  context.tag = DAL_UI_TAG;
  context.printer = printer;
  DWORD value = 0;
  HRESULT hr = dalGetRegistry(&context, DAL_REG_DRIVERPDL, &value);
  ClosePrinter(printer);
  if (hr != S_OK) return 5;
  std::printf("%u\n", (unsigned)value);
  return 0;
}
