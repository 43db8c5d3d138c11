// CWString and the exception helper.
#include <cstdio>
#include <cstring>
#include <string>

#include "filters/turn/xd.h"
#include "platform/heap.h"
#include "platform/text.h"

namespace keshturn {

// Success codes such as S_FALSE pass through, so a caller can still tell them apart.
HRESULT xdCheck(HRESULT hr) {
  if (FAILED(hr)) throw CXDException(hr);
  return hr;
}

namespace {

constexpr size_t kFirstCapacity = 128;
// At this limit a block takes 4 + 2 * 0x3FFFFFFF = 0x80000002 bytes, which still fits a DWORD.
constexpr size_t kLargestCapacity = 0x3FFFFFFF;  // characters; keeps the byte size in 32 bits

size_t Chars(LPCWSTR text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The capacity sits in the four bytes before the text, so the heap block starts there and not at
// m_text. Valid only for a pointer that Reserve has set.
DWORD& CapacityWord(WCHAR* text) { return *reinterpret_cast<DWORD*>(reinterpret_cast<char*>(text) - sizeof(DWORD)); }

}  // namespace

CWString::CWString(const CWString& other) {
  if (other.m_text) Assign(other.m_text);
}

CWString& CWString::operator=(const CWString& other) {
  if (this != &other) {
    // Copying from a string without a buffer empties this one but keeps its block, so HasBuffer
    // stays true.
    if (other.m_text)
      Assign(other.m_text);
    else if (m_text)
      m_text[0] = 0;
  }
  return *this;
}

CWString::~CWString() {
  if (m_text) HeapFree(GetProcessHeap(), 0, reinterpret_cast<char*>(m_text) - sizeof(DWORD));
}

// Makes room for chars characters plus the terminator and keeps the present text. Every allocation
// goes through here. It never shrinks, and when it throws, the old block and text are untouched.
void CWString::Reserve(size_t chars) {
  size_t need = chars + 1;  // the terminator
  size_t have = m_text ? CapacityWord(m_text) : 0;
  if (need <= have) return;
  // For 300 characters need is 301: a new string goes 128, 256, 512 and allocates 512. With 127
  // characters need is 128 and the first block suffices.
  size_t capacity = have ? have : kFirstCapacity;
  while (capacity < need) {
    // Tested before doubling, so capacity cannot pass the limit or wrap.
    if (capacity > kLargestCapacity / 2) throw CXDException(E_OUTOFMEMORY);
    capacity *= 2;
  }
  SIZE_T bytes = sizeof(DWORD) + capacity * sizeof(WCHAR);
  void* block = m_text ? HeapReAlloc(GetProcessHeap(), 0, reinterpret_cast<char*>(m_text) - sizeof(DWORD), bytes)
                       : HeapAlloc(GetProcessHeap(), 0, bytes);
  if (!block) throw CXDException(E_OUTOFMEMORY);
  bool fresh = !m_text;
  m_text = reinterpret_cast<WCHAR*>(static_cast<char*>(block) + sizeof(DWORD));
  CapacityWord(m_text) = DWORD(capacity);
  // A fresh block holds arbitrary data; terminating it makes Length valid at once.
  if (fresh) m_text[0] = 0;
}

void CWString::Assign(LPCWSTR text) {
  if (!text) throw CXDException(E_INVALIDARG);
  size_t n = Chars(text);
  // Reserve may move the block and leave text dangling, so a source inside this buffer is copied
  // out first.
  if (m_text && text >= m_text && text < m_text + CapacityWord(m_text)) {
    std::u16string copy(text, n);  // assigning a part of itself
    Reserve(n);
    std::memcpy(m_text, copy.data(), n * sizeof(WCHAR));
  } else {
    Reserve(n);
    std::memmove(m_text, text, n * sizeof(WCHAR));
  }
  m_text[n] = 0;
}

void CWString::Append(LPCWSTR text) {
  if (!text) throw CXDException(E_INVALIDARG);
  Append(text, Chars(text));
}

void CWString::Append(LPCWSTR text, size_t chars) {
  if (!text && chars) throw CXDException(E_INVALIDARG);
  // Takes exactly chars characters without looking for a terminator, so the caller must have that
  // many readable.
  std::u16string copy(text ? text : u"", chars);  // the text may lie in this buffer
  size_t length = Length();
  // Checked by subtraction, because length + chars could wrap for a huge count.
  if (chars > kLargestCapacity - length) throw CXDException(E_OUTOFMEMORY);
  Reserve(length + chars);
  std::memcpy(m_text + length, copy.data(), chars * sizeof(WCHAR));
  m_text[length + chars] = 0;
}

void CWString::Format(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  // va_end has to run on the throwing path too, as FormatV throws for a bad conversion.
  try {
    FormatV(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

// Builds the whole result aside and assigns it last, so a %s argument may point into this very
// string, and a bad format leaves the old text unchanged.
void CWString::FormatV(LPCWSTR format, va_list args) {
  if (!format) throw CXDException(E_INVALIDARG);
  std::u16string out;
  for (const WCHAR* p = format; *p; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    ++p;
    char number[32];
    switch (*p) {
      case u'%':
        out += u'%';
        break;
      case u's': {
        LPCWSTR s = va_arg(args, LPCWSTR);
        out += s ? s : u"(null)";
        break;
      }
      case u'c':
        out += WCHAR(va_arg(args, int));
        break;
      case u'd':
      case u'i':
        std::snprintf(number, sizeof number, "%d", va_arg(args, int));
        out += KeshWideFromUtf8(number);
        break;
      case u'u':
        std::snprintf(number, sizeof number, "%u", va_arg(args, unsigned));
        out += KeshWideFromUtf8(number);
        break;
      case u'x':
      case u'X':
        std::snprintf(number, sizeof number, *p == u'x' ? "%x" : "%X", va_arg(args, unsigned));
        out += KeshWideFromUtf8(number);
        break;
      default:  // an unknown conversion, or a lone % at the end
        // For a lone % p now stands on the terminator; throwing here keeps the loop from stepping
        // past it.
        throw CXDException(E_INVALIDARG);
    }
  }
  Assign(out.c_str());
}

void CWString::Remove(size_t at, size_t count) {
  size_t length = Length();
  // Written as length - at so that a huge count cannot wrap. Removing nothing at the very end is
  // allowed.
  if (at > length || count > length - at) throw CXDException(E_INVALIDARG);
  if (!count) return;
  // The + 1 moves the terminator along: removing 2 at 1 from "abcdef" moves 6 - 1 - 2 + 1 = 4
  // characters, "def" and the zero, giving "adef".
  std::memmove(m_text + at, m_text + at + count, (length - at - count + 1) * sizeof(WCHAR));
}

long CWString::Find(LPCWSTR what, size_t from) const {
  if (!what) throw CXDException(E_INVALIDARG);
  std::u16string_view text(c_str(), Length());
  // Starting exactly at the end is allowed; only an empty search text is found there.
  if (from > text.size()) return -1;
  size_t at = text.find(what, from);
  return at == std::u16string_view::npos ? -1 : long(at);
}

int CWString::Compare(LPCWSTR other) const {
  if (!other) throw CXDException(E_FAIL);
  std::u16string_view a(c_str()), b(other);
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

size_t CWString::Length() const { return m_text ? Chars(m_text) : 0; }

void CWString::CopyTo(LPWSTR target, size_t targetChars) const {
  if (!target) throw CXDException(E_INVALIDARG);
  size_t length = Length();
  if (targetChars == 0) throw CXDException(STRSAFE_E_INSUFFICIENT_BUFFER);
  // A text of 5 characters into a target of 4 leaves 3 characters and a terminator, and then
  // throws.
  if (length + 1 > targetChars) {
    // Truncated and terminated, as a bounded copy leaves it.
    std::memcpy(target, c_str(), (targetChars - 1) * sizeof(WCHAR));
    target[targetChars - 1] = 0;
    throw CXDException(STRSAFE_E_INSUFFICIENT_BUFFER);
  }
  std::memcpy(target, c_str(), (length + 1) * sizeof(WCHAR));
}

void CWString::ToAnsi(LPSTR target, size_t targetBytes) const {
  // The size is passed as an int below, hence the upper bound.
  if (!target || targetBytes == 0 || targetBytes > 0x7FFFFFFF) throw CXDException(E_INVALIDARG);
  // The length of -1 makes the conversion include the terminator, so success means a terminated
  // target.
  int n = WideCharToMultiByte(CP_ACP, 0, c_str(), -1, target, int(targetBytes), nullptr, nullptr);
  if (n <= 0) {
    target[0] = 0;
    throw CXDException(E_FAIL);
  }
}

size_t CWString::Capacity() const {
  if (!m_text) throw CXDException(E_PENDING);
  return CapacityWord(m_text);
}

LPCWSTR CWString::Buffer() const {
  if (!m_text) throw CXDException(E_PENDING);
  return m_text;
}

LPCWSTR CWString::c_str() const { return m_text ? m_text : u""; }

}  // namespace keshturn
