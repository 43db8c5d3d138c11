// One fuzz input: the bytes as a memory profile source through the header
// check, the profile ID and the transform build; a table that comes back has
// colours and short runs pushed through every record. Never crashes, leaks
// nothing (checked against the private heap).
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the build's reason code (0 when a table was built).
int IccFuzzOne(const uint8_t* data, size_t size);
