/*
 * Implements an IStream over a byte string with a single position. Read and Write start at at_ and
 * move it on, Seek sets it, and SetSize changes the length without moving it, so the position may
 * lie past the end. One mutex in each stream guards both the bytes and the position.
 * CreateStreamOnHGlobal is the way in and hands out a new stream.
 */
#include "platform/comstream.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/unknown_impl.h"

namespace {

// Limits the stream to what a 32-bit count can address, like a global memory block.
constexpr ULONGLONG kLargest = 0x7FFFFFFFull;

class MemoryStream final : public KeshUnknown<IStream> {
 public:
  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && bytes) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(lock_);
    // A position past the end, left by Seek or a shrinking SetSize, counts as nothing left, so the
    // subtraction cannot wrap. With 10 bytes and the position at 8, a request for 5 copies 2 and
    // still returns S_OK.
    ULONGLONG left = at_ < data_.size() ? data_.size() - at_ : 0;
    ULONG n = ULONG(left < bytes ? left : bytes);
    if (n) std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    if (read) *read = n;
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && bytes) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(lock_);
    if (at_ + bytes > kLargest) return STG_E_MEDIUMFULL;
    try {
      // Grows only when the write passes the end. resize fills a gap with zeros: 4 bytes written
      // at 10 in a 6-byte stream make 14, with bytes 6 to 9 zero.
      if (data_.size() < at_ + bytes) data_.resize(size_t(at_ + bytes));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // A write of zero bytes may come with a null buffer.
    if (bytes) std::memcpy(&data_[size_t(at_)], buffer, bytes);
    at_ += bytes;
    if (written) *written = bytes;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard<std::mutex> hold(lock_);
    LONGLONG base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = LONGLONG(at_); break;
      case STREAM_SEEK_END: base = LONGLONG(data_.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG to = base + move.QuadPart;
    // Refused before at_ changes, so a failed Seek keeps the old position.
    if (to < 0) return STG_E_INVALIDFUNCTION;
    at_ = ULONGLONG(to);
    if (newPosition) newPosition->QuadPart = at_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > kLargest) return STG_E_MEDIUMFULL;
    std::lock_guard<std::mutex> hold(lock_);
    try {
      data_.resize(size_t(size.QuadPart));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    std::lock_guard<std::mutex> hold(lock_);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data_.size();
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 protected:
  bool QueryExtra(REFIID riid, void** object) override {
    if (riid != KeshIidOf<ISequentialStream>()) return false;
    *object = static_cast<ISequentialStream*>(this);
    return true;
  }

 private:
  std::mutex lock_;
  std::string data_;
  ULONGLONG at_ = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL, IStream** stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  if (global) return E_INVALIDARG;
  MemoryStream* s = new (std::nothrow) MemoryStream();
  if (!s) return E_OUTOFMEMORY;
  *stream = s;
  return S_OK;
}
