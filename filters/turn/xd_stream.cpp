// COM streams over the pipeline's read streams, for the DOM to load from.
#include <cstring>

#include "filters/turn/xd.h"
#include "platform/sync.h"

namespace keshturn {

namespace {
constexpr WCHAR kStreamName[] = u"PrintReadStream";
}

CPrintReadIStream::CPrintReadIStream(IPrintReadStream* stream) : m_stream(stream) {
  // The adapter holds its own reference, so the caller may release the stream right after
  // construction. A null stream is accepted here and shows up later as E_PENDING.
  if (m_stream) m_stream->AddRef();
  // The pipeline stream is not asked for any times; all three start at the moment of wrapping, and
  // only the access time moves afterwards, with Read.
  CoFileTimeNow(&m_modified);
  CoFileTimeNow(&m_created);
  CoFileTimeNow(&m_accessed);
}

CPrintReadIStream::~CPrintReadIStream() { KeshRelease(m_stream); }

HRESULT CPrintReadIStream::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IStream) return E_NOINTERFACE;
  *object = static_cast<IStream*>(this);
  AddRef();
  return S_OK;
}

ULONG CPrintReadIStream::AddRef() { return ULONG(InterlockedIncrement(&m_refs)); }

ULONG CPrintReadIStream::Release() {
  // As in the filter base, the local count outlives the object that delete this destroys.
  LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  return ULONG(n);
}

// Passes the read through and returns the pipeline's result unchanged. The count pointer is
// required here, and it is zeroed first so that the early exits report no bytes.
HRESULT CPrintReadIStream::Read(void* buffer, ULONG bytes, ULONG* read) {
  if (!buffer || !read) return E_POINTER;
  *read = 0;
  CoFileTimeNow(&m_accessed);
  if (bytes == 0) return S_OK;
  if (!m_stream) return E_PENDING;
  BOOL end = FALSE;
  // The end flag is not passed on; a caller learns of the end from the byte count and the result.
  return m_stream->ReadBytes(buffer, bytes, read, &end);
}

HRESULT CPrintReadIStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  if (!m_stream) return E_PENDING;
  ULONGLONG at = 0;
  HRESULT hr = m_stream->Seek(move.QuadPart, origin, &at);
  // The new position is optional for the caller, so it goes through a local and is written only on
  // success.
  if (SUCCEEDED(hr) && newPosition) newPosition->QuadPart = at;
  return hr;
}

// Fills the record from the cached size and times. The size is measured by seeking, which moves
// the shared read position, so it has to be put back before returning.
HRESULT CPrintReadIStream::Stat(STATSTG* stat, DWORD flags) {
  if (!stat) return E_POINTER;
  std::memset(stat, 0, sizeof *stat);
  if (!m_stream) return E_PENDING;
  // Zero doubles as "not measured yet", so an empty stream is measured again on each call, with
  // the same answer.
  if (m_size == 0) {
    // Found once: the end, then back to where the reader was.
    ULONGLONG here = 0, end = 0;
    HRESULT hr = m_stream->Seek(0, STREAM_SEEK_CUR, &here);
    if (SUCCEEDED(hr)) hr = m_stream->Seek(0, STREAM_SEEK_END, &end);
    if (SUCCEEDED(hr)) hr = m_stream->Seek(LONGLONG(here), STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    m_size = end;
  }
  // The name is a fresh task-allocator copy that the caller must free with CoTaskMemFree. With
  // STATFLAG_NONAME the pointer stays null from the memset.
  if (!(flags & STATFLAG_NONAME)) {
    stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kStreamName));
    if (!stat->pwcsName) return E_OUTOFMEMORY;
    // sizeof counts bytes and includes the terminator, so the copy is a complete string.
    std::memcpy(stat->pwcsName, kStreamName, sizeof kStreamName);
  }
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = m_size;
  stat->mtime = m_modified;
  stat->ctime = m_created;
  stat->atime = m_accessed;
  stat->grfMode = 0x20;
  stat->grfLocksSupported = 1;
  return S_OK;
}

// The adapter is read-only and offers just reading, seeking and Stat; the rest of IStream is
// refused.
HRESULT CPrintReadIStream::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }
HRESULT CPrintReadIStream::SetSize(ULARGE_INTEGER) { return E_NOTIMPL; }
HRESULT CPrintReadIStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) { return E_NOTIMPL; }
HRESULT CPrintReadIStream::Commit(DWORD) { return E_NOTIMPL; }
HRESULT CPrintReadIStream::Revert() { return E_NOTIMPL; }
HRESULT CPrintReadIStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
HRESULT CPrintReadIStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
HRESULT CPrintReadIStream::Clone(IStream**) { return E_NOTIMPL; }

// The variant without Seek or Stat: a consumer can only read forward from where the pipeline
// stream stands.
CPrintReadSequentialStream::CPrintReadSequentialStream(IPrintReadStream* stream) : m_stream(stream) {
  if (m_stream) m_stream->AddRef();
}

CPrintReadSequentialStream::~CPrintReadSequentialStream() { KeshRelease(m_stream); }

HRESULT CPrintReadSequentialStream::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // IID_IStream is refused, so a consumer that probes for it falls back to sequential reading.
  if (riid != IID_IUnknown && riid != IID_ISequentialStream) return E_NOINTERFACE;
  *object = static_cast<ISequentialStream*>(this);
  AddRef();
  return S_OK;
}

ULONG CPrintReadSequentialStream::AddRef() { return ULONG(InterlockedIncrement(&m_refs)); }

ULONG CPrintReadSequentialStream::Release() {
  LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  return ULONG(n);
}

HRESULT CPrintReadSequentialStream::Read(void* buffer, ULONG bytes, ULONG* read) {
  if (!buffer || !read) return E_POINTER;
  *read = 0;
  if (bytes == 0) return S_OK;
  if (!m_stream) return E_PENDING;
  BOOL end = FALSE;
  // Same contract as the IStream adapter's Read, without an access time to update.
  return m_stream->ReadBytes(buffer, bytes, read, &end);
}

HRESULT CPrintReadSequentialStream::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }

}  // namespace keshturn
