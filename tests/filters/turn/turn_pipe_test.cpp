// keshturn (and keshticket before it) through the pipeline host, with the
// part-recording filter last: the recorder's call log against the expected
// sequence, page images of the written package against the input's (mutool),
// the wait for a store that never comes, and a per-user ticket that cannot be
// queried.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/needs.h"

namespace {

// These paths and the generator script's are relative, so the test has to run from the directory
// that holds tests/.
const std::string kTicketFixtures = "tests/filters/ticket/fixtures/";
const std::string kFixtures = "tests/filters/turn/fixtures/";
// Each of the three lines starts with a space because Run writes the library's path directly in
// front of it, and ends with a newline so that one filter takes one line of the chain file.
const char kTicketLine[] = " {9FB8445D-0501-4253-AFE2-65D4176333D9} xps xps\n";
const char kTurnLine[] = " {2E74042E-2428-4CE5-A720-ADAFD7099533} xps xps\n";
const char kRecorderLine[] = " {A1B2C3D4-0017-4E5F-8A9B-0C1D2E3F4051} xps xps\n";

// A file that cannot be opened reads as an empty string. If the recorder wrote no log, Run
// therefore returns empty lists and the comparison with the expected sequence fails.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Follows the shell's convention for a command ended by a signal: signal 9 comes back as 128 + 9 =
// 137, so a killed run cannot be mistaken for exit code 0.
int Shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Result {
  int exit = -1;
  std::string err;
  std::vector<std::string> parts;  // the recorder's part calls, up to "close"
  std::vector<std::string> tail;   // what it wrote after them
};

class TurnPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/kesh-turn-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ::mkdir((dir_ + "/Kesh C5000").c_str(), 0755);
    ::mkdir((dir_ + "/Kesh C5000/3").c_str(), 0755);
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before the host reads it.
    std::ofstream(dir_ + "/Kesh C5000/driver.txt") << "Name=Kesh Colour Laser\n";
  }
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }

  // A job from the generator script; `args` as make_job.py takes them.
  std::string Job(const std::string& name, const std::string& args) {
    std::string path = dir_ + "/" + name;
    // The path is quoted but args is not: the shell has to split it into separate options, so the
    // values in it cannot contain spaces.
    EXPECT_EQ(Shell("python3 tests/filters/turn/make_job.py '" + path + "' " + args), 0) << args;
    return path;
  }

  // Writes the chain file, runs the host on it and splits the recorder's log. The old log is
  // unlinked first, because a test may call this several times in one directory and a run that
  // died early would otherwise be judged by its predecessor's lines.
  Result Run(const std::string& input, bool withTicket = true, const std::string& userTicket = "",
             bool turn = true) {
    std::ofstream chain(dir_ + "/chain.conf");
    // The order of these lines is the order of the filters: the ticket filter has to come before
    // keshturn, which reads the store published upstream, and the recorder comes last to see what
    // keshturn sends.
    if (withTicket) chain << KESHTICKET_PATH << kTicketLine;
    if (turn) chain << KESHTURN_PATH << kTurnLine;
    chain << KESH_RECORDER_PATH << kRecorderLine;
    // Closed explicitly, since the stream object lives until the end of the method and the host
    // must not find a partly flushed file.
    chain.close();
    std::string user = userTicket.empty() ? kTicketFixtures + "user.xml" : userTicket;
    // With a time scale of 0 the waits are counted but not sat through, so the 61 second wait for
    // the store costs the test next to nothing. The timeout turns a hang into a failing exit code.
    std::string cmd = "env KESH_TIME_SCALE=0 KESH_RECORDER_LOG='" + dir_ + "/log.txt' timeout -s KILL 300 '" +
                      KESH_KESHPIPE + "' --verbose --pipeline '" + dir_ + "/chain.conf' --printer '" + dir_ +
                      "/Kesh C5000' --job-id 7 --document-name 'Quarterly report' --user-ticket '" + user +
                      "' --out '" + dir_ + "/out.xps' '" + input + "' 2> '" + dir_ + "/err.txt'";
    ::unlink((dir_ + "/log.txt").c_str());
    Result r;
    r.exit = Shell(cmd);
    r.err = ReadFile(dir_ + "/err.txt");
    bool closed = false;
    // The line is filed before it is compared, so "close" itself is the last entry of parts and
    // the store and sleep lines after it go to tail.
    for (const std::string& line : Lines(ReadFile(dir_ + "/log.txt"))) {
      (closed ? r.tail : r.parts).push_back(line);
      if (line == "close") closed = true;
    }
    return r;
  }

  // Hashes of the pages mutool renders from a package.
  std::vector<std::string> PageHashes(const std::string& package) {
    // The directory is emptied for each package. Otherwise a two-page package rendered after a
    // three-page one would still find p3.png and yield three hashes.
    std::string out = dir_ + "/render";
    Shell("rm -rf '" + out + "' && mkdir '" + out + "'");
    EXPECT_EQ(Shell("mutool draw -q -r 12 -o '" + out + "/p%d.png' '" + package + "' 2>/dev/null"), 0);
    std::vector<std::string> hashes;
    // The page count is not known beforehand: the loop starts at p1.png and stops at the first
    // number without a file.
    for (int n = 1;; ++n) {
      std::string png = out + "/p" + std::to_string(n) + ".png";
      if (::access(png.c_str(), R_OK) != 0) break;
      hashes.push_back(std::to_string(std::hash<std::string>()(ReadFile(png))));
    }
    return hashes;
  }

  std::string dir_;
};

using Log = std::vector<std::string>;

// c=2 is the compression the recorder logs for pages that came through the ticket filter; the test
// that leaves that filter out expects c=1.
std::string Page(int document, int page) {
  return "page /Documents/" + std::to_string(document) + "/Pages/" + std::to_string(page) + ".fpage c=2";
}
std::string Document(int document) { return "document /Documents/" + std::to_string(document) + "/FixedDocument.fdoc"; }
const char kSequence[] = "sequence /FixedDocumentSequence.fdseq";
const char kDiscard[] = "discard-control /Documents/1/Pages/1.fpage /Documents/1/Metadata/Doc_PT.xml";

TEST_F(TurnPipe, WithoutPageOrderPagesPassInOrderAfterTheDiscardControl) {
  KESH_NEED_TOOL(kesh_test::OnPath("mutool"), "mutool (mupdf-tools)");
  std::string job = Job("in.xps", "--pages 3,2 --job " + kFixtures + "job-plain.xml --discard");
  Result r = Run(job);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.parts, (Log{"xps", kSequence, Document(1), kDiscard, Page(1, 1), Page(1, 2), Page(1, 3), Document(2),
                          Page(2, 1), Page(2, 2), "close"}));
  EXPECT_EQ(PageHashes(dir_ + "/out.xps"), PageHashes(job));
}

TEST_F(TurnPipe, ReverseInTheJobTicketRendersLastPageFirst) {
  KESH_NEED_TOOL(kesh_test::OnPath("mutool"), "mutool (mupdf-tools)");
  std::string job = Job("in.xps", "--pages 3 --job " + kFixtures + "job-reverse.xml --discard");
  Result r = Run(job);
  ASSERT_EQ(r.exit, 0) << r.err;
  // No discard-control part reaches the recorder in reverse order.
  EXPECT_EQ(r.parts, (Log{"xps", kSequence, Document(1), Page(1, 3), Page(1, 2), Page(1, 1), "close"}));
  std::vector<std::string> in = PageHashes(job), out = PageHashes(dir_ + "/out.xps");
  ASSERT_EQ(in.size(), 3u);
  // If the pages all looked alike, a package in its original order would pass the reversal check
  // below.
  EXPECT_NE(in[0], in[1]);
  EXPECT_NE(in[1], in[2]);
  EXPECT_EQ(out, std::vector<std::string>(in.rbegin(), in.rend()));
}

struct OrderCase {
  const char* name;
  std::string args;
  Log expected;
};

TEST_F(TurnPipe, ReverseOrderOfTwoDocuments) {
  // The pages of both documents are held to the end of the job, so both document parts go out
  // before any page, and the walk back crosses the document border: 2/2, 2/1, then 1/3, 1/2, 1/1.
  const Log allReverse = {"xps",      kSequence,  Document(1), Document(2), Page(2, 2),
                          Page(2, 1), Page(1, 3), Page(1, 2),  Page(1, 1),  "close"};
  const OrderCase cases[] = {
      {"reverse in the job ticket", "--job " + kFixtures + "job-reverse.xml", allReverse},
      {"reverse only in the second document's ticket",
       "--job " + kFixtures + "job-plain.xml --doc 2=" + kFixtures + "doc-reverse.xml",
       {"xps", kSequence, Document(1), Page(1, 1), Page(1, 2), Page(1, 3), Document(2), Page(2, 2), Page(2, 1),
        "close"}},
      {"the job ticket wins over the second document's Standard",
       "--job " + kFixtures + "job-reverse.xml --doc 2=" + kFixtures + "doc-standard.xml", allReverse},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string job = Job("in.xps", "--pages 3,2 " + c.args);
    Result r = Run(job);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.parts, c.expected);
  }
}

// Nothing publishes a store in this chain, so the Reverse in the job ticket has no effect and the
// pages stay in order.
TEST_F(TurnPipe, WithoutTheTicketFilterTheStoreWaitRunsOutOnce) {
  std::string job = Job("in.xps", "--pages 2,1 --job " + kFixtures + "job-reverse.xml");
  Result r = Run(job, /*withTicket=*/false);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("PDLWrapper::Timer over !!"), std::string::npos) << r.err;
  EXPECT_EQ(r.parts, (Log{"xps", kSequence, Document(1), "page /Documents/1/Pages/1.fpage c=1",
                          "page /Documents/1/Pages/2.fpage c=1", Document(2), "page /Documents/2/Pages/1.fpage c=1",
                          "close"}));
  // front() and back() need a non-empty list, so the test stops here if the log ended early.
  ASSERT_FALSE(r.tail.empty());
  EXPECT_EQ(r.tail.front(), "store none");
  // The total is one full wait, although the sequence and both documents would each have a reason
  // to look for the store.
  EXPECT_EQ(r.tail.back(), "sleep-ms 61000");
}

TEST_F(TurnPipe, PerUserTicketOutsideTheFrameworkNamespaceStopsTheJob) {
  std::string job = Job("in.xps", "--pages 2 --job " + kFixtures + "job-reverse.xml");
  Result r = Run(job, true, kFixtures + "user-foreign-root.xml");
  EXPECT_NE(r.exit, 0);
  // 0x80004005 is E_FAIL. The host's message is checked as well as the exit code, because a crash
  // or a bad command line would also give a non-zero exit.
  EXPECT_NE(r.err.find("filter 2 requests shutdown: 0x80004005"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("job failed"), std::string::npos) << r.err;
}

}  // namespace
