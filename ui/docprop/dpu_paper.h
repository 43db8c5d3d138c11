// The Paper/Quality document page (template 101): paper, source, media,
// orientation and rotation, copies and collation, resolution, quality balance,
// toner saving, the layout preview; the custom-size dialog opens from it.
#pragma once

#include "driver/dal_ui.h"
#include "platform/window.h"

struct SupplyViewHandle;
#include "ui/layoutview/lvu.h"
#include "ui/pages/dpu_custom.h"

inline constexpr DWORD PAPERPAGE_SIGNATURE = 0x50514447;  // 'PQDG'
inline constexpr DWORD UDMPARAM_SIGNATURE = 0x55444D41;   // 'UDMA'
inline constexpr DWORD DETAILS_SIGNATURE = 0x44544C53;    // 'DTLS'
inline constexpr WORD DPU_PAPER_PAGE = 101, DPU_DETAILS_DIALOG = 113, DPU_UDM_DIALOG = 4000;
inline constexpr size_t DPU_UDM_WORK_BYTES = 36;

struct UdmParam {
  DWORD signature;  // UDMPARAM_SIGNATURE
  DalContext* context;
  BYTE* work;  // DPU_UDM_WORK_BYTES, zero-filled, owned
};
struct DetailsParam {
  DWORD signature;  // DETAILS_SIGNATURE
  DalContext* context;
  DWORD intelligent;   // intelligent printing processing: 1 on, 0 off; written at OK
  WORD textAsBlack;    // print text as black: 350 off, 351 on; written at OK
  WORD graphicsMode;   // the options at opening (346, 442 when unreadable)
  WORD raster;
};

// Kept in the page's DWLP_USER from WM_INITDIALOG to WM_DESTROY.
struct PaperPageData {
  DWORD signature;  // PAPERPAGE_SIGNATURE
  DalContext* context;  // the sheet's, not owned
  LayoutViewHandle* layout;
  UdmParam* udm;  // null when it could not be made
  CustomSizeParam* customSize;
  DetailsParam* details;
  SupplyViewHandle* supply;  // owned; null without memory
};

// The page procedure; the page's lParam is the sheet's settings context.
INT_PTR dpuPaperPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Its message handlers.
BOOL dpuPaperPageOnInitDialog(HWND page, LPARAM lParam);
INT_PTR dpuPaperPageOnCommand(PaperPageData* data, HWND page, WPARAM wParam);
INT_PTR dpuPaperPageOnNotify(PaperPageData* data, HWND page, const NMHDR* header);
void dpuPaperPageOnDestroy(PaperPageData* data, HWND page);
void dpuPaperPageInitControls(PaperPageData* data, HWND page);
void dpuPaperPageRefresh(PaperPageData* data, HWND page);
// 1 when the keyword holds no "_ROTATED" within its first 64 characters.
int dpuIsUnrotatedFormName(const char* keyword);

// The details dialog; the init parameter is the page's DetailsParam. Ends
// with 1 after OK, 0 after Cancel.
INT_PTR dpuDetailsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL dpuDetailsOnInitDialog(DetailsParam* param, HWND dialog);
INT_PTR dpuDetailsOnCommand(DetailsParam* param, HWND dialog, WPARAM wParam);

// The user-defined media dialog; the init parameter is the page's UdmParam.
// Ends with 0 after OK, 1 after Cancel.
INT_PTR dpuUdmDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void dpuUdmOnInitDialog(UdmParam* param, HWND dialog);
void dpuUdmOnCommand(UdmParam* param, HWND dialog, WPARAM wParam);
// Enables each group's lists by its check box.
void dpuUdmRefresh(UdmParam* param, HWND dialog);
// The printer's (DeviceCapabilitiesW) name of a paper source or media type
// number, in a buffer of this module valid until the next call; null when
// the printer does not report it.
const WCHAR* dpuGetBinNameById(WORD id, UdmParam* param);
const WCHAR* dpuGetMediaTypeNameById(DWORD id, UdmParam* param);
// The number of the printer's paper source or media type of exactly that name; 0 when none.
WORD dpuGetBinIdByName(const WCHAR* name, UdmParam* param);
DWORD dpuGetMediaTypeIdByName(const WCHAR* name, UdmParam* param);
