// The job test host and the page-element stand-ins; see xps_job_host.h.
#include "tests/core/xps/xps_job_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ccm/rmutil.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/xps/ticket/xps_printticket.h"
#include "platform/diag.h"
#include "platform/heap.h"
#include "tests/core/xps/stubs/xps_stubs.h"

// ---------------------------------------------------------------- sides

std::string XPSTestSide::Short() const {
  std::string s = "(";
  s += std::to_string(pageSequence);
  s += ',';
  s += page;
  s += backSide ? ",B)" : ",F)";
  return s;
}

// Corners outside the raster are clamped, and an empty or inverted rectangle gives false. So does
// a side whose raster was not kept, since its width and height stay 0.
bool XPSTestSide::Inked(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
  for (int32_t y = std::max(0, y0); y < std::min(y1, height); ++y)
    for (int32_t x = std::max(0, x0); x < std::min(x1, width); ++x) {
      const uint8_t* row = raster.data() + size_t(y) * size_t(rowBytes);
      if (bits == 8) {
        if (row[x] != 0) return true;
        continue;
      }
      // Pixels are tested in the word's value, not in its bytes: pixel 37 lies in word 1 under the
      // mask 0x80000000 >> 5 = 0x04000000.
      uint32_t word;
      memcpy(&word, row + size_t(x / 32) * 4, 4);
      if (word & (0x80000000u >> (x % 32))) return true;
    }
  return false;
}

XPSTestJobHost::XPSTestJobHost() {
  defaultResolution = 96;
  // The callback reads jobCopies and nUpPagesPerSheet when it runs, so a test may set them after
  // construction. It captures this, so a copied host would still answer with the fields of the
  // original.
  afterDefaults = [this](XPSPrintTicketSettings* s) {
    s->job.copies = jobCopies;
    if (nUpPagesPerSheet) s->job.document.nUp.pagesPerSheet = nUpPagesPerSheet;
  };
}

std::string XPSTestJobHost::SidesShort() const {
  std::string s;
  for (const XPSTestSide& side : sides) {
    if (!s.empty()) s += ' ';
    s += side.Short();
  }
  return s;
}

// ---------------------------------------------------------------- queries

namespace {

// Lists of the object-types record: a count and ten kinds each.
void ObjectTypes(XPSTestJobHost* host, uint8_t* record) {
  host->objectTypeRecords.emplace_back(record, record + XPS_QUERY_OBJECT_TYPES_SIZE);
  RMKindList lists[3];
  memcpy(lists, record, sizeof lists);
  // The second and third lists are rebuilt from the first, and whatever the caller left there
  // survives only in the copy saved above. With 1, 4, 7 asked, 4 and 7 owned and 1 and 7 flagged,
  // the second list becomes 4, 7 and the third 7, because a flagged kind that is not owned is
  // passed over. Each asked kind adds at most one entry, so the bound of 10 holds for all three
  // lists.
  lists[1] = RMKindList{};
  lists[2] = RMKindList{};
  for (int32_t i = 0; i < lists[0].count && i < 10; ++i) {
    const int32_t k = lists[0].kinds[i];
    auto named = [k](const std::vector<int32_t>& v) { return std::find(v.begin(), v.end(), k) != v.end(); };
    if (!named(host->ownKinds)) continue;
    lists[1].kinds[lists[1].count++] = k;
    if (named(host->flaggedKinds)) lists[2].kinds[lists[2].count++] = k;
  }
  memcpy(record, lists, sizeof lists);
}

// A device profile for a kind-4 request that carries no data of its own.
void Supply(XPSTestJobHost* host, RMResourceRequest* r) {
  // A request that already has data stays as it came. An unreadable or empty file also leaves the
  // request untouched and uncounted.
  if (r->kind != 4 || r->callerData || r->data || host->deviceProfilePath.empty()) return;
  const std::vector<uint8_t> bytes = XPSTestLoadFile(host->deviceProfilePath);
  if (bytes.empty()) return;
  void* data = malloc(bytes.size());
  if (!data) return;
  memcpy(data, bytes.data(), bytes.size());
  // The identity is a hash of the file's bytes followed by zeros, so the same profile gets the
  // same identity in every request.
  uint32_t hash = 2166136261u;
  for (uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
  memset(r->identity, 0, sizeof r->identity);
  memcpy(r->identity, &hash, sizeof hash);
  r->data = data;
  r->size = int32_t(bytes.size());
  r->dataKind = RM_DATA_MEMORY;
  // This flag is what Free() looks for when the request comes back; the block comes from malloc
  // and has to end in free.
  r->dataFlags = RM_DATA_OWNED;
  r->source = RM_FROM_HOST;
  host->supplied++;
}

void Free(XPSTestJobHost* host, RMResourceRequest* r) {
  // Only blocks that carry the owned flag are released. Clearing the pointer and the flags makes a
  // second call on the same record do nothing, so freed can be compared with supplied.
  if (!(r->dataFlags & RM_DATA_OWNED) || !r->data) return;
  free(r->data);
  r->data = nullptr;
  r->dataFlags = 0;
  host->freed++;
}

}  // namespace

int32_t XPSTestJobQuery(XPSJob* job, uint32_t type, void* buffer, uint64_t size) {
  // The handlers below check the announced size before they count the query, so host->queries
  // holds only well-formed calls for them.
  if (!job || !buffer) return XPS_E_PARAM;
  auto* host = static_cast<XPSTestJobHost*>(job->hostData);
  switch (type) {
    case XPS_QUERY_OUTPUT_FORMAT:
      if (size != XPS_QUERY_FORMAT_SIZE) return XPS_E_UNDEFINED;
      host->queries[type]++;
      // The proposal has to be saved first, because the answer overwrites it in the same buffer.
      host->proposedFormats.push_back(*static_cast<uint32_t*>(buffer));
      *static_cast<uint32_t*>(buffer) = uint32_t(host->format);
      return 0;
    case XPS_QUERY_COLOR_CHANGED:
      if (size != XPS_QUERY_FORMAT_SIZE) return XPS_E_UNDEFINED;
      host->queries[type]++;
      *static_cast<uint32_t*>(buffer) = host->colorDataChanged;
      return 0;
    case XPS_QUERY_OBJECT_TYPES:
      if (size != XPS_QUERY_OBJECT_TYPES_SIZE) return XPS_E_UNDEFINED;
      host->queries[type]++;
      ObjectTypes(host, static_cast<uint8_t*>(buffer));
      return 0;
    case XPS_QUERY_COLOR_RESOURCES:
    case XPS_QUERY_FREE_COLOR_RESOURCES: {
      int32_t count;
      memcpy(&count, buffer, sizeof count);
      // Logged ahead of the checks, so a test can also see calls that are refused.
      host->resourceCalls.emplace_back(type, size);
      // The size covers the request array that the set points at, not the set in the buffer: three
      // requests must announce 3 * XPS_COLOR_RESOURCE_REQUEST_SIZE. A negative count is refused
      // first, as the cast would turn it into a huge one.
      if (count < 0 || size != uint64_t(count) * XPS_COLOR_RESOURCE_REQUEST_SIZE) return XPS_E_UNDEFINED;
      host->queries[type]++;
      if (type == XPS_QUERY_COLOR_RESOURCES && host->resourceResult != 0) return host->resourceResult;
      // Served on a byte copy of exactly the declared size, record by record
      // at the declared stride: records shorter than the size announced show
      // up as an over-read, and a stride that differs as misplaced fields.
      uint8_t* array = reinterpret_cast<uint8_t*>(static_cast<RMRequestSet*>(buffer)->requests);
      if (count > 0 && !array) return XPS_E_UNDEFINED;
      std::vector<uint8_t> bytes(size);
      if (size) memcpy(bytes.data(), array, size);
      for (int32_t i = 0; i < count; ++i) {
        RMResourceRequest r;
        uint8_t* at = bytes.data() + uint64_t(i) * XPS_COLOR_RESOURCE_REQUEST_SIZE;
        memcpy(&r, at, sizeof r);
        if (type == XPS_QUERY_COLOR_RESOURCES)
          Supply(host, &r);
        else
          Free(host, &r);
        memcpy(at, &r, sizeof r);
      }
      // Data pointers and flags set on the copy reach the caller only through this step.
      if (size) memcpy(array, bytes.data(), size);
      return 0;
    }
    default:
      // Known types not handled above go to the print-ticket host; onAdjust then sees the settings
      // as that host left them, whatever result it returned.
      if (type >= XPS_QUERY_TYPE_COUNT) return XPS_NOT_FOUND;
      int32_t r = XPSTestHostQuery(job, type, buffer, size);
      if (type == XPS_QUERY_ADJUST_PRINT_TICKET && host->onAdjust)
        host->onAdjust(static_cast<XPSPrintTicketSettings*>(buffer));
      return r;
  }
}

// ---------------------------------------------------------------- page callback

namespace {

struct PlaneList {
  int count;
  DLPlaneKind kinds[4];
};

// Bits 16 to 19 hold the component count less one, and 0x2000 selects the additive planes: 0x22000
// gives R, G, B and 0x30000 gives C, M, Y, K. The 0x4000 test comes first, so such a format is one
// RGB plane whatever its count. Only the first count entries of the result are meaningful.
PlaneList Planes(DLColorFormat f) {
  const int components = int((f >> 16) & 0xF) + 1;
  const bool additive = f & 0x2000;
  if (f & 0x4000) return {1, {DL_PLANE_RGB}};
  if (components == 1) return {1, {additive ? DL_PLANE_GREY : DL_PLANE_K}};
  if (components == 3) return additive ? PlaneList{3, {DL_PLANE_R, DL_PLANE_G, DL_PLANE_B}}
                                       : PlaneList{3, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y}};
  return {4, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}};
}

// The copy rules of the render filter host.
int32_t HostCopies(const XPSPrintTicketSettings* s) {
  // Job copies count only when job and document are both uncollated. With 2 job, 3 document and 4
  // page copies, a simplex side gets 2 * 3 * 4 = 24, and an N-up simplex side 6, as page copies
  // are left out there. A duplex side gets the page copies only when n is 1 and N-up is off,
  // otherwise a single copy.
  const uint32_t jobFactor = s->job.collate == PTO_Uncollated ? s->job.copies : 1u;
  const uint32_t n = s->document.collate == PTO_Uncollated ? s->document.copies * jobFactor : 1u;
  if (s->duplexOn) return int32_t((n == 1 && !s->nUpActive) ? s->page.copies : 1u);
  return int32_t(s->nUpActive ? n : s->page.copies * n);
}

// Writes widthPixels pixels of each row and drops the padding up to rowBytes. A file that cannot
// be opened is skipped and does not affect the job.
void WriteDump(const std::string& path, const XPSFinishedPage* page, DLColorFormat f, const std::vector<uint8_t>& rows,
               int32_t rowBytes) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return;
  const int32_t bits = ((f >> 6) & 0x7F) + 1;
  const int32_t w = page->widthPixels, h = page->heightPixels;
  if (bits == 1) {
    fprintf(out, "P4\n%d %d\n", w, h);
    const int32_t lineBytes = (w + 7) / 8;
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes), 0);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = rows.data() + size_t(y) * size_t(rowBytes);
      // Rows are native 32-bit words with pixel 0 in bit 31.
      for (int32_t i = 0; i < lineBytes; ++i) {
        uint32_t word;
        memcpy(&word, row + (i / 4) * 4, 4);
        // Shifting the word's value puts pixel 0 first whatever the machine's byte order; copying
        // the bytes on a little-endian machine would swap groups of eight pixels.
        line[size_t(i)] = uint8_t(word >> (24 - 8 * (i % 4)));
      }
      // PBM's 1 is black, as is a set bit of a subtractive plane.
      if (f & 0x2000)
        for (uint8_t& b : line) b = uint8_t(~b);
      fwrite(line.data(), 1, line.size(), out);
    }
  } else {
    fprintf(out, "P5\n%d %d\n255\n", w, h);
    std::vector<uint8_t> line(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
      memcpy(line.data(), rows.data() + size_t(y) * size_t(rowBytes), line.size());
      // PGM's 0 is black, as is full ink (255) of a subtractive plane.
      if (!(f & 0x2000))
        for (uint8_t& b : line) b = uint8_t(255 - b);
      fwrite(line.data(), 1, line.size(), out);
    }
  }
  fclose(out);
}

}  // namespace

// Runs once per finished side, in a fixed order: the test's hook, the name and copy count, the
// bands, the job's counters, and last the record in sides. A failing band leaves early, so that
// side is neither recorded nor counted in the job.
int32_t XPSTestJobPageReady(XPSFinishedPage* page) {
  XPSJob* job = page->job;
  auto* host = static_cast<XPSTestJobHost*>(job->hostData);
  XPSPrintTicketSettings* s = job->ticketSettings;
  if (host->onPage) host->onPage(page);

  XPSTestSide side{};
  side.pageSequence = page->pageSequence;
  side.backSide = page->backSide;
  side.padPage = page->padPage;
  // The drawing stub gathers names until they are taken here. Clearing the list keeps them from
  // showing up on the next side, and with N-up the names of all pages on the sheet are joined by a
  // plus sign.
  std::vector<std::string>& drawn = XPSStubDrawing().drawn;
  for (const std::string& name : drawn)
    if (!name.empty()) side.page += (side.page.empty() ? "" : "+") + name;
  drawn.clear();
  if (page->padPage) side.page = "pad";
  int32_t copies = HostCopies(s);
  // A skipped pad page renders nothing but is still recorded, with 0 copies.
  if (page->padPage && host->skipPadPages) copies = 0;
  side.copies = copies;

  // Every copy is delivered from the same bands; render them once.
  if (copies > 0 && host->renderBands && page->device && page->bandRows > 0) {
    const PlaneList planes = Planes(page->colorFormat);
    const int32_t bits = ((page->colorFormat >> 6) & 0x7F) + 1;
    // The width is rounded up to whole words and the row to a multiple of four bytes. For format 0
    // and 100 pixels, perWord is 32, width 128 and rowBytes (128 + 31) / 8 = 19, cut down to 16.
    const int32_t perWord = (page->colorFormat & 0x4000) ? 1 : std::max(1, 32 / ((page->colorFormat & 0x3F) + 1));
    const int32_t width = (page->widthPixels + perWord - 1) / perWord * perWord;
    const int32_t rowBytes = int32_t(((int64_t(bits) * width + 31) / 8) & ~int64_t(3));
    std::vector<uint8_t> dump;
    if (!host->dumpPrefix.empty() || host->keepRasters) dump.resize(size_t(rowBytes) * size_t(page->heightPixels));
    std::vector<uint8_t> band(size_t(rowBytes) * size_t(page->bandRows));
    for (int p = 0; p < planes.count; ++p) {
      for (int32_t y = 0; y < page->heightPixels; y += page->bandRows) {
        uint32_t format = uint32_t(page->colorFormat);
        // Guard bytes behind the band show an overrun to ASan's eyes too.
        const int32_t r = XPSRenderBand(page, y, &format, planes.kinds[p], int32_t(band.size()), band.data());
        if (r != 0) {
          if (host->renderResult == 0) host->renderResult = r;
          return XPS_ABANDON_PAGE;
        }
        // A band counts as empty, full or drawn, and the counters add up over all planes: 10 bands
        // in 4 planes make 40.
        bool empty = true, full = true;
        for (uint8_t b : band) {
          empty = empty && b == 0;
          full = full && b == 0xFF;
        }
        side.bandsEmpty += empty;
        side.bandsFull += full;
        side.bandsDrawn += !empty && !full;
        if (p == 0 && !dump.empty()) {
          // The last band may reach past the page. With 100 rows and bands of 32, the band at 96
          // has 4 rows to keep, and copying all 32 would overrun the dump.
          const int32_t rows = std::min(page->bandRows, page->heightPixels - y);
          memcpy(dump.data() + size_t(y) * size_t(rowBytes), band.data(), size_t(rows) * size_t(rowBytes));
        }
      }
    }
    if (!host->dumpPrefix.empty()) {
      const char* ext = bits == 1 ? ".pbm" : ".pgm";
      // The number is the side's place in sides, counted from 1. A side with 0 copies writes no
      // file but still uses up its number.
      WriteDump(host->dumpPrefix + std::to_string(host->sides.size() + 1) + ext, page, page->colorFormat, dump,
                rowBytes);
    }
    if (host->keepRasters) {
      // Moving the dump empties it, so this has to follow WriteDump().
      side.raster = std::move(dump);
      side.width = page->widthPixels;
      side.height = page->heightPixels;
      side.rowBytes = rowBytes;
      side.bits = bits;
    }
  }
  if (copies > 1) s->job.pagesSetUp += uint32_t(copies - 1);
  // An even number of copies of a duplex side leaves the sheet where it was.
  if (s->duplexOn && copies > 0 && copies % 2 == 0) job->backSidePending ^= 1;
  // The side is recorded before pageResult goes back, so an injected failure still shows the side
  // that caused it.
  host->sides.push_back(side);
  return host->pageResult;
}

// ---------------------------------------------------------------- page-element services

XPSTestJobServices& XPSTestServices() {
  static XPSTestJobServices s;
  return s;
}

// ---------------------------------------------------------------- runs

XPSTestJobRun::XPSTestJobRun() {
  // The page devices' end-of-page statistics stay out of the test output.
  KeshDiagSetSink([](void*, const char*) {}, nullptr);
  XPSErrorActionTableInit(&actions);
  // The services and the drawing stub are shared by the whole process, so each run resets them.
  // Failures to inject must therefore be set after the run is constructed.
  XPSTestServices() = XPSTestJobServices{};
  XPSStubDrawing() = XPSStubDrawingState{};
  XPSStubDrawing().yieldDrawables = true;
}

int32_t XPSTestJobRun::Run(const std::vector<uint8_t>& data, const XPSHostStreamOptions& options) {
  // A package that fails to open returns here, before the directory is handed over, and the job
  // never starts.
  result = package.OpenMemory(data.data(), data.size(), options);
  if (result != 0) return result;
  XPSPartDirectory* dir = package.dir;
  package.dir = nullptr;  // the job takes it over
  result = XPSProcessJob(&package.ctx, &host, XPSTestJobQuery, XPSTestJobPageReady, package.log, &actions, dir);
  return result;
}

bool XPSTestJobRun::Logged(const std::string& text) const {
  for (const std::string& m : package.messages)
    if (m.find(text) != std::string::npos) return true;
  return false;
}

std::string XPSTestJobRun::Messages() const { return package.AllMessages(); }

std::string XPSTestJobFixture(const std::string& name) { return std::string(XPS_JOB_FIXTURE_DIR) + "/" + name; }
