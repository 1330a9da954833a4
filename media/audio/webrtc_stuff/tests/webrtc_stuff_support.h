// Helpers shared by this module's tests.
#pragma once

#include <cstdint>

// The level of the media diagnostic kind of owner, or -1 when none is listed.
int diagnosticLevel(uint64_t owner, uint32_t kind);
