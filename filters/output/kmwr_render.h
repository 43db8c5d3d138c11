// The outside KMWR renderer as the KMWR wrapper drives it: its seventeen
// entry points, bound by name, and the two blocks it is handed. The renderer
// is not part of this system; whatever stands in its place binds to these
// names and types and to the output callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

struct ScanOutBlocks;

// The renderer's handle, as pr_init answers it.
typedef INT_PTR KmwrHandle;

// The renderer's output sink: stores one piece of output in the block set;
// 1, or 0 when it was not stored.
typedef int (*KmwrOutputProc)(ScanOutBlocks* set, const BYTE* data, DWORD length);

// Every entry point: X(name, result, parameters...). The results other than
// pr_init's handle are not looked at.
#define KMWR_ENTRY_POINTS(X)                                                                                    \
  X(pr_init, KmwrHandle, void* memory, DWORD size)                                                             \
  X(pr_setdevice, int, KmwrHandle handle, const void* device)                                                   \
  X(pr_jobstart, int, KmwrHandle handle)                                                                        \
  X(pr_setoutput, int, KmwrHandle handle, int kind, ScanOutBlocks* set, KmwrOutputProc callback)               \
  X(pr_setgmfileid, int, KmwrHandle handle, int a, int b, int c, int d)                                         \
  X(pr_setfakeblacktext, int, KmwrHandle handle, DWORD flags)                                                   \
  X(pr_setinfo_ij, int, KmwrHandle handle, const void* info)                                                    \
  X(pr_setmargin, int, KmwrHandle handle, int zero, DWORD x, DWORD y)                                           \
  X(pr_densityadjust, int, KmwrHandle handle, BYTE image, BYTE fine, BYTE fill, BYTE draw)                      \
  X(pr_pagestart, int, KmwrHandle handle, DWORD width, DWORD height, DWORD planes, DWORD xreso, DWORD yreso,   \
    DWORD blockLines, DWORD splSize, DWORD objSize, DWORD fontSize, DWORD brushSize)                            \
  X(pr_bandstart, int, KmwrHandle handle, DWORD block)                                                          \
  X(pr_stretchblt, int, KmwrHandle handle, DWORD flags, DWORD srcWidth, DWORD srcHeight, DWORD x, DWORD y,     \
    DWORD width, DWORD height, const BYTE* pixels, DWORD zero)                                                  \
  X(pr_setrop3, int, KmwrHandle handle, DWORD rop)                                                              \
  X(pr_bandend, int, KmwrHandle handle)                                                                         \
  X(pr_pageend, int, KmwrHandle handle, DWORD zero)                                                             \
  X(pr_jobend, int, KmwrHandle handle)                                                                          \
  X(pr_end, int, KmwrHandle handle)

#define KMWR_ENTRY_TYPE(name, result, ...) typedef result (*name##_proc)(__VA_ARGS__);
KMWR_ENTRY_POINTS(KMWR_ENTRY_TYPE)
#undef KMWR_ENTRY_TYPE

// The block behind the device block's limit pointer (28 bytes).
struct KmwrLimitBlock {
  DWORD zero[3];
  DWORD tlimitT;
  DWORD tlimitL;
  DWORD tlimitP;
  DWORD tlimitF;
};
static_assert(sizeof(KmwrLimitBlock) == 28);

// pr_setdevice's block (144 bytes, zero but for these fields).
struct KmwrDeviceBlock {
  const void* gmFile;  // the mapped model data file
  BYTE reserved0[20];
  DWORD ditCache;
  DWORD fourCthrech;
  DWORD bandSize;
  BYTE reserved1[24];
  float bgStartp;
  float bgSlant;
  float ucrStartp;
  float ucrSlant;
  DWORD softtSave;
  float tsaveRatio;
  DWORD tlimit;
  DWORD tlimitNum;
  const KmwrLimitBlock* limits;
  BYTE reserved2[40];
};
static_assert(sizeof(void*) != 8 || sizeof(KmwrDeviceBlock) == 144);
static_assert(offsetof(KmwrDeviceBlock, ditCache) == 28 && offsetof(KmwrDeviceBlock, bandSize) == 36);
static_assert(offsetof(KmwrDeviceBlock, bgStartp) == 64 && offsetof(KmwrDeviceBlock, ucrSlant) == 76);
static_assert(offsetof(KmwrDeviceBlock, softtSave) == 80 && offsetof(KmwrDeviceBlock, tsaveRatio) == 84);
static_assert(offsetof(KmwrDeviceBlock, tlimitNum) == 92 && offsetof(KmwrDeviceBlock, limits) == 96);

constexpr size_t kKmwrPathBytes = 260;

// pr_setinfo_ij's block (348 bytes, zero but for these fields).
struct KmwrInfoBlock {
  DWORD headNum;
  DWORD nozNum;
  DWORD nozPit;
  DWORD overlap;
  DWORD multipath;
  DWORD direction;
  DWORD compmode;
  DWORD bound;
  DWORD planemode;
  DWORD machineid;
  DWORD zero;
  char rendererPath[kKmwrPathBytes];  // zero-terminated, ANSI code page
  BYTE fives[4];                      // each 5
  BYTE reserved[40];
};
static_assert(sizeof(KmwrInfoBlock) == 348);
static_assert(offsetof(KmwrInfoBlock, machineid) == 36 && offsetof(KmwrInfoBlock, rendererPath) == 44);
static_assert(offsetof(KmwrInfoBlock, fives) == 304);
