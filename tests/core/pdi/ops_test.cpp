// Clip operators, bounding boxes, path save and restore with the clip list,
// and the solid colour.
#include <cstring>
#include <string>
#include <vector>

#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "tests/core/dl/logging_device.h"
#include "tests/core/pdi/recording_fixture.h"

namespace {

// Runs on the recording device with the page mode set and one clip, the device rectangle, on the
// state's list. The head of that list is the clip in force.
class OpsTest : public PdiRecordingTest {
 protected:
  void SetUp() override {
    PdiRecordingTest::SetUp();
    state_->device.mode = PDI_MODE_PAGE;
    ASSERT_EQ(PDIRinitclip(state_), 0);
  }
  int32_t ListLength() {
    int32_t n = 0;
    for (const PDIClip* c = state_->clipList; c; c = c->next) ++n;
    return n;
  }
  // Adds a closed rectangle to the current path as five points, the last from the closepath.
  void Rect(float x0, float y0, float x1, float y1) {
    ASSERT_EQ(PDIRmovetods(state_, x0, y0), 0);
    ASSERT_EQ(PDIRlinetods(state_, x1, y0), 0);
    ASSERT_EQ(PDIRlinetods(state_, x1, y1), 0);
    ASSERT_EQ(PDIRlinetods(state_, x0, y1), 0);
    ASSERT_EQ(PDIRclosepath(state_), 0);
  }
  // Uses EXPECT because an ASSERT cannot return from a function that yields a value.
  PDIBox DeviceBox() {
    PDIBox b{};
    EXPECT_EQ(PDIRclipbboxds(state_, &b.x0, &b.y0, &b.x1, &b.y1), 0);
    return b;
  }
};

TEST_F(OpsTest, InitclipInstallsTheDeviceRectangle) {
  state_->device.originX = 10;
  state_->device.originY = 20;
  state_->device.pageWidth = 100;
  state_->device.pageHeight = 50;
  // A second entry on the list lets the test see that initclip replaces the head and leaves the
  // one below.
  ASSERT_EQ(PDIRclipsave(state_), 0);
  ASSERT_EQ(ListLength(), 2);
  ASSERT_EQ(PDIRinitclip(state_), 0);
  // Only the clip in force is replaced.
  EXPECT_EQ(ListLength(), 2);
  const PDIClip* c = state_->clipList;
  EXPECT_EQ(c->shape, 1);
  EXPECT_EQ(c->polygon, nullptr);
  EXPECT_EQ(c->bounds.x0, 10);
  EXPECT_EQ(c->bounds.y0, 20);
  // Clip bounds include the last pixel: 10 + 100 - 1 = 109, and 20 + 50 - 1 = 69 for y.
  EXPECT_EQ(c->bounds.x1, 109);
  EXPECT_EQ(c->bounds.y1, 69);
}

TEST_F(OpsTest, InitclipWithoutAPathTableAnswers12) {
  // A state straight from creation, without the setup that the fixture gives state_. The failed
  // call must not leave a half-made clip on the list.
  PDIState* bare = PDICreateState(&ctx_);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(PDIRinitclip(bare), 12);
  EXPECT_EQ(bare->clipList, nullptr);
  PDIDestroyState(bare);
}

TEST_F(OpsTest, ClipsaveRefusesThe52ndEntry) {
  // With the clip from SetUp, fifty saves make 51 entries, the most the list takes.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(PDIRclipsave(state_), 0) << i;
  EXPECT_EQ(ListLength(), 51);
  EXPECT_EQ(PDIRclipsave(state_), 10);
  // The refused save adds nothing, and taking one entry off makes room for the next.
  EXPECT_EQ(ListLength(), 51);
  ASSERT_EQ(PDIRcliprestore(state_, nullptr), 0);
  EXPECT_EQ(PDIRclipsave(state_), 0);
}

TEST_F(OpsTest, CliprestoreFallsBackToTheRecordsFirstClip) {
  // A record holding a clip list (0,0)-(9,9) over (0,0)-(99,99).
  PDIPathSaveRecord record{};
  record.clip = PDIClipNew(&ctx_, 0, 0, 9, 9);
  record.clip->next = PDIClipNew(&ctx_, 0, 0, 99, 99);
  ASSERT_EQ(ListLength(), 1);
  // Restoring removes the single entry, which would leave the state without a clip, so the
  // record's first clip is copied in. Its second clip is not, hence the length of 1.
  ASSERT_EQ(PDIRcliprestore(state_, &record), 0);
  ASSERT_EQ(ListLength(), 1);
  EXPECT_NE(state_->clipList, record.clip) << "a copy";
  EXPECT_EQ(state_->clipList->bounds.x1, 9);
  // With entries left, the record is not used.
  ASSERT_EQ(PDIRclipsave(state_), 0);
  // Two entries go down to one, so the fallback is not needed.
  ASSERT_EQ(PDIRcliprestore(state_, &record), 0);
  EXPECT_EQ(ListLength(), 1);
  // The state works on a copy, so the record's own list still belongs to the test and is freed
  // here.
  PDIClipListFree(state_, &record.clip);
  // Without a record the list may become empty.
  ASSERT_EQ(PDIRcliprestore(state_, nullptr), 0);
  EXPECT_EQ(state_->clipList, nullptr);
}

TEST_F(OpsTest, BoundingBoxesInDeviceAndUserSpace) {
  float x0, y0, x1, y1;
  // No clip at all.
  PDIClip* saved = state_->clipList;
  // The list is taken off by hand and put back below, so the state gets its clip back instead of
  // losing track of it.
  state_->clipList = nullptr;
  // The same lack of a clip is reported as 13 by the device-space call and as 3 by the user-space
  // call.
  EXPECT_EQ(PDIRclipbboxds(state_, &x0, &y0, &x1, &y1), 13);
  EXPECT_EQ(PDIRclipbbox(state_, &x0, &y0, &x1, &y1), 3);
  EXPECT_EQ(PDIRpathbbox(state_, &x0, &y0, &x1, &y1, 0), 13);
  state_->clipList = saved;

  // User space: the device box under the inverse CTM.
  const PDIMatrix scale{2, 0, 0, 4, 10, 0, 0};
  // The CTM maps x to 2x + 10 and y to 4y, so device x = 0 comes from user x = (0 - 10) / 2 = -5.
  PDIRconcat(state_, &scale);
  ASSERT_EQ(PDIRclipbbox(state_, &x0, &y0, &x1, &y1), 0);
  EXPECT_FLOAT_EQ(x0, -5);
  EXPECT_FLOAT_EQ(y0, 0);
  EXPECT_FLOAT_EQ(x1, (255.0f - 10) / 2);
  EXPECT_FLOAT_EQ(y1, 255.0f / 4);
  const PDIMatrix singular{0, 0, 0, 0, 0, 0, 0};
  // Without a usable inverse the device box cannot be taken to user space, and the call answers 7.
  PDIRsetmatrix(state_, &singular, nullptr);
  EXPECT_EQ(PDIRclipbbox(state_, &x0, &y0, &x1, &y1), 7);
}

TEST_F(OpsTest, BoxOfAClipWithAPolygonOrEnclosingNothing) {
  PDIClip* c = state_->clipList;
  c->polygon = PDIPolyNew(&ctx_, PDI_POLY_MEMORY);
  ASSERT_NE(c->polygon, nullptr);
  c->polygon->x0 = 20;
  c->polygon->y0 = -5;
  c->polygon->x1 = 300;
  c->polygon->y1 = 40.5f;
  // The result is the polygon's box cut to the clip bounds of 0 to 255: -5 is raised to 0 and 300
  // lowered to 255, while 20 and 40.5 stay.
  const PDIBox b = DeviceBox();
  EXPECT_EQ(b.x0, 20);
  EXPECT_EQ(b.y0, 0);
  EXPECT_EQ(b.x1, 255);
  EXPECT_EQ(b.y1, 40.5f);
  // This flag outweighs both the bounds and the polygon, which are left as they were.
  c->allClipped = 1;
  float x0, y0, x1, y1;
  EXPECT_EQ(PDIRclipbboxds(state_, &x0, &y0, &x1, &y1), 13);
  EXPECT_EQ(PDIRclipbbox(state_, &x0, &y0, &x1, &y1), 3);
}

TEST_F(OpsTest, ThinClipBoxesInContextKind6) {
  PDIClip* c = state_->clipList;
  // The box is about 0.0005 wide. Kind 1 accepts it; in kind 6 the device-space call refuses it,
  // though the user-space call still returns it.
  c->bounds = PDIBox{5, 5, 5.0005f, 50};
  float x0, y0, x1, y1;
  state_->contextKind = 1;
  EXPECT_EQ(PDIRclipbboxds(state_, &x0, &y0, &x1, &y1), 0);
  state_->contextKind = 6;
  EXPECT_EQ(PDIRclipbboxds(state_, &x0, &y0, &x1, &y1), 13);
  ASSERT_EQ(PDIRclipbbox(state_, &x0, &y0, &x1, &y1), 0);
  EXPECT_FLOAT_EQ(x1, 5.0005f);
  // Unusable for the path box: the path's own box comes back.
  Rect(1, 2, 3, 4);
  ASSERT_EQ(PDIRpathbbox(state_, &x0, &y0, &x1, &y1, 0), 0);
  EXPECT_EQ(x0, 1);
  EXPECT_EQ(y1, 4);
  PDIRnewpath(state_);
  // With neither a path nor a usable clip box there is nothing to return.
  EXPECT_EQ(PDIRpathbbox(state_, &x0, &y0, &x1, &y1, 0), 13);
}

TEST_F(OpsTest, PathBoxClippedToTheClipBox) {
  state_->clipList->bounds = PDIBox{10, 10, 100, 100};
  struct Case {
    PDIBox path;
    // Matters just when the two boxes do not meet: 0 picks the clip box and 1 the path box. The
    // second case sets it with overlapping boxes and still gets the intersection.
    int32_t prefer;
    PDIBox want;
  } cases[] = {
      {{50, 60, 150, 70}, 0, {50, 60, 100, 70}},    // overlapping: the intersection
      {{0, 0, 20, 30}, 1, {10, 10, 20, 30}},
      {{200, 200, 300, 300}, 0, {10, 10, 100, 100}},  // outside: the clip box
      {{200, 200, 300, 300}, 1, {200, 200, 300, 300}},  // or the path box
  };
  for (const Case& c : cases) {
    // Asking for the box does not use up the path, so the rectangle of the last case has to be
    // cleared.
    PDIRnewpath(state_);
    Rect(c.path.x0, c.path.y0, c.path.x1, c.path.y1);
    PDIBox b{};
    ASSERT_EQ(PDIRpathbbox(state_, &b.x0, &b.y0, &b.x1, &b.y1, c.prefer), 0);
    EXPECT_EQ(b.x0, c.want.x0) << c.path.x0 << " " << c.prefer;
    EXPECT_EQ(b.y0, c.want.y0);
    EXPECT_EQ(b.x1, c.want.x1);
    EXPECT_EQ(b.y1, c.want.y1);
  }
  // No path: the clip box.
  PDIRnewpath(state_);
  PDIBox b{};
  ASSERT_EQ(PDIRpathbbox(state_, &b.x0, &b.y0, &b.x1, &b.y1, 1), 0);
  // The clip box is returned although the path box was preferred.
  EXPECT_EQ(b.x1, 100);
}

TEST_F(OpsTest, PathSaveCarriesTheClipListAcrossNestedDrawing) {
  ASSERT_EQ(PDIRclipsave(state_), 0);  // two entries
  Rect(1, 1, 5, 5);
  PDIClip* outer = state_->clipList;
  // The record is copied into a local, and both restores below work on that copy.
  PDIPathSaveRecord saved = *PDIPathSave(state_);
  ASSERT_NE(saved.clip, nullptr);
  EXPECT_NE(saved.clip, outer) << "the record holds a copy";
  EXPECT_EQ(state_->clipList, outer);
  // Saving copies both entries into the record and then cuts the state's list down to its head, so
  // nested drawing starts with one clip.
  EXPECT_EQ(ListLength(), 1) << "the clip in force stays alone on the state's list";
  int32_t n = 0;
  for (const PDIClip* c = saved.clip; c; c = c->next) ++n;
  EXPECT_EQ(n, 2);

  // Nested drawing narrows the clip and builds a path of its own.
  PDIPathView nested{};
  PDIGetPath(state_, &nested);
  // The saved path is out of the way, so nested drawing starts with an empty one.
  EXPECT_EQ(nested.end, nested.first);
  Rect(50, 50, 60, 60);
  // A narrower page makes the nested clip differ from the saved one: 0 + 7 - 1 = 6.
  state_->device.pageWidth = 7;
  ASSERT_EQ(PDIRinitclip(state_), 0);
  ASSERT_EQ(state_->clipList->bounds.x1, 6);

  PDIPathRestoreKeepClip(state_, &saved);
  EXPECT_EQ(ListLength(), 2);
  EXPECT_EQ(state_->clipList->bounds.x1, 255) << "the saved clip is in force again";
  PDIPathView v{};
  PDIGetPath(state_, &v);
  EXPECT_EQ(v.end - v.first, 5);
  // The third point is the corner (5, 5) of the outer rectangle, so the nested path is gone.
  EXPECT_EQ(v.first[2].x, 5);
  // KeepClip left a copy in the record: it can be restored again.
  ASSERT_NE(saved.clip, nullptr);
  EXPECT_NE(saved.clip, state_->clipList);
  PDIClip* before = state_->clipList;
  PDIPathRestore(state_, &saved);
  // This restore leaves the record without a list, unlike the one that keeps the clip.
  EXPECT_EQ(saved.clip, nullptr);
  EXPECT_NE(state_->clipList, before);
  EXPECT_EQ(ListLength(), 2);
  // A record without a list leaves the clip alone.
  before = state_->clipList;
  PDIPathRestore(state_, &saved);
  EXPECT_EQ(state_->clipList, before);
}

TEST_F(OpsTest, SetColorSendsSixteenBytesForOneComponent) {
  std::vector<std::string> log;
  DLDevice* d = LoggingDeviceCreate(&ctx_, &log, 16);
  PDISetDevice(state_, d, 0);
  const uint8_t grey[1] = {0x80};
  const uint8_t cmyk[4] = {1, 2, 3, 4};
  struct Case {
    DLColorFormat format;
    const uint8_t* colour;
    int32_t release;
    std::string sent;
  } cases[] = {
      {0x1C7, grey, 1, "SetColor 80808080808080808080808080808080"},
      {0x1C7, grey, 0, "SetColorKeepPattern 80808080808080808080808080808080"},
      {0x301C7, cmyk, 1, "SetColor 01020304000000000000000000000000"},
  };
  for (const Case& c : cases) {
    log.clear();
    // The format decides how many bytes of the colour are read, so it has to be set before the
    // colour.
    PDISetColorFormat(state_, c.format);
    ASSERT_EQ(PDIRsetColor(state_, c.colour, c.release), 0);
    // One colour must reach the device as one call. A single component is repeated over all 16
    // bytes; four components are sent once and followed by zeros. The release argument chooses
    // between the two device calls.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], c.sent);
  }
  EXPECT_EQ(PDIRsetColor(state_, nullptr, 1), 9);
  EXPECT_EQ(PDIRsetColor(nullptr, grey, 1), 9);
  PDISetColorFormat(state_, DL_FORMAT_NONE);
  // Without a colour format the components cannot be laid out, and the answer is again 9.
  EXPECT_EQ(PDIRsetColor(state_, grey, 1), 9);
  // A valid format is put back, so the last failure can come from the device alone.
  PDISetColorFormat(state_, 0x1C7);
  // The device's own error is not passed on; the caller gets 9 here as well.
  d->operations.DLSetColor = [](DLDevice*, const uint8_t*) -> DLStatus { return DL_NO_MEMORY; };
  EXPECT_EQ(PDIRsetColor(state_, grey, 1), 9);
}

}  // namespace
