/*
 * Takes one input through two passes over the same private copy: the header check and profile ID
 * first, then the full build from a freshly initialised source. A table that was built goes to a
 * helper that sends colours through each distinct record and then through its lookup tables
 * directly. The results are not compared with anything; the run looks for crashes and for blocks
 * left in a heap created for this input.
 */
#include "tests/core/ccm/fuzz/icc_fuzz_body.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ccm/csicc.h"
#include "platform/heap.h"

namespace {

void PushColours(const CSSpace* s) {
  const float probes[4] = {0.0f, 0.37f, 0.5f, 1.0f};
  for (float p : probes) {
    float in[CS_MAX_CHANNELS], out[CS_MAX_CHANNELS];
    for (int i = 0; i < CS_MAX_CHANNELS; ++i) in[i] = p;
    CSApplyTransform(s, in, out, 1);
  }
  // A short run through every lookup table, in each served width.
  for (int k = 0; k < s->stageCount; ++k) {
    const CSStage* st = s->stages[k];
    // The kind is checked before the cast below, because the data pointer has a different type for
    // other stages.
    if (!st || st->kind != CS_STAGE_CLUT) continue;
    const auto* c = static_cast<const CSCLUTStage*>(st->data);
    CSCLUT clut{};
    clut.inputs = s->inputChannels;
    clut.outputs = s->outputChannels;
    clut.entryFormat = uint32_t(c->entryBits - 1) | 0xF3FC0;
    clut.table = c->table;
    std::memcpy(clut.gridPoints, c->gridPoints, sizeof(clut.gridPoints));
    uint8_t s8[4 * CS_MAX_CHANNELS];
    uint16_t s16[4 * CS_MAX_CHANNELS];
    float sf[4 * CS_MAX_CHANNELS];
    for (int i = 0; i < 4 * CS_MAX_CHANNELS; ++i) {
      s8[i] = uint8_t(i * 67);
      s16[i] = uint16_t(i * 4099);
      // Cycles through 0, 0.25, 0.5, 0.75 and 1, so both ends of the grid are reached.
      sf[i] = float(i % 5) / 4.0f;
    }
    uint8_t d8[4 * CS_MAX_CHANNELS];
    uint16_t d16[4 * CS_MAX_CHANNELS];
    float df[4 * CS_MAX_CHANNELS];
    CSSampleRun r8{4, 7, s8}, r16{4, 15, s16}, rf{4, 31, sf};
    CSSampleRun o8{4, 7, d8}, o16{4, 15, d16}, of{4, 31, df};
    CSApplyCLUT(&r8, &o8, &clut);
    CSApplyCLUT(&r8, &o16, &clut);
    CSApplyCLUT(&r16, &o8, &clut);
    CSApplyCLUT(&r16, &o16, &clut);
    CSApplyCLUT(&rf, &of, &clut);
  }
}

}  // namespace

int IccFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return -16;
  // An exact-size copy, so that any read past the data is caught; the profile
  // ID may be stored into it.
  std::vector<uint8_t> bytes(data, data + size);
  PMContext ctx;
  XPSMemoryContextInit(&ctx);
  ctx.heap = HeapCreate(0, 0, 0);
  PMContextSetup(&ctx);
  PDIState owner{};
  owner.memory = &ctx;

  RMProfileSource src;
  RMMemorySourceInit(&src, &owner, bytes.data(), uint32_t(bytes.size()));
  CSICCHeader h;
  if (CSICCReadHeader(&src, 0, &h) == 0) CSICCValidateHeader(&h, uint32_t(size));
  uint8_t id[16];
  CSICCGetProfileID(&src, 0, 1, id);

  // The first pass has used the source, so it is set up again; the build then leaves its table in
  // src.buffer.
  RMMemorySourceInit(&src, &owner, bytes.data(), uint32_t(bytes.size()));
  int rc = CSICCBuildTransformsReason(&src);
  auto** table = static_cast<CSSpace**>(src.buffer);
  if (rc == 0 && table) {
    for (int i = 0; i < 8; ++i) {
      bool seen = false;
      // Several slots may point to one record, which is exercised once.
      for (int j = 0; j < i; ++j) seen = seen || table[j] == table[i];
      if (table[i] && !seen) PushColours(table[i]);
    }
  }
  if (table) CSICCFreeTransforms(&owner, table);
  // Whatever the input, nothing may stay allocated.
  if (KeshHeapBlocksInUse(ctx.heap) != 0) std::abort();
  PMContextTerm(&ctx);
  HeapDestroy(ctx.heap);
  return rc;
}
