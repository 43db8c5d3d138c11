// Feature and property processors: each case parses one ticket at a level and
// compares the record's fields and the log afterwards.
#include <gtest/gtest.h>

#include <functional>

#include "tests/core/xps/xps_pt_support.h"

namespace {

using Check = std::function<void(const XPSPrintTicketSettings&)>;

// One row of a table, filled by position: name, level, tickets, check and messages are given in
// all rows, and the rest may be left off. A row that sets defaultResolution must therefore spell
// out absent and result first, as in {}, {}, 0, 0 for no messages, none forbidden, result 0 and
// resolution 0.
struct Case {
  const char* name;
  // Zero is the job, 1 the document and 2 the page; the rows about features in the wrong context
  // show the same numbering in the logged text.
  uint32_t level;
  std::vector<std::string> tickets;  // parsed in turn at that level
  // Receives the settings of the whole environment, so a row can look at other levels than the one
  // its tickets were parsed at.
  Check check;
  std::vector<const char*> messages;  // each logged
  std::vector<const char*> absent = {};  // none logged
  int32_t result = 0;                    // of the last ticket
  // The resolution rows lean on this value: 600 is what they expect to find after a refused value,
  // while rows that need an unset resolution pass 0.
  int16_t defaultResolution = 600;
};

// Each row gets an environment of its own, so no settings or log lines carry over from one row to
// the next. The expectations don't stop the run: one failing row still lets the others be checked,
// and the trace names the row.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  XPSTicketEnv env;
  // Set before the levels are begun, so that the settings start from the row's own default.
  env.host.defaultResolution = c.defaultResolution;
  // Levels are begun from the job down to the row's level, and no ticket is parsed in between. A
  // case where a job ticket must take effect before the document level begins can't be written as
  // a row; DocumentDuplexUnderATwoSidedJob does it by hand.
  for (uint32_t level = 0; level <= c.level; ++level) env.Begin(level);
  int32_t r = 0;
  for (const std::string& t : c.tickets) r = env.Parse(XPSTestTicket(t));
  EXPECT_EQ(r, c.result) << env.Messages();
  // The settings are read before FinishAll ends the levels.
  c.check(*env.settings);
  for (const char* m : c.messages) EXPECT_TRUE(env.Logged(m)) << m << "\n" << env.Messages();
  for (const char* m : c.absent) EXPECT_FALSE(env.Logged(m)) << m << "\n" << env.Messages();
  env.FinishAll();
  // Exactly one block may remain in use after the levels are finished, so a string or record left
  // behind by a ticket, even a refused one, fails the row.
  EXPECT_EQ(env.BlocksInUse(), 1u);
}

// Makes the markup of one feature with one option. The inner text is for scored properties of that
// option, and results can be joined with + to put several features into one ticket.
std::string F(const std::string& name, const std::string& option, const std::string& inner = "") {
  return XPSTestFeature(name, option, inner);
}
// The type defaults to an integer; keyword values such as psk:Glossy need kQ instead.
std::string SP(const std::string& name, const std::string& value, const std::string& type = "xsd:integer") {
  return XPSTestScored(name, value, type);
}
const std::string kQ = "xsd:QName";

// Covers which features are taken at which level and what a refusal leaves behind. An ignored
// feature or an invalid option leaves its field at 0 and the parse still succeeds. A known name
// with no handling at the top level, such as PresentationDirection, gives XPS_ABORT, and the
// DocumentCollate after it stays 0, which shows that the walk stopped there.
TEST(XPSTicketFeatures, JobAndDocumentFeatures) {
  // Some rows give the whole log line with its leading code and others a part of it. The absent
  // lists hold bare names, so they catch a message of whatever wording that mentions the feature.
  const Case cases[] = {
      {"collate", 0, {F("JobCollateAllDocuments", "Uncollated", "") + F("DocumentCollate", "Collated", "")},
       [](auto& s) {
         // One job ticket fills two places: the job's own collate and the document settings kept
         // inside the job, each from its own feature.
         EXPECT_EQ(s.job.collate, 119u);
         EXPECT_EQ(s.job.document.collate, 49u);
       },
       {}},
      {"job duplex two-sided clears the document's", 0, {F("JobDuplexAllDocumentsContiguously", "TwoSidedLongEdge")},
       [](auto& s) {
         // A two-sided job value sets the nested document value to 0, while the one-sided row
         // below stores 77 in both places.
         EXPECT_EQ(s.job.duplex, 117u);
         EXPECT_EQ(s.job.document.duplex, 0u);
       },
       {}},
      {"job duplex None is OneSided", 0, {F("JobDuplexAllDocumentsContiguously", "None")},
       [](auto& s) {
         // None has no value of its own: it ends up as 77, the number that OneSided gives in
         // DocumentDuplexUnderATwoSidedJob.
         EXPECT_EQ(s.job.duplex, 77u);
         EXPECT_EQ(s.job.document.duplex, 77u);
       },
       {}},
      {"page order Reverse", 0, {F("JobPageOrder", "Reverse")}, [](auto& s) { EXPECT_EQ(s.job.pageOrder, 107u); },
       {"(21:Invalid data value): The JobPageOrder:Reverse option is not supported; using Standard"}},
      {"page order Standard", 0, {F("JobPageOrder", "Standard")}, [](auto& s) { EXPECT_EQ(s.job.pageOrder, 107u); },
       {},
       {"JobPageOrder"}},
      {"stream order in the private namespace", 0,
       {"<psf:Feature name='k:JobAssumeStreamOrder'><psf:Option name='k:NotWellOrdered'/></psf:Feature>"},
       [](auto& s) { EXPECT_EQ(s.job.streamOrder, 121u); }, {}},
      {"stream order in the keywords namespace is unknown", 0,
       {"<psf:Feature name='psk:JobAssumeStreamOrder'><psf:Option name='k:NotWellOrdered'/></psf:Feature>"},
       [](auto& s) { EXPECT_EQ(s.job.streamOrder, 120u); },
       {"(0:Warning): Ignoring unknown Feature: \"JobAssumeStreamOrder\""}},
      {"job feature in a document ticket", 1, {F("JobCollateAllDocuments", "Collated")},
       [](auto& s) { EXPECT_EQ(s.job.collate, 0u); },
       {"(26:PrintTicket item in wrong context): Ignoring invalid Feature \"JobCollateAllDocuments\" in a Document "
        "PrintTicket"}},
      {"document feature in a page ticket", 2, {F("DocumentCollate", "Collated")},
       [](auto& s) { EXPECT_EQ(s.document.collate, 0u); },
       {"Ignoring invalid Feature \"DocumentCollate\" in a Page PrintTicket"}},
      {"two options", 0,
       {"<psf:Feature name='psk:DocumentCollate'><psf:Option name='psk:Collated'/><psf:Option "
        "name='psk:Uncollated'/></psf:Feature>"},
       [](auto& s) { EXPECT_EQ(s.job.document.collate, 0u); },
       {"(19:XML structure error): Collated Option node found with an invalid sibling"}},
      {"option not in the row's list", 0, {F("DocumentCollate", "Portrait")},
       [](auto& s) { EXPECT_EQ(s.job.document.collate, 0u); },
       {"(18:Unknown name): Invalid DocumentCollate Option name: \"" XPS_TEST_PSK ":Portrait\""}},
      {"top-level PresentationDirection ends the walk", 0,
       {F("PresentationDirection", "RightBottom") + F("DocumentCollate", "Collated")},
       [](auto& s) { EXPECT_EQ(s.job.document.collate, 0u); },
       {"(32:Unexpected internal error): Missing case for a known Feature: PresentationDirection"},
       {},
       XPS_ABORT},
      {"top-level ScaleOffsetAlignment ends the walk", 2, {F("ScaleOffsetAlignment", "Center")}, [](auto&) {},
       {"Missing case for a known Feature: ScaleOffsetAlignment"}, {}, XPS_ABORT},
      {"vendor feature passes silently", 0,
       {"<psf:Feature name='v:Staple' xmlns:v='urn:v'><psf:Option name='v:On'/></psf:Feature>"}, [](auto&) {}, {},
       {"Staple"}},
      {"input bin takes any option", 0, {F("JobInputBin", "Tray9")}, [](auto&) {}, {}, {"JobInputBin"}},
      {"unknown property", 0, {"<psf:Property name='psk:Nothing'><psf:Value>1</psf:Value></psf:Property>"},
       [](auto&) {}, {"(0:Warning): Ignoring unknown Property: Nothing"}},
      {"profile property out of the job ticket", 1,
       {"<psf:Property name='psk:JobOptimalDestinationProfile'><psf:Property name='psk:Profile'>"
        "<psf:Value>x</psf:Value></psf:Property></psf:Property>"},
       [](auto& s) { EXPECT_EQ(s.job.optimalProfile, nullptr); },
       {"(0:Warning): Ignoring invalid Property \"JobOptimalDestinationProfile\" in a Document PrintTicket"}},
      {"known property at the top level", 0,
       {"<psf:Property name='psk:Profile'><psf:Value>x</psf:Value></psf:Property>" + F("DocumentCollate", "Collated")},
       [](auto& s) { EXPECT_EQ(s.job.document.collate, 0u); }, {"Missing case for a known Property: Profile"}, {},
       XPS_ABORT},
  };
  for (const Case& c : cases) RunCase(c);
}

// A document may not choose its own two-sided mode under a two-sided job, but it may still ask for
// one side. The steps are written out because the job ticket has to be parsed before the document
// level begins.
TEST(XPSTicketFeatures, DocumentDuplexUnderATwoSidedJob) {
  XPSTicketEnv env;
  env.Begin(0);
  env.Parse(XPSTestTicket(F("JobDuplexAllDocumentsContiguously", "TwoSidedLongEdge")));
  env.Begin(1);
  // The log is counted from here, so that messages from the job ticket don't matter to the check
  // for silence.
  size_t before = env.messages.size();
  env.Parse(XPSTestTicket(F("DocumentDuplex", "TwoSidedShortEdge")));
  // The refused short-edge value leaves 0, the same value that a two-sided job gives its nested
  // document settings.
  EXPECT_EQ(env.settings->document.duplex, 0u);
  EXPECT_EQ(env.messages.size(), before) << env.Messages();  // silently
  // A second ticket at the same level shows that the refusal depends on the value and does not
  // lock the field.
  env.Parse(XPSTestTicket(F("DocumentDuplex", "OneSided")));
  EXPECT_EQ(env.settings->document.duplex, 77u);
  env.FinishAll();
  // Under a one-sided job the document takes any value.
  XPSTicketEnv one;
  // No job ticket is parsed in this environment, so the job keeps the duplex value it starts with.
  one.Begin(0);
  one.Begin(1);
  one.Parse(XPSTestTicket(F("DocumentDuplex", "TwoSidedShortEdge")));
  // The same ticket that was dropped above is stored here, so the job's setting is what makes the
  // difference.
  EXPECT_EQ(one.settings->document.duplex, 118u);
}

// N-up is switched on by a feature that holds a PresentationDirection sub-feature and no Option.
// Features with an Option, with a template or with a different sub-feature leave it off.
TEST(XPSTicketFeatures, NUp) {
  // Also used in the template row, where the presence of PresentationTemplate is what gets
  // reported.
  const std::string pps4 = SP("PagesPerSheet", "4");
  const Case cases[] = {
      {"PagesPerSheet in an Option leaves N-up off", 0, {F("JobNUpAllDocumentsContiguously", "x", pps4)},
       [](auto& s) {
         // The 4 from the ticket is not taken over: pagesPerSheet stays 1 and the feature stays
         // off.
         EXPECT_EQ(s.job.nUp.enabled, 0u);
         EXPECT_EQ(s.job.nUp.pagesPerSheet, 1u);
         EXPECT_EQ(s.nUpActive, 0u);
       },
       {}},
      {"an empty N-up feature turns N-up on", 0,
       {"<psf:Feature name='psk:DocumentNUp'><psf:Feature name='psk:PresentationDirection'>"
        "<psf:Option name='psk:TopLeft'/></psf:Feature></psf:Feature>"},
       [](auto& s) {
         // No page count is given in this ticket; the direction sub-feature alone is enough to set
         // enabled and the shared nUpActive flag.
         EXPECT_EQ(s.job.document.nUp.enabled, 1u);
         EXPECT_EQ(s.job.document.nUp.direction, 113u);
         EXPECT_EQ(s.nUpActive, 1u);
       },
       {}},
      {"job N-up switches the document's off", 0,
       {"<psf:Feature name='psk:DocumentNUp'><psf:Feature name='psk:PresentationDirection'>"
        "<psf:Option name='psk:TopLeft'/></psf:Feature></psf:Feature>"
        "<psf:Feature name='psk:JobNUpAllDocumentsContiguously'><psf:Feature name='psk:PresentationDirection'>"
        "<psf:Option name='psk:LeftTop'/></psf:Feature></psf:Feature>"},
       [](auto& s) {
         // The document feature comes first in the ticket and would be on by itself, as the row
         // above shows. The job feature after it takes effect and clears the document's enabled
         // flag.
         EXPECT_EQ(s.job.nUp.enabled, 1u);
         EXPECT_EQ(s.job.nUp.direction, 70u);
         EXPECT_EQ(s.job.document.nUp.enabled, 0u);
       },
       {}},
      {"sub-feature other than PresentationDirection", 0,
       {"<psf:Feature name='psk:DocumentNUp'><psf:Feature name='psk:PageScaling'><psf:Option/></psf:Feature>"
        "</psf:Feature>"},
       [](auto& s) { EXPECT_EQ(s.nUpActive, 0u); },
       {"(19:XML structure error): NUp supports only PresentationdDirection as a sub-Feature"}},
      {"template", 0,
       {F("DocumentNUp", "x", SP("PresentationTemplate", "3") + pps4)},
       [](auto& s) { EXPECT_EQ(s.job.document.nUp.enabled, 0u); }, {"(0:Warning): NUp PresentationTemplate not supported"}},
  };
  for (const Case& c : cases) RunCase(c);
}

// Sizes are in microns, so 210000 is 210 mm and the lower limit of one centimetre is 10000.
// Standard, custom and PostScript sizes each have rows here because they treat a missing or too
// small side differently.
TEST(XPSTicketFeatures, MediaSizeAndType) {
  const Case cases[] = {
      {"ISOA4 with its size", 2, {F("PageMediaSize", "ISOA4", SP("MediaSizeWidth", "210000") + SP("MediaSizeHeight", "297000"))},
       [](auto& s) {
         // The id comes from the option name and the two sides from the scored properties,
         // independently of each other.
         EXPECT_EQ(s.page.media.id, 6);
         EXPECT_EQ(s.page.media.width, 210000u);
         EXPECT_EQ(s.page.media.height, 297000u);
       },
       {}},
      {"width below a centimetre", 2, {F("PageMediaSize", "ISOA4", SP("MediaSizeWidth", "9999") + SP("MediaSizeHeight", "297000"))},
       [](auto& s) {
         // At 9999, one micron short of the limit, the width is dropped and stays 0, but a named
         // size keeps its id. A custom size with too small a width loses its id instead, as a
         // later row shows.
         EXPECT_EQ(s.page.media.id, 6);
         EXPECT_EQ(s.page.media.width, 0u);
       },
       {"(21:Invalid data value): Ignoring MediaSizeWidth less than one centimeter (9999 microns)"}},
      {"unknown media name is a custom size", 2,
       {F("PageMediaSize", "Napkin", SP("MediaSizeWidth", "100000") + SP("MediaSizeHeight", "150000"))},
       [](auto& s) {
         // An unknown name is reported and then handled as CustomMediaSize, with the same id 13,
         // so the sides given with it are still used.
         EXPECT_EQ(s.page.media.id, 13);
         EXPECT_EQ(s.page.media.width, 100000u);
       },
       {"(18:Unknown name): Invalid PageMediaSize Option name: \"" XPS_TEST_PSK ":Napkin\""}},
      {"custom size without a height", 2, {F("PageMediaSize", "CustomMediaSize", SP("MediaSizeWidth", "100000"))},
       [](auto& s) {
         EXPECT_EQ(s.page.media.id, 13);
         // All bits set marks a custom height that was not given, which tells it apart from a side
         // of 0.
         EXPECT_EQ(s.page.media.height, 0xFFFFFFFFu);
       },
       {"(31:Undefined): Custom MediaSizeHeight is not defined by Value or ParameterInit"}},
      {"custom size too narrow loses its id", 2,
       {F("PageMediaSize", "CustomMediaSize", SP("MediaSizeWidth", "5000") + SP("MediaSizeHeight", "100000"))},
       [](auto& s) { EXPECT_EQ(s.page.media.id, 0); }, {}},
      {"size through ParameterRefs", 2,
       {XPSTestParam("PageMediaSizeMediaSizeWidth", "120000") + XPSTestParam("PageMediaSizeMediaSizeHeight", "130000") +
        F("PageMediaSize", "CustomMediaSize",
          "<psf:ScoredProperty name='psk:MediaSizeWidth'><psf:ParameterRef name='psk:PageMediaSizeMediaSizeWidth'/>"
          "</psf:ScoredProperty><psf:ScoredProperty name='psk:MediaSizeHeight'>"
          "<psf:ParameterRef name='psk:PageMediaSizeMediaSizeWidth'/></psf:ScoredProperty>")},
       [](auto& s) {
         // The height refers to the width's parameter by mistake. The mismatch is logged, yet the
         // height becomes 130000, the value of the parameter that belongs to it, and not the
         // 120000 of the one it names.
         EXPECT_EQ(s.page.media.id, 13);
         EXPECT_EQ(s.page.media.width, 120000u);
         EXPECT_EQ(s.page.media.height, 130000u);
       },
       {"(20:Incorrect data type): PageMediaSizeMediaSizeWidth ParameterRef found where PageMediaSizeMediaSizeHeight was "
        "expected below ScoredProperty MediaSizeHeight"}},
      {"PostScript custom size", 2,
       {F("PageMediaSize", "PSCustomMediaSize",
          SP("PSWidth", "100000") + SP("PSHeight", "200000") + SP("PSWidthOffset", "1000") +
              SP("PSHeightOffset", "2000") + SP("PSOrientation", "3"))},
       [](auto& s) {
         EXPECT_EQ(s.page.media.id, 94);
         // The offset is taken off on both sides: 100000 - 2 * 1000 = 98000, and for the height
         // 200000 - 2 * 2000 = 196000.
         EXPECT_EQ(s.page.media.imageableWidth, 98000);
         EXPECT_EQ(s.page.media.imageableHeight, 196000);
         EXPECT_EQ(s.page.media.rotated, 1u);
       },
       {}},
      {"PostScript custom size below a millimetre", 2,
       {XPSTestParam("PageMediaSizePSWidth", "10000") +
        F("PageMediaSize", "PSCustomMediaSize",
          "<psf:ScoredProperty name='psk:PSWidth'><psf:ParameterRef name='psk:PageMediaSizePSWidth'/></psf:ScoredProperty>" +
              SP("PSHeight", " 999") + SP("PSHeightOffset", "2000"))},
       [](auto& s) { EXPECT_EQ(s.page.media.width, 10000u); },
       {"(0:Warning): PSCustom PSHeight  999 is less than 1 millimeter",
        "(0:Warning): PSCustom PSHeightOffset  999 larger than PSHeight"}},
      {"media type", 2,
       {F("PageMediaType", "Photographic",
          SP("Weight", "80") + SP("FrontCoating", "psk:Glossy", kQ) + SP("Material", "psk:Paper", kQ) +
              SP("Recycled", "psk:Standard", kQ))},
       [](auto& s) {
         // One option fills the id and its scored properties together. The weight is a number kept
         // as a float, while the others are keywords, each looked up for its own property; the
         // next row shows that a keyword of another property is refused and leaves 0.
         EXPECT_EQ(s.page.mediaType.id, 81u);
         EXPECT_EQ(s.page.mediaType.weight, 80.0f);
         EXPECT_EQ(s.page.mediaType.coating, 6u);
         EXPECT_EQ(s.page.mediaType.material, 14u);
         EXPECT_EQ(s.page.mediaType.recycled, 20u);
       },
       {}},
      {"media type with a keyword of another property", 2,
       {F("PageMediaType", "Plain", SP("PrePunched", " psk:Letterhead ", kQ))},
       [](auto& s) { EXPECT_EQ(s.page.mediaType.prePunched, 0u); },
       {"(18:Unknown name): Unknown Value for PrePunched: \"psk:Letterhead\""}},
  };
  for (const Case& c : cases) RunCase(c);
}

// These rows are for page tickets, level 2. Several of them check that a bad value is logged
// without failing the ticket: the expected result stays 0 throughout the table.
TEST(XPSTicketFeatures, ColourResolutionAndScaling) {
  const Case cases[] = {
      {"unknown output colour stored as 0", 2, {F("PageOutputColor", "Sepia")},
       [](auto& s) { EXPECT_EQ(s.page.outputColor, 0u); }, {}},
      {"Photographic output colour kept", 2, {F("PageOutputColor", "Photographic", SP("DeviceBitsPerPixel", "8"))},
       [](auto& s) {
         // The option's value and the bit depth from its scored property are stored separately.
         // The next row shows that a depth of 0 is refused and reported.
         EXPECT_EQ(s.page.outputColor, 81u);
         EXPECT_EQ(s.page.deviceBitsPerPixel, 8);
       },
       {}},
      {"bits per pixel must be positive", 2, {F("PageOutputColor", "Color", SP("DriverBitsPerPixel", "0"))},
       [](auto& s) { EXPECT_EQ(s.page.driverBitsPerPixel, 0); },
       {"(21:Invalid data value): Invalid PageOutputColor DriverBitsPerPixel value: \"0\""}},
      {"later intent stays", 2, {F("PageICMRenderingIntent", "Photographs") + F("PagePhotoPrintingIntent", "PhotoBest")},
       [](auto& s) { EXPECT_EQ(s.page.intent, 79u); }, {}},
      {"colour features", 2,
       {F("PageColorManagement", "System") + F("PageDeviceColorSpaceUsage", "OverrideDeviceDefault") +
        F("PageBlendColorSpace", "scRGB") + F("PageSourceColorProfile", "CMYK") + F("PageBorderless", "Borderless") +
        F("PageOrientation", "ReverseLandscape")},
       [](auto& s) {
         // Six features in one ticket, each with a field of its own, so a feature that wrote to
         // its neighbour's field or ended the walk early would show up here.
         EXPECT_EQ(s.page.colorManagement, 109u);
         EXPECT_EQ(s.page.deviceColorSpaceUsage, 78u);
         EXPECT_EQ(s.page.blendColorSpace, 105u);
         EXPECT_EQ(s.page.sourceColorProfile, 48u);
         EXPECT_EQ(s.page.borderless, 1u);
         EXPECT_EQ(s.page.orientation, 97u);
       },
       {}},
      {"resolution", 2, {F("PageResolution", "x", SP("ResolutionX", "1200") + SP("ResolutionY", "300"))},
       [](auto& s) {
         // Both values replace the default of 600, and they may differ. The row below refuses
         // 40000, which is above 32767, the largest signed 16-bit number, and finds 600 still in
         // place.
         EXPECT_EQ(s.page.resolutionX, 1200);
         EXPECT_EQ(s.page.resolutionY, 300);
       },
       {}},
      {"resolution above 16 bits refused", 2, {F("PageResolution", "x", SP("ResolutionX", "40000"))},
       [](auto& s) { EXPECT_EQ(s.page.resolutionX, 600); },
       {"(21:Invalid data value): Invalid PageResolution value: 40000"}},
      {"Draft only while both resolutions are 0", 2,
       {F("PageResolution", "x", SP("QualitativeResolution", "psk:Draft", kQ))},
       [](auto& s) {
         // The row passes a default resolution of 0, so Draft may fill in 300 for both directions.
         // With the usual 600 in place, the next row expects the same ticket to change nothing.
         EXPECT_EQ(s.page.resolutionX, 300);
         EXPECT_EQ(s.page.resolutionY, 300);
         EXPECT_EQ(s.page.qualitativeResolution, 4u);
       },
       {}, {}, 0, 0},
      {"Draft with a resolution set changes nothing", 2,
       {F("PageResolution", "x", SP("QualitativeResolution", "psk:Draft", kQ))},
       [](auto& s) { EXPECT_EQ(s.page.resolutionX, 600); }, {}},
      {"empty resolution option leaves 0", 2, {F("PageResolution", "x")},
       [](auto& s) {
         // With a default of 0 and an option without values there is nothing to fall back on, so
         // both stay 0 and the lack is reported. A wrong qualitative keyword gets its own message
         // instead, and that row checks that this one is absent.
         EXPECT_EQ(s.page.resolutionX, 0);
         EXPECT_EQ(s.page.resolutionY, 0);
       },
       {"(21:Invalid data value): No valid PageResolution values found"}, {}, 0, 0},
      {"unknown qualitative keyword", 2, {F("PageResolution", "x", SP("QualitativeResolution", "psk:Glossy", kQ))},
       [](auto& s) { EXPECT_EQ(s.page.resolutionX, 0); },
       {"(18:Unknown name): Unknown Value for QualitativeResolution: \"psk:Glossy\""}, {"No valid"}, 0, 0},
      {"custom scaling without scales", 2, {F("PageScaling", "Custom", SP("OffsetWidth", "10"))},
       [](auto& s) {
         // The missing scales are reported, but the scaling mode and the offset from the same
         // option are kept.
         EXPECT_EQ(s.page.scaling, 52u);
         EXPECT_EQ(s.page.offsetWidth, 10);
       },
       {"(21:Invalid data value): Custom Scale/ScaleWidth/ScaleHeight value(s) missing"}},
      {"custom scale below 1", 2, {F("PageScaling", "CustomSquare", SP("Scale", " 0"))}, [](auto&) {},
       {"(21:Invalid data value): CustomSquare Scale value 0 is less than 1.0"}},
      {"custom scale through a ParameterRef", 2,
       {XPSTestParam("PageScalingScaleWidth", "0") +
        F("PageScaling", "Custom",
          "<psf:ScoredProperty name='psk:ScaleWidth'><psf:ParameterRef name='psk:PageScalingScaleWidth'/>"
          "</psf:ScoredProperty>")},
       [](auto&) {}, {"Custom ScaleWidth value 0 is less than 1.0"}},
      {"fit with alignment", 2,
       {"<psf:Feature name='psk:PageScaling'><psf:Option name='psk:FitApplicationContentSizeToPageImageableSize'/>"
        "<psf:Feature name='psk:ScaleOffsetAlignment'><psf:Option name='psk:TopRight'/></psf:Feature></psf:Feature>"},
       [](auto& s) {
         // ScaleOffsetAlignment is accepted here as a sub-feature next to the Option, whereas at
         // the top level of a ticket it aborts the parse. A different sub-feature in its place is
         // reported and leaves the alignment at 47.
         EXPECT_EQ(s.page.scaling, 60u);
         EXPECT_EQ(s.page.scaleOffsetAlignment, 114u);
       },
       {}},
      {"fit with another sub-feature", 2,
       {"<psf:Feature name='psk:PageScaling'><psf:Option name='psk:FitApplicationMediaSizeToPageMediaSize'/>"
        "<psf:Feature name='psk:PageOrientation'><psf:Option name='psk:Portrait'/></psf:Feature></psf:Feature>"},
       [](auto& s) { EXPECT_EQ(s.page.scaleOffsetAlignment, 47u); },
       {"(19:XML structure error): Feature PageOrientation found where only ScaleOffsetAlignment is allowed"}},
      {"empty scaling feature", 2, {"<psf:Feature name='psk:PageScaling'><psf:Feature name='psk:X'><psf:Option/></psf:Feature></psf:Feature>"},
       [](auto&) {}, {"Option not found where expected"}},
  };
  for (const Case& c : cases) RunCase(c);
}

}  // namespace
