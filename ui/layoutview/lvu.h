// The layout preview: the small picture of one sheet as it leaves the printer
// with the settings of the moment, drawn into a page's static control.
//
//   LayoutViewHandle* view = nullptr;
//   lvuCreate(context, 0, &view);      // mode 0: a document page; 1: the watermark sample
//   lvuUpdate(view);                   // re-reads the settings
//   lvuDrawPreview(view, control);     // draws into the control's client area
//   lvuDestroy(view);
#pragma once

#include "driver/dal.h"
#include "platform/gdi.h"
#include "platform/window.h"

struct WatermarkRecord;
class CLvuManager;
class CLvuSpec;

inline constexpr DWORD LVU_SIGNATURE = 0x4C4F5657;  // 'LOVW'

// The control every document page draws its preview into.
inline constexpr int LVU_PREVIEW_CONTROL = 1100;

// The preview handle (zero-filled global memory).
struct LayoutViewHandle {
  DWORD signature;
  DALHANDLE context;  // the sheet's settings context; not owned
  WatermarkRecord* watermark;
  int mode;
  HWND target;  // set at each draw
  HDC canvas;   // the memory DC of the draw under way
  CLvuManager* manager;
  CLvuSpec* spec;  // made on first use, freed with the handle
};

// Option value ids the preview reads.
enum : WORD {
  LVU_PORTRAIT = 231,
  LVU_LANDSCAPE = 232,
  LVU_STAPLE_NONE = 148,
  LVU_PUNCH_NONE = 158,
  LVU_ZFOLD_NONE = 332,
};

// The settings the data holder reads; every drawing object gets a copy.
struct LvuPreviewData {
  int32_t pdlKind;
  uint16_t turnEdge;  // 0 none, 1 left, 2 right, 3 top, 4 bottom
  uint16_t orientation;
  uint16_t scale;
  int32_t colourOutput;
  uint16_t pagesPerSheet;
  uint16_t pageOrder;
  int32_t booklet;
  int32_t bookletLayout;
  int32_t pageBorder;
  int32_t watermark;
  int32_t rotate180;
  uint16_t staple;
  uint16_t punch;
  uint16_t zFold;
  uint16_t paperId;
  int32_t customPaper;
  int32_t paperWidth, paperHeight;  // device pixels at the measuring resolution
  RECT printableArea;
  int32_t xResolution, yResolution;
  WCHAR paperName[256];
};

HRESULT lvuCreate(DALHANDLE context, int mode, LayoutViewHandle** handle);
HRESULT lvuUpdate(LayoutViewHandle* handle);
HRESULT lvuDrawPreview(LayoutViewHandle* handle, HWND window);
HRESULT lvuDestroy(LayoutViewHandle* handle);
