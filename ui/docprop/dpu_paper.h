// The Paper/Quality document page (template 101): paper, source, media,
// orientation and rotation, copies and collation, resolution, quality balance,
// toner saving, the layout preview; the custom-size dialog opens from it.
#pragma once

#include "driver/dal_ui.h"
#include "platform/window.h"
#include "ui/docprop/dpu_custom.h"
#include "ui/layoutview/lvu.h"

inline constexpr DWORD PAPERPAGE_SIGNATURE = 0x50514447;  // 'PQDG'
inline constexpr DWORD UDMPARAM_SIGNATURE = 0x55444D41;   // 'UDMA'
inline constexpr DWORD DETAILS_SIGNATURE = 0x44544C53;    // 'DTLS'
inline constexpr WORD DPU_PAPER_PAGE = 101;
inline constexpr size_t DPU_UDM_WORK_BYTES = 36;

struct UdmParam {
  DWORD signature;  // UDMPARAM_SIGNATURE
  DalContext* context;
  BYTE* work;  // DPU_UDM_WORK_BYTES, zero-filled, owned
};
struct DetailsParam {
  DWORD signature;  // DETAILS_SIGNATURE
  DalContext* context;
  BYTE work[64];
};

// Kept in the page's DWLP_USER from WM_INITDIALOG to WM_DESTROY.
struct PaperPageData {
  DWORD signature;  // PAPERPAGE_SIGNATURE
  DalContext* context;  // the sheet's, not owned
  LayoutViewHandle* layout;
  UdmParam* udm;  // null when it could not be made
  CustomSizeParam* customSize;
  DetailsParam* details;
  void* supplyView;  // the supply view, when there is one
};

// The page procedure; the page's lParam is the sheet's settings context.
INT_PTR dpuPaperPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
void dpuPaperPageInitControls(PaperPageData* data, HWND page);
void dpuPaperPageRefresh(PaperPageData* data, HWND page);
// 1 when the keyword holds no "_ROTATED" within its first 64 characters.
int dpuIsUnrotatedFormName(const char* keyword);
