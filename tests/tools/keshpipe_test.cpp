// The pipeline host with the pass-through filters: packages, polling, events,
// shutdown and signals, bad input, user errors.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/needs.h"
#include "tools/keshpipe/xpsfixture.h"

namespace {

// Drives the keshpipe executable as a child process and judges it from outside, by exit status,
// standard error and the job it leaves behind. The base fixture gives each test a private folder
// with a printer, a three-filter chain and a user ticket. Its runner builds a shell command from
// these and copies the results into a struct, because the next run overwrites the files.
// Environment variables steer the filters, for example to delay a value or stop the job midway. A
// derived fixture hands over the raw command line instead, for tests of options, redirections and
// output targets.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stat that fails for whatever reason reads as absent. Links are followed, so a dangling
// symbolic link is absent too.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An empty job string can mean an empty file or no file; jobExists tells the two apart.
struct RunResult {
  int exit = -1;
  std::string err, job;
  bool jobExists = false;
};

class KeshPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kesh-pipe-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ::mkdir((dir_ + "/Kesh C5000").c_str(), 0755);
    ::mkdir((dir_ + "/Kesh C5000/3").c_str(), 0755);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a child process reads it.
    std::ofstream(dir_ + "/Kesh C5000/driver.txt") << "Name=Kesh Colour Laser\n";
    std::string f = KESH_PASSTHROUGH_DIR;
    // One filter per line: library, class id, then the kinds of its input and output. The line
    // with the leading # is a comment.
    std::ofstream(dir_ + "/chain.conf") << "# ticket stand-in, render stand-in, output stand-in\n"
                                        << f << "/passxps.dll {A1B2C3D4-0002-4E5F-8A9B-0C1D2E3F4051} xps xps\n"
                                        << f << "/passrender.dll {A1B2C3D4-0003-4E5F-8A9B-0C1D2E3F4051} stream stream\n"
                                        << f << "/passoutput.dll {A1B2C3D4-0004-4E5F-8A9B-0C1D2E3F4051} stream stream\n";
    std::ofstream(dir_ + "/pt.xml") << "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/"
                                       "printing/printschemaframework\" version=\"1\"/>\n";
  }
  // googletest calls this even after a fatal assertion in the test body, so failed tests leave no
  // folder behind either.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A write failure is only recorded and the path is returned all the same, since ASSERT macros
  // need a function that returns void.
  std::string Fixture(const std::string& name, const XpsFixtureOptions& o) {
    std::string path = dir_ + "/" + name, error;
    EXPECT_TRUE(WriteXpsFixture(path, o, &error)) << error;
    return path;
  }

  RunResult Run(const std::string& input, const std::map<std::string, std::string>& env = {},
                const std::string& extra = "") {
    // Settings go through env, so they reach this one child and leak neither into the test process
    // nor into the next run. Values stand in single quotes and must not contain one.
    std::string cmd = "env";
    for (auto& kv : env) cmd += " '" + kv.first + "=" + kv.second + "'";
    cmd += " timeout -s KILL 300 '" + std::string(KESH_KESHPIPE) + "' --pipeline '" + dir_ + "/chain.conf' --printer '" +
           dir_ + "/Kesh C5000' --job-id 42 --document-name 'Quarterly report' --user-ticket '" + dir_ +
           "/pt.xml' --out '" + dir_ + "/job.prn' " + extra + " '" + input + "' 2> '" + dir_ + "/err.txt'";
    ::unlink((dir_ + "/job.prn").c_str());
    // The job file of an earlier run has just been unlinked, so one found after this call was
    // written by this run.
    int status = std::system(cmd.c_str());
    RunResult r;
    // The shell reports a child killed by signal n as exit 128+n. The second branch gives the same
    // number when the shell itself is killed, so a segmentation fault reads as 139 either way.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = ReadFile(dir_ + "/err.txt");
    r.jobExists = Exists(dir_ + "/job.prn");
    if (r.jobExists) r.job = ReadFile(dir_ + "/job.prn");
    // Checked on each run, including those meant to fail, so error paths are held to the same
    // memory rules as successful jobs.
    EXPECT_EQ(Count(r.err, "AddressSanitizer") + Count(r.err, "LeakSanitizer") + Count(r.err, "runtime error"), 0) << r.err;
    // S_FALSE from a COM module means that some of its objects are still alive, which here points
    // to a reference nobody released.
    EXPECT_EQ(Count(r.err, "DllCanUnloadNow answers S_FALSE"), 0) << r.err;
    // The unfinished job must not stay behind under its .part name, whether the run succeeded or
    // failed.
    EXPECT_FALSE(Exists(dir_ + "/job.prn.part"));
    return r;
  }

  void PassThroughWhole(const std::vector<std::string>& inputs);

  std::string dir_;
};

// Collects standard output only; callers that want the error text as well add 2>&1 to the command.
std::string Shell(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output is read to its end before pclose waits, so the child cannot block on a full pipe. A
  // failed popen gives -1, which is no normal exit and so yields status -1.
  int s = p ? pclose(p) : -1;
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// The last non-empty line of a text.
std::string LastLine(const std::string& text) {
  // Trailing newlines are skipped first. For "a\nb\n\n" end is 2, the newline before it is at 1,
  // so start is 2 and the result is "b".
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  size_t start = text.rfind('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start + 1);
}

// A folder that cannot be opened gives an empty list, which the caller has to reject.
std::vector<std::string> CorpusPackages() {
  std::vector<std::string> out;
  const std::string dir = kesh_test::CorpusPath("xps");
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".xps") out.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  // readdir promises no order; sorting makes the runs and their failure messages come in the same
  // sequence each time.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(KeshPipe, PackagesPassThroughWhole) {
  KESH_NEED_TOOL(kesh_test::OnPath("mutool"), "mutool (mupdf-tools)");
  KESH_NEED_TOOL(kesh_test::OnPath("unzip"), "unzip");
  // Six pages spread over two documents, so parts of more than one document have to survive the
  // trip.
  XpsFixtureOptions two;
  two.documents = 2;
  two.pagesPerDocument = 3;
  XpsFixtureOptions pieces;
  pieces.interleaved = true;
  pieces.pagesPerDocument = 4;
  PassThroughWhole({Fixture("two-docs.xps", two), Fixture("interleaved.xps", pieces)});
}

TEST_F(KeshPipe, CorpusPackagesPassThroughWhole) {
  KESH_NEED_CORPUS("xps");
  KESH_NEED_TOOL(kesh_test::OnPath("mutool"), "mutool (mupdf-tools)");
  KESH_NEED_TOOL(kesh_test::OnPath("unzip"), "unzip");
  std::vector<std::string> inputs = CorpusPackages();
  // With no inputs the loop in PassThroughWhole would check nothing and the test would still pass.
  ASSERT_FALSE(inputs.empty());
  PassThroughWhole(inputs);
}

// Each package goes through the chain whole: the saved copy is a sound ZIP with
// the same parts, mutool draws the same pages from both, and the render
// stand-in read exactly the saved bytes.
void KeshPipe::PassThroughWhole(const std::vector<std::string>& inputs) {
  for (const std::string& in : inputs) {
    // Adds the package's path to each failure below, since one test runs through many packages.
    SCOPED_TRACE(in);
    std::string saved = dir_ + "/saved.xps";
    RunResult r = Run(in, {{"KESH_PIPE_SAVE_PACKAGE", saved}, {"KESH_TIME_SCALE", "0"}});
    // A fatal failure leaves this function, so the remaining packages are not tried after a run
    // that failed.
    ASSERT_EQ(r.exit, 0) << r.err;
    int status;
    std::string t = Shell("unzip -t '" + saved + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << t;
    std::string check = Shell("python3 '" + std::string(KESH_TOOLS_TEST_DIR) + "/check_package.py' '" + in + "' '" + saved + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_EQ(check.substr(0, 3), "ok ") << check;
    // The same pixels from the input and from what the render filter received.
    std::string a = dir_ + "/a", b = dir_ + "/b";
    // diff -r compares the sets of page files as well as their bytes. The page count is printed
    // only when both drawings succeeded and nothing differs; the folders are removed in either
    // case, ready for the next package.
    std::string draw = Shell("mkdir -p '" + a + "' '" + b + "' && mutool draw -q -r 96 -o '" + a + "/p%d.png' '" + in +
                             "' 2>/dev/null && mutool draw -q -r 96 -o '" + b + "/p%d.png' '" + saved + "' 2>/dev/null && diff -r '" + a +
                             "' '" + b + "' && ls '" + a + "' | wc -l; rm -rf '" + a + "' '" + b + "'",
                             &status);
    EXPECT_EQ(status, 0) << draw;
    // This check carries the verdict, as the exit status above is that of the final rm. Six equal
    // pages print "6"; a failed draw prints nothing and a difference prints text, and atoi turns
    // both into 0.
    EXPECT_GT(std::atoi(draw.c_str()), 0) << draw;
    // The render stand-in read exactly the saved package.
    EXPECT_NE(r.job.find("render: bytes=" + std::to_string(ReadFile(saved).size()) + " "), std::string::npos) << r.job;
  }
}

// The package written for the next filter: the parts the pass-through filters
// send keep the option they were read with (Normal); each one that the input
// holds deflated goes on as the input's entry, byte for byte, and what the host
// writes anew (the sequence and document lists, the content types) is deflated
// at the normal level, not the slowest one.
TEST_F(KeshPipe, NormalPartsAreCopiedOrDeflatedAtTheNormalLevel) {
  KESH_NEED_TOOL(kesh_test::OnPath("python3"), "python3");
  XpsFixtureOptions o;
  std::string in = Fixture("small.xps", o), saved = dir_ + "/saved.xps";
  RunResult r = Run(in, {{"KESH_PIPE_SAVE_PACKAGE", saved}, {"KESH_TIME_SCALE", "0"}});
  ASSERT_EQ(r.exit, 0) << r.err;
  int status;
  std::string check = Shell("python3 '" + std::string(KESH_TOOLS_TEST_DIR) + "/check_compression.py' '" + in + "' '" +
                                saved + "' 2>&1",
                            &status);
  ASSERT_EQ(status, 0) << check;
  // Each entry ends in a newline, so the part name has to match to its end and not just as the
  // start of a longer one.
  for (const char* line : {"copied Documents/1/Pages/1.fpage\n", "copied Resources/Images/img1.png\n",
                           "copied Documents/1/Metadata/Page1_PT.xml\n", "copied _rels/.rels\n",
                           "deflated FixedDocumentSequence.fdseq\n", "deflated Documents/1/FixedDocument.fdoc\n"})
    EXPECT_NE(check.find(line), std::string::npos) << line << check;
  EXPECT_EQ(check.substr(check.size() - 3), "ok\n") << check;
}

TEST_F(KeshPipe, EventsJobFactsAndTheUserTicket) {
  XpsFixtureOptions o;
  RunResult r = Run(Fixture("small.xps", o), {{"KESH_TIME_SCALE", "0"}});
  ASSERT_EQ(r.exit, 0) << r.err;
  // Start events carry free text, end events a result code, where all zeros is S_OK. The output
  // filter logs input-end after draining its input and writes the render summary after the whole
  // log, which fixes the last two places.
  const char* order[] = {"event OnJobStart ", "event OnDocumentStart ", "event OnPageStart ", "event OnBand ",
                         "event OnPageEnd 0x00000000", "event OnDocumentEnd 0x00000000", "event OnJobEnd 0x00000000",
                         "event input-end", "render: bytes="};
  // Each search begins at the previous hit, so the lines must appear in this order, though others
  // may stand between them. A band logged only before the first page start would not be found.
  size_t at = 0;
  for (const char* line : order) {
    size_t next = r.job.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << "\n" << r.job;
    at = next;
  }
  // The output filter hooks the same sink twice, and the count must still be 1.
  EXPECT_NE(r.job.find("hooks: 1\n"), std::string::npos) << r.job;
  EXPECT_NE(r.job.find("document: Quarterly report\n"), std::string::npos) << r.job;
  std::string pt = ReadFile(dir_ + "/pt.xml");
  // Equal size and read values show that the ticket was read to its end, and both are compared
  // with the file on disk.
  EXPECT_NE(r.job.find("user-ticket: size=" + std::to_string(pt.size()) + " read=" + std::to_string(pt.size())),
            std::string::npos)
      << r.job;
  // The 7 is what the output filter publishes in InitializeFilter; the spaces keep 70 or 17 from
  // matching.
  EXPECT_NE(r.job.find(" init=7 "), std::string::npos) << r.job;  // read without a poll
}

TEST_F(KeshPipe, PollingTable) {
  XpsFixtureOptions o;
  std::string in = Fixture("poll.xps", o);
  // The second case exhausts its budget of 1801 polls and falls back to the default. In the third
  // the 3500 ms delay ends between the third and the fourth poll, so the value 9 is seen at poll
  // 4.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* expected;
  } cases[] = {
      {"there before the first poll", {{"KESH_PASSRENDER_POLL_NAME", "KeshTestOutputInit"}}, "value=7 polls=0"},
      {"never published", {{"KESH_PASSOUTPUT_NO_PUBLISH", "1"}, {"KESH_PASSRENDER_BUDGET", "1801"}}, "value=default polls=1801"},
      {"published during the wait", {{"KESH_PASSOUTPUT_DELAY_MS", "3500"}, {"KESH_PASSOUTPUT_VALUE", "9"}}, "value=9 polls=4"},
  };
  for (const Case& c : cases) {
    auto env = c.env;
    // Scale 0 keeps the waits from taking real time. At the pace of the third case, 1801 polls
    // would outlast the 300 second limit in Run.
    env["KESH_TIME_SCALE"] = "0";
    RunResult r = Run(in, env);
    ASSERT_EQ(r.exit, 0) << c.name << "\n" << r.err;
    EXPECT_NE(r.job.find(c.expected), std::string::npos) << c.name << "\n" << r.job;
  }
}

// The render filter polls for a value that the first filter publishes only after some work on a
// large package. If the simulated clock ran on during that work, the polls would be used up and
// the default would appear instead of 5.
TEST_F(KeshPipe, VirtualTimeNeverRunsOutWhileAnotherFilterWorks) {
  XpsFixtureOptions big;
  big.pagesPerDocument = 80;
  big.images = 4;
  big.imageSize = 96;
  std::string in = Fixture("big.xps", big);
  // The outcome depends on how the threads are scheduled, so one good run proves little; the first
  // bad one ends the test.
  for (int run = 0; run < 50; ++run) {
    RunResult r = Run(in, {{"KESH_TIME_SCALE", "0"},
                           {"KESH_PASSRENDER_POLL_NAME", "KeshTestXpsDone"},
                           {"KESH_PASSXPS_PUBLISH_NAME", "KeshTestXpsDone"},
                           {"KESH_PASSXPS_PUBLISH_AFTER", "5"}});
    ASSERT_EQ(r.exit, 0) << r.err;
    ASSERT_NE(r.job.find("value=5 "), std::string::npos) << "run " << run << "\n" << r.job;
  }
}

TEST_F(KeshPipe, ShutdownRequestAndSignalEndTheRun) {
  XpsFixtureOptions o;
  // Forty pages leave plenty of work after part 2, so the stop arrives in the middle of the job.
  o.pagesPerDocument = 40;
  std::string in = Fixture("stop.xps", o);
  // Both ways of stopping must surface as a result code on standard error: 0x80004005 is E_FAIL,
  // 0x80004004 is E_ABORT.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* code;
  } cases[] = {
      {"RequestShutdown(E_FAIL) at part 2", {{"KESH_PASSXPS_SHUTDOWN_AT", "2"}}, "0x80004005"},
      {"SIGTERM at part 2", {{"KESH_PASSXPS_SIGTERM_AT", "2"}}, "0x80004004"},
  };
  for (const Case& c : cases) {
    auto env = c.env;
    env["KESH_TIME_SCALE"] = "1";
    RunResult r = Run(in, env, "--verbose");  // the filters' traces too
    EXPECT_NE(r.exit, 0) << c.name;
    // Numbers from 124 up belong to timeout and to signals: 137 is a run killed after 300 seconds,
    // 139 a segmentation fault.
    EXPECT_LT(r.exit, 124) << c.name << ": no hang, no crash\n" << r.err;
    EXPECT_NE(r.err.find(c.code), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_FALSE(r.jobExists) << c.name;
    // Each filter hears of the shutdown exactly once, including the one that caused it.
    for (const char* f : {"passxps", "passrender", "passoutput"})
      EXPECT_EQ(Count(r.err, std::string(f) + ": ShutdownOperation"), 1) << c.name << " " << f << "\n" << r.err;
  }
}

TEST_F(KeshPipe, ViolationsFailCleanlyOrPass) {
  KESH_NEED_CORPUS("violations");
  std::vector<std::string> bad;
  const std::string dir = kesh_test::CorpusPath("violations");
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") bad.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  ASSERT_FALSE(bad.empty());
  std::sort(bad.begin(), bad.end());
  for (const std::string& in : bad) {
    RunResult r = Run(in, {{"KESH_TIME_SCALE", "0"}});
    // A malformed package may be tolerated (0) or refused (1). A usage error (2) or death by
    // signal (above 128) is wrong for both.
    EXPECT_TRUE(r.exit == 0 || r.exit == 1) << in << " exit " << r.exit << "\n" << r.err;
    if (r.exit != 0) {
      // A refused package must leave no job file that could be taken for a finished one, and must
      // say why.
      EXPECT_FALSE(r.jobExists) << in;
      EXPECT_NE(r.err.find("keshpipe: "), std::string::npos) << in;
    }
  }
}


// ---- the command line as people who print from a terminal use it ----

// keshpipe with ARGS (shell words) and ENV; standard output into dir/stdout.bin.
struct CliResult {
  int exit = -1;
  std::string out, err;
};

// Inherits the folder and its files but leaves the arguments to the caller, so options, their
// order and the redirections can vary.
class KeshPipeCli : public KeshPipe {
 protected:
  // before: shell commands started first, waited for after (a FIFO's reader).
  CliResult Cli(const std::string& args, const std::string& env = "", const std::string& stdinFrom = "/dev/null",
                const std::string& before = "") {
    // The status is saved before wait, which lets a background reader finish its copy, and is then
    // handed on as the shell's own. Without this, the result of wait would hide keshpipe's. The
    // env text is not quoted, so it can hold several settings.
    std::string cmd = before + "env KESH_TIME_SCALE=0 " + env + " timeout -s KILL 300 '" + std::string(KESH_KESHPIPE) +
                      "' " + args + " < '" + stdinFrom + "' > '" + dir_ + "/stdout.bin' 2> '" + dir_ +
                      "/err.txt'; s=$?; wait; exit $s";
    int status = std::system(cmd.c_str());
    CliResult r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(dir_ + "/stdout.bin");
    r.err = ReadFile(dir_ + "/err.txt");
    EXPECT_EQ(Count(r.err, "AddressSanitizer") + Count(r.err, "LeakSanitizer") + Count(r.err, "runtime error"), 0)
        << r.err;
    return r;
  }
  // Every option but --out and the input, in the --name=value form when eq.
  std::string Job(bool eq = false) const {
    // With eq the text is " '--job-id=42'", without it " '--job-id' '42'". The leading space lets
    // the pieces be joined as they are.
    auto o = [&](const std::string& name, const std::string& value) {
      return " '" + name + (eq ? "=" : "' '") + value + "'";
    };
    return o("--pipeline", dir_ + "/chain.conf") + o("--printer", dir_ + "/Kesh C5000") + o("--job-id", "42") +
           o("--document-name", "Quarterly report") + o("--user-ticket", dir_ + "/pt.xml") +
           o("--printer-name", "Kesh C5000");
  }
};

TEST_F(KeshPipeCli, HelpAndVersion) {
  // The last two cases give a value to options that take none. In the final one the bad option
  // wins even though --help follows it.
  struct Case {
    const char* args;
    int exit;
    const char* out;  // what standard output holds
  } cases[] = {
      {"--help", 0, "usage: keshpipe --pipeline"},
      {"-h", 0, "--out FILE"},
      {"--version", 0, "keshpipe (kesh) "},
      {"--help=yes", 2, ""},
      {"--verbose=1 --help", 2, ""},
  };
  for (const Case& c : cases) {
    CliResult r = Cli(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.args << "\n" << r.err;
    if (c.exit == 0) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
      EXPECT_EQ(r.err, "") << c.args;
    } else {
      // A refused command line writes nothing to standard output, so a program reading from it
      // gets no stray text.
      EXPECT_EQ(r.out, "") << c.args;
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      EXPECT_EQ(r.err.rfind("keshpipe: option ", 0), 0u) << c.args << "\n" << r.err;
    }
  }
  EXPECT_NE(Cli("--help").out.find("--option=value"), std::string::npos);
}

// The same job from every way of naming the input and the output: the options
// as --name value or --name=value, the package as a file or standard input,
// the job into a file, standard output, a FIFO, a device, a symbolic link.
TEST_F(KeshPipeCli, InputAndOutputEveryWay) {
  XpsFixtureOptions o;
  o.pagesPerDocument = 3;
  const std::string in = Fixture("ways.xps", o);
  // This run is the reference: its render summary is what each other way has to reproduce.
  RunResult plain = Run(in, {{"KESH_TIME_SCALE", "0"}});
  ASSERT_EQ(plain.exit, 0) << plain.err;
  EXPECT_EQ(plain.err, "") << "a successful job says nothing";
  const size_t bytes = plain.job.find("render: bytes=");
  ASSERT_NE(bytes, std::string::npos) << plain.job;
  // The label "render: bytes=" is 14 characters long, so the search for the closing space starts
  // at the number. From "render: bytes=5120 ..." it keeps "render: bytes=5120".
  const std::string summary = plain.job.substr(bytes, plain.job.find(' ', bytes + 14) - bytes);
  const std::string fifo = dir_ + "/job.fifo", link = dir_ + "/link.prn", target = dir_ + "/target.prn";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Old content in the link's target shows whether the job really got there; if nothing were
  // written, the summary would be missing from it.
  std::ofstream(target) << "the last job";
  struct Case {
    const char* name;
    std::string args, stdinFrom;
    std::string jobAt;  // where the job is read back ("" standard output)
    // Opening a FIFO for writing blocks until somebody reads, so that case starts cat in the
    // background first and later looks at cat's copy.
    std::string before = "";
  } cases[] = {
      {"--name=value", Job(true) + " '--out=" + dir_ + "/eq.prn' '" + in + "'", "/dev/null", dir_ + "/eq.prn"},
      {"package from standard input", Job() + " --out '" + dir_ + "/in.prn' -", in, dir_ + "/in.prn"},
      {"job to standard output", Job() + " --out - '" + in + "'", "/dev/null", ""},
      {"both", Job(true) + " --out=- -", in, ""},
      {"after --", Job() + " --out '" + dir_ + "/dd.prn' -- '" + in + "'", "/dev/null", dir_ + "/dd.prn"},
      {"a FIFO", "--out '" + fifo + "'" + Job() + " '" + in + "'", "/dev/null", dir_ + "/fifo.prn",
       "cat '" + fifo + "' > '" + dir_ + "/fifo.prn' & "},
      {"a symbolic link", Job() + " --out '" + link + "' '" + in + "'", "/dev/null", target},
  };
  for (const Case& c : cases) {
    CliResult r = Cli(c.args, "", c.stdinFrom, c.before);
    EXPECT_EQ(r.exit, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    std::string job = c.jobAt.empty() ? r.out : ReadFile(c.jobAt);
    EXPECT_NE(job.find(summary + " "), std::string::npos) << c.name << "\n" << job;
    EXPECT_NE(job.find("document: Quarterly report\n"), std::string::npos) << c.name;
    if (!c.jobAt.empty()) {
      EXPECT_EQ(r.out, "") << c.name << ": nothing else on standard output";
    }
  }
  // Streamed, never renamed: the FIFO and the device stay what they are, the link stays a link.
  CliResult toNull = Cli(Job() + " --out /dev/null '" + in + "'");
  EXPECT_EQ(toNull.exit, 0) << toNull.err;
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // lstat looks at the link itself; stat would follow it and report the target as a regular file.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(Exists(fifo + ".part") || Exists(link + ".part") || Exists(target + ".part"));
}

// A place the job cannot go is refused in one line, exit 2, before any filter
// runs (with --verbose the filters' shutdown traces would show), and nothing
// is left behind.
TEST_F(KeshPipeCli, UnusableOutputIsRefusedFirst) {
  XpsFixtureOptions o;
  const std::string in = Fixture("refused.xps", o);
  // A regular file used as a folder in the path, which makes opening a.file/job.prn fail
  // differently from a folder that does not exist.
  std::ofstream(dir_ + "/a-file") << "x";
  ::mkdir((dir_ + "/folder").c_str(), 0755);
  struct Case {
    std::string out;
    const char* message;
  } cases[] = {
      {dir_ + "/folder", "is a directory"},
      {dir_ + "/folder/", "is a directory"},
      {dir_ + "/a-file/job.prn", "cannot write "},
      {dir_ + "/no-such-folder/job.prn", "cannot write "},
  };
  for (const Case& c : cases) {
    // If the chain did start, this setting would stop it at part 1, giving exit 1 and several
    // trace lines. Exit 2 with a single line therefore shows that the output was refused
    // beforehand.
    CliResult r = Cli(Job() + " --verbose --out '" + c.out + "' '" + in + "'", "KESH_PASSXPS_SHUTDOWN_AT=1");
    EXPECT_EQ(r.exit, 2) << c.out << "\n" << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 1) << c.out << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("keshpipe: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
    int status;
    EXPECT_EQ(Shell("find '" + dir_ + "' -name '*.part' -o -name '*.prn'", &status), "") << c.out;
    // The -A option lists hidden names too, so a temporary file starting with a dot would show.
    EXPECT_EQ(Shell("ls -A '" + dir_ + "/folder'", &status), "") << c.out;
  }
}

// Traces and statistics only when asked for; a failed job's last line says
// why and ends with the result code.
TEST_F(KeshPipeCli, QuietUnlessTracedAndTheLastLineSaysWhy) {
  XpsFixtureOptions o;
  o.pagesPerDocument = 6;
  const std::string in = Fixture("quiet.xps", o);
  // KESH_TRACE=0 must count as off, so the value matters and not just the variable's presence.
  struct Case {
    const char* name;
    std::string flag, env;
    bool traced;
  } cases[] = {
      {"plain", "", "", false},
      {"--verbose", " --verbose", "", true},
      {"KESH_TRACE=1", "", "KESH_TRACE=1", true},
      {"KESH_TRACE=0", "", "KESH_TRACE=0", false},
  };
  for (const Case& c : cases) {
    // Cli puts KESH_TIME_SCALE=0 first, but env applies assignments from left to right, so the 1
    // given here wins. The shutdown at part 2 makes each of the four runs fail.
    CliResult r = Cli(Job() + c.flag + " --out '" + dir_ + "/q.prn' '" + in + "'",
                      c.env + " KESH_TIME_SCALE=1 KESH_PASSXPS_SHUTDOWN_AT=2");
    EXPECT_EQ(r.exit, 1) << c.name << "\n" << r.err;
    EXPECT_EQ(Count(r.err, "passxps: ShutdownOperation"), c.traced ? 1 : 0) << c.name << "\n" << r.err;
    if (!c.traced) {
      EXPECT_EQ(Count(r.err, "\n"), 1) << c.name << "\n" << r.err;
    }
    const std::string last = LastLine(r.err);
    EXPECT_EQ(last.rfind("keshpipe: job failed: ", 0), 0u) << c.name << "\n" << r.err;
    // ": 0x80004005" has 12 characters. The size test comes first because a shorter line would
    // make the start position wrap around.
    EXPECT_TRUE(last.size() > 12 && last.substr(last.size() - 12) == ": 0x80004005") << c.name << "\n" << r.err;
    EXPECT_FALSE(Exists(dir_ + "/q.prn") || Exists(dir_ + "/q.prn.part")) << c.name;
  }
}

TEST_F(KeshPipe, UserErrorsGiveOneClearLine) {
  XpsFixtureOptions o;
  std::string in = Fixture("ok.xps", o);
  struct Case {
    const char* name;
    std::string args;
    const char* message;
  } cases[] = {
      {"missing input", "--pipeline '" + dir_ + "/chain.conf' --printer '" + dir_ + "/Kesh C5000' --job-id 1 --out '" +
                            dir_ + "/j.prn' '" + dir_ + "/nope.xps'",
       "keshpipe: cannot open"},
      {"unknown printer", "--pipeline '" + dir_ + "/chain.conf' --printer '" + dir_ + "/No Printer' --job-id 1 --out '" +
                              dir_ + "/j.prn' '" + in + "'",
       "keshpipe: unknown printer"},
      {"bad chain line", "--pipeline '" + dir_ + "/bad.conf' --printer '" + dir_ + "/Kesh C5000' --job-id 1 --out '" +
                             dir_ + "/j.prn' '" + in + "'",
       "bad.conf:2: "},
      {"missing option", "'" + in + "'", "keshpipe: --pipeline"},
      {"bad fixed time", "'--fixed-time=2026-13-01 00:00:00' --pipeline '" + dir_ + "/chain.conf' --printer '" + dir_ +
                             "/Kesh C5000' --job-id 1 --out '" + dir_ + "/j.prn' '" + in + "'",
       "keshpipe: --fixed-time '2026-13-01 00:00:00' is not YYYY-MM-DD hh:mm:ss"},
  };
  // The comment line counts, so the faulty line is number 2, as in the expected "bad.conf:2: ".
  std::ofstream(dir_ + "/bad.conf") << "# fine\nfilter.dll not-a-clsid xps xps\n";
  for (const Case& c : cases) {
    int status;
    // The order of the redirections matters: standard error goes to the pipe first, then standard
    // output is discarded. The other way round both would be lost.
    std::string err = Shell("'" + std::string(KESH_KESHPIPE) + "' " + c.args + " 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 2) << c.name << "\n" << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << "\n" << err;
    // Nothing after the first newline may start another message. Without a newline, npos + 1 wraps
    // to 0 and the search finds the first message itself, so an unterminated line fails too.
    EXPECT_EQ(err.find("keshpipe: ", err.find('\n') + 1) == std::string::npos, true) << c.name << "\n" << err;
  }
}

}  // namespace
