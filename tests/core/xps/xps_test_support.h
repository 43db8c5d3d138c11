// Shared by the package tests, the listing tool, the fuzz target and the
// benchmark: a memory context, an error log that keeps every message, the
// host-stream stand-in, the ZIP reader and the part directory over a package.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/pm/pm.h"
#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_piece.h"
#include "core/xps/package/xps_zip.h"
#include "core/xps/xps_result.h"
#include "tests/core/xps/host_stream.h"

struct XPSTestPackage {
  XPSTestPackage();
  ~XPSTestPackage();
  XPSTestPackage(const XPSTestPackage&) = delete;
  XPSTestPackage& operator=(const XPSTestPackage&) = delete;

  // Opens the reader and directory over a memory buffer (the buffer must
  // outlive them) or a file descriptor. The package keeps one extra
  // reference to the host stream so tests can look at its positions.
  int32_t OpenMemory(const void* data, size_t size, const XPSHostStreamOptions& options = {});
  int32_t OpenFd(int fd, const XPSHostStreamOptions& options = {});
  // Releases the directory (which drains the package) and the host stream.
  void Close();

  XPSHostStream* host() { return AsHostStream(hostStream); }

  HANDLE heap = nullptr;
  PMContext ctx{};
  alignas(16) uint8_t logBytes[XPS_ERROR_LOG_HOST_SIZE];
  XPSErrorLog* log = nullptr;
  XPSInputStream* hostStream = nullptr;
  XPSPartDirectory* dir = nullptr;
  std::vector<std::string> messages;  // every message, as logged
  // Whether a message equals `text`; every message, one a line.
  bool Logged(const std::string& text) const;
  std::string AllMessages() const;

 private:
  int32_t Finish(XPSInputStream* stream);
};

// Reads a stream to its end (or `limit` bytes), consuming what each request
// returns. Returns the result of the first failing call, else 0.
int32_t XPSTestReadStream(XPSInputStream* stream, std::string* out, uint64_t limit = UINT64_MAX);
// Opens the part and reads it as above.
int32_t XPSTestReadPart(XPSPart* part, std::string* out, uint64_t limit = UINT64_MAX);
// One entry as it arrived: its name, declared size, the bytes read through
// its stream (up to the declared size) and the result of reading.
struct XPSTestEntry {
  std::string name;
  uint32_t size;
  std::string bytes;
  int32_t result;
  bool operator==(const XPSTestEntry&) const = default;
};
struct XPSTestListing {
  std::vector<XPSTestEntry> entries;
  int32_t result = 0;  // the first nonzero answer of the directory
  std::vector<std::string> messages;
  uint64_t hostMark = 0;  // the host stream's mark and read position at the end
  uint64_t hostRead = 0;
};
// Drains the package with XPSInputDirectoryRequest(NULL), listing every entry
// from the arrival callback.
XPSTestListing XPSTestListPackage(const std::vector<uint8_t>& data, const XPSHostStreamOptions& options = {});

// Reads a whole file into memory; empty when it cannot be read.
std::vector<uint8_t> XPSTestLoadFile(const std::string& path);

// A package of stored (uncompressed) ZIP entries in the order given, with its
// central directory.
std::vector<uint8_t> XPSTestStoredZip(const std::vector<std::pair<std::string, std::string>>& entries);
