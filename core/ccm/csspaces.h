// Colour-space records and the arithmetic that pushes colours through them:
// built ICC transforms (CSSpace), curves, PCS conversions and the simplex
// lookup-table interpolation used for single colours and whole sample runs.
#pragma once

#include <cstdint>

#include "core/state/pdistate.h"

// Four-character ICC signatures, compared as native 32-bit numbers.
constexpr uint32_t CSSig(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The 128-byte ICC profile header in native byte order, fields where the file has them.
struct CSICCHeader {
  uint32_t size;
  uint32_t cmmType;
  uint32_t version;
  uint32_t deviceClass;
  uint32_t colorSpace;
  uint32_t pcs;
  uint16_t date[6];
  uint32_t magic;
  uint32_t platform;
  uint32_t flags;
  uint32_t manufacturer;
  uint32_t model;
  uint32_t attributes[2];
  uint32_t intent;
  int32_t illuminant[3];  // s15.16
  uint32_t creator;
  uint8_t profileID[16];  // bytes as in the file
  uint8_t reserved[28];
};
static_assert(sizeof(CSICCHeader) == 128);

constexpr int CS_MAX_CHANNELS = 8;
constexpr int CS_MAX_STAGES = 8;

enum CSStageKind : int32_t {
  CS_STAGE_MATRIX = 1,
  CS_STAGE_GRAY = 2,
  CS_STAGE_OFFSET = 3,
  CS_STAGE_CLUT = 4,
  CS_STAGE_INPUT_CURVES = 5,
  CS_STAGE_OUTPUT_CURVES = 6,
};

struct CSStage {
  int32_t kind;  // CSStageKind
  void* data;
};

// One channel's curve. Kind 0 passes the value through, 1 is a sampled table
// (format 16: 16-bit entries, else 8-bit), 2 an ICC parametric function (format
// = function type 0..4).
struct CSCurve {
  uint16_t kind;
  uint16_t format;
  union {
    struct {
      uint32_t count;
      void* table;
    } sampled;
    float params[7];  // g, a, b, c, d, e, f
  };
};

struct CSCLUTStage {
  uint16_t entryBits;  // 8 or 16
  uint16_t gridPoints[CS_MAX_CHANNELS];
  void* table;
};

// A lookup table as CSApplyCLUT takes it. The two intents are carried by the
// sampled tables that colour management keeps per destination record.
struct CSCLUT {
  uint8_t inputs;
  uint8_t outputs;
  int32_t sourceIntent;
  int32_t destinationIntent;
  uint32_t entryFormat;  // bits 0-5: bits per entry - 1
  void* table;           // ICC order, the first input varying slowest
  uint16_t gridPoints[CS_MAX_CHANNELS];
};

// A run of samples: bits 0-5 of `format` are bits per sample - 1 (7, 15 or 31 for
// float); destinations of 1 to 8 bits are stored one byte per sample.
struct CSSampleRun {
  int32_t count;
  uint32_t format;
  void* data;
};

struct RMCacheEntry;

struct CSSpace {
  CSICCHeader header;
  int32_t direction;  // 0 device to PCS, 1 PCS to device
  int32_t intent;     // 6 perceptual, 4 relative, 5 saturation, 3 absolute
  int32_t inputFamily;
  int32_t outputFamily;
  uint8_t inputChannels;
  uint8_t outputChannels;
  float pcsIlluminant[3];
  float mediaWhite[3];
  float mediaBlack[3];
  float pcsMatrix[9];
  int32_t namedCount;
  void* namedTable;
  uint8_t stageCount;
  CSStage* stages[CS_MAX_STAGES];
  RMCacheEntry* sampledTables;
};

// One cached sampled table made with a record as its destination.
struct RMCacheEntry {
  CSCLUT* table;
  uint8_t identity[16];
  RMCacheEntry* next;
};

// One entry of the fraction list of a located value.
struct CSFraction {
  uint32_t fraction;
  uint32_t stride;
};

constexpr uint32_t CS_SIG_XYZ = CSSig("XYZ ");
constexpr float CS_D50[3] = {0.964203f, 1.0f, 0.824905f};

PMContext* CSOwnerMemory(PDIState* owner);

CSSpace* CSSpaceAlloc(PDIState* owner);
// Frees every payload of the record (stages, curve tables, lookup tables, the
// named table, the sampled-table cache) and, with freeRecord, the record
// itself, clearing *holder.
void CSFreeColorSpace(CSSpace** holder, int freeRecord);
// Frees every cache entry with its sampled table (the CSCLUT and its entries).
void RMCacheFree(CSSpace* table);

void CSXYZToLab(const float* xyz, float* lab, const float* white);
void CSLabToXYZ(const float* lab, float* xyz, const float* white);
void CSApplyCurves(const float* in, float* out, const CSCurve* curves, int n);
float CSCurveTable8(float x, uint32_t count, const uint8_t* entries);
float CSCurveTable16(float x, uint32_t count, const uint16_t* entries);
void CSICCParaCurve(int paramCount, const float* params, float x, float* out);
void CSApplyTransform(const CSSpace* space, const float* src, float* dst, int count);
void CSApplyCLUTStage(const float* src, float* dst, const CSCLUTStage* stage, const CSSpace* space);
int CSApplyCLUT(const CSSampleRun* src, CSSampleRun* dst, const CSCLUT* clut);
// CSApplyCLUT without the 17x17x17 fast path (verification and benchmarks).
int CSApplyCLUTGeneral(const CSSampleRun* src, CSSampleRun* dst, const CSCLUT* clut);
int CSCLUT3Fast(const CSSampleRun* src, CSSampleRun* dst, const CSCLUT* clut);
uint32_t CSCLUTLocate16(const uint16_t* values, int inputs, const uint16_t* grid, const uint32_t* strides,
                        CSFraction* list, int* listCount);
uint32_t CSInterpInt8(const uint8_t* base, int count, const CSFraction* list);
uint32_t CSInterpInt16(const uint16_t* base, int count, const CSFraction* list);
