// keshrc: turns a resource script into a C++ source that carries the resources
// as the library's exported resource directory (see platform/module.h).
//
// Script subset:
//   #define NAME 123            symbolic ids (other # lines are ignored)
//   #include "file"             reads the file there (a header of #defines or a script
//                               part); paths are relative to the including file; <...> is ignored
//   LANGUAGE primary, sub       or LANGUAGE 1041 (a LANGID); applies to what follows
//   <id|NAME> RCDATA "file"     file bytes (also: <id> <type number|TYPENAME> "file")
//   <id> RT_MANIFEST "file"     a manifest (type 24); the ids CREATEPROCESS_ and
//                               ISOLATIONAWARE_MANIFEST_RESOURCE_ID are known
//   <id|NAME> BITMAP "file.bmp" type 2: the DIB (the file without its 14-byte file header)
//   STRINGTABLE [LANGUAGE p, s]
//   BEGIN                       or {
//     <id>[,] "text"            UTF-8 text; \n \t \\ \" \xHH and "" escapes
//   END                         or }
//   <id> VERSIONINFO            FILEVERSION a,b,c,d  PRODUCTVERSION a,b,c,d
//     [FILEFLAGSMASK|FILEFLAGS|FILEOS|FILETYPE|FILESUBTYPE n]
//   BEGIN                       BLOCK "key" BEGIN ... END nest; VALUE "key", "text"
//   END                         or VALUE "key", n[, n...] (16-bit, 32-bit with an L suffix)
//   <id> DIALOGEX x, y, cx, cy  (or DIALOG) then STYLE, EXSTYLE, CAPTION, FONT size, "face"
//                               [, weight, italic, charset], LANGUAGE; BEGIN controls END:
//     CONTROL "text", id, class, style, x, y, cx, cy [, exstyle]
//     LTEXT|RTEXT|CTEXT|PUSHBUTTON|DEFPUSHBUTTON|CHECKBOX|AUTOCHECKBOX|RADIOBUTTON|
//     AUTORADIOBUTTON|STATE3|AUTO3STATE|GROUPBOX "text", id, x, y, cx, cy [, style [, exstyle]]
//     EDITTEXT|COMBOBOX|LISTBOX|SCROLLBAR id, x, y, cx, cy [, style [, exstyle]]
//   Styles are expressions of numbers and style names with | and NOT (NOT takes a flag out
//   of the statement's default styles). The template is laid out as platform/dlgtemplate.h says.
//   // comments
//
// A version resource (type 16) is laid out as the tree that platform/winver.cpp
// reads: each node is {WORD length, WORD value bytes, WORD type (0 binary, 1
// text)}, its UTF-8 key and NUL, the value (texts UTF-8 with NUL), then its
// children; key, value and the node itself are padded to 4 bytes. The root
// "VS_VERSION_INFO" holds the 52-byte fixed file information.
// Usage: keshrc script.rc out.cpp out.d
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dlgtemplate.h"
#include "platform/window.h"

namespace {

struct Entry {
  std::string typeName;  // empty when numeric
  unsigned typeId = 0;
  std::string name;  // empty when numeric
  unsigned nameId = 0;
  unsigned language = 0;
  std::string file;                  // data from a file, or
  std::u16string text;               // a string-table entry
  bool isString = false;
  std::string bytes;                 // or data built here (a version resource)
  bool isBytes = false;
  unsigned skip = 0;  // leading file bytes left out (a .bmp file's header)
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::cerr << where << ": error: " << what << "\n";
  std::exit(1);
}

struct Lexer {
  std::string src, path;
  size_t i = 0;
  int line = 1;
  std::string Where() const { return path + ":" + std::to_string(line); }
  void SkipSpace() {
    for (;;) {
      while (i < src.size() && (src[i] == ' ' || src[i] == '\t' || src[i] == '\r' || src[i] == '\n' || src[i] == ',')) {
        if (src[i] == '\n') ++line;
        ++i;
      }
      if (i + 1 < src.size() && src[i] == '/' && src[i + 1] == '/') {
        while (i < src.size() && src[i] != '\n') ++i;
        continue;
      }
      if (i + 1 < src.size() && src[i] == '/' && src[i + 1] == '*') {
        size_t e = src.find("*/", i + 2);
        if (e == std::string::npos) Fail(Where(), "unterminated comment");
        for (size_t k = i; k < e; ++k)
          if (src[k] == '\n') ++line;
        i = e + 2;
        continue;
      }
      break;
    }
  }
  bool AtEnd() {
    SkipSpace();
    return i >= src.size();
  }
  bool AtLineStartHash() {
    SkipSpace();
    return i < src.size() && src[i] == '#';
  }
  std::string RestOfLine() {
    size_t e = src.find('\n', i);
    if (e == std::string::npos) e = src.size();
    std::string r = src.substr(i, e - i);
    i = e;
    return r;
  }
  bool PeekString() {
    SkipSpace();
    return i < src.size() && (src[i] == '"' || (src[i] == 'L' && i + 1 < src.size() && src[i + 1] == '"'));
  }
  std::string Word() {
    SkipSpace();
    size_t s = i;
    while (i < src.size() && !std::isspace((unsigned char)src[i]) && src[i] != ',' && src[i] != '"' && src[i] != '{' &&
           src[i] != '}')
      ++i;
    if (s == i && i < src.size() && (src[i] == '{' || src[i] == '}')) ++i;
    return src.substr(s, i - s);
  }
  std::string String() {
    SkipSpace();
    if (i < src.size() && src[i] == 'L') ++i;
    if (i >= src.size() || src[i] != '"') Fail(Where(), "expected a quoted string");
    ++i;
    std::string out;
    for (;;) {
      if (i >= src.size() || src[i] == '\n') Fail(Where(), "unterminated string");
      char c = src[i++];
      if (c == '"') {
        if (i < src.size() && src[i] == '"') {
          out += '"';
          ++i;
          continue;
        }
        break;
      }
      if (c == '\\' && i < src.size()) {
        char e = src[i++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case '0': out += '\0'; break;
          case 'x': {
            unsigned v = 0;
            int k = 0;
            while (k < 2 && i < src.size() && std::isxdigit((unsigned char)src[i])) {
              v = v * 16 + unsigned(std::stoi(std::string(1, src[i]), nullptr, 16));
              ++i, ++k;
            }
            out += char(v);
            break;
          }
          default: out += e; break;
        }
        continue;
      }
      out += c;
    }
    return out;
  }
};

std::u16string Utf16(const std::string& s, const std::string& where) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = (unsigned char)s[i];
    char32_t cp;
    int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || i + len > s.size()) Fail(where, "text is not UTF-8");
    cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
    i += size_t(len);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

std::string Dir(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? "." : p.substr(0, s);
}

std::string Absolute(const std::string& base, const std::string& f) {
  std::string p = f;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p.size() && p[0] == '/' ? p : base + "/" + p;
}

std::string Escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o;
}

// One node of a version resource.
struct VersionNode {
  std::string key;
  std::string value;
  bool text = false;
  std::vector<VersionNode> children;
};

void PutWord(std::string& out, unsigned v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}

void PutDword(std::string& out, unsigned long v) {
  PutWord(out, unsigned(v & 0xFFFF));
  PutWord(out, unsigned((v >> 16) & 0xFFFF));
}

void Pad4(std::string& out) {
  while (out.size() % 4) out += '\0';
}

std::string Serialize(const VersionNode& node, const std::string& where) {
  std::string out(6, '\0');
  out += node.key;
  out += '\0';
  Pad4(out);
  out += node.value;
  Pad4(out);
  for (const VersionNode& child : node.children) out += Serialize(child, where);
  if (out.size() > 0xFFFF || node.value.size() > 0xFFFF) Fail(where, "version resource larger than 64 KB");
  std::string head;
  PutWord(head, unsigned(out.size()));
  PutWord(head, unsigned(node.value.size()));
  PutWord(head, node.text ? 1 : 0);
  out.replace(0, 6, head);
  return out;
}

// Emits `const WCHAR <name>[] = {...,0};` and answers the name.
std::string WideArray(std::ostream& o, const std::string& name, const std::u16string& s) {
  o << "alignas(4) const WCHAR " << name << "[] = {";
  for (char16_t c : s) o << unsigned(c) << ",";
  o << "0};\n";
  return name;
}

// The style names a dialog script may use.
#define KESH_STYLE(name) {#name, DWORD(name)}
const std::map<std::string, DWORD> kStyleNames = {
    KESH_STYLE(WS_OVERLAPPED), KESH_STYLE(WS_POPUP), KESH_STYLE(WS_CHILD), KESH_STYLE(WS_VISIBLE),
    KESH_STYLE(WS_DISABLED), KESH_STYLE(WS_CLIPSIBLINGS), KESH_STYLE(WS_CLIPCHILDREN), KESH_STYLE(WS_CAPTION),
    KESH_STYLE(WS_BORDER), KESH_STYLE(WS_DLGFRAME), KESH_STYLE(WS_VSCROLL), KESH_STYLE(WS_HSCROLL),
    KESH_STYLE(WS_SYSMENU), KESH_STYLE(WS_THICKFRAME), KESH_STYLE(WS_GROUP), KESH_STYLE(WS_TABSTOP),
    KESH_STYLE(WS_EX_DLGMODALFRAME), KESH_STYLE(WS_EX_NOPARENTNOTIFY), KESH_STYLE(WS_EX_TRANSPARENT),
    KESH_STYLE(WS_EX_CLIENTEDGE), KESH_STYLE(WS_EX_RIGHT), KESH_STYLE(WS_EX_CONTROLPARENT),
    KESH_STYLE(WS_EX_STATICEDGE), KESH_STYLE(DS_ABSALIGN), KESH_STYLE(DS_SYSMODAL), KESH_STYLE(DS_3DLOOK),
    KESH_STYLE(DS_FIXEDSYS), KESH_STYLE(DS_NOFAILCREATE), KESH_STYLE(DS_SETFONT), KESH_STYLE(DS_MODALFRAME),
    KESH_STYLE(DS_SETFOREGROUND), KESH_STYLE(DS_CONTROL), KESH_STYLE(DS_CENTER), KESH_STYLE(DS_CENTERMOUSE),
    KESH_STYLE(DS_CONTEXTHELP), KESH_STYLE(DS_SHELLFONT), KESH_STYLE(BS_PUSHBUTTON), KESH_STYLE(BS_DEFPUSHBUTTON),
    KESH_STYLE(BS_CHECKBOX), KESH_STYLE(BS_AUTOCHECKBOX), KESH_STYLE(BS_RADIOBUTTON), KESH_STYLE(BS_3STATE),
    KESH_STYLE(BS_AUTO3STATE), KESH_STYLE(BS_GROUPBOX), KESH_STYLE(BS_AUTORADIOBUTTON), KESH_STYLE(BS_OWNERDRAW),
    KESH_STYLE(BS_LEFTTEXT), KESH_STYLE(BS_BITMAP), KESH_STYLE(BS_LEFT), KESH_STYLE(BS_RIGHT), KESH_STYLE(BS_CENTER),
    KESH_STYLE(BS_MULTILINE), KESH_STYLE(BS_NOTIFY), KESH_STYLE(BS_FLAT), KESH_STYLE(ES_LEFT), KESH_STYLE(ES_CENTER),
    KESH_STYLE(ES_RIGHT), KESH_STYLE(ES_MULTILINE), KESH_STYLE(ES_UPPERCASE), KESH_STYLE(ES_LOWERCASE),
    KESH_STYLE(ES_PASSWORD), KESH_STYLE(ES_AUTOVSCROLL), KESH_STYLE(ES_AUTOHSCROLL), KESH_STYLE(ES_NOHIDESEL),
    KESH_STYLE(ES_READONLY), KESH_STYLE(ES_WANTRETURN), KESH_STYLE(ES_NUMBER), KESH_STYLE(SS_LEFT),
    KESH_STYLE(SS_CENTER), KESH_STYLE(SS_RIGHT), KESH_STYLE(SS_ICON), KESH_STYLE(SS_BLACKRECT),
    KESH_STYLE(SS_GRAYRECT), KESH_STYLE(SS_WHITERECT), KESH_STYLE(SS_BLACKFRAME), KESH_STYLE(SS_GRAYFRAME),
    KESH_STYLE(SS_WHITEFRAME), KESH_STYLE(SS_SIMPLE), KESH_STYLE(SS_LEFTNOWORDWRAP), KESH_STYLE(SS_OWNERDRAW),
    KESH_STYLE(SS_BITMAP), KESH_STYLE(SS_ETCHEDHORZ), KESH_STYLE(SS_ETCHEDVERT), KESH_STYLE(SS_ETCHEDFRAME),
    KESH_STYLE(SS_NOPREFIX), KESH_STYLE(SS_NOTIFY), KESH_STYLE(SS_CENTERIMAGE), KESH_STYLE(SS_SUNKEN),
    KESH_STYLE(CBS_SIMPLE), KESH_STYLE(CBS_DROPDOWN), KESH_STYLE(CBS_DROPDOWNLIST), KESH_STYLE(CBS_OWNERDRAWFIXED),
    KESH_STYLE(CBS_OWNERDRAWVARIABLE), KESH_STYLE(CBS_AUTOHSCROLL), KESH_STYLE(CBS_OEMCONVERT), KESH_STYLE(CBS_SORT),
    KESH_STYLE(CBS_HASSTRINGS), KESH_STYLE(CBS_NOINTEGRALHEIGHT), KESH_STYLE(CBS_DISABLENOSCROLL),
    KESH_STYLE(LBS_NOTIFY), KESH_STYLE(LBS_SORT), KESH_STYLE(LBS_NOREDRAW), KESH_STYLE(LBS_MULTIPLESEL),
    KESH_STYLE(LBS_OWNERDRAWFIXED), KESH_STYLE(LBS_OWNERDRAWVARIABLE), KESH_STYLE(LBS_HASSTRINGS),
    KESH_STYLE(LBS_USETABSTOPS), KESH_STYLE(LBS_NOINTEGRALHEIGHT), KESH_STYLE(LBS_MULTICOLUMN),
    KESH_STYLE(LBS_WANTKEYBOARDINPUT), KESH_STYLE(LBS_EXTENDEDSEL), KESH_STYLE(LBS_DISABLENOSCROLL),
    KESH_STYLE(LBS_NOSEL), KESH_STYLE(LBS_STANDARD), KESH_STYLE(SBS_HORZ), KESH_STYLE(SBS_VERT),
    KESH_STYLE(UDS_WRAP), KESH_STYLE(UDS_SETBUDDYINT), KESH_STYLE(UDS_ALIGNRIGHT), KESH_STYLE(UDS_ALIGNLEFT),
    KESH_STYLE(UDS_AUTOBUDDY), KESH_STYLE(UDS_ARROWKEYS), KESH_STYLE(UDS_HORZ), KESH_STYLE(UDS_NOTHOUSANDS),
    KESH_STYLE(UDS_HOTTRACK),
};
#undef KESH_STYLE

// Control statements other than CONTROL: class, default style, and whether a text comes first.
struct ControlStatement {
  const char* name;
  const char16_t* className;
  DWORD style;
  bool text;
};
const ControlStatement kControlStatements[] = {
    {"LTEXT", u"Static", SS_LEFT | WS_GROUP, true},
    {"RTEXT", u"Static", SS_RIGHT | WS_GROUP, true},
    {"CTEXT", u"Static", SS_CENTER | WS_GROUP, true},
    {"PUSHBUTTON", u"Button", BS_PUSHBUTTON | WS_TABSTOP, true},
    {"DEFPUSHBUTTON", u"Button", BS_DEFPUSHBUTTON | WS_TABSTOP, true},
    {"CHECKBOX", u"Button", BS_CHECKBOX | WS_TABSTOP, true},
    {"AUTOCHECKBOX", u"Button", BS_AUTOCHECKBOX | WS_TABSTOP, true},
    {"RADIOBUTTON", u"Button", BS_RADIOBUTTON, true},
    {"AUTORADIOBUTTON", u"Button", BS_AUTORADIOBUTTON, true},
    {"STATE3", u"Button", BS_3STATE | WS_TABSTOP, true},
    {"AUTO3STATE", u"Button", BS_AUTO3STATE | WS_TABSTOP, true},
    {"GROUPBOX", u"Button", BS_GROUPBOX, true},
    {"EDITTEXT", u"Edit", ES_LEFT | WS_BORDER | WS_TABSTOP, false},
    {"COMBOBOX", u"ComboBox", CBS_SIMPLE | WS_TABSTOP, false},
    {"LISTBOX", u"ListBox", LBS_NOTIFY | WS_BORDER, false},
    {"SCROLLBAR", u"ScrollBar", SBS_HORZ, false},
};

// Class names a CONTROL statement may give unquoted.
std::u16string ControlClass(const std::string& w) {
  static const std::map<std::string, std::u16string> names = {
      {"BUTTON", u"Button"}, {"EDIT", u"Edit"}, {"STATIC", u"Static"}, {"COMBOBOX", u"ComboBox"},
      {"LISTBOX", u"ListBox"}, {"SCROLLBAR", u"ScrollBar"}, {"UPDOWN_CLASS", UPDOWN_CLASSW}};
  auto it = names.find(w);
  return it == names.end() ? std::u16string() : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: keshrc script.rc out.cpp out.d\n";
    return 2;
  }
  Lexer lx;
  lx.path = argv[1];
  {
    std::ifstream in(lx.path, std::ios::binary);
    if (!in) Fail(lx.path, "cannot read the script");
    std::stringstream ss;
    ss << in.rdbuf();
    lx.src = ss.str();
  }
  std::string base = Dir(lx.path);
  std::map<std::string, unsigned> defines{{"VS_VERSION_INFO", 1},
                                          {"RT_MANIFEST", 24},
                                          {"CREATEPROCESS_MANIFEST_RESOURCE_ID", 1},
                                          {"ISOLATIONAWARE_MANIFEST_RESOURCE_ID", 2}};
  unsigned language = 1033;
  std::vector<Entry> entries;

  auto number = [&](const std::string& w, unsigned* out) -> bool {
    if (w.empty()) return false;
    auto d = defines.find(w);
    if (d != defines.end()) {
      *out = d->second;
      return true;
    }
    char* end = nullptr;
    unsigned long v = std::strtoul(w.c_str(), &end, 0);
    if (end == w.c_str()) return false;
    while (*end == 'L' || *end == 'l' || *end == 'U' || *end == 'u') ++end;  // C suffixes
    if (*end) return false;
    *out = unsigned(v);
    return true;
  };
  auto readLanguage = [&]() {
    std::string a = lx.Word();
    unsigned p = 0, s = 0;
    if (!number(a, &p)) Fail(lx.Where(), "bad LANGUAGE");
    size_t save = lx.i;
    int saveLine = lx.line;
    std::string b = lx.Word();
    if (number(b, &s) && p < 0x400) return (s << 10) | p;
    lx.i = save, lx.line = saveLine;
    return p;
  };

  // The numbers that follow a statement: as many words as parse as numbers.
  auto numbers = [&](std::vector<std::string>* words) {
    for (;;) {
      size_t save = lx.i;
      int saveLine = lx.line;
      std::string w = lx.Word();
      unsigned v;
      if (!number(w, &v)) {
        lx.i = save, lx.line = saveLine;
        return;
      }
      words->push_back(w);
    }
  };
  auto isOpen = [](const std::string& w) { return w == "BEGIN" || w == "{"; };
  auto isClose = [](const std::string& w) { return w == "END" || w == "}"; };
  std::function<void(VersionNode&)> versionBlock = [&](VersionNode& parent) {
    for (;;) {
      std::string w = lx.Word();
      if (isClose(w)) return;
      if (w == "BLOCK") {
        VersionNode child;
        child.key = lx.String();
        if (!isOpen(lx.Word())) Fail(lx.Where(), "expected BEGIN after BLOCK");
        versionBlock(child);
        parent.children.push_back(std::move(child));
      } else if (w == "VALUE") {
        VersionNode child;
        child.key = lx.String();
        if (lx.PeekString()) {
          child.text = true;
          child.value = lx.String();
          child.value += '\0';
        } else {
          std::vector<std::string> words;
          numbers(&words);
          if (words.empty()) Fail(lx.Where(), "VALUE needs a text or numbers");
          for (const std::string& word : words) {
            unsigned v = 0;
            number(word, &v);
            char last = word.back();
            if (last == 'L' || last == 'l')
              PutDword(child.value, v);
            else
              PutWord(child.value, v);
          }
        }
        parent.children.push_back(std::move(child));
      } else {
        Fail(lx.Where(), w.empty() ? "unterminated VERSIONINFO block" : "unexpected '" + w + "' in VERSIONINFO");
      }
    }
  };
  // VERSIONINFO after its name: fixed statements, then the block tree.
  auto versionInfo = [&]() -> std::string {
    unsigned long fixed[13] = {0xFEEF04BDul, 0x00010000ul};
    for (;;) {
      std::string w = lx.Word();
      if (isOpen(w)) break;
      std::vector<std::string> words;
      numbers(&words);
      std::vector<unsigned> v;
      for (const std::string& word : words) {
        unsigned x = 0;
        number(word, &x);
        v.push_back(x);
      }
      auto need = [&](size_t count) {
        if (v.size() != count) Fail(lx.Where(), w + " needs " + std::to_string(count) + " number(s)");
      };
      if (w == "FILEVERSION" || w == "PRODUCTVERSION") {
        need(4);
        int at = w == "FILEVERSION" ? 2 : 4;
        fixed[at] = (unsigned long)(v[0] & 0xFFFF) << 16 | (v[1] & 0xFFFF);
        fixed[at + 1] = (unsigned long)(v[2] & 0xFFFF) << 16 | (v[3] & 0xFFFF);
      } else {
        static const char* const kSingles[] = {"FILEFLAGSMASK", "FILEFLAGS", "FILEOS", "FILETYPE", "FILESUBTYPE"};
        int at = -1;
        for (int k = 0; k < 5; ++k)
          if (w == kSingles[k]) at = 6 + k;
        if (at < 0) Fail(lx.Where(), w.empty() ? "expected BEGIN" : "unknown VERSIONINFO statement '" + w + "'");
        need(1);
        fixed[at] = v[0];
      }
    }
    VersionNode root;
    root.key = "VS_VERSION_INFO";
    for (unsigned long d : fixed) PutDword(root.value, d);
    versionBlock(root);
    return Serialize(root, lx.Where());
  };

  // The files that #include suspended, innermost last.
  std::vector<std::pair<Lexer, std::string>> including;
  std::vector<std::string> included;
  auto atEnd = [&]() {
    while (lx.AtEnd()) {
      if (including.empty()) return true;
      lx = std::move(including.back().first);
      base = including.back().second;
      including.pop_back();
    }
    return false;
  };
  // A style expression: terms joined by |, a term a number or a style name, NOT
  // before a term takes it out (reported in *removed).
  auto isStyleWord = [&](const std::string& w) {
    unsigned v;
    return w == "NOT" || w == "|" || w.find('|') != std::string::npos || kStyleNames.count(w) || number(w, &v);
  };
  auto styleValue = [&](const std::string& name) -> unsigned {
    unsigned v = 0;
    auto named = kStyleNames.find(name);
    if (named != kStyleNames.end()) return named->second;
    if (!number(name, &v)) Fail(lx.Where(), "unknown style '" + name + "'");
    return v;
  };
  // Optional expressions end at the first word that is no style; after a | (or
  // for a required one) such a word is an error.
  auto styleExpression = [&](DWORD* removed, bool required = false) -> DWORD {
    DWORD value = 0;
    bool expectTerm = true, mustHaveTerm = required;
    for (;;) {
      size_t save = lx.i;
      int saveLine = lx.line;
      std::string w = lx.Word();
      if (w.empty() || !isStyleWord(w) || (!expectTerm && w[0] != '|')) {
        if (mustHaveTerm && expectTerm) Fail(lx.Where(), "unknown style '" + w + "'");
        lx.i = save, lx.line = saveLine;
        break;
      }
      mustHaveTerm = false;
      // Split words such as "WS_CHILD|WS_VISIBLE".
      std::vector<std::string> parts;
      std::string part;
      for (char c : w) {
        if (c == '|') {
          if (!part.empty()) parts.push_back(part);
          parts.push_back("|");
          part.clear();
        } else {
          part += c;
        }
      }
      if (!part.empty()) parts.push_back(part);
      bool negate = false;
      for (const std::string& p : parts) {
        if (p == "|") {
          expectTerm = mustHaveTerm = true;
          continue;
        }
        if (p == "NOT") {
          negate = true;
          continue;
        }
        unsigned v = styleValue(p);
        if (negate)
          *removed |= v;
        else
          value |= v;
        negate = false;
        expectTerm = false;
      }
      if (negate) {
        // NOT stood alone: its term is the next word.
        *removed |= styleValue(lx.Word());
        expectTerm = false;
      }
    }
    return value;
  };
  auto coordinate = [&]() -> int16_t {
    std::string w = lx.Word();
    unsigned v;
    char* end = nullptr;
    long n = std::strtol(w.c_str(), &end, 0);
    if (!w.empty() && *end == 0) return int16_t(n);
    if (number(w, &v)) return int16_t(v);
    Fail(lx.Where(), "expected a number, found '" + w + "'");
  };
  auto optionalStyles = [&](DWORD defaults, DWORD* style, DWORD* exStyle) {
    DWORD removed = 0, exRemoved = 0;
    DWORD given = styleExpression(&removed);
    *style = (defaults & ~removed) | given;
    *exStyle = styleExpression(&exRemoved);
  };
  // DIALOGEX after its name; answers the template's bytes and sets its language.
  auto dialog = [&](unsigned* dialogLanguage) -> std::string {
    KeshDialogTemplate t;
    t.x = coordinate(), t.y = coordinate(), t.cx = coordinate(), t.cy = coordinate();
    {
      size_t save = lx.i;
      int saveLine = lx.line;
      unsigned help;
      if (!number(lx.Word(), &help)) lx.i = save, lx.line = saveLine;  // help id, unused
    }
    t.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    for (;;) {
      std::string w = lx.Word();
      if (isOpen(w)) break;
      DWORD removed = 0;
      if (w == "STYLE") {
        t.style = styleExpression(&removed, true);
      } else if (w == "EXSTYLE") {
        t.exStyle = styleExpression(&removed, true);
      } else if (w == "CAPTION") {
        t.caption = Utf16(lx.String(), lx.Where());
      } else if (w == "FONT") {
        t.pointSize = uint16_t(coordinate());
        t.face = Utf16(lx.String(), lx.Where());
        std::vector<std::string> rest;
        numbers(&rest);
        unsigned v = 0;
        if (rest.size() > 0 && number(rest[0], &v)) t.weight = uint16_t(v);
        if (rest.size() > 1 && number(rest[1], &v)) t.italic = uint16_t(v);
        t.style |= DS_SETFONT;
      } else if (w == "LANGUAGE") {
        *dialogLanguage = readLanguage();
      } else {
        Fail(lx.Where(), w.empty() ? "expected BEGIN" : "unknown DIALOGEX statement '" + w + "'");
      }
    }
    for (;;) {
      std::string w = lx.Word();
      if (isClose(w)) break;
      KeshDialogItem item;
      unsigned id = 0;
      if (w == "CONTROL") {
        item.text = Utf16(lx.String(), lx.Where());
        std::string idWord = lx.Word();
        if (!number(idWord, &id)) Fail(lx.Where(), "bad control id '" + idWord + "'");
        if (lx.PeekString()) {
          item.className = Utf16(lx.String(), lx.Where());
        } else {
          std::string c = lx.Word();
          item.className = ControlClass(c);
          if (item.className.empty()) Fail(lx.Where(), "unknown control class '" + c + "'");
        }
        DWORD removed = 0;
        DWORD given = styleExpression(&removed);
        item.style = ((WS_CHILD | WS_VISIBLE) & ~removed) | given;
        item.x = coordinate(), item.y = coordinate(), item.cx = coordinate(), item.cy = coordinate();
        DWORD exRemoved = 0;
        item.exStyle = styleExpression(&exRemoved);
      } else {
        const ControlStatement* statement = nullptr;
        for (const ControlStatement& c : kControlStatements)
          if (w == c.name) statement = &c;
        if (!statement) Fail(lx.Where(), w.empty() ? "unterminated DIALOGEX" : "unknown control '" + w + "'");
        item.className = statement->className;
        if (statement->text) item.text = Utf16(lx.String(), lx.Where());
        std::string idWord = lx.Word();
        if (!number(idWord, &id)) Fail(lx.Where(), "bad control id '" + idWord + "'");
        item.x = coordinate(), item.y = coordinate(), item.cx = coordinate(), item.cy = coordinate();
        optionalStyles(WS_CHILD | WS_VISIBLE | statement->style, &item.style, &item.exStyle);
      }
      item.id = int32_t(int16_t(id));  // -1 (IDC_STATIC) stays -1
      t.items.push_back(std::move(item));
    }
    std::vector<uint8_t> bytes = t.Serialize();
    return std::string(bytes.begin(), bytes.end());
  };

  while (!atEnd()) {
    if (lx.AtLineStartHash()) {
      std::string line = lx.RestOfLine();
      std::istringstream l(line);
      std::string kw, name, value;
      l >> kw >> name >> value;
      unsigned v;
      if (kw == "#define" && number(value, &v)) defines[name] = v;
      if (kw == "#include") {
        size_t q = line.find('"'), e = q == std::string::npos ? q : line.find('"', q + 1);
        if (q == std::string::npos) continue;  // <system headers> carry nothing for us
        if (e == std::string::npos) Fail(lx.Where(), "bad #include");
        std::string file = Absolute(base, line.substr(q + 1, e - q - 1));
        if (including.size() > 32) Fail(lx.Where(), "#include nested too deep");
        Lexer next;
        next.path = file;
        std::ifstream in(file, std::ios::binary);
        if (!in) Fail(lx.Where(), "cannot read '" + file + "'");
        std::stringstream ss;
        ss << in.rdbuf();
        next.src = ss.str();
        included.push_back(file);
        including.emplace_back(std::move(lx), base);
        lx = std::move(next);
        base = Dir(file);
      }
      continue;
    }
    std::string w = lx.Word();
    if (w == "LANGUAGE") {
      language = readLanguage();
      continue;
    }
    if (w == "STRINGTABLE") {
      unsigned lang = language;
      std::string open = lx.Word();
      while (open != "BEGIN" && open != "{") {
        if (open == "LANGUAGE")
          lang = readLanguage();
        else if (open.empty())
          Fail(lx.Where(), "expected BEGIN");
        open = lx.Word();
      }
      for (;;) {
        std::string id = lx.Word();
        if (id == "END" || id == "}") break;
        unsigned n;
        if (!number(id, &n) || n > 0xFFFF) Fail(lx.Where(), "bad string id '" + id + "'");
        Entry e;
        e.typeId = 6;
        e.nameId = n;
        e.language = lang;
        e.isString = true;
        e.text = Utf16(lx.String(), lx.Where());
        entries.push_back(e);
      }
      continue;
    }
    // <name> <type> [options] "file"
    Entry e;
    unsigned n;
    if (number(w, &n))
      e.nameId = n;
    else
      e.name = w;
    std::string type = lx.Word();
    if (type.empty()) Fail(lx.Where(), "expected a resource type");
    if (type == "VERSIONINFO") {
      e.typeId = 16;
      e.language = language;
      e.isBytes = true;
      e.bytes = versionInfo();
      entries.push_back(e);
      continue;
    }
    if (type == "DIALOGEX" || type == "DIALOG") {
      e.typeId = 5;
      e.language = language;
      e.isBytes = true;
      e.bytes = dialog(&e.language);
      entries.push_back(e);
      continue;
    }
    if (type == "RCDATA")
      e.typeId = 10;
    else if (type == "BITMAP")
      e.typeId = 2, e.skip = 14;
    else if (number(type, &n))
      e.typeId = n;
    else
      e.typeName = type;
    while (!lx.PeekString()) {
      std::string opt = lx.Word();  // memory options such as DISCARDABLE are accepted and ignored
      if (opt.empty()) Fail(lx.Where(), "expected a file name");
    }
    e.file = Absolute(base, lx.String());
    e.language = language;
    std::ifstream probe(e.file, std::ios::binary);
    if (!probe) Fail(lx.Where(), "cannot read '" + e.file + "'");
    if (e.skip) {
      // A .bmp file whose pixels follow its header and colour table directly,
      // so that the DIB is the rest of the file.
      unsigned char h[54] = {};
      probe.read(reinterpret_cast<char*>(h), sizeof h);
      auto u32 = [&](int at) { return unsigned(h[at] | h[at + 1] << 8 | h[at + 2] << 16 | unsigned(h[at + 3]) << 24); };
      const unsigned bits = h[28] | h[29] << 8, used = u32(46);
      const unsigned colours = bits <= 8 ? (used ? used : 1u << bits) : 0;
      if (!probe || h[0] != 'B' || h[1] != 'M' || u32(14) != 40 || u32(10) != 14 + 40 + 4 * colours)
        Fail(lx.Where(), "'" + e.file + "' is not a .bmp file with a 40-byte header before its pixels");
    }
    entries.push_back(e);
  }

  std::ofstream out(argv[2], std::ios::binary);
  out << "// Generated by keshrc from " << lx.path << "; do not edit.\n";
  out << "#include \"platform/module.h\"\n\n";
  std::ofstream dep(argv[3], std::ios::binary);
  dep << argv[2] << ":";
  for (const std::string& file : included) dep << " \\\n  " << file;
  for (size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    if (e.isString || e.isBytes) continue;
    dep << " \\\n  " << e.file;
    out << "asm(\".pushsection .rodata\\n.balign 16\\nkesh_rc_data_" << k << ":\\n.incbin \\\"" << Escape(Escape(e.file))
        << "\\\"," << e.skip << "\\n.byte 0,0\\n.popsection\\n\");\n";
    out << "extern \"C\" __attribute__((visibility(\"hidden\"))) const BYTE kesh_rc_data_" << k << "[];\n";
  }
  dep << "\n";
  out << "\nnamespace {\n";
  std::ostringstream table;
  for (size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    std::ifstream f;
    unsigned long size = 0;
    if (!e.isString && !e.isBytes) {
      f.open(e.file, std::ios::binary | std::ios::ate);
      size = (unsigned long)f.tellg() - e.skip;
    }
    std::string ks = std::to_string(k);
    table << "  {" << (e.typeName.empty() ? "nullptr" : WideArray(out, "kType" + ks, Utf16(e.typeName, lx.path)))
          << ", " << (e.name.empty() ? "nullptr" : WideArray(out, "kName" + ks, Utf16(e.name, lx.path))) << ", "
          << e.typeId << ", " << e.nameId << ", " << e.language << ", ";
    if (e.isString) {
      table << "reinterpret_cast<const BYTE*>(" << WideArray(out, "kText" + ks, e.text) << "), " << e.text.size() * 2;
    } else if (e.isBytes) {
      out << "alignas(4) const BYTE kBytes" << ks << "[] = {";
      for (char c : e.bytes) out << unsigned((unsigned char)c) << ",";
      out << "};\n";
      table << "kBytes" << ks << ", " << e.bytes.size();
    } else
      table << "kesh_rc_data_" << k << ", " << size;
    table << "},\n";
  }
  if (entries.empty()) table << "  {nullptr, nullptr, 0, 0, 0, nullptr, 0},\n";
  out << "const KeshResourceEntry kEntries[] = {\n" << table.str() << "};\n}  // namespace\n\n";
  out << "extern \"C\" __attribute__((visibility(\"default\"))) const KeshResourceDirectory kesh_resource_directory = {1, "
      << entries.size() << ", kEntries};\n";
  return 0;
}
