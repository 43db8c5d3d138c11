// Helpers shared by the KMWS byte-layer tests: byte strings, temporary files
// and the independent decoder script.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/diag.h"

namespace kmwstest {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline void PutBE32(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 24));
  b.push_back(static_cast<uint8_t>(v >> 16));
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// A file in the temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& tag) {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("kmws_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  void Write(const Bytes& data) const {
    std::ofstream f(path_, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Runs the decoder script with the given arguments (fixed by the tests);
// answers its exit status and standard output.
inline int RunDecoder(const std::string& args, std::string& output) {
  const std::string cmd = "python3 tools/kmws/kmws_decode.py " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  output.clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Captures everything written to the diagnostic sink while it lives.
class DiagCapture {
 public:
  DiagCapture() { previous_ = KeshDiagSetSink(&DiagCapture::Sink, this, &previousContext_); }
  ~DiagCapture() { KeshDiagSetSink(previous_, previousContext_); }
  // Read once the threads that log have ended.
  const std::string& text() const { return text_; }
  void clear() {
    std::lock_guard<std::mutex> hold(lock_);
    text_.clear();
  }

 private:
  // The output filter logs from its own thread and from the render thread at once.
  static void Sink(void* self, const char* text) {
    auto* capture = static_cast<DiagCapture*>(self);
    std::lock_guard<std::mutex> hold(capture->lock_);
    capture->text_ += text;
  }
  KeshDiagSink previous_ = nullptr;
  void* previousContext_ = nullptr;
  std::mutex lock_;
  std::string text_;
};

}  // namespace kmwstest

namespace kmwstest {

// Reads a PBM (P4, bit 1 = ink), PGM (P5) or PPM (P6) written by the decoder;
// PBM pixels come back as grey levels, 0 for ink and 255 for paper.
struct Image {
  int width = 0, height = 0, channels = 0;
  Bytes data;
  const uint8_t* at(int x, int y) const { return &data[(static_cast<size_t>(y) * width + x) * channels]; }
};

inline bool ReadImage(const std::string& path, Image& img) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 1;  // P4 has none
  if (!(f >> magic >> img.width >> img.height)) return false;
  if (magic != "P4" && !(f >> maxval)) return false;
  img.channels = magic == "P6" ? 3 : 1;
  f.get();
  img.data.resize(static_cast<size_t>(img.width) * img.height * img.channels);
  if (magic == "P4") {
    const size_t rowBytes = (static_cast<size_t>(img.width) + 7) / 8;
    Bytes row(rowBytes);
    for (int y = 0; y < img.height; ++y) {
      f.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(rowBytes));
      for (int x = 0; x < img.width; ++x)
        img.data[static_cast<size_t>(y) * img.width + x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    return static_cast<bool>(f);
  }
  f.read(reinterpret_cast<char*>(img.data.data()), static_cast<std::streamsize>(img.data.size()));
  return static_cast<bool>(f);
}

// Reads the decoder's image of one page plane ("C", "M", "Y", "K" or "RGB"),
// whichever form it has (PBM for 1-bit planes, PGM, PPM).
inline bool ReadPlane(const std::string& dir, int page, const std::string& plane, Image& img) {
  const std::string base = dir + "/page" + std::to_string(page) + "-" + plane;
  for (const char* ext : {".pbm", ".pgm", ".ppm"})
    if (std::filesystem::exists(base + ext)) return ReadImage(base + ext, img);
  return false;
}

}  // namespace kmwstest
