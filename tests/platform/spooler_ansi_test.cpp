// The spooler's ANSI entries: OpenPrinterA and GetPrinterDriverA level 6 are
// the wide entries with UTF-8 texts (the ANSI code page), so a name outside
// ASCII loses nothing on the way.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/spooler.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "tests/printer_folder.h"

namespace {

// Mixes a Latin letter outside ASCII with two characters that no single-byte Western code page
// holds, so the name survives a narrow call only as UTF-8.
const char16_t kName[] = u"Kesh Dr\u00fccker \u6771\u4eac";

// Two overloads let the same checks take wide and narrow records. A null becomes a visible word,
// so two nulls compare equal and a null never passes for an empty text.
std::string Narrow(LPCWSTR text) { return text ? KeshUtf8FromWide(text) : std::string("<null>"); }
std::string Narrow(LPCSTR text) { return text ? std::string(text) : std::string("<null>"); }

// A zero-separated list ending in two zeros, as its entries.
template <class Char>
std::vector<std::string> Entries(const Char* list) {
  std::vector<std::string> out;
  // Steps over each text and its zero, and stops at the empty one that ends the list. A null list
  // gives no entries either, so a test that must tell the two apart has to look at the pointer.
  for (; list && *list; list += std::char_traits<Char>::length(list) + 1) out.push_back(Narrow(list));
  return out;
}

// Writing a value shows which access the handle really got: refused with ERROR_ACCESS_DENIED after
// asking for use, accepted after asking to administer.
TEST(SpoolerAnsi, OpenPrinterAByItsUtf8Name) {
  kesh_test::PrinterFolder printer(kName);
  std::string name = KeshUtf8FromWide(kName);
  HANDLE h = nullptr;
  PRINTER_DEFAULTSA use{nullptr, nullptr, PRINTER_ACCESS_USE};
  ASSERT_TRUE(OpenPrinterA(name.data(), &h, &use));
  DWORD one = 1;
  // SetPrinterDataW returns the error code itself, not a BOOL, so success is 0 and GetLastError is
  // not consulted.
  EXPECT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"Value"), REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
            DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(ClosePrinter(h));
  PRINTER_DEFAULTSA administer{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  ASSERT_TRUE(OpenPrinterA(name.data(), &h, &administer));
  EXPECT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"Value"), REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), 0u);
  EXPECT_TRUE(ClosePrinter(h));
  // Null defaults are accepted, and the printer opens without a stated access.
  ASSERT_TRUE(OpenPrinterA(name.data(), &h, nullptr));
  EXPECT_TRUE(ClosePrinter(h));

  // The literal is split because a hexadecimal escape takes as many hex digits as follow, and the
  // c of "cker" would be read as one.
  std::string unknown = "Kesh Dr\xc3\xbc" "cker";  // the name cut short
  // Starts non-null so that the check below proves a failed open clears the handle.
  h = reinterpret_cast<HANDLE>(0x1);
  EXPECT_FALSE(OpenPrinterA(unknown.data(), &h, &use));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(OpenPrinterA(nullptr, &h, &use));
  EXPECT_FALSE(OpenPrinterA(name.data(), nullptr, &use));
}

// Level 6 carries level 4's files as the wide entry gives them.
TEST(SpoolerAnsi, DriverInfoLevel6MatchesTheWideRecord) {
  kesh_test::PrinterFolder printer(kName, "Kesh Colour \u00e9dition");
  printer.DriverFiles("kesh.gpd", "coreui.dll").DependentFiles({"keshpanel.dll", "derdep.xml", "r\u00e9s.dll"});
  HANDLE h = printer.Open();
  ASSERT_NE(h, nullptr);

  DWORD needed = 0;
  // The usual two calls: the first, without a buffer, fails but reports the size in bytes of the
  // record and its texts together.
  EXPECT_FALSE(GetPrinterDriverA(h, nullptr, 6, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GT(needed, sizeof(DRIVER_INFO_6A));
  // One byte less than reported must still fail, so the reported size is the real minimum and not
  // a generous guess.
  std::vector<BYTE> buffer(needed - 1);
  EXPECT_FALSE(GetPrinterDriverA(h, nullptr, 6, buffer.data(), needed - 1, &needed));
  // Filled with 0xCC so that a field the call leaves unwritten shows up as garbage instead of
  // passing for null or zero.
  buffer.assign(needed, 0xCC);
  ASSERT_TRUE(GetPrinterDriverA(h, nullptr, 6, buffer.data(), needed, &needed));
  const auto* a = reinterpret_cast<const DRIVER_INFO_6A*>(buffer.data());

  DWORD wideNeeded = 0;
  // Only the size is wanted here. The failure is expected, and the second call is the one that is
  // checked.
  GetPrinterDriverW(h, nullptr, 4, nullptr, 0, &wideNeeded);
  std::vector<BYTE> wideBuffer(wideNeeded);
  ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 4, wideBuffer.data(), wideNeeded, &wideNeeded));
  const auto* w = reinterpret_cast<const DRIVER_INFO_4W*>(wideBuffer.data());

  EXPECT_EQ(a->cVersion, w->cVersion);
  EXPECT_EQ(Narrow(a->pName), "Kesh Colour \u00e9dition");
  EXPECT_EQ(Narrow(a->pName), Narrow(w->pName));
  EXPECT_EQ(Narrow(a->pEnvironment), Narrow(w->pEnvironment));
  EXPECT_EQ(Narrow(a->pDriverPath), Narrow(w->pDriverPath));
  // Checked against the fixture's folder and not only against the wide record, so the same mistake
  // in both entries would still be noticed.
  EXPECT_EQ(Narrow(a->pDataFile), printer.DriverFolder() + "/kesh.gpd");
  EXPECT_EQ(Narrow(a->pConfigFile), Narrow(w->pConfigFile));
  EXPECT_EQ(Narrow(a->pHelpFile), Narrow(w->pHelpFile));
  EXPECT_EQ(Narrow(a->pDefaultDataType), Narrow(w->pDefaultDataType));
  EXPECT_EQ(Entries(a->pDependentFiles),
            (std::vector<std::string>{printer.DriverFolder() + "/keshpanel.dll", printer.DriverFolder() + "/derdep.xml",
                                      printer.DriverFolder() + "/r\u00e9s.dll"}));
  EXPECT_EQ(Entries(a->pDependentFiles), Entries(w->pDependentFiles));
  // These fields have no counterpart in level 4, so they are expected to be null or zero.
  EXPECT_EQ(a->pMonitorName, nullptr);
  EXPECT_EQ(a->pszzPreviousNames, nullptr);
  EXPECT_EQ(a->pszMfgName, nullptr);
  EXPECT_EQ(a->dwlDriverVersion, 0u);
  // Every text lies in the caller's buffer, after the record.
  for (LPCSTR text : {a->pName, a->pEnvironment, a->pDriverPath, a->pDataFile, a->pConfigFile, a->pDependentFiles}) {
    // The pointers are tied to the caller's memory: valid as long as the buffer is, with nothing
    // to free separately.
    EXPECT_GE(reinterpret_cast<const BYTE*>(text), buffer.data() + sizeof(DRIVER_INFO_6A));
    EXPECT_LT(reinterpret_cast<const BYTE*>(text), buffer.data() + needed);
  }

  // An empty dependent list still ends in two zeros.
  printer.DependentFiles({});
  // The handle was opened before the list changed, yet the call must answer the new state. The
  // buffer may be larger than needed, so its full size is passed.
  ASSERT_TRUE(GetPrinterDriverA(h, nullptr, 6, buffer.data(), DWORD(buffer.size()), &needed));
  a = reinterpret_cast<const DRIVER_INFO_6A*>(buffer.data());
  // Entries would show a null list as empty too, so the pointer and both zeros are checked
  // directly.
  ASSERT_NE(a->pDependentFiles, nullptr);
  EXPECT_EQ(a->pDependentFiles[0], 0);
  EXPECT_EQ(a->pDependentFiles[1], 0);

  // A large enough buffer does not help: the level is refused for itself, and so is a null handle
  // below, each with its own error.
  EXPECT_FALSE(GetPrinterDriverA(h, nullptr, 3, buffer.data(), DWORD(buffer.size()), &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  EXPECT_FALSE(GetPrinterDriverA(nullptr, nullptr, 6, buffer.data(), DWORD(buffer.size()), &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace
