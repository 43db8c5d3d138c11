// Colour context: the unit of configuration of colour management. One
// context holds the colour space and intent of each conversion role and the
// attributes that select device colour data and halftone screens.
#pragma once

#include <cstdint>

#include "core/ccm/rmdata.h"
#include "core/state/pdistate.h"

struct RMSpaceInstance;  // colour-space instance; starts with a CoreRefObject
struct RMHandlerTable;   // shared kind-handler table; starts with a CoreRefObject

// Result codes shared by every colour-management function.
enum : int32_t {
  RM_OK = 0,
  RM_NOTHING = 1,
  RM_BAD_ARG = 2,
  RM_MISMATCH = 3,
  RM_RING_OPEN = 4,
  RM_NOT_FOUND = 5,
  RM_NO_MATCH = 6,
  RM_UNSUITED = 7,
  RM_INCOMPLETE = 8,
  RM_UNKNOWN_FLAG = 9,
  RM_NO_HANDLER = 10,
  RM_NO_TABLE = 11,
  RM_MISSING_DATA = 12,
  RM_WRONG_ENGINE = 13,
  RM_OUT_OF_RANGE = 14,
  RM_BAD_PROFILE = 15,
  RM_NO_BUILTIN = 17,
  RM_UNSUPPORTED = 19,
  RM_BAD_TABLE = 20,
  RM_NO_OBJECTS = 21,
  RM_NO_MEMORY = -1,
  RM_READ_FAILED = -16,
};

// Attribute flags; those of RM_ATTR_STRUCTURAL start a new colour data record.
enum : uint32_t {
  RM_ATTR_OBJECT_TYPE = 1,
  RM_ATTR_CODE1 = 2,
  RM_ATTR_CODE2 = 4,
  RM_ATTR_CODE3 = 8,
  RM_ATTR_CODE4 = 16,
  RM_ATTR_CLASS_A = 32,
  RM_ATTR_CLASS_B = 64,
  RM_ATTR_INTENT1 = 128,
  RM_ATTR_INTENT2 = 256,
  RM_ATTR_INTENT3 = 512,
  RM_ATTR_INTENT4 = 1024,
  RM_ATTR_RESOLUTION = 2048,
  RM_ATTR_RASTER_C = 4096,
  RM_ATTR_BITS = 8192,
  RM_ATTR_ENGINE = 0x4000,
  RM_ATTR_HOST_CONTEXT = 0x8000,
  RM_ATTR_HOST_CALLBACK = 0x10000,
  RM_ATTR_USER_POINTER = 0x20000,
  RM_ATTR_STRUCTURAL = 0x7871,
};

struct RMInfo;
// Host resource callback: (host context, request set, op); op 2 supplies data,
// op 3 gives supplied data back. 0 or a nonzero failure.
typedef int32_t (*RMHostCallback)(void* hostContext, void* requestSet, int32_t op);
typedef void (*RMInfoDestroyProc)(RMInfo* context);

struct RMInfo {
  int32_t refCount;
  RMInfoDestroyProc destroy;
  RMInfo* next;  // ring of contexts cloned from one another; a lone context points to itself
  int32_t code[4];
  RMSpaceInstance* inputSpace;
  RMSpaceInstance* targetSpace;
  int32_t engineId;
  int32_t objectType;
  int32_t classA;
  int32_t classB;
  int32_t intent[4];
  int32_t resolutionIndex[2];
  int32_t rasterC;
  uint8_t bitsPerComponent;
  uint8_t key[23];  // all zero: not built
  void* hostContext;
  RMHostCallback hostCallback;
  void* userPointer;
  RMHandlerTable* handlers;
  RMData* data;
  PDIState* owner;
  int32_t ready;
};

// Kind lists: a count (0..10) and ten kinds.
struct RMKindList {
  int32_t count;
  int32_t kinds[10];
};

inline constexpr const char* RM_INTERFACE_VERSION = "4.0.1";

// Creation and release.
RMInfo* RMInfoNew(PDIState* owner, int32_t engineId, int32_t withDefaults);
int32_t RMInfoAlloc(PDIState* owner, RMInfo** out);
void RMInfoCreate(int32_t engineId, RMInfo** out, PDIState* owner);
RMInfo* RMInfoClone(RMInfo* context);
void RMInfoInitDefaults(RMInfo* context, const RMInfo* templ, int32_t engineId);
void RMInfoClear(RMInfo* context);
void RMInfoDestroy(RMInfo* context);
int32_t RMObjectRelease(RMInfo* context, int32_t dropReference);
int32_t RMInfoRingRelease(RMInfo* context);
// The same, in the form the colour glue calls (the first argument is unused).
int32_t RMInfoRingRelease2(void* unused, RMInfo* context);

// Attributes.
int32_t RMSetAttr(RMInfo* context, uint32_t flag, const void* value);
int32_t RMInfoAttrStore(RMInfo* context, const void* value, uint32_t flag, int32_t* changedOut);
int32_t RMInfoAttrCopy(const RMInfo* from, RMInfo* to, uint32_t flag);
int32_t RMInfoAttrFromBase(RMInfo* context, uint32_t flag);
int32_t RMAttrValueCopy(uint32_t flag, void* to, const void* from);
int32_t RMKindFromAttr(uint32_t flag);
int32_t RMKindFromSpaceType(int32_t spaceType, int32_t full);
int32_t RMInfoCodeGet(const RMInfo* context, int32_t kind, int32_t* out);
int32_t RMInfoCodeSlot(RMInfo* context, int32_t kind, int32_t** out);
int32_t RMInfoCodeForSpaceType(const RMInfo* context, int32_t spaceType, int32_t* out);
int32_t RMInfoKindSlot(RMInfo* context, int32_t kind, RMSpaceInstance*** out);
int32_t RMInfoIntentForKind(const RMInfo* context, int32_t kind);

// Queries.
int32_t RMInfoBusyCheck(const RMInfo* context);

// Intents, resolutions, codes.
int32_t RMIntentIndex(int32_t intent);  // ICC table index 0..3, or -1 outside 1..7
int32_t RMIntentFromIndex(int32_t iccIntent);
int32_t RMResolutionIndex(float dpi);
bool RMIsDynamicColorSpace(int32_t code);
bool RMIsDeviceSpaceCode(int32_t code);
bool RMIsBuiltinRGBOrLab(int32_t code);
bool RMIsLabOrScGray(int32_t code);
bool RMIsDefaultDeviceCode(int32_t code);
bool RMIsProfileBackedCode(int32_t code, int32_t profileOnly);

// Interface version and kind lists.
int32_t RMCheckVersion(const char* callerVersion, const char* ownVersion);
int32_t RMKindListInit(RMKindList* list);
