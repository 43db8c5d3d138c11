// Display-name texts of the control bindings: access keys stripped for the
// conflict message, and the message's lines.
#include <cstring>
#include <string>
#include <string_view>

#include "driver/dal_names.h"
#include "driver/utl.h"
#include "platform/memory.h"
#include "ui/ctrltool/ctu.h"

namespace {

constexpr size_t kStripChars = 128;  // the part of a name the steps look at
constexpr DWORD kNameChars = 128;    // each name of a conflict line

size_t Length(const WCHAR* text, size_t maximum) {
  size_t n = 0;
  while (n < maximum && text[n]) ++n;
  return n;
}

// The first occurrence of `pattern` within the first `length` characters.
WCHAR* Find(WCHAR* text, size_t length, std::u16string_view pattern) {
  for (size_t i = 0; i + pattern.size() <= length; ++i)
    if (std::u16string_view(text + i, pattern.size()) == pattern) return text + i;
  return nullptr;
}

// Appends `part` to `text` as far as it fits in CTU_MESSAGE_CHARS with the terminator.
void Append(WCHAR* text, const WCHAR* part) {
  size_t at = Length(text, CTU_MESSAGE_CHARS - 1);
  while (*part && at < size_t(CTU_MESSAGE_CHARS) - 1) text[at++] = *part++;
  text[at] = 0;
}

}  // namespace

int ctuStripMnemonic(WCHAR* name) {
  if (!name) return 1;
  size_t length = Length(name, kStripChars);
  if (WCHAR* key = Find(name, length, u"(&")) {
    *key = 0;
    length = size_t(key - name);
  }
  if (WCHAR* amp = Find(name, length, u"&")) {
    // The rest of the name moves up, the part past the first 128 characters too.
    std::memmove(amp, amp + 1, (std::char_traits<char16_t>::length(amp + 1) + 1) * sizeof(WCHAR));
    --length;
  }
  if (length > 0 && name[length - 1] == u'\uFF1A') name[--length] = 0;
  if (length > 0 && name[length - 1] == u':') name[--length] = 0;
  return 1;
}

int ctuAppendConflictLines(DALHANDLE context, DWORD item, const char* option, WCHAR* text) {
  if (!text || !option) return 0;
  auto* settings = static_cast<DalContext*>(context);
  DWORD needed = 0;
  dalWhyConstrained(context, item, option, nullptr, 0, &needed);
  if (needed == 0) return 0;
  char* pairs = static_cast<char*>(GlobalAlloc(GPTR, needed));
  if (!pairs) return 0;
  int count = 0;
  if (SUCCEEDED(dalWhyConstrained(context, item, option, pairs, needed, &needed))) {
    int keywords = utlCountMultiSzKeywordA(pairs, needed);
    for (int k = 0; k + 1 < keywords; k += 2) {
      const char* feature = utlGetMultiSzKeywordPtrA(pairs, needed, k);
      const char* choice = utlGetMultiSzKeywordPtrA(pairs, needed, k + 1);
      WCHAR featureName[kNameChars] = {};
      WCHAR optionName[kNameChars] = {};
      if (const DalItemEntry* row = dalFindItemByName(feature)) {
        DWORD size = 0;
        if (FAILED(dalGetItemDisplayNameImplW(settings, row, featureName, sizeof featureName, &size)))
          featureName[0] = 0;
        if (FAILED(dalGetOptionDisplayNameImplW(settings, row, choice, optionName, sizeof optionName, &size)))
          optionName[0] = 0;
        featureName[kNameChars - 1] = optionName[kNameChars - 1] = 0;
      }
      ctuStripMnemonic(featureName);
      ctuStripMnemonic(optionName);
      Append(text, u"\n");
      Append(text, featureName);
      Append(text, u" : ");
      Append(text, optionName);
      Append(text, u"\n");
      ++count;
    }
  }
  GlobalFree(pairs);
  return count;
}
