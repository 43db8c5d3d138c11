/*
 * Formats diagnostic messages into one string and hands it to the installed sink, or to standard
 * error when the sink is null.
 */
#include "platform/diag.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {
std::atomic<KeshDiagSink> gSink{nullptr};
std::atomic<void*> gContext{nullptr};
}  // namespace

KeshDiagSink KeshDiagSetSink(KeshDiagSink sink, void* context, void** previousContext) {
  if (previousContext) *previousContext = gContext.load();
  gContext.store(context);
  return gSink.exchange(sink);
}

void KeshDiagVPrintf(const char* format, va_list args) {
  va_list copy;
  // The first pass only measures the text and uses up its argument list, so it runs on a copy and
  // leaves args for the second.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  KeshDiagSink sink = gSink.load();
  if (sink)
    sink(gContext.load(), text.c_str());
  else
    std::fputs(text.c_str(), stderr);
}

void KeshDiagPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  KeshDiagVPrintf(format, args);
  va_end(args);
}
