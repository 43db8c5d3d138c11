// Schema tables: every content automaton against an independent oracle (the
// content-model expression turned into a regular expression), the attribute
// sets and the generated handlers.
#include <map>
#include <regex>
#include <set>

#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_discard.h"
#include "tests/core/xps/xps_markup_fixture.h"

// libxml2's answer for a name character (xps_libxml2_oracle.cpp).
int XPSTestLibxml2NameChar(unsigned c, int first);

namespace {

// The parentheses belong to the string. They let a quantifier appended later cover the whole
// choice: kVisual + "*" means any number of visuals, whereas without them the star would bind to
// Glyphs alone.
const std::string kBrush = "(LinearGradientBrush or RadialGradientBrush or ImageBrush or VisualBrush or SolidColorBrush)";
const std::string kVisual = "(Canvas or Path or Glyphs)";

// The content models as written in the schema description, by element name.
const std::map<std::string, std::string>& Expressions() {
  // Built on the first call and then shared, so an iterator from one call can be compared with
  // end() from another. Names stand next to each other for a sequence, "or" separates
  // alternatives, ?, * and + follow what they repeat, and "none" means no children. The key is the
  // bare element name, without its namespace.
  static const std::map<std::string, std::string> m = {
      {"ArcSegment", "none"},
      {"Canvas", kVisual + "* (Canvas.Resources " + kVisual + "*)? (Canvas.RenderTransform " + kVisual +
                     "*)? (Canvas.Clip " + kVisual + "*)? (Canvas.OpacityMask " + kVisual + "*)?"},
      {"DocumentReference", "none"},
      {"FixedDocument", "PageContent+"},
      {"FixedDocumentSequence", "DocumentReference+"},
      {"FixedPage", kVisual + "* (FixedPage.Resources " + kVisual + "*)?"},
      {"Glyphs", "Glyphs.RenderTransform? Glyphs.Clip? Glyphs.OpacityMask? Glyphs.Fill?"},
      {"GradientStop", "none"},
      {"ImageBrush", "ImageBrush.Transform?"},
      {"LinearGradientBrush", "LinearGradientBrush.Transform? LinearGradientBrush.GradientStops"},
      {"LinkTarget", "none"},
      {"MatrixTransform", "none"},
      {"PageContent", "PageContent.LinkTargets?"},
      {"Path", "Path.RenderTransform? Path.Clip? Path.OpacityMask? Path.Fill? Path.Stroke? Path.Data?"},
      {"PathFigure", "(ArcSegment or PolyBezierSegment or PolyQuadraticBezierSegment or PolyLineSegment)+"},
      {"PathGeometry", "PathFigure* (PathGeometry.Transform PathFigure*)?"},
      {"PolyBezierSegment", "none"},
      {"PolyLineSegment", "none"},
      {"PolyQuadraticBezierSegment", "none"},
      {"RadialGradientBrush", "RadialGradientBrush.Transform? RadialGradientBrush.GradientStops"},
      {"ResourceDictionary",
       "(Canvas or LinearGradientBrush or RadialGradientBrush or Path or PathGeometry or Glyphs or MatrixTransform or "
       "ImageBrush or VisualBrush or SolidColorBrush)*"},
      {"SolidColorBrush", "none"},
      {"VisualBrush", "VisualBrush.Transform? VisualBrush.Visual?"},
      {"Canvas.Clip", "PathGeometry"},
      {"Canvas.OpacityMask", kBrush},
      {"Canvas.RenderTransform", "MatrixTransform"},
      {"Canvas.Resources", "ResourceDictionary?"},
      {"FixedPage.Resources", "ResourceDictionary?"},
      {"Glyphs.Clip", "PathGeometry"},
      {"Glyphs.Fill", kBrush},
      {"Glyphs.OpacityMask", kBrush},
      {"Glyphs.RenderTransform", "MatrixTransform"},
      {"ImageBrush.Transform", "MatrixTransform"},
      {"LinearGradientBrush.GradientStops", "GradientStop GradientStop GradientStop*"},
      {"LinearGradientBrush.Transform", "MatrixTransform"},
      {"PageContent.LinkTargets", "LinkTarget+"},
      {"Path.Clip", "PathGeometry"},
      {"Path.Data", "PathGeometry"},
      {"Path.Fill", kBrush},
      {"Path.OpacityMask", kBrush},
      {"Path.RenderTransform", "MatrixTransform"},
      {"Path.Stroke", kBrush},
      {"PathGeometry.Transform", "MatrixTransform"},
      {"RadialGradientBrush.GradientStops", "GradientStop GradientStop GradientStop*"},
      {"RadialGradientBrush.Transform", "MatrixTransform"},
      {"VisualBrush.Transform", "MatrixTransform"},
      {"VisualBrush.Visual", kVisual},
      {"Relationship", "none"},
      {"Relationships", "Relationship*"},
      {"Default", "none"},
      {"Override", "none"},
      {"Types", "(Override or Default)*"},
      {"Discard", "none"},
      {"DiscardControl", "Discard*"},
      {"Feature", "(Feature or Option)+"},
      {"Option", "(Property or Feature or ScoredProperty)*"},
      {"ParameterInit", "Value"},
      {"ParameterRef", "none"},
      {"PrintTicket", "(Property or Feature or ParameterInit)*"},
      {"Property", "(Property or ScoredProperty or Value)+"},
      {"ScoredProperty", "(ParameterRef or Value) (Property or ScoredProperty)*"},
      {"Value", "none"},
  };
  return m;
}

// The expression as a regular expression over "<Name>" tokens, and its names.
std::regex ToRegex(const std::string& expr, std::set<std::string>* names) {
  // Translates word by word and collects the element names on the way. "LinkTarget+" becomes
  // "(?:<LinkTarget>)+", and "(Override or Default)*" becomes "((?:<Override>)|(?:<Default>))*".
  std::string out;
  size_t i = 0;
  while (i < expr.size()) {
    char c = expr[i];
    if (c == ' ') {
      // Spaces only separate words. Dropping them puts the pieces side by side, which in a regular
      // expression already means a sequence.
      ++i;
    } else if (c == '(' || c == ')' || c == '?' || c == '*' || c == '+') {
      // These five characters mean the same in both notations and are copied as they are.
      out += c;
      ++i;
    } else {
      // The character at i is no delimiter here, so the word has at least one character and the
      // loop always moves on.
      size_t j = i;
      while (j < expr.size() && std::string(" ()?*+").find(expr[j]) == std::string::npos) ++j;
      std::string word = expr.substr(i, j - i);
      if (word == "or") {
        out += "|";
      } else if (word == "none") {
        // An empty group matches only the empty token string. The word is not added to names
        // either, so such an element is tried with the foreign child alone.
        out += "(?:)";
      } else {
        names->insert(word);
        std::string escaped;
        // An unescaped dot would match any character. The names hold no other character with a
        // special meaning in a regular expression.
        for (char ch : word) escaped += ch == '.' ? std::string("\\.") : std::string(1, ch);
        // The angle brackets keep Path from matching the start of Path.Fill or PathGeometry, and
        // the group makes a following quantifier repeat the whole token instead of its last
        // character.
        out += "(?:<" + escaped + ">)";
      }
      i = j;
    }
  }
  return std::regex(out);
}

// The attributes an element cannot go without; `key` makes repeated ones unique.
std::string RequiredAttributes(const std::string& name, const std::string& key) {
  // The results start with a space so that they can be appended directly to a tag name. Only the
  // attribute that must differ between siblings takes the key: two Discard children share their
  // SentinelPage and differ in Target.
  if (name == "Default") return " Extension=\"e" + key + "\" ContentType=\"a/b\"";
  if (name == "Override") return " PartName=\"/p" + key + "\" ContentType=\"a/b\"";
  if (name == "Discard") return " SentinelPage=\"/s\" Target=\"/t" + key + "\"";
  if (name == "Feature" || name == "ParameterInit" || name == "Property" || name == "ScoredProperty" ||
      name == "ParameterRef")
    return " name=\"n" + key + "\"";
  return "";
}

// A minimal valid instance of a child; `n` makes repeated keys unique.
std::string Instance(const std::string& name, int n) {
  // Two stops, because the GradientStops models demand at least two.
  const std::string gs = "<GradientStop Color=\"#F000\" Offset=\"0\"/>";
  // Holds content only for elements that are invalid when empty. The content has to satisfy the
  // element's own model; otherwise a child would fail for its inside, and the sweep below could
  // not tell that from a child in the wrong place.
  static const std::map<std::string, std::string> body = {
      {"FixedDocument", "<PageContent/>"},
      {"FixedDocumentSequence", "<DocumentReference/>"},
      {"LinearGradientBrush", "<LinearGradientBrush.GradientStops>" + gs + gs + "</LinearGradientBrush.GradientStops>"},
      {"RadialGradientBrush", "<RadialGradientBrush.GradientStops>" + gs + gs + "</RadialGradientBrush.GradientStops>"},
      {"LinearGradientBrush.GradientStops", gs + gs},
      {"RadialGradientBrush.GradientStops", gs + gs},
      {"PathFigure", "<PolyLineSegment/>"},
      {"Canvas.Clip", "<PathGeometry/>"},
      {"Glyphs.Clip", "<PathGeometry/>"},
      {"Path.Clip", "<PathGeometry/>"},
      {"Path.Data", "<PathGeometry/>"},
      {"Canvas.RenderTransform", "<MatrixTransform/>"},
      {"Glyphs.RenderTransform", "<MatrixTransform/>"},
      {"ImageBrush.Transform", "<MatrixTransform/>"},
      {"LinearGradientBrush.Transform", "<MatrixTransform/>"},
      {"Path.RenderTransform", "<MatrixTransform/>"},
      {"PathGeometry.Transform", "<MatrixTransform/>"},
      {"RadialGradientBrush.Transform", "<MatrixTransform/>"},
      {"VisualBrush.Transform", "<MatrixTransform/>"},
      {"Canvas.OpacityMask", "<SolidColorBrush/>"},
      {"Glyphs.Fill", "<SolidColorBrush/>"},
      {"Glyphs.OpacityMask", "<SolidColorBrush/>"},
      {"Path.Fill", "<SolidColorBrush/>"},
      {"Path.OpacityMask", "<SolidColorBrush/>"},
      {"Path.Stroke", "<SolidColorBrush/>"},
      {"VisualBrush.Visual", "<Canvas/>"},
      {"PageContent.LinkTargets", "<LinkTarget/>"},
      {"Feature", "<Option/>"},
      {"Property", "<Value/>"},
      {"ScoredProperty", "<Value/>"},
      {"ParameterInit", "<Value/>"},
  };
  std::string attrs = RequiredAttributes(name, std::to_string(n));
  auto it = body.find(name);
  // Elements not listed above are written self-closing, among them the made-up name Foreign.
  // Instance("Default", 1) gives <Default Extension="e1" ContentType="a/b"/>.
  if (it == body.end()) return "<" + name + attrs + "/>";
  return "<" + name + attrs + ">" + it->second + "</" + name + ">";
}

// For each schema element, builds all child sequences up to length three, asks the regular
// expression whether the sequence is allowed, and parses a document with just those children.
// Parser and oracle see the same sequence in two forms, so a disagreement points to the automaton
// or to the expression.
TEST(XPSSchema, AutomataMatchTheContentModels) {
  int checked = 0;
  for (const XPSElementDescriptor* d : XPSSchemaElements) {
    // The markup compatibility elements have no entry in Expressions and would stop the test at
    // the assertion below.
    if (d->namespaceName == XPSNS_MC) continue;
    auto it = Expressions().find(d->name);
    ASSERT_NE(it, Expressions().end()) << d->name;
    std::set<std::string> names;
    std::regex oracle = ToRegex(it->second, &names);
    std::vector<std::string> alphabet(names.begin(), names.end());
    // A name that occurs in no model, so that an unknown child is tried at each position as well.
    alphabet.push_back("Foreign");
    // Starts with the empty sequence, which checks whether the element may stand without children.
    std::vector<std::vector<int>> sequences = {{}};
    // Three is enough to get past the two required stops of "GradientStop GradientStop
    // GradientStop*" and into the repetition. With n names, Foreign included, there are 1 + n + n²
    // + n³ sequences: 4 for an element without children, 400 for Path, 1464 for
    // ResourceDictionary.
    for (size_t len = 1; len <= 3; ++len) {
      std::vector<std::vector<int>> next;
      for (const auto& s : sequences)
        if (s.size() == len - 1)
          for (size_t a = 0; a < alphabet.size(); ++a) {
            auto t = s;
            t.push_back(int(a));
            next.push_back(t);
          }
      // Appended after the loop, because growing the vector while iterating over it would
      // invalidate the iterators.
      sequences.insert(sequences.end(), next.begin(), next.end());
    }
    for (const auto& seq : sequences) {
      std::string tokens, children;
      for (size_t k = 0; k < seq.size(); ++k) {
        tokens += "<" + alphabet[size_t(seq[k])] + ">";
        // The position serves as the key, so repeated siblings differ: two Property children are
        // named n0 and n1. A rejection then comes from the content model and not from a duplicate
        // name.
        children += Instance(alphabet[size_t(seq[k])], int(k));
      }
      // regex_match has to cover the whole string, so a valid beginning followed by a surplus
      // child counts as not allowed.
      bool expected = std::regex_match(tokens, oracle);
      // The namespace is declared on the root only and the children inherit it. The key "r" keeps
      // the root's name apart from the numbered names of its children.
      std::string doc = std::string("<") + d->name + RequiredAttributes(d->name, "r") + " xmlns=\"" +
                        d->namespaceName + "\">" + children + "</" + d->name + ">";
      // The dictionary property elements stand only in the element they belong to.
      const XPSElementDescriptor* root = d;
      if (d == &XPSDesc_FixedPage_Resources || d == &XPSDesc_Canvas_Resources) {
        root = d == &XPSDesc_FixedPage_Resources ? &XPSDesc_FixedPage : &XPSDesc_Canvas;
        // Wraps the document in its parent and moves the namespace declaration there. The part
        // between the first space and the first '>' is cut out, so <Canvas.Resources xmlns="...">
        // becomes <Canvas.Resources> inside <Canvas xmlns="...">. This relies on the resources
        // elements having no required attributes.
        doc = std::string("<") + root->name + RequiredAttributes(root->name, "r") + " xmlns=\"" +
              root->namespaceName + "\">" + doc.substr(0, doc.find(' ')) + doc.substr(doc.find('>')) + "</" +
              root->name + ">";
      }
      XPSMarkupEnv env;
      int32_t r = env.ParseText(root, doc);
      // Both epilogs run for all roots and before the block count, so that what they release is
      // not counted as left over.
      XPSContentTypeEpilog(&env.job);
      XPSDiscardEpilog(&env.job);
      if (expected) {
        EXPECT_EQ(r, 0) << doc << "\n" << env.Joined();
      } else if (d->namespaceName == XPSNS_PSF) {
        // The ticket handlers' end handlers do not pass an element's failure
        // on (the ticket goes on); the automaton's report is there all the same.
        EXPECT_NE(env.Joined().find("(13:"), std::string::npos) << doc << "\n" << env.Joined();
      } else {
        // Outside the print ticket namespace the exact code is required. An error of another kind,
        // such as a missing attribute, would mean that the generated document is wrong, not its
        // child order.
        EXPECT_EQ(r, XPS_E_XML_TAG) << doc << "\n" << env.Joined();
      }
      EXPECT_EQ(env.BlocksInUse(), 0u) << doc;
      ++checked;
    }
  }
  // Guards against a sweep that passes because it hardly ran, for instance with a shortened
  // element table.
  EXPECT_GT(checked, 5000);
}

// Checks the tables against each other and against the C++ records: unique qualified names, known
// namespaces, attribute fields that do not overlap and fit into the record, and the words that
// handlers keep behind the generated fields.
TEST(XPSSchema, RecordLayoutsAndAttributeSets) {
  std::set<std::string> names;
  for (const XPSElementDescriptor* d : XPSSchemaElements) {
    EXPECT_TRUE(XPSNamespaceIsKnown(d->namespaceName)) << d->name;
    // insert reports false in second when the qualified name is already there, so a duplicate
    // descriptor fails here.
    EXPECT_TRUE(names.insert(std::string(d->namespaceName) + ":" + d->name).second) << d->name;
    const XPSAttributeSet* set = d->attributes;
    // An assertion that ends the test, because set is dereferenced right after it.
    ASSERT_NE(set, nullptr);
    EXPECT_LE(set->count, 32u);
    // The attribute fields start behind the common record header. For an element without
    // attributes this value stays, and the last check then asks only that the record can hold the
    // header.
    uint32_t end = sizeof(XPSElementRecord);
    for (uint32_t i = 0; i < set->count; ++i) {
      const XPSAttributeDescriptor& a = set->attributes[i];
      // Greater is allowed because of padding. After a field at offset 40 with size 4, the next
      // may start at 44 or 48, but not at 40.
      EXPECT_GE(a.offset, end) << d->name << "." << a.name;  // one field per attribute, in index order
      end = a.offset + a.size;
      EXPECT_TRUE(XPSNamespaceIsKnown(a.namespaceName));
      EXPECT_NE(a.parse, nullptr);
      EXPECT_NE(a.free, nullptr);
    }
    EXPECT_LE(end, set->recordSize) << d->name;
  }
  // The extra words of the handlers' own.
  EXPECT_EQ(offsetof(XPSMCAlternateContentRecord, choiceCount) + 4, sizeof(XPSMCAlternateContentRecord) - 4);
  // Four bytes must fit from the start of the field, so the handler's own word lies inside the
  // record.
  EXPECT_GE(sizeof(XPSFixedPageRecord), offsetof(XPSFixedPageRecord, handlerState) + 4);
  EXPECT_GE(sizeof(XPSResourceDictionaryRecord), offsetof(XPSResourceDictionaryRecord, mode) + 4);
  // The eight transform property elements share one attribute set.
  EXPECT_EQ(XPSDesc_Path_RenderTransform.attributes, XPSDesc_ImageBrush_Transform.attributes);
  // Compares addresses, not contents: a second, identical attribute set would fail.
  EXPECT_EQ(XPSDesc_Path_RenderTransform.attributes, XPSDesc_PathGeometry_Transform.attributes);
  EXPECT_EQ(XPS_KNOWN_NAMESPACE_COUNT, 15);
  // Ties two positions of the table together: entry 11 must be the name of entry 10 with
  // "ignorable" appended. Reordering the table would therefore fail even with the count unchanged.
  EXPECT_STREQ(XPSKnownNamespaces[11].name, (std::string(XPSKnownNamespaces[10].name) + "ignorable").c_str());
}

// Calls the enumeration parsers directly, without a document. The rows show that matching is
// exact: "evenodd", "EvenOdd " with a trailing space and the empty string are all refused.
TEST(XPSSchema, EnumerationsKeepTheirMessages) {
  struct Case {
    XPSAttributeParseFn fn;
    const char* value;
    int32_t result;
    // What the target must hold after the call; for a refused value that is the -7 it started
    // with.
    int32_t stored;
  } cases[] = {
      {XPSST_FillRuleFParse, "NonZero", 0, 1},           {XPSST_FillRuleFParse, "EvenOdd", 0, 0},
      {XPSST_FillRuleFParse, "evenodd", XPS_E_ATTRIBUTE, -7}, {XPSST_FillRuleFParse, "EvenOdd ", XPS_E_ATTRIBUTE, -7},
      {XPSST_FillRuleFParse, "", XPS_E_ATTRIBUTE, -7},    {XPSST_StyleSimulationsFParse, "BoldSimulation", 0, 2},
      {XPSRelST_TargetModeFParse, "Internal", 0, 1},      {XPSST_LineJoinFParse, "Round", 0, 2},
  };
  for (const Case& c : cases) {
    XPSMarkupEnv env;
    XPSParser* parser;
    // The parse functions take a parser, so one is created for each row although no text is fed to
    // it.
    ASSERT_EQ(XPSParserCreate("x", &env.job, &XPSDesc_FixedPage, &parser), 0);
    // A value that none of the accepted rows store. It shows that a failing parse leaves its
    // target alone.
    int32_t v = -7;
    EXPECT_EQ(c.fn(parser, c.value, &v), c.result);
    EXPECT_EQ(v, c.stored);
    if (c.fn == XPSST_FillRuleFParse && c.result != 0) {
      // Exactly one report is expected, and the check also protects the index below.
      ASSERT_EQ(env.messages.size(), 1u);
      // The refused value is quoted unchanged, so the trailing space of "EvenOdd " must appear
      // inside the quotes.
      EXPECT_EQ(env.messages[0], std::string("(16:Unknown, invalid, or missing XML attribute): Invalid value \"") +
                                     c.value + "\" for enum \"XPSST_FillRule\". Possible values are \"EvenOdd\" \"NonZero\"");
    }
    // The parser was created with a pointer to env.job and therefore has to go before env does.
    XPSParserDestroy(parser);
  }
}

// Complete documents with hand-written results, independent of ToRegex and of the child instances.
// They pin down single rules of the models, such as property elements that may stand between other
// children but not twice. Only codes are compared here, not message texts.
TEST(XPSSchema, EdgeCases) {
  const std::string page = "<FixedPage Width=\"1\" Height=\"1\" " XPS_NS ">";
  struct Case {
    const char* what;
    // Parsing can start at any descriptor, so most rows use the element in question as the root
    // and need no page around it.
    const XPSElementDescriptor* root;
    std::string text;
    int32_t result;
  } cases[] = {
      {"FixedDocumentSequence without DocumentReference", &XPSDesc_FixedDocumentSequence,
       "<FixedDocumentSequence " XPS_NS "/>", XPS_E_XML_TAG},
      {"single GradientStop", &XPSDesc_LinearGradientBrush,
       "<LinearGradientBrush " XPS_NS "><LinearGradientBrush.GradientStops><GradientStop/>"
       "</LinearGradientBrush.GradientStops></LinearGradientBrush>",
       XPS_E_XML_TAG},
      {"LinearGradientBrush without GradientStops", &XPSDesc_LinearGradientBrush, "<LinearGradientBrush " XPS_NS "/>",
       XPS_E_XML_TAG},
      {"Canvas.Resources after Path children", &XPSDesc_Canvas,
       "<Canvas " XPS_NS "><Path/><Canvas.Resources/><Path/></Canvas>", 0},
      {"second Canvas.Resources", &XPSDesc_Canvas, "<Canvas " XPS_NS "><Canvas.Resources/><Canvas.Resources/></Canvas>",
       XPS_E_XML_TAG},
      {"PathGeometry.Transform between figures", &XPSDesc_PathGeometry,
       "<PathGeometry " XPS_NS "><PathFigure><PolyLineSegment/></PathFigure><PathGeometry.Transform>"
       "<MatrixTransform/></PathGeometry.Transform><PathFigure><ArcSegment/></PathFigure></PathGeometry>",
       0},
      {"second PathGeometry.Transform", &XPSDesc_PathGeometry,
       "<PathGeometry " XPS_NS "><PathGeometry.Transform><MatrixTransform/></PathGeometry.Transform>"
       "<PathGeometry.Transform><MatrixTransform/></PathGeometry.Transform></PathGeometry>",
       XPS_E_XML_TAG},
      {"empty ResourceDictionary", &XPSDesc_ResourceDictionary, "<ResourceDictionary " XPS_NS "/>", 0},
      {"empty Relationships", &XPSDesc_RelRelationships,
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>", 0},
      {"empty DiscardControl", &XPSDesc_DCDiscardControl,
       "<DiscardControl xmlns=\"http://schemas.microsoft.com/xps/2005/06/discard-control\"/>", 0},
      {"empty Types", &XPSDesc_CTTypes, "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>",
       0},
      {"ScoredProperty starting with a Property", &XPSDesc_PTScoredProperty,
       "<ScoredProperty name=\"s\" xmlns=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\">"
       "<Property name=\"p\"><Value/></Property></ScoredProperty>",
       XPS_E_XML_TAG},
      {"two MatrixTransforms in Path.RenderTransform", &XPSDesc_FixedPage,
       page + "<Path><Path.RenderTransform><MatrixTransform/><MatrixTransform/></Path.RenderTransform></Path>"
              "</FixedPage>",
       XPS_E_XML_TAG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XPSMarkupEnv env;
    EXPECT_EQ(env.ParseText(c.root, c.text), c.result) << env.Joined();
    EXPECT_EQ(env.BlocksInUse(), 0u);
  }
}

// Tries the characters one by one, first alone and then behind a valid first letter, because XML
// allows more characters inside a name than at its start. Digits, for example, are accepted only
// in the second position.
TEST(XPSSchema, NameClassesMatchLibxml2) {
  // Independent oracle: libxml2's own XML 1.0 Appendix B classes.
  for (unsigned c = 1; c <= 0xFFFF; ++c) {
    // Surrogates are not characters of their own and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // The letter in front moves c to the second position. Eight zeroed bytes leave room for the
    // letter, up to three bytes of UTF-8 and the terminator, which enc does not write. The loop
    // starts at 1 because character 0 would end the string.
    char buf[8] = {'a', 0};
    char one[8] = {0};
    // encode c in UTF-8
    auto enc = [](unsigned v, char* out) {
      // Seven bits fit into one byte, eleven into two, sixteen into three; a fourth byte is not
      // needed up to 0xFFFF. U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
      if (v < 0x80) {
        out[0] = char(v);
      } else if (v < 0x800) {
        out[0] = char(0xC0 | (v >> 6));
        out[1] = char(0x80 | (v & 0x3F));
      } else {
        out[0] = char(0xE0 | (v >> 12));
        out[1] = char(0x80 | ((v >> 6) & 0x3F));
        out[2] = char(0x80 | (v & 0x3F));
      }
    };
    enc(c, one);
    enc(c, buf + 1);
    // The colon is set to false here whatever XPSIsXmlNcName says about it, so the oracle must
    // refuse it as a first character. The second position has no such exception.
    bool firstOk = c != ':' && XPSIsXmlNcName(one);
    bool nextOk = XPSIsXmlNcName(buf);
    // Stops at the first mismatch and prints the character in hexadecimal, since one wrong range
    // could otherwise produce thousands of failures.
    ASSERT_EQ(firstOk, XPSTestLibxml2NameChar(c, 1) != 0) << std::hex << c;
    ASSERT_EQ(nextOk, XPSTestLibxml2NameChar(c, 0) != 0) << std::hex << c;
  }
}

}  // namespace
