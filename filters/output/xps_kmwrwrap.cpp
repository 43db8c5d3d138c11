// The KMWR wrapper: PJL job control, the KMWR document, page and data-block
// records, and the outside renderer that makes the data.
#include "filters/output/xps_kmwrwrap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/pxc.h"
#include "driver/utl.h"
#include "filters/output/jcr.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/spooler.h"
#include "platform/sync.h"
#include "platform/text.h"

// Drives an outside renderer library through one print job and frames its output as KMWR records
// between PJL lines. DoStartJob loads the library and its settings, DoStartDoc registers
// AddDataBlock as the output callback with m_pScanOut as its target, and DoStartPage resets the
// block counters and writes the page header. DoBand collects raster lines in blockA_ and blockB_
// until a block is complete, renders it and sends what the callback gathered. DoEndPage fills the
// page up with white blocks. The flags rendererOpen_ and jobEnded_ keep the shutdown from running
// twice.
#define UTL_MODULE "xps_kmwrwrap"

namespace keshoutput {

namespace {

// Setting values paired with the tray byte of the KMWR page header: 68 gives 1 and 308 gives 255.
// DoStartDoc passes 0 as the fallback.
constexpr ValueCode kTrays[] = {{309, 0}, {68, 1}, {69, 2}, {67, 0}, {308, 255}};
// The code is more than a header byte. Value 504 becomes 18, which is kGlossyFilm and sets bit 0
// in SettingSet. Values may share a code, as 503 and 500 share 21.
constexpr ValueCode kMedia[] = {{49, 1},   {300, 5},  {60, 9},   {504, 18}, {503, 21}, {500, 21},
                                {491, 23}, {546, 24}, {502, 25}, {65, 1},   {299, 1}};
// Codes must stay below 128, because the page header keeps bit 7 of the paper byte for the tall
// flag: value 26 on a tall page gives 4 | 0x80 = 0x84.
constexpr ValueCode kPapers[] = {
    {26, 4},    {27, 5},    {28, 6},    {29, 7},    {30, 13},   {31, 14},   {420, 15},  {805, 17},
    {551, 18},  {421, 18},  {48, 31},   {35, 32},   {32, 36},   {799, 37},  {33, 38},   {298, 41},
    {297, 40},  {296, 44},  {806, 45},  {46, 66},   {47, 67},   {41, 80},   {42, 81},   {43, 83},
    {44, 84},   {45, 85},   {1191, 114}, {1188, 115}, {1189, 116}, {1192, 119}};

constexpr DWORD kItemQualityBalance = 375;
constexpr DWORD kGlossyFilm = 18;
constexpr DWORD kDensityOn = 343;
constexpr DWORD kFakeBlackTextResolution = 150;
constexpr DWORD kFakeBlackText = 0x10100;
constexpr DWORD kFlagsB = 0x4000008;
constexpr DWORD kFlagsA = 8;
constexpr DWORD kRop = 0x88;
// A band whose renderer output cannot be written whole.
constexpr HRESULT kBandLost = E_ABORT;

const char16_t kCommon[] = u"Common";

std::string Narrow(const std::u16string& s) { return KeshUtf8FromWide(std::u16string_view(s)); }

// Copies a wide text into a 260-character buffer, terminated; false when it
// does not fit.
bool CopyPath(WCHAR* to, const std::u16string& from) {
  // The terminator needs a place too, so a text of 259 characters is the longest that passes. The
  // target must not be null; DoStartJob checks that before it calls OpenRenderer.
  if (from.size() >= kKmwrPathBytes) return false;
  std::copy(from.begin(), from.end(), to);
  to[from.size()] = 0;
  return true;
}

}  // namespace

// Each setting adds its own bits, and DoStartPage turns the sum into the name of a settings
// section. Media code 18 with quality 1421 and density 343 gives 1 + 32 + 256 = 289, so section
// Set289 is read. Values that match no test add nothing, which leads to Set0.
DWORD CKmwrWrapper::SettingSet(DWORD mediaCode, DWORD quality, DWORD density) {
  DWORD n = 0;
  if (mediaCode == kGlossyFilm) n |= 1;
  if (quality == 1420) n |= 16;
  if (quality == 1421) n |= 32;
  if (quality == 1422) n |= 48;
  if (density == kDensityOn) n |= 256;
  return n;
}

// A failed allocation is not reported here; DoStartJob tests the three pointers and refuses the
// job if one is null. The path buffers start zeroed and read as empty strings until OpenRenderer
// fills them.
CKmwrWrapper::CKmwrWrapper(IPrintWriteStream* stream) : CImageWrapper(stream) {
  m_lpModelIniFileName = new (std::nothrow) WCHAR[kKmwrPathBytes]();
  rendererPath_ = new (std::nothrow) WCHAR[kKmwrPathBytes]();
  m_pScanOut = new (std::nothrow) ScanOutBlocks{};
}

CKmwrWrapper::~CKmwrWrapper() {
  // A job that never reached its end still shuts the renderer down.
  if (rendererOpen_) pr_.pr_end(renderer_);
  rendererOpen_ = false;
  // Must follow pr_end, because it frees the working memory and unmaps the model data that the
  // renderer was given. After a finished job it finds null pointers.
  CloseRenderer();
}

// An absent key reads as 0, so callers cannot tell it from a stored 0; memSize and yreso are
// therefore tested for 0 before use. The answer is also 0 once CloseRenderer has released the file
// name.
UINT CKmwrWrapper::IniInt(const std::u16string& section, const char16_t* key) const {
  if (!m_lpModelIniFileName) return 0;
  return GetPrivateProfileIntW(section.c_str(), key, 0, m_lpModelIniFileName);
}

// Reads the [Common] section. An absent key gives an empty string, which OpenRenderer tests for
// gmFile and prender before it relies on the name.
std::u16string CKmwrWrapper::IniString(const char16_t* key) const {
  WCHAR value[kKmwrPathBytes] = {};
  if (!m_lpModelIniFileName) return std::u16string();
  GetPrivateProfileStringW(kCommon, key, u"", value, kKmwrPathBytes, m_lpModelIniFileName);
  return std::u16string(value);
}

void CKmwrWrapper::FreeBlockBuffers() {
  blockA_.reset();
  blockB_.reset();
  blockBytes_ = 0;
}

// Sets each released pointer to null, so a second call has nothing left to do. It also frees the
// path buffers and m_pScanOut, which the constructor allocated, so the object cannot start another
// job afterwards: DoStartJob then fails its null check.
void CKmwrWrapper::CloseRenderer() {
  FreeBlockBuffers();
  if (m_pScanOut) {
    FreeDataBlocks(m_pScanOut);
    delete m_pScanOut;
    m_pScanOut = nullptr;
  }
  delete[] m_lpModelIniFileName;
  m_lpModelIniFileName = nullptr;
  delete[] rendererPath_;
  rendererPath_ = nullptr;
  delete[] rendererMemory_;
  rendererMemory_ = nullptr;
  // View, mapping and file are released in the reverse of the order in which OpenRenderer took
  // them.
  if (gmView_) UnmapViewOfFile(gmView_);
  gmView_ = nullptr;
  if (gmMapping_) CloseHandle(gmMapping_);
  gmMapping_ = nullptr;
  if (gmFile_ && gmFile_ != INVALID_HANDLE_VALUE) CloseHandle(gmFile_);
  gmFile_ = nullptr;
  // The renderer library stays loaded until the process unloads it.
}

// Gathers the pieces in order of dependence: driver folder, settings file, model data, library,
// working memory. The later names come from the settings file, so its path must be set first. A
// failure returns at once with the earlier pieces still held, and DoStartJob calls CloseRenderer
// to release them.
HRESULT CKmwrWrapper::OpenRenderer() {
  // The renderer folder: the printer-driver folder and its "3".
  WCHAR directory[kKmwrPathBytes] = {};
  DWORD needed = 0;
  // The size argument counts bytes, not characters, hence sizeof directory.
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), sizeof directory,
                                  &needed)) {
    UTL_ERR("CKmwrWrapper:: failed to get the printer driver directory\r\n");
    return E_FAIL;
  }
  folder_ = std::u16string(directory) + u"\\3\\";

  // The model settings file: "imgdll" of "filteritems" in the model-dependency XML.
  char name[kKmwrPathBytes] = {};
  if (!pxcGetAttributeValue(settings_, "filteritems", "imgdll", name, sizeof name)) name[0] = 0;
  name[sizeof name - 1] = 0;
  if (!name[0]) {
    UTL_ERR("CKmwrWrapper:: no model settings file (filteritems:imgdll)\r\n");
    return E_FAIL;
  }
  WCHAR wideName[kKmwrPathBytes] = {};
  MultiByteToWideChar(CP_ACP, 0, name, -1, wideName, int(kKmwrPathBytes));
  wideName[kKmwrPathBytes - 1] = 0;
  if (!CopyPath(m_lpModelIniFileName, folder_ + wideName)) {
    UTL_ERR("CKmwrWrapper:: model settings path too long\r\n");
    return E_FAIL;
  }

  // The model data file, mapped read-only for the whole job.
  const std::u16string gmName = IniString(u"gmFile");
  const std::u16string gmPath = folder_ + gmName;
  if (gmName.empty()) {
    UTL_ERR("CKmwrWrapper:: no gmFile in [Common] of %s\r\n", KeshUtf8FromWide(m_lpModelIniFileName).c_str());
    return E_FAIL;
  }
  gmFile_ = CreateFileW(gmPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, the two mapping calls as null. With null
  // for all, each step can test the one before it, and the single check of gmView_ covers the
  // three. An empty model file ends there as well, since Windows does not map a file of zero
  // length.
  if (gmFile_ == INVALID_HANDLE_VALUE) gmFile_ = nullptr;
  if (gmFile_) gmMapping_ = CreateFileMappingW(gmFile_, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (gmMapping_) gmView_ = MapViewOfFile(gmMapping_, FILE_MAP_READ, 0, 0, 0);
  if (!gmView_) {
    UTL_ERR("CKmwrWrapper:: failed to map gmFile %s\r\n", Narrow(gmPath).c_str());
    return E_FAIL;
  }

  // The renderer library and every entry point.
  const std::u16string renderName = IniString(u"prender");
  const std::u16string renderPath = folder_ + renderName;
  // An empty name would leave just the folder path, so it counts as a failed load.
  library_ = renderName.empty() ? nullptr : LoadLibraryW(renderPath.c_str());
  if (!library_) {
    UTL_ERR("CKmwrWrapper:: failed to load prender %s\r\n", Narrow(renderPath).c_str());
    return E_FAIL;
  }
  // Binding goes on after a miss, so that the trace names each absent entry point and not just the
  // first.
  bool bound = true;
#define KMWR_BIND(name, ...)                                                               \
  pr_.name = reinterpret_cast<name##_proc>(GetProcAddress(library_, #name));               \
  if (!pr_.name) {                                                                         \
    UTL_ERR("CKmwrWrapper:: failed to bind %s in %s\r\n", #name, Narrow(renderPath).c_str()); \
    bound = false;                                                                         \
  }
  KMWR_ENTRY_POINTS(KMWR_BIND)
#undef KMWR_BIND
  if (!bound) {
    // Clears the partly filled table, so that no half-bound set of pointers stays behind.
    pr_ = KmwrEntryPoints{};
    return E_FAIL;
  }
  if (!CopyPath(rendererPath_, folder_ + IniString(u"ijrender"))) {
    UTL_ERR("CKmwrWrapper:: renderer path too long\r\n");
    return E_FAIL;
  }

  // The renderer's working memory.
  const UINT memSize = IniInt(kCommon, u"memSize");
  if (memSize == 0) {
    UTL_ERR("CKmwrWrapper:: memSize is 0 in [Common] of %s\r\n", KeshUtf8FromWide(m_lpModelIniFileName).c_str());
    return E_FAIL;
  }
  rendererMemory_ = new (std::nothrow) BYTE[memSize]();
  if (!rendererMemory_) {
    UTL_ERR("CKmwrWrapper:: failed to allocate memSize %u\r\n", memSize);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CKmwrWrapper::DoStartJob(CPropertyMan* store) {
  if (!m_lpModelIniFileName || !m_pScanOut || !rendererPath_) {
    UTL_ERR("failed to pointer m_lpModelIniFileName | m_pScanOut\r\n");
    return E_FAIL;
  }
  SetLayoutFlags(store);
  JobSettings job;
  if (FAILED(DeriveJobSettings(store, &job))) return E_FAIL;
  // Kept for the whole job: the document and page records carry it, and DoEndPage needs it to
  // count sheets.
  duplex_ = DWORD(job.duplex);
  printDensity_ = job.printDensity;

  // Everything the renderer needs is found before the first byte, so that a
  // missing piece leaves the job unwritten.
  if (FAILED(OpenRenderer())) {
    CloseRenderer();
    return E_FAIL;
  }

  DALHANDLE h = settings_;
  jcrWriteCommand(h, stream_, JCR_JOB, 1, nullptr);
  jcrWriteCommand(h, stream_, JCR_AUTOTRAYCHANGE, job.inputBin == 0 ? 1 : 0, nullptr);
  // In PJL, QTY repeats whole sets and COPIES repeats each page, so the collate setting decides
  // which variable carries the number.
  jcrWriteCommand(h, stream_, job.collate ? JCR_QTY : JCR_COPIES, int(job.copies), nullptr);
  jcrWriteCommand(h, stream_, JCR_OUTBIN, job.outputBin, nullptr);
  jcrWriteCommand(h, stream_, JCR_DUPLEX, job.duplex, nullptr);
  jcrWriteCommand(h, stream_, JCR_WHITEPAPERSUPPRESS, job.whitePaper, nullptr);
  jcrWriteCommand(h, stream_, JCR_MIXEDDIRROTATION, job.mixedRotation, nullptr);
  jcrWriteCommand(h, stream_, JCR_ECONOMODE, job.printDensity ? 1 : 2, nullptr);

  const std::u16string common = kCommon;
  // The length must match the buffer that OpenRenderer allocated, so both read the same memSize
  // key.
  renderer_ = pr_.pr_init(rendererMemory_, IniInt(common, u"memSize"));
  // From here on pr_end is owed, by DoEndJob or by the destructor.
  rendererOpen_ = true;
  device_ = KmwrDeviceBlock{};
  limits_ = KmwrLimitBlock{};
  device_.gmFile = gmView_;
  device_.ditCache = IniInt(common, u"ditCache");
  device_.fourCthrech = IniInt(common, u"4Cthrech");
  device_.bandSize = IniInt(common, u"bandsize");
  // The renderer takes these as whole hundredths.
  device_.bgStartp = float(IniInt(common, u"bgStartp") / 100);
  device_.bgSlant = float(IniInt(common, u"bgSlant") / 100);
  device_.ucrStartp = float(IniInt(common, u"ucrStartp") / 100);
  device_.ucrSlant = float(IniInt(common, u"ucrSlant") / 100);
  device_.softtSave = IniInt(common, u"softtSave");
  device_.tsaveRatio = float(IniInt(common, u"tsaveratio") / 100);
  device_.tlimit = IniInt(common, u"tlimit");
  device_.tlimitNum = IniInt(common, u"tlimitnum");
  limits_.tlimitT = IniInt(common, u"tlimitT");
  limits_.tlimitL = IniInt(common, u"tlimitL");
  limits_.tlimitP = IniInt(common, u"tlimitP");
  limits_.tlimitF = IniInt(common, u"tlimitF");
  // The device block points at limits_. Both are members, so the address stays valid after this
  // method returns.
  device_.limits = &limits_;
  pr_.pr_setdevice(renderer_, &device_);
  return S_OK;
}

HRESULT CKmwrWrapper::DoStartDoc(CPropertyMan* store, CDocumentManager*) {
  DocumentInputBin(store);  // traces a tray outside the table
  DWORD v = 0;
  tray_ = StoreValueId(store, PT_SCOPE_DOCUMENT, kItemInputBin, &v) ? DWORD(FindCode(kTrays, v, 0)) : 0;
  // Needed before the first page, because DoStartPage uses it for the header byte and for choosing
  // the setting set.
  media_ = StoreValueId(store, PT_SCOPE_DOCUMENT, kItemMediaType, &v) ? DWORD(FindCode(kMedia, v, 0)) : 0;
  DALHANDLE h = settings_;
  // The previous document left the stream inside the KMWR language: PJL
  // lines may follow only after a universal exit.
  if (documentEnded_) jcrWriteCommand(h, stream_, JCR_UEL, 0, nullptr);
  jcrWriteCommand(h, stream_, JCR_ENTER_LANGUAGE, 4, nullptr);
  const std::u16string common = kCommon;
  SendKmwrDocumentStartCmd(stream_, IniInt(common, u"kmwsrver"), IniInt(common, u"kmwsrrev"),
                           IniInt(common, u"machineid"), duplex_ != 0);
  if (rendererOpen_) {
    pr_.pr_jobstart(renderer_);
    // Output of the renderer arrives in m_pScanOut and does not reach the stream until WriteBlocks
    // sends it. The set must outlive the renderer session, another reason why CloseRenderer comes
    // after pr_end.
    pr_.pr_setoutput(renderer_, 1, m_pScanOut, AddDataBlock);
  }
  sheet_ = 1;
  backSide_ = 0;
  return S_OK;
}

// Configures the renderer for the page, writes the page header and resets the counters that
// BandColor and DoEndPage work with. The tests of yreso and rendererOpen_ come before the first
// renderer call and the first written byte, so a refused page leaves no trace in the stream.
HRESULT CKmwrWrapper::DoStartPage(CPropertyMan* store, CPageManager* page) {
  PageSettings ps;
  if (FAILED(DerivePageSettings(store, page, &ps))) return E_FAIL;
  const LONG scope = LONG(ps.pageNumber);
  LONG xResolution = -1;
  if (!StoreInteger(store, scope, kItemXResolution, &xResolution)) xResolution = -1;
  DWORD v = 0;
  const DWORD paper = StoreValueId(store, scope, kItemPaperSize, &v) ? DWORD(FindCode(kPapers, v, 0)) : 0;
  const DWORD W = ps.imageWidth, H = ps.imageHeight;

  DWORD quality = 0, density = 0;
  if (!StoreValueId(store, PT_SCOPE_JOB, kItemQualityBalance, &quality)) quality = 0;
  if (!StoreValueId(store, PT_SCOPE_JOB, kItemPrintDensity, &density)) density = 0;
  // SettingSet expects this mix: media_ is already a code from kMedia, while quality and density
  // are still setting values.
  const std::u16string set = u"Set" + KeshWideFromUtf8(std::to_string(SettingSet(media_, quality, density)));
  const DWORD xreso = IniInt(set, u"xreso");
  const DWORD yreso = IniInt(set, u"yreso");
  if (yreso == 0) {
    // The page header's scaled width divides by it.
    UTL_ERR("CKmwrWrapper:: yreso is 0 in [%s]\r\n", Narrow(set).c_str());
    return E_FAIL;
  }
  if (!rendererOpen_) return E_FAIL;

  pr_.pr_setgmfileid(renderer_, int(IniInt(set, u"gmModelIdP")), int(IniInt(set, u"gmModelIdT")),
                     int(IniInt(set, u"gmModelIdL")), int(IniInt(set, u"gmModelIdP")));
  if (ps.resolution == LONG(kFakeBlackTextResolution)) pr_.pr_setfakeblacktext(renderer_, kFakeBlackText);

  const std::u16string common = kCommon;
  info_ = KmwrInfoBlock{};
  info_.headNum = IniInt(common, u"headNum");
  info_.nozNum = IniInt(common, u"nozNum");
  info_.nozPit = IniInt(common, u"nozPit");
  info_.overlap = IniInt(set, u"overlap");
  info_.multipath = IniInt(set, u"multipath");
  info_.direction = IniInt(set, u"direction");
  info_.compmode = IniInt(common, u"compmode");
  info_.bound = IniInt(common, u"bound");
  info_.planemode = IniInt(common, u"planemode");
  info_.machineid = IniInt(common, u"machineid");
  // The renderer takes its path as ANSI text. A conversion that fills the buffer may lack a
  // terminator, so the last byte is set to 0 afterwards.
  WideCharToMultiByte(CP_ACP, 0, rendererPath_, -1, info_.rendererPath, int(kKmwrPathBytes), nullptr, nullptr);
  info_.rendererPath[kKmwrPathBytes - 1] = 0;
  std::memset(info_.fives, 5, sizeof info_.fives);
  pr_.pr_setinfo_ij(renderer_, &info_);

  pr_.pr_setmargin(renderer_, 0, DWORD(xResolution) * 200u / 1200u, DWORD(ps.resolution) * 200u / 1200u);
  pr_.pr_densityadjust(renderer_, BYTE(IniInt(set, u"densityim")), BYTE(IniInt(set, u"densityfn")),
                       BYTE(IniInt(set, u"densityfi")), BYTE(IniInt(set, u"densitydr")));
  const bool colour = store->GetColorTypeCode() != kColorTypeMono;
  pr_.pr_pagestart(renderer_, W, H, colour ? 19 : 16, xreso, yreso, kKmwrBlockLines, IniInt(common, u"splSize"),
                   IniInt(common, u"objSize"), IniInt(common, u"fontSize"), IniInt(common, u"brushSize"));

  KmwrPageHeaderInput header{};
  header.sheet = sheet_;
  header.paper = BYTE(paper);
  header.tall = W < H;
  header.tray = BYTE(tray_);
  header.media = BYTE(media_);
  header.duplex = duplex_ != 0;
  header.backSide = backSide_ != 0;
  header.xreso = xreso;
  header.yreso = yreso;
  header.width = W;
  header.height = H;
  header.colour = colour;
  header.density = printDensity_;
  header.landscape = ps.orientation == 4;
  SendKmwrPageHeaderCmd(stream_, &header);

  // FreeDataBlocks keeps the refusal flag inside count, so count is zeroed separately. BandColor
  // and DoEndPage repeat this pair of steps before they render.
  FreeDataBlocks(m_pScanOut);
  m_pScanOut->count = 0;
  blockIndex_ = 0;
  // Rounds up so that a partial last block counts: 600 lines give (600 + 255) / 256 = 3 blocks, of
  // 256, 256 and 88 lines.
  blockCount_ = (H + kKmwrBlockLines - 1) / kKmwrBlockLines;
  remaining_ = H;
  width_ = W;
  // A page starts a new pairing of band calls.
  blockStart_ = 1;
  pairHalf_ = 1;
  return S_OK;
}

// Pack and invert modes go to BandColor, swap mode to BandBitBlt, and another mode passes without
// work. Of the results, kBandLost alone becomes a failure; other errors still answer S_OK.
HRESULT CKmwrWrapper::DoBand(CPropertyMan* store, CPageManager* page) {
  const DWORD mode = page->GetConversionMode();
  HRESULT hr = S_OK;
  if (mode == kModePackRgb || mode == kModeInvert)
    hr = BandColor(store, page, mode != kModeInvert);
  else if (mode == kModeSwap)
    hr = BandBitBlt(store, page);
  // Renderer output that did not fit the block set fails the band, so that
  // the page is aborted instead of printed with data missing.
  return hr == kBandLost ? E_FAIL : S_OK;
}

// Buffer rows are packed at width_ * 3 bytes, while the record's stride may be larger or smaller,
// so a row takes the lesser of the two. At row 128 the room left is 256 - 128 = 128 lines. Rows
// not copied keep their zeros. A null buffer, left by a failed allocation, is skipped here and
// caught in BandColor before rendering.
void CKmwrWrapper::CopyBandLines(BYTE* buffer, DWORD row, const OutPageRecord* r, DWORD wanted) const {
  if (!buffer || !r->pixels) return;
  const size_t rowBytes = size_t(width_) * 3;
  // Rows are read at the record's stride, never past the band's own lines.
  const DWORD lines = std::min({wanted, r->lines, kKmwrBlockLines - row});
  const size_t take = std::min<size_t>(rowBytes, r->stride);
  for (DWORD i = 0; i < lines; ++i)
    std::memcpy(buffer + size_t(row + i) * rowBytes, r->pixels + size_t(i) * r->stride, take);
}

void CKmwrWrapper::RenderBlock(const OutPageRecord* r) {
  const DWORD y = blockIndex_ * kKmwrBlockLines;
  pr_.pr_bandstart(renderer_, blockIndex_);
  pr_.pr_stretchblt(renderer_, kFlagsB, width_, kKmwrBlockLines, r->x, y, width_, kKmwrBlockLines, blockB_.get(), 0);
  pr_.pr_setrop3(renderer_, kRop);
  pr_.pr_stretchblt(renderer_, kFlagsA, width_, kKmwrBlockLines, 0, y, width_, kKmwrBlockLines, blockA_.get(), 0);
  pr_.pr_bandend(renderer_);
  ++blockIndex_;
  // remaining_ is unsigned, so a last block of 88 lines must stop at 0 instead of wrapping around.
  remaining_ = remaining_ > kKmwrBlockLines ? remaining_ - kKmwrBlockLines : 0;
  blockStart_ = 1;
}

// RenderBlock has already advanced blockIndex_, hence the minus one in the trace. A refused set is
// dropped whole, and zeroing count clears its flag. After a call that rendered nothing the set is
// empty and nothing is written.
HRESULT CKmwrWrapper::WriteBlocks() {
  if (ScanOutRefused(m_pScanOut)) {
    UTL_ERR("CKmwrWrapper:: renderer output of block %u exceeds %d data blocks\r\n", blockIndex_ - 1, kScanOutSlots);
    FreeDataBlocks(m_pScanOut);
    m_pScanOut->count = 0;
    return kBandLost;
  }
  SendDataBlocks(stream_, m_pScanOut);
  return S_OK;
}

// Assembles blocks from pairs of calls: the first call of a pair fills rows of blockB_, the second
// the same rows of blockA_. A block of more than 128 lines takes two pairs, upper half then lower
// half, and is rendered on the fourth call; a rest of 128 lines or fewer takes one pair. A page of
// 600 lines thus needs 4 + 4 + 2 = 10 calls.
HRESULT CKmwrWrapper::BandColor(CPropertyMan*, CPageManager* page, BOOL) {
  const OutPageRecord* r = page->GetPageRecord();
  if (!r) {
    UTL_ERR("CKmwrWrapper:: invalid ImageData pointer");
    return E_FAIL;
  }
  if (!rendererOpen_ || !m_pScanOut) return E_FAIL;
  FreeDataBlocks(m_pScanOut);
  m_pScanOut->count = 0;

  // The two buffers of a block start zeroed; their storage is kept from
  // block to block.
  const size_t bufferBytes = size_t(width_) * kKmwrBlockLines * 3;
  // Runs on the first call of a block alone, since later calls add to the same buffers. New
  // storage is taken when the page width changes: 4960 pixels need 4960 * 256 * 3 = 3809280 bytes.
  auto allocate = [&] {
    if (bufferBytes != blockBytes_ || !blockA_ || !blockB_) {
      blockA_.reset(new (std::nothrow) BYTE[bufferBytes]);
      blockB_.reset(new (std::nothrow) BYTE[bufferBytes]);
      blockBytes_ = bufferBytes;
    }
    if (!blockA_ || !blockB_) {
      UTL_ERR("CKmwrWrapper:: failed to allocate the block buffers\r\n");
      FreeBlockBuffers();
      return;
    }
    std::memset(blockA_.get(), 0, bufferBytes);
    std::memset(blockB_.get(), 0, bufferBytes);
  };
  const bool first = pairHalf_ != 0;
  const DWORD R = remaining_;
  bool render = false;
  // Upper half. blockStart_ is cleared by the second call, not the first, so that both calls of
  // the pair land in rows 0 to 127.
  if (R > kKmwrHalfLines && blockStart_) {
    if (first) {
      allocate();
      CopyBandLines(blockB_.get(), 0, r, kKmwrHalfLines);
    } else {
      CopyBandLines(blockA_.get(), 0, r, kKmwrHalfLines);
      blockStart_ = 0;
    }
  } else if (R > kKmwrHalfLines) {
    // Lower half: a last block of 200 lines has 200 - 128 = 72 left, a full one 128.
    const DWORD lines = R <= kKmwrBlockLines ? R - kKmwrHalfLines : kKmwrHalfLines;
    if (first) {
      CopyBandLines(blockB_.get(), kKmwrHalfLines, r, lines);
    } else {
      CopyBandLines(blockA_.get(), kKmwrHalfLines, r, lines);
      render = true;
    }
  } else {
    // The rest fits into one half, so a single pair completes the block: with 88 lines left, rows
    // 0 to 87 are filled and the second call renders.
    if (first) {
      allocate();
      CopyBandLines(blockB_.get(), 0, r, R);
    } else {
      CopyBandLines(blockA_.get(), 0, r, R);
      render = true;
    }
  }
  // Flips before the checks below, so that the pairing stays in step even when a block is lost.
  pairHalf_ = !pairHalf_;
  if (render) {
    // Reached when allocate failed on the first call of the block; the loss is reported at the
    // point where the block would be drawn.
    if (!blockA_ || !blockB_) return kBandLost;
    RenderBlock(r);
  }
  return WriteBlocks();
}

HRESULT CKmwrWrapper::BandBitBlt(CPropertyMan*, CPageManager* page) {
  const OutPageRecord* r = page->GetPageRecord();
  if (!r) {
    UTL_ERR("CImageWrapper:: invalid image pointer");
    return E_FAIL;
  }
  switch (r->bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8: return S_OK;
    default:
      UTL_ERR("Invalid Color Format");
      return E_FAIL;
  }
}

HRESULT CKmwrWrapper::DoEndPage(CPropertyMan* store) {
  if (!rendererOpen_ || !m_pScanOut) return E_FAIL;
  bool refused = false;
  if (blockIndex_ <= blockCount_) {
    const size_t bufferBytes = size_t(width_) * kKmwrBlockLines * 3;
    std::unique_ptr<BYTE[]> white(new (std::nothrow) BYTE[bufferBytes]);
    if (!white) {
      UTL_ERR("CKmwrWrapper:: failed to allocate the white block\r\n");
      return E_FAIL;
    }
    std::memset(white.get(), 0xFF, bufferBytes);
    // Up to and including the block count, as the renderer expects.
    while (blockIndex_ <= blockCount_ && !refused) {
      FreeDataBlocks(m_pScanOut);
      m_pScanOut->count = 0;
      pr_.pr_bandstart(renderer_, blockIndex_);
      pr_.pr_stretchblt(renderer_, kFlagsA, width_, kKmwrBlockLines, 0, blockIndex_ * kKmwrBlockLines, width_,
                        kKmwrBlockLines, white.get(), 0);
      pr_.pr_bandend(renderer_);
      ++blockIndex_;
      // Each white block is sent before the next is drawn, because the set has a limited number of
      // slots.
      refused = WriteBlocks() == kBandLost;
    }
  }
  if (refused) {
    // The page manager does not abort after a failed page end: the wrapper does.
    DoAbort(store);
    return E_FAIL;
  }
  pr_.pr_pageend(renderer_, 0);
  // Carries the same number as the page header, so sheet_ may move on only after this.
  SendKmwrPageEndCmd(stream_, sheet_);
  blockIndex_ = 0;
  // Front and back share one number: three duplex pages count as 1 front, 1 back, 2 front. Without
  // duplex each page takes a new number.
  if (duplex_ != 0) {
    if (!backSide_) {
      backSide_ = 1;
      return S_OK;
    }
    backSide_ = 0;
  }
  ++sheet_;
  return S_OK;
}

HRESULT CKmwrWrapper::DoEndDoc(CPropertyMan*) {
  if (rendererOpen_) pr_.pr_jobend(renderer_);
  SendEndOfDataCmd(stream_);
  documentEnded_ = true;
  return S_OK;
}

// The guard matters after DoAbort, which ends the job itself: a later regular call then writes no
// second EOJ. The renderer is ended before CloseRenderer frees the memory it works in.
HRESULT CKmwrWrapper::DoEndJob(CPropertyMan*) {
  if (jobEnded_) return S_OK;
  jobEnded_ = true;
  if (rendererOpen_) pr_.pr_end(renderer_);
  rendererOpen_ = false;
  jcrUpdateFlagFile(settings_, stream_);
  jcrWriteCommand(settings_, stream_, JCR_EOJ, 0, nullptr);
  CloseRenderer();
  return S_OK;
}

// Writes the abort record, then the end-of-data record that also closes a normal document, then
// the usual job end, so that the stream still finishes with the PJL EOJ.
HRESULT CKmwrWrapper::DoAbort(CPropertyMan* store) {
  if (jobEnded_) return S_OK;
  SendAbortCmd(stream_);
  SendEndOfDataCmd(stream_);
  return DoEndJob(store);
}

}  // namespace keshoutput
