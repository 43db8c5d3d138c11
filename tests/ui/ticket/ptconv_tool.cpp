// ptconv_tool: plays the print-ticket manager for the ticket conversions.
//
//   ptconv_tool d2t   --ticket SKELETON --out TICKET [settings]
//   ptconv_tool t2d   --ticket TICKET [--devmode-out FILE] [--items 38,40,...] [settings]
//   ptconv_tool round --ticket TICKET --skeleton SKELETON --out TICKET
//   ptconv_tool caps  --ticket SKELETON --out CAPABILITIES [--depflags A,B]
//                     [--unsupported 38,77] [--fail-nodes AFTER[:COUNT]]
//                     [--capabilities FILE] [--twice]
//
// It loads the ticket document from a file, builds the fixture printer's
// DEVMODE through the plug-in (or reads one: --devmode-in), applies the
// settings (--set ID=N, --text ID=TEXT, --nup OPTION of the core driver's
// "XPSPagePerSheet"; --fail METHOD makes a core-helper method fail), makes that DEVMODE the core helper's current one and
// calls the provider's slot 7 (t2d) or 8 (d2t) of keshpanel.dll, loaded
// through the test host. It writes the ticket through the document's IStream,
// the DEVMODE bytes, and with --items one "ID=value" line per item.
// "round" reads the ticket into a fresh default DEVMODE and writes that
// DEVMODE into the skeleton. "caps" binds the fixture printer to the provider
// and completes the capabilities document through slot 9 (--twice: two calls
// on one document); --depflags gives the printer a model-dependency XML
// listing those settings-item keywords for its model, --capabilities replaces
// its spooler capabilities file, --unsupported (the double only) closes items,
// --fail-nodes makes the DOM's node creation fail after AFTER creations
// (COUNT times, or from then on).
//
// Built twice: ptconv_tool (keshpanel.dll and the shipped settings layer) and
// ptconv_tool_double (the conversions linked with the settings double, which
// answers every item from a map, so the items the shipped table lacks take
// part). The exit status is 0 when the slot answered S_OK, 3 when it answered
// a failure (printed as "result=0x..."), 2 for a usage or set-up error.
#include <fstream>
#include <sstream>

#include "tests/ui/ticket/pt_manager.h"
#include "tests/ui/ticket/pt_ticket.h"

namespace {

struct Options : PtItems {
  std::string mode, ticket, skeleton, out, devmodeIn, devmodeOut, failMethod, capabilities, depflags;
  std::vector<DWORD> items, unsupported;
  long failAfter = -1, failCount = -1;
  bool twice = false;
};

std::vector<DWORD> idList(const std::string& text) {
  std::vector<DWORD> ids;
  std::stringstream list(text);
  for (std::string id; std::getline(list, id, ',');) ids.push_back(DWORD(std::strtoul(id.c_str(), nullptr, 10)));
  return ids;
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "ptconv_tool: %s\n", why);
  std::exit(2);
}

bool readFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

bool writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), std::streamsize(size));
  return bool(out);
}

Options parse(int argc, char** argv) {
  Options o;
  if (argc < 2) usage("a mode (d2t, t2d, round) is required");
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("no value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--ticket") o.ticket = value();
    else if (a == "--skeleton") o.skeleton = value();
    else if (a == "--out") o.out = value();
    else if (a == "--devmode-in") o.devmodeIn = value();
    else if (a == "--devmode-out") o.devmodeOut = value();
    else if (a == "--nup") o.nup = value();
    else if (a == "--fail") o.failMethod = value();
    else if (a == "--set" || a == "--text") {
      std::string v = value();
      size_t eq = v.find('=');
      if (eq == std::string::npos) usage("--set and --text take ID=VALUE");
      DWORD id = DWORD(std::strtoul(v.substr(0, eq).c_str(), nullptr, 10));
      if (a == "--set")
        o.numbers.push_back({id, LONG(std::strtol(v.substr(eq + 1).c_str(), nullptr, 0))});
      else
        o.texts.push_back({id, v.substr(eq + 1)});
    } else if (a == "--items") {
      o.items = idList(value());
    } else if (a == "--unsupported") {
      o.unsupported = idList(value());
    } else if (a == "--depflags") {
      o.depflags = value();
    } else if (a == "--capabilities") {
      o.capabilities = value();
    } else if (a == "--twice") {
      o.twice = true;
    } else if (a == "--fail-nodes") {
      std::string v = value();
      o.failAfter = std::strtol(v.c_str(), nullptr, 10);
      size_t colon = v.find(':');
      if (colon != std::string::npos) o.failCount = std::strtol(v.c_str() + colon + 1, nullptr, 10);
    } else {
      usage(("unknown option " + a).c_str());
    }
  }
  if (o.mode != "d2t" && o.mode != "t2d" && o.mode != "round" && o.mode != "caps")
    usage("the mode is d2t, t2d, round or caps");
#ifndef KESH_PT_DOUBLE
  if (!o.unsupported.empty()) usage("--unsupported needs the settings double");
#endif
  if (o.ticket.empty()) usage("--ticket is required");
  if ((o.mode != "t2d") && o.out.empty()) usage("--out is required");
  if (o.mode == "round" && o.skeleton.empty()) usage("round needs --skeleton");
  return o;
}

int finish(HRESULT hr) {
  std::printf("result=0x%08x\n", unsigned(hr));
  return hr == S_OK ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  CoInitialize(nullptr);
  int status = 0;
  {
    PtManager manager;
    std::string text;
    if (!readFile(o.ticket, &text)) usage("the ticket cannot be read");
    pt_ticket::Doc ticket = pt_ticket::Load(text);
    if (!ticket) usage("the ticket is not a document");
    std::vector<BYTE> dm;
    if (!o.devmodeIn.empty()) {
      std::string bytes;
      if (!readFile(o.devmodeIn, &bytes)) usage("the DEVMODE cannot be read");
      dm.assign(bytes.begin(), bytes.end());
    } else {
      dm = manager.DefaultDevmode();
    }
    manager.Apply(dm, o);
    // The core driver cannot answer this method from here on.
    if (!o.failMethod.empty()) KeshCoreDriverFailMethod(manager.Driver(), o.failMethod, E_FAIL);
    HRESULT hr = S_OK;
    if (o.mode == "caps") {
      kesh_test::FixturePrinter& printer = manager.Printer();
      if (!o.depflags.empty()) {
        kesh_test::ModelBlock block{{KeshSpoolerDriverEntry(printer.Name().c_str(), "Name")}, {}, {}};
        std::stringstream list(o.depflags);
        for (std::string flag; std::getline(list, flag, ',');) block.depflags.push_back(flag);
        printer.File("derdep_caps.xml", kesh_test::DependencyXml({block})).DependentFiles({"keshstr.dll", "derdep_caps.xml"});
      }
      if (!o.capabilities.empty()) {
        std::string text;
        if (!readFile(o.capabilities, &text)) usage("the capabilities file cannot be read");
        if (!writeFile(printer.Folder() + "/capabilities.txt", text.data(), text.size()))
          usage("the capabilities file cannot be written");
      }
#ifdef KESH_PT_DOUBLE
      for (DWORD id : o.unsupported) pt_double::Unsupported().insert(id);
#endif
      KeshDomFailNodeCreations(o.failAfter, o.failCount);
      hr = manager.Complete(ticket.p);
      if (o.twice) {
        HRESULT again = manager.Complete(ticket.p);
        if (hr == S_OK) hr = again;
      }
      KeshDomFailNodeCreationAfter(-1);
    } else if (o.mode == "d2t") {
      hr = manager.ToTicket(dm, ticket.p);
    } else {
      hr = manager.ToDevmode(ticket.p, dm);
      if (o.mode == "round" && hr == S_OK) {
        std::string skeleton;
        if (!readFile(o.skeleton, &skeleton)) usage("the skeleton cannot be read");
        ticket.Attach(pt_ticket::Load(skeleton).Detach());
        if (!ticket) usage("the skeleton is not a document");
        hr = manager.ToTicket(dm, ticket.p);
      }
    }
    const std::string saved = pt_ticket::Save(ticket.p);
    if (!o.out.empty() && !writeFile(o.out, saved.data(), saved.size())) usage("the ticket cannot be written");
    if (!o.devmodeOut.empty() && !writeFile(o.devmodeOut, dm.data(), dm.size())) usage("the DEVMODE cannot be written");
    manager.PrintItems(dm, o.items);
    status = finish(hr);
  }
  CoUninitialize();
  return status;
}
