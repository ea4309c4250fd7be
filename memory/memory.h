// Memory probes: free conventional memory against the installer's threshold,
// free expanded memory and free extended memory.
#pragma once

#include <cstdint>

enum : uint32_t { DOS_MEMORY_THRESHOLD = 479408 };

int hasEnoughDosMemory();
uint32_t emsFreeKb();
uint32_t extendedFreeKb();
