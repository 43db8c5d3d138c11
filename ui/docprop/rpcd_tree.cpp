// The document sheet's Advanced tree: one combo-box item per advanced
// settings item of the model (item flags 6), built as a common property-sheet
// UI tree. Its selections are written as they change; the applied ones are
// written back when the sheet closes, so that what was not applied is undone.
#include <cstring>

#include "driver/dal.h"
#include "driver/dal_names.h"
#include "driver/pxc.h"
#include "driver/utl.h"
#include "platform/heap.h"
#include "platform/memory.h"
#include "ui/docprop/rpcd.h"

// Keeps parallel arrays in the sheet context, one slot per advanced item, and turns them into
// OPTITEM records whose UserData is the slot number. rpcdBuildAdvancedItems has to run before
// rpcdAddAdvancedTree, which makes the tree from those arrays; user actions then come back through
// rpcdAdvancedTreeCallback. A selection change goes straight into the settings, while an apply
// also copies it into appliedSelections. rpcdApplyAdvancedTree ends the cycle by writing
// appliedSelections back and freeing the arrays, so the tree must no longer be in use by then.
#define UTL_MODULE "rpcd_tree"

namespace {

constexpr DWORD kFirstItem = 10, kLastItem = 376;
constexpr DWORD kAdvancedFlags = 6;
constexpr DWORD kResourceModuleItem = 167;
constexpr DWORD kPrinterNameItem = 168;
constexpr DWORD kPdlKindItem = 72;
constexpr DWORD kPageOrderItem = 298;
constexpr WORD kStandardPageOrder = 220;  // FrontToBack
constexpr DWORD kWatermarkItem = 50, kWatermarkSelectionItem = 51, kFirstPageOnlyItem = 69;
// Both the size of the version buffer and the most characters rpcdParseVersion reads when it meets
// no terminator.
constexpr DWORD kVersionChars = 261;

bool valid(const DocPropSheetContext* context) { return context && context->signature == RPCD_TAG; }

template <class T>
T* globalArray(DWORD count) {
  // A count of 0 still gets one element, so a null result means only that memory ran out, not that
  // the model has no advanced items.
  return static_cast<T*>(GlobalAlloc(GPTR, (count ? count : 1) * sizeof(T)));
}

// A wide or narrow value the settings layer sizes itself: asked once for the
// size, then into a block of that size. Null when it cannot be had.
template <class T, class Get>
T* sizedValue(Get get) {
  // The result of the sizing call is ignored; a size that stays 0 is what counts as nothing to
  // read.
  DWORD needed = 0;
  get(nullptr, 0, &needed);
  if (needed == 0) return nullptr;
  // The extra element stays zero from GPTR, so the text ends even if the reported size leaves out
  // the terminator. The caller owns the block and frees it with GlobalFree.
  T* buffer = static_cast<T*>(GlobalAlloc(GPTR, needed + sizeof(T)));
  if (buffer && FAILED(get(buffer, needed, &needed))) {
    GlobalFree(buffer);
    buffer = nullptr;
  }
  return buffer;
}

// A keyword as wide text, for an option the settings layer names no display name.
WCHAR* widened(const char* keyword) {
  size_t length = std::strlen(keyword);
  auto* text = static_cast<WCHAR*>(GlobalAlloc(GPTR, (length + 1) * sizeof(WCHAR)));
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9. The terminator is the zero that GPTR left after the last character.
  for (size_t i = 0; text && i < length; ++i) text[i] = WCHAR(static_cast<unsigned char>(keyword[i]));
  return text;
}

// A watermark printed on the first page only needs the pages in standard order.
bool firstPageWatermark(DalContext* settings) {
  WORD selection = 0;
  DWORD firstPageOnly = 0;
  // Each call must answer S_OK before the next is made, so a setting that cannot be read counts as
  // no such watermark.
  return dalIsItemSupported(settings, kWatermarkItem) == S_OK &&
         dalGetOptionItem(settings, kWatermarkSelectionItem, &selection) == S_OK && selection != 0 &&
         dalGetOnOffItem(settings, kFirstPageOnlyItem, &firstPageOnly) == S_OK && firstPageOnly;
}

// Picks the heap for the tree records: the one handed over through the sheet's lParamInit, or the
// settings' own heap when there is no sheet or no such handle. A block must go back to the heap it
// came from, so a caller asks once and keeps the result.
HANDLE oemHeapOf(const DocPropSheetContext* context, const DalContext* settings) {
  const PROPSHEETUI_INFO* info = context->sheet;
  const auto* param = info ? reinterpret_cast<const OEMUIPSPARAM*>(info->lParamInit) : nullptr;
  return param && param->hOEMHeap ? param->hOEMHeap : settings->heap;
}

// The Advanced item behind a tree item (its UserData), or -1.
LONG advancedIndex(const DocPropSheetContext* context, const OPTITEM& item) {
  // The test against advancedCount also disarms a tree whose arrays are gone: freeAdvancedItems
  // sets the count to 0, and each UserData then gives -1.
  return item.UserData < context->advancedCount ? LONG(item.UserData) : -1;
}

void reportOk(DocPropSheetContext* context) {
  if (context->sheetCallback)
    context->sheetCallback(context->sheetHandle, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(context->resultPage),
                           CPSUI_OK);
}

// Releases what the build and tree steps took with GlobalAlloc. The tree records are only
// forgotten here, because they come from the heap of oemHeapOf. It also copes with a half-made
// set: while advancedCount is still 0 the loop is skipped and just the arrays themselves go.
void freeAdvancedItems(DocPropSheetContext* context) {
  for (DWORD i = 0; i < context->advancedCount; ++i) {
    if (context->itemNames) GlobalFree(context->itemNames[i]);
    if (context->optionKeywords) GlobalFree(context->optionKeywords[i]);
    if (context->optionNames && context->optionNames[i]) {
      for (DWORD j = 0; context->optionCounts && j < context->optionCounts[i]; ++j)
        GlobalFree(context->optionNames[i][j]);
      GlobalFree(context->optionNames[i]);
    }
  }
  for (void* block : {static_cast<void*>(context->itemNames), static_cast<void*>(context->itemIds),
                      static_cast<void*>(context->optionCounts), static_cast<void*>(context->optionKeywords),
                      static_cast<void*>(context->optionKeywordBytes), static_cast<void*>(context->optionNames),
                      static_cast<void*>(context->selections), static_cast<void*>(context->appliedSelections),
                      static_cast<void*>(context->callerName), static_cast<void*>(context->blankName)})
    GlobalFree(block);
  // With the pointers cleared and the counts at zero, a later call finds nothing to free twice or
  // to index.
  context->itemNames = nullptr;
  context->itemIds = nullptr;
  context->optionCounts = nullptr;
  context->optionKeywords = nullptr;
  context->optionKeywordBytes = nullptr;
  context->optionNames = nullptr;
  context->selections = nullptr;
  context->appliedSelections = nullptr;
  context->callerName = nullptr;
  context->blankName = nullptr;
  context->advancedCount = 0;
  context->treeItems = nullptr;
  context->treeCount = 0;
}

// One item's names, options and selection.
void readAdvancedItem(DocPropSheetContext* context, DalContext* settings, DWORD i) {
  const DWORD id = context->itemIds[i];
  context->itemNames[i] = sizedValue<WCHAR>(
      [&](WCHAR* b, DWORD s, DWORD* n) { return dalGetItemDisplayNameW(settings, id, b, s, n); });
  DWORD bytes = 0;
  dalEnumItemOptions(settings, id, nullptr, 0, &bytes);
  // The two bytes beyond the reported size stay zero and keep the multi-string list terminated.
  char* list = bytes ? static_cast<char*>(GlobalAlloc(GPTR, bytes + 2)) : nullptr;
  if (list && dalEnumItemOptions(settings, id, list, bytes, &bytes) != S_OK) {
    GlobalFree(list);
    list = nullptr;
  }
  context->optionKeywords[i] = list;
  context->optionKeywordBytes[i] = list ? bytes : 0;
  const int count = list ? utlCountMultiSzKeywordA(list, bytes) : 0;
  auto** names = count > 0 ? globalArray<WCHAR*>(DWORD(count)) : nullptr;
  context->optionNames[i] = names;
  // The count follows the names array: if that could not be allocated the item has 0 options, and
  // rpcdAddAdvancedTree leaves it out of the tree.
  context->optionCounts[i] = names ? DWORD(count) : 0;
  for (int j = 0; names && j < count; ++j) {
    // Names and keywords share the index j, so the option shown at position j of the combo box can
    // later be matched by its keyword.
    const char* keyword = utlGetMultiSzKeywordPtrA(list, bytes, j);
    names[j] = sizedValue<WCHAR>(
        [&](WCHAR* b, DWORD s, DWORD* n) { return dalGetOptionDisplayNameW(settings, id, keyword, b, s, n); });
    if (!names[j] && keyword) names[j] = widened(keyword);
  }
  // Stays 0, the first option, if the read fails. Both arrays start from the same value, so a
  // sheet closed without an apply restores what it found.
  WORD selection = 0;
  dalGetWordItem(settings, id, &selection);
  context->selections[i] = selection;
  context->appliedSelections[i] = selection;
}

}  // namespace

// Packs a dotted version into one word with the first part in the high byte: "3.12" gives 3 * 256
// + 12 = 780. Characters other than digits and dots are skipped, a second dot ends the scan, and
// null text gives 0.
WORD rpcdParseVersion(const char* text) {
  DWORD part[2] = {0, 0};
  int dots = 0;
  for (DWORD i = 0; text && i < kVersionChars && text[i] && dots < 2; ++i) {
    const char c = text[i];
    if (c == '.') ++dots;
    else if (c >= '0' && c <= '9' && part[dots] <= 255) part[dots] = part[dots] * 10 + DWORD(c - '0');
  }
  // A part takes no further digit once it is above 255, so it cannot overflow: "12345" stops at
  // 1234. Such a part becomes 1, which keeps it from spilling out of its byte.
  for (DWORD& p : part)
    if (p > 255) p = 1;
  return WORD(part[0] * 256 + part[1]);
}

// Goes over the id range twice with the same test, first to size the arrays and then to fill in
// the ids. If any array cannot be had, all are released and itemIds stays null, which makes
// rpcdAddAdvancedTree return at once.
void rpcdBuildAdvancedItems(DocPropSheetContext* context, DalContext* settings) {
  if (!valid(context)) return;
  auto advanced = [&](DWORD id) {
    DWORD flags = 0;
    // The flags must equal 6 exactly; an item with further bits set is not taken.
    return dalIsItemSupported(settings, id) == S_OK && dalGetItemFlags(id, &flags) == S_OK && flags == kAdvancedFlags;
  };
  DWORD count = 0;
  for (DWORD id = kFirstItem; id <= kLastItem; ++id) count += advanced(id);
  context->itemNames = globalArray<WCHAR*>(count);
  context->itemIds = globalArray<DWORD>(count);
  context->optionCounts = globalArray<DWORD>(count);
  context->optionKeywords = globalArray<char*>(count);
  context->optionKeywordBytes = globalArray<DWORD>(count);
  context->optionNames = globalArray<WCHAR**>(count);
  context->selections = globalArray<WORD>(count);
  context->appliedSelections = globalArray<WORD>(count);
  if (!context->itemNames || !context->itemIds || !context->optionCounts || !context->optionKeywords ||
      !context->optionKeywordBytes || !context->optionNames || !context->selections || !context->appliedSelections) {
    UTL_ERR("UI: rpcdBuildAdvancedItems out of memory\r\n");
    freeAdvancedItems(context);
    return;
  }
  // Set only once the arrays exist, because freeAdvancedItems indexes them up to this count.
  context->advancedCount = count;
  DWORD i = 0;
  // The bound on i protects the arrays should the second pass accept more ids than the first one
  // counted.
  for (DWORD id = kFirstItem; id <= kLastItem && i < count; ++id)
    if (advanced(id)) context->itemIds[i++] = id;
  for (i = 0; i < count; ++i) readAdvancedItem(context, settings, i);
}

// Builds the tree records and hands the finished page to rpcdStorePage. The records point at the
// names held by the context instead of copying them, so those arrays must outlive the page.
void rpcdAddAdvancedTree(DocPropSheetContext* context, DalContext* settings) {
  if (!valid(context) || !context->itemIds) return;
  HANDLE heap = oemHeapOf(context, settings);
  const WORD count = WORD(context->advancedCount);
  auto* items = static_cast<OPTITEM*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, (count ? count : 1) * sizeof(OPTITEM)));
  if (!items) {
    UTL_ERR("UI: rpcdAddAdvancedTree no items\r\n");
    return;
  }
  DWORD nameBytes = 0;
  dalGetStringItem(settings, kPrinterNameItem, nullptr, 0, &nameBytes);
  // Reserves at least two characters (4 bytes), so callerName is a zero-filled buffer, not a null
  // pointer, even when no printer name is reported.
  if (nameBytes < sizeof(WCHAR) * 2) nameBytes = sizeof(WCHAR) * 2;
  context->callerName = static_cast<WCHAR*>(GlobalAlloc(GPTR, nameBytes + sizeof(WCHAR)));
  if (!context->callerName) {
    UTL_ERR("UI: rpcdAddAdvancedTree no caller name\r\n");
    HeapFree(heap, 0, items);
    return;
  }
  dalGetStringItem(settings, kPrinterNameItem, context->callerName, nameBytes, &nameBytes);
  context->blankName = static_cast<WCHAR*>(GlobalAlloc(GPTR, nameBytes + sizeof(WCHAR)));
  if (context->blankName) context->blankName[0] = u' ';

  char version[kVersionChars] = {};
  WORD callerVersion = RPCD_DEFAULT_VERSION;
  if (pxcGetAttributeValue(settings, "versioninfos", "version", version, sizeof version)) {
    // Ends the text even if the attribute filled the whole buffer.
    version[kVersionChars - 1] = 0;
    callerVersion = rpcdParseVersion(version);
  }
  LONG pdl = 0;
  dalGetLongItem(settings, kPdlKindItem, &pdl);
  void* module = nullptr;
  dalGetHandleItem(settings, kResourceModuleItem, &module);

  COMPROPSHEETUI ui{};
  ui.cbSize = sizeof ui;
  ui.Flags = CPSUIF_UPDATE_PERMISSION;
  ui.hInstCaller = static_cast<HINSTANCE>(module);
  ui.pCallerName = context->callerName;
  ui.UserData = reinterpret_cast<ULONG_PTR>(context);
  ui.pfnCallBack = rpcdAdvancedTreeCallback;
  ui.pOptItem = items;
  ui.pDlgPage = CPSUI_PDLGPAGE_ADVDOCPROP;
  ui.IconID = RPCD_TREE_ICON;
  ui.CallerVersion = callerVersion;
  if (pdl == 20) {
    ui.pOptItemName = context->blankName;
    ui.OptItemVersion = 0;
  } else {
    ui.pOptItemName = context->callerName;
    ui.OptItemVersion = RPCD_DEFAULT_VERSION;
  }
  const PROPSHEETUI_INFO* info = context->sheet;
  // Kept for reportOk, which signals the sheet only while sheetCallback is set. Without sheet
  // information all three are null.
  context->sheetHandle = info ? info->hComPropSheet : nullptr;
  context->param = info ? reinterpret_cast<const OEMUIPSPARAM*>(info->lParamInit) : nullptr;
  context->sheetCallback = info ? info->pfnComPropSheet : nullptr;

  WORD kept = 0;
  for (WORD i = 0; i < count; ++i) {
    const DWORD options = context->optionCounts[i];
    // An item with 0 options gets no type, and without a type no params, so the single test on
    // params covers every way this can fail.
    auto* type = options ? static_cast<OPTTYPE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(OPTTYPE))) : nullptr;
    auto* params = type ? static_cast<OPTPARAM*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, options * sizeof(OPTPARAM)))
                        : nullptr;
    if (!params) {
      // The OEM heap is exhausted (or the item has no options): this item stays out.
      UTL_ERR("UI: rpcdAddAdvancedTree item %u left out\r\n", unsigned(context->itemIds[i]));
      if (type) HeapFree(heap, 0, type);
      continue;
    }
    type->cbSize = sizeof(OPTTYPE);
    type->Type = TVOT_COMBOBOX;
    type->Count = WORD(options);
    type->pOptParam = params;
    for (DWORD j = 0; j < options; ++j) {
      params[j].cbSize = sizeof(OPTPARAM);
      params[j].pData = context->optionNames[i][j];
    }
    // kept advances only for items that get in, so the records stay contiguous while i goes on
    // counting slots. If slot 1 of slots 0 to 2 is left out, items[1] carries UserData 2.
    OPTITEM& item = items[kept++];
    item.cbSize = sizeof(OPTITEM);
    item.Level = 1;
    // OPTIF_CALLBACK is what makes the sheet report a change of this item to
    // rpcdAdvancedTreeCallback; without it the selection would not be written as it changes.
    item.Flags = OPTIF_COLLAPSE | OPTIF_CALLBACK;
    item.UserData = i;
    item.pName = context->itemNames[i];
    item.Sel = context->selections[i];
    item.pOptType = type;
    item.DMPubID = 0;
  }
  ui.cOptItem = kept;
  context->treeItems = items;
  context->treeCount = kept;
  // Needs UserData and pOptType filled in, and runs before the page is stored so that the warning
  // icons are in place when the tree first shows.
  rpcdUpdatePageOrderItem(context, settings, items, kept);
  auto* record = static_cast<PropSheetPageRecord*>(GlobalAlloc(GPTR, sizeof(PropSheetPageRecord)));
  rpcdStorePage(context, RPCD_KIND_ADVANCED, nullptr, &ui, record);
}

// Covers every item of the tree, not just the page order: an option gets the warning icon when the
// settings layer lists its keyword as constrained. Constraints can shift with other selections, so
// the callback runs this after each store or reload. Returns 0 for an invalid context, null items
// or a failed allocation, else 1.
int rpcdUpdatePageOrderItem(DocPropSheetContext* context, DalContext* settings, OPTITEM* items, WORD count) {
  if (!valid(context) || !items) return 0;
  for (WORD k = 0; k < count; ++k) {
    OPTITEM& item = items[k];
    const LONG i = advancedIndex(context, item);
    if (i < 0 || !item.pOptType) continue;
    const DWORD id = context->itemIds[i];
    DWORD bytes = 0;
    dalEnumConstrainedOptions(settings, id, nullptr, 0, &bytes);
    // The two extra bytes keep the request above zero when nothing is constrained, so null means
    // only lack of memory.
    char* constrained = static_cast<char*>(GlobalAlloc(GPTR, bytes + 2));
    if (!constrained) return 0;
    // If the list cannot be read the item is treated as having no constrained options.
    if (bytes && dalEnumConstrainedOptions(settings, id, constrained, bytes, &bytes) != S_OK) bytes = 0;
    // BackToFront clashes with a first-page-only watermark, so it is marked below even when the
    // constraint list does not name it.
    const bool pageOrder = id == kPageOrderItem && firstPageWatermark(settings);
    OPTPARAM* params = item.pOptType->pOptParam;
    for (WORD j = 0; params && j < item.pOptType->Count; ++j) {
      const char* keyword =
          utlGetMultiSzKeywordPtrA(context->optionKeywords[i], context->optionKeywordBytes[i], j);
      item.Flags |= OPTIF_CHANGED;
      // Cleared before the checks, since a constraint from the previous pass may no longer hold.
      params[j].Flags &= BYTE(~OPTPF_OVERLAY_WARNING_ICON);
      if (keyword && bytes && utlFindMultiSzKeywordA(constrained, bytes, keyword) >= 0)
        params[j].Flags |= OPTPF_OVERLAY_WARNING_ICON;
      if (pageOrder && keyword && std::strcmp(keyword, "BackToFront") == 0) {
        params[j].Flags |= OPTPF_OVERLAY_WARNING_ICON;
        break;
      }
    }
    GlobalFree(constrained);
  }
  return 1;
}

// Writes the tree's selections into the settings; with record set they also become the values
// restored when the sheet ends. An item that is not supported at the moment is skipped and keeps
// its earlier applied value.
void rpcdStoreTreeSelections(DocPropSheetContext* context, OPTITEM* items, WORD count, bool record) {
  if (!valid(context) || !items) return;
  DalContext* settings = context->settings;
  for (WORD k = 0; k < count; ++k) {
    const LONG i = advancedIndex(context, items[k]);
    if (i < 0) continue;
    const DWORD id = context->itemIds[i];
    if (dalIsItemSupported(settings, id) != S_OK) continue;
    // The watermark wins over the chosen page order. Slots run in ascending id order, so items 50,
    // 51 and 69, where they are in the tree, are already written when 298 is reached and this test
    // sees their new values.
    const bool override = id == kPageOrderItem && firstPageWatermark(settings);
    if (override) dalSetOptionItem(settings, id, kStandardPageOrder);
    else dalSetWordItem(settings, id, WORD(items[k].Sel));
    if (!record) continue;
    // What is now stored is what the sheet's end restores (the standard order
    // when it was forced).
    WORD stored = WORD(items[k].Sel);
    // The forced order was set by its option value 220, but appliedSelections holds what
    // dalSetWordItem takes, so the stored form is read back instead of copied.
    if (override && dalGetWordItem(settings, id, &stored) != S_OK) stored = WORD(items[k].Sel);
    context->appliedSelections[i] = stored;
  }
}

// Brings values that changed outside the tree back into it. Only items that differ are touched and
// flagged, and the result tells whether there were any.
bool rpcdReloadTreeSelections(DocPropSheetContext* context, OPTITEM* items, WORD count) {
  if (!valid(context) || !items) return false;
  bool changed = false;
  for (WORD k = 0; k < count; ++k) {
    const LONG i = advancedIndex(context, items[k]);
    if (i < 0 || dalIsItemSupported(context->settings, context->itemIds[i]) != S_OK) continue;
    WORD value = 0;
    dalGetWordItem(context->settings, context->itemIds[i], &value);
    if (LONG(value) != items[k].Sel) {
      items[k].Sel = value;
      items[k].Flags |= OPTIF_CHANGED;
      changed = true;
    }
  }
  return changed;
}

LONG rpcdAdvancedTreeCallback(CPSUICBPARAM* param) {
  if (!param) return CPSUICB_ACTION_NONE;
  // This UserData is the context pointer set in the COMPROPSHEETUI, unlike the UserData of an
  // OPTITEM, which is a slot number.
  auto* context = reinterpret_cast<DocPropSheetContext*>(param->UserData);
  if (!valid(context)) return CPSUICB_ACTION_NONE;
  DalContext* settings = context->settings;
  switch (param->Reason) {
    case CPSUICB_REASON_SEL_CHANGED:
      // Stored first, because the warning marks are worked out from the settings and not from the
      // tree. Nothing is recorded, so closing without an apply undoes it.
      rpcdStoreTreeSelections(context, param->pOptItem, param->cOptItem, false);
      rpcdUpdatePageOrderItem(context, settings, param->pOptItem, param->cOptItem);
      return CPSUICB_ACTION_OPTIF_CHANGED;
    case CPSUICB_REASON_APPLYNOW:
      rpcdStoreTreeSelections(context, param->pOptItem, param->cOptItem, true);
      rpcdUpdatePageOrderItem(context, settings, param->pOptItem, param->cOptItem);
      reportOk(context);
      return CPSUICB_ACTION_REINIT_ITEMS;
    case CPSUICB_REASON_SETACTIVE:
      // On activation the direction is reversed: the settings overwrite the tree's selections.
      rpcdReloadTreeSelections(context, param->pOptItem, param->cOptItem);
      rpcdUpdatePageOrderItem(context, settings, param->pOptItem, param->cOptItem);
      return CPSUICB_ACTION_REINIT_ITEMS;
    default:
      return CPSUICB_ACTION_NONE;
  }
}

// Writes the last applied value of each supported item. If an item was read as 2 and changed to 5,
// closing writes 2 again, but 5 if an apply came after the change.
void rpcdApplyAdvancedTree(DocPropSheetContext* context) {
  if (!valid(context)) return;
  for (DWORD i = 0; i < context->advancedCount && context->itemIds; ++i) {
    if (dalIsItemSupported(context->settings, context->itemIds[i]) == S_OK)
      dalSetWordItem(context->settings, context->itemIds[i], context->appliedSelections[i]);
    reportOk(context);
  }
  // Leaves itemIds null and the count at 0, so a second call writes nothing.
  freeAdvancedItems(context);
}
