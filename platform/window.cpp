// The headless window manager: window records, message dispatch, dialogs and
// the control classes (see platform/window.h).
#include "platform/window.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/dlgtemplate.h"
#include "platform/gdiimage.h"
#include "platform/module.h"
#include "platform/text.h"


namespace {

// An entry of a list or combo box. When KeepsStrings holds, the text comes from the add message
// and data starts at 0; otherwise text stays empty and data holds the caller's value.
struct Item {
  std::u16string text;
  LONG_PTR data = 0;
};

// One record serves windows of every kind, and the fields of other kinds keep their defaults. The
// map in State owns it. Sending a message can run a dialog procedure that destroys the window, so
// code that needs the record after a send looks it up again with Find.
struct Window {
  std::u16string className;
  KeshControlKind kind = KeshControlKind::kWindow;
  int id = 0;
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // top-level windows
  std::vector<HWND> children;
  std::u16string text;
  DWORD style = 0, exStyle = 0;
  RECT rect{};  // screen pixels
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR msgResult = 0, dlgUser = 0;
  LPARAM font = 0;
  DLGPROC dlgProc = nullptr;
  WORD templateId = 0;
  // ended is set by EndDialog and polled by DialogBoxParamW; destroying stops DestroyWindow from
  // entering the same window twice; frame makes KeshImageRoot pass over a dialog.
  bool frame = false, ended = false, invalid = true, destroying = false;
  bool painted = false;  // BeginPaint ran since the current WM_PAINT was sent
  INT_PTR endResult = 0;
  // Buttons.
  UINT check = BST_UNCHECKED;
  // Edits.
  size_t limit = 30000;
  WCHAR passwordChar = 0;
  size_t selStart = 0, selEnd = 0;
  // Combo and list boxes.
  std::vector<Item> items;
  int cursel = -1, topIndex = 0;
  bool dropped = false;
  // The field is a combo's closed selection area, the item a row of the list. WM_MEASUREITEM
  // answers and the set-height messages replace both defaults.
  UINT fieldHeight = 18, itemHeight = 18;
  std::vector<int> tabStops;
  int horizontalExtent = 0;
  // Up-down controls (the platform's default range runs from 100 down to 0)
  // and scroll bars.
  int lower = 100, upper = 0, pos = 0;
  HWND buddy = nullptr;
  int sbMin = 0, sbMax = 100, sbPos = 0;
};

// A message waiting for KeshRunPostedMessages. The window is held by handle, since it may be
// destroyed before delivery.
struct Posted {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

struct State {
  std::map<uintptr_t, std::unique_ptr<Window>> windows;
  // Handles count up by 4 and are not handed out again, not even after KeshWindowsReset, so a
  // stale handle finds nothing instead of naming a newer window.
  uintptr_t next = 0x10000;
  HWND focus = nullptr;
  std::deque<Posted> posted;
  // Scripts by template id; the entry under 0 serves modal dialogs that have none of their own.
  std::map<WORD, KeshDialogScript> scripts;
  std::vector<KeshDialogOpening> openings;
  KeshMessageBoxScript boxScript;
  std::vector<KeshMessageBox> boxes;
  KeshUiFailureHandler failureHandler = nullptr;
  std::vector<std::string> failures;
};

// The state is built at the first call, so it is ready whichever static initialiser asks for it
// first.
State& S() {
  static State s;
  return s;
}

// Null for a null, unknown or destroyed handle, which is how the API functions below detect a bad
// one. The pointer lasts until DestroyWindow erases the record.
Window* Find(HWND h) {
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
  return it == S().windows.end() ? nullptr : it->second.get();
}

std::u16string Str(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

bool EqualNoCase(const std::u16string& a, const std::u16string& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

bool PrefixNoCase(const std::u16string& text, const std::u16string& prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The kind is settled once, in NewWindow, from the class and the style at creation. An owner-drawn
// button falls into the default case and counts as a push button; OwnerDrawn tells it apart by its
// style.
KeshControlKind KindOf(const std::u16string& cls, DWORD style) {
  if (EqualNoCase(cls, u"#32770")) return KeshControlKind::kDialog;
  if (EqualNoCase(cls, u"Button")) {
    switch (style & BS_TYPEMASK) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE:
        return KeshControlKind::kCheckBox;
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON:
        return KeshControlKind::kRadio;
      case BS_GROUPBOX:
        return KeshControlKind::kGroupBox;
      default:
        return KeshControlKind::kPushButton;
    }
  }
  if (EqualNoCase(cls, u"Static")) {
    DWORD t = style & SS_TYPEMASK;
    bool shape = (t >= SS_BLACKRECT && t <= SS_WHITEFRAME) || (t >= SS_ETCHEDHORZ && t <= SS_ETCHEDFRAME);
    return shape ? KeshControlKind::kFrame : KeshControlKind::kStatic;
  }
  if (EqualNoCase(cls, u"Edit")) return KeshControlKind::kEdit;
  if (EqualNoCase(cls, u"ComboBox")) return KeshControlKind::kComboBox;
  if (EqualNoCase(cls, u"ListBox")) return KeshControlKind::kListBox;
  if (EqualNoCase(cls, u"ScrollBar")) return KeshControlKind::kScrollBar;
  if (EqualNoCase(cls, UPDOWN_CLASSW)) return KeshControlKind::kUpDown;
  return KeshControlKind::kWindow;
}

bool OwnerDrawn(const Window& w) {
  switch (w.kind) {
    case KeshControlKind::kComboBox:
      return w.style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE);
    case KeshControlKind::kListBox:
      return w.style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
    case KeshControlKind::kPushButton:
      return (w.style & BS_TYPEMASK) == BS_OWNERDRAW;
    case KeshControlKind::kStatic:
      return (w.style & SS_TYPEMASK) == SS_OWNERDRAW;
    default:
      return false;
  }
}

// Owner-drawn lists without strings keep the caller's value as item data.
bool KeepsStrings(const Window& w) {
  if (w.kind == KeshControlKind::kComboBox)
    return !(w.style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (w.style & CBS_HASSTRINGS);
  return !(w.style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (w.style & LBS_HASSTRINGS);
}

// Sends WM_COMMAND to the parent at once, not through the queue, so the handler has run, and may
// have destroyed the control, when this returns. A window without a parent notifies nobody.
void Notify(HWND control, WORD code) {
  Window* w = Find(control);
  if (!w || !w->parent) return;
  SendMessageW(w->parent, WM_COMMAND, MAKEWPARAM(w->id, code), reinterpret_cast<LPARAM>(control));
}

// Copies at most chars - 1 characters, adds the terminator and returns the count without it:
// "Hello" into 4 characters gives "Hel" and 3.
LRESULT CopyText(const std::u16string& text, WPARAM chars, LPARAM buffer) {
  auto* out = reinterpret_cast<LPWSTR>(buffer);
  if (!out || chars == 0) return 0;
  size_t n = std::min<size_t>(text.size(), size_t(chars) - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
  return LRESULT(n);
}

// A combo box shows its selected entry, and nothing while cursel is -1; the other kinds show their
// own text.
std::u16string DisplayText(const Window& w) {
  if (w.kind == KeshControlKind::kComboBox)
    return w.cursel >= 0 && size_t(w.cursel) < w.items.size() ? w.items[size_t(w.cursel)].text : std::u16string();
  return w.text;
}

// ---- list boxes and combo boxes share their list ----

int InsertItem(HWND h, Window& w, int at, LPARAM lParam, bool sorted) {
  Item item;
  if (KeepsStrings(w))
    item.text = Str(reinterpret_cast<LPCWSTR>(lParam));
  else
    item.data = lParam;
  size_t index;
  // A sorted insert goes behind entries that compare equal: "b" into "a", "B", "c" passes "B" and
  // lands at 2. Entries without strings have nothing to sort by and are appended.
  if (at < 0 && sorted && KeepsStrings(w)) {
    index = 0;
    while (index < w.items.size() && lstrcmpiW(w.items[index].text.c_str(), item.text.c_str()) <= 0) ++index;
  } else if (at < 0) {
    index = w.items.size();
  } else {
    // An index equal to the count appends; one beyond it is refused.
    if (size_t(at) > w.items.size()) return -1;
    index = size_t(at);
  }
  w.items.insert(w.items.begin() + std::ptrdiff_t(index), item);
  // The selection stays on its entry: with entry 2 selected, an insert at 1 moves cursel to 3.
  if (w.cursel >= int(index)) ++w.cursel;
  (void)h;
  return int(index);
}

// Searches from the entry after `start` and wraps round, so the start entry is tested last: with 4
// entries and start 1 the order is 2, 3, 0, 1. A start of -1, or one past the end, begins at 0.
// Entries without strings match by their data value.
int FindItem(const Window& w, WPARAM start, LPARAM lParam, bool exact) {
  std::u16string s = Str(reinterpret_cast<LPCWSTR>(lParam));
  size_t n = w.items.size();
  if (n == 0) return -1;
  int from = int(start);
  size_t first = from < 0 || size_t(from) >= n ? 0 : size_t(from) + 1;
  for (size_t k = 0; k < n; ++k) {
    const Item& item = w.items[(first + k) % n];
    bool match = KeepsStrings(w) ? (exact ? EqualNoCase(item.text, s) : PrefixNoCase(item.text, s))
                                 : item.data == lParam;
    if (match) return int((first + k) % n);
  }
  return -1;
}

// Messages common to combo and list boxes, by the list message of either family.
enum class ListOp { kAdd, kInsert, kDelete, kReset, kCount, kGetSel, kSetSel, kGetText, kGetTextLen, kFind,
                    kFindExact, kSelectString, kGetData, kSetData, kSetHeight, kGetHeight, kNone };

// Maps the CB_ and LB_ messages onto one set of operations. A combo box is tested for CB_ messages
// only and a list box for LB_ ones; kNone sends ListBoxProc on to its own switch.
ListOp ListOpOf(KeshControlKind kind, UINT m) {
  if (kind == KeshControlKind::kComboBox) {
    switch (m) {
      case CB_ADDSTRING: return ListOp::kAdd;
      case CB_INSERTSTRING: return ListOp::kInsert;
      case CB_DELETESTRING: return ListOp::kDelete;
      case CB_RESETCONTENT: return ListOp::kReset;
      case CB_GETCOUNT: return ListOp::kCount;
      case CB_GETCURSEL: return ListOp::kGetSel;
      case CB_SETCURSEL: return ListOp::kSetSel;
      case CB_GETLBTEXT: return ListOp::kGetText;
      case CB_GETLBTEXTLEN: return ListOp::kGetTextLen;
      case CB_FINDSTRING: return ListOp::kFind;
      case CB_FINDSTRINGEXACT: return ListOp::kFindExact;
      case CB_SELECTSTRING: return ListOp::kSelectString;
      case CB_GETITEMDATA: return ListOp::kGetData;
      case CB_SETITEMDATA: return ListOp::kSetData;
      case CB_SETITEMHEIGHT: return ListOp::kSetHeight;
      case CB_GETITEMHEIGHT: return ListOp::kGetHeight;
      default: return ListOp::kNone;
    }
  }
  switch (m) {
    case LB_ADDSTRING: return ListOp::kAdd;
    case LB_INSERTSTRING: return ListOp::kInsert;
    case LB_DELETESTRING: return ListOp::kDelete;
    case LB_RESETCONTENT: return ListOp::kReset;
    case LB_GETCOUNT: return ListOp::kCount;
    case LB_GETCURSEL: return ListOp::kGetSel;
    case LB_SETCURSEL: return ListOp::kSetSel;
    case LB_GETTEXT: return ListOp::kGetText;
    case LB_GETTEXTLEN: return ListOp::kGetTextLen;
    case LB_FINDSTRING: return ListOp::kFind;
    case LB_FINDSTRINGEXACT: return ListOp::kFindExact;
    case LB_SELECTSTRING: return ListOp::kSelectString;
    case LB_GETITEMDATA: return ListOp::kGetData;
    case LB_SETITEMDATA: return ListOp::kSetData;
    case LB_SETITEMHEIGHT: return ListOp::kSetHeight;
    case LB_GETITEMHEIGHT: return ListOp::kGetHeight;
    default: return ListOp::kNone;
  }
}

// CB_ERR and LB_ERR are both -1.
LRESULT ListProc(HWND h, Window& w, ListOp op, WPARAM wp, LPARAM lp) {
  bool sorted = w.kind == KeshControlKind::kComboBox ? (w.style & CBS_SORT) : (w.style & LBS_SORT);
  // wp is unsigned, so an index of -1 turns into a huge number and fails this test. That is how
  // setting the selection to -1 clears it.
  bool valid = wp < w.items.size();
  switch (op) {
    case ListOp::kAdd:
      return InsertItem(h, w, -1, lp, sorted);
    case ListOp::kInsert:
      // An insert at -1 appends, and an explicit insert ignores the sort style.
      return InsertItem(h, w, int(INT_PTR(wp)) < 0 ? -1 : int(wp), lp, false);
    case ListOp::kDelete:
      if (!valid) return -1;
      w.items.erase(w.items.begin() + std::ptrdiff_t(wp));
      // Deleting the selected entry leaves no selection; deleting one before it shifts the index,
      // so with entry 3 selected a delete at 1 leaves cursel 2.
      if (w.cursel == int(wp))
        w.cursel = -1;
      else if (w.cursel > int(wp))
        --w.cursel;
      return LRESULT(w.items.size());
    case ListOp::kReset:
      w.items.clear();
      w.cursel = -1;
      return 0;
    case ListOp::kCount:
      return LRESULT(w.items.size());
    case ListOp::kGetSel:
      return w.cursel;
    case ListOp::kSetSel:
      // A bad index clears the selection and answers -1, also when clearing was the aim. No
      // notification goes out: LBN_SELCHANGE and CBN_SELCHANGE come from KeshUserPick.
      if (!valid) {
        w.cursel = -1;
        return -1;
      }
      w.cursel = int(wp);
      return w.cursel;
    case ListOp::kGetText:
      if (!valid || !lp) return -1;
      // Without strings the caller's buffer receives the data value itself, and the length
      // returned is the size of that value in bytes.
      if (!KeepsStrings(w)) {
        *reinterpret_cast<LONG_PTR*>(lp) = w.items[wp].data;
        return sizeof(LONG_PTR);
      }
      // The message carries no buffer size, so the caller must provide room for the length
      // kGetTextLen answers plus the terminator.
      std::copy(w.items[wp].text.begin(), w.items[wp].text.end(), reinterpret_cast<LPWSTR>(lp));
      reinterpret_cast<LPWSTR>(lp)[w.items[wp].text.size()] = 0;
      return LRESULT(w.items[wp].text.size());
    case ListOp::kGetTextLen:
      if (!valid) return -1;
      return KeepsStrings(w) ? LRESULT(w.items[wp].text.size()) : LRESULT(sizeof(LONG_PTR));
    case ListOp::kFind:
      return FindItem(w, wp, lp, false);
    case ListOp::kFindExact:
      return FindItem(w, wp, lp, true);
    // Selects by prefix, ignoring case. When nothing matches, the old selection stays.
    case ListOp::kSelectString: {
      int at = FindItem(w, wp, lp, false);
      if (at >= 0) w.cursel = at;
      return at;
    }
    case ListOp::kGetData:
      return valid ? w.items[wp].data : -1;
    case ListOp::kSetData:
      if (!valid) return -1;
      w.items[wp].data = lp;
      return 1;
    case ListOp::kSetHeight:
      // For a combo box, index -1 addresses the selection field; other values set the one height
      // that all rows share.
      if (w.kind == KeshControlKind::kComboBox && int(INT_PTR(wp)) == -1)
        w.fieldHeight = UINT(lp);
      else
        w.itemHeight = UINT(lp);
      return 0;
    case ListOp::kGetHeight:
      return w.kind == KeshControlKind::kComboBox && int(INT_PTR(wp)) == -1 ? w.fieldHeight : w.itemHeight;
    case ListOp::kNone:
      break;
  }
  return 0;
}

// ---- edits ----

void EditChanged(HWND h) {
  // Sent after the text has changed, so both handlers read the new text. A handler may destroy the
  // edit: Notify looks the handle up again, and callers don't touch the record after this.
  Notify(h, EN_UPDATE);
  Notify(h, EN_CHANGE);
}

// Replaces the selection, whichever way round its ends are, and puts the caret behind the new
// text. The ends are clamped first, as the text may have become shorter since they were set. It
// checks neither the limit nor the read-only style; EditChar does that before calling.
void EditReplace(Window& w, const std::u16string& with) {
  size_t a = std::min(w.selStart, w.text.size()), b = std::min(w.selEnd, w.text.size());
  if (a > b) std::swap(a, b);
  w.text.replace(a, b - a, with);
  w.selStart = w.selEnd = a + with.size();
}

LRESULT EditChar(HWND h, Window& w, char16_t c) {
  if (w.style & ES_READONLY) return 0;
  size_t a = std::min(w.selStart, w.selEnd), b = std::max(w.selStart, w.selEnd);
  b = std::min(b, w.text.size());
  a = std::min(a, b);
  if (c == u'\b') {
    // Without a selection, backspace first selects the character before the caret: in "abc" with
    // the caret at 3 it selects 2 to 3 and leaves "ab". At the start of the text there is nothing
    // to remove, and no notification is sent.
    if (a == b) {
      if (a == 0) return 0;
      w.selStart = a - 1, w.selEnd = a;
    }
    EditReplace(w, u"");
    EditChanged(h);
    return 0;
  }
  if (c < u' ') return 0;
  if ((w.style & ES_NUMBER) && !(c >= u'0' && c <= u'9')) return 0;
  // Counts the length after the replacement: 5 characters with 2 selected and a limit of 4 still
  // accept a key, because 5 - 2 + 1 = 4.
  if (w.text.size() - (b - a) + 1 > w.limit) return 0;
  // Letters differ by 32 between the cases in this range; characters outside a to z and A to Z are
  // stored as typed.
  if ((w.style & ES_UPPERCASE) && c >= u'a' && c <= u'z') c = char16_t(c - 32);
  if ((w.style & ES_LOWERCASE) && c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  EditReplace(w, std::u16string(1, c));
  EditChanged(h);
  return 0;
}

LRESULT EditProc(HWND h, Window& w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_SETTEXT:
      // Setting the text skips the filters and the limit that apply to typed keys, moves the caret
      // to the start and notifies the parent just as typing does. A dialog that fills an edit, or
      // an up-down control that writes its buddy, therefore triggers EN_CHANGE.
      w.text = Str(reinterpret_cast<LPCWSTR>(lp));
      w.selStart = w.selEnd = 0;
      EditChanged(h);
      return TRUE;
    case WM_CHAR:
      return EditChar(h, w, char16_t(wp));
    case WM_SETFOCUS:
      Notify(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      Notify(h, EN_KILLFOCUS);
      return 0;
    case EM_GETSEL: {
      DWORD a = DWORD(std::min(w.selStart, w.selEnd)), b = DWORD(std::max(w.selStart, w.selEnd));
      if (wp) *reinterpret_cast<DWORD*>(wp) = a;
      if (lp) *reinterpret_cast<DWORD*>(lp) = b;
      // The return value has 16 bits for each end; the two pointers receive the full positions.
      return MAKELONG(a, b);
    }
    case EM_SETSEL: {
      long a = long(INT_PTR(wp)), b = long(lp);
      size_t n = w.text.size();
      // A negative start puts the caret at the end of the text. A negative end means up to the
      // end, so 0 and -1 select everything, as KeshUserType does before typing.
      if (a < 0) {
        w.selStart = w.selEnd = n;  // no selection: the caret at the end
        return 0;
      }
      w.selStart = std::min(size_t(a), n);
      w.selEnd = b < 0 ? n : std::min(size_t(b), n);
      return 0;
    }
    case EM_REPLACESEL:
      EditReplace(w, Str(reinterpret_cast<LPCWSTR>(lp)));
      EditChanged(h);
      return 0;
    case EM_LIMITTEXT:
      // A limit of 0 asks for the largest one, not for an edit that takes no keys.
      w.limit = wp == 0 ? 0x7FFFFFFE : size_t(wp);
      return 0;
    case EM_GETLIMITTEXT:
      return LRESULT(w.limit);
    case EM_SETREADONLY:
      if (wp)
        w.style |= ES_READONLY;
      else
        w.style &= ~DWORD(ES_READONLY);
      return TRUE;
    case EM_SETPASSWORDCHAR:
      w.passwordChar = WCHAR(wp);
      if (wp)
        w.style |= ES_PASSWORD;
      else
        w.style &= ~DWORD(ES_PASSWORD);
      return TRUE;
    case EM_GETPASSWORDCHAR:
      return w.passwordChar;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

// ---- buttons ----

// The siblings of a radio button's group: from the nearest WS_GROUP at or
// before it up to the next WS_GROUP.
std::vector<HWND> RadioGroup(HWND h) {
  Window* w = Find(h);
  Window* p = w ? Find(w->parent) : nullptr;
  if (!p) return {h};
  const std::vector<HWND>& c = p->children;
  size_t at = size_t(std::find(c.begin(), c.end(), h) - c.begin());
  // Children are kept in creation order, and the group is found by that order. For A (WS_GROUP),
  // B, C, D (WS_GROUP), starting at C walks back to A and then collects A, B and C. If no earlier
  // child has WS_GROUP, the group starts at the first child.
  size_t first = at;
  while (first > 0 && !(Find(c[first])->style & WS_GROUP)) --first;
  std::vector<HWND> group;
  for (size_t k = first; k < c.size(); ++k) {
    // The first member may carry WS_GROUP itself, so the test starts with the second.
    if (k > first && (Find(c[k])->style & WS_GROUP)) break;
    group.push_back(c[k]);
  }
  return group;
}

// Changes the check state before BN_CLICKED, so the handler reads the new state. Styles without
// automatic checking are only notified and leave the state to the dialog. The record may be gone
// when this returns.
void ButtonPress(HWND h, Window& w) {
  switch (w.style & BS_TYPEMASK) {
    case BS_AUTOCHECKBOX:
      w.check = w.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      break;
    case BS_AUTO3STATE:
      // Cycles through unchecked (0), checked (1) and indeterminate (2), then back to 0.
      w.check = (w.check + 1) % 3;
      break;
    case BS_AUTORADIOBUTTON:
      for (HWND other : RadioGroup(h)) {
        Window* o = Find(other);
        // A group can also hold controls that are not radio buttons; their state is left alone.
        if (o && o->kind == KeshControlKind::kRadio && other != h) o->check = BST_UNCHECKED;
      }
      w.check = BST_CHECKED;
      break;
    default:
      break;
  }
  Notify(h, BN_CLICKED);
}

LRESULT ButtonProc(HWND h, Window& w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case BM_GETCHECK:
      return w.check;
    case BM_SETCHECK:
      // Push buttons and group boxes ignore the message, so their state stays unchecked.
      if (w.kind == KeshControlKind::kCheckBox || w.kind == KeshControlKind::kRadio) w.check = UINT(wp);
      return 0;
    case BM_CLICK:
      // Presses the button without the visibility and enabled tests and without moving the focus,
      // unlike KeshUserClick.
      ButtonPress(h, w);
      return 0;
    case WM_SETFOCUS:
      if (w.style & BS_NOTIFY) Notify(h, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (w.style & BS_NOTIFY) Notify(h, BN_KILLFOCUS);
      return 0;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

// ---- combo and list boxes ----

LRESULT ListBoxProc(HWND h, Window& w, UINT m, WPARAM wp, LPARAM lp) {
  ListOp op = ListOpOf(w.kind, m);
  if (op != ListOp::kNone) return ListProc(h, w, op, wp, lp);
  bool combo = w.kind == KeshControlKind::kComboBox;
  switch (m) {
    case WM_SETTEXT:
      // A drop-down list shows its selected entry and takes no text of its own. SetWindowTextW
      // turns this answer into FALSE.
      if (combo && (w.style & 0x3) == CBS_DROPDOWNLIST) return CB_ERR;
      return DefWindowProcW(h, m, wp, lp);
    case WM_GETTEXT:
      return CopyText(DisplayText(w), wp, lp);
    case WM_GETTEXTLENGTH:
      return LRESULT(DisplayText(w).size());
    case WM_SETFOCUS:
      if (combo)
        Notify(h, CBN_SETFOCUS);
      else if (w.style & LBS_NOTIFY)
        Notify(h, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (combo)
        Notify(h, CBN_KILLFOCUS);
      else if (w.style & LBS_NOTIFY)
        Notify(h, LBN_KILLFOCUS);
      return 0;
    case CB_SHOWDROPDOWN:
      // Changes the flag alone; the drop-down and close-up notifications belong to KeshUserPick.
      if (combo) w.dropped = wp != 0;
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return combo && w.dropped;
    case CB_LIMITTEXT:
      return TRUE;
    case LB_SETTABSTOPS:
      if (combo) return 0;
      // A null array counts as empty, whatever wp says, and clears the tab stops.
      w.tabStops.assign(reinterpret_cast<const int*>(lp), reinterpret_cast<const int*>(lp) + (lp ? wp : 0));
      return TRUE;
    case LB_SETHORIZONTALEXTENT:
      if (!combo) w.horizontalExtent = int(wp);
      return 0;
    case LB_GETHORIZONTALEXTENT:
      return combo ? 0 : w.horizontalExtent;
    case LB_SETTOPINDEX:
      if (combo || wp >= w.items.size()) return LB_ERR;
      w.topIndex = int(wp);
      return 0;
    case LB_GETTOPINDEX:
      return combo ? 0 : w.topIndex;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

// ---- up-down controls and scroll bars ----

int Clamp(int v, int a, int b) { return std::clamp(v, std::min(a, b), std::max(a, b)); }

// The buddy's number, when the control writes its position there.
bool BuddyNumber(const Window& w, int* value) {
  // False when the control has no live buddy, lacks UDS_SETBUDDYINT, or the buddy's text is not a
  // number; *value is then left as it was, so callers preset it with the stored position.
  if (!(w.style & UDS_SETBUDDYINT) || !Find(w.buddy)) return false;
  Window* b = Find(w.buddy);
  BOOL ok = FALSE;
  int v = int(GetDlgItemInt(b->parent, b->id, &ok, TRUE));
  if (!ok) return false;
  *value = v;
  return true;
}

// Clamps to the range, whichever end is larger: with the default range of 100 to 0, 120 becomes
// 100. Writing the buddy's text makes an edit send EN_CHANGE, so the parent's code runs inside
// this call and the record should be looked up again afterwards.
void UpDownSetPos(Window& w, int v) {
  w.pos = Clamp(v, w.lower, w.upper);
  if ((w.style & UDS_SETBUDDYINT) && Find(w.buddy)) {
    std::u16string t = KeshWideFromUtf8(std::to_string(w.pos));
    SetWindowTextW(w.buddy, t.c_str());
  }
}

LRESULT UpDownProc(HWND h, Window& w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case UDM_SETRANGE:
      // The low word is the upper end and the high word the lower one, both signed 16-bit:
      // 0x00010005 sets 1 to 5. The position is not adjusted here; the next read or write clamps
      // it.
      w.upper = SHORT(LOWORD(lp)), w.lower = SHORT(HIWORD(lp));
      return 0;
    case UDM_GETRANGE:
      return MAKELONG(w.upper, w.lower);
    case UDM_SETRANGE32:
      w.lower = int(INT_PTR(wp)), w.upper = int(lp);
      return 0;
    case UDM_GETRANGE32:
      if (wp) *reinterpret_cast<int*>(wp) = w.lower;
      if (lp) *reinterpret_cast<int*>(lp) = w.upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      // Taken first, because setting the position overwrites it and can run the parent's handlers.
      int old = w.pos;
      UpDownSetPos(w, m == UDM_SETPOS ? SHORT(LOWORD(lp)) : int(lp));
      return old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
      int v = w.pos;
      // With UDS_SETBUDDYINT the buddy's text decides, so a number typed there becomes the
      // position. In a range of 1 to 99, "150" answers 99 and leaves the buddy's text alone. Text
      // that is no number keeps the last position and reports an error.
      bool ok = !(w.style & UDS_SETBUDDYINT) || BuddyNumber(w, &v);
      if (ok) w.pos = Clamp(v, w.lower, w.upper);
      if (m == UDM_GETPOS32) {
        if (lp) *reinterpret_cast<BOOL*>(lp) = !ok;
        return w.pos;
      }
      // A high word of 1 tells the caller that the buddy's text could not be read.
      return MAKELONG(w.pos, ok ? 0 : 1);
    }
    case UDM_SETBUDDY: {
      HWND old = w.buddy;
      w.buddy = reinterpret_cast<HWND>(wp);
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
      return reinterpret_cast<LRESULT>(w.buddy);
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

LRESULT ScrollBarProc(HWND h, Window& w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case SBM_SETPOS: {
      int old = w.sbPos;
      w.sbPos = Clamp(int(INT_PTR(wp)), w.sbMin, w.sbMax);
      return old;
    }
    case SBM_GETPOS:
      return w.sbPos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      // The answer is the position before it is clamped to the new range.
      int old = w.sbPos;
      w.sbMin = int(INT_PTR(wp)), w.sbMax = int(lp);
      w.sbPos = Clamp(w.sbPos, w.sbMin, w.sbMax);
      return old;
    }
    case SBM_GETRANGE:
      if (wp) *reinterpret_cast<int*>(wp) = w.sbMin;
      if (lp) *reinterpret_cast<int*>(lp) = w.sbMax;
      return 0;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

// Sends the message to the procedure for the window's kind. Statics, frames, plain windows and
// dialogs without a procedure get the default handling.
LRESULT ControlProc(HWND h, Window& w, UINT m, WPARAM wp, LPARAM lp) {
  switch (w.kind) {
    case KeshControlKind::kEdit:
      return EditProc(h, w, m, wp, lp);
    case KeshControlKind::kPushButton:
    case KeshControlKind::kCheckBox:
    case KeshControlKind::kRadio:
    case KeshControlKind::kGroupBox:
      return ButtonProc(h, w, m, wp, lp);
    case KeshControlKind::kComboBox:
    case KeshControlKind::kListBox:
      return ListBoxProc(h, w, m, wp, lp);
    case KeshControlKind::kUpDown:
      return UpDownProc(h, w, m, wp, lp);
    case KeshControlKind::kScrollBar:
      return ScrollBarProc(h, w, m, wp, lp);
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

// Messages whose answer is the dialog procedure's own result, not DWLP_MSGRESULT.
bool DirectResult(UINT m) {
  return m == WM_INITDIALOG || (m >= WM_CTLCOLOREDIT && m <= WM_CTLCOLORSTATIC);
}

// The default dialog handling after a procedure that did not handle a message.
LRESULT DefDialog(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CLOSE:
      // Posted, not sent: the cancel command runs from the queue, after the code that handled
      // WM_CLOSE has returned.
      PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
      return 0;
    default:
      return DefWindowProcW(h, m, wp, lp);
  }
}

HWND Handle(uintptr_t v) { return reinterpret_cast<HWND>(v); }

RECT Offset(const RECT& r, LONG dx, LONG dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

HWND NewWindow(DWORD exStyle, const std::u16string& cls, const std::u16string& text, DWORD style, RECT rect,
               HWND parent, int id, HINSTANCE instance) {
  State& s = S();
  auto w = std::make_unique<Window>();
  w->className = cls;
  w->kind = KindOf(cls, style);
  w->text = text;
  w->style = style;
  w->exStyle = exStyle;
  w->instance = instance;
  Window* p = Find(parent);
  // A child's rectangle arrives relative to its parent and is stored in screen pixels. Without
  // WS_CHILD the same argument becomes the owner, which ties the lifetimes together but not the
  // coordinates or the visibility.
  if ((style & WS_CHILD) && p) {
    w->parent = parent;
    w->id = id;
    rect = Offset(rect, p->rect.left, p->rect.top);
  } else {
    w->owner = p ? parent : nullptr;
  }
  w->rect = rect;
  if (w->kind == KeshControlKind::kEdit && (style & ES_PASSWORD)) w->passwordChar = u'*';
  if (w->kind == KeshControlKind::kComboBox && (style & 0x3) != CBS_SIMPLE) {
    // The list drops below; the window itself is the selection field.
    w->rect.bottom = w->rect.top + LONG(w->fieldHeight) + 6;
  }
  uintptr_t handle = s.next;
  s.next += 4;
  HWND h = Handle(handle);
  Window* raw = w.get();
  s.windows[handle] = std::move(w);
  if (raw->parent) {
    Window* pp = Find(raw->parent);
    // The buddy is the sibling created just before, so this must run before the new window joins
    // the children.
    if (raw->kind == KeshControlKind::kUpDown && (style & UDS_AUTOBUDDY) && !pp->children.empty())
      raw->buddy = pp->children.back();
    pp->children.push_back(h);
  }
  return h;
}

// WM_MEASUREITEM for an owner-drawn list when it is created.
void MeasureOwnerDrawn(HWND h) {
  Window* w = Find(h);
  if (!w || !w->parent || !OwnerDrawn(*w)) return;
  UINT type = w->kind == KeshControlKind::kComboBox  ? UINT(ODT_COMBOBOX)
              : w->kind == KeshControlKind::kListBox ? UINT(ODT_LISTBOX)
                                                     : 0u;
  // Owner-drawn buttons and statics are not measured.
  if (!type) return;
  // A combo box is asked twice, with -1 for its selection field and 0 for the rows; a list box is
  // asked for its rows alone.
  std::vector<UINT> ids = type == ODT_COMBOBOX ? std::vector<UINT>{UINT(-1), 0} : std::vector<UINT>{0};
  for (UINT itemId : ids) {
    // The height is preset to 18, so a parent that does not handle the message leaves the default.
    MEASUREITEMSTRUCT mi{type, UINT(w->id), itemId, UINT(w->rect.right - w->rect.left), 18, 0};
    SendMessageW(w->parent, WM_MEASUREITEM, WPARAM(w->id), reinterpret_cast<LPARAM>(&mi));
    // The parent's handler may have destroyed the control.
    w = Find(h);
    if (!w) return;
    if (itemId == UINT(-1)) {
      w->fieldHeight = mi.itemHeight;
      w->rect.bottom = w->rect.top + LONG(mi.itemHeight) + 6;
    } else {
      w->itemHeight = mi.itemHeight;
    }
  }
}

// One font per face for the process, drawn at the controls' default 13 pixels
// whatever the template's point size: Windows scales a template's dialog units
// with its font, and here the units are fixed, so the font keeps the size the
// units were made for.
HFONT TemplateFont(const std::u16string& face) {
  // The map is never freed, so a font stays valid for the rest of the process and the windows that
  // use it need not own it.
  static auto* fonts = new std::map<std::u16string, HFONT>;
  HFONT& font = (*fonts)[face];
  if (!font) font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, face.c_str());
  return font;
}

HWND CreateFromTemplate(HINSTANCE instance, const KeshDialogTemplate& t, WORD templateId, HWND parent,
                        DLGPROC proc, LPARAM param) {
  DWORD style = t.style;
  // A dialog unit is 2 pixels in both directions: the base units of 8 by 16 divided by 4 and 8.
  // MapDialogRect uses the same factor.
  RECT r{t.x * 2, t.y * 2, (t.x + t.cx) * 2, (t.y + t.cy) * 2};
  // The dialog starts hidden and is shown at the end, so WM_INITDIALOG runs before it becomes
  // visible.
  HWND dialog = NewWindow(t.exStyle, u"#32770", t.caption, style & ~DWORD(WS_VISIBLE), r, parent, 0, instance);
  Window* d = Find(dialog);
  // Set before the controls are made, because owner-drawn lists send WM_MEASUREITEM as they are
  // created. The procedure therefore sees that message before WM_INITDIALOG.
  d->dlgProc = proc;
  d->templateId = templateId;
  for (const KeshDialogItem& item : t.items) {
    RECT ir{item.x * 2, item.y * 2, (item.x + item.cx) * 2, (item.y + item.cy) * 2};
    HWND c = NewWindow(item.exStyle, item.className, item.text, item.style | WS_CHILD, ir, dialog, item.id, instance);
    MeasureOwnerDrawn(c);
    // The procedure may destroy the dialog while it answers WM_MEASUREITEM.
    if (!Find(dialog)) return nullptr;
  }
  // A template that names a face of its own (a Japanese template's UI font)
  // gives its controls that font; the others draw in the controls' default face.
  if ((t.style & DS_SETFONT) && !t.face.empty() && lstrcmpiW(t.face.c_str(), u"Tahoma") != 0) {
    HFONT font = TemplateFont(t.face);
    SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (HWND c : Find(dialog)->children) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  HWND firstTab = nullptr;
  for (HWND c : Find(dialog)->children) {
    Window* cw = Find(c);
    // Reads the control's own style bits; IsWindowVisible would answer FALSE for all of them, as
    // the dialog itself is still hidden.
    if ((cw->style & WS_TABSTOP) && (cw->style & WS_VISIBLE) && !(cw->style & WS_DISABLED)) {
      firstTab = c;
      break;
    }
  }
  LRESULT focus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), param);
  if (!Find(dialog)) return nullptr;
  // A nonzero answer to WM_INITDIALOG asks for the default focus; with 0 the procedure keeps
  // whatever focus it set itself.
  if (focus && firstTab && Find(firstTab)) SetFocus(firstTab);
  if (style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
  // Null when a handler destroyed the dialog along the way, so callers don't receive a dead
  // handle.
  return Find(dialog) ? dialog : nullptr;
}

// False when the resource is not found or does not parse; CreateDialogParamW then answers null and
// DialogBoxParamW -1.
bool LoadTemplate(HINSTANCE instance, LPCWSTR name, KeshDialogTemplate* t) {
  HRSRC res = FindResourceW(instance, name, RT_DIALOG);
  if (!res) return false;
  const void* data = LockResource(LoadResource(instance, res));
  return t->Parse(data, SizeofResource(instance, res));
}

// A user's action is refused on a control that a user could not reach.
bool Reachable(HWND control, const char* action) {
  Window* w = Find(control);
  char line[160];
  if (!w) {
    std::snprintf(line, sizeof line, "%s: no such window", action);
    KeshUiFail(line);
    return false;
  }
  if (!IsWindowVisible(control) || !IsWindowEnabled(control)) {
    std::snprintf(line, sizeof line, "%s: control %d is %s", action, w->id,
                  IsWindowVisible(control) ? "disabled" : "hidden");
    KeshUiFail(line);
    return false;
  }
  return true;
}

// Appends the windows below h, a parent before its own children. The result is a copy of handles,
// so a caller that sends messages while walking it must check that each window still exists.
void CollectDescendants(HWND h, std::vector<HWND>* out) {
  Window* w = Find(h);
  if (!w) return;
  for (HWND c : w->children) {
    out->push_back(c);
    CollectDescendants(c, out);
  }
}

}  // namespace

// ---- records ----

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR text, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU id, HINSTANCE instance, LPVOID) {
  if (!className) return nullptr;
  // A child needs a live parent, since its position is stored relative to it.
  if ((style & WS_CHILD) && !Find(parent)) return nullptr;
  HWND h = NewWindow(exStyle, className, Str(text), style, RECT{x, y, x + width, y + height}, parent,
                     int(reinterpret_cast<INT_PTR>(id)), instance);
  // An owner-drawn list asks its parent for sizes inside this call, and that handler may destroy
  // the new window.
  MeasureOwnerDrawn(h);
  return Find(h) ? h : nullptr;
}

// Takes a window down from the inside out: WM_DESTROY, then the children, the owned windows, the
// links to it, and last the record and its image. Each step can run handlers, so the record is
// looked up again after them.
BOOL DestroyWindow(HWND h) {
  Window* w = Find(h);
  // A handler that destroys the window again from inside WM_DESTROY gets FALSE instead of
  // recursing.
  if (!w || w->destroying) return FALSE;
  w->destroying = true;
  State& s = S();
  if (s.focus == h) s.focus = nullptr;
  // The window hears of it first, while its children still exist.
  SendMessageW(h, WM_DESTROY, 0, 0);
  w = Find(h);
  if (!w) return TRUE;
  // Copied, because each child removes itself from the parent's list as it goes.
  std::vector<HWND> children = w->children;
  for (HWND c : children) DestroyWindow(c);
  // Owned top-level windows go with their owner.
  std::vector<HWND> owned;
  // The handles are collected first, since destroying a window erases it from the map being
  // walked.
  for (auto& [handle, other] : s.windows)
    if (other->owner == h) owned.push_back(Handle(handle));
  for (HWND o : owned) DestroyWindow(o);
  w = Find(h);
  if (!w) return TRUE;
  if (Window* p = Find(w->parent)) p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
  // Windows that remain must not keep a dead handle as buddy or owner.
  for (auto& [handle, other] : s.windows) {
    if (other->buddy == h) other->buddy = nullptr;
    if (other->owner == h) other->owner = nullptr;
  }
  s.windows.erase(reinterpret_cast<uintptr_t>(h));
  KeshGdiDropWindowImage(h);
  return TRUE;
}

BOOL IsWindow(HWND h) { return Find(h) != nullptr; }

// A window is visible when it and its chain of parents have WS_VISIBLE. Owners don't count, so a
// popup can be visible while its owner is hidden.
BOOL IsWindowVisible(HWND h) {
  for (Window* w = Find(h); w; w = Find(w->parent))
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return Find(h) != nullptr;
}

// Looks at the window's own flag; a disabled parent does not make its children answer FALSE.
BOOL IsWindowEnabled(HWND h) {
  Window* w = Find(h);
  return w && !(w->style & WS_DISABLED);
}

BOOL ShowWindow(HWND h, int command) {
  Window* w = Find(h);
  if (!w) return FALSE;
  bool was = w->style & WS_VISIBLE;
  bool now = command != SW_HIDE;
  // No change means no WM_SHOWWINDOW. The result is the visibility before the call, not success.
  if (was == now) return was;
  if (now)
    w->style |= WS_VISIBLE;
  else
    w->style &= ~DWORD(WS_VISIBLE);
  w->invalid = true;
  // Hiding drops the focus silently, without WM_KILLFOCUS; EnableWindow goes through SetFocus and
  // does send it.
  if (!now && S().focus == h) S().focus = nullptr;
  SendMessageW(h, WM_SHOWWINDOW, now, 0);
  return was;
}

BOOL EnableWindow(HWND h, BOOL enable) {
  Window* w = Find(h);
  if (!w) return FALSE;
  bool wasDisabled = w->style & WS_DISABLED;
  // Already in the state asked for. Either way the answer tells whether the window was disabled
  // before the call.
  if (wasDisabled == !enable) return wasDisabled;
  if (enable)
    w->style &= ~DWORD(WS_DISABLED);
  else
    w->style |= WS_DISABLED;
  w->invalid = true;
  if (!enable && S().focus == h) SetFocus(nullptr);
  SendMessageW(h, WM_ENABLE, enable, 0);
  return wasDisabled;
}

HWND GetParent(HWND h) {
  Window* w = Find(h);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

HWND GetWindow(HWND h, UINT relation) {
  Window* w = Find(h);
  if (!w) return nullptr;
  // The first and last child or sibling follow the order of creation. Top-level windows have no
  // parent record here, so the sibling relations answer null for them.
  if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (relation == GW_OWNER) return w->owner;
  Window* p = Find(w->parent);
  if (!p) return nullptr;
  const std::vector<HWND>& c = p->children;
  size_t at = size_t(std::find(c.begin(), c.end(), h) - c.begin());
  switch (relation) {
    case GW_HWNDFIRST: return c.front();
    case GW_HWNDLAST: return c.back();
    case GW_HWNDNEXT: return at + 1 < c.size() ? c[at + 1] : nullptr;
    case GW_HWNDPREV: return at > 0 ? c[at - 1] : nullptr;
    default: return nullptr;
  }
}

HWND GetAncestor(HWND h, UINT flags) {
  Window* w = Find(h);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent;
  HWND root = h;
  while (Find(root)->parent) root = Find(root)->parent;
  // GA_ROOTOWNER goes on from the root of the parent chain through the owners.
  if (flags == GA_ROOTOWNER)
    while (Find(root)->owner) root = Find(root)->owner;
  return root;
}

// Searches the direct children in creation order, so among controls that share an id the first one
// is found.
HWND GetDlgItem(HWND dialog, int id) {
  Window* w = Find(dialog);
  if (!w) return nullptr;
  for (HWND c : w->children)
    if (Find(c)->id == id) return c;
  return nullptr;
}

int GetDlgCtrlID(HWND h) {
  Window* w = Find(h);
  return w ? w->id : 0;
}

int GetClassNameW(HWND h, LPWSTR buffer, int chars) {
  Window* w = Find(h);
  if (!w || chars <= 0) return 0;
  return int(CopyText(w->className, WPARAM(chars), reinterpret_cast<LPARAM>(buffer)));
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  // The handles are gathered before the first call, so the callback may destroy windows; those
  // gone since are skipped. The answer is TRUE also when the callback stops the walk.
  std::vector<HWND> all;
  CollectDescendants(parent, &all);
  for (HWND c : all)
    if (Find(c) && !proc(c, lParam)) break;
  return TRUE;
}

int GetWindowTextW(HWND h, LPWSTR buffer, int chars) {
  if (!buffer || chars <= 0) return 0;
  // Leaves an empty string when the window does not exist and the message goes nowhere.
  buffer[0] = 0;
  return int(SendMessageW(h, WM_GETTEXT, WPARAM(chars), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND h) { return int(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0)); }

BOOL SetWindowTextW(HWND h, LPCWSTR text) {
  if (!Find(h)) return FALSE;
  return SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) != CB_ERR;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int chars) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    if (buffer && chars > 0) buffer[0] = 0;
    return 0;
  }
  return UINT(GetWindowTextW(c, buffer, chars));
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

// Accepts spaces, an optional minus when signed, digits and trailing spaces, nothing else: " 12 "
// gives 12, while "", "-" and "12a" fail. A failure answers 0, so a caller that must tell it from
// a real 0 needs `translated`.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  std::u16string t(size_t(GetWindowTextLengthW(c)) + 1, u'\0');
  t.resize(size_t(GetWindowTextW(c, t.data(), int(t.size()))));
  size_t i = 0;
  while (i < t.size() && t[i] == u' ') ++i;
  bool negative = false;
  if (isSigned && i < t.size() && t[i] == u'-') negative = true, ++i;
  size_t digits = i;
  long long v = 0;
  while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
    v = v * 10 + (t[i] - u'0');
    // Checked after each digit, so v cannot overflow however long the text is.
    if (v > 0xFFFFFFFFll) return 0;
    ++i;
  }
  if (i == digits) return 0;
  while (i < t.size() && t[i] == u' ') ++i;
  if (i != t.size()) return 0;
  if (negative) v = -v;
  if (isSigned ? (v < -2147483648ll || v > 2147483647ll) : v > 0xFFFFFFFFll) return 0;
  if (translated) *translated = TRUE;
  // A negative number comes back as its 32-bit pattern: -5 is 0xFFFFFFFB, which BuddyNumber turns
  // back into -5 by casting to int.
  return UINT(uint32_t(int64_t(v)));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  std::string t = isSigned ? std::to_string(int32_t(value)) : std::to_string(value);
  return SetDlgItemTextW(dialog, id, KeshWideFromUtf8(t).c_str());
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? UINT(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (!Find(dialog)) return FALSE;
  // Works by the range of ids, not by WS_GROUP. Ids without a control are skipped, and a `check`
  // outside the range clears them all.
  for (int id = first; id <= last; ++id)
    if (HWND c = GetDlgItem(dialog, id)) SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

LONG_PTR GetWindowLongPtrW(HWND h, int index) {
  Window* w = Find(h);
  if (!w) return 0;
  bool dialog = w->kind == KeshControlKind::kDialog;
  switch (index) {
    case GWL_STYLE: return LONG(w->style);
    case GWL_EXSTYLE: return LONG(w->exStyle);
    case GWLP_ID: return w->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(GetParent(h));
    case GWLP_USERDATA: return w->userData;
    // The DWLP_ values exist for dialogs; other windows answer 0 and ignore writes to them.
    case DWLP_MSGRESULT: return dialog ? w->msgResult : 0;
    case DWLP_DLGPROC: return dialog ? reinterpret_cast<LONG_PTR>(w->dlgProc) : 0;
    case DWLP_USER: return dialog ? w->dlgUser : 0;
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND h, int index, LONG_PTR value) {
  Window* w = Find(h);
  if (!w) return 0;
  LONG_PTR old = GetWindowLongPtrW(h, index);
  bool dialog = w->kind == KeshControlKind::kDialog;
  switch (index) {
    // The new bits apply at once where code reads the style, such as ButtonPress, but the kind
    // chosen at creation stays. No message is sent and the window is not marked for painting.
    case GWL_STYLE: w->style = DWORD(value); break;
    case GWL_EXSTYLE: w->exStyle = DWORD(value); break;
    case GWLP_ID: w->id = int(value); break;
    case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); break;
    case GWLP_USERDATA: w->userData = value; break;
    case GWLP_HWNDPARENT:
      // Changes the owner of a top-level window.
      if (w->parent || (value && !Find(reinterpret_cast<HWND>(value)))) return 0;
      w->owner = reinterpret_cast<HWND>(value);
      break;
    case DWLP_MSGRESULT: if (dialog) w->msgResult = value; break;
    case DWLP_DLGPROC: if (dialog) w->dlgProc = reinterpret_cast<DLGPROC>(value); break;
    case DWLP_USER: if (dialog) w->dlgUser = value; break;
    default: return 0;
  }
  return old;
}

LONG GetWindowLongW(HWND h, int index) { return LONG(GetWindowLongPtrW(h, index)); }
LONG SetWindowLongW(HWND h, int index, LONG value) { return LONG(SetWindowLongPtrW(h, index, value)); }

BOOL GetWindowRect(HWND h, LPRECT rect) {
  Window* w = Find(h);
  if (!w || !rect) return FALSE;
  *rect = w->rect;
  return TRUE;
}

// Windows have no border or caption area here, so the client area is the whole window moved to
// 0,0.
BOOL GetClientRect(HWND h, LPRECT rect) {
  Window* w = Find(h);
  if (!w || !rect) return FALSE;
  *rect = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int width, int height, BOOL repaint) {
  Window* w = Find(h);
  if (!w) return FALSE;
  Window* p = Find(w->parent);
  LONG ox = p ? p->rect.left : 0, oy = p ? p->rect.top : 0;
  // x and y are relative to the parent, while rectangles are stored in screen pixels: with the
  // parent at 100, x = 10 puts the left edge at 110. The descendants hold screen positions too and
  // must move by the same distance.
  LONG dx = x + ox - w->rect.left, dy = y + oy - w->rect.top;
  w->rect = {x + ox, y + oy, x + ox + width, y + oy + height};
  std::vector<HWND> all;
  CollectDescendants(h, &all);
  for (HWND c : all) Find(c)->rect = Offset(Find(c)->rect, dx, dy);
  if (repaint) w->invalid = true;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  Window* a = Find(from);
  Window* b = Find(to);
  // A null or dead window counts as the screen origin. From a window at 100,50 to null, the points
  // move by 100 and 50.
  LONG dx = (a ? a->rect.left : 0) - (b ? b->rect.left : 0);
  LONG dy = (a ? a->rect.top : 0) - (b ? b->rect.top : 0);
  for (UINT k = 0; points && k < count; ++k) points[k].x += dx, points[k].y += dy;
  return MAKELONG(WORD(SHORT(dx)), WORD(SHORT(dy)));
}

BOOL ScreenToClient(HWND h, LPPOINT point) {
  Window* w = Find(h);
  if (!w || !point) return FALSE;
  point->x -= w->rect.left, point->y -= w->rect.top;
  return TRUE;
}

BOOL ClientToScreen(HWND h, LPPOINT point) {
  Window* w = Find(h);
  if (!w || !point) return FALSE;
  point->x += w->rect.left, point->y += w->rect.top;
  return TRUE;
}

LONG GetDialogBaseUnits() { return MAKELONG(8, 16); }

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  if (!Find(dialog) || !rect) return FALSE;
  rect->left *= 2, rect->top *= 2, rect->right *= 2, rect->bottom *= 2;
  return TRUE;
}

HWND SetFocus(HWND h) {
  State& s = S();
  HWND old = s.focus;
  if (h && !Find(h)) return nullptr;
  if (old == h) return old;
  // Stored before either message, so a WM_KILLFOCUS handler already sees the new window in
  // GetFocus. If that handler moves the focus elsewhere, the test below drops the WM_SETFOCUS that
  // no longer applies.
  s.focus = h;
  if (Find(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  if (h && Find(h) && s.focus == h) SendMessageW(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return S().focus; }

// Delivers a message at once. A dialog's procedure goes first; a nonzero answer means handled, and
// the result is then DWLP_MSGRESULT, or the answer itself for the messages DirectResult lists.
// With 0 the default dialog handling follows. Controls go straight to the procedure for their
// kind.
LRESULT SendMessageW(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  Window* w = Find(h);
  if (!w) return 0;
  if (w->kind == KeshControlKind::kDialog && w->dlgProc) {
    if (m == WM_PAINT) w->painted = false;
    INT_PTR r = w->dlgProc(h, m, wp, lp);
    // The procedure may have destroyed its dialog; a handled message then still answers, with 0 in
    // place of the stored result.
    w = Find(h);
    if (r) return DirectResult(m) ? r : (w ? w->msgResult : 0);
    if (!w) return 0;
    // A procedure that painted and answered 0 leaves nothing to paint: the
    // default handling would find the window valid and draw nothing.
    if (m == WM_PAINT && w->painted) return 0;
    return DefDialog(h, m, wp, lp);
  }
  return ControlProc(h, *w, m, wp, lp);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT m, WPARAM wp, LPARAM lp) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageW(c, m, wp, lp) : 0;
}

// Only queues the message; it is delivered when KeshRunPostedMessages runs, which the simulated
// user actions do before they return.
BOOL PostMessageW(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (!Find(h)) return FALSE;
  S().posted.push_back({h, m, wp, lp});
  return TRUE;
}

LRESULT DefWindowProcW(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  Window* w = Find(h);
  if (!w) return 0;
  switch (m) {
    case WM_SETTEXT:
      w->text = Str(reinterpret_cast<LPCWSTR>(lp));
      w->invalid = true;
      return TRUE;
    case WM_GETTEXT:
      return CopyText(DisplayText(*w), wp, lp);
    case WM_GETTEXTLENGTH:
      return LRESULT(DisplayText(*w).size());
    case WM_SETFONT:
      w->font = LPARAM(wp);
      return 0;
    case WM_GETFONT:
      return w->font;
    // Default painting: BeginPaint marks the window valid and fills a dialog's background, then
    // the control is drawn into the same device context.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      KeshDrawControl(h, ps.hdc);
      EndPaint(h, &ps);
      return 0;
    }
    default:
      return 0;
  }
}

int SetScrollPos(HWND h, int bar, int pos, BOOL) {
  Window* w = Find(h);
  // Handles scroll bar controls alone; a window's own scroll bars (other values of `bar`) answer
  // 0.
  if (!w || bar != SB_CTL || w->kind != KeshControlKind::kScrollBar) return 0;
  return int(SendMessageW(h, SBM_SETPOS, WPARAM(pos), 0));
}

int GetScrollPos(HWND h, int bar) {
  Window* w = Find(h);
  if (!w || bar != SB_CTL || w->kind != KeshControlKind::kScrollBar) return 0;
  return w->sbPos;
}

BOOL SetScrollRange(HWND h, int bar, int minPos, int maxPos, BOOL) {
  Window* w = Find(h);
  if (!w || bar != SB_CTL || w->kind != KeshControlKind::kScrollBar) return FALSE;
  SendMessageW(h, SBM_SETRANGE, WPARAM(minPos), maxPos);
  return TRUE;
}

BOOL GetScrollRange(HWND h, int bar, LPINT minPos, LPINT maxPos) {
  Window* w = Find(h);
  if (!w || bar != SB_CTL || w->kind != KeshControlKind::kScrollBar) return FALSE;
  if (minPos) *minPos = w->sbMin;
  if (maxPos) *maxPos = w->sbMax;
  return TRUE;
}

BOOL InvalidateRect(HWND h, LPCRECT, BOOL) {
  Window* w = Find(h);
  if (!w) return FALSE;
  // The whole window is marked, whatever rectangle was passed.
  w->invalid = true;
  return TRUE;
}

BOOL UpdateWindow(HWND h) {
  Window* w = Find(h);
  if (!w) return FALSE;
  // A hidden window stays marked and is not painted until a later call finds it visible.
  if (w->invalid && IsWindowVisible(h)) SendMessageW(h, WM_PAINT, 0, 0);
  return TRUE;
}

// Clears the invalid mark before drawing starts and sets `painted`, by which SendMessageW knows
// that a procedure did its own painting. A dialog gets its background here, so fErase tells the
// caller not to erase again.
HDC BeginPaint(HWND h, LPPAINTSTRUCT paint) {
  Window* w = Find(h);
  if (!w || !paint) return nullptr;
  *paint = PAINTSTRUCT{};
  w->invalid = false;
  w->painted = true;
  GetClientRect(h, &paint->rcPaint);
  paint->hdc = GetDC(h);
  if (w->kind == KeshControlKind::kDialog && paint->hdc) {
    FillRect(paint->hdc, &paint->rcPaint, GetSysColorBrush(COLOR_BTNFACE));
    paint->fErase = FALSE;
  }
  return paint->hdc;
}

BOOL EndPaint(HWND h, const PAINTSTRUCT* paint) {
  if (paint && paint->hdc) ReleaseDC(h, paint->hdc);
  return TRUE;
}

HDC GetDC(HWND h) {
  Window* w = Find(h);
  if (!w) return nullptr;
  // Windows draw into the image of their root, at their place within it: a control at 110,70 under
  // a root at 100,50 draws from 10,20. The context has to go back through ReleaseDC.
  HWND root = KeshImageRoot(h);
  Window* r = Find(root);
  return KeshGdiCreateWindowDC(root, Offset(w->rect, -r->rect.left, -r->rect.top));
}

int ReleaseDC(HWND, HDC dc) {
  if (!dc) return 0;
  KeshGdiReleaseWindowDC(dc);
  return 1;
}

// ---- dialogs ----

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  KeshDialogTemplate t;
  if (!LoadTemplate(instance, name, &t)) return nullptr;
  // A dialog named by a string has no number and is recorded under template id 0.
  return CreateFromTemplate(instance, t, IS_INTRESOURCE(name) ? LOWORD(name) : 0, parent, proc, param);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
  KeshDialogTemplate t;
  // The size is not passed: a template is read no further than its own counts say.
  if (!t.Parse(dialogTemplate, SIZE_MAX)) return nullptr;
  return CreateFromTemplate(instance, t, 0, parent, proc, param);
}

// Runs a modal dialog from start to end without a message loop: create, run the queue, let the
// script for its id play the user, then press Esc if it is still open, and destroy it. It answers
// EndDialog's value, or -1 when the dialog could not be made or did not end.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  KeshDialogTemplate t;
  if (!LoadTemplate(instance, name, &t)) return -1;
  WORD id = IS_INTRESOURCE(name) ? LOWORD(name) : 0;
  // A modal dialog is shown whatever its template says.
  t.style = (t.style & ~DWORD(WS_CHILD)) | WS_POPUP | WS_VISIBLE;
  HWND dialog = CreateFromTemplate(instance, t, id, parent, proc, param);
  if (!dialog) return -1;
  // Whatever WM_INITDIALOG posted is delivered before the script looks at the dialog.
  KeshRunPostedMessages();
  State& s = S();
  KeshDialogOpening opening{id, parent, false, false, 0};
  auto script = s.scripts.find(id);
  if (script == s.scripts.end()) script = s.scripts.find(0);
  // A dialog that ended itself during creation or in a posted message runs no script.
  if (script != s.scripts.end() && Find(dialog) && !Find(dialog)->ended) {
    opening.scripted = true;
    KeshDialogScript run = script->second;  // the script may replace the table's entry
    run(dialog);
    KeshRunPostedMessages();
  }
  Window* w = Find(dialog);
  // Still open, because no script was set or the script did not close it: cancel it, so that the
  // call can return.
  if (w && !w->ended) {
    opening.closedWithEsc = true;
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    KeshRunPostedMessages();
    w = Find(dialog);
    if (w && !w->ended) {
      char line[96];
      std::snprintf(line, sizeof line, "dialog %u does not end on Esc", unsigned(id));
      KeshUiFail(line);
    }
  }
  w = Find(dialog);
  // Also -1 when the window was destroyed without surviving to this point, since its result went
  // with it.
  opening.result = w && w->ended ? w->endResult : -1;
  if (w) DestroyWindow(dialog);
  // Recorded at the end, so a dialog opened from inside another appears before the outer one.
  s.openings.push_back(opening);
  return opening.result;
}

// Marks and hides the dialog but does not destroy it. DialogBoxParamW picks up the result and
// destroys its own; a dialog made by CreateDialogParamW remains until someone calls DestroyWindow.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  Window* w = Find(dialog);
  if (!w || w->kind != KeshControlKind::kDialog) return FALSE;
  w->ended = true;
  w->endResult = result;
  ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  State& s = S();
  // The answer is IDOK unless a script gives another. The box is recorded after the script has
  // run, together with that answer.
  KeshMessageBox box{owner, caption ? Str(caption) : u"Error", Str(text), style, IDOK};
  if (s.boxScript) box.answer = s.boxScript(box);
  s.boxes.push_back(box);
  return box.answer;
}

// ---- test control ----

KeshUiFailureHandler KeshUiSetFailureHandler(KeshUiFailureHandler handler) {
  KeshUiFailureHandler old = S().failureHandler;
  S().failureHandler = handler;
  return old;
}

// With a handler set, the failure goes to it and is not stored; otherwise it waits for
// KeshUiTakeFailures, which empties the list as it returns it.
void KeshUiFail(const std::string& text) {
  if (S().failureHandler)
    S().failureHandler(text.c_str());
  else
    S().failures.push_back(text);
}

std::vector<std::string> KeshUiTakeFailures() { return std::exchange(S().failures, {}); }

void KeshRunPostedMessages() {
  State& s = S();
  while (!s.posted.empty()) {
    // Copied and removed before it is sent, because the handler may post more or run the queue
    // itself. Messages posted meanwhile are delivered in the same loop, and those for windows
    // destroyed since are dropped.
    Posted p = s.posted.front();
    s.posted.pop_front();
    if (Find(p.window)) SendMessageW(p.window, p.message, p.wParam, p.lParam);
  }
}

void KeshWindowsReset() {
  State& s = S();
  // Only windows with neither parent nor owner are destroyed directly; children and owned windows
  // go with them. The lists are cleared afterwards, which also removes what the WM_DESTROY
  // handlers posted or recorded. The failure handler and the handle counter are kept.
  std::vector<HWND> tops;
  for (auto& [handle, w] : s.windows)
    if (!w->parent && !w->owner) tops.push_back(Handle(handle));
  for (HWND t : tops) DestroyWindow(t);
  s.windows.clear();
  s.focus = nullptr;
  s.posted.clear();
  s.scripts.clear();
  s.openings.clear();
  s.boxScript = nullptr;
  s.boxes.clear();
  s.failures.clear();
}

size_t KeshWindowCount() { return S().windows.size(); }

void KeshSetDialogProc(HWND dialog, DLGPROC proc) {
  if (Window* w = Find(dialog)) w->dlgProc = proc;
}

WORD KeshDialogTemplateId(HWND dialog) {
  Window* w = Find(dialog);
  return w ? w->templateId : 0;
}

BOOL KeshIsDialog(HWND h) {
  Window* w = Find(h);
  return w && w->kind == KeshControlKind::kDialog;
}

BOOL KeshDialogEnded(HWND dialog, INT_PTR* result) {
  Window* w = Find(dialog);
  if (!w || !w->ended) return FALSE;
  if (result) *result = w->endResult;
  return TRUE;
}

// The outermost dialog on the parent chain that is not marked as a frame: for a control in a page
// in a frame this is the page, so pages get an image of their own. Without such a dialog the
// window is its own root.
HWND KeshImageRoot(HWND h) {
  HWND root = h;
  for (HWND at = h; Find(at); at = Find(at)->parent) {
    Window* w = Find(at);
    if (w->kind == KeshControlKind::kDialog && !w->frame) root = at;
  }
  return Find(root) ? root : nullptr;
}

bool KeshWindowImageSize(HWND top, int* width, int* height) {
  Window* w = Find(top);
  if (!w) return false;
  if (width) *width = int(w->rect.right - w->rect.left);
  if (height) *height = int(w->rect.bottom - w->rect.top);
  return true;
}

void KeshSetFrame(HWND h, bool frame) {
  if (Window* w = Find(h)) w->frame = frame;
}

KeshControlKind KeshGetControlKind(HWND h) {
  Window* w = Find(h);
  return w ? w->kind : KeshControlKind::kWindow;
}

const char* KeshControlKindName(KeshControlKind kind) {
  switch (kind) {
    case KeshControlKind::kWindow: return "window";
    case KeshControlKind::kDialog: return "dialog";
    case KeshControlKind::kStatic: return "static";
    case KeshControlKind::kFrame: return "frame";
    case KeshControlKind::kPushButton: return "button";
    case KeshControlKind::kCheckBox: return "checkbox";
    case KeshControlKind::kRadio: return "radio";
    case KeshControlKind::kGroupBox: return "groupbox";
    case KeshControlKind::kEdit: return "edit";
    case KeshControlKind::kComboBox: return "combo";
    case KeshControlKind::kListBox: return "list";
    case KeshControlKind::kUpDown: return "updown";
    case KeshControlKind::kScrollBar: return "scrollbar";
  }
  return "window";
}

bool KeshIsOwnerDrawn(HWND h) {
  Window* w = Find(h);
  return w && OwnerDrawn(*w);
}

// One text per entry; entries kept as plain values give empty strings, so the indexes still match
// the list.
std::vector<std::u16string> KeshListEntries(HWND control) {
  std::vector<std::u16string> out;
  if (Window* w = Find(control))
    for (const Item& i : w->items) out.push_back(i.text);
  return out;
}

std::vector<int> KeshListTabStops(HWND control) {
  Window* w = Find(control);
  return w ? w->tabStops : std::vector<int>();
}

int KeshListSelection(HWND control) {
  Window* w = Find(control);
  return w ? w->cursel : -1;
}

KeshRange KeshGetRange(HWND control) {
  Window* w = Find(control);
  if (!w) return {0, 0, 0};
  if (w->kind == KeshControlKind::kUpDown) {
    int v = w->pos;
    // Shows the number in the buddy, clamped, but does not store it, so looking at the range
    // changes nothing; UDM_GETPOS does store it.
    if (BuddyNumber(*w, &v)) v = Clamp(v, w->lower, w->upper);
    return {w->lower, w->upper, v};
  }
  return {w->sbMin, w->sbMax, w->sbPos};
}

bool KeshComboDropped(HWND combo) {
  Window* w = Find(combo);
  return w && w->dropped;
}

// An empty script removes the entry. Template id 0 sets the script for modal dialogs without one
// of their own.
void KeshSetDialogScript(WORD templateId, KeshDialogScript script) {
  if (script)
    S().scripts[templateId] = std::move(script);
  else
    S().scripts.erase(templateId);
}

const std::vector<KeshDialogOpening>& KeshDialogOpenings() { return S().openings; }

void KeshSetMessageBoxScript(KeshMessageBoxScript script) { S().boxScript = std::move(script); }

const std::vector<KeshMessageBox>& KeshMessageBoxes() { return S().boxes; }

// ---- what a user does ----

bool KeshUserFocus(HWND control) {
  if (!Reachable(control, "focus")) return false;
  SetFocus(control);
  KeshRunPostedMessages();
  return true;
}

bool KeshUserClick(HWND control) {
  if (!Reachable(control, "click")) return false;
  Window* w = Find(control);
  // A click on an up-down control counts as one step up.
  if (w->kind == KeshControlKind::kUpDown) return KeshUserSpin(control, 1);
  // Labels, frames and group boxes leave the focus where it is.
  if (w->kind != KeshControlKind::kStatic && w->kind != KeshControlKind::kFrame &&
      w->kind != KeshControlKind::kGroupBox)
    SetFocus(control);
  // Moving the focus ran handlers, which may have destroyed the control.
  w = Find(control);
  if (w && (w->kind == KeshControlKind::kPushButton || w->kind == KeshControlKind::kCheckBox ||
            w->kind == KeshControlKind::kRadio))
    ButtonPress(control, *w);
  KeshRunPostedMessages();
  return true;
}

bool KeshUserType(HWND edit, const std::u16string& keys) {
  if (!Reachable(edit, "type")) return false;
  Window* w = Find(edit);
  if (w->kind != KeshControlKind::kEdit) {
    KeshUiFail("type: control " + std::to_string(w->id) + " is not an edit");
    return false;
  }
  SetFocus(edit);
  // Selects the old text, so the first key accepted replaces it; an empty `keys` leaves the text
  // as it is. Each key passes the filters in EditChar, and a refused key is not reported as a
  // failure.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  for (char16_t c : keys) {
    // A handler for an earlier key may have closed the dialog.
    if (!Find(edit)) break;
    SendMessageW(edit, WM_CHAR, c, 1);
  }
  KeshRunPostedMessages();
  return true;
}

bool KeshUserPick(HWND control, int index) {
  if (!Reachable(control, "pick")) return false;
  Window* w = Find(control);
  if ((w->kind != KeshControlKind::kComboBox && w->kind != KeshControlKind::kListBox) || index < 0 ||
      size_t(index) >= w->items.size()) {
    KeshUiFail("pick: control " + std::to_string(w->id) + " has no entry " + std::to_string(index));
    return false;
  }
  SetFocus(control);
  // Losing the control to a focus handler still counts as done, since the user's action did take
  // place.
  if (!(w = Find(control))) return true;
  if (w->kind == KeshControlKind::kListBox) {
    // The selection is stored before LBN_SELCHANGE, which goes out even if the entry was already
    // selected.
    w->cursel = index;
    if (w->style & LBS_NOTIFY) Notify(control, LBN_SELCHANGE);
    KeshRunPostedMessages();
    return true;
  }
  w->dropped = true;
  Notify(control, CBN_DROPDOWN);
  // Set after CBN_DROPDOWN, whose handler may change the list, and before the other notifications,
  // so their handlers read the new entry.
  if ((w = Find(control))) w->cursel = index;
  Notify(control, CBN_SELENDOK);
  if ((w = Find(control))) w->dropped = false;
  Notify(control, CBN_CLOSEUP);
  Notify(control, CBN_SELCHANGE);
  KeshRunPostedMessages();
  return true;
}

bool KeshUserSpin(HWND upDown, int steps) {
  if (!Reachable(upDown, "spin")) return false;
  Window* w = Find(upDown);
  if (w->kind != KeshControlKind::kUpDown) {
    KeshUiFail("spin: control " + std::to_string(w->id) + " is not an up-down control");
    return false;
  }
  for (int n = 0; n < std::abs(steps); ++n) {
    if (!(w = Find(upDown))) break;
    // Starts from the number in the buddy when it can be read, so typing there and then spinning
    // goes on from the typed value.
    int v = w->pos;
    BuddyNumber(*w, &v);
    v = Clamp(v, w->lower, w->upper);
    // Up moves towards the upper end, whichever way the range runs.
    int toward = steps > 0 ? w->upper : w->lower;
    // With the default range, lower 100 and upper 0, a step up from 40 heads for 0 and gives 39.
    int step = toward > v ? 1 : toward < v ? -1 : 0;
    if (step == 0) {
      // At the end of the range the remaining steps are dropped, unless UDS_WRAP continues from
      // the opposite end.
      if (!(w->style & UDS_WRAP)) break;
      v = steps > 0 ? w->lower : w->upper;
    } else {
      v += step;
    }
    UpDownSetPos(*w, v);
    if (!(w = Find(upDown))) break;
    UINT msg = (w->style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
    // Parent and position are saved, because the handler of the first message may destroy the
    // control before the second is sent.
    HWND parent = w->parent;
    int pos = w->pos;
    SendMessageW(parent, msg, MAKEWPARAM(SB_THUMBPOSITION, pos), reinterpret_cast<LPARAM>(upDown));
    SendMessageW(parent, msg, MAKEWPARAM(SB_ENDSCROLL, pos), reinterpret_cast<LPARAM>(upDown));
  }
  KeshRunPostedMessages();
  return true;
}

bool KeshUserScroll(HWND scrollBar, WORD code, int position) {
  if (!Reachable(scrollBar, "scroll")) return false;
  Window* w = Find(scrollBar);
  if (w->kind != KeshControlKind::kScrollBar) {
    KeshUiFail("scroll: control " + std::to_string(w->id) + " is not a scroll bar");
    return false;
  }
  UINT msg = (w->style & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  HWND parent = w->parent;
  // Only tells the parent; the bar's own position does not move unless the parent's handler sets
  // it. The position travels in the high word, so it has 16 bits.
  SendMessageW(parent, msg, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(scrollBar));
  SendMessageW(parent, msg, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(scrollBar));
  KeshRunPostedMessages();
  return true;
}

void KeshPaintWindow(HWND h) {
  if (!IsWindowVisible(h)) return;
  SendMessageW(h, WM_PAINT, 0, 0);
  std::vector<HWND> all;
  CollectDescendants(h, &all);
  // Group boxes first: the controls they hold draw over them.
  std::stable_partition(all.begin(), all.end(), [](HWND c) {
    Window* w = Find(c);
    return w && w->kind == KeshControlKind::kGroupBox;
  });
  for (HWND c : all) {
    Window* w = Find(c);
    // Painting an earlier window can run handlers that destroy or hide this one.
    if (!w || !IsWindowVisible(c)) continue;
    const bool list = w->kind == KeshControlKind::kComboBox || w->kind == KeshControlKind::kListBox;
    // Lists get WM_PAINT first and their selected entry as a WM_DRAWITEM on top; owner-drawn
    // buttons and statics get WM_DRAWITEM alone.
    if (!OwnerDrawn(*w) || list) SendMessageW(c, WM_PAINT, 0, 0);
    if (!OwnerDrawn(*w)) continue;
    UINT type = w->kind == KeshControlKind::kComboBox   ? ODT_COMBOBOX
                : w->kind == KeshControlKind::kListBox  ? ODT_LISTBOX
                : w->kind == KeshControlKind::kPushButton ? ODT_BUTTON
                                                          : ODT_STATIC;
    DRAWITEMSTRUCT di{};
    di.CtlType = type;
    di.CtlID = UINT(w->id);
    di.itemAction = ODA_DRAWENTIRE;
    di.hwndItem = c;
    GetClientRect(c, &di.rcItem);
    if (type == ODT_COMBOBOX || type == ODT_LISTBOX) {
      // Without a selection the id is -1 converted to UINT, and itemData stays 0.
      di.itemID = UINT(w->cursel);
      if (w->cursel >= 0) di.itemData = ULONG_PTR(w->items[size_t(w->cursel)].data);
      if (type == ODT_COMBOBOX) {
        di.itemState = ODS_COMBOBOXEDIT | (S().focus == c ? ODS_SELECTED | ODS_FOCUS : 0);
        // The field in the control's own pixels: a width of 100 and a field height of 18 give 3,3
        // to 79,21.
        di.rcItem = {3, 3, di.rcItem.right - 3 - 18, 3 + LONG(w->fieldHeight)};
      } else if (w->cursel >= 0) {
        di.itemState = ODS_SELECTED;
      }
    }
    if (w->style & WS_DISABLED) di.itemState |= ODS_DISABLED;
    // Owner-drawn buttons and statics don't pass through BeginPaint, so the mark is cleared here.
    w->invalid = false;
    // Taken from the record before the message, as the parent's handler may destroy the control.
    HWND parent = w->parent;
    di.hDC = GetDC(c);
    // The item draws in the control's font, as the field around it does.
    if (w->font) SelectObject(di.hDC, reinterpret_cast<HFONT>(w->font));
    SendMessageW(parent, WM_DRAWITEM, WPARAM(di.CtlID), reinterpret_cast<LPARAM>(&di));
    ReleaseDC(c, di.hDC);
  }
  KeshRunPostedMessages();
}
