/*
 * Runs SNMP GET requests for callers of the manager API by translating its records into net-snmp's
 * calls and the answers back again. A caller opens a session, turns dotted text into identifiers,
 * sends a binding list and closes the session. The session pointer leads to a tagged block that
 * holds net-snmp's handle, and the tag is checked before the handle is used. Memory placed in
 * records here comes from SnmpUtilMemAlloc, which is what lets the SnmpUtil free calls release it.
 * The session calls report the reason for a failure through SetLastError, while the text parser
 * just returns FALSE.
 */
#include "platform/snmp/mgmtapi.h"

// net-snmp's headers want its configuration header first.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/sync.h"

namespace {

constexpr DWORD kSessionTag = 0x534E4D53;  // 'SNMS'
// mib-2, the root of identifiers given without a leading dot.
constexpr UINT kMib2[] = {1, 3, 6, 1, 2, 1};

struct Session {
  DWORD tag;
  void* handle;  // net-snmp's single session
};

// Library set-up, once. init_snmp would also read configuration and MIB
// files, which this stand-in must not; the first snmp_sess_init registers the
// transports.
void InitLibrary() {
  static std::once_flag once;
  // Threads that open their first session at the same moment wait here until one of them has
  // finished the set-up.
  std::call_once(once, [] {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    // The probe is initialised but not opened, so there is nothing to close afterwards. The
    // options above must be in place before this call starts the library.
    netsnmp_session probe;
    snmp_sess_init(&probe);
    // The transports' tables go when this library goes (at exit, or when the
    // library that carries this stand-in is unloaded).
    std::atexit(netsnmp_clear_tdomain_list);
  });
}

// Gives null for a null pointer and for a block whose tag differs. The tag is read through the
// pointer, so the pointer must still lead to readable memory.
Session* SessionOf(LPSNMP_MGR_SESSION session) {
  auto* s = static_cast<Session*>(session);
  return s && s->tag == kSessionTag ? s : nullptr;
}

// The session's wait in microseconds: the request scaled by the platform's
// time scale, never below 10 ms.
long ScaledTimeoutUs(INT timeoutMs) {
  // A negative request counts as 0 and so ends at the 10 ms floor. With a time scale of 2, a
  // request of 500 ms becomes 1000 ms, returned as 1000000.
  double ms = double(std::max(timeoutMs, 0)) * KeshGetTimeScale();
  // The negated comparison also catches a NaN, which would pass a plain "less than" test. The
  // upper limit is one hour.
  if (!(ms >= 10.0)) ms = 10.0;
  if (ms > 3600e3) ms = 3600e3;
  return long(std::llround(ms * 1000.0));
}

// Empties the record before anything can fail, so a false return leaves nothing to free. The
// dynamic flag is set once the block exists, because SnmpUtilAsnAnyFree decides by it.
bool CopyBytes(AsnOctetString* out, const u_char* bytes, size_t length) {
  out->stream = nullptr;
  out->length = 0;
  out->dynamic = FALSE;
  if (length == 0) return true;
  // The record's length is 32 bits wide, and a longer value would be cut by the cast.
  if (length > 0xFFFFFFFFu) return false;
  out->stream = static_cast<BYTE*>(SnmpUtilMemAlloc(UINT(length)));
  if (!out->stream) return false;
  std::memcpy(out->stream, bytes, length);
  out->length = UINT(length);
  out->dynamic = TRUE;
  return true;
}

// One value of the agent's answer as the manager API's record.
bool ToAsnAny(const netsnmp_variable_list* v, AsnAny* out) {
  // With the whole union cleared, an early return leaves zero numbers and null pointers behind the
  // tag.
  std::memset(out, 0, sizeof *out);
  out->asnType = BYTE(v->type);
  switch (v->type) {
    case ASN_INTEGER:
      out->asnValue.number = v->val.integer ? AsnInteger32(*v->val.integer) : 0;
      return true;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      out->asnValue.unsigned32 = v->val.integer ? AsnUnsigned32(*v->val.integer) : 0;
      return true;
    case ASN_COUNTER64:
      // The two halves are joined: high 1 and low 5 give 4294967301. The low half is masked
      // because its C type can be wider than 32 bits.
      if (v->val.counter64)
        out->asnValue.counter64.QuadPart = (ULONGLONG(v->val.counter64->high) << 32) | (v->val.counter64->low & 0xFFFFFFFFu);
      return true;
    case ASN_OBJECT_ID: {
      // val_len counts bytes of net-snmp's own component type, which can be wider than UINT. At 8
      // bytes each, 72 bytes are 9 components and need 36 bytes here.
      size_t count = v->val_len / sizeof(oid);
      if (count == 0) return true;
      out->asnValue.object.ids = static_cast<UINT*>(SnmpUtilMemAlloc(UINT(count * sizeof(UINT))));
      if (!out->asnValue.object.ids) return false;
      for (size_t i = 0; i < count; ++i) out->asnValue.object.ids[i] = UINT(v->val.objid[i]);
      out->asnValue.object.idLength = UINT(count);
      return true;
    }
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_BIT_STR:
      return CopyBytes(&out->asnValue.string, v->val.string, v->val_len);
    case ASN_NULL:
      return true;
    default:
      // A type the manager API does not know: kept as its tag, with no value.
      return true;
  }
}

}  // namespace

// Asking for 0 bytes gives a block of one, so null can only mean that memory ran out.
LPVOID SnmpUtilMemAlloc(UINT bytes) { return std::calloc(1, std::max<size_t>(bytes, 1)); }

// Bytes gained by growing an existing block are not cleared. When realloc fails it returns null
// and the old block still belongs to the caller.
LPVOID SnmpUtilMemReAlloc(LPVOID block, UINT bytes) {
  if (!block) return SnmpUtilMemAlloc(bytes);
  return std::realloc(block, std::max<size_t>(bytes, 1));
}

void SnmpUtilMemFree(LPVOID block) { std::free(block); }

void SnmpUtilOidFree(AsnObjectIdentifier* oid) {
  if (!oid) return;
  SnmpUtilMemFree(oid->ids);
  oid->ids = nullptr;
  oid->idLength = 0;
}

// The tag selects the union member to free, so it must match what the value holds. A string
// without the dynamic flag is left to its owner.
void SnmpUtilAsnAnyFree(AsnAny* any) {
  if (!any) return;
  switch (any->asnType) {
    case ASN_OBJECTIDENTIFIER:
      SnmpUtilOidFree(&any->asnValue.object);
      break;
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_SEQUENCE:
    case ASN_BIT_STR:
      if (any->asnValue.string.dynamic) SnmpUtilMemFree(any->asnValue.string.stream);
      break;
    default:
      break;
  }
  std::memset(any, 0, sizeof *any);
  any->asnType = ASN_NULL;
}

void SnmpUtilVarBindListFree(SnmpVarBindList* list) {
  if (!list) return;
  // A null array is accepted whatever the count says.
  for (UINT i = 0; list->list && i < list->len; ++i) {
    SnmpUtilOidFree(&list->list[i].name);
    SnmpUtilAsnAnyFree(&list->list[i].value);
  }
  SnmpUtilMemFree(list->list);
  list->list = nullptr;
  list->len = 0;
}

// Components are collected on the side, so a failure leaves the record empty. "1.1.0" gives the
// nine components 1.3.6.1.2.1.1.1.0, while ".1.3" gives two. Earlier contents of the record are
// overwritten without being freed.
BOOL SnmpMgrStrToOid(LPSTR string, AsnObjectIdentifier* oid) {
  if (!string || !oid) return FALSE;
  oid->idLength = 0;
  oid->ids = nullptr;
  const char* p = string;
  std::basic_string<UINT> ids;
  if (*p == '.') {
    ++p;
  } else {
    ids.assign(std::begin(kMib2), std::end(kMib2));
  }
  if (!*p) return FALSE;
  for (;;) {
    if (*p < '0' || *p > '9') return FALSE;
    unsigned long long value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + unsigned(*p++ - '0');
      // Testing after each digit keeps the 64-bit value far from overflow.
      if (value > 0xFFFFFFFFull) return FALSE;
    }
    ids.push_back(UINT(value));
    if (!*p) break;
    // After a dot the loop demands a digit, which refuses both "1..2" and a trailing dot.
    if (*p++ != '.') return FALSE;
  }
  if (ids.size() > MAX_OID_LEN) return FALSE;
  oid->ids = static_cast<UINT*>(SnmpUtilMemAlloc(UINT(ids.size() * sizeof(UINT))));
  if (!oid->ids) return FALSE;
  std::copy(ids.begin(), ids.end(), oid->ids);
  oid->idLength = UINT(ids.size());
  return TRUE;
}

LPSNMP_MGR_SESSION SnmpMgrOpen(LPSTR agentAddress, LPSTR community, INT timeoutMs, INT retries) {
  if (!agentAddress || !community) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  InitLibrary();
  netsnmp_session settings;
  // This fills in the defaults, so the fields below have to be set after it.
  snmp_sess_init(&settings);
  settings.version = SNMP_VERSION_1;
  settings.peername = agentAddress;
  settings.community = reinterpret_cast<u_char*>(community);
  settings.community_len = std::strlen(community);
  settings.timeout = ScaledTimeoutUs(timeoutMs);
  settings.retries = std::max(retries, 0);
  // snmp_sess_open copies what it keeps.
  void* handle = snmp_sess_open(&settings);
  if (!handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* s = new Session{kSessionTag, handle};
  return s;
}

BOOL SnmpMgrClose(LPSNMP_MGR_SESSION session) {
  Session* s = SessionOf(session);
  if (!s) {
    SetLastError(SNMP_MGMTAPI_INVALID_SESSION);
    return FALSE;
  }
  snmp_sess_close(s->handle);
  s->tag = 0;
  delete s;
  return TRUE;
}

SNMPAPI SnmpMgrRequest(LPSNMP_MGR_SESSION session, BYTE requestType, SnmpVarBindList* bindings,
                       AsnInteger* errorStatus, AsnInteger* errorIndex) {
  Session* s = SessionOf(session);
  if (!s) {
    SetLastError(SNMP_MGMTAPI_INVALID_SESSION);
    return SNMPAPI_ERROR;
  }
  if (requestType != SNMP_PDU_GET) {
    SetLastError(SNMP_MGMTAPI_INVALID_CTL);
    return SNMPAPI_ERROR;
  }
  if (!bindings || !errorStatus || !errorIndex || (bindings->len && !bindings->list)) {
    SetLastError(SNMP_MGMTAPI_INVALID_BUFFER);
    return SNMPAPI_ERROR;
  }
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  if (!pdu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return SNMPAPI_ERROR;
  }
  // Nothing is sent until every name has passed. Up to the send the request belongs to this
  // function and must be freed on an early return.
  for (UINT i = 0; i < bindings->len; ++i) {
    const AsnObjectIdentifier& name = bindings->list[i].name;
    oid ids[MAX_OID_LEN];
    // An identifier has at least two components.
    if (name.idLength < 2 || name.idLength > MAX_OID_LEN || !name.ids) {
      snmp_free_pdu(pdu);
      SetLastError(SNMP_MGMTAPI_INVALID_BUFFER);
      return SNMPAPI_ERROR;
    }
    for (UINT k = 0; k < name.idLength; ++k) ids[k] = name.ids[k];
    snmp_add_null_var(pdu, ids, name.idLength);
  }
  netsnmp_pdu* response = nullptr;
  int status = snmp_sess_synch_response(s->handle, pdu, &response);  // frees the request
  if (status != STAT_SUCCESS || !response) {
    if (response) snmp_free_pdu(response);
    SetLastError(status == STAT_TIMEOUT ? SNMP_MGMTAPI_TIMEOUT : SNMP_MGMTAPI_SELECT_FDERRORS);
    return SNMPAPI_ERROR;
  }
  *errorStatus = AsnInteger(response->errstat);
  *errorIndex = AsnInteger(response->errindex);
  // An error status from the agent still returns SNMPAPI_NOERROR with the bindings untouched, so
  // the caller has to look at errorStatus as well.
  if (response->errstat == SNMP_ERR_NOERROR) {
    const netsnmp_variable_list* v = response->variables;
    // Answers are matched to bindings by position. If the agent sends fewer, the remaining
    // bindings keep their old values.
    for (UINT i = 0; i < bindings->len && v; ++i, v = v->next_variable) {
      AsnAny value;
      if (!ToAsnAny(v, &value)) {
        snmp_free_pdu(response);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return SNMPAPI_ERROR;
      }
      // The old value goes after the new one has been converted, so running out of memory leaves
      // this binding intact. Bindings before it already hold their new values.
      SnmpUtilAsnAnyFree(&bindings->list[i].value);
      bindings->list[i].value = value;
    }
  }
  snmp_free_pdu(response);
  return SNMPAPI_NOERROR;
}
