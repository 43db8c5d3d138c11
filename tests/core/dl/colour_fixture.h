// Fixture of the transparency-helper, filter and band tests: a graphics
// context of the XPS kind, display-list colour spaces without colour-module
// instances (same-code conversions need none), halftone objects carrying
// screens, and a per-pixel threshold oracle.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/ccm/dlcolmgr.h"
#include "core/ccm/rmdata.h"
#include "core/ccm/rmutil.h"
#include "core/dl/dlscreen.h"
#include "core/page/dlhelp.h"
#include "core/page/dlpage.h"
#include "core/state/pdistate.h"
#include "platform/diag.h"
#include "tests/core/dl/dl_fixture.h"

class ColourTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    state_ = PDIState{};
    state_.memory = &ctx_;
    state_.contextKind = 6;
    previousSink_ = KeshDiagSetSink(&ColourTest::Capture, &diag_, &previousContext_);
  }
  void TearDown() override {
    for (auto* h : halftones_) Free(h);
    KeshDiagSetSink(previousSink_, previousContext_);
    MemoryTest::TearDown();
  }
  static void Capture(void* context, const char* text) { *static_cast<std::string*>(context) += text; }

  DLColorSpace* Space(DLColorFormat f, int32_t code, int32_t type = 1) {
    return DLColMgrCreateColorSpace(&state_, type, f, code, nullptr);
  }

  // A halftone object for objectType; with screens its format is 1-bit
  // CMYK and the screens stand in its kind-9 slots. The fixture owns it.
  struct Halftone {
    RMData data;
    RMSpaceInstance instances[4];
    RMConversion conversions[4];
  };
  RMData* MakeHalftone(int32_t objectType, std::vector<DLScreen*> screens = {}) {
    auto* h = new Halftone{};
    h->data.header = {1, nullptr};
    h->data.objectType = objectType;
    h->data.owner = &state_;
    h->data.colorFormat = screens.empty() ? 0x301C7 : 0x30000;
    for (size_t i = 0; i < screens.size() && i < 4; ++i) {
      h->conversions[i].description.screen = screens[i];
      h->instances[i].conversion = &h->conversions[i];
      h->data.screens[i] = &h->instances[i];
    }
    halftones_.push_back(h);
    return &h->data;
  }
  static void Free(Halftone* h) { delete h; }

  // A threshold screen over a copy of the given bytes (the screen frees it).
  DLScreen* Threshold(int32_t w, int32_t h, const std::vector<uint8_t>& t) {
    auto* bytes = static_cast<uint8_t*>(PMAlloc(&ctx_, t.size(), PM_CLASS_GRAPHICS, PM_HERE));
    std::memcpy(bytes, t.data(), t.size());
    return DLScreenCreateThreshold(&ctx_, w, h, 0, bytes, 1);
  }
  // 1-bit answer of a threshold screen made with invert set (as the band
  // renderers and the conversions ask for it): on when 256 - t <= v.
  static uint32_t ThresholdBit(const std::vector<uint8_t>& t, int32_t w, int32_t h, int64_t x, int64_t y, int v) {
    const int th = t[size_t(((y % h) + h) % h * w + ((x % w) + w) % w)];
    const int eff = 256 - th;
    const int level = v + (v >> 8);
    return (level & 255) >= eff || (level >> 8) ? 1u : 0u;
  }
  static uint32_t Bit(const void* row, int64_t x) {
    return (static_cast<const uint32_t*>(row)[x >> 5] >> (31 - (x & 31))) & 1;
  }
  // The 2-bit tags of one band of a page, rows of whole words.
  static std::vector<uint8_t> ReadTags(DLPage* p, int band) {
    const int rows = std::min(p->bandHeight, p->height - band * p->bandHeight);
    const int rowBytes = ((p->width + 15) & ~15) / 4;
    std::vector<uint8_t> buf(size_t(rowBytes) * rows, 0);
    DLRasterWith<1> req{};
    DLRaster* r = req.get();
    r->y = band * p->bandHeight;
    r->height = rows;
    r->colorFormat = 0x10041;
    r->planeCount = 1;
    r->planes[0].kind = DL_PLANE_TAG;
    r->planes[0].data = buf.data();
    EXPECT_EQ(p->device.operations.DLGetRaster(&p->device, r), 0);
    return buf;
  }
  static uint32_t Tag(const void* row, int64_t x) {
    return (static_cast<const uint32_t*>(row)[x >> 4] >> (30 - 2 * (x & 15))) & 3;
  }

  PDIState state_;
  std::string diag_;
  KeshDiagSink previousSink_ = nullptr;
  void* previousContext_ = nullptr;
  std::vector<Halftone*> halftones_;
};
