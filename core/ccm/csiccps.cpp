// PostScript colour-space arrays and colour rendering dictionaries written
// from a profile template read for the PostScript kinds: text nodes, lookup
// procedures, matrices, table strings and the CSA and CRD writers.
#include "core/ccm/csiccps.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The parameter takes an array of exactly five characters, so a literal must have four characters
// plus its terminator; a shorter or longer code fails to compile. Being constexpr, the result can
// stand in tables and case labels.
constexpr uint32_t kCode(const char (&s)[5]) { return CSSig(s); }
// About 1.99997. CSICCWriteMatrixLMN multiplies its diagonal by this when its `factor` argument is
// set.
constexpr float kXYZScale = float(65535.0 / 32768.0);
constexpr uint32_t kNoCode = 0;

// Pieces of text longer than this never occur: table strings are kept below
// 32768 characters and the 16-bit text position must not wrap.
constexpr uint32_t kMaxNode = 65535;

// Room for `len` characters (and the formatter's terminator) in the current
// node, or in a further node of the kind's code when it has too little.
char* Reserve(CSICCText* tx, size_t len) {
  if (tx->status) return nullptr;
  if (len > kMaxNode) {
    tx->status = -15;
    return nullptr;
  }
  CSICCDataNode* n = tx->node;
  // The unsigned subtraction relies on textPos not exceeding inlineSize, which holds because
  // Advance is called with lengths that Reserve has granted.
  if (!n || n->inlineSize - n->textPos < len) {
    if (CSICCTextNode(tx, uint32_t(len < 256 ? 256 : len)) != 0) return nullptr;
    n = tx->node;
  }
  return reinterpret_cast<char*>(n->Data()) + n->textPos;
}

void Advance(CSICCText* tx, size_t len) { tx->node->textPos = uint16_t(tx->node->textPos + len); }

void Piece(CSICCText* tx, const char* s, size_t len) {
  char* p = Reserve(tx, len);
  if (!p) return;
  std::memcpy(p, s, len);
  // The terminator is not counted in textPos, so the next piece overwrites it. When the node is
  // exactly full it lands in the extra byte that CSICCTextNode allocates.
  p[len] = '\0';
  Advance(tx, len);
}

void Lit(CSICCText* tx, const char* s) { Piece(tx, s, std::strlen(s)); }

// The 256 entries of an 8-bit table as "%d " each.
void Decimals(CSICCText* tx, const uint8_t* table) {
  // An entry takes at most three digits and a space, so 256 entries need at most 1024 characters.
  char buf[256 * 4 + 1];
  size_t k = 0;
  for (int i = 0; i < 256; ++i) {
    unsigned v = table[i];
    if (v >= 100) buf[k++] = char('0' + v / 100);
    // The test is on v and not on the tens digit, so an inner zero is kept: 205 gives 2, 0, 5,
    // while 7 gives a single digit.
    if (v >= 10) buf[k++] = char('0' + v / 10 % 10);
    buf[k++] = char('0' + v % 10);
    buf[k++] = ' ';
  }
  Piece(tx, buf, k);
}

constexpr char kHex[] = "0123456789ABCDEF";

// The 256 entries as "%02X" each.
void Hexes(CSICCText* tx, const uint8_t* table) {
  char buf[512];
  for (int i = 0; i < 256; ++i) {
    buf[2 * i] = kHex[table[i] >> 4];
    buf[2 * i + 1] = kHex[table[i] & 15];
  }
  Piece(tx, buf, 512);
}

// One lookup procedure: clamp to 0..1, index by 255 times the operand.
void Lookup(CSICCText* tx, const uint8_t* table) {
  Lit(tx, " {dup 1.0 ge {pop 1.0}{dup 0.0 lt {pop 0.0}if } ifelse 255 mul cvi { ");
  Decimals(tx, table);
  Lit(tx, " } exch get 255 div} bind\n");
}

// RenderTable output procedure: the entry at round(operand * 255), / 255.
void RenderProc(CSICCText* tx, const uint8_t* table) {
  // The string stays on the stack below the operand; `dup length 1 sub` takes the 255 from the
  // string itself and `3 -1 roll` brings the operand back up to be multiplied. Operand 0.5 gives
  // 127.5 + 0.5 and reads entry 128.
  Lit(tx, "{<\n");
  Hexes(tx, table);
  Lit(tx, ">\n0\npop dup length 1 sub 3 -1");
  Lit(tx, " roll mul 0.5 add cvi get 255 div}bind\n");
}

// Matrix writers call this before they write a key, since an infinity or NaN has no spelling as a
// PostScript number.
bool Finite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// True when v lies within 0.01 of zero. A NaN also passes, because both comparisons are false, so
// CSICCWriteOffsetProcs checks its offsets with Finite as well.
bool Within(float v) { return !(v - 0.01f > 0.0f || v + 0.01f < 0.0f); }

bool ZeroID(const uint8_t id[16]) {
  for (int i = 0; i < 16; ++i)
    if (id[i]) return false;
  return true;
}

// A missing node does not count as the identity, so callers that must tell the two apart look for
// the node themselves.
bool NodeIdentity(const CSICCDataNode* n) { return n && (n->flags & CS_TAG_IDENTITY); }

// A TRC curve is the identity when its tag slot says so.
bool CurveIdentity(CSICCTemplate* t, uint32_t sig) {
  const CSICCTagSlot* s = CSICCFindSlot(t, sig);
  return s && (s->flags & CS_TAG_IDENTITY);
}

// All `count` curves of a set exist and are the identity.
bool SetIdentity(CSICCTemplate* t, uint32_t set, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!NodeIdentity(CSICCFindNode(t, set + i))) return false;
  return true;
}

// Maps a code to the text before its procedures, the number of 256-byte tables it consumes and
// whether it ends the array. The one-procedure rows spread an array over several calls: DEFd
// writes the opening and a procedure, DEFe a procedure, DEFf a procedure and the closing bracket.
struct ProcCodeRow {
  uint32_t code;
  const char* open;
  int procs;
  bool close;
};

constexpr ProcCodeRow kProcCodes[] = {
    {kCode("A   "), " /DecodeA ", 1, false},       {kCode("ABC "), " /DecodeABC [\n", 3, true},
    {kCode("DEF "), " /DecodeDEF [\n", 3, true},   {kCode("DEFG"), " /DecodeDEFG [\n", 4, true},
    {kCode("LMN "), " /DecodeLMN [\n", 3, true},   {kCode("EABC"), " /EncodeABC [\n", 3, true},
    {kCode("ELMN"), " /EncodeLMN [\n", 3, true},   {kCode("ABCa"), " /DecodeABC [\n", 1, false},
    {kCode("DEFd"), " /DecodeDEF [\n", 1, false},  {kCode("EFGd"), " /DecodeDEFG [\n", 1, false},
    {kCode("LMNn"), " /DecodeLMN [\n", 1, false},  {kCode("aABC"), " /EncodeABC [\n", 1, false},
    {kCode("nLMN"), " /EncodeLMN [\n", 1, false},  {kCode("ABCb"), "", 1, false},
    {kCode("DEFe"), "", 1, false},                 {kCode("EFGe"), "", 1, false},
    {kCode("EFGf"), "", 1, false},                 {kCode("LMNm"), "", 1, false},
    {kCode("bABC"), "", 1, false},                 {kCode("mLMN"), "", 1, false},
    {kCode("ABCc"), "", 1, true},                  {kCode("DEFf"), "", 1, true},
    {kCode("EFGg"), "", 1, true},                  {kCode("LMNo"), "", 1, true},
    {kCode("cABC"), "", 1, true},                  {kCode("oLMN"), "", 1, true},
};

// Channel codes by kind and curve set, channels 0..3.
struct ChannelCodes {
  uint32_t kind, set, channels;
  uint32_t codes[4];
};
constexpr ChannelCodes kChannelCodes[] = {
    {CS_CODE_CSA, CS_CODE_EMA, 3, {kCode("DEFd"), kCode("DEFe"), kCode("DEFf"), 0}},
    {CS_CODE_CSA, CS_CODE_EMA, 4, {kCode("EFGd"), kCode("EFGe"), kCode("EFGf"), kCode("EFGg")}},
    {CS_CODE_CSA, CS_CODE_EMM, 0, {kCode("ABCa"), kCode("ABCb"), kCode("ABCc"), 0}},
    {CS_CODE_CSA, CS_CODE_EMB, 0, {kCode("LMNn"), kCode("LMNm"), kCode("LMNo"), 0}},
    {CS_CODE_CRD, CS_CODE_EMM, 0, {kCode("aABC"), kCode("bABC"), kCode("cABC"), 0}},
    {CS_CODE_CRD, CS_CODE_EMB, 0, {kCode("nLMN"), kCode("mLMN"), kCode("oLMN"), 0}},
};

// Reads an mAB/mBA matrix node (twelve s15.16 numbers) into the descriptor,
// transposed to PostScript column order; reports identity and offsets.
void ReadMatrixNode(const CSICCDataNode* n, CSICCLutDesc* d, bool* identity, bool* offsets) {
  auto at = [n](int i) {
    int32_t v;
    // Copying avoids any assumption about the alignment of the node's data. A stored 98304, for
    // instance, becomes 98304 / 65536 = 1.5.
    std::memcpy(&v, n->pointer + 4 * i, 4);
    return float(double(v) / 65536.0);
  };
  for (int i = 0; i < 9; ++i) d->matrix[i] = at(i);
  for (int i = 0; i < 3; ++i) d->offsets[i] = at(9 + i);
  *identity = CSIsIdentityMatrix(d->matrix);
  CSTransposeMatrix(d->matrix);
  *offsets = CSHasNonZero(3, d->offsets);
}

// Begins a new output: the cursor is reset, and the first node is requested at once with the
// caller's estimate. The estimate is no hard limit, since Reserve adds nodes when it is exceeded.
int Start(CSICCTemplate* t, CSICCText* tx, uint32_t capacity) {
  tx->t = t;
  tx->code = CSICCKindCode(t);
  tx->node = nullptr;
  tx->status = 0;
  if (!t->colorimetry) return -1;
  return CSICCTextNode(tx, capacity);
}

// Picks up the text at the last node of this kind in the list. Functions such as
// CSICCWriteProcArray write through a cursor of their own, so the caller's older cursor still
// points at an earlier node; writing there would place text ahead of theirs. The new cursor starts
// with status 0, so an earlier error must be returned before calling this.
CSICCText Continue(CSICCTemplate* t) {
  CSICCText tx{t, CSICCKindCode(t), nullptr, 0};
  for (CSICCDataNode* n = t->dataList; n; n = n->next)
    if (n->code == tx.code) tx.node = n;
  return tx;
}

bool HasMBA(const CSICCTemplate* t) {
  if (t->header.version < 0x04000000) return false;
  for (int i = 1; i < t->slotCount; ++i)
    if (t->slots[i].flags & CS_TAG_WAS_MBA) return true;
  return false;
}

}  // namespace

// ---- text nodes ----

uint32_t CSICCKindCode(const CSICCTemplate* t) {
  return t->kind == CS_KIND_PS_CSA ? CS_CODE_CSA : t->kind == CS_KIND_PS_CRD ? CS_CODE_CRD : 0;
}

// Moves the cursor to a new node; what was written before stays in the list. A request above 65535
// is cut to that size, and text that does not fit then continues in further nodes through Reserve.
int CSICCTextNode(CSICCText* tx, uint32_t capacity) {
  if (tx->status) return tx->status;
  if (capacity > kMaxNode) capacity = kMaxNode;
  CSICCDataNode* n;
  // One byte more than the capacity for the formatter's terminator.
  if (!CSICCAddDataNode(tx->t, tx->code, capacity + 1, &n, nullptr)) {
    tx->status = -1;
    return -1;
  }
  // The extra terminator byte is left out of the size, so Reserve's arithmetic counts text
  // characters alone.
  n->inlineSize = capacity;
  tx->node = n;
  return 0;
}

void CSICCTextf(CSICCText* tx, const char* format, ...) {
  if (tx->status) return;
  va_list ap, again;
  va_start(ap, format);
  // The measuring pass consumes its argument list, so the writing pass needs a copy taken
  // beforehand.
  va_copy(again, ap);
  int len = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  char* p = len >= 0 ? Reserve(tx, size_t(len)) : nullptr;
  if (p) {
    std::vsnprintf(p, size_t(len) + 1, format, again);
    Advance(tx, size_t(len));
  }
  va_end(again);
}

// Joins the used part of each matching node in list order and returns the full length without the
// terminator, even when `out` is null or too small. Call it once with null to measure, then with
// that length plus one. With a room of 10 and 25 characters of text it copies 9, ends the string
// at out[9] and returns 25.
size_t CSICCCollectText(const CSICCTemplate* t, uint32_t code, char* out, size_t room) {
  size_t total = 0;
  for (const CSICCDataNode* n = t->dataList; n; n = n->next) {
    if (n->code != code) continue;
    const char* s = reinterpret_cast<const char*>(const_cast<CSICCDataNode*>(n)->Data());
    for (uint32_t i = 0; i < n->textPos; ++i, ++total)
      if (out && total + 1 < room) out[total] = s[i];
  }
  if (out && room) out[total < room ? total : room - 1] = '\0';
  return total;
}

// ---- procedures ----

void CSICCWriteProcs(uint32_t code, const uint8_t* tables, CSICCText* tx) {
  // `tables` must hold as many consecutive 256-byte tables as the row has procedures. A code
  // without a row writes nothing.
  for (const ProcCodeRow& r : kProcCodes) {
    if (r.code != code) continue;
    Lit(tx, r.open);
    for (int i = 0; i < r.procs; ++i) Lookup(tx, tables + 256 * i);
    if (r.close) Lit(tx, "]\n");
    return;
  }
}

uint32_t CSICCProcCode(uint32_t kind, uint32_t curveSet, uint32_t channel, uint32_t channels) {
  // This bound protects the index into the four-entry `codes` array.
  if (channel > 3) return kNoCode;
  for (const ChannelCodes& r : kChannelCodes)
    if (r.kind == kind && r.set == curveSet && (r.channels == 0 || r.channels == channels)) return r.codes[channel];
  return kNoCode;
}

// Takes the curves from one of two places: a single node under `tableCode` with the tables of the
// channels back to back, or a set with one node per channel starting at `curveSet`. Returns 0
// without writing when neither exists or the curves are the identity, because the Decode and
// Encode entries default to the identity in PostScript.
int CSICCWriteProcArray(CSICCTemplate* t, uint32_t kind, uint32_t tableCode, uint32_t curveSet, uint32_t channels) {
  if (kind != CS_CODE_CSA && kind != CS_CODE_CRD) return -9;
  // A Lookup procedure takes at most 69 + 1024 + 26 = 1119 characters, so 1184 leaves 65 for the
  // array's opening and closing text.
  const uint32_t perChannel = kind == CS_CODE_CRD ? 3488 : 1184;
  CSICCText tx{t, kind, nullptr, 0};
  CSICCDataNode* table = tableCode ? CSICCFindNode(t, tableCode) : nullptr;
  if (table) {
    uint32_t code = kNoCode;
    if (kind == CS_CODE_CSA && tableCode == kCode("mfti")) code = channels == 4 ? kCode("DEFG") : kCode("DEF ");
    else if (kind == CS_CODE_CSA && tableCode == kCode("mfto")) code = kCode("ABC ");
    else code = CSICCProcCode(kind, tableCode, 0, channels);
    if (NodeIdentity(table)) return 0;
    if (CSICCTextNode(&tx, channels * perChannel) != 0) return -1;
    CSICCWriteProcs(code, table->Data(), &tx);
    return tx.status;
  }
  // The first curve stands for the set: if it is absent the set is taken as not present, whereas a
  // later one missing is an error.
  if (!curveSet || channels == 0 || !CSICCFindNode(t, curveSet)) return 0;
  CSICCDataNode* nodes[16];
  if (channels > 16) return -13;
  bool all = true;
  // The nodes are gathered before any text is started, so a gap in the set cannot leave a
  // half-written array behind.
  for (uint32_t i = 0; i < channels; ++i) {
    nodes[i] = CSICCFindNode(t, curveSet + i);
    if (!nodes[i]) return -13;
    all = all && NodeIdentity(nodes[i]);
  }
  // One curve that is not the identity is enough to write the whole array, since its procedures
  // are matched to channels by position; identity curves in it are then written from their tables
  // like the others.
  if (all) return 0;
  if (CSICCTextNode(&tx, channels * perChannel) != 0) return -1;
  for (uint32_t i = 0; i < channels; ++i)
    CSICCWriteProcs(CSICCProcCode(kind, curveSet, i, channels), nodes[i]->Data(), &tx);
  return tx.status;
}

// PostScript matrices have no offset column, so the offsets are added at the head of the
// procedures that run right after MatrixABC: DecodeLMN in a colour-space array, EncodeABC in a
// rendering dictionary. Unlike CSICCWriteProcArray it writes the array even when the curves are
// the identity.
int CSICCWriteOffsetProcs(CSICCTemplate* t, uint32_t curveSet, uint32_t kind, const float offsets[3]) {
  CSICCDataNode* nodes[3];
  uint32_t capacity = 0;
  for (int i = 0; i < 3; ++i) {
    nodes[i] = CSICCFindNode(t, curveSet + uint32_t(i));
    if (!nodes[i]) return -13;
    uint32_t extra = i == 0 ? 20 : 0;
    capacity += extra + (NodeIdentity(nodes[i]) ? (Within(offsets[i]) ? 20 : 24) : 1184);
  }
  if (!Finite(offsets, 3)) return -21;
  CSICCText tx{t, kind, nullptr, 0};
  if (CSICCTextNode(&tx, capacity) != 0) return -1;
  Lit(&tx, curveSet == CS_CODE_EMB ? " /DecodeLMN [ " : " /EncodeABC [ ");
  for (int i = 0; i < 3; ++i) {
    // An offset within 0.01 of zero is dropped: 0.005 writes no `add`, while 0.02 writes `0.020000
    // add`.
    const bool off = !Within(offsets[i]);
    if (NodeIdentity(nodes[i])) {
      if (off) CSICCTextf(&tx, " { %f add } bind\n", double(offsets[i]));
      else Lit(&tx, " { } bind\n");
      continue;
    }
    Lit(&tx, " {");
    // The addition comes before the clamp, so the table index is taken from the shifted operand
    // and stays in range.
    if (off) CSICCTextf(&tx, " %f add", double(offsets[i]));
    Lit(&tx, " dup 1.0 ge {pop 1.0}{dup 0.0 lt {pop 0.0}if } ifelse 255 mul cvi { ");
    Decimals(&tx, nodes[i]->Data());
    Lit(&tx, " } exch get 255 div} bind\n");
  }
  Lit(&tx, "]");
  return tx.status;
}

// ---- matrices and white points ----

int CSICCWriteMatrixABC(const float m[9], const float white[3], int normalise, CSICCText* tx) {
  float v[9];
  if (!normalise) {
    std::memcpy(v, m, sizeof(v));
  } else {
    float s[3];
    for (int r = 0; r < 3; ++r) s[r] = m[3 * r] * white[0] + m[3 * r + 1] * white[1] + m[3 * r + 2] * white[2];
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) v[3 * c + r] = m[3 * r + c] / s[r];
  }
  // Also catches a zero row sum above, whose division gives an infinity or NaN. Testing before the
  // key is written keeps a broken entry out of the text.
  if (!Finite(v, 9)) return -21;
  Lit(tx, " /MatrixABC [");
  CSICCTextf(tx, "%f %f %f %f %f %f %f %f %f]\n", double(v[0]), double(v[1]), double(v[2]), double(v[3]), double(v[4]),
             double(v[5]), double(v[6]), double(v[7]), double(v[8]));
  return tx->status;
}

// The colorants are stored three numbers at a time, so adding them component by component gives
// the colour of full red, green and blue together. When that differs from the media white by more
// than 0.01 in some component, the caller's media white is replaced, with Y set to 1.
int CSICCWriteMatrixABCRGB(float mediaWhite[3], const float colorants[9], CSICCText* tx) {
  static constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // An exact identity needs no entry because that is the PostScript default. The media white is
  // left as it was in this case.
  if (std::memcmp(colorants, kIdentity, sizeof(kIdentity)) == 0) return 0;
  float sum[3];
  for (int k = 0; k < 3; ++k) sum[k] = colorants[k] + colorants[3 + k] + colorants[6 + k];
  bool differs = false;
  for (int k = 0; k < 3; ++k)
    if (std::fabs(sum[k] - mediaWhite[k]) > 0.01f) differs = true;
  if (differs) {
    mediaWhite[0] = sum[0];
    mediaWhite[1] = 1.0f;
    mediaWhite[2] = sum[2];
  }
  if (!Finite(colorants, 9)) return -21;
  Lit(tx, " /MatrixABC [");
  const float* c = colorants;
  CSICCTextf(tx, "%f %f %f %f %f %f %f %f %f]\n", double(c[0]), double(c[1]), double(c[2]), double(c[3]), double(c[4]),
             double(c[5]), double(c[6]), double(c[7]), double(c[8]));
  return tx->status;
}

// The diagonal is media white over illuminant for intent 3 and 1 otherwise, then multiplied by
// kXYZScale if `factor` is set. A media white X of 0.48 against an illuminant X of 0.96 gives 0.5.
int CSICCWriteMatrixLMN(const float mediaWhite[3], const float illuminant[3], int intent, int factor, CSICCText* tx) {
  float d[3] = {1.0f, 1.0f, 1.0f};
  if (intent == 3)
    for (int k = 0; k < 3; ++k) d[k] = mediaWhite[k] / illuminant[k];
  if (factor)
    for (float& v : d) v *= kXYZScale;
  if (!Finite(d, 3)) return -21;
  Lit(tx, " /MatrixLMN [");
  CSICCTextf(tx, " %f 0.0 0.0 0.0 %f 0.0 0.0 0.0 %f ]\n", double(d[0]), double(d[1]), double(d[2]));
  return tx->status;
}

void CSICCWriteWhitePoint(const float xyz[3], CSICCText* tx) {
  CSICCTextf(tx, " /WhitePoint [%f %f %f]\n", double(xyz[0]), double(xyz[1]), double(xyz[2]));
}

void CSICCWriteOpen(uint32_t code, CSICCText* tx) {
  switch (code) {
    case kCode("A   "): Lit(tx, "[ /CIEBasedA << "); break;
    case kCode("ABC "): Lit(tx, "[ /CIEBasedABC << "); break;
    case kCode("DEF "): Lit(tx, "[ /CIEBasedDEF << "); break;
    case kCode("DEFG"): Lit(tx, "[ /CIEBasedDEFG << "); break;
    case kCode("CRD "): Lit(tx, "<<\n/ColorRenderingType 1\n"); break;
    case kCode("CUBE"): Lit(tx, " ["); break;
    default: break;
  }
}

void CSICCWriteClose(uint32_t code, CSICCText* tx) {
  switch (code) {
    case kCode("CRD "): Lit(tx, "\n>> setcolorrendering\n"); break;
    case kCode("CSA "): Lit(tx, " >>]"); break;
    case kCode("CUBE"): Lit(tx, "] "); break;
    // Closes two levels at once: the array of strings and the Table array, both opened by
    // CSICCWriteTableHead.
    case kCode("CLUT"): Lit(tx, "]] "); break;
    default: break;
  }
}

// ---- tables ----

void CSICCWriteTableHead(CSICCText* tx, uint32_t kind, const uint32_t* grid, int inputs) {
  Lit(tx, kind == CS_CODE_CRD ? " /RenderTable [" : " /Table [");
  for (int i = 0; i < inputs; ++i) CSICCTextf(tx, "%d ", int(grid[i]));
  Lit(tx, "[");
}

// Bytes are expanded straight into the node, with one Reserve per string so that a string is not
// split. The caller must have checked that the grid covers the offset plus all strings. A string
// of 17 * 17 points with 3 bytes each has 867 bytes and takes 1737 characters.
void CSICCWriteHexStrings(CSICCText* tx, const uint8_t* grid, uint32_t pointsPerString, uint32_t bytesPerPoint,
                          uint32_t strings, uint64_t byteOffset) {
  const uint64_t bytes = uint64_t(pointsPerString) * bytesPerPoint;
  const uint8_t* src = grid + byteOffset;
  for (uint32_t s = 0; s < strings; ++s) {
    char* p = Reserve(tx, size_t(2 * bytes + 3));
    if (!p) return;
    size_t k = 0;
    p[k++] = '<';
    for (uint64_t b = 0; b < bytes; ++b) {
      p[k++] = kHex[src[b] >> 4];
      p[k++] = kHex[src[b] & 15];
    }
    p[k++] = '>';
    p[k++] = '\n';
    p[k] = '\0';
    Advance(tx, k);
    src += bytes;
  }
}

// `args` runs parallel to `codes`; PMD5 reads sixteen bytes through its entry, while the other
// codes ignore theirs. Unknown codes are skipped.
void CSICCWriteInfoItems(CSICCText* tx, const uint32_t* codes, int intent, const void* const* args, int count) {
  static const char* const kIntents[4] = {"Perceptual", "RelativeColorimetric", "Saturation", "AbsoluteColorimetric"};
  for (int i = 0; i < count; ++i) {
    switch (codes[i]) {
      case kCode("PCSL"): Lit(tx, " /PCSIsLab true "); break;
      case kCode("PMD5"): {
        const auto* id = static_cast<const uint8_t*>(args[i]);
        char hex[33];
        for (int b = 0; b < 16; ++b) {
          hex[2 * b] = kHex[id[b] >> 4];
          hex[2 * b + 1] = kHex[id[b] & 15];
        }
        hex[32] = '\0';
        CSICCTextf(tx, " /ProfileID [<%s>]\n", hex);
        break;
      }
      case kCode("PRRI"):
        // The range test keeps an intent outside 0..3 from indexing past the names.
        CSICCTextf(tx, " /RenderingIntent (%s)\n", intent >= 0 && intent <= 3 ? kIntents[intent] : "");
        break;
      default: break;
    }
  }
}

// The table strings of a grid, k per node, in further nodes of capacity
// 64 + (strings still to come, at most k) * size. Returns the status.
static void TableStrings(CSICCText* tx, const uint8_t* grid, uint32_t points, uint32_t bytesPerPoint, uint32_t first,
                         uint32_t count, uint32_t perNode, uint32_t stringSize, bool firstInNode) {
  // Starting at zero uses the node the caller has just opened; starting at perNode forces a new
  // one before the first string.
  uint32_t inNode = firstInNode ? 0 : perNode;
  for (uint32_t i = 0; i < count && !tx->status; ++i) {
    if (inNode == perNode) {
      uint32_t left = count - i;
      // With 17 strings at 6 per node, the nodes are sized for 6, 6 and 5. A failure here sets the
      // status, which makes the string writer do nothing and ends the loop.
      CSICCTextNode(tx, 64 + (left < perNode ? left : perNode) * stringSize);
      inNode = 0;
    }
    CSICCWriteHexStrings(tx, grid, points, bytesPerPoint, 1, uint64_t(first + i) * points * bytesPerPoint);
    ++inNode;
  }
}

// Strings per node: the unit, or the most that keep the node below 32768.
static uint32_t StringsPerNode(uint32_t unit, uint32_t stringSize) {
  if (64 + uint64_t(unit) * stringSize < 32768) return unit;
  return (32768 - 64 - 1) / stringSize;
}

// The product is kept in 64 bits: 255 points on four axes with 3 outputs already exceeds 32 bits.
// Callers compare it with the node's extent before reading the grid.
static uint64_t GridBytes(const CSICCLutDesc& d, int inputs) {
  uint64_t b = d.outputs;
  for (int i = 0; i < inputs; ++i) b *= d.grid[i];
  return b;
}

// ---- colour-space arrays ----

int CSICCWriteCSAGray(CSICCTemplate* t) {
  if (!t->colorimetry) return -1;
  if (t->header.pcs != CS_SIG_XYZ) return -5;
  CSICCColorimetry* c = t->colorimetry;
  const bool ident = CurveIdentity(t, kCode("kTRC"));
  CSICCText tx;
  if (Start(t, &tx, ident ? 160 : 1312) != 0) return -1;
  CSICCWriteOpen(kCode("A   "), &tx);
  CSICCTextf(&tx, " /MatrixA [%f %f %f]\n", double(c->illuminant[0]), double(c->illuminant[1]),
             double(c->illuminant[2]));
  if (!ident) {
    CSICCDataNode* n = CSICCFindNode(t, kCode("kTRC"));
    if (!n) return -13;
    CSICCWriteProcs(kCode("A   "), n->Data(), &tx);
  }
  // The other intents would give a unit diagonal, which is the default, so the entry is left out.
  if (c->intent == 3) {
    int rc = CSICCWriteMatrixLMN(c->mediaWhite, c->illuminant, 3, 0, &tx);
    if (rc) return rc;
  }
  CSICCWriteWhitePoint(c->psWhite, &tx);
  CSICCWriteClose(CS_CODE_CSA, &tx);
  return tx.status;
}

// Writes a CIEBasedABC space in which the three tone curves become DecodeABC and the colorants
// MatrixABC. DecodeABC is left out only if all three curves are the identity.
int CSICCWriteCSARGB(CSICCTemplate* t) {
  if (!t->colorimetry) return -1;
  CSICCColorimetry* c = t->colorimetry;
  static constexpr uint32_t kTRC[3] = {kCode("rTRC"), kCode("gTRC"), kCode("bTRC")};
  bool ident = true;
  for (uint32_t sig : kTRC) ident = ident && CurveIdentity(t, sig);
  CSICCText tx;
  if (Start(t, &tx, ident ? 256 : 3712) != 0) return -1;
  CSICCWriteOpen(kCode("ABC "), &tx);
  if (!ident) {
    CSICCDataNode* n[3];
    for (int i = 0; i < 3; ++i)
      if (!(n[i] = CSICCFindNode(t, kTRC[i]))) return -13;
    Lit(&tx, " /DecodeABC [\n");
    for (CSICCDataNode* p : n) Lookup(&tx, p->Data());
    Lit(&tx, "]\n");
  }
  // Must come before the MatrixLMN call, because it may replace the media white that the call
  // divides by the illuminant.
  int rc = CSICCWriteMatrixABCRGB(c->mediaWhite, c->colorants, &tx);
  if (rc == 0 && c->intent == 3) rc = CSICCWriteMatrixLMN(c->mediaWhite, c->illuminant, 3, 0, &tx);
  if (rc) return rc;
  CSICCWriteWhitePoint(c->psWhite, &tx);
  CSICCWriteClose(CS_CODE_CSA, &tx);
  return tx.status;
}

// Chooses the writer and channel count from the profile's colour space; a space not listed gives
// -6.
int CSICCWriteCSALut(CSICCTemplate* t) {
  switch (t->header.colorSpace) {
    case CSSig("GRAY"): return CSICCWriteCSAGray(t);
    case CSSig("CMYK"): return CSICCWriteCSATable(t, 4);
    case CSSig("Luv "): case CSSig("RGB "): case CSSig("XYZ "): case CSSig("YCbr"): case CSSig("Yxy "):
    case CSSig("CMY "): case CSSig("HLS "): case CSSig("Lab "): case CSSig("HSV "):
      return CSICCWriteCSATable(t, 3);
    default: return -6;
  }
}

// Lays the profile's stages onto PostScript's: input or A curves on DecodeDEF or DecodeDEFG, the
// grid on Table, output or M curves on DecodeABC, the matrix on MatrixABC and B curves on
// DecodeLMN. A version 4 profile without a grid becomes a CIEBasedABC space instead. Versions
// below 4 are taken to have a grid and a matrix.
int CSICCWriteCSATable(CSICCTemplate* t, int n) {
  if (!t->colorimetry) return -1;
  CSICCColorimetry* c = t->colorimetry;
  CSICCLutDesc& L = c->lut;
  const bool v4 = t->header.version >= 0x04000000;
  const bool xyz = t->header.pcs == CS_SIG_XYZ, lab = t->header.pcs == CSSig("Lab ");
  bool table = true, matrixABC = true, offsets = false, mCurves = false;
  if (v4) {
    table = CSICCFindNode(t, kCode("mftc")) != nullptr;
    mCurves = CSICCFindNode(t, CS_CODE_EMM) != nullptr;
    if (CSICCDataNode* mx = CSICCFindNode(t, kCode("emMx"))) {
      bool identity;
      ReadMatrixNode(mx, &L, &identity, &offsets);
      matrixABC = !(identity && mCurves && SetIdentity(t, CS_CODE_EMM, 3));
    } else {
      matrixABC = !table;
      // With neither matrix node nor grid, an explicit identity replaces whatever the descriptor
      // held, and the offsets are cleared with it.
      if (matrixABC) {
        static constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(L.matrix, kIdentity, sizeof(kIdentity));
        std::memset(L.offsets, 0, sizeof(L.offsets));
      }
    }
  }
  CSICCText tx;
  if (Start(t, &tx, matrixABC ? 148 : 20) != 0) return -1;
  int factor = 0;
  if (table) {
    CSICCWriteOpen(n == 4 ? kCode("DEFG") : kCode("DEF "), &tx);
  } else {
    CSICCWriteOpen(kCode("ABC "), &tx);
    factor = xyz;
  }
  int rc;
  if (matrixABC && (rc = CSICCWriteMatrixABC(L.matrix, c->illuminant, 0, &tx)) != 0) return rc;
  if (tx.status) return tx.status;
  if (table) {
    if ((rc = CSICCWriteProcArray(t, CS_CODE_CSA, kCode("mfti"), CS_CODE_EMA, uint32_t(n))) != 0) return rc;
    if (L.inputs != uint32_t(n)) return -13;
    // A string covers the last two axes of the grid, so the remaining axes decide how many strings
    // there are.
    const uint32_t points = L.grid[n - 2] * L.grid[n - 1];
    const uint64_t stringSize = 2ull * points * L.outputs + 4;
    if (stringSize + 64 > 32768) return -15;
    // With three inputs the strings form one run over the first axis. With four, each step of the
    // first axis is a nested array with a run over the second. A 9-point grid with 4 inputs and 3
    // outputs has strings of size 2 * 81 * 3 + 4 = 490, and its 9 strings per cube share a node.
    const uint32_t unit = n == 3 ? L.grid[0] : L.grid[1];
    const uint32_t k = StringsPerNode(unit, uint32_t(stringSize));
    // The input procedures went into a node of their own, so the cursor is moved behind them
    // before the table starts.
    tx = Continue(t);
    const uint32_t firstCapacity = 64 + k * uint32_t(stringSize);
    if (CSICCTextNode(&tx, firstCapacity) != 0) return -1;
    CSICCDataNode* grid = CSICCFindNode(t, kCode("mftc"));
    if (!grid) return -13;
    // The descriptor's dimensions steer the reads below, so the node must be shown to hold that
    // many bytes first.
    if (grid->extent < GridBytes(L, n)) return -13;
    // With a grid and an XYZ connection space, bit 0 of the grid node's flags decides whether
    // MatrixLMN is scaled; without a grid, XYZ alone decided it above.
    if (xyz) factor = grid->flags & 0x1;
    CSICCWriteTableHead(&tx, CS_CODE_CSA, L.grid, n);
    if (n == 3) {
      TableStrings(&tx, grid->pointer, points, L.outputs, 0, L.grid[0], k, uint32_t(stringSize), true);
    } else {
      for (uint32_t v = 0; v < L.grid[0] && !tx.status; ++v) {
        if (v > 0) CSICCTextNode(&tx, firstCapacity);
        CSICCWriteOpen(kCode("CUBE"), &tx);
        // The first string index skips the cubes already written: with 9 points on the second
        // axis, cube 2 starts at string 18.
        TableStrings(&tx, grid->pointer, points, L.outputs, v * L.grid[1], L.grid[1], k, uint32_t(stringSize), true);
        CSICCWriteClose(kCode("CUBE"), &tx);
      }
    }
    CSICCWriteClose(kCode("CLUT"), &tx);
    if (tx.status) return tx.status;
  }
  // A count of 0 keeps CSICCWriteProcArray from writing M curves. Version 4 needs them only
  // together with the matrix.
  const uint32_t outChannels = !v4 ? 3 : (matrixABC && mCurves) ? 3 : 0;
  if ((rc = CSICCWriteProcArray(t, CS_CODE_CSA, kCode("mfto"), CS_CODE_EMM, outChannels)) != 0) return rc;
  if (v4) {
    rc = matrixABC && offsets ? CSICCWriteOffsetProcs(t, CS_CODE_EMB, CS_CODE_CSA, L.offsets)
                              : CSICCWriteProcArray(t, CS_CODE_CSA, kNoCode, CS_CODE_EMB, 3);
    if (rc) return rc;
  }
  const bool lmn = c->intent == 3 || factor;
  const bool id = !ZeroID(t->header.profileID);
  tx = Continue(t);
  if (CSICCTextNode(&tx, (lmn ? 200 : 72) + (lab ? 16 : 0) + (id ? 50 : 0)) != 0) return -1;
  uint32_t codes[2];
  const void* args[2];
  int items = 0;
  if (lab) codes[items] = kCode("PCSL"), args[items++] = nullptr;
  if (id) codes[items] = kCode("PMD5"), args[items++] = t->header.profileID;
  CSICCWriteInfoItems(&tx, codes, c->intent, args, items);
  if (lmn && (rc = CSICCWriteMatrixLMN(c->mediaWhite, c->illuminant, c->intent, factor, &tx)) != 0) return rc;
  CSICCWriteWhitePoint(c->psWhite, &tx);
  CSICCWriteClose(CS_CODE_CSA, &tx);
  return tx.status;
}

// ---- colour rendering dictionaries ----

void CSICCWritePQR(CSICCText* tx, const CSICCColorimetry* c, int white, int matrix, int range) {
  if (white) CSICCTextf(tx, "/WhitePoint[%.6f %.6f %.6f]\n", double(c->pqrWhite[0]), double(c->pqrWhite[1]),
                        double(c->pqrWhite[2]));
  if (matrix) {
    const float* m = c->pqr;
    CSICCTextf(tx, "/MatrixPQR[%.5f %.5f %.5f %.5f %.5f %.5f %.5f %.5f %.5f]\n", double(m[0]), double(m[1]),
               double(m[2]), double(m[3]), double(m[4]), double(m[5]), double(m[6]), double(m[7]), double(m[8]));
  }
  if (range) {
    const float* r = c->pqrRange;
    CSICCTextf(tx, "/RangePQR[%.5f %.5f %.5f %.5f %.5f %.5f]\n", double(r[0]), double(r[1]), double(r[2]),
               double(r[3]), double(r[4]), double(r[5]));
  }
  Lit(tx, "/TransformPQR\n[");
  // The procedure receives source white, source black, destination white, destination black and
  // the component, topmost last. It drops both blacks and yields component * destination / source;
  // indices 3 to 5 are the P, Q and R entries of the white arrays. Component 0.5 with whites 1.0
  // and 0.8 gives 0.4.
  for (int i = 3; i <= 5; ++i) CSICCTextf(tx, "{exch pop exch %d get 4 -2 roll pop %d get div mul}", i, i);
  Lit(tx, "]\n");
}

// The colorimetry must exist, which the CRD writers check first. The RenderTable array is left
// open after the output count, so its procedures and closing bracket have to follow directly.
int CSICCWriteRenderTable(CSICCTemplate* t, CSICCText* tx) {
  CSICCLutDesc& L = t->colorimetry->lut;
  const uint32_t points = L.grid[1] * L.grid[2];
  const uint64_t stringSize = 2ull * points * L.outputs + 4;
  if (stringSize + 64 > 32768) return -15;
  const uint32_t k = StringsPerNode(L.grid[0], uint32_t(stringSize));
  if (CSICCTextNode(tx, 64 + k * uint32_t(stringSize)) != 0) return -1;
  CSICCDataNode* grid = CSICCFindNode(t, kCode("mftc"));
  if (!grid) return -13;
  if (L.inputs != 3 || grid->extent < GridBytes(L, 3)) return -13;
  CSICCWriteTableHead(tx, CS_CODE_CRD, L.grid, 3);
  TableStrings(tx, grid->pointer, points, L.outputs, 0, L.grid[0], k, uint32_t(stringSize), true);
  CSICCTextf(tx, "]\n%d\n", int(L.outputs));
  return tx->status;
}

// RenderTable requires one procedure per output, so an identity is written as an empty procedure
// and cannot be left out like a Decode or Encode entry. `tables` holds one 256-byte table per
// output, back to back.
void CSICCWriteRenderProcs(CSICCText* tx, uint32_t outputs, int identity, const uint8_t* tables, int close) {
  if (identity) {
    for (uint32_t i = 0; i < outputs; ++i) Lit(tx, "{} ");
    Lit(tx, "\n");
  } else {
    for (uint32_t i = 0; i < outputs; ++i) RenderProc(tx, tables + 256 * i);
  }
  if (close) Lit(tx, "]\n");
}

// Does the same for curves stored one node per output. If the first is absent the outputs all get
// empty procedures; if a later one is absent the result is -13. It also writes the bracket that
// ends RenderTable.
int CSICCWriteRenderProcsA(CSICCTemplate* t, uint32_t curveSet, uint32_t outputs) {
  const bool none = CSICCFindNode(t, curveSet) == nullptr;
  CSICCDataNode* nodes[16] = {};
  if (outputs > 16) return -13;
  uint32_t capacity = 32;
  for (uint32_t i = 0; i < outputs; ++i) {
    if (!none && !(nodes[i] = CSICCFindNode(t, curveSet + i))) return -13;
    capacity += none || NodeIdentity(nodes[i]) ? 48 : 1136;
  }
  CSICCText tx{t, CS_CODE_CRD, nullptr, 0};
  if (CSICCTextNode(&tx, capacity) != 0) return -1;
  for (uint32_t i = 0; i < outputs; ++i) {
    if (none || NodeIdentity(nodes[i])) Lit(&tx, "{} \n");
    else RenderProc(&tx, nodes[i]->Data());
  }
  Lit(&tx, "]\n");
  return tx.status;
}

namespace {

// The RenderTable and its output procedures from the mft output tables, the
// procedures in the table's last node when it has room left.
int RenderTableAndProcs(CSICCTemplate* t) {
  CSICCText tx = Continue(t);
  int rc = CSICCWriteRenderTable(t, &tx);
  if (rc) return rc;
  CSICCDataNode* out = CSICCFindNode(t, kCode("mfto"));
  if (!out) return -13;
  const uint32_t m = t->colorimetry->lut.outputs;
  const bool ident = NodeIdentity(out);
  // Four outputs with real tables ask for 4 * 1024 + 112 + 32 = 4240 characters; identity tables
  // ask for 80.
  const uint32_t need = (ident ? 48 : m * 1024 + 112) + 32;
  if (tx.node->inlineSize - tx.node->textPos < need && CSICCTextNode(&tx, need) != 0) return -1;
  CSICCWriteRenderProcs(&tx, m, ident, out->Data(), 1);
  CSICCWriteClose(CS_CODE_CRD, &tx);
  return tx.status;
}

}  // namespace

int CSICCWriteCRDGray(CSICCTemplate* t) {
  if (!t->colorimetry) return -1;
  if (HasMBA(t)) return CSICCWriteCRDmBA(t);
  const bool ident = CurveIdentity(t, kCode("kTRC"));
  CSICCText tx;
  if (Start(t, &tx, ident ? 256 : 1408) != 0) return -1;
  CSICCWriteOpen(CS_CODE_CRD, &tx);
  if (!ident) {
    CSICCDataNode* n = CSICCFindNode(t, kCode("kTRC"));
    if (!n) return -13;
    Lit(&tx, "/trcA[\n");
    Decimals(&tx, n->Data());
    Lit(&tx, "]\n");
    Lit(&tx, "/EncodeA {");
    Lit(&tx, " dup 1.0 ge {pop 1.0}{dup 0.0 lt {pop 0.0}if } ifelse");
    Lit(&tx, " 255 mul cvi trcA exch get 255 div } bind\n");
  }
  CSICCWritePQR(&tx, t->colorimetry, 1, 0, 0);
  CSICCWriteClose(CS_CODE_CRD, &tx);
  return tx.status;
}

int CSICCWriteCRDXYZ(CSICCTemplate* t) {
  if (!t->colorimetry) return -1;
  if (HasMBA(t)) return CSICCWriteCRDmBA(t);
  CSICCColorimetry* c = t->colorimetry;
  CSICCDataNode* in = CSICCFindNode(t, kCode("mfti"));
  if (!in) return -13;
  const bool ident = NodeIdentity(in);
  CSICCText tx;
  if (Start(t, &tx, ident ? 554 : 4042) != 0) return -1;
  CSICCWriteOpen(CS_CODE_CRD, &tx);
  // Normalising with the illuminant makes the white point reach 1 in each channel before EncodeABC
  // and the table.
  int rc = CSICCWriteMatrixABC(c->lut.matrix, c->illuminant, 1, &tx);
  if (rc) return rc;
  CSICCWritePQR(&tx, c, 1, 1, 1);
  if (!ident) CSICCWriteProcs(kCode("EABC"), in->Data(), &tx);
  // RenderTableAndProcs begins with a fresh cursor, so an error held in this one has to be
  // returned here.
  if (tx.status) return tx.status;
  return RenderTableAndProcs(t);
}

// Converts XYZ to L*, a* and b* within the dictionary itself, then sends these through the input
// tables, if they are not the identity, and on to the render table.
int CSICCWriteCRDLab(CSICCTemplate* t) {
  if (!t->colorimetry) return -1;
  if (HasMBA(t)) return CSICCWriteCRDmBA(t);
  CSICCDataNode* in = CSICCFindNode(t, kCode("mfti"));
  if (!in) return -13;
  const bool ident = NodeIdentity(in);
  CSICCText tx;
  if (Start(t, &tx, ident ? 4346 : 7834) != 0) return -1;
  CSICCWriteOpen(CS_CODE_CRD, &tx);
  Lit(&tx, "/MatrixLMN[");
  // The diagonal is the reciprocal of the D50 white, 1 / 0.9642 and 1 / 0.8249, so white enters
  // EncodeLMN as 1, 1, 1.
  Lit(&tx, "1.0371 0.0 0.0 0.0 1.0 0.0 0.0 0.0 1.2123]\n");
  Lit(&tx, "/EncodeLMN[\n");
  for (int i = 0; i < 3; ++i) {
    // The CIELAB function: a cube root from 0.008856 upwards and a straight line below it, where
    // 0.13793 is 16 / 116.
    Lit(&tx, "{dup 0.008856 ge {0.3333 exp}");
    Lit(&tx, " {7.787 mul 0.13793 add} ifelse} bind\n");
  }
  Lit(&tx, "]\n");
  // In column order this gives A = M, B = L - M and C = M - N. White has 1 in L, M and N, so A is
  // 1 and B and C are 0, which the next step turns into 100, 0, 0.
  Lit(&tx, "/MatrixABC[0 1 0 1 -1 1 0 0 -1]\n");
  if (ident) {
    Lit(&tx, "/EncodeABC[");
    Lit(&tx, "{116 mul 16 sub}bind ");
    Lit(&tx, "{500 mul}bind ");
    Lit(&tx, "{200 mul}bind]\n");
  } else {
    const uint8_t* tab = in->Data();
    Lit(&tx, " /EncodeABC[");
    Lit(&tx, " {116 mul 16 sub 100 div 255 mul cvi");
    Lit(&tx, " { ");
    Decimals(&tx, tab);
    Lit(&tx, " }");
    Lit(&tx, " exch get 255 div 100 mul} bind\n");
    // The tables for a* and b* are indexed with an offset of 128, and the same offset is taken off
    // the result. An a* of -28 reads entry 100, and an entry of 100 gives -28 again.
    Lit(&tx, " {500 mul 128 add cvi");
    Lit(&tx, " { ");
    Decimals(&tx, tab + 256);
    Lit(&tx, " }");
    Lit(&tx, " exch get 128 sub} bind\n");
    Lit(&tx, " {200 mul 128 add cvi");
    Lit(&tx, " { ");
    Decimals(&tx, tab + 512);
    Lit(&tx, " }");
    Lit(&tx, " exch get 128 sub} bind ]\n");
  }
  Lit(&tx, "/RangeABC[0.0 100.0 -128.0 127.0 -128.0 127.0]\n");
  CSICCWritePQR(&tx, t->colorimetry, 1, 1, 1);
  if (tx.status) return tx.status;
  return RenderTableAndProcs(t);
}

// Runs the stages in the reverse direction: B curves on EncodeLMN, the matrix on MatrixABC, M
// curves with any offsets on EncodeABC, the grid on RenderTable and the A curves on its output
// procedures.
int CSICCWriteCRDmBA(CSICCTemplate* t) {
  if (!t->colorimetry) return -1;
  CSICCColorimetry* c = t->colorimetry;
  CSICCLutDesc& L = c->lut;
  CSICCText tx;
  if (Start(t, &tx, 554) != 0) return -1;
  CSICCWriteOpen(CS_CODE_CRD, &tx);
  CSICCWritePQR(&tx, c, 1, 1, 1);
  if (tx.status) return tx.status;
  int rc;
  CSICCDataNode* b0 = CSICCFindNode(t, CS_CODE_EMB);
  if (!NodeIdentity(b0) && (rc = CSICCWriteProcArray(t, CS_CODE_CRD, kNoCode, CS_CODE_EMB, 3)) != 0) return rc;
  CSICCDataNode* mx = CSICCFindNode(t, kCode("emMx"));
  if (mx && CSICCFindNode(t, CS_CODE_EMM)) {
    bool identity, offsets;
    ReadMatrixNode(mx, &L, &identity, &offsets);
    // The matrix and M curves are left out together, and only when both are the identity and there
    // are no offsets to add.
    if (!(identity && SetIdentity(t, CS_CODE_EMM, 3) && !offsets)) {
      tx = Continue(t);
      if (CSICCTextNode(&tx, 128) != 0) return -1;
      if ((rc = CSICCWriteMatrixABC(L.matrix, c->illuminant, 0, &tx)) != 0) return rc;
      if (tx.status) return tx.status;
      rc = offsets ? CSICCWriteOffsetProcs(t, CS_CODE_EMM, CS_CODE_CRD, L.offsets)
                   : CSICCWriteProcArray(t, CS_CODE_CRD, kNoCode, CS_CODE_EMM, 3);
      if (rc) return rc;
    }
  }
  if (CSICCFindNode(t, kCode("mftc"))) {
    tx = Continue(t);
    if ((rc = CSICCWriteRenderTable(t, &tx)) != 0) return rc;
    // Must follow the table at once, since it completes the RenderTable array that is still open.
    if ((rc = CSICCWriteRenderProcsA(t, CS_CODE_EMA, L.outputs)) != 0) return rc;
  }
  const bool lab = t->header.pcs == CSSig("Lab "), id = !ZeroID(t->header.profileID);
  // The procedures were written through another cursor, so the closing items need a new one behind
  // them.
  tx = Continue(t);
  if (CSICCTextNode(&tx, 24 + (lab ? 16 : 0) + (id ? 50 : 0)) != 0) return -1;
  uint32_t codes[2];
  const void* args[2];
  int items = 0;
  if (lab) codes[items] = kCode("PCSL"), args[items++] = nullptr;
  if (id) codes[items] = kCode("PMD5"), args[items++] = t->header.profileID;
  CSICCWriteInfoItems(&tx, codes, c->intent, args, items);
  CSICCWriteClose(CS_CODE_CRD, &tx);
  return tx.status;
}
