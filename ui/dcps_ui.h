// The option items keshpanel adds to the core driver's two option trees: the
// printing position, scale and binding margin in the document tree, the feed
// direction of each installed tray in the printer tree (followed by the
// auto-configuration items, ui/acf.h).
#pragma once

#include "driver/dal_ui.h"
#include "driver/xpu.h"
#include "platform/compstui.h"

// One tray of the printer tree; the row's index is its bit in "LEFPaperTrays".
struct DcpsTrayRow {
  BYTE dmPubId;
  UINT nameString;
  const char* feature;  // declared by the printer description when installed
};
inline constexpr size_t DCPS_TRAY_ROWS = 11;
inline constexpr DcpsTrayRow kDcpsTrayTable[DCPS_TRAY_ROWS] = {
    {101, 200, "TrayFeed1"}, {102, 201, "TrayFeed2"}, {103, 202, "TrayFeed3"},   {104, 203, "TrayFeed4"},
    {105, 218, "TrayFeed5"}, {106, 219, "TrayFeed6"}, {107, 220, "TrayFeed7"},   {108, 221, "TrayFeed8"},
    {109, 222, "TrayFeed9"}, {110, 204, "TrayFeedLCT"}, {111, 205, "TrayFeedBypass"},
};

// The printer tree's pOEMUserData: one entry per tray row.
struct DcpsTrayUserData {
  DWORD reserved;  // always 0
  DWORD longEdge;  // 1: the tray feeds long edge first
};
static_assert(sizeof(DcpsTrayUserData) == 8);

inline constexpr BYTE DCPS_TRAY_USERITEMID = 10;
inline constexpr DWORD DCPS_ITEM_FLAGS = OPTIF_CALLBACK | OPTIF_HAS_POIEXT;  // 0x10004
inline constexpr ULONG_PTR DCPS_ICON_OPTION = 64072;
inline constexpr DWORD DCPS_BASE_HELPINDEX = 90;  // finds the document tree's first item
inline constexpr BYTE DCPS_DMPUBID_DUPLEX = 7;    // the core driver's duplex item

// A settings context over the tree's parameter block (freed with
// dcpsFreeContext); null when it cannot be allocated.
DalContext* dcpsCreateContext(OEMCUIPPARAM* param, DWORD helperKind, void* helper);
void dcpsFreeContext(DalContext* context);
// The printer description of the context's printer (free it with xpuDestroy),
// or null when it cannot be parsed.
XpuHandle* dcpsOpenDescription(DalContext* context);

// keshpanel's string `id` in a new zero-filled buffer of `chars` characters
// from the OEM heap (left to the heap's owner); null when it cannot be allocated.
LPWSTR dcpsLoadString(OEMCUIPPARAM* param, UINT id, DWORD chars);
// A zero-filled block from the OEM heap.
void* dcpsHeapAlloc(OEMCUIPPARAM* param, SIZE_T bytes);
// Printer data through the parameter block's printer: true when read whole.
bool dcpsReadPrinterData(OEMCUIPPARAM* param, const WCHAR* name, void* data, DWORD size);
void dcpsWritePrinterData(OEMCUIPPARAM* param, const WCHAR* name, DWORD type, const void* data, DWORD size);

// ---- the document tree ----
void dcpsAddDocumentItems(DalContext* context, OEMCUIPPARAM* param);
int dcpsUpdateDuplexItems(OEMCUIPPARAM* param);
LONG dcpsStorePageOriginItems(OEMCUIPPARAM* param);
LONG dcpsDocPropCallback(PCPSUICBPARAM callback, OEMCUIPPARAM* param);

// ---- the printer tree ----
// Installed trays + 1 for the group item; 0 when the description cannot be parsed.
DWORD dcpsCountTrays(DalContext* context);
HRESULT dcpsAddInstallableOptions(DalContext* context, OEMCUIPPARAM* param, DWORD index, DWORD* next);
int dcpsCheckTraySel(OPTITEM* item, DcpsTrayUserData* entry, BOOL fromItem, BOOL forceLong);
void dcpsStoreTrayMask(OEMCUIPPARAM* param, BOOL fromItems);
void dcpsUpdateTrayItem(PCPSUICBPARAM callback, OEMCUIPPARAM* param);
LONG dcpsPrnPropCallback(PCPSUICBPARAM callback, OEMCUIPPARAM* param);
