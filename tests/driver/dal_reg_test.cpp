// Printer-data values of the settings layer over a fixture printer folder.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "driver/dal_ui.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tests/driver/diag_capture.h"

namespace fs = std::filesystem;

namespace {

// Registers a printer backed by a temporary folder whose data file starts with DriverPDL at 40.
// The destructor drops the registration before deleting the folder behind it. Handles from Open
// belong to the caller, who closes them with ClosePrinter.
struct Printer {
  std::string folder;
  std::u16string name = u"Kesh Fixture Printer";
  Printer() {
    char dir[] = "/tmp/kesh-printer-XXXXXX";
    folder = mkdtemp(dir);
    // The temporary stream closes at the end of this statement, so the tab-separated line is on
    // disk before the printer is registered.
    std::ofstream(folder + "/printer-data.txt") << "DriverPDL\tREG_DWORD\t40\n";
    EXPECT_TRUE(KeshSpoolerAddPrinter(name.c_str(), folder.c_str()));
  }
  ~Printer() {
    KeshSpoolerRemovePrinters();
    fs::remove_all(folder);
  }
  HANDLE Open(DWORD access) {
    HANDLE printer = nullptr;
    // The access requested here stays with the handle and decides whether later writes through it
    // succeed.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    EXPECT_TRUE(OpenPrinterW(name.data(), &printer, &defaults));
    return printer;
  }
};

// Collects stdout in chunks until fread returns 0, so output beyond 256 bytes is kept. If the pipe
// can't be opened the result is empty, which then fails the caller's comparison.
std::string RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace

TEST(DalRegistry, ReadsAndWritesDriverPdl) {
  Printer p;
  DiagCapture capture;
  DalContext context{};
  context.tag = DAL_UI_TAG;
  context.printer = p.Open(PRINTER_ACCESS_USE);
  DWORD value = 0;
  EXPECT_EQ(dalGetRegistry(&context, DAL_REG_DRIVERPDL, &value), S_OK);
  EXPECT_EQ(value, 40u);

  // Without administer access the write is refused.
  EXPECT_EQ(dalSaveRegistry(&context, DAL_REG_DRIVERPDL, 11), E_FAIL);
  // Code 5 is ERROR_ACCESS_DENIED, from a handle opened with PRINTER_ACCESS_USE only.
  EXPECT_TRUE(capture.Contains("ERROR UI: dalSaveRegistry(..) failed. Error Code : 5\r\n"));
  ClosePrinter(context.printer);

  // A new handle is needed to gain administer rights. It also ensures that the failure for ID 13
  // below comes from the ID, not from access.
  context.printer = p.Open(PRINTER_ACCESS_ADMINISTER);
  EXPECT_EQ(dalSaveRegistry(&context, DAL_REG_DRIVERPDL, 31), S_OK);
  EXPECT_EQ(dalSaveRegistry(&context, 13, 31), E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR UI: dalSaveRegistry(..) invalid ID: 13\r\n"));
  ClosePrinter(context.printer);
  // Another process sees the new value.
  EXPECT_EQ(RunCommand(std::string(KESH_REG_PROBE) + " 'Kesh Fixture Printer' '" + p.folder + "'"), "31\n");

  // No printer handle.
  context.printer = nullptr;
  // 5 differs from the stored 31, so an unchanged value proves the failed read left the output
  // alone.
  value = 5;
  EXPECT_EQ(dalGetRegistry(&context, DAL_REG_DRIVERPDL, &value), E_FAIL);
  EXPECT_EQ(value, 5u);
  EXPECT_TRUE(capture.Contains("ERROR UI: dalGetRegistry(..) couldn't get hPrinter\r\n"));
}

TEST(DalRegistry, MissingValueLeavesTheOutput) {
  Printer p;
  // Empties the data file after registration: the printer can still be opened, but DriverPDL is
  // gone.
  std::ofstream(p.folder + "/printer-data.txt", std::ios::trunc) << "";
  DalContext context{};
  context.tag = DAL_UI_TAG;
  context.printer = p.Open(PRINTER_ACCESS_USE);
  // 7 is neither zero nor the 40 written by the constructor, so a cleared or stale result would
  // show.
  DWORD value = 7;
  EXPECT_EQ(dalGetRegistry(&context, DAL_REG_DRIVERPDL, &value), E_FAIL);
  EXPECT_EQ(value, 7u);
  ClosePrinter(context.printer);
}
