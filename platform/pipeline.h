// The print filter pipeline's interfaces, in their slot orders: filters, the
// inter-filter communicator, the manager control, the property bag, byte streams,
// XPS part providers and consumers, the XPS parts, and the COM streams.
//
// One header for every library: COM interfaces have no virtual destructor, so a
// slot is where this declaration puts it. Only the methods the driver calls are
// declared.
#pragma once

#include "platform/com.h"
#include "platform/oleauto.h"

struct IInterFilterCommunicator;
struct IPrintPipelinePropertyBag;
struct IPrintPipelineManagerControl;
struct IImgErrorInfo;
struct IPartPrintTicket;
struct IPartThumbnail;

// ---- byte streams ----

struct IPrintReadStream : IUnknown {
  // origin: SEEK_SET 0, SEEK_CUR 1, SEEK_END 2 (STREAM_SEEK_*).
  virtual HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) = 0;
  // Blocks until `requested` bytes or the end; *endOfFile is TRUE once nothing is
  // left after this read.
  virtual HRESULT ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) = 0;
};
KESH_INTERFACE_IID(IPrintReadStream, "4D47A67C-66CC-4430-850E-DAF466FE5BC4");

struct IPrintWriteStream : IUnknown {
  virtual HRESULT WriteBytes(const void* buffer, ULONG bytes, ULONG* written) = 0;
  virtual void Close() = 0;
};
KESH_INTERFACE_IID(IPrintWriteStream, "65BB7F1B-371E-4571-8AC7-912F510C1A38");

struct IPrintReadStreamFactory : IUnknown {
  virtual HRESULT GetStream(IPrintReadStream** stream) = 0;
};
KESH_INTERFACE_IID(IPrintReadStreamFactory, "ACB971E3-DF8D-4FC2-BEE6-0609D15F3CF9");

// ---- the filter and the pipeline around it ----

struct IPrintPipelineFilter : IUnknown {
  virtual HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                   IPrintPipelineManagerControl* control) = 0;
  virtual HRESULT ShutdownOperation() = 0;
  virtual HRESULT StartOperation() = 0;
};
KESH_INTERFACE_IID(IPrintPipelineFilter, "CDB62FC0-8BED-434E-86FB-A2CAE55F19EA");

struct IInterFilterCommunicator : IUnknown {
  // The reader answers IXpsDocumentProvider or IPrintReadStream, the writer
  // IXpsDocumentConsumer or IPrintWriteStream, by the filter's input and output kind.
  virtual HRESULT RequestReader(void** reader) = 0;
  virtual HRESULT RequestWriter(void** writer) = 0;
};
KESH_INTERFACE_IID(IInterFilterCommunicator, "4DAF1E69-81FD-462D-940F-8CD3DDF56FCA");

struct IPrintPipelineManagerControl : IUnknown {
  virtual HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo* reasonInfo) = 0;
  virtual HRESULT FilterFinished() = 0;
};
KESH_INTERFACE_IID(IPrintPipelineManagerControl, "AA3E4910-5889-4681-91EF-823AD4ED4E44");

// Thread-safe. Values are copied in and out (a BSTR duplicated, an interface
// AddRef'd, BYREF kept as the pointer, every other type's data word as it is);
// adding a name again replaces the value; a missing name fails and leaves the out
// variant alone.
struct IPrintPipelinePropertyBag : IUnknown {
  virtual HRESULT AddProperty(LPCWSTR name, const VARIANT* value) = 0;
  virtual HRESULT GetProperty(LPCWSTR name, VARIANT* value) = 0;
  virtual BOOL DeleteProperty(LPCWSTR name) = 0;
};
KESH_INTERFACE_IID(IPrintPipelinePropertyBag, "8B8C99DC-7892-4A95-8A04-57422E9FBB47");

// ---- XPS parts ----

enum EXpsCompressionOptions : int32_t {
  Compression_NotCompressed = 0,
  Compression_Normal = 1,
  Compression_Small = 2,
  Compression_Fast = 3,
};

struct IPartBase : IUnknown {
  virtual HRESULT GetUri(BSTR* uri) = 0;
  virtual HRESULT GetStream(IPrintReadStream** stream) = 0;
  virtual HRESULT GetPartCompression(EXpsCompressionOptions* compression) = 0;
  virtual HRESULT SetPartCompression(EXpsCompressionOptions compression) = 0;
};
KESH_INTERFACE_IID(IPartBase, "36D51E28-369E-43BA-A666-9540C62C3F58");

struct IPartPrintTicket : IPartBase {};
KESH_INTERFACE_IID(IPartPrintTicket, "4A0F50F6-F9A2-41F0-99E7-5AE955BE8E9E");

// GetPrintTicket answers HRESULT_FROM_WIN32(ERROR_NOT_FOUND) (0x80070490) when the
// part has no ticket.
struct IFixedPage : IPartBase {
  virtual HRESULT GetPrintTicket(IPartPrintTicket** ticket) = 0;
  virtual HRESULT SetPrintTicket(IPartPrintTicket* ticket) = 0;
};
KESH_INTERFACE_IID(IFixedPage, "3D9F6448-7E95-4CB5-94FB-0180C2883A57");

struct IFixedDocument : IUnknown {
  virtual HRESULT GetUri(BSTR* uri) = 0;
  virtual HRESULT GetPrintTicket(IPartPrintTicket** ticket) = 0;
  virtual HRESULT SetPrintTicket(IPartPrintTicket* ticket) = 0;
};
KESH_INTERFACE_IID(IFixedDocument, "F222CA9F-9968-4DB9-81BD-ABAEBF15F93F");

struct IFixedDocumentSequence : IUnknown {
  virtual HRESULT GetUri(BSTR* uri) = 0;
  virtual HRESULT GetPrintTicket(IPartPrintTicket** ticket) = 0;
  virtual HRESULT SetPrintTicket(IPartPrintTicket* ticket) = 0;
};
KESH_INTERFACE_IID(IFixedDocumentSequence, "8028D181-2C32-4249-8493-1BFB22045574");

struct IXpsDocument : IUnknown {
  virtual HRESULT GetThumbnail(IPartThumbnail** thumbnail) = 0;
  virtual HRESULT SetThumbnail(IPartThumbnail* thumbnail) = 0;
};
KESH_INTERFACE_IID(IXpsDocument, "E8D907DB-62A9-4A95-ABE7-E01763DD30F8");

struct IPartDiscardControl : IUnknown {
  virtual HRESULT GetDiscardProperties(BSTR* sentinelPageUri, BSTR* partToDiscardUri) = 0;
};
KESH_INTERFACE_IID(IPartDiscardControl, "CC350C00-095B-42A5-BF0F-C8780EDADB3C");

// The reader side of an XPS filter: GetXpsPart answers S_OK with a null part at the
// end of the stream of parts.
struct IXpsDocumentProvider : IUnknown {
  virtual HRESULT GetXpsPart(IUnknown** part) = 0;
};
KESH_INTERFACE_IID(IXpsDocumentProvider, "B8CF8530-5562-47C4-AB67-B1F69ECF961E");

struct IXpsDocumentConsumer : IUnknown {
  virtual HRESULT SendXpsUnknown(IUnknown* part) = 0;
  virtual HRESULT SendXpsDocument(IXpsDocument* document) = 0;
  virtual HRESULT SendFixedDocumentSequence(IFixedDocumentSequence* sequence) = 0;
  virtual HRESULT SendFixedDocument(IFixedDocument* document) = 0;
  virtual HRESULT SendFixedPage(IFixedPage* page) = 0;
  virtual HRESULT CloseSender() = 0;
};
KESH_INTERFACE_IID(IXpsDocumentConsumer, "4368D8A2-4181-4A9F-B295-3D9A38BB9BA0");

// ---- COM streams ----

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) = 0;
};
KESH_INTERFACE_IID(ISequentialStream, "0C733A30-2A1C-11CE-ADE5-00AA0044773D");

struct IStream : ISequentialStream {
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** clone) = 0;
};
KESH_INTERFACE_IID(IStream, "0000000C-0000-0000-C000-000000000046");
