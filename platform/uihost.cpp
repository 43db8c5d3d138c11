/*
 * Drives a dialog or a sheet of pages the way a user would, and records its state as text and as a
 * picture. An action on a control looks it up in Target(), the sheet's current page or the single
 * dialog, and hands it to the matching KeshUser call. Do runs a script of such actions in order
 * and stops at the first that fails. Dump reads the target back from the live windows, and
 * KeshWriteSnapshot paints before it writes the picture and the dump.
 */
#include "platform/uihost.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/gdiimage.h"
#include "platform/text.h"

std::string KeshDumpQuote(const std::u16string& text) {
  std::string out = "\"";
  // Works on UTF-8 bytes; those of a non-ASCII character are all 0x80 or above, so they match no
  // case and pass unchanged.
  for (char c : KeshUtf8FromWide(text)) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default: out += c; break;
    }
  }
  return out + "\"";
}

namespace {

std::string Quote(const std::u16string& text) { return KeshDumpQuote(text); }

std::u16string TextOf(HWND window) {
  // The extra unit is for the terminator that GetWindowTextW writes; the resize after it cuts the
  // text to the count copied.
  std::u16string text(size_t(GetWindowTextLengthW(window)) + 1, u'\0');
  text.resize(size_t(GetWindowTextW(window, text.data(), int(text.size()))));
  return text;
}

bool ParseInt(const std::string& word, int* value) {
  if (word.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, 10);
  // The whole word must be a number: "-3" is accepted, "12x" is refused and leaves *value alone.
  if (*end) return false;
  *value = int(v);
  return true;
}

}  // namespace

// Looked up for each action, because the current page can change between two of them.
HWND KeshUiHost::Target() const { return sheet_ ? sheet_->CurrentPage() : dialog_; }

HWND KeshUiHost::Control(int id) const {
  HWND control = GetDlgItem(Target(), id);
  // Reports the missing control here, so the action methods only need to return false.
  if (!control) KeshUiFail("no control " + std::to_string(id));
  return control;
}

bool KeshUiHost::Click(int id) {
  HWND c = Control(id);
  return c && KeshUserClick(c);
}

bool KeshUiHost::Focus(int id) {
  HWND c = Control(id);
  return c && KeshUserFocus(c);
}

bool KeshUiHost::Type(int id, const std::u16string& keys) {
  HWND c = Control(id);
  return c && KeshUserType(c, keys);
}

bool KeshUiHost::Pick(int id, int index) {
  HWND c = Control(id);
  return c && KeshUserPick(c, index);
}

bool KeshUiHost::Pick(int id, const std::u16string& entry) {
  HWND c = Control(id);
  if (!c) return false;
  std::vector<std::u16string> entries = KeshListEntries(c);
  // The match is exact, case included, and the first of several equal entries is picked.
  for (size_t k = 0; k < entries.size(); ++k)
    if (entries[k] == entry) return KeshUserPick(c, int(k));
  KeshUiFail("pick: control " + std::to_string(id) + " has no entry " + Quote(entry));
  return false;
}

bool KeshUiHost::Spin(int id, int steps) {
  HWND c = Control(id);
  return c && KeshUserSpin(c, steps);
}

bool KeshUiHost::Scroll(int id, WORD code, int position) {
  HWND c = Control(id);
  return c && KeshUserScroll(c, code, position);
}

void KeshUiHost::Paint() {
  if (HWND t = Target()) KeshPaintWindow(t);
}

bool KeshUiHost::SwitchPage(size_t index) { return sheet_ && sheet_->Show(index); }

bool KeshUiHost::Apply() { return sheet_ && sheet_->Apply(); }

bool KeshUiHost::Ok() {
  if (sheet_) return sheet_->Ok();
  return Click(IDOK);
}

bool KeshUiHost::Cancel() {
  if (sheet_) {
    sheet_->Cancel();
    return true;
  }
  return Click(IDCANCEL);
}

// For a dialog this sends the IDCANCEL command itself instead of clicking, so it also works
// without a cancel button; the control handle passed along is then null.
bool KeshUiHost::Esc() {
  if (sheet_) return Cancel();
  if (!IsWindow(dialog_)) return false;
  SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog_, IDCANCEL)));
  // Runs what the handler posted, so that the next action meets its results.
  KeshRunPostedMessages();
  return true;
}

// Actions are split at ';', as in "type 101 some text; click 1", so typed text cannot contain one.
// Spaces around the text are dropped and those inside kept. Actions done before a failure are not
// undone.
bool KeshUiHost::Do(const std::string& actions) {
  static const std::map<std::string, WORD> codes = {
      {"lineleft", SB_LINELEFT},   {"lineright", SB_LINERIGHT},         {"pageleft", SB_PAGELEFT},
      {"pageright", SB_PAGERIGHT}, {"thumbposition", SB_THUMBPOSITION}, {"thumbtrack", SB_THUMBTRACK},
      {"left", SB_LEFT},           {"right", SB_RIGHT},
  };
  std::stringstream all(actions);
  std::string action;
  while (std::getline(all, action, ';')) {
    std::istringstream in(action);
    std::string verb, idWord;
    if (!(in >> verb)) continue;  // an empty action
    auto fail = [&]() {
      KeshUiFail("cannot do \"" + action + "\"");
      return false;
    };
    // These verbs take no control id, and further words after them are ignored.
    if (verb == "apply" || verb == "ok" || verb == "cancel" || verb == "esc" || verb == "paint") {
      bool ok = verb == "apply" ? Apply() : verb == "ok" ? Ok() : verb == "cancel" ? Cancel() : verb == "esc" ? Esc() : true;
      if (verb == "paint") Paint();
      if (!ok) return false;
      continue;
    }
    int id = 0;
    // Every other verb needs a number next; for "page" it is the page index.
    if (!(in >> idWord) || !ParseInt(idWord, &id)) return fail();
    std::string rest;
    std::getline(in, rest);
    size_t start = rest.find_first_not_of(' ');
    rest = start == std::string::npos ? std::string() : rest.substr(start);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    bool ok;
    int n = 0;
    if (verb == "click") {
      ok = Click(id);
    } else if (verb == "focus") {
      ok = Focus(id);
    } else if (verb == "type") {
      ok = Type(id, KeshWideFromUtf8(rest));
    } else if (verb == "pick") {
      // "pick 5 #2" picks by index 2, while "pick 5 #x" looks for an entry with the text "#x".
      ok = rest.size() > 1 && rest[0] == '#' && ParseInt(rest.substr(1), &n) ? Pick(id, n)
                                                                             : Pick(id, KeshWideFromUtf8(rest));
    } else if (verb == "spin") {
      if (!ParseInt(rest, &n)) return fail();
      ok = Spin(id, n);
    } else if (verb == "scroll") {
      std::istringstream words(rest);
      std::string codeWord;
      int code = 0, position = 0;
      words >> codeWord;
      auto named = codes.find(codeWord);
      if (named != codes.end())
        code = named->second;
      else if (!ParseInt(codeWord, &code))
        return fail();
      std::string positionWord;
      // The position may be left out and is then 0, as in "scroll 7 right"; a word that is no
      // number fails.
      if (words >> positionWord && !ParseInt(positionWord, &position)) return fail();
      ok = Scroll(id, WORD(code), position);
    } else if (verb == "page") {
      // A negative index is refused before the cast, which would turn it into a huge one.
      ok = id >= 0 && SwitchPage(size_t(id));
    } else {
      return fail();
    }
    if (!ok) return false;
  }
  return true;
}

std::string KeshUiHost::Dump() const {
  HWND target = Target();
  if (!IsWindow(target)) return "";
  std::ostringstream out;
  out << "dialog " << KeshDialogTemplateId(target) << " " << Quote(TextOf(target)) << "\n";
  RECT origin;
  GetWindowRect(target, &origin);
  std::vector<HWND> controls;
  // Takes direct children only, in their sibling order, which is thus the order of the lines in
  // the dump.
  for (HWND c = GetWindow(target, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) controls.push_back(c);
  for (HWND c : controls) {
    KeshControlKind kind = KeshGetControlKind(c);
    out << GetDlgCtrlID(c) << " " << KeshControlKindName(kind) << " visible=" << (IsWindowVisible(c) ? 1 : 0)
        << " enabled=" << (IsWindowEnabled(c) ? 1 : 0);
    if (kind == KeshControlKind::kCheckBox || kind == KeshControlKind::kRadio)
      out << " checked=" << SendMessageW(c, BM_GETCHECK, 0, 0);
    std::u16string text = TextOf(c);
    if (kind == KeshControlKind::kEdit) {
      WCHAR mask = WCHAR(SendMessageW(c, EM_GETPASSWORDCHAR, 0, 0));
      // Keeps a password out of the dump; one '*' per UTF-16 unit still shows its length.
      if (mask) text.assign(text.size(), u'*');
    }
    out << " text=" << Quote(text);
    RECT r;
    GetWindowRect(c, &r);
    // Relative to the target's window corner, so the dump does not depend on where the window
    // stands: a control at 110,80 in a window at 100,50 starts at 10,30.
    out << " rect=" << r.left - origin.left << "," << r.top - origin.top << "," << r.right - origin.left << ","
        << r.bottom - origin.top;
    char style[16];
    std::snprintf(style, sizeof style, "0x%08X", unsigned(GetWindowLongW(c, GWL_STYLE)));
    out << " style=" << style;
    if (kind == KeshControlKind::kComboBox || kind == KeshControlKind::kListBox) {
      out << " entries=";
      std::vector<std::u16string> entries = KeshListEntries(c);
      for (size_t k = 0; k < entries.size(); ++k) out << (k ? "," : "") << Quote(entries[k]);
      out << " sel=" << KeshListSelection(c);
    }
    if (kind == KeshControlKind::kUpDown || kind == KeshControlKind::kScrollBar) {
      KeshRange range = KeshGetRange(c);
      out << " range=" << range.minimum << ".." << range.maximum << " pos=" << range.position;
    }
    out << "\n";
  }
  return out.str();
}

bool KeshWriteDump(const KeshUiHost& host, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << host.Dump();
  // A file that could not be opened leaves the stream failed, which gives false here.
  return bool(out);
}

bool KeshWriteSnapshot(KeshUiHost& host, const std::string& png, const std::string& dump) {
  HWND target = host.Target();
  if (!IsWindow(target)) return false;
  host.Paint();
  // An empty path skips that output. When the picture fails, the dump is not written either.
  if (!png.empty() && !KeshGdiWriteWindowPng(KeshImageRoot(target), png.c_str())) return false;
  return dump.empty() || KeshWriteDump(host, dump);
}

bool KeshUiSnapshot(KeshUiHost& host, const std::string& name) {
  const char* folder = std::getenv("KESH_UI_SNAPSHOTS");
  // Without the variable snapshots are off, which counts as success, so callers need no check of
  // their own.
  if (!folder || !*folder) return true;
  std::error_code error;
  // With the error argument a failure does not throw; a folder that is missing then shows when the
  // files are written.
  std::filesystem::create_directories(folder, error);
  const std::string base = std::string(folder) + "/" + name;
  return KeshWriteSnapshot(host, base + ".png", base + ".txt");
}
