// Real packages: every markup part of the corpus parses under its root, and the
// stub trace counts each stubbed handler's element as often as xmllint counts
// it; the violation packages end with a result and a clear message, never a
// crash, a hang or a leak.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/heap.h"
#include "tests/core/xps/xps_markup_support.h"
#include "tests/needs.h"

namespace {

// Returns the paths of the .xps files in a folder whose names start with prefix. rfind(prefix, 0)
// == 0 is the starts-with test, so an empty prefix lets any name through, and the size check keeps
// compare from running past the front of a short name. A folder that cannot be opened gives an
// empty list, which the callers turn into a failure with ASSERT_FALSE.
std::vector<std::string> Packages(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xps") == 0 && n.rfind(prefix, 0) == 0)
        out.push_back(folder + "/" + n);
    }
    closedir(d);
  }
  // readdir returns names in no fixed order; sorting keeps test output the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

// Every part of a package, by name, with its bytes.
std::vector<std::pair<std::string, std::string>> ReadParts(XPSTestJob* t, bool mustRead = true) {
  std::vector<std::pair<std::string, std::string>> parts;
  for (;;) {
    XPSPart* part = nullptr;
    // A null name asks for the next part, so the loop runs until XPS_NOT_FOUND. Any other error
    // also ends it and keeps the parts read so far; mustRead decides whether that counts as a test
    // failure.
    int32_t r = XPSInputDirectoryRequest(t->job.partDirectory, nullptr, &part);
    if (r == XPS_NOT_FOUND) break;
    if (r != 0) {
      if (mustRead) ADD_FAILURE() << "package read failed with " << r;
      break;
    }
    if (!part) continue;
    std::string bytes;
    XPSTestReadPart(part, &bytes);
    parts.emplace_back(XPSPartName(part), bytes);
    XPSRelease(part);
  }
  return parts;
}

// xmllint's count of elements with each local name.
std::vector<long> XmllintCounts(const std::string& bytes, const std::vector<std::string>& names) {
  char path[] = "/tmp/xps_corpus_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  std::string expr = "concat(\"\"";
  for (const std::string& n : names) expr += ",count(//*[local-name()=\"" + n + "\"]),\" \"";
  expr += ")";
  // The expression uses double quotes inside because the shell command wraps it in single quotes.
  // Errors from xmllint are dropped here; they show up as too few counts, which the caller checks.
  std::string cmd = "xmllint --xpath '" + expr + "' " + path + " 2>/dev/null";
  std::vector<long> counts;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    long v;
    while (fscanf(p, "%ld", &v) == 1) counts.push_back(v);
    pclose(p);
  }
  unlink(path);
  return counts;
}

TEST(XPSMarkupCorpus, EveryMarkupPartParsesAndTheTraceMatchesXmllint) {
  KESH_NEED_CORPUS("xps");
  KESH_NEED_TOOL(kesh_test::OnPath("xmllint"), "xmllint (libxml2-utils)");
  std::vector<std::string> packages = Packages(kesh_test::CorpusPath("xps"), "");
  ASSERT_FALSE(packages.empty());
  // Elements with a stubbed handler, and those handlers (through the table the
  // test jobs hand their parsers).
  std::vector<std::string> elements;
  std::vector<std::pair<std::string, std::string>> stubbed;  // element, handler
  for (const XPSElementDescriptor* d : XPSSchemaElements) {
    // Start and end handlers are looked up separately, so an element with both stubbed gets two
    // entries in stubbed but one in elements, and xmllint counts it once.
    for (const void* fn : {reinterpret_cast<const void*>(d->start), reinterpret_cast<const void*>(d->end)}) {
      if (const char* h = XPSStubHandlerName(XPSSchemaHandlerTarget(XPSStubSchemaHandlers(), fn))) {
        stubbed.emplace_back(d->name, h);
        if (std::find(elements.begin(), elements.end(), d->name) == elements.end()) elements.push_back(d->name);
      }
    }
  }
  int parsed = 0;
  for (const std::string& path : packages) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> data = XPSTestLoadFile(path);
    XPSTestJob reader;
    ASSERT_EQ(reader.OpenMemory(data.data(), data.size()), 0);
    auto parts = ReadParts(&reader);
    reader.Close();
    for (const auto& [name, bytes] : parts) {
      const XPSElementDescriptor* root = XPSTestRootForPart(name);
      if (!root) continue;
      SCOPED_TRACE(name);
      XPSTestJob t;
      ASSERT_EQ(t.OpenMemory(data.data(), data.size()), 0);
      XPSPart* part = nullptr;
      ASSERT_EQ(XPSInputDirectoryRequest(t.job.partDirectory, name.c_str(), &part), 0);
      // The lambda that joins the messages runs only when the expectation fails.
      EXPECT_EQ(XPSTestParsePart(&t.job, part, root), 0) << [&] {
        std::string s;
        for (auto& m : t.package.messages) s += m + "\n";
        return s;
      }();
      ++parsed;
      // xmllint counts raw elements, while the parser leaves out ignorable content and
      // AlternateContent branches it does not choose, so the two counts need not agree for these
      // parts.
      if (bytes.find("markup-compatibility") != std::string::npos) continue;
      std::map<std::pair<std::string, std::string>, long> seen;
      for (const std::string& line : XPSStubTrace()) {
        // A trace line is handler, element, then the rest. In "XPSCanvasEnd Canvas Opacity=0.5 ->
        // 19" a is 12 and b is 19, so the element is the 6 characters from 13.
        size_t a = line.find(' '), b = line.find(' ', a + 1);
        std::string element = line.substr(a + 1, (b == std::string::npos ? line.size() : b) - a - 1);
        ++seen[{element, line.substr(0, a)}];
      }
      std::vector<long> counts = XmllintCounts(bytes, elements);
      // Must hold before the loop below, which indexes counts by position in elements.
      ASSERT_EQ(counts.size(), elements.size());
      for (const auto& [element, handler] : stubbed) {
        long expected = counts[size_t(std::find(elements.begin(), elements.end(), element) - elements.begin())];
        // operator[] gives 0 for a handler that never ran, which matches an xmllint count of 0.
        long got = seen[std::make_pair(element, handler)];
        EXPECT_EQ(got, expected) << handler << " " << element;
      }
      t.Close();
      EXPECT_EQ(KeshHeapBlocksInUse(t.package.heap), 0u);
    }
  }
  // Keeps the test from passing when hardly any part was recognised as markup.
  EXPECT_GE(parsed, 20);
}

TEST(XPSMarkupCorpus, ViolationPackagesEndWithAResultAndAClearMessage) {
  KESH_NEED_CORPUS("violations");
  std::vector<std::string> packages = Packages(kesh_test::CorpusPath("violations"), "");
  ASSERT_FALSE(packages.empty());
  int markupParts = 0;
  for (const std::string& path : packages) {
    SCOPED_TRACE(path);
    bool mc = path.find("MarkupCompatibility-") != std::string::npos;
    std::vector<uint8_t> data = XPSTestLoadFile(path);
    XPSTestJob reader;
    reader.OpenMemory(data.data(), data.size());
    // A broken package may stop partway through reading, so a read error is not a failure here;
    // the parts found before it are still parsed.
    auto parts = ReadParts(&reader, false);
    reader.Close();
    for (const auto& entry : parts) {
      const std::string& name = entry.first;
      const XPSElementDescriptor* root = XPSTestRootForPart(name);
      if (!root) continue;
      SCOPED_TRACE(name);
      XPSTestJob t;
      ASSERT_EQ(t.OpenMemory(data.data(), data.size()), 0);
      XPSPart* part = nullptr;
      if (XPSInputDirectoryRequest(t.job.partDirectory, name.c_str(), &part) != 0) continue;
      int32_t r = XPSTestParsePart(&t.job, part, root);
      // Counted for the markup compatibility packages alone, so the final check proves that at
      // least one of their parts reached the parser.
      if (mc) ++markupParts;
      if (r != 0) {
        // A clear error: at least one message carries the failing code.
        std::string prefix = "(" + std::to_string(r);
        bool named = false;
        // Messages start with their code in parentheses, so a result of 13 looks for "(13" at
        // position 0, as in "(13:Unknown or invalid XML tag)".
        for (const std::string& m : t.package.messages) named |= m.rfind(prefix, 0) == 0;
        EXPECT_TRUE(named) << r;
      }
      t.Close();
      EXPECT_EQ(KeshHeapBlocksInUse(t.package.heap), 0u);
    }
  }
  EXPECT_GT(markupParts, 0);
}

}  // namespace
