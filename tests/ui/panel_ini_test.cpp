// The model database INI (OEMWriteModelInfoIni), read back by Python's
// configparser.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "driver/dal_ui.h"
#include "platform/spooler.h"
#include "tests/needs.h"
#include "tests/printer_folder.h"
#include "ui/oemui.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF pairs as they are, so comparisons are byte for byte. A file that cannot
// be opened reads as an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// configparser's reading of the file: section TAB key TAB value lines.
std::string ConfigParser(const fs::path& path) {
  std::string command = "python3 " KESH_READ_INI " '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // The marker makes the comparison fail when the script exits with an error, even if the lines it
  // printed before that look right.
  if (pclose(pipe) != 0) out += "(configparser failed)";
  return out;
}

// Points KESH_WINDOWS_DIR at a temporary folder for each test, so the INI is written there. The
// folder is removed afterwards, and each test starts without a file unless it writes one itself.
class PanelIni : public ::testing::Test {
 protected:
  void SetUp() override {
    KESH_NEED_TOOL(kesh_test::OnPath("python3"), "python3");
    // The process id keeps test processes that run at the same time out of each other's folder.
    windows_ = fs::temp_directory_path() / ("kesh-windows-" + std::to_string(::getpid()));
    fs::create_directories(windows_ / "System32");
    setenv("KESH_WINDOWS_DIR", windows_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KESH_WINDOWS_DIR");
    std::error_code ec;
    // With an error code the removal does not throw, so a failed cleanup does not fail the test.
    fs::remove_all(windows_, ec);
  }
  fs::path Ini() const { return windows_ / "System32" / "derdb.ini"; }

  // A printer of `model` whose model-dependency XML holds `values`.
  std::unique_ptr<kesh_test::PrinterFolder> Printer(const std::u16string& name, const std::string& model,
                                                    std::vector<kesh_test::ModelBlock::Value> values) {
    auto p = std::make_unique<kesh_test::PrinterFolder>(name, model);
    p->DependentFiles({"derdep_c5200.xml"})
        .File("derdep_c5200.xml", kesh_test::DependencyXml({{{model}, {}, std::move(values)}}));
    return p;
  }

  // OEMWriteModelInfoIni on a context holding the printer's handle.
  int Write(kesh_test::PrinterFolder& printer) {
    // Everything but the tag and the printer handle stays zero, so the model values have to be
    // found through the handle.
    DalContext context{};
    context.tag = DAL_UI_TAG;
    context.printer = printer.Open();
    return OEMWriteModelInfoIni(&context);
  }

  // The model name becomes the INI section, and the three derdb64items values become its LoadDll,
  // ResDll and Version keys.
  static std::vector<kesh_test::ModelBlock::Value> Values(const std::string& model, const std::string& load,
                                                          const std::string& res, const std::string& version) {
    return {{"modelinfos", "modelname", model},
            {"derdb64items", "loaddll", load},
            {"derdb64items", "resdll", res},
            {"derdb64items", "version", version}};
  }

  fs::path windows_;
};

TEST_F(PanelIni, ModelSectionWithoutAnEmptyResDll) {
  // The printer's model, "Kesh Colour 5200", goes into the dependency XML, while "KC5200" from
  // modelname names the section. The empty resdll yields no ResDll line and does not stop the
  // other two.
  auto printer = Printer(u"Kesh Ini A", "Kesh Colour 5200", Values("KC5200", "derno5200.dll", "", "1.2.3.4"));
  EXPECT_EQ(Write(*printer), 1);
  EXPECT_EQ(ConfigParser(Ini()), "KC5200\tLoadDll\tderno5200.dll\nKC5200\tVersion\t1.2.3.4\n");
}

TEST_F(PanelIni, SecondPrinterOfTheModelLeavesTheFileAsItWas) {
  {
    // The inner block closes the stream, so the text is on disk before the INI is updated.
    std::ofstream out(Ini(), std::ios::binary);
    out << "; machine-wide model database\r\n[Other Model]\r\nLoadDll=other.dll\r\n\r\n[KC5200]\r\n"
           "Version=0.9\r\nExtra = kept ; not a comment\r\n";
  }
  auto a = Printer(u"Kesh Ini A", "Kesh Colour 5200", Values("KC5200", "derno5200.dll", "dernores.dll", "1.0"));
  EXPECT_EQ(Write(*a), 1);
  const std::string first = ReadBytes(Ini());
  // Version is replaced where it stands, and the two new keys follow the section's last line. The
  // comment, the other section, the unknown key and the CR LF endings survive.
  EXPECT_EQ(first,
            "; machine-wide model database\r\n[Other Model]\r\nLoadDll=other.dll\r\n\r\n[KC5200]\r\n"
            "Version=1.0\r\nExtra = kept ; not a comment\r\nLoadDll=derno5200.dll\r\nResDll=dernores.dll\r\n");
  // configparser by default takes a semicolon inside a value as text, so Extra keeps its tail.
  EXPECT_EQ(ConfigParser(Ini()),
            "Other Model\tLoadDll\tother.dll\nKC5200\tVersion\t1.0\nKC5200\tExtra\tkept ; not a comment\n"
            "KC5200\tLoadDll\tderno5200.dll\nKC5200\tResDll\tdernores.dll\n");
  auto b = Printer(u"Kesh Ini B", "Kesh Colour 5200", Values("KC5200", "derno5200.dll", "dernores.dll", "1.0"));
  EXPECT_EQ(Write(*b), 1);
  // Writing equal values again still reports 1, but must neither append duplicates nor reorder
  // lines.
  EXPECT_EQ(ReadBytes(Ini()), first);
}

TEST_F(PanelIni, NothingWrittenWithoutTheValues) {
  const std::string before = "[KC5200]\nLoadDll=old.dll\n";
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // the first case.
  std::ofstream(Ini(), std::ios::binary) << before;
  // Each row spoils one thing. The long values sit just past the limit: 60 letters plus ".dll"
  // make 64 characters, and the section name alone has 64.
  struct Case {
    const char* what;
    std::vector<kesh_test::ModelBlock::Value> values;
  } cases[] = {
      {"no derdb64items", {{"modelinfos", "modelname", "KC5200"}}},
      {"no model name", {{"derdb64items", "loaddll", "a.dll"}, {"derdb64items", "resdll", "b.dll"},
                          {"derdb64items", "version", "1"}}},
      {"no version", {{"modelinfos", "modelname", "KC5200"}, {"derdb64items", "loaddll", "a.dll"},
                       {"derdb64items", "resdll", "b.dll"}}},
      {"a value of 64 characters", Values("KC5200", std::string(60, 'x') + ".dll", "", "1")},
      {"a model name of 64 characters", Values(std::string(64, 'M'), "a.dll", "", "1")},
  };
  for (const Case& c : cases) {
    auto printer = Printer(u"Kesh Ini C", "Kesh Colour 5200", c.values);
    EXPECT_EQ(Write(*printer), 0) << c.what;
    // The update is all or nothing: the row without a version carries a usable LoadDll, yet
    // old.dll must remain.
    EXPECT_EQ(ReadBytes(Ini()), before) << c.what;
  }
  // 63 characters fit.
  auto printer = Printer(u"Kesh Ini D", "Kesh Colour 5200", Values("KC5200", std::string(59, 'y') + ".dll", "", "1"));
  // 59 letters plus ".dll" make 63. The old LoadDll is replaced and Version is added to the same
  // section.
  EXPECT_EQ(Write(*printer), 1);
  EXPECT_EQ(ConfigParser(Ini()), "KC5200\tLoadDll\t" + std::string(59, 'y') + ".dll\nKC5200\tVersion\t1\n");
}

TEST_F(PanelIni, NoWindowsFolderNoFile) {
  // Unset after SetUp has made the folder, so the missing variable is the one obstacle; the XML
  // values are complete.
  unsetenv("KESH_WINDOWS_DIR");
  auto printer = Printer(u"Kesh Ini E", "Kesh Colour 5200", Values("KC5200", "a.dll", "b.dll", "1"));
  EXPECT_EQ(Write(*printer), 0);
  EXPECT_FALSE(fs::exists(Ini()));
  // A printer without a model-dependency XML.
  setenv("KESH_WINDOWS_DIR", windows_.c_str(), 1);
  // The variable is back, so here the return of 0 comes from the printer's lack of model data.
  kesh_test::PrinterFolder bare(u"Kesh Ini F");
  EXPECT_EQ(Write(bare), 0);
  EXPECT_FALSE(fs::exists(Ini()));
}

}  // namespace
