/*
 * Plays the core printer driver for a plug-in: it loads a model of features, options and
 * constraints from XML and keeps the selections as option indexes inside a DEVMODE. OpenModel
 * reads the model into a Driver, which the helper objects share. Each helper method opens a Call
 * that locks the Driver, may answer with a failure set up beforehand, and logs the outcome.
 * Selections are found through CorePart, which checks a DEVMODE before use, and changed through
 * Apply. Helpers keep the Driver alive even after KeshCoreDriverClose.
 */
#include "platform/coredriver.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/msxml/domdocument.h"
#include "platform/msxml/namespacemanager.h"
#include "platform/msxml/xmlparse.h"
#include "platform/printoem.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "platform/unknown_impl.h"

namespace {

constexpr DWORD kCoreSignature = 0x4B43444D;  // 'KCDM'
// Bytes before the first selection: signature at 0, hash at 4, part size at 8 and feature count at
// 10, so 4 + 4 + 2 + 2. Defaults writes this layout and CorePart reads it, so they have to change
// together.
constexpr DWORD kCoreHeader = 12;
// The error text in Keyword repeats this number.
constexpr size_t kLongestKeyword = 127;
// 16 MiB, or 16777216 bytes, tested before the parser sees the text.
constexpr size_t kLargestModel = 16u << 20;

// ---- the model ----

struct Attribute {
  std::string name;
  DWORD type;
  // The value as callers receive it, any terminating zero included: four bytes for a dword, UTF-16
  // units for a unicode text.
  std::vector<BYTE> data;
};

struct Option {
  std::string keyword;
  std::vector<Attribute> attributes;  // "DisplayName" always among them
};

struct Feature {
  std::string keyword;
  // Index into options; it stays 0, the first option, when the model names no default.
  WORD defaultOption = 0;
  std::vector<Option> options;
  std::vector<PCSTR> optionKeywords;  // what EnumOptions hands out
  std::vector<Attribute> attributes;
};

// Two selections that conflict, as indexes into Model::features and their options. Each is stored
// once and read from both sides by Driver::Constraining, so a model need not list the mirrored
// pair.
struct Constraint {
  WORD feature, option, withFeature, withOption;
};

struct Model {
  std::string name;
  std::vector<Feature> features;
  std::vector<Attribute> globals;
  std::vector<Constraint> constraints;
  DWORD hash = 0;
  // Header plus two bytes for each feature, rounded up to a multiple of 4: three features give 12
  // + 6 = 18, so 20, and two give 16 as they stand.
  DWORD corePartSize() const { return (kCoreHeader + 2 * DWORD(features.size()) + 3) & ~DWORD(3); }
  // Returns the feature's index, or -1 for null or an unknown keyword. Letter case counts.
  int find(const char* keyword) const {
    if (!keyword) return -1;
    for (size_t i = 0; i < features.size(); ++i)
      if (features[i].keyword == keyword) return int(i);
    return -1;
  }
};

int FindOption(const Feature& f, const char* keyword) {
  if (!keyword) return -1;
  for (size_t i = 0; i < f.options.size(); ++i)
    if (f.options[i].keyword == keyword) return int(i);
  return -1;
}

// Returns a pointer into `list`, valid until the list changes. A null name finds nothing, which
// PutAttribute turns into E_INVALIDARG.
const Attribute* FindAttribute(const std::vector<Attribute>& list, const char* name) {
  if (!name) return nullptr;
  for (const Attribute& a : list)
    if (a.name == name) return &a;
  return nullptr;
}

// Includes the terminating zero unit, so "A4" becomes 6 bytes.
std::vector<BYTE> WideBytes(const std::string& utf8) {
  std::u16string w = KeshWideFromUtf8(utf8);
  w.push_back(0);
  const BYTE* p = reinterpret_cast<const BYTE*>(w.data());
  return std::vector<BYTE>(p, p + w.size() * sizeof(char16_t));
}

// Turns the XML text into a Model and stops at the first error. The reading steps return false
// once Fail has stored the message, so their callers just pass false on; the model is then only
// partly filled, and OpenModel drops it.
class ModelReader {
 public:
  explicit ModelReader(std::string source) : source_(std::move(source)) {}

  bool Read(const std::string& text, Model* model) {
    if (text.size() > kLargestModel) return Fail(0, "model too large");
    std::string why;
    xmlDocPtr doc = KeshXmlParseNoDtd(text, &why);
    if (!doc) return Fail(0, why);
    // The tree can be freed right after this, whatever the result, because Prop copies each value
    // into a std::string and no node is kept.
    bool ok = ReadRoot(xmlDocGetRootElement(doc), model);
    xmlFreeDoc(doc);
    return ok;
  }
  const std::string& error() const { return error_; }

 private:
  bool Fail(long line, const std::string& why) {
    error_ = source_ + ": " + (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + why;
    return false;
  }
  static bool Is(xmlNodePtr n, const char* name) {
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
  }
  // Leaves `out` alone when the attribute is absent, so a caller can preset a fallback, as
  // ReadFeature does with the display name. xmlGetProp returns a new copy, which has to go back
  // through xmlFree.
  static bool Prop(xmlNodePtr n, const char* name, std::string* out) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    if (!v) return false;
    *out = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return true;
  }
  bool Keyword(xmlNodePtr n, const char* name, std::string* out) {
    if (!Prop(n, name, out) || out->empty())
      return Fail(n->line, std::string("<") + reinterpret_cast<const char*>(n->name) + "> without " + name);
    if (out->size() > kLongestKeyword) return Fail(n->line, "keyword longer than 127 characters");
    // Accepts bytes 33 to 126, printable ASCII without the space. The UTF-8 bytes of any other
    // character are above 127 and fail. The hash in ReadRoot relies on this range.
    for (unsigned char c : *out)
      if (c < 33 || c > 126) return Fail(n->line, "keyword \"" + *out + "\" holds a space or a non-ASCII character");
    return true;
  }

  // Takes attributes and features on a first pass, letting constraints through unread, and
  // resolves those on a second. Nodes that are not elements are skipped. A model without a feature
  // is refused, so a core part holds at least one selection.
  bool ReadRoot(xmlNodePtr root, Model* model) {
    if (!Is(root, "coremodel")) return Fail(root->line, "the root element is not <coremodel>");
    Prop(root, "name", &model->name);
    for (xmlNodePtr n = root->children; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      if (Is(n, "attribute")) {
        if (!ReadAttribute(n, &model->globals)) return false;
      } else if (Is(n, "feature")) {
        if (!ReadFeature(n, model)) return false;
      } else if (!Is(n, "constraint")) {
        return Fail(n->line, std::string("unknown element <") + reinterpret_cast<const char*>(n->name) + ">");
      }
    }
    if (model->features.empty()) return Fail(root->line, "the model has no feature");
    // Constraints name features, so they are read once every feature is known.
    for (xmlNodePtr n = root->children; n; n = n->next)
      if (Is(n, "constraint") && !ReadConstraint(n, model)) return false;
    // A 32-bit FNV-1a hash over the feature and option keywords in order. CorePart compares it, so
    // that selections stored under another set or order of keywords are not taken as indexes into
    // this one. Defaults, attributes and constraints are left out: changing them keeps older
    // DEVMODEs usable.
    DWORD h = 2166136261u;
    auto mix = [&h](const std::string& s) {
      for (unsigned char c : s) h = (h ^ c) * 16777619u;
      // Ends each keyword with a byte that Keyword never lets through. Without it "A4" followed by
      // "5" would hash like "A" followed by "45".
      h = (h ^ 0xFF) * 16777619u;
    };
    for (const Feature& f : model->features) {
      mix(f.keyword);
      for (const Option& o : f.options) mix(o.keyword);
    }
    model->hash = h;
    return true;
  }

  bool ReadFeature(xmlNodePtr n, Model* model) {
    Feature f;
    if (!Keyword(n, "keyword", &f.keyword)) return false;
    if (model->find(f.keyword.c_str()) >= 0) return Fail(n->line, "feature \"" + f.keyword + "\" declared twice");
    // Feature indexes and the feature count in the core part are WORDs, so 65535 is the limit.
    if (model->features.size() >= 0xFFFF) return Fail(n->line, "too many features");
    std::string display = f.keyword, def;
    Prop(n, "display", &display);
    bool hasDefault = Prop(n, "default", &def);
    for (xmlNodePtr c = n->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      if (Is(c, "attribute")) {
        if (!ReadAttribute(c, &f.attributes)) return false;
        continue;
      }
      if (!Is(c, "option"))
        return Fail(c->line, std::string("unknown element <") + reinterpret_cast<const char*>(c->name) + "> in a feature");
      Option o;
      if (!Keyword(c, "keyword", &o.keyword)) return false;
      if (FindOption(f, o.keyword.c_str()) >= 0)
        return Fail(c->line, "option \"" + o.keyword + "\" of \"" + f.keyword + "\" declared twice");
      // Also keeps the WORD loop counters over options finite: with 65536 options a counter would
      // wrap from 65535 to 0 and never reach the size.
      if (f.options.size() >= 0xFFFF) return Fail(c->line, "too many options");
      std::string optionDisplay = o.keyword;
      Prop(c, "display", &optionDisplay);
      for (xmlNodePtr a = c->children; a; a = a->next) {
        if (a->type != XML_ELEMENT_NODE) continue;
        if (!Is(a, "attribute")) return Fail(a->line, "only <attribute> may stand in an option");
        if (!ReadAttribute(a, &o.attributes)) return false;
      }
      // Guarantees the entry that Option::attributes promises. An explicit DisplayName attribute
      // wins over the display property, which in turn wins over the keyword.
      if (!FindAttribute(o.attributes, "DisplayName"))
        o.attributes.push_back({"DisplayName", kADT_UNICODE, WideBytes(optionDisplay)});
      f.options.push_back(std::move(o));
    }
    if (f.options.empty()) return Fail(n->line, "feature \"" + f.keyword + "\" has no option");
    if (hasDefault) {
      // Looked up after all options are read, so the default may name one wherever it stands in
      // the feature.
      int d = FindOption(f, def.c_str());
      if (d < 0) return Fail(n->line, "default \"" + def + "\" is not an option of \"" + f.keyword + "\"");
      f.defaultOption = WORD(d);
    }
    if (!FindAttribute(f.attributes, "DisplayName"))
      f.attributes.push_back({"DisplayName", kADT_UNICODE, WideBytes(display)});
    model->features.push_back(std::move(f));
    // The pointers are taken once the option list is complete, because growing it could move short
    // strings, which keep their characters inside themselves. When `features` grows later, a moved
    // Feature hands its option list over with its storage, so these pointers stay good.
    Feature& kept = model->features.back();
    for (const Option& o : kept.options) kept.optionKeywords.push_back(o.keyword.c_str());
    return true;
  }

  bool ReadConstraint(xmlNodePtr n, Model* model) {
    std::string names[4];
    // Property i fills names[i], so 0 and 2 are the features and 1 and 3 their options.
    const char* props[4] = {"feature", "option", "with-feature", "with-option"};
    for (int i = 0; i < 4; ++i)
      if (!Keyword(n, props[i], &names[i])) return false;
    int f = model->find(names[0].c_str()), g = model->find(names[2].c_str());
    if (f < 0 || g < 0) return Fail(n->line, "constraint names an unknown feature");
    int o = FindOption(model->features[f], names[1].c_str()), p = FindOption(model->features[g], names[3].c_str());
    if (o < 0 || p < 0) return Fail(n->line, "constraint names an unknown option");
    // A feature has one selection at a time, so two of its own options can never meet.
    if (f == g) return Fail(n->line, "constraint within one feature");
    model->constraints.push_back({WORD(f), WORD(o), WORD(g), WORD(p)});
    return true;
  }

  // Appends to `list` only at the very end, so a refused attribute leaves the list as it was.
  // `type` decides how `value` is read and which kADT_ code goes with the bytes.
  bool ReadAttribute(xmlNodePtr n, std::vector<Attribute>* list) {
    Attribute a;
    std::string type, value;
    if (!Keyword(n, "name", &a.name)) return false;
    if (!Prop(n, "type", &type) || !Prop(n, "value", &value)) return Fail(n->line, "<attribute> needs type and value");
    if (FindAttribute(*list, a.name.c_str())) return Fail(n->line, "attribute \"" + a.name + "\" given twice");
    if (type == "dword") {
      char* end = nullptr;
      // strtoull sets errno on overflow but does not clear it, so an older value would look like a
      // failure.
      errno = 0;
      // Base 0 accepts decimal, hexadecimal and octal: "0x10" is 16 and "010" is 8. "-1" wraps to
      // the 64-bit maximum and fails the range test below.
      unsigned long long v = std::strtoull(value.c_str(), &end, 0);
      if (value.empty() || *end || errno || v > 0xFFFFFFFFull) return Fail(n->line, "bad dword \"" + value + "\"");
      DWORD d = DWORD(v);
      a.type = kADT_DWORD;
      a.data.assign(reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d) + 4);
    } else if (type == "ascii") {
      a.type = kADT_ASCII;
      a.data.assign(value.begin(), value.end());
      a.data.push_back(0);
    } else if (type == "unicode") {
      a.type = kADT_UNICODE;
      a.data = WideBytes(value);
    } else if (type == "customsize") {
      CUSTOMSIZEPARAM params[CUSTOMPARAM_MAX];
      std::stringstream in(value);
      std::string entry;
      DWORD count = 0;
      // Each entry between semicolons must hold exactly three numbers. The final %c catches
      // leftovers: "1 2 3" scans 3 items, while "1 2 3 x" scans 4 and is refused. One semicolon
      // after the last entry is accepted, since getline yields no empty entry there.
      while (std::getline(in, entry, ';')) {
        long long v[3];
        char tail = 0;
        // The count is tested first, so an extra entry is refused before it could be written past
        // the end of params.
        if (count >= CUSTOMPARAM_MAX ||
            std::sscanf(entry.c_str(), " %lld %lld %lld %c", &v[0], &v[1], &v[2], &tail) != 3)
          return Fail(n->line, "bad custom size parameters \"" + value + "\"");
        for (long long x : v)
          if (x < INT32_MIN || x > INT32_MAX) return Fail(n->line, "custom size parameter out of range");
        params[count++] = {LONG(v[0]), LONG(v[1]), LONG(v[2])};
      }
      if (count != CUSTOMPARAM_MAX) return Fail(n->line, "custom size parameters need five entries");
      a.type = kADT_CUSTOMSIZEPARAMS;
      a.data.assign(reinterpret_cast<BYTE*>(params), reinterpret_cast<BYTE*>(params) + sizeof params);
    } else {
      return Fail(n->line, "unknown attribute type \"" + type + "\"");
    }
    list->push_back(std::move(a));
    return true;
  }

  std::string source_;
  std::string error_;
};

// Kept for each thread, so KeshCoreDriverLastError has to be called on the thread whose open
// failed.
thread_local std::string g_lastError;

// ---- the driver's state ----

struct Failure {
  std::string method;
  // 0 matches calls from helpers of every kind.
  DWORD kind;
  HRESULT result;
  // Calls still to fail: 0 means used up, and a negative number does not run out.
  int times;
};

// The state that the helpers of one open driver share. The methods here take no lock; a Call or a
// KeshCoreDriver function holds `lock` around them. The model does not change once OpenModel has
// returned, so it may also be read without the lock.
struct Driver {
  std::mutex lock;
  Model model;
  std::u16string printer;
  // The UI helpers compare the address of this object with the one they are passed and answer
  // E_INVALIDARG for another.
  OEMUIOBJ ui{sizeof(OEMUIOBJ), nullptr};
  std::vector<BYTE> own;  // the defaults, when the host set no DEVMODE
  // Borrowed from the host and not freed here; null means that `own` is in use.
  DEVMODEW* current = nullptr;
  DWORD currentSize = 0;
  std::vector<KeshCoreCall> calls;
  bool recording = true;
  std::vector<Failure> failures;
  std::vector<std::pair<std::string, std::string>> withoutPairs;
  // Answers handed out by pointer, valid until the method's next call.
  std::vector<PCSTR> constrainedAnswer;
  std::vector<PRINT_FEATURE_OPTION> whyAnswer;

  // Lays out a fresh DEVMODE: the public fields, the core part with each feature at its default
  // option, then `privateBytes` zeros. With three features the core part is 20 bytes, with
  // selections at 12, 14 and 16 and two zero bytes of padding.
  std::vector<BYTE> Defaults(DWORD privateBytes) const {
    DWORD core = model.corePartSize();
    std::vector<BYTE> block(sizeof(DEVMODEW) + core + privateBytes, 0);
    auto* dm = reinterpret_cast<DEVMODEW*>(block.data());
    // At most 31 characters, so the zeroed block leaves a terminator in the 32-character name.
    size_t n = std::min<size_t>(printer.size(), 31);
    std::memcpy(dm->dmDeviceName, printer.data(), n * sizeof(WCHAR));
    dm->dmSpecVersion = 0x0401;
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmDriverExtra = WORD(std::min<DWORD>(core + privateBytes, 0xFFFF));
    dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_SCALE | DM_COPIES | DM_PRINTQUALITY | DM_YRESOLUTION;
    dm->dmOrientation = 1;
    dm->dmPaperSize = DMPAPER_A4;
    dm->dmScale = 100;
    dm->dmCopies = 1;
    dm->dmPrintQuality = 600;
    dm->dmYResolution = 600;
    BYTE* part = block.data() + sizeof(DEVMODEW);
    DWORD sig = kCoreSignature, hash = model.hash;
    WORD size = WORD(core), count = WORD(model.features.size());
    std::memcpy(part, &sig, 4);
    std::memcpy(part + 4, &hash, 4);
    std::memcpy(part + 8, &size, 2);
    std::memcpy(part + 10, &count, 2);
    for (size_t i = 0; i < model.features.size(); ++i) {
      WORD d = model.features[i].defaultOption;
      std::memcpy(part + kCoreHeader + 2 * i, &d, 2);
    }
    return block;
  }

  // The DEVMODE a call works on (null: the current one).
  DEVMODEW* Public(DEVMODEW* dm) {
    if (dm) return dm;
    return current ? current : reinterpret_cast<DEVMODEW*>(own.data());
  }

  // The core part of a DEVMODE (null: the current one), or null when refused.
  BYTE* CorePart(const DEVMODEW* dm, DWORD size) {
    // With no DEVMODE given the size argument is ignored and the stored size used.
    if (!dm) {
      if (current) {
        dm = current;
        size = currentSize;
      } else {
        dm = reinterpret_cast<const DEVMODEW*>(own.data());
        size = DWORD(own.size());
      }
    }
    constexpr DWORD kExtraAt = offsetof(DEVMODEW, dmDriverExtra);
    // dmDriverExtra comes after dmSize, so when it is readable both are. Only then can the next
    // test require the core part to fit both in the declared extra bytes and in the real size.
    if (size < kExtraAt + 2) return nullptr;
    DWORD pub = dm->dmSize, extra = dm->dmDriverExtra, core = model.corePartSize();
    if (pub < kExtraAt + 2 || extra <= 10 || extra < core || size < pub + core) return nullptr;
    BYTE* part = reinterpret_cast<BYTE*>(const_cast<DEVMODEW*>(dm)) + pub;
    DWORD sig, hash;
    WORD partSize, count;
    // Copied out instead of read through a cast pointer, because the part starts wherever dmSize
    // says and need not be aligned.
    std::memcpy(&sig, part, 4);
    std::memcpy(&hash, part + 4, 4);
    std::memcpy(&partSize, part + 8, 2);
    std::memcpy(&count, part + 10, 2);
    if (sig != kCoreSignature || hash != model.hash || partSize != core || count != model.features.size())
      return nullptr;
    // Checks every selection once, so that callers can use the answer of Get as an option index
    // directly. A single index past the end refuses the whole DEVMODE.
    for (size_t i = 0; i < model.features.size(); ++i)
      if (Get(part, i) >= model.features[i].options.size()) return nullptr;
    return part;
  }
  static WORD Get(const BYTE* part, size_t feature) {
    WORD v;
    std::memcpy(&v, part + kCoreHeader + 2 * feature, 2);
    return v;
  }
  static void Put(BYTE* part, size_t feature, WORD option) {
    std::memcpy(part + kCoreHeader + 2 * feature, &option, 2);
  }

  // The selections that constrain option `o` of feature `f` now.
  std::vector<std::pair<WORD, WORD>> Constraining(const BYTE* part, WORD f, WORD o) const {
    // Tries each constraint from both sides. If A=1 excludes B=2 and B stands at 2, asking about
    // A=1 gives (B, 2); if A stands at 1, asking about B=2 gives (A, 1). Option `o` need not be
    // the selected one, which lets the enumerating methods test options that are not chosen.
    std::vector<std::pair<WORD, WORD>> out;
    for (const Constraint& c : model.constraints) {
      if (c.feature == f && c.option == o && Get(part, c.withFeature) == c.withOption)
        out.push_back({c.withFeature, c.withOption});
      else if (c.withFeature == f && c.withOption == o && Get(part, c.feature) == c.option)
        out.push_back({c.feature, c.option});
    }
    return out;
  }
  bool AnswersWithoutPairs(const std::string& feature, const std::string& option) const {
    for (const auto& p : withoutPairs)
      if (p.first == feature && (p.second.empty() || p.second == option)) return true;
    return false;
  }

  // Sets the pairs (already checked) and resolves or keeps the conflicts.
  DWORD Apply(BYTE* part, const std::vector<std::pair<WORD, WORD>>& pairs, bool resolve) {
    // All pairs go in before any conflict is looked at, so each is judged against the full new
    // selection and not a half-written one.
    for (const auto& p : pairs) Put(part, p.first, p.second);
    DWORD result = SETOPTIONS_RESULT_NO_CONFLICT;
    // Say A=1 excludes B=2, B stands at 2 and A is set to 1. With `resolve`, B's options are tried
    // from 0 upwards, and B moves to the first without a conflict. Without it B stays at 2 and the
    // result is CONFLICT_REMAINED.
    for (const auto& p : pairs) {
      for (const auto& other : Constraining(part, p.first, p.second)) {
        if (!resolve) {
          result = SETOPTIONS_RESULT_CONFLICT_REMAINED;
          continue;
        }
        // The other feature moves to its first option that nothing constrains.
        const Feature& g = model.features[other.first];
        bool moved = false;
        for (WORD q = 0; q < g.options.size() && !moved; ++q)
          if (Constraining(part, other.first, q).empty()) {
            Put(part, other.first, q);
            moved = true;
          }
        // A remaining conflict outranks resolved ones: once the result is CONFLICT_REMAINED, a
        // later move does not change it.
        if (moved && result == SETOPTIONS_RESULT_NO_CONFLICT) result = SETOPTIONS_RESULT_CONFLICT_RESOLVED;
        if (!moved) result = SETOPTIONS_RESULT_CONFLICT_REMAINED;
      }
    }
    return result;
  }
};

// The paper ids of the standard paper keywords of GPD and PPD files (compared
// without case: "LETTER" and "Letter" are one paper).
constexpr struct {
  const char* keyword;
  short paper;
} kPaperKeywords[] = {
    {"LETTER", 1},  {"LEGAL", 5},       {"STATEMENT", 6},          {"EXECUTIVE", 7},
    {"A3", 8},      {"A4", 9},          {"A5", 11},                {"B4", 12},
    {"B5", 13},     {"11X17", 17},      {"ENV_10", 20},            {"ENV_DL", 27},
    {"ENV_C5", 28}, {"ENV_MONARCH", 37}, {"JAPANESE_POSTCARD", 43}, {"A2", 66},
    {"A6", 70},     {"DBL_JAPANESE_POSTCARD_ROTATED", 82},        {"B6_JIS", 88},
    {"CUSTOMSIZE", 256},  // DMPAPER_USER
    {"CustomPageSize", 32767},  // the PostScript driver's custom page size
};

// The length test comes first because this form of std::equal reads as many characters from `b` as
// `a` has.
bool SameKeyword(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) &&
         std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::toupper(x) == std::toupper(y); });
}

// The core driver keeps the public fields that mirror a feature in step with
// the feature's selection: the pages read the paper size and orientation back
// from the public DEVMODE right after choosing them.
void MirrorPublic(const Model& model, DEVMODEW* dm, const BYTE* part, const std::vector<std::pair<WORD, WORD>>& set) {
  if (!dm || !part) return;
  // Looks only at the features in `set`, and reads their options back from `part`, since Apply may
  // have moved one away from what was asked.
  for (const auto& p : set) {
    const Feature& f = model.features[p.first];
    const std::string& option = f.options[Driver::Get(part, p.first)].keyword;
    if (f.keyword == "Orientation") {
      // The prefix test also takes longer names that begin with LANDSCAPE. 2 is landscape and 1
      // portrait; an option not recognised as landscape counts as portrait.
      dm->dmOrientation = short(option.rfind("LANDSCAPE", 0) == 0 || SameKeyword(option, "Landscape") ? 2 : 1);
      dm->dmFields |= DM_ORIENTATION;
    } else if (f.keyword == "PaperSize" || f.keyword == "PageSize") {
      // A keyword outside the table leaves dmPaperSize as it was.
      for (const auto& k : kPaperKeywords)
        if (SameKeyword(option, k.keyword)) {
          dm->dmPaperSize = k.paper;
          dm->dmFields |= DM_PAPERSIZE;
          break;
        }
    }
  }
}

// ---- multi-sz and buffers ----

// The entries of a caller's multi-sz within `size` bytes; false when it does
// not end inside them.
bool ReadMultiSz(PCSTR list, DWORD size, std::vector<std::string>* out) {
  out->clear();
  if (!list) return false;
  DWORD at = 0;
  while (at < size) {
    // Searches only the bytes that are left, so an unterminated list is not read past `size`. "A4"
    // followed by two zeros gives one entry with size 4; with size 3 the closing zero lies outside
    // and the answer is false.
    const void* end = std::memchr(list + at, 0, size - at);
    if (!end) return false;
    DWORD len = DWORD(static_cast<const char*>(end) - (list + at));
    if (len == 0) return true;
    out->emplace_back(list + at, len);
    at += len + 1;
  }
  return false;
}

// Writes each entry with its zero and then one more zero: "A4" and "A3" take 3 + 3 + 1 = 7 bytes,
// an empty list 1. `needed` is set before the buffer is judged, so a caller can ask with a null
// buffer, get E_OUTOFMEMORY and call again with that size.
HRESULT PutMultiSz(const std::vector<std::string>& entries, PSTR buffer, DWORD size, PDWORD needed) {
  if (!needed) return E_POINTER;
  DWORD need = 1;
  for (const std::string& e : entries) need += DWORD(e.size() + 1);
  *needed = need;
  if (!buffer || size < need) return E_OUTOFMEMORY;
  for (const std::string& e : entries) {
    std::memcpy(buffer, e.c_str(), e.size() + 1);
    buffer += e.size() + 1;
  }
  *buffer = 0;
  return S_OK;
}

// Reports the size in the same way as PutMultiSz, but for raw bytes. A null attribute, which is
// how FindAttribute reports a miss, gives E_INVALIDARG and leaves type and size unwritten.
HRESULT PutAttribute(const Attribute* a, PDWORD dataType, PBYTE data, DWORD size, PDWORD needed) {
  if (!dataType || !needed) return E_POINTER;
  if (!a) return E_INVALIDARG;
  *dataType = a->type;
  *needed = DWORD(a->data.size());
  if (!data || size < a->data.size()) return E_OUTOFMEMORY;
  std::memcpy(data, a->data.data(), a->data.size());
  return S_OK;
}

std::string Text(PCSTR s) {
  if (!s) return "(null)";
  // Values this small are integers passed in place of a pointer, so they must not be read as text:
  // 5 is logged as "#5".
  if (reinterpret_cast<uintptr_t>(s) < 0x10000) return "#" + std::to_string(reinterpret_cast<uintptr_t>(s));
  return s;
}

// One call: takes the lock, checks injected failures and records the call.
class Call {
 public:
  // The lock is held from here until the Call goes out of scope, and std::mutex is not recursive.
  // While a Call is alive, a method must not open a second one or run outside code that may come
  // back to a helper.
  Call(Driver& d, DWORD kind, const char* method) : d_(d), hold_(d.lock) {
    rec_.kind = kind;
    rec_.method = method;
  }
  KeshCoreCall& rec() { return rec_; }
  Driver& d() { return d_; }
  void Texts(std::initializer_list<PCSTR> texts) {
    for (PCSTR t : texts) rec_.texts.push_back(Text(t));
  }
  void Devmode(const void* dm, DWORD size) {
    rec_.devmodeGiven = dm != nullptr;
    rec_.devmodeSize = size;
  }
  void Buffer(const void* buffer, DWORD size) {
    rec_.bufferGiven = buffer != nullptr;
    rec_.bufferSize = size;
  }
  // The injected answer, or S_OK when the call is to run.
  HRESULT Injected() {
    for (Failure& f : d_.failures) {
      // The first match in the list decides. A used-up entry is passed over, so a kind-specific
      // failure that has run out lets an any-kind one apply.
      if (f.method != rec_.method || (f.kind && f.kind != rec_.kind) || f.times == 0) continue;
      if (f.times > 0) --f.times;
      return f.result;
    }
    return S_OK;
  }
  // Logs a copy of the record and returns the result, so a method leaves with return c.Done(...).
  // Anything added to rec() afterwards would be missing from the log.
  HRESULT Done(HRESULT hr) {
    rec_.result = hr;
    if (d_.recording) d_.calls.push_back(rec_);
    return hr;
  }

 private:
  Driver& d_;
  std::lock_guard<std::mutex> hold_;
  KeshCoreCall rec_;
};

// ---- the helpers ----

template <class I>
class UiHelper : public KeshUnknown<I> {
 public:
  // The shared ownership lets a helper outlive the host's handle. `kind` is logged with each call
  // and matched against the failures that have been set up.
  UiHelper(std::shared_ptr<Driver> d, DWORD kind) : d_(std::move(d)), kind_(kind) {}

  // Answers with the keyword of the feature's selected option in the current DEVMODE. `needed`
  // counts the terminator, so "A4" needs 3 bytes; a null or shorter output gives E_OUTOFMEMORY
  // with `needed` set.
  HRESULT DrvGetDriverSetting(PVOID pci, PCSTR feature, PVOID output, DWORD size, PDWORD needed,
                              PDWORD optionsReturned) override {
    Call c(*d_, kind_, "DrvGetDriverSetting");
    c.Texts({feature});
    c.Buffer(output, size);
    if (optionsReturned) *optionsReturned = 0;
    // Any non-zero value ends the call here, so S_FALSE can be injected as well as an error.
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    if (pci != &d_->ui) return c.Done(E_INVALIDARG);
    if (!needed) return c.Done(E_POINTER);
    // A null feature falls under this too. The test has to come before find, which would follow a
    // small integer as a string address.
    if (reinterpret_cast<uintptr_t>(feature) < 0x10000) return c.Done(E_NOTIMPL);  // predefined indexes
    BYTE* part = d_->CorePart(nullptr, 0);
    int f = d_->model.find(feature);
    if (!part || f < 0) return c.Done(E_INVALIDARG);
    const std::string& option = d_->model.features[f].options[Driver::Get(part, f)].keyword;
    *needed = DWORD(option.size() + 1);
    if (!output || size < *needed) return c.Done(E_OUTOFMEMORY);
    std::memcpy(output, option.c_str(), option.size() + 1);
    if (optionsReturned) *optionsReturned = 1;
    return c.Done(S_OK);
  }

  HRESULT DrvUpdateUISetting(PVOID pci, PVOID optItem, DWORD previousSelection, DWORD mode) override {
    Call c(*d_, kind_, "DrvUpdateUISetting");
    c.rec().flags = mode;
    (void)previousSelection;
    auto* item = static_cast<OPTITEM*>(optItem);
    // The feature is reached through the item: its UserData points to a USERDATA that holds the
    // keyword. This is read before the checks so that refused calls are logged with their feature.
    auto* user = item ? reinterpret_cast<USERDATA*>(item->UserData) : nullptr;
    PCSTR keyword = user ? user->pKeyWordName : nullptr;
    c.Texts({keyword});
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    if (pci != &d_->ui || !item || (mode != OEMCUIP_DOCPROP && mode != OEMCUIP_PRNPROP)) return c.Done(E_INVALIDARG);
    BYTE* part = d_->CorePart(nullptr, 0);
    int f = d_->model.find(keyword);
    if (!part || f < 0 || item->Sel < 0 || size_t(item->Sel) >= d_->model.features[f].options.size())
      return c.Done(E_INVALIDARG);
    // Sel counts the options in model order and has just been range-checked. A refused call logs
    // the feature alone.
    c.rec().texts.push_back(d_->model.features[f].options[item->Sel].keyword);
    d_->Apply(part, {{WORD(f), WORD(item->Sel)}}, true);
    return c.Done(S_OK);
  }

 protected:
  std::shared_ptr<Driver> d_;
  DWORD kind_;
};

class OemDriverUi : public UiHelper<IPrintOemDriverUI> {
 public:
  using UiHelper::UiHelper;
};

class CoreUi2 : public UiHelper<IPrintCoreUI2> {
 public:
  using UiHelper::UiHelper;

  // Answers with feature and option keywords in turn. A null request means all features in model
  // order; otherwise the features follow the order of the request, and unknown names are left out
  // without an error.
  HRESULT GetOptions(POEMUIOBJ ui, DWORD flags, PCSTR requested, DWORD requestedSize, PSTR list, DWORD size,
                     PDWORD needed) override {
    Call c(*d_, kind_, "GetOptions");
    std::vector<std::string> asked;
    bool all = !requested;
    bool readable = all || ReadMultiSz(requested, requestedSize, &asked);
    c.rec().texts = asked;
    c.rec().flags = flags;
    c.Buffer(list, size);
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    if (ui != &d_->ui || flags || !readable) return c.Done(E_INVALIDARG);
    BYTE* part = d_->CorePart(nullptr, 0);
    if (!part) return c.Done(E_INVALIDARG);
    std::vector<std::string> out;
    const Model& m = d_->model;
    auto add = [&](size_t f) {
      out.push_back(m.features[f].keyword);
      out.push_back(m.features[f].options[Driver::Get(part, f)].keyword);
    };
    if (all) {
      for (size_t f = 0; f < m.features.size(); ++f) add(f);
    } else {
      for (const std::string& k : asked)
        if (int f = m.find(k.c_str()); f >= 0) add(f);
    }
    return c.Done(PutMultiSz(out, list, size, needed));
  }

  HRESULT SetOptions(POEMUIOBJ ui, DWORD flags, PCSTR list, DWORD listSize, PDWORD result) override {
    Call c(*d_, kind_, "SetOptions");
    std::vector<std::string> entries;
    bool readable = ReadMultiSz(list, listSize, &entries);
    c.rec().texts = entries;
    c.rec().flags = flags;
    if (result) *result = SETOPTIONS_RESULT_NO_CONFLICT;
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    // The list alternates feature and option, so an odd number of entries cannot be paired.
    if (ui != &d_->ui || !readable || entries.empty() || entries.size() % 2 ||
        (flags != SETOPTIONS_FLAG_RESOLVE_CONFLICT && flags != SETOPTIONS_FLAG_KEEP_CONFLICT))
      return c.Done(E_INVALIDARG);
    BYTE* part = d_->CorePart(nullptr, 0);
    std::vector<std::pair<WORD, WORD>> pairs;
    // All names become indexes before anything is written, so one unknown name leaves the DEVMODE
    // as it was. Without a core part the loop does not run, and the test after it refuses the
    // call.
    for (size_t i = 0; part && i < entries.size(); i += 2) {
      int f = d_->model.find(entries[i].c_str());
      int o = f < 0 ? -1 : FindOption(d_->model.features[f], entries[i + 1].c_str());
      if (o < 0) return c.Done(E_INVALIDARG);
      pairs.push_back({WORD(f), WORD(o)});
    }
    if (!part) return c.Done(E_INVALIDARG);
    DWORD r = d_->Apply(part, pairs, flags == SETOPTIONS_FLAG_RESOLVE_CONFLICT);
    // Has to follow Apply, because it copies the settled selections into the public fields.
    MirrorPublic(d_->model, d_->Public(nullptr), part, pairs);
    if (result) *result = r;
    return c.Done(S_OK);
  }

  HRESULT EnumConstrainedOptions(POEMUIOBJ ui, DWORD flags, PCSTR feature, PSTR list, DWORD size,
                                 PDWORD needed) override {
    Call c(*d_, kind_, "EnumConstrainedOptions");
    c.Texts({feature});
    c.rec().flags = flags;
    c.Buffer(list, size);
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    BYTE* part = d_->CorePart(nullptr, 0);
    int f = d_->model.find(feature);
    if (ui != &d_->ui || flags || !part || f < 0) return c.Done(E_INVALIDARG);
    std::vector<std::string> out;
    const Feature& ft = d_->model.features[f];
    // Tests each option as if it were chosen, against the present selections of the other
    // features.
    for (WORD o = 0; o < ft.options.size(); ++o)
      if (!d_->Constraining(part, WORD(f), o).empty()) out.push_back(ft.options[o].keyword);
    return c.Done(PutMultiSz(out, list, size, needed));
  }

  // Lists the selections that stand against `option`, as feature and option keywords in turn. An
  // option without a conflict gives S_OK and an empty list, which is one zero byte.
  HRESULT WhyConstrained(POEMUIOBJ ui, DWORD flags, PCSTR feature, PCSTR option, PSTR list, DWORD size,
                         PDWORD needed) override {
    Call c(*d_, kind_, "WhyConstrained");
    c.Texts({feature, option});
    c.rec().flags = flags;
    c.Buffer(list, size);
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    BYTE* part = d_->CorePart(nullptr, 0);
    int f = d_->model.find(feature);
    int o = f < 0 ? -1 : FindOption(d_->model.features[f], option);
    if (ui != &d_->ui || flags || !part || o < 0) return c.Done(E_INVALIDARG);
    std::vector<std::string> out;
    // The test above has ruled out a null feature or option, which must not be turned into a
    // std::string.
    if (!d_->AnswersWithoutPairs(feature, option))
      for (const auto& p : d_->Constraining(part, WORD(f), WORD(o))) {
        out.push_back(d_->model.features[p.first].keyword);
        out.push_back(d_->model.features[p.first].options[p.second].keyword);
      }
    return c.Done(PutMultiSz(out, list, size, needed));
  }

  HRESULT GetGlobalAttribute(POEMUIOBJ ui, DWORD flags, PCSTR attribute, PDWORD dataType, PBYTE data, DWORD size,
                             PDWORD needed) override {
    Call c(*d_, kind_, "GetGlobalAttribute");
    c.Texts({attribute});
    c.rec().flags = flags;
    c.Buffer(data, size);
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    if (ui != &d_->ui || flags) return c.Done(E_INVALIDARG);
    return c.Done(PutAttribute(FindAttribute(d_->model.globals, attribute), dataType, data, size, needed));
  }

  HRESULT GetFeatureAttribute(POEMUIOBJ ui, DWORD flags, PCSTR feature, PCSTR attribute, PDWORD dataType, PBYTE data,
                              DWORD size, PDWORD needed) override {
    Call c(*d_, kind_, "GetFeatureAttribute");
    c.Texts({feature, attribute});
    c.rec().flags = flags;
    c.Buffer(data, size);
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    int f = d_->model.find(feature);
    if (ui != &d_->ui || flags || f < 0) return c.Done(E_INVALIDARG);
    return c.Done(PutAttribute(FindAttribute(d_->model.features[f].attributes, attribute), dataType, data, size,
                               needed));
  }

  HRESULT GetOptionAttribute(POEMUIOBJ ui, DWORD flags, PCSTR feature, PCSTR option, PCSTR attribute,
                             PDWORD dataType, PBYTE data, DWORD size, PDWORD needed) override {
    Call c(*d_, kind_, "GetOptionAttribute");
    c.Texts({feature, option, attribute});
    c.rec().flags = flags;
    c.Buffer(data, size);
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    int f = d_->model.find(feature);
    // The option is looked up only inside a known feature, so o < 0 covers an unknown feature as
    // well.
    int o = f < 0 ? -1 : FindOption(d_->model.features[f], option);
    if (ui != &d_->ui || flags || o < 0) return c.Done(E_INVALIDARG);
    return c.Done(PutAttribute(FindAttribute(d_->model.features[f].options[o].attributes, attribute), dataType, data,
                               size, needed));
  }

  HRESULT EnumFeatures(POEMUIOBJ ui, DWORD flags, PSTR list, DWORD size, PDWORD needed) override {
    Call c(*d_, kind_, "EnumFeatures");
    c.rec().flags = flags;
    c.Buffer(list, size);
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    if (ui != &d_->ui || flags) return c.Done(E_INVALIDARG);
    std::vector<std::string> out;
    // Model order is also the order of the selections in the core part.
    for (const Feature& f : d_->model.features) out.push_back(f.keyword);
    return c.Done(PutMultiSz(out, list, size, needed));
  }

  HRESULT EnumOptions(POEMUIOBJ ui, DWORD flags, PCSTR feature, PSTR list, DWORD size, PDWORD needed) override {
    Call c(*d_, kind_, "EnumOptions");
    c.Texts({feature});
    c.rec().flags = flags;
    c.Buffer(list, size);
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    int f = d_->model.find(feature);
    if (ui != &d_->ui || flags || f < 0) return c.Done(E_INVALIDARG);
    std::vector<std::string> out;
    for (const Option& o : d_->model.features[f].options) out.push_back(o.keyword);
    return c.Done(PutMultiSz(out, list, size, needed));
  }

 protected:
  bool QueryExtra(REFIID riid, void** object) override {
    if (riid != IID_IPrintOemDriverUI) return false;
    *object = static_cast<IPrintOemDriverUI*>(this);
    return true;
  }
};

template <class I>
class CoreHelper : public KeshUnknown<I> {
 public:
  CoreHelper(std::shared_ptr<Driver> d, DWORD kind) : d_(std::move(d)), kind_(kind) {}

  // Works on the given DEVMODE, or on the current one when it is null. The answer points into the
  // model's own strings, so it lasts as long as the Driver and the caller has nothing to free.
  HRESULT GetOption(const DEVMODEW* devmode, DWORD devmodeSize, PCSTR feature, PCSTR* option) override {
    Call c(*d_, kind_, "GetOption");
    c.Texts({feature});
    c.Devmode(devmode, devmodeSize);
    if (option) *option = nullptr;
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    if (!option) return c.Done(E_POINTER);
    BYTE* part = d_->CorePart(devmode, devmodeSize);
    int f = d_->model.find(feature);
    if (!part || f < 0) return c.Done(E_INVALIDARG);
    *option = d_->model.features[f].optionKeywords[Driver::Get(part, f)];
    return c.Done(S_OK);
  }

  HRESULT SetOptions(DEVMODEW* devmode, DWORD devmodeSize, BOOL resolveConflicts, const PRINT_FEATURE_OPTION* pairs,
                     DWORD pairCount, PDWORD pairsWritten, PDWORD result) override {
    Call c(*d_, kind_, "SetOptions");
    c.Devmode(devmode, devmodeSize);
    c.rec().flags = DWORD(resolveConflicts);
    // Logs at most 1024 pairs; the loop further down handles all of them. It runs before the
    // checks, hence its own test for null.
    for (DWORD i = 0; pairs && i < pairCount && i < 1024; ++i) c.Texts({pairs[i].pszFeature, pairs[i].pszOption});
    if (pairsWritten) *pairsWritten = 0;
    if (result) *result = SETOPTIONS_RESULT_NO_CONFLICT;
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    if (!pairs || pairCount == 0) return c.Done(E_INVALIDARG);
    BYTE* part = d_->CorePart(devmode, devmodeSize);
    if (!part) return c.Done(E_INVALIDARG);
    std::vector<std::pair<WORD, WORD>> set;
    // Nothing is written until every pair is known, so a failure here leaves the selections
    // untouched.
    for (DWORD i = 0; i < pairCount; ++i) {
      int f = d_->model.find(pairs[i].pszFeature);
      int o = f < 0 ? -1 : FindOption(d_->model.features[f], pairs[i].pszOption);
      if (o < 0) return c.Done(E_INVALIDARG);
      set.push_back({WORD(f), WORD(o)});
    }
    DWORD r = d_->Apply(part, set, resolveConflicts != FALSE);
    // For a null devmode, Public makes the same choice as CorePart, so the public fields and the
    // core part belong to one block.
    MirrorPublic(d_->model, d_->Public(devmode), part, set);
    if (pairsWritten) *pairsWritten = pairCount;
    if (result) *result = r;
    return c.Done(S_OK);
  }

  HRESULT EnumConstrainedOptions(const DEVMODEW* devmode, DWORD devmodeSize, PCSTR feature, PCSTR** options,
                                 DWORD* count) override {
    Call c(*d_, kind_, "EnumConstrainedOptions");
    c.Texts({feature});
    c.Devmode(devmode, devmodeSize);
    if (options) *options = nullptr;
    if (count) *count = 0;
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    if (!options || !count) return c.Done(E_POINTER);
    BYTE* part = d_->CorePart(devmode, devmodeSize);
    int f = d_->model.find(feature);
    if (!part || f < 0) return c.Done(E_INVALIDARG);
    // The list lives in the Driver, so the next call of this method through any helper of the same
    // driver replaces it. The strings it points to belong to the model and last longer.
    std::vector<PCSTR>& out = d_->constrainedAnswer;
    out.clear();
    const Feature& ft = d_->model.features[f];
    for (WORD o = 0; o < ft.options.size(); ++o)
      if (!d_->Constraining(part, WORD(f), o).empty()) out.push_back(ft.optionKeywords[o]);
    *options = out.data();
    *count = DWORD(out.size());
    return c.Done(S_OK);
  }

  HRESULT WhyConstrained(const DEVMODEW* devmode, DWORD devmodeSize, PCSTR feature, PCSTR option,
                         const PRINT_FEATURE_OPTION** pairs, DWORD* count) override {
    Call c(*d_, kind_, "WhyConstrained");
    c.Texts({feature, option});
    c.Devmode(devmode, devmodeSize);
    if (pairs) *pairs = nullptr;
    if (count) *count = 0;
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    if (!pairs || !count) return c.Done(E_POINTER);
    BYTE* part = d_->CorePart(devmode, devmodeSize);
    int f = d_->model.find(feature);
    int o = f < 0 ? -1 : FindOption(d_->model.features[f], option);
    if (!part || o < 0) return c.Done(E_INVALIDARG);
    // Separate from constrainedAnswer, so a caller can walk through a list of constrained options
    // and ask the reason for each on the way.
    std::vector<PRINT_FEATURE_OPTION>& out = d_->whyAnswer;
    out.clear();
    if (!d_->AnswersWithoutPairs(feature, option))
      for (const auto& p : d_->Constraining(part, WORD(f), WORD(o)))
        out.push_back({d_->model.features[p.first].keyword.c_str(),
                       d_->model.features[p.first].optionKeywords[p.second]});
    *pairs = out.data();
    *count = DWORD(out.size());
    return c.Done(S_OK);
  }

  HRESULT EnumOptions(PCSTR feature, PCSTR** options, DWORD* count) override {
    Call c(*d_, kind_, "EnumOptions");
    c.Texts({feature});
    if (options) *options = nullptr;
    if (count) *count = 0;
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    if (!options || !count) return c.Done(E_POINTER);
    int f = d_->model.find(feature);
    if (f < 0) return c.Done(E_INVALIDARG);
    // Hands out the model's own array and not a reused one, so unlike the answer of
    // EnumConstrainedOptions it outlasts later calls.
    Feature& ft = d_->model.features[f];
    *options = ft.optionKeywords.data();
    *count = DWORD(ft.optionKeywords.size());
    return c.Done(S_OK);
  }

  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* object) override {
    {
      // This first Call only looks for an injected failure. Without one it ends with the block,
      // unlogged, and releases the lock; the second Call then logs the real result, so one
      // CreateInstance leaves at most one record.
      Call c(*d_, kind_, "CreateInstance");
      if (HRESULT hr = c.Injected()) {
        if (object) *object = nullptr;
        return c.Done(hr);
      }
    }
    // Outside the lock: the class may call back into the helper.
    HRESULT hr = CoCreateInstance(clsid, outer, context, riid, object);
    Call c(*d_, kind_, "CreateInstance");
    return c.Done(hr);
  }

 protected:
  bool QueryExtra(REFIID riid, void** object) override {
    if (riid != IID_IPrintCoreHelper) return false;
    *object = static_cast<IPrintCoreHelper*>(this);
    return true;
  }
  std::shared_ptr<Driver> d_;
  DWORD kind_;
};

class HelperUni : public CoreHelper<IPrintCoreHelperUni> {
 public:
  using CoreHelper::CoreHelper;
};

class HelperPS : public CoreHelper<IPrintCoreHelperPS> {
 public:
  using CoreHelper::CoreHelper;
  // Points the caller at the model's bytes where the CoreUi2 method of this name copies them, so
  // there is no buffer size to agree on. The const is dropped to fit the signature; writing
  // through the pointer would change the model for every helper.
  HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, PDWORD dataType, PBYTE* data,
                             PDWORD size) override {
    Call c(*d_, kind_, "GetOptionAttribute");
    c.Texts({feature, option, attribute});
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (HRESULT hr = c.Injected()) return c.Done(hr);
    if (!dataType || !data || !size) return c.Done(E_POINTER);
    int f = d_->model.find(feature);
    int o = f < 0 ? -1 : FindOption(d_->model.features[f], option);
    const Attribute* a = o < 0 ? nullptr : FindAttribute(d_->model.features[f].options[o].attributes, attribute);
    if (!a) return c.Done(E_INVALIDARG);
    *dataType = a->type;
    *data = const_cast<BYTE*>(a->data.data());
    *size = DWORD(a->data.size());
    return c.Done(S_OK);
  }
};

HRESULT OpenModel(const std::string& text, const std::string& source, const std::u16string& printer,
                  KeshCoreDriver** out);

}  // namespace

// The handle a host holds is one share of the Driver. Helpers have their own shares, so deleting
// the handle does not take the model away from them.
struct KeshCoreDriver {
  std::shared_ptr<Driver> d;
};

namespace {

HRESULT OpenModel(const std::string& text, const std::string& source, const std::u16string& printer,
                  KeshCoreDriver** out) {
  // The MSXML classes the core driver's system provides, which a plug-in
  // reaches through the helper's CreateInstance.
  if (HRESULT hr = KeshRegisterDomDocument(); FAILED(hr)) return hr;
  if (HRESULT hr = KeshRegisterNamespaceManager(); FAILED(hr)) return hr;
  auto d = std::make_shared<Driver>();
  ModelReader reader(source);
  // On failure `d` goes out of scope with the half-read model, and `out` keeps the null that the
  // open functions stored in it.
  if (!reader.Read(text, &d->model)) {
    g_lastError = reader.error();
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  d->printer = printer;
  // Defaults uses both the model and the printer name, so this comes after them. The block ends
  // with the core part, as no plug-in is known yet.
  d->own = d->Defaults(0);
  *out = new KeshCoreDriver{d};
  g_lastError.clear();
  return S_OK;
}

bool ReadFileText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace

HRESULT KeshCoreDriverOpen(LPCWSTR printerName, KeshCoreDriver** driver) {
  if (!driver) return E_POINTER;
  *driver = nullptr;
  std::string folder, model;
  if (!printerName || !KeshSpoolerPrinterFolder(printerName, &folder)) {
    g_lastError = "unknown printer";
    return E_INVALIDARG;
  }
  model = KeshSpoolerDriverEntry(printerName, "CoreModel");
  if (model.empty()) {
    g_lastError = "driver.txt names no CoreModel";
    return E_INVALIDARG;
  }
  // A name that starts with a slash is used as it stands. Others are taken from the printer's
  // folder: "m.xml" with the folder "/p" gives "/p/3/m.xml".
  std::string path = model[0] == '/' ? model : folder + "/3/" + model;
  std::string text;
  if (!ReadFileText(path, &text)) {
    g_lastError = path + ": cannot be read";
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  return OpenModel(text, model, printerName, driver);
}

HRESULT KeshCoreDriverOpenFile(const std::string& modelPath, KeshCoreDriver** driver) {
  if (!driver) return E_POINTER;
  *driver = nullptr;
  std::string text;
  if (!ReadFileText(modelPath, &text)) {
    g_lastError = modelPath + ": cannot be read";
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  return OpenModel(text, modelPath, u"", driver);
}

HRESULT KeshCoreDriverOpenText(const std::string& modelXml, KeshCoreDriver** driver) {
  if (!driver) return E_POINTER;
  *driver = nullptr;
  return OpenModel(modelXml, "model", u"", driver);
}

std::string KeshCoreDriverLastError() { return g_lastError; }

void KeshCoreDriverClose(KeshCoreDriver* driver) { delete driver; }

// Pairs each kind with one class and one interface. The cast selects that interface before the
// pointer becomes a void*, because the caller can only turn it back into the same type.
HRESULT KeshCoreDriverGetHelper(KeshCoreDriver* driver, DWORD kind, void** helper) {
  if (!driver || !helper) return E_POINTER;
  *helper = nullptr;
  switch (kind) {
    case KESH_CORE_KIND_OEMDRIVERUI:
      *helper = static_cast<IPrintOemDriverUI*>(new OemDriverUi(driver->d, kind));
      return S_OK;
    case KESH_CORE_KIND_COREUI2:
      *helper = static_cast<IPrintCoreUI2*>(new CoreUi2(driver->d, kind));
      return S_OK;
    case KESH_CORE_KIND_HELPERUNI:
      *helper = static_cast<IPrintCoreHelperUni*>(new HelperUni(driver->d, kind));
      return S_OK;
    case KESH_CORE_KIND_HELPERPS:
      *helper = static_cast<IPrintCoreHelperPS*>(new HelperPS(driver->d, kind));
      return S_OK;
  }
  return E_INVALIDARG;
}

// The pointer leads into the Driver and is good while the handle or a helper keeps that alive.
POEMUIOBJ KeshCoreDriverUiObject(KeshCoreDriver* driver) { return driver ? &driver->d->ui : nullptr; }

std::vector<BYTE> KeshCoreDriverDefaultDevmode(KeshCoreDriver* driver, DWORD privateBytes) {
  if (!driver) return {};
  std::lock_guard<std::mutex> hold(driver->d->lock);
  return driver->d->Defaults(privateBytes);
}

DWORD KeshCoreDriverCorePartSize(KeshCoreDriver* driver) { return driver ? driver->d->model.corePartSize() : 0; }

namespace {

// The plug-in's part: its size (OEMDM_SIZE), then a zeroed part of that size
// after `block`'s core part, filled by OEMDM_DEFAULT.
HRESULT PluginDefaults(IPrintOemCommon* plugin, HANDLE printer, HMODULE module, DWORD core, std::vector<BYTE>& block) {
  OEMDMPARAM param{};
  param.cbSize = sizeof param;
  param.hPrinter = printer;
  param.hModule = module;
  HRESULT hr = plugin->DevMode(OEMDM_SIZE, &param);
  if (FAILED(hr)) return hr;
  DWORD size = param.cbBufSize;
  // dmDriverExtra is a WORD that has to hold both parts: with a core part of 20 bytes the plug-in
  // may use up to 65515.
  if (size > 0xFFFF - core) return E_INVALIDARG;
  // This may move the block, so the pointers into it are taken afterwards.
  block.resize(sizeof(DEVMODEW) + core + size, 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(block.data());
  dm->dmDriverExtra = WORD(core + size);
  param.pPublicDMOut = dm;
  param.pOEMDMOut = block.data() + sizeof(DEVMODEW) + core;
  param.cbBufSize = size;
  return plugin->DevMode(OEMDM_DEFAULT, &param);
}

}  // namespace

HRESULT KeshCoreDriverBuildDevmode(KeshCoreDriver* driver, IPrintOemCommon* plugin, HANDLE printer, HMODULE module,
                                   std::vector<BYTE>* devmode) {
  if (!driver || !plugin || !devmode) return E_INVALIDARG;
  std::vector<BYTE> block = KeshCoreDriverDefaultDevmode(driver, 0);
  HRESULT hr = PluginDefaults(plugin, printer, module, KeshCoreDriverCorePartSize(driver), block);
  // The caller's vector is replaced only on success and keeps its old content otherwise.
  if (SUCCEEDED(hr)) *devmode = std::move(block);
  return hr;
}

// Merges an application's DEVMODE into one with this driver's layout. It starts from full
// defaults, lays the input's public fields over them, takes over its selections if they belong to
// this model, and then has the plug-in merge its own part according to `mode`.
HRESULT KeshCoreDriverTakeDevmode(KeshCoreDriver* driver, IPrintOemCommon* plugin, HANDLE printer, HMODULE module,
                                  const DEVMODEW* input, DWORD inputSize, DWORD mode, std::vector<BYTE>* devmode) {
  if (!driver || !plugin || !devmode || !input || inputSize < sizeof(DEVMODEW) || input->dmSize < sizeof(DEVMODEW) ||
      DWORD(input->dmSize) + input->dmDriverExtra > inputSize)
    return E_INVALIDARG;
  std::vector<BYTE> block;
  HRESULT hr = KeshCoreDriverBuildDevmode(driver, plugin, printer, module, &block);
  if (FAILED(hr)) return hr;
  auto* dm = reinterpret_cast<DEVMODEW*>(block.data());
  DWORD core = KeshCoreDriverCorePartSize(driver);
  // The public fields the application set, and its selections when its core
  // part is this model's.
  const BYTE* in = reinterpret_cast<const BYTE*>(input);
  // The input's dmSize and dmDriverExtra describe the input's layout, so after the copy both are
  // set back to those of `block`.
  WORD extra = dm->dmDriverExtra;
  std::memcpy(dm, input, sizeof(DEVMODEW));
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmDriverExtra = extra;
  // Stays null unless the sizes match exactly. With a core part of 20 and a plug-in part of 100
  // bytes, an input with 120 extra bytes passes its plug-in part on, while one with 140 does not.
  const BYTE* inputPlugin = nullptr;
  DWORD pluginSize = extra - core;
  // The 8 bytes compared are the signature and the model hash. A core part has at least 16 bytes,
  // so the first test also ensures that these 8 lie inside the input. Without a match the model's
  // default selections stay.
  if (input->dmDriverExtra >= core && std::memcmp(in + input->dmSize, block.data() + sizeof(DEVMODEW), 8) == 0) {
    std::memcpy(block.data() + sizeof(DEVMODEW), in + input->dmSize, core);
    // The plug-in's input part only when the application's DEVMODE holds one
    // of the plug-in's size: the plug-in reads it whole.
    if (input->dmDriverExtra == core + pluginSize) inputPlugin = in + input->dmSize + core;
  }
  OEMDMPARAM param{};
  param.cbSize = sizeof param;
  param.hPrinter = printer;
  param.hModule = module;
  param.pPublicDMIn = const_cast<DEVMODEW*>(input);
  param.pPublicDMOut = dm;
  param.pOEMDMIn = const_cast<BYTE*>(inputPlugin);
  // KeshCoreDriverBuildDevmode has already filled this part with the plug-in's defaults.
  param.pOEMDMOut = block.data() + sizeof(DEVMODEW) + core;
  param.cbBufSize = pluginSize;
  hr = plugin->DevMode(mode, &param);
  if (SUCCEEDED(hr)) *devmode = std::move(block);
  return hr;
}

// Keeps the pointer and makes no copy: the memory has to stay valid until another DEVMODE or null
// is set. Helper calls that bring no DEVMODE then read and change it in place; null goes back to
// the driver's own defaults block.
void KeshCoreDriverSetCurrentDevmode(KeshCoreDriver* driver, DEVMODEW* devmode, DWORD size) {
  if (!driver) return;
  std::lock_guard<std::mutex> hold(driver->d->lock);
  driver->d->current = devmode;
  driver->d->currentSize = devmode ? size : 0;
}

DEVMODEW* KeshCoreDriverCurrentDevmode(KeshCoreDriver* driver, DWORD* size) {
  if (!driver) return nullptr;
  Driver& d = *driver->d;
  std::lock_guard<std::mutex> hold(d.lock);
  if (d.current) {
    if (size) *size = d.currentSize;
    return d.current;
  }
  if (size) *size = DWORD(d.own.size());
  return reinterpret_cast<DEVMODEW*>(d.own.data());
}

// Returns an empty string for an unknown feature or a DEVMODE that CorePart refuses. It opens no
// Call, so it is not logged and injected failures do not affect it.
std::string KeshCoreDriverSelection(KeshCoreDriver* driver, const DEVMODEW* devmode, DWORD size,
                                    const std::string& feature) {
  if (!driver) return {};
  Driver& d = *driver->d;
  std::lock_guard<std::mutex> hold(d.lock);
  BYTE* part = d.CorePart(devmode, size);
  int f = d.model.find(feature.c_str());
  if (!part || f < 0) return {};
  return d.model.features[f].options[Driver::Get(part, f)].keyword;
}

// A GetOption call of kind 2 with a 240-byte DEVMODE and the feature PaperSize reads "kind 2
// GetOption(devmode/240, flags 0: PaperSize) = 0x00000000". The DEVMODE and buffer parts appear
// only when a pointer or a size was given.
std::string KeshCoreCallText(const KeshCoreCall& call) {
  char head[64];
  std::snprintf(head, sizeof head, "kind %u ", unsigned(call.kind));
  std::string s = head + call.method + "(";
  if (call.devmodeGiven || call.devmodeSize)
    s += (call.devmodeGiven ? "devmode/" : "null/") + std::to_string(call.devmodeSize) + ", ";
  s += "flags " + std::to_string(call.flags);
  if (call.bufferGiven || call.bufferSize) s += ", buffer " + std::to_string(call.bufferSize);
  for (size_t i = 0; i < call.texts.size(); ++i) s += (i ? ", " : ": ") + call.texts[i];
  char tail[32];
  std::snprintf(tail, sizeof tail, ") = 0x%08X", unsigned(call.result));
  return s + tail;
}

std::vector<KeshCoreCall> KeshCoreDriverCalls(KeshCoreDriver* driver) {
  if (!driver) return {};
  std::lock_guard<std::mutex> hold(driver->d->lock);
  // Returns a copy made under the lock, so the caller can read it while helpers go on logging.
  return driver->d->calls;
}

void KeshCoreDriverClearCalls(KeshCoreDriver* driver) {
  if (!driver) return;
  std::lock_guard<std::mutex> hold(driver->d->lock);
  driver->d->calls.clear();
}

void KeshCoreDriverSetRecording(KeshCoreDriver* driver, bool on) {
  if (!driver) return;
  std::lock_guard<std::mutex> hold(driver->d->lock);
  driver->d->recording = on;
}

void KeshCoreDriverFailMethod(KeshCoreDriver* driver, const std::string& method, HRESULT result, int times,
                              DWORD kind) {
  if (!driver) return;
  std::lock_guard<std::mutex> hold(driver->d->lock);
  auto& list = driver->d->failures;
  // Drops an earlier setting for the same method and kind, so there is at most one for each such
  // pair and the count starts afresh.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Failure& f) { return f.method == method && f.kind == kind; }),
             list.end());
  // Kind-specific settings come first, so they win over an any-kind one.
  Failure f{method, kind, result, times};
  if (kind)
    list.insert(list.begin(), f);
  else
    list.push_back(f);
}

void KeshCoreDriverClearFailures(KeshCoreDriver* driver) {
  if (!driver) return;
  std::lock_guard<std::mutex> hold(driver->d->lock);
  driver->d->failures.clear();
}

void KeshCoreDriverWhyConstrainedWithoutPairs(KeshCoreDriver* driver, const std::string& feature,
                                              const std::string& option) {
  if (!driver) return;
  std::lock_guard<std::mutex> hold(driver->d->lock);
  // Makes both WhyConstrained methods answer S_OK with an empty list even where the option is
  // constrained. An empty option covers the whole feature. The entry stays as long as the Driver;
  // KeshCoreDriverClearFailures does not remove it.
  driver->d->withoutPairs.push_back({feature, option});
}
