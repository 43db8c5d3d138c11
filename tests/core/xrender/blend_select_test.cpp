// Choosing the blend routine and the compositing row from a blend code, and
// the routines' names.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "core/xrender/dlxblend.h"
#include "core/xrender/dlxrender.h"

namespace {

// Checks how a blend code, combined with a record's knockout, backdrop and subtractive fields,
// selects a routine and a compositing row. The selection tests build a bare record, pass it to a
// member's SetBlendMode and compare the resulting blendFn and compositeRow with that member's own
// tables; nothing is drawn. Routines are compared by the name DLXBlendName gives them, which is
// conclusive only because the last test requires those names to be distinct.
struct MemberCase {
  const char* name;
  const DLXBlendTable& (*blends)();
  const DLXCompositeTable& (*table)();
  DLStatus (*setBlendMode)(DLDevice*, uint8_t);
};

const MemberCase kMembers[] = {
    {"3c8", DLXRender3c8BlendTable, DLXRender3c8CompositeTable, DLXRender3c8SetBlendMode},
    {"4c8", DLXRender4c8BlendTable, DLXRender4c8CompositeTable, DLXRender4c8SetBlendMode},
    {"1c8", DLXRender1c8BlendTable, DLXRender1c8CompositeTable, DLXRender1c8SetBlendMode},
};

// A record with only the fields selection reads.
std::unique_ptr<DLXRender> Record(bool knockout, bool backdrop, bool subtractive) {
  auto r = std::make_unique<DLXRender>();
  // Static because the record keeps this address after Record returns.
  static DLRaster parent{};
  r->knockout = knockout;
  r->backdrop = backdrop ? &parent : nullptr;
  r->subtractive = subtractive;
  return r;
}

// The pointer difference counts entries, not bytes, and is defined only when t is the table of the
// member whose SetBlendMode filled the record.
int RowStart(const DLXRender* r, const DLXCompositeTable& t) { return (int)(r->compositeRow - t.entries); }

TEST(BlendSelect, CodesWithoutARoutineStayNormalAndACodeMovesToTheBlendingHalf) {
  for (const MemberCase& m : kMembers) {
    for (int row = 0; row < 4; ++row) {
      // Rows 0 and 1 have a backdrop, rows 2 and 3 have none, and the odd row of each pair is
      // knockout. Row 2 is therefore neither, and row 3 is knockout alone.
      const bool knockout = row == 1 || row == 3, backdrop = row <= 1;
      auto r = Record(knockout, backdrop, false);
      for (int code : {0, 1, 2, 18, 255}) {
        r->blendFn = DLXRender3c8BlendScreen;  // whatever was there goes
        EXPECT_EQ(m.setBlendMode(&r->device, (uint8_t)code), DL_OK);
        EXPECT_EQ(r->blendFn, nullptr) << m.name << " code " << code;
        EXPECT_EQ(RowStart(r.get(), m.table()), row * DLX_COMPOSITE_ROW_ENTRIES) << m.name << " code " << code;
      }
      EXPECT_EQ(m.setBlendMode(&r->device, 3), DL_OK);
      EXPECT_EQ(r->blendFn, m.blends().routines[0][3]);
      EXPECT_NE(r->blendFn, nullptr);
      EXPECT_EQ(RowStart(r.get(), m.table()), row * DLX_COMPOSITE_ROW_ENTRIES + DLX_COMPOSITE_BLEND) << m.name;
      // Going back to Normal must return to the first half of the same row, so the start may not
      // build up from one call to the next.
      EXPECT_EQ(m.setBlendMode(&r->device, 0), DL_OK);
      EXPECT_EQ(RowStart(r.get(), m.table()), row * DLX_COMPOSITE_ROW_ENTRIES) << m.name;
    }
  }
}

// In a knockout renderer without backdrop the blending half of row 3 holds
// the same routines as its first half: Multiply changes nothing drawn.
TEST(BlendSelect, KnockoutWithoutBackdropBlendsLikeNormal) {
  for (const MemberCase& m : kMembers) {
    auto r = Record(true, false, false);
    m.setBlendMode(&r->device, (uint8_t)DLXBlendMode::Multiply);
    EXPECT_EQ(RowStart(r.get(), m.table()), 3 * DLX_COMPOSITE_ROW_ENTRIES + DLX_COMPOSITE_BLEND);
    // compositeRow already points at the blending half, so entry e there is compared with entry e
    // counted from the start of row 3.
    for (int e = 0; e < DLX_COMPOSITE_BLEND; ++e)
      EXPECT_EQ(r->compositeRow[e], m.table().entries[3 * DLX_COMPOSITE_ROW_ENTRIES + e]) << m.name << " " << e;
  }
}

// The routine each code and polarity selects, by name; "-" for none.
struct Expected {
  int code;
  const char* additive;
  const char* subtractive;
};
// Multiply and Screen trade places because each is the other on complemented values: for 0.2 and
// 0.5, 1 - 0.8 * 0.5 = 0.6, which is also Screen's 0.2 + 0.5 - 0.1.
const Expected kModel[] = {
    {3, "Multiply", "Screen"},
    {4, "Screen", "Multiply"},
    {5, "Difference", "DifferenceSub"},
    {6, "Darken", "DarkenSub"},
    {7, "Lighten", "LightenSub"},
    {8, "ColorDodge", "ColorDodgeSub"},
    {9, "ColorBurn", "ColorDodge"},
    {10, "Exclusion", "ExclusionSub"},
    {11, "HardLight", "HardLight"},
    {12, "Overlay", "Overlay"},
    {13, "SoftLight", "SoftLight"},
    {14, "Luminosity", "LuminositySub"},
    {15, "Hue", "HueSub"},
    {16, "Saturation", "SaturationSub"},
    {17, "Color", "ColorSub"},
};
// Replaces the last four rows of kModel for 1c8. It is indexed by code - 14, so code 16 reads
// entry 2 and the rows must stay in code order.
const Expected kOne[] = {
    {14, "KeepSource", "KeepSource"},
    {15, "KeepBackdrop", "KeepBackdrop"},
    {16, "KeepBackdrop", "KeepBackdrop"},
    {17, "KeepBackdrop", "KeepBackdrop"},
};

// Has the routine signature but stands in no table, so looking up its name must give null.
void NotABlendRoutine(DLXRender*, const void*, const void*, void*) {}

// The dash avoids building a std::string from a null pointer, which is undefined, and makes a
// missing routine fail as a readable mismatch.
std::string NameOf(DLXBlendFn f) {
  const char* n = DLXBlendName(f);
  return n ? n : "-";
}

TEST(BlendSelect, PolarityPicksTheSubtractiveRoutineOrTheComplementaryPair) {
  struct Set {
    const char* member;
    const DLXBlendTable& (*blends)();
    DLStatus (*setBlendMode)(DLDevice*, uint8_t);
  };
  const Set sets[] = {{"3c8", DLXRender3c8BlendTable, DLXRender3c8SetBlendMode},
                      {"4c8", DLXRender4c8BlendTable, DLXRender4c8SetBlendMode},
                      {"1c8", DLXRender1c8BlendTable, DLXRender1c8SetBlendMode},
                      {"3c16", DLXRender3c16BlendTable, nullptr}};
  for (const Set& set : sets) {
    const std::string prefix = std::string("DLXRender") + set.member + "Blend";
    for (const Expected& e : kModel) {
      std::string add = e.additive, sub = e.subtractive;
      if (std::string(set.member) == "1c8" && e.code >= 14) {
        add = kOne[e.code - 14].additive;
        sub = kOne[e.code - 14].subtractive;
      }
      EXPECT_EQ(NameOf(DLXBlendRoutine(set.blends(), e.code, 0)), prefix + add) << set.member << " " << e.code;
      EXPECT_EQ(NameOf(DLXBlendRoutine(set.blends(), e.code, 1)), prefix + sub) << set.member << " " << e.code;
      // 3c16 has no setter here, so only its direct lookups are checked; the loop over unassigned
      // codes below still runs for it.
      if (!set.setBlendMode) continue;
      for (int polarity = 0; polarity < 2; ++polarity) {
        auto r = Record(false, true, polarity == 1);
        set.setBlendMode(&r->device, (uint8_t)e.code);
        EXPECT_EQ(NameOf(r->blendFn), prefix + (polarity ? sub : add)) << set.member << " " << e.code;
      }
    }
    for (uint32_t code : {0u, 1u, 2u, 18u, 255u, 256u, 0xFFFFFFFFu})
      for (int polarity = 0; polarity < 2; ++polarity)
        EXPECT_EQ(DLXBlendRoutine(set.blends(), code, polarity), nullptr) << set.member << " " << code;
  }
}

TEST(BlendSelect, EveryRoutineHasItsOwnName) {
  std::set<std::string> names;
  std::set<DLXBlendFn> routines;
  for (const DLXBlendTable& (*t)() :
       {DLXRender3c8BlendTable, DLXRender4c8BlendTable, DLXRender1c8BlendTable, DLXRender3c16BlendTable})
    for (int p = 0; p < 2; ++p)
      for (uint32_t c = 0; c < DLX_BLEND_CODES; ++c)
        if (DLXBlendFn f = t().routines[p][c]) {
          // The sets count a routine once however many slots hold it. By kModel, 15 additive names
          // plus 9 ending in Sub make 24; 1c8 has 11 plus 5, and the two Keep routines, making 18.
          routines.insert(f);
          ASSERT_NE(DLXBlendName(f), nullptr);
          names.insert(DLXBlendName(f));
        }
  // Every routine is reached from its member's table: 24 + 24 + 18 + 24.
  EXPECT_EQ(routines.size(), 90u);
  // Fewer names than routines would mean that two routines share one.
  EXPECT_EQ(names.size(), 90u);
  EXPECT_EQ(DLXBlendName(nullptr), nullptr);
  EXPECT_EQ(DLXBlendName(NotABlendRoutine), nullptr);
  EXPECT_STREQ(DLXBlendName(DLXRender3c16BlendSaturationSub), "DLXRender3c16BlendSaturationSub");
  EXPECT_STREQ(DLXBlendName(DLXRender1c8BlendKeepBackdrop), "DLXRender1c8BlendKeepBackdrop");
}

}  // namespace
