/*
 * Prints in two calls, prefix then message; the caller's format supplies the line end.
 */
#include "filters/output/out_trace.h"

#include <cstdarg>

#include "platform/diag.h"

void OutTrace(const char* module, int line, const char* format, ...) {
  KeshDiagPrintf("%s %s (%d): ", "ERR", module, line);
  va_list args;
  va_start(args, format);
  KeshDiagVPrintf(format, args);
  va_end(args);
}
