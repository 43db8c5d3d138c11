// The pipeline's own objects, for the host (keshpipe) and for tests: the property
// bag, byte pipes, part queues, memory streams and the stream factory, the
// inter-filter communicator. Every blocking call waits in the platform scheduler
// and gives up with E_ABORT once the pipeline is cancelled.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/pipeline.h"

// Cancellation shared by the objects of one pipeline run.
class KeshCancel {
 public:
  void Abort();
  bool Aborted() const;  // read under the scheduler lock or not: a plain flag

 private:
  std::atomic<bool> aborted_{false};
};
typedef std::shared_ptr<KeshCancel> KeshCancelRef;

HRESULT KeshCreatePropertyBag(IPrintPipelinePropertyBag** bag);

// A read stream over bytes held in memory (shared, never copied); with a cancel, its
// calls fail with E_ABORT once the run is cancelled.
HRESULT KeshCreateMemoryReadStream(std::shared_ptr<const std::string> bytes, IPrintReadStream** stream,
                                   KeshCancelRef cancel = nullptr);
// A factory whose every GetStream starts at offset 0 of the same bytes.
HRESULT KeshCreateReadStreamFactory(std::shared_ptr<const std::string> bytes, IPrintReadStreamFactory** factory);

// A blocking byte pipe. Reads block until the requested bytes arrived or the writer
// closed; writes block while `capacity` bytes wait unread. Seek answers the
// position for (0, SEEK_CUR) and E_NOTIMPL otherwise. `tap`, when given, receives
// a copy of every byte written (test mode: the package a filter received).
HRESULT KeshCreateBytePipe(KeshCancelRef cancel, size_t capacity, IPrintWriteStream** writer, IPrintReadStream** reader,
                           std::shared_ptr<std::string> tap = nullptr);

// A queue of parts between two XPS filters: the consumer sends, the provider hands
// out in order, then a null part once CloseSender was called. It holds at most two
// parts: a send waits for room (or the cancel, or CloseSender).
HRESULT KeshCreatePartQueue(KeshCancelRef cancel, IXpsDocumentConsumer** consumer, IXpsDocumentProvider** provider);

// Hands out the given reader and writer (each AddRef'd), as they are.
HRESULT KeshCreateCommunicator(IUnknown* reader, IUnknown* writer, IInterFilterCommunicator** communicator);
