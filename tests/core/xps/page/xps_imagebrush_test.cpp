// The image brush: ImageSource values, the ImageBrush element, the decoder
// choice, the placement of the image, its rows and bands on a recording
// device, and the row cache of tiled brushes. Images come from the decoder
// double (xps_image_fake.h) through the decoders' own contract.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ccm/rminfo.h"
#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pm/pm.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_imagebrush.h"
#include "core/xps/parts/xps_rels.h"
#include "tests/core/pdi/recording_device.h"
#include "tests/core/xps/xps_color_support.h"
#include "tests/core/xps/xps_image_fake.h"
#include "tests/core/xps/xps_markup_fixture.h"
#include "tests/needs.h"

// The rows the brush hands to the image front end, by image row: the test
// binary links the front end's band entry through this wrapper (its C++
// linker name is given to --wrap), which copies every row of the band's
// window before the front end reads it.
namespace {
bool gKeepBandRows = false;
std::map<int32_t, std::vector<uint8_t>> gBandRows;
}  // namespace
extern "C" int32_t __real__Z11IMGNextBandP8PDIStateP12IMGImageDesciPi(PDIState*, IMGImageDesc*, int32_t, int32_t*);
extern "C" int32_t __wrap__Z11IMGNextBandP8PDIStateP12IMGImageDesciPi(PDIState* s, IMGImageDesc* d, int32_t first,
                                                                      int32_t* next) {
  if (gKeepBandRows && d && d->rows)
    for (int32_t i = 0; i < std::max(1, d->maxSpanRows) && first + i < d->height; ++i)
      if (const uint8_t* row = d->rows[i])
        gBandRows[first + i].assign(row, row + size_t(d->width) * size_t(d->channels));
  return __real__Z11IMGNextBandP8PDIStateP12IMGImageDesciPi(s, d, first, next);
}

namespace {

using xpsimg::FakeImage;

constexpr DLColorFormat kGrey8 = 0x1C7;
constexpr DLColorFormat kCMYK8 = 0x301C7;

// One raster that reached the device: its box and its first plane's rows.
struct Raster {
  int32_t x, y, width, height;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<std::vector<bool>> mask;  // empty: every pixel drawn
};

class ImageBrushTest : public ::testing::Test {
 protected:
  // A job whose package holds the given parts, its page of w x h pixels
  // (one user unit a pixel) on a recording device of the host format.
  // `configure` adjusts the host before the page starts.
  void Start(std::vector<std::pair<std::string, std::string>> parts, DLColorFormat format = kGrey8,
             bool transparency = false, int32_t w = 256, int32_t h = 256,
             const std::function<void(XPSTestColourJob&)>& configure = nullptr) {
    cj_ = std::make_unique<XPSTestColourJob>(std::move(parts));
    ASSERT_EQ(cj_->startResult, 0);
    cj_->host.format = format;
    if (configure) configure(*cj_);
    cj_->page.opaque = transparency ? 0 : 1;
    cj_->page.pixelWidth = w;
    cj_->page.pixelHeight = h;
    cj_->page.matrix = PDIMatrix{1, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(cj_->StartPage(), 0) << cj_->package.AllMessages();
    state_ = cj_->state;
    device_ = RecordingDeviceCreate(&cj_->package.ctx, w, h, &log_);
    ASSERT_NE(device_, nullptr);
    device_->type = DL_DEVICE_RECORDER;
    device_->colorFormat = state_->device.currentFormat;
    Recording(device_)->logFills = false;
    current_ = this;
    forward_ = device_->operations.DLFillRaster;
    device_->operations.DLFillRaster = Capture;
    PDISetDevice(state_, device_, 0);
    ASSERT_EQ(PDIRinitclip(state_), 0);
    PDIRsetmatrix(state_, PDIRidentmatrix(state_, nullptr), nullptr);
    PDISetTransparency(state_, transparency ? 1 : 0);
  }
  void TearDown() override {
    if (current_ == this) current_ = nullptr;
    cj_.reset();
  }

  static DLStatus Capture(DLDevice* d, DLImage* image) {
    Raster r{image->raster.x, image->raster.y, image->raster.width, image->raster.height, {}, {}};
    const DLRasterPlane& p = image->raster.planes[0];
    if (p.data)
      for (int32_t y = 0; y < p.height; ++y) {
        const auto* row = static_cast<const uint8_t*>(p.data) + size_t(y) * size_t(p.rowBytes);
        r.rows.emplace_back(row, row + p.rowBytes);
      }
    for (int32_t i = 0; i < image->raster.planeCount; ++i) {
      const DLRasterPlane& m = image->raster.planes[i];
      if (m.kind != DL_PLANE_MASK || !m.data) continue;
      for (int32_t y = 0; y < m.height; ++y) {
        const auto* words = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(m.data) + size_t(y) * size_t(m.rowBytes));
        std::vector<bool> bits(size_t(m.width));
        for (int32_t x = 0; x < m.width; ++x) bits[size_t(x)] = (words[x >> 5] >> (31 - (x & 31))) & 1;
        r.mask.push_back(bits);
      }
    }
    current_->rasters_.push_back(std::move(r));
    current_->log_.push_back("FillRaster");
    return current_->forward_(d, image);
  }

  // Parses one ImageBrush element; its result and object.
  int32_t Parse(const std::string& attributes, XPSImageBrush** out, const std::string& body = "") {
    *out = nullptr;
    XPSParser* p = nullptr;
    int32_t r = XPSParserCreate("/Documents/1/Pages/1.fpage", &cj_->job, &XPSDesc_ImageBrush, &p);
    if (r != 0) return r;
    const std::string text = "<ImageBrush " XPS_NS " " + attributes + (body.empty() ? "/>" : ">" + body + "</ImageBrush>");
    r = XPSParseBuffer(p, text.data(), int32_t(text.size()), 0);
    const int32_t f = XPSParseBuffer(p, nullptr, 0, 1);
    *out = reinterpret_cast<XPSImageBrush*>(p->root.record.resource);
    p->root.record.resource = nullptr;
    XPSParserDestroy(p);
    return (f != 0 && f != XPS_END_OF_DATA) ? f : r;
  }
  // A brush over the image part `name` placed on viewport (x, y, w, h) from
  // the whole image (Viewbox in 1/96 inch of the image's resolution).
  XPSImageBrush* Brush(const std::string& name, const std::string& viewbox, const std::string& viewport,
                       const std::string& extra = "") {
    XPSImageBrush* b = nullptr;
    EXPECT_EQ(Parse("ImageSource=\"" + name + "\" Viewbox=\"" + viewbox + "\" Viewport=\"" + viewport +
                        "\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" " + extra,
                    &b),
              0)
        << cj_->package.AllMessages();
    return b;
  }
  PDIStatus Draw(XPSImageBrush* b) { return XPSImageBrushDraw(state_, nullptr, b, nullptr); }
  std::vector<std::string> Rops() const {
    std::vector<std::string> out;
    for (const std::string& l : log_)
      if (l.rfind("SetROP", 0) == 0 || l == "FillRaster") out.push_back(l);
    return out;
  }
  // The device picture the rasters painted, `bytes` per pixel, -1 where
  // none did.
  std::vector<int> Picture(int32_t w, int32_t h, int32_t bytes = 1) const {
    std::vector<int> px(size_t(w) * size_t(h) * size_t(bytes), -1);
    for (const Raster& r : rasters_)
      for (int32_t y = 0; y < int32_t(r.rows.size()); ++y)
        for (int32_t x = 0; x < r.width && (x + 1) * bytes <= int32_t(r.rows[size_t(y)].size()); ++x) {
          if (!r.mask.empty() && (size_t(y) >= r.mask.size() || size_t(x) >= r.mask[size_t(y)].size() || !r.mask[size_t(y)][size_t(x)]))
            continue;
          const int32_t dx = r.x + x, dy = r.y + y;
          if (dx < 0 || dy < 0 || dx >= w || dy >= h) continue;
          for (int32_t k = 0; k < bytes; ++k)
            px[(size_t(dy) * size_t(w) + size_t(dx)) * size_t(bytes) + size_t(k)] = r.rows[size_t(y)][size_t(x * bytes + k)];
        }
    return px;
  }

  std::unique_ptr<XPSTestColourJob> cj_;
  PDIState* state_ = nullptr;
  DLDevice* device_ = nullptr;
  std::vector<std::string> log_;
  std::vector<Raster> rasters_;
  DLStatus (*forward_)(DLDevice*, DLImage*) = nullptr;
  static ImageBrushTest* current_;
};
ImageBrushTest* ImageBrushTest::current_ = nullptr;

// ---------------------------------------------------------------- ImageSource

TEST_F(ImageBrushTest, ImageSourceValues) {
  Start({});
  XPSParser parser{};
  parser.job = &cj_->job;
  parser.partName = "Documents/1/Pages/1.fpage";
  struct Case {
    const char* text;
    int32_t result;
    const char* image;
    const char* profile;
  } cases[] = {
      {"a.tif", 0, "Documents/1/Pages/a.tif", nullptr},
      {"/Resources/a.png", 0, "Resources/a.png", nullptr},
      {"{ColorConvertedBitmap a.tif b.icc}", 0, "Documents/1/Pages/a.tif", "Documents/1/Pages/b.icc"},
      {"{ColorConvertedBitmap \t /a.tif  \t /b.icc \t }", 0, "a.tif", "b.icc"},
      {"{ColorConvertedBitmap /a.tif /b.icc}", 0, "a.tif", "b.icc"},
      {"{ColorConvertedBitmap /a.tif}", XPS_E_DATA_TYPE, nullptr, nullptr},
      {"{ColorConvertedBitmap /a.tif }", XPS_E_DATA_TYPE, nullptr, nullptr},
      {"{ColorConvertedBitmap /a.tif /b.icc} ", XPS_E_DATA_TYPE, nullptr, nullptr},
      {"{ColorConvertedBitmap /a.tif /b.icc}x", XPS_E_DATA_TYPE, nullptr, nullptr},
      {"{ColorConvertedBitmap /a.tif /b.icc", XPS_E_DATA_TYPE, nullptr, nullptr},
      {"{ColorConvertedBitmap /a.tif /b.icc c}", XPS_E_DATA_TYPE, nullptr, nullptr},
      {"{ColorConvertedBitmap/a.tif /b.icc}", XPS_E_DATA_TYPE, nullptr, nullptr},
      {"{ColorConvertedBitmap}", XPS_E_DATA_TYPE, nullptr, nullptr},
      {"{ColorConvertedBitmap ", XPS_E_DATA_TYPE, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XPSImageSourceValue slot{};
    EXPECT_EQ(XPSParseImageSource(&parser, c.text, &slot), c.result);
    auto* v = reinterpret_cast<XPSImageSource*>(&slot);
    if (c.result == 0) {
      ASSERT_NE(v->image, nullptr);
      EXPECT_STREQ(v->image, c.image);
      if (c.profile) {
        ASSERT_NE(v->profile, nullptr);
        EXPECT_STREQ(v->profile, c.profile);
      } else {
        EXPECT_EQ(v->profile, nullptr);
      }
    } else {
      EXPECT_EQ(v->image, nullptr);
      EXPECT_EQ(v->profile, nullptr);
    }
    EXPECT_EQ(XPSFreeImageSource(&parser, &slot), 0);
    EXPECT_EQ(v->image, nullptr);
    EXPECT_EQ(v->profile, nullptr);
  }
}

// ---------------------------------------------------------------- element

TEST_F(ImageBrushTest, ElementMakesTheBrush) {
  Start({});
  XPSImageBrush* b = nullptr;
  ASSERT_EQ(Parse("ImageSource=\"{ColorConvertedBitmap /i.tif /p.icc}\" Opacity=\"1\" TileMode=\"FlipX\" "
                  "Viewbox=\"1,2,3,4\" Viewport=\"5,6,7,8\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" "
                  "Transform=\"2,0,0,2,10,20\"",
                  &b),
            0)
      << cj_->package.AllMessages();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->brush.brushKind, PDI_BRUSH_IMAGE);
  EXPECT_EQ(b->brush.opacity, 1.0);
  EXPECT_STREQ(b->image.imageName, "i.tif");
  EXPECT_STREQ(b->profileName, "p.icc");
  EXPECT_EQ(b->tileMode, PDI_TILE_FLIP_X);
  ASSERT_NE(b->brush.pdiBrush, nullptr);
  const PDIBrush* p = b->brush.pdiBrush;
  EXPECT_EQ(p->kind, PDI_BRUSH_IMAGE);
  EXPECT_EQ(p->draw, XPSImageBrushDraw);
  EXPECT_EQ(p->colorCallback, XPSImageBrushSetColor);
  EXPECT_EQ(p->data, b);
  EXPECT_EQ(p->x0, 5.0f);
  EXPECT_EQ(p->y0, 6.0f);
  EXPECT_EQ(p->x1, 12.0f);
  EXPECT_EQ(p->y1, 14.0f);
  EXPECT_EQ(p->tileMode, PDI_TILE_FLIP_X);
  EXPECT_EQ(p->transform.a, 2.0f);
  EXPECT_EQ(p->transform.tx, 10.0f);
  EXPECT_EQ(b->viewbox[2], 3.0);
  EXPECT_EQ(b->viewport[3], 8.0);
  XPSRelease(b);

  // The property element gives the transform too; with the attribute it is refused.
  const std::string matrix = "<ImageBrush.Transform><MatrixTransform Matrix=\"1,0,0,1,3,4\"/></ImageBrush.Transform>";
  const std::string attrs = "ImageSource=\"/i.tif\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" "
                            "ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"";
  ASSERT_EQ(Parse(attrs, &b, matrix), 0) << cj_->package.AllMessages();
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->transform, nullptr);
  EXPECT_EQ(b->brush.pdiBrush->transform.ty, 4.0f);
  XPSRelease(b);
  EXPECT_EQ(Parse(attrs + " Transform=\"1,0,0,1,0,0\"", &b, matrix), XPS_E_ATTRIBUTE);
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(cj_->Logged("ImageBrush Transform attribute and ImageBrush.Transform element are mutually exclusive"));
}

TEST_F(ImageBrushTest, ElementFailures) {
  Start({});
  const std::string units = " ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"";
  struct Case {
    std::string attributes;
    int32_t result;
    std::vector<std::string> messages;
  } cases[] = {
      {"ImageSource=\"/i.tif\" Opacity=\"0.5\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"" + units, XPS_W_TRANSPARENCY,
       {"Warning: non-opaque transparency operation detected while parsing XPS"}},
      {"Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"" + units, XPS_E_XML_STRUCTURE, {"Missing or bad image source path"}},
      {"ImageSource=\"/i.tif\" Viewport=\"0,0,1,1\"" + units, XPS_E_XML_STRUCTURE, {"Missing ImageBrush Viewbox"}},
      {"ImageSource=\"/i.tif\" Viewbox=\"0,0,-1,1\" Viewport=\"0,0,1,1\"" + units, XPS_E_DATA_VALUE,
       {"Invalid viewbox dimensions for image \"i.tif\""}},
      // Every check runs and the last code is kept.
      {"ImageSource=\"/i.tif\" Viewbox=\"0,0,1,-1\"", XPS_E_XML_STRUCTURE,
       {"Invalid viewbox dimensions for image \"i.tif\"", "Missing ImageBrush Viewport", "Missing ImageBrush ViewboxUnits",
        "Missing ImageBrush ViewportUnits"}},
      {"ImageSource=\"/i.tif\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" ViewportUnits=\"Absolute\"", XPS_E_XML_STRUCTURE,
       {"Missing ImageBrush ViewboxUnits"}},
      {"ImageSource=\"/i.tif\" Viewport=\"0,0,1,1\" Viewbox=\"0,0,-1,1\" ViewboxUnits=\"Absolute\"", XPS_E_XML_STRUCTURE,
       {"Invalid viewbox dimensions", "Missing ImageBrush ViewportUnits"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    cj_->package.messages.clear();
    XPSImageBrush* b = nullptr;
    EXPECT_EQ(Parse(c.attributes, &b), c.result);
    EXPECT_EQ(b, nullptr);
    for (const std::string& m : c.messages) EXPECT_TRUE(cj_->Logged(m)) << m << "\n" << cj_->package.AllMessages();
  }
  // Opacity 1 on an opaque page passes.
  XPSImageBrush* b = nullptr;
  EXPECT_EQ(Parse("ImageSource=\"/i.tif\" Opacity=\"1\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"" + units, &b), 0);
  EXPECT_NE(b, nullptr);
  XPSRelease(b);
}

TEST_F(ImageBrushTest, ImagePartNeedsARequiredResourceRelationship) {
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" Target=\"/ok.tif\" Id=\"R1\"/>"
      "</Relationships>";
  Start({{"Documents/1/Pages/1.fpage", "<FixedPage/>"}, {"Documents/1/Pages/_rels/1.fpage.rels", rels}});
  XPSPart* page = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(cj_->job.partDirectory, "Documents/1/Pages/1.fpage", &page), 0);
  ASSERT_EQ(XPSRelationshipsStart(&cj_->job, page), 0);
  cj_->job.currentRelationships = page->relationships;
  XPSRelease(page);
  ASSERT_NE(cj_->job.currentRelationships, nullptr);
  const std::string rest = "\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"";
  XPSImageBrush* b = nullptr;
  EXPECT_EQ(Parse("ImageSource=\"/ok.tif" + rest, &b), 0) << cj_->package.AllMessages();
  EXPECT_NE(b, nullptr);
  XPSRelease(b);
  EXPECT_EQ(Parse("ImageSource=\"/other.tif" + rest, &b), XPS_NOT_FOUND);
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(cj_->Logged(
      "Image URI \"other.tif\" missing required resource relationship in \"/Documents/1/Pages/1.fpage\""))
      << cj_->package.AllMessages();
  cj_->job.currentRelationships = nullptr;
}

// ---------------------------------------------------------------- decoder choice

TEST_F(ImageBrushTest, DecoderChoiceByTypeElseExtension) {
  const std::string image = FakeImage{}.Fill([](int, int, int) { return 7; }).Bytes();
  Start({{"photo.JPG", image}, {"a.xyz", image}, {"b.wdp", image}, {"c.png", image}, {"d.tif", image},
         {"e.bin", image}, {"f.xyz", "not an image"}});
  xpsimg::FakeDecoders fakes;
  struct Case {
    const char* name;
    int32_t result;
    std::vector<std::string> calls;
  } cases[] = {
      {"/photo.JPG", 0, {"jpeg"}},
      {"/a.xyz", 0, {"wmp"}},
      {"/b.wdp", 0, {"wmp"}},
      {"/c.png", 0, {"png"}},
      {"/d.tif", 0, {"tiff"}},
      // A registered type that names none of the four.
      {"/e.bin", XPS_E_DATA_TYPE, {}},
      // Every decoder says "not mine".
      {"/f.xyz", XPS_E_DATA_TYPE, {"wmp", "jpeg", "png", "tiff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xpsimg::Log() = xpsimg::FakeLog{};
    cj_->package.messages.clear();
    XPSImageBrush* b = Brush(c.name, "0,0,1,1", "0,0,1,1");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(XPSInputDirectoryRequest(cj_->job.partDirectory, b->image.imageName, &b->image.part), 0);
    ASSERT_EQ(XPSPartOpenStream(b->image.part, &b->image.stream), 0);
    EXPECT_EQ(XPSImageChooseDecoder(b), c.result);
    EXPECT_EQ(xpsimg::Log().calls, c.calls);
    if (c.result != 0) {
      EXPECT_TRUE(cj_->Logged("Error in \"" + std::string(c.name + 1) + "\""));
    }
    XPSImageClose(state_, b);
    XPSRelease(b);
  }
  // The first decoder that takes the data ends the choice.
  xpsimg::Log() = xpsimg::FakeLog{};
  XPSImageBrush* b = Brush("/a.xyz", "0,0,1,1", "0,0,1,1");
  ASSERT_EQ(Draw(b), 0) << cj_->package.AllMessages();
  EXPECT_EQ(xpsimg::Log().calls, std::vector<std::string>{"wmp"});
  EXPECT_EQ(xpsimg::Log().finishes, 1);
  XPSRelease(b);
}

TEST_F(ImageBrushTest, MissingPartIsAFailedDraw) {
  Start({});
  xpsimg::FakeDecoders fakes;
  XPSImageBrush* b = Brush("/none.tif", "0,0,1,1", "0,0,1,1");
  EXPECT_EQ(Draw(b), PDI_BRUSH_FAILED);
  EXPECT_TRUE(cj_->Logged("Image part \"none.tif\" not found in input stream"));
  EXPECT_EQ(b->image.part, nullptr);
  XPSRelease(b);
}


// ---------------------------------------------------------------- placement

std::string Profile(const std::string& path) {
  const std::vector<uint8_t> bytes = XPSTestLoadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(ImageBrushTest, ImageAtItsResolutionCoversItsSize) {
  FakeImage image;
  image.width = image.height = 300;
  image.xdpi = image.ydpi = 300;
  image.Fill([](int x, int y, int) { return (x + y) & 0xFF; });
  Start({{"i.xyz", image.Bytes()}}, kGrey8, false, 320, 320);
  xpsimg::FakeDecoders fakes;
  // 300 device pixels to the inch.
  const PDIMatrix m{300.0f / 96, 0, 0, 300.0f / 96, 0, 0, 0};
  PDIRsetmatrix(state_, &m, nullptr);
  XPSImageBrush* b = Brush("/i.xyz", "0,0,96,96", "0,0,96,96");
  ASSERT_EQ(Draw(b), 0) << cj_->package.AllMessages();
  EXPECT_NEAR(b->desc.matrix.a, 1.0, 1e-6);
  EXPECT_NEAR(b->desc.matrix.d, 1.0, 1e-6);
  EXPECT_EQ(b->desc.devX, 0);
  EXPECT_EQ(b->desc.devY, 0);
  EXPECT_EQ(b->desc.devWidth, 300);
  EXPECT_EQ(b->desc.devHeight, 300);
  const std::vector<int> px = Picture(320, 320);
  int64_t painted = 0;
  for (int32_t y = 0; y < 320; ++y)
    for (int32_t x = 0; x < 320; ++x)
      if (px[size_t(y) * 320 + size_t(x)] >= 0) {
        ++painted;
        EXPECT_TRUE(x < 300 && y < 300) << x << "," << y;
      }
  EXPECT_EQ(painted, 300 * 300);
  EXPECT_EQ(xpsimg::Log().rowReads, 300);
  EXPECT_EQ(xpsimg::Log().finishes, 1);
  XPSRelease(b);
}

TEST_F(ImageBrushTest, ViewboxOfNoWidthMapsHalfASourcePixel) {
  FakeImage image;
  image.width = image.height = 10;
  image.Fill([](int x, int, int) { return x * 20; });
  Start({{"i.xyz", image.Bytes()}});
  xpsimg::FakeDecoders fakes;
  XPSImageBrush* b = Brush("/i.xyz", "0,0,0,10", "0,0,100,100");
  ASSERT_EQ(Draw(b), 0) << cj_->package.AllMessages();
  EXPECT_NEAR(b->desc.matrix.a, 200.0, 1e-9);  // half a pixel over 100 units
  EXPECT_NEAR(b->desc.matrix.d, 10.0, 1e-9);
  EXPECT_EQ(b->desc.devWidth, 100);
  XPSRelease(b);
}

TEST_F(ImageBrushTest, NothingToDraw) {
  FakeImage image;
  image.width = image.height = 10;
  image.Fill([](int, int, int) { return 128; });
  FakeImage alpha = image;
  alpha.alpha = 1;
  Start({{"i.xyz", image.Bytes()}, {"a.xyz", alpha.Bytes()}});
  xpsimg::FakeDecoders fakes;
  // The trimmed viewport misses the image.
  XPSImageBrush* b = Brush("/i.xyz", "20,0,10,10", "0,0,10,10");
  EXPECT_EQ(Draw(b), PDI_BRUSH_NOTHING);
  XPSRelease(b);
  b = Brush("/i.xyz", "0,20,10,10", "0,0,10,10");
  EXPECT_EQ(Draw(b), PDI_BRUSH_NOTHING);
  XPSRelease(b);
  // Wholly outside the clip: nothing painted, nothing reported.
  b = Brush("/i.xyz", "0,0,10,10", "1000,1000,10,10");
  EXPECT_EQ(Draw(b), PDI_BRUSH_NOTHING);
  EXPECT_EQ(b->clippedOut, 3);
  EXPECT_EQ(b->image.clippedOut, 3);
  XPSRelease(b);
  EXPECT_TRUE(rasters_.empty());
  EXPECT_TRUE(cj_->package.messages.empty()) << cj_->package.AllMessages();
  EXPECT_EQ(xpsimg::Log().setups, xpsimg::Log().finishes);
  // An alpha image on an opaque page is refused.
  b = Brush("/a.xyz", "0,0,10,10", "0,0,10,10");
  EXPECT_EQ(Draw(b), PDI_BRUSH_STOP);
  EXPECT_TRUE(cj_->Logged("Warning: non-opaque transparency operation detected while parsing XPS"));
  XPSRelease(b);
  EXPECT_TRUE(rasters_.empty());
  EXPECT_EQ(xpsimg::Log().setups, xpsimg::Log().finishes);
}

// ---------------------------------------------------------------- rows and bands

// A ramp image scaled by 8, in bands of a few rows: every device pixel
// holds its source pixel's sample, the last band shorter than the others.
TEST_F(ImageBrushTest, RowsReachTheDeviceInBands) {
  for (int32_t height : {7, 8, 1}) {
    SCOPED_TRACE(height);
    FakeImage image;
    image.width = 5;
    image.height = uint32_t(height);
    image.Fill([](int x, int y, int) { return 10 + 30 * x + 3 * y; });
    Start({{"i.xyz", image.Bytes()}}, kGrey8, true);
    xpsimg::FakeDecoders fakes;
    state_->device.bandHeight = 16;  // spans of two source rows
    XPSImageBrush* b = Brush("/i.xyz", "0,0,5," + std::to_string(height), "0,0,40," + std::to_string(8 * height));
    ASSERT_EQ(Draw(b), 0) << cj_->package.AllMessages();
    EXPECT_EQ(b->image.readRow, nullptr);  // closed
    const std::vector<int> px = Picture(256, 256);
    for (int32_t y = 0; y < 8 * height + 8; ++y)
      for (int32_t x = 0; x < 48; ++x) {
        const int expected = x < 40 && y < 8 * height ? 10 + 30 * (x / 8) + 3 * (y / 8) : -1;
        ASSERT_EQ(px[size_t(y) * 256 + size_t(x)], expected) << x << "," << y;
      }
    XPSRelease(b);
    rasters_.clear();
    log_.clear();
    cj_.reset();
  }
}

TEST_F(ImageBrushTest, OneBitRowsInTheDeviceSpaceBecomeBytes) {
  FakeImage image;
  image.width = 11;
  image.height = 3;
  image.bits = 1;
  image.Fill([](int x, int y, int) { return (x + y) % 3 == 0; });
  Start({{"i.xyz", image.Bytes()}}, kGrey8, true);
  xpsimg::FakeDecoders fakes;
  XPSImageBrush* b = Brush("/i.xyz", "0,0,11,3", "0,0,11,3");
  ASSERT_EQ(Draw(b), 0) << cj_->package.AllMessages();
  ASSERT_EQ(b->sourceSpaceCode, b->dlSpaceCode);
  const std::vector<int> px = Picture(256, 256);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 11; ++x) EXPECT_EQ(px[size_t(y) * 256 + size_t(x)], (x + y) % 3 == 0 ? 0 : 255) << x << "," << y;
  XPSRelease(b);
}

// A 4 x 6 grey ramp.
std::string Ramp() {
  FakeImage image;
  image.width = 4;
  image.height = 6;
  return image.Fill([](int x, int, int) { return 40 * x; }).Bytes();
}

TEST_F(ImageBrushTest, RasterOperations) {
  Start({{"i.xyz", Ramp()}});
  xpsimg::FakeDecoders fakes;
  state_->device.bandHeight = 16;
  XPSImageBrush* b = Brush("/i.xyz", "0,0,4,6", "0,0,32,48");
  ASSERT_EQ(Draw(b), 0) << cj_->package.AllMessages();
  std::vector<std::string> rops = Rops();
  ASSERT_GE(rops.size(), 6u);
  ASSERT_EQ(rops.size() % 3, 0u);
  for (size_t i = 0; i < rops.size(); i += 3) {
    EXPECT_EQ(rops[i], "SetROP 204");
    EXPECT_EQ(rops[i + 1], "FillRaster");
    EXPECT_EQ(rops[i + 2], "SetROP 184");
  }
  // On the 1-bit mask device the operation is set once and left as it is.
  log_.clear();
  const int32_t mode = state_->device.mode;
  state_->device.mode = 1;
  ASSERT_EQ(Draw(b), 0) << cj_->package.AllMessages();
  state_->device.mode = mode;
  rops = Rops();
  ASSERT_GE(rops.size(), 3u);
  EXPECT_EQ(rops[0], "SetROP 204");
  for (size_t i = 1; i < rops.size(); ++i) EXPECT_EQ(rops[i], "FillRaster");
  device_->rop = DL_ROP_DEFAULT;
  XPSRelease(b);
}

// The brush's own spans always carry colour; a span the front end hands
// without colour planes (a bare mask) goes out under 0xFC, and a colour span
// after it under 0xCC, each restored to 0xB8 and sent only on change. On the
// 1-bit mask device 0xFC is never sent and nothing is restored.
TEST_F(ImageBrushTest, MaskOnlySpansGoOutUnder0xFC) {
  Start({{"i.xyz", Ramp()}});
  IMGImageDesc d{};
  d.format = kGrey8;  // rows of one 8-bit sample
  d.channels = 1;
  d.free = [](void* block, const char*, int) { CoreFree(block); };
  // A 40 x 3 span: the mask alone, or an 8-bit colour plane beside it.
  auto span = [&](bool colour) {
    IMGSpan sp{};
    sp.devX0 = 2, sp.devY0 = 5, sp.devX1 = 41, sp.devY1 = 7;
    sp.srcX0 = 0, sp.srcX1 = 39, sp.srcY0 = 0, sp.srcY1 = 2;
    sp.rows = 3;
    sp.maskRowBytes = 8;
    sp.mask = static_cast<uint32_t*>(PDIAlloc(state_->memory, 3 * 8, PM_CLASS_DISPLAY, PM_HERE));
    memset(sp.mask, 0xFF, 3 * 8);
    sp.flags = IMG_SPAN_MASK;
    if (colour) {
      sp.flags |= IMG_SPAN_COLOUR;
      sp.planeCount = 1;
      sp.rowBytes = 40;
      sp.planes[0] = static_cast<uint8_t*>(PDIAlloc(state_->memory, 3 * 40, PM_CLASS_DISPLAY, PM_HERE));
      memset(sp.planes[0], 90, 3 * 40);
    }
    return sp;
  };
  struct Case {
    int32_t mode;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {"SetROP 252", "FillRaster", "SetROP 184", "SetROP 252", "FillRaster", "SetROP 184", "SetROP 204",
           "FillRaster", "SetROP 184"}},
      {1, {"FillRaster", "FillRaster", "SetROP 204", "FillRaster"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    log_.clear();
    rasters_.clear();
    const int32_t mode = state_->device.mode;
    state_->device.mode = c.mode;
    IMGSpan spans[3] = {span(false), span(false), span(true)};
    spans[0].next = &spans[1];
    spans[1].next = &spans[2];
    EXPECT_EQ(XPSImageEmitRasters(state_, &d, &spans[0], 1), 1);
    state_->device.mode = mode;
    EXPECT_EQ(Rops(), c.expected);
    for (const IMGSpan& sp : spans) {
      EXPECT_TRUE(sp.flags & IMG_SPAN_HANDED);
      EXPECT_EQ(sp.mask, nullptr);
    }
    ASSERT_EQ(rasters_.size(), 3u);
    EXPECT_EQ(rasters_[0].x, 2);
    EXPECT_EQ(rasters_[0].width, 40);
    // A handed span is not sent again.
    log_.clear();
    EXPECT_EQ(XPSImageEmitRasters(state_, &d, &spans[0], 1), 1);
    EXPECT_TRUE(Rops().empty());
    EXPECT_EQ(device_->rop, c.mode == 1 ? 0xCC : DL_ROP_DEFAULT);
  }
  device_->rop = DL_ROP_DEFAULT;
}

TEST_F(ImageBrushTest, FailedRowEndsTheDrawAndCloses) {
  Start({{"i.xyz", Ramp()}});
  xpsimg::FakeDecoders fakes;
  xpsimg::Log().failRow = 3;
  XPSImageBrush* b = Brush("/i.xyz", "0,0,4,6", "0,0,4,6");
  EXPECT_EQ(Draw(b), PDI_BRUSH_FAILED);
  EXPECT_EQ(xpsimg::Log().finishes, 1);
  EXPECT_EQ(b->image.part, nullptr);
  EXPECT_EQ(b->image.stream, nullptr);
  EXPECT_EQ(b->pixarray_base, nullptr);
  // The brush stays usable.
  xpsimg::Log().failRow = -1;
  EXPECT_EQ(Draw(b), 0);
  XPSRelease(b);
}

// ---------------------------------------------------------------- row cache

TEST_F(ImageBrushTest, TiledBrushDecodesOnceWhenItsRowsFit) {
  struct Case {
    uint32_t size;
    int64_t setups;  // for three tiles
  } cases[] = {{1024, 1}, {2048, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    FakeImage image;
    image.width = image.height = c.size;
    image.components = 3;
    image.Fill([](int x, int y, int k) { return (x * 3 + y * 5 + k * 80) & 0xFF; });
    Start({{"i.xyz", image.Bytes()}}, kGrey8, false, 64, 64);
    xpsimg::FakeDecoders fakes;
    XPSImageBrush* b = Brush("/i.xyz", "0,0," + std::to_string(c.size) + "," + std::to_string(c.size), "0,0,16,16",
                             "TileMode=\"Tile\"");
    std::vector<std::vector<int>> tiles;
    for (int tile = 0; tile < 3; ++tile) {
      rasters_.clear();
      const PDIMatrix m{1, 0, 0, 1, float(16 * tile), 0, 0};
      PDIRsetmatrix(state_, &m, nullptr);
      ASSERT_EQ(Draw(b), 0) << cj_->package.AllMessages();
      std::vector<int> px = Picture(64, 64), one;
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) one.push_back(px[size_t(y) * 64 + size_t(16 * tile + x)]);
      tiles.push_back(one);
    }
    EXPECT_EQ(xpsimg::Log().setups, c.setups);
    EXPECT_EQ(xpsimg::Log().rowReads, int64_t(c.size) * c.setups);
    EXPECT_EQ(b->cache.cached, c.setups == 1 ? 1 : 0);
    EXPECT_EQ(b->cache.disabled, c.setups == 1 ? 0 : 1);
    EXPECT_EQ(tiles[1], tiles[0]);
    EXPECT_EQ(tiles[2], tiles[0]);
    for (int v : tiles[0]) EXPECT_GE(v, 0);
    XPSRelease(b);
    rasters_.clear();
    log_.clear();
    cj_.reset();
  }
}

// A tiled image's embedded profile serves every tile, also those drawn from
// the cache: the tiles' samples and spaces match, and the space differs from
// that of the same image without the profile.
TEST_F(ImageBrushTest, EmbeddedProfileColoursEveryTile) {
  const char* kAdobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  KESH_NEED_TOOL(!Profile(kAdobe).empty(), kAdobe);
  const std::string rgb = Profile(kAdobe), grey = Profile("resources/ccm/profile1-gray.icc");
  ASSERT_FALSE(grey.empty());
  FakeImage image;
  image.width = image.height = 8;
  image.components = 3;
  image.Fill([](int x, int y, int k) { return (x * 30 + y * 7 + k * 60) & 0xFF; });
  FakeImage plain = image;
  image.profile.assign(rgb.begin(), rgb.end());  // not the default RGB space
  FakeImage wrong = plain;
  wrong.profile.assign(grey.begin(), grey.end());  // one channel: not for RGB samples
  Start({{"p.xyz", image.Bytes()}, {"n.xyz", plain.Bytes()}, {"w.xyz", wrong.Bytes()}}, kCMYK8, false, 64, 64);
  xpsimg::FakeDecoders fakes;
  auto tiles = [&](const char* name, int count) {
    XPSImageBrush* b = Brush(name, "0,0,8,8", "0,0,8,8", "TileMode=\"Tile\"");
    std::vector<std::vector<int>> out;
    for (int tile = 0; tile < count; ++tile) {
      rasters_.clear();
      const PDIMatrix m{1, 0, 0, 1, float(8 * tile), 0, 0};
      PDIRsetmatrix(state_, &m, nullptr);
      EXPECT_EQ(Draw(b), 0) << cj_->package.AllMessages();
      const std::vector<int> px = Picture(64, 64, 4);
      std::vector<int> one;
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8 * 4; ++x) one.push_back(px[size_t(y) * 64 * 4 + size_t(8 * tile * 4 + x)]);
      for (int v : one) EXPECT_GE(v, 0);
      // The space the samples are in travels with them.
      RMSpaceInstance* instance = nullptr;
      RMColorSpaceRetrieve(b->colorContext, XPS_SPACE_TARGET, &instance);
      for (int i = 0; i < 16; ++i) one.push_back(instance ? instance->identity[i] : -1);
      out.push_back(one);
    }
    XPSRelease(b);
    return out;
  };
  const auto withProfile = tiles("/p.xyz", 3);
  EXPECT_EQ(xpsimg::Log().setups, 1);
  ASSERT_FALSE(withProfile[0].empty());
  EXPECT_EQ(withProfile[1], withProfile[0]);
  EXPECT_EQ(withProfile[2], withProfile[0]);
  const auto without = tiles("/n.xyz", 1);
  EXPECT_NE(without[0], withProfile[0]);
  // A profile with the wrong channel count falls back to the default.
  const auto fallback = tiles("/w.xyz", 2);
  EXPECT_EQ(fallback[0], without[0]);
  EXPECT_EQ(fallback[1], without[0]);
}

// ---------------------------------------------------------------- colour against LittleCMS

// RGB test pixels: ramps, primaries and mixtures.
constexpr int kColW = 32, kColH = 8;
std::vector<uint8_t> ColourPixels() {
  std::vector<uint8_t> px;
  for (int y = 0; y < kColH; ++y)
    for (int x = 0; x < kColW; ++x) {
      px.push_back(uint8_t((x * 255) / (kColW - 1)));
      px.push_back(uint8_t((y * 255) / (kColH - 1)));
      px.push_back(uint8_t((x * 97 + y * 61) & 0xFF));
    }
  return px;
}

std::string TempPath(const std::string& name) { return testing::TempDir() + "xps_imagecolour_" + name; }

// An RGB TIFF of the pixels with `profile` embedded (none when empty).
std::string WriteTiff(const std::string& path, const std::vector<uint8_t>& px, const std::string& profile) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kColW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kColH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kColH);
  if (!profile.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
  for (int y = 0; y < kColH; ++y) TIFFWriteScanline(t, const_cast<uint8_t*>(&px[size_t(y) * kColW * 3]), uint32_t(y), 0);
  TIFFClose(t);
  return Profile(path);
}

// A baseline RGB JPEG of the pixels at quality 100 with `profile` in APP2.
std::string WriteJpeg(const std::string& path, const std::vector<uint8_t>& px, const std::string& profile) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return {};
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = kColW;
  c.image_height = kColH;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(profile.data()), unsigned(profile.size()));
  for (int y = 0; y < kColH; ++y) {
    JSAMPROW row = const_cast<uint8_t*>(&px[size_t(y) * kColW * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  fclose(f);
  return Profile(path);
}

// The JPEG's pixels as djpeg decodes them (a P6 of kColW x kColH).
std::vector<uint8_t> Djpeg(const std::string& path) {
  FILE* p = popen(("djpeg -pnm '" + path + "' 2>/dev/null").c_str(), "r");
  if (!p) return {};
  char magic[3] = {};
  int w = 0, h = 0, maxval = 0;
  std::vector<uint8_t> px;
  if (fscanf(p, "%2s %d %d %d", magic, &w, &h, &maxval) == 4 && std::string(magic) == "P6" && w == kColW &&
      h == kColH && maxval == 255 && fgetc(p) != EOF) {
    px.resize(size_t(w) * size_t(h) * 3);
    if (fread(px.data(), 1, px.size(), p) != px.size()) px.clear();
  }
  pclose(p);
  return px;
}

// The CMYK pixels of a TIFF (tificc's output).
std::vector<uint8_t> ReadCmykTiff(const std::string& path) {
  std::vector<uint8_t> px;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return px;
  uint32_t w = 0, h = 0;
  uint16_t spp = 0, bps = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  if (w == kColW && h == kColH && spp == 4 && bps == 8) {
    px.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
      if (TIFFReadScanline(t, &px[size_t(y) * w * 4], y, 0) < 0) px.clear();
  }
  TIFFClose(t);
  return px;
}

// LittleCMS: RGB pixels in `source` (sRGB when empty) to CMYK in `device`,
// perceptual.
std::vector<uint8_t> LittleCMS(const std::string& source, const std::string& device, const std::vector<uint8_t>& rgb) {
  cmsHPROFILE in = source.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromMem(source.data(), cmsUInt32Number(source.size()));
  cmsHPROFILE out = cmsOpenProfileFromMem(device.data(), cmsUInt32Number(device.size()));
  std::vector<uint8_t> cmyk;
  if (in && out)
    if (cmsHTRANSFORM x = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0)) {
      cmyk.resize(rgb.size() / 3 * 4);
      cmsDoTransform(x, rgb.data(), cmyk.data(), cmsUInt32Number(rgb.size() / 3));
      cmsDeleteTransform(x);
    }
  if (in) cmsCloseProfile(in);
  if (out) cmsCloseProfile(out);
  return cmyk;
}

// CIE76 differences of two CMYK pixel runs in `device`, each read back to Lab
// by LittleCMS (absolute colorimetric, so that the paper counts).
std::vector<double> DeltaE(const std::string& device, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  cmsHPROFILE in = cmsOpenProfileFromMem(device.data(), cmsUInt32Number(device.size()));
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  std::vector<double> out;
  if (in && lab)
    if (cmsHTRANSFORM x = cmsCreateTransform(in, TYPE_CMYK_8, lab, TYPE_Lab_DBL, INTENT_ABSOLUTE_COLORIMETRIC, 0)) {
      const size_t n = std::min(a.size(), b.size()) / 4;
      std::vector<cmsCIELab> la(n), lb(n);
      cmsDoTransform(x, a.data(), la.data(), cmsUInt32Number(n));
      cmsDoTransform(x, b.data(), lb.data(), cmsUInt32Number(n));
      for (size_t i = 0; i < n; ++i) out.push_back(cmsDeltaE(&la[i], &lb[i]));
      cmsDeleteTransform(x);
    }
  if (in) cmsCloseProfile(in);
  if (lab) cmsCloseProfile(lab);
  return out;
}

// Image rows with an embedded profile, and without one (sRGB), go through
// the brush's colour set-up into the device's CMYK on an opaque page: the
// rows the brush hands to the image front end are within 3 levels of
// LittleCMS to the device profile, same intent. The TIFF is also checked
// against tificc's own file; the JPEG's samples are djpeg's.
TEST_F(ImageBrushTest, RowsInDeviceColourMatchLittleCMS) {
  const char* kAdobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  KESH_NEED_TOOL(!Profile(kAdobe).empty(), kAdobe);
  KESH_NEED_TOOL(kesh_test::OnPath("djpeg"), "djpeg (libjpeg-turbo-progs)");
  KESH_NEED_TOOL(kesh_test::OnPath("tificc"), "tificc (liblcms2-utils)");
  const std::string device = "resources/ccm/profile3-cmyk.icc";
  const std::string deviceBytes = Profile(device), adobe = Profile(kAdobe);
  ASSERT_FALSE(deviceBytes.empty());
  const std::vector<uint8_t> px = ColourPixels();
  const std::string tiff = WriteTiff(TempPath("p.tif"), px, adobe);
  const std::string plainTiff = WriteTiff(TempPath("n.tif"), px, "");
  const std::string jpeg = WriteJpeg(TempPath("p.jpg"), px, adobe);
  ASSERT_FALSE(tiff.empty());
  ASSERT_FALSE(plainTiff.empty());
  ASSERT_FALSE(jpeg.empty());
  const std::vector<uint8_t> jpegPixels = Djpeg(TempPath("p.jpg"));
  ASSERT_EQ(jpegPixels.size(), px.size());
  // tificc on the embedded profile, perceptual, into the device profile.
  const std::string tificcOut = TempPath("tificc.tif");
  ASSERT_EQ(system(("tificc -t0 -o '" + device + "' '" + TempPath("p.tif") + "' '" + tificcOut + "' 2>/dev/null").c_str()), 0);
  const std::vector<uint8_t> tificc = ReadCmykTiff(tificcOut);
  ASSERT_EQ(tificc.size(), px.size() / 3 * 4);

  struct Case {
    const char* name;
    std::vector<uint8_t> reference;
  } cases[] = {
      {"/p.tif", LittleCMS(adobe, deviceBytes, px)},
      {"/p.tif", tificc},
      {"/p.jpg", LittleCMS(adobe, deviceBytes, jpegPixels)},
      {"/n.tif", LittleCMS("", deviceBytes, px)},
  };
  std::vector<std::vector<uint8_t>> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.reference.size(), size_t(kColW) * kColH * 4);
    Start({{"p.tif", tiff}, {"n.tif", plainTiff}, {"p.jpg", jpeg}}, kCMYK8, false, 64, 64, [&](XPSTestColourJob& j) {
      j.host.ownKinds = {4};
      j.host.deviceProfilePath = device;
    });
    XPSImageBrush* b = Brush(c.name, "0,0,32,8", "0,0,32,8");
    gBandRows.clear();
    gKeepBandRows = true;
    const PDIStatus drawn = Draw(b);
    gKeepBandRows = false;
    ASSERT_EQ(drawn, 0) << cj_->package.AllMessages();
    EXPECT_EQ(b->desc.channels, 4);
    ASSERT_EQ(gBandRows.size(), size_t(kColH));
    std::vector<uint8_t> mine;
    for (const auto& [y, row] : gBandRows) mine.insert(mine.end(), row.begin(), row.end());
    ASSERT_EQ(mine.size(), c.reference.size());
    // The same colour: every pixel within CIE76 3 (the mean within 1) of
    // LittleCMS, both read back through the device profile by LittleCMS.
    const std::vector<double> de = DeltaE(deviceBytes, mine, c.reference);
    ASSERT_EQ(de.size(), size_t(kColW) * kColH);
    double sum = 0;
    for (size_t i = 0; i < de.size(); ++i) {
      EXPECT_LE(de[i], 3.0) << "pixel " << i % kColW << "," << i / kColW;
      sum += de[i];
    }
    EXPECT_LE(sum / double(de.size()), 1.0);
    // The separations themselves: the sampled table of the row conversion
    // trades a few levels of K against C, M and Y here and there, so the
    // bound on each sample is wider than the colour core's 3 levels, and at
    // least nine samples in ten keep to those 3.
    size_t within = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      const int d = std::abs(int(mine[i]) - int(c.reference[i]));
      EXPECT_LE(d, 24) << "pixel " << i / 4 % kColW << "," << i / 4 / kColW << " channel " << i % 4;
      within += d <= 3;
    }
    EXPECT_GE(within * 10, mine.size() * 9);
    seen.push_back(mine);
    XPSRelease(b);
    rasters_.clear();
    cj_.reset();
  }
  // The check tells the profiles apart: the rows of the image with its
  // profile are far from the sRGB reference somewhere.
  const std::vector<double> apart = DeltaE(deviceBytes, seen[0], cases[3].reference);
  ASSERT_FALSE(apart.empty());
  EXPECT_GT(*std::max_element(apart.begin(), apart.end()), 10.0);
  for (const char* name : {"p.tif", "n.tif", "p.jpg", "tificc.tif"}) std::remove(TempPath(name).c_str());
}

}  // namespace
