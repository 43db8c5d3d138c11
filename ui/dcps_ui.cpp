/*
 * Adds the driver's own items to the document and printer property sheets and keeps their values.
 * OEMCommonUIProp is entered once without an item array, to count the items, and again with one,
 * to fill it and install a callback; both passes must agree on the number. Document items live in
 * the private devmode, while the tray feed directions are one bit mask in the printer's data,
 * mirrored during the session by an array in pOEMUserData. The second pass also stores whether a
 * duplex unit exists, which the document tree reads back to show or hide its binding items.
 */
#include "ui/dcps_ui.h"

#include <cstring>
#include <vector>

#include "driver/utl.h"
#include "driver/xpu.h"
#include "platform/heap.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/spooler.h"
#include "ui/acf.h"
#include "ui/oemui.h"
#include "ui/workers.h"

#define UTL_MODULE "dcps_ui"

namespace {

// Settings item "Duplex": whether the printer has a duplex unit.
constexpr DWORD kDuplexItem = 249;
constexpr DWORD kDocumentItems = 5;
constexpr DWORD kDocumentChars = 64;
constexpr DWORD kTrayChars = 128;
constexpr UINT kGroupString = 217;      // "Feed Direction"
constexpr UINT kShortEdgeString = 207;  // "Short Edge Feed"
constexpr UINT kLongEdgeString = 206;   // "Long Edge Feed"
constexpr DWORD kBindRightFlag = 0x4;   // bit 2 of the private part's job flags

constexpr WCHAR kDuplexValue[] = u"Duplex";
constexpr WCHAR kTrayMaskValue[] = u"LEFPaperTrays";

// One document item: its text, range and where it is kept.
struct DocumentItem {
  // String id of the item's label; dcpsAddDocumentItems also tells the scale row by its value 216.
  UINT nameString;
  DWORD helpIndex;
  BYTE dmPubId;
  BYTE type;
  const WCHAR* postfix;  // up-down items
  LONG low, high;
};
// The row order is relied on elsewhere: it matches the values array in dcpsAddDocumentItems and
// base[0] to base[4] in dcpsStorePageOriginItems, and the last two rows are the pair that
// dcpsUpdateDuplexItems hides or disables.
constexpr DocumentItem kDocumentTable[kDocumentItems] = {
    {210, 90, 101, TVOT_UDARROW, u"x 0.1mm", -500, 500},
    {211, 91, 102, TVOT_UDARROW, u"x 0.1mm", -500, 500},
    {216, 94, 103, TVOT_UDARROW, u"%", 20, 300},
    {212, 92, 104, TVOT_UDARROW, u"x 0.1mm", 0, 500},
    {213, 93, 105, TVOT_2STATES, nullptr, 0, 0},
};
constexpr UINT kNoString = 214, kYesString = 215;

// The private part's four values brought into range.
struct PageOrigin {
  LONG horizontal, vertical, scale, margin;
};
// An out-of-range value falls back to its default and is not clamped: a scale of 301 becomes 100,
// not 300. The limits repeat those of kDocumentTable, so the two must change together.
PageOrigin Corrected(PageOrigin v) {
  if (v.horizontal < -500 || v.horizontal > 500) v.horizontal = 0;
  if (v.vertical < -500 || v.vertical > 500) v.vertical = 0;
  if (v.scale < 20 || v.scale > 300) v.scale = 100;
  if (v.margin < 0 || v.margin > 500) v.margin = 0;
  return v;
}
// Narrows to the devmode's 16-bit fields, so the values must have been through Corrected first.
void StoreOrigin(OemPrivateDevmode* pd, const PageOrigin& v) {
  pd->horizontalPosition = SHORT(v.horizontal);
  pd->verticalPosition = SHORT(v.vertical);
  pd->scale = WORD(v.scale);
  pd->bindingMargin = WORD(v.margin);
}

OemPrivateDevmode* PrivatePart(OEMCUIPPARAM* param) {
  auto* pd = static_cast<OemPrivateDevmode*>(param->pOEMDM);
  return dalPrivateUsable(pd) ? pd : nullptr;
}

// The document tree's first item (HelpIndex 90) when all five follow it.
OPTITEM* BaseItem(OEMCUIPPARAM* param) {
  if (!param->pOEMOptItems) return nullptr;
  // The first match decides. With 5 items a base at index 0 is accepted, while one at index 1
  // answers null because base[4] would lie past the end.
  for (DWORD i = 0; i < param->cOEMOptItems; ++i) {
    if (param->pOEMOptItems[i].HelpIndex == DCPS_BASE_HELPINDEX)
      return i + kDocumentItems <= param->cOEMOptItems ? &param->pOEMOptItems[i] : nullptr;
  }
  return nullptr;
}

// The tray row of an item, or -1.
int TrayRow(const OPTITEM* item) {
  // The user id is tested first, so a different item that happens to share a tray's DMPubID is not
  // taken for one. The row number returned is also the tray's bit in the mask and its index in the
  // user data.
  if (!item || item->UserItemID != DCPS_TRAY_USERITEMID) return -1;
  for (size_t n = 0; n < DCPS_TRAY_ROWS; ++n)
    if (kDcpsTrayTable[n].dmPubId == item->DMPubID) return int(n);
  return -1;
}

DcpsTrayUserData* TrayData(OEMCUIPPARAM* param) { return static_cast<DcpsTrayUserData*>(param->pOEMUserData); }

// An item type with `count` parameters from the OEM heap.
OPTTYPE* NewOptType(OEMCUIPPARAM* param, BYTE type, WORD count) {
  // The type and its parameters share one block, the parameters right behind the type. It belongs
  // to the OEM heap and is not freed singly.
  auto* t = static_cast<OPTTYPE*>(dcpsHeapAlloc(param, sizeof(OPTTYPE) + count * sizeof(OPTPARAM)));
  if (!t) return nullptr;
  t->cbSize = sizeof(OPTTYPE);
  t->Type = type;
  t->Count = count;
  t->pOptParam = reinterpret_cast<OPTPARAM*>(t + 1);
  for (WORD i = 0; i < count; ++i) t->pOptParam[i].cbSize = sizeof(OPTPARAM);
  return t;
}

void StartItem(OPTITEM* item, BYTE level, LPWSTR name) {
  std::memset(item, 0, sizeof *item);
  item->cbSize = sizeof(OPTITEM);
  item->Level = level;
  item->pName = name;
}

bool Declares(XpuHandle* handle, const char* feature) {
  int found = 0;
  return xpuFindOptionA(handle, feature, &found, handle) == 0 && found == 1;
}

// Which of "SEF" and "LEF" the feature offers: bit 0 SEF, bit 1 LEF.
int FeedOptions(XpuHandle* handle, const char* feature) {
  // The first call asks only for the size. The two extra zero bytes keep the list terminated for
  // the searches below.
  DWORD needed = 0;
  xpuEnumOptionsA(feature, nullptr, 0, &needed, handle);
  std::vector<char> list(size_t(needed) + 2, 0);
  if (needed == 0 || xpuEnumOptionsA(feature, list.data(), needed, &needed, handle) != 0) return 0;
  // "SEF" alone gives 1, "LEF" alone 2, both 3. Neither gives 0, the same answer as a list that
  // cannot be read.
  int offered = 0;
  if (utlFindMultiSzKeywordA(list.data(), list.size(), "SEF") >= 0) offered |= 1;
  if (utlFindMultiSzKeywordA(list.data(), list.size(), "LEF") >= 0) offered |= 2;
  return offered;
}

}  // namespace

DalContext* dcpsCreateContext(OEMCUIPPARAM* param, DWORD helperKind, void* helper) {
  // The block is zero-filled, so without a param its printer and devmode fields stay null. The
  // pointers copied from param are borrowed: the context must not outlive the call that supplied
  // them, and the caller releases it with dcpsFreeContext.
  auto* context = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)));
  if (!context) return nullptr;
  context->tag = DAL_UI_TAG;
  if (param) {
    context->printer_name = param->pPrinterName;
    context->printer = param->hPrinter;
    context->module = param->hModule;
    context->heap = param->hOEMHeap;
    context->public_devmode = param->pPublicDM;
    context->private_devmode = static_cast<OemPrivateDevmode*>(param->pOEMDM);
    context->ui_object = param->poemuiobj;
    context->cui_param = param;
  }
  context->source_kind = helperKind;
  context->helper = helper;
  return context;
}

XpuHandle* dcpsOpenDescription(DalContext* context) {
  auto* block = static_cast<XpuHandle*>(GlobalAlloc(GPTR, sizeof(XpuHandle)));
  if (!block) return nullptr;
  XpuHandle* handle = nullptr;
  // On success the caller owns the handle and closes it with xpuDestroy.
  if (xpuCreate(context, &handle, block) != 0) {
    if (handle) xpuDestroy(handle);
    return nullptr;
  }
  return handle;
}

void dcpsFreeContext(DalContext* context) {
  if (context) dalDestroyHandle(context);
}

void* dcpsHeapAlloc(OEMCUIPPARAM* param, SIZE_T bytes) {
  if (!param || !param->hOEMHeap) return nullptr;
  // Zero-filled, which lets callers leave unused fields and string tails alone.
  return HeapAlloc(param->hOEMHeap, HEAP_ZERO_MEMORY, bytes);
}

LPWSTR dcpsLoadString(OEMCUIPPARAM* param, UINT id, DWORD chars) {
  auto* text = static_cast<LPWSTR>(dcpsHeapAlloc(param, SIZE_T(chars) * sizeof(WCHAR)));
  if (!text) return nullptr;
  HINSTANCE module = param->hModule ? static_cast<HINSTANCE>(param->hModule) : oemModuleInstance();
  // The result is not tested: a missing string leaves the zero-filled text empty, so null from
  // this function means that the allocation failed. The count includes the terminator.
  LoadStringW(module, id, text, int(chars));
  return text;
}

bool dcpsReadPrinterData(OEMCUIPPARAM* param, const WCHAR* name, void* data, DWORD size) {
  if (!param || !param->hPrinter) return false;
  DWORD type = 0, needed = 0;
  // The size must match exactly, so a value stored with another length counts as absent; its type
  // is not compared. The buffer may have been written even when the answer is false.
  return GetPrinterDataW(param->hPrinter, const_cast<LPWSTR>(name), &type, static_cast<LPBYTE>(data), size,
                         &needed) == ERROR_SUCCESS &&
         needed == size;
}

void dcpsWritePrinterData(OEMCUIPPARAM* param, const WCHAR* name, DWORD type, const void* data, DWORD size) {
  if (!param || !param->hPrinter) return;
  SetPrinterDataW(param->hPrinter, const_cast<LPWSTR>(name), type,
                  static_cast<LPBYTE>(const_cast<void*>(data)), size);
}

// ---- the document tree ----

void dcpsAddDocumentItems(DalContext*, OEMCUIPPARAM* param) {
  OPTITEM* items = param->pOEMOptItems;
  DWORD filled = 0;
  // On leaving the loop, filled counts the completed items; a failed allocation stops at the item
  // in hand, and stored values are given only to those before it.
  for (; filled < kDocumentItems; ++filled) {
    const DocumentItem& row = kDocumentTable[filled];
    LPWSTR name = dcpsLoadString(param, row.nameString, kDocumentChars);
    if (!name) break;
    OPTITEM* item = &items[filled];
    StartItem(item, 2, name);
    item->Flags = DCPS_ITEM_FLAGS;
    item->HelpIndex = row.helpIndex;
    item->DMPubID = row.dmPubId;
    OPTTYPE* type = NewOptType(param, row.type, 2);
    if (!type) break;
    item->pOptType = type;
    type->pOptParam[0].IconID = DCPS_ICON_OPTION;
    if (row.type == TVOT_UDARROW) {
      // The postfix, then the range as the up-down control takes it.
      LPWSTR postfix = static_cast<LPWSTR>(dcpsHeapAlloc(param, kDocumentChars * sizeof(WCHAR)));
      if (!postfix) break;
      lstrcpynW(postfix, row.postfix, int(kDocumentChars));
      type->pOptParam[0].pData = postfix;
      // An up-down control takes its low limit from IconID and its high limit from lParam. Going
      // through LONG_PTR extends the sign, so -500 stays -500 in the wider unsigned field.
      type->pOptParam[1].IconID = ULONG_PTR(LONG_PTR(row.low));
      type->pOptParam[1].lParam = row.high;
      // Starting values, which last only when the private part is unusable: 100 percent for the
      // scale and 0 for the other numbers.
      item->Sel = row.nameString == 216 ? 100 : 0;
    } else {
      type->pOptParam[0].pData = dcpsLoadString(param, kNoString, kDocumentChars);
      type->pOptParam[1].pData = dcpsLoadString(param, kYesString, kDocumentChars);
      type->pOptParam[1].IconID = DCPS_ICON_OPTION;
      if (!type->pOptParam[0].pData || !type->pOptParam[1].pData) break;
    }
  }
  if (OemPrivateDevmode* pd = PrivatePart(param)) {
    PageOrigin v = Corrected({pd->horizontalPosition, pd->verticalPosition, pd->scale, pd->bindingMargin});
    // The corrected values go back into the devmode at once, so it holds valid numbers even if the
    // user never applies.
    StoreOrigin(pd, v);
    const LONG values[kDocumentItems] = {v.horizontal, v.vertical, v.scale, v.margin,
                                         (pd->jobFlags & kBindRightFlag) ? 1 : 0};
    for (DWORD i = 0; i < filled; ++i) items[i].Sel = values[i];
  }
  // Runs last because it finds the items by the help index written above.
  dcpsUpdateDuplexItems(param);
}

int dcpsUpdateDuplexItems(OEMCUIPPARAM* param) {
  BYTE duplex = 0;
  // The value was stored by OEMCommonUIProp. A failed read may have touched the byte, hence the
  // reset to 0, which counts as no duplex unit.
  if (!dcpsReadPrinterData(param, kDuplexValue, &duplex, 1)) duplex = 0;
  OPTITEM* base = BaseItem(param);
  if (!base) {
    UTL_ERR("Not found base item (PAgeOriginX).\r\n");
    return 1;
  }
  // The binding margin and the yes/no item after it. Without a duplex unit they are hidden; with
  // one they are shown but disabled while the driver's own duplex item stands at 0 or is not
  // found.
  OPTITEM* pair[2] = {base + 3, base + 4};
  if (duplex != 1) {
    for (OPTITEM* item : pair) item->Flags |= OPTIF_HIDE;
  } else {
    bool duplexOn = false;
    for (DWORD i = 0; param->pDrvOptItems && i < param->cDrvOptItems; ++i) {
      if (param->pDrvOptItems[i].DMPubID == DCPS_DMPUBID_DUPLEX) {
        duplexOn = param->pDrvOptItems[i].Sel != 0;
        break;
      }
    }
    for (OPTITEM* item : pair) {
      if (duplexOn)
        item->Flags &= ~DWORD(OPTIF_DISABLED);
      else
        item->Flags |= OPTIF_DISABLED;
    }
  }
  // Marks both for redrawing. The 1 returned is also the value of CPSUICB_ACTION_OPTIF_CHANGED,
  // which is how dcpsDocPropCallback can hand it on as its action.
  for (OPTITEM* item : pair) item->Flags |= OPTIF_CHANGED;
  return 1;
}

LONG dcpsStorePageOriginItems(OEMCUIPPARAM* param) {
  OPTITEM* base = BaseItem(param);
  OemPrivateDevmode* pd = PrivatePart(param);
  if (base && pd) {
    // Selections pass through the same correction as loaded values, so loading and storing keep
    // one set of limits.
    PageOrigin v = Corrected({base[0].Sel, base[1].Sel, base[2].Sel, base[3].Sel});
    StoreOrigin(pd, v);
    // Only bit 2 is touched: job flags of 0x1 become 0x5 when the item is set and return to 0x1
    // when it is cleared.
    if (base[4].Sel == 1)
      pd->jobFlags |= kBindRightFlag;
    else
      pd->jobFlags &= ~kBindRightFlag;
  }
  return CPSUICB_ACTION_ITEMS_APPLIED;
}

LONG dcpsDocPropCallback(PCPSUICBPARAM callback, OEMCUIPPARAM* param) {
  if (!callback || !param) return CPSUICB_ACTION_NONE;
  switch (callback->Reason) {
    case CPSUICB_REASON_SEL_CHANGED:
    // Reverting can change the driver's duplex selection too, so the dependent pair is worked out
    // again.
    case CPSUICB_REASON_ITEMS_REVERTED:
      return dcpsUpdateDuplexItems(param);
    case CPSUICB_REASON_APPLYNOW:
      dcpsStorePageOriginItems(param);
      dcpsUpdateDuplexItems(param);
      return CPSUICB_ACTION_ITEMS_APPLIED;
    default:
      return CPSUICB_ACTION_NONE;
  }
}

// ---- the printer tree ----

DWORD dcpsCountTrays(DalContext* context) {
  XpuHandle* handle = dcpsOpenDescription(context);
  if (!handle) return 0;
  // Starts at 1 for the group heading: three declared trays give 4. The test is the one
  // dcpsAddInstallableOptions uses to fill the items, and the two must stay alike or the array
  // would have the wrong size.
  DWORD count = 1;
  for (const DcpsTrayRow& row : kDcpsTrayTable)
    if (Declares(handle, row.feature)) ++count;
  xpuDestroy(handle);
  return count;
}

HRESULT dcpsAddInstallableOptions(DalContext* context, OEMCUIPPARAM* param, DWORD index, DWORD* next) {
  // Set before the first exit, so that after a failure the caller goes on adding items at the same
  // index.
  if (next) *next = index;
  if (!param || !param->pOEMOptItems || index >= param->cOEMOptItems) return E_FAIL;
  DWORD mask = 0;
  const bool maskRead = dcpsReadPrinterData(param, kTrayMaskValue, &mask, sizeof mask);
  DcpsTrayUserData* data = TrayData(param);
  if (data) std::memset(data, 0, sizeof(DcpsTrayUserData) * DCPS_TRAY_ROWS);
  // Parsed before the group is written: an unreadable description leaves the
  // group's place to the items that follow.
  XpuHandle* handle = dcpsOpenDescription(context);
  if (!handle) return E_FAIL;
  OPTITEM* items = param->pOEMOptItems;
  StartItem(&items[index], 1, dcpsLoadString(param, kGroupString, kTrayChars));
  items[index].Sel = 1;
  DWORD used = 1;
  // One type is shared by all the trays. If it cannot be allocated the trays have no choices, and
  // dcpsCheckTraySel treats their selection as out of range.
  OPTTYPE* feed = NewOptType(param, TVOT_COMBOBOX, 2);
  if (feed) {
    feed->pOptParam[0].pData = dcpsLoadString(param, kShortEdgeString, kTrayChars);
    feed->pOptParam[0].IconID = DCPS_ICON_OPTION;
    feed->pOptParam[1].pData = dcpsLoadString(param, kLongEdgeString, kTrayChars);
    feed->pOptParam[1].IconID = DCPS_ICON_OPTION;
  }
  // The array bound is tested as well as the table's, since the space was counted in an earlier
  // call.
  for (size_t n = 0; n < DCPS_TRAY_ROWS && index + used < param->cOEMOptItems; ++n) {
    const DcpsTrayRow& row = kDcpsTrayTable[n];
    if (!Declares(handle, row.feature)) continue;
    OPTITEM* item = &items[index + used++];
    StartItem(item, 2, dcpsLoadString(param, row.nameString, kTrayChars));
    item->Flags = DCPS_ITEM_FLAGS;
    item->DMPubID = row.dmPubId;
    item->UserItemID = DCPS_TRAY_USERITEMID;
    item->pOptType = feed;
    // Bit n belongs to table row n, whether or not the rows before it are declared. A mask of 5
    // puts rows 0 and 2 on long edge and row 1 on short edge.
    item->Sel = LONG((mask >> n) & 1);
    // A tray with a single direction is fixed to it and disabled, whatever the mask says. With
    // both or neither listed the stored bit stands, or long edge when no mask could be read.
    switch (FeedOptions(handle, row.feature)) {
      case 1:  // short edge only
        item->Sel = 0;
        item->Flags |= OPTIF_DISABLED;
        break;
      case 2:  // long edge only
        item->Sel = 1;
        item->Flags |= OPTIF_DISABLED;
        break;
      default:
        if (!maskRead) item->Sel = 1;
        break;
    }
    DcpsTrayUserData scratch{};
    // Copies the final selection into the tray's entry; the scratch entry stands in when the user
    // data could not be allocated.
    dcpsCheckTraySel(item, data ? &data[n] : &scratch, TRUE, FALSE);
  }
  xpuDestroy(handle);
  if (next) *next = index + used;
  return S_OK;
}

int dcpsCheckTraySel(OPTITEM* item, DcpsTrayUserData* entry, BOOL fromItem, BOOL forceLong) {
  if (!item || !entry) return 0;
  item->Flags |= OPTIF_CHANGED;
  const LONG count = item->pOptType ? item->pOptType->Count : 0;
  // Covers an item without a type too, since its count is 0. The entry is cleared, and the 0
  // returned keeps the tray out of the mask.
  if (item->Sel < 0 || item->Sel >= count) {
    item->Flags &= ~DWORD(OPTIF_ECB_CHECKED);
    item->Flags |= OPTIF_EXT_HIDE | OPTIF_EXT_DISABLED;
    entry->longEdge = 0;
    return 0;
  }
  item->Flags &= ~DWORD(OPTIF_EXT_HIDE | OPTIF_EXT_DISABLED);
  // The flag gives the direction of the copy: from the item's selection into the entry, or from
  // the entry back into the item. forceLong matters only in the second case.
  if (fromItem) {
    entry->longEdge = item->Sel == 1 ? 1 : 0;
  } else {
    if (forceLong) entry->longEdge = 1;
    item->Sel = entry->longEdge ? 1 : 0;
  }
  return 1;
}

void dcpsStoreTrayMask(OEMCUIPPARAM* param, BOOL fromItems) {
  DcpsTrayUserData* data = TrayData(param);
  if (!param || !param->pOEMOptItems || !data) return;
  // Built afresh and not merged with the stored value, so a tray without an item in the tree ends
  // up with a 0 bit. Rows 0 and 2 on long edge give 1 + 4 = 5.
  DWORD mask = 0;
  for (DWORD i = 0; i < param->cOEMOptItems; ++i) {
    OPTITEM* item = &param->pOEMOptItems[i];
    int n = TrayRow(item);
    if (n < 0) continue;
    if (dcpsCheckTraySel(item, &data[n], fromItems, FALSE) && data[n].longEdge) mask |= 1u << n;
  }
  dcpsWritePrinterData(param, kTrayMaskValue, REG_DWORD, &mask, sizeof mask);
}

void dcpsUpdateTrayItem(PCPSUICBPARAM callback, OEMCUIPPARAM* param) {
  switch (callback->Reason) {
    case CPSUICB_REASON_SEL_CHANGED:
    case CPSUICB_REASON_OPTITEM_SETFOCUS: {
      int n = TrayRow(callback->pCurItem);
      DcpsTrayUserData* data = TrayData(param);
      if (n < 0 || !data) return;
      // Only the entry in memory changes here; the printer's data is written at Apply and when the
      // page becomes active.
      dcpsCheckTraySel(callback->pCurItem, &data[n], TRUE, FALSE);
      callback->pCurItem->Flags |= OPTIF_CHANGED;
      return;
    }
    case CPSUICB_REASON_APPLYNOW:
      dcpsStoreTrayMask(param, TRUE);
      return;
    case CPSUICB_REASON_SETACTIVE:
      // The copy runs the other way here: the remembered entries set the items again, and the mask
      // is then written from them.
      dcpsStoreTrayMask(param, FALSE);
      return;
    default:
      return;
  }
}

LONG dcpsPrnPropCallback(PCPSUICBPARAM callback, OEMCUIPPARAM* param) {
  if (!callback || !param) return CPSUICB_ACTION_NONE;
  // Made afresh for each callback, because the one used to build the tree is freed before
  // OEMCommonUIProp returns.
  DalContext* context = dcpsCreateContext(param, DAL_SOURCE_NONE, nullptr);
  LONG action;
  switch (callback->Reason) {
    case CPSUICB_REASON_SEL_CHANGED:
      dcpsUpdateTrayItem(callback, param);
      // The tray entry is updated before acfRun is called. An answer of 1 from acfRun asks for the
      // items to be initialised again; otherwise redrawing the changed ones is enough.
      action = acfRun(context, callback, param, 0) == 1 ? CPSUICB_ACTION_REINIT_ITEMS : CPSUICB_ACTION_OPTIF_CHANGED;
      break;
    case CPSUICB_REASON_APPLYNOW:
      dcpsUpdateTrayItem(callback, param);
      action = CPSUICB_ACTION_ITEMS_APPLIED;
      break;
    case CPSUICB_REASON_OPTITEM_SETFOCUS:
      dcpsUpdateTrayItem(callback, param);
      action = CPSUICB_ACTION_OPTIF_CHANGED;
      break;
    case CPSUICB_REASON_SETACTIVE:
      dcpsUpdateTrayItem(callback, param);
      acfRun(context, callback, param, 1);
      action = CPSUICB_ACTION_OPTIF_CHANGED;
      break;
    case CPSUICB_REASON_ECB_CHANGED:
    case CPSUICB_REASON_ITEMS_REVERTED:
    case CPSUICB_REASON_KILLACTIVE:
      action = CPSUICB_ACTION_OPTIF_CHANGED;
      break;
    default:
      action = CPSUICB_ACTION_NONE;
      break;
  }
  dcpsFreeContext(context);
  return action;
}

// ---- the entry ----

BOOL OEMCommonUIProp(DWORD mode, OEMCUIPPARAM* param, DWORD, DWORD helperKind, void* helper) {
  if (!param) return TRUE;
  DalContext* context = dcpsCreateContext(param, helperKind, helper);
  if (!context) return TRUE;
  // The counting pass: without an array, only the number of items is raised.
  if (!param->pOEMOptItems) {
    if (mode == OEMCUIP_DOCPROP) {
      param->cOEMOptItems += kDocumentItems;
    } else if (mode == OEMCUIP_PRNPROP) {
      param->cOEMOptItems += dcpsCountTrays(context);
      if (acfIsSupported(context)) param->cOEMOptItems += 2;
    }
  } else if (param->cOEMOptItems != 0) {
    BYTE duplex = dalIsItemSupported(context, kDuplexItem) == S_OK ? 1 : 0;
    // Written before the tree is built, because dcpsUpdateDuplexItems reads this byte back while
    // the document items are being filled.
    dcpsWritePrinterData(param, kDuplexValue, REG_BINARY, &duplex, 1);
    if (mode == OEMCUIP_DOCPROP) {
      if (param->cOEMOptItems >= kDocumentItems) dcpsAddDocumentItems(context, param);
      param->OEMCUIPCallback = dcpsDocPropCallback;
    } else if (mode == OEMCUIP_PRNPROP) {
      if (param->pDrvOptItems) {
        // Allocated before the trays are added, so that their first selections are recorded in it.
        // The callbacks find it again through param.
        param->pOEMUserData = dcpsHeapAlloc(param, sizeof(DcpsTrayUserData) * DCPS_TRAY_ROWS);
        DWORD next = 0;
        dcpsAddInstallableOptions(context, param, 0, &next);
        // Starts where the trays ended, or at 0 when they could not be added, so no gap is left
        // between the two groups.
        acfAddTreeItems(context, param, next, &next);
      }
      param->OEMCUIPCallback = dcpsPrnPropCallback;
    }
  }
  dcpsFreeContext(context);
  return TRUE;
}
