// Control bindings: each combo box, check box, edit box, static label and
// scroll bar of a page that shows a setting carries a small record in its
// user-data slot (GWLP_USERDATA) that ties it to one settings item. The pages
// bind at WM_INITDIALOG and run the enumeration procedures over their children
// to bring the controls in step (sync), remember the state at Apply (save), put
// it back at Cancel (restore) and free the records at WM_DESTROY (unbind).
//
// Every record is a zero-filled global block whose first word is its
// signature; an operation that finds no record of its kind answers 0 and
// changes nothing. Results are 1 for success and 0 for failure unless said.
#pragma once

#include <cstddef>

#include "driver/dal.h"
#include "platform/window.h"

inline constexpr DWORD CTU_COMBO_TAG = 0x43424258;   // 'CBBX'
inline constexpr DWORD CTU_CHECK_TAG = 0x4342544E;   // 'CBTN'
inline constexpr DWORD CTU_EDIT_TAG = 0x45444258;    // 'EDBX'
inline constexpr DWORD CTU_STATIC_TAG = 0x53545443;  // 'STTC'
inline constexpr DWORD CTU_SCROLL_TAG = 0x53524252;  // 'SRBR'

// Bitmaps of the constrained mark (10 x 10), and the conflict message's texts.
inline constexpr WORD CTU_MARK_IMAGE = 2302;
inline constexpr WORD CTU_MARK_MASK = 2301;
inline constexpr UINT CTU_CONFLICT_CAPTION = 2321;
inline constexpr UINT CTU_CONFLICT_TEXT = 2322;

// A number of up to 32 bits as decimal text, sign and terminator included.
inline constexpr size_t CTU_NUMBER_CHARS = 12;

// The start every binding record shares: the signature of its kind.
struct CtuBinding {
  DWORD tag;
};

struct CtuComboEntry {
  const char* keyword;  // into the record's keyword list
  DWORD constrained;    // 1 while the core driver's constraints forbid it
};

struct CtuComboBinding {
  DWORD tag;
  DALHANDLE context;
  DWORD item;
  DWORD count;        // entries in the list
  char* keywords;     // the item's option keywords (multi-sz), owned
  DWORD applied;      // list position last written
  DWORD saved;        // list position Cancel returns to
  CtuComboEntry* entries;  // one per keyword, list position n at entries[n], owned
};

struct CtuCheckBoxBinding {
  DWORD tag;
  DALHANDLE context;
  DWORD item;
  DWORD checkedValue;  // the item's word value of the checked state
  DWORD saved;         // 1 checked
};

struct CtuEditBinding {
  DWORD tag;
  DALHANDLE context;
  DWORD item;
  DWORD numeric;   // nonzero: a 32-bit number shown as decimal; zero: a string
  WCHAR* current;  // owned
  WCHAR* saved;    // owned
};

struct CtuStaticBinding {
  DWORD tag;
  DALHANDLE context;  // may be null
  DWORD item;         // 0: none
  HWND buddy;
};

struct CtuScrollBarBinding {
  DWORD tag;
  HWND buddy;  // the edit holding the number
  LONG minimum, maximum, lineStep, pageStep;
};

static_assert(offsetof(CtuComboBinding, tag) == 0 && offsetof(CtuCheckBoxBinding, tag) == 0 &&
                  offsetof(CtuEditBinding, tag) == 0 && offsetof(CtuStaticBinding, tag) == 0 &&
                  offsetof(CtuScrollBarBinding, tag) == 0,
              "every record begins with its CtuBinding signature");

// The record a control carries, of whatever kind; null when it has none.
const CtuBinding* ctuBindingOf(HWND control);

// A filter keeps a keyword in the list when it answers nonzero.
typedef int (*CtuKeywordFilter)(const char* keyword);

int ctuBindComboBox(HWND combo, DALHANDLE context, DWORD item, CtuKeywordFilter filter);
// With `checkConstraints`, a constrained option shows the conflict message,
// goes back to the applied entry and answers 0.
int ctuApplyComboBox(HWND combo, BOOL checkConstraints);
int ctuStoreComboSelection(HWND combo);
int ctuRefreshComboBox(HWND combo);
int ctuSelectCurrentOption(HWND combo);
// The selected entry's keyword; CTU_NO_KEYWORD when nothing is selected; null
// when the combo is not bound.
#define CTU_NO_KEYWORD (reinterpret_cast<const char*>(~uintptr_t(0)))
const char* ctuGetComboKeyword(HWND combo);
int ctuRemoveLastComboEntry(HWND combo);
int ctuRestoreLastComboEntry(HWND combo);
int ctuOnDrawItem(HWND combo, const DRAWITEMSTRUCT* item);

int ctuBindCheckBox(HWND check, DALHANDLE context, DWORD item, DWORD checkedValue);
// 1 whenever the box is bound, whether or not the item took the value.
int ctuApplyCheckBox(HWND check);

int ctuBindEditBox(HWND edit, DALHANDLE context, DWORD item, DWORD numeric);
// 1 whenever the edit is bound, whether or not the item took the value.
int ctuApplyEditBox(HWND edit);
int ctuSaveEditBox(HWND edit);

int ctuBindStaticText(HWND label, HWND buddy, DALHANDLE context, DWORD item, DWORD accessKey);
// Null pointers take 0, 100, 1 and 20. Always 0.
int ctuBindScrollBar(HWND bar, HWND buddy, const LONG* minimum, const LONG* maximum, const LONG* lineStep,
                     const LONG* pageStep);

// Child-window enumeration procedures; the value is ignored, the answer TRUE.
BOOL ctuSyncControlProc(HWND child, LPARAM value);
BOOL ctuSaveSelectionProc(HWND child, LPARAM value);
BOOL ctuRestoreSelectionProc(HWND child, LPARAM value);
BOOL ctuUnbindControlProc(HWND child, LPARAM value);
