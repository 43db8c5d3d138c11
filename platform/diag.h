// The one sink for the rendering core's diagnostic messages.
//
// Messages keep their exact text; they go to standard error unless a host
// installs its own sink. Never standard output: a host may write the printer
// job there.
#pragma once

#include <cstdarg>

typedef void (*KeshDiagSink)(void* context, const char* text);

// Installs a sink (null restores standard error); returns the previous one.
KeshDiagSink KeshDiagSetSink(KeshDiagSink sink, void* context, void** previousContext = nullptr);
void KeshDiagPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void KeshDiagVPrintf(const char* format, va_list args);
