// Decoding speed of the image decoders: megapixels per second for an RGB
// picture of each format (made by make_image_fixtures.py at build time),
// decoded from a part in memory through the host-stream stand-in.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/core/xps/xps_image_support.h"

namespace {

void Decode(benchmark::State& st, XPSImageDecodeFn decoder, const char* file) {
  const std::vector<uint8_t> bytes = XPSTestReadFile(std::string(XPS_IMAGE_BENCH_DIR) + "/" + file);
  if (bytes.empty()) {
    st.SkipWithError("picture missing (its maker was not installed at build time)");
    return;
  }
  double pixels = 0;
  for (auto _ : st) {
    XPSDecodedResult r = XPSTestDecode(decoder, bytes);
    if (r.setup != 0 || r.rowResult != XPS_END_OF_DATA) {
      st.SkipWithError("decoding failed");
      return;
    }
    pixels += double(r.width) * r.height;
  }
  st.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(Decode, tiff_lzw, XPSImageTiffDecode, "t_rgb8_lzw.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, tiff_none, XPSImageTiffDecode, "t_rgb8.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, png, XPSImagePngDecode, "p_rgb8.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, png_interlaced, XPSImagePngDecode, "p_rgb8_interlaced.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, jpeg, XPSImageJpegDecode, "j_rgb.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, hdphoto, XPSImageWmpDecode, "w_9.wdp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, hdphoto_half, XPSImageWmpDecode, "w_12.wdp")->Unit(benchmark::kMillisecond);

}  // namespace
