// Dispatch of the settings entry points to a registered second back end
// (dalRegisterBackend), for handles that carry its tag.
#pragma once

#include "driver/dal.h"

// The registered back end when the handle carries its tag, else null.
const DalBackend* dalBackendFor(DALHANDLE handle);

// First statement of an entry point: a handle of the other back end goes there.
#define DAL_BACKEND_CALL(handle, member, args)                   \
  if (const DalBackend* backend_ = dalBackendFor(handle)) {      \
    return backend_->member ? backend_->member args : E_FAIL;    \
  }
