// The layout preview over the settings double: an A4 portrait sheet at 600 dpi
// on a PDL-40 printer, no finishing, one page per sheet, drawn into control
// 1100 (284 x 264) of a dialog of its own and read back from PNG.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdiimage.h"
#include "platform/module.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/driver/diag_capture.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/layoutview/lvu.h"

namespace lvu_test {

inline constexpr int kWidth = 284, kHeight = 264;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool Grey() const { return r == g && g == b; }
};
inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A picture read back from PNG.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> px;  // 0x00RRGGBB
  Rgb At(int x, int y) const {
    uint32_t v = px[size_t(y) * width + x];
    return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)};
  }
  bool operator==(const Picture& o) const { return width == o.width && height == o.height && px == o.px; }
};

inline Picture ReadPng(const std::string& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return picture;
  picture.width = int(image.width);
  picture.height = int(image.height);
  picture.px.resize(size_t(picture.width) * picture.height);
  for (size_t i = 0; i < picture.px.size(); ++i)
    picture.px[i] = uint32_t(bytes[3 * i]) << 16 | uint32_t(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
  return picture;
}

// The colours of the preview, as the test states them.
inline constexpr Rgb kWhite{255, 255, 255}, kBackdrop{217, 224, 255}, kSheetTopLeft{192, 192, 192},
    kSheetBottomRight{136, 136, 136}, kOuterShadow{203, 209, 233}, kInnerShadow{168, 176, 210},
    kBlue{0, 128, 192}, kNumber{64, 120, 248}, kGrid{0, 160, 160}, kStaple{239, 18, 18}, kCurlOutline{130, 130, 130};

// The sheet's centre: the middle of the control's width and of the band above
// the paper's name (85 % of its height).
inline constexpr LONG kCentreX = 284 / 2, kCentreY = 264 * 85 / 100 / 2;
// The A4 portrait sheet of one page per sheet (75 x 97 preview pixels centred
// on kCentreX, kCentreY).
inline constexpr RECT kSheet{kCentreX - 37, kCentreY - 48, kCentreX - 37 + 75, kCentreY - 48 + 97};
// How far positions worked out for a sheet at 68, 52 move with it.
inline constexpr LONG kShiftX = kSheet.left - 68, kShiftY = kSheet.top - 52;

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt_double::Reset();
    KeshWindowsReset();
    part = f.Private();
    panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(panel, nullptr);
    pt_double::SetHandle(part, 167, panel);
    Set(72, 40);     // PDL kind
    Set(13, 1);      // portrait
    Set(14, 9);      // A4
    Set(48, 100);    // scale
    Set(253, 122);   // colour
    Set(299, 222);   // one page per sheet
    Set(266, 148);   // no staple
    Set(268, 158);   // no punch
    Set(184, 332);   // no Z-fold
    Set(22, 1);      // simplex
    Set(20, 600);
    A4(9);
    pt_double::SetOptions(part, 240, {{"A4", 9, u"A4"}, {"A5", 11, u"A5"}}, "A4");
    dialog = CreateWindowExW(0, u"#32770", u"Preview", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                             nullptr, nullptr, nullptr);
    control = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, kWidth, kHeight, dialog,
                              reinterpret_cast<HMENU>(LVU_PREVIEW_CONTROL), nullptr, nullptr);
    ASSERT_NE(control, nullptr);
  }
  void TearDown() override {
    KeshGdiJournalEnable(false);
    KeshGdiJournalTake();
    KeshWindowsReset();
    pt_double::Reset();
    if (panel) FreeLibrary(panel);
  }

  void Set(DWORD id, LONG value) { pt_double::SetNumber(part, id, value); }
  void Unsupported(DWORD id) { pt_double::Unsupported().insert(id); }
  // A4 at 600 dpi with 100-pixel margins under paper id `id`.
  void A4(int id) { pt_double::SetPaper(part, id, {{4958, 7017}, {100, 100, 4858, 6917}, {600, 600}}); }

  // A new preview of the settings drawn once; the picture read back.
  Picture Draw(int mode = 0) {
    LayoutViewHandle* view = nullptr;
    EXPECT_EQ(lvuCreate(&f.context, mode, &view), S_OK);
    if (!view) return {};
    EXPECT_EQ(lvuUpdate(view), S_OK);
    EXPECT_EQ(lvuDrawPreview(view, control), S_OK);
    EXPECT_EQ(lvuDestroy(view), S_OK);
    return Snapshot();
  }
  Picture Snapshot() {
    const std::string path = ::testing::TempDir() + "lvu_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
    EXPECT_TRUE(KeshGdiWriteWindowPng(dialog, path.c_str()));
    // Under KESH_UI_SNAPSHOTS every picture is kept for looking at.
    KeshUiHost host(dialog);
    EXPECT_TRUE(KeshUiSnapshot(host, std::string("preview_") +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                                         std::to_string(++snapshots)));
    return ReadPng(path);
  }

  DalFixture f;
  const OemPrivateDevmode* part = nullptr;
  HMODULE panel = nullptr;
  HWND dialog = nullptr, control = nullptr;
  int snapshots = 0;
};

// The bounding box (inclusive corners) of the pixels within `area` for which
// `keep` (x, y) holds; all zero when there are none.
template <class Keep>
RECT BoxWhere(RECT area, Keep keep) {
  RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      if (keep(x, y)) {
        box.left = std::min<LONG>(box.left, x);
        box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x);
        box.bottom = std::max<LONG>(box.bottom, y);
      }
  if (box.left == INT32_MAX) return {};
  return box;
}
// The pixels of one colour within `area`.
inline RECT BoxOf(const Picture& p, const Rgb& colour, RECT area = {0, 0, kWidth, kHeight}) {
  return BoxWhere(area, [&](int x, int y) { return p.At(x, y) == colour; });
}
inline int CountOf(const Picture& p, const Rgb& colour, RECT area = {0, 0, kWidth, kHeight}) {
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) n += p.At(x, y) == colour;
  return n;
}
// The pixels that differ between two pictures.
inline RECT Changed(const Picture& a, const Picture& b) {
  return BoxWhere({0, 0, a.width, a.height}, [&](int x, int y) { return !(a.At(x, y) == b.At(x, y)); });
}

}  // namespace lvu_test
