// The SNMP manager stand-in: object identifiers, the records, and GETs against
// a real snmpd of the test's own and a dead agent, all on 127.0.0.1.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/snmp/mgmtapi.h"
#include "platform/sync.h"
#include "tests/driver/diag_capture.h"
#include "tests/needs.h"
#include "tests/ui/snmp/snmp_agent.h"

namespace {

// Ends in a dot so that a test can append the last component directly: kArc + "3" names the object
// ending in 9.3.
const std::string kArc = ".1.3.6.1.4.1.32473.9.";

std::vector<UINT> Ids(const AsnObjectIdentifier& oid) { return std::vector<UINT>(oid.ids, oid.ids + oid.idLength); }

// Parses a text that must be valid and returns its components as a vector. They are copied out
// before the identifier is freed, so callers own nothing that needs releasing.
std::vector<UINT> ParseOk(const char* text) {
  AsnObjectIdentifier oid{};
  // SnmpMgrStrToOid takes a writable text, so the literal is copied first.
  std::string copy = text;
  EXPECT_TRUE(SnmpMgrStrToOid(copy.data(), &oid)) << text;
  std::vector<UINT> ids = Ids(oid);
  SnmpUtilOidFree(&oid);
  return ids;
}

// A leading dot makes a text absolute. Without it the components are put behind 1.3.6.1.2.1, so
// "1.1.0" becomes 1.3.6.1.2.1.1.1.0 and "7" becomes 1.3.6.1.2.1.7.
TEST(SnmpStrToOid, DottedTexts) {
  const std::vector<UINT> sysDescr = {1, 3, 6, 1, 2, 1, 1, 1, 0};
  EXPECT_EQ(ParseOk(".1.3.6.1.2.1.1.1.0"), sysDescr);
  EXPECT_EQ(ParseOk("1.1.0"), sysDescr);  // under mib-2
  // 4294967295 is the largest value a 32-bit component can hold. The next one, 4294967296, is
  // among the refused texts below.
  EXPECT_EQ(ParseOk(".1.3.6.1.4.1.32473.4294967295"), (std::vector<UINT>{1, 3, 6, 1, 4, 1, 32473, 4294967295u}));
  EXPECT_EQ(ParseOk("7"), (std::vector<UINT>{1, 3, 6, 1, 2, 1, 7}));

  // Covers names, empty components, signs, blanks at either end and numbers too large for a
  // component.
  for (const char* bad : {".1.3.6.1.2.1.1.1.x", "1.1a.0", "system.1.0", ".1.3.6.4294967296", "1.99999999999999999999",
                          "", ".", "1..2", "1.2.", ".1.-3", " 1.1.0", "1.1.0 "}) {
    SCOPED_TRACE(bad);
    // The length starts at 7 so that the check for 0 proves a failed call resets the record.
    AsnObjectIdentifier oid{7, nullptr};
    std::string copy = bad;
    EXPECT_FALSE(SnmpMgrStrToOid(copy.data(), &oid));
    EXPECT_EQ(oid.idLength, 0u);
    EXPECT_EQ(oid.ids, nullptr);
  }
}

// Bindings for a GET, named by absolute texts.
SnmpVarBindList Bindings(const std::vector<std::string>& oids) {
  // Starts with a null array, which SnmpUtilMemReAlloc treats as a first allocation. The caller
  // owns the finished list and frees it with SnmpUtilVarBindListFree.
  SnmpVarBindList list{};
  for (const std::string& text : oids) {
    list.list = static_cast<SnmpVarBind*>(SnmpUtilMemReAlloc(list.list, UINT((list.len + 1) * sizeof(SnmpVarBind))));
    // Taken only after the reallocation, which may have moved the records, and taken anew on each
    // pass for the same reason.
    SnmpVarBind& b = list.list[list.len++];
    std::memset(&b, 0, sizeof b);
    std::string copy = text;
    EXPECT_TRUE(SnmpMgrStrToOid(copy.data(), &b.name)) << text;
    // A GET carries no values. The null type marks the place that the agent's answer fills in.
    b.value.asnType = ASN_NULL;
  }
  return list;
}

std::vector<BYTE> Bytes(const AsnOctetString& s) { return std::vector<BYTE>(s.stream, s.stream + s.length); }

// Sets the time scale to 1 before and after each test, because some tests shrink it. TearDown also
// searches the captured traces, so each test on this fixture checks that the agent's community
// text was not written to them.
class SnmpManager : public ::testing::Test {
 protected:
  void SetUp() override { KeshSetTimeScale(1); }
  void TearDown() override {
    KeshSetTimeScale(1);
    EXPECT_FALSE(traces.Contains(kesh_test::kAgentCommunity)) << traces.Text();
  }
  // A fixture member, so it is still there when TearDown reads it.
  DiagCapture traces;
  LPSNMP_MGR_SESSION Open(const std::string& address, const std::string& community = kesh_test::kAgentCommunity,
                          INT retries = 1) {
    // These writable copies end with this function, so the session must not keep pointers into
    // them.
    std::string a = address, c = community;
    return SnmpMgrOpen(a.data(), c.data(), 3000, retries);
  }
};

// One request carries ten bindings, so the test covers the mapping of each type and also that
// answers land in the binding that asked for them.
TEST_F(SnmpManager, TypedValuesFromTheAgent) {
  kesh_test::SnmpAgent agent({{kArc + "1", "integer", "-100"},
                              {kArc + "2", "gauge", "4000000000"},
                              {kArc + "3", "counter", "7"},
                              {kArc + "4", "timeticks", "12345"},
                              {kArc + "5", "ipaddress", "10.1.2.3"},
                              {kArc + "6", "string", "Hello"},
                              {kArc + "7", "octet", "0A 0B FF"},
                              {kArc + "8", "objectid", ".1.3.6.1.4.1.32473.1.4294967295"},
                              {kArc + "9", "opaque", "01 AB 02"}});
  KESH_NEED_TOOL(agent.Started(), "snmpd");
  LPSNMP_MGR_SESSION session = Open(agent.Address());
  ASSERT_NE(session, nullptr);
  std::vector<std::string> oids = {".1.3.6.1.2.1.1.1.0"};
  // The system description takes place 0, so binding i is the object kArc + i and v[i] below
  // matches the agent's row of that number.
  for (int i = 1; i <= 9; ++i) oids.push_back(kArc + std::to_string(i));
  SnmpVarBindList list = Bindings(oids);
  // Started at -1 so that the zeros checked below must have been written by the call.
  AsnInteger status = -1, index = -1;
  ASSERT_EQ(SnmpMgrRequest(session, SNMP_PDU_GET, &list, &status, &index), SNMPAPI_NOERROR);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(list.len, 10u);
  std::vector<AsnAny> v;
  // Copies the records but not the memory they point to, so v can be used only until the list is
  // freed.
  for (UINT i = 0; i < list.len; ++i) v.push_back(list.list[i].value);
  EXPECT_EQ(v[0].asnType, ASN_OCTETSTRING);
  EXPECT_EQ(std::string(v[0].asnValue.string.stream, v[0].asnValue.string.stream + v[0].asnValue.string.length),
            "Kesh fixture agent");
  EXPECT_EQ(v[1].asnType, ASN_INTEGER);
  EXPECT_EQ(v[1].asnValue.number, -100);
  EXPECT_EQ(v[2].asnType, ASN_GAUGE32);
  // Above 2147483647, so it would come out negative if it passed through a signed 32-bit number.
  EXPECT_EQ(v[2].asnValue.gauge, 4000000000u);
  EXPECT_EQ(v[3].asnType, ASN_COUNTER32);
  EXPECT_EQ(v[3].asnValue.counter, 7u);
  EXPECT_EQ(v[4].asnType, ASN_TIMETICKS);
  EXPECT_EQ(v[4].asnValue.ticks, 12345u);
  EXPECT_EQ(v[5].asnType, ASN_IPADDRESS);
  EXPECT_EQ(Bytes(v[5].asnValue.address), (std::vector<BYTE>{10, 1, 2, 3}));
  EXPECT_EQ(v[6].asnType, ASN_OCTETSTRING);
  EXPECT_EQ(Bytes(v[6].asnValue.string), (std::vector<BYTE>{'H', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(Bytes(v[7].asnValue.string), (std::vector<BYTE>{0x0A, 0x0B, 0xFF}));
  EXPECT_EQ(v[8].asnType, ASN_OBJECTIDENTIFIER);
  EXPECT_EQ(Ids(v[8].asnValue.object), (std::vector<UINT>{1, 3, 6, 1, 4, 1, 32473, 1, 4294967295u}));
  EXPECT_EQ(v[9].asnType, ASN_OPAQUE);
  EXPECT_EQ(Bytes(v[9].asnValue.arbitrary), (std::vector<BYTE>{0x01, 0xAB, 0x02}));
  // The names stay as they were asked.
  EXPECT_EQ(Ids(list.list[3].name), (std::vector<UINT>{1, 3, 6, 1, 4, 1, 32473, 9, 3}));
  SnmpUtilVarBindListFree(&list);
  EXPECT_EQ(list.list, nullptr);
  EXPECT_EQ(list.len, 0u);
  EXPECT_TRUE(SnmpMgrClose(session));
}

TEST_F(SnmpManager, AgentErrorsAndRefusals) {
  kesh_test::SnmpAgent agent({{kArc + "1", "integer", "5"}});
  KESH_NEED_TOOL(agent.Started(), "snmpd");
  LPSNMP_MGR_SESSION session = Open(agent.Address());
  ASSERT_NE(session, nullptr);
  AsnInteger status = 0, index = 0;

  // A missing object: the agent's noSuchName, its index, the values untouched.
  SnmpVarBindList list = Bindings({kArc + "1", kArc + "77"});
  // The call succeeds although the agent reports an error: SNMPAPI_NOERROR means only that an
  // answer came, and the agent's verdict is in status.
  ASSERT_EQ(SnmpMgrRequest(session, SNMP_PDU_GET, &list, &status, &index), SNMPAPI_NOERROR);
  EXPECT_EQ(status, SNMP_ERRORSTATUS_NOSUCHNAME);
  // The index counts from 1, so 2 is the binding ending in 77. The first binding stays ASN_NULL
  // although its object exists: an error answer fills in no value.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(list.list[0].value.asnType, ASN_NULL);
  SnmpUtilVarBindListFree(&list);

  // Only GET; names of fewer than two components are refused before sending.
  list = Bindings({kArc + "1"});
  // The list is not consumed by a refused request, so it is used again below.
  EXPECT_EQ(SnmpMgrRequest(session, SNMP_PDU_GETNEXT, &list, &status, &index), SNMPAPI_ERROR);
  EXPECT_EQ(GetLastError(), SNMP_MGMTAPI_INVALID_CTL);
  // Leaves the binding without a name, which is shorter than the two components a request needs.
  // The list as a whole is still freed afterwards.
  SnmpUtilOidFree(&list.list[0].name);
  EXPECT_EQ(SnmpMgrRequest(session, SNMP_PDU_GET, &list, &status, &index), SNMPAPI_ERROR);
  EXPECT_EQ(GetLastError(), SNMP_MGMTAPI_INVALID_BUFFER);
  SnmpUtilVarBindListFree(&list);
  EXPECT_TRUE(SnmpMgrClose(session));

  // A wrong community gets no answer: a time-out after the retry.
  KeshSetTimeScale(0.01);
  session = Open(agent.Address(), "not-the-community");
  // Opening succeeds even with the wrong community, so the mistake only shows when a request goes
  // unanswered.
  ASSERT_NE(session, nullptr);
  list = Bindings({kArc + "1"});
  EXPECT_EQ(SnmpMgrRequest(session, SNMP_PDU_GET, &list, &status, &index), SNMPAPI_ERROR);
  EXPECT_EQ(GetLastError(), SNMP_MGMTAPI_TIMEOUT);
  SnmpUtilVarBindListFree(&list);
  EXPECT_TRUE(SnmpMgrClose(session));
  EXPECT_FALSE(SnmpMgrClose(nullptr));
}

// The retry count comes on top of the first try: 0, 1 and 2 retries send 1, 2 and 3 requests.
TEST_F(SnmpManager, ADeadAgentGetsTheRequestOncePerTry) {
  KeshSetTimeScale(0.01);
  kesh_test::DeadAgent dead;
  ASSERT_GT(dead.Port(), 0);
  for (INT retries : {0, 1, 2}) {
    SCOPED_TRACE(retries);
    LPSNMP_MGR_SESSION session = Open(dead.Address(), kesh_test::kAgentCommunity, retries);
    ASSERT_NE(session, nullptr);
    SnmpVarBindList list = Bindings({".1.3.6.1.2.1.1.1.0"});
    AsnInteger status = 0, index = 0;
    EXPECT_EQ(SnmpMgrRequest(session, SNMP_PDU_GET, &list, &status, &index), SNMPAPI_ERROR);
    EXPECT_EQ(GetLastError(), SNMP_MGMTAPI_TIMEOUT);
    // The count is for this round alone. A running total would be 1, 3 and 6 and would fail from
    // the second round on.
    EXPECT_EQ(dead.Take(), retries + 1);
    SnmpUtilVarBindListFree(&list);
    EXPECT_TRUE(SnmpMgrClose(session));
  }
}

// Port 70000 is above 65535, the longer number does not even fit 32 bits, and the other two
// addresses lack the closing bracket. Each must give a null session.
TEST_F(SnmpManager, AddressesRefusedBeforeAnyLookup) {
  for (const char* address : {"127.0.0.1:70000", "127.0.0.1:99999999999", "[127.0.0.1", "[::1"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(Open(address), nullptr);
  }
}

TEST(SnmpUtil, MemoryAndRecords) {
  auto* block = static_cast<BYTE*>(SnmpUtilMemReAlloc(nullptr, 4));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0] | block[1] | block[2] | block[3], 0);  // zero-filled
  std::memcpy(block, "abcd", 4);
  // Growing may move the block, so the old pointer is replaced and the first four bytes are
  // compared again.
  block = static_cast<BYTE*>(SnmpUtilMemReAlloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
  SnmpUtilMemFree(block);

  // A list of every owned kind frees cleanly (LeakSanitizer checks the rest).
  SnmpVarBindList list = Bindings({".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.3.0"});
  list.list[0].value.asnType = ASN_OCTETSTRING;
  // The last member says whether the list owns the bytes. With TRUE they are freed along with the
  // list, so they have to come from the SNMP allocator.
  list.list[0].value.asnValue.string = {static_cast<BYTE*>(SnmpUtilMemAlloc(3)), 3, TRUE};
  list.list[1].value.asnType = ASN_OBJECTIDENTIFIER;
  std::string text = ".1.3.6";
  ASSERT_TRUE(SnmpMgrStrToOid(text.data(), &list.list[1].value.asnValue.object));
  // Static memory that must not reach the allocator's free. The FALSE flag below prevents that,
  // and the last check reads the array after the list is gone.
  static BYTE fixed[4] = {1, 2, 3, 4};
  list.list[2].value.asnType = ASN_IPADDRESS;
  list.list[2].value.asnValue.address = {fixed, 4, FALSE};  // not owned: left alone
  SnmpUtilVarBindListFree(&list);
  EXPECT_EQ(list.len, 0u);
  EXPECT_EQ(fixed[3], 4);
}

}  // namespace
