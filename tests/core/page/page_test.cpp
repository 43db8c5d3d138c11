// The page device: banding, budgets, lazy state delivery, statistics,
// refusals, transparency images, reclaim handlers and the mended faults.
#include <cstdlib>

#include "tests/core/page/page_fixture.h"

namespace {

DLBuild* Rec(DLPage* p, int band) { return reinterpret_cast<DLBuild*>(p->bands[band].device); }

// Builds one page per table row and checks the first and last band's setup, then tries sizes that
// must be refused.
TEST_F(PageTest, CreateTable) {
  struct Case {
    const char* name;
    DLColorFormat format;
    int32_t w, h, bh, kind;
    // In these rows a fill space goes with pending 7 instead of 2, and a blend space with state 2
    // instead of 3. Kind 6 with a blend space has budget -1, while kind 1 with a blend space keeps
    // a byte budget.
    bool fill, blend;
    // The band count is the height divided by the band height, rounded up: 3300 / 128 gives 26
    // bands, and 25 * 128 = 3200 leaves 100 rows for the last one.
    int bands, lastRows;
    // A byte budget equals one band of one-bit rows times the planes: 2048 / 8 * 128 = 32768, and
    // for CMYK 4960 / 8 * 128 * 4 = 317440.
    int32_t budget;
    uint16_t pending;
    int32_t state;
  } cases[] = {
      {"3300 rows", 0, 2048, 3300, 128, 1, false, false, 26, 100, 32768, 2, 3},
      {"A4 K", 0, 4960, 7016, 128, 1, false, false, 55, 104, 79360, 2, 3},
      {"A4 CMYK", 0x30000, 4960, 7016, 128, 1, true, false, 55, 104, 317440, 7, 3},
      {"kind 6 blend", 0x30000, 4960, 7016, 128, 6, true, true, 55, 104, -1, 7, 2},
      {"kind 1 blend", 0, 640, 256, 128, 1, false, true, 2, 128, 80 * 128, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // state_ outlives the row, so the kind must be set each time; otherwise the last row would run
    // under kind 6 left by the row before.
    state_.contextKind = c.kind;
    DLPage* p = Make(c.format, c.w, c.h, c.bh, c.fill ? Space(c.format) : nullptr, c.blend ? Space(0x301C7) : nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->bandCount, c.bands);
    EXPECT_EQ(c.h - (p->bandCount - 1) * c.bh, c.lastRows);
    EXPECT_EQ(Rec(p, 0)->budget, c.budget);
    EXPECT_EQ(p->bands[0].pending, c.pending);
    EXPECT_EQ(p->bands[p->bandCount - 1].state, c.state);
    EXPECT_EQ(p->maskLists != nullptr, c.budget == -1);
    CoreRefRelease(p);
  }
  // Sizes the heap could never hold are refused before any request.
  const size_t before = KeshHeapPeakBytes(ctx_.heap);
  // A row of 2^30 one-bit pixels takes 2^27 bytes, so 7016 of them pass any 32-bit byte count. The
  // refusal must come from the size check and not from a failed request.
  EXPECT_EQ(Make(0, 1 << 30, 7016, 128), nullptr);
  EXPECT_EQ(Make(0, 100, 0, 128), nullptr);
  EXPECT_EQ(Make(0, -5, 100, 128), nullptr);
  // The peak is compared, not the bytes in use, because a large block taken and freed again inside
  // Make would leave no trace in the latter.
  EXPECT_LT(KeshHeapPeakBytes(ctx_.heap) - before, 4096u);
}

// Puts a logging device in place of a band's recorder.
DLDevice* LogBand(DLPage* p, int band, PMContext* ctx, std::vector<std::string>* log) {
  // The recorder is released before its pointer is overwritten, as the band held its reference.
  // The new device's creation reference passes to the band, so callers borrow the returned pointer
  // and must not release it. The log must live until the page is released.
  DLDevice* l = LoggingDeviceCreate(ctx, log, 4);
  CoreRefRelease(p->bands[band].device);
  p->bands[band].device = l;
  return l;
}

// Setters on the page are held back per band and replayed just before the first drawing call. The
// test makes the calls inside a group covering band 0, draws once, and compares the order in which
// that band's device saw them.
TEST_F(PageTest, PendingStateArrivesInTableOrder) {
  state_.transparencyEnabled = 1;
  DLPage* p = Make(0x30000, 256, 256, 128, Space(0x30000), Space(0x301C7));
  std::vector<std::string> log;
  LogBand(p, 0, &ctx_, &log);
  DLDevice* d = &p->device;
  const DLDeviceSlots& s = d->operations;
  // Rows 0 to 100 lie within band 0, so the group leaves band 1 out, which the check on its
  // pending bits relies on.
  DLGroupParams g{nullptr, 0, 1, 0, 0, 100, 100};
  ASSERT_EQ(s.DLBeginGroup(d, &g), d);
  // Clearing the log after the group has begun shows that the begin itself is also held back:
  // BeginGroup is still expected below, as the first entry of the replay.
  log.clear();
  s.DLSetColorSpace(d, Space(0x30000));  // the page takes the reference over
  s.DLSetHalftone(d, Halftone(2));
  s.DLSetAlpha(d, 128);
  s.DLSetKnockout(d, 1);
  DLRaster* ar = DLCreateAlphaRaster(4, 4, &ctx_);
  // The list comes from the page's heap because it is handed over together with the mask in it;
  // neither is freed here after DLSetOpacityMask.
  auto** list = static_cast<DLOpacityMask**>(PMAlloc(&ctx_, sizeof(void*), PM_CLASS_DISPLAY, PM_HERE));
  ASSERT_EQ(DLCreateOpacityMask(&list[0], ar, 0, 0, &ctx_), 0);
  DLFreeAlphaRaster(ar);
  s.DLSetOpacityMask(d, list, 1, 0);
  s.DLSetObjectType(d, 2, 0);
  s.DLSetBlendMode(d, 3);
  auto* tile = static_cast<DLBrushTile*>(PMAlloc(&ctx_, sizeof(DLBrushTile), PM_CLASS_DISPLAY, PM_HERE));
  std::memset(static_cast<void*>(tile), 0, sizeof(*tile));
  // The block is zeroed first so that fields not set here are null. The count of 1 is the
  // reference DLSetPattern takes over, so this function must not release the tile.
  tile->base = {1, DLBrushTileFree};
  tile->device = DLNullCreate(nullptr, 0x30000, &ctx_);
  s.DLSetPattern(d, tile);
  s.DLSetPatternOrigin(d, 5, 6);
  const uint8_t c[4] = {1, 2, 3, 4};
  s.DLSetColorKeepPattern(d, c);
  // A second band, with a colour then a ramp: the ramp cancels the colour.
  s.DLFillRect(d, 0, 0, 10, 10);
  // These two calls reach the band at once, before any drawing. Both values appear again in the
  // replay, so the expected log holds 2 + 12 entries.
  std::vector<std::string> want = {"SetObjectType 2 0", "SetPatternOrigin 5 6"};
  std::vector<std::string> flushed = {"BeginGroup", "SetColorSpace", "SetHalftone", "SetAlpha 128",
                                      "SetKnockout 1", "SetOpacityMask", "SetObjectType 2 0", "SetBlendMode 3",
                                      "SetPattern", "SetPatternOrigin 5 6", "SetColorKeepPattern 01020304",
                                      "FillRect 0 0 10 10"};
  // The size must be right before the loops run, because they index the log by the expected
  // lengths and would read past the end of a shorter one.
  ASSERT_EQ(log.size(), want.size() + flushed.size()) << ::testing::PrintToString(log);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(log[i], want[i]);
  // rfind at position 0 tests for a prefix, so entries such as BeginGroup match whatever arguments
  // the device logged after the name.
  for (size_t i = 0; i < flushed.size(); ++i)
    EXPECT_EQ(log[want.size() + i].rfind(flushed[i], 0), 0u) << log[want.size() + i] << " vs " << flushed[i];
  EXPECT_EQ(p->bands[0].state, DL_BAND_TRANSPARENT);
  EXPECT_EQ(p->bands[0].pending, 0);
  // Bands outside the group keep their state pending.
  EXPECT_NE(p->bands[1].pending & DL_PEND_COLOR_SPACE, 0);
  s.DLEndGroup(d);
  // Colour, then ramp: only the ramp is delivered.
  log.clear();
  const uint8_t k[4] = {9, 9, 9, 9};
  const int32_t dx[4] = {1, 1, 1, 1}, dy[4] = {0, 0, 0, 0};
  s.DLSetColor(d, k);
  s.DLSetColorRamp(d, 0, 0, dx, dy, k);
  s.DLFillSpan(d, 3, 0, 5);
  // The trailing space matters: without it the search text would also fit SetColorSpace,
  // SetColorRamp and SetColorKeepPattern.
  EXPECT_EQ(Count(log, "SetColor "), 0);
  EXPECT_EQ(Count(log, "SetColorRamp"), 1);
  CoreRefRelease(p);
}

// A colour set on the page goes to a band when something is drawn there, and a later opaque fill
// can remove earlier records together with their colour.
TEST_F(PageTest, ColourReachesOnlyTheBandsDrawnInto) {
  DLPage* p = Make(0, 640, 640, 128);
  DLDevice* d = &p->device;
  const uint8_t k = 255;
  d->operations.DLSetColor(d, &k);
  // Rows 389 to 404 both divide by 128 to 3, so one of the five bands is touched.
  d->operations.DLFillRect(d, 10, 3 * 128 + 5, 50, 3 * 128 + 20);
  for (int b = 0; b < p->bandCount; ++b) {
    const auto log = BandLog(p, b);
    EXPECT_EQ(Count(log, "SetColor"), b == 3 ? 1 : 0) << b;
  }

  // Two full-band opaque rectangles with one x range: the second colour
  // overwrites the first, and one rectangle stays.
  const uint8_t a = 100, c = 200;
  d->operations.DLSetColor(d, &a);
  // Rows 0 to 127 inclusive are the whole of band 0. A rectangle one row shorter would leave part
  // of the first one visible, and both would have to stay.
  d->operations.DLFillRect(d, 0, 0, 99, 127);
  d->operations.DLSetColor(d, &c);
  d->operations.DLFillRect(d, 0, 0, 99, 127);
  const auto log = BandLog(p, 0);
  EXPECT_EQ(Count(log, "SetColor 64"), 0);
  EXPECT_EQ(Count(log, "SetColor c8"), 1);
  // A total of one also shows that the colour 255, set before the fill in band 3, did not reach
  // band 0.
  EXPECT_EQ(Count(log, "SetColor"), 1);
  EXPECT_EQ(Count(log, "FillRect"), 1);
  CoreRefRelease(p);
}

// Counts are kept per call on the page, not per band: the rectangle over rows 0 to 200 and the
// trapezoid over rows 120 to 139 both cross row 128 and still count once.
TEST_F(PageTest, StatisticsGoToTheSinkOnce) {
  DLPage* p = Make(0, 320, 256, 128);
  DLDevice* d = &p->device;
  const DLDeviceSlots& s = d->operations;
  // Of the two values 255 is counted in the Black column and 254 in the Solid one, so the two
  // spans fill one cell each of the XLine row.
  const uint8_t black = 255, grey = 254;
  s.DLSetColor(d, &black);
  s.DLFillRect(d, 0, 0, 5, 5);
  s.DLFillRect(d, 0, 0, 5, 200);
  s.DLFillSpan(d, 7, 0, 9);
  s.DLSetColor(d, &grey);
  s.DLFillSpan(d, 7, 0, 9);
  const uint8_t carry[4] = {0xFF, 0, 0, 0};
  s.DLFillTrapezoids(d, 120, 5, 10, 20, 0, 0, carry, nullptr);
  // The erase adds its own entry and keeps the counts gathered before it, or the other rows of the
  // report would be zero.
  s.DLFillPage(d);
  // Standard output is captured around both DLEndPage calls to show that the report goes to the
  // diagnostic sink alone.
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.DLEndPage(d), 0);
  char expected[2048];
  std::snprintf(expected, sizeof expected,
                "\nPage %d:\n"
                "Type      Solid     Gradient  Pattern   Black     Total     \n"
                "XLine     1         0         0         1         2         \n"
                "Rectangle 0         0         0         2         2         \n"
                "Trapezon  1         0         0         0         1         \n"
                "Character 0         0         0         0         0         \n"
                "Patch     0         0         0         0         0         \n"
                "Erase     1         0         0         0         1         \n"
                "Total     3         0         0         3         6         \n",
                DLPageCounter);
  EXPECT_EQ(diag_, expected);
  diag_.clear();
  // The first call used up the counts, so a second one succeeds without printing a table.
  EXPECT_EQ(s.DLEndPage(d), 0);
  EXPECT_EQ(diag_, "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  CoreRefRelease(p);
}

// Checks what a refusal leaves behind: after each one the page must accept the next valid call as
// if the refused one had not been made.
TEST_F(PageTest, Refusals) {
  DLPage* p = Make(0, 320, 1000, 128);
  DLDevice* d = &p->device;
  // This is a copy, unlike the references in the other tests, because it serves the later pages
  // too, after the first page and its slot table are gone.
  const DLDeviceSlots s = d->operations;
  DLGroupParams g{nullptr, 0, 0, 0, 0, 10, 10};
  ASSERT_EQ(s.DLBeginGroup(d, &g), d);
  // Ending the page inside an open group fails but loses nothing: once the group is closed, the
  // same call succeeds and the report still appears.
  EXPECT_EQ(s.DLEndPage(d), DL_BAD_OPCODE);
  EXPECT_EQ(s.DLEndGroup(d), d);
  EXPECT_EQ(s.DLEndPage(d), 0);
  EXPECT_FALSE(diag_.empty());
  diag_.clear();
  EXPECT_EQ(s.DLEndPage(d), 0);
  EXPECT_EQ(diag_, "");
  CoreRefRelease(p);

  p = Make(0, 320, 1000, 128);
  d = &p->device;
  for (int i = 0; i < 31; ++i) ASSERT_EQ(s.DLBeginGroup(d, &g), d) << i;
  // The group stack takes 31 levels. The refused one opened nothing, so it needs no DLEndGroup and
  // 31 calls unwind the page.
  EXPECT_EQ(s.DLBeginGroup(d, &g), nullptr);
  for (int i = 0; i < 31; ++i) s.DLEndGroup(d);

  // A clip wholly below the page leaves the band range as it was.
  ASSERT_EQ(s.DLPushClip(d, Clip(0, 300, 100, 200)), 0);
  EXPECT_EQ(p->firstBand, 2);
  EXPECT_EQ(p->lastBand, 3);
  EXPECT_EQ(s.DLPushClip(d, Clip(0, 1000, 100, 50)), DL_EMPTY);
  EXPECT_EQ(p->firstBand, 2);
  EXPECT_EQ(p->lastBand, 3);
  // One pop restores the full range and the next finds the stack empty, so the clip answered with
  // DL_EMPTY was not pushed.
  EXPECT_EQ(s.DLPopClip(d), 0);
  EXPECT_EQ(p->firstBand, 0);
  EXPECT_EQ(p->lastBand, 7);
  EXPECT_EQ(s.DLPopClip(d), DL_EMPTY);
  CoreRefRelease(p);

  // Partial alpha without transparency in context kind 6.
  state_.contextKind = 6;
  p = Make(0, 320, 1000, 128);
  d = &p->device;
  // Alpha 0 and 255 need no blending and pass; a value between them would, and is refused.
  EXPECT_EQ(s.DLSetAlpha(d, 128), DL_REFUSED_STATE);
  EXPECT_EQ(s.DLSetAlpha(d, 0), 0);
  EXPECT_EQ(s.DLSetAlpha(d, 255), 0);
  CoreRefRelease(p);
}

// The alpha values of an image decide what is recorded: nothing when all are 0, no extra plane
// when all are 255, a mask when both occur, and an alpha plane with a transparent band as soon as
// one value lies between.
TEST_F(PageTest, AlphaPlanesOfImagesOnATransparencyPage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> alpha;  // 4 x 2
    int fills;                   // FillRaster entries recorded
    // A 0 here means that the image is not inspected afterwards, not that it is expected to have
    // no planes.
    int planes;                  // planes left in the image
    DLPlaneKind last;            // kind of its last plane
    int32_t state;
  } cases[] = {
      {"all 0", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, DL_BAND_CONVERTED},
      {"all 255", {255, 255, 255, 255, 255, 255, 255, 255}, 1, 1, DL_PLANE_K, DL_BAND_CONVERTED},
      {"0 and 255", {0, 255, 255, 0, 0, 0, 255, 255}, 1, 2, DL_PLANE_MASK, DL_BAND_CONVERTED},
      {"partial", {0, 255, 128, 0, 0, 0, 255, 255}, 1, 2, DL_PLANE_ALPHA, DL_BAND_TRANSPARENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DLPage* p = Make(0, 64, 64, 32, nullptr, Space(0x1C7));
    DLDevice* d = &p->device;
    DLImage* im = AlphaImage(3, 5, 4, 2, c.alpha);
    // DLFillRaster takes over one reference. The extra one keeps the image alive so that its
    // planes can be examined after the call.
    CoreRefAddRef(im);
    ASSERT_EQ(d->operations.DLFillRaster(d, im), 0);
    EXPECT_EQ(Count(BandLog(p, 0), "FillRaster"), c.fills);
    if (c.planes) {
      EXPECT_EQ(im->raster.planeCount, c.planes);
      EXPECT_EQ((&im->raster)->planes[im->raster.planeCount - 1].kind, c.last);
    }
    EXPECT_EQ(p->bands[0].state, c.state);
    CoreRefRelease(im);
    CoreRefRelease(p);
  }
}

// The reclaim slot is a plain function pointer with no room for the test's vector, so it is
// reached through this global. It points to a local of the test below and is valid only while that
// runs.
std::vector<int32_t>* gReclaimLog;
DLStatus LogReclaim(DLDevice*, int32_t code) {
  gReclaimLog->push_back(code);
  // Answering that nothing was reclaimed makes the handlers go through their whole list of codes.
  return DL_NOTHING_RECLAIMED;
}

TEST_F(PageTest, ReclaimHandlersCallTheirCodes) {
  std::vector<std::string> unused;
  std::vector<int32_t> codes;
  gReclaimLog = &codes;
  DLDevice* page = LoggingDeviceCreate(&ctx_, &unused, 1);
  page->operations.DLReclaim = LogReclaim;
  // The pointer is stored without a further reference. The count of 1 checked later shows that the
  // three handlers release whatever they take.
  state_.pageDevice = page;
  EXPECT_EQ(PDIReclaimLevel1(&state_), 0);
  EXPECT_EQ(codes, (std::vector<int32_t>{2, 1, 32, 0x10008, 4}));
  EXPECT_EQ(state_.reclaimLevel, 1);
  codes.clear();
  EXPECT_EQ(PDIReclaimLevel2(&state_), 0);
  EXPECT_EQ(codes, (std::vector<int32_t>{0x20008, 128, 32}));
  codes.clear();
  EXPECT_EQ(PDIReclaimLevel3(&state_), 0);
  EXPECT_EQ(codes, (std::vector<int32_t>{16}));
  EXPECT_EQ(state_.reclaimLevel, 0);
  EXPECT_EQ(page->base.refCount, 1);
  CoreRefRelease(page);

  // The page's own reclaim frees nothing and restores its reserve.
  DLPage* p = Make(0, 64, 64, 32);
  CoreFree(p->reserve);
  // The pointer is cleared so that the page sees the reserve as missing and cannot free the old
  // block again.
  p->reserve = nullptr;
  EXPECT_EQ(p->device.operations.DLReclaim(&p->device, 2), DL_NOTHING_RECLAIMED);
  EXPECT_NE(p->reserve, nullptr);
  CoreRefRelease(p);
}

// Covers band numbers above 255, colours at the edge of their storage, and repeated overflow
// followed by an erase.
TEST_F(PageTest, MendedFaults) {
  // Group ranges past band 255.
  {
    DLPage* p = Make(0, 64, 5000, 16);
    ASSERT_EQ(p->bandCount, 313);
    // The group is given by its corners: 4800 / 16 = 300 and 4960 / 16 = 310, both included. Held
    // in a byte, these numbers would wrap to 44 and 54 and mark the wrong bands.
    DLGroupParams g{nullptr, 0, 0, 0, 4800, 10, 4960};
    ASSERT_EQ(p->device.operations.DLBeginGroup(&p->device, &g), &p->device);
    for (int b = 0; b < p->bandCount; ++b)
      EXPECT_EQ((p->bands[b].pending & DL_PEND_GROUP) != 0, b >= 300 && b <= 310) << b;
    // No band was drawn into, so the begin is still pending everywhere in the range, and ending
    // the group must cancel it.
    p->device.operations.DLEndGroup(&p->device);
    for (int b = 0; b < p->bandCount; ++b) EXPECT_EQ(p->bands[b].pending & DL_PEND_GROUP, 0) << b;
    CoreRefRelease(p);
  }
  // A one-byte colour at the end of its block is read as one byte.
  {
    DLPage* p = Make(0, 64, 64, 32);
    // A block of exactly one byte lets a memory checker report any wider read.
    uint8_t* c = static_cast<uint8_t*>(std::malloc(1));
    *c = 255;
    EXPECT_EQ(p->device.operations.DLSetColor(&p->device, c), 0);
    EXPECT_EQ(p->colourKind, 3);
    std::free(c);
    // A colour space wider than the colour slot is refused.
    DLColorSpace* wide = Space(DLFormatMake(16, 16, true, false, 9));
    p->device.operations.DLSetColorSpace(&p->device, wide);
    uint8_t big[32] = {};
    // The refusal is expected here, when the colour is set; the result of DLSetColorSpace is not
    // examined.
    EXPECT_EQ(p->device.operations.DLSetColor(&p->device, big), DL_BAD_ARGUMENT);
    CoreRefRelease(p);
  }
  // Erase after overflow, 100 times: the heap does not grow.
  {
    DLPage* p = Make(0, 1024, 64, 32);
    DLDevice* d = &p->device;
    size_t afterOne = 0;
    for (int cycle = 0; cycle < 100; ++cycle) {
      const uint8_t k = uint8_t(cycle & 1 ? 255 : 0);
      d->operations.DLSetColor(d, &k);
      // Half of each 64 spans falls in band 0, about 600 per cycle, which is enough to overflow
      // its recorder and have the band rendered.
      for (int i = 0; i < 1200; ++i) d->operations.DLFillSpan(d, i % 64, i % 200, i % 200 + 20);
      ASSERT_NE(p->bands[0].raster, nullptr) << "band 0 rendered early";
      d->operations.DLFillPage(d);
      ASSERT_EQ(p->bands[0].raster, nullptr);
      // The baseline is taken after one full cycle, so blocks the page keeps for reuse are in it
      // and later cycles must match it exactly.
      if (cycle == 0) afterOne = KeshHeapBytesInUse(ctx_.heap);
    }
    EXPECT_EQ(KeshHeapBytesInUse(ctx_.heap), afterOne);
    CoreRefRelease(p);
  }
}

}  // namespace
