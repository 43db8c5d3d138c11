// Glyphs text; see xps_glyphstring.h.
#include "core/xps/page/xps_glyphstring.h"

#include <cstring>

#include "core/xps/markup/xps_markup.h"
#include "core/xps/xps_result.h"

namespace {

constexpr int32_t kMaxClusterCount = 5000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits, saturating just above `limit` so that no digit string overflows.
int64_t ReadCount(const char*& p, int64_t limit) {
  // Once v exceeds the limit, further digits are consumed but not added. With limit 5000, "500099"
  // stops at 50009: still too large for the caller to accept, yet far from overflow, and p stands
  // after the last digit.
  int64_t v = 0;
  while (IsDigit(*p)) {
    if (v <= limit) v = v * 10 + (*p - '0');
    ++p;
  }
  return v;
}

// A glyph of -1 means that no index was given, and the draw then goes by the code point.
XPSCharRecord* NewRecord(PMContext* memory, int32_t code, int32_t glyph) {
  auto* r = static_cast<XPSCharRecord*>(CoreHeapAlloc(memory, sizeof(XPSCharRecord), PM_CLASS_GRAPHICS, PM_HERE));
  if (!r) return nullptr;
  memset(static_cast<void*>(r), 0, sizeof *r);
  r->codePoint = code;
  r->glyphIndex = glyph;
  return r;
}

// A singly linked list that owns its records until the parse succeeds. There is no destructor, so
// each failing path must leave through Fail. The tail must always be the last record, or Append
// would cut off part of the list.
struct CharList {
  PMContext* memory;
  XPSCharRecord* head = nullptr;
  XPSCharRecord* tail = nullptr;

  XPSCharRecord* Append(int32_t code, int32_t glyph) {
    XPSCharRecord* r = NewRecord(memory, code, glyph);
    if (!r) return nullptr;
    (tail ? tail->next : head) = r;
    tail = r;
    return r;
  }
  XPSCharRecord* InsertAfter(XPSCharRecord* at) {
    XPSCharRecord* r = NewRecord(memory, 0, -1);
    if (!r) return nullptr;
    r->next = at->next;
    at->next = r;
    if (tail == at) tail = r;
    return r;
  }
  void RemoveAfter(XPSCharRecord* at) {
    XPSCharRecord* gone = at->next;
    // A cluster claiming more characters than the text has left removes only those that exist.
    if (!gone) return;
    at->next = gone->next;
    if (tail == gone) tail = at;
    CoreHeapFree(gone);
  }
  int32_t Fail(int32_t code) {
    XPSCharListFree(head);
    head = tail = nullptr;
    return code;
  }
};

int32_t ReadUnicodeString(CharList& list, const char* text) {
  const char* p = text;
  // "{}" at the very start escapes a text that itself begins with a brace.
  if (*p == '{') {
    // A text starting with '{' needs the escape: "{}{a" yields "{a", while "{a" is refused.
    if (p[1] != '}') return XPS_E_DATA_VALUE;
    p += 2;
  }
  for (;;) {
    int32_t c = XPSUTF8Decode(&p);
    if (c == 0) return 0;
    if (c < 0) return XPS_E_DATA_VALUE;
    if (!list.Append(c, -1)) return XPS_E_MEMORY;
  }
}

// "(n)" or "(n:m)": n code units form a cluster with m glyphs.
int32_t ReadClusterMap(const char*& p, int64_t* n, int64_t* m) {
  ++p;
  // Remembering the start tells a missing number, as in "(:2)", from one that was read.
  const char* digits = p;
  *n = ReadCount(p, kMaxClusterCount);
  if (p == digits || *n == 0) return XPS_E_ATTRIBUTE;
  *m = 1;
  if (*p == ':') {
    ++p;
    digits = p;
    *m = ReadCount(p, kMaxClusterCount);
    if (p == digits || *m == 0) return XPS_E_ATTRIBUTE;
  }
  // ReadCount leaves an excessive count above the limit, so "(5001)" is caught here before it can
  // drive the insert or remove loops.
  if (*n > kMaxClusterCount || *m > kMaxClusterCount) return XPS_E_DATA_VALUE;
  if (*p != ')') return XPS_E_ATTRIBUTE;
  ++p;
  return 0;
}

float ReadFloat(const char*& p) {
  const char* end = p;
  double v = XPSStrToDouble(p, &end);
  p = end;
  return XPSToFloat(v);
}

}  // namespace

int32_t XPSCharListFree(XPSCharRecord* list) {
  while (list) {
    XPSCharRecord* next = list->next;
    CoreHeapFree(list);
    list = next;
  }
  return 0;
}

// The text is laid out first, one record per character, and the indices then walk that list in
// step, one entry per record. On success the caller owns the list and frees it with
// XPSCharListFree; on failure *out stays null.
int32_t XPSParseUnicodeString(PMContext* memory, const char* indices, const char* unicodeString,
                              XPSCharRecord** out) {
  *out = nullptr;
  CharList list{memory};
  if (unicodeString) {
    if (int32_t r = ReadUnicodeString(list, unicodeString)) return list.Fail(r);
  } else if (indices) {
    // Without text the first entry needs a record to fill; later entries add theirs at the end of
    // the loop.
    if (!list.Append(0, -1)) return list.Fail(XPS_E_MEMORY);
  }
  if (indices) {
    XPSCharRecord* current = list.head;
    const char* p = indices;
    for (;;) {
      if (*p == '(') {
        int64_t n, m;
        if (int32_t r = ReadClusterMap(p, &n, &m)) return list.Fail(r);
        if (unicodeString && current) {
          // Only one of the two loops runs. "(2:1)40" on "fi" removes the "i" and gives glyph 40
          // to the first record; "(1:2)36;37" inserts one record, which the next entry fills with
          // 37.
          for (int64_t i = m; i < n; ++i) list.RemoveAfter(current);
          for (int64_t i = n; i < m; ++i)
            if (!list.InsertAfter(current)) return list.Fail(XPS_E_MEMORY);
        }
      }
      if (IsDigit(*p)) {
        const int64_t glyph = ReadCount(p, INT32_MAX);
        // Past the end of the list every glyph index adds a record.
        if (!current && !(current = list.Append(0, -1))) return list.Fail(XPS_E_MEMORY);
        current->glyphIndex = glyph > INT32_MAX ? INT32_MAX : int32_t(glyph);
        current->codePoint = 0;
      } else {
        // An entry without an index keeps its character's code point, so it needs a record; past
        // the end of the text there is none.
        if (!current) return list.Fail(XPS_END_OF_DATA);
        current->glyphIndex = -1;
      }
      if (*p == ',') {
        ++p;
        // Each field may be left empty: ",,-10,5" gives no advance, u -10 and v 5. An advance must
        // start with a digit, while offsets may also start with a minus.
        if (IsDigit(*p)) {
          current->advance = ReadFloat(p);
          current->advanceGiven = 1;
        }
        if (*p == ',') {
          ++p;
          if (IsDigit(*p) || *p == '-') current->uOffset = ReadFloat(p);
          if (*p == ',') {
            ++p;
            if (IsDigit(*p) || *p == '-') current->vOffset = ReadFloat(p);
          }
        }
      }
      while (*p && *p != ';') ++p;
      if (!*p) break;
      ++p;
      // A trailing ';' ends the list without opening another entry.
      if (!*p) break;
      if (!unicodeString) {
        if (!(current = list.Append(0, -1))) return list.Fail(XPS_E_MEMORY);
      } else {
        // Null here means the text is used up; a following glyph index then appends a record.
        current = current ? current->next : nullptr;
      }
    }
  }
  *out = list.head;
  return 0;
}
