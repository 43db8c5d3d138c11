// The watermark font's option keyword: the face name without its spaces.
#include "ui/ticket/ptconvert.h"

WCHAR* ptcMakeFontKeyword(WCHAR* face) {
  if (!face) return face;
  WCHAR* to = face;
  for (const WCHAR* from = face; *from; ++from)
    if (*from != u' ') *to++ = *from;
  *to = 0;
  return face;
}
