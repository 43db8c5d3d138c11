// The colour-converter and object-type filter devices against a logging
// downstream device.
#include <string>
#include <vector>

#include "core/page/dlcolcvt.h"
#include "core/page/dlotfilter.h"
#include "tests/core/dl/colour_fixture.h"
#include "tests/core/dl/logging_device.h"

namespace {

// What the downstream's DLFillRaster saw last.
struct SeenImage {
  int calls = 0;
  DLColorFormat format = 0;
  uint32_t flags = 0;
  std::vector<DLRasterPlane> planes;
  // Copied from the planes before the image is released, one entry per plane; compare these, since
  // the data pointers kept in planes may be dead by then.
  std::vector<std::vector<uint8_t>> bytes;
};
SeenImage g_seen;

// Replaces the logger's raster slot. It takes over the caller's reference: everything a test wants
// to look at is copied out first, then the image is released, so the order of copy and release
// matters.
DLStatus CaptureRaster(DLDevice*, DLImage* image) {
  ++g_seen.calls;
  g_seen.format = image->raster.colorFormat;
  g_seen.flags = image->flags;
  g_seen.planes.clear();
  g_seen.bytes.clear();
  const DLRaster* r = &image->raster;
  for (int i = 0; i < r->planeCount; ++i) {
    g_seen.planes.push_back(r->planes[i]);
    const auto* d = static_cast<const uint8_t*>(r->planes[i].data);
    // A plane with null data gets an empty vector, which keeps bytes and planes at the same index.
    g_seen.bytes.emplace_back(d, d ? d + r->planes[i].dataSize : d);
  }
  CoreRefRelease(image);
  return DL_OK;
}

// Tests set this to 0 just before a draw, so it counts only the frees of that draw.
int g_frees = 0;
// Put into an image's destroy field to count how often it is freed. It still forwards to
// DLImageFree, so the memory really goes.
void CountingFree(void* o, void* a, void* b, void* c) {
  ++g_frees;
  DLImageFree(o, a, b, c);
}

class FilterTest : public ColourTest {
 protected:
  // Makes the downstream device of a test. The raster slot is replaced after creation, so images
  // end up in g_seen while the other calls are still written to log_. It also clears g_seen, but
  // not log_.
  DLDevice* Logger(DLColorFormat f, int bytesPerColour) {
    DLDevice* d = LoggingDeviceCreate(&ctx_, &log_, bytesPerColour);
    d->colorFormat = f;
    d->operations.DLFillRaster = CaptureRaster;
    g_seen = SeenImage{};
    return d;
  }
  // An 8-bit K image of w x h samples drawn at (x, y) over W x H pixels.
  DLImage* Image(int32_t x, int32_t y, int32_t w, int32_t h, int32_t W, int32_t H, int extraPlanes = 0) {
    // Extra planes are counted in planeCount but stay zeroed; the test has to fill them in before
    // it draws the image.
    const int planes = 1 + extraPlanes;
    auto* im = static_cast<DLImage*>(PMAlloc(&ctx_, DLImageBytes(planes), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(im), 0, DLImageBytes(planes));
    // The image starts with one reference, which the test hands over when it passes the image to
    // DLFillRaster.
    im->base = {1, DLImageFree};
    DLRaster* r = &im->raster;
    *r = DLRaster{x, y, W, H, 0x1C7, uint8_t(planes), {}};
    void* g = PMAlloc(&ctx_, size_t(w) * h, PM_CLASS_DISPLAY, PM_HERE);
    // Samples count up by 13 and wrap at 256, so sample 20 is 260 - 256 = 4. Neighbours differ,
    // which shows up a shifted read.
    for (int i = 0; i < w * h; ++i) static_cast<uint8_t*>(g)[i] = uint8_t(i * 13);
    r->planes[0] = DLRasterPlane{w, h, w, w * h, w * h, DL_PLANE_K, g, nullptr, 0};
    return im;
  }
  std::vector<std::string> log_;
};

// Creation takes over the references it is given, even when it fails. Each attempt therefore adds
// one reference per object first, and a count back at 1 shows that the failed call released its
// own and no more. Without the extra reference the count would be read from a freed object.
TEST_F(FilterTest, ConverterCreationReleasesOnFailure) {
  DLDevice* down = Logger(0, 1);
  DLColorSpace* blend = Space(0x1C7, 1, 8);
  CoreRefAddRef(down);
  CoreRefAddRef(blend);
  EXPECT_EQ(DLColCvtCreate(&state_, &ctx_, down, nullptr, blend), nullptr);
  EXPECT_EQ(down->base.refCount, 1);
  EXPECT_EQ(blend->header.refCount, 1);
  DLColorSpace* target = Space(0x1C7, 1, 32);
  CoreRefAddRef(target);
  CoreRefAddRef(blend);
  // Same rule with the downstream missing: the target and the blend space are still released.
  EXPECT_EQ(DLColCvtCreate(&state_, &ctx_, nullptr, target, blend), nullptr);
  EXPECT_EQ(target->header.refCount, 1);
  EXPECT_EQ(blend->header.refCount, 1);
  for (int n = 0; n < 1; ++n) {
    CoreRefAddRef(down);
    CoreRefAddRef(target);
    CoreRefAddRef(blend);
    // All three arguments are valid here, so the null result comes from the failing heap alone.
    // The setting is put back to -1 right after the call.
    KeshHeapFailAfter(ctx_.heap, 0);
    EXPECT_EQ(DLColCvtCreate(&state_, &ctx_, down, target, blend), nullptr);
    KeshHeapFailAfter(ctx_.heap, -1);
  }
  EXPECT_EQ(down->base.refCount, 1);
  CoreRefRelease(down);
  CoreRefRelease(blend);
  CoreRefRelease(target);
}

TEST_F(FilterTest, ConverterColoursRampsAndSettings) {
  DLDevice* down = Logger(0x1C7, 1);
  // The two spaces are passed without keeping a pointer: the converter takes over these references
  // and the one to the downstream, so the test ends by releasing only the converter.
  DLDevice* cvt = DLColCvtCreate(&state_, &ctx_, down, Space(0x1C7, 1, 32), Space(0x1C7, 1, 8));
  ASSERT_NE(cvt, nullptr);
  EXPECT_EQ(cvt->type, DL_DEVICE_COLOR_CONVERTER);
  EXPECT_EQ(cvt->colorFormat, 0x1C7);
  const DLDeviceSlots& s = cvt->operations;
  const uint8_t grey[2] = {0x40, 0};
  const int32_t d[1] = {65536};
  // Before any colour space: colours and ramps pass unchanged.
  EXPECT_EQ(s.DLSetColor(cvt, grey), 0);
  EXPECT_EQ(s.DLSetColorRamp(cvt, 1, 2, d, d, grey), 0);
  // A 16-bit source space: converted to 8 bits on the way.
  s.DLSetColorSpace(cvt, Space(0x3CF, 1));
  // Both bytes are equal, so the value reads the same in either byte order and comes out as 0x80
  // in 8 bits.
  const uint16_t wide = 0x8080;
  EXPECT_EQ(s.DLSetColor(cvt, reinterpret_cast<const uint8_t*>(&wide)), 0);
  EXPECT_EQ(s.DLSetColorKeepPattern(cvt, reinterpret_cast<const uint8_t*>(&wide)), 0);
  EXPECT_EQ(s.DLSetColorRamp(cvt, 1, 2, d, d, grey), 0);  // dropped
  // A space of more than sixteen bytes per colour is refused.
  s.DLSetColorSpace(cvt, Space(DLFormatMake(16, 16, false, false, 9), 9));
  // Nine components of two bytes make 18 bytes. The refused colour must leave no entry in the log
  // either.
  EXPECT_EQ(s.DLSetColor(cvt, grey), 13);
  // Settings reach the downstream only when they change it.
  EXPECT_EQ(s.DLSetROP(cvt, down->rop), 0);
  // 0xCC is the 204 in the expected log. The call before it set the value the downstream already
  // had and so left no entry.
  EXPECT_EQ(s.DLSetROP(cvt, 0xCC), 0);
  // Paint mode, alpha and blend mode report success here, yet none of them appears in the expected
  // log.
  EXPECT_EQ(s.DLSetPaintMode(cvt, 0), 0);
  EXPECT_EQ(s.DLSetAlpha(cvt, 100), 0);
  EXPECT_EQ(s.DLSetBlendMode(cvt, 3), 0);
  DLGroupParams g{};
  // A group opens no new device: begin and end both hand back the converter itself, and the
  // downstream is not told.
  EXPECT_EQ(s.DLBeginGroup(cvt, &g), cvt);
  EXPECT_EQ(s.DLEndGroup(cvt), cvt);
  EXPECT_EQ(s.DLQueryStats(cvt, 7), 0);
  s.DLSetObjectType(cvt, 2, 0);
  s.DLFillRect(cvt, 1, 2, 3, 4);
  // The whole log is compared, so this checks the order of the calls and also that nothing else
  // got through, such as the dropped ramp or the group calls.
  EXPECT_EQ(log_, (std::vector<std::string>{"SetColor 40", "SetColorRamp 1 2 65536/65536 40", "SetColor 80",
                                            "SetColorKeepPattern 80", "SetROP 204", "SetObjectType 2 0",
                                            "FillRect 1 2 3 4"}));
  // The type is kept in the converter as well as forwarded. The cast relies on the DLDevice being
  // at the start of DLColCvt.
  EXPECT_EQ(reinterpret_cast<DLColCvt*>(cvt)->objectType, 2);
  CoreRefRelease(cvt);
}

TEST_F(FilterTest, ConverterImages) {
  // 1:1 on a 1-bit K device at x = 37: rows hold width + 5 pixels.
  {
    DLDevice* down = Logger(0, 1);
    DLScreen* screen = Threshold(1, 1, {128});
    // A null blend space is accepted, while a null target makes creation fail.
    DLDevice* cvt = DLColCvtCreate(&state_, &ctx_, down, Space(0x1C7, 1, 32), nullptr);
    cvt->operations.DLSetColorSpace(cvt, Space(0x1C7, 1));
    cvt->operations.DLSetHalftone(cvt, MakeHalftone(1, {screen}));
    // Set on the halftone the converter now holds, to the same format 0 as the downstream device.
    reinterpret_cast<DLColCvt*>(cvt)->halftone->colorFormat = 0;
    ASSERT_EQ(cvt->operations.DLFillRaster(cvt, Image(37, 3, 60, 2, 60, 2)), 0);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.format, 0);
    ASSERT_EQ(g_seen.planes.size(), 1u);
    // The row starts at x = 32, the multiple of 32 below 37, so 5 + 60 = 65 bits are needed. The
    // sum is 96, which gives 12 bytes, already a multiple of 4.
    EXPECT_EQ(g_seen.planes[0].rowBytes, ((60 + 5 + 31) >> 3) & ~3);
    EXPECT_EQ(g_seen.planes[0].kind, DL_PLANE_K);
    // The bits are the screened samples from bit 5 on.
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(Bit(g_seen.bytes[0].data(), x + 5), ThresholdBit({128}, 1, 1, 37 + x, 3, uint8_t(x * 13))) << x;
    CoreRefRelease(cvt);
    // The test keeps its own reference to the screen and gives it up only after the converter is
    // gone.
    CoreRefRelease(screen);
  }
  // Scaled on 2-bit CMYK: four 8-bit planes of kinds 5, 6, 7, 1.
  {
    DLDevice* down = Logger(0x30041, 4);
    DLDevice* cvt = DLColCvtCreate(&state_, &ctx_, down, Space(0x301C7, 4, 32), nullptr);
    DLColorSpace* src = Space(0x347C7, 4);
    cvt->operations.DLSetColorSpace(cvt, src);
    // Image allocates only 4 x 2 = 8 bytes of grey. The lines below turn it into a CMYK image of
    // 32 bytes, so format, row length, sizes and buffer must all change together.
    DLImage* im = Image(0, 0, 4, 2, 8, 4);
    im->raster.colorFormat = 0x347C7;
    im->raster.planes[0].rowBytes = 16;  // 4 CMYK samples per row
    im->raster.planes[0].size = im->raster.planes[0].dataSize = 32;
    void* bigger = PMAlloc(&ctx_, 32, PM_CLASS_DISPLAY, PM_HERE);
    for (int i = 0; i < 32; ++i) static_cast<uint8_t*>(bigger)[i] = uint8_t(i);
    // The small buffer is freed before its pointer is overwritten, or it would leak. The new one
    // comes from the same context and class, and is freed along with the image.
    CoreFree(im->raster.planes[0].data);
    im->raster.planes[0].data = bigger;
    cvt->operations.DLSetHalftone(cvt, MakeHalftone(1));
    ASSERT_EQ(cvt->operations.DLFillRaster(cvt, im), 0);
    // The planes arrive in the converter's 8-bit target format, not in the 2-bit format of the
    // device.
    EXPECT_EQ(g_seen.format, 0x301C7);
    ASSERT_EQ(g_seen.planes.size(), 4u);
    const DLPlaneKind kinds[4] = {5, 6, 7, 1};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(g_seen.planes[k].kind, kinds[k]);
      // Still 4 samples for 8 device pixels: the converter changes the colours and leaves the
      // scaling to the downstream. Plane k holds component k of each pixel, so with y = 1, x = 2,
      // k = 3 the byte is 16 + 8 + 3 = 27.
      EXPECT_EQ(g_seen.planes[k].width, 4);
      EXPECT_EQ(g_seen.planes[k].rowBytes, 4);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(g_seen.bytes[k][y * 4 + x], y * 16 + x * 4 + k);
    }
    CoreRefRelease(cvt);
  }
}

// An image whose samples do not have the current source space's component
// count cannot be converted in that space: each row would be read at the
// space's width. It is refused and released; the downstream sees nothing.
// A matching image of the same size still converts.
TEST_F(FilterTest, ConverterRefusesAnImageOfAnotherComponentCount) {
  struct Case {
    DLColorFormat space;
    int32_t code;
    DLColorFormat image;
    // Gives the real row length of the samples, whatever the space says.
    int32_t bytesPerPixel;
    DLStatus want;
    DLColorFormat target = 0x301C7;  // an 8-bit CMYK device
    int32_t targetCode = 4;
  };
  const Case cases[] = {
      {0x347C7, 4, 0x1C7, 1, DL_MISMATCH},    // grey samples, CMYK space
      {0x265C7, 3, 0x1C7, 1, DL_MISMATCH},    // grey samples, RGB space
      {0x347C7, 4, 0x265C7, 3, DL_MISMATCH},  // RGB samples, CMYK space
      {0x1C7, 1, 0x347C7, 4, DL_MISMATCH, 0x1C7, 1},  // CMYK samples, grey space
      {0x347C7, 4, 0x347C7, 4, DL_OK},
      {0x1C7, 1, 0x1C7, 1, DL_OK, 0x1C7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    DLDevice* down = Logger(c.target, DLFormatComponents(c.target));
    DLDevice* cvt = DLColCvtCreate(&state_, &ctx_, down, Space(c.target, c.targetCode, 32), nullptr);
    cvt->operations.DLSetColorSpace(cvt, Space(c.space, c.code));
    cvt->operations.DLSetHalftone(cvt, MakeHalftone(1));
    // 64 x 8 samples; rows exactly as long as the image's own pixels need.
    constexpr int32_t w = 64, h = 8;
    DLImage* im = Image(0, 0, w, h, w, h);
    // For RGB samples this is 192 bytes a row and 1536 in all. Read as CMYK, a row would take 256
    // bytes and the image 2048, past the end of the buffer.
    const int32_t rowBytes = w * c.bytesPerPixel;
    im->raster.colorFormat = c.image;
    im->raster.planes[0].rowBytes = rowBytes;
    im->raster.planes[0].size = im->raster.planes[0].dataSize = rowBytes * h;
    void* samples = PMAlloc(&ctx_, size_t(rowBytes) * h, PM_CLASS_DISPLAY, PM_HERE);
    std::memset(samples, 0x40, size_t(rowBytes) * h);
    CoreFree(im->raster.planes[0].data);
    im->raster.planes[0].data = samples;
    g_frees = 0;
    im->base.destroy = CountingFree;
    EXPECT_EQ(cvt->operations.DLFillRaster(cvt, im), c.want);
    // Exactly one free on both paths, whether the image was refused or drawn: the caller must not
    // release it after the call.
    EXPECT_EQ(g_frees, 1);
    EXPECT_EQ(g_seen.calls, c.want == DL_OK ? 1 : 0);
    CoreRefRelease(cvt);
  }
}

// A source owning its first raster's buffers is freed once, after the
// downstream drew; an on-demand mask plane arrives with its fetched bits.
DLStatus FetchMask(void*, DLRasterPlane* plane, void* buffer) {
  // Fills plane->size bytes, which is 8 for the mask below: two rows of 4 bytes.
  std::memset(buffer, 0xA5, size_t(plane->size));
  return DL_OK;
}
DLStatus FailFetch(void*, DLRasterPlane*, void*) { return 3; }

TEST_F(FilterTest, ConverterImageOwnershipAndMasks) {
  for (int failing : {0, 1}) {
    DLDevice* down = Logger(0x1C7, 1);
    DLDevice* cvt = DLColCvtCreate(&state_, &ctx_, down, Space(0x1C7, 1, 32), nullptr);
    cvt->operations.DLSetColorSpace(cvt, Space(0x1C7, 1));
    cvt->operations.DLSetHalftone(cvt, MakeHalftone(1));
    DLImage* im = Image(0, 0, 8, 2, 8, 2, 1);
    im->base.destroy = CountingFree;
    im->flags = DL_IMAGE_OWNS_FIRST;
    im->first.planeCount = 1;
    im->first.planes[0].data = PMAlloc(&ctx_, 16, PM_CLASS_DISPLAY, PM_HERE);
    // The mask has no data and a dataSize of 0, only a fetch function, so its bits exist only once
    // the converter has asked for them.
    im->raster.planes[1] = DLRasterPlane{8, 2, 4, 8, 0, DL_PLANE_MASK, nullptr, failing ? FailFetch : FetchMask, 0};
    g_frees = 0;
    const DLStatus st = cvt->operations.DLFillRaster(cvt, im);
    EXPECT_EQ(g_frees, 1);
    if (failing) {
      // The fetch function returned 3, but the converter answers with its own status 5. The fetch
      // comes before the draw, so the downstream is not called at all.
      EXPECT_EQ(st, 5);
      EXPECT_EQ(g_seen.calls, 0);
    } else {
      EXPECT_EQ(st, 0);
      ASSERT_EQ(g_seen.planes.size(), 2u);
      // The first raster's buffers belong to the source image. If the flag were passed on, the
      // downstream's release could free them as well.
      EXPECT_EQ(g_seen.flags & DL_IMAGE_OWNS_FIRST, 0u);
      EXPECT_EQ(g_seen.planes[1].kind, DL_PLANE_MASK);
      // The plane now carries its bits in data, so nobody downstream needs to fetch them again.
      EXPECT_EQ(g_seen.planes[1].fetch, nullptr);
      EXPECT_EQ(g_seen.bytes[1], std::vector<uint8_t>(8, 0xA5));
    }
    CoreRefRelease(cvt);
  }
}

TEST_F(FilterTest, ObjectTypeFilterBracketsPartialOpacity) {
  DLDevice* down = Logger(0x10041, 1);
  int32_t lastType = 4;
  // The filter asks for the current object type with query 19 and gets 4. That is the value it
  // sets again after each bracketed draw in the log below.
  down->operations.DLQuery = [](DLDevice*, int32_t kind, void* record, void*) -> DLStatus {
    if (kind != 19) return 13;
    *static_cast<int32_t*>(record) = 4;
    return 0;
  };
  (void)lastType;
  DLDevice* f = DLOTFilterCreate(&state_, down, 0, 0, 64, 16);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->type, DL_DEVICE_OBJECT_TYPE_FILTER);
  const DLDeviceSlots& s = f->operations;
  s.DLFillRect(f, 1, 1, 2, 2);
  s.DLSetAlpha(f, 128);
  s.DLFillRect(f, 3, 3, 4, 4);
  s.DLFillSpan(f, 5, 1, 9);
  // Images at partial opacity leave the tag plane alone.
  g_seen = SeenImage{};
  EXPECT_EQ(s.DLFillRaster(f, Image(0, 0, 4, 4, 4, 4)), 0);
  EXPECT_EQ(g_seen.calls, 0);
  // Back at full opacity the brackets stop, and the image drawn further down is passed on again.
  s.DLSetAlpha(f, 255);
  s.DLFillRect(f, 5, 5, 6, 6);
  EXPECT_EQ(log_, (std::vector<std::string>{"FillRect 1 1 2 2", "SetAlpha 128", "SetObjectType 6 1",
                                            "FillRect 3 3 4 4", "SetObjectType 4 3", "SetObjectType 6 1",
                                            "FillSpan 5 1 9", "SetObjectType 4 3", "SetAlpha 255",
                                            "FillRect 5 5 6 6"}));
  // An alpha plane becomes a 1-bit plane set exactly where alpha is nonzero.
  DLImage* im = Image(10, 2, 40, 2, 40, 2, 1);
  std::vector<uint8_t> alpha(80);
  // Every third sample is 0. The others are i * 5 modulo 256, which never wraps to 0 for i below
  // 80.
  for (int i = 0; i < 80; ++i) alpha[i] = uint8_t(i % 3 == 0 ? 0 : i * 5);
  void* a = PMAlloc(&ctx_, 80, PM_CLASS_DISPLAY, PM_HERE);
  std::memcpy(a, alpha.data(), 80);
  im->raster.planes[1] = DLRasterPlane{40, 2, 40, 80, 80, DL_PLANE_ALPHA, a, nullptr, 0};
  ASSERT_EQ(s.DLFillRaster(f, im), 0);
  ASSERT_EQ(g_seen.calls, 1);
  ASSERT_EQ(g_seen.planes.size(), 2u);
  EXPECT_EQ(g_seen.planes[0].kind, DL_PLANE_K);
  EXPECT_EQ(g_seen.planes[1].kind, DL_PLANE_MASK);
  // 40 bits take 5 bytes, rounded up to a multiple of 4. Bit 0 is the first sample even though the
  // image lies at x = 10, unlike the converter's rows.
  EXPECT_EQ(g_seen.planes[1].rowBytes, 8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(Bit(g_seen.bytes[1].data() + y * 8, x), alpha[y * 40 + x] != 0 ? 1u : 0u) << x << "," << y;
  CoreRefRelease(f);
}

TEST_F(FilterTest, ObjectTypeFilterWithoutDownstreamAndMasks) {
  DLDevice* f = DLOTFilterCreate(&state_, nullptr, 0, 0, 64, 16);
  ASSERT_NE(f, nullptr);
  const DLDeviceSlots& s = f->operations;
  // With no downstream, drawing and setting a colour space still report success, but the last two
  // calls answer 7 and 29 instead.
  EXPECT_EQ(s.DLFillRect(f, 0, 0, 1, 1), 0);
  EXPECT_EQ(s.DLFillRaster(f, Image(0, 0, 2, 2, 2, 2)), 0);
  EXPECT_EQ(s.DLSetColorSpace(f, Space(0x1C7, 1)), 0);
  EXPECT_EQ(s.DLReclaim(f, 1), 7);
  EXPECT_EQ(s.DLPopClip(f), 29);
  CoreRefRelease(f);

  // With a downstream: a mask becomes a 1-bit image of the band; no array clears it.
  DLDevice* down = Logger(0x10041, 1);
  DLOpacityMask* seenMask = nullptr;
  // A lambda used as a plain function pointer cannot capture, so it reaches the local seenMask
  // through this static pointer.
  static DLOpacityMask** seenSlot;
  seenSlot = &seenMask;
  down->operations.DLSetOpacityMask = [](DLDevice*, DLOpacityMask** m, int32_t, uint8_t) -> DLStatus {
    // The mask held so far is released before the new one takes its place. The slot reads m[0]
    // unchecked, so to clear the mask the filter must still pass an array, with a null first
    // entry.
    if (*seenSlot) CoreRefRelease(*seenSlot);
    *seenSlot = m[0];
    return 0;
  };
  f = DLOTFilterCreate(&state_, down, 0, 0, 64, 16);
  DLRaster* ar = DLCreateAlphaRaster(8, 2, &ctx_);
  // The only nonzero sample: column 3 of row 0, which is device x = 43 once the mask is placed at
  // x = 40.
  static_cast<uint8_t*>(ar->planes[0].data)[3] = 9;
  DLOpacityMask* mask = nullptr;
  ASSERT_EQ(DLCreateOpacityMask(&mask, ar, 40, 1, &ctx_), 0);
  DLFreeAlphaRaster(ar);
  DLOpacityMask* list[1] = {mask};
  ASSERT_EQ(f->operations.DLSetOpacityMask(f, list, 1, 2), 0);
  ASSERT_NE(seenMask, nullptr);
  EXPECT_EQ(reinterpret_cast<DLOTFilter*>(f)->maskSet, 1);
  // 40 is rounded down to a multiple of 32, so x = 43 is bit 11 of the row and its empty neighbour
  // 42 is bit 10.
  EXPECT_EQ(seenMask->raster.x, 32);
  EXPECT_EQ(seenMask->raster.planes[0].kind, DL_PLANE_MASK);
  EXPECT_EQ(Bit(seenMask->raster.planes[0].data, 43 - 32), 1u);
  EXPECT_EQ(Bit(seenMask->raster.planes[0].data, 42 - 32), 0u);
  ASSERT_EQ(f->operations.DLSetOpacityMask(f, nullptr, 0, 0), 0);
  EXPECT_EQ(seenMask, nullptr);
  EXPECT_EQ(reinterpret_cast<DLOTFilter*>(f)->maskSet, 0);
  CoreRefRelease(f);
}

}  // namespace
