// The margin dialog (template 112 of keshpanel) over the settings double:
// what it shows for stored shifts, what OK writes, the binding-margin group
// by duplex, that Cancel writes nothing, the pictures by orientation, help.
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "platform/gdiimage.h"
#include "platform/htmlhelp.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/ui/settings_page_fixture.h"
#include "ui/docprop/dpu_margin.h"

namespace {

// Runs the real margin dialog procedure over the settings double and checks both directions: items
// 46, 47 and 49 into the three fields, and the fields back into those items at OK. Arrange resets
// the items and points one MarginParam at the fixture's context. Run hands that same record to the
// dialog and lets a script act as the user; each script ends with Ok or Cancel, which the tests
// expect to come back as 1 or 0. The picture test instead matches GDI journal lines against
// digests of the module's own bitmaps, and the last test opens the dialog with no record at all.
class MarginDialogTest : public kesh_test::SettingsPageTest {
 protected:
  void Arrange() override {
    // Item 46 holds the horizontal shift, 47 the vertical one and 49 the binding margin. All start
    // at 0, so a test that spins a field can expect the step count itself as the value.
    pt_double::SetNumber(part, 46, 0);
    pt_double::SetNumber(part, 47, 0);
    pt_double::SetNumber(part, 49, 0);
    // Two-sided is the starting state, which leaves the binding group enabled unless a test calls
    // Duplex again before it opens the dialog.
    Duplex("LongEdge");
    pt_double::SetOptions(part, 301, {{"PORTRAIT", 231, u"Portrait"}, {"LANDSCAPE", 232, u"Landscape"}}, "PORTRAIT");
    param.signature = MARGIN_SIGNATURE;
    param.context = &f.context;
  }
  void Duplex(const std::string& current) {
    pt_double::SetOptions(part, 249, {{"None", 111, u"Off"}, {"LongEdge", 112, u"Long Edge"}}, current);
  }
  // The record goes in by address through the LPARAM, so what the dialog procedure puts into it,
  // such as the limits, can still be read from param after Run returns.
  INT_PTR Run(std::function<void(KeshUiHost&, HWND)> script) {
    return RunDialog(DPU_MARGIN_DIALOG, dpuMarginDlgProc, reinterpret_cast<LPARAM>(&param), std::move(script));
  }
  static bool Shown(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)); }
  static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)); }
  // The cut to 16 bits gives a negative shift its sign back if the item holds it as an unsigned
  // word: 65506 reads as -30.
  SHORT Stored(DWORD id) { return SHORT(pt_double::Number(part, id)); }

  MarginParam param{};
};

TEST_F(MarginDialogTest, StoredShiftsShownAndWrittenBackCorrected) {
  // A stored 800 lies outside -500..500. It reaches the field unchanged and becomes 500 only when
  // OK reads the field back.
  const struct {
    LONG stored;
    const char* shown;
    SHORT written;
  } cases[] = {{-30, "-30", -30}, {800, "800", 500}, {0, "0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    pt_double::SetNumber(part, 46, c.stored);
    EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
                EXPECT_EQ(Text(dialog, DPU_MARGIN_HORIZONTAL), c.shown);
                EXPECT_EQ(Text(dialog, DPU_MARGIN_VERTICAL), "0");
                user.Ok();
              }),
              1);
    EXPECT_EQ(Stored(46), c.written);
    // The record starts zeroed, so limits found here were filled in while the dialog ran.
    EXPECT_EQ(param.horizontalMin, -500);
    EXPECT_EQ(param.bindingMax, 500);
  }
}

TEST_F(MarginDialogTest, CancelAfterSpinningWritesNothing) {
  pt_double::SetNumber(part, 47, 20);
  // Emptied after the setup, so that the log can hold only writes made by the dialog.
  pt_double::Writes().clear();
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              user.Spin(1924, 3);
              user.Spin(1925, -2);
              user.Spin(1926, 4);
              // Three steps up from 0 show that the spins reached the fields; the empty log below
              // then means that Cancel dropped real edits.
              EXPECT_EQ(Text(dialog, DPU_MARGIN_HORIZONTAL), "3");
              user.Cancel();
            }),
            0);
  EXPECT_TRUE(pt_double::Writes().empty());
  EXPECT_EQ(Stored(47), 20);
}

TEST_F(MarginDialogTest, SpunValuesWrittenAtOk) {
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND) {
              user.Spin(1924, 3);
              user.Spin(1925, -2);
              user.Spin(1926, 4);
              user.Ok();
            }),
            1);
  EXPECT_EQ(Stored(46), 3);
  EXPECT_EQ(Stored(47), -2);
  EXPECT_EQ(Stored(49), 4);
}

TEST_F(MarginDialogTest, BindingGroupByDuplex) {
  // Two-sided: shown and free.
  Run([&](KeshUiHost& user, HWND dialog) {
    // 1926 is the spin control of the binding margin. The same four ids are checked in each of the
    // three duplex states, so the group has to change as a whole.
    for (int id : {1230, 1736, 1737, 1926}) {
      EXPECT_TRUE(Shown(dialog, id)) << id;
      EXPECT_TRUE(Enabled(dialog, id)) << id;
    }
    EXPECT_TRUE(KeshUiSnapshot(user, "margin_duplex"));
    user.Cancel();
  });
  // One-sided: shown but disabled, its value still written at OK.
  Duplex("None");
  pt_double::SetNumber(part, 49, 120);
  pt_double::Writes().clear();
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              for (int id : {1230, 1736, 1737, 1926}) {
                EXPECT_TRUE(Shown(dialog, id)) << id;
                EXPECT_FALSE(Enabled(dialog, id)) << id;
              }
              EXPECT_EQ(Text(dialog, DPU_MARGIN_BINDING), "120");
              user.Ok();
            }),
            1);
  // 120 was stored before the dialog opened, so the value alone could not tell a write from no
  // write; the log shows that OK did write it, once.
  EXPECT_EQ(pt_double::Writes().count(49), 1u);
  EXPECT_EQ(Stored(49), 120);
  // Without the duplex feature: hidden, the shifts still work in -500..500.
  pt_double::Unsupported().insert(249);
  EXPECT_EQ(Run([&](KeshUiHost& user, HWND dialog) {
              for (int id : {1230, 1736, 1737, 1926}) EXPECT_FALSE(Shown(dialog, id)) << id;
              EXPECT_TRUE(Shown(dialog, DPU_MARGIN_HORIZONTAL));
              // 600 steps from 0 overshoot both limits. The fields already stop at -500 and 500
              // while spinning, before OK corrects anything.
              user.Spin(1924, -600);
              user.Spin(1925, 600);
              EXPECT_EQ(Text(dialog, DPU_MARGIN_HORIZONTAL), "-500");
              EXPECT_EQ(Text(dialog, DPU_MARGIN_VERTICAL), "500");
              user.Ok();
            }),
            1);
  EXPECT_EQ(Stored(46), -500);
  EXPECT_EQ(Stored(47), 500);
}

// The journal names a drawn DIB by the FNV-1a digest of its stored pixel
// rows: the same digest over a bitmap resource of keshpanel, read here
// straight from the module, tells which picture went where.
std::string ResourceDigest(HMODULE module, int id) {
  // Resource type 2 is RT_BITMAP. Its data starts at the BITMAPINFOHEADER, without the file header
  // that a .bmp file has in front.
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2));
  // Failures come back as words, which never equal a digest starting with '#', so a failed
  // comparison prints the reason.
  if (!found) return "missing";
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  BITMAPINFOHEADER header{};
  std::memcpy(&header, data, sizeof header);
  // Up to 8 bits per pixel a colour table would stand between header and pixels. Above that the
  // rows are taken to begin biSize bytes into the data.
  if (header.biBitCount <= 8 || SizeofResource(module, found) < header.biSize) return "unexpected format";
  // DIB rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
  // so 16 bytes.
  const size_t stride = ((size_t(header.biWidth) * header.biBitCount + 31) / 32) * 4;
  // A negative height marks a top-down bitmap; the number of rows is its absolute value.
  const size_t size = stride * size_t(header.biHeight < 0 ? -header.biHeight : header.biHeight);
  if (header.biSize + size > SizeofResource(module, found)) return "short";
  uint32_t digest = 2166136261u;
  // The byte is mixed in before the multiplication, which makes it FNV-1a rather than FNV-1, and
  // the product must wrap at 32 bits.
  for (size_t i = 0; i < size; ++i) digest = (digest ^ data[header.biSize + i]) * 16777619u;
  char text[12];
  std::snprintf(text, sizeof text, "#%08x", unsigned(digest));
  return text;
}

// One StretchDIBits call read from the journal, with the destination turned from origin and size
// into a rectangle so that it compares directly with a frame.
struct Drawn {
  std::string bits;
  RECT at;
  DWORD rop;
};

TEST_F(MarginDialogTest, PicturesByOrientationDrawnIntoTheirFrames) {
  // Opens the dialog once, collects what one paint draws and passes the two frame rectangles out,
  // since the frames can be measured only while the dialog exists.
  const auto paint = [&](std::vector<Drawn>* drawn, RECT* position, RECT* binding) {
    Run([&](KeshUiHost& user, HWND dialog) {
      for (auto [frame, rect] : {std::pair<int, RECT*>{1939, position}, {1940, binding}}) {
        GetWindowRect(GetDlgItem(dialog, frame), rect);
        // A null source window means screen coordinates. The RECT is handed over as two points,
        // which brings both corners into the dialog's client coordinates, those of the drawing
        // calls.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(rect), 2);
      }
      KeshGdiJournalEnable(true);
      // The result is dropped on purpose: it empties the journal, so the loop below sees only the
      // lines of this paint.
      KeshGdiJournalTake();
      user.Paint();
      for (const std::string& line : KeshGdiJournalTake()) {
        Drawn d{};
        long x = 0, y = 0, w = 0, h = 0, xs = 0, ys = 0, ws = 0, hs = 0, rop = 0;
        char bits[16] = {};
        // All ten conversions must succeed, which skips the journal lines of other calls. The
        // source rectangle is parsed only to get to the raster operation and the digest.
        if (std::sscanf(line.c_str(), "StretchDIBits(%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld) bits=%10s", &x, &y, &w, &h,
                        &xs, &ys, &ws, &hs, &rop, bits) != 10)
          continue;
        drawn->push_back({bits, RECT{LONG(x), LONG(y), LONG(x + w), LONG(y + h)}, DWORD(rop)});
      }
      KeshGdiJournalEnable(false);
      user.Cancel();
    });
  };
  const struct {
    const char* orientation;
    int position, positionMask, binding, bindingMask;
  } cases[] = {{"PORTRAIT", 1912, 1913, 1916, 1917}, {"LANDSCAPE", 1910, 1911, 1914, 1915}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    pt_double::SetOptions(part, 301, {{"PORTRAIT", 231, u"Portrait"}, {"LANDSCAPE", 232, u"Landscape"}},
                          c.orientation);
    std::vector<Drawn> drawn;
    RECT position{}, binding{};
    paint(&drawn, &position, &binding);
    // Each picture through its mask: the mask with SRCAND, then the picture with SRCPAINT.
    const struct {
      int id;
      DWORD rop;
      const RECT& frame;
    } expected[] = {{c.positionMask, SRCAND, position}, {c.position, SRCPAINT, position},
                    {c.bindingMask, SRCAND, binding}, {c.binding, SRCPAINT, binding}};
    // The loop indexes expected by the position in drawn, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(drawn.size(), std::size(expected));
    for (size_t i = 0; i < drawn.size(); ++i) {
      SCOPED_TRACE(expected[i].id);
      EXPECT_EQ(drawn[i].bits, ResourceDigest(panel, expected[i].id));
      EXPECT_EQ(drawn[i].rop, expected[i].rop);
      EXPECT_EQ(drawn[i].at.left, expected[i].frame.left);
      EXPECT_EQ(drawn[i].at.top, expected[i].frame.top);
      EXPECT_EQ(drawn[i].at.right, expected[i].frame.right);
      EXPECT_EQ(drawn[i].at.bottom, expected[i].frame.bottom);
    }
  }
  // The premise: the pictures of the two orientations differ.
  EXPECT_NE(ResourceDigest(panel, 1912), ResourceDigest(panel, 1910));
  EXPECT_NE(ResourceDigest(panel, 1916), ResourceDigest(panel, 1914));
}

TEST_F(MarginDialogTest, HelpShowsItsTopicOrIsHidden) {
  // The topic's file name is appended to this text as it stands, so the folder has to end in a
  // backslash.
  pt_double::SetText(part, 126, "C:\\help\\");
  Run([&](KeshUiHost& user, HWND dialog) {
    EXPECT_TRUE(Shown(dialog, 9));
    EXPECT_TRUE(user.Click(9));
    user.Cancel();
  });
  ASSERT_EQ(KeshHtmlHelpCalls().size(), 1u);
  EXPECT_EQ(KeshHtmlHelpCalls()[0].file, u"C:\\help\\IDH_DPOSITION.htm");
  EXPECT_EQ(KeshHtmlHelpCalls()[0].command, HH_DISPLAY_TOPIC);
  pt_double::SetText(part, 126, "");
  Run([&](KeshUiHost& user, HWND dialog) {
    EXPECT_FALSE(Shown(dialog, 9));
    user.Cancel();
  });
}

TEST_F(MarginDialogTest, WithoutARecordTheDialogHasNoValues) {
  // Run would pass the record, so this test installs its script and opens the dialog itself, with
  // 0 as the LPARAM.
  KeshSetDialogScript(DPU_MARGIN_DIALOG, [&](HWND dialog) {
    EXPECT_EQ(Text(dialog, DPU_MARGIN_HORIZONTAL), "");
    EndDialog(dialog, 0);
  });
  EXPECT_EQ(DialogBoxParamW(panel, MAKEINTRESOURCEW(DPU_MARGIN_DIALOG), nullptr, dpuMarginDlgProc, 0), 0);
}

}  // namespace
