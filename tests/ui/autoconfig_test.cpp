// Auto configuration through the printer tree of the loaded library: its two
// items and their modes, runs against the scripted communication-library
// stand-in (tests/filters/output/dernobidi_stub.h), the device-settings XML,
// trays and papers, and the failures that leave everything as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/ui/tree_fixture.h"

namespace {

using kesh_test::GpdFeature;

// The order of the options gives the numbers the tests expect: OptionalUnit has Present as 0 and
// None as 1, so falling back to "None" shows up as Sel 1.
const std::string kFeatures = GpdFeature("TrayFeed1", {"SEF", "LEF"}) + GpdFeature("TrayFeed2", {"SEF", "LEF"}) +
                              GpdFeature("TrayFeed3", {"SEF", "LEF"}) + GpdFeature("TrayFeedBypass", {"SEF", "LEF"}) +
                              GpdFeature("OptionalUnit", {"Present", "None"});

// An empty keyword leaves the whole attribute out instead of writing an empty one, so Option("9",
// "") is an option with a code and nothing else. Nothing is escaped, so both arguments must
// already be valid inside an XML attribute.
std::string Option(const std::string& code, const std::string& keyword) {
  return "<option code=\"" + code + "\"" + (keyword.empty() ? "" : " keyword=\"" + keyword + "\"") + "/>";
}
std::string Feature(const std::string& name, const std::string& options) {
  return "<feature><name>" + name + "</name><options>" + options + "</options></feature>";
}
std::string Settings(const std::string& features) {
  return "<?xml version=\"1.0\"?>\n<root><devicesettings>" + features + "</devicesettings></root>\n";
}

// Code "5.7" needs 5 and 7 reported together, while "5" and "7" also match alone. No test reports
// 9, 10 or 11 with these settings, so Finisher and OptionalUnit are seen here only in their
// fallback.
const std::string kSettings = Settings(Feature("LCTDetail", Option("", "NotInstalled") + Option("5", "LCTA4") +
                                                                Option("7", "LCT") + Option("5.7", "WideLCT")) +
                                       Feature("Finisher", Option("9", "") + Option("10", "")) +
                                       Feature("OptionalUnit", Option("11", "")));

// A printer with auto configuration, the stand-in library and its script.
struct AutoPrinter : kesh_test::TreePrinter {
  explicit AutoPrinter(const char* library = KESH_DERNOBIDI_STUB) : TreePrinter(kFeatures, u"Kesh Auto") {
    // Turns the option names Tray1, Tray2 and Tray3 of the data file into 1Tray, 2Tray and 3Tray;
    // no line of the bypass tray is touched.
    for (const char* n : {"1", "2", "3"})
      printer.ReplaceLines(printer.DataFile(), std::string("    *Option: Tray") + n,
                           std::string("    *Option: ") + n + "Tray");
    // Fresh printer data: auto configuration applies, no driver kind yet.
    std::ofstream(printer.Folder() + "/printer-data.txt", std::ios::trunc) << "AutoConfigSupport\tREG_DWORD\t1\n";
    // A null library leaves the printer without this file, which is how the "no library" case is
    // made.
    if (library) printer.Link("dernobidi64.dll", library);
    // Tray names through keshstrings, which the model-dependency XML names.
    printer.Link("keshstr.dll", KESH_STRINGS_DLL);
    printer.File("derdep_fixture.xml", kesh_test::DependencyXml({{{"Kesh Colour 5200 XPS"},
                                                                   {},
                                                                   {{"resdllinfo", "xpscsres", "keshstr.dll"}}}}));
    printer.File("derconfig_test.xml", kSettings);
    printer.DependentFiles({"keshstr.dll", "derconfig_test.xml", "derdep_fixture.xml"});
    script = printer.Folder() + "/script.txt";
    // The variable belongs to the whole process and the destructor clears it, so two AutoPrinters
    // must not live at once: the second would take over the script, and the first to go would
    // remove it for both.
    setenv("KESH_DERNOBIDI_SCRIPT", script.c_str(), 1);
    Script("trays 5\npapers 8\noptions 5 7\n");
  }
  ~AutoPrinter() { unsetenv("KESH_DERNOBIDI_SCRIPT"); }
  // Replaces the script and empties the log in one step, so the counts of a test begin at zero
  // after its last Script call.
  void Script(const std::string& text) {
    std::ofstream(script, std::ios::trunc) << text;
    std::ofstream(script + ".log", std::ios::trunc);
  }
  std::string Log() const {
    std::ifstream in(script + ".log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Counts the lines that begin with the word, since rfind from position 0 can match only at the
  // start. The match is by prefix: "query 2" would also count "query 20 128", so callers pass the
  // buffer size as well.
  int Count(const std::string& word) const {
    std::istringstream in(Log());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(word, 0) == 0;
    return n;
  }
  // The core driver's items of a printer tree: [0] a feature item that is
  // never looked at, [1] duplex, then one item per feature.
  static void AddItems(TreeHost& tree) {
    // This item has the same feature name as item [2] but Sel 9, a value that Driver expects to
    // find untouched after each run. A search that began at [0] would change it and show in the
    // dump.
    tree.AddFeatureItem("LCTDetail", 9);
    tree.AddDuplexItem(0);
    // Finisher starts at 1 so that a fallback to 0 is a visible change. LCTDetailX begins with the
    // name of another feature and must stay at 0, which shows that names are compared whole.
    for (const char* f : {"LCTDetail", "Finisher", "OptionalUnit", "HardDisk", "LCTDetailX"})
      tree.AddFeatureItem(f, std::string(f) == "Finisher" ? 1 : 0);
  }
  // "Update Now" on a filled tree; the callback's answer.
  LONG UpdateNow(TreeHost& tree) {
    // A tree without the run item gives -1, which is none of the CPSUICB_ACTION answers, so a
    // comparison with an expected answer fails instead of crashing.
    OPTITEM* run = tree.ItemByUserId(2);
    if (!run) return -1;
    run->Sel = 1;
    return tree.Send(CPSUICB_REASON_SEL_CHANGED, run);
  }
  std::string script;
};

// The help number 0x50 is the 80 that HelpIndexesFollowTheDriverKind expects, here reached with no
// DriverPDL stored.
const char kModeLine[] =
    "\"Specify Automatic Configuration\" sel=1 flags=0x1000c pub=0 uid=1 help=0x50 "
    "type=6[Implement by Update Now@64072|Update when GUI Displayed@64072]\n";
// The flags differ from the mode line only by 0x20, OPTIF_DISABLED: with mode 1 the run item is
// shown but cannot be used.
const char kRunLine[] =
    "\"Execute Automatic Configuration\" sel=0 flags=0x1002c pub=0 uid=2 help=0x51 "
    "type=6[Off@64007|Update Now@64008]\n";

TEST(AutoConfig, NotApplicableReservesAndRunsNothing) {
  AutoPrinter p;
  // Replaces the data the constructor wrote, so AutoConfigSupport is gone while a mode of 01 is
  // still stored. The stored mode alone must not bring the items back. This has to happen before
  // Tree.
  std::ofstream(p.printer.Folder() + "/printer-data.txt", std::ios::trunc) << "AutoConfigMode\tREG_BINARY\t01\n";
  TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
  AutoPrinter::AddItems(tree);
  // Two fewer than the 7 of an applicable printer: the mode item and the run item are not
  // reserved.
  EXPECT_EQ(tree.Count(), 5u);
  ASSERT_EQ(tree.Fill(), S_OK);
  EXPECT_EQ(tree.ItemByUserId(1), nullptr);
  // The answer is the same as after a real activation run, so only the empty log below tells that
  // nothing was loaded.
  EXPECT_EQ(tree.Send(CPSUICB_REASON_SETACTIVE), CPSUICB_ACTION_OPTIF_CHANGED);
  EXPECT_EQ(tree.Send(CPSUICB_REASON_SEL_CHANGED, &tree.Oem(1)), CPSUICB_ACTION_REINIT_ITEMS);
  EXPECT_EQ(p.Log(), "");
}

TEST(AutoConfig, ModeUpdateWhenShownRunsAtEachActivation) {
  AutoPrinter p;
  p.printer.Binary("AutoConfigMode", "01");
  TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
  AutoPrinter::AddItems(tree);
  // Items 0 to 4 are the ones a printer without auto configuration has too, so the two new ones
  // are dumped as 5 and 6.
  EXPECT_EQ(tree.Count(), 7u);
  ASSERT_EQ(tree.Fill(), S_OK);
  const std::string dump = tree.Dump();
  EXPECT_NE(dump.find("5 L1 " + std::string(kModeLine)), std::string::npos) << dump;
  EXPECT_NE(dump.find("6 L1 " + std::string(kRunLine)), std::string::npos) << dump;
  // Filling the tree must not reach the device; the first query belongs to the first activation.
  EXPECT_EQ(p.Log(), "");
  for (int activation = 1; activation <= 2; ++activation) {
    EXPECT_EQ(tree.Send(CPSUICB_REASON_SETACTIVE), CPSUICB_ACTION_OPTIF_CHANGED);
    // The log is not emptied between activations, so the count equals the number of activations so
    // far: 1, then 2.
    EXPECT_EQ(p.Count("query 1 128"), activation);
    EXPECT_EQ(p.Count("query 20 128"), activation);
    EXPECT_EQ(p.Count("query 2 2048"), activation);
    EXPECT_EQ(tree.ItemByUserId(2)->Sel, 0);
  }
  // Each run loads and frees the library for itself. Equal totals of 2 show that nothing stays
  // loaded or open between activations.
  EXPECT_EQ(p.Count("load"), 2);
  EXPECT_EQ(p.Count("free"), 2);
  EXPECT_EQ(p.Count("open Kesh Auto"), 2);
  EXPECT_EQ(p.Count("close"), 2);
}

TEST(AutoConfig, ModeZeroEnablesUpdateNowWhichRunsOnce) {
  AutoPrinter p;
  TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
  AutoPrinter::AddItems(tree);
  ASSERT_EQ(tree.Fill(), S_OK);
  OPTITEM* mode = tree.ItemByUserId(1);
  OPTITEM* run = tree.ItemByUserId(2);
  ASSERT_TRUE(mode && run);
  EXPECT_EQ(mode->Sel, 1);  // no stored mode
  // The default is not only shown but also stored, before the user has touched anything.
  EXPECT_EQ(p.Value(u"AutoConfigMode"), "REG_BINARY 01");
  // The callback reads the choice from the item, so Sel has to be set before the message is sent.
  // It then stores the mode and clears OPTIF_DISABLED on the other item.
  mode->Sel = 0;
  EXPECT_EQ(tree.Send(CPSUICB_REASON_SEL_CHANGED, mode), CPSUICB_ACTION_OPTIF_CHANGED);
  EXPECT_EQ(p.Value(u"AutoConfigMode"), "REG_BINARY 00");
  EXPECT_EQ(run->Flags & OPTIF_DISABLED, 0u);
  EXPECT_EQ(tree.Send(CPSUICB_REASON_SETACTIVE), CPSUICB_ACTION_OPTIF_CHANGED);
  EXPECT_EQ(p.Log(), "");  // mode 0: activation runs nothing
  EXPECT_EQ(p.UpdateNow(tree), CPSUICB_ACTION_OPTIF_CHANGED);
  EXPECT_EQ(p.Count("query 1 128"), 1);
  // The callback puts the item back to "Off" itself, so the same choice can be made again.
  // OPTIF_CHANGED stays set on it as the trace of the run.
  EXPECT_EQ(run->Sel, 0);
  EXPECT_NE(run->Flags & OPTIF_CHANGED, 0u);
  // "Off" chosen: nothing runs.
  EXPECT_EQ(tree.Send(CPSUICB_REASON_SEL_CHANGED, run), CPSUICB_ACTION_REINIT_ITEMS);
  EXPECT_EQ(p.Count("query 1 128"), 1);
}

TEST(AutoConfig, HelpIndexesFollowTheDriverKind) {
  for (DWORD pdl : {40u, 20u}) {
    AutoPrinter p;
    p.printer.Dword("DriverPDL", pdl);
    TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
    AutoPrinter::AddItems(tree);
    ASSERT_EQ(tree.Fill(), S_OK);
    // Kind 40 gives 80 and 81; kind 20 gives 0xFFFFFFFF for both items.
    EXPECT_EQ(tree.ItemByUserId(1)->HelpIndex, pdl == 20 ? 0xFFFFFFFFu : 80u);
    EXPECT_EQ(tree.ItemByUserId(2)->HelpIndex, pdl == 20 ? 0xFFFFFFFFu : 81u);
  }
}

// The driver items after an "Update Now" with these installed-option codes.
std::string DriverAfter(const std::string& options, const std::string& settings = kSettings,
                        const std::string& dependent = "derconfig_test.xml", DWORD pdl = 40) {
  AutoPrinter p;
  p.printer.Dword("DriverPDL", pdl);
  // Written after the constructor's files, so with the default name it replaces
  // derconfig_test.xml. With another name that file stays in the folder, but the list on the next
  // line no longer names it.
  p.printer.File(dependent, settings);
  p.printer.DependentFiles({"keshstr.dll", dependent, "derdep_fixture.xml"});
  p.Script("trays 5\npapers 8\noptions " + options + "\n");
  TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
  AutoPrinter::AddItems(tree);
  if (tree.Fill() != S_OK) return "fill failed";
  // Mode 0 comes first because "Update Now" is disabled in mode 1.
  tree.ItemByUserId(1)->Sel = 0;
  tree.Send(CPSUICB_REASON_SEL_CHANGED, tree.ItemByUserId(1));
  // Failures come back as text, so the EXPECT_EQ of the caller prints the reason, here with the
  // library's log.
  if (p.UpdateNow(tree) != CPSUICB_ACTION_OPTIF_CHANGED) return "run failed\n" + p.Log();
  // Tray 5 with paper 8 must give this value even when the settings yield no pairs. Without the
  // check, an expected "nothing changed" could also come from a run that never got to its work.
  if (p.Value(u"PaperSizeTray3") != "REG_DWORD 0x80000010") return "tray step missing";
  return tree.DumpDriver();
}

// Builds the expected DumpDriver text. A negative argument means that the item kept its starting
// state with flags 0x0; any other is the new Sel with flags 0x8. Driver(3, 0, 1) therefore has "2
// sel=3 flags=0x8", "3 sel=0 flags=0x8" and "4 sel=1 flags=0x8", and the other four rows are
// fixed.
std::string Driver(int lct, int finisher, int optional) {
  auto line = [](int i, int sel, bool changed) {
    return std::to_string(i) + " sel=" + std::to_string(sel) + " flags=" + (changed ? "0x8" : "0x0") + "\n";
  };
  return line(0, 9, false) + line(1, 0, false) + (lct < 0 ? line(2, 0, false) : line(2, lct, true)) +
         (finisher < 0 ? line(3, 1, false) : line(3, finisher, true)) +
         (optional < 0 ? line(4, 0, false) : line(4, optional, true)) + line(5, 0, false) + line(6, 0, false);
}

TEST(AutoConfig, DeviceCodesChooseTheOptions) {
  // LCTDetail: NotInstalled 0, LCTA4 1, LCT 2, WideLCT 3; Finisher NotInstalled
  // 0; OptionalUnit has no "NotInstalled" and falls back to "None" (1).
  EXPECT_EQ(DriverAfter("7 5"), Driver(3, 0, 1));
  // Code 5 alone does not satisfy "5.7", so LCTA4 is chosen; with 7 5 above, all three coded
  // options match and the combined one wins.
  EXPECT_EQ(DriverAfter("5"), Driver(1, 0, 1));
  EXPECT_EQ(DriverAfter("7"), Driver(2, 0, 1));
  // No code matches, so LCTDetail falls back to 0. It was 0 already, yet the item is still marked
  // as changed.
  EXPECT_EQ(DriverAfter("12"), Driver(0, 0, 1));
}

TEST(AutoConfig, DeviceSettingsFileChoiceAndDamage) {
  const std::string none = Driver(-1, -1, -1);
  // The name is matched without regard to case. "device.XML" below is taken only for driver kind
  // 20, and a .txt file is not taken even with a fitting stem.
  EXPECT_EQ(DriverAfter("5", kSettings, "DerConfig_A.XML"), Driver(1, 0, 1));
  EXPECT_EQ(DriverAfter("5", kSettings, "keshconf.xml"), Driver(1, 0, 1));
  EXPECT_EQ(DriverAfter("5", kSettings, "device.XML"), none);
  EXPECT_EQ(DriverAfter("5", kSettings, "device.XML", 20), Driver(1, 0, 1));
  EXPECT_EQ(DriverAfter("5", kSettings, "derconfig.txt"), none);
  // No children, 129 children, a document type: no pairs, the trays still run.
  EXPECT_EQ(DriverAfter("5", Settings("")), none);
  std::string many;
  for (int i = 0; i < 127; ++i) many += Feature("Unknown" + std::to_string(i), Option("1", "X"));
  // 127 unknown features and Finisher make 128 children, the most that is accepted. Finisher was
  // at 1 and is set to 1, so only its flag changes.
  EXPECT_EQ(DriverAfter("5", Settings(many + Feature("Finisher", Option("5", "Installed")))), Driver(-1, 1, -1));
  many += Feature("Unknown127", Option("1", "X"));
  // With 129 children the whole file is refused, not just the surplus: Finisher stands first here
  // and is still ignored.
  EXPECT_EQ(DriverAfter("5", Settings(Feature("Finisher", Option("5", "Installed")) + many)), none);
  EXPECT_EQ(DriverAfter("5", "<!DOCTYPE root [<!ENTITY e 'x'>]>" + kSettings.substr(kSettings.find("<root>"))),
            none);
  // A 64-byte keyword drops its pair; 63 bytes are kept (and fall back).
  EXPECT_EQ(DriverAfter("9", Settings(Feature("Finisher", Option("9", std::string(64, 'x'))))), none);
  EXPECT_EQ(DriverAfter("9", Settings(Feature("Finisher", Option("9", std::string(63, 'x'))))),
            Driver(-1, 0, -1));
  // 128 pairs fill every slot: a 129th is dropped. Every "5.7" option of
  // HardDisk is chosen when the device reports 5 and 7.
  std::string full = Option("5", "") + Option("7", "");
  // The two options without a keyword take no slot, so these 127 and the one of Finisher make
  // exactly 128 pairs. "Bogus" names no option of HardDisk, so row 5 keeps Sel 0 and gains only
  // the changed flag, which is what the replaced 17 characters express.
  for (int i = 0; i < 127; ++i) full += Option("5.7", "Bogus");
  EXPECT_EQ(DriverAfter("5 7", Settings(Feature("HardDisk", full) + Feature("Finisher", Option("5", "Installed")))),
            Driver(-1, 1, -1).replace(Driver(-1, 1, -1).find("5 sel=0 flags=0x0"), 17, "5 sel=0 flags=0x8"));
  // HardDisk now fills all 128 slots alone, so the pair of Finisher comes too late and its row
  // stays as it was.
  full += Option("5.7", "Bogus");
  EXPECT_EQ(DriverAfter("5 7", Settings(Feature("HardDisk", full) + Feature("Finisher", Option("5", "Installed")))),
            Driver(-1, -1, -1).replace(Driver(-1, -1, -1).find("5 sel=0 flags=0x0"), 17, "5 sel=0 flags=0x8"));
}

// The tray item of a device tray and the paper-size value after a run.
struct TrayRun {
  LONG sel;
  std::string tray3, bypass;
};
TrayRun TraysAfter(const std::string& trays, const std::string& papers) {
  AutoPrinter p;
  p.printer.Dword("DriverPDL", 40);
  // Option code 1 appears nowhere in kSettings; it is there because a run without any options
  // fails as a whole.
  p.Script("trays " + trays + "\npapers " + papers + "\noptions 1\n");
  TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
  AutoPrinter::AddItems(tree);
  EXPECT_EQ(tree.Fill(), S_OK);
  tree.ItemByUserId(1)->Sel = 0;
  tree.Send(CPSUICB_REASON_SEL_CHANGED, tree.ItemByUserId(1));
  OPTITEM* tray3 = tree.ItemByPubId(103);
  // Starting from 0 makes sure that a 1 afterwards was set by the run.
  tray3->Sel = 0;
  EXPECT_EQ(p.UpdateNow(tree), CPSUICB_ACTION_OPTIF_CHANGED) << p.Log();
  return {tray3->Sel, p.Value(u"PaperSizeTray3"), p.Value(u"PaperSizeBypass")};
}

TEST(AutoConfig, TraysAndPapers) {
  TrayRun r = TraysAfter("5", "8");
  EXPECT_EQ(r.sel, 1);
  EXPECT_EQ(r.tray3, "REG_DWORD 0x80000010");
  // Paper 9 instead of 8 clears the top bit, 0x80000010 becoming 0x00000010, and leaves the tray
  // item at 0.
  r = TraysAfter("5", "9");
  EXPECT_EQ(r.sel, 0);
  EXPECT_EQ(r.tray3, "REG_DWORD 0x00000010");
  // Trays and papers are two lists paired by position. Neither tray code 1 nor 2 stands for tray
  // 3, so no value is written for it.
  r = TraysAfter("1 2", "8 5");
  EXPECT_EQ(r.bypass, "REG_DWORD 0x0000000f");
  EXPECT_EQ(r.tray3, "missing");
  // Code 13 lands on tray 3 just as 5 does. The unknown paper 999 gives zero in the low bits,
  // while the top bit and Sel 1 are set as for paper 8.
  r = TraysAfter("13", "999");
  EXPECT_EQ(r.sel, 1);
  EXPECT_EQ(r.tray3, "REG_DWORD 0x80000000");
}

TEST(AutoConfig, FailuresLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    const char* library;
    const char* script;
    // The exact log shows how far the run got and that it cleaned up: "close" appears only where
    // the port was opened, and "free" wherever the library was loaded.
    const char* log;
  } cases[] = {
      {"no library", nullptr, "trays 5\npapers 8\noptions 5\n", ""},
      {"no port opener", KESH_DERNOBIDI_STUB_NOOPEN, "trays 5\npapers 8\noptions 5\n", "load\nfree\n"},
      {"port refused", KESH_DERNOBIDI_STUB, "refuse port\ntrays 5\npapers 8\noptions 5\n",
       "load\ninit\nopen Kesh Auto\nfree\n"},
      {"channel refused", KESH_DERNOBIDI_STUB, "refuse channel\ntrays 5\npapers 8\noptions 5\n",
       "load\ninit\nopen Kesh Auto\nchannel\nclose\nfree\n"},
      {"no trays", KESH_DERNOBIDI_STUB, "papers 8\noptions 5\n",
       "load\ninit\nopen Kesh Auto\nchannel\nquery 1 128\nclose\nfree\n"},
      {"no papers", KESH_DERNOBIDI_STUB, "trays 5\nzero 20\noptions 5\n",
       "load\ninit\nopen Kesh Auto\nchannel\nquery 1 128\nquery 20 128\nclose\nfree\n"},
      {"no options", KESH_DERNOBIDI_STUB, "trays 5\npapers 8\n",
       "load\ninit\nopen Kesh Auto\nchannel\nquery 1 128\nquery 20 128\nquery 2 2048\nclose\nfree\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoPrinter p(c.library);
    p.Script(c.script);
    TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
    AutoPrinter::AddItems(tree);
    ASSERT_EQ(tree.Fill(), S_OK);
    tree.ItemByUserId(1)->Sel = 0;
    tree.Send(CPSUICB_REASON_SEL_CHANGED, tree.ItemByUserId(1));
    // Set before the snapshot because UpdateNow sets it too; otherwise the dumps would differ by
    // this item alone.
    tree.ItemByUserId(2)->Sel = 1;
    const std::string items = tree.Dump(), driver = tree.DumpDriver(), data = p.printer.DataText();
    // A failed run answers REINIT_ITEMS, a successful one OPTIF_CHANGED.
    EXPECT_EQ(p.UpdateNow(tree), CPSUICB_ACTION_REINIT_ITEMS);
    tree.ItemByUserId(2)->Sel = 1;  // the run item alone returns to "Off"
    EXPECT_EQ(tree.Dump(), items);
    EXPECT_EQ(tree.DumpDriver(), driver);
    // In the "no options" case trays and papers were already read, yet no PaperSize value may
    // appear: the run has to hold all three answers before it writes the first value.
    EXPECT_EQ(p.printer.DataText(), data);
    EXPECT_EQ(p.Log(), c.log);
  }
  // A channel that reports it was already open counts as open.
  AutoPrinter p;
  p.Script("channel 102\ntrays 5\npapers 8\noptions 5\n");
  TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
  AutoPrinter::AddItems(tree);
  ASSERT_EQ(tree.Fill(), S_OK);
  tree.ItemByUserId(1)->Sel = 0;
  tree.Send(CPSUICB_REASON_SEL_CHANGED, tree.ItemByUserId(1));
  EXPECT_EQ(p.UpdateNow(tree), CPSUICB_ACTION_OPTIF_CHANGED);
  EXPECT_EQ(p.Value(u"PaperSizeTray3"), "REG_DWORD 0x80000010");
}

TEST(AutoConfig, CountsAboveTheBuffersAreClamped) {
  AutoPrinter p;
  std::string trays = "trays", papers = "papers";
  // Forty entries of tray 5, with paper 8 for the first 39 and paper 9 for the last. If entry 40
  // were used, tray 3 would end as 0x00000010, as in TraysAfter("5", "9").
  for (int i = 0; i < 40; ++i) trays += " 5", papers += i == 39 ? " 9" : " 8";
  // The count lines make the library report more entries than fit: the tray query passes 128
  // bytes, which is 32 entries of four bytes, and is told 40.
  p.Script(trays + "\n" + papers + "\noptions 5\ncount 1 40\ncount 20 40\ncount 2 600\n");
  TreeHost tree = p.Tree(OEMCUIP_PRNPROP);
  AutoPrinter::AddItems(tree);
  ASSERT_EQ(tree.Fill(), S_OK);
  tree.ItemByUserId(1)->Sel = 0;
  tree.Send(CPSUICB_REASON_SEL_CHANGED, tree.ItemByUserId(1));
  EXPECT_EQ(p.UpdateNow(tree), CPSUICB_ACTION_OPTIF_CHANGED);
  // Only the 32 trays the buffer holds are used: the 40th (paper 9) is not.
  EXPECT_EQ(p.Value(u"PaperSizeTray3"), "REG_DWORD 0x80000010");
  EXPECT_EQ(tree.DumpDriver(), Driver(1, 0, 1));
}

}  // namespace
