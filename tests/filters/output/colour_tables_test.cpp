// The colour answers' tables and loaders on their own: the profile choice,
// the request codes, the screen-set table, the screen loader over a fixture
// resource library, the gamma patch of a profile and the gamma read through
// the communication-library stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/output/dal_render.h"
#include "filters/output/xps_bidi.h"
#include "filters/output/xps_color.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tests/filters/output/dernobidi_stub.h"
#include "tests/filters/output/fake_store.h"
#include "tests/tools/kmws/kmws_test_util.h"
#include "tests/printer_folder.h"

using namespace keshoutput;
using namespace kmwstest;

namespace {

// ---- the profile choice ----

TEST(ColourTables, ProfileChoiceEveryCell) {
  // Rows: object type, grey reproduction group; columns: 802, 803, 804, 801.
  struct Row {
    DWORD type;
    std::vector<DWORD> greys;
    // In the order of `matchings` below, with 801 last; the two arrays must be kept in step.
    WORD ids[4];
  };
  // A grey of 0 stands for a value outside the four settings and shares a row with the known greys
  // that behave alike. Types 0 and 7 show that other object types are treated as type 3.
  const std::vector<Row> rows = {
      {1, {433, 434}, {113, 115, 111, 111}}, {1, {435, 436, 0}, {112, 114, 110, 110}},
      {2, {433}, {113, 115, 111, 113}},      {2, {434, 435, 436, 0}, {112, 114, 110, 112}},
      {3, {433, 434, 435, 436}, {112, 114, 110, 114}}, {0, {433, 435}, {112, 114, 110, 114}},
      {7, {433, 434}, {112, 114, 110, 114}},
  };
  const DWORD matchings[] = {802, 803, 804, 801};
  int cells = 0;
  for (const Row& r : rows)
    for (DWORD g : r.greys)
      for (int m = 0; m < 4; ++m) {
        const ProfileChoice c = ChooseProfile(r.type, g, matchings[m]);
        const WORD want = r.ids[m];
        EXPECT_EQ(c.id, want) << "type " << r.type << " grey " << g << " matching " << matchings[m];
        // The intent follows from the profile id: 110 and 111 give 4, 112 and 113 give 2, 114 and
        // 115 give 3.
        const DWORD intent = want <= 111 ? 4 : want <= 113 ? 2 : 3;
        EXPECT_EQ(c.intent, intent) << want;
        // Any other matching value takes the 801 column.
        if (m == 3) {
          EXPECT_EQ(ChooseProfile(r.type, g, 0).id, want);
        }
        ++cells;
      }
  // The rows hold 18 type and grey pairs, times four matchings is 72 cells. The check guards
  // against loops that ran over too little.
  EXPECT_GT(cells, 60);
  // The two named cases.
  EXPECT_EQ(ChooseProfile(1, 434, 803).id, 115);
  EXPECT_EQ(ChooseProfile(1, 434, 803).intent, 3u);
  EXPECT_EQ(ChooseProfile(3, 433, 802).id, 112);
  EXPECT_EQ(ChooseProfile(3, 433, 802).intent, 2u);
}

TEST(ColourTables, ResourceIdsByCode) {
  struct Case {
    DWORD code;
    WORD id;
  };
  for (const Case& c : {Case{1, 101}, {2, 101}, {21, 101}, {5, 103}, {24, 103}, {25, 103}, {4, 115}, {23, 115},
                        {3, 0}, {22, 0}, {0, 0}, {26, 0}}) {
    // 99 marks an untouched value: the intent is written for the profile codes 4 and 23, and must
    // be left alone for the rest, including codes with no resource.
    DWORD intent = 99;
    EXPECT_EQ(ColorDataResourceId(c.code, 1, 434, 803, &intent), c.id) << c.code;
    EXPECT_EQ(intent, c.id >= 110 ? 3u : 99u) << c.code;
  }
  // The plain request: kinds 1-3 and kind 4.
  EXPECT_EQ(ColorResourceId(1, 4, 1, 433, 801), 105);
  EXPECT_EQ(ColorResourceId(2, 4, 2, 433, 801), 104);
  EXPECT_EQ(ColorResourceId(3, 5, 3, 433, 801), 103);
  // Kind 3 depends on the code as well: 5 gives 103, but the profile code 23 gives nothing.
  EXPECT_EQ(ColorResourceId(3, 23, 3, 433, 801), 0);
  EXPECT_EQ(ColorResourceId(4, 21, 1, 433, 801), 101);
  // The two lookups differ by code. Code 22 has resource 102 here and none in ColorDataResourceId,
  // while code 4 is a profile there and gives 0 here.
  EXPECT_EQ(ColorResourceId(4, 22, 1, 433, 801), 102);
  EXPECT_EQ(ColorResourceId(4, 23, 2, 435, 804), 110);
  EXPECT_EQ(ColorResourceId(4, 24, 1, 433, 801), 103);
  EXPECT_EQ(ColorResourceId(4, 25, 1, 433, 801), 103);
  EXPECT_EQ(ColorResourceId(4, 4, 1, 433, 801), 0);
  EXPECT_EQ(ColorResourceId(5, 23, 1, 433, 801), 0);
}

// ---- screens ----

TEST(ColourTables, ScreenSetTableRows) {
  // bits, dpi, level, cells, first matrix.
  const int want[12][5] = {{1, 600, 0, 1001, 201}, {1, 600, 1, 1002, 205},  {1, 600, 2, 1003, 209},
                           {2, 600, 0, 1004, 221}, {2, 600, 1, 1005, 225},  {2, 600, 2, 1006, 229},
                           {4, 600, 0, 1007, 241}, {4, 600, 1, 1008, 245},  {4, 600, 2, 1009, 249},
                           {1, 1200, 0, 1010, 301}, {1, 1200, 1, 1011, 305}, {1, 1200, 2, 1012, 309}};
  for (int i = 0; i < 12; ++i) {
    const ScreenRow& r = kHalftoneScreenTable[size_t(i)];
    EXPECT_EQ(int(r.bits), want[i][0]) << i;
    EXPECT_EQ(r.xDpi, want[i][1]) << i;
    EXPECT_EQ(r.yDpi, want[i][1]) << i;
    EXPECT_EQ(int(r.level), want[i][2]) << i;
    EXPECT_EQ(r.cells, want[i][3]) << i;
    // A row's four matrices have consecutive ids, so the first one fixes the rest: 201 means 201
    // to 204.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(r.matrices[j], want[i][4] + j) << i;
    // Addresses are compared: the lookup must return this very row, which also shows that no
    // earlier row has the same key.
    EXPECT_EQ(FindScreenRow(r.bits, r.xDpi, r.yDpi, r.level), &r);
  }
  // Each lookup spoils one part of the key: no 2-bit row at 1200 dpi, unequal x and y resolutions,
  // an unlisted depth, and a level past 2.
  EXPECT_EQ(FindScreenRow(2, 1200, 1200, 0), nullptr);
  EXPECT_EQ(FindScreenRow(1, 600, 1200, 0), nullptr);
  EXPECT_EQ(FindScreenRow(8, 600, 600, 0), nullptr);
  EXPECT_EQ(FindScreenRow(1, 600, 600, 3), nullptr);
}

class FixtureLibrary {
 public:
  FixtureLibrary() { module = LoadLibraryW(KeshWideFromUtf8(KESH_COLOUR_FIXTURE).c_str()); }
  ~FixtureLibrary() {
    if (module) FreeLibrary(module);
  }
  // Copies the bytes, so the result does not depend on the module staying loaded. An absent id
  // gives an empty vector.
  std::vector<BYTE> Resource(WORD id) const {
    const BYTE* d = nullptr;
    DWORD n = 0;
    if (!FindResourceBytes(module, id, &d, &n)) return {};
    return std::vector<BYTE>(d, d + n);
  }
  HMODULE module = nullptr;
};

// The four entries of the built-in set share one 24 x 24 matrix of 576 bytes, so the data is
// compared by address.
void ExpectBuiltin(const ScreenSet& set) {
  for (const ScreenEntry& e : set) {
    EXPECT_EQ(e.cellWidth, 24u);
    EXPECT_EQ(e.cellHeight, 24u);
    EXPECT_EQ(e.byteSize, 576u);
    EXPECT_EQ(e.data, BuiltinScreen());
  }
}

TEST(ColourTables, ScreenLoaderTakesValidRows) {
  FixtureLibrary lib;
  ASSERT_NE(lib.module, nullptr);
  struct Case {
    DWORD bits, level;
    DWORD w, h, size;
    WORD first;
  };
  // The sizes follow width x height x (2^bits - 1): 24 x 24 x 3 = 1728 for 2 bits, 32 x 32 x 1 =
  // 1024 for 1 bit, 8 x 8 x 15 = 960 for 4 bits.
  for (const Case& c : {Case{2, 1, 24, 24, 1728, 225}, Case{1, 0, 32, 32, 1024, 201}, Case{4, 0, 8, 8, 960, 241}}) {
    ScreenSet set;
    // The loader returns 0 when the set comes from the module and 1 when it fell back to the
    // built-in one.
    EXPECT_EQ(LoadScreenSetFromModule(lib.module, c.bits, 600, 600, c.level, &set), 0) << c.first;
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(set[j].cellWidth, c.w);
      EXPECT_EQ(set[j].cellHeight, c.h);
      EXPECT_EQ(set[j].byteSize, c.size);
      const std::vector<BYTE> want = lib.Resource(WORD(c.first + j));
      ASSERT_EQ(want.size(), c.size);
      EXPECT_EQ(std::vector<BYTE>(set[j].data, set[j].data + set[j].byteSize), want) << c.first + j;
    }
  }
}

TEST(ColourTables, ScreenLoaderFallsBackToTheBuiltinSet) {
  FixtureLibrary lib;
  ASSERT_NE(lib.module, nullptr);
  struct Case {
    DWORD bits;
    LONG dpi;
    DWORD level;
    const char* what;
  };
  // A row is taken whole or not at all: one short or missing matrix replaces the four entries
  // together, so matrices from two sources never mix in a set.
  for (const Case& c : {Case{1, 600, 1, "a matrix one byte short"}, Case{1, 600, 2, "a missing matrix"},
                        Case{2, 600, 0, "a cell of width 0"}, Case{4, 600, 1, "a short cell-size resource"},
                        Case{1, 1200, 0, "no cell-size resource"}, Case{2, 1200, 0, "no row"},
                        Case{2, 600, 2, "nothing of the row"}, Case{1, -1, 0, "no resolution"}}) {
    ScreenSet set;
    // Junk in the first entry shows that a fallback overwrites the caller's set rather than
    // leaving it as it was.
    set[0] = {1, 1, 1, nullptr};
    EXPECT_EQ(LoadScreenSetFromModule(lib.module, c.bits, c.dpi, c.dpi, c.level, &set), 1) << c.what;
    ExpectBuiltin(set);
  }
  ScreenSet set;
  EXPECT_EQ(LoadScreenSetFromModule(nullptr, 2, 600, 600, 1, &set), 1);
  ExpectBuiltin(set);
  // Without the model's colour data the loader gives the built-in set.
  EXPECT_EQ(LoadScreenSetResources(nullptr, 2, 600, 600, 1, &set), 1);
  ExpectBuiltin(set);
}

TEST(ColourTables, ScreenSetValidation) {
  // Sized for the largest case below, 4 x 4 positions with 15 bytes each, or 240.
  static const BYTE data[15 * 16] = {};
  ScreenSet set;
  for (ScreenEntry& e : set) e = {4, 4, 16, data};
  EXPECT_TRUE(ScreenSetValid(set, 1));
  // The same 16 bytes that suit 1 bit are too few for 2 bits, which need 4 x 4 x 3 = 48.
  EXPECT_FALSE(ScreenSetValid(set, 2));
  for (ScreenEntry& e : set) e.byteSize = 48;
  EXPECT_TRUE(ScreenSetValid(set, 2));
  for (ScreenEntry& e : set) e.byteSize = 240;
  EXPECT_TRUE(ScreenSetValid(set, 4));
  EXPECT_FALSE(ScreenSetValid(set, 8));
  // The last entry is the one spoiled, so the check has to reach the end of the set and one bad
  // entry must be enough to refuse it.
  set[3].data = nullptr;
  EXPECT_FALSE(ScreenSetValid(set, 4));
  set[3] = {0, 4, 240, data};
  EXPECT_FALSE(ScreenSetValid(set, 4));
  set[3] = {4, 4, 0, data};
  EXPECT_FALSE(ScreenSetValid(set, 4));
}

// ---- the gamma patch ----

void Put32(std::vector<BYTE>& b, size_t at, uint32_t v) {
  // Writes big-endian, as ICC profiles store numbers. The vector is not grown, so four bytes must
  // already exist at `at`.
  b[at] = BYTE(v >> 24);
  b[at + 1] = BYTE(v >> 16);
  b[at + 2] = BYTE(v >> 8);
  b[at + 3] = BYTE(v);
}

// A profile of three mft1 B2A tags (3 inputs, 4 outputs, a 2-point grid)
// and, when asked, an mft2 one in place of B2A2. Answers the profile and
// the offsets of the tags.
struct TestProfile {
  std::vector<BYTE> bytes;
  size_t tag[3];  // B2A0, B2A1, B2A2
  // The 8 x 4 is the grid table: 2 points on 3 axes make 8, with 4 output bytes each. A tag is
  // 1872 bytes and its output curves start at 848.
  static constexpr size_t kTagSize = 48 + 3 * 256 + 8 * 4 + 4 * 256;
  static constexpr size_t kCurves = 48 + 3 * 256 + 8 * 4;
};

TestProfile MakeProfile(bool mft2Last = false) {
  TestProfile p;
  // Three 12-byte entries after the count end at 168, so the tags start at 168, 2040 and 3912 and
  // the profile is 5784 bytes long.
  const size_t tagsAt = 132 + 3 * 12;
  p.bytes.assign(tagsAt + 3 * TestProfile::kTagSize, 0);
  Put32(p.bytes, 0, uint32_t(p.bytes.size()));
  Put32(p.bytes, 128, 3);
  const char* names[3] = {"B2A0", "B2A1", "B2A2"};
  for (size_t i = 0; i < 3; ++i) {
    const size_t entry = 132 + 12 * i;
    std::memcpy(&p.bytes[entry], names[i], 4);
    p.tag[i] = tagsAt + i * TestProfile::kTagSize;
    Put32(p.bytes, entry + 4, uint32_t(p.tag[i]));
    Put32(p.bytes, entry + 8, uint32_t(TestProfile::kTagSize));
    BYTE* t = &p.bytes[p.tag[i]];
    // For mft2 just the signature changes. The layout still fits the 8-bit form, so a refusal must
    // come from reading the signature.
    std::memcpy(t, mft2Last && i == 2 ? "mft2" : "mft1", 4);
    t[8] = 3;
    t[9] = 4;
    t[10] = 2;
    // The filler depends on position and tag, so a write at the wrong offset or in the wrong tag
    // shows up against the earlier copy.
    for (size_t k = 48; k < TestProfile::kTagSize; ++k) t[k] = BYTE(k * 7 + i);
  }
  return p;
}

std::vector<BYTE> Tables(BYTE seed) {
  std::vector<BYTE> t(1024);
  for (size_t i = 0; i < t.size(); ++i) t[i] = BYTE(i * 3 + seed);
  return t;
}

TEST(ColourGamma, PatchWritesTheChosenTagsOutputCurvesOnly) {
  const std::vector<BYTE> tables = Tables(5);
  for (DWORD choice : {2u, 1u, 0u}) {
    TestProfile p = MakeProfile();
    const std::vector<BYTE> before = p.bytes;
    ASSERT_EQ(updateGammaValue(p.bytes.data(), DWORD(p.bytes.size()), tables.data(), 1024, choice), S_OK);
    // The choice counts backwards through the tags: 2 is B2A0, 1 is B2A1 and 0 is B2A2.
    const size_t tag = p.tag[2 - choice];
    for (size_t i = 0; i < p.bytes.size(); ++i) {
      // For choice 1 the curves are bytes 2888 to 3911. The whole profile is compared, so a stray
      // write elsewhere fails as well.
      const bool curve = i >= tag + TestProfile::kCurves && i < tag + TestProfile::kTagSize;
      const BYTE want = curve ? tables[i - tag - TestProfile::kCurves] : before[i];
      if (p.bytes[i] != want) {
        ADD_FAILURE() << "choice " << choice << " byte " << i;
        break;
      }
    }
  }
}

TEST(ColourGamma, PatchRefusesWhatItCannotWriteSafely) {
  const std::vector<BYTE> tables = Tables(9);
  DiagCapture diag;
  {
    TestProfile p = MakeProfile(true);
    const std::vector<BYTE> before = p.bytes;
    EXPECT_EQ(updateGammaValue(p.bytes.data(), DWORD(p.bytes.size()), tables.data(), 1024, 0), E_FAIL);  // mft2
    // The tag has four outputs and needs 4 x 256 bytes, so a block for three is refused.
    EXPECT_EQ(updateGammaValue(p.bytes.data(), DWORD(p.bytes.size()), tables.data(), 768, 1), E_FAIL);  // 3 x 256
    EXPECT_EQ(updateGammaValue(p.bytes.data(), DWORD(p.bytes.size()), tables.data(), 1024, 3), E_FAIL);
    EXPECT_EQ(p.bytes, before);
  }
  {
    // Every offset against the profile's size, in an exactly sized buffer.
    TestProfile p = MakeProfile();
    // The cuts fall before the tag count at 128, inside the first tag entry, inside the head of
    // B2A1, and one byte before the end of B2A1.
    for (size_t cut : {size_t(100), size_t(140), p.tag[1] + 20, p.tag[1] + TestProfile::kTagSize - 1}) {
      std::vector<BYTE> shortProfile(p.bytes.begin(), p.bytes.begin() + long(cut));
      EXPECT_EQ(updateGammaValue(shortProfile.data(), DWORD(cut), tables.data(), 1024, 1), E_FAIL) << cut;
    }
    std::vector<BYTE> q = p.bytes;
    Put32(q, 128, 0x7FFFFFFF);  // a tag count far past the end: B2A2 is still found
    EXPECT_EQ(updateGammaValue(q.data(), DWORD(q.size()), tables.data(), 1024, 0), S_OK);
    q = p.bytes;
    // Added to the tag's offset 2040 in 32 bits, this size would wrap round to 2024 and look as if
    // it fitted.
    Put32(q, 132 + 12 + 8, 0xFFFFFFF0);  // B2A1's size past the end
    EXPECT_EQ(updateGammaValue(q.data(), DWORD(q.size()), tables.data(), 1024, 1), E_FAIL);
    q = p.bytes;
    // A grid of 200 on three axes with four outputs needs 32,000,000 bytes, in a tag of 1872.
    q[p.tag[1] + 10] = 200;  // a grid whose table would run past the tag
    EXPECT_EQ(updateGammaValue(q.data(), DWORD(q.size()), tables.data(), 1024, 1), E_FAIL);
    q = p.bytes;
    std::memcpy(&q[132 + 12], "B2Ax", 4);  // no B2A1
    EXPECT_EQ(updateGammaValue(q.data(), DWORD(q.size()), tables.data(), 1024, 1), E_FAIL);
  }
  diag.clear();
  EXPECT_EQ(updateGammaValue(nullptr, 0, tables.data(), 1024, 1), E_FAIL);
  EXPECT_NE(diag.text().find("[updateGammaValue]:invalid parameter\n"), std::string::npos) << diag.text();
}

// ---- the gamma read through the communication-library stand-in ----

// A fixture printer "KeshTest" whose "3" holds the stand-in.
class BidiPrinter {
 public:
  explicit BidiPrinter(const char* library = KESH_DERNOBIDI_STUB) : folder_(u"KeshTest") {
    folder_.Link("dernobidi64.dll", library);
    stub_ = LoadLibraryW(KeshWideFromUtf8(folder_.DriverFolder() + "/dernobidi64.dll").c_str());
    if (stub_) {
      configure_ = reinterpret_cast<DernoStubConfigureProc>(GetProcAddress(stub_, "DernoStubConfigure"));
      log_ = reinterpret_cast<DernoStubLogProc>(GetProcAddress(stub_, "DernoStubLog"));
      table_ = reinterpret_cast<DernoStubTableProc>(GetProcAddress(stub_, "DernoStubTable"));
      open_ = reinterpret_cast<DernoStubOpenHandlesProc>(GetProcAddress(stub_, "DernoStubOpenHandles"));
    }
    Configure(nullptr);
    store.Text(168, "KeshTest");
    // The handle reads through `store` rather than a snapshot: a later test removes the name from
    // the store and the next read fails. The store must therefore outlive the handle.
    dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, &store, &settings);
  }
  ~BidiPrinter() {
    // This body runs before the members are destroyed, so the handle goes while `store` still
    // exists and the library is released before `folder_`.
    dalDestroyRenderHandle(settings);
    if (stub_) FreeLibrary(stub_);
  }
  bool ready() const { return stub_ && configure_ && log_ && table_ && open_ && settings; }
  // Also starts a new log: later tests look for the absence of lines that an earlier read had
  // written.
  void Configure(const DernoStubConfig* c) {
    if (configure_) configure_(c);
  }
  std::string Log() const { return log_ ? log_() : ""; }
  std::vector<BYTE> Table(DWORD kind) const {
    std::vector<BYTE> t(256);
    table_(kind, t.data());
    return t;
  }
  LONG OpenHandles() const { return open_(); }

  FakeStore store;
  DALHANDLE settings = nullptr;

 private:
  kesh_test::PrinterFolder folder_;
  HMODULE stub_ = nullptr;
  DernoStubConfigureProc configure_ = nullptr;
  DernoStubLogProc log_ = nullptr;
  DernoStubTableProc table_ = nullptr;
  DernoStubOpenHandlesProc open_ = nullptr;
};

std::vector<BYTE> Concat(const BidiPrinter& p, std::initializer_list<DWORD> kinds) {
  std::vector<BYTE> all;
  for (DWORD k : kinds) {
    const std::vector<BYTE> t = p.Table(k);
    all.insert(all.end(), t.begin(), t.end());
  }
  return all;
}

struct GammaRead {
  HRESULT hr;
  std::vector<BYTE> tables;
};

GammaRead ReadGamma(BidiPrinter& p, DWORD mode, BOOL ordered = TRUE, DWORD bits = 2) {
  BYTE* block = nullptr;
  DWORD size = 0;
  GammaRead r;
  r.hr = BidiGetGammaValue(p.settings, 600, 600, bits, mode, ordered, &block, &size);
  if (block) r.tables.assign(block, block + size);
  // The caller owns the block and frees it with GlobalFree, so it is copied first. After a failure
  // without a block, `tables` stays empty.
  if (block) GlobalFree(block);
  return r;
}

TEST(ColourGamma, TablesComeInKindOrder) {
  BidiPrinter p;
  ASSERT_TRUE(p.ready());
  const DernoStubConfig shuffled{{3, 1, 4, 2}, kDernoStubNever, 0, FALSE};
  p.Configure(&shuffled);
  const GammaRead r = ReadGamma(p, 0);
  ASSERT_EQ(r.hr, S_OK) << p.Log();
  EXPECT_EQ(r.tables, Concat(p, {1, 2, 3, 4}));
  const std::string log = p.Log();
  EXPECT_NE(log.find("init\nopen KeshTest 1 0\ninfo 600 600 2 1\n"), std::string::npos) << log;
  // Each query asks for the size first and then for the data. The last one delivers 1024 bytes,
  // the four tables of 256.
  EXPECT_NE(log.find("query 100 size\nquery 100 16\nquery 101 size\nquery 101 16\nquery 102 size\nquery 102 1024\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("release\nclose\n"), std::string::npos) << log;
  EXPECT_EQ(p.OpenHandles(), 0);

  // Without the order flag the tables stay as delivered.
  p.Configure(&shuffled);
  EXPECT_EQ(ReadGamma(p, 2, FALSE).tables, Concat(p, {3, 1, 4, 2}));
  // Delivered in order: unchanged.
  p.Configure(nullptr);
  EXPECT_EQ(ReadGamma(p, 2).tables, Concat(p, {1, 2, 3, 4}));
  // A kind missing from the four: failure.
  const DernoStubConfig twice{{3, 1, 3, 2}, kDernoStubNever, 0, FALSE};
  // Kind 3 comes twice and kind 4 not at all, so four tables arrive but cannot be put in order.
  // The port must be closed on this path too.
  p.Configure(&twice);
  EXPECT_EQ(ReadGamma(p, 0).hr, E_FAIL);
  EXPECT_EQ(p.OpenHandles(), 0);
}

TEST(ColourGamma, SelectorsAndTheRetry) {
  BidiPrinter p;
  ASSERT_TRUE(p.ready());
  // Modes 0, 1, 2 ask for selectors 1, 2, 0.
  for (DWORD mode : {0u, 1u, 2u}) {
    p.Configure(nullptr);
    EXPECT_EQ(ReadGamma(p, mode).hr, S_OK);
    const std::string want = "info 600 600 2 " + std::to_string(mode == 0 ? 1 : mode == 1 ? 2 : 0) + "\n";
    EXPECT_NE(p.Log().find(want), std::string::npos) << p.Log();
  }
  // Error 7 for selector 2: one retry with selector 0.
  const DernoStubConfig arena{{1, 2, 3, 4}, 2, 7, FALSE};
  p.Configure(&arena);
  GammaRead r = ReadGamma(p, 1);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.tables, Concat(p, {1, 2, 3, 4}));
  std::string log = p.Log();
  EXPECT_NE(log.find("info 600 600 2 2\ninfo 600 600 2 0\nquery"), std::string::npos) << log;
  // Error 7 for another selector, or another error for selector 2: failure, no retry.
  const DernoStubConfig arena1{{1, 2, 3, 4}, 1, 7, FALSE};
  p.Configure(&arena1);
  EXPECT_EQ(ReadGamma(p, 0).hr, E_FAIL);
  log = p.Log();
  // The previous read logged exactly this line for its retry, so its absence shows that error 7
  // leads to a retry for selector 2 alone.
  EXPECT_EQ(log.find("info 600 600 2 0"), std::string::npos) << log;
  EXPECT_EQ(log.find("query"), std::string::npos) << log;
  const DernoStubConfig other{{1, 2, 3, 4}, 2, 31, FALSE};
  p.Configure(&other);
  EXPECT_EQ(ReadGamma(p, 1).hr, E_FAIL);
  EXPECT_EQ(p.OpenHandles(), 0);
  EXPECT_NE(p.Log().find("close"), std::string::npos);
  // Error 102 is not a failure.
  const DernoStubConfig current{{1, 2, 3, 4}, 1, 102, FALSE};
  p.Configure(&current);
  r = ReadGamma(p, 0);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.tables, Concat(p, {1, 2, 3, 4}));
  EXPECT_EQ(p.OpenHandles(), 0);
  // A failure while retrying fails too.
  const DernoStubConfig both{{1, 2, 3, 4}, 0, 7, FALSE};
  p.Configure(&both);
  EXPECT_EQ(ReadGamma(p, 2).hr, E_FAIL);
}

TEST(ColourGamma, PortAndLibraryFailures) {
  {
    BidiPrinter p;
    ASSERT_TRUE(p.ready());
    const DernoStubConfig closed{{1, 2, 3, 4}, kDernoStubNever, 0, TRUE};
    p.Configure(&closed);
    EXPECT_EQ(ReadGamma(p, 0).hr, E_FAIL);
    EXPECT_EQ(p.Log().find("info"), std::string::npos) << p.Log();
    // No printer name in the settings.
    p.Configure(nullptr);
    p.store.Remove(168);
    EXPECT_EQ(ReadGamma(p, 0).hr, E_FAIL);
    // An empty log, without even the init line, shows that the missing name stops the read before
    // the library is started.
    EXPECT_EQ(p.Log(), "");
    DiagCapture diag;
    BYTE* block = nullptr;
    DWORD size = 0;
    EXPECT_EQ(BidiGetGammaValue(nullptr, 600, 600, 2, 0, TRUE, &block, &size), E_FAIL);
    EXPECT_NE(diag.text().find("invalid parameter\n"), std::string::npos);
    // Modes run from 0 to 2. A refused call must leave the caller's block pointer null, so there
    // is nothing to free.
    EXPECT_EQ(BidiGetGammaValue(p.settings, 600, 600, 2, 3, TRUE, &block, &size), E_FAIL);
    EXPECT_EQ(block, nullptr);
  }
  {
    // A library without DernoGetGammaIDfromPrnInfoEx.
    BidiPrinter p(KESH_DERNOBIDI_STUB_NOQUERY);
    // This variant still exports the four test entry points, so the fixture is ready and the
    // failure belongs to the read.
    ASSERT_TRUE(p.ready());
    EXPECT_EQ(ReadGamma(p, 0).hr, E_FAIL);
    EXPECT_EQ(p.Log().find("info"), std::string::npos) << p.Log();
    EXPECT_EQ(p.OpenHandles(), 0);
  }
  {
    // No library in the driver folder.
    BidiPrinter p(KESH_COLOUR_FIXTURE_DIR "/missing.dll");
    EXPECT_EQ(ReadGamma(p, 0).hr, E_FAIL);
  }
}

}  // namespace
