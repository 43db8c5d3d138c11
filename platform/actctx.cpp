/*
 * Checks that a module carries the requested manifest resource and hands out a small heap object
 * as the context handle. A handle stays in the live set until ReleaseActCtx deletes it. Successful
 * and failed calls alike go into a journal, which the functions at the end copy, clear or count
 * against. One mutex guards both the set and the journal.
 */
#include "platform/actctx.h"

#include <mutex>
#include <set>

#include "platform/sync.h"
#include "platform/text.h"

namespace {

struct ActCtx {
  HMODULE module;
};

struct State {
  std::mutex lock;
  std::set<ActCtx*> live;
  std::vector<KeshActCtxCall> journal;
};

// Allocated once and never deleted, so calls made during static destruction still find it.
State& S() {
  static State* s = new State;
  return *s;
}

// Takes the non-recursive lock itself, so a caller must not already hold it.
void Note(KeshActCtxCall call) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.journal.push_back(std::move(call));
}

}  // namespace

HANDLE CreateActCtxA(const ACTCTXA* context) {
  KeshActCtxCall call;
  call.create = true;
  // Preset so that every failure path journals the value it returns.
  call.handle = INVALID_HANDLE_VALUE;
  if (!context || context->cbSize < sizeof(ACTCTXA)) {
    if (context) call.size = context->cbSize;
    Note(call);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  call.size = context->cbSize;
  call.flags = context->dwFlags;
  if (context->lpSource) call.source = context->lpSource;
  const bool named = context->dwFlags & ACTCTX_FLAG_RESOURCE_NAME_VALID;
  call.resource = named ? reinterpret_cast<ULONG_PTR>(context->lpResourceName) : CREATEPROCESS_MANIFEST_RESOURCE_ID;
  HMODULE module = nullptr;
  if (context->dwFlags & ACTCTX_FLAG_HMODULE_VALID) {
    // With the flag, a null hModule passes the check below, but lpSource must still be non-null.
    module = context->hModule;
  } else if (context->lpSource && *context->lpSource) {
    std::u16string path = KeshWideFromUtf8(context->lpSource);
    module = GetModuleHandleW(path.c_str());
  }
  call.module = module;
  // Only integer resource names: a manifest is always numbered.
  if ((!module && !(context->dwFlags & ACTCTX_FLAG_HMODULE_VALID)) || !IS_INTRESOURCE(call.resource) ||
      !context->lpSource) {
    Note(call);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!FindResourceW(module, MAKEINTRESOURCEW(call.resource), RT_MANIFEST)) {
    Note(call);
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto* made = new ActCtx{module};
  {
    // This scope ends before Note, which locks the same mutex.
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    s.live.insert(made);
  }
  call.handle = made;
  Note(call);
  return made;
}

void ReleaseActCtx(HANDLE context) {
  KeshActCtxCall call;
  call.handle = context;
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.journal.push_back(call);
  // Searches by pointer value without dereferencing, so null or an already released handle is
  // journaled and otherwise ignored.
  auto it = s.live.find(static_cast<ActCtx*>(context));
  if (it == s.live.end()) return;
  delete *it;
  s.live.erase(it);
}

std::vector<KeshActCtxCall> KeshActCtxJournal() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.journal;
}

void KeshActCtxClearJournal() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.journal.clear();
}

size_t KeshActCtxLiveCount() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.live.size();
}
