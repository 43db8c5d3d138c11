/*
 * Times the reading of an XPS package part by part, and the serializing of the same parts into a
 * byte pipe. Both benchmarks take the package from one fixture file and open it afresh in each
 * iteration, then pull parts from a provider until it fails or hands out none. The first reads the
 * streams itself; the second sends the parts to a serializer while another thread empties the
 * pipe. Throughput counts the bytes that come out of the streams or the pipe.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/pipelinehost.h"
#include "tools/keshpipe/xpsfixture.h"
#include "tools/keshpipe/xpspackage.h"

namespace {

// The static is built on the first call and shared by later ones. The process id in the name keeps
// concurrent runs off each other's file.
const std::string& FixturePath() {
  static std::string path = [] {
    std::string p = "/tmp/kesh-bench-" + std::to_string(getpid()) + ".xps", error;
    XpsFixtureOptions o;
    o.pagesPerDocument = 200;
    o.images = 8;
    o.imageSize = 256;
    if (!WriteXpsFixture(p, o, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    return p;
  }();
  return path;
}

// Returns the bytes read, or 0 if the part gives no stream. A read can bring data and the end flag
// together, so n is added before eof is tested.
size_t ReadAll(IPartBase* part) {
  IPrintReadStream* s = nullptr;
  if (FAILED(part->GetStream(&s))) return 0;
  char buf[65536];
  size_t total = 0;
  for (;;) {
    ULONG n = 0;
    BOOL eof = FALSE;
    if (FAILED(s->ReadBytes(buf, sizeof buf, &n, &eof)) || n == 0) break;
    total += n;
    if (eof) break;
  }
  s->Release();
  return total;
}

// Opens the package, hands out every part and reads every page.
void BM_Provider(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string error;
    auto pkg = keshpipe::Package::Open(FixturePath(), &error);
    auto cancel = std::make_shared<KeshCancel>();
    IXpsDocumentProvider* provider = nullptr;
    keshpipe::CreateXpsProvider(pkg, cancel, &provider, &error);
    for (;;) {
      IUnknown* part = nullptr;
      if (FAILED(provider->GetXpsPart(&part)) || !part) break;
      IPartBase* base = nullptr;
      // Parts without this interface are passed over. A successful query adds a reference of its
      // own, hence the two releases.
      if (SUCCEEDED(part->QueryInterface(IID_IPartBase, reinterpret_cast<void**>(&base)))) {
        bytes += ReadAll(base);
        base->Release();
      }
      part->Release();
    }
    provider->Release();
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_Provider)->Unit(benchmark::kMillisecond);

// Every part through the serializer into a pipe that another thread drains.
void BM_Serializer(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string error;
    auto pkg = keshpipe::Package::Open(FixturePath(), &error);
    auto cancel = std::make_shared<KeshCancel>();
    IXpsDocumentProvider* provider = nullptr;
    keshpipe::CreateXpsProvider(pkg, cancel, &provider, &error);
    IPrintWriteStream* w = nullptr;
    IPrintReadStream* r = nullptr;
    KeshCreateBytePipe(cancel, 4 << 20, &w, &r);
    IXpsDocumentConsumer* serializer = nullptr;
    keshpipe::CreateSerializer(cancel, w, std::make_shared<HRESULT>(S_OK), &serializer);
    w->Release();
    // Started before the first part is sent, so the pipe empties while it fills. Only this thread
    // touches bytes until the join, so no lock is needed.
    std::thread drain([&] {
      char buf[65536];
      for (;;) {
        ULONG n = 0;
        BOOL eof = FALSE;
        if (FAILED(r->ReadBytes(buf, sizeof buf, &n, &eof)) || n == 0) break;
        bytes += n;
        if (eof) break;
      }
    });
    for (;;) {
      IUnknown* part = nullptr;
      if (FAILED(provider->GetXpsPart(&part)) || !part) break;
      serializer->SendXpsUnknown(part);
      part->Release();
    }
    // The drain ends on end of data or a failed read, so the sender is closed before the join; r
    // is released only once the thread has finished with it.
    serializer->CloseSender();
    drain.join();
    serializer->Release();
    r->Release();
    provider->Release();
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_Serializer)->Unit(benchmark::kMillisecond);

}  // namespace
