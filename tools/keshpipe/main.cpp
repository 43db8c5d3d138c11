// keshpipe: runs a print filter pipeline over one XPS job, in place of the
// Windows pipeline service. See README.md ("keshpipe") for usage.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/diag.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/pipelinehost.h"
#include "platform/sched.h"
#include "platform/spooler.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/unknown_impl.h"
#include "tools/keshpipe/xpspackage.h"

using namespace keshpipe;

namespace {

const char kUsage[] =
    "usage: keshpipe --pipeline chain.conf --printer DIR [--printer-name P] --job-id N\n"
    "                [--document-name T] [--user-ticket pt.xml] [--job-status paused,deleting,...]\n"
    "                [--fixed-time[=YYYY-MM-DD hh:mm:ss]] [--verbose] --out job.prn|- in.xps|-\n"
    "       keshpipe --help | --version\n";

const char kHelp[] =
    "Runs the print filters of chain.conf over one XPS package and writes the printer job.\n"
    "\n"
    "  --pipeline FILE      the filter chain: one 'library CLSID input output' line a filter\n"
    "  --printer DIR        the printer folder (driver description, printer data, driver files)\n"
    "  --printer-name P     the printer's name (default: the folder's name)\n"
    "  --job-id N           the spooler's job number\n"
    "  --document-name T    the job's document name\n"
    "  --user-ticket FILE   the per-user print ticket\n"
    "  --job-status LIST    job states the spooler reports in turn (paused, deleting, ...)\n"
    "  --fixed-time[=T]     fixes the clock the filters read (PJL TIME and DATE), so that a job\n"
    "                       is repeatable byte for byte; alone it is 2026-01-01 00:00:00\n"
    "  --out FILE           the printer job. An older file there is removed at the start; the\n"
    "                       job is written beside the name and renamed there when it succeeds;\n"
    "                       '-' (standard output), a device or a FIFO gets the job as it is made\n"
    "  --verbose            the filters' traces and the page statistics on standard error\n"
    "                       (also KESH_TRACE=1)\n"
    "  in.xps               the package; '-' reads it from standard input\n"
    "\n"
    "Every option also takes the form --option=value; -- ends the options.\n"
    "Exit status: 0 when the job is written, 1 when it fails (the last line on standard\n"
    "error says why), 2 for bad usage or input.\n";

// Messages for the user: always on standard error.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  // One write for the whole line: the filters trace from other threads at the
  // same time, and a line torn by theirs no longer says what happened.
  char line[2048];
  int n = std::snprintf(line, sizeof line, "keshpipe: ");
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + n, sizeof line - size_t(n) - 1, format, args);
  va_end(args);
  std::strcat(line, "\n");
  std::fputs(line, stderr);
}

// Whatever the filters and the host trace. Shown as it comes with --verbose;
// otherwise kept (the lines that can say why a job failed) and shown only in
// the failure's last line.
class TraceLog {
 public:
  void SetVerbose(bool v) { verbose_ = v; }
  bool Verbose() const { return verbose_; }

  void Write(const char* text) {
    if (verbose_) std::fputs(text, stderr);
    // A line may come in pieces; each thread builds its own.
    thread_local std::string pending;
    pending += text;
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      Keep(pending.substr(start, nl - start));
    pending.erase(0, start);
  }

  // The words of the message that stopped a job, best first: the rendering
  // core's error (the one that ended the job when keshraster says so; code 0
  // is its warnings, code 31 what it notes and goes on from), a filter's
  // failure (the render side's settings look-ups trace failures on every
  // job), keshraster's own last word.
  std::string Cause() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> errors;
    for (const std::string& l : core_)
      if (CoreCode(l) != 0 && l.find("Warning:") == std::string::npos) errors.push_back(l);
    if (!errors.empty() && jobEnded_) {
      // Logged again at every level on its way out: the first line says what it was.
      const int code = CoreCode(errors.back());
      for (size_t i = 0; i < core_.size(); ++i)
        if (CoreCode(core_[i]) == code && IsError(core_[i])) return PassedOn(i, code);
    }
    for (const std::string& l : errors)
      if (CoreCode(l) != 31) return l;
    if (!failures_.empty()) return failures_.back();
    if (!errors.empty()) return errors.front();
    return raster_;
  }

 private:
  // The code of a core log line "(code:Name): ...", or -1.
  static int CoreCode(const std::string& line) {
    int code = -1, used = 0;
    if (std::sscanf(line.c_str(), "(%d%n", &code, &used) == 1 && used > 1 && (line[size_t(used)] == ':' ||
                                                                               line[size_t(used)] == ')'))
      return code;
    return -1;
  }

  // The graphics layer's failure (27) only passes on what its drawing
  // callbacks met (an image or font that could not be read), and those
  // logged their own words just before it: the first line of that run of
  // errors says what failed.
  std::string PassedOn(size_t i, int code) const {
    constexpr int kGraphicsLayer = 27;
    if (code != kGraphicsLayer || i == 0 || !IsError(core_[i - 1])) {
      // A converter's own report quotes nothing; its caller's, next, names
      // the value and the element it came from.
      if (core_[i].find('"') == std::string::npos && i + 1 < core_.size() && CoreCode(core_[i + 1]) == code &&
          IsError(core_[i + 1]) && core_[i + 1].find("Parse of value \"") != std::string::npos)
        return core_[i + 1];
      return core_[i];
    }
    const int below = CoreCode(core_[i - 1]);
    size_t first = i - 1;
    while (first > 0 && CoreCode(core_[first - 1]) == below && IsError(core_[first - 1])) --first;
    return core_[first];
  }

  static bool IsError(const std::string& line) {
    const int code = CoreCode(line);
    return code > 0 && code != 31 && line.find("Warning:") == std::string::npos;
  }

  void Keep(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return;
    std::lock_guard<std::mutex> hold(lock_);
    constexpr size_t kMost = 400;
    if (CoreCode(line) >= 0) {
      if (core_.size() < kMost) core_.push_back(line);
    } else if (line.rfind("ERR ", 0) == 0) {
      if (line.rfind("ERR dal_", 0) != 0 && line.rfind("ERR pxc_", 0) != 0) failures_.push_back(line);
      if (failures_.size() > kMost) failures_.erase(failures_.begin());
    } else if (line.rfind("keshraster: ", 0) == 0) {
      if (line.rfind("keshraster: the job ended with", 0) == 0) jobEnded_ = true;
      raster_ = line;
    }
  }

  bool verbose_ = false;
  std::mutex lock_;
  std::vector<std::string> core_, failures_;
  std::string raster_;
  bool jobEnded_ = false;
};

TraceLog gTrace;

void TraceSink(void*, const char* text) { gTrace.Write(text); }

// The host's own trace: with the filters', shown with --verbose.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  char line[2048];
  int n = std::snprintf(line, sizeof line, "keshpipe: ");
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + n, sizeof line - size_t(n) - 1, format, args);
  va_end(args);
  std::strcat(line, "\n");
  KeshDiagPrintf("%s", line);
}

// The clock of `--fixed-time` without a value.
const char kDefaultFixedTime[] = "2026-01-01 00:00:00";

// "YYYY-MM-DD hh:mm:ss" as a local time; false when the text is not one.
bool ParseFixedTime(const std::string& text, SYSTEMTIME* t) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u%c", &y, &mo, &d, &h, &mi, &s, &extra) != 6 ||
      mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    return false;
  *t = SYSTEMTIME{};
  t->wYear = WORD(y);
  t->wMonth = WORD(mo);
  t->wDay = WORD(d);
  t->wHour = WORD(h);
  t->wMinute = WORD(mi);
  t->wSecond = WORD(s);
  return true;
}

struct Options {
  std::string chain, printer, printerName, documentName, userTicket, jobStatus, out, input;
  std::string fixedTime;  // empty: the real clock
  DWORD jobId = 0;
  bool haveJobId = false;
  bool help = false, version = false, verbose = false;
};

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  struct Valued {
    const char* name;
    std::string* into;
  } const valued[] = {
      {"--pipeline", &o->chain},         {"--printer", &o->printer},       {"--printer-name", &o->printerName},
      {"--document-name", &o->documentName}, {"--user-ticket", &o->userTicket}, {"--job-status", &o->jobStatus},
      {"--out", &o->out},
  };
  bool options = true;  // until "--"
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (options && a == "--") {
      options = false;
      continue;
    }
    if (!options || a == "-" || a.empty() || a[0] != '-') {
      if (!o->input.empty()) {
        *error = "more than one input package";
        return false;
      }
      o->input = a;
      continue;
    }
    // --name=value or --name value
    std::string name = a, given;
    bool hasValue = false;
    if (size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
      name = a.substr(0, eq);
      given = a.substr(eq + 1);
      hasValue = true;
    }
    auto value = [&](std::string* into) {
      if (!hasValue) {
        if (i + 1 >= argc) {
          *error = "option " + name + " needs a value";
          return false;
        }
        given = argv[++i];
      }
      *into = given;
      return true;
    };
    auto flag = [&](bool* into) {
      if (hasValue) {
        *error = "option " + name + " takes no value";
        return false;
      }
      *into = true;
      return true;
    };
    const Valued* v = nullptr;
    for (const Valued& c : valued)
      if (name == c.name) v = &c;
    if (v) {
      if (!value(v->into)) return false;
    } else if (name == "--job-id") {
      std::string id;
      if (!value(&id)) return false;
      char* end = nullptr;
      unsigned long n = std::strtoul(id.c_str(), &end, 10);
      if (id.empty() || id[0] == '-' || *end || n > 0xFFFFFFFFul) {
        *error = "--job-id needs a number, not '" + id + "'";
        return false;
      }
      o->jobId = DWORD(n);
      o->haveJobId = true;
    } else if (name == "--fixed-time") {
      o->fixedTime = hasValue ? given : kDefaultFixedTime;
    } else if (name == "--verbose") {
      if (!flag(&o->verbose)) return false;
    } else if (name == "--help" || name == "-h") {
      if (!flag(&o->help)) return false;
    } else if (name == "--version") {
      if (!flag(&o->version)) return false;
    } else {
      *error = "unknown option " + name;
      return false;
    }
  }
  if (o->help || o->version) return true;
  if (o->chain.empty() || o->printer.empty() || !o->haveJobId || o->out.empty() || o->input.empty()) {
    *error = "--pipeline, --printer, --job-id, --out and the input package are required";
    return false;
  }
  return true;
}

// Where the job goes. A regular file (or a new name) is written beside its
// final name and renamed there only on success, so that a failed job leaves
// nothing and never half a job under the name; anything else (standard
// output, a character device, a FIFO) takes the job as it is made.
class OutputTarget {
 public:
  ~OutputTarget() {
    if (fd_ >= 0) ::close(fd_);
    Discard();
  }

  // Refuses a directory and a place that cannot be written, before any job runs.
  bool Open(const std::string& out, std::string* error) {
    name_ = out;
    if (out == "-") {
      name_ = "standard output";
      streaming_ = true;
      // The job gets a descriptor of its own; standard output itself then
      // points at /dev/null, so that nothing else written there mixes into the job.
      fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
      if (fd_ < 0) {
        *error = "cannot write standard output: " + std::string(std::strerror(errno));
        return false;
      }
      int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
      }
      return true;
    }
    struct stat st;
    const bool exists = ::stat(out.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      *error = "--out " + out + " is a directory";
      return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      streaming_ = true;
      fd_ = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) {
        *error = "cannot write " + out + ": " + std::strerror(errno);
        return false;
      }
      return true;
    }
    // Through a symbolic link the file it names is replaced, never the link.
    final_ = out;
    char real[PATH_MAX];
    if (exists && ::realpath(out.c_str(), real)) final_ = real;
    if (exists && ::access(final_.c_str(), W_OK) != 0) {
      *error = "cannot write " + out + ": " + std::strerror(errno);
      return false;
    }
    // A name of this job's own beside the target, so that jobs sharing an
    // --out never write into each other's file.
    std::string unique = final_ + ".part.XXXXXX";
    fd_ = ::mkostemp(unique.data(), O_CLOEXEC);
    if (fd_ < 0) {
      *error = "cannot write " + out + ": " + std::strerror(errno);
      return false;
    }
    partial_ = unique;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0644 & ~mask);
    // An older job under the name goes now: a job that fails leaves no job at
    // all, never an old one a spooler would take for this one.
    if (exists && ::unlink(final_.c_str()) != 0 && errno != ENOENT) {
      *error = "cannot replace " + out + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Hands the descriptor over (to the job's writer, which closes it).
  int Take() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  const std::string& Name() const { return name_; }

  // A finished job under its final name.
  bool Commit(std::string* error) {
    if (streaming_ || partial_.empty()) return true;
    if (std::rename(partial_.c_str(), final_.c_str()) != 0) {
      *error = "cannot write " + name_ + ": " + std::strerror(errno);
      return false;
    }
    partial_.clear();
    return true;
  }
  void Discard() {
    if (!partial_.empty()) ::unlink(partial_.c_str());
    partial_.clear();
  }

 private:
  std::string name_, final_, partial_;
  bool streaming_ = false;
  int fd_ = -1;
};

struct ChainEntry {
  std::string library;
  CLSID clsid;
  bool inXps, outXps;
};

bool ParseChain(const std::string& path, std::vector<ChainEntry>* chain, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the chain file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string body = line.substr(0, line.find('#'));
    std::istringstream words(body);
    std::string lib, clsid, input, output, extra;
    if (!(words >> lib)) continue;
    auto bad = [&](const std::string& what) {
      *error = path + ":" + std::to_string(number) + ": " + what;
      return false;
    };
    if (!(words >> clsid >> input >> output) || (words >> extra))
      return bad("expected 'library CLSID input output', found '" + body + "'");
    ChainEntry e;
    if (FAILED(CLSIDFromString(KeshWideFromUtf8(clsid).c_str(), &e.clsid)))
      return bad("'" + clsid + "' is not a CLSID such as {93474517-1F6E-470C-B885-7CD163B64763}");
    if ((input != "xps" && input != "stream") || (output != "xps" && output != "stream"))
      return bad("input and output are 'xps' or 'stream', not '" + input + " " + output + "'");
    e.inXps = input == "xps";
    e.outXps = output == "xps";
    e.library = lib[0] == '/' ? lib : dir + "/" + lib;
    if (!chain->empty() && !chain->back().outXps && e.inXps)
      return bad("a stream filter cannot feed an XPS filter");
    chain->push_back(e);
  }
  if (chain->empty()) {
    *error = path + ": no filter";
    return false;
  }
  return true;
}

// The job's bytes into the output target's descriptor.
class FileWriter final : public KeshUnknown<IPrintWriteStream> {
 public:
  FileWriter(int fd, KeshCancelRef c, std::shared_ptr<std::atomic<int>> failure)
      : fd_(fd), cancel_(std::move(c)), failure_(std::move(failure)) {}
  ~FileWriter() override { Close(); }
  HRESULT WriteBytes(const void* buffer, ULONG bytes, ULONG* written) override {
    if (written) *written = 0;
    if (cancel_->Aborted()) return E_ABORT;
    std::lock_guard<std::mutex> hold(lock_);
    if (fd_ < 0) return E_UNEXPECTED;
    ULONG done = 0;
    while (done < bytes) {
      ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, bytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int expected = 0;
        failure_->compare_exchange_strong(expected, n < 0 ? errno : ENOSPC);
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
      }
      done += ULONG(n);
    }
    if (written) *written = done;
    return S_OK;
  }
  void Close() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::mutex lock_;
  int fd_;
  KeshCancelRef cancel_;
  std::shared_ptr<std::atomic<int>> failure_;  // the first write's errno
};

struct Run;

class ManagerControl final : public KeshUnknown<IPrintPipelineManagerControl> {
 public:
  ManagerControl(Run* r, size_t i) : run_(r), index_(i) {}
  HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo*) override;
  HRESULT FilterFinished() override;

 private:
  Run* run_;
  size_t index_;
};

struct Filter {
  ChainEntry entry;
  HMODULE module = nullptr;
  IPrintPipelineFilter* filter = nullptr;
  IInterFilterCommunicator* communicator = nullptr;
  IPrintPipelineManagerControl* control = nullptr;
  IUnknown* reader = nullptr;
  IUnknown* writer = nullptr;  // closed by the host when the filter's thread ends
  std::atomic<bool> finished{false};
  HRESULT result = S_OK;
};

struct Run {
  KeshCancelRef cancel = std::make_shared<KeshCancel>();
  std::mutex lock;
  HRESULT firstFailure = S_OK;
  bool shutdownRequested = false;
  std::string cause;      // the host's words (a signal)
  std::string stoppedBy;  // the first filter that asked to stop or whose operation failed
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::unique_ptr<Filter>> filters;
  std::atomic<int> running{0};

  ~Run() { CloseHandle(wake); }

  void Fail(HRESULT hr) {
    std::lock_guard<std::mutex> hold(lock);
    if (SUCCEEDED(firstFailure)) firstFailure = FAILED(hr) ? hr : E_FAIL;
  }
  void RequestShutdown(HRESULT hr) {
    Fail(hr);
    {
      std::lock_guard<std::mutex> hold(lock);
      shutdownRequested = true;
    }
    SetEvent(wake);
  }
};

HRESULT ManagerControl::RequestShutdown(HRESULT reason, IImgErrorInfo*) {
  Trace("filter %zu requests shutdown: 0x%08X", index_ + 1, unsigned(reason));
  {
    std::lock_guard<std::mutex> hold(run_->lock);
    if (run_->stoppedBy.empty()) run_->stoppedBy = run_->filters[index_]->entry.library;
  }
  run_->RequestShutdown(reason);
  return S_OK;
}

HRESULT ManagerControl::FilterFinished() {
  run_->filters[index_]->finished = true;
  return S_OK;
}

void CloseWriter(IUnknown* writer) {
  if (!writer) return;
  IPrintWriteStream* stream = nullptr;
  IXpsDocumentConsumer* consumer = nullptr;
  if (SUCCEEDED(writer->QueryInterface(IID_IPrintWriteStream, reinterpret_cast<void**>(&stream)))) {
    stream->Close();
    stream->Release();
  } else if (SUCCEEDED(writer->QueryInterface(IID_IXpsDocumentConsumer, reinterpret_cast<void**>(&consumer)))) {
    consumer->CloseSender();
    consumer->Release();
  }
}

// Moves every part from a provider to a consumer (when no XPS filter runs).
HRESULT Pump(IXpsDocumentProvider* from, IXpsDocumentConsumer* to) {
  HRESULT hr = S_OK;
  for (;;) {
    IUnknown* part = nullptr;
    hr = from->GetXpsPart(&part);
    if (FAILED(hr) || !part) break;
    hr = to->SendXpsUnknown(part);
    part->Release();
    if (FAILED(hr)) break;
  }
  HRESULT closed = to->CloseSender();
  return FAILED(hr) ? hr : closed;
}

constexpr size_t kUserTicketLimit = 1 << 20;  // a ticket is a few kilobytes

// Which input a message is about: the per-user ticket or the package part
// that holds a name the message quotes ("...:NoSuchPaper" of a ticket option);
// answers " (in ...)" or nothing.
std::string Concerning(const std::string& message, const std::string& ticketPath, const std::string& ticket,
                       Package* package) {
  std::vector<std::string> names;
  for (size_t open = message.find('"'); open != std::string::npos;) {
    size_t close = message.find('"', open + 1);
    if (close == std::string::npos) break;
    std::string quoted = message.substr(open + 1, close - open - 1);
    // A qualified name counts by its local part: the namespace is the same in any ticket.
    if (size_t colon = quoted.rfind(':'); colon != std::string::npos) quoted = quoted.substr(colon + 1);
    if (quoted.size() >= 3) names.push_back(quoted);
    open = message.find('"', close + 1);
  }
  if (names.empty()) return "";
  for (const std::string& n : names)
    if (!ticket.empty() && ticket.find(n) != std::string::npos) return " (in the ticket " + ticketPath + ")";
  if (!package) return "";
  static const char* const kMarkup[] = {".xml", ".fpage", ".fdoc", ".fdseq", ".rels", ".dict"};
  // A message that quotes a part's name says itself where it is.
  for (const std::string& part : package->PartNames())
    for (const std::string& n : names)
      if (part == n || (part.size() == n.size() + 1 && part[0] == '/' && part.compare(1, n.size(), n) == 0)) return "";
  for (const std::string& part : package->PartNames()) {
    std::string lower = part;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool markup = false;
    for (const char* ext : kMarkup) {
      const size_t n = std::strlen(ext);
      markup = markup || (lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0);
    }
    if (!markup) continue;
    auto text = package->Read(part);
    if (!text) continue;
    for (const std::string& n : names)
      if (text->find(n) != std::string::npos) return " (in part " + part + ")";
  }
  return "";
}

std::atomic<bool> gSignalThreadDone{false};

int Main(int argc, char** argv) {
  // SIGINT and SIGTERM wait for the signal thread from the start: one that
  // came while the job is set up would otherwise end keshpipe at once, with
  // the job file's partial file left behind. Blocked before any thread exists,
  // so that every thread inherits it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A reader that goes away (the end of a pipe) is a write error of the job,
  // with its message, not the end of keshpipe.
  signal(SIGPIPE, SIG_IGN);
  Options opt;
  std::string error;
  if (!ParseOptions(argc, argv, &opt, &error)) {
    std::fprintf(stderr, "keshpipe: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (opt.help) {
    std::printf("%s\n%s", kUsage, kHelp);
    return 0;
  }
  if (opt.version) {
    std::printf("keshpipe (kesh) %s\n", KESHPIPE_VERSION);
    return 0;
  }
  const char* traceEnv = std::getenv("KESH_TRACE");
  gTrace.SetVerbose(opt.verbose || (traceEnv && std::strcmp(traceEnv, "1") == 0));
  KeshDiagSetSink(TraceSink, nullptr);
  // Runs whose jobs are compared byte for byte fix the clock the filters read:
  // --fixed-time, or KESH_PIPE_LOCAL_TIME = "YYYY-MM-DD hh:mm:ss" (the option wins).
  const char* fromEnv = std::getenv("KESH_PIPE_LOCAL_TIME");
  if (!opt.fixedTime.empty() || (fromEnv && *fromEnv)) {
    const bool fromOption = !opt.fixedTime.empty();
    const std::string text = fromOption ? opt.fixedTime : fromEnv;
    SYSTEMTIME t;
    if (!ParseFixedTime(text, &t)) {
      std::fprintf(stderr, "keshpipe: %s '%s' is not YYYY-MM-DD hh:mm:ss\n",
                   fromOption ? "--fixed-time" : "KESH_PIPE_LOCAL_TIME", text.c_str());
      return 2;
    }
    KeshSetFixedLocalTime(&t);
  }
  const bool fromStdin = opt.input == "-";
  const std::string inputName = fromStdin ? "standard input" : opt.input;
  struct stat st;
  if (!fromStdin && ::stat(opt.input.c_str(), &st) != 0) {
    Say("cannot open %s: %s", opt.input.c_str(), std::strerror(errno));
    return 2;
  }
  if (!fromStdin && S_ISDIR(st.st_mode)) {
    Say("cannot open %s: %s", opt.input.c_str(), std::strerror(EISDIR));
    return 2;
  }
  // An older file at --out is removed at the start: never the package itself.
  struct stat outSt;
  if (!fromStdin && ::stat(opt.out.c_str(), &outSt) == 0 && outSt.st_dev == st.st_dev &&
      outSt.st_ino == st.st_ino) {
    Say("--out %s is the input package", opt.out.c_str());
    return 2;
  }
  if (::stat(opt.printer.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Say("unknown printer: no printer folder %s", opt.printer.c_str());
    return 2;
  }
  std::vector<ChainEntry> chain;
  if (!ParseChain(opt.chain, &chain, &error)) {
    Say("%s", error.c_str());
    return 2;
  }
  std::string userTicket;
  if (!opt.userTicket.empty()) {
    std::string why;
    if (!KeshReadBoundedFile(opt.userTicket, kUserTicketLimit, &userTicket, &why)) {
      Say("cannot read the user ticket %s: %s", opt.userTicket.c_str(), why.c_str());
      return 2;
    }
  }
  std::vector<KeshJobStatusStep> script;
  if (!opt.jobStatus.empty() && !KeshParseJobStatusScript(opt.jobStatus, &script, &error)) {
    Say("--job-status: %s", error.c_str());
    return 2;
  }
  OutputTarget target;
  if (!target.Open(opt.out, &error)) {
    Say("%s", error.c_str());
    return 2;
  }
  std::shared_ptr<Package> package;
  if (fromStdin) {
    auto bytes =
        std::make_shared<std::string>(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    package = Package::OpenBytes(bytes, inputName, &error);
  } else {
    package = Package::Open(opt.input, &error);
  }
  if (!package) {
    Say("%s", error.c_str());
    return 1;
  }

  // 1. The printer and the job.
  std::u16string printerName = KeshWideFromUtf8(opt.printerName);
  if (!KeshSpoolerAddPrinter(opt.printerName.empty() ? nullptr : printerName.c_str(), opt.printer.c_str())) {
    Say("unknown printer: no printer folder %s", opt.printer.c_str());
    return 2;
  }
  if (printerName.empty()) {
    char real[PATH_MAX];
    std::string dir = realpath(opt.printer.c_str(), real) ? real : opt.printer;
    printerName = KeshWideFromUtf8(dir.substr(dir.find_last_of('/') + 1));
  }
  const char* user = std::getenv("USER");
  KeshSpoolerAddJob(printerName.c_str(), opt.jobId, KeshWideFromUtf8(opt.documentName).c_str(),
                    KeshWideFromUtf8(user ? user : "").c_str());
  if (!script.empty()) KeshSpoolerSetJobScript(printerName.c_str(), opt.jobId, script);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(printerName.data(), &printer, &defaults)) {
    Say("unknown printer %s", KeshUtf8FromWide(printerName).c_str());
    return 2;
  }

  Run run;
  std::string hostCause;  // the host's own words for what stopped the job
  IPrintPipelinePropertyBag* bag = nullptr;
  KeshCreatePropertyBag(&bag);
  {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(printerName.c_str());
    bag->AddProperty(u"PrinterName", &v);
    VariantClear(&v);
    v.vt = VT_UI8;
    v.ullVal = reinterpret_cast<uintptr_t>(printer);
    bag->AddProperty(u"PrinterHandle", &v);
    v.vt = VT_UI4;
    v.ullVal = 0;
    v.ulVal = opt.jobId;
    bag->AddProperty(u"PrintJobId", &v);
    if (!opt.userTicket.empty()) {
      IPrintReadStreamFactory* factory = nullptr;
      KeshCreateReadStreamFactory(std::make_shared<const std::string>(userTicket), &factory);
      v.vt = VT_UNKNOWN;
      v.punkVal = factory;
      bag->AddProperty(u"PerUserPrintTicket", &v);
      factory->Release();
    }
  }

  // 2. The filters.
  bool loadFailed = false;
  for (size_t i = 0; i < chain.size() && !loadFailed; ++i) {
    auto f = std::make_unique<Filter>();
    f->entry = chain[i];
    f->module = LoadLibraryW(KeshWideFromUtf8(f->entry.library).c_str());
    typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, void**);
    auto getClass = f->module ? reinterpret_cast<GetClassObjectFn>(GetProcAddress(f->module, "DllGetClassObject")) : nullptr;
    if (!getClass) {
      hostCause = "cannot load filter " + f->entry.library + " (error " + std::to_string(GetLastError()) + ")";
      Trace("%s", hostCause.c_str());
      loadFailed = true;
    } else {
      IUnknown* object = nullptr;
      HRESULT hr = getClass(f->entry.clsid, IID_IUnknown, reinterpret_cast<void**>(&object));
      if (SUCCEEDED(hr) && object) {
        IClassFactory* factory = nullptr;
        if (SUCCEEDED(object->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
          hr = factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&f->filter));
          factory->Release();
        } else {
          hr = object->QueryInterface(IID_IPrintPipelineFilter, reinterpret_cast<void**>(&f->filter));
        }
        object->Release();
      }
      if (FAILED(hr) || !f->filter) {
        WCHAR text[39];
        StringFromGUID2(f->entry.clsid, text, 39);
        hostCause = f->entry.library + " gives no filter for " + KeshUtf8FromWide(text);
        Trace("%s gives no filter for %s: 0x%08X", f->entry.library.c_str(), KeshUtf8FromWide(text).c_str(),
              unsigned(FAILED(hr) ? hr : E_NOINTERFACE));
        loadFailed = true;
        f->filter = nullptr;
      }
    }
    run.filters.push_back(std::move(f));
  }

  // 3. The wiring.
  std::vector<IUnknown*> hostObjects;  // released at the end
  IXpsDocumentProvider* provider = nullptr;
  IXpsDocumentConsumer* pumpTarget = nullptr;
  std::shared_ptr<std::string> tap;
  const char* savePath = std::getenv("KESH_PIPE_SAVE_PACKAGE");
  if (savePath && *savePath) tap = std::make_shared<std::string>();
  auto serializerResult = std::make_shared<HRESULT>(S_OK);
  auto writeFailure = std::make_shared<std::atomic<int>>(0);
  if (!loadFailed) {
    HRESULT hr = CreateXpsProvider(package, run.cancel, &provider, &error);
    if (FAILED(hr)) {
      hostCause = inputName + ": " + error;
      Trace("%s", hostCause.c_str());
      loadFailed = true;
    }
  }
  if (!loadFailed) {
    hostObjects.push_back(provider);
    auto* file = new FileWriter(target.Take(), run.cancel, writeFailure);
    hostObjects.push_back(static_cast<IPrintWriteStream*>(file));
    constexpr size_t kPipeCapacity = 4 << 20;
    // A serializer feeding a new pipe; answers the pipe's reader.
    auto serializeToPipe = [&](IXpsDocumentConsumer** consumer) -> IPrintReadStream* {
      IPrintWriteStream* w = nullptr;
      IPrintReadStream* r = nullptr;
      KeshCreateBytePipe(run.cancel, kPipeCapacity, &w, &r, tap);
      CreateSerializer(run.cancel, w, serializerResult, consumer);
      w->Release();
      hostObjects.push_back(r);
      return r;
    };
    IUnknown* upstream = nullptr;  // what the next filter reads
    const ChainEntry& first = run.filters[0]->entry;
    if (first.inXps) {
      upstream = provider;
    } else {
      IXpsDocumentConsumer* c = nullptr;
      upstream = serializeToPipe(&c);
      pumpTarget = c;
      hostObjects.push_back(c);
    }
    for (size_t i = 0; i < run.filters.size(); ++i) {
      Filter& f = *run.filters[i];
      f.reader = upstream;
      f.reader->AddRef();
      bool last = i + 1 == run.filters.size();
      if (last) {
        if (f.entry.outXps) {
          IXpsDocumentConsumer* c = nullptr;
          CreateSerializer(run.cancel, static_cast<IPrintWriteStream*>(file), serializerResult, &c);
          f.writer = c;
        } else {
          f.writer = static_cast<IPrintWriteStream*>(file);
          f.writer->AddRef();
        }
      } else if (f.entry.outXps && run.filters[i + 1]->entry.inXps) {
        IXpsDocumentConsumer* c = nullptr;
        IXpsDocumentProvider* p = nullptr;
        KeshCreatePartQueue(run.cancel, &c, &p);
        f.writer = c;
        upstream = p;
        hostObjects.push_back(p);
      } else if (f.entry.outXps) {
        IXpsDocumentConsumer* c = nullptr;
        upstream = serializeToPipe(&c);
        f.writer = c;
      } else {
        IPrintWriteStream* w = nullptr;
        IPrintReadStream* r = nullptr;
        KeshCreateBytePipe(run.cancel, kPipeCapacity, &w, &r);
        f.writer = w;
        upstream = r;
        hostObjects.push_back(r);
      }
      KeshCreateCommunicator(f.reader, f.writer, &f.communicator);
      f.control = new ManagerControl(&run, i);
    }
  }

  // 4. Initialise in order, then start everything at once.
  std::thread signalThread([&] {
    while (!gSignalThreadDone) {
      struct timespec wait = {0, 100 * 1000 * 1000};
      int sig = sigtimedwait(&signals, nullptr, &wait);
      if (sig == SIGINT || sig == SIGTERM) {
        Trace("signal %d: cancelling the job", sig);
        {
          std::lock_guard<std::mutex> hold(run.lock);
          if (run.cause.empty()) run.cause = "cancelled by signal " + std::to_string(sig);
        }
        KeshSpoolerSetJobStatus(printerName.c_str(), opt.jobId, JOB_STATUS_DELETING);
        run.RequestShutdown(E_ABORT);
      }
    }
  });

  bool started = false;
  std::vector<std::thread> threads;
  if (!loadFailed) {
    for (size_t i = 0; i < run.filters.size(); ++i) {
      Filter& f = *run.filters[i];
      HRESULT hr = f.filter->InitializeFilter(f.communicator, bag, f.control);
      if (FAILED(hr)) {
        Trace("filter %zu (%s): InitializeFilter failed: 0x%08X", i + 1, f.entry.library.c_str(), unsigned(hr));
        if (run.stoppedBy.empty()) run.stoppedBy = f.entry.library;
        run.RequestShutdown(hr);
        break;
      }
    }
    {
      std::lock_guard<std::mutex> hold(run.lock);
      started = !run.shutdownRequested;
    }
  } else {
    run.Fail(E_FAIL);
  }

  if (started) {
    // In virtual time the clock must not run while this thread answers a
    // shutdown request: the filters' polls would run out meanwhile.
    KeshThreadRegistration hostThread;
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> registered{0};
    HANDLE allRegistered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int count = int(run.filters.size()) + (pumpTarget ? 1 : 0);
    run.running = count;
    auto body = [&](auto work) {
      return [&, work] {
        KeshThreadRegistration reg;
        if (++registered == count) SetEvent(allRegistered);
        WaitForSingleObject(go, INFINITE);
        work();
        if (--run.running == 0) SetEvent(run.wake);
      };
    };
    for (size_t i = 0; i < run.filters.size(); ++i) {
      Filter* f = run.filters[i].get();
      threads.emplace_back(body([&run, f, i] {
        HRESULT hr = f->filter->StartOperation();
        f->result = hr;
        if (FAILED(hr)) {
          // A failed operation stops the pipeline like a shutdown request, so that
          // no other filter waits for it.
          Trace("filter %zu (%s): StartOperation failed: 0x%08X", i + 1, f->entry.library.c_str(), unsigned(hr));
          {
            std::lock_guard<std::mutex> hold(run.lock);
            if (run.stoppedBy.empty()) run.stoppedBy = f->entry.library;
          }
          run.RequestShutdown(hr);
        }
        CloseWriter(f->writer);  // a filter that forgot to close must not leave the next one waiting
      }));
    }
    if (pumpTarget) threads.emplace_back(body([&run, provider, pumpTarget] {
      HRESULT hr = Pump(provider, pumpTarget);
      if (FAILED(hr)) run.RequestShutdown(hr);
    }));
    WaitForSingleObject(allRegistered, INFINITE);
    SetEvent(go);
    // 5. Wait for the end or a shutdown request.
    bool shutDown = false;
    for (;;) {
      ResetEvent(run.wake);  // before looking, so that no request between the two is lost
      bool requested;
      {
        std::lock_guard<std::mutex> hold(run.lock);
        requested = run.shutdownRequested;
      }
      if (requested && !shutDown) {
        shutDown = true;
        run.cancel->Abort();
        for (auto& f : run.filters) f->filter->ShutdownOperation();
      }
      if (run.running == 0) break;
      WaitForSingleObject(run.wake, INFINITE);
    }
    for (auto& t : threads) t.join();
    CloseHandle(go);
    CloseHandle(allRegistered);
  } else if (!loadFailed) {
    run.cancel->Abort();
    for (auto& f : run.filters) f->filter->ShutdownOperation();
  }
  gSignalThreadDone = true;
  signalThread.join();

  // 6. Release everything, then check and unload the libraries.
  if (SUCCEEDED(run.firstFailure) && FAILED(*serializerResult)) run.Fail(*serializerResult);
  for (auto& f : run.filters) {
    KeshRelease(f->filter);
    KeshRelease(f->communicator);
    KeshRelease(f->control);
    KeshRelease(f->reader);
    KeshRelease(f->writer);
  }
  for (IUnknown* o : hostObjects) o->Release();
  hostObjects.clear();
  bag->Release();
  ClosePrinter(printer);
  for (auto& f : run.filters) {
    if (!f->module) continue;
    typedef HRESULT (*CanUnloadFn)();
    auto canUnload = reinterpret_cast<CanUnloadFn>(GetProcAddress(f->module, "DllCanUnloadNow"));
    if (canUnload && canUnload() != S_OK)
      Say("%s: DllCanUnloadNow answers S_FALSE after the job", f->entry.library.c_str());
    FreeLibrary(f->module);
  }
  if (tap) {
    std::ofstream save(savePath, std::ios::binary);
    save << *tap;
  }

  // In virtual time the job's length shows only on the virtual clock.
  if (KeshGetTimeScale() == 0) Trace("virtual time %llu ms", static_cast<unsigned long long>(KeshVirtualNowMs()));
  HRESULT result = run.firstFailure;
  if (FAILED(result) || run.shutdownRequested) {
    if (SUCCEEDED(result)) result = E_FAIL;
    target.Discard();
    std::string cause = hostCause;
    if (cause.empty() && *writeFailure != 0)
      cause = "cannot write " + target.Name() + ": " + std::strerror(*writeFailure);
    if (cause.empty()) cause = run.cause;
    if (cause.empty()) cause = gTrace.Cause() + Concerning(gTrace.Cause(), opt.userTicket, userTicket, package.get());
    if (cause.empty() && !run.stoppedBy.empty()) cause = run.stoppedBy + " stopped the job";
    if (cause.empty()) cause = "a filter stopped the job";
    Say("job failed: %s: 0x%08X", cause.c_str(), unsigned(result));
    return 1;
  }
  if (!target.Commit(&error)) {
    Say("%s", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
