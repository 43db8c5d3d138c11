/*
 * Lets tests see which pixels a fill touched and how often. Creation copies the logging device's
 * slot table, fetched once and kept in two globals, then lays three fill slots of its own over the
 * copy. A fill slot hands the call to the saved logging slot, stops there if a failure status is
 * set, and otherwise counts the call and paints it row by row, trapezoid runs being decoded into
 * rows first. The query functions read the same pixel counts until RecordingClear zeroes them.
 */
#include "tests/core/pdi/recording_device.h"

#include <new>

namespace {

// The logging device's slots, taken once from a device made for that.
DLDeviceSlots g_logging;
// Set only once the copy is made, so a creation that fails before that tries again on the next
// call.
bool g_have = false;

RecordingDevice* R(DLDevice* d) { return reinterpret_cast<RecordingDevice*>(d); }

void Paint(RecordingDevice* r, int32_t y, int64_t x0, int64_t x1) {
  if (x1 < x0) return;
  if (y < 0 || y >= r->height) {
    r->outside += x1 - x0 + 1;
    return;
  }
  // Ends are inclusive: -3..5 has 3 pixels outside and goes on from 0, while -5..-2 has 4 and
  // leaves nothing for the loop.
  if (x0 < 0) {
    r->outside += (x1 < 0 ? x1 : -1) - x0 + 1;
    x0 = 0;
  }
  if (x1 >= r->width) {
    // With width 256, 250..260 counts 5 pixels outside and 300..310 counts 11, as the part starts
    // at x0 once that is past the edge.
    r->outside += x1 - (x0 > r->width ? x0 : r->width) + 1;
    x1 = r->width - 1;
  }
  for (int64_t x = x0; x <= x1; ++x) ++r->hits[size_t(y) * size_t(r->width) + size_t(x)];
}

DLStatus FillSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) {
  RecordingDevice* r = R(d);
  if (r->logFills) g_logging.DLFillSpan(d, y, x0, x1);
  // The log is written first, so a call made to fail can still appear there but is neither counted
  // nor painted.
  if (r->failWith) return r->failWith;
  ++r->spans;
  if (x1 < x0) ++r->malformed;
  Paint(r, y, x0, x1);
  return DL_OK;
}

DLStatus FillRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  RecordingDevice* r = R(d);
  if (r->logFills) g_logging.DLFillRect(d, x0, y0, x1, y1);
  if (r->failWith) return r->failWith;
  ++r->rects;
  if (x1 < x0 || y1 < y0) ++r->malformed;
  // A 64-bit y lets the loop end even when y1 is the largest int32_t.
  for (int64_t y = y0; y <= y1; ++y) Paint(r, int32_t(y), x0, x1);
  return DL_OK;
}

DLStatus FillTrapezoids(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0,
                        int32_t dx1, const uint8_t* l, const uint8_t* rc) {
  RecordingDevice* r = R(d);
  if (r->logFills) g_logging.DLFillTrapezoids(d, y, x0, x1, rows, dx0, dx1, l, rc);
  if (r->failWith) return r->failWith;
  ++r->trapezoids;
  if (rows < 1 || dx0 < -128 || dx0 > 127 || dx1 < -128 || dx1 > 127) {
    ++r->malformed;
    return DL_OK;
  }
  for (const RecordedRow& row : DecodeTrapezoids(y, x0, x1, rows, dx0, dx1, l, rc)) {
    if (row.x1 < row.x0) ++r->malformed;
    Paint(r, row.y, row.x0, row.x1);
  }
  return DL_OK;
}

void Destroy(void* o, void*, void*, void*) {
  RecordingDevice* r = static_cast<RecordingDevice*>(o);
  DLDeviceReleaseRefs(&r->logging.device);
  // The record was built by placement new, so this explicit destructor call must free its vectors
  // before the memory goes back.
  r->~RecordingDevice();
  CoreFree(r);
}

}  // namespace

std::vector<RecordedRow> DecodeTrapezoids(int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0,
                                          int32_t dx1, const uint8_t* l, const uint8_t* rc) {
  std::vector<RecordedRow> out;
  int64_t a = x0, b = x1;
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t row = int64_t(y) + i;
    out.push_back({int32_t(row), int32_t(a), int32_t(b)});
    // The bit of the step from row to row + 1: bit (row mod 8) of byte
    // (row div 8 - y div 8), least significant first.
    const int64_t byte = (row >> 3) - (int64_t(y) >> 3);
    const int bit = int(row & 7);
    // With x0 10, dx0 -1 and carries 1, 0 the left ends are 10, 10, 9. The last row's carry is
    // read too, so the arrays must reach its byte.
    a += dx0 + (l ? (l[byte] >> bit) & 1 : 0);
    b += dx1 + (rc ? (rc[byte] >> bit) & 1 : 0);
  }
  return out;
}

DLDevice* RecordingDeviceCreate(PMContext* memory, int32_t width, int32_t height,
                                std::vector<std::string>* log) {
  if (!g_have) {
    std::vector<std::string> scratch;
    DLDevice* l = LoggingDeviceCreate(memory, &scratch, 1);
    if (!l) return nullptr;
    g_logging = l->operations;
    g_have = true;
    CoreRefRelease(l);
  }
  void* p = PMAlloc(memory, sizeof(RecordingDevice), PM_CLASS_DISPLAY, PM_HERE);
  if (!p) return nullptr;
  RecordingDevice* r = new (p) RecordingDevice{};
  DLDevice* d = &r->logging.device;
  DLNullDeviceInit(nullptr, d, 0x301C7, memory);
  // Must stay before the fill slots are set below, since it replaces the whole table.
  d->operations = g_logging;
  d->base.destroy = Destroy;
  // This pointer is never null, so RecordingClear can empty the log unchecked, including one that
  // the caller passed.
  r->logging.log = log ? log : &r->ownLog;
  r->logging.bytesPerColour = 1;
  r->width = width;
  r->height = height;
  r->hits.assign(size_t(width) * size_t(height), 0);
  d->operations.DLFillSpan = FillSpan;
  d->operations.DLFillRect = FillRect;
  d->operations.DLFillTrapezoids = FillTrapezoids;
  return d;
}

RecordingDevice* Recording(DLDevice* device) { return R(device); }

std::vector<uint8_t> RecordingCoverage(const RecordingDevice* r) {
  std::vector<uint8_t> v(r->hits.size());
  for (size_t i = 0; i < v.size(); ++i) v[i] = r->hits[i] ? 1 : 0;
  return v;
}

int64_t RecordingOverpaint(const RecordingDevice* r) {
  int64_t n = 0;
  for (uint16_t h : r->hits) n += h > 1;
  return n;
}

void RecordingClear(RecordingDevice* r) {
  std::fill(r->hits.begin(), r->hits.end(), 0);
  r->outside = 0;
  r->spans = r->rects = r->trapezoids = r->malformed = 0;
  r->logging.log->clear();
}

std::string RecordingPicture(const RecordingDevice* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  std::string s;
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      bool in = y >= 0 && y < r->height && x >= 0 && x < r->width &&
                r->hits[size_t(y) * size_t(r->width) + size_t(x)];
      s += in ? '#' : '.';
    }
    s += '\n';
  }
  return s;
}
