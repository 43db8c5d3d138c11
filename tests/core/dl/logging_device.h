// A device that writes every call it receives as a line of text, releasing the
// objects it is handed, so that call sequences can be compared.
#pragma once

#include <string>
#include <vector>

#include "core/dl/dl.h"

struct LoggingDevice {
  DLDevice device;
  std::vector<std::string>* log;
  int bytesPerColour;
  // Devices returned by DLBeginGroup when newDevicePerGroup is set.
  bool newDevicePerGroup;
  int* groupsAlive;
  LoggingDevice* parent;
};

// Makes a logging device (refCount 1) on the heap of `memory`.
DLDevice* LoggingDeviceCreate(PMContext* memory, std::vector<std::string>* log, int bytesPerColour,
                              bool newDevicePerGroup = false, int* groupsAlive = nullptr);
