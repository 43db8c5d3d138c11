// make_wmp_fixtures: writes HD Photo parts in the pixel formats JxrEncApp
// will not write from any input file (32- and 64-bit CMYK, 80-bit CMYK with
// alpha, 128-bit float RGB, RGBE, 5-5-5, 5-6-5, 10-10-10) through jxrlib's
// encoder, lossless for the integer formats, and a 24-bit RGB part made the
// same way to show the encoding is lossless. For each format N it writes
// w_N.wdp and w_N.in (the samples as handed to the encoder) and prints
// "N ok" or "N failed CODE".
// Usage: make_wmp_fixtures DIR WIDTH HEIGHT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <JXRGlue.h>

namespace {

struct Format {
  int number;  // JxrEncApp's and JxrDecApp's -c value
  const PKPixelFormatGUID* guid;
  int bytesPerPixel;
  bool floats;  // 32-bit float samples
  bool alpha;
  bool cmyk = false;
};

const Format kFormats[] = {
    {9, &GUID_PKPixelFormat24bppRGB, 3, false, false},
    {15, &GUID_PKPixelFormat128bppRGBFloat, 16, true, false},
    {16, &GUID_PKPixelFormat32bppRGBE, 4, false, false},
    {17, &GUID_PKPixelFormat32bppCMYK, 4, false, false, true},
    {18, &GUID_PKPixelFormat64bppCMYK, 8, false, false, true},
    {29, &GUID_PKPixelFormat16bppRGB555, 2, false, false},
    {30, &GUID_PKPixelFormat16bppRGB565, 2, false, false},
    {31, &GUID_PKPixelFormat32bppRGB101010, 4, false, false},
    {33, &GUID_PKPixelFormat80bppCMYKAlpha, 10, false, true, true},
};

// Deterministic samples: noise bytes; floats spread over -0.1 .. 1.2; RGBE
// exponents near 128 so the colours are neither all black nor all white.
std::vector<uint8_t> Samples(const Format& f, int width, int height) {
  std::vector<uint8_t> px(size_t(width) * height * f.bytesPerPixel);
  uint32_t state = 7u + uint32_t(f.number);
  auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (uint8_t& b : px) b = uint8_t(next());
  if (f.floats) {
    for (size_t i = 0; i + 4 <= px.size(); i += 4) {
      const float v = float(next() & 0xFFFF) / 50000.0f - 0.1f;
      std::memcpy(&px[i], &v, 4);
    }
  }
  if (f.number == 16)
    for (size_t i = 3; i < px.size(); i += 4) px[i] = uint8_t(124 + next() % 8);
  return px;
}

ERR Encode(const std::string& path, const Format& f, int width, int height, uint8_t* pixels) {
  PKFactory* factory = nullptr;
  PKCodecFactory* codecs = nullptr;
  PKImageEncode* encoder = nullptr;
  WMPStream* out = nullptr;
  ERR err = PKCreateFactory(&factory, PK_SDK_VERSION);
  if (err == WMP_errSuccess) err = PKCreateCodecFactory(&codecs, WMP_SDK_VERSION);
  if (err == WMP_errSuccess) err = codecs->CreateCodec(&IID_PKImageWmpEncode, reinterpret_cast<void**>(&encoder));
  if (err == WMP_errSuccess) err = factory->CreateStreamFromFilename(&out, path.c_str(), "wb");
  CWMIStrCodecParam params;
  std::memset(&params, 0, sizeof params);
  // CMYK is coded as CMYK: a CMYK part coded as YUV 4:4:4 is one jxrlib
  // itself cannot decode.
  params.cfColorFormat = f.cmyk ? CMYK : YUV_444;
  params.bdBitDepth = BD_LONG;
  params.bfBitstreamFormat = SPATIAL;
  params.olOverlap = OL_ONE;
  params.sbSubband = SB_ALL;
  params.uiDefaultQPIndex = 1;  // lossless
  params.uiDefaultQPIndexAlpha = 1;
  params.uAlphaMode = f.alpha ? 2 : 0;
  if (err == WMP_errSuccess) err = encoder->Initialize(encoder, out, &params, sizeof params);
  if (err == WMP_errSuccess) err = encoder->SetPixelFormat(encoder, *f.guid);
  if (err == WMP_errSuccess) err = encoder->SetSize(encoder, width, height);
  if (err == WMP_errSuccess) err = encoder->SetResolution(encoder, 96, 96);
  if (err == WMP_errSuccess) err = encoder->WritePixels(encoder, U32(height), pixels, U32(width * f.bytesPerPixel));
  if (encoder) encoder->Release(&encoder);  // closes the stream it was given
  else if (out) out->Close(&out);
  if (codecs) codecs->Release(&codecs);
  if (factory) factory->Release(&factory);
  return err;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_wmp_fixtures DIR WIDTH HEIGHT\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  if (width < 1 || height < 1) return 2;
  for (const Format& f : kFormats) {
    std::vector<uint8_t> px = Samples(f, width, height);
    const std::string base = dir + "/w_" + (f.number == 9 ? "gen" : "") + std::to_string(f.number);
    if (FILE* in = std::fopen((base + ".in").c_str(), "wb")) {
      std::fwrite(px.data(), 1, px.size(), in);
      std::fclose(in);
    }
    std::vector<uint8_t> copy = px;  // the encoder may work in place
    const ERR err = Encode(base + ".wdp", f, width, height, copy.data());
    if (err == WMP_errSuccess)
      std::printf("%d ok\n", f.number);
    else
      std::printf("%d failed %d\n", f.number, int(err));
  }
  return 0;
}
