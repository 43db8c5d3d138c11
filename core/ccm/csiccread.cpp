// ICC profile reader: header, tag directory, profile templates, tag data and
// the profile ID.
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/ccm/csicc.h"
#include "core/ccm/md5.h"

// Turns the front of an ICC profile into host byte order and pairs its tag directory with a
// built-in template that says which tags a kind of request needs. Control runs from header to tag
// table to CSICCChooseTemplate, which returns a heap template; once slots carry CS_TAG_SELECTED,
// CSICCAllocTagData and then CSICCLoadTagData fill them. The template owns its tag buffers, parsed
// nodes and colorimetry record until CSICCReleaseTemplate. The tag table and tag data loaders do
// not open the source themselves, so a named source must be open before they run. Separate from
// that path, CSICCGetProfileID returns the stored ID or computes one with MD5.
static_assert(offsetof(CSICCHeader, date) == 24);
// CSICCReadHeader copies 128 raw bytes straight over the struct, and CSICCSwapHeader works by byte
// offset, so a shifted field would silently read wrong data.
static_assert(offsetof(CSICCHeader, magic) == 36);
static_assert(offsetof(CSICCHeader, intent) == 64);
static_assert(offsetof(CSICCHeader, illuminant) == 68);
static_assert(offsetof(CSICCHeader, profileID) == 84);
static_assert(offsetof(CSICCHeader, reserved) == 100);

namespace {

// Colour-space wildcard for templates; FindDef tries it only after an exact match fails.
constexpr uint32_t kAny = CSSig("****");

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// Goes through memcpy because p points into a byte buffer with no promised 4-byte alignment. The
// swap is unconditional, so the code assumes a little-endian host.
void Swap32At(uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  v = Swap32(v);
  std::memcpy(p, &v, 4);
}

// ---- static templates ----

struct TagDef {
  // MakeCopy copies both fields into a slot, where MarkAndCheck reads the flags as CS_TAG_ bits.
  // The slot array must hold the longest list, 12 entries.
  uint32_t signature;
  uint32_t flags;
};

#define T(s, f) {CSSig(s), f}
constexpr TagDef kInput1[] = {T("desc", 0x1), T("wtpt", 0x4), T("cprt", 0x1), T("chad", 0x2), T("kTRC", 0x4),
                              T("A2B0", 0x8)};
constexpr TagDef kInput3[] = {T("desc", 0x1), T("wtpt", 0x4), T("cprt", 0x1), T("chad", 0x2),
                              T("rXYZ", 0x4), T("gXYZ", 0x4), T("bXYZ", 0x4), T("rTRC", 0x4),
                              T("gTRC", 0x4), T("bTRC", 0x4), T("A2B0", 0x8)};
constexpr TagDef kInputN[] = {T("desc", 0x1), T("wtpt", 0x4), T("cprt", 0x1), T("chad", 0x2),
                              T("A2B0", 0x14), T("A2B1", 0x20), T("A2B2", 0x40), T("B2A0", 0x10),
                              T("B2A1", 0x20), T("B2A2", 0x40), T("clrt", 0x400)};
constexpr TagDef kDisplayN[] = {T("desc", 0x1), T("wtpt", 0x4), T("cprt", 0x1), T("chad", 0x2),
                                T("A2B0", 0x14), T("A2B1", 0x20), T("A2B2", 0x40), T("B2A0", 0x14),
                                T("B2A1", 0x20), T("B2A2", 0x40), T("clrt", 0x400)};
constexpr TagDef kOutputNFwd[] = {T("desc", 0x1), T("wtpt", 0x4), T("cprt", 0x1), T("chad", 0x2),
                                  T("A2B0", 0x14), T("A2B1", 0x21), T("A2B2", 0x41), T("B2A0", 0x1),
                                  T("B2A1", 0x1), T("B2A2", 0x1), T("gamt", 0x1), T("clrt", 0x400)};
constexpr TagDef kOutputNRev[] = {T("desc", 0x1), T("wtpt", 0x4), T("cprt", 0x1), T("chad", 0x2),
                                  T("A2B0", 0x14), T("A2B1", 0x21), T("A2B2", 0x41), T("B2A0", 0x14),
                                  T("B2A1", 0x21), T("B2A2", 0x41), T("gamt", 0x1), T("clrt", 0x400)};
constexpr TagDef kColorSpace[] = {T("desc", 0x1), T("wtpt", 0x4), T("cprt", 0x1), T("chad", 0x2),
                                  T("A2B0", 0x14), T("A2B1", 0x20), T("A2B2", 0x40), T("B2A0", 0x14)};
#undef T

}  // namespace

// Sits outside the anonymous namespace because CSICCTemplate's def member points to one. NextDef
// compares definitions by address, which matters since the two OutputNLUT definitions share a
// name.
struct CSICCTemplateDef {
  const char* name;
  uint32_t deviceClass;
  uint32_t colorSpace;
  const TagDef* tags;
  int count;
};

namespace {

#define D(n, c, s, tags) {n, CSSig(c), CSSig(s), tags, int(sizeof(tags) / sizeof(tags[0]))}
constexpr CSICCTemplateDef kInput1TRC = D("Input1TRCTagInfo", "scnr", "GRAY", kInput1);
constexpr CSICCTemplateDef kInput3TRC = D("Input3TRCTagInfo", "scnr", "RGB ", kInput3);
constexpr CSICCTemplateDef kInputNLUT = D("InputNLUTTagInfo", "scnr", "****", kInputN);
constexpr CSICCTemplateDef kDisplay1TRC = D("Display1TRCTagInfo", "mntr", "GRAY", kInput1);
constexpr CSICCTemplateDef kDisplay3TRC = D("Display3TRCTagInfo", "mntr", "RGB ", kInput3);
constexpr CSICCTemplateDef kDisplayNLUT = D("DisplayNLUTTagInfo", "mntr", "****", kDisplayN);
constexpr CSICCTemplateDef kOutput1TRC = D("Output1TRCTagInfo", "prtr", "GRAY", kInput1);
constexpr CSICCTemplateDef kOutputNLUTFwd = D("OutputNLUTTagInfo", "prtr", "****", kOutputNFwd);
constexpr CSICCTemplateDef kOutputNLUTRev = D("OutputNLUTTagInfo", "prtr", "****", kOutputNRev);
constexpr CSICCTemplateDef kColorSpaceT = D("ColorSpaceTagInfo", "spac", "****", kColorSpace);
#undef D

constexpr const CSICCTemplateDef* kForwardList[] = {&kInput1TRC,   &kInput3TRC,   &kInputNLUT,
                                                    &kDisplay1TRC, &kDisplay3TRC, &kDisplayNLUT,
                                                    &kOutput1TRC,  &kOutputNLUTFwd, &kColorSpaceT};
constexpr const CSICCTemplateDef* kReverseList[] = {&kOutput1TRC, &kOutputNLUTRev, &kColorSpaceT};

// A CRD converts from the connection space to the device, like a reverse transform, so both kinds
// share the reverse template list.
bool IsReverseKind(int32_t kind) { return kind == CS_KIND_REVERSE || kind == CS_KIND_PS_CRD; }

// The nCLR signatures are left out on purpose: for those, MarkAndCheck also demands the slots
// flagged CS_TAG_OTHERSPACE.
bool IsNamedSpace(uint32_t s) {
  switch (s) {
    case CSSig("GRAY"): case CSSig("RGB "): case CSSig("CMY "): case CSSig("CMYK"): case CSSig("XYZ "):
    case CSSig("Lab "): case CSSig("Luv "): case CSSig("YCbr"): case CSSig("Yxy "): case CSSig("HSV "):
    case CSSig("HLS "):
      return true;
    default:
      return false;
  }
}

int SourceOpen(RMProfileSource* s) {
  if (s->kind != RM_SOURCE_NAMED) return s->kind == RM_SOURCE_MEMORY ? 0 : -16;
  // A named source with neither callback counts as already open. One with only a close callback is
  // refused, while one with only an open callback works and SourceClose then does nothing.
  if (!s->open && !s->close) return 0;
  if (!s->open) return -16;
  return s->open(s) == 0 ? 0 : -16;
}

int SourceClose(RMProfileSource* s) {
  if (s->kind != RM_SOURCE_NAMED || !s->close) return 0;
  return s->close(s, 1) == 0 ? 0 : -16;
}

}  // namespace

// ---- header ----

void CSICCSwapHeader(uint8_t* h) {
  // Bytes 0-23 and 36-83 are swapped as 4-byte words and the date at 24-35 as six 2-byte numbers.
  // Bytes from 84 on, the profile ID and reserved area, are plain byte strings and stay as they
  // are. Calling this twice restores file order.
  for (int off = 0; off < 24; off += 4) Swap32At(h + off);
  for (int off = 24; off < 36; off += 2) std::swap(h[off], h[off + 1]);
  for (int off = 36; off < 84; off += 4) Swap32At(h + off);
}

int CSICCReadHeader(RMProfileSource* source, int alreadyOpen, CSICCHeader* out) {
  if (!source || !out) return 1;
  bool opened = false;
  if (!alreadyOpen) {
    if (SourceOpen(source) != 0) return 1;
    opened = true;
  }
  uint8_t raw[128];
  int rc = RMProfileSourceRead(source, 128, 0, raw);
  // The close runs even when the read failed, so a source opened here is not left open; out is
  // written only if both succeed.
  int closeRc = opened ? SourceClose(source) : 0;
  if (rc != 0 || closeRc != 0) return 1;
  CSICCSwapHeader(raw);
  std::memcpy(out, raw, 128);
  return 0;
}

// The first failing test decides the result: 2 for a bad size, class, colour space, connection
// space, magic or intent, 1 for an unlisted platform, an illuminant away from D50 or the
// reserved-byte test. An expectedSize of 0 only requires the size field to be non-zero.
int CSICCValidateHeader(const CSICCHeader* h, uint32_t expectedSize) {
  if (!h) return 2;
  if (expectedSize ? h->size != expectedSize : h->size == 0) return 2;
  switch (h->deviceClass) {
    case CSSig("abst"): case CSSig("link"): case CSSig("nmcl"): case CSSig("mntr"): case CSSig("prtr"):
    case CSSig("scnr"): case CSSig("spac"):
      break;
    default:
      return 2;
  }
  if (CSICCChannelCount(h->colorSpace) == 0) return 2;
  if (h->deviceClass != CSSig("link") && h->pcs != CSSig("XYZ ") && h->pcs != CSSig("Lab ")) return 2;
  if (h->magic != CSSig("acsp")) return 2;
  switch (h->platform) {
    case 0: case CSSig("APPL"): case CSSig("MSFT"): case CSSig("SGI "): case CSSig("SUNW"): case CSSig("TGNT"):
      break;
    default:
      return 1;
  }
  if (h->intent > 3) return 2;
  // The illuminant is 16.16 fixed point. For example 63190 / 65536 is about 0.96420, inside the X
  // window of 0.9642 plus or minus 0.0002; Y must be exactly 65536, which gives 1.0.
  float x = float(double(h->illuminant[0]) / 65536.0);
  float y = float(double(h->illuminant[1]) / 65536.0);
  float z = float(double(h->illuminant[2]) / 65536.0);
  if (!(x >= 0.9640030265f && x <= 0.9644029737f && y == 1.0f && z >= 0.8247050047f && z <= 0.8251049519f))
    return 1;
  int sum = 0;
  for (uint8_t b : h->reserved) sum += int8_t(b);
  return sum == 0 ? 0 : 1;
}

// Returns 0 for an unknown signature, which CSICCValidateHeader treats as a rejected profile.
int CSICCChannelCount(uint32_t s) {
  switch (s) {
    case CSSig("GRAY"):
      return 1;
    case CSSig("2CLR"):
      return 2;
    case CSSig("XYZ "): case CSSig("Lab "): case CSSig("Luv "): case CSSig("YCbr"): case CSSig("Yxy "):
    case CSSig("RGB "): case CSSig("HSV "): case CSSig("HLS "): case CSSig("CMY "): case CSSig("3CLR"):
      return 3;
    case CSSig("CMYK"): case CSSig("4CLR"):
      return 4;
    default:
      break;
  }
  // Masking off the first character leaves the common "CLR" tail. The first character is then a
  // hexadecimal digit: '7' gives 7 channels and 'F' gives 'F' - 'A' + 10 = 15.
  if ((s & 0xFFFFFF) == (CSSig("5CLR") & 0xFFFFFF)) {
    uint32_t c = s >> 24;
    if (c >= '5' && c <= '9') return int(c - '0');
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  }
  return 0;
}

// Groups by channel count: 35 for three channels, 36 for CMYK and 4CLR, 34 for the rest, including
// GRAY, 5CLR and up, and unknown signatures.
int CSICCSpaceFamily(uint32_t s) {
  int n = CSICCChannelCount(s);
  if (n == 3 && s != CSSig("2CLR")) return 35;
  if (s == CSSig("CMYK") || s == CSSig("4CLR")) return 36;
  return 34;
}

// On success the caller owns the array and frees it with CoreFree; on failure the outputs stay
// null and 0.
int CSICCReadTagTable(RMProfileSource* source, CSICCTagEntry** entries, uint32_t* count) {
  *entries = nullptr;
  *count = 0;
  if (!source || !source->owner) return -1;
  PMContext* ctx = CSOwnerMemory(source->owner);
  if (!ctx) return -1;
  uint8_t raw[4];
  if (RMProfileSourceRead(source, 4, 128, raw) != 0) return -16;
  uint32_t n;
  std::memcpy(&n, raw, 4);
  n = Swap32(n);
  // The product is 64-bit so a huge count cannot wrap: 357913942 * 12 would become 8 in 32 bits
  // and pass the limit. The cap of 6144 bytes allows 512 entries.
  uint64_t size = uint64_t(n) * 12;
  if (size == 0 || size > 6144) return -10;
  auto* e = static_cast<CSICCTagEntry*>(CoreAlloc(ctx, size_t(size), PM_HERE));
  if (!e) return -11;
  // Entries follow the 4-byte count at offset 128. They are read directly into the array, so
  // CSICCTagEntry must stay three 4-byte fields in file order.
  if (RMProfileSourceRead(source, uint32_t(size), 132, e) != 0) {
    CoreFree(e);
    return -16;
  }
  for (uint32_t i = 0; i < n; ++i) {
    e[i].signature = Swap32(e[i].signature);
    e[i].offset = Swap32(e[i].offset);
    e[i].size = Swap32(e[i].size);
  }
  *entries = e;
  *count = n;
  return 0;
}

// ---- profile ID ----

int CSICCGetProfileID(RMProfileSource* source, int alreadyOpen, int store, uint8_t id[16]) {
  // Returns 0 or 1. If only the final close fails, the result is 1 although id has already been
  // filled.
  if (!source) return 1;
  bool opened = false;
  if (!alreadyOpen) {
    if (SourceOpen(source) != 0) return 1;
    opened = true;
  }
  int failed = 0;
  CSICCHeader h;
  if (CSICCReadHeader(source, 1, &h) != 0) {
    failed = 1;
  } else {
    bool zero = true;
    for (uint8_t b : h.profileID) zero = zero && b == 0;
    if (!zero) {
      std::memcpy(id, h.profileID, 16);
    } else {
      MD5_CTX md5;
      MD5Init(&md5);
      uint8_t chunk[1024];
      // The hash covers the header's size in chunks of up to 1024 bytes, so a 2500-byte profile is
      // read as 1024, 1024 and 452.
      for (uint32_t off = 0; off < h.size;) {
        uint32_t n = h.size - off < 1024 ? h.size - off : 1024;
        if (RMProfileSourceRead(source, n, off, chunk) != 0) {
          failed = 1;
          break;
        }
        // The profile flags, rendering intent and ID field count as zero in the ICC ID
        // calculation. All three end by byte 100, so only the first chunk needs clearing, and the
        // n bound keeps a short chunk within what was read.
        if (off == 0) {
          auto zeroRange = [&](uint32_t a, uint32_t b) {
            for (uint32_t i = a; i < b && i < n; ++i) chunk[i] = 0;
          };
          zeroRange(44, 48);
          zeroRange(64, 68);
          zeroRange(84, 100);
        }
        MD5Update(&md5, chunk, n);
        off += n;
      }
      uint8_t digest[16];
      MD5Final(digest, &md5);
      if (!failed) {
        std::memcpy(id, digest, 16);
        // Writing back needs a memory source holding at least 84 + 16 = 100 bytes. Later calls
        // then find a non-zero ID in the header and skip the hashing.
        if (store && source->kind == RM_SOURCE_MEMORY && source->data && source->dataSize >= 100)
          std::memcpy(static_cast<uint8_t*>(source->data) + 84, digest, 16);
      }
    }
  }
  if (opened && SourceClose(source) != 0) failed = 1;
  return failed;
}

// ---- templates ----

namespace {

// An exact colour space beats the wildcard: a forward "mntr" "RGB " header gets the Display3TRC
// definition, a "CMYK" one DisplayNLUT.
const CSICCTemplateDef* FindDef(const CSICCHeader* h, int32_t kind) {
  bool reverse = IsReverseKind(kind);
  const CSICCTemplateDef* const* list = reverse ? kReverseList : kForwardList;
  size_t n = reverse ? std::size(kReverseList) : std::size(kForwardList);
  for (size_t i = 0; i < n; ++i)
    if (list[i]->deviceClass == h->deviceClass && list[i]->colorSpace == h->colorSpace) return list[i];
  for (size_t i = 0; i < n; ++i)
    if (list[i]->deviceClass == h->deviceClass && list[i]->colorSpace == kAny) return list[i];
  // The reverse list has no scanner or display entries, so these borrow an exact forward match. A
  // reverse "mntr" "CMYK" header therefore finds nothing, and CSICCChooseTemplate returns -7.
  if (reverse)
    for (const CSICCTemplateDef* d : kForwardList)
      if (d->deviceClass == h->deviceClass && d->colorSpace == h->colorSpace) return d;
  return nullptr;
}

// Curve-based definitions fall back to the table-based one of the same class. Table-based ones
// return null, so the loop in CSICCChooseTemplate tries at most two templates.
const CSICCTemplateDef* NextDef(const CSICCTemplateDef* d, int32_t kind) {
  if (d == &kDisplay1TRC || d == &kDisplay3TRC) return &kDisplayNLUT;
  if (d == &kOutput1TRC) return IsReverseKind(kind) ? &kOutputNLUTRev : &kOutputNLUTFwd;
  if (d == &kInput1TRC || d == &kInput3TRC) return &kInputNLUT;
  return nullptr;
}

CSICCTemplate* MakeCopy(const CSICCTemplateDef* d, PDIState* owner, const CSICCHeader* h, int32_t kind,
                        uint32_t limit) {
  PMContext* ctx = CSOwnerMemory(owner);
  if (!ctx) return nullptr;
  auto* t = static_cast<CSICCTemplate*>(CoreAlloc(ctx, sizeof(CSICCTemplate), PM_HERE));
  if (!t) return nullptr;
  // Zeroed pointers let CSICCReleaseTemplate run on a copy at any later stage.
  std::memset(t, 0, sizeof(*t));
  t->def = d;
  t->name = d->name;
  t->deviceClass = d->deviceClass;
  t->colorSpace = d->colorSpace;
  t->kind = kind;
  t->slotCount = d->count;
  t->header = *h;
  t->owner = owner;
  t->limit = limit;
  // Bit 0x2 marks the block as heap-allocated; CSICCReleaseTemplate frees the struct itself only
  // when it is set.
  t->flags = 0x2 | 0x1;  // no static template carries a builder
  for (int i = 0; i < d->count; ++i) {
    t->slots[i].signature = d->tags[i].signature;
    t->slots[i].flags = d->tags[i].flags;
  }
  return t;
}

// Presence, then the fit test: 0 fits, -9 does not.
int MarkAndCheck(CSICCTemplate* t, const CSICCTagEntry* entries, uint32_t count) {
  // Directory tags without a slot are only counted. If a signature occurs twice, the later entry's
  // offset and size win.
  for (uint32_t i = 0; i < count; ++i) {
    ++t->entriesSeen;
    if (CSICCTagSlot* s = CSICCFindSlot(t, entries[i].signature)) {
      s->flags |= CS_TAG_PRESENT;
      s->offset = entries[i].offset;
      s->size = entries[i].size;
    }
  }
  bool otherSpace = !IsNamedSpace(t->header.colorSpace);
  for (int i = 0; i < t->slotCount; ++i) {
    uint32_t f = t->slots[i].flags;
    bool present = f & CS_TAG_PRESENT;
    // With a "6CLR" header, for example, a missing CS_TAG_OTHERSPACE slot is enough to reject the
    // template; with "CMYK" it is not.
    if (!present && ((f & CS_TAG_REQUIRED) || (f & CS_TAG_TRANSFORM) || (otherSpace && (f & CS_TAG_OTHERSPACE))))
      return -9;
    if (present && (f & CS_TAG_ABSENT)) return -9;
  }
  return 0;
}

}  // namespace

CSICCTagSlot* CSICCFindSlot(CSICCTemplate* t, uint32_t signature) {
  for (int i = 0; i < t->slotCount; ++i)
    if (t->slots[i].signature == signature) return &t->slots[i];
  return nullptr;
}

// Works once per template: a second call returns -1 and leaves the existing record alone.
int CSICCAllocColorimetry(CSICCTemplate* t) {
  if (!t || t->colorimetry) return -1;
  PMContext* ctx = CSOwnerMemory(t->owner);
  if (!ctx) return -1;
  auto* c = static_cast<CSICCColorimetry*>(CoreAlloc(ctx, sizeof(CSICCColorimetry), PM_HERE));
  if (!c) return -1;
  std::memset(c, 0, sizeof(*c));
  // Stored column by column, as PostScript's MatrixPQR expects, so P = 0.40024 X + 0.7076 Y -
  // 0.08081 Z. The range holds a minimum and maximum for each of P, Q and R.
  static constexpr float kPQR[9] = {0.40024f, -0.2263f, 0.0f, 0.7076f, 1.16532f, 0.0f, -0.08081f, 0.0457f, 0.91822f};
  static constexpr float kRange[6] = {-0.125f, 1.375f, -0.125f, 1.375f, -0.125f, 1.375f};
  for (int i = 0; i < 3; ++i) c->illuminant[i] = c->psWhite[i] = c->pqrWhite[i] = CS_D50[i];
  std::memcpy(c->pqr, kPQR, sizeof(kPQR));
  std::memcpy(c->pqrRange, kRange, sizeof(kRange));
  t->colorimetry = c;
  return 0;
}

int CSICCSelectBuilder(CSICCTemplate* t, const CSICCHeader* h);

int CSICCChooseTemplate(RMProfileSource* source, const CSICCTagEntry* entries, uint32_t count,
                        const CSICCHeader* header, int32_t kind, CSICCTemplate** out) {
  *out = nullptr;
  if (!source || !header) return -1;
  // Bound for every tag's end: the real byte count for a memory source, otherwise the size the
  // header claims.
  uint32_t limit = source->kind == RM_SOURCE_MEMORY ? source->dataSize : header->size;
  const CSICCTemplateDef* d = FindDef(header, kind);
  if (!d) return -7;
  CSICCTemplate* t = MakeCopy(d, source->owner, header, kind, limit);
  if (!t) return -1;
  // The first template gets the first rule matching the header itself.
  CSICCSelectBuilder(t, header);
  // Each round tests a fresh copy, so presence bits from a rejected template never carry over. On
  // success the caller owns *out and frees it with CSICCReleaseTemplate.
  for (;;) {
    if (MarkAndCheck(t, entries, count) == 0) {
      if (CSICCAllocColorimetry(t) != 0) {
        CSICCReleaseTemplate(t);
        return -1;
      }
      *out = t;
      return 0;
    }
    const CSICCTemplateDef* next = NextDef(t->def, kind);
    CSICCReleaseTemplate(t);
    if (!next) return -7;
    t = MakeCopy(next, source->owner, header, kind, limit);
    if (!t) return -1;
    // A fallback's builder comes from its own class and colour-space pattern.
    CSICCHeader byTemplate = *header;
    // For a "mntr" "RGB " profile that falls back to DisplayNLUT, the builder is looked up with
    // "****", while the template's own header still says "RGB ".
    byTemplate.deviceClass = t->deviceClass;
    byTemplate.colorSpace = t->colorSpace;
    CSICCSelectBuilder(t, &byTemplate);
  }
}

// Slots that already have a buffer are skipped, so the call can be repeated after more slots are
// selected. On failure, earlier buffers stay with the template for CSICCFreeTagData.
int CSICCAllocTagData(CSICCTemplate* t) {
  PMContext* ctx = CSOwnerMemory(t->owner);
  for (int i = 0; i < t->slotCount; ++i) {
    CSICCTagSlot& s = t->slots[i];
    if (!(s.flags & CS_TAG_PRESENT) || !(s.flags & CS_TAG_SELECTED) || s.data) continue;
    // A tag must lie wholly inside the profile's data.
    if (uint64_t(s.offset) + s.size > t->limit) return -16;
    // An empty tag still gets one byte, since a null data pointer means the slot has no buffer and
    // would make CSICCLoadTagData skip it.
    s.data = ctx ? static_cast<uint8_t*>(CoreAlloc(ctx, s.size ? s.size : 1, PM_HERE)) : nullptr;
    if (!s.data) return int(0xBFFFFFFF);
    s.flags |= CS_TAG_ALLOCATED;
  }
  return 0;
}

// Run CSICCAllocTagData first: it makes the buffers and checks the bounds that this read relies
// on. The bytes stay in file order, and an empty tag is marked loaded without a read.
int CSICCLoadTagData(CSICCTemplate* t, RMProfileSource* source) {
  if (!source) return int(0x7FFFFFFF);
  for (int i = 0; i < t->slotCount; ++i) {
    CSICCTagSlot& s = t->slots[i];
    if (!(s.flags & CS_TAG_PRESENT) || !(s.flags & CS_TAG_SELECTED) || !s.data) continue;
    if (s.size && RMProfileSourceRead(source, s.size, s.offset, s.data) != 0) return int(0x7FFFFFFF);
    s.flags |= CS_TAG_LOADED;
  }
  return 0;
}

void CSICCFreeTagData(CSICCTemplate* t) {
  // Walks the whole slot array, which is harmless because MakeCopy zeroed the unused slots.
  // Presence, offset and size survive, so tags can be selected, allocated and loaded again.
  for (int i = 0; i < CS_ICC_MAX_SLOTS; ++i) {
    CSICCTagSlot& s = t->slots[i];
    if (s.data) CoreFree(s.data);
    s.data = nullptr;
    s.flags &= ~(CS_TAG_ALLOCATED | CS_TAG_SELECTED | CS_TAG_LOADED);
  }
}

void CSICCFreeDataList(CSICCTemplate* t) {
  CSICCDataNode* n = t->dataList;
  while (n) {
    // The link must be saved before the node holding it is freed.
    CSICCDataNode* next = n->next;
    CoreFree(n);
    n = next;
  }
  t->dataList = nullptr;
}

void CSICCReleaseTemplate(CSICCTemplate* t) {
  if (!t) return;
  CSICCFreeTagData(t);
  CSICCFreeDataList(t);
  if (t->colorimetry) CoreFree(t->colorimetry);
  t->colorimetry = nullptr;
  // The struct goes last because the flag and the owned pointers are read from it; the caller's
  // pointer is invalid afterwards.
  if (t->flags & 0x2) CoreFree(t);
}
