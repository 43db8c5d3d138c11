// Release of built colour-space records (plain zeroed blocks, freed whole).
#include "core/ccm/csspaces.h"

// Frees a colour-space record from the inside out, each owned block before the one that points to
// it. CSFreeColorSpace empties the stages and the named table, then has RMCacheFree drop the list
// of sampled tables. With freeRecord zero the emptied record stays allocated and the holder keeps
// pointing to it.
void RMCacheFree(CSSpace* table) {
  if (!table) return;
  RMCacheEntry* e = table->sampledTables;
  while (e) {
    RMCacheEntry* next = e->next;
    if (e->table) {
      if (e->table->table) CoreFree(e->table->table);
      CoreFree(e->table);
    }
    CoreFree(e);
    e = next;
  }
  table->sampledTables = nullptr;
}

void CSFreeColorSpace(CSSpace** holder, int freeRecord) {
  if (!holder || !*holder) return;
  CSSpace* s = *holder;
  for (int k = 0; k < CS_MAX_STAGES; ++k) {
    CSStage* st = s->stages[k];
    if (!st) continue;
    if (st->data) {
      // Lookup tables and sampled curves own a further block, which would leak if only the stage
      // data were freed.
      if (st->kind == CS_STAGE_CLUT) {
        auto* c = static_cast<CSCLUTStage*>(st->data);
        if (c->table) CoreFree(c->table);
      } else if (st->kind == CS_STAGE_INPUT_CURVES || st->kind == CS_STAGE_OUTPUT_CURVES) {
        // Curve sets always hold CS_MAX_CHANNELS records.
        auto* curves = static_cast<CSCurve*>(st->data);
        for (int i = 0; i < CS_MAX_CHANNELS; ++i)
          if (curves[i].kind == 1 && curves[i].sampled.table) CoreFree(curves[i].sampled.table);
      }
      CoreFree(st->data);
    }
    CoreFree(st);
    s->stages[k] = nullptr;
  }
  s->stageCount = 0;
  if (s->namedTable) CoreFree(s->namedTable);
  s->namedTable = nullptr;
  s->namedCount = 0;
  RMCacheFree(s);
  if (freeRecord) {
    CoreFree(s);
    *holder = nullptr;
  }
}
