// What the hand-driven document and access-role pages share: showing and
// enabling controls, telling the sheet of a change, the module's strings and
// help topics, the page record, the page's own copy of its context, and the
// session's text items and log values (dpu_page.cpp).
#pragma once

#include <cstring>
#include <string>

#include "driver/dal_ui.h"
#include "platform/htmlhelp.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/propsheetui.h"
#include "platform/window.h"

// The session log values (items 39 and 115).
enum : WORD { JLP_LOG_DISABLED = 19, JLP_LOG_ENABLED = 20 };

// The model supports item `id`: the model-dependency XML lists it, or failing
// that the settings layer does not refuse it. Each question opens and parses
// the XML anew.
bool jlpIsItemSupported(DalContext* context, DWORD id);
// Tells the sheet (item 113's callback) that the page applied: CPSFUNC_SET_RESULT, CPSUI_OK.
void jlpSetSheetResult(DalContext* context);
// A page's WM_INITDIALOG carries its page record: the lParam the page was added with.
inline LPARAM jlpPageParam(LPARAM initParam) {
  return initParam ? reinterpret_cast<const PROPSHEETPAGEW*>(initParam)->lParam : 0;
}
// The session's wide text items (116-120 and the help path 126): read whole
// and cut at the terminator, empty when unreadable; written zero-filled to the
// item's width, cut to its characters.
std::u16string jlpGetText(DalContext* context, DWORD id);
void jlpSetText(DalContext* context, DWORD id, const std::u16string& text);

inline void dpuShow(HWND dialog, int id, bool visible) {
  ShowWindow(GetDlgItem(dialog, id), visible ? SW_SHOW : SW_HIDE);
}
inline void dpuEnable(HWND dialog, int id, bool enabled) { EnableWindow(GetDlgItem(dialog, id), enabled ? TRUE : FALSE); }
inline void dpuChanged(HWND page) { SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0); }

inline bool dpuIsOn(DalContext* context, DWORD id) {
  DWORD state = 0;
  return dalGetOnOffItem(context, id, &state) == S_OK && state != 0;
}

// The module with the UI resources (item 167).
inline HMODULE dpuModule(DalContext* context) {
  void* module = nullptr;
  dalGetHandleItem(context, 167, &module);
  return static_cast<HMODULE>(module);
}

// The module's string, at most `chars` characters (empty when it has none).
inline std::u16string dpuLoadString(DalContext* context, UINT id, int chars) {
  std::u16string text(size_t(chars) + 1, u'\0');
  int n = LoadStringW(dpuModule(context), id, text.data(), chars + 1);
  text.resize(n > 0 ? size_t(n) : 0);
  return text;
}

// Item 126 is supported and names a help file.
inline bool dpuHelpAvailable(DalContext* context) {
  return dalIsItemSupported(context, 126) == S_OK && !jlpGetText(context, 126).empty();
}
// The topic appended to item 126's path (within 260 characters), when item 126 is supported.
inline void dpuShowHelp(DalContext* context, const char16_t* topic) {
  if (dalIsItemSupported(context, 126) != S_OK) return;
  std::u16string path = jlpGetText(context, 126) + topic;
  if (path.size() < 260) HtmlHelpW(nullptr, path.c_str(), HH_DISPLAY_TOPIC, 0);
}

// A page record of template `templateId` with its title (string `templateId`
// of the module, 32 characters) in a global block the caller frees after filing.
inline HRESULT dpuFillPageRecord(DalContext* sheetContext, WORD templateId, DLGPROC proc, LPARAM lParam,
                                 PROPSHEETPAGEW* page) {
  constexpr int kTitleChars = 32;
  if (!page) return E_FAIL;
  auto* title = static_cast<WCHAR*>(GlobalAlloc(GPTR, kTitleChars * sizeof(WCHAR)));
  if (!title) return E_FAIL;
  HMODULE module = dpuModule(sheetContext);
  LoadStringW(module, templateId, title, kTitleChars);
  std::memset(page, 0, sizeof *page);
  page->dwSize = sizeof *page;
  page->dwFlags = PSP_USETITLE;
  page->hInstance = module;
  page->pszTemplate = MAKEINTRESOURCEW(templateId);
  page->pszTitle = title;
  page->pfnDlgProc = proc;
  page->lParam = lParam;
  return S_OK;
}

// The page's own copy of its context (freed with dalDestroyHandle), null without memory.
inline DalContext* dpuCopyContext(const DalContext* context) {
  auto* copy = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)));
  if (copy) std::memcpy(copy, context, sizeof *copy);
  return copy;
}

// A document page's record, made at WM_INITDIALOG for the settings context its
// sheet record carries and kept in DWLP_USER; null when the record carries no
// settings context or there is no memory. `Data` starts with its signature and
// the context, as every page record does.
template <class Data>
Data* dpuStartPage(HWND page, LPARAM lParam, DWORD signature) {
  auto* sheet = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
  auto* context = sheet ? reinterpret_cast<DalContext*>(sheet->lParam) : nullptr;
  if (!context || context->tag != DAL_UI_TAG) return nullptr;
  auto* data = static_cast<Data*>(GlobalAlloc(GPTR, sizeof(Data)));
  if (!data) return nullptr;
  SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(data));
  data->signature = signature;
  data->context = context;
  return data;
}

// The page's record when DWLP_USER holds one of this signature, null otherwise.
template <class Data>
Data* dpuPageData(HWND page, DWORD signature) {
  auto* data = reinterpret_cast<Data*>(GetWindowLongPtrW(page, DWLP_USER));
  return data && data->signature == signature ? data : nullptr;
}

// A dialog's parameter record, kept in DWLP_USER from WM_INITDIALOG on; null
// when the opener passed none (the caller traces that).
template <class Param>
Param* dpuStartDialog(HWND dialog, LPARAM lParam) {
  auto* p = reinterpret_cast<Param*>(lParam);
  if (p) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  return p;
}
// The record dpuStartDialog kept; null before WM_INITDIALOG.
template <class Param>
Param* dpuDialogParam(HWND dialog) {
  return reinterpret_cast<Param*>(GetWindowLongPtrW(dialog, DWLP_USER));
}
