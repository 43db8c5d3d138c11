// Control bindings (see ctu_bind.h).
#include "ui/ctrltool/ctu_bind.h"

#include <cstdio>
#include <cstring>

#include "driver/dal_names.h"
#include "driver/dal_ui.h"
#include "driver/utl.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "ui/ctrltool/ctu.h"
#include "ui/ctrltool/ctu_internal.h"

namespace {

// Ties dialog controls to items of the printer settings. A bind call allocates a record, hangs it
// on the control's GWLP_USERDATA slot and marks it with a tag naming its kind; later calls find
// the record again through that slot. Edits travel from the control through an apply call into the
// settings, while the record keeps the values needed to go back. The enumeration procedures at the
// end run over a dialog's children and pick the work by tag: sync, save, restore and finally
// unbind, which frees what the binds allocated.
constexpr DWORD kKeywordBytes = 256;  // an item's current option keyword

// The one link between a control and its record. Zero means unbound, so a control bound here
// cannot use its user data for anything else.
LONG_PTR Slot(HWND control) { return GetWindowLongPtrW(control, GWLP_USERDATA); }

// The public calls test the result for null, as they may be handed any control. The enumeration
// procedures do not, because they have already switched on TagOf.
template <class T>
T* Record(HWND control, DWORD tag) {
  return ctuRecordOf<T>(control, tag);
}

// Gives 0 for an unbound child, which lands in the default case of the enumeration procedures. The
// tag is read through the slot, so a child's user data must be either zero or a binding record.
DWORD TagOf(HWND control) {
  const CtuBinding* record = ctuBindingOf(control);
  return record ? record->tag : 0;
}

void Attach(HWND control, void* record) { SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record)); }

// The common refusals of every bind.
bool Refused(HWND control, DALHANDLE context, DWORD item) {
  // A slot in use refuses a second bind, which would otherwise lose the first record. The support
  // test wants exactly S_OK, so S_FALSE refuses as well.
  return !control || !context || Slot(control) != 0 || dalIsItemSupported(context, item) != S_OK;
}

// A request for zero bytes still gets a one-byte block, so null means only that the allocation
// failed. An empty list is therefore not mistaken for an error.
void* Zeroed(size_t bytes) { return GlobalAlloc(GPTR, bytes ? bytes : 1); }

// A zero-filled record of an item binding, its signature not yet set.
template <class T>
T* NewRecord(DALHANDLE context, DWORD item) {
  auto* record = static_cast<T*>(Zeroed(sizeof(T)));
  if (record) {
    record->context = context;
    record->item = item;
  }
  return record;
}

// Both the keyword of the item's current option (empty when it cannot be read).
void CurrentKeyword(DALHANDLE context, DWORD item, char (&keyword)[kKeywordBytes]) {
  DWORD needed = 0;
  // Only S_OK counts. After any other result the keyword is empty, so comparing it with a
  // non-empty option keyword finds no match.
  if (dalGetStringItem(context, item, keyword, sizeof keyword, &needed) != S_OK) keyword[0] = 0;
  // Terminates the buffer whatever the call left in it, as callers pass it straight to strcmp.
  keyword[sizeof keyword - 1] = 0;
}

// The item data stays with its string when a sorted list moves it, so a list position need not
// equal the index in the entries array. Code that starts from a position has to come through here.
CtuComboEntry* EntryAt(HWND combo, LRESULT position) {
  LRESULT data = SendMessageW(combo, CB_GETITEMDATA, WPARAM(position), 0);
  return data == CB_ERR ? nullptr : reinterpret_cast<CtuComboEntry*>(data);
}

// The size passed includes the terminator: "A4" is written as 3 bytes.
HRESULT WriteKeyword(const CtuComboBinding* combo, const char* keyword) {
  return dalSetStringItem(combo->context, combo->item, keyword, DWORD(std::strlen(keyword) + 1));
}

// The selected entry written to the item; the applied index follows on success.
int StoreSelection(CtuComboBinding* combo, LRESULT selection, const CtuComboEntry* entry) {
  // A failed write leaves the applied index alone, so it still names the entry to fall back to
  // when a later choice is turned down.
  if (FAILED(WriteKeyword(combo, entry->keyword))) return 0;
  combo->applied = DWORD(selection);
  return 1;
}

// The size of the record's keyword list as it is now, bounded by its block.
DWORD KeywordBytes(const CtuComboBinding* combo) {
  // Only the size is asked for again; the keywords stay as they were read at binding. The smaller
  // of the two sizes is used, so a list that has grown since then cannot lead to a read past the
  // block.
  DWORD needed = 0;
  dalEnumItemOptions(combo->context, combo->item, nullptr, 0, &needed);
  DWORD held = DWORD(GlobalSize(combo->keywords));
  return needed < held ? needed : held;
}

// The last option of the keyword list: its keyword and display name.
const char* LastOption(CtuComboBinding* combo, WCHAR* name, int* keywordCount) {
  // Both the removal and the restoring of the last entry start here, so they agree on which option
  // is the last. The count is handed back even when there is no keyword to return.
  int count = utlCountMultiSzKeywordA(combo->keywords, KeywordBytes(combo));
  *keywordCount = count;
  if (count <= 0) return nullptr;
  const char* keyword = utlGetMultiSzKeywordPtrA(combo->keywords, GlobalSize(combo->keywords), count - 1);
  if (keyword) ctuOptionName(combo, keyword, name);
  return keyword;
}

// The caller provides CTU_NUMBER_CHARS characters. Digits and the minus sign are plain ASCII, so
// widening them one by one is enough.
void FormatNumber(WCHAR* text, LONG value) {
  char narrow[CTU_NUMBER_CHARS];
  std::snprintf(narrow, sizeof narrow, "%d", int(value));
  size_t i = 0;
  for (; narrow[i]; ++i) text[i] = WCHAR(narrow[i]);
  text[i] = 0;
}

// The caller owns the copy. Null gives null, and the zero-filled block supplies the terminator
// that the memcpy leaves out.
WCHAR* CopyText(const WCHAR* text) {
  if (!text) return nullptr;
  size_t length = std::char_traits<char16_t>::length(text);
  auto* copy = static_cast<WCHAR*>(Zeroed((length + 1) * sizeof(WCHAR)));
  if (copy) std::memcpy(copy, text, length * sizeof(WCHAR));
  return copy;
}

void Free(void* block) {
  if (block) GlobalFree(block);
}

// Clears the signature and the slot, then frees the record.
template <class T>
void Unbind(HWND control, T* record) {
  // The slot is cleared before the block is freed, so the control never points to freed memory and
  // counts as unbound again.
  record->tag = 0;
  Attach(control, nullptr);
  GlobalFree(record);
}

}  // namespace

// Returns the slot without checking the tag; the caller compares the tag before treating the
// record as a certain kind.
const CtuBinding* ctuBindingOf(HWND control) {
  return control ? reinterpret_cast<const CtuBinding*>(Slot(control)) : nullptr;
}

// `name` must hold CTU_NAME_CHARS characters. A failed lookup yields an empty name, and the last
// character is forced to zero so that the result is always terminated.
void ctuOptionName(const CtuComboBinding* combo, const char* keyword, WCHAR* name) {
  DWORD needed = 0;
  if (FAILED(dalGetOptionDisplayNameW(static_cast<DalContext*>(combo->context), combo->item, keyword, name,
                                      CTU_NAME_CHARS * sizeof(WCHAR), &needed)))
    name[0] = 0;
  name[CTU_NAME_CHARS - 1] = 0;
}

// ---- combo boxes ----

int ctuBindComboBox(HWND control, DALHANDLE context, DWORD item, CtuKeywordFilter filter) {
  if (Refused(control, context, item)) return 0;
  auto* combo = NewRecord<CtuComboBinding>(context, item);
  if (!combo) return 0;
  DWORD bytes = 0;
  // The first call only asks for the size and the second fills the block. If the second fails, the
  // count stays 0 and the box is bound with an empty list.
  dalEnumItemOptions(context, item, nullptr, 0, &bytes);
  combo->keywords = static_cast<char*>(bytes ? GlobalAlloc(GPTR, bytes) : nullptr);
  int count = 0;
  if (combo->keywords && SUCCEEDED(dalEnumItemOptions(context, item, combo->keywords, bytes, &bytes)))
    count = utlCountMultiSzKeywordA(combo->keywords, GlobalSize(combo->keywords));
  // One entry for each keyword, before the filter is applied. With three keywords of which the
  // filter drops one, two entries are filled and the third stays zeroed; ctuRestoreLastComboEntry
  // relies on such spare slots. The array must never be moved, as the list's item data points into
  // it.
  if (combo->keywords) combo->entries = static_cast<CtuComboEntry*>(Zeroed(size_t(count) * sizeof(CtuComboEntry)));
  if (!combo->keywords || !combo->entries) {
    Free(combo->keywords);
    Free(combo);
    return 0;
  }
  char current[kKeywordBytes] = {};
  CurrentKeyword(context, item, current);
  DWORD added = 0;
  LRESULT noted = -1;
  for (int k = 0; k < count; ++k) {
    const char* keyword = utlGetMultiSzKeywordPtrA(combo->keywords, GlobalSize(combo->keywords), k);
    if (!keyword || (filter && !filter(keyword))) continue;
    CtuComboEntry* entry = &combo->entries[added++];
    // Points into the record's keyword block and is no copy, so that block has to live as long as
    // the entries.
    entry->keyword = keyword;
    WCHAR name[CTU_NAME_CHARS] = {};
    ctuOptionName(combo, keyword, name);
    LRESULT position = SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendMessageW(control, CB_SETITEMDATA, WPARAM(position), reinterpret_cast<LPARAM>(entry));
    if (std::strcmp(keyword, current) == 0) noted = position;
  }
  combo->count = added;
  // When the current keyword is not in the list, perhaps because the filter dropped it, the first
  // entry is shown. The item itself is not written here.
  if (noted < 0) noted = 0;
  SendMessageW(control, CB_SETCURSEL, WPARAM(noted), 0);
  combo->applied = combo->saved = DWORD(noted);
  // Attached only when complete: the early returns above can free the record without a control
  // pointing to it.
  Attach(control, combo);
  combo->tag = CTU_COMBO_TAG;
  return 1;
}

int ctuApplyComboBox(HWND control, BOOL checkConstraints) {
  auto* combo = Record<CtuComboBinding>(control, CTU_COMBO_TAG);
  if (!combo) return 0;
  LRESULT selection = SendMessageW(control, CB_GETCURSEL, 0, 0);
  if (selection == CB_ERR) return 0;
  const CtuComboEntry* entry = EntryAt(control, selection);
  if (!entry) return 0;
  // The flag comes from the last ctuRefreshComboBox. On a freshly bound box it is still 0, so a
  // check finds conflicts only after a refresh.
  if (!checkConstraints || !entry->constrained) return StoreSelection(combo, selection, entry);

  HWND parent = GetParent(control);
  auto module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  WCHAR caption[CTU_MESSAGE_CHARS] = {};
  WCHAR text[CTU_MESSAGE_CHARS] = {};
  LoadStringW(module, CTU_CONFLICT_CAPTION, caption, CTU_MESSAGE_CHARS);
  LoadStringW(module, CTU_CONFLICT_TEXT, text, CTU_MESSAGE_CHARS);
  // Adds to the text just loaded, so it has to follow the LoadStringW of the same buffer.
  ctuAppendConflictLines(combo->context, combo->item, entry->keyword, text);
  MessageBoxW(parent, text, caption, MB_ICONWARNING);
  // Goes back to the last entry that was stored. The item was not touched, and the 0 returned
  // tells the caller that the choice was refused.
  SendMessageW(control, CB_SETCURSEL, WPARAM(combo->applied), 0);
  return 0;
}

// Stores the selection even when its entry is marked as constrained, and shows no message.
int ctuStoreComboSelection(HWND control) {
  auto* combo = Record<CtuComboBinding>(control, CTU_COMBO_TAG);
  if (!combo) return 0;
  LRESULT selection = SendMessageW(control, CB_GETCURSEL, 0, 0);
  const CtuComboEntry* entry = selection == CB_ERR ? nullptr : EntryAt(control, selection);
  return entry ? StoreSelection(combo, selection, entry) : 0;
}

int ctuRefreshComboBox(HWND control) {
  auto* combo = Record<CtuComboBinding>(control, CTU_COMBO_TAG);
  if (!combo) return 0;
  DWORD bytes = 0;
  dalEnumConstrainedOptions(combo->context, combo->item, nullptr, 0, &bytes);
  // If no size was reported, this is a single zero byte, which reads as an empty list and clears
  // the marks below.
  auto* constrained = static_cast<char*>(Zeroed(bytes));
  if (!constrained) return 1;
  if (FAILED(dalEnumConstrainedOptions(combo->context, combo->item, constrained, bytes, &bytes)))
    constrained[0] = 0;
  const size_t held = GlobalSize(constrained);
  char current[kKeywordBytes] = {};
  CurrentKeyword(combo->context, combo->item, current);
  int result = 1;
  for (DWORD position = 0; position < combo->count; ++position) {
    CtuComboEntry* entry = EntryAt(control, position);
    if (!entry) {
      result = 0;
      break;
    }
    // A found keyword has an index of 0 or more, so the first one in the list counts too. The flag
    // is rewritten on each refresh, which also lifts marks that no longer hold.
    entry->constrained = utlFindMultiSzKeywordA(constrained, held, entry->keyword) >= 0 ? 1 : 0;
    // Makes the box follow an item that was changed elsewhere. Only the selection moves, and it
    // stays put when the current keyword is not in the list.
    if (std::strcmp(entry->keyword, current) == 0) SendMessageW(control, CB_SETCURSEL, position, 0);
  }
  GlobalFree(constrained);
  return result;
}

// Does the selection part of ctuRefreshComboBox and leaves the constraint marks alone.
int ctuSelectCurrentOption(HWND control) {
  auto* combo = Record<CtuComboBinding>(control, CTU_COMBO_TAG);
  if (!combo) return 0;
  char current[kKeywordBytes] = {};
  CurrentKeyword(combo->context, combo->item, current);
  for (DWORD position = 0; position < combo->count; ++position) {
    const CtuComboEntry* entry = EntryAt(control, position);
    if (!entry) return 0;
    if (std::strcmp(entry->keyword, current) == 0) SendMessageW(control, CB_SETCURSEL, position, 0);
  }
  return 1;
}

// Null means that the control has no combo record, CTU_NO_KEYWORD that nothing usable is selected.
// A keyword returned belongs to the record and is valid until the control is unbound.
const char* ctuGetComboKeyword(HWND control) {
  auto* combo = Record<CtuComboBinding>(control, CTU_COMBO_TAG);
  if (!combo) return nullptr;
  LRESULT selection = SendMessageW(control, CB_GETCURSEL, 0, 0);
  const CtuComboEntry* entry = selection == CB_ERR ? nullptr : EntryAt(control, selection);
  return entry ? entry->keyword : CTU_NO_KEYWORD;
}

int ctuRemoveLastComboEntry(HWND control) {
  auto* combo = Record<CtuComboBinding>(control, CTU_COMBO_TAG);
  if (!combo) return 0;
  WCHAR name[CTU_NAME_CHARS] = {};
  int keywords = 0;
  if (!LastOption(combo, name, &keywords)) return 0;
  // The list is searched by display name, from the start (-1), because the entry's position is not
  // recorded.
  LRESULT position = SendMessageW(control, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(name));
  if (position == CB_ERR) return 0;
  SendMessageW(control, CB_DELETESTRING, WPARAM(position), 0);
  // If the removed entry was the applied one, the first entry takes its place in the box. The item
  // keeps its value until the next apply.
  if (DWORD(position) == combo->applied) {
    combo->applied = 0;
    SendMessageW(control, CB_SETCURSEL, 0, 0);
  }
  // The entry's slot keeps its keyword. With four unfiltered options the count drops to 3, and
  // entries[3] is ready for ctuRestoreLastComboEntry.
  if (combo->count > 0) --combo->count;
  return 1;
}

int ctuRestoreLastComboEntry(HWND control) {
  auto* combo = Record<CtuComboBinding>(control, CTU_COMBO_TAG);
  if (!combo) return 0;
  WCHAR name[CTU_NAME_CHARS] = {};
  int keywords = 0;
  const char* last = LastOption(combo, name, &keywords);
  if (!last) return 0;
  // Ensures that entries[count] lies within the array, which has one slot for each keyword read at
  // binding. It also refuses when nothing has been taken out.
  if (DWORD(keywords) <= combo->count) return 0;
  // An entry of the same name is still in the list, so a second call does not add it twice.
  if (SendMessageW(control, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(name)) != CB_ERR) return 0;
  CtuComboEntry* entry = &combo->entries[combo->count];
  // An entry the filter left out at binding has no keyword yet: the last one.
  if (!entry->keyword) entry->keyword = last;
  LRESULT position = SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  SendMessageW(control, CB_SETITEMDATA, WPARAM(position), reinterpret_cast<LPARAM>(entry));
  ++combo->count;
  return 1;
}

// ---- check boxes ----

int ctuBindCheckBox(HWND control, DALHANDLE context, DWORD item, DWORD checkedValue) {
  if (Refused(control, context, item)) return 0;
  auto* check = NewRecord<CtuCheckBoxBinding>(context, item);
  if (!check) return 0;
  check->checkedValue = checkedValue;
  WORD value = 0;
  dalGetWordItem(context, item, &value);
  const bool checked = value == checkedValue;
  SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  // Keeps the state of the box, not the item's value, so restoring it works for either
  // checkedValue.
  check->saved = checked ? 1 : 0;
  Attach(control, check);
  check->tag = CTU_CHECK_TAG;
  return 1;
}

int ctuApplyCheckBox(HWND control) {
  auto* check = Record<CtuCheckBoxBinding>(control, CTU_CHECK_TAG);
  if (!check) return 0;
  const bool checked = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
  // The item is treated as a 0/1 value. With checkedValue 1 an unchecked box stores 0; with
  // checkedValue 0, an inverted box, it stores 1.
  dalSetWordItem(check->context, check->item, WORD(checked ? check->checkedValue : 1 - check->checkedValue));
  return 1;
}

// ---- edit boxes ----

int ctuBindEditBox(HWND control, DALHANDLE context, DWORD item, DWORD numeric) {
  if (Refused(control, context, item)) return 0;
  auto* edit = NewRecord<CtuEditBinding>(context, item);
  if (!edit) return 0;
  edit->tag = CTU_EDIT_TAG;
  edit->numeric = numeric;
  // Attached before the value is read, so the record stays on the control even when a later step
  // returns 0. ctuUnbindControlProc then frees it together with the texts it has.
  Attach(control, edit);
  if (numeric) {
    LONG value = 0;
    if (dalGetLongItem(context, item, &value) != S_OK) return 0;
    // The last argument asks for a signed number: a value of -5 appears as "-5" and is read back
    // the same way in ctuApplyEditBox.
    SetDlgItemInt(GetParent(control), GetDlgCtrlID(control), UINT(value), TRUE);
    // Room for any 32-bit value: a cut text would write a wrong value back at Cancel.
    edit->current = static_cast<WCHAR*>(Zeroed(CTU_NUMBER_CHARS * sizeof(WCHAR)));
    edit->saved = static_cast<WCHAR*>(Zeroed(CTU_NUMBER_CHARS * sizeof(WCHAR)));
    if (edit->current) FormatNumber(edit->current, value);
    if (edit->saved) FormatNumber(edit->saved, value);
    return 1;
  }
  DWORD needed = 0;
  dalGetStringItem(context, item, nullptr, 0, &needed);
  if (needed == 0) return 0;
  edit->current = static_cast<WCHAR*>(Zeroed(size_t(needed) * 2));
  edit->saved = static_cast<WCHAR*>(Zeroed(size_t(needed) * 2));
  // A text that was allocated stays in the record, which is already attached, and is freed at
  // unbinding.
  if (!edit->current || !edit->saved) return 0;
  dalGetStringItem(context, item, edit->current, needed * 2, &needed);
  dalGetStringItem(context, item, edit->saved, needed * 2, &needed);
  SetWindowTextW(control, edit->current);
  return 1;
}

int ctuApplyEditBox(HWND control) {
  auto* edit = Record<CtuEditBinding>(control, CTU_EDIT_TAG);
  if (!edit) return 0;
  if (edit->numeric) {
    BOOL translated = FALSE;
    LONG value = LONG(GetDlgItemInt(GetParent(control), GetDlgCtrlID(control), &translated, TRUE));
    dalSetLongItem(edit->context, edit->item, value);
    if (!edit->current) edit->current = static_cast<WCHAR*>(Zeroed(CTU_NUMBER_CHARS * sizeof(WCHAR)));
    if (edit->current) FormatNumber(edit->current, value);
    return 1;
  }
  // The old text is freed first; the pointer is replaced below in every case, with null if the
  // allocation fails.
  Free(edit->current);
  int length = GetWindowTextLengthW(control);
  DWORD bytes = DWORD(length + 1) * sizeof(WCHAR);
  // A text item kept in a field of fixed size takes only a text of that size:
  // a shorter text is padded with zeros rather than refused.
  DWORD field = 0;
  dalGetStringItem(edit->context, edit->item, nullptr, 0, &field);
  // For example, "abc" takes 8 bytes with its terminator. If the item reports a field of 32, the
  // block grows to 32 and its zeroed rest is the padding.
  if (field > bytes) bytes = field;
  edit->current = static_cast<WCHAR*>(Zeroed(bytes));
  // Without a block the item keeps its old value, yet the result is still 1: it says that the
  // control is a bound edit box.
  if (edit->current) {
    GetWindowTextW(control, edit->current, length + 1);
    dalSetStringItem(edit->context, edit->item, edit->current, bytes);
  }
  return 1;
}

int ctuSaveEditBox(HWND control) {
  auto* edit = Record<CtuEditBinding>(control, CTU_EDIT_TAG);
  if (!edit) return 0;
  if (edit->numeric) {
    // The whole text, as the Cancel after it writes it back.
    if (edit->current && edit->saved) std::memcpy(edit->saved, edit->current, CTU_NUMBER_CHARS * sizeof(WCHAR));
    return 1;
  }
  // Saves the text of the last bind or apply, not what stands in the control. Typed text has to
  // pass through ctuApplyEditBox first if a later restore is to bring it back.
  Free(edit->saved);
  edit->saved = CopyText(edit->current);
  return 1;
}

// ---- static texts and scroll bars ----

int ctuBindStaticText(HWND label, HWND buddy, DALHANDLE context, DWORD item, DWORD accessKey) {
  // Unlike the item binds, this one accepts a null context or an item of 0. The label then keeps
  // its text and is only tied to the buddy.
  if (!label || !buddy || Slot(label) != 0) return 0;
  auto* text = static_cast<CtuStaticBinding*>(Zeroed(sizeof(CtuStaticBinding)));
  if (!text) return 0;
  text->tag = CTU_STATIC_TAG;
  text->context = context;
  text->item = item;
  text->buddy = buddy;
  Attach(label, text);
  if (context && item) {
    auto* settings = static_cast<DalContext*>(context);
    DWORD needed = 0;
    dalGetItemDisplayNameW(settings, item, nullptr, 0, &needed);
    if (needed >= sizeof(WCHAR)) {
      // One character more, for a leading "&".
      auto* name = static_cast<WCHAR*>(Zeroed(needed + sizeof(WCHAR)));
      // The name is read one character in, leaving room for the "&" in front. For "Paper" the
      // buffer holds "&Paper", and starting at name + 1 gives the plain text.
      if (name && dalGetItemDisplayNameW(settings, item, name + 1, needed, &needed) == S_OK) {
        name[0] = u'&';
        SetWindowTextW(label, accessKey ? name : name + 1);
      }
      Free(name);
    }
  }
  return 1;
}

int ctuBindScrollBar(HWND bar, HWND buddy, const LONG* minimum, const LONG* maximum, const LONG* lineStep,
                     const LONG* pageStep) {
  if (!bar || Slot(bar) != 0) return 0;
  auto* scroll = static_cast<CtuScrollBarBinding*>(Zeroed(sizeof(CtuScrollBarBinding)));
  if (!scroll) return 0;
  scroll->tag = CTU_SCROLL_TAG;
  scroll->buddy = buddy;
  // The limits and steps are copied, so the caller's variables need not outlive the call. A null
  // pointer takes the default: range 0 to 100, line step 1, page step 20.
  scroll->minimum = minimum ? *minimum : 0;
  scroll->maximum = maximum ? *maximum : 100;
  scroll->lineStep = lineStep ? *lineStep : 1;
  scroll->pageStep = pageStep ? *pageStep : 20;
  Attach(bar, scroll);
  SendMessageW(bar, SBM_SETRANGE, WPARAM(scroll->minimum), LPARAM(scroll->maximum));
  return 0;
}

// ---- the enumeration procedures ----

BOOL ctuSyncControlProc(HWND child, LPARAM) {
  // Labels and scroll bars take their state from their buddies, so the buddies must be shown,
  // enabled and filled before this runs. Check and edit boxes need nothing here.
  switch (TagOf(child)) {
    case CTU_COMBO_TAG: ctuRefreshComboBox(child); break;
    case CTU_STATIC_TAG: {
      auto* text = Record<CtuStaticBinding>(child, CTU_STATIC_TAG);
      // Reads the buddy's own style bit. IsWindowVisible would also depend on the parents and
      // would hide the label while the dialog is not yet shown.
      ShowWindow(child, (GetWindowLongW(text->buddy, GWL_STYLE) & WS_VISIBLE) ? SW_SHOW : SW_HIDE);
      EnableWindow(child, IsWindowEnabled(text->buddy) ? TRUE : FALSE);
      break;
    }
    case CTU_SCROLL_TAG: {
      auto* scroll = Record<CtuScrollBarBinding>(child, CTU_SCROLL_TAG);
      BOOL translated = FALSE;
      UINT number = GetDlgItemInt(GetParent(child), GetDlgCtrlID(scroll->buddy), &translated, TRUE);
      // The low word is taken as signed, so a buddy showing -5 gives position -5. Positions are
      // therefore limited to -32768 to 32767.
      SetScrollPos(child, SB_CTL, SHORT(LOWORD(number)), IsWindowEnabled(child));
      break;
    }
    default: break;
  }
  // TRUE keeps the enumeration going; the other procedures return it for the same reason.
  return TRUE;
}

// Records the state that ctuRestoreSelectionProc goes back to. It writes nothing to the settings,
// and for an edit box it takes the last applied text.
BOOL ctuSaveSelectionProc(HWND child, LPARAM) {
  switch (TagOf(child)) {
    case CTU_COMBO_TAG: {
      LRESULT selection = SendMessageW(child, CB_GETCURSEL, 0, 0);
      if (selection != CB_ERR) Record<CtuComboBinding>(child, CTU_COMBO_TAG)->saved = DWORD(selection);
      break;
    }
    case CTU_CHECK_TAG:
      Record<CtuCheckBoxBinding>(child, CTU_CHECK_TAG)->saved =
          SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
      break;
    case CTU_EDIT_TAG: ctuSaveEditBox(child); break;
    default: break;
  }
  return TRUE;
}

BOOL ctuRestoreSelectionProc(HWND child, LPARAM) {
  switch (TagOf(child)) {
    case CTU_COMBO_TAG: {
      auto* combo = Record<CtuComboBinding>(child, CTU_COMBO_TAG);
      // Setting the selection alone would not change the item, so it is applied as well. FALSE
      // skips the conflict check: going back must not raise a message or be refused because of
      // items not yet restored.
      if (SendMessageW(child, CB_SETCURSEL, WPARAM(combo->saved), 0) != CB_ERR) ctuApplyComboBox(child, FALSE);
      break;
    }
    case CTU_CHECK_TAG: {
      auto* check = Record<CtuCheckBoxBinding>(child, CTU_CHECK_TAG);
      SendMessageW(child, BM_SETCHECK, check->saved ? BST_CHECKED : BST_UNCHECKED, 0);
      // Writes the restored state to the item, which undoes an apply made since the save.
      ctuApplyCheckBox(child);
      break;
    }
    case CTU_EDIT_TAG: {
      auto* edit = Record<CtuEditBinding>(child, CTU_EDIT_TAG);
      // The saved text is copied first: setting the text may run the page's
      // handlers, which apply the edit and replace its texts.
      WCHAR* saved = CopyText(edit->saved ? edit->saved : u"");
      SetWindowTextW(child, saved ? saved : u"");
      Free(saved);
      ctuApplyEditBox(child);
      break;
    }
    default: break;
  }
  return TRUE;
}

// Has to be the last step for a dialog, as every record is gone afterwards. Unbound children, or
// those already released, have tag 0 and are passed over.
BOOL ctuUnbindControlProc(HWND child, LPARAM) {
  switch (TagOf(child)) {
    case CTU_COMBO_TAG: {
      auto* combo = Record<CtuComboBinding>(child, CTU_COMBO_TAG);
      // The keyword block and the entries are freed before the record that holds their pointers.
      // The list's item data still refers to these entries, so it must not be used from here on.
      Free(combo->keywords);
      Free(combo->entries);
      Unbind(child, combo);
      break;
    }
    case CTU_EDIT_TAG: {
      auto* edit = Record<CtuEditBinding>(child, CTU_EDIT_TAG);
      Free(edit->current);
      Free(edit->saved);
      Unbind(child, edit);
      break;
    }
    case CTU_CHECK_TAG: Unbind(child, Record<CtuCheckBoxBinding>(child, CTU_CHECK_TAG)); break;
    case CTU_STATIC_TAG: Unbind(child, Record<CtuStaticBinding>(child, CTU_STATIC_TAG)); break;
    case CTU_SCROLL_TAG: Unbind(child, Record<CtuScrollBarBinding>(child, CTU_SCROLL_TAG)); break;
    default: break;
  }
  return TRUE;
}
