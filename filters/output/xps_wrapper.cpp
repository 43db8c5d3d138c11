// The printer-language wrapper base: entry checks, the settings handle, the
// job, document and page settings with their value tables, the choice of the
// wrapper and the monochrome halftoning.
#include "filters/output/xps_wrapper.h"

#include <cstring>
#include <new>

#include "driver/utl.h"
#include "filters/output/dal_render.h"
#include "filters/output/xps_color.h"
#include "filters/output/xps_kmwrwrap.h"

// Stands between the managers and the language wrappers: each public call checks its pointers and
// then hands over to the matching Do method. Initialize comes first, since it opens the settings
// handle on the ticket store that the item import and the screen loading use. The Derive methods
// translate option ids from the store into small printer codes, and they read the layout flags, so
// SetLayoutFlags has to run before them. Halftone turns a band of 24-bit pixels into 1-bit pixels
// within the same buffer and refuses to work until the screens of all three levels are set.
#define UTL_MODULE "xps_wrapper"

namespace keshoutput {

namespace {

// Several ids may share a code (66 and 308 both give 0). Since 0 is a real code, an id that is not
// listed is reported as -1 instead.
constexpr ValueCode kInputBins[] = {{66, 0},  {308, 0}, {68, 1},  {69, 2},  {70, 3},  {71, 4},
                                    {72, 5},  {310, 6}, {311, 7}, {67, 20}, {309, 20}, {312, 15},
                                    {591, 0}, {548, 0}, {603, 0}, {619, 0}, {620, 0}};
// The count has to be changed together with the table, so a row lost or added by accident stops
// the build.
static_assert(std::size(kInputBins) == 17);

// Many ids map to 0, which is also what DeriveJobSettings puts in place of -1, so the job settings
// do not tell an unlisted bin from a listed one with code 0.
constexpr ValueCode kOutputBins[] = {
    {73, 0},   {79, 0},   {80, 0},   {81, 0},   {82, 30},  {83, 31},  {84, 0},   {85, 20},   {86, 22},
    {87, 0},   {88, 0},   {89, 30},  {90, 0},   {91, 32},  {92, 0},   {93, 2},   {94, 3},    {95, 4},
    {96, 5},   {97, 6},   {98, 7},   {99, 8},   {100, 9},  {101, 10}, {315, 21}, {316, 0},   {317, 0},
    {318, 0},  {319, 0},  {320, 0},  {321, 0},  {322, 0},  {323, 0},  {324, 0},  {422, 20},  {423, 0},
    {505, 0},  {506, 0},  {507, 0},  {508, 0},  {509, 0},  {510, 0},  {511, 0},  {512, 0},   {547, 0},
    {594, 20}, {595, 21}, {596, 31}, {597, 30}, {627, 31}, {598, 32}, {599, 32}, {604, 0},   {605, 31},
    {606, 31}, {621, 32}, {621, 32}, {626, 20}, {1198, 22}, {1219, 40}, {1220, 41}, {1221, 42}, {1222, 43}};
static_assert(std::size(kOutputBins) == 63);

struct Paper {
  DWORD valueId;
  const char* name;
};
// Ids of different origin may share a name: 26, 514 and 518 are all A3. Code that must tell such
// ids apart has to compare the id, as DerivePageSettings does for the custom size.
constexpr Paper kPapers[] = {
    {27, "A4"},         {475, "A0"},          {476, "A1"},          {477, "A2"},           {26, "A3"},
    {28, "A5"},         {29, "A6"},           {478, "JISB1"},       {479, "JISB2"},        {480, "JISB3"},
    {30, "JISB4"},      {31, "JISB5"},        {420, "JISB6"},       {35, "LEDGER"},        {32, "LEGAL"},
    {33, "LETTER"},     {296, "HALFLETTER"},  {551, "JPOST"},       {421, "JPOST"},        {805, "JPOSTD"},
    {806, "EXECUTIVE"}, {41, "COM10"},        {45, "DL"},           {42, "MONARCH"},       {43, "C5"},
    {44, "C6"},         {298, "FGL"},         {297, "FOLIO"},       {799, "FOOLSCAP"},     {46, "8K"},
    {47, "16K"},        {1188, "JISENVLONG3"}, {1189, "JISENVLONG4"}, {1191, "JISENVFOREIGN4"}, {1192, "JISENVKAKU2"},
    {1193, "JISENVFOREIGNLONG3"}, {48, "CUSTOM"},
    {514, "A3"},  {518, "A3"},  {522, "A3"},  {530, "A3"},  {534, "A3"},  {538, "A3"},
    {515, "A4"},  {519, "A4"},  {523, "A4"},  {526, "A4"},  {531, "A4"},  {535, "A4"},  {539, "A4"},  {542, "A4"},
    {516, "JISB4"}, {520, "JISB4"}, {524, "JISB4"}, {527, "JISB4"}, {532, "JISB4"}, {536, "JISB4"}, {540, "JISB4"},
    {517, "JISB5"}, {521, "JISB5"}, {525, "JISB5"}, {528, "JISB5"}, {529, "JISB5"}, {533, "JISB5"}, {537, "JISB5"},
    {541, "JISB5"}, {543, "JISB5"}};
static_assert(std::size(kPapers) == 67);

constexpr DWORD kCustomPaper = 48;
constexpr DWORD kPortrait = 231;
constexpr DWORD kLandscape = 427;

// The grey level of one BGR pixel for the screen (lighten: halfway to white).
inline DWORD HalftoneGrey(const BYTE* bgr, bool lighten) {
  // The weights add up to 1024, so white stays exactly 255 and the result never leaves the byte
  // range. Pure red (0, 0, 255 in BGR order) gives 306 * 255 / 1024 = 76.
  DWORD grey = (601u * bgr[1] + 306u * bgr[2] + 117u * bgr[0]) / 1024u;
  if (grey > 255) grey = 255;
  // Black becomes 127 and a grey of 76 becomes 165, the fraction being cut off; 255 stays 255.
  if (lighten) grey = DWORD((255 - grey) * 0.5 + grey);
  return grey;
}

// The screen level of pixel x from its 2-bit tag (none: 2).
inline DWORD HalftoneLevel(const BYTE* tags, DWORD x) {
  // Four tags share a byte, the first in its top bits: pixel 5 is read from byte 1, shifted right
  // by 4.
  const DWORD tag = tags ? (tags[x / 4] >> (6 - 2 * (x % 4))) & 3 : 0;
  // Tag 2 selects level 0 and tag 1 level 1; tags 0 and 3 both end at level 2.
  return tag == 2 ? 0 : tag == 1 ? 1 : 2;
}

}  // namespace

int InputBinCode(DWORD valueId) { return FindCode(kInputBins, valueId, -1); }
int OutputBinCode(DWORD valueId) { return FindCode(kOutputBins, valueId, -1); }

// The codes 1 and 2 trade places with the orientation: id 337 gives 2 in portrait and 1 in
// landscape, id 338 the reverse. The orientation must be known even for id 111, which gives 0
// either way; an unknown id or orientation gives -1.
int DuplexCode(DWORD duplex, DWORD orientation) {
  if (orientation != kPortrait && orientation != kLandscape) return -1;
  const bool portrait = orientation == kPortrait;
  switch (duplex) {
    case 111: return 0;
    case 337: return portrait ? 2 : 1;
    case 338: return portrait ? 1 : 2;
    default: return -1;
  }
}

// Returns a static string, or null for an unlisted id, which DerivePageSettings treats as a failed
// page.
const char* PaperName(DWORD valueId) {
  for (const Paper& p : kPapers)
    if (p.valueId == valueId) return p.name;
  return nullptr;
}

// ---- the base ----

CImageWrapper::CImageWrapper(IPrintWriteStream* stream) : stream_(stream) {
  // The wrapper holds its own reference until the destructor, so the stream outlives the caller's
  // release.
  if (stream_) stream_->AddRef();
  // VariantClear needs an initialised variant, and both Initialize and the destructor call it even
  // if no property was ever read.
  VariantInit(&printerName_);
  VariantInit(&printerHandle_);
}

// Also covers an object that was never uninitialised. After Uninitialize the handle is null and
// the variants are empty, so nothing is freed twice.
CImageWrapper::~CImageWrapper() {
  if (settings_) dalDestroyRenderHandle(settings_);
  if (screenModule_) FreeLibrary(screenModule_);
  VariantClear(&printerName_);
  VariantClear(&printerHandle_);
  KeshRelease(stream_);
}

HRESULT CImageWrapper::ForwardToSink() {
  if (!stream_) return S_OK;
  stream_->Close();
  return E_FAIL;
}

HRESULT CImageWrapper::Initialize(IPrintPipelinePropertyBag* bag, CPropertyMan* store) {
  // Initialize uses up one reference of the bag: this guard releases it on every return, the
  // failing ones included. The caller therefore has to pass a reference it can give away.
  struct BagRef {
    IPrintPipelinePropertyBag* bag;
    ~BagRef() {
      if (bag) bag->Release();
    }
  } held{bag};
  if (!bag || !store) {
    UTL_ERR("invalid arguement pointer\r\n");
    return E_FAIL;
  }
  // A repeated Initialize would otherwise overwrite, and so leak, what the earlier one fetched;
  // the settings handle below is replaced for the same reason.
  VariantClear(&printerName_);
  if (FAILED(bag->GetProperty(u"PrinterName", &printerName_))) {
    UTL_ERR("failed to get XPS_FP_PRINTER_NAME.\r\n");
    return E_FAIL;
  }
  VariantClear(&printerHandle_);
  if (FAILED(bag->GetProperty(u"PrinterHandle", &printerHandle_))) {
    UTL_ERR("failed to get XPS_FP_PRINTER_HANDLE.\r\n");
    return E_FAIL;
  }
  if (settings_) dalDestroyRenderHandle(settings_);
  settings_ = nullptr;
  if (FAILED(dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, store, &settings_))) {
    // Whatever a failed call left here must not reach dalDestroyRenderHandle later.
    settings_ = nullptr;
    UTL_ERR("failed to open DAL.\r\n");
    return E_FAIL;
  }
  return S_OK;
}

// May be called more than once. The stream and the colour library stay until the destructor,
// because the screen entries still point into that library.
HRESULT CImageWrapper::Uninitialize() {
  if (settings_) dalDestroyRenderHandle(settings_);
  settings_ = nullptr;
  VariantClear(&printerName_);
  VariantClear(&printerHandle_);
  return S_OK;
}

#define KESH_WRAPPER_CHECK(cond)                                   \
  do {                                                             \
    if (!(cond)) {                                                 \
      UTL_ERR("CImageWrapper:: invalid instance pointer.\r\n");   \
      return E_FAIL;                                               \
    }                                                              \
  } while (0)

// This and the following entry points check pointers and nothing else. The order of the calls is
// not tracked here; it is up to the caller.
HRESULT CImageWrapper::StartJob(CPropertyMan* store) {
  KESH_WRAPPER_CHECK(stream_ && store);
  return DoStartJob(store);
}
HRESULT CImageWrapper::StartDoc(CPropertyMan* store, CDocumentManager* document) {
  KESH_WRAPPER_CHECK(stream_ && store && document);
  return DoStartDoc(store, document);
}
HRESULT CImageWrapper::StartPage(CPropertyMan* store, CPageManager* page) {
  KESH_WRAPPER_CHECK(stream_ && store && page);
  return DoStartPage(store, page);
}
HRESULT CImageWrapper::Band(CPropertyMan* store, CPageManager* page) {
  KESH_WRAPPER_CHECK(stream_ && store && page);
  return DoBand(store, page);
}
HRESULT CImageWrapper::EndPage(CPropertyMan* store) {
  KESH_WRAPPER_CHECK(stream_ && store);
  return DoEndPage(store);
}
HRESULT CImageWrapper::EndDoc(CPropertyMan* store) {
  KESH_WRAPPER_CHECK(stream_ && store);
  return DoEndDoc(store);
}
HRESULT CImageWrapper::EndJob(CPropertyMan* store) {
  KESH_WRAPPER_CHECK(stream_ && store);
  return DoEndJob(store);
}
HRESULT CImageWrapper::Abort(CPropertyMan* store) {
  KESH_WRAPPER_CHECK(stream_ && store);
  return DoAbort(store);
}

// Copies one job-scope item from the ticket store to the settings handle. The store's type does
// not tell which setter the handle accepts for the item, so they are tried in turn and the first
// success ends the search.
HRESULT CImageWrapper::ImportTicketItem(CPropertyMan* store, DWORD item) {
  const PtStoreValue* v = store ? store->GetItem(PT_SCOPE_JOB, AnyNs, item, TRUE) : nullptr;
  if (!v) return E_FAIL;
  if (v->type == PT_VALUE_STRING) {
    // For a string the value field holds the address of the text and the length is passed
    // separately.
    const char* text = reinterpret_cast<const char*>(v->value);
    return dalSetStringItem(settings_, item, text, DWORD(v->length)) == S_OK ? S_OK : E_FAIL;
  }
  // The long setter gets the low 32 bits as a signed number, the others just the low 16: 70000
  // would reach them as 4464. That is why integers try the long setter first, while option ids
  // start with the option setter.
  const LONG n = LONG(int32_t(uint32_t(v->value)));
  const WORD w = WORD(v->value);
  if (v->type == PT_VALUE_ID) {
    if (dalSetOptionItem(settings_, item, w) == S_OK || dalSetLongItem(settings_, item, n) == S_OK ||
        dalSetShortItem(settings_, item, w) == S_OK || dalSetWordItem(settings_, item, w) == S_OK)
      return S_OK;
    return E_FAIL;
  }
  if (v->type == 3 || v->type == PT_VALUE_INTEGER) {
    if (dalSetLongItem(settings_, item, n) == S_OK || dalSetShortItem(settings_, item, w) == S_OK ||
        dalSetOptionItem(settings_, item, w) == S_OK || dalSetWordItem(settings_, item, w) == S_OK)
      return S_OK;
    return E_FAIL;
  }
  return E_FAIL;
}

// The flags are raised here but never lowered, so they add up over repeated calls on one object.
void CImageWrapper::SetLayoutFlags(CPropertyMan* store) {
  LONG perSheet = 1;
  // A missing item counts as one page per sheet, and so does a value outside the allowed list,
  // such as 5, through the check's fallback.
  if (!StoreCheckedInteger(store, PT_SCOPE_DOCUMENT, kItemPagesPerSheet, kCheckedPagesPerSheet, &perSheet)) perSheet = 1;
  if (perSheet >= 2) {
    nUp_ = 1;
    // Of the allowed layouts, 2 and 6 pages per sheet turn the sheet against its pages. The
    // derived orientation and duplex codes are swapped to match.
    if (perSheet == 2 || perSheet == 6) rotatedNup_ = 1;
  }
  if (!nUp_) {
    DWORD booklet = 0;
    // A booklet is handled as a rotated layout of several pages, whatever its option is, except
    // for 739. It is looked up only while no such layout is set yet.
    if (StoreValueId(store, PT_SCOPE_DOCUMENT, kItemBooklet, &booklet) && booklet != 739) {
      nUp_ = 1;
      rotatedNup_ = 1;
    }
  }
  // A booklet with one page per sheet can set both this flag and nUp_; DerivePageSettings then
  // lets nUp_ decide.
  if (perSheet == 1) {
    DWORD order = 0;
    if (StoreValueId(store, PT_SCOPE_DOCUMENT, kItemPageOrder, &order) && order == 221) reverseOrder_ = 1;
  }
}

HRESULT CImageWrapper::DeriveJobSettings(CPropertyMan* store, JobSettings* job) {
  *job = JobSettings{};
  DWORD v = 0;
  job->inputBin = StoreValueId(store, PT_SCOPE_JOB, kItemInputBin, &v) ? InputBinCode(v) : -1;
  // A missing or unlisted bin is reported but does not fail the job; the settings keep -1.
  if (job->inputBin == -1) UTL_ERR("failed to get Job:AnyNs:DAL_ITEM_INPUTBIN\r\n");
  job->collate = StoreValueId(store, PT_SCOPE_JOB, kItemCollate, &v) && v == 115;
  LONG copies = 0;
  const bool haveCopies = StoreInteger(store, PT_SCOPE_JOB, kItemCopies, &copies);
  // Zero has to be caught before the range check, which would turn it into the fallback of 1. So 0
  // copies fail the job, while 1000 copies are reported and printed as 1.
  if (haveCopies && copies == 0) UTL_ERR("JobCopiesAllDocuments 0: a job of no copies is refused\r\n");
  if (!haveCopies || copies == 0 || !StoreCheckedInteger(store, PT_SCOPE_JOB, kItemCopies, kCheckedCopies, &copies)) {
    UTL_ERR("failed to get Job:AnyNs:DAL_ITEM_DM_COPIES\r\n");
    return E_FAIL;
  }
  job->copies = copies;
  job->outputBin = StoreValueId(store, PT_SCOPE_JOB, kItemOutputBin, &v) ? OutputBinCode(v) : -1;
  if (job->outputBin == -1) job->outputBin = 0;
  DWORD duplex = 0, orientation = 0;
  job->duplex = -1;
  // A job without a duplex setting of its own (nor one of the user's) takes
  // the first document's: a document query finds it before any later one's.
  const bool duplexSet = StoreValueId(store, PT_SCOPE_JOB, kItemDuplex, &duplex) ||
                         StoreValueId(store, PT_SCOPE_DOCUMENT, kItemDuplex, &duplex);
  // The duplex code depends on the orientation, so without a job orientation the code stays -1 and
  // becomes 0 below.
  if (duplexSet && StoreValueId(store, PT_SCOPE_JOB, kItemOrientation, &orientation))
    job->duplex = DuplexCode(duplex, orientation);
  if (job->duplex == -1) job->duplex = 0;
  // Rotated layouts swap the two duplex codes once more: id 337 in portrait gives 2 from
  // DuplexCode and ends as 1 with 2 pages per sheet.
  if (rotatedNup_) job->duplex = job->duplex == 2 ? 1 : job->duplex == 1 ? 2 : job->duplex;
  if (StoreValueId(store, PT_SCOPE_JOB, kItemWhitePaper, &v))
    job->whitePaper = v == 424 ? 1 : v == 425 ? 2 : v == 426 ? 3 : 1;
  job->rotate180 = StoreValueId(store, PT_SCOPE_JOB, kItemImageDirection, &v) && v == 429;
  // Stays 1 when the item is absent, unlisted, or comes without a known orientation. Otherwise 430
  // gives 0, while 431 gives 2 in portrait and 3 in landscape, and 432 the opposite.
  job->mixedRotation = 1;
  if (StoreValueId(store, PT_SCOPE_JOB, kItemMixedRotation, &v)) {
    const bool haveOrientation = StoreValueId(store, PT_SCOPE_JOB, kItemOrientation, &orientation);
    const bool portrait = haveOrientation && orientation == kPortrait;
    const bool landscape = haveOrientation && orientation == kLandscape;
    if (v == 430 && (portrait || landscape)) job->mixedRotation = 0;
    if (v == 431 && (portrait || landscape)) job->mixedRotation = portrait ? 2 : 3;
    if (v == 432 && (portrait || landscape)) job->mixedRotation = portrait ? 3 : 2;
  }
  job->printDensity = StoreValueId(store, PT_SCOPE_JOB, kItemPrintDensity, &v) && v == 343;
  return S_OK;
}

// Unlike the output bin of a job, an unknown bin is handed back as -1 for the caller to deal with.
int CImageWrapper::DocumentInputBin(CPropertyMan* store) {
  DWORD v = 0;
  const int code = StoreValueId(store, PT_SCOPE_DOCUMENT, kItemInputBin, &v) ? InputBinCode(v) : -1;
  if (code == -1) UTL_ERR("failed to get Doc:AnyNs:DAL_ITEM_INPUTBIN\r\n");
  return code;
}

HRESULT CImageWrapper::DerivePageSettings(CPropertyMan* store, CPageManager* page, PageSettings* out) {
  *out = PageSettings{};
  const DWORD index = page->GetIndex();
  DWORD number = index;
  if (nUp_) {
    // With several pages on a sheet the index no longer names one ticket page, so each sheet takes
    // its settings from page 1.
    number = 1;
  } else if (reverseOrder_) {
    LONG total = 1;
    if (!StoreInteger(store, PT_SCOPE_JOB, kItemTotalPages, &total)) total = 1;
    // Pages arrive last first: of 10 pages, index 1 reads the settings of page 10 and index 3
    // those of page 8.
    number = DWORD(total - LONG(index) + 1);
  }
  out->pageNumber = number;
  // The page number itself is the scope of the store reads below, so a wrong number fetches
  // another page's paper and orientation.
  const LONG scope = LONG(number);
  if (!StoreInteger(store, scope, kItemYResolution, &out->resolution)) {
    UTL_ERR("failed to get AnyNs:DAL_ITEM_DM_YRESOLUTION\r\n");
    return E_FAIL;
  }
  DWORD paper = 0;
  out->paperName = StoreValueId(store, scope, kItemPaperSize, &paper) ? PaperName(paper) : nullptr;
  if (!out->paperName) {
    UTL_ERR("failed to get Page(%d):AnyNs:DAL_ITEM_DM_PAPERSIZE\r\n", int(number));
    return E_FAIL;
  }
  out->customSize = paper == kCustomPaper;
  DWORD orientation = 0;
  StoreValueId(store, scope, kItemOrientation, &orientation);
  if (orientation == kPortrait) {
    out->orientation = 2;
  } else if (orientation == kLandscape) {
    out->orientation = 4;
  } else {
    UTL_ERR("failed to get Page(%d):AnyNs:DAL_ITEM_DM_ORIENTATION\r\n", int(number));
    return E_FAIL;
  }
  // The sheet lies across its pages here, so portrait (2) is sent as landscape (4) and the
  // reverse.
  if (rotatedNup_) out->orientation = out->orientation == 2 ? 4 : 2;
  // A missing paper size in numbers is passed on as 0 and does not fail the page, whereas an empty
  // image does.
  if (!StoreInteger(store, scope, kItemPaperWidth, &out->paperWidth)) out->paperWidth = 0;
  if (!StoreInteger(store, scope, kItemPaperLength, &out->paperLength)) out->paperLength = 0;
  out->imageWidth = page->GetWidth();
  out->imageHeight = page->GetHeight();
  if (out->imageWidth == 0 || out->imageHeight == 0) {
    UTL_ERR("failed to get Page(%d):AnyNs:DAL_ITEM_DM_PAPERWIDTH(%d), DAL_ITEM_DM_PAPERLENGTH(%d)\r\n", int(number),
            int(out->imageWidth), int(out->imageHeight));
    return E_FAIL;
  }
  return S_OK;
}

// ---- halftoning ----

void CImageWrapper::SetScreenSet(DWORD level, const ScreenSet& set) {
  // A level above 2 is ignored, as it would lie outside screens_. The entries are copied but the
  // threshold bytes are not, so the memory behind them must stay valid while the wrapper
  // halftones.
  if (level > 2) return;
  for (int j = 0; j < 4; ++j) screens_[level][j] = set[j];
  screensSet_ |= 1u << level;
  // 7 is the bits of levels 0, 1 and 2 together; the levels may be set in any order.
  if (screensSet_ == 7) screensReady_ = 1;
}

bool CImageWrapper::PrepareScreens(CPropertyMan* store) {
  if (screensReady_) return true;
  if (!settings_ || !store) return false;
  LONG x = -1, y = -1;
  const bool haveX = StoreInteger(store, PT_SCOPE_JOB, kItemXResolution, &x);
  const bool haveY = StoreInteger(store, PT_SCOPE_JOB, kItemYResolution, &y);
  // A resolution that is missing takes part in the lookup as -1. If no table row matches, the
  // built-in matrix is used, so the job goes on.
  if (!haveX) x = -1;
  if (!haveY) y = -1;
  if (!haveX || !haveY) UTL_ERR("failed to get AnyNs:DAL_ITEM_DM_X(Y)RESOLUTION\r(%d, %d)\n", int(x), int(y));
  // The sets point into the colour data: it stays loaded as long as they do.
  if (!screenModule_) screenModule_ = xpsLoadImageDll(settings_);
  for (DWORD level = 0; level < 3; ++level) {
    ScreenSet set;
    // A result of 1 means that the built-in matrix stands in for this level, which is good enough
    // to continue.
    if (LoadScreenSetResources(settings_, 1, x, y, level, &set) < 0) return false;
    SetScreenSet(level, set);
  }
  return screensReady_ != 0;
}

HRESULT CImageWrapper::Halftone(CPageManager* page) {
  OutPageRecord* r = page->GetPageRecord();
  if (!r || !r->pixels) return E_FAIL;
  if (!screensReady_) return E_FAIL;
  const DWORD width = r->width;
  const DWORD lines = r->lines;
  const DWORD stride = r->stride;
  // The tag plane keeps 2-bit samples in 32-bit words: reorder them to pixel order.
  if (r->tagPlane && r->tagBits) {
    BYTE* t = r->tagPlane;
    const size_t n = size_t(r->tagStride) * lines;
    // Reversing the four bytes of each word puts the tag of pixel 0 into the top bits of byte 0,
    // where HalftoneLevel looks for it. This changes the plane itself, so it must happen once per
    // band.
    for (size_t i = 0; i + 4 <= n; i += 4) {
      std::swap(t[i], t[i + 3]);
      std::swap(t[i + 1], t[i + 2]);
    }
  }
  // The remainder under 32 pixels is converted too and padded with white.
  const DWORD newStride = (width + 31) / 32 * 4;
  BYTE* p = r->pixels;
  bool cells = true;
  // Of each level's four entries only the one at index 3 is used for monochrome output.
  for (DWORD level = 0; level < 3; ++level)
    cells = cells && screens_[level][3].cellWidth > 0 && screens_[level][3].cellHeight > 0;
  for (DWORD y = 0; y < lines; ++y) {
    const BYTE* src = p + size_t(y) * stride;
    const BYTE* tags = r->tagPlane && r->tagBits ? r->tagPlane + size_t(y) * r->tagStride : nullptr;
    const DWORD line = r->firstLine + y;
    BYTE* dst = p + size_t(y) * newStride;
    if (cells) {
      HalftoneRow(src, tags, line, width, newStride / 4, dst);
      continue;
    }
    for (DWORD g = 0; g < newStride / 4; ++g) {
      uint32_t word = 0;
      for (DWORD k = 0; k < 32; ++k) {
        const DWORD x = g * 32 + k;
        uint32_t bit = 1;
        if (x < width) {
          const BYTE b0 = src[3 * x], b1 = src[3 * x + 1], b2 = src[3 * x + 2];
          // Pure white skips the screen, because a threshold of 0 would turn it black: 0 + 255
          // stays below 256.
          if (!(b0 == 255 && b1 == 255 && b2 == 255)) {
            const DWORD grey = HalftoneGrey(src + 3 * x, lighten_);
            const ScreenEntry& e = screens_[HalftoneLevel(tags, x)][3];
            const DWORD w = e.cellWidth, h = e.cellHeight;
            const size_t at = size_t(line % h) * w + x % w;
            const DWORD t = e.data && at < e.byteSize ? e.data[at] : 0;
            bit = t + grey >= 256 ? 1 : 0;
          }
        }
        word = (word << 1) | bit;
      }
      // Written after the group's pixels were read: the output never passes the input.
      dst[4 * g] = BYTE(word >> 24);
      dst[4 * g + 1] = BYTE(word >> 16);
      dst[4 * g + 2] = BYTE(word >> 8);
      dst[4 * g + 3] = BYTE(word);
    }
  }
  // From here on the record describes 1-bit rows, so a second call on the same band would misread
  // the pixels.
  r->stride = newStride;
  r->bitsPerPixel = 1;
  return S_OK;
}

// One row of Halftone's conversion with every cell's size known: each
// level's threshold row is found once and its column steps with a wrap.
void CImageWrapper::HalftoneRow(const BYTE* src, const BYTE* tags, DWORD line, DWORD width, DWORD words, BYTE* dst) {
  struct Level {
    const BYTE* row;  // the cell row of this line, or null: thresholds 0
    DWORD width, column;
    size_t base, bytes;
  } levels[3];
  for (DWORD level = 0; level < 3; ++level) {
    const ScreenEntry& e = screens_[level][3];
    Level& l = levels[level];
    l.width = e.cellWidth;
    l.column = 0;
    // Offset of this line's first threshold. The caller has checked that no cell size is zero,
    // which the divisions here and below rely on.
    l.base = size_t(line % e.cellHeight) * e.cellWidth;
    l.bytes = e.data ? e.byteSize : 0;
    l.row = e.data ? e.data : nullptr;
  }
  static const BYTE kWhite[96] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  for (DWORD g = 0; g < words; ++g) {
    // Only whole groups are compared, so the 96 bytes (32 pixels of 3 bytes) never reach past the
    // row's pixels.
    if ((g + 1) * 32 <= width && std::memcmp(src + size_t(g) * 96, kWhite, 96) == 0) {
      // 32 white pixels: 32 one bits.
      dst[4 * g] = dst[4 * g + 1] = dst[4 * g + 2] = dst[4 * g + 3] = 255;
      // The skipped pixels still count for the screen position: in a cell 24 wide, column 0 moves
      // on to column 8.
      for (Level& l : levels) l.column = DWORD((l.column + 32) % l.width);
      continue;
    }
    uint32_t word = 0;
    for (DWORD k = 0; k < 32; ++k) {
      const DWORD x = g * 32 + k;
      uint32_t bit = 1;
      if (x < width) {
        const BYTE b0 = src[3 * x], b1 = src[3 * x + 1], b2 = src[3 * x + 2];
        if (!(b0 == 255 && b1 == 255 && b2 == 255)) {
          const DWORD grey = HalftoneGrey(src + 3 * x, lighten_);
          const Level& l = levels[HalftoneLevel(tags, x)];
          const size_t at = l.base + l.column;
          // An offset past the screen data gives threshold 0, which leaves any pixel that is not
          // pure white black.
          const DWORD t = l.row && at < l.bytes ? l.row[at] : 0;
          // A one bit is white: with threshold 100, a grey of 156 turns white and 155 stays black.
          bit = t + grey >= 256 ? 1 : 0;
        }
      }
      word = (word << 1) | bit;
      // All three levels advance with every pixel, whichever was used, since the next pixel's tag
      // may choose another.
      for (Level& l : levels)
        if (++l.column == l.width) l.column = 0;
    }
    // Written after the group's pixels were read: the output never passes the input.
    dst[4 * g] = BYTE(word >> 24);
    dst[4 * g + 1] = BYTE(word >> 16);
    dst[4 * g + 2] = BYTE(word >> 8);
    dst[4 * g + 3] = BYTE(word);
  }
}

// ---- the choice ----

CImageWrapper* CreateWrapper(DWORD language, IPrintWriteStream* stream) {
  // Any language id without a case of its own gets the KMWS wrapper. The caller owns the new
  // object and must expect null when memory runs out.
  switch (language) {
    case kLanguageKmwr: return new (std::nothrow) CKmwrWrapper(stream);
    case kLanguagePs: return new (std::nothrow) CPs3Wrapper(stream);
    case kLanguagePcl5: return new (std::nothrow) CPcl5Wrapper(stream);
    case kLanguagePclXl: return new (std::nothrow) CPclXlWrapper(stream);
    default: return new (std::nothrow) CKmwsWrapper(stream);
  }
}

}  // namespace keshoutput
