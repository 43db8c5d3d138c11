// Built-in resolution and the built-in handlers' own answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ccm/rmbuiltin.h"
#include "tests/core/ccm/icctest.h"

namespace {

// A request key as a context with default attributes (engine 4) would build
// it, for an object type, a bit depth and a device colour model.
void KeyFor(uint8_t* key, int32_t objectType, int32_t bits, int32_t model) {
  // The fields are merged with OR below, so the key has to start out as all zeros.
  std::memset(key, 0, RM_KEY_BYTES);
  // Each field is encoded alone into a zeroed scratch key and then ORed into the result, so
  // earlier fields survive whatever the call does to the rest of its buffer. Setting the same
  // field twice would mix the two values, so each field is set once.
  auto set = [&](int32_t field, int32_t value) {
    uint8_t one[RM_KEY_BYTES] = {};
    RMKeySetField(field, value, one);
    for (int32_t i = 0; i < RM_KEY_BYTES; ++i) key[i] |= one[i];
  };
  set(0, objectType);
  set(1, 2);
  set(2, 2);
  set(3, 1);
  set(4, 7);
  set(5, 7);
  set(6, bits);
  set(7, 4);
  set(8, model);
}

// DLColorFormat of a halftoned or contone device: components, bits, additive.
DLColorFormat Format(int32_t components, int32_t bits, bool additive) {
  // The low bits hold the bits per component minus one, and bit 16 upwards the component count
  // minus one. Format(3, 8, true) gives 7, 2 << 16, the additive bit 13, bit 14 and 23 << 6, which
  // is 0x265C7 in all.
  DLColorFormat f = DLColorFormat(bits - 1) | DLColorFormat((components - 1) << 16);
  if (additive) f |= 1u << 13;
  // The field at bit 6 changes meaning with the depth. From 8 bits up it counts the bits of a
  // whole pixel minus one (3 components of 8 bits: 23); below that it counts the bits of one
  // component minus one (4 components of 1 bit: 0).
  if (bits >= 8) f |= (1u << 14) | DLColorFormat((bits * components - 1) << 6);
  else f |= DLColorFormat((bits - 1) << 6);
  return f;
}

// The resolver compares the job's context kind with the one its key asks for. 6 is the kind that
// goes with the engine 4 used here; KeyedFailuresAndPatternTakeover sets 1 instead and gets
// RM_WRONG_ENGINE.
struct Env : CcmEnv {
  Env() { state.contextKind = 6; }
};

// Builds the resolver's input with the key and the format taken from the same arguments, so the
// two describe one device. Only models 1 and 3 count as additive. The intent is fixed, as no case
// here depends on it.
RMResourceRequest Request(int32_t kind, int32_t code, int32_t objectType, int32_t bits, int32_t model,
                          int32_t components) {
  RMResourceRequest r{};
  r.kind = kind;
  r.code = code;
  r.objectType = objectType;
  r.intent = 6;
  r.format = Format(components, bits, model == 1 || model == 3);
  KeyFor(r.key, objectType, bits, model);
  return r;
}

// Compares addresses, not contents: a match shows that the resolver handed out the built-in block
// itself and not a copy. 0 means that the data is none of the seven profiles.
int32_t ProfileNumber(const void* data) {
  for (int32_t n = 1; n <= 7; ++n)
    if (data == RMBuiltinProfileGet(n)->data) return n;
  return 0;
}

// Lists the width of every entry in the set, whatever the number of device components, so a
// one-component device still yields four sides. Each entry must have a header, since none is
// checked for null.
std::vector<int32_t> ScreenSides(const RMResourceRequest& r) {
  std::vector<int32_t> sides;
  const auto* set = static_cast<const RMThresholdSet*>(r.data);
  for (const RMThresholdEntry& e : set->entries) sides.push_back(e.header->width);
  return sides;
}

}  // namespace

// Resolves one key twice, as kind 4 for the profile and as kind 9 for the screens. The screens
// follow the object type alone, while the profile follows the colour model and, for model 6, the
// object type too: type 3 gives profile 7 and type 1 profile 6.
TEST(BuiltinResolve, DeviceProfilesAndScreensByKey) {
  struct Case {
    const char* what;
    int32_t objectType, bits, model, components;
    int32_t profile;              // kind 4
    std::vector<int32_t> screens;  // kind 9 (empty: none, result 12)
  } cases[] = {
      {"1-bit CMYK, object type 3", 3, 1, 6, 4, 7, {32, 32, 32, 32}},
      {"1-bit CMYK, object type 1", 1, 1, 6, 4, 6, {51, 51, 12, 16}},
      {"1-bit CMYK, object type 5", 5, 1, 6, 4, 6, {80, 80, 64, 96}},
      {"2-bit CMY, object type 4", 4, 2, 4, 3, 5, {80, 80, 64, 96}},
      {"4-bit grey, object type 6", 6, 4, 1, 1, 1, {32, 32, 32, 32}},
      {"4-bit black, object type 2", 2, 4, 2, 1, 4, {80, 80, 64, 96}},
      {"1-bit RGB, object type 1", 1, 1, 3, 3, 2, {51, 51, 12, 16}},
      {"8-bit RGB", 2, 8, 3, 3, 2, {}},
      {"16-bit RGB", 2, 16, 3, 3, 2, {}},
      {"8-bit CMYK, object type 6", 6, 8, 6, 4, 7, {}},
      {"64-bit CMYK, object type 4", 4, 64, 6, 4, 6, {}},
      {"8-bit grey, every object type", 7, 8, 1, 1, 1, {}},
  };
  Env env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RMResourceRequest r = Request(4, c.model, c.objectType, c.bits, c.model, c.components);
    ASSERT_EQ(RMBuiltinResourceResolve(&r, &env.state), RM_OK);
    EXPECT_EQ(ProfileNumber(r.data), c.profile);
    EXPECT_EQ(r.size, int32_t(RMBuiltinProfileGet(c.profile)->size));
    EXPECT_EQ(r.dataFlags, RM_DATA_BORROWED);
    EXPECT_EQ(r.dataKind, RM_DATA_MEMORY);
    EXPECT_EQ(r.source, RM_FROM_HANDLER);

    RMResourceRequest s = Request(9, c.model, c.objectType, c.bits, c.model, c.components);
    const int32_t rc = RMBuiltinResourceResolve(&s, &env.state);
    // Contone depths, 8 bits and up, still have a profile but no screens. The request then carries
    // no set to look into, so the checks below are skipped.
    if (c.screens.empty()) {
      EXPECT_EQ(rc, RM_MISSING_DATA);
      continue;
    }
    ASSERT_EQ(rc, RM_OK);
    EXPECT_EQ(ScreenSides(s), c.screens);
    // The size counts the cells of the device's own components only, although the set has four
    // entries. 1-bit CMYK with object type 1 gives 51 * 51 + 51 * 51 + 12 * 12 + 16 * 16 = 5602,
    // and 4-bit grey just 32 * 32 = 1024.
    int32_t cells = 0;
    for (int32_t i = 0; i < c.components; ++i) cells += c.screens[size_t(i)] * c.screens[size_t(i)];
    EXPECT_EQ(s.size, cells);
    EXPECT_EQ(s.dataFlags, RM_DATA_BORROWED);
  }
}

// Kinds 1 to 3 are looked up by kind and code. A code may have a row for one kind and none for
// another: 39 resolves for kind 1 but not for kind 2. Profile 0 with RM_OK means that the answer
// is a table record.
TEST(BuiltinResolve, DefaultRowsAndTableRecords) {
  struct Case {
    int32_t kind, code;
    int32_t rc;
    int32_t profile;  // 0: none
    bool table;       // the built-in table record of the code
  } cases[] = {
      {1, 39, RM_OK, 1, false}, {1, 43, RM_OK, 2, false}, {1, 44, RM_OK, 3, false},
      {1, 41, RM_OK, 2, false}, {1, 42, RM_OK, 0, true},  {2, 41, RM_OK, 2, false},
      {2, 42, RM_OK, 0, true},  {3, 41, RM_OK, 2, false}, {3, 42, RM_OK, 0, true},
      // No default row: device codes without one, other codes of kinds 1 to 3.
      {2, 39, RM_MISSING_DATA, 0, false}, {1, 40, RM_MISSING_DATA, 0, false},
      {1, 45, RM_MISSING_DATA, 0, false}, {1, 0, RM_MISSING_DATA, 0, false},
  };
  Env env;
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " code " + std::to_string(c.code));
    // Every case carries the same 8-bit RGB key, so a difference in the answers can come only from
    // the kind and the code.
    RMResourceRequest r = Request(c.kind, c.code, 2, 8, 3, 3);
    ASSERT_EQ(RMBuiltinResourceResolve(&r, &env.state), c.rc);
    if (c.rc != RM_OK) continue;
    EXPECT_EQ(r.source, RM_FROM_HANDLER);
    if (c.profile) {
      EXPECT_EQ(ProfileNumber(r.data), c.profile);
    }
    if (c.table) {
      EXPECT_EQ(r.data, RMBuiltinTableGet(c.code));
      EXPECT_EQ(r.size, 32);
      EXPECT_EQ(r.dataFlags, RM_DATA_BORROWED);
      // The initialiser fills the rest with zeros, and all 16 bytes are compared: for code 42 the
      // identity is 255, 42 and fourteen zeros.
      const uint8_t identity[16] = {255, uint8_t(c.code), 0};
      EXPECT_EQ(std::memcmp(r.identity, identity, 16), 0);
      EXPECT_TRUE(RMIsBuiltinTable(c.code, r.data));
    }
  }
}

TEST(BuiltinResolve, KeyedFailuresAndPatternTakeover) {
  Env env;
  // Every object type at 1 bit: no pattern covers all seven types.
  RMResourceRequest all = Request(4, 6, 7, 1, 6, 4);
  EXPECT_EQ(RMBuiltinResourceResolve(&all, &env.state), RM_NO_BUILTIN);
  // An empty key.
  RMResourceRequest empty = Request(9, 6, 3, 1, 6, 4);
  // The key is wiped after the request is complete, so the empty key is the only thing left to
  // refuse.
  std::memset(empty.key, 0, RM_KEY_BYTES);
  EXPECT_EQ(RMBuiltinResourceResolve(&empty, &env.state), RM_BAD_ARG);
  // A kind without built-in data.
  RMResourceRequest five = Request(5, 0, 3, 1, 6, 4);
  EXPECT_EQ(RMBuiltinResourceResolve(&five, &env.state), RM_BAD_ARG);
  // Another memory mode than the job's.
  Env other;
  other.state.contextKind = 1;
  RMResourceRequest r = Request(4, 6, 3, 1, 6, 4);
  // The refused request is passed again below, with the matching job, and resolves. A refusal for
  // the wrong memory mode therefore leaves the request fit for another try.
  EXPECT_EQ(RMBuiltinResourceResolve(&r, &other.state), RM_WRONG_ENGINE);
  // The narrower key is replaced by the covering pattern: record 15.
  ASSERT_EQ(RMBuiltinResourceResolve(&r, &env.state), RM_OK);
  int32_t count = 0;
  const RMBuiltinRecord* records = RMBuiltinRecords(&count);
  ASSERT_EQ(count, 57);
  // Resolving writes to the request's key, so a caller that needs the key it asked with must keep
  // its own copy. Index 14 is the last row of the first block of fifteen: model 6 with screen
  // group 2, the pair that object type 3 selects.
  EXPECT_EQ(std::memcmp(r.key, records[14].key, RM_KEY_BYTES), 0);
  // Kinds 6 to 8 are answered without data (no built-in tables of theirs).
  RMResourceRequest t = Request(7, 6, 3, 1, 6, 4);
  // RM_OK does not promise data for these kinds, so a caller has to test the pointer as well.
  EXPECT_EQ(RMBuiltinResourceResolve(&t, &env.state), RM_OK);
  EXPECT_EQ(t.data, nullptr);
}

// Pins the order of the records, because other code and tests address them by index. The first 45
// are three blocks of five models by three screen groups; the last 12 are two blocks of six
// profiles without screens.
TEST(BuiltinResolve, RecordTableOrder) {
  int32_t count = 0;
  const RMBuiltinRecord* records = RMBuiltinRecords(&count);
  ASSERT_EQ(count, 57);
  const int32_t models[5] = {1, 2, 3, 4, 6};
  const int32_t modelProfile[5] = {1, 4, 2, 5, 6};
  for (int32_t i = 0; i < 45; ++i) {
    // Both operators bind from left to right, so this is (i % 15) / 3. Record index 20 gives 5 / 3
    // = 1, which is model 2, and group 2.
    const int32_t model = i % 15 / 3, group = i % 3;
    // Model 6 is the only one with two profiles: 6 for groups 0 and 1, and 7 for group 2.
    const int32_t profile = models[model] == 6 && group == 2 ? 7 : modelProfile[model];
    EXPECT_EQ(records[i].profile, RMBuiltinProfileGet(profile)) << "record " << i + 1;
    EXPECT_EQ(records[i].screens, RMBuiltinScreenSet(group)) << "record " << i + 1;
  }
  // Without screens there are no groups to repeat, so the two profiles of model 6 take a row each.
  // Index 51 starts the second block with profile 1 again.
  const int32_t contone[6] = {1, 4, 2, 5, 6, 7};
  for (int32_t i = 45; i < 57; ++i) {
    EXPECT_EQ(records[i].profile, RMBuiltinProfileGet(contone[(i - 45) % 6])) << "record " << i + 1;
    EXPECT_EQ(records[i].screens, nullptr);
    for (const void* table : records[i].tables) EXPECT_EQ(table, nullptr);
  }
  int32_t rows = 0;
  RMBuiltinDefaultRows(&rows);
  // One row for each of the nine kind and code pairs that DefaultRowsAndTableRecords expects to
  // resolve.
  EXPECT_EQ(rows, 9);
}

TEST(BuiltinHandlers, DefaultHandlersAndOwnAnswers) {
  EXPECT_EQ(RMDefaultHandlerGet(0), nullptr);
  for (int32_t kind = 1; kind <= 4; ++kind) EXPECT_EQ(RMDefaultHandlerGet(kind), RMColorSpaceHandler);
  for (int32_t kind : {5, 6, 7, 8, 10}) EXPECT_EQ(RMDefaultHandlerGet(kind), nullptr);
  EXPECT_EQ(RMDefaultHandlerGet(9), RMScreenHandler);

  Env env;
  RMInfo* info = nullptr;
  // The context is created but never initialised: the handlers have to give these answers from
  // their arguments alone.
  RMInfoCreate(4, &info, &env.state);
  ASSERT_NE(info, nullptr);
  int32_t out = 0;
  // The kind is judged before the operation: op 16 is unsupported for kind 1 but a bad argument
  // for kind 5, which the colour-space handler does not serve. Ops 0, 1 and 18 are bad arguments
  // even for a handler's own kind.
  struct Case {
    RMHandler handler;
    int32_t kind, op;
    RMInfo* info;
    int32_t rc;
  } cases[] = {
      {RMColorSpaceHandler, 1, 1, info, RM_BAD_ARG},      {RMScreenHandler, 9, 1, info, RM_BAD_ARG},
      {RMColorSpaceHandler, 1, 18, info, RM_BAD_ARG},     {RMScreenHandler, 9, 0, info, RM_BAD_ARG},
      {RMColorSpaceHandler, 1, 16, info, RM_UNSUPPORTED}, {RMColorSpaceHandler, 4, 17, info, RM_UNSUPPORTED},
      {RMScreenHandler, 9, 16, info, RM_UNSUPPORTED},     {RMScreenHandler, 9, 17, info, RM_UNSUPPORTED},
      {RMColorSpaceHandler, 5, 16, info, RM_BAD_ARG},     {RMColorSpaceHandler, 9, 3, info, RM_BAD_ARG},
      {RMScreenHandler, 4, 3, info, RM_BAD_ARG},          {RMScreenHandler, 9, 3, nullptr, RM_BAD_ARG},
      {RMColorSpaceHandler, 2, 3, nullptr, RM_BAD_ARG},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.handler(c.kind, c.op, c.info, &out, nullptr), c.rc) << "kind " << c.kind << " op " << c.op;
  RMInfoRingRelease(info);
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

namespace {

// A context of a job whose page has `format`, initialised with the built-in
// handlers for kinds 1 to 4 (and 9) and no host.
RMInfo* BuiltinContext(Env& env, DLColorFormat format, int32_t objectType, bool screens) {
  // The job's page format is set before RMInit, which gets the same value as an argument. The
  // caller owns the returned context and has to release its ring before env goes away.
  env.state.device.pageFormat = format;
  RMInfo* c = nullptr;
  RMInfoCreate(4, &c, &env.state);
  if (!c) return nullptr;
  RMKindList lists[3] = {};
  RMHandlerList handlers{};
  const int32_t kinds[5] = {1, 2, 3, 4, 9};
  // Kind 9 stands last in the array, so a count of 4 is enough to leave the screens out. The
  // handler pointers stay null, which selects the built-in handler of each kind.
  lists[0].count = handlers.count = screens ? 5 : 4;
  for (int32_t i = 0; i < lists[0].count; ++i) lists[0].kinds[i] = handlers.kinds[i] = kinds[i];
  EXPECT_EQ(RMInit(&env.state, nullptr, c, 4, nullptr, nullptr, objectType, lists, &handlers, format, 0), RM_OK);
  // The device space is the one the page format implies.
  const int32_t device = 254;
  EXPECT_EQ(RMSetColorSpace(c, RM_ATTR_CODE4, &device), RM_OK);
  return c;
}

}  // namespace

// Whole builds through the dispatcher with nothing but the built-in data.
TEST(BuiltinHandlers, DevicesBuildFromTheBuiltinData) {
  struct Case {
    const char* what;
    DLColorFormat format;
    int32_t objectType;
    int32_t profile;
    std::vector<int32_t> screens;
  } cases[] = {
      {"1-bit CMYK, object type 3", Format(4, 1, false), 3, 7, {32, 32, 32, 32}},
      {"1-bit CMYK, object type 1", Format(4, 1, false), 1, 6, {51, 51, 12, 16}},
      {"2-bit grey, object type 5", Format(1, 2, true), 5, 1, {80}},
      {"8-bit RGB", Format(3, 8, true), 2, 2, {}},
      {"16-bit RGB", Format(3, 16, true), 2, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A job per case, so the block count at the end has to fall back to zero for this case alone.
    Env env;
    RMInfo* info = BuiltinContext(env, c.format, c.objectType, !c.screens.empty());
    ASSERT_NE(info, nullptr);
    RMData* record = nullptr;
    ASSERT_EQ(RMDataGet(info, &record), RM_OK);
    ASSERT_NE(record, nullptr);

    int32_t count = 0, tableSize = 0;
    void* objects[4] = {};
    ASSERT_EQ(RMDataKindObjects(record, 4, &count, &tableSize, objects), RM_OK);
    ASSERT_EQ(count, 1);
    // The device space was built from the built-in profile: its ID is the identity.
    const RMBuiltinProfile* p = RMBuiltinProfileGet(c.profile);
    // Bytes 84 to 99 of an ICC header are the profile ID field.
    EXPECT_EQ(std::memcmp(static_cast<RMConversion*>(objects[0])->identity, p->data + 84, 16), 0);

    // The array still holds the kind 4 object. Clearing it keeps that pointer from being taken for
    // a screen if the next call fills fewer slots.
    std::memset(objects, 0, sizeof objects);
    ASSERT_EQ(RMDataKindObjects(record, 9, &count, &tableSize, objects), RM_OK);
    // Built screens come one per device component, so 2-bit grey has one, although the set they
    // are made from has four entries.
    ASSERT_EQ(count, int32_t(c.screens.size()));
    for (int32_t i = 0; i < count; ++i) {
      const DLScreen* screen = static_cast<RMConversion*>(objects[i])->description.screen;
      ASSERT_NE(screen, nullptr);
      // The low six bits are the depth minus one, so they are zero only for 1-bit devices. The
      // cast below holds for their screens only.
      if (c.format & 0x3F) continue;  // multi-level screens keep their cells elsewhere
      EXPECT_EQ(reinterpret_cast<const DLThresholdScreen*>(screen)->width, c.screens[size_t(i)]);
    }
    RMInfoRingRelease(info);
    EXPECT_EQ(env.BlocksInUse(), 0u);
  }
}

TEST(BuiltinHandlers, ScreenHandlerAnswersForContoneDevices) {
  Env env;
  RMInfo* info = BuiltinContext(env, Format(4, 8, false), 2, false);
  ASSERT_NE(info, nullptr);
  int32_t needed = -1;
  // Being needed does not depend on the depth: the answer is 1 for an 8-bit device too, and the
  // lack of screens shows only when the request is resolved.
  EXPECT_EQ(RMScreenHandler(9, RM_OP_NEEDED, info, &needed, nullptr), RM_OK);
  EXPECT_EQ(needed, 1);
  // The request describes the device; the built-in data has no screens for it.
  RMResourceRequest r{};
  ASSERT_EQ(RMScreenHandler(9, RM_OP_FILL, info, &r, nullptr), RM_OK);
  EXPECT_EQ(r.kind, 9);
  EXPECT_EQ(r.code, 5);  // four subtractive components
  EXPECT_EQ(r.format, Format(4, 8, false));
  EXPECT_EQ(r.data, nullptr);
  // The request filled by the previous call is passed on as it stands; resolving reads the kind,
  // key and format written there.
  EXPECT_EQ(RMScreenHandler(9, RM_OP_RESOLVE, info, &r, nullptr), RM_MISSING_DATA);
  // Code of a colour-space kind, and none for screens.
  int32_t code = -1;
  EXPECT_EQ(RMColorSpaceHandler(4, RM_OP_CODE, info, &code, nullptr), RM_OK);
  EXPECT_EQ(code, 254);
  // Reset to a value that is no code, so that finding it again proves the screen handler reports
  // success without writing anything.
  code = -1;
  EXPECT_EQ(RMScreenHandler(9, RM_OP_CODE, info, &code, nullptr), RM_OK);
  EXPECT_EQ(code, -1);
  RMInfoRingRelease(info);
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

// Private copies: data nobody owns is shared, owned data is copied, and the
// copy is freed by op 7 while borrowed data is left alone.
TEST(BuiltinHandlers, PrivateCopyAndFree) {
  Env env;
  RMInfo* info = BuiltinContext(env, Format(4, 1, false), 3, true);
  ASSERT_NE(info, nullptr);
  const RMBuiltinProfile* p = RMBuiltinProfileGet(3);
  RMResourceRequest borrowed{};
  borrowed.data = const_cast<uint8_t*>(p->data);
  borrowed.size = int32_t(p->size);
  borrowed.dataFlags = RM_DATA_BORROWED;
  RMResourceRequest shared{};
  ASSERT_EQ(RMColorSpaceHandler(4, RM_OP_COPY, info, &borrowed, &shared), RM_OK);
  EXPECT_EQ(shared.data, borrowed.data);
  // The target of a copy has to be empty. It still holds the pointer from the first call, so it is
  // refused and nothing is overwritten.
  EXPECT_EQ(RMColorSpaceHandler(4, RM_OP_COPY, info, &borrowed, &shared), RM_BAD_ARG);  // already holds data
  EXPECT_EQ(RMColorSpaceHandler(4, RM_OP_FREE, info, &shared, nullptr), RM_OK);
  // The free goes by the ownership flag, so it leaves even the pointer of borrowed data in place.
  EXPECT_EQ(shared.data, borrowed.data);

  // 64 bytes are less than the 128 of an ICC header, so the copy must go by the size given and not
  // by the contents.
  std::vector<uint8_t> block(p->data, p->data + 64);
  RMResourceRequest owned{};
  owned.data = block.data();
  owned.size = 64;
  owned.dataFlags = RM_DATA_LENT;
  RMResourceRequest copy{};
  ASSERT_EQ(RMColorSpaceHandler(1, RM_OP_COPY, info, &owned, &copy), RM_OK);
  ASSERT_NE(copy.data, owned.data);
  EXPECT_TRUE(copy.dataFlags & RM_DATA_OWNED);
  EXPECT_EQ(std::memcmp(copy.data, block.data(), 64), 0);
  EXPECT_EQ(RMColorSpaceHandler(1, RM_OP_FREE, info, &copy, nullptr), RM_OK);
  EXPECT_EQ(copy.data, nullptr);
  RMResourceRequest empty{};
  // Flagged as owned but without data, so there is nothing to copy.
  empty.dataFlags = RM_DATA_OWNED;
  RMResourceRequest none{};
  EXPECT_EQ(RMColorSpaceHandler(1, RM_OP_COPY, info, &empty, &none), RM_MISSING_DATA);

  // A host threshold set is copied with its arrays.
  uint8_t cells[4][16];
  // The thresholds run from 1 to 1 + 15 * 15 = 226, so they fit a byte and none is zero.
  for (auto& a : cells)
    for (int i = 0; i < 16; ++i) a[i] = uint8_t(1 + i * 15);
  RMHostThresholdEntry host[RM_HOST_THRESHOLD_ENTRIES] = {};
  for (int c = 0; c < 4; ++c) host[c] = {4, 4, 1, 0, cells[c]};
  RMResourceRequest screens{};
  screens.data = host;
  screens.size = int32_t(sizeof host);
  screens.dataFlags = RM_DATA_OWNED;
  // The copy needs the format to know which components the host's entries belong to, so it is set
  // before the call.
  screens.format = Format(4, 1, false);
  RMResourceRequest screenCopy{};
  ASSERT_EQ(RMScreenHandler(9, RM_OP_COPY, info, &screens, &screenCopy), RM_OK);
  auto* set = static_cast<RMThresholdSet*>(screenCopy.data);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->entries[3].header->width, 4);
  EXPECT_EQ(std::memcmp(set->entries[3].data, cells[3], 16), 0);
  // The free is given the same format as the copy was made with.
  screenCopy.format = screens.format;
  EXPECT_EQ(RMScreenHandler(9, RM_OP_FREE, info, &screenCopy, nullptr), RM_OK);
  EXPECT_EQ(screenCopy.data, nullptr);
  RMInfoRingRelease(info);
  EXPECT_EQ(env.BlocksInUse(), 0u);
}

// Validation: built-in table records pass at once; profile data must be of
// the code's colour space.
TEST(BuiltinHandlers, ValidateRequests) {
  Env env;
  RMInfo* info = BuiltinContext(env, Format(3, 8, true), 2, false);
  ASSERT_NE(info, nullptr);
  // Builds a request that is complete apart from its arguments, so each case below differs from a
  // good one in a single point.
  auto request = [&](int32_t kind, int32_t code, const void* data, int32_t size) {
    RMResourceRequest r{};
    r.kind = kind;
    r.objectType = 2;
    r.code = code;
    r.intent = 6;
    r.format = Format(3, 8, true);
    r.source = RM_FROM_HANDLER;
    r.dataKind = RM_DATA_MEMORY;
    r.data = const_cast<void*>(data);
    r.size = size;
    return r;
  };
  struct Case {
    const char* what;
    RMResourceRequest r;
    // The result code and the flag say different things. A CMYK profile for an RGB code is a
    // complete request, so RM_OK, yet not usable; a missing code or size gives RM_INCOMPLETE. A
    // caller has to look at both.
    int32_t rc, usable;
  } cases[] = {
      {"sRGB table record", request(1, 41, RMBuiltinTableGet(41), 32), RM_OK, 1},
      {"RGB profile for RGB", request(1, 43, RMBuiltinProfileGet(2)->data, int32_t(RMBuiltinProfileGet(2)->size)),
       RM_OK, 1},
      {"CMYK profile for RGB", request(1, 43, RMBuiltinProfileGet(3)->data, int32_t(RMBuiltinProfileGet(3)->size)),
       RM_OK, 0},
      {"intent 8", [&] { auto r = request(1, 41, RMBuiltinTableGet(41), 32); r.intent = 8; return r; }(),
       RM_INCOMPLETE, 0},
      {"code 0", request(1, 0, RMBuiltinTableGet(41), 32), RM_INCOMPLETE, 0},
      {"data without size", request(1, 43, RMBuiltinProfileGet(2)->data, 0), RM_INCOMPLETE, 0},
  };
  for (Case& c : cases) {
    // Starts at neither 0 nor 1, so the handler has to write the flag even when it returns
    // RM_INCOMPLETE.
    int32_t usable = -1;
    EXPECT_EQ(RMColorSpaceHandler(c.r.kind, RM_OP_VALIDATE, info, &c.r, &usable), c.rc) << c.what;
    EXPECT_EQ(usable, c.usable) << c.what;
  }
  RMInfoRingRelease(info);
  EXPECT_EQ(env.BlocksInUse(), 0u);
}
