// The watermark record over the shipped settings layer: its item table has no
// watermark items, so the switch (item 50) is never supported and a record
// holds only its paper data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/driver/dal_fixture.h"
#include "ui/watermark/wmc.h"

namespace {

TEST(WatermarkShipped, SwitchUnsupportedLeavesPaperDataOnly) {
  DalFixture f;
  // A printer the spooler does not know: the paper comes from the DEVMODE.
  f.context.printer_name = u"No Such Printer";
  DEVMODEW* dm = f.Devmode();
  dm->dmOrientation = 2;
  dm->dmPaperSize = 9;
  dm->dmPaperWidth = 2100;
  dm->dmPaperLength = 2970;
  dm->dmPrintQuality = 600;
  dm->dmYResolution = 600;
  ASSERT_NE(dalIsItemSupported(&f.context, WMC_ITEM_SWITCH), S_OK);

  WatermarkRecord* r = nullptr;
  ASSERT_EQ(_wmcCreate(&f.context, &r), S_OK);
  ASSERT_NE(r, nullptr);
  // 4960 x 7015 pixels at 600 dpi, back in tenths of a millimetre.
  EXPECT_EQ(r->paperWidth, 2100);
  EXPECT_EQ(r->paperHeight, 2970);
  EXPECT_EQ(r->printableLeft, 0);
  EXPECT_EQ(r->printableTop, 0);
  EXPECT_EQ(r->printableRight, 2100);
  EXPECT_EQ(r->printableBottom, 2970);
  EXPECT_EQ(r->orientation, 2);
  EXPECT_EQ(r->selection, 0);
  EXPECT_EQ(r->text[0], 0);
  EXPECT_EQ(r->typeface[0], 0);
  EXPECT_EQ(r->size, 0);
  ASSERT_NE(r->snapshot, nullptr);
  const WatermarkSnapshot zero{};
  EXPECT_EQ(std::memcmp(r->snapshot, &zero, sizeof zero), 0);

  const std::vector<BYTE> before = f.block;
  wmcWriteToDal(r);
  EXPECT_EQ(f.block, before);  // nothing written
  EXPECT_EQ(wmcDestroy(r), S_OK);
}

}  // namespace
