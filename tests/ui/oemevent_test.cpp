// Document and printer events with recording doubles of the escape sender and
// the model database writer; the printer initialisation over fixture printers.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/ctu_utl.h"
#include "driver/dal_ui.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"
#include "tests/ui/devmode_fixture.h"
#include "tests/ui/sheet_doubles.h"
#include "platform/docevent.h"
#include "ui/oemui.h"

namespace {

// Drives the document event and printer event entry points and checks both their answers and what
// they leave behind. Document events go from Event::Send into OEMDocumentEvent, with the escapes
// recorded in the log of sheet_doubles. Printer events go from Installed::Event into
// oemPrinterEvent, and the results are read back from the printer's data and an INI file. The log
// and the Windows folder variable are shared by the whole process, so the Event and Installed
// constructors reset or set them before a test acts.
constexpr INT kUntouched = 77;

// The printer must be declared before the handle: members are initialised in that order, and the
// handle is opened from the printer.
struct Event {
  kesh_test::PrinterFolder printer{u"Kesh Event"};
  HANDLE handle = printer.Open();
  Event() { sheet_doubles::reset(); }
  INT Send(INT event, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut, HDC hdc = nullptr) {
    // Starting from 77, which is neither of the answers 0 and 1, tells an event that was answered
    // with 0 from one whose result was never written.
    INT result = kUntouched;
    // The call returns S_OK even for events it does not support. Only the result tells the two
    // apart.
    EXPECT_EQ(OEMDocumentEvent(handle, hdc, event, cbIn, pvIn, cbOut, pvOut, &result), S_OK);
    return result;
  }
};

// A filter record with room for `allocated` events, filled with a pattern.
struct Filter {
  // The last 8 bytes lie beyond the allocated entries, so a write past the array changes the
  // pattern there. For 4 entries the array takes 16 bytes, followed by this tail.
  std::vector<BYTE> bytes;
  explicit Filter(UINT allocated) : bytes(offsetof(DOCEVENT_FILTER, aDocEventCall) + allocated * 4 + 8, 0xAB) {
    Get()->cbSize = (UINT)bytes.size();
    Get()->cElementsAllocated = allocated;
  }
  // The record is a view into the vector's storage, so the vector must not be resized while a
  // pointer from here is in use.
  DOCEVENT_FILTER* Get() { return reinterpret_cast<DOCEVENT_FILTER*>(bytes.data()); }
};

}  // namespace

// ---- QUERYFILTER ----

TEST(DocumentEvent, QueryFilterAsksForTheTwoCreateEvents) {
  Event e;
  Filter f(4);
  EXPECT_EQ(e.Send(DOCUMENTEVENT_QUERYFILTER, 0, nullptr, (ULONG)f.bytes.size(), f.Get()), DOCUMENTEVENT_SUCCESS);
  EXPECT_EQ(f.Get()->cElementsReturned, 2u);
  // 1 and 2 are CREATEDCPRE and CREATEDCPOST, the two events for which the spooler is to call
  // again.
  EXPECT_EQ(f.Get()->aDocEventCall[0], 1u);
  EXPECT_EQ(f.Get()->aDocEventCall[1], 2u);
  EXPECT_EQ(f.Get()->cElementsAllocated, 4u);
  EXPECT_EQ(f.Get()->aDocEventCall[2], 0xABABABABu);  // the rest is not written

  // Exactly room for two.
  Filter two(2);
  // 24 bytes are the 16 before the array plus two entries of 4. One byte less is refused in the
  // next test.
  EXPECT_EQ(e.Send(DOCUMENTEVENT_QUERYFILTER, 0, nullptr, 24, two.Get()), DOCUMENTEVENT_SUCCESS);
  EXPECT_EQ(two.Get()->cElementsReturned, 2u);
}

// Too little room, no record or a record shorter than what would be written:
// nothing is written and the answer is 0.
TEST(DocumentEvent, QueryFilterWritesNothingWithoutRoom) {
  Event e;
  struct Case {
    UINT allocated;
    ULONG cbOut;
    // The first two rows state plenty of bytes but fewer than two entries, so the count alone must
    // refuse them. The last three have enough entries but too few bytes: 23 is one short, 16
    // covers just the fields before the array.
    bool nullOut;
  } cases[] = {{1, 64, false}, {0, 64, false}, {4, 64, true}, {4, 23, false}, {4, 16, false}, {4, 0, false}};
  for (const Case& c : cases) {
    Filter f(c.allocated);
    // The copy is taken after the constructor filled in the sizes, so the comparison covers the
    // header fields as well as the array and the tail.
    std::vector<BYTE> before = f.bytes;
    EXPECT_EQ(e.Send(DOCUMENTEVENT_QUERYFILTER, 0, nullptr, c.cbOut, c.nullOut ? nullptr : f.Get()),
              DOCUMENTEVENT_UNSUPPORTED)
        << c.allocated << " " << c.cbOut;
    EXPECT_EQ(f.bytes, before);
  }
}

// ---- CREATEDCPRE ----

TEST(DocumentEvent, CreateDcPreHandsBackTheApplicationsDevmode) {
  Event e;
  DEVMODEW devmode{};
  DOCEVENT_CREATEDCPRE in{nullptr, nullptr, &devmode, FALSE};
  DEVMODEW* out = nullptr;
  EXPECT_EQ(e.Send(DOCUMENTEVENT_CREATEDCPRE, sizeof in, &in, sizeof out, &out), DOCUMENTEVENT_SUCCESS);
  // The answer is the application's own pointer, not a copy, so the DEVMODE stays owned by the
  // application and must outlive the use of it.
  EXPECT_EQ(out, &devmode);

  // This address is never dereferenced. It only has to differ from null and from &devmode, so that
  // a write of either would show.
  DEVMODEW* const sentinel = reinterpret_cast<DEVMODEW*>(0x5A5A);
  struct Case {
    ULONG cbIn;
    bool nullIn;
    ULONG cbOut;
    bool nullOut;
  } cases[] = {
      {4, false, 8, false},          // the input is too short
      {8, false, 8, false},          // too short to hold the DEVMODE pointer
      {23, false, 8, false},
      {sizeof in, true, 8, false},   // no input
      {sizeof in, false, 4, false},  // the output cannot hold a pointer
      {sizeof in, false, 0, false},
      {sizeof in, false, 8, true},   // no output
  };
  for (const Case& c : cases) {
    out = sentinel;
    EXPECT_EQ(e.Send(DOCUMENTEVENT_CREATEDCPRE, c.cbIn, c.nullIn ? nullptr : &in, c.cbOut, c.nullOut ? nullptr : &out),
              DOCUMENTEVENT_UNSUPPORTED)
        << c.cbIn << " " << c.cbOut;
    EXPECT_EQ(out, sentinel);
  }
}

// ---- CREATEDCPOST ----

TEST(DocumentEvent, CreateDcPostSendsTheEscapesOnce) {
  Event e;
  kesh_test::FullDevmode devmode(64);
  DEVMODEW* pointer = devmode.Public();
  HDC hdc = reinterpret_cast<HDC>(0xDC);
  // The input is the address of a DEVMODE pointer, not the DEVMODE itself, which is why its size
  // is that of a pointer.
  EXPECT_EQ(e.Send(DOCUMENTEVENT_CREATEDCPOST, sizeof pointer, &pointer, 0, nullptr, hdc), DOCUMENTEVENT_SUCCESS);
  // Comparing the whole joined log, rather than searching it, also proves that the escapes were
  // sent once and that no other recorded call was made.
  EXPECT_EQ(sheet_doubles::log().Joined(), "aruSendJobEscapes\n");
  EXPECT_EQ(sheet_doubles::log().escapeDc, hdc);
  // The context handed to the escape sender must carry the expected tag and the very printer
  // handle the event came with.
  EXPECT_EQ(sheet_doubles::log().escapeContextCopy.tag, DAL_UI_TAG);
  EXPECT_EQ(sheet_doubles::log().escapeContextCopy.printer, e.handle);
  // A failing escape does not change the answer.
  EXPECT_EQ(e.Send(DOCUMENTEVENT_CREATEDCPOST, 8, &pointer, 0, nullptr, hdc), DOCUMENTEVENT_SUCCESS);
}

// Each row spoils a fresh DEVMODE in one way, so a refusal can be put down to that one check. The
// extra size is off by one in both directions because it must match exactly; a larger private part
// is no more acceptable than a smaller one.
TEST(DocumentEvent, CreateDcPostRefusesABadPrivatePart) {
  Event e;
  DiagCapture capture;
  struct Case {
    const char* name;
    void (*spoil)(kesh_test::FullDevmode&);
  } cases[] = {
      {"extra one short", [](kesh_test::FullDevmode& d) { d.Public()->dmDriverExtra -= 1; }},
      {"extra one more", [](kesh_test::FullDevmode& d) { d.Public()->dmDriverExtra += 1; }},
      {"core size wrong", [](kesh_test::FullDevmode& d) { d.CoreSize(60); }},
      {"marker", [](kesh_test::FullDevmode& d) { d.Private()->marker = 0x4450444E; }},
  };
  for (const auto& c : cases) {
    kesh_test::FullDevmode devmode(64);
    c.spoil(devmode);
    DEVMODEW* pointer = devmode.Public();
    // Without clearing, the message left by the previous row would satisfy the check for this one.
    capture.Clear();
    EXPECT_EQ(e.Send(DOCUMENTEVENT_CREATEDCPOST, 8, &pointer, 0, nullptr), DOCUMENTEVENT_UNSUPPORTED) << c.name;
    EXPECT_TRUE(capture.Contains("Invalid Private DEVMODE\r\n")) << c.name << capture.Text();
  }
  // No DEVMODE at all: no trace, answer 0.
  DEVMODEW* none = nullptr;
  capture.Clear();
  EXPECT_EQ(e.Send(DOCUMENTEVENT_CREATEDCPOST, 8, &none, 0, nullptr), DOCUMENTEVENT_UNSUPPORTED);
  EXPECT_EQ(e.Send(DOCUMENTEVENT_CREATEDCPOST, 8, nullptr, 0, nullptr), DOCUMENTEVENT_UNSUPPORTED);
  kesh_test::FullDevmode good(64);
  DEVMODEW* pointer = good.Public();
  // The DEVMODE is valid here and only the stated input size is too small, so the refusal comes
  // before the private part is looked at and leaves no trace.
  EXPECT_EQ(e.Send(DOCUMENTEVENT_CREATEDCPOST, 4, &pointer, 0, nullptr), DOCUMENTEVENT_UNSUPPORTED);
  EXPECT_FALSE(capture.Contains("Invalid Private DEVMODE"));
  // The log has been collecting since the Event was built, so this covers the spoiled DEVMODEs
  // above too: none of them led to an escape.
  EXPECT_TRUE(sheet_doubles::log().calls.empty()) << sheet_doubles::log().Joined();
}

// ---- other events and the 32-bit host ----

TEST(DocumentEvent, OtherEventsAnswerZero) {
  Event e;
  for (INT event : std::initializer_list<INT>{DOCUMENTEVENT_STARTDOC, DOCUMENTEVENT_ENDDOC, DOCUMENTEVENT_RESETDCPRE, DOCUMENTEVENT_ESCAPE, 0, 99})
    EXPECT_EQ(e.Send(event, 0, nullptr, 0, nullptr), DOCUMENTEVENT_UNSUPPORTED) << event;
  // The result pointer may be null for an event that is not handled; the call still returns S_OK.
  EXPECT_EQ(OEMDocumentEvent(e.handle, nullptr, DOCUMENTEVENT_STARTDOC, 0, nullptr, 0, nullptr, nullptr), S_OK);
}

// Inside the spooler's 32-bit application host every event is left alone: a
// copy of the probe program named SPLWOW64.EXE sends them.
TEST(DocumentEvent, NothingInsideTheApplicationHost) {
  char dir[] = "/tmp/kesh-splwow-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Both copies hold the same program and differ only in file name, so any difference in their
  // output comes from the name of the running process.
  for (const char* name : {"SPLWOW64.EXE", "probe"}) {
    std::string copy = std::string(dir) + "/" + name;
    std::filesystem::copy_file(KESH_EVENT_PROBE, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    FILE* pipe = popen(("'" + copy + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char out[256] = {};
    size_t n = fread(out, 1, sizeof out - 1, pipe);
    pclose(pipe);
    // QUERYFILTER, CREATEDCPRE, CREATEDCPOST, STARTDOC: hresult and answer each.
    EXPECT_EQ(std::string(out, n), std::string(name) == "probe" ? "0 1 0 1 0 1 0 0 escapes 1 filter 2\n"
                                                                 : "0 77 0 77 0 77 0 77 escapes 0 filter 0\n")
        << name;
    // The copy has to go before the loop ends, since rmdir removes only an empty folder.
    std::filesystem::remove(copy);
  }
  rmdir(dir);
}

// ---- printer events ----

namespace {

// A copy of a fixture printer with empty printer data, and a Windows folder
// for the model database.
struct Installed {
  kesh_test::FixturePrinter printer;
  std::filesystem::path windows;
  explicit Installed(const std::string& id) : printer(id) {
    sheet_doubles::reset();
    // Opening with trunc and dropping the stream at once leaves an empty file, so a value found
    // later was written by the event under test.
    std::ofstream(printer.Folder() + "/printer-data.txt", std::ios::binary | std::ios::trunc);
    windows = std::filesystem::path(printer.Folder()) / "windows";
    std::filesystem::create_directories(windows / "System32");
    setenv("KESH_WINDOWS_DIR", windows.c_str(), 1);
  }
  // The variable holds for the whole process, so two Installed objects must not overlap: the first
  // to go would take the folder setting from the other.
  ~Installed() { unsetenv("KESH_WINDOWS_DIR"); }
  // The dependency XML is keyed by this driver name. Taking it from the spooler makes the entry
  // match the fixture printer whatever its id.
  std::string Model() { return KeshSpoolerDriverEntry(printer.Name().c_str(), "Name"); }
  // The model-dependency XML: these depflags and the model database values.
  void Xml(const std::vector<std::string>& depflags) {
    printer
        .File("derdep_event.xml",
              kesh_test::DependencyXml({{{Model()},
                                         depflags,
                                         {{"modelinfos", "modelname", "KESH5200"},
                                          {"derdb64items", "loaddll", "keshload.dll"},
                                          {"derdb64items", "version", "1.2"}}}}))
        .DependentFiles({"derdep_event.xml"});
  }
  std::string Ini() { return printer.ReadFile("../windows/System32/derdb.ini"); }
  // Returns nullopt when the value cannot be read into 4 bytes, which the tests use to tell a
  // value that was not written from one written as 0.
  std::optional<DWORD> Value(const char* name) {
    HANDLE h = printer.Open();
    std::u16string wide = KeshWideFromUtf8(name);
    DWORD type = 0, needed = 0, data = 0;
    if (GetPrinterDataW(h, wide.data(), &type, (BYTE*)&data, 4, &needed) != ERROR_SUCCESS) return std::nullopt;
    return data;
  }
  HRESULT Event(INT event, DWORD* device, DWORD* document) {
    // The event takes a writable string, so the name is copied into a local that lives until the
    // call returns.
    std::u16string name = printer.Name();
    return oemPrinterEvent(name.data(), event, 0, 0, device, document, 2, 8);
  }
};

}  // namespace

TEST(PrinterEvent, OnlyInitializeIsAnswered) {
  Installed p("kesh-xps");
  // With a database entry in place, the empty INI below is due to the event and not to a lack of
  // data to write.
  p.Xml({});
  DWORD device = 2, document = 0;
  for (INT event : std::initializer_list<INT>{PRINTER_EVENT_DELETE, PRINTER_EVENT_ADD_CONNECTION,
                                              PRINTER_EVENT_DELETE_CONNECTION, 5, 0}) {
    EXPECT_EQ(p.Event(event, &device, &document), E_NOTIMPL) << event;
  }
  EXPECT_FALSE(p.Value("DriverPDL"));
  EXPECT_EQ(p.Ini(), "");
  EXPECT_EQ(document, 0u);
}

// The model database entry and the UI values; a fresh plug-in object's caches
// (2 and 0) decide the sheet values.
TEST(PrinterEvent, InitializeWritesTheIniAndTheUiValues) {
  struct Case {
    const char* id;
    std::vector<std::string> listed;
    DWORD docUi;
    // Here nullopt demands that GenericKMWSSupport is absent, while 0 demands that it was written
    // as 0. The kesh-xps row lists the flag and still expects no value.
    std::optional<DWORD> generic;
  } cases[] = {
      {"kesh-kmws", {"SupportDocUiReplace"}, 1, 0},
      {"kesh-kmws", {}, 2, 0},
      {"kesh-kmws", {"GenericKMWS"}, 2, 1},
      {"kesh-xps", {"GenericKMWS"}, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    Installed p(c.id);
    // Both sizes are scaled by the same factor, 25400 / 1200: the width 1200 becomes 25400 and the
    // length 2400 becomes 50800.
    p.printer.ReplaceLines(p.printer.DataFile(), "*MinSize:", "*MinSize: PAIR(1200, 2400)");
    p.Xml(c.listed);
    DWORD device = 2, document = 0;
    ASSERT_EQ(p.Event(PRINTER_EVENT_INITIALIZE, &device, &document), S_OK) << c.id;
    EXPECT_NE(p.Ini().find("[KESH5200]"), std::string::npos) << p.Ini();
    EXPECT_NE(p.Ini().find("LoadDll=keshload.dll"), std::string::npos) << p.Ini();
    EXPECT_EQ(p.Value("CustomWidMin"), 25400u) << c.id;
    EXPECT_EQ(p.Value("CustomLenMin"), 50800u) << c.id;
    EXPECT_EQ(p.Value("DriverPDL"), std::string(c.id) == "kesh-kmws" ? 11u : 40u) << c.id;
    EXPECT_EQ(p.Value("UiHideCapability"), 1u);
    EXPECT_EQ(p.Value("DevUiHideFlags"), 2u);
    EXPECT_EQ(p.Value("DocUiHideFlags"), c.docUi) << c.id;
    // The document flags are handed back to the caller as well as stored: 1 when
    // SupportDocUiReplace is listed, otherwise 2. The variable starts at 0, so either value proves
    // a write.
    EXPECT_EQ(document, c.docUi);
    EXPECT_EQ(device, 2u);
    EXPECT_EQ(p.Value("GenericKMWSSupport"), c.generic) << c.id;
  }
}

// Without a model database entry the INI is skipped and the values still written.
TEST(PrinterEvent, InitializeWithoutModelDatabaseEntry) {
  // Xml is not called, so the model has no entry. The sheet value is then 2, the same as for an
  // entry that lists no flags.
  Installed p("kesh-xps");
  DWORD device = 2, document = 0;
  EXPECT_EQ(p.Event(PRINTER_EVENT_INITIALIZE, &device, &document), S_OK);
  EXPECT_EQ(p.Ini(), "");
  EXPECT_EQ(p.Value("DriverPDL"), 40u);
  EXPECT_EQ(document, 2u);
}

// The XML and Windows folder belong to an installed printer, but the event names another. The
// failed open ends the event with E_FAIL before the INI or the document flags are touched, and a
// null name fails the same way.
TEST(PrinterEvent, UnknownPrinterSkipsTheIni) {
  Installed p("kesh-xps");
  p.Xml({});
  DiagCapture capture;
  DWORD device = 2, document = 0;
  WCHAR name[] = u"Kesh No Such Printer";
  EXPECT_EQ(oemPrinterEvent(name, PRINTER_EVENT_INITIALIZE, 0, 0, &device, &document, 2, 8), E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR UI: Failed OpenPrinter(..)\r\n")) << capture.Text();
  EXPECT_EQ(oemPrinterEvent(nullptr, PRINTER_EVENT_INITIALIZE, 0, 0, &device, &document, 2, 8), E_FAIL);
  EXPECT_EQ(p.Ini(), "");
  EXPECT_EQ(document, 0u);
}
