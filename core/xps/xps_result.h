// Result codes of the XPS layer, the job's error log and the error-action table.
//
// Every function of the layer returns one of the codes below (0 is success and
// also the code of a warning). The function that first meets a failure writes
// one message through XPSErrorReport; callers that may survive a failure map
// its code to an action through the error-action table.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
  XPS_OK = 0,
  XPS_WARNING = 0,
  XPS_SPECIAL = 1,
  XPS_END_OF_DATA = 2,
  XPS_CLIPPED_OUT = 3,
  // Action codes: an error action is itself one of these results.
  XPS_RECOVER = 4,
  XPS_RECOVERED = 5,
  XPS_ABORT = 6,
  XPS_ABANDON_INTERPRETER = 7,
  XPS_ABANDON_JOB = 8,
  XPS_ABANDON_PAGE = 9,
  XPS_ABANDON_ELEMENT = 10,
  XPS_RECOVERY_FAILED = 11,
  XPS_E_CONTAINER = 12,
  XPS_E_XML_TAG = 13,
  XPS_E_NO_NAMESPACE = 14,
  XPS_E_NAMESPACE = 15,
  XPS_E_ATTRIBUTE = 16,
  XPS_E_UNSUPPORTED_ATTRIBUTE = 17,
  XPS_E_UNKNOWN_NAME = 18,
  XPS_E_XML_STRUCTURE = 19,
  XPS_E_DATA_TYPE = 20,
  XPS_E_DATA_VALUE = 21,
  XPS_E_MEMORY = 22,
  XPS_E_DISK_FULL = 23,
  XPS_E_IO = 24,
  XPS_E_LIMIT = 25,
  XPS_E_PT_CONTEXT = 26,
  XPS_E_PDI = 27,
  XPS_E_IMG = 28,
  XPS_E_DL = 29,
  XPS_E_RM = 30,
  XPS_E_UNDEFINED = 31,
  XPS_E_INTERNAL = 32,
  XPS_NOT_FOUND = 33,
  XPS_E_COLOR_SPACE = 34,
  XPS_E_JPEG = 35,
  XPS_CODE_36 = 36,
  XPS_E_PNG = 37,
  XPS_E_TIFF = 38,
  XPS_E_WMPHOTO = 39,
  XPS_CODE_40 = 40,
  XPS_E_ICC = 41,
  XPS_E_FONT_INIT = 42,
  XPS_E_COLOR_INIT = 43,
  XPS_E_RMINFO = 44,
  XPS_E_PARAM = 45,
  XPS_W_TRANSPARENCY = 46,  // the "non-opaque transparency" warning
  XPS_E_EMPTY_XML = 47,
  XPS_CODE_48 = 48,  // highest code the action table covers
};

constexpr int32_t XPS_RESULT_CODE_COUNT = 49;
constexpr int32_t XPS_ERROR_CONTEXT_COUNT = 8;

// Contexts of the action table that the layer consults.
constexpr int32_t XPS_ACTION_CONTEXT_JOB = 2;     // a failed document sequence
constexpr int32_t XPS_ACTION_CONTEXT_TICKET = 4;  // print tickets, colour set-up

// Name text of a code; NULL for 36, 40, 46 and codes outside 0-47.
const char* XPSErrorCodeName(int32_t code);

// ---- error log ----

typedef void (*XPSErrorLogCallback)(uint32_t sequence, void* callbackContext, const char* message);
typedef const char* (*XPSErrorCodeNameFunc)(int32_t code);

// Header of a caller-supplied log buffer; the entry area follows it and takes
// the rest of the buffer. Entries: uint16 L (even), L text bytes (message plus
// one or two NULs); a uint16 0 ends the list.
struct XPSErrorLog {
  XPSErrorLogCallback printCallback;
  XPSErrorLogCallback evictCallback;
  XPSErrorCodeNameFunc codeName;
  uint32_t capacity;
  uint32_t evictedCount;
  uint32_t heldCount;
  uint32_t usedBytes;
  uint8_t callbackContext[16];
};
static_assert(sizeof(void*) != 8 || sizeof(XPSErrorLog) == 56, "log header layout");

constexpr int32_t XPS_ERROR_LOG_MIN_SIZE = 400;
constexpr int32_t XPS_ERROR_LOG_HOST_SIZE = 1024;
// Room a formatted message has, terminating NUL included.
constexpr size_t XPS_ERROR_MESSAGE_SIZE = 300;

// First byte of the entry area.
inline uint8_t* XPSErrorLogEntries(XPSErrorLog* log) { return reinterpret_cast<uint8_t*>(log + 1); }
inline const uint8_t* XPSErrorLogEntries(const XPSErrorLog* log) {
  return reinterpret_cast<const uint8_t*>(log + 1);
}

// 21 when size is below 400 (the buffer is left untouched), else 0.
int32_t XPSErrorLogInit(XPSErrorLog* log, int32_t size);
void XPSErrorLogSetNameFunc(XPSErrorLog* log, XPSErrorCodeNameFunc func);
// Appends one message, dropping the oldest entries to make room.
void XPSErrorLogAppend(XPSErrorLog* log, const char* message);

// Formats "(code:name): " or "(code) " (or "(0:Warning) ") and the message into
// a 300-byte buffer, cut at 299 characters, and logs it. The source file and
// line are accepted and not printed. A NULL log takes nothing. Text that comes
// from the package is always an argument, never the format.
void XPSErrorReport(XPSErrorLog* log, int32_t code, const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Visits the held entries oldest first; stops early when `visit` returns false.
template <typename Visit>
void XPSErrorLogForEach(const XPSErrorLog* log, Visit visit) {
  const uint8_t* area = XPSErrorLogEntries(log);
  uint32_t at = 0;
  for (uint32_t i = 0; i < log->heldCount; ++i) {
    uint16_t len;
    __builtin_memcpy(&len, area + at, 2);
    if (!visit(reinterpret_cast<const char*>(area + at + 2))) return;
    at += len + 2u;
  }
}

// Source position of a report.
#define XPS_HERE __FILE__, __LINE__

// ---- error actions ----

// 8 contexts x 49 codes of actions, context-major.
struct XPSErrorActionTable {
  uint32_t action[XPS_ERROR_CONTEXT_COUNT * XPS_RESULT_CODE_COUNT];
};
static_assert(sizeof(XPSErrorActionTable) == 1568, "action table layout");

int32_t XPSErrorActionTableSize(void);
void XPSErrorActionTableInit(XPSErrorActionTable* table);
// 32 for a context outside 0-7 or a code outside 0-48.
uint32_t XPSGetErrorAction(const XPSErrorActionTable* table, int32_t context, int32_t code);

// Decrements the count; 1 when it became 0.
int32_t XPSRefDrop(int32_t* count);
