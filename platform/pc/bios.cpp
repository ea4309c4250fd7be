// BIOS, interrupt-vector and memory-manager answers, from the machine profile.
#include "platform/pc/bios.h"

#include <cstring>

#include "platform/pc/machine.h"

namespace {
// Where the modelled drivers live in the first megabyte.
constexpr unsigned EMM_SEGMENT = 0xC800;
constexpr unsigned FOREIGN_SEGMENT = 0xC900;
constexpr unsigned XMS_SEGMENT = 0xCA00;
constexpr unsigned XMS_OFFSET = 0x0010;
int emsCalls = 0;
}  // namespace

void biosBoot() {
    emsCalls = 0;
}

unsigned biosConventionalKb() {
    return machineProfile().conventionalKb;
}
unsigned dosPspSegment() {
    return machineProfile().pspSegment;
}

void dosGetVector(int number, unsigned* segment, unsigned* offset) {
    *segment = 0;
    *offset = 0;
    // Only the memory manager's vector is modelled; another number reads as 0:0.
    if (number != 0x67) {
        return;
    }
    switch (machineProfile().ems) {
        case EmsKind::None:
            break;
        case EmsKind::Manager:
        // BadStatus shows the same vector and header as a working manager; only the call to
        // emsUnallocatedPages reveals the fault.
        case EmsKind::BadStatus:
            *segment = EMM_SEGMENT;
            *offset = 0x0040;
            break;
        case EmsKind::Foreign:
            *segment = FOREIGN_SEGMENT;
            *offset = 0x0100;
            break;
    }
}

void peekFar(unsigned segment, unsigned offset, void* dest, unsigned count) {
    // A driver header carries its device name at offset 10.
    static const char emmHeader[19] =
        "\xFF\xFF\xFF\xFF\x00\xC0\x00\x00\x00\x00"
        "EMMXXXX0";
    // Ten bytes and the eight-character name make 18; the array's 19th byte is the terminator,
    // which peekFar does not hand out.
    static const char foreignHeader[19] =
        "\xFF\xFF\xFF\xFF\x00\x80\x00\x00\x00\x00"
        "MOUSE$$ ";
    std::memset(dest, 0, count);
    const char* header = nullptr;
    if (segment == EMM_SEGMENT) {
        header = emmHeader;
    } else if (segment == FOREIGN_SEGMENT) {
        header = foreignHeader;
    }
    if (!header) {
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        unsigned at = offset + i;
        // Past the header the bytes stay zero from the memset: segment 0xC800, offset 16, count 4
        // reads 'X', '0', 0, 0.
        if (at < 18) {
            static_cast<unsigned char*>(dest)[i] = static_cast<unsigned char>(header[at]);
        }
    }
}

// On success the free memory is given in pages of 16 KB, rounded down: emsFreeKb 1000 gives 62. On
// failure the count is 0.
int emsUnallocatedPages(unsigned* freePages) {
    // Counted before the profile is looked at, so a call to a foreign handler shows in
    // emsCallCount as well.
    ++emsCalls;
    const MachineProfile& p = machineProfile();
    if (p.ems == EmsKind::BadStatus) {
        *freePages = 0;
        return 0x80;  // internal error in the memory manager
    }
    if (p.ems != EmsKind::Manager) {
        // Whatever handler sits on the vector, it is no manager: AH unchanged.
        *freePages = 0;
        return 0x42;
    }
    *freePages = p.emsFreeKb / 16;
    return 0;
}

int emsCallCount() {
    return emsCalls;
}

int xmsInstallCheck() {
    return machineProfile().xms ? 0x80 : 0x00;
}

void xmsEntryPoint(unsigned* segment, unsigned* offset) {
    *segment = machineProfile().xms ? XMS_SEGMENT : 0;
    *offset = machineProfile().xms ? XMS_OFFSET : 0;
}

void xmsQueryFree(unsigned segment, unsigned offset, unsigned* largestKb, unsigned* totalKb) {
    const MachineProfile& p = machineProfile();
    // Answers only at the very address xmsEntryPoint gives when the driver is present; another
    // address reads as no free memory.
    if (!p.xms || segment != XMS_SEGMENT || offset != XMS_OFFSET) {
        *largestKb = 0;
        *totalKb = 0;
        return;
    }
    *largestKb = p.xmsLargestKb & 0xFFFF;
    *totalKb = p.xmsTotalKb & 0xFFFF;
}

// Only 16 bits are kept, as in the register: an extendedKb of 70000 reads as 4464. Without
// extended memory the carry is 1 and the size 0.
int biosExtendedMemory(unsigned* kb) {
    const MachineProfile& p = machineProfile();
    if (!p.extended) {
        *kb = 0;
        return 1;
    }
    *kb = p.extendedKb & 0xFFFF;
    return 0;
}
