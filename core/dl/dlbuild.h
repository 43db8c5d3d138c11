// The display-list recorder: a device that stores every call it receives as a
// compact entry in a chain of fixed blocks, and replays the list into any
// other device.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

// One entry: opcode, total size (4 + payload rounded up to 4), payload.
struct DLEntry {
  int16_t opcode;
  uint16_t size;
  // payload follows
};
static_assert(sizeof(DLEntry) == 4);

constexpr int32_t DL_BLOCK_ENTRY_BYTES = 624;  // entry bytes of a block
constexpr int32_t DL_BLOCK_FREE_START = 620;   // bytesLeft of a fresh block (4 kept for the link)
constexpr int32_t DL_ENTRY_MAX_SIZE = 612;     // largest entry that fits a fresh block

struct DLBlock {
  DLBlock* next;  // null in the last block
  alignas(8) uint8_t entries[DL_BLOCK_ENTRY_BYTES];
};
static_assert(sizeof(DLBlock) == 632);
static_assert(offsetof(DLBlock, entries) == 8);

// Opcodes; each drawing opcode names one device slot.
enum : int16_t {
  DL_OP_LINK = 0,
  DL_OP_PAD = 2,
  DL_OP_SET_COLOR = 3,
  DL_OP_SET_COLOR_RAMP = 4,
  DL_OP_SET_SCREENS = 5,
  DL_OP_PUSH_CLIP = 6,
  DL_OP_POP_CLIP = 7,
  DL_OP_SET_ROP = 8,
  DL_OP_SET_PAINT_MODE = 9,
  DL_OP_SET_PARAMS = 10,
  DL_OP_FILL_MASK = 11,
  DL_OP_FILL_RASTER = 12,
  DL_OP_FILL_RECT = 13,
  DL_OP_RUN = 14,             // trapezoid run without carry bits
  DL_OP_RUN_LEFT = 15,        // with left-edge carry bits
  DL_OP_RUN_RIGHT = 16,       // with right-edge carry bits
  DL_OP_RUN_BOTH = 17,        // with both
  DL_OP_FILL_SPAN = 18,
  DL_OP_SET_PATTERN = 19,
  DL_OP_SET_PATTERN_ORIGIN = 20,
  DL_OP_SET_COLOR_KEEP_PATTERN = 21,
  DL_OP_SET_COLOR_SPACE = 22,
  DL_OP_SET_HALFTONE = 23,
  DL_OP_SET_OPACITY_MASK = 24,
  DL_OP_SET_KNOCKOUT = 25,
  DL_OP_SET_BLEND_MODE = 26,
  DL_OP_SET_ALPHA = 27,
  DL_OP_BEGIN_GROUP = 28,
  DL_OP_END_GROUP = 29,
  DL_OP_SET_OBJECT_TYPE = 30,
  DL_OP_FILL_PAGE = 31,
};

// Payload offsets of opcode 28.
constexpr int DL_GROUP_BOX = 0;         // x0, y0, x1, y1
constexpr int DL_GROUP_ISOLATED = 16;   // uint8
constexpr int DL_GROUP_KNOCKOUT = 17;   // uint8
constexpr int DL_GROUP_SPACE = 24;      // DLColorSpace*
constexpr int DL_GROUP_LINK = 32;       // payload of the enclosing open group
constexpr int DL_GROUP_PAYLOAD = 40;
constexpr int32_t DL_BOX_EMPTY_MIN = 0x7FFFFFFF;
constexpr int32_t DL_BOX_EMPTY_MAX = INT32_MIN;

constexpr int DL_GROUP_DEVICES_MAX = 32;

// Bytes of one carry array of a run at row y with the given rows: one bit per
// row step, starting at bit (y mod 8) of the first byte (floor modulo, so runs
// above the origin keep every bit).
constexpr int32_t DLCarryBytes(int32_t y, int32_t rows) {
  int64_t n = ((int64_t)(y & 7) + rows - 1 + 7) >> 3;
  return n < 0 ? 0 : (int32_t)n;
}

// The recorder device.
struct DLBuild {
  DLDevice device;            // type 2
  DLBlock* firstBlock;        // null once a consuming replay used the list up
  DLBlock* currentBlock;
  uint8_t* writePos;
  DLEntry* lastEntry;
  DLEntry* previousEntry;
  DLEntry* lastColorEntry;    // last opcode-3 entry while no ramp or pattern followed
  int32_t overwriteColor;     // next DLSetColor overwrites lastColorEntry
  int32_t bandTop, bandBottom;
  int32_t bytesLeft;          // free bytes in currentBlock
  int32_t bytesUsed;          // measured against the budget
  int32_t blockBytes;
  int32_t imageBytes;
  int32_t fetchedImageBytes;
  int32_t imageCount;
  int32_t bytesPerColour;
  int32_t budget;             // -1: none
  int32_t objectType;
  uint8_t objectFlag;
  int32_t busy;
  int32_t closed;
  uint8_t* openGroups;        // payload of the innermost open opcode-28 entry
  DLDevice* groupDevices[DL_GROUP_DEVICES_MAX];
  int32_t groupDeviceCount;
  int32_t groupBegun;
};

// Replay status callbacks: (result, status) -> nonzero to go on.
typedef int32_t (*DLReplayStatusProc)(int32_t* result, int32_t status);
int32_t DLReplayStatus(int32_t* result, int32_t status);
int32_t DLReplayStatusLenient(int32_t* result, int32_t status);

DLDevice* DLBuildCreate(void* owner, DLColorFormat colorFormat, PMContext* memory, int32_t budget,
                        int32_t bandTop, int32_t bandHeight);
DLStatus DLBuildReplay(DLDevice* recorder, DLDevice* target, int32_t consume,
                       DLReplayStatusProc statusCallback);
DLStatus DLBuildMergeRect(DLDevice* recorder, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                          int32_t mayReplace);
DLStatus DLBuildMergeRun(DLDevice* recorder, int32_t y, int32_t x0, int32_t x1, int32_t rows,
                         int32_t dx0, int32_t dx1, const uint8_t* leftCarry,
                         const uint8_t* rightCarry);
int32_t DLBuildIsBusy(DLDevice* recorder);
void DLBuildEntryToPadding(DLDevice* recorder, DLEntry* entry);
// Releases everything the list holds, then the device (the recorder's destroy).
void DLBuildDestroy(void* recorder, void* = nullptr, void* = nullptr, void* = nullptr);

// The recorder's slots that other devices name.
DLStatus DLBuildGetRaster(DLDevice* recorder, DLRaster* raster);
DLDevice* DLBuildBeginGroup(DLDevice* recorder, const DLGroupParams* params);
DLDevice* DLBuildEndGroup(DLDevice* recorder);
// The content box (x0, y0, x1, y1, inclusive) of the innermost open group:
// everything drawn into it so far. False when no group is open or nothing
// was drawn.
bool DLBuildOpenGroupBox(DLDevice* recorder, int32_t box[4]);

// Payload of an entry.
inline uint8_t* DLEntryPayload(DLEntry* e) { return reinterpret_cast<uint8_t*>(e) + 4; }
