// The Paper/Quality page.
#include "ui/docprop/dpu_paper.h"

#include <cstring>

#include "platform/memory.h"
#include "platform/module.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/docprop/dpu_views.h"
#include "ui/pages/dpu_common.h"
#include "ui/pages/dpu_page.h"

namespace {

enum : int {
  kHelp = 9,
  kPaperLabel = 1202, kPaper = 1203, kSourceLabel = 1204, kSource = 1205, kMediaLabel = 1206, kMedia = 1207,
  kCopiesLabel = 1208, kCopies = 1209, kCollate = 1210, kResolutionLabel = 1212, kResolution = 1213,
  kTonerLabel = 1214, kToner = 1215, kDifferentMedia = 1216, kEditMedia = 1217, kOrientation = 1218,
  kDetails = 1221, kBalanceLabel = 1238, kBalance = 1239, kRotate = 1410, kCopiesSpin = 1922,
  kLogo = 1938, kSupplies = 1952,
};

bool Supported(DalContext* context, DWORD id) { return dalIsItemSupported(context, id) == S_OK; }
// Kinds whose rotation is kept as an option of item 221; the others use on/off item 70.
// InitControls and Refresh both ask here, so the check box is bound to the same item it is later
// updated from.
bool RotationByFeature(DWORD kind) { return kind == 10 || kind == 11 || kind == 40 || kind == 50; }

// Prefers item 252 to 223. With neither supported it still returns 252, so the caller has an item
// number to pass on.
DWORD TonerItem(DalContext* context) {
  if (Supported(context, 252)) return 252;
  if (Supported(context, 223)) return 223;
  return 252;
}

// Common end of an accepted edit: the page is reported as changed, then the dependent controls and
// the preview are brought up to date.
void Changed(PaperPageData* data, HWND page) {
  dpuChanged(page);
  dpuPaperPageRefresh(data, page);
}

}  // namespace

INT_PTR dpuPaperPageOnCommand(PaperPageData* data, HWND page, WPARAM wParam) {
  DalContext* context = data->context;
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  switch (id) {
    case kHelp:
      dpuShowHelpTopic(context, u"IDH_DPAPER.htm");
      return 0;
    case kPaper: {
      // Only a confirmed choice counts; moving through the open list sends other codes and leaves
      // the settings alone.
      if (code != CBN_SELENDOK) return 0;
      const bool applied = ctuApplyComboBox(GetDlgItem(page, kPaper), TRUE) == 1;
      // Item 14 is looked at only after the choice was applied; 32767 there opens the custom size
      // dialog. Its result is not used, so the reset and refresh below follow a Cancel as well.
      WORD paper = 0;
      if (applied && dalGetShortItem(context, 14, &paper) == S_OK && paper == 32767)
        dpuOpenDialog(page, DPU_CUSTOMSIZE_DIALOG, dpuCustomSizeDlgProc, data->customSize);
      if (applied) {
        dpuResetDifferentMedia(context, page);
        Changed(data, page);
      }
      return 0;
    }
    case kSource:
    case kMedia:
    case kResolution:
    case kToner:
    case kOrientation:
    case kBalance: {
      if (code != CBN_SELENDOK) return 0;
      HWND list = GetDlgItem(page, id);
      if (ctuApplyComboBox(list, TRUE) != 1) return 0;
      if (Supported(context, 99)) {
        if (SendMessageW(list, CB_GETCURSEL, 0, 0) == 2)
          dalSetItemOn(context, 99);
        else
          dalSetItemOff(context, 99);
      }
      Changed(data, page);
      return 0;
    }
    case kCopies:
    case kCopiesSpin: {
      if (code != EN_CHANGE) return 0;
      WCHAR text[16] = {};
      GetDlgItemTextW(page, kCopies, text, 16);
      DWORD number = 0;
      for (const WCHAR* c = text; *c; ++c)
        if (*c >= u'0' && *c <= u'9') number = number * 10 + DWORD(*c - u'0');
      WORD copies = WORD(number & 0xFFFF);
      // An empty field or "0" becomes 1. Writing the corrected number raises EN_CHANGE again, so
      // this branch runs nested once; the number is then in range and is not rewritten, which ends
      // the recursion.
      if (copies < 1 || copies > 999) {
        copies = copies < 1 ? 1 : 999;
        SetDlgItemInt(page, kCopies, copies, FALSE);
      }
      dalSetShortItem(context, 18, copies);
      Changed(data, page);
      return 0;
    }
    case kCollate:
      ctuApplyCheckBox(GetDlgItem(page, kCollate));
      // Kind 20 also keeps the state of the box in item 26, so it must be written after the box
      // was applied; InitControls does the same at opening.
      if (dpuPdlKind(context) == 20)
        dalSetShortItem(context, 26, IsDlgButtonChecked(page, kCollate) == BST_CHECKED ? 1 : 0);
      Changed(data, page);
      return 0;
    case kDifferentMedia:
    case kRotate:
      ctuApplyCheckBox(GetDlgItem(page, id));
      Changed(data, page);
      return 0;
    case kEditMedia: {
      // The dialog runs with items 242 and 243 temporarily set to options 49 and 66. The page's
      // own options must be back before Changed, since the refresh reads item 242 and synchronises
      // the lists.
      const WORD media = dpuOption(context, 242), bin = dpuOption(context, 243);
      dalSetOptionItem(context, 242, 49);
      dalSetOptionItem(context, 243, 66);
      const INT_PTR result = dpuOpenDialog(page, DPU_UDM_DIALOG, dpuUdmDlgProc, data->udm);
      dalSetOptionItem(context, 242, media);
      dalSetOptionItem(context, 243, bin);
      if (result == 0) Changed(data, page);  // the dialog's OK
      return 0;
    }
    case kDetails:
      // This dialog reports an accepted change with 1, unlike the media dialog above, which uses
      // 0.
      if (dpuOpenDialog(page, DPU_DETAILS_DIALOG, dpuDetailsDlgProc, data->details) == 1) Changed(data, page);
      return 0;
    case kSupplies:
      if (dpuShowSupplies(data->supply, page)) Changed(data, page);
      return 0;
    default:
      return 1;
  }
}

BOOL dpuPaperPageOnInitDialog(HWND page, LPARAM lParam) {
  auto* data = dpuStartPage<PaperPageData>(page, lParam, PAPERPAGE_SIGNATURE);
  if (!data) return FALSE;
  DalContext* context = data->context;
  // The views and the media record come before the controls, and the controls before the first
  // refresh, which reads check boxes and redraws the preview through data->layout.
  dpuCreatePageViews(context, &data->layout, &data->supply);
  data->udm = static_cast<UdmParam*>(GlobalAlloc(GPTR, sizeof(UdmParam)));
  if (data->udm) {
    data->udm->work = static_cast<BYTE*>(GlobalAlloc(GPTR, DPU_UDM_WORK_BYTES));
    // The record and its work buffer exist together or not at all: if the buffer cannot be
    // allocated the record is freed too, so a non-null udm has a buffer.
    if (data->udm->work) {
      data->udm->signature = UDMPARAM_SIGNATURE;
      data->udm->context = context;
    } else {
      GlobalFree(data->udm);
      data->udm = nullptr;
    }
  }
  dpuPaperPageInitControls(data, page);
  dpuPaperPageRefresh(data, page);
  return TRUE;
}

void dpuPaperPageOnDestroy(PaperPageData* data, HWND page) {
  dpuEndPage(page, data, [data] {
    dpuFreeParam(data->customSize);
    dpuFreeParam(data->details);
    if (data->udm) {
      data->udm->signature = 0;
      // The buffer goes first because its only pointer is inside the record freed next.
      GlobalFree(data->udm->work);
      GlobalFree(data->udm);
    }
  });
}

INT_PTR dpuPaperPageOnNotify(PaperPageData* data, HWND page, const NMHDR* header) {
  if (header) dpuOnPageNotify(page, data->context, header, [&] { dpuPaperPageRefresh(data, page); }, [] {});
  return 0;
}

namespace {

constexpr int kOwnerDrawn[] = {kPaper, kSource, kMedia, kResolution, kToner, kOrientation, kBalance};
constexpr DpuPageHandlers<PaperPageData> kHandlers{PAPERPAGE_SIGNATURE, kLogo, kOwnerDrawn, dpuPaperPageOnInitDialog,
                                                   dpuPaperPageOnCommand, dpuPaperPageOnNotify, dpuPaperPageOnDestroy};

// Resolution by media type and quality balance for PDL kind 50.
struct ResolutionRow {
  // The three resolution columns belong to quality options 1420, 1421 and 1422 of item 375, in
  // that order; Refresh picks the column.
  WORD media, highSpeed, speed, fine;
};
constexpr ResolutionRow kResolutions[] = {
    {49, 1425, 1426, 102}, {500, 1426, 102, 102}, {491, 1425, 1426, 102}, {546, 1426, 102, 102},
    {504, 1427, 103, 103},
};

}  // namespace

// Returns 0 when "_ROTATED" occurs within the first 64 characters, otherwise 1; "A4_ROTATED" gives
// 0, "A4" gives 1, and a null keyword counts as unrotated. The bounded length also covers a
// keyword without a terminator in that span.
int dpuIsUnrotatedFormName(const char* keyword) {
  if (!keyword) return 1;
  const size_t length = strnlen(keyword, 64);
  const std::string_view text(keyword, length);
  return text.find("_ROTATED") == std::string_view::npos ? 1 : 0;
}

void dpuPaperPageInitControls(PaperPageData* data, HWND page) {
  DalContext* context = data->context;
  EnumChildWindows(page, ctuLoadControlTextProc, 0);
  data->customSize = dpuNewParam<CustomSizeParam>(context, CUSTOMSIZE_SIGNATURE);
  data->details = dpuNewParam<DetailsParam>(context, DETAILS_SIGNATURE);
  const DWORD kind = dpuPdlKind(context);
  // Kinds 40 and 50 get no name filter for the paper list; the others have the form names checked
  // for rotation.
  dpuBindList(page, context, kPaper, kPaperLabel, 240, 0, 0,
              kind == 40 || kind == 50 ? nullptr : dpuIsUnrotatedFormName);
  dpuBindList(page, context, kSource, kSourceLabel, 243);
  dpuBindList(page, context, kMedia, kMediaLabel, 242);
  dpuBindList(page, context, kResolution, kResolutionLabel, 245);
  dpuBindList(page, context, kBalance, kBalanceLabel, 375, 375, 0);
  if (Supported(context, 18) && ctuBindEditBox(GetDlgItem(page, kCopies), context, 18, 1) == 1) {
    dpuReveal(page, kCopies, true);
    ctuBindStaticText(GetDlgItem(page, kCopiesLabel), GetDlgItem(page, kCopies), nullptr, 0, 0);
    ctuBindStaticText(GetDlgItem(page, kCopiesSpin), GetDlgItem(page, kCopies), nullptr, 0, 0);
    // The range 1 to 999 and the three-character limit match the correction in the kCopies
    // command, so the arrows cannot produce a number that it would change.
    SendDlgItemMessageW(page, kCopiesSpin, UDM_SETRANGE, 0, MAKELONG(999, 1));
    SendDlgItemMessageW(page, kCopies, EM_LIMITTEXT, 3, 0);
  }
  // Kind 20 uses item 251 when it is supported and falls back on 250, which all other kinds use
  // directly.
  const DWORD collate = kind == 20 && Supported(context, 251) ? 251 : 250;
  if (Supported(context, collate) &&
      ctuBindCheckBox(GetDlgItem(page, kCollate), context, collate, kind == 20 ? 1 : 0) == 1) {
    // Brings item 26 into line with the box at opening, so the two agree even if the user never
    // clicks it.
    if (kind == 20) dalSetShortItem(context, 26, IsDlgButtonChecked(page, kCollate) == BST_CHECKED ? 1 : 0);
    dpuReveal(page, kCollate, true);
  }
  const DWORD toner = TonerItem(context);
  dpuBindList(page, context, kToner, kTonerLabel, toner, toner, 1);
  if (Supported(context, 77) && ctuBindCheckBox(GetDlgItem(page, kDifferentMedia), context, 77, 1) == 1)
    dpuReveal(page, kDifferentMedia, true);
  if (Supported(context, 13) && Supported(context, 301) &&
      ctuBindComboBox(GetDlgItem(page, kOrientation), context, 301, nullptr) == 1) {
    dpuReveal(page, kOrientation, true);
    // Item 99 starts off each time the page opens with this list, whatever was stored before.
    if (Supported(context, 99)) dalSetItemOff(context, 99);
  }
  if (kind == 20) {
    if (!Supported(context, 265)) {
      dpuReveal(page, kRotate, false);
    } else {
      WORD option = 0;
      if (dalGetOptionItem(context, 265, &option) != S_OK) option = 648;
      WORD word = 0;
      dalGetWordItem(context, 265, &word);
      // Works out which word value stands for a checked box. Under option 649 it is the current
      // word; under any other option it is the opposite, so 648 with word 0 gives 1 and 648 with
      // word 1 gives 0. This relies on the word being 0 or 1. If both reads fail, the result is 1.
      const DWORD checked = option == 649 ? word : 1u - word;
      if (ctuBindCheckBox(GetDlgItem(page, kRotate), context, 265, checked) == 1) dpuReveal(page, kRotate, true);
    }
  } else {
    const DWORD rotation = RotationByFeature(kind) ? 221 : 70;
    if (Supported(context, rotation) && ctuBindCheckBox(GetDlgItem(page, kRotate), context, rotation, 1) == 1)
      dpuReveal(page, kRotate, true);
  }
  // The details button appears as soon as one of these four items is supported.
  if (Supported(context, 226) || Supported(context, 201) || Supported(context, 227) || Supported(context, 94))
    dpuReveal(page, kDetails, true);
  dpuReveal(page, kSupplies, dpuPassesCapability(context, 162));
  dpuShowHelpButton(context, page, kHelp);
}

// Runs at opening, after each accepted edit and on page notifications. It changes settings as well
// as controls, and those writes must precede the synchronising pass at the end.
void dpuPaperPageRefresh(PaperPageData* data, HWND page) {
  DalContext* context = data->context;
  if (Supported(context, 77)) {
    EnableWindow(GetDlgItem(page, kEditMedia), IsDlgButtonChecked(page, kDifferentMedia) == BST_CHECKED);
    ShowWindow(GetDlgItem(page, kEditMedia), SW_SHOW);
  }
  const DWORD kind = dpuPdlKind(context);
  // Stays 0 if the item cannot be read, which leaves collating disabled, just as a single copy
  // does.
  WORD copies = 0;
  dalGetShortItem(context, 18, &copies);
  if (kind == 20) {
    // For kind 20, more than one copy is not enough when items 348 and 251 are both supported:
    // item 348 must then have option 590.
    EnableWindow(GetDlgItem(page, kCollate),
                 copies > 1 && (!Supported(context, 348) || !Supported(context, 251) || dpuOption(context, 348) == 590));
  } else {
    EnableWindow(GetDlgItem(page, kCollate), copies > 1);
    bool rotated = false;
    if (RotationByFeature(kind)) {
      rotated = dpuOption(context, 221) == 429;
    } else {
      DWORD on = 0;
      rotated = dalGetOnOffItem(context, 70, &on) == S_OK && on;
    }
    // The box is set from the stored setting, so it also follows a rotation changed elsewhere. It
    // can be used only while item 299 has option 222.
    CheckDlgButton(page, kRotate, rotated ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(page, kRotate), dpuOption(context, 299) == 222);
    if (kind == 50) {
      const WORD media = dpuOption(context, 242), quality = dpuOption(context, 375);
      // For kind 50 the media type and quality decide the resolution: media 49 with quality 1421
      // sets 1426. A media type without a row, or another quality, leaves item 245 as it is.
      for (const ResolutionRow& row : kResolutions) {
        if (row.media != media) continue;
        const WORD resolution = quality == 1420 ? row.highSpeed : quality == 1421 ? row.speed
                                : quality == 1422 ? row.fine : 0;
        if (resolution) {
          dalSetOptionItem(context, 245, resolution);
          break;
        }
      }
    }
  }
  if (Supported(context, 96)) {
    WCHAR name[33] = {};
    GetDlgItemTextW(page, kPaper, name, 33);
    WCHAR stored[33] = {};
    std::memcpy(stored, name, sizeof name);
    // The size is in bytes: 32 characters and the terminator, two bytes each, make 66. A longer
    // displayed name is cut to 32 characters.
    dalSetStringItem(context, 96, stored, 66);
  }
  // Comes after the writes above so that the lists show, for example, a resolution just forced by
  // the table; the preview is redrawn last, from the final settings.
  EnumChildWindows(page, ctuSyncControlProc, 0);
  dpuRedrawPreview(page, data->layout);
}

INT_PTR dpuPaperPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  // Owner-drawn combo boxes send this while the dialog is being created, before WM_INITDIALOG has
  // set up any page data, so it is answered here without needing that data.
  if (message == WM_MEASUREITEM) {
    if (auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)) item->itemHeight = 20;
    return TRUE;
  }
  return dpuPageProc(kHandlers, page, message, wParam, lParam);
}
