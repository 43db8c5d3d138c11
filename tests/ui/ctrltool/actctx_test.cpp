// The pages' activation context: keshpanel's manifest resource, the calls
// bound from the KERNEL32 pseudo-module, and their failures.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/actctx.h"
#include "platform/builtin.h"
#include "tests/driver/dal_fixture.h"
#include "tests/driver/diag_capture.h"
#include "ui/ctrltool/ctu.h"

namespace {

// The one handle that the use counts and the hidden exports refer to.
HMODULE Kernel32() { return KeshBuiltinModule(u"KERNEL32.DLL"); }

// keshpanel.dll loaded as the resource module of a settings context.
struct Panel {
  Panel() {
    // Mapping as a data file is enough to read resources and runs no code of the library.
    module = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(module, nullptr);
    // ctuCreateActCtx takes the module from the session, so this has to be set before the context
    // is used.
    f.session.module = module;
  }
  ~Panel() { FreeLibrary(module); }
  HMODULE module = nullptr;
  DalFixture f;
};

// Takes an export of KERNEL32 away while it lives.
struct Hidden {
  // Keeps only the pointer, so the name must outlive the object; the callers pass literals. The
  // scope also limits the hiding, which would otherwise reach the tests that follow.
  explicit Hidden(const char* name) : name(name) { KeshBuiltinHideExport(Kernel32(), name, true); }
  ~Hidden() { KeshBuiltinHideExport(Kernel32(), name, false); }
  const char* name;
};

TEST(CtuActCtx, HandleForKeshpanelsManifest) {
  Panel panel;
  KeshActCtxClearJournal();
  // Counts are compared with a starting value, so contexts left by other tests do not matter.
  const size_t live = KeshActCtxLiveCount();
  const KeshBuiltinUse before = KeshBuiltinUses(Kernel32());
  HANDLE handle = ctuCreateActCtx(&panel.f.context);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // INVALID_HANDLE_VALUE is the failure answer, but null is no usable handle either, so both are
  // excluded.
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(KeshActCtxLiveCount(), live + 1);

  std::vector<KeshActCtxCall> journal = KeshActCtxJournal();
  ASSERT_EQ(journal.size(), 1u);
  const KeshActCtxCall& call = journal[0];
  EXPECT_TRUE(call.create);
  EXPECT_EQ(call.size, sizeof(ACTCTXA));
  // 0x80 is ACTCTX_FLAG_HMODULE_VALID and 0x08 is ACTCTX_FLAG_RESOURCE_NAME_VALID: the manifest is
  // looked up by resource number in the given module.
  EXPECT_EQ(call.flags, 0x88u);
  EXPECT_EQ(call.resource, 2u);
  EXPECT_EQ(call.module, panel.module);
  EXPECT_EQ(call.source, KESHPANEL_PATH);  // the module's full path, narrow
  EXPECT_EQ(call.handle, handle);

  ctuReleaseActCtx(handle);
  EXPECT_EQ(KeshActCtxLiveCount(), live);
  journal = KeshActCtxJournal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_FALSE(journal[1].create);
  EXPECT_EQ(journal[1].handle, handle);
  // Each call loads KERNEL32 and frees it again.
  const KeshBuiltinUse after = KeshBuiltinUses(Kernel32());
  // One load for the create and one for the release.
  EXPECT_EQ(after.loads - before.loads, 2);
  EXPECT_EQ(after.frees - before.frees, 2);
}

// A context that is missing or not a settings context leaves the module null:
// the program, which has no manifest.
TEST(CtuActCtx, WithoutTheModuleThereIsNoManifest) {
  DalFixture f;
  // With its tag cleared the context is no longer recognised, so it must act exactly like the null
  // one in the loop.
  f.context.tag = 0;
  for (DALHANDLE context : {DALHANDLE(nullptr), DALHANDLE(&f.context)}) {
    KeshActCtxClearJournal();
    EXPECT_EQ(ctuCreateActCtx(context), INVALID_HANDLE_VALUE);
    std::vector<KeshActCtxCall> journal = KeshActCtxJournal();
    ASSERT_EQ(journal.size(), 1u);
    // The call is still made, with the same flags and a null module; the failure comes from the
    // lookup, not from an early return.
    EXPECT_EQ(journal[0].module, nullptr);
    EXPECT_EQ(journal[0].flags, 0x88u);
  }
}

TEST(CtuActCtx, ReleasingMinusOneLoadsAndFreesTheLibraryOnly) {
  KeshActCtxClearJournal();
  const KeshBuiltinUse before = KeshBuiltinUses(Kernel32());
  // The answer of a failed create can be passed on without a check: no release reaches the
  // journal.
  ctuReleaseActCtx(INVALID_HANDLE_VALUE);
  const KeshBuiltinUse after = KeshBuiltinUses(Kernel32());
  EXPECT_EQ(after.loads - before.loads, 1);
  EXPECT_EQ(after.frees - before.frees, 1);
  EXPECT_TRUE(KeshActCtxJournal().empty());
}

TEST(CtuActCtx, WithoutTheExportsTracedAndNothingMade) {
  Panel panel;
  {
    Hidden hidden("CreateActCtxA");
    DiagCapture capture;
    KeshActCtxClearJournal();
    const KeshBuiltinUse before = KeshBuiltinUses(Kernel32());
    EXPECT_EQ(ctuCreateActCtx(&panel.f.context), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(capture.Contains("failed load address of CreateActCtx(..)\r\n")) << capture.Text();
    EXPECT_TRUE(KeshActCtxJournal().empty());
    // Only the balance is checked, so an early return on the missing export must still free what
    // it loaded.
    const KeshBuiltinUse after = KeshBuiltinUses(Kernel32());
    EXPECT_EQ(after.frees - before.frees, after.loads - before.loads);
  }
  // The inner scope has ended and the export is back, so this create succeeds and provides a
  // handle for the second half.
  HANDLE handle = ctuCreateActCtx(&panel.f.context);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const size_t live = KeshActCtxLiveCount();
  {
    Hidden hidden("ReleaseActCtx");
    DiagCapture capture;
    ctuReleaseActCtx(handle);
    EXPECT_TRUE(capture.Contains("failed load address of ReleaseActCtx(..)\r\n")) << capture.Text();
    // Without the export the handle stays alive, and so the release after this scope can still
    // bring the count down by one.
    EXPECT_EQ(KeshActCtxLiveCount(), live);
  }
  ctuReleaseActCtx(handle);
  EXPECT_EQ(KeshActCtxLiveCount(), live - 1);
}

// The resource is the committed manifest, byte for byte (whose content the
// script test checks with xml.etree).
TEST(CtuActCtx, ManifestResourceIsTheCommittedFile) {
  Panel panel;
  HRSRC found = FindResourceW(panel.module, MAKEINTRESOURCEW(2), RT_MANIFEST);
  ASSERT_NE(found, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(panel.module, found)));
  std::string resource(bytes, SizeofResource(panel.module, found));
  std::ifstream in(KESH_PANEL_MANIFEST, std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(resource, file.str());
  // The number matters: under 1 nothing may be found, since ctuCreateActCtx asks for resource 2.
  EXPECT_EQ(FindResourceW(panel.module, MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr);
}

}  // namespace
