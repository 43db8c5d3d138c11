// The KMWR test printer: a fixture printer folder whose "3" holds the
// model-dependency XML naming the model settings file, that file (the
// fixture's or a variant of it), the model data file and the renderer
// stand-in; and the stand-in's call log.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filters/output/xps_output.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tests/filters/output/fake_store.h"
#include "tests/printer_folder.h"

#ifndef KMWR_STANDIN_DIR
#error "KMWR_STANDIN_DIR names the folder of the built renderer stand-ins"
#endif

namespace kmwrtest {

inline const char* kPrinterName = "KmwrTest";
inline const char* kModelName = "KESH KMWR 1";
#ifdef KMWR_FIXTURE_DIR
inline const std::string kFixtures = KMWR_FIXTURE_DIR;
#else
inline const std::string kFixtures = "tests/filters/output/fixtures/kmwr/";
#endif

// A one-copy RGB job for the KMWR test printer: A4 portrait at 600 dpi, plain
// paper from the automatic tray.
inline void KmwrJob(kmwstest::FakeStore* s) {
  using namespace keshoutput;
  s->colorType = kColorTypeRgb;
  s->Id(kItemDeviceLanguage, kLanguageKmwr);
  s->Text(168, kPrinterName);
  s->Int(kItemCopies, 1);
  s->Int(kItemYResolution, 600);
  s->Int(kItemXResolution, 600);
  s->Id(kItemPaperSize, 27);
  s->Id(kItemOrientation, 231);
  s->Id(kItemInputBin, 308);
  s->Id(kItemMediaType, 49);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The fixture's model settings with some keys of a section changed; an empty
// value removes the key.
inline std::string ModelIni(const std::string& section = "", const std::map<std::string, std::string>& changes = {}) {
  std::istringstream in(ReadText(kFixtures + "kmwrmodel.ini"));
  std::string out, line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') current = line.substr(1, line.find(']') - 1);
    const size_t eq = line.find('=');
    if (current == section && eq != std::string::npos) {
      auto it = changes.find(line.substr(0, eq));
      if (it != changes.end()) {
        if (!it->second.empty()) out += it->first + "=" + it->second + "\n";
        continue;
      }
    }
    out += line + "\n";
  }
  return out;
}

struct PrinterOptions {
  std::string ini = ModelIni();
  bool gmFile = true;
  std::string renderer = "kmwrrender.dll";  // the stand-in linked in as prender
  std::string imgdll = "kmwrmodel.ini";     // empty: the model has no value
};

// The printer folder, removed with the object.
class Printer {
 public:
  explicit Printer(const PrinterOptions& o = PrinterOptions())
      : folder_(KeshWideFromUtf8(kPrinterName), kModelName) {
    folder_.DependentFiles({"keshoutput.dll", "derdep_kmwr.xml", "kmwrmodel.ini"})
        .File("derdep_kmwr.xml", kesh_test::DependencyXml({Block(o)}))
        .File("kmwrmodel.ini", o.ini);
    if (o.gmFile) folder_.File("kmwr.gm", ReadText(kFixtures + "kmwr.gm"));
    if (!o.renderer.empty())
      folder_.Link("kmwrrender.dll", (std::filesystem::path(KMWR_STANDIN_DIR) / o.renderer).string());
  }
  std::string folder() const { return folder_.Folder(); }

  static kesh_test::ModelBlock Block(const PrinterOptions& o) {
    kesh_test::ModelBlock b{{kModelName}, {}, {}};
    if (!o.imgdll.empty()) b.values.push_back({"filteritems", "imgdll", o.imgdll});
    return b;
  }

 private:
  kesh_test::PrinterFolder folder_;
};

// The stand-in's log, in a file of its own while the object lives.
class RendererLog {
 public:
  explicit RendererLog(int blocksPerBand = 1) {
    static int serial = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("kmwr_log_" + std::to_string(::getpid()) + "_" + std::to_string(serial++)))
                .string();
    ::setenv("KESH_KMWR_LOG", path_.c_str(), 1);
    ::setenv("KESH_KMWR_BLOCKS", std::to_string(blocksPerBand).c_str(), 1);
  }
  ~RendererLog() {
    ::unsetenv("KESH_KMWR_LOG");
    ::unsetenv("KESH_KMWR_BLOCKS");
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(path_));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

 private:
  std::string path_;
};

}  // namespace kmwrtest
