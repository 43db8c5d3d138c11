// The ticket conversions linked with the settings double (every item answered
// from a map), so that the steps the shipped item table leaves dormant run:
// presentation direction, booklet binding, IPP with the item-72 rule,
// rotation, borderless; and DEVMODE -> ticket -> DEVMODE over them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/driver/diag_capture.h"
#include "tests/ui/ticket/pt_manager.h"
#include "tests/ui/ticket/pt_texts.h"
#include "tests/ui/ticket/pt_ticket.h"

namespace {

using namespace pt_texts;
using Bytes = std::vector<BYTE>;

// The fixture destructor searches the captured traces for this string and the round-trip test
// stores it as item 44, so it has to be a text that no ordinary trace line would contain.
constexpr char kPassword[] = "Pw9!xq";

class PtConvertDouble : public ::testing::Test {
 protected:
  // The double's items and its write log are shared by the whole process, not held by the fixture,
  // so they are reset here and again in the destructor; otherwise one test could see another's
  // values.
  PtConvertDouble() {
    CoInitialize(nullptr);
    pt_double::Reset();
  }
  // diag_ is still alive while the destructor body runs, so this check covers all that the test
  // body caused to be traced.
  ~PtConvertDouble() override {
    EXPECT_FALSE(diag_.Contains(kPassword)) << "a trace carries the password";
    pt_double::Reset();
    CoUninitialize();
  }

  Bytes Devmode(const PtItems& items = {}) {
    Bytes dm = m_.DefaultDevmode();
    m_.Apply(dm, items);
    return dm;
  }
  // Clears the write log after loading and just before converting, so that Written counts the
  // writes of this conversion alone. A text that does not parse yields E_UNEXPECTED, which also
  // fails the caller's S_OK check.
  HRESULT Read(const std::string& text, Bytes& dm) {
    pt_ticket::Doc t = pt_ticket::Load(text);
    EXPECT_TRUE(t);
    pt_double::Writes().clear();
    return t ? m_.ToDevmode(t, dm) : E_UNEXPECTED;
  }
  // Looks the item up through the private part inside dm, so pass the very buffer that was
  // converted, not a copy of it.
  static LONG Item(Bytes& dm, DWORD id) { return pt_double::Number(PtManager::Private(dm), id); }
  // Counts the logged writes of an item. A count of 0 shows that the conversion left the item
  // alone, which an unchanged value by itself could not prove.
  static size_t Written(DWORD id) { return pt_double::Writes().count(id); }

  DiagCapture diag_;
  PtManager m_;
};

// Item 94 starts at 7, a value that neither On nor Off produces. With item 72 at 20 the ticket's
// option is ignored and the 7 stays; with 0 or 40 there is one write, 1 for psk:On and 0
// otherwise. ns0000:On gives 0 because the prefix's namespace counts, not just the word On.
TEST_F(PtConvertDouble, IppFollowsTheLanguageKind) {
  struct Case {
    LONG pdl;
    const char* option;
    size_t writes;
    LONG ipp;
  };
  const Case cases[] = {{20, "psk:On", 0, 7}, {20, "psk:Off", 0, 7}, {0, "psk:On", 1, 1},
                        {40, "psk:Off", 1, 0}, {40, "ns0000:On", 1, 0}};
  for (const Case& c : cases) {
    Bytes dm = Devmode({{{72, c.pdl}, {94, 7}}, {}, ""});
    EXPECT_EQ(Read(Ticket(Feature("ns0000:JobDerIPP", Option(c.option))), dm), S_OK);
    EXPECT_EQ(Written(94), c.writes) << c.pdl << " " << c.option;
    EXPECT_EQ(Item(dm, 94), c.ipp) << c.pdl << " " << c.option;
  }
}

// Each case converts a ticket and checks one item, so a rule that touches two items, such as pages
// per sheet with its direction, takes two cases.
TEST_F(PtConvertDouble, NupDirectionAndBinding) {
  struct Case {
    std::string body;
    DWORD item;
    LONG value;  // -1: not written
  };
  // The direction is a feature nested inside the N-up feature, next to its options, not a sibling
  // of that feature.
  auto nup = [](const std::string& options, const std::string& direction) {
    return Feature("psk:JobNUpAllDocumentsContiguously",
                   options + Feature("psk:PresentationDirection", direction));
  };
  // An Option without a name: the page count comes from the scored property inside it, here 4,
  // which item 299 stores as 224.
  const std::string one = "<psf:Option>" + Integer("ScoredProperty", "psk:PagesPerSheet", "4") + "</psf:Option>";
  // With two direction options the later BottomLeft decides, giving 3 and not 1. A direction from
  // another namespace, or none, is written as 0, while an N-up feature without an Option of its
  // own writes neither item, even if it holds a direction.
  const Case cases[] = {
      {nup(one, Option("psk:BottomLeft")), 71, 3},
      {nup(one, Option("psk:LeftBottom")), 71, 2},
      {nup(one, Option("psk:BottomRight")), 71, 1},
      {nup(one, Option("psk:RightBottom")), 71, 0},
      {nup(one, Option("psk:BottomRight") + Option("psk:BottomLeft")), 71, 3},
      {nup(one, Option("ns0000:BottomLeft")), 71, 0},
      {nup(one, ""), 71, 0},
      {nup("", Option("psk:BottomLeft")), 71, -1},  // no Option: neither 299 nor 71
      {nup("", Option("psk:BottomLeft")), 299, -1},
      {nup(one, Option("psk:BottomLeft")), 299, 224},
      {Feature("ns0000:JobDerBookletLayout", Option("ns0000:DerRightEdgeBinding")), 90, 1},
      {Feature("ns0000:JobDerBookletLayout", Option("ns0000:DerLeftEdgeBinding")), 90, 0},
      {Feature("ns0000:JobDerBookletLayout", Option("ns0000:None")), 90, 0},
      {Feature("ns0000:JobDerBookletLayout", ""), 90, 0},
      {Feature("ns0000:JobDerRotate180", Option("psk:On")), 70, 1},
      {Feature("ns0000:JobDerRotate180", Option("psk:Off")), 70, 0},
      {Feature("ns0000:PageDerBorderless", Option("psk:On")), 93, 1},
      {Feature("ns0000:PageDerBorderless", Option("psk:Unknown")), 93, 0},
      {Feature("psk:PageDerBorderless", Option("psk:On")), 93, -1},
  };
  for (const Case& c : cases) {
    // All five items start at 9, which no case expects, so a written 0 cannot be mistaken for an
    // item left alone.
    Bytes dm = Devmode({{{71, 9}, {90, 9}, {70, 9}, {93, 9}, {299, 9}}, {}, ""});
    EXPECT_EQ(Read(Ticket(c.body), dm), S_OK) << c.body;
    if (c.value < 0) {
      EXPECT_EQ(Written(c.item), 0u) << c.body;
    } else {
      EXPECT_EQ(Written(c.item), 1u) << c.body;
      EXPECT_EQ(Item(dm, c.item), c.value) << c.body;
    }
  }
}

// A document that was created but never loaded has no root element. Both directions answer E_FAIL,
// and reading must fail before the first item is written.
TEST_F(PtConvertDouble, UnattachedTicketWritesNothing) {
  Bytes dm = Devmode();
  pt_ticket::Doc empty;
  KeshRegisterDomDocument();
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                             reinterpret_cast<void**>(&empty.p)),
            S_OK);
  // This test calls the manager directly, not through Read, so it has to clear the write log
  // itself.
  pt_double::Writes().clear();
  EXPECT_EQ(m_.ToDevmode(empty, dm), E_FAIL);
  EXPECT_TRUE(pt_double::Writes().empty());
  EXPECT_EQ(m_.ToTicket(dm, empty), E_FAIL);
}

// DEVMODE -> ticket -> fresh DEVMODE: the items the double brings in come back.
TEST_F(PtConvertDouble, DevmodeRoundTrips) {
  // Counts the passes so that the final check notices a shortened list: 4 directions * 4 page
  // settings * 2 edges * 2 switch values = 64.
  int runs = 0;
  for (LONG direction = 0; direction <= 3; ++direction) {
    for (const char* nup : {"1", "4", "16", "Booklet"}) {
      for (LONG edge : {0, 1}) {
        for (LONG on : {0, 1}) {
          ++runs;
          pt_double::Reset();  // no items left from DEVMODEs at the same address before
          const std::map<std::string, LONG> ids = {{"1", 222}, {"4", 224}, {"16", 227}, {"Booklet", 228}};
          // Item 93 gets the opposite of 70 and 94, so a conversion that swapped it with one of
          // those would show up in the comparison.
          Bytes dm = Devmode({{{38, 13}, {39, 20}, {48, 150}, {71, direction}, {90, edge}, {70, on},
                               {93, 1 - on}, {94, on}},
                              {{40, "u"}, {41, "7"}, {44, kPassword}},
                              nup});
          // The ticket is a bare root with namespace declarations, so ToTicket has to create each
          // feature itself. The private namespace is bound to p here, not ns0000, so the trip
          // works only if names are resolved by namespace and not by a fixed prefix.
          pt_ticket::Doc ticket = pt_ticket::Load(
              "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\""
              " xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\""
              " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
              " xmlns:p=\"" KESH_PRIVATE_NAMESPACE "\"/>");
          ASSERT_EQ(m_.ToTicket(dm, ticket), S_OK);
          // The second DEVMODE starts from the defaults, so a value set above can reach it only by
          // way of the ticket.
          Bytes fresh = Devmode();
          ASSERT_EQ(m_.ToDevmode(ticket, fresh), S_OK);
          const bool booklet = std::string(nup) == "Booklet";
          std::string where = std::string("nup ") + nup + " direction " + std::to_string(direction) + " edge " +
                              std::to_string(edge) + " on " + std::to_string(on);
          for (DWORD id : {38u, 39u, 48u, 70u, 93u, 94u}) EXPECT_EQ(Item(fresh, id), Item(dm, id)) << where << " " << id;
          for (DWORD id : {40u, 41u, 44u})
            EXPECT_TRUE(pt_double::Text(PtManager::Private(fresh), id) == pt_double::Text(PtManager::Private(dm), id))
                << where << " " << id;  // not printed: one is the password
          // Booklet comes back as one page per sheet, so its binding edge comes back only as Off.
          EXPECT_EQ(Item(fresh, 299), booklet ? 222 : ids.at(nup)) << where;
          EXPECT_EQ(Item(fresh, 90), booklet ? edge : 0) << where;
          EXPECT_EQ(Item(fresh, 71), direction) << where;
        }
      }
    }
  }
  EXPECT_EQ(runs, 64);
}

}  // namespace
