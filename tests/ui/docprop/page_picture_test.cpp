// What a user sees of the document pages that draw the layout preview: after
// the page painted, the preview fills its frame, with and without the
// maker's logo (whose painting erases the page too). The page's picture is
// read back from PNG; the preview's backdrop is bluish, the page grey.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/printer_folder.h"
#include "tests/ui/layoutview/preview_fixture.h"
#include "tests/ui/settings_page_fixture.h"
#include "ui/docprop/dpu_color.h"
#include "ui/docprop/dpu_finishing.h"
#include "ui/docprop/dpu_paper.h"

namespace {

// The share (0 to 1) of the frame's inside that the preview's backdrop
// covers in the sheet's picture; -1 when the picture cannot be taken.
double PreviewCover(KeshPropertySheet& sheet, HWND frame) {
  KeshUiHost user(sheet);
  const std::string png = ::testing::TempDir() + "docprop_page_picture.png";
  if (!KeshWriteSnapshot(user, png, "")) return -1;
  const lvu_test::Picture picture = lvu_test::ReadPng(png);
  std::remove(png.c_str());
  RECT area{};
  GetWindowRect(frame, &area);
  MapWindowPoints(nullptr, sheet.Window(), reinterpret_cast<POINT*>(&area), 2);
  if (picture.width < area.right || picture.height < area.bottom) return -1;
  int backdrop = 0, inside = 0;
  for (int y = area.top + 2; y < area.bottom - 2; ++y)
    for (int x = area.left + 2; x < area.right - 2; ++x) {
      const lvu_test::Rgb c = picture.At(x, y);
      ++inside;
      backdrop += c.b > c.r + 10;
    }
  return inside ? double(backdrop) / inside : -1;
}

using DocumentPagePicture = kesh_test::SettingsPageTest;

TEST_F(DocumentPagePicture, ThePreviewStaysVisibleAfterThePagePaints) {
  const struct {
    WORD id;
    DLGPROC proc;
  } pages[] = {{DPU_PAPER_PAGE, dpuPaperPageProc}, {DPU_COLOR_PAGE, dpuColorPageProc},
               {DPU_FINISHING_PAGE, dpuFinishingPageProc}};
  Set(72, 40);
  Set(48, 100);
  Set(14, 9);
  // What the preview reads: one page per sheet, portrait.
  pt_double::SetOptions(part, 299, {{"1", 222, u"1"}, {"2", 223, u"2"}}, "1");
  pt_double::SetOptions(part, 301, {{"PORTRAIT", 231, u"Portrait"}, {"LANDSCAPE", 232, u"Landscape"}}, "PORTRAIT");
  pt_double::SetOptions(part, 249, {{"NONE", 111, u"Off"}, {"VERTICAL", 337, u"Long Edge"}}, "NONE");
  pt_double::SetOptions(part, 221, {{"NORMAL", 428, u"Normal"}, {"REVERSE", 429, u"Reverse"}}, "NORMAL");
  pt_double::SetOptions(part, 266, {{"OFF", 148, u"Off"}, {"TopLeft", 149, u"Top Left"}}, "OFF");
  pt_double::SetOptions(part, 268, {{"OFF", 158, u"Off"}, {"Left2", 163, u"2 at Left"}}, "OFF");
  pt_double::SetOptions(part, 184, {{"OFF", 332, u"Off"}, {"RightFold", 333, u"Right Fold"}}, "OFF");
  pt_double::SetPaper(part, 9, {{4958, 7017}, {100, 100, 4858, 6917}, {600, 600}});
  for (const auto& p : pages) {
    for (const char* model : {"Kesh Colour 5200", "Derno Colour 5200"}) {
      SCOPED_TRACE(std::to_string(p.id) + " " + model);
      kesh_test::PrinterFolder printer(u"Kesh Page Picture", model);
      pt_double::SetHandle(part, 169, printer.Open());
      ASSERT_NE(OpenPage(p.id, p.proc), nullptr);
      EXPECT_GT(PreviewCover(*sheet, Control(1100)), 0.5);
      sheet.reset();
      pt_double::SetHandle(part, 169, nullptr);
    }
  }
}

}  // namespace
