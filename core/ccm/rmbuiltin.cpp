// Built-in colour data tables and the resolution of a request from them.
#include "core/ccm/rmbuiltin.h"

#include <cstring>
#include <initializer_list>

namespace {

// Embedded files: profiles 1 to 7 first, then the threshold arrays.
constexpr int32_t kProfileCount = 7;
// Together with kProfileCount this sets the smallest length of kRMBuiltinData that
// RMBuiltinProfileGet accepts. The first threshold array sits at index 7 and the last at 7 + 11 =
// 18.
constexpr int32_t kThresholdCount = 12;

// Threshold array shapes, in embedding order: object group {1}, {2, 4, 5},
// {3, 6}, four colorants each. One threshold per cell.
constexpr RMThresholdHeader kThresholdHeaders[kThresholdCount] = {
    {51, 51, 1}, {51, 51, 1}, {12, 12, 1}, {16, 16, 1}, {80, 80, 1}, {80, 80, 1},
    {64, 64, 1}, {96, 96, 1}, {32, 32, 1}, {32, 32, 1}, {32, 32, 1}, {32, 32, 1},
};

// Pairs each threshold shape with its embedded bytes. The entries hold pointers into static data,
// so a set can be handed out as borrowed data without a copy.
struct ScreenSets {
  RMThresholdSet sets[3];
  ScreenSets() {
    for (int32_t g = 0; g < 3; ++g)
      for (int32_t c = 0; c < 4; ++c) {
        // One index serves both tables: group 2, colorant 1 gives i = 9, which is header 9 (32 by
        // 32) and embedded file 7 + 9 = 16. Reordering either table alone would pair bytes with
        // the wrong shape.
        const int32_t i = g * 4 + c;
        sets[g].entries[c] = {&kThresholdHeaders[i], kRMBuiltinData[kProfileCount + i].data};
      }
  }
};

// Built on the first call and kept until the program ends, so the pointers that Records and the
// requests keep into it stay valid.
const ScreenSets& Screens() {
  static const ScreenSets screens;
  return screens;
}

constexpr RMBuiltinTableRecord MakeTable(int32_t code) {
  RMBuiltinTableRecord r{};
  r.identity[0] = 255;
  r.identity[1] = uint8_t(code);
  r.one = 1;
  return r;
}
// The order matters: RMBuiltinTableGet finds a record at index code - 40, and RMIsBuiltinTable
// recognises it by its address.
constexpr RMBuiltinTableRecord kTables[3] = {MakeTable(40), MakeTable(41), MakeTable(42)};

// Object groups as object-type bit sets; model-major order inside each depth.
constexpr int32_t kGroupTypes[3][4] = {{1, 0, 0, 0}, {2, 4, 5, 0}, {3, 6, 0, 0}};
constexpr int32_t kModels[5] = {1, 2, 3, 4, 6};

// Values count from 1, so value v of a field is bit first + v - 1, low bit first within each byte.
// For a field starting at bit 10, value 4 is bit 13: byte 1, mask 32. Bits are only added, so the
// key must be cleared beforehand and the value must lie inside the field.
void SetValue(uint8_t* key, int32_t field, int32_t value) {
  const int32_t bit = kRMKeyFields[field].first + value - 1;
  key[bit >> 3] |= uint8_t(1u << (bit & 7));
}

// Profile of a colour model (and object group for CMYK: process black for
// {3, 6}, pure black otherwise).
int32_t ProfileOfModel(int32_t model, bool processBlack) {
  switch (model) {
    case 1: return 1;
    case 2: return 4;
    case 3: return 2;
    case 4: return 5;
    // The black choice matters only here. For models 1 to 4 the three object groups share one
    // profile and differ just in their screens.
    default: return processBlack ? 7 : 6;
  }
}

// A pattern open in classA, classB, rasterC and both resolutions, engine 4,
// with the given object types (7 = all), depths and model.
void Pattern(RMBuiltinRecord& r, const int32_t* types, int32_t typeCount, const int32_t* depths, int32_t depthCount,
             int32_t model) {
  // Everything below only adds bits, so the key has to start empty.
  std::memset(r.key, 0, sizeof r.key);
  for (int32_t i = 0; i < typeCount; ++i) {
    // The type lists are padded with zeros to four entries. A zero must be skipped, because
    // SetValue would turn it into the bit just before the field.
    if (types[i] == 7)
      RMKeySetField(0, 7, r.key);
    else if (types[i] > 0)
      SetValue(r.key, 0, types[i]);
  }
  for (int32_t field : {1, 2, 3, 4, 5}) {
    // Each open field is written into an empty scratch key and then merged, which leaves the
    // object-type bits already in r.key as they are.
    uint8_t open[23] = {};
    RMKeySetField(field, kRMKeyFields[field].any, open);
    for (int32_t b = 0; b < 23; ++b) r.key[b] |= open[b];
  }
  // Several depths may be set in one pattern, so that a single record answers for 16, 24, 32, 48
  // and 64 bits.
  for (int32_t i = 0; i < depthCount; ++i) SetValue(r.key, 6, depths[i]);
  SetValue(r.key, 7, 4);
  SetValue(r.key, 8, model);
}

// Fills the 57 records: 3 depths * 5 models * 3 groups = 45 halftoned ones, then 2 passes * (4 +
// 2) = 12 contone ones. The constructor leaves tables, and the screens of contone records,
// unassigned. They are null because the one instance is a static object, which is zeroed before
// its constructor runs.
struct Records {
  RMBuiltinRecord records[57];
  Records() {
    int32_t n = 0;
    // Halftoned depths: three records per model, one per object group.
    for (int32_t depth : {1, 2, 4})
      for (int32_t model : kModels)
        for (int32_t g = 0; g < 3; ++g) {
          RMBuiltinRecord& r = records[n++];
          Pattern(r, kGroupTypes[g], 4, &depth, 1, model);
          r.screens = &Screens().sets[g];
          // Group 2 is {3, 6}, the group that gets process black when the model is 6.
          r.profile = RMBuiltinProfileGet(ProfileOfModel(model, g == 2));
        }
    // Contone depths: every object type for models 1 to 4, two CMYK groups.
    const int32_t eight[1] = {8};
    const int32_t deep[5] = {16, 24, 32, 48, 64};
    const int32_t all[1] = {7};
    const int32_t pureBlack[4] = {1, 2, 4, 5};
    for (int32_t pass = 0; pass < 2; ++pass) {
      // The first pass covers 8 bits alone and the second the five deeper formats; both lead to
      // the same profiles.
      const int32_t* depths = pass == 0 ? eight : deep;
      const int32_t depthCount = pass == 0 ? 1 : 5;
      for (int32_t model = 1; model <= 4; ++model) {
        RMBuiltinRecord& r = records[n++];
        Pattern(r, all, 1, depths, depthCount, model);
        r.profile = RMBuiltinProfileGet(ProfileOfModel(model, false));
      }
      // Types 1, 2, 4 and 5 go to profile 6, and types 3 and 6 to profile 7 below, so the two
      // patterns share no object type.
      RMBuiltinRecord& pure = records[n++];
      Pattern(pure, pureBlack, 4, depths, depthCount, 6);
      pure.profile = RMBuiltinProfileGet(6);
      RMBuiltinRecord& process = records[n++];
      Pattern(process, kGroupTypes[2], 4, depths, depthCount, 6);
      process.profile = RMBuiltinProfileGet(7);
    }
  }
};

// Bits 16 to 19 of the format hold the component count less one: a 3 there means four components.
int32_t Components(DLColorFormat format) { return int32_t((format >> 16) & 15) + 1; }

}  // namespace

const RMBuiltinProfile* RMBuiltinProfileGet(int32_t n) {
  // Profile numbers start at 1. If the embedded data is shorter than 7 + 12 entries, each number
  // gives null, even one whose entry exists.
  if (n < 1 || n > kProfileCount || kRMBuiltinDataCount < kProfileCount + kThresholdCount) return nullptr;
  return &kRMBuiltinData[n - 1];
}

const RMDefaultRow* RMBuiltinDefaultRows(int32_t* count) {
  // No pair of kind and code occurs twice. A null profile is still a row that can be found: it
  // sends RMResourceResolve to the table record. Kind 4 has no row, since its profiles come from
  // the keyed records.
  static const RMDefaultRow rows[9] = {
      {1, 39, RMBuiltinProfileGet(1)}, {1, 43, RMBuiltinProfileGet(2)}, {1, 44, RMBuiltinProfileGet(3)},
      {1, 41, RMBuiltinProfileGet(2)}, {1, 42, nullptr},                {2, 41, RMBuiltinProfileGet(2)},
      {2, 42, nullptr},                {3, 41, RMBuiltinProfileGet(2)}, {3, 42, nullptr},
  };
  if (count) *count = 9;
  return rows;
}

const RMBuiltinRecord* RMBuiltinRecords(int32_t* count) {
  static const Records records;
  if (count) *count = 57;
  return records.records;
}

const RMThresholdSet* RMBuiltinScreenSet(int32_t group) {
  return group >= 0 && group < 3 ? &Screens().sets[group] : nullptr;
}

const RMBuiltinTableRecord* RMBuiltinTableGet(int32_t code) {
  return code >= 40 && code <= 42 ? &kTables[code - 40] : nullptr;
}

bool RMIsBuiltinTable(int32_t code, const void* data) {
  if (code == 18) return data == nullptr;
  // This compares addresses, not contents, so a copy of a table record does not count. The null
  // test comes first because an unknown code has a null record, which null data would otherwise
  // equal.
  return data && data == RMBuiltinTableGet(code);
}

// Overwrites the data pointer without freeing it, so the request must not own data at this point.
// RMResourceResolve clears the fields first.
int32_t RMBuiltinTableAttach(RMResourceRequest* request) {
  if (!request) return RM_BAD_ARG;
  if (request->code == 18) return request->data ? RM_OK : RM_BAD_ARG;  // Lab has no record: its data stays
  if (request->code != 41 && request->code != 42) return RM_BAD_ARG;
  const RMBuiltinTableRecord* t = RMBuiltinTableGet(request->code);
  request->data = const_cast<RMBuiltinTableRecord*>(t);
  request->dataFlags = RM_DATA_BORROWED;
  request->size = int32_t(sizeof *t);
  request->dataKind = RM_DATA_MEMORY;
  // The first byte, 255, makes this identity nonzero, so PrepareSpace takes it as it is and
  // computes no digest.
  std::memcpy(request->identity, t->identity, 16);
  return RM_OK;
}

int32_t RMKeyFind(const uint8_t* key, const RMBuiltinRecord* records, int32_t count, const RMBuiltinRecord** out) {
  if (out) *out = nullptr;
  if (!key || !records) return RM_NO_MATCH;
  // The first covering pattern wins, so the result depends on record order if patterns overlap.
  for (int32_t i = 0; i < count; ++i)
    if (RMKeyCompare(key, records[i].key, 2) == 1) {
      if (out) *out = &records[i];
      return 1;
    }
  return RM_NO_MATCH;
}

int32_t RMDefaultRowFind(const RMResourceRequest* request, const RMDefaultRow* rows, int32_t count,
                         const RMDefaultRow** out) {
  if (out) *out = nullptr;
  if (!request || !rows || request->kind < 1 || request->kind > 4) return RM_NO_MATCH;
  for (int32_t i = 0; i < count; ++i)
    if (rows[i].kind == request->kind && rows[i].code == request->code) {
      if (out) *out = &rows[i];
      return 1;
    }
  return RM_NO_MATCH;
}

// Works in two stages: it first picks a default row or a keyed record, then writes the data
// fields. An error in the first stage leaves those fields alone, though the key may already have
// been broadened.
int32_t RMResourceResolve(RMResourceRequest* request, int32_t storeMode, const RMDefaultRow* rows, int32_t rowCount,
                          const RMBuiltinRecord* records, int32_t recordCount, PDIState* owner) {
  if (!request || !rows || rowCount <= 0 || !records || recordCount <= 0 || !owner) return RM_BAD_ARG;
  if (RMOwnerMode(owner) != 6) return RM_WRONG_ENGINE;
  const int32_t kind = request->kind;
  const int32_t code = request->code;
  const RMBuiltinProfile* profile = nullptr;
  const RMBuiltinRecord* record = nullptr;
  bool keyed = kind >= 6 && kind <= 9;
  if (kind >= 1 && kind <= 4) {
    if (code == 0) return RM_MISSING_DATA;
    if (RMIsDeviceSpaceCode(code)) {
      const RMDefaultRow* row = nullptr;
      if (RMDefaultRowFind(request, rows, rowCount, &row) != 1) return RM_MISSING_DATA;
      // The profile can be null here, as for code 42; the second stage then supplies the table
      // record.
      profile = row->profile;
    } else if (kind == 4) {
      // A kind 4 request without a device-space code is looked up by key, like kinds 6 to 9.
      keyed = true;
    } else {
      return RM_MISSING_DATA;
    }
  } else if (!keyed) {
    return RM_BAD_ARG;
  }
  if (keyed) {
    if (RMKeyIsEmpty(request->key)) return RM_BAD_ARG;
    if (RMKeyFind(request->key, records, recordCount, &record) != 1) return RM_NO_BUILTIN;
    // A broader pattern answers for the key from now on.
    if (RMKeyCompare(request->key, record->key, 1) != 1) std::memcpy(request->key, record->key, RM_KEY_BYTES);
    if (kind == 4) {
      profile = record->profile;
      if (!profile) return RM_MISSING_DATA;
    }
  }

  // The old pointer is dropped, not freed, so owned data must have been released before the call.
  request->dataKind = 0;
  request->dataFlags = 0;
  request->data = nullptr;
  if (kind >= 1 && kind <= 4 && !profile) {
    // Only kinds 1 to 3 get here (kind 4 always has a profile by now).
    if (code != 18 && code != 41 && code != 42) return RM_OUT_OF_RANGE;
    // Code 18 ends with null data and size 0, which is the form RMIsBuiltinTable accepts for it.
    request->size = 0;
    if (code != 18) RMBuiltinTableAttach(request);
  } else if (kind >= 1 && kind <= 4) {
    if (storeMode == 1) {
      // The profile's own length, so that every read stays inside it.
      request->data = const_cast<uint8_t*>(profile->data);
      request->dataFlags = RM_DATA_BORROWED;
      request->size = int32_t(profile->size);
      request->dataKind = RM_DATA_MEMORY;
    } else if (storeMode == 2) {
      const size_t length = profile->name ? std::strlen(profile->name) : 0;
      // Without a name, only codes 41 and 42 can still be served, through their table records.
      if (length == 0) {
        if (RMBuiltinTableAttach(request) != RM_OK) return RM_MISSING_DATA;
      } else {
        // Five zero bytes follow the name and count in the size: a name of 8 characters gives 13.
        // The request owns this block, so FreeOwned releases it.
        char* name = static_cast<char*>(RMAlloc(length + 5, owner));
        if (!name) return RM_NO_MEMORY;
        std::memset(name, 0, length + 5);
        std::memcpy(name, profile->name, length);
        request->data = name;
        request->dataFlags = RM_DATA_OWNED;
        request->size = int32_t(length + 5);
        request->dataKind = RM_DATA_NAME;
      }
    } else {
      return RM_BAD_ARG;
    }
  } else if (kind >= 6 && kind <= 8) {
    // The tables are stored in reverse order of kind: 8, 7, 6 are at indexes 0, 1, 2. A null table
    // is no error; the request then succeeds without data.
    const void* table = record->tables[kind == 8 ? 0 : kind == 7 ? 1 : 2];
    if (table) {
      request->data = const_cast<void*>(table);
      request->dataFlags = RM_DATA_BORROWED;
      request->dataKind = RM_DATA_MEMORY;
    }
  } else {  // kind 9
    // Records for 8 bits and deeper have no screens, so a contone key ends here.
    if (!record->screens) return RM_MISSING_DATA;
    request->data = const_cast<RMThresholdSet*>(record->screens);
    request->dataFlags = RM_DATA_BORROWED;
    request->dataKind = RM_DATA_MEMORY;
    // The cells of the colorants the format has.
    int32_t size = 0;
    // The size counts threshold cells. For group 0 and four components it is 51 * 51 * 2 + 12 * 12
    // + 16 * 16 = 5602; one component gives 2601, and no format gives 0.
    const int32_t colorants = request->format == RM_NO_FORMAT ? 0 : Components(request->format);
    for (int32_t c = 0; c < colorants && c < 4; ++c) {
      const RMThresholdHeader* h = record->screens->entries[c].header;
      if (h) size += int32_t(h->width) * h->height;
    }
    request->size = size;
  }
  request->source = RM_FROM_HANDLER;
  return RM_OK;
}

int32_t RMBuiltinResourceResolve(RMResourceRequest* request, PDIState* owner) {
  int32_t rowCount = 0, recordCount = 0;
  const RMDefaultRow* rows = RMBuiltinDefaultRows(&rowCount);
  const RMBuiltinRecord* records = RMBuiltinRecords(&recordCount);
  // Store mode 1 makes profiles borrowed memory, so this path allocates no name.
  return RMResourceResolve(request, 1, rows, rowCount, records, recordCount, owner);
}
