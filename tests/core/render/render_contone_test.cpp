// The contone members of the renderer family (8-bit grey, CMY, CMYK and packed
// 32-bit RGB): life cycle, queries, colour sources, row routines, fetchers,
// ROP selection and area fills against the per-pixel model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/dl/dlbuild.h"
#include "core/render/dlrfamily.h"
#include "tests/core/render/render_contone_fixture.h"
#include "tests/needs.h"

using namespace rt;

namespace {

// The tests read renderer state that DLDevice does not expose through this cast. It does no
// checking, so it may only be given a device that is really a renderer; here each argument comes
// from make.
DLRender* R(DLDevice* d) { return reinterpret_cast<DLRender*>(d); }

class Contone : public RenderTest {
 protected:
  // The renderer draws straight into the vectors the band owns, so the CBand has to outlive the
  // device. Tests that need an odd raster edit b.ras before this call.
  DLDevice* make(CBand& b) { return DLRenderCreate(state(), &b.ras.raster, 0); }
};

// A name that is not in contoneMembers yields the first entry, K8, and no error. "RGB8" is one
// such name, because only allContoneMembers holds the planar RGB member.
const Member& member(const char* name) {
  for (const Member& m : contoneMembers())
    if (std::string(m.name) == name) return m;
  return contoneMembers()[0];
}

// ---------------------------------------------------------------------------
// Life cycle and queries.

TEST_F(Contone, SelectorMakesEachMemberAndItsInitialState) {
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    // The odd width and the start row of 16 make the expected clip box distinctive: columns 0 to
    // 12 and rows 16 to 19, both ends inclusive and in device rows, not band rows.
    CBand b(m, 0, 16, 13, 4);
    DLDevice* d = make(b);
    ASSERT_NE(d, nullptr);
    DLRender* r = R(d);
    EXPECT_EQ(d->type, m.type);
    EXPECT_EQ(d->rop, 0xB8);
    // Subtractive members store the code rewritten for ink bytes: the bits of 0xB8 are reversed to
    // 0x1D and then complemented to 0xE2. The additive member keeps the code as given.
    EXPECT_EQ(r->inkCode, m.rgb32 ? 0xB8 : 0xE2);
    EXPECT_EQ(r->planeCount, m.kinds.size());
    EXPECT_EQ(r->coverage, nullptr);
    for (int i = 0; i < r->planeCount; ++i) {
      // A solid colour is held as a row of one word: the row pointer aims at the plane's own solid
      // field and the period is 1, so readers need no separate case for it.
      EXPECT_EQ(r->planes[i].tile.solid, 0u);
      EXPECT_EQ(r->planes[i].tile.row, &r->planes[i].tile.solid);
      EXPECT_EQ(r->planes[i].tile.period, 1);
    }
    // The first colour is zero in each member, but zero bytes are paper in ink terms and black in
    // light terms, so only the RGB member starts with ink. The colour state is 1 in both cases
    // because it describes the bytes, not how dark they look.
    EXPECT_EQ(r->hasInk, m.rgb32 ? 1 : 0);
    EXPECT_EQ(r->colourState, 1);
    EXPECT_EQ(r->clipX0, 0);
    EXPECT_EQ(r->clipY0, 16);
    EXPECT_EQ(r->clipX1, 12);
    EXPECT_EQ(r->clipY1, 19);
    EXPECT_EQ(r->coverageTile.data, nullptr);
    CoreRefRelease(d);
  }
  // Three planes of the planar RGB format give its member, type 21.
  CBand b(member("CMY8"), 0, 0, 8, 2);
  // Only the format changes here; the plane kinds remain C, M and Y. The member lookup cannot
  // supply this case, since planar RGB is not in its list.
  b.ras.raster.colorFormat = 0x221C7;
  DLDevice* rgb = make(b);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->type, 21);
  CoreRefRelease(rgb);
}

// With code 0 the result is black whatever the source, pattern and destination hold, so the nested
// renderer sets each pixel that a fill reaches. That makes the coverage plane a record of the
// touched area, independent of the colour drawn.
TEST_F(Contone, CoveragePlaneGetsANestedRendererWithCodeZero) {
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    // A band below the page's top: the coverage renderer takes device rows.
    CBand b(m, 0, 8, 40, 3, true);
    DLDevice* d = make(b);
    ASSERT_NE(d, nullptr);
    DLRender* r = R(d);
    EXPECT_EQ(r->planeCount, m.kinds.size());
    ASSERT_NE(r->coverage, nullptr);
    EXPECT_EQ(r->coverage->rop, 0);
    // A fill marks the coverage plane.
    d->operations.DLSetColor(d, std::vector<uint8_t>(4, 0x80).data());
    // The band is 40 pixels wide, so a coverage row takes two words, and device row 9 is band row
    // 1, which starts at word 2. Columns 3 to 31 leave the top three bits of that word clear, and
    // columns 32 to 35 set the top four bits of word 3.
    d->operations.DLFillSpan(d, 9, 3, 35);
    EXPECT_EQ(b.coverage[2], 0x1FFFFFFFu);
    EXPECT_EQ(b.coverage[3], 0xF0000000u);
    CoreRefRelease(d);
  }
}

TEST_F(Contone, InkCodesOfTheSubtractiveMembers) {
  CBand b(member("K8"), 0, 0, 8, 1);
  DLDevice* d = make(b);
  ASSERT_NE(d, nullptr);
  // Each pair is a display-list code and its form for ink bytes, found by reversing the order of
  // the eight bits and complementing them. 0x88 reverses to 0x11 and becomes 0xEE. 0xAA, 0xCC and
  // 0xF0 map to themselves, as a code that just copies one operand means the same in light and in
  // ink.
  const std::pair<uint8_t, uint8_t> codes[] = {{0x00, 0xFF}, {0xB8, 0xE2}, {0x66, 0x99}, {0x88, 0xEE},
                                               {0x22, 0xBB}, {0xAA, 0xAA}, {0xCC, 0xCC}, {0xF0, 0xF0}};
  for (auto [code, ink] : codes) {
    setRop(d, code);
    EXPECT_EQ(R(d)->inkCode, ink) << int(code);
  }
  CoreRefRelease(d);
  CBand c(member("RGB8i32"), 0, 0, 8, 1);
  d = make(c);
  setRop(d, 0x66);
  EXPECT_EQ(R(d)->inkCode, 0x66);
  CoreRefRelease(d);
}

TEST_F(Contone, GetRasterHandsOutOrCopiesThePlanes) {
  CBand b(member("K8"), 0, 8, 10, 3);
  DLDevice* d = make(b);
  d->operations.DLSetColor(d, std::vector<uint8_t>{0x42}.data());
  d->operations.DLFillRect(d, 0, 8, 9, 10);
  DLRasterWith<1> req{};
  req.raster = b.ras.raster;
  req.raster.planeCount = 1;
  // A null data pointer asks for the band's own plane, and the call answers by storing that
  // address in the request. A non-null pointer asks for a copy into the caller's buffer, as the
  // later half of the test does.
  req.raster.planes[0].data = nullptr;
  // Another height: 12, nothing touched.
  req.raster.height = 2;
  EXPECT_EQ(d->operations.DLGetRaster(d, &req.raster), DL_MISMATCH);
  EXPECT_EQ(req.raster.planes[0].data, nullptr);
  req.raster.height = 3;
  EXPECT_EQ(d->operations.DLGetRaster(d, &req.raster), 0);
  EXPECT_EQ(req.raster.planes[0].data, b.planes[0].data());
  // A caller's buffer: the smaller size is copied.
  std::vector<uint8_t> small(8, 0xEE);
  req.raster.planes[0].data = small.data();
  // The band plane holds 36 bytes, three rows of 12, and the request declares 6, so exactly 6 are
  // copied. Byte 5 is then the drawn level, and byte 6 shows that nothing went past the declared
  // size.
  req.raster.planes[0].size = 6;
  EXPECT_EQ(d->operations.DLGetRaster(d, &req.raster), 0);
  EXPECT_EQ(small[5], 0x42);
  EXPECT_EQ(small[6], 0xEE);
  CoreRefRelease(d);
}

// A band plane produced by a fetch routine.
int32_t fetchPlane(void*, DLRasterPlane* p, void* dst) {
  // The routine writes the full size of the plane it is given and knows nothing about the size of
  // the destination, so the caller has to check the room beforehand.
  std::memset(dst, 0x5A, size_t(p->size));
  return 0;
}

// A direct copy can stop at the smaller size, but a fetch routine writes a whole plane at once.
// The band plane is 16 bytes, so a buffer declared as 15 must be refused before the routine runs,
// and one of 16 is filled. The seventeenth byte of the buffer is a guard.
TEST_F(Contone, GetRasterRefusesAFetchIntoASmallerBuffer) {
  CBand b(member("K8"), 0, 0, 8, 2);
  b.ras.raster.planes[0].fetch = fetchPlane;
  DLDevice* d = make(b);
  ASSERT_NE(d, nullptr);
  DLRasterWith<1> req{};
  req.raster = b.ras.raster;
  // The request starts as a copy of the band's raster and so carries the fetch pointer too. It is
  // cleared here so that only the band side has a fetch routine.
  req.raster.planes[0].fetch = nullptr;
  std::vector<uint8_t> buf(17, 0);
  req.raster.planes[0].data = buf.data();
  req.raster.planes[0].size = 15;
  EXPECT_EQ(d->operations.DLGetRaster(d, &req.raster), DL_MISMATCH);
  EXPECT_EQ(buf[0], 0);
  req.raster.planes[0].size = 16;
  EXPECT_EQ(d->operations.DLGetRaster(d, &req.raster), 0);
  EXPECT_EQ(buf[15], 0x5A);
  EXPECT_EQ(buf[16], 0);
  CoreRefRelease(d);
}

TEST_F(Contone, StatsCountPlaneAndCoverageBytes) {
  const Member& m = member("CMYK8");
  CBand b(m, 0, 0, 250, 4, true);  // four 1,000-byte planes, a 128-byte coverage plane
  // The data sizes are set apart from the allocated sizes of 1,008 and 128 bytes. The expected 4 *
  // 1000 + 125 = 4125 therefore shows that the query adds up dataSize; adding up size would give
  // 4160.
  for (int i = 0; i < 4; ++i) b.ras.get()->planes[i].dataSize = 1000;
  b.ras.get()->planes[4].dataSize = 125;
  DLDevice* d = make(b);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->operations.DLQueryStats(d, 7), 4125);
  for (int k : {1, 2, 4, 0, 8}) EXPECT_EQ(d->operations.DLQueryStats(d, k), 0);
  CoreRefRelease(d);
}

TEST_F(Contone, ChecksumMasksTheLastWordInMemoryOrder) {
  CBand b(member("K8"), 0, 4, 5, 2);
  DLDevice* d = make(b);
  EXPECT_EQ(d->operations.DLChecksum(d), 0u);
  // Bytes past the band's width do not count; byte 4 is pixel 4, memory byte 0.
  b.bytes(0)[5] = 0x77;
  b.bytes(0)[8 + 7] = 0x11;
  EXPECT_EQ(d->operations.DLChecksum(d), 0u);
  b.bytes(0)[4] = 0x30;
  // A nonzero word enters the sum as its value xor its column xor its device row. Pixel 4 opens
  // the second word of row 4, which gives 0x30 ^ 4 ^ 4. Words that are zero add nothing, which is
  // why an empty band sums to 0 even though its rows are not 0.
  EXPECT_EQ(d->operations.DLChecksum(d), (0x30u ^ 4u ^ 4u));
  b.bytes(0)[1] = 0x80;  // first word of row 4
  // Memory byte 1 is bits 8 to 15 of a little-endian word, so 0x80 there reads as 0x8000. The
  // terms are added, not xored together: 0x30 + 0x8004 = 0x8034.
  EXPECT_EQ(d->operations.DLChecksum(d), (0x30u ^ 4u ^ 4u) + (0x8000u ^ 0u ^ 4u));
  const uint32_t at4 = d->operations.DLChecksum(d);
  CoreRefRelease(d);
  // The same bytes at another band row give another sum.
  CBand c(member("K8"), 0, 9, 5, 2);
  std::memcpy(c.bytes(0), b.bytes(0), 16);
  d = make(c);
  // The row number is part of each term, so at row 9 the same bytes give 0x3D + 0x8009 = 0x8046 in
  // place of 0x8034.
  EXPECT_NE(d->operations.DLChecksum(d), at4);
  CoreRefRelease(d);
  // One packed pixel per row, taken whole.
  CBand p(member("RGB8i32"), 0, 7, 1, 3);
  d = make(p);
  EXPECT_EQ(d->operations.DLChecksum(d), 0u);
  p.set(0, 0, 8, 0xFF123456u);
  EXPECT_EQ(d->operations.DLChecksum(d), 0xFF123456u ^ 8u);
  CoreRefRelease(d);
}

TEST_F(Contone, ClipStackRunsTheSelectionOnlyWhenABitmapAppears) {
  CBand b(member("K8"), 0, 0, 64, 8);
  DLDevice* d = make(b);
  DLRender* r = R(d);
  // The selection records the paint mode in `selection`: changed behind the
  // renderer's back, it shows whether a call ran the selection.
  d->paintMode = 4;
  EXPECT_EQ(d->operations.DLPushClip(d, makeClip(&ctx_, 2, 1, 40, 5)), 0);
  EXPECT_EQ(r->clipX0, 2);
  EXPECT_EQ(r->clipY1, 5);
  // A second clip without a bitmap only narrows the box. The selection field keeps its old value
  // although the paint mode has changed, which shows that no selection ran.
  EXPECT_EQ(d->operations.DLPushClip(d, makeClip(&ctx_, 4, 0, 40, 5)), 0);
  EXPECT_EQ(r->selection, 2);  // not run
  EXPECT_EQ(d->operations.DLPushClip(d, makeClip(&ctx_, 4, 0, 40, 5, [](int, int) { return 1; })), 0);
  EXPECT_EQ(r->selection, 6);  // run
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_ROW_FETCHER), "DLRenderClipRow8");
  // Popping the bitmap clip runs the selection again, and that run reads the paint mode. Putting
  // back 0 first is what brings the recorded value to 2 again.
  d->paintMode = 0;
  EXPECT_EQ(d->operations.DLPopClip(d), 0);
  EXPECT_EQ(r->selection, 2);
  // The box left is that of the two remaining clips together, so its left edge is max(2, 4) = 4.
  // The next two pops widen it to 2 and then to the whole band.
  EXPECT_EQ(r->clipX0, 4);
  EXPECT_EQ(d->operations.DLPopClip(d), 0);
  EXPECT_EQ(d->operations.DLPopClip(d), 0);
  EXPECT_EQ(r->clipX0, 0);
  EXPECT_EQ(d->operations.DLPopClip(d), 0);  // empty stack
  CoreRefRelease(d);
}

TEST_F(Contone, CMYK8PlaneFlags) {
  const Member& m = member("CMYK8");
  CBand b(m, 0, 0, 16, 2);
  DLDevice* d = make(b);
  DLRender* r = R(d);
  // The flags are cleared by hand so that each later call can be judged by the flags it raises. A
  // flag tells that a plane may no longer hold just its erased value.
  for (int i = 0; i < 4; ++i) r->planes[i].mayChange = 0;
  const uint8_t k200[4] = {0, 0, 0, 200};
  // Only the K component differs from the planes' erased value of 0, so only the fourth flag goes
  // up. Once that plane's erased value is set to 200, the same colour matches it and raises
  // nothing.
  d->operations.DLSetColor(d, k200);
  EXPECT_EQ(r->planes[0].mayChange + r->planes[1].mayChange + r->planes[2].mayChange, 0);
  EXPECT_EQ(r->planes[3].mayChange, 1);
  // Each plane's own erased value leaves its flag.
  r->planes[3].mayChange = 0;
  r->planes[3].erasedValue = 200;
  d->operations.DLSetColor(d, k200);
  EXPECT_EQ(r->planes[3].mayChange, 0);
  // Code 0x66 can alter a plane even where the colour equals the erased value, so going through it
  // raises the flags. Returning to 0xB8 does not lower them again.
  setRop(d, 0x66);
  setRop(d, 0xB8);
  EXPECT_EQ(r->planes[0].mayChange, 1);
  for (int i = 0; i < 4; ++i) r->planes[i].mayChange = 0;
  setRop(d, 0xF0);
  setRop(d, 0xB8);
  for (int i = 0; i < 4; ++i) r->planes[i].mayChange = 0;
  d->operations.DLSetROP(d, 0xB8);  // the default code keeps the flags
  EXPECT_EQ(r->planes[2].mayChange, 0);
  d->operations.DLSetColor(d, std::vector<uint8_t>{0, 0, 0, 0}.data());
  for (int i = 0; i < 4; ++i) r->planes[i].mayChange = 1;
  // The page fill is skipped when the last fill had the same uniform colour state. Resetting the
  // record to 0 forces it to run, and once the planes are all zero the flags can drop.
  r->lastFill = 0;
  d->operations.DLFillPage(d);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r->planes[i].mayChange, 0);
  CoreRefRelease(d);
}

// A raster in CMYK format may carry a single plane, here K, while colours still have four
// components. The other three components are 9 in this test, so only the plane's own flag can be
// what stops the fills.
TEST_F(Contone, OneUnchangedSeparationSkipsAreaFills) {
  CBand b(Member{"K-sep", 0x301C7, 31, {DL_PLANE_K}, 4, false, false}, 0, 0, 40, 4, true);
  DLDevice* d = make(b);
  ASSERT_NE(d, nullptr);
  DLRender* r = R(d);
  ASSERT_EQ(r->planeCount, 1);
  d->operations.DLSetColor(d, std::vector<uint8_t>{9, 9, 9, 0}.data());
  r->planes[0].mayChange = 0;
  // Mode 4 does not drop fills of a colour without ink. That leaves the plane flag as the only
  // reason for the three fills to do nothing.
  setPaintMode(d, 4);
  d->operations.DLFillSpan(d, 1, 0, 30);
  d->operations.DLFillRect(d, 0, 0, 30, 3);
  d->operations.DLFillTrapezoids(d, 0, 0, 30, 4, 0, 0, nullptr, nullptr);
  for (uint32_t w : b.coverage) EXPECT_EQ(w, 0u);  // the coverage renderer saw nothing
  for (int i = 0; i < 40; ++i) EXPECT_EQ(b.bytes(0)[i], 0);
  r->planes[0].mayChange = 1;
  // The same span with the flag raised now reaches the coverage renderer. Row 1 begins at coverage
  // word 2, since 40 pixels need two words a row.
  d->operations.DLFillSpan(d, 1, 0, 30);
  EXPECT_NE(b.coverage[2], 0u);
  CoreRefRelease(d);
}

TEST_F(Contone, BadRastersAndFailedAllocations) {
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    {
      CBand b(m, 0, 0, 16, 2);
      b.ras.raster.planes[0].data = nullptr;
      EXPECT_EQ(make(b), nullptr);
    }
    {
      CBand b(m, 0, 0, 16, 2);
      // A band row needs 64 bytes in packed RGB and 16 in the byte members, so both values are one
      // word short. Creation has to refuse such a plane, or rows would overlap.
      b.ras.raster.planes[0].rowBytes = m.rgb32 ? 60 : 12;  // shorter than a band row
      EXPECT_EQ(make(b), nullptr);
    }
    {
      CBand b(m, 0, 0, 16, 2);
      b.ras.raster.planes[0].size = b.rowBytes * 2 - 1;
      EXPECT_EQ(make(b), nullptr);
    }
    // Each allocation failing in turn: no renderer or one without coverage.
    for (long after = 0; after < 8; ++after) {
      CBand b(m, 0, 0, 40, 3, true);
      // The loop moves the failure one allocation further each time, so each step of creation gets
      // its turn to fail. The -1 afterwards switches the failure off before the release and the
      // next round. Both a null result and a usable device are accepted, so the point is that
      // creation unwinds without harm.
      KeshHeapFailAfter(ctx_.heap, after);
      DLDevice* d = make(b);
      KeshHeapFailAfter(ctx_.heap, -1);
      if (d) CoreRefRelease(d);
    }
  }
}

// ---------------------------------------------------------------------------
// Colour sources.

TEST_F(Contone, SolidColoursAndTheirStates) {
  CBand k(member("K8"), 0, 0, 8, 1);
  DLDevice* d = make(k);
  DLRender* r = R(d);
  struct Case {
    uint8_t c;
    uint32_t solid;
    int ink, state;
  };
  // The byte is repeated in all four bytes of the solid word, so 0x80 becomes 0x80808080. State 1
  // means all bits zero, 2 all bits one, and 0 anything else; the fills use the first two to
  // reduce the code to one without a pattern.
  for (Case c : {Case{0, 0, 0, 1}, Case{255, 0xFFFFFFFFu, 1, 2}, Case{0x80, 0x80808080u, 1, 0}}) {
    d->operations.DLSetColor(d, &c.c);
    EXPECT_EQ(r->planes[0].tile.solid, c.solid);
    EXPECT_EQ(r->hasInk, c.ink);
    EXPECT_EQ(r->colourState, c.state);
  }
  CoreRefRelease(d);
  CBand cmy(member("CMY8"), 0, 0, 8, 1);
  d = make(cmy);
  d->operations.DLSetColor(d, std::vector<uint8_t>{255, 255, 0}.data());
  // The planes must agree on a state: two planes full and one empty give 0, even though each plane
  // by itself is uniform.
  EXPECT_EQ(R(d)->colourState, 0);
  d->operations.DLSetColor(d, std::vector<uint8_t>{0, 0, 0}.data());
  EXPECT_EQ(R(d)->colourState, 1);
  CoreRefRelease(d);
  CBand rgb(member("RGB8i32"), 0, 0, 8, 1);
  d = make(rgb);
  r = R(d);
  d->operations.DLSetColor(d, std::vector<uint8_t>{0x12, 0x34, 0x56}.data());
  uint8_t mem[4];
  std::memcpy(mem, &r->planes[0].tile.solid, 4);
  // The packed word is 0x12123456, so memory holds blue, green, red and then red again. Repeating
  // the red in the fourth byte is what lets white become 0xFFFFFFFF and reach state 2, and a grey
  // become four equal bytes.
  EXPECT_EQ(mem[0], 0x56);
  EXPECT_EQ(mem[1], 0x34);
  EXPECT_EQ(mem[2], 0x12);
  EXPECT_EQ(mem[3], 0x12);
  d->operations.DLSetColor(d, std::vector<uint8_t>{128, 128, 128}.data());
  EXPECT_EQ(r->planes[0].tile.solid, 0x80808080u);
  EXPECT_EQ(r->colourState, 0);
  d->operations.DLSetColor(d, std::vector<uint8_t>{255, 255, 255}.data());
  EXPECT_EQ(r->planes[0].tile.solid, 0xFFFFFFFFu);
  EXPECT_EQ(r->colourState, 2);
  EXPECT_EQ(r->hasInk, 0);
  // A renderer whose header format is another member's keeps its colour.
  d->colorFormat = 0x1C7;
  d->operations.DLSetColor(d, std::vector<uint8_t>{1, 2, 3}.data());
  EXPECT_EQ(r->planes[0].tile.solid, 0xFFFFFFFFu);
  CoreRefRelease(d);
}

TEST(ContoneRows, RampRow8KnownValues) {
  DLRenderPlane p{};
  std::vector<uint32_t> buf(4, 0xDEADBEEF);
  p.tile.row = buf.data();
  p.tile.rampBase[0] = 0x7F8000;  // 127.5
  p.tile.rampDx[0] = 0x10000;
  // The arguments after the plane are the row, the first word and the number of words. The value
  // 127.5 rounds half up to 128, and each pixel adds one. A return of 0 says the row holds for
  // other rows as well; a vertical slope changes it to 1, so the row has to be made anew for each
  // line.
  EXPECT_EQ(DLRenderRampRow8(&p, 0, 0, 1), 0);
  EXPECT_EQ(buf[0], 0x83828180u);  // 128, 129, 130, 131 in memory order
  p.tile.rampDy[0] = 1;
  EXPECT_EQ(DLRenderRampRow8(&p, 0, 0, 1), 1);
  // Far from the origin a steep ramp saturates instead of wrapping.
  p.tile.rampBase[0] = 0;
  p.tile.rampDx[0] = 255 << 16;
  p.tile.rampDy[0] = 0;
  p.tile.originX = -10000;  // band at device column 10,000
  // Pixel 0 lies 10,000 columns from the origin, so its value is 10,000 * 255 * 65536, about
  // 1.67e11. That does not fit in 32 bits: the sum has to be formed in a wider type and clamped to
  // 0..255 afterwards.
  EXPECT_EQ(DLRenderRampRow8(&p, 0, 0, 1), 0);
  EXPECT_EQ(buf[0], 0xFFFFFFFFu);
  p.tile.rampDx[0] = -(255 << 16);
  DLRenderRampRow8(&p, 0, 0, 1);
  EXPECT_EQ(buf[0], 0u);
}

TEST(ContoneRows, RampRow32KnownValues) {
  DLRenderPlane p{};
  std::vector<uint32_t> buf(4, 0xDEADBEEF);
  p.tile.row = buf.data();
  p.tile.rampBase[0] = 255 << 16;
  p.tile.rampDx[0] = -0x10000;
  EXPECT_EQ(DLRenderRampRow32(&p, 0, 0, 3), 0);
  // The fourth byte of a ramp pixel is 0, unlike a solid colour, where it repeats the red. The
  // comparison model packs the two cases differently for the same reason. Word 3 lies past the
  // three requested and stays as it was.
  EXPECT_EQ(buf[0], 0x00FF0000u);
  EXPECT_EQ(buf[1], 0x00FE0000u);
  EXPECT_EQ(buf[2], 0x00FD0000u);
  EXPECT_EQ(buf[3], 0xDEADBEEFu);
  // One component with a vertical slope is enough to make the whole packed row depend on the line,
  // here blue alone.
  p.tile.rampDy[2] = 5;
  EXPECT_EQ(DLRenderRampRow32(&p, 0, 0, 1), 1);
}

TEST_F(Contone, RampSettersInstallSolidOrRampPerPlane) {
  CBand rgb(member("RGB8i32"), 0, 0, 8, 1);
  DLDevice* d = make(rgb);
  DLRender* r = R(d);
  const int32_t zero[3] = {0, 0, 0};
  const uint8_t red[3] = {255, 0, 0};
  // A ramp whose slopes are all zero is stored as a solid colour with no seek function, so the
  // fills can take the same paths as after DLSetColor. The fourth byte is the red again, which
  // gives 0xFFFF0000.
  d->operations.DLSetColorRamp(d, 0, 0, zero, zero, red);
  EXPECT_EQ(r->planes[0].tile.solid, 0xFFFF0000u);
  EXPECT_EQ(r->planes[0].tile.seek, nullptr);
  EXPECT_EQ(r->hasInk, 1);
  const int32_t dx[3] = {-0x10000, 0, 0};
  d->operations.DLSetColorRamp(d, 0, 0, dx, zero, red);
  EXPECT_EQ(r->planes[0].tile.seek, DLRenderRampRow32);
  EXPECT_EQ(r->colourState, 0);
  CoreRefRelease(d);
  CBand cmy(member("CMY8"), 0, 0, 8, 1);
  d = make(cmy);
  r = R(d);
  const int32_t dxm[3] = {0, 0x100, 0};
  // Each plane decides for itself: only M has a slope and gets the ramp routine, while C and Y
  // become solid words. In the packed member, by contrast, a slope in one component turns the
  // single plane into a ramp.
  d->operations.DLSetColorRamp(d, 0, 0, dxm, zero, std::vector<uint8_t>{7, 8, 9}.data());
  EXPECT_EQ(r->planes[0].tile.solid, 0x07070707u);
  EXPECT_EQ(r->planes[1].tile.seek, DLRenderRampRow8);
  EXPECT_EQ(r->planes[1].tile.rampBase[0], 8 << 16);
  EXPECT_EQ(r->planes[2].tile.solid, 0x09090909u);
  CoreRefRelease(d);
}

// Counts a plane's seeks, then forwards to the ramp row it wraps.
int gSeeks = 0;
// A seek function receives only its plane and a position, with no context argument. The wrapped
// routine and the count therefore have to be globals, and a test must set both before it draws.
DLRenderSeekFn gWrapped = nullptr;
int32_t countingSeek(DLRenderPlane* p, int32_t y, int32_t fw, int32_t n) {
  ++gSeeks;
  return gWrapped(p, y, fw, n);
}

TEST_F(Contone, RectangleOfAFlatRampSeeksOncePerPlane) {
  for (const Member& m : contoneMembers()) {
    SCOPED_TRACE(m.name);
    CBand b(m, 0, 0, 20, 6);
    DLDevice* d = make(b);
    DLRender* r = R(d);
    const int32_t dx[4] = {0x8000, 0x8000, 0x8000, 0x8000}, dy[4] = {};
    d->operations.DLSetColorRamp(d, 0, 0, dx, dy, std::vector<uint8_t>(4, 10).data());
    setPaintMode(d, 4);
    // One saved pointer serves all planes because each component has the same slope, so each plane
    // got the same ramp routine. The wrapper goes in after the setters, since they may install a
    // seek of their own.
    gWrapped = r->planes[0].tile.seek;
    for (int i = 0; i < r->planeCount; ++i) r->planes[i].tile.seek = countingSeek;
    gSeeks = 0;
    d->operations.DLFillRect(d, 1, 0, 17, 5);
    // The ramp has no vertical slope, so its seek returns 0 and the row made for the first line
    // serves all six. One seek per line would count 24 for CMYK8, where 4 are expected.
    EXPECT_EQ(gSeeks, r->planeCount);
    CoreRefRelease(d);
  }
}

// ---------------------------------------------------------------------------
// Tile rows and seeks.

TEST(ContoneRows, TileRowCopiesInPlaceFromTheSpansPosition) {
  uint32_t tile = 0x000C0B0Au;  // one row of three pixels: 0A 0B 0C
  DLRenderPlane p{};
  std::vector<uint32_t> row(4, 0x99999999u);
  p.tile.tileBits.data = &tile;
  p.tile.tileBits.rowBytes = 4;
  p.tile.width = 3;
  p.tile.rows = 1;
  p.tile.row = row.data();
  auto bytes = [&](int w) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(row.data() + w);
    return std::vector<int>{b[0], b[1], b[2], b[3]};
  };
  // The row is written in place at the word the span starts from, and the tile repeats across word
  // borders: three pixels fill a four-byte word as 0A 0B 0C 0A.
  EXPECT_EQ(DLRenderTileRow8B(&p, 0, 0, 1), 1);
  EXPECT_EQ(bytes(0), (std::vector<int>{0x0A, 0x0B, 0x0C, 0x0A}));
  EXPECT_EQ(p.tile.phase, 0);
  // The tile column of a pixel is (x - originX) mod width. Moving the origin to -2 makes pixel 0
  // take column 2, so the row starts with 0C.
  p.tile.originX = -2;  // c = 2
  DLRenderTileRow8B(&p, 0, 0, 1);
  EXPECT_EQ(bytes(0), (std::vector<int>{0x0C, 0x0A, 0x0B, 0x0C}));
  // A span from word 2 writes from its own position and leaves word 1.
  row.assign(4, 0x99999999u);
  p.tile.originX = 0;
  DLRenderTileRow8B(&p, 0, 2, 1);
  EXPECT_EQ(row[1], 0x99999999u);
  EXPECT_EQ(bytes(2), (std::vector<int>{0x0C, 0x0A, 0x0B, 0x0C}));  // pixel 8 = 8 mod 3 = 2
  EXPECT_EQ(p.tile.phase, 2);
}

TEST(ContoneRows, TileRowsAboveTheOriginFollowFloorAndMod) {
  // Two rows of five pixels with an x step of 2 per vertical repeat.
  uint8_t tile[2][8] = {{1, 2, 3, 4, 5}, {11, 12, 13, 14, 15}};
  for (int bits : {8, 32}) {
    // The 32-bit tile repeats each value in all four bytes of a pixel, so looking at the low byte
    // alone is enough to compare both depths with one table.
    std::vector<uint32_t> tile32(10);
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 5; ++i) tile32[j * 5 + i] = tile[j][i] * 0x01010101u;
    DLRenderPlane p{};
    std::vector<uint32_t> row(40, 0);
    p.tile.tileBits.data = bits == 8 ? static_cast<void*>(tile) : tile32.data();
    p.tile.tileBits.rowBytes = bits == 8 ? 8 : 20;
    p.tile.width = 5;
    p.tile.rows = 2;
    p.tile.xStep = 2;
    p.tile.row = row.data();
    for (int oy = -7; oy <= 7; ++oy)
      for (int ox = -6; ox <= 6; ++ox)
        for (int y = 0; y < 5; ++y) {
          p.tile.originX = ox;
          p.tile.originY = oy;
          // Both depths cover device columns 4 to 15: three words from word 1 with four pixels in
          // each, or twelve words from word 4 with one pixel in each.
          const int words = bits == 8 ? 3 : 12;
          if (bits == 8)
            DLRenderTileRow8B(&p, y, 1, words);
          else
            DLRenderTileRow32(&p, y, 4, words);
          for (int k = 0; k < 12; ++k) {
            const int64_t x = 4 + k;  // device column of the span's pixel k
            const int64_t d = y - oy;
            // Rows above the origin need floor division; division that truncates would give a
            // negative tile row. With y = 0 and an origin of 1, the distance is -1, the tile row 1
            // and the repeat -1, so the x step moves the column by +2. Column 4 then takes (4 + 2)
            // mod 5 = 1, the value 12.
            const int64_t r = DLFloorMod(d, 2);
            const int64_t c = DLFloorMod(x - ox - DLFloorDiv(d, 2) * 2, 5);
            const uint32_t got = bits == 8 ? reinterpret_cast<const uint8_t*>(row.data())[4 + k] : row[4 + k] & 0xFF;
            ASSERT_EQ(got, tile[r][c]) << bits << " " << ox << "," << oy << " y" << y << " k" << k;
          }
        }
  }
}

TEST(ContoneRows, SteppedSeeksEqualDirectSeeks) {
  // 2, 8 and 32 bits; heights 1 to 9; x steps 0 and +-4; origins above and below.
  struct Depth {
    int shift;
  };
  // The shift is the base-2 logarithm of the pixels in a word: 4 for 2-bit, 2 for 8-bit and 0 for
  // 32-bit pixels. A period of 3 words is thus 48, 12 or 3 pixels wide.
  for (int ws : {4, 2, 0}) {
    for (int rows = 1; rows <= 9; ++rows)
      for (int xs : {0, 4, -4})
        for (int oy : {-13, 0, 5}) {
          const int period = 3;
          std::vector<uint32_t> bits(size_t(period) * rows);
          for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint32_t(i);
          auto setup = [&](DLRenderPlane& p) {
            // The plane is wiped first, and the tile's address, row length and origin are filled
            // in before the setup call, which chooses the seek from the shape of the tile.
            p = DLRenderPlane{};
            p.tile.tileBits.data = bits.data();
            p.tile.tileBits.rowBytes = period * 4;
            p.tile.originY = oy;
            DLRenderTileSetup(&p, period << ws, rows, xs, nullptr, ws);
          };
          DLRenderPlane stepped, direct;
          setup(stepped);
          for (int y = -20; y < 20; ++y) {
            // This plane keeps its state from line to line, so it can move on from the previous
            // row, while the other one is rebuilt and finds its row from nothing. Row pointer,
            // phase and row index must agree at each line, also where the tile wraps and where y
            // passes the origin.
            stepped.tile.seek(&stepped, y, 1, 2);
            setup(direct);
            direct.tile.curY = INT32_MIN;  // force a seek
            direct.tile.seek(&direct, y, 1, 2);
            ASSERT_EQ(stepped.tile.row, direct.tile.row) << ws << " h" << rows << " xs" << xs << " y" << y;
            ASSERT_EQ(stepped.tile.phase, direct.tile.phase) << ws << " h" << rows << " xs" << xs << " y" << y;
            ASSERT_EQ(stepped.tile.rowIndex, DLFloorMod(int64_t(y) - oy, rows));
          }
        }
  }
}

// Three properties decide the seek: 32-bit pixels or smaller ones, a tile row of one word or of
// several, and a number of rows that is a power of two or not. Rows that are a power of two can be
// reduced with a mask, as with 8 rows and the mask 7.
TEST(ContoneRows, SetupPicksTheSeekFromTheTileShape) {
  std::vector<uint32_t> bits(64);
  DLRenderPlane p{};
  p.tile.tileBits.data = bits.data();
  p.tile.tileBits.rowBytes = 8;  // 8 pixels of 8 bits
  DLRenderTileSetup(&p, 8, 8, 0, nullptr, 2);
  EXPECT_EQ(p.tile.seek, DLRenderTileSeek8Pow2);
  EXPECT_EQ(p.tile.shift, 3);
  EXPECT_EQ(p.tile.mask, 7);
  DLRenderTileSetup(&p, 8, 6, 0, nullptr, 2);
  EXPECT_EQ(p.tile.seek, DLRenderTileSeek8);
  EXPECT_EQ(p.tile.shift, 1);
  p.tile.tileBits.rowBytes = 4;
  DLRenderTileSetup(&p, 4, 8, 0, nullptr, 2);
  EXPECT_EQ(p.tile.seek, DLRenderTileSeekNarrowPow2);
  DLRenderTileSetup(&p, 1, 3, 0, nullptr, 0);
  EXPECT_EQ(p.tile.seek, DLRenderTileSeekNarrow32);
  DLRenderTileSetup(&p, 1, 4, 0, nullptr, 0);
  EXPECT_EQ(p.tile.seek, DLRenderTileSeekNarrow32Pow2);
  p.tile.tileBits.rowBytes = 12;
  DLRenderTileSetup(&p, 3, 5, 0, nullptr, 0);
  EXPECT_EQ(p.tile.seek, DLRenderTileSeek32);
  DLRenderTileSetup(&p, 3, 2, 0, nullptr, 0);
  EXPECT_EQ(p.tile.seek, DLRenderTileSeek32Pow2);
}

// ---------------------------------------------------------------------------
// Row-mask fetchers against their per-pixel definitions.

// The row fetchers are checked over coverage tiles that DLSetPattern sets up
// (render_tile_test.cpp).

// ---------------------------------------------------------------------------
// ROP selection.

TEST_F(Contone, SelectionNamesTheFillers) {
  CBand k(member("K8"), 0, 0, 16, 2);
  DLDevice* d = make(k);
  DLRender* r = R(d);
  auto names = [&]() {
    return std::string(slotName(d, DL_RENDER_NAME_SPAN)) + " " + slotName(d, DL_RENDER_NAME_PAGE) + " " +
           slotName(d, DL_RENDER_NAME_MASK);
  };
  setPaintMode(d, 4);
  // A middle level is neither all zeros nor all ones, so the code cannot be reduced. Code 0xB8
  // over the black source gives the pattern itself, and that selects the copying fillers.
  d->operations.DLSetColor(d, std::vector<uint8_t>{0x80}.data());
  EXPECT_EQ(names(), "DLRenderK8FillSpanCopy DLRenderK8FillPagePattern DLRenderK8FillMaskSourcePattern");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RECT), "DLRenderK8FillRectCopy");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_TRAPEZOIDS), "DLRenderK8FillTrapezoidsCopy");
  // The chosen mask and raster fillers are installed, not boxes and skips.
  EXPECT_NE(d->operations.DLFillMask,
            static_cast<DLStatus (*)(DLDevice*, DLBitmap*, int32_t, int32_t)>(DLRenderFillMask));
  EXPECT_NE(d->operations.DLFillRaster, static_cast<DLStatus (*)(DLDevice*, DLImage*)>(DLRenderSkipObject));
  d->operations.DLSetColor(d, std::vector<uint8_t>{0}.data());
  // A zero colour keeps the low half of the ink code 0xE2 and doubles it to 0x22, destination and
  // not source, which clears the shape. A full colour keeps the high half and gives 0xEE,
  // destination or source. The chosen mask fillers carry those operations in their names.
  EXPECT_EQ(r->kernelCodes[2], 0x22);
  EXPECT_EQ(r->sourceOneCode, 0x00);
  EXPECT_EQ(names(), "DLRenderK8FillSpan DLRenderK8FillPage DLRenderK8FillMaskAndNot");
  d->operations.DLSetColor(d, std::vector<uint8_t>{255}.data());
  EXPECT_EQ(r->kernelCodes[2], 0xEE);
  EXPECT_EQ(names(), "DLRenderK8FillSpan DLRenderK8FillPage DLRenderK8FillMaskOr");
  // With a clip bitmap 0xEE and 0x22 take the source-clip mask filler.
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 16, 2, [](int x, int) { return x & 1; }));
  // A clip bitmap replaces the span and mask fillers but leaves the page filler alone, since a
  // page fill in a uniform colour does not go through the clip.
  EXPECT_EQ(names(), "DLRenderK8FillSpanClip DLRenderK8FillPage DLRenderK8FillMaskSourceClip");
  d->operations.DLSetColor(d, std::vector<uint8_t>{0}.data());
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), "DLRenderK8FillMaskSourceClip");
  d->operations.DLPopClip(d);
  // Display-list 0xA5 is stored 0x5A: under white every slot is inert.
  setRop(d, 0xA5);
  EXPECT_EQ(r->inkCode, 0x5A);
  EXPECT_EQ(names(), "DLRenderNothing DLRenderNothing DLRenderSkipObject");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_RASTER), "DLRenderSkipObject");
  // Stored 0xF0 under white reduces to 0x00: the plain fillers.
  setRop(d, 0xF0);
  EXPECT_EQ(names(), "DLRenderK8FillSpan DLRenderK8FillPage DLRenderK8FillMaskClip");
  // Paint mode 0 drops fills of a colour without ink, except the page fill.
  setPaintMode(d, 0);
  setRop(d, 0xB8);
  EXPECT_EQ(names(), "DLRenderNothing DLRenderK8FillPage DLRenderSkipObject");
  setRop(d, 0x00);  // stored 0xFF keeps every fill
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderK8FillSpan");
  setPaintMode(d, 1);
  setRop(d, 0xB8);
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderNothing");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_MASK), "DLRenderK8FillMaskAndNot");
  // A pattern coverage that is not there selects as no pattern; with one, the
  // pattern row fetchers come in.
  setPaintMode(d, 0);
  EXPECT_EQ(r->rowFetcher, nullptr);
  EXPECT_EQ(r->selection, 2);
  CoreRefRelease(d);

  CBand rgb(member("RGB8i32"), 0, 0, 16, 2);
  d = make(rgb);
  r = R(d);
  setPaintMode(d, 4);
  d->operations.DLSetColor(d, std::vector<uint8_t>{255, 255, 255}.data());
  // White is all ones in light bytes, so it takes the high half of 0xB8 and gives 0xBB,
  // destination or not source. The shape is a zero source here, which is why this sets pixels and
  // why sourceZeroCode is 0xFF. Black gives 0x88, destination and source, and clears them.
  EXPECT_EQ(r->kernelCodes[2], 0xBB);
  EXPECT_EQ(names(), "DLRenderRGB8i32FillSpan DLRenderRGB8i32FillPage DLRenderRGB8i32FillMaskOr");
  EXPECT_EQ(r->sourceZeroCode, 0xFF);
  d->operations.DLSetColor(d, std::vector<uint8_t>{0, 0, 0}.data());
  EXPECT_EQ(r->kernelCodes[2], 0x88);
  EXPECT_EQ(names(), "DLRenderRGB8i32FillSpan DLRenderRGB8i32FillPage DLRenderRGB8i32FillMaskAndNot");
  d->operations.DLSetColor(d, std::vector<uint8_t>{1, 2, 3}.data());
  EXPECT_EQ(names(), "DLRenderRGB8i32FillSpanCopy DLRenderRGB8i32FillPagePattern DLRenderRGB8i32FillMaskSourcePattern");
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 0, 16, 2, [](int x, int) { return x & 1; }));
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_ROW_FETCHER), "DLRenderClipRow32");
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderRGB8i32FillSpanPatternClip");
  CoreRefRelease(d);
}

TEST_F(Contone, OneBitPatternCellRendersThroughTheEightBitRenderer) {
  // The cell is replayed into DLRenderK8 over the tile raster, whose coverage
  // plane marks the rectangle; the band takes the level through the screen
  // inside it and keeps its pixels elsewhere.
  ScreenHolder screen(4, 4, bayer4());
  DLBrushTile* pat = static_cast<DLBrushTile*>(PDIAlloc(&ctx_, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(pat), 0, sizeof(DLBrushTile));
  // The tile is allocated by hand and zeroed, so it needs its first reference and its destroy
  // routine before it can be treated as a counted object.
  pat->base.refCount = 1;
  pat->base.destroy = DLBrushTileFree;
  // The cell is a recorded list for an 8-row band, not pixels. The tile gets a raster only when
  // DLSetPattern replays the list, as the non-null check after that call confirms.
  pat->device = DLBuildCreate(state(), 0x1C7, &ctx_, -1, 0, 8);
  ASSERT_NE(pat->device, nullptr);
  const uint8_t level = 200;
  pat->device->operations.DLSetColor(pat->device, &level);
  pat->device->operations.DLFillRect(pat->device, 2, 1, 5, 6);
  pat->width = 8;
  pat->height = 8;
  Band band(0, 0, 64, 8);
  // The last word is left out of the noise, as the loop bound of i + 1 shows. The expected image
  // is taken after the noise is written and before the renderer draws, so pixels outside the
  // cell's rectangle can be compared too.
  for (size_t i = 0; i + 1 < band.bits.size(); ++i) band.bits[i] = 0x5A5A5A5Au ^ uint32_t(i * 0x9E3779B9u);
  Image want = Image::of(band);
  DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
  DLScreen* sc = screen.ref();
  d->operations.DLSetScreens(d, 1, &sc);
  // Code 0xF0 yields the pattern alone, so inside the rectangle the old band pixels must not show
  // through. Pixels the cell never painted are held back by its coverage and not by the code.
  setRop(d, 0xF0);
  setPaintMode(d, 4);
  ASSERT_EQ(d->operations.DLSetPattern(d, pat), 0);
  ASSERT_NE(pat->raster, nullptr);
  ASSERT_EQ(pat->raster->colorFormat, 0x1C7);
  d->operations.DLFillRect(d, 0, 0, 63, 7);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x)
      if ((x & 7) >= 2 && (x & 7) <= 5 && y >= 1 && y <= 6) want.at(x, y) = uint8_t(screen.s->ink(level, x, y));
  EXPECT_TRUE(sameImage(Image::of(band), want, "recorded_cell"));
  CoreRefRelease(d);
}

TEST_F(Contone, CMYAndCMYKPatternCellsRenderThroughTheirContoneMembers) {
  // Without screens a level inks from 128 on; the cell's rectangle carries
  // different levels per component, outside it the band keeps its pixels.
  struct Case {
    DLColorFormat band, cell;
    std::vector<DLPlaneKind> kinds;
    std::vector<uint8_t> colour;
  } cases[] = {{0x20000, 0x201C7, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y}, {200, 50, 130}},
               {0x30000, 0x301C7, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}, {200, 50, 0, 130}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds.size());
    DLBrushTile* pat = static_cast<DLBrushTile*>(PDIAlloc(&ctx_, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(pat), 0, sizeof(DLBrushTile));
    pat->base.refCount = 1;
    pat->base.destroy = DLBrushTileFree;
    pat->device = DLBuildCreate(state(), c.cell, &ctx_, -1, 0, 8);
    ASSERT_NE(pat->device, nullptr);
    pat->device->operations.DLSetColor(pat->device, c.colour.data());
    pat->device->operations.DLFillRect(pat->device, 2, 1, 5, 6);
    pat->width = 8;
    pat->height = 8;
    PlaneBand band(0, 0, 64, 8, c.band, c.kinds);
    for (auto& p : band.planes)
      for (size_t i = 0; i + 1 < p.size(); ++i) p[i] = 0x5A5A5A5Au ^ uint32_t(i * 0x9E3779B9u);
    // The pixels have to be saved before drawing, as the area outside the rectangle is compared
    // with them.
    const PlaneBand before = band;
    DLDevice* d = DLRenderCreate(state(), &band.ras.raster, 0);
    ASSERT_NE(d, nullptr);
    setRop(d, 0xF0);
    setPaintMode(d, 4);
    ASSERT_EQ(d->operations.DLSetPattern(d, pat), 0);
    ASSERT_EQ(pat->raster->colorFormat, c.cell);
    d->operations.DLFillRect(d, 0, 0, 63, 7);
    for (size_t p = 0; p < c.kinds.size(); ++p)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) {
          const bool inside = (x & 7) >= 2 && (x & 7) <= 5 && y >= 1 && y <= 6;
          // Inside the rectangle a level below 128 clears the pixel and does not leave it alone:
          // 50 gives 0 and 130 gives 1, whatever the noise held before.
          const int want = inside ? c.colour[p] >= 128 : before.at(p, x, y);
          ASSERT_EQ(band.at(p, x, y), want) << "plane " << p << " at " << x << "," << y;
        }
    CoreRefRelease(d);
  }
}

// ---------------------------------------------------------------------------
// Area fills: named cases.

TEST_F(Contone, SpansTouchOnlyTheirBytes) {
  CBand b(member("K8"), 0, 0, 16, 2);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  d->operations.DLSetColor(d, std::vector<uint8_t>{0x5C}.data());
  // Pixel 6 is byte 2 of word 1, which is bits 16 to 23 of a little-endian word. The span on row 1
  // takes the last byte of word 4 and the first byte of word 5, so both edge masks are exercised
  // across a word border.
  d->operations.DLFillSpan(d, 0, 6, 6);  // k = 2 in word 1
  EXPECT_EQ(b.planes[0][1], 0x005C0000u);
  d->operations.DLFillSpan(d, 1, 3, 4);
  EXPECT_EQ(b.planes[0][4], 0x5C000000u);
  EXPECT_EQ(b.planes[0][5], 0x0000005Cu);
  CoreRefRelease(d);
  CBand p(member("RGB8i32"), 0, 0, 8, 1);
  for (auto& v : p.planes[0]) v = 0x11111111u;
  // The loop above also overwrote the guard word at the end of the plane, so it is put back before
  // drawing.
  p.planes[0].back() = 0x5EA5EA5Eu;
  d = make(p);
  setPaintMode(d, 4);
  d->operations.DLSetColor(d, std::vector<uint8_t>{1, 2, 3}.data());
  EXPECT_STREQ(slotName(d, DL_RENDER_NAME_SPAN), "DLRenderRGB8i32FillSpanCopy");
  d->operations.DLFillSpan(d, 0, 2, 5);
  const uint32_t want[8] = {0x11111111u, 0x11111111u, 0x01010203u, 0x01010203u,
                            0x01010203u, 0x01010203u, 0x11111111u, 0x11111111u};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.planes[0][i], want[i]) << i;
  EXPECT_TRUE(p.guardsIntact());
  CoreRefRelease(d);
}

TEST_F(Contone, TrapezoidRunsClipAtTopAndBottom) {
  CBand b(member("K8"), 0, 0, 64, 20);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  d->operations.DLSetColor(d, std::vector<uint8_t>{0xFF}.data());
  d->operations.DLPushClip(d, makeClip(&ctx_, 0, 10, 64, 5));  // rows 10..14
  // Left carries on rows 5 and 9: row 10 starts at x0 + 5 + 2.
  uint8_t carry[3] = {0, 0, 0};
  // Carry bits are indexed by device row: bit (row & 7) of byte (row >> 3) - (y >> 3). Row 5 is
  // bit 5 of byte 0, and row 9 is bit 1 of byte 1.
  carry[0] |= 1 << 5;
  carry[1] |= 1 << 1;
  d->operations.DLFillTrapezoids(d, 5, 10, 40, 15, 1, 0, carry, nullptr);
  // The five rows above the clip are not drawn, but their steps still count: 10 + 5 * 1 + 2
  // carries = 17. Skipping the carries of clipped rows would start this line at 15. Row 11 moves
  // on to 18.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(b.at(0, x, 10), x >= 17 && x <= 40 ? 0xFFu : 0u) << x;
  EXPECT_EQ(b.at(0, 18, 11), 0xFFu);
  EXPECT_EQ(b.at(0, 17, 11), 0u);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(b.at(0, x, 15), 0u);  // below the clip
  d->operations.DLPopClip(d);
  // A run whose first row has x0 > x1 draws its later ordered rows.
  d->operations.DLFillTrapezoids(d, 16, 30, 20, 3, -5, 5, nullptr, nullptr);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(b.at(0, x, 16), 0u);
  EXPECT_EQ(b.at(0, 25, 17), 0xFFu);
  EXPECT_EQ(b.at(0, 20, 18), 0xFFu);
  CoreRefRelease(d);
}

TEST_F(Contone, PageFillSetsThePlaneAndRepeatsNothing) {
  CBand b(member("K8"), 0, 0, 10, 3);
  for (auto& v : b.planes[0]) v = 0x33333333u;
  b.planes[0].back() = 0x5EA5EA5Eu;
  DLDevice* d = make(b);
  // Creating a renderer leaves the band's pixels alone, and its first colour is zero, so this fill
  // writes zeros over the 0x33 bytes. It covers whole words: 12 bytes a row for 10 pixels.
  d->operations.DLFillPage(d);
  for (int i = 0; i < 12 * 3; ++i) ASSERT_EQ(b.bytes(0)[i], 0) << i;  // the row padding too
  b.bytes(0)[0] = 7;
  d->operations.DLFillPage(d);  // same colour state: at once
  EXPECT_EQ(b.bytes(0)[0], 7);
  // Under paint mode 4 a white span records its state: a white page fill after
  // black and white spans is skipped.
  setPaintMode(d, 4);
  d->operations.DLSetColor(d, std::vector<uint8_t>{255}.data());
  d->operations.DLFillSpan(d, 0, 0, 3);
  d->operations.DLSetColor(d, std::vector<uint8_t>{0}.data());
  d->operations.DLFillSpan(d, 1, 0, 3);
  d->operations.DLFillPage(d);
  EXPECT_EQ(b.bytes(0)[0], 255);
  EXPECT_TRUE(b.guardsIntact());
  CoreRefRelease(d);
}

// ---------------------------------------------------------------------------
// Opaque rectangles in packed RGB against ImageMagick's drawing of the same
// rectangles (no antialiasing, corners inclusive).

TEST_F(Contone, RectanglesEqualImageMagicksDrawing) {
  KESH_NEED_TOOL(kesh_test::OnPath("convert"), "convert (imagemagick)");
  // The seed is fixed, so a failing rectangle can be produced again. The values drawn inside a
  // braced initializer are taken from left to right, which keeps the sequence the same on each
  // compiler.
  std::mt19937 rng(2026);
  const int w = 61, h = 37;
  const Member& m = member("RGB8i32");
  CBand b(m, 0, 0, w, h);
  DLDevice* d = make(b);
  setPaintMode(d, 4);
  const uint8_t white[3] = {255, 255, 255};
  d->operations.DLSetColor(d, white);
  d->operations.DLFillPage(d);
  std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " xc:white +antialias";
  for (int i = 0; i < 25; ++i) {
    uint8_t c[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    // Rectangles 0, 7, 14 and 21 are black. That is a uniform colour state, so these take the
    // plain filler, while a mixed colour takes the copying one.
    if (i % 7 == 0) c[0] = c[1] = c[2] = 0;
    const int x0 = int(rng() % w), y0 = int(rng() % h);
    const int x1 = std::min(w - 1, x0 + int(rng() % 20)), y1 = std::min(h - 1, y0 + int(rng() % 15));
    d->operations.DLSetColor(d, c);
    // Both sides count the corner pixels as part of the rectangle, so the same four numbers go to
    // each without adjustment. They were cut to the canvas above.
    d->operations.DLFillRect(d, x0, y0, x1, y1);
    char buf[160];
    std::snprintf(buf, sizeof buf, " -fill 'rgb(%d,%d,%d)' -draw 'rectangle %d,%d %d,%d'", c[0], c[1], c[2], x0, y0, x1,
                  y1);
    cmd += buf;
  }
  cmd += " -depth 8 ppm:-";
  // The renderer can go now because the pixels belong to the band, which is read further down.
  CoreRefRelease(d);
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> out;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  // The pipe is read to its end before it is closed, so the child cannot stall on a full pipe, and
  // its exit status is checked before its output is believed.
  ASSERT_EQ(pclose(f), 0);
  // P6 header: magic, width, height, maxval, one whitespace byte.
  const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  ASSERT_GE(out.size(), head.size() + size_t(w) * h * 3);
  ASSERT_EQ(std::string(out.begin(), out.begin() + long(head.size())), head);
  std::vector<uint32_t> got(size_t(w) * h), want(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = out.data() + head.size() + (size_t(y) * w + x) * 3;
      want[size_t(y) * w + x] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
      // The fourth byte of a packed pixel has no counterpart in the PPM and is masked off.
      got[size_t(y) * w + x] = b.at(0, x, y) & 0xFFFFFF;
    }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    writeContone(got, w, h, true, "/tmp/render_imagemagick_got.ppm");
    writeContone(want, w, h, true, "/tmp/render_imagemagick_want.ppm");
    FAIL() << "first difference at (" << i % w << ", " << i / w << "): got 0x" << std::hex << got[i] << " want 0x"
           << want[i] << "; images /tmp/render_imagemagick_{got,want}.ppm";
  }
}

// ---------------------------------------------------------------------------
// Random display lists replayed into each member against the model.

struct CarryArray {
  // An empty vector stands for no carries at all and is passed on as a null pointer, which the
  // trapezoid fill and the model both read as zero carries.
  std::vector<uint8_t> bytes;
  const uint8_t* get() const { return bytes.empty() ? nullptr : bytes.data(); }
};

CarryArray randomCarry(std::mt19937& rng, int y, int rows) {
  CarryArray c;
  const int n = DLCarryBytes(y, rows);
  if (n <= 0 || (rng() % 3) == 0) return c;
  c.bytes.assign(size_t(n), 0);
  // The last row gets no carry, as no step follows it. For a run from y = 5, row 9 lands in byte
  // 1, bit 1. Shifting and masking also hold for negative rows: from y = -3, row 0 is byte 0 -
  // (-1) = 1, bit 0.
  for (int r = 0; r + 1 < rows; ++r)
    if (rng() % 3 == 0) c.bytes[size_t((int64_t(y + r) >> 3) - (y >> 3))] |= uint8_t(1u << ((y + r) & 7));
  return c;
}

// Draws a random list into the recorder and the model alike.
void drawRandom(std::mt19937& rng, const Member& m, DLDevice* list, CModel& model, PMContext* mem, int bx, int by,
                int bw, int bh) {
  const uint8_t rops[] = {0xB8, 0xF0, 0x00, 0xFF, 0x66, 0x5A, 0xA5, 0xCC,
                          0x88, 0x22, 0xEE, 0xBB, 0x96, 0x0F, 0xAA, 0x1D};
  // The carry arrays are kept until the whole list is drawn, so the pointers given to the recorder
  // and the model do not dangle between operations.
  std::vector<CarryArray> keep;
  int pushed = 0;
  if (rng() % 2) {
    const int cx = int(rng() % 20) - 5, cy = by + int(rng() % 10) - 5;
    const int cw = 10 + int(rng() % 60), ch = 5 + int(rng() % 30);
    const bool bitmap = rng() % 2;
    const uint32_t salt = rng();
    // The salt is captured by value and the function depends on nothing else, so the clip bitmap
    // and the model get the same answer for a pixel. About three pixels in four are inside.
    auto fn = [salt](int x, int y) {
      return int(((uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u) ^ salt) >> 7 & 3) != 0;
    };
    list->operations.DLPushClip(list, bitmap ? makeClip(mem, cx, cy, cw, ch, fn) : makeClip(mem, cx, cy, cw, ch));
    model.clipTo(cx, cy, cw, ch);
    if (bitmap) model.clipBit = fn;
    pushed = 1;
  }
  for (int op = 0; op < 40; ++op) {
    switch (rng() % 9) {
      case 0: {
        const uint8_t code = rops[rng() % sizeof rops];
        setRop(list, code);
        model.rop = code;
        break;
      }
      case 1: {
        const int modes[] = {0, 1, 4};
        const int md = modes[rng() % 3];
        setPaintMode(list, md);
        model.paintMode = md;
        break;
      }
      case 2: {
        uint8_t c[4];
        const int kind = int(rng() % 4);
        // Kind 0 gives all zeros and kind 1 all ones, which random bytes would hardly ever hit but
        // which select other fillers. Kind 3 forces one component to an end value, so planes of
        // one colour can differ in state.
        for (int i = 0; i < 4; ++i) c[i] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(rng());
        if (kind == 3 && m.comps > 1) c[rng() % m.comps] = uint8_t(rng() % 2 ? 0 : 255);
        list->operations.DLSetColor(list, c);
        std::memcpy(model.colour, c, 4);
        model.ramp = false;
        break;
      }
      case 3: {
        uint8_t c[4];
        int32_t dx[4], dy[4];
        for (int i = 0; i < 4; ++i) {
          c[i] = uint8_t(rng());
          // Slopes run from -3 to just under +3 levels a pixel in 16.16. Zeros are drawn often and
          // separately for each component, so flat planes, sloping planes and rows that can be
          // reused occur side by side.
          dx[i] = rng() % 3 == 0 ? 0 : int32_t(rng() % 0x60000) - 0x30000;
          dy[i] = rng() % 2 == 0 ? 0 : int32_t(rng() % 0x60000) - 0x30000;
        }
        const int x0 = int(rng() % 100) - 20, y0 = by + int(rng() % 40) - 20;
        list->operations.DLSetColorRamp(list, x0, y0, dx, dy, c);
        std::memcpy(model.colour, c, 4);
        std::memcpy(model.rdx, dx, sizeof dx);
        std::memcpy(model.rdy, dy, sizeof dy);
        model.rx0 = x0;
        model.ry0 = y0;
        model.ramp = true;
        break;
      }
      case 4: {
        const int y = by + int(rng() % (bh + 10)) - 5;
        // The right end may fall up to five columns left of the start, so empty spans occur as
        // well. Rows and columns reach past the band on both sides to exercise the clipping.
        const int x0 = int(rng() % (bw + 20)) - 10, x1 = x0 + int(rng() % 40) - 5;
        list->operations.DLFillSpan(list, y, x0, x1);
        model.span(y, x0, x1);
        break;
      }
      case 5:
      case 6: {
        const int y0 = by + int(rng() % (bh + 10)) - 5, y1 = y0 + int(rng() % 12);
        const int x0 = int(rng() % (bw + 20)) - 10, x1 = x0 + int(rng() % 50);
        list->operations.DLFillRect(list, x0, y0, x1, y1);
        model.rect(x0, y0, x1, y1);
        break;
      }
      case 7: {
        // Runs may start up to 15 rows above the band and last 25, so many have to step their
        // edges and carries through rows that are not drawn.
        const int y = by + int(rng() % (bh + 20)) - 15, rows = 1 + int(rng() % 25);
        const int x0 = int(rng() % (bw + 20)) - 10, x1 = x0 + int(rng() % 30) - 5;
        const int dx0 = int(rng() % 5) - 2, dx1 = int(rng() % 5) - 2;
        keep.push_back(randomCarry(rng, y, rows));
        keep.push_back(randomCarry(rng, y, rows));
        const uint8_t* c0 = keep[keep.size() - 2].get();
        const uint8_t* c1 = keep.back().get();
        list->operations.DLFillTrapezoids(list, y, x0, x1, rows, dx0, dx1, c0, c1);
        model.trap(y, x0, x1, rows, dx0, dx1, c0, c1);
        break;
      }
      case 8:
        // A page fill in a uniform colour overwrites the whole band and hides any earlier
        // difference, so it is drawn for only a third of these picks.
        if (rng() % 3 == 0) {
          list->operations.DLFillPage(list);
          model.page();
        }
        break;
    }
  }
  (void)bx;
  if (pushed) list->operations.DLPopClip(list);
}

TEST_F(Contone, RandomListsMatchTheModel) {
  for (const Member& m : contoneMembers()) {
    for (int seed = 0; seed < 40; ++seed) {
      std::mt19937 rng(1000 * seed + 7);
      const int bw = 20 + int(rng() % 60), bh = 4 + int(rng() % 20);
      const int by = int(rng() % 200) - 50;
      CBand b(m, 0, by, bw, bh);
      for (auto& p : b.planes) {
        for (auto& v : p) v = rng();
        // The noise loop covers the guard word too, so it is restored. The model copies the band
        // when it is constructed and must come after this point and before the replay.
        p.back() = 0x5EA5EA5Eu;
      }
      CModel model(m, b);
      // The list is recorded for the band's own start row and height, and these may be negative or
      // far down the page. Recorder, renderer and model thus share device coordinates.
      DLDevice* list = DLBuildCreate(state(), m.format, &ctx_, -1, by, bh);
      ASSERT_NE(list, nullptr);
      drawRandom(rng, m, list, model, &ctx_, 0, by, bw, bh);
      DLDevice* d = make(b);
      ASSERT_NE(d, nullptr);
      ASSERT_EQ(DLBuildReplay(list, d, 0, DLReplayStatus), 0);
      CoreRefRelease(list);
      ASSERT_TRUE(sameContone(b, model, std::string(m.name) + "_seed" + std::to_string(seed)));
      ASSERT_TRUE(b.guardsIntact());
      CoreRefRelease(d);
    }
  }
}

// Under paint mode 4 with solid colours the members are one another's duals.
TEST_F(Contone, MembersAreDualsOfEachOther) {
  std::mt19937 rng(99);
  for (int iter = 0; iter < 30; ++iter) {
    const uint8_t rops[] = {0xB8, 0x66, 0x5A, 0xF0, 0x00, 0xFF, 0x96, 0xE2, 0x1D};
    struct Step {
      uint8_t rop;
      uint8_t c[3];
      int kind, y, x0, x1, y1;
    };
    std::vector<Step> steps(12);
    for (auto& s : steps) {
      s.rop = rops[rng() % sizeof rops];
      for (auto& c : s.c) c = uint8_t(rng());
      s.kind = int(rng() % 3);
      s.y = int(rng() % 16);
      s.x0 = int(rng() % 40) - 4;
      s.x1 = s.x0 + int(rng() % 30);
      s.y1 = s.y + int(rng() % 8);
    }
    const bool clip = rng() & 1;
    const uint32_t salt = rng();
    auto fn = [salt](int x, int y) {
      return int(((uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u) ^ salt) >> 9 & 1);
    };
    // The argument comp picks which part of a step's colour a member gets. For K8 it names the
    // component to draw as grey, with 3 meaning the black value c[0] ^ c[1]; for packed RGB a
    // negative value means all three components and any other a grey from the first. The rows and
    // band0 arguments have no effect.
    auto run = [&](const Member& m, int comp, int band0, int rows, CBand& b) {
      DLDevice* d = make(b);
      // Modes 0 and 1 drop a fill whose colour has no ink, and that is judged over all components
      // together. A zero component would then be dropped in K8 but drawn in CMYK8 beside inked
      // ones, and the planes would no longer compare.
      setPaintMode(d, 4);
      if (clip) d->operations.DLPushClip(d, makeClip(&ctx_, 3, 0, 30, 16, fn));
      for (const Step& s : steps) {
        setRop(d, s.rop);
        uint8_t c[4] = {0, 0, 0, 0};
        if (m.rgb32) {
          // Light is 255 minus ink, so the RGB member gets the complement of the value that the
          // ink members draw.
          for (int i = 0; i < 3; ++i) c[i] = uint8_t(255 - (comp < 0 ? s.c[i] : s.c[0]));
        } else if (m.comps == 1) {
          c[0] = comp == 3 ? uint8_t(s.c[0] ^ s.c[1]) : s.c[comp < 0 ? 0 : comp];
        } else {
          for (int i = 0; i < 3; ++i) c[i] = s.c[i];
          c[3] = s.c[0] ^ s.c[1];
        }
        d->operations.DLSetColor(d, c);
        if (s.kind == 0)
          d->operations.DLFillSpan(d, s.y, s.x0, s.x1);
        else if (s.kind == 1)
          d->operations.DLFillRect(d, s.x0, s.y, s.x1, s.y1);
        else
          d->operations.DLFillTrapezoids(d, s.y, s.x0, s.x1, 6, 1, -1, nullptr, nullptr);
      }
      (void)band0;
      (void)rows;
      CoreRefRelease(d);
    };
    const int w = 37, h = 16;
    std::vector<uint32_t> init(size_t(w) * h);
    for (auto& v : init) v = rng();
    auto fillBand = [&](CBand& b, const std::function<uint32_t(uint32_t, size_t)>& f) {
      // Each member starts from the same random words, turned into its own pixel form by f. Rows
      // are passed to set in device coordinates, hence the band's y is added.
      for (size_t p = 0; p < b.planes.size(); ++p)
        for (int j = 0; j < h; ++j)
          for (int i = 0; i < w; ++i) b.set(p, i, j + b.y, f(init[size_t(j) * w + i], p));
    };
    // K8 with k is the complement of RGB8i32 with grey 255 - k (blue byte).
    CBand k8(member("K8"), 0, 0, w, h), rgb(member("RGB8i32"), 0, 0, w, h);
    fillBand(k8, [](uint32_t v, size_t) { return v & 0xFF; });
    fillBand(rgb, [](uint32_t v, size_t) { return ~(v & 0xFF) & 0xFF; });
    run(member("K8"), 0, 0, h, k8);
    // RGB grey pixels from the components of step colour 0 only.
    run(member("RGB8i32"), 0, 0, h, rgb);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) ASSERT_EQ(k8.at(0, i, j), (~rgb.at(0, i, j)) & 0xFF) << iter << " " << i << "," << j;
    // Each CMY8 plane is the complement of RGB8i32's red, green, blue.
    CBand cmy(member("CMY8"), 0, 0, w, h), rgb3(member("RGB8i32"), 0, 0, w, h);
    fillBand(cmy, [](uint32_t v, size_t p) { return (v >> (8 * p)) & 0xFF; });
    // CMY takes its planes from the low byte upwards, while the packed pixel has red at the top,
    // so the outer bytes change places before the complement. The word 0x00332211 means C 11, M
    // 22, Y 33 and packs to 0xEEDDCC.
    fillBand(rgb3, [](uint32_t v, size_t) {
      return ~(((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF)) & 0x00FFFFFFu;
    });
    run(member("CMY8"), -1, 0, h, cmy);
    run(member("RGB8i32"), -1, 0, h, rgb3);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        for (int p = 0; p < 3; ++p)
          ASSERT_EQ(cmy.at(size_t(p), i, j), (~(rgb3.at(0, i, j) >> (16 - 8 * p))) & 0xFF)
              << iter << " plane " << p << " " << i << "," << j;
    // Each CMYK8 plane equals K8 drawn with that component.
    CBand cmyk(member("CMYK8"), 0, 0, w, h);
    fillBand(cmyk, [](uint32_t v, size_t p) { return (v >> (8 * (p & 3))) & 0xFF; });
    run(member("CMYK8"), -1, 0, h, cmyk);
    for (int comp = 0; comp < 4; ++comp) {
      CBand one(member("K8"), 0, 0, w, h);
      // The grey band starts from the same byte of the noise as the CMYK plane it stands for, and
      // the run draws that same component, so both see equal input throughout.
      fillBand(one, [comp](uint32_t v, size_t) { return (v >> (8 * comp)) & 0xFF; });
      run(member("K8"), comp, 0, h, one);
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) ASSERT_EQ(cmyk.at(size_t(comp), i, j), one.at(0, i, j)) << iter << " " << comp;
    }
    // One band of 2h rows equals two bands of h rows.
    CBand whole(member("K8"), 0, 0, w, h), top(member("K8"), 0, 0, w, h / 2), bottom(member("K8"), 0, h / 2, w, h / 2);
    fillBand(whole, [](uint32_t v, size_t) { return v & 0xFF; });
    for (int j = 0; j < h / 2; ++j)
      for (int i = 0; i < w; ++i) {
        top.set(0, i, j, init[size_t(j) * w + i] & 0xFF);
        bottom.set(0, i, j + h / 2, init[size_t(j + h / 2) * w + i] & 0xFF);
      }
    run(member("K8"), 0, 0, h, whole);
    run(member("K8"), 0, 0, h / 2, top);
    run(member("K8"), 0, h / 2, h / 2, bottom);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        ASSERT_EQ(whole.at(0, i, j), j < h / 2 ? top.at(0, i, j) : bottom.at(0, i, j)) << iter << " " << i << "," << j;
  }
}

}  // namespace
