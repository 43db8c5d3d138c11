// Content types, relationships, discard control and the arrival callback, on
// small packages built here entry by entry.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/heap.h"
#include "tests/core/xps/xps_markup_support.h"

namespace {

// A stored ZIP package, entries in the order given.
std::vector<uint8_t> Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Entry order matters throughout these tests: parts are met in this order as the package is
  // read, which decides whether a control part comes before or after the parts it describes.
  return XPSTestStoredZip(entries);
}

const char* kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Prefixes for relationship types. Tests append the last word themselves, sometimes in another
// case, to check how types are compared.
const std::string kXps = "http://schemas.microsoft.com/xps/2005/06/";
const std::string kOpc = "http://schemas.openxmlformats.org/package/2006/relationships/";

std::string Rels(const std::string& body) {
  return std::string("<Relationships xmlns=\"") + kRelNs + "\">" + body + "</Relationships>";
}
// Values go in as they are, without XML escaping, so callers pass text that needs none.
std::string Rel(const std::string& type, const std::string& target, const std::string& id) {
  return "<Relationship Type=\"" + type + "\" Target=\"" + target + "\" Id=\"" + id + "\"/>";
}
std::string Types(const std::string& body) {
  return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" + body + "</Types>";
}
// Declares the extensions used by the packages below. There is no entry for "bin", which one test
// relies on to get an unspecified type.
const std::string kDefaults =
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
    "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
    "<Default Extension=\"dc\" ContentType=\"application/vnd.ms-package.xps-discard-control+xml\"/>"
    "<Default Extension=\"png\" ContentType=\"image/png\"/><Default Extension=\"tif\" ContentType=\"image/tiff\"/>";

// A job over a package with the arrival callback installed.
struct ReaderEnv {
  // Holds the package bytes that the job is opened over. It is declared before the job, so it is
  // built first and destroyed last.
  std::vector<uint8_t> data;
  XPSTestJob t;
  // The callback is installed after opening and before anything is requested, so parts pass
  // through XPSRegisterPart as they are read. That is where declarations, relationships and
  // discard control are recognised.
  explicit ReaderEnv(const std::vector<std::pair<std::string, std::string>>& entries) : data(Zip(entries)) {
    EXPECT_EQ(t.OpenMemory(data.data(), data.size()), 0);
    EXPECT_EQ(XPSPartDirectorySetArrivalCallback(t.job.partDirectory, XPSRegisterPart, &t.job), 0);
  }
  XPSJob* job() { return &t.job; }
  // Reads the rest of the package; the first failure, or 0 at its end.
  int32_t ReadAll() {
    // A request with a null name asks for the next part, whichever it is. XPS_NOT_FOUND then means
    // the end of the package and is turned into 0; other non-zero codes are passed on.
    for (;;) {
      XPSPart* part = nullptr;
      int32_t r = XPSInputDirectoryRequest(t.job.partDirectory, nullptr, &part);
      // Released before the result is looked at, so a reference cannot leak on the failure path.
      if (part) XPSRelease(part);
      if (r == XPS_NOT_FOUND) return 0;
      if (r != 0) return r;
    }
  }
  // Tells whether a part is held in the directory under that name. A successful find hands out a
  // reference, which is given back at once.
  bool Filed(const char* name) {
    XPSPart* part = nullptr;
    if (XPSPartDirectoryFind(t.job.partDirectory, name, &part) != 0) return false;
    XPSRelease(part);
    return true;
  }
  bool Has(const std::string& m) const { return t.package.Logged(m); }
  std::string All() const { return t.package.AllMessages(); }
  // Returns the declared type of a part name, or null when the lookup fails. The pointer is the
  // entry's own, so tests can compare it by address with the table of known types.
  const char* TypeOf(const char* name) {
    XPSContentTypeEntry* e = nullptr;
    return XPSContentTypeLookup(&t.job, name, &e) == 0 ? e->contentType : nullptr;
  }
  // Closes the job first and then expects an empty heap, which makes every test using this struct
  // a leak check. A test must release its parts before the struct goes out of scope.
  ~ReaderEnv() {
    t.Close();
    EXPECT_EQ(KeshHeapBlocksInUse(t.package.heap), 0u);
  }
};

const char* Known(XPSKnownContentType k) { return XPSKnownContentTypes[k]; }

// ---- content types ----

TEST(XPSContentTypes, ADeclarationLastIsFoundByReadingAhead) {
  // The declaration is the last entry, so the first check cannot be answered until the whole
  // package has been read.
  ReaderEnv env({{"FixedDocumentSequence.fdseq", "x"}, {"a.png", "p"}, {"[Content_Types].xml", Types(kDefaults)}});
  EXPECT_EQ(XPSCheckContentType(env.job(), "FixedDocumentSequence.fdseq", Known(XPS_CT_FIXED_DOCUMENT_SEQUENCE)), 0);
  // The image was passed on the way to the declaration and must have been kept for later use.
  EXPECT_TRUE(env.Filed("a.png"));
  // A declared but different type and an undeclared extension are both container errors. They
  // differ in the message: the first quotes both types, the second only the expected one.
  EXPECT_EQ(XPSCheckContentType(env.job(), "a.png", Known(XPS_CT_JPEG)), XPS_E_CONTAINER);
  EXPECT_TRUE(env.Has("(12:The XPS container is not correct): Content type mismatch for part \"a.png\" is \"image/png\" "
                      "expecting  \"image/jpeg\""));
  EXPECT_EQ(XPSCheckContentType(env.job(), "b.bin", Known(XPS_CT_PNG)), XPS_E_CONTAINER);
  EXPECT_TRUE(env.Has("(12:The XPS container is not correct): Unspecified content type for part \"b.bin\", expecting "
                      "\"image/png\""));
}

TEST(XPSContentTypes, LookupRules) {
  ReaderEnv env({{"[Content_Types].xml",
                  Types("<Default Extension=\"XML\" ContentType=\"application/xml\"/>"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"fpage\" ContentType=\"Application/Vnd.Ms-Package.Xps-FixedPage+Xml\"/>"
                        "<Override PartName=\"/Docs/a.fpage\" ContentType=\"text/plain\"/>"
                        "<Default Extension=\"txt\" ContentType=\"text/plain\"/>")}});
  ASSERT_EQ(env.ReadAll(), 0);
  // The extension was declared as "XML", so extensions match without regard to case. EXPECT_EQ
  // compares addresses here: the lookup must return the table's own string, not a copy of equal
  // text.
  EXPECT_EQ(env.TypeOf("x/y.xml"), Known(XPS_CT_XML));
  EXPECT_EQ(env.TypeOf("rels"), nullptr);  // no "." before the extension
  EXPECT_EQ(env.TypeOf("b.fpage"), Known(XPS_CT_FIXED_PAGE));  // mixed case is canonical
  // The Override was written as "/Docs/a.fpage". It matches although the case differs and the
  // looked-up name has no leading slash, and it beats the Default for "fpage".
  ASSERT_NE(env.TypeOf("docs/A.FPAGE"), nullptr);              // the Override wins
  EXPECT_STREQ(env.TypeOf("docs/A.FPAGE"), "text/plain");
  // This type is not in the known table, so its text is compared instead of its address.
  EXPECT_STREQ(env.TypeOf("n.txt"), "text/plain");
  EXPECT_EQ(XPSCheckContentType(env.job(), "n.txt", "text/plain"), XPS_E_CONTAINER);  // never a known text
}

TEST(XPSContentTypes, RefusedDeclarations) {
  // Rows cover a type with parameters, a type without a slash, one extension declared twice in
  // different case, and a missing key attribute on either element.
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"<Default Extension=\"a\" ContentType=\"text/plain; charset=utf-8\"/>",
       "(21:Invalid data value): Invalid ContentType type \"text/plain; charset=utf-8\" for \"a\""},
      {"<Default Extension=\"a\" ContentType=\"text plain\"/>",
       "(21:Invalid data value): Invalid ContentType type \"text plain\" for \"a\""},
      {"<Default Extension=\"png\" ContentType=\"image/png\"/><Default Extension=\"PNG\" ContentType=\"image/png\"/>",
       "(21:Invalid data value): Duplicate ContentType entry for \"PNG\""},
      {"<Default ContentType=\"image/png\"/>",
       "(16:Unknown, invalid, or missing XML attribute): Required Default attribute Extension was missing"},
      {"<Override ContentType=\"image/png\"/>",
       "(16:Unknown, invalid, or missing XML attribute): Required Override attribute PartName missing"},
  };
  for (const Case& c : cases) {
    ReaderEnv env({{"[Content_Types].xml", Types(c.body)}});
    // Only failure is required here; the exact code is visible in the number that starts the
    // expected message.
    EXPECT_NE(env.ReadAll(), 0);
    EXPECT_TRUE(env.Has(c.message)) << c.message << "\n" << env.All();
  }
}

TEST(XPSContentTypes, Pieces) {
  std::string decl = Types(kDefaults);
  // Cuts the declaration at its midpoint without regard for tag boundaries, so the parser has to
  // carry its state from one piece to the next.
  size_t half = decl.size() / 2;
  {
    // An unrelated part sits between the two pieces, which must not disturb the sequence.
    ReaderEnv env({{"[Content_Types].xml/[0].piece", decl.substr(0, half)},
                   {"a.png", "p"},
                   {"[Content_Types].xml/[1].last.piece", decl.substr(half)}});
    ASSERT_EQ(env.ReadAll(), 0) << env.All();
    EXPECT_EQ(env.TypeOf("a.png"), Known(XPS_CT_PNG));
    // The counter holds -1 once the last piece has been taken.
    EXPECT_EQ(env.job()->contentTypePieces, -1);
  }
  {
    // Piece 1 comes first while 0 is expected. That is a warning, not an error: reading ends with
    // 0, but the pieces are dropped and no type is known afterwards.
    ReaderEnv env({{"[Content_Types].xml/[1].last.piece", decl.substr(half)},
                   {"[Content_Types].xml/[0].piece", decl.substr(0, half)}});
    EXPECT_EQ(env.ReadAll(), 0);
    EXPECT_TRUE(env.Has("(0:Warning): Received out of order contentType control piece 1 expected 0 - ignoring further "
                        "contentType control pieces"));
    EXPECT_EQ(env.TypeOf("a.png"), nullptr);
  }
  {
    // A complete declaration in the middle of a piece sequence is an error, unlike a piece out of
    // order.
    ReaderEnv env({{"[Content_Types].xml/[0].piece", decl.substr(0, half)}, {"[Content_Types].xml", decl}});
    EXPECT_EQ(env.ReadAll(), XPS_E_CONTAINER);
    EXPECT_TRUE(env.Has("(12:The XPS container is not correct): Expected contentType control piece 1, received "
                        "complete contentType control part \"[Content_Types].xml\""));
  }
  {
    // The epilog collects the last piece and finishes the declaration.
    ReaderEnv env({{"[Content_Types].xml/[0].piece", decl.substr(0, half)},
                   {"[Content_Types].xml/[1].last.piece", decl.substr(half)}});
    XPSPart* part = nullptr;
    // Takes a single step into the package, so the declaration is still unfinished when the epilog
    // is called.
    ASSERT_EQ(XPSInputDirectoryRequest(env.job()->partDirectory, nullptr, &part), 0);
    EXPECT_EQ(XPSContentTypeEpilog(env.job()), 0) << env.All();
  }
}

TEST(XPSRegisterPart, DuplicateNamesAreRefused) {
  // The second name is tried unchanged and in capitals; both count as the same part. The message
  // puts the newly arrived name first and the one already filed second.
  for (const char* second : {"a/b.xml", "A/B.XML"}) {
    ReaderEnv env({{"a/b.xml", "1"}, {second, "2"}});
    EXPECT_EQ(env.ReadAll(), XPS_E_CONTAINER);
    EXPECT_TRUE(env.Has(std::string("(12:The XPS container is not correct): Found duplicate part name \"") + second +
                        "\" and \"a/b.xml\""))
        << env.All();
  }
}

// ---- relationships ----

TEST(XPSRelationships, APageRelationshipsPartAfterItsPageIsFoundWithWait) {
  const std::string page = "Documents/1/Pages/1.fpage";
  ReaderEnv env({{"[Content_Types].xml", Types(kDefaults)},
                 {page, "<FixedPage/>"},
                 {"Documents/1/Resources/x.png", "p"},
                 {"Documents/1/Pages/_rels/1.fpage.rels",
                  Rels(Rel(kXps + "required-resource", "../Resources/Font.odttf", "R1"))}});
  XPSPart* part = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(env.job()->partDirectory, page.c_str(), &part), 0);
  // Starts the record for this page while its relationships part is still unread further on in the
  // package.
  ASSERT_EQ(XPSRelationshipsStart(env.job(), part), 0);
  XPSRelationships* rec = part->relationships;
  ASSERT_NE(rec, nullptr);
  const char* rr = XPSKnownRelationshipTypes[XPS_REL_REQUIRED_RESOURCE];
  XPSRelationship* e = nullptr;
  // The fourth argument decides whether to wait. With 0 only what has been read so far is
  // searched, so nothing is found; with 1 the search reads on past the image to the relationships
  // part.
  EXPECT_EQ(XPSRelationshipFind(rec, rr, "Documents/1/Resources/Font.odttf", 0, &e), XPS_NOT_FOUND);
  EXPECT_EQ(XPSRelationshipFind(rec, rr, "documents/1/resources/font.ODTTF", 1, &e), 0) << env.All();
  ASSERT_NE(e, nullptr);
  // The target was written relative to the page: "../Resources/Font.odttf" from Documents/1/Pages
  // becomes Documents/1/Resources/Font.odttf. It keeps the case of the markup, although the search
  // used another.
  EXPECT_STREQ(e->target, "Documents/1/Resources/Font.odttf");
  EXPECT_STREQ(e->id, "R1");
  // A required resource must be looked up with a target, and a PrintTicket without one. Breaking
  // either rule is an internal error, not a failed search.
  EXPECT_EQ(XPSRelationshipFind(rec, rr, nullptr, 0, &e), XPS_E_INTERNAL);
  EXPECT_EQ(XPSRelationshipFind(rec, XPSKnownRelationshipTypes[XPS_REL_PRINT_TICKET], "x", 0, &e), XPS_E_INTERNAL);
  // The relationships part is consumed as it is read and never filed as an ordinary part.
  EXPECT_FALSE(env.Filed("Documents/1/Pages/_rels/1.fpage.rels"));
  // The record is finished while the page that holds it is still referenced, and the page is
  // released afterwards.
  XPSRelationshipsFinish(rec);
  XPSRelease(part);
}

TEST(XPSRelationships, RefusedRelationships) {
  // Types and Ids are compared without regard to case, so "PrintTicket" repeats "printticket" and
  // "r1" repeats "R1". Some types are valid only in "_rels/.rels": a misplaced FixedRepresentation
  // is an error, while a misplaced DiscardControl is skipped with a warning.
  struct Case {
    const char* what;
    std::string relsName;
    std::string body;
    int32_t result;
    std::string message;
  } cases[] = {
      {"two PrintTickets", "_rels/.rels",
       Rel(kXps + "printticket", "/a.xml", "A") + Rel(kXps + "PrintTicket", "/b.xml", "B"), XPS_E_CONTAINER,
       "(12:The XPS container is not correct): Duplicate relationship of type "
       "\"http://schemas.microsoft.com/xps/2005/06/printticket\" in \"_rels/.rels\""},
      {"R1 and r1", "_rels/.rels",
       Rel(kXps + "required-resource", "/a.png", "R1") + Rel(kXps + "required-resource", "/b.png", "r1"),
       XPS_E_ATTRIBUTE,
       "(16:Unknown, invalid, or missing XML attribute): Duplicate Id value \"r1\" in \"_rels/.rels\""},
      {"FixedRepresentation in a page's relationships", "p/_rels/1.fpage.rels",
       Rel(kXps + "fixedrepresentation", "/a.fdseq", "A"), XPS_E_XML_TAG,
       "(13:Unknown or invalid XML tag): Relationship of type http://schemas.microsoft.com/xps/2005/06/"
       "fixedrepresentation is only valid in part \"_rels/.rels\""},
      {"DiscardControl in a page's relationships", "p/_rels/1.fpage.rels", Rel(kXps + "discard-control", "/d.dc", "A"),
       0,
       "(0:Warning): Ignoring relationship of type http://schemas.microsoft.com/xps/2005/06/discard-control that is "
       "only valid in part \"_rels/.rels\""},
      {"a Thumbnail typed image/tiff", "_rels/.rels", Rel(kOpc + "metadata/thumbnail", "/t.tif", "T"),
       XPS_E_DATA_VALUE,
       "(21:Invalid data value): Thumbnail part \"t.tif\" of invalid type \"image/tiff\" in relationship "
       "\"_rels/.rels\""},
      {"a missing Id", "_rels/.rels", "<Relationship Type=\"urn:x\" Target=\"/a\"/>", XPS_E_ATTRIBUTE,
       "(16:Unknown, invalid, or missing XML attribute): Relationship is missing required Id attribute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The package holds no relationships part of its own, so the one made for the row is the first
    // to reach either record.
    ReaderEnv env({{"[Content_Types].xml", Types(kDefaults)}, {"p/1.fpage", "<FixedPage/>"}});
    XPSPart* page = nullptr;
    ASSERT_EQ(XPSInputDirectoryRequest(env.job()->partDirectory, "p/1.fpage", &page), 0);
    // A null part starts the package's record and a page starts its own. Both must exist before
    // the part is processed, because the part's name decides which one it belongs to.
    ASSERT_EQ(XPSRelationshipsStart(env.job(), nullptr), 0);
    ASSERT_EQ(XPSRelationshipsStart(env.job(), page), 0);
    // The relationships part arrives now, as a new entry of another package read.
    XPSRelationships* rec = c.relsName == "_rels/.rels" ? env.job()->relationshipsList : page->relationships;
    XPSPart* relsPart = nullptr;
    std::vector<uint8_t> more = Zip({{c.relsName, Rels(c.body)}});
    XPSTestPackage other;
    ASSERT_EQ(other.OpenMemory(more.data(), more.size()), 0);
    ASSERT_EQ(XPSInputDirectoryRequest(other.dir, nullptr, &relsPart), 0);
    ASSERT_NE(relsPart, nullptr);
    // Takes the part by address and leaves null behind on success and on failure alike, so the
    // test has nothing to release.
    EXPECT_EQ(XPSRelationshipsProcess(env.job(), &relsPart), c.result) << env.All();
    EXPECT_EQ(relsPart, nullptr);
    EXPECT_TRUE(env.Has(c.message)) << c.message << "\n" << env.All();
    // Only the warning row gets here. The ignored relationship must not have been stored, even
    // though the part as a whole was accepted.
    if (c.result == 0) {
      EXPECT_EQ(XPSRelationshipFind(rec, XPSKnownRelationshipTypes[XPS_REL_DISCARD_CONTROL], nullptr, 1, nullptr),
                XPS_NOT_FOUND);
    }
    other.Close();
    XPSRelationshipsFinish(page->relationships);
    XPSRelease(page);
  }
}

TEST(XPSRelationships, Pieces) {
  std::string rels = Rels(Rel(kXps + "fixedrepresentation", "/FixedDocumentSequence.fdseq", "R0"));
  // The cut falls inside the markup, so neither half is a complete document.
  size_t half = rels.size() / 2;
  const char* fr = XPSKnownRelationshipTypes[XPS_REL_FIXED_REPRESENTATION];
  {
    // The record is started before anything is read. The waiting search then has to collect both
    // pieces, passing over the image between them.
    ReaderEnv env({{"[Content_Types].xml", Types(kDefaults)},
                   {"_rels/.rels/[0].piece", rels.substr(0, half)},
                   {"x.png", "p"},
                   {"_rels/.rels/[1].last.piece", rels.substr(half)}});
    ASSERT_EQ(XPSRelationshipsStart(env.job(), nullptr), 0);
    XPSRelationship* e = nullptr;
    EXPECT_EQ(XPSRelationshipFind(env.job()->relationshipsList, fr, nullptr, 1, &e), 0) << env.All();
    ASSERT_NE(e, nullptr);
    // The leading slash of the target is gone, which leaves it in the form used for part names.
    EXPECT_STREQ(e->target, "FixedDocumentSequence.fdseq");
  }
  {
    ReaderEnv env({{"[Content_Types].xml", Types(kDefaults)},
                   {"_rels/.rels/[0].piece", rels.substr(0, half)},
                   {"_rels/.rels", rels}});
    ASSERT_EQ(XPSRelationshipsStart(env.job(), nullptr), 0);
    // Starting the record succeeds, since nothing has been read yet. The fault appears in the
    // search that reads far enough to meet the complete part.
    EXPECT_EQ(XPSRelationshipFind(env.job()->relationshipsList, fr, nullptr, 1, nullptr), XPS_E_CONTAINER);
    EXPECT_TRUE(env.Has("(12:The XPS container is not correct): Expected Relationships control piece 1, received "
                        "complete Relationships control part \"_rels/.rels\""));
  }
  {
    // Filed before the record starts: read at once, later pieces as they come.
    ReaderEnv env({{"[Content_Types].xml", Types(kDefaults)},
                   {"_rels/.rels/[0].piece", rels.substr(0, half)},
                   {"x.png", "p"},
                   {"_rels/.rels/[1].last.piece", rels.substr(half)}});
    XPSPart* part = nullptr;
    // Asking for the image by name reads past piece 0, so that piece has already arrived when the
    // record is started below.
    ASSERT_EQ(XPSInputDirectoryRequest(env.job()->partDirectory, "x.png", &part), 0);
    XPSRelease(part);
    ASSERT_EQ(XPSRelationshipsStart(env.job(), nullptr), 0) << env.All();
    EXPECT_EQ(XPSRelationshipFind(env.job()->relationshipsList, fr, nullptr, 1, nullptr), 0) << env.All();
  }
}

// ---- discard control ----

std::string DiscardControl(const std::string& body) {
  return "<DiscardControl xmlns=\"http://schemas.microsoft.com/xps/2005/06/discard-control\">" + body +
         "</DiscardControl>";
}
// The sentinel comes first and the target second. The target may be dropped once the sentinel page
// has been reached.
std::string Discard(const std::string& sentinel, const std::string& target) {
  return "<Discard SentinelPage=\"" + sentinel + "\" Target=\"" + target + "\"/>";
}
// Names "/d.dc" as the discard control part. The tests start the package's relationships first, so
// this is known before that part arrives.
const std::string kPackageRels = Rels(Rel(kXps + "discard-control", "/d.dc", "D"));

TEST(XPSDiscardControl, TargetsGoWhenTheirSentinelIsReached) {
  ReaderEnv env({{"[Content_Types].xml", Types(kDefaults)},
                 {"_rels/.rels", kPackageRels},
                 {"d.dc", DiscardControl(Discard("/p/1.fpage", "/a.png") + Discard("/p/1.fpage", "/late.png") +
                                         Discard("/p/2.fpage", "/b.png"))},
                 {"a.png", "a"},
                 {"b.png", "b"},
                 {"p/1.fpage", "1"}});
  ASSERT_EQ(XPSRelationshipsStart(env.job(), nullptr), 0);
  XPSPart* page = nullptr;
  // The page is the last entry, so the discard control part and both images have been read by now.
  ASSERT_EQ(XPSInputDirectoryRequest(env.job()->partDirectory, "p/1.fpage", &page), 0) << env.All();
  XPSRelease(page);
  // Reading a discard entry removes nothing by itself; the image stays until its sentinel is
  // reported. The control part has been consumed and is not filed.
  EXPECT_TRUE(env.Filed("a.png"));
  EXPECT_FALSE(env.Filed("d.dc"));
  // Succeeds although "late.png" has not arrived. That entry moves to the immediate list, while
  // "b.png" stays because it waits for page 2.
  EXPECT_EQ(XPSDiscardSentinelReached(env.job(), "p/1.fpage"), 0);
  EXPECT_FALSE(env.Filed("a.png"));
  EXPECT_TRUE(env.Filed("b.png"));
  EXPECT_TRUE(env.Has("(33:Not found): Discard target \"late.png\" with sentinelPage \"p/1.fpage\" not found, moving "
                      "to immediate discard list"));
  // A late target is dropped as it arrives.
  std::vector<uint8_t> more = Zip({{"late.png", "l"}});
  XPSTestPackage other;
  ASSERT_EQ(other.OpenMemory(more.data(), more.size()), 0);
  XPSPart* late = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(other.dir, nullptr, &late), 0);
  // The late image matches the immediate list, so it is dropped instead of filed and the caller's
  // pointer comes back null.
  EXPECT_EQ(XPSRegisterPart(env.job(), &late), 0);
  EXPECT_EQ(late, nullptr);
  other.Close();
  // The entry for page 2 is still waiting, as its sentinel was never reached. The epilog accepts
  // that.
  EXPECT_EQ(XPSDiscardEpilog(env.job()), 0);
}

TEST(XPSDiscardControl, DiscardsAddedAfterTheSentinelAndBadEntries) {
  {
    ReaderEnv env({{"[Content_Types].xml", Types(kDefaults)}, {"_rels/.rels", kPackageRels}, {"a.png", "a"}});
    ASSERT_EQ(XPSRelationshipsStart(env.job(), nullptr), 0);
    ASSERT_EQ(env.ReadAll(), 0);
    ASSERT_TRUE(env.Filed("a.png"));
    // The sentinel is reported before any discard entry is known, so it has to be remembered for
    // entries that come later.
    XPSDiscardSentinelReached(env.job(), "p/1.fpage");
    std::vector<uint8_t> more = Zip({{"d.dc", DiscardControl(Discard("/p/1.fpage", "/a.png"))}});
    XPSTestPackage other;
    ASSERT_EQ(other.OpenMemory(more.data(), more.size()), 0);
    XPSPart* dc = nullptr;
    ASSERT_EQ(XPSInputDirectoryRequest(other.dir, nullptr, &dc), 0);
    // Registering the control part parses it on the spot. Its entry names a page already reached,
    // so the filed image goes at once.
    EXPECT_EQ(XPSRegisterPart(env.job(), &dc), 0) << env.All();
    EXPECT_EQ(dc, nullptr);
    EXPECT_FALSE(env.Filed("a.png"));  // removed at once
    other.Close();
  }
  {
    // The control part lists itself as a target, which is an error and not something to skip with
    // a warning.
    ReaderEnv env({{"[Content_Types].xml", Types(kDefaults)},
                   {"_rels/.rels", kPackageRels},
                   {"d.dc", DiscardControl(Discard("/p/1.fpage", "/d.dc"))}});
    ASSERT_EQ(XPSRelationshipsStart(env.job(), nullptr), 0);
    EXPECT_EQ(env.ReadAll(), XPS_E_ATTRIBUTE);
    EXPECT_TRUE(env.Has("(16:Unknown, invalid, or missing XML attribute): Discard attribute Target references discard "
                        "control stream"))
        << env.All();
  }
}

TEST(XPSDiscardControl, Pieces) {
  std::string dc = DiscardControl(Discard("/p/1.fpage", "/a.png"));
  size_t half = dc.size() / 2;
  {
    // The pieces carry the name given in the relationship plus a suffix, and must still be
    // recognised as the control part.
    ReaderEnv env({{"[Content_Types].xml", Types(kDefaults)},
                   {"_rels/.rels", kPackageRels},
                   {"d.dc/[0].piece", dc.substr(0, half)},
                   {"a.png", "a"},
                   {"d.dc/[1].last.piece", dc.substr(half)}});
    ASSERT_EQ(XPSRelationshipsStart(env.job(), nullptr), 0);
    ASSERT_EQ(env.ReadAll(), 0) << env.All();
    // As with content types, -1 marks a finished sequence.
    EXPECT_EQ(env.job()->discardControlPieces, -1);
    XPSDiscardSentinelReached(env.job(), "p/1.fpage");
    EXPECT_FALSE(env.Filed("a.png"));
  }
  {
    // Piece 2 follows piece 0. The gap gives a warning and reading goes on to the end, but the
    // half-read control data is given up.
    ReaderEnv env({{"[Content_Types].xml", Types(kDefaults)},
                   {"_rels/.rels", kPackageRels},
                   {"d.dc/[0].piece", dc.substr(0, half)},
                   {"d.dc/[2].piece", ""},
                   {"a.png", "a"}});
    ASSERT_EQ(XPSRelationshipsStart(env.job(), nullptr), 0);
    ASSERT_EQ(env.ReadAll(), 0) << env.All();
    EXPECT_TRUE(env.Has("(0:Warning): Received out of order discard control piece 2 expected 1 - ignoring further "
                        "discard control pieces"));
    // Forgetting the name switches the feature off, so the sentinel below removes nothing.
    EXPECT_EQ(env.job()->discardControlName, nullptr);
    XPSDiscardSentinelReached(env.job(), "p/1.fpage");
    EXPECT_TRUE(env.Filed("a.png"));  // discard control is off
  }
}

}  // namespace

namespace {

// Repeats one full read with the allocation failure moved one step later each time, until a run
// gets through with complete output. Whatever the point of failure, closing the job must leave no
// block in use.
TEST(XPSReaders, EveryAllocationFailureEndsCleanly) {
  std::string rels = Rels(Rel(kXps + "fixedrepresentation", "/f.fdseq", "R0") + Rel(kXps + "discard-control", "/d.dc", "D"));
  // Brings the readers together in one package: a declaration in two pieces, package and page
  // relationships, and discard control.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"[Content_Types].xml/[0].piece", Types(kDefaults).substr(0, 40)},
      {"_rels/.rels", rels},
      {"[Content_Types].xml/[1].last.piece", Types(kDefaults).substr(40)},
      {"d.dc", DiscardControl(Discard("/p/1.fpage", "/a.png"))},
      {"p/1.fpage", "<FixedPage/>"},
      {"p/_rels/1.fpage.rels", Rels(Rel(kXps + "required-resource", "../a.png", "R1"))},
      {"a.png", "a"}};
  std::vector<uint8_t> data = Zip(entries);
  for (long n = 0;; ++n) {
    XPSTestJob t;
    // Opening happens before the failure is armed, so it is expected to succeed on every round.
    ASSERT_EQ(t.OpenMemory(data.data(), data.size()), 0);
    KeshHeapFailAfter(t.package.heap, n);
    std::vector<std::string> lines;
    int32_t r = XPSTestCollectMetadata(&t, &lines);
    // Called even when collecting has failed, so it also has to cope with a job left half built.
    XPSDiscardSentinelReached(&t.job, "p/1.fpage");
    t.Close();
    // A count of -1 disarms the failure before the heap is inspected.
    KeshHeapFailAfter(t.package.heap, -1);
    EXPECT_EQ(KeshHeapBlocksInUse(t.package.heap), 0u) << "fail after " << n;
    // A result of 0 is not enough to stop. A failed allocation may be survived with some output
    // lost, so the page's relationship line must be present too, with "../a.png" resolved to
    // "a.png".
    if (r == 0 && n > 0) {
      bool complete = std::find(lines.begin(), lines.end(), "rel p/1.fpage\t" + kXps + "required-resource\ta.png\tR1") !=
                      lines.end();
      if (complete) break;
    }
    // Bounds the search, so a read that never completes ends as a test failure instead of an
    // endless loop.
    ASSERT_LT(n, 5000);
  }
}

}  // namespace
