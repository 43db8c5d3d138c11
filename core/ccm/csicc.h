// The ICC engine: reads a profile (ICC.1 versions 2 and 4) through a profile
// source, parses its tags and builds the eight-slot transform table of CSSpace
// records (forward and reverse for the four rendering intents).
//
// Codes: the reader, parsers and builders return 0 or a small negative code
// (-1 memory or missing record, -3 bad type or intent, -7 no template fits,
// -13 missing or mismatched data, -14 reserved bytes, -16 unreadable source or
// data outside the profile, -18 tables that do not fit, -19 bad XYZ, -20 bad
// curve, -21 bad table or matrix, -23 misaligned offset, ...).
#pragma once

#include <cstdint>

#include "core/ccm/csspaces.h"
#include "core/ccm/rmsource.h"

// Transform kinds. The transform builds ask for forward, reverse and named;
// the PostScript kinds write a profile as PostScript text (csiccps.h).
enum : int32_t {
  CS_KIND_FORWARD = 1,
  CS_KIND_REVERSE = 2,
  CS_KIND_NAMED = 3,
  CS_KIND_PS_CSA = 4,
  CS_KIND_PS_CRD = 5,
};

// Tag-slot flag bits.
enum : uint32_t {
  CS_TAG_REQUIRED = 0x1,
  CS_TAG_NO_EFFECT = 0x2,
  CS_TAG_TRANSFORM = 0x4,
  CS_TAG_ABSENT = 0x8,
  CS_TAG_INTENT0 = 0x10,
  CS_TAG_INTENT1 = 0x20,
  CS_TAG_INTENT2 = 0x40,
  CS_TAG_INTENTS = 0x70,
  CS_TAG_LUTCURVE = 0x80,
  CS_TAG_IDENTITY = 0x100,
  CS_TAG_OTHERSPACE = 0x200,
  CS_TAG_OPTIONAL = 0x400,
  CS_TAG_WAS_MBA = 0x1000,
  CS_TAG_WAS_MAB = 0x2000,
  CS_TAG_PRESENT = 0x10000000,
  CS_TAG_SELECTED = 0x20000000,
  CS_TAG_ALLOCATED = 0x40000000,
  CS_TAG_LOADED = 0x80000000,
};

struct CSICCTagEntry {
  uint32_t signature;
  uint32_t offset;
  uint32_t size;
};

struct CSICCTagSlot {
  uint32_t signature;
  uint32_t size;
  uint32_t offset;
  uint8_t* data;  // owned by the template copy (null for a pseudo slot's view)
  uint32_t flags;
};

// A lookup-table tag's shape. Grid sizes, matrix and offsets have fields of
// their own (nothing is shared).
struct CSICCLutDesc {
  uint32_t gridPoints;  // product of the grid sizes (times outputs for mAB/mBA), 0 without CLUT
  uint32_t inputs;
  uint32_t outputs;
  uint32_t grid[16];
  float matrix[9];
  float offsets[3];
  uint32_t type;
  uint32_t inEntries;
  uint32_t outEntries;
};

struct CSICCColorimetry {
  int32_t intent;
  float illuminant[3];
  float mediaWhite[3];
  float mediaBlack[3];
  float colorants[9];  // red XYZ, green XYZ, blue XYZ
  float psWhite[3];
  CSICCLutDesc lut;
  CSICCLutDesc gamt;
  float pqr[9];
  float pqrRange[6];
  float pqrWhite[3];
};

// Parsed tag data: inline data follows the node; a pointer node keeps the
// pointer and the bytes available behind it.
struct CSICCDataNode {
  CSICCDataNode* next;
  uint32_t code;
  CSICCTagSlot slot;
  uint32_t flags;  // 0x100 identity, 0x1 16-bit grid
  uint16_t textPos;
  uint32_t inlineSize;
  const uint8_t* pointer;
  uint32_t extent;  // bytes readable at `pointer`
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct CSICCTemplate;
typedef int (*CSICCBuilder)(CSICCTemplate* t);

constexpr int CS_ICC_MAX_SLOTS = 12;

// Node codes of the curves of an mAB/mBA tag; the channel index is added.
constexpr uint32_t CS_CODE_EMA = 0x656D4100;  // 'emA'
constexpr uint32_t CS_CODE_EMM = 0x656D4D00;  // 'emM'
constexpr uint32_t CS_CODE_EMB = 0x656D4200;  // 'emB'

struct CSICCTemplateDef;

struct CSICCTemplate {
  const CSICCTemplateDef* def;
  const char* name;
  uint32_t deviceClass;
  uint32_t colorSpace;  // or '****'
  int32_t kind;
  int32_t slotCount;
  int32_t entriesSeen;
  CSICCHeader header;
  CSICCBuilder builder;
  CSICCColorimetry* colorimetry;
  CSICCTagSlot slots[CS_ICC_MAX_SLOTS];
  uint32_t flags;  // 0x2 allocated copy, 0x1 builder from the rules
  CSSpace* result;
  PDIState* owner;
  CSICCDataNode* dataList;
  CSSpace** table;
  // Bytes the profile can be read from (the memory block, else the header's size).
  uint32_t limit;
};

struct CSICCIntentMapRec {
  int32_t headerIntent;
  uint8_t forward[4];
  uint8_t reverse[4];
  uint8_t trc;
  uint8_t named;
};

// Header and directory.
void CSICCSwapHeader(uint8_t* header128);
int CSICCReadHeader(RMProfileSource* source, int alreadyOpen, CSICCHeader* out);
int CSICCValidateHeader(const CSICCHeader* header, uint32_t expectedSize);
int CSICCReadTagTable(RMProfileSource* source, CSICCTagEntry** entries, uint32_t* count);
int CSICCChannelCount(uint32_t signature);
int CSICCSpaceFamily(uint32_t signature);
int CSICCGetProfileID(RMProfileSource* source, int alreadyOpen, int store, uint8_t id[16]);

// Templates and tag data.
int CSICCChooseTemplate(RMProfileSource* source, const CSICCTagEntry* entries, uint32_t count,
                        const CSICCHeader* header, int32_t kind, CSICCTemplate** out);
int CSICCAllocColorimetry(CSICCTemplate* t);
int CSICCAllocTagData(CSICCTemplate* t);
int CSICCLoadTagData(CSICCTemplate* t, RMProfileSource* source);
int CSICCParseTags(CSICCTemplate* t);
void CSICCFreeTagData(CSICCTemplate* t);
void CSICCFreeDataList(CSICCTemplate* t);
void CSICCReleaseTemplate(CSICCTemplate* t);
CSICCTagSlot* CSICCFindSlot(CSICCTemplate* t, uint32_t signature);
CSICCDataNode* CSICCFindNode(CSICCTemplate* t, uint32_t code);

// Parsers and curve tables.
uint8_t* CSICCAddDataNode(CSICCTemplate* t, uint32_t code, uint32_t inlineSize, CSICCDataNode** node,
                          const CSICCTagSlot* slot);
int CSICCReadXYZ(CSICCTagSlot* slot, uint32_t signature, float* xyz);
int CSICCParseCurve(CSICCTemplate* t, CSICCTagSlot* slot);
int CSICCParseLut(CSICCTemplate* t, CSICCTagSlot* slot);
int CSICCParseColorantTable(CSICCTemplate* t, CSICCTagSlot* slot);
int CSICCParseNamed2(CSICCTemplate* t, CSICCTagSlot* slot);
int CSICCCurveTable(CSICCTemplate* t, uint32_t count, const uint16_t* entries, void* table, int invert,
                    int* identity, int wide);
int CSICCParaTable(CSICCTemplate* t, int functionType, const int32_t* params, void* table, int invert,
                   int* identity, int wide);
int CSICCInvertCurve(CSICCTemplate* t, void* table, int wide);
void CSICCRamp8(int32_t first, int32_t last, int start, uint8_t* table);
void CSICCRamp16(int32_t first, int32_t last, int start, uint16_t* table);

// Builders.
int CSICCBuildTransforms(RMProfileSource* source);
// The same build, returning its reason code (0 when built and delivered).
int CSICCBuildTransformsReason(RMProfileSource* source);
int CSICCIntentMap(const CSICCHeader* header, const CSICCTagEntry* entries, uint32_t count, CSICCIntentMapRec* map);
int CSICCSelectIntentTags(CSICCTemplate* t, int intent);
int CSICCBuildGray(CSICCTemplate* t);
int CSICCBuildMatrixTRC(CSICCTemplate* t);
int CSICCBuildLUT(CSICCTemplate* t);
int CSICCBuildNamed(CSICCTemplate* t);
int CSICCSelectBuilder(CSICCTemplate* t, const CSICCHeader* header);
int CSICCSetPCSScale(const CSICCColorimetry* c, float* matrix, int xyzFlag, int32_t kind);
int CSIsIdentityMatrix(const float* m);
int CSHasNonZero(int n, const float* v);
void CSTransposeMatrix(float* m);
int CSInvertMatrix(float* m);
void CSSpaceRelease(PDIState* owner, CSSpace* record);
// Frees each distinct record of an eight-slot table once, and the table.
void CSICCFreeTransforms(PDIState* owner, CSSpace** table);

// PostScript writers (csiccps.cpp): the builders of the PostScript kinds.
int CSICCWriteCSAGray(CSICCTemplate* t);
int CSICCWriteCSARGB(CSICCTemplate* t);
int CSICCWriteCSALut(CSICCTemplate* t);
int CSICCWriteCRDGray(CSICCTemplate* t);
int CSICCWriteCRDXYZ(CSICCTemplate* t);
int CSICCWriteCRDLab(CSICCTemplate* t);

// Named-table entry built from a colorant table.
struct CSICCNamedEntry {
  char name[32];
  uint16_t pcs[3];
};
