// A printer whose "3" folder holds the job-code and codec stand-ins
// (jobcode_stub.cpp), a settings context over it, and readers of the
// stand-ins' log and store.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/driver/dal_fixture.h"
#include "tests/printer_folder.h"
#include "tests/ui/accessrole/jc_codec.h"
#include "tests/ui/accessrole/jc_store.h"

namespace aru_test {

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

struct AccessRolePrinter {
  explicit AccessRolePrinter(bool libraries = true, std::u16string name = u"Kesh Access")
      : printer(std::move(name), "Kesh Colour 5200") {
    static std::atomic<int> serial{0};
    dir = (std::filesystem::temp_directory_path() /
           ("kesh-jobcode-" + std::to_string(::getpid()) + "-" + std::to_string(serial++)))
              .string();
    std::filesystem::create_directories(dir);
    setenv("KESH_JOBCODE_DIR", dir.c_str(), 1);
    if (libraries) {
      printer.Link("DERJC64.DLL", KESH_JOBCODE_STUB);
      printer.Link("DPSJC64.dll", KESH_CODEC_STUB);
    }
    // One paper, so that a printer device context opens.
    std::ofstream(printer.Folder() + "/capabilities.txt") << "paper\t9\tA4\t2100\t2970\t50\t50\t50\t50\n";
    // The device sheet's access: printer data may be written.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    std::u16string n = printer.Name();
    OpenPrinterW(n.data(), &handle, &defaults);
    dal.context.printer = handle;
    dal.context.printer_name = printer.Name().c_str();
  }
  ~AccessRolePrinter() {
    if (handle) ClosePrinter(handle);
    unsetenv("KESH_JOBCODE_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  DalContext* Context() { return &dal.context; }

  // Orders for the stand-ins (replaces the control file).
  void Control(const std::string& text) { std::ofstream(dir + "/control.txt", std::ios::trunc) << text; }
  std::string Log() const {
    std::ifstream in(dir + "/log.txt");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Logged(const std::string& line) const {
    for (const std::string& l : LogLines())
      if (l == line) return true;
    return false;
  }
  void ClearLog() { std::ofstream(dir + "/log.txt", std::ios::trunc); }

  // The stand-in's store of this printer.
  std::string StorePath() const { return jc_store::Path(dir, printer.Name()); }
  std::map<unsigned, std::u16string> Store() const { return jc_store::Read(StorePath()); }
  void SetItem(unsigned item, const std::u16string& text) {
    auto items = Store();
    items[item] = text;
    jc_store::Write(StorePath(), items);
  }

  // A printer-data value's bytes as the spooler file holds them (hex for
  // REG_BINARY, decimal for REG_DWORD); empty when missing.
  std::string DataValue(const std::string& name) const {
    std::istringstream in(printer.DataText());
    std::string found;
    for (std::string line; std::getline(in, line);) {
      size_t tab = line.find('\t');
      if (tab != std::string::npos && line.substr(0, tab) == name) found = line.substr(line.find('\t', tab + 1) + 1);
    }
    return found;
  }
  bool HasData(const std::string& name) const {
    std::istringstream in(printer.DataText());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(name + "\t", 0) == 0) return true;
    return false;
  }

  kesh_test::PrinterFolder printer;
  HANDLE handle = nullptr;
  DalFixture dal;
  std::string dir;
};

}  // namespace aru_test
