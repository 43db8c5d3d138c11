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
  if (text.size() > size - 1) {
    buffer[0] = 0;
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return (int)text.size();
}

int utlSprintfW(WCHAR* buffer, size_t size, const WCHAR* format, ...) {
  if (!buffer || !format || size == 0 || size > kMaxSize) return 0;
  size_t formatLength = 0;
  while (format[formatLength]) ++formatLength;
  std::string narrowFormat(utlUtf16ToUtf8Length(format, formatLength), '\0');
  utlUtf16ToUtf8(format, formatLength, narrowFormat.data(), narrowFormat.size() + 1);
  std::string text;
  va_list args;
  va_start(args, format);
  utlFormatV(text, narrowFormat.c_str(), true, args);
  va_end(args);
  size_t need = utlUtf8ToUtf16Length(text.data(), text.size());
  if (need > size - 1) {
    buffer[0] = 0;
    return 0;
  }
  return (int)utlUtf8ToUtf16(text.data(), text.size(), buffer, size);
}

size_t utlStrLenA(const char* text, size_t maximum) {
  if (!text || maximum == 0 || maximum > kMaxSize) return 0;
  const void* end = std::memchr(text, 0, maximum);
  return end ? (size_t)((const char*)end - text) : 0;
}

size_t utlStrLenW(const WCHAR* text, size_t maximum) {
  if (!text || maximum == 0 || maximum > kMaxSize) return 0;
  for (size_t i = 0; i < maximum; ++i)
    if (text[i] == 0) return i;
  return 0;
}

const char* utlStrStrA(const char* text, size_t maximum, const char* pattern) {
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
    offset += length + 1;
  }
  return index;
}

}  // namespace

int utlFindMultiSzKeywordA(const char* list, size_t size, const char* keyword) {
  if (!keyword) return -1;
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
  size_t total = lastOffset + lastLength + keywordLength + 3;
  if (total > size) return -1;
  char* at = buffer + lastOffset + lastLength + 1;
  std::memcpy(at, keyword, keywordLength);
  at[keywordLength] = 0;
  buffer[total - 1] = 0;
  return (int)total;
}

// ---- text conversions ----

namespace {

// Decodes one code point from UTF-8; invalid bytes decode as U+FFFD.
char32_t decodeUtf8(const unsigned char* s, size_t length, size_t& i) {
  unsigned char c = s[i++];
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0 || c > 0xF4) return 0xFFFD;
  char32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= length || (s[i] & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (s[i++] & 0x3F);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

char32_t decodeUtf16(const WCHAR* s, size_t length, size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < length && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
    return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFD;
  return c;
}

size_t encodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (cp >> 18));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
}

size_t encodeUtf16(char32_t cp, WCHAR* out) {
  if (cp < 0x10000) {
    out[0] = (WCHAR)cp;
    return 1;
  }
  cp -= 0x10000;
  out[0] = (WCHAR)(0xD800 + (cp >> 10));
  out[1] = (WCHAR)(0xDC00 + (cp & 0x3FF));
  return 2;
}

}  // namespace

size_t utlUtf16ToUtf8Length(const WCHAR* text, size_t length) {
  size_t n = 0, i = 0;
  char tmp[4];
  while (text && i < length) n += encodeUtf8(decodeUtf16(text, length, i), tmp);
  return n;
}

size_t utlUtf8ToUtf16Length(const char* text, size_t length) {
  size_t n = 0, i = 0;
  WCHAR tmp[2];
  while (text && i < length) n += encodeUtf16(decodeUtf8((const unsigned char*)text, length, i), tmp);
  return n;
}

size_t utlUtf16ToUtf8(const WCHAR* text, size_t length, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  size_t n = 0, i = 0;
  char tmp[4];
  while (text && i < length) {
    size_t k = encodeUtf8(decodeUtf16(text, length, i), tmp);
    if (n + k > outSize - 1) break;
    std::memcpy(out + n, tmp, k);
    n += k;
  }
  out[n] = 0;
  return n;
}

size_t utlUtf8ToUtf16(const char* text, size_t length, WCHAR* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  size_t n = 0, i = 0;
  WCHAR tmp[2];
  while (text && i < length) {
    size_t k = encodeUtf16(decodeUtf8((const unsigned char*)text, length, i), tmp);
    if (n + k > outSize - 1) break;
    for (size_t j = 0; j < k; ++j) out[n + j] = tmp[j];
    n += k;
  }
  out[n] = 0;
  return n;
}
