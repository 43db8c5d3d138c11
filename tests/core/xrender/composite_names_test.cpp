// Names of the compositing routines, built from the member, row and entry.
#include <gtest/gtest.h>

#include <string>

#include "core/xrender/dlxcomposite.h"

namespace {

// Checks two lookups over the compositing tables: from a flat index to a routine's name, and from
// three flags to the first entry of a half row. The name cases give a row and an entry, which the
// loop folds into one index; an index out of range or a table that is no member's must give null.
// The selection cases compare addresses within one table, so no routine is run here.
struct NameCase {
  const DLXCompositeTable* table;
  int row, entry;
  const char* name;
};

TEST(CompositeNames, FollowMemberRowAndEntry) {
  const NameCase cases[] = {
      {&DLXRender3c8CompositeTable(), 0, 0, "DLXRender3c8CompositeConst"},
      {&DLXRender3c8CompositeTable(), 0, 19, "DLXRender3c8CompositePixelsAlphasShapesBlend"},
      {&DLXRender3c8CompositeTable(), 1, 17, "DLXRender3c8CompositeKnockoutPixelsAlphasBlend"},
      {&DLXRender3c8CompositeTable(), 3, 4, "DLXRender3c8CompositeKnockoutNoBackdropConstAlphasShapes"},
      {&DLXRender3c8CompositeTable(), 3, 14, "DLXRender3c8CompositeKnockoutNoBackdropConstAlphasShapes"},
      {&DLXRender1c8CompositeTable(), 2, 4, "DLXRender1c8CompositeNoBackdropConstAlphasShapes"},
      {&DLXRender1c8CompositeTable(), 3, 0, "DLXRender1c8CompositeKnockoutNoBackdropConst"},
      {&DLXRender1c8CompositeTable(), 3, 19, "DLXRender1c8CompositeKnockoutNoBackdropPixelsAlphasShapes"},
      {&DLXRender4c8CompositeTable(), 1, 17, "DLXRender4c8CompositeKnockoutPixelsAlphasBlend"},
      {&DLXRender4c8CompositeTable(), 3, 6, "DLXRender4c8CompositeKnockoutNoBackdropPixelsShape"},
      {&DLXRender4c8CompositeTable(), 3, 16, "DLXRender4c8CompositeKnockoutNoBackdropPixelsShape"},
      {&DLXRender4c8CompositeTable(), 2, 13, "DLXRender4c8CompositeNoBackdropConstAlphasShapeBlend"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A row holds 20 entries, so row 3 entry 14 is index 74. It has the name of index 64, because
    // both halves of row 3 hold the same routines.
    const char* name = DLXCompositeEntryName(c.table, c.row * DLX_COMPOSITE_ROW_ENTRIES + c.entry);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name);
  }
  EXPECT_EQ(DLXCompositeEntryName(&DLXRender3c8CompositeTable(), -1), nullptr);
  EXPECT_EQ(DLXCompositeEntryName(&DLXRender3c8CompositeTable(), DLX_COMPOSITE_ENTRIES), nullptr);
  DLXCompositeTable other{};
  EXPECT_EQ(DLXCompositeEntryName(&other, 0), nullptr);
}

TEST(CompositeNames, RowSelection) {
  const DLXCompositeTable* t = &DLXRender3c8CompositeTable();
  // The flags add up to the index: knockout adds 20, a missing backdrop 40 and blending 10, so
  // true, true, true gives 20 + 0 + 10 = 30.
  EXPECT_EQ(DLXCompositeSelectRow(t, false, true, false), &t->entries[0]);
  EXPECT_EQ(DLXCompositeSelectRow(t, true, true, true), &t->entries[30]);
  EXPECT_EQ(DLXCompositeSelectRow(t, false, false, false), &t->entries[40]);
  EXPECT_EQ(DLXCompositeSelectRow(t, true, false, false), &t->entries[60]);
  EXPECT_EQ(DLXCompositeSelectRow(t, true, false, true), &t->entries[70]);
}

}  // namespace
