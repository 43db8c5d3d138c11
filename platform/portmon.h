// The Standard TCP/IP port monitor of the spooler stand-in.
//
// A printer folder (platform/spooler.h) may hold port.txt, the printer's
// network port, Key=Value lines (UTF-8, '#' starts a comment line):
//   Name=IP_127.0.0.1     the port's name (GetPrinterW level 2 pPortName)
//   Protocol=1            1 raw TCP/IP, 2 LPR
//   SNMP=1                1 when SNMP status is enabled on the port
//   Address=127.0.0.1:161 the device's address (an SNMP agent "host[:port]")
//   Community=public      the SNMP community
// A printer without port.txt prints to a local port and has no port monitor.
//
// OpenPrinterW(",XcvPort <name>") (with an optional "\\server\" in front)
// opens the monitor of the registered printer's port of that name; XcvDataW
// sends it one command and ClosePrinter closes it.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

constexpr int MAX_PORTNAME_LEN = 64;
constexpr int MAX_NETWORKNAME_LEN = 49;
constexpr int MAX_SNMP_COMMUNITY_STR_LEN = 33;
constexpr int MAX_QUEUENAME_LEN = 33;
constexpr int MAX_IPADDR_STR_LEN = 16;

constexpr DWORD PROTOCOL_RAWTCP_TYPE = 1;
constexpr DWORD PROTOCOL_LPR_TYPE = 2;

// "GetConfigInfo" input.
struct CONFIG_INFO_DATA_1 {
  BYTE Reserved[128];
  DWORD dwVersion;  // 1
};
static_assert(sizeof(CONFIG_INFO_DATA_1) == 132);

// "GetConfigInfo" output.
struct PORT_DATA_1 {
  WCHAR sztPortName[MAX_PORTNAME_LEN];
  DWORD dwVersion;
  DWORD dwProtocol;
  DWORD cbSize;
  DWORD dwReserved;
  WCHAR sztHostAddress[MAX_NETWORKNAME_LEN];
  WCHAR sztSNMPCommunity[MAX_SNMP_COMMUNITY_STR_LEN];
  DWORD dwDoubleSpool;
  WCHAR sztQueue[MAX_QUEUENAME_LEN];
  WCHAR sztIPAddress[MAX_IPADDR_STR_LEN];
  BYTE Reserved[540];
  DWORD dwPortNumber;
  DWORD dwSNMPEnabled;
  DWORD dwSNMPDevIndex;
};
static_assert(sizeof(PORT_DATA_1) == 964);

// Commands: "GetConfigInfo" (CONFIG_INFO_DATA_1 of version 1 in, PORT_DATA_1
// out), "IPAddress" and "SNMPCommunity" (no input; the text with its
// terminator out). TRUE when the command reached the monitor, its result in
// *status: 0, ERROR_INSUFFICIENT_BUFFER (*needed the size), or
// ERROR_INVALID_PARAMETER (bad input, unknown command). FALSE and
// ERROR_INVALID_HANDLE for a handle that is not a port monitor's.
BOOL XcvDataW(HANDLE xcv, LPCWSTR command, BYTE* input, DWORD inputBytes, BYTE* output, DWORD outputBytes,
              DWORD* needed, DWORD* status);

// ---- the spooler's side, not Windows interfaces ----

struct KeshPortConfig {
  std::u16string name;
  DWORD protocol = 0;
  DWORD snmpEnabled = 0;
  std::u16string address;
  std::u16string community;
};
// port.txt of a printer folder; false when there is none.
bool KeshReadPortConfig(const std::string& folder, KeshPortConfig* config);
// The printer name names a port monitor (",XcvPort "): *opened is the result
// of opening it (a handle in *handle, or FALSE with the last error set).
bool KeshXcvOpen(LPCWSTR name, HANDLE* handle, BOOL* opened);
// Closes a port monitor's handle; false when the handle is not one.
bool KeshXcvClose(HANDLE handle);
// The folders of the registered printers, in registration order (spooler.cpp).
std::vector<std::string> KeshSpoolerFolders();
