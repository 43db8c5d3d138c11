// The Effects page: reduce/enlarge (full size, print on another paper, scale
// by a percentage) and the watermark choice.
#include "ui/docprop/dpu_effects.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "driver/utl.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/text.h"
#include "ui/ctrltool/ctu_bind.h"
#include "ui/ctrltool/ctu_bmp.h"
#include "ui/docprop/dpu_views.h"
#include "ui/pages/dpu_common.h"
#include "ui/pages/dpu_page.h"
#include "ui/watermark/wmc.h"
#include "ui/watermark/wmu.h"

namespace {

// Edits the document's scale, its Print On paper and its watermark through numbered items of a
// settings context. Opening the page builds a record, binds the controls to items and refreshes.
// Later commands and scrolling store the change and refresh again, which enforces the links
// between items, syncs the controls and redraws the preview. The Print On and Scale To Fit check
// states wait in the controls until PSN_APPLY stores them, while scale and watermark are stored at
// once. Handlers fetch the shared record from the window and do nothing without it.
enum : int {
  kHelp = 9, kMinimumLabel = 1232, kMaximumLabel = 1233, kFullSize = 1302, kPrintOn = 1303,
  kPrintOnPaper = 1304, kScaleToFit = 1305, kScale = 1306, kScaleField = 1307, kScaleBar = 1308,
  kWatermarkGroup = 1309, kWatermarkSwitch = 1310, kWatermarkList = 1312, kCustomLabel = 1313,
  kCustomText = 1314, kWatermarkEdit = 1315, kScaleSpin = 1923, kLogo = 1943, kSupplies = 1952,
};
constexpr UINT kScaleTitle = 1231, kErrorCaption = 1959, kErrorText = 1960, kFirstWatermarkName = 2070;
constexpr WORD kOnePerSheet = 222, kBooklet = 228;
// Characters and bytes are limited apart: 31 characters fit the edit box, yet in a double-byte OEM
// code page they can take up to 62 bytes, so dpuCheckWatermarkText measures the text again.
constexpr int kCustomTextChars = 31;
constexpr int kOemTextBytes = 31;  // what the printer takes of a watermark text
constexpr int kMessageChars = 64;
// A size in bytes: 128 bytes are 64 WCHARs, the same as DPU_WATERMARK_TEXT_CHARS. The two must
// change together, or ReadText would offer more room than its buffer has.
constexpr DWORD kTextItemBytes = 128;

// The scale controls that Full Size and Print On disable.
constexpr int kScaleControls[] = {kScaleField, kScaleSpin, kScaleBar, kMinimumLabel, kMaximumLabel};

struct ScaleRule {
  DWORD item;
  LONG minimum, maximum;
};

// The range depends on the kind: a value of 350 stays 350 for kind 20, becomes 300 for kind 10 and
// 200 for kind 30. The kinds given item 48 here must match ScaleInPercent on the Finishing page,
// or the two pages would work on different scale items.
ScaleRule ScaleOf(DWORD kind) {
  switch (kind) {
    case 10: case 11: case 40: case 50: return {48, 20, 300};
    case 20: return {17, 20, 400};
    default: return {17, 25, 200};
  }
}

bool WatermarkActive(DWORD kind) {
  switch (kind) {
    case 10: case 11: case 20: case 30: case 31: case 40: case 50: return true;
    default: return false;
  }
}

bool Supported(DalContext* context, DWORD id) { return dalIsItemSupported(context, id) == S_OK; }
bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
void Check(HWND page, int id, bool on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }
void EnableAll(HWND page, std::initializer_list<int> ids, bool on) {
  for (int id : ids) dpuEnable(page, id, on);
}
void EnableScaleControls(HWND page, bool on) {
  for (int id : kScaleControls) dpuEnable(page, id, on);
}
// An empty, non-numeric or overflowing field reads as 0, since no error flag is asked for;
// TakeScaleField then lifts it to the minimum.
UINT FieldNumber(HWND page) { return GetDlgItemInt(page, kScaleField, nullptr, FALSE); }

void SetScale(DalContext* context, WORD value) {
  const DWORD item = ScaleOf(dpuPdlKind(context)).item;
  if (Supported(context, item)) dalSetShortItem(context, item, value);
}

// The selected watermark entry's value, false without a selection.
bool WatermarkChoice(HWND page, WORD* choice) {
  HWND list = GetDlgItem(page, kWatermarkList);
  const LRESULT selection = SendMessageW(list, CB_GETCURSEL, 0, 0);
  if (selection == CB_ERR) return false;
  *choice = WORD(SendMessageW(list, CB_GETITEMDATA, WPARAM(selection), 0) & 0xFFFF);
  return true;
}

// The buffer needs room for DPU_WATERMARK_TEXT_CHARS characters. It ends up empty when the item
// cannot be read, even if part of it was written, and its last character is forced to zero.
void ReadText(DalContext* context, DWORD item, WCHAR* text) {
  DWORD needed = 0;
  text[0] = 0;
  if (dalGetStringItem(context, item, text, kTextItemBytes, &needed) != S_OK) text[0] = 0;
  text[DPU_WATERMARK_TEXT_CHARS - 1] = 0;
}

INT_PTR Changed(EffectsPageData* data, HWND page) {
  dpuChanged(page);
  dpuEffectsPageRefresh(data, page);
  return 0;
}

// The scale field's number brought into the kind's range (the field is
// rewritten only when it was out of it), then into the scale item and the bar.
INT_PTR TakeScaleField(EffectsPageData* data, HWND page) {
  const ScaleRule rule = ScaleOf(dpuPdlKind(data->context));
  const UINT typed = FieldNumber(page);
  // Capped before the signed comparison: a number above 0x7FFFFFFF would turn negative as a LONG
  // and be raised to the minimum instead of lowered to the maximum.
  LONG value = LONG(typed > 0x7FFFFFFFu ? 0x7FFFFFFFu : typed);
  if (value < rule.minimum || value > rule.maximum) {
    value = value < rule.minimum ? rule.minimum : rule.maximum;
    // Setting the text of a single-line edit raises EN_CHANGE, which for kinds other than 20 leads
    // back into this method. The nested call finds the number in range and does not write the
    // field again, so it ends there.
    SetDlgItemInt(page, kScaleField, UINT(value), FALSE);
  }
  SetScale(data->context, WORD(value));
  SetScrollPos(GetDlgItem(page, kScaleBar), SB_CTL, int(value), TRUE);
  return Changed(data, page);
}

void SelectWatermark(EffectsPageData* data, HWND page, WORD choice) {
  DalContext* context = data->context;
  dpuEnable(page, kCustomLabel, choice == WMU_SELECTION_CUSTOM);
  if (choice == WMU_SELECTION_NONE) dalSetItemOff(context, WMC_ITEM_FIRST_PAGE);
  // Stays all zero for choices outside 2 to 7. It needs at least DPU_WATERMARK_TEXT_CHARS
  // characters, because watermarkText is filled from it by its full size.
  WCHAR name[WMC_TEXT_CHARS] = {};
  if (choice >= 2 && choice <= 7) {
    // The string id is the base plus the choice: choice 2 loads string 2072 and choice 7 loads
    // 2077.
    LoadStringW(dpuModule(context), kFirstWatermarkName + choice, name, WMC_TEXT_CHARS);
    if (data->watermark) std::memcpy(data->watermark->text, name, sizeof name);
  }
  // The text checked when the page is left is the chosen one's, so that a
  // custom text given up for a predefined one no longer holds the page.
  if (choice == WMU_SELECTION_CUSTOM)
    GetDlgItemTextW(page, kCustomText, data->watermarkText, DPU_WATERMARK_TEXT_CHARS);
  else
    std::memcpy(data->watermarkText, name, sizeof data->watermarkText);
  // Typing in the custom box is taken over only while this item says custom, so it must be stored
  // here.
  dalSetOptionItem(context, WMC_ITEM_SELECTION, choice);
  wmuSetWatermarkText(context, page, choice);
}

// The paper names of item 240 for Print On, and the printer's name of item
// 88's paper selected. The list is then let go of the binding: it only
// offers names, and bound it would be put back to the document's paper at
// every refresh and write its entry into the document's paper at Cancel.
void PreparePrintOnPaper(EffectsPageData* data, HWND page, DWORD kind) {
  DalContext* context = data->context;
  if (kind != 20) dalSetItemOn(context, 129);
  HWND list = GetDlgItem(page, kPrintOnPaper);
  if (ctuBindComboBox(list, context, 240, nullptr) == 1) {
    ctuUnbindControlProc(list, 0);
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) SendMessageW(list, CB_SETITEMDATA, WPARAM(i), 0);
  }
  LONG paper = 0;
  dalGetLongItem(context, 88, &paper);
  // A paper the printer does not name leaves the selection as it is. The search starts at the top
  // and takes the first entry that begins with the name.
  if (const WCHAR* name = dpuGetPdoPaperName(page, WORD(paper)))
    SendMessageW(list, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(name));
  dalSetLongItem(context, 88, paper);
  dalSetItemOff(context, 129);
}

void PrepareWatermark(EffectsPageData* data, HWND page) {
  DalContext* context = data->context;
  if (ctuBindCheckBox(GetDlgItem(page, kWatermarkSwitch), context, WMC_ITEM_SWITCH, 1) != 1) {
    dpuReveal(page, kWatermarkGroup, false);
    return;
  }
  dpuEnable(page, kCustomLabel, false);
  dpuReveal(page, kWatermarkList, true);
  dpuShow(page, kCustomText, true);
  dpuShow(page, kWatermarkEdit, true);
  ctuBindStaticText(GetDlgItem(page, kWatermarkGroup), GetDlgItem(page, kWatermarkList), nullptr, 0, 0);
  // The choice is remembered because later picks go straight to the items; PSN_RESET puts this one
  // back.
  data->watermarkAtOpen = wmuFillWatermarkCombo(context, page);
  dpuShow(page, kCustomLabel, true);
  if (data->watermarkAtOpen == WMU_SELECTION_CUSTOM) {
    dpuEnable(page, kCustomLabel, true);
    ReadText(context, WMC_ITEM_CUSTOM_TEXT, data->watermarkText);
  } else if (data->watermarkAtOpen != WMU_SELECTION_NONE) {
    ReadText(context, WMC_ITEM_PREDEFINED_TEXT, data->watermarkText);
  }
  if (ctuBindEditBox(GetDlgItem(page, kCustomText), context, WMC_ITEM_CUSTOM_TEXT, 0) == 1)
    SendDlgItemMessageW(page, kCustomText, EM_LIMITTEXT, kCustomTextChars, 0);
}

void OnDestroy(EffectsPageData* data, HWND page) {
  dpuEndPage(page, data, [data] {
    if (data->watermark) wmcDestroy(data->watermark);
  });
}

// Pages per sheet may have changed on the Finishing page since this page was last shown, so the
// choices it allows are worked out again here.
void OnSetActive(EffectsPageData* data, HWND page) {
  DalContext* context = data->context;
  const bool printOn = Supported(context, 87);
  if (printOn) dpuEnable(page, kPrintOn, true);
  const WORD pages = dpuOption(context, 299);
  const DWORD kind = dpuPdlKind(context);
  if (pages == kOnePerSheet) {
    if (kind == 20) dpuEnable(page, kScale, true);
    if (printOn) {
      dpuEnable(page, kPrintOn, true);
      if (Checked(page, kPrintOn)) dpuEnable(page, kScaleToFit, true);
    }
  } else if (pages == kBooklet && kind != 20) {
    if (printOn) {
      dpuEnable(page, kPrintOn, true);
      // A booklet on another paper is fitted to it: the box is checked and locked. OnApply still
      // stores it, since it reads the check state of a disabled box too.
      Check(page, kScaleToFit, true);
      dpuEnable(page, kScaleToFit, false);
    }
  } else if (kind != 20) {
    if (!Checked(page, kScale)) Check(page, kFullSize, true);
    Check(page, kPrintOn, false);
    EnableAll(page, {kPrintOn, kPrintOnPaper, kScaleToFit}, false);
  } else {
    // Kind 20 allows neither scale nor Print On with any layout but one page per sheet, the
    // booklet included, so the page goes back to 100 in both the field and item 17.
    Check(page, kFullSize, true);
    if (FieldNumber(page) != 100) SetDlgItemInt(page, kScaleField, 100, FALSE);
    Check(page, kPrintOn, false);
    Check(page, kScale, false);
    EnableAll(page, {kPrintOn, kScale, kPrintOnPaper, kScaleToFit}, false);
    EnableScaleControls(page, false);
    dalSetShortItem(context, 17, 100);
  }
  EnumChildWindows(page, ctuSyncControlProc, 0);
  dpuEffectsPageRefresh(data, page);
}

// Moves the choices that live in the controls into items 87, 89 and 88. Item 87 is settled before
// the paper, because it decides which paper goes into item 88.
void OnApply(EffectsPageData* data, HWND page) {
  DalContext* context = data->context;
  bool printOn = false;
  if (Supported(context, 87)) {
    if (Checked(page, kPrintOn))
      dalSetItemOn(context, 87);
    else
      dalSetItemOff(context, 87);
    // Read back and not taken from the check box, so that a refused setting falls back to the
    // document's own paper.
    printOn = dpuIsOn(context, 87);
  }
  if (Supported(context, 89)) {
    if (Checked(page, kScaleToFit))
      dalSetItemOn(context, 89);
    else
      dalSetItemOff(context, 89);
  }
  WORD paperSize = 0;
  dalGetShortItem(context, 14, &paperSize);
  if (printOn) {
    // The list offers names without numbers, so its text is looked up among the printer's papers.
    // With no match item 88 keeps the paper it had.
    const WORD paper = dpuGetPdoPaperId(page, GetDlgItem(page, kPrintOnPaper));
    if (paper != 0) dalSetLongItem(context, 88, paper);
  } else {
    dalSetLongItem(context, 88, paperSize);
  }
  EnumChildWindows(page, ctuSaveSelectionProc, 0);
  dpuReportApply(context);
}

}  // namespace

BOOL dpuEffectsPageOnInitDialog(HWND page, LPARAM lParam) {
  auto* data = dpuStartPage<EffectsPageData>(page, lParam, EFFECTSPAGEDATA_SIGNATURE);
  if (!data) return FALSE;
  dpuCreatePageViews(data->context, &data->layout, &data->supply);
  if (_wmcCreate(data->context, &data->watermark) != S_OK) data->watermark = nullptr;
  dpuEffectsPageInitControls(data, page);
  dpuEffectsPageRefresh(data, page);
  return TRUE;
}

// The scale part runs first and chooses Full Size or Scale from the number; the Print On part
// comes after it because it may overrule that choice.
void dpuEffectsPageInitControls(EffectsPageData* data, HWND page) {
  DalContext* context = data->context;
  EnumChildWindows(page, ctuLoadControlTextProc, 0);
  dpuReveal(page, kFullSize, true);
  const DWORD kind = dpuPdlKind(context);
  const ScaleRule rule = ScaleOf(kind);
  if (kind == 20)
    SendDlgItemMessageW(page, kScaleField, EM_LIMITTEXT, 6, 0);
  else
    SendDlgItemMessageW(page, kScaleField, EM_SETREADONLY, TRUE, 0);
  if (ctuBindEditBox(GetDlgItem(page, kScaleField), context, rule.item, 1) == 1) {
    const LONG lineStep = 1, pageStep = 10;
    ctuBindScrollBar(GetDlgItem(page, kScaleBar), GetDlgItem(page, kScaleField), &rule.minimum, &rule.maximum,
                     &lineStep, &pageStep);
    WCHAR format[256] = {}, text[256] = {};
    LoadStringW(dpuModule(context), kScaleTitle, format, 256);
    utlSprintfW(text, 256, format, int(rule.minimum), int(rule.maximum));
    SetDlgItemTextW(page, kScale, text);
    dpuEnable(page, kScale, true);
    for (const auto& [id, value] : {std::pair{kMinimumLabel, rule.minimum}, std::pair{kMaximumLabel, rule.maximum}}) {
      LoadStringW(dpuModule(context), UINT(id), format, 256);
      utlSprintfW(text, 256, format, int(value));
      SetDlgItemTextW(page, id, text);
    }
    // No item records full size as such; the number 100 stands for it, so a scale of exactly 100
    // reopens as Full Size.
    const bool fullSize = FieldNumber(page) == 100;
    EnableScaleControls(page, !fullSize);
    Check(page, fullSize ? kFullSize : kScale, true);
    dpuShow(page, kScale, true);
    for (int id : kScaleControls) dpuShow(page, id, true);
    // UDM_SETRANGE takes the maximum in the low word and the minimum in the high word: 400 and 20
    // for kind 20.
    SendDlgItemMessageW(page, kScaleSpin, UDM_SETRANGE, 0, MAKELONG(WORD(rule.maximum), WORD(rule.minimum)));
  }
  if (Supported(context, 87)) {
    const bool on = dpuIsOn(context, 87);
    const WORD pages = dpuOption(context, 299);
    for (int id : {kPrintOn, kPrintOnPaper, kScaleToFit}) dpuShow(page, id, true);
    if (pages == kOnePerSheet || pages == kBooklet) {
      dpuEnable(page, kPrintOn, true);
      if (on) {
        Check(page, kPrintOn, true);
        Check(page, kScale, false);
        Check(page, kFullSize, false);
        dpuEnable(page, kPrintOnPaper, true);
        dpuEnable(page, kScaleToFit, pages == kOnePerSheet);
      } else {
        dalSetItemOff(context, 87);
        Check(page, kPrintOn, false);
        // Kind 20 goes by the number again: 75 selects Scale, 100 selects Full Size. Kinds 30 and
        // 31 return to Full Size whatever the number, and the remaining kinds keep the choice made
        // above.
        if (kind == 20 && FieldNumber(page) != 100) {
          Check(page, kFullSize, false);
          Check(page, kScale, true);
        } else if (kind == 20 || kind == 30 || kind == 31) {
          Check(page, kFullSize, true);
          Check(page, kScale, false);
        }
        EnableAll(page, {kPrintOnPaper, kScaleToFit}, false);
      }
    } else {
      dpuEnable(page, kPrintOn, false);
    }
  }
  if (Supported(context, 88)) PreparePrintOnPaper(data, page, kind);
  if (Supported(context, 89)) Check(page, kScaleToFit, dpuIsOn(context, 89));
  PrepareWatermark(data, page);
  dpuReveal(page, kSupplies, dpuPassesCapability(context, 162));
  dpuShowHelpButton(context, page, kHelp);
}

void dpuEffectsPageRefresh(EffectsPageData* data, HWND page) {
  DalContext* context = data->context;
  const DWORD kind = dpuPdlKind(context);
  WORD choice = 0;
  if (Supported(context, WMC_ITEM_SWITCH) && WatermarkChoice(page, &choice)) {
    dpuEnable(page, kCustomText, choice == WMU_SELECTION_CUSTOM);
    dpuEnable(page, kWatermarkEdit, choice != WMU_SELECTION_NONE);
    if (!WatermarkActive(kind)) {
      EnableAll(page, {kWatermarkList, kCustomText, kWatermarkEdit}, false);
      choice = WMU_SELECTION_NONE;
    }
    if (choice != WMU_SELECTION_NONE) {
      // Defaults for a chosen watermark: with angle mode 0 the angle becomes 45, a size below 1
      // becomes 90, and an empty typeface gets a standard font. A mode or size that cannot be read
      // is left alone, while an unreadable typeface counts as empty.
      LONG value = 0;
      if (dalGetLongItem(context, WMC_ITEM_ANGLE_MODE, &value) == S_OK && value == 0)
        dalSetLongItem(context, WMC_ITEM_ANGLE, 45);
      value = 0;
      if (dalGetLongItem(context, WMC_ITEM_SIZE, &value) == S_OK && value < 1)
        dalSetLongItem(context, WMC_ITEM_SIZE, 90);
      WCHAR face[DPU_WATERMARK_TEXT_CHARS] = {};
      ReadText(context, WMC_ITEM_TYPEFACE, face);
      if (face[0] == 0) {
        WCHAR standard[kTextItemBytes / sizeof(WCHAR)] = {};
        const char16_t name[] = u"Times New Roman";
        std::memcpy(standard, name, sizeof name);
        dalSetStringItem(context, WMC_ITEM_TYPEFACE, standard, kTextItemBytes);
      }
    }
  }
  // Kinds 40 and 50 cannot combine scaling with any layout but one page per sheet. Here the layout
  // wins and the scale goes back to 100; the Finishing page's refresh does the reverse, forcing
  // one page while the scale is not 100.
  if (kind == 40 || kind == 50) {
    if (dpuOption(context, 299) == kOnePerSheet) {
      dpuEnable(page, kScale, true);
    } else {
      Check(page, kFullSize, true);
      SetScale(context, 100);
      dpuEnable(page, kScale, false);
      Check(page, kScale, false);
      EnableScaleControls(page, false);
    }
  }
  EnumChildWindows(page, ctuSyncControlProc, 0);
  dpuRedrawPreview(page, data->layout);
}

int dpuCheckWatermarkText(EffectsPageData* data, HWND page) {
  data->watermarkText[DPU_WATERMARK_TEXT_CHARS - 1] = 0;
  // The whole text is measured: a text whose conversion would not fit the
  // printer's buffer must be refused, not read as empty.
  const int bytes = WideCharToMultiByte(CP_OEMCP, 0, data->watermarkText, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminating zero: 31 single-byte characters give 32 and pass, 16
  // double-byte ones give 33 and are refused.
  if (bytes - 1 <= kOemTextBytes) return 1;
  SetFocus(GetDlgItem(page, kCustomText));
  WCHAR text[kMessageChars] = {}, caption[kMessageChars] = {};
  LoadStringW(dpuModule(data->context), kErrorText, text, kMessageChars);
  LoadStringW(dpuModule(data->context), kErrorCaption, caption, kMessageChars);
  MessageBoxW(page, text, caption, MB_ICONWARNING);
  // Tells the property sheet to stay on this page; it takes effect because dpuEffectsPageOnNotify
  // answers TRUE for the 0 returned here.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, TRUE);
  return 0;
}

INT_PTR wmuEffectsPageOnCommand(HWND page, UINT, WPARAM wParam, LPARAM) {
  auto* data = dpuPageData<EffectsPageData>(page, EFFECTSPAGEDATA_SIGNATURE);
  if (!data) return 1;
  DalContext* context = data->context;
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  switch (id) {
    case kHelp:
      dpuShowHelpTopic(context, u"IDH_DEFFECT.htm");
      return 0;
    case kFullSize:
      if (code != BN_CLICKED) return 0;
      SetDlgItemInt(page, kScaleField, 100, FALSE);
      EnableScaleControls(page, false);
      EnableAll(page, {kPrintOnPaper, kScaleToFit}, false);
      // Written even though the field was set: for kind 20 a change of text does not store the
      // scale, which otherwise waits until the field loses focus.
      SetScale(context, 100);
      return Changed(data, page);
    case kPrintOn: {
      if (code != BN_CLICKED) return 0;
      const bool booklet = dpuOption(context, 299) == kBooklet;
      if (booklet) {
        Check(page, kScaleToFit, true);
        dpuEnable(page, kScaleToFit, false);
      }
      EnableAll(page, {kScaleField, kScaleSpin, kMinimumLabel, kMaximumLabel}, false);
      SetDlgItemInt(page, kScaleField, 100, FALSE);
      dpuEnable(page, kScaleBar, false);
      dpuEnable(page, kPrintOnPaper, true);
      if (!booklet) dpuEnable(page, kScaleToFit, true);
      SetScale(context, 100);
      return Changed(data, page);
    }
    case kPrintOnPaper:
    case kScaleToFit:
      // No item is written yet, because OnApply reads the paper and the box. Every notification
      // from these two counts as a change.
      return Changed(data, page);
    case kScale:
      if (code != BN_CLICKED) return 0;
      dpuEnable(page, kScaleField, true);
      SendDlgItemMessageW(page, kScaleField, EM_SETREADONLY, dpuPdlKind(context) != 20, 0);
      EnableAll(page, {kScaleSpin, kScaleBar, kMinimumLabel, kMaximumLabel}, true);
      EnableAll(page, {kPrintOnPaper, kScaleToFit}, false);
      return Changed(data, page);
    case kScaleField:
    case kScaleSpin:
      // A number typed for kind 20 is corrected when the field loses focus, not at each key: on
      // the way to 150 the first 1 would at once become 20. Other kinds have a read-only field, so
      // each EN_CHANGE carries a whole number to take over.
      if (id == kScaleField && dpuPdlKind(context) == 20) {
        if (code == EN_KILLFOCUS) return TakeScaleField(data, page);
        if (code == EN_UPDATE) return Changed(data, page);
        return 0;
      }
      return code == EN_CHANGE ? TakeScaleField(data, page) : 0;
    case kWatermarkSwitch:
      if (code != BN_CLICKED) return 0;
      ctuApplyCheckBox(GetDlgItem(page, kWatermarkSwitch));
      return Changed(data, page);
    case kWatermarkList: {
      WORD choice = 0;
      // One pick from the open list can bring both notifications, so SelectWatermark may run twice
      // for the same entry and must give the same result each time.
      if ((code != CBN_SELCHANGE && code != CBN_CLOSEUP) || !WatermarkChoice(page, &choice)) return 0;
      SelectWatermark(data, page, choice);
      return Changed(data, page);
    }
    case kCustomText:
      if (code != EN_UPDATE) return 0;
      if (dpuOption(context, WMC_ITEM_SELECTION) == WMU_SELECTION_CUSTOM) {
        GetDlgItemTextW(page, kCustomText, data->watermarkText, DPU_WATERMARK_TEXT_CHARS);
        ctuApplyEditBox(GetDlgItem(page, kCustomText));
      }
      return Changed(data, page);
    case kWatermarkEdit:
      if (!data->watermark || data->watermark->signature != WMC_SIGNATURE) return 0;
      // The dialog ends with 0 after OK.
      if (dpuOpenDialog(page, WMU_DIALOG, wmuWatermarkDlgProc, data->watermark) == 0)
        return Changed(data, page);
      return 0;
    case kSupplies:
      return dpuShowSupplies(data->supply, page) ? Changed(data, page) : 0;
    default:
      return 1;
  }
}

INT_PTR dpuEffectsPageOnNotify(HWND page, WPARAM, LPARAM lParam) {
  auto* data = dpuPageData<EffectsPageData>(page, EFFECTSPAGEDATA_SIGNATURE);
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (!data || !header) return 0;
  switch (header->code) {
    case PSN_SETACTIVE:
      OnSetActive(data, page);
      return 0;
    case PSN_KILLACTIVE:
      return dpuCheckWatermarkText(data, page) ? 0 : TRUE;
    case PSN_APPLY:
      OnApply(data, page);
      return 0;
    case PSN_RESET:
      EnumChildWindows(page, ctuRestoreSelectionProc, 0);
      if (Supported(data->context, WMC_ITEM_SWITCH) || Supported(data->context, 285)) {
        // Watermark picks were stored as they were made, so Cancel has to put back the choice the
        // page opened with, selection first and then its text.
        dalSetOptionItem(data->context, WMC_ITEM_SELECTION, data->watermarkAtOpen);
        wmuSetWatermarkText(data->context, page, data->watermarkAtOpen);
      }
      return 0;
    default:
      return 0;
  }
}

INT_PTR dpuEffectsPageOnScroll(HWND page, UINT, WPARAM wParam, LPARAM) {
  auto* data = dpuPageData<EffectsPageData>(page, EFFECTSPAGEDATA_SIGNATURE);
  if (!data) return 1;
  // If the field had the focus, moving it away raises EN_KILLFOCUS, and TakeScaleField then also
  // moves the bar. The position read below thus starts from the typed number: 500 becomes 400, and
  // an arrow to the left gives 399.
  if (dpuPdlKind(data->context) == 20) {
    // Leaving the field first corrects a typed number.
    SetFocus(GetDlgItem(page, kScale));
    SetFocus(GetDlgItem(page, kScaleField));
  }
  HWND bar = GetDlgItem(page, kScaleBar);
  auto* scroll = reinterpret_cast<CtuScrollBarBinding*>(GetWindowLongPtrW(bar, GWLP_USERDATA));
  if (!scroll || scroll->tag != CTU_SCROLL_TAG) return 1;
  const LONG position = GetScrollPos(bar, SB_CTL);
  LONG v = 0;
  switch (LOWORD(wParam)) {
    case SB_LINELEFT: v = position - scroll->lineStep; break;
    case SB_LINERIGHT: v = position + scroll->lineStep; break;
    case SB_PAGELEFT: v = position - scroll->pageStep; break;
    case SB_PAGERIGHT: v = position + scroll->pageStep; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: v = SHORT(HIWORD(wParam)); break;
    case SB_LEFT: v = scroll->minimum; break;
    case SB_RIGHT: v = scroll->maximum; break;
    case SB_ENDSCROLL: return Changed(data, page);
    default: return 1;
  }
  // Steps can leave the range: from 295 a page step gives 305, which becomes 300 for kind 10.
  if (v < scroll->minimum) v = scroll->minimum;
  if (v > scroll->maximum) v = scroll->maximum;
  SetDlgItemInt(page, GetDlgCtrlID(scroll->buddy), UINT(v), TRUE);
  // The number goes into the buddy field first, then from there into the item it is bound to; the
  // reverse order would store the old number.
  ctuApplyEditBox(scroll->buddy);
  SetScrollPos(bar, SB_CTL, int(v), IsWindowEnabled(bar));
  dpuEffectsPageRefresh(data, page);
  return 0;
}

INT_PTR dpuEffectsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return dpuEffectsPageOnInitDialog(page, lParam);
    case WM_COMMAND:
      return wmuEffectsPageOnCommand(page, message, wParam, lParam);
    case WM_NOTIFY:
      return dpuEffectsPageOnNotify(page, wParam, lParam);
    case WM_HSCROLL:
    case WM_VSCROLL:
      return dpuEffectsPageOnScroll(page, message, wParam, lParam);
    case WM_PAINT:
      if (auto* data = dpuPageData<EffectsPageData>(page, EFFECTSPAGEDATA_SIGNATURE))
        dpuPaintPage(page, data->context, data->layout, kLogo);
      return FALSE;
    case WM_DESTROY:
      if (auto* data = dpuPageData<EffectsPageData>(page, EFFECTSPAGEDATA_SIGNATURE)) OnDestroy(data, page);
      return FALSE;
    default:
      return FALSE;
  }
}
