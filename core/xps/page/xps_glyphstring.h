// The text of a Glyphs element: its UnicodeString and Indices attributes
// become one list of character records, in order.
#pragma once

#include <cstdint>

#include "core/pm/pm.h"

struct XPSCharRecord {
  XPSCharRecord* next;
  int32_t codePoint;     // 0 when the entry came from Indices only or names its glyph
  int32_t glyphIndex;    // -1: map the character through the font
  int32_t advanceGiven;  // 1 when the entry gave an advance width
  float advance;
  float uOffset;
  float vOffset;
};

// Either text may be NULL. 0, 2 (an empty glyph entry with no record left),
// 16 (a cluster count that is zero or missing), 21 (malformed text, a count
// above 5000) or 22; on failure *list is NULL.
int32_t XPSParseUnicodeString(PMContext* memory, const char* indices, const char* unicodeString,
                              XPSCharRecord** list);
// Frees every record of the list; always 0.
int32_t XPSCharListFree(XPSCharRecord* list);
