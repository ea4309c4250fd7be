// Memory probes against the BIOS, DOS and the memory managers.
#include "memory/memory.h"

#include "platform/pc/bios.h"

// Counts from the program's own PSP to the top of conventional memory, so the space the program
// itself takes is included. With 640 KB the top is 655360, and a PSP segment of up to 10997 (byte
// 175952) leaves the 479408 bytes needed.
int hasEnoughDosMemory() {
    uint32_t top = static_cast<uint32_t>(biosConventionalKb()) * 1024u;
    uint32_t start = static_cast<uint32_t>(dosPspSegment()) * 16u;
    uint32_t freeBytes = top - start;
    return freeBytes >= DOS_MEMORY_THRESHOLD ? 1 : 0;
}

uint32_t emsFreeKb() {
    unsigned segment = 0;
    unsigned offset = 0;
    dosGetVector(0x67, &segment, &offset);
    // A null vector means no handler, so nothing is read from its segment.
    if (segment == 0 && offset == 0) {
        return 0;
    }
    // A memory manager's driver header carries its device name at offset 10.
    static const char deviceName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
    char name[8];
    // Only the segment of the vector is used, since the driver header starts at offset 0 of it.
    // The eight bytes have no terminator and are compared one by one.
    peekFar(segment, 10, name, sizeof name);
    for (int i = 0; i < 8; ++i) {
        if (name[i] != deviceName[i]) {
            return 0;
        }
    }
    unsigned pages = 0;
    if (emsUnallocatedPages(&pages) != 0) {
        return 0;
    }
    // An EMS page is 16 KB; the product is formed in 16 bits.
    return static_cast<uint16_t>(pages * 16u);
}

// Expanded memory wins whenever there is any, and extended memory is asked for only when there is
// none. The two are not added: 2048 KB of EMS is reported as 500, whatever the extended memory.
MemoryReport memoryReport() {
    auto capped = [](uint32_t kb) {
        return kb < REPORTED_MEMORY_MAX_KB ? unsigned(kb) : unsigned(REPORTED_MEMORY_MAX_KB);
    };
    uint32_t ems = emsFreeKb();
    if (ems > 0) {
        return {ReportedMemory::Ems, capped(ems)};
    }
    uint32_t extended = extendedFreeKb();
    if (extended > 0) {
        return {ReportedMemory::Extended, capped(extended)};
    }
    return {ReportedMemory::None, 0};
}

// Asks the XMS driver first and returns its total; the largest block only tells whether anything
// is free. With no driver, or none free, the BIOS count is used, and 0 if that call fails.
uint32_t extendedFreeKb() {
    if (xmsInstallCheck() == 0x80) {
        unsigned segment = 0;
        unsigned offset = 0;
        xmsEntryPoint(&segment, &offset);
        unsigned largest = 0;
        unsigned total = 0;
        xmsQueryFree(segment, offset, &largest, &total);
        if (largest != 0) {
            return static_cast<uint16_t>(total);
        }
    }
    unsigned kb = 0;
    if (biosExtendedMemory(&kb) != 0) {
        return 0;
    }
    return static_cast<uint16_t>(kb);
}
