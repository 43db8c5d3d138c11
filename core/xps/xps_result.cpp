/*
 * Names result codes, keeps a log of messages inside a buffer the caller supplies, and maps
 * failures to actions by context. A report is formatted on the stack, shown to the print callback
 * and then appended; the append evicts the oldest entries when space runs out. Entries lie packed
 * from the start of the area, and usedBytes marks the zero length that ends them. The log and the
 * action table must each be initialised before use.
 */
#include "core/xps/xps_result.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The index is the result code, so the order is fixed; nullptr keeps the place of a code without
// text.
constexpr const char* kCodeNames[48] = {
    "Warning",
    "Special",
    "End of data",
    "Clipped out",
    "RECOVER",
    "RECOVERED",
    "ABORT",
    "ABANDON_INTERPRETER",
    "ABANDON_JOB",
    "ABANDON_PAGE",
    "ABANDON_ELEMENT",
    "RECOVERY_FAILED",
    "The XPS container is not correct",
    "Unknown or invalid XML tag",
    "No XML namespace provided",
    "Unknown or invalid XML namespace",
    "Unknown, invalid, or missing XML attribute",
    "Unsupported XML attribute",
    "Unknown name",
    "XML structure error",
    "Incorrect data type",
    "Invalid data value",
    "Out of memory",
    "Disk storage full",
    "File name or IO error",
    "Internal limit exceeded",
    "PrintTicket item in wrong context",
    "Error returned from PDI layer",
    "Error returned from IMG layer",
    "Error returned from DL layer",
    "Error returned from RM layer",
    "Undefined",
    "Unexpected internal error",
    "Not found",
    "Unsupported color space",
    "Not a valid JPEG image",
    nullptr,
    "Not a valid PNG image",
    "Not a valid TIFF image",
    "Not a valid WMPHOTO image",
    nullptr,
    "Invalid ICC profile",
    "Font subsystem initialization error",
    "Color subsystem initialization error",
    "RMInfo related error",
    "Invalid or NULL parameter to function",
    nullptr,
    "an empty XML stream was encountered",
};

// Copying bytes keeps the read valid whatever the alignment of the caller's buffer.
uint16_t ReadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void WriteU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Codes that keep themselves as their action; every other code recovers.
constexpr bool MapsToItself(int32_t code) {
  return code == 0 || (code >= XPS_RECOVER && code <= XPS_RECOVERY_FAILED) || code == XPS_E_INTERNAL;
}

}  // namespace

const char* XPSErrorCodeName(int32_t code) {
  if (code < 0 || code >= static_cast<int32_t>(std::size(kCodeNames))) return nullptr;
  return kCodeNames[code];
}

int32_t XPSErrorLogInit(XPSErrorLog* log, int32_t size) {
  // Refused before anything is written. At 400 bytes a 64-bit header leaves 344, enough for the
  // longest report: 299 characters take 300 text bytes and need 304.
  if (size < XPS_ERROR_LOG_MIN_SIZE) return XPS_E_DATA_VALUE;
  log->printCallback = nullptr;
  log->evictCallback = nullptr;
  // Also cleared so that a fresh log never calls through a stale pointer.
  log->codeName = nullptr;
  log->capacity = static_cast<uint32_t>(size) - sizeof(XPSErrorLog);
  log->evictedCount = 0;
  log->heldCount = 0;
  log->usedBytes = 0;
  log->callbackContext[0] = 0;
  std::memset(XPSErrorLogEntries(log), 0, log->capacity);
  return XPS_OK;
}

void XPSErrorLogSetNameFunc(XPSErrorLog* log, XPSErrorCodeNameFunc func) { log->codeName = func; }

void XPSErrorLogAppend(XPSErrorLog* log, const char* message) {
  const size_t n = std::strlen(message);
  // Keeps the length even with at least one NUL: 5 characters give 6, 6 give 8.
  const size_t len = (n & 1) ? n + 1 : n + 2;
  // Two bytes for the length in front and two for the zero that ends the list.
  const size_t need = len + 4;
  if (need > log->capacity || len > 0xFFFF) return;
  uint8_t* area = XPSErrorLogEntries(log);
  if (need > log->capacity - log->usedBytes) {
    // Whole entries go, oldest first, until the bytes dropped reach `need`.
    uint32_t dropped = 0;
    // With 960 of 968 bytes used, a 20-character message needs 26; three 10-byte entries go,
    // leaving 930, and the new entry brings that to 954.
    while (log->heldCount > 0 && dropped < need) {
      const uint16_t entryLen = ReadU16(area + dropped);
      if (log->evictCallback) {
        // The text pointer is good just for this call, since the move below overwrites the entry.
        // The count before its increment is the entry's sequence number.
        log->evictCallback(log->evictedCount, log->callbackContext,
                           reinterpret_cast<const char*>(area + dropped + 2));
      }
      ++log->evictedCount;
      --log->heldCount;
      dropped += entryLen + 2u;
    }
    // The ranges can overlap, hence memmove; the extra 2 bytes carry the end mark along.
    std::memmove(area, area + dropped, log->usedBytes - dropped + 2);
    log->usedBytes -= dropped;
  }
  uint8_t* entry = area + log->usedBytes;
  WriteU16(entry, static_cast<uint16_t>(len));
  std::memcpy(entry + 2, message, n);
  std::memset(entry + 2 + n, 0, len - n);
  log->usedBytes += static_cast<uint32_t>(len + 2);
  // The end mark is not counted in usedBytes, so the next entry overwrites it.
  WriteU16(area + log->usedBytes, 0);
  ++log->heldCount;
}

void XPSErrorReport(XPSErrorLog* log, int32_t code, const char*, int, const char* format, ...) {
  if (!log) return;
  char buffer[XPS_ERROR_MESSAGE_SIZE];
  const char* name = log->codeName ? log->codeName(code) : nullptr;
  int prefix;
  if (name) {
    prefix = std::snprintf(buffer, sizeof buffer, "(%d:%s): ", code, name);
  } else if (code == 0) {
    prefix = std::snprintf(buffer, sizeof buffer, "(0:Warning) ");
  } else {
    prefix = std::snprintf(buffer, sizeof buffer, "(%d) ", code);
  }
  if (prefix < 0) prefix = 0;
  // snprintf returns the length it wanted, which can exceed the buffer; without this test the
  // remaining size would wrap around.
  if (static_cast<size_t>(prefix) < sizeof buffer - 1) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + prefix, sizeof buffer - prefix, format, args);
    va_end(args);
  }
  // Called before the append, which changes both counts: with 3 evicted and 5 held, this message
  // is number 8.
  if (log->printCallback) {
    log->printCallback(log->heldCount + log->evictedCount, log->callbackContext, buffer);
  }
  XPSErrorLogAppend(log, buffer);
}

int32_t XPSErrorActionTableSize(void) { return static_cast<int32_t>(sizeof(XPSErrorActionTable)); }

void XPSErrorActionTableInit(XPSErrorActionTable* table) {
  for (int32_t context = 0; context < XPS_ERROR_CONTEXT_COUNT; ++context) {
    for (int32_t code = 0; code < XPS_RESULT_CODE_COUNT; ++code) {
      // Code 22 becomes XPS_RECOVER, while code 9 stays 9.
      table->action[context * XPS_RESULT_CODE_COUNT + code] = MapsToItself(code) ? code : XPS_RECOVER;
    }
  }
  // Print tickets: a missing or ended item, or one in the wrong context, is no failure.
  uint32_t* ticket = table->action + XPS_ACTION_CONTEXT_TICKET * XPS_RESULT_CODE_COUNT;
  // These must follow the loop, which has just set all three to XPS_RECOVER.
  ticket[XPS_END_OF_DATA] = 0;
  ticket[XPS_E_PT_CONTEXT] = 0;
  ticket[XPS_NOT_FOUND] = 0;
}

uint32_t XPSGetErrorAction(const XPSErrorActionTable* table, int32_t context, int32_t code) {
  if (context < 0 || context >= XPS_ERROR_CONTEXT_COUNT || code < 0 || code >= XPS_RESULT_CODE_COUNT) {
    // This value is also the stored action for code 32, so a caller can't tell the two apart.
    return XPS_E_INTERNAL;
  }
  return table->action[context * XPS_RESULT_CODE_COUNT + code];
}

// Destroys nothing: the caller acts on the 1, and the count must be at least 1 on entry.
int32_t XPSRefDrop(int32_t* count) { return --*count == 0 ? 1 : 0; }
