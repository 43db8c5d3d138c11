// The conversion of a composited sRGB buffer into 8-bit CMYK planes through
// colour management's built-in data, checked against LittleCMS on the same
// profiles, intent and grid: its transform, and the two tables it reads
// interpolated as the engine interpolates them.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/ccm/dlcolmgr.h"
#include "core/ccm/rmbuiltin.h"
#include "core/page/dlhelp.h"
#include "tests/core/ccm/rmtest.h"

namespace {

// A context over the built-in handlers only: sRGB blend space (code 41),
// the built-in CMYK device profile (code 254), relative colorimetric.
RMInfo* BuiltinContext(RMJob& job) {
  RMInfo* c = nullptr;
  RMInfoCreate(4, &c, &job.state);
  RMKindList lists[3] = {};
  RMHandlerList handlers{};
  const int32_t kinds[4] = {1, 2, 3, 4};
  lists[0].count = handlers.count = 4;
  for (int i = 0; i < 4; ++i) lists[0].kinds[i] = handlers.kinds[i] = kinds[i];
  EXPECT_EQ(RMInit(&job.state, nullptr, c, 4, nullptr, nullptr, 7, lists, &handlers, job.state.device.pageFormat, 0),
            RM_OK);
  int32_t v = 254;
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_CODE4, &v), RM_OK);
  v = 41;
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_CODE3, &v), RM_OK);
  v = 2;
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_OBJECT_TYPE, &v), RM_OK);
  v = 4;  // relative colorimetric: LittleCMS adds no black-point compensation to it
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_INTENT3, &v), RM_OK);
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_INTENT4, &v), RM_OK);
  return c;
}

TEST(ConvertGroupPlanesLcms, SRGBBufferIntoCMYKPlanes) {
  RMJob job(Format(8, 4, false));
  RMInfo* c = BuiltinContext(job);
  RMData* d = nullptr;
  ASSERT_EQ(RMDataGet(c, &d), RM_OK);
  ASSERT_NE(d->space[2], nullptr);
  ASSERT_NE(d->space[3], nullptr);
  // The device profile the built-in data chose for this key.
  int32_t count = 0;
  const RMBuiltinRecord* records = RMBuiltinRecords(&count);
  const RMBuiltinRecord* rec = nullptr;
  ASSERT_EQ(RMKeyFind(d->key, records, count, &rec), 1);
  ASSERT_NE(rec->profile, nullptr);

  CoreRefAddRef(d->space[2]);
  CoreRefAddRef(d->space[3]);
  DLColorSpace* blend = DLColMgrCreateColorSpace(&job.state, 8, 0x265C7, 41, d->space[2]);
  DLColorSpace* page = DLColMgrCreateColorSpace(&job.state, 32, 0x301C7, 254, d->space[3]);
  ASSERT_NE(blend, nullptr);
  ASSERT_NE(page, nullptr);

  // Every 17th level in each channel, a few random pixels, and white.
  std::vector<uint8_t> rgb;
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 85) rgb.insert(rgb.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
  std::mt19937 rng(9);
  for (int i = 0; i < 64; ++i) rgb.insert(rgb.end(), {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
  rgb.insert(rgb.end(), {255, 255, 255});
  const int32_t n = int32_t(rgb.size() / 3), rows = 2, w = (n + rows - 1) / rows;
  rgb.resize(size_t(w) * rows * 3, 0);
  DLRaster* buf = DLCreateContoneBuffer(blend, 0, 0, w, rows, &job.ctx);
  ASSERT_NE(buf, nullptr);
  std::memcpy(buf->planes[0].data, rgb.data(), rgb.size());

  DLRasterWith<4> target{};
  DLRaster* t = target.get();
  *t = DLRaster{0, 0, w, rows, 0x301C7, 4, {}};
  const int32_t rowBytes = int32_t(DLRowBytesWords(8, w));
  std::vector<std::vector<uint8_t>> planes(4, std::vector<uint8_t>(size_t(rowBytes) * rows));
  const DLPlaneKind kinds[4] = {5, 6, 7, 1};
  for (int k = 0; k < 4; ++k)
    t->planes[k] = DLRasterPlane{w, rows, rowBytes, rowBytes * rows, rowBytes * rows, kinds[k], planes[k].data(), nullptr, 0};
  ASSERT_EQ(DLConvertGroupPlanes(blend, page, nullptr, d, 2, buf, t, 0, nullptr, &job.ctx), 0);

  // The blend space's profile (the built-in RGB profile serves code 41) and
  // the device profile, as LittleCMS reads them. Inputs on the engine's grid:
  // sample v given as v * 256, white as 65535.
  const RMBuiltinProfile* blendProfile = RMBuiltinProfileGet(2);
  ASSERT_NE(blendProfile, nullptr);
  cmsHPROFILE rgbProfile = cmsOpenProfileFromMem(blendProfile->data, blendProfile->size);
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(rec->profile->data, rec->profile->size);
  ASSERT_NE(rgbProfile, nullptr);
  ASSERT_NE(cmyk, nullptr);
  std::vector<uint16_t> rgb16(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) {
    const bool white = rgb[i] == 255 && rgb[i + 1] == 255 && rgb[i + 2] == 255;
    for (int j = 0; j < 3; ++j) rgb16[i + j] = white ? 65535 : uint16_t(rgb[i + j] * 256);
  }
  const size_t pixels = size_t(w) * rows;

  // LittleCMS's own transform, same profiles, intent and 17-point grid.
  std::vector<uint8_t> lcms(pixels * 4);
  cmsHTRANSFORM x = cmsCreateTransform(rgbProfile, TYPE_RGB_16, cmyk, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_GRIDPOINTS(17));
  ASSERT_NE(x, nullptr);
  cmsDoTransform(x, rgb16.data(), lcms.data(), cmsUInt32Number(pixels));
  cmsDeleteTransform(x);

  // The same tables interpolated as the engine interpolates them.
  const std::vector<uint8_t> tables =
      SimplexReference(Bytes(blendProfile->data, blendProfile->data + blendProfile->size),
                       Bytes(rec->profile->data, rec->profile->data + rec->profile->size), rgb16);
  cmsCloseProfile(rgbProfile);
  cmsCloseProfile(cmyk);

  int worstTables = 0, worst = 0, over = 0, samples = 0;
  for (int y = 0; y < rows; ++y)
    for (int i = 0; i < w; ++i)
      for (int k = 0; k < 4; ++k) {
        const size_t at = (size_t(y) * w + i) * 4 + k;
        const int mine = planes[k][size_t(y) * rowBytes + i];
        worstTables = std::max(worstTables, std::abs(mine - tables[at]));
        worst = std::max(worst, std::abs(mine - lcms[at]));
        over += std::abs(mine - lcms[at]) > 2;
        ++samples;
      }
  // Against the tables interpolated alike: every sample within one level (the
  // engine's sampled table holds 8-bit entries).
  EXPECT_LE(worstTables, 1);
  // Against LittleCMS's transform: within two levels but where its trilinear
  // reading of the reverse table (Lab input) parts from the simplex one, at
  // dark saturated colours outside the printer's gamut where that table bends
  // (36 of 1800 samples, up to 9 levels).
  EXPECT_LE(over * 40, samples) << over << " of " << samples;
  EXPECT_LE(worst, 10);

  DLFreeAlphaRaster(buf);
  CoreRefRelease(blend);
  CoreRefRelease(page);
  RMInfoRingRelease(c);
}

}  // namespace
