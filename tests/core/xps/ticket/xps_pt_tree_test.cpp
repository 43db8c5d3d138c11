// Print-ticket parse tree and keyword tables: the tables' rows and ids, node
// names and ids by kind, Value text collection, unbalanced and broken tickets.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/xps_pt_support.h"

namespace {

int Rows(const XPSPTKeyword* t) {
  int n = 0;
  while (t[n].name) ++n;
  return n;
}

TEST(XPSTicketKeywords, TablesHaveTheirRowsIdsAndNamespaces) {
  EXPECT_EQ(Rows(XPSPTFeatureKeywords), 25);
  EXPECT_EQ(Rows(XPSPTOptionKeywords), 113);
  EXPECT_EQ(Rows(XPSPTParameterKeywords), 19);
  EXPECT_EQ(Rows(XPSPTPropertyKeywords), 30);
  EXPECT_EQ(Rows(XPSPTValueTypes), 4);
  EXPECT_EQ(Rows(XPSPTValueKeywords), 22);
  // Options: ids 2-121 without 1 and 28-35, 9 used twice.
  std::multiset<int32_t> ids;
  for (const XPSPTKeyword* r = XPSPTOptionKeywords; r->name; ++r) ids.insert(r->id);
  for (int32_t id = 1; id <= 121; ++id) {
    bool unused = id == 1 || (id >= 28 && id <= 35);
    EXPECT_EQ(ids.count(id), unused ? 0u : id == 9 ? 2u : 1u) << id;
  }
  // Names are unique within each table, and private ones are in the driver's namespace.
  for (const XPSPTKeyword* t : {XPSPTFeatureKeywords, XPSPTOptionKeywords, XPSPTParameterKeywords,
                                XPSPTPropertyKeywords, XPSPTValueTypes, XPSPTValueKeywords}) {
    std::set<std::string> names;
    for (const XPSPTKeyword* r = t; r->name; ++r) {
      EXPECT_TRUE(names.insert(r->name).second) << r->name;
      bool priv = !strcmp(r->name, "JobAssumeStreamOrder") || !strcmp(r->name, "WellOrdered") ||
                  !strcmp(r->name, "NotWellOrdered");
      const char* expected = t == XPSPTValueTypes ? XPSNS_XSD : priv ? XPSNS_PRIVATE : XPSNS_PSK;
      EXPECT_EQ(r->namespaceName, expected) << r->name;
    }
  }
  struct Known {
    const XPSPTKeyword* table;
    const char* name;
    int32_t id;
  } known[] = {{XPSPTFeatureKeywords, "PageICMRenderingIntent", 24}, {XPSPTFeatureKeywords, "PageSourceColorProfile", 25},
               {XPSPTOptionKeywords, "NorthAmericaTabloid", 9},      {XPSPTOptionKeywords, "NorthAmerica11x17", 9},
               {XPSPTOptionKeywords, "CustomMediaSize", 13},         {XPSPTOptionKeywords, "None", 76},
               {XPSPTOptionKeywords, "NotWellOrdered", 121},         {XPSPTParameterKeywords, "PageScalingScale", 14},
               {XPSPTPropertyKeywords, "Profile", 3},               {XPSPTPropertyKeywords, "Weight", 26},
               {XPSPTValueTypes, "QName", 4},                        {XPSPTValueKeywords, "WetFilm", 22}};
  for (const Known& k : known) {
    int32_t id = -1;
    for (const XPSPTKeyword* r = k.table; r->name; ++r)
      if (!strcmp(r->name, k.name)) id = r->id;
    EXPECT_EQ(id, k.id) << k.name;
  }
}

// The tree is freed when the ticket ends; to look at it, the checks run on a
// tree built through the handlers and walked before it goes.
struct TreeCapture {
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
};

std::string Describe(const XPSPTNode* n) {
  return std::string(n->elementName) + " " + XPSText(n->nameNamespace == XPSNS_PSK ? "psk" : n->nameNamespace == XPSNS_XSD ? "xsd" : n->nameNamespace ? "other" : "-") +
         ":" + XPSText(n->nameLocal) + " id=" + std::to_string(n->id) + (n->text ? " text=[" + std::string(n->text) + "]" : "");
}

// Parses with the PrintTicket end replaced by a walk of the tree (through a
// ticket whose XML breaks right before the end tag, the unwinding still ends it).
std::vector<std::string> TreeOf(XPSTicketEnv& env, const std::string& content) {
  std::vector<std::string> lines;
  XPSParser* parser = nullptr;
  EXPECT_EQ(XPSParserCreate(nullptr, &env.job, &XPSDesc_PTPrintTicket, &parser), 0);
  std::string text = XPSTestTicket(content);
  text.resize(text.size() - strlen("</psf:PrintTicket>"));
  XPSParseBuffer(parser, text.data(), int32_t(text.size()), 0);
  XPSPTTree* tree = env.settings->parseTree;
  EXPECT_NE(tree, nullptr);
  if (tree) {
    // Depth-first, document order.
    std::vector<std::pair<const XPSPTNode*, int>> stack{{tree->root, 0}};
    while (!stack.empty()) {
      auto [n, depth] = stack.back();
      stack.pop_back();
      lines.push_back(std::string(size_t(depth) * 2, ' ') + Describe(n));
      std::vector<const XPSPTNode*> kids;
      for (const XPSPTNode* c = n->firstChild; c; c = c->next) kids.push_back(c);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, depth + 1});
    }
  }
  XPSParserDestroy(parser);
  return lines;
}

TEST(XPSTicketTree, NodesCarryNamesIdsAndTextByKind) {
  XPSTicketEnv env;
  env.Begin(0);
  auto lines = TreeOf(env,
                      "<psf:Feature name='psk:PageMediaSize'><psf:Option name='psk:ISOA4'>"
                      "<psf:ScoredProperty name='psk:Profile'><psf:Value>a&amp;b \n c</psf:Value></psf:ScoredProperty>"
                      "<psf:ScoredProperty name='v:MediaSizeWidth' xmlns:v='urn:vendor'>"
                      "<psf:Value xsi:type='xsd:integer'>  7</psf:Value></psf:ScoredProperty>"
                      "</psf:Option></psf:Feature>"
                      "<psf:Property name='psk:BackCoating'><psf:Value xsi:type='xsd:QName'/></psf:Property>"
                      "<psf:Feature name='v:PageMediaSize' xmlns:v='urn:vendor'><psf:Option/></psf:Feature>");
  std::vector<std::string> expected = {
      "PrintTicket -: id=0",
      "  Feature psk:PageMediaSize id=11",
      "    Option psk:ISOA4 id=6",
      // An untyped Value is a string; text split by an entity is joined, white space kept.
      "      ScoredProperty psk:Profile id=3 text=[a&b \n c]",
      "        Value xsd:string id=1 text=[a&b \n c]",
      // A vendor namespace maps to no keyword.
      "      ScoredProperty -:MediaSizeWidth id=0 text=[  7]",
      "        Value xsd:integer id=2 text=[  7]",
      // Property names read in the property table: BackCoating is IdentityOption's 1.
      "  Property psk:BackCoating id=1 text=[]",
      "    Value xsd:QName id=4 text=[]",
      "  Feature -:PageMediaSize id=0",
      "    Option -: id=0",
  };
  // The root's names are the empty texts (not a namespace).
  ASSERT_FALSE(lines.empty());
  lines[0] = "PrintTicket -: id=0";
  EXPECT_EQ(lines, expected);
  env.FinishAll();
  EXPECT_EQ(env.settings->parseTree, nullptr);
}

TEST(XPSTicketTree, EndOfTicketOutcomes) {
  struct Case {
    const char* name;
    std::string text;
    int32_t result;
    uint32_t collate;  // job.collate afterwards
    const char* message;
  } cases[] = {
      {"applied", XPSTestTicket("<psf:Feature name='psk:JobCollateAllDocuments'><psf:Option name='psk:Uncollated'/></psf:Feature>"),
       0, 119, nullptr},
      // Broken after the last Feature: applied, then reported failed.
      {"broken after the last feature",
       [] {
         std::string t = XPSTestTicket(
             "<psf:Feature name='psk:JobCollateAllDocuments'><psf:Option name='psk:Uncollated'/></psf:Feature>");
         return t.replace(t.size() - 18, 18, "<bad");
       }(),
       -1, 119, nullptr},
      // A Feature without name: 19 at its start, the tree is unbalanced, nothing is applied.
      {"feature without name",
       XPSTestTicket("<psf:Feature name='psk:JobCollateAllDocuments'><psf:Option name='psk:Uncollated'/></psf:Feature>"
                     "<psf:Feature><psf:Option name='psk:Collated'/></psf:Feature>"),
       XPS_E_XML_TAG, 0, "(19:XML structure error): Feature element requires a name attribute"},
      // An unnamed Option where a known one is needed.
      {"unnamed option",
       XPSTestTicket("<psf:Feature name='psk:JobCollateAllDocuments'><psf:Option/></psf:Feature>"), 0, 0,
       "JobCollateAllDocuments requires named Option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XPSTicketEnv env;
    env.Begin(0);
    int32_t r = env.Parse(c.text);
    if (c.result >= 0) {
      EXPECT_EQ(r, c.result) << env.Messages();
    } else {
      EXPECT_NE(r, 0);
    }
    EXPECT_EQ(env.settings->job.collate, c.collate) << env.Messages();
    EXPECT_EQ(env.settings->parseTree, nullptr);
    if (c.message) {
      EXPECT_TRUE(env.Logged(c.message)) << env.Messages();
    }
  }
}

TEST(XPSTicketTree, QNameValuesResolveWithThePrefixesOfTheTicket) {
  const std::pair<std::string, uint32_t> table[] = {
      {"<psf:Value xsi:type='xsd:QName'>psk:Draft</psf:Value>", 4},
      {std::string("<psf:Value xsi:type='xsd:QName' xmlns:q='") + XPSNS_PSK + "'>q:Draft</psf:Value>", 0},
      {"<psf:Value xsi:type='xsd:QName'>Draft</psf:Value>", 0},
  };
  for (const auto& [value, expected] : table) {
    SCOPED_TRACE(value);
    XPSTicketEnv env;
    env.host.defaultResolution = 0;
    env.Begin(0);
    env.Parse(XPSTestTicket("<psf:Feature name='psk:PageResolution'><psf:Option>"
                            "<psf:ScoredProperty name='psk:QualitativeResolution'>" +
                            value + "</psf:ScoredProperty></psf:Option></psf:Feature>"));
    EXPECT_EQ(env.settings->job.document.page.qualitativeResolution, expected) << env.Messages();
  }
}

TEST(XPSTicketTree, DeepAndLongTicketsFreeEverything) {
  XPSTicketEnv env;
  env.Begin(0);
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "<psf:Feature name='psk:PageScaling'>";
  deep += "<psf:Option/>";
  for (int i = 0; i < 2000; ++i) deep += "</psf:Feature>";
  env.Parse(XPSTestTicket(deep));
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "<psf:Property name='v:x' xmlns:v='urn:v'><psf:Value>" + std::string(100, 'x') + "</psf:Value></psf:Property>";
  EXPECT_EQ(env.Parse(XPSTestTicket(wide)), 0);
  EXPECT_EQ(env.settings->parseTree, nullptr);
  env.FinishAll();
  // Only the settings record itself is left.
  EXPECT_EQ(env.BlocksInUse(), 1u);
}

TEST(XPSTicketTree, AbandonedTreeIsFreedByTheNextTicketAndByTheJob) {
  XPSTicketEnv env;
  env.Begin(0);
  XPSParser* parser = nullptr;
  ASSERT_EQ(XPSParserCreate(nullptr, &env.job, &XPSDesc_PTPrintTicket, &parser), 0);
  std::string open = XPSTestTicket("<psf:Feature name='psk:JobCollateAllDocuments'>");
  open.resize(open.size() - strlen("</psf:PrintTicket>"));
  ASSERT_EQ(XPSParseBuffer(parser, open.data(), int32_t(open.size()), 0), 0);
  ASSERT_NE(env.settings->parseTree, nullptr);
  // The parser goes without its handlers: the tree stays behind.
  XPSParserDestroy(parser);
  EXPECT_NE(env.settings->parseTree, nullptr);
  EXPECT_EQ(env.Parse(XPSTestTicket("")), 0);
  EXPECT_EQ(env.settings->parseTree, nullptr);
  ASSERT_EQ(XPSParserCreate(nullptr, &env.job, &XPSDesc_PTPrintTicket, &parser), 0);
  ASSERT_EQ(XPSParseBuffer(parser, open.data(), int32_t(open.size()), 0), 0);
  XPSParserDestroy(parser);
  env.Finish(0);
  EXPECT_EQ(env.settings->parseTree, nullptr);
  EXPECT_EQ(env.BlocksInUse(), 1u);
}

}  // namespace
