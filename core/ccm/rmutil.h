// The colour-management core above the ICC engine: resource requests and
// their handler dispatch, colour-space instances and conversions, screens
// made from threshold arrays, and the conversion entry points.
#pragma once

#include <cstdint>

#include "core/ccm/csspaces.h"
#include "core/ccm/rmdata.h"
#include "core/ccm/rminfo.h"
#include "core/ccm/rmkey.h"
#include "core/ccm/rmsource.h"
#include "core/dl/dlscreen.h"

// ---------------------------------------------------------------------------
// Resource requests

// Who owns a request's data.
enum : int32_t {
  RM_FROM_NOBODY = 0,
  RM_FROM_HOST = 1,
  RM_FROM_HANDLER = 2,
  RM_FROM_CALLER = 3,
};

// Data flags of a request (and of a conversion that took its data over).
enum : uint32_t {
  RM_DATA_BORROWED = 1,  // set and borrowed: never freed by colour management
  RM_DATA_OWNED = 2,     // a block its source allocated and frees on give-back
  RM_DATA_LENT = 4,      // a block its source lends and keeps
};

// Data kinds.
enum : int32_t {
  RM_DATA_MEMORY = 1,
  RM_DATA_NAME = 2,
};

constexpr DLColorFormat RM_NO_FORMAT = 946110;

struct RMResourceRequest {
  int32_t kind;
  int32_t objectType;
  int32_t code;          // wanted colour-space code; kind 4: 45 or the format's colour model
  uint32_t callerFlags;  // bit 1: the caller put data of its own into the request
  void* callerData;
  int32_t callerSize;
  int32_t intent;
  uint8_t identity[16];  // zero: none yet
  uint8_t key[23];
  DLColorFormat format;
  int32_t source;    // RM_FROM_*
  int32_t dataKind;  // RM_DATA_MEMORY or RM_DATA_NAME; 3 is refused
  uint32_t dataFlags;
  void* data;
  int32_t size;
  RMProfileSource profile;
  // The host interface exchanges requests as 232-byte records (queries 6 and
  // 7 are sized count x 232); the tail keeps an array of these records
  // exactly that long, so a host reading the declared size stays inside it.
  uint8_t reserved[16];
};
constexpr uint64_t RM_RESOURCE_REQUEST_SIZE = 232;
static_assert(sizeof(void*) != 8 || sizeof(RMResourceRequest) == RM_RESOURCE_REQUEST_SIZE,
              "the host interface fixes a resource request at 232 bytes");

// What the host callback receives.
struct RMRequestSet {
  int32_t count;
  RMResourceRequest* requests;
};

// A threshold set as the host supplies it for kind 9: eight entries, the
// first four serving colorants 0 to 3; an entry without data serves none.
struct RMHostThresholdEntry {
  int32_t width;
  int32_t height;
  int32_t arrayKind;  // 1 one threshold per cell, 2 three, 4 fifteen
  int32_t reserved;
  void* data;
};
static_assert(sizeof(RMHostThresholdEntry) == 24);
constexpr int32_t RM_HOST_THRESHOLD_ENTRIES = 8;

// Colour management's own form of a threshold set (and the form of the
// built-in screen sets): four entries {header, cells}, one per colorant.
struct RMThresholdHeader {
  uint16_t width;
  uint16_t height;
  int16_t arrayKind;  // cells of 1, 3 or 15 bytes for kinds 1, 2 and 4
};
struct RMThresholdEntry {
  const RMThresholdHeader* header;
  const uint8_t* data;  // width x height cells
};
struct RMThresholdSet {
  RMThresholdEntry entries[4];
};

// ---------------------------------------------------------------------------
// Handlers

// Handler operations, with what io and extra point at:
//   2 fill      io RMResourceRequest*                extra null
//   3 needed    io int32_t* (1 needed, 0 not)         extra null
//   4 resolve   io RMResourceRequest*                extra null
//   5 validate  io RMResourceRequest*                extra int32_t* (1 usable)
//   6 copy      io source RMResourceRequest*         extra destination RMResourceRequest*
//   7 free      io RMResourceRequest*                extra null
//   8 build     io RMResourceRequest*                extra RMConversionList*
//   9 prepare   io RMResourceRequest*                extra RMMatchRecord*
//  10 create    io RMConversion*                     extra RMSpaceInstance** (out)
//  11 store     io RMSpaceInstance*                  extra int32_t* (colorant index)
//  12 current   io RMSpaceInstance** (holder)        extra int32_t* flag, or null
//  13 bind      io RMMatchRecord*                    extra null
//  14 code      io int32_t*                          extra null
//  15 identity  io RMResourceRequest*                extra null
enum : int32_t {
  RM_OP_FILL = 2,
  RM_OP_NEEDED = 3,
  RM_OP_RESOLVE = 4,
  RM_OP_VALIDATE = 5,
  RM_OP_COPY = 6,
  RM_OP_FREE = 7,
  RM_OP_BUILD = 8,
  RM_OP_PREPARE_MATCH = 9,
  RM_OP_CREATE_INSTANCE = 10,
  RM_OP_STORE = 11,
  RM_OP_CURRENT = 12,
  RM_OP_BIND = 13,
  RM_OP_CODE = 14,
  RM_OP_IDENTITY = 15,
};

// Handler-table entry flags: 1 and 2 survive every build, the rest are
// cleared when a build starts.
enum : uint32_t {
  RM_ENTRY_PRESENT = 1,
  RM_ENTRY_ACTIVE = 2,
  RM_ENTRY_FILLED = 4,
  RM_ENTRY_PARTIAL = 0x20,
  RM_ENTRY_COPIED = 0x40,
  RM_ENTRY_GIVEN_BACK = 0x80,
  RM_ENTRY_CONVERTED = 0x100,
  RM_ENTRY_INSTANCES = 0x200,
  RM_ENTRY_STORED = 0x400,
  RM_ENTRY_NEEDED = 0x800,
  RM_ENTRY_NOT_NEEDED = 0x1000,
  RM_ENTRY_VALIDATED = 0x2000,
};

// A kind handler: (kind, op, context, io, extra) -> result code.
typedef int32_t (*RMHandler)(int32_t kind, int32_t op, RMInfo* info, void* io, void* extra);

struct RMHandlerEntry {
  int32_t kind;
  uint32_t flags;
  RMHandler handler;
};

struct RMHandlerTable {
  CoreRefObject header;
  int32_t count;        // 1 to 10
  int32_t activeCount;  // entries with RM_ENTRY_ACTIVE; they come first
  RMHandlerEntry entries[10];
};

// The handler list of RMInit: a count, ten kinds, ten handlers (null: the
// built-in handler of the kind).
struct RMHandlerList {
  int32_t count;
  int32_t kinds[10];
  RMHandler handlers[10];
};

// Handler op 8's out: the conversions built (one, or one per colorant).
struct RMConversionList {
  int32_t count;
  RMConversion* conversions[4];
};

// ---------------------------------------------------------------------------
// Instances, match records, colour specs

struct RMSpaceInstance {
  CoreRefObject header;  // destroy unlinks, releases the conversion and frees
  RMSpaceInstance* next;  // ring of the instances of one family of contexts
  int32_t engineId;
  DLColorFormat colorFormat;  // RM_NO_FORMAT makes the instance invalid
  int32_t requestedCode;
  int32_t assignedCode;
  uint8_t key[23];
  uint8_t identity[16];
  int32_t kind;
  int32_t intent;
  int32_t objectType;
  RMConversion* conversion;  // counted
};

// Match modes.
enum : int32_t {
  RM_MATCH_KEY = 1,
  RM_MATCH_IDENTITY = 2,
  RM_MATCH_VERIFY = 4,
  RM_MATCH_KIND = 8,
  RM_MATCH_CODE = 12,
  RM_MATCH_ID_INTENT = 18,
  RM_MATCH_ID_INTENT_KIND = 26,
  RM_MATCH_CODE_INTENT = 28,
  RM_MATCH_ID_INTENT_KIND_TYPE = 58,
  RM_MATCH_CODE_INTENT_TYPE = 60,
  RM_MATCH_ID_INTENT_KIND_TYPE_CODE = 62,
};

struct RMMatchRecord {
  int32_t kind;
  const uint8_t* key;
  uint8_t identity[16];
  int32_t code;
  int32_t intent;
  int32_t objectType;
  int32_t mode;
  int32_t expected;  // objects expected (per colorant for kinds 8 and 9)
  int32_t exact;     // out
  int32_t partial;   // out
  int32_t keyMode;   // 1 exact key comparison, 0 subset with equal codes
  RMSpaceInstance* ringStart;  // counted
  RMSpaceInstance* bound[4];   // counted
};

// One colour as the XPS layer and colour management exchange it.
struct RMColorSpec {
  float alpha;
  float components[8];
  int32_t channels;
  int32_t code;
  int32_t spaceType;  // 2 input, 4 conversion target, 8 blend, 16 device
  int32_t extra;      // the caller's own; never read here
};

// ---------------------------------------------------------------------------
// Context (the rest of the context operations)

int32_t RMSetColorSpace(RMInfo* context, uint32_t flag, const void* value);
int32_t RMKindProfileSet(RMInfo* context, int32_t kind, RMProfileSource* profileSource, int32_t intent);
int32_t RMInfoQueryReady(RMInfo* context, int32_t compute, int32_t* out);
int32_t RMInfoIsReady(RMInfo* context);
int32_t RMInit(PDIState* owner, const RMInfo* templ, RMInfo* context, int32_t engineId, void* hostContext,
               RMHostCallback hostCallback, int32_t objectType, const RMKindList* kindLists,
               const RMHandlerList* handlerList, DLColorFormat colorFormat, int32_t useTemplate);
// Reclaim handler of the memory context: 1 when a cache was freed, else 0.
int32_t RMReclaimMemory(RMInfo* context);

// ---------------------------------------------------------------------------
// Colour data and dispatch

int32_t RMHandlerTableBuild(const RMKindList* kindLists, const RMHandlerList* handlerList, RMInfo* context);
RMHandlerEntry* RMHandlerFind(RMInfo* context, int32_t kind);
uint32_t RMActiveKindMask(RMInfo* context);
bool RMIsKindActive(RMInfo* context, uint32_t flag, int32_t kind);
bool RMIsKindShared(RMInfo* context, uint32_t flag, int32_t kind);
int32_t RMDataCreate(RMInfo* context, uint32_t flag, int32_t kind);
int32_t RMDataGet(RMInfo* context, RMData** outRecord);
int32_t RMDataBuild(RMInfo* context);
int32_t RMKindBuild(RMInfo* context, int32_t kind, RMProfileSource* profileSource);
int32_t RMDataFind(RMInfo* context, RMData** outRecord);
int32_t RMDataIsComplete(RMInfo* context, const RMData* record);
void RMDataInitFromInfo(RMInfo* context, RMData* record, int32_t keepKey);
int32_t RMDataShareObjects(RMData* from, RMData* to, uint32_t mask);
int32_t RMDataRebind(RMInfo* context, RMData* previous, uint32_t flag, int32_t kind);
int32_t RMNotifyKinds(RMInfo* context, RMData* from, RMData* target);
int32_t RMInfoSyncFromData(RMInfo* context);
void RMDataDestroy(RMData* record);
// Address of the kind's object slot (kinds 8 and 9: the first of four);
// null when there is none.
RMSpaceInstance** RMColorSpaceFind(int32_t kind, RMInfo* context);
RMSpaceInstance* RMColorSpaceGet(int32_t kind, RMInfo* context);
int32_t RMDataKindSlot(RMData* record, int32_t kind, RMSpaceInstance*** out);
int32_t RMDataKindIntent(RMInfo* context, RMData* record, int32_t kind, int32_t* out);
int32_t RMKindCodeGet(RMInfo* context, int32_t kind, int32_t* outCode, int32_t* outAssigned);
int32_t RMKindCodeResolve(RMInfo* context, uint32_t flag, int32_t kind, int32_t* out);
int32_t RMColorSpaceFindFirst(RMInfo* context, RMData* recordRing, RMSpaceInstance** out);
int32_t RMColorSpaceFindLink(RMData* recordRing, RMSpaceInstance** out);
// Objects per kind for a format: 1 for kinds 1 to 7, components for 8, and
// components for 9 at 7 bits per component or fewer.
int32_t RMKindObjectCount(int32_t kind, DLColorFormat format);

// ---------------------------------------------------------------------------
// Requests, profile sources, identities

int32_t RMResourceRequestInit(RMResourceRequest* request, RMInfo* context, int32_t kind, int32_t code, int32_t intent,
                              DLColorFormat format, void* callerData, int32_t callerSize);
int32_t RMResourceRequestCheck(const RMResourceRequest* request);
int32_t RMRequestSetSource(RMResourceRequest* request, const RMProfileSource* profileSource, int32_t source);
// size bounds every read of a memory source (the request's size).
int32_t RMProfileSourceInit(RMProfileSource* profileSource, RMInfo* context, int32_t kind, int32_t dataKind,
                            const void* data, int32_t readerKind, uint32_t size);
int32_t RMProfileSourceCheck(const RMProfileSource* profileSource);
bool RMProfileSourceValid(const RMProfileSource* profileSource);
int32_t RMColorSpecDigest(uint8_t* identityOut, RMProfileSource* profileSource, const RMResourceRequest* request);
void RMSpecHeaderInit(uint8_t* identity, int32_t code, int32_t classByte);
bool RMIsSyntheticFor(const uint8_t* identity, int32_t code, int32_t engine);

// ---------------------------------------------------------------------------
// Instances, conversions, colour tables, screens, caches

int32_t RMSpaceInstanceCreate(RMInfo* context, int32_t kind, RMConversion* conversion, RMSpaceInstance** out);
int32_t RMSpaceInstanceLink(RMInfo* context, RMData* recordRing, int32_t kind, RMSpaceInstance* instance);
void RMColorSpaceUnlink(RMSpaceInstance* instance);
int32_t RMColorSpaceValidate(const RMSpaceInstance* instance, int32_t kind);
int32_t RMColorSpaceSetSlot(RMSpaceInstance* instance, RMSpaceInstance** slots, int32_t index, int32_t exclusive);
int32_t RMKindIntentGet(RMInfo* context, RMData* recordRing, RMSpaceInstance* knownInstance, int32_t kind,
                        int32_t* out);
int32_t RMSpaceDescInit(RMInfo* context, int32_t kind, RMMatchRecord* match);
int32_t RMColorSpaceBindChain(RMMatchRecord* match);
int32_t RMColorSpaceCheckChain(RMMatchRecord* match);
void RMMatchRelease(RMMatchRecord* match, int32_t freeRecord);

int32_t RMConversionInit(int32_t engineId, int32_t kind, RMConversion* conversion);
int32_t RMConversionNew(RMInfo* context, const RMResourceRequest* request, RMConversion** out, int32_t colorant,
                        void* built);
int32_t RMConversionBuildSpace(RMInfo* context, int32_t kind, RMResourceRequest* request, RMConversionList* out);
int32_t RMConversionBuildScreens(RMInfo* context, int32_t kind, RMResourceRequest* request, RMConversionList* out);
int32_t RMScreensFromThresholds(RMInfo* context, const RMResourceRequest* request, const RMThresholdEntry* entry,
                                DLScreen** out);
// Copies a host threshold set (RMHostThresholdEntry[8]) into a new RMThresholdSet.
int32_t RMScreenTableCopy(const void* thresholdSet, RMThresholdSet** out, DLColorFormat format, PDIState* owner);
void RMScreenTableFree(DLColorFormat format, RMThresholdSet* table);

int32_t RMSpaceBuild(RMInfo* context, RMResourceRequest* request, CSSpace*** outTables);
int32_t RMSpaceBuildFromProfile(RMInfo* context, CSSpace*** outTables, RMProfileSource* profileSource, int32_t code,
                                int32_t intent);
int32_t RMDeviceSpecInit(int32_t code, int32_t engine, CSSpace** tables, int32_t intent);
int32_t RMProfileMatchesSpace(RMProfileSource* profileSource, int32_t* matchOut, int32_t code, DLColorFormat format);
int32_t RMProfileHeaderInfo(RMProfileSource* profileSource, const RMResourceRequest* request, int32_t* out);
int32_t RMFirstTable(CSSpace** tables, CSSpace** out);
int32_t RMTableIdentity(CSSpace** tables, uint8_t* out);
void RMSlotsRelease(int32_t memoryMode, CSSpace** tables);

int32_t RMCacheFind(CSSpace* table, const uint8_t* identity, int32_t sourceIntent, int32_t destinationIntent,
                    CSCLUT** out);
int32_t RMCacheAdd(PDIState* owner, CSSpace* sourceTable, CSSpace* destinationTable, CSCLUT* sampledTable);
int32_t RMKindTableSize(int32_t kind);

// ---------------------------------------------------------------------------
// Conversion entry points

int32_t RMConvColor(RMColorSpec* source, RMColorSpec* destination, RMInfo* context);
RMSpaceDesc* RMColorSpaceRetrieve(RMInfo* context, int32_t spaceType, RMSpaceInstance** outInstance);
int32_t RMColorSpaceChannels(RMColorSpec* spec, RMInfo* context, int32_t spaceType);
int32_t RMColorSpaceDesc(RMSpaceInstance* instance, RMSpaceDesc** out);
CSSpace** RMSpaceRefTables(RMSpaceInstance* instance);
int32_t RMConvertSamples(RMData* record, RMSpaceInstance* source, RMSpaceInstance* destination,
                         const CSSampleRun* sourceRun, CSSampleRun* destinationRun);
// Colour classes of the built-in converter.
enum : int32_t {
  RM_CLASS_SRC_GRAY = 1,
  RM_CLASS_SRC_SRGB = 2,
  RM_CLASS_SRC_SCRGB = 4,
  RM_CLASS_SRC_TABLE = 8,
  RM_CLASS_SRC_LAB = 16,
  RM_CLASS_DST_GRAY = 16,
  RM_CLASS_DST_SRGB = 32,
  RM_CLASS_DST_SCRGB = 64,
  RM_CLASS_DST_TABLE = 128,
  RM_CLASS_DST_LAB = 256,
};
int32_t RMColorClass(int32_t code, CSSpace** tables, int32_t intentIndex, int32_t destination, int32_t* out);
int32_t RMBuiltinConvert(int32_t sourceClass, int32_t destinationClass, const CSSpace* sourceTable,
                         const CSSpace* destinationTable, const float* in, float* out);
int32_t RMBuildSampledTable(RMData* record, RMSpaceInstance* source, RMSpaceInstance* destination, CSCLUT** out,
                            int32_t bits);
int32_t RMBuiltinConvertRun(int32_t sourceClass, int32_t destinationClass, const CSSpace* sourceTable,
                            const CSSpace* destinationTable, CSCLUT* table, int32_t gridMax);

// Code, signature and format tables.
uint32_t RMSignatureFromCode(int32_t code);  // 0 for none
int32_t RMCodeChannels(int32_t code);
int32_t RMCodeChannels2(int32_t code);
DLColorFormat RMFormatFromCode(int32_t code, int32_t bits);
DLColorFormat RMFormatFromSignature(uint32_t signature, int32_t bits);
int32_t RMSignatureFromFormat(DLColorFormat format);
int32_t RMModelFromFormat(DLColorFormat format);
int32_t RMModelCode(DLColorFormat format);
bool RMIsChannelCount(int32_t n);
int32_t RMModeFromEngine(int32_t engine);
int32_t RMEngineFromMode(int32_t mode);
int32_t RMEngineClass(int32_t engine);
int32_t RMProfileClassAllowed(const RMProfileSource* profile, const CSICCHeader* header, uint32_t use);
bool RMIsICCSpaceSignature(uint32_t signature);
// The owner's memory mode (its context kind; 6 in every job).
int32_t RMOwnerMode(const PDIState* owner);

// Allocation helpers.
void* RMAlloc(size_t size, PDIState* owner);
void RMFree(void* block);
void* CSAllocRef(PMContext* memory, size_t size);
void CSAddRef(void** holder);
void CSRelease(void** holder);
void CSVisitRefs(CSSpace** holder, int32_t op, int32_t releaseHolder);
