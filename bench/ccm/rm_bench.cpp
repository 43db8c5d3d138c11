// Colour-management entry points: RMConvertSamples on 1 Mpixel of 8-bit RGB
// to CMYK (cold cache, warm cache, pixel path) beside LittleCMS on the same
// conversion, and RMConvColor per colour,
// over instances built from LittleCMS-made profiles; RMDataGet over a ring of
// eight contexts switching between two configurations (the test handlers).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "core/ccm/rmutil.h"
#include "platform/heap.h"
#include "tests/core/ccm/rmhandlers.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Save(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  Bytes b(n);
  cmsSaveProfileToMem(p, b.data(), &n);
  cmsCloseProfile(p);
  return b;
}

// A simple subtractive CMYK model and its rough inverse.
int CMYKToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  const double k = 1 - in[3] / 65535.0;
  const double r = (1 - in[0] / 65535.0) * k, g = (1 - in[1] / 65535.0) * k, b = (1 - in[2] / 65535.0) * k;
  cmsCIEXYZ xyz{0.436 * r + 0.385 * g + 0.143 * b, 0.222 * r + 0.717 * g + 0.061 * b, 0.014 * r + 0.097 * g + 0.714 * b};
  cmsCIELab lab;
  cmsXYZ2Lab(nullptr, &lab, &xyz);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

// Rough inverse of CMYKToLab. Neutral L = 50 gives 0.5 for the three colours (32767) and 0.3 for
// black (19660); black starts only below L = 80. The a axis moves the first two inks in opposite
// directions. Clamping to 0..1 comes before the cast because strong a or b values leave the 16-bit
// range.
int LabToCMYK(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  cmsCIELab lab;
  cmsLabEncoded2Float(&lab, in);
  const double l = lab.L / 100.0;
  out[0] = cmsUInt16Number(65535 * std::min(1.0, std::max(0.0, 1 - l - lab.a / 400)));
  out[1] = cmsUInt16Number(65535 * std::min(1.0, std::max(0.0, 1 - l + lab.a / 400)));
  out[2] = cmsUInt16Number(65535 * std::min(1.0, std::max(0.0, 1 - l + lab.b / 400)));
  out[3] = cmsUInt16Number(65535 * std::min(1.0, std::max(0.0, 0.8 - l)));
  return 1;
}

// A bare 17-point CLUT with no curve stages. The pipeline owns the stage once it is inserted, so
// freeing the pipeline is enough.
cmsPipeline* Lut(int in, int out, cmsSAMPLER16 fn) {
  cmsPipeline* p = cmsPipelineAlloc(nullptr, in, out);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 17, in, out, nullptr);
  cmsStageSampleCLut16bit(clut, fn, nullptr, 0);
  cmsPipelineInsertStage(p, cmsAT_END, clut);
  return p;
}

// Builds the profile afresh on each call, with one table per direction for each of three intents.
// The 17-point grid keeps this cheap: 17^4 * 3 is 250,563 entries for a forward table.
Bytes PrinterCMYK() {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsMLU* m = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(m, "en", "US", "bench");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, m);
  cmsWriteTag(p, cmsSigCopyrightTag, m);
  cmsMLUfree(m);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  for (int k = 0; k < 3; ++k) {
    cmsPipeline* a = Lut(4, 3, CMYKToLab);
    cmsWriteTag(p, cmsTagSignature(cmsSigAToB0Tag + k), a);
    cmsPipelineFree(a);
    cmsPipeline* r = Lut(3, 4, LabToCMYK);
    cmsWriteTag(p, cmsTagSignature(cmsSigBToA0Tag + k), r);
    cmsPipelineFree(r);
  }
  // The gamut table is zero everywhere, which in ICC terms marks every colour as printable.
  cmsPipeline* g = Lut(3, 1, [](const cmsUInt16Number*, cmsUInt16Number out[], void*) {
    out[0] = 0;
    return 1;
  });
  cmsWriteTag(p, cmsSigGamutTag, g);
  cmsPipelineFree(g);
  return Save(p);
}

// A job with one context holding an sRGB input instance and a CMYK device
// instance, built straight from the profiles.
struct Setup {
  PMContext ctx;
  PDIState state{};
  RMInfo* info = nullptr;
  RMSpaceInstance* src = nullptr;
  RMSpaceInstance* dst = nullptr;
  // Both profiles are member initialisers, so they exist before the constructor body calls Make.
  // They stay in the struct because the LittleCMS comparison opens the same bytes.
  Bytes srgb = Save(cmsCreate_sRGBProfile());
  Bytes cmyk = PrinterCMYK();

  // Takes one profile through source, space tables, conversion and instance. The kind counts from
  // 1, so its slot in the code array is kind - 1. A failed source or table build returns null,
  // which Ready() later reports.
  RMSpaceInstance* Make(int32_t kind, Bytes& profile, int32_t assigned) {
    RMProfileSource ps{};
    if (RMProfileSourceInit(&ps, info, kind, RM_DATA_MEMORY, profile.data(), 2, uint32_t(profile.size())) != RM_OK)
      return nullptr;
    CSSpace** tables = nullptr;
    if (RMSpaceBuildFromProfile(info, &tables, &ps, 45, 6) != RM_OK) return nullptr;
    // The slot holds code 45 while the conversion and instance are created, and takes the assigned
    // code only at the end, matching the one stored in the instance.
    info->code[kind - 1] = 45;
    RMResourceRequest r{};
    r.kind = kind;
    // The request is identified by the tables just built, so the identity has to be filled in
    // before the conversion is created from it.
    RMTableIdentity(tables, r.identity);
    RMConversion* conv = nullptr;
    RMConversionNew(info, &r, &conv, 0, tables);
    RMSpaceInstance* s = nullptr;
    RMSpaceInstanceCreate(info, kind, conv, &s);
    // Drops the reference held here once the instance has been created from the conversion.
    CoreRefRelease(conv);
    s->assignedCode = assigned;
    info->code[kind - 1] = assigned;
    return s;
  }

  // The heap and memory context come first because the info object is created through the state
  // that points to them. The instances are then wired in by hand, the input one directly and the
  // device one at index 3 for kind 4, and the ready flag is set last.
  Setup() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0, 0);
    PMContextSetup(&ctx);
    state.memory = &ctx;
    state.contextKind = 6;
    state.device.pageFormat = RMFormatFromCode(44, 8);
    RMInfoCreate(4, &info, &state);
    RMDataCreate(info, 0, 0);
    info->code[0] = info->code[3] = 45;
    src = Make(1, srgb, 300);
    dst = Make(4, cmyk, 301);
    info->inputSpace = src;
    info->data->space[3] = dst;
    info->ready = 1;
  }
  // The info ring goes first, while the context and the heap under it still exist.
  ~Setup() {
    RMInfoRingRelease(info);
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
  // The checks run left to right, so a null instance is never dereferenced. Slot 4 of the device
  // tables must exist because DeviceTable() returns it without a test of its own.
  bool Ready() const { return src && dst && RMSpaceRefTables(dst) && RMSpaceRefTables(dst)[4]; }
  CSSpace* DeviceTable() { return RMSpaceRefTables(dst)[4]; }
};

constexpr int kPixels = 1 << 20;

// The fixed seed gives the same picture in every benchmark, so the engine and LittleCMS convert
// identical pixels. Noise of 0 to 7 goes into red and green only; at the right edge 255 + 7 wraps
// to 6.
Bytes Photo() {
  Bytes rgb(size_t(kPixels) * 3);
  std::mt19937 rng(7);
  // Smooth areas with some noise, as in photographs.
  for (int i = 0; i < kPixels; ++i) {
    const int x = i % 1024, y = i / 1024;
    rgb[size_t(i) * 3] = uint8_t((x / 4 + (rng() & 7)) & 255);
    rgb[size_t(i) * 3 + 1] = uint8_t((y / 4 + (rng() & 7)) & 255);
    rgb[size_t(i) * 3 + 2] = uint8_t(((x + y) / 8) & 255);
  }
  return rgb;
}

// Mode 0 drops the device table's cache before every conversion, mode 1 keeps it, and mode 2 drops
// it and also makes heap allocation fail during the call.
void RunSamples(benchmark::State& state, int mode) {
  Setup s;
  if (!s.Ready()) {
    state.SkipWithError("set-up failed");
    return;
  }
  Bytes rgb = Photo();
  Bytes out(size_t(kPixels) * 4);
  CSSampleRun in{kPixels, uint32_t(RMFormatFromCode(41, 8)), rgb.data()};
  CSSampleRun dst{kPixels, uint32_t(RMFormatFromCode(44, 8)), out.data()};
  for (auto _ : state) {
    // In the warm mode nothing fills the cache ahead of the loop, so its first iteration still
    // starts without one.
    if (mode != 1) RMCacheFree(s.DeviceTable());
    // With allocation failing, the conversion cannot get memory for a cache and has to work
    // without it. The limit surrounds just this call and is lifted with -1 right after, before
    // anything else needs the heap.
    if (mode == 2) KeshHeapFailAfter(s.ctx.heap, 0);
    const int32_t rc = RMConvertSamples(s.info->data, s.src, s.dst, &in, &dst);
    if (mode == 2) KeshHeapFailAfter(s.ctx.heap, -1);
    if (rc != RM_OK) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}

void BM_ConvertSamplesCold(benchmark::State& state) { RunSamples(state, 0); }
void BM_ConvertSamplesWarm(benchmark::State& state) { RunSamples(state, 1); }
void BM_ConvertSamplesPixelPath(benchmark::State& state) { RunSamples(state, 2); }

// The same 1 Mpixel through LittleCMS: the same two profiles, the ICC intent
// the instances use, 8-bit RGB in and 8-bit CMYK out, LittleCMS's default
// optimisation. Cold makes the transform in every iteration (as the cold
// engine run builds its table), warm once. Counter: the largest difference
// from the engine's output, in levels.
void RunLittleCMS(benchmark::State& state, bool cold) {
  Setup s;
  if (!s.Ready()) {
    state.SkipWithError("set-up failed");
    return;
  }
  // The level difference means something only if both instances use one intent, so a negative
  // index or a mismatch ends the benchmark.
  const int32_t intent = RMIntentIndex(s.dst->intent);
  if (intent < 0 || intent != RMIntentIndex(s.src->intent)) {
    state.SkipWithError("instances with different intents");
    return;
  }
  Bytes rgb = Photo();
  Bytes ours(size_t(kPixels) * 4), out(size_t(kPixels) * 4);
  CSSampleRun in{kPixels, uint32_t(RMFormatFromCode(41, 8)), rgb.data()};
  CSSampleRun dst{kPixels, uint32_t(RMFormatFromCode(44, 8)), ours.data()};
  // The engine's result is computed once, outside the timing, as the reference for the difference
  // counter.
  if (RMConvertSamples(s.info->data, s.src, s.dst, &in, &dst) != RM_OK) {
    state.SkipWithError("conversion failed");
    return;
  }
  cmsHPROFILE sp = cmsOpenProfileFromMem(s.srgb.data(), cmsUInt32Number(s.srgb.size()));
  cmsHPROFILE dp = cmsOpenProfileFromMem(s.cmyk.data(), cmsUInt32Number(s.cmyk.size()));
  auto make = [&] { return cmsCreateTransform(sp, TYPE_RGB_8, dp, TYPE_CMYK_8, cmsUInt32Number(intent), 0); };
  cmsHTRANSFORM t = cold ? nullptr : make();
  for (auto _ : state) {
    if (cold) t = make();
    if (!t) {
      state.SkipWithError("LittleCMS transform failed");
      break;
    }
    cmsDoTransform(t, rgb.data(), out.data(), cmsUInt32Number(kPixels));
    benchmark::DoNotOptimize(out.data());
    // Clearing t after deletion leaves the clean-up below the loop to the warm transform alone,
    // and avoids deleting a cold one twice.
    if (cold) {
      cmsDeleteTransform(t);
      t = nullptr;
    }
  }
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(sp);
  cmsCloseProfile(dp);
  int worst = 0;
  // One outlying sample sets the counter: 250 against 253 in a single ink gives 3 even if all
  // others agree.
  for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(ours[i])));
  state.counters["max_diff_levels"] = worst;
  state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
}

void BM_LittleCMSCold(benchmark::State& state) { RunLittleCMS(state, true); }
void BM_LittleCMSWarm(benchmark::State& state) { RunLittleCMS(state, false); }

void BM_ConvColor(benchmark::State& state) {
  Setup s;
  if (!s.Ready()) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::mt19937 rng(3);
  float v = 0;
  for (auto _ : state) {
    // Only the first component changes, over the 256 values n/255.
    RMColorSpec in{1.0f, {float(rng() & 255) / 255.0f, 0.4f, 0.7f}, 3, 45, 2, 0};
    RMColorSpec out{};
    out.code = 45;
    out.spaceType = 16;
    if (RMConvColor(&in, &out, s.info) != RM_OK) state.SkipWithError("conversion failed");
    // Summing an output component keeps every conversion's result in use.
    v += out.components[0];
  }
  benchmark::DoNotOptimize(v);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_DataGetRing(benchmark::State& state) {
  PMContext ctx;
  XPSMemoryContextInit(&ctx);
  ctx.heap = HeapCreate(0, 0, 0);
  PMContextSetup(&ctx);
  PDIState job{};
  job.memory = &ctx;
  job.contextKind = 6;
  job.device.pageFormat = RMFormatFromCode(44, 8);
  std::map<int32_t, Bytes> profiles;
  profiles[5] = PrinterCMYK();
  // The test handlers reach the profiles through this global, which points at a local map. It is
  // reset to null before the function returns, so no later benchmark sees a dead map.
  gTestDeviceProfiles = &profiles;
  RMInfo* base = MakeContext(&job, nullptr, {1, 2, 3, 4}, {}, {});
  int32_t code = 254;
  RMSetColorSpace(base, RM_ATTR_CODE4, &code);
  code = 41;
  RMSetColorSpace(base, RM_ATTR_CODE3, &code);
  // The base context and seven clones make the ring of eight. Cloning comes after both codes are
  // set on the base.
  std::vector<RMInfo*> ring{base};
  for (int i = 0; i < 7; ++i) ring.push_back(RMInfoClone(base));
  const int32_t types[2] = {1, 3};
  bool failed = false;
  auto pass = [&](int round) {
    for (size_t k = 0; k < ring.size(); ++k) {
      // Neighbouring contexts get different object types, and each context changes type from one
      // round to the next: in round 0 the even ones get 1 and the odd ones 3, in round 1 the
      // reverse.
      int32_t type = types[(size_t(round) + k) & 1];
      RMData* d = nullptr;
      if (RMSetColorSpace(ring[k], RM_ATTR_OBJECT_TYPE, &type) != RM_OK || RMDataGet(ring[k], &d) != RM_OK)
        failed = true;
    }
  };
  // Two untimed rounds take every context through both types, so the loop measures switching
  // between configurations already met. Timing restarts at round 0, which again differs from the
  // round just run.
  pass(0);
  pass(1);
  int round = 0;
  for (auto _ : state) pass(round++);
  if (failed) state.SkipWithError("RMDataGet failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ring.size()));
  // The ring is released through its base, not clone by clone, and before the context and heap are
  // torn down.
  RMInfoRingRelease(base);
  gTestDeviceProfiles = nullptr;
  PMContextTerm(&ctx);
  HeapDestroy(ctx.heap);
}

// Registration order is output order, so each engine run is listed directly before its LittleCMS
// counterpart.
BENCHMARK(BM_ConvertSamplesCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LittleCMSCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSamplesWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LittleCMSWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSamplesPixelPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvColor);
BENCHMARK(BM_DataGetRing);

}  // namespace
