// The driver's print-schema vocabulary: every keyword the print-ticket
// provider writes into capabilities and tickets or looks for in tickets, with
// the settings item it carries and the item's value for each option. One table
// serves the ticket conversions, the capabilities and the Effects page; the
// ticket filter's keyword tables (driver/psc_tbl.cpp) name many of the same
// keywords and a test keeps the two in step.
//
// A keyword is its namespace and its exact, case-sensitive local name
// ("WaterMarkText..." with a capital M, "DerScallingPercent"). Rows of the same
// feature are contiguous, options in the order of their values.
#pragma once

#include <span>
#include <string_view>

#include "core/xps/markup/xps_namespaces.h"
#include "platform/wintypes.h"
#include "ui/ticket/ptdomhelper.h"

// Namespaces of the vocabulary: the driver's own and the public ones of
// ui/ticket/ptdomhelper.h.
enum class PtvNs : BYTE { None = 0, Private, Psk, Psf, Xsd, Xsi };

inline constexpr WCHAR kPtvPrivateUri[] = u"" KESH_PRIVATE_NAMESPACE;

// The URI of a namespace; null for None.
constexpr const WCHAR* ptvUri(PtvNs ns) {
  switch (ns) {
    case PtvNs::Private: return kPtvPrivateUri;
    case PtvNs::Psk: return kPtKeywordsUri;
    case PtvNs::Psf: return kPtFrameworkUri;
    case PtvNs::Xsd: return kPtSchemaUri;
    case PtvNs::Xsi: return kPtSchemaInstanceUri;
    case PtvNs::None: break;
  }
  return nullptr;
}

enum class PtvKind : BYTE { Feature, Option, ScoredProperty, Property, Parameter };

// Who writes or reads a row: the capabilities, the DEVMODE-to-ticket
// conversion, the ticket-to-DEVMODE conversion.
enum : BYTE { PTV_CAPS = 1, PTV_TICKET = 2, PTV_READ = 4 };

// The user fields of the job type and job log, as bits of an option's masks,
// in the order the conversions write and read them.
enum : BYTE {
  PTV_USER_ID = 1,
  PTV_PASSWORD = 2,
  PTV_USER_NAME = 4,
  PTV_JOB_ID = 8,
  PTV_USER_CODE = 16,
};

// Parameter data types (the capabilities' psf:DataType).
enum : BYTE { PTV_TYPE_NONE = 0, PTV_TYPE_INTEGER = 1, PTV_TYPE_STRING = 2 };

struct PtvEntry {
  PtvKind kind;
  PtvNs ns;
  const WCHAR* name;
  // The feature, option or scored property that holds the row; null for the
  // root (and for the user-field scored properties, which several options carry).
  PtvNs parentNs;
  const WCHAR* parent;
  DWORD item;   // settings item; 0 when none
  LONG value;   // option: the item's value (-1: none); user field: its size in bytes
                // with the terminator; parameter: the default
  BYTE uses;    // PTV_CAPS | PTV_TICKET | PTV_READ
  // Options of the job type and job log: the user fields a ticket carries
  // under them, the capabilities list under them, the reader takes from them.
  BYTE ticketFields = 0, capsFields = 0, readFields = 0;
  // Job type options: the position (from 1) in the reader's search order.
  BYTE readOrder = 0;
  // Watermark options: the position's items 66 and 67, or the angle's item 60.
  LONG aux1 = 0, aux2 = 0;
  // Scored properties: the parameter they refer to (the capabilities, and the
  // ticket's psk:PageScaling). Parameters: data type and bounds (the default
  // is `value`); a bound kind of 1 means MaxValue/MinValue, else MaxLength/MinLength.
  PtvNs refNs = PtvNs::None;
  const WCHAR* ref = nullptr;
  BYTE dataType = PTV_TYPE_NONE;
  LONG minimum = 0, maximum = 0;
};

namespace ptv_rows {
using enum PtvNs;
constexpr BYTE CT = PTV_CAPS | PTV_TICKET;
constexpr BYTE CTR = PTV_CAPS | PTV_TICKET | PTV_READ;

constexpr PtvEntry Feature(PtvNs ns, const WCHAR* name, PtvNs parentNs, const WCHAR* parent, DWORD item, BYTE uses) {
  return {PtvKind::Feature, ns, name, parentNs, parent, item, -1, uses};
}
constexpr PtvEntry Option(PtvNs ns, const WCHAR* name, PtvNs featureNs, const WCHAR* feature, DWORD item, LONG value,
                          BYTE uses) {
  return {PtvKind::Option, ns, name, featureNs, feature, item, value, uses};
}
// A job type or job log option with its user fields.
constexpr PtvEntry JobOption(const WCHAR* name, const WCHAR* feature, DWORD item, LONG value, BYTE ticketFields,
                             BYTE capsFields, BYTE readFields, BYTE readOrder) {
  PtvEntry e = Option(Private, name, Private, feature, item, value, CTR);
  e.ticketFields = ticketFields;
  e.capsFields = capsFields;
  e.readFields = readFields;
  e.readOrder = readOrder;
  return e;
}
constexpr PtvEntry WatermarkOption(const WCHAR* name, const WCHAR* feature, DWORD item, LONG value, LONG aux1 = 0,
                                   LONG aux2 = 0) {
  PtvEntry e = Option(Private, name, Private, feature, item, value, CT);
  e.aux1 = aux1;
  e.aux2 = aux2;
  return e;
}
constexpr PtvEntry Scored(PtvNs ns, const WCHAR* name, PtvNs parentNs, const WCHAR* parent, DWORD item, LONG value,
                          BYTE uses, PtvNs refNs = None, const WCHAR* ref = nullptr) {
  PtvEntry e{PtvKind::ScoredProperty, ns, name, parentNs, parent, item, value, uses};
  e.refNs = refNs;
  e.ref = ref;
  return e;
}
constexpr PtvEntry Parameter(PtvNs ns, const WCHAR* name, PtvNs parentNs, const WCHAR* parent, DWORD item, BYTE type,
                             LONG minimum, LONG maximum, LONG fallback, BYTE uses) {
  PtvEntry e{PtvKind::Parameter, ns, name, parentNs, parent, item, fallback, uses};
  e.dataType = type;
  e.minimum = minimum;
  e.maximum = maximum;
  return e;
}
// psk:Off (0) and psk:On (1) of a private on/off feature.
#define KESH_PTV_ONOFF(feature, item, uses) \
  Option(Psk, u"Off", Private, feature, item, 0, uses), Option(Psk, u"On", Private, feature, item, 1, uses)

constexpr LONG kLongMin = -2147483647 - 1;
constexpr LONG kLongMax = 2147483647;

inline constexpr PtvEntry kTable[] = {
    // ---- resizing (capabilities only; the Effects page holds the settings) ----
    Feature(Private, u"JobDerResizing", None, nullptr, 17, PTV_CAPS),
    Option(Private, u"DerActualSize", Private, u"JobDerResizing", 17, -1, PTV_CAPS),
    Option(Private, u"DerScallingPercent", Private, u"JobDerResizing", 17, -1, PTV_CAPS),
    Feature(Private, u"DerPrintDocumentOn", Private, u"JobDerResizing", 87, PTV_CAPS),
    Feature(Private, u"JobDerPDOPageSize", Private, u"DerPrintDocumentOn", 88, PTV_CAPS),
    Feature(Private, u"JobDerPDOScaleToFit", Private, u"DerPrintDocumentOn", 89, PTV_CAPS),
    KESH_PTV_ONOFF(u"JobDerPDOScaleToFit", 89, PTV_CAPS),
    // ---- different media for first, other and last pages (capabilities only) ----
    Feature(Private, u"JobUseDifferentMedia", None, nullptr, 77, PTV_CAPS),
    KESH_PTV_ONOFF(u"JobUseDifferentMedia", 77, PTV_CAPS),
    Feature(Private, u"PageUseDifferentMediaFirstPage", Private, u"JobUseDifferentMedia", 78, PTV_CAPS),
    KESH_PTV_ONOFF(u"PageUseDifferentMediaFirstPage", 78, PTV_CAPS),
    Feature(Private, u"PageUseDifferentMediaOtherPages", Private, u"JobUseDifferentMedia", 84, PTV_CAPS),
    KESH_PTV_ONOFF(u"PageUseDifferentMediaOtherPages", 84, PTV_CAPS),
    Feature(Private, u"PageUseDifferentMediaLastPage", Private, u"JobUseDifferentMedia", 81, PTV_CAPS),
    KESH_PTV_ONOFF(u"PageUseDifferentMediaLastPage", 81, PTV_CAPS),
    Feature(Private, u"PageUseDifferentFirstPageMediaPaperSource", Private, u"PageUseDifferentMediaFirstPage", 80,
            PTV_CAPS),
    Feature(Private, u"PageUseDifferentOtherPagesMediaPaperSource", Private, u"PageUseDifferentMediaOtherPages", 86,
            PTV_CAPS),
    Feature(Private, u"PageUseDifferentLastPageMediaPaperSource", Private, u"PageUseDifferentMediaLastPage", 83,
            PTV_CAPS),
    Feature(Private, u"PageUseDifferentFirstPageMediaMediaType", Private, u"PageUseDifferentMediaFirstPage", 79,
            PTV_CAPS),
    Feature(Private, u"PageUseDifferentOtherPagesMediaMediaType", Private, u"PageUseDifferentMediaOtherPages", 85,
            PTV_CAPS),
    Feature(Private, u"PageUseDifferentLastPageMediaMediaType", Private, u"PageUseDifferentMediaLastPage", 82,
            PTV_CAPS),
    // ---- N-up order in the capabilities ----
    Feature(Private, u"JobDerPageOrder", None, nullptr, 71, PTV_CAPS),
    Option(Private, u"DerRightThenDown", Private, u"JobDerPageOrder", 71, 0, PTV_CAPS),
    Option(Private, u"DerDownThenRight", Private, u"JobDerPageOrder", 71, 1, PTV_CAPS),
    Option(Private, u"DerLeftThenDown", Private, u"JobDerPageOrder", 71, 2, PTV_CAPS),
    Option(Private, u"DerDownThenLeft", Private, u"JobDerPageOrder", 71, 3, PTV_CAPS),
    // ---- booklet binding: item 90 off or on; None is no booklet ----
    Feature(Private, u"JobDerBookletLayout", None, nullptr, 90, CTR),
    Option(Private, u"DerLeftEdgeBinding", Private, u"JobDerBookletLayout", 90, 0, CTR),
    Option(Private, u"DerRightEdgeBinding", Private, u"JobDerBookletLayout", 90, 1, CTR),
    Option(Private, u"None", Private, u"JobDerBookletLayout", 90, -1, PTV_TICKET | PTV_READ),
    // ---- on/off features ----
    Feature(Private, u"JobDerIPP", None, nullptr, 94, CTR),
    KESH_PTV_ONOFF(u"JobDerIPP", 94, CTR),
    Feature(Private, u"JobDerRotate180", None, nullptr, 70, CTR),
    KESH_PTV_ONOFF(u"JobDerRotate180", 70, CTR),
    Feature(Private, u"PageDerBorderless", None, nullptr, 93, CTR),
    KESH_PTV_ONOFF(u"PageDerBorderless", 93, CTR),
    // ---- watermark ----
    Feature(Private, u"PageWatermark", None, nullptr, 51, CT),
    Option(Private, u"WaterMarkTextNone", Private, u"PageWatermark", 51, 0, PTV_CAPS),
    Option(Private, u"WaterMarkTextCustom", Private, u"PageWatermark", 51, 1, CT),
    Option(Private, u"WaterMarkTextConfidential", Private, u"PageWatermark", 51, 2, CT),
    Option(Private, u"WaterMarkTextCopy", Private, u"PageWatermark", 51, 3, CT),
    Option(Private, u"WaterMarkTextCopyright", Private, u"PageWatermark", 51, 4, CT),
    Option(Private, u"WaterMarkTextFinal", Private, u"PageWatermark", 51, 5, CT),
    Option(Private, u"WaterMarkTextProof", Private, u"PageWatermark", 51, 6, CT),
    Option(Private, u"WaterMarkTextTopSecret", Private, u"PageWatermark", 51, 7, CT),
    Scored(Psk, u"Text", Private, u"WaterMarkTextCustom", 53, -1, CT, Psk, u"PageWatermarkTextText"),
    Parameter(Psk, u"PageWatermarkTextText", None, nullptr, 53, PTV_TYPE_STRING, 1, 31, 0, PTV_CAPS),
    Parameter(Psk, u"PageWatermarkTextFontSize", None, nullptr, 0, PTV_TYPE_INTEGER, 1, 200, 90, PTV_CAPS),
    // Position: value is item 65, aux1 and aux2 items 66 and 67.
    Feature(Private, u"WatermarkPosition", Private, u"PageWatermark", 65, CT),
    WatermarkOption(u"WatermarkPositionCenter", u"WatermarkPosition", 65, 0, 50, 50),
    WatermarkOption(u"WatermarkPositionTopLeft", u"WatermarkPosition", 65, 1, 20, 20),
    WatermarkOption(u"WatermarkPositionTopRight", u"WatermarkPosition", 65, 1, 80, 20),
    WatermarkOption(u"WatermarkPositionBottomLeft", u"WatermarkPosition", 65, 1, 20, 80),
    WatermarkOption(u"WatermarkPositionBottomRight", u"WatermarkPosition", 65, 1, 80, 80),
    // Angle: value is item 59, aux1 item 60.
    Feature(Private, u"WatermarkAngle", Private, u"PageWatermark", 59, CT),
    WatermarkOption(u"WatermarkAngleDiagonal", u"WatermarkAngle", 59, 0, 0),
    WatermarkOption(u"WatermarkAngleHorizontal", u"WatermarkAngle", 59, 1, 0),
    WatermarkOption(u"WatermarkAngleVertical", u"WatermarkAngle", 59, 2, 90),
    // Font: one option per ticket, the face in keyword form.
    Feature(Private, u"WatermarkFontType", Private, u"PageWatermark", 54, CT),
    Scored(Psk, u"FontSize", Private, u"WatermarkFontType", 55, -1, PTV_TICKET),
    Feature(Private, u"WatermarkStyleItalic", Private, u"PageWatermark", 57, CT),
    KESH_PTV_ONOFF(u"WatermarkStyleItalic", 57, CT),
    Feature(Private, u"WatermarkStyleBold", Private, u"PageWatermark", 56, CT),
    KESH_PTV_ONOFF(u"WatermarkStyleBold", 56, CT),
    // Colour: a COLORREF (0x00BBGGRR).
    Feature(Private, u"WatermarkTextColor", Private, u"PageWatermark", 58, CT),
    WatermarkOption(u"WatermarkTextColorBlack", u"WatermarkTextColor", 58, 0x000000),
    WatermarkOption(u"WatermarkTextColorGray", u"WatermarkTextColor", 58, 0x808080),
    WatermarkOption(u"WatermarkTextColorRed", u"WatermarkTextColor", 58, 0x0000FF),
    WatermarkOption(u"WatermarkTextColorYellow", u"WatermarkTextColor", 58, 0x00FFFF),
    WatermarkOption(u"WatermarkTextColorGreen", u"WatermarkTextColor", 58, 0x008000),
    WatermarkOption(u"WatermarkTextColorCyan", u"WatermarkTextColor", 58, 0xFFFF00),
    WatermarkOption(u"WatermarkTextColorBlue", u"WatermarkTextColor", 58, 0xFF0000),
    WatermarkOption(u"WatermarkTextColorMagenta", u"WatermarkTextColor", 58, 0xFF00FF),
    WatermarkOption(u"WatermarkTextColorLightBlue", u"WatermarkTextColor", 58, 0xE6D8AD),
    WatermarkOption(u"WatermarkTextColorPurple", u"WatermarkTextColor", 58, 0x800080),
    Feature(Private, u"WatermarkTextDensity", Private, u"PageWatermark", 68, CT),
    WatermarkOption(u"WatermarkTextDensity10", u"WatermarkTextDensity", 68, 0),
    WatermarkOption(u"WatermarkTextDensity20", u"WatermarkTextDensity", 68, 1),
    WatermarkOption(u"WatermarkTextDensity35", u"WatermarkTextDensity", 68, 2),
    WatermarkOption(u"WatermarkTextDensity50", u"WatermarkTextDensity", 68, 3),
    WatermarkOption(u"WatermarkTextDensity70", u"WatermarkTextDensity", 68, 4),
    WatermarkOption(u"WatermarkTextDensity90", u"WatermarkTextDensity", 68, 5),
    WatermarkOption(u"WatermarkTextDensity100", u"WatermarkTextDensity", 68, 6),
    Feature(Private, u"WatermarkFirstPage", Private, u"PageWatermark", 69, CT),
    KESH_PTV_ONOFF(u"WatermarkFirstPage", 69, CT),
    // ---- job type: user fields written (tickets), listed (capabilities), read ----
    Feature(Private, u"JobDerPrintJob", None, nullptr, 38, CTR),
    JobOption(u"DerPrintNormal", u"JobDerPrintJob", 38, 11, 0, 0, 0, 3),
    JobOption(u"DerPrintSample", u"JobDerPrintJob", 38, 12, PTV_USER_ID, PTV_USER_ID, PTV_USER_ID, 2),
    JobOption(u"DerPrintLocked", u"JobDerPrintJob", 38, 13, PTV_USER_ID | PTV_PASSWORD, PTV_USER_ID | PTV_PASSWORD,
              PTV_USER_ID | PTV_PASSWORD, 1),
    JobOption(u"DerPrintHold", u"JobDerPrintJob", 38, 14, PTV_USER_ID | PTV_JOB_ID, PTV_JOB_ID, PTV_JOB_ID, 4),
    JobOption(u"DerPrintStored", u"JobDerPrintJob", 38, 15, PTV_USER_ID | PTV_PASSWORD | PTV_JOB_ID,
              PTV_PASSWORD | PTV_JOB_ID, PTV_PASSWORD | PTV_JOB_ID, 5),
    JobOption(u"DerPrintStoreAndPrint", u"JobDerPrintJob", 38, 16, PTV_USER_ID | PTV_PASSWORD | PTV_JOB_ID,
              PTV_PASSWORD | PTV_JOB_ID, PTV_PASSWORD | PTV_JOB_ID, 6),
    JobOption(u"DerDocumentServer", u"JobDerPrintJob", 38, 17,
              PTV_USER_ID | PTV_PASSWORD | PTV_USER_NAME | PTV_JOB_ID,
              PTV_USER_ID | PTV_PASSWORD | PTV_USER_NAME | PTV_JOB_ID,
              PTV_USER_ID | PTV_PASSWORD | PTV_USER_NAME | PTV_JOB_ID, 7),
    // ---- job log ----
    Feature(Private, u"JobDerLogJob", None, nullptr, 39, CTR),
    JobOption(u"LogDisabled", u"JobDerLogJob", 39, 19, 0, 0, 0, 0),
    JobOption(u"LogEnabled", u"JobDerLogJob", 39, 20, PTV_USER_ID | PTV_USER_CODE, PTV_USER_ID | PTV_USER_CODE,
              PTV_USER_ID | PTV_USER_CODE, 0),
    // ---- user fields (value: the field's size with its terminator) and their parameters ----
    Scored(Private, u"DerUserID", None, nullptr, 40, 9, CTR, Private, u"JobDerUserIDDef"),
    Scored(Private, u"DerPassword", None, nullptr, 44, 9, CTR, Private, u"JobDerPasswordDef"),
    Scored(Private, u"DerUserName", None, nullptr, 42, 17, CTR, Private, u"JobDerUserNameDef"),
    Scored(Private, u"DerJobID", None, nullptr, 43, 17, CTR, Private, u"JobDerFileNameDef"),
    Scored(Private, u"DerUserCode", None, nullptr, 41, 9, CTR, Private, u"JobDerUserCodeDef"),
    Parameter(Private, u"JobDerUserIDDef", Private, u"DerUserID", 40, PTV_TYPE_STRING, 1, 8, 0, PTV_CAPS),
    Parameter(Private, u"JobDerPasswordDef", Private, u"DerPassword", 44, PTV_TYPE_STRING, 1, 8, 0, PTV_CAPS),
    Parameter(Private, u"JobDerUserNameDef", Private, u"DerUserName", 42, PTV_TYPE_STRING, 1, 16, 0, PTV_CAPS),
    Parameter(Private, u"JobDerFileNameDef", Private, u"DerJobID", 43, PTV_TYPE_STRING, 1, 16, 0, PTV_CAPS),
    Parameter(Private, u"JobDerUserCodeDef", Private, u"DerUserCode", 41, PTV_TYPE_INTEGER, 1, 99999999, 1, PTV_CAPS),
    // ---- public keywords the driver writes itself ----
    Feature(Psk, u"PageScaling", None, nullptr, 48, CTR),
    Option(Psk, u"None", Psk, u"PageScaling", 48, 100, CTR),
    Option(Psk, u"CustomSquare", Psk, u"PageScaling", 48, -1, CTR),
    Scored(Psk, u"OffsetWidth", Psk, u"CustomSquare", 0, -1, CT, Psk, u"PageScalingOffsetWidth"),
    Scored(Psk, u"OffsetHeight", Psk, u"CustomSquare", 0, -1, CT, Psk, u"PageScalingOffsetHeight"),
    Scored(Psk, u"Scale", Psk, u"CustomSquare", 48, -1, CT, Psk, u"PageScalingScale"),
    Parameter(Psk, u"PageScalingOffsetWidth", None, nullptr, 0, PTV_TYPE_INTEGER, kLongMin, kLongMax, 0, CT),
    Parameter(Psk, u"PageScalingOffsetHeight", None, nullptr, 0, PTV_TYPE_INTEGER, kLongMin, kLongMax, 0, CT),
    Parameter(Psk, u"PageScalingScale", None, nullptr, 48, PTV_TYPE_INTEGER, 1, 1000, 100, CTR),
    Feature(Psk, u"JobNUpAllDocumentsContiguously", None, nullptr, 299, CTR),
    Scored(Psk, u"PagesPerSheet", Psk, u"JobNUpAllDocumentsContiguously", 299, -1, CTR),
    Feature(Psk, u"PresentationDirection", Psk, u"JobNUpAllDocumentsContiguously", 71, CTR),
    Option(Psk, u"RightBottom", Psk, u"PresentationDirection", 71, 0, CTR),
    Option(Psk, u"BottomRight", Psk, u"PresentationDirection", 71, 1, CTR),
    Option(Psk, u"LeftBottom", Psk, u"PresentationDirection", 71, 2, CTR),
    Option(Psk, u"BottomLeft", Psk, u"PresentationDirection", 71, 3, CTR),
    PtvEntry{PtvKind::Property, Psk, u"DisplayName", None, nullptr, 0, -1, PTV_CAPS},
};
#undef KESH_PTV_ONOFF
}  // namespace ptv_rows

// The table, in the order above.
inline constexpr std::span<const PtvEntry> kPtVocabulary{ptv_rows::kTable};

// N-up: item 299's option value ids and the pages per sheet they stand for;
// 228 is the booklet (one page per sheet in the N-up feature).
struct PtvPagesPerSheet {
  WORD valueId;
  LONG pages;
};
inline constexpr PtvPagesPerSheet kPtvPagesPerSheet[] = {{222, 1}, {223, 2}, {224, 4}, {225, 6}, {226, 9}, {227, 16}};
inline constexpr WORD kPtvNupOne = 222;
inline constexpr WORD kPtvNupBooklet = 228;

// The row of this kind, namespace and local name under this parent (parentNs
// None and a null parent: any parent); null when none.
const PtvEntry* ptvFind(PtvKind kind, PtvNs ns, std::u16string_view name, PtvNs parentNs = PtvNs::None,
                        const WCHAR* parent = nullptr);
// The option of a feature whose value is `value`; null when the feature has none.
const PtvEntry* ptvOptionByValue(PtvNs featureNs, std::u16string_view feature, LONG value);
// The user-field scored property of one PTV_USER_* bit; null for anything else.
const PtvEntry* ptvUserField(BYTE field);
// The user-field bits in the order the conversions handle them.
inline constexpr BYTE kPtvUserFieldOrder[] = {PTV_USER_ID, PTV_PASSWORD, PTV_USER_NAME, PTV_JOB_ID, PTV_USER_CODE};
