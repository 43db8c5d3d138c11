// TEMPORARY (not committed): stands for the platform's IPrintWriteStream until it lands.
#pragma once
#include "platform/wintypes.h"
struct IPrintWriteStream {
  virtual HRESULT QueryInterface(const void*, void**) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT WriteBytes(const void* buffer, ULONG bytes, ULONG* written) = 0;
  virtual void Close() = 0;
};
