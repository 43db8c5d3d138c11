// Font service layer: registry, handle pool and the forwarding calls.
#include "core/fonts/frs.h"

#include "core/pm/pm.h"

namespace {

// Routes font calls to the installed engines through active, a copy of one engine's entry points.
// FRSinit must run first, since it links the handle pool; engines are then installed, asked in
// install order for a font, and remembered by slot index in the handle that the find call fills.
// Selecting a handle leaves its engine in active, and the glyph calls use whatever block is there,
// so they depend on an earlier selection. Finding, downloading and freeing only borrow active and
// put it back.
struct Registry {
  int32_t id[FRS_MAX_TECHNOLOGIES];
  FRSRipMethods methods[FRS_MAX_TECHNOLOGIES];
  int32_t count;
};

Registry registry;
FRSRipMethods active;
FRSRipMethods saved;
int32_t selected = -1;  // survives FRSterm: the next selection compares against it
FRSFont handles[FRS_HANDLE_COUNT];
FRSFont* freeList;

void ResetState() {
  for (int i = 0; i < FRS_HANDLE_COUNT; ++i) {
    handles[i].technology = -1;
    handles[i].font = i + 1 < FRS_HANDLE_COUNT ? &handles[i + 1] : nullptr;
  }
  freeList = &handles[0];
  for (int i = 0; i < FRS_MAX_TECHNOLOGIES; ++i) {
    registry.id[i] = -1;
    registry.methods[i] = FRSRipMethods{};
  }
  registry.count = 0;
}

// Loops over the technologies keep the active block as they found it.
struct ActiveSaver {
  // There is a single saved block, so two savers must not be alive at once: the inner one would
  // overwrite what the outer one has to restore.
  ActiveSaver() { saved = active; }
  ~ActiveSaver() { active = saved; }
};

}  // namespace

int32_t FRSinit(void) {
  ResetState();
  return FRS_OK;
}

int32_t FRSinstallrip(PDIState* state, int32_t id, const FRSRipMethods* methods, void* arg1, void* arg2,
                      int32_t* out) {
  // Known ids are looked up before the capacity check, so repeating an id succeeds even with all
  // four slots taken.
  for (int i = 0; i < registry.count; ++i) {
    if (registry.id[i] == id) {
      if (out) *out = 0;
      return FRS_OK;
    }
  }
  if (registry.count >= FRS_MAX_TECHNOLOGIES || !methods) return FRS_E_EXHAUSTED;
  const int slot = registry.count;
  registry.id[slot] = id;
  registry.methods[slot] = *methods;
  active = *methods;
  int32_t status = active.install ? active.install(state, arg1, arg2, out) : FRS_OK;
  if (status != FRS_OK) {
    // The entry is left for the next install to take.
    registry.id[slot] = -1;
    registry.methods[slot] = FRSRipMethods{};
    return status;
  }
  // The count rises only after install succeeded, so FRSterm does not close an engine that failed
  // to start.
  ++registry.count;
  return FRS_OK;
}

void FRSterm(PDIState* state) {
  // Engines close in reverse order of installation.
  for (int i = registry.count - 1; i >= 0; --i) {
    active = registry.methods[i];
    if (active.close) active.close(state);
  }
  ResetState();
}

int32_t FRSsetdlfont(PDIState* state, void* fontData, const char* name, int32_t kind) {
  ActiveSaver keep;
  int32_t status = FRS_OK;
  for (int i = 0; i < registry.count; ++i) {
    active = registry.methods[i];
    if (!active.downloadFont) continue;
    // The first engine to accept the font ends the search; if all refuse, the caller gets the
    // status of the last one asked.
    status = active.downloadFont(state, fontData, name, kind);
    if (status == FRS_OK) break;
  }
  return status;
}

int32_t FRSpclfindfont(PDIState* state, void* arg, FRSFont** handle, void* fontData, void* arg2) {
  if (!freeList) return FRS_E_EXHAUSTED;
  ActiveSaver keep;
  int32_t status = FRS_OK;
  for (int i = 0; i < registry.count; ++i) {
    active = registry.methods[i];
    if (!active.findFont) continue;
    void* font = nullptr;
    status = active.findFont(state, arg, &font, fontData, arg2);
    if (status != FRS_OK) continue;
    FRSFont* h = freeList;
    // The link to the next free handle shares the font field, so it must be read before the
    // engine's font overwrites it.
    freeList = static_cast<FRSFont*>(h->font);
    h->technology = i;
    h->font = font;
    *handle = h;
    return FRS_OK;
  }
  return status;
}

int32_t FRSsetDirBoldOblFont(PDIState* state, FRSFont* handle, const PDIMatrix* glyphMatrix,
                             const PDIMatrix* second, int32_t sideways, int32_t bold, int32_t italic) {
  if (!handle || handle->technology < 0 || handle->technology >= registry.count) return FRS_E_ENGINE;
  // The previous engine gets its leave call only when the engine changes, not between two fonts of
  // the same one.
  if (selected >= 0 && selected != handle->technology && selected < registry.count) {
    active = registry.methods[selected];
    if (active.leave) active.leave(state);
  }
  // No ActiveSaver here: the block has to stay active for the glyph calls that follow.
  active = registry.methods[handle->technology];
  selected = handle->technology;
  if (!active.setFont) return FRS_E_ENGINE;
  const PDIMatrix m1 = *glyphMatrix, m2 = *second;
  return active.setFont(state, handle->font, &m1, &m2, sideways, bold, italic);
}

int32_t FRSgetglyph(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size) {
  if (!active.glyph) return FRS_E_ENGINE;
  return active.glyph(state, code, glyph, advance, size);
}

int32_t FRSgetglyphEx(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size,
                      int32_t extra) {
  if (!active.glyphEx) return FRS_E_ENGINE;
  return active.glyphEx(state, code, glyph, advance, size, extra);
}

int32_t FRSfreefont(PDIState* state, FRSFont* handle) {
  if (!handle) return FRS_E_ENGINE;
  ActiveSaver keep;
  int32_t status = FRS_OK;
  if (handle->technology >= 0 && handle->technology < registry.count) {
    active = registry.methods[handle->technology];
    if (active.freeFont) status = active.freeFont(state, handle->font);
  }
  // The handle returns to the pool even when the engine reports an error, and -1 makes a later
  // selection of it fail.
  handle->technology = -1;
  handle->font = freeList;
  freeList = handle;
  return status;
}

void* FRSalloc(void* holder, size_t size, const char* file, int line) {
  return PMAlloc(*static_cast<PMContext**>(holder), size, PM_CLASS_GRAPHICS, file, line);
}

void* FRSrealloc(void* holder, void* block, size_t size, const char* file) {
  return PMRealloc(*static_cast<PMContext**>(holder), block, size, PM_CLASS_GRAPHICS, file, 0);
}

int32_t FRSInstalledCount(void) { return registry.count; }

int32_t FRSFreeHandleCount(void) {
  int32_t n = 0;
  for (const FRSFont* h = freeList; h; h = static_cast<const FRSFont*>(h->font)) ++n;
  return n;
}
