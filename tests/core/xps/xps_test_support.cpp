/*
 * Builds the package fixture, drains packages into listings and writes small ZIP files for the
 * tests. Opening goes from a host stream over memory or a descriptor to the ZIP reader and then
 * the part directory, all on one private heap and one log, whose print callback copies each
 * message into the package. XPSTestListPackage drives that chain to its end, while RecordEntry
 * reads each part as it arrives.
 */
#include "tests/core/xps/xps_test_support.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "platform/heap.h"

namespace {

void KeepMessage(uint32_t, void* context, const char* message) {
  XPSTestPackage* package;
  std::memcpy(&package, context, sizeof package);
  package->messages.emplace_back(message);
}

}  // namespace

XPSTestPackage::XPSTestPackage() {
  heap = HeapCreate(0, 0, 0);
  XPSMemoryContextInit(&ctx);
  ctx.heap = heap;
  PMContextSetup(&ctx);
  log = reinterpret_cast<XPSErrorLog*>(logBytes);
  XPSErrorLogInit(log, sizeof logBytes);
  XPSErrorLogSetNameFunc(log, XPSErrorCodeName);
  XPSTestPackage* self = this;
  // The log stores the address of this object, which KeepMessage copies back out, so the package
  // must not move while the log is in use.
  std::memcpy(log->callbackContext, &self, sizeof self);
  log->printCallback = KeepMessage;
}

// Takes things down in the reverse order of the constructor: the directory and streams live in the
// context, and the context lives on the heap.
XPSTestPackage::~XPSTestPackage() {
  Close();
  PMContextTerm(&ctx);
  HeapDestroy(heap);
}

int32_t XPSTestPackage::Finish(XPSInputStream* stream) {
  // The extra reference is taken before anything can fail, so Close has a host stream to release
  // even when the reader or directory was not created.
  hostStream = XPSRefAdd(stream);
  XPSZipInput* zip = nullptr;
  int32_t rc = XPSZipInputCreate(&ctx, stream, log, &zip);
  if (rc != 0) return rc;
  return XPSPartDirectoryCreate(&ctx, zip, &dir);
}

int32_t XPSTestPackage::OpenMemory(const void* data, size_t size, const XPSHostStreamOptions& options) {
  XPSInputStream* stream = nullptr;
  int32_t rc = XPSHostStreamCreateFromMemory(&ctx, static_cast<const uint8_t*>(data), size, options, &stream);
  if (rc != 0) return rc;
  return Finish(stream);
}

int32_t XPSTestPackage::OpenFd(int fd, const XPSHostStreamOptions& options) {
  XPSInputStream* stream = nullptr;
  int32_t rc = XPSHostStreamCreateFromFd(&ctx, fd, options, &stream);
  if (rc != 0) return rc;
  return Finish(stream);
}

// Clearing the pointers lets Close run twice, as it does when XPSTestListPackage closes the
// package and the destructor follows.
void XPSTestPackage::Close() {
  XPSRelease(dir);
  dir = nullptr;
  XPSRelease(hostStream);
  hostStream = nullptr;
}

int32_t XPSTestReadStream(XPSInputStream* stream, std::string* out, uint64_t limit) {
  uint64_t total = 0;
  while (total < limit) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    int32_t rc = XPSInputStreamRequest(stream, &data, &length);
    if (rc != 0) return rc;
    if (length == 0) break;
    const uint32_t keep = static_cast<uint32_t>(std::min<uint64_t>(length, limit - total));
    if (out) out->append(reinterpret_cast<const char*>(data), keep);
    total += keep;
    // Consumes the whole block even when only part of it was kept. With a limit of 10 and blocks
    // of 8, the second pass keeps 2 bytes but the stream moves on by 16 in all.
    rc = XPSInputStreamConsume(stream, static_cast<int32_t>(length));
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t XPSTestReadPart(XPSPart* part, std::string* out, uint64_t limit) {
  XPSInputStream* stream = nullptr;
  int32_t rc = XPSPartOpenStream(part, &stream);
  if (rc != 0) return rc;
  rc = XPSTestReadStream(stream, out, limit);
  XPSRelease(stream);
  return rc;
}

std::vector<uint8_t> XPSTestLoadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

namespace {

int32_t RecordEntry(void* argument, XPSPart** link) {
  auto* listing = static_cast<XPSTestListing*>(argument);
  XPSTestEntry e;
  e.name = XPSPartName(*link);
  e.size = XPSPartSize(*link);
  e.result = XPSTestReadPart(*link, &e.bytes, e.size);
  listing->entries.push_back(std::move(e));
  // A read failure is kept in the entry and not returned, so one bad part does not end the
  // listing.
  return 0;
}

}  // namespace

XPSTestListing XPSTestListPackage(const std::vector<uint8_t>& data, const XPSHostStreamOptions& options) {
  XPSTestListing listing;
  XPSTestPackage package;
  listing.result = package.OpenMemory(data.data(), data.size(), options);
  if (listing.result == 0) {
    XPSPartDirectorySetArrivalCallback(package.dir, RecordEntry, &listing);
    for (;;) {
      XPSPart* part = nullptr;
      // Each successful request hands over a reference that is released at once, because the
      // callback has already recorded the part. The loop ends only on a nonzero result, so a
      // package that opened never lists 0.
      listing.result = XPSInputDirectoryRequest(package.dir, nullptr, &part);
      XPSRelease(part);
      if (listing.result != 0) break;
    }
    listing.hostMark = package.host()->mark;
    listing.hostRead = package.host()->readPosition;
  }
  package.Close();
  // Copied after Close, since releasing the directory drains the package and may log more.
  listing.messages = package.messages;
  return listing;
}

std::vector<uint8_t> XPSTestStoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<uint8_t> out, central;
  auto u16 = [](std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
  };
  // Low half first, and u16 writes the low byte first, so 0x04034B50 becomes 50 4B 03 04.
  auto u32 = [&](std::vector<uint8_t>& v, uint32_t x) {
    u16(v, x & 0xFFFF);
    u16(v, x >> 16);
  };
  for (const auto& [name, data] : entries) {
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    // Taken before the local header is written, because the central record must point at that
    // header's first byte.
    uint32_t offset = uint32_t(out.size());
    u32(out, 0x04034B50);
    u16(out, 20);
    u16(out, 0);
    u16(out, 0);
    u32(out, 0);
    u32(out, crc);
    u32(out, uint32_t(data.size()));
    u32(out, uint32_t(data.size()));
    u16(out, uint32_t(name.size()));
    u16(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    u32(central, 0x02014B50);
    u16(central, 20);
    u16(central, 20);
    u16(central, 0);
    u16(central, 0);
    u32(central, 0);
    u32(central, crc);
    u32(central, uint32_t(data.size()));
    u32(central, uint32_t(data.size()));
    u16(central, uint32_t(name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, 0);
    u32(central, offset);
    central.insert(central.end(), name.begin(), name.end());
  }
  // One entry named "a" holding "xy" puts the central directory at 30 + 1 + 2 = 33.
  uint32_t cdOffset = uint32_t(out.size());
  out.insert(out.end(), central.begin(), central.end());
  u32(out, 0x06054B50);
  u16(out, 0);
  u16(out, 0);
  u16(out, uint32_t(entries.size()));
  u16(out, uint32_t(entries.size()));
  u32(out, uint32_t(central.size()));
  u32(out, cdOffset);
  u16(out, 0);
  return out;
}

bool XPSTestPackage::Logged(const std::string& text) const {
  for (const std::string& m : messages)
    if (m == text) return true;
  return false;
}

std::string XPSTestPackage::AllMessages() const {
  std::string s;
  for (const std::string& m : messages) s += m + "\n";
  return s;
}
