// uishot --fit FILE: how each control's text fits the control (the hidden ones
// too, which other printers and settings show), measured
// with the font the control draws with (its own, else the controls' default)
// and laid out as platform/ctldraw.cpp lays it out: labels wrap between words,
// buttons, check boxes, radios and group-box labels keep one line per line
// break. A list box fits when its widest line fits beside its scroll bar and
// its lines fit its rows, or it has a vertical scroll bar to reach the rest.
// One line per control with a text:
//
//   ID KIND visible=1 fits=1 width=NEED/HAVE height=NEED/HAVE text="..."
//
// (a list's text is its lines, separated by "\n").
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tools/uishot/uishot.h"

namespace {

constexpr int kBox = 13;       // check box and radio mark
constexpr int kArrowBox = 18;  // a combo box's button

std::string Quote(const std::u16string& text) {
  std::string out = "\"";
  for (char c : KeshUtf8FromWide(text)) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out + "\"";
}

}  // namespace

bool UishotWriteFit(HWND target, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT fallback = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
  for (HWND c = GetWindow(target, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const KeshControlKind kind = KeshGetControlKind(c);
    const DWORD style = DWORD(GetWindowLongW(c, GWL_STYLE));
    RECT r;
    GetClientRect(c, &r);
    int width = int(r.right - r.left), height = int(r.bottom - r.top);
    std::u16string text = KeshControlText(c);
    bool wrap = false;
    switch (kind) {
      case KeshControlKind::kStatic: {
        const DWORD type = style & SS_TYPEMASK;
        if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_LEFTNOWORDWRAP &&
            type != SS_SIMPLE)
          continue;
        wrap = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
        if (!(style & SS_NOPREFIX)) text = KeshLabelText(text);
        break;
      }
      case KeshControlKind::kPushButton:
        if (style & BS_BITMAP) continue;
        width -= 6;
        wrap = style & BS_MULTILINE;
        text = KeshLabelText(text);
        break;
      case KeshControlKind::kCheckBox:
      case KeshControlKind::kRadio:
        width -= kBox + 4;
        wrap = style & BS_MULTILINE;
        text = KeshLabelText(text);
        break;
      case KeshControlKind::kGroupBox:
        width -= 16;  // the label lies between the frame's two 8-pixel ends
        text = KeshLabelText(text);
        break;
      case KeshControlKind::kListBox: {
        if (KeshIsOwnerDrawn(c)) continue;
        const std::vector<std::u16string> entries = KeshListEntries(c);
        if (entries.empty()) continue;
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0));
        HGDIOBJ previous = SelectObject(dc, font ? font : fallback);
        const int row = std::max(1, int(SendMessageW(c, LB_GETITEMHEIGHT, 0, 0)));
        const int rows = std::max(0, (height - 2) / row);
        const bool more = int(entries.size()) > rows;
        const bool scrolls = style & WS_VSCROLL;
        // The scroll bar takes its place on the right when it shows (ctldraw.cpp).
        const int have = width - 2 - 4 - (scrolls && (more || (style & LBS_DISABLENOSCROLL)) ? kArrowBox : 0);
        int widest = 0;
        std::u16string all;
        for (const std::u16string& entry : entries) {
          widest = std::max(widest, KeshTextWidth(dc, entry));
          all += (all.empty() ? u"" : u"\n") + entry;
        }
        SelectObject(dc, previous);
        const bool fits = widest <= have && (!more || scrolls);
        out << GetDlgCtrlID(c) << " " << KeshControlKindName(kind) << " visible=" << (IsWindowVisible(c) ? 1 : 0)
            << " fits=" << (fits ? 1 : 0) << " width=" << widest << "/" << have << " height=" << row * int(entries.size())
            << "/" << rows * row << " text=" << Quote(all) << "\n";
        continue;
      }
      case KeshControlKind::kComboBox: {
        if (KeshIsOwnerDrawn(c)) continue;  // the page draws the field
        const std::vector<std::u16string> entries = KeshListEntries(c);
        const int selection = KeshListSelection(c);
        if (selection < 0 || size_t(selection) >= entries.size()) continue;
        text = entries[size_t(selection)];
        width -= 6 + kArrowBox;
        break;
      }
      default:
        continue;
    }
    if (text.empty()) continue;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0));
    HGDIOBJ previous = SelectObject(dc, font ? font : fallback);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const std::vector<std::u16string> lines = KeshTextLines(dc, text, width, wrap);
    int widest = 0;
    for (const std::u16string& line : lines) widest = std::max(widest, KeshTextWidth(dc, line));
    const int tall = int(metrics.tmHeight) * int(lines.size());
    // A one-line label may stand in a box lower than its line (the Parts' 8-unit
    // labels); only a text of several lines has to fit the height.
    const bool fits = widest <= width && (lines.size() == 1 || tall <= height);
    SelectObject(dc, previous);
    out << GetDlgCtrlID(c) << " " << KeshControlKindName(kind) << " visible=" << (IsWindowVisible(c) ? 1 : 0)
        << " fits=" << (fits ? 1 : 0) << " width=" << widest
        << "/" << width << " height=" << tall << "/" << height << " text=" << Quote(text) << "\n";
  }
  DeleteObject(fallback);
  DeleteDC(dc);
  return bool(out);
}
