/*
 * Builds the objects that carry data between the filters of a pipeline run. A pipe or a queue is
 * two COM objects over one shared state: bytes or parts go in at one end, wait there, and come out
 * in order at the other. That state changes under the scheduler's mutex; the mutex is then let go
 * and the waiters are woken to test their conditions again, the shared cancel among them. The
 * property bag and the memory stream wait for no other party, so each has a mutex of its own.
 */
#include "platform/pipelinehost.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/sched.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/unknown_impl.h"

// The flag is set under the scheduler lock so that a thread which has just found it false in a
// wait condition can't fall asleep and miss the wake-up that follows. A cancel is final: nothing
// sets the flag back.
void KeshCancel::Abort() {
  {
    std::lock_guard<std::mutex> hold(KeshSchedMutex());
    aborted_ = true;
  }
  KeshSchedNotifyAll();
}

bool KeshCancel::Aborted() const { return aborted_; }

namespace {

// ---- property bag ----

class PropertyBag final : public KeshUnknown<IPrintPipelinePropertyBag> {
 public:
  ~PropertyBag() override {
    // The bag owns the content of its VARIANTs, and the map's destructor alone wouldn't free their
    // strings or release their interface pointers.
    for (auto& kv : values_) VariantClear(&kv.second);
  }
  HRESULT AddProperty(LPCWSTR name, const VARIANT* value) override {
    if (!name || !value) return E_INVALIDARG;
    VARIANT copy;
    VariantInit(&copy);
    // The copy is made before the map is touched, so when it fails the property keeps its earlier
    // value.
    HRESULT hr = VariantCopy(&copy, value);
    if (FAILED(hr)) return hr;
    VARIANT old;
    bool hadOld = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = values_.find(name);
      if (it != values_.end()) {
        // Plain struct assignments that hand content over: the old value goes to the local, the
        // new copy to the map. Each content keeps exactly one owner, so it is cleared once.
        old = it->second;
        hadOld = true;
        it->second = copy;
      } else {
        values_.emplace(name, copy);
      }
    }
    if (hadOld) VariantClear(&old);  // outside the lock: a Release may run any code
    return S_OK;
  }
  HRESULT GetProperty(LPCWSTR name, VARIANT* value) override {
    if (!name || !value) return E_INVALIDARG;
    VARIANT copy;
    VariantInit(&copy);
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = values_.find(name);
      if (it == values_.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      // Copied under the lock because another thread's AddProperty or DeleteProperty could free
      // the stored value meanwhile. The caller's VARIANT is written only on success, and the
      // caller then owns and clears that copy.
      HRESULT hr = VariantCopy(&copy, &it->second);
      if (FAILED(hr)) return hr;
    }
    *value = copy;  // an out argument: its old content is not looked at
    return S_OK;
  }
  BOOL DeleteProperty(LPCWSTR name) override {
    if (!name) return FALSE;
    VARIANT old;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = values_.find(name);
      if (it == values_.end()) return FALSE;
      // The content outlives its map entry in the local, to be cleared after the lock is let go,
      // as in AddProperty.
      old = it->second;
      values_.erase(it);
    }
    VariantClear(&old);
    return TRUE;
  }

 private:
  std::mutex lock_;
  std::map<std::u16string, VARIANT> values_;
};

// ---- memory streams ----

class MemoryReadStream final : public KeshUnknown<IPrintReadStream> {
 public:
  MemoryReadStream(std::shared_ptr<const std::string> b, KeshCancelRef c) : bytes_(std::move(b)), cancel_(std::move(c)) {}
  HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) override {
    if (cancel_ && cancel_->Aborted()) return E_ABORT;
    std::lock_guard<std::mutex> hold(lock_);
    // Origins 0, 1 and 2 count from the start, the current position and the end; any other gives
    // -1 and is refused. With 10 bytes, origin 2 and move -3 lead to position 7. A position past
    // the end is accepted, and ReadBytes then finds nothing to read.
    LONGLONG base = origin == 0 ? 0 : origin == 1 ? LONGLONG(pos_) : origin == 2 ? LONGLONG(bytes_->size()) : -1;
    if (base < 0) return E_INVALIDARG;
    LONGLONG p = base + move;
    if (p < 0) return E_INVALIDARG;
    pos_ = size_t(p);
    if (newPosition) *newPosition = ULONGLONG(p);
    return S_OK;
  }
  HRESULT ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override {
    if (!buffer && requested) return E_POINTER;
    if (cancel_ && cancel_->Aborted()) return E_ABORT;
    std::lock_guard<std::mutex> hold(lock_);
    // The test keeps the unsigned subtraction from wrapping after a seek past the end. With 10
    // bytes, position 8 and a request for 5, n is 2 and the same read already reports the end.
    size_t avail = pos_ < bytes_->size() ? bytes_->size() - pos_ : 0;
    size_t n = std::min<size_t>(avail, requested);
    if (n) std::memcpy(buffer, bytes_->data() + pos_, n);
    pos_ += n;
    if (read) *read = ULONG(n);
    if (endOfFile) *endOfFile = pos_ >= bytes_->size();
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::shared_ptr<const std::string> bytes_;
  KeshCancelRef cancel_;
  size_t pos_ = 0;
};

class StreamFactory final : public KeshUnknown<IPrintReadStreamFactory> {
 public:
  explicit StreamFactory(std::shared_ptr<const std::string> b) : bytes_(std::move(b)) {}
  // No cancel is passed on, so these streams don't turn to E_ABORT when a run is cancelled. Each
  // has its own position over the shared bytes.
  HRESULT GetStream(IPrintReadStream** stream) override { return KeshCreateMemoryReadStream(bytes_, stream); }

 private:
  std::shared_ptr<const std::string> bytes_;
};

// ---- byte pipe ----

struct PipeState {
  KeshCancelRef cancel;
  size_t capacity;
  std::deque<std::string> chunks;  // guarded by the scheduler lock
  // Unread bytes in all chunks together: their sizes less headOffset. Both wait conditions rest on
  // it, so it must change together with the chunks.
  size_t buffered = 0;
  size_t headOffset = 0;  // bytes of chunks.front() already read
  bool closed = false;
  bool readerGone = false;
  ULONGLONG readPosition = 0;
  // Appended to under the scheduler lock, but shared with the pipe's creator, who should read it
  // only when no more writes can come.
  std::shared_ptr<std::string> tap;
};

class PipeWriter final : public KeshUnknown<IPrintWriteStream> {
 public:
  explicit PipeWriter(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  // Releasing the writer counts as closing it; otherwise a reader short of bytes would wait until
  // the cancel.
  ~PipeWriter() override { Close(); }
  HRESULT WriteBytes(const void* buffer, ULONG bytes, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && bytes) return E_POINTER;
    std::string chunk(static_cast<const char*>(buffer), bytes);
    std::unique_lock<std::mutex> lock(KeshSchedMutex());
    if (s_->closed) return E_UNEXPECTED;
    auto& st = *s_;
    // This waits for some room, not for room for the whole chunk: with capacity 4 and 3 bytes
    // waiting, a write of 10 goes in at once and leaves 13. A writer thus waits only at capacity
    // or above, where a reader, which never waits for more than the capacity, has enough to go on.
    // The two can't wait for each other.
    KeshSchedWait(lock, INFINITE, [&st] { return st.cancel->Aborted() || st.readerGone || st.buffered < st.capacity; });
    if (st.cancel->Aborted()) return E_ABORT;
    if (st.tap) st.tap->append(chunk);
    // Once the reader is gone the bytes are dropped but still reported as written, so a filter
    // that stops reading early doesn't make the one before it fail. The tap has them all the same.
    if (!st.readerGone && bytes) {
      st.buffered += bytes;
      st.chunks.push_back(std::move(chunk));
    }
    lock.unlock();
    KeshSchedNotifyAll();
    if (written) *written = bytes;
    return S_OK;
  }
  void Close() override {
    {
      std::lock_guard<std::mutex> hold(KeshSchedMutex());
      s_->closed = true;
    }
    KeshSchedNotifyAll();
  }

 private:
  std::shared_ptr<PipeState> s_;
};

class PipeReader final : public KeshUnknown<IPrintReadStream> {
 public:
  explicit PipeReader(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  ~PipeReader() override {
    {
      std::lock_guard<std::mutex> hold(KeshSchedMutex());
      s_->readerGone = true;  // a writer never waits for a reader that is gone
      s_->chunks.clear();
      s_->buffered = 0;
    }
    KeshSchedNotifyAll();
  }
  HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) override {
    if (move != 0 || origin != 1) return E_NOTIMPL;
    std::lock_guard<std::mutex> hold(KeshSchedMutex());
    if (newPosition) *newPosition = s_->readPosition;
    return S_OK;
  }
  HRESULT ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override {
    if (read) *read = 0;
    if (endOfFile) *endOfFile = FALSE;
    if (!buffer && requested) return E_POINTER;
    auto& st = *s_;
    std::unique_lock<std::mutex> lock(KeshSchedMutex());
    // Never more than the capacity is waited for: the writer stops there.
    size_t want = std::min<size_t>(requested, st.capacity);
    // A closed pipe ends the wait with whatever is left, even if that is less than `want`. A
    // request for 0 bytes doesn't wait.
    KeshSchedWait(lock, INFINITE, [&st, want] { return st.cancel->Aborted() || st.closed || st.buffered >= want; });
    if (st.cancel->Aborted()) return E_ABORT;
    size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    // Takes from as many chunks as the request needs. With chunks "ab" and "cdef" and a request
    // for 5, it takes "ab" and drops that chunk, then takes "cde" and leaves headOffset at 3, with
    // 1 byte buffered. A request above the capacity may come back short before the end.
    while (done < requested && !st.chunks.empty()) {
      std::string& head = st.chunks.front();
      size_t n = std::min<size_t>(requested - done, head.size() - st.headOffset);
      std::memcpy(out + done, head.data() + st.headOffset, n);
      done += n;
      st.headOffset += n;
      if (st.headOffset == head.size()) {
        st.chunks.pop_front();
        st.headOffset = 0;
      }
    }
    st.buffered -= done;
    st.readPosition += done;
    // The last bytes carry the end flag only if the writer has closed by now. If it closes later,
    // the next read returns 0 bytes with the flag set.
    bool eof = st.closed && st.buffered == 0;
    lock.unlock();
    KeshSchedNotifyAll();
    if (read) *read = ULONG(done);
    if (endOfFile) *endOfFile = eof;
    return S_OK;
  }

 private:
  std::shared_ptr<PipeState> s_;
};

// ---- part queue ----

constexpr size_t kPartQueueCapacity = 2;

struct QueueState {
  KeshCancelRef cancel;
  std::deque<IUnknown*> parts;  // guarded by the scheduler lock
  bool closed = false;
  // Each queued part holds one reference. Parts nobody fetched, as after a cancel, are released
  // here when the last of the two ends goes away.
  ~QueueState() {
    for (IUnknown* p : parts) p->Release();
  }
};

class PartConsumer final : public KeshUnknown<IXpsDocumentConsumer> {
 public:
  explicit PartConsumer(std::shared_ptr<QueueState> s) : s_(std::move(s)) {}
  ~PartConsumer() override { CloseSender(); }
  // The typed sends all queue a plain IUnknown; which kind of part it was isn't recorded, so the
  // receiver has to ask the part itself.
  HRESULT SendXpsUnknown(IUnknown* part) override { return Send(part); }
  HRESULT SendXpsDocument(IXpsDocument* part) override { return Send(part); }
  HRESULT SendFixedDocumentSequence(IFixedDocumentSequence* part) override { return Send(part); }
  HRESULT SendFixedDocument(IFixedDocument* part) override { return Send(part); }
  HRESULT SendFixedPage(IFixedPage* part) override { return Send(part); }
  HRESULT CloseSender() override {
    {
      std::lock_guard<std::mutex> hold(KeshSchedMutex());
      // Closing stops new sends only. Parts already queued are still handed out before the
      // provider reports the end.
      s_->closed = true;
    }
    KeshSchedNotifyAll();
    return S_OK;
  }

 private:
  HRESULT Send(IUnknown* part) {
    if (!part) return E_POINTER;
    {
      auto& st = *s_;
      std::unique_lock<std::mutex> lock(KeshSchedMutex());
      // A sender waits while the queue is full, so neighbouring filters stay in
      // step: a filter never runs a whole job ahead of the one it feeds (the
      // page-order filter reads settings the ticket filter stores per part).
      KeshSchedWait(lock, INFINITE,
                    [&st] { return st.cancel->Aborted() || st.closed || st.parts.size() < kPartQueueCapacity; });
      // Tested again because the wait ends for any of three reasons, and only one of them means
      // there is room.
      if (s_->cancel->Aborted()) return E_ABORT;
      if (s_->closed) return E_UNEXPECTED;
      part->AddRef();
      s_->parts.push_back(part);
    }
    KeshSchedNotifyAll();
    return S_OK;
  }
  std::shared_ptr<QueueState> s_;
};

class PartProvider final : public KeshUnknown<IXpsDocumentProvider> {
 public:
  explicit PartProvider(std::shared_ptr<QueueState> s) : s_(std::move(s)) {}
  HRESULT GetXpsPart(IUnknown** part) override {
    if (!part) return E_POINTER;
    *part = nullptr;
    auto& st = *s_;
    std::unique_lock<std::mutex> lock(KeshSchedMutex());
    // A cancel wins over parts still in the queue. Otherwise an empty queue after this wait can
    // only mean it was closed, which is why S_OK with a null part marks the end.
    KeshSchedWait(lock, INFINITE, [&st] { return st.cancel->Aborted() || st.closed || !st.parts.empty(); });
    if (st.cancel->Aborted()) return E_ABORT;
    if (st.parts.empty()) return S_OK;  // the end
    *part = st.parts.front();  // the queue's reference passes to the caller
    st.parts.pop_front();
    lock.unlock();
    KeshSchedNotifyAll();  // room for a waiting sender
    return S_OK;
  }

 private:
  std::shared_ptr<QueueState> s_;
};

class Communicator final : public KeshUnknown<IInterFilterCommunicator> {
 public:
  Communicator(IUnknown* r, IUnknown* w) : reader_(r), writer_(w) {
    if (reader_) reader_->AddRef();
    if (writer_) writer_->AddRef();
  }
  ~Communicator() override {
    if (reader_) reader_->Release();
    if (writer_) writer_->Release();
  }
  HRESULT RequestReader(void** reader) override { return Hand(reader_, reader); }
  HRESULT RequestWriter(void** writer) override { return Hand(writer_, writer); }

 private:
  static HRESULT Hand(IUnknown* what, void** out) {
    // The pointer goes out without a QueryInterface, with a reference the caller must release. A
    // missing end gives null and E_FAIL.
    if (!out) return E_POINTER;
    *out = what;
    if (!what) return E_FAIL;
    what->AddRef();
    return S_OK;
  }
  IUnknown* reader_;
  IUnknown* writer_;
};

}  // namespace

HRESULT KeshCreatePropertyBag(IPrintPipelinePropertyBag** bag) {
  if (!bag) return E_POINTER;
  *bag = new PropertyBag;
  return S_OK;
}

HRESULT KeshCreateMemoryReadStream(std::shared_ptr<const std::string> bytes, IPrintReadStream** stream,
                                   KeshCancelRef cancel) {
  if (!stream || !bytes) return E_POINTER;
  *stream = new MemoryReadStream(std::move(bytes), std::move(cancel));
  return S_OK;
}

HRESULT KeshCreateReadStreamFactory(std::shared_ptr<const std::string> bytes, IPrintReadStreamFactory** factory) {
  if (!factory || !bytes) return E_POINTER;
  *factory = new StreamFactory(std::move(bytes));
  return S_OK;
}

HRESULT KeshCreateBytePipe(KeshCancelRef cancel, size_t capacity, IPrintWriteStream** writer, IPrintReadStream** reader,
                           std::shared_ptr<std::string> tap) {
  // The cancel is required here, unlike for memory streams, because the wait conditions use it
  // without a null test.
  if (!writer || !reader || !cancel) return E_POINTER;
  auto s = std::make_shared<PipeState>();
  s->cancel = std::move(cancel);
  // With a capacity of 0 the writer's condition, buffered < capacity, could never hold, so the
  // least is 1.
  s->capacity = capacity ? capacity : 1;
  s->tap = std::move(tap);
  *writer = new PipeWriter(s);
  *reader = new PipeReader(s);
  return S_OK;
}

HRESULT KeshCreatePartQueue(KeshCancelRef cancel, IXpsDocumentConsumer** consumer, IXpsDocumentProvider** provider) {
  if (!consumer || !provider || !cancel) return E_POINTER;
  auto s = std::make_shared<QueueState>();
  s->cancel = std::move(cancel);
  *consumer = new PartConsumer(s);
  *provider = new PartProvider(s);
  return S_OK;
}

HRESULT KeshCreateCommunicator(IUnknown* reader, IUnknown* writer, IInterFilterCommunicator** communicator) {
  if (!communicator) return E_POINTER;
  *communicator = new Communicator(reader, writer);
  return S_OK;
}
