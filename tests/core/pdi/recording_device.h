// A device for the graphics tests: every call is logged as the foundation's
// logging device writes it, and every span, rectangle and trapezoid run is
// painted into a bitmap, runs decoded through their carry bits, so that a
// fill can be compared pixel by pixel with an independent raster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/dl/dl.h"
#include "tests/core/dl/logging_device.h"

struct RecordingDevice {
  LoggingDevice logging;  // first: the logging slots read the device as this record
  int32_t width = 0, height = 0;
  // Times each pixel was painted, row-major.
  std::vector<uint16_t> hits;
  // Paints that fell outside the bitmap (pixels).
  int64_t outside = 0;
  // Calls by kind.
  int32_t spans = 0, rects = 0, trapezoids = 0;
  // Calls that broke the slot contracts: inverted span or rectangle, a run
  // of no rows, a step beyond a signed byte, a rectangle with y1 < y0.
  int32_t malformed = 0;
  // When false, fills are painted and counted but not written to the log.
  bool logFills = true;
  // When nonzero, the fill slots answer this status instead of painting.
  DLStatus failWith = DL_OK;
  std::vector<std::string> ownLog;  // used when the caller passes no log
};

// A recording device of width x height pixels (refCount 1), allocated from
// `memory`. `log` may be null.
DLDevice* RecordingDeviceCreate(PMContext* memory, int32_t width, int32_t height,
                                std::vector<std::string>* log = nullptr);
RecordingDevice* Recording(DLDevice* device);

// The rows of a trapezoid run as its carry bits decode, each {y, x0, x1}:
// shared by the device and by tests that check a run by hand.
struct RecordedRow {
  int32_t y, x0, x1;
  bool operator==(const RecordedRow&) const = default;
};
std::vector<RecordedRow> DecodeTrapezoids(int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0,
                                          int32_t dx1, const uint8_t* leftCarry, const uint8_t* rightCarry);

// The painted pixels as 0/1, row-major; the number of pixels painted more
// than once.
std::vector<uint8_t> RecordingCoverage(const RecordingDevice* r);
int64_t RecordingOverpaint(const RecordingDevice* r);
void RecordingClear(RecordingDevice* r);
// The bitmap as text ('#' painted, '.' not) over a window, for failure messages.
std::string RecordingPicture(const RecordingDevice* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
