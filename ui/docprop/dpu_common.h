// What the document pages and their dialogs share: the model capability
// test, the help button, showing a bound control, reporting Apply.
#pragma once

#include <string>
#include <vector>

#include "driver/dal_ui.h"
#include "platform/window.h"

inline constexpr int DPU_HELP_CHARS = 260;

// The model-dependency XML lists the item for the model, or else the
// settings layer does not refuse it.
bool dpuPassesCapability(DalContext* context, DWORD id);
// Item 126's help path (DPU_HELP_CHARS); false when the item is not supported.
bool dpuHelpPath(DalContext* context, WCHAR* path);
// Shows the help button exactly when there is a help path.
void dpuShowHelpButton(DalContext* context, HWND dialog, int id);
// The topic appended to the help path, shown with HtmlHelpW.
void dpuShowHelpTopic(DalContext* context, const char16_t* topic);
// Enables and shows, or disables and hides.
void dpuReveal(HWND dialog, int id, bool on);
// Apply: the sheet's callback of session item 113 gets CPSFUNC_SET_RESULT, CPSUI_OK.
void dpuReportApply(DalContext* context);
// The private DEVMODE's PDL kind (item 72).
DWORD dpuPdlKind(DalContext* context);
// The item's option value id (0 when it cannot be read).
WORD dpuOption(DalContext* context, DWORD id);
// Use different media (item 77) cannot follow a new paper or duplex: each
// page group that is on (78, 81, 84) gets paper 256 and source 15, and when
// one was on the warning (strings 1937, 1936) is shown over `page`.
void dpuResetDifferentMedia(DalContext* context, HWND page);
// How many of the item's options the core driver's constraints forbid now.
int dpuCountConstrainedOptions(DalContext* context, DWORD id);
struct LayoutViewHandle;
// A document page's WM_PAINT: the page's background first (the logo's
// painting erases it too), then the maker's logo at placeholder `logo`
// (not for PDL kind 20), then the layout preview into control 1100, so that
// nothing covers the preview.
void dpuPaintPage(HWND page, DalContext* context, LayoutViewHandle* layout, int logo);
// A modal sub-dialog of keshpanel over `owner`; -1 without a module or record.
INT_PTR dpuOpenDialog(HWND owner, WORD dialog, DLGPROC proc, void* param);

// The printer's names and numbers of one kind (item 168 names the printer),
// each list sized by its own count; the shorter of the two is walked. WORD
// numbers (papers, bins) or DWORD ones, of which the low 16 bits are kept.
struct DpuPrinterList {
  std::vector<std::u16string> names;
  std::vector<DWORD> numbers;
};
bool dpuReadPrinterList(DalContext* context, WORD nameQuery, WORD numberQuery, int slot, bool wordNumbers,
                        DpuPrinterList* out);
