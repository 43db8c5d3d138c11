// The controls' flat drawing, read back from the PNG of the window's image
// with libpng: every visible control leaves ink at its place, states show,
// and a password edit shows one '*' per character and never its text.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/module.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "tests/platform/fixtures/window_ids.h"
#include "tests/platform/ui_shot.h"

namespace {

constexpr COLORREF kOwnerInk = RGB(1, 2, 3);  // what the fixture's WM_DRAWITEM paints

uint32_t Pixel(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

INT_PTR FillingProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    for (const WCHAR* e : {u"Letter", u"A4"}) SendDlgItemMessageW(dialog, 1014, CB_ADDSTRING, 0, LPARAM(e));
    SendDlgItemMessageW(dialog, 1014, CB_SETCURSEL, 1, 0);
    for (const WCHAR* e : {u"Plain", u"Labels"}) SendDlgItemMessageW(dialog, 1015, CB_ADDSTRING, 0, LPARAM(e));
    SendDlgItemMessageW(dialog, 1015, CB_SETCURSEL, 0, 0);
    for (const WCHAR* e : {u"One", u"Two"}) SendDlgItemMessageW(dialog, 1016, LB_ADDSTRING, 0, LPARAM(e));
    SetDlgItemTextW(dialog, 1010, u"Name");
    SetDlgItemTextW(dialog, 1013, u"secret");
    SendDlgItemMessageW(dialog, 1018, UDM_SETRANGE32, 0, 10);
    SetScrollRange(GetDlgItem(dialog, 1019), SB_CTL, 0, 100, FALSE);
    return TRUE;
  }
  if (message == WM_DRAWITEM) {
    auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    HBRUSH brush = CreateSolidBrush(kOwnerInk);
    FillRect(item->hDC, &item->rcItem, brush);
    DeleteObject(brush);
    return TRUE;
  }
  return FALSE;
}

class ControlDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    KeshWindowsReset();
    library = LoadLibraryExW(KESH_TEST_WINDOWS_LIB_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(library, nullptr);
    dialog = CreateDialogParamW(library, MAKEINTRESOURCEW(IDD_EVERY_CONTROL), nullptr, FillingProc, 0);
    ASSERT_NE(dialog, nullptr);
  }
  void TearDown() override {
    KeshWindowsReset();
    FreeLibrary(library);
  }
  kesh_test::Image Shot(const std::string& name) {
    KeshUiHost host(dialog);
    return kesh_test::Shot(host, name);
  }
  RECT Place(int id) { return kesh_test::ImagePlace(GetDlgItem(dialog, id)); }
  // The colours inside the control's place (the rectangle shrunk by `inset`).
  std::set<uint32_t> Colours(const kesh_test::Image& image, int id, int inset = 0) {
    RECT r = Place(id);
    std::set<uint32_t> colours;
    for (LONG y = r.top + inset; y < r.bottom - inset; ++y)
      for (LONG x = r.left + inset; x < r.right - inset; ++x) colours.insert(image.at(int(x), int(y)));
    return colours;
  }
  bool SamePixels(const kesh_test::Image& image, int a, int b) {
    RECT ra = Place(a), rb = Place(b);
    if (ra.right - ra.left != rb.right - rb.left || ra.bottom - ra.top != rb.bottom - rb.top) return false;
    for (LONG y = 0; y < ra.bottom - ra.top; ++y)
      for (LONG x = 0; x < ra.right - ra.left; ++x)
        if (image.at(int(ra.left + x), int(ra.top + y)) != image.at(int(rb.left + x), int(rb.top + y))) return false;
    return true;
  }

  HMODULE library = nullptr;
  HWND dialog = nullptr;
};

TEST_F(ControlDrawing, EveryVisibleControlLeavesInkAtItsPlace) {
  const kesh_test::Image image = Shot("every");
  ASSERT_EQ(image.width, 400);
  const uint32_t face = Pixel(GetSysColor(COLOR_BTNFACE));
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const int id = GetDlgCtrlID(c);
    std::set<uint32_t> colours = Colours(image, id);
    colours.erase(face);
    SCOPED_TRACE(id);
    if (IsWindowVisible(c))
      EXPECT_FALSE(colours.empty());
    else
      EXPECT_TRUE(colours.empty());  // the hidden button
  }
  // Texts in the text colour; the disabled button's in grey only.
  EXPECT_TRUE(Colours(image, IDC_STATIC_TEXT).count(Pixel(GetSysColor(COLOR_WINDOWTEXT))));
  EXPECT_TRUE(Colours(image, 1021, 3).count(Pixel(GetSysColor(COLOR_GRAYTEXT))));
  EXPECT_FALSE(Colours(image, 1021, 3).count(Pixel(GetSysColor(COLOR_BTNTEXT))));
  // The owner-drawn combo's field is the parent's WM_DRAWITEM drawing; the other combo's is not.
  EXPECT_TRUE(Colours(image, 1014).count(Pixel(kOwnerInk)));
  EXPECT_FALSE(Colours(image, 1015).count(Pixel(kOwnerInk)));
}

TEST_F(ControlDrawing, StatesAndSelectionsShow) {
  // Each change alters the control's pixels, and only where that control is.
  struct Case {
    int id;
    const char* action;
    int other;  // a control whose pixels stay
  } cases[] = {
      {1004, "click 1004", 1003},     {1006, "click 1006", 1004},         {1015, "pick 1015 Plain", 1014},
      {1016, "pick 1016 Two", 1015},  {1010, "type 1010 Other", 1011},     {1017, "spin 1018 3", 1010},
      {1019, "scroll 1019 thumbposition 80", 1017},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const kesh_test::Image before = Shot("before");
    KeshUiHost host(dialog);
    ASSERT_TRUE(host.Do(c.action));
    if (c.id == 1019) SetScrollPos(GetDlgItem(dialog, 1019), SB_CTL, 80, TRUE);  // the parent's part of a scroll
    const kesh_test::Image after = Shot("after");
    EXPECT_NE(Colours(before, c.id), std::set<uint32_t>()) << "nothing drawn";
    bool changed = false, otherSame = true;
    RECT r = Place(c.id), o = Place(c.other);
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) changed |= before.at(int(x), int(y)) != after.at(int(x), int(y));
    for (LONG y = o.top; y < o.bottom; ++y)
      for (LONG x = o.left; x < o.right; ++x) otherSame &= before.at(int(x), int(y)) == after.at(int(x), int(y));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(otherSame);
  }
}

TEST_F(ControlDrawing, PasswordEditShowsOneStarPerCharacterInTheDumpAndThePng) {
  // Beside the password edit (1013, "secret"), two plain edits of its size: one
  // holding "******", one holding the text itself.
  RECT r = Place(1013);
  const DWORD plain = WS_CHILD | WS_VISIBLE | WS_BORDER;
  for (auto [id, text, top] : {std::tuple{5001, u"******", 300}, std::tuple{5002, u"secret", 330}})
    CreateWindowExW(0, u"Edit", text, plain, int(r.left), top, int(r.right - r.left), int(r.bottom - r.top), dialog,
                    reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
  MoveWindow(dialog, 0, 0, 400, 360, FALSE);
  const kesh_test::Image image = Shot("password");
  EXPECT_TRUE(SamePixels(image, 1013, 5001));
  EXPECT_FALSE(SamePixels(image, 1013, 5002));

  DestroyWindow(GetDlgItem(dialog, 5001));
  DestroyWindow(GetDlgItem(dialog, 5002));
  const std::string dump = KeshUiHost(dialog).Dump();
  EXPECT_NE(dump.find("1013 edit visible=1 enabled=1 text=\"******\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("secret"), std::string::npos) << dump;
  // The control itself still holds the text.
  WCHAR text[16] = {};
  GetDlgItemTextW(dialog, 1013, text, 16);
  EXPECT_EQ(std::u16string(text), u"secret");
}

// "\n\r" and "\r\n" break a label's line as "\n" does, leaving no mark of the '\r'.
TEST_F(ControlDrawing, LineBreakPairsDrawAsOneBreak) {
  MoveWindow(dialog, 0, 0, 400, 440, FALSE);
  const std::pair<int, const char16_t*> labels[] = {
      {5004, u"Size(&S):\n(1 to 200 points)"}, {5005, u"Size(&S):\n\r(1 to 200 points)"},
      {5006, u"Size(&S):\r\n(1 to 200 points)"}, {5007, u"Size(&S):\n(1 to 200 pointz)"}};
  int top = 300;  // below the fixture's buttons
  for (auto [id, text] : labels) {
    CreateWindowExW(0, u"Static", text, WS_CHILD | WS_VISIBLE, 10, top, 200, 30, dialog,
                    reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
    top += 30;
  }
  const kesh_test::Image image = Shot("line_breaks");
  EXPECT_TRUE(SamePixels(image, 5004, 5005));
  EXPECT_TRUE(SamePixels(image, 5004, 5006));
  EXPECT_FALSE(SamePixels(image, 5004, 5007));  // the comparison sees a one-letter change
}

// A tab moves the rest of a list entry to the next tab stop: every 32 dialog
// units (64 pixels) by default, else as LB_SETTABSTOPS says.
TEST_F(ControlDrawing, ListEntriesFollowTheirTabStops) {
  MoveWindow(dialog, 0, 0, 400, 400, FALSE);
  HWND list = CreateWindowExW(0, u"ListBox", u"", WS_CHILD | WS_VISIBLE | LBS_USETABSTOPS, 10, 300, 300, 40, dialog,
                              reinterpret_cast<HMENU>(intptr_t(5003)), nullptr, nullptr);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"\tX"));
  // The first column of the text colour in the list, from its left edge.
  auto firstInk = [&](const kesh_test::Image& image) {
    const uint32_t ink = Pixel(GetSysColor(COLOR_WINDOWTEXT));
    for (int x = 10; x < 310; ++x)
      for (int y = 301; y < 339; ++y)
        if (image.at(x, y) == ink) return x - 10;
    return -1;
  };
  struct Case {
    std::vector<int> stops;
    int at;  // pixels from the list's edge to the stop: the border, the margin, the stop
  } const cases[] = {{{}, 3 + 64}, {{50}, 3 + 100}, {{20, 70}, 3 + 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    SendMessageW(list, LB_SETTABSTOPS, c.stops.size(), c.stops.empty() ? 0 : reinterpret_cast<LPARAM>(c.stops.data()));
    const int x = firstInk(Shot("tabs"));
    EXPECT_GE(x, c.at);
    EXPECT_LT(x, c.at + 3);
  }
}

TEST_F(ControlDrawing, SnapshotsGoWhereKeshUiSnapshotsSays) {
  const std::string folder = testing::TempDir() + "kesh_ui_snapshots_" + std::to_string(getpid());
  KeshUiHost host(dialog);
  unsetenv("KESH_UI_SNAPSHOTS");
  EXPECT_TRUE(KeshUiSnapshot(host, "step"));
  setenv("KESH_UI_SNAPSHOTS", folder.c_str(), 1);
  EXPECT_TRUE(KeshUiSnapshot(host, "step"));
  unsetenv("KESH_UI_SNAPSHOTS");
  const kesh_test::Image image = kesh_test::ReadPng(folder + "/step.png");
  EXPECT_EQ(image.width, 400);
  EXPECT_EQ(image.height, 300);
  FILE* dump = std::fopen((folder + "/step.txt").c_str(), "r");
  ASSERT_NE(dump, nullptr);
  char line[64] = {};
  EXPECT_NE(std::fgets(line, sizeof line, dump), nullptr);
  EXPECT_EQ(std::string(line), "dialog 200 \"Fixture\"\n");
  std::fclose(dump);
  std::remove((folder + "/step.png").c_str());
  std::remove((folder + "/step.txt").c_str());
  rmdir(folder.c_str());
}

}  // namespace
