// A stand-in for the outside KMWR renderer. It logs every call with its
// arguments, one line each, to the file named by KESH_KMWR_LOG (appended;
// nothing is logged without it): the device and info blocks as hex, with the
// limit block and the first bytes of the model data file behind the device
// block's pointers, and each pixel buffer as its CRC-32. At pr_bandend it
// hands KESH_KMWR_BLOCKS blocks (default 1) to the output callback, each 16
// bytes: the block index, the CRC-32 of the first and of the second buffer of
// the band (0 when there was none) and the block's number within the band,
// all big-endian 32-bit.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "filters/output/kmwr_render.h"
#include "platform/module.h"

// The partial build lacks one entry point: pr_setrop3 goes out under another name.
#ifdef KESH_KMWR_STANDIN_PARTIAL
#define pr_setrop3 pr_setrop3_absent
#endif

namespace {

struct State {
  DWORD block = 0;
  uint32_t crc[2] = {0, 0};
  int buffers = 0;
  ScanOutBlocks* set = nullptr;
  KmwrOutputProc callback = nullptr;
};

// Bytes of the model data file shown in the log.
constexpr size_t kGmBytes = 8;

// CRC-32 (reflected polynomial 0xEDB88320), a table per byte.
struct CrcTable {
  uint32_t t[256];
  constexpr CrcTable() : t{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

uint32_t Crc32(const BYTE* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = kCrc.t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::string Hex(const void* data, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  const BYTE* p = static_cast<const BYTE*>(data);
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  const char* path = std::getenv("KESH_KMWR_LOG");
  if (!path || !*path) return;
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputc('\n', f);
  std::fclose(f);
}

State* Of(KmwrHandle handle) { return reinterpret_cast<State*>(handle); }

void Put32(BYTE* p, uint32_t v) {
  p[0] = BYTE(v >> 24);
  p[1] = BYTE(v >> 16);
  p[2] = BYTE(v >> 8);
  p[3] = BYTE(v);
}

}  // namespace

KESH_DLL_EXPORT KmwrHandle pr_init(void* memory, DWORD size) {
  bool zeroed = memory != nullptr;
  for (DWORD i = 0; zeroed && i < size; ++i) zeroed = static_cast<BYTE*>(memory)[i] == 0;
  Log("pr_init size=%u zeroed=%d", size, zeroed ? 1 : 0);
  return reinterpret_cast<KmwrHandle>(new State);
}

KESH_DLL_EXPORT int pr_setdevice(KmwrHandle, const void* device) {
  const KmwrDeviceBlock* d = static_cast<const KmwrDeviceBlock*>(device);
  Log("pr_setdevice device=%s limits=%s gm=%s", Hex(d, sizeof *d).c_str(),
      d->limits ? Hex(d->limits, sizeof *d->limits).c_str() : "null",
      d->gmFile ? Hex(d->gmFile, kGmBytes).c_str() : "null");
  return 0;
}

KESH_DLL_EXPORT int pr_jobstart(KmwrHandle) {
  Log("pr_jobstart");
  return 0;
}

KESH_DLL_EXPORT int pr_setoutput(KmwrHandle handle, int kind, ScanOutBlocks* set, KmwrOutputProc callback) {
  Log("pr_setoutput %d set=%d callback=%d", kind, set ? 1 : 0, callback ? 1 : 0);
  Of(handle)->set = set;
  Of(handle)->callback = callback;
  return 0;
}

KESH_DLL_EXPORT int pr_setgmfileid(KmwrHandle, int a, int b, int c, int d) {
  Log("pr_setgmfileid %d %d %d %d", a, b, c, d);
  return 0;
}

KESH_DLL_EXPORT int pr_setfakeblacktext(KmwrHandle, DWORD flags) {
  Log("pr_setfakeblacktext 0x%x", flags);
  return 0;
}

KESH_DLL_EXPORT int pr_setinfo_ij(KmwrHandle, const void* info) {
  Log("pr_setinfo_ij info=%s", Hex(info, sizeof(KmwrInfoBlock)).c_str());
  return 0;
}

KESH_DLL_EXPORT int pr_setmargin(KmwrHandle, int zero, DWORD x, DWORD y) {
  Log("pr_setmargin %d %u %u", zero, x, y);
  return 0;
}

KESH_DLL_EXPORT int pr_densityadjust(KmwrHandle, BYTE image, BYTE fine, BYTE fill, BYTE draw) {
  Log("pr_densityadjust %u %u %u %u", image, fine, fill, draw);
  return 0;
}

KESH_DLL_EXPORT int pr_pagestart(KmwrHandle, DWORD width, DWORD height, DWORD planes, DWORD xreso, DWORD yreso,
                                 DWORD blockLines, DWORD splSize, DWORD objSize, DWORD fontSize, DWORD brushSize) {
  Log("pr_pagestart %u %u %u %u %u %u %u %u %u %u", width, height, planes, xreso, yreso, blockLines, splSize, objSize,
      fontSize, brushSize);
  return 0;
}

KESH_DLL_EXPORT int pr_bandstart(KmwrHandle handle, DWORD block) {
  Log("pr_bandstart %u", block);
  State* s = Of(handle);
  s->block = block;
  s->crc[0] = s->crc[1] = 0;
  s->buffers = 0;
  return 0;
}

KESH_DLL_EXPORT int pr_stretchblt(KmwrHandle handle, DWORD flags, DWORD srcWidth, DWORD srcHeight, DWORD x, DWORD y,
                                  DWORD width, DWORD height, const BYTE* pixels, DWORD zero) {
  // The whole source is read, as a renderer would: 3-byte pixels.
  const uint32_t crc = pixels ? Crc32(pixels, size_t(srcWidth) * srcHeight * 3) : 0;
  Log("pr_stretchblt 0x%x %u %u %u %u %u %u crc=%08x %u", flags, srcWidth, srcHeight, x, y, width, height, crc, zero);
  State* s = Of(handle);
  if (s->buffers < 2) s->crc[s->buffers] = crc;
  ++s->buffers;
  return 0;
}

KESH_DLL_EXPORT int pr_setrop3(KmwrHandle, DWORD rop) {
  Log("pr_setrop3 0x%x", rop);
  return 0;
}

KESH_DLL_EXPORT int pr_bandend(KmwrHandle handle) {
  State* s = Of(handle);
  const char* setting = std::getenv("KESH_KMWR_BLOCKS");
  const int n = setting && *setting ? std::atoi(setting) : 1;
  int stored = 0;
  for (int k = 0; k < n; ++k) {
    BYTE block[16];
    Put32(block, s->block);
    Put32(block + 4, s->crc[0]);
    Put32(block + 8, s->crc[1]);
    Put32(block + 12, uint32_t(k));
    if (s->callback && s->callback(s->set, block, sizeof block) == 1) ++stored;
  }
  Log("pr_bandend blocks=%d stored=%d", n, stored);
  return 0;
}

KESH_DLL_EXPORT int pr_pageend(KmwrHandle, DWORD zero) {
  Log("pr_pageend %u", zero);
  return 0;
}

KESH_DLL_EXPORT int pr_jobend(KmwrHandle) {
  Log("pr_jobend");
  return 0;
}

KESH_DLL_EXPORT int pr_end(KmwrHandle handle) {
  Log("pr_end");
  delete Of(handle);
  return 0;
}

// Every export has the type the wrapper binds it with.
#define KMWR_CHECK_TYPE(name, ...) static_assert(std::is_same_v<decltype(&name), name##_proc>);
KMWR_ENTRY_POINTS(KMWR_CHECK_TYPE)
#undef KMWR_CHECK_TYPE
