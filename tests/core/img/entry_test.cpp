// Image entry: the direct/general choice against the banded page device and
// device doubles, and the row routine each preparation installs.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/pdi/pdidevice.h"
#include "img_fixture.h"

namespace {

// Counts the image allocator's calls (the grid check is the only allocation
// the path choice makes).
int32_t gAllocs;
// The hook passes its arguments on to CoreAlloc unchanged, so counting does not alter what the
// image code receives. It captures nothing, so the count has to live in a global.
IMGImageDesc CountingDesc(PMContext* ctx) {
  IMGImageDesc im = ImgDesc(ctx);
  im.alloc = [](PMContext* c, size_t n, const char* file, int line) {
    ++gAllocs;
    return CoreAlloc(c, n, file, line);
  };
  return im;
}

// Answers of a device double; -1 leaves a query unanswered.
struct Answers {
  // Zero is a real answer here, a refusal in the "turns refused" case, so only negative values can
  // stand for silence.
  int32_t q0 = -1, q1 = -1, q2 = -1, q3 = -1;
  float q16 = -1;
};

// A graphics state whose device is the banded page device, or a double that
// answers a chosen set of queries.
class EntryTest : public ImgTest {
 protected:
  // Opens a 1000 by 1000 page with an identity matrix. The frame callback and the dimensions go in
  // before PDICreateDevice, whose success value is 1 where the other two calls return 0.
  void PageDevice(DLColorFormat format) {
    ASSERT_EQ(PDIframedevice(state_, [](PDIState*, PDIFrameCallbacks*) { return 1; }), 0);
    const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(PDIdimensions(state_, 1000, 1000, format, &identity, nullptr), 0);
    ASSERT_EQ(PDICreateDevice(state_), 1);
  }
  // Static because the query lambda captures nothing. There is one set of answers for the whole
  // class, so a second DoubleDevice call changes what an earlier double would reply.
  static inline Answers answers_;
  // Starts from a null device and replaces only its query entry, so the other operations stay as
  // DLNullCreate left them.
  void DoubleDevice(Answers a) {
    answers_ = a;
    DLDevice* d = DLNullCreate(state_, DLFormatMake(8, 8, false, false, 1), &ctx_);
    ASSERT_NE(d, nullptr);
    d->operations.DLQuery = [](DLDevice*, int32_t kind, void* record, void*) -> DLStatus {
      // A kind outside 0 to 3 maps to -1 and so ends in the refusal below, just like a listed kind
      // whose answer was left at -1.
      const int32_t v = kind == 0 ? answers_.q0 : kind == 1 ? answers_.q1 : kind == 2 ? answers_.q2 : kind == 3 ? answers_.q3 : -1;
      // Query 16 writes a float into the record and the others an int32_t, so it is handled before
      // the common integer store. Left at -1, it falls through with v = -1 and is refused.
      if (kind == 16 && answers_.q16 >= 0) {
        *static_cast<float*>(record) = answers_.q16;
        return DL_OK;
      }
      if (v < 0) return DL_BAD_ARGUMENT;
      *static_cast<int32_t*>(record) = v;
      return DL_OK;
    };
    // The answers and the query entry are both in place before the state takes the device, so a
    // query made while it is being set already gets the double's replies.
    PDISetDevice(state_, d, 0);
  }
  // The device and the page device are released first, because the base fixture counts the blocks
  // still allocated.
  void TearDown() override {
    PDIEndDevice(state_, 0);
    PDISetPageDevice(state_, nullptr);
    ImgTest::TearDown();
  }
};

// Places a width x height image by m on its device bounding box.
void PlaceOnBox(IMGImageDesc* im, int32_t width, int32_t height, IMGMatrix m) {
  // The extremes start inverted, so the first corner replaces all four. Bits 0 and 1 of k pick the
  // corner: k = 2 is (0, height).
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (int k = 0; k < 4; ++k) {
    const double sx = (k & 1) ? width : 0, sy = (k & 2) ? height : 0;
    const double x = m.a * sx + m.c * sy + m.e, y = m.b * sx + m.d * sy + m.f;
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  // Each edge is rounded to the nearest integer, halves upward, and the size is the difference of
  // rounded edges. A 100 x 100 image under Turned(45) spans x 229.29 to 370.71 and y 300 to
  // 441.42, giving a box at (229, 300) of 142 by 141.
  const int32_t bx = int32_t(std::floor(x0 + 0.5)), by = int32_t(std::floor(y0 + 0.5));
  ImgPlace(im, width, height, m, bx, by, int32_t(std::floor(x1 + 0.5)) - bx, int32_t(std::floor(y1 + 0.5)) - by);
}

IMGMatrix Scaled(double s, double e = 10, double f = 20) { return IMGMatrix{s, 0, 0, s, e, f}; }
// The origin goes to (300, 300) so that a turned 100 x 100 image, which reaches left of its
// origin, still lies at positive page coordinates.
IMGMatrix Turned(double degrees, double s = 1) {
  const double r = degrees * M_PI / 180;
  return IMGMatrix{s * std::cos(r), s * std::sin(r), -s * std::sin(r), s * std::cos(r), 300, 300};
}

TEST_F(EntryTest, ChoiceOnTheBandedPageDevice) {
  PageDevice(DLFormatMake(8, 8, false, false, 1));
  const DLColorFormat grey8 = DLFormatMake(8, 8, false, false, 1);
  // bottomUp follows the sign of a*d - b*c. The quarter turn gives 0*0 - (-1)*1 = 1 and expects no
  // flag, while the transposed case gives 0*0 - 1*1 = -1 and expects IMG_BOTTOM_UP. gridChecked
  // tells two refusals apart: x0.9 is turned down without an allocation, x0.95 only after one.
  struct Case {
    const char* name;
    IMGMatrix m;
    DLColorFormat format;
    bool direct, gridChecked;
    uint32_t bottomUp;
  } cases[] = {
      {"x1", Scaled(1), grey8, true, false, 0},
      {"x2", Scaled(2), grey8, true, false, 0},
      {"x0.9", Scaled(0.9), grey8, false, false, 0},
      {"x0.95", Scaled(0.95), grey8, false, true, 0},
      {"45 degrees", Turned(45), grey8, false, false, 0},
      {"quarter turn", IMGMatrix{0, -1, 1, 0, 10, 200}, grey8, true, false, 0},
      {"half turn", IMGMatrix{-1, 0, 0, -1, 200, 200}, grey8, true, false, 0},
      {"mirrored rows", IMGMatrix{1, 0, 0, -1, 10, 200}, grey8, true, false, IMG_BOTTOM_UP},
      {"mirrored columns", IMGMatrix{-1, 0, 0, 1, 200, 10}, grey8, true, false, IMG_BOTTOM_UP},
      {"transposed", IMGMatrix{0, 1, 1, 0, 10, 10}, grey8, true, false, IMG_BOTTOM_UP},
      {"one-bit page format", Scaled(1), DLFormatMake(1, 1, false, false, 1), false, false, 0},
  };
  for (const Case& c : cases) {
    IMGImageDesc im = CountingDesc(&ctx_);
    im.format = c.format;
    im.flags = IMG_COLOUR | IMG_DIRECT | IMG_DEVICE_CLIPS;  // cleared on entry
    PlaceOnBox(&im, 100, 100, c.m);
    // Reset after the description and placement are built, so the count covers IMGChooseDirect
    // alone and nothing carries over from the previous case.
    gAllocs = 0;
    IMGChooseDirect(state_, &im);
    EXPECT_EQ((im.flags & IMG_DIRECT) != 0, c.direct) << c.name;
    EXPECT_EQ(gAllocs > 0, c.gridChecked) << c.name;
    EXPECT_EQ(im.flags & IMG_BOTTOM_UP, c.bottomUp) << c.name;
    EXPECT_EQ(im.flags & IMG_DEVICE_CLIPS, 0u) << c.name;  // the page leaves query 0
  }
}

// The image brush's entry takes the same decision, flags cleared on entry.
TEST_F(EntryTest, PrepareGeneralDecidesAsTheDirectChoice) {
  PageDevice(DLFormatMake(8, 8, false, false, 1));
  const DLColorFormat grey8 = DLFormatMake(8, 8, false, false, 1);
  const struct {
    IMGMatrix m;
    uint32_t flags;  // direct and bottom-up bits expected
  } cases[] = {{Scaled(1), IMG_DIRECT},
               {Scaled(0.9), 0},
               {Turned(45), 0},
               {IMGMatrix{1, 0, 0, -1, 10, 200}, IMG_DIRECT | IMG_BOTTOM_UP}};
  for (const auto& c : cases) {
    IMGImageDesc im = CountingDesc(&ctx_);
    im.format = grey8;
    im.flags = IMG_COLOUR | IMG_DIRECT | IMG_DEVICE_CLIPS;
    PlaceOnBox(&im, 100, 100, c.m);
    IMGPrepareGeneral(state_, &im);
    // All three bits are compared at once, so a stale IMG_DEVICE_CLIPS or IMG_DIRECT left from the
    // flags set above fails the case as surely as a missing bit does.
    EXPECT_EQ(im.flags & (IMG_DIRECT | IMG_BOTTOM_UP | IMG_DEVICE_CLIPS), c.flags) << c.m.a << " " << c.m.b;
  }
}

TEST_F(EntryTest, SamplesSoftMasksAndEmptyBoxes) {
  PageDevice(DLFormatMake(8, 8, false, false, 1));
  // The sample count that matters is channels plus extra: 3 + 1 is accepted as four samples, while
  // 4 + 1 is refused as five. A soft mask keeps the direct path only at the image's own size,
  // without IMG_ALL_MASKS, and when the clip test, if there is one, answers 1.
  struct Case {
    const char* name;
    int32_t channels;
    uint32_t extra;
    int16_t aux;
    uint16_t maskW, maskH;
    uint32_t flags;
    int32_t clip;  // answer of clipTest, or -2 for none
    int32_t devW;
    bool direct;
  } cases[] = {
      {"grey", 1, 0, 0, 0, 0, IMG_COLOUR, -2, 100, true},
      {"rgb", 3, 0, 0, 0, 0, IMG_COLOUR, -2, 100, true},
      {"cmyk", 3, 1, 0, 0, 0, IMG_COLOUR, -2, 100, true},
      {"two samples", 2, 0, 0, 0, 0, IMG_COLOUR, -2, 100, false},
      {"five samples", 4, 1, 0, 0, 0, IMG_COLOUR, -2, 100, false},
      {"aux", 1, 0, 1, 0, 0, IMG_COLOUR, -2, 100, false},
      {"soft mask", 1, 0, 0, 100, 100, IMG_COLOUR, -2, 100, true},
      {"soft mask of another size", 1, 0, 0, 50, 100, IMG_COLOUR, -2, 100, false},
      {"soft mask, all masks", 1, 0, 0, 100, 100, IMG_COLOUR | IMG_ALL_MASKS, -2, 100, false},
      {"soft mask, partly clipped", 1, 0, 0, 100, 100, IMG_COLOUR, 0, 100, false},
      {"soft mask, visible", 1, 0, 0, 100, 100, IMG_COLOUR, 1, 100, true},
      {"empty box", 1, 0, 0, 0, 0, IMG_COLOUR, -2, 0, false},
  };
  // Static so that the clip lambda, which captures nothing, can return the current case's answer.
  static int32_t clipAnswer;
  for (const Case& c : cases) {
    IMGImageDesc im = ImgDesc(&ctx_);
    im.channels = c.channels;
    im.extraChannels = c.extra;
    im.auxFlag = c.aux;
    im.maskWidth = c.maskW;
    im.maskHeight = c.maskH;
    im.flags = c.flags;
    clipAnswer = c.clip;
    // With -2 the descriptor keeps the clipTest that ImgDesc gave it, so "no clip test" is a
    // different case from one that answers 0.
    if (c.clip != -2) im.clipTest = [](PDIState*, int32_t, int32_t, int32_t, int32_t) { return clipAnswer; };
    // The box is given directly instead of being derived from the matrix, since the last case
    // needs a width of 0 under an ordinary unit scale.
    ImgPlace(&im, 100, 100, Scaled(1), 10, 20, c.devW, 100);
    IMGChooseDirect(state_, &im);
    EXPECT_EQ((im.flags & IMG_DIRECT) != 0, c.direct) << c.name;
  }
}

TEST_F(EntryTest, DeviceAnswers) {
  struct Case {
    const char* name;
    // A shorter initialiser leaves the remaining members at -1. {-1, -1, -1, 1} answers query 3
    // alone, and a fifth value sets the minimum scale.
    Answers a;
    IMGMatrix m;
    DLColorFormat format;
    // Format and mode decide which query is needed: 0x1C7 with mode 3 goes direct on query 3, and
    // format 0 with mode 2 on query 2.
    uint32_t sampleMode;
    uint32_t want;  // flags 0x08, 0x10
  } cases[] = {
      {"nothing answered", {}, Scaled(1), 0x1C7, 3, 0},
      {"query 3 only", {-1, -1, -1, 1}, Scaled(1), 0x1C7, 3, IMG_DIRECT},
      {"device clips", {1, -1, -1, 1}, Scaled(1), 0x1C7, 3, IMG_DIRECT | IMG_DEVICE_CLIPS},
      {"turns refused", {-1, 0, -1, 1}, IMGMatrix{0, 1, -1, 0, 100, 0}, 0x1C7, 3, 0},
      {"turns allowed", {-1, 1, -1, 1}, IMGMatrix{0, 1, -1, 0, 100, 0}, 0x1C7, 3, IMG_DIRECT},
      {"one-bit mode 2", {-1, -1, 1, -1}, Scaled(1), 0, 2, IMG_DIRECT},
      {"one-bit mode 2 without query 2", {-1, -1, -1, -1}, Scaled(1), 0, 2, 0},
      {"minimum scale 2 at x1.5", {-1, -1, -1, 1, 2.0f}, Scaled(1.5), 0x1C7, 3, 0},
      {"minimum scale 2 at x2", {-1, -1, -1, 1, 2.0f}, Scaled(2), 0x1C7, 3, IMG_DIRECT},
  };
  for (const Case& c : cases) {
    // Installed before the descriptor is handed over, because IMGChooseDirect reads the answers
    // through the state's current device.
    DoubleDevice(c.a);
    IMGImageDesc im = ImgDesc(&ctx_);
    im.flags = IMG_COLOUR;
    im.format = c.format;
    im.sampleMode = c.sampleMode;
    // The box is the same 100 by 100 in every case, whatever the matrix covers, so results differ
    // only through the answers, matrix, format and mode.
    ImgPlace(&im, 50, 50, c.m, 0, 0, 100, 100);
    IMGChooseDirect(state_, &im);
    EXPECT_EQ(im.flags & (IMG_DIRECT | IMG_DEVICE_CLIPS), c.want) << c.name;
  }
}

TEST_F(EntryTest, PreparationInstallsTheRowRoutine) {
  PageDevice(DLFormatMake(8, 8, false, false, 1));
  struct Case {
    const char* name;
    uint32_t flags;
    DLColorFormat format;
    int32_t channels;
    uint32_t extra, mode;
    IMGRowDriver want;
    // The format that preparation must leave in the descriptor; 0 skips the check. The 16-bit
    // general case and the 4-bit direct case both end as 0x1C7, so callers must read the format
    // again after IMGPrepare.
    DLColorFormat formatAfter;
  } cases[] = {
      {"general grey on 1-bit", IMG_COLOUR, 0, 1, 0, 3, IMG8K1RenderRows, 0},
      {"general grey 16-bit", IMG_COLOUR, DLFormatMake(16, 16, false, false, 1), 1, 0, 3, IMG8K8RenderRows, 0x1C7},
      {"direct grey", IMG_COLOUR | IMG_DIRECT, 0x1C7, 1, 0, 3, IMGFetchRowsCopy, 0x1C7},
      {"direct grey 4-bit", IMG_COLOUR | IMG_DIRECT, DLFormatMake(4, 4, false, false, 1), 1, 0, 3, IMGFetchRowsCopy, 0x1C7},
      {"direct one-bit mode 2", IMG_DIRECT, 0, 1, 0, 2, IMGFetchRowsBits, 0},
      {"direct rgb 24", IMG_COLOUR | IMG_DIRECT, DLFormatMake(8, 24, true, true, 3), 3, 0, 3, IMGFetchRowsCopy, 0},
      {"direct rgb 32", IMG_COLOUR | IMG_DIRECT, DLFormatMake(8, 32, true, true, 3), 3, 0, 3, IMGFetchRowsSwizzle, 0},
      {"direct cmyk interleaved", IMG_COLOUR | IMG_DIRECT, DLFormatMake(8, 32, false, true, 4), 4, 0, 3, IMGFetchRowsCopy, 0},
      {"direct cmyk planar", IMG_COLOUR | IMG_DIRECT, 0x301C7, 4, 0, 3, IMGFetchRowsPlanar, 0x301C7},
  };
  for (const Case& c : cases) {
    IMGImageDesc im = ImgDesc(&ctx_);
    // IMG_DIRECT comes from the table and not from IMGChooseDirect, so a routine can be tested for
    // formats whatever path the page device would choose.
    im.flags = c.flags;
    im.format = c.format;
    im.channels = c.channels;
    im.extraChannels = c.extra;
    im.sampleMode = c.mode;
    ImgPlace(&im, 64, 64, Scaled(1, 0, 0), 0, 0, 64, 64);
    // Cleared so that a routine left by the previous case cannot satisfy this one; several
    // neighbouring cases expect the same pointer.
    state_->imageState.rowDriver = nullptr;
    ASSERT_EQ(IMGPrepare(state_, &im), 0) << c.name;
    EXPECT_EQ(state_->imageState.rowDriver, c.want) << c.name;
    // The state holds the descriptor's address, not a copy, so the descriptor must outlive the
    // drawing of its bands.
    EXPECT_EQ(state_->imageState.image, &im);
    EXPECT_NE(im.spans, nullptr) << c.name;
    if (c.formatAfter) {
      EXPECT_EQ(im.format, c.formatAfter) << c.name;
    }
    // Frees the span tables while im still exists; it is local to the loop body, and the fixture
    // would count the blocks left behind.
    IMGFreeBands(nullptr, &im);
  }
}

TEST_F(EntryTest, ImagesWithoutARowRoutineAreRefused) {
  PageDevice(DLFormatMake(8, 8, false, false, 1));
  // One refusal for each path: IMGPrepare has to fail whether the missing routine is a direct
  // fetcher or a general renderer.
  struct Case {
    const char* name;
    uint32_t flags;
    DLColorFormat format;
    int32_t channels;
  } cases[] = {
      {"direct, two interleaved samples", IMG_COLOUR | IMG_DIRECT, DLFormatMake(8, 16, false, true, 2), 2},
      {"general, two samples on planar CMYK", IMG_COLOUR, 0x301C7, 2},
  };
  for (const Case& c : cases) {
    IMGImageDesc im = ImgDesc(&ctx_);
    im.flags = c.flags;
    im.format = c.format;
    im.channels = c.channels;
    ImgPlace(&im, 64, 64, Scaled(1, 0, 0), 0, 0, 64, 64);
    // No IMGFreeBands follows in this test, so a failed preparation has to release its own tables.
    EXPECT_EQ(IMGPrepare(state_, &im), -1) << c.name;
    // The set-up's tables are gone (the fixture counts the blocks left) and
    // the band loop refuses the image.
    EXPECT_EQ(im.spans, nullptr);
    EXPECT_EQ(im.spanBlock, nullptr);
    EXPECT_EQ(state_->imageState.rowDriver, nullptr);
    int32_t next = 1;
    EXPECT_EQ(IMGNextBand(state_, &im, 0, &next), 0);
  }
}

}  // namespace
