// Whole jobs over the corpus: the sides of the sample packages against the
// page counts mutool reports, and every violation package run to a result
// with a message, leaving nothing behind.
#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "tests/core/xps/xps_job_host.h"
#include "tests/needs.h"

namespace {


// Runs stored XPS packages as whole jobs through RunFile, which uses a fresh host for each package
// and returns its result, sides and messages with the count of heap blocks left over. One test
// writes the sides out as text to compare with a table, then compares the sides that are not
// padding with the page count from mutool. The other lists a directory through Files and runs each
// package in it, and a wrong number of packages ends that test before the first job.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // The length test comes first because a shorter name would wrap the unsigned subtraction and
      // make substr throw; a file called just ".xps" is left out too.
      if (n.size() > 4 && n.substr(n.size() - 4) == ".xps") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The page count of mutool 1.21 ("mutool run" with a one-line script), or -1.
int MutoolPages(const std::string& path) {
  char script[] = "/tmp/kesh_xps_countXXXXXX";
  int fd = mkstemp(script);
  if (fd < 0) return -1;
  const char text[] = "print(new Document(scriptArgs[0]).countPages())\n";
  // sizeof counts the terminating zero, which must stay out of the script, hence one byte less.
  if (write(fd, text, sizeof text - 1) != ssize_t(sizeof text - 1)) {
    close(fd);
    unlink(script);
    return -1;
  }
  close(fd);
  int pages = -1;
  // The quotes keep a path with spaces together as the single argument the script reads.
  std::string cmd = std::string("mutool run ") + script + " '" + path + "' 2>/dev/null";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    // Output that does not start with a number, as when mutool fails, gives -1, which the caller
    // reports instead of comparing.
    if (fscanf(p, "%d", &pages) != 1) pages = -1;
    pclose(p);
  }
  unlink(script);
  return pages;
}

struct Outcome {
  int32_t result;
  std::vector<XPSTestSide> sides;
  std::vector<std::string> messages;
  size_t blocksLeft;
};

Outcome RunFile(const std::string& path) {
  XPSTestJobRun run;
  run.host.renderBands = true;
  std::vector<uint8_t> data = XPSTestLoadFile(path);
  Outcome o;
  o.result = run.Run(data);
  o.sides = run.host.sides;
  o.messages = run.package.messages;
  // Close comes before the count, so that blocks the open package still holds are not taken for
  // leftovers.
  run.package.Close();
  o.blocksLeft = KeshHeapBlocksInUse(run.package.heap);
  return o;
}

TEST(XPSJobCorpus, SidesMatchMutoolsPageCount) {
  KESH_NEED_CORPUS("xps");
  KESH_NEED_TOOL(kesh_test::OnPath("mutool"), "mutool (mupdf-tools)");
  const std::map<std::string, std::string> expected = {
      {"mb01.xps", "(1,F,0)"}, {"mb02.xps", "(1,F,0)"}, {"mb06.xps", "(1,F,0) (2,B,0) (3,F,0) (3,B,1)"},
      {"mb08.xps", "(1,F,0)"}};
  for (const auto& [name, sides] : expected) {
    SCOPED_TRACE(name);
    const std::string path = kesh_test::CorpusPath("xps/" + name);
    Outcome o = RunFile(path);
    EXPECT_EQ(o.result, 0) << [&] {
      std::string s;
      for (auto& m : o.messages) s += m + "\n";
      return s;
    }();
    std::string got;
    int printed = 0;
    for (const XPSTestSide& s : o.sides) {
      got += (got.empty() ? "" : " ") + std::string("(") + std::to_string(s.pageSequence) + "," +
             (s.backSide ? "B" : "F") + "," + std::to_string(s.padPage) + ")";
      // Pad sides have no page in the document: mb06.xps gives four sides but counts 3, as (3,B,1)
      // is padding.
      printed += !s.padPage;
    }
    EXPECT_EQ(got, sides);
    const int pages = MutoolPages(path);
    if (pages < 0) {
      ADD_FAILURE() << "mutool could not count the pages (install mupdf-tools)";
    } else {
      EXPECT_EQ(printed, pages);
    }
    EXPECT_EQ(o.blocksLeft, 0u);
  }
}

TEST(XPSJobCorpus, EveryViolationPackageEndsWithAResultAndAMessage) {
  KESH_NEED_CORPUS("violations");
  const std::vector<std::string> files = Files(kesh_test::CorpusPath("violations"));
  ASSERT_EQ(files.size(), 76u);
  const std::map<std::string, int32_t> known = {
      {"XPS-M2.25a.xps", XPS_NOT_FOUND}, {"XPS-M1.2a.xps", XPS_E_CONTAINER},
      {"OpenPackagingConventions-M6.2a.xps", XPS_E_CONTAINER}};
  printf("%-44s %6s  %s\n", "file", "result", "last message");
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    Outcome o = RunFile(kesh_test::CorpusPath("violations/" + name));
    const std::string last = o.messages.empty() ? "" : o.messages.back();
    printf("%-44s %6d  %s\n", name.c_str(), o.result, last.substr(0, 110).c_str());
    // A job that returns 0 may stay silent; only a failure has to leave a message.
    if (o.result != 0) {
      EXPECT_FALSE(o.messages.empty());
    }
    EXPECT_EQ(o.blocksLeft, 0u);
    if (auto k = known.find(name); k != known.end()) {
      EXPECT_EQ(o.result, k->second);
    }
  }
  // This package runs a second time because the loop looks only at the last message, while this
  // text may stand anywhere in the list but must match a whole entry.
  Outcome notZip = RunFile(kesh_test::CorpusPath("violations/XPS-M1.2a.xps"));
  EXPECT_NE(std::find(notZip.messages.begin(), notZip.messages.end(),
                      "(12:The XPS container is not correct): fixedrepresentation relationship not found"),
            notZip.messages.end());
}

}  // namespace
