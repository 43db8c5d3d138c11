// The printer-data UI values over a fixture printer folder.
#include <string>

#include <gtest/gtest.h>

#include "driver/ctu_utl.h"
#include "driver/dal_ui.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"

namespace {

// Checks how ids 10 to 19 map to named printer-data values through ctuGetRegistry and
// ctuSaveRegistry, and what a failed call leaves behind. Tests build a UiValues, whose constructor
// opens the fixture printer and puts the handle into a tagged DalContext, the form in which the UI
// layer takes it. Reads are checked against values planted through the folder, and writes against
// the spooler's own call, so one direction cannot hide an error in the other. Writing needs the
// handle from OpenAdminister in place of the constructor's.
struct UiValues {
  kesh_test::PrinterFolder printer{u"Kesh UI Values"};
  DalContext context{};
  UiValues() {
    context.tag = DAL_UI_TAG;
    context.printer = printer.Open();
  }
  // The caller owns the returned handle and closes it. A failed open is recorded but does not stop
  // the test. The name is copied because OpenPrinterW takes a mutable string.
  HANDLE OpenAdminister() {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    std::u16string name = printer.Name();
    EXPECT_TRUE(OpenPrinterW(name.data(), &h, &defaults));
    return h;
  }
};

struct Row {
  DWORD id;
  const char* name;
};
constexpr Row kTable[] = {
    {10, "DevUiHideFlags"}, {11, "DocUiHideFlags"}, {12, "UiHideCapability"}, {13, "DriverPDL"},
    {14, "CustomWidMin"},   {15, "CustomWidMax"},   {16, "CustomLenMin"},     {17, "CustomLenMax"},
    {18, "AutoConfigSupport"}, {19, "GenericKMWSSupport"},
};

}  // namespace

// Each id reads the printer-data value of its own name; id 13 is "DriverPDL"
// through the settings layer.
TEST(CtuRegistry, EachIdReadsItsValue) {
  UiValues f;
  // Every value is stored before the first read and differs by id, 1010 to 1019, so an id that
  // read its neighbour's value would fail the comparison.
  for (const Row& row : kTable) f.printer.Dword(row.name, 1000 + row.id);
  for (const Row& row : kTable) {
    DWORD value = 0;
    EXPECT_EQ(ctuGetRegistry(&f.context, row.id, &value), S_OK) << row.name;
    EXPECT_EQ(value, 1000 + row.id) << row.name;
  }
}

TEST(CtuRegistry, WritesReadBackUnderTheirNames) {
  UiValues f;
  // The constructor's handle cannot write: WriteWithoutAdministerAccessFails gets error 5 with it.
  f.context.printer = f.OpenAdminister();
  for (const Row& row : kTable) EXPECT_EQ(ctuSaveRegistry(&f.context, row.id, 2000 + row.id), S_OK) << row.name;
  // Read back by name, past the UI layer: the spooler's own call.
  for (const Row& row : kTable) {
    DWORD type = 0, needed = 0, data = 0;
    std::u16string name = KeshWideFromUtf8(row.name);
    EXPECT_EQ(GetPrinterDataW(f.context.printer, name.data(), &type, (BYTE*)&data, 4, &needed), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD) << row.name;
    EXPECT_EQ(data, 2000 + row.id) << row.name;
  }
  // Id 13 goes through dalGetRegistry's own id 14.
  DWORD pdl = 0;
  EXPECT_EQ(dalGetRegistry(&f.context, DAL_REG_DRIVERPDL, &pdl), S_OK);
  // 2000 + 13: what was saved under id 13 here is found under the settings layer's own id.
  EXPECT_EQ(pdl, 2013u);
  ClosePrinter(f.context.printer);
}

TEST(CtuRegistry, InvalidIdsAreTraced) {
  UiValues f;
  f.printer.Dword("DevUiHideFlags", 1);
  DiagCapture capture;
  // 9 and 20 lie just outside the valid range. 14 + 0x10000 has a valid id in its low 16 bits, so
  // a lookup that dropped the upper half would wrongly accept it.
  for (DWORD id : {9u, 20u, 0u, 14u + 0x10000u}) {
    DWORD value = 77;
    capture.Clear();
    EXPECT_EQ(ctuGetRegistry(&f.context, id, &value), E_FAIL);
    EXPECT_EQ(value, 77u);
    EXPECT_TRUE(capture.Contains("ERROR UI: ctuGetRegistry(..) invalid ID: " + std::to_string((int)id) + "\r\n"))
        << capture.Text();
    EXPECT_TRUE(capture.Contains("ERR ctu_utl ("));
    capture.Clear();
    EXPECT_EQ(ctuSaveRegistry(&f.context, id, 1), E_FAIL);
    EXPECT_TRUE(capture.Contains("ERROR UI: ctuSaveRegistry(..) invalid ID: " + std::to_string((int)id) + "\r\n"));
  }
}

TEST(CtuRegistry, MissingValueLeavesTheCallersValue) {
  UiValues f;
  // Only a neighbouring value is stored, so the reads below fail for want of their own value, not
  // because the printer has no data at all.
  f.printer.Dword("CustomWidMax", 297000);
  DiagCapture capture;
  DWORD value = 12345;
  EXPECT_EQ(ctuGetRegistry(&f.context, CTU_REG_CUSTOMWIDMIN, &value), E_FAIL);
  EXPECT_EQ(value, 12345u);
  EXPECT_EQ(ctuGetRegistry(&f.context, CTU_REG_DRIVERPDL, &value), E_FAIL);
  EXPECT_EQ(value, 12345u);
  EXPECT_EQ(capture.Text().find("ctuGetRegistry"), std::string::npos);  // a missing value is not traced
  EXPECT_EQ(ctuGetRegistry(&f.context, CTU_REG_CUSTOMWIDMAX, &value), S_OK);
  EXPECT_EQ(value, 297000u);
}

TEST(CtuRegistry, AnyStoredTypeGivesItsFirstFourBytes) {
  UiValues f;
  f.printer.String("AutoConfigSupport", "1");  // stored as UTF-16 "1" and terminator
  f.printer.String("DevUiHideFlags", "long text");
  DWORD value = 9;
  EXPECT_EQ(ctuGetRegistry(&f.context, CTU_REG_AUTOCONFIGSUPPORT, &value), S_OK);
  // The bytes 31 00 00 00, read as a little-endian DWORD. The string just fits; "long text" with
  // its terminator takes 20 bytes.
  EXPECT_EQ(value, 0x31u);
  value = 9;
  EXPECT_EQ(ctuGetRegistry(&f.context, CTU_REG_DEVUIHIDEFLAGS, &value), E_FAIL);  // does not fit in 4 bytes
  EXPECT_EQ(value, 9u);
}

TEST(CtuRegistry, WriteWithoutAdministerAccessFails) {
  UiValues f;
  DiagCapture capture;
  // The constructor's handle was opened without administer rights; 5 is ERROR_ACCESS_DENIED.
  EXPECT_EQ(ctuSaveRegistry(&f.context, CTU_REG_CUSTOMWIDMIN, 25400), E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR UI: ctuSaveRegistry(..) failed. Error Code : 5\r\n")) << capture.Text();
  capture.Clear();
  // Id 13 fails in the settings layer, which traces its own line.
  EXPECT_EQ(ctuSaveRegistry(&f.context, CTU_REG_DRIVERPDL, 40), E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR UI: dalSaveRegistry(..) failed. Error Code : 5\r\n")) << capture.Text();
}

TEST(CtuRegistry, ContextWithoutPrinterHandle) {
  DiagCapture capture;
  DalContext context{};
  context.tag = DAL_UI_TAG;
  DalContext untagged{};
  untagged.printer = reinterpret_cast<HANDLE>(1);
  // A tag without a handle, a handle without the tag, and a null context. The made-up handle 1
  // must be turned down for the missing tag. As other failures also give E_FAIL, the traced line
  // is what proves the cause.
  for (DALHANDLE c : {static_cast<DALHANDLE>(&context), static_cast<DALHANDLE>(&untagged), DALHANDLE{}}) {
    DWORD value = 3;
    capture.Clear();
    EXPECT_EQ(ctuGetRegistry(c, CTU_REG_CUSTOMWIDMIN, &value), E_FAIL);
    EXPECT_EQ(value, 3u);
    EXPECT_TRUE(capture.Contains("ERROR UI: ctuGetRegistry(..) couldn't get hPrinter\r\n"));
    capture.Clear();
    EXPECT_EQ(ctuSaveRegistry(c, CTU_REG_CUSTOMWIDMIN, 1), E_FAIL);
    EXPECT_TRUE(capture.Contains("ERROR UI: ctuSaveRegistry(..) couldn't get hPrinter\r\n"));
  }
}
