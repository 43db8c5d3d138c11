// The KMWR wrapper: an outside renderer, named by the model's settings file,
// turns the page raster into KMWR data; the wrapper frames its output as data
// blocks between its own document, page and PJL records.
#pragma once

#include <memory>
#include <string>

#include "filters/output/kmwr_render.h"
#include "filters/output/xps_wrapper.h"

namespace keshoutput {

// The renderer's entry points, bound by name.
struct KmwrEntryPoints {
#define KMWR_ENTRY_MEMBER(name, ...) name##_proc name = nullptr;
  KMWR_ENTRY_POINTS(KMWR_ENTRY_MEMBER)
#undef KMWR_ENTRY_MEMBER
};

// Lines of one renderer block and of each half of it.
constexpr DWORD kKmwrBlockLines = 256;
constexpr DWORD kKmwrHalfLines = 128;

class CKmwrWrapper : public CImageWrapper {
 public:
  explicit CKmwrWrapper(IPrintWriteStream* stream);
  ~CKmwrWrapper() override;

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

  // The setting-set number of a media code, print quality balance value
  // (item 375) and print density value (item 223); 0 values count as absent.
  static DWORD SettingSet(DWORD mediaCode, DWORD quality, DWORD density);

 private:
  UINT IniInt(const std::u16string& section, const char16_t* key) const;
  std::u16string IniString(const char16_t* key) const;
  // Loads and binds the renderer, maps the model data file and takes the
  // renderer memory; E_FAIL (traced, naming the missing piece) otherwise.
  HRESULT OpenRenderer();
  void CloseRenderer();
  void FreeBlockBuffers();
  // Copies at most `wanted` lines of the band, never more than it holds, into
  // rows `row`... of a block buffer.
  void CopyBandLines(BYTE* buffer, DWORD row, const OutPageRecord* record, DWORD wanted) const;
  void RenderBlock(const OutPageRecord* record);
  // Writes the band's renderer output; E_FAIL (nothing written) when the
  // renderer left more output than the set holds.
  HRESULT WriteBlocks();

  DWORD blockIndex_ = 0;
  HANDLE gmFile_ = nullptr;
  HANDLE gmMapping_ = nullptr;
  const void* gmView_ = nullptr;
  WCHAR* m_lpModelIniFileName = nullptr;
  WCHAR* rendererPath_ = nullptr;
  BYTE* rendererMemory_ = nullptr;
  KmwrHandle renderer_ = 0;
  DWORD sheet_ = 1;
  DWORD remaining_ = 0;
  DWORD width_ = 0;
  DWORD blockCount_ = 0;
  DWORD backSide_ = 0;
  DWORD duplex_ = 0;
  DWORD media_ = 0;
  DWORD tray_ = 0;
  ScanOutBlocks* m_pScanOut = nullptr;
  HMODULE library_ = nullptr;
  std::unique_ptr<BYTE[]> blockA_;
  std::unique_ptr<BYTE[]> blockB_;
  size_t blockBytes_ = 0;
  DWORD blockStart_ = 1;
  DWORD pairHalf_ = 1;  // 1: the next call is the first of a pair

  KmwrEntryPoints pr_{};
  bool rendererOpen_ = false;  // pr_init answered; pr_end not yet called
  bool jobEnded_ = false;
  bool documentEnded_ = false;
  bool printDensity_ = false;
  std::u16string folder_;  // the renderer folder, ending in a backslash
  KmwrDeviceBlock device_{};
  KmwrLimitBlock limits_{};
  KmwrInfoBlock info_{};
};

}  // namespace keshoutput
