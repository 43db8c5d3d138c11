// The document pages and their dialogs draw the entries of their own lists
// (names, and the mark of a constrained option): each answers WM_DRAWITEM for
// exactly the lists its procedure names. An entry drawn leaves its option's name in the
// GDI journal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi.h"
#include "platform/gdiimage.h"
#include "platform/window.h"
#include "tests/ui/settings_page_fixture.h"
#include "ui/docprop/dpu_color.h"
#include "ui/docprop/dpu_finishing.h"
#include "ui/docprop/dpu_paper.h"
#include "ui/pages/dpu_page.h"

namespace {

// Sends WM_DRAWITEM by hand to the document pages and to two of their dialogs, and looks for the
// entry's name in the GDI journal. Arrange gives every option list it sets the same first name, so
// Draws can search for one text whichever list it is asked about. Pages are opened one after
// another through OpenPage, whereas dialogs are probed from inside the script that RunDialog runs
// while they are open.
class DocumentPageListDrawing : public kesh_test::SettingsPageTest {
 protected:
  void Arrange() override {
    Set(72, 40);
    Set(48, 100);
    const std::vector<pt_double::Option> two = {{"ONE", 1, u"First Entry"}, {"TWO", 2, u"Second Entry"}};
    for (DWORD id : {243u, 242u, 245u, 375u, 252u, 301u, 266u, 268u, 184u, 244u, 253u, 201u, 227u, 202u, 224u, 254u,
                     259u, 29u, 30u})
      pt_double::SetOptions(part, id, two, "ONE");
    // These three lists need their own keywords and values, but keep the shared first name that
    // Draws looks for.
    pt_double::SetOptions(part, 240, {{"A4", 9, u"First Entry"}, {"Letter", 1, u"Second Entry"}}, "A4");
    pt_double::SetOptions(part, 249, {{"NONE", 111, u"First Entry"}, {"VERTICAL", 337, u"Second Entry"}}, "NONE");
    pt_double::SetOptions(part, 299, {{"1", 222, u"First Entry"}, {"2", 223, u"Second Entry"}}, "1");
  }
  // Whether the page drew entry 0 of list `id` when asked to.
  bool Draws(HWND page, int id) {
    HWND list = GetDlgItem(page, id);
    // A missing or empty list counts as not drawn, so the test names its id instead of sending a
    // request for an entry that does not exist.
    if (!list || SendMessageW(list, CB_GETCOUNT, 0, 0) < 1) return false;
    HDC screen = GetDC(page);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 20);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // Filled in as Windows would for an owner-drawn combo box, but aimed at a memory bitmap. The
    // entry's own item data goes along, because a procedure may find the option through it.
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_COMBOBOX;
    item.CtlID = UINT(id);
    item.itemID = 0;
    item.itemAction = ODA_DRAWENTIRE;
    item.hwndItem = list;
    item.hDC = dc;
    item.rcItem = {0, 0, 200, 20};
    item.itemData = ULONG_PTR(SendMessageW(list, CB_GETITEMDATA, 0, 0));
    // Old lines are thrown away and the journal is on only during the message, so a name found
    // below comes from this one request.
    KeshGdiJournalTake();
    KeshGdiJournalEnable(true);
    SendMessageW(page, WM_DRAWITEM, WPARAM(id), reinterpret_cast<LPARAM>(&item));
    KeshGdiJournalEnable(false);
    bool drawn = false;
    for (const std::string& line : KeshGdiJournalTake()) drawn |= line.find("First Entry") != std::string::npos;
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(page, screen);
    return drawn;
  }
};

TEST_F(DocumentPageListDrawing, EachPageDrawsTheListsItsProcedureNames) {
  const struct {
    WORD page;
    DLGPROC proc;
    std::vector<int> drawn;
  } pages[] = {
      {DPU_PAPER_PAGE, dpuPaperPageProc, {1203, 1205, 1207, 1213, 1215, 1218, 1239}},
      {DPU_FINISHING_PAGE, dpuFinishingPageProc, {1403, 1405, 1503, 1505, 1507, 1510}},
      {DPU_COLOR_PAGE, dpuColorPageProc, {1603}},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.page);
    HWND page = OpenPage(p.page, p.proc);
    ASSERT_NE(page, nullptr);
    for (int id : p.drawn) EXPECT_TRUE(Draws(page, id)) << id;
    // Closes this sheet before the next round opens another page.
    sheet.reset();
  }
}

TEST_F(DocumentPageListDrawing, EachDialogDrawsTheListsItsProcedureNames) {
  // Both records are passed by address in the table below, so they have to outlive every RunDialog
  // call.
  DetailsParam details{DETAILS_SIGNATURE, &f.context, 0, 0, 0, 0};
  ColorAdvancedParam advanced{};
  advanced.signature = COLORADV_SIGNATURE;
  advanced.context = &f.context;
  const struct {
    WORD dialog;
    DLGPROC proc;
    LPARAM param;
    std::vector<int> drawn;
  } dialogs[] = {
      {DPU_DETAILS_DIALOG, dpuDetailsDlgProc, reinterpret_cast<LPARAM>(&details), {1226, 1237}},
      {DPU_COLORADV_DIALOG, dpuColorAdvDlgProc, reinterpret_cast<LPARAM>(&advanced),
       {1235, 1228, 1605, 1607, 1612, 1614}},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.dialog);
    RunDialog(d.dialog, d.proc, d.param, [&](KeshUiHost& user, HWND dialog) {
      for (int id : d.drawn) EXPECT_TRUE(Draws(dialog, id)) << id;
      user.Cancel();
    });
  }
}

}  // namespace
