// The spooler's capabilities and forms, the printer device context, the driver
// records of levels A2 and W4, and the ANSI file and library calls, over the
// fixture printers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/file.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/spooler.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "tests/printer_folder.h"

namespace {

using kesh_test::FixturePrinter;

// Slots have a fixed width, so slot 4 of 64 characters starts at 256. When a name fills its slot,
// find gives npos and substr keeps all the characters instead of running into the next slot.
std::u16string Slot(const std::vector<WCHAR>& names, size_t index, size_t chars) {
  std::u16string s(names.data() + index * chars, chars);
  return s.substr(0, s.find(u'\0'));
}

// Each list is asked for twice: without a buffer the call returns the count, with one it fills the
// slots and returns the count again. The call gets no buffer size, so the caller must size the
// buffer from the count and the slot width.
TEST(PrinterCapabilities, PapersBinsAndMediaTypesInThePrintersOrder) {
  FixturePrinter printer("kesh-xps");
  LPCWSTR name = u"kesh-xps";
  int count = DeviceCapabilitiesW(name, u"KESH:", DC_PAPERNAMES, nullptr, nullptr);
  ASSERT_EQ(count, 15);  // 14 papers and one name without a paper
  // 15 slots of 64 plus one marker make 961 units; the marker shows any write beyond the last
  // slot.
  std::vector<WCHAR> names(size_t(count) * 64 + 1, WCHAR(0xBEEF));
  EXPECT_EQ(DeviceCapabilitiesW(name, u"KESH:", DC_PAPERNAMES, names.data(), nullptr), count);
  EXPECT_EQ(names.back(), WCHAR(0xBEEF));  // nothing written past the slots
  EXPECT_EQ(Slot(names, 0, 64), u"Letter");
  EXPECT_EQ(Slot(names, 4, 64), u"A4");
  EXPECT_EQ(Slot(names, 14, 64), u"Kesh Name Without Paper");
  // A name of 64 characters fills its slot: no terminator inside it.
  std::u16string full(names.data() + 13 * 64, 64);
  EXPECT_EQ(full, u"Kesh Long Form Name Filling A Whole Sixty-Four Character Slot 64");
  // Index 895 is the last unit of slot 13, where a cut or terminated name would leave a NUL.
  EXPECT_NE(names[14 * 64 - 1], 0);

  // One fewer than the names: the entry without a paper has no id. Names and ids therefore pair by
  // index only for the first 14.
  ASSERT_EQ(DeviceCapabilitiesW(name, nullptr, DC_PAPERS, nullptr, nullptr), 14);
  std::vector<WORD> papers(14);
  // The output parameter is typed as text whatever the query returns; here it receives 16-bit ids.
  ASSERT_EQ(DeviceCapabilitiesW(name, nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(papers.data()), nullptr), 14);
  EXPECT_EQ(papers, (std::vector<WORD>{1, 5, 7, 8, 9, 11, 12, 13, 17, 20, 43, 82, 520, 521}));

  std::vector<WCHAR> bins(5 * 24);
  ASSERT_EQ(DeviceCapabilitiesW(name, nullptr, DC_BINNAMES, bins.data(), nullptr), 5);
  EXPECT_EQ(Slot(bins, 0, 24), u"Automatically Select");
  EXPECT_EQ(Slot(bins, 4, 24), u"Large Capacity Tray");
  std::vector<WORD> binIds(5);
  ASSERT_EQ(DeviceCapabilitiesW(name, nullptr, DC_BINS, reinterpret_cast<LPWSTR>(binIds.data()), nullptr), 5);
  EXPECT_EQ(binIds, (std::vector<WORD>{7, 4, 258, 259, 260}));

  std::vector<WCHAR> media(5 * 64);
  ASSERT_EQ(DeviceCapabilitiesW(name, nullptr, DC_MEDIATYPENAMES, media.data(), nullptr), 5);
  EXPECT_EQ(Slot(media, 1, 64), u"Recycled");
  // Media ids are 32 bits wide, unlike those of papers and bins. Five of them take 20 bytes, so a
  // WORD vector of the same length would be overrun.
  std::vector<DWORD> mediaIds(5);
  ASSERT_EQ(DeviceCapabilitiesW(name, nullptr, DC_MEDIATYPES, reinterpret_cast<LPWSTR>(mediaIds.data()), nullptr), 5);
  EXPECT_EQ(mediaIds, (std::vector<DWORD>{257, 258, 259, 260, 261}));

  // Failure is -1, which keeps it apart from 0, the answer for a printer with an empty list.
  EXPECT_EQ(DeviceCapabilitiesW(u"No Such Printer", nullptr, DC_PAPERS, nullptr, nullptr), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(DeviceCapabilitiesW(name, nullptr, 3 /* DC_PAPERSIZE */, nullptr, nullptr), -1);
  EXPECT_EQ(DeviceCapabilitiesW(nullptr, nullptr, DC_PAPERS, nullptr, nullptr), -1);
}

TEST(PrinterCapabilities, DamagedOrMissingCapabilitiesFiles) {
  FixturePrinter printer("kesh-xps");
  const std::string file = printer.Folder() + "/capabilities.txt";
  const std::string damaged[] = {
      "paper\t9\tA4\t2100\n",                              // too few fields
      "paper\tnine\tA4\t2100\t2970\t42\t42\t42\t42\n",      // not a number
      "paper\t9\tA4\t2100\t2970\t1100\t42\t1100\t42\n",     // margins cover the paper
      "paper\t70000\tA4\t2100\t2970\t42\t42\t42\t42\n",    // id beyond 16 bits
      "form\t7\tA4\t1\t1\t0\t0\t1\t1\n",                    // unknown flags
      "tray\t1\tTray 1\n",                                  // unknown entry
      "bin\t1\n",                                           // no name
      "paper\t9\t\xff\xfe\t99999999999\t1\t1\t1\t1\t1\n",
  };
  for (const std::string& text : damaged) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call. Each round replaces the file under the same printer, so the calls have to read it
    // afresh.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(DeviceCapabilitiesW(u"kesh-xps", nullptr, DC_PAPERS, nullptr, nullptr), -1) << text;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << text;
    KeshPrinterCapabilities caps;
    std::string error;
    EXPECT_FALSE(KeshSpoolerReadCapabilities(u"kesh-xps", &caps, &error));
    EXPECT_EQ(error.rfind("capabilities.txt: line 1: ", 0), 0u) << error;
    HANDLE h = printer.Open();
    DWORD needed = 0, returned = 0;
    EXPECT_FALSE(EnumFormsA(h, 1, nullptr, 0, &needed, &returned)) << text;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << text;
  }
  std::remove(file.c_str());
  // With the file gone the list is empty and the call succeeds with 0, where a damaged file gave
  // -1.
  EXPECT_EQ(DeviceCapabilitiesW(u"kesh-xps", nullptr, DC_PAPERNAMES, nullptr, nullptr), 0);
}

// A printer folder without a capabilities file has no forms: the list is
// empty, not a buffer that is always too small.
TEST(PrinterCapabilities, NoCapabilitiesFileGivesAnEmptyFormList) {
  FixturePrinter printer("kesh-xps");
  std::remove((printer.Folder() + "/capabilities.txt").c_str());
  HANDLE h = printer.Open();
  ASSERT_NE(h, nullptr);
  // Both start at 7 so that the zeros below prove the call wrote them.
  DWORD needed = 7, returned = 7;
  EXPECT_TRUE(EnumFormsA(h, 1, nullptr, 0, &needed, &returned));
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(returned, 0u);
}

TEST(PrinterCapabilities, FormsWithUserDefinedOnesAtFlagsZero) {
  FixturePrinter printer("kesh-xps");
  HANDLE h = printer.Open();
  ASSERT_NE(h, nullptr);
  DWORD needed = 0, returned = 7;
  EXPECT_FALSE(EnumFormsA(h, 1, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(returned, 0u);
  // The records alone take 15 times the structure size; the names they point to need room on top.
  ASSERT_GT(needed, 15 * sizeof(FORM_INFO_1A));
  std::vector<BYTE> buffer(needed);
  // One byte short must fail. The call also writes needed, and the next call relies on it still
  // holding the full size.
  EXPECT_FALSE(EnumFormsA(h, 1, buffer.data(), needed - 1, &needed, &returned));
  ASSERT_TRUE(EnumFormsA(h, 1, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 15u);
  auto* forms = reinterpret_cast<FORM_INFO_1A*>(buffer.data());
  std::vector<std::string> user;
  for (DWORD i = 0; i < returned; ++i) {
    // Each name has to lie behind the record array and before the end of the buffer, so the buffer
    // alone keeps the strings alive.
    EXPECT_GE(reinterpret_cast<BYTE*>(forms[i].pName), buffer.data() + returned * sizeof(FORM_INFO_1A));
    EXPECT_LT(reinterpret_cast<BYTE*>(forms[i].pName), buffer.data() + needed);
    // FORM_USER is zero, so it has to be compared for equality; a bit test would never match.
    if (forms[i].Flags == FORM_USER) user.push_back(forms[i].pName);
  }
  EXPECT_STREQ(forms[4].pName, "A4");
  EXPECT_EQ(forms[4].Flags, FORM_BUILTIN);
  // Forms count in thousandths of a millimetre, the capabilities in tenths: 2100 becomes 210000.
  EXPECT_EQ(forms[4].Size.cx, 210000);
  EXPECT_EQ(forms[4].Size.cy, 297000);
  // The right edge equals the full paper width, so no margin is taken off the form's area.
  EXPECT_EQ(forms[4].ImageableArea.right, 210000);
  EXPECT_EQ(user, (std::vector<std::string>{"Kesh Custom Form",
                                            "Kesh Long Form Name Filling A Whole Sixty-Four Character Slot 64",
                                            "Kesh Unlisted Form"}));
  EXPECT_FALSE(EnumFormsA(h, 2, buffer.data(), needed, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  EXPECT_FALSE(EnumFormsA(nullptr, 1, buffer.data(), needed, &needed, &returned));
}

// Every paper at every resolution against what the description's generator
// worked out on its own.
TEST(PrinterDeviceContext, MetricsEqualTheDescription) {
  FixturePrinter printer("kesh-xps");
  // A data line holds a paper id, a resolution and six values in the order of the indexes array
  // below; changing one order without the other would compare the wrong metrics.
  std::ifstream in(FixturePrinter::Source("kesh-xps") + "/expected-metrics.txt");
  std::string line;
  int checked = 0;
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int id, dpi, expected[6];
    fields >> id >> dpi;
    for (int& e : expected) fields >> e;
    dm.dmPaperSize = SHORT(id);
    // Sets both axes, because the loop expects the same resolution from LOGPIXELSX and LOGPIXELSY.
    dm.dmPrintQuality = dm.dmYResolution = SHORT(dpi);
    HDC dc = CreateDCW(u"WINSPOOL", u"kesh-xps", nullptr, &dm);
    ASSERT_NE(dc, nullptr) << line;
    const int indexes[] = {PHYSICALWIDTH, PHYSICALHEIGHT, PHYSICALOFFSETX, PHYSICALOFFSETY, HORZRES, VERTRES};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(GetDeviceCaps(dc, indexes[i]), expected[i]) << line << " index " << i;
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), dpi);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), dpi);
    // An index the device context does not know gives 0 and no error value.
    EXPECT_EQ(GetDeviceCaps(dc, 12345), 0);
    EXPECT_TRUE(DeleteDC(dc));
    ++checked;
  }
  // 14 papers at 3 resolutions are 42 lines. Without this count a missing or shortened file would
  // let the loop pass with little or nothing checked.
  EXPECT_EQ(checked, 14 * 3);
  // A4 at 600 dpi by hand: 2100 x 600 / 254 = 4960, 2970 x 600 / 254 = 7015.
  dm.dmPaperSize = DMPAPER_A4;
  dm.dmPrintQuality = dm.dmYResolution = 600;
  HDC dc = CreateDCW(u"winspool", u"kesh-xps", nullptr, &dm);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 4960);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), 7015);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), 99);
  // The offset comes off both sides: 4960 - 2 * 99 = 4762.
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 4762);
  EXPECT_TRUE(DeleteDC(dc));
  // A deleted context is no longer recognised: deleting it again fails, and its metrics read as 0.
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 0);
}

TEST(PrinterDeviceContext, DevmodesPapersAndRefusals) {
  FixturePrinter printer("kesh-xps");
  // No DEVMODE: the first paper (Letter) at 600 dpi.
  HDC dc = CreateDCW(u"WINSPOOL", u"kesh-xps", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  // Letter is 2159 tenths of a millimetre wide, and 254 of those make an inch: 2159 * 600 / 254 =
  // 5100 pixels.
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 2159 * 600 / 254);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 600);
  DeleteDC(dc);
  // A paper the printer does not list: the DEVMODE's own size, no margins;
  // resolutions given as negative quality levels count as 600 dpi.
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmPaperSize = 256;
  dm.dmPaperWidth = 1000;
  dm.dmPaperLength = 2000;
  // The axes are resolved separately: -4 turns into 600 dpi across, while the 300 dpi below
  // stands. Width and length both come to 2362 pixels, 1000 * 600 / 254 and 2000 * 300 / 254, each
  // rounded down.
  dm.dmPrintQuality = -4;
  dm.dmYResolution = 300;
  dc = CreateDCW(u"WINSPOOL", u"kesh-xps", nullptr, &dm);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 1000 * 600 / 254);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), 2000 * 300 / 254);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), 0);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, PHYSICALWIDTH));
  DeleteDC(dc);
  // For an unlisted paper the size can come only from the DEVMODE, so a width of zero leaves
  // nothing to build a context from.
  dm.dmPaperWidth = 0;
  EXPECT_EQ(CreateDCW(u"WINSPOOL", u"kesh-xps", nullptr, &dm), nullptr);
  EXPECT_EQ(CreateDCW(u"DISPLAY", u"kesh-xps", nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateDCW(u"WINSPOOL", u"No Such Printer", nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(CreateDCW(nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(PrinterDriver, AnsiLevelTwoAndWideLevelFour) {
  FixturePrinter printer("kesh-xps");
  // Given as bare names; the level 4 record below returns them with the driver folder in front.
  printer.DependentFiles({"keshstr.dll", "derdep_kesh.xml"});
  HANDLE h = printer.Open();
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverA(h, nullptr, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterDriverA(h, nullptr, 2, buffer.data(), needed, &needed));
  auto* a = reinterpret_cast<DRIVER_INFO_2A*>(buffer.data());
  EXPECT_STREQ(a->pName, "Kesh Colour 5200 XPS");
  EXPECT_EQ(std::string(a->pDataFile), printer.DriverFolder() + "/kesh_xps.gpd");
  EXPECT_EQ(std::string(a->pConfigFile), printer.DriverFolder() + "/coreui.dll");
  // The string lies inside the caller's buffer, so the pointers in the record die with it.
  EXPECT_LT(reinterpret_cast<BYTE*>(a->pConfigFile), buffer.data() + needed);
  // The ANSI call refuses level 3, although the wide call goes on to level 4 and stops at 5.
  EXPECT_FALSE(GetPrinterDriverA(h, nullptr, 3, buffer.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);

  EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 4, nullptr, 0, &needed));
  // Sized again, because level 4 needs a different amount of room than level 2 did.
  buffer.assign(needed, 0);
  ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 4, buffer.data(), needed, &needed));
  auto* w = reinterpret_cast<DRIVER_INFO_4W*>(buffer.data());
  EXPECT_EQ(KeshUtf8FromWide(w->pDependentFiles), printer.DriverFolder() + "/keshstr.dll");
  // The files form one block of strings, each with its own NUL, so the next starts one past the
  // terminator of the last. An empty string ends the block, which the check of the character
  // behind the second name confirms.
  LPCWSTR second = w->pDependentFiles + lstrlenW(w->pDependentFiles) + 1;
  EXPECT_EQ(KeshUtf8FromWide(second), printer.DriverFolder() + "/derdep_kesh.xml");
  EXPECT_EQ(second[lstrlenW(second) + 1], 0);
  EXPECT_EQ(w->pszzPreviousNames, nullptr);
  EXPECT_EQ(KeshUtf8FromWide(w->pDataFile), printer.DriverFolder() + "/kesh_xps.gpd");
  // The driver.txt entries the copy brought along survive the change of files.
  EXPECT_EQ(KeshSpoolerDriverEntry(u"kesh-xps", "CoreModel"), "kesh_xps-core.xml");
  EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 5, buffer.data(), needed, &needed));
}

TEST(PlatformAnsi, CreateFileALoadLibraryAAndSetErrorMode) {
  FixturePrinter printer("kesh-xps");
  std::string path = printer.DriverFolder() + "/d\xC3\xA9j\xC3\xA0.txt";  // UTF-8, the ANSI code page
  // The stream is a temporary and closes here, so the three bytes are written out before the file
  // is opened for reading.
  std::ofstream(path, std::ios::binary) << "GPD";
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  char text[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(f, text, sizeof text, &read, nullptr));
  // ReadFile adds no terminator; the string is built from the count it reported.
  EXPECT_EQ(std::string(text, read), "GPD");
  CloseHandle(f);
  EXPECT_EQ(CreateFileA((printer.DriverFolder() + "\\missing.gpd").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);

  HMODULE m = LoadLibraryA(KESH_TEST_LIBS "/testcomlib.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "DllGetClassObject"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(LoadLibraryA((printer.DriverFolder() + "/UNIRES.DLL").c_str()), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);

  // SetErrorMode returns the mode it replaces. Restoring the earlier mode therefore hands back the
  // one just set, and the process-wide setting does not leak into later tests.
  UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
  EXPECT_EQ(SetErrorMode(before), SEM_FAILCRITICALERRORS);
}

}  // namespace
