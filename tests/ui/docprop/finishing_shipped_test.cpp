// The Finishing page through the shipped settings layer over the core-driver
// stand-in serving a small printer description: what the shipped item table
// lets the page show, the booklet state, scaling forcing one page per sheet,
// and the booklet entry leaving the list while duplex is constrained.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/propsheet.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/ui/docprop/shipped_page_fixture.h"
#include "ui/docprop/dpu_finishing.h"

namespace {

constexpr char kModel[] = R"(<coremodel name="Kesh Finishing">
  <feature keyword="Duplex" default="NONE">
    <option keyword="NONE"/><option keyword="VERTICAL"/><option keyword="HORIZONTAL"/>
  </feature>
  <feature keyword="XPSPagePerSheet" default="1">
    <option keyword="1"/><option keyword="2"/><option keyword="4"/><option keyword="6"/><option keyword="9"/>
    <option keyword="16"/><option keyword="Booklet"/>
  </feature>
  <feature keyword="OutputBin" default="SystemDefault"><option keyword="SystemDefault"/><option keyword="FinisherTopTray"/></feature>
  <feature keyword="Stapling" default="OFF"><option keyword="OFF"/><option keyword="TopLeft"/></feature>
  <feature keyword="Punching" default="OFF"><option keyword="OFF"/><option keyword="Left2"/></feature>
  <feature keyword="Zfold" default="OFF"><option keyword="OFF"/><option keyword="RightFold"/></feature>
  <feature keyword="ImageDirection" default="NORMAL"><option keyword="NORMAL"/><option keyword="REVERSE"/></feature>
  <feature keyword="MediaType" default="STANDARD"><option keyword="STANDARD"/><option keyword="Labels"/></feature>
  <constraint feature="Duplex" option="VERTICAL" with-feature="MediaType" with-option="Labels"/>
</coremodel>)";

class ShippedFinishingTest : public kesh_test::ShippedPageTest {
 protected:
  // A DEVMODE the plug-in made prints at 100 %.
  HWND Open(ctu_test::Core& core, LONG kind, WORD scale = 100) {
    dalSetShortItem(core.context(), 48, scale);
    return OpenPage(core, DPU_FINISHING_PAGE, dpuFinishingPageProc, kind, u"C:\\help\\");
  }
  WORD Option(ctu_test::Core& core, DWORD id) {
    WORD value = 0;
    EXPECT_EQ(dalGetOptionItem(core.context(), id, &value), S_OK) << id;
    return value;
  }
};

TEST_F(ShippedFinishingTest, OpeningShowsExactlyWhatTheItemTableAndModelAllow) {
  ctu_test::Core core(8, kModel);
  Open(core, 40);
  for (int id : {1402, 1403, 1404, 1405, 1502, 1503, 1504, 1505, 1506, 1507, 1509, 1510, 9})
    EXPECT_TRUE(Shown(id)) << id;
  for (int id : {1501, 1508}) EXPECT_TRUE(IsWindowVisible(Control(id))) << id;
  for (int id : {1412, 1413, 1414, 1415, 1416, 1722, 1740}) EXPECT_TRUE(Hidden(id)) << id;
  // The stapling list is item 266's: the stapling feature's options.
  EXPECT_EQ(KeshListEntries(Control(1503)).size(), 2u);
  KeshUiHost user(*sheet);
  EXPECT_TRUE(KeshUiSnapshot(user, "finishing_shipped_open"));
}

TEST_F(ShippedFinishingTest, BookletHoldsDuplexAndTwoPerSheetFreesItAndClearsRotation) {
  ctu_test::Core core(8, kModel);
  core.Select("ImageDirection", "REVERSE");
  Open(core, 40);
  KeshUiHost user(*sheet);
  ASSERT_TRUE(user.Pick(1405, u"Booklet"));
  EXPECT_EQ(KeshListSelection(Control(1403)), 2);
  EXPECT_FALSE(IsWindowEnabled(Control(1403)));
  EXPECT_FALSE(IsWindowEnabled(Control(1402)));
  EXPECT_EQ(Option(core, 249), 338);
  EXPECT_EQ(core.Selection("Duplex"), "HORIZONTAL");
  EXPECT_EQ(Option(core, 221), 428);
  core.Select("ImageDirection", "REVERSE");
  ASSERT_TRUE(user.Pick(1405, u"2"));
  EXPECT_TRUE(Shown(1403));
  EXPECT_TRUE(Shown(1402));
  EXPECT_EQ(Option(core, 299), 223);
  EXPECT_EQ(Option(core, 221), 428);
  // One page per sheet leaves the rotation alone.
  core.Select("ImageDirection", "REVERSE");
  ASSERT_TRUE(user.Pick(1405, u"1"));
  EXPECT_EQ(Option(core, 221), 429);
}

TEST_F(ShippedFinishingTest, ScaledPagesPrintOnePerSheet) {
  for (LONG kind : {40, 50}) {
    SCOPED_TRACE(kind);
    ctu_test::Core core(8, kModel);
    core.Select("XPSPagePerSheet", "4");
    Open(core, kind, 150);
    EXPECT_EQ(KeshListSelection(Control(1405)), 0);
    EXPECT_TRUE(IsWindowVisible(Control(1405)));
    EXPECT_FALSE(IsWindowEnabled(Control(1405)));
    EXPECT_EQ(Option(core, 299), 222);
    sheet.reset();
  }
  // At 100 % the list stays free.
  ctu_test::Core core(8, kModel);
  core.Select("XPSPagePerSheet", "4");
  Open(core, 40);
  EXPECT_TRUE(Shown(1405));
  EXPECT_EQ(Option(core, 299), 224);
}

TEST_F(ShippedFinishingTest, Kind20ConstrainedDuplexTakesTheBookletEntryAway) {
  // Free duplex: the booklet entry stays.
  {
    ctu_test::Core core(8, kModel);
    Open(core, 20);
    EXPECT_EQ(KeshListEntries(Control(1405)).size(), 7u);
    sheet.reset();
  }
  // Labels forbid long-edge duplex: no booklet, and a booklet choice falls
  // back to the list's first entry.
  ctu_test::Core core(8, kModel);
  core.Select("MediaType", "Labels");
  core.Select("XPSPagePerSheet", "Booklet");
  Open(core, 20);
  const auto entries = KeshListEntries(Control(1405));
  ASSERT_EQ(entries.size(), 6u);
  for (const auto& e : entries) EXPECT_EQ(e.find(u"Booklet"), std::u16string::npos);
  EXPECT_EQ(KeshListSelection(Control(1405)), 0);
  // The constraint lifted: back it comes when the page is shown again.
  core.Select("MediaType", "STANDARD");
  NMHDR active{sheet->Window(), 0, UINT(PSN_SETACTIVE)};
  SendMessageW(sheet->CurrentPage(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&active));
  EXPECT_EQ(KeshListEntries(Control(1405)).size(), 7u);
}

}  // namespace
