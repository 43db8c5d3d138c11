// The public DEVMODE fields the settings layer knows (class 11).
#pragma once

#include "platform/wintypes.h"

struct DalValueName {
  DWORD value;
  DWORD string_id;
};

struct DalDevmodeField {
  DWORD id;
  DWORD bit;  // in dmFields; 0 for the whole record
  DWORD offset;
  DWORD width;  // bytes; 0: the whole record
  DWORD string_id;
  const DalValueName* values;
  DWORD count;
};

// The row of a class-11 item, or null.
const DalDevmodeField* dalDevmodeField(DWORD id);
