/*
 * Builds the ICC profiles the tests run on and works out, with LittleCMS, the CMYK bytes to expect
 * from an RGB to CMYK conversion. The profile builders pass an open LittleCMS profile to
 * SaveProfile, which closes it and returns its bytes. SimplexReference takes such bytes back in,
 * chains RGB to Lab with the CMYK profile's reverse table, and samples the chain into a grid that
 * it then interpolates for each pixel.
 */
#include "tests/core/ccm/rmtest.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
Bytes ToBytes(cmsHPROFILE p) {
  return SaveProfile(p);  // closes the profile
}
}  // namespace

Bytes SRGBProfile() {
  return ToBytes(cmsCreate_sRGBProfile());
}

// mft1: the engine reads its 8-bit Lab exactly as LittleCMS does.
Bytes CMYKProfile() { return GenPrinterCMYK(17, false, false, 4.3); }

namespace {
// A subtractive CMYK model and a smooth inverse of it.
int SmoothToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  // Black scales the light left by the other three inks, so full black gives XYZ 0 whatever they
  // are. With no ink r, g and b are all 1 and the sums are 0.964, 1.000 and 0.825, close to the
  // D50 white.
  const double k = 1 - in[3] / 65535.0;
  const double r = (1 - in[0] / 65535.0) * k, g = (1 - in[1] / 65535.0) * k, b = (1 - in[2] / 65535.0) * k;
  cmsCIEXYZ xyz{0.436 * r + 0.385 * g + 0.143 * b, 0.222 * r + 0.717 * g + 0.061 * b, 0.014 * r + 0.097 * g + 0.714 * b};
  cmsCIELab lab;
  // A null white point means D50 in LittleCMS.
  cmsXYZ2Lab(nullptr, &lab, &xyz);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}
int SmoothFromLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  cmsCIELab lab;
  cmsLabEncoded2Float(&lab, in);
  const double l = lab.L / 100.0;
  // The formulas below leave the range 0 to 1 for light or strongly coloured input, and such a
  // value must be cut off before the conversion to 16 bits.
  auto clamp = [](double v) { return cmsUInt16Number(65535 * std::min(1.0, std::max(0.0, v))); };
  // For L 50, a 40, b 0 this gives C 0.4, M 0.6, Y 0.5 and K 0.3. Black ink ends at L 80.
  out[0] = clamp(1 - l - lab.a / 400);
  out[1] = clamp(1 - l + lab.a / 400);
  out[2] = clamp(1 - l + lab.b / 400);
  out[3] = clamp(0.8 - l);
  return 1;
}
// Chains curves, a 17-point grid and curves again; null curves are identity curves. The pipeline
// owns the inserted stages, so callers free only the pipeline.
cmsPipeline* SmoothLut(int in, int out, cmsSAMPLER16 fn) {
  cmsPipeline* p = cmsPipelineAlloc(nullptr, in, out);
  cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, in, nullptr));
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 17, in, out, nullptr);
  cmsStageSampleCLut16bit(clut, fn, nullptr, 0);
  cmsPipelineInsertStage(p, cmsAT_END, clut);
  cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, out, nullptr));
  return p;
}
}  // namespace

std::vector<uint8_t> SimplexReference(const Bytes& rgbProfile, const Bytes& cmykProfile,
                                      const std::vector<uint16_t>& rgb16) {
  std::vector<uint8_t> out(rgb16.size() / 3 * 4);
  // The sampling below encodes Lab the legacy way, so another kind of table would give wrong
  // numbers. The test is then marked as failed, and the caller still gets a buffer of the right
  // size, filled with zeros.
  if (!HoldsLegacyLab(cmykProfile, CSSig("B2A1"))) {
    ADD_FAILURE() << "the reverse table is not a lut16 with a Lab PCS";
    return out;
  }
  cmsHPROFILE rgb = cmsOpenProfileFromMem(rgbProfile.data(), cmsUInt32Number(rgbProfile.size()));
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(cmykProfile.data(), cmsUInt32Number(cmykProfile.size()));
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // Hands both steps to the sampler through its void pointer, because a lambda passed as a C
  // callback cannot capture. The reverse pipeline belongs to the open CMYK profile: it is not
  // freed here, and the profile must stay open while the grid is sampled.
  struct Cargo {
    cmsHTRANSFORM toLab;
    cmsPipeline* reverse;
  } cargo{cmsCreateTransform(rgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE),
          static_cast<cmsPipeline*>(cmsReadTag(cmyk, cmsSigBToA1Tag))};
  EXPECT_NE(cargo.toLab, nullptr);
  EXPECT_NE(cargo.reverse, nullptr);
  if (cargo.toLab && cargo.reverse) {
    cmsPipeline* grid = cmsPipelineAlloc(nullptr, 3, 4);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
    // Runs the exact chain once for each of the 17 * 17 * 17 = 4913 nodes. The pixels afterwards
    // are only interpolated between these nodes.
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number dev[], void* p) {
          auto* c = static_cast<Cargo*>(p);
          const double v[3] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0};
          cmsCIELab lab;
          cmsDoTransform(c->toLab, v, &lab, 1);
          cmsUInt16Number code[3];
          // The V2 encoding puts L 100 at 0xFF00 instead of 0xFFFF, as a lut16 table expects.
          cmsFloat2LabEncodedV2(code, &lab);
          cmsPipelineEval16(code, dev, c->reverse);
          return 1;
        },
        &cargo, 0);
    cmsPipelineInsertStage(grid, cmsAT_END, clut);
    for (size_t p = 0; p < rgb16.size() / 3; ++p) {
      cmsUInt16Number dev[4];
      cmsPipelineEval16(&rgb16[p * 3], dev, grid);
      // Rounds 16 bits to 8 without a division: 65535 gives 255 and 32768 gives 128. The largest
      // sum, 4286578943, still fits in 32 unsigned bits.
      for (int k = 0; k < 4; ++k) out[p * 4 + k] = uint8_t((uint32_t(dev[k]) * 65281u + 8388608u) >> 24);
    }
    cmsPipelineFree(grid);
  }
  if (cargo.toLab) cmsDeleteTransform(cargo.toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(rgb);
  cmsCloseProfile(cmyk);
  return out;
}

Bytes SmoothCMYKProfile() {
  cmsHPROFILE p = NewLabProfile(cmsSigOutputClass, cmsSigCmykData, "smooth");
  // The signatures of the tables for the three intents are consecutive numbers, so adding k
  // reaches each in turn; all three get the same contents. cmsWriteTag keeps its own copy, which
  // is why each pipeline can be freed at once.
  for (int k = 0; k < 3; ++k) {
    cmsPipeline* a = SmoothLut(4, 3, SmoothToLab);
    cmsWriteTag(p, cmsTagSignature(cmsSigAToB0Tag + k), a);
    cmsPipelineFree(a);
    cmsPipeline* r = SmoothLut(3, 4, SmoothFromLab);
    cmsWriteTag(p, cmsTagSignature(cmsSigBToA0Tag + k), r);
    cmsPipelineFree(r);
  }
  // A gamut table that gives 0 everywhere declares every colour to be inside the gamut.
  cmsPipeline* g = SmoothLut(3, 1, [](const cmsUInt16Number*, cmsUInt16Number out[], void*) {
    out[0] = 0;
    return 1;
  });
  cmsWriteTag(p, cmsSigGamutTag, g);
  cmsPipelineFree(g);
  return SaveProfile(p);
}
