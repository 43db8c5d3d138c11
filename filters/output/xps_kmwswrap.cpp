// The KMWS wrapper: PJL job control around KMWS page, band-group and raster
// records.
#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/utl.h"
#include "filters/output/jcr.h"
#include "filters/output/xps_wrapper.h"

// Turns print settings and page bands into one output stream that alternates between PJL commands
// and binary KMWS records. Job options are mapped through value tables and written first, then
// each document and page writes its own PJL before entering the KMWS language. A page runs from
// its header through band groups of raster records to a page end, which exits to PJL again. Member
// state links the calls: inPage_ and documentEnded_ record whether a universal exit is due, while
// group_, groupOpen_ and pageLines_ track band groups until DoEndPage clears them. Each page
// therefore needs DoStartPage before DoBand, and DoEndPage before the next page.
#define UTL_MODULE "xps_kmwswrap"

namespace keshoutput {

namespace {

// The code of a job-scope option through a table; `fallback` when the item is
// missing or its value is not in the table.
template <size_t N>
int JobCode(CPropertyMan* store, DWORD item, const ValueCode (&table)[N], int fallback) {
  DWORD v = 0;
  return StoreValueId(store, PT_SCOPE_JOB, item, &v) ? FindCode(table, v, fallback) : fallback;
}

// Code 0 stands both for value 148 and for a missing or unlisted value, so a nonzero code in
// DoStartJob means that a listed option other than 148 was chosen.
constexpr ValueCode kStaples[] = {{148, 0}, {155, 1}, {153, 2}, {154, 3}, {149, 4},
                                  {150, 5}, {327, 6}, {328, 7}, {331, 8}};
// Several values share one code, for example 169, 170 and 171 all give 2. PunchUnit tells them
// apart, so it needs the raw value and not this code.
constexpr ValueCode kPunches[] = {{158, 1}, {161, 2}, {169, 2},  {170, 2}, {171, 2}, {1432, 2}, {159, 3},
                                  {163, 3}, {164, 3}, {165, 3},  {622, 3}, {1433, 3}, {160, 4}, {166, 4},
                                  {167, 4}, {168, 4}, {623, 4},  {1434, 4}, {607, 8}};
constexpr ValueCode kZFolds[] = {{332, 1}, {333, 2}, {334, 3}, {335, 4}};
constexpr ValueCode kSlipSheets[] = {{314, 1}, {313, 2}};
// The codes do not follow the order of the values: 71 gives 5 but 72 gives 8, so a new bin needs
// its own row and cannot be computed.
constexpr ValueCode kSlipSheetBins[] = {{309, 1}, {68, 2},  {69, 3},   {70, 4},  {71, 5},  {72, 8},
                                        {310, 9}, {311, 10}, {312, 6}, {603, 7}, {619, 7}, {620, 11}};
// Code 0 is a real result here (value 65), which is why a failed lookup gives -1 and not 0.
// Different values may share a code, as 49 and 694 do with 5.
constexpr ValueCode kMediaTypes[] = {
    {65, 0},    {299, 47},  {49, 5},    {694, 5},  {695, 46}, {50, 6},   {51, 7},   {52, 1},   {53, 4},   {54, 25},
    {55, 26},   {56, 3},    {57, 27},   {58, 28},  {59, 11},  {60, 10},  {61, 17},  {64, 2},   {300, 11}, {301, 10},
    {302, 21},  {303, 18},  {304, 19},  {305, 20}, {549, 10}, {800, 7},  {481, 8},  {482, 9},  {1194, 48}, {1195, 49},
    {1196, 50}, {483, 15},  {484, 16},  {62, 12},  {63, 13},  {696, 13}, {485, 14}, {486, 22}, {487, 29}, {488, 30},
    {489, 31},  {490, 32},  {491, 23},  {492, 24}, {493, 33}, {494, 34}, {495, 35}, {496, 36}, {497, 37}, {498, 38},
    {499, 39},  {500, 40},  {501, 41},  {502, 42}, {503, 43}, {504, 44}, {546, 45}};
// Stops the build when a row is dropped or added by accident; a deliberate change to the table
// must change this count too.
static_assert(std::size(kMediaTypes) == 57);

// Punch units by punch value group (2, 3 or 4 holes) and unit value.
int PunchUnit(DWORD punch, DWORD unit) {
  // These two values give unit 7 whatever the unit option holds, so they are settled before the
  // groups are looked at.
  if (punch == 622 || punch == 623) return 7;
  // Each group takes one value from each of the kPunches codes 2, 3 and 4: 169, 163 and 166 here.
  // The same unit value can differ between groups: 268 gives 3 in this one and 4 in the next.
  const bool two = punch == 169 || punch == 163 || punch == 166;
  const bool three = punch == 170 || punch == 164 || punch == 167;
  const bool four = punch == 171 || punch == 165 || punch == 168;
  if (two) {
    switch (unit) {
      case 260: return 2;
      case 268: return 3;
      case 269: return 2;
      case 1215: return 2;
    }
  } else if (three) {
    if (unit == 268 || unit == 1215) return 4;
  } else if (four) {
    switch (unit) {
      case 269: return 5;
      case 267: return 6;
      case 266: return 5;
    }
  }
  // Reached for a punch value outside the groups, such as 161, and for a unit that its group does
  // not list.
  return -1;
}

int EmulationCode(CPropertyMan* store) {
  DWORD v = 0;
  if (!StoreValueId(store, PT_SCOPE_JOB, kItemEmulation, &v)) return -1;
  // Two separate value ranges map to two code ranges: 394 to 403 become 20 to 29, and 404 to 419
  // become 1 to 16. Value 396 gives 22 and 406 gives 3.
  if (v >= 394 && v <= 403) return int(v - 394) + 20;
  if (v >= 404 && v <= 419) return int(v - 404) + 1;
  return -1;
}

constexpr WORD kJobNormal = 11;

// The record type of single-plane samples; -1 (traced) for another depth.
int RasterType(WORD bits) {
  // Callers must test for the negative result before they send a record, since -1 is not a record
  // type.
  switch (bits) {
    case 1: return KMWS_RASTER_1BPP;
    case 2: return KMWS_RASTER_2BPP;
    case 4: return KMWS_RASTER_4BPP;
    case 8: return KMWS_RASTER_8BPP;
    default:
      UTL_ERR("Invalid Color Format");
      return -1;
  }
}

}  // namespace

// Defined outside the unnamed namespace, so it has external linkage while the table stays private
// to this file.
int MediaTypeCode(DWORD valueId) { return FindCode(kMediaTypes, valueId, -1); }

HRESULT CKmwsWrapper::DoStartJob(CPropertyMan* store) {
  SetLayoutFlags(store);
  JobSettings job;
  if (FAILED(DeriveJobSettings(store, &job))) return E_FAIL;
  // Kept in the object because DoStartPage needs it for the image direction of each page.
  rotate180_ = job.rotate180 ? 1 : 0;

  const int staple = JobCode(store, kItemStaple, kStaples, 0);
  const int punch = JobCode(store, kItemPunch, kPunches, 1);
  int punchUnit = -1;
  // Code 1 covers value 158 as well as a missing or unlisted punch option; the unit is then not
  // looked up and stays -1.
  if (punch != 1) {
    DWORD p = 0, u = 0;
    if (StoreValueId(store, PT_SCOPE_JOB, kItemPunch, &p)) {
      // A missing unit becomes 0, which matches no case in PunchUnit, so only punch values 622 and
      // 623 still get a unit.
      if (!StoreValueId(store, PT_SCOPE_JOB, kItemPunchUnit, &u)) u = 0;
      punchUnit = PunchUnit(p, u);
    }
  }
  const int zFold = JobCode(store, kItemZFold, kZFolds, 1);
  // Without a listed slip sheet value the pair stays 2 and -1. Once a value is listed, a missing
  // or unlisted bin gives 0 instead, so -1 and 0 remain distinct.
  int slipSheet = 2, slipSheetBin = -1;
  DWORD v = 0;
  if (StoreValueId(store, PT_SCOPE_JOB, kItemSlipSheet, &v) && FindCode(kSlipSheets, v, -1) != -1) {
    slipSheet = FindCode(kSlipSheets, v, -1);
    slipSheetBin = JobCode(store, kItemSlipSheetBin, kSlipSheetBins, 0);
  }
  int duplex = job.duplex;
  // Duplex 2 becomes 3 for these finishing codes. With duplex 2 and staple value 154 (code 3), for
  // example, the job is written with duplex 3. This must come before the print info and JCR_DUPLEX
  // are written.
  if (duplex == 2 && (punch == 4 || staple == 3 || staple == 5 || staple == 7)) duplex = 3;
  // Stapling forces collation, so a stapled job sends its copy count as JCR_QTY even when
  // collation was not asked for.
  const bool collate = job.collate || staple != 0;

  LONG perSheet = 1;
  if (!StoreCheckedInteger(store, PT_SCOPE_DOCUMENT, kItemPagesPerSheet, kCheckedPagesPerSheet, &perSheet)) perSheet = 1;
  DWORD booklet = 0;
  // A booklet counts only with fewer than two pages per sheet; with more, the booklet option is
  // not even read. A missing option and value 739 both mean no booklet.
  const bool isBooklet = perSheet < 2 && StoreValueId(store, PT_SCOPE_DOCUMENT, kItemBooklet, &booklet) &&
                         booklet != 739;
  LONG scaling = 100;
  if (!StoreCheckedInteger(store, PT_SCOPE_DOCUMENT, kItemScaling, kCheckedScaling, &scaling)) scaling = 100;

  DALHANDLE h = settings_;
  jcrWriteCommand(h, stream_, JCR_JOB, 1, nullptr);
  const JcrPrintInfo info{duplex != 0 ? 1u : 0u, DWORD(perSheet), isBooklet ? 1u : 0u, DWORD(scaling),
                          slipSheet == 1 ? 1u : 0u};
  jcrWritePrintInfo(stream_, &info);
  // Automatic tray change is on only when the job's input bin code is 0.
  jcrWriteCommand(h, stream_, JCR_AUTOTRAYCHANGE, job.inputBin == 0 ? 1 : 0, nullptr);
  jcrWriteCommand(h, stream_, collate ? JCR_QTY : JCR_COPIES, int(job.copies), nullptr);
  jcrWriteCommand(h, stream_, JCR_OUTBIN, job.outputBin, nullptr);
  jcrWriteCommand(h, stream_, JCR_DUPLEX, duplex, nullptr);
  jcrWriteCommand(h, stream_, JCR_STAPLE, staple, nullptr);
  jcrWriteCommand(h, stream_, JCR_PUNCH, punch, nullptr);
  jcrWriteCommand(h, stream_, JCR_PUNCHHOLE, punchUnit, nullptr);
  jcrWriteCommand(h, stream_, JCR_FOLD, zFold, nullptr);
  jcrWriteCommand(h, stream_, JCR_WHITEPAPERSUPPRESS, job.whitePaper, nullptr);
  jcrWriteCommand(h, stream_, JCR_MIXEDDIRROTATION, job.mixedRotation, nullptr);
  jcrWriteCommand(h, stream_, JCR_SLIPSHEETPRINT, slipSheet, nullptr);
  jcrWriteCommand(h, stream_, JCR_SLIPSHEETPRINTTRAY, slipSheetBin, nullptr);
  return S_OK;
}

HRESULT CKmwsWrapper::DoStartDoc(CPropertyMan* store, CDocumentManager*) {
  const int bin = DocumentInputBin(store);
  DWORD v = 0;
  const int media = StoreValueId(store, PT_SCOPE_DOCUMENT, kItemMediaType, &v) ? MediaTypeCode(v) : -1;
  DALHANDLE h = settings_;
  // The previous document left the stream inside the KMWS language: PJL
  // lines may follow only after a universal exit.
  if (documentEnded_) jcrWriteCommand(h, stream_, JCR_UEL, 0, nullptr);
  jcrWriteCommand(h, stream_, JCR_TRAY, bin, nullptr);
  jcrWriteCommand(h, stream_, JCR_MEDIATYPE, media, nullptr);
  jcrWriteCommand(h, stream_, store->GetColorTypeCode() != kColorTypeMono ? JCR_DATAMODE_COLOR : JCR_DATAMODE_GRAYSCALE,
                  0, nullptr);
  jcrWriteJobTypeCommands(h, stream_);
  WORD logJob = 0, jobType = 0;
  // A failed read counts as not logged. A logged job gets both user code and user ID; another job
  // gets only the user ID, and none at all when its type reads as kJobNormal.
  const bool logged = dalGetOptionItem(h, kItemLogJob, &logJob) == S_OK && logJob == 20;
  if (logged) {
    jcrWriteCommand(h, stream_, JCR_USERCODE, 0, nullptr);
    jcrWriteCommand(h, stream_, JCR_USERID, 0, nullptr);
  } else if (dalGetOptionItem(h, kItemJobType, &jobType) != S_OK || jobType != kJobNormal) {
    jcrWriteCommand(h, stream_, JCR_USERID, 0, nullptr);
  }
  jcrWriteCommand(h, stream_, JCR_TIME_DATE, 0, nullptr);
  jcrWriteCommand(h, stream_, JCR_ENTER_LANGUAGE, 2, nullptr);
  SendDocumentStartCmd(stream_);
  // The start record was written inside the KMWS language, so this exit returns to PJL for the
  // commands that open the first page.
  jcrWriteCommand(h, stream_, JCR_UEL, 0, nullptr);
  return S_OK;
}

HRESULT CKmwsWrapper::DoStartPage(CPropertyMan* store, CPageManager* page) {
  PageSettings ps;
  if (FAILED(DerivePageSettings(store, page, &ps))) return E_FAIL;
  const LONG resolution = CheckedValue(kCheckedResolution, ps.resolution);
  DALHANDLE h = settings_;
  jcrWriteCommand(h, stream_, JCR_RESOLUTION, int(resolution), nullptr);
  jcrWriteCommand(h, stream_, JCR_PAPER, 0, ps.paperName);
  const DWORD w = ps.imageWidth, hgt = ps.imageHeight;
  if (ps.customSize) {
    const double a = ps.paperWidth / 1000.0, b = ps.paperLength / 1000.0;
    // The two sides are ordered to match the image, not the paper record. Sides of 210000 and
    // 297000 give width 297.0 and length 210.0 for an image wider than it is high, and the reverse
    // for a tall or square one.
    const double customWidth = w > hgt ? std::max(a, b) : std::min(a, b);
    const double customLength = w > hgt ? std::min(a, b) : std::max(a, b);
    jcrWriteCommand(h, stream_, JCR_CUSTOMWIDTH, 0, &customWidth);
    jcrWriteCommand(h, stream_, JCR_CUSTOMLENGTH, 0, &customLength);
  }
  // The origin is 50 units at 300 dpi and grows with the resolution, so 600 gives 100. The same
  // value is sent for both axes.
  const int origin = int(double(resolution) / 300.0 * 50.0);
  jcrWriteCommand(h, stream_, JCR_PAGEORIGIN, 0, &origin);
  jcrWriteCommand(h, stream_, JCR_PAGEORIGIN, 1, &origin);
  jcrWriteCommand(h, stream_, JCR_APLPAGELAYOUT, ps.orientation, nullptr);
  int rotate = 0;
  bool turned = false;
  // Without rotatedNup_ the page turns only when image shape and orientation disagree with the
  // default: orientation 2 with a wide image gives 1, orientation 4 with a tall one gives 2. A
  // square image is left at 0.
  if (!rotatedNup_) {
    if (ps.orientation == 2) rotate = w > hgt ? 1 : 0;
    if (ps.orientation == 4) rotate = w < hgt ? 2 : 0;
  } else if (ps.orientation == 4) {
    if (w < hgt) {
      rotate = 1;
    } else if (w > hgt) {
      rotate = 0;
      // This case needs no rotation code; the turn is expressed through the image direction below
      // instead.
      turned = true;
    } else {
      rotate = 1;
    }
  } else {
    rotate = w < hgt ? 0 : 1;
  }
  // An exclusive or: the turn from the layout and the job's 180 degree rotation cancel each other
  // when both are set.
  const int direction = turned != (rotate180_ != 0) ? 1 : 0;
  jcrWriteCommand(h, stream_, JCR_ROTATE, rotate, nullptr);
  jcrWriteCommand(h, stream_, JCR_IMAGEDIRECTION, direction, nullptr);
  jcrWriteCommand(h, stream_, JCR_ENTER_LANGUAGE, 2, nullptr);
  // Set as soon as the KMWS language is entered, before the depth check that can still fail, so
  // that DoAbort knows to send a universal exit.
  inPage_ = 1;

  BYTE depth;
  switch (page->GetBitsPerPixel()) {
    // The header's depth code is the same for 1-bit and for 24- and 32-bit pages; 2, 4 and 8 bits
    // give 1, 2 and 3.
    case 1:
    case 24:
    case 32: depth = 0; break;
    case 2: depth = 1; break;
    case 4: depth = 2; break;
    case 8: depth = 3; break;
    default:
      UTL_ERR("KmwsWrapper::invalid StartPage ColorDepth");
      return E_FAIL;
  }
  const DWORD colorType = store->GetColorTypeCode();
  // Not derived from the store like the one in DoStartJob: only printDensity is filled in and used
  // here.
  JobSettings job;
  DWORD v = 0;
  job.printDensity = StoreValueId(store, PT_SCOPE_JOB, kItemPrintDensity, &v) && v == 343;
  // The header announces the density record, so this flag must agree with the send below. Other
  // colour types leave it at 0 and set lighten_ instead.
  const bool densityRecord = job.printDensity && colorType == kColorTypeRgb;
  const KmwsPageHeaderInput header{w,     hgt,   DWORD(resolution), DWORD(resolution), colorType != kColorTypeMono ? 1u : 0u,
                                   depth, WORD(densityRecord ? 1 : 0)};
  SendPageHeaderCmd(stream_, &header);
  if (job.printDensity) {
    if (densityRecord)
      SendPrintDensityCmd(stream_);
    else
      lighten_ = 1;
  }
  SendBandGroupStartCmd(stream_, group_);
  groupOpen_ = 1;
  return S_OK;
}

HRESULT CKmwsWrapper::DoBand(CPropertyMan* store, CPageManager* page) {
  // The previous band may have closed its group. The next one is opened only when another band
  // arrives, so no empty group is left at the end of a page.
  if (!groupOpen_) {
    SendBandGroupStartCmd(stream_, group_);
    groupOpen_ = 1;
  }
  const DWORD mode = page->GetConversionMode();
  HRESULT hr;
  if (mode == kModePackRgb && store->GetColorTypeCode() == kColorTypeMono) {
    // A monochrome job prints colour rasters through the halftone screens.
    hr = PrepareScreens(store) ? Halftone(page) : E_FAIL;
    // Colour is FALSE because the raster type must now come from the bit depth the record has
    // after Halftone.
    if (SUCCEEDED(hr)) hr = BandColor(store, page, FALSE);
  } else if (mode == kModeInvert) {
    hr = BandColor(store, page, FALSE);
  } else if (mode == kModePackRgb) {
    hr = BandColor(store, page, TRUE);
  } else if (mode == kModeSwap) {
    hr = BandBitBlt(store, page);
  } else {
    hr = E_FAIL;
  }
  const OutPageRecord* r = page->GetPageRecord();
  pageLines_ += r ? r->lines : 0;
  // A group closes when the running line total lands exactly on a multiple of 256: bands of 128
  // lines close it after every second band. The number goes up here, so the next group gets a new
  // one.
  if (groupOpen_ && pageLines_ % 256 == 0) {
    SendBandGroupEndCmd(stream_, group_);
    ++group_;
    groupOpen_ = 0;
  }
  return hr;
}

HRESULT CKmwsWrapper::BandColor(CPropertyMan* store, CPageManager* page, BOOL colour) {
  OutPageRecord* r = page->GetPageRecord();
  if (!r) {
    UTL_ERR("CKmwsWrapper:: invalid ImageData pointer");
    return E_FAIL;
  }
  // Colour bands are sent as RGB24 without looking at the record's depth; otherwise the depth
  // picks the type, and an unknown one fails the band before anything is written.
  const int type = colour ? KMWS_RASTER_RGB24 : RasterType(r->bitsPerPixel);
  if (type < 0) return E_FAIL;
  if (type == KMWS_RASTER_2BPP) {
    // No StretchBlt record carries 2-bit samples: a 2-bit grey page goes out
    // as BitBlt records with the band as its K plane and empty C, M and Y.
    std::vector<BYTE> planes(size_t(r->stride) * r->lines * 4, 0);
    // The buffer holds four planes in the order C, M, Y, K. With a stride of 8 and 4 lines a plane
    // is 32 bytes, so K starts at byte 96. Without pixels it stays zero like the others.
    BYTE* k = planes.data() + size_t(r->stride) * r->lines * 3;
    if (r->pixels) std::memcpy(k, r->pixels, size_t(r->stride) * r->lines);
    // Reverses the bytes of each 4-byte word, so 0 1 2 3 becomes 3 2 1 0. A remainder shorter than
    // 4 bytes keeps its order.
    for (size_t i = 0; i + 4 <= size_t(r->stride) * r->lines; i += 4) {
      std::swap(k[i], k[i + 3]);
      std::swap(k[i + 1], k[i + 2]);
    }
    const size_t plane = size_t(r->stride) * r->lines;
    return SendBitBltCmd(stream_, r, KMWS_RASTER_2BPP, r->width, r->lines, r->stride, k, planes.data(),
                         planes.data() + plane, planes.data() + 2 * plane)
               ? S_OK
               : E_FAIL;
  }
  (void)store;
  // A refused write fails the band, so that the page is aborted rather than
  // printed blank.
  return SendStretchBltCmd(stream_, r, type, r->width, r->lines, r->stride, r->width, r->lines, r->pixels, colour)
             ? S_OK
             : E_FAIL;
}

HRESULT CKmwsWrapper::BandBitBlt(CPropertyMan*, CPageManager* page) {
  OutPageRecord* r = page->GetPageRecord();
  if (!r) {
    UTL_ERR("CImageWrapper:: invalid image pointer");
    return E_FAIL;
  }
  const int type = RasterType(r->bitsPerPixel);
  if (type < 0) return E_FAIL;
  const size_t plane = size_t(r->stride) * r->lines;
  const BYTE* p = r->pixels;
  // A band without pixels is still sent, with four null planes, because offsets must not be added
  // to a null pointer.
  if (!p) return SendBitBltCmd(stream_, r, type, r->width, r->lines, r->stride, nullptr, nullptr, nullptr, nullptr) ? S_OK : E_FAIL;
  // The pixels hold four planes one after another, each stride times lines bytes. The last one is
  // passed first, matching the K, C, M, Y argument order used in BandColor.
  return SendBitBltCmd(stream_, r, type, r->width, r->lines, r->stride, p + 3 * plane, p, p + plane, p + 2 * plane)
             ? S_OK
             : E_FAIL;
}

HRESULT CKmwsWrapper::DoEndPage(CPropertyMan*) {
  // The group is already closed when the last band ended on a multiple of 256 lines; a second end
  // record would then have no start.
  if (groupOpen_) SendBandGroupEndCmd(stream_, group_);
  group_ = 0;
  pageLines_ = 0;
  groupOpen_ = 0;
  SendPageEndCmd(stream_);
  jcrWriteCommand(settings_, stream_, JCR_UEL, 0, nullptr);
  inPage_ = 0;
  return S_OK;
}

HRESULT CKmwsWrapper::DoEndDoc(CPropertyMan*) {
  // The last page left the stream in PJL, so the language must be entered again before the
  // end-of-data record. It is not left here: documentEnded_ makes the next DoStartDoc send the
  // exit.
  jcrWriteCommand(settings_, stream_, JCR_ENTER_LANGUAGE, 2, nullptr);
  SendEndOfDataCmd(stream_);
  documentEnded_ = 1;
  return S_OK;
}

HRESULT CKmwsWrapper::DoEndJob(CPropertyMan* store) {
  const int emulation = EmulationCode(store);
  WORD jobType = 0;
  // A job type that cannot be read is treated like any type other than kJobNormal, so the flag
  // file is updated then too.
  if (dalGetOptionItem(settings_, kItemJobType, &jobType) != S_OK || jobType != kJobNormal)
    jcrUpdateFlagFile(settings_, stream_);
  jcrWriteCommand(settings_, stream_, JCR_EOJ, 0, nullptr);
  jcrWriteCommand(settings_, stream_, JCR_EMULATION, emulation, nullptr);
  return S_OK;
}

HRESULT CKmwsWrapper::DoAbort(CPropertyMan* store) {
  // Inside a page the stream is in the KMWS language: only a universal exit
  // brings it back to PJL.
  if (inPage_) jcrWriteCommand(settings_, stream_, JCR_UEL, 0, nullptr);
  inPage_ = 0;
  // Abort and end-of-data are KMWS records, so the language is entered afresh even after the exit
  // above. DoEndJob then writes the usual job end, and its result becomes that of the abort.
  jcrWriteCommand(settings_, stream_, JCR_ENTER_LANGUAGE, 2, nullptr);
  SendAbortCmd(stream_);
  SendEndOfDataCmd(stream_);
  return DoEndJob(store);
}

}  // namespace keshoutput
