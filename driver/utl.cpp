/*
 * Builds trace lines and bounded strings, and reads or edits multi-sz lists in caller-owned
 * buffers. Formatting runs in full through utlFormatV into a std::string, and the limit is applied
 * afterwards: a trace is cut, while a bounded string that does not fit leaves an empty buffer and
 * returns 0. List lookups, counting and appending share walkMultiSz, which hands entries to a
 * callback until it returns true.
 */
#include "driver/utl.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/utl_format.h"
#include "driver/plat.h"


namespace {

constexpr size_t kMaxSize = 0x7FFFFFFF;
constexpr size_t kTraceSize = 1024;

void emitTrace(std::string& text) {
  // The limit counts bytes of the UTF-8 text, with one held back for the terminator.
  if (text.size() > kTraceSize - 1) text.resize(kTraceSize - 1);
  OutputDebugStringA(text.c_str());
}

}  // namespace

int utlTraceV(const char* format, va_list args) {
  if (!format) return 0;
  std::string text;
  utlFormatV(text, format, false, args);
  emitTrace(text);
  return 0;
}

int utlTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  utlTraceV(format, args);
  va_end(args);
  return 0;
}

int utlTraceErr(const char* module, int line, const char* format, ...) {
  std::string text;
  char prefix[160];
  std::snprintf(prefix, sizeof prefix, "%s %s (%d): ", "ERR", module ? module : "", line);
  text = prefix;
  va_list args;
  va_start(args, format);
  if (format) utlFormatV(text, format, false, args);
  va_end(args);
  emitTrace(text);
  return 0;
}

int utlSprintfA(char* buffer, size_t size, const char* format, ...) {
  if (!buffer || !format || size == 0 || size > kMaxSize) return 0;
  std::string text;
  va_list args;
  va_start(args, format);
  utlFormatV(text, format, false, args);
  va_end(args);
  // One character is reserved for the terminator: with size 4, "abc" is stored and 3 returned, but
  // "abcd" gives an empty string and 0.
  if (text.size() > size - 1) {
    buffer[0] = 0;
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return (int)text.size();
}

int utlSprintfW(WCHAR* buffer, size_t size, const WCHAR* format, ...) {
  if (!buffer || !format || size == 0 || size > kMaxSize) return 0;
  std::string text;
  va_list args;
  va_start(args, format);
  utlFormatV(text, KeshUtf8FromWide(format).c_str(), true, args);
  va_end(args);
  std::u16string wide = KeshWideFromUtf8(text);
  // Checked after the conversion because size counts UTF-16 units, not the UTF-8 bytes of text.
  if (wide.size() > size - 1) {
    buffer[0] = 0;
    return 0;
  }
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return (int)wide.size();
}

size_t utlStrLenA(const char* text, size_t maximum) {
  if (!text || maximum == 0 || maximum > kMaxSize) return 0;
  const void* end = std::memchr(text, 0, maximum);
  // A missing terminator within maximum gives 0, just like an empty text.
  return end ? (size_t)((const char*)end - text) : 0;
}

size_t utlStrLenW(const WCHAR* text, size_t maximum) {
  if (!text || maximum == 0 || maximum > kMaxSize) return 0;
  for (size_t i = 0; i < maximum; ++i)
    if (text[i] == 0) return i;
  return 0;
}

const char* utlStrStrA(const char* text, size_t maximum, const char* pattern) {
  // A non-zero length proves that a terminator lies within maximum, so the unbounded strstr stays
  // inside the buffer.
  if (!pattern || utlStrLenA(text, maximum) == 0) return nullptr;
  return std::strstr(text, pattern);
}

// ---- multi-sz keyword lists ----

namespace {

// Walks the entries; calls f(index, entry, length, offset) until it returns true.
template <typename F>
int walkMultiSz(const char* list, size_t size, F f) {
  if (!list || size == 0 || size > kMaxSize) return 0;
  size_t offset = 0;
  int index = 0;
  while (offset < size) {
    size_t length = utlStrLenA(list + offset, size - offset);
    if (length == 0) break;
    if (f(index, list + offset, length, offset)) return index;
    ++index;
    // Steps over the entry and its NUL. For "ab", "c" and the closing empty entry in 6 bytes, the
    // offsets are 0, 3 and 5, and the walk returns 2.
    offset += length + 1;
  }
  return index;
}

}  // namespace

int utlFindMultiSzKeywordA(const char* list, size_t size, const char* keyword) {
  if (!keyword) return -1;
  // The walk returns an index whether or not an entry matched, so a match is recorded here.
  int found = -1;
  walkMultiSz(list, size, [&](int i, const char* entry, size_t, size_t) {
    if (std::strcmp(entry, keyword) == 0) {
      found = i;
      return true;
    }
    return false;
  });
  return found;
}

int utlCountMultiSzKeywordA(const char* list, size_t size) {
  return walkMultiSz(list, size, [](int, const char*, size_t, size_t) { return false; });
}

const char* utlGetMultiSzKeywordPtrA(const char* list, size_t size, int n) {
  const char* found = nullptr;
  walkMultiSz(list, size, [&](int i, const char* entry, size_t, size_t) {
    if (i == n) {
      found = entry;
      return true;
    }
    return false;
  });
  return found;
}

int utlGetMultiSzKeywordA(const char* list, size_t size, char* out, size_t outSize, int n) {
  const char* entry = utlGetMultiSzKeywordPtrA(list, size, n);
  if (!entry) return 0;
  // The entry exists, so the result is 1 even without a usable output buffer.
  if (!out || outSize == 0 || outSize > kMaxSize) return 1;
  size_t length = utlStrLenA(entry, size - (size_t)(entry - list));
  if (length > outSize - 1) length = outSize - 1;
  std::memcpy(out, entry, length);
  out[length] = 0;
  return 1;
}

int utlInitMultiSzKeywordA(const char* keyword, char* buffer, size_t size) {
  if (!keyword || !buffer || size == 0 || size > kMaxSize) return -1;
  size_t length = std::strlen(keyword);
  if (length + 2 > size) return -1;
  // Zeroing first supplies both the keyword's NUL and the list's closing one.
  std::memset(buffer, 0, size);
  std::memcpy(buffer, keyword, length);
  return (int)(length + 2);
}

int utlCatMultiSzKeywordA(char* buffer, size_t size, const char* keyword) {
  if (!buffer || !keyword || size == 0 || size > kMaxSize) return -1;
  size_t lastOffset = 0, lastLength = 0;
  bool any = false;
  walkMultiSz(buffer, size, [&](int, const char*, size_t length, size_t offset) {
    lastOffset = offset;
    lastLength = length;
    any = true;
    return false;
  });
  if (!any) return utlInitMultiSzKeywordA(keyword, buffer, size);
  // The whole keyword counts, bounded by the buffer: a longer keyword never fits.
  size_t keywordLength = strnlen(keyword, size);
  // The 3 covers the NULs after the last entry, after the new keyword and at the list's end.
  // Appending "de" to "ab", "c" gives 3 + 1 + 2 + 3 = 9 bytes, and the keyword overwrites the old
  // closing NUL.
  size_t total = lastOffset + lastLength + keywordLength + 3;
  if (total > size) return -1;
  char* at = buffer + lastOffset + lastLength + 1;
  std::memcpy(at, keyword, keywordLength);
  at[keywordLength] = 0;
  buffer[total - 1] = 0;
  return (int)total;
}
