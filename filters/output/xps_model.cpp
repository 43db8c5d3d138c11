// The model-dependency file is not read by this build yet: no model names a
// colour-data library, so colour requests are answered as when it is missing.
#include "filters/output/xps_model.h"

namespace keshoutput {

bool ModelImageDllName(DALHANDLE, char* buffer, DWORD size) {
  if (buffer && size) buffer[0] = 0;
  return false;
}

}  // namespace keshoutput
