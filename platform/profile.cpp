#include "platform/profile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

// The file's text, and how it was stored (so that a rewrite keeps it).
struct ProfileText {
  std::u16string text;
  enum { Utf8, Utf8Bom, Utf16 } encoding = Utf8;
};

std::optional<ProfileText> ReadText(const std::string& path) {
  // A folder opens as a stream but fails the first read with an exception.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ProfileText file;
  if (bytes.size() >= 2 && BYTE(bytes[0]) == 0xFF && BYTE(bytes[1]) == 0xFE) {
    file.encoding = ProfileText::Utf16;
    file.text.assign((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < file.text.size(); ++i)
      file.text[i] = char16_t(BYTE(bytes[2 + 2 * i]) | BYTE(bytes[3 + 2 * i]) << 8);
    return file;
  }
  std::string_view text(bytes);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
    file.encoding = ProfileText::Utf8Bom;
  }
  file.text = KeshWideFromUtf8(text);
  return file;
}

std::optional<ProfileText> ReadText(LPCWSTR fileName) {
  if (!fileName || !*fileName) return std::nullopt;
  return ReadText(KeshPathFromWide(fileName));
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.remove_suffix(1);
  return s;
}

bool SameName(std::u16string_view a, LPCWSTR b) { return lstrcmpiW(std::u16string(a).c_str(), b) == 0; }

// One line of the file as the format reads it: a section header, a key line,
// or anything else (blank, comment, unreadable), which is kept as it is.
struct ProfileLine {
  enum { Other, Section, Key } kind = Other;
  std::u16string_view name;   // section or key name, trimmed
  std::u16string_view value;  // key lines: the value, trimmed, one pair of quotes removed
  std::u16string_view raw;    // the line without its '\n'
};

std::vector<ProfileLine> SplitLines(std::u16string_view text) {
  std::vector<ProfileLine> lines;
  while (!text.empty()) {
    size_t end = text.find(u'\n');
    ProfileLine l;
    l.raw = text.substr(0, end);
    text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
    std::u16string_view line = Trim(l.raw);
    if (line.empty() || line.front() == u';') {
    } else if (line.front() == u'[') {
      size_t close = line.find(u']');
      if (close != std::u16string_view::npos) {
        l.kind = ProfileLine::Section;
        l.name = Trim(line.substr(1, close - 1));
      }
    } else if (size_t eq = line.find(u'='); eq != std::u16string_view::npos) {
      l.kind = ProfileLine::Key;
      l.name = Trim(line.substr(0, eq));
      std::u16string_view value = Trim(line.substr(eq + 1));
      if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') value = value.substr(1, value.size() - 2);
      l.value = value;
    }
    lines.push_back(l);
  }
  return lines;
}

// Where `key` of `section` is: the index of the first section of the name (or
// none), the index of its first line of the key (or none), and the index after
// the section's last key line (where a new key goes).
struct ProfilePlace {
  std::optional<size_t> section, key;
  size_t insertAt = 0;
};

ProfilePlace Find(const std::vector<ProfileLine>& lines, LPCWSTR section, LPCWSTR key) {
  ProfilePlace place;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ProfileLine& l = lines[i];
    if (l.kind == ProfileLine::Section) {
      // The first section of the name is the one used.
      if (place.section) break;
      if (SameName(l.name, section)) {
        place.section = i;
        place.insertAt = i + 1;
      }
    } else if (place.section && l.kind == ProfileLine::Key) {
      place.insertAt = i + 1;
      if (!place.key && SameName(l.name, key)) place.key = i;
    }
  }
  return place;
}

// The value of `key` in `section`, or nothing.
std::optional<std::u16string> Lookup(LPCWSTR section, LPCWSTR key, LPCWSTR fileName) {
  std::optional<ProfileText> file = ReadText(fileName);
  if (!file) return std::nullopt;
  std::vector<ProfileLine> lines = SplitLines(file->text);
  ProfilePlace place = Find(lines, section, key);
  if (!place.key) return std::nullopt;
  return std::u16string(lines[*place.key].value);
}

// Writes the whole file anew beside the old one and renames it over it, so a
// reader sees either file whole.
bool WriteWhole(const std::string& path, const ProfileText& file) {
  std::string bytes;
  if (file.encoding == ProfileText::Utf16) {
    bytes = "\xFF\xFE";
    for (char16_t c : file.text) {
      bytes += char(c & 0xFF);
      bytes += char(c >> 8);
    }
  } else {
    if (file.encoding == ProfileText::Utf8Bom) bytes = "\xEF\xBB\xBF";
    bytes += KeshUtf8FromWide(file.text);
  }
  static std::atomic<unsigned> serial{0};
  std::string temp = path + ".kesh-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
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

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section || !*section || !key || !*key || !value || !fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string wideName = KeshWideFromUtf8(fileName);
  const std::string path = KeshPathFromWide(wideName.c_str());
  const std::u16string s = KeshWideFromUtf8(section), k = KeshWideFromUtf8(key), v = KeshWideFromUtf8(value);
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  std::optional<ProfileText> old = ReadText(path);
  if (exists && !old) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  ProfileText file = old ? *old : ProfileText{};
  std::vector<ProfileLine> lines = SplitLines(file.text);
  // New lines end as the file's first line does (CR LF for a new file).
  const bool crlf = lines.empty() || (!lines[0].raw.empty() && lines[0].raw.back() == u'\r') ||
                    file.text.find(u'\n') == std::u16string::npos;

  ProfilePlace place = Find(lines, s.c_str(), k.c_str());
  std::vector<std::u16string_view> out;
  for (const ProfileLine& l : lines) out.push_back(l.raw);
  const std::u16string keyLine = k + u"=" + v + (crlf ? u"\r" : u"");
  const std::u16string sectionLine = u"[" + s + u"]" + (crlf ? u"\r" : u"");
  bool addedLast = false;
  if (place.key) {
    out[*place.key] = keyLine;
  } else if (place.section) {
    out.insert(out.begin() + std::ptrdiff_t(place.insertAt), keyLine);
    addedLast = place.insertAt == lines.size();
  } else {
    out.push_back(sectionLine);
    out.push_back(keyLine);
    addedLast = true;
  }
  std::u16string text;
  for (size_t i = 0; i < out.size(); ++i) {
    text += out[i];
    if (i + 1 < out.size() || addedLast || file.text.ends_with(u'\n')) text += u'\n';
  }
  const std::u16string& newText = text;
  // An unchanged file is left alone (its time too).
  if (old && newText == file.text) return TRUE;
  file.text = newText;
  if (!WriteWhole(path, file)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
