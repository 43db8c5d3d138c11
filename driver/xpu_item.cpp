// The printer-description reader's records: lines, items, symbols and
// conditional frames.
#include <cstring>

#include "driver/plat.h"
#include "driver/xpu.h"

namespace {

// Holds the text of a description in zero-filled global memory blocks that each record frees in
// its destructor. Keywords and symbols pass through CopyPrintable, so differences in spacing
// vanish before anything is compared, while lines and display texts keep their spaces. A feature
// item also owns its options and deletes them with itself. Conditional frames hold only flags,
// which the GPD handler sets.
bool Printable(char c) { return c >= 33 && c <= 126; }

// The printable characters other than space of the first `length` bytes, up to
// a NUL, into a zero-filled block of length + 1 bytes; null when none.
char* CopyPrintable(const char* text, size_t length) {
  if (!text) return nullptr;
  char* block = static_cast<char*>(GlobalAlloc(GPTR, length + 1));
  if (!block) return nullptr;
  size_t n = 0;
  for (size_t i = 0; i < length && text[i]; ++i)
    if (Printable(text[i])) block[n++] = text[i];
  // A block without text is never returned, so null stands for an empty text as well as for a
  // shortage of memory.
  if (n == 0) {
    GlobalFree(block);
    return nullptr;
  }
  return block;
}

}  // namespace

// ---- XpuLine ----

XpuLine::XpuLine() : m_text(nullptr), m_size(0), m_source(nullptr) {}

XpuLine::~XpuLine() {
  if (m_text) GlobalFree(m_text);
}

// Expects a fresh record, since an earlier block would not be freed. The extra zeroed byte
// terminates the text. `source` is only borrowed and must outlive the line.
bool XpuLine::Init(const char* bytes, size_t size, const XpuSource* source) {
  m_text = static_cast<char*>(GlobalAlloc(GPTR, size + 1));
  if (!m_text) return false;
  std::memcpy(m_text, bytes, size);
  m_size = size;
  m_source = source;
  return true;
}

size_t XpuLine::GetSize() { return m_size; }

void XpuLine::CopyTo(char* destination, size_t bytes) {
  if (!destination || !m_text) return;
  // The terminator is copied only when `bytes` leaves room for it.
  std::memcpy(destination, m_text, bytes < m_size + 1 ? bytes : m_size + 1);
}

// ---- XpuItem ----

XpuItem::XpuItem(BYTE kind) : m_kind(kind), m_keyword(nullptr), m_display(nullptr), m_keywordSize(0), m_displaySize(0) {}

XpuItem::~XpuItem() {
  if (m_keyword) GlobalFree(m_keyword);
  if (m_display) GlobalFree(m_display);
}

BYTE XpuItem::GetKind() { return m_kind; }

int XpuItem::SetText(int which, const char* text, size_t length) {
  char*& slot = which == 0 ? m_keyword : m_display;
  uint64_t& size = which == 0 ? m_keywordSize : m_displaySize;
  // The old text is freed before the new one is read, so `text` must not point into this item.
  if (slot) GlobalFree(slot);
  slot = nullptr;
  size = 0;
  if (!text) return 1;
  if (which == 0) {
    slot = CopyPrintable(text, length);
  } else {
    size_t n = strnlen(text, length);
    if (n > 0) {
      slot = static_cast<char*>(GlobalAlloc(GPTR, length + 1));
      if (!slot) return 0;
      std::memcpy(slot, text, n);
    }
  }
  // This is the size of the block, not of the text: " A4" has length 3 and gives 4, although the
  // stored "A4" needs only 3 bytes. Sizes computed from it are upper bounds.
  if (slot) size = length + 1;
  return 1;
}

uint64_t XpuItem::GetTextSize(int which) { return which == 0 ? m_keywordSize : m_displaySize; }

int XpuItem::GetText(int which, char* destination, size_t size) {
  if (!destination) return 0;
  std::memset(destination, 0, size);
  const char* text = which == 0 ? m_keyword : m_display;
  uint64_t have = which == 0 ? m_keywordSize : m_displaySize;
  if (!text) return 0;
  // A text longer than `size` is cut without a terminator, so a caller that needs one must keep a
  // byte back, as ListKeywords does.
  std::memcpy(destination, text, size < have ? size : size_t(have));
  return 1;
}

// ---- XpuFeatureItem ----

XpuFeatureItem::XpuFeatureItem() : XpuItem(XPU_KIND_BUILDING) {}

XpuFeatureItem::~XpuFeatureItem() {
  // The feature owns its options, so a pointer from GetOption is valid only as long as the
  // feature.
  for (LONG i = 0, n = m_options.GetCount(); i < n; ++i) delete static_cast<XpuItem*>(m_options.GetAt(i));
  m_options.RemoveAll();
}

bool XpuFeatureItem::AddOption(XpuItem* option) { return option && m_options.Add(option); }

LONG XpuFeatureItem::GetOptionCount() { return m_options.GetCount(); }

XpuItem* XpuFeatureItem::GetOption(LONG index) { return static_cast<XpuItem*>(m_options.GetAt(index)); }

// ---- XpuSymbol ----

XpuSymbol::XpuSymbol() : m_text(nullptr), m_size(0) {}

XpuSymbol::~XpuSymbol() {
  if (m_text) GlobalFree(m_text);
}

bool XpuSymbol::Init(const char* text, size_t length) {
  m_text = CopyPrintable(text, length);
  m_size = m_text ? std::strlen(m_text) : 0;
  return m_text != nullptr;
}

size_t XpuSymbol::GetSize() { return m_size; }

void XpuSymbol::CopyTo(char* destination, size_t bytes) {
  if (!destination || !m_text) return;
  std::memcpy(destination, m_text, bytes < m_size + 1 ? bytes : m_size + 1);
}

// Skips the characters that Init dropped, so " WINNT_50" matches the stored "WINNT_50" without a
// copy being made. The case of letters counts.
bool XpuSymbol::Matches(const char* text, size_t length) {
  if (!m_text || !text) return false;
  size_t n = 0;
  for (size_t i = 0; i < length && text[i]; ++i) {
    if (!Printable(text[i])) continue;
    if (n >= m_size || text[i] != m_text[n]) return false;
    ++n;
  }
  // The stored text must be used up too: "WINNT_5" reaches 7 of 8 characters and does not match.
  return n == m_size;
}

// ---- XpuCondition ----

XpuCondition::XpuCondition(bool enclosingActive)
    : m_inactive(false), m_taken(false), m_enclosingActive(enclosingActive) {}

XpuCondition::~XpuCondition() = default;

void XpuCondition::SetActive(bool active) { m_inactive = !active; }

bool XpuCondition::IsActive() { return !m_inactive; }

// There is no way back: once a branch has held, the frame stays taken until it is deleted.
void XpuCondition::MarkTaken() { m_taken = true; }

bool XpuCondition::IsTaken() { return m_taken; }
