// The SNMP manager API (records of the SNMP utility functions and the manager
// calls) over net-snmp's single-session API, SNMPv1 only.
//
// An agent address is "host" or "host:port" (net-snmp's peer name; port 161 by
// default). Nothing reads net-snmp's configuration or MIB files: object
// identifiers are dotted numbers parsed here. A request waits the session's
// time-out (its request times the platform time scale, at least 10 ms) and
// sends the request once more per retry. The community goes only to net-snmp.
//
// Memory of the records (object identifiers, dynamic octet strings, binding
// lists) comes from SnmpUtilMemAlloc/ReAlloc and goes back with the SnmpUtil
// free calls.
#pragma once

#include "platform/wintypes.h"

typedef INT SNMPAPI;
constexpr SNMPAPI SNMPAPI_NOERROR = 1;
constexpr SNMPAPI SNMPAPI_ERROR = 0;

// ASN.1 types of values.
constexpr BYTE ASN_INTEGER = 0x02;
constexpr BYTE ASN_INTEGER32 = ASN_INTEGER;
constexpr BYTE ASN_OCTETSTRING = 0x04;
constexpr BYTE ASN_NULL = 0x05;
constexpr BYTE ASN_OBJECTIDENTIFIER = 0x06;
constexpr BYTE ASN_SEQUENCE = 0x30;
constexpr BYTE ASN_IPADDRESS = 0x40;
constexpr BYTE ASN_COUNTER32 = 0x41;
constexpr BYTE ASN_GAUGE32 = 0x42;
constexpr BYTE ASN_TIMETICKS = 0x43;
constexpr BYTE ASN_OPAQUE = 0x44;
constexpr BYTE ASN_COUNTER64 = 0x46;
constexpr BYTE ASN_UNSIGNED32 = 0x47;

// PDU types.
constexpr BYTE SNMP_PDU_GET = 0xA0;
constexpr BYTE SNMP_PDU_GETNEXT = 0xA1;
constexpr BYTE SNMP_PDU_RESPONSE = 0xA2;
constexpr BYTE SNMP_PDU_SET = 0xA3;

// Error statuses of a response.
constexpr INT SNMP_ERRORSTATUS_NOERROR = 0;
constexpr INT SNMP_ERRORSTATUS_TOOBIG = 1;
constexpr INT SNMP_ERRORSTATUS_NOSUCHNAME = 2;
constexpr INT SNMP_ERRORSTATUS_BADVALUE = 3;
constexpr INT SNMP_ERRORSTATUS_READONLY = 4;
constexpr INT SNMP_ERRORSTATUS_GENERR = 5;

// GetLastError after a failed manager call.
constexpr DWORD SNMP_MGMTAPI_TIMEOUT = 40;
constexpr DWORD SNMP_MGMTAPI_SELECT_FDERRORS = 41;
constexpr DWORD SNMP_MGMTAPI_INVALID_CTL = 46;
constexpr DWORD SNMP_MGMTAPI_INVALID_SESSION = 47;
constexpr DWORD SNMP_MGMTAPI_INVALID_BUFFER = 48;

typedef LONG AsnInteger32;
typedef AsnInteger32 AsnInteger;
typedef ULONG AsnUnsigned32;
typedef AsnUnsigned32 AsnCounter32;
typedef AsnUnsigned32 AsnGauge32;
typedef AsnUnsigned32 AsnTimeticks;

struct AsnCounter64 {
  ULONGLONG QuadPart;
};

struct AsnOctetString {
  BYTE* stream;
  UINT length;
  BOOL dynamic;  // the stream is the record's own (SnmpUtilMemAlloc)
};
typedef AsnOctetString AsnBits;
typedef AsnOctetString AsnSequence;
typedef AsnOctetString AsnIPAddress;
typedef AsnOctetString AsnOpaque;

struct AsnObjectIdentifier {
  UINT idLength;
  UINT* ids;
};
typedef AsnObjectIdentifier AsnObjectName;

struct AsnAny {
  BYTE asnType;
  union {
    AsnInteger32 number;
    AsnUnsigned32 unsigned32;
    AsnCounter64 counter64;
    AsnOctetString string;
    AsnBits bits;
    AsnObjectIdentifier object;
    AsnSequence sequence;
    AsnIPAddress address;
    AsnCounter32 counter;
    AsnGauge32 gauge;
    AsnTimeticks ticks;
    AsnOpaque arbitrary;
  } asnValue;
};
typedef AsnAny AsnObjectSyntax;

struct SnmpVarBind {
  AsnObjectName name;
  AsnObjectSyntax value;
};

struct SnmpVarBindList {
  SnmpVarBind* list;
  UINT len;
};

typedef void* LPSNMP_MGR_SESSION;

// ---- utilities ----
// Zero-filled blocks; ReAlloc of null allocates, and keeps the contents.
LPVOID SnmpUtilMemAlloc(UINT bytes);
LPVOID SnmpUtilMemReAlloc(LPVOID block, UINT bytes);
void SnmpUtilMemFree(LPVOID block);
// Frees the components and clears the record.
void SnmpUtilOidFree(AsnObjectIdentifier* oid);
// Frees what the value owns (dynamic strings, identifiers) and makes it NULL.
void SnmpUtilAsnAnyFree(AsnAny* any);
// Frees every binding's name and value, then the list; the list becomes empty.
void SnmpUtilVarBindListFree(SnmpVarBindList* list);

// ---- the manager ----
// Opens a session to the agent with the community (both texts are copied).
// Null when the address is refused (GetLastError tells why).
LPSNMP_MGR_SESSION SnmpMgrOpen(LPSTR agentAddress, LPSTR community, INT timeoutMs, INT retries);
// FALSE for a null or unknown session.
BOOL SnmpMgrClose(LPSNMP_MGR_SESSION session);
// "1.3.6.1.2.1.1.1.0" with a leading '.' is absolute; without it the text lies
// under mib-2 (1.3.6.1.2.1). Only decimal components of up to 4294967295,
// separated by single dots, are taken; anything else gives FALSE.
BOOL SnmpMgrStrToOid(LPSTR string, AsnObjectIdentifier* oid);
// One GET (SNMP_PDU_GET; other PDU types give SNMP_MGMTAPI_INVALID_CTL). On a
// response, SNMPAPI_NOERROR with the agent's error status and index; with
// status 0 every binding's value is replaced by the agent's. No response within
// the time-out and retries: SNMPAPI_ERROR and SNMP_MGMTAPI_TIMEOUT. A binding
// whose name has fewer than two components is refused (SNMP_MGMTAPI_INVALID_BUFFER).
SNMPAPI SnmpMgrRequest(LPSNMP_MGR_SESSION session, BYTE requestType, SnmpVarBindList* bindings,
                       AsnInteger* errorStatus, AsnInteger* errorIndex);
