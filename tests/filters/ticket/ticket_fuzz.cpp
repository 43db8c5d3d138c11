// Fuzz entry: arbitrary bytes as a ticket stream through ptReadTicketStream into a
// fresh store. Built into the seed replay test; a libFuzzer build links the same
// function.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/psc.h"
#include "filters/ticket/pt.h"
#include "platform/diag.h"
#include "platform/pipelinehost.h"

namespace {
void quiet(void*, const char*) {}

// The wrapper's reading operation with a chosen scope.
class FuzzPart : public keshticket::CPtPart {
 public:
  explicit FuzzPart(LONG scope) : CPtPart(scope) {}
  HRESULT ParseTicket(IPrintPipelinePropertyBag*) override { return S_OK; }
  HRESULT Send(IXpsDocumentConsumer*) override { return S_OK; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* previousContext = nullptr;
  KeshDiagSink previous = KeshDiagSetSink(quiet, nullptr, &previousContext);
  IPrintPipelinePropertyBag* bag = nullptr;
  IPrintReadStream* stream = nullptr;
  if (SUCCEEDED(KeshCreatePropertyBag(&bag)) &&
      SUCCEEDED(KeshCreateMemoryReadStream(
          std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size), &stream))) {
    FuzzPart part(size % 2 ? 1 : PT_SCOPE_JOB);
    part.ptReadTicketStream(stream, bag);
    if (CPropertyMan* store = part.Store()) {
      store->RemoveScope(PT_SCOPE_ANYPAGE);
      delete store;
    }
  }
  if (stream) stream->Release();
  if (bag) bag->Release();
  KeshDiagSetSink(previous, previousContext);
  return 0;
}
