// The monochrome halftoning check shared by the halftone tests: a code-1
// page of known pixels and object tags, run through the KMWS wrapper, read
// back by the decoder, and the halftone rule written from the format's
// description to compare it with.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "filters/output/xps_wrapper.h"
#include "tests/filters/output/event_source.h"
#include "tests/tools/kmws/kmws_test_util.h"

namespace kmwstest {

using namespace keshoutput;

struct Screen {
  DWORD w, h;
  std::vector<BYTE> t;
};

struct Pixel {
  BYTE b0, b1, b2;
};

inline Pixel PixelAt(DWORD x, DWORD y) {
  // Pure white and pure black appear in every row.
  if (x % 11 == 0) return {255, 255, 255};
  if (x % 11 == 5) return {0, 0, 0};
  return {BYTE((x * 29 + y * 7) & 0xFF), BYTE((x * 13 + y * 31 + 50) & 0xFF), BYTE((x * 5 + y * 17 + 100) & 0xFF)};
}

inline int TagAt(DWORD x, DWORD y) { return int((x / 2 + y) % 4); }

// The halftone rule, written from the format's description, with the
// screens of levels 0, 1 and 2.
inline int ExpectedBit(const Screen (&screens)[3], DWORD x, DWORD y, bool lighten) {
  const Pixel p = PixelAt(x, y);
  if (p.b0 == 255 && p.b1 == 255 && p.b2 == 255) return 1;
  int grey = (601 * p.b1 + 306 * p.b2 + 117 * p.b0) / 1024;
  if (grey > 255) grey = 255;
  if (lighten) grey = int(std::floor((255 - grey) * 0.5)) + grey;
  const int tag = TagAt(x, y);
  const Screen& s = screens[tag == 2 ? 0 : tag == 1 ? 1 : 2];
  const int t = s.t[(y % s.h) * s.w + x % s.w];
  return t + grey >= 256 ? 1 : 0;
}

// Runs one monochrome job of a code-1 page through the wrapper, with these
// screens set on it (null: the wrapper loads its own); answers the decoded
// page (255 white, 0 black). `prepare` fills the store further.
inline Image HalftoneJob(const Screen (*screens)[3], DWORD width, DWORD height, DWORD bandLines, bool lighten,
                         std::string* listing, const std::function<void(FakeStore*)>& prepare = {}) {
  FakeStore store;
  store.colorType = 12;
  store.Int(kItemCopies, 1);
  store.Int(kItemYResolution, 600);
  store.Int(kItemXResolution, 600);
  store.Id(kItemPaperSize, 27);
  store.Id(kItemOrientation, 231);
  store.Id(kItemInputBin, 308);
  if (lighten) store.Id(kItemPrintDensity, 343);
  if (prepare) prepare(&store);
  IPrintPipelinePropertyBag* bag = nullptr;
  KeshCreatePropertyBag(&bag);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"KeshTest");
  bag->AddProperty(u"PrinterName", &v);
  VariantClear(&v);
  v.vt = VT_UI8;
  v.ullVal = 0;
  bag->AddProperty(u"PrinterHandle", &v);

  RecordingStream out;
  CKmwsWrapper wrapper(&out);
  bag->AddRef();
  EXPECT_EQ(wrapper.Initialize(bag, &store), S_OK);
  for (DWORD level = 0; screens && level < 3; ++level) {
    const Screen& s = (*screens)[level];
    ScreenSet set;
    for (ScreenEntry& e : set) e = {s.w, s.h, DWORD(s.t.size()), s.t.data()};
    EXPECT_FALSE(wrapper.ScreensReady());
    wrapper.SetScreenSet(level, set);
  }
  EXPECT_EQ(wrapper.ScreensReady(), screens != nullptr);

  CStateManager state;
  CDocumentManager document;
  CPageManager page;
  XpsJobStartInfo job{XpsHeaderFor<XpsJobStartInfo>()};
  XpsDocumentStartInfo doc{XpsHeaderFor<XpsDocumentStartInfo>(), nullptr, nullptr, 1};
  EXPECT_EQ(wrapper.StartJob(&store), S_OK);
  EXPECT_EQ(document.Start(&state, &store, &wrapper, &doc), S_OK);
  (void)job;
  XpsRasterInfo raster = RasterInfoFor(1, width, height, 600, 2);
  XpsPageStartInfo start{XpsHeaderFor<XpsPageStartInfo>(), nullptr, &raster, 1, 0};
  EXPECT_EQ(page.Start(&state, &store, &wrapper, &start), S_OK);
  const DWORD stride = width * 4;
  const DWORD tagStride = (width * 2 + 31) / 32 * 4;
  for (DWORD y0 = 0; y0 < height; y0 += bandLines) {
    const DWORD lines = std::min(bandLines, height - y0);
    std::vector<BYTE> data(size_t(stride) * lines);
    std::vector<BYTE> tags(size_t(tagStride) * lines);
    for (DWORD y = 0; y < lines; ++y) {
      std::vector<BYTE> be(tagStride, 0);
      for (DWORD x = 0; x < width; ++x) {
        const Pixel p = PixelAt(x, y0 + y);
        BYTE* d = &data[size_t(y) * stride + 4 * x];
        d[0] = p.b0;
        d[1] = p.b1;
        d[2] = p.b2;
        d[3] = 0x77;
        be[x / 4] |= BYTE(TagAt(x, y0 + y) << (6 - 2 * (x % 4)));
      }
      // The renderer keeps 2-bit tags in little-endian 32-bit words.
      for (DWORD i = 0; i < tagStride; i += 4)
        for (int k = 0; k < 4; ++k) tags[size_t(y) * tagStride + i + DWORD(k)] = be[i + 3 - DWORD(k)];
    }
    XpsBandInfo band{XpsHeaderFor<XpsBandInfo>(), y0,   lines,     data.data(), data.size(),
                     stride,                      tags.data(), tags.size(), tagStride};
    EXPECT_EQ(page.Band(&state, &store, &wrapper, &band), S_OK);
  }
  EXPECT_EQ(page.End(&state, &store, &wrapper), S_OK);
  EXPECT_EQ(document.End(&state, &store, &wrapper), S_OK);
  wrapper.Uninitialize();
  bag->Release();

  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("kesh_output_halftone_" + std::to_string(::getpid()) + "_" + std::to_string(width)))
                              .string();
  TempFile f("halftone");
  f.Write(out.All());
  Image img;
  // The job is cut after its document: no end-of-job lines.
  if (RunDecoder("listing " + f.path() + " --fragment --images " + dir, *listing) != 0) return img;
  ReadPlane(dir, 1, "K", img);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return img;
}

}  // namespace kmwstest
