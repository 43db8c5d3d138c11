// Shared fixtures of the colour-management tests: a job whose graphics state
// owns the memory, and the profiles the tests convert with.
#pragma once

#include "tests/core/ccm/icctest.h"
#include "tests/core/ccm/rmhandlers.h"

struct RMJob : CcmEnv {
  explicit RMJob(DLColorFormat pageFormat) {
    state.contextKind = 6;
    state.device.pageFormat = pageFormat;
  }
};

inline RMInfo* MakeContext(RMJob& job, FakeHost* host, std::vector<int32_t> kinds, std::vector<int32_t> present,
                           std::vector<int32_t> active, int32_t* rcOut = nullptr) {
  return MakeContext(&job.state, host, kinds, present, active, rcOut);
}

// The LCMS sRGB profile (display class, matrix/TRC).
Bytes SRGBProfile();
// An LCMS CMYK printer profile (Lab PCS, A2B/B2A tables).
Bytes CMYKProfile();
// A CMYK printer profile (Lab PCS) whose reverse tables are smooth.
Bytes SmoothCMYKProfile();

// 16-bit RGB samples into 8-bit CMYK as LittleCMS reads the RGB profile and the
// CMYK profile's relative colorimetric reverse table (a lut16 in the legacy Lab
// encoding), but with that table interpolated as a tag pipeline (simplex, as
// the engine does; LittleCMS's transforms read tables with a Lab input
// trilinearly), the conversion sampled on a 17-point grid of 16-bit entries.
std::vector<uint8_t> SimplexReference(const Bytes& rgbProfile, const Bytes& cmykProfile,
                                      const std::vector<uint16_t>& rgb16);
