/*
 * Supplies the ICC tests with generated profiles, byte-level access to profiles, and wrappers that
 * own what the colour code allocates. Generators combine curves and sampled grids into LittleCMS
 * pipelines, write them as tags and finish through SaveProfile, which reads the bytes back as a
 * check; two further functions rewrite the tag directory by hand. The wrappers keep a pointer to
 * the environment and release through it, so the environment must outlive them.
 */
#include "tests/core/ccm/icctest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// The heap has to be in the context before PMContextSetup runs. The state just points at the
// context, so both live and die with this object.
CcmEnv::CcmEnv() {
  XPSMemoryContextInit(&ctx);
  ctx.heap = heap = HeapCreate(0, 0, 0);
  PMContextSetup(&ctx);
  state.memory = &ctx;
}

// The context is torn down first, while the heap it was set up with still exists.
CcmEnv::~CcmEnv() {
  PMContextTerm(&ctx);
  HeapDestroy(heap);
}

size_t CcmEnv::BlocksInUse() const { return KeshHeapBlocksInUse(heap); }

// The source is a local, so the table pointer is copied out of its buffer field before it goes.
// The data is passed as writable memory and may be changed by the build.
Built::Built(CcmEnv& e, Bytes& data) : env(&e) {
  RMProfileSource src;
  RMMemorySourceInit(&src, &e.state, data.data(), uint32_t(data.size()));
  rc = CSICCBuildTransformsReason(&src);
  table = static_cast<CSSpace**>(src.buffer);
  if (rc == 0) {
    EXPECT_NE(table, nullptr);
  }
}

Built::~Built() {
  // Tests the pointer and not rc, so a table handed back along with an error is released as well.
  if (table) CSICCFreeTransforms(&env->state, table);
}

// Counts different non-null records in the four slots from first on. Slots holding A, A, null, B
// give 2.
int Built::Distinct(int first) const {
  int n = 0;
  for (int i = first; i < first + 4; ++i) {
    if (!Slot(i)) continue;
    bool seen = false;
    for (int j = first; j < i; ++j) seen = seen || Slot(j) == Slot(i);
    if (!seen) ++n;
  }
  return n;
}

// Lists the installed ICC files of a Debian package. An unknown package or a system without dpkg
// gives an empty list, since the error text is discarded.
std::vector<std::string> PackageProfiles(const char* package) {
  std::vector<std::string> out;
  std::string cmd = std::string("dpkg -L ") + package + " 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char line[4096];
  while (fgets(line, sizeof(line), f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    auto ends = [&](const char* ext) {
      size_t n = std::strlen(ext);
      // The name must be longer than the extension, which keeps the pointer arithmetic inside the
      // string; case is ignored, so .ICM matches too.
      return s.size() > n && strcasecmp(s.c_str() + s.size() - n, ext) == 0;
    };
    if (ends(".icc") || ends(".icm")) out.push_back(s);
  }
  pclose(f);
  return out;
}

// A file that cannot be opened gives an empty result, not an error.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The caller must make sure that four bytes exist at off. The casts come before the shifts so that
// a byte of 0x80 or more is not shifted into the sign of an int.
uint32_t GetBE32(const Bytes& b, size_t off) {
  return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 | b[off + 3];
}

void PutBE32(Bytes& b, size_t off, uint32_t v) {
  b[off] = uint8_t(v >> 24);
  b[off + 1] = uint8_t(v >> 16);
  b[off + 2] = uint8_t(v >> 8);
  b[off + 3] = uint8_t(v);
}

// The directory starts after the 128-byte header and a 4-byte count, with 12 bytes per entry.
// Entries that do not fit are left out whatever the count says: 156 bytes with a count of 5 give
// two entries.
std::vector<TagRef> TagDirectory(const Bytes& b) {
  std::vector<TagRef> out;
  if (b.size() < 132) return out;
  uint32_t n = GetBE32(b, 128);
  for (uint32_t i = 0; i < n && 132 + 12 * (i + 1) <= b.size(); ++i)
    out.push_back({GetBE32(b, 132 + 12 * i), GetBE32(b, 136 + 12 * i), GetBE32(b, 140 + 12 * i)});
  return out;
}

// Returns a pointer into the caller's vector, valid as long as that vector is unchanged. With
// duplicate signatures the first one wins; null means not found.
const TagRef* FindTag(const std::vector<TagRef>& tags, uint32_t sig) {
  for (const TagRef& t : tags)
    if (t.sig == sig) return &t;
  return nullptr;
}

cmsCIELab LabFromPCS(const float* v) { return {v[0] * 100.0, v[1] * 255.0 - 128.0, v[2] * 255.0 - 128.0}; }

// Inverse of LabFromPCS. Nothing is clamped, so an a* of 200 encodes above 1.
void PCSFromLab(const cmsCIELab& lab, float* v) {
  v[0] = float(lab.L / 100.0);
  v[1] = float((lab.a + 128.0) / 255.0);
  v[2] = float((lab.b + 128.0) / 255.0);
}

// True when the tag is an mft2 table in a profile whose PCS field, at offset 20, says Lab. Such
// tables use the older 16-bit Lab encoding.
bool HoldsLegacyLab(const Bytes& profile, uint32_t tagSig) {
  if (profile.size() < 132 || GetBE32(profile, 20) != CSSig("Lab ")) return false;
  std::vector<TagRef> tags = TagDirectory(profile);
  const TagRef* t = FindTag(tags, tagSig);
  return t && t->offset + 4 <= profile.size() && GetBE32(profile, t->offset) == CSSig("mft2");
}

cmsCIELab LabFromForward(const float* out, bool xyzPcs) {
  if (!xyzPcs) return LabFromPCS(out);
  cmsCIEXYZ xyz{out[0], out[1], out[2]};
  cmsCIELab lab;
  cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
  return lab;
}

cmsCIELab LabFromTableCode(const cmsUInt16Number code[3], bool legacy) {
  cmsCIELab lab;
  // The older encoding puts L* = 100 at 0xFF00, the newer one at 0xFFFF, so choosing the wrong
  // decoder shifts every colour slightly.
  if (legacy) cmsLabEncoded2FloatV2(&lab, code);
  else cmsLabEncoded2Float(&lab, code);
  return lab;
}

// ---- generator ----

cmsHPROFILE NewLabProfile(cmsProfileClassSignature cls, cmsColorSpaceSignature space, const char* text) {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cls);
  cmsSetColorSpace(p, space);
  cmsSetPCS(p, cmsSigLabData);
  cmsMLU* m = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(m, "en", "US", text);
  cmsWriteTag(p, cmsSigProfileDescriptionTag, m);
  cmsWriteTag(p, cmsSigCopyrightTag, m);
  // Writing a tag stores a copy, so one text object serves both tags and can be freed here.
  cmsMLUfree(m);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  return p;
}

// Takes over the handle and closes it, so callers must not use p afterwards.
Bytes SaveProfile(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  // The first call, without a buffer, just reports the size needed; the second one fills it.
  EXPECT_TRUE(cmsSaveProfileToMem(p, nullptr, &n));
  Bytes b(n);
  EXPECT_TRUE(cmsSaveProfileToMem(p, b.data(), &n));
  // Every generated profile must read back in LittleCMS.
  cmsHPROFILE check = cmsOpenProfileFromMem(b.data(), n);
  EXPECT_NE(check, nullptr);
  if (check) {
    for (cmsInt32Number i = 0; i < cmsGetTagCount(check); ++i)
      EXPECT_NE(cmsReadTag(check, cmsGetTagSignature(check, cmsUInt32Number(i))), nullptr) << "tag " << i;
    cmsCloseProfile(check);
  }
  cmsCloseProfile(p);
  return b;
}

namespace {

void AddText(cmsHPROFILE p) {
  cmsMLU* m = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(m, "en", "US", "generated test profile");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, m);
  cmsWriteTag(p, cmsSigCopyrightTag, m);
  cmsMLUfree(m);
}

cmsToneCurve* Gamma(double g) { return cmsBuildGamma(nullptr, g); }

// A sampled gamma curve; LUT tags need tables of one length per tag.
cmsToneCurve* Table(double g, int n = 256) {
  std::vector<cmsUInt16Number> e(n);
  // Rounded, as a plain cast would truncate. The last entry is exactly 65535 because i/(n - 1)
  // reaches 1.
  for (int i = 0; i < n; ++i) e[i] = cmsUInt16Number(std::lround(std::pow(i / double(n - 1), g) * 65535));
  return cmsBuildTabulatedToneCurve16(nullptr, n, e.data());
}

// Grid callback for device to Lab; cargo points to the number of device channels. Three channels
// are taken as RGB and turned into CMY without black, so both kinds share one colour model.
// Returning nonzero lets the sampling continue.
int SampleA2B(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  int n = *static_cast<int*>(cargo);
  double v[4] = {};
  for (int i = 0; i < n; ++i) v[i] = in[i] / 65535.0;
  cmsCIELab lab;
  if (n == 4) {
    ModelCMYKToLab(v, &lab);
  } else {
    double cmyk[4] = {1 - v[0], 1 - v[1], 1 - v[2], 0};
    ModelCMYKToLab(cmyk, &lab);
  }
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

int SampleB2A(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  int n = *static_cast<int*>(cargo);
  cmsCIELab lab;
  cmsLabEncoded2Float(&lab, in);
  cmsCIEXYZ xyz;
  cmsLab2XYZ(nullptr, &xyz, &lab);
  // Linear RGB from XYZ (D50-adapted sRGB primaries), then CMY with some black.
  double r = 3.1338561 * xyz.X - 1.6168667 * xyz.Y - 0.4906146 * xyz.Z;
  double g = -0.9787684 * xyz.X + 1.9161415 * xyz.Y + 0.0334540 * xyz.Z;
  double b = 0.0719453 * xyz.X - 0.2289914 * xyz.Y + 1.4052427 * xyz.Z;
  double rgb[3] = {r, g, b};
  // Many Lab grid points lie outside the RGB gamut, so the linear values are clamped before ink
  // amounts are derived.
  for (double& c : rgb) c = c < 0 ? 0 : c > 1 ? 1 : c;
  if (n == 4) {
    double c = 1 - rgb[0], m = 1 - rgb[1], y = 1 - rgb[2];
    // Half of the common gray part moves to black. With c = m = y = 0.6, k is 0.3 and each ink
    // (0.6 - 0.3)/0.7 = 0.43; the forward model gives back 0.57 * 0.7 = 0.4, the RGB value started
    // from.
    double k = std::min(c, std::min(m, y)) * 0.5;
    double v[4] = {(c - k) / (1 - k + 1e-9), (m - k) / (1 - k + 1e-9), (y - k) / (1 - k + 1e-9), k};
    for (int i = 0; i < 4; ++i) out[i] = cmsUInt16Number(std::lround(std::min(1.0, std::max(0.0, v[i])) * 65535));
  } else {
    for (int i = 0; i < n; ++i) out[i] = cmsUInt16Number(std::lround(rgb[i] * 65535));
  }
  return 1;
}

int SampleGamut(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  // Looks at the first channel alone: above 0xE000, 87.5% of full scale, a colour counts as out of
  // gamut.
  out[0] = in[0] > 0xE000 ? 0xFFFF : 0;
  return 1;
}

// Lab to one out-of-gamut channel, with identity curves around the table.
cmsPipeline* GamutPipeline(int grid) {
  cmsPipeline* g = cmsPipelineAlloc(nullptr, 3, 1);
  cmsToneCurve* lin[3] = {Table(1.0), Table(1.0), Table(1.0)};
  cmsPipelineInsertStage(g, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, lin));
  cmsStage* gc = cmsStageAllocCLut16bit(nullptr, grid, 3, 1, nullptr);
  cmsStageSampleCLut16bit(gc, SampleGamut, nullptr, 0);
  cmsPipelineInsertStage(g, cmsAT_END, gc);
  cmsPipelineInsertStage(g, cmsAT_END, cmsStageAllocToneCurves(nullptr, 1, lin));
  // The curve stages hold their own copies, so these can be freed while the pipeline lives on in
  // the caller's hands.
  for (auto* c : lin) cmsFreeToneCurve(c);
  return g;
}

// Builds curves, grid, curves, the layout that lookup table tags store. The channels argument goes
// to the sampler as the device channel count, while inputs and outputs depend on the direction.
// The caller frees the pipeline.
cmsPipeline* LutPipeline(int inputs, int outputs, int grid, bool forward, int channels, bool eightBit) {
  cmsPipeline* p = cmsPipelineAlloc(nullptr, inputs, outputs);
  cmsToneCurve* curves[4];
  // Forward tables get gamma input curves on channels 1 and 3; reverse tables
  // take the PCS straight into the grid.
  for (int i = 0; i < 4; ++i) curves[i] = Table(forward && i % 2 == 1 ? 1.1 : 1.0);
  cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, inputs, curves));
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, grid, inputs, outputs, nullptr);
  // A local is enough here, because the callback is run to completion inside the sampling call.
  int cargo = channels;
  cmsStageSampleCLut16bit(clut, forward ? SampleA2B : SampleB2A, &cargo, 0);
  cmsPipelineInsertStage(p, cmsAT_END, clut);
  cmsToneCurve* lin[4];
  // One output curve differs from the identity, so skipping the output curves or mixing up their
  // channels changes the result.
  for (int i = 0; i < 4; ++i) lin[i] = Table(i == 1 ? 0.9 : 1.0);
  cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, outputs, lin));
  // Four curves of each sort are made whatever the channel counts, so all four are freed.
  for (int i = 0; i < 4; ++i) {
    cmsFreeToneCurve(curves[i]);
    cmsFreeToneCurve(lin[i]);
  }
  if (eightBit) cmsPipelineSetSaveAs8bitsFlag(p, TRUE);
  return p;
}

}  // namespace

// Each linear RGB value is (1 - ink) * (1 - black). No ink gives XYZ of about 0.964, 1.0, 0.825,
// the D50 white, and so L* = 100; full black gives zero.
void ModelCMYKToLab(const double cmyk[4], cmsCIELab* lab) {
  double r = (1 - cmyk[0]) * (1 - cmyk[3]), g = (1 - cmyk[1]) * (1 - cmyk[3]), b = (1 - cmyk[2]) * (1 - cmyk[3]);
  // D50-adapted sRGB primaries, linear.
  cmsCIEXYZ xyz{0.4360747 * r + 0.3850649 * g + 0.1430804 * b, 0.2225045 * r + 0.7168786 * g + 0.0606169 * b,
                0.0139322 * r + 0.0971045 * g + 0.7141733 * b};
  cmsXYZ2Lab(nullptr, lab, &xyz);
}

Bytes GenMatrixTRC(cmsProfileClassSignature cls, double version, const double gamma[3], const cmsCIExyY& white,
                   bool addA2B0, bool addB2A0) {
  cmsCIExyYTRIPLE prim = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* c[3] = {Gamma(gamma[0]), Gamma(gamma[1]), Gamma(gamma[2])};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, c);
  for (auto* x : c) cmsFreeToneCurve(x);
  // Class and version are set after creation because cmsCreateRGBProfile fills in its own.
  cmsSetDeviceClass(p, cls);
  cmsSetProfileVersion(p, version);
  if (addA2B0 || addB2A0) {
    int three = 3;
    (void)three;
    if (addA2B0) {
      cmsPipeline* l = LutPipeline(3, 3, 9, true, 3, false);
      cmsWriteTag(p, cmsSigAToB0Tag, l);
      cmsPipelineFree(l);
    }
    if (addB2A0) {
      cmsPipeline* l = LutPipeline(3, 3, 9, false, 3, false);
      cmsWriteTag(p, cmsSigBToA0Tag, l);
      cmsPipelineFree(l);
    }
    cmsSetPCS(p, cmsSigXYZData);
  }
  return SaveProfile(p);
}

Bytes GenGray(cmsProfileClassSignature cls, cmsColorSpaceSignature pcs, double gamma) {
  cmsToneCurve* c = Gamma(gamma);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), c);
  cmsFreeToneCurve(c);
  cmsSetDeviceClass(p, cls);
  // LittleCMS creates gray profiles with an XYZ PCS, so the requested one has to be set
  // afterwards.
  cmsSetPCS(p, pcs);
  cmsSetProfileVersion(p, 2.1);
  return SaveProfile(p);
}

Bytes GenPrinterCMYK(int grid, bool eightBit, bool linkA2B1, double version) {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  // The version must be set before the tables are written, since LittleCMS picks the tag type from
  // it: mft1 or mft2 below 4.0, the newer curve and matrix types from 4.0 on.
  cmsSetProfileVersion(p, version);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  AddText(p);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  for (int k = 0; k < 3; ++k) {
    if (linkA2B1 && k == 1) continue;
    cmsPipeline* a = LutPipeline(4, 3, grid, true, 4, eightBit);
    // The signatures end in the ASCII digits 0, 1 and 2, so adding k moves to the next intent's
    // tag.
    cmsWriteTag(p, cmsTagSignature(cmsSigAToB0Tag + k), a);
    cmsPipelineFree(a);
    cmsPipeline* b = LutPipeline(3, 4, grid, false, 4, eightBit);
    cmsWriteTag(p, cmsTagSignature(cmsSigBToA0Tag + k), b);
    cmsPipelineFree(b);
  }
  // Intent 1 was skipped in the loop and now shares the data of intent 0, giving two directory
  // entries for one block.
  if (linkA2B1) {
    cmsLinkTag(p, cmsSigAToB1Tag, cmsSigAToB0Tag);
    cmsLinkTag(p, cmsSigBToA1Tag, cmsSigBToA0Tag);
  }
  cmsPipeline* g = GamutPipeline(9);
  if (eightBit) cmsPipelineSetSaveAs8bitsFlag(g, TRUE);
  cmsWriteTag(p, cmsSigGamutTag, g);
  cmsPipelineFree(g);
  return SaveProfile(p);
}

Bytes GenPrinterV4Matrix() {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigRgbData);
  cmsSetPCS(p, cmsSigLabData);
  AddText(p);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  // The forward matrix stays inside 0..1: its first row peaks at 0.8 + 0.05 = 0.85. The reverse
  // one does not; its first row runs from -0.22 to 1.18, so the curves after it receive
  // out-of-range values.
  const double fm[9] = {0.5, 0.2, 0.1, 0.1, 0.6, 0.1, 0.05, 0.1, 0.7};
  const double fo[3] = {0.05, 0.1, 0.02};
  const double rm[9] = {1.2, -0.2, 0.0, -0.1, 1.1, 0.0, 0.0, -0.1, 1.1};
  const double ro[3] = {-0.02, 0.01, 0.03};
  for (int dir = 0; dir < 2; ++dir) {
    cmsPipeline* l = cmsPipelineAlloc(nullptr, 3, 3);
    // Parametric curves (sRGB's function) and sampled ones.
    const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* m[3] = {cmsBuildParametricToneCurve(nullptr, 4, srgb), Table(1.0), Table(1.6)};
    cmsToneCurve* b[3] = {Table(1.0), Table(1.2), Table(1.0)};
    cmsPipelineInsertStage(l, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, m));
    cmsPipelineInsertStage(l, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, dir ? rm : fm, dir ? ro : fo));
    cmsPipelineInsertStage(l, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, b));
    for (int i = 0; i < 3; ++i) {
      cmsFreeToneCurve(m[i]);
      cmsFreeToneCurve(b[i]);
    }
    cmsWriteTag(p, dir ? cmsSigBToA0Tag : cmsSigAToB0Tag, l);
    cmsPipelineFree(l);
  }
  // The other intents are links, so three tags per direction refer to a single stored pipeline.
  cmsLinkTag(p, cmsSigAToB1Tag, cmsSigAToB0Tag);
  cmsLinkTag(p, cmsSigAToB2Tag, cmsSigAToB0Tag);
  cmsLinkTag(p, cmsSigBToA1Tag, cmsSigBToA0Tag);
  cmsLinkTag(p, cmsSigBToA2Tag, cmsSigBToA0Tag);
  cmsPipeline* g = GamutPipeline(5);
  cmsWriteTag(p, cmsSigGamutTag, g);
  cmsPipelineFree(g);
  return SaveProfile(p);
}

Bytes GenLutProfile(cmsProfileClassSignature cls, cmsColorSpaceSignature space, bool withB2A, double version) {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, version);
  cmsSetDeviceClass(p, cls);
  cmsSetColorSpace(p, space);
  cmsSetPCS(p, cmsSigLabData);
  AddText(p);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  int n = int(cmsChannelsOf(space));
  // Four inputs get a coarser grid to keep the table small: 9^4 is 6561 points, while 17^4 would
  // be 83521. The reverse table has three inputs and stays at 17.
  cmsPipeline* a = LutPipeline(n, 3, n == 4 ? 9 : 17, true, n, false);
  cmsWriteTag(p, cmsSigAToB0Tag, a);
  cmsPipelineFree(a);
  if (withB2A) {
    cmsPipeline* b = LutPipeline(3, n, 17, false, n, false);
    cmsWriteTag(p, cmsSigBToA0Tag, b);
    cmsPipelineFree(b);
  }
  return SaveProfile(p);
}

// Keeps a real 128-byte header and replaces the rest with count entries that share one zeroed
// 20-byte block. For a count of 2 the directory ends at 156 and the file has 176 bytes.
Bytes GenTagCount(uint32_t count) {
  double g[3] = {2.2, 2.2, 2.2};
  Bytes base = GenMatrixTRC(cmsSigDisplayClass, 2.1, g, *cmsD50_xyY(), false, false);
  Bytes out(base.begin(), base.begin() + 128);
  size_t dirEnd = 132 + size_t(count) * 12;
  out.resize(dirEnd + 20, 0);
  PutBE32(out, 128, count);
  for (uint32_t i = 0; i < count; ++i) {
    PutBE32(out, 132 + 12 * i, 0x7A000000u + i);  // private signatures
    PutBE32(out, 136 + 12 * i, uint32_t(dirEnd));
    PutBE32(out, 140 + 12 * i, 20);
  }
  // The first header field is the total file size and must match the new length.
  PutBE32(out, 0, uint32_t(out.size()));
  return out;
}

Bytes WithExtraTag(const Bytes& p, uint32_t sig, const Bytes& blob) {
  std::vector<TagRef> tags = TagDirectory(p);
  Bytes out(p.begin(), p.begin() + 128);
  size_t dirEnd = 132 + 12 * (tags.size() + 1);
  size_t oldDirEnd = 132 + 12 * tags.size();
  out.resize(dirEnd, 0);
  out.insert(out.end(), p.begin() + oldDirEnd, p.end());
  while (out.size() % 4) out.push_back(0);
  // The padding before this point puts the new tag on a 4-byte boundary; the directory later
  // records its unpadded size.
  uint32_t blobOff = uint32_t(out.size());
  out.insert(out.end(), blob.begin(), blob.end());
  while (out.size() % 4) out.push_back(0);
  PutBE32(out, 128, uint32_t(tags.size() + 1));
  for (size_t i = 0; i < tags.size(); ++i) {
    PutBE32(out, 132 + 12 * i, tags[i].sig);
    // One more directory entry pushes all existing tag data back by 12 bytes, so the old offsets
    // grow by the same amount.
    PutBE32(out, 136 + 12 * i, tags[i].offset + 12);
    PutBE32(out, 140 + 12 * i, tags[i].size);
  }
  PutBE32(out, 132 + 12 * tags.size(), sig);
  PutBE32(out, 136 + 12 * tags.size(), blobOff);
  PutBE32(out, 140 + 12 * tags.size(), uint32_t(blob.size()));
  PutBE32(out, 0, uint32_t(out.size()));
  std::memset(out.data() + 84, 0, 16);  // the old ID no longer holds
  return out;
}

// Runs the parsing steps one at a time, so a test can look at the template in between building
// stages. The first failure ends the sequence with its code in rc; what was obtained until then is
// left for the destructor.
Parsed::Parsed(CcmEnv& e, Bytes& data, int32_t kind, int intent) : env(&e) {
  RMMemorySourceInit(&src, &e.state, data.data(), uint32_t(data.size()));
  if (CSICCReadHeader(&src, 0, &header) != 0) {
    rc = -16;
    return;
  }
  if ((rc = CSICCReadTagTable(&src, &entries, &count)) != 0) return;
  if ((rc = CSICCChooseTemplate(&src, entries, count, &header, kind, &tmpl)) != 0) return;
  tmpl->colorimetry->intent = intent;
  // Tags are selected for the intent before memory is allocated and filled, so that the later
  // steps work on that selection.
  CSICCSelectIntentTags(tmpl, intent);
  if ((rc = CSICCAllocTagData(tmpl)) != 0) return;
  if ((rc = CSICCLoadTagData(tmpl, &src)) != 0) return;
  rc = CSICCParseTags(tmpl);
}

Parsed::~Parsed() {
  // The template was chosen from the entries, so it is released before them.
  if (tmpl) CSICCReleaseTemplate(tmpl);
  if (entries) CoreFree(entries);
}
