/*
 * Converts between UTF-8 and UTF-16 behind the Windows code-page calls, and measures, compares,
 * copies and tests UTF-16 text. Conversion goes one code point at a time, through DecodeUtf8 in
 * one direction and EncodeUtf8 in the other. The OEM calls and the whole-string helpers are
 * wrappers over MultiByteToWideChar and WideCharToMultiByte. With an output size of 0 those two
 * run the same loop and only count, so a size query agrees with the conversion that follows it.
 */
#include "platform/text.h"

#include <cstring>

#include "platform/sync.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; returns false for an invalid sequence (then
// advances one byte).
bool DecodeUtf8(const unsigned char* s, size_t n, size_t& i, char32_t& cp) {
  // The caller must ensure i < n; the length check comes only after this read.
  unsigned char b = s[i];
  if (b < 0x80) {
    cp = b;
    ++i;
    return true;
  }
  // A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up matches no pattern and gives
  // length 0.
  int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > n) {
    ++i;
    return false;
  }
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC.
  char32_t v = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) {
      // Skips the lead byte alone, so the byte that broke the sequence is decoded afresh: C3 41
      // gives one error and then 'A'.
      ++i;
      return false;
    }
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  // Smallest value allowed for each length, indexed by len. C0 80 decodes to 0, below 0x80, and is
  // refused as overlong.
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    ++i;
    return false;
  }
  cp = v;
  i += len;
  return true;
}

// Needs room for four bytes, writes no terminator and does not check cp; WideCharToMultiByte
// replaces lone surrogates before it calls. 0xE9 becomes C3 A9.
int EncodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

bool KnownCodePage(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8; }

}  // namespace

UINT GetACP() { return kKeshAnsiCodePage; }
UINT GetOEMCP() { return kKeshAnsiCodePage; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstChars) {
  // A length of 0 is an error, not an empty result, so callers with empty text must return before
  // calling.
  if (!KnownCodePage(codePage) || !src || srcBytes == 0 || srcBytes < -1 || dstChars < 0 || (dstChars > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is part of the input and of the count returned; with an explicit length
  // none is added.
  size_t n = srcBytes == -1 ? std::strlen(src) + 1 : size_t(srcBytes);
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  int out = 0;
  size_t i = 0;
  // Counts a unit and stores it only when there is a buffer. On failure the units already stored
  // stay in dst.
  auto put = [&](WCHAR c) -> bool {
    if (dstChars > 0) {
      if (out >= dstChars) return false;
      dst[out] = c;
    }
    ++out;
    return true;
  };
  while (i < n) {
    char32_t cp;
    if (!DecodeUtf8(s, n, i, cp)) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = kReplacement;
    }
    bool ok;
    // Beyond 0xFFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which splits into
    // D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      ok = put(WCHAR(0xD800 + (cp >> 10))) && put(WCHAR(0xDC00 + (cp & 0x3FF)));
    } else {
      ok = put(WCHAR(cp));
    }
    if (!ok) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
  }
  return out;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dst, int dstBytes,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!KnownCodePage(codePage) || !src || srcChars == 0 || srcChars < -1 || dstBytes < 0 || (dstBytes > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // UTF-8 has no default character; Windows refuses the two arguments for it.
  if (defaultChar || usedDefaultChar) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = srcChars == -1 ? size_t(lstrlenW(src)) + 1 : size_t(srcChars);
  int out = 0;
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = src[i];
    // The test of i + 1 comes before the read of the next unit, so a high surrogate at the end
    // counts as lone.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (flags & WC_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = kReplacement;
    }
    char buf[4];
    int len = EncodeUtf8(cp, buf);
    if (dstBytes > 0) {
      // Checks the whole sequence at once, so a character is never split at the end of the buffer.
      if (out + len > dstBytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(dst + out, buf, size_t(len));
    }
    out += len;
  }
  return out;
}

BOOL OemToCharBuffW(LPCSTR src, LPWSTR dst, DWORD dstChars) {
  if (!src || !dst) return FALSE;
  // Converts exactly dstChars source bytes' worth of text, like the Windows call
  // converts a counted buffer; a short result is padded with nothing.
  size_t len = strnlen(src, dstChars);
  // Must return here, because MultiByteToWideChar treats a length of 0 as an error.
  if (len == 0) return TRUE;
  // Cannot run out of room: UTF-8 never yields more UTF-16 units than it has bytes. The terminator
  // is not converted, so dst gets none.
  int n = MultiByteToWideChar(CP_OEMCP, 0, src, int(len), dst, int(dstChars));
  return n > 0;
}

BOOL CharToOemBuffW(LPCWSTR src, LPSTR dst, DWORD chars) {
  if (!src || !dst) return FALSE;
  if (chars == 0) return TRUE;
  // Three bytes per unit is the worst case, since a surrogate pair takes four bytes for two units.
  // The count rules here: a zero unit inside it is converted like any other.
  int n = WideCharToMultiByte(CP_OEMCP, 0, src, int(chars), dst, int(chars) * 3, nullptr, nullptr);
  return n > 0;
}

BOOL CharToOemW(LPCWSTR src, LPSTR dst) {
  if (!src || !dst) return FALSE;
  // The caller's buffer is assumed large enough, as on Windows; UTF-8 needs up to
  // three bytes per UTF-16 unit.
  int n = WideCharToMultiByte(CP_OEMCP, 0, src, -1, dst, lstrlenW(src) * 3 + 1, nullptr, nullptr);
  // The count includes the terminator, so an empty string gives 1 and thus TRUE.
  return n > 0;
}

BOOL IsTextUnicode(const void* buffer, int bytes, LPINT tests) {
  INT want = tests ? *tests : 0xFFFF;
  INT passed = 0;
  const auto* b = static_cast<const unsigned char*>(buffer);
  if (!b || bytes < 2) {
    if (tests) *tests = 0;
    return FALSE;
  }
  if ((want & IS_TEXT_UNICODE_SIGNATURE) && b[0] == 0xFF && b[1] == 0xFE) passed |= IS_TEXT_UNICODE_SIGNATURE;
  if ((want & IS_TEXT_UNICODE_REVERSE_SIGNATURE) && b[0] == 0xFE && b[1] == 0xFF)
    passed |= IS_TEXT_UNICODE_REVERSE_SIGNATURE;
  if ((want & IS_TEXT_UNICODE_ODD_LENGTH) && (bytes & 1)) passed |= IS_TEXT_UNICODE_ODD_LENGTH;
  int chars = bytes / 2;
  int asciiUnits = 0, zeroHigh = 0, zeroLow = 0, zeroUnits = 0;
  for (int i = 0; i < chars; ++i) {
    unsigned lo = b[2 * i], hi = b[2 * i + 1];
    if (hi == 0 && lo == 0) ++zeroUnits;
    if (hi == 0) ++zeroHigh;
    if (lo == 0) ++zeroLow;
    // Zero units are left out, so a single one, such as a terminator, makes the ASCII16 test fail.
    if (hi == 0 && lo != 0 && lo < 0x80) ++asciiUnits;
  }
  bool anyZeroByte = std::memchr(b, 0, size_t(bytes)) != nullptr;
  if ((want & IS_TEXT_UNICODE_NULL_BYTES) && zeroUnits > 0 && zeroUnits < chars) passed |= IS_TEXT_UNICODE_NULL_BYTES;
  if ((want & IS_TEXT_UNICODE_ASCII16) && asciiUnits == chars) passed |= IS_TEXT_UNICODE_ASCII16;
  // Statistics: in UTF-16 text of Latin script most high bytes are zero while the
  // low bytes are not; 8-bit text has (almost) no zero bytes at all.
  if ((want & IS_TEXT_UNICODE_STATISTICS) && !(bytes & 1) && anyZeroByte && zeroHigh * 2 >= chars &&
      zeroLow * 4 < chars)
    passed |= IS_TEXT_UNICODE_STATISTICS;
  if (tests) *tests = passed;
  // A refusal outweighs the positive tests: an odd length rejects even text that starts with FF
  // FE. Only tests asked for can do so, and NULL_BYTES is reported but lies in neither mask.
  if (passed & (IS_TEXT_UNICODE_NOT_UNICODE_MASK | IS_TEXT_UNICODE_REVERSE_SIGNATURE)) return FALSE;
  return (passed & IS_TEXT_UNICODE_UNICODE_MASK) != 0;
}

int lstrlenW(LPCWSTR s) {
  if (!s) return 0;
  int n = 0;
  while (s[n]) ++n;
  return n;
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  // Null compares equal to an empty string.
  if (!a) a = u"";
  if (!b) b = u"";
  while (*a && *a == *b) ++a, ++b;
  return *a < *b ? -1 : *a > *b ? 1 : 0;
}

namespace {
WCHAR FoldCase(WCHAR c) {
  // 0xD7 is the multiplication sign; adding 32 would turn it into the division sign, 0xF7.
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return WCHAR(c + 32);
  return c;
}
}  // namespace

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  if (!a) a = u"";
  if (!b) b = u"";
  while (*a && FoldCase(*a) == FoldCase(*b)) ++a, ++b;
  // The order is that of the lower-case forms, so '_' (0x5F) sorts before 'A', which folds to
  // 0x61.
  WCHAR x = FoldCase(*a), y = FoldCase(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int chars) {
  // Without room for even the terminator nothing is written.
  if (!dst || chars <= 0) return dst;
  int i = 0;
  if (src)
    for (; i < chars - 1 && src[i]; ++i) dst[i] = src[i];
  // i is at most chars - 1: "hello" with chars 4 becomes "hel" and the terminator, and a null src
  // gives an empty string.
  dst[i] = 0;
  return dst;
}

std::u16string KeshWideFromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  // First call measures, second fills. Without the error flag invalid bytes are replaced, so they
  // cannot make n 0.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::u16string out(size_t(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string KeshUtf8FromWide(std::u16string_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string KeshUtf8FromWide(LPCWSTR wide) {
  return wide ? KeshUtf8FromWide(std::u16string_view(wide)) : std::string();
}
