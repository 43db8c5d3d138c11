// The ticket conversions through keshpanel.dll's provider slots, over the
// shipped settings layer and the fixture printer's core driver: ticket to
// DEVMODE, damaged DEVMODEs and tickets, DEVMODE -> ticket -> DEVMODE round
// trips, and keshticket's parser reading what the driver wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/psc.h"
#include "driver/ptstore.h"
#include "filters/ticket/pt.h"
#include "tests/driver/diag_capture.h"
#include "tests/ui/ticket/pt_manager.h"
#include "tests/ui/ticket/pt_texts.h"
#include "tests/ui/ticket/pt_ticket.h"

namespace {

using namespace pt_texts;
using Bytes = std::vector<BYTE>;

// TearDown searches the captured traces for this string, so tests that carry a password use this
// one to be covered by that check.
constexpr char kPassword[] = "Pw9!xq";

// Ties COM's lifetime to a member. As the fixture's first member it is constructed before the
// manager and destroyed after it, so the manager's whole life lies inside the initialized period.
// Moving it below the others would break that.
struct ComInit {
  ComInit() { CoInitialize(nullptr); }
  ~ComInit() { CoUninitialize(); }
};

class PtConvert : public ::testing::Test {
 protected:
  ComInit com_;
  DiagCapture diag_;
  PtManager m_;

  // Runs after each test body while the members still exist, so the capture holds everything the
  // test caused to be traced. The failure message leaves the password itself out.
  void TearDown() override { EXPECT_FALSE(diag_.Contains(kPassword)) << "a trace carries the password"; }

  // Builds the input of most tests: the fixture printer's default DEVMODE with the given numbers,
  // texts and pages-per-sheet option applied, in that order of the initializer's parts.
  Bytes Devmode(const PtItems& items = {}) {
    Bytes dm = m_.DefaultDevmode();
    m_.Apply(dm, items);
    return dm;
  }
  static OemPrivateDevmode* Private(Bytes& dm) { return PtManager::Private(dm); }
  // Returns a copy, so a snapshot taken before a conversion stays as it was when the conversion
  // writes into dm.
  static Bytes PrivateBytes(Bytes& dm) {
    auto* p = reinterpret_cast<BYTE*>(Private(dm));
    return Bytes(p, p + OEM_PRIVATE_DEVMODE_SIZE);
  }
  // Uses EXPECT and a substitute result because a fatal assertion cannot be used in a function
  // that returns a value. E_UNEXPECTED makes the caller's own check fail as well.
  HRESULT Read(const std::string& ticketText, Bytes& dm) {
    pt_ticket::Doc t = pt_ticket::Load(ticketText);
    EXPECT_TRUE(t) << "the test's ticket does not parse";
    return t ? m_.ToDevmode(t, dm) : E_UNEXPECTED;
  }
  // Converts into a fresh copy of the skeleton and returns the ticket's text even if the
  // conversion failed. A caller that depends on success has to pass result and check it.
  std::string Write(Bytes& dm, HRESULT* result = nullptr, const char* skeleton = "skeleton-ns0000.xml") {
    std::string text = ReadFixture(skeleton);
    pt_ticket::Doc t = pt_ticket::Load(text);
    HRESULT hr = m_.ToTicket(dm, t);
    if (result) *result = hr;
    return pt_ticket::Save(t);
  }
  // The path is relative, so the tests must be started from the directory that holds tests/. A
  // missing file comes back as an empty string, without a failure of its own; it shows up later,
  // when the text is loaded as a ticket.
  static std::string ReadFixture(const char* name) {
    std::string path = std::string("tests/ui/ticket/fixtures/tickets/") + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string text;
    if (!f) return text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    std::fclose(f);
    return text;
  }
};

// ---- ticket to DEVMODE ----

TEST_F(PtConvert, TicketWithoutDriverFeaturesLeavesPrivatePartAlone) {
  // The settings differ from one another and are set on purpose, so a conversion that reset the
  // private part to defaults would be caught. The page count is asked separately because it is an
  // option of the core driver, not a field of the private part.
  Bytes dm = Devmode({{{48, 33}, {38, 13}}, {{40, "alice"}}, "2"});
  Bytes before = PrivateBytes(dm);
  EXPECT_EQ(Read(ReadFixture("skeleton-ns0000.xml"), dm), S_OK);
  EXPECT_TRUE(PrivateBytes(dm) == before);
  EXPECT_EQ(m_.Nup(dm), "2");
}

// The PageScaling feature decides whether the scale is written at all. With it, a missing,
// unreadable or wrongly named ParameterInit gives 100; without it, even a valid 75 is ignored and
// the starting 33 stays. The chosen option does not matter: psk:None with 75 still gives 75.
TEST_F(PtConvert, PageScale) {
  struct Case {
    const char* name;
    std::string body;
    WORD scale;
  };
  const std::string scaling = Feature("psk:PageScaling", Option("psk:CustomSquare"));
  const Case cases[] = {
      {"no ParameterInit", scaling, 100},
      {"75", scaling + Integer("ParameterInit", "psk:PageScalingScale", "75"), 75},
      {"psk:None with 75", Feature("psk:PageScaling", Option("psk:None")) +
                               Integer("ParameterInit", "psk:PageScalingScale", "75"), 75},
      {"not a number", scaling + Integer("ParameterInit", "psk:PageScalingScale", "abc"), 100},
      {"no Value", scaling + "<psf:ParameterInit name=\"psk:PageScalingScale\"/>", 100},
      {"init in another namespace", scaling + Integer("ParameterInit", "ns0000:PageScalingScale", "75"), 100},
      {"no feature", Integer("ParameterInit", "psk:PageScalingScale", "75"), 33},
  };
  for (const Case& c : cases) {
    Bytes dm = Devmode({{{48, 33}}, {}, ""});
    EXPECT_EQ(Read(Ticket(c.body), dm), S_OK) << c.name;
    EXPECT_EQ(Private(dm)->scale, c.scale) << c.name;
  }
}

// A readable but unsupported count such as 3 falls back to "1", whereas an unreadable or missing
// one changes nothing. The count has to be a ScoredProperty; the same number in a plain Property
// is ignored. The option's name plays no part, as psk:Whatever with 9 shows.
TEST_F(PtConvert, PagesPerSheet) {
  struct Case {
    std::string body;
    const char* nup;
  };
  auto nup = [](const std::string& inside) { return Feature("psk:JobNUpAllDocumentsContiguously", inside); };
  const Case cases[] = {
      {nup("<psf:Option>" + Integer("ScoredProperty", "psk:PagesPerSheet", "4") + "</psf:Option>"), "4"},
      {nup("<psf:Option>" + Integer("ScoredProperty", "psk:PagesPerSheet", "3") + "</psf:Option>"), "1"},
      {nup("<psf:Option>" + Integer("ScoredProperty", "psk:PagesPerSheet", "16") + "</psf:Option>"), "16"},
      {nup(Option("psk:Whatever", Integer("ScoredProperty", "psk:PagesPerSheet", "9"))), "9"},
      {nup("<psf:Option>" + Integer("ScoredProperty", "psk:PagesPerSheet", "abc") + "</psf:Option>"), "2"},
      {nup("<psf:Option/>"), "2"},
      {nup(""), "2"},  // no Option: neither 299 nor 71 changes
      {nup("<psf:Option>" + Integer("Property", "psk:PagesPerSheet", "4") + "</psf:Option>"), "2"},
  };
  for (const Case& c : cases) {
    // Starts at "2", which no case asks for, so "2" afterwards means the setting was left alone
    // and "1" means the fallback was written.
    Bytes dm = Devmode({{}, {}, "2"});
    EXPECT_EQ(Read(Ticket(c.body), dm), S_OK) << c.body;
    EXPECT_EQ(m_.Nup(dm), c.nup) << c.body;
  }
}

// Each case lists the complete state expected afterwards, so fields that a ticket must not touch
// are checked along with those it sets. The start is job type 11, log 19 and the texts "old",
// "oldjob" and "1".
TEST_F(PtConvert, JobTypeAndLog) {
  struct Case {
    const char* name;
    std::string body;
    WORD jobType, jobLog;
    const char *userId, *jobId, *userCode;
  };
  auto job = [](const std::string& inside) { return Feature("ns0000:JobDerPrintJob", inside); };
  auto log = [](const std::string& inside) { return Feature("ns0000:JobDerLogJob", inside); };
  // Of two job options the later decides, so normal and then locked gives 13. The job type also
  // selects which texts are taken: hold (14) accepts the job ID "abc" but ignores the user ID
  // "zed". A user ID over 8 bytes is refused whole, not cut, so "old" stays. Length counts in
  // UTF-8 bytes, not characters.
  const Case cases[] = {
      {"normal and locked", job(Option("ns0000:DerPrintNormal") + Option("ns0000:DerPrintLocked")), 13, 19, "old",
       "oldjob", "1"},
      {"hold", job(Option("ns0000:DerPrintHold", Text("Property", "ns0000:DerJobID", "abc") +
                                                  Text("Property", "ns0000:DerUserID", "zed"))),
       14, 19, "old", "abc", "1"},
      {"log off", log(Option("ns0000:LogDisabled")), 11, 19, "old", "oldjob", "1"},
      {"log on", log(Option("ns0000:LogEnabled", Text("Property", "ns0000:DerUserID", "bob") +
                                                     Text("Property", "ns0000:DerUserCode", "4711"))),
       11, 20, "bob", "oldjob", "4711"},
      // The form the driver writes: scored properties (read since the driver must take back what it writes).
      {"scored", job(Option("ns0000:DerPrintSample", Text("ScoredProperty", "ns0000:DerUserID", "sam"))), 12, 19,
       "sam", "oldjob", "1"},
      {"property wins", job(Option("ns0000:DerPrintSample", Text("ScoredProperty", "ns0000:DerUserID", "sc") +
                                                             Text("Property", "ns0000:DerUserID", "pr"))),
       12, 19, "pr", "oldjob", "1"},
      {"no Value", job(Option("ns0000:DerPrintSample", "<psf:Property name=\"ns0000:DerUserID\"/>")), 12, 19, "old",
       "oldjob", "1"},
      {"9 bytes refused", job(Option("ns0000:DerPrintSample", Text("Property", "ns0000:DerUserID", "ABCDEFGHI"))),
       12, 19, "old", "oldjob", "1"},
      {"8 bytes", job(Option("ns0000:DerPrintSample", Text("Property", "ns0000:DerUserID", "ABCDEFGH"))), 12, 19,
       "ABCDEFGH", "oldjob", "1"},
      // Two-byte characters: 4 of them are 8 bytes, 5 are 10.
      {"non-ASCII fits", job(Option("ns0000:DerPrintSample", Text("Property", "ns0000:DerUserID", "\xc3\xa9t\xc3\xa9"))),
       12, 19, "\xc3\xa9t\xc3\xa9", "oldjob", "1"},
      {"non-ASCII too long",
       job(Option("ns0000:DerPrintSample", Text("Property", "ns0000:DerUserID", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"))),
       12, 19, "old", "oldjob", "1"},
      {"unknown option", job(Option("ns0000:DerPrintLater")), 11, 19, "old", "oldjob", "1"},
      {"option of another namespace", job(Option("psk:DerPrintLocked")), 11, 19, "old", "oldjob", "1"},
  };
  for (const Case& c : cases) {
    Bytes dm = Devmode({{{38, 11}, {39, 19}}, {{40, "old"}, {43, "oldjob"}, {41, "1"}}, ""});
    // Snapshot for the byte comparison below; it has to be taken before Read changes dm in place.
    Bytes before = PrivateBytes(dm);
    EXPECT_EQ(Read(Ticket(c.body), dm), S_OK) << c.name;
    OemPrivateDevmode* p = Private(dm);
    EXPECT_EQ(p->jobType, c.jobType) << c.name;
    EXPECT_EQ(p->jobLog, c.jobLog) << c.name;
    EXPECT_STREQ(p->userId, c.userId) << c.name;
    EXPECT_STREQ(p->jobId, c.jobId) << c.name;
    EXPECT_STREQ(p->userCode, c.userCode) << c.name;
    // Nothing else of the private part moves: the fields around the user fields included.
    Bytes after = PrivateBytes(dm);
    // Compares byte by byte outside the range from jobType up to, but not including, reserved277,
    // which holds the fields the cases may change. It stops at the first difference, so an overrun
    // gives one failure per case and not one for each byte.
    for (size_t at = 0; at < after.size(); ++at) {
      bool field = (at >= offsetof(OemPrivateDevmode, jobType) && at < offsetof(OemPrivateDevmode, reserved277));
      if (!field && after[at] != before[at]) {
        ADD_FAILURE() << c.name << ": byte " << at << " changed";
        break;
      }
    }
  }
}

// The conversion must store the password and yet keep it out of the traces. The body checks the
// first half; the second is checked by TearDown, which is why kPassword itself is used here.
TEST_F(PtConvert, PasswordReadWithoutTrace) {
  Bytes dm = Devmode();
  std::string body = Feature("ns0000:JobDerPrintJob",
                             Option("ns0000:DerPrintLocked", Text("Property", "ns0000:DerUserID", "u") +
                                                                 Text("Property", "ns0000:DerPassword", kPassword)));
  EXPECT_EQ(Read(Ticket(body), dm), S_OK);
  EXPECT_EQ(Private(dm)->jobType, 13);
  EXPECT_TRUE(std::strcmp(Private(dm)->jobPassword, kPassword) == 0);  // compared without printing it
}

// A user ID field of 9 bytes without a terminator gives those 9 characters
// and nothing of the next field; the read stays inside the field (ASan).
TEST_F(PtConvert, UserIdWithoutTerminator) {
  // Nine letters fill the user ID field and leave no room for a terminator. Item 42 supplies the
  // Zs: a read that ran on into following text would put a Z right behind the I.
  Bytes dm = Devmode({{{38, 12}}, {{40, "ABCDEFGHI"}, {42, "ZZZZ"}}, ""});
  // Makes sure that the setup really stored all nine bytes. If the ninth had been dropped or
  // replaced by a terminator, the test would pass without exercising the case.
  ASSERT_EQ(std::memcmp(Private(dm)->userId, "ABCDEFGHI", 9), 0);
  std::string text = Write(dm);
  EXPECT_NE(text.find(">ABCDEFGHI</"), std::string::npos);
  EXPECT_EQ(text.find("ABCDEFGHIZ"), std::string::npos);
}

// ---- damaged input ----

struct Damage {
  const char* name;
  // size and privateSize come in with the true values and are what the provider is told, so a
  // damage can change the bytes, the claimed sizes or both. apply may resize dm, which invalidates
  // pointers taken into it earlier.
  void (*apply)(Bytes& dm, ULONG* size, ULONG* privateSize);
  HRESULT result;
};

// The core driver's part begins right behind the dmSize bytes of the public part and keeps its own
// size as a WORD at offset 8. memcpy is used because that address need not be aligned. dmSize must
// still be valid when this is called.
void setCoreSize(Bytes& dm, WORD size) {
  auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
  std::memcpy(dm.data() + pub->dmSize + 8, &size, sizeof size);
}

// Sizes that contradict each other are refused with E_INVALIDARG, while a wrong marker in an
// otherwise well-formed DEVMODE gives E_FAIL. The entries change as little as possible, so that
// the rule they are named for is the one that refuses them.
const Damage kDamages[] = {
    {"size 0", [](Bytes&, ULONG* size, ULONG*) { *size = 0; }, E_INVALIDARG},
    {"size below the public part", [](Bytes& dm, ULONG* size, ULONG*) { dm.resize(*size = 40); }, E_INVALIDARG},
    {"dmSize beyond the size",
     [](Bytes& dm, ULONG*, ULONG*) { reinterpret_cast<DEVMODEW*>(dm.data())->dmSize = WORD(dm.size() + 100); },
     E_INVALIDARG},
    {"dmDriverExtra 0", [](Bytes& dm, ULONG*, ULONG*) { reinterpret_cast<DEVMODEW*>(dm.data())->dmDriverExtra = 0; },
     E_INVALIDARG},
    {"dmDriverExtra 10",
     [](Bytes& dm, ULONG*, ULONG*) { reinterpret_cast<DEVMODEW*>(dm.data())->dmDriverExtra = 10; }, E_INVALIDARG},
    {"dmDriverExtra 11",
     [](Bytes& dm, ULONG*, ULONG*) { reinterpret_cast<DEVMODEW*>(dm.data())->dmDriverExtra = 11; }, E_INVALIDARG},
    {"dmDriverExtra huge",
     [](Bytes& dm, ULONG*, ULONG*) { reinterpret_cast<DEVMODEW*>(dm.data())->dmDriverExtra = 0xFFFF; }, E_INVALIDARG},
    {"core size at least dmDriverExtra",
     [](Bytes& dm, ULONG*, ULONG*) { setCoreSize(dm, reinterpret_cast<DEVMODEW*>(dm.data())->dmDriverExtra); },
     E_INVALIDARG},
    {"a second plug-in's part",
     [](Bytes& dm, ULONG* size, ULONG*) {
       // The buffer, the claimed size and dmDriverExtra all grow by 4 and so agree with each
       // other. What no longer adds up is the core size plus the private part, which falls 4 bytes
       // short of dmDriverExtra.
       dm.resize(*size = ULONG(dm.size() + 4));
       reinterpret_cast<DEVMODEW*>(dm.data())->dmDriverExtra += 4;
     },
     E_INVALIDARG},
    {"private size 3071", [](Bytes&, ULONG*, ULONG* privateSize) { *privateSize = 3071; }, E_INVALIDARG},
    {"odd core size",
     [](Bytes& dm, ULONG* size, ULONG*) {
       // Moves the private part back by one byte and adjusts every size to match, so the sums
       // still hold and the odd core size is the one thing left to refuse.
       auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
       WORD core = WORD(pub->dmDriverExtra - OEM_PRIVATE_DEVMODE_SIZE);
       // The insertion point is the end of the core part, so the private part keeps its content
       // and merely starts one byte later.
       dm.insert(dm.begin() + pub->dmSize + core, 1, 0);
       // insert may have moved the buffer, so the old pointer must not be used again.
       pub = reinterpret_cast<DEVMODEW*>(dm.data());
       pub->dmDriverExtra += 1;
       setCoreSize(dm, WORD(core + 1));
       *size = ULONG(dm.size());
     },
     E_INVALIDARG},
    {"wrong marker", [](Bytes& dm, ULONG*, ULONG*) { PtManager::Private(dm)->marker ^= 1; }, E_FAIL},
};

// Sends every damaged DEVMODE through both directions and demands the listed error without side
// effects: the ticket still equals the skeleton and the DEVMODE keeps its bytes.
TEST_F(PtConvert, DamagedDevmodes) {
  const std::string skeleton = ReadFixture("skeleton-ns0000.xml");
  // The ticket asks for a locked job and a page scaling, both of which would alter a valid
  // DEVMODE. With a ticket that changes nothing, the final comparison would prove little.
  const std::string ticketText =
      Ticket(Feature("ns0000:JobDerPrintJob", Option("ns0000:DerPrintLocked")) +
             Feature("psk:PageScaling", Option("psk:None")));
  for (const Damage& d : kDamages) {
    Bytes good = Devmode();
    ULONG size = ULONG(good.size()), privateSize = OEM_PRIVATE_DEVMODE_SIZE;
    d.apply(good, &size, &privateSize);
    // An exact-size copy: any read past the end is seen by the address sanitizer.
    std::unique_ptr<BYTE[]> exact(new BYTE[good.size() ? good.size() : 1]);
    std::memcpy(exact.get(), good.data(), good.size());
    auto* dm = reinterpret_cast<DEVMODEW*>(exact.get());
    // The private part is located from the real buffer length, not from the claimed size, because
    // the claimed one may be the damage. When the buffer is shorter than a private part, as with
    // 40 bytes, the pointer falls back to the start and stays inside the allocation.
    BYTE* privatePart = good.size() >= OEM_PRIVATE_DEVMODE_SIZE
                            ? exact.get() + good.size() - OEM_PRIVATE_DEVMODE_SIZE
                            : exact.get();
    pt_ticket::Doc ticket = pt_ticket::Load(skeleton);
    EXPECT_EQ(m_.ToTicketRaw(size, dm, privateSize, privatePart, ticket), d.result) << d.name;
    // Compares with a skeleton that was loaded and saved in the same way, not with the file's
    // text, so differences made by the serializer do not count.
    EXPECT_EQ(pt_ticket::Save(ticket), pt_ticket::Save(pt_ticket::Load(skeleton))) << d.name;
    pt_ticket::Doc reading = pt_ticket::Load(ticketText);
    EXPECT_EQ(m_.ToDevmodeRaw(reading, size, dm, privateSize, privatePart), d.result) << d.name;
    EXPECT_EQ(std::memcmp(exact.get(), good.data(), good.size()), 0) << d.name << ": the DEVMODE changed";
  }
  // Null arguments.
  Bytes dm = Devmode();
  pt_ticket::Doc ticket = pt_ticket::Load(skeleton);
  auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
  // All other arguments are valid in these calls, so the null pointer is the one possible cause of
  // the refusal.
  EXPECT_EQ(m_.ToTicketRaw(ULONG(dm.size()), pub, OEM_PRIVATE_DEVMODE_SIZE, Private(dm), nullptr), E_INVALIDARG);
  EXPECT_EQ(m_.ToTicketRaw(ULONG(dm.size()), nullptr, OEM_PRIVATE_DEVMODE_SIZE, Private(dm), ticket), E_INVALIDARG);
  EXPECT_EQ(m_.ToTicketRaw(ULONG(dm.size()), pub, OEM_PRIVATE_DEVMODE_SIZE, nullptr, ticket), E_INVALIDARG);
  EXPECT_EQ(m_.ToDevmodeRaw(nullptr, ULONG(dm.size()), pub, OEM_PRIVATE_DEVMODE_SIZE, Private(dm)), E_INVALIDARG);
}

// A ticket that parses but makes no sense to the driver is not an error: it answers S_OK and
// changes nothing. Only the document without a root fails.
TEST_F(PtConvert, DamagedTickets) {
  struct Case {
    const char* name;
    std::string text;  // empty: a document without a root
    HRESULT result;
  };
  // Far longer than any real feature or option name, to show that the length of a name neither
  // fails the conversion nor spills into the private part.
  std::string longName(20000, 'x');
  const Case cases[] = {
      {"no root", "", E_FAIL},
      {"foreign namespaces",
       "<PrintTicket xmlns=\"urn:other\" xmlns:ns0000=\"" KESH_PRIVATE_NAMESPACE "\"><Feature "
       "name=\"ns0000:JobDerPrintJob\"><Option name=\"ns0000:DerPrintLocked\"/></Feature></PrintTicket>",
       S_OK},
      {"nameless features", Ticket("<psf:Feature><psf:Option name=\"ns0000:DerPrintLocked\"/></psf:Feature>"), S_OK},
      {"undeclared prefix", Ticket(Feature("zz:JobDerPrintJob", Option("zz:DerPrintLocked"))), S_OK},
      {"private namespace undeclared", Ticket(Feature("ns0000:JobDerPrintJob", Option("ns0000:DerPrintLocked")), ""),
       S_OK},
      {"very long names", Ticket(Feature("ns0000:" + longName, Option("ns0000:" + longName)) +
                                 Feature("psk:" + longName, "")), S_OK},
      {"features in a Property", Ticket("<psf:Property name=\"psk:X\">" +
                                        Feature("ns0000:JobDerPrintJob", Option("ns0000:DerPrintLocked")) +
                                        "</psf:Property>"), S_OK},
  };
  for (const Case& c : cases) {
    // Job type 11 differs from the 13 that DerPrintLocked would set, so a feature accepted by
    // mistake shows up in the byte comparison.
    Bytes dm = Devmode({{{38, 11}, {48, 33}}, {}, "2"});
    Bytes before = PrivateBytes(dm);
    pt_ticket::Doc t;
    if (c.text.empty()) {
      KeshRegisterDomDocument();
      ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                 reinterpret_cast<void**>(&t.p)), S_OK);
    } else {
      // Detach hands over the loaded document's reference and Attach takes it without adding
      // another, so t ends up as the single owner.
      t.Attach(pt_ticket::Load(c.text).Detach());
      ASSERT_TRUE(t) << c.name;
    }
    EXPECT_EQ(m_.ToDevmode(t, dm), c.result) << c.name;
    EXPECT_TRUE(PrivateBytes(dm) == before) << c.name;
    EXPECT_EQ(m_.Nup(dm), "2") << c.name;
    // Into a ticket without a root nothing can be written either.
    if (c.text.empty()) {
      EXPECT_EQ(m_.ToTicket(dm, t), E_FAIL);
      EXPECT_EQ(pt_ticket::Save(t), "");
    }
  }
}

// ---- keshticket reads what the driver writes ----

TEST_F(PtConvert, TicketFilterReadsTheDriversTicket) {
  // Checks the writer against a second, independent reader: the ticket text goes to keshticket's
  // parser and not back through the provider, so an error that both conversion directions share
  // would still be noticed.
  Bytes dm = Devmode({{{38, 13}, {39, 20}, {48, 150}},
                      {{40, "alice"}, {41, "12345678"}, {44, kPassword}, {42, "Ann"}, {43, "j1"}},
                      ""});
  HRESULT hr = E_FAIL;
  std::string text = Write(dm, &hr);
  EXPECT_EQ(hr, S_OK);
  CPropertyMan* store = ptCreateStore();
  ASSERT_TRUE(store);
  ASSERT_EQ(keshticket::ptEnumPrintTicket(PT_SCOPE_JOB, text.data(), text.size(), store), S_OK);
  auto item = [&](DWORD id) { return store->GetItem(PT_SCOPE_JOB, AnyNs, id, FALSE); };
  auto textOf = [&](DWORD id) {
    // The same value member holds the number itself for items 38, 39 and 48 but a pointer to
    // characters for the text items, so textOf must be used for text items only.
    const PtStoreValue* v = item(id);
    return v && v->value ? std::string(reinterpret_cast<const char*>(v->value)) : std::string("<none>");
  };
  // Fatal on purpose: the lines below dereference these three results without another check.
  ASSERT_TRUE(item(38) && item(39) && item(48));
  EXPECT_EQ(item(38)->value, 13u);
  EXPECT_EQ(item(39)->value, 20u);
  EXPECT_EQ(LONG(item(48)->value), 150);
  EXPECT_EQ(textOf(40), "alice");
  EXPECT_EQ(textOf(41), "12345678");
  EXPECT_TRUE(textOf(44) == kPassword) << "the password did not arrive";
  // The store belongs to the test, which therefore has to delete it; entries are removed while it
  // still exists.
  store->RemoveScope(PT_SCOPE_ANYPAGE);
  delete store;
}

// ---- DEVMODE -> ticket -> fresh DEVMODE ----

TEST_F(PtConvert, DevmodeRoundTrips) {
  struct Fields {
    std::string user, code, name, job, password;
  };
  // The second set uses multi-byte UTF-8 in everything but the user code, so byte and character
  // lengths differ: the user ID has 3 characters but 5 bytes and still fits the limit of 8.
  const Fields ascii{"alice", "4711", "Ann Lee", "report-7", kPassword};
  const Fields wide{"\xc3\xa9t\xc3\xa9", "99", "J\xc3\xbcrgen", "\xe6\x97\xa5\xe6\x9c\xac", "p\xc3\xa4ss"};
  int runs = 0;
  for (const Fields& f : {ascii, wide}) {
    for (WORD type = 11; type <= 17; ++type) {
      for (WORD log : {19, 20}) {
        for (WORD scale : {20, 100, 150, 300}) {
          for (const char* nup : {"1", "2", "4", "6", "9", "16", "Booklet"}) {
            // Not every combination: each value of each setting meets every other at least once by rows.
            if ((type + log + scale / 10 + std::strlen(nup)) % 3 != 0 && !(type == 13 && scale == 150)) continue;
            ++runs;
            Bytes dm = Devmode({{{38, type}, {39, log}, {48, scale}},
                                {{40, f.user}, {41, f.code}, {42, f.name}, {43, f.job}, {44, f.password}},
                                nup});
            HRESULT hr = E_FAIL;
            std::string text = Write(dm, &hr);
            ASSERT_EQ(hr, S_OK);
            Bytes fresh = Devmode();
            OemPrivateDevmode* a = Private(dm);
            OemPrivateDevmode* b = Private(fresh);
            // The defaults are copied before Read overwrites the fresh DEVMODE, since they are the
            // expected values of fields the reader skips.
            const std::string defaultUser = b->userId, defaultJob = b->jobId, defaultName = b->userName;
            const std::string defaultPassword = b->jobPassword, defaultCode = b->userCode;
            ASSERT_EQ(Read(text, fresh), S_OK);
            // Read gets the vector by reference, so the pointer is fetched again and not assumed
            // to have survived.
            b = Private(fresh);
            std::string where = "type " + std::to_string(type) + " log " + std::to_string(log) + " scale " +
                                std::to_string(scale) + " nup " + nup;
            EXPECT_EQ(b->jobType, a->jobType) << where;
            EXPECT_EQ(b->jobLog, a->jobLog) << where;
            EXPECT_EQ(b->scale, a->scale) << where;
            // Booklet comes back as one page per sheet (kept as specified).
            EXPECT_EQ(m_.Nup(fresh), std::string(nup) == "Booklet" ? "1" : nup) << where;
            // The differences the conversions leave: the reader takes the user ID
            // only under 12, 13 and 17 and the log; the user name only under 17;
            // the password under 13, 15-17; the job ID under 14-17.
            const bool userRead = type == 12 || type == 13 || type == 17 || log == 20;
            const bool passwordRead = type == 13 || type >= 15;
            EXPECT_EQ(std::string(b->userId), userRead ? std::string(a->userId) : defaultUser) << where;
            EXPECT_EQ(std::string(b->userName), type == 17 ? std::string(a->userName) : defaultName) << where;
            EXPECT_EQ(std::string(b->jobId), type >= 14 ? std::string(a->jobId) : defaultJob) << where;
            EXPECT_EQ(std::string(b->userCode), log == 20 ? std::string(a->userCode) : defaultCode) << where;
            EXPECT_TRUE(std::string(b->jobPassword) == (passwordRead ? std::string(a->jobPassword) : defaultPassword))
                << where << ": password";
          }
        }
      }
    }
  }
  // Guards the filter in the loops: if a change to it skipped nearly everything, the test would
  // otherwise pass while checking next to nothing.
  EXPECT_GT(runs, 100);
}

}  // namespace
