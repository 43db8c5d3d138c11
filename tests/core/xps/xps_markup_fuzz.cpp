// libFuzzer target over XPSParseBuffer: the first byte picks the root
// (FixedPage, Relationships, Types, PrintTicket, DiscardControl), the second
// where the rest is split into two buffers. Nothing may crash, hang or leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_discard.h"
#include "core/xps/ticket/xps_printticket.h"
#include "core/xps/xps_job.h"
#include "platform/heap.h"
#include "tests/core/xps/stubs/xps_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const XPSElementDescriptor* const roots[] = {&XPSDesc_FixedPage, &XPSDesc_RelRelationships,
                                                      &XPSDesc_CTTypes, &XPSDesc_PTPrintTicket,
                                                      &XPSDesc_DCDiscardControl};
  const XPSElementDescriptor* root = roots[data[0] % 5];
  const char* text = reinterpret_cast<const char*>(data + 2);
  size_t n = size - 2;
  // Scales the second byte to the text: 0 puts everything in the second buffer, 255 everything in
  // the first, and 128 splits 510 bytes at 256. The split never exceeds n.
  size_t split = n * data[1] / 255;

  PMContext ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.heap = HeapCreate(0, 0, 0);
  PMContextInit(&ctx);
  PMContextSetup(&ctx);
  // The buffer is static and keeps the last input's log, so it is initialised again on every call.
  alignas(16) static uint8_t logBytes[1024];
  auto* log = reinterpret_cast<XPSErrorLog*>(logBytes);
  XPSErrorLogInit(log, sizeof logBytes);
  XPSErrorLogSetNameFunc(log, XPSErrorCodeName);
  XPSJob job;
  memset(&job, 0, sizeof job);
  job.memoryContext = &ctx;
  job.schemaHandlers = XPSStubSchemaHandlers();
  job.errorLog = log;
  XPSPrintTicketSettings settings;
  memset(&settings, 0, sizeof settings);
  job.ticketSettings = &settings;
  XPSStubTraceClear();

  XPSParser* parser = nullptr;
  if (XPSParserCreate("Documents/1/Pages/1.fpage", &job, root, &parser) == 0) {
    // The second buffer is fed only if the first was accepted, but the closing call is always
    // made, so the parser also has to end properly after an error.
    if (XPSParseBuffer(parser, text, int32_t(split), 0) == 0)
      XPSParseBuffer(parser, text + split, int32_t(n - split), 0);
    XPSParseBuffer(parser, nullptr, 0, 1);
    // The root object is released here and cleared before the parser is destroyed; otherwise its
    // blocks would fail the heap check below.
    if (parser->root.record.resource) XPSReleaseObject(parser->root.record.resource);
    parser->root.record.resource = nullptr;
    XPSParserDestroy(parser);
  }
  // These calls give back what the readers keep on the job, so they must run before the blocks are
  // counted. The count in turn must precede HeapDestroy(), and abort() makes a leak visible to the
  // fuzzer as a crash.
  XPSDiscardEpilog(&job);
  XPSContentTypeEpilog(&job);
  XPSPrintTicketFinish(&job, 0);
  XPSStubTraceClear();
  // Every block of the parse must have gone back to the heap.
  if (KeshHeapBlocksInUse(ctx.heap) != 0) abort();
  PMContextTerm(&ctx);
  HeapDestroy(ctx.heap);
  return 0;
}
