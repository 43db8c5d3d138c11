// Fixture of the page-device tests: a graphics context record over the test
// heap, captured diagnostics, small object makers and band logs.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/ccm/rmdata.h"
#include "core/dl/dlbuild.h"
#include "core/page/dlhelp.h"
#include "core/page/dlpage.h"
#include "core/state/pdistate.h"
#include "platform/diag.h"
#include "tests/core/dl/dl_fixture.h"
#include "tests/core/dl/logging_device.h"
#include "tests/core/page/page_doubles.h"

// Gives each test a fresh graphics state over the heap context inherited from MemoryTest, and
// makers for the objects a page takes. Every maker returns an object with one reference, which
// belongs to the caller.
class PageTest : public MemoryTest {
 protected:
  // The base runs first, then the state is cleared as a whole before its fields are set, so
  // nothing carries over from an earlier test.
  void SetUp() override {
    MemoryTest::SetUp();
    state_ = PDIState{};  // the full record: set the fields by name
    state_.memory = &ctx_;
    state_.contextKind = 1;
    g_renderCreations = g_tagRenderCreations = 0;
    g_renderFailAfter = -1;
    // The sink writes into diag_, a member of this fixture, so the previous sink and its context
    // are kept here and put back in TearDown, before the string goes away.
    previousSink_ = KeshDiagSetSink(&PageTest::Capture, &diag_, &previousContext_);
  }
  void TearDown() override {
    // Restored before the base tears down, so diagnostics raised there go to the previous sink and
    // not into diag_.
    KeshDiagSetSink(previousSink_, previousContext_);
    MemoryTest::TearDown();
  }
  static void Capture(void* context, const char* text) { *static_cast<std::string*>(context) += text; }

  DLPage* Make(DLColorFormat format, int32_t w, int32_t h, int32_t bh, DLColorSpace* fill = nullptr,
               DLColorSpace* blend = nullptr, int32_t ignoreBudget = 0) {
    return reinterpret_cast<DLPage*>(
        DLPageCreate(&state_, format, &ctx_, nullptr, fill, blend, w, h, bh, ignoreBudget));
  }

  // Run when the last reference goes; it frees the record alone, which suffices because Space and
  // Halftone attach no other allocation.
  static void FreeObject(void* o, void*, void*, void*) { CoreFree(o); }

  DLColorSpace* Space(DLColorFormat format) {
    auto* s = static_cast<DLColorSpace*>(PMAlloc(&ctx_, sizeof(DLColorSpace), PM_CLASS_GRAPHICS, PM_HERE));
    // Fields not set below read as zero or null; the cast to void* tells the compiler that
    // clearing the whole record is meant.
    std::memset(static_cast<void*>(s), 0, sizeof(*s));
    s->header = {1, FreeObject};
    s->format = format;
    return s;
  }
  RMData* Halftone(int32_t objectType) {
    auto* h = static_cast<RMData*>(PMAlloc(&ctx_, sizeof(RMData), PM_CLASS_GRAPHICS, PM_HERE));
    std::memset(static_cast<void*>(h), 0, sizeof(*h));
    h->header = {1, FreeObject};
    h->objectType = objectType;
    h->colorFormat = 0x1C7;  // contone: the renderers take no screens from it
    return h;
  }
  DLClip* Clip(int32_t x, int32_t y, int32_t w, int32_t h) {
    auto* c = static_cast<DLClip*>(PMAlloc(&ctx_, sizeof(DLClip), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(c), 0, sizeof(*c));
    c->base = {1, DLClipFree};
    c->raster.x = x;
    c->raster.y = y;
    c->raster.width = w;
    c->raster.height = h;
    return c;
  }
  // An 8-bit grey image at (x, y) with an alpha plane of the given bytes.
  DLImage* AlphaImage(int32_t x, int32_t y, int32_t w, int32_t h, const std::vector<uint8_t>& alpha) {
    // The planes trail the record, so the allocation and the clearing must both use the size for
    // two planes.
    auto* im = static_cast<DLImage*>(PMAlloc(&ctx_, DLImageBytes(2), PM_CLASS_DISPLAY, PM_HERE));
    std::memset(static_cast<void*>(im), 0, DLImageBytes(2));
    im->base = {1, DLImageFree};
    DLRaster* r = &im->raster;
    r->x = x;
    r->y = y;
    r->width = w;
    r->height = h;
    r->colorFormat = 0x1C7;
    r->planeCount = 2;
    void* grey = PMAlloc(&ctx_, size_t(w) * h, PM_CLASS_DISPLAY, PM_HERE);
    std::memset(grey, 0x80, size_t(w) * h);
    void* a = PMAlloc(&ctx_, size_t(w) * h, PM_CLASS_DISPLAY, PM_HERE);
    // Reads w * h bytes, so the caller's vector must hold at least that many.
    std::memcpy(a, alpha.data(), size_t(w) * h);
    // Rows are unpadded, one byte a pixel: a 10 by 4 plane has a row size of 10 and a data size of
    // 40.
    r->planes[0] = DLRasterPlane{w, h, w, w * h, w * h, DL_PLANE_K, grey, nullptr, 0};
    r->planes[1] = DLRasterPlane{w, h, w, w * h, w * h, DL_PLANE_ALPHA, a, nullptr, 0};
    return im;
  }

  // The calls a band's recorder holds, replayed into a logging device.
  std::vector<std::string> BandLog(DLPage* p, int band) {
    std::vector<std::string> log;
    // The logging device writes through a pointer to the local log, so it is released before the
    // log is returned.
    DLDevice* l = LoggingDeviceCreate(&ctx_, &log, DLFormatBytesPerColour(p->device.colorFormat));
    DLBuildReplay(p->bands[band].device, l, 0, DLReplayStatusLenient);
    CoreRefRelease(l);
    return log;
  }
  static int Count(const std::vector<std::string>& log, const std::string& prefix) {
    int n = 0;
    // A search from position 0 backwards can match only at the start, so this counts the entries
    // that begin with the prefix.
    for (const auto& s : log) n += s.rfind(prefix, 0) == 0;
    return n;
  }

  PDIState state_;
  std::string diag_;
  KeshDiagSink previousSink_ = nullptr;
  void* previousContext_ = nullptr;
};
