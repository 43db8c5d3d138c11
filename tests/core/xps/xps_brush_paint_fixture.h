// The fixture of the brush painting tests: the drawing tests' recording
// device over an 8-bit grey page, with the colour of every painted pixel kept
// and the pixel rule and constant alpha seen by every colour set; markup
// parsed as a Canvas on a page.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_resdict.h"
#include "tests/core/xps/xps_draw_fixture.h"


#define KEY_NS "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\""

inline std::string Msg(int32_t code, const std::string& text) {
  const char* name = XPSErrorCodeName(code);
  return name ? "(" + std::to_string(code) + ":" + name + "): " + text : "(" + std::to_string(code) + ") " + text;
}

inline std::string Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);  // tests run in the project root
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture of the drawing tests over an 8-bit grey page whose colour of
// every painted pixel is kept: a colour set on the device is given to the
// pixels painted since the colour before it.
class BrushPaintTest : public XPSDrawTest {
 protected:
  static inline BrushPaintTest* current = nullptr;
  void SetUp() override {
    cj_ = std::make_unique<XPSTestColourJob>(Parts());
    ASSERT_EQ(cj_->startResult, 0);
    cj_->host.format = 0x1C7;  // 8-bit grey
    cj_->page.pixelWidth = cj_->page.pixelHeight = 256;
    cj_->page.matrix = PDIMatrix{1, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(cj_->StartPage(), 0) << cj_->package.AllMessages();
    job_ = &cj_->job;
    ctx_ = job_->memoryContext;
    state_ = cj_->state;
    DLDevice* d = RecordingDeviceCreate(ctx_, 256, 256, &deviceLog_);
    ASSERT_NE(d, nullptr);
    d->type = DL_DEVICE_RECORDER;
    PDISetDevice(state_, d, 0);
    rec_ = Recording(d);
    rec_->logFills = false;
    ASSERT_EQ(PDIRinitclip(state_), 0);
    PDIRsetmatrix(state_, PDIRidentmatrix(state_, nullptr), nullptr);
    PDISetTransparency(state_, 1);
    colour_.assign(256 * 256, -1);
    seen_ = rec_->hits;
    original_ = d->operations.DLSetColor;
    d->operations.DLSetColor = [](DLDevice* dev, const uint8_t* c) -> DLStatus {
      BrushPaintTest* t = current;
      t->Flush();
      t->ink_ = c[0];
      ++t->colourSets_;
      t->rules_.push_back(PDIRcurrentPixelRule(t->state_));
      t->alphas_.push_back(PDIRgetCA(t->state_));
      return t->original_(dev, c);
    };
    current = this;
  }
  void TearDown() override {
    current = nullptr;
    XPSDrawTest::TearDown();
  }
  virtual std::vector<std::pair<std::string, std::string>> Parts() {
    return {{"c.icc", Load("resources/ccm/profile3-cmyk.icc")}};
  }
  void Flush() {
    for (size_t i = 0; i < seen_.size(); ++i)
      if (rec_->hits[i] != seen_[i]) colour_[i] = ink_;
    seen_ = rec_->hits;
  }
  // Parse has flushed the pixels painted.
  int Colour(int x, int y) {
    return colour_[size_t(y) * 256 + x];
  }

  // Parses a whole part, as a Canvas on a page.
  int32_t Parse(const std::string& text, CoreRefObject** rootResource = nullptr) {
    const Probe before = Take();
    XPSParser* parser = nullptr;
    int32_t r = XPSParserCreate("Documents/1/Pages/1.fpage", job_, &XPSDesc_Canvas, &parser);
    if (r != 0) return r;
    parser->root.record.descriptor = &XPSDesc_FixedPage;
    r = XPSParseBuffer(parser, text.data(), int32_t(text.size()), 0);
    const int32_t f = XPSParseBuffer(parser, nullptr, 0, 1);
    if (rootResource) {
      *rootResource = parser->root.record.resource;
      parser->root.record.resource = nullptr;
    }
    XPSRMDictionaryStackFree(parser);
    XPSParserDestroy(parser);
    Probe after = Take();
    if (!sameClip_) after.clip = before.clip;
    EXPECT_EQ(before.Text(), after.Text());
    Flush();
    return (r != 0) ? r : (f != 0 && f != XPS_END_OF_DATA ? f : 0);
  }
  // A Canvas holding one Path over the rectangle, filled with the brush markup.
  static std::string Fill(const std::string& brush, int x0 = 0, int y0 = 0, int x1 = 100, int y1 = 50) {
    const std::string a = std::to_string(x0), b = std::to_string(y0), c = std::to_string(x1), d = std::to_string(y1);
    return "<Canvas " XPS_NS " " KEY_NS "><Path Data=\"M " + a + "," + b + " L " + c + "," + b + " " + c + "," + d +
           " " + a + "," + d + " Z\"><Path.Fill>" + brush + "</Path.Fill></Path></Canvas>";
  }
  static std::string Linear(const std::string& attributes, const std::string& stops) {
    return "<LinearGradientBrush MappingMode=\"Absolute\" " + attributes +
           "><LinearGradientBrush.GradientStops>" + stops +
           "</LinearGradientBrush.GradientStops></LinearGradientBrush>";
  }
  static std::string Stop(const std::string& colour, double offset) {
    std::ostringstream s;
    s << "<GradientStop Color=\"" << colour << "\" Offset=\"" << offset << "\"/>";
    return s.str();
  }
  static std::string BlackToWhite() { return Stop("#000000", 0) + Stop("#FFFFFF", 1); }
  bool Messaged(const std::string& m) {
    return std::find(messages().begin(), messages().end(), m) != messages().end();
  }
  std::string AllMessages() {
    std::string j;
    for (auto& m : messages()) j += m + "\n";
    return j;
  }

  bool sameClip_ = true;
  std::vector<int> colour_;
  std::vector<uint16_t> seen_;
  int ink_ = -1;
  int colourSets_ = 0;
  std::vector<int32_t> rules_;
  std::vector<float> alphas_;
  DLStatus (*original_)(DLDevice*, const uint8_t*) = nullptr;
};

