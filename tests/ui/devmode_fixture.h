// A whole DEVMODE as the core driver hands it to the plug-in: the public part,
// the core driver's own part (its size as a 16-bit value 8 bytes in) and the
// plug-in's 3072-byte private part with its size and marker.
#pragma once

#include <cstring>
#include <vector>

#include "driver/oemrecords.h"

namespace kesh_test {

class FullDevmode {
 public:
  explicit FullDevmode(WORD coreSize) : bytes_(sizeof(DEVMODEW) + coreSize + OEM_PRIVATE_DEVMODE_SIZE) {
    Public()->dmSize = sizeof(DEVMODEW);
    Public()->dmDriverExtra = WORD(coreSize + OEM_PRIVATE_DEVMODE_SIZE);
    core_ = coreSize;
    if (coreSize >= 10) CoreSize(coreSize);
    Private()->size = OEM_PRIVATE_DEVMODE_SIZE;
    Private()->marker = OEM_PRIVATE_MARKER;
  }
  DEVMODEW* Public() { return reinterpret_cast<DEVMODEW*>(bytes_.data()); }
  OemPrivateDevmode* Private() {
    return reinterpret_cast<OemPrivateDevmode*>(bytes_.data() + sizeof(DEVMODEW) + core_);
  }
  // The size the core part claims for itself.
  void CoreSize(WORD size) { std::memcpy(bytes_.data() + sizeof(DEVMODEW) + 8, &size, sizeof size); }

 private:
  std::vector<BYTE> bytes_;
  WORD core_;
};

}  // namespace kesh_test
