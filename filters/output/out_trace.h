// The output filter's error trace: a line "%s %s (%d): " with "ERR", the
// source module and line, then the message. keshoutput's trace level admits
// every error, so both lines are always written to the diagnostic sink.
#pragma once

#define KESH_OUT_TRACE(module, ...) OutTrace(module, __LINE__, __VA_ARGS__)

void OutTrace(const char* module, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
