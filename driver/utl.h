// Small services of the shared driver library: tracing, bounded strings,
// multi-sz keyword lists, the flag file, the OS version check and BSTR append.
#pragma once

#include <cstdarg>

#include "platform/oleauto.h"
#include "platform/wintypes.h"

// Formats into a per-call 1024-byte buffer (at most 1023 characters) and hands
// it to OutputDebugStringA in one write; returns 0. In the format, %s takes a
// narrow text and %ws / %ls / %S a wide (UTF-16) text.
int utlTrace(const char* format, ...);
int utlTraceV(const char* format, va_list args);
// The error trace of a source module: "ERR <module> (<line>): " and the message
// as one line, so that lines of two threads never mix.
int utlTraceErr(const char* module, int line, const char* format, ...);

// Each source file defines UTL_MODULE before using UTL_ERR.
#define UTL_ERR(...) utlTraceErr(UTL_MODULE, __LINE__, __VA_ARGS__)

// Bounded strings; sizes are in characters, 0 and sizes above 0x7FFFFFFF are refused.
int utlSprintfA(char* buffer, size_t size, const char* format, ...);
int utlSprintfW(WCHAR* buffer, size_t size, const WCHAR* format, ...);
size_t utlStrLenA(const char* text, size_t maximum);
size_t utlStrLenW(const WCHAR* text, size_t maximum);
const char* utlStrStrA(const char* text, size_t maximum, const char* pattern);

// Multi-sz keyword lists: NUL-terminated entries ended by an empty entry.
int utlFindMultiSzKeywordA(const char* list, size_t size, const char* keyword);
int utlCountMultiSzKeywordA(const char* list, size_t size);
const char* utlGetMultiSzKeywordPtrA(const char* list, size_t size, int n);
int utlGetMultiSzKeywordA(const char* list, size_t size, char* out, size_t outSize, int n);
int utlInitMultiSzKeywordA(const char* keyword, char* buffer, size_t size);
int utlCatMultiSzKeywordA(char* buffer, size_t size, const char* keyword);

// Reads the four bytes of the flag file "KVTMP.BIN" in the user's temporary
// folder into `buffer`; `path` (96 wide characters) receives the file's path.
// Non-zero when the read succeeded.
int utlReadFlagFile(BYTE* buffer, WCHAR* path);

// 1 when the running OS is at least class `requiredClass` (1..5) with service
// pack `requiredSp` (below 10, or 99 for any); also written to *out.
int utlCheckOSVersion(int requiredClass, int requiredSp, int* out);

// Replaces *bstr by its concatenation with `append`; returns 1.
int utlBstrAppend(BSTR* bstr, BSTR append);
