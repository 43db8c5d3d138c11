// Fixture printer folders: a temporary folder in the spooler stand-in's form
// (platform/spooler.h), registered under a printer name and made the current
// printer, so that OpenPrinterW, GetPrinterDriverW and GetPrinterDriverDirectoryW
// answer it. Everything is written at once; the spooler reads the files on each
// call, so a test may change the folder between calls.
//
//   kesh_test::PrinterFolder printer(u"Kesh Fixture", "Kesh Colour 5200");
//   printer.DependentFiles({"keshoutput.dll", "derdep_c5200.xml"})
//       .File("derdep_c5200.xml", kesh_test::DependencyXml({{{"Kesh Colour 5200"}, {"AutoConfig"},
//                                                            {{"filteritems", "imgdll", "keshcolordata.dll"}}}}))
//       .Link("keshcolordata.dll", KESH_COLORDATA_DLL)
//       .Dword("DriverPDL", 40);
//   HANDLE h = printer.Open();  // closed by the destructor
//
// The destructor closes the handles it opened, forgets the printer and removes
// the folder.
//
// A fixture printer of tests/driver/fixtures/printers/make_printers.py is
// copied whole (the test needs KESH_FIXTURE_PRINTERS defined, see
// tests/driver/fixtures/printers/CMakeLists.txt):
//
//   kesh_test::FixturePrinter printer("kesh-xps");         // printer name "kesh-xps"
//   printer.Link("coreui.dll", KESH_CORE_UI_DLL);           // files it does not make
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/spooler.h"
#include "platform/text.h"

namespace kesh_test {

// One block of a model-dependency XML: the models it lists, the settings-item
// keywords it supports and its values (element, attribute element, value).
struct ModelBlock {
  std::vector<std::string> models;
  std::vector<std::string> depflags;
  struct Value {
    std::string element, attributeElement, value;
  };
  std::vector<Value> values;
};

// Text as an XML attribute value.
inline std::string XmlAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// A model-dependency XML document holding the blocks under one top element.
inline std::string DependencyXml(const std::vector<ModelBlock>& blocks) {
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<modeldependencies>\n";
  for (const ModelBlock& b : blocks) {
    x += "  <modeldependency>\n    <models>\n";
    for (const std::string& m : b.models) x += "      <modelitem name=\"" + XmlAttribute(m) + "\"/>\n";
    x += "    </models>\n    <depflags>\n";
    for (const std::string& d : b.depflags) x += "      <depflagitem name=\"" + XmlAttribute(d) + "\"/>\n";
    x += "    </depflags>\n";
    for (const ModelBlock::Value& v : b.values)
      x += "    <" + v.element + "><" + v.attributeElement + " name=\"" + XmlAttribute(v.value) + "\"/></" + v.element + ">\n";
    x += "  </modeldependency>\n";
  }
  return x + "</modeldependencies>\n";
}

class PrinterFolder {
 public:
  explicit PrinterFolder(std::u16string printerName = u"Kesh Fixture", const std::string& model = "Kesh Colour 5200")
      : name_(std::move(printerName)) {
    static std::atomic<int> serial{0};
    folder_ = std::filesystem::temp_directory_path() /
              ("kesh-printer-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(folder_ / "3");
    model_ = model;
    WriteDriver();
    std::ofstream(folder_ / "printer-data.txt", std::ios::binary);
    KeshSpoolerAddPrinter(name_.c_str(), folder_.c_str());
  }
  ~PrinterFolder() {
    for (HANDLE h : handles_) ClosePrinter(h);
    KeshSpoolerRemovePrinter(name_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  PrinterFolder(const PrinterFolder&) = delete;
  PrinterFolder& operator=(const PrinterFolder&) = delete;

  // The driver's name (the model).
  PrinterFolder& Model(const std::string& model) {
    model_ = model;
    WriteDriver();
    return *this;
  }
  // The dependent files in order, by name in "3/" (or absolute paths).
  PrinterFolder& DependentFiles(const std::vector<std::string>& files) {
    dependent_ = files;
    WriteDriver();
    return *this;
  }
  // The description (DataFile) and the core driver's UI library (ConfigFile), by
  // name in "3/"; empty names are left out.
  PrinterFolder& DriverFiles(const std::string& dataFile, const std::string& configFile) {
    dataFile_ = dataFile;
    configFile_ = configFile;
    WriteDriver();
    return *this;
  }
  // A file in "3/" with these bytes.
  PrinterFolder& File(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / "3" / name, std::ios::binary | std::ios::trunc) << bytes;
    return *this;
  }
  // Replaces every line of a file in "3/" that starts with `prefix` by `line`
  // (lines end in CR LF).
  PrinterFolder& ReplaceLines(const std::string& name, const std::string& prefix, const std::string& line) {
    std::string text = ReadFile(name), out;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      std::string current = text.substr(at, end - at);
      out += (current.rfind(prefix, 0) == 0 ? line : current) + "\r\n";
      at = end + 2;
    }
    return File(name, out);
  }
  // Appends text to a file in "3/".
  PrinterFolder& Append(const std::string& name, const std::string& text) { return File(name, ReadFile(name) + text); }
  // The bytes of a file in "3/" (empty when missing).
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(folder_ / "3" / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // A file in "3/" that is a link to a built file (a library, a data file).
  PrinterFolder& Link(const std::string& name, const std::string& target) {
    std::error_code ec;
    std::filesystem::remove(folder_ / "3" / name, ec);
    std::filesystem::create_symlink(std::filesystem::absolute(target), folder_ / "3" / name);
    return *this;
  }
  // Printer-data values (one line each, appended).
  PrinterFolder& Dword(const std::string& value, DWORD number) {
    return Data(value + "\tREG_DWORD\t" + std::to_string(number) + "\n");
  }
  PrinterFolder& String(const std::string& value, const std::string& text) {
    return Data(value + "\tREG_SZ\t" + text + "\n");
  }
  // `hex`: the bytes as hexadecimal digits ("01", "a0b1").
  PrinterFolder& Binary(const std::string& value, const std::string& hex) {
    return Data(value + "\tREG_BINARY\t" + hex + "\n");
  }
  // The printer-data file as it stands.
  std::string DataText() const {
    std::ifstream in(folder_ / "printer-data.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Copies a printer folder (driver.txt, printer data, capabilities, "3/")
  // over this one; driver.txt's entries are kept by later Model and
  // DependentFiles calls.
  PrinterFolder& CopyFrom(const std::string& source) {
    std::filesystem::copy(source, folder_,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    std::ifstream in(folder_ / "driver.txt", std::ios::binary);
    std::string line;
    extra_.clear();
    dependent_.clear();
    dataFile_.clear();
    configFile_.clear();
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "Name") {
        model_ = value;
      } else if (key == "DataFile") {
        dataFile_ = value;
      } else if (key == "ConfigFile") {
        configFile_ = value;
      } else if (key == "DependentFiles") {
        for (size_t at = 0; at <= value.size();) {
          size_t end = value.find(';', at);
          if (end == std::string::npos) end = value.size();
          if (end > at) dependent_.push_back(value.substr(at, end - at));
          at = end + 1;
        }
      } else {
        extra_.push_back(key + "=" + value);
      }
    }
    WriteDriver();
    return *this;
  }
  // Makes this printer the current one again (after another fixture was made).
  void MakeCurrent() { KeshSpoolerAddPrinter(name_.c_str(), folder_.c_str()); }

  // A printer handle for use; the destructor closes it. Null when the open fails.
  HANDLE Open() {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    std::u16string n = name_;
    if (!OpenPrinterW(n.data(), &h, &defaults)) return nullptr;
    handles_.push_back(h);
    return h;
  }

  const std::u16string& Name() const { return name_; }
  // The description's file name (DataFile), empty when none.
  const std::string& DataFile() const { return dataFile_; }
  std::string NameUtf8() const { return KeshUtf8FromWide(name_); }
  // The printer folder, and its driver-file folder "3".
  std::string Folder() const { return folder_.string(); }
  std::string DriverFolder() const { return (folder_ / "3").string(); }

 private:
  PrinterFolder& Data(const std::string& line) {
    std::ofstream(folder_ / "printer-data.txt", std::ios::binary | std::ios::app) << line;
    return *this;
  }
  void WriteDriver() {
    std::string deps;
    for (const std::string& f : dependent_) deps += (deps.empty() ? "" : ";") + f;
    std::ofstream out(folder_ / "driver.txt", std::ios::binary | std::ios::trunc);
    out << "Name=" << model_ << "\nDependentFiles=" << deps << "\n"
        << (dataFile_.empty() ? "" : "DataFile=" + dataFile_ + "\n")
        << (configFile_.empty() ? "" : "ConfigFile=" + configFile_ + "\n");
    for (const std::string& e : extra_) out << e << "\n";
  }

  std::u16string name_;
  std::string model_;
  std::vector<std::string> dependent_;
  std::string dataFile_, configFile_;
  std::vector<std::string> extra_;  // further driver.txt entries ("Key=Value")
  std::filesystem::path folder_;
  std::vector<HANDLE> handles_;
};

#ifdef KESH_FIXTURE_PRINTERS
// A copy of the fixture printer `id`, registered under `printerName` (the id
// when empty) and made the current printer.
class FixturePrinter : public PrinterFolder {
 public:
  explicit FixturePrinter(const std::string& id, std::u16string printerName = u"")
      : PrinterFolder(printerName.empty() ? KeshWideFromUtf8(id) : printerName) {
    CopyFrom(Source(id));
  }
  // The generated folder itself (read only: copy it before changing anything).
  static std::string Source(const std::string& id) { return std::string(KESH_FIXTURE_PRINTERS) + "/" + id; }
};
#endif

}  // namespace kesh_test
