// Writing whole byte ranges to the job's output stream.
#pragma once

#include <cstddef>

#include "platform/pipeline.h"

// True when the stream took all n bytes (n = 0 writes nothing and succeeds).
bool KmwsWrite(IPrintWriteStream* stream, const void* data, size_t n);
