// See xps_image_fake.h.
#include "tests/core/xps/xps_image_fake.h"

#include <cstring>

#include "core/xps/package/xps_ref.h"
#include "core/xps/xps_job.h"

namespace xpsimg {

namespace {

// The low byte goes first, so 258 is written as 02 01 00 00, the order Get32 reads back.
void Put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(char((v >> (8 * i)) & 0xFF));
}
void Put16(std::string* s, uint16_t v) {
  s->push_back(char(v & 0xFF));
  s->push_back(char(v >> 8));
}

// Reading state of one image, held through decoderPrivate from Decode until Finish deletes it. The
// cursor is the byte offset of the next row and next is its index.
struct Private {
  std::vector<uint8_t> data;
  size_t cursor = 0;
  uint32_t next = 0;
  uint64_t rowBytes = 0;
};

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::vector<uint8_t> ReadAll(XPSInputStream* s) {
  std::vector<uint8_t> out;
  for (;;) {
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    // A failed request ends the loop just as the end of data does, so the caller sees a shorter
    // buffer and no error.
    if (XPSInputStreamRequest(s, &p, &n) != 0 || n == 0) break;
    out.insert(out.end(), p, p + n);
    if (XPSInputStreamConsume(s, int32_t(n)) != 0) break;
  }
  return out;
}

void Finish(XPSDecodedImage* im) {
  ++Log().finishes;
  auto* p = static_cast<Private*>(im->decoderPrivate);
  delete p;
  // Clearing the pointers makes a second call harmless to memory, although the log still counts
  // it.
  im->decoderPrivate = nullptr;
  if (im->row) CoreHeapFree(im->row);
  if (im->alphaRow) CoreHeapFree(im->alphaRow);
  im->row = im->alphaRow = nullptr;
}

int32_t ReadRow(XPSDecodedImage* im) {
  auto* p = static_cast<Private*>(im->decoderPrivate);
  if (p->next >= im->height) return XPS_END_OF_DATA;
  // The injected failure leaves next and the cursor alone, so a retry fails on the same row, and
  // it is not counted in rowReads.
  if (int32_t(p->next) == Log().failRow) return XPS_E_IO;
  ++Log().rowReads;
  // Alpha follows the colour bytes of its row: 10 pixels of 3 components at 8 bits with alpha need
  // 30 + 10 = 40 bytes.
  const uint64_t need = p->rowBytes + (im->hasAlpha ? im->width : 0);
  if (p->cursor + need > p->data.size()) return XPS_E_IO;
  memcpy(im->row, p->data.data() + p->cursor, size_t(p->rowBytes));
  if (im->hasAlpha) memcpy(im->alphaRow, p->data.data() + p->cursor + p->rowBytes, im->width);
  p->cursor += need;
  ++p->next;
  return 0;
}

int32_t Decode(XPSDecodedImage* im, const char* slot) {
  // Logged before the format check, so a refused image still shows which slots were tried; setups
  // counts the accepted ones.
  Log().calls.push_back(slot);
  std::vector<uint8_t> data = ReadAll(im->stream);
  if (data.size() < 24 || memcmp(data.data(), "KFIM", 4) != 0) return 1;
  ++Log().setups;
  const uint8_t* h = data.data();
  im->width = Get32(h + 4);
  im->height = Get32(h + 8);
  im->components = h[12];
  im->bitsPerComponent = h[13];
  im->hasAlpha = h[14];
  im->scRGB = h[15];
  im->xResolution = uint16_t(h[16] | h[17] << 8);
  im->yResolution = uint16_t(h[18] | h[19] << 8);
  const uint32_t profile = Get32(h + 20);
  auto* p = new Private;
  // Rows start after the 24-byte header and the profile, so a 100-byte profile puts the first row
  // at 124.
  p->cursor = 24 + size_t(profile);
  // One-bit rows round up to whole bytes: width 10 gives 17 / 8 = 2 bytes per component. This must
  // agree with FakeImage::RowBytes.
  p->rowBytes = im->bitsPerComponent == 1 ? (uint64_t(im->width) + 7) / 8 * im->components : uint64_t(im->width) * im->components;
  im->decoderPrivate = p;
  PMContext* memory = im->job->memoryContext;
  if (profile) {
    // Finish does not free this copy; the code that runs the decoder has to.
    im->profileEmbedded = static_cast<uint8_t*>(CoreHeapAlloc(memory, profile, PM_CLASS_DISPLAY, PM_HERE));
    memcpy(im->profileEmbedded, h + 24, profile);
    im->profileEmbeddedSize = profile;
  }
  im->row = static_cast<uint8_t*>(CoreHeapAlloc(memory, size_t(p->rowBytes), PM_CLASS_DISPLAY, PM_HERE));
  if (im->hasAlpha) im->alphaRow = static_cast<uint8_t*>(CoreHeapAlloc(memory, im->width, PM_CLASS_DISPLAY, PM_HERE));
  p->data = std::move(data);
  im->readRow = ReadRow;
  im->finish = Finish;
  return 0;
}

int32_t Wmp(XPSDecodedImage* im) { return Decode(im, "wmp"); }
int32_t Jpeg(XPSDecodedImage* im) { return Decode(im, "jpeg"); }
int32_t Png(XPSDecodedImage* im) { return Decode(im, "png"); }
int32_t Tiff(XPSDecodedImage* im) { return Decode(im, "tiff"); }

}  // namespace

std::string FakeImage::Bytes() const {
  std::string s = "KFIM";
  Put32(&s, width);
  Put32(&s, height);
  s.push_back(char(components));
  s.push_back(char(bits));
  s.push_back(char(alpha));
  s.push_back(char(scRGB));
  Put16(&s, xdpi);
  Put16(&s, ydpi);
  Put32(&s, uint32_t(profile.size()));
  s.append(profile.begin(), profile.end());
  for (uint32_t y = 0; y < height; ++y) {
    // Supplied rows are written at whatever length they have, so a short one shifts those after
    // it. Missing rows become zeros, and missing alpha rows become 255.
    if (y < rows.size()) s.append(rows[y].begin(), rows[y].end());
    else s.append(size_t(RowBytes()), '\0');
    if (alpha) {
      if (y < alphaRows.size()) s.append(alphaRows[y].begin(), alphaRows[y].end());
      else s.append(width, char(255));
    }
  }
  return s;
}

FakeLog& Log() {
  static FakeLog log;
  return log;
}

FakeDecoders::FakeDecoders() {
  // The table entries are saved whole but only their decode pointers are replaced. Nested
  // instances must be destroyed in reverse order.
  memcpy(saved, XPSImageDecoders, sizeof saved);
  XPSImageDecoders[0].decode = Wmp;
  XPSImageDecoders[1].decode = Jpeg;
  XPSImageDecoders[2].decode = Png;
  XPSImageDecoders[3].decode = Tiff;
  // The log starts afresh here, so a test must set failRow after constructing this object.
  Log() = FakeLog{};
}

FakeDecoders::~FakeDecoders() { memcpy(XPSImageDecoders, saved, sizeof saved); }

}  // namespace xpsimg
