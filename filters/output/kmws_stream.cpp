/*
 * Treats a short write as a failure, so callers need only one test for each write.
 */
#include "filters/output/kmws_stream.h"

bool KmwsWrite(IPrintWriteStream* stream, const void* data, size_t n) {
  if (!stream) return false;
  if (n == 0) return true;
  if (n > 0xFFFFFFFFu) return false;
  ULONG written = 0;
  const HRESULT hr = stream->WriteBytes(data, static_cast<ULONG>(n), &written);
  return SUCCEEDED(hr) && written == n;
}
