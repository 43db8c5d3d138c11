// Markup compatibility: alternate content, ignorable namespaces, processed
// content and must-understand namespaces, checked through the stub trace.
#include "tests/core/xps/xps_markup_fixture.h"

namespace {

#define PAGE_OPEN                                                                                              \
  "<FixedPage Width=\"1\" Height=\"1\" " XPS_NS " " MC_NS                                                      \
  " xmlns:x=\"http://schemas.microsoft.com/xps/2005/06\" xmlns:v=\"urn:v\" xmlns:k=\"" KESH_PRIVATE_NAMESPACE \
  "\">"
#define PAGE_CLOSE "</FixedPage>"

// One row: a fragment, the result of the whole parse and what must have been seen on the way. A
// failing row may still list paths, because handlers run while the text is being read: in
// "Fallback only", Path c has already ended when the missing Choice is reported.
struct MCCase {
  const char* what;
  std::string body;  // inside the FixedPage
  // Zero for success, otherwise the exact XPS_E_ code that ParseText must return.
  int32_t result;
  std::vector<std::string> paths;  // Names of the Paths that reached their end handler, in order
  // Left empty, no text is compared. The rows with a nonzero result all fill it in, because
  // different rules share a code: an unbound prefix and a missing Requires both give
  // XPS_E_ATTRIBUTE.
  std::string message = {};        // byte-exact, when given
};

// Reduces the stub trace to the names on its XPSPathEnd lines, in trace order. A Path in a skipped
// branch gets no end handler call and so leaves no name, which is how the cases tell which branch
// was taken.
std::vector<std::string> PathNames() {
  std::vector<std::string> names;
  for (const std::string& line : XPSStubTrace()) {
    // With a start position of 0, rfind can match only at the beginning of the line, so this is a
    // prefix test.
    if (line.rfind("XPSPathEnd Path", 0) != 0) continue;
    size_t at = line.find("Name=");
    // An unnamed Path still adds an empty string, so it cannot go unnoticed in the comparison. For
    // "XPSPathEnd Path Name=ab x", at is 16, the value starts at 21 and the next space is at 23,
    // giving length 23 - 16 - 5 = 2. If no space follows, the length becomes huge and substr stops
    // at the end of the line.
    names.push_back(at == std::string::npos ? "" : line.substr(at + 5, line.find(' ', at) - at - 5));
  }
  return names;
}

// Parses each fragment inside a FixedPage and compares the return code, the Paths that ended, the
// message text and the blocks left over. The Path names differ within a fragment, so a wrongly
// taken or wrongly dropped branch shows up as a different list even when the return code is right.
TEST(XPSMarkupCompatibility, EdgeCases) {
  // Many rows are counterparts that differ in one point. With mc:Ignorable before
  // mc:ProcessContent, v:Blue is unwrapped and b arrives while v:Red is dropped with r; with the
  // two attributes swapped, the parse fails, so attribute order matters. Likewise a taken Choice
  // uses up the place of Path.Fill in its parent, and a skipped one leaves it free.
  const MCCase cases[] = {
      {"the first understood Choice wins",
       "<mc:AlternateContent><mc:Choice Requires=\"x\"><Path Name=\"a\"/></mc:Choice>"
       "<mc:Choice Requires=\"x\"><Path Name=\"b\"/></mc:Choice><mc:Fallback><Path Name=\"c\"/></mc:Fallback>"
       "</mc:AlternateContent>",
       0,
       {"a"}},
      {"an unknown Requires takes the Fallback",
       "<mc:AlternateContent><mc:Choice Requires=\"v\"><Path Name=\"a\"/></mc:Choice>"
       "<mc:Fallback><Path Name=\"c\"/></mc:Fallback></mc:AlternateContent>",
       0,
       {"c"}},
      {"an unbound prefix",
       "<mc:AlternateContent><mc:Choice Requires=\"zz\"><Path Name=\"a\"/></mc:Choice></mc:AlternateContent>",
       XPS_E_ATTRIBUTE,
       {},
       "(16:Unknown, invalid, or missing XML attribute): Unrecognized namespace \"zz\""},
      {"the private namespace is understood",
       "<mc:AlternateContent><mc:Choice Requires=\"k\"><Path Name=\"p\"/></mc:Choice>"
       "<mc:Fallback><Path Name=\"c\"/></mc:Fallback></mc:AlternateContent>",
       0,
       {"p"}},
      {"Fallback only",
       "<mc:AlternateContent><mc:Fallback><Path Name=\"c\"/></mc:Fallback></mc:AlternateContent>",
       XPS_E_XML_TAG,
       {"c"},
       "(13:Unknown or invalid XML tag): Alternate Content Element without any Choice Elements"},
      {"Fallback before Choice",
       "<mc:AlternateContent><mc:Fallback/><mc:Choice Requires=\"x\"/></mc:AlternateContent>",
       XPS_E_XML_STRUCTURE,
       {},
       "(19:XML structure error): Fallback must be after all Choice elements."},
      {"nested AlternateContent below other elements",
       "<mc:AlternateContent><mc:Choice Requires=\"x\"><Canvas><mc:AlternateContent/></Canvas></mc:Choice>"
       "</mc:AlternateContent>",
       XPS_E_XML_STRUCTURE,
       {},
       "(19:XML structure error): Nested AlternateContent element is illegal."},
      {"a Choice without Requires",
       "<mc:AlternateContent><mc:Choice/></mc:AlternateContent>",
       XPS_E_ATTRIBUTE,
       {},
       "(16:Unknown, invalid, or missing XML attribute): Required Attribute Requires for Element Choice is missing"},
      {"a prefixed Requires",
       "<mc:AlternateContent><mc:Choice mc:Requires=\"x\"/></mc:AlternateContent>",
       XPS_E_XML_TAG,
       {},
       "(13:Unknown or invalid XML tag): Attribute \"http://schemas.openxmlformats.org/markup-compatibility/"
       "2006:Requires\" of element \"Choice\" must not be prefixed"},
      {"an unprefixed attribute on AlternateContent",
       "<mc:AlternateContent Foo=\"1\"><mc:Choice Requires=\"x\"/></mc:AlternateContent>",
       XPS_E_XML_TAG,
       {},
       "(13:Unknown or invalid XML tag): Attribute \"Foo\" of element \"AlternateContent\" must be prefixed"},
      {"Ignorable before ProcessContent",
       "<Canvas mc:Ignorable=\"v\" mc:ProcessContent=\"v:Blue\"><v:Blue><Path Name=\"b\"/></v:Blue>"
       "<v:Red><Path Name=\"r\"/></v:Red></Canvas>",
       0,
       {"b"}},
      {"ProcessContent before Ignorable",
       "<Canvas mc:ProcessContent=\"v:Blue\" mc:Ignorable=\"v\"/>",
       XPS_E_ATTRIBUTE,
       {},
       "(16:Unknown, invalid, or missing XML attribute): ProcessContent or PreserveElements namespace \"urn:v\" must be "
       "declared ignorable in the same element"},
      {"ProcessContent from two levels up",
       "<Canvas mc:Ignorable=\"v\" mc:ProcessContent=\"v:Blue\"><Canvas><v:Blue><Path Name=\"b\"/></v:Blue>"
       "<v:Green><Path Name=\"g\"/></v:Green></Canvas></Canvas>",
       0,
       {"b"}},
      {"a ProcessContent item without prefix",
       "<Canvas mc:Ignorable=\"v\" mc:ProcessContent=\"Blue\"/>",
       XPS_E_ATTRIBUTE,
       {},
       "(16:Unknown, invalid, or missing XML attribute): ProcessContent or PreserveElements of element \"Blue\" has no "
       "namespace"},
      {"MustUnderstand of a known namespace", "<Canvas mc:MustUnderstand=\"x\"><Path Name=\"m\"/></Canvas>", 0, {"m"}},
      {"MustUnderstand of an unknown namespace",
       "<Canvas mc:MustUnderstand=\"v\"/>",
       XPS_E_XML_STRUCTURE,
       {},
       "(19:XML structure error): Element \"Canvas\" requires unsupported namespace \"urn:v\""},
      {"PreserveElements and PreserveAttributes are checked and have no effect",
       "<Canvas mc:Ignorable=\"v\" mc:PreserveElements=\"v:Blue\" mc:PreserveAttributes=\"v:Size\">"
       "<v:Blue><Path Name=\"b\"/></v:Blue></Canvas>",
       0,
       {}},
      {"PreserveAttributes of a namespace that is not ignorable",
       "<Canvas mc:Ignorable=\"v\" mc:PreserveAttributes=\"x:Size\"/>",
       XPS_E_ATTRIBUTE,
       {},
       "(16:Unknown, invalid, or missing XML attribute): PreserveAttributes namespace "
       "\"http://schemas.microsoft.com/xps/2005/06\" must be declared ignorable in the same element"},
      {"a taken Choice continues the enclosing content model",
       "<Path Name=\"o\"><mc:AlternateContent><mc:Choice Requires=\"x\"><Path.Fill><SolidColorBrush Color=\"#F000\"/>"
       "</Path.Fill></mc:Choice></mc:AlternateContent><Path.Fill/></Path>",
       XPS_E_XML_TAG,
       {"o"},
       "(13:Unknown or invalid XML tag): Unknown Element \"http://schemas.microsoft.com/xps/2005/06:Path.Fill\""},
      {"a skipped Choice leaves the enclosing content model as it was",
       "<Path Name=\"o\"><mc:AlternateContent><mc:Choice Requires=\"v\"><Path.Fill/></mc:Choice>"
       "</mc:AlternateContent><Path.Fill><SolidColorBrush Color=\"#F000\"/></Path.Fill></Path>",
       0,
       {"o"}},
  };
  for (const MCCase& c : cases) {
    // Adds the row's description to a failure, since the assertions below sit on the same lines
    // for all rows.
    SCOPED_TRACE(c.what);
    XPSMarkupEnv env;
    EXPECT_EQ(env.ParseText(&XPSDesc_FixedPage, PAGE_OPEN + c.body + PAGE_CLOSE), c.result) << env.Joined();
    // PathNames reads the whole trace and nothing in this loop clears it, so the exact comparison
    // needs a trace that starts empty in each round.
    EXPECT_EQ(PathNames(), c.paths);
    if (!c.message.empty()) {
      EXPECT_TRUE(env.HasMessage(c.message)) << c.message << "\nin:\n" << env.Joined();
    }
    // Counted while env is still alive, and for failing rows too: an aborted parse has to give
    // back its records just like a complete one.
    EXPECT_EQ(env.BlocksInUse(), 0u);
  }
}

}  // namespace
