// HD Photo image parts through jxrlib. The part is read whole into the work
// buffer (or, when memory is short, re-read through a 1,003,520-byte window),
// decoded in stripes of 16 rows and each row narrowed to 8-bit samples.
#include <cmath>
#include <cstring>

#include "core/xps/image/xps_imagedecode.h"
#include "core/xps/package/xps_ref.h"

// jxrlib's glue header defines min and max as macros.
#include <JXRGlue.h>
#undef min
#undef max

namespace {

constexpr uint32_t kStripeRows = 16;
constexpr uint32_t kReducedBuffer = 1003520;  // 0xF5000
constexpr uint32_t kCountPiece = 4096;

// The work buffer as a window on the part, refilled by re-reading the part
// when jxrlib asks for bytes outside it.
struct WindowStream {
  WMPStream ws;  // first: jxrlib sees only this
  XPSDecodedImage* image;
  uint8_t* buffer;
  // The buffer holds the bytes of the part from windowStart up to windowStart + windowLength.
  // position is where the next read begins and may lie outside that range until WindowRead refills
  // the window.
  uint64_t capacity;
  uint64_t partSize;
  uint64_t windowStart;
  uint64_t windowLength;
  uint64_t position;
};

// State of one open decoding, kept in image->decoderPrivate from WmpSetup to WmpFinish. WmpFinish
// tests the jxrlib pointers before it releases them, so it can follow a setup that stopped
// halfway; this depends on the block starting out zeroed.
struct WmpPrivate {
  XPSDecodedImage* image;
  PKFactory* factory;
  PKCodecFactory* codecFactory;
  PKImageDecode* decoder;
  WMPStream* stream;
  WindowStream* window;
  PKPixelInfo info;
  uint8_t* stripe;  // rows decoded by jxrlib
  size_t stride;
  uint32_t stripeFirst;  // first row held in the stripe
  uint32_t stripeCount;  // rows held
  uint32_t stripeHeight;
  uint32_t nextRow;
  size_t rowBytes;
  uint8_t* row;
  uint8_t* alpha;
  uint64_t bufferSize;
  size_t pixelBytes;
  bool bgr;
};

// Used for failures during setup. An unsupported format gives XPS_SPECIAL, the same code as a part
// without the HD Photo signature, and makes XPSImageWmpDecode rewind the stream. Unlisted errors
// become XPS_CODE_40.
int32_t MapError(ERR err) {
  switch (err) {
    case WMP_errSuccess: return XPS_OK;
    case WMP_errOutOfMemory: return XPS_E_MEMORY;
    case WMP_errFileIO: return XPS_E_IO;
    case WMP_errInvalidParameter:
    case WMP_errInvalidArgument: return XPS_E_PARAM;
    case WMP_errUnsupportedFormat: return XPS_SPECIAL;
    case WMP_errFail:
    case WMP_errNotYetImplemented:
    case WMP_errAbstractMethod:
    case WMP_errBufferOverflow:
    case WMP_errIncorrectCodecVersion: return XPS_E_WMPHOTO;
    default: return XPS_CODE_40;
  }
}

// ---- the re-reading window ----

// Moves the window to start at `at`: the part is opened again and read from
// its start up to there.
ERR WindowRefill(WindowStream* w, uint64_t at) {
  XPSDecodedImage* image = w->image;
  XPSInputStream* s = nullptr;
  if (!image->part || XPSPartOpenStream(image->part, &s) != 0 || !s) return WMP_errFileIO;
  uint64_t skipped = 0;
  bool ok = true;
  // The newly opened stream starts at byte 0, so the bytes before `at` are read into the buffer
  // and overwritten. For a part of 2,500,000 bytes and `at` 2,100,000 the pieces are 1,003,520,
  // 1,003,520 and 92,960; the window then gets the remaining 400,000.
  while (ok && skipped < at) {
    const uint64_t piece = at - skipped < w->capacity ? at - skipped : w->capacity;
    const uint32_t got = XPSImageStreamRead(s, w->buffer, static_cast<uint32_t>(piece));
    if (got == 0) ok = false;
    skipped += got;
  }
  uint64_t want = w->partSize - at < w->capacity ? w->partSize - at : w->capacity;
  const uint32_t got = ok ? XPSImageStreamRead(s, w->buffer, static_cast<uint32_t>(want)) : 0;
  XPSRelease(s);
  if (!ok || got != want) {
    // The old window has been overwritten by now. With a length of zero the next WindowRead
    // refills instead of serving wrong bytes.
    w->windowLength = 0;
    return WMP_errFileIO;
  }
  w->windowStart = at;
  w->windowLength = got;
  return WMP_errSuccess;
}

// Copies from the window and refills it as often as needed, so one read may span several windows.
// Reaching the end of the part before count bytes are delivered is an error, but the bytes copied
// so far and the advance of position remain.
ERR WindowRead(WMPStream* ws, void* out, size_t count) {
  auto* w = reinterpret_cast<WindowStream*>(ws);
  auto* dst = static_cast<uint8_t*>(out);
  while (count > 0) {
    if (w->position >= w->partSize) return WMP_errFileIO;
    if (w->position < w->windowStart || w->position >= w->windowStart + w->windowLength) {
      if (ERR err = WindowRefill(w, w->position)) return err;
    }
    const uint64_t offset = w->position - w->windowStart;
    uint64_t n = w->windowLength - offset;
    if (n > count) n = count;
    std::memcpy(dst, w->buffer + offset, n);
    dst += n;
    count -= n;
    w->position += n;
  }
  return WMP_errSuccess;
}

ERR WindowWrite(WMPStream*, const void*, size_t) { return WMP_errFileIO; }
Bool WindowEOS(WMPStream* ws) {
  auto* w = reinterpret_cast<WindowStream*>(ws);
  return w->position >= w->partSize;
}
ERR WindowSetPos(WMPStream* ws, size_t at) {
  auto* w = reinterpret_cast<WindowStream*>(ws);
  if (at > w->partSize) return WMP_errFileIO;
  w->position = at;
  return WMP_errSuccess;
}
ERR WindowGetPos(WMPStream* ws, size_t* at) {
  *at = reinterpret_cast<WindowStream*>(ws)->position;
  return WMP_errSuccess;
}
ERR WindowClose(WMPStream** ws) {
  if (ws && *ws) {
    auto* w = reinterpret_cast<WindowStream*>(*ws);
    XPSImageFree(w);
    *ws = nullptr;
  }
  return WMP_errSuccess;
}

// ---- samples ----

inline uint8_t Unit(double v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 1) return 255;
  // Truncates instead of rounding: 0.5 gives 127.5 and so 127. The two tests above are needed
  // because converting a double outside the range of uint8_t is undefined.
  return static_cast<uint8_t>(v * 255);
}

float HalfToFloat(uint16_t h) {
  // Splits the half float into 1, 5 and 10 bits. Exponent 0 is a subnormal, the mantissa times
  // 2^-24; a normal value gets its hidden bit back: 0x3C00 has exponent 15 and mantissa 0, so 1024
  // times 2^-10 gives 1.0.
  const int sign = h >> 15, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float v;
  if (exponent == 0)
    v = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31)
    v = mantissa ? NAN : INFINITY;
  else
    v = std::ldexp(static_cast<float>(mantissa | 1024), exponent - 25);
  return sign ? -v : v;
}

template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Channel k of a pixel as an 8-bit value, by the format's depth.
inline uint8_t Channel(BITDEPTH_BITS depth, const uint8_t* px, size_t k) {
  switch (depth) {
    case BD_8: return px[k];
    case BD_16: return static_cast<uint8_t>(Load<uint16_t>(px + 2 * k) >> 8);
    // Signed fixed point in which 8192 is 1.0: 4096 gives 0.5 and then 127, while Unit clamps
    // negative samples to 0 and those above 1.0 to 255. The 32-bit case works the same way with
    // 16777216.
    case BD_16S: return Unit(Load<int16_t>(px + 2 * k) / 8192.0);
    case BD_32S: return Unit(Load<int32_t>(px + 4 * k) / 16777216.0);
    case BD_16F: return Unit(HalfToFloat(Load<uint16_t>(px + 2 * k)));
    case BD_32F: return Unit(Load<float>(px + 4 * k));
    default: return 0;
  }
}

// One decoded row (jxrlib's layout) into the delivered row and alpha row.
int32_t ConvertRow(WmpPrivate* p, const uint8_t* src) {
  XPSDecodedImage* image = p->image;
  const size_t width = image->width;
  const size_t comps = image->components;
  uint8_t* out = p->row;
  const PKPixelInfo& info = p->info;
  if (info.bdBitDepth == BD_1) {
    // 1 means black.
    for (size_t i = 0; i < p->rowBytes; ++i) out[i] = static_cast<uint8_t>(~src[i]);
    return XPS_OK;
  }
  if (info.cfColorFormat == CF_RGBE) {
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* px = src + 4 * x;
      // The fourth byte is an exponent shared by the three samples and biased by 128. A sample of
      // 128 with exponent 128 is 128 / 256 = 0.5 and gives 127; with exponent 129 it reaches 1.0
      // and gives 255. Exponent 0 gives black.
      const int e = px[3];
      for (size_t c = 0; c < 3; ++c)
        out[3 * x + c] = e == 0 ? 0 : Unit(std::ldexp(static_cast<double>(px[c]), e - 128) / 256.0);
    }
    return XPS_OK;
  }
  if (info.bdBitDepth == BD_5 || info.bdBitDepth == BD_565) {
    const bool six = info.bdBitDepth == BD_565;
    for (size_t x = 0; x < width; ++x) {
      const uint16_t v = Load<uint16_t>(src + 2 * x);
      // The three fields are taken from the high bits down and shifted up to 8 bits with the low
      // bits left zero, so a full 5-bit field of 31 becomes 248 and a full 6-bit field of 63
      // becomes 252.
      out[3 * x] = static_cast<uint8_t>(((v >> (six ? 11 : 10)) & 31) << 3);
      out[3 * x + 1] = static_cast<uint8_t>(six ? ((v >> 5) & 63) << 2 : ((v >> 5) & 31) << 3);
      out[3 * x + 2] = static_cast<uint8_t>((v & 31) << 3);
    }
    return XPS_OK;
  }
  if (info.bdBitDepth == BD_10) {
    for (size_t x = 0; x < width; ++x) {
      const uint32_t v = Load<uint32_t>(src + 4 * x);
      out[3 * x] = static_cast<uint8_t>((v >> 22) & 255);
      out[3 * x + 1] = static_cast<uint8_t>((v >> 12) & 255);
      out[3 * x + 2] = static_cast<uint8_t>((v >> 2) & 255);
    }
    return XPS_OK;
  }
  switch (info.bdBitDepth) {
    case BD_8: case BD_16: case BD_16S: case BD_32S: case BD_16F: case BD_32F: break;
    default: return XPS_E_DATA_TYPE;
  }
  const BITDEPTH_BITS depth = info.bdBitDepth;
  for (size_t x = 0; x < width; ++x) {
    const uint8_t* px = src + x * p->pixelBytes;
    // The step between pixels is pixelBytes, not comps samples, so channels that are not delivered
    // are passed over. Blue-first pixels are swapped by reading channel 2 - c, for three
    // components only. Alpha is the last of the cChannel channels.
    for (size_t c = 0; c < comps; ++c) out[x * comps + c] = Channel(depth, px, p->bgr && comps == 3 ? 2 - c : c);
    if (image->hasAlpha) p->alpha[x] = Channel(depth, px, info.cChannel - 1);
  }
  return XPS_OK;
}

ERR DecodeStripe(WmpPrivate* p) {
  XPSDecodedImage* image = p->image;
  // The next stripe starts where the held one ends; at the start both fields are zero, which gives
  // row 0. A picture of 40 rows with a stripe height of 16 is decoded as rows 0 to 15, 16 to 31
  // and 32 to 39. The fields change only after a successful Copy.
  const uint32_t first = p->stripeFirst + p->stripeCount;
  const uint32_t rows = image->height - first < p->stripeHeight ? image->height - first : p->stripeHeight;
  PKRect rect = {0, static_cast<I32>(first), static_cast<I32>(image->width), static_cast<I32>(rows)};
  const ERR err = p->decoder->Copy(p->decoder, &rect, p->stripe, static_cast<U32>(p->stride));
  if (err != WMP_errSuccess) return err;
  p->stripeFirst = first;
  p->stripeCount = rows;
  return WMP_errSuccess;
}

int32_t WmpReadRow(XPSDecodedImage* image) {
  auto* p = static_cast<WmpPrivate*>(image->decoderPrivate);
  if (!p || !p->decoder) return XPS_E_INTERNAL;
  if (p->nextRow >= image->height) return XPS_END_OF_DATA;
  if (p->nextRow >= p->stripeFirst + p->stripeCount) {
    const ERR err = DecodeStripe(p);
    if (err != WMP_errSuccess) return err == WMP_errOutOfMemory ? XPS_E_MEMORY : XPS_E_WMPHOTO;
  }
  const uint8_t* src = p->stripe + size_t{p->nextRow - p->stripeFirst} * p->stride;
  p->nextRow++;
  if (int32_t rc = ConvertRow(p, src)) return rc;
  // The caller gets pointers into the decoder's own buffers: the next call overwrites them and
  // WmpFinish frees them.
  image->row = p->row;
  image->alphaRow = image->hasAlpha ? p->alpha : nullptr;
  return XPS_OK;
}

void WmpFinish(XPSDecodedImage* image) {
  auto* p = static_cast<WmpPrivate*>(image->decoderPrivate);
  if (p) {
    if (p->decoder) {
      // The library ends its decoding contexts only after the last row: end
      // those of a decoding that stopped early.
      auto& w = p->decoder->WMP;
      const size_t height = w.wmiI.cROIHeight;
      // For 40 rows the decoding counts as ended once DecoderCurrMBRow is 4, since 16 * 3 = 48
      // covers the height; at 3 the product is 32 and the context still has to be ended here. A
      // context the library has already ended must not be ended again.
      const bool mainDone = w.DecoderCurrMBRow > 0 && kStripeRows * (w.DecoderCurrMBRow - 1) >= height;
      const bool alphaDone = w.DecoderCurrAlphaMBRow > 0 && kStripeRows * (w.DecoderCurrAlphaMBRow - 1) >= height;
      if (w.ctxSC && !mainDone) ImageStrDecTerm(w.ctxSC);
      if (w.ctxSC_Alpha && !alphaDone) ImageStrDecTerm(w.ctxSC_Alpha);
      p->decoder->Release(&p->decoder);  // closes the stream it owns
    }
    if (p->stream) p->stream->Close(&p->stream);
    if (p->codecFactory) p->codecFactory->Release(&p->codecFactory);
    if (p->factory) p->factory->Release(&p->factory);
    XPSImageFree(p->stripe);
    XPSImageFree(p->row);
    XPSImageFree(p->alpha);
    XPSImageFree(p);
  }
  image->decoderPrivate = nullptr;
  // Freed after the stream is closed, because the stream reads from it. profileEmbedded is left
  // alone and so outlives the decoding; XPSImageWmpDecode frees it when the setup fails.
  XPSImageFree(image->workBuffer);
  image->row = nullptr;
  image->alphaRow = nullptr;
}

// "II" then 0xBC, read through a stream of its own.
bool IsHdPhoto(XPSDecodedImage* image) {
  XPSInputStream* s = nullptr;
  if (!image->part || XPSPartOpenStream(image->part, &s) != 0 || !s) return false;
  uint8_t head[4];
  const uint32_t n = XPSImageStreamPeek(s, head, 4);
  XPSRelease(s);
  return n >= 4 && head[0] == 'I' && head[1] == 'I' && head[2] == 0xBC;
}

// The part's length when its size is unknown: the stream read to its end.
uint64_t CountPart(XPSDecodedImage* image, uint8_t* piece) {
  uint64_t total = 0;
  while (uint32_t got = XPSImageStreamRead(image->stream, piece, kCountPiece)) total += got;
  XPSImageRestartStream(image);
  return total;
}

int32_t WmpSetup(XPSDecodedImage* image) {
  if (!IsHdPhoto(image)) return XPS_SPECIAL;
  auto* p = static_cast<WmpPrivate*>(XPSImageAlloc(image, sizeof(WmpPrivate)));
  if (!p) return XPS_E_MEMORY;
  image->decoderPrivate = p;
  p->image = image;

  uint64_t size = XPSPartSize(image->part);
  if (size == 0) {
    uint8_t piece[kCountPiece];
    size = CountPart(image, piece);
    if (size == 0) return XPS_E_IO;
  }
  uint64_t capacity = size;
  image->workBuffer = XPSImageAlloc(image, size);
  if (!image->workBuffer) {
    // A part that fits in the reduced buffer gains nothing from a second attempt, so 1,003,520
    // bytes fail here and 1,003,521 go on.
    if (size < kReducedBuffer + 1) return XPS_E_MEMORY;
    capacity = kReducedBuffer;
    image->workBuffer = XPSImageAlloc(image, capacity);
    if (!image->workBuffer) return XPS_E_MEMORY;
    XPS_IMAGE_REPORT(image, XPS_SPECIAL, "HDPhoto reduced input buffer processing...\n");
  }
  p->bufferSize = capacity;
  auto* buffer = static_cast<uint8_t*>(image->workBuffer);
  if (XPSImageStreamRead(image->stream, buffer, static_cast<uint32_t>(capacity)) != capacity) return XPS_E_IO;

  ERR err = PKCreateFactory(&p->factory, PK_SDK_VERSION);
  if (err == WMP_errSuccess) err = PKCreateCodecFactory(&p->codecFactory, WMP_SDK_VERSION);
  if (err == WMP_errSuccess) {
    if (capacity == size) {
      err = p->factory->CreateStreamFromMemory(&p->stream, buffer, static_cast<size_t>(size));
    } else {
      auto* w = static_cast<WindowStream*>(XPSImageAlloc(image, sizeof(WindowStream)));
      if (!w) return XPS_E_MEMORY;
      w->ws.Close = WindowClose;
      w->ws.EOS = WindowEOS;
      w->ws.Read = WindowRead;
      w->ws.Write = WindowWrite;
      w->ws.SetPos = WindowSetPos;
      w->ws.GetPos = WindowGetPos;
      w->image = image;
      w->buffer = buffer;
      w->capacity = capacity;
      w->partSize = size;
      // The first window is already in the buffer from the read above. windowStart and position
      // are not set here, so they depend on the block being zeroed.
      w->windowLength = capacity;
      p->stream = &w->ws;
    }
  }
  if (err == WMP_errSuccess)
    err = p->codecFactory->CreateCodec(&IID_PKImageWmpDecode, reinterpret_cast<void**>(&p->decoder));
  if (err == WMP_errSuccess) {
    err = p->decoder->Initialize(p->decoder, p->stream);
    // Set even when Initialize failed. From here on releasing the decoder closes the stream, and
    // p->stream is cleared so that WmpFinish does not close it a second time.
    p->decoder->fStreamOwner = !0;  // its release closes the stream
    p->stream = nullptr;
  }
  if (err != WMP_errSuccess) return MapError(err);
  PKImageDecode* d = p->decoder;
  // jxrlib decodes whatever its stream gives and runs past the end of its
  // own tables on the stale bytes of a part that ends early: a part that
  // does not hold the image data its directory names, or whose alpha plane
  // would start beyond its end, is refused. (jxrlib's alpha byte count is
  // not the directory's, so only the alpha offset is checked.)
  const WmpDEMisc& misc = d->WMP.wmiDEMisc;
  // Added in 64 bits so that two large 32-bit values cannot wrap round and pass the test. An alpha
  // offset of 0 passes, as size is at least 1 here.
  if (uint64_t{misc.uImageOffset} + misc.uImageByteCount > size || misc.uAlphaOffset >= size)
    return XPS_E_WMPHOTO;

  // An embedded profile, when the container has one.
  U32 iccSize = 0;
  // Asked twice, first without a buffer for the size and then for the bytes. This has to come
  // before the colour format switch, which looks at profileEmbedded. A profile that cannot be
  // fetched is no error.
  if (d->GetColorContext(d, nullptr, &iccSize) == WMP_errSuccess && iccSize > 0 && iccSize <= capacity) {
    image->profileEmbedded = static_cast<uint8_t*>(XPSImageAlloc(image, iccSize));
    if (!image->profileEmbedded) return XPS_E_MEMORY;
    if (d->GetColorContext(d, image->profileEmbedded, &iccSize) != WMP_errSuccess) {
      XPSImageFree(image->profileEmbedded);
    } else {
      image->profileEmbeddedSize = iccSize;
    }
  }

  I32 width = 0, height = 0;
  if ((err = d->GetSize(d, &width, &height)) != WMP_errSuccess) return MapError(err);
  if (width <= 0 || height <= 0) return XPS_E_WMPHOTO;
  const ORIENTATION orientation = d->WMP.fOrientationFromContainer ? d->WMP.oOrientationFromContainer : O_NONE;
  const bool turned = orientation >= O_RCW && orientation <= O_RCW_FLIPVH;
  image->width = static_cast<uint32_t>(turned ? height : width);
  image->height = static_cast<uint32_t>(turned ? width : height);
  // A picture with an orientation is decoded as one stripe of its full height; others go 16 rows
  // at a time. The height used here is the one after turning: a picture of 300 by 200 with a
  // quarter turn is delivered as 200 by 300.
  p->stripeHeight = orientation == O_NONE && image->height > kStripeRows ? kStripeRows : image->height;
  Float rx = 0, ry = 0;
  d->GetResolution(d, &rx, &ry);
  image->xResolution = static_cast<uint16_t>(rx > 0 && rx < 65536 ? rx : 0);
  image->yResolution = static_cast<uint16_t>(ry > 0 && ry < 65536 ? ry : 0);

  PKPixelFormatGUID format;
  if ((err = d->GetPixelFormat(d, &format)) != WMP_errSuccess) return MapError(err);
  p->info.pGUIDPixFmt = &format;
  if (PixelFormatLookup(&p->info, LOOKUP_FORWARD) != WMP_errSuccess) return XPS_E_WMPHOTO;
  const PKPixelInfo& info = p->info;
  image->hasAlpha = (info.grBit & PK_pixfmtHasAlpha) ? 1 : 0;
  p->bgr = (info.grBit & PK_pixfmtBGR) != 0;
  // Alpha is decoded only when asked for.
  d->WMP.wmiSCP.uAlphaMode = image->hasAlpha ? 2 : 0;
  size_t channels = info.cChannel;
  switch (info.cfColorFormat) {
    case CF_RGB:
    case CF_RGBE:
      image->components = 3;
      break;
    case Y_ONLY:
    case CMYK:
    case NCOMPONENT:
      if (channels <= (image->hasAlpha ? 1u : 0u)) return XPS_E_WMPHOTO;
      image->components = static_cast<uint16_t>(channels - (image->hasAlpha ? 1 : 0));
      // Without a profile, more than three channels become four components: of six channels the
      // first four are delivered, and ConvertRow steps over the others.
      if (image->components > 3 && info.cfColorFormat == NCOMPONENT && !image->profileName &&
          !image->profileEmbedded)
        image->components = 4;
      break;
    default:
      return XPS_E_WMPHOTO;
  }
  switch (info.bdBitDepth) {
    case BD_1:
      if (image->components != 1 || image->hasAlpha) return XPS_E_WMPHOTO;
      image->bitsPerComponent = 1;
      break;
    case BD_8: case BD_16: case BD_5: case BD_565:
      image->bitsPerComponent = 8;
      break;
    case BD_16S: case BD_16F: case BD_32S: case BD_32F: case BD_10:
      image->bitsPerComponent = 8;
      image->scRGB = 1;
      break;
    default:
      image->bitsPerComponent = 0;  // the first row says 20
      break;
  }
  p->pixelBytes = info.cbitUnit / 8;
  const uint64_t rowBits = uint64_t{info.cbitUnit} * image->width;
  // jxrlib writes whole macroblocks: room for 16 more pixels a row.
  p->stride = static_cast<size_t>((rowBits + 7) / 8 + 16 * uint64_t{info.cbitUnit});
  p->rowBytes = image->bitsPerComponent == 1 ? (size_t{image->width} + 7) / 8
                                             : size_t{image->width} * image->components;
  if (image->hasAlpha) {
    p->alpha = static_cast<uint8_t*>(XPSImageAlloc(image, image->width));
    if (!p->alpha) return XPS_E_MEMORY;
  }
  p->row = static_cast<uint8_t*>(XPSImageAlloc(image, p->rowBytes + 4));
  // Rounded up to whole macroblock rows, because jxrlib writes those: a stripe of 40 rows reserves
  // 48.
  const uint64_t stripeRows = (uint64_t{p->stripeHeight} + kStripeRows - 1) / kStripeRows * kStripeRows;
  p->stripe = static_cast<uint8_t*>(XPSImageAlloc(image, uint64_t{p->stride} * stripeRows));
  if (!p->row || !p->stripe) return XPS_E_MEMORY;
  return XPS_OK;
}

}  // namespace

int32_t XPSImageWmpDecode(XPSDecodedImage* image) {
  image->readRow = nullptr;
  image->finish = nullptr;
  const int32_t rc = WmpSetup(image);
  if (rc != XPS_OK) {
    WmpFinish(image);
    XPSImageFree(image->profileEmbedded);
    image->profileEmbeddedSize = 0;
    // XPS_SPECIAL means that the part is not handled here, not that it is damaged, so the stream
    // goes back to its start for the next reader. Other errors leave it where it stopped.
    if (rc == XPS_SPECIAL) XPSImageRestartStream(image);
    return rc;
  }
  image->readRow = WmpReadRow;
  image->finish = WmpFinish;
  return XPS_OK;
}
