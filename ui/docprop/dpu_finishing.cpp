// The Finishing page.
#include "ui/docprop/dpu_finishing.h"

#include "platform/memory.h"
#include "platform/module.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/docprop/dpu_views.h"
#include "ui/pages/dpu_common.h"
#include "ui/pages/dpu_page.h"

namespace {

// Edits duplex, pages per sheet, page order, binding edge, border and the job's finishing options
// as items of a settings context. A command stores its item first; the refresh then reads duplex
// and pages per sheet back and settles what depends on them: a booklet fixes the duplex choice,
// and one page or a booklet rules out page order and border. After these rules the refresh syncs
// the controls and redraws the preview last. The table kHandlers connects the methods to
// dpuPageProc, which receives the window's messages.
enum : int {
  kHelp = 9,
  kDuplexLabel = 1402, kDuplex = 1403, kPagesLabel = 1404, kPages = 1405,
  kBorder = 1412, kOrder = 1413, kOrderLabel = 1414, kEdgeLabel = 1415, kEdge = 1416,
  kStapleLabel = 1502, kStaple = 1503, kPunchLabel = 1504, kPunch = 1505, kFoldLabel = 1506, kFold = 1507,
  kJobGroup = 1501, kTrayGroup = 1508, kTrayLabel = 1509, kTray = 1510,
  kMargin = 1722, kRightSide = 1740, kLogo = 1944, kSupplies = 1952,
};
// Items.
constexpr DWORD kItemDuplex = 249, kItemPages = 299, kItemRightSide = 37, kItemEdge = 90, kItemBooklet = 95,
                kItemOrder = 71, kItemBorder = 93, kItemScalePercent = 48, kItemScale = 17, kItemDirection = 221,
                kItemRotate = 70, kItemPrintOn = 87, kItemPrintOnPaper = 88, kItemPaper = 14;
// Option ids.
constexpr WORD kOneSided = 111, kBookletDuplex = 338, kBookletDuplex20 = 112;
constexpr WORD kOnePage = 222, kBooklet = 228, kDirectionNormal = 428;
// The duplex list's entry the booklet layout forces.
constexpr WPARAM kBookletDuplexEntry = 2;
constexpr int kEntryChars = 29;  // a list entry's string, in a 30-character buffer

bool Supported(DalContext* context, DWORD id) { return dalIsItemSupported(context, id) == S_OK; }
// These are the kinds whose scale is item 48 in the Effects page's ScaleOf; a kind added to one
// list must be added to the other.
bool ScaleInPercent(DWORD kind) { return kind == 10 || kind == 11 || kind == 40 || kind == 50; }
bool OnePageOrBooklet(WORD pages) { return pages == kOnePage || pages == kBooklet; }

// CB_SETCURSEL sends the page no notification, so a caller that wants the item changed must store
// it as well.
void Select(HWND page, int id, WPARAM position) { SendDlgItemMessageW(page, id, CB_SETCURSEL, position, 0); }
void EnablePair(HWND page, int a, int b, bool on) {
  dpuEnable(page, a, on);
  dpuEnable(page, b, on);
}
void ShowPair(HWND page, int a, int b) {
  dpuShow(page, a, true);
  dpuShow(page, b, true);
}

// Booklet printing binds along the long edge: the duplex list is held at that entry.
void HoldDuplexForBooklet(DalContext* context, HWND page, DWORD kind) {
  Select(page, kDuplex, kBookletDuplexEntry);
  EnablePair(page, kDuplex, kDuplexLabel, false);
  // Selecting the entry alone would leave the old duplex mode in the document. The same binding
  // has another option id for kind 20, 112 in place of 338.
  dalSetOptionItem(context, kItemDuplex, kind == 20 ? kBookletDuplex20 : kBookletDuplex);
}

// Both ends are included, and the strings are added in id order. Callers use an entry's position
// as the item's value: strings 1905 to 1908 stand for the orders 0 to 3.
void FillFromStrings(DalContext* context, HWND page, int list, UINT first, UINT last) {
  for (UINT id = first; id <= last; ++id)
    SendDlgItemMessageW(page, list, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(dpuLoadString(context, id, kEntryChars).c_str()));
}

void FillBindingEdge(DalContext* context, HWND page) {
  FillFromStrings(context, page, kEdge, 1903, 1904);
  Select(page, kEdge, dpuIsOn(context, kItemEdge) ? 1 : 0);
}

// The pages-per-sheet layout goes back to its first entry, and is fixed there.
void ResetPageOrder(DalContext* context, HWND page) {
  Select(page, kOrder, 0);
  dalSetShortItem(context, kItemOrder, 0);
  EnablePair(page, kOrder, kOrderLabel, false);
}

// One-sided printing has no side to bind on.
void ReleaseRightSide(DalContext* context, HWND page) {
  dalSetItemOff(context, kItemRightSide);
  CheckDlgButton(page, kRightSide, BST_UNCHECKED);
  dpuEnable(page, kRightSide, false);
}

void SetBookletItem(DalContext* context, WORD pages) {
  if (!Supported(context, kItemBooklet)) return;
  if (pages == kBooklet)
    dalSetItemOn(context, kItemBooklet);
  else
    dalSetItemOff(context, kItemBooklet);
}

// CB_ERR, which is -1, means that nothing is selected; callers test for a negative position.
LRESULT SelectedPosition(HWND page, int id) { return SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0); }

void Changed(FinishingPageData* data, HWND page) {
  dpuFinishingPageRefresh(data, page);
  dpuChanged(page);
}

}  // namespace

INT_PTR dpuFinishingPageOnCommand(FinishingPageData* data, HWND page, WPARAM wParam) {
  DalContext* context = data->context;
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  switch (id) {
    case kHelp:
      dpuShowHelpTopic(context, u"IDH_DFINISH.htm");
      return 0;
    case kDuplex: {
      if (code != CBN_SELENDOK) return 0;
      const bool applied = ctuApplyComboBox(GetDlgItem(page, kDuplex), TRUE) == 1;
      // Done whether or not the pick was taken, so the pages list shows the option now in force.
      ctuSelectCurrentOption(GetDlgItem(page, kPages));
      // A refused pick changed nothing, so the different media stay as they are.
      if (applied) {
        dpuResetDifferentMedia(context, page);
        Changed(data, page);
      }
      return 0;
    }
    case kPages: {
      if (code != CBN_SELENDOK) return 0;
      const bool applied = ctuApplyComboBox(GetDlgItem(page, kPages), TRUE) == 1;
      // Kind 20 without a duplex item has no current duplex option to show, so the list is left
      // alone.
      if (dpuPdlKind(context) != 20 || Supported(context, kItemDuplex))
        ctuSelectCurrentOption(GetDlgItem(page, kDuplex));
      if (applied) Changed(data, page);
      return 0;
    }
    case kBorder:
      ctuApplyCheckBox(GetDlgItem(page, kBorder));
      Changed(data, page);
      return 0;
    case kOrder:
    case kEdge: {
      if (code != CBN_SELCHANGE && code != CBN_CLOSEUP) return 0;
      const LRESULT position = SelectedPosition(page, id);
      if (position < 0) return 0;
      // The list position is itself the value of the page order, while the binding edge is an
      // on/off item: position 0 is off and 1 is on.
      if (id == kOrder)
        dalSetShortItem(context, kItemOrder, WORD(position));
      else if (position != 0)
        dalSetItemOn(context, kItemEdge);
      else
        dalSetItemOff(context, kItemEdge);
      Changed(data, page);
      return 0;
    }
    case kStaple:
    case kPunch:
    case kFold:
    case kTray:
      if (code != CBN_SELENDOK) return 0;
      if (ctuApplyComboBox(GetDlgItem(page, id), TRUE) == 1) Changed(data, page);
      return 0;
    case kMargin:
      // Without a margin record no dialog opens. The result 1 means a change here, unlike the
      // watermark dialog, which ends with 0 after OK.
      if (data->margin && dpuOpenDialog(page, DPU_MARGIN_DIALOG, dpuMarginDlgProc, data->margin) == 1)
        Changed(data, page);
      return 0;
    case kRightSide:
      if (IsDlgButtonChecked(page, kRightSide) == BST_CHECKED)
        dalSetItemOn(context, kItemRightSide);
      else
        dalSetItemOff(context, kItemRightSide);
      Changed(data, page);
      return 0;
    case kSupplies:
      if (dpuShowSupplies(data->supply, page)) Changed(data, page);
      return 0;
    default:
      return 1;
  }
}

INT_PTR dpuFinishingPageOnNotify(FinishingPageData* data, HWND page, const NMHDR* header) {
  if (!header) return 0;
  DalContext* context = data->context;
  dpuOnPageNotify(page, context, header, [&] { dpuFinishingPageRefresh(data, page); }, [&] {
    const WORD pages = dpuOption(context, kItemPages);
    if (Supported(context, kItemOrder)) {
      const LRESULT position = SelectedPosition(page, kOrder);
      // An order applies just to layouts with several pages; for one page, a booklet or an empty
      // selection 0 is stored.
      dalSetShortItem(context, kItemOrder, OnePageOrBooklet(pages) || position < 0 ? 0 : WORD(position));
    }
    if (dpuPdlKind(context) == 20) {
      dpuUpdateBookletEntry(context, page);
      // Kind 20 cannot scale or print on another paper unless one page goes on a sheet. The
      // Effects page applies the same rule when it is shown, but the user may never open it, so
      // the items are settled here too.
      if (pages != kOnePage) {
        dalSetShortItem(context, kItemScale, 100);
        dalSetItemOff(context, kItemPrintOn);
        LONG paper = 0;
        dalGetLongItem(context, kItemPaper, &paper);
        dalSetLongItem(context, kItemPrintOnPaper, paper);
      }
    }
  });
  return 0;
}

namespace {

BOOL OnInitDialog(HWND page, LPARAM lParam) {
  auto* data = dpuStartPage<FinishingPageData>(page, lParam, FINISHINGPAGE_SIGNATURE);
  if (!data) return FALSE;
  dpuCreatePageViews(data->context, &data->layout, &data->supply);
  dpuFinishingPageInitControls(data, page);
  dpuFinishingPageRefresh(data, page);
  return TRUE;
}

void OnDestroy(FinishingPageData* data, HWND page) {
  dpuEndPage(page, data, [data] { dpuFreeParam(data->margin); });
}

constexpr int kOwnerDrawn[] = {kDuplex, kPages, kStaple, kPunch, kFold, kTray};
constexpr DpuPageHandlers<FinishingPageData> kHandlers{
    FINISHINGPAGE_SIGNATURE, kLogo, kOwnerDrawn, OnInitDialog, dpuFinishingPageOnCommand, dpuFinishingPageOnNotify,
    OnDestroy};

}  // namespace

void dpuFinishingPageInitControls(FinishingPageData* data, HWND page) {
  DalContext* context = data->context;
  EnumChildWindows(page, ctuLoadControlTextProc, 0);
  data->margin = dpuNewParam<MarginParam>(context, MARGIN_SIGNATURE);
  const DWORD kind = dpuPdlKind(context);
  const WORD pages = dpuOption(context, kItemPages);
  const bool duplex = Supported(context, kItemDuplex);

  dpuBindList(page, context, kDuplex, kDuplexLabel, kItemDuplex, 0, 0);
  // Booklet handling comes after both lists are bound, because holding the duplex list selects an
  // entry it must already have.
  if (dpuBindList(page, context, kPages, kPagesLabel, kItemPages, 0, 0) && duplex) {
    if (pages == kBooklet)
      HoldDuplexForBooklet(context, page, kind);
    else
      EnablePair(page, kDuplex, kDuplexLabel, true);
  }

  if (kind == 20) {
    if (!Supported(context, kItemEdge) || !duplex) {
      dpuReveal(page, kEdge, false);
      dpuReveal(page, kEdgeLabel, false);
    } else {
      FillBindingEdge(context, page);
      // For this kind the binding edge can be chosen for a booklet alone, while duplex is then
      // fixed; for other layouts it is the other way round.
      if (pages == kBooklet) {
        EnablePair(page, kEdge, kEdgeLabel, true);
        HoldDuplexForBooklet(context, page, kind);
      } else {
        EnablePair(page, kEdge, kEdgeLabel, false);
        EnablePair(page, kDuplex, kDuplexLabel, true);
      }
      ShowPair(page, kEdge, kEdgeLabel);
    }
  } else if (Supported(context, kItemEdge)) {
    FillBindingEdge(context, page);
    EnablePair(page, kEdge, kEdgeLabel, pages == kBooklet);
    ShowPair(page, kEdge, kEdgeLabel);
  }

  if (Supported(context, 49) || Supported(context, 46) || Supported(context, 47)) dpuReveal(page, kMargin, true);

  if (Supported(context, kItemOrder)) {
    WORD order = 0;
    dalGetShortItem(context, kItemOrder, &order);
    FillFromStrings(context, page, kOrder, 1905, 1908);
    // The entries are added before this, since a position can be selected only once it exists.
    Select(page, kOrder, order);
    if (OnePageOrBooklet(pages))
      ResetPageOrder(context, page);
    else
      EnablePair(page, kOrder, kOrderLabel, true);
    ShowPair(page, kOrder, kOrderLabel);
  }

  if (Supported(context, kItemBorder) && ctuBindCheckBox(GetDlgItem(page, kBorder), context, kItemBorder, 1) == 1)
    dpuReveal(page, kBorder, true);

  // Stapling is item 266 where the printer has it, else item 267.
  if (!dpuBindList(page, context, kStaple, kStapleLabel, 266, 266, 1))
    dpuBindList(page, context, kStaple, kStapleLabel, 267, 267, 1);
  dpuBindList(page, context, kPunch, kPunchLabel, 268, 268, 1);
  dpuBindList(page, context, kFold, kFoldLabel, 184, 184, 1);
  dpuShow(page, kJobGroup,
          Supported(context, 266) || Supported(context, 267) || Supported(context, 268) || Supported(context, 184));

  dpuShow(page, kTrayGroup, dpuBindList(page, context, kTray, kTrayLabel, 244, 244, kind == 20 ? 1 : 0));

  if (!duplex || !Supported(context, kItemRightSide)) {
    dpuReveal(page, kRightSide, false);
  } else {
    WORD option = 0;
    // If the duplex option cannot be read, the box is shown but its state is left as it was.
    if (dalGetOptionItem(context, kItemDuplex, &option) == S_OK) {
      if (option == kOneSided) {
        ReleaseRightSide(context, page);
      } else {
        dpuEnable(page, kRightSide, true);
        CheckDlgButton(page, kRightSide, dpuIsOn(context, kItemRightSide) ? BST_CHECKED : BST_UNCHECKED);
      }
    }
    dpuShow(page, kRightSide, true);
  }

  dpuReveal(page, kSupplies, dpuPassesCapability(context, 162));
  dpuShowHelpButton(context, page, kHelp);
}

void dpuFinishingPageRefresh(FinishingPageData* data, HWND page) {
  DalContext* context = data->context;
  const DWORD kind = dpuPdlKind(context);
  const DWORD scaleItem = ScaleInPercent(kind) ? kItemScalePercent : kItemScale;

  // A scaled page prints one to a sheet.
  if ((kind == 40 || kind == 50) && Supported(context, scaleItem)) {
    WORD scale = 0;
    dalGetShortItem(context, scaleItem, &scale);
    // A scale of 75, for example, selects one page per sheet and locks the list; back at 100 it
    // opens again. The Effects page keeps the other half of the rule by resetting the scale when
    // the layout is not one page.
    if (scale == 100) {
      dpuEnable(page, kPages, true);
    } else {
      Select(page, kPages, 0);
      dpuEnable(page, kPages, false);
      dalSetOptionItem(context, kItemPages, kOnePage);
    }
  }

  // Read after the block above, which may have just changed it. It is read again before later
  // steps as well, since items are written in between.
  WORD pages = dpuOption(context, kItemPages);
  if (Supported(context, kItemBorder)) {
    if (OnePageOrBooklet(pages)) {
      CheckDlgButton(page, kBorder, BST_UNCHECKED);
      dalSetItemOff(context, kItemBorder);
    }
    dpuEnable(page, kBorder, !OnePageOrBooklet(pages));
  }

  const bool duplex = Supported(context, kItemDuplex);
  if (duplex && Supported(context, kItemRightSide)) {
    if (dpuOption(context, kItemDuplex) == kOneSided)
      ReleaseRightSide(context, page);
    else
      dpuEnable(page, kRightSide, true);
  }

  pages = dpuOption(context, kItemPages);
  if (Supported(context, kItemOrder)) {
    if (OnePageOrBooklet(pages))
      ResetPageOrder(context, page);
    else
      EnablePair(page, kOrder, kOrderLabel, true);
  }

  pages = dpuOption(context, kItemPages);
  if (Supported(context, kItemBooklet)) {
    SetBookletItem(context, pages);
    if (pages != kBooklet) Select(page, kEdge, 0);
    EnablePair(page, kEdge, kEdgeLabel, pages == kBooklet);
  }

  if (Supported(context, kItemPages)) {
    pages = dpuOption(context, kItemPages);
    if (duplex) {
      SetBookletItem(context, pages);
      EnablePair(page, kEdge, kEdgeLabel, pages == kBooklet);
      if (pages == kBooklet) {
        HoldDuplexForBooklet(context, page, kind);
      } else {
        // Without a booklet there is no edge to choose, so item 90 is turned off along with the
        // list's selection; otherwise an earlier booklet's edge would stay in the document.
        if (Supported(context, kItemEdge)) dalSetItemOff(context, kItemEdge);
        Select(page, kEdge, 0);
        EnablePair(page, kDuplex, kDuplexLabel, true);
      }
    }
    // Any layout but one page per sheet prints the pages upright.
    if (pages != kOnePage) {
      // The kinds that scale through item 48 store the direction as an option, the others as an
      // on/off item that has to be supported first.
      if (ScaleInPercent(kind))
        dalSetOptionItem(context, kItemDirection, kDirectionNormal);
      else if (Supported(context, kItemRotate))
        dalSetItemOff(context, kItemRotate);
    }
  }

  // Comes after the rules, so that the bound controls show the values just stored. The booklet
  // entry is settled afterwards, on lists that are already in step.
  EnumChildWindows(page, ctuSyncControlProc, 0);
  if (kind == 20) dpuUpdateBookletEntry(context, page);
  dpuRedrawPreview(page, data->layout);
}

// The booklet is expected as the last entry of the pages list. It is taken out when duplex is
// missing or has at least one constrained option, because a booklet needs duplex, and it is put
// back as soon as that no longer holds. The answer is 1 in every case.
int dpuUpdateBookletEntry(DalContext* context, HWND page) {
  const bool duplex = Supported(context, kItemDuplex);
  if (!duplex || dpuCountConstrainedOptions(context, kItemDuplex) > 0) {
    if (Supported(context, kItemBooklet)) dalSetItemOff(context, kItemBooklet);
    ctuRemoveLastComboEntry(GetDlgItem(page, kPages));
  } else {
    ctuRestoreLastComboEntry(GetDlgItem(page, kPages));
  }
  return 1;
}

INT_PTR dpuFinishingPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  return dpuPageProc(kHandlers, page, message, wParam, lParam);
}
