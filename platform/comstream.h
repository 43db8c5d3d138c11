// A growable COM stream in memory (CreateStreamOnHGlobal).
#pragma once

#include "platform/pipeline.h"

constexpr HRESULT STG_E_INVALIDPOINTER = (HRESULT)0x80030009u;
constexpr HRESULT STG_E_MEDIUMFULL = (HRESULT)0x80030070u;

// Only a new, empty stream is made here: `global` must be null (E_INVALIDARG
// otherwise); the stream's memory is its own and freed with it.
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, IStream** stream);
