// The formatter behind the trace and the bounded printf helpers.
#pragma once

#include <cstdarg>
#include <string>

// Appends the formatted text (UTF-8) to `out`. Conversions follow printf; a
// string argument is narrow for %s and %hs and wide (UTF-16) for %ws, %ls and
// %S. With `wideFormat` set the format came from a wide printf, where a plain
// %s takes a wide text as on Windows.
void utlFormatV(std::string& out, const char* format, bool wideFormat, va_list args);
