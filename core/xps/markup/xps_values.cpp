// Attribute value converters of the markup parser: texts, numbers, booleans,
// language tags, XML names, part names and qualified names.
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_xmlchars.h"
#include "core/xps/package/xps_part.h"
#include "core/xps/xps_job.h"

// Turns attribute text into typed values. Each converter takes the parser, the text and an untyped
// field, writes the result through the field and returns 0 or an error code, so the field must
// point to the type that converter writes. Numeric converters do not fail: they read the leading
// number and, where a range applies, clamp it. Text converters validate first, then store a heap
// copy the field owns until the matching free function releases it. The number, UTF-8 and
// character class helpers carry the shared work.
#define REPORT(parser, code, ...) \
  XPSErrorReport(XPSParserLog(parser), (code), XPS_PARSER_SOURCE, __LINE__, __VA_ARGS__)

namespace {

// The binary search in CharClasses gives wrong answers on unsorted or overlapping ranges, so the
// build stops if the table breaks that order. Adjacent ranges may touch but not share a character.
constexpr bool RangesSorted() {
  for (size_t i = 1; i < sizeof(XPSXmlCharRanges) / sizeof(XPSXmlCharRanges[0]); ++i)
    if (XPSXmlCharRanges[i].first <= XPSXmlCharRanges[i - 1].last) return false;
  return true;
}
static_assert(RangesSorted(), "character ranges must be sorted and disjoint");

// Binary search over the half-open span lo to hi. A character in no range has no class bits, and
// one above 0xFFFF is given none without a search, so XPSIsXmlNcName refuses it.
uint8_t CharClasses(uint32_t c) {
  if (c > 0xFFFF) return 0;
  size_t lo = 0, hi = sizeof(XPSXmlCharRanges) / sizeof(XPSXmlCharRanges[0]);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (c < XPSXmlCharRanges[mid].first)
      hi = mid;
    else if (c > XPSXmlCharRanges[mid].last)
      lo = mid + 1;
    else
      return XPSXmlCharRanges[mid].classes;
  }
  return 0;
}

// The size includes the terminating zero. Returns null when allocation fails, which callers must
// turn into XPS_E_MEMORY.
char* CopyText(XPSParser* parser, const char* value) {
  size_t n = strlen(value) + 1;
  auto* copy = static_cast<char*>(CoreHeapAlloc(parser->job->memoryContext, n, PM_CLASS_XPS, PM_HERE));
  if (copy) memcpy(copy, value, n);
  return copy;
}

// Clearing the slot makes a second call harmless, and an already null slot is accepted.
int32_t FreeText(void* field) {
  char** slot = static_cast<char**>(field);
  if (*slot) CoreHeapFree(*slot);
  *slot = nullptr;
  return 0;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---------------------------------------------------------------- numbers

double XPSStrToDouble(const char* text, const char** end) {
  // Reads sign, integer digits, fraction and exponent by hand, so the decimal point is '.' in
  // every locale. Reading stops at the first character that does not fit, and text without a
  // number gives 0 rather than an error.
  const char* p = text;
  if (end) *end = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  char first = *p;
  if (*p == '+' || *p == '-') ++p;
  double value = 0;
  while (IsAsciiDigit(*p)) value = value * 10 + (*p++ - '0');
  if (*p == '.') {
    ++p;
    // Digits past the 19th significant one cannot change the double; reading
    // them would only drive f and d to infinity (and f / d to NaN).
    double f = 0, d = 1;
    // Zeros straight after the point scale d but do not count as significant. For ".00125" f ends
    // at 125, d at 100000 and significant at 3.
    int significant = 0;
    while (IsAsciiDigit(*p)) {
      if (significant < 19) {
        f = f * 10 + (*p - '0');
        d *= 10;
        if (f != 0) ++significant;
      }
      ++p;
    }
    value += f / d;
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    char sign = *p;
    if (*p == '+' || *p == '-') ++p;
    // Saturated: no double survives a few hundred steps either way.
    uint32_t n = 0;
    while (IsAsciiDigit(*p)) {
      if (n < 100000) n = n * 10 + uint32_t(*p - '0');
      ++p;
    }
    // Scales one power of ten at a time: "1.5e3" goes 15, 150, 1500. Stopping at zero or infinity
    // keeps a huge exponent from running through its full count.
    for (uint32_t i = 0; i < n && value != 0 && !std::isinf(value); ++i) value *= sign == '-' ? 0.1 : 10.0;
  }
  if (end) *end = p;
  return first == '-' ? -value : value;
}

int32_t XPSStrToInt32(const char* text) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  int64_t v = 0;
  while (IsAsciiDigit(*p)) {
    // Once v passes 2147483648 further digits are consumed but not added, so v stays below
    // 21474836490 and cannot overflow 64 bits. The result is already out of range by then and is
    // clamped below: "-99999999999" gives INT32_MIN.
    if (v <= int64_t(INT32_MAX) + 1) v = v * 10 + (*p - '0');
    ++p;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// Converting a double beyond the float range is undefined in C++, so those values become
// infinities before the cast.
float XPSToFloat(double v) {
  if (std::isnan(v)) return NAN;
  if (v > double(FLT_MAX)) return INFINITY;
  if (v < -double(FLT_MAX)) return -INFINITY;
  return float(v);
}

// Returns the code point and advances the cursor. At the terminating zero it returns 0 and sets
// the cursor to null, so a caller must not dereference it afterwards. Malformed input returns -1
// with the cursor on the byte that broke the sequence, or past a bad lead byte. Bytes C3 A9 give
// 3, then 3 * 64 + 0x29 = 0xE9.
int32_t XPSUTF8Decode(const char** cursor) {
  const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
  uint32_t c = *p;
  if (c == 0) {
    *cursor = nullptr;
    return 0;
  }
  ++p;
  int more = 0;
  if (c >= 0x80) {
    if ((c & 0xF8) == 0xF0) {
      more = 3;
      c &= 0x07;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      c &= 0x0F;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1;
      c &= 0x1F;
    } else {
      *cursor = reinterpret_cast<const char*>(p);
      return -1;
    }
  }
  for (; more > 0; --more) {
    // A terminating zero is no continuation byte: the text is never overrun.
    if ((*p & 0xC0) != 0x80) {
      *cursor = reinterpret_cast<const char*>(p);
      return -1;
    }
    c = (c << 6) | (*p++ & 0x3F);
  }
  *cursor = reinterpret_cast<const char*>(p);
  return int32_t(c);
}

int32_t XPSParseDouble(XPSParser*, const char* value, void* field) {
  *static_cast<double*>(field) = XPSStrToDouble(value, nullptr);
  return 0;
}

// Out-of-range numbers are clamped, not refused: "1.7" stores 1 and "-0.2" stores 0.
int32_t XPSParseUnitInterval(XPSParser*, const char* value, void* field) {
  double v = XPSStrToDouble(value, nullptr);
  *static_cast<double*>(field) = v < 0 ? 0 : v > 1 ? 1 : v;
  return 0;
}

int32_t XPSParseNonNegative(XPSParser*, const char* value, void* field) {
  double v = XPSStrToDouble(value, nullptr);
  *static_cast<double*>(field) = v < 0 ? 0 : v;
  return 0;
}

int32_t XPSParseAtLeastOne(XPSParser*, const char* value, void* field) {
  double v = XPSStrToDouble(value, nullptr);
  *static_cast<double*>(field) = v < 1 ? 1 : v;
  return 0;
}

// The comparison is exact and case-sensitive; other text stores 0 without an error.
int32_t XPSParseBoolean(XPSParser*, const char* value, void* field) {
  *static_cast<int32_t*>(field) = strcmp(value, "true") == 0 ? 1 : 0;
  return 0;
}

// Clamped to 0 through 61, so "70" stores 61.
int32_t XPSParseBidiLevel(XPSParser*, const char* value, void* field) {
  int32_t v = XPSStrToInt32(value);
  *static_cast<int32_t*>(field) = v < 0 ? 0 : v > 61 ? 61 : v;
  return 0;
}

int32_t XPSParseInteger(XPSParser*, const char* value, void* field) {
  int32_t v = XPSStrToInt32(value);
  *static_cast<int32_t*>(field) = v < 1 ? 1 : v;
  return 0;
}

// ---------------------------------------------------------------- texts

int32_t XPSParseString(XPSParser* parser, const char* value, void* field) {
  char* copy = CopyText(parser, value);
  *static_cast<char**>(field) = copy;
  if (!copy) {
    REPORT(parser, XPS_E_MEMORY, "Error allocating buffer for string \"%s\"", value);
    return XPS_E_MEMORY;
  }
  return 0;
}

int32_t XPSFreeString(XPSParser*, void* field) { return FreeText(field); }

// The first subtag takes letters only, later ones also digits, each 1 to 8 characters long.
// "en-US" passes; "en-" fails because the subtag after the hyphen is empty.
static bool ValidLanguageTag(const char* v) {
  const char* p = v;
  int n = 0;
  while (IsAsciiLetter(*p)) ++p, ++n;
  if (n < 1 || n > 8) return false;
  while (*p == '-') {
    ++p;
    n = 0;
    while (IsAsciiLetter(*p) || IsAsciiDigit(*p)) ++p, ++n;
    if (n < 1 || n > 8) return false;
  }
  return *p == 0;
}

int32_t XPSParseXmlLang(XPSParser* parser, const char* value, void* field) {
  *static_cast<char**>(field) = nullptr;
  if (!ValidLanguageTag(value)) {
    REPORT(parser, XPS_E_DATA_VALUE, "Invalid xml:lang attribute \"%s\"", value);
    return XPS_E_DATA_VALUE;
  }
  char* copy = CopyText(parser, value);
  if (!copy) {
    REPORT(parser, XPS_E_MEMORY, "Error allocating buffer for NSlang \"%s\"", value);
    return XPS_E_MEMORY;
  }
  *static_cast<char**>(field) = copy;
  return 0;
}

int32_t XPSFreeXmlLang(XPSParser*, void* field) { return FreeText(field); }

bool XPSIsXmlNcName(const char* text) {
  const char* p = text;
  if (!*p) return false;
  bool first = true;
  // Testing for the end here means the decoder never sees the terminator, so p is never set to
  // null inside the loop.
  while (*p) {
    int32_t decoded = XPSUTF8Decode(&p);
    if (decoded <= 0) return false;
    uint32_t c = uint32_t(decoded);
    uint8_t k = CharClasses(c);
    bool ok = (k & 1) || c == '_';
    // Class bits 2, 4 and 8, '.' and '-' count only after the first character, so "-a" is refused.
    if (!first) ok = ok || (k & (2 | 4 | 8)) || c == '.' || c == '-';
    if (!ok) return false;
    first = false;
  }
  return true;
}

// The field is cleared before validation, so after a failure XPSFreeName finds null and frees
// nothing.
int32_t XPSParseXmlId(XPSParser* parser, const char* value, void* field) {
  *static_cast<char**>(field) = nullptr;
  if (!XPSIsXmlNcName(value)) {
    REPORT(parser, XPS_E_DATA_VALUE, "Invalid xml::id value \"%s\"", value);
    return XPS_E_DATA_VALUE;
  }
  char* copy = CopyText(parser, value);
  if (!copy) {
    REPORT(parser, XPS_E_MEMORY, "Error allocating buffer for ID \"%s\"", value);
    return XPS_E_MEMORY;
  }
  *static_cast<char**>(field) = copy;
  return 0;
}

int32_t XPSParseName(XPSParser* parser, const char* value, void* field) { return XPSParseXmlId(parser, value, field); }

int32_t XPSFreeName(XPSParser*, void* field) { return FreeText(field); }

// ---------------------------------------------------------------- part names

static bool HasUriScheme(const char* v) {
  // A scheme is a letter, then letters, digits, '+', '-' or '.', up to a colon. In "Pages/1.fpage"
  // the scan stops at the slash, so it counts as a relative name.
  if (!IsAsciiLetter(*v)) return false;
  const char* p = v + 1;
  while (IsAsciiLetter(*p) || IsAsciiDigit(*p) || *p == '+' || *p == '-' || *p == '.') ++p;
  return *p == ':';
}

int32_t XPSResolvePartName(XPSParser* parser, const char* value, void* field) {
  char** slot = static_cast<char**>(field);
  // Text with a scheme is kept verbatim; anything else is combined with the name of the part being
  // parsed. Both results are released by CoreHeapFree, so XPSFreePartName serves either.
  if (HasUriScheme(value)) {
    *slot = CopyText(parser, value);
    return *slot ? 0 : XPS_E_MEMORY;
  }
  *slot = XPSPathCombine(parser->job->memoryContext, XPSText(parser->partName), value);
  if (!*slot) {
    REPORT(parser, XPS_E_MEMORY, "Error allocating absolute path from \"%s\" in \"%s\"", value,
           XPSText(parser->partName));
    return XPS_E_MEMORY;
  }
  return 0;
}

int32_t XPSFreePartName(XPSParser*, void* field) { return FreeText(field); }

// ---------------------------------------------------------------- qualified names

int32_t XPSResolveQName(XPSParser* parser, const char* value, void* field) {
  auto* q = static_cast<XPSQName*>(field);
  q->namespaceName = nullptr;
  q->name = nullptr;
  // Splitting at the last colon lets the part before it contain colons itself. Without a colon the
  // namespace stays null and the whole text is the name.
  const char* colon = strrchr(value, ':');
  const char* local = value;
  if (colon) {
    const char* ns;
    uint32_t nsLength;
    size_t prefixLength = size_t(colon - value);
    // A prefix that is not declared is taken as the namespace text itself: "urn:x:Name" gives
    // namespace "urn:x" and name "Name". The length is passed along because the prefix is not
    // zero-terminated.
    if (!XPSParserLookupPrefix(parser, value, prefixLength, &ns, &nsLength)) {
      ns = value;
      nsLength = uint32_t(prefixLength);
    }
    q->namespaceName = XPSNamespaceInternText(parser, ns, nsLength);
    local = colon + 1;
  }
  q->name = CopyText(parser, local);
  if (!q->name) {
    // Leaves the record empty on failure, not half filled.
    q->namespaceName = nullptr;
    REPORT(parser, XPS_E_MEMORY, "Error allocating buffer for QName \"%s\"", value);
    return XPS_E_MEMORY;
  }
  return 0;
}

// Only the name is an owned copy. The namespace is interned text shared with other users, so its
// pointer is dropped, not freed.
int32_t XPSFreeQName(XPSParser*, void* field) {
  auto* q = static_cast<XPSQName*>(field);
  if (q->name) CoreHeapFree(q->name);
  q->name = nullptr;
  q->namespaceName = nullptr;
  return 0;
}
