// keshoutput's engine: the filter behind the pipeline object, the job,
// document and page managers, and the printer-language wrappers that turn the
// managers' calls into the printer's byte stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "driver/dal.h"
#include "driver/itemlist.h"
#include "driver/ptstore.h"
#include "filters/output/kmws.h"
#include "filters/render/render_events.h"
#include "platform/oleauto.h"
#include "platform/pipeline.h"

namespace keshoutput {

using kesh::render::XpsBandInfo;
using kesh::render::XpsDocumentStartInfo;
using kesh::render::XpsJobStartInfo;
using kesh::render::XpsPageStartInfo;
using kesh::render::XpsPaperAvailability;
using kesh::render::XpsPaperSizeTable;

class CImageWrapper;
class CDocumentManager;
class CPageManager;

// ---- store reads (job, document or page scope; any namespace; with fallback) ----

// The option value id of an item; false when absent or of another type.
bool StoreValueId(CPropertyMan* store, LONG scope, DWORD item, DWORD* value);
// The integer of an item (types 3 and 4); false when absent or of another type.
bool StoreInteger(CPropertyMan* store, LONG scope, DWORD item, LONG* value);
// The numbers of a ticket that reach the printer, with the values it takes.
// `only` lists the allowed values (else every value from low to high is).
struct CheckedInteger {
  const char* name;
  LONG low, high;
  LONG fallback;
  std::initializer_list<LONG> only = {};
};
inline const CheckedInteger kCheckedCopies{"JobCopiesAllDocuments", 1, 999, 1};
inline const CheckedInteger kCheckedScaling{"PageScalingScale", 1, 1000, 100};
inline const CheckedInteger kCheckedPagesPerSheet{"PagesPerSheet", 1, 16, 1, {1, 2, 4, 6, 8, 9, 16}};
inline const CheckedInteger kCheckedResolution{"PageResolution", 300, 1200, 600, {300, 600, 1200}};
// StoreInteger, with a value the printer does not take reported by name and
// replaced by the check's fallback (still true: the item was there).
bool StoreCheckedInteger(CPropertyMan* store, LONG scope, DWORD item, const CheckedInteger& check, LONG* value);
// The value itself, or the check's fallback (reported) when the printer does
// not take it.
LONG CheckedValue(const CheckedInteger& check, LONG value);

// Item ids and option values the output filter reads.
enum : DWORD {
  kItemOrientation = 13,
  kItemPaperSize = 14,
  kItemPaperLength = 15,
  kItemPaperWidth = 16,
  kItemCopies = 18,
  kItemXResolution = 23,
  kItemYResolution = 24,
  kItemJobType = 38,
  kItemLogJob = 39,
  kItemScaling = 48,
  kItemBooklet = 90,
  kItemTotalPages = 171,
  kItemPunchUnit = 182,
  kItemZFold = 184,
  kItemSlipSheet = 217,
  kItemSlipSheetBin = 218,
  kItemWhitePaper = 219,
  kItemImageDirection = 221,
  kItemMixedRotation = 222,
  kItemPrintDensity = 223,
  kItemMediaType = 242,
  kItemInputBin = 243,
  kItemOutputBin = 244,
  kItemDuplex = 249,
  kItemCollate = 250,
  kItemStaple = 266,
  kItemPunch = 268,
  kItemPageOrder = 298,
  kItemPagesPerSheet = 299,
  kItemPrintMode = 338,
  kItemEmulation = 341,
  kItemDeviceLanguage = 373,
};
enum : DWORD {
  kLanguageKmwr = 1393,
  kLanguageKmws = 1394,
  kLanguagePs = 1395,
  kLanguagePcl5 = 1396,
  kLanguagePclXl = 1397,
};
enum : DWORD { kColorTypeRgb = 10, kColorTypeCmyk = 11, kColorTypeMono = 12 };

// ---- the property-bag side of the render handshake ----

// The output colour-format code keshraster is asked for (24 without a store).
DWORD OutputColorFormatCode(CPropertyMan* store);

// The paper-size record with its 26 availability pairs, marked from the
// printer data of the bag's printer handle. Without a store the record has no
// pairs.
struct PaperSizeTable {
  XpsPaperSizeTable record{};
  XpsPaperAvailability pairs[kesh::render::kXpsPaperSizes.size()]{};
};
void BuildPaperSizeTable(CPropertyMan* store, IPrintPipelinePropertyBag* bag, PaperSizeTable* table);

// Adds a property to the bag under a BSTR name (E_OUTOFMEMORY when the name
// cannot be made).
HRESULT PublishUi4(IPrintPipelinePropertyBag* bag, LPCWSTR name, ULONG value);
HRESULT PublishBool(IPrintPipelinePropertyBag* bag, LPCWSTR name, bool value);
HRESULT PublishRecord(IPrintPipelinePropertyBag* bag, LPCWSTR name, void* record);

// ---- managers ----

class CStateManager {
 public:
  virtual ~CStateManager() = default;
  virtual HRESULT SetStop() {
    stop_ = 1;
    return S_OK;
  }
  virtual DWORD IsStopped() { return stop_; }

 private:
  std::atomic<DWORD> stop_{0};
};

class CContainerManager {
 public:
  virtual ~CContainerManager();
  virtual HRESULT Start(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper, void* payload);
  virtual HRESULT End(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper);
  virtual HRESULT OnStart(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper, void* payload) = 0;
  virtual HRESULT OnEnd(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper) = 0;

 protected:
  IUnknown* unused_ = nullptr;  // never set; released when present
};

class CJobManager final : public CContainerManager {
 public:
  ~CJobManager() override;
  HRESULT OnStart(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper, void* payload) override;
  HRESULT OnEnd(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper) override;

 private:
  IUnknown* unused2_ = nullptr;
};

class CDocumentManager final : public CContainerManager {
 public:
  HRESULT OnStart(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper, void* payload) override;
  HRESULT OnEnd(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper) override;
  virtual HRESULT Nothing() { return S_OK; }
};

// Conversion modes of a page.
enum : DWORD { kModePackRgb = 10, kModeSwap = 11, kModeInvert = 12 };

class CPageManager final : public CContainerManager {
 public:
  ~CPageManager() override;
  HRESULT OnStart(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper, void* payload) override;
  HRESULT OnEnd(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper) override;
  virtual DWORD GetColorTypeMode();
  virtual void ResetCount() { count_ = 0; }
  virtual DWORD GetCount() { return count_; }
  virtual void SetIndex(DWORD index) { index_ = index; }
  virtual DWORD GetIndex() { return index_; }
  virtual HRESULT Band(CStateManager* state, CPropertyMan* store, CImageWrapper* wrapper, XpsBandInfo* band);
  virtual WORD GetBitsPerPixel() { return record_ ? record_->bitsPerPixel : 0; }
  virtual DWORD GetWidth() { return width_; }
  virtual DWORD GetHeight() { return height_; }
  virtual BOOL IsPortrait() { return height_ > width_; }
  virtual OutPageRecord* GetPageRecord() { return record_; }
  virtual DWORD GetConversionMode() { return mode_; }
  virtual HRESULT InvertPixels(XpsBandInfo* band);
  virtual HRESULT PackRgb32To24(XpsBandInfo* band);
  virtual HRESULT SwapByteOrder(XpsBandInfo* band);

  // Planes of the current page's band.
  DWORD GetPlanes() const { return planes_; }

 private:
  DWORD count_ = 1;
  DWORD index_ = 0;
  DWORD width_ = 0;
  DWORD height_ = 0;
  OutPageRecord* record_ = nullptr;
  IUnknown* unused2_ = nullptr;
  DWORD mode_ = 0;
  DWORD planes_ = 1;
};

// Conversion mode and bits per pixel for an output colour-format code; false
// for a code the managers do not take.
bool ConversionModeOf(DWORD formatCode, DWORD* mode);

// ---- the filter ----

// Frees keshticket's store (`store`, else the one the bag holds) and takes it
// out of the bag: the last filter's duty at the end of the job.
void FreeTicketStore(IPrintPipelinePropertyBag* bag, CPropertyMan* store);

class CXpsFilter {
 public:
  CXpsFilter();
  virtual ~CXpsFilter();
  CXpsFilter(const CXpsFilter&) = delete;
  CXpsFilter& operator=(const CXpsFilter&) = delete;

  virtual HRESULT Shutdown();
  virtual HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                   IPrintPipelineManagerControl* control);
  virtual HRESULT StartOperation();
  virtual HRESULT OnJobStart(XpsJobStartInfo* info);
  virtual HRESULT OnDocumentStart(XpsDocumentStartInfo* info);
  virtual HRESULT OnPageStart(XpsPageStartInfo* info);
  virtual HRESULT OnBand(XpsBandInfo* info);
  virtual HRESULT OnPageEnd(HRESULT result);
  virtual HRESULT OnDocumentEnd(HRESULT result);
  virtual HRESULT OnJobEnd(HRESULT result);
  virtual DALHANDLE GetDalHandle();
  // The print-ticket store once the job has found it, else null.
  CPropertyMan* GetStore() { return store_.load(); }

  // Called once the input has ended, before the wrapper is uninitialised: the
  // filter object stops the events from reaching this object.
  void SetInputEndedHandler(void (*handler)(void*), void* context) {
    inputEnded_ = handler;
    inputEndedContext_ = context;
  }
  // An event that the pipeline's shutdown sets: the waits for the ticket store
  // end on it (the caller keeps it alive while this object lives).
  void SetStopEvent(HANDLE stop) { stopEvent_ = stop; }

 private:
  CPropertyMan* WaitForStore();
  HRESULT EndManager(LONG position);
  HRESULT Failed(HRESULT hr) {
    error_ = 1;
    return hr;
  }

  CImageWrapper* wrapper_ = nullptr;
  CStateManager* state_ = nullptr;
  CItemList* managers_ = nullptr;
  IPrintPipelineManagerControl* control_ = nullptr;
  IPrintPipelinePropertyBag* bag_ = nullptr;
  IPrintWriteStream* writer_ = nullptr;
  std::atomic<CPropertyMan*> store_{nullptr};
  IPrintReadStream* reader_ = nullptr;
  DWORD error_ = 0;
  void (*inputEnded_)(void*) = nullptr;
  void* inputEndedContext_ = nullptr;
  HANDLE stopEvent_ = nullptr;
};

}  // namespace keshoutput
