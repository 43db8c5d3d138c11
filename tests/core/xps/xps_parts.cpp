// xps-parts: lists the entries of a package read from standard input through
// the streaming reader, in arrival order, one line each:
//   <declared size> TAB <bytes read> TAB <CRC-32 of those bytes> TAB <result> TAB <name>
// then "result <code>" and every logged message as "message <text>".
// Usage: xps-parts [chunk size, 1..32768, default 32768] < package
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/core/xps/xps_test_support.h"

namespace {

int32_t ListPart(void*, XPSPart** link) {
  XPSPart* part = *link;
  const uint32_t size = XPSPartSize(part);
  std::string bytes;
  // Readers stop at the declared size as well as at the end of the stream.
  const int32_t rc = XPSTestReadPart(part, &bytes, size);
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                          static_cast<uInt>(bytes.size()));
  std::printf("%u\t%zu\t%08lx\t%d\t%s\n", size, bytes.size(), crc, rc, XPSPartName(part));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  XPSHostStreamOptions options;
  if (argc > 1) {
    long n = std::strtol(argv[1], nullptr, 0);
    if (n < 1 || n > static_cast<long>(XPS_HOST_CHUNK_MAX)) {
      std::fprintf(stderr, "xps-parts: chunk size must be 1..32768\n");
      return 2;
    }
    options.chunkSize = static_cast<uint32_t>(n);
  }
  XPSTestPackage package;
  int32_t rc = package.OpenFd(0, options);
  if (rc == 0) {
    XPSPartDirectorySetArrivalCallback(package.dir, ListPart, nullptr);
    for (;;) {
      XPSPart* part = nullptr;
      rc = XPSInputDirectoryRequest(package.dir, nullptr, &part);
      XPSRelease(part);
      if (rc != 0) break;
    }
  }
  package.Close();
  std::printf("result %d\n", rc);
  for (const std::string& m : package.messages) std::printf("message %s\n", m.c_str());
  return 0;
}
