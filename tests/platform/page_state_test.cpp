// What the pages read back right after a user's choice: the core-driver
// stand-in keeps the public DEVMODE's paper size and orientation in step with
// the features, and the printer's device context measures a landscape sheet
// turned (label uiuser).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/coredriver.h"
#include "platform/gdi.h"
#include "tests/platform/core_driver.h"
#include "tests/printer_folder.h"

namespace {

using kesh_test::Core;
using kesh_test::FixturePrinter;

TEST(PageState, PaperSizeAndOrientationFollowTheirFeatures) {
  const struct {
    const char* printer;
    const char16_t* name;
    const char* feature;
    const char* option;
    short paper, orientation;  // what the public part holds after the choice
  } cases[] = {
      {"kesh-xps", u"kesh-xps", "PaperSize", "A5", 11, 1},
      {"kesh-xps", u"kesh-xps", "PaperSize", "LETTER", 1, 1},
      {"kesh-xps", u"kesh-xps", "PaperSize", "ENV_10", 20, 1},
      {"kesh-xps", u"kesh-xps", "PaperSize", "JAPANESE_POSTCARD", 43, 1},
      {"kesh-xps", u"kesh-xps", "PaperSize", "CUSTOMSIZE", 256, 1},
      {"kesh-xps", u"kesh-xps", "Orientation", "LANDSCAPE_CC270", 9, 2},
      {"kesh-xps", u"kesh-xps", "Orientation", "PORTRAIT", 9, 1},
      {"kesh-xps", u"kesh-xps", "Duplex", "VERTICAL", 9, 1},  // mirrors nothing
      {"kesh-ps", u"kesh-ps", "PageSize", "Letter", 1, 1},
      {"kesh-ps", u"kesh-ps", "PageSize", "CustomPageSize", 32767, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.printer) + " " + c.feature + " " + c.option);
    FixturePrinter printer(c.printer);
    Core core(c.name);
    auto* uni = core.Helper<IPrintCoreHelperUni>(KESH_CORE_KIND_HELPERUNI);
    auto* ui = core.Helper<IPrintCoreUI2>(KESH_CORE_KIND_COREUI2);
    std::vector<BYTE> dm = KeshCoreDriverDefaultDevmode(core.driver);
    auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
    KeshCoreDriverSetCurrentDevmode(core.driver, pub, DWORD(dm.size()));
    ASSERT_EQ(pub->dmPaperSize, 9);
    // Through the helper on the current DEVMODE...
    PRINT_FEATURE_OPTION pair{c.feature, c.option};
    ASSERT_EQ(uni->SetOptions(nullptr, 0, TRUE, &pair, 1, nullptr, nullptr), S_OK);
    EXPECT_EQ(pub->dmPaperSize, c.paper);
    EXPECT_EQ(pub->dmOrientation, c.orientation);
    // ... and through the UI helper, on a DEVMODE back at its defaults.
    pub->dmPaperSize = 9;
    pub->dmOrientation = 1;
    std::vector<char> list;
    for (const char* text : {c.feature, c.option}) list.insert(list.end(), text, text + std::strlen(text) + 1);
    list.push_back(0);
    DWORD result = 0;
    ASSERT_EQ(ui->SetOptions(KeshCoreDriverUiObject(core.driver), SETOPTIONS_FLAG_RESOLVE_CONFLICT, list.data(),
                             DWORD(list.size()), &result),
              S_OK);
    EXPECT_EQ(pub->dmPaperSize, c.paper);
    EXPECT_EQ(pub->dmOrientation, c.orientation);
    KeshCoreDriverSetCurrentDevmode(core.driver, nullptr, 0);
  }
}

TEST(PageState, LandscapeDevmodeTurnsThePrintersSheet) {
  FixturePrinter printer("kesh-xps");
  Core core(u"kesh-xps");
  std::vector<BYTE> dm = KeshCoreDriverDefaultDevmode(core.driver);
  auto* devmode = reinterpret_cast<DEVMODEW*>(dm.data());
  const struct {
    short paper, orientation;
    int width, height;  // tenths of a millimetre, as the sheet lies
  } cases[] = {
      {9, DMORIENT_PORTRAIT, 2100, 2970},
      {9, DMORIENT_LANDSCAPE, 2970, 2100},
      {11, DMORIENT_LANDSCAPE, 2100, 1480},
  };
  auto pixels = [](int tenths) { return tenths * 600 / 254; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paper * 10 + c.orientation);
    devmode->dmPaperSize = c.paper;
    devmode->dmOrientation = c.orientation;
    devmode->dmFields |= DM_ORIENTATION | DM_PAPERSIZE;
    HDC dc = CreateDCW(u"WINSPOOL", u"kesh-xps", nullptr, devmode);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), pixels(c.width));
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), pixels(c.height));
    // The fixture's papers have a 4.2 mm margin on every side.
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), pixels(c.width - 84));
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), pixels(c.height - 84));
    DeleteDC(dc);
  }
}

}  // namespace
