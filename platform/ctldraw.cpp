// The controls' own drawing, in a plain flat style: what a user would read on
// the page (texts, states, entries, positions), not a likeness of Windows'
// controls. Everything is drawn with the GDI calls over cairo, from what the
// controls answer to their messages, so the picture follows their state.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr int kBox = 13;      // check box and radio size
constexpr int kArrowBox = 18;  // combo button, up-down halves, scroll-bar arrows
constexpr LONG kTabStop = 64;  // list boxes' default tab stops: 32 dialog units

// The controls' font when they were given none (the dialog font's size).
HFONT ControlFont() {
  static HFONT font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
  return font;
}

void Fill(HDC dc, const RECT& r, int color) { FillRect(dc, &r, GetSysColorBrush(color)); }

// A 1-pixel outline on the rectangle's inner edge.
void Outline(HDC dc, const RECT& r, int color, int width = 1) {
  for (int k = 0; k < width; ++k) {
    const LONG l = r.left + k, t = r.top + k, rr = r.right - k, b = r.bottom - k;
    if (rr <= l || b <= t) return;
    Fill(dc, {l, t, rr, t + 1}, color);
    Fill(dc, {l, b - 1, rr, b}, color);
    Fill(dc, {l, t, l + 1, b}, color);
    Fill(dc, {rr - 1, t, rr, b}, color);
  }
}

// A solid triangle of 4 rows pointing up, down, left or right, centred on the box.
enum class Arrow { kUp, kDown, kLeft, kRight };
void DrawArrow(HDC dc, const RECT& box, Arrow arrow, int color) {
  const LONG cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  for (LONG k = 0; k < 4; ++k) {
    switch (arrow) {
      case Arrow::kUp: Fill(dc, {cx - k, cy - 2 + k, cx + k + 1, cy - 1 + k}, color); break;
      case Arrow::kDown: Fill(dc, {cx - 3 + k, cy - 1 + k, cx + 4 - k, cy + k}, color); break;
      case Arrow::kLeft: Fill(dc, {cx - 2 + k, cy - k, cx - 1 + k, cy + k + 1}, color); break;
      case Arrow::kRight: Fill(dc, {cx - 1 + k, cy - 3 + k, cx + k, cy + 4 - k}, color); break;
    }
  }
}

void ArrowButton(HDC dc, const RECT& box, Arrow arrow, bool enabled) {
  Fill(dc, box, COLOR_BTNFACE);
  Outline(dc, box, COLOR_BTNSHADOW);
  DrawArrow(dc, box, arrow, enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
}

std::u16string TextOf(HWND window) {
  std::u16string text(size_t(GetWindowTextLengthW(window)) + 1, u'\0');
  text.resize(size_t(GetWindowTextW(window, text.data(), int(text.size()))));
  return text;
}

// A label as shown: "&&" is "&", any other "&" only marks the next letter.
std::u16string WithoutPrefix(const std::u16string& text) {
  std::u16string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == u'&' && k + 1 < text.size()) ++k;
    else if (text[k] == u'&') continue;
    out += text[k];
  }
  return out;
}

int Width(HDC dc, const std::u16string& text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
  return int(size.cx);
}

int LineHeight(HDC dc) {
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  return int(metrics.tmHeight);
}

// The text broken into lines at '\n' and, when `wrap`, between words to fit `width`.
std::vector<std::u16string> Lines(HDC dc, const std::u16string& text, int width, bool wrap) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    std::u16string paragraph = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    // "\r\n" and "\n\r" are each one line break, as GDI's text drawing takes them.
    if (!paragraph.empty() && paragraph.back() == u'\r') paragraph.pop_back();
    if (start > 0 && !paragraph.empty() && paragraph.front() == u'\r') paragraph.erase(0, 1);
    std::u16string line;
    size_t at = 0;
    while (wrap && at < paragraph.size()) {
      size_t space = paragraph.find(u' ', at);
      std::u16string word = paragraph.substr(at, space == std::u16string::npos ? std::u16string::npos : space - at);
      std::u16string longer = line.empty() ? word : line + u" " + word;
      if (!line.empty() && Width(dc, longer) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = longer;
      }
      at = space == std::u16string::npos ? paragraph.size() : space + 1;
    }
    lines.push_back(wrap ? line : paragraph);
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return lines;
}

enum class Align { kLeft, kCenter, kRight };

// Lines of text in the box from its top (or centred on it), in the colour.
void DrawText(HDC dc, const RECT& box, const std::u16string& text, Align align, bool wrap, bool middle, int color) {
  SetTextColor(dc, GetSysColor(color));
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  const int height = LineHeight(dc);
  const std::vector<std::u16string> lines = Lines(dc, text, int(box.right - box.left), wrap);
  int y = int(box.top);
  if (middle) y = int(box.top + box.bottom) / 2 - height * int(lines.size()) / 2;
  for (const std::u16string& line : lines) {
    const int w = Width(dc, line);
    const int x = align == Align::kLeft     ? int(box.left)
                  : align == Align::kCenter ? int(box.left + box.right) / 2 - w / 2
                                            : int(box.right) - w;
    ExtTextOutW(dc, x, y, ETO_CLIPPED, &box, line.c_str(), UINT(line.size()), nullptr);
    y += height;
  }
}

int TextColor(HWND control) { return IsWindowEnabled(control) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT; }

void DrawStatic(HWND control, HDC dc, const RECT& r, DWORD style) {
  const DWORD type = style & SS_TYPEMASK;
  if (type == SS_ICON || type == SS_BITMAP || type == SS_OWNERDRAW) return;  // the page's own picture
  std::u16string text = TextOf(control);
  if (!(style & SS_NOPREFIX)) text = WithoutPrefix(text);
  if (text.empty()) return;
  const Align align = type == SS_CENTER ? Align::kCenter : type == SS_RIGHT ? Align::kRight : Align::kLeft;
  const bool wrap = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
  DrawText(dc, r, text, align, wrap, style & SS_CENTERIMAGE, TextColor(control));
}

void DrawFrame(HDC dc, const RECT& r, DWORD style) {
  switch (style & SS_TYPEMASK) {
    case SS_BLACKRECT: Fill(dc, r, COLOR_WINDOWFRAME); break;
    case SS_GRAYRECT: Fill(dc, r, COLOR_BTNSHADOW); break;
    case SS_WHITERECT: Fill(dc, r, COLOR_WINDOW); break;
    case SS_BLACKFRAME: Outline(dc, r, COLOR_WINDOWFRAME); break;
    case SS_GRAYFRAME:
    case SS_ETCHEDFRAME: Outline(dc, r, COLOR_BTNSHADOW); break;
    case SS_WHITEFRAME: Outline(dc, r, COLOR_WINDOW); break;
    case SS_ETCHEDHORZ: Fill(dc, {r.left, r.top, r.right, r.top + 1}, COLOR_BTNSHADOW); break;
    case SS_ETCHEDVERT: Fill(dc, {r.left, r.top, r.left + 1, r.bottom}, COLOR_BTNSHADOW); break;
    default: break;
  }
}

void DrawPushButton(HWND control, HDC dc, const RECT& r, DWORD style) {
  Fill(dc, r, COLOR_BTNFACE);
  const bool isDefault = (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  Outline(dc, r, IsWindowEnabled(control) ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW, isDefault ? 2 : 1);
  if (style & BS_BITMAP) return;
  RECT inside{r.left + 3, r.top, r.right - 3, r.bottom};
  DrawText(dc, inside, WithoutPrefix(TextOf(control)), Align::kCenter, style & BS_MULTILINE, true,
           IsWindowEnabled(control) ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
}

// Check boxes and radios: the mark at the left (right with BS_LEFTTEXT), the text beside it.
void DrawCheck(HWND control, HDC dc, const RECT& r, DWORD style, bool radio) {
  const bool right = style & BS_LEFTTEXT;
  const LONG top = (r.top + r.bottom - kBox) / 2;
  const RECT box = right ? RECT{r.right - kBox, top, r.right, top + kBox} : RECT{r.left, top, r.left + kBox, top + kBox};
  const UINT check = UINT(SendMessageW(control, BM_GETCHECK, 0, 0));
  const int ink = IsWindowEnabled(control) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT;
  if (radio) {
    HGDIOBJ pen = SelectObject(dc, CreatePen(PS_SOLID, 1, GetSysColor(ink)));
    HGDIOBJ brush = SelectObject(dc, GetSysColorBrush(COLOR_WINDOW));
    Ellipse(dc, box.left, box.top, box.right, box.bottom);
    if (check == BST_CHECKED) {
      SelectObject(dc, GetSysColorBrush(ink));
      Ellipse(dc, box.left + 4, box.top + 4, box.right - 4, box.bottom - 4);
    }
    SelectObject(dc, brush);
    DeleteObject(SelectObject(dc, pen));
  } else {
    Fill(dc, box, COLOR_WINDOW);
    Outline(dc, box, ink);
    if (check == BST_CHECKED) {
      // A tick: down from the left, then up to the right, two pixels thick.
      for (int k = 0; k < 3; ++k) Fill(dc, {box.left + 3 + k, box.top + 5 + k, box.left + 4 + k, box.top + 8 + k}, ink);
      for (int k = 0; k < 5; ++k) Fill(dc, {box.left + 6 + k, box.top + 7 - k, box.left + 7 + k, box.top + 10 - k}, ink);
    } else if (check == BST_INDETERMINATE) {
      Fill(dc, {box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, COLOR_BTNSHADOW);
    }
  }
  const RECT text = right ? RECT{r.left, r.top, box.left - 4, r.bottom} : RECT{box.right + 4, r.top, r.right, r.bottom};
  DrawText(dc, text, WithoutPrefix(TextOf(control)), right ? Align::kRight : Align::kLeft, style & BS_MULTILINE, true,
           ink);
}

// The outline from the label's middle down, broken where the label is.
void DrawGroupBox(HWND control, HDC dc, const RECT& r) {
  const std::u16string text = WithoutPrefix(TextOf(control));
  const int height = LineHeight(dc);
  const LONG top = r.top + height / 2;
  const LONG labelEnd = text.empty() ? r.left + 6 : std::min<LONG>(r.right - 6, r.left + 10 + Width(dc, text));
  Fill(dc, {r.left, top, r.left + 6, top + 1}, COLOR_BTNSHADOW);
  Fill(dc, {labelEnd, top, r.right, top + 1}, COLOR_BTNSHADOW);
  Fill(dc, {r.left, top, r.left + 1, r.bottom}, COLOR_BTNSHADOW);
  Fill(dc, {r.right - 1, top, r.right, r.bottom}, COLOR_BTNSHADOW);
  Fill(dc, {r.left, r.bottom - 1, r.right, r.bottom}, COLOR_BTNSHADOW);
  if (!text.empty())
    DrawText(dc, {r.left + 8, r.top, labelEnd, r.top + height}, text, Align::kLeft, false, false, TextColor(control));
}

void DrawEdit(HWND control, HDC dc, const RECT& r, DWORD style) {
  const bool readOnly = style & ES_READONLY;
  Fill(dc, r, readOnly || !IsWindowEnabled(control) ? COLOR_BTNFACE : COLOR_WINDOW);
  Outline(dc, r, COLOR_BTNSHADOW);
  std::u16string text = TextOf(control);
  // A password edit shows one mask character per character, never the text.
  if (WCHAR mask = WCHAR(SendMessageW(control, EM_GETPASSWORDCHAR, 0, 0))) text.assign(text.size(), mask);
  const Align align = (style & ES_RIGHT) ? Align::kRight : (style & ES_CENTER) ? Align::kCenter : Align::kLeft;
  const bool multiline = style & ES_MULTILINE;
  DrawText(dc, {r.left + 3, r.top + 2, r.right - 3, r.bottom - 2}, text, align, multiline, !multiline,
           TextColor(control));
}

// The next tab stop after x (pixels from the row's start): the list box's own
// stops in dialog units (2 pixels each), or every 32 units.
LONG NextTabStop(const std::vector<int>& stops, LONG x) {
  const LONG every = stops.size() == 1 && stops[0] > 0 ? 2 * stops[0] : kTabStop;
  if (stops.size() > 1)
    for (int stop : stops)
      if (2 * stop > x) return 2 * stop;
  return (x / every + 1) * every;
}

// A list's entry as shown: tabs move to the next tab stop.
void DrawEntry(HDC dc, const RECT& row, const std::u16string& entry, const std::vector<int>* tabs, int color) {
  LONG x = row.left;
  size_t start = 0;
  while (true) {
    size_t tab = tabs ? entry.find(u'\t', start) : std::u16string::npos;
    std::u16string part = entry.substr(start, tab == std::u16string::npos ? std::u16string::npos : tab - start);
    DrawText(dc, {x, row.top, row.right, row.bottom}, part, Align::kLeft, false, true, color);
    if (tab == std::u16string::npos) break;
    x = row.left + NextTabStop(*tabs, x + Width(dc, part) - row.left);
    start = tab + 1;
  }
}

void DrawCombo(HWND control, HDC dc, const RECT& r) {
  const bool enabled = IsWindowEnabled(control);
  Fill(dc, r, enabled ? COLOR_WINDOW : COLOR_BTNFACE);
  Outline(dc, r, COLOR_BTNSHADOW);
  ArrowButton(dc, {r.right - 1 - kArrowBox, r.top + 1, r.right - 1, r.bottom - 1}, Arrow::kDown, enabled);
  if (KeshIsOwnerDrawn(control)) return;  // the parent draws the field (WM_DRAWITEM)
  const std::vector<std::u16string> entries = KeshListEntries(control);
  const int selection = KeshListSelection(control);
  const std::u16string text =
      selection >= 0 && size_t(selection) < entries.size() ? entries[size_t(selection)] : TextOf(control);
  DrawEntry(dc, {r.left + 3, r.top + 1, r.right - 3 - kArrowBox, r.bottom - 1}, text, nullptr, TextColor(control));
}

void DrawBar(HDC dc, const RECT& r, bool vertical, bool enabled, const KeshRange& range);

void DrawList(HWND control, HDC dc, const RECT& r, DWORD style) {
  Fill(dc, r, IsWindowEnabled(control) ? COLOR_WINDOW : COLOR_BTNFACE);
  Outline(dc, r, COLOR_BTNSHADOW);
  if (KeshIsOwnerDrawn(control)) return;
  const std::vector<std::u16string> entries = KeshListEntries(control);
  const int selection = KeshListSelection(control);
  const LONG height = std::max<LONG>(1, LONG(SendMessageW(control, LB_GETITEMHEIGHT, 0, 0)));
  const size_t top = size_t(std::max<LRESULT>(0, SendMessageW(control, LB_GETTOPINDEX, 0, 0)));
  const std::vector<int> stops = KeshListTabStops(control);
  // Whole rows only: a row cut by the bottom edge would be pressed against the
  // one above it. The lines beyond are reached through the scroll bar, which a
  // WS_VSCROLL list shows when it has more lines than rows (always, disabled
  // when they all fit, with LBS_DISABLENOSCROLL).
  const LONG rows = std::max<LONG>(0, (r.bottom - r.top - 2) / height);
  const bool more = LONG(entries.size()) > rows;
  LONG right = r.right - 1;
  if ((style & WS_VSCROLL) && (more || (style & LBS_DISABLENOSCROLL))) {
    right -= kArrowBox;
    const LONG last = std::max<LONG>(0, LONG(entries.size()) - rows);
    DrawBar(dc, {right, r.top + 1, r.right - 1, r.bottom - 1}, true, more && IsWindowEnabled(control),
            KeshRange{0, int(last), int(std::min<LONG>(LONG(top), last))});
  }
  LONG y = r.top + 1;
  for (size_t k = top; k < entries.size() && y + height <= r.bottom - 1; ++k, y += height) {
    const RECT row{r.left + 1, y, right, y + height};
    const bool selected = int(k) == selection;
    if (selected) Fill(dc, row, COLOR_HIGHLIGHT);
    DrawEntry(dc, {row.left + 2, row.top, row.right - 2, row.bottom}, entries[k], style & LBS_USETABSTOPS ? &stops : nullptr,
              selected ? COLOR_HIGHLIGHTTEXT : TextColor(control));
  }
}

void DrawUpDown(HWND control, HDC dc, const RECT& r, DWORD style) {
  const bool enabled = IsWindowEnabled(control);
  if (style & UDS_HORZ) {
    const LONG mid = (r.left + r.right) / 2;
    ArrowButton(dc, {r.left, r.top, mid, r.bottom}, Arrow::kLeft, enabled);
    ArrowButton(dc, {mid, r.top, r.right, r.bottom}, Arrow::kRight, enabled);
  } else {
    const LONG mid = (r.top + r.bottom) / 2;
    ArrowButton(dc, {r.left, r.top, r.right, mid}, Arrow::kUp, enabled);
    ArrowButton(dc, {r.left, mid, r.right, r.bottom}, Arrow::kDown, enabled);
  }
}

// The trough, an arrow box at each end and the thumb at the position's place.
void DrawBar(HDC dc, const RECT& r, bool vertical, bool enabled, const KeshRange& range) {
  Fill(dc, r, COLOR_SCROLLBAR);
  Outline(dc, r, COLOR_BTNSHADOW);
  const LONG length = vertical ? r.bottom - r.top : r.right - r.left;
  const LONG side = std::min<LONG>(vertical ? r.right - r.left : r.bottom - r.top, length / 3);
  if (side <= 0) return;
  const LONG span = length - 3 * side;
  const LONG offset = range.maximum > range.minimum
                          ? LONG(int64_t(span) * (range.position - range.minimum) / (range.maximum - range.minimum))
                          : 0;
  const LONG at = side + std::clamp<LONG>(offset, 0, std::max<LONG>(span, 0));
  if (vertical) {
    ArrowButton(dc, {r.left, r.top, r.right, r.top + side}, Arrow::kUp, enabled);
    ArrowButton(dc, {r.left, r.bottom - side, r.right, r.bottom}, Arrow::kDown, enabled);
    if (!enabled) return;  // a disabled bar has no thumb
    RECT thumb{r.left, r.top + at, r.right, r.top + at + side};
    Fill(dc, thumb, COLOR_BTNFACE);
    Outline(dc, thumb, COLOR_WINDOWFRAME);
  } else {
    ArrowButton(dc, {r.left, r.top, r.left + side, r.bottom}, Arrow::kLeft, enabled);
    ArrowButton(dc, {r.right - side, r.top, r.right, r.bottom}, Arrow::kRight, enabled);
    if (!enabled) return;
    RECT thumb{r.left + at, r.top, r.left + at + side, r.bottom};
    Fill(dc, thumb, COLOR_BTNFACE);
    Outline(dc, thumb, COLOR_WINDOWFRAME);
  }
}

void DrawScrollBar(HWND control, HDC dc, const RECT& r, DWORD style) {
  DrawBar(dc, r, style & SBS_VERT, IsWindowEnabled(control), KeshGetRange(control));
}

}  // namespace

std::u16string KeshControlText(HWND window) { return TextOf(window); }
std::u16string KeshLabelText(const std::u16string& text) { return WithoutPrefix(text); }
int KeshTextWidth(HDC dc, const std::u16string& text) { return Width(dc, text); }
std::vector<std::u16string> KeshTextLines(HDC dc, const std::u16string& text, int width, bool wrap) {
  return Lines(dc, text, width, wrap);
}

void KeshDrawControl(HWND control, HDC dc) {
  if (!dc) return;
  RECT r;
  GetClientRect(control, &r);
  const DWORD style = DWORD(GetWindowLongW(control, GWL_STYLE));
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  HGDIOBJ previous = SelectObject(dc, font ? font : ControlFont());
  switch (KeshGetControlKind(control)) {
    case KeshControlKind::kStatic: DrawStatic(control, dc, r, style); break;
    case KeshControlKind::kFrame: DrawFrame(dc, r, style); break;
    case KeshControlKind::kPushButton: DrawPushButton(control, dc, r, style); break;
    case KeshControlKind::kCheckBox: DrawCheck(control, dc, r, style, false); break;
    case KeshControlKind::kRadio: DrawCheck(control, dc, r, style, true); break;
    case KeshControlKind::kGroupBox: DrawGroupBox(control, dc, r); break;
    case KeshControlKind::kEdit: DrawEdit(control, dc, r, style); break;
    case KeshControlKind::kComboBox: DrawCombo(control, dc, r); break;
    case KeshControlKind::kListBox: DrawList(control, dc, r, style); break;
    case KeshControlKind::kUpDown: DrawUpDown(control, dc, r, style); break;
    case KeshControlKind::kScrollBar: DrawScrollBar(control, dc, r, style); break;
    default: break;
  }
  if (previous) SelectObject(dc, previous);
}
