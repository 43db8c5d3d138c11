// The user-defined media dialog (template 4000): a paper source and media
// type for the first, other and last pages, stored as the printer's numbers.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/module.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/docprop/dpu_paper.h"
#include "ui/pages/dpu_common.h"

namespace {

// Lets the user pick a paper source and media type for the first, other and last pages, and keeps
// each choice as the printer's own number. A table of page groups ties a check box to its on/off
// item and to its two lists, and the handlers walk that table. On opening, stored numbers are
// turned into printer names that preselect list rows; on OK, the names shown are turned back into
// numbers. Both lookups reread the printer's list through the settings context held in UdmParam,
// which travels in DWLP_USER and is used only while its signature matches.
enum : int { kOk = 1, kCancel = 2, kHelp = 9, kPaperLabel = 4011, kPaperName = 4018 };
constexpr int kListChars = 30;

// One row of page groups.
struct Group {
  int check;
  // Settings item behind the check box; dpuUdmRefresh also takes its support as the support of the
  // group.
  DWORD flag;
  int sourceList;
  // A short item, while mediaItem is a long one, so the two need different getters and setters.
  DWORD sourceItem;
  int mediaList;
  DWORD mediaItem;
  int sourceLabel, mediaLabel;
};
// Read as: check box 4001 is kept in item 78, source list 4005 in item 80, media list 4004 in item
// 79, and 4015 and 4012 are the labels.
constexpr Group kFirst{4001, 78, 4005, 80, 4004, 79, 4015, 4012};
constexpr Group kOther{4003, 84, 4009, 86, 4008, 85, 4017, 4014};
constexpr Group kLast{4002, 81, 4007, 83, 4006, 82, 4016, 4013};
// Together the groups cover list ids 4004 to 4009 without a gap; OnOk counts through that range
// and uses GroupOfList's result directly.
constexpr Group kGroups[] = {kFirst, kLast, kOther};

bool Supported(DalContext* context, DWORD id) { return dalIsItemSupported(context, id) == S_OK; }
bool On(DalContext* context, DWORD id) {
  DWORD on = 0;
  return dalGetOnOffItem(context, id, &on) == S_OK && on;
}
UdmParam* ParamOf(HWND dialog) {
  auto* p = reinterpret_cast<UdmParam*>(GetWindowLongPtrW(dialog, DWLP_USER));
  return p && p->signature == UDMPARAM_SIGNATURE ? p : nullptr;
}
const Group* GroupOfList(int id) {
  for (const Group& g : kGroups)
    if (g.sourceList == id || g.mediaList == id) return &g;
  return nullptr;
}
void EnableLists(HWND dialog, const Group& g, bool on) {
  EnableWindow(GetDlgItem(dialog, g.sourceList), on);
  EnableWindow(GetDlgItem(dialog, g.mediaList), on);
}

// The two kinds differ in capability pair and in the fixed width of a name. Names and numbers come
// back as parallel lists sharing one index.
bool ReadPrinterList(UdmParam* p, bool bins, DpuPrinterList* out) {
  return bins ? dpuReadPrinterList(p->context, DC_BINNAMES, DC_BINS, KESH_BINNAME_CHARS, true, out)
              : dpuReadPrinterList(p->context, DC_MEDIATYPENAMES, DC_MEDIATYPES, KESH_PAPERNAME_CHARS, false, out);
}

const WCHAR* NameById(UdmParam* p, bool bins, DWORD id, WCHAR* buffer, size_t chars) {
  DpuPrinterList list;
  if (!ReadPrinterList(p, bins, &list)) return nullptr;
  for (size_t i = 0; i < list.numbers.size(); ++i) {
    if (list.numbers[i] != id) continue;
    size_t n = 0;
    // Keeps one place for the terminating null: a buffer of 24 takes at most 23 characters.
    for (; n + 1 < chars && n < list.names[i].size(); ++n) buffer[n] = list.names[i][n];
    buffer[n] = 0;
    return buffer;
  }
  return nullptr;
}

// Gives 0 alike for a null name, an unreadable list and a name not found. The comparison is exact,
// case included, and the first of two equal names wins.
DWORD IdByName(UdmParam* p, bool bins, const WCHAR* name) {
  DpuPrinterList list;
  if (!name || !ReadPrinterList(p, bins, &list)) return 0;
  for (size_t i = 0; i < list.names.size(); ++i)
    if (list.names[i] == name) return list.numbers[i];
  return 0;
}

// Shows a list bound to its feature at the printer's name of the stored number.
void ShowStoredList(UdmParam* p, HWND dialog, int list, DWORD feature, DWORD item, bool bins) {
  DalContext* context = p->context;
  if (!Supported(context, item)) return;
  HWND combo = GetDlgItem(dialog, list);
  // The selection below searches the rows of the list, so the binding has to come first.
  ctuBindComboBox(combo, context, feature, nullptr);
  LONG number = 0;
  if (bins) {
    WORD w = 0;
    if (dalGetShortItem(context, item, &w) == S_OK) number = w;
  } else if (dalGetLongItem(context, item, &number) != S_OK) {
    number = 0;
  }
  const WCHAR* name =
      bins ? dpuGetBinNameById(WORD(number), p) : dpuGetMediaTypeNameById(DWORD(number), p);
  // Starting from the top (-1), this selects the first row that begins with the name, ignoring
  // case; without a match the selection stays as it was.
  if (name) SendMessageW(combo, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(name));
  // Disabled only for the moment: dpuUdmRefresh runs right after the initialisation and enables
  // the lists of checked groups.
  EnableWindow(combo, FALSE);
  ShowWindow(combo, SW_SHOW);
}

}  // namespace

void dpuUdmOnInitDialog(UdmParam* p, HWND dialog) {
  DalContext* context = p->context;
  HINSTANCE module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  WCHAR caption[256] = {};
  if (LoadStringW(module, DPU_UDM_DIALOG, caption, 256) > 0) SetWindowTextW(dialog, caption);
  EnableWindow(GetDlgItem(dialog, kPaperName), TRUE);
  WCHAR paper[33] = {};
  DWORD needed = 0;
  // 66 is the size in bytes of the 33-character buffer. A failed read shows an empty paper name.
  if (dalGetStringItem(context, 96, paper, 66, &needed) != S_OK) paper[0] = 0;
  paper[32] = 0;
  SetDlgItemTextW(dialog, kPaperName, paper);
  EnumChildWindows(dialog, ctuLoadControlTextProc, 0);
  for (int id : {int(kPaperLabel), 4012, 4015, 4013, 4016, 4001, 4002, int(kOk), int(kCancel)}) EnableWindow(GetDlgItem(dialog, id), TRUE);

  for (const Group* g : {&kFirst, &kLast}) {
    if (Supported(context, g->flag)) {
      CheckDlgButton(dialog, g->check, On(context, g->flag) ? BST_CHECKED : BST_UNCHECKED);
      // Compares addresses, which works because this loop runs over pointers to kFirst and kLast
      // themselves; the entries of kGroups are copies.
      if (g == &kFirst) dpuReveal(dialog, g->check, true);
    }
    ShowStoredList(p, dialog, g->sourceList, 243, g->sourceItem, true);
    ShowStoredList(p, dialog, g->mediaList, 242, g->mediaItem, false);
  }
  if (Supported(context, kOther.flag)) {
    // With option 299 at 228 the box is cleared and disabled whatever item 84 holds, so a
    // following OK stores that item as off.
    const bool booklet = dpuOption(context, 299) == 228;
    if (booklet) {
      CheckDlgButton(dialog, kOther.check, BST_UNCHECKED);
    } else {
      CheckDlgButton(dialog, kOther.check, On(context, kOther.flag) ? BST_CHECKED : BST_UNCHECKED);
    }
    for (int id : {kOther.check, kOther.mediaLabel, kOther.sourceLabel}) EnableWindow(GetDlgItem(dialog, id), !booklet);
    ShowStoredList(p, dialog, kOther.sourceList, 243, kOther.sourceItem, true);
    ShowStoredList(p, dialog, kOther.mediaList, 242, kOther.mediaItem, false);
  }
}

namespace {

void OnOk(UdmParam* p, HWND dialog) {
  DalContext* context = p->context;
  for (const Group& g : kGroups) {
    if (IsDlgButtonChecked(dialog, g.check) == BST_CHECKED)
      dalSetItemOn(context, g.flag);
    else
      dalSetItemOff(context, g.flag);
  }
  // For example, 4005 is a source list, so its text becomes a number in short item 80, while 4004
  // is a media list and fills long item 79. Text the printer does not report is stored as 0.
  for (int list = 4004; list <= 4009; ++list) {
    const Group* g = GroupOfList(list);
    WCHAR text[kListChars] = {};
    GetDlgItemTextW(dialog, list, text, kListChars);
    if (list == g->mediaList)
      dalSetLongItem(context, g->mediaItem, LONG(dpuGetMediaTypeIdByName(text, p)));
    else
      dalSetShortItem(context, g->sourceItem, dpuGetBinIdByName(text, p));
  }
  EnumChildWindows(dialog, ctuSaveSelectionProc, 0);
  EndDialog(dialog, 0);
}

}  // namespace

// Each of the two name functions has its own static buffer, so a source name and a media type name
// can be held at the same time.
const WCHAR* dpuGetBinNameById(WORD id, UdmParam* p) {
  static WCHAR name[KESH_BINNAME_CHARS];
  return NameById(p, true, id, name, KESH_BINNAME_CHARS);
}
const WCHAR* dpuGetMediaTypeNameById(DWORD id, UdmParam* p) {
  static WCHAR name[KESH_PAPERNAME_CHARS];
  return NameById(p, false, id, name, KESH_PAPERNAME_CHARS);
}
WORD dpuGetBinIdByName(const WCHAR* name, UdmParam* p) { return WORD(IdByName(p, true, name)); }
DWORD dpuGetMediaTypeIdByName(const WCHAR* name, UdmParam* p) { return IdByName(p, false, name); }

void dpuUdmRefresh(UdmParam* p, HWND dialog) {
  DalContext* context = p->context;
  for (const Group& g : kGroups) {
    if (!Supported(context, g.flag)) continue;
    // The box on screen decides, not the stored flag, because the flag is written only at OK.
    EnableLists(dialog, g, IsDlgButtonChecked(dialog, g.check) == BST_CHECKED);
    ShowWindow(GetDlgItem(dialog, g.sourceList), SW_SHOW);
    ShowWindow(GetDlgItem(dialog, g.mediaList), SW_SHOW);
  }
  dpuShowHelpButton(context, dialog, kHelp);
  EnumChildWindows(dialog, ctuSyncControlProc, 0);
}

void dpuUdmOnCommand(UdmParam* p, HWND dialog, WPARAM wParam) {
  const int id = LOWORD(wParam);
  if (id == kOk) {
    OnOk(p, dialog);
  } else if (id == kCancel) {
    EnumChildWindows(dialog, ctuRestoreSelectionProc, 0);
    EndDialog(dialog, 1);
  } else if (id == kFirst.check || id == kLast.check || id == kOther.check) {
    for (const Group& g : kGroups)
      if (g.check == id) EnableLists(dialog, g, IsDlgButtonChecked(dialog, id) == BST_CHECKED);
  } else if (GroupOfList(id)) {
    // Only a confirmed choice is applied; other notifications of the list merely refresh the
    // dialog.
    if (HIWORD(wParam) == CBN_SELENDOK) ctuApplyComboBox(GetDlgItem(dialog, id), TRUE);
    dpuUdmRefresh(p, dialog);
  }
}

INT_PTR dpuUdmDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* p = reinterpret_cast<UdmParam*>(lParam);
    if (!p) return TRUE;
    if (p->signature != UDMPARAM_SIGNATURE) return FALSE;
    // Stored before the controls are filled, so that messages they send meanwhile already find the
    // parameter.
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    dpuUdmOnInitDialog(p, dialog);
    dpuUdmRefresh(p, dialog);
    return TRUE;
  }
  UdmParam* p = ParamOf(dialog);
  if (!p) return message == WM_DESTROY ? FALSE : TRUE;
  switch (message) {
    case WM_COMMAND:
      dpuUdmOnCommand(p, dialog, wParam);
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item) {
        if (const Group* g = GroupOfList(int(item->CtlID))) {
          // The marks of one list follow the other list of its group.
          const int other = int(item->CtlID) == g->sourceList ? g->mediaList : g->sourceList;
          ctuStoreComboSelection(GetDlgItem(dialog, other));
          dpuUdmRefresh(p, dialog);
          ctuOnDrawItem(item->hwndItem, item);
        }
      }
      return TRUE;
    }
    case WM_DESTROY:
      // WM_DESTROY arrives while the child windows still exist, so they can be enumerated here.
      // The UdmParam is left alone because the page owns it.
      EnumChildWindows(dialog, ctuUnbindControlProc, 0);
      return FALSE;
    default:
      return FALSE;
  }
}
