// PostScript colour-space arrays and rendering dictionaries written from
// profiles: exact text, node arithmetic, the reader's PostScript branches and
// failures, and the text run through Ghostscript against LittleCMS and psicc.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ccm/csiccps.h"
#include "tests/core/ccm/icctest.h"

namespace {

// Outcome of one writer run. nodes and capacity are filled in step by Collect, so index i in both
// refers to the same text node and the tests can compare the text held with the room allocated.
struct PsOut {
  int rc = 0;
  std::string text;
  std::vector<std::string> nodes;  // text of each node of the kind
  std::vector<uint32_t> capacity;
};

// Takes rc as a value, so a call such as Collect(t, t->builder(t)) has finished writing before the
// list is walked here. The text is gathered whatever rc is, which lets a test look at what a
// failed run left behind.
PsOut Collect(CSICCTemplate* t, int rc) {
  PsOut o;
  o.rc = rc;
  const uint32_t code = CSICCKindCode(t);
  // The first call passes no buffer and yields the length. The second gets a buffer one byte
  // longer, and the last resize drops that extra byte so text compares equal to plain strings.
  size_t n = CSICCCollectText(t, code, nullptr, 0);
  o.text.resize(n + 1);
  CSICCCollectText(t, code, o.text.data(), o.text.size());
  o.text.resize(n);
  // The template's list also holds nodes of other codes, such as the parsed curve and table tags,
  // so nodes are picked by the kind's own text code. textPos is the number of characters used and
  // inlineSize the number available.
  for (CSICCDataNode* d = t->dataList; d; d = d->next)
    if (d->code == code) {
      o.nodes.emplace_back(reinterpret_cast<const char*>(d->Data()), d->textPos);
      o.capacity.push_back(d->inlineSize);
    }
  return o;
}

// Reads the profile for the kind and intent and runs the template's writer.
PsOut Write(CcmEnv& env, Bytes data, int32_t kind, int intent) {
  // PsOut holds copies of the text, so the result stays valid after p goes out of scope.
  Parsed p(env, data, kind, intent);
  // A reader failure and a writer failure share the one rc field. A template without a writer is
  // reported as -12, which EveryFixtureRuns treats as "nothing to write" and skips.
  if (p.rc) return PsOut{p.rc, {}, {}, {}};
  if (!p.tmpl->builder) return PsOut{-12, {}, {}, {}};
  return Collect(p.tmpl, p.tmpl->builder(p.tmpl));
}

// Prints six decimals, as the expected dictionary texts have them: 1.0 becomes "1.000000".
std::string F6(double v) {
  char b[64];
  std::snprintf(b, sizeof(b), "%f", v);
  return b;
}

// Counts table strings of `hex` hexadecimal digits ("<" digits ">\n").
int CountStrings(const std::string& s, size_t hex) {
  int n = 0;
  // The first non-hex character after "<" must sit exactly hex places on and start ">\n", so "<<"
  // and strings of another length are passed over. With hex 2, "<AB>\n" counts and "<ABCD>\n" does
  // not. The size test comes first because compare throws when its start lies past the end.
  for (size_t p = s.find('<'); p != std::string::npos; p = s.find('<', p + 1))
    if (p + hex + 2 < s.size() + 1 && s.compare(p + 1 + hex, 2, ">\n") == 0 &&
        s.find_first_not_of("0123456789ABCDEF", p + 1) == p + 1 + hex)
      ++n;
  return n;
}

// CLUT sampler whose cargo points to the number of inputs. Output o is the sum of in[i] * (o + i +
// 1) modulo 65536, so inputs 1, 2, 3 give 14 for output 0 and 20 for output 1. The weights differ
// per input and output, so swapped channels or axes change the grid. Returning 1 lets the sampling
// go on.
int SampleAny(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  int n = *static_cast<int*>(cargo);
  for (int o = 0; o < 4; ++o) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v += in[i] * uint32_t(o + i + 1);
    out[o] = cmsUInt16Number(v % 65536);
  }
  return 1;
}

// A table of the grid size from `in` to `out` channels with gamma curves on
// the input side.
cmsPipeline* TablePipeline(int in, int out, int grid) {
  // Curves, CLUT, curves is the stage order a lut16 tag can hold. The curve arrays have four
  // places, so in and out may be at most 4. The caller frees the returned pipeline, which owns the
  // inserted stages.
  cmsPipeline* l = cmsPipelineAlloc(nullptr, in, out);
  cmsToneCurve* g = cmsBuildGamma(nullptr, 1.3);
  cmsToneCurve* c[4] = {g, g, g, g};
  std::vector<cmsUInt16Number> ramp(256);
  // 257 spreads 0..255 evenly over the 16-bit range, since 255 * 257 = 65535, so the output curves
  // are an identity given as a table.
  for (int i = 0; i < 256; ++i) ramp[i] = cmsUInt16Number(i * 257);
  cmsToneCurve* lin = cmsBuildTabulatedToneCurve16(nullptr, 256, ramp.data());
  cmsToneCurve* l4[4] = {lin, lin, lin, lin};
  cmsPipelineInsertStage(l, cmsAT_END, cmsStageAllocToneCurves(nullptr, in, c));
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, grid, in, out, nullptr);
  // The grid is filled during this call, so passing the address of the parameter as cargo is
  // enough.
  cmsStageSampleCLut16bit(clut, SampleAny, &in, 0);
  cmsPipelineInsertStage(l, cmsAT_END, clut);
  cmsPipelineInsertStage(l, cmsAT_END, cmsStageAllocToneCurves(nullptr, out, l4));
  // LittleCMS copies the curves into each stage, so they can be freed while the pipeline lives on.
  cmsFreeToneCurve(g);
  cmsFreeToneCurve(lin);
  return l;
}

// What a printer profile must carry beside A2B0 and B2A0: the other intents
// (linked to intent 0) and a gamut tag.
void AddPrinterTags(cmsHPROFILE p) {
  // The links point at the intent 0 tags, so a caller writes A2B0 and B2A0 itself and the three
  // intents then share the same tables.
  cmsLinkTag(p, cmsSigAToB1Tag, cmsSigAToB0Tag);
  cmsLinkTag(p, cmsSigAToB2Tag, cmsSigAToB0Tag);
  cmsLinkTag(p, cmsSigBToA1Tag, cmsSigBToA0Tag);
  cmsLinkTag(p, cmsSigBToA2Tag, cmsSigBToA0Tag);
  cmsPipeline* g = cmsPipelineAlloc(nullptr, 3, 1);
  cmsToneCurve* one = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* c[3] = {one, one, one};
  cmsPipelineInsertStage(g, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, c));
  // Without a table LittleCMS fills the CLUT with zeros, so all 27 nodes of this 3 x 3 x 3 gamut
  // grid hold 0.
  cmsPipelineInsertStage(g, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 3, 3, 1, nullptr));
  cmsPipelineInsertStage(g, cmsAT_END, cmsStageAllocToneCurves(nullptr, 1, c));
  cmsWriteTag(p, cmsSigGamutTag, g);
  cmsPipelineFree(g);
  cmsFreeToneCurve(one);
}

// A version 2 profile of the class and space (Lab PCS) whose A2B0 (or B2A0,
// beside a small A2B0) is a table of the grid size.
Bytes GenTable(cmsProfileClassSignature cls, cmsColorSpaceSignature space, int grid, bool reverse) {
  cmsHPROFILE p = NewLabProfile(cls, space, "PostScript table fixture");
  int n = int(cmsChannelsOf(space));
  // When B2A0 is the table under test, A2B0 is kept to 5 points a side. The grid argument then
  // sizes B2A0 alone.
  cmsPipeline* a = TablePipeline(n, 3, reverse ? 5 : grid);
  cmsWriteTag(p, cmsSigAToB0Tag, a);
  cmsPipelineFree(a);
  if (reverse) {
    cmsPipeline* b = TablePipeline(3, n, grid);
    cmsWriteTag(p, cmsSigBToA0Tag, b);
    cmsPipelineFree(b);
  }
  // Runs after the intent 0 tables are in place, because the added tags link to them.
  if (cls == cmsSigOutputClass) AddPrinterTags(p);
  return SaveProfile(p);
}

// A version 4 RGB printer profile whose B2A0 is an mBA: gamma B curves, the
// identity matrix without offsets, identity M curves, and a CLUT with A
// curves when asked. A2B0 is the same chain the other way round.
Bytes GenV4mBA(bool clut) {
  cmsHPROFILE p = NewLabProfile(cmsSigOutputClass, cmsSigRgbData, "PostScript mBA fixture");
  cmsSetProfileVersion(p, 4.3);
  // Identity coefficients and zero offsets make the matrix stage present but without effect, which
  // is what lets Version4mBA check that no MatrixABC is written for it.
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, zero[3] = {0, 0, 0};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 1.2);
  cmsToneCurve* one = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* b[3] = {g, g, g};
  cmsToneCurve* m[3] = {one, one, one};
  int three = 3;
  for (int dir = 0; dir < 2; ++dir) {
    cmsPipeline* l = cmsPipelineAlloc(nullptr, 3, 3);
    // The stages are added in one order for both directions. Appending gives B, matrix, M, CLUT, A
    // for B2A0, while inserting each at the front turns the same calls into A, CLUT, M, matrix, B
    // for A2B0.
    auto add = [&](cmsStage* s) { cmsPipelineInsertStage(l, dir ? cmsAT_END : cmsAT_BEGIN, s); };
    add(cmsStageAllocToneCurves(nullptr, 3, b));
    add(cmsStageAllocMatrix(nullptr, 3, 3, id, zero));
    add(cmsStageAllocToneCurves(nullptr, 3, m));
    if (clut) {
      cmsStage* c = cmsStageAllocCLut16bit(nullptr, 5, 3, 3, nullptr);
      cmsStageSampleCLut16bit(c, SampleAny, &three, 0);
      add(c);
      add(cmsStageAllocToneCurves(nullptr, 3, b));
    }
    cmsWriteTag(p, dir ? cmsSigBToA0Tag : cmsSigAToB0Tag, l);
    cmsPipelineFree(l);
  }
  cmsFreeToneCurve(g);
  cmsFreeToneCurve(one);
  AddPrinterTags(p);
  return SaveProfile(p);
}

// The white point line as the colour-space arrays spell it, with a leading space and a space
// before the bracket. The rendering dictionaries write "/WhitePoint[" instead, so their tests
// spell it out.
std::string D50White() { return " /WhitePoint [0.964203 1.000000 0.824905]\n"; }

// ---- exact text ----

TEST(PsText, GrayIdentityCSA) {
  CcmEnv env;
  PsOut o = Write(env, GenGray(cmsSigInputClass, cmsSigXYZData, 1.0), CS_KIND_PS_CSA, 0);
  ASSERT_EQ(o.rc, 0);
  // With gamma 1.0 and intent 0 there is neither a DecodeA nor a MatrixLMN, so MatrixA alone takes
  // grey 1.0 to the D50 white. The whole text is compared, spaces included.
  EXPECT_EQ(o.text, "[ /CIEBasedA << " " /MatrixA [0.964203 1.000000 0.824905]\n" + D50White() + " >>]");
}

// The absolute colorimetric array outgrows the 160 characters the writer
// makes room for; the rest goes into a further node, complete.
TEST(PsText, GrayAbsoluteSpillsIntoFurtherNode) {
  CcmEnv env;
  PsOut o = Write(env, GenGray(cmsSigInputClass, cmsSigXYZData, 1.0), CS_KIND_PS_CSA, 3);
  ASSERT_EQ(o.rc, 0);
  const std::string want = "[ /CIEBasedA << " " /MatrixA [0.964203 1.000000 0.824905]\n"
                           " /MatrixLMN [ 1.000000 0.0 0.0 0.0 1.000000 0.0 0.0 0.0 1.000000 ]\n" +
                           D50White() + " >>]";
  // 168 characters are 8 more than the first node can hold. Checking the length keeps the fixture
  // honest: a shorter text would fit into one node and the spill would go untested.
  EXPECT_EQ(want.size(), 168u);
  EXPECT_EQ(o.text, want);
  ASSERT_EQ(o.nodes.size(), 2u);
  EXPECT_EQ(o.capacity[0], 160u);
  // Text longer than its node's room would mean that the writer ran past the allocation.
  for (size_t i = 0; i < o.nodes.size(); ++i) EXPECT_LE(o.nodes[i].size(), o.capacity[i]);
}

TEST(PsText, GrayIdentityCRD) {
  CcmEnv env;
  PsOut o = Write(env, GenGray(cmsSigOutputClass, cmsSigXYZData, 1.0), CS_KIND_PS_CRD, 1);
  ASSERT_EQ(o.rc, 0);
  // Each TransformPQR procedure scales one component by destination white over source white. From
  // Ws Bs Wd Bd P, "exch pop" drops Bd, "exch 3 get" leaves P and Wd[3] on top, "4 -2 roll pop"
  // brings up Ws and drops Bs, and "3 get div mul" yields P * Wd[3] / Ws[3]. Elements 3 to 5 are
  // the white's P, Q and R.
  EXPECT_EQ(o.text,
            "<<\n/ColorRenderingType 1\n/WhitePoint[0.964203 1.000000 0.824905]\n/TransformPQR\n["
            "{exch pop exch 3 get 4 -2 roll pop 3 get div mul}{exch pop exch 4 get 4 -2 roll pop 4 get div mul}"
            "{exch pop exch 5 get 4 -2 roll pop 5 get div mul}]\n\n>> setcolorrendering\n");
  // A curve that is not the identity adds the table trcA and the EncodeA procedure that goes with
  // it, both absent from the text above.
  PsOut g = Write(env, GenGray(cmsSigOutputClass, cmsSigXYZData, 2.2), CS_KIND_PS_CRD, 1);
  ASSERT_EQ(g.rc, 0);
  EXPECT_NE(g.text.find("/trcA[\n"), std::string::npos);
  EXPECT_NE(g.text.find("/EncodeA { dup 1.0 ge"), std::string::npos);
}

TEST(PsText, ProfileID) {
  CcmEnv env;
  Bytes b = GenPrinterCMYK(3, false, false);
  PsOut none = Write(env, b, CS_KIND_PS_CSA, 0);
  ASSERT_EQ(none.rc, 0);
  EXPECT_EQ(none.text.find("/ProfileID"), std::string::npos);
  // Header bytes 84 to 99 hold the profile ID. 0x9C has its top bit set, which shows that bytes
  // are printed unsigned, and 01 to 0F show that leading zeros are kept.
  for (int i = 0; i < 16; ++i) b[84 + i] = uint8_t(i == 0 ? 0x9C : i);
  PsOut o = Write(env, b, CS_KIND_PS_CSA, 0);
  ASSERT_EQ(o.rc, 0);
  EXPECT_NE(o.text.find(" /ProfileID [<9C0102030405060708090A0B0C0D0E0F>]\n"), std::string::npos);
  EXPECT_NE(o.text.find(" /PCSIsLab true "), std::string::npos);
  PsOut c = Write(env, b, CS_KIND_PS_CRD, 0);
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.text.find("/ProfileID"), std::string::npos);  // only the mBA dictionary carries it
}

// For absolute colorimetric output the media white is used if it lies close to the sum of the
// colorants, and otherwise replaced by that sum with Y set to 1. The two offsets, 0.005 and 0.05,
// fall on either side of the tolerance.
TEST(PsText, RGBMediaWhiteFromColorants) {
  CcmEnv env;
  const double g[3] = {1.0, 1.0, 1.0};
  Bytes b = GenMatrixTRC(cmsSigDisplayClass, 2.1, g, *cmsD50_xyY(), false, false);
  struct Case {
    float offset;  // media white = colorant sums + offset
    bool kept;
  } cases[] = {{0.005f, true}, {0.05f, false}};
  for (const Case& k : cases) {
    // Parsed anew for each case because the colorimetry is altered in place below. For the same
    // reason the builder is called directly, as Write would read the profile again.
    Parsed p(env, b, CS_KIND_PS_CSA, 3);
    ASSERT_EQ(p.rc, 0);
    CSICCColorimetry* c = p.tmpl->colorimetry;
    float sum[3];
    // The colorants lie as three XYZ triples, so elements i, 3 + i and 6 + i are the same
    // component of the three channels, and their sum is the white that full drive of all channels
    // gives.
    for (int i = 0; i < 3; ++i) sum[i] = c->colorants[i] + c->colorants[3 + i] + c->colorants[6 + i];
    for (int i = 0; i < 3; ++i) c->mediaWhite[i] = sum[i] + k.offset;
    PsOut o = Collect(p.tmpl, p.tmpl->builder(p.tmpl));
    ASSERT_EQ(o.rc, 0);
    float w[3] = {sum[0] + k.offset, sum[1] + k.offset, sum[2] + k.offset};
    // Y becomes exactly 1.0 and not the sum, while X and Z take the sums without the offset.
    if (!k.kept) w[0] = sum[0], w[1] = 1.0f, w[2] = sum[2];
    // MatrixLMN is diagonal: each entry is the chosen white over the illuminant. The off-diagonal
    // zeros are the literal "0.0", not six decimals.
    std::string lmn = " /MatrixLMN [ " + F6(w[0] / c->illuminant[0]) + " 0.0 0.0 0.0 " +
                      F6(w[1] / c->illuminant[1]) + " 0.0 0.0 0.0 " + F6(w[2] / c->illuminant[2]) + " ]\n";
    EXPECT_NE(o.text.find(lmn), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("[ /CIEBasedABC << "), std::string::npos);
    EXPECT_EQ(o.text.find("/DecodeABC"), std::string::npos);  // identity curves
  }
}

TEST(PsText, CMYKAnd5CLR) {
  CcmEnv env;
  PsOut o = Write(env, GenPrinterCMYK(5, false, false), CS_KIND_PS_CSA, 0);
  ASSERT_EQ(o.rc, 0);
  // rfind with position 0 tests for a prefix. Four inputs need the DEFG family, with one grid size
  // per input in the Table head.
  EXPECT_EQ(o.text.rfind("[ /CIEBasedDEFG << ", 0), 0u);
  EXPECT_NE(o.text.find(" /DecodeDEFG [\n"), std::string::npos);
  EXPECT_NE(o.text.find(" /Table [5 5 5 5 ["), std::string::npos);
  Bytes five = GenLutProfile(cmsSigInputClass, cmsSigCmykData, false);
  // Header byte 16 starts the colour space signature. Changing it alone gives a five-channel
  // space, for which PostScript has no CIEBased family, and the result must be -6.
  PutBE32(five, 16, CSSig("5CLR"));
  EXPECT_EQ(Write(env, five, CS_KIND_PS_CSA, 0).rc, -6);
}

// Sets the offsets of the parsed mAB/mBA matrix (s15.16, native order).
void SetOffsets(CSICCTemplate* t, const int32_t off[3]) {
  // The helper returns void because ASSERT_NE leaves the function with a plain return.
  CSICCDataNode* mx = CSICCFindNode(t, CSSig("emMx"));
  ASSERT_NE(mx, nullptr);
  // Nine coefficients of four bytes each come first, so the three offsets start at byte 36 and
  // take 12 bytes.
  std::memcpy(const_cast<uint8_t*>(mx->pointer) + 36, off, 12);
}

TEST(PsText, Version4Offsets) {
  CcmEnv env;
  Bytes b = GenPrinterV4Matrix();
  {
    // The expected digits show the s15.16 rounding: 0.05 * 65536 is stored as 3277, which reads
    // back as 0.050003, and 0.1 is stored as 6554, which reads back as 0.100006.
    PsOut o = Write(env, b, CS_KIND_PS_CSA, 0);  // offsets 0.05, 0.1, 0.02
    ASSERT_EQ(o.rc, 0);
    // An identity B curve adds its offset alone; the others add it before the lookup.
    EXPECT_NE(o.text.find(" /DecodeLMN [  { 0.050003 add } bind\n { 0.100006 add dup 1.0 ge"), std::string::npos);
    EXPECT_NE(o.text.find(" /MatrixABC ["), std::string::npos);
  }
  Parsed p(env, b, CS_KIND_PS_CSA, 0);
  ASSERT_EQ(p.rc, 0);
  // In s15.16 these are about 0.0046, -0.0092 and 0. The negative one checks that the size of an
  // offset counts and not its sign.
  const int32_t small[3] = {300, -600, 0};  // all within 0.01
  SetOffsets(p.tmpl, small);
  PsOut o = Collect(p.tmpl, p.tmpl->builder(p.tmpl));
  ASSERT_EQ(o.rc, 0);
  // Offsets this small are left out altogether, so no "add" may occur anywhere and DecodeLMN takes
  // its plain form.
  EXPECT_EQ(o.text.find(" add"), std::string::npos);
  EXPECT_NE(o.text.find(" /DecodeLMN [\n"), std::string::npos);
}

TEST(PsText, LabCRDShortEncodeABC) {
  CcmEnv env;
  PsOut o = Write(env, GenPrinterCMYK(5, false, false), CS_KIND_PS_CRD, 0);
  ASSERT_EQ(o.rc, 0);
  // The short form is for identity input tables, where the procedures only rescale to Lab: a first
  // component of 1 gives 116 - 16 = 100, the top of the L range in RangeABC.
  EXPECT_NE(o.text.find("/EncodeABC[{116 mul 16 sub}bind {500 mul}bind {200 mul}bind]\n"), std::string::npos);
  EXPECT_NE(o.text.find("/RangeABC[0.0 100.0 -128.0 127.0 -128.0 127.0]\n"), std::string::npos);
  EXPECT_NE(o.text.find(" /RenderTable [5 5 5 ["), std::string::npos);
  // Gamma input tables give the long form, with their entries.
  PsOut g = Write(env, GenTable(cmsSigOutputClass, cmsSigCmykData, 5, true), CS_KIND_PS_CRD, 0);
  ASSERT_EQ(g.rc, 0);
  // The long form turns L into a table index before the lookup: 1 gives 100 / 100 * 255 = 255, and
  // 0.5 gives 42 / 100 * 255 = 107.1, which cvi cuts to 107.
  EXPECT_NE(g.text.find(" /EncodeABC[ {116 mul 16 sub 100 div 255 mul cvi { 0 "), std::string::npos);
}

TEST(PsText, Version4mBA) {
  CcmEnv env;
  PsOut plain = Write(env, GenV4mBA(true), CS_KIND_PS_CRD, 0);
  ASSERT_EQ(plain.rc, 0);
  // The identity matrix without offsets and the identity M curves have no effect, so neither key
  // is written, although both stages are in the profile.
  EXPECT_EQ(plain.text.find("MatrixABC"), std::string::npos);
  EXPECT_EQ(plain.text.find("EncodeABC"), std::string::npos);
  EXPECT_NE(plain.text.find(" /EncodeLMN [\n"), std::string::npos);  // gamma B curves
  EXPECT_NE(plain.text.find(" /RenderTable [5 5 5 ["), std::string::npos);
  EXPECT_NE(plain.text.find(" /PCSIsLab true "), std::string::npos);
  // Without a CLUT the dictionary goes without a RenderTable but is still written successfully.
  PsOut noClut = Write(env, GenV4mBA(false), CS_KIND_PS_CRD, 0);
  ASSERT_EQ(noClut.rc, 0);
  EXPECT_EQ(noClut.text.find("RenderTable"), std::string::npos);
  PsOut matrix = Write(env, GenPrinterV4Matrix(), CS_KIND_PS_CRD, 0);
  ASSERT_EQ(matrix.rc, 0);
  EXPECT_EQ(matrix.text.find("RenderTable"), std::string::npos);
  EXPECT_NE(matrix.text.find(" /MatrixABC ["), std::string::npos);
  EXPECT_NE(matrix.text.find(" /EncodeABC [ "), std::string::npos);  // offsets present
}

// ---- node arithmetic ----

TEST(PsNodes, ThreeInputTable33) {
  // Each string holds one 33 x 33 slice of the grid: 33 * 33 nodes * 3 outputs * 2 digits = 6534.
  // One string per value of the first input makes 33 strings.
  CcmEnv env;
  PsOut o = Write(env, GenTable(cmsSigInputClass, cmsSigRgbData, 33, false), CS_KIND_PS_CSA, 0);
  ASSERT_EQ(o.rc, 0);
  std::vector<int> perNode;
  for (const std::string& n : o.nodes) {
    int k = CountStrings(n, 6534);
    if (k) perNode.push_back(k);
  }
  // 33 strings in nodes of five leave three for the last node. Nodes without a table string, such
  // as those for the head and curves, are not counted.
  EXPECT_EQ(perNode, (std::vector<int>{5, 5, 5, 5, 5, 5, 3}));
  for (size_t i = 0; i < o.nodes.size(); ++i) EXPECT_LE(o.nodes[i].size(), o.capacity[i]);
}

// With 5 points and four inputs a string has 5 * 5 * 3 * 2 = 150 digits. The 25 strings form five
// groups, one per value of the first input, and each group has a node to itself.
TEST(PsNodes, FourInputGroups) {
  CcmEnv env;
  PsOut o = Write(env, GenPrinterCMYK(5, false, false), CS_KIND_PS_CSA, 0);
  ASSERT_EQ(o.rc, 0);
  std::vector<size_t> groups;
  for (size_t i = 0; i < o.nodes.size(); ++i)
    if (CountStrings(o.nodes[i], 150)) groups.push_back(i);
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_NE(o.nodes[groups[0]].find(" /Table [5 5 5 5 [ [<"), std::string::npos);
  for (size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(CountStrings(o.nodes[groups[g]], 150), 5);
    if (g) {
      // Later groups start with their own opening bracket. The first differs because the Table
      // head stands before it in the same node.
      EXPECT_EQ(o.nodes[groups[g]].rfind(" [<", 0), 0u);
    }
    // Group nodes must follow each other directly, as a node in between would put other text
    // inside the table.
    EXPECT_EQ(groups[g], groups[0] + g);
  }
}

TEST(PsNodes, RenderTable33FourOutputs) {
  CcmEnv env;
  PsOut o = Write(env, GenPrinterCMYK(33, false, false), CS_KIND_PS_CRD, 0);
  ASSERT_EQ(o.rc, 0);
  std::vector<int> perNode;
  size_t last = 0;
  for (size_t i = 0; i < o.nodes.size(); ++i)
    if (int k = CountStrings(o.nodes[i], 8712)) {
      perNode.push_back(k);
      last = i;
    }
  // A string has 33 * 33 * 4 * 2 = 8712 digits, and 33 strings at three per node fill 11 nodes
  // evenly.
  EXPECT_EQ(perNode, std::vector<int>(11, 3));
  // Room is reckoned at 8716 characters a string, the digits plus 4, with 64 more for the node.
  EXPECT_EQ(o.capacity[last], 64u + 3 * 8716);
  // Exactly one node follows the table. The table's last node must end with the closing bracket
  // and the number of outputs, 4, so that the output procedures come next.
  ASSERT_EQ(o.nodes.size(), last + 2);
  EXPECT_EQ(o.nodes[last].substr(o.nodes[last].size() - 4), "]\n4\n");
  EXPECT_EQ(o.nodes[last + 1].rfind("{<\n", 0), 0u);
  EXPECT_EQ(o.capacity[last + 1], 4u * 1024 + 112 + 32);
}

TEST(PsNodes, StringTooLong) {
  CcmEnv env;
  // 2 * 74 * 74 * 3 + 4 = 32860 characters for one string.
  EXPECT_EQ(Write(env, GenTable(cmsSigInputClass, cmsSigRgbData, 74, false), CS_KIND_PS_CSA, 0).rc, -15);
  // One point fewer a side gives 2 * 73 * 73 * 3 + 4 = 31978 characters, which still fits, so the
  // two sizes bracket the limit.
  EXPECT_EQ(Write(env, GenTable(cmsSigInputClass, cmsSigRgbData, 73, false), CS_KIND_PS_CSA, 0).rc, 0);
}

// ---- reader and failures ----

TEST(PsReader, TemplateAndIntentTags) {
  CcmEnv env;
  Bytes b = GenPrinterCMYK(3, false, false);
  struct Case {
    int32_t kind;
    const char* prefix;
  } cases[] = {{CS_KIND_PS_CSA, "A2B"}, {CS_KIND_PS_CRD, "B2A"}};
  for (const Case& c : cases)
    for (int intent = 0; intent < 4; ++intent) {
      Parsed p(env, b, c.kind, intent);
      ASSERT_EQ(p.rc, 0);
      EXPECT_STREQ(p.tmpl->name, c.kind == CS_KIND_PS_CSA ? "OutputNLUTTagInfo" : "OutputNLUTTagInfo");
      // Absolute colorimetric has no table tag of its own and uses the relative one, so intent 3
      // must select A2B1 or B2A1.
      int digit = intent == 3 ? 1 : intent;
      int selected = 0;
      for (int i = 0; i < p.tmpl->slotCount; ++i) {
        const CSICCTagSlot& s = p.tmpl->slots[i];
        // Of the slots that vary with the intent, exactly one may be selected. Two would mean that
        // tables of different intents are loaded, and none that the writer has no table.
        if (!(s.flags & CS_TAG_SELECTED) || !(s.flags & CS_TAG_INTENTS)) continue;
        char sig[5] = {char(s.signature >> 24), char(s.signature >> 16), char(s.signature >> 8), char(s.signature), 0};
        EXPECT_EQ(std::string(sig), std::string(c.prefix) + char('0' + digit));
        ++selected;
      }
      EXPECT_EQ(selected, 1);
      EXPECT_TRUE(p.tmpl->builder == (c.kind == CS_KIND_PS_CSA ? CSICCWriteCSALut : CSICCWriteCRDLab));
      // Tables are inline 8-bit, the grid narrowed to one byte per value.
      CSICCDataNode* in = CSICCFindNode(p.tmpl, CSSig("mfti"));
      CSICCDataNode* grid = CSICCFindNode(p.tmpl, CSSig("mftc"));
      ASSERT_TRUE(in && grid);
      // Input tables have 256 one-byte entries per input: 4 * 256 = 1024 bytes from CMYK and 3 *
      // 256 = 768 from Lab.
      EXPECT_EQ(in->inlineSize, (c.kind == CS_KIND_PS_CSA ? 4u : 3u) * 256);
      EXPECT_EQ(grid->flags & 0x1, 0x1u);
      // Grid values are nodes times outputs: 3^4 = 81 nodes with 3 outputs from CMYK, and 3^3 = 27
      // nodes with 4 outputs from Lab.
      EXPECT_EQ(grid->extent, c.kind == CS_KIND_PS_CSA ? 81u * 3 : 27u * 4);
    }
  // The writer rules by class, space and PCS.
  const double g[3] = {2.2, 2.2, 2.2};
  struct Rule {
    Bytes b;
    int32_t kind;
    CSICCBuilder writer;
  } rules[] = {
      {GenGray(cmsSigInputClass, cmsSigXYZData, 2.2), CS_KIND_PS_CSA, CSICCWriteCSAGray},
      {GenMatrixTRC(cmsSigDisplayClass, 2.1, g, *cmsD50_xyY(), false, false), CS_KIND_PS_CSA, CSICCWriteCSARGB},
      {GenLutProfile(cmsSigInputClass, cmsSigCmykData, false), CS_KIND_PS_CSA, CSICCWriteCSALut},
      {GenGray(cmsSigOutputClass, cmsSigXYZData, 2.2), CS_KIND_PS_CRD, CSICCWriteCRDGray},
      {GenV4mBA(true), CS_KIND_PS_CRD, CSICCWriteCRDLab},
  };
  // The last rule expects a version 4 mBA profile to get the same writer as the version 2 Lab
  // tables, so CSICCWriteCRDLab has to tell the two apart itself.
  for (Rule& r : rules) {
    Parsed p(env, r.b, r.kind, 0);
    ASSERT_EQ(p.rc, 0);
    EXPECT_TRUE(p.tmpl->builder == r.writer);
  }
}

TEST(PsReader, MissingNode) {
  CcmEnv env;
  Bytes gray = GenGray(cmsSigInputClass, cmsSigXYZData, 2.2), cmyk = GenPrinterCMYK(3, false, false);
  Parsed p(env, gray, CS_KIND_PS_CSA, 0);
  ASSERT_EQ(p.rc, 0);
  // Clearing the code hides the node from a lookup by signature while leaving it linked in the
  // list. The profile thus parses normally and the failure, -13, comes from the writer.
  CSICCFindNode(p.tmpl, CSSig("kTRC"))->code = 0;
  EXPECT_EQ(p.tmpl->builder(p.tmpl), -13);
  Parsed q(env, cmyk, CS_KIND_PS_CRD, 0);
  ASSERT_EQ(q.rc, 0);
  CSICCFindNode(q.tmpl, CSSig("mftc"))->code = 0;
  EXPECT_EQ(q.tmpl->builder(q.tmpl), -13);
}

TEST(PsReader, AllocationFailureAtEachNode) {
  CcmEnv env;
  const double g[3] = {2.2, 1.8, 2.4};
  struct Case {
    Bytes b;
    int32_t kind;
  } cases[] = {{GenPrinterCMYK(5, false, false), CS_KIND_PS_CSA},
               {GenPrinterCMYK(5, false, false), CS_KIND_PS_CRD},
               {GenPrinterV4Matrix(), CS_KIND_PS_CSA},
               {GenV4mBA(true), CS_KIND_PS_CRD},
               {GenMatrixTRC(cmsSigDisplayClass, 2.1, g, *cmsD50_xyY(), false, false), CS_KIND_PS_CSA},
               {GenGray(cmsSigInputClass, cmsSigXYZData, 1.0), CS_KIND_PS_CSA}};
  for (Case& c : cases) {
    int failures = 0;
    // Each round lets one more allocation succeed. A text of two nodes fails at n = 0 and n = 1
    // and is complete at n = 2, so the number of failures equals the number of nodes.
    for (long n = 0;; ++n) {
      // A fresh template each round keeps nodes from a failed run out of the final count. Intent 3
      // makes the grey array long enough to need its second node.
      Parsed p(env, c.b, c.kind, 3);
      ASSERT_EQ(p.rc, 0);
      // The failure is armed after parsing and switched off with -1 straight after the writer, so
      // that it hits the writer's allocations alone.
      KeshHeapFailAfter(env.heap, n);
      int rc = p.tmpl->builder(p.tmpl);
      KeshHeapFailAfter(env.heap, -1);
      if (rc == 0) {
        // Each text node is one allocation, and each could fail.
        EXPECT_EQ(size_t(failures), Collect(p.tmpl, 0).nodes.size()) << c.kind;
        break;
      }
      EXPECT_EQ(rc, -1) << n;
      ++failures;
    }
  }
  // Every template is out of scope by now, so a block still in use would be a leak from one of the
  // failed or finished runs.
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

// A zero illuminant component would make MatrixLMN "inf", which no
// interpreter reads.
TEST(PsReader, NonFiniteMatrix) {
  CcmEnv env;
  Bytes b = GenGray(cmsSigInputClass, cmsSigXYZData, 1.0);
  Parsed p(env, b, CS_KIND_PS_CSA, 3);
  ASSERT_EQ(p.rc, 0);
  // Y of the illuminant is a divisor in MatrixLMN, so 0 here would produce an infinite entry.
  p.tmpl->colorimetry->illuminant[1] = 0.0f;
  PsOut o = Collect(p.tmpl, p.tmpl->builder(p.tmpl));
  // The writer must fail with -21, and the text gathered in spite of that must not contain the bad
  // number either.
  EXPECT_EQ(o.rc, -21);
  EXPECT_EQ(o.text.find("inf"), std::string::npos);
  EXPECT_EQ(o.text.find("nan"), std::string::npos);
  Bytes x = GenPrinterCMYK(3, false, false);
  Parsed q(env, x, CS_KIND_PS_CRD, 0);
  ASSERT_EQ(q.rc, 0);
  // The matrix writer is called directly with a zero matrix, since a parsed profile would not
  // readily supply one. The template q only provides somewhere for the text to go.
  float m[9] = {};  // rows that sum to zero against any white
  float w[3] = {1, 1, 1};
  CSICCText tx{q.tmpl, CS_CODE_CRD, nullptr, 0};
  EXPECT_EQ(CSICCWriteMatrixABC(m, w, 1, &tx), -21);
}

// ---- against LittleCMS ----

std::vector<uint8_t> HexBytes(const std::string& s) {
  std::vector<uint8_t> out;
  // Two digits make one byte, so "9C0F" gives 156 and 15. An odd last digit is dropped.
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Sampler that records and changes nothing. The cargo pairs the destination with the number of
// outputs, and the shift keeps the high byte. LittleCMS visits the nodes with the last input
// running fastest, which is also the order of the table strings.
int Collect16(const cmsUInt16Number[], cmsUInt16Number out[], void* cargo) {
  auto* v = static_cast<std::pair<std::vector<uint8_t>*, int>*>(cargo);
  for (int i = 0; i < v->second; ++i) v->first->push_back(uint8_t(out[i] >> 8));
  return 1;
}

// The grid of the profile's table tag as LittleCMS reads it, high bytes.
std::vector<uint8_t> LcmsGrid(const Bytes& b, cmsTagSignature tag) {
  std::vector<uint8_t> out;
  cmsHPROFILE h = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
  auto* l = static_cast<cmsPipeline*>(cmsReadTag(h, tag));
  // A tag that cannot be read leaves the result empty, so the comparison in the test fails instead
  // of a null pointer being followed.
  for (cmsStage* s = l ? cmsPipelineGetPtrToFirstStage(l) : nullptr; s; s = cmsStageNext(s))
    if (cmsStageType(s) == cmsSigCLutElemType) {
      std::pair<std::vector<uint8_t>*, int> cargo{&out, int(cmsStageOutputChannels(s))};
      cmsStageSampleCLut16bit(s, Collect16, &cargo, SAMPLER_INSPECT);
      break;
    }
  // The pipeline belongs to the profile handle, so the handle is closed after the grid has been
  // copied.
  cmsCloseProfile(h);
  return out;
}

// The entries of every inline lookup table in the text ("cvi { ... }").
std::vector<std::vector<int>> LookupTables(const std::string& s) {
  std::vector<std::vector<int>> out;
  for (size_t p = s.find("cvi { "); p != std::string::npos; p = s.find("cvi { ", p + 1)) {
    // 256 entries of up to three digits with a separator take at most 1024 characters, so 1100
    // hold a whole table. The offset 6 skips "cvi { ".
    std::istringstream in(s.substr(p + 6, 1100));
    std::vector<int> t(256);
    for (int& v : t) in >> v;
    out.push_back(t);
  }
  return out;
}

std::vector<std::string> ColordataProfiles() {
  std::vector<std::string> out;
  // Unreadable files are left out, so callers compare the count with 6 to learn whether the whole
  // set is there.
  for (int id = 110; id <= 115; ++id) {
    std::string f = std::string(KESH_COLORDATA_DIR) + "/profile-" + std::to_string(id) + ".icc";
    if (access(f.c_str(), R_OK) == 0) out.push_back(f);
  }
  return out;
}

TEST(PsLcms, RenderTableIsHighBytesOfGrid) {
  CcmEnv env;
  std::vector<Bytes> profiles = {GenPrinterCMYK(9, false, false), GenPrinterCMYK(5, true, false),
                                 GenTable(cmsSigOutputClass, cmsSigCmykData, 7, true)};
  auto kesh = ColordataProfiles();
  KESH_NEED_TOOL(kesh.size() == 6, "keshcolordata profiles 110-115 (build the keshcolordata target)");
  for (const std::string& f : kesh) profiles.push_back(ReadFile(f));
  for (Bytes& b : profiles)
    for (int intent : {0, 1, 2}) {
      PsOut o = Write(env, b, CS_KIND_PS_CRD, intent);
      ASSERT_EQ(o.rc, 0);
      size_t head = o.text.find(" /RenderTable [");
      ASSERT_NE(head, std::string::npos);
      // The head is 15 characters long, its opening bracket included, so the search finds the
      // second bracket, the one that opens the strings.
      size_t p = o.text.find('[', head + 15);
      std::vector<uint8_t> grid;
      while (o.text[p + 1] == '<') {
        size_t end = o.text.find('>', p + 2);
        auto bytes = HexBytes(o.text.substr(p + 2, end - p - 2));
        grid.insert(grid.end(), bytes.begin(), bytes.end());
        // This puts p on the newline after ">", so the loop test looks at the next string's "<" or
        // at the closing bracket that ends the table.
        p = end + 1;
      }
      // The signature's last byte is the digit, so adding 1 to B2A0 gives B2A1. For 8-bit tables
      // LittleCMS widens a byte v to v * 257, whose high byte is v again, so one comparison serves
      // both depths.
      EXPECT_EQ(grid, LcmsGrid(b, cmsTagSignature(cmsSigBToA0Tag + intent)));
    }
}

TEST(PsLcms, CurveTablesWithinTwo) {
  CcmEnv env;
  struct Case {
    Bytes b;
    cmsTagSignature tag;  // a TRC tag, or a LUT tag whose input curves are checked
    int channels;
    int32_t kind;
  } cases[] = {
      {GenGray(cmsSigInputClass, cmsSigXYZData, 2.2), cmsSigGrayTRCTag, 1, CS_KIND_PS_CSA},
      {GenGray(cmsSigOutputClass, cmsSigXYZData, 1.8), cmsSigGrayTRCTag, 1, CS_KIND_PS_CRD},
      {GenPrinterCMYK(5, false, false), cmsSigAToB0Tag, 4, CS_KIND_PS_CSA},
      {GenTable(cmsSigInputClass, cmsSigRgbData, 5, false), cmsSigAToB0Tag, 3, CS_KIND_PS_CSA},
      {GenTable(cmsSigOutputClass, cmsSigCmykData, 5, true), cmsSigBToA0Tag, 3, CS_KIND_PS_CRD},
  };
  {
    // Handled apart from the cases below because its three curves sit in three tags. The gammas
    // differ so that swapped channels would show.
    const double g[3] = {2.2, 1.8, 2.4};
    Case rgb{GenMatrixTRC(cmsSigDisplayClass, 2.1, g, *cmsD50_xyY(), false, false), cmsSigRedTRCTag, 3,
             CS_KIND_PS_CSA};
    PsOut o = Write(env, rgb.b, rgb.kind, 0);
    ASSERT_EQ(o.rc, 0);
    auto tables = LookupTables(o.text);
    ASSERT_EQ(tables.size(), 3u);
    cmsHPROFILE h = cmsOpenProfileFromMem(rgb.b.data(), cmsUInt32Number(rgb.b.size()));
    for (int c = 0; c < 3; ++c) {
      const cmsTagSignature trc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
      auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(h, trc[c]));
      ASSERT_NE(curve, nullptr);
      // i * 257 spreads the index over 16 bits and dividing by 257 brings the result back to
      // 0..255, so the tolerance of 2 is in 8-bit steps.
      for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(tables[c][i], cmsEvalToneCurve16(curve, cmsUInt16Number(i * 257)) / 257.0, 2.0) << c << " " << i;
    }
    cmsCloseProfile(h);
  }
  for (Case& c : cases) {
    PsOut o = Write(env, c.b, c.kind, 0);
    ASSERT_EQ(o.rc, 0);
    auto tables = LookupTables(o.text);
    cmsHPROFILE h = cmsOpenProfileFromMem(c.b.data(), cmsUInt32Number(c.b.size()));
    if (c.channels == 1) {
      auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(h, c.tag));
      if (c.kind == CS_KIND_PS_CRD) {
        // The CRD keeps its table as trcA.
        size_t p = o.text.find("/trcA[\n");
        ASSERT_NE(p, std::string::npos);
        // The offset 7 skips "/trcA[\n". These entries are not preceded by "cvi { ", so
        // LookupTables cannot find them.
        std::istringstream in(o.text.substr(p + 7));
        std::vector<int> t(256);
        for (int& v : t) in >> v;
        tables = {t};
      }
      ASSERT_EQ(tables.size(), 1u);
      for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(tables[0][i], cmsEvalToneCurve16(curve, cmsUInt16Number(i * 257)) / 257.0, 2.0) << i;
    } else {
      // The text may hold more lookup tables than there are inputs, for instance for the output
      // side. The input tables come first, so tables[ch] belongs to input ch.
      ASSERT_GE(tables.size(), size_t(c.channels));
      auto* l = static_cast<cmsPipeline*>(cmsReadTag(h, c.tag));
      cmsStage* first = cmsPipelineGetPtrToFirstStage(l);
      cmsPipeline* only = cmsPipelineAlloc(nullptr, c.channels, c.channels);
      // Evaluating a pipeline of just the first stage isolates the input curves from the CLUT. The
      // stage is duplicated because the new pipeline frees what it holds, while the original
      // belongs to the profile.
      cmsPipelineInsertStage(only, cmsAT_END, cmsStageDup(first));
      for (int i = 0; i < 256; ++i) {
        float in[4] = {i / 255.0f, i / 255.0f, i / 255.0f, i / 255.0f}, out[4];
        cmsPipelineEvalFloat(in, out, only);
        for (int ch = 0; ch < c.channels; ++ch) EXPECT_NEAR(tables[ch][i], out[ch] * 255.0, 2.0) << ch << " " << i;
      }
      cmsPipelineFree(only);
    }
    cmsCloseProfile(h);
  }
}

// ---- Ghostscript ----

bool Have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  // The process number keeps test programs running side by side apart. Within one process a name
  // is reused, so a file must be read before the next one of that name is written.
  return std::string(dir ? dir : "/tmp") + "/kesh-ps-" + std::to_string(getpid()) + "-" + name;
}

std::string Slurp(const std::string& path) {
  // A file that does not exist reads as an empty string, which is how a page that was not produced
  // shows up.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a PostScript program in Ghostscript; the output of a ppmraw page (or
// empty) and whether gs ended without error.
bool RunGs(const std::string& program, bool page, std::string* ppm, std::string* log) {
  std::string ps = TempPath("in.ps"), out = TempPath("out.ppm"), err = TempPath("log.txt");
  // The temporary stream closes at the end of this statement, so the program is completely on disk
  // before Ghostscript starts.
  std::ofstream(ps) << program;
  std::string cmd = "gs -dSAFER -dBATCH -dNOPAUSE -q " +
                    std::string(page ? "-sDEVICE=ppmraw -r72 -o " + out : "-dNODISPLAY") + " " + ps + " >" + err +
                    " 2>&1";
  int rc = std::system(cmd.c_str());
  *log = Slurp(err);
  if (ppm) *ppm = Slurp(out);
  std::remove(ps.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  // Both signs are needed: the exit status alone could hide a PostScript error that is only
  // reported in the log.
  return rc == 0 && log->find("Error") == std::string::npos;
}

TEST(PsGhostscript, EveryFixtureRuns) {
  KESH_NEED_TOOL(Have("gs"), "gs");
  CcmEnv env;
  const double g[3] = {2.2, 1.8, 2.4}, one[3] = {1, 1, 1};
  struct Case {
    const char* what;
    Bytes b;
  } cases[] = {
      {"gray", GenGray(cmsSigInputClass, cmsSigXYZData, 2.2)},
      {"gray identity", GenGray(cmsSigDisplayClass, cmsSigXYZData, 1.0)},
      {"gray printer", GenGray(cmsSigOutputClass, cmsSigXYZData, 2.2)},
      {"matrix/TRC", GenMatrixTRC(cmsSigDisplayClass, 2.1, g, *cmsD50_xyY(), false, false)},
      {"matrix/TRC identity", GenMatrixTRC(cmsSigDisplayClass, 4.3, one, cmsCIExyY{0.3127, 0.3290, 1.0}, false, false)},
      {"v2 CMYK", GenPrinterCMYK(5, false, false)},
      {"v2 CMYK 8-bit", GenPrinterCMYK(5, true, false)},
      {"v4 CMYK", GenPrinterCMYK(5, false, false, 4.3)},
      {"v4 matrix", GenPrinterV4Matrix()},
      {"v4 mBA", GenV4mBA(true)},
      {"scanner RGB", GenLutProfile(cmsSigInputClass, cmsSigRgbData, false)},
      {"scanner CMYK", GenLutProfile(cmsSigInputClass, cmsSigCmykData, false)},
  };
  int written = 0;
  for (Case& c : cases)
    for (int32_t kind : {CS_KIND_PS_CSA, CS_KIND_PS_CRD})
      for (int intent = 0; intent < 4; ++intent) {
        PsOut o = Write(env, c.b, kind, intent);
        if (o.rc == -7 || o.rc == -12) continue;  // no template or writer for this class and kind
        ASSERT_EQ(o.rc, 0) << c.what << " " << kind << " " << intent;
        // Which family the array has is decided in PostScript at run time: four operands for
        // CIEBasedDEFG, one for CIEBasedA and three for the rest. A rendering dictionary ends by
        // installing itself, so a device colour is enough after it.
        std::string program =
            kind == CS_KIND_PS_CSA
                ? o.text + " setcolorspace currentcolorspace 0 get /CIEBasedDEFG eq {0.2 0.3 0.4 0.1}"
                           "{currentcolorspace 0 get /CIEBasedA eq {0.4}{0.2 0.3 0.4} ifelse} ifelse setcolor "
                           "0 0 10 10 rectfill\n"
                : o.text + "/DeviceRGB setcolorspace 0.2 0.3 0.4 setrgbcolor 0 0 10 10 rectfill\n";
        std::string log;
        EXPECT_TRUE(RunGs(program, false, nullptr, &log)) << c.what << " kind " << kind << " intent " << intent
                                                          << "\n" << log.substr(0, 600);
        ++written;
      }
  // Twelve fixtures, two kinds and four intents make 96 combinations. The lower bound keeps the
  // skips above from quietly emptying the test.
  EXPECT_GE(written, 60);
}

// Swatch colours of a colour-space array as Ghostscript paints them (8-bit RGB).
std::vector<uint8_t> Paint(const std::string& csa, int channels, const std::vector<std::vector<double>>& swatches,
                           std::string* log) {
  std::ostringstream ps;
  // At 72 dpi a page one point high and one point wide per swatch gives exactly one pixel for
  // each.
  ps << "<< /PageSize [" << swatches.size() << " 1] >> setpagedevice\n" << csa << " setcolorspace\n";
  for (size_t i = 0; i < swatches.size(); ++i) {
    for (int c = 0; c < channels; ++c) ps << swatches[i][c] << ' ';
    ps << "setcolor " << i << " 0 1 1 rectfill\n";
  }
  ps << "showpage\n";
  std::string ppm;
  // An empty result stands for failure, and the caller's size check then prints the log.
  if (!RunGs(ps.str(), true, &ppm, log)) return {};
  // "P6", width, height, 255 (with "#" comment lines between), then the pixels.
  size_t p = 0;
  // Each round skips white space and comment lines and then steps over one header field, leaving p
  // on the white space that follows it.
  for (int fields = 0; fields < 4 && p < ppm.size(); ++fields) {
    for (;;) {
      while (p < ppm.size() && std::isspace(uint8_t(ppm[p]))) ++p;
      if (p >= ppm.size() || ppm[p] != '#') break;
      while (p < ppm.size() && ppm[p] != '\n') ++p;
    }
    while (p < ppm.size() && !std::isspace(uint8_t(ppm[p]))) ++p;
  }
  // Just one byte separates the header from the pixels. Skipping more white space could swallow
  // pixel values such as 10 or 32.
  ++p;
  if (ppm.size() < p + 3 * swatches.size()) return {};
  return std::vector<uint8_t>(ppm.begin() + long(p), ppm.begin() + long(p + 3 * swatches.size()));
}

TEST(PsGhostscript, SwatchesAgreeWithReference) {
  KESH_NEED_TOOL(Have("gs"), "gs");
  KESH_NEED_TOOL(Have("psicc"), "psicc (liblcms2-utils)");
  CcmEnv env;
  const double g[3] = {2.2, 1.8, 2.4};
  struct Case {
    std::string what;
    Bytes b;
  };
  std::vector<Case> cases = {
      {"gray 2.2", GenGray(cmsSigInputClass, cmsSigXYZData, 2.2)},
      {"gray identity", GenGray(cmsSigDisplayClass, cmsSigXYZData, 1.0)},
      {"matrix/TRC", GenMatrixTRC(cmsSigDisplayClass, 2.1, g, *cmsD50_xyY(), false, false)},
  };
  auto files = PackageProfiles("colord-data");
  KESH_NEED_PROFILES(files, "colord-data");
  for (const std::string& f : files)
    if (f.find("/sRGB.icc") != std::string::npos || f.find("/AdobeRGB1998.icc") != std::string::npos ||
        f.find("/ProPhotoRGB.icc") != std::string::npos)
      cases.push_back({f, ReadFile(f)});
  // Three cases are generated, so at least two of the three named profiles must have been found.
  ASSERT_GE(cases.size(), 5u);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
  // Both sets of painted colours are read as sRGB and compared in Lab, where one tolerance fits
  // dark and light swatches better than RGB steps would.
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  double worst = 0;
  for (Case& c : cases) {
    const int channels = GetBE32(c.b, 16) == CSSig("GRAY") ? 1 : 3;
    std::vector<std::vector<double>> swatches;
    const int steps = 5;
    int total = channels == 1 ? steps : steps * steps * steps;
    for (int i = 0; i < total; ++i) {
      std::vector<double> s(channels);
      // The digits of i in base 5 give the channel levels: i = 7 has digits 2, 1, 0 and becomes
      // 0.5, 0.25, 0. Three channels thus cover all 125 combinations and grey its five steps.
      for (int ch = 0, v = i; ch < channels; ++ch, v /= steps) s[ch] = (v % steps) / double(steps - 1);
      swatches.push_back(s);
    }
    std::string icc = TempPath("profile.icc");
    // psicc needs the profile as a file. The stream closes with this statement, and the file is
    // kept for all four intents and removed after them.
    std::ofstream(icc, std::ios::binary).write(reinterpret_cast<const char*>(c.b.data()), long(c.b.size()));
    for (int intent = 0; intent < 4; ++intent) {
      PsOut o = Write(env, c.b, CS_KIND_PS_CSA, intent);
      ASSERT_EQ(o.rc, 0) << c.what;
      std::string log1, log2;
      std::vector<uint8_t> ours = Paint(o.text, channels, swatches, &log1);
      std::vector<uint8_t> theirs;
      if (channels == 3) {
        std::string ref = TempPath("ref.ps");
        // psicc gets the same intent number as our writer, and its array goes through the same
        // Paint, so Ghostscript's own rendering affects both sides alike.
        std::string cmd = "psicc -i" + icc + " -t" + std::to_string(intent) + " " + ref + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        theirs = Paint(Slurp(ref), channels, swatches, &log2);
        std::remove(ref.c_str());
      } else {
        // psicc's CIEBasedA loads its DecodeA procedure before defining it,
        // which Ghostscript rejects; LittleCMS converts the grey swatches to
        // sRGB (Ghostscript's default output) instead.
        cmsHPROFILE h = cmsOpenProfileFromMem(c.b.data(), cmsUInt32Number(c.b.size()));
        cmsHTRANSFORM x = cmsCreateTransform(h, TYPE_GRAY_DBL, srgb, TYPE_RGB_8, cmsUInt32Number(intent), 0);
        ASSERT_NE(x, nullptr);
        theirs.resize(3 * swatches.size());
        for (size_t i = 0; i < swatches.size(); ++i) cmsDoTransform(x, &swatches[i][0], &theirs[3 * i], 1);
        cmsDeleteTransform(x);
        cmsCloseProfile(h);
      }
      // Paint returns nothing on failure, so these checks must precede the loop that indexes both
      // vectors.
      ASSERT_EQ(ours.size(), 3 * swatches.size()) << c.what << "\n" << log1;
      ASSERT_EQ(theirs.size(), 3 * swatches.size()) << c.what << "\n" << log2;
      for (size_t i = 0; i < swatches.size(); ++i) {
        cmsCIELab a, b;
        cmsDoTransform(toLab, &ours[3 * i], &a, 1);
        cmsDoTransform(toLab, &theirs[3 * i], &b, 1);
        double de = cmsDeltaE(&a, &b);
        // The largest difference is only reported at the end. The limit of 3 is checked for each
        // swatch.
        worst = std::max(worst, de);
        EXPECT_LE(de, 3.0) << c.what << " intent " << intent << " swatch " << i << ": " << int(ours[3 * i]) << ","
                           << int(ours[3 * i + 1]) << "," << int(ours[3 * i + 2]) << " against " << int(theirs[3 * i])
                           << "," << int(theirs[3 * i + 1]) << "," << int(theirs[3 * i + 2]);
      }
    }
    std::remove(icc.c_str());
  }
  cmsDeleteTransform(toLab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  RecordProperty("worst_delta_e", std::to_string(worst));
  std::printf("worst swatch difference: dE %.3f\n", worst);
}

TEST(PsGhostscript, ColordataProfilesRun) {
  KESH_NEED_TOOL(Have("gs"), "gs");
  auto kesh = ColordataProfiles();
  KESH_NEED_TOOL(kesh.size() == 6, "keshcolordata profiles 110-115 (build the keshcolordata target)");
  CcmEnv env;
  for (const std::string& f : kesh)
    for (int32_t kind : {CS_KIND_PS_CSA, CS_KIND_PS_CRD})
      for (int intent = 0; intent < 4; ++intent) {
        PsOut o = Write(env, ReadFile(f), kind, intent);
        // Unlike EveryFixtureRuns, no result code is skipped: each profile has to give an array
        // and a dictionary for all four intents.
        ASSERT_EQ(o.rc, 0) << f;
        // The array gets four operands, as these profiles are taken to have four inputs. In the
        // other branch setrgbcolor selects DeviceRGB by itself, so no setcolorspace is needed.
        std::string program = kind == CS_KIND_PS_CSA
                                  ? o.text + " setcolorspace 0.1 0.2 0.3 0.4 setcolor 0 0 10 10 rectfill\n"
                                  : o.text + "0.2 0.3 0.4 setrgbcolor 0 0 10 10 rectfill\n";
        std::string log;
        EXPECT_TRUE(RunGs(program, false, nullptr, &log)) << f << " " << kind << " " << intent << "\n"
                                                          << log.substr(0, 600);
      }
}

}  // namespace
