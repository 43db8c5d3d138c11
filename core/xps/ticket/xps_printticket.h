// Print tickets: the parse tree the ticket handlers build, the keyword tables,
// the one settings record that holds what the job, document and page tickets
// say, the feature processors that fill it, and the page setup that turns its
// page block and a FixedPage's size into the page device's geometry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state/pdistate.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/ticket/xps_ptkeywords.h"

struct XPSInputStream;
struct XPSJob;
struct XPSPart;
struct XPSParser;

#define XPS_PT_SOURCE "xps\\xps_printticket"
#define XPS_OEM_PT_SOURCE "xps\\xps_oem_printticket"

// ---------------------------------------------------------------- parse tree

enum XPSPTNodeKind : uint32_t {
  XPS_PT_PRINTTICKET = 1,
  XPS_PT_FEATURE = 2,
  XPS_PT_OPTION = 3,
  XPS_PT_PROPERTY = 4,
  XPS_PT_SCOREDPROPERTY = 5,
  XPS_PT_VALUE = 6,
  XPS_PT_PARAMETERREF = 7,
  XPS_PT_PARAMETERINIT = 8,
};

struct XPSPTNode {
  const char* elementNamespace;  // static
  const char* elementName;       // static label used in messages
  uint32_t kind;                 // XPSPTNodeKind
  const char* nameNamespace;     // interned, or NULL
  char* nameLocal;               // owned, except the static "string" and the root's ""
  int32_t id;                    // keyword id in the table of the node's kind, 0 when none
  char* text;                    // Value: owned character data; its parent points at it too
  XPSPTNode* next;
  XPSPTNode* parent;
  XPSPTNode* firstChild;
  XPSPTNode* lastChild;
};

struct XPSPTTree {
  XPSPTNode* root;
  XPSPTNode* current;
};

// ---------------------------------------------------------------- settings record

struct XPSPTMediaSize {
  int32_t id;
  uint32_t rotated;
  uint32_t width;   // microns; 0xFFFFFFFF while unset at document and page level
  uint32_t height;
  int32_t imageableWidth;
  int32_t imageableHeight;
  uint32_t imageableX;
  uint32_t imageableY;
};

struct XPSPTMediaType {
  uint32_t id;
  uint32_t coating;
  uint32_t material;
  uint32_t prePrinted;
  uint32_t prePunched;
  uint32_t recycled;
  float weight;
};

struct XPSPTNUp {
  uint32_t enabled;
  uint32_t direction;
  uint32_t pagesPerSheet;
};

struct XPSPTPageRange {
  uint32_t first;
  uint32_t last;
  XPSPTPageRange* next;
};

struct XPSPTPageBlock {
  XPSPart* ticket;
  uint32_t borderless;
  uint32_t colorManagement;
  uint32_t intent;
  char* deviceProfileUri;
  uint32_t deviceColorSpaceUsage;
  char* blendProfileUri;
  uint32_t blendColorSpace;
  char* sourceProfileUri;
  uint32_t sourceColorProfile;
  PDIMatrix matrix;
  XPSPTMediaSize media;
  int32_t pixelWidth;
  int32_t pixelHeight;
  XPSPTMediaType mediaType;
  uint32_t orientation;
  uint32_t outputColor;
  int32_t deviceBitsPerPixel;
  int32_t driverBitsPerPixel;
  uint32_t copies;
  int16_t resolutionX;
  int16_t resolutionY;
  uint32_t qualitativeResolution;
  uint32_t scaling;
  uint32_t scaleOffsetAlignment;
  int32_t offsetWidth;
  int32_t offsetHeight;
  float scaleWidth;
  float scaleHeight;
  uint32_t opaque;
};

struct XPSPTDocumentBlock {
  XPSPart* ticket;
  XPSPTPageBlock page;
  uint32_t collate;
  uint32_t copies;
  XPSPTNUp nUp;
  uint32_t duplex;
  XPSPTPageRange* pageRanges;
  uint32_t pageNumber;
  uint32_t pagesSetUp;
};

struct XPSPTJobBlock {
  XPSPart* ticket;
  XPSPTDocumentBlock document;
  uint32_t collate;
  uint32_t copies;
  uint32_t duplex;
  XPSPTNUp nUp;
  char* optimalProfile;
  char* optimalProfilePath;
  uint32_t pageOrder;
  uint32_t documentsFinished;
  uint32_t pagesSetUp;
  uint32_t streamOrder;
};

constexpr size_t XPS_PT_SETTINGS_SIZE = 1208;

// The profile streams of the record, in order.
enum XPSPTProfileStream : uint32_t {
  XPS_PT_PROFILE_JOB = 0,       // JobOptimalDestinationProfile
  XPS_PT_PROFILE_DOCUMENT = 1,  // PageSourceColorProfile of the document
  XPS_PT_PROFILE_BLEND = 2,     // PageBlendColorSpace of the page
  XPS_PT_PROFILE_DEVICE = 3,    // PageDeviceColorSpaceUsage of the page
  XPS_PT_PROFILE_STREAMS = 4,
};

struct XPSPrintTicketSettings {
  float fixedPageWidth;
  float fixedPageHeight;
  uint16_t deviceResolutionX;
  uint16_t deviceResolutionY;
  XPSPTJobBlock job;
  XPSPTDocumentBlock document;
  XPSPTPageBlock page;
  XPSPTPageBlock lastPage;
  uint32_t duplexOn;
  uint32_t duplexFlip;
  uint32_t nUpActive;
  int32_t nUpCellsUsed;
  int32_t nUpPagesPerSheet;
  int32_t nUpColumns;
  int32_t nUpRows;
  uint32_t nUpCellWidth;
  uint32_t nUpCellHeight;
  int32_t nUpStartColumn;
  int32_t nUpStartRow;
  int32_t nUpColumn;
  int32_t nUpRow;
  PDIMatrix sheetMatrix;
  XPSPTTree* parseTree;
  uint32_t level;
  // The colour-profile parts the settings name, for the host to read: the
  // job's optimal destination profile (Path), the document's source profile,
  // the page's blend and device profiles. Opened anew as each page is set up
  // (XPSPTOpenProfileStreams); null when nothing usable is named. One
  // reference each.
  XPSInputStream* profileStreams[XPS_PT_PROFILE_STREAMS];
  // The record crosses to the host by pointer at its fixed size.
  uint8_t reserved[8];
};
static_assert(sizeof(void*) != 8 || sizeof(XPSPrintTicketSettings) == XPS_PT_SETTINGS_SIZE,
              "the settings record is exchanged with the host at 1208 bytes");
static_assert(sizeof(void*) != 8 || offsetof(XPSPrintTicketSettings, level) == 1160, "field order");
static_assert(sizeof(void*) != 8 || offsetof(XPSPrintTicketSettings, profileStreams) == 1168, "field order");

// The FixedPage as the page setup reads it: its element record from Width on.
struct XPSFixedPageDescription {
  double width;
  double height;
  XPSRectValue contentBox;
  XPSRectValue bleedBox;
  char* xmlLang;
  char* name;
  char* opaqueText;
};

// ---------------------------------------------------------------- ticket entry and tree services

int32_t XPSParsePrintTicketBuffer(XPSJob* job, const char* data, int32_t length);

// The expat character-data handler of an open Value (user data: the parser).
void XPSPTValueText(void* userData, const char* data, int length);

int32_t XPSPTAddNode(XPSParser* parser, uint32_t kind, XPSQName* name, const XPSPTKeyword* table,
                     const char* label);
int32_t XPSPTTreeFree(XPSPrintTicketSettings* settings);
int32_t XPSPTExpectNode(XPSParser* parser, const XPSPTNode* node, uint32_t kind, const char* label);
int32_t XPSPTReportInvalidName(XPSParser* parser, const XPSPTNode* node);
int32_t XPSPTResolveParameterRef(XPSParser* parser, const XPSPTNode* node, int32_t parameterId);
int32_t XPSPTMatchValueKeyword(XPSParser* parser, const char* text);
// The single-Option check below a Feature: the first child is an Option and no
// later child is one.
int32_t XPSPTExpectSingleOption(XPSParser* parser, const XPSPTNode* feature);
// The single-Value check below P (a ScoredProperty, Property or ParameterInit):
// one Value of the expected type id.
int32_t XPSPTExpectSingleValue(XPSParser* parser, const XPSPTNode* parent, int32_t typeId);
// The number of a Value text read as a decimal integer (saturating); NULL reads 0.
int32_t XPSPTTextToInt(const char* text);
// The error action of a code in the ticket context of the job's table.
int32_t XPSPTErrorAction(XPSJob* job, int32_t code);
// The settings record of the parser's job, or NULL.
XPSPrintTicketSettings* XPSPTSettingsOf(XPSParser* parser);

// ---------------------------------------------------------------- settings record and levels

uint32_t XPSPTSettingsSize(void);
int32_t XPSPrintTicketSetLevel(XPSJob* job, uint32_t level);
int32_t XPSPrintTicketFinish(XPSJob* job, uint32_t level);
int32_t XPSPTParsePageRanges(PMContext* memory, const char* text, XPSPTPageRange** first);
int32_t XPSPTPageInRanges(XPSJob* job, uint32_t pageNumber);
void XPSPTFreePageRanges(XPSPTPageRange* first);
int32_t XPSOEMUnknownParameterInit(XPSParser* parser, XPSPTNode* node);
int32_t XPSPageProfilesInherit(XPSJob* job, XPSPrintTicketSettings* settings, XPSPTPageBlock* block,
                               const XPSPTPageBlock* enclosing);
// Replaces the record's profile streams with streams over the parts its
// settings name now (see `profileStreams`). A name whose option does not use
// it, a missing part, a part that is not declared an ICC profile, or a part
// that cannot be opened leaves its slot null, without a message: the streams
// are the host's, and the colour manager reports its own reads.
void XPSPTOpenProfileStreams(XPSJob* job, XPSPrintTicketSettings* settings);
void XPSPTReleaseProfileStreams(XPSPrintTicketSettings* settings);
// Applies the ParameterInit that has just ended (the tree's current node).
int32_t XPSPTApplyParameterInit(XPSParser* parser, XPSPTNode* node);

// ---------------------------------------------------------------- feature processors

int32_t XPSPTProcessFeature(XPSParser* parser, XPSPTNode* feature);
int32_t XPSPTProcessProperty(XPSParser* parser, XPSPTNode* property);
int32_t XPSOEMUnknownFeature(XPSParser* parser, XPSPTNode* feature, int32_t known, XPSPTJobBlock* jobBlock);
int32_t XPSOEMDefaultResolution(XPSParser* parser, XPSPTPageBlock* page);

// ---------------------------------------------------------------- page setup

int32_t XPSPrintTicketSetupPage(XPSJob* job, const XPSFixedPageDescription* page);
int32_t XPSSetupPageDevice(XPSJob* job, XPSPrintTicketSettings* settings, XPSPTPageBlock* block);
int32_t XPSPTPageTransform(XPSJob* job, XPSPTPageBlock* block, const XPSFixedPageDescription* page);
int32_t XPSPTSetupNUp(XPSJob* job, XPSPrintTicketSettings* settings);
int32_t XPSPTPlaceNUpCell(XPSJob* job, XPSPrintTicketSettings* settings, XPSPTPageBlock* block,
                          const XPSFixedPageDescription* page);
int32_t XPSPTFrameDeviceDefaults(PDIState* state, PDIFrameCallbacks* table);
// Snaps a translation to the whole pixel when it is within a tenth of one.
float XPSPTSnapTranslation(float value);

// Services of the page elements and of the document traversal that the page
// setup calls.
int32_t XPSSetPageRenderInfo(XPSJob* job, XPSPrintTicketSettings* settings, XPSPTPageBlock* page);
int32_t XPSPrintPage(XPSJob* job, XPSPrintTicketSettings* settings, int32_t padPage);

// Host query types that exchange the whole record.
constexpr uint32_t XPS_QUERY_JOB_DEFAULTS = 2;
constexpr uint32_t XPS_QUERY_ADJUST_PRINT_TICKET = 3;
constexpr uint32_t XPS_QUERY_ADJUST_PRINT_TICKET_FOR_FIXED_PAGE = 4;
