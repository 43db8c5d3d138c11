// ICC transform builders: which tags serve which intent, which builder a
// profile gets, and the stages each builder lays down.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/ccm/csicc.h"

namespace {

// Turns an ICC profile into a table of eight CSSpace records, slots 0 to 3 forward and 4 to 7
// reverse, one for each rendering intent. CSICCBuildTransformsReason drives the work: it reads
// header and tags, maps intents to tags, chooses a template for each direction, and for slots
// still empty loads the tags and runs the template's builder. A builder opens a record with
// InitSpace, appends stages in the order they apply, and ends in Finish, which sets the PCS scale
// and leaves the record in the template. One record may fill several slots, so freeing has to look
// for duplicates.
constexpr uint32_t kAny = CSSig("****");
constexpr float kXYZScale = 1.999969482421875f;  // 65535 / 32768
// lut16 tables with a Lab PCS hold the legacy 16-bit Lab encoding, where 0xFF00
// is L* 100 and 0x8000 is a* 0; the engine's PCS takes 0xFFFF as full scale.
constexpr float kLegacyLabToPCS = 257.0f / 256.0f;  // 65535 / 65280, exact
constexpr float kPCSToLegacyLab = 256.0f / 257.0f;

uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// Signed 16.16 fixed point: 0x00018000 gives 98304 / 65536 = 1.5, and the cast to int32_t makes
// 0xFFFF0000 come out as -1.
float S15(uint32_t v) { return float(double(int32_t(v)) / 65536.0); }

struct Rule {
  uint32_t cls, space, pcs;
  int32_t kind;
  CSICCBuilder builder;
};

#define R(c, s, p, k, b) {CSSig(c), CSSig(s), CSSig(p), k, b}
// The first matching row wins, so specific rows must stand before the wildcard rows of the same
// kind. A forward "prtr" profile with RGB and a Lab PCS misses the XYZ row and ends at the
// catch-all row with CSICCBuildLUT.
const Rule kRules[] = {
    R("scnr", "GRAY", "****", CS_KIND_FORWARD, CSICCBuildGray),
    R("scnr", "RGB ", "****", CS_KIND_FORWARD, CSICCBuildMatrixTRC),
    R("scnr", "****", "****", CS_KIND_FORWARD, CSICCBuildLUT),
    R("scnr", "GRAY", "****", CS_KIND_REVERSE, CSICCBuildGray),
    R("scnr", "RGB ", "****", CS_KIND_REVERSE, CSICCBuildMatrixTRC),
    R("scnr", "****", "****", CS_KIND_REVERSE, CSICCBuildLUT),
    R("mntr", "GRAY", "****", CS_KIND_FORWARD, CSICCBuildGray),
    R("mntr", "RGB ", "****", CS_KIND_FORWARD, CSICCBuildMatrixTRC),
    R("mntr", "****", "****", CS_KIND_FORWARD, CSICCBuildLUT),
    R("mntr", "GRAY", "****", CS_KIND_REVERSE, CSICCBuildGray),
    R("mntr", "RGB ", "****", CS_KIND_REVERSE, CSICCBuildMatrixTRC),
    R("mntr", "****", "****", CS_KIND_REVERSE, CSICCBuildLUT),
    R("prtr", "GRAY", "XYZ ", CS_KIND_FORWARD, CSICCBuildGray),
    R("prtr", "RGB ", "XYZ ", CS_KIND_FORWARD, CSICCBuildMatrixTRC),
    R("prtr", "CMYK", "Lab ", CS_KIND_FORWARD, CSICCBuildLUT),
    R("prtr", "GRAY", "XYZ ", CS_KIND_REVERSE, CSICCBuildGray),
    R("prtr", "RGB ", "XYZ ", CS_KIND_REVERSE, CSICCBuildMatrixTRC),
    R("prtr", "CMYK", "Lab ", CS_KIND_REVERSE, CSICCBuildLUT),
    R("spac", "****", "****", CS_KIND_FORWARD, CSICCBuildLUT),
    R("spac", "****", "****", CS_KIND_REVERSE, CSICCBuildLUT),
    R("nmcl", "****", "****", CS_KIND_NAMED, CSICCBuildNamed),
    R("****", "****", "****", CS_KIND_FORWARD, CSICCBuildLUT),
    R("****", "****", "****", CS_KIND_REVERSE, CSICCBuildLUT),
    // The PostScript kinds: the template's builder is the writer.
    R("scnr", "GRAY", "****", CS_KIND_PS_CSA, CSICCWriteCSAGray),
    R("scnr", "RGB ", "****", CS_KIND_PS_CSA, CSICCWriteCSARGB),
    R("scnr", "****", "****", CS_KIND_PS_CSA, CSICCWriteCSALut),
    R("mntr", "GRAY", "****", CS_KIND_PS_CSA, CSICCWriteCSAGray),
    R("mntr", "RGB ", "****", CS_KIND_PS_CSA, CSICCWriteCSARGB),
    R("mntr", "****", "****", CS_KIND_PS_CSA, CSICCWriteCSALut),
    R("****", "****", "****", CS_KIND_PS_CSA, CSICCWriteCSALut),
    R("prtr", "GRAY", "XYZ ", CS_KIND_PS_CRD, CSICCWriteCRDGray),
    R("prtr", "RGB ", "XYZ ", CS_KIND_PS_CRD, CSICCWriteCRDXYZ),
    R("prtr", "RGB ", "Lab ", CS_KIND_PS_CRD, CSICCWriteCRDLab),
    R("prtr", "CMYK", "XYZ ", CS_KIND_PS_CRD, CSICCWriteCRDXYZ),
    R("prtr", "CMYK", "Lab ", CS_KIND_PS_CRD, CSICCWriteCRDLab),
    R("spac", "****", "XYZ ", CS_KIND_PS_CRD, CSICCWriteCRDXYZ),
};
#undef R

bool Match(uint32_t row, uint32_t value) { return row == kAny || row == value; }

}  // namespace

// Flag 0x1 records that the builder came from the rules; the driver clears such a builder before
// it releases the template. Without a matching row the template is left untouched. CS_KIND_PS_CRD
// has no catch-all row, so a "mntr" profile gets -12 for it.
int CSICCSelectBuilder(CSICCTemplate* t, const CSICCHeader* h) {
  for (const Rule& r : kRules)
    if (r.kind == t->kind && Match(r.cls, h->deviceClass) && Match(r.space, h->colorSpace) && Match(r.pcs, h->pcs)) {
      t->builder = r.builder;
      t->flags |= 0x1;
      return 0;
    }
  return -12;
}

// ---- matrix helpers ----

int CSIsIdentityMatrix(const float* m) {
  return m[0] == 1.0f && m[4] == 1.0f && m[8] == 1.0f && m[1] == 0.0f && m[2] == 0.0f && m[3] == 0.0f &&
         m[5] == 0.0f && m[6] == 0.0f && m[7] == 0.0f;
}

// Works with a tolerance: values within 0.01 of zero count as zero. An offset of {0.005, 0, 0}
// therefore yields no offset stage in CSICCBuildLUT.
int CSHasNonZero(int n, const float* v) {
  for (int i = 0; i < n; ++i)
    if (v[i] - 0.01f > 0.0f || v[i] + 0.01f < 0.0f) return 1;
  return 0;
}

void CSTransposeMatrix(float* m) {
  std::swap(m[1], m[3]);
  std::swap(m[2], m[6]);
  std::swap(m[5], m[7]);
}

// Divides the cofactors by the determinant, in double precision. A determinant closer to zero than
// 0.00001 is replaced by 0.00001, which avoids a division by zero; the result is still 0 in that
// case, so the return value does not tell a caller that the matrix was singular.
int CSInvertMatrix(float* m) {
  if (!m) return -21;
  double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  double c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
  double det = a * c00 + b * c01 + c * c02;
  if (det > -0.00001 && det < 0.00001) det = 0.00001;
  double inv[9] = {c00, -(b * i - c * h), b * f - c * e, c01, a * i - c * g, -(a * f - c * d),
                   c02, -(a * h - b * g), a * e - b * d};
  for (int k = 0; k < 9; ++k) m[k] = float(inv[k] / det);
  return 0;
}

// Fills the diagonal of a matrix that must be all zero on entry. Intent 3 also scales by the media
// white relative to the illuminant: with xyzFlag 0, illuminant 1.0 and media white 0.8, the
// forward entry is 0.8 and the reverse entry 1.25, so the two cancel.
int CSICCSetPCSScale(const CSICCColorimetry* c, float* matrix, int xyzFlag, int32_t kind) {
  if (CSHasNonZero(9, matrix)) return -21;
  const bool reverse = kind == CS_KIND_REVERSE;
  // Going in reverse the matrix is applied to PCS values before the stages,
  // so it holds the reciprocal ratios.
  float base = xyzFlag ? (reverse ? 1.0f / kXYZScale : kXYZScale) : 1.0f;
  for (int k = 0; k < 3; ++k) {
    float v = base;
    if (c->intent == 3) {
      if (reverse) {
        // The negated comparison refuses NaN as well as zero and negative values before the
        // division.
        if (!(c->mediaWhite[k] > 0.0f)) return -21;
        v = base * c->illuminant[k] / c->mediaWhite[k];
      } else {
        v = base * c->mediaWhite[k] / c->illuminant[k];
      }
    }
    matrix[4 * k] = v;
  }
  return CSHasNonZero(9, matrix) ? 0 : -21;
}

// ---- records and stages ----

void CSSpaceRelease(PDIState*, CSSpace* record) {
  // Only this local copy is set to null, so callers have to clear their own pointers to the
  // record.
  CSSpace* r = record;
  CSFreeColorSpace(&r, 1);
}

void CSICCFreeTransforms(PDIState* owner, CSSpace** table) {
  if (!table) return;
  for (int i = 0; i < 8; ++i) {
    CSSpace* r = table[i];
    if (!r) continue;
    // Aliases are cleared before the release. If slots 0, 1 and 3 share a record, the pass at 0
    // empties all three and the later passes skip them, which prevents a second free.
    for (int j = i; j < 8; ++j)
      if (table[j] == r) table[j] = nullptr;
    CSSpaceRelease(owner, r);
  }
  CoreFree(table);
}

namespace {

// Returns zeroed memory, or null when the owner has no context or the allocation fails. A size of
// zero is raised to 1, so a curve with no entries still gets a block and is not taken for a
// failure.
void* Alloc(CSICCTemplate* t, size_t n) {
  PMContext* ctx = CSOwnerMemory(t->owner);
  void* p = ctx ? CoreAlloc(ctx, n ? n : 1, PM_HERE) : nullptr;
  if (p) std::memset(p, 0, n ? n : 1);
  return p;
}

// For sets that no stage has taken over. It copes with half-filled sets because the memory starts
// zeroed: a channel not yet reached has kind 0, and a failed table allocation leaves a null table.
void FreeCurves(CSCurve* set) {
  if (!set) return;
  for (int i = 0; i < CS_MAX_CHANNELS; ++i)
    if (set[i].kind == 1 && set[i].sampled.table) CoreFree(set[i].sampled.table);
  CoreFree(set);
}

int InitSpace(CSICCTemplate* t, CSSpace** out) {
  *out = nullptr;
  if (!t->colorimetry) return -1;
  // A profile ID of zeros is refused, so the header must have one before a builder runs; the
  // driver computes it when the profile carries none.
  bool zero = true;
  for (uint8_t b : t->header.profileID) zero = zero && b == 0;
  if (zero) return -26;
  int32_t intent = t->colorimetry->intent;
  if (intent < 0 || intent > 3) return -3;
  if (t->kind != CS_KIND_FORWARD && t->kind != CS_KIND_REVERSE) return -24;
  int dev = CSICCChannelCount(t->header.colorSpace), pcs = CSICCChannelCount(t->header.pcs);
  // The working colour holds eight channels.
  if (dev < 1 || dev > CS_MAX_CHANNELS || pcs < 1 || pcs > CS_MAX_CHANNELS) return -18;
  CSSpace* s = CSSpaceAlloc(t->owner);
  if (!s) return -1;
  // Indexed by the ICC intent, which the range check above keeps within 0 to 3.
  static constexpr int32_t kIntent[4] = {6, 4, 5, 3};
  s->header = t->header;
  std::memcpy(s->header.profileID, t->header.profileID, 16);
  bool fwd = t->kind == CS_KIND_FORWARD;
  s->direction = fwd ? 0 : 1;
  s->intent = kIntent[intent];
  int devFamily = CSICCSpaceFamily(t->header.colorSpace);
  s->inputFamily = fwd ? devFamily : 35;
  s->outputFamily = fwd ? 35 : devFamily;
  // The PCS is the output side going forward and the input side in reverse: CMYK with a Lab PCS
  // has 4 channels in and 3 out forward, 3 in and 4 out in reverse.
  s->inputChannels = uint8_t(fwd ? dev : pcs);
  s->outputChannels = uint8_t(fwd ? pcs : dev);
  const CSICCColorimetry* c = t->colorimetry;
  std::memcpy(s->pcsIlluminant, c->illuminant, sizeof(s->pcsIlluminant));
  std::memcpy(s->mediaWhite, c->mediaWhite, sizeof(s->mediaWhite));
  std::memcpy(s->mediaBlack, c->mediaBlack, sizeof(s->mediaBlack));
  *out = s;
  return 0;
}

// Frees stage data by its kind, since curve sets and lookup tables own further blocks. It must
// know the same owning kinds as CSFreeColorSpace, which does this for stages already in a record.
void FreeStageData(void* data, int32_t kind) {
  if (kind == CS_STAGE_INPUT_CURVES || kind == CS_STAGE_OUTPUT_CURVES) {
    FreeCurves(static_cast<CSCurve*>(data));
    return;
  }
  if (kind == CS_STAGE_CLUT) CoreFree(static_cast<CSCLUTStage*>(data)->table);
  CoreFree(data);
}

// Appends a stage that takes `data`; on failure the data is freed here.
int AddStage(CSICCTemplate* t, CSSpace* rec, void* data, int32_t kind) {
  // A caller must not touch the data after a failed call, since both failure paths have already
  // freed it.
  if (rec->stageCount >= CS_MAX_STAGES) {
    FreeStageData(data, kind);
    return -25;
  }
  auto* st = static_cast<CSStage*>(Alloc(t, sizeof(CSStage)));
  if (!st) {
    FreeStageData(data, kind);
    return -1;
  }
  st->kind = kind;
  st->data = data;
  rec->stages[rec->stageCount++] = st;
  return 0;
}

// The stage gets its own copy, so callers may pass arrays on the stack or values inside the
// template.
int AddFloats(CSICCTemplate* t, CSSpace* rec, const float* v, int n, int32_t kind) {
  auto* f = static_cast<float*>(Alloc(t, sizeof(float) * n));
  if (!f) return -1;
  std::memcpy(f, v, sizeof(float) * n);
  return AddStage(t, rec, f, kind);
}

int AllocCurves(CSICCTemplate* t, CSCurve** set) {
  // Always a full set: stages apply the record's channel count.
  *set = static_cast<CSCurve*>(Alloc(t, sizeof(CSCurve) * CS_MAX_CHANNELS));
  return *set ? 0 : -1;
}

// A curve record from a parsed curv/para tag (slot) or from a raw table.
int MakeCurve(CSICCTemplate* t, const CSICCTagSlot* slot, const uint8_t* raw, int precision, int channel,
              uint32_t entries, CSCurve* set) {
  // On failure the channel may be left with kind 1 and a null table; the caller then frees the
  // whole set with FreeCurves.
  CSCurve& c = set[channel];
  if (slot) {
    const uint8_t* d = slot->data;
    if (!d || slot->size < 12) return -13;
    // Only the type word is swapped here. The count, the parameters and the curve entries are used
    // as they stand, so they must already be in host order when this runs.
    uint32_t type = __builtin_bswap32(Get32(d));
    if (Get32(d + 4) != 0) return -14;
    if (type == CSSig("curv")) {
      uint32_t count = Get32(d + 8);
      // The sum is done in 64 bits because a count of 0x80000000 would double to 0 in 32 bits and
      // pass the test.
      if (uint64_t(count) * 2 + 12 > slot->size) return -18;
      c.kind = 1;
      c.format = 16;
      c.sampled.count = count;
      c.sampled.table = Alloc(t, size_t(count) * 2);
      if (!c.sampled.table) return -1;
      std::memcpy(c.sampled.table, d + 12, size_t(count) * 2);
      return 0;
    }
    if (type == CSSig("para")) {
      uint16_t ftype;
      std::memcpy(&ftype, d + 8, 2);
      static constexpr int kCount[5] = {1, 3, 4, 5, 7};
      // The type is tested first, so kCount is not read past its end. Type 3 has five parameters
      // and needs 12 + 4 * 5 = 32 bytes.
      if (ftype > 4 || 12 + 4u * kCount[ftype] > slot->size) return -3;
      c.kind = 2;
      // For a parametric curve the format field holds the function type, for a sampled one the
      // bits of an entry.
      c.format = ftype;
      for (int i = 0; i < kCount[ftype]; ++i) c.params[i] = S15(Get32(d + 12 + 4 * i));
      return 0;
    }
    return -3;
  }
  size_t bytes = size_t(entries) * (precision == 16 ? 2 : 1);
  c.kind = 1;
  c.format = uint16_t(precision);
  c.sampled.count = entries;
  c.sampled.table = Alloc(t, bytes);
  if (!c.sampled.table) return -1;
  std::memcpy(c.sampled.table, raw, bytes);
  return 0;
}

// Collects the curves stored under base, base + 1 and so on into one stage. If no curve exists, or
// those present are identities, it returns 0 and adds nothing. If only some are identities, their
// channels keep kind 0 in the set.
int AddCurveStageAB(CSICCTemplate* t, uint32_t base, uint32_t channels, int32_t kind, CSSpace* rec) {
  bool any = false;
  for (uint32_t i = 0; i < channels; ++i) any = any || CSICCFindNode(t, base + i);
  if (!any) return 0;
  CSCurve* set;
  if (AllocCurves(t, &set) != 0) return -1;
  int made = 0;
  for (uint32_t i = 0; i < channels && i < CS_MAX_CHANNELS; ++i) {
    CSICCDataNode* n = CSICCFindNode(t, base + i);
    if (!n || (n->flags & CS_TAG_IDENTITY)) continue;
    int rc = MakeCurve(t, &n->slot, nullptr, 16, int(i), 0, set);
    if (rc != 0) {
      FreeCurves(set);
      return rc;
    }
    ++made;
  }
  if (!made) {
    FreeCurves(set);
    return 0;
  }
  return AddStage(t, rec, set, kind);
}

int AddCurveStageMft(CSICCTemplate* t, uint32_t code, uint32_t channels, const CSICCLutDesc* desc, int32_t kind,
                     CSSpace* rec) {
  CSICCDataNode* n = CSICCFindNode(t, code);
  if (!n || (n->flags & CS_TAG_IDENTITY)) return 0;
  const int precision = desc->type == CSSig("mft2") ? 16 : 8;
  const uint32_t entries = code == CSSig("mfti") ? desc->inEntries : desc->outEntries;
  const size_t unit = precision == 16 ? 2 : 1;
  // Three channels of 256 entries at two bytes need 1536 bytes behind the pointer. The channel
  // tables lie one after another, so channel 2 starts at byte 1024.
  if (uint64_t(channels) * entries * unit > n->extent) return -13;
  CSCurve* set;
  if (AllocCurves(t, &set) != 0) return -1;
  for (uint32_t i = 0; i < channels && i < CS_MAX_CHANNELS; ++i) {
    int rc = MakeCurve(t, nullptr, n->pointer + i * entries * unit, precision, int(i), entries, set);
    if (rc != 0) {
      FreeCurves(set);
      return rc;
    }
  }
  return AddStage(t, rec, set, kind);
}

int AddCLUTStage(CSICCTemplate* t, CSSpace* rec, const CSICCDataNode* grid, const CSICCLutDesc* desc) {
  const int bits = (grid->flags & 0x1) ? 16 : 8;
  uint64_t values = rec->outputChannels;
  // One value for each output at each grid point. Four inputs with 9 points each and three outputs
  // give 6561 * 3 = 19683 values, or 39366 bytes at 16 bits. The record's channel counts can be
  // used because CSICCBuildLUT has compared them with the tag's.
  for (int i = 0; i < rec->inputChannels; ++i) values *= desc->grid[i];
  uint64_t bytes = values * (bits / 8);
  if (values == 0 || bytes > grid->extent) return -13;
  auto* st = static_cast<CSCLUTStage*>(Alloc(t, sizeof(CSCLUTStage)));
  if (!st) return -1;
  st->entryBits = uint16_t(bits);
  for (int i = 0; i < rec->inputChannels; ++i) st->gridPoints[i] = uint16_t(desc->grid[i]);
  st->table = Alloc(t, size_t(bytes));
  if (!st->table) {
    CoreFree(st);
    return -1;
  }
  std::memcpy(st->table, grid->pointer, size_t(bytes));
  return AddStage(t, rec, st, CS_STAGE_CLUT);
}

// Joins two sources: the 32-byte names come from the tag, the PCS triples from the parsed node. A
// tag entry takes 38 bytes and a node entry 6, so two colours need exactly 12 bytes in the node
// and at least 12 + 76 = 88 in the tag.
int BuildNamedTable(CSICCTemplate* t, CSSpace* rec) {
  CSICCTagSlot* s = CSICCFindSlot(t, CSSig("clrt"));
  CSICCDataNode* n = CSICCFindNode(t, CSSig("clrt"));
  if (!s || !s->data || !n) return -13;
  uint32_t count = Get32(s->data + 8);
  if (uint64_t(count) * 6 != n->inlineSize || 12 + 38 * uint64_t(count) > s->size) return -13;
  if (count == 0) return 0;
  auto* table = static_cast<CSICCNamedEntry*>(Alloc(t, sizeof(CSICCNamedEntry) * count));
  if (!table) return -1;
  for (uint32_t k = 0; k < count; ++k) {
    std::memcpy(table[k].name, s->data + 12 + 38 * k, 32);
    std::memcpy(table[k].pcs, n->Data() + 6 * k, 6);
  }
  rec->namedCount = int32_t(count);
  rec->namedTable = table;
  return 0;
}

// Stores a finished record as the template's result, or frees it on failure.
int Finish(CSICCTemplate* t, CSSpace* rec, int rc, int xyzFlag) {
  // The scale needs pcsMatrix still all zero, so builders must leave that field alone. An earlier
  // error skips the scale and frees the record with the stages added so far.
  if (rc == 0) rc = CSICCSetPCSScale(t->colorimetry, rec->pcsMatrix, xyzFlag, t->kind);
  if (rc != 0) {
    CSSpaceRelease(t->owner, rec);
    return rc;
  }
  t->result = rec;
  return 0;
}

}  // namespace

// ---- builders ----

int CSICCBuildGray(CSICCTemplate* t) {
  // Forward puts the curve before the gray stage, and reverse puts the gray stage first. Forward
  // reads the curve from the tag itself, while reverse takes the table held by the parsed node.
  if (t->result) return -12;
  if (t->kind != CS_KIND_FORWARD && t->kind != CS_KIND_REVERSE) return -9;
  CSSpace* rec;
  int rc = InitSpace(t, &rec);
  if (rc != 0) return rc;
  CSICCTagSlot* k = CSICCFindSlot(t, CSSig("kTRC"));
  bool xyz = t->header.pcs == CS_SIG_XYZ;
  static constexpr float kOnes[3] = {1.0f, 1.0f, 1.0f};
  if (!k) {
    rc = -13;
  } else if (t->kind == CS_KIND_FORWARD) {
    if (!(k->flags & CS_TAG_IDENTITY)) {
      CSCurve* set;
      rc = AllocCurves(t, &set);
      // The set is freed here because AddStage has not taken it yet; once AddStage is called, a
      // failure there frees it.
      if (rc == 0 && (rc = MakeCurve(t, k, nullptr, 16, 0, 0, set)) != 0) FreeCurves(set);
      if (rc == 0) rc = AddStage(t, rec, set, CS_STAGE_INPUT_CURVES);
    }
    if (rc == 0) rc = AddFloats(t, rec, xyz ? t->colorimetry->illuminant : kOnes, 3, CS_STAGE_GRAY);
  } else {
    rc = AddFloats(t, rec, t->colorimetry->illuminant, 3, CS_STAGE_GRAY);
    if (rc == 0 && !(k->flags & CS_TAG_IDENTITY)) {
      CSICCDataNode* n = CSICCFindNode(t, CSSig("kTRC"));
      CSCurve* set;
      // The node must hold 65536 two-byte entries, 131072 bytes, so the 65535 entries copied below
      // lie inside it.
      if (!n || n->inlineSize < 65536 * 2) rc = -13;
      else if ((rc = AllocCurves(t, &set)) == 0) {
        if ((rc = MakeCurve(t, nullptr, n->Data(), 16, 0, 65535, set)) != 0) FreeCurves(set);
        else rc = AddStage(t, rec, set, CS_STAGE_OUTPUT_CURVES);
      }
    }
  }
  return Finish(t, rec, rc, 0);
}

int CSICCBuildMatrixTRC(CSICCTemplate* t) {
  if (t->result) return -12;
  if (t->header.pcs != CS_SIG_XYZ) return -5;
  static constexpr uint32_t kTRC[3] = {CSSig("rTRC"), CSSig("gTRC"), CSSig("bTRC")};
  CSICCTagSlot* trc[3];
  // The tags, the colorimetry and the colorants are tested before InitSpace, so these early
  // returns have no record to release.
  for (int i = 0; i < 3; ++i)
    if (!(trc[i] = CSICCFindSlot(t, kTRC[i]))) return -13;
  if (!t->colorimetry) return -1;
  const float* colorants = t->colorimetry->colorants;
  if (!CSHasNonZero(9, colorants)) return -1;
  if (t->kind != CS_KIND_FORWARD && t->kind != CS_KIND_REVERSE) return -9;
  CSSpace* rec;
  int rc = InitSpace(t, &rec);
  if (rc != 0) return rc;
  bool allIdentity = true;
  for (auto* s : trc) allIdentity = allIdentity && (s->flags & CS_TAG_IDENTITY);
  float m[9];
  std::memcpy(m, colorants, sizeof(m));
  bool identity = CSIsIdentityMatrix(m);
  if (t->kind == CS_KIND_FORWARD) {
    if (!allIdentity) {
      CSCurve* set;
      rc = AllocCurves(t, &set);
      for (int i = 0; i < 3 && rc == 0; ++i)
        if (!(trc[i]->flags & CS_TAG_IDENTITY)) rc = MakeCurve(t, trc[i], nullptr, 16, i, 0, set);
      // The else belongs to the rc test, so a set already given to AddStage is not freed twice
      // when that call fails. The set is null if its own allocation failed.
      if (rc == 0) rc = AddStage(t, rec, set, CS_STAGE_INPUT_CURVES);
      else if (set) FreeCurves(set);
    }
    if (rc == 0 && !identity) {
      // The colorants are stored one to a row, red XYZ first. Transposed, the first row holds the
      // X of red, green and blue, so each row yields one PCS component.
      CSTransposeMatrix(m);
      rc = AddFloats(t, rec, m, 9, CS_STAGE_MATRIX);
    }
  } else {
    if (!identity) {
      // The transposed inverse equals the inverse of the transposed matrix, so this stage undoes
      // the forward one. In reverse the matrix comes first and the curves after it.
      CSInvertMatrix(m);
      CSTransposeMatrix(m);
      rc = AddFloats(t, rec, m, 9, CS_STAGE_MATRIX);
    }
    if (rc == 0 && !allIdentity) {
      CSCurve* set;
      rc = AllocCurves(t, &set);
      for (int i = 0; i < 3 && rc == 0; ++i) {
        if (trc[i]->flags & CS_TAG_IDENTITY) continue;
        CSICCDataNode* n = CSICCFindNode(t, kTRC[i]);
        if (!n || n->inlineSize < 65536 * 2) rc = -13;
        else rc = MakeCurve(t, nullptr, n->Data(), 16, i, 65535, set);
      }
      if (rc == 0) rc = AddStage(t, rec, set, CS_STAGE_OUTPUT_CURVES);
      else if (set) FreeCurves(set);
    }
  }
  return Finish(t, rec, rc, 0);
}

int CSICCBuildLUT(CSICCTemplate* t) {
  if (!t->colorimetry) return -1;
  if (t->result) return -12;
  CSSpace* rec;
  int rc = InitSpace(t, &rec);
  if (rc != 0) return rc;
  // The catch-all and "spac" rows can bring a gray profile here. CSICCBuildGray opens a record of
  // its own, so this one is released first.
  if (t->header.colorSpace == CSSig("GRAY")) {
    CSSpaceRelease(t->owner, rec);
    return CSICCBuildGray(t);
  }
  const CSICCLutDesc* desc = &t->colorimetry->lut;
  const bool fwd = t->kind == CS_KIND_FORWARD;
  const bool xyzPCS = t->header.pcs == CS_SIG_XYZ;
  CSICCDataNode* clut = CSICCFindNode(t, CSSig("mftc"));
  int xyz = 0;
  bool scaledInput = false;  // reverse: PCS values already rescaled by a divided matrix
  if (clut) {
    if (desc->inputs != rec->inputChannels || desc->outputs != rec->outputChannels) rc = -13;
    if (xyzPCS && fwd) xyz = 1;
  } else if (desc->type != CSSig("mAB ") && desc->type != CSSig("mBA ")) {
    // Only the mAB and mBA forms may do without a lookup table, because their curves and matrix
    // can stand alone.
    rc = -13;
  }
  CSICCTagSlot* clrt = CSICCFindSlot(t, CSSig("clrt"));
  if (rc == 0 && clrt && (clrt->flags & CS_TAG_LOADED)) rc = BuildNamedTable(t, rec);
  const uint32_t emA = CS_CODE_EMA, emM = CS_CODE_EMM, emB = CS_CODE_EMB;
  const bool v4 = t->header.version >= 0x04000000;
  CSICCDataNode* mx = CSICCFindNode(t, CSSig("emMx"));
  // Reads nine matrix values and three offsets, 48 bytes in all. Division by 1.99997 turns a
  // coefficient of 1.0 into about 0.5 and comes before the identity test, so an identity matrix
  // still yields a stage when divided. Dropping that stage would lose the scaling.
  auto matrixStages = [&](bool divide) {
    float v[12];
    for (int i = 0; i < 12; ++i) v[i] = S15(Get32(mx->pointer + 4 * i));
    if (divide)
      for (float& x : v) x /= kXYZScale;
    int r = 0;
    if (!CSIsIdentityMatrix(v)) r = AddFloats(t, rec, v, 9, CS_STAGE_MATRIX);
    if (r == 0 && CSHasNonZero(3, v + 9)) r = AddFloats(t, rec, v + 9, 3, CS_STAGE_OFFSET);
    return r;
  };
  // An earlier error skips the layouts but still reaches Finish, which frees the record.
  if (rc != 0) {
  } else if (v4 && desc->type == CSSig("mAB ")) {
    // An mAB tag leads from device to PCS, so it is refused in reverse. The stages follow as A
    // curves, lookup table, M curves, matrix and offset, B curves; A curves are used only with a
    // table and M curves only with a matrix.
    if (!fwd) rc = -12;
    if (rc == 0 && clut) {
      rc = AddCurveStageAB(t, emA, rec->inputChannels, CS_STAGE_INPUT_CURVES, rec);
      if (rc == 0) rc = AddCLUTStage(t, rec, clut, desc);
    }
    if (rc == 0 && mx) {
      rc = AddCurveStageAB(t, emM, rec->outputChannels, CS_STAGE_OUTPUT_CURVES, rec);
      if (rc == 0) rc = matrixStages(false);
    }
    if (rc == 0) rc = AddCurveStageAB(t, emB, rec->outputChannels, CS_STAGE_OUTPUT_CURVES, rec);
    if (xyzPCS && !clut) xyz = 1;
  } else if (v4 && desc->type == CSSig("mBA ")) {
    // The mirror of the mAB case, reverse only: B curves, matrix and offset, M curves, lookup
    // table, A curves. Curves ahead of the table take the input channel count, those after it the
    // output count.
    if (fwd) rc = -12;
    if (rc == 0) rc = AddCurveStageAB(t, emB, rec->inputChannels, CS_STAGE_INPUT_CURVES, rec);
    if (rc == 0 && mx) {
      rc = matrixStages(xyzPCS);
      if (xyzPCS) {
        // The divided matrix already carries the factor 1 / 1.99997. Asking Finish for it too
        // would scale the PCS values twice.
        xyz = 0;
        scaledInput = true;
      }
      if (rc == 0) rc = AddCurveStageAB(t, emM, rec->inputChannels, CS_STAGE_INPUT_CURVES, rec);
    }
    if (rc == 0 && clut) {
      rc = AddCLUTStage(t, rec, clut, desc);
      if (rc == 0) rc = AddCurveStageAB(t, emA, rec->outputChannels, CS_STAGE_OUTPUT_CURVES, rec);
    }
  } else {
    bool mft = desc->type == CSSig("mft1") || desc->type == CSSig("mft2");
    // Where a lut16 table meets a Lab PCS its values are rescaled: after the
    // output tables going forward, before anything else in reverse.
    const bool legacyLab = desc->type == CSSig("mft2") && t->header.pcs == CSSig("Lab ");
    // Scales the three channels alike. Going forward 0xFF00 becomes 0xFFFF and 0x8000 becomes
    // 0x8080; the reverse factor takes them back before the tables see them.
    auto labScale = [&](float k) {
      const float m[9] = {k, 0.0f, 0.0f, 0.0f, k, 0.0f, 0.0f, 0.0f, k};
      return AddFloats(t, rec, m, 9, CS_STAGE_MATRIX);
    };
    if (legacyLab && !fwd) rc = labScale(kPCSToLegacyLab);
    if (rc == 0 && mft && !CSIsIdentityMatrix(desc->matrix)) {
      rc = AddFloats(t, rec, desc->matrix, 9, CS_STAGE_MATRIX);
      scaledInput = true;
    }
    if (rc == 0) rc = AddCurveStageMft(t, CSSig("mfti"), desc->inputs, desc, CS_STAGE_INPUT_CURVES, rec);
    if (rc == 0 && clut) rc = AddCLUTStage(t, rec, clut, desc);
    if (rc == 0) rc = AddCurveStageMft(t, CSSig("mfto"), desc->outputs, desc, CS_STAGE_OUTPUT_CURVES, rec);
    if (rc == 0 && legacyLab && fwd) rc = labScale(kLegacyLabToPCS);
  }
  // XYZ PCS values enter a reverse LUT in its 0..1.99997 encoding unless a
  // divided matrix already rescaled them.
  if (!fwd && xyzPCS && !scaledInput) xyz = 1;
  return Finish(t, rec, rc, xyz);
}

int CSICCBuildNamed(CSICCTemplate*) {
  // Named-colour profiles are refused before any template is chosen.
  return -7;
}

// ---- intents ----

int CSICCIntentMap(const CSICCHeader* h, const CSICCTagEntry* e, uint32_t count, CSICCIntentMapRec* map) {
  // A code names the intent whose tag serves a slot: 2 * k + 3, so 3, 5 and 7 for intents 0 to 2
  // and 9 for a header intent of 3. Zero means no tag. The driver gets the intent back as v / 2 -
  // 1, for example 5 / 2 - 1 = 1.
  std::memset(map, 0, sizeof(*map));
  map->headerIntent = int32_t(h->intent);
  const uint32_t hi = h->intent;
  bool trcProfile = false;
  int32_t fwdOff[3] = {-1, -1, -1}, revOff[3] = {-1, -1, -1};
  bool fwdSeen[3] = {}, revSeen[3] = {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t s = e[i].signature;
    for (int k = 0; k < 3; ++k) {
      auto one = [&](uint32_t sig, uint8_t* codes, int32_t* offs, bool* seen) {
        if (s != sig) return;
        codes[k] |= uint8_t(2 * k + 3);
        // Tags that share an offset hold the same data, so the later one takes the earlier one's
        // code. An A2B1 at the offset of A2B0 gets 3 instead of 5, and the driver can then use one
        // record for both.
        for (int j = 0; j < 3; ++j)
          if (j != k && seen[j] && uint32_t(offs[j]) == e[i].offset) codes[k] = codes[j];
        seen[k] = true;
        offs[k] = int32_t(e[i].offset);
      };
      one(CSSig("A2B0") + uint32_t(k), map->forward, fwdOff, fwdSeen);
      one(CSSig("B2A0") + uint32_t(k), map->reverse, revOff, revSeen);
    }
    if (s == CSSig("bTRC") || s == CSSig("kTRC")) {
      map->trc |= uint8_t(2 * hi + 3);
      trcProfile = true;
    }
    if (s == CSSig("ncl2")) map->named |= uint8_t(2 * hi + 3);
  }
  // Gaps are filled from intent 0 upward, so a curve or named code placed in slot 0 also serves
  // later gaps. Slot 3 has no tag of its own and takes the code of intent 1, which must be settled
  // by then.
  for (uint8_t* codes : {map->forward, map->reverse}) {
    for (int k = 0; k < 3; ++k)
      if (!codes[k]) codes[k] = codes[0] ? codes[0] : trcProfile ? map->trc : map->named;
    codes[3] = codes[1];
  }
  return 0;
}

// Marks the tags to load for one intent. Tags not bound to an intent are marked whenever they are
// present and of use; among the bound ones a single tag of the right direction is chosen. Intent 3
// reads the tag of intent 1, and an intent without its own tag falls back to that of intent 0.
int CSICCSelectIntentTags(CSICCTemplate* t, int intent) {
  CSICCTagSlot *choice = nullptr, *fallback = nullptr;
  bool any = false;
  const bool reverse = t->kind == CS_KIND_REVERSE || t->kind == CS_KIND_PS_CRD;
  for (int i = 0; i < t->slotCount; ++i) {
    CSICCTagSlot* s = &t->slots[i];
    if (!(s->flags & CS_TAG_PRESENT)) continue;
    uint32_t f = s->flags;
    if (f & CS_TAG_INTENTS) {
      // Dropping the low byte removes the digit, so A2B0, A2B1 and A2B2 compare equal.
      uint32_t prefix = s->signature >> 8;
      bool mine = t->kind == CS_KIND_NAMED ? s->signature == CSSig("ncl2")
                  : reverse                ? prefix == (CSSig("B2A0") >> 8)
                                           : prefix == (CSSig("A2B0") >> 8);
      if (!mine) continue;
      any = true;
      if (f & CS_TAG_INTENT0) {
        fallback = s;
        if (intent == 0) choice = s;
      }
      if ((f & CS_TAG_INTENT1) && (intent == 1 || intent == 3)) choice = s;
      if ((f & CS_TAG_INTENT2) && intent == 2) choice = s;
    } else if (f & (CS_TAG_TRANSFORM | CS_TAG_OTHERSPACE | CS_TAG_OPTIONAL)) {
      s->flags |= CS_TAG_SELECTED;
    }
  }
  if (!any) return 0;
  if (choice) {
    choice->flags |= CS_TAG_SELECTED;
    if (fallback && fallback != choice) fallback->flags &= ~CS_TAG_SELECTED;
  } else if (fallback) {
    fallback->flags |= CS_TAG_SELECTED;
  }
  return 0;
}

// ---- the build ----

namespace {

int Deliver(RMProfileSource* source, CSICCTemplate* t, CSSpace*** table) {
  // Without a callback nothing is handed over; the table stays with the caller, which frees it.
  if (!source->bufferCallback) return 0;
  if (source->bufferKind != 2) return -16;
  int rc = 0;
  source->bufferCallback(source, 0, nullptr);
  if (t->kind != CS_KIND_FORWARD && t->kind != CS_KIND_REVERSE && t->kind != CS_KIND_NAMED) {
    rc = -21;
  } else {
    void* p = *table;
    rc = source->bufferCallback(source, 1, &p);
    if (rc == 0) *table = nullptr;  // the receiver owns it now
  }
  // Once the opening call with 0 was made, the closing call with -1 follows even if the handover
  // failed; the earlier error takes precedence over its result.
  int end = source->bufferCallback(source, -1, nullptr);
  return rc != 0 ? rc : end;
}

// Empties the four slots from first on. A record shared with the other direction is only unlinked,
// since releasing it would leave the other slots pointing to freed memory.
void ClearDirection(PDIState* owner, CSSpace** all, int first) {
  for (int i = first; i < first + 4; ++i) {
    CSSpace* r = all[i];
    if (!r) continue;
    bool elsewhere = false;
    for (int j = 0; j < 8; ++j)
      if ((j < first || j >= first + 4) && all[j] == r) elsewhere = true;
    for (int j = first; j < first + 4; ++j)
      if (all[j] == r) all[j] = nullptr;
    if (!elsewhere) CSSpaceRelease(owner, r);
  }
}

// Folds two special results of the tag loading calls into this engine's codes, -1 for memory and
// -16 for the source; other values pass through.
int TagCode(int rc) {
  if (rc == int(0xBFFFFFFF)) return -1;
  if (rc == int(0x7FFFFFFF)) return -16;
  return rc;
}

}  // namespace

// From the table's allocation on, errors are kept in rc instead of returned at once, so the
// cleanup at the end runs for failures too.
int CSICCBuildTransformsReason(RMProfileSource* source) {
  if (!source || !source->owner || !CSOwnerMemory(source->owner)) return -1;
  PDIState* owner = source->owner;
  auto* table = static_cast<CSSpace**>(CoreAlloc(CSOwnerMemory(owner), sizeof(CSSpace*) * 8, PM_HERE));
  if (!table) return -21;
  std::memset(table, 0, sizeof(CSSpace*) * 8);
  int rc = 0;
  bool opened = false;
  if (source->kind == RM_SOURCE_NAMED && source->open) {
    if (source->open(source) != 0) rc = -16;
    else opened = true;
  }
  CSICCHeader h{};
  CSICCTagEntry* entries = nullptr;
  uint32_t count = 0;
  CSICCTemplate* tmpl[2] = {};
  if (rc == 0 && CSICCReadHeader(source, 1, &h) != 0) rc = -16;
  if (rc == 0 && h.intent > 3) rc = -3;
  if (rc == 0) {
    bool zero = true;
    for (uint8_t b : h.profileID) zero = zero && b == 0;
    // The ID must be filled in before a template is chosen, because InitSpace refuses a header
    // without one.
    if (zero && CSICCGetProfileID(source, 1, 0, h.profileID) != 0) rc = -26;
  }
  if (rc == 0) rc = CSICCReadTagTable(source, &entries, &count);
  int32_t order[2] = {};
  if (rc == 0) {
    switch (h.deviceClass) {
      case CSSig("mntr"): case CSSig("scnr"): case CSSig("spac"):
        order[0] = CS_KIND_FORWARD, order[1] = CS_KIND_REVERSE;
        break;
      case CSSig("prtr"):
        order[0] = CS_KIND_REVERSE, order[1] = CS_KIND_FORWARD;
        break;
      default:
        rc = -7;
        break;
    }
  }
  CSICCIntentMapRec map;
  if (rc == 0) rc = CSICCIntentMap(&h, entries, count, &map);
  const bool scnr = h.deviceClass == CSSig("scnr");
  for (int d = 0; d < 2 && rc == 0; ++d) {
    const int32_t kind = order[d];
    const bool fwd = kind == CS_KIND_FORWARD;
    const uint8_t* codes = fwd ? map.forward : map.reverse;
    CSSpace** slots = table + (fwd ? 0 : 4);
    switch (h.deviceClass) {
      case CSSig("mntr"): case CSSig("prtr"): case CSSig("scnr"): case CSSig("spac"):
        break;
      default:
        rc = -9;
        continue;
    }
    // The header's own intent must be served, or the build fails. A scanner profile is the
    // exception: without reverse tags it keeps slots 4 to 7 null and still succeeds.
    if (codes[h.intent] == 0) {
      if (!fwd && scnr) continue;
      rc = -7;
      break;
    }
    rc = CSICCChooseTemplate(source, entries, count, &h, kind, &tmpl[d]);
    if (rc != 0) break;
    CSICCTemplate* t = tmpl[d];
    if (!t->builder) {
      rc = -12;
      break;
    }
    t->colorimetry->intent = int32_t(h.intent);
    // Runs from intent 3 down. If all four codes are 3, pass 3 builds its own record, pass 2
    // builds one and shares it with slots 0 and 1, and the last two passes find their slots
    // filled.
    for (int i = 3; i >= 0 && rc == 0; --i) {
      if (slots[i]) continue;
      int v = codes[i];
      // Codes that IntentMap makes are odd, so an even one, zero above all, means that no tag
      // serves this intent. For a scanner this gives up the whole reverse direction, including
      // slots already built.
      if (v % 2 == 0) {
        if (!fwd && scnr) {
          ClearDirection(owner, table, 4);
          break;
        }
        rc = -7;
        break;
      }
      if (v < 3 || v > 9) {
        rc = -27;
        break;
      }
      int k = v / 2 - 1;
      // The code names a higher intent, whose slot came earlier in this downward loop. Slot 0 with
      // code 5 takes the record of slot 1.
      if (i < k) {
        slots[i] = slots[k];
      } else {
        t->colorimetry->intent = i;
        rc = CSICCSelectIntentTags(t, i);
        if (rc == 0) rc = TagCode(CSICCAllocTagData(t));
        if (rc == 0) rc = TagCode(CSICCLoadTagData(t, source));
        if (rc == 0) rc = CSICCParseTags(t);
        if (rc == 0) rc = t->builder(t);
        if (rc == 0 && !t->result) rc = -21;
        if (rc == 0) {
          CSSpace* rec = t->result;
          t->result = nullptr;
          slots[i] = rec;
          // The record of intent 3 is not shared, because its PCS scale contains the media white
          // even when it comes from the same tag as intent 1.
          if (i < 3) {
            if (k != i && k < 4 && !slots[k]) slots[k] = rec;
            for (int j = 0; j < i; ++j)
              if (codes[j] == v) slots[j] = rec;
          }
        }
      }
      if (t->result) {
        CSSpaceRelease(owner, t->result);
        t->result = nullptr;
      }
      // The template serves the next intent too, so its tag data, parsed nodes and table shapes
      // are cleared; otherwise the next build could find nodes of the previous tag.
      CSICCFreeTagData(t);
      CSICCFreeDataList(t);
      std::memset(&t->colorimetry->lut, 0, sizeof(CSICCLutDesc));
      std::memset(&t->colorimetry->gamt, 0, sizeof(CSICCLutDesc));
    }
  }
  CSICCTemplate* first = tmpl[0] ? tmpl[0] : tmpl[1];
  if (first) first->table = table;
  if (rc == 0) {
    if (first) {
      rc = Deliver(source, first, &table);
    } else {
      rc = -7;
    }
  }
  if (entries) CoreFree(entries);
  // A failed close is reported only if nothing failed before it, which keeps the first reason
  // code.
  if (opened && source->close && source->close(source, 1) != 0 && rc == 0) rc = -16;
  // Whatever was not handed over is freed (a source without a buffer callback
  // takes nothing).
  if (table) CSICCFreeTransforms(owner, table);
  for (CSICCTemplate* t : tmpl) {
    if (!t) continue;
    // Builders set by the rules are taken out before the template is released.
    if (t->flags & 0x1) t->builder = nullptr;
    CSICCReleaseTemplate(t);
  }
  return rc;
}

// Reverses the sense of the result: 1 for success and 0 for any reason code.
int CSICCBuildTransforms(RMProfileSource* source) { return CSICCBuildTransformsReason(source) == 0 ? 1 : 0; }
