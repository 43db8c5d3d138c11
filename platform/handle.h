// Kernel-object handles of the stand-ins (events, files, printers): a handle is
// the object's address, valid only while it is in the live set, so a stale or
// foreign handle is refused instead of followed.
#pragma once

#include "platform/wintypes.h"

struct KeshHandleObject {
  virtual ~KeshHandleObject() = default;
};

HANDLE KeshHandleAdd(KeshHandleObject* object);
// The live object of type T behind the handle, or null.
KeshHandleObject* KeshHandleFind(HANDLE handle);
template <class T>
T* KeshHandleGet(HANDLE handle) {
  return dynamic_cast<T*>(KeshHandleFind(handle));
}
// Takes the object out of the live set; the caller deletes it.
KeshHandleObject* KeshHandleRemove(HANDLE handle);
