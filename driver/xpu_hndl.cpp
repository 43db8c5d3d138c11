// The directive handlers of the printer-description reader: GPD (includes,
// symbols and conditional blocks, features and options) and PPD (UI blocks).
#include <cstring>
#include <new>

#include "driver/plat.h"
#include "driver/utl.h"
#include "driver/xpu.h"

// Turns single lines of a printer description into items, with a PPD and a GPD handler behind the
// shared XpuHandler calls. The parser has the version symbols set first, then expands includes,
// then passes the lines through IsLineActive in order, and last gives the remaining ones to
// ProcessLine. Features, versions, languages and size limits go onto the caller's root list, while
// options go onto the feature on top of m_stack. The root list owns the features and m_stack only
// borrows them. The GPD handler also owns the defined symbols and a stack of conditional frames.
#define UTL_MODULE "xpu_man"

namespace {

// A line is at most XPU_LINE_MAX bytes and its terminator.
constexpr size_t kLineBytes = XPU_LINE_MAX + 1;

// The text right after the directive, null when the line does not hold it.
const char* After(const char* line, const char* directive) {
  // The directive may stand anywhere in the line. Its leading '*' is part of the search, which
  // keeps "*Ifdef:" from being found inside "*Elseifdef:".
  const char* at = utlStrStrA(line, kLineBytes, directive);
  return at ? at + std::strlen(directive) : nullptr;
}

// The text between the first two double quotes of `text`; false without a pair.
bool Quoted(const char* text, const char** start, size_t* length) {
  const char* open = std::strchr(text, '"');
  const char* close = open ? std::strchr(open + 1, '"') : nullptr;
  // Without an opening quote `close` stays null too, so this one test covers both no quote and a
  // single quote.
  if (!close) return false;
  *start = open + 1;
  *length = size_t(close - open - 1);
  return true;
}

// Adds an item with this keyword to the list; an empty keyword or a shortage of
// memory drops it. The added item, or null.
XpuItem* AddItem(CItemList* list, BYTE kind, const char* keyword, size_t length) {
  auto* item = new (std::nothrow) XpuItem(kind);
  if (!item) return nullptr;
  // SetText reports success even when no printable character was left, so the size is tested as
  // well. Until Add succeeds the item belongs to this function.
  if (!item->SetText(0, keyword, length) || item->GetTextSize(0) == 0 || !list->Add(item)) {
    delete item;
    return nullptr;
  }
  return item;
}

// The first of `separator` after `from`, else the first ':', else the end.
const char* Separator(const char* from) {
  const char* at = std::strchr(from, '/');
  if (!at) at = std::strchr(from, ':');
  return at ? at : from + std::strlen(from);
}

// A PPD "keyword/display text:" pair starting at `from` onto the item.
bool SetPpdTexts(XpuItem* item, const char* from) {
  // For " *PageSize/Media Size: PickOne" the separator is the '/', the keyword becomes "*PageSize"
  // because SetText drops the space, and the display text is "Media Size", up to the ':'.
  const char* separator = Separator(from);
  if (!item->SetText(0, from, size_t(separator - from))) return false;
  if (*separator) {
    const char* display = separator + 1;
    const char* end = std::strchr(display, ':');
    if (!end) end = display + std::strlen(display);
    if (!item->SetText(1, display, size_t(end - display))) return false;
  }
  // False tells the caller to delete the item, which is still the caller's at this point.
  return item->GetTextSize(0) != 0;
}

int CopyKeyword(const char* keyword, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  return utlSprintfA(buffer, size, "%s", keyword) > 0 ? 1 : 0;
}

}  // namespace

// ---- XpuHandler ----

XpuHandler::XpuHandler() = default;

// The features on the stack belong to the root list, so they are forgotten here and not deleted.
XpuHandler::~XpuHandler() { m_stack.RemoveAll(); }

int XpuHandler::ReadVersionInfo(const char* file) { return OnVersionInfo(file); }

int XpuHandler::GetInclude(const char* line, char* buffer, size_t size) { return OnInclude(line, buffer, size); }

// Must be called once for each line and in file order, because the GPD handler updates its symbols
// and conditional frames while it answers. Zero means the line is to be dropped.
int XpuHandler::IsLineActive(const char* line) { return OnConditional(line); }

int XpuHandler::ProcessLine(const char* line, CItemList* root) {
  // Every directive sees every line.
  int handled = OnFeature(line, root);
  handled |= OnOption(line);
  handled |= OnCloseFeature(line);
  handled |= OnFileVersion(line, root);
  handled |= OnLanguage(line, root);
  // The last argument picks the directive: 0 for the minimum size, 1 for the maximum.
  handled |= OnSizeLimit(line, root, 0);
  handled |= OnSizeLimit(line, root, 1);
  return handled;
}

// Called after the last line, since features may still be on the stack: the GPD handler never pops
// one.
void XpuHandler::ClearStack() { m_stack.RemoveAll(); }

int XpuHandler::GetFeatureKeyword(DWORD kind, char* buffer, size_t size) {
  return OnFeatureKeyword(kind, buffer, size);
}

// Takes over the feature: it ends up on the root list or is deleted, so the caller must not touch
// it afterwards.
void XpuHandler::OpenFeature(XpuFeatureItem* feature, CItemList* root) {
  if (feature->GetTextSize(0) == 0 || !root->Add(feature)) {
    delete feature;
    return;
  }
  // A feature carries XPU_KIND_BUILDING until the root list has accepted it. Lookups ask for
  // XPU_KIND_FEATURE, so this change is what makes it findable.
  feature->SetKind(XPU_KIND_FEATURE);
  m_stack.Add(feature);
}

XpuFeatureItem* XpuHandler::TopFeature() {
  LONG n = m_stack.GetCount();
  return n > 0 ? static_cast<XpuFeatureItem*>(m_stack.GetAt(n - 1)) : nullptr;
}

// ---- PPD ----

int XpuPpdHandler::OnVersionInfo(const char*) { return 0; }

int XpuPpdHandler::OnInclude(const char*, char*, size_t) { return 0; }

// PPD has no conditional blocks here, so every line stays active.
int XpuPpdHandler::OnConditional(const char*) { return 1; }

int XpuPpdHandler::OnFeature(const char* line, CItemList* root) {
  const char* rest = After(line, "*OpenUI");
  if (!rest) return 0;
  auto* feature = new (std::nothrow) XpuFeatureItem();
  if (feature && SetPpdTexts(feature, rest)) OpenFeature(feature, root);
  else delete feature;
  return 1;
}

// Closing pops the innermost open block, so an enclosing block receives the options that follow.
// The popped feature lives on in the root list.
int XpuPpdHandler::OnCloseFeature(const char* line) {
  if (!After(line, "*CloseUI:")) return 0;
  m_stack.PopTail();
  return 1;
}

// An option line repeats the keyword of the open block: under "*PageSize", the line "*PageSize
// A4/A4 Size: ..." gives the keyword "A4" and the display text "A4 Size".
int XpuPpdHandler::OnOption(const char* line) {
  XpuFeatureItem* feature = TopFeature();
  if (!feature) return 0;
  const char* rest = After(line, feature->Keyword());
  if (!rest || feature->GetTextSize(0) == 0) return 0;
  auto* option = new (std::nothrow) XpuItem(XPU_KIND_OPTION);
  if (!option) return 1;
  // ProcessLine also sends the block's own "*OpenUI" line here, with its feature already on top.
  // The text after the keyword then begins with '/' or ':', so the option's keyword is empty and
  // it is deleted. A "*CloseUI:" line naming the keyword ends the same way, with nothing after it.
  if (!SetPpdTexts(option, rest) || !feature->AddOption(option)) delete option;
  return 1;
}

int XpuPpdHandler::OnFileVersion(const char* line, CItemList* root) {
  const char* rest = After(line, "*FileVersion:");
  const char* text;
  size_t length;
  if (!rest || !Quoted(rest, &text, &length)) return 0;
  AddItem(root, XPU_KIND_FILEVERSION, text, length);
  return 1;
}

// The language comes from no directive of its own: the line that carries the file version also
// adds the fixed name "PS3".
int XpuPpdHandler::OnLanguage(const char* line, CItemList* root) {
  if (!After(line, "*FileVersion:")) return 0;
  AddItem(root, XPU_KIND_LANGUAGE, "PS3", 3);
  return 1;
}

int XpuPpdHandler::OnSizeLimit(const char*, CItemList*, int) { return 0; }

// These names must equal the keywords as stored from "*OpenUI" lines, including the '*', because
// FindFeature compares them exactly.
int XpuPpdHandler::OnFeatureKeyword(DWORD kind, char* buffer, size_t size) {
  if (kind == XPU_NAME_TRAY) return CopyKeyword("*InputSlot", buffer, size);
  if (kind == XPU_NAME_PAPER) return CopyKeyword("*PageSize", buffer, size);
  return 0;
}

// ---- GPD ----

XpuGpdHandler::XpuGpdHandler() = default;

XpuGpdHandler::~XpuGpdHandler() {
  // The symbols are owned here, unlike the features on m_stack, so each is deleted before the list
  // is emptied.
  for (LONG i = 0, n = m_symbols.GetCount(); i < n; ++i) delete static_cast<XpuSymbol*>(m_symbols.GetAt(i));
  m_symbols.RemoveAll();
  while (auto* frame = static_cast<XpuCondition*>(m_conditions.PopTail())) delete frame;
}

// Takes the rest of a directive line as it stands. Init drops spaces and control characters, and a
// text with nothing else left defines no symbol and gives false.
bool XpuGpdHandler::Define(const char* text, size_t length) {
  auto* symbol = new (std::nothrow) XpuSymbol();
  if (!symbol) return false;
  if (!symbol->Init(text, length) || !m_symbols.Add(symbol)) {
    delete symbol;
    return false;
  }
  return true;
}

bool XpuGpdHandler::IsDefined(const char* symbol) { return AnySymbolMatches(symbol); }

bool XpuGpdHandler::AnySymbolMatches(const char* text) {
  size_t length = std::strlen(text);
  for (LONG i = 0, n = m_symbols.GetCount(); i < n; ++i)
    if (static_cast<XpuSymbol*>(m_symbols.GetAt(i))->Matches(text, length)) return true;
  return false;
}

// The innermost open conditional block, or null outside of any.
XpuCondition* XpuGpdHandler::TopCondition() {
  LONG n = m_conditions.GetCount();
  return n > 0 ? static_cast<XpuCondition*>(m_conditions.GetAt(n - 1)) : nullptr;
}

int XpuGpdHandler::OnVersionInfo(const char* file) {
  int major = 0, minor = 0;
  if (!file || !xpuReadFileVersion(file, &major, &minor)) return 0;
  // Each symbol stands for its own version and every later one.
  struct Level {
    int major, minor;
    const char* symbols[2];
  } const levels[] = {
      {4, 0, {"PARSER_VER_1.0", "WINNT_40"}},
      {5, 0, {"WINNT_50", nullptr}},
      {5, 1, {"WINNT_51", nullptr}},
  };
  for (const Level& level : levels) {
    // The levels are in rising order, so the first one above the file's version ends the loop.
    // Version 5.0 defines PARSER_VER_1.0, WINNT_40 and WINNT_50 and stops at 5.1, while 6.0 passes
    // every level.
    if (major < level.major || (major == level.major && minor < level.minor)) break;
    for (const char* symbol : level.symbols)
      if (symbol) Define(symbol, std::strlen(symbol));
  }
  return 1;
}

int XpuGpdHandler::OnInclude(const char* line, char* buffer, size_t size) {
  const char* rest = After(line, "*Include:");
  const char* name;
  size_t length;
  // The test for size 0 must come before the subtraction below, which would wrap around.
  if (!rest || !buffer || size == 0 || !Quoted(rest, &name, &length) || length == 0) return 0;
  constexpr size_t kNameMax = 258;
  // A longer name is cut, not refused. With the parser's 260-byte buffer this limit applies first,
  // and the terminator still fits.
  if (length > kNameMax) length = kNameMax;
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, name, length);
  buffer[length] = 0;
  return 1;
}

// Directive lines give 0, so the parser removes them along with the lines of inactive blocks. For
// example, with only B defined, "*Ifdef: A" opens an inactive frame, "*Elseifdef: B" activates it
// and marks it taken, and "*Else:" turns it off again.
int XpuGpdHandler::OnConditional(const char* line) {
  const char* rest;
  if ((rest = After(line, "*Define:"))) {
    Define(rest, std::strlen(rest));
    return 0;
  }
  if ((rest = After(line, "*Undefine:"))) {
    size_t length = std::strlen(rest);
    for (LONG i = 0, n = m_symbols.GetCount(); i < n; ++i) {
      auto* symbol = static_cast<XpuSymbol*>(m_symbols.GetAt(i));
      if (symbol->Matches(rest, length)) {
        m_symbols.RemoveAt(i);
        delete symbol;
        // The loop must end here, because `n` was read before RemoveAt shortened the list.
        break;
      }
    }
    return 0;
  }
  XpuCondition* top = TopCondition();
  if ((rest = After(line, "*Ifdef:"))) {
    // The state of the enclosing block is fixed in the frame when it opens. It cannot change while
    // the inner frame is on top, since the later directives only alter the top frame.
    bool enclosing = !top || top->IsActive();
    auto* frame = new (std::nothrow) XpuCondition(enclosing);
    if (!frame) return 0;
    bool holds = AnySymbolMatches(rest);
    frame->SetActive(holds && enclosing);
    // Taken records that the condition held, even inside an inactive block, so no later branch of
    // this block can become active.
    if (holds) frame->MarkTaken();
    if (!m_conditions.Add(frame)) delete frame;
    return 0;
  }
  if ((rest = After(line, "*Elseifdef:"))) {
    if (!top) return 0;
    if (top->IsTaken()) {
      top->SetActive(false);
    } else {
      bool holds = AnySymbolMatches(rest);
      top->SetActive(holds && top->EnclosingActive());
      if (holds) top->MarkTaken();
    }
    return 0;
  }
  if (After(line, "*Else:")) {
    // Runs only when no earlier branch held, and never inside an inactive block.
    if (top) top->SetActive(!top->IsTaken() && top->EnclosingActive());
    return 0;
  }
  if (After(line, "*Endif:")) {
    // Without an open block the directive is ignored. Otherwise the frame is owned here and
    // deleted once popped.
    if (top) delete static_cast<XpuCondition*>(m_conditions.PopTail());
    return 0;
  }
  // Looking at the top frame is enough, because its state already includes that of the enclosing
  // blocks.
  return !top || top->IsActive() ? 1 : 0;
}

int XpuGpdHandler::OnFeature(const char* line, CItemList* root) {
  const char* rest = After(line, "*Feature:");
  if (!rest) return 0;
  auto* feature = new (std::nothrow) XpuFeatureItem();
  if (feature && feature->SetText(0, rest, std::strlen(rest))) OpenFeature(feature, root);
  else delete feature;
  return 1;
}

// No line closes a GPD feature. The next "*Feature:" goes on top of it instead, so options go to
// the feature opened last.
int XpuGpdHandler::OnCloseFeature(const char*) { return 0; }

int XpuGpdHandler::OnOption(const char* line) {
  const char* rest = After(line, "*Option:");
  XpuFeatureItem* feature = rest ? TopFeature() : nullptr;
  if (!feature) return 0;
  auto* option = new (std::nothrow) XpuItem(XPU_KIND_OPTION);
  if (!option) return 1;
  // Only the keyword is set, so GPD options have no display text and a search by display name
  // skips them.
  if (!option->SetText(0, rest, std::strlen(rest)) || option->GetTextSize(0) == 0 || !feature->AddOption(option))
    delete option;
  return 1;
}

int XpuGpdHandler::OnFileVersion(const char* line, CItemList* root) {
  const char* rest = After(line, "*GPDFileVersion:");
  const char* text;
  size_t length;
  if (!rest || !Quoted(rest, &text, &length)) return 0;
  AddItem(root, XPU_KIND_FILEVERSION, text, length);
  return 1;
}

int XpuGpdHandler::OnLanguage(const char* line, CItemList* root) {
  if (!After(line, "*ResourceDLL:")) return 0;
  char upper[kLineBytes] = {};
  // The array is one byte longer than the loop can fill and starts zeroed, so the text stays
  // terminated for strstr.
  for (size_t i = 0; i < XPU_LINE_MAX && line[i]; ++i)
    upper[i] = line[i] >= 'a' && line[i] <= 'z' ? char(line[i] - 'a' + 'A') : line[i];
  // The first library marker decides, in this order.
  static constexpr struct {
    const char* marker;
    const char* name;
  } kMarkers[] = {{"KMWS", "KMWS"}, {"PCLXL", "PCLXL"}, {"DIAF", "PCL5"}, {"KESH", "XPSKMWS"}};
  for (const auto& m : kMarkers) {
    // The markers are in capitals and are sought in the upper-case copy, so the case of the
    // library name does not matter. With no marker found, no item is added.
    if (!std::strstr(upper, m.marker)) continue;
    AddItem(root, XPU_KIND_LANGUAGE, m.name, std::strlen(m.name));
    break;
  }
  return 1;
}

int XpuGpdHandler::OnSizeLimit(const char* line, CItemList* root, int which) {
  const char* directive = which == 0 ? "*MinSize:" : "*MaxSize:";
  const char* at = utlStrStrA(line, kLineBytes, directive);
  if (!at) return 0;
  // The stored text starts at the directive itself, as in "*MinSize:PAIR(2100,2970)".
  // GetGlobalValue later picks the numbers out by skipping everything that is not a digit.
  AddItem(root, which == 0 ? XPU_KIND_MINSIZE : XPU_KIND_MAXSIZE, at, std::strlen(at));
  return 1;
}

int XpuGpdHandler::OnFeatureKeyword(DWORD kind, char* buffer, size_t size) {
  if (kind == XPU_NAME_TRAY) return CopyKeyword("InputBin", buffer, size);
  if (kind == XPU_NAME_PAPER) return CopyKeyword("PaperSize", buffer, size);
  return 0;
}
