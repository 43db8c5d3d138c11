// The fixture printer folders of tests/printer_folder.h, through the spooler stand-in.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tests/printer_folder.h"

namespace {

// Returns the dependent files in order, followed by a "name=" entry with the driver's name. A
// successful call thus gives at least one entry, and an empty vector means that the spooler
// refused.
std::vector<std::string> DependentFiles(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  std::vector<std::string> files;
  if (!GetPrinterDriverW(printer, nullptr, 3, buffer.data(), needed, &needed)) return files;
  auto* info = reinterpret_cast<DRIVER_INFO_3W*>(buffer.data());
  // Walks strings that follow one another, each step passing one terminator, until the empty
  // string at the end. A null pointer counts as an empty list.
  for (LPCWSTR f = info->pDependentFiles; f && *f; f += lstrlenW(f) + 1) files.push_back(KeshUtf8FromWide(f));
  files.push_back("name=" + KeshUtf8FromWide(info->pName));
  return files;
}

// Names no printer, so the answer depends on which fixture folder is current. On failure the
// result is empty, and std::filesystem::canonical then throws in the tests that use it.
std::string DriverDirectory() {
  WCHAR buffer[1024];
  DWORD needed = 0;
  // The size is passed in bytes: 1024 characters are 2048.
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(buffer), sizeof buffer, &needed))
    return "";
  return KeshUtf8FromWide(buffer);
}

// A missing file reads as an empty string, the same as an empty one.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FixturePrinterFolder, AnswersTheSpoolerInItsForm) {
  // Lives outside the inner block so that the path can still be checked once the fixture is
  // destroyed.
  std::string folder;
  {
    kesh_test::PrinterFolder printer(u"Kesh Fixture A", "Kesh Colour 5200");
    folder = printer.Folder();
    std::string source = printer.Folder() + "/source.bin";
    std::ofstream(source, std::ios::binary) << "built bytes";
    printer.DependentFiles({"A.DLL", "DERDEP_X.XML", "/abs/other.xml"})
        .File("DERDEP_X.XML", "<x/>")
        .Link("keshcolordata.dll", source)
        .Dword("DriverPDL", 20)
        .String("Model", "c5200");
    HANDLE h = printer.Open();
    ASSERT_NE(h, nullptr);
    std::string three = printer.DriverFolder();
    // Bare names come back below the driver folder, while the absolute path is passed through as
    // it is. The order is that of the call above.
    EXPECT_EQ(DependentFiles(h), (std::vector<std::string>{three + "/A.DLL", three + "/DERDEP_X.XML",
                                                           "/abs/other.xml", "name=Kesh Colour 5200"}));
    EXPECT_EQ(Slurp(three + "/DERDEP_X.XML"), "<x/>");
    EXPECT_EQ(Slurp(three + "/keshcolordata.dll"), "built bytes");
    // The driver folder of the current printer, as Windows paths reach it.
    EXPECT_EQ(std::filesystem::canonical(DriverDirectory()), std::filesystem::canonical(printer.Folder()));
    // The link was made as keshcolordata.dll; it must also be found in capitals and through
    // backslashes.
    EXPECT_NE(GetFileAttributesW(KeshWideFromUtf8(DriverDirectory() + "\\3\\KESHCOLORDATA.DLL").c_str()),
              INVALID_FILE_ATTRIBUTES);
    DWORD type = 0, value = 0, needed = 0;
    // An array and not a literal, because the value name is taken as a mutable pointer.
    WCHAR pdl[] = u"DriverPDL";
    EXPECT_EQ(GetPrinterDataW(h, pdl, &type, reinterpret_cast<LPBYTE>(&value), 4, &needed), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 20u);
    // A change shows at the next call.
    printer.Model("Kesh Colour 7000").DependentFiles({"derdep.xml"});
    // Uses the handle opened before the change: it must not hold on to the old driver name or file
    // list.
    EXPECT_EQ(DependentFiles(h), (std::vector<std::string>{three + "/derdep.xml", "name=Kesh Colour 7000"}));
  }
  // Gone with the fixture: the printer and its folder.
  HANDLE h = nullptr;
  WCHAR name[] = u"Kesh Fixture A";
  EXPECT_FALSE(OpenPrinterW(name, &h, nullptr));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(FixturePrinterFolder, TheLastOneMadeIsCurrentUntilItGoes) {
  kesh_test::PrinterFolder first(u"Kesh Fixture 1", "Model 1");
  {
    kesh_test::PrinterFolder second(u"Kesh Fixture 2", "Model 2");
    EXPECT_EQ(std::filesystem::canonical(DriverDirectory()), std::filesystem::canonical(second.Folder()));
    // The current printer now differs from the last one made, so the directory has to follow the
    // explicit choice.
    first.MakeCurrent();
    EXPECT_EQ(std::filesystem::canonical(DriverDirectory()), std::filesystem::canonical(first.Folder()));
    // Makes the second current again, so that its destruction at the end of the block has to hand
    // the place back to the first.
    second.MakeCurrent();
    // Each answers its own driver.
    EXPECT_EQ(DependentFiles(first.Open()), (std::vector<std::string>{"name=Model 1"}));
    EXPECT_EQ(DependentFiles(second.Open()), (std::vector<std::string>{"name=Model 2"}));
  }
  EXPECT_EQ(std::filesystem::canonical(DriverDirectory()), std::filesystem::canonical(first.Folder()));
  // The fixture's destructor has already removed the printer, so there is nothing left to remove.
  EXPECT_FALSE(KeshSpoolerRemovePrinter(u"Kesh Fixture 2"));
}

// Each block lists models, then flags, then help entries. The second block has neither flags nor
// help: its depflags element is still written, but empty, while the helpinfo line is left out.
TEST(FixturePrinterFolder, DependencyXmlListsTheBlocks) {
  std::string xml = kesh_test::DependencyXml(
      {{{"Model A", "Model B"}, {"AutoConfig"}, {{"helpinfo", "htmlhelp", "x.chm"}}}, {{"Model C"}, {}, {}}});
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<modeldependencies>\n"
            "  <modeldependency>\n    <models>\n      <modelitem name=\"Model A\"/>\n"
            "      <modelitem name=\"Model B\"/>\n    </models>\n    <depflags>\n"
            "      <depflagitem name=\"AutoConfig\"/>\n    </depflags>\n"
            "    <helpinfo><htmlhelp name=\"x.chm\"/></helpinfo>\n  </modeldependency>\n"
            "  <modeldependency>\n    <models>\n      <modelitem name=\"Model C\"/>\n    </models>\n"
            "    <depflags>\n    </depflags>\n  </modeldependency>\n</modeldependencies>\n");
}

}  // namespace
