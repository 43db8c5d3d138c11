// keshpanel's languages as the loaded library answers them: the control texts
// of every language through LoadStringW, the Japanese dialog templates beside
// the English ones (one layout, a Japanese UI font) and the loader's choice of
// template by UI language.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dlgtemplate.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr LANGID kLanguages[] = {1030, 1031, 1033, 1036, 1040, 1041, 1043, 1044, 1053, 3082};

struct Panel {
  HMODULE module = LoadLibraryExW(KeshWideFromUtf8(KESHPANEL_PATH_W).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ~Panel() {
    if (module) FreeLibrary(module);
    KeshSetUILanguage(0);
  }
};

std::string Load(HMODULE module, UINT id) {
  WCHAR buffer[256];
  int n = LoadStringW(module, id, buffer, 256);
  return n > 0 ? KeshUtf8FromWide(std::u16string_view(buffer, size_t(n))) : "<none>";
}

bool Template(HMODULE module, WORD id, LANGID language, KeshDialogTemplate* t) {
  HRSRC res = FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(id), language);
  return res && t->Parse(LockResource(LoadResource(module, res)), SizeofResource(module, res));
}

const KeshResourceDirectory* Directory(HMODULE module) {
  return reinterpret_cast<const KeshResourceDirectory*>(GetProcAddress(module, KESH_RESOURCE_SYMBOL));
}

}  // namespace

// Texts the Parts and the printer-driver vocabulary fix, per UI language.
TEST(PanelLanguages, ControlTextsInTheUiLanguage) {
  Panel panel;
  ASSERT_NE(panel.module, nullptr);
  struct Case {
    LANGID language;
    UINT id;
    const char* text;
  } cases[] = {
      {1033, 9, "Help(&H)"},
      {1033, 1952, "Supply Information(&V)..."},
      {1033, 101, "Paper/Quality"},
      {1041, 9, "ヘルプ(&H)"},
      {1041, 1, "OK(&O)"},
      {1041, 101, "用紙/品質"},
      {1041, 1202, "用紙サイズ(&P):"},
      {1031, 9, "&Hilfe"},
      {1031, 101, "Papier/Qualität"},
      {1031, 103, "Endverarbeitung"},
      {1031, 2456, "Farbe"},
      {1036, 9, "&Aide"},
      {1036, 105, "Couleur"},
      {1036, 1402, "&Impression recto verso :"},
      {1030, 2, "&Annuller"},
      {1040, 2, "&Annulla"},
      {1043, 2, "&Annuleren"},
      {1044, 2, "&Avbryt"},
      {1053, 2, "&Avbryt"},
      {3082, 1, "A&ceptar"},
      // No tables of its own: English.
      {1049, 9, "Help(&H)"},
  };
  for (const Case& c : cases) {
    KeshSetUILanguage(c.language);
    EXPECT_EQ(Load(panel.module, c.id), c.text) << c.id << " in " << c.language;
  }
}

// Every language's table holds English's ids, and each of them is its own text.
TEST(PanelLanguages, TenTablesOfTheSameIds) {
  Panel panel;
  ASSERT_NE(panel.module, nullptr);
  const KeshResourceDirectory* dir = Directory(panel.module);
  ASSERT_NE(dir, nullptr);
  std::map<LANGID, std::map<WORD, std::u16string>> tables;
  for (DWORD i = 0; i < dir->count; ++i) {
    const KeshResourceEntry& e = dir->entries[i];
    if (!e.typeName && e.typeId == 6)
      tables[e.language][e.nameId] = std::u16string(reinterpret_cast<const char16_t*>(e.data), e.size / 2);
  }
  ASSERT_EQ(tables.size(), 10u);
  for (LANGID language : kLanguages) {
    ASSERT_EQ(tables[language].size(), tables[1033].size()) << language;
    size_t same = 0;
    for (const auto& [id, text] : tables[1033]) {
      ASSERT_TRUE(tables[language].count(id)) << id << " in " << language;
      if (tables[language][id] == text) ++same;
    }
    // Numbers, units and names stay; most texts do not.
    if (language != 1033) {
      EXPECT_LT(same, tables[1033].size() / 5) << language;
    }
  }
}

// The 1041 templates: one for every English template, the same controls at
// the same places, the Japanese UI font, Japanese captions and texts.
TEST(PanelLanguages, JapaneseTemplatesKeepTheEnglishLayout) {
  Panel panel;
  ASSERT_NE(panel.module, nullptr);
  const KeshResourceDirectory* dir = Directory(panel.module);
  ASSERT_NE(dir, nullptr);
  std::map<LANGID, std::set<WORD>> dialogs;
  for (DWORD i = 0; i < dir->count; ++i) {
    const KeshResourceEntry& e = dir->entries[i];
    if (!e.typeName && e.typeId == 5 && !e.name) dialogs[e.language].insert(e.nameId);
  }
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1041], dialogs[1033]);
  for (WORD id : {101, 102, 103, 105, 111, 112, 113, 114, 2000, 2200, 3002, 3300, 3301, 3302, 3303, 3520, 4000})
    EXPECT_TRUE(dialogs[1033].count(id)) << id;
  for (WORD id : dialogs[1033]) {
    KeshDialogTemplate en, ja;
    ASSERT_TRUE(Template(panel.module, id, 1033, &en)) << id;
    ASSERT_TRUE(Template(panel.module, id, 1041, &ja)) << id;
    EXPECT_EQ(en.face, u"Tahoma") << id;
    EXPECT_EQ(ja.face, u"MS UI Gothic") << id;
    EXPECT_EQ(ja.pointSize, 9) << id;
    EXPECT_EQ(ja.style, en.style) << id;
    EXPECT_EQ(std::vector<int>({ja.x, ja.y, ja.cx, ja.cy}), std::vector<int>({en.x, en.y, en.cx, en.cy})) << id;
    ASSERT_EQ(ja.items.size(), en.items.size()) << id;
    for (size_t k = 0; k < en.items.size(); ++k) {
      const KeshDialogItem &a = en.items[k], &b = ja.items[k];
      EXPECT_EQ(b.id, a.id) << id;
      EXPECT_EQ(std::vector<int>({b.x, b.y, b.cx, b.cy}), std::vector<int>({a.x, a.y, a.cx, a.cy}))
          << id << "/" << a.id;
      EXPECT_EQ(b.style, a.style) << id << "/" << a.id;
      EXPECT_EQ(b.className, a.className) << id << "/" << a.id;
    }
  }
  KeshDialogTemplate paper, supplies;
  ASSERT_TRUE(Template(panel.module, 101, 1041, &paper));
  for (const KeshDialogItem& item : paper.items) {
    if (item.id == 1202) {
      EXPECT_EQ(KeshUtf8FromWide(item.text), "用紙サイズ(&P):");
    }
  }
  ASSERT_TRUE(Template(panel.module, 3520, 1041, &supplies));
  EXPECT_EQ(KeshUtf8FromWide(supplies.caption), "消耗品情報");
}

// The loader takes the Japanese template for UI language 1041 and the English
// one for every other language.
TEST(PanelLanguages, LoaderPicksTheTemplateByUiLanguage) {
  Panel panel;
  ASSERT_NE(panel.module, nullptr);
  for (LANGID language : kLanguages) {
    KeshSetUILanguage(language);
    HRSRC res = FindResourceW(panel.module, MAKEINTRESOURCEW(101), RT_DIALOG);
    ASSERT_NE(res, nullptr) << language;
    KeshDialogTemplate t;
    ASSERT_TRUE(t.Parse(LockResource(LoadResource(panel.module, res)), SizeofResource(panel.module, res)));
    EXPECT_EQ(t.face, language == 1041 ? u"MS UI Gothic" : u"Tahoma") << language;
  }
}
