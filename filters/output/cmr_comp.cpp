// The line coder: zero skips, repeat runs and literal runs, one command byte
// each, with 255-based extensions for long counts.
#include <cstring>

#include "filters/output/cmr.h"
#include "platform/diag.h"

namespace {

struct LineCommand {
  uint32_t zeros;   // zero bytes before the run
  uint32_t count;   // N: literal length, or repetitions after the first byte
  bool repeat;
  uint32_t start;   // first byte of the run's data in the line
};

// Finds the next command from position pos; false when only zeros (or
// nothing) are left, which are not coded.
inline bool NextCommand(const BYTE* line, uint32_t length, uint32_t& pos, LineCommand& cmd) {
  const uint32_t zeroStart = pos;
  // Paper is mostly zeros: skip them a word at a time.
  while (pos + 8 <= length) {
    uint64_t word;
    std::memcpy(&word, line + pos, 8);
    if (word) break;
    pos += 8;
  }
  while (pos < length && line[pos] == 0) ++pos;
  const uint32_t zeros = pos - zeroStart;
  if (pos >= length) return false;
  cmd.zeros = zeros;
  cmd.start = pos;
  const BYTE b = line[pos];
  uint32_t same = 0;
  while (pos + 1 + same < length && line[pos + 1 + same] == b) ++same;
  if (same >= 2) {
    cmd.repeat = true;
    cmd.count = same;
    pos += same + 1;
    return true;
  }
  // A literal ends at the line end, at a zero, or before a stretch of equal
  // bytes that a repeat run codes better: four in a row, or three followed
  // by a zero.
  uint32_t end = pos + 1;
  uint32_t anchor = pos;
  while (end < length) {
    const BYTE c = line[end];
    if (c == 0) break;
    if (c != line[anchor]) {
      anchor = end++;
      continue;
    }
    const uint32_t run = end - anchor + 1;
    if (run == 4 || (run == 3 && end + 1 < length && line[end + 1] == 0)) {
      end = anchor;
      break;
    }
    ++end;
  }
  cmd.repeat = false;
  cmd.count = end - pos;
  pos = end;
  return true;
}

inline uint32_t ExtensionBytes(uint32_t rest) { return 1 + rest / 255; }

inline uint32_t CommandBytes(const LineCommand& cmd) {
  uint32_t n = 1;
  if (cmd.zeros >= 15) n += ExtensionBytes(cmd.zeros - 15);
  if (cmd.count >= 8) n += ExtensionBytes(cmd.count - 8);
  return n + (cmd.repeat ? 1 : cmd.count);
}

inline BYTE* PutExtension(BYTE* out, uint32_t rest) {
  while (rest >= 255) {
    *out++ = 0xFF;
    rest -= 255;
  }
  *out++ = static_cast<BYTE>(rest);
  return out;
}

}  // namespace

void cmrTraceOverrun(const BYTE* position, uint32_t count, const BYTE* low, const BYTE* high, const char* file,
                     int line) {
  KeshDiagPrintf("Buffer OverRun happened !!(%p)+[%d],(%p),(%p)\r\n", static_cast<const void*>(position),
                 static_cast<int>(count), static_cast<const void*>(low), static_cast<const void*>(high));
  KeshDiagPrintf(" %s (%d)\r\n", file, line);
}

int cmrCheckBounds(const BYTE* position, uint32_t count, const BYTE* low, const BYTE* high, const char* file,
                   int line) {
  // Compare as addresses: the position may lie anywhere relative to the bounds.
  const uintptr_t p = reinterpret_cast<uintptr_t>(position);
  const uintptr_t lo = reinterpret_cast<uintptr_t>(low);
  const uintptr_t hi = reinterpret_cast<uintptr_t>(high);
  if (p >= lo && p <= hi && count <= hi - p) return 0;
  cmrTraceOverrun(position, count, low, high, file, line);
  return 1;
}

uint32_t cmrEstimateLine(const BYTE* line, uint32_t length) {
  if (!line) return 0;
  uint32_t total = 0;
  uint32_t pos = 0;
  LineCommand cmd;
  while (NextCommand(line, length, pos, cmd)) total += CommandBytes(cmd);
  return total;
}

int32_t cmrCompressLine(const BYTE* line, uint32_t length, BYTE* out, const BYTE* low, const BYTE* high) {
  if (length == 0) return 0;
  if (!line || !out) return -1;
  BYTE* const begin = out;
  uint32_t pos = 0;
  LineCommand cmd;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(low);
  const uintptr_t hi = reinterpret_cast<uintptr_t>(high);
  while (NextCommand(line, length, pos, cmd)) {
    // Every byte of the command must land inside the bounds; the trace names
    // the first byte that would not.
    const uint32_t need = CommandBytes(cmd);
    const uintptr_t p = reinterpret_cast<uintptr_t>(out);
    if (p < lo || p > hi || need > hi - p) {
      const BYTE* bad = (p < lo || p >= hi) ? out : reinterpret_cast<const BYTE*>(hi);
      cmrTraceOverrun(bad, 1, low, high, "cmr_comp", __LINE__);
      return -1;
    }
    const BYTE zfield = static_cast<BYTE>(cmd.zeros >= 15 ? 15 : cmd.zeros);
    const BYTE nfield = static_cast<BYTE>(cmd.count >= 8 ? 7 : cmd.count - 1);
    *out++ = static_cast<BYTE>((cmd.repeat ? 0x80 : 0x00) | (zfield << 3) | nfield);
    if (cmd.zeros >= 15) out = PutExtension(out, cmd.zeros - 15);
    if (cmd.count >= 8) out = PutExtension(out, cmd.count - 8);
    if (cmd.repeat) {
      *out++ = line[cmd.start];
    } else {
      std::memcpy(out, line + cmd.start, cmd.count);
      out += cmd.count;
    }
  }
  return static_cast<int32_t>(out - begin);
}
