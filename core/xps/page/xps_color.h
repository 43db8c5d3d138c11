// The XPS colour glue: the job's colour manager between the element handlers
// and colour management. It parses XPS colour values, keeps one colour
// context per object type, reads ICC profile parts, sets the page's source,
// blend and device spaces from its ticket, hands display-list colour spaces
// to the graphics layer, sets the drawing colour and erases pages.
#pragma once

#include <cstdint>

#include "core/ccm/rmutil.h"
#include "core/dl/dl.h"
#include "core/state/pdistate.h"
#include "core/xps/xps_job.h"

struct XPSPrintTicketSettings;
struct XPSPTPageBlock;
struct XPSParser;

// Object types of colour operations.
enum : int32_t {
  XPS_OBJECT_TEXT = 1,
  XPS_OBJECT_GRAPHICS = 2,
  XPS_OBJECT_IMAGE = 3,
  XPS_OBJECT_DEVICE = 7,
};

// Space types of an RMColorSpec and of the colour-space operations.
enum : int32_t {
  XPS_SPACE_SOURCE = 2,
  XPS_SPACE_TARGET = 4,
  XPS_SPACE_BLEND = 8,
  XPS_SPACE_DEVICE = 16,
};

// Colour-space codes used here.
enum : int32_t {
  XPS_CS_LAB = 18,
  XPS_CS_GREY = 39,
  XPS_CS_LINEAR_GREY = 40,
  XPS_CS_SRGB = 41,
  XPS_CS_SCRGB = 42,
  XPS_CS_RGB = 43,
  XPS_CS_CMYK = 44,
  XPS_CS_ICC = 45,
  XPS_CS_DEVICE_DEFAULT = 254,
};

// Profile indices of colours without a profile.
constexpr int32_t XPS_PROFILE_SRGB = -1;
constexpr int32_t XPS_PROFILE_SCRGB = -2;

// Page format while no page has been set up.
constexpr DLColorFormat XPS_NO_PAGE_FORMAT = 946110;

// "No document profile: the default source space applies."
inline constexpr const char* XPS_DEFAULT_PROFILE = "XPSDefaultICC";
inline constexpr const char* XPS_ICC_PROFILE_CONTENT_TYPE = "application/vnd.ms-color.iccprofile";

// The case-insensitive pool of profile part names; names are addressed by
// their byte offset.
struct XPSURIPool {
  char* buffer;
  int32_t capacity;
  int32_t growthStep;  // 4096
  int32_t used;
};

// Device-profile modes.
enum : int32_t {
  XPS_DEVICE_UNSET = 0,
  XPS_DEVICE_DEFAULT = 3,
  XPS_DEVICE_DEFAULT_ASKED = 4,
  XPS_DEVICE_PROFILE = 5,
};
// Blend-space modes.
enum : int32_t {
  XPS_BLEND_UNSET = 0,
  XPS_BLEND_PROFILE = 2,
  XPS_BLEND_SCRGB = 7,
  XPS_BLEND_SRGB = 8,
};
// Source-profile modes.
enum : int32_t {
  XPS_SOURCE_UNSET = 0,
  XPS_SOURCE_CMYK = 1,
  XPS_SOURCE_NONE = 4,
  XPS_SOURCE_RGB = 6,
};

// One per job; job->colorManager.
struct XPSColMgr {
  float components[16];  // of the colour last set
  uint8_t sourceChannels;
  uint8_t blendChannels;
  uint8_t deviceChannels;
  DLColorFormat pageFormat;
  int32_t deviceProfileMode;
  const char* deviceProfileName;  // the page settings' strings, not owned
  int32_t blendMode;
  const char* blendProfileName;
  int32_t sourceMode;
  const char* sourceProfileName;
  int32_t intent;      // 3 to 6
  int32_t mediaClass;  // 1 to 6
  char* profileNames[3];  // current profile of object types 1, 2, 3; owned
  RMInfo* firstContext;   // first object-type context of the ring
  RMInfo* deviceContext;  // object type 7
  PDIState* owner;
  DLColorSpace spaces[3];  // source, blend, device of the colour being set; filled in place
  DLColorSpace selected;   // the space last selected for drawing
  XPSURIPool uriPool;
  // The kinds offered to the host and its answer (query 5), and the handler
  // list that goes with the offer.
  RMKindList kinds[3];
  RMHandlerList handlers;
};
static_assert(sizeof(RMKindList) * 3 == 132, "the object-types record of query 5");

// Manager life.
int32_t XPSColMgrInit(XPSJob* job);
void XPSColMgrTerm(XPSJob* job, int32_t full);
int32_t XPSInitContext(PDIState* state, DLDevice* device, int32_t erase, void* job);
int32_t XPSSetPageRenderInfo(XPSJob* job, XPSPrintTicketSettings* settings, XPSPTPageBlock* page);
int32_t XPSSetPageColorFormat(XPSJob* job, DLColorFormat format, int32_t* changed);
int32_t XPSColorFormatSupported(DLColorFormat format);
int32_t XPSColMgrMemoryReclaim(void* state);
// The device context: its template completed from the job's resolution, page
// format, media class and intent; then a fresh context made from it in place
// of the previous ring.
void XPSColMgrSetupDevice(XPSJob* job, RMInfo* templ);
int32_t XPSColMgrBuildDevice(XPSJob* job, const RMInfo* templ);

// Colour values.
int32_t XPSParseColor(XPSParser* parser, const char* text, RMColorSpec* spec);
int32_t XPSParseColorComponents(float* out, int32_t maxCount, int32_t* count, float minimum, float maximum,
                                const char* text, const char** end);

// Colour contexts and spaces.
RMInfo* XPSGetDefaultColorSpace(int32_t objectType, XPSColMgr* cm);
int32_t XPSGetColorSpace(int32_t* code, RMInfo* context, int32_t objectType, int32_t spaceType, XPSColMgr* cm);
int32_t XPSRegisterColorSpace(const void* profile, uint32_t profileSize, RMInfo* context, int32_t spaceType,
                              int32_t code, int32_t* channels);
int32_t XPSSetDefaultColorSpaceType(XPSColMgr* cm, RMInfo* context, int32_t objectType, int32_t code);
int32_t XPSSetSrcColorSpaceWithICCStream(XPSJob* job, RMInfo* context, int32_t objectType, const void* profile,
                                         uint32_t profileSize);
int32_t XPSSetSrcColorSpaceWithProfileURI(XPSJob* job, RMInfo* context, int32_t objectType, const char* name);
int32_t XPSSetColorSpaceWithRegisteredSpace(XPSJob* job, RMInfo* context, int32_t objectType, int32_t spaceType,
                                            int32_t code);
int32_t XPSSetColorSpaceFromColorSpec(XPSJob* job, RMInfo* context, int32_t objectType, int32_t spaceType,
                                      RMColorSpec* spec);
int32_t XPSSetPageDeviceColorSpaceProfileURI(XPSJob* job, const char* name);
int32_t XPSSetPageBlendColorSpace(XPSJob* job, int32_t code, const char* name);
int32_t XPSSetObjectProfileName(int32_t objectType, const char* name, XPSColMgr* cm);

// Profile parts.
int32_t XPSGetICCProfileData(XPSJob* job, const char* name, uint8_t** data, uint32_t* size);
int32_t XPSReadValidateICCHeaderFromURI(XPSJob* job, const char* name, int32_t* match, const int32_t* code,
                                        const DLColorFormat* format);
int32_t XPSProfileSourceInit(RMProfileSource* source, PDIState* state, const void* profile, uint32_t size);

// Display-list colour spaces.
int32_t XPSGetDLColorSpaces(int32_t objectType, RMInfo* context, DLColorSpace** slots, int32_t flags, int32_t kind,
                            int32_t allocate, XPSJob* job);
int32_t XPSCreateDLXColorSpace(XPSJob* job, RMInfo* context, int32_t objectType, int32_t dlType, int32_t kind,
                               int32_t allocate, DLColorSpace** space);
int32_t XPSSetDLColorSpace(XPSJob* job, XPSColMgr* cm, RMInfo* context, int32_t objectType, int32_t spaceType,
                           RMColorSpec* out, PDIState* state);
int32_t XPSDLColorSpaceProc(int32_t objectType, void* context, PDIState* state, DLColorSpace** slots, int32_t flags,
                            int32_t allocate, void* job);

// Colours.
int32_t XPSColorConv(XPSJob* job, RMInfo* context, int32_t objectType, RMColorSpec* in, RMColorSpec* out);
int32_t XPSSetColor(XPSJob* job, RMInfo* context, int32_t objectType, RMColorSpec* spec);
int32_t XPSErasePage(XPSJob* job);
int32_t XPSColorsEquivalent(XPSJob* job, RMColorSpec* first, RMColorSpec* second, RMInfo* context, float tolerance,
                            int32_t* equivalent);

// Colour management's host callback: (job, request set, op).
int32_t XPSColorResourceCallback(void* job, void* requests, int32_t op);

// Result mappings at the boundary.
int32_t XPSMapRMError(int32_t status);
int32_t XPSMapPDIError(int32_t status);
// XPS result of XPSGetDLColorSpaces to the graphics layer's status.
int32_t XPSMapDLColorSpaceResult(int32_t result);

// The pool of profile part names (inside the manager).
int32_t XPSURIPoolReset(XPSJob* job);
int32_t XPSURIPoolIntern(XPSJob* job, PMContext* memory, const char* text, int32_t* offset);
int32_t XPSURIPoolAdd(PMContext* memory, XPSURIPool* pool, const char* text, int32_t* offset);
const char* XPSURIPoolGet(XPSJob* job, int32_t offset);
void XPSURIPoolFree(XPSJob* job);
