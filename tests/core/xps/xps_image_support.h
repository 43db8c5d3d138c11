// Test support for the image decoders: a job with its own heap and an error
// log that keeps every message, a package part over memory (declared size
// known or 0) whose streams are host streams with chosen chunk sizes, and a
// helper that runs one decoder on a bare decoded-image record and collects
// every row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pm/pm.h"
#include "core/xps/image/xps_imagedecode.h"
#include "core/xps/package/xps_part.h"
#include "core/xps/xps_job.h"
#include "tests/core/xps/host_stream.h"
#include "tests/core/xps/xps_test_support.h"

// The package tests' heap, memory context and message-keeping log, as a job.
struct XPSImageTestJob {
  XPSImageTestJob();
  XPSTestPackage package;
  HANDLE& heap = package.heap;
  PMContext& ctx = package.ctx;
  std::vector<std::string>& messages = package.messages;
  XPSJob job{};
  size_t BlocksInUse() const;
};

// A part over a copy of `bytes`; `declaredSize` is what its size operation
// answers (the real length unless told otherwise; 0 = unknown). Every open
// makes a host stream over the bytes with `options`. One reference.
struct XPSImageTestPart {
  XPSPart part;
  std::string name;
  std::vector<uint8_t> bytes;
  uint32_t declaredSize;
  XPSHostStreamOptions options;
  int opens = 0;
  int failOpenAt = -1;  // this open (0-based) fails with 24
};
XPSPart* XPSImageTestPartCreate(PMContext* ctx, const std::string& name, const std::vector<uint8_t>& bytes,
                                const XPSHostStreamOptions& options = {}, int64_t declaredSize = -1);
inline XPSImageTestPart* AsImageTestPart(XPSPart* part) { return reinterpret_cast<XPSImageTestPart*>(part); }

using XPSImageDecodeFn = int32_t (*)(XPSDecodedImage*);

// Everything a decoder delivered for one part.
struct XPSDecodedResult {
  int32_t setup = -1;      // the entry's answer
  int32_t rowResult = -1;  // the first row answer other than 0 (2 after the last row)
  uint32_t rowsRead = 0;
  uint32_t width = 0, height = 0;
  uint16_t xResolution = 0, yResolution = 0;
  uint16_t components = 0, bits = 0;
  uint8_t scRGB = 0, hasAlpha = 0;
  std::string pixels;  // every row, concatenated
  std::string alpha;
  std::string profile;
  size_t blocksAfter = 0;  // memory-context blocks left after finish and the brush's frees
  std::vector<std::string> messages;
  bool streamAtStart = false;  // a "not my format" answer left the stream at byte 0
  int partOpens = 0;           // streams opened on the part, the decoder's own included
};

struct XPSDecodeOptions {
  XPSHostStreamOptions stream{};
  int64_t declaredSize = -1;
  uint32_t maxRows = UINT32_MAX;
  const char* name = "image.bin";
  const char* profileName = nullptr;
  int32_t clippedOut = 0;
  long failAllocationAfter = -1;  // heap allocations allowed before they fail
  size_t heapMaximum = 0;         // the most bytes the job's heap may hold while decoding (0: no limit)
};

XPSDecodedResult XPSTestDecode(XPSImageDecodeFn decoder, const std::vector<uint8_t>& bytes,
                               const XPSDecodeOptions& options = {});
// Row bytes of the decoded image.
size_t XPSTestRowBytes(const XPSDecodedResult& r);

std::vector<uint8_t> XPSTestReadFile(const std::string& path);
