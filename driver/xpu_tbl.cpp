// The tray and paper tables of the printer-description reader, and the codes of
// the page-description-language names.
#include <cstring>

#include "driver/xpu.h"

namespace {

// Option keyword, tray id, and the string ids of the tray's name in KMWSRES.DLL,
// DIAFRES.DLL and keshstrings.
constexpr XpuTrayEntry kTrays[XPU_TRAY_ROWS] = {
    {"1Tray", 10, 201, 268, 201},       {"2Tray", 11, 202, 269, 202},      {"3Tray", 12, 203, 270, 203},
    {"4Tray", 13, 204, 271, 204},       {"5Tray", 14, 205, 402, 205},      {"6Tray", 15, 206, 403, 206},
    {"7Tray", 16, 207, 511, 207},       {"1-Sheet Bypass", 16, 214, 553, 214}, {"8Tray", 17, 208, 0, 208},
    {"9Tray", 18, 209, 0, 209},         {"MultiTray", 20, 213, 272, 213},  {"BypassTray", 20, 212, 272, 212},
    {"LCT", 21, 211, 379, 211},         {"HCIN", 21, 211, 379, 211},
};

// Paper id, UNIRES.DLL and KMWSRES.DLL string ids (0 none), Japanese and English
// names, option keyword.
constexpr XpuPaperEntry kPapers[XPU_PAPER_ROWS] = {
    {12, 0, 600, u"A0", u"A0", "A0"},
    {13, 0, 601, u"A1", u"A1", "A1"},
    {14, 10065, 0, u"A2", u"A2", "A2"},
    {15, 10007, 0, u"A3", u"A3", "A3"},
    {16, 10008, 0, u"A4", u"A4", "A4"},
    {17, 10010, 0, u"A5", u"A5", "A5"},
    {18, 10069, 0, u"A6", u"A6", "A6"},
    {19, 0, 0, u"B0 (JIS)", u"B0 (JIS)", "B0"},
    {20, 0, 602, u"B1 (JIS)", u"B1 (JIS)", "B1"},
    {21, 0, 603, u"B2 (JIS)", u"B2 (JIS)", "B2"},
    {22, 0, 604, u"B3 (JIS)", u"B3 (JIS)", "B3"},
    {23, 10011, 0, u"B4 (JIS)", u"B4 (JIS)", "B4"},
    {24, 10012, 0, u"B5 (JIS)", u"B5 (JIS)", "B5"},
    {25, 10087, 0, u"B6 (JIS)", u"B6 (JIS)", "B6"},
    {26, 10016, 0, u"11x17 ｲﾝﾁ", u"11x17", "11x17"},
    {27, 10016, 0, u"11x17 ｲﾝﾁ", u"11x17", "11x17"},
    {28, 10004, 0, u"Legal", u"Legal", "Legal"},
    {29, 10000, 0, u"Letter", u"Letter", "Letter"},
    {30, 0, 0, u"5.5x8.5", u"5.5x8.5", "HalfLetter"},
    {31, 10005, 0, u"Statement", u"Statement", "Statement"},
    {32, 10006, 0, u"Executive", u"Executive", "Executive"},
    {33, 0, 0, u"8x13", u"8x13", "F"},
    {34, 10013, 0, u"8.5x13", u"8.5x13", "Folio"},
    {35, 0, 0, u"8.5x13", u"8.5x13", "Folio"},
    {36, 10019, 0, u"Envelope #10", u"Envelope #10", "Env10"},
    {37, 0, 0, u"4.125x9.5", u"4.125x9.5", "Env10"},
    {38, 10036, 0, u"Envelope Monarch", u"Envelope Monarch", "EnvMonarch"},
    {39, 10030, 0, u"Envelope C6", u"Envelope C6", "EnvC6"},
    {40, 10027, 0, u"Envelope C5", u"Envelope C5", "EnvC5"},
    {41, 10026, 0, u"Envelope DL", u"Envelope DL", "DLEnv"},
    {42, 0, 0, u"8K", u"8K", "8K"},
    {42, 0, 0, u"8K", u"8K", "8Kai"},
    {42, 0, 0, u"8K", u"8K", "8kai"},
    {43, 0, 0, u"16K", u"16K", "16K"},
    {43, 0, 0, u"16K", u"16K", "16Kai"},
    {43, 0, 0, u"16K", u"16K", "16kai"},
    {44, 0, 0, u"12x18", u"12x18", "12x18"},
    {45, 10040, 0, u"8.5x13", u"8.5x13", "FanFoldGermanLegal"},
    {46, 10042, 0, u"はがき", u"Japanese Postcard", "JAPANESE_POSTCARD"},
    {47, 10068, 0, u"往復はがき", u"Japanese Double Postcard", "DBL_JAPANESE_POSTCARD"},
    {30015, 10075, 0, u"A3 横", u"A3 R", "A3 R"},
    {30016, 10076, 0, u"A4 横", u"A4 R", "A4 R"},
    {30017, 10077, 0, u"A5 横", u"A5 R", "A5 R"},
    {30018, 10082, 0, u"A6 横", u"A6 R", "A6 R"},
    {30023, 10078, 0, u"B4 (JIS) 横", u"B4 (JIS) R", "B4 (JIS) R"},
    {30024, 10079, 0, u"B5 (JIS) 横", u"B5 (JIS) R", "B5 (JIS) R"},
    {30025, 10088, 0, u"B6 (JIS) 横", u"B6 (JIS) R", "B6 (JIS) R"},
    {30029, 10074, 0, u"Letter 横", u"Letter R", "Letter R"},
    {30046, 10080, 0, u"Japanese Postcard R", u"Japanese Postcard R", "JAPANESE_POSTCARD R"},
    {30047, 10081, 0, u"Japanese Double Postcard R", u"Japanese Double Postcard R", "DBL_JAPANESE_POSTCARD R"},
    {55, 0, 500, u"A0->A3", u"A0->A3", "A0->A3"},
    {56, 0, 501, u"A0->A4", u"A0->A4", "A0->A4"},
    {57, 0, 502, u"A0->B4", u"A0->B4", "A0->B4"},
    {58, 0, 503, u"A0->B5", u"A0->B5", "A0->B5"},
    {59, 0, 504, u"A1->A3", u"A1->A3", "A1->A3"},
    {60, 0, 505, u"A1->A4", u"A1->A4", "A1->A4"},
    {61, 0, 506, u"A1->B4", u"A1->B4", "A1->B4"},
    {62, 0, 507, u"A1->B5", u"A1->B5", "A1->B5"},
    {63, 0, 508, u"A2->A3", u"A2->A3", "A2->A3"},
    {64, 0, 509, u"A2->A4", u"A2->A4", "A2->A4"},
    {65, 0, 510, u"A2->B4", u"A2->B4", "A2->B4"},
    {66, 0, 511, u"A2->B5", u"A2->B5", "A2->B5"},
    {67, 0, 512, u"A3->A4", u"A3->A4", "A3->A4"},
    {68, 0, 513, u"A3->B4", u"A3->B4", "A3->B4"},
    {69, 0, 514, u"A3->B5", u"A3->B5", "A3->B5"},
    {70, 0, 515, u"A4->B5", u"A4->B5", "A4->B5"},
    {71, 0, 516, u"B1->A3", u"B1->A3", "B1->A3"},
    {72, 0, 517, u"B1->A4", u"B1->A4", "B1->A4"},
    {73, 0, 518, u"B1->B4", u"B1->B4", "B1->B4"},
    {74, 0, 519, u"B1->B5", u"B1->B5", "B1->B5"},
    {75, 0, 520, u"B2->A3", u"B2->A3", "B2->A3"},
    {76, 0, 521, u"B2->A4", u"B2->A4", "B2->A4"},
    {77, 0, 522, u"B2->B4", u"B2->B4", "B2->B4"},
    {78, 0, 523, u"B2->B5", u"B2->B5", "B2->B5"},
    {79, 0, 524, u"B3->A3", u"B3->A3", "B3->A3"},
    {80, 0, 525, u"B3->A4", u"B3->A4", "B3->A4"},
    {81, 0, 526, u"B3->B4", u"B3->B4", "B3->B4"},
    {82, 0, 527, u"B3->B5", u"B3->B5", "B3->B5"},
    {83, 0, 528, u"B4->A4", u"B4->A4", "B4->A4"},
    {84, 0, 529, u"B4->B5", u"B4->B5", "B4->B5"},
};

}  // namespace

// Rows are searched from the top and the first match wins, so their order is part of the result.
// XPU_TRAY_ROWS is the only length a caller has, since no end row marks the last entry; keep it
// equal to the number of rows. Several rows may share an id: "LCT" and "HCIN" both give 21, with
// the same string ids. A string id of 0 means the tray has no name in that library, and the name
// lookup skips it.
const XpuTrayEntry* xpuTrayTable() { return kTrays; }

// Callers walk exactly XPU_PAPER_ROWS rows, so a new row needs the constant raised with it. Where
// rows share a string id or a name, the earlier one decides: UNIRES string 10016 stands in rows 26
// and 27, so a name lookup through it gives 26, and the fallback name "8.5x13" gives 34 although
// rows 35 and 45 carry it too. Moving rows therefore changes the ids that callers get.
const XpuPaperEntry* xpuPaperTable() { return kPapers; }

// Gives 0 for a null or unknown keyword; no row uses 0 as its id, so callers can take it as "not
// found".
WORD xpuTrayIdOfKeyword(const char* keyword) {
  if (!keyword) return 0;
  // The comparison is exact, including case and spaces: "1-Sheet Bypass" gives 16, while "1-sheet
  // bypass" gives 0. "7Tray" also gives 16, so an id does not lead back to a single keyword.
  for (const XpuTrayEntry& row : kTrays)
    if (std::strcmp(row.keyword, keyword) == 0) return row.id;
  return 0;
}

// Same search and same 0 result as for trays. The largest id in the table, 30047, fits the 16 bits
// of the return type; an id above 65535 would not.
WORD xpuPaperIdOfKeyword(const char* keyword) {
  if (!keyword) return 0;
  // The first row with the keyword wins. "Folio" stands in rows 34 and 35 and gives 34, and
  // "Env10" gives 36, never 37. The reverse also occurs: "8K", "8Kai" and "8kai" are separate
  // rows, so that each spelling leads to 42 under a case-sensitive comparison.
  for (const XpuPaperEntry& row : kPapers)
    if (std::strcmp(row.keyword, keyword) == 0) return row.id;
  return 0;
}

// The codes 30, 31 and 40 are the values that xpuGetTrayIdByName compares the driver's PDL setting
// with to choose a string library; 11 and 20 fall to its default, KMWSRES.DLL. Change a code here
// only together with the constants there.
DWORD xpuLanguageCode(const char* name) {
  static constexpr struct {
    const char* name;
    DWORD code;
  } kCodes[] = {{"KMWS", 11}, {"PS3", 20}, {"PCL5", 30}, {"PCLXL", 31}, {"XPSKMWS", 40}};
  if (!name) return 0;
  // Whole names are compared, so "PCLXL" gives 31 and is not taken for a form of "PCL5", and "PCL"
  // alone gives 0.
  for (const auto& c : kCodes)
    if (std::strcmp(c.name, name) == 0) return c.code;
  return 0;
}
