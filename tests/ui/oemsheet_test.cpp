// The property-sheet entries over a fixture printer folder, with recording
// doubles of the page and sheet workers: reasons and checks, the session
// record, the help paths, the flag file, page filing and the teardown.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "driver/dal_ui.h"
#include "platform/heap.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"
#include "tests/ui/sheet_doubles.h"
#include "ui/oemui.h"
#include "ui/workers.h"

namespace {

// Shared by the fixture printer and the model entry that Sheet::Xml() writes, so that both name
// the same model.
constexpr char kModel[] = "Kesh Colour 5200 XPS";

// Every call of the sheet callback, as text.
std::vector<std::string> gCallbacks;
// Joins the four arguments as decimal text with single spaces, so the handle 0x5150 set up by
// Sheet shows as 20816. The callback carries no context pointer, hence the global list.
LONG_PTR recordCallback(HANDLE sheet, UINT function, LPARAM lParam1, LPARAM lParam2) {
  gCallbacks.push_back(std::to_string((uintptr_t)sheet) + " " + std::to_string(function) + " " +
                       std::to_string(lParam1) + " " + std::to_string(lParam2));
  return 1;
}

// Picks the entry point that Sheet::Call() uses. The two differ even in how they refuse a call:
// the document sheet returns -1, the device sheet 0.
enum class Which { Document, Device };

// One sheet call's records over a printer folder, a private heap and a private part.
struct Sheet {
  kesh_test::PrinterFolder printer{u"Kesh Sheet", kModel};
  // The heap belongs to this sheet alone, so a count of its blocks in use shows only what the
  // calls under test allocated.
  HANDLE heap = HeapCreate(0, 0, 0);
  // The bytes are read as an OemPrivateDevmode through a cast, so the array needs the alignment of
  // a structure and not that of a byte.
  alignas(8) BYTE privatePart[OEM_PRIVATE_DEVMODE_SIZE] = {};
  OEMUIPSPARAM param{};
  PROPSHEETUI_INFO info{};
  Which which;

  // Resets the doubles' log and the callback list, which are global. Two things follow: failure
  // switches and other settings of the doubles must be set after the Sheet is built, and building
  // a second Sheet in a test drops what the first one recorded.
  explicit Sheet(Which w = Which::Document) : which(w) {
    sheet_doubles::reset();
    gCallbacks.clear();
    auto* pd = reinterpret_cast<OemPrivateDevmode*>(privatePart);
    pd->size = OEM_PRIVATE_DEVMODE_SIZE;
    pd->marker = OEM_PRIVATE_MARKER;
    param.cbSize = sizeof param;
    param.hPrinter = printer.Open();
    param.pPrinterName = printer.Name().c_str();
    param.hOEMHeap = heap;
    // From here on the records point into this same object: param at privatePart and info at
    // param. A Sheet therefore has to stay where it was built; a copy would still point into the
    // old one.
    param.pOEMDM = privatePart;
    info.cbSize = sizeof info;
    info.Version = PROPSHEETUI_INFO_VERSION;
    info.hComPropSheet = reinterpret_cast<HANDLE>(0x5150);
    info.pfnComPropSheet = recordCallback;
    info.lParamInit = reinterpret_cast<intptr_t>(&param);
  }
  // A test that got a session record must send the destroy reason before its Sheet goes out of
  // scope, even when the init call answered 0. The check is an EXPECT because the fatal ASSERT
  // form returns from the function, which gtest does not allow in a destructor, and because the
  // heap must be destroyed either way.
  ~Sheet() {
    EXPECT_EQ(KeshHeapBlocksInUse(heap), 0u) << "the session record outlived its sheet";
    HeapDestroy(heap);
  }
  OemPrivateDevmode* Private() { return reinterpret_cast<OemPrivateDevmode*>(privatePart); }
  // The init call leaves the session record in UserData and the destroy call sets it back to 0, so
  // this is null before the one and after the other. Pointers needed after teardown have to be
  // fetched earlier.
  UiSessionRecord* Session() { return reinterpret_cast<UiSessionRecord*>(info.UserData); }
  // The model-dependency XML with these depflags and values for the model.
  Sheet& Xml(const std::vector<std::string>& depflags, const std::vector<kesh_test::ModelBlock::Value>& values = {}) {
    // Writes the file and also lists it among the driver's dependent files. The tests call this
    // before the init reason, which is when the flags and values take effect.
    printer.File("derdep_sheet.xml", kesh_test::DependencyXml({{{kModel}, depflags, values}}))
        .DependentFiles({"derdep_sheet.xml"});
    return *this;
  }
  // The helper is never called: kind 4 needs a UI object, which the sheet's block does not carry.
  LONG_PTR Call(WORD reason, LPARAM lParam = 0, DWORD version = 2, DWORD kind = 4, BOOL documentFlag = TRUE,
                BOOL deviceFlag = FALSE) {
    // The same info record serves one call after another, which is how the session stored in
    // UserData at init reaches the later destroy call.
    info.Reason = reason;
    void* helper = reinterpret_cast<void*>(0x4242);
    return which == Which::Document
               ? DerDocumentPropertySheets(&info, lParam, version, kind, helper, documentFlag, deviceFlag)
               : OEMDevicePropertySheets(&info, lParam, version, kind, helper, documentFlag, deviceFlag);
  }
  // Gives a readable placeholder when there is no session, so that a failed init shows up as a
  // text mismatch and not as a null dereference.
  std::u16string Help() { return Session() ? std::u16string(Session()->helpFile) : u"<no session>"; }
};

std::u16string W(const std::string& s) { return KeshWideFromUtf8(s); }

}  // namespace

// ---- reasons and checks ----

TEST(PropertySheets, RefusedCalls) {
  // Two grounds for refusal. Version 0x0100 is the right one but comes with reasons 5 and 0xFFFF,
  // outside the accepted 0 to 4; versions 0x0101 and 0x00FF lie just above and below it and come
  // with reasons that would otherwise be accepted.
  struct Case {
    WORD version, reason;
  } cases[] = {{0x0100, 5}, {0x0101, 0}, {0x0101, 2}, {0x00FF, 1}, {0x0100, 0xFFFF}};
  for (Which which : {Which::Document, Which::Device}) {
    for (const Case& c : cases) {
      Sheet s(which);
      DiagCapture capture;
      s.info.Version = c.version;
      // A value no answer uses, so the check after the call can tell an untouched Result from one
      // set to 0 or 1.
      s.info.Result = 0x55;
      SetLastError(0);
      LONG_PTR r = s.Call(c.reason);
      EXPECT_EQ(r, which == Which::Document ? -1 : 0);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      EXPECT_EQ(s.info.Result, 0x55u);
      EXPECT_EQ(s.info.UserData, 0u);
      EXPECT_TRUE(capture.Contains(which == Which::Document
                                       ? "UI: DerDocumentPropertySheets() ERROR_INVALID_PARAMETER."
                                       : "UI: OEMDevicePropertySheets() ERROR_INVALID_PARAMETER."))
          << capture.Text();
      // The refusal comes before any work: no page or sheet worker has been called.
      EXPECT_TRUE(sheet_doubles::log().calls.empty());
    }
  }
  DiagCapture capture;
  SetLastError(0);
  // With no info record there is no version or reason to check, yet the answer and the error code
  // are the same as for a bad one.
  EXPECT_EQ(DerDocumentPropertySheets(nullptr, 0, 2, 8, nullptr, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OEMDevicePropertySheets(nullptr, 0, 2, 8, nullptr, 0, 0), 0);
}

TEST(PropertySheets, SimpleReasonsAnswerInResult) {
  for (Which which : {Which::Document, Which::Device}) {
    Sheet s(which);
    s.info.Result = 0x55;
    EXPECT_EQ(s.Call(PROPSHEETUI_REASON_GET_INFO_HEADER), 1);
    EXPECT_EQ(s.info.Result, 1u);
    // The set-result reason takes its value from the record behind lParam; the 7 must come back
    // both as the return value and in info.Result.
    SETRESULT_INFO set{sizeof(SETRESULT_INFO), 0, nullptr, 7};
    EXPECT_EQ(s.Call(PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&set)), 7);
    EXPECT_EQ(s.info.Result, 7u);
    EXPECT_EQ(s.Call(PROPSHEETUI_REASON_SET_RESULT, 0), 0);  // no record: nothing read
    EXPECT_EQ(s.Call(PROPSHEETUI_REASON_GET_ICON), 0);
    EXPECT_EQ(s.info.Result, 0u);
    // Destroy without a session record: only the record-less steps.
    EXPECT_EQ(s.Call(PROPSHEETUI_REASON_DESTROY), 1);
    EXPECT_TRUE(sheet_doubles::log().calls.empty()) << sheet_doubles::log().Joined();
  }
}

// ---- the document sheet ----

TEST(DocumentSheet, InitFilesTheJobPageAndCommits) {
  Sheet s;
  ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
  EXPECT_EQ(s.info.Result, 1u);
  // The whole log is compared, so the order counts as well: the sheet context first, then the job
  // page, then its filing, and the commit last. The three numbers after rpcdCreate are hiding
  // allowed, the document flag and the device flag.
  EXPECT_EQ(sheet_doubles::log().Joined(),
            "rpcdCreate 1 1 0 settings info\njlpCreatePage 258\nrpcdAddPage 258 Job\nrpcdCommitPages\n");
  UiSessionRecord* session = s.Session();
  ASSERT_NE(session, nullptr);
  // The session keeps what the init call was given, since later calls and the page workers reach
  // these values through it.
  EXPECT_EQ(session->sheetHandle, s.info.hComPropSheet);
  EXPECT_EQ(session->sheetCallback, &recordCallback);
  EXPECT_EQ(session->privateDevmode, s.Private());
  EXPECT_EQ(session->module, oemModuleInstance());
  EXPECT_EQ(session->documentSheet, sheet_doubles::log().documentSheet);
  EXPECT_EQ(session->deviceSheet, nullptr);
  EXPECT_EQ(session->value128, 0u);
  ASSERT_NE(session->settings, nullptr);
  EXPECT_EQ(session->settings->tag, DAL_UI_TAG);
  // Settings and session point at each other, so code holding either one can get to the other.
  EXPECT_EQ(session->settings->session, session);
  EXPECT_EQ(session->settings->source_kind, 4u);
  EXPECT_EQ(session->settings->helper, reinterpret_cast<void*>(0x4242));
  EXPECT_EQ(session->settings->printer, s.param.hPrinter);

  EXPECT_EQ(s.Call(PROPSHEETUI_REASON_DESTROY), 1);
  EXPECT_EQ(sheet_doubles::log().Count("rpcdDestroy"), 1);
  EXPECT_EQ(s.info.UserData, 0u);
  // dwFlags is 0 here, so the teardown reports nothing through the sheet callback.
  EXPECT_TRUE(gCallbacks.empty());
}

// Hiding allowed and replace-now follow the version, the helper kind and the document flag.
TEST(DocumentSheet, HidingAndReplaceFlags) {
  // Hiding, the first number after rpcdCreate, needs version 2 and a kind of at least 4 among
  // these rows: kind 3 gives 0, and so does version 1 with kind 8. The number passed for the
  // access page is 1 only when hiding and the document flag are both set, so the row {2, 9, 0, 0}
  // creates with 1 0 0 but adds the page with 0.
  struct Case {
    DWORD version, kind;
    BOOL documentFlag, deviceFlag;
    const char* create;
    const char* access;
  } cases[] = {
      {2, 8, 1, 1, "rpcdCreate 1 1 1", "aruAddDocumentPage 1 4098"},
      {2, 9, 0, 0, "rpcdCreate 1 0 0", "aruAddDocumentPage 0 4098"},
      {2, 4, 1, 0, "rpcdCreate 1 1 0", "aruAddDocumentPage 1 4098"},
      {2, 3, 1, 0, "rpcdCreate 0 1 0", "aruAddDocumentPage 0 4098"},
      {1, 8, 1, 0, "rpcdCreate 0 1 0", "aruAddDocumentPage 0 4098"},
  };
  for (const Case& c : cases) {
    Sheet s;
    s.Xml({"SupportAccessRole"});
    ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT, 0, c.version, c.kind, c.documentFlag, c.deviceFlag), 1);
    // rfind with position 0 matches only at the start of the string, which makes this a prefix
    // test; the words after the three numbers are left out of the comparison.
    EXPECT_EQ(sheet_doubles::log().calls.at(0).rfind(c.create, 0), 0u) << sheet_doubles::log().Joined();
    EXPECT_EQ(sheet_doubles::log().Count(c.access), 1) << sheet_doubles::log().Joined();
    s.Call(PROPSHEETUI_REASON_DESTROY);
  }
}

TEST(DocumentSheet, AccessRolePageOnlyWhenSupported) {
  {
    Sheet s;
    s.Xml({"SupportAccessRole"});
    ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
    EXPECT_EQ(sheet_doubles::log().Joined(),
              "rpcdCreate 1 1 0 settings info\njlpCreatePage 258\nrpcdAddPage 258 Job\naruAddDocumentPage 1 4098\n"
              "rpcdAddPage 4098 Access\nrpcdCommitPages\n");
    s.Call(PROPSHEETUI_REASON_DESTROY);
  }
  {
    Sheet s;
    // The model has an entry here too, but with a different flag, so it is the access-role flag
    // that brings the page and not merely the presence of the XML.
    s.Xml({"SupportDocUiReplace"});
    ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
    EXPECT_EQ(sheet_doubles::log().Count("aruAddDocumentPage"), 0);
    EXPECT_EQ(sheet_doubles::log().Count("rpcdAddPage 4098"), 0);
    EXPECT_EQ(sheet_doubles::log().Count("rpcdCommitPages"), 1);
    s.Call(PROPSHEETUI_REASON_DESTROY);
  }
}

// A page creator that fails leaves its page out; the others are still filed and committed.
TEST(DocumentSheet, FailingPageCreators) {
  Sheet s;
  s.Xml({"SupportAccessRole"});
  sheet_doubles::log().failJobPage = true;
  ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
  EXPECT_EQ(sheet_doubles::log().Count("rpcdAddPage 258"), 0);
  EXPECT_EQ(sheet_doubles::log().Count("rpcdAddPage 4098"), 1);
  EXPECT_EQ(sheet_doubles::log().Count("rpcdCommitPages"), 1);
  s.Call(PROPSHEETUI_REASON_DESTROY);

  // Building t clears the log and the switch set for s, so each half sees one failing creator
  // only. The first sheet has already been torn down by then.
  Sheet t;
  t.Xml({"SupportAccessRole"});
  sheet_doubles::log().failAccessDocumentPage = true;
  ASSERT_EQ(t.Call(PROPSHEETUI_REASON_INIT), 1);
  EXPECT_EQ(sheet_doubles::log().Count("rpcdAddPage 258"), 1);
  EXPECT_EQ(sheet_doubles::log().Count("rpcdAddPage 4098"), 0);
  EXPECT_EQ(sheet_doubles::log().Count("rpcdCommitPages"), 1);
  t.Call(PROPSHEETUI_REASON_DESTROY);
}

// Without a sheet context no page is added and the answer is 0; the temporary
// context is freed (LeakSanitizer) and the teardown frees the rest.
TEST(DocumentSheet, FailingSheetContext) {
  Sheet s;
  s.Xml({"SupportAccessRole"});
  sheet_doubles::log().failDocumentSheet = true;
  EXPECT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 0);
  EXPECT_EQ(s.info.Result, 0u);
  EXPECT_EQ(sheet_doubles::log().Joined(), "rpcdCreate 1 1 0 settings info\n");
  // The session record outlives the failed init, so the destroy call is still needed. It answers 1
  // but has no sheet context to destroy.
  ASSERT_NE(s.Session(), nullptr);
  EXPECT_EQ(s.Call(PROPSHEETUI_REASON_DESTROY), 1);
  EXPECT_EQ(sheet_doubles::log().Count("rpcdDestroy"), 0);
}

TEST(DocumentSheet, SessionRecordFromTheOemHeap) {
  Sheet s;
  // Makes the next allocation from the heap fail, and -1 below lifts that again. Without a session
  // record the init answers 0, leaves UserData at 0 and calls no worker; the same Sheet can then
  // be initialised normally.
  KeshHeapFailAfter(s.heap, 0);
  EXPECT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 0);
  EXPECT_EQ(s.info.UserData, 0u);
  EXPECT_TRUE(sheet_doubles::log().calls.empty());
  KeshHeapFailAfter(s.heap, -1);
  EXPECT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
  // One block in use means that the session record is the only thing taken from this heap.
  EXPECT_EQ(KeshHeapBlocksInUse(s.heap), 1u);
  EXPECT_EQ(s.Call(PROPSHEETUI_REASON_DESTROY), 1);
}

// Item 129 is cleared before the pages are committed.
TEST(DocumentSheet, FormsSwitchClearedBeforeCommit) {
  Sheet s;
  // The hook runs while the job page is being created, so the bit it sets can only be gone
  // afterwards if init clears it after that step.
  sheet_doubles::log().onJobPage = [](DalContext* sheet, DalContext*) { sheet->session->flags129 = 1; };
  ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
  EXPECT_EQ(s.Session()->flags129 & 1, 0u);
  s.Call(PROPSHEETUI_REASON_DESTROY);
}

// A sheet context of another kind is left alone.
TEST(DocumentSheet, ForeignSheetContextIsLeftAlone) {
  Sheet s;
  sheet_doubles::log().documentSignature = 0x12345678;
  ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
  // Fetched before the teardown, which releases the session record and clears UserData. Since the
  // context is left alone, the test has to free it itself.
  void* foreign = s.Session()->documentSheet;
  EXPECT_EQ(s.Call(PROPSHEETUI_REASON_DESTROY), 1);
  EXPECT_EQ(sheet_doubles::log().Count("rpcdDestroy"), 0);
  GlobalFree(foreign);
}

// ---- the result report at teardown ----

TEST(PropertySheets, DestroyReportsTheResultOnlyWhenAsked) {
  for (Which which : {Which::Document, Which::Device}) {
    // Only the bit of value 2 counts: 0x2 and 0x3 ask for the report, while 0x0, 0x1 and 0x4 do
    // not.
    for (DWORD flags : {0x2u, 0x3u, 0x0u, 0x1u, 0x4u}) {
      Sheet s(which);
      s.param.dwFlags = flags;
      ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
      if (which == Which::Device) {
        EXPECT_EQ(s.Session()->value128, flags);
      }
      EXPECT_EQ(s.Call(PROPSHEETUI_REASON_DESTROY), 1);
      if (flags & 2) {
        // This has to be an ASSERT, as the next line reads the first entry. The expected text is
        // the sheet handle, function 9, then 0 and 1.
        ASSERT_EQ(gCallbacks.size(), 1u);
        EXPECT_EQ(gCallbacks[0], std::to_string(0x5150) + " 9 0 1");
      } else {
        EXPECT_TRUE(gCallbacks.empty());
      }
    }
  }
}

// ---- help paths ----

TEST(PropertySheets, HelpPaths) {
  struct Case {
    Which which;
    std::string name;
    std::string tail;
  } cases[] = {
      {Which::Document, "kesh.chm", "\\3\\kesh.chm::/XPS_PS/"},
      {Which::Document, "", "\\3\\::/XPS_PS/"},
      {Which::Device, "kesh.chm", "\\3\\kesh.chm"},
      {Which::Device, "", "\\3\\"},
  };
  for (const Case& c : cases) {
    Sheet s(c.which);
    if (c.name.empty()) {
      s.Xml({});
    } else {
      s.Xml({}, {{"helpinfo", "htmlhelp", c.name}});
    }
    ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
    EXPECT_EQ(s.Help(), W(s.printer.Folder() + c.tail)) << c.tail;
    s.Call(PROPSHEETUI_REASON_DESTROY);
  }
}

// Every path is cut to the field's 260 characters (259 and the terminator).
TEST(PropertySheets, HelpPathsAreCut) {
  for (Which which : {Which::Document, Which::Device}) {
    Sheet s(which);
    std::string name(250, 'h');
    s.Xml({}, {{"helpinfo", "htmlhelp", name}});
    ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
    std::u16string full = W(s.printer.Folder() + "\\3\\" + name + (which == Which::Document ? "::/XPS_PS/" : ""));
    ASSERT_GT(full.size(), 259u);
    EXPECT_EQ(s.Help(), full.substr(0, 259));
    // The settings layer reads it whole: 520 bytes with the terminator.
    WCHAR read[260] = {};
    DWORD needed = 0;
    // Item 126 is the session's help path as the settings see it. The buffer of 260 characters is
    // exactly large enough for the longest cut path and its terminator.
    EXPECT_EQ(dalGetStringItem(s.Session()->settings, 126, read, sizeof read, &needed), S_OK);
    EXPECT_EQ(std::u16string(read), full.substr(0, 259));
    s.Call(PROPSHEETUI_REASON_DESTROY);
  }
}

// ---- the flag file ----

TEST(DocumentSheet, FlagFileSetsTheJobFlag) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // flag file.
  std::filesystem::path temp = std::filesystem::temp_directory_path() / ("kesh-sheet-" + std::to_string(getpid()));
  std::filesystem::create_directories(temp);
  const char* previous = std::getenv("TMPDIR");
  // Copied because the pointer from getenv may no longer hold the old value once setenv has run.
  // The pointer itself is still tested at the end, to tell an unset variable from an empty one.
  std::string saved = previous ? previous : "";
  setenv("TMPDIR", temp.c_str(), 1);
  struct Case {
    std::string bytes;  // empty: no file
    DWORD before, after;
  } cases[] = {{"\x02\0\0\0", 0, 2}, {"\x03", 0x10, 0x12}, {"\x01\0\0\0", 0, 0}, {"\x00\x02", 1, 1}, {"", 0, 0}};
  for (const Case& c : cases) {
    // Removes the file of the previous round, so that a case without a file really runs without
    // one.
    std::filesystem::remove(temp / "KVTMP.BIN");
    if (!c.bytes.empty()) std::ofstream(temp / "KVTMP.BIN", std::ios::binary) << c.bytes;
    Sheet s;
    // Must be set before init, which merges the file's flag into it. Only the bit of value 2 is
    // taken over and the others stay: a file byte of 0x03 turns 0x10 into 0x12, not 0x13.
    s.Private()->jobFlags = c.before;
    // A path in the DEVMODE is never used: the file always lies in the temporary folder.
    const std::u16string elsewhere = u"/nonexistent/KVTMP.BIN";
    std::copy(elsewhere.begin(), elsewhere.end(), s.Private()->flagFilePath);
    ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
    EXPECT_EQ(s.Private()->jobFlags, c.after);
    // The path is filled in for every case, including the one in which there is no file.
    EXPECT_EQ(std::u16string(s.Private()->flagFilePath), W(temp.string() + "/KVTMP.BIN"));
    s.Call(PROPSHEETUI_REASON_DESTROY);
  }
  // The device sheet reads no flag file.
  std::ofstream(temp / "KVTMP.BIN", std::ios::binary | std::ios::trunc) << "\x02";
  // The file now holds 2, the value that would set the job flag, so flags of 0 and an empty path
  // show that the device sheet did not look at it.
  Sheet d(Which::Device);
  ASSERT_EQ(d.Call(PROPSHEETUI_REASON_INIT), 1);
  EXPECT_EQ(d.Private()->jobFlags, 0u);
  EXPECT_EQ(d.Private()->flagFilePath[0], 0);
  d.Call(PROPSHEETUI_REASON_DESTROY);
  if (previous) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  std::filesystem::remove_all(temp);
}

// ---- the device sheet ----

TEST(DeviceSheet, InitAndDestroy) {
  Sheet s(Which::Device);
  s.Xml({"SupportAccessRole"});
  // 0x77 is 119 in decimal, the number that the release entry in the log shows below.
  sheet_doubles::log().deviceActCtx = reinterpret_cast<HANDLE>(0x77);
  ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT, 0, 2, 4, TRUE, TRUE), 1);
  EXPECT_EQ(sheet_doubles::log().Joined(),
            "rpnpCreate 1 1 1\naruAddDevicePage 1 2049\nrpnpAddPage 2049 AccessDevice\nrpnpCommitPages\n");
  // Not a PostScript driver: the page keeps its own look.
  EXPECT_EQ(sheet_doubles::log().lastDevicePage.dwFlags & PSP_USEFUSIONCONTEXT, 0u);
  UiSessionRecord* session = s.Session();
  EXPECT_EQ(session->deviceSheet, sheet_doubles::log().deviceSheet);
  EXPECT_EQ(session->documentSheet, nullptr);
  EXPECT_EQ(s.Help(), W(s.printer.Folder() + "\\3\\"));
  EXPECT_EQ(s.Call(PROPSHEETUI_REASON_DESTROY), 1);
  EXPECT_EQ(sheet_doubles::log().Count("ctuReleaseActCtx 119"), 1);
  EXPECT_EQ(sheet_doubles::log().Count("rpnpDestroyPages"), 1);
}

// PostScript drivers' access-role page runs with the context's activation
// context when it is valid.
TEST(DeviceSheet, FusionContextForPostScript) {
  // The first row meets every condition and each other row spoils just one: the driver's PDL, a
  // null activation context, the invalid handle value -1, and a sheet context with a different
  // signature.
  struct Case {
    DWORD pdl;
    uintptr_t actCtx;
    DWORD signature;
    bool fusion;
  } cases[] = {
      {20, 0x77, 0x504E5052, true},    {40, 0x77, 0x504E5052, false}, {20, 0, 0x504E5052, false},
      {20, (uintptr_t)-1, 0x504E5052, false}, {20, 0x77, 0x11111111, false},
  };
  for (const Case& c : cases) {
    Sheet s(Which::Device);
    s.Xml({"SupportAccessRole"});
    s.printer.Dword("DriverPDL", c.pdl);
    sheet_doubles::log().deviceActCtx = reinterpret_cast<HANDLE>(c.actCtx);
    sheet_doubles::log().deviceSignature = c.signature;
    ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT), 1);
    // Checked first, because lastDevicePage only says something about this round if the page was
    // really added.
    ASSERT_EQ(sheet_doubles::log().Count("rpnpAddPage 2049"), 1);
    const PROPSHEETPAGEW& page = sheet_doubles::log().lastDevicePage;
    EXPECT_EQ((page.dwFlags & PSP_USEFUSIONCONTEXT) != 0, c.fusion) << c.pdl << " " << c.actCtx;
    EXPECT_EQ(page.hActCtx, c.fusion ? reinterpret_cast<HANDLE>(c.actCtx) : nullptr);
    // Taken while the session still exists, as the teardown releases it.
    PrnPropSheetContext* context = s.Session()->deviceSheet;
    s.Call(PROPSHEETUI_REASON_DESTROY);
    if (c.signature != 0x504E5052) {  // left alone by the teardown
      EXPECT_EQ(sheet_doubles::log().Count("rpnpDestroyPages"), 0);
      // The copied settings are reached through the context, so they have to go before the context
      // itself is freed.
      dalDestroyHandle(context->settingsCopy);
      GlobalFree(context);
    }
  }
}

TEST(DeviceSheet, WithoutAccessRoleOrContext) {
  Sheet s(Which::Device);
  // Version 1 turns hiding off, hence the leading 0. With no access-role flag no page is added,
  // yet the empty sheet is still committed and init answers 1.
  ASSERT_EQ(s.Call(PROPSHEETUI_REASON_INIT, 0, 1, 4, TRUE, TRUE), 1);
  EXPECT_EQ(sheet_doubles::log().Joined(), "rpnpCreate 0 1 1\nrpnpCommitPages\n");
  s.Call(PROPSHEETUI_REASON_DESTROY);

  Sheet f(Which::Device);
  f.Xml({"SupportAccessRole"});
  sheet_doubles::log().failDeviceSheet = true;
  EXPECT_EQ(f.Call(PROPSHEETUI_REASON_INIT), 0);
  EXPECT_EQ(sheet_doubles::log().Joined(), "rpnpCreate 1 1 0\n");
  f.Call(PROPSHEETUI_REASON_DESTROY);
  // The activation context belongs to the sheet context, and since none was created there is
  // nothing to release.
  EXPECT_EQ(sheet_doubles::log().Count("ctuReleaseActCtx"), 0);

  Sheet g(Which::Device);
  g.Xml({"SupportAccessRole"});
  // A page that cannot be created is not an error for the sheet: it is left out, the commit still
  // happens and init answers 1.
  sheet_doubles::log().failAccessDevicePage = true;
  EXPECT_EQ(g.Call(PROPSHEETUI_REASON_INIT), 1);
  EXPECT_EQ(sheet_doubles::log().Count("rpnpAddPage"), 0);
  EXPECT_EQ(sheet_doubles::log().Count("rpnpCommitPages"), 1);
  g.Call(PROPSHEETUI_REASON_DESTROY);
}
