#include "platform/profile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

std::optional<std::u16string> ReadText(LPCWSTR fileName) {
  if (!fileName || !*fileName) return std::nullopt;
  const std::string path = KeshPathFromWide(fileName);
  // A folder opens as a stream but fails the first read with an exception.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= 2 && BYTE(bytes[0]) == 0xFF && BYTE(bytes[1]) == 0xFE) {
    std::u16string wide((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
      wide[i] = char16_t(BYTE(bytes[2 + 2 * i]) | BYTE(bytes[3 + 2 * i]) << 8);
    return wide;
  }
  std::string_view text(bytes);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return KeshWideFromUtf8(text);
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.remove_suffix(1);
  return s;
}

bool SameName(std::u16string_view a, LPCWSTR b) { return lstrcmpiW(std::u16string(a).c_str(), b) == 0; }

// The value of `key` in `section`, or nothing.
std::optional<std::u16string> Lookup(LPCWSTR section, LPCWSTR key, LPCWSTR fileName) {
  std::optional<std::u16string> text = ReadText(fileName);
  if (!text) return std::nullopt;
  std::u16string_view rest(*text);
  bool inSection = false;
  while (!rest.empty()) {
    size_t end = rest.find(u'\n');
    std::u16string_view line = Trim(rest.substr(0, end));
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      size_t close = line.find(u']');
      if (close == std::u16string_view::npos) continue;
      // The first section of the name is the one read; a later one with the
      // same name would only repeat keys that are found first anyway.
      bool match = SameName(Trim(line.substr(1, close - 1)), section);
      if (inSection && !match) return std::nullopt;
      inSection = match;
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos || !SameName(Trim(line.substr(0, eq)), key)) continue;
    std::u16string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') value = value.substr(1, value.size() - 2);
    return std::u16string(value);
  }
  return std::nullopt;
}

}  // namespace

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  if (!section || !key) return UINT(defaultValue);
  std::optional<std::u16string> value = Lookup(section, key, fileName);
  if (!value) return UINT(defaultValue);
  std::u16string_view s = Trim(*value);
  bool negative = false;
  if (!s.empty() && (s.front() == u'-' || s.front() == u'+')) {
    negative = s.front() == u'-';
    s.remove_prefix(1);
  }
  UINT base = 10;
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  UINT n = 0;  // wraps like the 32-bit result it becomes
  for (char16_t c : s) {
    UINT digit;
    if (c >= u'0' && c <= u'9') digit = UINT(c - u'0');
    else if (base == 16 && c >= u'a' && c <= u'f') digit = UINT(c - u'a' + 10);
    else if (base == 16 && c >= u'A' && c <= u'F') digit = UINT(c - u'A' + 10);
    else break;
    n = n * base + digit;
  }
  return negative ? 0u - n : n;
}

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = 0;
  if (!section || !key) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::optional<std::u16string> value = Lookup(section, key, fileName);
  std::u16string text = value ? *value : std::u16string(defaultValue ? defaultValue : u"");
  if (!value)
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.pop_back();
  SetLastError(value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  DWORD n = DWORD(std::min<size_t>(text.size(), size - 1));
  text.copy(buffer, n);
  buffer[n] = 0;
  return n;
}
