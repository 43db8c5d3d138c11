// Shared set-up of the markup tests: a memory context over its own heap, a job
// record, an error log that records every message, and leak checks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/pm/pm.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/xps_job.h"
#include "core/xps/xps_result.h"
#include "platform/heap.h"
#include "tests/core/xps/stubs/xps_stubs.h"

// The job points at ctx and at the log inside logBuffer, and the log points back at messages. An
// environment must therefore stay where it was built and not be copied or moved.
struct XPSMarkupEnv {
  PMContext ctx;
  XPSJob job;
  std::vector<char> logBuffer;
  std::vector<std::string> messages;

  XPSMarkupEnv() : logBuffer(1 << 16) {
    memset(&ctx, 0, sizeof ctx);
    // The heap is stored after the memset, which would wipe it, and before the context is
    // initialised.
    ctx.heap = HeapCreate(0, 0, 0);
    PMContextInit(&ctx);
    PMContextSetup(&ctx);
    memset(&job, 0, sizeof job);
    job.memoryContext = &ctx;
    job.schemaHandlers = XPSStubSchemaHandlers();
    auto* log = reinterpret_cast<XPSErrorLog*>(logBuffer.data());
    XPSErrorLogInit(log, int32_t(logBuffer.size()));
    XPSErrorLogSetNameFunc(log, XPSErrorCodeName);
    log->printCallback = [](uint32_t, void* context, const char* message) {
      std::vector<std::string>* sink;
      memcpy(&sink, context, sizeof sink);
      sink->push_back(message);
    };
    std::vector<std::string>* self = &messages;
    // The callback captures nothing, so it finds its list through the context bytes. They hold the
    // address of messages, copied in as raw bytes and read back the same way.
    memcpy(log->callbackContext, &self, sizeof self);
    job.errorLog = log;
    XPSStubTraceClear();
  }
  ~XPSMarkupEnv() {
    // The context goes before the heap it was given. Leak checks with BlocksInUse() have to be
    // made before this point.
    PMContextTerm(&ctx);
    HeapDestroy(ctx.heap);
  }
  size_t BlocksInUse() { return KeshHeapBlocksInUse(ctx.heap); }

  // Parses a text as one part: create, feed (split at `split` when given), final.
  int32_t ParseText(const XPSElementDescriptor* root, const std::string& text, const char* partName = "test.xml",
                    size_t split = std::string::npos, CoreRefObject** rootResource = nullptr) {
    XPSParser* parser = nullptr;
    int32_t r = XPSParserCreate(partName, &job, root, &parser);
    if (r != 0) return r;
    if (split == std::string::npos || split > text.size()) {
      r = XPSParseBuffer(parser, text.data(), int32_t(text.size()), 0);
    } else {
      r = XPSParseBuffer(parser, text.data(), int32_t(split), 0);
      if (r == 0) r = XPSParseBuffer(parser, text.data() + split, int32_t(text.size() - split), 0);
    }
    // The final call is made even after a failed buffer. Its own error wins over the earlier one,
    // but XPS_END_OF_DATA does not count as an error, and then the result of the buffers is
    // returned.
    int32_t f = XPSParseBuffer(parser, nullptr, 0, 1);
    if (rootResource) {
      *rootResource = parser->root.record.resource;
      // Detaches the root object so that destroying the parser cannot touch it; the caller then
      // has to release it.
      parser->root.record.resource = nullptr;
    }
    XPSParserDestroy(parser);
    return (f != 0 && f != XPS_END_OF_DATA) ? f : r;
  }

  std::string Joined() const {
    std::string s;
    for (const std::string& m : messages) s += m + "\n";
    return s;
  }
  bool HasMessage(const std::string& m) const {
    for (const std::string& x : messages)
      if (x == m) return true;
    return false;
  }
};

// The XPS markup namespace declaration, for building test documents.
#define XPS_NS "xmlns=\"http://schemas.microsoft.com/xps/2005/06\""
#define MC_NS "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
