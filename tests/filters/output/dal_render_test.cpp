// The render-side settings access behind the shared entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "driver/dal.h"
#include "filters/output/dal_render.h"
#include "filters/output/jcr.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "tests/filters/output/fake_store.h"
#include "tests/tools/kmws/kmws_test_util.h"
#include "tests/filters/output/recording_stream.h"

using namespace kmwstest;

namespace {

// Checks the settings calls of a render handle against a fake store: which source kinds are
// accepted, what the getters and setters answer, and how a handle without its tag is refused. The
// fixture makes a store-backed handle before a test body runs and destroys it afterwards, so those
// bodies only fill the store and call through the handle. The RenderHandle tests manage their own
// handles, because they look at creation, at a stale block and at the temporary flag file.
class RenderSettings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, &store, &handle), S_OK); }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, and then there is no handle to
    // destroy.
    if (handle) {
      EXPECT_EQ(dalDestroyRenderHandle(handle), S_OK);
    }
  }
  // A plain member, so the handle only borrows it; TearDown destroys the handle before the store
  // goes.
  FakeStore store;
  DALHANDLE handle = nullptr;
};

TEST(RenderHandle, CreateAndDestroy) {
  FakeStore store;
  // Starts non-null so that the checks below prove a refused create writes null.
  DALHANDLE h = reinterpret_cast<DALHANDLE>(1);
  for (DWORD kind : {0u, 5u, 8u, 11u}) {
    EXPECT_EQ(dalCreateRenderHandle(kind, &store, &h), E_FAIL);
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, nullptr, &h), E_FAIL);
  for (DWORD kind : {7u, 9u, 10u}) {
    ASSERT_EQ(dalCreateRenderHandle(kind, &store, &h), S_OK);
    const DalRenderContext* c = static_cast<const DalRenderContext*>(h);
    EXPECT_EQ(c->tag, DAL_RENDER_TAG);
    EXPECT_EQ(0, std::memcmp(h, "BPAD", 4));
    // Kind 9 fills slot 0, kind 7 slot 1 and kind 10 slot 2, so the slots do not follow numeric
    // order.
    EXPECT_EQ(c->sources[kind == 9 ? 0 : kind == 7 ? 1 : 2], &store);
    EXPECT_EQ(dalDestroyRenderHandle(h), S_OK);
  }
  EXPECT_EQ(dalDestroyRenderHandle(nullptr), E_FAIL);
  // Readable memory without the tag; it is a local array, so destroy has to refuse it rather than
  // release it.
  DWORD other[4] = {0x12345678, 0, 0, 0};
  EXPECT_EQ(dalDestroyRenderHandle(other), E_FAIL);
}

TEST_F(RenderSettings, EdgeCases) {
  DiagCapture diag;
  store.Text(40, "user01");
  store.Text(42, "Ann");
  store.Int(44, 1234);

  // Option item 38 of a ticket without a print-job feature: 1 and 0.
  WORD option = 77;
  EXPECT_EQ(dalGetOptionItem(handle, 38, &option), S_FALSE);
  // The preset 77 shows that this zero was written by the call.
  EXPECT_EQ(option, 0);
  store.Id(38, 12);
  // The entry was added after the handle was made, so the getter asks the store at each call.
  EXPECT_EQ(dalGetOptionItem(handle, 38, &option), S_OK);
  EXPECT_EQ(option, 12);
  // 38 asked as a long is the wrong type.
  LONG number = 5;
  EXPECT_EQ(dalGetLongItem(handle, 38, &number), E_NOTIMPL);

  // String 40: zero-size buffer gives 1 and the text length; a large buffer
  // gets the text without a terminator.
  DWORD needed = 0;
  EXPECT_EQ(dalGetStringItem(handle, 40, nullptr, 0, &needed), S_FALSE);
  EXPECT_EQ(needed, 6u);
  char buf[32];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(dalGetStringItem(handle, 40, buf, sizeof buf, &needed), S_OK);
  // The buffer was filled with x, so the seventh character shows that nothing follows the six
  // letters.
  EXPECT_EQ(std::string(buf, 7), "user01x");
  char small[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(dalGetStringItem(handle, 40, small, sizeof small, &needed), S_FALSE);
  // Six characters do not fit in four bytes, and the buffer is left as it was instead of taking a
  // part.
  EXPECT_EQ(std::string(small, 4), "abcd");
  // a text without a zero within its stored length counts as empty
  store.Text(41, "abc", 3);
  EXPECT_EQ(dalGetStringItem(handle, 41, buf, sizeof buf, &needed), S_OK);
  EXPECT_EQ(needed, 0u);

  // A password stored as an integer comes back as decimal text with its zero.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(dalGetStringItem(handle, 44, buf, sizeof buf, &needed), S_OK);
  // Four digits and the terminator make 5, whereas text item 40 counted its six letters alone.
  EXPECT_EQ(needed, 5u);
  EXPECT_STREQ(buf, "1234");

  // Setters only check the id.
  EXPECT_EQ(dalSetLongItem(handle, 34, 9), S_OK);
  EXPECT_EQ(dalGetLongItem(handle, 34, &number), E_NOTIMPL);
  // The 9 accepted by the setter is not kept: the read fails and leaves 0.
  EXPECT_EQ(number, 0);
  EXPECT_EQ(dalSetItemOn(handle, 36), S_OK);
  EXPECT_EQ(dalSetOptionItem(handle, 38, 13), S_OK);
  EXPECT_EQ(dalSetLongItem(handle, 9999, 1), E_NOTIMPL);
  EXPECT_NE(diag.text().find("ERROR RENDER: dalSetValueItemID Error(9999)\r\n"), std::string::npos);

  // A feature item needs the core driver: E_POINTER.
  EXPECT_EQ(dalGetOptionItem(handle, 243, &option), E_POINTER);
  EXPECT_NE(diag.text().find("ERROR RENDER: dalGetValueItemID Error(243)\r\n"), std::string::npos);
  // An unknown id: E_NOTIMPL.
  EXPECT_EQ(dalGetStringItem(handle, 9999, buf, sizeof buf, &needed), E_NOTIMPL);
  // This trace form carries the result in hex, 80004001 for E_NOTIMPL, ahead of the id; item 243
  // above gave the short form.
  EXPECT_NE(diag.text().find("ERROR RENDER: dalGetValueItemID Error[80004001]:(9999)\r\n"), std::string::npos);

  // The registry is out of reach, with both traces.
  diag.clear();
  DWORD pdl = 7;
  EXPECT_EQ(dalGetRegistry(handle, DAL_REG_DRIVERPDL, &pdl), E_FAIL);
  // A failed registry read leaves the caller's value alone.
  EXPECT_EQ(pdl, 7u);
  EXPECT_NE(diag.text().find("ERROR RENDER: dalGetValueItemID Error(169)\r\n"), std::string::npos);
  EXPECT_NE(diag.text().find("ERROR RENDER: dalGetRegistry(..) couldn't get hPrinter\r\n"), std::string::npos);
  EXPECT_NE(diag.text().find("ERR dal_hlsb ("), std::string::npos);
}

TEST_F(RenderSettings, PrinterNameComesBackAsUtf16) {
  store.Text(168, "Drucker \xC3\xA4");  // "Drucker ä"
  DWORD needed = 0;
  EXPECT_EQ(dalGetStringItem(handle, 168, nullptr, 0, &needed), S_FALSE);
  // Nine characters and a terminator make 10 UTF-16 units, and the size is counted in bytes, hence
  // 20.
  EXPECT_EQ(needed, 10u * 2);
  char16_t wide[16] = {};
  EXPECT_EQ(dalGetStringItem(handle, 168, wide, sizeof wide, &needed), S_OK);
  EXPECT_EQ(std::u16string(wide), u"Drucker \u00E4");
}

TEST(RenderHandle, UntaggedOrDestroyedHandlesAreRefused) {
  FakeStore store;
  store.Text(40, "user");
  DALHANDLE h = nullptr;
  ASSERT_EQ(dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, &store, &h), S_OK);
  // Copied while the handle is alive, because the block must not be read after the destroy. The
  // copy still points at the store, so only the cleared tag can explain the refusals.
  DalRenderContext copy = *static_cast<DalRenderContext*>(h);
  EXPECT_EQ(dalDestroyRenderHandle(h), S_OK);
  // a block that held a handle, its tag now cleared
  copy.tag = 0;
  char buf[8];
  DWORD needed = 0;
  LONG n = 0;
  WORD w = 0;
  EXPECT_EQ(dalGetStringItem(&copy, 40, buf, sizeof buf, &needed), E_FAIL);
  // With a valid handle item 34 gives E_NOTIMPL; E_FAIL here shows that the tag is checked before
  // the id.
  EXPECT_EQ(dalGetLongItem(&copy, 34, &n), E_FAIL);
  EXPECT_EQ(dalGetOptionItem(&copy, 38, &w), E_FAIL);
  EXPECT_EQ(dalSetLongItem(&copy, 34, 1), E_FAIL);
  EXPECT_EQ(dalGetStringItem(nullptr, 40, buf, sizeof buf, &needed), E_FAIL);
  DalValue v{};
  v.type = DAL_TYPE_LONG;
  EXPECT_EQ(dalGetValueItemID(&copy, 34, &v), E_FAIL);
}

TEST(RenderHandle, FlagFileIsNeverTouched) {
  FakeStore store;
  store.Id(38, 13);  // locked print
  DALHANDLE h = nullptr;
  ASSERT_EQ(dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, &store, &h), S_OK);
  WCHAR temp[300] = {};
  ASSERT_GT(GetTempPathW(300, temp), 0u);
  const std::filesystem::path flag = std::filesystem::path(KeshUtf8FromWide(temp)) / "KVTMP.BIN";
  std::error_code ec;
  // A file left by an earlier run would spoil the check below; the error code form does not throw.
  std::filesystem::remove(flag, ec);
  DiagCapture diag;
  RecordingStream s;
  // The update reports success although it writes neither to the stream nor to the file; the trace
  // checked below names the step that failed.
  EXPECT_EQ(jcrUpdateFlagFile(h, &s), S_OK);
  EXPECT_TRUE(s.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(flag));
  EXPECT_NE(diag.text().find("failed to RevertToPrinterSelf()\r\n"), std::string::npos);
  EXPECT_EQ(utlGetTempFlagPath(0, temp), 0);
  EXPECT_EQ(dalDestroyRenderHandle(h), S_OK);
}

}  // namespace
