// ICC engine benchmarks: building a large printer profile (and writing it as
// PostScript colour-space array and rendering dictionary), run conversion
// through lookup tables (fast path and general path, 8- and 16-bit entries),
// and single colours through matrix/TRC and LUT records.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/ccm/csicc.h"
#include "platform/heap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The memory context must be initialised, given its heap and then set up, in that order, before
// the state points at it. The state keeps a pointer to the context member, so a copied Env would
// still refer to the original. Only the heap is destroyed at the end.
struct Env {
  PMContext ctx;
  PDIState state{};
  Env() {
    XPSMemoryContextInit(&ctx);
    ctx.heap = HeapCreate(0, 0, 0);
    PMContextSetup(&ctx);
    state.memory = &ctx;
  }
  ~Env() { HeapDestroy(ctx.heap); }
};

// Saving takes two calls: with a null buffer LittleCMS only reports the size, and the second call
// fills the vector. The profile handle is closed here, so the caller must not use it afterwards.
Bytes Save(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  Bytes b(n);
  cmsSaveProfileToMem(p, b.data(), &n);
  cmsCloseProfile(p);
  return b;
}

// CLUT sampler from CMYK to Lab. Black scales all three of the light values left by the other
// inks. With no ink r, g and b are 1, giving XYZ 0.964, 1.000, 0.825, which is practically the D50
// white that the null white point selects, so bare paper lands near L = 100. The non-zero return
// tells LittleCMS to go on sampling.
int SampleCMYK(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  double k = 1 - in[3] / 65535.0;
  cmsCIEXYZ xyz;
  double r = (1 - in[0] / 65535.0) * k, g = (1 - in[1] / 65535.0) * k, b = (1 - in[2] / 65535.0) * k;
  xyz.X = 0.436 * r + 0.385 * g + 0.143 * b;
  xyz.Y = 0.222 * r + 0.717 * g + 0.061 * b;
  xyz.Z = 0.014 * r + 0.097 * g + 0.714 * b;
  cmsCIELab lab;
  cmsXYZ2Lab(nullptr, &lab, &xyz);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

// Arbitrary but deterministic data, not an inverse of SampleCMYK. The fourth output reuses the
// first input through i % 3. The largest product is 65535 * 4, which fits an int, and dividing by
// 5 gives 52428, so the cast loses nothing.
int SampleLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  for (int i = 0; i < 4; ++i) out[i] = cmsUInt16Number((in[i % 3] * (i + 1)) / 5);
  return 1;
}

// Makes curves, a CLUT and curves again, the stage order of an ICC LUT tag. The pipeline takes
// over the inserted stages, while the curve stages copy their curves, which is why c can be freed
// before returning. The set holds four pointers, so neither channel count may exceed 4.
cmsPipeline* Lut(int in, int out, int grid, bool forward) {
  cmsPipeline* p = cmsPipelineAlloc(nullptr, in, out);
  cmsToneCurve* c = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* set[4] = {c, c, c, c};
  cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, in, set));
  // The node count is the grid size to the power of the inputs: 33^4 * 3 is 3,557,763 16-bit
  // entries, about 7.1 MB for one forward table. A null table starts the CLUT empty, and the
  // sampler then fills it.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, grid, in, out, nullptr);
  cmsStageSampleCLut16bit(clut, forward ? SampleCMYK : SampleLab, nullptr, 0);
  cmsPipelineInsertStage(p, cmsAT_END, clut);
  cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, out, set));
  cmsFreeToneCurve(c);
  return p;
}

// The profile is built on the first call and kept for the whole process, since sampling the large
// grids is slow. Callers copy the bytes before using them.
const Bytes& PrinterCMYK33() {
  static Bytes b = [] {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    // A version 2 profile makes LittleCMS store the LUT tags in the older 16-bit table type
    // instead of the version 4 one.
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
    // The signatures of the three intents differ only in their last character, so adding k steps
    // from A2B0 to A2B2 and from B2A0 to B2A2. Three forward tables of 7.1 MB and three reverse
    // ones of 0.29 MB bring the profile to about 22 MB.
    for (int k = 0; k < 3; ++k) {
      cmsPipeline* a = Lut(4, 3, 33, true);
      cmsWriteTag(p, cmsTagSignature(cmsSigAToB0Tag + k), a);
      cmsPipelineFree(a);
      cmsPipeline* r = Lut(3, 4, 33, false);
      cmsWriteTag(p, cmsTagSignature(cmsSigBToA0Tag + k), r);
      cmsPipelineFree(r);
    }
    cmsPipeline* g = Lut(3, 1, 9, false);
    cmsWriteTag(p, cmsSigGamutTag, g);
    cmsPipelineFree(g);
    return Save(p);
  }();
  return b;
}

void BM_BuildTransformsCMYK33(benchmark::State& state) {
  Bytes profile = PrinterCMYK33();
  Env env;
  for (auto _ : state) {
    RMProfileSource src;
    RMMemorySourceInit(&src, &env.state, profile.data(), uint32_t(profile.size()));
    int rc = CSICCBuildTransformsReason(&src);
    if (rc != 0) state.SkipWithError("build failed");
    // The finished space table comes back in the source's buffer field. Freeing it inside the loop
    // counts towards the measured time, but keeps iterations from piling up on the heap.
    CSICCFreeTransforms(&env.state, static_cast<CSSpace**>(src.buffer));
  }
  state.counters["profile_MB"] = double(profile.size()) / 1e6;
}
BENCHMARK(BM_BuildTransformsCMYK33)->Unit(benchmark::kMillisecond);

// The same profile read for a PostScript kind (intent 0) and written as a
// colour-space array (arg 0) or a rendering dictionary (arg 1): time, text
// nodes and characters.
void BM_PostScriptCMYK33(benchmark::State& state) {
  const int32_t kind = state.range(0) ? CS_KIND_PS_CRD : CS_KIND_PS_CSA;
  Bytes profile = PrinterCMYK33();
  Env env;
  size_t nodes = 0, chars = 0;
  for (auto _ : state) {
    RMProfileSource src;
    RMMemorySourceInit(&src, &env.state, profile.data(), uint32_t(profile.size()));
    CSICCHeader h{};
    CSICCTagEntry* entries = nullptr;
    uint32_t count = 0;
    CSICCTemplate* t = nullptr;
    // From here each step runs only while rc is 0, so the first failure is the one that reaches
    // the check after the chain.
    int rc = CSICCReadHeader(&src, 0, &h) ? -16 : CSICCReadTagTable(&src, &entries, &count);
    if (rc == 0) rc = CSICCChooseTemplate(&src, entries, count, &h, kind, &t);
    if (rc == 0) {
      // The intent is fixed and its tags selected before memory for tag data is allocated, loaded
      // and parsed. The builder comes last, and a template without one counts as failure -12.
      t->colorimetry->intent = 0;
      CSICCSelectIntentTags(t, 0);
      rc = CSICCAllocTagData(t);
      if (rc == 0) rc = CSICCLoadTagData(t, &src);
      if (rc == 0) rc = CSICCParseTags(t);
      if (rc == 0) rc = t->builder ? t->builder(t) : -12;
    }
    if (rc != 0) state.SkipWithError("PostScript writing failed");
    // Both totals restart in every iteration, so the counters describe one run rather than a sum
    // over all of them.
    nodes = chars = 0;
    const uint32_t code = kind == CS_KIND_PS_CRD ? CSSig("CRD ") : CSSig("CSA ");
    for (CSICCDataNode* n = t ? t->dataList : nullptr; n; n = n->next)
      if (n->code == code) ++nodes, chars += n->textPos;
    // The template and the tag entries are released separately, each only if it was obtained, so
    // an iteration that failed halfway is cleaned up too.
    if (t) CSICCReleaseTemplate(t);
    if (entries) CoreFree(entries);
  }
  state.counters["nodes"] = double(nodes);
  state.counters["chars"] = double(chars);
}
BENCHMARK(BM_PostScriptCMYK33)->Name("PostScript_CMYK33_CSA")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostScriptCMYK33)->Name("PostScript_CMYK33_CRD")->Arg(1)->Unit(benchmark::kMillisecond);

template <class E>
struct RunFixture {
  // E is the width of the table entries only; source and destination samples stay 8-bit in every
  // variant. The CLUT points into this vector, so the table must not be resized after the
  // constructor.
  std::vector<E> table;
  std::vector<uint8_t> src, dst;
  CSCLUT clut{};
  explicit RunFixture(int outputs) {
    std::mt19937 rng(1);
    table.resize(17 * 17 * 17 * outputs);
    // Multiplicative hashing gives a scattered, repeatable table. The shift and the cast keep the
    // top bits of the low 32: for i = 1 the product is 0x9E3779B1, stored as 0x9E in an 8-bit
    // table and 0x9E37 in a 16-bit one.
    for (size_t i = 0; i < table.size(); ++i) table[i] = E((i * 2654435761u) >> (sizeof(E) == 1 ? 24 : 16));
    clut.inputs = 3;
    clut.outputs = uint8_t(outputs);
    // The low bits hold the entry width minus one, so the format is 0xF3FC7 for 8-bit entries and
    // 0xF3FCF for 16-bit ones.
    clut.entryFormat = (sizeof(E) * 8 - 1) | 0xF3FC0;
    clut.table = table.data();
    clut.gridPoints[0] = clut.gridPoints[1] = clut.gridPoints[2] = 17;
    // 1 Mpixel of a smooth image (neighbours often repeat, as in real pages).
    src.resize(1 << 20 << 0);
    src.resize((1 << 20) * 3);
    for (int y = 0; y < 1024; ++y)
      for (int x = 0; x < 1024; ++x) {
        uint8_t* p = &src[(size_t(y) * 1024 + x) * 3];
        p[0] = uint8_t(x / 4);
        p[1] = uint8_t(y / 4);
        // The sum reaches 255 + 3 in the far corner, where the cast wraps it to small values.
        p[2] = uint8_t((x + y) / 8 + (rng() & 3));
      }
    dst.resize((1 << 20) * outputs);
  }
};

template <class E, int (*Fn)(const CSSampleRun*, CSSampleRun*, const CSCLUT*)>
void BM_Run(benchmark::State& state) {
  RunFixture<E> f(int(state.range(0)));
  for (auto _ : state) {
    // The run descriptors are rebuilt for each call, so nothing a conversion writes into the
    // destination descriptor carries over to the next.
    CSSampleRun s{1 << 20, 7, f.src.data()}, d{1 << 20, 7, f.dst.data()};
    benchmark::DoNotOptimize(Fn(&s, &d, &f.clut));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) << 20);
}
BENCHMARK(BM_Run<uint8_t, CSCLUT3Fast>)->Name("CLUT8_17cube_fast")->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run<uint8_t, CSApplyCLUTGeneral>)->Name("CLUT8_17cube_general")->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run<uint16_t, CSApplyCLUT>)->Name("CLUT16_17cube")->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

const Bytes& MatrixTRC() {
  static Bytes b = [] {
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* c[3] = {g, g, g};
    cmsCIExyYTRIPLE prim = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    // The white point is D50, the profile connection white, so the primaries need no chromatic
    // adaptation. The profile stores its own copy of the curves, and the shared one can be freed
    // straight after.
    cmsHPROFILE p = cmsCreateRGBProfile(cmsD50_xyY(), &prim, c);
    cmsSetProfileVersion(p, 2.1);
    cmsFreeToneCurve(g);
    return Save(p);
  }();
  return b;
}

void BM_Transform(benchmark::State& state) {
  const bool lut = state.range(0) != 0;
  // Index into the built space table.
  const int slot = int(state.range(1));
  Bytes profile = lut ? PrinterCMYK33() : MatrixTRC();
  Env env;
  RMProfileSource src;
  RMMemorySourceInit(&src, &env.state, profile.data(), uint32_t(profile.size()));
  if (CSICCBuildTransformsReason(&src) != 0) {
    state.SkipWithError("build failed");
    return;
  }
  auto** table = static_cast<CSSpace**>(src.buffer);
  const CSSpace* s = table[slot];
  // Four inputs cover the CMYK forward case.
  float in[4] = {0.2f, 0.4f, 0.6f, 0.1f}, out[4];
  for (auto _ : state) {
    // The first component climbs by 0.001 from 0.1 to about 0.9 and starts over, so successive
    // calls never see the same colour.
    in[0] = in[0] > 0.9f ? 0.1f : in[0] + 0.001f;
    CSApplyTransform(s, in, out, 1);
    benchmark::DoNotOptimize(out);
  }
  CSICCFreeTransforms(&env.state, table);
}
// {LUT?, slot}: forward relative and reverse relative.
BENCHMARK(BM_Transform)->Name("Transform_matrixTRC")->Args({0, 1})->Args({0, 5});
BENCHMARK(BM_Transform)->Name("Transform_LUT_CMYK33")->Args({1, 1})->Args({1, 5});

}  // namespace
