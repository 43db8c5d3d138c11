/*
 * Expands a printf-style format into UTF-8, accepting Windows length prefixes and UTF-16 arguments
 * that the C library's printf would read differently. Each conversion is parsed into flags, width,
 * precision and length, while spec collects the part that snprintf can take. Numbers are then
 * printed by snprintf from the rebuilt spec, whereas strings, wide characters and pointers are
 * padded by appendPadded. Arguments are consumed strictly in format order, so every branch must
 * read the type the caller passed.
 */
#include "driver/utl_format.h"

#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "platform/wintypes.h"

namespace {

void appendPadded(std::string& out, const std::string& text, int width, bool left) {
  // A width of -1 or 0, or one no larger than the text, adds nothing; the width is measured in
  // UTF-8 bytes.
  size_t pad = width > 0 && (size_t)width > text.size() ? (size_t)width - text.size() : 0;
  if (!left) out.append(pad, ' ');
  out += text;
  if (left) out.append(pad, ' ');
}

}  // namespace

void utlFormatV(std::string& out, const char* format, bool wideFormat, va_list args) {
  va_list ap;
  // Reading from a copy leaves the caller's args where it was, still to be ended by the caller.
  va_copy(ap, args);
  for (const char* p = format; *p;) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      size_t n = next ? (size_t)(next - p) : std::strlen(p);
      out.append(p, n);
      p += n;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    // flags, width, precision
    std::string spec = "%";
    bool left = false;
    while (*p && std::strchr("-+ #0", *p)) {
      if (*p == '-') left = true;
      spec += *p++;
    }
    int width = -1, precision = -1;
    if (*p == '*') {
      width = va_arg(ap, int);
      if (width < 0) {
        left = true;
        width = -width;
      }
      spec += std::to_string(width);
      ++p;
    } else {
      if (*p >= '0' && *p <= '9') width = 0;
      while (*p >= '0' && *p <= '9') {
        width = width * 10 + (*p - '0');
        spec += *p++;
      }
    }
    if (*p == '.') {
      spec += *p++;
      // A dot without digits means precision 0, so "%.s" yields an empty text.
      precision = 0;
      if (*p == '*') {
        precision = va_arg(ap, int);
        if (precision < 0) precision = -1;
        spec += std::to_string(precision < 0 ? 0 : precision);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') {
          precision = precision * 10 + (*p - '0');
          spec += *p++;
        }
      }
    }
    // length
    enum { kNone, kHH, kH, kL, kLL, kZ, kW } length = kNone;
    // Two-letter prefixes are tested before their one-letter forms, otherwise the second letter
    // would be taken as the conversion.
    if (p[0] == 'h' && p[1] == 'h') { length = kHH; p += 2; }
    else if (*p == 'h') { length = kH; ++p; }
    else if (p[0] == 'l' && p[1] == 'l') { length = kLL; p += 2; }
    else if (*p == 'l') { length = kL; ++p; }
    else if (*p == 'z') { length = kZ; ++p; }
    else if (*p == 'w') { length = kW; ++p; }
    else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') { length = kLL; p += 3; }
    char conv = *p;
    if (!conv) {
      // The format ended inside a conversion, so its text is kept from the percent sign on: "50%"
      // comes out unchanged.
      out += start;
      break;
    }
    ++p;
    char buf[128];
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': {
        std::string s = spec;
        if (conv == 'c') {
          int c = va_arg(ap, int);
          if (wideFormat || length == kL || length == kW) {
            WCHAR w = (WCHAR)c;
            appendPadded(out, KeshUtf8FromWide(std::u16string_view(&w, 1)), width, left);
          } else {
            std::snprintf(buf, sizeof buf, (s + "c").c_str(), c);
            out += buf;
          }
          break;
        }
        bool isSigned = conv == 'd' || conv == 'i';
        if (length == kLL || length == kL || length == kZ) {
          // long is 64-bit here; Windows formats take 32-bit for %ld only.
          if (length == kL) {
            s += conv;
            if (isSigned) std::snprintf(buf, sizeof buf, s.c_str(), (int)va_arg(ap, int));
            else std::snprintf(buf, sizeof buf, s.c_str(), (unsigned)va_arg(ap, unsigned));
          } else {
            // I64, ll and z are all rebuilt with the ll that snprintf knows: "%08I64x" becomes
            // "%08llx".
            s += "ll";
            s += conv;
            if (length == kZ) std::snprintf(buf, sizeof buf, s.c_str(), (unsigned long long)va_arg(ap, size_t));
            else if (isSigned) std::snprintf(buf, sizeof buf, s.c_str(), va_arg(ap, long long));
            else std::snprintf(buf, sizeof buf, s.c_str(), va_arg(ap, unsigned long long));
          }
        } else {
          if (length == kHH) s += "hh";
          if (length == kH) s += "h";
          // Short types arrive promoted to int, so va_arg reads an int and the h or hh makes
          // snprintf narrow it.
          s += conv;
          if (isSigned) std::snprintf(buf, sizeof buf, s.c_str(), va_arg(ap, int));
          else std::snprintf(buf, sizeof buf, s.c_str(), va_arg(ap, unsigned));
        }
        out += buf;
        break;
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
        std::snprintf(buf, sizeof buf, (spec + conv).c_str(), va_arg(ap, double));
        out += buf;
        break;
      }
      case 'p': {
        // Only width and left alignment are honoured here, through appendPadded; spec is not used.
        std::snprintf(buf, sizeof buf, "%p", va_arg(ap, void*));
        appendPadded(out, buf, width, left);
        break;
      }
      case 's': case 'S': {
        // In a narrow format %s is narrow and %S, %ls and %ws are wide; in a wide format %s is
        // wide and %S and %hs are narrow. A wrong choice would read the pointer with the wrong
        // character size.
        bool wide = conv == 'S' ? !wideFormat : (length == kW || length == kL || (wideFormat && length != kH));
        std::string text;
        if (wide) {
          const WCHAR* w = va_arg(ap, const WCHAR*);
          if (!w) w = u"(null)";
          size_t n = 0;
          while (w[n] && (precision < 0 || n < (size_t)precision)) ++n;
          text = KeshUtf8FromWide(std::u16string_view(w, n));
        } else {
          const char* a = va_arg(ap, const char*);
          if (!a) a = "(null)";
          // With a precision, strnlen stops at that many bytes, so the narrow text needs no
          // terminator within them.
          text = precision >= 0 ? std::string(a, strnlen(a, (size_t)precision)) : std::string(a);
        }
        appendPadded(out, text, width, left);
        break;
      }
      default:
        // An unknown conversion is copied as written, including its letter, which p has already
        // passed.
        out.append(start, (size_t)(p - start));
        break;
    }
  }
  va_end(ap);
}
