// Colour conversion in the transparency renderers' sources and fills: a
// constant colour, a ramp and an image row given in CMYK and drawn opaque into
// an sRGB buffer hold what the colour manager's run conversions give, and
// agree with LittleCMS over the same profiles.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/ccm/dlcolmgr.h"
#include "core/ccm/rmbuiltin.h"
#include "core/page/dlhelp.h"
#include "core/xrender/dlxcreate.h"
#include "core/xrender/dlxrender.h"
#include "tests/core/ccm/rmhandlers.h"
#include "tests/core/ccm/rmtest.h"

namespace {

// The built-in colour data: sRGB blend space (code 41) and the built-in CMYK
// device profile (code 254), relative colorimetric.
class XColourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job_ = new RMJob(Format(8, 4, false));
    RMInfoCreate(4, &info_, &job_->state);
    RMKindList lists[3] = {};
    RMHandlerList handlers{};
    const int32_t kinds[4] = {1, 2, 3, 4};
    lists[0].count = handlers.count = 4;
    for (int i = 0; i < 4; ++i) lists[0].kinds[i] = handlers.kinds[i] = kinds[i];
    ASSERT_EQ(RMInit(&job_->state, nullptr, info_, 4, nullptr, nullptr, 7, lists, &handlers,
                     job_->state.device.pageFormat, 0),
              RM_OK);
    int32_t v = 254;
    ASSERT_EQ(RMSetColorSpace(info_, RM_ATTR_CODE4, &v), RM_OK);
    v = 41;
    ASSERT_EQ(RMSetColorSpace(info_, RM_ATTR_CODE3, &v), RM_OK);
    v = 2;
    ASSERT_EQ(RMSetColorSpace(info_, RM_ATTR_OBJECT_TYPE, &v), RM_OK);
    v = 4;
    ASSERT_EQ(RMSetColorSpace(info_, RM_ATTR_INTENT3, &v), RM_OK);
    ASSERT_EQ(RMSetColorSpace(info_, RM_ATTR_INTENT4, &v), RM_OK);
    ASSERT_EQ(RMDataGet(info_, &data_), RM_OK);
    ASSERT_NE(data_->space[2], nullptr);
    ASSERT_NE(data_->space[3], nullptr);
    int32_t count = 0;
    const RMBuiltinRecord* records = RMBuiltinRecords(&count);
    ASSERT_EQ(RMKeyFind(data_->key, records, count, &record_), 1);
    CoreRefAddRef(data_->space[2]);
    CoreRefAddRef(data_->space[3]);
    blend_ = DLColMgrCreateColorSpace(&job_->state, 8, 0x265C7, 41, data_->space[2]);
    cmyk_ = DLColMgrCreateColorSpace(&job_->state, 1, DLFormatMake(8, 32, false, true, 4), 254, data_->space[3]);
    ASSERT_NE(blend_, nullptr);
    ASSERT_NE(cmyk_, nullptr);
  }
  void TearDown() override {
    CoreRefReleaseIf(blend_);
    CoreRefReleaseIf(cmyk_);
    if (info_) RMInfoRingRelease(info_);
    delete job_;
  }

  // A renderer in the blend space drawing CMYK colours through the colour data.
  DLDevice* Renderer(int32_t w, int32_t h) {
    DLRaster* r = DLCreateContoneBuffer(blend_, 0, 0, w, h, &job_->ctx);
    descriptor_ = r;
    CoreRefAddRef(blend_);
    DLDevice* d = DLXRenderCreate(&job_->state, r, blend_, nullptr, nullptr, 0, 1);
    EXPECT_NE(d, nullptr);
    CoreRefAddRef(data_);
    d->operations.DLSetHalftone(d, data_);
    CoreRefAddRef(cmyk_);
    d->operations.DLSetColorSpace(d, cmyk_);
    return d;
  }
  void Release(DLDevice* d) {
    CoreRefRelease(d);
    CoreFree(descriptor_);
    descriptor_ = nullptr;
  }
  static const uint8_t* Colours(DLDevice* d) { return DLXRenderColor(DLXRenderOf(d)); }

  // A CMYK image of w x h samples over a box of bw x bh pixels at 0, 0; the
  // fill's release leaves it to the test.
  struct CmykImage {
    DLImage image;
    DLRasterPlane more[1];
  };
  static void InitCmyk(CmykImage& im, const std::vector<uint8_t>& cmyk, int32_t w, int32_t h, int32_t bw, int32_t bh) {
    std::memset(static_cast<void*>(&im), 0, sizeof im);
    im.image.base = {2, nullptr};
    DLRaster* r = &im.image.raster;
    *r = DLRaster{0, 0, bw, bh, DLFormatMake(8, 32, false, true, 4), 1, {}};
    r->planes[0] =
        DLRasterPlane{w, h, w * 4, w * 4 * h, w * 4 * h, DL_PLANE_CMYK, const_cast<uint8_t*>(cmyk.data()), nullptr, 0};
  }

  std::vector<uint8_t> Convert(const std::vector<uint8_t>& cmyk) {
    std::vector<uint8_t> out(cmyk.size() / 4 * 3);
    EXPECT_EQ(DLColMgrConvertRun(&job_->state, cmyk_, blend_, data_, cmyk.data(), out.data(), int32_t(cmyk.size() / 4)),
              0);
    return out;
  }

  RMJob* job_ = nullptr;
  RMInfo* info_ = nullptr;
  RMData* data_ = nullptr;
  const RMBuiltinRecord* record_ = nullptr;
  DLColorSpace* blend_ = nullptr;
  DLColorSpace* cmyk_ = nullptr;
  DLRaster* descriptor_ = nullptr;
};

std::vector<uint8_t> RandomCmyk(int pixels, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size_t(pixels) * 4);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

TEST_F(XColourTest, ConstantColourIsConvertedOnce) {
  const std::vector<uint8_t> colours = RandomCmyk(40, 1);
  std::vector<uint8_t> want;
  for (int32_t i = 0; i < 40; ++i) {
    const std::vector<uint8_t> one = Convert(std::vector<uint8_t>(colours.begin() + 4 * i, colours.begin() + 4 * i + 4));
    want.insert(want.end(), one.begin(), one.end());
  }
  DLDevice* d = Renderer(40, 1);
  for (int32_t i = 0; i < 40; ++i) {
    ASSERT_EQ(d->operations.DLSetColor(d, colours.data() + 4 * i), 0);
    ASSERT_EQ(d->operations.DLFillSpan(d, 0, i, i), 0);
  }
  EXPECT_EQ(std::vector<uint8_t>(Colours(d), Colours(d) + 120), want);
  // The colour as given is kept for the groups.
  EXPECT_EQ(std::memcmp(DLXRenderOf(d)->sourceColor, colours.data() + 4 * 39, 4), 0);
  Release(d);
}

TEST_F(XColourTest, RampRowsAreConvertedRowByRow) {
  const int32_t w = 32, h = 4;
  const int32_t dx[4] = {0x40000, -0x30000, 0x10000, 0x8000}, dy[4] = {0x100000, 0x80000, -0x200000, 0};
  const uint8_t base[4] = {10, 240, 128, 30};
  DLDevice* d = Renderer(w, h);
  ASSERT_EQ(d->operations.DLSetColorRamp(d, 0, 0, dx, dy, base), 0);
  ASSERT_EQ(d->operations.DLFillRect(d, 0, 0, w - 1, h - 1), 0);
  for (int32_t y = 0; y < h; ++y) {
    int64_t start[4], step[4];
    for (int i = 0; i < 4; ++i) start[i] = base[i] * 65536 + y * dy[i], step[i] = dx[i];
    std::vector<uint8_t> want(size_t(w) * 3);
    DLColMgrConvertGradientRun(&job_->state, cmyk_, blend_, data_, start, step, w, want.data());
    EXPECT_EQ(std::vector<uint8_t>(Colours(d) + y * w * 3, Colours(d) + (y + 1) * w * 3), want) << "row " << y;
  }
  Release(d);
}

// An image row in CMYK, at 1:1 and enlarged 3x, and a plane wider than its
// box (drawn cropped: the conversion never writes before the row buffer).
TEST_F(XColourTest, ImageRowsAreConverted) {
  const int32_t w = 16, h = 3;
  const std::vector<uint8_t> cmyk = RandomCmyk(w * h, 2);
  for (int scale : {1, 3}) {
    DLDevice* d = Renderer(w * scale, h * scale);
    CmykImage im;
    InitCmyk(im, cmyk, w, h, w * scale, h * scale);
    ASSERT_EQ(d->operations.DLFillRaster(d, &im.image), 0);
    const std::vector<uint8_t> want = Convert(cmyk);
    for (int32_t y = 0; y < h * scale; ++y)
      for (int32_t x = 0; x < w * scale; ++x)
        for (int i = 0; i < 3; ++i)
          ASSERT_EQ(Colours(d)[(y * w * scale + x) * 3 + i], want[((y / scale) * w + x / scale) * 3 + i])
              << scale << ": " << x << "," << y;
    Release(d);
  }
  // Sixteen samples a row over a box four pixels wide.
  DLDevice* d = Renderer(4, h);
  CmykImage im;
  InitCmyk(im, cmyk, w, h, 4, h);
  // The record's last fields lie just before the row buffer.
  const uint8_t* row = DLXRenderOf(d)->colorRow;
  const std::vector<uint8_t> before(row - 48, row);
  ASSERT_EQ(d->operations.DLFillRaster(d, &im.image), 0);
  EXPECT_EQ(std::vector<uint8_t>(row - 48, row), before);
  const std::vector<uint8_t> want = Convert(cmyk);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < 4; ++x)
      for (int i = 0; i < 3; ++i) ASSERT_EQ(Colours(d)[(y * 4 + x) * 3 + i], want[(y * w + x) * 3 + i]);
  Release(d);
}

// The converted colours against LittleCMS from the same CMYK profile into its
// own sRGB (the built-in RGB profile is sRGB, and conversions into it use the
// sRGB encoding rather than its reverse tables): at most 5 % of the samples
// more than 2 levels off, none more than 10.
TEST_F(XColourTest, AgreesWithLittleCms) {
  std::vector<uint8_t> cmyk;
  for (int c = 0; c < 256; c += 51)
    for (int m = 0; m < 256; m += 51)
      for (int yy = 0; yy < 256; yy += 85)
        for (int k = 0; k < 256; k += 85) cmyk.insert(cmyk.end(), {uint8_t(c), uint8_t(m), uint8_t(yy), uint8_t(k)});
  const std::vector<uint8_t> random = RandomCmyk(200, 3);
  cmyk.insert(cmyk.end(), random.begin(), random.end());
  const int32_t n = int32_t(cmyk.size() / 4);
  DLDevice* d = Renderer(n, 1);
  CmykImage im;
  InitCmyk(im, cmyk, n, 1, n, 1);
  ASSERT_EQ(d->operations.DLFillRaster(d, &im.image), 0);

  cmsHPROFILE in = cmsOpenProfileFromMem(record_->profile->data, record_->profile->size);
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  // Relative colorimetric; inputs on the engine's grid (v x 256, full as
  // 65535), four-channel inputs sampled on a 9-point grid as the engine does.
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_CMYK_16, out, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_GRIDPOINTS(9));
  ASSERT_NE(t, nullptr);
  std::vector<uint16_t> cmyk16(cmyk.size());
  for (size_t i = 0; i < cmyk.size(); ++i) cmyk16[i] = uint16_t(cmyk[i] == 255 ? 65535 : cmyk[i] * 256);
  std::vector<uint8_t> lcms(size_t(n) * 3);
  cmsDoTransform(t, cmyk16.data(), lcms.data(), cmsUInt32Number(n));
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  int over2 = 0, worst = 0;
  for (size_t i = 0; i < lcms.size(); ++i) {
    const int diff = std::abs(int(Colours(d)[i]) - int(lcms[i]));
    worst = std::max(worst, diff);
    if (diff > 2) ++over2;
  }
  EXPECT_LE(worst, 10);
  EXPECT_LE(over2 * 20, int(lcms.size())) << over2 << " of " << lcms.size();
  Release(d);
}

}  // namespace
