// Printer-language wrappers: the base that checks every call and derives the
// job, document and page settings from the print-ticket store, the chooser,
// the wrappers that write nothing, the KMWS wrapper and the monochrome
// halftoning.
#pragma once

#include "filters/output/xps_output.h"

namespace keshoutput {

// A row of a value table: a print-ticket option value id and its code.
struct ValueCode {
  DWORD valueId;
  int code;
};

// The code of the first row for the value id; `fallback` when none has it.
template <size_t N>
int FindCode(const ValueCode (&table)[N], DWORD valueId, int fallback) {
  for (const ValueCode& c : table)
    if (c.valueId == valueId) return c.code;
  return fallback;
}

// One colorant's threshold matrix.
struct ScreenEntry {
  DWORD cellWidth = 0;
  DWORD cellHeight = 0;
  DWORD byteSize = 0;
  const BYTE* data = nullptr;
};
using ScreenSet = ScreenEntry[4];

// The built-in 24 x 24 matrix (values 1 to 253).
inline constexpr DWORD kBuiltinScreenSize = 24;
const BYTE* BuiltinScreen();

// Fills a screen set for bits per pixel, resolution and object level (0 text,
// 1 graphics, 2 images) from the driver's colour data; the built-in set when
// that has none for the request. 0: from the colour data; 1: the built-in set.
int LoadScreenSetResources(DALHANDLE settings, DWORD bits, LONG xDpi, LONG yDpi, DWORD level, ScreenSet* set);

// Settings derived from the store, shared by the real languages.
struct JobSettings {
  int inputBin = -1;
  bool collate = false;
  LONG copies = 0;
  int outputBin = 0;
  int duplex = 0;
  int whitePaper = 1;
  bool rotate180 = false;
  int mixedRotation = 1;
  bool printDensity = false;
};

struct PageSettings {
  DWORD pageNumber = 0;
  LONG resolution = 0;
  const char* paperName = nullptr;
  bool customSize = false;
  int orientation = 0;  // 2 portrait, 4 landscape
  LONG paperWidth = 0;  // micrometres
  LONG paperLength = 0;
  DWORD imageWidth = 0;  // pixels
  DWORD imageHeight = 0;
};

class CImageWrapper {
 public:
  explicit CImageWrapper(IPrintWriteStream* stream);
  virtual ~CImageWrapper();
  CImageWrapper(const CImageWrapper&) = delete;
  CImageWrapper& operator=(const CImageWrapper&) = delete;

  virtual HRESULT ForwardToSink();
  // Takes the bag's reference, released whatever happens.
  virtual HRESULT Initialize(IPrintPipelinePropertyBag* bag, CPropertyMan* store);
  virtual HRESULT Uninitialize();
  virtual HRESULT StartJob(CPropertyMan* store);
  virtual HRESULT StartDoc(CPropertyMan* store, CDocumentManager* document);
  virtual HRESULT StartPage(CPropertyMan* store, CPageManager* page);
  virtual HRESULT Band(CPropertyMan* store, CPageManager* page);
  virtual HRESULT EndPage(CPropertyMan* store);
  virtual HRESULT EndDoc(CPropertyMan* store);
  virtual HRESULT EndJob(CPropertyMan* store);
  virtual HRESULT Abort(CPropertyMan* store);
  virtual DALHANDLE GetDalHandle() { return settings_; }
  virtual HRESULT ImportTicketItem(CPropertyMan* store, DWORD item);
  virtual HRESULT DoStartJob(CPropertyMan* store) = 0;
  virtual HRESULT DoStartDoc(CPropertyMan* store, CDocumentManager* document) = 0;
  virtual HRESULT DoStartPage(CPropertyMan* store, CPageManager* page) = 0;
  virtual HRESULT DoBand(CPropertyMan* store, CPageManager* page) = 0;
  virtual HRESULT DoEndPage(CPropertyMan* store) = 0;
  virtual HRESULT DoEndDoc(CPropertyMan* store) = 0;
  virtual HRESULT DoEndJob(CPropertyMan* store) = 0;
  virtual HRESULT DoAbort(CPropertyMan* store) = 0;

  // Puts one level's screen set in place (the screen loader's answer); once
  // all three levels are set the screens count as ready.
  void SetScreenSet(DWORD level, const ScreenSet& set);
  bool ScreensReady() const { return screensReady_ != 0; }

 protected:
  // The job layout flags (first step of a real language's job start).
  void SetLayoutFlags(CPropertyMan* store);
  // Fails (E_FAIL, traced) only for missing or zero copies.
  HRESULT DeriveJobSettings(CPropertyMan* store, JobSettings* job);
  HRESULT DerivePageSettings(CPropertyMan* store, CPageManager* page, PageSettings* out);
  int DocumentInputBin(CPropertyMan* store);
  // Loads the three screen sets once; true when they are ready.
  bool PrepareScreens(CPropertyMan* store);
  // Turns the page record's 3-byte pixels into 1-bit pixels in place.
  HRESULT Halftone(CPageManager* page);
  // One row of it, every cell's size known: 32 pixels a word in dst.
  void HalftoneRow(const BYTE* src, const BYTE* tags, DWORD line, DWORD width, DWORD words, BYTE* dst);

  IPrintWriteStream* stream_ = nullptr;
  DALHANDLE settings_ = nullptr;
  DWORD screensReady_ = 0;
  DWORD screensSet_ = 0;  // bit per level
  ScreenSet screens_[3]{};
  HMODULE screenModule_ = nullptr;  // keeps the screens' colour data loaded
  DWORD nUp_ = 0;
  DWORD reverseOrder_ = 0;
  DWORD rotatedNup_ = 0;
  DWORD lighten_ = 0;
  VARIANT printerName_;
  VARIANT printerHandle_;
};

// Languages whose data this driver does not write: every call succeeds.
template <DWORD Language>
class CSilentWrapper final : public CImageWrapper {
 public:
  using CImageWrapper::CImageWrapper;
  HRESULT DoStartJob(CPropertyMan*) override { return S_OK; }
  HRESULT DoStartDoc(CPropertyMan*, CDocumentManager*) override { return S_OK; }
  HRESULT DoStartPage(CPropertyMan*, CPageManager*) override { return S_OK; }
  HRESULT DoBand(CPropertyMan*, CPageManager*) override { return S_OK; }
  HRESULT DoEndPage(CPropertyMan*) override { return S_OK; }
  HRESULT DoEndDoc(CPropertyMan*) override { return S_OK; }
  HRESULT DoEndJob(CPropertyMan*) override { return S_OK; }
  HRESULT DoAbort(CPropertyMan*) override { return S_OK; }
};
using CPs3Wrapper = CSilentWrapper<kLanguagePs>;
using CPcl5Wrapper = CSilentWrapper<kLanguagePcl5>;
using CPclXlWrapper = CSilentWrapper<kLanguagePclXl>;

class CKmwsWrapper : public CImageWrapper {
 public:
  using CImageWrapper::CImageWrapper;
  HRESULT DoStartJob(CPropertyMan* store) override;
  HRESULT DoStartDoc(CPropertyMan* store, CDocumentManager* document) override;
  HRESULT DoStartPage(CPropertyMan* store, CPageManager* page) override;
  HRESULT DoBand(CPropertyMan* store, CPageManager* page) override;
  HRESULT DoEndPage(CPropertyMan* store) override;
  HRESULT DoEndDoc(CPropertyMan* store) override;
  HRESULT DoEndJob(CPropertyMan* store) override;
  HRESULT DoAbort(CPropertyMan* store) override;
  virtual HRESULT BandColor(CPropertyMan* store, CPageManager* page, BOOL colour);
  virtual HRESULT BandBitBlt(CPropertyMan* store, CPageManager* page);

 private:
  DWORD group_ = 0;
  DWORD pageLines_ = 0;
  DWORD groupOpen_ = 0;
  DWORD rotate180_ = 0;
  DWORD documentEnded_ = 0;
  DWORD inPage_ = 0;
};

// Creates the wrapper for a device language value (item 373), or null.
CImageWrapper* CreateWrapper(DWORD language, IPrintWriteStream* stream);

// Table look-ups, for the tests.
int InputBinCode(DWORD valueId);   // -1 when not in the table
int OutputBinCode(DWORD valueId);  // -1 when not in the table
int DuplexCode(DWORD duplexValue, DWORD orientationValue);  // -1 when no match
const char* PaperName(DWORD valueId);  // null when not in the table
int MediaTypeCode(DWORD valueId);  // -1 when not in the table

}  // namespace keshoutput
