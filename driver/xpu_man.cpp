// The printer-description reader: the parser (reading, includes, conditional
// blocks, directives into items), its queries and the entry points.
#include <cstring>
#include <new>
#include <vector>

#include "driver/dal_ui.h"
#include "driver/plat.h"
#include "driver/utl.h"
#include "driver/xpu.h"
#include "platform/spooler.h"

// Reads a printer's GPD or PPD data file into a list of items and answers queries from that list.
// xpuCreate attaches a parser to the handle, and Parse finds the file through the printer's driver
// record. ParseFile then picks a handler by file extension, reads the lines, replaces includes by
// the files they name, drops the inactive lines and turns the rest into items. Lines and sources
// live only during the parse, while the items stay until xpuDestroy. The queries mostly follow a
// two-call pattern, first for the size and then for the data.
#define UTL_MODULE "xpu_man"

// The state of one open file between ReadLine calls. Equal position and length mean the buffer is
// used up and the next block must be fetched.
struct XpuReader {
  HANDLE file;
  BYTE buffer[4096];
  DWORD position;
  DWORD length;
  char previous;  // the last byte read, so that CR LF is seen across a split line
  bool done;
};

namespace {

constexpr size_t kLineBytes = XPU_LINE_MAX + 1;
constexpr size_t kKeywordBytes = 512;

// xpuDestroy clears both the tag and the parser, and the entry points that query a handle test
// both before using it.
bool ValidHandle(const XpuHandle* handle) { return handle && handle->tag == XPU_TAG && handle->parser; }

// The printer's driver record (DRIVER_INFO_2A) in a global block; null when it
// cannot be read.
DRIVER_INFO_2A* ReadDriverInfo(HANDLE printer) {
  DWORD needed = 0;
  // This call is expected to fail: without a buffer it only reports the size needed.
  GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed);
  if (needed < sizeof(DRIVER_INFO_2A)) return nullptr;
  auto* block = static_cast<BYTE*>(GlobalAlloc(GPTR, needed));
  if (!block) return nullptr;
  if (!GetPrinterDriverA(printer, nullptr, 2, block, needed, &needed)) {
    GlobalFree(block);
    return nullptr;
  }
  // The strings of the record lie in the same block behind the structure, so a single GlobalFree
  // releases everything.
  return reinterpret_cast<DRIVER_INFO_2A*>(block);
}

HANDLE OpenForReading(const char* path) {
  // A missing file must not stop the UI with a critical-error box.
  UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS);
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The error mode belongs to the whole process, so the previous one is put back at once.
  SetErrorMode(mode);
  return file;
}

// File names compare as Windows compares them: without regard to case, either slash.
bool SamePath(const std::string& a, const std::string& b) {
  // The comparison is purely textual. One file reached by two different paths counts as two, and
  // then the depth limit in ExpandIncludes is what ends a loop.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '\\' ? '/' : a[i], y = b[i] == '\\' ? '/' : b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The digits of [from, to) as a number; saturates instead of overflowing.
DWORD Digits(const char* from, const char* to) {
  uint64_t value = 0;
  for (const char* c = from; c < to; ++c) {
    // Anything but a digit is skipped, not treated as an end, so "*MinSize:PAIR(2100" gives 2100.
    if (*c < '0' || *c > '9') continue;
    value = value * 10 + uint64_t(*c - '0');
    // Capping after each digit keeps the next multiplication far inside 64 bits, and once reached
    // the cap holds for all further digits.
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  }
  return DWORD(value);
}

}  // namespace

// ---- XpuParser ----

XpuParser::XpuParser() : m_handler(nullptr), m_reading(nullptr) {}

XpuParser::~XpuParser() {
  // The root list owns the items, and each feature deletes its own options in turn.
  for (LONG i = 0, n = m_root.GetCount(); i < n; ++i) delete static_cast<XpuItem*>(m_root.GetAt(i));
  m_root.RemoveAll();
  DeleteLines();
  delete m_handler;
}

void XpuParser::DeleteLines() {
  for (LONG i = 0, n = m_lines.GetCount(); i < n; ++i) delete static_cast<XpuLine*>(m_lines.GetAt(i));
  m_lines.RemoveAll();
}

// Only the first three letters of the extension count, in either case. Null, a shorter extension
// or another one gives no handler, which makes ParseFile fail.
XpuHandler* XpuParser::CreateHandler(const char* extension) {
  if (!extension) return nullptr;
  auto is = [extension](const char* letters) {
    for (int i = 0; i < 3; ++i) {
      char c = extension[i];
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if (c != letters[i]) return false;
    }
    return true;
  };
  if (std::strlen(extension) < 3) return nullptr;
  if (is("PPD")) return new (std::nothrow) XpuPpdHandler();
  if (is("GPD")) return new (std::nothrow) XpuGpdHandler();
  return nullptr;
}

// Cuts the file into lines that end in CR LF. A lone CR or LF stays in the text. A "*%" comment is
// dropped up to the line end, so "*Option: A4 *% note" gives "*Option: A4 ". The result has no
// terminator; XpuLine::Init adds it.
bool XpuParser::ReadLine(XpuReader* file, char* buffer, size_t size, size_t* length) {
  *length = 0;
  if (file->done) return false;
  size_t n = 0;
  bool comment = false;
  for (;;) {
    if (file->position == file->length) {
      DWORD got = 0;
      if (!::ReadFile(file->file, file->buffer, sizeof file->buffer, &got, nullptr)) {
        file->done = true;  // a read error stops reading; its partial line is dropped
        return false;
      }
      if (got == 0) {
        file->done = true;  // the last line needs no CR LF
        *length = n;
        return true;
      }
      file->position = 0;
      file->length = got;
    }
    char c = char(file->buffer[file->position++]);
    // Kept in the reader because a full buffer may be returned right after the CR. The next call
    // then sees the LF first and returns an empty line, which ReadFile skips.
    char previous = file->previous;
    file->previous = c;
    if (c == '\n' && previous == '\r') {
      // In a comment the CR was never stored, so there is nothing to take back.
      if (!comment && n > 0 && buffer[n - 1] == '\r') --n;
      *length = n;
      return true;
    }
    // Comment bytes are not stored, so a comment never fills the buffer and is consumed within one
    // call, however long it is.
    if (comment) continue;
    if (c == '%' && n > 0 && buffer[n - 1] == '*') {
      // The '*' was stored before the '%' showed it to be the start of a comment.
      --n;
      comment = true;
      continue;
    }
    buffer[n++] = c;
    // An overlong line is handed out in pieces of `size` bytes, and each piece becomes a line of
    // its own.
    if (n == size) {
      *length = n;
      return true;
    }
  }
}

// Inserts the file's lines from `position` on and returns how many were added. m_reading must
// already name this file's source, because each line records it. A file that cannot be opened adds
// nothing.
LONG XpuParser::ReadFile(const char* path, LONG position) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE || !file) {
    UTL_ERR(" Failed CreateFileA[%s]\r\n", path);
    return 0;
  }
  // The reader starts zeroed, so position equals length and the first ReadLine call fetches a
  // block.
  auto reader = std::make_unique<XpuReader>();
  reader->file = file;
  char line[kLineBytes];
  size_t length = 0;
  LONG count = 0;
  while (ReadLine(reader.get(), line, XPU_LINE_MAX, &length)) {
    if (length == 0) continue;
    auto* item = new (std::nothrow) XpuLine();
    // A line that cannot be stored is left out and reading goes on. The position moves only after
    // a success, so the lines keep their order.
    if (!item || !item->Init(line, length, m_reading) || !m_lines.InsertAt(position, item)) {
      delete item;
      continue;
    }
    ++position;
    ++count;
  }
  CloseHandle(file);
  return count;
}

// Replaces each include line by the lines of its file, in place. With the lines a, include, b and
// a file of two lines, the include at index 1 is removed, x1 and x2 go in at 1 and 2, and b moves
// to 3. The index stays at 1, so x1 is examined next.
void XpuParser::ExpandIncludes() {
  char name[260];
  for (LONG i = 0; i < m_lines.GetCount();) {
    auto* line = static_cast<XpuLine*>(m_lines.GetAt(i));
    if (!m_handler->GetInclude(line->Text(), name, sizeof name)) {
      ++i;
      continue;
    }
    // Must be read before the line is deleted. The source itself is owned by m_sources and stays
    // valid.
    const XpuSource* from = line->Source();
    m_lines.RemoveAt(i);
    delete line;
    // Names are resolved against the directory of the main file, also for includes found inside
    // included files.
    std::string path = m_directory + name;
    // A file that includes itself, directly or through others, would never end.
    bool loop = false;
    // Only the chain of files leading to this line is searched, so the same file may be included
    // twice side by side.
    for (const XpuSource* s = from; s && !loop; s = s->parent) loop = SamePath(s->path, path);
    if (loop) {
      UTL_ERR(" Skipped *Include:[%s], already included by this chain\r\n", path.c_str());
      continue;
    }
    // The main file has depth 0, so a file it includes has depth 1 and an include inside that one
    // has depth 2.
    int depth = from ? from->depth + 1 : 1;
    if (depth > XPU_INCLUDE_DEPTH_MAX) {
      UTL_ERR(" Skipped *Include:[%s], nested deeper than %d files\r\n", path.c_str(), XPU_INCLUDE_DEPTH_MAX);
      continue;
    }
    auto source = std::make_unique<XpuSource>(XpuSource{path, from, depth});
    m_reading = source.get();
    // Lines and child sources point at the XpuSource object, which does not move when its
    // unique_ptr does.
    m_sources.push_back(std::move(source));
    // The scan goes on with the first line read in, so included files may include others.
    ReadFile(path.c_str(), i);
  }
}

int XpuParser::ParseFile(const char* dataFile, const char* configFile) {
  if (!IsValid() || !dataFile || !*dataFile) return 1;
  const char* name = dataFile;
  for (const char* c = dataFile; *c; ++c)
    if (*c == '\\' || *c == '/') name = c + 1;
  // Searching only the file name keeps a dot in a directory name from being taken for the
  // extension.
  const char* dot = std::strrchr(name, '.');
  delete m_handler;
  m_handler = CreateHandler(dot ? dot + 1 : nullptr);
  if (!m_handler) return 1;
  // The directory keeps its trailing slash, so an include name can be appended directly. It is
  // empty when the path has no directory.
  m_directory.assign(dataFile, size_t(name - dataFile));

  // Must come before the lines are tested, since "*Ifdef:" looks up the symbols defined here. A
  // version that cannot be read defines none and does not stop the parse.
  m_handler->ReadVersionInfo(configFile);
  auto root = std::make_unique<XpuSource>(XpuSource{dataFile, nullptr, 0});
  m_reading = root.get();
  m_sources.push_back(std::move(root));
  ReadFile(dataFile, 0);
  // Includes are expanded before any condition is evaluated, so an included file can define
  // symbols for the lines after it.
  ExpandIncludes();
  // A pass of its own, because directive lines and inactive lines must be gone before ProcessLine
  // makes items.
  for (LONG i = 0; i < m_lines.GetCount();) {
    auto* line = static_cast<XpuLine*>(m_lines.GetAt(i));
    if (m_handler->IsLineActive(line->Text())) {
      ++i;
      continue;
    }
    m_lines.RemoveAt(i);
    delete line;
  }
  for (LONG i = 0, n = m_lines.GetCount(); i < n; ++i)
    m_handler->ProcessLine(static_cast<XpuLine*>(m_lines.GetAt(i))->Text(), &m_root);
  m_handler->ClearStack();
  // The lines hold pointers to their sources, so they go before m_sources is cleared. m_reading
  // points there as well and is reset for the same reason.
  DeleteLines();
  m_reading = nullptr;
  m_sources.clear();
  return 0;
}

int XpuParser::Parse(XpuHandle* handle) {
  if (!handle) return 1;
  void* printer = nullptr;
  if (!handle->context || dalGetHandleItem(handle->context, 169, &printer) != S_OK || !printer) return 1;
  // The record is read once and kept in the handle, whose xpuDestroy frees it.
  if (!handle->driverInfo) handle->driverInfo = ReadDriverInfo(printer);
  const auto* info = static_cast<const DRIVER_INFO_2A*>(handle->driverInfo);
  if (!info || !info->pDataFile || !info->pDataFile[0]) return 1;
  return ParseFile(info->pDataFile, info->pConfigFile);
}

// The first exact match wins, and case counts. The kind is tested because other items share the
// root list, and it is also what makes the cast valid.
XpuFeatureItem* XpuParser::FindFeature(const char* keyword) {
  for (LONG i = 0, n = m_root.GetCount(); i < n; ++i) {
    auto* item = static_cast<XpuItem*>(m_root.GetAt(i));
    if (item->GetKind() == XPU_KIND_FEATURE && std::strcmp(item->Keyword(), keyword) == 0)
      return static_cast<XpuFeatureItem*>(item);
  }
  return nullptr;
}

// When a directive occurs more than once, the first item of its kind is the one found.
XpuItem* XpuParser::FindItem(BYTE kind) {
  for (LONG i = 0, n = m_root.GetCount(); i < n; ++i) {
    auto* item = static_cast<XpuItem*>(m_root.GetAt(i));
    if (item->GetKind() == kind) return item;
  }
  return nullptr;
}

// Writes the keywords as a list of terminated strings with an extra terminator at the end. Without
// a buffer it only reports the size.
int XpuParser::ListKeywords(CItemList* items, bool featuresOnly, char* buffer, DWORD size, DWORD* needed) {
  auto listed = [featuresOnly](XpuItem* item) { return !featuresOnly || item->GetKind() == XPU_KIND_FEATURE; };
  uint64_t total = 0;
  for (LONG i = 0, n = items->GetCount(); i < n; ++i) {
    auto* item = static_cast<XpuItem*>(items->GetAt(i));
    // GetTextSize may exceed the cleaned keyword, so the sum is an upper bound. One option read
    // from " A4" counts 4 + 1, and the final byte makes 6, where "A4" and two terminators take 4.
    if (listed(item)) total += item->GetTextSize(0) + 1;
  }
  // An empty list needs 0 bytes, not 1, and callers take 0 as nothing to list.
  if (total) total += 1;
  if (needed) *needed = DWORD(total);
  if (!buffer || size == 0) return 0;
  std::memset(buffer, 0, size);
  char keyword[kKeywordBytes];
  for (LONG i = 0, n = items->GetCount(); i < n; ++i) {
    auto* item = static_cast<XpuItem*>(items->GetAt(i));
    if (!listed(item)) continue;
    item->GetText(0, keyword, sizeof keyword - 1);
    // GetText does not terminate a keyword that fills the space given to it, so the last byte is
    // kept back and set here.
    keyword[sizeof keyword - 1] = 0;
    if (utlCatMultiSzKeywordA(buffer, size, keyword) < 0) {
      UTL_ERR("overflow, not enough buffer size.\r\n");
      return 1;
    }
  }
  return 0;
}

int XpuParser::EnumFeatures(char* buffer, DWORD size, DWORD* needed) {
  return ListKeywords(&m_root, true, buffer, size, needed);
}

int XpuParser::EnumOptions(const char* feature, char* buffer, DWORD size, DWORD* needed) {
  XpuFeatureItem* item = feature ? FindFeature(feature) : nullptr;
  if (!item) {
    if (needed) *needed = 0;
    return 1;
  }
  // The option list is the feature's own; walk it through the item's interface.
  CItemList options;
  // The local list only borrows the options; the feature goes on owning them.
  for (LONG i = 0, n = item->GetOptionCount(); i < n; ++i) options.Add(item->GetOption(i));
  return ListKeywords(&options, false, buffer, size, needed);
}

int XpuParser::GetGlobalValue(DWORD type, void* out, DWORD size, DWORD* needed) {
  BYTE kind = type == XPU_VALUE_FILEVERSION ? XPU_KIND_FILEVERSION
              : type == XPU_VALUE_PDL       ? XPU_KIND_LANGUAGE
              : type == XPU_VALUE_MINSIZE   ? XPU_KIND_MINSIZE
              : type == XPU_VALUE_MAXSIZE   ? XPU_KIND_MAXSIZE
                                            : 0;
  if (!kind) return 1;
  XpuItem* item = FindItem(kind);
  DWORD need = type == XPU_VALUE_FILEVERSION ? DWORD(item ? item->GetTextSize(0) : 0)
               : type == XPU_VALUE_PDL       ? 4
                                             : 8;
  // A size query. The size is reported even when the item is missing, and the return value tells
  // whether there is a value.
  if (!out || size == 0) {
    if (needed) *needed = need;
    return item ? 0 : 1;
  }
  if (!item) return 1;
  if (type == XPU_VALUE_FILEVERSION) {
    item->GetText(0, static_cast<char*>(out), size);
    return 0;
  }
  // A buffer too small for the value gets the size instead of an overrun.
  if (size < need) {
    if (needed) *needed = need;
    return 1;
  }
  if (type == XPU_VALUE_PDL) {
    DWORD code = xpuLanguageCode(item->Keyword());
    // Copying bytes puts no demand on the alignment of the caller's buffer.
    std::memcpy(out, &code, 4);
    return 0;
  }
  // "...(width,length)": a text without the comma holds no pair.
  const char* text = item->Keyword();
  const char* comma = std::strchr(text, ',');
  if (!comma) return 1;
  const char* close = std::strchr(comma, ')');
  // From "*MinSize:PAIR(2100,2970)" the part before the comma gives 2100 and the part up to the
  // ')' gives 2970. Without a ')' the second number is taken from the rest of the text.
  DWORD pair[2] = {Digits(text, comma), Digits(comma + 1, close ? close : comma + std::strlen(comma))};
  std::memcpy(out, pair, 8);
  return 0;
}

int XpuParser::GetIdByDisplayName(DWORD kind, const WCHAR* name, DWORD* id) {
  if (!m_handler || !m_root.IsValid()) {
    UTL_ERR("invalid Parser or RootLevelItems instance.\r\n");
    return 1;
  }
  char keyword[64] = {};
  // GetFeatureKeyword accepts only the tray and paper kinds, so below, whatever is not a tray is
  // paper.
  if (!name || !id || !m_handler->GetFeatureKeyword(kind, keyword, sizeof keyword)) return 1;
  XpuFeatureItem* feature = FindFeature(keyword);
  if (!feature) {
    UTL_ERR("not found Feature item[%s].\r\n", keyword);
    return 1;
  }
  char oem[128] = {};
  *id = 0;
  // The name is compared as OEM bytes with the text from the file. A name that does not fit in 127
  // bytes with its terminator makes the conversion fail, and so the lookup.
  if (WideCharToMultiByte(CP_OEMCP, 0, name, -1, oem, 127, nullptr, nullptr) == 0) return 1;
  for (LONG i = 0, n = feature->GetOptionCount(); i < n; ++i) {
    XpuItem* option = feature->GetOption(i);
    // Options without a display text can never match, which covers every option read from a GPD
    // file.
    if (option->GetTextSize(1) == 0 || std::strcmp(option->DisplayText(), oem) != 0) continue;
    *id = kind == XPU_NAME_TRAY ? xpuTrayIdOfKeyword(option->Keyword()) : xpuPaperIdOfKeyword(option->Keyword());
    return 0;
  }
  return 1;
}

int XpuParser::GetOptionDisplayText(DWORD kind, WORD id, char* buffer, size_t size) {
  char keyword[64] = {};
  if (!m_handler || !buffer || size == 0 || !m_handler->GetFeatureKeyword(kind, keyword, sizeof keyword)) return 1;
  XpuFeatureItem* feature = FindFeature(keyword);
  if (!feature) {
    UTL_ERR("not found Feature item[%s].\r\n", keyword);
    return 1;
  }
  for (LONG i = 0, n = feature->GetOptionCount(); i < n; ++i) {
    XpuItem* option = feature->GetOption(i);
    WORD of = kind == XPU_NAME_TRAY ? xpuTrayIdOfKeyword(option->Keyword()) : xpuPaperIdOfKeyword(option->Keyword());
    if (of != id) continue;
    std::memset(buffer, 0, size);
    // The buffer was zeroed just before, so holding back one byte keeps a cut text terminated.
    std::strncpy(buffer, option->DisplayText(), size - 1);
    return 0;
  }
  UTL_ERR("not found Option item[%d].\r\n", int(id));
  return 1;
}

// ---- entry points ----

int xpuCreate(DALHANDLE context, XpuHandle** out, XpuHandle* memory) {
  // `memory` must come from GlobalAlloc, since it is freed with GlobalFree, and its driverInfo
  // must be null, because Parse reuses a value it finds there. After this test the function owns
  // the block.
  if (!out || !memory) return 1;
  memory->tag = XPU_TAG;
  memory->context = context;
  auto* parser = new (std::nothrow) XpuParser();
  if (!parser || !parser->IsValid()) {
    delete parser;
    memory->tag = 0;
    // Only this failure frees the block. The caller must not use or free it again.
    GlobalFree(memory);
    return 1;
  }
  memory->parser = parser;
  *out = memory;
  // A failed parse still leaves a complete handle in *out, so the caller must pass it to
  // xpuDestroy even when the result is not 0.
  return parser->Parse(memory);
}

// Frees the handle itself along with the parser and the driver record, so the pointer is dead
// afterwards.
int xpuDestroy(XpuHandle* handle) {
  if (!handle || handle->tag != XPU_TAG) return 1;
  delete handle->parser;
  handle->parser = nullptr;
  if (handle->driverInfo) GlobalFree(handle->driverInfo);
  handle->driverInfo = nullptr;
  handle->tag = 0;
  GlobalFree(handle);
  return 0;
}

int xpuEnumOptionsA(const char* feature, char* buffer, DWORD size, DWORD* needed, XpuHandle* handle) {
  if (!ValidHandle(handle)) return 1;
  return handle->parser->EnumOptions(feature, buffer, size, needed);
}

int xpuGetGlobalValue(DWORD type, void* out, DWORD size, DWORD* needed, XpuHandle* handle) {
  if (!ValidHandle(handle)) return 1;
  return handle->parser->GetGlobalValue(type, out, size, needed);
}

// Looks among the features, not their options. The return value says whether the search could run,
// and *found is written only on a match, so the caller must set it to 0 beforehand. The second
// handle is checked but not searched.
int xpuFindOptionA(XpuHandle* handle, const char* feature, int* found, XpuHandle* handle2) {
  if (!ValidHandle(handle) || !ValidHandle(handle2) || !feature || !found) return 1;
  DWORD needed = 0;
  handle->parser->EnumFeatures(nullptr, 0, &needed);
  if (needed == 0) return 1;
  std::vector<char> list(needed);
  if (handle->parser->EnumFeatures(list.data(), needed, &needed) != 0) return 1;
  // Only the asked keyword's length is compared: callers ask names whose longer
  // relatives ("AutoConfig", "AutoConfigOrgTrayFeed") count as declared.
  size_t n = std::strlen(feature);
  std::string starred = std::string("*") + feature;
  for (int k = 0;; ++k) {
    const char* at = utlGetMultiSzKeywordPtrA(list.data(), list.size(), k);
    if (!at) break;
    char entry[128] = {};
    // The array starts zeroed and one byte is held back, so a cut entry is still terminated.
    std::strncpy(entry, at, sizeof entry - 1);
    // The three tests ignore a '*' that only one side has: PPD keywords are stored with it and GPD
    // keywords without. Asking for "PageSize" finds "*PageSize", and asking for "*InputBin" finds
    // "InputBin".
    bool match = std::strncmp(entry, feature, n) == 0;
    if (!match && entry[0] != '*') match = std::strncmp((std::string("*") + entry).c_str(), feature, n) == 0;
    if (!match && feature[0] != '*') match = std::strncmp(starred.c_str(), entry, n) == 0;
    if (match) {
      *found = 1;
      break;
    }
  }
  return 0;
}

// Gives the zero-based place of the option in the feature's list, which is the order in the file.
// *index is -1 whenever the call fails.
int xpuGetOptionByIndexA(XpuHandle* handle, const char* feature, const char* option, int* index) {
  if (index) *index = -1;
  if (!ValidHandle(handle) || !feature || !option || !index) return 1;
  std::string name = feature;
  DWORD needed = 0;
  xpuEnumOptionsA(name.c_str(), nullptr, 0, &needed, handle);
  // A PPD feature is stored with its '*', so a name given without one is tried a second time with
  // it.
  if (needed == 0 && feature[0] != '*') {
    name = "*" + name;
    xpuEnumOptionsA(name.c_str(), nullptr, 0, &needed, handle);
  }
  if (needed == 0) return 1;
  std::vector<char> list(needed);
  if (xpuEnumOptionsA(name.c_str(), list.data(), needed, &needed, handle) != 0) return 1;
  for (int k = 0;; ++k) {
    const char* at = utlGetMultiSzKeywordPtrA(list.data(), list.size(), k);
    if (!at) break;
    // Unlike the feature search above, this compares whole keywords, up to 128 characters.
    if (std::strncmp(at, option, 128) == 0) {
      *index = k;
      return 0;
    }
  }
  return 1;
}

int xpuGetDisplayNameW(XpuHandle* handle, DWORD kind, const WCHAR* name, DWORD* id) {
  if (id) *id = 0;
  if (!ValidHandle(handle) || !name || !id) return 1;
  DWORD found = 0;
  // An id of 0 counts as not found, even when the option itself was there. The name is then looked
  // up without the description, which is the usual way for GPD files, since their options carry no
  // display text.
  if (handle->parser->GetIdByDisplayName(kind, name, &found) != 0 || found == 0) {
    found = kind == XPU_NAME_TRAY    ? xpuGetTrayIdByName(name, handle->context)
            : kind == XPU_NAME_PAPER ? xpuGetPaperIdByName(name)
                                     : 0;
  }
  *id = found;
  return found ? 0 : 1;
}
