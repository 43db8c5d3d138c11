// The model's values that keshoutput reads from the model-dependency file.
#pragma once

#include "driver/dal.h"

namespace keshoutput {

// The "imgdll" value of "filteritems" for the printer of `settings`, copied
// into `buffer` (terminated); false when the model has none.
bool ModelImageDllName(DALHANDLE settings, char* buffer, DWORD size);

}  // namespace keshoutput
