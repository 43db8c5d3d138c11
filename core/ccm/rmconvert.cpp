// Colour conversion entry points: single colours between the roles of a
// context, colour-space references for the display list, sample runs through
// cached sampled tables, and the small converter between the built-in spaces
// (linear grey, sRGB, scRGB, Lab) and profile tables.
#include <cmath>
#include <cstring>

#include "core/ccm/rmbuiltin.h"
#include "core/ccm/rmutil.h"

namespace {

// D50 white with Y = 1, passed to the Lab conversions here and used to scale grey. Each row of kM1
// sums to one of its entries (0.4361 + 0.3851 + 0.143 = 0.9642), so RGB (1,1,1) lands exactly on
// this white. Change the white and both matrices together.
constexpr float kWhite[3] = {0.9642f, 1.0f, 0.8249f};
constexpr float kM1[9] = {0.4361f, 0.3851f, 0.143f, 0.2225f, 0.7169f, 0.0606f, 0.0139f, 0.0971f, 0.7139f};
// Inverse of kM1, XYZ (D50) back to linear RGB. Check with the white: 3.13362 * 0.9642 - 1.61687 -
// 0.49044 * 0.8249 comes to about 1.0 for red.
constexpr float kM2[9] = {3.13362f, -1.61687f, -0.49044f, -0.97865f, 1.91608f, 0.03338f, 0.0721f, -0.2291f, 1.4058f};

float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// Linear light to the sRGB encoding: 0.5 becomes about 0.735. Negative input takes the linear
// branch, so pow gets no negative base, and is then clamped to 0.
float Encode(float x) {
  float v = x <= 0.00304f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
  return Clamp01(v);
}

// Inverse of Encode, 0.5 giving about 0.214, but without its clamp: input above 1 stays above 1.
float Decode(float v) { return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

// Row-major 3x3 times a column vector. The product is gathered in r first, so in and out may be
// the same array.
void Mul(const float* m, const float* in, float* out) {
  float r[3];
  for (int i = 0; i < 3; ++i) r[i] = m[3 * i] * in[0] + m[3 * i + 1] * in[1] + m[3 * i + 2] * in[2];
  std::memcpy(out, r, sizeof r);
}

// A table whose connection space is not XYZ is handled as Lab by the helpers below.
bool IsXYZ(const CSSpace* t) { return t->header.pcs == CS_SIG_XYZ; }

// Forward table to XYZ (D50).
void ForwardToXYZ(const CSSpace* t, const float* in, float* xyz) {
  // Sized for the largest channel count, because the transform writes as many values as the table
  // has outputs; the first three are then read as XYZ or Lab.
  float pcs[CS_MAX_CHANNELS] = {};
  CSApplyTransform(t, in, pcs, 1);
  if (IsXYZ(t)) std::memcpy(xyz, pcs, 3 * sizeof(float));
  else CSLabToXYZ(pcs, xyz, kWhite);
}

// XYZ into the destination table's PCS, then through its reverse table.
void XYZToReverse(const CSSpace* t, const float* xyz, float* out) {
  float pcs[CS_MAX_CHANNELS] = {};
  if (IsXYZ(t)) std::memcpy(pcs, xyz, 3 * sizeof(float));
  else CSXYZToLab(xyz, pcs, kWhite);
  CSApplyTransform(t, pcs, out, 1);
}

// Recognises the marker identity: 255, a device space code, then zeros from byte 3 on. Byte 2 is
// not examined, so it may hold any value.
bool IsSyntheticIdentity(const uint8_t* id) {
  if (id[0] != 255 || !RMIsDeviceSpaceCode(id[1])) return false;
  for (int i = 3; i < 16; ++i)
    if (id[i]) return false;
  return true;
}

// The built-in RGB profile is sRGB. Its reverse tables (17 points over Lab)
// cannot follow sRGB's encoding near the gamut's surface: steel blue
// (70,130,180) came back from them as R 64, blue (0,0,255) as (19,14,251).
// A conversion into that profile therefore uses the sRGB encoding itself, so
// that an sRGB colour reaches it unchanged by whatever path it comes.
bool IsBuiltinSrgbTable(const CSSpace* t) {
  // An ICC header keeps its 16-byte profile ID at offset 84, hence the minimum size of 84 + 16 =
  // 100 before the comparison.
  const RMBuiltinProfile* srgb = RMBuiltinProfileGet(2);
  return t && srgb && srgb->size >= 100 && std::memcmp(t->header.profileID, srgb->data + 84, 16) == 0;
}

// The low six bits of a format hold the depth minus one (7 means 8 bits, 31 means 32), and bits 16
// to 19 hold the channel count minus one.
int32_t Bits(uint32_t format) { return int32_t(format & 0x3F) + 1; }
int32_t Comps(uint32_t format) { return int32_t((format >> 16) & 0xF) + 1; }

// Slots 0 to 3 are forward tables and 4 to 7 reverse ones, so intent index 2 reads slot 2 or slot
// 6. Null comes back for a missing array, an intent without an index or an empty slot, so callers
// must check it.
CSSpace* Table(CSSpace** tables, int32_t intent, bool reverse) {
  const int32_t idx = RMIntentIndex(intent);
  if (!tables || idx < 0) return nullptr;
  return tables[(reverse ? 4 : 0) + idx];
}

// Number of values RMBuiltinConvert leaves for a destination class. For the table class it depends
// on the reverse table, and 0 means that table is missing.
int32_t OutChannels(int32_t cls, const CSSpace* rev) {
  switch (cls) {
    case RM_CLASS_DST_TABLE: return rev ? rev->outputChannels : 0;
    case RM_CLASS_DST_GRAY: return 1;
    default: return 3;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Classes and the built-in converter

int32_t RMColorClass(int32_t code, CSSpace** tables, int32_t intentIndex, int32_t destination, int32_t* out) {
  // A real colour table takes precedence over the code. The code decides when there is no table
  // array, the index is outside 0 to 3, or the slot is empty or synthetic. The built-in sRGB
  // profile gets a class of its own as a destination; as a source it stays a table.
  if (!out) return RM_BAD_ARG;
  *out = 0;
  if (tables && intentIndex >= 0 && intentIndex < 4) {
    const CSSpace* t = tables[(destination ? 4 : 0) + intentIndex];
    // Built-in codes carry stageless records with a synthetic identity: those are no table.
    if (t && !IsSyntheticIdentity(t->header.profileID)) {
      *out = destination ? (IsBuiltinSrgbTable(t) ? RM_CLASS_DST_SRGB : RM_CLASS_DST_TABLE) : RM_CLASS_SRC_TABLE;
      return RM_OK;
    }
  }
  // These codes have a class without a table; any other code ends in RM_OUT_OF_RANGE with *out
  // left at 0.
  switch (code) {
    case 18: *out = destination ? RM_CLASS_DST_LAB : RM_CLASS_SRC_LAB; return RM_OK;
    case 40: *out = destination ? RM_CLASS_DST_GRAY : RM_CLASS_SRC_GRAY; return RM_OK;
    case 41: *out = destination ? RM_CLASS_DST_SRGB : RM_CLASS_SRC_SRGB; return RM_OK;
    case 42: *out = destination ? RM_CLASS_DST_SCRGB : RM_CLASS_SRC_SCRGB; return RM_OK;
    default: return RM_OUT_OF_RANGE;
  }
}

// Converts one colour. The class values are chosen so that the sum sc + dc names the pair, and
// each case label is such a sum. Pairs without a case return RM_BAD_ARG, for example scRGB to
// scRGB (68) or grey to Lab (257). out needs room for the reverse table's outputs when the
// destination is a table, otherwise for three values.
int32_t RMBuiltinConvert(int32_t sc, int32_t dc, const CSSpace* st, const CSSpace* dt, const float* in, float* out) {
  if (!in || !out) return RM_BAD_ARG;
  float xyz[3], v[3];
  switch (sc + dc) {
    case 33:  // linear grey -> sRGB
      out[0] = out[1] = out[2] = Encode(in[0]);
      return RM_OK;
    case 34:  // sRGB -> sRGB (another intent)
      // Both sides already carry the sRGB encoding, so the values are limited to 0..1 and not
      // encoded a second time.
      for (int i = 0; i < 3; ++i) out[i] = Clamp01(in[i]);
      return RM_OK;
    case 36:  // scRGB -> sRGB
      for (int i = 0; i < 3; ++i) out[i] = Encode(in[i]);
      return RM_OK;
    case 40:  // table -> sRGB
    case 72:  // table -> scRGB
      if (!st) return RM_BAD_ARG;
      ForwardToXYZ(st, in, xyz);
      Mul(kM2, xyz, v);
      // v is linear here. Sum 40 (sRGB) applies the encoding, while sum 72 (scRGB) keeps linear
      // values; both are clamped, so table colours outside the RGB gamut are cut at its surface.
      for (int i = 0; i < 3; ++i) out[i] = sc + dc == 40 ? Clamp01(Encode(Clamp01(v[i]))) : Clamp01(v[i]);
      return RM_OK;
    case 65:  // linear grey -> scRGB
      out[0] = out[1] = out[2] = in[0];
      return RM_OK;
    case 66:  // sRGB -> scRGB
      for (int i = 0; i < 3; ++i) out[i] = Decode(in[i]);
      return RM_OK;
    case 129:  // linear grey -> table
      if (!dt) return RM_BAD_ARG;
      // Grey is the D50 white scaled by the input, which keeps it neutral: 0.5 gives XYZ (0.4821,
      // 0.5, 0.41245).
      xyz[0] = kWhite[0] * in[0];
      xyz[1] = in[0];
      xyz[2] = kWhite[2] * in[0];
      XYZToReverse(dt, xyz, out);
      return RM_OK;
    case 130:  // sRGB -> table
    case 132:  // scRGB -> table
      if (!dt) return RM_BAD_ARG;
      // sRGB input has to be made linear before the matrix; scRGB input is linear already.
      for (int i = 0; i < 3; ++i) v[i] = sc == RM_CLASS_SRC_SRGB ? Decode(in[i]) : in[i];
      Mul(kM1, v, xyz);
      XYZToReverse(dt, xyz, out);
      return RM_OK;
    case 136: {  // table -> table
      if (!st || !dt) return RM_BAD_ARG;
      float pcs[CS_MAX_CHANNELS] = {};
      CSApplyTransform(st, in, pcs, 1);
      // The forward table's output can feed the reverse table directly when both use the same
      // connection space. Otherwise it is converted in place, with the source table's own
      // illuminant instead of kWhite.
      if (IsXYZ(st) != IsXYZ(dt)) {
        if (IsXYZ(st)) CSXYZToLab(pcs, pcs, st->pcsIlluminant);
        else CSLabToXYZ(pcs, pcs, st->pcsIlluminant);
      }
      CSApplyTransform(dt, pcs, out, 1);
      return RM_OK;
    }
    case 258:  // sRGB -> Lab
    case 260:  // scRGB -> Lab
      for (int i = 0; i < 3; ++i) v[i] = sc == RM_CLASS_SRC_SRGB ? Decode(in[i]) : in[i];
      Mul(kM1, v, xyz);
      CSXYZToLab(xyz, out, kWhite);
      return RM_OK;
    case 264:  // table -> Lab
      if (!st) return RM_BAD_ARG;
      ForwardToXYZ(st, in, xyz);
      CSXYZToLab(xyz, out, kWhite);
      return RM_OK;
    default: return RM_BAD_ARG;
  }
}

// ---------------------------------------------------------------------------
// Space references

int32_t RMColorSpaceDesc(RMSpaceInstance* s, RMSpaceDesc** out) {
  // The result points into the instance's conversion and carries no reference, so it must not
  // outlive that conversion. *out is null after a failure.
  if (!out) return RM_BAD_ARG;
  *out = nullptr;
  if (!s || !s->conversion) return RM_BAD_ARG;
  *out = &s->conversion->description.space;
  return RM_OK;
}

CSSpace** RMSpaceRefTables(RMSpaceInstance* s) {
  // The description is a union, and its space member is valid for kinds 1 to 4 alone; reading it
  // for kinds 6 to 9 would take a screen or table pointer for tables.
  if (!s || s->kind < 1 || s->kind > 4 || !s->conversion) return nullptr;
  const RMSpaceDesc& d = s->conversion->description.space;
  return d.tablesKind == 1 ? d.tables : nullptr;
}

// Finds the space description that serves spaceType in the context, building or binding what is
// missing. It may therefore run a whole record build through RMDataGet. The description and the
// instance returned are borrowed: no reference is added for the caller.
RMSpaceDesc* RMColorSpaceRetrieve(RMInfo* c, int32_t spaceType, RMSpaceInstance** outInstance) {
  if (outInstance) *outInstance = nullptr;
  const int32_t kind = RMKindFromSpaceType(spaceType, 0);
  if (!c || kind < 1 || kind > 4 || !c->data) return nullptr;
  if (!RMColorSpaceFind(kind, c)) return nullptr;
  RMMatchRecord m{};
  if (RMSpaceDescInit(c, kind, &m) != RM_OK) return nullptr;
  RMSpaceDesc* result = nullptr;
  // A round either ends the search or changes something (builds a record, fills the slot) and
  // looks again. The limit of four keeps a slot that does not settle from looping forever.
  for (int round = 0; round < 4; ++round) {
    RMSpaceInstance** slot = RMColorSpaceFind(kind, c);
    if (!slot) break;
    const int32_t code = c->code[kind - 1];
    RMSpaceInstance* s = *slot;
    // The slot already matches the context's code, so the search ends here, even when its
    // conversion has no usable tables and the result stays null.
    if (s && s->assignedCode == code) {
      if (s->conversion && s->conversion->description.space.tablesKind >= 1 &&
          s->conversion->description.space.tablesKind <= 3) {
        result = &s->conversion->description.space;
        if (outInstance) *outInstance = s;
      }
      break;
    }
    RMSpaceInstance* start = s;
    if (RMIsDynamicColorSpace(code) && !start) RMColorSpaceFindFirst(c, c->data, &start);
    // A fixed code, or a dynamic one with no instance to search from, needs the record built. If
    // the context is ready, a build has already run and would not help, so the search gives up.
    if (!RMIsDynamicColorSpace(code) || !start) {
      RMData* record = nullptr;
      if (c->ready || RMDataGet(c, &record) != RM_OK) break;
      continue;
    }
    // A dynamic code: exactly one registered instance must carry it.
    RMMatchRelease(&m, 0);
    CoreRefAddRef(start);
    m.ringStart = start;
    m.code = code;
    m.expected = 1;
    m.mode = RM_MATCH_VERIFY;
    // Binding needs exactly one match and a slot that is still empty. An instance with another
    // code already in the slot is not replaced for a dynamic code.
    if (RMColorSpaceCheckChain(&m) != RM_OK || m.exact != 1 || *slot) break;
    RMColorSpaceSetSlot(m.bound[0], slot, 0, 0);
  }
  RMMatchRelease(&m, 0);
  return result;
}

int32_t RMColorSpaceChannels(RMColorSpec* spec, RMInfo* c, int32_t spaceType) {
  if (!spec || !c) return RM_BAD_ARG;
  RMSpaceDesc* d = RMColorSpaceRetrieve(c, spaceType, nullptr);
  if (!d || !d->tables) return RM_UNSUITED;
  const int32_t kind = RMKindFromSpaceType(spaceType, 0);
  const int32_t intent = RMInfoIntentForKind(c, kind);
  if (RMIntentIndex(intent) < 0) return RM_OUT_OF_RANGE;
  // Space type 16 selects the reverse table and its output count; other types use the forward
  // table and its inputs. spec is written only after each lookup has succeeded.
  const CSSpace* t = Table(d->tables, intent, spaceType == 16);
  if (!t) return RM_UNSUITED;
  spec->channels = spaceType == 16 ? t->outputChannels : t->inputChannels;
  spec->spaceType = spaceType;
  spec->code = c->code[kind - 1];
  return RM_OK;
}

// ---------------------------------------------------------------------------
// One colour

int32_t RMConvColor(RMColorSpec* src, RMColorSpec* dst, RMInfo* c) {
  if (!src || !dst || !c) return RM_BAD_ARG;
  // Alpha takes no part in the conversion and is copied first, so dst->alpha is changed even when
  // a later step fails.
  dst->alpha = src->alpha;
  struct Side {
    int32_t code = 0, intent = 0, cls = 0;
    CSSpace** tables = nullptr;
    const CSSpace* table = nullptr;
  } s, d;
  // Fills one side: intent, then tables and table for codes that need them, then the class. Lab
  // and grey codes skip the lookup, so their tables stay null and the class follows from the code.
  auto prepare = [&](RMColorSpec* spec, Side& side, bool destination) -> int32_t {
    const int32_t kind = RMKindFromSpaceType(spec->spaceType, 0);
    side.intent = RMInfoIntentForKind(c, kind);
    if (side.intent < 1 || side.intent > 7) return RM_OUT_OF_RANGE;
    side.code = spec->code;
    if (!RMIsLabOrScGray(spec->code)) {
      RMSpaceDesc* desc = RMColorSpaceRetrieve(c, spec->spaceType, nullptr);
      if (!desc) return RM_UNSUITED;
      side.tables = desc->tables;
      side.table = Table(desc->tables, side.intent, destination);
      // The retrieval may have bound or built the slot; the code now comes from the instance in it
      // (its requested code) in place of the one in spec.
      RMKindCodeResolve(c, 0, kind, &side.code);
    }
    return RMColorClass(side.code, side.tables, RMIntentIndex(side.intent), destination ? 1 : 0, &side.cls);
  };
  int32_t rc = prepare(src, s, false);
  if (rc == RM_OK) rc = prepare(dst, d, true);
  if (rc != RM_OK) return rc;
  bool same;
  // With tables on both sides their identities decide, whatever the codes are. Tables on one side
  // only count as different, and without any tables the codes are compared.
  if (s.tables && d.tables) {
    uint8_t a[16], b[16];
    RMTableIdentity(s.tables, a);
    RMTableIdentity(d.tables, b);
    same = std::memcmp(a, b, 16) == 0;
  } else {
    same = !s.tables && !d.tables && s.code == d.code;
  }
  // sRGB has one rendering for every intent.
  if (same && (RMIntentIndex(s.intent) == RMIntentIndex(d.intent) || IsBuiltinSrgbTable(d.table))) {
    // For the same space the components are copied without conversion, provided the source has
    // just the channel count the destination expects.
    const int32_t n = d.table ? d.table->outputChannels : RMCodeChannels2(d.code);
    if (src->channels != n || n < 0 || n > 8) return RM_MISMATCH;
    std::memcpy(dst->components, src->components, sizeof(float) * size_t(n));
    dst->channels = n;
    return RM_OK;
  }
  float out[CS_MAX_CHANNELS] = {};
  rc = RMBuiltinConvert(s.cls, d.cls, s.table, d.table, src->components, out);
  if (rc != RM_OK) return rc;
  const int32_t n = OutChannels(d.cls, d.table);
  std::memcpy(dst->components, out, sizeof(float) * size_t(n));
  dst->channels = n;
  return RM_OK;
}

// ---------------------------------------------------------------------------
// Sample runs

int32_t RMBuiltinConvertRun(int32_t sc, int32_t dc, const CSSpace* st, const CSSpace* dt, CSCLUT* table,
                            int32_t gridMax) {
  // Fills a grid of gridMax + 1 points per input with converted colours, in the byte order of the
  // packed table. The caller must have allocated (gridMax + 1)^inputs * outputs entries; nothing
  // here checks the size.
  if (!table || !table->table || gridMax < 1) return RM_BAD_ARG;
  const int32_t inputs = table->inputs, outputs = table->outputs;
  const bool wide = (table->entryFormat & 0x3F) == 15;
  int32_t idx[CS_MAX_CHANNELS] = {};
  size_t total = 1;
  for (int32_t i = 0; i < inputs; ++i) total *= size_t(gridMax) + 1;
  auto* p8 = static_cast<uint8_t*>(table->table);
  auto* p16 = static_cast<uint16_t*>(table->table);
  float in[CS_MAX_CHANNELS] = {}, out[CS_MAX_CHANNELS] = {};
  for (size_t n = 0; n < total; ++n) {
    // Grid positions cover 0 to 1 with both ends included: with gridMax 16, index 0 gives 0.0, 8
    // gives 0.5 and 16 gives 1.0.
    for (int32_t i = 0; i < inputs; ++i) in[i] = float(idx[i]) / float(gridMax);
    int32_t rc = RMBuiltinConvert(sc, dc, st, dt, in, out);
    if (rc != RM_OK) return rc;
    for (int32_t k = 0; k < outputs; ++k) {
      const float v = Clamp01(out[k]);
      if (wide) *p16++ = uint16_t(std::lround(v * 65535.0f));
      else *p8++ = uint8_t(std::lround(v * 255.0f));
    }
    // Last input varies fastest.
    for (int32_t i = inputs - 1; i >= 0; --i) {
      // Counts like an odometer: with gridMax 16, {0,0,16} wraps to {0,1,0}. After the last node
      // the indices all return to zero, and total ends the loop.
      if (++idx[i] <= gridMax) break;
      idx[i] = 0;
    }
  }
  return RM_OK;
}

// On success the caller owns two allocations, the CSCLUT and its table, and must free both or hand
// them to the cache.
int32_t RMBuildSampledTable(RMData* record, RMSpaceInstance* src, RMSpaceInstance* dst, CSCLUT** out, int32_t bits) {
  if (!out) return RM_BAD_ARG;
  *out = nullptr;
  if (!record || !src || !dst || (bits != 8 && bits != 16)) return RM_BAD_ARG;
  if (src->requestedCode < 1 || src->requestedCode > 65535 || dst->requestedCode < 1 || dst->requestedCode > 65535)
    return RM_BAD_ARG;
  CSSpace** sT = RMSpaceRefTables(src);
  CSSpace** dT = RMSpaceRefTables(dst);
  if (!sT || !dT) return RM_OUT_OF_RANGE;
  if (src->intent < 1 || src->intent > 7 || dst->intent < 1 || dst->intent > 7) return RM_OUT_OF_RANGE;
  int32_t sc = 0, dc = 0;
  int32_t rc = RMColorClass(src->requestedCode, sT, RMIntentIndex(src->intent), 0, &sc);
  if (rc == RM_OK) rc = RMColorClass(dst->requestedCode, dT, RMIntentIndex(dst->intent), 1, &dc);
  if (rc != RM_OK) return rc;
  const CSSpace* fwd = Table(sT, src->intent, false);
  const CSSpace* rev = Table(dT, dst->intent, true);
  int32_t inputs, outputs;
  if (sc == RM_CLASS_SRC_TABLE) {
    if (!fwd) return RM_NO_TABLE;
    inputs = fwd->inputChannels;
  } else {
    inputs = RMCodeChannels2(src->requestedCode);
  }
  if (dc == RM_CLASS_DST_TABLE) {
    if (!rev) return RM_NO_TABLE;
    outputs = rev->outputChannels;
  } else {
    outputs = OutChannels(dc, nullptr);
  }
  if (inputs < 1 || inputs > 8 || outputs < 1 || outputs > CS_MAX_CHANNELS) return RM_BAD_ARG;
  // Grid density falls as inputs grow, to bound the size. Three inputs give 17^3 = 4913 nodes,
  // which with four 16-bit outputs take 4913 * 4 * 2 = 39304 bytes; four inputs give 9^4 = 6561
  // nodes.
  const int32_t points = inputs == 1 ? 4097 : inputs == 3 ? 17 : inputs == 4 ? 9 : 5;
  size_t entries = size_t(outputs) * (bits / 8);
  for (int32_t i = 0; i < inputs; ++i) entries *= size_t(points);
  auto* clut = static_cast<CSCLUT*>(RMAlloc(sizeof(CSCLUT), record->owner));
  if (!clut) return RM_NO_MEMORY;
  clut->table = RMAlloc(entries, record->owner);
  if (!clut->table) {
    RMFree(clut);
    return RM_NO_MEMORY;
  }
  clut->inputs = uint8_t(inputs);
  clut->outputs = uint8_t(outputs);
  clut->sourceIntent = src->intent;
  clut->destinationIntent = dst->intent;
  // Stores the depth minus one in the low six bits, where RMBuiltinConvertRun reads it to choose 8
  // or 16-bit entries. The count field holds the inputs, not the outputs.
  clut->entryFormat = uint32_t(bits - 1) | 0x3FC0u | (uint32_t(inputs - 1) << 16);
  for (int32_t i = 0; i < inputs; ++i) clut->gridPoints[i] = uint16_t(points);
  rc = RMBuiltinConvertRun(sc, dc, fwd, rev, clut, points - 1);
  if (rc != RM_OK) {
    RMFree(clut->table);
    RMFree(clut);
    return rc;
  }
  *out = clut;
  return RM_OK;
}

namespace {

// Converts each sample directly, without a grid. It serves single samples and runs for which no
// table could be allocated, and also reads 32-bit float input.
int32_t PixelPath(RMSpaceInstance* src, RMSpaceInstance* dst, const CSSpace* fwd, const CSSpace* rev,
                  const CSSampleRun* sr, CSSampleRun* dr) {
  int32_t sc = 0, dc = 0;
  int32_t rc = RMColorClass(src->requestedCode, RMSpaceRefTables(src), RMIntentIndex(src->intent), 0, &sc);
  if (rc == RM_OK) rc = RMColorClass(dst->requestedCode, RMSpaceRefTables(dst), RMIntentIndex(dst->intent), 1, &dc);
  if (rc != RM_OK) return rc;
  const int32_t sb = Bits(sr->format), db = Bits(dr->format);
  if (sb != 8 && sb != 16 && sb != 32) return RM_NO_TABLE;
  if (db != 1 && db != 2 && db != 4 && db != 8 && db != 16 && db != 32) return RM_NO_TABLE;
  const int32_t sn = Comps(sr->format), dn = Comps(dr->format);
  const int32_t produced = OutChannels(dc, rev);
  float prevIn[16], in[16] = {}, out[CS_MAX_CHANNELS] = {};
  bool havePrev = false;
  for (int32_t p = 0; p < sr->count; ++p) {
    for (int32_t k = 0; k < sn; ++k) {
      const size_t i = size_t(p) * size_t(sn) + size_t(k);
      in[k] = sb == 8    ? static_cast<const uint8_t*>(sr->data)[i] / 255.0f
              : sb == 16 ? static_cast<const uint16_t*>(sr->data)[i] / 65535.0f
                         : static_cast<const float*>(sr->data)[i];
    }
    // Runs often repeat a colour, so out is reused while the input is bitwise equal to the
    // previous one. prevIn is uninitialised until havePrev is set, which is why the flag is tested
    // first.
    if (!havePrev || std::memcmp(in, prevIn, sizeof(float) * size_t(sn)) != 0) {
      rc = RMBuiltinConvert(sc, dc, fwd, rev, in, out);
      if (rc != RM_OK) return rc;
      std::memcpy(prevIn, in, sizeof(float) * size_t(sn));
      havePrev = true;
    }
    for (int32_t k = 0; k < dn; ++k) {
      // Destination channels beyond those the converter produced are written as 0.
      const float v = Clamp01(k < produced ? out[k] : 0.0f);
      const size_t i = size_t(p) * size_t(dn) + size_t(k);
      // Depths of 1, 2 and 4 also take one byte per channel here, scaled to 0..255 and not packed.
      if (db <= 8) static_cast<uint8_t*>(dr->data)[i] = uint8_t(std::lround(v * 255.0f));
      else if (db == 16) static_cast<uint16_t*>(dr->data)[i] = uint16_t(std::lround(v * 65535.0f));
      else static_cast<float*>(dr->data)[i] = v;
    }
  }
  return RM_OK;
}

}  // namespace

int32_t RMConvertSamples(RMData* record, RMSpaceInstance* src, RMSpaceInstance* dst, const CSSampleRun* sr,
                         CSSampleRun* dr) {
  if (!record || !src || !dst || !sr || !dr || !sr->data || !dr->data) return RM_BAD_ARG;
  CSSpace** sT = RMSpaceRefTables(src);
  CSSpace** dT = RMSpaceRefTables(dst);
  if (!sT || !dT) return RM_BAD_ARG;
  if (src->intent < 1 || src->intent > 7 || dst->intent < 1 || dst->intent > 7) return RM_OUT_OF_RANGE;
  CSSpace* fwd = Table(sT, src->intent, false);
  CSSpace* rev = Table(dT, dst->intent, true);
  if (!fwd || !rev) return RM_BAD_ARG;
  // The destination may be longer than the source; its surplus samples are left untouched.
  if (sr->count < 0 || dr->count < sr->count) return RM_BAD_ARG;
  const int32_t sb = Bits(sr->format), db = Bits(dr->format);
  if (db != 1 && db != 2 && db != 4 && db != 8 && db != 16 && db != 32) return RM_NO_TABLE;
  // With the same profile on both sides, and the same intent or sRGB as the destination, values
  // are moved without colour conversion, so they cannot drift through the tables.
  if (std::memcmp(fwd->header.profileID, rev->header.profileID, 16) == 0 &&
      (src->intent == dst->intent || IsBuiltinSrgbTable(rev))) {
    const size_t n = size_t(sr->count) * size_t(Comps(dr->format));
    if (sb == 8 && db <= 8) {
      std::memcpy(dr->data, sr->data, n);
      return RM_OK;
    }
    // Narrowing keeps the high byte: 0x80FF becomes 0x80.
    if (sb == 16 && db <= 8) {
      for (size_t i = 0; i < n; ++i)
        static_cast<uint8_t*>(dr->data)[i] = uint8_t(static_cast<const uint16_t*>(sr->data)[i] >> 8);
      return RM_OK;
    }
    return RM_BAD_ARG;
  }
  // One sample is not worth a grid. Longer runs look for a cached table by source profile and
  // intent pair, and build one at the source's depth when there is none.
  if (sr->count > 1) {
    CSCLUT* clut = nullptr;
    int32_t rc = RMCacheFind(rev, fwd->header.profileID, src->intent, dst->intent, &clut);
    if (rc == RM_OK && !clut) {
      rc = RMBuildSampledTable(record, src, dst, &clut, sb);
      if (rc == RM_OK) {
        // After a successful add the table belongs to the cache and must not be freed here; after
        // a failed one both blocks are still ours.
        rc = RMCacheAdd(record->owner, fwd, rev, clut);
        if (rc != RM_OK) {
          RMFree(clut->table);
          RMFree(clut);
          clut = nullptr;
        }
      }
    }
    if (rc == RM_OK) return CSApplyCLUT(sr, dr, clut);
    // Lack of memory alone falls through to the direct conversion, since that path needs no table;
    // other errors are returned.
    if (rc != RM_NO_MEMORY) return rc;
  }
  return PixelPath(src, dst, fwd, rev, sr, dr);
}
