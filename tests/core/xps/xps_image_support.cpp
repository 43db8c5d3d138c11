/*
 * Runs one image decoder outside the page code and gathers what it delivered into a plain result.
 * XPSTestDecode builds a job and a memory-backed part, opens the part's stream, calls the decoder,
 * reads rows until one is refused or the limit is reached, and then finishes and releases
 * everything. Heap blocks are counted before the part is made and after it is released, so a
 * difference points to memory the decoder left behind. The order of the releases matters, because
 * a capped heap may be destroyed at the end.
 */
#include "tests/core/xps/xps_image_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/xps/package/xps_ref.h"
#include "platform/heap.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace {

const char* PartName(XPSPart* part) { return AsImageTestPart(part)->name.c_str(); }
uint32_t PartSize(XPSPart* part) { return AsImageTestPart(part)->declaredSize; }

int32_t PartOpen(XPSPart* part, XPSInputStream** stream) {
  XPSImageTestPart* p = AsImageTestPart(part);
  // Failed opens count too, so failOpenAt 0 fails the first open; the default of -1 is never
  // reached.
  if (p->opens++ == p->failOpenAt) return XPS_E_IO;
  return XPSHostStreamCreateFromMemory(part->memoryContext, p->bytes.data(), p->bytes.size(), p->options, stream);
}

void PartDestroy(void* part, void*, void*, void*) { delete static_cast<XPSImageTestPart*>(part); }

}  // namespace

XPSImageTestJob::XPSImageTestJob() {
  // The job points into this object's own package, so a copy of the object would still refer to
  // the original.
  job.memoryContext = &ctx;
  job.schemaHandlers = XPSStubSchemaHandlers();
  job.errorLog = package.log;
}

size_t XPSImageTestJob::BlocksInUse() const { return KeshHeapBlocksInUse(heap); }

XPSPart* XPSImageTestPartCreate(PMContext* ctx, const std::string& name, const std::vector<uint8_t>& bytes,
                                const XPSHostStreamOptions& options, int64_t declaredSize) {
  auto* p = new XPSImageTestPart{};
  // AsImageTestPart and PartDestroy cast between the part and its wrapper, which works only while
  // the part sits at offset 0.
  static_assert(offsetof(XPSImageTestPart, part) == 0);
  p->part.ref.refCount = 1;
  p->part.ref.destroy = PartDestroy;
  p->part.name = PartName;
  p->part.size = PartSize;
  p->part.XPSInputStreamHandleOpen = PartOpen;
  p->part.memoryContext = ctx;
  p->name = name;
  p->bytes = bytes;
  p->declaredSize = declaredSize < 0 ? static_cast<uint32_t>(bytes.size()) : static_cast<uint32_t>(declaredSize);
  p->options = options;
  return &p->part;
}

size_t XPSTestRowBytes(const XPSDecodedResult& r) {
  return r.bits == 1 ? (size_t{r.width} + 7) / 8 * r.components : size_t{r.width} * r.components;
}

XPSDecodedResult XPSTestDecode(XPSImageDecodeFn decoder, const std::vector<uint8_t>& bytes,
                               const XPSDecodeOptions& options) {
  XPSDecodedResult r;
  XPSImageTestJob job;
  // A capped heap of its own stands in for the job's while the decoder runs.
  HANDLE own = job.ctx.heap;
  HANDLE capped = options.heapMaximum ? HeapCreate(0, 0, options.heapMaximum) : nullptr;
  if (capped) job.ctx.heap = capped;
  // Counted after the heap switch, so that both counts come from the same heap.
  const size_t blocksBefore = KeshHeapBlocksInUse(job.ctx.heap);
  XPSPart* part = XPSImageTestPartCreate(&job.ctx, options.name, bytes, options.stream, options.declaredSize);
  XPSDecodedImage image{};
  image.imageName = options.name;
  image.profileName = options.profileName;
  image.part = part;
  image.job = &job.job;
  // On a failed open the result keeps its default setup of -1. The part is released before its
  // heap is destroyed.
  if (XPSPartOpenStream(part, &image.stream) != 0) {
    XPSRelease(part);
    if (capped) {
      job.ctx.heap = own;
      HeapDestroy(capped);
    }
    return r;
  }
  // The countdown starts once the part and stream exist, so it covers the decoder's allocations
  // and not the helper's.
  if (options.failAllocationAfter >= 0) KeshHeapFailAfter(job.ctx.heap, options.failAllocationAfter);
  r.setup = decoder(&image);
  if (r.setup == XPS_SPECIAL) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    // A decoder that declines must leave the stream at its start. Up to 16 bytes are compared with
    // the part, and an empty part must give no bytes.
    r.streamAtStart = XPSInputStreamRequest(image.stream, &data, &n) == 0 &&
                      (bytes.empty() ? n == 0 : (n > 0 && std::memcmp(data, bytes.data(), std::min<size_t>(n, 16)) == 0));
    XPSInputStreamConsume(image.stream, XPS_CONSUME_REWIND);
  }
  if (r.setup == XPS_OK) {
    r.width = image.width;
    r.height = image.height;
    r.xResolution = image.xResolution;
    r.yResolution = image.yResolution;
    r.components = image.components;
    r.bits = image.bitsPerComponent;
    r.scRGB = image.scRGB;
    r.hasAlpha = image.hasAlpha;
    if (image.profileEmbedded)
      r.profile.assign(reinterpret_cast<const char*>(image.profileEmbedded), image.profileEmbeddedSize);
    const size_t rowBytes = XPSTestRowBytes(r);
    image.clippedOut = options.clippedOut;
    // The limit stops a decoder that keeps delivering rows; if it is reached, rowResult stays -1.
    while (r.rowsRead < options.maxRows) {
      const int32_t rc = image.readRow(&image);
      if (rc != XPS_OK) {
        r.rowResult = rc;
        break;
      }
      ++r.rowsRead;
      if (image.row) r.pixels.append(reinterpret_cast<const char*>(image.row), rowBytes);
      if (image.hasAlpha && image.alphaRow) r.alpha.append(reinterpret_cast<const char*>(image.alphaRow), image.width);
    }
    image.finish(&image);
    image.finish(&image);  // twice is harmless
  } else if (image.readRow || image.finish || image.decoderPrivate || image.workBuffer || image.profileEmbedded) {
    // Nobody calls finish after a failed set-up, so whatever the decoder left in the record would
    // leak.
    r.messages.push_back("failed set-up left decoder state behind");
  }
  // Injected failures are switched off before the clean-up.
  KeshHeapFailAfter(job.ctx.heap, -1);
  // The profile outlives finish and must be freed before the final count, or it would show up as a
  // leak.
  XPSImageFree(image.profileEmbedded);
  XPSRelease(image.stream);
  // Read before the release below, which may delete the part.
  r.partOpens = AsImageTestPart(part)->opens;
  XPSRelease(part);
  const size_t blocksAfter = KeshHeapBlocksInUse(job.ctx.heap);
  // The sizes are unsigned, so a smaller final count is reported as 0 and does not wrap.
  r.blocksAfter = blocksAfter > blocksBefore ? blocksAfter - blocksBefore : 0;
  if (capped) {
    // The job gets its own heap back before the capped one goes, since its destructor runs later.
    job.ctx.heap = own;
    HeapDestroy(capped);
  }
  for (const std::string& m : job.messages) r.messages.push_back(m);
  return r;
}

std::vector<uint8_t> XPSTestReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives the same empty result as an empty file.
  if (!f) return out;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}
