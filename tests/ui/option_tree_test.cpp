// keshpanel's items in the core driver's option trees, through the tree slot
// of the loaded library: the tray feed directions of the printer tree, the
// printing position, scale and binding margin of the document tree, and the
// answers of both trees' callbacks.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/ui/tree_fixture.h"

namespace {

using kesh_test::GpdFeature;
using kesh_test::TreePrinter;

// The bypass tray lists its feeds in the opposite order to the other two. Its row still shows
// short edge first and long edge second, so a selection of 1 means long edge on every tray,
// whatever the order in the description.
const std::string kBothFeeds = GpdFeature("TrayFeed1", {"SEF", "LEF"}) + GpdFeature("TrayFeed2", {"SEF", "LEF"}) +
                               GpdFeature("TrayFeedBypass", {"LEF", "SEF"});

// The heading takes row 0, so the tray rows start at 1.
const char kGroup[] = "0 L1 \"Feed Direction\" sel=1 flags=0x0 pub=0 uid=0 help=0x0\n";
// Builds the expected dump line of one tray; sel is 0 for short edge and 1 for long edge.
std::string TrayLine(int i, const char* name, int sel, const char* flags, int pub) {
  return std::to_string(i) + " L2 \"" + name + "\" sel=" + std::to_string(sel) + " flags=" + flags +
         " pub=" + std::to_string(pub) + " uid=10 help=0x0 type=6[Short Edge Feed@64072|Long Edge Feed@64072]\n";
}

TEST(OptionTree, ThreeTraysAreReservedFilledAndStored) {
  TreePrinter p(kBothFeeds);
  // One bit per tray with long edge feed: bit 0 is Tray 1, bit 1 is Tray 2 and bit 10 is the
  // bypass tray. 0x401 therefore asks for long edge on Tray 1 and the bypass tray.
  p.printer.Dword("LEFPaperTrays", 0x401);
  TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
  tree.AddFeatureItem("HardDisk", 0);
  // The group heading and three trays; the driver's own HardDisk item is not counted.
  EXPECT_EQ(tree.Count(), 4u);
  ASSERT_EQ(tree.Fill(), S_OK);
  EXPECT_EQ(tree.Dump(), kGroup + TrayLine(1, "Tray 1", 1, "0x1000c", 101) +
                             TrayLine(2, "Tray 2", 0, "0x1000c", 102) + TrayLine(3, "Bypass Tray", 1, "0x1000c", 111));
  // The three trays share one item type.
  EXPECT_EQ(tree.Oem(1).pOptType, tree.Oem(2).pOptType);
  EXPECT_EQ(tree.Oem(1).pOptType, tree.Oem(3).pOptType);
  // The user data: one entry per tray row, the long-edge flag second.
  const auto* data = static_cast<const DWORD*>(tree.Param().pOEMUserData);
  ASSERT_TRUE(data);
  // Eleven pairs, indexed like the bits of the mask: the flag is set in pair 0 for Tray 1 and in
  // pair 10 for the bypass tray, and the pairs of trays that the printer lacks stay 0.
  const DWORD want[22] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(data, want, sizeof want), 0);
  // The user switches Tray 2 to long edge and the bypass tray to short edge.
  tree.Oem(2).Sel = 1;
  EXPECT_EQ(tree.Send(CPSUICB_REASON_SEL_CHANGED, &tree.Oem(2)), CPSUICB_ACTION_REINIT_ITEMS);
  tree.Oem(3).Sel = 0;
  EXPECT_EQ(tree.Send(CPSUICB_REASON_OPTITEM_SETFOCUS, &tree.Oem(3)), CPSUICB_ACTION_OPTIF_CHANGED);
  EXPECT_EQ(tree.Send(CPSUICB_REASON_APPLYNOW), CPSUICB_ACTION_ITEMS_APPLIED);
  // Bit 1 came in with Tray 2 and bit 10 went with the bypass tray, so 0x401 has become 0x003.
  EXPECT_EQ(p.Value(u"LEFPaperTrays"), "REG_DWORD 0x00000003");
  // Auto configuration adds its two items when it applies.
  p.printer.Dword("AutoConfigSupport", 1);
  TreeHost withAuto = p.Tree(OEMCUIP_PRNPROP);
  withAuto.AddFeatureItem("HardDisk", 0);
  EXPECT_EQ(withAuto.Count(), 6u);
}

TEST(OptionTree, MissingMaskStartsEveryTrayAtLongEdge) {
  TreePrinter p(kBothFeeds);
  TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
  tree.AddDuplexItem(0);
  ASSERT_EQ(tree.Fill(), S_OK);
  EXPECT_EQ(tree.Dump(), kGroup + TrayLine(1, "Tray 1", 1, "0x1000c", 101) +
                             TrayLine(2, "Tray 2", 1, "0x1000c", 102) + TrayLine(3, "Bypass Tray", 1, "0x1000c", 111));
  // Filling the tree only assumes the default and stores nothing. The value appears with the apply
  // below, as 0x1 + 0x2 + 0x400 = 0x403.
  EXPECT_EQ(p.Value(u"LEFPaperTrays"), "missing");
  EXPECT_EQ(tree.Send(CPSUICB_REASON_APPLYNOW), CPSUICB_ACTION_ITEMS_APPLIED);
  EXPECT_EQ(p.Value(u"LEFPaperTrays"), "REG_DWORD 0x00000403");
}

TEST(OptionTree, SingleFeedTraysAreFixedAndDisabled) {
  // A tray with one known feed is fixed to it and its row disabled, which is the extra 0x20 in its
  // flags. Tray 3 offers neither of the two feeds, so its row stays enabled and follows the mask.
  TreePrinter p(GpdFeature("TrayFeed1", {"SEF"}) + GpdFeature("TrayFeed2", {"LEF"}) +
                GpdFeature("TrayFeed3", {"Manual"}));
  p.printer.Dword("LEFPaperTrays", 0x1);  // asks long edge for Tray 1, short for Tray 2 and 3
  TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
  tree.AddDuplexItem(0);
  ASSERT_EQ(tree.Fill(), S_OK);
  EXPECT_EQ(tree.Dump(), kGroup + TrayLine(1, "Tray 1", 0, "0x1002c", 101) +
                             TrayLine(2, "Tray 2", 1, "0x1002c", 102) + TrayLine(3, "Tray 3", 0, "0x1000c", 103));
  EXPECT_EQ(tree.Send(CPSUICB_REASON_APPLYNOW), CPSUICB_ACTION_ITEMS_APPLIED);
  // The fixed feeds win over the stored mask: Tray 1 loses its bit and Tray 2 gains bit 1, which
  // turns 0x1 into 0x2.
  EXPECT_EQ(p.Value(u"LEFPaperTrays"), "REG_DWORD 0x00000002");
  // Activation puts the items back to the stored flags and rewrites the mask.
  tree.Oem(3).Sel = 1;
  EXPECT_EQ(tree.Send(CPSUICB_REASON_SETACTIVE), CPSUICB_ACTION_OPTIF_CHANGED);
  EXPECT_EQ(tree.Oem(3).Sel, 0);
  EXPECT_EQ(p.Value(u"LEFPaperTrays"), "REG_DWORD 0x00000002");
  // A selection outside the options hides the item's extension and clears its bit.
  tree.Oem(2).Sel = 5;
  EXPECT_EQ(tree.Send(CPSUICB_REASON_APPLYNOW), CPSUICB_ACTION_ITEMS_APPLIED);
  EXPECT_EQ(tree.Oem(2).Flags & (OPTIF_EXT_HIDE | OPTIF_EXT_DISABLED), DWORD(OPTIF_EXT_HIDE | OPTIF_EXT_DISABLED));
  EXPECT_EQ(p.Value(u"LEFPaperTrays"), "REG_DWORD 0x00000000");
}

TEST(OptionTree, UnparsableDescriptionLeavesTheGroupsPlaceToAutoConfiguration) {
  TreePrinter p(kBothFeeds);
  // Points the driver at a description that cannot be parsed, so no rows are reserved for trays
  // even though kBothFeeds has them.
  p.printer.DriverFiles("kesh_xps.unknown", "");
  TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
  tree.AddDuplexItem(0);
  EXPECT_EQ(tree.Count(), 0u);
  // Set only after the count above, so the two items found by the fill come from auto
  // configuration alone. They start at index 0, where the group heading would otherwise be.
  p.printer.Dword("AutoConfigSupport", 1);
  ASSERT_EQ(tree.Fill(), S_OK);
  ASSERT_EQ(tree.OemCount(), 2u);
  EXPECT_EQ(tree.Oem(0).UserItemID, 1);
  EXPECT_EQ(tree.Oem(1).UserItemID, 2);
}

// ---- the document tree ----

const char kDocumentItems[] =
    "0 L2 \"Adjust Horizontal Printing Position\" sel=0 flags=0x10004 pub=101 uid=0 help=0x5a "
    "type=2[x 0.1mm@64072|(null)@-500,500]\n"
    "1 L2 \"Adjust Vertical Printing Position\" sel=0 flags=0x10004 pub=102 uid=0 help=0x5b "
    "type=2[x 0.1mm@64072|(null)@-500,500]\n"
    "2 L2 \"Scaling\" sel=100 flags=0x10004 pub=103 uid=0 help=0x5e type=2[%@64072|(null)@20,300]\n";

TEST(OptionTree, DocumentItemsCorrectTheirRangesAndStoreOnApply) {
  TreePrinter p("");
  TreeHost tree = p.Tree(OEMCUIP_DOCPROP);
  tree.AddDuplexItem(0);
  // A guard pattern over the whole private part, with its header intact.
  std::vector<BYTE>& bytes = tree.PrivateBytes();
  for (size_t i = 20; i < bytes.size(); ++i) bytes[i] = BYTE(0xA5 ^ i);
  tree.Private()->jobFlags = 0xA5A5A5A1;  // bit 2 clear
  // One value for each side of the rule: 10 is below the scale's minimum of 20 and becomes 100,
  // -501 and 501 are one step out of range and become 0, and 500 is the last allowed position and
  // stays.
  tree.Private()->scale = 10;
  tree.Private()->horizontalPosition = -501;
  tree.Private()->verticalPosition = 500;
  tree.Private()->bindingMargin = 501;
  // Taken before the fill, so the comparison after apply covers both steps and shows any byte
  // changed outside the expected fields.
  const std::vector<BYTE> before = bytes;
  EXPECT_EQ(tree.Count(), 5u);
  ASSERT_EQ(tree.Fill(), S_OK);
  // Both position rows of the shared text have sel=0. The search starts at character 100, past the
  // first row's, so only the vertical position is replaced with 500. The last two rows are hidden,
  // as there is no duplex unit here.
  EXPECT_EQ(tree.Dump(),
            std::string(kDocumentItems).replace(std::string(kDocumentItems).find("sel=0", 100), 5, "sel=500") +
                "3 L2 \"Binding Margin in Double-sided Printing\" sel=0 flags=0x1000e pub=104 uid=0 help=0x5c "
                "type=2[x 0.1mm@64072|(null)@0,500]\n"
                "4 L2 \"Bind Right Side if Possible\" sel=0 flags=0x1000e pub=105 uid=0 help=0x5d "
                "type=0[No@64072|Yes@64072]\n");
  // The corrections are written back: 100, 0 and 0.
  EXPECT_EQ(tree.Private()->scale, 100);
  EXPECT_EQ(tree.Private()->horizontalPosition, 0);
  EXPECT_EQ(tree.Private()->verticalPosition, 500);
  EXPECT_EQ(tree.Private()->bindingMargin, 0);
  // Apply writes the four fields and bit 2 of the job flags, nothing else.
  tree.Oem(0).Sel = -12;
  tree.Oem(1).Sel = 345;
  tree.Oem(2).Sel = 301;  // out of range: 100
  tree.Oem(3).Sel = 250;
  tree.Oem(4).Sel = 1;
  EXPECT_EQ(tree.Send(CPSUICB_REASON_APPLYNOW), CPSUICB_ACTION_ITEMS_APPLIED);
  std::vector<BYTE> want = before;
  // The expected image is the earlier snapshot with just these fields changed, so the guard
  // pattern has to survive everywhere else. The bit 0x4 stands for the Yes selected in the last
  // row.
  OemPrivateDevmode expected;
  std::memcpy(&expected, want.data(), sizeof expected);
  expected.jobFlags |= 0x4;
  expected.horizontalPosition = -12;
  expected.verticalPosition = 345;
  expected.scale = 100;
  expected.bindingMargin = 250;
  std::memcpy(want.data(), &expected, sizeof expected);
  EXPECT_EQ(bytes, want);
  // "No" clears the bit again; the range ends are kept.
  tree.Oem(0).Sel = -500;
  tree.Oem(1).Sel = 500;
  tree.Oem(2).Sel = 300;
  tree.Oem(3).Sel = 500;
  tree.Oem(4).Sel = 0;
  tree.Send(CPSUICB_REASON_APPLYNOW);
  // Back to the starting value, so switching the bit on and off leaves the other job flags as they
  // were.
  EXPECT_EQ(tree.Private()->jobFlags, 0xA5A5A5A1u);
  EXPECT_EQ(tree.Private()->horizontalPosition, -500);
  EXPECT_EQ(tree.Private()->verticalPosition, 500);
  EXPECT_EQ(tree.Private()->scale, 300);
  EXPECT_EQ(tree.Private()->bindingMargin, 500);
  // 20 is the lower end of the scale and is kept, while 501 is one past the end for a position and
  // is stored as 0.
  tree.Oem(2).Sel = 20;
  tree.Oem(0).Sel = 501;
  tree.Send(CPSUICB_REASON_APPLYNOW);
  EXPECT_EQ(tree.Private()->scale, 20);
  EXPECT_EQ(tree.Private()->horizontalPosition, 0);
}

TEST(OptionTree, DuplexRowsFollowTheUnitAndTheDuplexItem) {
  TreePrinter p("");
  p.printer.String("Duplex", "x");  // replaced at every fill
  {
    // No core helper: no duplex unit, both rows hidden.
    TreeHost tree = p.Tree(OEMCUIP_DOCPROP);
    // Duplex is selected in the driver's item, so it is the missing unit that hides the rows, not
    // the user's choice.
    tree.AddDuplexItem(1);
    ASSERT_EQ(tree.Fill(), S_OK);
    EXPECT_EQ(p.Value(u"Duplex"), "REG_BINARY 00");
    EXPECT_EQ(tree.Oem(3).Flags & (OPTIF_HIDE | OPTIF_DISABLED), DWORD(OPTIF_HIDE));
    EXPECT_EQ(tree.Oem(4).Flags & (OPTIF_HIDE | OPTIF_DISABLED), DWORD(OPTIF_HIDE));
  }
  ASSERT_EQ(p.Publish(), S_OK);
  TreeHost tree = p.Tree(OEMCUIP_DOCPROP);
  // Put in first so that the duplex item sits at index 1 of the driver's items, which is why
  // Driver(1) is changed below.
  tree.AddFeatureItem("MediaType", 0);
  tree.AddDuplexItem(0);
  ASSERT_EQ(tree.Fill(), S_OK);
  EXPECT_EQ(p.Value(u"Duplex"), "REG_BINARY 01");
  // With a duplex unit the rows are visible, but they stay disabled as long as the duplex item is
  // at 0.
  for (int i : {3, 4}) EXPECT_EQ(tree.Oem(i).Flags & (OPTIF_HIDE | OPTIF_DISABLED), DWORD(OPTIF_DISABLED)) << i;
  for (int i : {0, 1, 2}) EXPECT_EQ(tree.Oem(i).Flags, 0x10004u) << i;
  tree.Driver(1).Sel = 2;
  EXPECT_EQ(tree.Send(CPSUICB_REASON_SEL_CHANGED, &tree.Driver(1)), CPSUICB_ACTION_OPTIF_CHANGED);
  // A duplex selection of 2 removes the disabled bit, 0x20. Going back to 0 sets it again, and the
  // revert reason updates the rows just as a changed selection does.
  for (int i : {3, 4}) EXPECT_EQ(tree.Oem(i).Flags, 0x1000cu) << i;
  tree.Driver(1).Sel = 0;
  EXPECT_EQ(tree.Send(CPSUICB_REASON_ITEMS_REVERTED), CPSUICB_ACTION_OPTIF_CHANGED);
  for (int i : {3, 4}) EXPECT_EQ(tree.Oem(i).Flags, 0x1002cu) << i;
}

// ---- the callbacks' answers ----

TEST(OptionTree, CallbackReasonTables) {
  // The answers are the numeric action codes: 0 for no action, 1 for changed flags, 2 for items to
  // be set up again and 4 for applied. Reason 12 lies past the last known one and gets 0 from both
  // trees.
  struct Row {
    WORD reason;
    LONG printer, document;
  } rows[] = {
      {CPSUICB_REASON_SEL_CHANGED, 2, 1},    {CPSUICB_REASON_PUSHBUTTON, 0, 0}, {CPSUICB_REASON_ECB_CHANGED, 1, 0},
      {CPSUICB_REASON_DLGPROC, 0, 0},        {CPSUICB_REASON_UNDO_CHANGES, 0, 0}, {CPSUICB_REASON_EXTPUSH, 0, 0},
      {CPSUICB_REASON_APPLYNOW, 4, 4},       {CPSUICB_REASON_OPTITEM_SETFOCUS, 1, 0},
      {CPSUICB_REASON_ITEMS_REVERTED, 1, 1}, {CPSUICB_REASON_ABOUT, 0, 0},       {CPSUICB_REASON_SETACTIVE, 1, 0},
      {CPSUICB_REASON_KILLACTIVE, 1, 0},     {12, 0, 0},
  };
  TreePrinter p(kBothFeeds);
  TreeHost printerTree = p.Tree(OEMCUIP_PRNPROP);
  printerTree.AddDuplexItem(0);
  ASSERT_EQ(printerTree.Fill(), S_OK);
  TreeHost documentTree = p.Tree(OEMCUIP_DOCPROP);
  ASSERT_EQ(documentTree.Fill(), S_OK);
  // All rows run in order on the same two trees, so each reason meets whatever state the ones
  // before it left behind.
  for (const Row& r : rows) {
    EXPECT_EQ(printerTree.Send(r.reason), r.printer) << "reason " << r.reason;
    EXPECT_EQ(documentTree.Send(r.reason), r.document) << "reason " << r.reason;
  }
}

}  // namespace
