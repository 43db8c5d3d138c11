// The print-ticket item store and its keyword tables.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/dal_ui.h"
#include "driver/psc.h"
#include "driver/ptstore.h"
#include "driver/xsc.h"
#include "platform/pipeline.h"
#include "platform/pipelinehost.h"
#include "tests/driver/dal_fixture.h"
#include "tests/driver/diag_capture.h"

namespace {

// A store that removes every record before it goes.
struct Store {
  CPropertyMan* s = ptCreateStore();
  ~Store() {
    if (s) {
      // In a removal this scope covers the per-user, job and document records as well as the
      // pages, as the removal case below shows.
      s->RemoveScope(PT_SCOPE_ANYPAGE);
      delete s;
    }
  }
  CPropertyMan* operator->() { return s; }
  // The size handed over counts the terminator.
  HRESULT Feature(LONG scope, const std::string& keyword) { return s->AddFeature(scope, keyword.c_str(), keyword.size() + 1); }
  HRESULT Option(const std::string& keyword, BYTE type = PT_VALUE_KEYWORD) {
    // The value only points at the caller's text, which may be a temporary that ends with the
    // statement. Tests read such text back later, so the store has to keep its own copy.
    PtStoreValue v{PrivateNs, type, keyword.size() + 1, (uintptr_t)keyword.c_str()};
    return s->SetPendingValue(&v);
  }
  HRESULT Integer(LONG value) {
    // Goes through uint32_t so that a negative number is not sign-extended: -1 arrives as
    // 0xFFFFFFFF.
    PtStoreValue v{PrivateNs, PT_VALUE_INTEGER, 0, (uintptr_t)(uint32_t)value};
    return s->SetPendingValue(&v);
  }
  // The value id of an item, 0 when the record is missing or holds no id.
  uintptr_t Id(LONG scope, DWORD item, BYTE kind = AnyNs, BOOL fallback = FALSE) {
    PtStoreValue* v = s->GetItem(scope, kind, item, fallback);
    return v && v->type == PT_VALUE_ID ? v->value : 0;
  }
};

}  // namespace

TEST(PscTables, CountsOrderAndDuplicates) {
  EXPECT_EQ(sizeof PscFeatureKeywords / sizeof PscFeatureKeywords[0], 54u);
  EXPECT_EQ(sizeof PscOptionKeywords / sizeof PscOptionKeywords[0], 383u);
  EXPECT_STREQ(PscFeatureKeywords[0].keyword, "psk:PageOrientation");
  EXPECT_EQ(PscFeatureKeywords[0].id, 13u);
  EXPECT_STREQ(PscFeatureKeywords[30].keyword, "PageOrientation");
  // The prefix is part of the table key: with psk: the same name is item 13, without it item 301.
  EXPECT_EQ(PscFeatureKeywords[30].id, 301u);
  EXPECT_STREQ(PscFeatureKeywords[52].keyword, "JobPrintQualityBalance");
  EXPECT_STREQ(PscFeatureKeywords[53].keyword, "DocumentDuplex");
  EXPECT_EQ(PscFeatureKeywords[53].id, 249u);
  // A feature and option pair with the item and value ids it must resolve to. MyUserForm here and
  // UserForm12 further down both give 48, so differing user form names share one id.
  struct Case {
    const char* feature;
    const char* option;
    DWORD item, value;
  } cases[] = {
      {"psk:PageMediaSize", "FOLIO", 14, 799},        {"JobInputBin", "Tray7", 243, 311},
      {"JobOutputBin", "UpperTray", 244, 85},         {"JobOutputBin", "FinisherBookletTray", 244, 91},
      {"JobOutputBin", "OutputBin5", 244, 97},        {"JobXPSEmulationMode", "PS3", 341, 402},
      {"JobXPSEmulationMode", "Program16", 341, 419}, {"JobEdgeToEdgePrint", "CompatibleMargins", 220, 513},
      {"PageMediaType", "InkjetJpost", 242, 546},     {"JobPrintQualityBalance", "SuperFine", 375, 1423},
      {"psk:PageMediaSize", "MyUserForm", 14, 48},    {"psk:ResolutionY", "600", 24, 102},
  };
  for (const Case& c : cases) {
    // Reset for each pair, so a lookup that writes nothing cannot pass on the previous result.
    DWORD item = 0, value = 0, row = 99;
    EXPECT_EQ(dalCnvKeywordToDalID(c.feature, c.option, &item, &value, 0, &row), S_OK) << c.option;
    EXPECT_EQ(item, c.item);
    EXPECT_EQ(value, c.value) << c.option;
  }
  DWORD item = 0, value = 0;
  // A known feature with an unknown option is E_FAIL, while an unknown or empty feature is
  // E_NOTIMPL, so a caller can tell which half was not recognised.
  EXPECT_EQ(dalCnvKeywordToDalID("JobInputBin", "Tray99", &item, &value, 0, nullptr), E_FAIL);
  EXPECT_EQ(dalCnvKeywordToDalID("NoSuchFeature", nullptr, &item, nullptr, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(dalCnvKeywordToDalID("", nullptr, &item, nullptr, 0, nullptr), E_NOTIMPL);
  // This keyword is row 0 of the table, yet with 1 instead of 0 as the fifth argument it is not
  // found.
  EXPECT_EQ(dalCnvKeywordToDalID("psk:PageOrientation", nullptr, &item, nullptr, 1, nullptr), E_NOTIMPL);
  DiagCapture capture;
  EXPECT_EQ(dalCnvKeywordToDalID(nullptr, nullptr, &item, nullptr, 0, nullptr), E_FAIL);
  EXPECT_TRUE(capture.Contains("ERROR RENDER: dalCnvKeywordToDalID Error"));

  char buffer[32];
  DWORD needed = 0;
  EXPECT_EQ(dalGetSchemaKeyword(243, nullptr, 0, &needed), S_FALSE);
  // JobInputBin has 11 characters, plus the terminator.
  EXPECT_EQ(needed, 12u);
  EXPECT_EQ(dalGetSchemaKeyword(243, buffer, sizeof buffer, &needed), S_OK);
  EXPECT_STREQ(buffer, "JobInputBin");
  // Not every item has a schema keyword; the whole DEVMODE, item 12, is one without.
  EXPECT_EQ(dalGetSchemaKeyword(12, buffer, sizeof buffer, &needed), E_NOTIMPL);
  EXPECT_EQ(dalGetSchemaKeyword(243, buffer, sizeof buffer, nullptr), E_POINTER);
}

TEST(PscTables, SplitKeyword) {
  // Kind 1 stands for the psk prefix, 2 for another prefix and 0 for none. The split is at the
  // first colon, so a:b:c leaves b:c. The size reported exceeds the length of the result by 3 with
  // a prefix and by 2 without: ISOA4 gives 5 + 3 = 8, while the bare Tray7 gives 5 + 2 = 7.
  struct Case {
    const char* text;
    HRESULT hr;
    int kind;
    size_t needed;
    const char* out;
  } cases[] = {
      {"psk:ISOA4", S_OK, 1, 8, "ISOA4"},
      {"ns0000:Tray7", S_OK, 2, 8, "Tray7"},
      {"Tray7", S_OK, 0, 7, "Tray7"},
      {"a:b:c", S_OK, 2, 6, "b:c"},
  };
  for (const Case& c : cases) {
    char buffer[32] = {};
    size_t needed = 0;
    // Starts at a value that is no kind, so kind 0 must really have been written.
    int kind = -1;
    EXPECT_EQ(ptSplitKeyword(c.text, std::strlen(c.text) + 1, buffer, sizeof buffer, &needed, &kind), c.hr);
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(needed, c.needed) << c.text;
    EXPECT_STREQ(buffer, c.out);
  }
  size_t needed = 0;
  int kind = 0;
  char small[3];
  // Unlike the size queries of the settings layer, a buffer that is too small is E_FAIL here,
  // though the needed size is still reported.
  EXPECT_EQ(ptSplitKeyword("psk:ISOA4", 10, small, sizeof small, &needed, &kind), E_FAIL);
  EXPECT_EQ(needed, 8u);
  EXPECT_EQ(ptSplitKeyword("psk:ISOA4", 0, small, sizeof small, &needed, &kind), E_FAIL);
}

// A document ticket's duplex request is kept as the duplex item at document
// scope, so that a job without its own finds it; the schema keyword of the
// item stays the job's.
TEST(PtStore, DocumentDuplexIsTheDuplexItemAtDocumentScope) {
  Store store;
  // A feature opens a pending record and the option after it fills that record, so the two calls
  // go in pairs and in this order.
  ASSERT_EQ(store.Feature(PT_SCOPE_DOCUMENT, "psk:DocumentDuplex"), S_OK);
  ASSERT_EQ(store.Option("psk:TwoSidedLongEdge"), S_OK);
  ASSERT_EQ(store.Feature(PT_SCOPE_DOCUMENT, "psk:DocumentDuplex"), S_OK);
  ASSERT_EQ(store.Option("psk:TwoSidedShortEdge"), S_OK);
  EXPECT_EQ(store.Id(PT_SCOPE_DOCUMENT, 249), 337u);  // the first document's
  // The psk prefix in the ticket sets the kind of the record, so asking for that kind finds the
  // same one.
  EXPECT_EQ(store.Id(PT_SCOPE_DOCUMENT, 249, PskNs), 337u);
  // Fallback from the job scope does not look at document records, so the lookup comes back empty.
  EXPECT_EQ(store.Id(PT_SCOPE_JOB, 249, AnyNs, TRUE), 0u);
  char buffer[64];
  DWORD needed = 0;
  EXPECT_EQ(dalGetSchemaKeyword(249, buffer, sizeof buffer, &needed), S_OK);
  EXPECT_STREQ(buffer, "JobDuplexAllDocumentsContiguously");
}

TEST(PtStore, KeywordKinds) {
  // The item and the kind a feature keyword must produce. For JobInputBin the prefix only changes
  // the kind, but ns0000:PageMediaSize is another item, 240, than psk:PageMediaSize, 14.
  struct Case {
    const char* keyword;
    DWORD item;
    BYTE kind;
  } cases[] = {
      {"psk:PageMediaSize", 14, AnyNs},
      {"psk:JobInputBin", 243, PskNs},
      {"ns0000:JobInputBin", 243, PrivateNs},
      {"ns0000:PageMediaSize", 240, PrivateNs},
      {"JobInputBin", 243, AnyNs},
  };
  for (const Case& c : cases) {
    Store store;
    ASSERT_EQ(store.Feature(PT_SCOPE_JOB, c.keyword), S_OK) << c.keyword;
    // Asking for one namespace finds only records of exactly that kind; a record marked AnyNs is
    // found by neither. Used as a question, AnyNs matches whatever kind the record has.
    for (BYTE asked : {PskNs, PrivateNs}) {
      bool found = store->GetItem(PT_SCOPE_JOB, asked, c.item, FALSE) != nullptr;
      EXPECT_EQ(found, asked == c.kind) << c.keyword << " asked " << (int)asked;
    }
    EXPECT_NE(store->GetItem(PT_SCOPE_JOB, AnyNs, c.item, FALSE), nullptr);
  }
}

TEST(PtStore, EdgeCases) {
  DiagCapture capture;
  {
    // An unknown feature adds nothing; the next option finds nothing pending.
    Store store;
    EXPECT_EQ(store.Feature(PT_SCOPE_JOB, "psk:NoSuchFeature"), E_FAIL);
    // With nothing pending an option is accepted and dropped, so a caller can pass over an unknown
    // feature without special handling.
    EXPECT_EQ(store.Option("psk:ISOA4"), S_OK);
    EXPECT_EQ(store->GetJobCount(), 0);
    EXPECT_EQ(store->AddFeature(-5, "psk:PageMediaSize", 18), E_FAIL);
    // The trace gives the scope and the size, 17 characters and a terminator, but not the keyword.
    EXPECT_TRUE(capture.Contains("invalid input parameter(-5)(18)"));
    EXPECT_EQ(store->SetPendingValue(nullptr), E_FAIL);
  }
  {
    // Duplicate option keywords resolve to their first row; the prefix is optional.
    Store store;
    ASSERT_EQ(store.Feature(PT_SCOPE_JOB, "psk:PageMediaSize"), S_OK);
    EXPECT_EQ(store.Option("FOLIO"), S_OK);
    ASSERT_EQ(store.Feature(PT_SCOPE_JOB, "ns0000:JobInputBin"), S_OK);
    EXPECT_EQ(store.Option("ns0000:Tray7"), S_OK);
    EXPECT_EQ(store.Id(PT_SCOPE_JOB, 14), 799u);
    EXPECT_EQ(store.Id(PT_SCOPE_JOB, 243), 311u);
    EXPECT_EQ(store->GetItem(PT_SCOPE_JOB, AnyNs, 243, FALSE)->kind, PrivateNs);
    EXPECT_EQ(store->GetItem(PT_SCOPE_JOB, AnyNs, 14, FALSE)->kind, AnyNs);
  }
  {
    // An unlisted option stays a keyword; a user form becomes the custom size.
    Store store;
    ASSERT_EQ(store.Feature(PT_SCOPE_JOB, "psk:PageMediaSize"), S_OK);
    // The call reports failure and still stores the text, so a consumer can handle the keyword
    // itself.
    EXPECT_EQ(store.Option("ns0000:Unlisted"), E_FAIL);
    PtStoreValue* v = store->GetItem(PT_SCOPE_JOB, AnyNs, 14, FALSE);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, PT_VALUE_KEYWORD);
    // The text is kept whole, with its prefix.
    EXPECT_STREQ(reinterpret_cast<const char*>(v->value), "ns0000:Unlisted");
    // A resolved option on this same feature, checked in the block above, left the kind at AnyNs;
    // here it is the private one.
    EXPECT_EQ(v->kind, PrivateNs);
    Store forms;
    ASSERT_EQ(forms.Feature(PT_SCOPE_JOB, "psk:PageMediaSize"), S_OK);
    EXPECT_EQ(forms.Option("ns0000:UserForm12"), S_OK);
    EXPECT_EQ(forms.Id(PT_SCOPE_JOB, 14), 48u);
  }
  {
    // The nameless-option cascade: every pending record takes the next value.
    Store store;
    ASSERT_EQ(store.Feature(PT_SCOPE_JOB, "psk:PageMediaSize"), S_OK);  // its option had no name
    // No option came in between, so two records are pending at this point.
    ASSERT_EQ(store.Feature(PT_SCOPE_JOB, "psk:JobInputBin"), S_OK);
    // The page size record takes this text, which is no size, keeps it as a keyword and makes the
    // call fail. The input bin record stays pending with PT_VALUE_NONE, which is why the next
    // option still reaches it and resolves to 69.
    EXPECT_EQ(store.Option("psk:Tray7"), E_FAIL);
    PtStoreValue* size = store->GetItem(PT_SCOPE_JOB, AnyNs, 14, FALSE);
    EXPECT_EQ(size->type, PT_VALUE_KEYWORD);
    EXPECT_STREQ(reinterpret_cast<const char*>(size->value), "psk:Tray7");
    EXPECT_EQ(store->GetItem(PT_SCOPE_JOB, AnyNs, 243, FALSE)->type, PT_VALUE_NONE);
    EXPECT_EQ(store.Option("psk:Tray2"), S_OK);
    EXPECT_EQ(store.Id(PT_SCOPE_JOB, 243), 69u);
  }
  {
    // Document scope: the first match wins, a job record included.
    Store store;
    store.Feature(PT_SCOPE_JOB, "PageOutputColor");
    store.Option("Monochrome");
    store.Feature(PT_SCOPE_DOCUMENT, "PageOutputColor");
    store.Option("Color");
    store.Feature(PT_SCOPE_DOCUMENT, "JobPageOrder");
    store.Option("Reverse");
    store.Feature(PT_SCOPE_DOCUMENT, "JobPageOrder");
    store.Option("Standard");
    // The job's Monochrome was stored before the document's Color, so 363 is the job's value. The
    // search goes by order of arrival, not by the closer scope.
    EXPECT_EQ(store.Id(PT_SCOPE_DOCUMENT, 253), 363u);
    EXPECT_EQ(store.Id(PT_SCOPE_DOCUMENT, 298), 221u);
  }
  {
    // Page fallback runs page, document, job, per-user.
    Store store;
    store.Feature(PT_SCOPE_USER, "PagesPerSheet");
    store.Option("4");
    // Page 3, the document and the job hold nothing, so the per-user value is used; without
    // fallback the same question finds nothing.
    EXPECT_EQ(store.Id(3, 299, AnyNs, TRUE), 224u);
    EXPECT_EQ(store.Id(3, 299, AnyNs, FALSE), 0u);
    store.Feature(2, "PagesPerSheet");
    store.Option("2");
    store.Feature(5, "PagesPerSheet");
    store.Option("6");
    // As a lookup scope this matches page records only: page 2 answers, although the per-user
    // record was stored earlier.
    EXPECT_EQ(store.Id(PT_SCOPE_ANYPAGE, 299), 223u);
    // Records of pages 2 and 5 do not serve page 3, which still falls back to the per-user value.
    EXPECT_EQ(store.Id(3, 299, AnyNs, TRUE), 224u);
    EXPECT_EQ(store.Id(5, 299), 225u);
    EXPECT_EQ(store->GetItem(PT_SCOPE_ANYPAGE, AnyNs, 298, TRUE), nullptr);
  }
  {
    // Invalid arguments.
    Store store;
    capture.Clear();
    // Kinds 0 and 4 lie outside the valid range, items 10 and 377 outside the item range, and the
    // all-pages scope is accepted for removal but not for lookup. The trace lists kind, scope and
    // item in that order.
    EXPECT_EQ(store->GetItem(PT_SCOPE_JOB, 0, 14, FALSE), nullptr);
    EXPECT_EQ(store->GetItem(PT_SCOPE_JOB, 4, 14, FALSE), nullptr);
    EXPECT_EQ(store->GetItem(PT_SCOPE_ALLPAGES, AnyNs, 14, FALSE), nullptr);
    EXPECT_EQ(store->GetItem(PT_SCOPE_JOB, AnyNs, 10, FALSE), nullptr);
    EXPECT_EQ(store->GetItem(PT_SCOPE_JOB, AnyNs, 377, FALSE), nullptr);
    std::string text = capture.Text();
    for (const char* line : {"invalid input parameter(0)(-2)(14)", "invalid input parameter(4)(-2)(14)",
                             "invalid input parameter(3)(-4)(14)", "invalid input parameter(3)(-2)(10)",
                             "invalid input parameter(3)(-2)(377)"})
      EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  {
    // Removal.
    Store store;
    // The casts give the braced list a single element type, since it mixes scope constants with
    // page numbers.
    for (LONG scope : {(LONG)PT_SCOPE_USER, (LONG)PT_SCOPE_JOB, (LONG)PT_SCOPE_DOCUMENT, (LONG)1, (LONG)2}) {
      store.Feature(scope, "DerUserName");
      store.Option("someone", PT_VALUE_STRING);
    }
    // Clears the records of pages 1 and 2 only; the three wider scopes have to survive.
    EXPECT_EQ(store->RemoveScope(PT_SCOPE_ALLPAGES), S_OK);
    EXPECT_EQ(store->GetItem(PT_SCOPE_ANYPAGE, AnyNs, 42, FALSE), nullptr);
    for (LONG scope : {PT_SCOPE_USER, PT_SCOPE_JOB, PT_SCOPE_DOCUMENT})
      EXPECT_NE(store->GetItem(scope, AnyNs, 42, FALSE), nullptr);
    // Takes out the remaining scopes too, although the same constant means pages only in a lookup.
    EXPECT_EQ(store->RemoveScope(PT_SCOPE_ANYPAGE), S_OK);
    for (LONG scope : {PT_SCOPE_USER, PT_SCOPE_JOB, PT_SCOPE_DOCUMENT})
      EXPECT_EQ(store->GetItem(scope, AnyNs, 42, FALSE), nullptr);
  }
}

TEST(PtStore, ColorTypeCodeAndJobCount) {
  struct Entry {
    LONG scope;
    const char* feature;
    const char* option;
  };
  const char* colour = "psk:PageOutputColor";  // listed without a prefix: kind 1
  const char* type = "ns0000:JobDerColorTypeMode";
  // Entries are stored in the order listed, and order matters in some cases. Without a colour
  // record the code is 12, with Color it is 11, and Color together with ColorRGB gives 10.
  // Monochrome gives 12 whatever the colour type says, and a colour from the private namespace is
  // not counted.
  struct Case {
    std::vector<Entry> entries;
    DWORD expected;
  } cases[] = {
      {{}, 12},
      {{{PT_SCOPE_JOB, colour, "psk:Color"}}, 11},
      {{{PT_SCOPE_JOB, colour, "psk:Color"}, {PT_SCOPE_JOB, type, "ns0000:ColorRGB"}}, 10},
      {{{PT_SCOPE_JOB, colour, "psk:Monochrome"}, {PT_SCOPE_JOB, type, "ns0000:ColorRGB"}}, 12},
      {{{PT_SCOPE_JOB, "ns0000:PageOutputColor", "ns0000:Color"}}, 12},
      // The job ticket's colour wins over the per-user ticket's, stored first.
      {{{PT_SCOPE_USER, colour, "psk:Monochrome"}, {PT_SCOPE_JOB, colour, "psk:Color"}}, 11},
      {{{PT_SCOPE_USER, colour, "psk:Color"}, {PT_SCOPE_JOB, colour, "psk:Monochrome"}}, 12},
      // The first colour-type record decides, the per-user one when it comes first.
      {{{PT_SCOPE_USER, type, "ns0000:ColorRGB"}, {PT_SCOPE_JOB, colour, "psk:Color"},
        {PT_SCOPE_JOB, type, "ns0000:ColorCMYK"}},
       10},
  };
  for (const Case& c : cases) {
    Store store;
    for (const Entry& e : c.entries) {
      ASSERT_EQ(store.Feature(e.scope, e.feature), S_OK) << e.feature;
      // Each option follows its feature at once, so no record is left pending to swallow a later
      // value.
      ASSERT_EQ(store.Option(e.option), S_OK) << e.option;
    }
    EXPECT_EQ(store->GetColorTypeCode(), c.expected) << c.entries.size();
  }

  Store store;
  EXPECT_EQ(store->GetJobCount(), 0);
  store.Feature(PT_SCOPE_JOB, "JobDerPrintJob");
  store.Option("DerPrintNormal");
  // A normal print job record does not raise the count.
  EXPECT_EQ(store->GetJobCount(), 0);
}

// Consumers in other libraries read the records in place.
TEST(PtStore, RawLayoutAgreesWithGetItem) {
  Store store;
  store.Feature(PT_SCOPE_JOB, "psk:PageMediaSize");
  store.Option("psk:ISOA4");                       // type 1
  store.Feature(PT_SCOPE_JOB, "ns0000:DerUserName");
  store.Option("Someone", PT_VALUE_STRING);        // type 2
  store.Feature(PT_SCOPE_JOB, "psk:JobCopiesAllDocuments");
  store.Integer(3);                                // type 4
  store.Feature(PT_SCOPE_JOB, "ns0000:JobInputBin");
  // This option is unlisted, so the call fails and the record keeps the text as a keyword.
  store.Option("ns0000:Tray99");                   // type 9
  // The length is set only for records that hold text and includes the terminator: 8 for Someone,
  // 14 for ns0000:Tray99. The resolved id and the integer have length 0.
  struct Case {
    DWORD item;
    BYTE type;
    uintptr_t length;
    BYTE kind;
    const char* keyword;
  } cases[] = {{14, 1, 0, AnyNs, "psk:PageMediaSize"},
               {42, 2, 8, PrivateNs, "ns0000:DerUserName"},
               {18, 4, 0, AnyNs, "psk:JobCopiesAllDocuments"},
               {243, 9, 14, PrivateNs, "ns0000:JobInputBin"}};
  for (const Case& c : cases) {
    PtStoreValue* v = store->GetItem(PT_SCOPE_JOB, AnyNs, c.item, FALSE);
    ASSERT_NE(v, nullptr) << c.item;
    const BYTE* raw = reinterpret_cast<const BYTE*>(v);
    // GetItem returns a pointer into the record, 40 bytes past its start. The header before it
    // holds the scope at 0, the kind at 4, the item at 8, the keyword pointer at 16, its size at
    // 24 and the resolved mark at 32. Moving a field in the record breaks readers that use these
    // offsets.
    const BYTE* record = raw - 40;
    int32_t scope;
    uint32_t item, resolved;
    uint64_t length, value, keywordSize;
    const char* keyword;
    // Copied out byte by byte, so the check depends on the offsets alone and not on alignment or
    // on the declared types. The 8-byte copy of the keyword pointer presumes a 64-bit build.
    std::memcpy(&scope, record + 0, 4);
    std::memcpy(&item, record + 8, 4);
    std::memcpy(&keyword, record + 16, 8);
    std::memcpy(&keywordSize, record + 24, 8);
    std::memcpy(&resolved, record + 32, 4);
    std::memcpy(&length, raw + 8, 8);
    std::memcpy(&value, raw + 16, 8);
    EXPECT_EQ(scope, PT_SCOPE_JOB);
    EXPECT_EQ(record[4], c.kind);
    EXPECT_EQ(item, c.item);
    EXPECT_STREQ(keyword, c.keyword);
    EXPECT_EQ(keywordSize, std::strlen(c.keyword) + 1);
    // Holds for Tray99 too: the mark says that the record has received its value, not that the
    // keyword was recognised.
    EXPECT_EQ(resolved, 1u);
    EXPECT_EQ(raw[1], c.type);
    EXPECT_EQ(raw[1], v->type);
    EXPECT_EQ(length, c.length) << c.item;
    EXPECT_EQ(value, v->value);
  }
  EXPECT_EQ(store.Id(PT_SCOPE_JOB, 14), 27u);
  EXPECT_STREQ(reinterpret_cast<const char*>(store->GetItem(PT_SCOPE_JOB, AnyNs, 42, FALSE)->value), "Someone");
  EXPECT_EQ(store->GetItem(PT_SCOPE_JOB, AnyNs, 18, FALSE)->value, 3u);
}

TEST(PtStore, ReadersSeeRecordsPendingOrResolved) {
  Store store;
  constexpr LONG kPages = 10000;
  std::atomic<bool> done{false};
  std::atomic<long> seen{0};
  auto reader = [&] {
    while (!done.load()) {
      // Looks at every 97th page, 104 lookups per pass, so the readers stay close to the writer
      // instead of walking all pages.
      for (LONG page = 1; page <= kPages; page += 97) {
        PtStoreValue* v = store->GetItem(page, AnyNs, 14, FALSE);
        // The writer may not have reached this page yet.
        if (!v) continue;
        // The type is read first and with acquire order, so once it says PT_VALUE_ID the value
        // stored before it must be visible. The store in turn has to write the value before it
        // publishes the type.
        BYTE type = __atomic_load_n(&v->type, __ATOMIC_ACQUIRE);
        ASSERT_TRUE(type == PT_VALUE_NONE || type == PT_VALUE_ID);
        if (type == PT_VALUE_ID) {
          ASSERT_EQ(v->value, 27u);
          seen.fetch_add(1);
        }
      }
      // These two go over the records as well, so they run against the growing store along with
      // the lookups.
      store->GetColorTypeCode();
      store->GetJobCount();
    }
  };
  std::thread a(reader), b(reader);
  for (LONG page = 1; page <= kPages; ++page) {
    ASSERT_EQ(store.Feature(page, "psk:PageMediaSize"), S_OK);
    ASSERT_EQ(store.Option("psk:ISOA4"), S_OK);
  }
  // Set only after the last page is stored; both readers are joined before the store is checked
  // again and destroyed.
  done = true;
  a.join();
  b.join();
  // Ten samples, from page 1 to page 10000 inclusive.
  for (LONG page = 1; page <= kPages; page += 1111) EXPECT_EQ(store.Id(page, 14), 27u);
}

TEST(PtStore, SecretsNeverReachTheTrace) {
  // Installed before anything handles the password, so the parser, the store and the settings
  // layer are all covered.
  DiagCapture capture;
  const std::string secret = "S3cr3tPw";
  // The ticket through the tree and its dump.
  IXscElement root;
  XscHandle* handle = nullptr;
  ASSERT_EQ(xscCreate(&root, [] { return new IXscElement(); }, [] { return new IXscLeaf(); }, &handle), S_OK);
  std::string ticket =
      "<psf:PrintTicket xmlns:psf=\"urn:psf\" xmlns:ns0000=\"urn:private\"><psf:ParameterInit "
      "name=\"ns0000:DerPassword\"><psf:Value>" + secret + "</psf:Value></psf:ParameterInit></psf:PrintTicket>";
  ASSERT_EQ(xscParseA(handle, ticket.c_str(), ticket.size() + 1), S_OK);
  root.Dump();
  // The added text has 7 characters, so with the terminator the size is 8 more than the ticket.
  // The parse must fail, which brings in the error path with the password already in the input.
  ASSERT_EQ(xscParseA(handle, (ticket + "<broken").c_str(), ticket.size() + 8), XML_E_PARSEFAILED);
  xscDestroy(handle);
  // The store, with failures provoked around it.
  {
    // A scope of its own, so the removal of the records is captured too.
    Store store;
    ASSERT_EQ(store.Feature(PT_SCOPE_JOB, "ns0000:DerPassword"), S_OK);
    ASSERT_EQ(store.Option(secret, PT_VALUE_STRING), S_OK);
    store.Feature(PT_SCOPE_JOB, "psk:PageMediaSize");
    // The password is offered as a page size, which is not listed, so it passes through the branch
    // for unknown options.
    store.Option(secret);
    store->GetItem(PT_SCOPE_ALLPAGES, AnyNs, 44, FALSE);
    // Here the password takes the place of the feature keyword; the refusal may trace the scope
    // and the size but not the text.
    store->AddFeature(-9, secret.c_str(), secret.size() + 1);
  }
  // Items 44 and 120 through the settings layer.
  DalFixture f;
  // Tagged but without stores, so the calls pass the context check and fail later, at the point
  // where the item id is traced.
  DalContext noStores{};
  noStores.tag = DAL_UI_TAG;
  std::u16string wide = u"S3cr3tPw";
  EXPECT_EQ(dalSetStringItem(&f.context, 44, secret.c_str(), 9), S_OK);
  // Fewer bytes than the 9 of the field, so the too-short branch runs with the password in hand.
  EXPECT_EQ(dalSetStringItem(&f.context, 44, secret.c_str(), 5), S_FALSE);
  EXPECT_EQ(dalSetStringItem(&noStores, 44, secret.c_str(), 9), E_POINTER);
  // The session side is wide, so the same 8 characters and terminator take 18 bytes.
  EXPECT_EQ(dalSetStringItem(&noStores, 120, wide.c_str(), 18), E_POINTER);
  EXPECT_EQ(dalCopyItem(&f.context, 44, 120), S_OK);
  char out[9];
  DWORD needed = 0;
  EXPECT_EQ(dalGetStringItem(&noStores, 44, out, sizeof out, &needed), E_POINTER);
  EXPECT_EQ(dalGetStringItem(&f.context, 120, out, 4, &needed), S_FALSE);
  EXPECT_EQ(dalGetStringItem(&f.context, 44, out, sizeof out, &needed), S_OK);
  std::string text = capture.Text();
  EXPECT_FALSE(text.empty());
  // Shows that the failures were traced, by item id; without this the absence check below would
  // also pass on a silent sink.
  EXPECT_NE(text.find("dalSetValueItemID Error(44)"), std::string::npos);
  EXPECT_EQ(text.find(secret), std::string::npos);
}

TEST(PtStore, PublishedInTheBagAndFoundByAnotherThread) {
  // Declared before the bag, so the store outlives it. The property carries only the address, and
  // the Store object remains the owner.
  Store store;
  store.Feature(PT_SCOPE_JOB, "JobInputBin");
  store.Option("Tray3");
  IPrintPipelinePropertyBag* bag = nullptr;
  ASSERT_EQ(KeshCreatePropertyBag(&bag), S_OK);
  VARIANT v;
  VariantInit(&v);
  ptStoreToVariant(store.s, &v);
  ASSERT_EQ(bag->AddProperty(PT_STORE_PROPERTY, &v), S_OK);
  uintptr_t found = 0;
  std::thread reader([&] {
    VARIANT got;
    VariantInit(&got);
    ASSERT_EQ(bag->GetProperty(PT_STORE_PROPERTY, &got), S_OK);
    // The property was found, yet its type says empty, so a reader must take the pointer through
    // ptStoreFromVariant and cannot judge presence by vt.
    EXPECT_EQ(got.vt, VT_EMPTY);
    CPropertyMan* published = ptStoreFromVariant(got);
    ASSERT_NE(published, nullptr);
    PtStoreValue* value = published->GetItem(PT_SCOPE_JOB, AnyNs, 243, FALSE);
    found = value ? value->value : 0;
  });
  // The join comes before found is read, so the plain variable needs no lock.
  reader.join();
  EXPECT_EQ(found, 70u);
  // The entry is withdrawn before the bag is released and while the store still exists.
  EXPECT_TRUE(bag->DeleteProperty(PT_STORE_PROPERTY));
  bag->Release();
}
