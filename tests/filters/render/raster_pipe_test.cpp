// The render filter's core beside the test output filter (a library loaded
// the way the pipeline host loads it), each on a thread of its own, joined by
// byte pipes and one property bag: the handshake as the two filters really
// race, the events as the output side sees them, and the pages it writes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/diag.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "tests/filters/render/raster_harness.h"

namespace kesh::render {
namespace {

constexpr CLSID kTestOutputClass = KeshGuid("{A1B2C3D4-0005-4E5F-8A9B-0C1D2E3F4051}");

struct PipeRun {
  explicit PipeRun(const std::string& package) : h(package, NoneYet()) {}
  static test::Published NoneYet() {
    test::Published p;
    p.outputFormat = p.tagPlane = p.paperSizes = p.margins = false;
    return p;
  }

  // Runs both filters; the output filter's stream is its log.
  std::string Run() {
    HMODULE module = LoadLibraryW(KeshWideFromUtf8(KESH_TESTOUTPUT_PATH).c_str());
    EXPECT_NE(module, nullptr);
    if (!module) return "";
    auto get = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(module, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    get(kTestOutputClass, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    IPrintPipelineFilter* output = nullptr;
    factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&output));
    factory->Release();

    // The core's writer feeds the output filter's reader; the output
    // filter writes its log into a second pipe.
    auto cancel = std::make_shared<KeshCancel>();
    IPrintWriteStream* coreWriter = nullptr;
    IPrintReadStream* outputReader = nullptr;
    KeshCreateBytePipe(cancel, 1 << 16, &coreWriter, &outputReader);
    IPrintWriteStream* logWriter = nullptr;
    IPrintReadStream* logReader = nullptr;
    KeshCreateBytePipe(cancel, 1 << 20, &logWriter, &logReader);
    IPrintReadStream* package = nullptr;
    KeshCreateMemoryReadStream(std::make_shared<const std::string>(h.package), &package);
    IInterFilterCommunicator* coreComm = nullptr;
    IInterFilterCommunicator* outputComm = nullptr;
    KeshCreateCommunicator(package, coreWriter, &coreComm);
    KeshCreateCommunicator(outputReader, logWriter, &outputComm);

    EXPECT_EQ(h.core->InitializeFilter(coreComm, h.bag, h.control), S_OK);
    EXPECT_EQ(output->InitializeFilter(outputComm, h.bag, h.control), S_OK);
    // Both threads take part in virtual time from the same instant on.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> ready{0};
    KeshResetSleepCounters();
    std::thread outputThread([&] {
      KeshThreadRegistration registered;
      ++ready;
      WaitForSingleObject(go, INFINITE);
      outputResult = output->StartOperation();
    });
    std::thread coreThread([&] {
      KeshThreadRegistration registered;
      ++ready;
      WaitForSingleObject(go, INFINITE);
      coreResult = h.core->StartOperation();
      coreWaits = KeshSleepThreadMs() / 1000;
    });
    while (ready < 2) std::this_thread::yield();
    SetEvent(go);
    coreThread.join();
    outputThread.join();
    CloseHandle(go);
    std::string log;
    char buffer[4096];
    for (;;) {
      ULONG n = 0;
      BOOL eof = FALSE;
      if (FAILED(logReader->ReadBytes(buffer, sizeof buffer, &n, &eof))) break;
      log.append(buffer, n);
      if (eof || n == 0) break;
    }
    for (IUnknown* p : std::initializer_list<IUnknown*>{coreWriter, outputReader, logWriter, logReader, package,
                                                        coreComm, outputComm, output})
      p->Release();
    FreeLibrary(module);
    return log;
  }

  struct Core : test::Harness {
    Core(const std::string& bytes, const test::Published& p) : test::Harness(bytes, p), package(bytes) {}
    std::string package;
  } h;
  HRESULT coreResult = E_PENDING, outputResult = E_PENDING;
  ULONGLONG coreWaits = 0;
};

class RenderPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    KeshDiagSetSink([](void*, const char*) {}, nullptr);
    KeshSetTimeScale(0);
    for (const char* name : {"KESH_TESTOUTPUT_CODE", "KESH_TESTOUTPUT_SLEEPS", "KESH_TESTOUTPUT_DIR",
                             "KESH_TESTOUTPUT_SHUTDOWN", "KESH_TESTOUTPUT_COLOR", "KESH_TESTOUTPUT_PLAIN"})
      unsetenv(name);
  }
};

TEST_F(RenderPipe, OnePageThroughTheTestOutputFilter) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kesh-raster-pages";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  setenv("KESH_TESTOUTPUT_DIR", dir.c_str(), 1);
  setenv("KESH_TESTOUTPUT_SLEEPS", "5", 1);
  PipeRun run(test::ReadFile(test::Fixture("onepage.xps")));
  const std::string log = run.Run();
  EXPECT_EQ(run.coreResult, S_OK);
  EXPECT_EQ(run.outputResult, S_OK);
  // The output filter published after five one-second waits; the core saw it
  // after five of its own (or six, when its read at the fifth second came
  // first: both wake at the same virtual instant).
  EXPECT_GE(run.coreWaits, 5u);
  EXPECT_LE(run.coreWaits, 6u);
  EXPECT_NE(log.find("render-infos 4\n"), std::string::npos) << log;
  EXPECT_NE(log.find("OnJobStart\nOnDocumentStart\ndocument 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("page 1 code 64 4760x6815 bpp 1 planes 1 dpi 600 margins 100 100 100 100 pad 0"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("OnPageEnd 0x00000000\nOnDocumentEnd 0x00000000\nOnJobEnd 0x00000000\ninput-end"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("bad header"), std::string::npos);
  EXPECT_EQ(run.h.control->finished, 2);
  // The page went to a PBM of the raster's size.
  std::ifstream pbm(dir / "page1-plane0.pbm", std::ios::binary);
  std::string magic;
  unsigned w = 0, hgt = 0;
  pbm >> magic >> w >> hgt;
  EXPECT_EQ(magic, "P4");
  EXPECT_EQ(w, 4760u);
  EXPECT_EQ(hgt, 6815u);
}

TEST_F(RenderPipe, ShutdownRequestedFromASecondPageBand) {
  setenv("KESH_TESTOUTPUT_SHUTDOWN", "2", 1);
  PipeRun run(test::ReadFile(test::Fixture("threepages.xps")));
  // The pipeline answers a shutdown request by shutting the filters down.
  run.h.control->onShutdown = [&] { run.h.core->ShutdownOperation(); };
  const std::string log = run.Run();
  EXPECT_TRUE(FAILED(run.coreResult));
  EXPECT_EQ(run.outputResult, S_OK);
  // Nothing reaches the output filter after its request.
  const size_t at = log.find("requesting shutdown\n");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.substr(at), "requesting shutdown\ninput-end\n") << log;
  EXPECT_EQ(run.h.control->shutdowns.size(), 2u);  // the output filter's and the core's
}

}  // namespace
}  // namespace kesh::render

#ifdef KESHRASTER_PATH
namespace kesh::render {
namespace {

// The library as the pipeline host loads it: its five exports, both classes,
// and nothing of the filter or the core visible by name.
TEST(RasterLibrary, ExportsAndClassObjects) {
  HMODULE module = LoadLibraryW(KeshWideFromUtf8(KESHRASTER_PATH).c_str());
  ASSERT_NE(module, nullptr);
  for (const char* name : {"DllMain", "DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  for (const char* name : {"XPSProcessJob", "RasterGetClassObject", "XPSHostStreamRequest"})
    EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
  auto get = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(module, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
  auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  EXPECT_EQ(registerServer(), S_OK);
  void* none = nullptr;
  EXPECT_EQ(get(KeshGuid("00000000-1111-2222-3333-444444444444"), IID_IClassFactory, &none),
            CLASS_E_CLASSNOTAVAILABLE);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get(CLSID_CCoOemFilterXpsRender, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IPrintPipelineFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter)), S_OK);
  factory->Release();
  EXPECT_EQ(canUnload(), S_FALSE);
  filter->Release();
  EXPECT_EQ(canUnload(), S_OK);
  ASSERT_EQ(get(CLSID_CCoCoreFilterXpsRender, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->Release();
  FreeLibrary(module);
}

}  // namespace
}  // namespace kesh::render
#endif
