// uishot --settings-double (the program uishot-double): the session's
// settings context answers from the settings double of the tests
// (tests/ui/pt_settings_double.h), which holds every item, so that the items
// the shipped item table leaves off (the watermark, the booklet and
// page-order items) take part and their controls can be looked at. The
// printer stays real: its DEVMODE, name, handle and resources, its paper,
// source, media and resolution lists from its model, its papers as its
// device context measures them. Every other item starts as a new document's
// would: one copy, portrait, 100 %, no finishing, colour, no watermark.
#include <string>
#include <vector>

#include "platform/coredriver.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/spooler.h"
#include "tests/ui/pt_settings_double.h"
#include "tools/uishot/uishot.h"

bool UishotDoubleContext(UishotSession& s, std::string* why) {
  auto* context = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)));
  if (!context) {
    *why = "no memory for the settings context";
    return false;
  }
  auto* devmode = reinterpret_cast<DEVMODEW*>(s.devmode.data());
  auto* part = reinterpret_cast<OemPrivateDevmode*>(s.devmode.data() + sizeof(DEVMODEW) +
                                                    KeshCoreDriverCorePartSize(s.driver));
  part->size = OEM_PRIVATE_DEVMODE_SIZE;
  part->marker = OEM_PRIVATE_MARKER;
  context->tag = DAL_UI_TAG;
  context->printer_name = s.printerName.c_str();
  context->printer = s.printer;
  context->public_devmode = devmode;
  context->private_devmode = part;
  context->session = &s.record;
  s.context = context;

  pt_double::PointAtPrinter(part, s.devmode.data(), s.devmode.size(), s.panel, s.printerName, s.printer);
  void* helper = nullptr;
  if (KeshCoreDriverGetHelper(s.driver, KESH_CORE_KIND_COREUI2, &helper) != S_OK) {
    *why = "no core UI helper";
    return false;
  }
  auto* ui = static_cast<IPrintCoreUI2*>(helper);
  // Each list from the feature the model has (a PPD's paper feature is PageSize).
  const pt_double::ModelItem lists[] = {{240, "PaperSize"}, {240, "PageSize"}, {243, "InputBin"},
                                        {242, "MediaType"}, {245, "Resolution"}, {244, "OutputBin"}};
  bool paper = false;
  for (const pt_double::ModelItem& item : lists)
    if ((item.id != 240 || !paper) && pt_double::FillFromModel(part, ui, KeshCoreDriverUiObject(s.driver), {item}))
      paper |= item.id == 240;
  ui->Release();
  if (!paper) {
    *why = "the printer's model has no paper size feature";
    return false;
  }

  DWORD pdl = 40, type = 0, needed = 0;
  GetPrinterDataW(s.printer, const_cast<LPWSTR>(u"DriverPDL"), &type, reinterpret_cast<BYTE*>(&pdl), sizeof pdl,
                  &needed);
  const struct {
    DWORD id;
    LONG value;
  } numbers[] = {
      {72, LONG(pdl)}, {13, devmode->dmOrientation}, {14, devmode->dmPaperSize}, {17, 100}, {48, 100},
      {18, 1},         {20, devmode->dmPrintQuality}, {22, 1},   {266, 148}, {268, 158},
      {184, 332},      {253, 122},  {299, 222},  {88, devmode->dmPaperSize}, {50, 1},
      {51, 0},         {55, 72},    {60, 45},    {68, 5},
  };
  for (const auto& n : numbers) pt_double::SetNumber(part, n.id, n.value);
  pt_double::SetText(part, 54, "Arial");

  // The papers as the printer's device context measures them at 600 dpi.
  std::vector<BYTE> copy = s.devmode;
  auto* measured = reinterpret_cast<DEVMODEW*>(copy.data());
  measured->dmPrintQuality = measured->dmYResolution = 600;
  KeshPrinterCapabilities caps;
  std::u16string name = s.printerName;
  if (KeshSpoolerReadCapabilities(name.c_str(), &caps, nullptr)) {
    for (const KeshPaper& paper : caps.papers) {
      measured->dmPaperSize = short(paper.id);
      HDC dc = CreateDCW(u"WINSPOOL", name.c_str(), nullptr, measured);
      if (!dc) continue;
      const LONG x = GetDeviceCaps(dc, PHYSICALOFFSETX), y = GetDeviceCaps(dc, PHYSICALOFFSETY);
      pt_double::SetPaper(part, paper.id,
                          {{GetDeviceCaps(dc, PHYSICALWIDTH), GetDeviceCaps(dc, PHYSICALHEIGHT)},
                           {x, y, x + GetDeviceCaps(dc, HORZRES), y + GetDeviceCaps(dc, VERTRES)},
                           {600, 600}});
      DeleteDC(dc);
    }
  }
  return true;
}
