// Test output filter (a test double standing in for the output filter, never
// installed). It takes the render filter's core from the property bag, hooks
// the render events and one colour-resource interface, publishes what the
// output filter publishes, checks every record header, logs each event, writes
// each page's planes as PBM/PGM/PAM files, answers colour requests from a small
// script, drains its input and reports the filter finished. The log is its
// output stream.
//
// Settings (environment):
//   KESH_TESTOUTPUT_CODE        output colour-format code (default 64)
//   KESH_TESTOUTPUT_SLEEPS      one-second waits before publishing in StartOperation (default 0)
//   KESH_TESTOUTPUT_NO_PUBLISH  1: publish nothing in StartOperation
//   KESH_TESTOUTPUT_PLAIN       1: use the plain colour-resource events (and say so)
//   KESH_TESTOUTPUT_COLOR       answer to colour requests: notimpl (default), none, badheader (both
//                               events); memory:FILE or file:FILE (every offered kind, flagged, then
//                               each colour request of kinds 1-4 answered with FILE's bytes, or with
//                               its name for the render filter to read); dataheader:FILE (kinds as
//                               before, then a colour answer with a wrong list header)
//   KESH_TESTOUTPUT_DIR         folder for page<n>-plane<i>.pbm/.pgm/.pam
//   KESH_TESTOUTPUT_SHUTDOWN    page number whose first band asks the pipeline to shut down
//   KESH_TESTOUTPUT_RECORD      folder for an event recording: events.txt, one event a line
//                               (job-start; document-start NUMBER NAME; page-start CODE WIDTH
//                               HEIGHT DPI TAGBITS PAD; band FIRST LINES STRIDE FILE [TAGSTRIDE
//                               TAGFILE]; page-end; document-end; job-end), and each band's
//                               planes and tags as raw files, for the output filter to replay
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/ptstore.h"
#include "filters/render/render_events.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "tests/tools/passthrough.h"

using namespace kesh::render;

// The base 0 lets strtol take decimal, hex or octal, so "0x40" gives 64 and "010" gives 8. An
// unset or empty variable gives the fallback, but text that is not a number gives 0.
long TestSetting(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 0) : fallback;
}

namespace {

inline constexpr CLSID kTestOutputClass = KeshGuid("{A1B2C3D4-0005-4E5F-8A9B-0C1D2E3F4051}");

// An unset variable and an empty one both come back as "", so callers test empty() to see whether
// a setting is on.
std::string Setting(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The sinks embedded here receive the render filter's events and call back into this object
// through owner_, where state is kept per page and the log grows. StartOperation meanwhile blocks
// on the input, and writes the log once that input has ended. Both sides touch log_, so access to
// it goes through Lock and Unlock.
class TestOutput : public CComObjectRootEx<CComMultiThreadModel>,
                   public CComCoClass<TestOutput, &kTestOutputClass>,
                   public IPrintPipelineFilter {
 public:
  BEGIN_COM_MAP(TestOutput)
  COM_INTERFACE_ENTRY(IPrintPipelineFilter)
  END_COM_MAP()

  struct RenderSink final : KeshForwardingSink<IXpsRenderEvents, TestOutput> {
    using KeshForwardingSink::KeshForwardingSink;
    HRESULT HookRenderEvents(IUnknown*) override { return E_NOTIMPL; }
    HRESULT UnhookRenderEvents(IUnknown*) override { return E_NOTIMPL; }
    // The recording gets its line before the header check, so a job-start appears in events.txt
    // even when the record is then refused.
    HRESULT OnJobStart(XpsJobStartInfo* i) override {
      owner_->Record("job-start");
      return owner_->Checked(i, "OnJobStart");
    }
    HRESULT OnDocumentStart(XpsDocumentStartInfo* i) override {
      // Checked tells a null record from a bad header, but here either one comes back as
      // E_UNEXPECTED.
      if (owner_->Checked(i, "OnDocumentStart") != S_OK) return E_UNEXPECTED;
      owner_->Log("document " + std::to_string(i->documentNumber));
      // The name as one word.
      std::string name = i->documentName ? KeshUtf8FromWide(i->documentName) : "(null)";
      // The fields of events.txt are separated by spaces, so a blank inside the name would split
      // it: "My Doc" becomes "My_Doc". An empty name is written as "_" to keep the field count the
      // same.
      for (char& c : name)
        if (c == ' ' || c == '\t' || c == '\n') c = '_';
      owner_->Record("document-start " + std::to_string(i->documentNumber) + " " + (name.empty() ? "_" : name));
      return S_OK;
    }
    HRESULT OnPageStart(XpsPageStartInfo* i) override { return owner_->PageStart(i); }
    HRESULT OnBand(XpsBandInfo* i) override { return owner_->Band(i); }
    HRESULT OnPageEnd(HRESULT r) override { return owner_->PageEnd(r); }
    HRESULT OnDocumentEnd(HRESULT r) override {
      owner_->Record("document-end");
      return owner_->Log("OnDocumentEnd " + Hex(r));
    }
    HRESULT OnJobEnd(HRESULT r) override {
      owner_->Record("job-end");
      return owner_->Log("OnJobEnd " + Hex(r));
    }
  };
  // Scripted must run before AnswerTypes or AnswerData, because it parses the setting into
  // answerMode_ and answerFile_, which AnswerData reads. When it returns false, Answer handles the
  // simple modes.
  struct DataSink final : KeshForwardingSink<IXpsRMDataEventsExt, TestOutput> {
    using KeshForwardingSink::KeshForwardingSink;
    HRESULT OnObjectTypesRequest(XpsColorProfileSet*, XpsItemList* request, XpsItemList** answer) override {
      if (!request) return E_INVALIDARG;
      if (!answer) return E_POINTER;
      if (!XpsHeaderIs<XpsItemList>(request->header)) return E_UNEXPECTED;
      owner_->Log("OnObjectTypesRequest " + std::to_string(request->count));
      if (owner_->Scripted()) return owner_->AnswerTypes(*request, answer);
      return owner_->Answer(answer, &owner_->typesAnswer_);
    }
    HRESULT OnColorDataRequest(XpsColorProfileSet*, XpsItemList* request, XpsItemList64** answer) override {
      if (!request) return E_INVALIDARG;
      if (!answer) return E_POINTER;
      if (!XpsHeaderIs<XpsItemList>(request->header)) return E_UNEXPECTED;
      owner_->Log("OnColorDataRequest " + std::to_string(request->count));
      if (owner_->Scripted()) return owner_->AnswerData(*request, answer);
      return owner_->Answer(answer, &owner_->dataAnswer_);
    }
    HRESULT OnColorDataChanged(XpsColorProfileSet*, DWORD* changed) override {
      if (!changed) return E_POINTER;
      *changed = 0;
      return owner_->Log("OnColorDataChanged");
    }
  };
  // Hooked in place of DataSink when KESH_TESTOUTPUT_PLAIN is 1. The colour script plays no part
  // here: a request with a good header is logged and gets S_OK, with the resource and DWORD
  // outputs left as the caller set them.
  struct PlainSink final : KeshForwardingSink<IXpsRMDataEvents, TestOutput> {
    using KeshForwardingSink::KeshForwardingSink;
    HRESULT OnColorResourceRequest(XpsColorProfileSet*, XpsColorResourceRequest* request, XpsColorResource**,
                                   DWORD*) override {
      if (!request) return E_POINTER;
      if (!XpsHeaderIs<XpsColorResourceRequest>(request->header)) return E_UNEXPECTED;
      return owner_->Log("OnColorResourceRequest");
    }
    HRESULT OnScreenResourceRequest(XpsColorProfileSet*, XpsScreenResourceRequest* request, XpsScreenResource**,
                                    DWORD*) override {
      if (!request) return E_POINTER;
      if (!XpsHeaderIs<XpsScreenResourceRequest>(request->header)) return E_UNEXPECTED;
      return owner_->Log("OnScreenResourceRequest");
    }
  };

  // Eight digits with leading zeros keep log lines comparable: S_OK prints as 0x00000000 and
  // E_ABORT as 0x80004004. That is ten characters and a terminator, which fits the buffer.
  static std::string Hex(HRESULT r) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", unsigned(r));
    return b;
  }

  void FinalRelease() {
    // StartOperation unhooks at its end as well. This call covers a filter that is released
    // without having got that far, and it comes before the core is released.
    hooks_.Unhook(nullptr);
    KeshRelease(core_);
    KeshRelease(reader_);
    KeshRelease(writer_);
    KeshRelease(bag_);
    KeshRelease(control_);
  }

  HRESULT InitializeFilter(IInterFilterCommunicator* comm, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override {
    HRESULT hr = TestFilterConnect(comm, bag, control, IID_IPrintReadStream, &reader_, IID_IPrintWriteStream, &writer_,
                                   &bag_, &control_);
    if (FAILED(hr)) return hr;
    // Counts how many of the four properties are present, stopping at the first one that can't be
    // read. If the first two exist and the third does not, renderInfos_ is 2 even if the fourth
    // exists. The count becomes the first line of the output.
    for (LPCWSTR name : {XPSPropRenderInfo1, XPSPropRenderInfo2, XPSPropRenderInfo3, XPSPropRenderInfo4}) {
      VARIANT v;
      VariantInit(&v);
      if (FAILED(bag_->GetProperty(name, &v))) break;
      ++renderInfos_;
    }
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(bag_->GetProperty(XPSPropRenderCore, &v)) && v.vt == VT_UNKNOWN && v.punkVal) {
      core_ = v.punkVal;  // the variant's reference is kept
      hooks_.Hook(core_, IID_IXpsRenderEvents, &render_);
      // StartOperation reads this setting again to publish XPSPropUseColorResourceEvents. The sink
      // hooked here and the property published there have to agree, so the variable must not
      // change in between.
      if (TestSetting("KESH_TESTOUTPUT_PLAIN", 0) == 1)
        hooks_.Hook(core_, IID_IXpsRMDataEvents, &plain_);
      else
        hooks_.Hook(core_, IID_IXpsRMDataEventsExt, &data_);
    } else {
      // Only this branch clears the variant. In the other one core_ has taken over its reference,
      // and FinalRelease gives it back.
      VariantClear(&v);
    }
    margins_ = XpsPrintableMargins{XpsHeaderFor<XpsPrintableMargins>(), kXpsDefaultMargin, kXpsDefaultMargin,
                                   kXpsDefaultMargin, kXpsDefaultMargin};
    SetU4(XPSPropBandMode, kXpsBandModeBanded);
    VARIANT r;
    VariantInit(&r);
    r.vt = kXpsRecordPropertyType;
    // The variant carries only the address of the record. margins_ is a member so that the address
    // stays valid after this method returns.
    r.byref = &margins_;
    bag_->AddProperty(XPSPropPrintableMargins, &r);
    SetBool(XPSPropUserTicketPerPage, false);
    return S_OK;
  }

  HRESULT ShutdownOperation() override { return S_OK; }

  // The properties go into the bag before the first read, since the read loop blocks until
  // upstream is done. After the loop the order is: drop the ticket store, write the log, close the
  // writer, report the filter finished, unhook the sinks.
  HRESULT StartOperation() override {
    const long sleeps = TestSetting("KESH_TESTOUTPUT_SLEEPS", 0);
    for (long i = 0; i < sleeps; ++i) Sleep(1000);
    code_ = DWORD(TestSetting("KESH_TESTOUTPUT_CODE", 64));
    // The records stay with this object: the render filter may read them
    // after this operation ended (an early shutdown).
    pairs_.clear();
    // pairs_ must be complete before table_ is built, because table_ stores the address of its
    // elements. A later push_back could move them and leave the published record pointing at freed
    // memory.
    for (const XpsPaperSize& p : kXpsPaperSizes) pairs_.push_back({p.paperId, 0});
    table_ = XpsPaperSizeTable{XpsHeaderFor<XpsPaperSizeTable>(), 0, kXpsLongEdgeLimit, pairs_.data(), pairs_.size()};
    if (TestSetting("KESH_TESTOUTPUT_NO_PUBLISH", 0) != 1) {
      if (TestSetting("KESH_TESTOUTPUT_PLAIN", 0) == 1) SetBool(XPSPropUseColorResourceEvents, true);
      SetU4(XPSPropOutputColorFormat, code_);
      VARIANT r;
      VariantInit(&r);
      r.vt = kXpsRecordPropertyType;
      r.byref = &table_;
      bag_->AddProperty(XPSPropPaperSizeTable, &r);
      // The object tag plane is asked for with output code 1 alone; any other code publishes
      // false.
      SetBool(XPSPropObjectTagPlane, code_ == 1);
    }
    // The input ends when the render filter closes its output.
    char buffer[4096];
    HRESULT hr = S_OK;
    for (;;) {
      ULONG n = 0;
      BOOL eof = FALSE;
      hr = reader_->ReadBytes(buffer, sizeof buffer, &n, &eof);
      // A read that succeeds with no bytes counts as the end too, even without the eof flag. The
      // bytes themselves are dropped; only the end of the input matters here.
      if (FAILED(hr) || eof || n == 0) break;
    }
    Log("input-end");
    DropTicketStore();
    std::string out = "render-infos " + std::to_string(renderInfos_) + "\n";
    Lock();
    // The log is copied once, under the lock. A line logged after this loop does not reach the
    // output.
    for (const std::string& line : log_) out += line + "\n";
    Unlock();
    ULONG written = 0;
    HRESULT w = writer_->WriteBytes(out.data(), ULONG(out.size()), &written);
    writer_->Close();
    // Only a failed write asks the pipeline to shut down. A failed read is reported through the
    // return value, where it takes precedence over the write's result.
    if (FAILED(w)) control_->RequestShutdown(w, nullptr);
    control_->FilterFinished();
    hooks_.Unhook(nullptr);
    return SUCCEEDED(hr) ? w : hr;
  }

  // Returns S_OK in every case so that event handlers can log and return in one statement.
  HRESULT Log(const std::string& line) {
    Lock();
    log_.push_back(line);
    Unlock();
    return S_OK;
  }

  // Each record type has its own expected header, which XpsHeaderIs picks by T. A null record
  // gives E_POINTER and leaves no log line; a wrong header is logged with the event's name, so the
  // test can see which event carried it.
  template <class T>
  HRESULT Checked(T* info, const char* name) {
    if (!info) return E_POINTER;
    if (!XpsHeaderIs<T>(info->header)) {
      Log(std::string(name) + " bad header");
      return E_UNEXPECTED;
    }
    Log(name);
    return S_OK;
  }

  HRESULT PageStart(XpsPageStartInfo* i) {
    HRESULT hr = Checked(i, "OnPageStart");
    if (hr != S_OK) return hr;
    if (!i->rasterInfo || !XpsHeaderIs<XpsRasterInfo>(i->rasterInfo->header)) return E_UNEXPECTED;
    // The raster record is copied because Band and WritePlane need its fields in later events,
    // when the sender's pointer may no longer be valid.
    raster_ = *i->rasterInfo;
    ++pages_;
    bandsOfPage_ = 0;
    char line[200];
    std::snprintf(line, sizeof line, "page %u code %u %ux%u bpp %u planes %u dpi %u margins %u %u %u %u pad %u",
                  unsigned(i->pageNumber), unsigned(raster_.colorFormatCode), unsigned(raster_.width),
                  unsigned(raster_.height), unsigned(raster_.bitsPerPixel), unsigned(raster_.planes),
                  unsigned(raster_.xDpi), unsigned(raster_.leftMargin), unsigned(raster_.topMargin),
                  unsigned(raster_.rightMargin), unsigned(raster_.bottomMargin), unsigned(i->padPage));
    Log(line);
    Record("page-start " + std::to_string(raster_.colorFormatCode) + " " + std::to_string(raster_.width) + " " +
           std::to_string(raster_.height) + " " + std::to_string(raster_.xDpi) + " " +
           std::to_string(raster_.tagBitsPerPixel) + " " + std::to_string(i->padPage));
    // A stride of 0 marks a page that has had no band yet; PageEnd then writes no images.
    // Assigning planes_ throws away the previous page's bytes and makes one empty buffer per
    // plane.
    stride_ = 0;
    planes_.assign(raster_.planes, std::vector<BYTE>());
    return S_OK;
  }

  HRESULT Band(XpsBandInfo* i) {
    HRESULT hr = Checked(i, "OnBand");
    if (hr != S_OK) return hr;
    ++bandsOfPage_;
    const ULONGLONG stride = i->stride;
    const ULONGLONG bytes = i->byteCount;
    stride_ = size_t(stride);
    Log("band " + std::to_string(i->firstLine) + " " + std::to_string(i->lineCount) + " " + std::to_string(bytes));
    RecordBand(*i);
    // The planes of the band one after the other.
    for (size_t p = 0; p < planes_.size(); ++p) {
      const size_t size = size_t(i->lineCount) * stride_;
      // With 100 lines of 40 bytes, a plane takes 4000 bytes, so plane 2 starts at 8000 and needs
      // a byteCount of at least 12000. A plane that does not fit is left out for this band instead
      // of reading past the data.
      const size_t at = p * size;
      if (at + size <= bytes) planes_[p].insert(planes_[p].end(), i->data + at, i->data + at + size);
    }
    // pages_ is already 1 during the first page, so the default of 0 matches no started page. The
    // band count limits the request to one per page. The band still returns S_OK: the abort
    // travels through the manager control, not through the event's result.
    if (TestSetting("KESH_TESTOUTPUT_SHUTDOWN", 0) == long(pages_) && bandsOfPage_ == 1) {
      Log("requesting shutdown");
      control_->RequestShutdown(E_ABORT, nullptr);
    }
    return S_OK;
  }

  HRESULT PageEnd(HRESULT r) {
    Log("OnPageEnd " + Hex(r));
    Record("page-end");
    const std::string dir = Setting("KESH_TESTOUTPUT_DIR");
    // WritePlane divides by stride_ to find the height, so a page without bands must stop here.
    // The page's own result r is only logged; images are written for a failed page too.
    if (dir.empty() || stride_ == 0) return S_OK;
    for (size_t p = 0; p < planes_.size(); ++p) WritePlane(dir, p);
    return S_OK;
  }

  // The recording: one line per event in events.txt, the band bytes beside it.
  void Record(const std::string& line) {
    const std::string dir = Setting("KESH_TESTOUTPUT_RECORD");
    if (dir.empty()) return;
    Lock();
    // The first line of a run opens the file with "w" and so replaces an older recording; later
    // lines append. Closing after each line keeps what was recorded on disk if the process ends
    // early.
    if (FILE* f = std::fopen((dir + "/events.txt").c_str(), recorded_ ? "a" : "w")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
    recorded_ = true;
    Unlock();
  }
  void RecordBand(const XpsBandInfo& b) {
    const std::string dir = Setting("KESH_TESTOUTPUT_RECORD");
    if (dir.empty()) return;
    auto write = [&](const std::string& name, const BYTE* data, ULONGLONG size) {
      if (FILE* f = std::fopen((dir + "/" + name).c_str(), "wb")) {
        if (data && size) std::fwrite(data, 1, size_t(size), f);
        std::fclose(f);
      }
    };
    const std::string stem = "page" + std::to_string(pages_) + "-band" + std::to_string(b.firstLine);
    std::string line = "band " + std::to_string(b.firstLine) + " " + std::to_string(b.lineCount) + " " +
                       std::to_string(b.stride) + " " + stem + ".raw";
    write(stem + ".raw", b.data, b.byteCount);
    // The two tag fields are added only when the band has tags, so a reader can tell the cases
    // apart by the number of words on the line.
    if (b.tagData) {
      write(stem + "-tags.raw", b.tagData, b.tagByteCount);
      line += " " + std::to_string(b.tagStride) + " " + stem + "-tags.raw";
    }
    Record(line);
  }

  // 1-bit planes as PBM (ink is 1), 8-bit as PGM, interleaved colour as PAM.
  void WritePlane(const std::string& dir, size_t p) {
    const unsigned bits = raster_.bitsPerPixel;
    const char* ext = bits == 1 ? "pbm" : bits == 8 ? "pgm" : "pam";
    const std::string path = dir + "/page" + std::to_string(pages_) + "-plane" + std::to_string(p) + "." + ext;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    // The height comes from the bytes collected, not from raster_.height, so a page cut short
    // gives a shorter image with a correct header. This relies on the bands of a page sharing one
    // stride, since stride_ holds the last one.
    const unsigned w = raster_.width, h = unsigned(planes_[p].size() / stride_);
    if (bits == 1) {
      std::fprintf(f, "P4\n%u %u\n", w, h);
      for (unsigned y = 0; y < h; ++y) {
        // Rows are 32-bit words with the first pixel in the top bit.
        for (unsigned x = 0; x < (w + 7) / 8; ++x) {
          uint32_t word;
          std::memcpy(&word, planes_[p].data() + y * stride_ + (x / 4) * 4, 4);
          // Files want the leftmost pixels first, but on a little-endian machine they sit in the
          // last byte of each word. Shifting the word avoids depending on byte order: for x = 5
          // the word at offset 4 is shifted by 16, which yields its pixels 8 to 15.
          std::fputc(int((word >> (24 - 8 * (x % 4))) & 0xFF), f);
        }
      }
    } else if (bits == 8) {
      std::fprintf(f, "P5\n%u %u\n255\n", w, h);
      for (unsigned y = 0; y < h; ++y) std::fwrite(planes_[p].data() + y * stride_, 1, w, f);
    } else {
      const unsigned depth = bits / 8;
      std::fprintf(f, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", w, h, depth,
                   depth == 4 ? "RGB_ALPHA" : "RGB");
      // Only the pixels of a row are written, without the padding up to the stride. At 24 bits the
      // depth is 3, so a row 100 pixels wide gives 300 bytes.
      for (unsigned y = 0; y < h; ++y) std::fwrite(planes_[p].data() + y * stride_, 1, size_t(w) * depth, f);
    }
    std::fclose(f);
  }

  // Colour answers by script.
  template <class List>
  HRESULT Answer(List** answer, List* list) {
    const std::string mode = Setting("KESH_TESTOUTPUT_COLOR");
    if (mode.empty() || mode == "notimpl") return E_NOTIMPL;
    *list = List{XpsHeaderFor<List>(), nullptr, 0};
    if (mode == "badheader") list->header.size += 1;
    *answer = list;
    return S_OK;
  }

  // Scripted answers: "memory:", "file:" or "dataheader:" and a profile file.
  bool Scripted() {
    const std::string mode = Setting("KESH_TESTOUTPUT_COLOR");
    // Only the first colon splits the setting, so "file:C:/a.icc" gives the mode "file" and the
    // path "C:/a.icc".
    const size_t colon = mode.find(':');
    if (colon == std::string::npos) return false;
    answerMode_ = mode.substr(0, colon);
    answerFile_ = mode.substr(colon + 1);
    return answerMode_ == "memory" || answerMode_ == "file" || answerMode_ == "dataheader";
  }

  // Every requested code gets a resource of its own, flagged.
  HRESULT AnswerTypes(const XpsItemList& request, XpsItemList** answer) {
    const auto* codes = static_cast<const DWORD*>(request.items);
    // The answer points into typeItems_, so it holds good only until the next kinds request clears
    // the vector. A request without an item array gets an empty list.
    typeItems_.clear();
    std::string line = "kinds";
    for (DWORD i = 0; i < request.count && codes; ++i) {
      typeItems_.push_back(XpsObjectTypeItem{XpsHeaderFor<XpsObjectTypeItem>(), codes[i], 1});
      line += " " + std::to_string(codes[i]);
    }
    Log(line);
    typesAnswer_ = XpsItemList{XpsHeaderFor<XpsItemList>(), typeItems_.data(), DWORD(typeItems_.size())};
    *answer = &typesAnswer_;
    return S_OK;
  }

  // Each request of kinds 1-4 gets the profile, in memory or by name.
  HRESULT AnswerData(const XpsItemList& request, XpsItemList64** answer) {
    const auto* requests = static_cast<const XpsColorDataRequest*>(request.items);
    // The file is read on the first request and kept for later ones. It must be readable in "file"
    // mode too, though there only its name is sent; if it can't be opened the request fails with
    // E_FAIL.
    if (profile_.empty()) {
      FILE* f = std::fopen(answerFile_.c_str(), "rb");
      if (!f) return E_FAIL;
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) profile_.append(buffer, n);
      std::fclose(f);
      profileName_ = KeshWideFromUtf8(answerFile_);
    }
    dataItems_.clear();
    intents_.clear();
    // Each item's detail points at an element of intents_. Reserving room for the whole request
    // keeps push_back from reallocating and leaving earlier items with dangling pointers.
    intents_.reserve(request.count);
    for (DWORD i = 0; i < request.count && requests; ++i) {
      const XpsColorDataRequest& r = requests[i];
      if (!XpsHeaderIs<XpsColorDataRequest>(r.header)) return E_UNEXPECTED;
      Log("request kind " + std::to_string(r.kind) + " object " + std::to_string(r.objectType) + " code " +
          std::to_string(r.resourceCode) + " intent " + std::to_string(r.intent) + " components " +
          std::to_string(r.components));
      // Other kinds are logged but get no item, so the answer can be shorter than the request:
      // kinds 1, 5 and 3 give two items.
      if (r.kind < 1 || r.kind > 4) continue;
      intents_.push_back(XpsColorIntentInfo{XpsHeaderFor<XpsColorIntentInfo>(), r.intent});
      XpsColorDataItem item{};
      item.header = XpsHeaderFor<XpsColorDataItem>();
      item.kind = r.kind;
      item.id = KeshGuid("{A1B2C3D4-0005-4E5F-8A9B-0C1D2E3F4052}");
      const bool byName = answerMode_ == "file";
      item.data = byName ? static_cast<const void*>(profileName_.c_str()) : profile_.data();
      // In "file" mode data is the wide file name and size is 0. Otherwise data is the profile's
      // bytes and size their count.
      item.size = byName ? 0 : profile_.size();
      item.detail = &intents_.back();
      dataItems_.push_back(item);
    }
    dataAnswer_ = XpsItemList64{XpsHeaderFor<XpsItemList64>(), dataItems_.data(), dataItems_.size()};
    if (answerMode_ == "dataheader") dataAnswer_.header.size += 1;
    *answer = &dataAnswer_;
    return S_OK;
  }

  // The answers and the arrays behind them are members because the caller receives bare pointers
  // to them. They stay valid until the next request of the same sort rebuilds them.
  XpsItemList typesAnswer_{};
  XpsItemList64 dataAnswer_{};
  std::string answerMode_, answerFile_, profile_;
  std::u16string profileName_;
  std::vector<XpsObjectTypeItem> typeItems_;
  std::vector<XpsColorDataItem> dataItems_;
  std::vector<XpsColorIntentInfo> intents_;

 private:
  // The print-ticket store the ticket filter published goes at the end of the
  // job, with every record, as the output filter lets it go.
  void DropTicketStore() {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(bag_->GetProperty(PT_STORE_PROPERTY, &v))) return;
    if (CPropertyMan* store = ptStoreFromVariant(v)) {
      for (LONG scope : {PT_SCOPE_ALLPAGES, PT_SCOPE_DOCUMENT, PT_SCOPE_JOB, PT_SCOPE_USER}) store->RemoveScope(scope);
      delete store;
    }
    // The store has just been deleted, so the property must go as well, or the bag would keep a
    // dangling pointer. It is removed even when the variant held no store.
    bag_->DeleteProperty(PT_STORE_PROPERTY);
  }

  void SetU4(LPCWSTR name, ULONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    // ulVal fills only four bytes of the union; zeroing ullVal first leaves no stray bits in the
    // other four.
    v.ullVal = 0;
    v.ulVal = value;
    bag_->AddProperty(name, &v);
  }
  void SetBool(LPCWSTR name, bool value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.ullVal = 0;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    bag_->AddProperty(name, &v);
  }

  IPrintReadStream* reader_ = nullptr;
  IPrintWriteStream* writer_ = nullptr;
  IPrintPipelinePropertyBag* bag_ = nullptr;
  IPrintPipelineManagerControl* control_ = nullptr;
  IUnknown* core_ = nullptr;
  KeshEventHooks hooks_;
  RenderSink render_{this};
  DataSink data_{this};
  PlainSink plain_{this};
  std::vector<std::string> log_;
  XpsPrintableMargins margins_{};
  std::vector<XpsPaperAvailability> pairs_;
  XpsPaperSizeTable table_{};
  XpsRasterInfo raster_{};
  DWORD code_ = 64;
  int renderInfos_ = 0;
  bool recorded_ = false;
  unsigned pages_ = 0, bandsOfPage_ = 0;
  size_t stride_ = 0;
  std::vector<std::vector<BYTE>> planes_;
};

// Enters the class in the module's object map, through which DllGetClassObject below can create it
// by its CLSID.
OBJECT_ENTRY_AUTO(kTestOutputClass, TestOutput)

}  // namespace

KESH_DLL_EXPORT BOOL DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
KESH_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return KeshAtlModule::Instance().DllGetClassObject(clsid, riid, object);
}
KESH_DLL_EXPORT HRESULT DllCanUnloadNow() { return KeshAtlModule::Instance().DllCanUnloadNow(); }
