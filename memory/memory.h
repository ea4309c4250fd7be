// Memory probes: free conventional memory against the installer's threshold,
// free expanded memory and free extended memory.
#pragma once

#include <cstdint>

enum : uint32_t { DOS_MEMORY_THRESHOLD = 479408 };

int hasEnoughDosMemory();
uint32_t emsFreeKb();
uint32_t extendedFreeKb();

// What the backup program is told of memory: the EMS free when there is any,
// else the extended memory free; in KB, never more than it can take.
enum : unsigned { REPORTED_MEMORY_MAX_KB = 500 };
enum class ReportedMemory { None, Ems, Extended };
struct MemoryReport {
    ReportedMemory kind;
    unsigned kb;  // 0 with None
};
MemoryReport memoryReport();
