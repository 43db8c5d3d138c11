// keshticket through the pipeline host, with the part-recording filter after
// it: the parts in input order with their bytes unchanged (CRC-32 of the
// written package against the input's), the store it publishes as the
// recorder dumps it, missing and damaged tickets, and a job without any ticket
// to start from.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs the real pipeline host as a child process on generated packages and checks what comes out
// at the far end. The fixture builds a printer folder and a two-filter chain in a temporary
// directory; Job makes the input, and Run starts the host and splits the recorder's log at its
// "close" line. Lines up to there are the parts in order, and lines after it are the dumped store.
// The tests then compare both, along with the exit code and the host's error text. Paths are
// relative to the directory that holds tests/.
const std::string kFixtures = "tests/filters/ticket/fixtures/";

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

// Folds a wait status into one number in the shell's manner: a normal exit gives its own code, and
// death by signal 9 gives 128 + 9 = 137. A killed run therefore can't be taken for success.
int Shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// The store records of one scope and item, whatever their namespace kind.
std::vector<std::string> Records(const std::vector<std::string>& lines, long scope, int item) {
  std::vector<std::string> found;
  for (const std::string& l : lines) {
    long s = 0;
    int kind = 0, i = 0;
    // All three numbers must convert, so a line such as "store empty" is passed over. "store -1 2
    // 244 1 93" reads as scope -1, kind 2, item 244; the kind is parsed only to reach the item.
    if (std::sscanf(l.c_str(), "store %ld %d %d", &s, &kind, &i) == 3 && s == scope && i == item) found.push_back(l);
  }
  return found;
}

// What one run left behind. The parts include the "close" line itself, and the tail holds the log
// lines after it; if the log has no "close", the tail stays empty.
struct Result {
  int exit = -1;
  std::string err;
  std::vector<std::string> parts, tail;
};

class TicketPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/kesh-ticket-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ::mkdir((dir_ + "/Kesh C5000").c_str(), 0755);
    ::mkdir((dir_ + "/Kesh C5000/3").c_str(), 0755);
    std::ofstream(dir_ + "/Kesh C5000/driver.txt") << "Name=Kesh Colour Laser\n";
    // The order of the lines matters: the recorder stands after the ticket filter, so it sees the
    // parts that filter sent and the store it published.
    std::ofstream(dir_ + "/chain.conf") << KESHTICKET_PATH << " {9FB8445D-0501-4253-AFE2-65D4176333D9} xps xps\n"
                                        << KESH_RECORDER_PATH << " {A1B2C3D4-0017-4E5F-8A9B-0C1D2E3F4051} xps xps\n";
  }
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }

  // The arguments go into the command unquoted so that the shell splits them into separate
  // options. A failure is reported with EXPECT because ASSERT can't be used in a function that
  // returns a value.
  std::string Job(const std::string& args) {
    std::string path = dir_ + "/in.xps";
    EXPECT_EQ(Shell("python3 tests/filters/turn/make_job.py '" + path + "' " + args), 0) << args;
    return path;
  }

  // Runs the host once; an empty userTicket leaves the option out altogether. The recorder log is
  // deleted first, since a test may call this several times and a run that dies early would
  // otherwise be judged by the log of the run before. The 300-second limit turns a hang into a
  // failed exit code.
  Result Run(const std::string& input, const std::string& userTicket) {
    std::string cmd = "env KESH_TIME_SCALE=0 KESH_RECORDER_LOG='" + dir_ + "/log.txt' timeout -s KILL 300 '" +
                      KESH_KESHPIPE + "' --verbose --pipeline '" + dir_ + "/chain.conf' --printer '" + dir_ +
                      "/Kesh C5000' --job-id 7 --document-name 'Quarterly report' " +
                      (userTicket.empty() ? std::string() : "--user-ticket '" + userTicket + "' ") + "--out '" +
                      dir_ + "/out.xps' '" + input + "' 2> '" + dir_ + "/err.txt'";
    ::unlink((dir_ + "/log.txt").c_str());
    Result r;
    r.exit = Shell(cmd);
    r.err = ReadFile(dir_ + "/err.txt");
    bool closed = false;
    for (const std::string& line : Lines(ReadFile(dir_ + "/log.txt"))) {
      (closed ? r.tail : r.parts).push_back(line);
      // The flag is set after the line has been stored, which is why "close" ends the parts and
      // doesn't begin the tail.
      if (line == "close") closed = true;
    }
    return r;
  }

  std::map<std::string, std::string> Crcs(const std::string& package) {
    std::string list = dir_ + "/crcs.txt";
    EXPECT_EQ(Shell("python3 tests/filters/ticket/zip_crcs.py '" + package + "' > '" + list + "'"), 0);
    std::map<std::string, std::string> crcs;
    // Splits at the last space, so a part name that contains spaces stays whole as the key.
    for (const std::string& line : Lines(ReadFile(list))) crcs[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
    return crcs;
  }

  std::string dir_;
};

std::string Page(int d, int p) {
  return "page /Documents/" + std::to_string(d) + "/Pages/" + std::to_string(p) + ".fpage c=2";
}
std::string Document(int d) { return "document /Documents/" + std::to_string(d) + "/FixedDocument.fdoc"; }

TEST_F(TicketPipe, WholeJobPassesPartsUnchangedAndPublishesTheStore) {
  // Page numbers run through the whole job: with 3 and 2 pages, page 4 is the first page of the
  // second document. Pages 1 and 5 get no ticket.
  std::string job = Job("--pages 3,2 --job " + kFixtures + "job.xml --doc 1=" + kFixtures + "document.xml --page 2=" +
                        kFixtures + "page-tray2.xml --page 3=" + kFixtures + "page-params.xml --page 4=" + kFixtures +
                        "page-long-text.xml");
  Result r = Run(job, kFixtures + "user.xml");
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.parts, (std::vector<std::string>{"xps", "sequence /FixedDocumentSequence.fdseq", Document(1), Page(1, 1),
                                               Page(1, 2), Page(1, 3), Document(2), Page(2, 1), Page(2, 2), "close"}));
  // Every part of the input is written with its bytes unchanged (the host
  // writes the sequence and documents anew from what was sent: those compare
  // as the parts and references they list).
  std::map<std::string, std::string> in = Crcs(job), out = Crcs(dir_ + "/out.xps");
  // An empty list would let the loop below pass without comparing anything.
  ASSERT_FALSE(in.empty());
  for (const auto& [name, crc] : in) {
    ASSERT_TRUE(out.count(name)) << name;
    EXPECT_EQ(out[name], crc) << name;
  }

  const std::vector<std::string>& store = r.tail;
  // Text lengths count the terminating NUL: "Quarterly report" has 16 characters and is recorded
  // as len=17, and an empty text as len=1.
  struct Row {
    const char* what;
    long scope;
    int item;
    const char* record;  // the record, from the value's namespace kind on
  } rows[] = {
      {"per-user tray", -3, 243, "1 243 1 68"},
      {"job copies", -2, 18, "3 18 4 150"},
      {"page count", -2, 171, "2 171 4 5"},
      {"document name", -2, 132, "2 132 2 len=17 \"Quarterly report\""},
      {"printer name", -2, 168, "2 168 2 len=11 \"Kesh C5000\""},
      {"document output bin", -1, 244, "2 244 1 93"},
      {"page 2 tray", 2, 243, "1 243 1 69"},
      {"page 3 integer 15x", 3, 40, "3 40 4 15"},
      {"page 3 empty text", 3, 42, "3 42 2 len=1 \"\""},
      {"page 4 text over 124 bytes", 4, 41, "0 41 0 pending"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> found = Records(store, row.scope, row.item);
    ASSERT_EQ(found.size(), 1u) << row.what;
    EXPECT_EQ(found[0], "store " + std::to_string(row.scope) + " " + row.record) << row.what;
  }
  for (long page = 1; page <= 5; ++page) {
    bool any = false;
    // The space after the number belongs to the prefix, so that page 1 doesn't match a record of
    // scope 10 or above.
    for (const std::string& l : store) any = any || l.rfind("store " + std::to_string(page) + " ", 0) == 0;
    EXPECT_EQ(any, page >= 2 && page <= 4) << "page " << page;
  }
  EXPECT_NE(r.err.find("failed invalid string[15x]."), std::string::npos) << r.err;
}

TEST_F(TicketPipe, WithoutAJobTicketThePerUserStoreIsPublishedAndPartTicketsAddToIt) {
  std::string job = Job("--pages 2 --doc 1=" + kFixtures + "document.xml --page 2=" + kFixtures + "page-tray2.xml");
  Result r = Run(job, kFixtures + "user.xml");
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Has(r.tail, "store -3 1 243 1 68"));
  EXPECT_TRUE(Has(r.tail, "store -1 2 244 1 93"));
  EXPECT_TRUE(Has(r.tail, "store 2 1 243 1 69"));
  // Copies come from the job ticket alone, so having no record here shows that nothing was made up
  // for the job scope.
  EXPECT_TRUE(Records(r.tail, -2, 18).empty());
}

TEST_F(TicketPipe, DamagedPageTicketsStoreNothingAndThePageGoesOn) {
  struct Row {
    const char* name;
    std::string ticket;  // empty: the page has none
  } rows[] = {
      {"no ticket", ""},
      {"not well formed", kFixtures + "bad-not-well-formed.xml"},
      {"no markup", kFixtures + "bad-no-markup.txt"},
      {"DTD with an external entity", kFixtures + "bad-dtd.xml"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string job = Job("--pages 2 --job " + kFixtures + "job.xml" +
                          (row.ticket.empty() ? std::string() : " --page 1=" + row.ticket));
    Result r = Run(job, kFixtures + "user.xml");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.parts, (std::vector<std::string>{"xps", "sequence /FixedDocumentSequence.fdseq", Document(1),
                                                 Page(1, 1), Page(1, 2), "close"}));
    for (const std::string& l : r.tail) EXPECT_NE(l.rfind("store 1 ", 0), 0u) << l;
    // The page with the damaged ticket still counts, so the job has 2 pages in each row.
    EXPECT_TRUE(Has(r.tail, "store -2 2 171 4 2"));
    // The secret the DTD names is never read.
    EXPECT_EQ(r.err.find("read-by-an-external-entity"), std::string::npos);
  }
}

TEST_F(TicketPipe, NeitherAPerUserNorAJobTicketStopsTheJob) {
  std::string job = Job("--pages 1");
  Result r = Run(job, "");
  // The run fails, yet the recorder's tail is still there: the chain was closed in order, and the
  // host didn't just break off.
  EXPECT_NE(r.exit, 0);
  EXPECT_TRUE(Has(r.tail, "store empty")) << "published, with data word 0";
  EXPECT_NE(r.err.find("failed to get CPropertyMan instance from PropertyBag."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("filter 1 requests shutdown"), std::string::npos) << r.err;
}

}  // namespace
