// uishot --sheet document: the whole printing-preferences sheet as the core
// driver opens it (DerDocumentPropertySheets INIT, with the plug-in's pages
// replacing the standard ones), then a user's tour: every page in turn, the
// Advanced tree, Apply, the actions, Cancel, and the sheet's DESTROY.
//
// Into the folder: NN-TTT.png and .txt for every page (NN its place, TTT its
// template), tree.txt (the Advanced tree: items, options, selections and
// warning marks; it is not drawn), after.png/.txt and tree-after.txt after the
// actions. Besides the page actions, "tree ITEM OPTION" picks an option of the
// tree's item ITEM (both counted from 0).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/heap.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "tools/uishot/uishot.h"
#include "ui/oemui.h"

namespace {

std::string Utf8(const WCHAR* text) { return text ? KeshUtf8FromWide(text) : std::string("<none>"); }

std::string TreeDump(const COMPROPSHEETUI& tree) {
  std::ostringstream out;
  char version[16];
  std::snprintf(version, sizeof version, "0x%X", unsigned(tree.CallerVersion));
  out << "tree \"" << Utf8(tree.pOptItemName) << "\" caller \"" << Utf8(tree.pCallerName) << "\" version " << version
      << " items " << tree.cOptItem << "\n";
  for (WORD i = 0; i < tree.cOptItem; ++i) {
    const OPTITEM& item = tree.pOptItem[i];
    out << "item " << i << " \"" << Utf8(item.pName) << "\" sel=" << item.Sel << "\n";
    for (WORD j = 0; item.pOptType && j < item.pOptType->Count; ++j) {
      const OPTPARAM& option = item.pOptType->pOptParam[j];
      out << "  " << (LONG(j) == item.Sel ? "* " : "  ") << "\"" << Utf8(option.pData) << "\""
          << (option.Flags & OPTPF_OVERLAY_WARNING_ICON ? "  warning" : "") << "\n";
    }
  }
  return out.str();
}

bool WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  return bool(file);
}

// Plays the actions: "tree ITEM OPTION" on the tree, the others on the current page.
bool Play(KeshPropertySheet& sheet, KeshUiHost& host, const std::string& actions) {
  std::stringstream list(actions);
  std::string action;
  while (std::getline(list, action, ';')) {
    std::istringstream words(action);
    std::string verb;
    words >> verb;
    if (verb.empty()) continue;
    if (verb != "tree") {
      if (!host.Do(action)) return false;
      continue;
    }
    long item = -1, option = -1;
    words >> item >> option;
    if (sheet.TreeCount() == 0 || item < 0 || !sheet.PickTreeOption(0, size_t(item), option)) {
      std::fprintf(stderr, "uishot: tree has no item %ld option %ld\n", item, option);
      return false;
    }
  }
  return true;
}

int RunDocumentSheet(UishotSession& s, KeshPropertySheet& sheet, const std::string& actions, const std::string& out) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(out, error);
  if (!fs::is_directory(out, error)) {
    std::fprintf(stderr, "uishot: cannot make the folder %s\n", out.c_str());
    return 2;
  }
  // The pages take their templates and texts from keshpanel's resources.
  oemSetModuleInstance(static_cast<HINSTANCE>(s.panel));
  HANDLE heap = HeapCreate(0, 0, 0);
  OEMUIPSPARAM param{};
  param.cbSize = sizeof param;
  param.hPrinter = s.printer;
  param.pPrinterName = s.printerName.c_str();
  param.hModule = s.panel;
  param.hOEMHeap = heap;
  param.pPublicDM = s.context->public_devmode;
  param.pOEMDM = s.context->private_devmode;
  PROPSHEETUI_INFO info = sheet.Info(&param);
  info.Reason = PROPSHEETUI_REASON_INIT;
  int status = 0;
  if (DerDocumentPropertySheets(&info, 0, 2, KESH_CORE_KIND_HELPERUNI, s.helper, TRUE, FALSE) != 1) {
    std::fprintf(stderr, "uishot: the document sheet does not open\n");
    status = 1;
  }
  KeshUiHost host(sheet);
  if (status == 0 && !sheet.Open()) status = 1;
  const bool opened = status == 0;
  // Every page in turn; one that cannot be shown is reported and the tour goes on.
  for (size_t i = 0; opened && i < sheet.PageCount(); ++i) {
    char name[32];
    const unsigned id = unsigned(uintptr_t(sheet.PageRecord(i).pszTemplate));
    std::snprintf(name, sizeof name, "%02zu-%u", i + 1, id);
    if (!sheet.Show(i)) {
      std::fprintf(stderr, "uishot: page %zu (template %u) cannot be shown\n", i + 1, id);
      status = 1;
    } else if (!KeshWriteSnapshot(host, (fs::path(out) / name).string() + ".png",
                                  (fs::path(out) / name).string() + ".txt")) {
      status = 1;
    } else {
      std::printf("%s/%s.png  %s\n", out.c_str(), name, Utf8(sheet.PageRecord(i).pszTitle).c_str());
    }
  }
  if (opened && sheet.TreeCount() > 0) {
    sheet.ActivateTree(0);
    if (!WriteText(fs::path(out) / "tree.txt", TreeDump(sheet.Tree(0)))) status = 1;
    else std::printf("%s/tree.txt  Advanced\n", out.c_str());
  }
  if (opened && !host.Apply()) status = 1;
  if (opened && sheet.IsOpen() && !actions.empty()) {
    if (!Play(sheet, host, actions)) status = 1;
    if (sheet.IsOpen() &&
        !KeshWriteSnapshot(host, (fs::path(out) / "after.png").string(), (fs::path(out) / "after.txt").string()))
      status = 1;
    if (sheet.TreeCount() > 0) WriteText(fs::path(out) / "tree-after.txt", TreeDump(sheet.Tree(0)));
  }
  if (sheet.IsOpen()) sheet.Cancel();
  info.Reason = PROPSHEETUI_REASON_DESTROY;
  DerDocumentPropertySheets(&info, 0, 2, KESH_CORE_KIND_HELPERUNI, s.helper, TRUE, FALSE);
  HeapDestroy(heap);  // with the tree's items
  oemSetModuleInstance(nullptr);
  return status;
}

}  // namespace

UISHOT_SHEET("document", "Printing preferences: the document pages, job page and Advanced tree", RunDocumentSheet);
