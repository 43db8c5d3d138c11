// The generated handler families: the simple start and end handlers and the
// enumeration converters that the tables name share these bodies.
#include "core/xps/markup/xps_schema.h"

#include <cstring>

#include "core/xps/xps_job.h"

#define REPORT(parser, code, ...) \
  XPSErrorReport(XPSParserLog(parser), (code), XPS_SCHEMA_SOURCE, __LINE__, __VA_ARGS__)

int32_t XPSEnumParse(XPSParser* parser, const char* value, void* field, const char* const* keywords, int count,
                     const char* message) {
  for (int i = 0; i < count; ++i) {
    if (strcmp(value, keywords[i]) == 0) {
      *static_cast<int32_t*>(field) = i;
      return 0;
    }
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  // The message is a generated constant with exactly one %s, for the value.
  REPORT(parser, XPS_E_ATTRIBUTE, message, value);
#pragma GCC diagnostic pop
  return XPS_E_ATTRIBUTE;
}

int32_t XPSGeneratedStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  uint32_t count = record->descriptor->attributes->count;
  uint32_t mask = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u;
  int32_t r = XPSParseAttributes(parser, record, attributes, mask);
  if (r != 0) {
    REPORT(parser, r, "Error from XPSParseAttributes");
    return r;
  }
  return 0;
}

int32_t XPSGeneratedEnd(XPSParser* parser, XPSElementRecord* record, int32_t status, const char* warning) {
  if (status != 0 && status != XPS_END_OF_DATA) REPORT(parser, status, "%s", warning);
  int32_t r = XPSParserFreeAttributes(parser, record);
  record->present = 0;
  if (r != 0) {
    REPORT(parser, r, "Error from XPSParserFreeAttributes");
    return r;
  }
  return status;
}
