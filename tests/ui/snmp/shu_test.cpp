// The SNMP handler against a real snmpd of the test's own and a dead agent,
// all on 127.0.0.1, with printer folders whose port.txt names them.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tests/driver/diag_capture.h"
#include "tests/needs.h"
#include "tests/printer_folder.h"
#include "tests/ui/snmp/snmp_agent.h"
#include "ui/snmp/shu.h"

namespace {

// Prefix of the supply table's objects; Column() appends the column and the row.
const std::string kTable = ".1.3.6.1.4.1.32473.3.2.1.2.24.1.1.";
// Prefix of the single objects the tests define themselves, one number each. No test defines 99,
// which stands for a missing object.
const std::string kTyped = ".1.3.6.1.4.1.32473.9.";

// Column(4, 2) gives the prefix followed by "4.2". In the tests column 4 holds a supply's colour
// and column 5 its level.
std::string Column(int column, int row) { return kTable + std::to_string(column) + "." + std::to_string(row); }

// A null text reads as an empty one, so checks that must tell them apart look at the pointer
// itself.
std::string Utf8(const WCHAR* text) { return text ? KeshUtf8FromWide(text) : std::string(); }

// The caller owns the string and releases it with VariantClear.
VARIANT Text(const std::string& oid) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(KeshWideFromUtf8(oid).c_str());
  return v;
}

// An empty list gives a valid array of no elements, which the error cases need.
VARIANT Array(const std::vector<std::string>& oids) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = SafeArrayCreateVector(VT_BSTR, 0, ULONG(oids.size()));
  for (LONG i = 0; i < LONG(oids.size()); ++i) {
    BSTR s = SysAllocString(KeshWideFromUtf8(oids[size_t(i)]).c_str());
    // SafeArrayPutElement stores its own copy of the string, so the local one is freed right
    // after.
    SafeArrayPutElement(v.parray, &i, s);
    SysFreeString(s);
  }
  return v;
}

// Shared ground of the handler tests. Create() makes a handle for a printer folder and notes it
// for TearDown, Opened() also writes a port.txt that leads to the agent and opens the session, and
// TakeMessages() hands out the message boxes in portions. The port file has to be written before
// the handle reads the port.
class Handler : public ::testing::Test {
 protected:
  void SetUp() override {
    KeshWindowsReset();
    // The time scale is global and some tests shorten it, so each test starts and ends at full
    // time.
    KeshSetTimeScale(1);
    // Loaded as data: its resources can be read, but none of its code runs.
    module = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override {
    // Handles go first, so that whatever destroying them traces is covered by the check that
    // follows.
    for (SnmpHandle* h : handles) EXPECT_EQ(shuDestroy(h), S_OK);
    // The community is a credential: never in a trace or a message.
    EXPECT_FALSE(traces.Contains(kesh_test::kAgentCommunity)) << traces.Text();
    // Runs over all boxes of the test, including those TakeMessages() has returned, since that
    // only moves an index and removes nothing.
    for (const KeshMessageBox& box : KeshMessageBoxes())
      EXPECT_EQ(KeshUtf8FromWide(box.text).find(kesh_test::kAgentCommunity), std::string::npos);
    KeshWindowsReset();
    KeshSetTimeScale(1);
    if (module) FreeLibrary(module);
  }
  SnmpHandle* Create(const kesh_test::PrinterFolder& printer, HINSTANCE with) {
    const std::u16string& name = printer.Name();
    SnmpHandle* h = nullptr;
    // The size is in bytes and counts the terminator: a name of 13 characters passes (13 + 1) * 2
    // = 28.
    EXPECT_EQ(shuCreate(with, nullptr, name.c_str(), DWORD((name.size() + 1) * 2), 0, &h), S_OK);
    if (h) handles.push_back(h);
    return h;
  }
  SnmpHandle* Create(const kesh_test::PrinterFolder& printer) { return Create(printer, module); }
  // The texts of the message boxes shown since the last call.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> out;
    // Starts at the first box not yet returned. Each box must have no owner and just an OK button.
    for (size_t i = seen; i < KeshMessageBoxes().size(); ++i) {
      const KeshMessageBox& box = KeshMessageBoxes()[i];
      EXPECT_EQ(box.owner, nullptr);
      EXPECT_EQ(box.style, MB_OK);
      out.push_back(KeshUtf8FromWide(box.caption) + " / " + KeshUtf8FromWide(box.text));
    }
    seen = KeshMessageBoxes().size();
    return out;
  }
  // A handle with an open session on the agent's port.
  SnmpHandle* Opened(kesh_test::PrinterFolder& printer, const kesh_test::SnmpAgent& agent) {
    kesh_test::WritePort(printer.Folder(), {"IP_agent", 1, 1, agent.Address()});
    SnmpHandle* h = Create(printer);
    // A timeout of 3000 ms and one retry, so two tries in all: up to 6 s at full time, 60 ms at
    // scale 0.01.
    EXPECT_EQ(shuOpen(h, 3000, 1), S_OK);
    EXPECT_NE(h->session, nullptr);
    return h;
  }

  // Constructed with the fixture, before SetUp, so it is already there when the first handle is
  // made.
  DiagCapture traces;
  HMODULE module = nullptr;
  // Handles TearDown still has to destroy; a test that destroys one itself must take it out.
  std::vector<SnmpHandle*> handles;
  size_t seen = 0;
};

// Caption and text joined by " / ", the form TakeMessages() builds.
const std::string kNotNetwork = "Error / Communication Failed: Device is not set as a network printer.";
const std::string kNoSnmp = "Error / Communication Failed: SNMP port is invalid.";
const std::string kNoDevice = "Error / Communication Failed: Device is not available to use.";

TEST_F(Handler, PortChecksAndOpening) {
  kesh_test::SnmpAgent agent({});
  KESH_NEED_TOOL(agent.Started(), "snmpd");
  kesh_test::DeadAgent dead;
  // An address where no socket listens, in contrast to the dead agent, which receives datagrams
  // and never answers.
  const std::string silent = "127.0.0.1:" + std::to_string(kesh_test::UnusedLoopbackPort());
  // Waits that must run out are short (scale 0.01: 30 ms a try); the live
  // agent gets the full time.
  struct Case {
    const char* what;
    bool port;  // a port.txt at all
    // Port name, protocol (2 is LPR), SNMP switch, address and, where given, the community. Not
    // used when port is false.
    kesh_test::PortFile file;
    // The open result is compared only when the check succeeds, so the S_OK in the first three
    // rows is never looked at.
    HRESULT check, open;
    std::vector<std::string> messages;
    int datagrams;  // at the dead agent
    double scale = 0.01;
  } const cases[] = {
      {"local port", false, {}, E_FAIL, S_OK, {kNotNetwork}, 0},
      {"LPR port", true, {"LPR_x", 2, 1, dead.Address()}, E_FAIL, S_OK, {kNotNetwork}, 0},
      {"SNMP disabled", true, {"IP_x", 1, 0, dead.Address()}, E_FAIL, S_OK, {kNoSnmp}, 0},
      {"dead agent", true, {"IP_x", 1, 1, dead.Address()}, S_OK, E_FAIL, {kNoDevice}, 2},
      {"nothing listens", true, {"IP_x", 1, 1, silent}, S_OK, E_FAIL, {kNoDevice}, 0},
      {"port above 65535", true, {"IP_x", 1, 1, "127.0.0.1:70000"}, S_OK, E_FAIL, {}, 0},
      {"unclosed bracket", true, {"IP_x", 1, 1, "[127.0.0.1"}, S_OK, E_FAIL, {}, 0},
      {"wrong community", true, {"IP_x", 1, 1, agent.Address(), "not-it"}, S_OK, E_FAIL, {kNoDevice}, 0},
      {"live agent", true, {"IP_x", 1, 1, agent.Address()}, S_OK, S_OK, {}, 0, 1.0},
  };
  // Each case gets its own folder and handle, so no port file or session carries over to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeshSetTimeScale(c.scale);
    kesh_test::PrinterFolder printer(u"Kesh Supplies");
    if (c.port) kesh_test::WritePort(printer.Folder(), c.file);
    SnmpHandle* h = Create(printer);
    ASSERT_NE(h, nullptr);
    // Empties the dead agent's count, so the number read below belongs to this case alone. For
    // "dead agent" it is 2: the first try and the one retry.
    dead.Take();
    HRESULT check = shuCheckPort(h);
    EXPECT_EQ(check, c.check);
    if (SUCCEEDED(check)) {
      EXPECT_EQ(shuOpen(h, 3000, 1), c.open);
      // A session can exist although shuOpen failed: when the device does not answer, the session
      // stays on the handle. An address that cannot be parsed, such as port 70000, gives neither a
      // session nor a message.
      EXPECT_EQ(h->session != nullptr, c.open == S_OK || c.messages == std::vector<std::string>{kNoDevice});
    }
    EXPECT_EQ(TakeMessages(), c.messages);
    EXPECT_EQ(dead.Take(), c.datagrams);
    EXPECT_EQ(shuDestroy(h), S_OK);
    // The handle just destroyed is the last one noted; left in the list, TearDown would destroy it
    // a second time.
    handles.pop_back();
  }
  // A handle without module instance shows nothing.
  kesh_test::PrinterFolder printer(u"Kesh Supplies");
  // This folder has no port.txt, so the check fails as in the "local port" row, but without the
  // box seen there.
  SnmpHandle* h = Create(printer, nullptr);
  EXPECT_EQ(shuCheckPort(h), E_FAIL);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
}

TEST_F(Handler, SupplyRows) {
  // One supply row as the agent serves it, and what shuGetSupplyInfo must make of it. Colours 3
  // and 13 both mean black. Levels 0 to 100 pass, and of the negative ones tried -100, -3 and -2
  // do, while -1 and -50 are refused.
  struct Case {
    std::string colourType, colour, level;
    HRESULT hr;
    DWORD code;
    // The level afterwards: 1234, the value set before the call, when the colour is unknown and
    // the output stays untouched; SHU_NO_LEVEL when the colour is known but the level is refused.
    LONG kept;
    bool levelAsked;
  } const cases[] = {
      {"integer", "3", "45", S_OK, SHU_BLACK, 45, true},
      {"integer", "13", "0", S_OK, SHU_BLACK, 0, true},
      {"integer", "10", "100", S_OK, SHU_CYAN, 100, true},
      {"integer", "11", "-100", S_OK, SHU_MAGENTA, -100, true},
      {"integer", "12", "-3", S_OK, SHU_YELLOW, -3, true},
      {"integer", "4", "-2", S_OK, SHU_RED, -2, true},
      {"integer", "7", "45", E_FAIL, SHU_UNKNOWN_COLOUR, 1234, false},
      {"string", "abc", "45", E_FAIL, SHU_UNKNOWN_COLOUR, 1234, false},  // not a number: 0
      {"string", "3", "50", S_OK, SHU_BLACK, 50, true},                  // a number as text
      {"integer", "3", "101", E_FAIL, SHU_BLACK, SHU_NO_LEVEL, true},
      {"integer", "3", "-1", E_FAIL, SHU_BLACK, SHU_NO_LEVEL, true},
      {"integer", "3", "-50", E_FAIL, SHU_BLACK, SHU_NO_LEVEL, true},
  };
  kesh_test::SnmpAgent agent({});
  KESH_NEED_TOOL(agent.Started(), "snmpd");
  kesh_test::PrinterFolder printer(u"Kesh Supplies");
  SnmpHandle* h = Opened(printer, agent);
  ASSERT_NE(h, nullptr);
  // Rows 2 and 3 by turns: snmpd reuses a pass answer when the same object is
  // asked twice in a row.
  int row = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colourType + " " + c.colour + " / " + c.level);
    // Flips before use, so the first case asks for row 2.
    row = row == 2 ? 3 : 2;
    agent.SetObjects({{Column(4, row), c.colourType, c.colour}, {Column(5, row), "integer", c.level}});
    // Drops requests recorded earlier, so that the list compared below holds only this call's.
    agent.TakeRequests();
    DWORD code = 1234;
    LONG level = 1234;
    EXPECT_EQ(shuGetSupplyInfo(row, &code, &level, h), c.hr);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(level, c.kept);
    // The colour is asked first, and the level only once the colour is known; the comparison
    // checks the order as well as the objects.
    std::vector<std::string> asked = {Column(4, row)};
    if (c.levelAsked) asked.push_back(Column(5, row));
    EXPECT_EQ(agent.TakeRequests(), asked);
  }
  // A row the agent does not have, and null outputs.
  DWORD code = 0;
  LONG level = 0;
  // The cases only ever filled rows 2 and 3.
  EXPECT_EQ(shuGetSupplyInfo(6, &code, &level, h), E_FAIL);
  EXPECT_EQ(shuGetSupplyInfo(2, nullptr, &level, h), E_FAIL);
  EXPECT_EQ(shuGetSupplyInfo(2, &code, nullptr, h), E_FAIL);
  EXPECT_EQ(shuGetSupplyInfo(2, &code, &level, nullptr), E_FAIL);
}

// snmpget's answer for one object, in the handler's text form: numbers, the
// dotted address, octet strings as text or (first byte below 0x10) lower-case
// hex without separators, ".%u" components, opaque bytes as "XX ".
std::string FromSnmpget(const std::string& line) {
  // Without the separator the whole line comes back in a marker, so a failed comparison shows what
  // snmpget said.
  const size_t eq = line.find(" = ");
  if (eq == std::string::npos) return "<no answer: " + line + ">";
  std::string rest = line.substr(eq + 3);
  while (!rest.empty() && rest.back() == '\n') rest.pop_back();
  // Splits at the first ": ", so later colons stay in the value: "Timeticks: (12345) 0:02:03.45"
  // gives the type and "(12345) 0:02:03.45".
  const size_t colon = rest.find(": ");
  const std::string type = rest.substr(0, colon), value = rest.substr(colon + 2);
  // Takes what is between the brackets: with the closing one at index 6, five characters from
  // index 1 give "12345".
  if (type == "Timeticks") return value.substr(1, value.find(')') - 1);
  // Drops the quotes on both sides.
  if (type == "STRING") return value.substr(1, value.size() - 2);
  if (type == "Hex-STRING") {
    std::string hex;
    // Removes the spaces and lowers the case: "0A 0B FF" becomes "0a0bff".
    for (char ch : value)
      if (ch != ' ') hex += char(std::tolower(static_cast<unsigned char>(ch)));
    return hex;
  }
  // Only newlines were trimmed, so the space after the last opaque byte stays, as the expected "01
  // AB 02 " needs.
  return value;  // INTEGER, Gauge32, Counter32, IpAddress, OID, OPAQUE
}

TEST_F(Handler, ValueTextsAgreeWithSnmpget) {
  KESH_NEED_TOOL(kesh_test::OnPath(kesh_test::kSnmpget), "snmpget");
  // Values at the edges of their types: 4000000000 is above the largest signed 32-bit number and
  // must not turn negative, and 4294967295 is the largest OID component. The octets start with 0A,
  // below 0x10, and so must come out as hex.
  const std::vector<kesh_test::SnmpObject> objects = {
      {kTyped + "1", "integer", "-100"},     {kTyped + "2", "gauge", "4000000000"},
      {kTyped + "3", "counter", "7"},        {kTyped + "4", "timeticks", "12345"},
      {kTyped + "5", "ipaddress", "10.1.2.3"}, {kTyped + "6", "string", "Hello"},
      {kTyped + "7", "octet", "0A 0B FF"},   {kTyped + "8", "objectid", ".1.3.6.1.4.1.32473.1.4294967295"},
      {kTyped + "9", "opaque", "01 AB 02"}};
  kesh_test::SnmpAgent agent(objects);
  KESH_NEED_TOOL(agent.Started(), "snmpd");
  kesh_test::PrinterFolder printer(u"Kesh Supplies");
  SnmpHandle* h = Opened(printer, agent);
  ASSERT_NE(h, nullptr);
  // In the order of objects. Comparing with fixed texts too catches an error that the handler and
  // FromSnmpget would share.
  const std::vector<std::string> expected = {"-100", "4000000000", "7", "12345", "10.1.2.3", "Hello", "0a0bff",
                                             ".1.3.6.1.4.1.32473.1.4294967295", "01 AB 02 "};
  for (size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE(objects[i].type);
    VARIANT request = Text(objects[i].oid), answer;
    ASSERT_EQ(shuGetRequest(request, &answer, h), S_OK);
    ASSERT_EQ(answer.vt, VT_BSTR);
    EXPECT_EQ(Utf8(answer.bstrVal), FromSnmpget(agent.Snmpget(objects[i].oid)));
    EXPECT_EQ(Utf8(answer.bstrVal), expected[i]);
    VariantClear(&request);
    VariantClear(&answer);
  }
}

// Values the agent cannot send as they are: crafted records.
TEST_F(Handler, CraftedValues) {
  // One record handed straight to shuValueToVariant, with the text and the flag it must give. An
  // address is valid with exactly four bytes; 0x0F and 0x10 sit on either side of the limit
  // between hex and text.
  struct Case {
    const char* what;
    BYTE type;
    std::vector<BYTE> bytes;
    std::u16string text;
    BOOL ok;
  } const cases[] = {
      {"3-byte address", ASN_IPADDRESS, {10, 1, 2}, u"", FALSE},
      {"5-byte address", ASN_IPADDRESS, {10, 1, 2, 3, 4}, u"", FALSE},
      {"empty address", ASN_IPADDRESS, {}, u"", FALSE},
      {"4-byte address", ASN_IPADDRESS, {192, 168, 0, 255}, u"192.168.0.255", TRUE},
      {"text with a byte not in UTF-8", ASN_OCTETSTRING, {'H', 0xFF, 'i'}, u"H\uFFFDi", TRUE},
      {"empty octet string", ASN_OCTETSTRING, {}, u"", TRUE},
      {"first byte 0x0F", ASN_OCTETSTRING, {0x0F, 'A'}, u"0f41", TRUE},
      {"first byte 0x10", ASN_OCTETSTRING, {0x10, 'A'}, u"\u0010A", TRUE},
      {"null", ASN_NULL, {}, u"", TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly the value's bytes, so that ASan sees any read past them.
    BYTE* stream = c.bytes.empty() ? nullptr : new BYTE[c.bytes.size()];
    // An empty value passes a null pointer with length 0, which the conversion must accept.
    if (stream) std::memcpy(stream, c.bytes.data(), c.bytes.size());
    SnmpVarBind b{};
    b.value.asnType = c.type;
    // The same counted byte string serves all types in the table. FALSE marks the bytes as not
    // dynamically allocated; the test frees them itself.
    b.value.asnValue.string = {stream, UINT(c.bytes.size()), FALSE};
    // Neither TRUE nor FALSE, so the check fails if the flag is never written.
    BOOL ok = 7;
    BSTR text = shuValueToVariant(&b, &ok);
    EXPECT_EQ(ok, c.ok);
    // A refused value still yields a string, an empty one, which the caller must free.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), c.text);
    SysFreeString(text);
    delete[] stream;
  }
  // Long values stop within the 256-byte buffer: 255 bytes of text.
  std::vector<BYTE> many(200, 0x01);
  SnmpVarBind b{};
  b.value.asnType = ASN_OCTETSTRING;
  // Refers to the vector's memory without copying it, so many has to outlive the calls below.
  b.value.asnValue.string = {many.data(), UINT(many.size()), FALSE};
  BOOL ok = FALSE;
  BSTR text = shuValueToVariant(&b, &ok);
  EXPECT_TRUE(ok);
  // 200 bytes would need 400 digits. The text has room for 255 characters, and pairs are written
  // whole.
  EXPECT_EQ(SysStringLen(text), 254u);  // 127 pairs; a pair does not fit in the last byte
  SysFreeString(text);
  // Only the type changes; the record still points at the same 200 bytes.
  b.value.asnType = ASN_OPAQUE;
  text = shuValueToVariant(&b, &ok);
  EXPECT_EQ(SysStringLen(text), 255u);  // 85 "XX " pieces
  SysFreeString(text);
  // Each component takes 11 characters with its dot: 23 of them make 253, and a 24th would need
  // 264.
  std::vector<UINT> ids(100, 4294967295u);
  b.value.asnType = ASN_OBJECTIDENTIFIER;
  b.value.asnValue.object = {UINT(ids.size()), ids.data()};
  text = shuValueToVariant(&b, &ok);
  EXPECT_EQ(SysStringLen(text), 253u);  // 23 ".4294967295" pieces
  SysFreeString(text);
}

TEST_F(Handler, RequestsAndTheirErrors) {
  kesh_test::SnmpAgent agent({{kTyped + "1", "integer", "5"}, {kTyped + "2", "string", "two"}});
  KESH_NEED_TOOL(agent.Started(), "snmpd");
  kesh_test::PrinterFolder printer(u"Kesh Supplies");
  SnmpHandle* h = Opened(printer, agent);
  ASSERT_NE(h, nullptr);

  // Arrays: as many VT_BSTR answers as OIDs, lower bound 0.
  for (const std::vector<std::string>& oids :
       {std::vector<std::string>{kTyped + "2"}, std::vector<std::string>{kTyped + "1", kTyped + "2"}}) {
    // An array of one OID must also be answered with an array, not with a plain string.
    VARIANT request = Array(oids), answer;
    ASSERT_EQ(shuGetRequest(request, &answer, h), S_OK);
    ASSERT_EQ(answer.vt, VT_ARRAY | VT_VARIANT);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(answer.parray, 1, &lower);
    SafeArrayGetUBound(answer.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, LONG(oids.size()) - 1);
    // A lock left behind would make the array impossible to destroy, and VariantClear would fail
    // on it.
    EXPECT_EQ(answer.parray->cLocks, 0u);
    std::vector<std::string> texts;
    for (LONG i = 0; i <= upper; ++i) {
      VARIANT element;
      VariantInit(&element);
      // Gives a copy of the element, which is cleared apart from the array.
      ASSERT_EQ(SafeArrayGetElement(answer.parray, &i, &element), S_OK);
      EXPECT_EQ(element.vt, VT_BSTR);
      texts.push_back(Utf8(element.bstrVal));
      VariantClear(&element);
    }
    // The answers come in the order of the OIDs asked.
    const std::vector<std::string> one = {"two"}, two = {"5", "two"};
    EXPECT_EQ(texts, oids.size() == 1 ? one : two);
    VariantClear(&request);
    VariantClear(&answer);
  }

  // The requests are built with the table, which is not const because the loop clears each of them
  // after use.
  struct Case {
    const char* what;
    VARIANT request;
    std::string text;
  } cases[] = {
      {"empty array", Array({}), "Error: Array size less than 1"},
      {"missing object", Text(kTyped + "99"), "Error: Error with Agent Process"},
      {"array with a missing object", Array({kTyped + "1", kTyped + "99"}), "Error: Error with Agent Process"},
      {"not an OID", Text("system.sysDescr.0"), "Error: SnmpMgrRequest could not carry out desired option"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT answer;
    // On failure the answer carries the error text as a string, which the caller must clear too.
    // One missing object fails the whole array; no partial answer comes back.
    EXPECT_EQ(shuGetRequest(c.request, &answer, h), E_FAIL);
    ASSERT_EQ(answer.vt, VT_BSTR);
    EXPECT_EQ(Utf8(answer.bstrVal), c.text);
    VariantClear(&c.request);
    VariantClear(&answer);
  }

  // A wrong community: no answer, after the retry.
  KeshSetTimeScale(0.01);
  BSTR address = SysAllocString(KeshWideFromUtf8(agent.Address()).c_str()), wrong = SysAllocString(u"not-it");
  // Opens anew on a handle that already has a session. It succeeds with a wrong community, since
  // that shows only when a request goes unanswered; shuOpen, in contrast, failed for it in
  // PortChecksAndOpening.
  ASSERT_EQ(shuMgrOpen(h, address, wrong), S_OK);
  VARIANT request = Text(kTyped + "1"), answer;
  EXPECT_EQ(shuGetRequest(request, &answer, h), E_FAIL);
  EXPECT_EQ(Utf8(answer.bstrVal), "Error: SnmpMgrRequest could not carry out desired option");
  VariantClear(&answer);
  // Closing and closing again; a request without session fails alike.
  EXPECT_EQ(shuClose(h), S_OK);
  EXPECT_EQ(h->session, nullptr);
  EXPECT_EQ(shuClose(h), S_OK);
  EXPECT_EQ(shuGetRequest(request, &answer, h), E_FAIL);
  EXPECT_EQ(Utf8(answer.bstrVal), "Error: SnmpMgrRequest could not carry out desired option");
  VariantClear(&answer);
  // Cleared last, because the same request is used both before and after closing.
  VariantClear(&request);
  SysFreeString(address);
  SysFreeString(wrong);
}

TEST_F(Handler, XcvNamesAndHandles) {
  static const std::u16string kLongPort(200, u'p');
  // The name is the server, a backslash if there is a server, ",XcvPort " and the port; a null and
  // an empty server give the same. The long port shows the limit: 9 characters of ",XcvPort " and
  // 118 of the port make 127.
  struct Case {
    const char16_t* server;
    const char16_t* port;
    std::u16string name;
  } const cases[] = {
      {nullptr, u"IP_10.0.0.7", u",XcvPort IP_10.0.0.7"},
      {u"", u"IP_10.0.0.7", u",XcvPort IP_10.0.0.7"},
      {u"\\\\print-server", u"IP_10.0.0.7", u"\\\\print-server\\,XcvPort IP_10.0.0.7"},
      {nullptr, nullptr, u",XcvPort "},
      {nullptr, kLongPort.c_str(), u",XcvPort " + std::u16string(118, u'p')},
  };
  for (const Case& c : cases) {
    PRINTER_INFO_2W info{};
    info.pServerName = const_cast<WCHAR*>(c.server);
    info.pPortName = const_cast<WCHAR*>(c.port);
    // The output already holds a string, so the check shows that it is replaced and not kept or
    // appended to.
    BSTR name = SysAllocString(u"an earlier name");
    ASSERT_EQ(shuMakeXcvName(&info, &name), S_OK);
    EXPECT_EQ(std::u16string(name, SysStringLen(name)), c.name);
    SysFreeString(name);
  }

  // The port-monitor family on a printer folder.
  kesh_test::PrinterFolder printer(u"Kesh Supplies");
  // Protocol 2 with SNMP enabled, so the two flags read below must differ.
  kesh_test::WritePort(printer.Folder(), {"IP_q", 2, 1, "127.0.0.1:9", "kesh-other"});
  BOOL flag = 7;
  EXPECT_EQ(shuXcvGetConfigInfo(printer.Name().c_str(), &flag), S_OK);
  EXPECT_EQ(flag, FALSE);  // LPR
  EXPECT_EQ(shuXcvGetSnmpEnabled(printer.Name().c_str(), &flag), S_OK);
  EXPECT_EQ(flag, TRUE);
  BSTR text = SysAllocString(u"replaced");
  EXPECT_EQ(shuGetIPAddress(printer.Name().c_str(), &text), S_OK);
  EXPECT_EQ(Utf8(text), "127.0.0.1:9");
  // Passes the variable that still holds the address, so this output too must be replaced.
  EXPECT_EQ(shuGetCommunity(printer.Name().c_str(), &text), S_OK);
  EXPECT_EQ(Utf8(text), "kesh-other");
  SysFreeString(text);
  // Set to null after freeing, both to avoid passing a dead string on and to show that a failed
  // call leaves the output null.
  text = nullptr;
  EXPECT_EQ(shuGetIPAddress(u"No Such Printer", &text), E_FAIL);
  EXPECT_EQ(text, nullptr);

  // Signatures and out pointers.
  const std::u16string& n = printer.Name();
  // All other arguments are valid, so the failure comes from the missing output pointer alone.
  EXPECT_EQ(shuCreate(module, nullptr, n.c_str(), DWORD(n.size() * 2 + 2), 0, nullptr), E_FAIL);
  SnmpHandle* h = Create(printer);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->signature, SHU_TAG);
  EXPECT_EQ(std::u16string(h->printerName), n);
  // The eight bytes after the terminator must be zero as well: for 13 characters those at offsets
  // 28 to 35.
  EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE*>(h->printerName) + n.size() * 2 + 2, "\0\0\0\0\0\0\0\0", 8), 0);
  // A copy with the same pointers as the real handle. The calls must refuse it by its signature
  // before they free anything, as TearDown still destroys the original.
  SnmpHandle forged = *h;
  forged.signature = 0;
  EXPECT_EQ(shuDestroy(&forged), E_FAIL);
  EXPECT_EQ(shuCheckPort(&forged), E_FAIL);
  EXPECT_EQ(shuOpen(nullptr, 3000, 1), E_FAIL);
  EXPECT_EQ(shuClose(nullptr), E_FAIL);
}

}  // namespace
