// The supply view over the window manager, against a real snmpd of the test's
// own on 127.0.0.1: what the dialog shows (the host's dump) and paints (PNG).
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdiimage.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/uihost.h"
#include "tests/driver/dal_fixture.h"
#include "tests/driver/diag_capture.h"
#include "tests/needs.h"
#include "tests/platform/gdi_testing.h"
#include "tests/printer_folder.h"
#include "tests/ui/snmp/snmp_agent.h"
#include "ui/supplyview/svu.h"

namespace {

// Runs the supply view's dialog against a private SNMP agent and compares what it shows and paints
// with expected texts and pixels. A test fills the agent's table, writes its address into the
// printer folder's port file and calls Show, which opens the dialog through the view, captures a
// text dump and an image while it is open, and returns the result. Parse turns the dump into
// controls keyed by id, whose rectangles then locate the pixels to check in the image. The port
// file must be written before Show. The last test draws a bar straight onto a canvas, without
// dialog or agent.
const std::string kTable = ".1.3.6.1.4.1.32473.3.2.1.2.24.1.1.";

// A toner in row `row` of the agent's supply table.
std::vector<kesh_test::SnmpObject> Toner(int row, int colour, int level) {
  // The row number ends the object identifier: column 4 holds the colour code and column 5 the
  // level. Toner(1, 3, 45) gives "4.1" = 3 and "5.1" = 45. Negative levels are codes, not
  // percentages: the tests expect "Almost Empty" for -100, "Undetectable" for -2 and "Status OK"
  // for -3.
  return {{kTable + "4." + std::to_string(row), "integer", std::to_string(colour)},
          {kTable + "5." + std::to_string(row), "integer", std::to_string(level)}};
}

std::vector<kesh_test::SnmpObject> Join(std::vector<std::vector<kesh_test::SnmpObject>> parts) {
  std::vector<kesh_test::SnmpObject> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One control's line of the host's dump.
struct Line {
  bool visible = false;
  std::string text, entries;
  RECT rect{};
};

// Relies on the dump's layout: one control per line, starting with its id, with the text ended by
// a quote directly before " rect=". Looking up an id that the dump lacks with [] yields a default
// Line, invisible and empty, so a missing control fails a visibility check instead of crashing the
// test.
std::map<int, Line> Parse(const std::string& dump) {
  std::map<int, Line> lines;
  std::istringstream in(dump);
  std::string line;
  std::getline(in, line);  // the dialog
  while (std::getline(in, line)) {
    Line l;
    const int id = std::atoi(line.c_str());
    l.visible = line.find(" visible=1") != std::string::npos;
    // The added number is the length of the searched key, 7 for the space, the word, the equals
    // sign and the opening quote, so t is the first character of the text.
    const size_t t = line.find(" text=\"") + 7;
    l.text = line.substr(t, line.find("\" rect=") - t);
    const size_t r = line.find(" rect=") + 6;
    std::sscanf(line.c_str() + r, "%d,%d,%d,%d", &l.rect.left, &l.rect.top, &l.rect.right, &l.rect.bottom);
    const size_t e = line.find(" entries=");
    // Entries are optional: a control whose line has none keeps an empty string.
    if (e != std::string::npos) l.entries = line.substr(e + 9, line.find(" sel=") - e - 9);
    lines[id] = l;
  }
  return lines;
}

INT_PTR PageProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

class SupplyView : public ::testing::Test {
 protected:
  // The panel library is loaded as a data file, for its dialog and bitmaps; its code is not run
  // from there. The page gets that module as its instance because svuShowSupplyView fails for a
  // page without one. The printer name and module must be in the context before svuCreate receives
  // it.
  void SetUp() override {
    KeshWindowsReset();
    KeshSetTimeScale(1);
    module = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    f.session.module = module;
    f.context.printer_name = printer.Name().c_str();
    page = CreateWindowExW(0, u"#32770", u"Page", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr, module,
                           nullptr);
    KeshSetDialogProc(page, PageProc);
    ASSERT_EQ(svuCreate(&f.context, &view), S_OK);
  }
  // The view is destroyed before the traces are searched, so that messages from its destruction
  // are covered too. The windows go before the library whose module the page was created with. The
  // time scale returns to 1 because a test may have lowered it.
  void TearDown() override {
    EXPECT_EQ(svuDestroy(view), S_OK);
    EXPECT_FALSE(traces.Contains(kesh_test::kAgentCommunity));
    EXPECT_EQ(dump.find(kesh_test::kAgentCommunity), std::string::npos);
    KeshWindowsReset();
    KeshSetTimeScale(1);
    if (module) FreeLibrary(module);
  }
  // Opens the view; the dialog is painted, dumped and written as PNG, then
  // closed with OK (or left to Esc).
  HRESULT Show(bool ok = true) {
    // Cleared so that a call that opens no dialog cannot leave an earlier dump to be checked. The
    // image is not cleared.
    dump.clear();
    // The script must be registered before the view is shown, since it acts on the open dialog. It
    // paints first, so that the picture holds the finished drawing. The tests expect 1 after OK
    // and 0 after Esc.
    KeshSetDialogScript(SVU_DIALOG, [this, ok](HWND dialog) {
      KeshUiHost user(dialog);
      user.Paint();
      dump = user.Dump();
      const std::string path = kesh_test::TempPng("supplyview");
      EXPECT_TRUE(KeshGdiWriteWindowPng(dialog, path.c_str()));
      image = kesh_test::ReadPng(path);
      std::remove(path.c_str());
      KeshUiSnapshot(user, "supplyview");  // for review, into $KESH_UI_SNAPSHOTS
      if (ok) user.Ok();
    });
    HRESULT hr = svuShowSupplyView(view, page);
    EXPECT_EQ(view->snmp, nullptr);  // destroyed on every path
    return hr;
  }
  // Px brings a system colour into the pixel format of the images. The two orders differ: red is
  // 0x0000FF as a drawing colour but 0xFF0000 as a pixel.
  uint32_t Face() { return kesh_test::Px(GetSysColor(COLOR_BTNFACE)); }

  DiagCapture traces;
  kesh_test::PrinterFolder printer{u"Kesh Supplies"};
  DalFixture f;
  HMODULE module = nullptr;
  HWND page = nullptr;
  SupplyViewHandle* view = nullptr;
  std::string dump;
  kesh_test::Image image;
};

constexpr uint32_t kGrey = 0x808080, kBlack = 0x000000, kRed = 0xFF0000;

// The pixels the bitmap pair leaves on the face colour (mask with AND, then the
// picture with OR), compared with the 16 x 16 square at (x, y).
void ExpectIcon(const kesh_test::Image& shot, HMODULE module, int imageId, int maskId, int x, int y, uint32_t face) {
  HBITMAP picture = LoadBitmapW(module, MAKEINTRESOURCEW(imageId)), mask = LoadBitmapW(module, MAKEINTRESOURCEW(maskId));
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(mask, nullptr);
  const kesh_test::Image p = kesh_test::Snapshot(picture, "icon"), m = kesh_test::Snapshot(mask, "mask");
  DeleteObject(picture);
  DeleteObject(mask);
  ASSERT_EQ(p.width, 16);
  int differ = 0, drawn = 0;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) {
      // Where the mask is white and the picture black, the face colour stays; where the mask is
      // black, the picture's own colour appears.
      const uint32_t want = (face & m.at(i, j)) | p.at(i, j);
      differ += shot.at(x + i, y + j) != want;
      // Counts pixels that should differ from the background. Without this, a blank bitmap pair
      // would match an empty area and the comparison would prove nothing.
      drawn += want != face;
    }
  EXPECT_EQ(differ, 0) << "icon " << imageId;
  EXPECT_GT(drawn, 0);
}

// Table row 2 has colour 7, which the dialog leaves out, and table row 4 does not exist. The
// remaining toners move up without gaps, so table rows 1, 3 and 5 appear in dialog rows 0, 1 and
// 2.
TEST_F(SupplyView, TonersInRowsOneThreeFive) {
  kesh_test::SnmpAgent agent(Join({Toner(1, 3, 45), Toner(2, 7, 50), Toner(3, 4, -100), Toner(5, 10, 0)}));
  KESH_NEED_TOOL(agent.Started(), "snmpd");
  kesh_test::WritePort(printer.Folder(), {"IP_agent", 1, 1, agent.Address()});
  EXPECT_EQ(Show(), 1);
  ASSERT_EQ(KeshDialogOpenings().size(), 1u);
  EXPECT_EQ(KeshDialogOpenings()[0].owner, page);
  std::map<int, Line> c = Parse(dump);
  EXPECT_NE(dump.find("dialog 3520 \"Supply Information\""), std::string::npos) << dump;
  struct Row {
    const char* name;
    const char* status;
  } const rows[] = {{"Black:", "Approx. 45 % remaining"}, {"Red:", "Almost Empty"}, {"Cyan:", "Empty"}};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const bool shown = k < 3;
    EXPECT_EQ(c[SVU_NAME_FIRST + k].visible, shown);
    EXPECT_EQ(c[SVU_STATUS_FIRST + k].visible, shown);
    if (shown) {
      EXPECT_EQ(c[SVU_NAME_FIRST + k].text, rows[k].name);
      EXPECT_EQ(c[SVU_STATUS_FIRST + k].text, rows[k].status);
    }
  }
  EXPECT_EQ(c[SVU_LIST].entries, "\"Black: Approx. 45 % remaining\",\"Red: Almost Empty\",\"Cyan: Empty\"");
  for (int id = SVU_SCALE_FIRST; id <= SVU_SCALE_LAST; ++id) EXPECT_TRUE(c[id].visible) << id;
  EXPECT_TRUE(c[SVU_GROUP].visible);
  EXPECT_EQ(c[SVU_GROUP].text, "Toner Status");
  EXPECT_EQ(c[3528].text, "Toner Status:");

  // The bars: 160 x 16, grey with a 1-pixel grey outline, filled from the left.
  ASSERT_GT(image.width, 0);
  // Widths follow from the 160-pixel bar: 45 % gives 160 * 45 / 100 = 72, and the almost-empty
  // code -100 is drawn as 5 %, giving 8. Level 0 has no toner rectangle.
  struct Bar {
    uint32_t fill;
    int width;  // of the toner's rectangle, its outline included
  } const bars[] = {{kBlack, 72}, {kRed, 8}, {kGrey, 0}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const RECT r = c[SVU_BAR_FIRST + k].rect;
    ASSERT_EQ(r.right - r.left, 160);
    ASSERT_EQ(r.bottom - r.top, 16);
    const int mid = r.top + 8;
    EXPECT_EQ(image.at(r.left, mid), kGrey);        // outline
    EXPECT_EQ(image.at(r.left + 1, r.top), kGrey);  // outline
    EXPECT_EQ(image.at(r.right - 1, mid), kGrey);
    EXPECT_EQ(image.at(r.right - 2, mid), kGrey);   // the rest of the bar
    if (bars[k].width) {
      EXPECT_EQ(image.at(r.left + 1, mid), bars[k].fill);
      // With width 72 the outline occupies offsets 0 and 71, so the fill runs from offset 1 to 70.
      EXPECT_EQ(image.at(r.left + bars[k].width - 2, mid), bars[k].fill);
      EXPECT_EQ(image.at(r.left + bars[k].width - 1, mid), kGrey);  // its outline
      EXPECT_EQ(image.at(r.left + bars[k].width - 1, r.bottom - 1), kGrey);
    } else {
      EXPECT_EQ(image.at(r.left + 1, mid), kGrey);
    }
    EXPECT_EQ(image.at(r.left - 1, mid), Face());
    EXPECT_EQ(image.at(r.right, mid), Face());
  }
  // Rows without a toner paint nothing there.
  const RECT empty = c[SVU_BAR_FIRST + 3].rect;
  EXPECT_EQ(image.at(empty.left + 1, empty.top + 8), Face());
  // Warning icons at their frames: almost empty in row 1, empty in row 2, none in row 0.
  ExpectIcon(image, module, SVU_LOW_IMAGE, SVU_LOW_MASK, c[SVU_ICON_FIRST + 1].rect.left, c[SVU_ICON_FIRST + 1].rect.top,
             Face());
  ExpectIcon(image, module, SVU_EMPTY_IMAGE, SVU_EMPTY_MASK, c[SVU_ICON_FIRST + 2].rect.left,
             c[SVU_ICON_FIRST + 2].rect.top, Face());
  const RECT none = c[SVU_ICON_FIRST].rect;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) ASSERT_EQ(image.at(none.left + i, none.top + j), Face());
}

// Levels -3 and -2 give a status text but no bar, not even the grey one, whereas 100 gives a full
// bar. Table rows 1, 2 and 4 again fill the first three dialog rows.
TEST_F(SupplyView, StatusWithoutBarAndEsc) {
  kesh_test::SnmpAgent agent(Join({Toner(1, 12, -3), Toner(2, 11, -2), Toner(4, 13, 100)}));
  KESH_NEED_TOOL(agent.Started(), "snmpd");
  kesh_test::WritePort(printer.Folder(), {"IP_agent", 1, 1, agent.Address()});
  EXPECT_EQ(Show(false), 0);  // closed with Esc
  ASSERT_EQ(KeshDialogOpenings().size(), 1u);
  EXPECT_TRUE(KeshDialogOpenings()[0].closedWithEsc);
  std::map<int, Line> c = Parse(dump);
  EXPECT_EQ(c[SVU_NAME_FIRST].text, "Yellow:");
  EXPECT_EQ(c[SVU_STATUS_FIRST].text, "Status OK");
  EXPECT_EQ(c[SVU_NAME_FIRST + 1].text, "Magenta:");
  EXPECT_EQ(c[SVU_STATUS_FIRST + 1].text, "Undetectable");
  EXPECT_EQ(c[SVU_NAME_FIRST + 2].text, "Black:");
  EXPECT_EQ(c[SVU_STATUS_FIRST + 2].text, "Full");
  EXPECT_EQ(c[SVU_LIST].entries, "\"Yellow: Status OK\",\"Magenta: Undetectable\",\"Black: Full\"");
  for (int k = 0; k < 2; ++k) {
    const RECT r = c[SVU_BAR_FIRST + k].rect;
    int painted = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) painted += image.at(x, y) != Face();
    EXPECT_EQ(painted, 0) << "row " << k;
  }
  const RECT full = c[SVU_BAR_FIRST + 2].rect;
  // A full toner rectangle is 160 wide, so its last filled pixel is at offset 158, just inside the
  // outline.
  EXPECT_EQ(image.at(full.right - 2, full.top + 8), kBlack);
}

// Neither toner has a percentage, so the scale is hidden although both are still listed and the
// dialog closes normally.
TEST_F(SupplyView, ScaleOnlyWithMeasuredLevels) {
  kesh_test::SnmpAgent agent(Join({Toner(1, 3, -3), Toner(2, 10, -2)}));
  KESH_NEED_TOOL(agent.Started(), "snmpd");
  kesh_test::WritePort(printer.Folder(), {"IP_agent", 1, 1, agent.Address()});
  EXPECT_EQ(Show(), 1);
  std::map<int, Line> c = Parse(dump);
  for (int id = SVU_SCALE_FIRST; id <= SVU_SCALE_LAST; ++id) EXPECT_FALSE(c[id].visible) << id;
  EXPECT_EQ(c[SVU_LIST].entries, "\"Black: Status OK\",\"Cyan: Undetectable\"");
}

TEST_F(SupplyView, FailuresShowTheMessageAndNoDialog) {
  kesh_test::DeadAgent dead;
  KeshSetTimeScale(0.01);
  struct Case {
    const char* what;
    kesh_test::PortFile port;
    // Null means that the call fails without a message box, as for port 70000, which exceeds the
    // UDP limit of 65535.
    const char* message;
  } const cases[] = {
      {"LPR port", {"LPR_x", 2, 1, dead.Address()}, "Communication Failed: Device is not set as a network printer."},
      {"SNMP off", {"IP_x", 1, 0, dead.Address()}, "Communication Failed: SNMP port is invalid."},
      {"dead agent", {"IP_x", 1, 1, dead.Address()}, "Communication Failed: Device is not available to use."},
      {"refused address", {"IP_x", 1, 1, "127.0.0.1:70000"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the recorded dialogs and message boxes, so the counts below belong to this case
    // alone. The page is created anew after it.
    KeshWindowsReset();
    kesh_test::WritePort(printer.Folder(), c.port);
    page = CreateWindowExW(0, u"#32770", u"Page", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr, module, nullptr);
    EXPECT_EQ(Show(), E_FAIL);
    EXPECT_TRUE(KeshDialogOpenings().empty());
    ASSERT_EQ(KeshMessageBoxes().size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(KeshUtf8FromWide(KeshMessageBoxes()[0].text), c.message);
    }
  }
  // A page without module instance, a foreign handle.
  HWND bare = CreateWindowExW(0, u"#32770", u"Page", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(svuShowSupplyView(view, bare), E_FAIL);
  // A copy with its signature cleared must be refused by both calls. Destroying it must not touch
  // what it shares with the real view, which TearDown still has to destroy successfully.
  SupplyViewHandle forged = *view;
  forged.signature = 0;
  EXPECT_EQ(svuShowSupplyView(&forged, page), E_FAIL);
  EXPECT_EQ(svuDestroy(&forged), E_FAIL);
  EXPECT_EQ(svuDestroy(nullptr), E_FAIL);
  EXPECT_EQ(svuCreate(&f.context, nullptr), E_FAIL);
}

// Opens the dialog directly with a zero parameter instead of a view handle. Initialisation reports
// its failure in the trace, yet the dialog stays open and OK still returns 1. It needs its own
// script because Show always passes through the view.
TEST_F(SupplyView, ADialogWithoutHandle) {
  KeshSetDialogScript(SVU_DIALOG, [this](HWND dialog) {
    dump = KeshUiHost(dialog).Dump();
    KeshUiHost(dialog).Ok();
  });
  EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(SVU_DIALOG), page, svuDlgProc, 0), 1);
  EXPECT_TRUE(traces.Contains("UI: OnInitDialog failed at SupplyView"));
  std::map<int, Line> c = Parse(dump);
  EXPECT_FALSE(c[SVU_GROUP].visible);  // the template as it is
  EXPECT_EQ(c[SVU_LIST].entries, "");
}

// The bar spans x 10 to 110 and y 2 to 12, so one percent is one pixel of width. Code -100 draws 5
// pixels; levels above 100 and the other negative ones tested fail and leave the canvas without
// red or grey.
TEST(SupplyViewBar, LevelsAndFills) {
  struct Case {
    LONG level;
    HRESULT hr;
    int fill;  // pixels of the toner's rectangle
  } const cases[] = {{0, S_OK, 0},   {1, S_OK, 1},       {45, S_OK, 45},    {100, S_OK, 100}, {-100, S_OK, 5},
                     {101, E_FAIL, -1}, {-1, E_FAIL, -1}, {-2, E_FAIL, -1}, {-3, E_FAIL, -1}, {-9999, E_FAIL, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    kesh_test::Canvas canvas(120, 20);
    EXPECT_EQ(svuDrawLevelBar(canvas.dc, 0x0000FF, c.level, 10, 2, 110, 12), c.hr);
    const kesh_test::Image shot = canvas.Read();
    int red = 0, grey = 0;
    for (uint32_t p : shot.pixels) red += p == kRed, grey += p == kGrey;
    if (c.fill < 0) {
      EXPECT_EQ(red + grey, 0);
      continue;
    }
    // The toner's rectangle keeps its outline: (fill - 2) x 8 inside it.
    EXPECT_EQ(red, c.fill >= 2 ? (c.fill - 2) * 8 : 0);
    // For level 45, red is (45 - 2) * 8 = 344 and grey the other 656 of 1000 pixels. The canvas is
    // larger than the bar, so drawing outside it in either colour would raise the sum.
    EXPECT_EQ(red + grey, 100 * 10);  // the whole bar
  }
}

}  // namespace
