// The print-schema vocabulary: exact spellings, look-ups, the font keyword,
// and agreement with the ticket filter's keyword tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/psc.h"
#include "platform/text.h"
#include "ui/ticket/ptconvert.h"
#include "ui/ticket/ptvocab.h"

namespace {

// A null pointer gives an empty string, so an entry without a parent or reference shows up as a
// failed comparison rather than being read through.
std::string Utf8(const WCHAR* text) { return text ? KeshUtf8FromWide(text) : std::string(); }

// The ticket filter writes public keywords with their "psk:" prefix.
std::string LocalName(const char* keyword) {
  std::string k = keyword;
  // rfind with start position 0 matches only at the very beginning: "psk:PageScaling" gives
  // "PageScaling", and a keyword with another prefix or none comes back whole.
  return k.rfind("psk:", 0) == 0 ? k.substr(4) : k;
}

// A look-up has to match on kind, namespace and name together, and the name is compared with its
// case.
TEST(PtVocabulary, SpellingsAreExactAndByNamespace) {
  struct Case {
    PtvKind kind;
    PtvNs ns;
    const char16_t* name;
    bool present;
  };
  // Several rows pair a keyword with a near miss that differs by one letter or its case. The odd
  // spellings, such as DerScallingPercent, are the keywords themselves, so tidying one in the
  // vocabulary breaks the look-up.
  const Case cases[] = {
      {PtvKind::Option, PtvNs::Private, u"WaterMarkTextNone", true},
      {PtvKind::Option, PtvNs::Private, u"WatermarkTextNone", false},
      {PtvKind::Option, PtvNs::Private, u"watermarktextnone", false},
      {PtvKind::Option, PtvNs::Private, u"DerScallingPercent", true},
      {PtvKind::Option, PtvNs::Private, u"DerScalingPercent", false},
      {PtvKind::Feature, PtvNs::Private, u"PageWatermark", true},
      {PtvKind::Feature, PtvNs::Psk, u"PageWatermark", false},
      {PtvKind::Option, PtvNs::Private, u"None", true},   // the booklet's "not a booklet"
      {PtvKind::Option, PtvNs::Psk, u"None", true},       // PageScaling at 100 percent
      {PtvKind::Feature, PtvNs::Private, u"PageScaling", false},
      {PtvKind::Option, PtvNs::Private, u"WatermarkTextColorLightBlue", true},
      {PtvKind::ScoredProperty, PtvNs::Private, u"DerUserID", true},
      {PtvKind::ScoredProperty, PtvNs::Private, u"DerUserId", false},
      {PtvKind::Parameter, PtvNs::Private, u"JobDerFileNameDef", true},
      {PtvKind::Feature, PtvNs::Psk, u"PresentationDirection", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ptvFind(c.kind, c.ns, c.name) != nullptr, c.present) << Utf8(c.name);
  // The booklet's None is under the booklet feature; psk:None under PageScaling.
  const PtvEntry* none = ptvFind(PtvKind::Option, PtvNs::Private, u"None");
  // Stops the test here on a missing entry, because the next check reads through the pointer.
  ASSERT_TRUE(none);
  EXPECT_EQ(Utf8(none->parent), "JobDerBookletLayout");
  EXPECT_EQ(Utf8(ptvFind(PtvKind::Option, PtvNs::Psk, u"None")->parent), "PageScaling");
}

// Goes from a stored setting to its option: namespace and feature pick the group, the value picks
// the entry within it. A value the group does not list, such as 99 for the job type or 3 for the
// angle, gives null and not a default or the nearest option.
TEST(PtVocabulary, OptionValues) {
  struct Case {
    PtvNs ns;
    const char16_t* feature;
    LONG value;
    const char* option;  // null: none
  };
  // Colours carry red in the low byte: 0x0000FF is red, and light blue is 0xE6D8AD with its blue
  // part, E6, on top.
  const Case cases[] = {
      {PtvNs::Private, u"JobDerPrintJob", 11, "DerPrintNormal"},
      {PtvNs::Private, u"JobDerPrintJob", 13, "DerPrintLocked"},
      {PtvNs::Private, u"JobDerPrintJob", 17, "DerDocumentServer"},
      {PtvNs::Private, u"JobDerPrintJob", 99, nullptr},
      {PtvNs::Private, u"JobDerLogJob", 19, "LogDisabled"},
      {PtvNs::Private, u"JobDerLogJob", 20, "LogEnabled"},
      {PtvNs::Private, u"WatermarkTextColor", 0xE6D8AD, "WatermarkTextColorLightBlue"},
      {PtvNs::Private, u"WatermarkTextColor", 0x0000FF, "WatermarkTextColorRed"},
      {PtvNs::Private, u"WatermarkTextColor", 0x123456, nullptr},
      {PtvNs::Private, u"WatermarkTextDensity", 2, "WatermarkTextDensity35"},
      {PtvNs::Private, u"WatermarkTextDensity", 7, nullptr},
      {PtvNs::Private, u"PageWatermark", 4, "WaterMarkTextCopyright"},
      {PtvNs::Private, u"WatermarkAngle", 2, "WatermarkAngleVertical"},
      {PtvNs::Private, u"WatermarkAngle", 3, nullptr},
      {PtvNs::Psk, u"PresentationDirection", 2, "LeftBottom"},
      {PtvNs::Private, u"JobDerBookletLayout", 1, "DerRightEdgeBinding"},
      {PtvNs::Private, u"JobDerIPP", 1, "On"},
      {PtvNs::Psk, u"PageScaling", 100, "None"},
  };
  for (const Case& c : cases) {
    const PtvEntry* e = ptvOptionByValue(c.ns, c.feature, c.value);
    EXPECT_EQ(e ? Utf8(e->name) : "<none>", c.option ? c.option : "<none>") << Utf8(c.feature) << " " << c.value;
  }
  const PtvEntry* vertical = ptvFind(PtvKind::Option, PtvNs::Private, u"WatermarkAngleVertical");
  // The setting and the angle are separate fields: the table above finds this option by value 2,
  // while aux1 holds 90.
  EXPECT_EQ(vertical->aux1, 90);
  const PtvEntry* topRight = ptvFind(PtvKind::Option, PtvNs::Private, u"WatermarkPositionTopRight");
  EXPECT_EQ(topRight->value, 1);
  // The order of the pair counts: 80 belongs in aux1 and 20 in aux2, so a swapped pair fails.
  EXPECT_EQ(topRight->aux1, 80);
  EXPECT_EQ(topRight->aux2, 20);
}

TEST(PtVocabulary, UserFields) {
  struct Case {
    BYTE field;
    const char* name;
    DWORD item;
    LONG size;
    const char* parameter;
  };
  // Each row ties one field bit to its property name, settings item, size and the parameter that
  // the entry's ref must name.
  const Case cases[] = {{PTV_USER_ID, "DerUserID", 40, 9, "JobDerUserIDDef"},
                        {PTV_PASSWORD, "DerPassword", 44, 9, "JobDerPasswordDef"},
                        {PTV_USER_NAME, "DerUserName", 42, 17, "JobDerUserNameDef"},
                        {PTV_JOB_ID, "DerJobID", 43, 17, "JobDerFileNameDef"},
                        {PTV_USER_CODE, "DerUserCode", 41, 9, "JobDerUserCodeDef"}};
  for (const Case& c : cases) {
    const PtvEntry* e = ptvUserField(c.field);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(Utf8(e->name), c.name);
    EXPECT_EQ(e->item, c.item);
    EXPECT_EQ(e->value, c.size);
    EXPECT_EQ(Utf8(e->ref), c.parameter);
    // The ref has to lead to a real Parameter entry in the private namespace; a misspelt one is
    // caught here, before its maximum is read.
    const PtvEntry* def = ptvFind(PtvKind::Parameter, PtvNs::Private, e->ref);
    ASSERT_TRUE(def);
    // The maximum is one less than the size: 9 gives 8 and 17 gives 16. The user code is the
    // exception, with the largest eight-digit number as its maximum although its size is 9 too.
    EXPECT_EQ(def->maximum, c.field == PTV_USER_CODE ? 99999999 : c.size - 1) << c.name;
  }
  // The look-up takes exactly one field bit; no bit or a combination of two gives null, so callers
  // must split a mask first.
  EXPECT_EQ(ptvUserField(0), nullptr);
  EXPECT_EQ(ptvUserField(PTV_USER_ID | PTV_PASSWORD), nullptr);
  // Tickets carry the user ID under every job type but Normal; the reader
  // takes it only where its own table says.
  struct Job {
    const char16_t* option;
    BYTE ticket, read;
  };
  // In each row the fields read are a subset of those in the ticket. Hold, Stored and
  // StoreAndPrint write the user ID but do not read it back, so the two masks cannot be merged
  // into one.
  const Job jobs[] = {
      {u"DerPrintNormal", 0, 0},
      {u"DerPrintSample", PTV_USER_ID, PTV_USER_ID},
      {u"DerPrintLocked", PTV_USER_ID | PTV_PASSWORD, PTV_USER_ID | PTV_PASSWORD},
      {u"DerPrintHold", PTV_USER_ID | PTV_JOB_ID, PTV_JOB_ID},
      {u"DerPrintStored", PTV_USER_ID | PTV_PASSWORD | PTV_JOB_ID, PTV_PASSWORD | PTV_JOB_ID},
      {u"DerPrintStoreAndPrint", PTV_USER_ID | PTV_PASSWORD | PTV_JOB_ID, PTV_PASSWORD | PTV_JOB_ID},
      {u"DerDocumentServer", PTV_USER_ID | PTV_PASSWORD | PTV_USER_NAME | PTV_JOB_ID,
       PTV_USER_ID | PTV_PASSWORD | PTV_USER_NAME | PTV_JOB_ID},
      {u"LogEnabled", PTV_USER_ID | PTV_USER_CODE, PTV_USER_ID | PTV_USER_CODE},
  };
  for (const Job& j : jobs) {
    const PtvEntry* e = ptvFind(PtvKind::Option, PtvNs::Private, j.option);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ticketFields, j.ticket) << Utf8(j.option);
    EXPECT_EQ(e->readFields, j.read) << Utf8(j.option);
  }
}

// Every keyword that both the vocabulary and the ticket filter's tables name
// carries the same settings item in both; the job type's and job log's options
// have the same values; the N-up value ids agree.
TEST(PtVocabulary, AgreesWithTicketFilterTables) {
  int shared = 0;
  for (const PscFeatureKeyword& k : PscFeatureKeywords) {
    std::string name = LocalName(k.keyword);
    for (const PtvEntry& e : kPtVocabulary) {
      // Options are left to the second loop. Names are compared without regard to the namespace,
      // since LocalName has dropped the prefix.
      if (e.kind == PtvKind::Option || Utf8(e.name) != name) continue;
      // psk:PageMediaSize and the like are the ticket filter's own.
      ++shared;
      EXPECT_EQ(e.item, k.id) << name;
    }
  }
  // Guards against an empty pass: if the names stopped matching, the loop above would check
  // nothing and still succeed.
  EXPECT_GE(shared, 13);  // the job, log, user-field, N-up, scale, booklet, IPP and rotation keywords
  int options = 0;
  for (const PscOptionKeyword& k : PscOptionKeywords) {
    std::string name = LocalName(k.keyword);
    // The first flag says that the vocabulary has options for this item at all, the second that
    // one of them has this name. A missing name matters only when the first is set.
    bool itemHasFeature = false, found = false;
    for (const PtvEntry& e : kPtVocabulary) {
      if (e.kind != PtvKind::Option || e.item != k.id) continue;
      itemHasFeature = true;
      if (Utf8(e.name) != name) continue;
      found = true;
      // Values are compared for the job type and job log only; for other items this loop checks
      // just the name.
      if (k.id == 38 || k.id == 39) {
        EXPECT_EQ(DWORD(e.value), k.valueId) << name;
      }
    }
    // For these four items the vocabulary must know every option of the filter's table.
    if (itemHasFeature && (k.id == 38 || k.id == 39 || k.id == 71 || k.id == 90)) {
      EXPECT_TRUE(found) << name << " of item " << k.id << " is not in the vocabulary";
      ++options;
    }
    if (k.id == 299) {
      bool known = false;
      // One row must match both ways: the same value id, and a page count that in decimal is the
      // keyword's name, so 2 pages matches only "2".
      for (const PtvPagesPerSheet& p : kPtvPagesPerSheet)
        known = known || (p.valueId == k.valueId && std::to_string(p.pages) == name);
      EXPECT_TRUE(known) << "N-up option " << name;
    }
  }
  // An exact total of 16, unlike the lower bound above: adding or dropping a filter option of
  // these items fails here until the sum is changed.
  EXPECT_EQ(options, 7 + 2 + 4 + 3);
  // And the other way: every job type and log option of the vocabulary is in the filter's table.
  for (const PtvEntry& e : kPtVocabulary) {
    if (e.kind != PtvKind::Option || (e.item != 38 && e.item != 39)) continue;
    bool found = false;
    // Item, name and value must all agree within a single filter row; matches spread over several
    // rows do not count.
    for (const PscOptionKeyword& k : PscOptionKeywords)
      found = found || (k.id == e.item && LocalName(k.keyword) == Utf8(e.name) && LONG(k.valueId) == e.value);
    EXPECT_TRUE(found) << Utf8(e.name);
  }
}

TEST(PtVocabulary, FontKeyword) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // Spaces go from the front, the middle and the end, so a name of spaces alone becomes empty; the
  // tab and the no-break space stay.
  const Case cases[] = {
      {u"Times New Roman", u"TimesNewRoman"},
      {u"  Arial  ", u"Arial"},
      {u"Courier", u"Courier"},
      {u"", u""},
      {u"   ", u""},
      {u"A\tB\u00A0C D", u"A\tB\u00A0CD"},  // only U+0020 goes
      {u"MS \u660E\u671D", u"MS\u660E\u671D"},
  };
  for (const Case& c : cases) {
    std::u16string text = c.in;
    text.push_back(u'x');  // a guard after the terminator stays untouched
    // Replaces the added x with a terminator inside the string, so "Arial" is laid out as Arial,
    // 0, G.
    text[text.size() - 1] = 0;
    text += u"G";
    WCHAR* result = ptcMakeFontKeyword(text.data());
    // The keyword is made in place and the same pointer comes back, so the caller must pass a
    // writable buffer.
    EXPECT_EQ(result, text.data());
    // Reads only up to the first terminator; characters left over between the shortened name and
    // the guard are not compared.
    EXPECT_EQ(std::u16string(result), std::u16string(c.out)) << Utf8(c.in);
    EXPECT_EQ(text.back(), u'G');
  }
  EXPECT_EQ(ptcMakeFontKeyword(nullptr), nullptr);
}

}  // namespace
