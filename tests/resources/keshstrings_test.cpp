// keshstrings as its readers see it: LoadStringW per UI language, the version
// resource through VerQueryValueA, the string tables through the library's
// resource directory, and its exports through nm.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/text.h"
#include "platform/winver.h"
#include "tests/needs.h"

namespace {

constexpr LANGID kLanguages[] = {1030, 1031, 1033, 1036, 1040, 1041, 1043, 1044, 1053, 3082};

struct Library {
  HMODULE module = LoadLibraryW(KeshWideFromUtf8(KESH_STRINGS_DLL).c_str());
  ~Library() {
    if (module) FreeLibrary(module);
    KeshSetUILanguage(0);
  }
};

// LoadStringW into the settings layer's 80-character buffer.
std::string Load(HMODULE module, UINT id) {
  WCHAR buffer[80];
  int n = LoadStringW(module, id, buffer, 80);
  return n > 0 ? KeshUtf8FromWide(std::u16string_view(buffer, size_t(n))) : "<none>";
}

std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace

TEST(KeshStrings, InstalledNamePassesTheNameTest) {
  std::string path = KESH_STRINGS_DLL;
  std::string base = path.substr(path.find_last_of('/') + 1);
  EXPECT_EQ(base, "keshstr.dll");
}

// Known texts, and the ids the option table names but the library lacks.
TEST(KeshStrings, EnglishTexts) {
  Library lib;
  ASSERT_NE(lib.module, nullptr);
  KeshSetUILanguage(1033);
  struct Case {
    UINT id;
    const char* text;
  } cases[] = {
      {100, "300dpi"},
      {201, "Tray 1"},
      {218, "Wide Large Capacity Tray"},
      {251, "Recycled"},
      {383, "(none)"},
      {617, "Yoh Chou #3 Envelope (Yoh #0 Env.)"},
      {1060, "Pa&ges per Sheet:"},
      {1082, "Back to Front"},
      {1132, "Thick 3 (129 - 200 g/m2)"},
      {1202, "Wide Large Capacity Tray"},
      {1411, "Folding Unit"},
      {1203, "<none>"},
      {1221, "<none>"},
      {1228, "<none>"},
      {1300, "<none>"},
      {0, "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(lib.module, c.id), c.text) << c.id;
}

// Every language has a table of its own: English and Japanese hold the 380
// ids, the eight others all but 617 (a Japanese envelope name); the UI
// language picks the table.
TEST(KeshStrings, TenTablesWithTheSameIds) {
  Library lib;
  ASSERT_NE(lib.module, nullptr);
  auto* dir = reinterpret_cast<const KeshResourceDirectory*>(GetProcAddress(lib.module, KESH_RESOURCE_SYMBOL));
  ASSERT_NE(dir, nullptr);
  std::map<LANGID, std::set<WORD>> tables;
  std::map<std::pair<WORD, WORD>, int> other;
  for (DWORD i = 0; i < dir->count; ++i) {
    const KeshResourceEntry& e = dir->entries[i];
    if (e.typeName || e.name) {
      ADD_FAILURE() << "named resource";
    } else if (e.typeId == 6) {
      EXPECT_TRUE(tables[e.language].insert(e.nameId).second) << e.nameId << " twice in " << e.language;
      EXPECT_GT(e.size, 0u);
    } else {
      ++other[{e.typeId, e.nameId}];
    }
  }
  // No other resources than the one version resource.
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other.begin()->first, (std::pair<WORD, WORD>(16, 1)));
  ASSERT_EQ(tables.size(), 10u);
  std::set<WORD> allButOne = tables[1033];
  allButOne.erase(617);
  for (LANGID language : kLanguages) {
    ASSERT_TRUE(tables.count(language)) << language;
    const bool full = language == 1033 || language == 1041;
    EXPECT_EQ(tables[language].size(), full ? 380u : 379u) << language;
    EXPECT_EQ(tables[language], full ? tables[1033] : allButOne) << language;
  }
  EXPECT_EQ(*tables[1033].begin(), 100);
  EXPECT_EQ(*tables[1033].rbegin(), 1411);
  // Every id answers in every UI language (617 in English where the table lacks it).
  for (LANGID language : kLanguages) {
    KeshSetUILanguage(language);
    for (WORD id : tables[1033]) EXPECT_NE(Load(lib.module, id), "<none>") << id << " in " << language;
  }
}

// The tray names that the printer-description reader compares, per UI
// language; an id the library lacks gives no string in any language.
TEST(KeshStrings, EachLanguageAnswersFromItsOwnTable) {
  Library lib;
  ASSERT_NE(lib.module, nullptr);
  struct Case {
    LANGID language;
    UINT id;
    const char* text;
  } cases[] = {
      {1041, 201, "トレイ1"},
      {1041, 212, "手差しトレイ"},
      {1041, 617, "洋長形3号 (洋形0号)"},
      {1041, 1060, "1枚あたりのページ数(&G):"},
      {1031, 201, "Fach 1"},
      {1031, 214, "Einzelblatt-Stapeleinzug"},
      {1031, 419, "Heftung"},
      {1031, 617, "Yoh Chou #3 Envelope (Yoh #0 Env.)"},
      {1036, 201, "Bac 1"},
      {1036, 419, "Agrafage"},
      {1030, 201, "Magasin 1"},
      {1040, 201, "Cassetto 1"},
      {1043, 201, "Lade 1"},
      {1044, 201, "Skuff 1"},
      {1053, 201, "Fack 1"},
      {3082, 201, "Bandeja 1"},
      {1033, 201, "Tray 1"},
      // A language without tables answers in English.
      {1049, 201, "Tray 1"},
  };
  for (const Case& c : cases) {
    KeshSetUILanguage(c.language);
    EXPECT_EQ(Load(lib.module, c.id), c.text) << c.id << " in " << c.language;
  }
  for (LANGID language : kLanguages) {
    KeshSetUILanguage(language);
    for (UINT id : {0u, 99u, 1203u, 1221u, 1225u, 1228u, 1300u, 1412u})
      EXPECT_EQ(Load(lib.module, id), "<none>") << id << " in " << language;
  }
}

TEST(KeshStrings, VersionResource) {
  DWORD size = GetFileVersionInfoSizeA(KESH_STRINGS_DLL, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(KESH_STRINGS_DLL, 0, size, block.data()));
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_GE(length, 4u);
  WORD pair[2];
  std::memcpy(pair, value, 4);
  char path[64];
  std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\FileVersion", pair[0], pair[1]);
  ASSERT_TRUE(VerQueryValueA(block.data(), path, &value, &length));
  EXPECT_STREQ(static_cast<const char*>(value), "1.02.03.0001");
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductVersion", &value, &length));
  EXPECT_STREQ(static_cast<const char*>(value), "1.02.03.0001");
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00030001u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00010002u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0x00030001u);
}

// binutils' nm lists the library's defined dynamic symbols: the resource
// directory only (besides what the sanitizer adds in Debug builds).
TEST(KeshStrings, ExportsOnlyTheResourceDirectory) {
  KESH_NEED_TOOL(kesh_test::OnPath("nm"), "nm (binutils)");
  std::string out = RunCommand(std::string("nm -D --defined-only '") + KESH_STRINGS_DLL + "' 2>&1");
  ASSERT_FALSE(out.empty());
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    size_t space = line.find_last_of(' ');
    if (space == std::string::npos) continue;
    std::string name = line.substr(space + 1);
    if (name.rfind("__odr_asan", 0) == 0 || name.rfind("__asan", 0) == 0) continue;  // sanitizer bookkeeping
    names.push_back(name);
  }
  EXPECT_EQ(names, std::vector<std::string>{KESH_RESOURCE_SYMBOL}) << out;
}
