// A stand-in for the image brush: decoded source rows, the brush's band loop
// (window of rows, IMGNextBand, IMGMakeRaster, DLFillRaster, IMGFreeBands),
// and pages of 1-bit bands rendered by the band renderers.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/img/img.h"
#include "core/pdi/pdidevice.h"
#include "img_fixture.h"
#include "tests/core/render/render_fixture.h"

namespace imgtest {

// Decoded source rows, each exactly as long as its pixels need, so that a
// read past a row is caught by ASan.
struct SourcePixels {
  int32_t width, height, samples, bits;
  std::vector<std::vector<uint8_t>> rows;
  SourcePixels(int32_t w, int32_t h, int32_t samplesPerPixel, int32_t bitsPerSample = 8)
      : width(w), height(h), samples(samplesPerPixel), bits(bitsPerSample),
        rows(size_t(h), std::vector<uint8_t>(size_t((int64_t(w) * samplesPerPixel * bitsPerSample + 7) / 8))) {}
  void Fill(const std::function<uint8_t(int32_t x, int32_t y, int32_t k)>& f) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        for (int32_t k = 0; k < samples; ++k) rows[size_t(y)][size_t(x * samples + k)] = f(x, y, k);
  }
  void Random(std::mt19937* g) {
    for (auto& r : rows)
      for (auto& b : r) b = uint8_t((*g)());
  }
  uint8_t At(int32_t x, int32_t y, int32_t k) const { return rows[size_t(y)][size_t(x * samples + k)]; }
};

// The brush's loop over one prepared image. draw gets each raster object and
// may take references; the loop drops its own afterwards. A jitter source
// moves the window by less than IMGNextBand asks (never more), which keeps
// every span reachable. Returns IMGNextBand's first non-zero status, 2 when a
// raster could not be made, else 0.
inline int32_t RunBands(PDIState* state, IMGImageDesc* im, const SourcePixels& src,
                        const std::function<void(DLImage*)>& draw, std::mt19937* jitter = nullptr,
                        const SourcePixels* alpha = nullptr) {
  std::vector<uint8_t*> window(size_t(std::max(im->maxSpanRows, 1))), alphaWindow(window.size());
  int32_t first = 0, result = 0;
  auto rowOf = [](const SourcePixels& p, int64_t r) {
    return r >= 0 && r < p.height ? const_cast<uint8_t*>(p.rows[size_t(r)].data()) : nullptr;
  };
  for (int32_t guard = 0; guard < 1000000; ++guard) {
    for (size_t i = 0; i < window.size(); ++i) {
      window[i] = rowOf(src, int64_t(first) + int64_t(i));
      if (alpha) alphaWindow[i] = rowOf(*alpha, int64_t(first) + int64_t(i));
    }
    im->rows = window.data();
    im->alphaRows = alpha ? alphaWindow.data() : nullptr;
    int32_t next = 0;
    const int32_t rc = IMGNextBand(state, im, first, &next);
    if (rc != 0) {
      result = rc;
      break;
    }
    for (IMGSpan* s = im->spans; s; s = s->next) {
      if (s->flags & IMG_SPAN_HANDED) continue;
      if (!s->planes[0] && !s->mask && !s->alpha) continue;
      DLImage* r = IMGMakeRaster(state, im->format, 1, 1, s, 0, (im->flags & IMG_DIRECT) ? 1 : 0);
      if (!r) {
        result = 2;
        break;
      }
      draw(r);
      CoreRefRelease(r);
    }
    if (result || next <= 0) break;
    if (jitter) next = 1 + int32_t((*jitter)() % uint32_t(next));
    first += next;
  }
  IMGFreeBands(nullptr, im);
  return result;
}

// A page of 1-bit bands, one renderer per band, all set to copy the source
// (ROP 0xCC) through the given screens.
struct BandPage {
  int32_t width, height, bandHeight;
  DLColorFormat format;
  std::vector<DLPlaneKind> kinds;
  std::vector<std::unique_ptr<rt::PlaneBand>> bands;
  std::vector<DLDevice*> devices;

  BandPage(PDIState* state, int32_t w, int32_t h, int32_t b, DLColorFormat f, const std::vector<DLScreen*>& screens)
      : width(w), height(h), bandHeight(b), format(f) {
    kinds = f == 0 ? std::vector<DLPlaneKind>{DL_PLANE_K}
                   : std::vector<DLPlaneKind>{DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K};
    for (int32_t y = 0; y < h; y += b) {
      bands.push_back(std::make_unique<rt::PlaneBand>(0, y, w, std::min(b, h - y), f, kinds));
      DLDevice* d = DLRenderCreate(state, bands.back()->ras.get(), 0);
      if (!d) continue;
      std::vector<DLScreen*> passed(screens);
      for (DLScreen* s : passed) CoreRefAddRef(s);
      if (!passed.empty()) d->operations.DLSetScreens(d, int32_t(passed.size()), passed.data());
      const uint8_t ink[4] = {255, 255, 255, 255};
      d->operations.DLSetColor(d, ink);
      rt::setRop(d, 0xCC);
      devices.push_back(d);
    }
  }
  ~BandPage() {
    for (DLDevice* d : devices) CoreRefRelease(d);
  }
  BandPage(const BandPage&) = delete;
  BandPage& operator=(const BandPage&) = delete;

  // Draws a raster object into every band.
  void Draw(DLImage* image) {
    for (DLDevice* d : devices) {
      CoreRefAddRef(image);
      d->operations.DLFillRaster(d, image);
    }
  }
  std::function<void(DLImage*)> Drawer() {
    return [this](DLImage* image) { Draw(image); };
  }
  // Plane p of the whole page, one byte per pixel.
  rt::Image Plane(size_t p) const {
    rt::Image im(0, 0, width, height);
    for (const auto& b : bands)
      for (int32_t y = b->y; y < b->y + b->h; ++y)
        for (int32_t x = 0; x < width; ++x) im.at(x, y) = uint8_t(b->at(p, x, y));
    return im;
  }
  bool GuardsIntact() const {
    for (const auto& b : bands)
      if (!b->guardsIntact()) return false;
    return true;
  }
};

// Threshold arrays in 1..255 (a screen never holds 0) with the screen that
// uses them and the tile record IMGSetThresholds takes.
struct Thresholds {
  int32_t width, height;
  std::vector<uint8_t> t;
  rt::ScreenHolder screen;
  Thresholds(int32_t w, int32_t h, uint32_t seed) : width(w), height(h), t(Make(w, h, seed)), screen(w, h, t) {}
  IMGThresholdTile Tile() { return IMGThresholdTile{t.data(), width, height}; }
  int Ink(int value, int64_t x, int64_t y) const { return screen.s->ink(value, x, y); }

 private:
  static std::vector<uint8_t> Make(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(size_t(w) * size_t(h));
    for (auto& b : v) b = uint8_t(1 + g() % 255);
    return v;
  }
};

// The graphics state on a banded page of the given 1-bit format; the page
// device answers the front end's queries.
class PageTest : public ImgTest {
 protected:
  void StartPage(int32_t width, int32_t height, DLColorFormat format) {
    ASSERT_EQ(PDIframedevice(state_, [](PDIState*, PDIFrameCallbacks*) { return 1; }), 0);
    const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(PDIdimensions(state_, width, height, format, &identity, nullptr), 0);
    ASSERT_EQ(PDICreateDevice(state_), 1);
  }
  void TearDown() override {
    PDIEndDevice(state_, 0);
    PDISetPageDevice(state_, nullptr);
    ImgTest::TearDown();
  }
};

// The destination box of a placed image: its device bounding box, cut to
// the page. False when nothing of it is on the page.
inline bool PlaceOnPage(IMGImageDesc* im, int32_t width, int32_t height, IMGMatrix m, int32_t pageW, int32_t pageH) {
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  for (int k = 0; k < 4; ++k) {
    const double sx = (k & 1) ? width : 0, sy = (k & 2) ? height : 0;
    const double x = m.a * sx + m.c * sy + m.e, y = m.b * sx + m.d * sy + m.f;
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  const int64_t bx0 = std::max<int64_t>(0, int64_t(std::floor(x0 + 0.5)));
  const int64_t by0 = std::max<int64_t>(0, int64_t(std::floor(y0 + 0.5)));
  const int64_t bx1 = std::min<int64_t>(pageW, int64_t(std::floor(x1 + 0.5)));
  const int64_t by1 = std::min<int64_t>(pageH, int64_t(std::floor(y1 + 0.5)));
  ImgPlace(im, width, height, m, int32_t(bx0), int32_t(by0), int32_t(std::max<int64_t>(0, bx1 - bx0)),
           int32_t(std::max<int64_t>(0, by1 - by0)));
  return bx1 > bx0 && by1 > by0;
}

}  // namespace imgtest
