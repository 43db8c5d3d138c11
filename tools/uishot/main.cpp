// uishot --printer DIR [--devmode FILE] [--pdl N] (--page ID | --dialog ID)
//        [--do "click 1302; type 1209 3; pick 1203 A5"] --out page.png [--dump page.txt] [--fit fit.txt]
//        [--narrow ID:PIXELS] [--settings-double]
// uishot --printer DIR [--devmode FILE] [--pdl N] --sheet NAME [--do "..."] --out FOLDER
//
// Opens a registered page in the property-sheet host (or a registered dialog
// over its page) for the printer folder DIR (a copy of it: what the page saves
// never reaches DIR), plays the actions (platform/uihost.h's script), paints,
// and writes the PNG and the dump (and with --fit how each control's text fits
// it, tools/uishot/fit.cpp; --narrow first takes PIXELS off control ID's width,
// so that a check can see the fit check fail). --settings-double runs the same
// over the tests' settings double, which holds every item (uishot-double,
// tests/ui/uishot_double_session.cpp). The UI language is KESH_UI_LANGUAGE's (default
// 1033), as the platform reports it. --sheet opens a whole registered sheet
// instead and writes its pictures into a folder. --list prints the registry. Exit status 0,
// 1 when an action or the snapshot fails, 2 for a bad command line or session.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gdiimage.h"
#include "platform/module.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "platform/uihost.h"
#include "platform/window.h"
#include "tools/uishot/uishot.h"
#ifndef KESH_UISHOT_SETTINGS_DOUBLE
#include "ui/oemcom.h"
#else
bool UishotDoubleContext(UishotSession& s, std::string* why);  // tests/ui/uishot_double_session.cpp
#endif

namespace {

struct Options {
  std::string printer, devmode, actions, out, dump, sheet, fit;
  long pdl = -1;
  long narrowId = -1, narrowBy = 0;
  long page = -1, dialog = -1;
  bool list = false;
};

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "uishot: %s\n", why);
  std::fprintf(stderr,
               "usage: uishot --printer DIR [--devmode FILE] [--pdl N] (--page ID | --dialog ID)\n"
               "              [--do \"ACTION; ACTION...\"] --out page.png [--dump page.txt] [--fit fit.txt]\n"
               "              [--narrow ID:PIXELS] [--settings-double]\n"
               "       uishot --printer DIR [--devmode FILE] [--pdl N] --sheet NAME [--do \"...\"] --out FOLDER\n"
               "       uishot --list\n");
  return 2;
}

bool Number(const char* text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  return *text && !*end && *value >= 0 && *value <= 0xFFFF;
}

const UishotEntry* Find(WORD id, bool dialog) {
  for (const UishotEntry& entry : UishotRegistry())
    if (entry.id == id && (entry.page == nullptr) == dialog) return &entry;
  return nullptr;
}

void List() {
  for (const UishotEntry& entry : UishotRegistry()) {
    std::printf("%s %u  %s", entry.page ? "--page" : "--dialog", unsigned(entry.id), entry.title);
    if (!entry.page && entry.overPage) std::printf("  (over page %u)", unsigned(entry.overPage));
    std::printf("\n");
  }
  for (const UishotSheet& sheet : UishotSheets()) std::printf("--sheet %s  %s\n", sheet.name, sheet.title);
}

bool gFailed = false;
void OnFailure(const char* text) {
  std::fprintf(stderr, "uishot: %s\n", text);
  gFailed = true;
}

// The session's printer, core driver, DEVMODE and settings context; the
// destructor undoes all of it and removes the folder's copy.
class Session {
 public:
  ~Session() {
    if (s.context) dalDestroyHandle(s.context);
    if (s.helper) static_cast<IUnknown*>(s.helper)->Release();
    if (s.driver) KeshCoreDriverClose(s.driver);
    if (s.printer) ClosePrinter(s.printer);
    if (s.panel) FreeLibrary(s.panel);
    if (!s.printerName.empty()) KeshSpoolerRemovePrinter(s.printerName.c_str());
    std::error_code error;
    if (!copy_.empty()) std::filesystem::remove_all(copy_, error);
  }

  bool Open(const Options& o, KeshPropertySheet* sheet, std::string* why) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(o.printer, error)) return Fail(why, "no printer folder " + o.printer);
    std::string base = (fs::temp_directory_path(error) / "uishot-XXXXXX").string();
    if (!mkdtemp(base.data())) return Fail(why, "cannot make a temporary folder");
    copy_ = base;
    const fs::path folder = fs::path(copy_) / "printer";
    fs::copy(o.printer, folder, fs::copy_options::recursive, error);
    if (error) return Fail(why, "cannot copy " + o.printer + ": " + error.message());
    // A printer folder made for tests may lack the settings layer's display
    // names; the built string library stands in, as an installed driver has it.
    const fs::path strings = folder / "3" / "keshstr.dll";
    if (fs::is_directory(folder / "3", error) && !fs::exists(strings, error))
      fs::create_symlink(KESH_UISHOT_STRINGS, strings, error);
#ifdef KESH_UISHOT_CORE_LIBS
    // So do the core driver's resource libraries, which hold the paper, tray
    // and option display names the settings layer looks up.
    for (const char* library : {"UNIRES.DLL", "KMWSRES.DLL", "DIAFRES.DLL"}) {
      const fs::path link = folder / "3" / library;
      if (fs::is_directory(folder / "3", error) && !fs::exists(link, error))
        fs::create_symlink(fs::path(KESH_UISHOT_CORE_LIBS) / library, link, error);
    }
#endif
    std::string name = fs::path(o.printer).lexically_normal().filename().string();
    if (name.empty()) name = fs::path(o.printer).lexically_normal().parent_path().filename().string();
    s.printerName = KeshWideFromUtf8(name);
    if (!KeshSpoolerAddPrinter(s.printerName.c_str(), folder.c_str())) return Fail(why, "the spooler refuses " + o.printer);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    if (!OpenPrinterW(s.printerName.data(), &s.printer, &defaults)) return Fail(why, "cannot open the printer");
    if (o.pdl >= 0) {
      DWORD pdl = DWORD(o.pdl);
      if (SetPrinterDataW(s.printer, const_cast<LPWSTR>(u"DriverPDL"), REG_DWORD, reinterpret_cast<BYTE*>(&pdl),
                          sizeof pdl) != 0)
        return Fail(why, "cannot set DriverPDL");
    }
    if (KeshCoreDriverOpen(s.printerName.c_str(), &s.driver) != S_OK)
      return Fail(why, "no core driver for the printer: " + KeshCoreDriverLastError());
    if (KeshCoreDriverGetHelper(s.driver, KESH_CORE_KIND_HELPERUNI, &s.helper) != S_OK)
      return Fail(why, "no core helper");
    s.panel = LoadLibraryExW(KESH_UISHOT_PANEL_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!s.panel) return Fail(why, "cannot load " + KeshUtf8FromWide(KESH_UISHOT_PANEL_W));
    if (!o.devmode.empty()) {
      std::ifstream in(o.devmode, std::ios::binary);
      s.devmode.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) return Fail(why, "cannot read " + o.devmode);
    } else {
#ifndef KESH_UISHOT_SETTINGS_DOUBLE
      IOemCB* plugin = new IOemCB();
      HRESULT hr = KeshCoreDriverBuildDevmode(s.driver, plugin, s.printer, s.panel, &s.devmode);
      plugin->Release();
      if (hr != S_OK) return Fail(why, "the plug-in builds no DEVMODE");
#else
      // The settings double keeps its items beside the DEVMODE: the core
      // driver's defaults with an empty private part will do.
      s.devmode = KeshCoreDriverDefaultDevmode(s.driver, OEM_PRIVATE_DEVMODE_SIZE);
#endif
    }
    const auto* dm = reinterpret_cast<const DEVMODEW*>(s.devmode.data());
    const DWORD core = KeshCoreDriverCorePartSize(s.driver);
    if (s.devmode.size() < sizeof(DEVMODEW) || dm->dmSize != sizeof(DEVMODEW) ||
        size_t(dm->dmSize) + dm->dmDriverExtra != s.devmode.size() || dm->dmDriverExtra < core + OEM_PRIVATE_DEVMODE_SIZE)
      return Fail(why, "not a DEVMODE of this driver: " + o.devmode);
    KeshCoreDriverSetCurrentDevmode(s.driver, reinterpret_cast<DEVMODEW*>(s.devmode.data()), DWORD(s.devmode.size()));

    OEMUIPSPARAM param{};
    param.cbSize = sizeof param;
    param.hPrinter = s.printer;
    param.pPrinterName = s.printerName.c_str();
    param.hModule = s.panel;
    param.pPublicDM = s.devmode.data();
    param.pOEMDM = s.devmode.data() + sizeof(DEVMODEW) + core;
    PROPSHEETUI_INFO info{};
    info.cbSize = sizeof info;
    info.hComPropSheet = sheet->Handle();
    info.pfnComPropSheet = KeshPropertySheet::Callback;
    info.lParamInit = reinterpret_cast<intptr_t>(&param);
    info.UserData = reinterpret_cast<uintptr_t>(&s.record);
#ifndef KESH_UISHOT_SETTINGS_DOUBLE
    if (dalCreateHandle(&info, KESH_CORE_KIND_HELPERUNI, s.helper, &s.context) != S_OK)
      return Fail(why, "no settings context");
#else
    if (!UishotDoubleContext(s, why)) return false;
#endif
    s.record.module = s.panel;
    s.record.settings = s.context;
    s.record.privateDevmode = s.context->private_devmode;
    s.record.sheetHandle = sheet->Handle();
    s.record.sheetCallback = KeshPropertySheet::Callback;
    s.sheet = sheet;
    return true;
  }

  UishotSession s;

 private:
  static bool Fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
  }
  std::string copy_;
};

// The actions, then the snapshot: inside a dialog's modal run, or on the page.
bool PlayAndSnap(KeshUiHost& host, const Options& o) {
  if (!host.Do(o.actions)) return false;
  if (o.narrowId >= 0) {
    HWND control = GetDlgItem(host.Target(), int(o.narrowId));
    RECT r{};
    if (!control || !GetWindowRect(control, &r)) {
      std::fprintf(stderr, "uishot: --narrow: no control %ld\n", o.narrowId);
      return false;
    }
    POINT at{r.left, r.top};
    ScreenToClient(host.Target(), &at);
    MoveWindow(control, at.x, at.y, std::max(0L, long(r.right - r.left) - o.narrowBy), int(r.bottom - r.top), TRUE);
  }
  if (!KeshWriteSnapshot(host, o.out, o.dump)) {
    std::fprintf(stderr, "uishot: cannot write %s%s%s\n", o.out.c_str(), o.dump.empty() ? "" : " or ",
                 o.dump.c_str());
    return false;
  }
  if (!o.fit.empty() && !UishotWriteFit(host.Target(), o.fit)) {
    std::fprintf(stderr, "uishot: cannot write %s\n", o.fit.c_str());
    return false;
  }
  return true;
}

// The message boxes the run showed, as a user saw them: on stderr, and at the
// end of the dump (one line each: message "CAPTION" "TEXT").
void ReportMessageBoxes(const Options& o) {
  const std::vector<KeshMessageBox>& boxes = KeshMessageBoxes();
  if (boxes.empty()) return;
  std::ofstream dump;
  if (!o.dump.empty()) dump.open(o.dump, std::ios::binary | std::ios::app);
  for (const KeshMessageBox& box : boxes) {
    const std::string line = "message " + KeshDumpQuote(box.caption) + " " + KeshDumpQuote(box.text);
    std::fprintf(stderr, "uishot: %s\n", line.c_str());
    if (dump.is_open()) dump << line << "\n";
  }
}

bool OpenPage(Session& session, const UishotEntry& entry, KeshPropertySheet& sheet) {
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof page;
  if (entry.page(session.s, &page) != S_OK) {
    std::fprintf(stderr, "uishot: page %u cannot be made\n", unsigned(entry.id));
    return false;
  }
  KeshPropertySheet::Callback(sheet.Handle(), CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
  if (!sheet.Open(sheet.PageCount() - 1)) {
    std::fprintf(stderr, "uishot: page %u cannot be shown\n", unsigned(entry.id));
    return false;
  }
  return true;
}

const UishotSheet* FindSheet(const std::string& name) {
  for (const UishotSheet& sheet : UishotSheets())
    if (name == sheet.name) return &sheet;
  return nullptr;
}

int Run(const Options& o) {
  const UishotSheet* whole = o.sheet.empty() ? nullptr : FindSheet(o.sheet);
  if (!o.sheet.empty() && !whole) {
    std::fprintf(stderr, "uishot: no sheet %s is registered; registered:\n", o.sheet.c_str());
    List();
    return 2;
  }
  const UishotEntry* entry = whole ? nullptr : Find(WORD(o.page >= 0 ? o.page : o.dialog), o.dialog >= 0);
  if (!whole && !entry) {
    std::fprintf(stderr, "uishot: no %s %ld is registered; registered:\n", o.page >= 0 ? "page" : "dialog",
                 o.page >= 0 ? o.page : o.dialog);
    List();
    return 2;
  }
  const UishotEntry* over = !entry ? nullptr
                            : entry->page ? entry
                            : entry->overPage ? Find(entry->overPage, false)
                                              : nullptr;
  if (entry && !entry->page && entry->overPage && !over) {
    std::fprintf(stderr, "uishot: dialog %u opens over page %u, which is not registered\n", unsigned(entry->id),
                 unsigned(entry->overPage));
    return 2;
  }
  KeshPropertySheet sheet;
  sheet.SetTitle(u"Printing Preferences");
  Session session;
  std::string why;
  if (!session.Open(o, &sheet, &why)) {
    std::fprintf(stderr, "uishot: %s\n", why.c_str());
    return 2;
  }
  KeshUiSetFailureHandler(OnFailure);
  if (whole) {
    const int status = whole->run(session.s, sheet, o.actions, o.out);
    if (sheet.IsOpen()) sheet.Cancel();
    ReportMessageBoxes(o);
    KeshWindowsReset();
    return status != 0 ? status : gFailed ? 1 : 0;
  }
  bool ok = !over || OpenPage(session, *over, sheet);
  if (ok && entry->page) {
    KeshUiHost host(sheet);
    ok = PlayAndSnap(host, o);
  } else if (ok) {
    bool snapped = false;
    KeshSetDialogScript(entry->id, [&](HWND dialog) {
      KeshUiHost host(dialog);
      snapped = PlayAndSnap(host, o);
    });
    HWND owner = sheet.CurrentPage() ? sheet.CurrentPage() : sheet.Window();
    if (entry->open) {
      entry->open(session.s, owner);
    } else if (entry->openActions) {
      KeshUiHost host(sheet);
      host.Do(entry->openActions);
    }
    if (!snapped && !gFailed)
      std::fprintf(stderr, "uishot: dialog %u did not open (or its actions failed)\n", unsigned(entry->id));
    ok = snapped;
  }
  if (sheet.IsOpen()) sheet.Cancel();
  ReportMessageBoxes(o);
  KeshWindowsReset();
  return ok && !gFailed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (!std::strcmp(arg, "--list")) {
      o.list = true;
      continue;
    }
    if (!std::strcmp(arg, "--settings-double")) {
#ifndef KESH_UISHOT_SETTINGS_DOUBLE
#ifdef KESH_UISHOT_DOUBLE
      // The same run in uishot-double, which links the double in place of the settings layer.
      std::vector<char*> args{const_cast<char*>(KESH_UISHOT_DOUBLE)};
      for (int k = 1; k < argc; ++k)
        if (k != i) args.push_back(argv[k]);
      args.push_back(nullptr);
      execv(KESH_UISHOT_DOUBLE, args.data());
      std::fprintf(stderr, "uishot: cannot run %s\n", KESH_UISHOT_DOUBLE);
      return 2;
#else
      return Usage("--settings-double needs a tree built with the tests (uishot-double)");
#endif
#endif
      continue;
    }
    if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) return Usage(nullptr);
    if (!(v = value())) return Usage((std::string(arg) + " needs a value").c_str());
    if (!std::strcmp(arg, "--printer")) o.printer = v;
    else if (!std::strcmp(arg, "--devmode")) o.devmode = v;
    else if (!std::strcmp(arg, "--do")) o.actions = v;
    else if (!std::strcmp(arg, "--out")) o.out = v;
    else if (!std::strcmp(arg, "--dump")) o.dump = v;
    else if (!std::strcmp(arg, "--fit")) o.fit = v;
    else if (!std::strcmp(arg, "--sheet")) o.sheet = v;
    else if (!std::strcmp(arg, "--narrow") && std::sscanf(v, "%ld:%ld", &o.narrowId, &o.narrowBy) == 2 &&
             o.narrowId >= 0 && o.narrowBy > 0) continue;
    else if (!std::strcmp(arg, "--pdl") && Number(v, &o.pdl)) continue;
    else if (!std::strcmp(arg, "--page") && Number(v, &o.page)) continue;
    else if (!std::strcmp(arg, "--dialog") && Number(v, &o.dialog)) continue;
    else return Usage((std::string("bad argument ") + arg + " " + v).c_str());
  }
  if (o.list) {
    List();
    return 0;
  }
  if (o.printer.empty()) return Usage("--printer is needed");
  if (o.out.empty()) return Usage("--out is needed");
  if ((o.page >= 0) + (o.dialog >= 0) + !o.sheet.empty() != 1) return Usage("give one of --page, --dialog and --sheet");
  return Run(o);
}
