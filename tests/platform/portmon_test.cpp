// The Standard TCP/IP port monitor of the spooler stand-in: port.txt of a
// printer folder through OpenPrinterW(",XcvPort ..."), XcvDataW and GetPrinterW.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/portmon.h"
#include "platform/spooler.h"
#include "platform/sync.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"
#include "tests/ui/snmp/snmp_agent.h"

namespace {

// The documented layout: the offsets the SNMP handler reads.
static_assert(offsetof(PORT_DATA_1, dwProtocol) == 132);
// The GetConfigInfo test reads the reply at these raw offsets, so a moved field stops the build
// here and not in a puzzling text mismatch. The host address has 242 - 144 = 98 bytes, which is 49
// UTF-16 units with the terminator.
static_assert(offsetof(PORT_DATA_1, sztHostAddress) == 144);
static_assert(offsetof(PORT_DATA_1, sztSNMPCommunity) == 242);
static_assert(offsetof(PORT_DATA_1, sztIPAddress) == 378);
static_assert(offsetof(PORT_DATA_1, dwPortNumber) == 952);
static_assert(offsetof(PORT_DATA_1, dwSNMPEnabled) == 956);

// Works on a copy because OpenPrinterW takes a mutable name. A refused name gives nullptr with the
// last error left for the caller, who also has to close a handle that did open.
HANDLE OpenXcv(const std::u16string& name) {
  std::u16string n = name;
  HANDLE h = nullptr;
  return OpenPrinterW(n.data(), &h, nullptr) ? h : nullptr;
}

// Reads up to the first NUL, so the buffer must contain a terminator; callers zero-fill it and
// make it larger than the text.
std::u16string Text(const std::vector<BYTE>& bytes) {
  return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()));
}

class PortMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two numbers come back from GetConfigInfo as the protocol at offset 132 and the SNMP
    // switch at 956. The third printer gets no port file and therefore reports the port KESH:.
    kesh_test::WritePort(network.Folder(), {"IP_10.0.0.7", 1, 1, "127.0.0.1:16161", "kesh-secret"});
    kesh_test::WritePort(lpr.Folder(), {"LPR_Queue", 2, 0, "127.0.0.1:16162", "other"});
  }
  // Runs after every test of the fixture: whichever calls a test made, the community text must not
  // have reached the traces.
  void TearDown() override { EXPECT_FALSE(traces.Contains("kesh-secret")) << traces.Text(); }
  // Declared ahead of the printers, so it is constructed before them and destroyed after them.
  DiagCapture traces;
  kesh_test::PrinterFolder network{u"Kesh Network"}, lpr{u"Kesh Lpr"}, local{u"Kesh Local"};
};

TEST_F(PortMonitor, ThePortNameInPrinterInfo) {
  struct Case {
    kesh_test::PrinterFolder* printer;
    const char16_t* port;
  } const cases[] = {{&network, u"IP_10.0.0.7"}, {&lpr, u"LPR_Queue"}, {&local, u"KESH:"}};
  for (const Case& c : cases) {
    HANDLE h = c.printer->Open();
    ASSERT_NE(h, nullptr);
    DWORD needed = 0;
    // Asks only for the size; the call with no buffer is expected to fail, so its result is not
    // looked at.
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, buffer.data(), needed, &needed));
    EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pPortName), c.port);
  }
}

// A server prefix and another letter case still find the port, while a mere beginning of a port
// name does not. KESH: is a port of the local printer but not one this monitor serves.
TEST_F(PortMonitor, OpeningByPortName) {
  struct Case {
    const char16_t* name;
    bool opens;
  } const cases[] = {{u",XcvPort IP_10.0.0.7", true},     {u"\\\\server\\,XcvPort IP_10.0.0.7", true},
                     {u",XcvPort ip_10.0.0.7", true},     {u",XcvPort LPR_Queue", true},
                     {u",XcvPort KESH:", false},          {u",XcvPort IP_10.0.0.", false},
                     {u",XcvMonitor Standard TCP/IP Port", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(KeshUtf8FromWide(c.name));
    HANDLE h = OpenXcv(c.name);
    EXPECT_EQ(h != nullptr, c.opens);
    if (!h) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
      continue;
    }
    // A monitor handle is no printer handle.
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &needed));
    EXPECT_TRUE(ClosePrinter(h));
    EXPECT_FALSE(ClosePrinter(h));
  }
}

TEST_F(PortMonitor, GetConfigInfo) {
  HANDLE h = OpenXcv(u",XcvPort IP_10.0.0.7");
  ASSERT_NE(h, nullptr);
  CONFIG_INFO_DATA_1 in{};
  in.dwVersion = 1;
  // The call is told of 964 bytes only; the spare bytes keep their 0xEE unless it writes beyond
  // them.
  std::vector<BYTE> out(sizeof(PORT_DATA_1) + 8, 0xEE);
  // Starts at 99 so that a status of 0 proves the call stored it.
  DWORD needed = 0, status = 99;
  // The return value says whether the command reached the monitor, and status carries the
  // monitor's own verdict. That is why the refused requests below still return TRUE.
  ASSERT_TRUE(XcvDataW(h, u"GetConfigInfo", reinterpret_cast<BYTE*>(&in), sizeof in, out.data(), 964, &needed, &status));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(needed, 964u);
  EXPECT_EQ(out[964], 0xEE);  // nothing past the record
  // Captures the buffer by reference, so the same helper reads the LPR reply later on.
  auto word = [&](size_t at) {
    DWORD v;
    std::memcpy(&v, &out[at], 4);
    return v;
  };
  auto text = [&](size_t at) { return std::u16string(reinterpret_cast<const char16_t*>(&out[at])); };
  EXPECT_EQ(text(0), u"IP_10.0.0.7");
  EXPECT_EQ(word(128), 1u);  // version
  EXPECT_EQ(word(132), 1u);  // raw TCP/IP
  EXPECT_EQ(word(136), 964u);
  EXPECT_EQ(text(144), u"127.0.0.1:16161");
  EXPECT_EQ(text(242), u"kesh-secret");
  // The host address keeps its ":16161", the IP address field loses it, and the port number below
  // is the protocol's 9100 and not 16161.
  EXPECT_EQ(text(378), u"127.0.0.1");
  EXPECT_EQ(word(952), 9100u);
  EXPECT_EQ(word(956), 1u);  // SNMP enabled

  // Short output, short or wrong input, unknown commands.
  status = 0;
  EXPECT_TRUE(XcvDataW(h, u"GetConfigInfo", reinterpret_cast<BYTE*>(&in), sizeof in, out.data(), 963, &needed, &status));
  EXPECT_EQ(status, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, 964u);
  EXPECT_TRUE(XcvDataW(h, u"GetConfigInfo", reinterpret_cast<BYTE*>(&in), 131, out.data(), 964, &needed, &status));
  EXPECT_EQ(status, ERROR_INVALID_PARAMETER);
  in.dwVersion = 2;
  EXPECT_TRUE(XcvDataW(h, u"GetConfigInfo", reinterpret_cast<BYTE*>(&in), sizeof in, out.data(), 964, &needed, &status));
  EXPECT_EQ(status, ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(XcvDataW(h, u"SetConfigInfo", nullptr, 0, out.data(), 964, &needed, &status));
  EXPECT_EQ(status, ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(ClosePrinter(h));

  // An LPR port with SNMP off.
  h = OpenXcv(u",XcvPort LPR_Queue");
  ASSERT_NE(h, nullptr);
  // Back to the accepted version; with 2 the call would still return TRUE, and the checks below
  // would read the reply of the first port.
  in.dwVersion = 1;
  ASSERT_TRUE(XcvDataW(h, u"GetConfigInfo", reinterpret_cast<BYTE*>(&in), sizeof in, out.data(), 964, &needed, &status));
  EXPECT_EQ(word(132), 2u);
  EXPECT_EQ(word(952), 515u);
  EXPECT_EQ(word(956), 0u);
  EXPECT_TRUE(ClosePrinter(h));
}

TEST_F(PortMonitor, AddressAndCommunityTexts) {
  HANDLE h = OpenXcv(u",XcvPort IP_10.0.0.7");
  ASSERT_NE(h, nullptr);
  struct Case {
    const char16_t* command;
    const char16_t* text;
  } const cases[] = {{u"IPAddress", u"127.0.0.1:16161"}, {u"SNMPCommunity", u"kesh-secret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(KeshUtf8FromWide(c.command));
    std::vector<BYTE> out(256, 0);
    DWORD needed = 0, status = 99;
    ASSERT_TRUE(XcvDataW(h, c.command, nullptr, 0, out.data(), 256, &needed, &status));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Text(out), c.text);
    EXPECT_EQ(needed, (std::char_traits<char16_t>::length(c.text) + 1) * 2);
    std::vector<BYTE> small(4, 0);
    EXPECT_TRUE(XcvDataW(h, c.command, nullptr, 0, small.data(), 4, &needed, &status));
    EXPECT_EQ(status, ERROR_INSUFFICIENT_BUFFER);
    // A buffer that is too small stays untouched; no part of the text is delivered.
    EXPECT_EQ(small, std::vector<BYTE>(4, 0));
  }
  EXPECT_TRUE(ClosePrinter(h));
  DWORD needed = 0, status = 0;
  // The reverse of the handle check in OpeningByPortName: with a printer handle the call itself
  // fails and sets the last error, and no status is consulted.
  EXPECT_FALSE(XcvDataW(network.Open(), u"IPAddress", nullptr, 0, nullptr, 0, &needed, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
