// The tables of colour-space codes, ICC signatures and colour format words,
// colour models, engines and memory modes, profile-class rules, and the
// allocation helpers of colour management.
#include <array>
#include <cstring>

#include "core/ccm/rmutil.h"

namespace {

// The three counts start out equal and differ only where MakeCodes overrides one. A signature of 0
// means the code has no ICC signature, and 0 components means RMFormatFromCode has no format for
// it.
struct CodeRow {
  uint32_t signature;
  uint8_t channels2;   // RMCodeChannels2
  uint8_t channels;    // RMCodeChannels
  uint8_t components;  // of the format
  bool additive;
};

constexpr uint32_t kGray = CSSig("GRAY"), kRgb = CSSig("RGB "), kCmy = CSSig("CMY "), kCmyk = CSSig("CMYK"),
                   kLab = CSSig("Lab "), kXyz = CSSig("XYZ "), kHsv = CSSig("HSV "), kYcc = CSSig("YCbr");

// The code is the index, so the table has 45 rows for codes 1 to 44 and row 0 stays zero. A new
// code needs a larger array here and in kCodes, and a higher limit in Row.
constexpr std::array<CodeRow, 45> MakeCodes() {
  std::array<CodeRow, 45> t{};
  auto set = [&](int code, uint32_t sig, int n, bool add) { t[code] = {sig, uint8_t(n), uint8_t(n), uint8_t(n), add}; };
  set(1, kGray, 1, true);
  set(2, kRgb, 3, true);
  set(3, kCmy, 3, false);
  set(4, kCmyk, 4, true);
  set(5, kCmyk, 4, false);
  set(6, kHsv, 3, true);
  set(7, kGray, 1, false);
  for (int c = 8; c <= 14; ++c) set(c, 0, 1, false);
  set(15, 0, 0, false);
  for (int c : {16, 17, 20, 28, 31, 32, 41, 42, 43}) set(c, kRgb, 3, true);
  set(18, kLab, 3, true);
  set(33, kLab, 3, true);
  for (int c : {19, 23, 27, 35}) set(c, 0, 3, true);
  for (int c : {21, 22, 34}) set(c, 0, 1, true);
  set(24, kXyz, 3, true);
  set(25, 0, 3, false);
  set(26, 0, 4, false);
  set(29, kGray, 1, true);
  set(30, kYcc, 3, true);
  set(36, 0, 4, false);
  set(37, 0, 0, false);
  set(38, 0, 0, false);
  set(39, kGray, 1, true);
  set(40, kGray, 1, true);
  set(44, kCmyk, 4, false);
  // The display-list colour manager's own channel counts differ at three codes.
  t[29].channels = 3;
  // Only channels changes. Code 34 keeps 1 component and code 36 keeps 4, so RMFormatFromCode
  // still gives a format for both.
  t[34].channels = 0;
  t[36].channels = 0;
  return t;
}
constexpr std::array<CodeRow, 45> kCodes = MakeCodes();

// Codes outside 1 to 44 give null, which the lookups below turn into 0.
const CodeRow* Row(int32_t code) { return code >= 1 && code <= 44 ? &kCodes[code] : nullptr; }

// The count is stored less one in bits 16 to 19, so a stored 3 means 4 components.
int32_t Components(DLColorFormat f) { return int32_t((f >> 16) & 0xF) + 1; }
bool Additive(DLColorFormat f) { return (f & 0x2000) != 0; }

// Depth, component count and pixel size are all stored less one. From 8 bits up, the pixel size
// covers all components and 0x4000 is set; below that it is the depth of one component. Three
// additive components of 8 bits give 7, 2 << 16, 0x2000, 0x4000 and 23 << 6, together 0x265C7. The
// pixel size has bits 6 to 12, so 128 is the largest that fits, as with 4 components of 32 bits.
DLColorFormat MakeFormat(int32_t bits, int32_t comps, bool additive, int32_t bppOverride = 0) {
  DLColorFormat f = uint32_t(bits - 1) | (uint32_t(comps - 1) << 16);
  if (additive) f |= 0x2000;
  int32_t bpp = bits;
  if (bits >= 8) {
    f |= 0x4000;
    bpp = bits * comps;
  }
  if (bppOverride) bpp = bppOverride;
  f |= uint32_t(bpp - 1) << 6;
  return f;
}

}  // namespace

uint32_t RMSignatureFromCode(int32_t code) {
  const CodeRow* r = Row(code);
  return r ? r->signature : 0;
}

int32_t RMCodeChannels(int32_t code) {
  const CodeRow* r = Row(code);
  return r ? r->channels : 0;
}

int32_t RMCodeChannels2(int32_t code) {
  const CodeRow* r = Row(code);
  return r ? r->channels2 : 0;
}

// Failure is 0 here but RM_NO_FORMAT in RMFormatFromSignature, so callers must test for the right
// one. A depth of 32 is accepted here only.
DLColorFormat RMFormatFromCode(int32_t code, int32_t bits) {
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 32) return 0;
  const CodeRow* r = Row(code);
  if (!r || r->components == 0) return 0;
  return MakeFormat(bits, r->components, r->additive);
}

DLColorFormat RMFormatFromSignature(uint32_t signature, int32_t bits) {
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return RM_NO_FORMAT;
  // Gray comes out subtractive from a signature, whereas code 1 gives additive gray through
  // RMFormatFromCode.
  if (signature == kGray) return MakeFormat(bits, 1, false);
  if (signature == kCmy) return MakeFormat(bits, 3, false);
  if (signature == kCmyk) return MakeFormat(bits, 4, false);
  for (uint32_t s : {kRgb, kLab, kXyz, CSSig("Luv "), CSSig("Yxy "), kYcc, kHsv, CSSig("HLS "), CSSig("3CLR")})
    if (signature == s) return MakeFormat(bits, 3, true);
  if (signature == CSSig("2CLR")) {
    DLColorFormat f = uint32_t(bits - 1) | (1u << 16) | 0x2000 | 0x4000;
    return f | (uint32_t((bits == 8 ? 16 : 32) - 1) << 6);
  }
  static constexpr char kDigits[] = "45678";
  // The digit at index i stands for 4 + i components: 6CLR is found at index 2 and gets 6. 3CLR
  // was already handled in the list above.
  for (int i = 0; i < 5; ++i) {
    uint32_t s = (uint32_t(uint8_t(kDigits[i])) << 24) | (uint32_t('C') << 16) | (uint32_t('L') << 8) | 'R';
    if (signature == s) return MakeFormat(bits, 4 + i, true);
  }
  return RM_NO_FORMAT;
}

// The additive flag matters for three components alone; gray and four-component formats give the
// same signature either way. Counts of 2 or above 4 have no signature here.
int32_t RMSignatureFromFormat(DLColorFormat format) {
  if (format == RM_NO_FORMAT) return -1;
  switch (Components(format)) {
    case 1: return int32_t(kGray);
    case 3: return int32_t(Additive(format) ? kRgb : kCmy);
    case 4: return int32_t(kCmyk);
    default: return -1;
  }
}

// The results are colour-space codes of the table above, such as 7 for subtractive gray, with 255
// for no model.
int32_t RMModelFromFormat(DLColorFormat format) {
  if (format == RM_NO_FORMAT) return 255;
  const bool add = Additive(format);
  switch (Components(format)) {
    case 1: return add ? 1 : 7;
    case 3: return add ? 2 : 3;
    case 4: return add ? 4 : 5;
    default: return 255;
  }
}

// Unlike RMModelFromFormat, this numbers the models 1 to 6 without gaps, so that they fit the
// eight bits of key field 8. The 0 for an unknown model leaves that field empty.
int32_t RMModelCode(DLColorFormat format) {
  if (format == RM_NO_FORMAT) return 0;
  const bool add = Additive(format);
  switch (Components(format)) {
    case 1: return add ? 1 : 2;
    case 3: return add ? 3 : 4;
    case 4: return add ? 5 : 6;
    default: return 0;
  }
}

bool RMIsChannelCount(int32_t n) { return n >= 1 && n <= 15; }

// RMEngineFromMode is the inverse and must be changed along with this table: engine 3 gives mode
// 4, and mode 4 gives engine 3 again.
int32_t RMModeFromEngine(int32_t engine) {
  static constexpr int32_t k[6] = {0, 1, 2, 4, 6, 5};
  return engine >= 1 && engine <= 5 ? k[engine] : 0;
}

int32_t RMEngineFromMode(int32_t mode) {
  switch (mode) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 5: return 5;
    case 6: return 4;
    default: return 0;
  }
}

// Engine 5 has a mode but no class, so it gives 0 like an unknown engine.
int32_t RMEngineClass(int32_t engine) {
  static constexpr int32_t k[5] = {0, 3, 1, 2, 4};
  return engine >= 1 && engine <= 4 ? k[engine] : 0;
}

int32_t RMOwnerMode(const PDIState* owner) { return owner ? owner->contextKind : 0; }

// The result is 0 when the profile's class suits the use, -9 when it does not, -21 for a missing
// argument and -24 for an unknown use.
int32_t RMProfileClassAllowed(const RMProfileSource* profile, const CSICCHeader* header, uint32_t use) {
  if (!profile || !header) return -21;
  const uint32_t cls = header->deviceClass;
  const uint32_t prtr = CSSig("prtr"), mntr = CSSig("mntr"), scnr = CSSig("scnr"), spac = CSSig("spac");
  bool ok;
  switch (use) {
    case 0x43524420:  // CRD
      ok = cls == prtr;
      break;
    case 0x43534120:  // CSA
    case 0x4E495046:  // NIPF
      ok = cls == mntr || cls == prtr || cls == scnr || cls == spac;
      break;
    case 0x4E435420:  // NCT
    case 0x4E4E4354:  // NNCT
      ok = cls == CSSig("nmcl");
      break;
    case 0x4E4F5046:  // NOPF
      // Printer profiles are accepted in every mode; display, scanner and colour-space profiles
      // need an owner in mode 6.
      ok = cls == prtr || ((cls == mntr || cls == scnr || cls == spac) && RMOwnerMode(profile->owner) == 6);
      break;
    default: return -24;
  }
  return ok ? 0 : -9;
}

bool RMIsICCSpaceSignature(uint32_t s) {
  for (uint32_t k : {kXyz, kLab, CSSig("Luv "), kYcc, CSSig("Yxy "), kRgb, kGray, kHsv, CSSig("HLS "), kCmyk, kCmy})
    if (s == k) return true;
  // 2CLR to FCLR.
  const uint32_t tail = s & 0x00FFFFFF, head = s >> 24;
  // The low three bytes must spell CLR; the top byte is then the channel count as a hexadecimal
  // digit.
  if (tail != 0x00434C52) return false;
  return (head >= '2' && head <= '9') || (head >= 'A' && head <= 'F');
}

int32_t RMKindTableSize(int32_t kind) {
  if (kind >= 6 && kind <= 8) return 256;
  return kind == 9 ? 96 : 0;
}

int32_t RMKindObjectCount(int32_t kind, DLColorFormat format) {
  if (kind >= 1 && kind <= 7) return kind == 5 ? 0 : 1;
  const int32_t comps = format == RM_NO_FORMAT ? 0 : Components(format);
  if (kind == 8) return comps;
  // The low six bits hold the depth less one, so screens exist only for depths up to 7: a 1-bit
  // format with 4 components has 4, an 8-bit one has none.
  if (kind == 9) return int32_t(format & 0x3F) + 1 <= 7 ? comps : 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Allocation

void* RMAlloc(size_t size, PDIState* owner) {
  if (!owner || !owner->memory) return nullptr;
  void* p = PMAlloc(owner->memory, size, PM_CLASS_GRAPHICS, PM_HERE);
  if (p) std::memset(p, 0, size);
  return p;
}

void RMFree(void* block) {
  if (block) CoreFree(block);
}

namespace {
// This header sits directly in front of the payload, and callers hold the payload's address. Such
// a block must therefore go back through CSRelease, never through RMFree, which would pass on an
// address inside the block.
struct CSRefHeader {
  CoreRefObject ref;
};
void CSFree(void* header, void*, void*, void*) { CoreFree(header); }
// Valid only for pointers returned by CSAllocRef; for others it would reach into foreign memory.
CSRefHeader* HeaderOf(void* payload) { return static_cast<CSRefHeader*>(payload) - 1; }
}  // namespace

void* CSAllocRef(PMContext* memory, size_t size) {
  if (!memory) return nullptr;
  auto* h = static_cast<CSRefHeader*>(PMAlloc(memory, sizeof(CSRefHeader) + size, PM_CLASS_GRAPHICS, PM_HERE));
  if (!h) return nullptr;
  std::memset(h, 0, sizeof(CSRefHeader) + size);
  // The caller owns this first reference.
  h->ref.refCount = 1;
  h->ref.destroy = CSFree;
  return h + 1;
}

void CSAddRef(void** holder) {
  if (holder && *holder) CoreRefAddRef(HeaderOf(*holder));
}

// The holder is cleared before the count drops, so it never points to a destroyed block, and a
// second call does nothing.
void CSRelease(void** holder) {
  if (!holder || !*holder) return;
  CSRefHeader* h = HeaderOf(*holder);
  *holder = nullptr;
  CoreRefRelease(h);
}

// Op 2 adds a reference to the blocks reachable from the space and op 1 releases them; other
// values do nothing. The walk goes from the inside out, tables before stage data, data before the
// stage and stages before the space, because a release may free the block in which the inner
// pointers are stored.
void CSVisitRefs(CSSpace** holder, int32_t op, int32_t releaseHolder) {
  if (!holder || !*holder || (op != 1 && op != 2)) return;
  CSSpace* s = *holder;
  auto visit = [op](void** p) {
    if (!*p) return;
    if (op == 2) CSAddRef(p);
    else CSRelease(p);
  };
  for (int k = 0; k < CS_MAX_STAGES; ++k) {
    CSStage* st = s->stages[k];
    if (!st) continue;
    if (st->data && st->kind == CS_STAGE_CLUT) visit(&static_cast<CSCLUTStage*>(st->data)->table);
    if (st->data && (st->kind == CS_STAGE_INPUT_CURVES || st->kind == CS_STAGE_OUTPUT_CURVES)) {
      auto* curves = static_cast<CSCurve*>(st->data);
      // Curves of other kinds are passed over, since the sampled table is read for kind 1 alone.
      for (int i = 0; i < CS_MAX_CHANNELS; ++i)
        if (curves[i].kind == 1) visit(&curves[i].sampled.table);
    }
    visit(&st->data);
    // The release clears this local copy, not the array slot, so the slot is set to null
    // separately below. After a release, st must not be used again.
    void* sp = st;
    visit(&sp);
    if (op == 1) s->stages[k] = nullptr;
  }
  visit(&s->namedTable);
  // Without releaseHolder the space keeps its own count and the holder stays valid, even though op
  // 1 has emptied the stages.
  if (releaseHolder) {
    void* p = s;
    visit(&p);
    if (op == 1) *holder = nullptr;
  }
}
