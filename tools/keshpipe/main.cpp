// keshpipe: runs a print filter pipeline over one XPS job, in place of the
// Windows pipeline service. See README.md ("keshpipe") for usage.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
    "usage: keshpipe --pipeline chain.conf --printer DIR [--printer-name P] --job-id N --document-name T\n"
    "                [--user-ticket pt.xml] [--job-status paused,deleting,...]\n"
    "                [--fixed-time[=YYYY-MM-DD hh:mm:ss]] --out job.prn in.xps\n"
    "  --fixed-time  fixes the clock the filters read (PJL TIME and DATE), so that a job\n"
    "                is repeatable byte for byte; alone it is 2026-01-01 00:00:00\n";

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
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
};

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) {
        *error = "option " + a + " needs a value";
        return false;
      }
      *into = argv[++i];
      return true;
    };
    std::string id;
    if (a == "--pipeline") {
      if (!value(&o->chain)) return false;
    } else if (a == "--printer") {
      if (!value(&o->printer)) return false;
    } else if (a == "--printer-name") {
      if (!value(&o->printerName)) return false;
    } else if (a == "--job-id") {
      if (!value(&id)) return false;
      char* end = nullptr;
      unsigned long v = std::strtoul(id.c_str(), &end, 10);
      if (id.empty() || *end || v > 0xFFFFFFFFul) {
        *error = "--job-id needs a number, not '" + id + "'";
        return false;
      }
      o->jobId = DWORD(v);
      o->haveJobId = true;
    } else if (a == "--document-name") {
      if (!value(&o->documentName)) return false;
    } else if (a == "--user-ticket") {
      if (!value(&o->userTicket)) return false;
    } else if (a == "--job-status") {
      if (!value(&o->jobStatus)) return false;
    } else if (a == "--fixed-time") {
      o->fixedTime = kDefaultFixedTime;
    } else if (a.rfind("--fixed-time=", 0) == 0) {
      o->fixedTime = a.substr(std::strlen("--fixed-time="));
    } else if (a == "--out") {
      if (!value(&o->out)) return false;
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option " + a;
      return false;
    } else if (o->input.empty()) {
      o->input = a;
    } else {
      *error = "more than one input package";
      return false;
    }
  }
  if (o->chain.empty() || o->printer.empty() || !o->haveJobId || o->out.empty() || o->input.empty()) {
    *error = "--pipeline, --printer, --job-id, --out and the input package are required";
    return false;
  }
  return true;
}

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

// The job file: written beside its final name and renamed there only on success.
class FileWriter final : public KeshUnknown<IPrintWriteStream> {
 public:
  FileWriter(int fd, KeshCancelRef c) : fd_(fd), cancel_(std::move(c)) {}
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
      if (n <= 0) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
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
  Options opt;
  std::string error;
  if (!ParseOptions(argc, argv, &opt, &error)) {
    std::fprintf(stderr, "keshpipe: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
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
  struct stat st;
  if (::stat(opt.input.c_str(), &st) != 0) {
    Trace("cannot open %s: %s", opt.input.c_str(), std::strerror(errno));
    return 2;
  }
  if (::stat(opt.printer.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Trace("unknown printer: no printer folder %s", opt.printer.c_str());
    return 2;
  }
  std::vector<ChainEntry> chain;
  if (!ParseChain(opt.chain, &chain, &error)) {
    Trace("%s", error.c_str());
    return 2;
  }
  std::string userTicket;
  if (!opt.userTicket.empty()) {
    std::string why;
    if (!KeshReadBoundedFile(opt.userTicket, kUserTicketLimit, &userTicket, &why)) {
      Trace("cannot read the user ticket %s: %s", opt.userTicket.c_str(), why.c_str());
      return 2;
    }
  }
  std::vector<KeshJobStatusStep> script;
  if (!opt.jobStatus.empty() && !KeshParseJobStatusScript(opt.jobStatus, &script, &error)) {
    Trace("--job-status: %s", error.c_str());
    return 2;
  }
  std::shared_ptr<Package> package = Package::Open(opt.input, &error);
  if (!package) {
    Trace("%s", error.c_str());
    return 1;
  }

  // 1. The printer and the job.
  std::u16string printerName = KeshWideFromUtf8(opt.printerName);
  if (!KeshSpoolerAddPrinter(opt.printerName.empty() ? nullptr : printerName.c_str(), opt.printer.c_str())) {
    Trace("unknown printer: no printer folder %s", opt.printer.c_str());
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
    Trace("unknown printer %s", KeshUtf8FromWide(printerName).c_str());
    return 2;
  }

  Run run;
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
      Trace("cannot load filter %s (error %u)", f->entry.library.c_str(), unsigned(GetLastError()));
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
  std::string partial = opt.out + ".part";
  int outFd = -1;
  if (!loadFailed) {
    outFd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) {
      Trace("cannot write %s: %s", partial.c_str(), std::strerror(errno));
      loadFailed = true;
    }
  }
  if (!loadFailed) {
    HRESULT hr = CreateXpsProvider(package, run.cancel, &provider, &error);
    if (FAILED(hr)) {
      Trace("%s: %s", opt.input.c_str(), error.c_str());
      loadFailed = true;
      ::close(outFd);
      ::unlink(partial.c_str());
    }
  }
  if (!loadFailed) {
    hostObjects.push_back(provider);
    auto* file = new FileWriter(outFd, run.cancel);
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
    if (canUnload && canUnload() != S_OK) Trace("%s: DllCanUnloadNow answers S_FALSE after the job", f->entry.library.c_str());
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
    ::unlink(partial.c_str());
    Trace("job failed: 0x%08X", unsigned(result));
    return 1;
  }
  if (std::rename(partial.c_str(), opt.out.c_str()) != 0) {
    Trace("cannot write %s: %s", opt.out.c_str(), std::strerror(errno));
    ::unlink(partial.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
