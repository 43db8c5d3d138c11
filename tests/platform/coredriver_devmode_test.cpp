// The core-driver stand-in's DEVMODE building through a plug-in's
// IPrintOemCommon::DevMode, against a recording plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/coredriver.h"
#include "platform/printoem.h"
#include "platform/unknown_impl.h"
#include "tests/printer_folder.h"

namespace {

// A plug-in with a part of `size` bytes: it records each call and fills its
// default part with 0x5A.
class RecordingPlugin final : public KeshUnknown<IPrintOemCommon> {
 public:
  struct Call {
    DWORD mode;
    OEMDMPARAM param;
    std::vector<BYTE> in;  // the input part as it was handed over
  };
  explicit RecordingPlugin(DWORD size) : size_(size) {}
  HRESULT GetInfo(DWORD, PVOID, DWORD, PDWORD) override { return E_NOTIMPL; }
  HRESULT DevMode(DWORD mode, POEMDMPARAM param) override {
    // Copied before anything is written to param, so the size call is recorded with the cbBufSize
    // it arrived with, 0, and not the 100 filled in below.
    Call c{mode, *param, {}};
    if (param->pOEMDMIn) {
      auto* in = static_cast<const BYTE*>(param->pOEMDMIn);
      // Copies size_ bytes without looking at cbBufSize, so an input part has to be at least that
      // long.
      c.in.assign(in, in + size_);
    }
    calls.push_back(c);
    if (mode == OEMDM_SIZE) param->cbBufSize = size_;
    if (mode == OEMDM_DEFAULT) std::memset(param->pOEMDMOut, 0x5A, param->cbBufSize);
    // The failing call is still recorded and still does its work; only the returned code changes.
    return fail == mode ? E_FAIL : S_OK;
  }
  std::vector<Call> calls;
  // The mode whose call should fail; with 0, the modes used in these tests all succeed.
  DWORD fail = 0;

 private:
  DWORD size_;
};

class CoreDevmode : public ::testing::Test {
 protected:
  // A failed open is a fatal failure in SetUp, so the test body does not run without a driver.
  void SetUp() override { ASSERT_EQ(KeshCoreDriverOpen(printer_.Name().c_str(), &driver_), S_OK); }
  void TearDown() override { KeshCoreDriverClose(driver_); }
  // A member, so the printer exists before SetUp opens it by name and outlives the close in
  // TearDown.
  kesh_test::FixturePrinter printer_{"kesh-xps", u"Kesh Core Devmode"};
  KeshCoreDriver* driver_ = nullptr;
  // This and module_ are only compared with what the plug-in receives; they differ so that
  // swapping them would show.
  HANDLE printerHandle_ = reinterpret_cast<HANDLE>(0x11);
  HMODULE module_ = reinterpret_cast<HMODULE>(0x22);
};

TEST_F(CoreDevmode, BuildAsksTheSizeThenTheDefaults) {
  RecordingPlugin plugin(100);
  std::vector<BYTE> dm;
  ASSERT_EQ(KeshCoreDriverBuildDevmode(driver_, &plugin, printerHandle_, module_, &dm), S_OK);
  const DWORD core = KeshCoreDriverCorePartSize(driver_);
  // The block is laid out as the public DEVMODEW, then the core part, then the plug-in's 100
  // bytes.
  ASSERT_EQ(dm.size(), sizeof(DEVMODEW) + core + 100);
  auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
  EXPECT_EQ(d->dmSize, sizeof(DEVMODEW));
  // Counts both private parts but not the public structure.
  EXPECT_EQ(d->dmDriverExtra, core + 100);
  ASSERT_EQ(plugin.calls.size(), 2u);
  EXPECT_EQ(plugin.calls[0].mode, OEMDM_SIZE);
  EXPECT_EQ(plugin.calls[0].param.cbSize, sizeof(OEMDMPARAM));
  EXPECT_EQ(plugin.calls[0].param.hPrinter, printerHandle_);
  EXPECT_EQ(plugin.calls[0].param.hModule, module_);
  // No buffer exists yet at this point: the answer to this call decides how large the plug-in's
  // part will be.
  EXPECT_EQ(plugin.calls[0].param.cbBufSize, 0u);
  EXPECT_EQ(plugin.calls[1].mode, OEMDM_DEFAULT);
  EXPECT_EQ(plugin.calls[1].param.cbBufSize, 100u);
  EXPECT_EQ(plugin.calls[1].param.pOEMDMIn, nullptr);
  // Together with the last byte below, this checks both ends of the plug-in's part, so a fill that
  // is shifted or too short would show.
  EXPECT_EQ(dm[sizeof(DEVMODEW) + core], 0x5A);
  EXPECT_EQ(dm.back(), 0x5A);
  // The core part is the model's defaults.
  EXPECT_EQ(KeshCoreDriverSelection(driver_, d, DWORD(dm.size()), "Duplex"), "NONE");

  RecordingPlugin failing(100);
  // The size call still succeeds, so the build breaks off at its second step, and the caller's
  // vector must stay empty even then.
  failing.fail = OEMDM_DEFAULT;
  std::vector<BYTE> none;
  EXPECT_EQ(KeshCoreDriverBuildDevmode(driver_, &failing, printerHandle_, module_, &none), E_FAIL);
  EXPECT_TRUE(none.empty());
}

TEST_F(CoreDevmode, TakeHandsTheApplicationsPartOver) {
  RecordingPlugin plugin(64);
  std::vector<BYTE> app;
  ASSERT_EQ(KeshCoreDriverBuildDevmode(driver_, &plugin, printerHandle_, module_, &app), S_OK);
  const DWORD core = KeshCoreDriverCorePartSize(driver_);
  auto* a = reinterpret_cast<DEVMODEW*>(app.data());
  a->dmCopies = 3;
  for (size_t i = 0; i < 64; ++i) app[sizeof(DEVMODEW) + core + i] = BYTE(i);
  for (DWORD mode : {OEMDM_CONVERT, OEMDM_MERGE}) {
    // The plug-in is shared by both rounds, so the old calls have to go for index 2 to mean this
    // round's third call.
    plugin.calls.clear();
    std::vector<BYTE> dm;
    ASSERT_EQ(KeshCoreDriverTakeDevmode(driver_, &plugin, printerHandle_, module_, a, DWORD(app.size()), mode, &dm),
              S_OK);
    ASSERT_EQ(plugin.calls.size(), 3u);
    const RecordingPlugin::Call& c = plugin.calls[2];
    EXPECT_EQ(c.mode, mode);
    EXPECT_EQ(c.param.pPublicDMIn, a);
    // Points into the application's own block, so the part is handed over in place and not as a
    // copy.
    EXPECT_EQ(c.param.pOEMDMIn, app.data() + sizeof(DEVMODEW) + core);
    // The plug-in wrote straight into the buffer that is returned, so the vector must not be
    // reallocated after this call.
    EXPECT_EQ(c.param.pOEMDMOut, dm.data() + sizeof(DEVMODEW) + core);
    EXPECT_EQ(c.param.cbBufSize, 64u);
    // The recording plug-in never touches the public part, so the 3 was carried over by the
    // driver.
    EXPECT_EQ(reinterpret_cast<DEVMODEW*>(dm.data())->dmCopies, 3);
    EXPECT_EQ(reinterpret_cast<DEVMODEW*>(dm.data())->dmDriverExtra, core + 64);
  }
  // An application DEVMODE without the plug-in's part: no input part.
  std::vector<BYTE> bare(app.begin(), app.begin() + sizeof(DEVMODEW) + core);
  // Shrunk along with the block; left at core + 64 it would claim 64 bytes that were cut off.
  reinterpret_cast<DEVMODEW*>(bare.data())->dmDriverExtra = WORD(core);
  plugin.calls.clear();
  std::vector<BYTE> dm;
  ASSERT_EQ(KeshCoreDriverTakeDevmode(driver_, &plugin, printerHandle_, module_,
                                      reinterpret_cast<DEVMODEW*>(bare.data()), DWORD(bare.size()), OEMDM_CONVERT, &dm),
            S_OK);
  EXPECT_EQ(plugin.calls.back().param.pOEMDMIn, nullptr);
  // A DEVMODE whose sizes overrun its block is refused.
  reinterpret_cast<DEVMODEW*>(bare.data())->dmDriverExtra = WORD(core + 1);
  // The block holds core private bytes and now claims core + 1, so an overrun of a single byte is
  // enough for the refusal.
  EXPECT_EQ(KeshCoreDriverTakeDevmode(driver_, &plugin, printerHandle_, module_,
                                      reinterpret_cast<DEVMODEW*>(bare.data()), DWORD(bare.size()), OEMDM_MERGE, &dm),
            E_INVALIDARG);
}

}  // namespace
