// The SAX XML tree over the SAX reader.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "driver/xsc.h"
#include "platform/text.h"
#include "tests/driver/diag_capture.h"

namespace {

// Feeds XML to the SAX tree builder through its C-style calls and checks the tree of elements and
// leaves it hangs under a caller-owned root. Tree ties root, factories and handle together;
// ParseText hands over bytes and ParseFile a path, and Dump then flattens the result to indented
// lines for comparison. Expected dumps are written out here, except for the fixtures, where a
// Python script supplies them. The fallback test changes process-wide class registrations, so it
// has to put them back before it ends.
IXscElement* NewElement() { return new IXscElement(); }
IXscLeaf* NewLeaf() { return new IXscLeaf(); }
IXscElement* NoElement() { return nullptr; }

// Doubling the backslash keeps a literal \n in the text distinct from a real newline, and escaping
// newlines keeps each leaf on one dump line.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// The same dump as sax_tree.py, with adjacent text leaves joined (the two
// parsers cut text into different pieces).
void Walk(IXscElement* element, int depth, std::string& out) {
  CItemList* children = element->Children();
  std::string text;
  bool inText = false;
  // Writes the collected text as one leaf line. The flag decides, not the length, so an empty
  // characters leaf still shows up.
  auto flush = [&] {
    if (inText) out += std::string((size_t)depth * 2, ' ') + "L characters=" + Escape(text) + "\n";
    text.clear();
    inText = false;
  };
  for (LONG i = 0; i < children->GetCount(); ++i) {
    IXscNode* node = static_cast<IXscNode*>(children->GetAt(i));
    if (node->IsLeaf()) {
      IXscLeaf* leaf = static_cast<IXscLeaf*>(node);
      if (std::strcmp(leaf->Name(), "characters") == 0) {
        text += leaf->Value();
        inText = true;
        continue;
      }
      flush();
      out += std::string((size_t)depth * 2, ' ') + "L " + leaf->Name() + "=" + Escape(leaf->Value()) + "\n";
    } else {
      flush();
      out += std::string((size_t)depth * 2, ' ') + "E " + node->Name() + "\n";
      Walk(static_cast<IXscElement*>(node), depth + 1, out);
    }
  }
  flush();
}

std::string Dump(IXscElement* root) {
  std::string out;
  Walk(root, 0, out);
  return out;
}

// The script path is relative, so it must resolve from the working directory. A pipe that can't be
// opened gives an empty string, which the caller treats as failure.
std::string Python(const std::string& file, int mode) {
  std::string command = "python3 tests/driver/sax_tree.py " + file + " " + std::to_string(mode);
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The handle is destroyed in the destructor body, before the members go, so the root it was
// created with is still alive at that point.
struct Tree {
  IXscElement root;
  XscHandle* handle = nullptr;
  explicit Tree(XscElementFactory elements = NewElement) {
    EXPECT_EQ(xscCreate(&root, elements, NewLeaf, &handle), S_OK);
  }
  ~Tree() {
    if (handle) xscDestroy(handle);
  }
  // The length counts the terminating NUL, so "<a/>" is passed as 5.
  HRESULT ParseText(const std::string& text) { return xscParseA(handle, text.c_str(), text.size() + 1); }
  HRESULT ParseFile(const std::string& path) {
    std::u16string wide = KeshWideFromUtf8(path);
    return xscParseURIW(1, handle, wide.c_str(), wide.size());
  }
};

}  // namespace

TEST(XscTree, DumpsMatchAnIndependentParser) {
  for (const char* fixture : {"tests/driver/fixtures/ticket.xml", "tests/driver/fixtures/entities.xml"}) {
    for (int mode : {0, 1}) {
      Tree tree;
      HRESULT hr = mode == 1 ? tree.ParseFile(fixture) : tree.ParseText(ReadFile(fixture));
      ASSERT_EQ(hr, S_OK) << fixture << " mode " << mode;
      std::string expected = Python(fixture, mode);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(Dump(&tree.root), expected) << fixture << " mode " << mode;
    }
  }
}

TEST(XscTree, BlankModesAndNames) {
  const std::string doc = "<p:a xmlns:p=\"urn:p\" xmlns:xsi=\"urn:xsi\" xsi:type=\"t\">\n\t<p:b/>\n</p:a>";
  Tree zero;
  ASSERT_EQ(zero.ParseText(doc), S_OK);
  // The \n\t before b survives in mode 0 because it holds a tab. Prefixes are cut from names, and
  // the xmlns declarations make no leaves.
  EXPECT_EQ(Dump(&zero.root), "E a\n  L type=t\n  L characters=\\n\\t\n  E b\n");
  // Only the CR/LF-only piece at the end is dropped in mode 0.
  IXscElement* a = static_cast<IXscElement*>(zero.root.Children()->GetAt(0));
  // Counted directly because Dump joins adjacent text leaves: the type leaf, one text leaf and b.
  EXPECT_EQ(a->Children()->GetCount(), 3);

  char path[] = "/tmp/kesh-xsc-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, doc.data(), doc.size()), (ssize_t)doc.size());
  close(fd);
  Tree one;
  EXPECT_EQ(one.ParseFile(path), S_OK);
  EXPECT_EQ(Dump(&one.root), "E a\n  L type=t\n  E b\n");
  // A file: URL names the same file.
  Tree url;
  EXPECT_EQ(url.ParseFile(std::string("file://") + path), S_OK);
  EXPECT_EQ(Dump(&url.root), "E a\n  L type=t\n  E b\n");
  unlink(path);
}

TEST(XscTree, LongTextArrivesInPiecesThatJoinToIt) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += (char)('a' + i % 26);
  text[250] = '&';  // an entity splits the text
  // Index 250 is skipped and replaced by the entity, so the parsed text has to come back as the
  // same 500 characters.
  std::string escaped = text.substr(0, 250) + "&amp;" + text.substr(251);
  Tree tree;
  ASSERT_EQ(tree.ParseText("<t>" + escaped + "</t>"), S_OK);
  IXscElement* t = static_cast<IXscElement*>(tree.root.Children()->GetAt(0));
  std::string joined;
  LONG pieces = t->Children()->GetCount();
  for (LONG i = 0; i < pieces; ++i) joined += static_cast<IXscLeaf*>(t->Children()->GetAt(i))->Value();
  EXPECT_EQ(joined, text);
  EXPECT_GE(pieces, 2);
}

TEST(XscTree, Utf8IsKeptByteForByte) {
  // The literal is split before e because a hex escape takes in every hex digit after it, and e is
  // one.
  const std::string name = "Ren\xc3\xa9" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x96\xa8";
  Tree tree;
  ASSERT_EQ(tree.ParseText("<?xml version=\"1.0\" encoding=\"UTF-8\"?><n v=\"" + name + "\">" + name + "</n>"), S_OK);
  EXPECT_EQ(Dump(&tree.root), "E n\n  L v=" + name + "\n  L characters=" + name + "\n");
  // A declaration naming another encoding does not change how the text is read.
  Tree latin;
  // Read as Latin-1, each byte above 0x7F would turn into two UTF-8 bytes and the dump would
  // differ.
  ASSERT_EQ(latin.ParseText("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><n>" + name + "</n>"), S_OK);
  EXPECT_EQ(Dump(&latin.root), "E n\n  L characters=" + name + "\n");
}

TEST(XscTree, MalformedDocumentKeepsThePartialTree) {
  DiagCapture capture;
  Tree tree;
  HRESULT hr = tree.ParseText("<a><b x=\"1\">text</c></a>");
  EXPECT_EQ(hr, XML_E_PARSEFAILED);
  EXPECT_TRUE(capture.Contains("ISAXErrorHanlderDef::fatalError["));
  // b, its attribute and its text were added before the mismatched end tag was met, and they stay.
  EXPECT_EQ(Dump(&tree.root), "E a\n  E b\n    L x=1\n    L characters=text\n");
  // Not even a document.
  for (const char* bad : {"", "   ", "<", "<a", "<a></a><b/>", "\xff\xfe<a/>", "<a>&undefined;</a>"}) {
    Tree t;
    EXPECT_TRUE(FAILED(t.ParseText(bad))) << bad;
  }
}

TEST(XscTree, HandleAndArgumentChecks) {
  DiagCapture capture;
  IXscElement root;
  EXPECT_EQ(xscCreate(&root, NewElement, NewLeaf, nullptr), E_FAIL);
  XscHandle* handle = nullptr;
  ASSERT_EQ(xscCreate(&root, NewElement, NewLeaf, &handle), S_OK);
  handle->tag = 0x584D5359;
  capture.Clear();
  EXPECT_EQ(xscParseA(handle, "<a/>", 5), E_FAIL);
  EXPECT_EQ(xscParseURIW(0, handle, u"<a/>", 4), E_FAIL);
  EXPECT_EQ(xscDestroy(handle), E_FAIL);
  EXPECT_TRUE(capture.Contains("Invalid pointer for handle."));
  // The refused destroy left the handle intact, so with the tag restored it can still be used and
  // finally destroyed.
  handle->tag = XSC_TAG;
  capture.Clear();
  EXPECT_EQ(xscParseURIW(0, handle, u"<a/>", 0), E_FAIL);
  EXPECT_EQ(xscParseURIW(1, handle, nullptr, 0), E_FAIL);
  EXPECT_TRUE(capture.Contains("Invalid input parameter."));
  EXPECT_EQ(xscDestroy(handle), S_OK);
  EXPECT_EQ(xscDestroy(nullptr), E_FAIL);

  // A factory that gives nothing ends the parse.
  Tree none(NoElement);
  // Creation accepts the factory; its null only matters once the first element is met during the
  // parse.
  EXPECT_TRUE(FAILED(none.ParseText("<a/>")));
  EXPECT_TRUE(capture.Contains("failed to create instance by Factory Element."));
}

TEST(XscTree, ReaderFallsBackToTheSecondClass) {
  DiagCapture capture;
  ASSERT_EQ(KeshRegisterSaxReader(), S_OK);
  // Revoking needs the cookie that belongs to the registration, hence the call above. With this
  // class gone, the parse has to succeed through the second.
  ASSERT_EQ(CoRevokeClassObject(KeshSaxReaderCookie(CLSID_SAXXMLReader60)), S_OK);
  {
    Tree tree;
    EXPECT_EQ(tree.ParseText("<a/>"), S_OK);
    EXPECT_EQ(Dump(&tree.root), "E a\n");
  }
  ASSERT_EQ(CoRevokeClassObject(KeshSaxReaderCookie(CLSID_SAXXMLReader)), S_OK);
  {
    Tree tree;
    // The Tree still creates its handle with no reader class registered, so the failure appears at
    // parse time.
    EXPECT_EQ(tree.ParseText("<a/>"), E_FAIL);
    EXPECT_TRUE(capture.Contains("failed to create ISAXXMLReader Instance"));
  }
  // Registered again for the rest of the process.
  for (const CLSID* clsid : {&CLSID_SAXXMLReader60, &CLSID_SAXXMLReader}) {
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(*clsid, KeshSaxReaderFactory(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
  }
  Tree tree;
  EXPECT_EQ(tree.ParseText("<a/>"), S_OK);
}

TEST(XscTree, UnsafeInputIsRefused) {
  char path[] = "/tmp/kesh-secret-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string secret = "TOPSECRET-FILE-TEXT";
  ASSERT_EQ(write(fd, secret.data(), secret.size()), (ssize_t)secret.size());
  close(fd);
  DiagCapture capture;
  {
    Tree tree;
    std::string doc = std::string("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://") + path + "\">]><a>&e;</a>";
    EXPECT_TRUE(FAILED(tree.ParseText(doc)));
    EXPECT_EQ(Dump(&tree.root).find(secret), std::string::npos);
    EXPECT_EQ(tree.root.Children()->GetCount(), 0);
  }
  {
    // Each level names the one below ten times, so lol9 would expand to 10^9 copies of lol, about
    // 3 billion characters.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i) {
      bomb += "<!ENTITY lol" + std::to_string(i) + " \"";
      for (int j = 0; j < 10; ++j) bomb += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
      bomb += "\">";
    }
    bomb += "]><lolz>&lol9;</lolz>";
    Tree tree;
    EXPECT_TRUE(FAILED(tree.ParseText(bomb)));
    EXPECT_EQ(tree.root.Children()->GetCount(), 0);
  }
  for (const char* url : {"http://127.0.0.1/ticket.xml", "https://example.com/a.xml", "ftp://host/a.xml",
                          "file://remotehost/share/a.xml"}) {
    Tree tree;
    EXPECT_TRUE(FAILED(tree.ParseFile(url))) << url;
  }
  EXPECT_EQ(capture.Text().find(secret), std::string::npos);
  unlink(path);
}

TEST(XscTree, DumpShowsSizesNotValues) {
  Tree tree;
  ASSERT_EQ(tree.ParseText("<DerPassword v=\"S3cr3tPw\">S3cr3tPw</DerPassword>"), S_OK);
  DiagCapture capture;
  tree.root.Dump();
  EXPECT_TRUE(capture.Contains("Element = DerPassword"));
  EXPECT_TRUE(capture.Contains("    Leaf = name[v]"));
  EXPECT_TRUE(capture.Contains("    Leaf = value[8 bytes]"));
  EXPECT_FALSE(capture.Contains("S3cr3tPw"));
}

// Damaged tickets: every outcome is a result code, never a crash or a leak.
TEST(XscTree, DamagedTicketsNeverCrash) {
  DiagCapture quiet;
  const std::string ticket = ReadFile("tests/driver/fixtures/ticket.xml");
  ASSERT_FALSE(ticket.empty());
  uint32_t seed = 12345;
  auto next = [&] {
    // The seed is fixed, so every run makes the same damage. The shift drops the lowest bits,
    // which repeat with short periods in this kind of generator.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // The array holds a NUL of its own; sizeof noise - 1 leaves out only the terminator, where
  // strlen would stop early.
  const char noise[] = "<>&;:\"'=/!?#x\xc3\xff\0 \n";
  int failed = 0;
  for (int round = 0; round < 400; ++round) {
    std::string damaged = ticket;
    int edits = 1 + (int)(next() % 6);
    for (int e = 0; e < edits; ++e) {
      size_t at = next() % damaged.size();
      switch (next() % 3) {
        case 0: damaged[at] = noise[next() % (sizeof noise - 1)]; break;
        case 1: damaged.erase(at, 1 + next() % 40); break;
        default: damaged.insert(at, 1, noise[next() % (sizeof noise - 1)]); break;
      }
      // An erase can empty the string, and the next modulo by its size would divide by zero.
      if (damaged.empty()) damaged = "<";
    }
    // Eight of the 400 rounds also cut the ticket short, possibly to nothing.
    if (round % 50 == 0) damaged = damaged.substr(0, next() % damaged.size());
    Tree tree;
    HRESULT hr = tree.ParseText(damaged);
    if (FAILED(hr)) ++failed;
    Dump(&tree.root);
  }
  // Guards against damage too mild to exercise the error paths.
  EXPECT_GT(failed, 100);
}
