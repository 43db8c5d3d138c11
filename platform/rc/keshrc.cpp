// keshrc: turns a resource script into a C++ source that carries the resources
// as the library's exported resource directory (see platform/module.h).
//
// Script subset:
//   #define NAME 123            symbolic ids (other # lines are ignored)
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

  while (!lx.AtEnd()) {
    if (lx.AtLineStartHash()) {
      std::istringstream l(lx.RestOfLine());
      std::string kw, name, value;
      l >> kw >> name >> value;
      unsigned v;
      if (kw == "#define" && number(value, &v)) defines[name] = v;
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
