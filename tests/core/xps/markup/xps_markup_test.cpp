// Markup parser: XML rules, content models, attribute conversion, unwinding,
// messages (byte-exact) and memory.
#include <cmath>

#include "tests/core/xps/xps_markup_fixture.h"

namespace {

// Just the opening tag: each user adds the content and the closing tag, or leaves the closing tag
// off to test truncated input.
const std::string kPage = "<FixedPage Width=\"10\" Height=\"20\" " XPS_NS ">";

// One parse and what it must produce. The trailing members have defaults so that a case can stop
// after the last one it needs. An empty trace means the trace is not compared, so a case cannot
// use it to demand that no stub ran; an empty mustHave likewise does not demand silence, which is
// what noMessages is for.
struct ParseCase {
  const char* what;
  const XPSElementDescriptor* root;
  std::string text;
  int32_t result;
  std::vector<std::string> mustHave = {};  // messages, byte-exact
  std::vector<std::string> trace = {};     // when not empty: the whole stub trace
  bool noMessages = false;
};

std::vector<ParseCase> Cases() {
  const std::string xpsNs = "http://schemas.microsoft.com/xps/2005/06";
  return {
      {"empty part", &XPSDesc_FixedPage, "", XPS_E_EMPTY_XML, {}, {}, true},
      {"declaration only", &XPSDesc_FixedPage, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", XPS_E_EMPTY_XML, {}, {},
       true},
      {"wrong root",
       &XPSDesc_FixedPage,
       "<Canvas " XPS_NS "/>",
       XPS_E_XML_TAG,
       {"(13:Unknown or invalid XML tag): Unknown Element \"" + xpsNs + ":Canvas\"",
        "(0:Warning): Possible Element \"FixedPage\" namespace \"" + xpsNs + "\"",
        "(13:Unknown or invalid XML tag): XML_Parse returned error while processing \"test.xml\" line 1 column 59"}},
      {"document ends inside the root",
       &XPSDesc_FixedPage,
       kPage + "<Canvas Opacity=\"0.5\">",
       XPS_E_XML_STRUCTURE,
       {"(19:XML structure error): XML_Parse found incomplete XML data stream while processing \"test.xml\" line 1 "
        "column 106"},
       {"XPSFixedPageStart FixedPage Width=10 Height=20 -> 0", "XPSCanvasStart Canvas Opacity=0.5 -> 0",
        "XPSCanvasEnd Canvas Opacity=0.5 -> 19", "XPSFixedPageEnd FixedPage Width=10 Height=20 -> 19"}},
      {"doctype",
       &XPSDesc_FixedPage,
       "<!DOCTYPE FixedPage>" + kPage + "</FixedPage>",
       XPS_E_XML_TAG,
       {"(13:Unknown or invalid XML tag): Fatal Error: DTD not allowed in XPS markup"}},
      {"billion laughs stopped before expansion",
       &XPSDesc_FixedPage,
       "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 "
       "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\"><!ENTITY lol2 "
       "\"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">]><FixedPage>&lol2;</FixedPage>",
       XPS_E_XML_TAG,
       {"(13:Unknown or invalid XML tag): Fatal Error: DTD not allowed in XPS markup"},
       {}},
      {"ISO-8859-1",
       &XPSDesc_FixedPage,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kPage + "</FixedPage>",
       XPS_E_UNSUPPORTED_ATTRIBUTE,
       {"(17:Unsupported XML attribute): Fatal Error: expected encoding UTF-8 or UTF-16 - got ISO-8859-1"}},
      {"version 1.1",
       &XPSDesc_FixedPage,
       "<?xml version=\"1.1\"?>" + kPage + "</FixedPage>",
       XPS_E_UNSUPPORTED_ATTRIBUTE,
       {"(17:Unsupported XML attribute): Fatal Error: expected XML Version 1.0 - got 1.1"}},
      {"element in an unknown namespace",
       &XPSDesc_FixedPage,
       kPage + "<v:Circle xmlns:v=\"urn:v\"/></FixedPage>",
       XPS_E_XML_TAG,
       {"(13:Unknown or invalid XML tag): Unknown Element \"urn:v:Circle\""}},
      {"element in an ignorable namespace is skipped silently",
       &XPSDesc_FixedPage,
       "<FixedPage Width=\"10\" Height=\"20\" " XPS_NS " " MC_NS
       " xmlns:v=\"urn:v\" mc:Ignorable=\"v\"><v:Circle><Bogus/></v:Circle></FixedPage>",
       0,
       {},
       {"XPSFixedPageStart FixedPage Width=10 Height=20 -> 0", "XPSFixedPageEnd FixedPage Width=10 Height=20 -> 0"},
       true},
      {"ignorable attribute",
       &XPSDesc_FixedPage,
       "<FixedPage Width=\"10\" Height=\"20\" " XPS_NS " " MC_NS " xmlns:v=\"urn:v\" mc:Ignorable=\"v\" v:Size=\"3\"/>",
       0,
       {"(0:Warning): Ignoring Attribute \"Size\" with ignorable namespace \"urn:v\""},
       {}},
      {"unknown unprefixed attribute",
       &XPSDesc_FixedPage,
       "<FixedPage Width=\"10\" Height=\"20\" Colour=\"red\" " XPS_NS "/>",
       XPS_E_ATTRIBUTE,
       {"(16:Unknown, invalid, or missing XML attribute): Attribute \"Colour\" not valid for element \"FixedPage\""}},
      {"misplaced xml:lang",
       &XPSDesc_FixedPage,
       kPage + "<Path><Path.Fill><SolidColorBrush Color=\"#FF000000\" xml:lang=\"en\"/></Path.Fill></Path></FixedPage>",
       XPS_E_ATTRIBUTE,
       {"(16:Unknown, invalid, or missing XML attribute): Attribute \"http://www.w3.org/XML/1998/namespace:lang\" not "
        "valid for element \"SolidColorBrush\""}},
      {"empty element whose start fails: its end runs once, from the unwinding",
       &XPSDesc_FixedPage,
       kPage + "<Path Name=\"1a\" StrokeThickness=\"2\"/></FixedPage>",
       XPS_E_DATA_VALUE,
       {"(21:Invalid data value): Invalid xml::id value \"1a\"",
        "(21:Invalid data value): Error from Attribute \"Name\" Parse of value \"1a\" for element \"Path\"",
        "(21:Invalid data value): Error from XPSParseAttributes",
        "(21:Invalid data value): Error from Element \"" + xpsNs + ":Path\" Start"},
       {"XPSFixedPageStart FixedPage Width=10 Height=20 -> 0", "XPSPathEnd Path -> 21",
        "XPSFixedPageEnd FixedPage Width=10 Height=20 -> 21"}},
      {"content model: Path.Fill after Path.Data",
       &XPSDesc_FixedPage,
       kPage + "<Path><Path.Data><PathGeometry/></Path.Data><Path.Fill/></Path></FixedPage>",
       XPS_E_XML_TAG,
       {"(13:Unknown or invalid XML tag): Unknown Element \"" + xpsNs + ":Path.Fill\"",
        "(0:Warning): No Child elements expected."}},
      {"content model: missing PageContent",
       &XPSDesc_FixedDocument,
       "<FixedDocument " XPS_NS "/>",
       XPS_E_XML_TAG,
       {"(13:Unknown or invalid XML tag): Expecting Child Element before EndElement \"FixedDocument\" namespace \"" +
            xpsNs + "\"",
        "(0:Warning): Possible Element \"PageContent\" namespace \"" + xpsNs + "\""}},
      {"FillRule message and value",
       &XPSDesc_FixedPage,
       kPage + "<Path><Path.Data><PathGeometry FillRule=\"evenodd\"/></Path.Data></Path></FixedPage>",
       XPS_E_ATTRIBUTE,
       {"(16:Unknown, invalid, or missing XML attribute): Invalid value \"evenodd\" for enum \"XPSST_FillRule\". "
        "Possible values are \"EvenOdd\" \"NonZero\""}},
      {"FillRule NonZero",
       &XPSDesc_FixedPage,
       kPage + "<Path><Path.Data><PathGeometry FillRule=\"NonZero\"/></Path.Data></Path></FixedPage>",
       0,
       {},
       {"XPSFixedPageStart FixedPage Width=10 Height=20 -> 0", "XPSPathGeometryEnd PathGeometry FillRule=1 -> 0",
        "XPSPathEnd Path -> 0", "XPSFixedPageEnd FixedPage Width=10 Height=20 -> 0"}},
      {"Opaque in the private ignorable namespace on FixedPage",
       &XPSDesc_FixedPage,
       "<FixedPage Width=\"10\" Height=\"20\" " XPS_NS " xmlns:k=\"" KESH_PRIVATE_IGNORABLE_NAMESPACE
       "\" k:Opaque=\"true\"/>",
       0,
       {},
       {"XPSFixedPageStart FixedPage Width=10 Height=20 Opaque=true -> 0",
        "XPSFixedPageEnd FixedPage Width=10 Height=20 Opaque=true -> 0"}},
      {"Opaque on a Canvas",
       &XPSDesc_FixedPage,
       kPage + "<Canvas xmlns:k=\"" KESH_PRIVATE_IGNORABLE_NAMESPACE "\" k:Opaque=\"true\"/></FixedPage>",
       XPS_E_ATTRIBUTE,
       {"(16:Unknown, invalid, or missing XML attribute): Attribute \"" KESH_PRIVATE_IGNORABLE_NAMESPACE
        ":Opaque\" not valid for element \"Canvas\""}},
      {"generated end warning",
       &XPSDesc_FixedDocumentSequence,
       "<FixedDocumentSequence " XPS_NS "><DocumentReference Source=\"a\"/>",
       XPS_E_XML_STRUCTURE,
       {"(19:XML structure error): Warning: Generated XPSFixedDocumentSequenceEnd function received error, no cleanup "
        "possible"}},
      {"syntax error position, line 1",
       &XPSDesc_CTTypes,
       "<Types a=1>",
       XPS_E_XML_STRUCTURE,
       {"(19:XML structure error): XML_Parse returned error \"not well-formed (invalid token)\" while processing "
        "\"test.xml\" line 1 column 10"}},
      {"syntax error position, line 5",
       &XPSDesc_CTTypes,
       "<Types\n\n\n\n a=1>",
       XPS_E_XML_STRUCTURE,
       {"(19:XML structure error): XML_Parse returned error \"not well-formed (invalid token)\" while processing "
        "\"test.xml\" line 5 column 3"}},
  };
}

TEST(XPSMarkupParser, EdgeCases) {
  for (const ParseCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    // A new environment for each case, so messages and heap blocks from one case cannot satisfy or
    // spoil the checks of the next.
    XPSMarkupEnv env;
    EXPECT_EQ(env.ParseText(c.root, c.text), c.result);
    if (c.noMessages) {
      EXPECT_TRUE(env.messages.empty()) << env.Joined();
    }
    for (const std::string& m : c.mustHave) EXPECT_TRUE(env.HasMessage(m)) << m << "\nin:\n" << env.Joined();
    if (!c.trace.empty()) {
      // XPSStubTrace takes no environment, so its content is shared between parses; it has to be
      // read here, before the split parses below run.
      EXPECT_EQ(XPSStubTrace(), c.trace);
    }
    // Applies to failing cases as well: unwinding must give back whatever the open elements held.
    EXPECT_EQ(env.BlocksInUse(), 0u);
    // A split of 1 leaves the first character alone in its buffer, and half the size usually cuts
    // inside a tag or value: "<Types a=1>" has 11 characters, so it is cut at 5 into "<Type" and
    // "s a=1>". Only the result and the heap are compared here, not messages or trace.
    for (size_t split : {size_t(1), c.text.size() / 2}) {  // same answer in two buffers
      XPSMarkupEnv env2;
      EXPECT_EQ(env2.ParseText(c.root, c.text, "test.xml", split), c.result);
      EXPECT_EQ(env2.BlocksInUse(), 0u);
    }
  }
}

// Builds UTF-16 little-endian by hand from ASCII text and expects the same outcome as for UTF-8
// input.
TEST(XPSMarkupParser, Utf16WithByteOrderMarkPasses) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-16\"?>" + kPage + "</FixedPage>";
  std::string u16 = "\xFF\xFE";
  // Each ASCII character becomes its own byte followed by a zero byte, so '<' turns into 3C 00.
  // The zero is added as a counted string because appending it as a C string literal would add
  // nothing.
  for (char ch : text) u16 += std::string(1, ch) + std::string(1, '\0');
  XPSMarkupEnv env;
  EXPECT_EQ(env.ParseText(&XPSDesc_FixedPage, u16), 0) << env.Joined();
  // One start and one end of FixedPage.
  EXPECT_EQ(XPSStubTrace().size(), 2u);
}

// The text stops inside its first tag to force a structure error, whose message quotes the part
// name. With a null name the quotes must come out empty, not hold a formatted null pointer.
TEST(XPSMarkupParser, NullPartNamePrintsEmptyText) {
  XPSMarkupEnv env;
  EXPECT_EQ(env.ParseText(&XPSDesc_PTPrintTicket, "<psf:PrintTicket", nullptr), XPS_E_XML_STRUCTURE);
  bool found = false;
  for (const std::string& m : env.messages) found |= m.find("while processing \"\" line") != std::string::npos;
  EXPECT_TRUE(found) << env.Joined();
}

// Calls XPSParseBuffer directly, since the point is a null pointer paired with a byte count of 5.
// The parser is created by hand, so the test also has to destroy it.
TEST(XPSMarkupParser, NullBufferWithBytesIsRefused) {
  XPSMarkupEnv env;
  XPSParser* parser;
  ASSERT_EQ(XPSParserCreate("x", &env.job, &XPSDesc_FixedPage, &parser), 0);
  EXPECT_EQ(XPSParseBuffer(parser, nullptr, 5, 0), XPS_E_INTERNAL);
  EXPECT_TRUE(env.HasMessage(
      "(32:Unexpected internal error): XPSParseBuffer called with NULL pointer but non-zero inputBytesAvailable\n"));
  XPSParserDestroy(parser);
}

// ---- converters ----

struct ConvertEnv : XPSMarkupEnv {
  XPSParser* parser = nullptr;
  // The part name matters: relative references are resolved against its folder, so
  // "../Resources/a.png" becomes "Documents/1/Resources/a.png" in the part name cases.
  ConvertEnv() { XPSParserCreate("Documents/1/Pages/1.fpage", &job, &XPSDesc_FixedPage, &parser); }
  // Runs before the base class is torn down, so the parser goes while the job it was created with
  // still exists.
  ~ConvertEnv() { XPSParserDestroy(parser); }
};

// Out-of-range numbers are pulled to the nearest limit and still return 0. The cases fix these
// limits: bidi levels stay within 0 to 61, so "70" gives 61 and "-3" gives 0; integers are at
// least 1, so "0" gives 1, and a value too large for 32 bits gives INT32_MAX. Conversion stops at
// the first character that is not a digit, so "12abc" gives 12. For booleans "true" gives 1, while
// "True" gives 0.
TEST(XPSMarkupConverters, NumbersAndBooleans) {
  ConvertEnv env;
  struct IntCase {
    XPSAttributeParseFn fn;
    const char* value;
    int32_t expected;
  } ints[] = {
      {XPSParseBoolean, "True", 0},       {XPSParseBoolean, "true", 1},        {XPSParseBidiLevel, "70", 61},
      {XPSParseBidiLevel, "-3", 0},       {XPSParseInteger, "0", 1},           {XPSParseInteger, "12abc", 12},
      {XPSParseInteger, " +7", 7},        {XPSParseBidiLevel, "99999999999", 61}, {XPSParseInteger, "-99999999999", 1},
      {XPSParseInteger, "99999999999", INT32_MAX},
  };
  for (const IntCase& c : ints) {
    // A value no case expects, so a converter that returns 0 without storing anything is caught.
    int32_t v = -12345;
    EXPECT_EQ(c.fn(env.parser, c.value, &v), 0);
    EXPECT_EQ(v, c.expected) << c.value;
  }
  struct DoubleCase {
    XPSAttributeParseFn fn;
    const char* value;
    double expected;
  } doubles[] = {
      {XPSParseUnitInterval, "1.5", 1}, {XPSParseNonNegative, "-2", 0}, {XPSParseAtLeastOne, "0.2", 1},
      {XPSParseDouble, "-1.5e2", -150}, {XPSParseUnitInterval, "-1", 0},
  };
  for (const DoubleCase& c : doubles) {
    // No case expects -1, so an untouched output fails the comparison.
    double v = -1;
    EXPECT_EQ(c.fn(env.parser, c.value, &v), 0);
    // Exact comparison works because 1, 0 and -150 have exact binary values.
    EXPECT_EQ(v, c.expected) << c.value;
  }
  // Pulling a value into range is silent: no warning reaches the messages.
  EXPECT_TRUE(env.messages.empty());
}

// Checks both the value and where reading stopped. Leading blanks count towards the end offset, so
// "  12,3" stops at the comma, offset 4. An exponent letter with no digits after it is still
// consumed: "1e" ends at 2, where the C library's strtod would stop at 1. Text with no number
// gives 0 and an end offset of 0.
TEST(XPSMarkupConverters, StrToDouble) {
  struct Case {
    const char* text;
    double value;
    size_t end;
  } cases[] = {
      {"-1.5e2", -150, 6}, {"+.5", 0.5, 3}, {"1e", 1, 2}, {"abc", 0, 0}, {"  12,3", 12, 4}, {"2E-1x", 0.2, 4},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_DOUBLE_EQ(XPSStrToDouble(c.text, &end), c.value) << c.text;
    EXPECT_EQ(size_t(end - c.text), c.end) << c.text;
  }
  // Huge exponents and long digit strings end promptly with sound values.
  EXPECT_TRUE(std::isinf(XPSStrToDouble("1e2000000000", nullptr)));
  // isinf accepts either sign, so the sign is checked separately.
  EXPECT_GT(XPSStrToDouble("1e2000000000", nullptr), 0);
  EXPECT_EQ(XPSStrToDouble("1e-2000000000", nullptr), 0.0);
  // 400 ones are about 1.1e399, beyond the largest double of about 1.8e308, so the whole number
  // must become infinite. After "0." the same digits are close to 1/9, and scaling them must not
  // end in infinity divided by infinity, which would be NaN.
  std::string ones(400, '1');
  EXPECT_TRUE(std::isinf(XPSStrToDouble(ones.c_str(), nullptr)));
  double ninth = XPSStrToDouble(("0." + ones).c_str(), nullptr);
  EXPECT_FALSE(std::isnan(ninth));
  EXPECT_NEAR(ninth, 1.0 / 9.0, 1e-15);
  // The value is 1e-401, below the smallest double above zero, so it can only come out as 0 or
  // something negligible.
  EXPECT_NEAR(XPSStrToDouble(("0." + std::string(400, '0') + "1").c_str(), nullptr), 0.0, 1e-300);
}

// Each parse function is paired with the function that frees its result. A language tag fails on
// an empty subtag ("en-") or one of nine letters. A name fails when it is empty, starts with a
// digit, contains a colon, holds a character outside the Basic Multilingual Plane, or ends inside
// a UTF-8 sequence. Part names lose a leading slash, relative ones are resolved, and "mailto:x" is
// kept as written.
TEST(XPSMarkupConverters, LanguageTagsNamesAndPartNames) {
  struct TextCase {
    XPSAttributeParseFn parse;
    XPSAttributeFreeFn free;
    const char* value;
    int32_t result;
    const char* stored;  // nullptr: same as value
  } cases[] = {
      {XPSParseXmlLang, XPSFreeXmlLang, "en-US", 0, nullptr},
      {XPSParseXmlLang, XPSFreeXmlLang, "abcdefghi", XPS_E_DATA_VALUE, nullptr},
      {XPSParseXmlLang, XPSFreeXmlLang, "en-", XPS_E_DATA_VALUE, nullptr},
      {XPSParseXmlLang, XPSFreeXmlLang, "en-abcdefghi", XPS_E_DATA_VALUE, nullptr},
      {XPSParseXmlLang, XPSFreeXmlLang, "", XPS_E_DATA_VALUE, nullptr},
      {XPSParseName, XPSFreeName, "_a1", 0, nullptr},
      {XPSParseName, XPSFreeName, "\xC3\xA9t\xC3\xA9", 0, nullptr},
      {XPSParseName, XPSFreeName, "1a", XPS_E_DATA_VALUE, nullptr},
      {XPSParseName, XPSFreeName, "a:b", XPS_E_DATA_VALUE, nullptr},
      {XPSParseName, XPSFreeName, "", XPS_E_DATA_VALUE, nullptr},
      {XPSParseXmlId, XPSFreeName, "a\xF0\x9F\x98\x80", XPS_E_DATA_VALUE, nullptr},
      {XPSParseXmlId, XPSFreeName, "a\xC3", XPS_E_DATA_VALUE, nullptr},
      {XPSResolvePartName, XPSFreePartName, "mailto:x", 0, nullptr},
      {XPSResolvePartName, XPSFreePartName, "../Resources/a.png", 0, "Documents/1/Resources/a.png"},
      {XPSResolvePartName, XPSFreePartName, "/Resources/a.png", 0, "Resources/a.png"},
  };
  for (const TextCase& c : cases) {
    // New for each case, so the message count below starts from zero.
    ConvertEnv env;
    // Starts as null so that a failed conversion can be seen to have stored nothing.
    char* field = nullptr;
    EXPECT_EQ(c.parse(env.parser, c.value, &field), c.result) << c.value;
    if (c.result == 0) {
      ASSERT_NE(field, nullptr);
      EXPECT_STREQ(field, c.stored ? c.stored : c.value);
      EXPECT_TRUE(env.messages.empty());
    } else {
      EXPECT_EQ(field, nullptr);
      // Exactly one message: the converter reports the fault itself and adds nothing about the
      // element or attribute.
      ASSERT_EQ(env.messages.size(), 1u);
      // The wording depends on the converter: language tags have their own text, and the other
      // failing cases here all use the xml::id text, whether they came through XPSParseName or
      // XPSParseXmlId.
      const std::string expected = c.parse == XPSParseXmlLang
                                       ? std::string("(21:Invalid data value): Invalid xml:lang attribute \"") +
                                             c.value + "\""
                                       : std::string("(21:Invalid data value): Invalid xml::id value \"") + c.value +
                                             "\"";
      EXPECT_EQ(env.messages[0], expected);
    }
    // Also called after a failed parse, so the free functions have to accept a null field, and
    // they must leave the field null after freeing.
    c.free(env.parser, &field);
    EXPECT_EQ(field, nullptr);
  }
}

// ---- objects, handlers and memory ----

struct TestObject {
  // Must stay the first member: the address of ref is what gets stored as the resource, and
  // DestroyTestObject casts the pointer it receives straight back to TestObject.
  CoreRefObject ref;
  int* destroyed;
};
// Counters and a switch shared by the handlers and the tests below. Each test resets the counters
// it checks before parsing. A nonzero g_objectEndStatus makes ObjEnd fail and has to be set back
// to 0, because RootObjectIsHandedToTheCaller relies on that value without setting it.
int g_destroyed = 0;
int g_received = 0;
int32_t g_objectEndStatus = 0;

// Runs when the last reference is released. The counter is reached through the object, so it is
// increased before the memory is freed.
void DestroyTestObject(void* object, void*, void*, void*) {
  ++*static_cast<TestObject*>(object)->destroyed;
  CoreHeapFree(object);
}

// Attributes are converted first, so when that fails no object exists yet and there is nothing to
// undo. Otherwise the object is created with one reference, which the element record holds until
// the parser hands it on or releases it.
int32_t ObjStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  int32_t r = XPSParseAttributes(parser, record, attributes, 0);
  if (r != 0) return r;
  // Allocated from the job's memory context, so a lost object shows up in BlocksInUse.
  auto* o = static_cast<TestObject*>(CoreHeapAlloc(parser->job->memoryContext, sizeof(TestObject), 4, PM_HERE));
  if (!o) return XPS_E_MEMORY;
  o->ref.refCount = 1;
  o->ref.destroy = DestroyTestObject;
  o->destroyed = &g_destroyed;
  record->resource = &o->ref;
  return 0;
}
// An error that already happened is passed on unchanged; the test's own status applies only when
// the element had gone well so far.
int32_t ObjEnd(XPSParser*, XPSElementRecord*, int32_t status) { return status != 0 ? status : g_objectEndStatus; }
// Receives the reference along with the object, so it has to release it. The count goes from 1 to
// 0 and the object is destroyed here.
int32_t HolderChild(XPSParser*, XPSElementRecord*, CoreRefObject* resource) {
  ++g_received;
  XPSRelease(resource);
  return 0;
}

// Declared ahead of their definitions so that the tables below can take their addresses. Without
// extern a const at this point would be a definition and need its value.
extern const XPSElementDescriptor kObj;
extern const XPSElementDescriptor kHolder;
// No transitions, so an Obj may have no child elements.
const XPSContentState kObjState = {1, 0, nullptr};
const XPSAttributeSet kObjSet = {&kObjState, sizeof(XPSElementRecord), 0, nullptr};
const XPSElementDescriptor kObj = {XPSNS_XPS, "Obj", &kObjSet, ObjStart, nullptr, ObjEnd};
// The transition table and this state point at each other, so one of them has to be declared
// first.
extern const XPSContentState kHolderState;
// An Obj leads back to the same state, which allows any number of them in a row.
const XPSContentTransition kHolderTransitions[] = {{&kObj, &kHolderState}};
const XPSContentState kHolderState = {1, 1, kHolderTransitions};
const XPSAttributeSet kHolderSet = {&kHolderState, sizeof(XPSElementRecord), 0, nullptr};
// Has just a child handler; the null start and end show that a descriptor may leave those out.
const XPSElementDescriptor kHolder = {XPSNS_XPS, "Holder", &kHolderSet, nullptr, HolderChild, nullptr};

// The prefix k is bound to the XPS namespace, which the parser understands, so the Choice is taken
// and the Fallback is passed over. That makes 1 direct Obj plus 2 from the Choice, 3 in all.
// Taking the Fallback instead would give 2, and taking both would give 4. The objects must reach
// Holder even though AlternateContent stands between them.
TEST(XPSMarkupParser, ObjectsReachTheParentThroughAlternateContent) {
  g_destroyed = g_received = 0;
  g_objectEndStatus = 0;
  XPSMarkupEnv env;
  std::string doc = "<Holder " XPS_NS " " MC_NS " xmlns:k=\"http://schemas.microsoft.com/xps/2005/06\">"
                    "<Obj/><mc:AlternateContent><mc:Choice Requires=\"k\"><Obj/><Obj/></mc:Choice>"
                    "<mc:Fallback><Obj/></mc:Fallback></mc:AlternateContent></Holder>";
  EXPECT_EQ(env.ParseText(&kHolder, doc), 0) << env.Joined();
  EXPECT_EQ(g_received, 3);
  EXPECT_EQ(g_destroyed, 3);
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

// When ObjEnd fails, the object is already attached to its record but must not reach the parent.
// HolderChild therefore never runs, and the unwinding releases the single reference, giving one
// destruction and a message that the element still had a resource.
TEST(XPSMarkupParser, FailingEndHandlerWithObjectLeaksNothing) {
  g_destroyed = g_received = 0;
  g_objectEndStatus = XPS_E_DATA_VALUE;
  XPSMarkupEnv env;
  EXPECT_EQ(env.ParseText(&kHolder, "<Holder " XPS_NS "><Obj/></Holder>"), XPS_E_DATA_VALUE);
  // Restored before the checks, so the later tests see a working ObjEnd whatever the outcome here.
  g_objectEndStatus = 0;
  EXPECT_EQ(g_received, 0);
  EXPECT_EQ(g_destroyed, 1);
  bool reported = false;
  for (const std::string& m : env.messages)
    reported |= m.rfind("(21:Invalid data value): EndElement still has resource", 0) == 0;
  EXPECT_TRUE(reported) << env.Joined();
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

// An object on the root element has no parent to go to, so its reference passes to the caller
// through the last argument. The release below is what destroys it, which also shows that the
// parser kept no reference of its own.
TEST(XPSMarkupParser, RootObjectIsHandedToTheCaller) {
  g_destroyed = 0;
  XPSMarkupEnv env;
  CoreRefObject* root = nullptr;
  EXPECT_EQ(env.ParseText(&kObj, "<Obj " XPS_NS "/>", "x", std::string::npos, &root), 0);
  ASSERT_NE(root, nullptr);
  XPSRelease(root);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

// Moves the point of failure one allocation further on each round, until a parse gets through
// without meeting it. The document has nested elements and several kinds of attribute, so failures
// land at different depths of unwinding.
TEST(XPSMarkupParser, EveryAllocationFailureEndsCleanly) {
  const std::string doc = kPage + "<Canvas xml:lang=\"en\" Name=\"n\"><Path Data=\"M 0,0\" Fill=\"#FF000000\"/>" +
                          "</Canvas></FixedPage>";
  bool sawParserCreate = false;
  for (long n = 0;; ++n) {
    XPSMarkupEnv env;
    KeshHeapFailAfter(env.ctx.heap, n);
    int32_t r = env.ParseText(&XPSDesc_FixedPage, doc);
    // Switches the forced failure off again before anything else is checked.
    KeshHeapFailAfter(env.ctx.heap, -1);
    EXPECT_EQ(env.BlocksInUse(), 0u) << "fail after " << n;
    // Noted across rounds to prove that the sweep really hit the creation of the XML parser, not
    // just the allocations around it.
    if (env.HasMessage("(22:Out of memory): XML_ParserCreate_MM failed")) sawParserCreate = true;
    if (r == 0) break;
    EXPECT_NE(r, 0);
    // Stops the loop if the parse keeps failing for a reason other than the forced allocation
    // failure.
    ASSERT_LT(n, 10000);
  }
  EXPECT_TRUE(sawParserCreate);
}

}  // namespace

namespace {

// Prefix bindings are those of the element being converted.
int32_t QNameStart(XPSParser* parser, XPSElementRecord* record, const char**) {
  // Expected results for each kind of prefix. "psk" is declared and maps to a known namespace.
  // "JobCopies" has no prefix and gets no namespace, although a default one is in force. "zz" is
  // undeclared, and "v" is declared but bound to a namespace outside the known set; both give
  // null. In each case the name is the part after the colon.
  struct Case {
    const char* value;
    const char* ns;
    const char* name;
  } cases[] = {
      {"psk:JobCopies", XPSNS_PSK, "JobCopies"},
      {"JobCopies", nullptr, "JobCopies"},
      {"zz:X", nullptr, "X"},
      {"v:Y", nullptr, "Y"},
  };
  for (const Case& c : cases) {
    XPSQName q;
    EXPECT_EQ(XPSResolveQName(parser, c.value, &q), 0);
    // Both sides are C string pointers, so this compares addresses: the result must be the shared
    // namespace constant itself, not a copy with equal text.
    EXPECT_EQ(q.namespaceName, c.ns) << c.value;
    EXPECT_STREQ(q.name, c.name);
    XPSFreeQName(parser, &q);
    EXPECT_EQ(q.name, nullptr);
  }
  const char* uri;
  uint32_t length;
  // The empty prefix stands for the default namespace, which is the XPS one on this element. The
  // text is returned with a length, so the string is built from both and no terminator is assumed.
  EXPECT_TRUE(XPSParserLookupPrefix(parser, "", 0, &uri, &length));
  EXPECT_EQ(std::string(uri, length), XPSNS_XPS);
  EXPECT_FALSE(XPSParserLookupPrefix(parser, "zz", 2, &uri, &length));
  // This handler does not call XPSParseAttributes, so the record is marked as holding no converted
  // attributes.
  record->present = 0;
  return 0;
}

const XPSContentState kQState = {1, 0, nullptr};
const XPSAttributeSet kQSet = {&kQState, sizeof(XPSElementRecord), 0, nullptr};
// QNameStart is the start handler, so its checks run during the parse, while the prefixes declared
// on the element are in force.
const XPSElementDescriptor kQ = {XPSNS_XPS, "Q", &kQSet, QNameStart, nullptr, nullptr};

// Declares psk and v but deliberately not zz. The real checks are in QNameStart; here the parse
// must succeed and leave no blocks behind.
TEST(XPSMarkupConverters, QualifiedNamesAndPrefixes) {
  XPSMarkupEnv env;
  EXPECT_EQ(env.ParseText(&kQ, "<Q " XPS_NS " xmlns:psk=\"" "http://schemas.microsoft.com/windows/2003/08/printing/"
                               "printschemakeywords\" xmlns:v=\"urn:v\"/>"),
            0);
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

// Fills in a record by hand instead of parsing. The last argument is the mask of supported
// attributes, compared with the bits in present.
TEST(XPSMarkupParser, UnsupportedAttributesAreReported) {
  XPSMarkupEnv env;
  XPSParser* parser;
  ASSERT_EQ(XPSParserCreate("x", &env.job, &XPSDesc_FixedPage, &parser), 0);
  XPSGradientStopRecord rec{};
  rec.common.descriptor = &XPSDesc_GradientStop;
  // Bits 0 and 1 are set. With mask 1 the leftover is 3 & ~1 = 2, which is bit 1, reported as
  // Offset; with mask 3 nothing is left and the result is 0.
  rec.common.present = 3;
  EXPECT_EQ(XPSWarnUnsupportedAttributes(parser, &rec.common, 1), XPS_E_UNSUPPORTED_ATTRIBUTE);
  // Compares the whole list, so the supported attribute must not be mentioned.
  EXPECT_EQ(env.messages, std::vector<std::string>{
                              "(17:Unsupported XML attribute): Attribute \"Offset\" of element \"GradientStop\" is not "
                              "supported"});
  EXPECT_EQ(XPSWarnUnsupportedAttributes(parser, &rec.common, 3), 0);
  XPSParserDestroy(parser);
}

}  // namespace
